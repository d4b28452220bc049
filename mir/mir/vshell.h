// The virtual machine program itself: its option table, its start-up order
// (display mode, user, shared memory, database, first 4GL process), the
// endless interpreter loop, its signal handlers, its exit paths and its own
// log.
//
// The VM log is standard error after start-up: every line is written as one
// record "%s:%07d:%s%s:%s:(%05d):%s" under a file lock, so that the lines of
// several writers never interleave; the log file is created owner-only and
// never through a symbolic link.
//
// Invariants: `stop` is the one orderly end (exit status 0); `has_ui` is
// fixed once the display mode is chosen; the option state lives in
// `vsh_state` and is written only by the option table and start-up.
#pragma once

#include <cstdint>

#include "lib/al_1/args.h"
#include "lib/al_1/log.h"

// Bits of the option word `flags`.
enum VshFlags : int32_t {
    VSH_VA = 0x1,          // -va: the character display server
    VSH_VX = 0x2,          // -vx: the second display server
    VSH_MDEBUG = 0x4,      // -mdebug: print display-protocol messages
    VSH_KEEPLOG = 0x8,     // -keeplog
    VSH_APPENDLOG = 0x10,  // -appendlog
    VSH_NOLOG = 0x20,      // -nolog
    VSH_LOGTIME = 0x80,    // -logtime
};

// Bits of the display-preference word.
enum VshDisplayPrefs : int32_t {
    VSH_DS_UNICODE = 0x1,      // -dsunicode
    VSH_DS_WINDOWNAMES = 0x2,  // -windownames
};

// Exit statuses of the program. A run that ends through the orderly stop
// exits 0 only when nothing failed on the way; otherwise the first failure
// recorded with vsh_set_exit_status decides, so that a script can tell.
enum VshExitStatus : int {
    VSH_EXIT_OK = 0,              // a normal end
    VSH_EXIT_REFUSED = 1,         // usage and start-up refusals
    VSH_EXIT_NO_DISPLAY = 2,      // the display connection cannot be made
    VSH_EXIT_NO_START_OBJECT = 3, // "Cannot execute process": the start object does not load
    VSH_EXIT_FATAL_4GL = 4,       // a 4GL process met a fatal run-time error
    VSH_EXIT_DB_SERVER_DIED = 5,  // "Detected database server termination", connection lost
    VSH_EXIT_NO_OPTIONS = 6,      // the options file (dtopt) is missing
    VSH_EXIT_NO_VSE = 255,        // the installation root cannot be set
};

constexpr int VSH_LOGFILE_SIZE = 1024;
constexpr int VSH_TAG_SIZE = 64;
constexpr int VSH_VSE_SIZE = 1024;

// The state words of the program.
struct VshState {
    int32_t flags;                 // VshFlags
    int32_t server;                // -server: 0x1
    int32_t delay;                 // -delay seconds
    char logfile[VSH_LOGFILE_SIZE];
    char tagname[VSH_TAG_SIZE];    // -logtag
    int32_t memory_stats;          // -dbgmem* bits for m_help at exit
    int32_t install;               // -install: 0x1, no shared-memory area
    int32_t ignore_refs;           // -norefs: 0x1
    int32_t disable_debugger;      // -nodebug: 0x1
    int32_t xml_debug;             // -dbgxml: 0x1 (0x2 added with a trace level)
    int32_t display_prefs;         // VshDisplayPrefs
    char vse[VSH_VSE_SIZE];        // -vse (acted on before the options are parsed)
    int special_server;            // SPECIAL_SERVER is set: an in-process server
    int ipc_started;               // started through the IPC layer
    int db_connection_lost;        // no logoff and no display close through the database
    int no_server_logoff;          // a vanished driver was detected
    int32_t sequence;              // log lines written so far
    int copy_to_display;           // VM log lines also shown as messages
    int display_to_log;            // display messages also written to the log
    int display_server_type;       // 5 without a display
    int shell_pid;                 // OS process id of the first process's DLL interface
    LogLockFunction lock, unlock;  // hooks around each log line
};
extern VshState vsh_state;
// 1 when the VM talks to a display (fixed at start-up).
extern int has_ui;

// The option table, in table order; ends with a null name.
extern const ArgumentOption vsh_args[];

// One line of the usage output: the option as shown, its help text and up
// to two continuation lines.
struct VshUsageLine {
    const char *option;
    const char *help;
    const char *more[2];
};
extern const VshUsageLine vsh_usage_lines[];

// The usage output, on standard error.
void usage(void);

// The start-up of the program and its loop; returns only an exit status of
// a refusal before the loop (the loop itself ends through `stop`).
int vsh_main(int argc, char **argv, char **envp);

// The orderly end of the VM; never returns. Also the SIGINT/SIGTERM handler.
void stop(int signal);
// Records a failure of the run for the exit status of the orderly stop;
// the first one recorded stays.
void vsh_set_exit_status(int status);
void stop_db_connection_lost(void);
// The emergency exit registered with the runtime; its body runs once.
void exit_vshell(void);

void vsh_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vsh_mesg(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vsh_mesg_helper(void *ignored, const char *format, ...) __attribute__((format(printf, 2, 3)));
void vsh_mesg_ams(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vsh_mesg_xml(const char *format, ...) __attribute__((format(printf, 1, 2)));
void vsh_m_help(const char *line);
// One VM log line with component letter `component` and the log tag `tag`.
void vsh_mesg_to_stderr(const char *component, const char *tag, const char *text);
void vsh_mesg_set_lock_unlock(LogLockFunction lock, LogLockFunction unlock);

void set_keeplog(void);
const char *get_logfile(void);
// "%s / %s / %s": session code, object name, running built-in.
const char *get_3GL_location(void);
// 1 when $VSE/lib/defaults/migrations permits running without reference
// checks (the file is consumed), else 0.
int noref_mode_is_allowed(void);

void set_signalhandlers(void);
void unset_signalhandlers(void);

// Opens the log (or the terminal) and makes it standard input, output and
// error; argv holds the connection's descriptors at [3] and [4] with a UI.
void close_stdinouterr(char **argv);

// The 4GL built-ins of the program: "toggle.cpu" and "vsh.mesg$".
int toggle_cpu(int argc);
int vsh_mesg_3gl(int argc);
