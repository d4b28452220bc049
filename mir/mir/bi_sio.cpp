// The sequential-file handle table and its built-ins (see bi_sio.h): the
// lookup every handle-taking built-in makes, allocation, closing by kind,
// the sweep at a process's end, the opening built-ins for files, pipes,
// byte arrays and directory listings, and the transfer and state built-ins
// that one function serves for every family name (seq., pipe., ims., sock.).
//
// Invariants:
//  - Texts that name a path, command or mode are read whole or refused with
//    ENAMETOOLONG: a cut path would open, create or remove another file.
//  - Positions and sizes are 64-bit inside and reach a 4GL long only when
//    they fit; one that does not gives -1 (or EOVERFLOW) with e set, never
//    a wrapped value.
//  - Byte-array memory lent to a 4GL variable is checked after every
//    operation on the array (sio_ref's destructor) and at its close.
#include "mir/mir/bi_sio.h"

#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "lib/al_1/proc.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/stream.h"
#include "lib/ds_1/ds_list.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/bi_runprog.h"
#include "mir/mir/bi_socket.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"
#include "mir/mir/vm_debug.h"

// Maps the small numbers a 4GL program holds to open streams, directories, pipes, sockets and byte
// arrays. An opening built-in reserves an entry with sio_tbl_find_free, opens the object, then
// either fills the entry or gives it up. Later built-ins turn the number back into a stream
// through SioRef or get_sio, and close_sio calls the closing function of the kind and empties the
// entry. An entry counts as allocated while its owner is set. Two side records, sio_fixed and
// sio_borrows, tie byte arrays to the 4GL variables that share memory with them.
SioHandleTable sio_tbl;

namespace {

// What a built-in returns to tell the type of the result it left: a long or a text.
constexpr int kLong = 1, kString = 3;
// Masks of the kinds a built-in accepts, tested against the entry's kind by sio_side.
constexpr int kAllTransfer = SIO_FILE | SIO_PIPE | SIO_BYTE_ARRAY;                 // 37
constexpr int kWithSockets = kAllTransfer | SIO_CONNECTION_SOCKET;                // 53
constexpr int kSeekable = SIO_FILE | SIO_BYTE_ARRAY;                              // 33
constexpr int kStatable = SIO_FILE | SIO_PIPE | SIO_CONNECTION_SOCKET;            // 21
constexpr int kDsNioEvent = 34;
// The deepest tree a listing may ask for; sio_open_listing answers -EINVAL above it and for
// negative depths.
constexpr int kTreeDepthMax = 256;

// Narrows to 32 bits without a check, so a caller with a 64-bit position or size must have tested
// its range first, as sio_position_result does.
int result_long(int64_t value)
{
    vm_result_long(int32_t(value));
    return kLong;
}

int result_text(const char *text, int length)
{
    s_assign_top(text, length);
    return kString;
}

// A fixed byte array lent over a 4GL variable: the variable's memory as it
// was at the open.
struct SioFixedArray {
    // Null when there is nothing to watch; sio_fixed_valid then accepts the handle at once.
    VmValueCell *cell = nullptr;
    char *data = nullptr;
    // The variable's own size at the open, which can be larger than the stream: a 100-byte
    // variable opened for 40 bytes records 100.
    int32_t size = 0;
};
// Runs parallel to sio_tbl: handle h uses index h - 1.
SioFixedArray sio_fixed[SIO_TBL_SIZE];

// A BASED variable pointed into a byte array by ims.getproperties.
struct SioBorrow {
    int handle;
    VmValueCell *cell;
    // The pid and memory_id name the process that holds the cell, so that sio_prune_borrows can
    // tell whether the cell still exists.
    int32_t pid;
    int32_t memory_id;
    unsigned char *start;          // the array's memory when it was lent
    unsigned char *end_of_memory;
};
// Holds at most one record per cell, because sioGetByteArrayProperties removes a cell's earlier
// record before it adds a new one.
std::vector<SioBorrow> sio_borrows;

// Gives 0 when no process is current; sio_prune_borrows resolves a pid of 0 to INIT_PROCES if no
// process has that number.
int sio_pid() { return proces_header ? proces_header->pid : 0; }

// Records of processes that ended went with their cells.
void sio_prune_borrows()
{
    std::erase_if(sio_borrows, [](const SioBorrow &b) {
        ProcessHeader *p = get_process(b.pid);
        if (!p && b.pid == 0) p = INIT_PROCES;
        return !p || p->memory_id != b.memory_id;
    });
}

// Gives null for other kinds and for a stream without the byte-array flag. With the flag, the
// stream's handle field is really a pointer to the ByteArrayStream.
ByteArrayStream *sio_array_of(const SioHandle *e)
{
    if (!e || e->kind != SIO_BYTE_ARRAY || !e->stream) return nullptr;
    auto *s = static_cast<Stream *>(e->stream);
    return (s->flags & STREAM_BYTEARRAY) ? reinterpret_cast<ByteArrayStream *>(s->handle) : nullptr;
}

// Leaves the variable without data when it still points into the memory
// it was lent (a variable pointed elsewhere since is left alone).
void sio_detach(const SioBorrow &b)
{
    VmValueCell *c = b.cell;
    auto *data = reinterpret_cast<unsigned char *>(c->value.p.data);
    // The end counts as inside, so a variable that points just behind the last byte is detached
    // too.
    if (data < b.start || data > b.end_of_memory) return;
    c->value.p.data = nullptr;
    c->value.p.base = nullptr;
    c->data_end = nullptr;
    c->size = 0;
}

// The handle's lent memory moved, grew or is going: its borrowers lose it.
void sio_check_borrows(int handle, bool closing)
{
    // Called after each use of a byte array through SioRef, so the usual case of nothing lent
    // leaves at once.
    if (sio_borrows.empty()) return;
    sio_prune_borrows();
    // A null array when closing makes the comparison below fail, so each borrower of this handle
    // is detached.
    ByteArrayStream *a = closing ? nullptr : sio_array_of(&sio_tbl[handle - 1]);
    std::erase_if(sio_borrows, [&](const SioBorrow &b) {
        if (b.handle != handle) return false;
        // Both ends must be unchanged. An array that grew in place keeps its start but has a new
        // end, and its borrowers are detached as well.
        if (a && a->start == b.start && a->end_of_memory == b.end_of_memory) return false;
        sio_detach(b);
        return true;
    });
}

// A fixed array whose variable lost or changed its memory gives no stream.
bool sio_fixed_valid(int handle)
{
    const SioFixedArray &f = sio_fixed[handle - 1];
    if (!f.cell) return true;
    return f.cell->value.p.data == f.data && f.cell->size == f.size;
}

// The entry of a handle number, or null outside 1..352.
SioHandle *sio_entry(int32_t handle)
{
    return handle >= 1 && handle <= SIO_TBL_SIZE ? &sio_tbl[handle - 1] : nullptr;
}

// Picks the stream for reading (side 0) or writing (side 1). Pipes and connection sockets keep the
// write side in second_stream, while files and byte arrays use one stream for both. The result can
// be null for an accepted kind, for example the write side of a pipe opened with "r".
Stream *sio_side(SioHandle *e, int side, int kinds)
{
    if (!e || !(e->kind & kinds)) return nullptr;
    if (e->kind == SIO_BYTE_ARRAY && !sio_fixed_valid(sio_get_fd(e))) return nullptr;
    void *s = side == 1 && (e->kind & (SIO_PIPE | SIO_CONNECTION_SOCKET)) ? e->second_stream : e->stream;
    return static_cast<Stream *>(s);
}

// One use of a handle's stream by a built-in. After the use, memory a
// byte array lent out is checked, so that no variable keeps pointing at
// memory the use moved.
class SioRef {
public:
    // The entry is set only when a stream was found, so the destructor has nothing to do after a
    // failed lookup. The constructor leaves e alone; the built-in stores the error itself.
    SioRef(int k, int side, int kinds)
    {
        stream = sioStreamPointerFromSymbol(vm_arg(k), side, kinds, &error);
        if (stream) entry = get_sio(vm_arg(k));
    }
    // Runs on each way out of the built-in, after its return value has been worked out, so early
    // returns need no check of their own.
    ~SioRef()
    {
        if (entry && entry->kind == SIO_BYTE_ARRAY) sio_check_borrows(sio_get_fd(entry), false);
    }
    SioRef(const SioRef &) = delete;
    SioRef &operator=(const SioRef &) = delete;
    explicit operator bool() const { return stream != nullptr; }

