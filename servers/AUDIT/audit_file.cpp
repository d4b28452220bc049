// Audit-trail file management and commit writing (see audit_server.h).
//
// At commit every audited table of the session with buffered records gets
// one transaction appended to its current sequence file, under the locks
// of its info header and both copies of its sequence header. The records
// reach the disk (fdatasync) before the info header's offset moves past
// them, so no header ever points at records that were not written. The
// current sequence file is kept filled with zeros ahead of the trail, so
// that this one data sync per commit need not carry the file's metadata.
// Trail files are made 0660, never writable by others.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <string>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/lfn.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/AUDIT/audit_log.h"
#include "servers/AUDIT/audit_server.h"

namespace {

constexpr int AUD_FILE_MODE = 0660;

// Any stat failure counts as absent, and so does an empty path, which is what the path functions
// return for a table that no audit definition covers.
bool file_exists(const std::string &path)
{
    struct stat st {};
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

uint32_t now_seconds() { return static_cast<uint32_t>(time(nullptr)); }

// Forgets the current sequence file but keeps the info file and its flags. With copy_seq at -1
// lock_and_read_headers declines its short path, and with seq_filled at 0 the next
// fill_sequence_ahead measures the file again instead of relying on the length of the one just
// closed.
void close_seq_file(AuditFileHandler *h)
{
    if (h->seq_fd >= 0) close(h->seq_fd);
    h->seq_fd = -1;
    h->flags &= ~(AUD_H_SEQ_CREATED | AUD_H_SEQ_EXISTED | AUD_H_SEQ_MISMATCH | AUD_H_SEQ_LOCKED);
    h->copy_seq = -1;
    h->seq_filled = 0;
}

// The sequence file goes first because close_seq_file clears only its own flags; setting flags to
// 0 then drops the lock and created/existed marks of the info file too, so the next open starts
// from nothing.
void close_both(AuditFileHandler *h)
{
    close_seq_file(h);
    if (h->info_fd >= 0) close(h->info_fd);
    h->info_fd = -1;
    h->flags = 0;
}


// Turns errno into dbs_errno before logging, as the log call may change errno. An errno of 0, as
// after a transfer that ended early, becomes EIO so that a failure never reports 0. The result is
// 1 so that callers can return it directly; formats without a third conversion leave `extra`
// unprinted.
int fail_errno(const char *function, const char *format, const AuditTableInfo *t, int extra = 0)
{
    dbs_errno = errno ? errno : EIO;
    log_mesg(__FILE__, __LINE__, function, 0, format, t->table, t->compnr, extra);
    return 1;
}

// Points the memory header's column descriptions at the table's storage.
void bind_seq_columns(AuditTableInfo *t, uint16_t columns)
{
    // The storage only grows, and growing may move it, so the pointer is taken afterwards. Every
    // assignment to t->seq or t->seq_columns needs this call behind it, or columns_desc would
    // still point at another header's array.
    if (t->seq_columns.size() < columns) t->seq_columns.resize(columns);
    t->seq.columns_desc = t->seq_columns.empty() ? nullptr : t->seq_columns.data();
}

// Reads the info-file copy of a number into `out` (with its own columns).
bool read_copy(AuditTableInfo *t, int number, AuditSequenceFile *out, std::vector<AuditColumnDesc> *columns)
{
    // The null columns_desc makes read_seq_hdr allocate the array, which is therefore freed on
    // both ways out below; seqnr tells it which copy to read.
    AuditSequenceFile h{};
    h.seqnr = static_cast<int16_t>(number);
    if (read_seq_hdr(t->handler->info_fd, 1, &h) != 0) return false;
    // A copy that carries another number is not the one asked for and counts as a failed read.
    if (h.seqnr != number) {
        std::free(h.columns_desc);
        return false;
    }
    columns->assign(h.columns_desc, h.columns_desc + h.columns);
    std::free(h.columns_desc);
    *out = h;
    // The header is handed out pointing into the caller's vector, so `columns` must live as long
    // as `out` is used and must not be resized meanwhile.
    out->columns_desc = columns->empty() ? nullptr : columns->data();
    return true;
}

// A copy that can't be read counts as not marked, so the callers treat its sequence as still in
// use.
bool copy_marked_removed(AuditTableInfo *t, int number)
{
    AuditSequenceFile copy{};
    std::vector<AuditColumnDesc> columns;
    return read_copy(t, number, &copy, &columns) && (copy.status & SEQUENCE_REMOVED);
}

// Opens (or makes) the info file and reads or writes its header.
int open_info(AuditTableInfo *t)
{
    // On success the info file is open with its header locked, and either AUD_H_INFO_EXISTED or
    // AUD_H_INFO_CREATED tells open_files which case it was. On failure the handler is closed
    // again, so a later try starts afresh.
    AuditFileHandler *h = t->handler;
    std::string path = audit_info_path(t->table, t->compnr);
    if (path.empty()) {
        dbs_errno = errno ? errno : ENOENT;
        log_mesg(__FILE__, __LINE__, "OPEN_INFO", 0, "No path found for %s%03d\n", t->table, t->compnr);
        return -1;
    }
    int fd = aud_lru_open(path.c_str(), O_RDWR | O_CREAT, AUD_FILE_MODE);
    if (fd < 0) {
        log_mesg(__FILE__, __LINE__, "OPEN_INFO", 0, "Open info file for table '%s%03d' failed.\n", t->table,
                 t->compnr);
        return -1;
    }
    h->info_fd = fd;
    if (lock_info_hdr(t) != 0) {
        close_both(h);
        return -1;
    }
    // Whoever holds the lock first writes the header of a new file; a file
    // with a header was made by someone else, even if this open created it.
    struct stat st {};
    // The size is taken only under the lock: before it, another process could still be writing the
    // header of the same new file.
    fstat(fd, &st);
    if (st.st_size >= AUDIT_INFO_HDR_SIZE) {
        h->flags |= AUD_H_INFO_EXISTED;
        if (read_info_hdr(fd, &t->info) != 0) {
            close_both(h);
            return -1;
        }
        return 0;
    }
    h->flags |= AUD_H_INFO_CREATED;
    AuditInfoFile &i = t->info;
    i = AuditInfoFile{};
    std::strcpy(i.version, AUDIT_INFO_VERSION);
    std::snprintf(i.table, sizeof i.table, "%s", t->table);
    i.compnr = static_cast<int16_t>(t->compnr);
    // With -1 every sequence number counts as unused, so chk_curr_cleanup expects no file for the
    // first sequence.
    i.end_seq = -1;
    std::memset(i.reserved, ' ', 8);
    if (audit_get_spec(&i) != 0 || write_info_hdr(fd, &i) != 0) {
        // A new info file that got no valid header is removed again, and the first error is kept
        // across the clean-up for the caller.
        int error = dbs_errno;
        unlink(path.c_str());
        close_both(h);
        dbs_errno = error;
        return -1;
    }
    return 0;
}

void fill_new_seq_header(AuditTableInfo *t, int number)
{
    AuditSequenceFile &s = t->seq;
    // The reset also sets the transaction count to 0 and columns_desc to null, so the columns must
    // be bound after it and before anyone reads them.
    s = AuditSequenceFile{};
    s.seqnr = static_cast<int16_t>(number);
    audit_format_datetime(now_seconds(), s.start_dt);
    std::memset(s.end_dt, ' ', 14);
    s.status = VERSION_INCLUDED;
    std::strcpy(s.version, AUDIT_SEQ_VERSION);
    std::memset(s.reserved, ' ', 4);
    s.columns = t->columns;
    s.primary_columns = t->primary_columns;
    bind_seq_columns(t, t->columns);
    for (uint16_t c = 0; c < t->columns; ++c) t->seq_columns[c] = t->column_list[c].desc;
    // The length field does not count its own two bytes: 65 - 2 + 12 for each column, so a table
    // of 5 columns stores 123.
    s.length = static_cast<uint16_t>(AUDIT_SEQ_HDR_FIXED - 2 + AUDIT_COLUMN_DESC_SIZE * s.columns);
}

}  // namespace

std::string audit_seq_path(const char *table, int compnr, int seqnr)
{
    return audit_seq_path(audit_info_path(table, compnr), seqnr);
}

// Returns 0 or the error number itself, not 1 as most functions here do. It makes the missing
// directory but no file: the info file is made by open_info at the first commit.
int check_audit_setup(AuditTableInfo *t)
{
    std::string path = audit_info_path(t->table, t->compnr);
    if (path.empty()) {
        dbs_errno = errno ? errno : ENOENT;
        log_mesg(__FILE__, __LINE__, "check_audit_setup", 0, "No path found for %s%03d\n", t->table, t->compnr);
        return dbs_errno;
    }
    // The directory is the path up to its last slash. For /a/b/c the loop below makes /a and /a/b,
    // and the mkdir after it makes /a/b/c.
    std::string dir = path.substr(0, path.rfind('/'));
    struct stat st {};
    if (stat(dir.c_str(), &st) != 0) {
        // The folders above it are made as well (a company folder, say).
        for (size_t slash = dir.find('/', 1); slash != std::string::npos; slash = dir.find('/', slash + 1))
            mkdir(dir.substr(0, slash).c_str(), 0770);
        // Results for the parent folders are ignored, since most of them normally exist; a parent
        // that could not be made shows here as a failure. EEXIST means that another process made
        // the directory after the stat.
        if (mkdir(dir.c_str(), 0770) != 0 && errno != EEXIST) {
            dbs_errno = errno;
            log_mesg(__FILE__, __LINE__, "check_audit_setup", 0, "make_dir failed for table %s%03d path %s\n",
                     t->table, t->compnr, dir.c_str());
            return dbs_errno;
        }
    }
    if (access(dir.c_str(), R_OK | W_OK | X_OK) != 0) {
        dbs_errno = errno;
        log_mesg(__FILE__, __LINE__, "check_audit_setup", 0,
                 "Directory write access denied for table %s%03d path %s\n", t->table, t->compnr, dir.c_str());
        return dbs_errno;
    }
    // A missing info file is fine here; only one that exists must be readable and writable.
    if (file_exists(path) && access(path.c_str(), R_OK | W_OK) != 0) {
        dbs_errno = errno;
        log_mesg(__FILE__, __LINE__, "check_audit_setup", 0, "Info file access denied for %s\n", path.c_str());
        return dbs_errno;
    }
    return 0;
}

// Tells whether the transaction would not fit even into an empty sequence, in which case going on
// to the next sequence can't help and the commit is refused.
int tran_too_big(AuditSessionTable *st)
{
    const AuditTableInfo *t = st->table;
    // The 153 bytes are the id (10), the fixed sequence header (65) and the transaction header
    // (78). With 10 columns and 1000 bytes of records the need is 120 + 153 + 1000 = 1273; a
    // maximum of exactly 1273 still takes it. The sum is made in 64 bits so that it can't wrap.
    uint64_t need = 12ull * t->columns + 153ull + st->tran.bytes;
    if (need <= t->info.max_seq_size) return 0;
    dbs_errno = AUDIT_ERR_REFUSED;
    log_mesg(__FILE__, __LINE__, "LONG_TRANSACTION", 0, "Long transaction in sess %s table %s%03d. ABORT !!!\n",
             st->session ? st->session->name : "", t->table, t->compnr);
    return 1;
}

// Checks that the file of the current sequence agrees with the info header before open_sequence
// may create anything: a used number needs its file, an unused one must have none.
int chk_curr_cleanup(AuditTableInfo *t, int number)
{
    std::string path = audit_seq_path(t->table, t->compnr, number);
    bool present = file_exists(path);
    if (number <= t->info.end_seq) {
        // A missing file is accepted in two cases: the offset is 0, as open_next_seq leaves it
        // between closing one sequence and making the next, or the copy is marked as removed.
        // Otherwise creating the file would quietly replace a lost part of the trail.
        if (t->info.curr_offset == 0 || present || copy_marked_removed(t, number)) return 0;
        dbs_errno = AUDIT_ERR_SETUP;
        log_mesg(__FILE__, __LINE__, "CURR_SEQ_MISSING", 0,
                 "ERROR : File %s for seq. %d of %s%03d is missing. Terminate sequence using Vezez 4IR\n",
                 path.c_str(), number, t->table, t->compnr);
        return 1;
    }
    if (!present) return 0;
    dbs_errno = AUDIT_ERR_SETUP;
    log_mesg(__FILE__, __LINE__, "CURR_SEQ_PRESENT", 0,
             "ERROR : File %s for seq. %d of %s%03d exists. Roll or Purge audit files using Vezez 4IR\n",
             path.c_str(), number, t->table, t->compnr);
    return 1;
}

// Tells whether a number may be taken for a new sequence. After the numbers wrap round, the next
// one may have been used before; it is free only when its file is gone and its copy in the info
// file is marked as removed. A number above end_seq has no copy and only needs to have no file.
int chk_next_cleanup(AuditTableInfo *t, int number)
{
    std::string path = audit_seq_path(t->table, t->compnr, number);
    bool present = file_exists(path);
    bool used = number <= t->info.end_seq;
    bool marked = used && copy_marked_removed(t, number);
    if (!present && (!used || marked)) return 0;
    dbs_errno = AUDIT_ERR_SETUP;
    if (!present)
        log_mesg(__FILE__, __LINE__, "NEXT_SEQ_MISSING", 0,
                 "File %s does not exists. Mark the sequence as deleted using Vezez 4IR\n", path.c_str());
    else if (used && !marked)
        log_mesg(__FILE__, __LINE__, "NEXT_SEQ_NOT_DELETED", 0, "Seq no %d of %s%03d exists. Delete it using Vezez 4IR\n",
                 number, t->table, t->compnr);
    else if (used)
        log_mesg(__FILE__, __LINE__, "DELETED_NEXT_SEQ_PRESENT", 0,
                 "File %s for seq no %d of %s%03d exists although marked deleted. Delete it using unix command\n",
                 path.c_str(), number, t->table, t->compnr);
    else
        log_mesg(__FILE__, __LINE__, "NEXT_SEQ_FILE_PRESENT", 0,
                 "ERROR : File %s for seq. %d of %s%03d exists. Delete it using unix command\n", path.c_str(), number,
                 t->table, t->compnr);
    return 1;
}

// Returns the reasons to end the current sequence as status bits, or 0 to go on with it.
// flush_to_file hands them to open_next_seq, which stores them in the header of the closed
// sequence.
int check_curr_seq(AuditSessionTable *st)
{
    AuditTableInfo *t = st->table;
    const AuditSequenceFile &s = t->seq;
    // A sequence that a user ended is left whatever else holds, so no further reasons are added to
    // its status.
    if (s.status & TERMINATE_USER) return TERMINATE_USER;
    int reasons = 0;
    if (t->columns != s.columns || t->primary_columns != s.primary_columns) {
        reasons |= TERMINATE_DDCHANGE;
    } else {
        for (uint16_t c = 0; c < t->columns; ++c) {
            const AuditColumnDesc &a = t->column_list[c].desc;
            // The index is valid for both lists, because this branch is reached only when the
            // column counts agree.
            const AuditColumnDesc &b = s.columns_desc[c];
            if (std::strncmp(a.name, b.name, 8) != 0 || a.type != b.type || a.size != b.size) {
                reasons |= TERMINATE_DDCHANGE;
                break;
            }
        }
    }
    // At offset 9000 with 950 bytes of records and a maximum of 10000 the end would be 9000 + 78 +
    // 950 = 10028, so the sequence ends for its size; an end of exactly 10000 still fits.
    if (static_cast<uint64_t>(t->info.curr_offset) + AUDIT_TRAN_HDR_SIZE + st->tran.bytes > t->info.max_seq_size)
        reasons |= TERMINATE_SIZE;
    if (!(s.status & VERSION_INCLUDED) || std::strcmp(s.version, AUDIT_SEQ_VERSION) != 0) reasons |= TERMINATE_VERSION;
    return reasons;
}

// Tells whether the info file's old copy for the current number has another length than the table
// needs now. Only the length matters: a copy of the same length can be overwritten in place even
// if its columns differ. A failed seek or read also answers 1, which leads to write_diff_size_dd,
// where the same steps are tried again and their failure stops the commit.
int dd_is_changed(AuditTableInfo *t)
{
    int fd = t->handler->info_fd;
    long at = audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, t->info.curr_seq, 0, 0, fd);
    if (at <= 0) {
        log_mesg(__FILE__, __LINE__, "dd_is_changed", 0, "Seek seq. hdr on info. file failed. table %s%03d seq %d\n",
                 t->table, t->compnr, t->info.curr_seq);
        return 1;
    }
    uint8_t b[2];
    if (!audit_pread_all(fd, b, 2, at)) {
        log_mesg(__FILE__, __LINE__, "dd_is_changed", 0, "read on info. file failed for table %s%03d\n", t->table,
                 t->compnr);
        return 1;
    }
    // The length is big-endian: the bytes 0x00 0x6F give 111, which is 63 + 12 x 4, so a table of
    // 4 columns counts as unchanged.
    int length = b[0] << 8 | b[1];
    return length != 12 * t->columns + 63;
}

