// The socket built-ins of the 4GL: TCP connections and listen sockets as
// handles of the sequential-file table (bi_sio.h). Waiting for a connection
// or for data sleeps only the calling 4GL process; the IPC wait's callbacks
// wake it, or, in event mode, post socket events to the owner's queue.
//
// Invariants:
//  - only the owner of a handle sleeps on it, and at most one process at a
//    time (state bit SOCK_WAITING);
//  - a handle is registered in the IPC wait exactly while SOCK_REGISTERED is
//    set; closing unregisters it and removes its queued events;
//  - sock.recv never holds the VM for data that has not arrived: what is
//    missing of its count is waited for by sleeping its process.
#pragma once

#include <cstdint>

struct SioHandle;

// SocketState bits, kept in the handle's `extra`.
enum SocketState : int32_t {
    SOCK_EVENT_MODE = 1,
    SOCK_REGISTERED = 2,
    SOCK_WAITING = 4,
    SOCK_READY = 8,
    SOCK_BROKEN = 16,
};

// Status-word mark of a process sleeping in sock.accept or sock.recv.
constexpr uint32_t CPU_WAIT_SOCKET = 0x04000000;

int sio_sock_connect(int argc);
int sio_sock_listen(int argc);
int sio_sock_accept(int argc);
int sio_sock_recv(int argc);
int sio_sock_send(int argc);
int sio_sock_close(int argc);
int sio_sock_inherit(int argc);

// Makes a connection-socket handle over a connected descriptor.
SioHandle *sio_sock_init(int handle, int fd);
// Closing by kind, for close_sio.
int sio_sock_close_listen(SioHandle *entry);
int sio_sock_close_connection(SioHandle *entry);
