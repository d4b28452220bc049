// SQL statement handles of the client's table cursors: a read that is not
// a read by the whole primary key becomes a query of the query language
// ("SELECT t.* WHERE t._indexK >= { :1, ... } ORDER BY ... AS SET WITH n
// ROWS"), kept per company cursor in one of eight handles by the kind of
// read, parsed and bound once, executed with new values and fetched in
// sets. Next and previous reads in the direction of the last read are served
// from the open set without a new execution.
//
// Invariants:
//  - the current position of a company cursor is its two key buffers: the
//    current key's values and the primary key's values of the last row read;
//  - the reads of one company cursor through its handles share one
//    delayed-lock id, whose image is the last row read with a lock;
//  - the query interface's variable callbacks are restored before return.
//
// The statement state is not a field of the company cursor: it lives in a
// map by cursor, checked against the cursor's table and transaction so that
// a new cursor at a freed one's address starts afresh.
#include "lib/dbc/dbc_ssts.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/dbc/dbc_client.h"
#include "lib/qp/qp.h"

namespace {

int ssts_fail(int number)
{
    vdb_errno = number;
    return -1;
}

std::unordered_map<const DbCompanyCursor *, std::unique_ptr<SqlStatementState>> ssts_states;

int ssts_rows = 0;          // 0: not fixed yet
int ssts_exec_count = 0;
int ssts_parse_count = 0;

// What one read asks for.
struct ReadKind {
    int base;       // the plain action 1, 3, ..., 19
    int handle;
    int query_kind;
    const char *compare;
    bool ordered_desc;
    uint8_t mode;
};

// The plain action of a read code: 1..20 themselves, 31..40 the delayed
// forms, 51..60 the forms inside referential integrity.
int ssts_base_action(int action, uint8_t *mode)
{
    if (action >= 1 && action <= 20) {
        *mode = (action % 2 == 0) ? SSTS_READ_UPDATE : SSTS_READ_PLAIN;
        return action % 2 ? action : action - 1;
    }
    if (action >= 31 && action <= 40) {
        *mode = SSTS_READ_DELAYED;
        return (action - 31) * 2 + 1;
    }
    if (action >= 51 && action <= 60) {
        *mode = SSTS_READ_UPDATE;
        return (action - 51) * 2 + 1;
    }
    // db_lock_ref: the row of a key, locked.
    if (action == 24) {
        *mode = SSTS_READ_UPDATE;
        return 13;
    }
    return 0;
}

bool ssts_read_kind(int action, bool duplicates, ReadKind *out)
{
    uint8_t mode = 0;
    int base = ssts_base_action(action, &mode);
    switch (base) {
    case 1: *out = {base, 5, SSTS_Q_ASC, ">=", false, mode}; break;
    case 3: *out = {base, 3, SSTS_Q_DESC, "<=", true, mode}; break;
    case 5: *out = {base, duplicates ? 6 : 2, SSTS_Q_NEXT, ">", false, mode}; break;
    case 7: *out = {base, duplicates ? 7 : 4, SSTS_Q_PREV, "<", true, mode}; break;
    case 9: *out = {base, 2, SSTS_Q_ASC, ">", false, mode}; break;
    case 11: *out = {base, 5, SSTS_Q_ASC, ">=", false, mode}; break;
    case 13: *out = {base, 1, SSTS_Q_EQUAL, "=", false, mode}; break;
    case 15: *out = {base, 0, SSTS_Q_CURRENT, "=", false, mode}; break;
    case 17: *out = {base, 4, SSTS_Q_DESC, "<", true, mode}; break;
    case 19: *out = {base, 3, SSTS_Q_DESC, "<=", true, mode}; break;
    default: return false;
    }
    return true;
}

// The plain columns of a key in bind order (combined columns give their parts).
void ssts_plain_parts(const DdColumn *c, std::vector<const DdColumn *> &out)
{
    if (c->type == DD_COMBINED && c->parts) {
        for (DdColumn **p = c->parts; *p; ++p) ssts_plain_parts(*p, out);
        return;
    }
    out.push_back(c);
}

std::vector<const DdColumn *> ssts_key_columns(const DdKey *key)
{
    std::vector<const DdColumn *> out;
    for (DdColumn **p = key ? key->parts : nullptr; p && *p; ++p) ssts_plain_parts(*p, out);
    return out;
}

void ssts_put_be(unsigned char *p, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * (bytes - 1 - i)));
}

