// Textual traces of what a 4GL process does: the program-flow trace at
// 4GL function entry and return, stack traces of the call frames (to the
// VM log and to the log of the process dump), the trace of built-in calls
// in the debugging interpreter, and the short location texts other modules
// put into their messages. One frame printer serves them all.
//
// Frames are read from the innermost (the current address-stack pointer)
// outwards; the outermost is the one just above the address-stack base.
// Count arguments: -1 all frames, below 1 otherwise nothing.
#pragma once

#include <cstdint>
#include <cstdio>

struct AddressStackFrame;
struct DllFunctionEntry;
struct VmStackEntry;

// Destinations of a frame line.
enum DbgTraceMode { DBG_TO_WINDOW = 0, DBG_TO_VM_LOG = 1, DBG_TO_DUMP_LOG = 2 };

// Prints one frame; 1 printed, 0 no function found (or stopped by paging).
int print_function_3gl(AddressStackFrame *frame, int detail, int frame_number, int *scroll_state,
                       int mode, const char *prefix, DllFunctionEntry *function_entry);
// The position text of a frame at program_counter (a static buffer).
const char *get_function_position(AddressStackFrame *frame, const unsigned char *program_counter,
                                  int mode);
// Flow-trace lines of the innermost count frames to the VM log.
void flowtrace_dump(int count, int detail, const char *prefix, DllFunctionEntry *function_entry);
// Frames to the VM log between "Stack trace:\n" and "End Stack trace\n".
void stacktrace_dump(int count, int detail);
// Frames to the log of the process dump.
void stacktrace_log(int count, int detail);
// The built-in call trace of the debugging interpreter: before the call
// (after 0) the stack top is the last argument; after it the entry that
// holds the result.
void vshelltrace_dump(int argument_count, int detail, int after, int result_used);
// The argument list of a built-in call appended to head; 0, -1 when it
// cannot be built.
int print_function_cpu(VmStackEntry *stack_top, int detail, int argument_count, int *scroll_state,
                       const char *prefix, int result_used);
// Names of the status bits set, "|"-separated (a static buffer).
const char *print_cpu_flags(void);
// The current 4GL function's name into out (at least 64 bytes): 0, or -1
// with " No Function " when there is no frame.
int get_curr_3gl_func_name(char *out);
// " (%s() in object %s)" for the current function and object into out (at
// least 320 bytes).
void get_curr_3gl_location(char *out);

// The debugger's temporary output file of the current process: made anew
// (0600, never an existing file) below the temporary directory with the
// prefix "dbg", its name kept as the spool file that the viewer shows when
// the stop ends. Null while a previous file waits to be shown, or when it
// cannot be made.
FILE *create_debug_tmp_file(void);
// One text of the data-dictionary dump into the open temporary file.
void pr_dd_out(const char *text);
// Closes the temporary file after its listing (its name stays the spool
// file).
void close_debug_tmp_file(void);
// Frames to the debugger's window (mode 0), numbered from 1, paged.
void stacktrace(int count, int detail);
