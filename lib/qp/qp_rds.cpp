// Result data sets: storage in pages and the overflow file, the three row
// forms, the row index with searches and groups, the stream and memory-block
// forms, reset and close, float formats (driver), the sets of dictionary
// layouts and the trace dumps.
//
// Invariants:
//  - bytes 0..65535 of a set live in its pages, bytes from 65536 on in its
//    overflow file at offset - 65536; `used` is the high-water mark;
//  - a write that would take `used` past 32 bits is refused (the stream form
//    counts in 32 bits);
//  - an indexed set never reuses a row slot: new rows go to `next_row`, so a
//    row that a deleted index entry left behind is never overwritten by one
//    that is still listed.
#include "lib/qp/qp_rds.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/mb/zss_collate.h"
#ifdef QP_RDS_SERVER
#include "lib/al_1/fltconv.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#else
#include "lib/qp/qp.h"   // the client's query trace
#include "lib/qp/qpc_client.h"
#include "lib/qpd/qpd.h"
#endif

// Implements a row container that callers fill, search, aggregate and read back, and that can
// travel as a byte stream or a memory block. Opening a set fixes its columns and row form. Puts
// then turn a row into bytes, which the write routine spreads over pooled pages and an overflow
// file, and gets follow the same path backwards. In indexed sets a list of slot numbers gives the
// logical order, so inserts, deletes and binary searches move numbers and leave stored rows where
// they are. Reduced rows are coded against the row before them, so they must be written and read
// in sequence. Scratch buffers, the page pool, the last error and the trace line are shared by all
// sets of the process.
int rds_errno = 0;
// Storage errors of a set are query errors with this number.
static constexpr int RDS_STORAGE_ERROR = 304;
static char rds_error_buf[256];
// The pointer leads to the one shared buffer, so the text changes with the next report of any set;
// a caller that needs it longer must copy it.
const char *rds_error_text(void) { return rds_error_buf; }
#ifndef QP_RDS_SERVER
// Head of the chain of sets opened on a caller's allocation id. Sets that own their id are not
// entered here, so a walk from this head does not reach them.
Rds *rds_list = nullptr;
#endif

// A query error: logged under "rds", kept as the last error text.
static void rds_report(int number, const char *format, ...) __attribute__((format(printf, 2, 3)));
static void rds_report(int number, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(rds_error_buf, sizeof rds_error_buf, format, ap);
    va_end(ap);
    // Number 0 records a text without touching the error number, which is how wrong-use messages
    // differ from real query errors. A nonzero number replaces the one before it.
    if (number)
        rds_errno = number;
#ifdef QP_RDS_SERVER
    // The driver's own error number is set just when it is still 0, so the first error of a
    // statement stays visible there while rds_errno follows the latest.
    if (number && dbs_errno == 0)
        dbs_errno = number;
#endif
    log_mesg(__FILE__, __LINE__, "rds", 0, "%s", rds_error_buf);
}

// Reports a broken precondition and returns -1, so a caller can write the report and its failing
// return as one expression. rds_errno stays as it was, because the report carries number 0.
static int rds_illegal(int line)
{
    rds_report(0, "Illegal condition at %s:%d\n", "lib/qp/qp_rds", line);
    return -1;
}
// A macro, so that __LINE__ is the line of the failing check and not a line inside the helper.
#define RDS_ILLEGAL() rds_illegal(__LINE__)

// Dumps go to the query trace of the build, the client's or the driver's
// log class of the query server, one whole line at a time; they are called
// only while that trace is on. A line longer than the buffer is cut.
static char rds_line[1024];
// Length of the text gathered so far. It lives between calls because a dump builds one line from
// many small pieces.
static size_t rds_line_len = 0;

static void rds_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void rds_trace(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // Each piece is appended behind the earlier ones. vsnprintf returns the length it wanted and
    // not what fitted, so the sum is clamped to 1023, which keeps the next append inside the
    // buffer.
    if (rds_line_len < sizeof rds_line - 1) {
        int n = std::vsnprintf(rds_line + rds_line_len, sizeof rds_line - rds_line_len, format, ap);
        if (n > 0)
            rds_line_len = std::min(rds_line_len + static_cast<size_t>(n), sizeof rds_line - 1);
    }
    va_end(ap);
    // Nothing is sent until the text ends in a newline or the buffer is full. The pieces "[1]", "
    // 1:7" and "\n" thus leave as the one line "[1] 1:7".
    if (rds_line_len == 0 || (rds_line[rds_line_len - 1] != '\n' && rds_line_len < sizeof rds_line - 1))
        return;
#ifdef QP_RDS_SERVER
    dbs_log(DBSLOG_QPS, "%s", rds_line);
#else
    qp_trace("%s", rds_line);
#endif
    rds_line_len = 0;
    rds_line[0] = '\0';
}
// ---------------------------------------------------------------- page pool

// A page: the free-list link (a full pointer on this host) and 4096 bytes.
struct RdsPage {
    // The link stands beside the data and not inside it, so putting a page on the free list leaves
    // its old row bytes in place. A page taken again therefore holds stale bytes.
    RdsPage *next;
    unsigned char data[RDS_PAGE_SIZE];
};
// The first five pages need no allocation, which covers 5 * 4096 = 20480 bytes of rows at one
// time. Later pages come from the allocator.
static RdsPage rds_static_pages[5];
static int rds_static_used = 0;
static RdsPage *rds_free_pages = nullptr;
static int rds_pages_taken = 0;

// Looks in the free list first, then in the static pages, then asks the allocator. The page is not
// cleared, and null means out of memory. The count of pages taken rises on success alone.
static unsigned char *rds_take_page()
{
    RdsPage *p = rds_free_pages;
    if (p) {
        rds_free_pages = p->next;
    } else if (rds_static_used < 5) {
        p = &rds_static_pages[rds_static_used++];
    } else {
        p = static_cast<RdsPage *>(mal_allocater(sizeof(RdsPage), MAL_FLAG_BASE, 0));
        if (!p)
            return nullptr;
    }
    ++rds_pages_taken;
    return p->data;
}

static void rds_give_page(unsigned char *data)
{
    // Sets keep pointers to the data part, so the enclosing page is found again by stepping back
    // over the link. A pointer that did not come from rds_take_page would corrupt the list here.
    auto *p = reinterpret_cast<RdsPage *>(data - offsetof(RdsPage, data));
    p->next = rds_free_pages;
    // Pages go back to the pool and not to the allocator, static ones included, so the pool stays
    // as large as the highest demand so far.
    rds_free_pages = p;
    --rds_pages_taken;
}

int rds_pages_in_use(void) { return rds_pages_taken; }

// Each pointer is cleared once its page is given back, so a reset followed by a close does not put
// the same page on the free list twice.
static void rds_pages_back(Rds *rds)
{
    for (int i = 0; i < RDS_MEM_LIMIT / RDS_PAGE_SIZE; ++i)
        if (rds->pages[i]) {
            rds_give_page(rds->pages[i]);
            rds->pages[i] = nullptr;
        }
}

// ---------------------------------------------------------------- overflow file

static char rds_prefix[512];
static unsigned rds_counter = 0;

// Overflow files still on disk, removed when the process exits, so that a
// driver that ends with open sets leaves no rows behind. Only the process
// that made a file removes it (a forked child shares the list).
struct RdsLiveFiles {
    pid_t owner = 0;
    std::vector<std::string> paths;
};
static RdsLiveFiles *rds_live_files()
{
    static RdsLiveFiles *live = new RdsLiveFiles;   // outlives every exit handler
    return live;
}
static void rds_remove_live_files()
{
    // The owner test matters after a fork: the child inherits both the list and the exit handler,
    // and without the test its exit would delete files the parent still reads.
    RdsLiveFiles *live = rds_live_files();
    if (live->owner != getpid())
        return;
    for (const std::string &p : live->paths)
        unlink(p.c_str());
    live->paths.clear();
}
static void rds_track_file(const char *path)
{
    RdsLiveFiles *live = rds_live_files();
    // On the first file of a process the inherited paths belong to the parent and are forgotten.
    // The exit handler is registered just for owner 0, since a forked child already has the
    // registration of its parent.
    if (live->owner != getpid()) {
        live->paths.clear();
        if (live->owner == 0)
            std::atexit(rds_remove_live_files);
        live->owner = getpid();
    }
    live->paths.emplace_back(path);
}
static void rds_untrack_file(const char *path)
{
    // The last path is swapped into the gap, so removal shifts nothing; the order of the list
    // carries no meaning. A path that is not listed changes nothing.
    auto &paths = rds_live_files()->paths;
    for (size_t i = 0; i < paths.size(); ++i)
        if (paths[i] == path) {
            paths[i].swap(paths.back());
            paths.pop_back();
            return;
        }
}

// The overflow file (RdsOverflowFile): "<tmp>/qp<pid, 6 digits>.<counter in
// hex>", holding the set's bytes from 65536 on, unformatted.
static int open_overflow_file(Rds *rds)
{
    // The prefix is built once and kept. Process 1234 gets names such as qp001234.0 and, for
    // counter 10, qp001234.a.
    if (!rds_prefix[0])
        std::snprintf(rds_prefix, sizeof rds_prefix, "%s/qp%06d.", get_vse_tmp(), static_cast<int>(getpid()));
    char path[600];
    int fd;
    for (;;) {
        // O_EXCL makes an existing name fail with EEXIST, and the loop then tries the next
        // counter. That also carries a forked child, which may inherit prefix and counter, past
        // the names its parent has in use.
        std::snprintf(path, sizeof path, "%s%x", rds_prefix, rds_counter++);
        fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST)
            break;
    }
    if (fd < 0) {
        // errno is saved before logging, because the log call may change it and the report below
        // needs the same value.
        int e = errno;
        log_mesg(__FILE__, __LINE__, "open_overflow_file", 0, "Can't create overflow-file <%s>, errno %d", path, e);
        rds_report(RDS_STORAGE_ERROR, "Can't open %s (error %d)", path, e);
        return -1;
    }
    rds->overflow_stream = screate_local(fd, "r+", 0, 65536, nullptr);
    rds->overflow_pos = 0;
    rds->overflow_dirty = 0;
    if (!rds->overflow_stream) {
        // Until the path is stored in the set, nothing else knows the file, so each failing step
        // has to close and unlink it here.
        close(fd);
        unlink(path);
        rds_report(RDS_STORAGE_ERROR, "Can't open %s (error %d)", path, errno);
        return -1;
    }
    // The path is copied into the set's own allocation id, since the local buffer ends with this
    // call and rds_drop_overflow needs the name later. Tracking for the exit handler starts only
    // once that has worked.
    rds->overflow_path = mal_strsave(path, MAL_FLAG_ID | MAL_FLAG_HEADER, rds->mal_id);
    if (!rds->overflow_path) {
        sclose(rds->overflow_stream);
        rds->overflow_stream = nullptr;
        unlink(path);
        rds_report(RDS_STORAGE_ERROR, "Can't open %s (error %d)", path, ENOMEM);
        return -1;
    }
    rds_track_file(path);
    return 0;
}

// Works with or without a file and clears every field it uses, so reset and close can both call
// it. The stream is closed before the file is unlinked, and the path is freed last because the two
// steps before it still read it.
static void rds_drop_overflow(Rds *rds)
{
    if (rds->overflow_stream) {
        sclose(rds->overflow_stream);
        rds->overflow_stream = nullptr;
    }
    rds->overflow_dirty = 0;
    rds->overflow_pos = 0;
    if (rds->overflow_path) {
        unlink(rds->overflow_path);
        rds_untrack_file(rds->overflow_path);
        mal_free(rds->overflow_path);
        rds->overflow_path = nullptr;
    }
}

// ---------------------------------------------------------------- bytes

static int rds_write(Rds *rds, uint64_t offset, const unsigned char *bytes, uint64_t n)
{
    // Most writes are one row into one memory page: done without the loop.
    if (n > 0 && offset <= rds->used && offset + n <= RDS_MEM_LIMIT && offset % RDS_PAGE_SIZE + n <= RDS_PAGE_SIZE) {
        // A reference to the set's page pointer, so a page taken here is stored in the set by the
        // same expression that tests for it.
        unsigned char *&page = rds->pages[offset / RDS_PAGE_SIZE];
        if (!page && !(page = rds_take_page()))
            return -1;
        std::memcpy(page + offset % RDS_PAGE_SIZE, bytes, n);
        if (offset + n > rds->used)
            rds->used = offset + n;
        return 0;
    }
    // A write may overlap or extend the stored bytes but may not leave a gap. With used at 300,
    // offset 300 appends and offset 301 is refused.
    if (offset > rds->used) {
        rds_report(RDS_STORAGE_ERROR, "W: Part of overflow skipped (tot %llu offset %llu)\n",
                   static_cast<unsigned long long>(rds->used), static_cast<unsigned long long>(offset));
        return -1;
    }
    if (n == 0)
        return RDS_ILLEGAL();
    if (offset + n > UINT32_MAX) {
        rds_report(RDS_STORAGE_ERROR, "RDS exceeds %u bytes (offset %llu, %llu more)\n", UINT32_MAX,
                   static_cast<unsigned long long>(offset), static_cast<unsigned long long>(n));
        return -1;
    }
    // The end is kept apart because offset and n are consumed below. `used` is raised from it at
    // the very end, so a write that fails midway does not make its bytes count as stored.
    uint64_t end = offset + n;
    while (n > 0 && offset < RDS_MEM_LIMIT) {
        unsigned char *&page = rds->pages[offset / RDS_PAGE_SIZE];
        if (!page && !(page = rds_take_page()))
            return -1;
        uint64_t at = offset % RDS_PAGE_SIZE;
        // Each turn stops at the page border: 10 bytes at offset 4090 become 6 bytes in page 0 and
        // 4 bytes in page 1. At offset 65530, 6 bytes go to page 15 and the loop leaves 4 for the
        // overflow file.
        uint64_t k = RDS_PAGE_SIZE - at < n ? RDS_PAGE_SIZE - at : n;
        std::memcpy(page + at, bytes, k);
        bytes += k;
        offset += k;
        n -= k;
    }
    if (n > 0) {
        if (!rds->overflow_stream && open_overflow_file(rds) < 0)
            return -1;
        // Writes that follow each other go into the stream's buffer; it is
        // flushed before the file is read again.
        Stream *s = rds->overflow_stream;
        // The seek is skipped when the last action on the stream was a write that ended exactly
        // here. After a read the dirty mark is 0, so the position is then set anew.
        int64_t at = static_cast<int64_t>(offset - RDS_MEM_LIMIT);
        if (!rds->overflow_dirty || rds->overflow_pos != at)
            sseek(s, at, SEEK_SET);
        while (n > 0) {
            // The stream call takes an int count, so a large block is cut into pieces of at most 1
            // GiB.
            int k = n > (1u << 30) ? (1 << 30) : static_cast<int>(n);
            if (swrite_blok(bytes, k, s) != k) {
                rds_report(RDS_STORAGE_ERROR, "swrite error %d", errno);
                rds->overflow_dirty = 0;
                return -1;
            }
            bytes += k;
            n -= static_cast<uint64_t>(k);
            at += k;
        }
        // Remembered for the next write: where the stream stands now, and that its buffer holds
        // bytes which the file may not have yet.
        rds->overflow_pos = at;
        rds->overflow_dirty = 1;
    }
    if (end > rds->used)
        rds->used = end;
    return 0;
}

