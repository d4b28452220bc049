// Audit file locks and open-file handlers (see audit_server.h).
//
// Record locks on the info and sequence files make the commits of several
// audit servers to one table follow each other. Each table's pair of files
// sits in a handler on a most-recently-used list; when descriptors run out
// the least recently used handler that holds no lock is closed. A handler
// with locks is never closed: closing a descriptor drops every record lock
// the process holds on that file, which would let another process write
// into the sequence this commit is writing.
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/AUDIT/audit_server.h"

// Below 1, a blocked lock request waits in the kernel without limit. From 1 up it is the number of
// one-second pauses between tries: 3 gives at most four attempts and three sleeps.
int aud_lock_retry = -1;

namespace {

// The used handlers form a circular ring, so the least recently used one is reached from the head
// without a separate tail pointer.
AuditFileHandler *used_head = nullptr;   // most recently used; head->prev least
// Chained through next alone. Retired handlers wait here for attach_handler to reuse them; their
// memory is not given back.
AuditFileHandler *free_list = nullptr;
int used_count = 0;

// Any of these bits exempts a handler from being closed by close_lru_handler.
constexpr int AUD_H_LOCKS = AUD_H_INFO_LOCKED | AUD_H_INFO_SEQ_LOCKED | AUD_H_SEQ_LOCKED;

void list_unlink(AuditFileHandler *h)
{
    // A handler that is its own neighbour is the last one, so the ring becomes empty.
    if (h->next == h) {
        used_head = nullptr;
    } else {
        h->prev->next = h->next;
        h->next->prev = h->prev;
        if (used_head == h) used_head = h->next;
    }
    h->next = h->prev = nullptr;
    --used_count;
}

void list_push_head(AuditFileHandler *h)
{
    // The first handler must point at itself: the other list code relies on next and prev being
    // non-null for every handler in the ring.
    if (!used_head) {
        h->next = h->prev = h;
    } else {
        h->next = used_head;
        h->prev = used_head->prev;
        used_head->prev->next = h;
        used_head->prev = h;
    }
    used_head = h;
    ++used_count;
}

void close_handler_files(AuditFileHandler *h)
{
    if (h->seq_fd >= 0) close(h->seq_fd);
    if (h->info_fd >= 0) close(h->info_fd);
    // With -1 in both fields a second call closes nothing. The lock bits are cleared as well,
    // because the record locks went with the descriptors.
    h->seq_fd = h->info_fd = -1;
    h->flags = 0;
    h->copy_seq = -1;
    h->seq_filled = 0;
}

// The handler goes back to the free list; its table forgets it.
void retire_handler(AuditFileHandler *h)
{
    // The table's pointer is cleared while owner is still known, and the handler leaves the ring
    // before next is reused as the free list link.
    close_handler_files(h);
    if (h->owner) h->owner->handler = nullptr;
    h->owner = nullptr;
    list_unlink(h);
    h->next = free_list;
    free_list = h;
}

const char *tname(const AuditTableInfo *t) { return t->table; }

}  // namespace

// Type 1 takes a write lock, any other value unlocks. Returns 0 on success, or 1 with the reason
// in dbs_errno.
int audit_lock_mgmt(int fd, int type, int whence, long start, long length)
{
    struct flock fl {};
    fl.l_type = static_cast<short>(type == 1 ? F_WRLCK : F_UNLCK);
    fl.l_whence = static_cast<short>(whence);
    fl.l_start = start;
    fl.l_len = length;
    if (aud_lock_retry < 1) {
        for (;;) {
            if (fcntl(fd, F_SETLKW, &fl) == 0) return 0;
            // A signal can interrupt the wait, which is then resumed. Other errors, such as a
            // deadlock found by the kernel, end it.
            if (errno != EINTR) break;
        }
    } else {
        int retries = aud_lock_retry;
        for (;;) {
            if (fcntl(fd, F_SETLK, &fl) == 0) return 0;
            if (errno == EINTR) continue;
            bool held = errno == EACCES || errno == EAGAIN;
            // Only a write lock held by another process is worth waiting for; a failed unlock or
            // any other error ends the loop at once.
            if (type != 1 || !held || retries-- <= 0) break;
            sleep(1);
        }
    }
    dbs_errno = (errno == EACCES || errno == EAGAIN) ? AUDIT_ERR_LOCKED : errno;
    return 1;
}

