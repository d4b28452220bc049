// Informix table operations: the handlers of the framework's table actions.
//
// Owner statements run inside the group transaction bracket (group
// connection current, BEGIN WORK unless the database is ANSI-mode; COMMIT
// on success, ROLLBACK on failure); whatever happens, the session's own
// connection is current again when the action returns.
#include "servers/INFORMIX_1/inf_table.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_cursor.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/inf_stats.h"

namespace {

constexpr int ALL_INDEXES = 9999;
constexpr int CLEAR_PIECE = 1000;   // rows per piece of a clear in pieces

// Statement codes of make_query the errors are adjusted by.
enum : int { Q_LOCK = 3, Q_DELETE = 4, Q_INDEX = 5, Q_COUNT = 10, Q_REFCOUNT = 14 };

InformixSessionInfo *session_info(const DbsCursor *c)
{
    return c && c->session ? static_cast<InformixSessionInfo *>(c->session->dbms_private) : nullptr;
}

const DbsTableDD *dictionary(const DbsCursor *c) { return c && c->table ? c->table->dictionary : nullptr; }

// A make_query text as one statement (without the closing ";\n").
std::string statement(int code, int argument, const DbsCursor *c, const DbsIndex *index = nullptr)
{
    std::string s;
    inf_make_query(code, argument, InfTextTarget{dictionary(c), index ? index : c->index, 0}, s);
    while (!s.empty() && (s.back() == '\n' || s.back() == ';'))
        s.pop_back();
    return s;
}

const char *physical(const DbsTableDD *dd) { return dd->physical_name ? dd->physical_name : dd->table; }

// The failure of a statement: its driver error adjusted to the statement.
int adjusted(int code)
{
    dbs_errno = map_dbs_errno(code, dbs_errno);
    return -1;
}

// ---------------------------------------------------------------- group transaction bracket

int bracket_open(DbsCursor *c)
{
    InfServerState *state = inf_server_state();
    if (!state)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    if (state->ansi)
        return inf_set_session(3, c->session) < 0 ? -1 : 0;
    return group_tran_mgmt(9, c->session) < 0 ? -1 : 0;
}

// Commits (ok) or rolls back the bracket; the first error stays the one
// reported.
int bracket_close(DbsCursor *c, bool ok)
{
    int32_t keep = dbs_errno;
    int rc = group_tran_mgmt(ok ? 7 : 8, c->session);
    if (!ok)
        dbs_errno = keep;
    return rc < 0 || !ok ? -1 : 0;
}

// ---------------------------------------------------------------- row cursors of the table

// Every row cursor of the table, in every session that has it attached.
template <typename F>
void for_each_row_cursor(const DbsTableDD *dd, F f)
{
    for (DbsAttachedTable *a = dd ? dd->attached : nullptr; a; a = a->next_of_dd)
        for (DbsCursor *c = a->cursors; c; c = c->next)
            f(c);
}

// The table changed under the open reads: no row cursor goes on fetching
// from a statement it opened before.
void forget_continued_fetches(const DbsTableDD *dd)
{
    if (!check_init(INF_LEVEL1))
        return;
    for_each_row_cursor(dd, [](DbsCursor *c) {
        InfCursorInfo *b = inf_cursor_block(c);
        if (!b)
            return;
        if (b->entry)
            set_qinfo_cursor(b->entry, nullptr);
        b->qep = 0;
        b->open_action = 0;
    });
}

// The row cursors of the table in the cursor's session, the free ones too
// (their statement entries stay until released).
std::set<DbsCursor *> session_row_cursors(DbsCursor *c)
{
    std::set<DbsCursor *> cursors{c};
    for (DbsAttachedTable *a = dictionary(c) ? dictionary(c)->attached : nullptr; a; a = a->next_of_dd) {
        if (a->session != c->session)
            continue;
        for (DbsCursor *x = a->cursors; x; x = x->next)
            cursors.insert(x);
        for (DbsCursor *x = a->free_cursors; x; x = x->next_free)
            cursors.insert(x);
    }
    return cursors;
}

// Closes the open reads of the table's row cursors in the session before
// the table is changed as a whole: none of them could go on fetching, and a
// hold cursor left open would keep the session on the state the table had
// before the change.
void close_table_reads(DbsCursor *c)
{
    InformixSessionInfo *info = session_info(c);
    InfQueryInfo *head = info ? info->lists[2] : nullptr;
    if (!head)
        return;
    std::set<DbsCursor *> cursors = session_row_cursors(c);
    InfQueryInfo *e = head;
    do {
        if ((e->stage & INF_STAGE_OPEN) && cursors.count(e->owner))
            close_int_cursor(e);
        e = e->next;
    } while (e != head);
}

// ---------------------------------------------------------------- count

// The count statement's entry of the cursor, prepared (null on failure).
InfQueryInfo *count_entry(DbsCursor *c)
{
    InformixSessionInfo *info = session_info(c);
    InfQueryInfo *e = get_q_info(info, nullptr, 0, c, 6, Q_COUNT, 255);
    if (!e)
        return nullptr;
    if (!(e->stage & INF_STAGE_PREPARED)) {
        e->input = 0;
        std::string text = statement(Q_COUNT, 0, c);
        if (parse_query(text.c_str(), e) < 0) {
            int32_t keep = dbs_errno;
            rm_q_info(e);
            dbs_errno = keep;
            return nullptr;
        }
    }
    return e;
}

// A descriptor of one long host variable.
struct LongDescriptor {
    int32_t value = 0;
    int16_t indicator = 0;
    sqlvar_struct var{};
    sqlda d{};
    LongDescriptor()
    {
        var.sqltype = ESQL_LONG;
        var.sqllen = 4;
        var.sqldata = reinterpret_cast<char *>(&value);
        var.sqlind = &indicator;
        d.sqld = 1;
        d.sqlvar = &var;
    }
    LongDescriptor(const LongDescriptor &) = delete;
};

int count_rows_1(DbsCursor *c, int32_t *argument)
{
    InfQueryInfo *e = count_entry(c);
    if (!e)
        return -1;
    LongDescriptor out;
    int rc = close_int_cursor(e);
    if (rc == 0)
        rc = open_cursor(e, nullptr);
    if (rc == 0)
        rc = fetch_row(e, &out.d);
    int32_t keep = dbs_errno;
    close_int_cursor(e);
    rm_q_info(e);
    if (rc < 0)
        return dbs_errno = keep, -1;
    *argument = out.value;
    return 0;
}

int count_rows_2(DbsCursor *c, int32_t *argument)
{
    InformixSessionInfo *info = session_info(c);
    int stmt = inf_next_number(info), cur = inf_next_number(info);
    std::string text = statement(Q_COUNT, 0, c);
    LongDescriptor out;
    int rc = inf_prepare(stmt, text.c_str(), 0);
    if (rc < 0)
        return -1;
    rc = inf_declare(stmt, cur, 0);
    if (rc == 0)
        rc = inf_open(cur, nullptr, 0);
    if (rc == 0) {
        rc = inf_fetch(cur, &out.d, 0);
        int32_t keep = dbs_errno;
        inf_close(cur);
        dbs_errno = keep;
    }
    int32_t keep = dbs_errno;
    inf_free(stmt, cur, 32);
    if (rc < 0)
        return dbs_errno = keep, -1;
    *argument = out.value;
    return 0;
}

// ---------------------------------------------------------------- clear

// Clears the table in the session's transaction: locked, then every row
// deleted. No rows is no error.
int clear_in_one(DbsCursor *c)
{
    if (lock_table(c, INF_LOCK_CLEAR) < 0)
        return -1;
    std::string text = statement(Q_DELETE, 0, c);
    if (execute_immediate(text.c_str()) < 0 && dbs_errno != 111)
        return adjusted(Q_DELETE);
    dbs_errno = 0;
    return 0;
}

// The session's work committed and a new transaction begun: its statement
// cursors end with the old one.
int commit_and_begin(DbsCursor *c)
{
    if (db_static_trans("commit work", 7) < 0)
        return -1;
    close_all_q_info(session_info(c));
    return db_static_trans("begin work", 9);
}

// The delete of a piece: the rows up to and including a key of the first
// index. A key of one column compares it alone; for more columns the key
// order is spelled out, so that the piece is exactly the rows fetched
// (k1 < ? OR k1 = ? AND (k2 <= ?)). The columns of the key in the order
// the placeholders name them go into *binds.
std::string piece_delete(const DbsTableDD *dd, const std::string &single, int keys, std::vector<int> *binds)
{
    binds->clear();
    if (keys <= 1) {
        binds->push_back(0);
        return single;
    }
    const DbsIndex *x = search_index(dd, 1);
    std::string text = std::string("delete from ") + physical(dd) + " where ";
    for (int i = 0; i < keys; ++i) {
        const DbsColumn *col = x->parts[i];
        std::string name = col->dbms_name ? col->dbms_name : col->name;
        if (i + 1 < keys) {
            text += name + " < ? OR " + name + " = ? AND (";
            binds->push_back(i);
            binds->push_back(i);
        } else {
            text += name + " <= ?";
            binds->push_back(i);
        }
    }
    text += std::string(static_cast<size_t>(keys - 1), ')');
    return text;
}

struct PieceStatements {
    int select = 0, remove = 0, cursor = 0;
    bool prepared_select = false, prepared_remove = false, declared = false;
    sqlda *key = nullptr;               // the described select: the key buffer's variables
    std::vector<char> buffer;
    std::vector<int16_t> indicators;
    std::vector<sqlvar_struct> in_vars;
    sqlda in{};
    ~PieceStatements()
    {
        if (declared || prepared_select)
            inf_free(select, cursor, declared ? 32 : 16);
        if (prepared_remove)
            inf_free(remove, 0, 16);
        std::free(key);
    }
};

int piece_failed()
{
    int32_t keep = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE;
    log_mesg(__FILE__, __LINE__, "DB_CLEAR_TABLE", 0, "clear_table_with_autocommit failed");
    dbs_errno = keep;
    return -1;
}

// Lays the key buffer out by the host types of the described select.
bool lay_out_key(PieceStatements &p)
{
    int n = p.key->sqld;
    int at = 0;
    std::vector<int> offsets(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) {
        sqlvar_struct &v = p.key->sqlvar[i];
        int pos = rtypalign(at, v.sqltype);
        int size = rtypmsize(v.sqltype, v.sqllen);
        if (pos < 0 || size < 0)
            return false;
        offsets[static_cast<size_t>(i)] = pos;
        at = pos + size;
        if (log_level & DBSLOG_DEBUG)
            dbs_debug("type %d, len %d\n", v.sqltype, static_cast<int>(v.sqllen));
    }
    p.buffer.assign(static_cast<size_t>(at) + 1, 0);
    p.indicators.assign(static_cast<size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        p.key->sqlvar[i].sqldata = p.buffer.data() + offsets[static_cast<size_t>(i)];
        p.key->sqlvar[i].sqlind = &p.indicators[static_cast<size_t>(i)];
    }
    return true;
}

}  // namespace

