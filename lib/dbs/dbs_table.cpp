// Table cursors, table requests, single-row reads and buffered updates.
//
// Within a session every table and company the client uses has one
// attached-table record with its cursors: in use, free (kept with their id,
// row buffer and DBMS cursor for the next attach) or parked until the
// transaction ends. Buffered updates of several tables run in one request
// in the order the client issued them, by their global sequence numbers.
//
// Invariants:
//  - a cursor's row buffer holds two rows of its table (old and new image
//    of an update); nothing is copied into it beyond that;
//  - EXE_TBL_CNTR and EXE_ROW_CNTR detach the ordinary cursor they attached
//    once the action is done, so repeated requests reuse one cursor;
//  - a buffered row whose sequence number is below 1 fails the request.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_cache.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_qserver.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/dbs_shm.h"
#include "lib/dbs/dbs_sqlstmt.h"

// Carries a session's table work to the driver: it finds or creates the attached table and cursor,
// opens the cursor, joins it to the transaction, and then runs a table action, a read by primary
// key or the buffered updates. The request entry points clear dbs_errno, look up the session and
// answer -1 with dbs_errno set on failure. Reads by key and buffered updates first wait for the
// dictionaries their references need; the names still lacking go back to the client in this shared
// array, which the next such request overwrites. Cursors return to their table's free list or stay
// parked until the transaction ends.
MissingDictionaryEntry dbs_missing[DB_MISSING_MAX];

// The session bits that fall together when a transaction begun by a table action is aborted again.
static constexpr int32_t DBS_S_TRANSACTION_BITS = DBS_S_TRANS | DBS_S_READONLY | DBS_S_CHANGED | DBS_S_LOCK;

// Reads a big-endian long whatever the host's byte order: 00 00 01 02 gives 258 and FF FF FF FF
// gives -1. The bytes are widened to unsigned before the shift, so a high first byte does not
// shift into a sign bit.
static int32_t be32_get(const unsigned char *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

// The inverse of be32_get; the shifts work on the unsigned value so that negative numbers split
// into bytes the same way.
static void be32_put(unsigned char *p, int32_t v)
{
    auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24), p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8), p[3] = static_cast<unsigned char>(u);
}

// ---------------------------------------------------------------- lookups

static bool dbs_cursor_in(DbsCursor *list, DbsCursor *c, bool free_list)
{
    // The in-use list is linked by next and the free list by next_free, so the flag must match the
    // list passed. Only pointers are compared and c is not dereferenced, so a stale pointer may be
    // asked about.
    for (DbsCursor *p = list; p; p = free_list ? p->next_free : p->next)
        if (p == c)
            return true;
    return false;
}

// The cursor found last: a cursor stays in its session's lists until it is
// freed, and every free of a cursor counts in dbs_cursors_freed, so while
// that count stands the same id names the same cursor (a row read finds
// its cursor without a walk over the sessions).
uint64_t dbs_cursors_freed = 0;
// A join reads its tables' cursors in turn: the last four are kept, all
// found while the same server had freed as many cursors as now and began
// its lists of sessions with the same sessions.
static struct {
    // 0 marks an empty slot; it can't match, because ids below 1 are refused before the slots are
    // searched.
    int32_t ids[4] = {};
    DbsCursor *cursors[4] = {};
    const DbsServer *server = nullptr;
    const DbsSession *active = nullptr, *detached = nullptr;
    uint64_t freed = 0;
    // The slot the next found cursor overwrites, in turn 0, 1, 2, 3 and 0 again.
    unsigned next = 0;
} dbs_cursors_found;

// Maps a client's cursor id to its cursor, or null when the id belongs to no cursor of this
// server. The remembered cursors are tried first; otherwise the pointer made from the id must turn
// up in a table's in-use or free list before it is dereferenced.
DbsCursor *dbs_find_cursor(int32_t id)
{
    if (!dbs_server || id < 1)
        return nullptr;
    auto &found = dbs_cursors_found;
    if (found.freed == dbs_cursors_freed && found.server == dbs_server &&
        found.active == dbs_server->active_sessions && found.detached == dbs_server->detached_sessions) {
        for (int i = 0; i < 4; ++i)
            if (found.ids[i] == id)
                return found.cursors[i];
    } else {
        // Something changed since the slots were filled, so a remembered pointer may be dead: all
        // four are forgotten and the present state is noted for the next comparison.
        found = {};
        found.server = dbs_server;
        found.active = dbs_server->active_sessions;
        found.detached = dbs_server->detached_sessions;
        found.freed = dbs_cursors_freed;
    }
    void *p = vdb_id_to_ptr(id);
    if (!p)
        return nullptr;
    // Detached sessions are searched too, and free cursors as well as those in use, since a free
    // cursor keeps its id.
    for (DbsSession *lists : {dbs_server->active_sessions, dbs_server->detached_sessions})
        for (DbsSession *s = lists; s; s = s->next)
            for (DbsAttachedTable *t = s->tables; t; t = t->next)
                if (dbs_cursor_in(t->cursors, static_cast<DbsCursor *>(p), false) ||
                    dbs_cursor_in(t->free_cursors, static_cast<DbsCursor *>(p), true)) {
                    auto *c = static_cast<DbsCursor *>(p);
                    // The pointer is a live cursor here, but it must also carry the very id that
                    // was asked for.
                    if (c->id != id)
                        return nullptr;
                    found.ids[found.next] = id;
                    found.cursors[found.next] = c;
                    found.next = (found.next + 1) % 4;
                    return c;
                }
    return nullptr;
}

// Session lookup for the request entry points: an unknown id is logged and leaves DBS_NO_SERVER,
// so callers just return -1.
static DbsSession *dbs_session_or_illegal(int32_t id)
{
    DbsSession *s = dbs_find_session(id);
    if (!s) {
        log_mesg(__FILE__, __LINE__, "Illegal session id", 0, "Illegal session id %d mapped to %#p.", id,
                 vdb_id_to_ptr(id));
        dbs_errno = DBS_NO_SERVER;
    }
    return s;
}

// ---------------------------------------------------------------- attaching

static DbsAttachedTable *dbs_find_attached(DbsSession *s, DbsTableDD *dd)
{
    // Tables are matched by dictionary pointer, so the name and company must have been resolved to
    // a dictionary first.
    for (DbsAttachedTable *t = s->tables; t; t = t->next)
        if (t->dictionary == dd)
            return t;
    return nullptr;
}

// Creates the session's record of a table and links it into two lists: the dictionary's chain of
// attachments and the session's tables. The zeroed record starts without cursors or update buffer,
// and its next_sequence of 0 means that no walk over buffered rows has begun.
static DbsAttachedTable *dbs_new_attached(DbsSession *s, DbsTableDD *dd)
{
    auto *t = static_cast<DbsAttachedTable *>(std::calloc(1, sizeof(DbsAttachedTable)));
    if (!t)
        return dbs_errno = DBS_MEMORY, nullptr;
    t->session = s;
    t->dictionary = dd;
    std::snprintf(t->name, sizeof t->name, "%s", dd->table);
    t->company = static_cast<uint16_t>(dd->logical_company);
    t->next_of_dd = dd->attached;
    dd->attached = t;
    // The session's list is kept in name order: with "a" and "c" present, "b" stops at "c" and
    // goes in before it.
    DbsAttachedTable **p = &s->tables;
    while (*p && std::strcmp((*p)->name, t->name) < 0)
        p = &(*p)->next;
    t->next = *p;
    *p = t;
    return t;
}

// Takes back a parked cursor of this table. Parking leaves the cursor in the table's in-use list,
// so it is unlinked from the session's parked list alone and must not be added to the table again.
DbsCursor *get_detached_cursor(DbsSession *s, DbsAttachedTable *t)
{
    for (DbsCursor **p = &s->parked; *p; p = &(*p)->next_free)
        if ((*p)->table == t) {
            DbsCursor *c = *p;
            *p = c->next_free;
            c->next_free = nullptr;
            c->state &= ~DBS_CUR_PARKED;
            return c;
        }
    return nullptr;
}

