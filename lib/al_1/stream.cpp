// Buffered streams over local files, remote files, connections and memory.
//
// Owns: the open-stream list (newest first), the pool of stream records, the
// pool of 4096-byte buffers, the allocation id of buffers and memory arrays,
// and last_exploded_fname.
//
// Invariants: read mode and write mode never hold at once; in read mode
// rend >= cursor and wend = base, in write mode wend >= cursor and rend =
// base, so avail (rend - cursor) and room (wend - cursor) are positive only
// in their own mode; every change of the cursor that is not a plain advance
// sets both ends again (stream_read_window, stream_write_window,
// stream_no_window). A buffer of an idle stream may be lent to another
// stream of the same buffer size, so a stream never relies on its buffer
// content while idle.
#include "lib/al_1/stream.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/rstream.h"

// The IPC library's services, when the program links it.
static const StreamIpcHooks *stream_ipc;

// The previous table is returned so that a caller can put it back later. Passing null takes the
// services away again, after which sfileno answers -1 for connection streams.
const StreamIpcHooks *stream_set_ipc_hooks(const StreamIpcHooks *hooks)
{
    const StreamIpcHooks *previous = stream_ipc;
    stream_ipc = hooks;
    return previous;
}

const StreamIpcHooks *stream_ipc_hooks(void) { return stream_ipc; }

static uint32_t stream_debug_level()
{
    return static_cast<uint32_t>(DEBUG_LEVEL);
}
constexpr uint32_t STREAM_TRACE_OPEN = 0x400;
constexpr uint32_t STREAM_TRACE_FILES = 0x80000;

// ----------------------------------------------------------------- mode table

const StreamMode o_types[STREAM_MODE_COUNT + 1] = {
    {"r", 0x404, 0x001},   {"rt", 0x804, 0x101},   {"rb", 0x404, 0x001},
    {"w", 0x701, 0x002},   {"wt", 0xB01, 0x102},   {"wb", 0x701, 0x002},
    {"x", 0x711, 0x002},   {"xt", 0xB11, 0x102},   {"xb", 0x711, 0x002},
    {"a", 0x509, 0x002},   {"at", 0x909, 0x102},   {"ab", 0x509, 0x002},
    {"r+", 0x402, 0x003},  {"rt+", 0x802, 0x103},  {"rb+", 0x402, 0x003},
    {"w+", 0x702, 0x003},  {"wt+", 0xB02, 0x103},  {"wb+", 0x702, 0x003},
    {"x+", 0x712, 0x003},  {"xt+", 0xB12, 0x103},  {"xb+", 0x712, 0x003},
    {"a+", 0x50A, 0x003},  {"at+", 0x90A, 0x103},  {"ab+", 0x50A, 0x003},
    {"", 0, 0},
};

// The text has to match an entry exactly: "rb+" is found, while the spelling "r+b" is not in the
// table and gives null. Callers treat null as an unknown mode and stop before they create or
// change a stream.
const StreamMode *stream_find_mode(const char *mode)
{
    if (!mode)
        return nullptr;
    for (const StreamMode &m : o_types)
        if (strcmp(m.text, mode) == 0)
            return &m;
    return nullptr;
}

// Turns the open code of a mode table entry into the flags of open(). A code with neither write
// bit leaves the O_RDONLY start value as the access mode.
int sysflag(int code)
{
    int flags = O_RDONLY;
    if (code & OCODE_WRONLY)
        flags |= O_WRONLY;
    if (code & OCODE_RDWR)
        flags |= O_RDWR;
    if (code & OCODE_APPEND)
        flags |= O_APPEND;
    if (code & OCODE_EXCL)
        flags |= O_EXCL;
    if (code & OCODE_CREAT)
        flags |= O_CREAT;
    if (code & OCODE_TRUNC)
        flags |= O_TRUNC;
    return flags;
}

// ------------------------------------------------------------ module state

char last_exploded_fname[STREAM_FNAME_SIZE];

// The list does more than record open streams: get_base_pool walks it to find a buffer to borrow,
// and sclose accepts only streams that are on it. Nothing here synchronises it, so even work on
// two different streams can touch the same records and buffers.
static Stream *stream_node;   // open streams, newest first

constexpr int STREAM_POOL_RECORDS = 16;
constexpr int STREAM_POOL_BUFFERS = 4;

alignas(Stream) static unsigned char stream_records[STREAM_POOL_RECORDS * sizeof(Stream)];
static EntryPool stream_pool = {stream_records, STREAM_POOL_RECORDS, sizeof(Stream), -1,
                                STREAM_ALLOC_ID};

alignas(16) static unsigned char base_buffers[STREAM_POOL_BUFFERS * STREAM_BUFSIZE];
static EntryPool pool_base = {base_buffers, STREAM_POOL_BUFFERS, STREAM_BUFSIZE, -1,
                              STREAM_ALLOC_ID};

// The allocation id of streams must exist before anything is taken from it.
static void stream_reserve_id()
{
    // Remembers that the id has been dealt with, so the group lookup runs once per process. The
    // lookup comes before the reservation because the group may already exist when the first
    // stream is made.
    static bool reserved = false;
    if (!reserved) {
        if (!mal_get_group(STREAM_ALLOC_ID))
            mal_reserve_id(STREAM_ALLOC_ID, 0);
        reserved = true;
    }
}

// Memory comes zero-filled, which the byte arrays depend on: extendVarByteArray takes a null start
// as "no block yet", and a new ByteArrayStream reaches it without start ever having been set.
static void *stream_alloc(long len)
{
    stream_reserve_id();
    return mal_allocater(len, MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, STREAM_ALLOC_ID);
}

// Both sizes are served from pool_base, whose entries are STREAM_BUFSIZE bytes long, so the remote
// size must not be larger than that. get_base_pool and free_base_pool both decide by this test; a
// buffer therefore goes back to where it came from only if bufsize stays unchanged while it is
// held.
static bool stream_is_pool_size(int bufsize)
{
    return bufsize == STREAM_BUFSIZE || bufsize == STREAM_REMOTE_BUFSIZE;
}

static bool stream_handle_set(const Stream *s)
{
    // Connections, remote files and byte arrays keep a pointer or key in the handle, where 0 means
    // none. For a local file 0 is a valid descriptor, so -1 has to mark the missing one.
    if (s->flags & (STREAM_CONNECTION | STREAM_REMOTE | STREAM_BYTEARRAY))
        return s->handle != 0;
    return s->handle != -1;
}