uint32_t ssts_get_be(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// Reals are kept in the row in the machine's order, least significant first.
void ssts_put_le(unsigned char *p, uint64_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) p[i] = uint8_t(v >> (8 * i));
}

uint64_t ssts_get_le(const unsigned char *p, int bytes)
{
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

// The lowest and highest single-byte characters of the character set that
// order below and above every text (0x9B starts a multibyte character).
constexpr unsigned char ssts_lowest_char = 0x01;
constexpr unsigned char ssts_highest_char = 0xFF;

// -------------------------------------------------------------- callbacks

// The row a running read stores into: the handle the create-variable
// callback gives every whole-row part of a handle's query.
struct SstsTarget {
    unsigned char *row;
    size_t length;
    bool stored;
};
SstsTarget ssts_target;

void *ssts_crt_extvar(const char *, int, void **, int *size, int)
{
    if (size) *size = 0;
    return &ssts_target;
}

void ssts_put_extvar(void *handle, const void *data, int, int length, const int *)
{
    auto *t = static_cast<SstsTarget *>(handle);
    if (t != &ssts_target || !t->row || !data || length <= 0) return;
    std::memcpy(t->row, data, std::min<size_t>(size_t(length), t->length));
    t->stored = true;
}

// Installs the module's callbacks for its lifetime.
struct CallbackGuard {
    SqlCallback old_crt, old_put;
    CallbackGuard()
    {
        old_crt = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(ssts_crt_extvar));
        old_put = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(ssts_put_extvar));
    }
    ~CallbackGuard()
    {
        sql_init_func(SQL_CRT_EXTVAR, old_crt);
        sql_init_func(SQL_PUT_EXTVAR, old_put);
        ssts_target = {};
    }
    CallbackGuard(const CallbackGuard &) = delete;
    CallbackGuard &operator=(const CallbackGuard &) = delete;
};

// ----------------------------------------------------------------- handles

// A handle whose query was closed behind its back (sql_close_all) is empty:
// its query is never touched again.
void ssts_check_query(SqlStatementHandle &h)
{
    if (!h.query) return;
    for (SqlQuery *q = sql_top_list; q; q = q->next)
        if (q == h.query) return;
    h = SqlStatementHandle{};
}

void ssts_stop(SqlStatementHandle &h, int *failed)
{
    ssts_check_query(h);
    if (!(h.flags & SSTS_EXECUTED)) return;
    if (h.query && sql_break(h.query) != 0) *failed = 1;
    h.error = 0;
    h.rows_left = 0;
    h.flags = uint8_t((h.flags & ~(SSTS_BOUND | SSTS_EXECUTED | SSTS_FETCHED | SSTS_STOPPED)) | SSTS_STOPPED);
}

void ssts_close(SqlStatementHandle &h, int *failed)
{
    ssts_check_query(h);
    if ((h.flags & SSTS_PARSED) && h.query && sql_close(h.query) != 0) *failed = 1;
    h = SqlStatementHandle{};
    h.flags = SSTS_CLOSED;
}

const DdTable *ssts_table_of(const DbCompanyCursor *c) { return c && c->chain ? c->chain->table : nullptr; }

int ssts_transaction_of(const DbCompanyCursor *c)
{
    DbTransaction *t = c && c->chain && c->chain->session ? c->chain->session->transaction : nullptr;
    return t ? t->id : 0;
}

