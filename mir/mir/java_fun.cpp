// Java message queues: the queue list, buckets, listeners, the hand-over of
// puts to the VM thread through each VM listener's event pipe, the end of a
// process's queues, and the callbacks of the bridge library.
//
// A VM listener's event pipe gets one byte per put; the VM's input wait
// reads it on the VM thread and calls vvmQueueCallBack, which alone posts
// 4GL events or wakes processes. Java threads reach a queue only through
// javaQueueUse/javaQueueLeave, which count them under the list lock, so a
// destroy (VM thread) never frees a queue a Java thread is inside.
#include "mir/mir/java_fun.h"
#include "mir/mir/java_integr.h"

#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "lib/al_1/sync.h"
#include "lib/nw_1/ipcwait.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/bi_event.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/vmres.h"

JavaQueue *execJavaRequestQueue = nullptr;
JavaQueue *execJavaReturnQueue = nullptr;

static JavaQueue *jq_list = nullptr;
static std::mutex pJavaQueueListSync;
// Queues with a VM listener, read by the scheduler without the list lock.
static std::atomic<int> jq_vm_listeners{0};
static int32_t jq_id_counter = 0;
static bool jq_id_wrapped = false;

static bool jq_debug_on() { return (DEBUG_LEVEL & JAVA_DEBUG_FLAG) != 0; }

#define JQ_DEBUG(...)                             \
    do {                                          \
        if (jq_debug_on()) jsh_mesg(__VA_ARGS__); \
    } while (0)

// The list lock exists once the Java VM was asked for; queues made before
// (the tests) make it on first use.
int javaQueueListLockCreate(void) { return 0; }

namespace {

struct ListLock {
    bool held = true;
    ListLock() { pJavaQueueListSync.lock(); }
    ~ListLock() { pJavaQueueListSync.unlock(); }
};

bool jq_lock(JavaQueue *q)
{
    q->lock.lock();
    return true;
}

bool jq_unlock(JavaQueue *q)
{
    q->lock.unlock();
    return true;
}

void jq_free(JavaQueue *q)
{
    for (JavaBucket *b = q->first; b;) {
        JavaBucket *next = b->next;
        std::free(b);
        b = next;
    }
    if (q->capacity) al_so_destroy(q->capacity);
    delete q;
}

// A queue by id for a Java thread, counted as a user; null when there is none.
JavaQueue *javaQueueUse(int32_t id)
{
    ListLock guard;
    if (!guard.held) return nullptr;
    for (JavaQueue *q = jq_list; q; q = q->next)
        if (q->id == id) {
            q->users++;
            return q;
        }
    return nullptr;
}

void javaQueueLeave(JavaQueue *q)
{
    bool free_it = false;
    {
        ListLock guard;
        q->users--;
        free_it = q->destroyed && q->users == 0;
    }
    if (free_it) jq_free(q);
}

bool jq_id_live(int32_t id)
{
    for (JavaQueue *q = jq_list; q; q = q->next)
        if (q->id == id) return true;
    return false;
}

// The capacity token of a limited queue. A Java thread waits for it; the VM
// thread never does (it answers -EAGAIN and its process waits instead).
int jq_take_place(JavaQueue *q, bool wait)
{
    SyncObject *cap = q->capacity;
    if (!cap) return 0;
    for (;;) {
        if (q->destroyed) return -EPIPE;
        // The places a destroy releases wake the waiting putters: a place
        // taken then is no place in a queue.
        if (al_so_get(cap) == 0) return q->destroyed ? -EPIPE : 0;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
        if (!wait) return -EAGAIN;
        struct pollfd p = {cap->event->read_fd, POLLIN, 0};
        poll(&p, 1, 25);
    }
}

void vvmListenerOnJavaQueue(JavaQueue *q, int)
{
    if (IpcSignalEvent(q->listener_event->event) == 1) return;
    if (jq_lock(q)) {
        q->pending_signals++;
        jq_unlock(q);
    }
}

void jvmListenerOnJavaQueue(JavaQueue *q, int length)
{
    if (void *cls = javaDispatcherListenerDaemonClass())
        executeStaticJavaMethod(cls, "dispatchQueueEvent", "(III)V", int(q->id), 0, length);
}

// The process id in a result header ":<pid>", or -1.
int32_t msgToLong(const char *header)
{
    const char *colon = std::strchr(header, ':');
    if (!colon) {
        JQ_DEBUG("Wrong message header\n");
        return -1;
    }
    return int32_t(std::strtol(colon + 1, nullptr, 10));
}

}   // namespace