// Replaces one sequence header copy in the middle of the info file by one of another size. What
// follows the old copy is saved to a temporary file, the new copy is written at the same place,
// and the saved part is put back behind it. The info header must stay locked throughout, as the
// copies behind this one move.
int write_diff_size_dd(AuditTableInfo *t)
{
    int fd = t->handler->info_fd;
    char templ[4096];
    std::snprintf(templ, sizeof templ, "%s/%s%03d.tinfXXXXXX", get_vse_tmp(), t->table, t->compnr);
    int tmp = mkstemp(templ);   // 0600, made exclusively, never through a link
    if (tmp < 0) return fail_errno("write_diff_size_dd", "open on temporary info. failed for table %s%03d\n", t);
    // From here on every return closes and deletes the temporary file.
    struct Remover {
        int fd;
        const char *path;
        ~Remover()
        {
            close(fd);
            unlink(path);
        }
    } remover{tmp, templ};

    long at = audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, t->seq.seqnr, 0, 0, fd);
    if (at <= 0) return fail_errno("write_diff_size_dd", "Seek hdr on original info. file failed. table %s%03d\n", t);
    uint8_t lb[2];
    if (!audit_pread_all(fd, lb, 2, at))
        return fail_errno("write_diff_size_dd", "read on original info. file failed for table %s%03d\n", t);
    // The two length bytes are not part of the length they hold. An old copy of 2 columns stores
    // 87 and takes 89 bytes.
    off_t old_end = at + 2 + (lb[0] << 8 | lb[1]);
    // The rest of the info file behind the old copy, in 1024-byte blocks.
    uint8_t block[1024];
    off_t from = old_end, to = 0;
    for (;;) {
        ssize_t n = pread(fd, block, sizeof block, from);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail_errno("write_diff_size_dd", "move TO temp. info. file failed. table %s%03d\n", t);
        if (n == 0) break;
        if (!audit_pwrite_all(tmp, block, static_cast<size_t>(n), to))
            return fail_errno("write_diff_size_dd", "move TO temp. info. file failed. table %s%03d\n", t);
        from += n;
        to += n;
    }
    long again = audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, t->seq.seqnr, 0, 0, fd);
    // The old copy must still begin where the saved part was measured from, since `dest` below is
    // reckoned from the same offset.
    if (again != at) return fail_errno("write_diff_size_dd", "seek to BACK on info. file failed. table %s%03d\n", t);
    if (write_seq_hdr(fd, 1, &t->seq) != 0)
        return fail_errno("write_diff_size_dd", "write new hdr failed on info file. table %s%03d\n", t);
    // Going from 2 to 3 columns the new copy takes 65 + 36 = 101 bytes instead of 89, so the saved
    // part lands 12 bytes further on.
    off_t dest = at + AUDIT_SEQ_HDR_FIXED + AUDIT_COLUMN_DESC_SIZE * t->seq.columns;
    off_t copied = 0;
    while (copied < to) {
        ssize_t n = pread(tmp, block, sizeof block, copied);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || !audit_pwrite_all(fd, block, static_cast<size_t>(n), dest + copied))
            return fail_errno("write_diff_size_dd", "write FROM TEMP to info file failed. table %s%03d\n", t);
        copied += n;
    }
    // When the new copy is shorter the file shrinks, and without the cut the old last bytes would
    // remain behind the final copy.
    if (ftruncate(fd, dest + copied) != 0)
        return fail_errno("write_diff_size_dd", "write FROM TEMP to info file failed. table %s%03d\n", t);
    // The remembered place of a copy may no longer hold after the move, so it is dropped and has
    // to be found again.
    t->handler->copy_seq = -1;
    return 0;
}