// The bind values of the key columns taken from row, numbered from first.
int ssts_bind_columns(SqlQuery *q, const std::vector<const DdColumn *> &columns, const unsigned char *row,
                      int first)
{
    int n = first;
    for (const DdColumn *c : columns) {
        char name[16];
        std::snprintf(name, sizeof name, "%d", n++);
        const unsigned char *p = row + c->offset;
        int rc;
        switch (c->type) {
        case DD_BYTE: case DD_ENUM: {
            int32_t v = p[0];
            rc = sql_wh_bind(q, name, 3, 4, &v);
            break;
        }
        case DD_INT: {
            int32_t v = int16_t(ssts_get_be(p, 2));
            rc = sql_wh_bind(q, name, 3, 4, &v);
            break;
        }
        case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2: case DD_SET: {
            int32_t v = int32_t(ssts_get_be(p, 4));
            rc = sql_wh_bind(q, name, 3, 4, &v);
            break;
        }
        case DD_FLOAT: {
            uint32_t u = uint32_t(ssts_get_le(p, 4));
            float f;
            std::memcpy(&f, &u, 4);
            double d = f;
            rc = sql_wh_bind(q, name, 5, 8, &d);
            break;
        }
        case DD_DOUBLE: {
            uint64_t u = ssts_get_le(p, 8);
            double d;
            std::memcpy(&d, &u, 8);
            rc = sql_wh_bind(q, name, 5, 8, &d);
            break;
        }
        case DD_STRING: case DD_MBSTRING: {
            const char *text = reinterpret_cast<const char *>(p);
            rc = sql_wh_bind(q, name, 6, c->length, &text);
            break;
        }
        default:
            log_mesg(__FILE__, __LINE__, "Illegal type", 0, "Unimplemented type %d in ssts_bind", c->type);
            return ssts_fail(215);
        }
        if (rc != 0) return ssts_fail(vdb_errno ? vdb_errno : 215);
    }
    return n;
}

int ssts_rows_now()
{
    if (!ssts_rows) {
        int r = vdb_info.ssts_set_rows;
        ssts_rows = r > 0 ? r : 3;
    }
    return ssts_rows;
}

// ssts_read's answer when a locked read must go on after vanished rows.
constexpr int SSTS_CONTINUE = -2;

// The next (ascending) or previous (descending) read of an action's family.
int ssts_continue_action(int action, bool descending)
{
    int base = descending ? 7 : 5;
    if (action >= 51 && action <= 60) return 51 + (base - 1) / 2;
    if (action >= 31 && action <= 40) return 31 + (base - 1) / 2;
    return action % 2 == 0 ? base + 1 : base;
}

bool ssts_is_end_read(int action)
{
    return (action >= 1 && action <= 8) || (action >= 31 && action <= 34) || (action >= 51 && action <= 54);
}

bool ssts_is_current_read(int action) { return action == 15 || action == 16 || action == 38 || action == 58; }

// Remembers the row as the current position of the cursor.
void ssts_remember(DbCompanyCursor *c, const DdTable *t, const unsigned char *row)
{
    if (const DdKey *k = key_desc(t, c->key)) vdb_extract_key(c->key_buffers[0], row, k);
    if (const DdKey *p = key_desc(t, 1)) vdb_extract_key(c->key_buffers[1], row, p);
}

// The delayed lock of a row read with a lock or delayed: the cursor's id
// keeps the image of the last such row.
int ssts_store_dlock(DbCompanyCursor *c, DbDriverCursor *d, unsigned char *row)
{
    int id = put_dlock_row_fixed(d, row, c->dlock_id);
    if (id < 0 && c->dlock_id > 0) id = put_dlock_row(d, row);   // the old id was released
    if (id < 0) {
        std::fprintf(stderr, "put dlock failed (id %d)\n", c->dlock_id);
        return ssts_fail(vdb_errno ? vdb_errno : 517);
    }
    c->dlock_id = id;
    put_dlock_in_row(d->table, row, id);
    return 0;
}