// ----------------------------------------------------------- buffer window

// Read mode at cursor with avail bytes behind it.
static void stream_read_window(Stream *s, unsigned char *cursor, int avail)
{
    // Setting wend to base makes room zero or negative, so the quick paths of the write functions
    // fail their test and go through the code that leaves read mode first.
    s->cursor = cursor;
    s->rend = cursor + avail;
    s->wend = s->base;
}

// Write mode at cursor with room bytes of space.
static void stream_write_window(Stream *s, unsigned char *cursor, int room)
{
    // The mirror case: with rend at base, avail is zero or negative, and a read cannot take
    // unwritten buffer bytes for input.
    s->cursor = cursor;
    s->wend = cursor + room;
    s->rend = s->base;
}

// avail = room = 0, the cursor where it is.
static void stream_no_window(Stream *s)
{
    s->rend = s->wend = s->base;
}

// ------------------------------------------------------------------ buffers

// Gives the stream a buffer: one lent by an idle stream of the same size, or
// a new one.
static void get_base_pool(Stream *s)
{
    // An unbuffered stream never gets a buffer, and one that still holds a buffer keeps it. In the
    // second case the window is left alone, so callers set it themselves afterwards.
    if (s->base || s->bufsize == 0)
        return;
    for (Stream *o = stream_node; o; o = o->next) {
        if (o == s || !o->base || o->bufsize != s->bufsize)
            continue;
        // A reader is idle when it has consumed its window. A writer is idle only with nothing
        // pending and its full room, as after sflush; a single unwritten byte keeps its buffer
        // from being lent. A stream in neither mode has nothing in its buffer that it still needs.
        bool idle;
        if (o->flags & STREAM_RDMODE)
            idle = stream_avail(o) <= 0;
        else if (o->flags & STREAM_WRMODE)
            idle = o->cursor == o->base && stream_room(o) == o->bufsize;
        else
            idle = true;
        if (!idle)
            continue;
        s->base = o->base;
        s->cursor = s->base;
        stream_no_window(s);
        // The lender loses its buffer and its mode flags together. Its next buffered read or write
        // finds base null and comes back to get_base_pool, instead of using memory that now
        // belongs to another stream.
        o->base = o->cursor = o->rend = o->wend = nullptr;
        o->flags &= ~(STREAM_RDMODE | STREAM_WRMODE);
        return;
    }
    if (stream_is_pool_size(s->bufsize)) {
        stream_reserve_id();
        s->base = static_cast<unsigned char *>(mal_new_entry(&pool_base));
    } else {
        s->base = static_cast<unsigned char *>(stream_alloc(s->bufsize));
    }
    s->cursor = s->base;
    stream_no_window(s);
}

static void free_base_pool(Stream *s)
{
    if (s->base) {
        if (stream_is_pool_size(s->bufsize))
            mal_free_entry(&pool_base, s->base);
        else
            mal_free(s->base);
    }
    s->base = s->cursor = s->rend = s->wend = nullptr;
}

// Hands n bytes to the write function, again after short writes. 0, or -1
// when a call fails or writes nothing.
static int stream_write_all(Stream *s, const unsigned char *p, int n)
{
    // A write function may take fewer bytes than offered. With n = 100 and a first result of 60,
    // the second call offers the remaining 40 from p + 60. A result of 0 counts as failure, since
    // repeating it could loop forever.
    while (n > 0) {
        int w = s->fn.write(s->handle, p, n);
        if (w <= 0)
            return -1;
        p += w;
        n -= w;
    }
    return 0;
}

// Leaves read mode for writing: the device is set to the logical position,
// so that written bytes land where the reader stood.
static void stream_leave_read_mode(Stream *s)
{
    // The position must be taken while the window still stands, because it is the device position
    // less the unread bytes: position 4096 with 3996 unread gives 100. The flag and window go
    // before the seek, since sseek in read mode would merely move the cursor inside the buffer and
    // leave the device at 4096.
    int64_t pos = stream_stell(s, 0);
    s->flags &= ~STREAM_RDMODE;
    stream_no_window(s);
    if (pos >= 0)
        sseek(s, pos, 0);
}

// Leaves write mode for reading. Written bytes moved the device without the
// stream counting them, so its position is taken from the device again.
static void stream_leave_write_mode(Stream *s)
{
    // The flush comes first, while write mode is still set; outside write mode sflush would drop
    // the window without writing anything. The device is asked for its position only afterwards,
    // so that the flushed bytes are included.
    sflush(s);
    s->flags &= ~STREAM_WRMODE;
    stream_no_window(s);
    if (s->fn.lseek && !(s->flags & STREAM_CONNECTION)) {
        int64_t at = s->fn.lseek(s->handle, 0, SEEK_CUR);
        if (at >= 0)
            s->position = at;
    }
}

// ----------------------------------------------------------- construction

Stream *screate_remote(intptr_t handle, const char *mode, int extra_flags, int bufsize,
                       StreamReadFn read, StreamWriteFn write, StreamLseekFn lseek,
                       StreamCloseFn close, int *out_code)
{
    const StreamMode *m = stream_find_mode(mode);
    if (!m)
        return nullptr;
    stream_reserve_id();
    Stream *s = static_cast<Stream *>(mal_new_entry(&stream_pool));
    // The flags from the table say what the stream may do; extra_flags add its kind, such as
    // remote or byte array. No read or write mode is set yet: the first transfer chooses it.
    s->flags = static_cast<uint16_t>(m->flags | extra_flags);
    // A negative size selects the default buffer, 0 makes the stream unbuffered, and a positive
    // size is used as given. The buffer itself is fetched by the first transfer that needs one, so
    // an unused stream costs only its record.
    s->bufsize = bufsize < 0 ? STREAM_BUFSIZE : bufsize;
    s->handle = handle;
    s->fn = StreamFunctions{.read = read, .write = write, .lseek = lseek, .close = close};
    s->next = stream_node;
    stream_node = s;
    if (out_code)
        *out_code = m->code;
    return s;
}

Stream *screate_local(int fd, const char *mode, int extra_flags, int bufsize, int *out_open_flags)
{
    // The open code is translated into system flags for callers that still have to open the file.
    // sopen_ex passes -1 as fd, gets the flags back and fills in the handle afterwards.
    int code = 0;
    Stream *s = screate_remote(fd, mode, extra_flags, bufsize, fileDescriptorRead,
                               fileDescriptorWrite, fileDescriptorLseek, fileDescriptorClose, &code);
    if (!s)
        return nullptr;
    if (out_open_flags)
        *out_open_flags = sysflag(code);
    // A descriptor handed over may stand anywhere in its file: the stream's
    // idea of the device position starts there.
    if (fd >= 0) {
        // On a pipe or terminal lseek fails with -1, and the position then counts from 0.
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        s->position = at > 0 ? at : 0;
    }
    return s;
}