    Stream *stream = nullptr;
    SioHandle *entry = nullptr;
    // SIO_EBADHANDLE when the lookup gave no stream, otherwise 0.
    int error = 0;
};

// Reads text argument k (trailing blanks dropped) into a buffer of size
// bytes; false when the text does not fit.
bool sio_text(int k, char *buffer, int size)
{
    return _get_sval(vm_arg(k), buffer, size, 1 | 2) != 1;
}

// True when the cell lies within the VM's stack, as the value of an expression does, and not in a
// variable's own place. The pointers are compared as bytes because the cell need not start at a
// stack slot's address.
bool sio_is_temporary(const VmValueCell *cell)
{
    const auto *base = reinterpret_cast<const char *>(_cpu.stack_base);
    const auto *end = reinterpret_cast<const char *>(_cpu.stack_base + S_STACK);
    const auto *p = reinterpret_cast<const char *>(cell);
    return _cpu.stack_base && p >= base && p < end;
}

// Stores a 64-bit value into a 4GL output: a double gets it exactly, a long
// only when it fits. False when it does not fit (nothing stored).
bool sio_put_wide(VmValueCell *cell, int64_t value)
{
    if ((cell->flags & SYM_KIND) == SYM_DOUBLE) {
        put_dval(cell, double(value));
        return true;
    }
    // A size of 3000000000 is above 2147483647, so a long keeps its old value and the caller gets
    // false, while a double would have taken it above.
    if (value < INT32_MIN || value > INT32_MAX) return false;
    put_lval(cell, int32_t(value));
    return true;
}

// A new position for a 4GL long: -1 with e = EOVERFLOW when it does not fit.
int64_t sio_position_result(Stream *s, int64_t position, int64_t previous)
{
    if (position < 0) {
        sio_set_e(errno);
        return -1;
    }
    if (position > INT32_MAX) {
        // Go back where the stream was, so that the refused move is no move.
        if (previous >= 0) sseek(s, previous, SEEK_SET);
        sio_set_e(EOVERFLOW);
        return -1;
    }
    return position;
}

// ------------------------------------------------------------ closing by kind

int sio_close_stream(SioHandle *e)
{
    // Variables that borrowed the array's memory must be detached before sclose ends the array, or
    // they would keep pointing at it.
    if (e->kind == SIO_BYTE_ARRAY) sio_check_borrows(sio_get_fd(e), true);
    // Without this reset, the next stream opened under the same number would be judged against the
    // old variable. For a plain file the slot is already empty.
    sio_fixed[sio_get_fd(e) - 1] = SioFixedArray{};
    return sclose(static_cast<Stream *>(e->stream));
}

int sio_close_directory(SioHandle *e) { return stream_closedir(static_cast<StreamDir *>(e->stream)) < 0 ? -1 : 0; }

// Set by sio_stop_waiting_for_commands and not cleared again; it turns the wait in sio_close_pipe
// into a single look.
bool sio_stopping = false;

// Closes the ends that are open, then collects the command. The result is its exit status, for
// example 3 after "exit 3", or -2 when a signal ended it. If no status can be had, the result of
// the last sclose stands. An exit status lies in 0 to 255 and so cannot be mistaken for the -1 of
// a failed close.
int sio_close_pipe(SioHandle *e)
{
    int result = -1;
    bool closed = false;
    // Both ends are closed before the wait: a command that reads its input until the end would
    // otherwise not finish, and the wait would hang.
    for (void *s : {e->stream, e->second_stream}) {
        if (!s) continue;
        result = sclose(static_cast<Stream *>(s));
        closed = true;
    }
    if (closed && sio_stopping) {
        int status = 0;
        // Collects the command if it has already ended and goes on otherwise. The test for a
        // positive pid matters because waitpid with 0 or -1 would take the status of some other
        // child.
        if (e->extra > 0) waitpid(e->extra, &status, WNOHANG);
    } else if (closed) {
        // The wait may change errno, but sio_sclose reports the errno of the close, so it is put
        // back afterwards.
        int saved = errno;
        int status = wait4child(e->extra);
        if (status != -1) {
            if (WIFEXITED(status)) result = WEXITSTATUS(status);
            else if (WIFSIGNALED(status)) result = -2;
        }
        errno = saved;
    }
    e->extra = 0;
    return result;
}

// One closing function per kind.
struct SioKindFunctions {
    int32_t kind;
    int (*close)(SioHandle *entry);
};
// Searched by close_sio. A kind without a row here is not closed, and its result stays -1, so a
// new kind needs its own row.
constexpr SioKindFunctions sio_kinds[] = {
    {.kind = SIO_FILE, .close = sio_close_stream},
    {.kind = SIO_DIRECTORY, .close = sio_close_directory},
    {.kind = SIO_PIPE, .close = sio_close_pipe},
    {.kind = SIO_LISTEN_SOCKET, .close = sio_sock_close_listen},
    {.kind = SIO_CONNECTION_SOCKET, .close = sio_sock_close_connection},
    {.kind = SIO_BYTE_ARRAY, .close = sio_close_stream},
};

}  // namespace