// One row of an executed handle into row; 111 when the set has none.
int ssts_fetch(SqlStatementHandle &h, unsigned char *row, size_t length)
{
    if (h.error) {
        --h.attempts;
        return ssts_fail(h.error);
    }
    --h.rows_left;
    ssts_target = {row, length, false};
    if (sql_fetch(h.query) != 0 || !ssts_target.stored) {
        int e = vdb_errno;
        if (e == 110 || e == 111 || e == 0) {
            h.rows_left = 0;
            return ssts_fail(111);
        }
        h.error = e;
        --h.attempts;
        return ssts_fail(e);
    }
    h.flags |= SSTS_FETCHED;
    return 0;
}

int ssts_read(DbCompanyCursor *c, unsigned char *row, int action)
{
    SqlStatementState *s = ssts_state(c);
    if (!s) return ssts_fail(501);
    DbDriverCursor *d = c->chain;
    const DdTable *t = d->table;
    ssts_rows_now();
    int index = get_sql_handle(s, row, action);
    if (index < 0) return -1;
    SqlStatementHandle &h = s->handles[index];
    ssts_check_query(h);
    const DdKey *key = key_desc(t, c->key);
    bool duplicates = key && key->duplicates;
    ReadKind rk{};
    ssts_read_kind(action, duplicates, &rk);
    bool from_set = (s->query_kind & SSTS_Q_FROM_SET) && (h.flags & SSTS_EXECUTED);
    bool position = c->row_state & DBC_ROW_POSITION;
    bool with_primary = duplicates && (rk.handle == 6 || rk.handle == 7 || (rk.handle == 0 && position));
    if (!(h.flags & SSTS_PARSED)) {
        char text[2048];
        if (ssts_query_text(text, sizeof text, t, c->key, action, with_primary, ssts_rows) < 0) return -1;
        SqlQuery *q = sql_parse(text, ssts_transaction_of(c), SQL_CHECK);
        if (!q) {
            log_mesg(__FILE__, __LINE__, "SQL statement", 0, "Parse of '%s' failed (%d)", text, vdb_errno);
            return ssts_fail(vdb_errno ? vdb_errno : 215);
        }
        ++ssts_parse_count;
        h.query = q;
        h.flags = SSTS_PARSED;
        h.key = c->key;
        h.error = 0;
    }
    if (!from_set) {
        // Bind and execute with the values of the row.
        std::vector<const DdColumn *> kcols = ssts_key_columns(key);
        int next = ssts_bind_columns(h.query, kcols, row, 1);
        if (next < 0) return -1;
        // The primary key's positions follow the key's (the OR branch of
        // next and previous names the key's positions again).
        if (with_primary && ssts_bind_columns(h.query, ssts_key_columns(key_desc(t, 1)), row, next) < 0) return -1;
        h.flags |= SSTS_BOUND;
        h.action = action;
        ++ssts_exec_count;
        if (sql_exec(h.query, c->logical) != 0) {
            h.error = vdb_errno ? vdb_errno : 215;
            h.rows_left = 0;
            h.flags |= SSTS_EXECUTED;
            int e = h.error;
            h.error = 0;
            return ssts_fail(e);
        }
        h.flags = uint8_t((h.flags | SSTS_EXECUTED) & ~SSTS_STOPPED);
        h.attempts = 10;
        h.rows_left = ssts_rows;
        h.error = 0;
    }
    s->last = uint8_t(index);
    bool lock_rows = rk.mode == SSTS_READ_UPDATE && !(c->row_state & DBC_ROW_TABLE_LOCKED);
    for (;;) {
        if (ssts_fetch(h, row, t->real_len) < 0) return -1;
        if (!lock_rows) break;
        // The row is locked by a read by key; one another program deleted
        // meanwhile is skipped.
        if (place_physic_lock(d, row) == 0) break;
        if (vdb_errno != 111) {
            int e = vdb_errno, failed = 0;
            ssts_stop(h, &failed);
            return ssts_fail(e);
        }
        if (h.rows_left <= 0) {
            // The set ran out on vanished rows: the read goes on as a next
            // (previous) read after the last of them.
            ssts_remember(c, t, row);
            int failed = 0;
            ssts_stop(h, &failed);
            return SSTS_CONTINUE;
        }
    }
    if (rk.mode == SSTS_READ_UPDATE || rk.mode == SSTS_READ_DELAYED) {
        if (ssts_store_dlock(c, d, row) < 0) return -1;
    }
    ssts_remember(c, t, row);
    if (s->flags & SSTS_CLOSE_AFTER_READ) {
        int failed = 0;
        ssts_stop(h, &failed);
        ssts_close(h, &failed);
    }
    return 0;
}

}  // namespace