// Reads up to n bytes at offset (cut at used): the count read, or -1.
static int64_t rds_read(Rds *rds, uint64_t offset, unsigned char *out, uint64_t n)
{
    if (offset > rds->used) {
        rds_report(RDS_STORAGE_ERROR, "R: Part of overflow skipped (tot %llu offset %llu)\n",
                   static_cast<unsigned long long>(rds->used), static_cast<unsigned long long>(offset));
        return -1;
    }
    // Cut at the high-water mark: with used 1000, a request for 500 bytes at 800 gives 200.
    // Callers that need a whole row therefore compare the returned count with the stride.
    if (n > rds->used - offset)
        n = rds->used - offset;
    // A read that starts exactly at `used`, or one for no bytes, is reported as wrong use. Readers
    // have to test for the end before they call.
    if (n == 0)
        return RDS_ILLEGAL();
    uint64_t done = 0;
    while (done < n && offset < RDS_MEM_LIMIT) {
        unsigned char *page = rds->pages[offset / RDS_PAGE_SIZE];
        uint64_t at = offset % RDS_PAGE_SIZE;
        uint64_t k = RDS_PAGE_SIZE - at < n - done ? RDS_PAGE_SIZE - at : n - done;
        if (page)
            std::memcpy(out + done, page + at, k);
        else
            std::memset(out + done, 0, k);
        done += k;
        offset += k;
    }
    if (done < n) {
        // Without an overflow stream just the bytes from the pages are returned. The short count
        // tells the caller that the row is not complete.
        Stream *s = rds->overflow_stream;
        if (!s)
            return static_cast<int64_t>(done);
        // Buffered writes must reach the file before the seek, or the read could miss the rows
        // written last. Clearing the mark also forces the next write to seek.
        if (rds->overflow_dirty) {
            rds->overflow_dirty = 0;
            if (sflush(s) < 0) {
                rds_report(errno, "sflush error %d", errno);
                return -1;
            }
        }
        sseek(s, static_cast<int64_t>(offset - RDS_MEM_LIMIT), SEEK_SET);
        while (done < n) {
            int k = n - done > (1u << 30) ? (1 << 30) : static_cast<int>(n - done);
            if (sread_blok(out + done, k, s) != k) {
                rds_report(RDS_STORAGE_ERROR, "sread error %d", errno);
                return -1;
            }
            done += static_cast<uint64_t>(k);
        }
    }
    return static_cast<int64_t>(done);
}

// ---------------------------------------------------------------- helpers

static int rds_state_bytes(const Rds *rds) { return (rds->nr_cols + 3) / 4; }
// States are stored behind each row only in the fixed form; a reduced row carries them in its
// entries, so there the flag adds no bytes.
static bool rds_states(const Rds *rds) { return (rds->flags & RDS_STATES) && !(rds->flags & RDS_REDUCED); }
// The distance between two row slots. For fixed rows with states, rds_open has set reduce_size to
// the row plus its state bytes; otherwise it is the plain row size.
static uint64_t rds_stride(const Rds *rds) { return rds_states(rds) ? rds->reduce_size : rds->row_size; }
// `size` is that of one element, so an array column takes size times dept bytes. A dept of 0
// counts as 1, since this is also used on columns that no set has opened yet.
static int rds_col_bytes(const RdsColumn &c) { return c.size * (c.dept ? c.dept : 1); }

// Gives the 2-bit code kept in state bytes. The order of the tests matters when several bits are
// set: null wins over cleared, and cleared over unreferenced.
static int rds_state_code(uint8_t state)
{
    if (state & RDSCOL_NULL) return 3;
    if (state & RDSCOL_CLEAR) return 2;
    if (state & RDSCOL_UNREF) return 1;
    return 0;
}
// The reverse of rds_state_code; the table position is the code, 0 for a value up to 3 for null.
static uint8_t rds_code_state(int code)
{
    static const uint8_t states[] = {RDSCOL_VALUE, RDSCOL_UNREF, RDSCOL_CLEAR, RDSCOL_NULL};
    return states[code & 3];
}

// The state bytes of the columns' current states.
static void rds_pack_states(const Rds *rds, unsigned char *out)
{
    std::memset(out, 0, static_cast<size_t>(rds_state_bytes(rds)));
    for (int i = 0; i < rds->nr_cols; ++i)
        out[i / 4] = static_cast<unsigned char>(out[i / 4] | rds_state_code(rds->columns[i].state) << (2 * (i % 4)));
}
static void rds_unpack_states(Rds *rds, const unsigned char *states)
{
    // Four columns share a byte, the lowest bits first. Column 5 is found in byte 1, shifted right
    // by 2.
    for (int i = 0; i < rds->nr_cols; ++i)
        rds->columns[i].state = rds_code_state(states[i / 4] >> (2 * (i % 4)));
}

// The column number counts from 0, unlike the sort and group lists. The result is the code 0 to 3,
// or -1 for a column the set does not have.
int rds_get_stat(Rds *rds, int column, const unsigned char *states)
{
    if (column < 0 || column >= rds->nr_cols) {
        rds_report(0, "RdsId out of range: %d (nr_cols %d)\n", column, rds->nr_cols);
        return -1;
    }
    return (states[column / 4] >> (2 * (column % 4))) & 3;
}

uint8_t set_rdscol_state(RdsColumn *column, uint8_t state)
{
    uint8_t old = column->state;
    // If the column already has one of the asked bits, nothing changes. Otherwise the bits in
    // 0xb8, among them the 0x10 mark of a last entry, are carried over and the rest is replaced.
    // The old state is returned so that the caller can put it back.
    if (!(old & state))
        column->state = static_cast<uint8_t>(state | (old & 0xb8));
    return old;
}

// Row buffers of the longest stored row (row and state bytes); the module
// is single-threaded, and the writer's and the reader's are kept apart.
static unsigned char rds_write_scratch[RDS_MAX_SIZE + 16384 + 8];
// 16384 is the most state bytes a set can need: nr_cols is 16 bits wide, and (65535 + 3) / 4 gives
// 16384.
static unsigned char rds_read_scratch[RDS_MAX_SIZE + 16384 + 8];
// A probed row copied out of storage and the search row's own state bytes.
static unsigned char rds_probe_row[RDS_MAX_SIZE + 8];
// Filled by rds_stat_srch from the columns' current states, because the searched row arrives
// without state bytes.
static unsigned char rds_own_states[16384 + 8];
// The row a group put updates or inserts.
static unsigned char rds_group_row[RDS_MAX_SIZE + 8];

// Memory comes zeroed, and callers build on that: the 0 that ends an order list, null page
// pointers and a cleared prev_state all come from here. A request for 0 bytes asks for 1.
static void *rds_alloc(int mal_id, size_t n)
{
    return mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, mal_id);
}

// ---------------------------------------------------------------- open

Rds *rds_open(int reduce_size, int row_size, int nr_cols, const RdsColumn *columns, int mal_id, int flags)
{
    // Checked before the sizes are narrowed to 16 bits below, where a larger value would wrap.
    if (reduce_size > RDS_MAX_SIZE || row_size > RDS_MAX_SIZE || reduce_size < 0 || row_size < 0 || nr_cols < 0) {
        log_mesg(__FILE__, __LINE__, "rds", 0, "Rds size (%d,%d) exceeds internal limit (%d)\n", reduce_size,
                 row_size, RDS_MAX_SIZE);
        return nullptr;
    }
    // The bits in 0x0e choose the row form, and 2, 4 and 12 are the accepted combinations. Another
    // combination is reported, and the open goes on.
    int form = flags & 0x0e;
    if (form != 2 && form != 4 && form != 12)
        rds_report(0, "Illegal flag for RDS: %o (%o)\n", form, flags);
    // Without an id from the caller the set reserves its own and marks that in the flags;
    // rds_close frees the id on that mark.
    if (mal_id == 0) {
        mal_id = mal_reserve_id(0, 1024);
        if (!mal_id)
            return nullptr;
        flags |= RDS_OWN_ID;
    }
    auto *rds = static_cast<Rds *>(rds_alloc(mal_id, sizeof(Rds)));
    if (!rds)
        return nullptr;
    rds->mal_id = mal_id;
    rds->flags = flags;
    rds->nr_cols = static_cast<uint16_t>(nr_cols);
    rds->row_size = static_cast<uint16_t>(row_size);
    rds->reduce_size = static_cast<uint16_t>(reduce_size);
    rds->pages = static_cast<unsigned char **>(rds_alloc(mal_id, sizeof(unsigned char *) * 16));
    rds->columns = static_cast<RdsColumn *>(rds_alloc(mal_id, sizeof(RdsColumn) * static_cast<size_t>(nr_cols)));
    if (!rds->pages || !rds->columns)
        return nullptr;
    if (nr_cols && columns)
        std::memcpy(rds->columns, columns, sizeof(RdsColumn) * static_cast<size_t>(nr_cols));
    for (int i = 0; i < nr_cols; ++i) {
        // Every column starts as holding a value, whatever the caller's array says, and a dept of
        // 0 becomes 1.
        rds->columns[i].state = RDSCOL_VALUE;
        if (rds->columns[i].dept == 0)
            rds->columns[i].dept = 1;
    }
    // The row buffer has two uses. In a reduced set it is a whole row, the one that entries are
    // coded against or expanded into; in a set with states it holds the state bytes of the row
    // last read.
    if (flags & RDS_REDUCED) {
        rds->row_buffer = static_cast<unsigned char *>(rds_alloc(mal_id, static_cast<size_t>(row_size)));
    } else if (flags & RDS_STATES) {
        rds->row_buffer = static_cast<unsigned char *>(rds_alloc(mal_id, static_cast<size_t>(rds_state_bytes(rds))));
        // Replaces the caller's reduce_size. A row of 100 bytes with 5 columns needs 2 state
        // bytes, so its slots are 102 bytes apart.
        rds->reduce_size = static_cast<uint16_t>(row_size + rds_state_bytes(rds));
    }
    if (flags & RDS_INDEXED) {
        rds->index_cap = 256;
        rds->index = static_cast<int32_t *>(rds_alloc(mal_id, sizeof(int32_t) * 256));
    }
#ifndef QP_RDS_SERVER
    // A set on a foreign id is chained so that it can be found when that id is dropped. The set
    // must leave the chain before its memory goes.
    if (!(flags & RDS_OWN_ID)) {
        rds->next = rds_list;
        rds_list = rds;
    }
#endif
    return rds;
}

#ifdef QP_RDS_SERVER
// A column the set cannot hold is the driver's internal exception (215).
static int rds_column_exception(const char *what, int value)
{
    dbs_exception(__FILE__, __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 2, DBS_ARG_STR, what, DBS_ARG_INT, value);
    if (dbs_errno == 0)
        dbs_errno = 215;
    return -1;
}

// Fills type, size and dept but leaves the offset 0, which the caller assigns once all columns are
// known. A forced type of 2, 3 or 5 overrides the column's own type and size. A negative result
// means the column is not one a set can hold.
int make_rds_from_dbs(RdsColumn *out, const DbsColumn *column, int forced_type)
{
    *out = RdsColumn{};
    out->dept = 1;
    if (!(column->flags & DBS_C_BASE))
        return rds_column_exception(column->name, column->type);
    out->size = column->size;
    switch (forced_type) {
    case 0: break;
    case 2: out->type = RDS_SHORT; out->size = 2; return 0;
    case 3: out->type = RDS_LONG; out->size = 4; return 0;
    case 5: out->type = RDS_DOUBLE; out->size = 8; return 0;
    default: return rds_column_exception("forced type", forced_type);
    }
    switch (column->type) {
    case DBS_T_BYTE:
    case DBS_T_SEQ: out->type = RDS_BYTE; out->size = 1; break;
    case DBS_T_SHORT: out->type = RDS_SHORT; out->size = 2; break;
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME: out->type = RDS_LONG; out->size = 4; break;
    case DBS_T_FLOAT: out->type = RDS_FLOAT; out->size = 4; break;
    case DBS_T_DOUBLE: out->type = RDS_DOUBLE; out->size = 8; break;
    // A text of more than 8 bytes outside an array becomes the varying type, which the reduced
    // form stores without its trailing blanks. Shorter texts keep a fixed size, as the 2-byte
    // length would eat up much of the gain.
    case DBS_T_STRING:
    case DBS_T_ZSTRING:
        out->type = !(column->flags & DBS_C_ARRAY) && column->size > 8 ? RDS_VSTRING : RDS_STRING;
        break;
    case DBS_T_RAW: out->type = RDS_STRING; break;
    default: return rds_column_exception(column->name, column->type);
    }
    return 0;
}
#endif

#ifndef QP_RDS_SERVER
// The client's counterpart for dictionary columns; offsets are left 0 here as well. Unlike the
// server form it keeps arrays as arrays, with dept set to the number of elements.
int make_rds_from_dd(RdsColumn *out, const DdColumn *column, int forced_type)
{
    *out = RdsColumn{};
    int dept = column->elements ? column->elements : 1;
    out->dept = static_cast<uint16_t>(dept);
    // The dictionary gives the length of the whole column: 40 bytes in 4 elements make a size of
    // 10 and a dept of 4.
    out->size = static_cast<uint16_t>(column->length / dept);
    switch (forced_type) {
    case 0: break;
    case 2: out->type = RDS_SHORT; out->size = 2; return 0;
    case 3: out->type = RDS_LONG; out->size = 4; return 0;
    case 5: out->type = RDS_DOUBLE; out->size = 8; return 0;
    default:
        rds_report(215, "Illegal forced type %d for column %s\n", forced_type, column->name);
        return -1;
    }
    switch (column->type) {
    case DD_BYTE:
    case DD_ENUM: out->type = RDS_BYTE; out->size = 1; break;
    case DD_INT: out->type = RDS_SHORT; out->size = 2; break;
    case DD_LONG:
    case DD_DATE:
    case DD_TIME:
    case DD_UTC:
    case DD_LONG2:
    case DD_SET: out->type = RDS_LONG; out->size = 4; break;
    case DD_FLOAT: out->type = RDS_FLOAT; out->size = 4; break;
    case DD_DOUBLE: out->type = RDS_DOUBLE; out->size = 8; break;
    case DD_STRING:
    case DD_MBSTRING: out->type = dept == 1 && out->size > 8 ? RDS_VSTRING : RDS_STRING; break;
    default:
        rds_report(215, "Illegal type %d for column %s\n", column->type, column->name);
        return -1;
    }
    return 0;
}

