// Display connection and acknowledgement handshake, both sides.
//
// The VM side (DsConnectDs) takes the streams it was started with (kind 2),
// opens the two named pipes a display server made (kind 0, manual mode), or
// the null device when there is no display (kind 4 with server type 5). The
// server side (DsConnectToVshellEx) attaches the VM named by DS_AS through
// the IPC layer (kind 2) or makes and opens the named pipes (kind 0). Then
// each side sends "O.K." and its zero byte, or the VM a refusal text.
//
// Invariants: the VM never creates a pipe, so a missing pipe fails its
// connect and leaves nothing behind; the server makes its pipes 0600 and uses
// an existing name only when it is a pipe of its own user, not a link;
// acknowledgement reads are bounded; a refusal is sent at most once.
#pragma once

#include <poll.h>

#include <cstdint>

#include "lib/nw_1/ipc.h"

typedef void (*DsFatalHandler)(const char *text);

// Buffer sizes of the acknowledgement texts.
constexpr int DS_ACK_SERVER_SIZE = 1048;
constexpr int DS_ACK_VM_SIZE = 268;
constexpr int DS_NACK_SIZE = 548;

// --- VM side ------------------------------------------------------------------------
int DsConnectDs(int argc, char **argv, char **envp, int server_type, int kind,
                DsFatalHandler fatal_handler, int unicode, IpcTerminationFn death_handler);
int ds_send_ack(void);
int ds_rec_ack(void);
int DsSendNAck(const char *text);
int ds_send_nack(const char *format, ...) __attribute__((format(printf, 1, 2)));

// --- server side ----------------------------------------------------------------------
int DsConnectToVshellEx(int argc, char **argv, char **envp, int server_type, int kind);
int DsConnectToVshell(int argc, char **argv, char **envp, int server_type, int kind);
int DsSendAck(void);
// Writes the acknowledgement without flushing: it leaves in one write with
// whatever follows it before the next flush.
int DsPutAck(void);
void DsSetCommErrorHandler(IpcTerminationFn handler);

// --- both -------------------------------------------------------------------------------
// Reads the peer's text into `buffer` (DS_ACK_SERVER_SIZE bytes), or into a
// buffer of DS_ACK_VM_SIZE of its own when `buffer` is null; 0 when it starts
// with "O.K.", else -1.
int DsRecAck(char *buffer);
// The same with an explicit buffer size; the rest of a longer text is dropped.
int DsRecAckN(char *buffer, int size);
// The manual-mode pipe names for a server type (2 or 1): false for others.
bool DsManualPipeNames(int server_type, char *vm_to_server, char *server_to_vm, int size);
// The arguments the server passes to the VM it attaches (kind 2).
int DsServerArguments(int argc, char **argv, char ***out);

// A peer's answer on the link usually comes within microseconds, while a
// process that sleeps for it pays a wake-up on another processor several
// times that: polls `set` without sleeping for at most `micros`
// microseconds. poll's result (0 when nothing came in the time); 0 at once
// on a machine with one processor, where watching awake only delays the
// peer.
int ds_poll_awake(pollfd *set, nfds_t count, int64_t micros);