// ------------------------------------------------------------------- state

SqlStatementState *ssts_state(DbCompanyCursor *c)
{
    if (!c) return nullptr;
    const DdTable *t = ssts_table_of(c);
    int transaction = ssts_transaction_of(c);
    auto it = ssts_states.find(c);
    if (it != ssts_states.end()) {
        SqlStatementState *s = it->second.get();
        if (s->table == t && s->transaction == transaction) return s;
        // A freed cursor's state: its queries go.
        close_all_sql_handle(s);
        ssts_states.erase(it);
    }
    auto s = std::make_unique<SqlStatementState>();
    s->cursor = c;
    s->table = t;
    s->transaction = transaction;
    SqlStatementState *p = s.get();
    ssts_states.emplace(c, std::move(s));
    return p;
}

void ssts_forget_cursor(DbCompanyCursor *c)
{
    auto it = ssts_states.find(c);
    if (it == ssts_states.end()) return;
    close_all_sql_handle(it->second.get());
    ssts_states.erase(it);
}

int ssts_set_rows(int rows)
{
    int previous = ssts_rows_now();
    ssts_rows = rows > 0 ? rows : 3;
    return previous;
}

int ssts_rows_per_set(void) { return ssts_rows_now(); }
int ssts_executions(void) { return ssts_exec_count; }
int ssts_parses(void) { return ssts_parse_count; }

int break_all_sql_handle(SqlStatementState *s)
{
    if (!s) return 0;
    int failed = 0;
    for (SqlStatementHandle &h : s->handles) ssts_stop(h, &failed);
    return failed;
}

int close_all_sql_handle(SqlStatementState *s)
{
    if (!s) return 0;
    int failed = 0;
    for (SqlStatementHandle &h : s->handles) {
        ssts_stop(h, &failed);
        if (h.flags & SSTS_PARSED) ssts_close(h, &failed);
    }
    return failed;
}

void ssts_refresh_table(const DdTable *table, int compnr, int except_transaction)
{
    for (auto &[cursor, s] : ssts_states)
        if (s->table == table && (compnr < 0 || cursor->logical == compnr) &&
            (!except_transaction || s->transaction != except_transaction))
            break_all_sql_handle(s.get());
}

// ------------------------------------------------------------ query texts