int clear_table_with_autocommit(DbsCursor *c)
{
    InformixSessionInfo *info = session_info(c);
    const DbsTableDD *dd = dictionary(c);
    const DbsIndex *first = dd ? search_index(dd, 1) : nullptr;
    if (!info || !first)
        return dbs_errno = DBS_ILLEGAL_STATE, piece_failed();
    std::string select, single;
    mk_cleartable_autocommit_queries(dd, select, single);
    int keys = inf_is_hash_index(first) ? 1 : first->part_count;
    std::vector<int> binds;
    std::string remove = piece_delete(dd, single, keys, &binds);
    if (log_level & DBSLOG_DEBUG) {
        dbs_debug("clear_table_with_autocommit\n");
        dbs_debug("select query : %s\n", select.c_str());
        dbs_debug("delete query : %s\n", remove.c_str());
    }
    PieceStatements p;
    p.select = inf_next_number(info);
    p.remove = inf_next_number(info);
    p.cursor = inf_next_number(info);
    if (lock_table(c, INF_LOCK_CLEAR) < 0)
        return piece_failed();
    if (inf_prepare(p.select, select.c_str(), 0) < 0)
        return piece_failed();
    p.prepared_select = true;
    if (inf_prepare(p.remove, remove.c_str(), 0) < 0)
        return piece_failed();
    p.prepared_remove = true;
    p.key = inf_describe(p.select);
    if (!p.key || p.key->sqld != keys || !lay_out_key(p))
        return dbs_errno = dbs_errno ? dbs_errno : DBS_ILLEGAL_STATE, piece_failed();
    for (int k : binds)
        p.in_vars.push_back(p.key->sqlvar[k]);
    p.in.sqld = static_cast<int16_t>(p.in_vars.size());
    p.in.sqlvar = p.in_vars.data();
    if (inf_declare(p.select, p.cursor, 0) < 0)
        return piece_failed();
    p.declared = true;
    if (inf_open(p.cursor, nullptr, 0) < 0)
        return piece_failed();
    int fetched = 0;
    while (true) {
        if (inf_fetch(p.cursor, p.key, 0) < 0) {
            if (dbs_errno != 111) {
                int32_t keep = dbs_errno;
                inf_close(p.cursor);
                dbs_errno = keep;
                return piece_failed();
            }
            break;
        }
        if (++fetched % CLEAR_PIECE != 0)
            continue;
        // A whole piece: delete it, commit, and go on from a fresh cursor.
        if (inf_close(p.cursor) < 0 || inf_execute(p.remove, &p.in, 8, 0) < 0 || commit_and_begin(c) < 0 ||
            lock_table(c, INF_LOCK_CLEAR) < 0 || inf_open(p.cursor, nullptr, 0) < 0)
            return piece_failed();
    }
    if (inf_close(p.cursor) < 0)
        return piece_failed();
    // Fewer rows than a piece are left: they go in one transaction.
    if (clear_in_one(c) < 0 || commit_and_begin(c) < 0)
        return piece_failed();
    dbs_errno = 0;
    return 0;
}