// Offsets in column order; the row size, or -1 past the size limit.
static int rds_assign_offsets(RdsColumn *cols, int n)
{
    // Columns are packed without padding: sizes 4, 2 and 10 get offsets 0, 4 and 6 and a row of
    // 16. Numbers may thus lie at odd addresses, which is why the code reads them by bytes or
    // memcpy.
    int offset = 0;
    for (int i = 0; i < n; ++i) {
        cols[i].offset = static_cast<uint16_t>(offset);
        offset += rds_col_bytes(cols[i]);
        if (offset > RDS_MAX_SIZE)
            return -1;
    }
    return offset;
}

// The largest reduced row of a set of these columns.
static int rds_reduced_size(const RdsColumn *cols, int n, int row_size)
{
    // 4 bytes for the row number and 3 for each entry's column number and state, plus 2 for each
    // varying text. A 4-byte number and a varying text of 20 bytes need 3 * 2 + 4 + 24 + 2 = 36.
    int size = 3 * n + 4 + row_size;
    for (int i = 0; i < n; ++i)
        if (cols[i].type == RDS_VSTRING)
            size += 2;
    return size;
}

// Opens a reduced set of three 4-byte columns followed by the table's visible columns. The map
// tells for each dictionary column its zero-based place in the set. Set and map share an
// allocation id that the set owns, so rds_close ends the life of both.
Rds *rds_open_update_actions(const DdTable *table, RdsColumnPair **map, int *n)
{
    if (!table || !map || !n)
        return nullptr;
    *map = nullptr;
    *n = 0;
    std::vector<const DdColumn *> chosen;
    for (int i = 0; i < table->column_count; ++i) {
        const DdColumn &c = table->columns[i];
        if (c.type != DD_COMBINED && !(c.flags & DD_F_HIDDEN))
            chosen.push_back(&c);
    }
    // Columns follow their place in the record and not the order of the dictionary array. The sort
    // is stable, so columns with equal offsets keep their array order.
    std::stable_sort(chosen.begin(), chosen.end(),
                     [](const DdColumn *a, const DdColumn *b) { return a->offset < b->offset; });
    std::vector<RdsColumn> cols(3 + chosen.size());
    for (int i = 0; i < 3; ++i)
        cols[static_cast<size_t>(i)] = {.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1};
    for (size_t i = 0; i < chosen.size(); ++i)
        if (make_rds_from_dd(&cols[3 + i], chosen[i], 0) < 0)
            return nullptr;
    int nr = static_cast<int>(cols.size());
    int row_size = rds_assign_offsets(cols.data(), nr);
    int reduce_size = row_size < 0 ? -1 : rds_reduced_size(cols.data(), nr, row_size);
    if (row_size < 0 || reduce_size > RDS_MAX_SIZE) {
        log_mesg(__FILE__, __LINE__, "rds", 0, "Rds size (%d,%d) exceeds internal limit (%d)\n", reduce_size, row_size,
                 RDS_MAX_SIZE);
        return nullptr;
    }
    Rds *rds = rds_open(reduce_size, row_size, nr, cols.data(), 0, RDS_REDUCED);
    if (!rds)
        return nullptr;
    // One pair more than needed is requested, and as the memory is zeroed the list ends with an
    // empty pair. The count in *n does not include it.
    auto *pairs = static_cast<RdsColumnPair *>(rds_alloc(rds->mal_id, sizeof(RdsColumnPair) * (chosen.size() + 1)));
    if (!pairs) {
        rds_close(rds);
        return nullptr;
    }
    // The first three places are taken by the leading columns, so the first chosen column is
    // number 3 in the set.
    for (size_t i = 0; i < chosen.size(); ++i)
        pairs[i] = {chosen[i], static_cast<int16_t>(3 + i)};
    *map = pairs;
    *n = static_cast<int>(chosen.size());
    return rds;
}

// Opens an indexed set of the key's columns plus two 4-byte counters. Sort order and group columns
// are both the key, so rds_put_group finds the row of a key by binary search and updates its
// counters in place.
Rds *rds_open_refcount_actions(const DdKey *key)
{
    if (!key || !key->parts)
        return nullptr;
    std::vector<RdsColumn> cols;
    for (DdColumn *const *p = key->parts; *p; ++p) {
        RdsColumn c;
        if (make_rds_from_dd(&c, *p, 0) < 0)
            return nullptr;
        cols.push_back(c);
    }
    int nkey = static_cast<int>(cols.size());
    cols.push_back({.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1});
    cols.push_back({.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1});
    int nr = static_cast<int>(cols.size());
    int row_size = rds_assign_offsets(cols.data(), nr);
    if (row_size < 0) {
        log_mesg(__FILE__, __LINE__, "rds", 0, "Rds size (%d,%d) exceeds internal limit (%d)\n", row_size, row_size,
                 RDS_MAX_SIZE);
        return nullptr;
    }
    Rds *rds = rds_open(row_size, row_size, nr, cols.data(), 0, RDS_INDEXED | RDS_SEQUENTIAL | RDS_OWN_ID);
    if (!rds)
        return nullptr;
    // Order and group lists count columns from 1 and end with 0, while the counter entries count
    // from 0. A key of 2 columns gives the list 1, 2, 0 and the counters 2 and 3.
    std::vector<int16_t> by_key;
    for (int i = 1; i <= nkey; ++i)
        by_key.push_back(static_cast<int16_t>(i));
    by_key.push_back(0);
    const RdsGroupEntry counters[] = {{static_cast<int16_t>(nkey), RDS_FUNC_REFCNTD},
                                      {static_cast<int16_t>(nkey + 1), RDS_FUNC_REFCNTU}};
    if (rds_set_order(rds, by_key.data()) < 0 || rds_set_group(rds, by_key.data(), 2, counters) < 0) {
        rds_close(rds);
        return nullptr;
    }
    return rds;
}
#endif

// Opens a one-column set of values. Bit 1 of the flags says that `type` is already a set type;
// otherwise the codes 33, 34 and 35 are translated to string, long and double.
Rds *rds_open_set(int size, int type, int flags)
{
    RdsColumn c = {};
    if (flags & 1) {
        c.type = type;
    } else {
        switch (type) {
        case 33: c.type = RDS_STRING; break;
        case 34: c.type = RDS_LONG; break;
        case 35: c.type = RDS_DOUBLE; break;
        default:
#ifdef QP_RDS_SERVER
            rds_column_exception("value set type", type);
#else
            RDS_ILLEGAL();
#endif
            return nullptr;
        }
    }
    c.size = static_cast<uint16_t>(size);
    c.dept = 1;
    // Unless bit 2 is given the set is constant, and a reset without force then leaves its rows
    // alone.
    int f = (flags & 2) ? RDS_SEQUENTIAL : RDS_SEQUENTIAL | RDS_CONST;
    // An index is left out just when bit 1 is set and bit 4 is not: flags 0 and 5 give an indexed
    // set, flag 1 a sequential one.
    if (!((flags & 1) && !(flags & 4)))
        f |= RDS_INDEXED;
    static const int16_t first_column[] = {1, 0};
    Rds *rds = rds_open(size, size, 1, &c, 0, f);
    if (rds && (f & RDS_INDEXED))
        rds_set_order(rds, first_column);
    return rds;
}

// Copies the list, so the caller's array may go away. Numbers count from 1, a negative one sorts
// that column descending and 0 ends the list. An empty list makes all rows compare equal, whereas
// no list at all makes rds_compare use every column.
int rds_set_order(Rds *rds, const int16_t *order)
{
    if (!rds)
        return -1;
    int n = 0;
    while (order && order[n])
        ++n;
    // One element more than the list holds; the zeroed memory supplies the end mark.
    rds->order = static_cast<int16_t *>(rds_alloc(rds->mal_id, sizeof(int16_t) * static_cast<size_t>(n + 1)));
    if (!rds->order)
        return -1;
    for (int i = 0; i < n; ++i)
        rds->order[i] = order[i];
    return 0;
}

// Copies the group columns and aggregates into the set's allocation id. Set it before the first
// rds_put_group, which refuses a set without it.
int rds_set_group(Rds *rds, const int16_t *group_cols, int n_aggr, const RdsGroupEntry *aggr)
{
    if (!rds)
        return -1;
    auto *g = static_cast<RdsGroupInfo *>(rds_alloc(rds->mal_id, sizeof(RdsGroupInfo)));
    if (!g)
        return -1;
    // Without group columns the pointer stays null, and rds_put_group then treats the whole set as
    // one group.
    if (group_cols) {
        int n = 0;
        while (group_cols[n])
            ++n;
        g->group_cols = static_cast<int16_t *>(rds_alloc(rds->mal_id, sizeof(int16_t) * static_cast<size_t>(n + 1)));
        for (int i = 0; i < n; ++i)
            g->group_cols[i] = group_cols[i];
    }
    g->n_aggr = static_cast<int16_t>(n_aggr);
    g->aggr = static_cast<RdsGroupEntry *>(rds_alloc(rds->mal_id, sizeof(RdsGroupEntry) * static_cast<size_t>(n_aggr)));
    for (int i = 0; i < n_aggr; ++i)
        g->aggr[i] = aggr[i];
    rds->group = g;
    return 0;
}

// ---------------------------------------------------------------- reduced rows

