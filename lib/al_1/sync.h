// Synchronisation objects: small locks and wake-up objects built only from
// pipes, so that they work between the threads of one process (an embedded
// Java VM runs its threads beside the single-threaded virtual machine) and a
// semaphore can take part in the event loop.
//
// A semaphore is an IpcEvent whose pending bytes count the releases; the
// event loop can wait on its read end. A mutex is a pipe holding one token
// byte that the holder takes out and puts back.
//
// Invariants: the only shared state is inside the kernel's pipe, whose
// single-byte reads and writes are atomic, so every operation may be called
// from any thread; an acquire succeeds (returns 0) only when it took a byte.
#pragma once

// ------------------------------------------------------------ wake-up events

using IpcFdCallback = void (*)(int fd, void *argument);

// A pipe: signalling writes the byte 'a' to the write end; the read end is
// registered with the event loop like a descriptor; clearing reads the bytes
// back. Record of allocation id 50.
struct IpcEvent {
    int read_fd;
    int write_fd;
};

inline constexpr int IPC_EVENT_CLEAR_MAX = 2000;   // bytes read back at most per clear

// Both ends non-blocking unless `blocking` is non-zero; null on failure.
IpcEvent *IpcCreateEvent(int blocking);
int IpcSignalEvent(IpcEvent *event);             // result of writing one byte
int IpcClearEvent(int read_fd, int count);       // result of reading at most count (<= 2000) bytes
int IpcClearAllEvents(int read_fd);              // result of reading at most 2000 bytes
int IpcDeleteEvent(IpcEvent *event);             // closes both ends, frees the record; 1

// The event loop's registration of events (lib/nw_1/ipcwait.h), installed by
// the loop when the program links it. Without it a semaphore cannot be
// registered: al_so_add_to_ipcwait reports that the program has no event
// loop, and removing one does nothing.
struct SyncHooks {
    int (*add_event)(IpcEvent *event, IpcFdCallback callback, void *argument);
    void (*remove_event)(IpcEvent *event);
};
// Installs the loop's registration (kept by pointer; null: none); returns
// the previous one.
const SyncHooks *al_so_set_hooks(const SyncHooks *hooks);

// ------------------------------------------------------------ objects

struct SyncObject;
using SyncFunction = int (*)(SyncObject *object);

// Bits of the creation word.
enum SyncKindWord : int {
    SO_KIND_MASK = 0x3,
    SO_SEMAPHORE = 1,
    SO_MUTEX = 2,
    SO_LOCKED = 0x200,   // only reported in the creation error message
};

// Record of allocation id 50.
struct SyncObject {
    int kind;               // 0 not usable, 1 semaphore, 2 mutex
    SyncFunction get;       // the acquire function of the kind
    SyncFunction release;   // the release function of the kind
    IpcEvent *event;        // semaphore: its event
    int read_fd;            // mutex: read end of the token pipe
    int write_fd;           // mutex: write end of the token pipe
};

// 0; -1 on failure (logged); -2 (negative ENOENT) when the record cannot be
// allocated. *object is null after a failure. A semaphore's ends are
// non-blocking when `blocking` is 0.
int al_so_create(SyncObject **object, int kind_word, int blocking);
// 0, or -2 for a null object.
int al_so_destroy(SyncObject *object);
// Acquire: 0 when taken. A semaphore with non-blocking ends and no pending
// release returns -1 with errno EAGAIN at once (wait for its read end in the
// event loop first); with blocking ends it waits. A mutex waits, polling
// every 25 ms. -1 on other failures, -2 for a null object.
int al_so_get(SyncObject *object);
// Release: 0, -1 or -2 on failure (-2 also for a null object).
int al_so_release(SyncObject *object);
// The kind (0 for a null object).
int al_so_valid(SyncObject *object);
// Registers a semaphore's event with the event loop: 0; -1 when the object
// is not a semaphore, the loop refused it, or the program has no event loop.
int al_so_add_to_ipcwait(SyncObject *object, IpcFdCallback callback, void *argument);
int al_so_remove_from_ipcwait(SyncObject *object);
