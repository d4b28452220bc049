// Logging and error reports: the one path by which every program reports an
// error, warning or information.
//
// A message goes to any of the log file $VSE/log/log.<program>, standard
// error, standard output, the system console and a hook function; in the log
// file (and on the console) it is a framed block with a line header before
// every line. Invariants: a message never reaches a destination outside the
// default set (`log_set_dest`); `errno` is the same after every call of this
// module as before it; `log_mesg` never runs inside itself.
#pragma once

#include <sys/types.h>

#include <cstdio>

// Destination and kind bits of the flag word of `log_mesg` and `log_start_mesg`.
enum LogMessageFlags : int {
    LOG_DEST_FILE = 0x01,      // log file
    LOG_DEST_STDERR = 0x02,    // standard error, as "%s: %s" (program name, text)
    LOG_DEST_STDOUT = 0x04,    // standard output, as "%s: %s"
    LOG_DEST_CONSOLE = 0x08,   // system console
    LOG_ADD_OSERROR = 0x20,    // on stderr/stdout: append the operating-system error
    LOG_DEST_HOOK = 0x40,      // pass the text to the log hook
    LOG_KIND_WARNING = 0x80,   // kind: warning
    LOG_KIND_INFO = 0x100,     // kind: information (neither kind bit: error)
};

// Log hook: receives the formatted text of every message with LOG_DEST_HOOK.
typedef void (*LogHookFunction)(const char *text);
typedef void (*LogLockFunction)(void);

// 0 logging on, 1 logging suppressed, -1 logging forced on (enable_all_logs).
extern int no_log_mesg;
// Set from the resources of the same names; null by default.
extern char *log_errorhook;
extern char *log_mailcmd;
// Error number of the last database operation, shown in every log block.
extern int vdb_errno;

// First call of every program: names it, opens its log, finds its user.
// Returns 1; ends the process with status 1 when the user is unknown.
int log_set_progname(const char *argv0, int destinations);

void log_mesg(const char *file, int line, const char *keyword, int flags,
              const char *format, ...) __attribute__((format(printf, 5, 6)));

// A block built by the caller: start, any number of texts, end.
void log_start_mesg(const char *file, int line, const char *keyword, int flags);
void log_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
void log_stop_mesg(void);

// Sets the default destinations; returns the previous ones.
int log_set_dest(int destinations);
// Installs the hook and adds LOG_DEST_HOOK to the defaults (null removes both).
void log_set_log_hook(LogHookFunction function);
// Installs or removes the hook without touching the destinations.
void log_set_hook(LogHookFunction function);
void log_mesg_set_lock_unlock(LogLockFunction lock, LogLockFunction unlock);

void al_disable_log_mesg(void);
void al_enable_log_mesg(void);

void log_no_default_mail(void);
int log_send_mail(const char *text);
// The emergency handler that sends the crash mail.
void crash_notification(int argument);

int redirect_stderr_for_trace(const char *path, const char *mode);

// Opens a log or trace file for appending (O_APPEND and O_CLOEXEC are
// added to `flags`, the access mode among them), created with `mode` when
// absent. Log folders may be writable by everybody: a link is not followed,
// and what is found there must be a regular file (a planted FIFO or device
// would block or misdirect the writer), owned by the process's effective
// user when that is root (a root daemon never appends to another user's
// file). The open itself never blocks. The descriptor, or -1 with errno
// set (ELOOP, EINVAL for a file that is not regular, EPERM for one of
// another owner).
int log_open_append(const char *path, int flags, mode_t mode);

int al_printerr(const char *format, ...) __attribute__((format(printf, 1, 2)));
int al_print(const char *format, ...) __attribute__((format(printf, 1, 2)));

const char *log_get_progname(void);
const char *log_get_process_set(void);

void DbgMsg(const char *format, ...);
int log_stack_trace(void);
FILE *create_stack_trace(void);

// Text of the current errno; `errno` itself is left unchanged.
const char *errorstr(void);
// Text of a database error number ("" for 0).
const char *vdberrorstr(int number);
