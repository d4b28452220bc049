// The stream functions of connections over descriptors (pipes and sockets).
//
// Invariants: a read returns data or ends in the broken-connection policy; a
// write hands over the whole count, continuing after partial transfers and
// interrupted calls, or ends in that policy. The close is the two-phase
// close of the connection record; its clean step closes the descriptors.
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/nw_1/ipc.h"

static IpcConnection *fd_connection(intptr_t handle)
{
    return reinterpret_cast<IpcConnection *>(handle);
}

static int fd_read(intptr_t handle, void *buffer, int count)
{
    IpcConnection *c = fd_connection(handle);
    if (count == 0)
        return 0;
    ssize_t n;
    for (;;) {
        n = (c->flags & IPC_SOCKET) ? recv(c->input_fd, buffer, static_cast<size_t>(count), 0)
                                    : read(c->input_fd, buffer, static_cast<size_t>(count));
        if (n > 0)
            return static_cast<int>(n);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            // A descriptor someone made non-blocking: wait for the data.
            struct pollfd p = {.fd = c->input_fd, .events = POLLIN, .revents = 0};
            if (poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        break;
    }
    if (n < 0 && (c->flags & IPC_CLIENT))
        log_mesg(__FILE__, __LINE__, "IPC", 0,
                 "Connection to server lost: fd_read %d: num_bytes %d errno %d\n", c->input_fd, -1,
                 errno);
    detach_on_io_error(c);
    return -1;
}

static int fd_write(intptr_t handle, const void *buffer, int count)
{
    IpcConnection *c = fd_connection(handle);
    if (count == 0)
        return 0;
    const char *p = static_cast<const char *>(buffer);
    int done = 0;
    while (done < count) {
        size_t left = static_cast<size_t>(count - done);
        ssize_t n = (c->flags & IPC_SOCKET) ? send(c->output_fd, p + done, left, MSG_NOSIGNAL)
                                            : write(c->output_fd, p + done, left);
        if (n > 0) {
            done += static_cast<int>(n);   // a partial transfer goes on with the rest
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd q = {.fd = c->output_fd, .events = POLLOUT, .revents = 0};
            if (poll(&q, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        if (c->flags & IPC_CLIENT)
            log_mesg(__FILE__, __LINE__, "IPC", 0,
                     "Connection to server lost: fd_write %d: num_bytes %d errno %d\n", c->output_fd,
                     static_cast<int>(n), errno);
        detach_on_io_error(c);
        return -1;
    }
    return count;
}

static void fd_clean(IpcConnection *c)
{
    if (c->input_fd >= 0)
        close(c->input_fd);
    if (c->output_fd >= 0 && c->output_fd != c->input_fd)
        close(c->output_fd);
    c->input_fd = c->output_fd = -1;
}

static int fd_close(intptr_t handle)
{
    return detach_ipc_connect(fd_connection(handle), fd_clean);
}

const IpcFdFunctions ipc_fd_functions = {
    .read = fd_read,
    .write = fd_write,
    .close = fd_close,
};

void ipc_get_fd_functions(StreamReadFn *read, StreamWriteFn *write, StreamCloseFn *close)
{
    if (read)
        *read = ipc_fd_functions.read;
    if (write)
        *write = ipc_fd_functions.write;
    if (close)
        *close = ipc_fd_functions.close;
}