int ssts_query_text(char *out, size_t size, const DdTable *t, int k, int action, int position_valid, int rows)
{
    const DdKey *key = key_desc(t, k);
    const DdKey *primary = key_desc(t, 1);
    if (!key || !primary) {
        log_mesg(__FILE__, __LINE__, "Key desc", 0, "Get key desription failed");
        return ssts_fail(215);
    }
    bool duplicates = key->duplicates && k != 1;
    ReadKind rk{};
    if (!ssts_read_kind(action, duplicates, &rk)) {
        log_mesg(__FILE__, __LINE__, "Illegal q_type", 0, "Error : q_type %o\n", action);
        return ssts_fail(215);
    }
    std::vector<const DdColumn *> kcols = ssts_key_columns(key), pcols = ssts_key_columns(primary);
    const char *name = t->name;
    // One comparison of a key with bind positions from first on.
    auto compare = [name](std::string &s, int number, const std::vector<const DdColumn *> &cols, const char *op,
                          int first, const char *open_brace) {
        s += std::string(name) + "._index" + std::to_string(number) + " " + op + open_brace;
        for (size_t i = 0; i < cols.size(); ++i) s += ":" + std::to_string(first + int(i)) + ", ";
        if (!cols.empty()) s.resize(s.size() - 2);
        s += " } ";
    };
    std::string s = std::string("SELECT ") + name + ".* WHERE ";
    compare(s, k, kcols, rk.compare, 1, " { ");
    bool next_prev = rk.base == 5 || rk.base == 7;
    if (duplicates && position_valid) {
        int after = int(kcols.size()) + 1;
        if (next_prev) {
            s += "OR ( ";
            compare(s, k, kcols, "=", 1, " { ");
            s += "AND ";
            compare(s, 1, pcols, rk.compare, after, " {");
            s += ") ";
        } else if (rk.base == 15) {
            // Only the current read pins the row by its primary key: the
            // other reads keep every row of their key range.
            s += "AND ";
            compare(s, 1, pcols, "=", after, " { ");
        }
    }
    bool equal = rk.base == 13 || rk.base == 15;
    if (!equal || duplicates) {
        const char *dir = rk.ordered_desc ? "DESC" : "ASC";
        s += "ORDER BY ";
        std::string list;
        for (const DdColumn *c : kcols) list += std::string(" ") + c->name + " " + dir + ", ";
        if (duplicates)
            for (const DdColumn *c : pcols) list += std::string(" ") + c->name + " " + dir + ", ";
        if (!list.empty()) list.resize(list.size() - 2);
        s += list;
    }
    s += " AS SET WITH " + std::to_string(rows) + " ROWS";
    if (s.size() + 1 > size) return ssts_fail(215);
    std::memcpy(out, s.c_str(), s.size() + 1);
    return int(s.size());
}

// ---------------------------------------------------------- minimum, maximum

int ssts_fill_extreme(unsigned char *row, const DdColumn *c, int max)
{
    unsigned char *p = row + c->offset;
    switch (c->type) {
    case DD_BYTE: case DD_ENUM: p[0] = max ? 127 : 0; break;
    case DD_INT: ssts_put_be(p, max ? 0x7FFF : 0x8000, 2); break;
    case DD_FLOAT: {
        float f = max ? 1e32f : -1e32f;
        uint32_t u;
        std::memcpy(&u, &f, 4);
        ssts_put_le(p, u, 4);
        break;
    }
    case DD_DOUBLE: {
        double d = max ? 9.999999999999e75 : -9.999999999999e75;
        uint64_t u;
        std::memcpy(&u, &d, 8);
        ssts_put_le(p, u, 8);
        break;
    }
    case DD_STRING: case DD_MBSTRING:
        std::memset(p, max ? ssts_highest_char : ssts_lowest_char, c->length);
        break;
    case DD_DATE: ssts_put_be(p, max ? 3652059u : 0u, 4); break;
    case DD_TIME: ssts_put_be(p, max ? 0x7FFFFFFFu : 0u, 4); break;
    case DD_LONG: case DD_UTC: case DD_LONG2: case DD_SET:
        ssts_put_be(p, max ? 0x7FFFFFFFu : 0x80000000u, 4);
        break;
    default:
        log_mesg(__FILE__, __LINE__, "Illegal type", 0, "Illegal column type %d specified for %s", c->type, c->name);
        return ssts_fail(215);
    }
    return 0;
}

// ------------------------------------------------------------------ handles