// Opens the sequence numbered info.curr_seq. Flag 1 takes up an existing file and falls back to
// making one; 0 makes a new one whose copy fits its place in the info file; 2 makes a new one
// whose copy has another size there. On success both header copies are locked and t->seq describes
// the sequence.
int open_sequence(int flag, AuditTableInfo *t)
{
    AuditFileHandler *h = t->handler;
    int number = t->info.curr_seq;
    std::string path = audit_seq_path(t->table, t->compnr, number);
    if (flag == 1 && h->seq_fd < 0) {
        bool existed = file_exists(path);
        int fd = aud_lru_open(path.c_str(), O_RDWR | O_CREAT, AUD_FILE_MODE);
        if (fd < 0) {
            log_mesg(__FILE__, __LINE__, "open_sequence", 0, "Open seq. file for table '%s%03d', seq '%03d' failed\n",
                     t->table, t->compnr, number);
            return 1;
        }
        h->seq_fd = fd;
        h->seq_filled = 0;
        struct stat st {};
        fstat(fd, &st);
        // An empty file holds no header, so it is treated like a missing one and gets a new
        // sequence.
        if (existed && st.st_size > 0) {
            h->flags |= AUD_H_SEQ_EXISTED;
            if (lock_seq_hdr(1, 1, t) != 0 || lock_seq_hdr(2, 1, t) != 0) return 1;
            AuditSequenceFile from_info{};
            std::vector<AuditColumnDesc> info_columns;
            if (!read_copy(t, number, &from_info, &info_columns)) return 1;
            AuditSequenceFile from_seq{};
            if (read_seq_hdr(fd, 2, &from_seq) != 0) return 1;
            int differ = chk_seq_hdr(&from_info, &from_seq);
            std::free(from_seq.columns_desc);
            // The info file's copy is the one worked with, also when the two differ; the mismatch
            // is only flagged and logged.
            t->seq = from_info;
            t->seq_columns = info_columns;
            // Without this the header would keep pointing into info_columns, which ends with this
            // block.
            bind_seq_columns(t, t->seq.columns);
            if (differ) {
                h->flags |= AUD_H_SEQ_MISMATCH;
                log_mesg(__FILE__, __LINE__, "CORRUPT_SEQUENCE", 0,
                         "Seq header for %s%03d.%03d mismatch in info and sequence file.\n", t->table, t->compnr,
                         number);
            }
            // A commit that a crash ended after it counted its transaction
            // but before it moved the current offset leaves a count the
            // trail does not hold; the next commit writes over that
            // transaction, so the count must be the trail's.
            if (t->info.curr_offset > 0) {
                uint32_t trail = audit_trail_transactions(fd, &t->seq, static_cast<off_t>(t->info.curr_offset), nullptr);
                if (trail != t->seq.transactions) {
                    log_mesg(__FILE__, __LINE__, "CORRUPT_SEQUENCE", 0,
                             "Seq header for %s%03d.%03d counts %u transactions, the trail holds %u: counted anew.\n",
                             t->table, t->compnr, number, t->seq.transactions, trail);
                    // Only the count in memory is put right here; it reaches the files when
                    // flush_to_file or close_sequence next writes the header.
                    t->seq.transactions = trail;
                }
            }
            return 0;
        }
        h->flags |= AUD_H_SEQ_CREATED;
        // The file is already open, so the branch below is skipped and the rest goes on as for a
        // new sequence.
        flag = 0;
    }
    if (h->seq_fd < 0) {
        int fd = aud_lru_open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, AUD_FILE_MODE);
        if (fd < 0) {
            log_mesg(__FILE__, __LINE__, "open_sequence", 0, "Open seq. file for table '%s%03d', seq '%03d' failed\n",
                     t->table, t->compnr, number);
            return 1;
        }
        h->seq_fd = fd;
        h->seq_filled = 0;
        h->flags |= AUD_H_SEQ_CREATED;
    }
    fill_new_seq_header(t, number);
    if (lock_seq_hdr(1, 1, t) != 0 || lock_seq_hdr(2, 1, t) != 0) return 1;
    uint8_t id[AUDIT_SEQ_ID_SIZE] = {};
    // The name is copied without its terminating zero and padded with zeros to 8 bytes. The
    // company follows big-endian, so 812 becomes 0x03 0x2C.
    std::memcpy(id, t->table, std::min<size_t>(8, std::strlen(t->table)));
    id[8] = static_cast<uint8_t>(t->compnr >> 8);
    id[9] = static_cast<uint8_t>(t->compnr);
    if (!audit_pwrite_all(h->seq_fd, id, sizeof id, 0)) {
        dbs_errno = errno;
        log_mesg(__FILE__, __LINE__, "SEQ_ID_WRITE", 0, "Write failed. Table %s%03d. Sequence %03d\n", t->table,
                 t->compnr, number);
        return 1;
    }
    // The sequence file gets its header before the info file gets its copy, and the info header
    // comes last. Until then the info header on disk does not give the new sequence an offset.
    if (write_seq_hdr(h->seq_fd, 2, &t->seq) != 0) return 1;
    if (flag == 2) {
        if (write_diff_size_dd(t) != 0) return 1;
    } else if (write_seq_hdr(h->info_fd, 1, &t->seq) != 0) {
        return 1;
    }
    // The first transaction goes right behind the id and the header: for 5 columns 123 + 12 = 135,
    // which is 10 + 65 + 60.
    t->info.curr_offset = t->seq.length + 12u;
    // end_seq is the highest number used and stays put when numbers start again at from_seq. The
    // second condition matters when to_seq was lowered: with end_seq 9 and to_seq now 6, opening
    // number 6 brings end_seq down to 6.
    if (number > t->info.end_seq || number == t->info.to_seq) t->info.end_seq = static_cast<int16_t>(number);
    return write_info_hdr(h->info_fd, &t->info) != 0 ? 1 : 0;
}

