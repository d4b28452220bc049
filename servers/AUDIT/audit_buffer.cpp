// Row-image buffering and the overflow file (see audit_server.h).
//
// A session keeps the records of each audited table in up to five recycled
// 10240-byte blocks; a full buffer of 51200 bytes spills into the session's
// overflow file, whose chunks are read back by their offsets at commit.
// The overflow file holds row images: it is made 0600, exclusively and
// never through a link.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/AUDIT/audit_server.h"

namespace {

// Gathers audited row images per session and table in pooled memory blocks, spills full buffers
// into the session's overflow file, and copies everything in its original order into a sequence
// file at commit. Records enter through flush_to_buffer, which fills blocks taken from this one
// shared pool and calls flush_to_oflow when they are full. The write functions only read what was
// gathered. clean_up then empties the buffers but keeps their blocks, and free_table_pools gives
// the blocks back.
AuditServerData server_data;

const char *session_name(const AuditSessionTable *t) { return t->session ? t->session->name : ""; }

// Built from the session number and process id, so session 3 in process 4711 gets "ao3.4711" in
// the temporary directory. clean_up rebuilds the path to remove the file, so both inputs must stay
// the same while the file exists.
std::string oflow_path(const AuditSessionState *s)
{
    char path[4096];
    std::snprintf(path, sizeof path, "%s/ao%d.%d", get_vse_tmp(), s->number, static_cast<int>(getpid()));
    return path;
}

// Opens the session's overflow file: a leftover of the name is removed
// only when it is this user's own regular file.
int oflow_open(AuditSessionState *s)
{
    std::string path = oflow_path(s);
    struct stat st {};
    // lstat examines a link itself, not its target, so a link is never taken for a regular file
    // and stays in place. O_EXCL then makes the open fail on whatever was left under the name.
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == getuid()) unlink(path.c_str());
    int fd = aud_lru_open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_APPEND, 0600);
    if (fd < 0) {
        log_mesg(__FILE__, __LINE__, "OFLOW_OPEN", 0, "Session %s Overflow file %s open failed\n", s->name,
                 path.c_str());
        return -1;
    }
    s->oflow_fd = fd;
    s->oflow_end = 0;
    return 0;
}

}  // namespace

AuditServerData *audit_server_data(void) { return &server_data; }

// Takes the head of the free list before asking the heap, and puts the block on the used list
// through the same link field, so a block can be on one list only. A recycled block still holds
// its old bytes; the buffer's count decides which are valid.
int alloc_pool(AuditDataBlock **block, AuditServerData *data)
{
    AuditDataBlock *b = data->free;
    if (b) {
        data->free = b->link;
    } else {
        b = new (std::nothrow) AuditDataBlock();
        if (!b) {
            dbs_errno = DBS_MEMORY;
            log_mesg(__FILE__, __LINE__, "alloc_pool", 0, "CALLOC Failed\n");
            *block = nullptr;
            return -1;
        }
    }
    b->link = data->used;
    data->used = b;
    *block = b;
    return 0;
}

// Searches the used list from its head through a pointer to each link, so the first block needs no
// special case. A block must be given back once only: a second call would link it to itself at the
// head of the free list.
void free_pool(AuditDataBlock *block, AuditServerData *data)
{
    for (AuditDataBlock **p = &data->used; *p; p = &(*p)->link) {
        if (*p == block) {
            *p = block->link;
            break;
        }
    }
    block->link = data->free;
    data->free = block;
}

// Returns the number of bytes that did not fit, 0 when all were stored, or -1 when no block could
// be allocated. With count 51000 and length 300, segment 4 has 200 bytes of room from position
// 10040, so count becomes 51200 and 100 is returned.
int fill_mem_buf(int length, const uint8_t *bytes, AuditRowBuffer *buffer)
{
    if (buffer->count >= static_cast<uint32_t>(AUDIT_BUFFER_SIZE)) return length;
    while (length > 0 && buffer->count < static_cast<uint32_t>(AUDIT_BUFFER_SIZE)) {
        uint32_t segment = buffer->count / AUDIT_SEGMENT_SIZE;
        // Blocks are fetched on first use and stay attached when count goes back to 0, so later
        // fills overwrite them without going to the pool.
        if (!buffer->segments[segment] && alloc_pool(&buffer->segments[segment], &server_data) != 0) return -1;
        uint32_t at = buffer->count % AUDIT_SEGMENT_SIZE;
        uint32_t room = AUDIT_SEGMENT_SIZE - at;
        uint32_t n = static_cast<uint32_t>(length) < room ? static_cast<uint32_t>(length) : room;
        std::memcpy(buffer->segments[segment]->data + at, bytes, n);
        buffer->count += n;
        bytes += n;
        length -= static_cast<int>(n);
    }
    return length;
}

