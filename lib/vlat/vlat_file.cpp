// The trace file of a process: opening it for writing or reading, the
// writer with its queue of early records, the reader with its growing body
// buffer, reopening under a new name and the close at process exit.
//
// Invariants: the I/O mode is decided by the first write or read and never
// changes afterwards (a failed open disables it for good); every record is
// handed to the kernel as one gathering write on a descriptor opened for
// appending; the writer creates a missing file with mode 0600 and never
// through a symbolic link; a record the reader returns has passed the
// layout check of its kind, so callers may follow its string offsets.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_int.h"

// Moves trace records between this process and one descriptor that the writing and the reading
// side share. The first vlat_write or vlat_read opens it and fixes the direction, after which the
// other call only returns its error. vlat_write_to_buf just links copies into a list, and the next
// vlat_write that passes its mode and length checks sends them out ahead of its own record.
// vlat_read undoes the same header form and skips kinds that are switched off. The state is plain
// statics without a lock, so callers must not enter from two threads at once.
enum VlatIoMode { VLAT_IO_UNDECIDED, VLAT_IO_WRITE, VLAT_IO_READ, VLAT_IO_DISABLED };

// A record waiting for the first record the process writes; its body
// follows the node in the same block.
struct VlatQueued {
    VlatQueued *next;
    int kind;
    int length;
};

static int vlat_fd = -1;
static VlatIoMode vlat_mode = VLAT_IO_UNDECIDED;
// Head and tail are either both null or both set; vlat_write_to_buf relies on this when it chooses
// between starting the list and appending to it.
static VlatQueued *vlat_queue_head = nullptr;
static VlatQueued *vlat_queue_tail = nullptr;
static unsigned char *vlat_read_buf = nullptr;
// Bytes allocated in vlat_read_buf, not bytes filled; it is 0 whenever the buffer is gone.
static int vlat_read_buf_size = 0;
static long vlat_read_offset = 0;     // file position of the next record
static bool vlat_exit_done = false;

static const char *vlat_name_for_messages(void)
{
    const char *name = vlat_get_file_name();
    return name && *name ? name : "(standard stream)";
}

// ----------------------------------------------------------------- opening