void javaSetQueueIdCounter(int32_t value)
{
    jq_id_counter = value;
    jq_id_wrapped = value == INT32_MAX;
}

int javaQueueCount(void)
{
    ListLock guard;
    int n = 0;
    for (JavaQueue *q = jq_list; q; q = q->next) n++;
    return n;
}

JavaQueue *newJavaQueue(ProcessHeader *creator)
{
    auto *q = new (std::nothrow) JavaQueue{};
    if (!q) return nullptr;
    q->creating_pid = creator ? creator->pid : 0;
    ListLock guard;
    if (!guard.held) {
        jq_free(q);
        return nullptr;
    }
    // After the counter wrapped, ids a live queue holds are skipped.
    do {
        if (jq_id_counter == INT32_MAX) {
            jq_id_counter = 0;
            jq_id_wrapped = true;
        }
        q->id = ++jq_id_counter;
    } while (jq_id_wrapped && jq_id_live(q->id));
    if (java_queue_size < 0) {
        JQ_DEBUG("No limitation on max messages for queue %d!\n", int(q->id));
    } else {
        if (java_queue_size > JAVA_QUEUE_SIZE_MAX) {
            JQ_DEBUG("Setting java_queue_size from %d to maximum value of %d\n", int(java_queue_size), JAVA_QUEUE_SIZE_MAX);
            java_queue_size = JAVA_QUEUE_SIZE_MAX;
        }
        // 0 means no limit: a queue without a free place would make every
        // put wait for ever.
        if (java_queue_size > 0) {
            JQ_DEBUG("Limiting queue size on queue %d to %d\n", int(q->id), int(java_queue_size));
            if (al_so_create(&q->capacity, SO_SEMAPHORE | SO_LOCKED, 0) != 0) {
                JQ_DEBUG("Unable to create semaphore to limit queue size to %d\n", int(java_queue_size));
                q->capacity = nullptr;
                java_queue_size = -1;
            } else {
                for (int i = 0; i < java_queue_size; i++) al_so_release(q->capacity);
            }
        }
    }
    q->next = jq_list;
    jq_list = q;
    JQ_DEBUG("Created queue with id %d\n", int(q->id));
    return q;
}

JavaQueue *javaQueueByQueueId(int32_t id)
{
    ListLock guard;
    for (JavaQueue *q = jq_list; q; q = q->next)
        if (q->id == id) return q;
    JQ_DEBUG("Could not find queue for id %d\n", int(id));
    return nullptr;
}

bool javaQueueHasJavaListener(int32_t id)
{
    JavaQueue *q = javaQueueByQueueId(id);
    return q && q->listener_kind == 2;
}

int putJavaQueueBucket(JavaQueue *q, const void *body, int length, const char *header, bool wait)
{
    if (!q) return -1;
    if (length < 0) length = 0;
    int header_length = header ? int(std::strlen(header)) : 0;
    JQ_DEBUG("putJavaQueueBucket(%d, \"%*.*s\", \"%.*s\") bucket size is %d\n", int(q->id), 0,
             length < 32 ? length : 32, body ? static_cast<const char *>(body) : "", header_length,
             header ? header : "_zero pointer", length);
    if (length == 0 && !header) {
        JQ_DEBUG("bucket empty: will not be put into queue\n");
        return -1;
    }
    if (header_length >= JAVA_HEADER_MAX) {
        JQ_DEBUG("Message header too big (header %d, max %d): bucket will not be send\n", header_length, JAVA_HEADER_MAX);
        return -ENOENT;
    }
    auto *b = static_cast<JavaBucket *>(std::malloc(sizeof(JavaBucket) + size_t(header_length) + 1 + size_t(length)));
    if (!b) {
        JQ_DEBUG("Out of memory: bucket will not be send\n");
        return -ESRCH;
    }
    b->data = reinterpret_cast<char *>(b + 1);
    if (header_length) std::memcpy(b->data, header, size_t(header_length));
    b->data[header_length] = 0;
    b->header_length = header_length;
    if (length && body) std::memcpy(b->data + header_length + 1, body, size_t(length));
    b->body_length = length;
    b->next = nullptr;
    if (int rc = jq_take_place(q, wait); rc < 0) {
        std::free(b);
        return rc;
    }
    if (!jq_lock(q)) {
        std::free(b);
        return -EINTR;
    }
    if (q->last) q->last->next = b;
    else q->first = b;
    q->last = b;
    if (!q->notify_cursor) q->notify_cursor = b;
    b->sequence = ++q->sequence;
    q->bucket_count++;
    JavaListenerFunction fn = q->listener_function;
    if (!jq_unlock(q)) return -EIO;
    if (fn) fn(q->listener_context, length);
    return 0;
}

