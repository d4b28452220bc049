// 4GL processes: the process record, the interpreter register block, the
// process table, process ids and groups, creation of the initial process and
// of every further process from an object name, variable storage of loaded
// objects, the predefined quick-access variables and the argument table.
//
// The running process is named by two globals: `proces_header` points at its
// `ProcessHeader` and `_cpu` holds its live `CpuState`. Only the scheduler
// switches them for good; a routine acting for another process (creation)
// switches them and restores both before it returns.
//
// Invariants:
//  - Everything a process owns is allocated under its memory id (the
//    initial process: the base group), so that freeing the id frees it all,
//    the header included.
//  - `process_table` holds every process except the initial one (id 0):
//    a lookup by id 0 finds nothing.
//
// The record itself is in headers/vm_process.h.
#pragma once

#include <cstdint>
#include <ctime>

#include "headers/vm_process.h"

extern ProcessHeader *proces_header;
extern CpuState _cpu;
// Entries of the evaluation stack (resource max_s_stack, default 4000).
extern int S_STACK;
// Trace level of the debugger's traces (0: off).
extern int tracelevel;

// Cursor of the loader's descriptor area: `pre_load_array` builds each
// descriptor there. `pre_load_array_area` sets the area (base and end) for
// the cells that follow; without an area, or when it is full, the
// descriptor is allocated in the current process's group (the base group
// when there is no process).
void pre_load_array_area(int32_t *base, int32_t *end);
// Builds the dimension descriptor of an ARRAY cell from its declared counts
// (internal order, the string length last for a string array) and sets the
// cell's second value word and its size. 0, or -1 when the cell is no array,
// its dimension count is not 1..255, a count is negative or the byte size
// would not fit in 32 bits.
int pre_load_array(VmValueCell *cell, const int32_t *counts);
// Byte size of a cell's data (0 for a scalar LONG or DOUBLE).
int32_t sym_size(const VmValueCell *cell);
// The same, 4 for a scalar LONG and 8 for a scalar DOUBLE.
int32_t total_sym_size(const VmValueCell *cell);

// ------------------------------------------------------------------ processes

// Buckets of process_table.
constexpr int PROCESS_TABLE_SIZE = 100;
// Every process except the initial one, by process id (chained through the
// table link).
extern ProcessHeader *process_table[PROCESS_TABLE_SIZE];
// The initial process: exists from VM start to VM end, process id 0.
extern ProcessHeader *INIT_PROCES;

// Creates the initial process; once at VM start. no_dictionary 0: the data
// dictionary is read afterwards.
void init_process(int no_dictionary);
// Creates a process running object_name; mode bit 0x1: it starts running,
// else sleeping. The caller stays current. Null when the object cannot be
// loaded (the creation is undone).
ProcessHeader *exec_process(const char *object_name, int mode);
// Display id of a new main window of the current process and its group.
int create_session_mwindow(const char *title, const char *geometry);
// Builds child's argument table from arguments first .. last of the running
// built-in call.
void gen_arg_tbl(ProcessHeader *child, int first, int last);
// Builds the argument table from a null-terminated array of texts.
void gen_arg_tbl_ptr(ProcessHeader *process, char **argv);
// Allocates one argument entry (16-bit number, then the text and its NUL)
// under memory_id and stores its address in *slot.
void mul_set_arg(int memory_id, char **slot, int number, const char *text);

// ------------------------------------------------------------------ storage of loaded objects

typedef void *(*SymbolAllocFunction)(long bytes);
// Gives every cell its data storage out of one block from allocate(total).
// 0, or -1 when allocate fails.
int alloc_symbols(SymbolAllocFunction allocate, VmValueCell **cells, int count, const char *label);
// Zero-filled memory in the runtime's base group.
void *init_proc_Malloc(long size);
// A fresh zero cell of process's cell pool, named with the shared empty
// string; file and line name the caller for the trace.
VmValueCell *_new_symbol(ProcessHeader *process, const char *file, int line);
// The same for the current process.
VmValueCell *_new_symbol(void);
// Forgets the current process's cell block (a new main object starts one).
void reset_symbol_pool(void);
// One trace line for a loaded cell (see the module's trace switches).
void print_loaded_sym(const VmValueCell *cell, const char *label, const char *file, int line);
// Fills the quick-access slots of the current process from the symbol hash.
void link_quick_access(void);
// The variable name of quick-access slot n ("" for the empty slots, null
// outside 0..127) and the dictionary field linked to it (null when none).
const char *quick_access_name(int n);
const char *quick_access_field(int n);

// ------------------------------------------------------------------ table, ids, groups

ProcessHeader *get_process(int pid);
ProcessHeader *search_process(int state, int pid);
ProcessHeader *find_first_process(void);
ProcessHeader *find_next_process(ProcessHeader *header);
void add_process_to_table(ProcessHeader *header);
void remove_process_from_table(ProcessHeader *header);
typedef void (*ProcessLoopFunction)(ProcessHeader *header, void *argument);
// Visits the running, then the sleeping, then the blocking queue.
void loop_proc_list(ProcessLoopFunction function, void *argument);
int get_pgrp(const ProcessHeader *header);
void _mul_set_pgrp(int pid, int group);
ProcessHeader *find_active_process_by_group(int group, int need_debugger);
int alloc_oip_id(ProcessHeader *header);
int alloc_pid(void);

// The scheduler's four queues (created on first use when the scheduler has
// not made them).
extern DsLinkedList *running_queue;
extern DsLinkedList *blocking_queue;
extern DsLinkedList *sleeping_queue;
extern DsLinkedList *terminating_queue;

// Defined by the debugger: the process group and the main window of a
// debugger state.
int dbg_process_group(const DebuggerState *state);
int dbg_main_window(const DebuggerState *state);