Stream *sdopen(int fd, const char *mode)
{
    return screate_local(fd, mode, 0, STREAM_BUFSIZE, nullptr);
}

static Stream *stream_open_array(const char *mode, ByteArrayStream **out)
{
    // The mode is checked before the array record is allocated, so an unknown mode returns with
    // nothing to free.
    const StreamMode *m = stream_find_mode(mode);
    if (!m)
        return nullptr;
    auto *a = static_cast<ByteArrayStream *>(stream_alloc(sizeof(ByteArrayStream)));
    // The record's address serves as the stream's handle, and the byteArray functions cast it
    // back. From here on the stream owns the record: sclose releases it through byteArrayClose.
    Stream *s = screate_remote(reinterpret_cast<intptr_t>(a), mode, STREAM_BYTEARRAY, -1,
                               byteArrayRead, byteArrayWrite, byteArrayLseek, byteArrayClose,
                               nullptr);
    if (m->flags & STREAM_READ)
        a->flags |= BYTEARRAY_READ;
    if (m->flags & STREAM_WRITE)
        a->flags |= BYTEARRAY_WRITE;
    *out = a;
    return s;
}

Stream *sopenFixedByteArray(void *buffer, int size, const char *mode)
{
    if (!buffer || size < 0)
        return nullptr;
    ByteArrayStream *a;
    Stream *s = stream_open_array(mode, &a);
    if (!s)
        return nullptr;
    // The whole block counts as data from the start, in write modes too, so getByteArrayProperties
    // reports the full size however little was written. The memory stays the caller's: it must
    // outlive the stream, and byteArrayClose does not free it.
    a->start = a->current = static_cast<unsigned char *>(buffer);
    a->end_of_data = a->end_of_memory = a->start + size;
    return s;
}

Stream *sopenVariableByteArray(const char *mode, int initial_size, int growth_step)
{
    ByteArrayStream *a;
    Stream *s = stream_open_array(mode, &a);
    if (!s)
        return nullptr;
    // No block is allocated here; extendVarByteArray makes it on the first write or on a seek away
    // from 0. A growth step of 0 selects doubling instead of fixed steps.
    a->flags |= BYTEARRAY_GROWABLE;
    a->initial_size = initial_size > 0 ? initial_size : 4096;
    a->growth_step = growth_step > 0 ? growth_step : 0;
    return s;
}

// ------------------------------------------------------------ open by name