// ------------------------------------------------------------ shared helpers

bool sio_sock_trace_on(void) { return (DEBUG_LEVEL & VM_DBG_SOCK) != 0; }

// Index 0 of qput_lval is the variable e, where a 4GL program looks for the error number after a
// failed call.
void sio_set_e(int value) { qput_lval(0, value); }

// Checks that an argument can receive text: a string, not an array, with memory behind it. On
// failure it has already raised the message and leaves null and 0 in the outputs, so callers just
// return -1.
bool sio_buffer_arg(VmValueCell *cell, char **data, int32_t *size)
{
    *data = nullptr;
    *size = 0;
    if (!cell || !(cell->flags & SYM_STRING) || (cell->flags & SYM_ARRAY)) {
        mul_vsh_error("Illegal type (%o %s) name '%s' in %s", cell ? unsigned(cell->flags) : 0u,
                      cell ? print_flags(cell->flags) : "", cell && cell->name ? cell->name : "", "buffer");
        return false;
    }
    // A based variable that sio_detach left without data ends here, instead of being written
    // through an old pointer.
    if (!cell->value.p.data) {
        zero_error_handler(cell, "buffer");
        return false;
    }
    *data = cell->value.p.data;
    *size = cell->size;
    return true;
}

// ------------------------------------------------------------ the table

SioHandle *get_sio_by_number(int32_t handle) { return sio_entry(handle); }

// The entry returned may be free or of another kind, since only the number's range is checked; the
// caller has to test the kind.
SioHandle *get_sio(VmValueCell *cell) { return cell ? sio_entry(get_lval(cell)) : nullptr; }

// The reverse of sio_entry: the third entry of the table gives 3. The pointer must point into
// sio_tbl.
int sio_get_fd(const SioHandle *entry) { return int(entry - sio_tbl) + 1; }

// Writes the error only on failure, so a caller presets it; e itself is left to the built-in.
Stream *sioStreamPointerFromSymbol(VmValueCell *cell, int side, int kinds, int *error)
{
    Stream *s = sio_side(get_sio(cell), side, kinds);
    if (!s && error) *error = SIO_EBADHANDLE;
    return s;
}

// One past the highest entry ever allocated: the entries above it were
// never used (the scheduler's look for registered sockets stops there).
static int sio_tbl_high;

// Reserves the lowest free entry and returns its number, or -11 when the table is full, which the
// opening built-ins pass on as their result. The caller must follow with sio_tbl_fill_free or
// sio_tbl_give_up_free, because the owner set here keeps the entry taken.
int sio_tbl_find_free(void)
{
    for (int i = 0; i < SIO_TBL_SIZE; i++) {
        if (sio_tbl[i].owner) continue;
        // Only ever raised, so loops that stop at this mark cover each entry that was ever
        // allocated.
        if (i >= sio_tbl_high) sio_tbl_high = i + 1;
        // Without any 4GL process (a program that embeds the library) the
        // entry still needs an owner to count as allocated.
        static ProcessHeader sio_no_process;
        ProcessHeader *owner = proces_header ? proces_header : INIT_PROCES ? INIT_PROCES : &sio_no_process;
        sio_tbl[i] = SioHandle{nullptr, nullptr, owner, SIO_FREE, -1};
        return i + 1;
    }
    log_mesg(__FILE__, __LINE__, "sio", LOG_DEST_FILE, "Internal file table is full (%d)\n", SIO_TBL_SIZE);
    return -11;
}

// Undoes sio_tbl_find_free after a failed open. Callers save errno first, so that the result
// carries the error of the open.
void sio_tbl_give_up_free(int handle)
{
    if (SioHandle *e = sio_entry(handle)) *e = SioHandle{nullptr, nullptr, nullptr, SIO_FREE, 0};
}

