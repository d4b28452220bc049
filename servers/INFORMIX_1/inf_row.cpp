// Level-1 row access: the row actions of the framework's row cursors, each
// run as a prepared statement of its statement entry. Reads position on the
// cursor's index (first, last, next, previous, greater, greater or equal,
// less, less or equal, equal, current), with or without an update lock;
// writes insert, update and delete the current row. A next or previous
// read after a positioned read of the same entry fetches further from the
// open cursor instead of opening it again. A read whose plan asks for the
// key alone is completed by a read of the whole row by that key; an equal
// read on a hashed index with duplicates searches the range of hashes that
// begin with its key; action 24 only tests that a referenced row is there,
// locked for update when the framework asks for reference locks.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_stat.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"

namespace {

// The query blocks of the open row cursors.
std::unordered_map<const DbsCursor *, InfCursorInfo *> cursor_blocks;

constexpr int LOCK_ROUNDS = 100;

int one_read(int stmt, int operation, DbsCursor *cursor, InfCursorInfo *block);

InformixSessionInfo *session_of(DbsCursor *cursor)
{
    return cursor && cursor->session ? static_cast<InformixSessionInfo *>(cursor->session->dbms_private) : nullptr;
}

const DbsTableDD *dictionary_of(const DbsCursor *cursor)
{
    return cursor && cursor->table ? cursor->table->dictionary : nullptr;
}

// The statement of a read action (by its low byte).
int read_statement(int action)
{
    switch (action) {
    case 1: case 2: return 793;
    case 3: case 4: return 794;
    case 5: case 6: return 795;
    case 7: case 8: return 796;
    case 9: case 10: return 799;
    case 11: case 12: return 797;
    case 13: case 14: return 289;
    case 15: case 16: return 290;
    case 17: case 18: return 800;
    case 19: case 20: return 798;
    case 24: return 297;
    default: return 0;
    }
}

bool positioned(int stmt) { return stmt >= 793 && stmt <= 800; }
bool backward(int stmt) { return stmt == 794 || stmt == 796 || stmt == 798 || stmt == 800; }
bool equal_action(int action) { return action == 13 || action == 14 || action == 24; }

// A hashed index with duplicates: its hash column holds the key parts and
// then the primary key's, so a search by the key alone is a range of it.
const DbsHashInfo *hash_with_duplicates(const DbsIndex *x)
{
    if (!x || !x->duplicates || !inf_is_hash_index(x))
        return nullptr;
    auto *h = static_cast<const DbsHashInfo *>(x->key_info);
    return h && h->hash_column && h->key_hash_size > 0 && h->key_hash_size < h->hash_column->size ? h : nullptr;
}

// A table changed behind a prepared statement (1710): the cursor's
// statements are stale, so all its entries go and the transaction is
// aborted with 850.
int invalid_statement(DbsCursor *cursor, bool logged)
{
    if (logged)
        log_mesg(__FILE__, __LINE__, "INVALID_PREPARED_STMT", 0, "SQL error %d mapped to E_VDB_ABORT\n", -710);
    release_qinfo(cursor, session_of(cursor), nullptr);
    return dbs_errno = DBS_VDB_ABORT, -1;
}

InfQueryInfo *prepared_entry(DbsCursor *cursor, InfCursorInfo *block, int stmt, int operation)
{
    InformixSessionInfo *info = session_of(cursor);
    InfQueryInfo *e = get_q_info(info, block, block->qep, cursor, operation, stmt, block->index ? block->index->number : 255);
    if (!e)
        return nullptr;
    if (!(e->stage & INF_STAGE_PREPARED)) {
        std::string text;
        inf_make_query(stmt, 0, InfTextTarget{block->dd, block->index, block->qep}, text);
        text.resize(text.size() - 2);   // the closing ";\n"
        e->input = 1;
        e->cursor_options = (cursor->state & 4) ? 4 : 0;
        e->block_options = (block->qep & INF_Q_INSERT_CURSOR) ? 32 : 0;
        if (parse_query(text.c_str(), e) < 0) {
            int saved = dbs_errno;
            rm_q_info(e);
            dbs_errno = saved;
            return nullptr;
        }
    }
    return e;
}

// The key side of a read: its descriptor, and the bounds of a range.
sqlda *bind_key(int stmt, InfCursorInfo *block)
{
    if (bind_SQLDA(get_bind(stmt, 2, block), block) < 0)
        return nullptr;
    if ((block->qep & INF_Q_RANGE) && block->index) {
        auto *h = static_cast<const DbsHashInfo *>(block->index->key_info);
        const DbsColumn *c = h && (block->qep & INF_Q_HASH2) && h->hash_column2 ? h->hash_column2 : h ? h->hash_column : nullptr;
        if (!c || fill_range_values(block, c) < 0)
            return nullptr;
    }
    return block->current;
}

void log_plan(int stmt, const InfCursorInfo *block, const InfQueryInfo *e)
{
    if (!(log_level & DBSLOG_DEBUG))
        return;
    dbs_debug("q_type %#o c_q_type %#o qep %#o cbind %#o bind %#o\n", static_cast<unsigned>(stmt),
              static_cast<unsigned>(e ? e->action : 0), static_cast<unsigned>(block->qep),
              static_cast<unsigned>(get_bind(stmt, 2, block)), static_cast<unsigned>(block->bind_flags));
    dbs_debug("qep %#o cbind %#o row bind %#o\n", static_cast<unsigned>(block->qep),
              static_cast<unsigned>(get_bind(stmt, 2, block)), static_cast<unsigned>(get_bind(stmt, 1, block)));
}

// The key of a read: the lowest or highest for first and last, the current
// one for next, previous and current, else the request's from the row. An
// equal search on a hashed index with duplicates knows only the key's part
// of the hash: it becomes a range over the rest.
int prepare_key(int action, DbsCursor *cursor, InfCursorInfo *block)
{
    block->range_prefix = 0;
    switch (action) {
    case 1: case 2: return mk_INFORMIX_key(4, INF_FILL_MIN, block->rowid, block, cursor->row);
    case 3: case 4: return mk_INFORMIX_key(2, INF_FILL_MAX, block->rowid, block, cursor->row);
    case 5: case 6: case 7: case 8: case 15: case 16:
        return mk_INFORMIX_key(16, 0, block->rowid, block, cursor->row);
    default:
        if (const DbsHashInfo *h = equal_action(action) ? hash_with_duplicates(block->index) : nullptr)
            block->range_prefix = h->key_hash_size;
        return mk_INFORMIX_key(1, INF_FILL_VALUE, -1, block, cursor->row);
    }
}

int take_row(DbsCursor *cursor, InfCursorInfo *block)
{
    int32_t rowid = -1;
    bool by_key = check_init(INF_KEY_POSITIONING) != 0;
    if (mk_DBS_info(by_key ? 65 : 129, &rowid, block, cursor->row) < 0)
        return -1;
    set_curr_info(by_key ? -1 : rowid, block);
    return 0;
}

// A read with update lock: the positioning read, then the row found read
// again "for update"; a row gone in between starts the search again, a
// bounded number of times.
int read_locked(int action, DbsCursor *cursor, InfCursorInfo *block)
{
    int stmt = read_statement(action);
    // An equal read learns the rowid first unless rows are named by their
    // key, and the unique columns of an index with duplicates.
    bool equal_first = check_init(INF_LOCKED_EQUAL_READ) || !check_init(INF_KEY_POSITIONING) ||
                       (block->index && block->index->duplicates);
    for (int round = 0; round < LOCK_ROUNDS; ++round) {
        if (prepare_key(action, cursor, block) < 0)
            return -1;
        if (action != 16 && (action != 14 || equal_first)) {
            if (one_read(stmt, 1, cursor, block) < 0)
                return -1;
        }
        if (one_read(291, 1, cursor, block) == 0)
            return take_row(cursor, block);
        bool vanished = dbs_errno == 111 || ((action == 2 || action == 4) && dbs_errno == 110);
        if (!vanished || action == 16 || (action == 14 && !equal_first))
            return -1;
    }
    log_mesg(__FILE__, __LINE__, "read_locked", 0, "Row of action %d kept vanishing: given up after %d rounds.\n", action,
             LOCK_ROUNDS);
    dbs_errno = DBS_LOCKED;
    return -1;
}

// The framework asks for reference locks unless its dbsinit resource says
// that the lock-only read of a referenced row takes none.
bool reference_locks() { return !(dbs_server && (dbs_server->dbsinit & 1)); }

// Equal with reference lock: an existence test, locked "for update" when
// the framework asks for reference locks. With rowids the row is found
// first, so that the lock names it.
int read_referenced(DbsCursor *cursor, InfCursorInfo *block)
{
    if (prepare_key(24, cursor, block) < 0)
        return -1;
    if (!reference_locks())
        return one_read(297, 2, cursor, block);
    if (!check_init(INF_KEY_POSITIONING) && one_read(289, 1, cursor, block) < 0)
        return -1;
    return one_read(298, 1, cursor, block);
}

}  // namespace