// Writes the final header to both places and closes the file. The descriptor is closed and the
// flags are cleared even when a write failed; the result then is 1.
int close_sequence(AuditTableInfo *t)
{
    AuditFileHandler *h = t->handler;
    // A sequence ended by a user already has its end time, which must not be replaced by the time
    // of the next commit.
    if (!(t->seq.status & TERMINATE_USER)) audit_format_datetime(now_seconds(), t->seq.end_dt);
    int rc = 0;
    if (write_seq_hdr(h->info_fd, 1, &t->seq) != 0 || write_seq_hdr(h->seq_fd, 2, &t->seq) != 0) rc = 1;
    struct stat st {};
    if (fstat(h->seq_fd, &st) == 0 && st.st_size < static_cast<off_t>(t->info.max_seq_size)) {
        uint8_t zero = 0;
        // One zero in the last byte brings the file to its maximum size without writing the
        // stretch between, which reads as zeros.
        if (!audit_pwrite_all(h->seq_fd, &zero, 1, static_cast<off_t>(t->info.max_seq_size) - 1)) rc = 1;
    }
    close(h->seq_fd);
    h->seq_fd = -1;
    h->seq_filled = 0;
    lock_seq_hdr(1, 2, t);
    h->flags &= ~(AUD_H_SEQ_CREATED | AUD_H_SEQ_EXISTED | AUD_H_SEQ_MISMATCH | AUD_H_SEQ_LOCKED);
    return rc;
}

