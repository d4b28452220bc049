// The record of a 4GL process and the interpreter's register block, as the
// virtual machine keeps them and the libraries beneath it (the display link)
// read them. The process table and everything done with the records are the
// virtual machine's (mir/mir/process.h).
//
// 64-bit layout: every register word of `CpuState` and every pointer field of
// the header that a 32-bit build held as a pointer is a pointer (8 bytes)
// here; counters, ids and flag words keep their stated widths.
#pragma once

#include <cstdint>
#include <ctime>

struct VmValueCell;
struct VmStackEntry;
struct HashTable;
struct ObjectInProcess;
struct DllFunctionEntry;
struct DsLinkedList;
struct DsHashTable;
struct VmsBucket;
struct DebuggerState;

typedef int (*BuiltinFunctionPtr)(int argc);

// Process states (the state byte of the process record).
enum ProcessState : uint8_t {
    PROC_INIT = 0,
    PROC_RUN = 1,
    PROC_BLOCK = 2,
    PROC_SLEEP = 3,
    PROC_TERM = 4,
};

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

// Forward records of other modules that the header points at.
struct RetryPoint;
struct XmlContext;
struct ObjectIdTable;
struct DsProcessGroup;

// Capacities of the header's text fields (with their NUL).
constexpr int PROC_NAME_SIZE = 17;        // object name, session code
constexpr int PROC_ZOOM_FIELD_SIZE = 18;
constexpr int PROC_STATUS_FIELD_SIZE = 61;
constexpr int PROC_STATUS_FIELDS = 5;
constexpr int PROC_PRINTER_SIZE = 33;
constexpr int PROC_TIMEZONE_SIZE = 51;
constexpr int PROC_SIGNAL_TYPES = 10;
// Sizes of the display records every process carries.
constexpr int PROC_REPLY_RECORD_SIZE = 788;
constexpr int PROC_INPUT_RECORD_SIZE = 48;

// Open FTP connections of a process (the FTP built-ins fill it).
struct ProcessFtpConnections {
    void *first;
    int32_t count;
};

// One 4GL process. Zero-filled at creation, allocated under its own memory id
// (the initial process's in the base group).
struct ProcessHeader {
    ProcessHeader *queue_next, *queue_prev;   // one of the scheduler's queues
    ProcessHeader *table_next, *table_prev;   // hash chain of process_table
    ProcessHeader *group_next, *group_prev;   // block list of the process group
    DsLinkedList *change_checks[2];   // list 0: the 4GL built-ins; 1: debugger watches
    int32_t pid;
    int32_t pgrp;
    int32_t parent;                   // 0: the initial process, or the parent vanished
    int32_t memory_id;
    int32_t memory_id2;               // a further id released with the process; 0 none
    uint8_t state;                    // 0 new .. 4 terminating
    uint8_t destroy_phase;
    uint16_t children;
    int32_t report_partner_id;
    int32_t transaction_inherited;
    int32_t db_session;
    int32_t transaction_mode;         // 0 own, 2 inherited from the parent
    int32_t transaction_owner;
    intptr_t loader_words[2];
    void *menu_record;
    void *forms_read;
    void *current_form;
    char *session_reports;
    char *session_subject;
    char *session_key, *text_fields;
    char **args;                      // argument table (see mul_set_arg)
    struct tm *used_time;             // start time, only with time accounting
    void *profiling;
    void *table_records;
    VmValueCell *symbol_cursor;       // next free cell of the current cell block
    unsigned char *code_base;
    char *exit_value;                 // text handed to the parent; null when none
    VmsBucket *bucket_first, *bucket_last;   // simple post box
    VmsBucket *message_first, *message_last; // message system
    void *message_masks;
    uint8_t waiting_for_message;
    int32_t wanted_message_type;
    RetryPoint *retry_points;
    ProcessHeader *report_partner;
    int32_t current_menu, current_bar;
    int32_t main_window;
    int32_t screen_window;
    int32_t cascade_menu;
    DebuggerState *debugger;
    VmValueCell *quick[VM_QUICK_SLOTS];
    void *common_area;
    VmValueCell *cell_block;
    CpuState cpu;                     // saved registers while not running
    int32_t status_bar_flags;
    int32_t free_cells;
    int32_t physical_company;
    int16_t company;
    int32_t field_count;
    int32_t session_kind;
    char object_name[PROC_NAME_SIZE];
    char session_code[PROC_NAME_SIZE];
    char main_table[9];
    char domain_list[6];
    char zoom_field[PROC_ZOOM_FIELD_SIZE];
    char return_zoom_field[PROC_ZOOM_FIELD_SIZE];
    char status_fields[PROC_STATUS_FIELDS][PROC_STATUS_FIELD_SIZE];
    char default_printer[PROC_PRINTER_SIZE];
    char *library_list;
    uint8_t zoom_kind;
    int32_t slice_length;
    int32_t bonus_ticks;
    int64_t used_ticks;               // grows by a slice each pass: 32 bits overflow within seconds
    int32_t pending_ticks;
    int16_t priority;                 // -20 .. 20, lower runs more
    int16_t credit;
    void *reply_record;               // PROC_REPLY_RECORD_SIZE bytes
    void *event_attributes;
    void *input_record;               // PROC_INPUT_RECORD_SIZE bytes
    void *input_request;
    intptr_t table_counter[2];
    int32_t accepted_signals;
    int32_t pending_signals;
    int32_t display_objects;          // next display-object number; starts at 1
    int32_t exited_child;
    void *signal_refs[PROC_SIGNAL_TYPES];
    uint8_t session_flags;            // 0x40 or 0x80: object name from the session code
    char session_type;
    int32_t session_type_number;
    DsLinkedList *event_queue;
    int32_t graphics_display;
    void *sql_queries;
    DsProcessGroup *group_record;
    int32_t menu_bar;
    int32_t oip_counter;              // next object-instance number; starts at 1
    HashTable *graphics_args[2];
    DsHashTable *arg_lists;           // the argument lists of the graphical built-ins; null until the first
    int32_t last_arg_list;            // the last list id given (ids count from 1)
    int32_t external_status;
    XmlContext *xml_context;
    char timezone[PROC_TIMEZONE_SIZE];
    ObjectIdTable **object_ids;       // five kind tables
    void *hash_state;
    int32_t timing_exempt;
    int32_t end_through_profiler;
    ProcessFtpConnections ftp;
};