int lock_info_hdr(AuditTableInfo *t)
{
    AuditFileHandler *h = t->handler;
    if (!h) return 1;
    // The flag in the handler remembers the lock, so a repeated call succeeds without a system
    // call.
    if (h->flags & AUD_H_INFO_LOCKED) return 0;
    if (audit_lock_mgmt(h->info_fd, 1, SEEK_SET, 0, AUDIT_INFO_HDR_SIZE) != 0) {
        log_mesg(__FILE__, __LINE__, "LOCK_INFO_HDR", 0, "Lock failed for %s%03d.inf, errno %d\n", tname(t),
                 t->compnr, dbs_errno);
        return 1;
    }
    h->flags |= AUD_H_INFO_LOCKED;
    return 0;
}

// With which 1 this handles the copy of the sequence header inside the info file, otherwise the
// header at the start of the sequence file. Operation 1 locks and 2 releases; asking for the state
// already in place returns 0.
int lock_seq_hdr(int which, int operation, AuditTableInfo *t)
{
    AuditFileHandler *h = t->handler;
    if (!h) return 1;
    int flag = which == 1 ? AUD_H_INFO_SEQ_LOCKED : AUD_H_SEQ_LOCKED;
    bool held = h->flags & flag;
    if ((operation == 1 && held) || (operation == 2 && !held)) return 0;
    long start = 0;
    long length = 0;
    int fd = which == 1 ? h->info_fd : h->seq_fd;
    int columns = t->seq.columns;
    if (which == 1) {
        long at = audit_seek_mgmt(AUDIT_SEEK_INFO_SEQ, t->info.curr_seq, 0, 0, fd);
        if (at < 0) {
            log_mesg(__FILE__, __LINE__, "LOCK_INFO_SEQ_HDR", 0, "Seek failed for %s%03d.%03d\n", tname(t),
                     t->compnr, t->info.curr_seq);
            return 1;
        }
        // No copy yet: it is appended where the search ended.
        if (at == 0) at = lseek(fd, 0, SEEK_CUR);
        // The range depends on the column count, so tables of different width lock different
        // lengths.
        start = at;
        length = AUDIT_SEQ_HDR_FIXED + AUDIT_COLUMN_DESC_SIZE * columns;
    } else {
        length = AUDIT_SEQ_ID_SIZE + AUDIT_SEQ_HDR_FIXED + AUDIT_COLUMN_DESC_SIZE * columns;
    }
    if (audit_lock_mgmt(fd, operation, SEEK_SET, start, length) != 0) {
        // The remembered position of the copy can no longer be relied on, so it is marked as
        // unknown.
        if (which == 1) h->copy_seq = -1;
        log_mesg(__FILE__, __LINE__, which == 1 ? "LOCK_INFO_SEQ_HDR" : "LOCK_SEQ_SEQ_HDR", 0,
                 which == 1 ? "%s failed for %s%03d.%03d in Info file. errno %d\n"
                            : "%s failed for %s%03d.%03d in Seq file. errno %d\n",
                 operation == 1 ? "SET LOCK" : "RELEASE LOCK", tname(t), t->compnr, t->info.curr_seq, dbs_errno);
        return 1;
    }
    if (operation == 1) h->flags |= flag;
    else h->flags &= ~flag;
    // The position is kept together with the sequence number it was found for, so that a later
    // sequence is not mistaken for this one.
    if (which == 1 && operation == 1) {
        h->copy_at = start;
        h->copy_seq = t->info.curr_seq;
    }
    return 0;
}

int unlock_tbl_files(AuditTableInfo *t)
{
    AuditFileHandler *h = t->handler;
    if (!h) return 0;
    int rc = 0;
    if (h->flags & (AUD_H_INFO_LOCKED | AUD_H_INFO_SEQ_LOCKED)) {
        // Start 0 with length 0 means the whole file however far it grows, so one call drops both
        // the header lock and the lock on the copy.
        if (audit_lock_mgmt(h->info_fd, 2, SEEK_SET, 0, 0) != 0) {
            log_mesg(__FILE__, __LINE__, "UNLOCK_INFO_FILE", 0, "Unlock failed for %s%03d.inf, errno %d\n",
                     tname(t), t->compnr, dbs_errno);
            rc = -1;
        }
        // The bits are cleared even after a failed unlock; only the return value of -1 tells the
        // caller.
        h->flags &= ~(AUD_H_INFO_LOCKED | AUD_H_INFO_SEQ_LOCKED);
    }
    if (h->flags & AUD_H_SEQ_LOCKED) {
        if (audit_lock_mgmt(h->seq_fd, 2, SEEK_SET, 0, 0) != 0) {
            log_mesg(__FILE__, __LINE__, "UNLOCK_SEQ_FILE", 0, "Unlock failed for %s%03d.%03d. errno %d\n", tname(t),
                     t->compnr, t->info.curr_seq, dbs_errno);
            rc = -1;
        }
        h->flags &= ~AUD_H_SEQ_LOCKED;
    }
    return rc;
}