int get_sql_handle(SqlStatementState *s, unsigned char *row, int action)
{
    DbCompanyCursor *c = s->cursor;
    const DdTable *t = s->table;
    const DdKey *key = key_desc(t, c->key);
    bool duplicates = key && key->duplicates && c->key != 1;
    ReadKind rk{};
    if (!ssts_read_kind(action, duplicates, &rk)) {
        log_mesg(__FILE__, __LINE__, "Illegal q_type", 0, "Qtype (d) %d (o) %o\n", action, action);
        return ssts_fail(215);
    }
    s->read_mode = rk.mode;
    if (!key) {
        log_mesg(__FILE__, __LINE__, "Key desc", 0, "Get key desription failed");
        return ssts_fail(215);
    }
    std::vector<const DdColumn *> kcols = ssts_key_columns(key);
    bool next_prev = rk.base == 5 || rk.base == 7;
    if (next_prev) {
        const SqlStatementHandle &last = s->handles[s->last];
        int direction = rk.base == 5 ? SSTS_Q_ASC : SSTS_Q_DESC;
        if (last.key == c->key && (last.flags & SSTS_EXECUTED) && (s->query_kind & direction) &&
            !(s->query_kind & SSTS_Q_EQUAL) && last.rows_left > 0 && last.attempts > 0 && last.error != 107) {
            s->query_kind = rk.query_kind | SSTS_Q_FROM_SET;
            return s->last;
        }
    }
    if (rk.base == 1 || rk.base == 3) {
        for (const DdColumn *col : kcols)
            if (ssts_fill_extreme(row, col, rk.base == 3) < 0) return -1;
    } else if (next_prev || rk.base == 15) {
        vdb_fill_key(row, c->key_buffers[0], key);
        if (duplicates) vdb_fill_key(row, c->key_buffers[1], key_desc(t, 1));
        put_dlock_in_row(t, row, c->dlock_id);
    }
    SqlStatementHandle &h = s->handles[rk.handle];
    int failed = 0;
    if ((h.flags & SSTS_PARSED) && h.key != c->key) {
        ssts_stop(h, &failed);
        ssts_close(h, &failed);
    } else {
        ssts_stop(h, &failed);
    }
    s->query_kind = rk.query_kind;
    return rk.handle;
}

// ------------------------------------------------------------------- calls

int ssts_call(int kind, unsigned char *row, int action, DbCompanyCursor *c)
{
    if (!c || !c->chain || !row) return vdb_errno = 509, 1;
    CallbackGuard guard;
    if (kind == 2) {
        SqlStatementState *s = ssts_state(c);
        if (!s) return vdb_errno = 501, 1;
        break_all_sql_handle(s);
        if (action == 23 || action == 42 || action == 63) {
            ssts_remember(c, c->chain->table, row);
            s->query_kind = SSTS_Q_EQUAL;
        }
        return 0;
    }
    if (kind != 1) return vdb_errno = 215, 1;
    int rc, run = action;
    while ((rc = ssts_read(c, row, run)) == SSTS_CONTINUE) {
        ReadKind rk{};
        ssts_read_kind(run, false, &rk);
        run = ssts_continue_action(run, rk.ordered_desc);
    }
    if (rc == 0) return 0;
    if (vdb_errno == 111) {
        if (ssts_is_end_read(action)) vdb_errno = 110;
        else if (ssts_is_current_read(action)) vdb_errno = 112;
    }
    return 1;
}

void vdb_set_ssts_curr_info(DbCompanyCursor *c, const unsigned char *row)
{
    if (!c || !c->chain || !row) return;
    SqlStatementState *s = ssts_state(c);
    if (!s) return;
    ssts_remember(c, c->chain->table, row);
    s->query_kind = SSTS_Q_EQUAL;
}

// ------------------------------------------------------- variable transfer

int system_to_independent(unsigned char *to, const void *from, const DdColumn *, int length)
{
    std::memcpy(to, from, size_t(length));
    return 0;
}

int independent_to_system(void *to, const unsigned char *from, const DdColumn *, int length)
{
    std::memcpy(to, from, size_t(length));
    return 0;
}

namespace {

// The bytes one bind moves: its length times its depth, within the column.
int ssts_bind_bytes(const DbBind &b, const DdColumn *c)
{
    int n = int(b.length) * (b.depth ? b.depth : 1);
    return std::min(n, int(c->length));
}

}  // namespace