// Gives a cursor on a table, preferring in this order the table's update cursor (modes 2 and 3), a
// parked cursor, a free one and a new one. Modes 2 and 3 make the result the table's update
// cursor, and mode 2 also puts it on index 1. Null means failure.
DbsCursor *attach_cursor(DbsSession *s, const char *table, int company, int mode)
{
    dbs_debug("\nSearch for '%s%03d'", table, company);
    DbsTableDD *dd = search_or_create_dd(table, company);
    if (!dd) {
        // The dictionary search may fail without a code; callers tell a missing dictionary from
        // other failures by this value, so it must be set.
        if (!dbs_errno)
            dbs_errno = DBS_DD_NOT_FOUND;
        return nullptr;
    }
    dbs_debug("\nFound '%s' phys_compnr %03d, log_compnr %03d.", dd->table, dd->physical_company, dd->logical_company);
    DbsAttachedTable *t = dbs_find_attached(s, dd);
    DbsCursor *c = nullptr;
    if (t) {
        // One update cursor serves the table until it is detached; it is returned as it stands,
        // without another driver call or change of order.
        if ((mode == 2 || mode == 3) && t->update_cursor)
            return t->update_cursor;
        c = get_detached_cursor(s, t);
        // A free cursor moves back to the in-use list with its id and row buffer, so no memory is
        // allocated.
        if (!c && t->free_cursors) {
            c = t->free_cursors;
            t->free_cursors = c->next_free;
            c->next_free = nullptr;
            c->next = t->cursors;
            t->cursors = c;
        }
    } else if (!(t = dbs_new_attached(s, dd))) {
        return nullptr;
    }
    if (!c) {
        // A new cursor starts on index 1, so a dictionary without that index cannot be used at
        // all.
        DbsIndex *primary = search_index(dd, 1);
        if (!primary) {
            log_mesg(__FILE__, __LINE__, "Index", 0, "Index 1 not found table '%s'.", dd->table);
            dbs_errno = DBS_CORRUPT_DD;
            return nullptr;
        }
        c = static_cast<DbsCursor *>(std::calloc(1, sizeof(DbsCursor)));
        if (!c)
            return dbs_errno = DBS_MEMORY, nullptr;
        // Room for the old and the new image of an update.
        c->row = static_cast<unsigned char *>(std::calloc(2u * dd->row_length + 1u, 1));
        // An id is made only when the row buffer exists; id 0 then stands for either failure, and
        // freeing a null row does no harm.
        c->id = c->row ? vdb_ptr_to_id(c) : 0;
        if (!c->id) {
            std::free(c->row);
            std::free(c);
            return dbs_errno = DBS_MEMORY, nullptr;
        }
        c->session = s;
        c->table = t;
        c->index = primary;
        c->next = t->cursors;
        t->cursors = c;
    }
    // Detaching clears this bit, so a cursor from the free list is announced to the driver again,
    // while a parked one still has it and skips the call. A driver without the function just gets
    // the bit set.
    if (!(c->state & DBS_CUR_ATTACHED)) {
        if (auto f = dbs_server->functions.attach_cursor)
            if (f(c) < 0)
                return nullptr;
        c->state |= DBS_CUR_ATTACHED;
    }
    // This also opens the cursor: dbs_do_exec_table opens before it compares the index, so a new
    // cursor, already on index 1, is opened and then returns at once.
    if (mode == 2) {
        int32_t one = 1;
        if (dbs_do_exec_table(c, DBS_T_CHANGE_ORDER, &one) < 0)
            return nullptr;
    }
    // Recorded only after the steps above succeeded, so the table does not keep an update cursor
    // that failed to attach or to change its order.
    if (mode == 2 || mode == 3)
        t->update_cursor = c;
    return c;
}

// Attaches by session id for a client, which gets the cursor's id and not its address. The id is
// written only on success.
int dbs_attach_cursor(int32_t *cursor_id, int32_t session_id, const char *table, int company, int mode)
{
    dbs_debug("\nIn dbs_attach_cursor ");
    DbsSession *s = dbs_session_or_illegal(session_id);
    if (!s)
        return -1;
    DbsCursor *c = attach_cursor(s, table, company, mode);
    if (!c)
        return -1;
    dbs_debug("\nCursor attached : cursor_id %d.", c->id);
    *cursor_id = c->id;
    return 0;
}

// Gives the table its one update buffer, sized for the table's row length. It may be called before
// each batch of rows: an existing buffer is kept with the rows in it.
int dbs_ensure_update_buffer(DbsAttachedTable *t)
{
    if (t->update_buffer) {
        dbs_debug("\nDUB already present\n");
        return 0;
    }
    t->update_buffer =
        dbs_query_server()->open_update_buffer(t->dictionary->row_length, t->session ? t->session->mal_id : 0);
    if (!t->update_buffer)
        return dbs_errno = DBS_MEMORY, -1;
    return 0;
}

// A cursor ready for buffered updates: the table's update cursor on index 1, with the update
// buffer in place.
DbsCursor *attach_upd_cursor(DbsSession *s, const char *table, int company)
{
    DbsCursor *c = attach_cursor(s, table, company, 2);
    if (c && dbs_ensure_update_buffer(c->table) < 0)
        return nullptr;
    return c;
}

// Buffered rows arrive as the client writes them: reduced rows of three
// longs (sequence, action, flags) and the table's base columns in row
// order. Each row is expanded and goes into the update buffer as the
// 12-byte header and the row image that the row actions take.
int dbs_append_updates(DbsAttachedTable *t, const unsigned char *bytes, uint32_t used, int32_t rows)
{
    // Only the pair of zeros is an empty batch; a row count without bytes, or bytes without rows,
    // goes on and must pass the count check below.
    if (rows == 0 && used == 0)
        return 0;
    const DbsTableDD *dd = t->dictionary;
    // Logs the mismatch between bytes and rows and yields -1 with DBS_ILLEGAL_ARGUMENT, ready to
    // be returned.
    auto bad = [&](int32_t got) {
        log_mesg(__FILE__, __LINE__, "dbs_read_updates", 0, "Update rows of %s%03d: %u bytes are not %d rows (%d read)",
                 dd->table, dd->logical_company, used, rows, got);
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    };
    if (rows < 0)
        return bad(0);
    // The buffer takes one block: byte count and row count as big-endian longs, then the rows. For
    // 48 bytes holding 2 rows the block is 56 bytes long and starts 00 00 00 30 00 00 00 02.
    std::vector<unsigned char> block(8 + static_cast<size_t>(used));
    be32_put(block.data(), static_cast<int32_t>(used));
    be32_put(block.data() + 4, rows);
    if (used)
        std::memcpy(block.data() + 8, bytes, used);
    int32_t got = 0;
    int rc = dbs_query_server()->append_updates(t->update_buffer, dd, block.data(), &got);
    if (rc < 0)
        return -1;
    // A positive result, or a number of rows other than the client announced, means the bytes did
    // not divide into the promised rows.
    if (rc != 0 || got != rows)
        return bad(got);
    return 0;
}

// ---------------------------------------------------------------- detaching

int detach_cursor(DbsCursor *c)
{
    dbs_debug("\nIn detach_cursor cursor_id %d.", c->id);
    DbsAttachedTable *t = c->table;
    // The cursor must be in its table's in-use list; one that is already free is refused with
    // DBS_BAD_CURSOR, because linking it twice would close the free list into a loop.
    DbsCursor **p = &t->cursors;
    while (*p && *p != c)
        p = &(*p)->next;
    if (!*p)
        return dbs_errno = DBS_BAD_CURSOR, -1;
    *p = c->next;
    c->next = nullptr;
    c->next_free = t->free_cursors;
    t->free_cursors = c;
    int rc = 0;
    // The driver is told after the lists have changed; if it fails, the cursor is free all the
    // same and only the result reports it.
    if (c->state & DBS_CUR_ATTACHED)
        if (auto f = dbs_server->functions.detach_cursor)
            rc = f(c);
    // A detached update cursor must not be handed out by the shortcut in attach_cursor while it
    // also sits in the free list.
    if (t->update_cursor == c)
        t->update_cursor = nullptr;
    // DBS_CUR_OPEN is left alone here: a cursor that is still open when it is attached again needs
    // no second open.
    c->state &= ~(DBS_CUR_ATTACHED | DBS_CUR_PARKED);
    return rc < 0 ? -1 : 0;
}