// ---------------------------------------------------------------- locks

int lock_table(DbsCursor *c, int mode)
{
    switch (mode) {
    case INF_LOCK_NONE:
        return 0;
    case INF_LOCK_SESSION:
    case INF_LOCK_CLEAR: {
        InfQueryInfo *e = get_q_info(session_info(c), nullptr, 0, c, 0, 3, 255);
        if (!e)
            return -1;
        if (!(e->stage & INF_STAGE_PREPARED)) {
            e->input = 0;
            std::string text = statement(Q_LOCK, mode, c);
            if (parse_query(text.c_str(), e) < 0) {
                int32_t keep = dbs_errno;
                rm_q_info(e);
                dbs_errno = keep;
                return adjusted(Q_LOCK);
            }
        }
        if (execute_query(e, nullptr) < 0)
            return adjusted(Q_LOCK);
        e->stage &= ~INF_STAGE_EXECUTED;
        return 0;
    }
    case INF_LOCK_OWNER: {
        if (inf_set_session(3, c->session) < 0)
            return -1;
        std::string text = statement(Q_LOCK, mode, c);
        if (execute_immediate(text.c_str()) < 0) {
            adjusted(Q_LOCK);
            int32_t keep = dbs_errno;
            group_tran_mgmt(8, c->session);
            dbs_errno = keep;
            return -1;
        }
        return 0;
    }
    default:
        log_mesg(__FILE__, __LINE__, "lock_table", 0, "Incorrect argument in lock_table (mode = %d)\n", mode);
        return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
    }
}