static void stream_trace(uint32_t bit, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
static void stream_trace(uint32_t bit, const char *format, ...)
{
    if (!(stream_debug_level() & bit))
        return;
    // Callers read errno after tracing, for instance to report why an open failed, and vfprintf
    // may change it.
    int saved = errno;
    va_list ap;
    va_start(ap, format);
    vfprintf(stderr, format, ap);
    va_end(ap);
    errno = saved;
}

static void stream_set_exploded(const char *path)
{
    snprintf(last_exploded_fname, sizeof last_exploded_fname, "%s", path);
}

// Closes a stream whose open failed, keeping errno of the failure.
static void stream_discard(Stream *s)
{
    // Closing and freeing can overwrite errno, which sopen_ex's callers expect to describe the
    // failed open.
    int saved = errno;
    sclose(s);
    errno = saved;
}

Stream *sopen(const char *path, const char *mode)
{
    return sopen_ex(path, mode, -1);
}

Stream *sopen_ex(const char *path, const char *mode, int bufsize)
{
    if (!path || !mode) {
        errno = EINVAL;
        return nullptr;
    }
    // With a leading ':' only the part behind the last '@' goes through the name search, so an
    // earlier '@' stays in the prefix. The complete text is still what r_open receives below,
    // because it needs the prefix as well.
    const char *search = path;
    if (path[0] == ':') {
        const char *at = strrchr(path, '@');
        if (!at) {
            char shown[1024];
            stream_trace(STREAM_TRACE_OPEN,
                         "sopen(%s) failed.\nValid format ':user:passwd:vse@machine!file_path' "
                         "or 'machine!file_path'.\n",
                         stream_shown_name(path, shown, sizeof shown));
            errno = EINVAL;
            return nullptr;
        }
        search = at + 1;
    }

    ExplodeState state{};
    char candidate[EXPLODE_PATH_MAX];
    Stream *s = nullptr;
    int found = 0;
    int last_errno = 0;
    bool refused = false;
    // Each round tries one candidate name. The found flag is handed back to _explode_fname, which
    // is why a successful open goes on with continue rather than leaving the loop directly.
    while (_explode_fname("sopen", search, candidate, found, &state)) {
        char shown[1024];
        stream_trace(STREAM_TRACE_OPEN, "explode: %s, %s, %s\n", stream_shown_name(path, shown, sizeof shown),
                     mode, candidate);
        int code = 0;
        // A '!' in the candidate marks "machine!file_path" and sends it to the remote functions;
        // other candidates are opened as local files.
        if (strchr(candidate, '!')) {
            s = screate_remote(0, mode, STREAM_REMOTE, STREAM_REMOTE_BUFSIZE, r_read, r_write,
                               r_lseek, r_close, &code);
            if (!s) {
                last_errno = EINVAL;
                continue;
            }
            // The remote functions are given the stream itself as their handle. The number
            // returned by r_open is kept separately in remote_handle.
            s->handle = reinterpret_cast<intptr_t>(s);
            char resolved[STREAM_FNAME_SIZE];
            snprintf(resolved, sizeof resolved, "%s", candidate);
            int h = r_open(s, path[0] == ':' ? path : candidate, resolved, sizeof resolved, code,
                           0666);
            stream_trace(STREAM_TRACE_OPEN, "r_open(%s), fd %d errno %d\n", resolved, h,
                         h < 0 ? errno : 0);
            if (h >= 0) {
                s->remote_handle = static_cast<uint16_t>(h);
                stream_trace(STREAM_TRACE_FILES, "r_open %s\n", resolved);
                stream_set_exploded(resolved);
                found = 1;
                continue;
            }
        } else {
            int oflags = 0;
            // The stream is made before the file is opened. A bad mode is thus noticed before
            // open() could create or truncate anything, and the -1 handle lets sclose skip the
            // close function if the open fails.
            s = screate_local(-1, mode, 0, bufsize, &oflags);
            if (!s) {
                last_errno = EINVAL;
                continue;
            }
            int fd = ::open(candidate, oflags, 0666);
            stream_trace(STREAM_TRACE_OPEN, "open(%s), fd %d errno %d\n", candidate, fd,
                         fd < 0 ? errno : 0);
            if (fd >= 0) {
                s->handle = fd;
                // Keeps the descriptor from being inherited by programs that this process starts
                // with exec.
                set_close_on_exec(fd);
                stream_trace(STREAM_TRACE_FILES, "open   %s\n", candidate);
                stream_set_exploded(candidate);
                found = 1;
                continue;
            }
        }
        last_errno = errno;
        stream_discard(s);
        s = nullptr;
        // A refused write ends the search here. Going on could create the file under a later
        // candidate, and the caller would write to a different place than the one refused. The
        // refused name is kept in last_exploded_fname.
        if (last_errno == EACCES && strchr(mode, 'w')) {
            stream_set_exploded(candidate);
            refused = true;
            break;
        }
    }
    if (!found) {
        // After a plain miss the caller's own text is recorded, as no candidate stands out. ENOENT
        // is reported when no candidate left an error code, for example when the search produced
        // none.
        if (!refused)
            stream_set_exploded(path);
        errno = last_errno ? last_errno : ENOENT;
        return nullptr;
    }
    char shown[1024];
    stream_trace(STREAM_TRACE_OPEN, "sopen(%s) 0x%p\n", stream_shown_name(path, shown, sizeof shown),
                 static_cast<void *>(s));
    return s;
}

// Puts another local file under an existing Stream pointer, keeping its record, list place and
// buffer. Name and mode are checked first, so a bad argument leaves the old file open and usable.
Stream *sreopen(const char *path, const char *mode, Stream *s)
{
    if (!s || (s->flags & (STREAM_REMOTE | STREAM_CONNECTION | STREAM_BYTEARRAY)))
        return nullptr;
    char expanded[EXPLODE_PATH_MAX];
    if (!path || !expand_fname(path, expanded))
        return nullptr;
    const StreamMode *m = stream_find_mode(mode);
    if (!m)
        return nullptr;
    if (s->flags & STREAM_WRMODE)
        sflush(s);
    if (s->handle != -1)
        s->fn.close(s->handle);
    s->cursor = s->base;
    stream_no_window(s);
    s->position = 0;
    s->flags &= ~(STREAM_RDMODE | STREAM_WRMODE);
    int fd = ::open(expanded, sysflag(m->code), 0666);
    // The old file is already closed at this point. The handle becomes -1 so that sclose will not
    // close that descriptor number again; the stream remains on the list and still has to be
    // closed by the caller.
    if (fd < 0) {
        s->handle = -1;
        return nullptr;
    }
    s->handle = fd;
    // A plain assignment, so end-of-file and error marks of the previous file vanish along with
    // its access rights.
    s->flags = m->flags;
    return s;
}

int sclose(Stream *s)
{
    if (!s)
        return -1;
    // The stream is looked for before it is dereferenced: a pointer that is not on the list gives
    // -1 and is not touched.
    Stream **link = &stream_node;
    while (*link && *link != s)
        link = &(*link)->next;
    if (!*link)
        return -1;
    *link = s->next;
    int rc = 0;
    // The order matters from here: pending bytes need the buffer and the open handle, and a remote
    // stream's handle is the record itself, so the record is freed last. A failed flush makes the
    // result -1 but does not stop the release of the rest.
    if ((s->flags & STREAM_WRMODE) && sflush(s) < 0)
        rc = -1;
    free_base_pool(s);
    if (stream_handle_set(s) && s->fn.close && s->fn.close(s->handle) < 0)
        rc = -1;
    mal_free_entry(&stream_pool, s);
    return rc;
}

// ------------------------------------------------------------------ reading

int sread_blok(void *buffer, int count, Stream *s)
{
    // Only a stream not open for reading gives -1. Later end of data or failure shows as a count
    // smaller than requested, possibly 0, with STREAM_EOF or STREAM_ERROR telling which.
    if (!(s->flags & STREAM_READ)) {
        errno = EBADF;
        s->flags |= STREAM_ERROR;
        return -1;
    }
    if (count <= 0)
        return 0;
    auto *dst = static_cast<unsigned char *>(buffer);
    int done = 0;

    if (s->bufsize == 0) {
        while (done < count) {
            int n = s->fn.read(s->handle, dst + done, count - done);
            if (n <= 0) {
                s->flags |= n == 0 ? STREAM_EOF : STREAM_ERROR;
                break;
            }
            s->position += n;
            done += n;
        }
        stream_no_window(s);
        return done;
    }

    if (s->flags & STREAM_WRMODE)
        stream_leave_write_mode(s);
    int avail = stream_avail(s);
    if (count <= avail) {
        memcpy(dst, s->cursor, count);
        s->cursor += count;
        return count;
    }
    // A large request is served in three parts. With 4096-byte buffers, 100 bytes unread and a
    // count of 10000, 100 come from the window, 8192 go directly to the caller, and the last 1708
    // come through the buffer, leaving 2388 unread if the device filled it.
    if (avail > 0) {
        memcpy(dst, s->cursor, avail);
        s->cursor += avail;
        done = avail;
    }

    // Whole buffers go straight into the caller's memory.
    int direct = count - done;
    direct -= direct % s->bufsize;
    if (direct > 0) {
        int goal = done + direct;
        // The old window is dropped because the device moves past it without the buffer being
        // refilled. A later seek would otherwise find bytes that no longer match the position.
        s->cursor = s->base;
        stream_no_window(s);
        while (done < goal) {
            int n = s->fn.read(s->handle, dst + done, goal - done);
            if (n <= 0) {
                s->flags |= n == 0 ? STREAM_EOF : STREAM_ERROR;
                return done;
            }
            s->position += n;
            done += n;
        }
    }

    int rest = count - done;
    if (rest > 0) {
        get_base_pool(s);
        s->flags |= STREAM_RDMODE;
        stream_read_window(s, s->base, 0);
        int got = 0;
        // Reading stops once the request is covered, not when the buffer is full, so a connection
        // that delivers little at a time is not waited on for bytes nobody has asked for.
        while (got < rest) {
            int n = s->fn.read(s->handle, s->base + got, s->bufsize - got);
            if (n <= 0) {
                s->flags |= n == 0 ? STREAM_EOF : STREAM_ERROR;
                break;
            }
            s->position += n;
            got += n;
        }
        int take = got < rest ? got : rest;
        memcpy(dst + done, s->base, take);
        stream_read_window(s, s->base + take, got - take);
        done += take;
    }
    return done;
}

// Refills the buffer when the window is empty and returns the first new byte as 0 to 255, with the
// cursor already behind it. -1 means that no byte was read, and the flags tell end of data from
// failure.
int _sfilbuf(Stream *s)
{
    if (!(s->flags & STREAM_READ)) {
        errno = EBADF;
        s->flags |= STREAM_ERROR;
        return -1;
    }
    if (s->flags & STREAM_WRMODE)
        stream_leave_write_mode(s);
    if (s->bufsize == 0) {
        unsigned char byte;
        int n = s->fn.read(s->handle, &byte, 1);
        if (n <= 0) {
            s->flags |= n == 0 ? STREAM_EOF : (STREAM_EOF | STREAM_ERROR);
            stream_no_window(s);
            return -1;
        }
        s->position += n;
        return byte;
    }
    get_base_pool(s);
    int n = s->fn.read(s->handle, s->base, s->bufsize);
    if (n <= 0) {
        // The cursor stays: the window of what was read before remains
        // valid for a seek back into it.
        s->flags |= n == 0 ? STREAM_EOF : (STREAM_EOF | STREAM_ERROR);
        stream_no_window(s);
        return -1;
    }
    s->position += n;
    s->flags |= STREAM_RDMODE;
    // The cursor stands one past the base, so at least one sungetc is possible directly after a
    // refill.
    stream_read_window(s, s->base + 1, n - 1);
    return s->base[0];
}

int sungetc(int byte, Stream *s)
{
    int avail = stream_avail(s);
    // Pushing back needs a byte before the cursor, so it fails at the start of the buffer and on
    // unbuffered streams. The device position is untouched; since avail grows by one, the logical
    // position moves back by one.
    if (s->bufsize == 0 || !(s->flags & STREAM_RDMODE) || byte == -1 || avail >= s->bufsize ||
        !s->base || s->cursor == s->base)
        return -1;
    stream_read_window(s, s->cursor - 1, avail + 1);
    *s->cursor = static_cast<unsigned char>(byte);
    return byte & 0xFF;
}

char *StreamSgets(char *buffer, int size, Stream *s, int crlf)
{
    // A last line without a newline is still returned, because end of file is met only after its
    // bytes were stored. The next call finds the flag set and returns null here.
    if (s->flags & (STREAM_EOF | STREAM_ERROR))
        return nullptr;
    if (!buffer || size <= 0)
        return nullptr;
    int n = 0;
    int held = -1;   // byte after a lone carriage return (unbuffered streams)
    // One place is reserved for the terminator. A longer line is returned in pieces: with size 4,
    // "abcdef" gives "abc" first, and the next call goes on at "d". The line end is dropped, so a
    // full piece and a complete line look alike to the caller.
    while (n < size - 1) {
        int c = held >= 0 ? held : sgetc(s);
        held = -1;
        if (c < 0)
            break;
        if (c == '\n') {
            buffer[n] = '\0';
            return buffer;
        }
        if (c == '\r' && crlf) {
            // Once '\r' is stored, a byte held back needs a place of its own. With size 10 and n =
            // 8, '\r' takes the last free place, so the loop stops before reading a byte it could
            // neither store nor return.
            if (s->bufsize == 0 && n + 1 >= size - 1) {
                // No room for the byte after it, and no way to push it back.
                buffer[n++] = '\r';
                break;
            }
            int d = sgetc(s);
            if (d == '\n') {
                buffer[n] = '\0';
                return buffer;
            }
            buffer[n++] = '\r';
            if (d >= 0) {
                if (s->bufsize > 0)
                    sungetc(d, s);
                else
                    held = d;
            }
            continue;
        }
        buffer[n++] = static_cast<char>(c);
    }
    if (n == 0 && (s->flags & (STREAM_EOF | STREAM_ERROR)))
        return nullptr;
    buffer[n] = '\0';
    return buffer;
}

char *sgets(char *buffer, int size, Stream *s)
{
    return StreamSgets(buffer, size, s, 1);
}

char *sbgets(char *buffer, int size, Stream *s)
{
    return StreamSgets(buffer, size, s, 0);
}

int sskip(Stream *s, int64_t count)
{
    if (!(s->flags & STREAM_READ)) {
        errno = EBADF;
        s->flags |= STREAM_ERROR;
        return -1;
    }
    if (count <= 0)
        return count == 0 ? 0 : -1;
    // A skip inside the window only moves the cursor and makes no device call.
    if (count <= stream_avail(s)) {
        s->cursor += count;
        return 0;
    }
    if ((s->flags & STREAM_CONNECTION) || !s->fn.lseek) {
        // A connection cannot seek: the bytes are read and dropped.
        unsigned char sink[STREAM_BUFSIZE];
        while (count > 0) {
            int want = count < static_cast<int64_t>(sizeof sink) ? static_cast<int>(count)
                                                                  : static_cast<int>(sizeof sink);
            int n = sread_blok(sink, want, s);
            if (n <= 0)
                return -1;
            count -= n;
        }
        return 0;
    }
    int64_t r = sseek(s, count, 1);
    return r < 0 ? -1 : 0;
}

int r_short(Stream *s)
{
    if (s->rend - s->cursor >= 2) {
        int v = (s->cursor[0] << 8) | s->cursor[1];
        s->cursor += 2;
        return v;
    }
    // Each missing byte counts as 0xFF, so a stream at its end yields 65535, which is also a legal
    // value. A caller that must tell them apart has to look at the stream's flags. The bytes 01 02
    // give 258, high byte first.
    int hi = sgetc(s);
    int lo = sgetc(s);
    return ((hi < 0 ? 0xFF : hi) << 8) | (lo < 0 ? 0xFF : lo);
}

int32_t r_long(Stream *s)
{
    uint32_t v = 0;
    if (s->rend - s->cursor >= 4) {
        const unsigned char *p = s->cursor;
        v = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        s->cursor += 4;
        return static_cast<int32_t>(v);
    }
    // The bytes are fetched singly when fewer than four lie in the window, as when the value
    // straddles two buffers. Missing bytes read as 0xFF, so a stream at its end gives -1.
    for (int i = 0; i < 4; i++) {
        int c = sgetc(s);
        v = (v << 8) | uint32_t(c < 0 ? 0xFF : c);
    }
    return static_cast<int32_t>(v);
}

int r_string_n(Stream *s, char *buffer, int size)
{
    int n = 0;
    int c;
    // Stops at a zero byte, end of data or an error. Text that does not fit is still consumed:
    // with size 4, "abcdef" stores "abc" and returns 3, and the stream stands behind the
    // terminator, ready for the next field.
    while ((c = sgetc(s)) > 0) {
        if (n < size - 1)
            buffer[n++] = static_cast<char>(c);
    }
    if (size > 0)
        buffer[n] = '\0';
    return n;
}

// ------------------------------------------------------------------ writing

int swrite_blok(const void *buffer, int count, Stream *s)
{
    if (!(s->flags & STREAM_WRITE)) {
        errno = EBADF;
        s->flags |= STREAM_ERROR;
        return -1;
    }
    if (count <= 0)
        return 0;
    auto *src = static_cast<const unsigned char *>(buffer);

    if (s->bufsize == 0) {
        // An unbuffered write either hands over all bytes or returns -1; in the second case some
        // of them may already have reached the device.
        if (stream_write_all(s, src, count) < 0) {
            s->flags |= STREAM_ERROR;
            return -1;
        }
        return count;
    }

    if (s->flags & STREAM_RDMODE)
        stream_leave_read_mode(s);
    int room = stream_room(s);
    if (count <= room) {
        memcpy(s->cursor, src, count);
        s->cursor += count;
        return count;
    }
    int done = 0;
    // The buffer is filled up before it is flushed. With 4096-byte buffers, 1000 bytes of room and
    // a count of 10000, 1000 complete the buffer, 8192 go out directly and 808 wait in the emptied
    // buffer, leaving 3288 of room.
    if (room > 0) {
        memcpy(s->cursor, src, room);
        s->cursor += room;
        done = room;
    }
    if ((s->flags & STREAM_WRMODE) && sflush(s) < 0)
        return -1;
    int direct = count - done;
    direct -= direct % s->bufsize;
    if (direct > 0) {
        if (stream_write_all(s, src + done, direct) < 0) {
            s->flags |= STREAM_ERROR;
            return -1;
        }
        done += direct;
    }
    int rest = count - done;
    get_base_pool(s);
    s->flags |= STREAM_WRMODE;
    memcpy(s->base, src + done, rest);
    stream_write_window(s, s->base + rest, s->bufsize - rest);
    return count;
}

int _sflsbuf(int byte, Stream *s)
{
    if (!(s->flags & STREAM_WRITE)) {
        errno = EBADF;
        s->flags |= STREAM_ERROR;
        return -1;
    }
    unsigned char b = static_cast<unsigned char>(byte);
    if (s->bufsize == 0) {
        // The value returned is the byte as 0 to 255, so a written 0xFF is not mistaken for the -1
        // of a failure.
        if (s->fn.write(s->handle, &b, 1) != 1) {
            s->flags |= STREAM_ERROR;
            return -1;
        }
        return b;
    }
    if (s->flags & STREAM_RDMODE)
        stream_leave_read_mode(s);
    // The full buffer has to go out before the new byte is stored at its first place.
    if ((s->flags & STREAM_WRMODE) && sflush(s) < 0)
        return -1;
    get_base_pool(s);
    s->flags |= STREAM_WRMODE;
    s->base[0] = b;
    stream_write_window(s, s->base + 1, s->bufsize - 1);
    return b;
}

int sputs(const char *text, Stream *s)
{
    return swrite_blok(text, static_cast<int>(strlen(text)), s);
}

int stream_printf(Stream *s, const char *format, ...)
{
    char area[4096];
    va_list ap;
    va_start(ap, format);
    int len = vsnprintf(area, sizeof area, format, ap);
    va_end(ap);
    if (len < 0)
        return -1;
    // The text is limited to 4095 bytes. Longer output is cut, and the length returned is that of
    // the cut text, not what the format would have needed.
    if (len > static_cast<int>(sizeof area) - 1)
        len = sizeof area - 1;
    if (len > 0 && swrite_blok(area, len, s) < 0)
        return -1;
    return len;
}

int w_short(Stream *s, int value)
{
    unsigned char hi = static_cast<unsigned char>(value >> 8);
    unsigned char lo = static_cast<unsigned char>(value);
    // This difference is positive only in write mode, so the test also keeps a stream in read mode
    // off the quick path; sputc then takes care of the change of mode.
    if (s->wend - s->cursor >= 2) {
        s->cursor[0] = hi;
        s->cursor[1] = lo;
        s->cursor += 2;
        return 0;
    }
    int rc = 0;
    if (sputc(hi, s) < 0)
        rc = -1;
    if (sputc(lo, s) < 0)
        rc = -1;
    return rc;
}

int w_long(Stream *s, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    unsigned char b[4] = {static_cast<unsigned char>(v >> 24), static_cast<unsigned char>(v >> 16),
                          static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)};
    if (s->wend - s->cursor >= 4) {
        memcpy(s->cursor, b, 4);
        s->cursor += 4;
        return 0;
    }
    int rc = 0;
    for (unsigned char c : b)
        if (sputc(c, s) < 0)
            rc = -1;
    return rc;
}

