// Java message queues shared by 4GL processes and the threads of the
// embedded Java VM, their listeners, and the four callbacks the bridge
// library hands to Java threads.
//
// Invariants:
//  - The list lock covers the list links and each queue's user count; a
//    queue lock covers that queue's buckets, cursor and counters. The two
//    are never held at once. Both are process mutexes: a Java thread and the
//    VM thread meet on them at every call, and a waiter must not sleep for a
//    polling period each time.
//  - A Java thread takes a queue only through the list lock, which counts it
//    as a user; a destroyed queue is unlinked at once and freed when its last
//    user leaves, so no thread works on freed memory.
//  - Queues are made and destroyed only on the VM thread, and everything
//    that touches a 4GL process happens there (vvmQueueCallBack).
#pragma once

#include <cstdint>
#include <mutex>

struct SyncObject;
struct ProcessHeader;

struct JavaBucket {
    char *data;              // header text, then directly the body bytes
    int32_t body_length;
    int32_t header_length;   // 0 to 1023
    JavaBucket *next;
    int32_t sequence;        // 1, 2, 3 ... per queue
};

struct JavaQueue;
typedef void (*JavaListenerFunction)(JavaQueue *context, int length);

struct JavaQueue {
    int32_t id;
    JavaQueue *next;
    int listener_kind;                    // 0 none, 1 VM listener, 2 Java listener
    JavaQueue *listener_context;
    JavaListenerFunction listener_function;
    int owner_flag;
    SyncObject *listener_event;
    int32_t listening_pid;                // 0: none (the system return queue)
    int listener_mode;                    // 1 post events, 2 wake the named process
    JavaBucket *first, *last;
    JavaBucket *notify_cursor;
    std::mutex lock;                      // the buckets, cursor and counters
    SyncObject *capacity;                 // one token per free place; null: no limit
    int32_t sequence;
    int32_t creating_pid;                 // 0: a system queue
    int32_t pending_signals;
    int32_t bucket_count;
    // Since the VM listener's installation: buckets taken, and listener
    // signals the VM thread has read. Every bucket of that time is signalled
    // once, so a signal that finds the queue empty is a real failure only
    // when more signals were read than buckets taken (a woken waiter may take
    // its bucket before its signal is read).
    int64_t listener_takes;
    int64_t listener_reads;
    int32_t users;                        // Java threads inside an operation
    bool destroyed;
};

// Largest header length plus one.
constexpr int JAVA_HEADER_MAX = 1024;
// Most buckets a limited queue holds.
constexpr int JAVA_QUEUE_SIZE_MAX = 128;

extern JavaQueue *execJavaRequestQueue;
extern JavaQueue *execJavaReturnQueue;

int javaQueueListLockCreate(void);
JavaQueue *newJavaQueue(ProcessHeader *creator);
int destroyJavaQueue(JavaQueue *queue);
JavaQueue *javaQueueByQueueId(int32_t id);
// Put: 0, -1 empty bucket, -ENOENT header too long, -ESRCH no memory,
// -EINTR lock failure, -EIO unlock failure; -EAGAIN when `wait` is false and
// the queue is full; -EPIPE when the queue was destroyed while waiting.
int putJavaQueueBucket(JavaQueue *queue, const void *body, int length, const char *header, bool wait = true);
// Get: bytes copied (the rest of a longer body is dropped), -1 lock
// failure, -ENOENT empty; with `whole`, a first bucket longer than maximum
// is left in place and the answer is -3.
int getJavaQueueBucket(JavaQueue *queue, void *body, int maximum, char *header, bool whole = false);
int lookupJavaQueue(JavaQueue *queue, char *header);
int installVvmListenerOnJavaQueue(JavaQueue *queue, ProcessHeader *process, int owner_flag, int mode);
int uninstallVvmListenerOnJavaQueue(JavaQueue *queue, ProcessHeader *process);
int installJvmListenerOnJavaQueue(JavaQueue *queue);
void destroyJavaListener(JavaQueue *queue);
int destroyJavaStructsOfProces(ProcessHeader *process);
bool javaQueueHasJavaListener(int32_t id);
// Wakes the process the first result of the return queue names (dropping
// results nobody waits for).
void javaWakeResultWaiter(void);
// The input-wait callback of a VM listener's event.
void vvmQueueCallBack(int fd, void *queue);
// 1 while a queue has a VM listener (the scheduler then waits for input).
int java_ipc_wait_needed(void);

// Callbacks for the bridge (any thread).
int jvmPutBucketIntoQueue(int queue_id, const void *body, int length, const char *header);
// Takes the first bucket only when its body fits (else -5, nothing taken),
// so that a Java thread never gets a cut bucket that another thread's
// look-up announced.
int jvmGetBucketFromQueue(int queue_id, void *body, int maximum, char *header);
int jvmLookupQueue(int queue_id, char *header);
int jvmInstallListener(int queue_id);

// The queue-id counter, for the tests of its wrap.
void javaSetQueueIdCounter(int32_t value);
// Number of live queues.
int javaQueueCount(void);
