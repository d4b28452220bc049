// The socket built-ins (see bi_socket.h): connect, listen, accept, receive,
// send, close and inherit over the handle table, the IPC wait's callbacks
// that wake a sleeping owner or post socket events, and the closers the
// table calls by kind.
//
// A receive that finds part of its count keeps what it has in the caller's
// buffer (the count received so far is kept per handle) and sleeps for the
// rest: the repeated call goes on from there. Traces go to the VM's message
// output under the dbgsock switch, owner violations to the log under the
// keyword "sio_sock".
#include "mir/mir/bi_socket.h"

#include <poll.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipcwait.h"
#include "lib/nw_1/sock.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/bi_event.h"
#include "mir/mir/bi_sio.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"

namespace {

constexpr int kLong = 1;
constexpr int kDsNioEvent = 34;
// Connection-kind bits of a 4GL socket's IPC connection.
constexpr int32_t kSocketConnectionKind = 0x0A20;
// Linger of 5 seconds on close and no delay for small segments.
constexpr int kSocketOptions = SOCK_OPT_LINGER | SOCK_OPT_NODELAY;
// The process flag of select.event.input that asks for socket events.
constexpr int32_t kSocketEventsSelected = 0x800;

enum SocketReason { kConnectionRequest = 1, kData = 2, kIoError = 3 };

// Bytes a receive already placed in its buffer, per handle, while its
// process sleeps for the rest.
int32_t sock_received[SIO_TBL_SIZE];

#define SOCK_TRACE(...)                              \
    do {                                             \
        if (sio_sock_trace_on()) vsh_mesg(__VA_ARGS__); \
    } while (0)

int result_long(int32_t value)
{
    vm_result_long(value);
    return kLong;
}

int fail(int error)
{
    sio_set_e(error);
    return result_long(-1);
}

int sock_pid(const ProcessHeader *p) { return p ? p->pid : 0; }

bool sock_selected(const ProcessHeader *p) { return p && (p->accepted_signals & kSocketEventsSelected); }

int sock_handle(const SioHandle *e) { return sio_get_fd(e); }

Stream *sock_input(const SioHandle *e) { return static_cast<Stream *>(e->stream); }

// Reads a text argument whole into buffer; false when it does not fit.
bool sock_text(int k, char *buffer, int size) { return _get_sval(vm_arg(k), buffer, size, 1 | 2) != 1; }

// The port number a service text stands for when no service of that name
// exists (a negative number is taken without a lookup).
int sock_port_of(const char *service) { return int(std::strtol(service, nullptr, 10)); }

// The socket event of a handle, posted to its owner.
void sock_post_event(SioHandle *e, int reason)
{
    if (!e->owner) return;
    int32_t record[12] = {kDsNioEvent, reason, sock_handle(e)};
    int32_t event[12] = {};
    evt_put_event(record, event);
    event[1] = e->owner->pid;
    ds_send_event(event);
}

// The caller sleeps; the same call runs again when it is woken.
void sock_sleep_and_repeat()
{
    _cpu.status |= CPU_ENTRY | CPU_WAIT_SOCKET;
    if (proces_header) {
        proces_header->cpu.status = _cpu.status;
        make_sleeping(proces_header);
    }
    interp_end_slice();
}

void SocketCallback(Stream *, SioHandle *e, int reason);

void SocketDataCallback(Stream *stream, void *argument) { SocketCallback(stream, static_cast<SioHandle *>(argument), kData); }

void SocketIoErrorCallback(Stream *stream, void *argument)
{
    SocketCallback(stream, static_cast<SioHandle *>(argument), kIoError);
}

void ListenSocketCallback(IpcListenSocket *listen, void *argument)
{
    auto *e = static_cast<SioHandle *>(argument);
    if (e->kind != SIO_LISTEN_SOCKET || e->stream != listen) {
        IpcDelSocket(listen);
        return;
    }
    const int handle = sock_handle(e);
    if (e->extra & SOCK_WAITING) {
        SOCK_TRACE("sock.listen( %d ): awaking process %d\n", handle, sock_pid(e->owner));
        e->extra &= ~SOCK_WAITING;
        make_running(e->owner);
    } else if (e->extra & SOCK_EVENT_MODE) {
        SOCK_TRACE("Send ConnectionRequest event for socket %d\n", handle);
        sock_post_event(e, kConnectionRequest);
    } else {
        log_mesg(__FILE__, __LINE__, "sio_sock", LOG_DEST_FILE,
                 "Listen callback for proc %d, lsocket %d called without need.\n", sock_pid(e->owner), handle);
    }
    IpcDelSocket(listen);
    e->extra &= ~SOCK_REGISTERED;
    e->extra |= SOCK_READY;
}

void SocketCallback(Stream *, SioHandle *e, int reason)
{
    if (!e || e->kind != SIO_CONNECTION_SOCKET) return;
    const int handle = sock_handle(e);
    if (e->extra & SOCK_WAITING) {
        SOCK_TRACE("sock.recv( %d ): awaking process %d\n", handle, sock_pid(e->owner));
        e->extra &= ~SOCK_WAITING;
        make_running(e->owner);
    } else if (e->extra & SOCK_EVENT_MODE) {
        sock_post_event(e, reason);
        SOCK_TRACE("Send %s event for socket %d\n", reason == kData ? "data" : "IoError", handle);
    } else if (reason == kData) {
        log_mesg(__FILE__, __LINE__, "sio_sock", LOG_DEST_FILE,
                 "Data callback for proc %d, socket %d called without need.\n", sock_pid(e->owner), handle);
    }
    IpcDelInputStream(sock_input(e));
    e->extra &= ~SOCK_REGISTERED;
    e->extra |= SOCK_READY;
}

void sock_register_listen(SioHandle *e)
{
    if (IpcAddListenSocket(static_cast<IpcListenSocket *>(e->stream), ListenSocketCallback, e) == 0)
        e->extra |= SOCK_REGISTERED;
}

void sock_register_input(SioHandle *e)
{
    if (IpcAddInputStream(sock_input(e), SocketDataCallback, e) != IPC_ADD_FAILED) e->extra |= SOCK_REGISTERED;
}

// A handle closed under a sleeping owner: the owner's repeated call then
// finds the handle gone instead of sleeping for ever.
void sock_wake_waiter(SioHandle *e)
{
    if ((e->extra & SOCK_WAITING) && e->owner && e->owner->state == PROC_SLEEP) make_running(e->owner);
}

// The owner check of a call that would wait: -1 with e = 22 and the log
// line when the caller is not the owner.
bool sock_caller_owns(SioHandle *e, const char *format)
{
    if (e->owner == proces_header) return true;
    log_mesg(__FILE__, __LINE__, "sio_sock", LOG_DEST_FILE, format, sock_handle(e), sock_pid(proces_header),
             sock_pid(e->owner));
    return false;
}

}  // namespace