int sflush(Stream *s)
{
    if (!(s->flags & STREAM_WRITE)) {
        errno = EBADF;
        s->flags |= STREAM_ERROR;
        return -1;
    }
    // Outside write mode no bytes are pending. The stream is left in neither mode, which also
    // makes its buffer available for lending.
    if (!(s->flags & STREAM_WRMODE)) {
        stream_no_window(s);
        s->flags &= ~STREAM_RDMODE;
        return 0;
    }
    int pending = static_cast<int>(s->cursor - s->base);
    int rc = 0;
    if (pending > 0 && stream_write_all(s, s->base, pending) < 0) {
        log_mesg(__FILE__, __LINE__, "strm", 0, "sflush(): write error\n");
        s->flags |= STREAM_ERROR;
        rc = -1;
    }
    // The window is emptied after a failure too, so the bytes that could not be written are
    // dropped and not tried again by the next flush. STREAM_ERROR and the -1 are the only signs of
    // the loss.
    stream_write_window(s, s->base, s->bufsize);
    return rc;
}

// ---------------------------------------------------- positioning, control

int64_t sseek(Stream *s, int64_t offset, int whence)
{
    // Returns the new absolute position or -1. Success clears the end-of-file and error marks, so
    // reading can go on after an earlier end of data.
    if (s->flags & STREAM_CONNECTION)
        return -1;
    if (whence < 0 || whence > 2 || !s->fn.lseek) {
        s->flags |= STREAM_ERROR;
        if (!s->fn.lseek)
            errno = ESPIPE;
        return -1;
    }
    if (s->bufsize == 0) {
        int64_t r = s->fn.lseek(s->handle, offset, whence);
        if (r < 0) {
            s->flags |= STREAM_ERROR;
            return -1;
        }
        s->position = r;
        stream_no_window(s);
        s->flags &= ~(STREAM_EOF | STREAM_ERROR);
        return r;
    }
    if (s->flags & STREAM_WRMODE) {
        // A write error must not be cleared by the seek that follows it.
        int flushed = sflush(s);
        s->flags &= ~STREAM_WRMODE;
        stream_no_window(s);
        if (flushed < 0)
            return -1;
    }
    if (s->flags & STREAM_RDMODE) {
        // The device stands at the end of the window, ahead of the reader, so a relative offset is
        // made absolute from the logical position. Handed to the device unchanged, it would land
        // too far on by the number of unread bytes.
        int64_t logical = s->position - stream_avail(s);
        if (whence == 1) {
            offset += logical;
            whence = 0;
        }
        // Seeks relative to the end always ask the device: another process
        // may have made the file longer than what this stream has seen.
        if (whence == 0) {
            int64_t window_start = logical - (s->cursor - s->base);
            // With position 4096 and the cursor 100 bytes into the buffer, the window covers 0 to
            // 4096. A seek to 200 sets the cursor to base + 200 with 3896 bytes unread, without a
            // device call. The upper end is included and gives an empty window.
            if (offset >= window_start && offset <= s->position) {
                stream_read_window(s, s->base + (offset - window_start),
                                   static_cast<int>(s->position - offset));
                s->flags &= ~(STREAM_EOF | STREAM_ERROR);
                return offset;
            }
        }
    } else if (whence == 1) {
        int64_t here = stream_stell(s, 0);
        if (here < 0) {
            s->flags |= STREAM_ERROR;
            return -1;
        }
        offset += here;
        whence = 0;
    }
    int64_t r = s->fn.lseek(s->handle, offset, whence);
    if (r < 0) {
        s->flags |= STREAM_ERROR;
        return -1;
    }
    // The buffer content belongs to the old position, so the cursor returns to the base and both
    // modes end. The next transfer may be a read or a write.
    s->position = r;
    s->cursor = s->base;
    stream_no_window(s);
    s->flags &= ~(STREAM_RDMODE | STREAM_WRMODE | STREAM_EOF | STREAM_ERROR);
    return r;
}

