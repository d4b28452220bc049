// The VM's table of sequential-file handles and the 4GL built-ins that open,
// read, write, position, lock and describe what stands behind a handle:
// files, pipes to commands, directory listings, in-memory byte arrays and
// TCP sockets (the socket built-ins are in bi_socket.h).
//
// One table of 352 entries serves every 4GL process of the VM; the handle
// of entry i is i + 1. Each entry remembers the process that opened it, so
// that the process's end closes what it left open; any process may use any
// handle.
//
// Invariants:
//  - an entry is allocated exactly when `owner` is set; `kind` is set only
//    after the open succeeded, and a failed open frees the entry again;
//  - a closed entry has owner null, kind 0 and no streams;
//  - a BASED variable pointed into a byte array (ims.getproperties) never
//    outlives that memory: when the array moves, grows or closes the
//    variable is left without data; a fixed byte array whose variable lost
//    or changed its memory gives no stream any more (e = 9).
#pragma once

#include <cstdint>

struct Stream;
struct ProcessHeader;
struct VmValueCell;

// What a handle stands for (the bit-or of kinds is a kind set).
enum SioHandleKind : int32_t {
    SIO_FREE = 0,
    SIO_FILE = 1,
    SIO_DIRECTORY = 2,
    SIO_PIPE = 4,
    SIO_LISTEN_SOCKET = 8,
    SIO_CONNECTION_SOCKET = 16,
    SIO_BYTE_ARRAY = 32,
};

constexpr int SIO_TBL_SIZE = 352;
// The error number of a handle that gives no stream of the accepted kinds.
constexpr int SIO_EBADHANDLE = 9;
// Longest path or command (the buffer has one byte more for the zero byte)
// and longest mode text.
constexpr int SIO_PATH_MAX = 511;
constexpr int SIO_MODE_MAX = 127;

// One entry. `stream` is the first object of the handle (a Stream, the
// directory listing, or the listen object of a listen socket);
// `second_stream` the Stream that writes to a pipe's command or the output
// of a connection socket. `extra`: a pipe's command process id, a socket's
// SocketState bits, -1 for the other kinds.
struct SioHandle {
    void *stream;
    void *second_stream;
    ProcessHeader *owner;
    int32_t kind;
    int32_t extra;
};
typedef SioHandle SioHandleTable[SIO_TBL_SIZE];
extern SioHandleTable sio_tbl;

// The stream of side 0 (read side) or 1 (write side) of the handle in the
// cell, when it is 1..352, its kind is in `kinds` and that side exists;
// otherwise null and *error = 9. The owner is not checked.
Stream *sioStreamPointerFromSymbol(VmValueCell *cell, int side, int kinds, int *error);
// The entry of handle 1..352 in the cell, whatever its state; else null.
SioHandle *get_sio(VmValueCell *cell);
SioHandle *get_sio_by_number(int32_t handle);
// The handle number of an entry.
int sio_get_fd(const SioHandle *entry);
// Allocates the first free entry for the running process: its handle, or
// -11 (with the log line "Internal file table is full (352)") when full.
int sio_tbl_find_free(void);
void sio_tbl_give_up_free(int handle);
SioHandle *sio_tbl_fill_free(int handle, void *stream, void *second_stream, int kind, int extra);
// Closes an entry by its kind; the entry ends free. The close's result.
int close_sio(SioHandle *entry);
// Closes every entry the process owns, in table order; null closes every
// open entry (the VM's exit).
void close_sio_tbl(ProcessHeader *process);
// From now on a pipe's close does not wait for its command: the VM is
// stopping, and a command that does not end (a "sleep", a "tail -f") must
// not hold the stop. The streams are still closed, so a command that
// reads gets its end of input and finishes on its own; an ended one is
// reaped.
void sio_stop_waiting_for_commands(void);
// Removes the handle's queued socket events from its owner's event queue.
void SioRemoveEvents(SioHandle *entry);
// Non-zero while a socket or shell-server registration waits in the IPC
// wait for a sleeping process or for events: the idle scheduler then waits
// there instead of giving up.
int sio_ipc_wait_needed(void);

// --- opening and closing (4GL built-ins) ----------------------------------------
int sio_seq_sopen(int argc);
int sio_pipe_sopen(int argc);
int sioOpenFixedByteArray(int argc);
int sioOpenVariableByteArray(int argc);
int sioGetByteArrayProperties(int argc);
int sioSetVariableByteArrayProperties(int argc);
int sio_dir_open(int argc);
int sio_dir_open_tree(int argc);
int sio_sclose(int argc);
int sio_seq_sunlink(int argc);

// --- transfer and state (4GL built-ins) -----------------------------------------
int sio_sread(int argc);
int sio_swrite(int argc);
int sio_sgets(int argc);
int sio_sputs(int argc);
int sio_s_spool_line(int argc);
int sio_sgetc(int argc);
int sio_sputc(int argc);
int sio_sungetc(int argc);
int sio_r_long(int argc);
int sio_w_long(int argc);
int sio_r_short(int argc);
int sio_w_short(int argc);
int sio_seof(int argc);
int sio_serror(int argc);
int sio_sclearerr(int argc);
int sio_sflush(int argc);
int sio_srewind(int argc);
int sio_stell(int argc);
int sio_sskip(int argc);
int sio_sseek(int argc);
int sio_lock(int argc);
int sio_unlock(int argc);
int sio_islocked(int argc);
int sio_fstat(int argc);
int sio_dir_entry(int argc);
int sio_dir_rewind(int argc);

// --- shared with the socket built-ins -------------------------------------------
// The socket trace switch (the VM option dbgsock).
bool sio_sock_trace_on(void);
// Stores an error number in the running process's variable e.
void sio_set_e(int value);
// The data and declared size of a string buffer argument; false (with a
// run-time error raised) when the argument is no usable string.
bool sio_buffer_arg(VmValueCell *cell, char **data, int32_t *size);