int table_exist(DbsCursor *c)
{
    InfQueryInfo *e = count_entry(c);
    if (!e)
        return 0;
    rm_q_info(e);
    return 1;
}

// ---------------------------------------------------------------- indexes

namespace {

// The CREATE INDEX texts an index needs: one for an ordinary index; for an
// index stored as one hash column one on its first part, or, when its
// second part is indexed too, one on the second part and then one on the
// first.
std::vector<std::string> get_index_descr(const DbsTableDD *dd, const DbsIndex *x)
{
    std::vector<std::string> out;
    auto add = [&](int32_t flags, int32_t qep) {
        std::string s;
        mk_add_index(InfTextTarget{dd, x, qep}, InfIndexRequest{flags, nullptr, x->number}, s);
        out.push_back(s);
    };
    if (inf_is_hash_index(x)) {
        auto *h = static_cast<const DbsHashInfo *>(x->key_info);
        if (h && h->hash_column2)
            add(16, INF_Q_HASH | INF_Q_HASH2);
        add(0, INF_Q_HASH);
    } else {
        add(0, 0);
    }
    return out;
}

}  // namespace

int crt_indexes(DbsCursor *c, int number)
{
    const DbsTableDD *dd = dictionary(c);
    for (int i = 0; dd && i < dd->index_count; ++i) {
        const DbsIndex *x = &dd->indexes[i];
        if (number != ALL_INDEXES && x->number != number)
            continue;
        if (number == ALL_INDEXES && !x->status)
            continue;
        for (const std::string &text : get_index_descr(dd, x))
            if (execute_immediate(text.c_str()) < 0) {
                adjusted(Q_INDEX);
                return x->number;
            }
        if (number == ALL_INDEXES) {
            int32_t keep = dbs_errno;
            if (group_tran_mgmt(7, c->session) < 0 || bracket_open(c) < 0)
                return x->number;
            dbs_errno = keep;
        }
    }
    return 0;
}