unsigned char *bind_to_buf(const DbBind *binds, int count, unsigned char *buffer)
{
    if (count == 0) return reinterpret_cast<unsigned char *>(const_cast<DbBind *>(binds));
    if (!binds || !buffer) return nullptr;
    for (int i = 0; i < count; ++i) {
        const DdColumn *c = binds[i].column ? ddcolumn(binds[i].column) : nullptr;
        if (!c || !binds[i].address) continue;
        system_to_independent(buffer + c->offset, binds[i].address, c, ssts_bind_bytes(binds[i], c));
    }
    return buffer;
}

int buf_to_bind(const DbBind *binds, int count, const unsigned char *row)
{
    if (!binds || !row) return count == 0 ? 0 : -1;
    for (int i = 0; i < count; ++i) {
        const DdColumn *c = binds[i].column ? ddcolumn(binds[i].column) : nullptr;
        if (!c || !binds[i].address) continue;
        independent_to_system(binds[i].address, row + c->offset, c, ssts_bind_bytes(binds[i], c));
    }
    return 0;
}

int vdb_bind_to_buf(DbCursor *cursor, unsigned char *buffer)
{
    if (!cursor || !buffer) return ssts_fail(509);
    const DdTable *t = cursor->table;
    if (!cursor->mapped) return 0;
    for (int i = 0; i < cursor->bind_count; ++i) {
        const DbMappedBind &b = cursor->mapped[i];
        if (!b.address || b.offset >= t->int_len) continue;
        size_t n = std::min<size_t>(size_t(b.length) * (b.depth ? b.depth : 1), size_t(t->int_len - b.offset));
        std::memcpy(buffer + b.offset, b.address, n);
    }
    return 0;
}

int vdb_buf_to_bind(DbCursor *cursor, const unsigned char *row)
{
    if (!cursor || !row) return ssts_fail(509);
    const DdTable *t = cursor->table;
    if (!cursor->mapped) return 0;
    for (int i = 0; i < cursor->bind_count; ++i) {
        const DbMappedBind &b = cursor->mapped[i];
        if (!b.address || b.offset >= t->int_len) continue;
        size_t n = std::min<size_t>(size_t(b.length) * (b.depth ? b.depth : 1), size_t(t->int_len - b.offset));
        std::memcpy(b.address, row + b.offset, n);
    }
    return 0;
}

int get_compnr_from_bind(DbCursor *cursor)
{
    if (!cursor) return -1;
    if (cursor->mapped) {
        const DbMappedBind *b = cursor->company_bind;
        if (!b || !b->address) return -1;
        if (b->length == 2) {
            int16_t v;
            std::memcpy(&v, b->address, 2);
            return v;
        }
        int32_t v = 0;
        std::memcpy(&v, b->address, std::min<size_t>(b->length, 4));
        return v;
    }
    DbCompanyCursor *c = cursor->companies;
    return c && c->row ? get_compnr_from_row(cursor->table, c->row) : -1;
}

int put_compnr_in_bind(DbCursor *cursor, int compnr)
{
    if (!cursor) return -1;
    if (cursor->mapped) {
        DbMappedBind *b = cursor->company_bind;
        if (!b || !b->address) return -1;
        if (b->length == 2) {
            int16_t v = int16_t(compnr);
            std::memcpy(b->address, &v, 2);
        } else if (b->length == 4) {
            int32_t v = compnr;
            std::memcpy(b->address, &v, 4);
        }
        return 0;
    }
    for (DbCompanyCursor *c = cursor->companies; c; c = c->next)
        if (c->row) put_compnr_in_row(cursor->table, c->row, compnr);
    return 0;
}

int col_compare(const unsigned char *a, const unsigned char *b, const DdColumn *column)
{
    DdColumn *list[2] = {const_cast<DdColumn *>(column), nullptr};
    return vdb_compare_cols(a, b, list);
}