int err_analyse(int action, InfQueryInfo *entry)
{
    dbs_errno = map_dbs_errno(action, dbs_errno);
    if (dbs_errno == DBS_EOF || dbs_errno == DBS_FLOCKED)
        return -1;
    if (dbs_errno == DBS_LOCKED || dbs_errno == DBS_VDB_ABORT || (action >= 292 && action <= 294))
        return -1;
    if (entry) {
        int saved = dbs_errno;
        close_int_cursor(entry);
        dbs_errno = saved;
    }
    return -1;
}

namespace {

// The steps of a row action on the cursor's query block.
int qep_of(int stmt, int operation, InfCursorInfo *block)
{
    int32_t old = block->qep;
    int32_t opt = block->index_optimization;
    bool hash = block->hash_index;
    int32_t qep = hash ? INF_Q_HASH : 0;
    if (stmt >= 292 && stmt <= 294) {
        qep |= (opt & ~(INF_Q_KEY_ONLY | INF_Q_HASH1 | INF_Q_HASH2)) | (old & (INF_Q_HASH1 | INF_Q_HASH2));
        if (stmt == 293 && block->entry_session_buffers)
            qep |= INF_Q_INSERT_CURSOR;
    } else if (positioned(stmt)) {
        qep |= opt;
        if (backward(stmt)) {
            qep |= INF_Q_BACKWARD;
            if (qep & INF_Q_HASH2)
                qep &= ~INF_Q_HASH1;
        } else {
            qep |= INF_Q_FORWARD;
        }
        // A next or previous read goes on from the open cursor of the same direction.
        bool same_way = (old & (INF_Q_FORWARD | INF_Q_BACKWARD)) == (qep & (INF_Q_FORWARD | INF_Q_BACKWARD));
        InfQueryInfo *e = block->entry;
        if ((stmt == 795 || stmt == 796) && !(operation & 1) && same_way && e && (e->stage & INF_STAGE_OPEN) &&
            e->operation == operation &&
            (block->open_action == stmt || cmp_q_type(block->open_action, stmt, block->index)))
            qep |= INF_Q_CONTINUE;
    } else if (stmt >= 289 && stmt <= 298) {
        // Only an equal read may read the key alone: the others name the
        // row or test that it is there.
        qep |= (stmt == 289 ? opt : opt & ~INF_Q_KEY_ONLY) | INF_Q_SINGLE;
        if (hash && !(qep & (INF_Q_HASH1 | INF_Q_HASH2)))
            qep |= INF_Q_HASH1;
        // The current row's hash is whole; a searched one may be a range.
        if (hash && stmt != 290 && block->range_prefix > 0)
            qep |= INF_Q_RANGE;
    }
    block->qep = qep;
    return qep;
}

// Inlined into the read of every row.
[[gnu::always_inline]] inline int ssfu(int stmt, int operation, DbsCursor *cursor, InfCursorInfo *block)
{
    InfQueryInfo *e = prepared_entry(cursor, block, stmt, operation);
    if (!e)
        return -1;
    log_plan(stmt, block, e);
    sqlda *in = bind_key(stmt, block);
    if (!in || bind_SQLDA(get_bind(stmt, 1, block), block) < 0)
        return -1;
    if (execute_into(e, in, block->current) < 0)
        return err_analyse(stmt, e);
    return 0;
}

[[gnu::always_inline]] inline int cursor_read(int stmt, int operation, DbsCursor *cursor, InfCursorInfo *block)
{
    // Going on from the open cursor: the entry of the remembered open action.
    InfQueryInfo *e = nullptr;
    if ((block->qep & INF_Q_CONTINUE) && block->entry && block->entry->owner == cursor) {
        e = block->entry;
        if (e->action != stmt && !cmp_q_type(e->action, stmt, block->index)) {
            dbs_debug("Skipping incorrect cursor id %d\n", e->cursor);
            block->qep &= ~INF_Q_CONTINUE;
            e = nullptr;
        }
    }
    if (!e)
        e = prepared_entry(cursor, block, stmt, operation);
    if (!e)
        return -1;
    log_plan(stmt, block, e);
    if ((block->qep & INF_Q_CONTINUE) && (e->stage & INF_STAGE_OPEN)) {
        // In the driver's debug log: a line per fetched row would flood the
        // process log. Tested here: no call per row while the log is off.
        if (log_level & DBSLOG_DEBUG)
            dbs_debug("FETCH OPTIMIZATION\n");
    } else {
        if (e->stage & INF_STAGE_OPEN)
            close_int_cursor(e);
        sqlda *in = bind_key(stmt, block);
        if (!in)
            return -1;
        if (open_cursor(e, in) < 0) {
            if (dbs_errno == INF_TABLE_CHANGED)
                return invalid_statement(cursor, false);
            if (dbs_errno == DBS_VDB_ABORT)
                return -1;
            return err_analyse(stmt, e);
        }
        if (positioned(stmt))
            block->open_action = stmt;
    }
    if (bind_SQLDA(get_bind(stmt, 1, block), block) < 0)
        return -1;
    if (fetch_row(e, block->current) < 0)
        return err_analyse(stmt, e);
    e->stage &= ~INF_STAGE_FETCHED;
    return 0;
}

int write_row(int action, int operation, DbsCursor *cursor, InfCursorInfo *block);

// One read (read_row).
int one_read(int stmt, int operation, DbsCursor *cursor, InfCursorInfo *block)
{
    qep_of(stmt, operation, block);
    int rc = (block->qep & INF_Q_SINGLE) ? ssfu(stmt, operation, cursor, block) : cursor_read(stmt, operation, cursor, block);
    if (rc < 0)
        return -1;
    if (block->qep & INF_Q_KEY_ONLY) {
        // The key and the rowid came: the whole row is read by them. The
        // positioned read stays the block's, to go on from.
        dbs_debug("KEY ONLY OPTIMIZATION\n");
        InfQueryInfo *first = block->entry;
        int32_t qep = block->qep, open_action = block->open_action;
        // The completing read's entry of the last row, unless it went to other use.
        InfQueryInfo *c = block->completing;
        if (c && c != first && !c->block && c->owner == cursor && c->action == 290 && c->operation == operation &&
            c->index_number == (block->index ? block->index->number : 255))
            set_qinfo_cursor(c, block);
        rc = one_read(290, operation, cursor, block);
        block->completing = block->entry != first ? block->entry : nullptr;
        if (first && first->owner == cursor)
            set_qinfo_cursor(first, block);
        block->qep = qep;
        block->open_action = open_action;
        if (rc < 0)
            return -1;
    }
    // Without shared update locks the lock of a read for update becomes
    // exclusive by an update of the row with its own values.
    if (stmt == 291 && !check_init(INF_LOCKSSFU))
        return write_row(295, 3, cursor, block);
    return 0;
}

int write_row(int action, int operation, DbsCursor *cursor, InfCursorInfo *block)
{
    // 295: the lock update of a read, statement 294 with the values just read.
    const bool lock_update = action == 295;
    const int stmt = lock_update ? 294 : action;
    block->entry_session_buffers = cursor->session && (cursor->session->state & INF_SESSION_BUFFERED_INSERTS);
    qep_of(stmt, operation, block);
    if (lock_update) {
        get_prim_key(block);
    } else if (stmt == 292 || stmt == 294) {
        mk_INFORMIX_key(16, 0, block->rowid, block, cursor->row);
        get_prim_key(block);
    }
    InfQueryInfo *e = prepared_entry(cursor, block, stmt, operation);
    if (!e)
        return -1;
    // An update finds the database row at the buffer's start (its key goes
    // into the WHERE) and the row to write behind it.
    if (!lock_update && (stmt == 293 || stmt == 294)) {
        unsigned char *values = stmt == 294 ? cursor->row + block->dd->row_length : cursor->row;
        if (mk_INFORMIX_row(stmt == 294 ? block->rowid : -1, block, values) < 0)
            return -1;
    }
    if (bind_SQLDA(get_bind(stmt, 1, block), block) < 0)
        return -1;
    if (stmt == 293 && (e->stage & INF_STAGE_INSERT_CURSOR)) {
        // Buffered inserts: the insert cursor opens once, rows are put and
        // flushed every flush count; the rest goes at the transaction's end.
        if (!(e->stage & INF_STAGE_OPEN) && open_cursor(e, nullptr) < 0)
            return err_analyse(stmt, e);
        if (put_query(e, block->current) < 0)
            return dbs_errno == INF_TABLE_CHANGED ? invalid_statement(cursor, true) : dbs_errno == DBS_VDB_ABORT ? -1 : err_analyse(stmt, e);
        InformixSessionInfo *info = session_of(cursor);
        if (info && info->flush_rows > 0 && ++block->buffered >= info->flush_rows) {
            block->buffered = 0;
            if (flush_cursor(e) < 0) {
                dbs_errno = DBS_VDB_ABORT;
                return err_analyse(stmt, e);
            }
        }
        return 0;
    }
    if (execute_query(e, block->current) < 0) {
        if (dbs_errno == INF_TABLE_CHANGED)
            return invalid_statement(cursor, true);
        if (dbs_errno == DBS_VDB_ABORT)
            return -1;
        dbs_debug("In update_row dbs_errno %d\n", dbs_errno);
        return err_analyse(stmt, e);
    }
    e->stage &= ~INF_STAGE_EXECUTED;
    if (lock_update)
        return 0;   // the row is as it was: the other cursors' fetches stand
    // The other row cursors of the table fetch afresh.
    for (auto &[other, b] : cursor_blocks)
        if (other != cursor && b->dd == block->dd) {
            b->qep = (b->qep & ~(INF_Q_FORWARD | INF_Q_BACKWARD)) | 32;
            b->open_action = 0;
        }
    return 0;
}

}  // namespace