// Needs a completely full buffer, since all five segments are written whole. The tables of a
// session share one file, so each keeps its own offsets: if A, B and A spill in turn, A holds 0
// and 102400 and B holds 51200. The caller resets count.
int flush_to_oflow(AuditSessionTable *t)
{
    AuditRowBuffer *b = t->buffer;
    AuditSessionState *s = t->session;
    const AuditTableInfo *ti = t->table;
    if (!b->overflow)
        log_mesg(__FILE__, __LINE__, "FLUSH_TO_OFLOW", LOG_KIND_INFO, "Overflow file required. Sess %s Table %s%03d\n",
                 session_name(t), ti->table, ti->compnr);
    // Each overflow record holds up to AUDIT_SEGMENTS offsets. Taking the first one with room, or
    // adding a new one at the tail, keeps the chunks in the order they were spilled, which
    // write_audit_data relies on.
    AuditOverflowRecord **slot = &b->overflow;
    while (*slot && (*slot)->count >= AUDIT_SEGMENTS) slot = &(*slot)->next;
    if (!*slot) {
        *slot = new (std::nothrow) AuditOverflowRecord();
        if (!*slot) {
            dbs_errno = DBS_MEMORY;
            log_mesg(__FILE__, __LINE__, "FLUSH_TO_OFLOW", 0, "calloc failed. Sess %s Table %s%03d\n",
                     session_name(t), ti->table, ti->compnr);
            return 1;
        }
    }
    if (s->oflow_fd < 0 && oflow_open(s) != 0) return 1;
    for (int k = 0; k < AUDIT_SEGMENTS; ++k) {
        if (!audit_write_all(s->oflow_fd, b->segments[k]->data, AUDIT_SEGMENT_SIZE)) {
            dbs_errno = errno;
            log_mesg(__FILE__, __LINE__, "FLUSH_TO_OFLOW", 0, "Write to oflow failed. Sess %s Table %s%03d\n",
                     session_name(t), ti->table, ti->compnr);
            return 1;
        }
    }
    AuditOverflowRecord *r = *slot;
    // The offset is recorded only after all five segments are written, so the list never names a
    // chunk whose write failed.
    r->offsets[r->count++] = s->oflow_end;
    s->oflow_end += AUDIT_BUFFER_SIZE;
    return 0;
}

// Returns 0 on success and a nonzero value on failure, which is -1 when the first fill gets no
// block and 1 otherwise. A record may be split between a spilled chunk and memory, because the two
// are joined again when written out.
int flush_to_buffer(int length, const uint8_t *record, AuditSessionTable *t)
{
    const AuditTableInfo *ti = t->table;
    if (!t->buffer) {
        t->buffer = new (std::nothrow) AuditRowBuffer();
        if (!t->buffer) {
            dbs_errno = DBS_MEMORY;
            log_mesg(__FILE__, __LINE__, "FLUSH_TO_BUFFER", 0, "CALLOC failed. Sess %s Table %s%03d\n",
                     session_name(t), ti->table, ti->compnr);
            return 1;
        }
    }
    int rest = fill_mem_buf(length, record, t->buffer);
    // A record that exactly fills the buffer also ends here; the spill waits until the next record
    // needs room.
    if (rest < 1) return rest;
    if (flush_to_oflow(t) != 0) return 1;
    t->buffer->count = 0;
    int done = length - rest;
    if (fill_mem_buf(rest, record + done, t->buffer) != 0) {
        log_mesg(__FILE__, __LINE__, "FLUSH_TO_BUFFER", 0, "Final fill_mem_buf failed. Sess %s Table %s%03d\n",
                 session_name(t), ti->table, ti->compnr);
        return 1;
    }
    return 0;
}

// Writes at the current position of seq_fd, which the caller must have set. Spilled chunks go
// first because they are older than the bytes in memory. A table without a buffer has nothing to
// write and succeeds.
int write_audit_data(AuditSessionTable *t, int seq_fd)
{
    AuditSessionState *s = t->session;
    const AuditTableInfo *ti = t->table;
    AuditRowBuffer *b = t->buffer;
    if (!b) return 0;
    uint8_t chunk[AUDIT_SEGMENT_SIZE];
    for (AuditOverflowRecord *r = b->overflow; r; r = r->next) {
        for (int i = 0; i < r->count; ++i) {
            for (int k = 0; k < AUDIT_SEGMENTS; ++k) {
                // The third segment of a chunk at 51200 is read from 51200 + 2 x 10240 = 71680.
                off_t at = static_cast<off_t>(r->offsets[i]) + static_cast<off_t>(k) * AUDIT_SEGMENT_SIZE;
                if (s->oflow_fd < 0 || !audit_pread_all(s->oflow_fd, chunk, sizeof chunk, at)) {
                    dbs_errno = errno;
                    log_mesg(__FILE__, __LINE__, "write_audit_data", 0, "read failed on oflow file. Sess %s Tbl %s%03d\n",
                             s->name, ti->table, ti->compnr);
                    return 1;
                }
                if (!audit_write_all(seq_fd, chunk, sizeof chunk)) {
                    dbs_errno = errno;
                    log_mesg(__FILE__, __LINE__, "write_audit_data", 0,
                             "write oflow to seq. failed. Sess. %s Tbl %s%03d Seq %03d\n", s->name, ti->table,
                             ti->compnr, ti->info.curr_seq);
                    return 1;
                }
            }
        }
    }
    uint32_t left = b->count;
    for (int k = 0; left > 0 && k < AUDIT_SEGMENTS; ++k) {
        uint32_t n = left < static_cast<uint32_t>(AUDIT_SEGMENT_SIZE) ? left : AUDIT_SEGMENT_SIZE;
        if (!audit_write_all(seq_fd, b->segments[k]->data, n)) {
            dbs_errno = errno;
            log_mesg(__FILE__, __LINE__, "write_audit_data", 0,
                     "write mem to seq. failed. Sess %s table %s%03d Seq %d\n", s->name, ti->table, ti->compnr,
                     ti->info.curr_seq);
            return 1;
        }
        left -= n;
    }
    return 0;
}

