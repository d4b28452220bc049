// Synchronisation objects and the wake-up pipes (IpcEvent) under them.
//
// The pipe operations of IpcEvent live here, in the runtime library, so that
// a semaphore works in any program; registering an event with the event loop
// is the loop's business (lib/nw_1/ipcwait.cpp), reached through the hooks
// the loop installs.
//
// Invariants: a SyncObject's kind decides which handles are open (semaphore:
// its event; mutex: both pipe ends); an acquire reports 0 only after it took
// a byte out of the pipe, so a waiter never believes it holds what it does
// not. get and release touch nothing but the pipe and may run on any thread.
#include "lib/al_1/sync.h"

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

// The event loop's registration of events, when the program links it.
static const SyncHooks *sync_hooks;

// Handing the returned pointer back to this function restores the earlier state, including the
// state with no hooks at all.
const SyncHooks *al_so_set_hooks(const SyncHooks *hooks)
{
    const SyncHooks *previous = sync_hooks;
    sync_hooks = hooks;
    return previous;
}

static constexpr int SYNC_ALLOC_ID = 50;
static constexpr long SYNC_MUTEX_POLL_MS = 25;
static constexpr char SYNC_TOKEN = 'a';

// The allocation group is reserved on first use, so no separate start-up call is needed before the
// first event or object is created.
static void *sync_alloc(long size)
{
    if (mal_get_group(SYNC_ALLOC_ID) == nullptr)
        mal_reserve_id(SYNC_ALLOC_ID, 0);
    return mal_allocater(size, MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, SYNC_ALLOC_ID);
}