// Ends the current sequence for the reasons in `cause` and starts the next number, returning 0 or
// -1.
int open_next_seq(int cause, AuditTableInfo *t)
{
    // With a range of 1 to 5 the number after 3 is 4, and after 5 it is 1 again.
    int next = t->info.curr_seq < t->info.to_seq ? t->info.curr_seq + 1 : t->info.from_seq;
    // This comes before any change: if the next number is not free, the current sequence stays
    // open and its status untouched.
    if (chk_next_cleanup(t, next) != 0) return -1;
    t->seq.status = static_cast<uint16_t>(t->seq.status | cause);
    if (close_sequence(t) != 0) return -1;
    // The offset 0 is stored with the new number before its file exists. If the process ends in
    // between, chk_curr_cleanup reads the 0 as a sequence not yet begun and lets its file be made.
    t->info.curr_offset = 0;
    t->info.curr_seq = static_cast<int16_t>(next);
    if (write_info_hdr(t->handler->info_fd, &t->info) != 0) {
        log_mesg(__FILE__, __LINE__, "open_next_seq", 0, "write info_hdr failed Table %s%03d\n", t->table, t->compnr);
        return -1;
    }
    // Only a number up to end_seq has an old copy to compare; the order of the test keeps
    // dd_is_changed from looking for one that was never written.
    int flag = next <= t->info.end_seq && dd_is_changed(t) ? 2 : 0;
    return open_sequence(flag, t) != 0 ? -1 : 0;
}

namespace {

// A commit on files that stay open, in the common case: the info header
// and the current sequence's copy behind it are locked in one range where
// the copy was at the last commit, and each is read once. 1 when the files
// are ready for the commit, 0 when the copy is no longer there or the
// current sequence changed (the general path goes on from here, the info
// header locked), -1 on failure.
int lock_and_read_headers(AuditSessionTable *st)
{
    AuditTableInfo *t = st->table;
    AuditFileHandler *h = t->handler;
    // The short path needs a remembered place for the copy of the very sequence in memory. It is
    // also left alone when the info header is already locked, since the range would then be locked
    // a second time.
    if (h->copy_seq < 0 || h->copy_seq != t->seq.seqnr || (h->flags & AUD_H_INFO_LOCKED)) return 0;
    size_t copy_length = static_cast<size_t>(AUDIT_SEQ_HDR_FIXED) + AUDIT_COLUMN_DESC_SIZE * t->seq.columns;
    if (audit_lock_mgmt(h->info_fd, 1, SEEK_SET, 0, h->copy_at + static_cast<long>(copy_length)) != 0) {
        log_mesg(__FILE__, __LINE__, "LOCK_INFO_HDR", 0, "Lock failed for %s%03d.inf, errno %d\n", t->table,
                 t->compnr, dbs_errno);
        return -1;
    }
    h->flags |= AUD_H_INFO_LOCKED;
    // When the copy lies within the info file's first page, one read takes
    // the header and everything up to the copy's end, all of it under the
    // range just locked; a copy further on is read by itself.
    constexpr long ONE_READ = 4096;
    long copy_end = h->copy_at + static_cast<long>(copy_length);
    // With 10 columns and the copy right behind the info header at 41, the copy takes 185 bytes
    // and ends at 226, so one read gets both. When they are not joined, the block holds the header
    // and then the copy, without the gap the file has between them.
    bool joined = h->copy_at >= AUDIT_INFO_HDR_SIZE && copy_end <= ONE_READ;
    std::vector<uint8_t> block(joined ? static_cast<size_t>(copy_end) : AUDIT_INFO_HDR_SIZE + copy_length);
    size_t first = joined ? block.size() : AUDIT_INFO_HDR_SIZE;
    ssize_t got;
    do got = pread(h->info_fd, block.data(), first, 0);
    while (got < 0 && errno == EINTR);
    // A short first read is no error as long as it brought the info header; a missing part of the
    // copy is read again below.
    if (got < static_cast<ssize_t>(AUDIT_INFO_HDR_SIZE) &&
        !audit_pread_all(h->info_fd, block.data(), AUDIT_INFO_HDR_SIZE, 0)) {
        dbs_errno = errno ? errno : EIO;
        log_mesg(__FILE__, __LINE__, "READ_INFO_HDR", 0, "Error reading info file header\n");
        return -1;
    }
    get_info_hdr(block.data(), &t->info);
    // The limit comes from the header just read, as the maximum size may have changed since the
    // last commit.
    if (tran_too_big(st)) return -1;
    if (t->info.curr_seq != t->seq.seqnr) return 0;
    uint8_t *copy = block.data() + (joined ? h->copy_at : AUDIT_INFO_HDR_SIZE);
    if (!(joined && got == static_cast<ssize_t>(block.size())) &&
        !audit_pread_all(h->info_fd, copy, copy_length, h->copy_at))
        return 0;
    AuditSequenceFile seq{};
    get_seq_hdr(copy, &seq);
    // The bytes at the remembered place are accepted only if number, column count and length all
    // fit. Otherwise the copy may have moved, and the general path looks for it anew.
    if (seq.seqnr != t->info.curr_seq || seq.columns != t->seq.columns ||
        seq.length != AUDIT_SEQ_HDR_FIXED - 2 + AUDIT_COLUMN_DESC_SIZE * seq.columns)
        return 0;
    // The range taken covers the copy: its lock is held.
    h->flags |= AUD_H_INFO_SEQ_LOCKED;
    if (lock_seq_hdr(2, 1, t) != 0) return -1;
    std::vector<AuditColumnDesc> columns(seq.columns);
    seq.columns_desc = columns.empty() ? nullptr : columns.data();
    get_seq_dd(copy + AUDIT_SEQ_HDR_FIXED, &seq);
    t->seq = seq;
    t->seq_columns = std::move(columns);
    bind_seq_columns(t, t->seq.columns);
    return 1;
}

}  // namespace

