// Remote file streams: the StreamFunctions of files on another host and the
// open request that gives such a stream its server file.
//
// A remote stream's handle is the Stream itself; its `server` is the cached
// connection to the remote file server of the host (one per host and user,
// kept for the life of the process) and its `remote_handle` the server's file
// handle. Every operation is one request of the remote file protocol.
//
// Invariant: an operation on a stream without server fails with EBADF.
#pragma once

#include <cstdint>

#include "lib/al_1/stream.h"

// One attached remote file server.
struct StreamServer {
    char host[32];          // host name, at most 31 characters
    char user[256];         // login user of the path; empty for "machine!"
    Stream *input;          // replies arrive here
    Stream *output;         // requests go here
    StreamServer *next;     // cache list, newest first
};

// Opens name (the path as given, or the resolved alternative) on its host's
// server. resolved holds the resolved alternative and receives the server's
// path of the file behind "host!" (at most resolved_size - 1 characters).
// Returns the server's file handle, or -1 with errno (ENOENT when the server
// cannot be reached).
int r_open(Stream *stream, const char *name, char *resolved, int resolved_size, int code,
           int permissions);

// StreamFunctions of remote files; handle is the Stream.
int r_read(intptr_t handle, void *buffer, int count);
int r_write(intptr_t handle, const void *buffer, int count);
int64_t r_lseek(intptr_t handle, int64_t offset, int whence);
int r_close(intptr_t handle);
