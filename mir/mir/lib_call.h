// Calls of functions of 4GL library objects loaded at run time.
//
// A running 4GL program loads a library object (`load_dll`) and calls one of
// its functions by name (`exec_dll_function`), by handle and function number
// (`get_function` + `exec_function`) or from a call written as text
// (`parse_and_exec_function`). None of these built-ins runs the function: a
// call set-up (`DllCall`) switches the interpreter to the library object,
// pushes a call frame and ends the time slice, so the interpreter enters the
// function at its next step and calls the frame's return handler when it
// returns. `xmlexecutedllmethod` does the same from an XML call document and
// `xmldllsignature` describes an object's functions as XML.
//
// The same module serves the special-server mode: in the library-serving
// process (`_dllinfo`[3]) the outcome of each outermost call and every failed
// text call goes back over the display connection as a `RecvDLL` request.
//
// Invariants:
//  - Every call set-up in the serving process adds one to
//    `parse_and_exec_nesting` and its return handler (there always is one)
//    takes it off again, so the count is 0 exactly when no call is running.
//  - What a call set-up allocates for its arguments (heap copies of string
//    literals) is released by the call's return handler, whatever its form.
//  - A failed set-up leaves the evaluation stack and the registers as they
//    were; nothing is switched before every check has passed.
#pragma once

#include <cstdint>

#include "mir/mir/process.h"

struct VmStackEntry;
struct VmValueCell;
struct ObjectInProcess;
struct DllFunctionEntry;

// [0] 1 when SPECIAL_SERVER is set; [1] return type (low three bits of the
// flags) of the function of the latest call set-up; [2] status of the text
// call in progress (0, -1, -2, -3), sent with each reply and then reset;
// [3] process id of the library-serving process, 0 none.
extern long _dllinfo[4];
// Library calls in progress in the library-serving process.
extern long parse_and_exec_nesting;

// Limit of a call text handed back (and of a reply's texts).
constexpr int DLL_CALL_TEXT_SIZE = 131072;

// One call set-up: the library instance, the function row, the counts of
// call arguments and of the built-in's own cells below them, the return
// handler and, for text calls, the length limit (-1 none).
struct DllCall {
    ObjectInProcess *library;
    DllFunctionEntry *function;
    int argc;
    int fixed;
    FrameReturnHandler handler;
    int limit;
};

// The built-ins (rows of fun_tbl).
int dll_load_dll(int argc);
int dll_exec_dll_function(int argc);
int dll_get_function(int argc);
int dll_exec_function(int argc);
int dll_parse_and_exec_function(int argc);
int xml_dllSignature(int argc);
int xml_executeDllMethod(int argc);

// Return handlers of the calls.
void ret_arg(AddressStackFrame *frame, VmStackEntry *top, VmStackEntry *value);
void ret_arg_parse(AddressStackFrame *frame, VmStackEntry *top, VmStackEntry *value);
void ret_none(AddressStackFrame *frame, VmStackEntry *top, VmStackEntry *value);
void xdRetArg(AddressStackFrame *frame, VmStackEntry *top, VmStackEntry *value);

// 1 when VJA_SERVER is "1" (read once per VM).
int is_vja_call(void);
// Replies of the library-serving process: after an outermost call (the
// returned value, or null) and after a failed text call.
void check_ORB_call(VmValueCell *value, const char *call_text);
void send_dll_emsg(const char *text);

// Start-up: element 0 from SPECIAL_SERVER, element 3 cleared; then the
// first process started without a user interface becomes the serving one.
void dll_init_info(int special_server);
void dll_set_serving_process(int pid);

// Shared with the XML calls: the function row of a name (with code), the
// caller's overload list, and a call set-up that leaves the nesting count
// alone (false: address stack full, nothing switched).
DllFunctionEntry *dll_find_function(ObjectInProcess *library, const char *name);
void dll_overload_add(ObjectInProcess *caller, ObjectInProcess *library, bool place, bool front);
bool dll_start_call(const DllCall &call);

// The reply's transport; tests replace it. Null sends nothing.
struct DllReplyFunctions {
    void (*send)(const char *call_text, const char *return_text, long status);
};
extern const DllReplyFunctions *dll_reply_functions;