static int sync_nonblocking(int fd)
{
    // The current flags are read first because F_SETFL replaces the whole set; O_NONBLOCK is added
    // to them.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

static void sync_close_pair(int fds[2])
{
    // close() may overwrite errno, and al_so_create logs the errno of the step that failed before
    // this cleanup.
    int saved = errno;
    close(fds[0]);
    close(fds[1]);
    errno = saved;
}

// ------------------------------------------------------------------ events

IpcEvent *IpcCreateEvent(int blocking)
{
    int fds[2];
    if (pipe(fds) < 0)
        return nullptr;
    // If either end cannot be switched, both are closed, so a failed call leaves no descriptor
    // open.
    if (!blocking && (sync_nonblocking(fds[0]) < 0 || sync_nonblocking(fds[1]) < 0)) {
        sync_close_pair(fds);
        return nullptr;
    }
    auto *event = static_cast<IpcEvent *>(sync_alloc(sizeof(IpcEvent)));
    event->read_fd = fds[0];
    event->write_fd = fds[1];
    return event;
}

int IpcSignalEvent(IpcEvent *event)
{
    if (event == nullptr) {
        errno = EINVAL;
        return -1;
    }
    ssize_t n;
    // A signal can interrupt the write before the byte goes in; trying again keeps that wake-up
    // from being lost.
    do
        n = write(event->write_fd, &SYNC_TOKEN, 1);
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int IpcClearEvent(int read_fd, int count)
{
    char buffer[IPC_EVENT_CLEAR_MAX];
    // The limit is the size of the local buffer: a count of 5000 reads at most 2000 bytes, and the
    // rest stay pending for a later call.
    if (count > IPC_EVENT_CLEAR_MAX)
        count = IPC_EVENT_CLEAR_MAX;
    if (count <= 0)
        return 0;
    ssize_t n;
    // One successful read ends the loop even when it is short: with 3 bytes pending and a count of
    // 2000 the result is 3.
    do
        n = read(read_fd, buffer, static_cast<size_t>(count));
    while (n < 0 && errno == EINTR);
    return static_cast<int>(n);
}

int IpcClearAllEvents(int read_fd)
{
    return IpcClearEvent(read_fd, IPC_EVENT_CLEAR_MAX);
}

int IpcDeleteEvent(IpcEvent *event)
{
    // Null gives 0 and a deleted event 1, so the result tells whether there was anything to
    // delete.
    if (event == nullptr)
        return 0;
    close(event->read_fd);
    close(event->write_fd);
    mal_free(event);
    return 1;
}

// ------------------------------------------------------------ the three kinds

static int sync_none(SyncObject *) { return 0; }

// Takes exactly one byte, so each release pays for one acquire: after three releases, three calls
// succeed and a fourth finds the pipe empty.
static int sync_semaphore_get(SyncObject *object)
{
    int n = IpcClearEvent(object->event->read_fd, 1);
    if (n == 1)
        return 0;
    if (n == 0)
        errno = EPIPE;   // cannot happen while we hold the write end
    return -1;           // EAGAIN: no release pending
}

static int sync_semaphore_release(SyncObject *object)
{
    // Any result other than one written byte becomes -2, including a full pipe with non-blocking
    // ends; errno is left as write() set it.
    return IpcSignalEvent(object->event) == 1 ? 0 : -2;
}

// The read end is non-blocking, so an empty pipe means another holder has the token; the thread
// sleeps and tries again, with no order among waiters. A thread that calls this while already
// holding the mutex keeps polling until some other thread releases it.
static int sync_mutex_get(SyncObject *object)
{
    for (;;) {
        char token;
        ssize_t n = read(object->read_fd, &token, 1);
        if (n == 1)
            return 0;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            al_msleep(SYNC_MUTEX_POLL_MS);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // A read of 0 bytes does not set errno, so it is given a value here for the log line and
        // the caller.
        if (n == 0)
            errno = EPIPE;
        log_mesg(__FILE__, __LINE__, "getSyncMutex", 0, "Error in getSync() %d", errno);
        return -1;
    }
}

// Ownership is not checked: call this once per successful get. An extra release would put a second
// token in the pipe and let two threads hold the mutex together.
static int sync_mutex_release(SyncObject *object)
{
    ssize_t n;
    do
        n = write(object->write_fd, &SYNC_TOKEN, 1);
    while (n < 0 && errno == EINTR);
    if (n == 1)
        return 0;
    log_mesg(__FILE__, __LINE__, "releaseSyncMutex", 0, "Error in releaseSync() %d", errno);
    return -1;
}

// --------------------------------------------------------------- operations

static bool sync_make_mutex(SyncObject *object)
{
    int fds[2];
    if (pipe(fds) < 0)
        return false;
    // Writing the token is the last step of the setup and leaves the mutex free, so the first get
    // succeeds at once.
    if (sync_nonblocking(fds[0]) < 0 || sync_nonblocking(fds[1]) < 0 ||
        write(fds[1], &SYNC_TOKEN, 1) != 1) {
        sync_close_pair(fds);
        return false;
    }
    object->read_fd = fds[0];
    object->write_fd = fds[1];
    return true;
}

int al_so_create(SyncObject **object, int kind_word, int blocking)
{
    if (object == nullptr)
        return -1;
    *object = nullptr;
    auto *so = static_cast<SyncObject *>(sync_alloc(sizeof(SyncObject)));
    if (so == nullptr)
        return -ENOENT;
    // Until a kind is set up, the record holds harmless functions and descriptor numbers that
    // match no open file.
    so->kind = 0;
    so->get = sync_none;
    so->release = sync_none;
    so->read_fd = so->write_fd = -1;

    // Only the low two bits choose the kind: 0x201 gives 1, a semaphore, while 0 and 3 fall
    // through to EINVAL.
    int kind = kind_word & SO_KIND_MASK;
    const char *name = "Wrong type";
    bool made = false;
    // Cleared so that the error message below shows only an errno from this creation.
    errno = 0;
    if (kind == SO_SEMAPHORE) {
        name = "Semaphore";
        so->event = IpcCreateEvent(blocking);
        if (so->event != nullptr) {
            so->get = sync_semaphore_get;
            so->release = sync_semaphore_release;
            made = true;
        }
    } else if (kind == SO_MUTEX) {
        name = "Mutex";
        if (sync_make_mutex(so)) {
            so->get = sync_mutex_get;
            so->release = sync_mutex_release;
            made = true;
        }
    } else {
        errno = EINVAL;
    }
    if (!made) {
        log_mesg(__FILE__, __LINE__, "al_so_create", 0, "Error in al_so_create(%s) locked? %d error %d",
                 name, (kind_word & SO_LOCKED) ? 1 : 0, errno);
        // Only the record is freed here, because the creation helpers close their own pipe when
        // they fail.
        mal_free(so);
        return -1;
    }
    so->kind = kind;
    *object = so;
    return 0;
}

// The kind decides which handles are closed. The event loop is not told, so a registered semaphore
// must first go through al_so_remove_from_ipcwait. The caller's pointer is not cleared and must
// not be used afterwards.
int al_so_destroy(SyncObject *object)
{
    if (object == nullptr)
        return -2;
    if (object->kind == SO_SEMAPHORE) {
        IpcDeleteEvent(object->event);
    } else if (object->kind == SO_MUTEX) {
        close(object->read_fd);
        close(object->write_fd);
    }
    mal_free(object);
    return 0;
}

int al_so_get(SyncObject *object)
{
    return object != nullptr ? object->get(object) : -2;
}

int al_so_release(SyncObject *object)
{
    return object != nullptr ? object->release(object) : -2;
}

int al_so_valid(SyncObject *object)
{
    return object != nullptr ? object->kind : 0;
}

int al_so_add_to_ipcwait(SyncObject *object, IpcFdCallback callback, void *argument)
{
    if (object == nullptr || object->kind != SO_SEMAPHORE) {
        errno = EINVAL;
        return -1;
    }
    // ENOSYS lets a caller tell a missing event loop from an unsuitable object, which gives
    // EINVAL.
    if (sync_hooks == nullptr) {
        log_mesg(__FILE__, __LINE__, "al_so_add_to_ipcwait", 0,
                 "al_so_add_to_ipcwait(): the program has no event loop");
        errno = ENOSYS;
        return -1;
    }
    return sync_hooks->add_event(object->event, callback, argument) < 0 ? -1 : 0;
}

int al_so_remove_from_ipcwait(SyncObject *object)
{
    if (object == nullptr || object->kind != SO_SEMAPHORE) {
        errno = EINVAL;
        return -1;
    }
    // remove_event returns nothing, so 0 says only that the object was a semaphore, not that it
    // had been registered.
    if (sync_hooks != nullptr)
        sync_hooks->remove_event(object->event);
    return 0;
}
