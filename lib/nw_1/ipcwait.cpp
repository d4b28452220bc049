// Event loop: the table of registrations (streams and descriptors with their
// callbacks), the wait on all of them in one select, and the dispatch to the
// ready ones, bounded by and followed by the process timers.
//
// Invariants: entries 0 .. sIobjMax-1 are the used part of sIobjTab; a freed
// entry is reused in place and sIobjMax never shrinks. Every registered
// descriptor lies in 0 .. FD_SETSIZE-1 (checked when it is registered). A
// callback is only called for an entry whose descriptor took part in the
// wait just made (`wait_number`), so neither a registration made inside a
// callback nor an entry already served by a wait nested in a callback is
// called on a stale result bit. Buffered input is served before any
// system call, but never twice in a row at the cost of the descriptors and
// the timers: the second buffered pass in a row also polls the descriptors
// and runs the due timers, so a stream that never drains starves nobody.
#include "lib/nw_1/ipcwait.h"

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/timer.h"
#include "lib/nw_1/sock.h"

#include <cerrno>
#include <unistd.h>

static constexpr int IPCWAIT_ALLOC_ID = 50;
// Time-outs are 64-bit microseconds all the way down to the wait.
static_assert(sizeof(long) >= sizeof(int64_t), "al_select takes the time-out as a long");

static IpcInputStream sIobjTab[IPC_INPUT_TABLE_SIZE];
static int sIobjMax;
static SelectSet sfd_info;
static SelectSet *fd_info = &sfd_info;   // the set of the last wait
static IpcPtyInfoHook ipc_pty_info;
static IpcPtyCheckHook ipc_pty_check;
static bool ipc_last_was_buffered;       // the previous call returned from the buffered pass
static uint32_t ipc_wait_number;         // counts the waits, 0 never used

// Descriptors this module put into the pseudo-terminal layer's set for the
// current wait, taken out again afterwards.
static int ipc_added_fds[IPC_INPUT_TABLE_SIZE];
static int ipc_added_count;

static int ipc_entry_fd(const IpcInputStream &entry)
{
    return entry.kind == IPC_INPUT_STREAM ? sfileno(entry.stream) : entry.fd;
}

static bool ipc_fd_waitable(int fd)
{
    return fd >= 0 && fd < FD_SETSIZE;
}

static void *ipc_register(int kind, Stream *stream, int fd, IpcStreamCallback stream_callback,
                          IpcFdCallback fd_callback, void *argument, const char *who)
{
    if (!ipc_fd_waitable(fd)) {
        log_mesg(__FILE__, __LINE__, "IPC", 0,
                 "%s() - descriptor %d cannot be waited on (0 to %d only)", who, fd,
                 FD_SETSIZE - 1);
        errno = EBADF;
        return IPC_ADD_FAILED;
    }
    IpcInputStream *entry = nullptr, *free_entry = nullptr;
    for (int i = 0; i < sIobjMax; i++) {
        IpcInputStream &e = sIobjTab[i];
        if (e.kind == IPC_INPUT_FREE) {
            if (free_entry == nullptr)
                free_entry = &e;
        } else if (e.kind == kind && (kind == IPC_INPUT_STREAM ? e.stream == stream : e.fd == fd)) {
            entry = &e;
            break;
        }
    }
    if (entry == nullptr) {
        if (free_entry != nullptr) {
            entry = free_entry;
        } else if (sIobjMax < IPC_INPUT_TABLE_SIZE) {
            entry = &sIobjTab[sIobjMax++];
        } else {
            // The table is full: the caller decides; the process goes on.
            log_mesg(__FILE__, __LINE__, "IPC", 0, "%s() - IO table overflow", who);
            errno = EMFILE;
            return IPC_ADD_FAILED;
        }
        *entry = IpcInputStream{};
        entry->kind = kind;
        entry->stream = stream;
        entry->fd = kind == IPC_INPUT_FD ? fd : -1;
    }
    entry->stream_callback = stream_callback;
    entry->fd_callback = fd_callback;
    entry->argument = argument;
    return argument;
}

static void ipc_free_entry(IpcInputStream &entry)
{
    entry = IpcInputStream{};
    entry.fd = -1;
}

static void ipc_call(IpcInputStream &entry)
{
    if (entry.kind == IPC_INPUT_STREAM) {
        if (entry.stream_callback != nullptr)
            entry.stream_callback(entry.stream, entry.argument);
    } else if (entry.fd_callback != nullptr) {
        entry.fd_callback(entry.fd, entry.argument);
    }
}

// Step 1: streams holding buffered input, in table order. The table end is
// read again after every callback, since callbacks register and unregister.
static int ipc_serve_buffered(void)
{
    int served = 0;
    for (int i = 0; i < sIobjMax; i++) {
        IpcInputStream &entry = sIobjTab[i];
        entry.served = false;
        if (entry.kind != IPC_INPUT_STREAM || stream_avail(entry.stream) <= 0)
            continue;
        entry.served = true;
        served++;
        ipc_call(entry);
    }
    return served;
}