static void rds_put16(unsigned char *p, int v) { p[0] = static_cast<unsigned char>(v >> 8); p[1] = static_cast<unsigned char>(v); }
// Numbers are stored with the high byte first whatever the host does, so rows can be streamed to
// another machine without conversion.
static void rds_put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24); p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8); p[3] = static_cast<unsigned char>(v);
}
static int rds_get16(const unsigned char *p) { return p[0] << 8 | p[1]; }
static uint32_t rds_get32(const unsigned char *p)
{
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

// The longest encoding a row of this set can take.
static size_t rds_reduced_bound(const Rds *rds)
{
    // Counts the 2 length bytes for every column, varying or not, and room for one entry more. For
    // a single 4-byte column that is 7 + 5 + 4 = 16, while its full row takes 11.
    size_t n = 4 + 3;
    for (int i = 0; i < rds->nr_cols; ++i)
        n += 3 + 2 + static_cast<size_t>(rds_col_bytes(rds->columns[i]));
    return n;
}

// Compares and copies of a column's bytes: the sizes of numbers without a
// call into the library for every column of every row.
static inline bool rds_same_bytes(const unsigned char *a, const unsigned char *b, int n)
{
    // Equality of bytes and not of values. Floats 0.0 and -0.0 differ here, so a change between
    // them is written, and reading gives back exactly the bytes that were put.
    switch (n) {
    case 2: {
        uint16_t x, y;
        std::memcpy(&x, a, 2);
        std::memcpy(&y, b, 2);
        return x == y;
    }
    case 4: {
        uint32_t x, y;
        std::memcpy(&x, a, 4);
        std::memcpy(&y, b, 4);
        return x == y;
    }
    case 8: {
        uint64_t x, y;
        std::memcpy(&x, a, 8);
        std::memcpy(&y, b, 8);
        return x == y;
    }
    default: return std::memcmp(a, b, static_cast<size_t>(n)) == 0;
    }
}

static inline void rds_copy_bytes(unsigned char *to, const unsigned char *from, int n)
{
    switch (n) {
    case 2: std::memcpy(to, from, 2); break;
    case 4: std::memcpy(to, from, 4); break;
    case 8: std::memcpy(to, from, 8); break;
    default: std::memcpy(to, from, static_cast<size_t>(n)); break;
    }
}

// A reduced row (RdsReducedRow): the 4-byte big-endian row number (0 ends
// the data), then per entry a 2-byte column number, a state byte and, for a
// value, its bytes (an RDS_VSTRING as a 2-byte length and the text without
// trailing blanks). The last entry carries 0x10; a row without changes is
// the one entry column 1, state 0x30.
static int reduce_row(Rds *rds, unsigned char *prev, const unsigned char *row, unsigned char *out, int32_t rownr)
{
    size_t len = 4;
    rds_put32(out, static_cast<uint32_t>(rownr));
    // Position of the entry written last. Entries begin at 4 or later, so 0 can stand for no entry
    // at all.
    size_t last = 0;
    // Row 1 is written whole, since the reader has nothing before it to build on. For one 4-byte
    // column with value 7, row 1 takes 4 + 3 + 4 = 11 bytes, and an equal row 2 takes 7.
    bool first = rownr == 1;
    for (int i = 0; i < rds->nr_cols; ++i) {
        RdsColumn &c = rds->columns[i];
        c.state = static_cast<uint8_t>(c.state & ~RDSCOL_LAST);
        uint8_t kind = c.state & RDSCOL_KIND;
        int bytes = rds_col_bytes(c);
        bool write = false;
        if (kind & RDSCOL_VALUE) {
            kind = RDSCOL_VALUE;
            // A column that was null before must be written even when its bytes match, because
            // prev still holds those of an older row and the reader has zeroed its copy.
            write = first || c.prev_state != RDSCOL_VALUE || !rds_same_bytes(prev + c.offset, row + c.offset, bytes);
            if (write) {
                last = len;
                rds_put16(out + len, i + 1);
                out[len + 2] = RDSCOL_VALUE;
                len += 3;
                if (c.type == RDS_VSTRING) {
                    int n = bytes;
                    // Only blanks at the end are dropped: "abc" in a column of 20 is stored as
                    // length 3 and 3 bytes. An all-blank text has length 0.
                    while (n > 0 && row[c.offset + n - 1] == ' ')
                        --n;
                    rds_put16(out + len, n);
                    std::memcpy(out + len + 2, row + c.offset, static_cast<size_t>(n));
                    len += 2 + static_cast<size_t>(n);
                } else {
                    rds_copy_bytes(out + len, row + c.offset, bytes);
                    len += static_cast<size_t>(bytes);
                }
                // The previous row is brought up to date column by column, since the next call
                // compares against it. Columns without a value leave their old bytes there.
                rds_copy_bytes(prev + c.offset, row + c.offset, bytes);
            }
        } else if (first || kind != c.prev_state) {
            last = len;
            rds_put16(out + len, i + 1);
            out[len + 2] = kind;
            len += 3;
        }
        c.prev_state = kind;
    }
    if (last == 0) {
        rds_put16(out + 4, 1);
        out[6] = RDSCOL_LAST | RDSCOL_NOCHANGE;
        return 7;
    }
    // The end mark can be set only now, when it is known which entry turned out to be the last.
    out[last + 2] = static_cast<unsigned char>(out[last + 2] | RDSCOL_LAST);
    return static_cast<int>(len);
}

// Applies one encoded row to the row buffer: bytes consumed, 0 at the end
// mark, -1 for an encoding that does not fit the set.
static int expand_row(Rds *rds, const unsigned char *in, size_t avail)
{
    if (avail < 4)
        return -1;
    if (rds_get32(in) == 0)
        return 0;
    size_t pos = 4;
    for (;;) {
        if (pos + 3 > avail)
            return -1;
        int col = rds_get16(in + pos) - 1;
        uint8_t state = in[pos + 2];
        pos += 3;
        if (col < 0 || col >= rds->nr_cols)
            return -1;
        RdsColumn &c = rds->columns[col];
        // An entry without kind bits, such as the one of an unchanged row, keeps what the column
        // held before. Otherwise the entry's state takes over.
        if (state & RDSCOL_KIND)
            c.state = state;
        else
            c.state = static_cast<uint8_t>((c.state & RDSCOL_KIND) | state);
        // A column that holds no value (NULL, cleared, unreferenced) keeps
        // no bytes of an earlier row: the row shows it zeroed.
        if ((state & RDSCOL_KIND) && !(state & RDSCOL_VALUE))
            std::memset(rds->row_buffer + c.offset, 0, static_cast<size_t>(rds_col_bytes(c)));
        if (state & RDSCOL_VALUE) {
            int bytes = rds_col_bytes(c);
            if (c.type == RDS_VSTRING) {
                if (pos + 2 > avail)
                    return -1;
                int n = rds_get16(in + pos);
                pos += 2;
                // The length comes from the stored bytes, so it is held against both the column's
                // width and the bytes at hand before anything is copied.
                if (n > bytes || pos + static_cast<size_t>(n) > avail)
                    return -1;
                std::memcpy(rds->row_buffer + c.offset, in + pos, static_cast<size_t>(n));
                // Puts back the trailing blanks that reduce_row cut off, so the text fills its
                // column and nothing of a longer earlier value shows through.
                std::memset(rds->row_buffer + c.offset + n, ' ', static_cast<size_t>(bytes - n));
                pos += static_cast<size_t>(n);
            } else {
                if (pos + static_cast<size_t>(bytes) > avail)
                    return -1;
                rds_copy_bytes(rds->row_buffer + c.offset, in + pos, bytes);
                pos += static_cast<size_t>(bytes);
            }
        }
        if (state & RDSCOL_LAST)
            return static_cast<int>(pos);
    }
}

// ---------------------------------------------------------------- filling

int rds_start_put(Rds *rds)
{
    if (!rds)
        return -1;
    // Moves the put position back to the start without freeing storage or lowering `used`;
    // rds_reset does that.
    rds->tot_entry = rds->cur = 0;
    if (rds->flags & RDS_REDUCED) {
        // A reduced set is refilled from its start; the first row is whole.
        rds->byte_pos = 0;
        for (int i = 0; i < rds->nr_cols; ++i)
            rds->columns[i].prev_state = 0;
    }
    return 0;
}

static int rds_write_fixed(Rds *rds, int32_t r, const unsigned char *row)
{
    // Slot r begins at r times the stride. With a stride of 102, slot 3 lies at byte 306 and its
    // state bytes at 406. Rows of no bytes are counted but not stored.
    uint64_t stride = rds_stride(rds);
    if (stride == 0)
        return 0;
    if (!rds_states(rds))
        return rds_write(rds, static_cast<uint64_t>(r) * stride, row, stride);
    unsigned char *buf = rds_write_scratch;
    std::memcpy(buf, row, rds->row_size);
    // The states stored are those the columns have at this moment, so the caller has to set them
    // before each put.
    rds_pack_states(rds, buf + rds->row_size);
    return rds_write(rds, static_cast<uint64_t>(r) * stride, buf, stride);
}

// Appends a row in one of three forms: coded against the previous one, fixed with states, or
// fixed. The counters advance once the bytes are stored, so a failed write is not counted. Indexed
// sets are refused, as their rows must also enter the index.
int rds_put_seq(Rds *rds, const unsigned char *row)
{
    if (!rds || (rds->flags & RDS_INDEXED))
        return RDS_ILLEGAL();
#ifdef QP_RDS_SERVER
    // The set holds the client's float format; the caller's row is left as
    // the driver gave it.
    if (rds->float_cols && dbs_server) {
        // The copy is static because a row may be too large for the stack; it is valid just until
        // the next put.
        static unsigned char converted[RDS_MAX_SIZE + 8];
        std::memcpy(converted, row, rds->row_size);
        rds_convert_flt(rds, converted, RDS_DRIVER_FLOAT_FORMAT, dbs_server->client_float_format);
        row = converted;
    }
#endif
    if (rds->flags & RDS_REDUCED) {
        static std::vector<unsigned char> out;
        size_t bound = rds_reduced_bound(rds);
        if (out.size() < bound)
            out.resize(bound);
        // cur + 1 is the row number, so the first row after a start or a reset has number 1 and is
        // written whole.
        int n = reduce_row(rds, rds->row_buffer, row, out.data(), rds->cur + 1);
        if (rds_write(rds, rds->byte_pos, out.data(), static_cast<uint64_t>(n)) < 0)
            return -1;
        rds->byte_pos += static_cast<uint64_t>(n);
    } else if (rds_write_fixed(rds, rds->cur, row) < 0) {
        return -1;
    }
    ++rds->cur;
    ++rds->tot_entry;
    return 0;
}

// Lets the caller build a fixed row directly in its page and spares a copy. Null is no error but
// means that rds_put_seq must be used, for example when the row would cross a page border. The row
// counts only after rds_put_seq_room_done.
unsigned char *rds_put_seq_room(Rds *rds)
{
    if (!rds || (rds->flags & (RDS_INDEXED | RDS_REDUCED)) || rds_states(rds) || rds->float_cols || rds->row_size == 0)
        return nullptr;
    uint64_t stride = rds->row_size;
    uint64_t offset = static_cast<uint64_t>(rds->cur) * stride;
    uint64_t at = offset % RDS_PAGE_SIZE;
    // With rows of 100 bytes, slot 40 begins at 4000 and would end at 4100, past its page of 4096,
    // so no room is given for it.
    if (offset > rds->used || offset + stride > RDS_MEM_LIMIT || at + stride > RDS_PAGE_SIZE)
        return nullptr;
    unsigned char *&page = rds->pages[offset / RDS_PAGE_SIZE];
    if (!page && !(page = rds_take_page()))
        return nullptr;
    // A page from the pool may hold bytes of another set, and the caller may fill in just some of
    // the columns.
    std::memset(page + at, 0, stride);
    return page + at;
}

// Completes rds_put_seq_room by raising `used` and the counters. It must follow a call that
// returned room, with no other put between the two, since the slot is worked out again from cur.
int rds_put_seq_room_done(Rds *rds)
{
    if (!rds)
        return RDS_ILLEGAL();
    uint64_t end = static_cast<uint64_t>(rds->cur + 1) * rds->row_size;
    if (end > rds->used)
        rds->used = end;
    ++rds->cur;
    ++rds->tot_entry;
    return 0;
}

// With replace the row overwrites the slot listed at pos, and the index stays as it is. Without it
// the row goes into a new slot whose number is inserted at pos, where pos may equal the row count
// to append.
int rds_put_idx(Rds *rds, const unsigned char *row, int32_t pos, int replace)
{
    if (!rds || !(rds->flags & RDS_INDEXED))
        return RDS_ILLEGAL();
    if (replace) {
        if (pos < 0 || pos >= rds->tot_entry)
            return RDS_ILLEGAL();
        return rds_write_fixed(rds, rds->index[pos], row);
    }
    if (pos < 0 || pos > rds->tot_entry) {
        rds_report(0, "InsIdx too large (rds->tot_entry %d ins_idx %d)\n", rds->tot_entry, pos);
        return -1;
    }
    if (rds->next_row == RDS_DELETED)
        return RDS_ILLEGAL();
    // The row is stored before the index changes. If a later step fails, the slot is not listed
    // and next_row has not moved, so the next insert writes over it.
    if (rds_write_fixed(rds, rds->next_row, row) < 0)
        return -1;
    if (rds->tot_entry == rds->index_cap) {
        // The index grows by 256 entries into a new block; the old one is freed only after its
        // entries have been copied.
        auto *grown = static_cast<int32_t *>(rds_alloc(rds->mal_id, sizeof(int32_t) * static_cast<size_t>(rds->index_cap + 256)));
        if (!grown)
            return -1;
        std::memcpy(grown, rds->index, sizeof(int32_t) * static_cast<size_t>(rds->index_cap));
        mal_free(rds->index);
        rds->index = grown;
        rds->index_cap += 256;
    }
    // Source and target overlap, hence memmove. With index 5, 9 and next_row 12, an insert at 1
    // gives 5, 12, 9.
    std::memmove(rds->index + pos + 1, rds->index + pos, sizeof(int32_t) * static_cast<size_t>(rds->tot_entry - pos));
    rds->index[pos] = rds->next_row++;
    ++rds->tot_entry;
    ++rds->cur;
    return 0;
}

int rds_put_first(Rds *rds, const unsigned char *row) { return rds_put_idx(rds, row, 0, 0); }

// Overwrites the row that was read or inserted last, which stands one before cur. Before the first
// read cur is 0, and the position -1 is refused by rds_put_idx.
int rds_put_back(Rds *rds, const unsigned char *row)
{
    if (!rds || !(rds->flags & RDS_INDEXED))
        return RDS_ILLEGAL();
    return rds_put_idx(rds, row, rds->cur - 1, 1);
}

// Reads the stored row at index position pos (with its state bytes).
static int rds_read_pos(Rds *rds, int32_t pos, unsigned char *row, unsigned char *states)
{
    // Turns a logical position into a slot; a set without an index has its rows in order, so both
    // numbers are the same.
    int32_t r = rds->index ? rds->index[pos] : pos;
    uint64_t stride = rds_stride(rds);
    if (stride == 0)
        return 0;
    unsigned char *buf = rds_read_scratch;
    if (rds_read(rds, static_cast<uint64_t>(r) * stride, buf, stride) != static_cast<int64_t>(stride))
        return -1;
    std::memcpy(row, buf, rds->row_size);
    if (states && rds_states(rds))
        std::memcpy(states, buf + rds->row_size, static_cast<size_t>(rds_state_bytes(rds)));
    return 0;
}

// The stored bytes of row slot r: in place when they lie within one memory
// page, else copied into `scratch`; none on a storage error.
static const unsigned char *rds_peek(Rds *rds, int32_t r, unsigned char *scratch)
{
    uint64_t stride = rds_stride(rds);
    uint64_t offset = static_cast<uint64_t>(r) * stride;
    uint64_t at = offset % RDS_PAGE_SIZE;
    // Rows in the overflow file or across a page border fail this test and are copied. The pointer
    // returned may thus lead into the page itself, where a later write to that slot would show
    // through.
    if (offset + stride <= rds->used && offset < RDS_MEM_LIMIT && at + stride <= RDS_PAGE_SIZE) {
        const unsigned char *page = rds->pages[offset / RDS_PAGE_SIZE];
        if (page)
            return page + at;
    }
    if (rds_read(rds, offset, scratch, stride) != static_cast<int64_t>(stride))
        return nullptr;
    return scratch;
}

// The stored bytes the last successful search found (until the next write).
static const unsigned char *rds_found_row = nullptr;

// Binary search over the index: 1 found at *pos, 0 not found (*pos the
// insertion point), -1 error.
static int rds_stat_srch(Rds *rds, const unsigned char *row, int32_t *pos, const int16_t *order, bool with_states)
{
    // The probes read stored state bytes into their own buffer, so the new
    // row's column states are never touched by the search.
    unsigned char *own = rds_own_states;
    bool states = with_states && rds_states(rds);
    if (states)
        rds_pack_states(rds, own);
    rds_found_row = nullptr;
    // Rows of no bytes are all equal, so any row in the set is a match at position 0.
    if (rds_stride(rds) == 0) {
        *pos = 0;
        return rds->tot_entry > 0 ? 1 : 0;
    }
    int32_t lo = 0, hi = rds->tot_entry - 1, at = 0;
    int found = 0, cmp = 0;
    while (lo <= hi) {
        // This form of the middle avoids adding lo and hi, whose sum could pass the range of 32
        // bits.
        at = lo + (hi - lo) / 2;
        const unsigned char *stored = rds_peek(rds, rds->index ? rds->index[at] : at, rds_probe_row);
        if (!stored) {
            found = -1;
            break;
        }
        cmp = rds_compare(rds, row, stored, order, states ? own : nullptr, states ? stored + rds->row_size : nullptr);
        if (cmp == 0) {
            found = 1;
            rds_found_row = stored;
            break;
        }
        if (cmp < 0)
            hi = at - 1;
        else
            lo = at + 1;
    }
    // On a miss the last comparison decides the side. With keys 10, 20, 30 the search for 25
    // probes 20, then 30, and gives 2; the search for 35 ends at 30 and gives 3.
    if (found == 1)
        *pos = at;
    else
        *pos = rds->tot_entry == 0 ? 0 : (cmp > 0 ? at + 1 : at);
    return found;
}

// Searches by the given order, or the set's own when none is given. The rows must already stand in
// that order for halving to work. States are left out, so columns are compared by their bytes
// alone. On a hit buf receives the stored row.
int rds_srch(Rds *rds, const unsigned char *row, int32_t *pos, unsigned char *buf, const int16_t *order)
{
    if (!rds || !(rds->flags & RDS_INDEXED))
        return RDS_ILLEGAL();
    int found = rds_stat_srch(rds, row, pos, order ? order : rds->order, false);
    if (found == 1 && buf)
        rds_read_pos(rds, *pos, buf, nullptr);
    return found;
}

int rds_put_order(Rds *rds, const unsigned char *row)
{
    if (!rds || !(rds->flags & RDS_INDEXED))
        return RDS_ILLEGAL();
    // A set without an order is reported, yet the row is kept by appending it.
    if (!rds->order) {
        RDS_ILLEGAL();
        return rds_put_idx(rds, row, rds->tot_entry, 0);
    }
    int32_t pos = 0;
    // A found row still gives a place to insert. Rows with equal keys end up side by side, but in
    // no set order among themselves.
    if (rds_stat_srch(rds, row, &pos, rds->order, true) < 0)
        return -1;
    return rds_put_idx(rds, row, pos, 0);
}

// Returns 0 both when the row was inserted and when an equal one was there already. Equality is
// judged by the order columns, or by all columns if the set has no order.
int rds_put_unique(Rds *rds, const unsigned char *row)
{
    if (!rds || !(rds->flags & RDS_INDEXED))
        return RDS_ILLEGAL();
    int32_t pos = 0;
    int found = rds_stat_srch(rds, row, &pos, rds->order, true);
    if (found < 0)
        return -1;
    if (found == 1)
        return 0;
    return rds_put_idx(rds, row, pos, 0);
}

// A first column without a value is dropped quietly when the set has no room for states, as its
// bytes would otherwise pass for a real value.
int rds_put_unique_value(Rds *rds, const unsigned char *row)
{
    if (rds && !(rds->flags & RDS_STATES) && rds->nr_cols && !(rds->columns[0].state & RDSCOL_VALUE))
        return 0;
    return rds_put_unique(rds, row);
}

// ---------------------------------------------------------------- compare

static int64_t rds_int_at(const RdsColumn &c, const unsigned char *p)
{
    // Bytes are unsigned, while shorts and longs are signed with the high byte first: ff as a byte
    // is 255, ff ff as a short is -1.
    switch (c.type) {
    case RDS_BYTE: return p[0];
    case RDS_SHORT: return static_cast<int16_t>(rds_get16(p));
    default: return static_cast<int32_t>(rds_get32(p));
    }
}
// Copied with memcpy, since the packed row gives no alignment. Floats stand in the host's byte
// order here, unlike integers.
static double rds_real_at(const RdsColumn &c, const unsigned char *p)
{
    if (c.type == RDS_FLOAT) {
        float f;
        std::memcpy(&f, p, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, p, sizeof d);
    return d;
}

static int rds_compare_col(const RdsColumn &c, const unsigned char *a, const unsigned char *b)
{
    int dept = c.dept ? c.dept : 1;
    if (c.type == RDS_LONG && dept == 1) {   // the common key, without the element loop
        int32_t x = static_cast<int32_t>(rds_get32(a)), y = static_cast<int32_t>(rds_get32(b));
        return x < y ? -1 : x > y ? 1 : 0;
    }
    switch (c.type) {
    case RDS_BYTE:
    case RDS_SHORT:
    case RDS_LONG:
        // Array elements are compared in turn and the first difference decides, as with words in a
        // dictionary.
        for (int e = 0; e < dept; ++e) {
            int64_t x = rds_int_at(c, a + e * c.size), y = rds_int_at(c, b + e * c.size);
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    case RDS_FLOAT:
    case RDS_DOUBLE:
        for (int e = 0; e < dept; ++e) {
            double x = rds_real_at(c, a + e * c.size), y = rds_real_at(c, b + e * c.size);
            if (x != y) return x < y ? -1 : 1;
        }
        return 0;
    case RDS_STRING:
    case RDS_VSTRING: {
        // Equal bytes are equal texts; otherwise the collation decides, with
        // trailing blanks not significant.
        int n = rds_col_bytes(c);
        if (std::memcmp(a, b, static_cast<size_t>(n)) == 0)
            return 0;
        return ZSSmbs_strcmp_with_padding(reinterpret_cast<const char *>(a), n, reinterpret_cast<const char *>(b), n);
    }
    default:
        rds_report(0, "Unknown type %d in rds_compare_col", c.type);
        return 0;
    }
}

// Walks the columns of the order, or every column when order is null, until one differs. With the
// order 2, -1, 0 the second column sorts ascending and the first one breaks ties descending.
// Without state bytes a column counts as holding a value.
int rds_compare(Rds *rds, const unsigned char *a, const unsigned char *b, const int16_t *order,
                const unsigned char *states_a, const unsigned char *states_b)
{
    for (int k = 0; order ? order[k] != 0 : k < rds->nr_cols; ++k) {
        int col = order ? (order[k] < 0 ? -order[k] : order[k]) - 1 : k;
        bool desc = order && order[k] < 0;
        if (col < 0 || col >= rds->nr_cols)
            continue;
        const RdsColumn &c = rds->columns[col];
        int r;
        // Codes are compared before bytes: values come first, then unreferenced, cleared and null
        // ones. Two columns with the same code other than 0 are equal whatever bytes they hold. A
        // descending column turns this round, so nulls come first.
        int sa = states_a ? (states_a[col / 4] >> (2 * (col % 4))) & 3 : 0;
        int sb = states_b ? (states_b[col / 4] >> (2 * (col % 4))) & 3 : 0;
        if (sa != sb)
            r = sa < sb ? -1 : 1;
        else if (sa != 0)
            r = 0;
        else
            r = rds_compare_col(c, a + c.offset, b + c.offset);
        if (r)
            return desc ? -r : r;
    }
    return 0;
}

static Rds *rds_sorting = nullptr;
int qsort_compare(const void *a, const void *b)
{
    // A sort callback takes no context, so the set is handed over by a call made beforehand with
    // `a` pointing to the deleted mark and `b` to the set. It stays in force until the next such
    // call.
    if (*static_cast<const int32_t *>(a) == RDS_DELETED) {
        rds_sorting = const_cast<Rds *>(static_cast<const Rds *>(b));
        return 0;
    }
    Rds *rds = rds_sorting;
    if (!rds)
        return 0;
    uint64_t stride = rds_stride(rds);
    int32_t ra = *static_cast<const int32_t *>(a), rb = *static_cast<const int32_t *>(b);
    if (stride == 0 || ra < 0 || rb < 0 || ra == RDS_DELETED || rb == RDS_DELETED)
        return 0;
    // Both rows are needed at once, so each has its own scratch buffer. The write scratch is free
    // for this, as no row is being put during a sort.
    const unsigned char *x = rds_peek(rds, ra, rds_read_scratch), *y = rds_peek(rds, rb, rds_write_scratch);
    if (!x || !y)
        return 0;
    bool st = rds_states(rds);
    return rds_compare(rds, x, y, rds->order, st ? x + rds->row_size : nullptr, st ? y + rds->row_size : nullptr);
}

// ---------------------------------------------------------------- groups

static const char *const rds_func_names[] = {"", "MIN", "MAX", "COUNT", "SUM(long)", "AVG(long)",
                                             "SUM(dbl)", "AVG(dbl)", "REFCNTD", "REFCNTU"};
// The table position is the function number, so the order of the names must follow the RDS_FUNC
// values. Number 0 and numbers above 9 give the fallback text.
const char *rds_group_func(int function)
{
    return function >= 1 && function <= 9 ? rds_func_names[function] : "Unknown RDS function";
}

// The column counts from 0, as in the aggregate list. 0 means no aggregate, and it is also the
// result for a set without a group, which is reported.
int func_in_rds(Rds *rds, int column)
{
    if (!rds->group)
        return RDS_ILLEGAL(), 0;
    for (int i = 0; i < rds->group->n_aggr; ++i)
        if (rds->group->aggr[i].column == column)
            return rds->group->aggr[i].function;
    return 0;
}

// Keeps the low bytes without a range check: 300 stored in a byte column becomes 44.
static void rds_store_int(const RdsColumn &c, unsigned char *p, int64_t v)
{
    switch (c.type) {
    case RDS_BYTE: p[0] = static_cast<unsigned char>(v); break;
    case RDS_SHORT: rds_put16(p, static_cast<int>(v & 0xffff)); break;
    default: rds_put32(p, static_cast<uint32_t>(v & 0xffffffff)); break;
    }
}
static void rds_store_real(const RdsColumn &c, unsigned char *p, double v)
{
    if (c.type == RDS_FLOAT) {
        float f = static_cast<float>(v);
        std::memcpy(p, &f, sizeof f);
    } else {
        std::memcpy(p, &v, sizeof v);
    }
}

#ifndef QP_RDS_SERVER
// The action of a reference-counter column: REFCNTD reads bits 0-2 of the
// action word, REFCNTU bits 3-5.
static int rds_refcount_action(int function, int action)
{
    // One action word serves both counters. Action 17 is 2 * 8 + 1, so REFCNTD sees 1 and REFCNTU
    // sees 2.
    return function == RDS_FUNC_REFCNTD ? action & 7 : (action >> 3) & 7;
}

// A new group's counter from the row's value.
static void rds_refcount_new(const RdsColumn &c, unsigned char *stored, int function, int action)
{
    // The new row's counter column holds the amount, and it is replaced by twice that amount with
    // the sign of the action. An amount of 1 becomes 2 for action 1, -2 for action 2 and 3 for
    // action 3.
    unsigned char *p = stored + c.offset;
    int64_t v = rds_int_at(c, p), n;
    switch (rds_refcount_action(function, action)) {
    case 1: n = 2 * v; break;
    case 2: n = -2 * v; break;
    case 3: n = 2 * v + 1; break;
    default: n = 0; break;
    }
    rds_store_int(c, p, n);
}

// An existing group's counter: 1 when it changed.
static int rds_refcount_update(const RdsColumn &c, unsigned char *s, int function, int action)
{
    // Counters move in steps of 2, so adding and subtracting leave the lowest bit alone, the one
    // that action 3 sets. Action 3 overwrites the counter with 1 and reports a change just when it
    // held something else.
    int64_t v = rds_int_at(c, s);
    switch (rds_refcount_action(function, action)) {
    case 1: rds_store_int(c, s, v + 2); return 1;
    case 2: rds_store_int(c, s, v - 2); return 1;
    case 3: rds_store_int(c, s, 1); return v != 1;
    default: return 0;
    }
}
#endif

// Updates the stored row's aggregates from the new row: 1 when it changed.
static int rds_upd_group(Rds *rds, unsigned char *stored, const unsigned char *row, int action)
{
    // Tells the caller whether the stored row must be written back. A new value that beats neither
    // a minimum nor a maximum, or a sum with 0, leaves it 0 and saves the write.
    int changed = 0;
    for (int i = 0; i < rds->group->n_aggr; ++i) {
        const RdsGroupEntry &g = rds->group->aggr[i];
        if (g.column < 0 || g.column >= rds->nr_cols)
            continue;
        const RdsColumn &c = rds->columns[g.column];
        unsigned char *s = stored + c.offset;
        const unsigned char *n = row + c.offset;
        // Counting ignores the row's own value and treats the column as a 4-byte integer, whatever
        // its type says.
        if (g.function == RDS_FUNC_COUNT) {
            rds_put32(s, rds_get32(s) + 1);
            changed = 1;
            continue;
        }
        if (g.function == RDS_FUNC_NONE || g.function == RDS_FUNC_EXISTS)
            continue;
#ifndef QP_RDS_SERVER
        if (g.function == RDS_FUNC_REFCNTD || g.function == RDS_FUNC_REFCNTU) {
            changed |= rds_refcount_update(c, s, g.function, action);
            continue;
        }
#endif
        switch (c.type) {
        case RDS_BYTE:
        case RDS_SHORT:
        case RDS_LONG: {
            int64_t a = rds_int_at(c, s), b = rds_int_at(c, n);
            // An average is only summed up here, exactly like a sum. Dividing by the number of
            // rows is left to the reader of the set.
            if (g.function == RDS_FUNC_MIN) { if (b < a) { rds_store_int(c, s, b); changed = 1; } }
            else if (g.function == RDS_FUNC_MAX) { if (b > a) { rds_store_int(c, s, b); changed = 1; } }
            else if (g.function == RDS_FUNC_SUM_LONG || g.function == RDS_FUNC_AVG_LONG) { if (b) { rds_store_int(c, s, a + b); changed = 1; } }
            else rds_report(0, "Illegal function in upd_group (%d)", g.function);
            break;
        }
        case RDS_FLOAT:
        case RDS_DOUBLE: {
            double a = rds_real_at(c, s), b = rds_real_at(c, n);
            if (g.function == RDS_FUNC_MIN) { if (b < a) { rds_store_real(c, s, b); changed = 1; } }
            else if (g.function == RDS_FUNC_MAX) { if (b > a) { rds_store_real(c, s, b); changed = 1; } }
            else if (g.function == RDS_FUNC_SUM_DBL || g.function == RDS_FUNC_AVG_DBL) { if (b != 0.0) { rds_store_real(c, s, a + b); changed = 1; } }
            else rds_report(0, "Illegal function in upd_group (%d)", g.function);
            break;
        }
        case RDS_STRING:
        case RDS_VSTRING: {
            if (g.function != RDS_FUNC_MIN && g.function != RDS_FUNC_MAX) {
                rds_report(0, "Illegal function for strings\n");
                return 0;
            }
            // Strings compare as in a search, by collation and without trailing blanks, so a
            // minimum agrees with the sort order of the set.
            int r = rds_compare_col(c, n, s);
            if ((g.function == RDS_FUNC_MIN && r < 0) || (g.function == RDS_FUNC_MAX && r > 0)) {
                std::memcpy(s, n, static_cast<size_t>(rds_col_bytes(c)));
                changed = 1;
            }
            break;
        }
        default:
            rds_report(0, "Illegal type in upd_group (%d)", c.type);
            break;
        }
    }
    return changed;
}

// Folds a row into the group with the same key or starts a new one. With a group on column 1 and a
// sum on column 2, the rows (1,5), (1,3) and (2,4) leave (1,8) and (2,4). The result is 0 also
// when the group did not change.
int rds_put_group(Rds *rds, const unsigned char *row, int action)
{
    if (!rds || !rds->group || !(rds->flags & RDS_INDEXED))
        return RDS_ILLEGAL();
    int32_t pos = 0;
    int found;
    // Cleared so that a row left from an earlier search is not taken for this group when no search
    // is made below.
    rds_found_row = nullptr;
    if (!rds->group->group_cols)
        found = rds->tot_entry > 0 ? 1 : 0;
    else if ((found = rds_stat_srch(rds, row, &pos, rds->group->group_cols, true)) < 0)
        return -1;
    unsigned char *stored = rds_group_row;
    // The group row is worked on in a copy. The search result points into storage or a probe
    // buffer, and the copy also spares a second read of the same row.
    if (found) {
        if (rds_found_row)
            std::memcpy(stored, rds_found_row, rds->row_size);
        else if (rds_read_pos(rds, pos, stored, nullptr) < 0)
            return -1;
        if (rds_upd_group(rds, stored, row, action))
            return rds_put_idx(rds, stored, pos, 1);
        return 0;
    }
    // The first row of a group is its own minimum, maximum and sum, so it is stored as it came.
    // Counts and reference counters need a start value of their own.
    std::memcpy(stored, row, rds->row_size);
    for (int i = 0; i < rds->group->n_aggr; ++i) {
        const RdsGroupEntry &g = rds->group->aggr[i];
        if (g.function == RDS_FUNC_COUNT && g.column >= 0 && g.column < rds->nr_cols)
            rds_put32(stored + rds->columns[g.column].offset, 1);
#ifndef QP_RDS_SERVER
        else if ((g.function == RDS_FUNC_REFCNTD || g.function == RDS_FUNC_REFCNTU) && g.column >= 0 &&
                 g.column < rds->nr_cols)
            rds_refcount_new(rds->columns[g.column], stored, g.function, action);
#endif
    }
    return rds_put_idx(rds, stored, pos, 0);
}

// ---------------------------------------------------------------- float formats

// Rows read back give the driver its own format again (server build).
static void rds_floats_to_driver(Rds *rds, unsigned char *row)
{
#ifdef QP_RDS_SERVER
    // The reverse of the conversion in rds_put_seq, applied to the caller's copy; the stored row
    // keeps the client's format.
    if (rds->float_cols && dbs_server)
        rds_convert_flt(rds, row, dbs_server->client_float_format, RDS_DRIVER_FLOAT_FORMAT);
#else
    (void)rds;
    (void)row;
#endif
}

#ifdef QP_RDS_SERVER
// Lists the float columns if client and driver formats differ. The list is also the switch that
// turns on conversion in puts and gets, so it belongs before the first row. A second call finds
// the list and does nothing.
int rds_check_convert_flt(Rds *rds)
{
    if (!rds)
        return -1;
    if (rds->float_cols || !dbs_convert_flt_necessary())
        return 0;
    int n = 0;
    for (int i = 0; i < rds->nr_cols; ++i)
        if (rds->columns[i].type == RDS_FLOAT || rds->columns[i].type == RDS_DOUBLE)
            ++n;
    if (n == 0)
        return 0;
    auto *list = static_cast<int16_t *>(rds_alloc(rds->mal_id, sizeof(int16_t) * static_cast<size_t>(n + 1)));
    if (!list)
        return -1;
    n = 0;
    for (int i = 0; i < rds->nr_cols; ++i)
        if (rds->columns[i].type == RDS_FLOAT || rds->columns[i].type == RDS_DOUBLE)
            list[n++] = static_cast<int16_t>(i);
    // Column numbers count from 0 here, so the list ends with -1 and not with 0.
    list[n] = -1;
    rds->float_cols = list;
    return 0;
}

// One column's elements: dept of them, or for dept 1 as many as fit the size.
static void rds_convert_col(const RdsColumn &c, unsigned char *p, int from, int to)
{
    // A column of dept 1 can still hold several numbers, because buffered rows carry an array as
    // one large size: a double column of size 24 and dept 1 has 3 elements.
    int width = c.type == RDS_FLOAT ? 4 : 8;
    int n = c.dept > 1 ? c.dept : c.size / width;
    int step = c.dept > 1 ? c.size : width;
    // Elements narrower than the number would make the conversion write over its neighbour, so
    // such a column is left as it is.
    if (step < width)
        return;
    for (int e = 0; e < n; ++e) {
        if (c.type == RDS_FLOAT)
            al_convert_float(p + e * step, from, to);
        else
            al_convert_double(p + e * step, from, to);
    }
}

int rds_convert_flt(Rds *rds, unsigned char *row, int from, int to)
{
    if (!rds || !row)
        return -1;
    if (!rds->float_cols || from == to)
        return 0;
    for (const int16_t *f = rds->float_cols; *f >= 0; ++f) {
        if (*f >= rds->nr_cols)
            continue;
        const RdsColumn &c = rds->columns[*f];
        // Columns without a value hold no number and are passed over. The states must therefore
        // belong to the same row as the bytes.
        if (c.state & RDSCOL_VALUE)
            rds_convert_col(c, row + c.offset, from, to);
    }
    return 0;
}

// Rewrites the rows already stored, in contrast to rds_convert_flt, which works on one row in
// memory. It acts on sets with a single float column; reduced sets are refused, because their rows
// have no fixed places.
int rds_set_convert_floats(Rds *rds, int from, int to)
{
    if (!rds)
        return -1;
    if (rds->flags & RDS_REDUCED)
        return RDS_ILLEGAL();
    if (rds->nr_cols != 1 || from == to)
        return 0;
    const RdsColumn &c = rds->columns[0];
    if (c.type != RDS_FLOAT && c.type != RDS_DOUBLE)
        return 0;
    uint64_t stride = rds_stride(rds);
    unsigned char *buf = rds_read_scratch;
    // Goes from slot to slot over the stored bytes, so rows no longer listed in an index are
    // converted too. Each row is written back to where it was read, so `used` does not change.
    for (uint64_t at = 0; stride && at + stride <= rds->used; at += stride) {
        if (rds_read(rds, at, buf, stride) != static_cast<int64_t>(stride))
            return -1;
        rds_convert_col(c, buf + c.offset, from, to);
        if (rds_write(rds, at, buf, stride) < 0)
            return -1;
    }
    return 0;
}
#endif

// ---------------------------------------------------------------- reading

int rds_start_get_seq(Rds *rds)
{
    if (!rds)
        return -1;
    // Both positions go back: cur counts rows in every form, and byte_pos finds the next row in a
    // reduced set. Row 1 is whole, so the row buffer needs no clearing.
    rds->cur = 0;
    rds->byte_pos = 0;
    return 0;
}

// Reads the next row: 0 for a row, 1 at the end, -1 on an error. The columns' states are set to
// those of the row where the form carries them. A null row moves on without a copy.
int rds_get_seq(Rds *rds, unsigned char *row)
{
    if (!rds)
        return -1;
    if (rds->flags & RDS_REDUCED) {
        if (rds->cur >= rds->tot_entry || rds->byte_pos >= rds->used)
            return 1;
        size_t bound = rds_reduced_bound(rds);
        // The length of a reduced row is known only after decoding, so as many bytes as the
        // longest row can take are fetched, or what is left.
        uint64_t want = rds->used - rds->byte_pos < bound ? rds->used - rds->byte_pos : bound;
        uint64_t at = rds->byte_pos % RDS_PAGE_SIZE;
        const unsigned char *page = rds->pages && rds->byte_pos < RDS_MEM_LIMIT ? rds->pages[rds->byte_pos / RDS_PAGE_SIZE] : nullptr;
        const unsigned char *from;
        size_t got;
        static std::vector<unsigned char> in;
        if (page && at + want <= RDS_PAGE_SIZE) {
            // The bytes a copy would give lie in one page: decode them there.
            from = page + at;
            got = static_cast<size_t>(want);
        } else {
            if (in.size() < bound)
                in.resize(bound);
            int64_t read = rds_read(rds, rds->byte_pos, in.data(), bound);
            if (read < 0)
                return -1;
            from = in.data();
            got = static_cast<size_t>(read);
        }
        int n = expand_row(rds, from, got);
        if (n < 0) {
            // A row that names a column the set lacks, a text longer than
            // its column or entries past the stored bytes: the rows came
            // from outside, and the caller answers with 511.
            rds_report(0, "Bad row %d at byte %llu of RDS\n", rds->cur + 1, static_cast<unsigned long long>(rds->byte_pos));
            rds_errno = RDS_BAD_ROW;
            return -1;
        }
        if (n == 0)
            return 1;
        // Advances by what the row really took and not by what was fetched; the rest is read again
        // as part of the next row.
        rds->byte_pos += static_cast<uint64_t>(n);
        ++rds->cur;
        if (row) {
            std::memcpy(row, rds->row_buffer, rds->row_size);
            rds_floats_to_driver(rds, row);
        }
        return 0;
    }
    // Entries marked by rds_del_curr stay in the index until a cleanup, so reading steps over them
    // here.
    while (rds->index && rds->cur < rds->tot_entry && rds->index[rds->cur] == RDS_DELETED)
        ++rds->cur;
    if (rds->cur >= rds->tot_entry)
        return 1;
    // The stored row is read where it lies when it lies in one page, and
    // copied once into the caller's row.
    if (uint64_t stride = rds_stride(rds); stride > 0) {
        const unsigned char *stored = rds_peek(rds, rds->index ? rds->index[rds->cur] : rds->cur, rds_read_scratch);
        if (!stored)
            return -1;
        // The state bytes go through the row buffer, where the caller can still find them after
        // the read, and from there into the columns.
        if (rds_states(rds)) {
            std::memcpy(rds->row_buffer, stored + rds->row_size, static_cast<size_t>(rds_state_bytes(rds)));
            rds_unpack_states(rds, rds->row_buffer);
        }
        if (row) {
            std::memcpy(row, stored, rds->row_size);
            rds_floats_to_driver(rds, row);
        }
    }
    ++rds->cur;
    return 0;
}

// Takes a row slot and not an index position, and leaves the read position alone. Reduced sets are
// refused, since a row there can be decoded only after the ones before it. The row's states go
// into the columns as in a sequential read.
int rds_get_idx(Rds *rds, unsigned char *row, int32_t r)
{
    if (!rds || r < 0 || (rds->flags & RDS_REDUCED))
        return RDS_ILLEGAL();
    uint64_t stride = rds_stride(rds);
    if (stride == 0)
        return 0;
    if (static_cast<uint64_t>(r) * stride >= rds->used) {
        rds_report(RDS_STORAGE_ERROR, "R: Part of overflow skipped (tot %llu offset %llu)\n",
                   static_cast<unsigned long long>(rds->used), static_cast<unsigned long long>(r) * stride);
        return -1;
    }
    unsigned char *buf = rds_read_scratch;
    if (rds_read(rds, static_cast<uint64_t>(r) * stride, buf, stride) != static_cast<int64_t>(stride))
        return -1;
    std::memcpy(row, buf, rds->row_size);
    if (rds_states(rds)) {
        std::memcpy(rds->row_buffer, buf + rds->row_size, static_cast<size_t>(rds_state_bytes(rds)));
        rds_unpack_states(rds, rds->row_buffer);
    }
    return 0;
}

int rds_skip_seq(Rds *rds, int n)
{
    if (!rds || n < 0)
        return RDS_ILLEGAL();
    if (rds->flags & RDS_REDUCED) {
        // Reduced rows have to be decoded one by one, because each builds on the row buffer the
        // last one left behind.
        for (int i = 0; i < n; ++i)
            if (rds_get_seq(rds, nullptr) != 0)
                return -1;
        return 0;
    }
    // Summed in 64 bits so that a large n cannot wrap. Deleted entries count as rows in this jump
    // until rds_cleanup takes them out.
    if (static_cast<int64_t>(rds->cur) + n > rds->tot_entry) {
        rds_report(0, "Skip to high (skip %d total %d cur %d)\n", n, rds->tot_entry, rds->cur);
        return -1;
    }
    rds->cur += n;
    return 0;
}

// Compares positions only, so entries marked as deleted at the end still count as rows to come. A
// missing set counts as finished.
int rds_get_eos(Rds *rds) { return !rds || rds->cur >= rds->tot_entry ? 1 : 0; }

// Gives the full row behind the last reduced put or get. For an empty set or another row form it
// is all zeros.
void rds_get_expand_row(Rds *rds, unsigned char *buf)
{
    if (rds->tot_entry == 0 || !(rds->flags & RDS_REDUCED))
        std::memset(buf, 0, rds->row_size);
    else
        std::memcpy(buf, rds->row_buffer, rds->row_size);
}

int rds_size_of_row(Rds *rds) { return rds ? rds->row_size : 0; }

int rds_full(Rds *rds, int n)
{
    static int rows_per_fetch = 0;
    // n of 0 asks for the default limit. It comes from the RDS_FULL variable, then from the
    // configuration, then it is 5; it is worked out at the first such call and kept for the life
    // of the process.
    if (n == 0) {
        if (rows_per_fetch == 0) {
            const char *env = std::getenv("RDS_FULL");
            int v = env ? std::atoi(env) : 0;
#ifdef QP_RDS_SERVER
            if (v <= 0 && dbs_server && dbs_server->rds_full > 0)
                v = dbs_server->rds_full;
#else
            if (v <= 0 && qpc_client()->rds_full() > 0)
                v = qpc_client()->rds_full();
#endif
            rows_per_fetch = v > 0 ? v : 5;
#ifdef QP_RDS_SERVER
            // The driver's query-server log class decides whether it shows.
            rds_trace("RDS_FULL: %d\n", rows_per_fetch);
#endif
        }
        n = rows_per_fetch;
    }
    return rds->tot_entry >= n ? 1 : 0;
}

// ---------------------------------------------------------------- deleting

int rds_del_curr(Rds *rds)
{
    // cur stands one past the row last read, so the row to delete is at cur - 1. The entry is just
    // marked, so a reading loop can delete as it goes without its positions moving.
    if (!rds || !rds->index || rds->cur < 1 || rds->cur > rds->tot_entry)
        return RDS_ILLEGAL();
    rds->index[rds->cur - 1] = RDS_DELETED;
    return 0;
}

// Closes the gaps left by deletions: 4, deleted, 7 becomes 4, 7. The order stays, and the bytes of
// the deleted rows remain in their slots.
int rds_cleanup(Rds *rds)
{
    if (!rds || !rds->index)
        return RDS_ILLEGAL();
    int32_t to = 0;
    for (int32_t i = 0; i < rds->tot_entry; ++i)
        if (rds->index[i] != RDS_DELETED)
            rds->index[to++] = rds->index[i];
    // Keeps the position within the shorter index. A position that lay behind a removed entry is
    // not moved along with its row.
    if (rds->cur > to)
        rds->cur = to;
    rds->tot_entry = to;
    return 0;
}

// Takes out one entry at once. It goes through rds_cleanup, so entries marked earlier disappear
// with it and later positions shift down.
int rds_del_idx(Rds *rds, int32_t pos)
{
    if (!rds || !rds->index || pos < 0 || pos >= rds->tot_entry)
        return RDS_ILLEGAL();
    rds->index[pos] = RDS_DELETED;
    return rds_cleanup(rds);
}

// ---------------------------------------------------------------- stream forms

static int rds_fail_stream(Stream *s) { return s->flags & (STREAM_EOF | STREAM_ERROR) ? -1 : 0; }

// Opens a set whose row is one plain string of bytes. The 12 extra bytes are as many as the three
// 4-byte columns that lead the form made from a table.
Rds *rds_open_dbs_update(int row_length, int mal_id)
{
    int size = 12 + row_length;
    if (row_length < 0 || size > RDS_MAX_SIZE)
        return nullptr;
    RdsColumn one[1] = {{.type = RDS_STRING, .size = static_cast<uint16_t>(size), .offset = 0, .dept = 1}};
    return rds_open(size, size, 1, one, mal_id, RDS_SEQUENTIAL);
}

#ifdef QP_RDS_SERVER
// Opens an indexed set of the given columns, with a 2-byte column in front if asked for. No order
// is set here, so unique puts compare all columns until the caller sets one.
Rds *rds_for_dups(DbsColumn *const *columns, int n, int with_compnr, int mal_id)
{
    if (!columns || n < 0)
        return nullptr;
    std::vector<RdsColumn> cols;
    if (with_compnr)
        cols.push_back({.type = RDS_SHORT, .size = 2, .offset = 0, .dept = 1});
    for (int i = 0; i < n; ++i) {
        RdsColumn c;
        if (!columns[i] || make_rds_from_dbs(&c, columns[i], 0) < 0)
            return nullptr;
        cols.push_back(c);
    }
    int offset = 0;
    for (RdsColumn &c : cols) {
        c.offset = static_cast<uint16_t>(offset);
        offset += rds_col_bytes(c);
        // Leaving the loop keeps an offset above the limit, and rds_open then refuses the size and
        // returns null.
        if (offset > RDS_MAX_SIZE)
            break;
    }
    return rds_open(offset, offset, static_cast<int>(cols.size()), cols.data(), mal_id, RDS_INDEXED | RDS_SEQUENTIAL);
}

// Opens a reduced set of three 4-byte columns and the table's base columns, with float conversion
// switched on where the client needs it. That has to be done before the first row goes in.
Rds *rds_open_dbs_update(const DbsTableDD *table, int mal_id)
{
    if (!table)
        return nullptr;
    std::vector<RdsColumn> cols(3, RdsColumn{.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1});
    for (int i = 0; i < table->column_count; ++i) {
        const DbsColumn &c = table->columns[i];
        if (!(c.flags & DBS_C_BASE))
            continue;
        RdsColumn rc;
        if (make_rds_from_dbs(&rc, &c, 0) < 0)
            return nullptr;
        // A buffered row carries each column whole: every element of an
        // array, every part of a split text (whose trailing blanks the
        // reduced row leaves out as the client's does, by its whole size).
        rc.size = static_cast<uint16_t>(get_base_column_size(&c));
        if ((c.type == DBS_T_STRING || c.type == DBS_T_ZSTRING) && !(c.flags & DBS_C_ARRAY))
            rc.type = rc.size > 8 ? RDS_VSTRING : RDS_STRING;
        cols.push_back(rc);
    }
    // The longest reduced row is added up with the offsets: 4 for the row number, 3 per entry, the
    // column bytes and 2 for each varying text. Past the limit the loop ends, and rds_open rejects
    // the size.
    int nr = static_cast<int>(cols.size()), offset = 0, reduce = 4 + 3 * nr;
    for (RdsColumn &c : cols) {
        c.offset = static_cast<uint16_t>(offset);
        offset += rds_col_bytes(c);
        reduce += rds_col_bytes(c) + (c.type == RDS_VSTRING ? 2 : 0);
        if (reduce > RDS_MAX_SIZE)
            break;
    }
    Rds *rds = rds_open(reduce, offset, nr, cols.data(), mal_id, RDS_REDUCED);
    if (rds && rds_check_convert_flt(rds) < 0) {
        rds_close(rds);
        return nullptr;
    }
    return rds;
}
#endif

// Writes the byte count, then the row count, then the bytes. An empty set is the single number 0
// with no row count behind it, and the readers rely on that.
int rds_write_to_sp(Rds *rds, Stream *stream)
{
    if (!rds)
        return -1;
    if (rds->index) {
        // An indexed set goes out in its logical order, deleted entries left out.
        int32_t live = 0;
        for (int32_t i = 0; i < rds->tot_entry; ++i)
            if (rds->index[i] != RDS_DELETED)
                ++live;
        uint64_t stride = rds_stride(rds);
        uint64_t used = static_cast<uint64_t>(live) * stride;
        if (used > UINT32_MAX)
            return -1;
        w_long(stream, static_cast<int32_t>(used));
        if (used == 0)
            return rds_fail_stream(stream);
        w_long(stream, live);
        std::vector<unsigned char> buf(stride);
        for (int32_t i = 0; i < rds->tot_entry; ++i) {
            int32_t r = rds->index[i];
            if (r == RDS_DELETED)
                continue;
            if (rds_read(rds, static_cast<uint64_t>(r) * stride, buf.data(), stride) != static_cast<int64_t>(stride))
                return -1;
            swrite_blok(buf.data(), static_cast<int>(stride), stream);
        }
        return rds_fail_stream(stream);
    }
    // Without an index the stored bytes go out as they lie. This works for reduced rows too,
    // because the reader decodes them from the start.
    w_long(stream, static_cast<int32_t>(rds->used));
    if (rds->used == 0)
        return rds_fail_stream(stream);
    w_long(stream, rds->tot_entry);
    unsigned char buf[RDS_CHUNK];
    for (uint64_t at = 0; at < rds->used;) {
        uint64_t k = rds->used - at < RDS_CHUNK ? rds->used - at : RDS_CHUNK;
        if (rds_read(rds, at, buf, k) != static_cast<int64_t>(k))
            return -1;
        swrite_blok(buf, static_cast<int>(k), stream);
        at += k;
    }
    return rds_fail_stream(stream);
}

// The stored bytes of an incoming set must be whole rows of this set.
static bool rds_whole_rows(const Rds *rds, uint64_t used, int32_t rows)
{
    if (rows < 0)
        return false;
    // A reduced row takes at least 7 bytes, so 10 rows cannot come in fewer than 70. For fixed
    // rows the byte count must be exactly rows times stride.
    if (rds->flags & RDS_REDUCED)
        return rows > 0 && used >= static_cast<uint64_t>(rows) * 7;
    return used == static_cast<uint64_t>(rows) * rds_stride(rds);
}

// The loaded rows become the set's rows; an index that cannot hold them all
// empties the set again (-1), so no entry is ever read past the index.
static int rds_after_load(Rds *rds, int32_t rows)
{
    if (rds->index && rows > rds->index_cap) {
        // Rounded up to a multiple of 256, the step in which rds_put_idx grows the index: 257 rows
        // give 512 entries.
        int64_t cap = (static_cast<int64_t>(rows) + 255) / 256 * 256;
        auto *grown = static_cast<int32_t *>(rds_alloc(rds->mal_id, sizeof(int32_t) * static_cast<size_t>(cap)));
        if (!grown) {
            rds_reset(rds, 1);
            return -1;
        }
        mal_free(rds->index);
        rds->index = grown;
        rds->index_cap = static_cast<int32_t>(cap);
    }
    rds->tot_entry = rows;
    rds->cur = 0;
    rds->byte_pos = 0;
    if (rds->index) {
        // The rows arrived in their logical order, so slot and position are the same. next_row is
        // set behind them, which lets later inserts go on without touching the loaded rows.
        for (int32_t i = 0; i < rows; ++i)
            rds->index[i] = i;
        rds->next_row = rows;
    }
    return 0;
}

// Replaces the set's content, constant sets included, with what rds_write_to_sp wrote. Both sides
// must have opened the set with the same layout, as the stream carries none.
int rds_read_from_sp(Rds *rds, Stream *stream)
{
    if (!rds)
        return -1;
    rds_reset(rds, 1);
    uint32_t used = static_cast<uint32_t>(r_long(stream));
    if (rds_fail_stream(stream) < 0)
        return -1;
    // An empty set sends no row count, so reading on here would take bytes of whatever follows in
    // the stream.
    if (used == 0)
        return 0;
    int32_t rows = r_long(stream);
    // The result is kept and not acted on yet: the announced bytes are read in any case, so that
    // the next reader of the stream starts at the right place.
    bool whole = rds_whole_rows(rds, used, rows);
    unsigned char buf[RDS_CHUNK];
    for (uint64_t at = 0; at < used;) {
        int k = used - at < RDS_CHUNK ? static_cast<int>(used - at) : RDS_CHUNK;
        if (sread_blok(buf, k, stream) != k)
            return -1;
        if (whole && rds_write(rds, at, buf, static_cast<uint64_t>(k)) < 0)
            whole = false;   // the rest is still read, so the stream stays in step
        at += static_cast<uint64_t>(k);
    }
    if (!whole) {
        rds_reset(rds, 1);
        rds_report(0, "RDS stream of %u bytes is not %d whole rows\n", used, rows);
        return -1;
    }
    return rds_after_load(rds, rows);
}

// Loads a block laid out by rds_read_from_sp_into_mem: byte count, row count, then the rows from
// byte 8 on. The block must be as long as its first number says plus 8. The rows are copied, so it
// can be freed afterwards.
int rds_read_from_mem(Rds *rds, const unsigned char *block)
{
    if (!rds || !block)
        return -1;
    rds_reset(rds, 1);
    uint32_t used = rds_get32(block);
    if (used == 0)
        return 0;
    int32_t rows = static_cast<int32_t>(rds_get32(block + 4));
    if (!rds_whole_rows(rds, used, rows)) {
        rds_report(0, "RDS block of %u bytes is not %d whole rows\n", used, rows);
        return -1;
    }
    for (uint64_t at = 0; at < used;) {
        uint64_t k = used - at < RDS_CHUNK ? used - at : RDS_CHUNK;
        if (rds_write(rds, at, block + 8 + at, k) < 0) {
            rds_reset(rds, 1);
            return -1;
        }
        at += k;
    }
    return rds_after_load(rds, rows);
}

// Takes a set off the stream without needing its layout. The block suits rds_read_from_mem and
// belongs to the caller. Null stands for an empty set, a skipped one and a failure alike.
unsigned char *rds_read_from_sp_into_mem(Stream *stream, int mal_id, int skip)
{
    uint32_t used = static_cast<uint32_t>(r_long(stream));
    if (used == 0 || rds_fail_stream(stream) < 0)
        return nullptr;
    int32_t rows = r_long(stream);
    // A set that is skipped or too large for one allocation is still read to its end, which keeps
    // the stream in step.
    if (skip || used > static_cast<uint32_t>(MAL_MAX_REQUEST - 8)) {
        unsigned char sink[RDS_CHUNK];
        for (uint64_t at = 0; at < used;) {
            int k = used - at < RDS_CHUNK ? static_cast<int>(used - at) : RDS_CHUNK;
            if (sread_blok(sink, k, stream) != k)
                break;
            at += static_cast<uint64_t>(k);
        }
        return nullptr;
    }
    auto *block = static_cast<unsigned char *>(
        mal_allocater(static_cast<long>(used) + 8, mal_id ? MAL_FLAG_ID | MAL_FLAG_HEADER : MAL_FLAG_BASE | MAL_FLAG_HEADER, mal_id));
    if (!block)
        return nullptr;
    // The header is written back with the high byte first, the order in which rds_read_from_mem
    // takes it apart.
    rds_put32(block, used);
    rds_put32(block + 4, static_cast<uint32_t>(rows));
    for (uint64_t at = 0; at < used;) {
        int k = used - at < RDS_CHUNK ? static_cast<int>(used - at) : RDS_CHUNK;
        if (sread_blok(block + 8 + at, k, stream) != k) {
            mal_free(block);
            return nullptr;
        }
        at += static_cast<uint64_t>(k);
    }
    return block;
}

// ---------------------------------------------------------------- dumps

static void rds_dump_value(const RdsColumn &c, const unsigned char *p)
{
    // Elements are parted by a blank and strings are quoted. The precision limits a string to its
    // column, since stored texts have no terminating zero.
    int dept = c.dept ? c.dept : 1;
    for (int e = 0; e < dept; ++e) {
        const unsigned char *v = p + e * c.size;
        const char *sep = e ? " " : "";
        switch (c.type) {
        case RDS_BYTE:
        case RDS_SHORT:
        case RDS_LONG: rds_trace("%s%lld", sep, static_cast<long long>(rds_int_at(c, v))); break;
        case RDS_FLOAT:
        case RDS_DOUBLE: rds_trace("%s%g", sep, rds_real_at(c, v)); break;
        case RDS_STRING:
        case RDS_VSTRING: rds_trace("%s'%.*s'", sep, c.size, reinterpret_cast<const char *>(v)); break;
        default: rds_trace("%s?", sep); break;
        }
    }
}

// Prints by the columns' current states, so the row has to be the one they belong to, as it is
// straight after rds_get_seq.
void dump_rds_row(Rds *rds, const unsigned char *row)
{
    for (int i = 0; i < rds->nr_cols; ++i) {
        const RdsColumn &c = rds->columns[i];
        if (c.state & RDSCOL_VALUE) {
            rds_dump_value(c, row + c.offset);
            rds_trace(" ");
        } else if (c.state & RDSCOL_CLEAR)
            rds_trace("<clear> ");
        else if (c.state & RDSCOL_NULL)
            rds_trace("<null> ");
        else
            rds_trace("<unref> ");
    }
    rds_trace("\n");
}

// One encoded row: its number, then per entry the column and what it holds.
// The bytes consumed, 0 at the end mark, -1 for an encoding that does not fit.
static int rds_dump_encoded(Rds *rds, const unsigned char *in, size_t avail)
{
    // Follows the same layout and bounds as expand_row but changes neither the row buffer nor the
    // states, so dumping does not disturb a read in progress.
    if (avail < 4)
        return -1;
    uint32_t nr = rds_get32(in);
    if (nr == 0)
        return 0;
    rds_trace("[%d]", static_cast<int>(nr));
    size_t pos = 4;
    for (;;) {
        if (pos + 3 > avail)
            return -1;
        int col = rds_get16(in + pos);
        uint8_t state = in[pos + 2];
        pos += 3;
        if (col < 1 || col > rds->nr_cols)
            return -1;
        const RdsColumn &c = rds->columns[col - 1];
        rds_trace(" %d:", col);
        // Tested before the value bits: such an entry stands for an unchanged row and is shown as
        // a dash, with no bytes behind it.
        if (state & RDSCOL_NOCHANGE) {
            rds_trace("-");
        } else if (state & RDSCOL_VALUE) {
            int bytes = rds_col_bytes(c);
            if (c.type == RDS_VSTRING) {
                if (pos + 2 > avail)
                    return -1;
                int n = rds_get16(in + pos);
                if (n > bytes || pos + 2 + static_cast<size_t>(n) > avail)
                    return -1;
                rds_trace("%d:%.*s", n, n, reinterpret_cast<const char *>(in + pos + 2));
                pos += 2 + static_cast<size_t>(n);
            } else {
                if (pos + static_cast<size_t>(bytes) > avail)
                    return -1;
                rds_dump_value(c, in + pos);
                pos += static_cast<size_t>(bytes);
            }
        } else if (state & RDSCOL_CLEAR) {
            rds_trace("CLEAR");
        } else if (state & RDSCOL_NULL) {
            rds_trace("NULL");
        } else if (state & RDSCOL_UNREF) {
            rds_trace("UNREF");
        }
        if (state & RDSCOL_LAST)
            break;
    }
    rds_trace("\n");
    return static_cast<int>(pos);
}

// Walks the encoded bytes from the start without moving the read position. It stops at the first
// row that cannot be decoded and still prints the closing line.
void dump_rds_row_reduced(Rds *rds)
{
    static std::vector<unsigned char> in;
    if (in.size() < rds_reduced_bound(rds))
        in.resize(rds_reduced_bound(rds));
    for (uint64_t at = 0; at < rds->used;) {
        int64_t got = rds_read(rds, at, in.data(), rds_reduced_bound(rds));
        if (got <= 0)
            break;
        int n = rds_dump_encoded(rds, in.data(), static_cast<size_t>(got));
        if (n <= 0)
            break;
        at += static_cast<uint64_t>(n);
    }
    rds_trace("End of RDS\n");
}

// Expanded output reads the set like any caller would and prints whole rows. Otherwise a reduced
// set is shown entry by entry, as it is stored; sets of the other forms are printed the same way
// in both cases.
void dump_rds_rows(Rds *rds, int expanded)
{
    if (!rds)
        return;
    if (!expanded && (rds->flags & RDS_REDUCED)) {
        dump_rds_row_reduced(rds);
        return;
    }
    // Reading moves the read position, the row buffer and the column
    // states; the dump puts them back.
    int32_t cur = rds->cur;
    uint64_t byte_pos = rds->byte_pos;
    // The size of the row buffer depends on the form: a whole row in a reduced set, the state
    // bytes in a set with states, else nothing to keep.
    size_t keep = rds->flags & RDS_REDUCED ? rds->row_size : rds_states(rds) ? static_cast<size_t>(rds_state_bytes(rds)) : 0;
    std::vector<unsigned char> buffer;
    if (rds->row_buffer && keep)
        buffer.assign(rds->row_buffer, rds->row_buffer + keep);
    std::vector<uint8_t> states(rds->nr_cols);
    for (int i = 0; i < rds->nr_cols; ++i)
        states[static_cast<size_t>(i)] = rds->columns[i].state;
    std::vector<unsigned char> row(static_cast<size_t>(rds->row_size) + 1);
    rds_start_get_seq(rds);
    for (int i = 0; rds_get_seq(rds, row.data()) == 0; ++i) {
        rds_trace("%4d: ", i);
        dump_rds_row(rds, row.data());
    }
    rds->cur = cur;
    rds->byte_pos = byte_pos;
    if (rds->row_buffer && keep)
        std::memcpy(rds->row_buffer, buffer.data(), keep);
    for (int i = 0; i < rds->nr_cols; ++i)
        rds->columns[i].state = states[static_cast<size_t>(i)];
}

// The two ratios compare the bytes used with what fixed rows would take. 10 rows of 100 bytes
// stored in 250 bytes give 250 / 1000 = 0.25. Each ratio is left out when its size is 0, which
// avoids a division by zero.
void dump_rds_statistics(Rds *rds)
{
    rds_trace("Reduction at entry %d, total used %llu (row size %d, reduce size %d)\n", rds->tot_entry,
             static_cast<unsigned long long>(rds->used), rds->row_size, rds->reduce_size);
    if (rds->tot_entry <= 0)
        return;
    double rows = static_cast<double>(rds->tot_entry), used = static_cast<double>(rds->used);
    if (rds->reduce_size)
        rds_trace("Total unreduced: %2.2f\n", used / (rows * rds->reduce_size));
    if (rds->row_size)
        rds_trace("Without reduction: %2.2f\n", used / (rows * rds->row_size));
}

void dump_rds_cols(Rds *rds)
{
    for (int i = 0; i < rds->nr_cols; ++i) {
        const RdsColumn &c = rds->columns[i];
        rds_trace("[%2d] type %3d dept %3d size %3d offset %3d\n", i, c.type, c.dept, c.size, c.offset);
    }
}

void dump_rds_index(Rds *rds)
{
    rds_trace("Index:");
    for (const int16_t *o = rds->order; o && *o; ++o)
        rds_trace(" %d", *o);
    rds_trace("\n");
}

void dump_rds_group(Rds *rds)
{
    if (!rds->group)
        return;
    rds_trace("Group Index:");
    for (const int16_t *g = rds->group->group_cols; g && *g; ++g)
        rds_trace(" %d", *g);
    rds_trace("\nGroup Func: ");
    for (int i = 0; i < rds->group->n_aggr; ++i)
        rds_trace(" %d (%s)", rds->group->aggr[i].column, rds_group_func(rds->group->aggr[i].function));
    rds_trace("\n");
}

void dump_rds_info_short(Rds *rds)
{
    if (!rds)
        return;
    rds_trace("Dump Info on RDS:");
    rds_trace("MalId %d - Size %d %d - Flag %d\n", rds->mal_id, rds->reduce_size, rds->row_size, rds->flags);
    dump_rds_statistics(rds);
}

void dump_rds_info(Rds *rds)
{
    if (!rds)
        return;
    // A reduced set has its rows printed twice, expanded and then encoded, so that the two can be
    // compared.
    dump_rds_info_short(rds);
    dump_rds_cols(rds);
    dump_rds_index(rds);
    dump_rds_group(rds);
    dump_rds_rows(rds, 1);
    if (rds->flags & RDS_REDUCED)
        dump_rds_rows(rds, 0);
}

// ---------------------------------------------------------------- reset and close

int rds_reset(Rds *rds, int force)
{
    if (!rds)
        return -1;
    // A constant set keeps its rows unless the reset is forced, as both loading functions do
    // before they fill it.
    if ((rds->flags & RDS_CONST) && !force)
        return 0;
    // Nothing has been stored, so there is nothing to give back. Both numbers are tested because
    // an index can be empty while its rows still occupy storage.
    if (rds->tot_entry == 0 && rds->used == 0)
        return 0;
    rds_drop_overflow(rds);
    rds_pages_back(rds);
    rds->byte_pos = 0;
    rds->tot_entry = rds->cur = 0;
    rds->used = 0;
    // Slot numbers start over. That is allowed here because the index was emptied just above, so
    // no listed entry refers to an old slot.
    rds->next_row = 0;
    for (int i = 0; i < rds->nr_cols; ++i)
        rds->columns[i].prev_state = 0;
    return 0;
}

// Follows the chain from the given set onward. Constant sets keep their rows.
void rds_reset_all(Rds *first)
{
    for (Rds *r = first; r; r = r->next)
        if (!(r->flags & RDS_CONST))
            rds_reset(r, 0);
}

#ifndef QP_RDS_SERVER
// Works on the pointer that leads to the set, so the head needs no special case. Sets that were
// not chained are not found, and nothing changes.
static void rds_unlink(Rds *rds)
{
    for (Rds **p = &rds_list; *p; p = &(*p)->next)
        if (*p == rds) {
            *p = rds->next;
            return;
        }
}
#endif

// Gives back the pages and the overflow file in every case. The set's own memory goes only if it
// owns its id; otherwise it stays until the caller frees that id.
int rds_close(Rds *rds)
{
    if (!rds)
        return -1;
    rds_drop_overflow(rds);
    rds_pages_back(rds);
#ifndef QP_RDS_SERVER
    rds_unlink(rds);
#endif
    // Last step, because the set itself lies in memory of this id and must not be touched
    // afterwards.
    if (rds->flags & RDS_OWN_ID)
        mal_free_id(rds->mal_id);
    return 0;
}

void rds_close_all(Rds *first)
{
    // The successor is fetched first, since closing may free the set and its link with it.
    for (Rds *r = first, *next; r; r = next) {
        next = r->next;
        rds_close(r);
    }
}

// Like rds_close_all, but constant sets stay open and remain in the chain.
void rds_close_all_non_const(Rds *first)
{
    for (Rds *r = first, *next; r; r = next) {
        next = r->next;
        if (!(r->flags & RDS_CONST))
            rds_close(r);
    }
}

// Takes every set of one allocation id out of the chain and returns its pages and file. Call it
// before the id is freed, because it still reads the sets, which live in that memory.
void rds_drop_mal_id(Rds **head, int mal_id)
{
    for (Rds **p = head; *p;) {
        Rds *r = *p;
        // After a removal p stays where it is, as it now leads to the next set; it moves on only
        // past a set that is kept. Advancing in both cases would skip one.
        if (r->mal_id == mal_id) {
            *p = r->next;
            r->next = nullptr;
            rds_drop_overflow(r);
            rds_pages_back(r);
            if (r->flags & RDS_OWN_ID)
                mal_free_id(r->mal_id);
        } else {
            p = &r->next;
        }
    }
}

// ---------------------------------------------------------------- values

long long long_from_rds(Rds *rds, const unsigned char *row)
{
    // Reads the first column and its first element. A real number loses its fraction toward zero.
    // The result 0 can be a value or a reported wrong call.
    if (!rds || rds->nr_cols < 1 || !row)
        return RDS_ILLEGAL(), 0;
    const RdsColumn &c = rds->columns[0];
    if (c.type == RDS_FLOAT || c.type == RDS_DOUBLE)
        return static_cast<long long>(rds_real_at(c, row + c.offset));
    return rds_int_at(c, row + c.offset);
}

double double_from_rds(Rds *rds, const unsigned char *row)
{
    if (!rds || rds->nr_cols < 1 || !row)
        return RDS_ILLEGAL(), 0.0;
    const RdsColumn &c = rds->columns[0];
    if (c.type == RDS_FLOAT || c.type == RDS_DOUBLE)
        return rds_real_at(c, row + c.offset);
    return static_cast<double>(rds_int_at(c, row + c.offset));
}

int long_to_rdscol(const RdsColumn *c, unsigned char *row, long long value)
{
    // An integer too large for the column is cut to its low bytes: 70000 in a short column becomes
    // 70000 - 65536 = 4464. String columns are refused.
    unsigned char *p = row + c->offset;
    switch (c->type) {
    case RDS_BYTE:
    case RDS_SHORT:
    case RDS_LONG: rds_store_int(*c, p, value); return 0;
    case RDS_FLOAT:
    case RDS_DOUBLE: rds_store_real(*c, p, static_cast<double>(value)); return 0;
    default: return RDS_ILLEGAL();
    }
}

int double_to_rdscol(const RdsColumn *c, unsigned char *row, double value)
{
    unsigned char *p = row + c->offset;
    switch (c->type) {
    case RDS_BYTE:
    case RDS_SHORT:
    case RDS_LONG: {
        // Truncated toward zero; out of range values are refused rather
        // than converted with undefined results.
        double t = std::trunc(value);
        // Written as a negation so that a NaN, for which both comparisons are false, is refused
        // too. The range is that of a 4-byte integer; -3.7 passes and is stored as -3.
        if (!(t >= -2147483648.0 && t <= 2147483647.0))
            return RDS_ILLEGAL();
        rds_store_int(*c, p, static_cast<long long>(t));
        return 0;
    }
    case RDS_FLOAT:
    case RDS_DOUBLE: rds_store_real(*c, p, value); return 0;
    default: return RDS_ILLEGAL();
    }
}

// Copies a column between rows of different layouts. Besides equal types it widens byte and short
// to long, and float to double; any other pair is reported and gives -1.
int rdscol_to_rdscol(const unsigned char *src_row, const RdsColumn *src, unsigned char *dst_row, const RdsColumn *dst)
{
    const unsigned char *s = src_row + src->offset;
    unsigned char *d = dst_row + dst->offset;
    // Type and size agree but the number of elements may not, so the shorter array sets the count;
    // the rest of the target stays as it was.
    if (src->type == dst->type && src->size == dst->size) {
        int n = rds_col_bytes(*src) < rds_col_bytes(*dst) ? rds_col_bytes(*src) : rds_col_bytes(*dst);
        std::memcpy(d, s, static_cast<size_t>(n));
        return 0;
    }
    // Arrays of unequal length convert as many elements as both have. A dept of 0 or less is
    // raised to 1, so a plain column is still converted.
    int dept = src->dept < dst->dept ? src->dept : dst->dept;
    if (dept < 1)
        dept = 1;
    int rc = 0;
    for (int e = 0; e < dept; ++e) {
        const unsigned char *se = s + e * src->size;
        unsigned char *de = d + e * dst->size;
        if ((src->type == RDS_BYTE || src->type == RDS_SHORT) && dst->type == RDS_LONG)
            rds_put32(de, static_cast<uint32_t>(static_cast<int32_t>(rds_int_at(*src, se))));
        else if (src->type == RDS_FLOAT && dst->type == RDS_DOUBLE)
            rds_store_real(*dst, de, rds_real_at(*src, se));
        else
            rc = RDS_ILLEGAL();
    }
    return rc;
}

// Gives a column that no value was fetched for a neutral content: zero for numbers and the
// caller's fill byte for strings.
void rds_fill_unref(const RdsColumn *c, unsigned char *row, int fill)
{
    unsigned char *p = row + c->offset;
    int dept = c->dept ? c->dept : 1;
    switch (c->type) {
    case RDS_BYTE: std::memset(p, 0, static_cast<size_t>(rds_col_bytes(*c))); break;
    case RDS_STRING:
    case RDS_VSTRING: std::memset(p, fill, static_cast<size_t>(rds_col_bytes(*c))); break;
    case RDS_SHORT:
    case RDS_LONG: std::memset(p, 0, static_cast<size_t>(rds_col_bytes(*c))); break;
    case RDS_FLOAT:
    case RDS_DOUBLE:
        for (int e = 0; e < dept; ++e)
            rds_store_real(*c, p + e * c->size, 0.0);
        break;
    default: rds_report(0, "Undefined type %d in fill_unref\n", c->type); break;
    }
}

// Yields the codes that rds_open_set accepts without bit 1: 33 for strings, 34 for integers and 35
// for floats. The width is lost on the way, and an unknown type gives 0.
int rdstype_to_qptype(int type)
{
    switch (type) {
    case RDS_BYTE:
    case RDS_SHORT:
    case RDS_LONG: return 34;
    case RDS_FLOAT:
    case RDS_DOUBLE: return 35;
    case RDS_STRING:
    case RDS_VSTRING: return 33;
    default: return 0;
    }
}

int map_dbv_func_to_rds(int function)
{
    // The position is the incoming function and the entry is the set's own number. The order is
    // not the same on both sides: 4 becomes 6, while 5 stays 5. Numbers outside the table give 0,
    // no function.
    static constexpr int16_t table[11] = {0, 1, 2, 4, 6, 5, 7, 3, 0, 0, 10};
    return function >= 0 && function < 11 ? table[function] : 0;
}

int map_out_func_to_rds(int bits, int dd_type)
{
    // Sums and averages exist in an integer and a floating version, and the column type chooses
    // between them: 192 with type 5 gives the double sum, with any type other than 4 or 5 the long
    // one.
    bool real = dd_type == 4 || dd_type == 5;
    switch (bits) {
    case 0: return 0;
    case 64: return RDS_FUNC_MIN;
    case 128: return RDS_FUNC_MAX;
    case 192: return real ? RDS_FUNC_SUM_DBL : RDS_FUNC_SUM_LONG;
    case 256: return real ? RDS_FUNC_AVG_DBL : RDS_FUNC_AVG_LONG;
    case 320: return RDS_FUNC_COUNT;
    case 384: return RDS_FUNC_EXISTS;
    default: RDS_ILLEGAL(); return 0;
    }
}
