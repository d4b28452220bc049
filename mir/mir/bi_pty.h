// Pseudo-terminal built-ins: a 4GL process runs a command or a shell on a
// pseudo-terminal and talks to it through the master side. The VM owns 64
// slots for its whole life; a slot number 0..63 is the 4GL handle.
//
// Invariants:
//  - a slot is used from pty.open until pty.close, the end of its owner or
//    the VM's exit; its `in` descriptor is in the module's select set
//    exactly while it is used, and the IPC wait's pty hooks are installed
//    exactly while at least one slot is used;
//  - closing a slot reaps its own child only (waitpid on its pid), so the
//    exit statuses of other children of the VM stay with their owners; a
//    child that ignores the hang-up gets TERM and then KILL after bounded
//    waits, so a close never hangs the VM;
//  - only the owner of a slot sleeps on it; the select hook wakes it.
#pragma once

#include <cstdint>

struct ProcessHeader;
struct SelectSet;

constexpr int PTY_SLOTS = 64;
constexpr int PTY_COMMAND_MAX = 2047;

enum PtySlotFlags : uint32_t {
    PTY_USED = 1,
    PTY_DEAD = 4,         // the child's death is recorded in exit_status
    PTY_LAST = 8,         // last used slot: the end mark of the scans
    PTY_INPUT = 16,       // input seen by the last select
};

struct PtySlot {
    int in;               // the VM reads from it: a duplicate of the master
    int out;              // the VM writes to it: the master
    int mfd;
    int pfd;
    int spid;             // the child
    uint32_t flags;
    int exit_status;      // exit code or minus the signal number, with PTY_DEAD
    ProcessHeader *owner;
};

extern PtySlot _pty[PTY_SLOTS];

int pty_open(int argc);        // pty.open(command, rows, columns [, shell mode])
int pty_close(int argc);       // pty.close(slot)
int pty_read(int argc);        // pty.read(buffer, count, slot)
int pty_write(int argc);       // pty.write(buffer, count, slot)
int pty_winsize(int argc);     // pty.winsize(slot, columns, rows)
int pty_winsize_ok(int argc);  // pty.winsize.ok
int pty_ok(int argc);          // pty.ok

// Closes the slots of a process that ends, and every slot at VM exit
// (hang-up and terminate to the child's group first).
void close_ptys_of_this_process(ProcessHeader *process);
void close_all_ptys(void);

// The pty hooks of the IPC wait.
void check_ptys_for_input(SelectSet *set);
SelectSet *get_pty_fds(void);
void mark_last_pty(void);

// The scheduler's idle wait while slots are open: waits in the IPC wait
// (which also runs the due timers) until a terminal has output or a timer
// is due. 1 when it waited, 0 when no slot is open (nothing to wait for).
int pty_idle_wait(void);