// ------------------------------------------------------------ making handles

SioHandle *sio_sock_init(int handle, int fd)
{
    StreamReadFn read;
    StreamWriteFn write;
    StreamCloseFn close;
    ipc_get_fd_functions(&read, &write, &close);
    IpcConnection *c = creat_ipc_connect(kSocketConnectionKind, -1, read, write, close);
    c->input_fd = c->output_fd = fd;
    // Programs started by the VM later must not hold the connection open.
    set_close_on_exec(fd);
    SioHandle *e = sio_tbl_fill_free(handle, c->input, c->output, SIO_CONNECTION_SOCKET, 0);
    sock_received[handle - 1] = 0;
    IpcSetOnTermination(c->input, SocketIoErrorCallback, e);
    if (sock_selected(e->owner)) {
        e->extra |= SOCK_EVENT_MODE;
        sock_register_input(e);
    }
    return e;
}

int sio_sock_connect(int)
{
    char host[SIO_PATH_MAX + 1], service[SIO_MODE_MAX + 1];
    const bool fits = sock_text(1, host, sizeof host) && sock_text(2, service, sizeof service);
    const int timeout = get_lval(vm_arg(3));
    if (!fits) return fail(ENAMETOOLONG);
    int handle = sio_tbl_find_free();
    if (handle < 0) return fail(EAGAIN);
    SOCK_TRACE("sock.connect( host = '%s', service = '%s', timeout = %d)\n", host, service, timeout);
    char *name = host;
    errno = 0;
    int fd = SockTcpConnect(&name, service, sock_port_of(service), kSocketOptions, timeout);
    int result = handle;
    if (fd < 0) {
        sio_set_e(errno ? errno : EINVAL);
        sio_tbl_give_up_free(handle);
        result = -1;
    } else {
        sio_sock_init(handle, fd);
    }
    SOCK_TRACE("sock.connect( '%s', '%s', %d) returns %d\n", host, service, timeout, result);
    return result_long(result);
}