// Gets both files open and their headers locked and fresh in memory. The result is 1 when the
// sequence must still pass check_curr_seq, 0 when it was just made from the table's present
// columns, and -1 on failure.
int open_files(AuditSessionTable *st)
{
    AuditTableInfo *t = st->table;
    AuditFileHandler *h = t->handler;
    // An open descriptor keeps working after its file is deleted, so without this look at the
    // path, commits would go on into a file that nobody can find.
    if (h->info_fd >= 0 && !file_exists(audit_info_path(t->table, t->compnr))) {
        log_mesg(__FILE__, __LINE__, "INFO_FILE_DELETED", 0, "Open Info file %s%03d.inf found deleted\n", t->table,
                 t->compnr);
        close_both(h);
    }
    if (h->seq_fd >= 0 && !file_exists(audit_seq_path(t->table, t->compnr, t->info.curr_seq))) {
        log_mesg(__FILE__, __LINE__, "SEQ_FILE_DELETED", 0, "Open Sequence file %s%03d.%03d found deleted\n",
                 t->table, t->compnr, t->info.curr_seq);
        close_both(h);
    }
    if (h->info_fd >= 0 && h->seq_fd >= 0) {
        // Both 1 and -1 are final answers; only 0 goes on to the general path.
        if (int ready = lock_and_read_headers(st)) return ready;
        if (lock_info_hdr(t) != 0 || read_info_hdr(h->info_fd, &t->info) != 0 || tran_too_big(st)) return -1;
        if (t->info.curr_seq == t->seq.seqnr) {
            if (lock_seq_hdr(1, 1, t) != 0 || lock_seq_hdr(2, 1, t) != 0) return -1;
            AuditSequenceFile copy{};
            std::vector<AuditColumnDesc> columns;
            if (!read_copy(t, t->info.curr_seq, &copy, &columns)) return -1;
            t->seq = copy;
            t->seq_columns = columns;
            bind_seq_columns(t, t->seq.columns);
            return 1;
        }
        audit_debug("Curr changed: Old %d, New %d\n", t->seq.seqnr, t->info.curr_seq);
        // Another process has moved on to another sequence since this one's last commit, so the
        // old file is closed and the now current one taken up.
        close_seq_file(h);
        return open_sequence(1, t) != 0 ? -1 : 1;
    }
    if (h->info_fd < 0 && open_info(t) != 0) return -1;
    if (h->flags & AUD_H_INFO_EXISTED) {
        if (std::strcmp(t->info.version, AUDIT_INFO_VERSION) != 0) {
            log_mesg(__FILE__, __LINE__, "VERSION_CHANGED", 0,
                     "Current audit structure version is %s. Audit files for table %s company %03d have structure "
                     "version %.*s, which can not be used. Move or delete audit files of this table. Error %d set.\n",
                     AUDIT_INFO_VERSION, t->table, t->compnr, 4, t->info.version, AUDIT_ERR_REFUSED);
            dbs_errno = AUDIT_ERR_REFUSED;
            return -1;
        }
    }
    bool created = h->flags & AUD_H_INFO_CREATED;
    if (tran_too_big(st)) {
        // A refused first transaction should leave no trace, so an info file made a moment ago is
        // removed again; one that existed stays.
        if (created) {
            unlink(audit_info_path(t->table, t->compnr).c_str());
            close_both(h);
        }
        dbs_errno = AUDIT_ERR_REFUSED;
        return -1;
    }
    if (chk_curr_cleanup(t, t->info.curr_seq) != 0) return -1;
    if (!created && h->seq_fd >= 0) return 0;
    if (open_sequence(created ? 0 : 1, t) != 0) return -1;
    return (h->flags & AUD_H_SEQ_EXISTED) ? 1 : 0;
}

namespace {

// How far ahead of a commit's end the current sequence file is filled.
constexpr off_t AUD_SEQ_FILL_AHEAD = 256 * 1024;

// Makes the current sequence file reach at least `end`: when it is shorter,
// zeros are written from its end to `end` plus a stretch ahead, never past
// the maximum sequence size. A commit then writes its transaction over
// blocks the file already has, and the data sync of the commit writes data
// only: no size or block change of the file's metadata rides along with
// every commit, only with the commit that fills the next stretch. The
// zeros lie past the current offset, where no reader looks; a closed
// sequence file has its zero tail up to the maximum size anyway.
bool fill_sequence_ahead(AuditTableInfo *t, off_t end)
{
    // A static block keeps 64 KB off the stack and needs no clearing at each call.
    static const uint8_t zeros[64 * 1024] = {};
    AuditFileHandler *h = t->handler;
    // The length known from an earlier call spares an fstat for most commits.
    if (end <= static_cast<off_t>(h->seq_filled)) return true;
    int fd = h->seq_fd;
    struct stat st {};
    if (fstat(fd, &st) != 0) return false;
    if (st.st_size >= end) {
        h->seq_filled = static_cast<long>(st.st_size);
        return true;
    }
    // The limit is never below `end`, so the coming transaction is covered even if it would pass
    // the maximum size.
    off_t limit = std::max(end, static_cast<off_t>(t->info.max_seq_size));
    // For a file of 1000 bytes, an end of 5000 and a maximum of 1 MB, the zeros reach 5000 +
    // 262144 = 267144, written as four blocks of 65536 bytes and one of 4000.
    off_t to = std::min(end + AUD_SEQ_FILL_AHEAD, limit);
    for (off_t at = st.st_size; at < to;) {
        size_t n = static_cast<size_t>(std::min<off_t>(to - at, static_cast<off_t>(sizeof zeros)));
        if (!audit_pwrite_all(fd, zeros, n, at)) return false;
        at += static_cast<off_t>(n);
    }
    h->seq_filled = static_cast<long>(to);
    return true;
}

}  // namespace