namespace {

int create_index(DbsCursor *c, int32_t *argument)
{
    int number = *argument;
    if (number != ALL_INDEXES && !search_index(dictionary(c), number))
        return dbs_errno = 103, -1;
    if (bracket_open(c) < 0)
        return -1;
    int failed = crt_indexes(c, number);
    if (failed) {
        *argument = failed;
        return bracket_close(c, false);
    }
    return bracket_close(c, true);
}

// The grant of the row statements to the session's role.
std::string grant_text(const DbsCursor *c)
{
    InformixSessionInfo *info = session_info(c);
    return std::string("grant select, insert, update, delete on ") + physical(dictionary(c)) + " to " +
           (info && info->role ? info->role : "");
}

int create_table(DbsCursor *c, int32_t argument)
{
    if (bracket_open(c) < 0)
        return -1;
    std::string text = statement(1, 0, c);
    if (execute_immediate(text.c_str()) < 0 || execute_immediate(grant_text(c).c_str()) < 0)
        return bracket_close(c, false);
    if (argument == 1) {
        // A bulk load follows: its rows go through an insert cursor.
        c->session->state |= INF_SESSION_BUFFERED_INSERTS;
        return bracket_close(c, true);
    }
    const DbsTableDD *dd = dictionary(c);
    for (int i = 0; i < dd->index_count; ++i) {
        const DbsIndex *x = &dd->indexes[i];
        if (!x->status)
            continue;
        for (const std::string &t : get_index_descr(dd, x))
            if (execute_immediate(t.c_str()) < 0) {
                adjusted(Q_INDEX);
                return bracket_close(c, false);
            }
    }
    return bracket_close(c, true);
}

// Releases what reads the table in the session before it goes: the
// statement entries of its row cursors (an open statement on a table keeps
// it from being dropped).
void release_table_statements(DbsCursor *c)
{
    InformixSessionInfo *info = session_info(c);
    for (DbsCursor *x : session_row_cursors(c))
        release_qinfo(x, info, nullptr);
}

// Whether a Level-2 cursor names the table: as the table it changes or as
// one of those it selects from.
bool table_in_cursor(const InformixL2Cursor *l2, const DbsTableDD *dd)
{
    auto same = [dd](const DbsTableDD *t) { return t && (t == dd || std::strcmp(t->key, dd->key) == 0); };
    bool yes = same(l2->table);
    for (DbsTableDD **t = l2->owner ? l2->owner->tables : nullptr; !yes && t && *t; ++t)
        yes = same(*t);
    if (log_level & DBSLOG_DEBUG)
        dbs_debug("table_in_cursor: %s %03d\t%#lx\t%s", dd->table, static_cast<int>(dd->physical_company),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(l2)), yes ? " - Y\n" : " - N\n");
    return yes;
}

// The session's Level-2 cursors on the table: the open ones broken and
// closed, then the broken ones closed; their owners find them closed.
void release_l2_table_cursors(DbsCursor *c)
{
    InformixSessionInfo *info = session_info(c);
    const DbsTableDD *dd = dictionary(c);
    auto victims = [&](InformixL2Cursor *head, bool open) {
        std::vector<QdbCursor *> out;
        for (InformixL2Cursor *l2 = head; l2; l2 = open ? l2->next_open : l2->next_break)
            if (l2->owner && table_in_cursor(l2, dd))
                out.push_back(l2->owner);
        return out;
    };
    dbs_debug("Close & Free open cursors on this table\n");
    for (QdbCursor *q : victims(static_cast<InformixL2Cursor *>(info->l2_open), true)) {
        dbs_debug("L2 Drop Victim %s%03d, cursor = %#lx...\n", dd->table, static_cast<int>(dd->physical_company),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(q)));
        _informix_break_cursor(__FILE__, __LINE__, q);
        _informix_close_cursor(__FILE__, __LINE__, q);
    }
    dbs_debug("Free closed cursors on this table\n");
    for (QdbCursor *q : victims(static_cast<InformixL2Cursor *>(info->l2_break), false)) {
        dbs_debug("L2 Drop Victim %s%03d, cursor = %#lx...\n", dd->table, static_cast<int>(dd->physical_company),
                  static_cast<unsigned long>(reinterpret_cast<uintptr_t>(q)));
        _informix_close_cursor(__FILE__, __LINE__, q);
    }
    if (inf_env.use_prepare_cache)
        remove_linked_stmts_from_cache(dd->table, dd->physical_company, info);
}