// Leaves the owner as sio_tbl_find_free set it. What extra means depends on the kind: the
// command's pid for a pipe, flag bits for a socket, -1 for files, directories and byte arrays.
SioHandle *sio_tbl_fill_free(int handle, void *stream, void *second_stream, int kind, int extra)
{
    SioHandle *e = sio_entry(handle);
    if (!e) return nullptr;
    e->stream = stream;
    e->second_stream = second_stream;
    e->kind = kind;
    e->extra = extra;
    return e;
}

// Empties the entry whether or not the close succeeded, so a handle cannot be closed a second time
// to retry. An entry that is free gives -1.
int close_sio(SioHandle *entry)
{
    if (!entry) return -1;
    int result = -1;
    for (const SioKindFunctions &k : sio_kinds)
        if (k.kind == entry->kind) result = k.close(entry);
    int saved = errno;
    *entry = SioHandle{nullptr, nullptr, nullptr, SIO_FREE, 0};
    errno = saved;
    return result;
}

void close_sio_tbl(ProcessHeader *process)
{
    // (Only as far as entries were ever allocated: a program that opened
    // nothing does not have the table's pages brought in at its end.)
    for (int i = 0; i < sio_tbl_high; i++) {
        SioHandle &e = sio_tbl[i];
        // An entry that is reserved but not yet filled has an owner and the kind SIO_FREE; there
        // is nothing to close in it.
        if (!e.owner || e.kind == SIO_FREE) continue;
        // A null process means all owners, so the whole table is closed.
        if (process && e.owner != process) continue;
        close_sio(&e);
    }
}

// Has to come before the sweep of close_sio_tbl to have an effect there; from then on closing a
// pipe does not block on a command that is still running.
void sio_stop_waiting_for_commands(void) { sio_stopping = true; }

// Takes the events about this handle out of its owner's queue, so that a later handle with the
// same number does not receive them. It needs the owner, so it has to run before close_sio empties
// the entry.
void SioRemoveEvents(SioHandle *entry)
{
    if (!entry || !entry->owner) return;
    DsLinkedList *queue = entry->owner->event_queue;
    if (!queue) return;
    const int handle = sio_get_fd(entry);
    for (auto *e = static_cast<DsEventElement *>(queue->first); e;) {
        // Read before the element may be destroyed, as its link goes with it.
        auto *next = e->next;
        if (e->event.word[0] == kDsNioEvent && e->event.word[3] == handle) _DsDestroyListElement(queue, e);
        e = next;
    }
}

int sio_ipc_wait_needed(void)
{
    for (int i = 0; i < sio_tbl_high; i++) {
        const SioHandle &e = sio_tbl[i];
        // The kind is tested first because extra is -1 for files, which has all bits set and would
        // look registered.
        if ((e.kind & (SIO_LISTEN_SOCKET | SIO_CONNECTION_SOCKET)) && (e.extra & SOCK_REGISTERED)) return 1;
    }
    return run_prog_waits_for_server();
}

// ------------------------------------------------------------ opening

int sio_seq_sopen(int argc)
{
    // Each buffer has one byte more than the longest text allowed, for the terminator. The result
    // is the handle, or an error number negated: a missing file gives -ENOENT. The opening
    // built-ins report errors this way and leave e alone.
    char path[SIO_PATH_MAX + 1], mode[SIO_MODE_MAX + 1];
    if (!sio_text(1, path, sizeof path) || !sio_text(2, mode, sizeof mode)) return result_long(-ENAMETOOLONG);
    errno = 0;
    int handle = sio_tbl_find_free();
    if (handle < 0) return result_long(handle);
    Stream *s = sopen(path, mode);
    if (!s) {
        int error = errno;
        sio_tbl_give_up_free(handle);
        return result_long(-error);
    }
    sio_tbl_fill_free(handle, s, nullptr, SIO_FILE, -1);
    // The optional third argument is written only after a successful open.
    if (argc >= 3) put_sval(vm_arg(3), get_last_exploded_fname_ptr(), -1);
    return result_long(handle);
}

int sio_pipe_sopen(int)
{
    struct PipeMode {
        const char *text;
        int flags;
    };
    static constexpr PipeMode modes[] = {
        {"r", PIPE_READ}, {"w", PIPE_WRITE}, {"rw", PIPE_READ | PIPE_WRITE}, {"wr", PIPE_READ | PIPE_WRITE}};
    char command[SIO_PATH_MAX + 1], mode[SIO_MODE_MAX + 1];
    if (!sio_text(1, command, sizeof command) || !sio_text(2, mode, sizeof mode)) return result_long(-ENAMETOOLONG);
    errno = 0;
    int flags = 0;
    // The mode must match a listed text exactly; anything else is refused before an entry is
    // reserved or a command started.
    for (const PipeMode &m : modes)
        if (std::strcmp(m.text, mode) == 0) flags = m.flags;
    if (!flags) return result_long(-EINVAL);
    int handle = sio_tbl_find_free();
    if (handle < 0) return result_long(handle);
    Stream *in = nullptr, *out = nullptr;
    int pid = -1;
    int error = pipe_open(command, &in, &out, flags | PIPE_SHELL, &pid, -1, -1);
    if (error != 0) {
        sio_tbl_give_up_free(handle);
        return result_long(-error);
    }
    // The read end goes into stream and the write end into second_stream, where sio_side looks for
    // them, with null for a direction not asked for. The pid is kept for the wait in
    // sio_close_pipe.
    sio_tbl_fill_free(handle, (flags & PIPE_READ) ? in : nullptr, (flags & PIPE_WRITE) ? out : nullptr, SIO_PIPE,
                      pid);
    return result_long(handle);
}

