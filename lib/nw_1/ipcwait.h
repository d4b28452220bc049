// Event loop: every program registers what it waits for (input streams of
// its connections, plain descriptors, listening sockets, wake-up events) with
// a callback and then calls IpcWait in a loop. IpcWait serves streams that
// still hold buffered input first, otherwise waits in select until a
// registered descriptor is readable or the next process timer is due, calls
// the callbacks of the ready registrations in table order and then runs the
// due timers.
//
// Invariants: the table holds at most IPC_INPUT_TABLE_SIZE registrations; a
// freed entry keeps its place and is reused; the used part never shrinks.
// Only descriptors 0 .. FD_SETSIZE-1 can be waited on: registering any other
// descriptor (or a stream without one) is refused with EBADF. A registration
// lives until it is deleted; closing a stream does not unregister it.
// Single-threaded: another thread reaches the loop only by signalling an
// IpcEvent (see lib/al_1/sync.h).
#pragma once

#include "lib/al_1/selset.h"
#include "lib/al_1/sync.h"

#include <cstdint>

struct Stream;

// ------------------------------------------------------------ registrations

using IpcStreamCallback = void (*)(Stream *stream, void *argument);

enum IpcInputKind : int {
    IPC_INPUT_FREE = 0,
    IPC_INPUT_STREAM = 1,
    IPC_INPUT_FD = 2,
};

inline constexpr int IPC_INPUT_TABLE_SIZE = 256;

// One registration of the event table.
struct IpcInputStream {
    int kind;                           // IpcInputKind
    IpcStreamCallback stream_callback;  // kind 1; may be null
    IpcFdCallback fd_callback;          // kind 2; may be null
    Stream *stream;                     // kind 1
    int fd;                             // kind 2
    void *argument;                     // handed to the callback
    uint32_t wait_number;               // the last wait its descriptor took part in
    bool served;                        // served from its buffer in this call
};

// What the add functions return when the registration was refused (table
// full, or a descriptor that cannot be waited on); errno tells which (EMFILE
// or EBADF). The refusal is logged under the keyword "IPC".
#define IPC_ADD_FAILED (reinterpret_cast<void *>(-1))

// Waits and dispatches. timeout in microseconds: -1 waits without limit, 0
// polls. Returns the number of streams served from their buffers, or else the
// result of the wait: the number of ready descriptors, 0 when the time ran
// out, -1 on failure with errno of the wait (EINTR is not logged; EINVAL for
// a timeout below -1).
int IpcWait(int64_t timeout);

// Register, or re-register with a new callback and argument. Return the
// argument, or IPC_ADD_FAILED.
void *IpcAddInputStream(Stream *stream, IpcStreamCallback callback, void *argument);
void *IpcAddInputFd(int fd, IpcFdCallback callback, void *argument);
// Index of the entry freed, or the used count when the stream was not registered.
int IpcDelInputStream(Stream *stream);
// Frees the descriptor's entry and takes it out of the wait set of the last wait.
void IpcDelInputFd(int fd);
int IpcDelAllInput(void);
// 1 when the stream holds buffered input, or when the last wait found its
// descriptor readable (that result bit is then cleared); else 0.
int IpcInputStreamIsset(Stream *stream);
// The result bit of the descriptor in the last wait.
int IpcInputFdIsset(int fd);

// ------------------------------------------------------------ wake-up events

// The event record and its pipe operations are the runtime library's
// (lib/al_1/sync.h), so that synchronisation objects work in programs
// without the event loop.

// Registers the event's read end as a descriptor: 0, or -1 when refused.
int IpcAddEvent(IpcEvent *event, IpcFdCallback callback, void *argument);
void IpcRemoveEventFromList(IpcEvent *event);

// ------------------------------------------------------------ listening sockets

struct IpcListenSocket;
using IpcListenCallback = void (*)(IpcListenSocket *listen, void *argument);

// Record of allocation id 50.
struct IpcListenSocket {
    int socket;
    void *argument;
    IpcListenCallback callback;
};

// SockTcpListen wrapped in a record; null on failure.
IpcListenSocket *IpcSockTcpListen(const char *service, int port, int flags);
// Stores callback and argument and registers the socket: 0, or -1 when refused.
// When the socket becomes readable, callback(listen, argument) is called.
int IpcAddListenSocket(IpcListenSocket *listen, IpcListenCallback callback, void *argument);
int IpcSockAccept(IpcListenSocket *listen, int flags);   // new socket or -1
void IpcDelSocket(IpcListenSocket *listen);
int IpcSockClose(IpcListenSocket *listen);               // unregisters, closes, frees

// ------------------------------------------------------------ pseudo-terminal hooks

// The information hook returns the set to wait on (the pseudo-terminal
// layer's own, holding its descriptors); the check hook is given that set
// after a successful wait. Both must be installed to take effect.
using IpcPtyInfoHook = SelectSet *(*)(void);
using IpcPtyCheckHook = void (*)(SelectSet *set);
void set_pty_info(IpcPtyInfoHook hook);
void set_pty_check(IpcPtyCheckHook hook);

void EnableSelect(void);
int IsSelectEnabled(void);