static int vlat_open_for_write(void)
{
    const char *name = vlat_file_name_to_open();
    int fd;
    // Without a name the trace goes to a duplicate of standard output. A duplicate is needed
    // because reopening and process exit close vlat_fd, and descriptor 1 itself must stay open for
    // the rest of the program.
    if (name == nullptr || *name == 0)
        fd = fcntl(1, F_DUPFD_CLOEXEC, 0);
    else
        fd = open(name, O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        log_mesg(__FILE__, __LINE__, "vlat", LOG_KIND_WARNING,
                 "Cannot open trace file %s for writing (%s); tracing is off for this process\n",
                 vlat_name_for_messages(), std::strerror(errno));
    return fd;
}

static int vlat_open_for_read(void)
{
    const char *name = vlat_get_file_name();
    int fd;
    if (name == nullptr || *name == 0) {
        fd = fcntl(0, F_DUPFD_CLOEXEC, 0);
    } else {
        fd = open(name, O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            lseek(fd, 0, SEEK_SET);
    }
    if (fd < 0) {
        // The logging call may change errno, so the cause of the failed open is kept and put back
        // for the caller.
        int saved = errno;
        log_mesg(__FILE__, __LINE__, "vlat", 0, "Cannot open trace file %s for reading (%s)\n",
                 vlat_name_for_messages(), std::strerror(saved));
        errno = saved;
    }
    // Offsets in messages count from the start of the newly opened input, so a reopen must not
    // carry on the old count.
    vlat_read_offset = 0;
    return fd;
}

void vlat_file_reopen(void)
{
    // Nothing to do before the first record: that call opens the file under whatever name is set
    // by then. A disabled trace stays disabled.
    if (vlat_fd < 0 || (vlat_mode != VLAT_IO_WRITE && vlat_mode != VLAT_IO_READ))
        return;
    close(vlat_fd);
    // The open functions ask for the file name themselves, so the new name has to be in place
    // before this function is called.
    vlat_fd = vlat_mode == VLAT_IO_WRITE ? vlat_open_for_write() : vlat_open_for_read();
    if (vlat_fd < 0)
        vlat_mode = VLAT_IO_DISABLED;
}

// ------------------------------------------------------------------ writing

static void vlat_put16(unsigned char *p, uint16_t v)
{
    // High byte first, whatever the machine's own order: 0x1234 is stored as 0x12, 0x34.
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}

static void vlat_put32(unsigned char *p, uint32_t v)
{
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

static void vlat_header_put(unsigned char *out, const VlatRecord &r)
{
    // The header is laid out by hand rather than copied as a structure, so padding cannot get into
    // the file: host at byte 0, process id at 4, kind at 8, body length at 10. vlat_header_get
    // must use the same positions.
    std::memcpy(out, &r.hid, 4);   // address bytes, already in network order
    vlat_put32(out + 4, static_cast<uint32_t>(r.pid));
    vlat_put16(out + 8, r.kind);
    vlat_put16(out + 10, r.length);
}

static void vlat_header_get(const unsigned char *in, VlatRecord &r)
{
    std::memcpy(&r.hid, in, 4);
    // Each byte is widened to unsigned before the shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    r.pid = static_cast<int32_t>((static_cast<uint32_t>(in[4]) << 24) |
                                 (static_cast<uint32_t>(in[5]) << 16) |
                                 (static_cast<uint32_t>(in[6]) << 8) | in[7]);
    r.kind = static_cast<uint16_t>((in[8] << 8) | in[9]);
    r.length = static_cast<uint16_t>((in[10] << 8) | in[11]);
}

// Header and body in one gathering write; the rest of a short write follows.
static int vlat_write_record(int kind, void *body, int length)
{
    // The layout conversion works on the caller's own bytes, the same ones written below, so a
    // caller must not count on the body keeping its host-order values afterwards.
    if (vlat_hton(kind, body, length) < 0) {
        log_mesg(__FILE__, __LINE__, "vlat", 0,
                 "Trace record of kind %d with %d bytes does not match its layout (not written)\n",
                 kind, length);
        return -1;
    }
    VlatRecord r{vlat_get_hid(), static_cast<int32_t>(getpid()), static_cast<uint16_t>(kind),
                 static_cast<uint16_t>(length), static_cast<unsigned char *>(body)};
    unsigned char header[VLAT_HEADER_SIZE];
    vlat_header_put(header, r);
    iovec parts[2] = {{header, sizeof header}, {body, static_cast<size_t>(length)}};
    int count = 2;
    iovec *iov = parts;
    // Taken before the loop, because the loop shortens the entries in parts as bytes go out.
    int total = VLAT_HEADER_SIZE + length;
    while (count > 0) {
        ssize_t n = writev(vlat_fd, iov, count);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        // Drops the entries that went out whole and trims the one that was cut. With a 12-byte
        // header and a 20-byte body, a write of 15 bytes removes the header entry, leaves n at 3,
        // and the next round sends the remaining 17 body bytes.
        while (count > 0 && static_cast<size_t>(n) >= iov->iov_len) {
            n -= static_cast<ssize_t>(iov->iov_len);
            ++iov;
            --count;
        }
        if (count > 0) {
            iov->iov_base = static_cast<char *>(iov->iov_base) + n;
            iov->iov_len -= static_cast<size_t>(n);
        }
    }
    return total;
}

static unsigned char *vlat_queued_body(VlatQueued *q)
{
    return reinterpret_cast<unsigned char *>(q) + sizeof(VlatQueued);
}

static void vlat_flush_queue(void)
{
    // Each node is unlinked before it is written and freed whatever the result, so a queued record
    // that cannot be written is dropped and the next one still gets its turn. Host and process id
    // are stamped here, not when the record was queued.
    while (VlatQueued *q = vlat_queue_head) {
        vlat_queue_head = q->next;
        if (vlat_queue_head == nullptr)
            vlat_queue_tail = nullptr;
        vlat_write_record(q->kind, vlat_queued_body(q), q->length);
        mal_free(q);
    }
}

int vlat_write(int kind, void *body, int length)
{
    if (vlat_mode == VLAT_IO_UNDECIDED) {
        vlat_notify_log_file();
        vlat_fd = vlat_open_for_write();
        vlat_mode = vlat_fd >= 0 ? VLAT_IO_WRITE : VLAT_IO_DISABLED;
    }
    if (vlat_mode != VLAT_IO_WRITE)
        return -1;
    // This test comes before the flush, so a call with a bad length leaves the queue as it was.
    if (length > VLAT_MAX_BODY || length < 0)
        return -1;
    vlat_flush_queue();
    // An empty record is a way to open the file and empty the queue without adding anything; it
    // counts as success.
    if (length == 0 || body == nullptr)
        return 0;
    return vlat_write_record(kind, body, length);
}

// Copies the body and touches neither mode nor descriptor, so queuing never opens the file. The
// copy stays in host order until vlat_flush_queue has it converted.
int vlat_write_to_buf(int kind, const void *body, int length)
{
    if (length > VLAT_MAX_BODY || length < 0 || (length > 0 && body == nullptr))
        return -1;
    auto *q = static_cast<VlatQueued *>(
        mal_allocater(static_cast<long>(sizeof(VlatQueued) + static_cast<size_t>(length)), 0x12, 0));
    if (q == nullptr)
        return -1;
    q->next = nullptr;
    q->kind = kind;
    q->length = length;
    if (length > 0)
        std::memcpy(vlat_queued_body(q), body, static_cast<size_t>(length));
    if (vlat_queue_tail)
        vlat_queue_tail->next = q;
    else
        vlat_queue_head = q;
    vlat_queue_tail = q;
    return 0;
}

void vlat_file_exit(void)
{
    if (vlat_exit_done)
        return;
    vlat_exit_done = true;
    // An undecided mode gets past this test: a process that has only queued records opens the file
    // in the vlat_write below, and they precede its exit record.
    if (vlat_mode == VLAT_IO_READ || vlat_mode == VLAT_IO_DISABLED)
        return;
    VlatProcExit exit_record{1, 0, {}};
    vlat_get_time(&exit_record.time);
    vlat_write(VLAT_KIND_PROC, &exit_record, sizeof exit_record);
    if (vlat_fd >= 0)
        close(vlat_fd);
    vlat_fd = -1;
    // Going back to undecided would let a late vlat_write open the file again after the exit
    // record.
    vlat_mode = VLAT_IO_DISABLED;
}

// ------------------------------------------------------------------ reading

// Reads until `length` bytes are in or the file ends; the count, or -1.
static long vlat_read_full(unsigned char *to, long length)
{
    // A pipe may deliver a record in pieces, so one short read does not mean the end. Only a read
    // of 0 ends the loop early, and a count below length therefore tells the caller that the input
    // stopped there.
    long got = 0;
    while (got < length) {
        ssize_t n = read(vlat_fd, to + got, static_cast<size_t>(length - got));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return -1;
        }
        if (n == 0)
            break;
        got += n;
    }
    return got;
}

// Gives the outputs fixed "no record" values, so a caller that ignores the result does not see the
// previous record again. Each output pointer may be null.
static int vlat_read_failed(int result, uint32_t *hid, int32_t *pid, int *kind,
                            unsigned char **body, int *length)
{
    if (hid) *hid = 0;
    if (pid) *pid = -1;
    if (kind) *kind = 0xFFFF;
    if (body) *body = nullptr;
    if (length) *length = 0;
    return result;
}

static bool vlat_grow_read_buf(int length)
{
    if (length <= vlat_read_buf_size && vlat_read_buf)
        return true;
    // The old content is thrown away rather than copied, since the caller fills the buffer afresh.
    // Twice the needed size is taken to save later allocations: a 300-byte body gets 600 bytes,
    // and a following one of 500 fits.
    mal_free(vlat_read_buf);
    vlat_read_buf_size = 0;
    long size = 2L * (length > 0 ? length : 1);
    vlat_read_buf = static_cast<unsigned char *>(mal_allocater(size, 0x12, 0));
    if (vlat_read_buf == nullptr)
        return false;
    vlat_read_buf_size = static_cast<int>(size);
    return true;
}

int vlat_read(uint32_t *hid, int32_t *pid, int *kind, unsigned char **body, int *length)
{
    if (vlat_mode == VLAT_IO_UNDECIDED) {
        vlat_fd = vlat_open_for_read();
        vlat_mode = vlat_fd >= 0 ? VLAT_IO_READ : VLAT_IO_DISABLED;
    }
    if (vlat_mode != VLAT_IO_READ)
        return vlat_read_failed(VLAT_ERR_IO, hid, pid, kind, body, length);

    for (;;) {
        unsigned char header[VLAT_HEADER_SIZE];
        long n = vlat_read_full(header, VLAT_HEADER_SIZE);
        if (n < 0)
            return vlat_read_failed(VLAT_ERR_IO, hid, pid, kind, body, length);
        // The input ended exactly between two records. This 0 cannot be mistaken for a record,
        // because bodies of length 0 are refused below; the output arguments are left untouched.
        if (n == 0)
            return 0;
        if (n < VLAT_HEADER_SIZE) {
            log_mesg(__FILE__, __LINE__, "vlat", 0,
                     "Trace file %s ends inside the record header at byte %ld\n",
                     vlat_name_for_messages(), vlat_read_offset);
            return vlat_read_failed(VLAT_ERR_TRUNCATED, hid, pid, kind, body, length);
        }
        VlatRecord r{};
        vlat_header_get(header, r);
        if (r.length == 0 || r.length > VLAT_MAX_BODY) {
            log_mesg(__FILE__, __LINE__, "vlat", 0,
                     "Damaged trace record at byte %ld of %s: body length %u\n", vlat_read_offset,
                     vlat_name_for_messages(), r.length);
            return vlat_read_failed(VLAT_ERR_DAMAGED, hid, pid, kind, body, length);
        }
        if (!vlat_grow_read_buf(r.length))
            return vlat_read_failed(VLAT_ERR_IO, hid, pid, kind, body, length);
        long m = vlat_read_full(vlat_read_buf, r.length);
        if (m < 0)
            return vlat_read_failed(VLAT_ERR_IO, hid, pid, kind, body, length);
        if (m < r.length) {
            log_mesg(__FILE__, __LINE__, "vlat", 0,
                     "Trace file %s ends inside the record at byte %ld (%ld of %u body bytes)\n",
                     vlat_name_for_messages(), vlat_read_offset, m, r.length);
            return vlat_read_failed(VLAT_ERR_TRUNCATED, hid, pid, kind, body, length);
        }
        // Keeps the record's start for the message below, as the offset moves on before the layout
        // check. After a layout error the input already stands behind the bad record.
        long at = vlat_read_offset;
        vlat_read_offset += VLAT_HEADER_SIZE + r.length;

        // A kind of VLAT_KINDS or above is returned without layout check or byte conversion, so a
        // caller must look at the kind before it interprets the body.
        bool known = r.kind < VLAT_KINDS;
        // The body has been read by now even though it is not wanted, which also works on input
        // that cannot seek.
        if (known && vlat_get_state(r.kind) == 0)
            continue;
        if (known && vlat_ntoh(r.kind, vlat_read_buf, r.length) < 0) {
            log_mesg(__FILE__, __LINE__, "vlat", 0,
                     "Damaged trace record at byte %ld of %s: kind %u, %u body bytes do not "
                     "match its layout\n",
                     at, vlat_name_for_messages(), r.kind, r.length);
            return vlat_read_failed(VLAT_ERR_DAMAGED, hid, pid, kind, body, length);
        }
        if (hid) *hid = r.hid;
        if (pid) *pid = r.pid;
        if (kind) *kind = r.kind;
        // The buffer stays owned by this file, and the next vlat_read may overwrite or free it; a
        // caller that needs the body longer must copy it.
        if (body) *body = vlat_read_buf;
        if (length) *length = r.length;
        return r.length;
    }
}