// Notes where a table's transaction header lies, so that set_tbl_status can change its status
// later if another table of the same commit fails. The entry goes to the front of the list; the
// session owns it until free_two_phase.
int aud_mk_2ph_info(AuditSessionState *s, AuditSessionTable *st, uint32_t offset)
{
    auto *e = new (std::nothrow) AuditTwoPhaseEntry();
    if (!e) {
        dbs_errno = DBS_MEMORY;
        return 1;
    }
    std::snprintf(e->table, sizeof e->table, "%s", st->table->table);
    e->compnr = st->table->compnr;
    e->seqnr = st->table->info.curr_seq;
    e->offset = offset;
    e->next = s->two_phase;
    s->two_phase = e;
    return 0;
}

// Appends the session's buffered records of one table as one transaction and returns 0, or
// non-zero on failure. `flag` is the transaction status to store. The info header's offset moves
// only after the data is synced, so a commit broken off before that leaves the trail ending where
// it did.
int flush_to_file(int flag, AuditSessionTable *st)
{
    AuditTableInfo *t = st->table;
    AuditSessionState *s = st->session;
    if (attach_handler(t) != 0) return 1;
    int opened = open_files(st);
    if (opened < 0) return -1;
    if (opened == 1) {
        int reasons = check_curr_seq(st);
        if (reasons && open_next_seq(reasons, t) != 0) return 1;
    }
    AuditFileHandler *h = t->handler;
    AuditTransactionHeader &tr = st->tran;
    // GATI_UTC_PRESENT is needed for the header to be packed in its full 78 bytes, the size that
    // the offsets below reckon with.
    tr.status = static_cast<uint8_t>(tr.status | flag | GATI_UTC_PRESENT);
    tr.gati[0] = s->transaction_id[0];
    tr.gati[1] = s->transaction_id[1];
    audit_format_datetime(s->commit_time, tr.datetime);
    audit_format_datetime(s->commit_time, tr.commit_time);
    // Taken only now, because open_next_seq may have changed the sequence and with it the offset.
    uint32_t offset = t->info.curr_offset;
    uint8_t head[AUDIT_TRAN_HDR_SIZE];
    size_t head_length = static_cast<size_t>(put_tran_hdr(head, &tr));
    if (!fill_sequence_ahead(t, static_cast<off_t>(offset) + static_cast<off_t>(head_length) + tr.bytes))
        return fail_errno("flush_to_file", "Seek END failed table %s%03d, seq %03d\n", t, t->info.curr_seq);
    if (write_audit_data_at(st, h->seq_fd, head, head_length, offset) != 0) {
        log_mesg(__FILE__, __LINE__, "flush_to_file", 0, "write_audit_data() failed. Table %s%03d. Seq %03d\n",
                 t->table, t->compnr, t->info.curr_seq);
        return 1;
    }
    t->seq.transactions += 1;
    // The sequence header, packed once for both of its copies.
    t->seq.length = static_cast<uint16_t>(AUDIT_SEQ_HDR_FIXED - 2 + AUDIT_COLUMN_DESC_SIZE * t->seq.columns);
    size_t seq_length = static_cast<size_t>(AUDIT_SEQ_HDR_FIXED) + AUDIT_COLUMN_DESC_SIZE * t->seq.columns;
    std::vector<uint8_t> block(AUDIT_INFO_HDR_SIZE + seq_length);
    uint8_t *seq_bytes = block.data() + AUDIT_INFO_HDR_SIZE;
    put_seq_hdr(seq_bytes, &t->seq);
    if (!audit_pwrite_all(h->seq_fd, seq_bytes, seq_length, AUDIT_SEQ_ID_SIZE)) {
        dbs_errno = errno ? errno : EIO;
        log_mesg(__FILE__, __LINE__, "flush_to_file", 0, "Write seq hdr to Seq file failed. Table %s%03d. Seq %03d\n",
                 t->table, t->compnr, t->info.curr_seq);
        return 1;
    }
    // The records and the sequence header are on disk before any header
    // of the info file says they are there.
    if (fdatasync(h->seq_fd) != 0)
        return fail_errno("flush_to_file", "write tran hdr. failed. Table %s%03d, Seq %03d\n", t, t->info.curr_seq);
    // A transaction of 500 bytes at offset 135 moves the offset to 135 + 78 + 500 = 713, where the
    // next transaction header will go.
    t->info.curr_offset += AUDIT_TRAN_HDR_SIZE + tr.bytes;
    put_info_hdr(block.data(), &t->info);
    // The copy is where this commit found it under its lock; right behind
    // the info header, one write takes both.
    bool known = (h->flags & AUD_H_INFO_SEQ_LOCKED) && h->copy_seq == t->info.curr_seq && h->copy_at > 0;
    bool joined = known && h->copy_at == AUDIT_INFO_HDR_SIZE;
    bool written = joined  ? audit_pwrite_all(h->info_fd, block.data(), block.size(), 0)
                   : known ? audit_pwrite_all(h->info_fd, seq_bytes, seq_length, h->copy_at)
                           : write_seq_hdr(h->info_fd, 1, &t->seq) == 0;
    if (!written) {
        // write_seq_hdr sets dbs_errno itself; only the direct writes leave their cause in errno.
        if (known) dbs_errno = errno ? errno : EIO;
        log_mesg(__FILE__, __LINE__, "flush_to_file", 0, "Write seq hdr to Info file failed. Table %s%03d.\n",
                 t->table, t->compnr);
        return 1;
    }
    // When the copy lies elsewhere the info header is written last, so its new offset follows the
    // copy that counts the transaction.
    if (!joined && !audit_pwrite_all(h->info_fd, block.data(), AUDIT_INFO_HDR_SIZE, 0)) {
        dbs_errno = errno ? errno : EIO;
        log_mesg(__FILE__, __LINE__, "flush_to_file", 0, "Update curr_offset in Info file failed. Table %s%03d.\n",
                 t->table, t->compnr);
        return 1;
    }
    if (aud_mk_2ph_info(s, st, offset) != 0) {
        log_mesg(__FILE__, __LINE__, "flush_to_file", 0, "Make 2phase entry failed. Table %s%03d.\n", t->table,
                 t->compnr);
        return 1;
    }
    return 0;
}