int set_qep(int action, int operation, DbsCursor *cursor)
{
    InfCursorInfo *block = inf_cursor_block(cursor);
    return block ? qep_of(action, operation, block) : 0;
}

int exec_ssfu(int action, int operation, DbsCursor *cursor)
{
    InfCursorInfo *block = inf_cursor_block(cursor);
    return block ? ssfu(action, operation, cursor, block) : (dbs_errno = DBS_ILLEGAL_STATE, -1);
}

int execute_read(int action, int operation, DbsCursor *cursor, int)
{
    InfCursorInfo *block = inf_cursor_block(cursor);
    return block ? cursor_read(action, operation, cursor, block) : (dbs_errno = DBS_ILLEGAL_STATE, -1);
}

int read_row(int action, int operation, DbsCursor *cursor)
{
    InfCursorInfo *block = inf_cursor_block(cursor);
    return block ? one_read(action, operation, cursor, block) : (dbs_errno = DBS_ILLEGAL_STATE, -1);
}

int update_row(int action, int operation, DbsCursor *cursor)
{
    InfCursorInfo *block = inf_cursor_block(cursor);
    return block ? write_row(action, operation, cursor, block) : (dbs_errno = DBS_ILLEGAL_STATE, -1);
}

// The block of the cursor asked for last: row actions come in runs on one cursor.
static const DbsCursor *last_cursor;
static InfCursorInfo *last_block;