// The body follows the header's terminator.
static char *jq_body(JavaBucket *b) { return b->data + b->header_length + 1; }

int getJavaQueueBucket(JavaQueue *q, void *body, int maximum, char *header, bool whole)
{
    if (!q || !jq_lock(q)) return -1;
    if (jq_debug_on() && tracelevel > 1)
        JQ_DEBUG("Number of messages (before get) on queue %d: %d\n", int(q->id), int(q->bucket_count));
    JavaBucket *b = q->first;
    if (!b) {
        jq_unlock(q);
        return -ENOENT;
    }
    if (whole && b->body_length > maximum) {
        jq_unlock(q);
        return -3;
    }
    q->first = b->next;
    if (!q->first) {
        q->last = nullptr;
        q->notify_cursor = nullptr;
    } else if (q->notify_cursor == b) {
        q->notify_cursor = b->next;
    }
    q->bucket_count--;
    if (q->listener_kind == 1) q->listener_takes++;
    bool unlocked = jq_unlock(q);
    if (q->capacity) al_so_release(q->capacity);
    if (!unlocked) {
        std::free(b);
        return -1;
    }
    if (header) std::memcpy(header, b->data, size_t(b->header_length) + 1);
    int n = maximum < b->body_length ? maximum : b->body_length;
    if (n < 0) n = 0;
    if (n && body) std::memcpy(body, jq_body(b), size_t(n));
    JQ_DEBUG("getJavaQueueBucket(%d, \"%*.*s\", \"%.*s\"): bucket size is %d\n", int(q->id), 0, n < 32 ? n : 32,
             body && n ? static_cast<const char *>(body) : "", int(b->header_length), b->data, int(b->body_length));
    std::free(b);
    return n;
}

int lookupJavaQueue(JavaQueue *q, char *header)
{
    if (!q || !jq_lock(q)) return -1;
    JavaBucket *b = q->first;
    int rc = -ENOENT;
    if (b) {
        rc = b->body_length;
        if (header) std::memcpy(header, b->data, size_t(b->header_length) + 1);
    }
    if (!jq_unlock(q)) return -1;
    return rc;
}

int installVvmListenerOnJavaQueue(JavaQueue *q, ProcessHeader *process, int owner_flag, int mode)
{
    if (!q) return -1;
    if (q->listener_kind) {
        JQ_DEBUG("Already installed listener on queue %d\n", int(q->id));
        return q->listener_kind == 1 && q->listener_mode == mode ? 0 : -1;
    }
    if (!jq_lock(q)) return -1;
    SyncObject *event = nullptr;
    if (al_so_create(&event, SO_SEMAPHORE, 0) != 0 || al_so_add_to_ipcwait(event, vvmQueueCallBack, q) != 0) {
        if (event) al_so_destroy(event);
        jq_unlock(q);
        return -1;
    }
    q->listener_event = event;
    q->listener_context = q;
    q->listener_kind = 1;
    q->listening_pid = process ? process->pid : 0;
    q->listener_mode = mode;
    q->owner_flag = owner_flag;
    q->listener_takes = q->listener_reads = 0;
    JQ_DEBUG("Installed listener on queue %d\n", int(q->id));
    if (q->first) {
        q->notify_cursor = q->first;
        for (JavaBucket *b = q->first; b; b = b->next) vvmListenerOnJavaQueue(q, b->body_length);
    }
    // Set last: a Java thread's put announces itself only once all is in place.
    q->listener_function = vvmListenerOnJavaQueue;
    jq_vm_listeners++;
    return jq_unlock(q) ? 0 : -1;
}

void destroyJavaListener(JavaQueue *q)
{
    if (!q) return;
    if (q->listener_kind == 1) {
        jq_vm_listeners--;
        if (q->listener_event) {
            al_so_remove_from_ipcwait(q->listener_event);
            al_so_destroy(q->listener_event);
        }
    }
    q->listener_event = nullptr;
    q->listener_kind = 0;
    q->listener_context = nullptr;
    q->listener_function = nullptr;
    q->owner_flag = 0;
    q->listening_pid = 0;
    JQ_DEBUG("Removed listener on queue %d\n", int(q->id));
}