static SelectSet *ipc_choose_set(void)
{
    if (ipc_pty_info != nullptr && ipc_pty_check != nullptr) {
        SelectSet *set = ipc_pty_info();
        if (set != nullptr)
            return set;
    }
    clear_select_fds(&sfd_info);
    return &sfd_info;
}

// Puts every registered descriptor into the set's read wait bits and marks
// its entry with the number of this wait.
static void ipc_fill_set(SelectSet *set, uint32_t wait_number)
{
    bool foreign = set != &sfd_info;
    ipc_added_count = 0;
    for (int i = 0; i < sIobjMax; i++) {
        IpcInputStream &entry = sIobjTab[i];
        if (entry.kind == IPC_INPUT_FREE)
            continue;
        int fd = ipc_entry_fd(entry);
        if (!ipc_fd_waitable(fd))
            continue;   // a stream whose connection lost its descriptor
        entry.wait_number = wait_number;
        if (foreign && FD_ISSET(fd, &set->read_wait))
            continue;   // the pseudo-terminal layer's own; leave it to it
        add_select_rfd(fd, set);
        if (foreign)
            ipc_added_fds[ipc_added_count++] = fd;
    }
}

// The pseudo-terminal layer's set outlives the call: take our descriptors
// out of its wait bits again, whatever the wait's result.
static void ipc_unfill_set(SelectSet *set)
{
    for (int i = 0; i < ipc_added_count; i++)
        remove_select_rfd(ipc_added_fds[i], set);
    ipc_added_count = 0;
}

// The result bits are read live, so that a callback that took another
// entry's input (IpcInputStreamIsset clears its bit) stops that callback. A
// callback that waits in the loop itself renumbers every entry, so nothing
// is served again on the outer wait's stale bits.
static void ipc_dispatch(const SelectSet *set, uint32_t wait_number, bool skip_served)
{
    for (int i = 0; i < sIobjMax; i++) {
        IpcInputStream &entry = sIobjTab[i];
        if (entry.kind == IPC_INPUT_FREE || entry.wait_number != wait_number ||
            (skip_served && entry.served))
            continue;
        if (rfd_isset(ipc_entry_fd(entry), set))
            ipc_call(entry);
    }
}

static int ipc_wait_once(int64_t timeout, bool skip_served)
{
    SelectSet *set = ipc_choose_set();
    bool pty = set != &sfd_info;
    fd_info = set;
    if (++ipc_wait_number == 0)
        ipc_wait_number = 1;
    uint32_t wait_number = ipc_wait_number;
    ipc_fill_set(set, wait_number);
    int n = al_select(static_cast<long>(timeout), set);
    int saved = errno;
    if (n < 0 && saved != EINTR)
        log_mesg(__FILE__, __LINE__, "IPC", 0, "al_select() failed: error %d", saved);
    if (pty) {
        if (n > 0)
            ipc_pty_check(set);
        ipc_unfill_set(set);
    }
    if (n > 0)
        ipc_dispatch(set, wait_number, skip_served);
    errno = saved;
    return n;
}

int IpcWait(int64_t timeout)
{
    if (timeout < -1) {
        errno = EINVAL;
        return -1;
    }
    int served = ipc_serve_buffered();
    if (served > 0) {
        if (!ipc_last_was_buffered) {
            ipc_last_was_buffered = true;
            return served;
        }
        // Second buffered pass in a row: the descriptors and timers get their turn.
        ipc_last_was_buffered = false;
        int saved = errno;
        ipc_wait_once(0, true);
        if (timers_any_timer_set())
            timers_handle_timers();
        errno = saved;
        return served;
    }
    ipc_last_was_buffered = false;

    if (timers_any_timer_set()) {
        int64_t until_timer = timers_wait_time() * 1000;
        if (timeout == -1 || timeout > until_timer)
            timeout = until_timer;
    }
    int n = ipc_wait_once(timeout, false);
    int saved = errno;
    if (timers_any_timer_set())
        timers_handle_timers();
    errno = saved;
    return n;
}

// ------------------------------------------------------------ registrations

void *IpcAddInputStream(Stream *stream, IpcStreamCallback callback, void *argument)
{
    if (stream == nullptr) {
        errno = EINVAL;
        return IPC_ADD_FAILED;
    }
    return ipc_register(IPC_INPUT_STREAM, stream, sfileno(stream), callback, nullptr, argument,
                        "IpcAddInputStream");
}

void *IpcAddInputFd(int fd, IpcFdCallback callback, void *argument)
{
    return ipc_register(IPC_INPUT_FD, nullptr, fd, nullptr, callback, argument, "IpcAddInputFd");
}