int64_t stream_stell(Stream *s, int raw)
{
    if ((s->flags & STREAM_CONNECTION) || !s->fn.lseek)
        return -1;
    if (s->bufsize == 0)
        return s->fn.lseek(s->handle, 0, SEEK_CUR);
    // In read mode, and for read-only streams in general, the position is computed from the
    // stream's own count without asking the device: position 4096 with 3996 bytes unread gives
    // 100.
    if (!raw && ((s->flags & STREAM_RDMODE) ||
                 (s->flags & (STREAM_READ | STREAM_WRITE)) == STREAM_READ))
        return s->position - stream_avail(s);
    int64_t r = s->fn.lseek(s->handle, 0, SEEK_CUR);
    if (r < 0)
        return -1;
    // Pending bytes have not reached the device yet: a device position of 8192 with 10 bytes in
    // the buffer gives 8202. A nonzero raw leaves them out and returns the device position itself.
    if (!raw && (s->flags & STREAM_WRMODE))
        r += s->cursor - s->base;
    return r;
}

int sfileno(Stream *s)
{
    // Remote files and byte arrays have no descriptor in this process. For local files the
    // descriptor bypasses the buffer, so pending output has to be flushed before it is used
    // directly.
    if (!s || (s->flags & (STREAM_REMOTE | STREAM_BYTEARRAY)))
        return -1;
    if (s->flags & STREAM_CONNECTION)
        return stream_ipc ? stream_ipc->connection_fileno(s->handle) : -1;
    return static_cast<int>(s->handle);
}