// Detaches by id, as clients and the request functions do. Depending on the transaction the cursor
// goes to the free list at once or is parked.
int dbs_detach_cursor(int32_t id)
{
    DbsCursor *c = dbs_find_cursor(id);
    if (!c) {
        log_mesg(__FILE__, __LINE__, "Detach id", 0, "Detach cursor id %d not found.", id);
        return dbs_errno = DBS_BAD_CURSOR, -1;
    }
    dbs_debug("\nIn dbs_detach_cursor id %d, table %s.", id, c->table->name);
    // Not attached, parked already or the table's update cursor: there is nothing to do and that
    // is no error, so detaching twice does no harm.
    if (!(c->state & DBS_CUR_ATTACHED) || (c->state & DBS_CUR_PARKED) || c->table->update_cursor == c)
        return 0;
    if (!dbs_cursor_in(c->table->cursors, c, false))
        return 0;   // free already
    DbsSession *s = c->session;
    // A cursor that took part in the running transaction is parked instead. It stays in the
    // table's in-use list with its attached bit, and get_detached_cursor can give it out again
    // before the transaction ends.
    if ((c->state & DBS_CUR_IN_TRANS) && (s->state & DBS_S_TRANS)) {
        c->state |= DBS_CUR_PARKED;
        c->next_free = s->parked;
        s->parked = c;
        return 0;
    }
    return detach_cursor(c);
}

// ---------------------------------------------------------------- opening

