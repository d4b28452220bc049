// Child processes, pipes, pseudo-terminals and message slots: starting a
// program with pipes to its standard input and output (the caller's ends as
// buffered streams), splitting command texts into argument vectors, waiting
// for one child, opening both sides of a pseudo-terminal with its modes and
// window size, and System V message queues used as mailboxes ("slots").
//
// Invariants:
//  - pipe_open never leaves a pipe end or stream open on failure, and the
//    caller's ends of its pipes are close-on-exec;
//  - wait4child waits for exactly the child it is given, so the exit status
//    of any other child stays for whoever waits for it;
//  - a message slot is created readable and writable by its owner and the
//    installation's group (the group of its root folder; the owner only
//    where that cannot be read), and is used only when it grants nothing to
//    others and belongs to this user or to the installation's group, so
//    every message in it comes from a user of the installation.
#pragma once

#include <sys/types.h>

struct Stream;

// Flags of pipe_open.
enum PipeOpenFlags : int {
    PIPE_READ = 1,    // the caller reads the child's standard output
    PIPE_WRITE = 2,   // the caller writes the child's standard input
    PIPE_SHELL = 4,   // run the command with "/bin/sh -c"
    PIPE_SETID = 8,   // the child takes the given group and user id
};

// Text buffer that pipe_open splits its command into.
constexpr int PIPE_ARGBUF_SIZE = 1024;
// Longest text of a message slot message.
constexpr int MSLOT_TEXT_MAX = 4096;
// Room the name buffers of pty_master and pty_slave must have.
constexpr int PTY_NAME_SIZE = 64;

// Starts command as a child. Returns 0; the error number of a failed pipe
// creation (or E2BIG when the command does not fit the argument buffer);
// 2 when the child could not be created. *pid is the child (-1 if none).
int pipe_open(const char *command, Stream **read_stream, Stream **write_stream, int flags,
              int *pid, int uid, int gid);

// Library form: splits command at spaces (flags & PIPE_SHELL: "/bin/sh -c
// command"). vector[0] is the program path, vector[1...] argv, null ended.
void argsplit(char **vector, char *buffer, const char *command, int flags);
// Command-server form: vector[0] is program (also argument 0), then the
// words of arguments with single and double quoting; pass nullptr for no
// argument text. Returns 1 when a double quote is left open, else 0.
int argsplit(char **vector, char *buffer, const char *program, const char *arguments);

namespace tty {
// Terminal form, for a shell on a pseudo-terminal: flags 0 is the library
// space split; nonzero flags run the user's shell (checked once per process,
// replaced by get_shell() when it cannot be run) with "-c" command.
void argsplit(char **vector, char *buffer, const char *command, int flags);
}  // namespace tty

// The wait status of child pid as wait reports it; -1 when pid is -1 (or not
// a valid child id), not a child, or the wait is interrupted.
int wait4child(int pid);

// Pseudo-terminals. name buffers, when given, hold PTY_NAME_SIZE bytes.
int pty_master(char *name);
int pty_slave(int master, char *name, int open_flags);
void pty_set_signals(void);
int pty_set_winsize(int fd, int rows, int columns);
int pty_set_winsize_possible(void);

// Terminal modes in the System V layout (struct termio: four 16-bit flag
// words, line discipline, eight control characters).
int tty_raw(int fd);
int tty_set_default(int fd);
int tty_reset(int fd);

// Message slots. A slot is a key (ftok of path and id) or, with the flag
// set, a queue id.
int MSltOpen(int id, const char *path, int recreate, int want_queue_id);
// The installation's group (that of its root folder): false when there is
// none to read.
bool mslt_installation_group(gid_t *gid);
// Opens a queue to the installation's group (its group set to it, mode
// 0660): 0, or -1 when there is no such group or the queue cannot be set.
int mslt_share_with_installation(int qid);
// The queue id when the queue may be used: nothing granted to others, and
// made and owned by this user or belonging to the installation's group;
// else -1 with errno EACCES.
int mslt_usable(int qid);
int MSltSend(int slot, int type, const char *text, int length, int slot_is_queue_id);
// text holds MSLOT_TEXT_MAX + 1 bytes.
int MSltRecv(int slot, int type, int timeout, char *text, int *length, int slot_is_queue_id);
int MSltClose(int slot, int slot_is_queue_id);
