// Remote file streams, first form: the open request and the four stream
// functions. No server connection is attached yet, so every open reports an
// unreachable server (ENOENT) and every operation on a stream without server
// fails with EBADF.
#include "lib/al_1/rstream.h"

#include <cerrno>

static StreamServer *rstream_server_of(intptr_t handle)
{
    Stream *stream = reinterpret_cast<Stream *>(handle);
    return stream ? stream->server : nullptr;
}

int r_open(Stream *stream, const char *name, char *resolved, int resolved_size, int code,
           int permissions)
{
    (void)stream;
    (void)name;
    (void)resolved;
    (void)resolved_size;
    (void)code;
    (void)permissions;
    errno = ENOENT;
    return -1;
}

int r_read(intptr_t handle, void *buffer, int count)
{
    if (!rstream_server_of(handle)) {
        errno = EBADF;
        return -1;
    }
    (void)buffer;
    (void)count;
    errno = EBADF;
    return -1;
}

int r_write(intptr_t handle, const void *buffer, int count)
{
    if (!rstream_server_of(handle)) {
        errno = EBADF;
        return -1;
    }
    (void)buffer;
    (void)count;
    errno = EBADF;
    return -1;
}

int64_t r_lseek(intptr_t handle, int64_t offset, int whence)
{
    (void)offset;
    (void)whence;
    (void)handle;
    errno = EBADF;
    return -1;
}

int r_close(intptr_t handle)
{
    Stream *stream = reinterpret_cast<Stream *>(handle);
    if (!stream || !stream->server) {
        errno = EBADF;
        return -1;
    }
    stream->server = nullptr;
    return 0;
}