static int dbs_open(DbsCursor *c)
{
    if (c->state & DBS_CUR_OPEN)
        return 0;
    int rc = dbms_open_cursor(c);
    if (rc < 0) {
        // The failed open is remembered because dropping the table is still allowed on such a
        // cursor.
        c->state |= DBS_CUR_OPEN_FAILED;
        // Callers look at dbs_errno after -1, so a driver that set no code gets a general one.
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
    c->state = (c->state | DBS_CUR_OPEN) & ~DBS_CUR_OPEN_FAILED;
    return 0;
}

// Opens the cursor if needed and, with join set, makes sure a transaction runs and marks the
// cursor as part of it. That mark is what makes a later detach park the cursor instead of freeing
// it.
int dbs_init_cursor1(int32_t, DbsSession *s, DbsCursor *c, int join)
{
    if (dbs_open(c) < 0)
        return -1;
    if (join) {
        if (dbs_start_transaction(s) < 0)
            return -1;
        c->state |= DBS_CUR_IN_TRANS;
    }
    return 0;
}

// ---------------------------------------------------------------- rows

int dbs_exec_row(int32_t id, int32_t action, unsigned char *row, int length)
{
    DbsCursor *c = dbs_find_cursor(id);
    if (!c) {
        log_mesg(__FILE__, __LINE__, "Exec row", 0, "Exec_row cursor id %d not found.", id);
        return dbs_errno = DBS_BAD_CURSOR, -1;
    }
    // One row is the limit for the caller's bytes, although the buffer holds two: the second half
    // is for update images.
    int row_length = c->table->dictionary->row_length;
    if (length < 0 || length > row_length)
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    // Open and joined to the running transaction already: nothing to do.
    constexpr int32_t joined = DBS_CUR_OPEN | DBS_CUR_IN_TRANS;
    if (((c->state & joined) != joined || !(c->session->state & DBS_S_TRANS)) &&
        dbs_init_cursor1(c->session->id, c->session, c, 1) < 0)
        return -1;
    // Every row read passes here: the debug line costs nothing while off.
    if (log_level & DBSLOG_DEBUG)
        dbs_debug("\nBefore exec_row id: %d status 0%o\n", id, c->state);
    // The caller's bytes go in first because the read takes its key values from the cursor's row;
    // the same number of bytes is copied back, also when the read failed.
    std::memcpy(c->row, row, static_cast<size_t>(length));
    int rc = read_row_locked(c, action, 0);
    std::memcpy(row, c->row, static_cast<size_t>(length));
    return rc;
}

// ---------------------------------------------------------------- table actions

int dbs_do_exec_table(DbsCursor *c, int32_t W, int32_t *argument)
{
    DbsSession *s = c->session;
    DbsTableDD *dd = c->table->dictionary;
    // The low byte is the action and the higher bits are conditions: 0x2000 needs a transaction
    // and marks it changed, 0x4000 is refused in a read-only session, 0x8000 is refused inside a
    // transaction. W = 0x2005 is action 5 with a transaction.
    int a = W & 0xff;
    int32_t arg = argument ? *argument : 0;
    // Index and table creation and removal change what a driver builds.
    if (a == 1 || a == 2 || a == DBS_T_CREATE_TABLE || a == DBS_T_DROP_TABLE)
        dbsShmInvalidateDbsDD(dd->table);
    if (a == 10)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    // This bit in the argument asks for a permission check of actions 4 to 7. It is removed, also
    // from the caller's variable, before the driver sees the argument: 0x80001 goes on as 1.
    if (arg & 0x80000) {
        if (!dbs_is_audit_server() && a >= 4 && a <= 7 && dbs_action_allowed(c, a, nullptr) < 0) {
            log_mesg(__FILE__, __LINE__, "Check perm", 0, "No permission for table");
            return dbs_errno = 208, -1;
        }
        arg &= ~0x80000;
        if (argument)
            *argument = arg;
    }
    // A lock with argument 1 must not start a transaction here, so the bit that would do so is
    // taken out.
    if (a == DBS_T_LOCK_TABLE && arg == 1)
        W &= ~0x2000;
    if ((W & 0x4000) && (s->state & DBS_S_READONLY))
        return dbs_errno = DBS_READ_ONLY, -1;
    // Inside a transaction three requests are refused: actions with 0x8000, a lock with argument 0
    // when the session has no lock yet, and a clear with argument 1.
    if (s->state & DBS_S_TRANS) {
        if ((W & 0x8000) || (a == DBS_T_LOCK_TABLE && arg == 0 && !(s->state & DBS_S_LOCK)) ||
            (a == DBS_T_CLEAR_TABLE && arg == 1))
            return dbs_errno = DBS_NOT_IN_TRANSACTION, -1;
    }
    // The cursor is opened before the action, except for a drop whose earlier open failed: a table
    // that can't be opened can still be dropped.
    if (!(c->state & DBS_CUR_OPEN) && !((c->state & DBS_CUR_OPEN_FAILED) && a == DBS_T_DROP_TABLE)) {
        int rc = 0;
        if (dbs_server->functions.open_cursor) {
            rc = dbms_open_cursor(c);
            if (rc < 0)
                c->state |= DBS_CUR_OPEN_FAILED;
            else
                c->state = (c->state | DBS_CUR_OPEN) & ~DBS_CUR_OPEN_FAILED;
        } else {
            // A driver without an open function has nothing to open; the bit is set so that later
            // checks treat the cursor as ready.
            c->state |= DBS_CUR_OPEN;
        }
        if (rc < 0) {
            if (!dbs_errno)
                dbs_errno = DBS_ILLEGAL_STATE;
            // Whether a failed open ends the request depends on the action; those that break out
            // of the switch go on with an unopened cursor.
            switch (a) {
            case 1: case 2: case 3: case 5: case 8: case 9: case 11: case 12: case 13:
                return -1;
            case DBS_T_LOCK_TABLE:
                if (!(arg == 1 && dbs_errno == DBS_CORRUPT_DD))
                    return -1;
                break;
            case DBS_T_CREATE_TABLE:
                // Creating a table goes on after error 506 from the open, and the code is cleared
                // so that it isn't taken for the result of the create.
                if (dbs_errno != 506)
                    return -1;
                dbs_errno = 0;
                break;
            case DBS_T_DROP_TABLE:
                // A drop goes on when only the dictionary did not fit; dbs_errno keeps that code
                // until the driver has run.
                if (dbs_errno != DBS_CORRUPT_DD)
                    return -1;
                break;
            default:
                log_mesg(__FILE__, __LINE__, "illegal opr", 0, "Illegal table operation %d\n", a);
                return -1;
            }
        }
    }
    // The cursor is on the wanted index already. The test stands after the open, so even this
    // short way leaves an open cursor.
    if (a == DBS_T_CHANGE_ORDER && c->index && c->index->number == arg)
        return 0;
    bool started = false;
    // Action 8 needs a transaction too, but only the 0x2000 bit also marks the session as changed.
    if (((W & 0x2000) || a == 8) && !(s->state & DBS_S_TRANS)) {
        if (dbms_exec_session(s, DB_START_TRANSACTION) < 0)
            return -1;
        s->state |= DBS_S_TRANS;
        if (W & 0x2000)
            s->state |= DBS_S_CHANGED;
        // Remembered so that a failure below aborts the transaction begun here and leaves alone
        // one that was already running.
        started = true;
    }
    // For a drop and a lock with argument 1 the code left by a failed open is kept, as the driver
    // call and the tests after it may still find it in dbs_errno.
    if (a != DBS_T_DROP_TABLE && !(a == DBS_T_LOCK_TABLE && arg == 1))
        dbs_errno = 0;
    c->state |= DBS_CUR_IN_TRANS;
    int rc = dbms_exec_table(c, W, argument);
    // The cursor's index changes only after the driver accepted the new order and the dictionary
    // knows the number.
    if (rc >= 0 && a == DBS_T_CHANGE_ORDER) {
        DbsIndex *x = search_index(dd, arg);
        if (!x) {
            log_mesg(__FILE__, __LINE__, "Index", 0, "Index %d not found table '%s'.", arg, dd->table);
            dbs_errno = DBS_CORRUPT_DD;
            rc = -1;
        } else {
            c->index = x;
        }
    }
    if (rc >= 0 && a == DBS_T_CLEAR_TABLE)
        s->state &= ~DBS_S_LOCK;
    // With the table gone, or reported as 506, the cursor is no longer open, so its next use opens
    // it anew.
    if (a == DBS_T_DROP_TABLE && (rc >= 0 || dbs_errno == 506))
        c->state &= ~DBS_CUR_OPEN;
    if (a == DBS_T_LOCK_TABLE)
        s->state |= DBS_S_LOCK;
    if (rc < 0 && started) {
        // The abort may set its own code; the caller must get the reason for the failed action.
        int32_t keep = dbs_errno;
        dbms_exec_session(s, DB_ABORT_TRANS);
        dbs_errno = keep;
        s->state &= ~DBS_S_TRANSACTION_BITS;
    }
    if (rc < 0 && !dbs_errno)
        dbs_errno = DBS_ILLEGAL_STATE;
    return rc < 0 ? -1 : 0;
}

// Runs a table action on a cursor named by id. The argument is passed by pointer because the
// action may change it.
int dbs_table_action(int32_t id, int32_t action, int32_t *argument)
{
    DbsCursor *c = dbs_find_cursor(id);
    if (!c) {
        log_mesg(__FILE__, __LINE__, "Illegal cursor id", 0, "Illegal cursor id %d to ptr %#p.", id, vdb_id_to_ptr(id));
        return dbs_errno = DBS_BAD_CURSOR, -1;
    }
    return dbs_do_exec_table(c, action, argument);
}

// An attach that failed: the missing dictionary for the reply, or the log line.
static void dbs_attach_failed(DbRequest *r, DbsSession *s, const char *keyword)
{
    // The client is told which dictionary to send by an entry in the shared array; the request
    // holds a pointer to it and no copy. Code 506 is passed on without a log line.
    if (dbs_errno == DBS_DD_NOT_FOUND) {
        db_missing_set(&dbs_missing[0], r->table, r->company);
        r->missing = dbs_missing;
        r->missing_count = 1;
    } else if (dbs_errno && dbs_errno != 506) {
        log_mesg(__FILE__, __LINE__, "Attach cursor", 0, "Attach cursor for %s%03d failed s_id %d (e=%d)", r->table,
                 r->company, s->id, dbs_errno);
    } else if (!dbs_errno) {
        log_mesg(__FILE__, __LINE__, keyword, 0, "E_VDB_BAD_CURSOR set on %s%03d", r->table, r->company);
        dbs_errno = DBS_BAD_CURSOR;
    }
}

// Runs one table action of a request: attach by name, act, detach. The argument is handed over by
// address, so a change made to it reaches the request.
int dbs_exec_table(DbRequest *r)
{
    dbs_errno = 0;
    DbsSession *s = dbs_session_or_illegal(r->session_id);
    if (!s)
        return -1;
    int a = r->action & 0xff;
    // Drop, create and lock with argument 1 take the update cursor without a change of order, so
    // the table's index need not be usable; other actions with 0x2000 take it on index 1, and the
    // rest an ordinary cursor.
    int mode = (a == DBS_T_DROP_TABLE || a == DBS_T_CREATE_TABLE || (a == DBS_T_LOCK_TABLE && r->argument == 1)) ? 3
               : (r->action & 0x2000)                                                                        ? 2
                                                                                                             : 1;
    DbsCursor *c = attach_cursor(s, r->table, r->company, mode);
    if (!c) {
        dbs_attach_failed(r, s, "dbs_exec_table");
        return -1;
    }
    s->last_sequence = r->sequence;
    int rc = dbs_table_action(c->id, r->action, &r->argument);
    // Update cursors of modes 2 and 3 stay attached for the actions and buffered rows that follow.
    if (mode == 1) {
        // The cursor served this one action: back to the free list (or parked).
        int32_t keep = dbs_errno;
        // Detaching calls the driver, which may set dbs_errno, so the action's own code is saved
        // around it.
        dbs_detach_cursor(c->id);
        dbs_errno = keep;
    }
    return rc;
}

// ---------------------------------------------------------------- single rows

int has_counter_restricted_references(DbsCursor *c, int mode)
{
    const DbsTableDD *dd = c->table->dictionary;
    // Modes 3, 5 and 7 are deletes and the others updates; bit 0x2 of the dictionary's reference
    // mode goes with deletes and 0x1 with updates. With reference_mode 2, mode 5 answers true and
    // mode 4 false.
    bool del = mode == 3 || mode == 5 || mode == 7;
    return (dd->reference_mode & (del ? 0x2 : 0x1)) != 0;
}

// The key columns of a row as text for the reference messages: numbers in
// decimal, strings without their trailing blanks, parts separated by ",".
static std::string dbs_key_text(const DbsTableDD *dd, const unsigned char *row)
{
    std::string out;
    // Without index 1 the loop does not run and the text is empty; that is enough for a message.
    const DbsIndex *x = search_index(dd, 1);
    for (int i = 0; x && i < x->part_count; ++i) {
        const DbsColumn *p = x->parts[i];
        const unsigned char *v = row + p->offset;
        // Only a part flagged DBS_C_BASE starts with a comma; a part without the flag is joined
        // directly to the text before it.
        if (!out.empty() && (p->flags & DBS_C_BASE))
            out += ",";
        switch (p->type) {
        case DBS_T_BYTE: out += std::to_string(v[0]); break;
        // The cast to 16 bits restores the sign: FF FE gives -2 and not 65534.
        case DBS_T_SHORT: out += std::to_string(static_cast<int16_t>(v[0] << 8 | v[1])); break;
        case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: out += std::to_string(be32_get(v)); break;
        case DBS_T_STRING: case DBS_T_ZSTRING: {
            // Zero bytes are trimmed like blanks, so both ways of filling a string give the same
            // text: "AB" followed by either prints as AB.
            size_t n = p->size;
            while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == 0))
                --n;
            out.append(reinterpret_cast<const char *>(v), n);
            break;
        }
        default:
            out += "?";
            break;
        }
    }
    return out;
}

