// Operating-system commands and session starts from 4GL: the built-in
// "shell" runs a command through /bin/sh, waiting for it (the whole VM
// waits) or in the background; `run_prg` starts a 4GL object as a session
// of its own with one text argument.
//
// Invariants: "shell" waits for its own child only, so that the exit
// statuses of other children of the VM (drivers, pipes, other commands)
// stay with their owners; a background command is detached at once and
// leaves no zombie; the command starts with default signal handling, an
// empty signal mask and only descriptors 0 to 2.
#pragma once

// Mode bits of "shell".
enum ShellMode : int {
    SHELL_NO_WAIT = 0x1,
    SHELL_TTY_RESET_FLAG = 0x2,
    SHELL_TTY_SET_FLAG = 0x4,
    SHELL_TTY_HAND_OVER = 0x8,
    SHELL_TTY_WIDE = 0x10,
};

// The command's exit status (128 + the signal number when a signal ended
// it); 0 when started in the background; 1 when it could not be started
// or waited for.
int mul_blocking_shell(const char *command, int mode);
// shell(command, mode).
int bi_shell(int argc);
// Starts object_name as a new session whose argument 1 is the text
// (format and arguments, at most 16383 bytes). 0 started, -1 not.
int run_prg(const char *object_name, const char *format, ...) __attribute__((format(printf, 2, 3)));
// run_prg("oxqstpvtemul", "%s", text).
int do_shell(const char *format, ...) __attribute__((format(printf, 1, 2)));