int uninstallVvmListenerOnJavaQueue(JavaQueue *q, ProcessHeader *process)
{
    if (!q || !q->listener_kind) {
        JQ_DEBUG("No listener installed\n");
        return -ENOENT;
    }
    if (q->listener_kind == 2) {
        JQ_DEBUG("Only possible to uninstall VVM listeners\n");
        return -1;
    }
    if (q->listening_pid != (process ? process->pid : 0)) {
        log_mesg(__FILE__, __LINE__, "uninstallVvmListenerOnJavaQueue", 0,
                 "Cannot uninstall listener which is installed by another process");
        JQ_DEBUG("Cannot uninstall listener which is installed by another process\n");
        return -ESRCH;
    }
    destroyJavaListener(q);
    JQ_DEBUG("Removed listener on queue %d\n", int(q->id));
    return 0;
}

int installJvmListenerOnJavaQueue(JavaQueue *q)
{
    if (!q) return -1;
    if (q->listener_kind) {
        JQ_DEBUG("Already installed listener on queue %d\n", int(q->id));
        return q->listener_kind == 2 ? 0 : -1;
    }
    if (q->capacity) {
        JQ_DEBUG("Removing queue limitation on outgoing queue, id %d\n", int(q->id));
        // Putters waiting for a place find none needed any more.
        SyncObject *cap = q->capacity;
        q->capacity = nullptr;
        for (int i = 0; i < JAVA_QUEUE_SIZE_MAX; i++) al_so_release(cap);
        al_so_destroy(cap);
    }
    q->listener_kind = 2;
    q->listener_context = q;
    q->listener_function = jvmListenerOnJavaQueue;
    JQ_DEBUG("Installed listener on queue %d\n", int(q->id));
    return 0;
}

int destroyJavaQueue(JavaQueue *q)
{
    if (!q) {
        JQ_DEBUG("Called destroyJavaQueue with NULL queue\n");
        return -1;
    }
    bool java_listener = q->listener_kind == 2;
    int32_t id = q->id;
    destroyJavaListener(q);
    bool free_now;
    {
        ListLock guard;
        if (!guard.held) return -1;
        for (JavaQueue **p = &jq_list; *p; p = &(*p)->next)
            if (*p == q) {
                *p = q->next;
                break;
            }
        q->destroyed = true;
        free_now = q->users == 0;
        // Putters waiting for a place wake, see the queue gone and give -1.
        if (!free_now && q->capacity)
            for (int i = 0; i < q->users; i++) al_so_release(q->capacity);
    }
    if (q == execJavaRequestQueue) execJavaRequestQueue = nullptr;
    if (q == execJavaReturnQueue) execJavaReturnQueue = nullptr;
    JQ_DEBUG("Removed queue with id %d\n", int(id));
    if (free_now) jq_free(q);
    if (java_listener) {
        if (void *cls = javaDispatcherListenerDaemonClass())
            executeStaticJavaMethod(cls, "dispatchQueueEvent", "(III)V", int(id), 0, 0);
        JQ_DEBUG("Java listener on queue id %d removed\n", int(id));
    }
    return 0;
}

int destroyJavaStructsOfProces(ProcessHeader *process)
{
    int32_t pid = process ? process->pid : 0;
    for (bool again = true; again;) {
        again = false;
        JavaQueue *doomed = nullptr;
        {
            ListLock guard;
            for (JavaQueue *q = jq_list; q; q = q->next) {
                bool vm = q->listener_kind == 1;
                if (!process || (!vm && q->creating_pid == pid) ||
                    (vm && q->owner_flag && q->listening_pid == pid) ||
                    (vm && !q->owner_flag && q->creating_pid == pid)) {
                    doomed = q;
                    break;
                }
            }
        }
        if (doomed) {
            destroyJavaQueue(doomed);
            again = true;
        }
    }
    if (process) {
        for (;;) {
            JavaQueue *orphan = nullptr;
            {
                ListLock guard;
                for (JavaQueue *q = jq_list; q; q = q->next)
                    if (q->listener_kind == 1 && q->listening_pid == pid) {
                        orphan = q;
                        break;
                    }
            }
            if (!orphan) break;
            destroyJavaListener(orphan);
        }
    }
    return 0;
}