int sioOpenFixedByteArray(int)
{
    char *data = nullptr;
    int32_t bytes = 0;
    if (get_adrs_and_size(vm_arg(1), &data, &bytes) < 0 || !data) return result_long(-1);
    // Taken as unsigned so that a negative size means the whole variable: -1 becomes 4294967295
    // and is cut to the variable's bytes. For a 100-byte variable, 40 gives 40 and 500 gives 100.
    const uint32_t wanted = uint32_t(get_lval(vm_arg(2)));
    const int32_t size = wanted < uint32_t(bytes) ? int32_t(wanted) : bytes;
    char mode[SIO_MODE_MAX + 1];
    if (!sio_text(3, mode, sizeof mode)) return result_long(-ENAMETOOLONG);
    int handle = sio_tbl_find_free();
    if (handle < 0) return result_long(handle);
    Stream *s = sopenFixedByteArray(data, size, mode);
    if (!s) {
        sio_tbl_give_up_free(handle);
        return result_long(-1);
    }
    sio_tbl_fill_free(handle, s, nullptr, SIO_BYTE_ARRAY, -1);
    // A scalar long or double holds its value in the cell itself, which
    // stays put; an indirect cell is watched for losing its memory.
    VmValueCell *cell = vm_arg(1);
    // Records the variable's full size, not the stream's, because sio_fixed_valid compares it with
    // the cell.
    if (cell->flags & SYM_INDIRECT) sio_fixed[handle - 1] = {cell, data, cell->size};
    return result_long(handle);
}

// Takes the mode, then an optional initial size and increment, which are passed on as 0 when left
// out.
int sioOpenVariableByteArray(int argc)
{
    char mode[SIO_MODE_MAX + 1];
    if (!sio_text(1, mode, sizeof mode)) return result_long(-ENAMETOOLONG);
    const int initial = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    const int increment = argc >= 3 ? get_lval(vm_arg(3)) : 0;
    int handle = sio_tbl_find_free();
    if (handle < 0) return result_long(handle);
    Stream *s = sopenVariableByteArray(mode, initial, increment);
    if (!s) {
        sio_tbl_give_up_free(handle);
        return result_long(-1);
    }
    sio_tbl_fill_free(handle, s, nullptr, SIO_BYTE_ARRAY, -1);
    return result_long(handle);
}

int sioGetByteArrayProperties(int argc)
{
    SioRef r(1, 0, SIO_BYTE_ARRAY);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    unsigned char *start = nullptr;
    int length = 0;
    if (getByteArrayProperties(r.stream, &start, &length) < 0) return result_long(-1);
    VmValueCell *cell = vm_arg(2);
    const uint32_t f = cell ? cell->flags : 0;
    // The variable must be BASED because its pointer is replaced below; a long, a double or an
    // array is refused.
    if (!(f & SYM_BASED) || (f & (SYM_LONG | SYM_DOUBLE | SYM_ARRAY))) {
        mul_vsh_error("Variable Byte Array Get Properties type violation of buffer argument");
        return result_long(-1);
    }
    // Lends the memory without copying: the variable and the array share the same bytes until the
    // array's memory changes or the array is closed.
    cell->value.p.data = reinterpret_cast<char *>(start);
    cell->value.p.base = reinterpret_cast<char *>(start);
    cell->data_end = reinterpret_cast<char *>(start) + length;
    cell->size = length;
    if (argc >= 3) put_lval(vm_arg(3), length);
    sio_prune_borrows();
    // A variable belongs to the array it was pointed at last. An older record left here would let
    // another handle's close or growth act on it.
    std::erase_if(sio_borrows, [cell](const SioBorrow &b) { return b.cell == cell; });
    ByteArrayStream *a = sio_array_of(r.entry);
    // Recorded before r goes out of scope: its destructor compares the array with this record,
    // finds both ends unchanged and leaves the new loan in place.
    sio_borrows.push_back({sio_get_fd(r.entry), cell, sio_pid(), proces_header ? proces_header->memory_id : 0, start,
                           a ? a->end_of_memory : start + length});
    return result_long(0);
}

int sioSetVariableByteArrayProperties(int)
{
    SioRef r(1, 0, SIO_BYTE_ARRAY);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    // If the change moves the array's memory, the destructor of r detaches the variables that
    // borrowed it.
    return result_long(setVariableByteArrayProperties(r.stream, get_lval(vm_arg(2))) < 0 ? -1 : 0);
}

static int sio_open_listing(int argc, bool tree)
{
    char path[SIO_PATH_MAX + 1];
    if (!sio_text(1, path, sizeof path)) return result_long(-ENAMETOOLONG);
    if (!tree) errno = 0;
    // A plain listing ignores the depth; a tree without the second argument goes to depth 1.
    const int depth = tree && argc >= 2 ? get_lval(vm_arg(2)) : 1;
    int handle = sio_tbl_find_free();
    if (handle < 0) return result_long(handle);
    StreamDir *dir = nullptr;
    if (!tree) {
        dir = stream_opendir(path);
    } else if (depth < 0 || depth > kTreeDepthMax) {
        // Leaves dir null, so a bad depth takes the same way out as a failed open and the reserved
        // entry is released.
        errno = EINVAL;
    } else {
        dir = stream_opentree(path, depth);
    }
    if (!dir) {
        int error = errno;
        sio_tbl_give_up_free(handle);
        return result_long(-error);
    }
    sio_tbl_fill_free(handle, dir, nullptr, SIO_DIRECTORY, -1);
    return result_long(handle);
}

int sio_dir_open(int argc) { return sio_open_listing(argc, false); }
int sio_dir_open_tree(int argc) { return sio_open_listing(argc, true); }

int sio_sclose(int)
{
    SioHandle *e = get_sio(vm_arg(1));
    if (!e) {
        sio_set_e(SIO_EBADHANDLE);
        return result_long(-1);
    }
    errno = 0;
    int r = close_sio(e);
    // For a pipe the result can be the command's exit status or -2, which are not errors of the
    // close, so e is set for -1 alone.
    if (r == -1) sio_set_e(errno);
    return result_long(r);
}

