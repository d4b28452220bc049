// Rollback images of a session (see dbs_change.h): save areas per attached
// table, their segments in the session's overflow file, and the release of
// both at the end of a transaction and at the close of the session.
//
// The overflow file is made exclusively with mode 0600 and never through a
// symbolic link; a transaction end empties it through its own descriptor, so
// that the name is never opened again while the session lives.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/dbs/dbs_change.h"

namespace {

void *dbs_rb_alloc(DbsSession *s, long size)
{
    return mal_allocater(size, MAL_FLAG_ID | MAL_FLAG_ZERO, s->rollback_mal_id);
}

int dbs_rb_open(DbsSession *s)
{
    if (!s->rollback_file) {
        char name[1024];
        if (!dbs_rollback_file_name(name, sizeof name, s)) {
            log_mesg(__FILE__, __LINE__, "overflow", 0, "Cannot open %s errno %d", name, ENAMETOOLONG);
            return dbs_errno = 516, -1;
        }
        s->rollback_file = mal_strsave(name, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
        if (!s->rollback_file)
            return dbs_errno = DBS_MEMORY, -1;
    }
    int fd = open(s->rollback_file, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    Stream *stream = fd >= 0 ? sdopen(fd, "w+") : nullptr;
    if (!stream) {
        int error = errno;
        if (fd >= 0) {
            close(fd);
            unlink(s->rollback_file);
        }
        log_mesg(__FILE__, __LINE__, "overflow", 0, "Cannot open %s errno %d", s->rollback_file, error);
        return dbs_errno = 516, -1;
    }
    s->rollback_stream = stream;
    s->rollback_position = 0;
    return 0;
}

// After a failed write: no part of a segment may stand where the next one
// starts. The stream still holds what it could not write, so it is
// replaced by a fresh one on the same file (a duplicate of its descriptor;
// the name is not opened again).
void dbs_rb_rewind(DbsSession *s)
{
    int fd = dup(sfileno(s->rollback_stream));
    sclose(s->rollback_stream);
    s->rollback_stream = nullptr;
    if (fd < 0)
        return;
    Stream *fresh = nullptr;
    if (ftruncate(fd, s->rollback_position) == 0 && lseek(fd, s->rollback_position, SEEK_SET) >= 0)
        fresh = sdopen(fd, "w+");
    if (!fresh) {
        close(fd);
        unlink(s->rollback_file);   // so that the next overflow makes it anew
        s->rollback_position = 0;
        return;
    }
    s->rollback_stream = fresh;
}

// Writes the area's 100 entries as one segment and empties the area.
int dbs_rb_write_segment(DbsSession *s, RollbackSaveArea *a)
{
    RollbackSegmentTable *seg = a->newest && a->newest->count < DBS_RB_SEGMENTS ? a->newest : nullptr;
    if (!s->rollback_stream && dbs_rb_open(s) < 0)
        return -1;
    if (!seg) {
        seg = static_cast<RollbackSegmentTable *>(dbs_rb_alloc(s, sizeof(RollbackSegmentTable)));
        if (!seg)
            return dbs_errno = DBS_MEMORY, -1;
        seg->previous = a->newest;
        a->newest = seg;
    }
    seg->offsets[seg->count] = s->rollback_position;
    int block_bytes = 10 * a->entry_size;
    bool written = true;
    for (int b = 0; b < DBS_RB_BLOCKS && written; ++b)
        written = swrite_blok(a->blocks[b], block_bytes, s->rollback_stream) == block_bytes;
    if (!written || sflush(s->rollback_stream) != 0) {
        int error = errno;
        log_mesg(__FILE__, __LINE__, "write overflow", 0, "write overflow file %s error %d", s->rollback_file, error);
        dbs_rb_rewind(s);
        return dbs_errno = 516, -1;
    }
    a->count = 0;
    ++seg->count;
    s->rollback_position += static_cast<int64_t>(DBS_RB_ENTRIES) * a->entry_size;
    return 0;
}

}  // namespace

bool dbs_rollback_file_name(char *out, int size, const DbsSession *s)
{
    int pid = dbs_server ? dbs_server->pid : 0;
    if (!pid)
        pid = static_cast<int>(getpid());
    int n = std::snprintf(out, static_cast<size_t>(size), "%s/rb%06d.%04d", get_vse_tmp(), pid, s->id);
    return n >= 0 && n < size;
}

int server_save_update(DbsAttachedTable *t, const unsigned char *row, int type, int entry_size)
{
    DbsSession *s = t ? t->session : nullptr;
    if (!s || !row || entry_size < 1)
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    if (s->rollback_mal_id <= 0) {
        s->rollback_mal_id = mal_reserve_id(0, 4096);
        if (s->rollback_mal_id <= 0)
            return s->rollback_mal_id = 0, dbs_errno = DBS_MEMORY, -1;
    }
    RollbackSaveArea *a = t->rollback;
    if (!a) {
        a = static_cast<RollbackSaveArea *>(dbs_rb_alloc(s, sizeof(RollbackSaveArea)));
        if (!a)
            return dbs_errno = DBS_MEMORY, -1;
        a->entry_size = entry_size;
        t->rollback = a;
    }
    // All entries of an area have one size: its table's row.
    if (entry_size != a->entry_size)
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    if (a->count >= DBS_RB_ENTRIES && dbs_rb_write_segment(s, a) < 0)
        return -1;
    int b = a->count / 10;
    if (!a->blocks[b]) {
        a->blocks[b] = static_cast<unsigned char *>(dbs_rb_alloc(s, 10L * entry_size));
        if (!a->blocks[b])
            return dbs_errno = DBS_MEMORY, -1;
    }
    unsigned char *entry = a->blocks[b] + (a->count % 10) * entry_size;
    entry[0] = static_cast<unsigned char>(type);
    std::memcpy(entry + 1, row, static_cast<size_t>(entry_size - 1));
    ++a->count;
    return 0;
}

int clear_segments(DbsSession *s)
{
    if (!s)
        return 0;
    for (DbsAttachedTable *t = s->tables; t; t = t->next)
        t->rollback = nullptr;
    if (s->rollback_mal_id > 0) {
        mal_free_id(s->rollback_mal_id);
        s->rollback_mal_id = 0;
    }
    if (s->rollback_stream && s->rollback_position != 0) {
        int fd = sfileno(s->rollback_stream);
        if (fd < 0 || ftruncate(fd, 0) != 0 || sseek(s->rollback_stream, 0, SEEK_SET) < 0) {
            log_mesg(__FILE__, __LINE__, "overflow", 0, "Cannot re-open %s errno %d", s->rollback_file, errno);
            sclose(s->rollback_stream);
            s->rollback_stream = nullptr;
            s->rollback_position = 0;
            // Gone, so that the next overflow can make it anew.
            unlink(s->rollback_file);
            return dbs_errno = 516, -1;
        }
    }
    s->rollback_position = 0;
    return 0;
}

void unlink_overflow(DbsSession *s)
{
    if (!s)
        return;
    clear_segments(s);
    if (s->rollback_stream) {
        sclose(s->rollback_stream);
        s->rollback_stream = nullptr;
    }
    if (s->rollback_file) {
        unlink(s->rollback_file);
        mal_free(s->rollback_file);
        s->rollback_file = nullptr;
    }
}