int sio_sock_listen(int)
{
    char service[SIO_MODE_MAX + 1];
    if (!sock_text(1, service, sizeof service)) return fail(ENAMETOOLONG);
    int handle = sio_tbl_find_free();
    if (handle < 0) return fail(EAGAIN);
    errno = 0;
    IpcListenSocket *listen = IpcSockTcpListen(service, sock_port_of(service), kSocketOptions);
    int result = handle;
    if (!listen) {
        sio_set_e(errno ? errno : EINVAL);
        sio_tbl_give_up_free(handle);
        result = -1;
    } else {
        set_close_on_exec(listen->socket);
        SioHandle *e = sio_tbl_fill_free(handle, listen, nullptr, SIO_LISTEN_SOCKET, 0);
        if (sock_selected(e->owner)) {
            e->extra |= SOCK_EVENT_MODE;
            sock_register_listen(e);
        }
    }
    SOCK_TRACE("sock.listen( '%s' ) returns %d\n", service, result);
    return result_long(result);
}

// ------------------------------------------------------------ waiting built-ins

int sio_sock_accept(int)
{
    SioHandle *e = get_sio(vm_arg(1));
    if (!e) return result_long(-1);
    const int handle = sock_handle(e);
    if (e->kind != SIO_LISTEN_SOCKET) {
        SOCK_TRACE("sock.accept( %d ): not a listen socket\n", handle);
        _cpu.status &= ~CPU_WAIT_SOCKET;
        return fail(EINVAL);
    }
    if (!(e->extra & SOCK_READY)) {
        if (!sock_caller_owns(e, "sock.accept(%d) called by process %d while owner is process %d\n"))
            return fail(EINVAL);
        if (!(e->extra & SOCK_REGISTERED)) sock_register_listen(e);
        e->extra |= SOCK_WAITING;
        SOCK_TRACE("sock.accept( %d ) blocks process\n", handle);
        sock_sleep_and_repeat();
        return 5;
    }
    _cpu.status &= ~CPU_WAIT_SOCKET;
    int fresh = sio_tbl_find_free();
    if (fresh < 0) return fail(EAGAIN);   // the request stays pending for a later call
    SOCK_TRACE("sock.accept( %d )\n", handle);
    errno = 0;
    int fd = IpcSockAccept(static_cast<IpcListenSocket *>(e->stream), 0);
    int result = fresh;
    if (fd < 0) {
        sio_set_e(errno);
        sio_tbl_give_up_free(fresh);
        result = -1;
    } else {
        sio_sock_init(fresh, fd);
    }
    e->extra &= ~SOCK_READY;
    if ((e->extra & SOCK_EVENT_MODE) && !(e->extra & SOCK_REGISTERED)) sock_register_listen(e);
    SOCK_TRACE("sock.accept( %d ) returns %d\n", handle, result);
    return result_long(result);
}