// Rewrites the status of the transaction this commit wrote for one table, found through its entry
// in the two-phase list. A table without an entry has nothing written, and the call succeeds
// without touching a file.
int set_tbl_status(AuditSessionTable *st, int status)
{
    AuditTableInfo *t = st->table;
    AuditSessionState *s = st->session;
    AuditTwoPhaseEntry *e = s->two_phase;
    while (e && !(std::strcmp(e->table, t->table) == 0 && e->compnr == t->compnr)) e = e->next;
    if (!e) return 0;
    if (!t->handler || t->handler->info_fd < 0 || t->handler->seq_fd < 0 || t->info.curr_seq != e->seqnr) {
        // The files were closed for another table meanwhile: open them again
        // and make sure nobody ended the sequence since.
        char start[15];
        // Sequence numbers are used again after a wrap, so the start time is what tells this
        // sequence from a later one under the same number.
        std::memcpy(start, t->seq.start_dt, sizeof start);
        if (attach_handler(t) != 0) return 1;
        AuditFileHandler *h = t->handler;
        close_both(h);
        int info = aud_lru_open(audit_info_path(t->table, t->compnr).c_str(), O_RDWR, 0);
        if (info < 0) return 1;
        h->info_fd = info;
        int seq = aud_lru_open(audit_seq_path(t->table, t->compnr, e->seqnr).c_str(), O_RDWR, 0);
        if (seq < 0) return 1;
        h->seq_fd = seq;
        h->seq_filled = 0;
        if (lock_info_hdr(t) != 0 || read_info_hdr(info, &t->info) != 0) return 1;
        AuditSequenceFile copy{};
        std::vector<AuditColumnDesc> columns;
        if (!read_copy(t, e->seqnr, &copy, &columns)) return 1;
        // lock_seq_hdr is given the table and no number, so curr_seq holds the entry's number
        // during the two calls and is then put back.
        int16_t saved = t->info.curr_seq;
        t->info.curr_seq = static_cast<int16_t>(e->seqnr);
        bool locked = lock_seq_hdr(2, 1, t) == 0 && lock_seq_hdr(1, 1, t) == 0;
        t->info.curr_seq = saved;
        if (!locked) return 1;
        if (std::strcmp(copy.start_dt, start) != 0) {
            dbs_errno = AUDIT_ERR_REFUSED;
            log_mesg(__FILE__, __LINE__, "SEQ_HDR_CHANGED", 0,
                     "Seq header for %s%03d.%03d was changed after it was closed for LRU. ABORT\n", t->table,
                     t->compnr, e->seqnr);
            return 1;
        }
    }
    int fd = t->handler->seq_fd;
    uint8_t b[AUDIT_TRAN_HDR_SIZE];
    if (!audit_pread_all(fd, b, sizeof b, e->offset)) {
        dbs_errno = errno;
        log_mesg(__FILE__, __LINE__, "SET_TBL_STATUS", 0, "read failed for %s%03d.%03d\n", t->table, t->compnr,
                 e->seqnr);
        return 1;
    }
    AuditTransactionHeader h{};
    get_tran_hdr(b, &h);
    // The status is replaced, not added to: a commit stored as 0x09 becomes 0x0A for an abort.
    // GATI_UTC_PRESENT stays set so that put_tran_hdr again fills all 78 bytes and the records
    // behind the header keep their place.
    h.status = static_cast<uint8_t>(status | GATI_UTC_PRESENT);
    audit_format_datetime(now_seconds(), h.datetime);
    put_tran_hdr(b, &h);
    if (!audit_pwrite_all(fd, b, sizeof b, e->offset)) {
        dbs_errno = errno;
        log_mesg(__FILE__, __LINE__, "SET_TBL_STATUS", 0, "write failed on %s%03d.%03d\n", t->table, t->compnr,
                 e->seqnr);
        return 1;
    }
    fdatasync(fd);
    return 0;
}

namespace {

void free_two_phase(AuditSessionState *s)
{
    while (AuditTwoPhaseEntry *e = s->two_phase) {
        // The list moves on before the entry is deleted, since its next pointer is gone
        // afterwards.
        s->two_phase = e->next;
        delete e;
    }
}

}  // namespace

// Commits the session table by table. If the third of three tables fails, the first two are
// already on disk and get their status changed to aborted. On success s->committed lists the
// transactions written.
int flush_tables(AuditSessionState *s)
{
    s->committed.clear();
    // The list must be empty at the start: entries left from another commit would make
    // set_tbl_status mark the wrong transactions.
    if (s->two_phase) {
        log_mesg(__FILE__, __LINE__, "flush_for_all_table", 0, "Sess %s : 2 phase list exists !! FATAL ERROR !! ABORT\n",
                 s->name);
        std::abort();
    }
    for (AuditSessionTable *st = s->tables; st; st = st->next) {
        // A table without buffered records gets no transaction, not even an empty one.
        if (st->tran.bytes == 0) continue;
        if (flush_to_file(AUDIT_COMMIT_DONE, st) == 0) continue;
        for (AuditSessionTable *before = s->tables; before != st; before = before->next)
            if (before->tran.bytes) set_tbl_status(before, AUDIT_ABORT_DONE);
        free_two_phase(s);
        // The caller gets this one error number whatever made the table fail; the cause itself
        // shows only in the log.
        dbs_errno = AUDIT_ERR_REFUSED;
        log_mesg(__FILE__, __LINE__, "Simple Commit", 0, "Sess %s : flush_to_file failed for table %s%03d. ABORT !!\n",
                 s->name, st->table->table, st->table->compnr);
        return 1;
    }
    // The list is newest first; the copy keeps the order of writing.
    for (AuditTwoPhaseEntry *e = s->two_phase; e; e = e->next) s->committed.insert(s->committed.begin(), *e);
    // The copies still carry pointers to list entries that the next call deletes, so these are
    // cleared first.
    for (AuditTwoPhaseEntry &e : s->committed) e.next = nullptr;
    free_two_phase(s);
    return 0;
}