// The reference checks of a row before a delete or key update; the row is
// read by its key first, without lock.
static int dbs_restr_and_lookup(DbsCursor *c, int mode, bool sql)
{
    bool del = mode == 3 || mode == 5 || mode == 7;
    // Both ways read by the key in the cursor's row. The SQL way takes the key out first, since
    // the read clears that row before it unpacks the result.
    if (sql) {
        const DbsIndex *primary = search_index(c->table->dictionary, 1);
        if (!primary)
            return dbs_errno = DBS_CORRUPT_DD, -1;
        std::vector<unsigned char> key(size_t(dbs_key_size(primary)) + 1);
        dbs_extract_key(key.data(), c->row, primary);
        if (dbs_do_sql_exec_read_eq(c, 13, key.data()) < 0)
            return -1;
    } else if (read_row_locked(c, 13, 0) < 0) {
        return -1;
    }
    if (has_counter_restricted_references(c, mode)) {
        const DbsTableDD *dd = c->table->dictionary;
        const DbsColumn *counter = del ? dd->refcntd : dd->refcntu;
        // The counter's four bytes must lie inside the row; a column that does not fit is not
        // checked.
        if (counter && counter->offset + 4 <= dd->row_length) {
            // The counter says how many references hold the row: any value but 0, for example 2,
            // refuses the delete or key update. enable_refmsg decides only about the log line.
            int32_t n = be32_get(c->row + counter->offset);
            if (n != 0) {
                if (dbs_server->enable_refmsg)
                    log_mesg(__FILE__, __LINE__, del ? "refdel" : "refupd", 0,
                             del ? "Refcntd = %d for %s ( key `%s` ) => can't delete"
                                 : "Refcntu = %d for %s ( key `%s` ) => can't update",
                             n, dd->key, dbs_key_text(dd, c->row).c_str());
                return dbs_errno = DBS_REFERENCE_EXISTS, -1;
            }
        }
    }
    // Modes 5 and 6 end with the counter check; the others also look for referring rows at run
    // time.
    if (mode == 5 || mode == 6)
        return 0;
    // The check runs as action 3 for a delete and 4 for an update; its last argument sets modes 7
    // and 8 apart.
    return check_runtime_references(c, c->row, del ? 3 : 4, 0, mode == 7 || mode == 8);
}

// The form for drivers without SQL. The index and key arguments are not used: the key must already
// stand in the cursor's row.
int check_restr_and_lookup(DbsCursor *c, int mode, DbsIndex *, const unsigned char *)
{
    return dbs_restr_and_lookup(c, mode, false);
}

// The same checks for SQL drivers, with the row read through a select; here too the key comes from
// the cursor's row.
int sql_check_restr_and_lookup(DbsCursor *c, int mode, DbsIndex *, const unsigned char *)
{
    return dbs_restr_and_lookup(c, mode, true);
}

// Reads one row by its primary key through a select and leaves it in the cursor's row. Actions: 13
// plain, 14 for update, 24 a lock on a referenced row that returns just the key. The cursor's
// index plays no part.
int dbs_do_sql_exec_read_eq(DbsCursor *c, int32_t action, const unsigned char *key)
{
    DbsAttachedTable *t = c->table;
    DbsTableDD *dd = t->dictionary;
    DbsIndex *primary = search_index(dd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    int32_t flags;
    constexpr int32_t by_key = DBS_SQLF_WHERE_COLS | DBS_SQLF_MARKER;
    switch (action) {
    case 13: flags = by_key | DBS_SQLF_SELECT_ALL; break;
    case 14: flags = by_key | DBS_SQLF_SELECT_ALL | DBS_SQLF_FOR_UPDATE; break;
    case 24:
        // Bit 0 of dbsinit switches the reference lock off, and the select then only tests that
        // the row exists.
        flags = by_key | DBS_SQLF_SELECT_FIRST | ((dbs_server->dbsinit & 1) ? 0 : DBS_SQLF_REF_LOCK);
        break;
    default:
        dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT, int(action));
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    }
    // Rows still in the array-insert buffer must be found.
    if (dbs_flush_pending_insert(t) < 0)
        return -1;
    DbsSqlStatement *s = get_sql_stmt(t, primary->parts, primary->part_count, nullptr, 0, DBS_SQL_SELECT, flags);
    if (!s)
        return -1;
    // The where values are the key's parts one after the other.
    std::vector<unsigned char> row(size_t(dd->row_length) + 1, 0), out(dbs_output_size(s) + 1);
    // The key is spread into a zeroed scratch row and packed again column by column, which turns
    // the key's layout into the one the statement's markers take.
    dbs_set_key(row.data(), key, primary);
    std::vector<unsigned char> where = dbs_pack_columns(primary->parts, primary->part_count, row.data());
    int rc = read_row_sql_locked(t, s, where.data());
    if (rc >= 0)
        rc = sql_fetch_statement_with_retry(t, s, out.data());
    // For a read by key, code 110 is reported as 111, the code also given for a row the user may
    // not see.
    if (rc < 0 && dbs_errno == 110)
        dbs_errno = 111;
    int32_t keep = dbs_errno;
    // The statement is ended after success as well, since one row is all that is wanted; its error
    // code must not replace that of the read.
    sql_break_statement(s);
    dbs_errno = keep;
    if (rc < 0)
        return -1;
    // For action 24 the fetched output is not unpacked: only the key columns of the row are set
    // and the others keep what they held.
    if (action == 24) {
        dbs_set_key(c->row, key, primary);
        return 0;
    }
    std::memset(c->row, 0, dd->row_length);
    dbs_unpack_output(s, out.data(), c->row);
    return 0;
}