int sio_sock_recv(int)
{
    SioHandle *e = get_sio(vm_arg(1));
    if (!e) return result_long(-1);
    const int handle = sock_handle(e);
    if (e->kind != SIO_CONNECTION_SOCKET) {
        _cpu.status &= ~CPU_WAIT_SOCKET;
        return fail(EINVAL);
    }
    VmValueCell *cell = vm_arg(2);
    char *data;
    int32_t size;
    if (!sio_buffer_arg(cell, &data, &size)) return result_long(-1);
    const int32_t count = get_lval(vm_arg(3));
    if (count < 1 || count > size) {
        SOCK_TRACE("sock.recv( %d ): Invalid read size %d specified\n", handle, count);
        _cpu.status &= ~CPU_WAIT_SOCKET;
        return fail(EINVAL);
    }
    if (e->extra & SOCK_BROKEN) {
        SOCK_TRACE("sock.recv( %d ): Socket in error state\n", handle);
        _cpu.status &= ~CPU_WAIT_SOCKET;
        sock_received[handle - 1] = 0;
        return fail(-1);
    }
    Stream *in = sock_input(e);
    int32_t &got = sock_received[handle - 1];
    if (!(e->extra & SOCK_READY) && stream_avail(in) == 0) {
        if (!sock_caller_owns(e, "sock.recv(%d) called by process %d while owner is process %d\n"))
            return fail(EINVAL);
        if (!(e->extra & SOCK_REGISTERED)) sock_register_input(e);
        SOCK_TRACE("sock.recv( %d ) blocks process\n", handle);
        e->extra |= SOCK_WAITING;
        sock_sleep_and_repeat();
        return 5;
    }
    if (got == 0) {
        SOCK_TRACE("sock.recv( %d ): reading %d bytes\n", handle, count);
        handle_front_before_copy(cell);
    }
    // Take what has arrived; never wait in the read for bytes not there.
    bool ended = false;
    errno = 0;
    while (got < count) {
        int avail = stream_avail(in);
        if (avail > 0) {
            int n = count - got < avail ? count - got : avail;
            sread_blok(data + got, n, in);
            got += n;
            continue;
        }
        struct pollfd p = {.fd = sfileno(in), .events = POLLIN, .revents = 0};
        if (p.fd < 0 || poll(&p, 1, 0) == 0) break;
        int c = _sfilbuf(in);   // readable: data, the end or an error, at once
        if (c < 0) {
            // A connection reports its end as an error, not as the end of
            // a file: sock.eof stays 0, sock.error gives 32.
            in->flags &= uint16_t(~STREAM_EOF);
            in->flags |= STREAM_ERROR;
            ended = true;
            break;
        }
        data[got++] = char(c);
    }
    e->extra &= ~SOCK_READY;
    if (got < count && !ended) {
        // The rest has not arrived: sleep for it like for the first byte.
        if (!(e->extra & SOCK_REGISTERED)) sock_register_input(e);
        e->extra |= SOCK_WAITING;
        SOCK_TRACE("sock.recv( %d ) blocks process\n", handle);
        sock_sleep_and_repeat();
        return 5;
    }
    const int error = errno;
    const int32_t result = got > 0 ? got : ((in->flags & STREAM_ERROR) ? -1 : 0);
    if (got < 1) {
        e->extra |= SOCK_BROKEN;
        e->extra &= ~SOCK_EVENT_MODE;
    } else {
        handle_end_after_copy(cell, got);
    }
    got = 0;
    SOCK_TRACE("sock.recv( %d ): returned %d bytes\n", handle, result);
    _cpu.status &= ~CPU_WAIT_SOCKET;
    if ((e->extra & SOCK_EVENT_MODE) && !(e->extra & SOCK_REGISTERED)) sock_register_input(e);
    sio_set_e(error);
    return result_long(result);
}

// ------------------------------------------------------------ send, close, inherit

