// The 4GL process record, its interpreter register block and the call frame,
// as far as the value interface and the object readers rely on them.
//
// The running process is named by two globals: `proces_header` points at its
// `ProcessHeader` and `_cpu` holds its live `CpuState`. The scheduler switches
// both together; everything below reads them and never keeps a copy.
//
// This is the first version of the process module: it holds the records'
// fields that values, symbols and change checks use, the descriptor builder
// `pre_load_array` and the byte-size functions. The process module completes
// the records (fields may be added; the order of the ones here is kept).
//
// 64-bit layout: every register word of `CpuState` that the record of a
// 32-bit build held as a pointer is a pointer (8 bytes) here; counters and
// flag words stay 32 bits.
#pragma once

#include <cstdint>

struct VmValueCell;
struct VmStackEntry;
struct HashTable;
struct ObjectInProcess;
struct DllFunctionEntry;
struct DsLinkedList;
struct VmsBucket;
struct DebuggerState;

typedef int (*BuiltinFunctionPtr)(int argc);

// Status word bits of the CPU state.
enum CpuStatusBits : uint32_t {
    CPU_ENTRY = 0x1,
    CPU_EXIT = 0x2,
    RE_ENTRY = 0x8,
    DS_RETRY = 0x10,
    AWAIT_EVENT = 0x20,
    CPU_WAIT_CHILD = 0x40,
    CPU_STOPPED = 0x100,
    CPU_IN_DEBUGGER = 0x200,
    CPU_WAIT_BUCKET = 0x1000,
    CPU_WAIT_MESSAGE = 0x2000,
    CPU_ERROR = 0x4000,
    CPU_RELOADED = 0x8000,
    CPU_AT_RETRY = 0x10000,
    CPU_CALL_STARTED = 0x20000,
    CPU_TIMING = 0x40000,
    CPU_FATAL_NEW = 0x80000,
    CPU_BOOST = 0x100000,
    CPU_SWITCH = 0x200000,
    DS_RESTART = 0x800000,
};

// One call frame of a process's address stack.
struct AddressStackFrame;
typedef void (*FrameReturnHandler)(AddressStackFrame *frame, VmStackEntry *top,
                                   VmStackEntry *value);
struct AddressStackFrame {
    char *string_mark;               // scratch free pointer at function entry
    unsigned char *return_position;  // last 2 operand bytes of the calling instruction
    unsigned char *entry;            // the callee's SUB_TEXT
    ObjectInProcess *object;         // instance current when the callee started
    VmStackEntry *stack_mark;        // stack top at entry: the entry of the last argument
    uint8_t argc;                    // arguments passed
    uint8_t drop;                    // 0: the call yields a value
    FrameReturnHandler return_handler;
    uint32_t reserved;
    uint32_t call_time;
};

// The interpreter's register block (29 words).
struct CpuState {
    VmStackEntry *stack_top;          // 0
    VmStackEntry *stack_base;         // 1
    AddressStackFrame *frame;         // 2 current frame; null before the first call
    AddressStackFrame *frame_base;    // 3
    void **symbols;                   // 4 symbol table of the running instance
    DllFunctionEntry *functions;      // 5
    void *object_list;                // 6
    void *object_hash;                // 7
    intptr_t dll_word;                // 8
    ObjectInProcess *object;          // 9 running instance
    BuiltinFunctionPtr *builtins;     // 10
    unsigned char *pc;                // 11
    unsigned char *call_position;     // 12
    HashTable *symbol_hash;           // 13 the process's variables by name
    char *scratch_base;               // 14 string scratch area (VM_SCRATCH_SIZE bytes)
    char *scratch_free;               // 15
    char *strings_start;              // 16 string constants of the running instance
    double *doubles;                  // 17
    char *strings_end;                // 18
    int32_t line;                     // 19
    uint32_t status;                  // 20 CpuStatusBits
    int32_t slice;                    // 21 ticks left, signed
    BuiltinFunctionPtr builtin;       // 22 built-in being executed
    int32_t builtin_number;           // 23
    BuiltinFunctionPtr interrupted;   // 24
    intptr_t word25, word26;          // 25, 26
    VmValueCell *replaced;            // 27 cell a built-in result replaced
    intptr_t trace;                   // 28 trace word of the built-in call trace
};

// Size of a process's string scratch area.
constexpr int VM_SCRATCH_SIZE = 131072;
// Number of quick-access (predefined variable) slots.
constexpr int VM_QUICK_SLOTS = 128;

// The process record (first version; see the module comment).
struct ProcessHeader {
    ProcessHeader *queue_next, *queue_prev;
    ProcessHeader *table_next, *table_prev;
    ProcessHeader *group_next, *group_prev;
    DsLinkedList *change_checks[2];   // list 0: the 4GL built-ins; 1: debugger watches
    int32_t pid;
    int32_t pgrp;
    int32_t parent;
    int32_t memory_id;
    int32_t memory_id2;
    uint8_t state;                    // 0 new .. 4 terminating
    uint8_t destroy_phase;
    uint16_t children;
    char *exit_value;                 // text handed to the parent; null when none
    VmsBucket *bucket_first, *bucket_last;   // simple post box
    VmsBucket *message_first, *message_last; // message system
    DebuggerState *debugger;
    VmValueCell *quick[VM_QUICK_SLOTS];
    CpuState cpu;                     // saved registers while not running
    int32_t physical_company;
    int16_t company;
    char object_name[17];
    char session_code[17];
    int32_t slice_length;
    int32_t used_ticks;
};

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