InfCursorInfo *inf_cursor_block(const DbsCursor *cursor)
{
    if (cursor && cursor == last_cursor)
        return last_block;
    auto it = cursor_blocks.find(cursor);
    InfCursorInfo *b = it == cursor_blocks.end() ? nullptr : it->second;
    if (b) {
        last_cursor = cursor;
        last_block = b;
    }
    return b;
}

int informix_open_cursor_1(DbsCursor *cursor)
{
    dbs_debug("In informix_open_cursor\n");
    const DbsTableDD *dd = dictionary_of(cursor);
    if (!dd)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    if (!search_index(dd, 1)) {
        log_mesg(__FILE__, __LINE__, "informix_open_cursor", 0, "Index 1 not found table '%s'.", dd->table);
        cursor->state &= ~DBS_CUR_OPEN;
        return dbs_errno = DBS_CORRUPT_DD, -1;
    }
    if (inf_set_session(2, cursor->session) < 0) {
        cursor->state &= ~DBS_CUR_OPEN;
        return -1;
    }
    InfCursorInfo *block = get_infcursor_info(dd, cursor->index ? cursor->index : search_index(dd, 1));
    if (!block)
        return -1;
    block->index_optimization = get_index_optimization(block->index);
    block->hash_index = inf_is_hash_index(block->index);
    std::string hold;
    if (check_init(INF_HOLD_CURSORS) ||
        (get_inf_spec(dd->table, dd->physical_company, "T", INF_SQL_HOLD, &hold) == 0 && hold == "Y"))
        cursor->state |= 4;
    if (InfCursorInfo *old = inf_cursor_block(cursor))
        free_infcursor_info(old);
    cursor_blocks[cursor] = block;
    last_cursor = cursor;
    last_block = block;
    dbs_debug("Out informix_open_cursor\n");
    return 0;
}