int sio_seq_sunlink(int)
{
    char path[SIO_PATH_MAX + 1];
    if (!sio_text(1, path, sizeof path)) return result_long(-ENAMETOOLONG);
    errno = 0;
    // The error comes back negated in the result and e stays as it was.
    return result_long(stream_unlink(path) < 0 ? -errno : 0);
}

// ------------------------------------------------------------ transfer

int sio_sread(int)
{
    char *data;
    int32_t size;
    if (!sio_buffer_arg(vm_arg(1), &data, &size)) return result_long(-1);
    SioRef r(3, 0, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    const int32_t count = get_lval(vm_arg(2));
    // The count is cut to the variable's size, so a read of 200 bytes into 80 asks the stream for
    // 80.
    const int32_t n = count < size ? count : size;
    if (n <= 0) return result_long(0);
    VmValueCell *cell = vm_arg(1);
    // Paired with handle_end_after_copy, which is given the length read. The pair is closed on
    // failure too, with length 0.
    handle_front_before_copy(cell);
    int got = sread_blok(data, n, r.stream);
    if (got < 0) {
        sio_set_e(errno);
        handle_end_after_copy(cell, 0);
        return result_long(-1);
    }
    handle_end_after_copy(cell, got);
    return result_long(got);
}

int sio_swrite(int)
{
    char *data = nullptr;
    int size = 0;
    get_sval(vm_arg(1), &data, &size, 0);
    SioRef r(3, 1, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    const int32_t count = get_lval(vm_arg(2));
    const int32_t n = count < size ? count : size;
    if (n <= 0 || !data) return result_long(0);
    errno = 0;
    // A short write counts as a failure, although part of the text may already have gone out.
    if (swrite_blok(data, n, r.stream) < n) {
        sio_set_e(errno);
        return result_long(-1);
    }
    return result_long(n);
}

// Reads one line without its line end. With room for 3 and the line "abcde", cut and strict store
// "abc" and drop "de"; split stores "abc" and leaves "de" for the next call. All three set the
// truncated flag. The result is 0 for a line, an empty one included, and -1 at the end or on a bad
// handle. A mode outside 0 to 2 acts as cut.
int sio_sgets(int argc)
{
    enum { kCut = 0, kSplit = 1, kStrict = 2 };
    const int mode = argc >= 4 ? get_lval(vm_arg(4)) : kCut;
    int truncated = 0, result = -1;
    char *data;
    int32_t size;
    if (!sio_buffer_arg(vm_arg(1), &data, &size)) return result_long(-1);
    VmValueCell *cell = vm_arg(1);
    const int32_t count = get_lval(vm_arg(2));
    const int32_t room = count < size ? count : size;
    SioRef r(3, 0, kAllTransfer);
    // A bad handle does not return here, so that the truncated output below is still written.
    if (r && room > 0) {
        Stream *s = r.stream;
        handle_front_before_copy(cell);
        if (!(s->flags & STREAM_EOF)) {
            int32_t n = 0;
            bool newline = false, pushed = false;
            int c;
            for (;;) {
                c = sgetc(s);
                if (c < 0) break;
                if (c == '\n') {
                    newline = true;
                    break;
                }
                // Carriage returns are dropped wherever they stand in the line and take no room.
                if (c == '\r') continue;
                if (n < room) {
                    data[n++] = char(c);
                    if (n == room && mode == kSplit) break;
                    continue;
                }
                truncated = 1;   // cut and strict: the rest of the line is dropped
            }
            // Reached with c still zero or more only when the full buffer ended the loop. After
            // "abc" with room for 3, a line end that follows is consumed and the flag stays 0;
            // without this look the next call would return an empty line.
            if (mode == kSplit && n == room && !newline && c >= 0) {
                // The buffer is full: a line end right behind it means the
                // line fitted; anything else continues on the next call.
                int next = sgetc(s);
                if (next == '\r') next = sgetc(s);
                if (next == '\n') {
                    newline = true;
                } else if (next >= 0) {
                    // The byte read ahead belongs to the next piece of the line, so it goes back
                    // to the stream.
                    sungetc(next, s);
                    pushed = true;
                    truncated = 1;
                }
            }
            if (newline || pushed) {
                handle_end_after_copy(cell, n);
                result = 0;
            } else if (n > 0) {
                // A last line without a line end: strict refuses it, with -1 and the truncated
                // flag, while cut and split accept it.
                if (mode == kStrict) {
                    truncated = 1;
                } else {
                    handle_end_after_copy(cell, n);
                    result = 0;
                }
            }
        }
    }
    if (argc >= 5) put_lval(vm_arg(5), truncated);
    if (!r) sio_set_e(r.error);
    return result_long(result);
}

int sio_sputs(int)
{
    char *data = nullptr;
    int size = 0;
    get_sval(vm_arg(1), &data, &size, 0);
    SioRef r(2, 1, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    Stream *s = r.stream;
    // The text ends at the first zero byte or at the variable's size: "abc" in an 80-byte variable
    // writes 3 bytes and a line end.
    const void *end = data && size > 0 ? std::memchr(data, 0, size_t(size)) : nullptr;
    const int length = !data || size <= 0 ? 0 : end ? int(static_cast<const char *>(end) - data) : size;
    // An error flag left from an earlier operation stops the output; it stays until sio_sclearerr
    // removes it.
    if (length > 0 && !(s->flags & STREAM_ERROR)) swrite_blok(data, length, s);
    if (!(s->flags & STREAM_ERROR)) sputc('\n', s);
    return result_long(s->flags & STREAM_ERROR);
}

int sio_s_spool_line(int)
{
    VmValueCell *cell = vm_arg(1);
    char *data = nullptr;
    int size = 0;
    get_sval(cell, &data, &size, 0);
    SioRef r(2, 1, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    Stream *s = r.stream;
    int length = 0;
    while (data && length < size && data[length]) length++;
    int used = length;
    while (used > 0 && data[used - 1] == ' ') used--;
    // Trailing blanks are not written: "ab" with two blanks behind it has length 4 and writes 2
    // bytes. A text of blanks alone gives an empty line.
    int written = used > 0 ? swrite_blok(data, used, s) : 0;
    if (used == 0 || written == used) sputc('\n', s);
    // Empties the printed variable for the next line, whether or not the write succeeded. It
    // clears the length with the trailing blanks, 4 bytes in the example above. Expression values
    // on the stack and cells that are not strings are left alone.
    if (data && (cell->flags & SYM_STRING) && !sio_is_temporary(cell)) std::memset(data, 0, size_t(length));
    return result_long(s->flags & STREAM_ERROR);
}

int sio_sgetc(int)
{
    SioRef r(1, 0, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_text("", 0);
    }
    int c = sgetc(r.stream);
    // A zero byte gives the same empty text as the end of the stream or an error, and e is not set
    // for any of them.
    if (c <= 0) return result_text("", 0);
    char byte = char(c);
    return result_text(&byte, 1);
}

int sio_sputc(int)
{
    char *text = nullptr;
    int length = 0;
    get_sval(vm_arg(1), &text, &length, 0);
    SioRef r(2, 1, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_text("", 0);
    }
    // Writes the first byte of a longer text; an empty text writes nothing and leaves e alone.
    if (!text || length < 1 || text[0] == '\0') return result_text("", 0);
    char byte = text[0];
    errno = 0;
    if (sputc(byte, r.stream) < 0) {
        sio_set_e(errno);
        return result_text("", 0);
    }
    return result_text(&byte, 1);
}

int sio_sungetc(int)
{
    char *text = nullptr;
    int length = 0;
    get_sval(vm_arg(1), &text, &length, 0);
    SioRef r(2, 0, SIO_FILE | SIO_PIPE);
    if (!r) {
        sio_set_e(r.error);
        return result_text("", 0);
    }
    // Unlike sio_sputc, this takes a text of exactly one byte.
    if (!text || length != 1 || text[0] == '\0') return result_text("", 0);
    char byte = text[0];
    errno = 0;
    // The cast keeps bytes from 0x80 up positive: where char is signed, 0xE9 would otherwise
    // arrive as -23.
    if (sungetc(static_cast<unsigned char>(byte), r.stream) < 0) {
        sio_set_e(errno ? errno : EINVAL);
        return result_text("", 0);
    }
    return result_text(&byte, 1);
}

int sio_r_long(int)
{
    SioRef r(1, 0, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    // A stored value of -1 gives the same result as a bad handle, which differs by setting e.
    return result_long(r_long(r.stream));
}

int sio_w_long(int)
{
    const int32_t value = get_lval(vm_arg(1));
    SioRef r(2, 1, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    w_long(r.stream, value);
    return result_long(0);
}

int sio_r_short(int)
{
    SioRef r(1, 0, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    return result_long(r_short(r.stream));
}

int sio_w_short(int)
{
    const int32_t value = get_lval(vm_arg(1));
    SioRef r(2, 1, kAllTransfer);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    // Keeps the low 16 bits: 70000 is written as 4464 and -1 as 65535.
    w_short(r.stream, int(uint16_t(uint32_t(value) & 0xFFFF)));
    return result_long(0);
}

// ------------------------------------------------------------ state

int sio_seof(int)
{
    SioRef r(1, 0, kWithSockets);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    // Returns the flag bit itself, so a program should test for nonzero and not for 1.
    return result_long(r.stream->flags & STREAM_EOF);
}

int sio_serror(int)
{
    SioHandle *e = get_sio(vm_arg(1));
    Stream *in = sio_side(e, 0, kWithSockets);
    // Pipes and connection sockets have a write side of their own.
    Stream *out = e && (e->kind & (SIO_PIPE | SIO_CONNECTION_SOCKET)) ? sio_side(e, 1, kWithSockets) : nullptr;
    // One usable side is enough, so a pipe opened in one direction can be asked for its error.
    if (!in && !out) {
        sio_set_e(SIO_EBADHANDLE);
        return result_long(-1);
    }
    int flag = in ? (in->flags & STREAM_ERROR) : 0;
    if (!flag && out) flag = out->flags & STREAM_ERROR;
    return result_long(flag);
}

int sio_sclearerr(int)
{
    SioHandle *e = get_sio(vm_arg(1));
    auto clear = [](void *s) { static_cast<Stream *>(s)->flags &= uint16_t(~(STREAM_EOF | STREAM_ERROR)); };
    if (e && (e->kind == SIO_FILE || e->kind == SIO_BYTE_ARRAY) && sio_side(e, 0, kSeekable)) {
        clear(e->stream);
        return result_long(0);
    }
    if (e && e->kind == SIO_PIPE) {
        if (e->stream) clear(e->stream);
        if (e->second_stream) clear(e->second_stream);
        // A pipe with one side has that side cleared but still answers -1 with e set.
        if (!e->stream || !e->second_stream) {
            sio_set_e(SIO_EBADHANDLE);
            return result_long(-1);
        }
        return result_long(0);
    }
    return result_long(-1);
}

int sio_sflush(int)
{
    SioRef r(1, 1, kWithSockets);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    if (r.entry->kind == SIO_CONNECTION_SOCKET && sio_sock_trace_on())
        vsh_mesg("sock.flush( %d )\n", sio_get_fd(r.entry));
    errno = 0;
    if (sflush(r.stream) < 0) {
        sio_set_e(errno);
        return result_long(-1);
    }
    return result_long(0);
}

int sio_srewind(int)
{
    SioRef r(1, 0, kSeekable);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    sseek(r.stream, 0, SEEK_SET);
    return result_long(0);
}

int sio_stell(int)
{
    SioRef r(1, 0, kSeekable);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    errno = 0;
    // Nothing has moved, so -1 is passed as the previous position and an oversized one causes no
    // seek.
    return result_long(sio_position_result(r.stream, stream_stell(r.stream, 0), -1));
}

static int sio_move(int offset_arg, int origin, int handle_arg)
{
    const int32_t offset = get_lval(vm_arg(offset_arg));
    SioRef r(handle_arg, 0, kSeekable);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    // Taken before the move so that a refused one can be undone; errno is cleared after it, so
    // that a failure here is not reported as the seek's.
    const int64_t previous = stream_stell(r.stream, 0);
    errno = 0;
    return result_long(sio_position_result(r.stream, sseek(r.stream, offset, origin), previous));
}

int sio_sskip(int) { return sio_move(1, SEEK_CUR, 2); }

int sio_sseek(int)
{
    const int32_t origin = get_lval(vm_arg(2));
    if (origin < 0 || origin > 2) {
        // The handle is looked up just to choose the error: a bad handle is reported ahead of a
        // bad origin.
        SioRef r(3, 0, kSeekable);
        sio_set_e(r ? EINVAL : r.error);
        return result_long(-1);
    }
    return sio_move(1, origin, 3);
}

// ------------------------------------------------------------ locks

enum SioLockRequest { kLock, kUnlock, kIsLocked };

static int sio_lock_request(SioLockRequest request)
{
    const int32_t mode = get_lval(vm_arg(1));
    const int32_t offset = get_lval(vm_arg(2));
    const int32_t length = get_lval(vm_arg(3));
    SioRef r(4, 0, SIO_FILE);
    if (!r) {
        sio_set_e(r.error);
        return result_long(-1);
    }
    const bool ranged = mode == RF_LOCK_SHARED || mode == RF_LOCK_EXCLUSIVE;
    const bool whole = mode == RF_LOCK_FILE_SHARED || mode == RF_LOCK_FILE_EXCLUSIVE;
    // Offset and length are checked for the range modes alone; a whole-file lock ignores what the
    // program passed there. The refusal comes back as -EINVAL without e.
    if ((!ranged && !whole) || (ranged && (offset < 0 || length < 1))) return result_long(-EINVAL);
    errno = 0;
    int result = request == kLock     ? stream_lock(r.stream, mode, offset, length)
                 : request == kUnlock ? stream_unlock(r.stream, mode, offset, length)
                                      : stream_islocked(r.stream, mode, offset, length);
    // The fallback keeps a failure that set no errno from reading as 0.
    if (result < 0) return result_long(-(errno ? errno : EINVAL));
    return result_long(result);
}

int sio_lock(int) { return sio_lock_request(kLock); }
int sio_unlock(int) { return sio_lock_request(kUnlock); }
int sio_islocked(int) { return sio_lock_request(kIsLocked); }

// ------------------------------------------------------------ status and directories

int sio_fstat(int argc)
{
    constexpr int kOutputsMax = 10;
    SioRef r(1, 0, kStatable);
    // A handle that cannot be used gives 2 and leaves e alone, unlike the failures further down.
    if (!r) return result_long(2);
    struct stat st {};
    errno = 0;
    if (stream_fstat(r.stream, &st) < 0) {
        int error = errno ? errno : EIO;
        sio_set_e(error);
        return result_long(error);
    }
    // More outputs than there are values stores none and still returns 0; the test also keeps the
    // index below within the array.
    if (argc - 1 > kOutputsMax) return result_long(0);
    const int64_t values[kOutputsMax] = {int64_t(st.st_size), int64_t(st.st_mode),  int64_t(st.st_ino),
                                         int64_t(st.st_dev),  int64_t(st.st_uid),   int64_t(st.st_gid),
                                         int64_t(st.st_nlink), int64_t(st.st_ctime), int64_t(st.st_mtime),
                                         int64_t(st.st_atime)};
    bool overflow = false;
    // Argument 2 takes the size, argument 3 the mode, and so on. A value that does not fit leaves
    // its own output unchanged while the others are still stored: a 3000000000-byte file with long
    // outputs gives EOVERFLOW but a valid mode.
    for (int k = 2; k <= argc; k++)
        if (!sio_put_wide(vm_arg(k), values[k - 2])) overflow = true;
    if (overflow) {
        sio_set_e(EOVERFLOW);
        return result_long(EOVERFLOW);
    }
    return result_long(0);
}

int sio_dir_entry(int argc)
{
    SioHandle *e = get_sio(vm_arg(1));
    if (!e || e->kind != SIO_DIRECTORY) {
        sio_set_e(SIO_EBADHANDLE);
        return result_text("", 0);
    }
    const int mask = get_lval(vm_arg(2));
    int type = 0, access = 0;
    long size = 0;
    const char *name = stream_readdir(static_cast<StreamDir *>(e->stream), mask, &type, &access, &size);
    // An empty name marks the end of the listing; the output arguments keep their old values then.
    if (!name) return result_text("", 0);
    if (argc >= 3) put_lval(vm_arg(3), type);
    // An entry of type 1 reports size 0. A size too large for the output is stored as -1 with e
    // set, and the name is still returned, so one huge file does not end a listing loop.
    if (argc >= 4 && !sio_put_wide(vm_arg(4), type == 1 ? 0 : int64_t(size))) {
        put_lval(vm_arg(4), -1);
        sio_set_e(EOVERFLOW);
    }
    if (argc >= 5) put_lval(vm_arg(5), access);
    return result_text(name, -1);
}

int sio_dir_rewind(int)
{
    SioHandle *e = get_sio(vm_arg(1));
    if (!e || e->kind != SIO_DIRECTORY) {
        sio_set_e(SIO_EBADHANDLE);
        return result_long(-1);
    }
    stream_rewinddir(static_cast<StreamDir *>(e->stream));
    return result_long(0);
}