// The return queue's first result names a process: wake it if it waits for
// a Java result; a result nobody waits for any more is dropped (logged), so
// that the results behind it reach their waiters.
void javaWakeResultWaiter(void)
{
    JavaQueue *q = execJavaReturnQueue;
    while (q) {
        char header[JAVA_HEADER_MAX];
        if (lookupJavaQueue(q, header) < 0) return;
        int32_t pid = msgToLong(header);
        ProcessHeader *p = pid > 0 ? get_process(pid) : nullptr;
        uint32_t status = p ? (p == proces_header ? _cpu.status : p->cpu.status) : 0;
        if (p && (status & RE_ENTRY)) {
            JQ_DEBUG("java.execute.static.method: waking up process %d to check Java result\n", int(pid));
            if (p->state == PROC_SLEEP) make_running(p);
            return;
        }
        log_mesg(__FILE__, __LINE__, "vvmQueueCallBack", 0, "Java result for process %d dropped: it does not wait",
                 int(pid));
        getJavaQueueBucket(q, nullptr, 0, nullptr);
    }
}

void vvmQueueCallBack(int fd, void *argument)
{
    auto *q = static_cast<JavaQueue *>(argument);
    if (!q) {
        log_mesg(__FILE__, __LINE__, "JavaQueueCallBack", 0, "No Call Back Info received");
        return;
    }
    char byte;
    if (read(fd, &byte, 1) != 1) return;
    bool empty = true, taken_already = false;
    if (jq_lock(q)) {
        q->listener_reads++;
        empty = !q->first;
        taken_already = empty && q->listener_takes >= q->listener_reads;
        jq_unlock(q);
    }
    if (taken_already) {
        // The bucket of this signal was taken by a woken waiter already.
    } else if (empty) {
        JQ_DEBUG("No bucket on queue available, synchronization failure!\n");
        log_mesg(__FILE__, __LINE__, "vvmQueueCallBack", 0, "No bucket on queue available, synchronization failure!");
    } else if (q->listener_mode == 1) {
        int32_t length = 0;
        if (jq_lock(q)) {
            if (q->notify_cursor) {
                length = q->notify_cursor->body_length;
                q->notify_cursor = q->notify_cursor->next;
            }
            jq_unlock(q);
        }
        int32_t record[12] = {37, 0, q->id, length};
        int32_t event[12] = {};
        evt_put_event(record, event);
        event[1] = q->listening_pid;
        if (q->listening_pid > 0) ds_send_event(event);
    } else if (q->listener_mode == 2) {
        javaWakeResultWaiter();
    }
    if (q->pending_signals > 0 && jq_lock(q)) {
        if (IpcSignalEvent(q->listener_event->event) == 1) q->pending_signals--;
        jq_unlock(q);
    }
}

// ------------------------------------------------------------------ bridge callbacks

int jvmPutBucketIntoQueue(int queue_id, const void *body, int length, const char *header)
{
    JavaQueue *q = javaQueueUse(queue_id);
    if (!q) return -1;
    int rc = putJavaQueueBucket(q, body, length, header, true);
    javaQueueLeave(q);
    // A queue destroyed while the thread waited for room is no queue.
    if (rc == -EPIPE) return -1;
    return rc < 0 ? rc - 2 : rc;
}

int jvmGetBucketFromQueue(int queue_id, void *body, int maximum, char *header)
{
    JavaQueue *q = javaQueueUse(queue_id);
    if (!q) return -1;
    int rc = getJavaQueueBucket(q, body, maximum, header, true);
    javaQueueLeave(q);
    return rc < 0 ? rc - 2 : rc;
}

int jvmLookupQueue(int queue_id, char *header)
{
    JavaQueue *q = javaQueueUse(queue_id);
    if (!q) return -1;
    int rc = lookupJavaQueue(q, header);
    javaQueueLeave(q);
    return rc < 0 ? rc - 2 : rc;
}

int jvmInstallListener(int queue_id)
{
    JavaQueue *q = javaQueueUse(queue_id);
    if (!q) return -ENOENT;
    int rc = q->listener_kind == 1 ? -ESRCH : installJvmListenerOnJavaQueue(q);
    javaQueueLeave(q);
    return rc < 0 && rc != -ESRCH ? -ENOENT : rc;
}

// The scheduler waits in the input wait while a queue has a VM listener:
// its event pipe is what wakes the processes waiting for Java.
int java_ipc_wait_needed(void) { return jq_vm_listeners.load() > 0 ? 1 : 0; }