int drop_table(DbsCursor *c)
{
    if (check_init(INF_LEVEL2))
        release_l2_table_cursors(c);
    release_table_statements(c);
    flush_chained_messages();
    InfServerState *state = inf_server_state();
    bool direct = state && (state->flags & INF_GROUP_TRANSACTION);
    if (!direct && bracket_open(c) < 0)
        return -1;
    if (direct && inf_set_session(3, c->session) < 0)
        return -1;
    std::string text = statement(2, 0, c);
    bool ok = execute_immediate(text.c_str()) == 0;
    return bracket_close(c, ok);
}

int clear_table(DbsCursor *c, int32_t argument)
{
    close_table_reads(c);
    int rc;
    if (argument == 1 && inf_env.use_cleartable_autocommit)
        rc = clear_table_with_autocommit(c) < 0 ? -1 : 0;
    else
        rc = clear_in_one(c);
    forget_continued_fetches(dictionary(c));
    return rc;
}

int lock_table_action(DbsCursor *c, int32_t argument)
{
    int mode = argument == 0 ? INF_LOCK_SESSION : argument == 2 ? INF_LOCK_CLEAR : 0;
    if (argument == 1) {
        InfServerState *state = inf_server_state();
        if (state && !state->ansi && !(state->flags & INF_GROUP_TRANSACTION) && group_tran_mgmt(9, c->session) < 0)
            return -1;
        mode = INF_LOCK_OWNER;
    }
    return lock_table(c, mode);
}

int reset_reference_counters(DbsCursor *c)
{
    const DbsTableDD *dd = dictionary(c);
    if (!dd->refcntd || !dd->refcntu)
        return 0;   // a table without reference counters has none to reset
    close_table_reads(c);
    if (lock_table(c, INF_LOCK_CLEAR) < 0)
        return -1;
    std::string text = statement(Q_REFCOUNT, 0, c);
    if (execute_immediate(text.c_str()) < 0 && dbs_errno != 111)
        return adjusted(Q_REFCOUNT);
    dbs_errno = 0;
    return 0;
}

int change_index(DbsCursor *c, int32_t number)
{
    const DbsTableDD *dd = dictionary(c);
    DbsIndex *x = search_index(dd, number);
    if (!x) {
        log_mesg(__FILE__, __LINE__, "change_order", 0, "Index %d not found for table '%s'.", number, dd->table);
        return dbs_errno = DBS_CORRUPT_DD, -1;
    }
    c->index = x;
    forget_continued_fetches(dd);
    return 0;
}

int refresh_statistics(DbsCursor *c)
{
    if (!inf_env.update_statistics)
        return 0;
    if (inf_set_session(3, c->session) < 0)
        return -1;
    return update_statistics(c) < 0 ? -1 : 0;
}

}  // namespace

int informix_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument)
{
    if (!cursor || !cursor->session || !session_info(cursor) || !dictionary(cursor))
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    if (inf_set_session(2, cursor->session) < 0)
        return -1;
    int32_t none = 0;
    int32_t *arg = argument ? argument : &none;
    int rc;
    switch (action & 0xff) {
    case 1: rc = create_index(cursor, arg); break;
    case 2:
        log_mesg(__FILE__, __LINE__, "DROP_INDEX", 0, "Drop Index command is no more supported\n");
        rc = 0;
        break;
    case 3: rc = change_index(cursor, *arg); break;
    case 4: rc = create_table(cursor, *arg); break;
    case 5: rc = clear_table(cursor, *arg); break;
    case 6: rc = drop_table(cursor); break;
    case 7: rc = lock_table_action(cursor, *arg); break;
    case 8: rc = check_init(INF_LEVEL1) ? count_rows_1(cursor, arg) : count_rows_2(cursor, arg); break;
    case 9: rc = reset_reference_counters(cursor); break;
    case 11: case 12: rc = 0; break;
    case 13: rc = refresh_statistics(cursor); break;
    default: rc = -1, dbs_errno = DBS_ILLEGAL_STATE; break;
    }
    int32_t keep = dbs_errno;
    if (inf_set_session(2, cursor->session) < 0 && rc == 0)
        return -1;
    dbs_errno = keep;
    if (rc < 0 && !dbs_errno)
        dbs_errno = DBS_ILLEGAL_STATE;
    return rc < 0 ? -1 : 0;
}