// Goes through all tables of the session and ignores single failures, so one bad table does not
// keep the others locked.
void release_session_locks(AuditSessionState *session)
{
    for (AuditSessionTable *st = session->tables; st; st = st->next)
        if (st->table) unlock_tbl_files(st->table);
}

int attach_handler(AuditTableInfo *t)
{
    if (AuditFileHandler *h = t->handler) {
        // Moving the handler to the head also protects it: close_lru_handler does not consider the
        // head.
        if (used_head != h) {
            list_unlink(h);
            list_push_head(h);
        }
        return 0;
    }
    AuditFileHandler *h = free_list;
    if (h) {
        // The link must be read here, before the handler is reset below.
        free_list = h->next;
    } else {
        h = new (std::nothrow) AuditFileHandler();
        if (!h) {
            dbs_errno = DBS_MEMORY;
            log_mesg(__FILE__, __LINE__, "attach_handler", 0, "CALLOC failed\n");
            return 1;
        }
    }
    *h = AuditFileHandler();
    h->owner = t;
    t->handler = h;
    list_push_head(h);
    return 0;
}

// Makes this table's handler the first candidate for closing, while leaving its files open. In a
// ring A, B, C with head A, moving B gives B, A, C; stepping the head on to A leaves A, C, B, with
// B last.
void audit_handler_to_lru_end(AuditTableInfo *t)
{
    AuditFileHandler *h = t->handler;
    if (!h || !used_head || h->next == h) return;
    list_unlink(h);
    list_push_head(h);
    used_head = h->next;   // the head's predecessor is the least recently used
}

// Closes the files whether or not locks are held, so any locks end here too.
void audit_release_handler(AuditTableInfo *t)
{
    if (t->handler) retire_handler(t->handler);
}

int audit_handlers_in_use(void) { return used_count; }

int close_lru_handler(void)
{
    if (!used_head) {
        log_mesg(__FILE__, __LINE__, "close_lru_handler", 0, "Error !! No used handlers !!!\n");
        return 1;
    }
    AuditFileHandler *lru = used_head->prev;
    // A lone handler is the one that needs the descriptor, so there is nothing to give up.
    if (lru == used_head) {
        log_mesg(__FILE__, __LINE__, "close_lru_handler", 0, "Error !! Current is Also LRU !!!\n");
        return 1;
    }
    // The least recently used handler that holds no lock; the head is the
    // one being opened for.
    for (AuditFileHandler *h = lru; h != used_head; h = h->prev) {
        if (h->flags & AUD_H_LOCKS) continue;
        retire_handler(h);
        return 0;
    }
    log_mesg(__FILE__, __LINE__, "LRU_HAS_LOCKS", 0,
             "A handler with locks was chosen as LRU. Table %s%03d. WARNING !!!\n", tname(lru->owner), lru->owner->compnr);
    dbs_errno = AUDIT_ERR_REFUSED;
    return 1;
}

// Attach the table's handler before calling this, so that it is at the head and cannot be the one
// closed to make room.
int aud_lru_open(const char *path, int flags, int mode)
{
    int fd = open(path, flags | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    // Saved at once, since closing files and logging may overwrite errno.
    int error = errno;
    if (error == EMFILE || error == ENFILE) {
        // One handler is given up and the open is tried once more; there is no further round.
        if (close_lru_handler() == 0) {
            fd = open(path, flags | O_CLOEXEC, mode);
            if (fd >= 0) return fd;
            error = errno;
        }
        log_mesg(__FILE__, __LINE__, "LRU_RETRY_FAIL", 0, "Retry Open failed for %s. Error %d.\n", path, error);
        dbs_errno = dbs_errno == AUDIT_ERR_REFUSED ? AUDIT_ERR_REFUSED : error;
        return -1;
    }
    log_mesg(__FILE__, __LINE__, "AUD_LRU_OPEN", 0, "Open failed for %s Error %d.\n", path, error);
    dbs_errno = error;
    errno = error;
    return -1;
}