int informix_close_cursor_1(DbsCursor *cursor)
{
    dbs_debug("In informix_close_cursor\n");
    InfCursorInfo *block = inf_cursor_block(cursor);
    if (block) {
        if (block->entry)
            set_qinfo_cursor(block->entry, nullptr);
        cursor_blocks.erase(cursor);
        if (last_cursor == cursor)
            last_cursor = nullptr, last_block = nullptr;
        free_infcursor_info(block);
    }
    dbs_debug("Out informix_close_cursor\n");
    return 0;
}

int informix_exec_row(DbsCursor *cursor, int32_t action_word, int32_t)
{
    InfCursorInfo *block = inf_cursor_block(cursor);
    if (!block)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    if (inf_set_session(2, cursor->session) < 0)
        return -1;
    dbs_errno = 0;
    int action = action_word & 0xFF;
    // The cursor's current index decides the key of this action.
    const DbsIndex *x = cursor->index ? cursor->index : search_index(block->dd, 1);
    if (x != block->index) {
        block->index = x;
        block->index_optimization = get_index_optimization(x);
        block->hash_index = inf_is_hash_index(x);
        block->qep = 0;
        block->open_action = 0;
    }
    int rc = 0;
    if (action >= 1 && action <= 20) {
        bool locked = !(action & 1);
        if (locked) {
            dbs_stat_event(DBS_EV_EXECUTED, -1);
            rc = read_locked(action, cursor, block);
        } else {
            int stmt = read_statement(action);
            // A read that goes on from the open cursor binds no key.
            InfQueryInfo *e = block->entry;
            bool goes_on = (stmt == 795 || stmt == 796) && e && (e->stage & INF_STAGE_OPEN) && e->operation == 2 &&
                           block->open_action == stmt;
            dbs_stat_event(goes_on ? DBS_EV_FETCHED : DBS_EV_EXECUTED, -1);
            rc = goes_on ? 0 : prepare_key(action, cursor, block);
            if (rc == 0)
                rc = one_read(stmt, 2, cursor, block);
            if (rc == 0)
                rc = take_row(cursor, block);
        }
    } else if (action == 21) {
        rc = write_row(292, 4, cursor, block);
    } else if (action == 22) {
        rc = write_row(293, 5, cursor, block);
    } else if (action == 23) {
        rc = write_row(294, 3, cursor, block);
    } else if (action == 24) {
        rc = read_referenced(cursor, block);
    } else {
        return DBS_NOT_IMPLEMENTED("informix_exec_row");
    }
    if (rc < 0 && !dbs_errno)
        dbs_errno = DBS_ILLEGAL_STATE;
    return dbs_errno == 0 ? 0 : -1;
}