int sio_sock_send(int)
{
    SioHandle *e = get_sio(vm_arg(1));
    if (!e) return result_long(-1);
    if (e->kind != SIO_CONNECTION_SOCKET || !e->second_stream) return fail(EINVAL);
    const int handle = sock_handle(e);
    char *data = nullptr;
    int size = 0;
    get_sval(vm_arg(2), &data, &size, 0);
    int32_t count = get_lval(vm_arg(3));
    SOCK_TRACE("sock.send( %d ): sending %d bytes\n", handle, count);
    if (count > size) {
        SOCK_TRACE("sock.send( %d ): buffer only %d bytes, truncate!\n", handle, size);
        count = size;
    }
    if (count < 1 || !data) return result_long(0);
    errno = 0;
    int written = swrite_blok(data, count, static_cast<Stream *>(e->second_stream));
    if (written < count) sio_set_e(errno);
    SOCK_TRACE("sock.send( %d ): transmitted %d bytes\n", handle, written);
    return result_long(written < count ? -1 : count);
}

int sio_sock_close(int argc)
{
    SioHandle *e = get_sio(vm_arg(1));
    if (!e) return result_long(-1);
    const int handle = sock_handle(e);
    if (argc >= 2 && e->kind == SIO_CONNECTION_SOCKET) {
        const int seconds = get_lval(vm_arg(2));
        SockSetLinger(sfileno(sock_input(e)), seconds);
        SOCK_TRACE("sock.close( %d ): Set linger timeout of %d\n", handle, seconds);
    }
    SOCK_TRACE("sock.close( %d )\n", handle);
    return result_long(close_sio(e));
}

int sio_sock_inherit(int)
{
    SioHandle *e = get_sio(vm_arg(1));
    if (!e) return result_long(-1);
    if (e->kind != SIO_CONNECTION_SOCKET) return fail(EINVAL);
    const int handle = sock_handle(e);
    SOCK_TRACE("sock.inherit( %d ) called by process %d\n", handle, sock_pid(proces_header));
    if (e->owner == proces_header) return result_long(0);
    if (e->extra & SOCK_WAITING) {
        SOCK_TRACE("sock.inherit( %d ): Current owner ( pid %d ) is blocking on this socket, error!\n", handle,
                   sock_pid(e->owner));
        return fail(EINVAL);
    }
    if (e->extra & SOCK_BROKEN) {
        SOCK_TRACE("sock.inherit( %d ): Socket is in error state, inherit not allowed!\n", handle);
        return fail(EINVAL);
    }
    SioRemoveEvents(e);
    e->owner = proces_header;
    if (sock_selected(proces_header)) {
        e->extra |= SOCK_EVENT_MODE;
        if (!(e->extra & SOCK_REGISTERED)) sock_register_input(e);
    } else {
        e->extra &= ~SOCK_EVENT_MODE;
        if (e->extra & SOCK_REGISTERED) {
            IpcDelInputStream(sock_input(e));
            e->extra &= ~SOCK_REGISTERED;
        }
    }
    return result_long(0);
}

int sio_sock_close_listen(SioHandle *e)
{
    sock_wake_waiter(e);
    int result = IpcSockClose(static_cast<IpcListenSocket *>(e->stream));
    SioRemoveEvents(e);
    return result;
}

int sio_sock_close_connection(SioHandle *e)
{
    sock_wake_waiter(e);
    sock_received[sock_handle(e) - 1] = 0;
    auto *in = static_cast<Stream *>(e->stream);
    auto *out = static_cast<Stream *>(e->second_stream);
    int result = -1;
    if (in) {
        IpcDelInputStream(in);
        // Pending output written at the close may meet a peer that is gone:
        // the handle is going, so nothing is told about it.
        IpcSetOnTermination(in, nullptr, nullptr);
    }
    if (out) result = sclose(out);
    if (in) result = sclose(in);
    SioRemoveEvents(e);
    return result;
}
