// The virtual machine's side of the display link: messages to the user of
// a 4GL process.
//
// Without a connected display server every message goes to the standard
// error and to the log, one line per message; that is the only behaviour
// of a session without display.
#pragma once

#include <cstdint>

// Bits of DEBUG_LEVEL that the display link tests (vshell's -dbg options).
enum DsDebugLevelBits : int32_t {
    DS_DEBUG_DATA = 0x1,             // -dbgdata: the field editor's trace lines go to the VM log
    DS_DEBUG_MESSAGES = 0x1000000,   // -dbgmesg: a message shown on the display stops in the debugger
};

// Message kinds.
enum DsMessageKind {
    DS_MSG_MESSAGE = 1,
    DS_MSG_WARNING = 2,
    DS_MSG_ERROR = 3,
    DS_MSG_FATAL = 4,
};

// Shows a message to the user of process `pid`: a display message (every
// "%" doubled for the server, warnings and errors with the 4GL location
// appended) while a display server runs, else a line on the standard error
// and in the log. Returns 0.
int ds_send_message(int pid, int kind, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Shows a message by starting the message object (setting
// 3gl_message_prog) as a child of the current process, with the text and
// the "press return" text as its two arguments; the caller sleeps until it
// ends. Without a display or when the object cannot start, the texts go to
// the standard error. 1 when the object was started.
int ds_message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// Non-zero: every display message also goes to the VM log.
extern int dump_ds_message_to_stderr;
