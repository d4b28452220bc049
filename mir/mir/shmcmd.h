// Commands from the shared-memory slot: the VM's side of the VM command
// block that vshcmd fills. A command addressed to this VM is executed, its
// output written (to standard error or the VM log), and the block answered:
// the log file's name in the text, the result, and the target cleared last.
//
// The user signals never execute anything themselves: their handlers only
// mark work pending, which `vsh_shm_safe_point` carries out at the next safe
// point (the hand-over, `schedule()`, the wait of "shell"). So a signal can
// neither end a process nor write the log in the middle of an instruction.
#pragma once

#include <cstdio>

#include "shm/shm.h"

// printf-style writer: fprintf_helper to a stdio stream, vsh_mesg_helper to
// the VM log.
typedef void (*ShmCommandOutput)(void *target, const char *format, ...);

void fprintf_helper(void *stream, const char *format, ...) __attribute__((format(printf, 2, 3)));
// 1 when the command may end processes: the issuer is an administrator, or
// is the user the VM runs as.
int CheckUserPermission(const VmControlCommand *command);
// Executes a command and answers it in place; returns it.
VmControlCommand *do_shm_command(VmControlCommand *command, ShmCommandOutput output, void *target);

// The VM's own internal command (issuer -1), executed at once with output
// to the VM log: 1 the process list, 7 a trace-variable change.
int vsh_internal_command(int number, const char *text);

// The slot commands of the built-in "toggle.cpu": 2, 3, 4 set, add bits to
// or remove bits from the trace variable `name` (an internal command 7 of
// "name=value", "name+value" or "name-value"), 5 lists the processes
// (internal command 1), 11 lists the area's segments. 1 when the command is
// one of these (done), 0 for any other number.
int vsh_toggle_command(int number, const char *name, const char *value);

// Step 2 of the scheduler: runs the command posted for `vm_pid`, if any,
// with output to standard error. 1 when one ran.
int vsh_shm_poll(int vm_pid);

// Signal handlers of SIGUSR1 (wakeup) and SIGUSR2 (process list): they mark
// the work pending and re-install themselves.
void wakeup(int sig);
void sigusr2(int sig);
void vsh_shm_install_handlers(void);
// True while a signal's work waits for a safe point.
int vsh_shm_pending(void);
// Runs what the user signals asked for: the process list to the VM log for
// SIGUSR2, the command posted for this VM (getpid()) for SIGUSR1, both after
// their log line. 1 when anything ran.
int vsh_shm_safe_point(void);

// The process list of command 1.
void vsh_process_list(ShmCommandOutput output, void *target);

// The forms a process has read, for the process list. The records behind a
// process's "forms read" pointer belong to the forms module, which installs
// the walker: it gives the record of position `index` (from 0) and its form
// name, or null past the record marked last. Without a walker no forms are
// listed.
typedef const void *(*ShmFormWalker)(const void *forms_read, int index, const char **name);
void vsh_set_form_walker(ShmFormWalker walker);