int IpcDelInputStream(Stream *stream)
{
    for (int i = 0; i < sIobjMax; i++) {
        IpcInputStream &entry = sIobjTab[i];
        if (entry.kind == IPC_INPUT_STREAM && entry.stream == stream) {
            int fd = sfileno(stream);
            if (ipc_fd_waitable(fd))
                clr_rfd_bit(fd, fd_info);
            ipc_free_entry(entry);
            return i;
        }
    }
    return sIobjMax;
}

void IpcDelInputFd(int fd)
{
    for (int i = 0; i < sIobjMax; i++) {
        IpcInputStream &entry = sIobjTab[i];
        if (entry.kind == IPC_INPUT_FD && entry.fd == fd) {
            ipc_free_entry(entry);
            break;
        }
    }
    if (!ipc_fd_waitable(fd))
        return;
    // The pseudo-terminal layer's set no longer holds our descriptors after
    // a wait; only the own set still has it in its wait bits.
    if (fd_info == &sfd_info)
        remove_select_rfd(fd, fd_info);
    clr_rfd_bit(fd, fd_info);
}

int IpcDelAllInput(void)
{
    for (int i = 0; i < sIobjMax; i++)
        ipc_free_entry(sIobjTab[i]);
    return 0;
}

int IpcInputStreamIsset(Stream *stream)
{
    if (stream == nullptr)
        return 0;
    if (stream_avail(stream) > 0)
        return 1;
    int fd = sfileno(stream);
    if (rfd_isset(fd, fd_info)) {
        clr_rfd_bit(fd, fd_info);
        return 1;
    }
    return 0;
}

int IpcInputFdIsset(int fd)
{
    return rfd_isset(fd, fd_info);
}

// ------------------------------------------------------------ events

int IpcAddEvent(IpcEvent *event, IpcFdCallback callback, void *argument)
{
    if (event == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return IpcAddInputFd(event->read_fd, callback, argument) == IPC_ADD_FAILED ? -1 : 0;
}

void IpcRemoveEventFromList(IpcEvent *event)
{
    if (event != nullptr)
        IpcDelInputFd(event->read_fd);
}

// The synchronisation objects of the runtime register their semaphores
// through these, installed before main wherever the library is linked (its
// link line asks for the installation by name).
static const SyncHooks ipc_sync_hooks = {
    .add_event = IpcAddEvent,
    .remove_event = IpcRemoveEventFromList,
};
extern "C" const SyncHooks *const ipc_sync_installed = al_so_set_hooks(&ipc_sync_hooks);

// ------------------------------------------------------------ listening sockets

static void ipc_listen_ready(int, void *argument)
{
    auto *listen = static_cast<IpcListenSocket *>(argument);
    if (listen->callback != nullptr)
        listen->callback(listen, listen->argument);
}

IpcListenSocket *IpcSockTcpListen(const char *service, int port, int flags)
{
    int s = SockTcpListen(service, port, flags);
    if (s < 0)
        return nullptr;
    if (mal_get_group(IPCWAIT_ALLOC_ID) == nullptr)
        mal_reserve_id(IPCWAIT_ALLOC_ID, 0);
    auto *listen = static_cast<IpcListenSocket *>(mal_allocater(
        sizeof(IpcListenSocket), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, IPCWAIT_ALLOC_ID));
    listen->socket = s;
    return listen;
}

int IpcAddListenSocket(IpcListenSocket *listen, IpcListenCallback callback, void *argument)
{
    if (listen == nullptr) {
        errno = EINVAL;
        return -1;
    }
    listen->callback = callback;
    listen->argument = argument;
    return IpcAddInputFd(listen->socket, ipc_listen_ready, listen) == IPC_ADD_FAILED ? -1 : 0;
}

int IpcSockAccept(IpcListenSocket *listen, int flags)
{
    if (listen == nullptr) {
        errno = EINVAL;
        return -1;
    }
    return SockAccept(listen->socket, flags);
}

void IpcDelSocket(IpcListenSocket *listen)
{
    if (listen != nullptr)
        IpcDelInputFd(listen->socket);
}

int IpcSockClose(IpcListenSocket *listen)
{
    if (listen == nullptr) {
        errno = EINVAL;
        return -1;
    }
    IpcDelSocket(listen);
    int rc = close(listen->socket);
    mal_free(listen);
    return rc;
}

// ------------------------------------------------------------ pseudo-terminal hooks

void set_pty_info(IpcPtyInfoHook hook)
{
    ipc_pty_info = hook;
}

void set_pty_check(IpcPtyCheckHook hook)
{
    ipc_pty_check = hook;
}

void EnableSelect(void) {}

int IsSelectEnabled(void)
{
    return 1;
}
