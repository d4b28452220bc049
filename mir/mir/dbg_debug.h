// The source-level debugger of 4GL processes: the per-process state, the
// line hook that every line instruction calls while the VM has a user
// interface, the decision whether to stop there, and the conversation with
// the developer in the debugger's windows: one command line per input
// request, answered by the display, until a command lets the process run.
//
// Invariants:
//  - A process has a DebuggerState only once it met a line instruction with
//    a user interface, and never under -nodebug.
//  - While a conversation waits for the display the process has CPU_ENTRY
//    and RE_ENTRY set: its line instruction runs again and the line hook
//    goes straight back to the command input, without a new stop decision.
//  - Source texts are read into their block and no further; every line
//    written to a window is cut to the window.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mir/mir/interp.h"

struct ProcessHeader;
struct AddressStackFrame;
struct ObjectInProcess;
struct VmStackEntry;
struct VmValueCell;

// One source the debugger has read.
struct SourceFile {
    std::string name;                 // as the line instructions name it
    std::vector<std::string> lines;   // line 1 at index 0
    std::vector<uint8_t> breakpoint;  // one flag per line
};

// A breakpoint asked for in a source that is not loaded yet.
struct PendingBreakpoint {
    std::string source;
    int32_t line;
};

// A numbered stop or trace: 1 stop in a function, 2 stop if an expression
// holds, 3 trace of a variable (0: a trace that could not start).
struct BetEntry {
    int32_t number = 0;
    int32_t kind = 0;
    std::string function_name;                 // 1
    const unsigned char *statement = nullptr;  // 1: the function's first line instruction
    ObjectInProcess *object = nullptr;         // 1: 0 while unresolved
    void *expression = nullptr;                // 2: compiled
    std::string text;                          // 2
    std::string variable_name;                 // 3
    VmValueCell *variable = nullptr;           // 3: 0 while unresolved
    std::string value;                         // 3: text to stop at, empty: none
    std::string last;                          // 3: the value's text at the last look
    int16_t halt = 0;                          // 3: every change stops
};

// Bits of DebuggerState::flags.
constexpr int32_t DBG_NO_STOP_YET = 0x1, DBG_CURSOR_SHOWN = 0x2, DBG_BROWSING = 0x4, DBG_SWAP = 0x8;

// The debugger's record of one process. Counts and line numbers are 32-bit;
// handles, tables and pointers native.
struct DebuggerState {
    std::map<std::string, SourceFile> sources;
    SourceFile *shown = nullptr;
    std::set<std::string> missing;          // sources that could not be read
    std::vector<PendingBreakpoint> pending;
    int32_t main_window = 0, command_window = 0, info_window = 0, source_window = 0;
    int32_t columns = 80, lines = 24, split = 11;   // layout of the windows
    // Where the windows stand in the process's main window: the command
    // area (header, input line and info window below them) and the source
    // window, each as row, column, lines, columns.
    int32_t command_area[4] = {0, 0, 11, 80};
    int32_t source_area[4] = {11, 0, 13, 80};
    int32_t own_layout = 1;                         // dbg_disp: the layout follows the split line
    const char *last_source_name = nullptr;        // compared by identity
    int32_t history_index = -1;
    int32_t top_line = 1, cursor_line = 1, executing_line = 0;
    int32_t redisplay = 1;
    int32_t run_count = 0;                          // 0 stop; n run n lines; -1 to a breakpoint
    int32_t slowdown = 0;                           // animated continue: factor 0 .. 100
    int32_t not_found_reported = 0;
    int32_t first_input = 1;
    int32_t clear_input = 0;
    AddressStackFrame *frame_limit = nullptr;       // next/return: deeper frames run on
    // Where the process's last line instruction stood: the conversation
    // at a line, or the interpreter while it runs on quietly, notes it.
    InterpLineResume resume{};
    std::string executing_source;
    // Numbered entries by number, and their table order: ten buckets by
    // number mod 10, the newest first in each.
    int32_t next_number = 1;
    std::map<int32_t, BetEntry> bets;
    std::vector<int32_t> bet_buckets[10];
    // 0x1 no stop shown yet, 0x2 source cursor shown, 0x4 history
    // browsing, 0x8 swap windows.
    int32_t flags = DBG_NO_STOP_YET | DBG_SWAP;
    int32_t stack_window_on = 0;                    // swin (never on a character display)
    int32_t repeat_command = 0;                     // paging asked for the command again
    std::string spool_file;                         // a listing to show when the stop ends
    char trace_name[32] = {};                       // kept for ptrace, never read here
    char trace_arguments[128] = {};
};


// The line hook.
void debug_line_3b(int line, const char *name);
// Creates the debugger state and windows of the running process.
DebuggerState *init_debug(void);
// Releases a process's debugger state (process destruction).
void clear_debug(ProcessHeader *process);
// 1 stop at this line, 0 run on.
int is_interpreter_active(const char *source, int line);
// Asks the debugger to stop the process at its next line instruction.
void control_to_debugger(ProcessHeader *process);
// One step of the conversation at a stop.
void interpreter(const char *source, int line);
// A message of the debugger to the info window.
void msg(const char *text, int number, int code);
// Records a command in the history (100 slots, slot 0 most recent).
void update_history(const char *command);
// The history file lib/user/h<user>: read once per VM, written when a
// debugged process ends.
void read_dbg_history(DebuggerState *state);
void write_dbg_history(DebuggerState *state);
// The variable a debugger name means: a local of the current function, a
// static of the current object, or a process variable.
VmValueCell *get_symbol_in_debug_mode(const char *name);
// Shows the value of a name or expression with a display format (0 .. 8).
int display_value(const char *text, int format, int window, int *scroll_state);
// name := expression: 0, or -1 when the target is not found.
int assign_value(const char *text);
// Swap mode: the debugger's windows to the front at a stop, behind the
// application's when it continues.
void raise_debugger(void);
void raise_application(void);
// Paging of a listing in the info window: the text takes characters / width
// + 1 lines; "  More ? " asks before a page would overflow. -1 go on, 0
// stop, 1 skip the rest of the item. *scroll_state counts the lines shown.
int cond_scroll(int *scroll_state, int characters, int command_window, int window);
// The texts of the built-in ptrace kept in the process's debugger state: 1,
// or -1 when the process has none.
int dbg_store_ptrace(ProcessHeader *process, const char *name, const char *arguments);
// The layout shared by all debuggers of the VM.
extern int32_t cur_dbg_set[6];
// A process stopped by a fatal error is put back at its last line, where it
// stops in the debugger but cannot continue; false without a resume point.
bool dbg_fatal_stop(ProcessHeader *process);