int set_close_on_exec(int fd)
{
    // The present flags are read first so that changing FD_CLOEXEC leaves other descriptor flags
    // as they were.
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFD, flags | FD_CLOEXEC);
}

int reset_close_on_exec(int fd)
{
    int flags = fcntl(fd, F_GETFD);
    if (flags < 0)
        return -1;
    return fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

char *get_last_exploded_fname(char *buffer, int size)
{
    if (buffer && size > 0)
        snprintf(buffer, size, "%s", last_exploded_fname);
    return buffer;
}

// The pointer leads to the shared buffer, whose text changes with the next sopen. A caller that
// needs the name for longer should take a copy with get_last_exploded_fname.
const char *get_last_exploded_fname_ptr()
{
    return last_exploded_fname;
}

// ------------------------------------------------------------ memory blocks

static ByteArrayStream *stream_array_of(Stream *s)
{
    if (!s || !(s->flags & STREAM_BYTEARRAY))
        return nullptr;
    return reinterpret_cast<ByteArrayStream *>(s->handle);
}

int isFixedByteArray(Stream *s)
{
    ByteArrayStream *a = stream_array_of(s);
    return a && !(a->flags & BYTEARRAY_GROWABLE) ? 1 : 0;
}

int getByteArrayProperties(Stream *s, unsigned char **out_start, int *out_length)
{
    ByteArrayStream *a = stream_array_of(s);
    if (!a)
        return -1;
    // Bytes still in the stream buffer belong to the content.
    if (s->flags & STREAM_WRMODE)
        sflush(s);
    // A growable array that has never been written has no block, so the result is -1 rather than a
    // length of 0. The start handed out stays valid only until the array grows or the stream is
    // closed, as growing may move the block.
    if (!a->start)
        return -1;
    if (out_start)
        *out_start = a->start;
    if (out_length)
        *out_length = static_cast<int>(a->end_of_data - a->start);
    return 0;
}

int setVariableByteArrayProperties(Stream *s, int growth_step)
{
    ByteArrayStream *a = stream_array_of(s);
    if (!a || !(a->flags & BYTEARRAY_GROWABLE))
        return -1;
    a->growth_step = growth_step > 0 ? growth_step : 0;
    return 0;
}

// Next multiple of step above need.
static long stream_round_above(long need, long step)
{
    // The result is strictly above need, even for an exact multiple: with step 4096, 5000 gives
    // 8192, and 4096 gives 8192 as well.
    return (need / step + 1) * step;
}

int extendVarByteArray(ByteArrayStream *a, int need)
{
    if (!a || !(a->flags & BYTEARRAY_GROWABLE) || need < 0)
        return -1;
    long size;
    // The first block has the initial size unless more is needed at once: with 4096 and no growth
    // step, a need of 10000 gives 12288.
    if (!a->start) {
        size = a->initial_size > 0 ? a->initial_size : 4096;
        if (need > size)
            size = stream_round_above(need, a->growth_step ? a->growth_step : 4096);
        auto *mem = static_cast<unsigned char *>(stream_alloc(size));
        a->start = a->current = a->end_of_data = mem;
        a->end_of_memory = mem + size;
        return 0;
    }
    long old = a->end_of_memory - a->start;
    if (need <= old)
        return 0;
    // Without a growth step the block doubles, unless that is too little. From 4096, a need of
    // 5000 gives 8192, while a need of 10000 is above 8192 and is rounded up to 12288.
    if (a->growth_step)
        size = stream_round_above(need, a->growth_step);
    else if (need > 2 * old)
        size = stream_round_above(need, 4096);
    else
        size = 2 * old;
    // Offsets are saved because reallocation may move the block, after which the old pointers mean
    // nothing. If it fails, the array keeps its old block and pointers unchanged.
    long cur = a->current - a->start;
    long data = a->end_of_data - a->start;
    auto *mem = static_cast<unsigned char *>(mal_realloc(a->start, size));
    if (!mem)
        return -1;
    a->start = mem;
    a->current = mem + cur;
    a->end_of_data = mem + data;
    a->end_of_memory = mem + size;
    return 0;
}

int byteArrayRead(intptr_t handle, void *buffer, int count)
{
    auto *a = reinterpret_cast<ByteArrayStream *>(handle);
    if (!(a->flags & BYTEARRAY_READ))
        return -1;
    // The end of the data is the end of the block, not a failure.
    if (!a->start || a->current >= a->end_of_data)
        return 0;
    long left = a->end_of_data - a->current;
    int n = count < left ? count : static_cast<int>(left);
    memcpy(buffer, a->current, n);
    a->current += n;
    return n;
}

int byteArrayWrite(intptr_t handle, const void *buffer, int count)
{
    auto *a = reinterpret_cast<ByteArrayStream *>(handle);
    if (!(a->flags & BYTEARRAY_WRITE) || count < 0)
        return -1;
    if (!a->start && extendVarByteArray(a, count) < 0)
        return -1;
    long at = a->current - a->start;
    if (at + count > a->end_of_memory - a->start) {
        // With 10 bytes left in a fixed block, a write of 25 stores 10 and returns 10.
        // stream_write_all then offers the other 15, gets -1 because the block is full, and
        // reports the failure.
        if (extendVarByteArray(a, static_cast<int>(at + count)) < 0) {
            // A fixed block: the write stops at its end.
            if (a->current >= a->end_of_memory)
                return -1;
            count = static_cast<int>(a->end_of_memory - a->current);
        }
    }
    memcpy(a->current, buffer, count);
    a->current += count;
    // Overwriting bytes in the middle leaves the length of the data alone; it grows only when the
    // write passes the old end.
    if (a->current > a->end_of_data)
        a->end_of_data = a->current;
    return count;
}

int64_t byteArrayLseek(intptr_t handle, int64_t offset, int whence)
{
    auto *a = reinterpret_cast<ByteArrayStream *>(handle);
    // Without a block, an offset of 0 is position 0 whichever way it is counted, so asking for the
    // position does not allocate memory.
    if (!a->start && offset == 0)
        return 0;
    int64_t from;
    switch (whence) {
    case 0:
        from = 0;
        break;
    case 1:
        from = a->start ? a->current - a->start : 0;
        break;
    case 2:
        from = a->start ? a->end_of_data - a->start : 0;
        break;
    default:
        return -1;
    }
    int64_t target = from + offset;
    if (target < 0)
        return -1;
    int64_t memory = a->start ? a->end_of_memory - a->start : 0;
    bool growable = a->flags & BYTEARRAY_GROWABLE;
    // The end of a fixed block is a position like any other: reads there
    // meet the end of data, writes are refused.
    if (a->start && (target < memory || (!growable && target == memory))) {
        a->current = a->start + target;
        return target;
    }
    // Only a growable array open for writing may be positioned beyond its memory. The upper limit
    // is there because extendVarByteArray takes the size as an int.
    if (!growable || !(a->flags & BYTEARRAY_WRITE) || target > 0x7fffffff)
        return -1;
    if (extendVarByteArray(a, static_cast<int>(target)) < 0)
        return -1;
    // The pointer is computed after the extension, which may have moved the block. The end of the
    // data does not move with the seek: reads at a place beyond it return 0 until a write extends
    // the data.
    a->current = a->start + target;
    return target;
}

int byteArrayClose(intptr_t handle)
{
    auto *a = reinterpret_cast<ByteArrayStream *>(handle);
    // A growable block was allocated here and is released with the stream, so a caller who wants
    // its content must copy it before sclose. The block of a fixed array belongs to whoever passed
    // it in.
    if (a->flags & BYTEARRAY_GROWABLE)
        mal_free(a->start);
    mal_free(a);
    return 0;
}

// ---------------------------------------------------- descriptor functions

int fileDescriptorRead(intptr_t handle, void *buffer, int count)
{
    // The count is an int, so the result of the system call fits back into one. An error comes
    // through as -1 with errno set, and 0 means end of file, as the reading functions expect.
    return static_cast<int>(::read(static_cast<int>(handle), buffer, count));
}

int fileDescriptorWrite(intptr_t handle, const void *buffer, int count)
{
    return static_cast<int>(::write(static_cast<int>(handle), buffer, count));
}

int64_t fileDescriptorLseek(intptr_t handle, int64_t offset, int whence)
{
    return ::lseek(static_cast<int>(handle), offset, whence);
}

int fileDescriptorClose(intptr_t handle)
{
    return ::close(static_cast<int>(handle));
}
