// The shell-command client: run.prog and run.vorn.prog hand an operating-
// system program to the shell-command server (one per host, attached on
// first use and kept until the VM exits), and the 4GL process either goes
// on, sleeps until the program's exit status comes back, or is told by a
// process event. The compressor can run inside the VM instead.
//
// Invariants:
//  - a start request and its reply are exchanged whole before anything else
//    is sent to that server; exit statuses may arrive at any time and are
//    taken wherever a reply code is read;
//  - texts read from a server (greeting, error messages) never exceed their
//    buffers; a reply that names no waiting run is logged and dropped;
//  - a server whose connection breaks is an error of the runs it owes (a
//    waiting process gets -1, an event run an end event with -1), not the
//    end of the VM; the next request attaches a new server.
#pragma once

#include <cstdint>

// Status-word mark of a process sleeping until its program ends.
constexpr uint32_t CPU_WAIT_PROGRAM = 0x08000000;

// Pairs of the event-mode table (pair 0 is never used).
constexpr int SH_EVENT_PIDS = 128;

// One record per server host.
struct Stream;
struct ShellServerConnection {
    char host[128];      // empty for the local server
    int32_t connected;
    Stream *input;
    Stream *output;
    int32_t broken;      // the connection broke; the record is dropped at the next look
};

int run_prog(int argc);
int run_vorn_prog(int argc);
int HandleRunProg(int flag, int argc);
int HandleShellCommand(const char *command, const char *arguments, int blocking, int client_id,
                       const char *stdin_file, const char *stdout_file, const char *stderr_file);

// At VM exit: ends every server connection (QUIT).
void close_shell_server(void);
// Non-zero while a program's exit status is still to come from a server.
int run_prog_waits_for_server(void);