// Puts the head at offset with the table's records directly behind it. Without spilled chunks,
// head and segments go out in one gathered write that leaves the file position alone; otherwise
// the position is moved behind the head, because a positioned write does not advance it and
// write_audit_data starts from there.
int write_audit_data_at(AuditSessionTable *t, int seq_fd, const uint8_t *head, size_t head_length, off_t offset)
{
    AuditRowBuffer *b = t->buffer;
    if (b && b->overflow) {
        // Spilled records come first, read back from the overflow file.
        if (!audit_pwrite_all(seq_fd, head, head_length, offset) ||
            lseek(seq_fd, offset + static_cast<off_t>(head_length), SEEK_SET) < 0) {
            dbs_errno = errno;
            log_mesg(__FILE__, __LINE__, "WRITE_TRAN_HDR", 0, "Error while writing tran. header\n");
            return 1;
        }
        return write_audit_data(t, seq_fd);
    }
    struct iovec parts[1 + AUDIT_SEGMENTS];
    int n = 0;
    parts[n++] = {const_cast<uint8_t *>(head), head_length};
    uint32_t left = b ? b->count : 0;
    for (int k = 0; left > 0 && k < AUDIT_SEGMENTS; ++k) {
        uint32_t size = left < static_cast<uint32_t>(AUDIT_SEGMENT_SIZE) ? left : AUDIT_SEGMENT_SIZE;
        parts[n++] = {b->segments[k]->data, size};
        left -= size;
    }
    // Whole or failed: a short write goes on from where it stopped.
    struct iovec *at = parts;
    while (n > 0) {
        ssize_t done = pwritev(seq_fd, at, n, offset);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) {
            // A write of zero bytes sets no errno and would repeat forever, so it is reported as
            // EIO.
            dbs_errno = done < 0 ? errno : EIO;
            const AuditTableInfo *ti = t->table;
            log_mesg(__FILE__, __LINE__, "write_audit_data", 0,
                     "write mem to seq. failed. Sess %s table %s%03d Seq %d\n", session_name(t), ti->table,
                     ti->compnr, ti->info.curr_seq);
            return 1;
        }
        offset += done;
        // Drops the parts that were written whole, then trims the one cut short. If 500 bytes went
        // out with a head of 78, the head is dropped and the first segment resumes 422 bytes in.
        while (n > 0 && static_cast<size_t>(done) >= at->iov_len) {
            done -= static_cast<ssize_t>(at->iov_len);
            ++at;
            --n;
        }
        if (n > 0) {
            at->iov_base = static_cast<uint8_t *>(at->iov_base) + done;
            at->iov_len -= static_cast<size_t>(done);
        }
    }
    return 0;
}

// Readies the session for its next transaction: counts and chunk offsets are dropped together with
// the overflow file they point into, so the next spill starts a new file at offset 0. Blocks stay
// attached to their buffers.
void clean_up(AuditSessionState *s)
{
    for (AuditSessionTable *t = s->tables; t; t = t->next) {
        t->tran.status = 0;
        t->tran.rows = 0;
        t->tran.bytes = 0;
        if (!t->buffer) continue;
        t->buffer->count = 0;
        for (AuditOverflowRecord *r = t->buffer->overflow; r;) {
            AuditOverflowRecord *next = r->next;
            delete r;
            r = next;
        }
        t->buffer->overflow = nullptr;
    }
    if (s->oflow_fd >= 0) {
        close(s->oflow_fd);
        s->oflow_fd = -1;
        s->oflow_end = 0;
        unlink(oflow_path(s).c_str());
    }
}

// Leaves count as it is, so the buffers must already have been emptied by clean_up; with a count
// above zero, a later write would reach for a segment that is now null.
void free_table_pools(AuditSessionState *s)
{
    for (AuditSessionTable *t = s->tables; t; t = t->next) {
        if (!t->buffer) continue;
        for (AuditDataBlock *&segment : t->buffer->segments) {
            if (segment) free_pool(segment, &server_data);
            segment = nullptr;
        }
    }
}