// Read by key for callers that already hold a cursor: puts it on index 1, opens and joins it, then
// reads by SQL or by the driver's row call. Codes 110 and 111 are failures here like others.
int dbs_read_eq_internal(DbsCursor *c, int32_t action, const unsigned char *key)
{
    DbsIndex *primary = search_index(c->table->dictionary, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    // Without SQL the driver reads through the cursor's current order, so that must be index 1;
    // error 506 from the change does not stop the read.
    if (c->index != primary) {
        int32_t one = 1;
        if (dbs_do_exec_table(c, DBS_T_CHANGE_ORDER, &one) < 0 && dbs_errno != 506)
            return -1;
    }
    if (dbs_init_cursor1(c->session->id, c->session, c, 1) < 0)
        return -1;
    if (dbs_supports_sql())
        return dbs_do_sql_exec_read_eq(c, action, key);
    dbs_set_key(c->row, key, primary);
    return read_row_locked(c, action, 0);
}

// Serves the client's read by key. The request's action is a mode: 0 reads, 1 reads for update, 3
// to 8 check whether the row may be deleted (odd) or have its key changed (even) and return no
// row; other values are refused at the end.
int dbs_do_exec_read_eq(int32_t id, DbRequest *r)
{
    DbsCursor *c = dbs_find_cursor(id);
    if (!c) {
        log_mesg(__FILE__, __LINE__, "Illegal cursor id", 0, "Illegal cursor id %d to ptr %#p.", id, vdb_id_to_ptr(id));
        return dbs_errno = DBS_BAD_CURSOR, -1;
    }
    DbsTableDD *dd = c->table->dictionary;
    int m = r->action;
    DbsIndex *primary = search_index(dd, 1);
    if (!primary)
        return dbs_errno = DBS_CORRUPT_DD, -1;
    if (c->index != primary) {
        int32_t one = 1;
        if (dbs_do_exec_table(c, DBS_T_CHANGE_ORDER, &one) < 0 && dbs_errno != 506)
            log_mesg(__FILE__, __LINE__, "ChangeOrder", 0, "ChangeOrder to PrimKey for %s%03d failed (e=%d)", dd->table,
                     dd->logical_company, dbs_errno);
    }
    if (dbs_init_cursor1(c->session->id, c->session, c, 1) < 0)
        return -1;
    int action = m == 1 ? 14 : 13;
    // Of the checking modes, 5 and 6 look only at counters in the row itself, so the dictionaries
    // of referring tables are demanded just for 3, 4, 7 and 8.
    if (m >= 3 && m <= 8 && m != 5 && m != 6)
        check_dd_references_complete_for_update(dd);
    // Answered before anything is read: the client can supply the named dictionaries and send the
    // same request again.
    if (detect_pending_dd()) {
        r->missing_count = find_missing_dds(dbs_missing);
        r->missing = dbs_missing;
        return dbs_errno = DBS_DD_NOT_FOUND, -1;
    }
    // The key must be exactly index 1's key: nothing is copied beyond it.
    if (r->length != dbs_key_size(primary))
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    // Columns of the row read before would otherwise remain beside the new key.
    std::memset(c->row, 0, dd->row_length);
    dbs_set_key(c->row, r->block, primary);
    // Keys come in the client's float format; the driver works in its own.
    int client = dbs_server->client_float_format;
    // Conversion needs three things: the server asks for it, the client's format is one of 1 to 4,
    // and the table has float columns in a key.
    bool convert = dbs_convert_flt_necessary() && client >= 1 && client <= 4 && dd->float_key_list;
    if (convert)
        dbs_convert_flt_key(dd, c->row, client, 2);
    bool sql = dbs_supports_sql();
    if (m == 0 || m == 1) {
        int rc;
        if (sql) {
            std::vector<unsigned char> key(size_t(dbs_key_size(primary)) + 1);
            dbs_extract_key(key.data(), c->row, primary);
            rc = dbs_do_sql_exec_read_eq(c, action, key.data());
        } else {
            rc = read_row_locked(c, action, 0);
        }
        if (rc < 0)
            return -1;
        // Permission may depend on the row's contents, so it is checked after the read.
        if (dbs_action_allowed(c, DBS_PERM_READ, c->row) < 0)
            return dbs_errno = 111, -1;   // a row the roles hide is not there
        // The reference counters are the server's own bookkeeping; the client gets them as 0.
        for (const DbsColumn *counter : {dd->refcntd, dd->refcntu})
            if (counter && counter->offset + 4 <= dd->row_length)
                std::memset(c->row + counter->offset, 0, 4);
        if (convert) {
            dbs_convert_flt_key(dd, c->row, 2, client);
            dbs_convert_flt_rest(dd, c->row, 2, client);
        }
        // The reply points into the cursor's row buffer and is not a copy. Detaching keeps that
        // buffer, but the next use of the cursor overwrites it.
        r->block = c->row;
        r->length = dd->row_length;
        return 0;
    }
    r->length = 0;
    if (m >= 3 && m <= 8)
        return sql ? sql_check_restr_and_lookup(c, m, primary, r->block) : check_restr_and_lookup(c, m, primary, r->block);
    return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
}

// Wraps the read by key in an attach and a detach of an ordinary cursor, and keeps the read's
// dbs_errno across the detach.
int dbs_exec_read_eq(DbRequest *r)
{
    dbs_errno = 0;
    DbsSession *s = dbs_session_or_illegal(r->session_id);
    if (!s)
        return -1;
    DbsCursor *c = attach_cursor(s, r->table, r->company, 1);
    if (!c) {
        dbs_attach_failed(r, s, "dbs_exec_read_eq");
        return -1;
    }
    int rc = dbs_do_exec_read_eq(c->id, r);
    int32_t keep = dbs_errno;
    dbs_detach_cursor(c->id);
    dbs_errno = keep;
    return rc;
}

// ---------------------------------------------------------------- pending dictionaries

static DbsPendingDD *&dbs_pending_head(void)
{
    // Returns the list head by reference, so callers can unlink the first entry by assigning to
    // it.
    return *reinterpret_cast<DbsPendingDD **>(&dbs_server->pending_dictionaries);
}

// Goes through the dictionaries waiting for others they refer to, drops those now complete enough
// for updates, and returns 1 while any remain. Requests call it before they touch rows.
int detect_pending_dd(void)
{
    dbs_debug("\ndetect_pending_dd");
    if (dbs_is_audit_server()) {
        cleanup_pending_dd();
        return 0;
    }
    int answer = 0;
    for (DbsPendingDD **p = &dbs_pending_head(); *p;) {
        DbsTableDD *dd = (*p)->dictionary;
        dbs_debug("\n  check %s", dd->key);
        // The names were asked for in an earlier round, so what was to come has come: the
        // references count as complete even if a table is still absent. This keeps a client from
        // being asked for ever.
        if (dd->state & ASKED_ALL_REFERENCES) {
            dd->state |= REFERENCES_COMPLETE;
            dbs_debug("(%s ASKED_ALL_REFERENCES -> REFERENCES_COMPLETE)", dd->key);
        }
        check_dd_references_complete_for_update(dd);
        if (dd->state & REFERENCES_COMPLETE_FOR_UPDATE) {
            dbs_debug("\nremove %s from pending_list", dd->key);
            // The link now leads to the following entry, so the loop continues without advancing
            // p.
            DbsPendingDD *gone = *p;
            *p = gone->next;
            std::free(gone);
            continue;
        }
        answer = 1;
        p = &(*p)->next;
    }
    dbs_debug("\ndetect_pending_dd returns %d", answer);
    return answer;
}

// Adds a table to the list of missing dictionaries: 1 when added, 0 when its name is there
// already, -1 when the list is full.
int fill_missing_dd(MissingDictionaryEntry *list, const char *name, int company, int *count)
{
    dbs_debug("\nfill_missing_dd(%.*s%03d)", 8, name, company);
    // Names are compared as eight zero-padded bytes, so a shorter name matches only itself and
    // nothing after its end counts.
    char key[8] = {};
    std::memcpy(key, name, strnlen(name, 8));
    for (int i = 0; i < *count; ++i)
        if (std::memcmp(list[i].table, key, 8) == 0) {
            dbs_debug(" (already present)");
            return 0;
        }
    // Tested after the search, so a name already listed still gives 0 in a full list.
    if (*count >= DB_MISSING_MAX)
        return -1;
    db_missing_set(&list[*count], name, static_cast<uint16_t>(company));
    ++*count;
    dbs_debug(" (added)");
    return 1;
}

// A reference's name is cut to eight characters and at its first dot before the lookup: "abc.x"
// looks for "abc".
static bool dbs_table_present(const char *name, int company)
{
    char table[9];
    std::snprintf(table, sizeof table, "%.8s", name);
    if (char *dot = std::strchr(table, '.'))
        *dot = 0;
    return dbs_dd_lookup(table, company) != nullptr;
}

// Collects the tables that the waiting dictionaries refer to and the server lacks, and returns
// their number. Each dictionary is marked as asked, which detect_pending_dd turns into complete on
// its next pass.
int find_missing_dds(MissingDictionaryEntry *list)
{
    dbs_debug("\nfind_missing_dds");
    int count = 0;
    for (DbsPendingDD *p = dbs_pending_head(); p; p = p->next) {
        DbsTableDD *dd = p->dictionary;
        if (dd->state & (REFERENCES_COMPLETE | ASKED_ALL_REFERENCES))
            continue;
        dd->state |= ASKED_ALL_REFERENCES;
        // Answers false only when the list is full, which ends both loops below; the entries
        // collected so far are still returned.
        auto add = [&](const char *other) {
            if (dbs_table_present(other, dd->logical_company))
                return true;
            dbs_debug("\nfind_missing_dds: %s misses %.*s", dd->key, 8, other);
            char table[9];
            std::snprintf(table, sizeof table, "%.8s", other);
            if (char *dot = std::strchr(table, '.'))
                *dot = 0;
            if (fill_missing_dd(list, table, dd->logical_company, &count) < 0) {
                dd->state &= ~ASKED_ALL_REFERENCES;   // asked again next time
                return false;
            }
            return true;
        };
        bool room = true;
        for (int i = 0; room && i < dd->to_count; ++i)
            room = add(dd->to_refs[i].table);
        for (int i = 0; room && i < dd->from_count; ++i)
            room = add(dd->from_refs[i].referenced);
        if (!room)
            break;
    }
    return count;
}

// Empties the waiting list. Only the list entries are freed; the dictionaries belong elsewhere.
void cleanup_pending_dd(void)
{
    while (DbsPendingDD *p = dbs_pending_head()) {
        dbs_debug("\ncleanup_pending_dd: %s", p->dictionary->key);
        dbs_pending_head() = p->next;
        std::free(p);
    }
}

// Resolves a reference to its dictionary once and keeps the pointer in the slot, so later checks
// cost nothing. On failure the slot stays null and the next check tries again.
static int dbs_check_reference(DbsTableDD *dd, const char *name, DbsTableDD **slot)
{
    if (*slot)
        return 0;
    char table[9];
    std::snprintf(table, sizeof table, "%.8s", name);
    if (char *dot = std::strchr(table, '.'))
        *dot = 0;
    DbsTableDD *other = search_or_create_dd(table, dd->logical_company);
    if (!other) {
        log_mesg(__FILE__, __LINE__, "Incomplete DD", 0, "dbs_dd %s not complete, missing dbs_dd %s", dd->key, table);
        return dbs_errno = DBS_DD_NOT_FOUND, -1;
    }
    *slot = other;
    return 0;
}

// For a reference from dd to another table: resolves the table referred to.
int check_from_reference_table(DbsTableDD *dd, DbsFromReference *r)
{
    return dbs_check_reference(dd, r->referenced, &r->dictionary);
}

// For a reference to dd from another table: resolves the table that refers.
int check_to_reference_table(DbsTableDD *dd, DbsToReference *r)
{
    return dbs_check_reference(dd, r->table, &r->dictionary);
}

// ---------------------------------------------------------------- refreshing

void dbs_refresh_table(DbsAttachedTable *t)
{
    dbs_debug("\ndbs_refresh_table %p (%s), s_id %d ", static_cast<void *>(t), t->name, t->session ? t->session->id : 0);
    // A table with no refresh time is left alone.
    if (!t->dictionary || !t->dictionary->refresh_time) {
        dbs_debug("refresh 0");
        return;
    }
    for (DbsCursor *c = t->cursors; c; c = c->next)
        dbs_clear_cache(c);
    // Free cursors keep their caches for the next attach, so they are cleared as well.
    for (DbsCursor *c = t->free_cursors; c; c = c->next_free)
        dbs_clear_cache(c);
    dbs_debug("Done.");
}

// Clears the caches of this table, matched by name and company, in all active sessions, because
// other clients of the server may hold rows read before the change.
void do_act_refresh(DbsAttachedTable *t)
{
    dbs_debug("\ndbs_refresh_tables_in_server ");
    for (DbsSession *s = dbs_server->active_sessions; s; s = s->next) {
        dbs_debug("\ndbs_refresh_tables_in_session ");
        for (DbsAttachedTable *o = s->tables; o; o = o->next)
            if (o->company == t->company && std::strcmp(o->name, t->name) == 0)
                dbs_refresh_table(o);
    }
}

// ---------------------------------------------------------------- buffered updates

// The failure detail of a buffered update, answered with 520.
struct detail_error {
    // The original code and the sequence number of the row that failed; the request itself is
    // answered with the general code.
    int32_t error, sequence;
    char table[9];
    uint16_t company;
    // Tells a recorded failure from the empty state; while it is set, later failures other than
    // 524 do not replace the detail.
    bool filled;
};
// One detail serves the whole server, so dbs_exec_update clears it before it begins.
static detail_error dbs_detail;
static const char *dbs_detail_text;

// Keeps the pointer and not the text: the string must live until dbs_exec_update copies it into
// the reply.
void dbs_set_detail_text(const char *text) { dbs_detail_text = text; }

// Loads the table's next buffered row into row_holder and its number into next_sequence. There, 0
// means the walk has not begun, a positive value that a row is waiting, and -1 that the rows are
// used up or the fetch failed.
static int dbs_fetch_next(DbsAttachedTable *t)
{
    // A record is the 12-byte header and one row image: 112 bytes for a row length of 100.
    size_t stride = 12u + t->dictionary->row_length;
    if (!t->row_holder) {
        t->row_holder = static_cast<unsigned char *>(std::calloc(stride, 1));
        if (!t->row_holder)
            return dbs_errno = DBS_MEMORY, -1;
    }
    int rc = dbs_query_server()->get_seq(t->update_buffer, t->row_holder);
    // Positive means no more rows, which is success; negative is an error.
    if (rc != 0) {
        t->next_sequence = -1;
        return rc < 0 ? (dbs_errno = DBS_MEMORY, -1) : 0;
    }
    int32_t seq = be32_get(t->row_holder);
    if (seq < 1) {
        // A row the walk would never pick: the request fails instead of dropping it.
        t->next_sequence = -1;
        log_mesg(__FILE__, __LINE__, "dbs_exec_update", 0, "Buffered row of %s%03d has sequence %d", t->name,
                 t->company, seq);
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    }
    t->next_sequence = seq;
    return 0;
}

// Carries out the buffered row in row_holder on the table's update cursor. The record's second
// long is the action and its third the flags, followed by the image. A failure goes to the
// rollback layer first; what remains is recorded for the reply.
int dbs_do_update(DbsSession *s, DbsAttachedTable *t, int32_t sequence)
{
    if (s->state & DBS_S_READONLY)
        return dbs_errno = DBS_READ_ONLY, -1;
    const unsigned char *rec = t->row_holder;
    int32_t action = be32_get(rec + 4), flags = be32_get(rec + 8);
    const unsigned char *image = rec + 12;
    DbsCursor *c = t->update_cursor;
    int row_length = t->dictionary->row_length;
    if (!c)
        return dbs_errno = DBS_BAD_CURSOR, -1;
    // A drop on an audit server is the one action that does not join the transaction.
    bool join = !(action == 10 && dbs_is_audit_server());
    if (dbs_init_cursor1(s->id, s, c, join ? 1 : 0) < 0) {
        dbs_query_server()->reset(t->update_buffer, 1);
        return -1;
    }
    s->state |= DBS_S_CHANGED;
    dbs_errno = 0;
    int rc;
    bool known = true;
    switch (action) {
    case 1:
        rc = do_act_insert(c, image, flags);
        break;
    case 2:
        rc = do_act_delete(c, image, flags, 0);
        break;
    case 6:
        rc = do_act_complex_delete(c, image, flags, 0);
        break;
    case 5:
        rc = do_act_refcnt(c, image, flags);
        break;
    case 3:
        // Action 3 changes nothing in the database: it puts the old image in the cursor's row,
        // where the next record, action 4 or 7, expects it. The two must follow each other on the
        // same table.
        std::memcpy(c->row, image, static_cast<size_t>(row_length));
        rc = 0;
        break;
    case 4:
    case 7: {
        // The old image is the one the previous record made current.
        std::vector<unsigned char> old_row(c->row, c->row + row_length);
        rc = action == 4 ? do_act_update(c, old_row.data(), image, flags)
                         : do_act_complex_update(c, old_row.data(), image, flags, 1);
        break;
    }
    case 8:
        do_act_refresh(t);
        rc = 0;
        break;
    case 9: {
        rc = do_act_handle_table(t, flags, DBS_T_CLEAR_TABLE);
        // Bit 1 of the flags ends the transaction with the clear: commit after success, abort
        // after failure, where the clear's own code is kept.
        if (flags & 1) {
            int32_t keep = dbs_errno;
            dbs_end_transaction(s, rc >= 0 ? DB_COMMIT_TRANS : DB_ABORT_TRANS);
            if (rc < 0)
                dbs_errno = keep;
        }
        break;
    }
    case 10: {
        rc = do_act_handle_table(t, flags, DBS_T_DROP_TABLE);
        // A failed drop aborts the transaction at once; a successful one leaves it to its normal
        // end.
        if (rc < 0) {
            int32_t keep = dbs_errno;
            dbs_end_transaction(s, DB_ABORT_TRANS);
            dbs_errno = keep;
        }
        break;
    }
    default:
        known = false;
        rc = -1;
        dbs_errno = DBS_ILLEGAL_STATE;
        break;
    }
    // An unknown action is not offered to the rollback layer, as no database work was done.
    if (!known)
        return -1;
    s->state &= ~DBS_S_LOCK;
    if (rc < 0 && handle_dbs_errno(s, flags) == 0)
        rc = 0;   // the rollback layer took the failure back
    if (rc >= 0)
        return 0;
    if (!dbs_errno)
        dbs_errno = DBS_ILLEGAL_STATE;
    int32_t error = dbs_errno;
    // Code 524 concerns the transaction and no single row, so the detail carries sequence -1 and
    // replaces one already filled.
    if (error == 524) {
        dbs_detail = detail_error{error, -1, {}, t->company, true};
        std::snprintf(dbs_detail.table, sizeof dbs_detail.table, "%s", t->name);
        return dbs_errno = DBS_BUFFERED_UPDATE, -1;
    }
    // With one of these bits the failure belongs to an action the client waits for: flags 0x1000
    // count, 0x100 do not. Its own code is then returned directly unless a detail exists.
    bool immediate = (flags & 0x40f001) != 0;
    if (immediate && !dbs_detail.filled)
        return -1;
    if (!dbs_detail.filled) {
        dbs_detail = detail_error{error, sequence, {}, t->company, true};
        std::snprintf(dbs_detail.table, sizeof dbs_detail.table, "%s", t->name);
    }
    if (immediate)
        dbs_detail.company = 0xFFFF;
    return dbs_errno = DBS_BUFFERED_UPDATE, -1;
}

// Drops the rows of all update buffers and sets the sequences back to 0, so that the next request
// begins its walk anew.
static void dbs_empty_buffers(DbsSession *s)
{
    for (DbsAttachedTable *t = s->tables; t; t = t->next) {
        if (t->update_buffer)
            dbs_query_server()->reset(t->update_buffer, 1);
        t->next_sequence = 0;
    }
}

// Runs the session's buffered rows in the client's order. Postponed rows join their buffers first,
// then missing dictionaries are reported, and only when none is missing does the walk start. A
// failure drops all remaining rows and fills the fail fields of the reply.
int dbs_exec_update(DbRequest *r)
{
    dbs_debug("\ndbs_exec_update");
    dbs_errno = 0;
    dbs_detail = detail_error{};
    dbs_detail_text = nullptr;
    DbsSession *s = dbs_session_or_illegal(r->session_id);
    if (!s)
        return -1;
    r->missing = dbs_missing;
    r->missing_count = 0;
    if (detect_pending_dd()) {
        r->missing_count = find_missing_dds(dbs_missing);
        return dbs_errno = DBS_DD_NOT_FOUND, -1;
    }
    // Tables whose dictionary has come since: their rows join the buffers.
    int32_t error = 0;
    bool waiting = false;
    for (DbsPostponed **p = &s->postponed; *p;) {
        DbsPostponed *q = *p;
        dbs_errno = 0;
        DbsCursor *c = attach_cursor(s, q->name, q->company, 2);
        if (!c) {
            if (dbs_errno == DBS_DD_NOT_FOUND) {
                int count = r->missing_count;
                fill_missing_dd(dbs_missing, q->name, q->company, &count);
                r->missing_count = count;
                waiting = true;
                // The entry stays postponed and the loop goes on, so one reply can name the
                // missing dictionaries of several tables.
                p = &q->next;
                continue;
            }
            error = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE;
            break;
        }
        DbsAttachedTable *t = c->table;
        if (dbs_ensure_update_buffer(t) < 0 ||
            dbs_append_updates(t, q->bytes.data(), static_cast<uint32_t>(q->bytes.size()), q->rows) < 0)
            error = dbs_errno ? dbs_errno : DBS_MEMORY;
        // A dictionary that has just arrived may itself refer to tables the server does not know
        // yet.
        if (!check_dd_references_complete_for_update(t->dictionary))
            waiting = true;
        *p = q->next;
        // The entry goes even if its rows could not be added: the error empties the buffers and
        // the request can't be resumed.
        delete q;
        if (error)
            break;
    }
    if (error) {
        dbs_empty_buffers(s);
        return dbs_errno = error, -1;
    }
    // Nothing has been executed so far. On this return the buffers keep their rows, and the
    // client's repeated request finds them.
    if (waiting) {
        if (detect_pending_dd()) {
            int more = find_missing_dds(dbs_missing + r->missing_count);
            r->missing_count += more;
        }
        if (r->missing_count || s->postponed)
            return dbs_errno = DBS_DD_NOT_FOUND, -1;
    }
    for (DbsAttachedTable *t = s->tables; t; t = t->next)
        if (t->update_buffer && t->next_sequence == 0) {
            // Every table with a buffer loads its first row, so that the walk below can compare
            // their numbers.
            dbs_query_server()->start_get_seq(t->update_buffer);
            if (dbs_fetch_next(t) < 0) {
                error = dbs_errno;
                break;
            }
        }
    int32_t previous = 0;
    // Merges the tables by sequence number, taking the lowest waiting one. With rows 1, 2, 5 in
    // table A and 3, 4 in B, it runs 1 and 2 from A, 3 and 4 from B, then 5 from A.
    while (!error) {
        DbsAttachedTable *pick = nullptr;
        for (DbsAttachedTable *t = s->tables; t; t = t->next)
            if (t->update_buffer && t->next_sequence > 0 && (!pick || t->next_sequence < pick->next_sequence))
                pick = t;
        if (!pick)
            break;
        do {
            previous = pick->next_sequence;
            dbs_debug("\n[%d] Exec Update Dub %d.", s->id, previous);
            // The update must come first, since fetching the next row overwrites row_holder. While
            // the numbers follow on without a gap, the same table is kept and no new search is
            // needed.
            if (dbs_do_update(s, pick, previous) < 0 || dbs_fetch_next(pick) < 0) {
                error = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE;
                break;
            }
        } while (pick->next_sequence == previous + 1);
    }
    // After success the buffers are used up, after failure their remaining rows must not run with
    // the next request.
    dbs_empty_buffers(s);
    // Rows left in an array-insert buffer reach the database with the request.
    for (DbsAttachedTable *t = s->tables; t; t = t->next)
        if (dbs_flush_pending_insert(t) < 0 && !error)
            error = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE;
    if (error) {
        // Other errors carry no row detail, and the fail fields are then left as they were.
        if (error == DBS_BUFFERED_UPDATE && dbs_detail.filled) {
            r->fail_errno = dbs_detail.error;
            std::snprintf(r->fail_table, sizeof r->fail_table, "%s", dbs_detail.table);
            r->fail_company = dbs_detail.company;
            r->fail_text_length = 0;
            if (dbs_detail_text) {
                std::snprintf(r->fail_text, sizeof r->fail_text, "%s", dbs_detail_text);
                // Measured after the copy, so a text cut to the field's size gives the length
                // actually sent.
                r->fail_text_length = static_cast<int32_t>(std::strlen(r->fail_text));
            }
        }
        return dbs_errno = error, -1;
    }
    if (s->postponed)
        return dbs_errno = DBS_DD_NOT_FOUND, -1;
    return 0;
}
