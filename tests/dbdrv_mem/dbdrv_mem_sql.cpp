// The test driver's SQL slots: with DBDRV_MEM_SQL set, the driver takes
// whole statements (the framework's SQL capability) in one of two dialects,
// and every statement text it is handed is recorded: "SQL> <text>" in the
// driver's SQL log and "sql_open <text>" in the call log, where the
// executions, breaks and closes of the cursors follow as "sql_exec",
// "sql_break" and "sql_close".
//
// The capability comes with the first commit, so that a test fills its
// tables by row actions first.
//
//  1  positional binds "?", "||" for concatenation, ANSI outer joins, no
//     operator slots (a MOD or a substring is refused by supports_expression,
//     so the query server evaluates it), array fetch. Statements of this
//     dialect run: the tables they name are copied from the layer's rows into
//     an embedded database at each open, and the rows come back from there.
//  2  numbered binds ":%d", "(+)" outer joins in WHERE, aliases in UPDATE and
//     DELETE, LOCK IN SHARE MODE, no row locks, dyadic casts and filled
//     operator slots. Statements of this dialect are recorded only: each
//     answers "no further row".
//
// A LIKE goes to the first dialect's database when its pattern is a
// constant the database can match as the query server does: literal
// characters, "." and ".*", a leading "^", ending in a non-blank literal or
// ".*" (the copy holds texts without their trailing blanks); its bind is
// then mapped to the database's LIKE ("." to "_", ".*" to "%", an open
// start or end to "%"), which compares case by case. Any other pattern
// stays with the query server. With DBDRV_MEM_SQL_KEEP_LIKE set, every LIKE
// and NOT LIKE stays with the query server, as a database whose pattern
// rules differ would have it.
//
// The row of a fetch stands in element 0 of every output column in the
// framework's row format, a NULL value with indicator -1.
#include <sqlite3.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_driver.h"
#include "lib/qdb/qdb_tree.h"
#include "lib/qp/qp_view.h"

// The layer's rows of a table, by its dictionary (dbdrv_mem_layer).
void dbdrv_mem_each_row(const DbsTableDD *dd, void (*each)(const std::string &row, void *arg), void *arg);
// A line in the layer's call log.
void dbdrv_mem_call(const char *text);

namespace {

int mem_sql_dialect = 0;
bool mem_sql_keep_like = false;
sqlite3 *mem_sql_db = nullptr;

struct MemSqlCursor {
    QdbStatement statement{};
    std::vector<char> text;
    sqlite3_stmt *stmt = nullptr;
    bool done = false;
};

MemSqlCursor *mem_sql_of(void *cursor)
{
    auto *c = static_cast<QdbCursor *>(cursor);
    return c ? static_cast<MemSqlCursor *>(c->dbms_private) : nullptr;
}

// ---------------------------------------------------------------- the copy of the tables

const char *mem_sql_column_name(const DbsColumn &c) { return c.dbms_name && c.dbms_name[0] ? c.dbms_name : c.name; }

uint32_t mem_be(const unsigned char *p, int size)
{
    uint32_t v = 0;
    for (int i = 0; i < size; ++i)
        v = v << 8 | p[i];
    return v;
}

void mem_put_be(unsigned char *p, int size, int64_t value)
{
    auto v = static_cast<uint64_t>(value);
    for (int i = size - 1; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v);
}

bool mem_sql_exec(const std::string &sql)
{
    char *error = nullptr;
    if (sqlite3_exec(mem_sql_db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        dbs_printf("\nmem sql: %s: %s", sql.c_str(), error ? error : "");
        sqlite3_free(error);
        return false;
    }
    return true;
}

struct MemLoad {
    const DbsTableDD *dd;
    sqlite3_stmt *insert;
};

void mem_sql_load_row(const std::string &row, void *arg)
{
    auto *l = static_cast<MemLoad *>(arg);
    sqlite3_reset(l->insert);
    const auto *bytes = reinterpret_cast<const unsigned char *>(row.data());
    for (int i = 0; i < l->dd->column_count; ++i) {
        const DbsColumn &c = l->dd->columns[i];
        if (c.offset + c.size > row.size())
            continue;
        const unsigned char *p = bytes + c.offset;
        switch (c.type) {
        case DBS_T_BYTE: sqlite3_bind_int(l->insert, i + 1, p[0]); break;
        case DBS_T_SHORT: sqlite3_bind_int(l->insert, i + 1, static_cast<int16_t>(mem_be(p, 2))); break;
        case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: case DBS_T_SEQ:
            sqlite3_bind_int(l->insert, i + 1, static_cast<int32_t>(mem_be(p, 4)));
            break;
        case DBS_T_DOUBLE: {
            double d;
            std::memcpy(&d, p, sizeof d);
            sqlite3_bind_double(l->insert, i + 1, d);
            break;
        }
        default: {
            size_t n = strnlen(reinterpret_cast<const char *>(p), c.size);
            while (n > 0 && p[n - 1] == ' ')
                --n;
            sqlite3_bind_text(l->insert, i + 1, reinterpret_cast<const char *>(p), static_cast<int>(n), SQLITE_TRANSIENT);
            break;
        }
        }
    }
    sqlite3_step(l->insert);
}

// The tables of a statement copied afresh from the layer's rows.
bool mem_sql_copy_tables(DbsTableDD *const *tables)
{
    if (!mem_sql_db) {
        if (sqlite3_open(":memory:", &mem_sql_db) != SQLITE_OK)
            return false;
        // The query server's patterns tell capitals from small letters.
        mem_sql_exec("PRAGMA case_sensitive_like = ON");
    }
    for (DbsTableDD *const *t = tables; t && *t; ++t) {
        const DbsTableDD *dd = *t;
        std::string name = dd->physical_name ? dd->physical_name : dd->table;
        std::string create = "CREATE TABLE \"" + name + "\" (", insert = "INSERT INTO \"" + name + "\" VALUES (";
        for (int i = 0; i < dd->column_count; ++i) {
            const DbsColumn &c = dd->columns[i];
            bool text = c.type == DBS_T_STRING || c.type == DBS_T_ZSTRING || c.type == DBS_T_RAW;
            create += std::string(i ? ", " : "") + "\"" + mem_sql_column_name(c) + "\"" +
                      (text ? " TEXT COLLATE RTRIM" : c.type == DBS_T_DOUBLE || c.type == DBS_T_FLOAT ? " REAL" : " INTEGER");
            insert += i ? ", ?" : "?";
        }
        if (!mem_sql_exec("DROP TABLE IF EXISTS \"" + name + "\"") || !mem_sql_exec(create + ")"))
            return false;
        MemLoad load{dd, nullptr};
        if (sqlite3_prepare_v2(mem_sql_db, (insert + ")").c_str(), -1, &load.insert, nullptr) != SQLITE_OK)
            return false;
        mem_sql_exec("BEGIN");
        dbdrv_mem_each_row(dd, mem_sql_load_row, &load);
        mem_sql_exec("COMMIT");
        sqlite3_finalize(load.insert);
    }
    return true;
}

// ---------------------------------------------------------------- binds and rows

// A pattern of the query server as the database's LIKE pattern: false when
// the database would not match it as the query server does.
bool mem_sql_like_pattern(const char *source, std::string *out)
{
    std::string p = source ? source : "";
    std::string like;
    size_t i = 0;
    if (!p.empty() && p[0] == '^')
        ++i;
    else
        like += '%';
    // The last element that must match: 0 none yet, 'c' a non-blank
    // literal, '.' one character or a blank.
    char last = 0;
    for (; i < p.size(); ++i) {
        unsigned char ch = static_cast<unsigned char>(p[i]);
        if (ch == '.' && i + 1 < p.size() && p[i + 1] == '*') {
            while (i + 1 < p.size() && p[i + 1] == '*')
                ++i;
            if (like.empty() || like.back() != '%')
                like += '%';
            continue;
        }
        if (ch == '.') {
            like += '_';
            last = '.';
            continue;
        }
        if (ch >= 0x80 || ch < 0x20 || std::strchr("^$*[](){}|+?\\%_", ch))
            return false;
        like += static_cast<char>(ch);
        last = ch == ' ' ? '.' : 'c';
    }
    // A match that may end in blanks would see the padded value.
    if (last == '.')
        return false;
    if (like.empty() || like.back() != '%')
        like += '%';
    *out = like;
    return true;
}

void mem_sql_bind(sqlite3_stmt *st, int at, const QpsBind *b)
{
    const QpOperand *v = b ? b->value : nullptr;
    if (!v) {
        sqlite3_bind_null(st, at);
        return;
    }
    switch (v->kind) {
    case QP_LONG: sqlite3_bind_int(st, at, v->lval); return;
    case QP_DOUBLE:
        sqlite3_bind_double(st, at, v->data ? static_cast<const QpDoubleValue *>(v->data)->value : 0.0);
        return;
    case QP_STRING: {
        const char *t = v->data ? static_cast<const char *>(v->data) : "";
        sqlite3_bind_text(st, at, t, -1, SQLITE_TRANSIENT);
        return;
    }
    case QPS_COL: {
        const auto *c = static_cast<const QpsColumn *>(v->data);
        const auto *e = c ? reinterpret_cast<const QpsBindOutEntry *>(c->eval[0]) : nullptr;
        if (!e || e->state != QPB_VALUE || !e->dest) {
            sqlite3_bind_null(st, at);
            return;
        }
        switch (e->type) {
        case DBS_T_BYTE: sqlite3_bind_int(st, at, e->dest[0]); return;
        case DBS_T_SHORT: sqlite3_bind_int(st, at, static_cast<int16_t>(mem_be(e->dest, 2))); return;
        case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: case DBS_T_SEQ:
            sqlite3_bind_int(st, at, static_cast<int32_t>(mem_be(e->dest, 4)));
            return;
        case DBS_T_DOUBLE: {
            double d;
            std::memcpy(&d, e->dest, sizeof d);
            sqlite3_bind_double(st, at, d);
            return;
        }
        default: {
            size_t n = strnlen(reinterpret_cast<const char *>(e->dest), e->size);
            sqlite3_bind_text(st, at, reinterpret_cast<const char *>(e->dest), static_cast<int>(n), SQLITE_TRANSIENT);
            return;
        }
        }
    }
    default: sqlite3_bind_null(st, at); return;
    }
}

void mem_sql_set_indicator(QdbOutputColumn &o, int value)
{
    if (!o.indicators)
        return;
    if (qdb_sql_properties.indicator_size == 4) {
        int32_t v = value;
        std::memcpy(o.indicators, &v, 4);
    } else {
        int16_t v = static_cast<int16_t>(value);
        std::memcpy(o.indicators, &v, 2);
    }
}

void mem_sql_take_column(sqlite3_stmt *st, int i, QdbOutputColumn &o)
{
    if (!o.rows || !o.rows[0])
        return;
    auto *p = static_cast<unsigned char *>(o.rows[0]);
    int type = o.column ? o.column->type : o.spec.type;
    int size = o.column ? o.column->size : o.spec.size;
    if (sqlite3_column_type(st, i) == SQLITE_NULL) {
        mem_sql_set_indicator(o, -1);
        std::memset(p, 0, static_cast<size_t>(size > 0 ? size : 1));
        return;
    }
    mem_sql_set_indicator(o, 0);
    switch (type) {
    case DBS_T_BYTE: p[0] = static_cast<unsigned char>(sqlite3_column_int(st, i)); break;
    case DBS_T_SHORT: mem_put_be(p, 2, sqlite3_column_int(st, i)); break;
    case DBS_T_LONG: case DBS_T_DATE: case DBS_T_TIME: case DBS_T_SEQ:
        mem_put_be(p, 4, sqlite3_column_int64(st, i));
        break;
    case DBS_T_DOUBLE: {
        double d = sqlite3_column_double(st, i);
        std::memcpy(p, &d, sizeof d);
        break;
    }
    default: {
        const unsigned char *t = sqlite3_column_text(st, i);
        int n = sqlite3_column_bytes(st, i);
        if (n > size)
            n = size;
        std::memset(p, ' ', static_cast<size_t>(size));
        if (t && n > 0)
            std::memcpy(p, t, static_cast<size_t>(n));
        p[size] = 0;
        break;
    }
    }
}

// The dictionaries of the subqueries a condition list holds (their tables
// are copied with the statement's own).
void mem_sql_subquery_tables(const QpExprNode *list, std::vector<DbsTableDD *> &out, int depth);
void mem_sql_operand_tables(const QpOperand *o, std::vector<DbsTableDD *> &out, int depth)
{
    if (!o || depth > 64)
        return;
    if (o->kind == QPS_SUBQUERY && o->data) {
        const auto *s = static_cast<const QpsSelect *>(o->data);
        for (const QpsTable *t = s->tables; t; t = t->next)
            if (t->dictionary)
                out.push_back(t->dictionary);
        mem_sql_subquery_tables(s->where, out, depth + 1);
        mem_sql_subquery_tables(s->having, out, depth + 1);
    } else if (o->kind == QP_SUBEXPR && o->data) {
        for (const QpOperand *x : static_cast<const QpsSubExpr *>(o->data)->op)
            mem_sql_operand_tables(x, out, depth + 1);
    }
}
void mem_sql_subquery_tables(const QpExprNode *list, std::vector<DbsTableDD *> &out, int depth)
{
    for (const QpExprNode *n = list; n && depth <= 64; n = n->next) {
        if (!(n->flags & QP_NODE_LEAF)) {
            mem_sql_subquery_tables(static_cast<const QpExprNode *>(n->child), out, depth + 1);
            continue;
        }
        if (const auto *c = static_cast<const QpCondition *>(n->child)) {
            mem_sql_operand_tables(c->left, out, depth + 1);
            mem_sql_operand_tables(c->right, out, depth + 1);
        }
    }
}

// ---------------------------------------------------------------- slots

int mem_sql_open(void *kind_arg, void *request, void *out)
{
    int kind = kind_arg ? *static_cast<int *>(kind_arg) : 0;
    auto **result = static_cast<QdbCursor **>(out);
    *result = nullptr;
    if (kind != QDB_ACT_SELECT)
        return dbs_exception("tests/dbdrv_mem/dbdrv_mem_sql", __LINE__, DBS_EXC_NOT_IMPLEMENTED, 1, DBS_ARG_INT, kind);
    auto *r = static_cast<QdbSelectRequest *>(request);
    auto *m = new MemSqlCursor;
    m->text.assign(static_cast<size_t>(qdb_sql_properties.max_sql_buffer) + 1, '\0');
    m->statement.text = m->text.data();
    m->statement.capacity = qdb_sql_properties.max_sql_buffer;
    QdbCursor *c = nullptr;
    int rc = qdb_open_select_cursor(r, &c, &m->statement);
    *result = c;
    if (c)
        c->dbms_private = m;
    else
        delete m;
    if (rc < 0)
        return -1;
    dbs_log(DBSLOG_SQL, "\nSQL> %s", m->statement.text);
    std::string line = std::string("sql_open ") + m->statement.text;
    dbdrv_mem_call(line.c_str());
    if (mem_sql_dialect != 1)
        return 0;
    std::vector<DbsTableDD *> tables;
    for (DbsTableDD **t = c->tables; t && *t; ++t)
        tables.push_back(*t);
    mem_sql_subquery_tables(r->where, tables, 0);
    mem_sql_subquery_tables(r->having, tables, 0);
    tables.push_back(nullptr);
    if (!mem_sql_copy_tables(tables.data()))
        return dbs_exception("tests/dbdrv_mem/dbdrv_mem_sql", __LINE__, DBS_EXC_UNEXPECTED, 1, DBS_ARG_STR, "copy");
    if (sqlite3_prepare_v2(mem_sql_db, m->statement.text, -1, &m->stmt, nullptr) != SQLITE_OK) {
        dbs_printf("\nmem sql prepare: %s", sqlite3_errmsg(mem_sql_db));
        dbs_errno = 1000 + 201;
        return -1;
    }
    return 0;
}

int mem_sql_exec_cursor(void *cursor, void *, void *rows)
{
    MemSqlCursor *m = mem_sql_of(cursor);
    if (!m)
        return -1;
    auto *c = static_cast<QdbCursor *>(cursor);
    if (rows)
        *static_cast<int32_t *>(rows) = 0;
    m->done = false;
    dbdrv_mem_call("sql_exec");
    if (!m->stmt)
        return 0;
    sqlite3_reset(m->stmt);
    sqlite3_clear_bindings(m->stmt);
    for (int i = 0; i < c->nr_binds; ++i) {
        const QpsBind *b = c->binds[i];
        if (i < c->input1.count && (c->input1.entries[i].flags & QDB_B_LIKE)) {
            // Only constant patterns that map go to the database.
            std::string like;
            const QpOperand *v = b ? b->value : nullptr;
            if (!v || v->kind != QP_STRING || !mem_sql_like_pattern(static_cast<const char *>(v->data), &like)) {
                dbs_errno = 215;
                return -1;
            }
            sqlite3_bind_text(m->stmt, i + 1, like.c_str(), -1, SQLITE_TRANSIENT);
            continue;
        }
        mem_sql_bind(m->stmt, i + 1, b);
    }
    return 0;
}

int mem_sql_fetch(void *cursor, void *, void *)
{
    MemSqlCursor *m = mem_sql_of(cursor);
    auto *c = static_cast<QdbCursor *>(cursor);
    if (!m || !m->stmt || m->done) {
        dbs_errno = 110;
        return -1;
    }
    int rc = sqlite3_step(m->stmt);
    if (rc != SQLITE_ROW) {
        m->done = true;
        dbs_errno = rc == SQLITE_DONE ? 110 : 1000 + rc;
        return -1;
    }
    for (int i = 0; i < c->output.count && i < sqlite3_column_count(m->stmt); ++i)
        mem_sql_take_column(m->stmt, i, c->output.columns[i]);
    return 0;
}

int mem_sql_break(void *cursor, void *, void *)
{
    dbdrv_mem_call("sql_break");
    if (MemSqlCursor *m = mem_sql_of(cursor); m && m->stmt)
        sqlite3_reset(m->stmt);
    return 0;
}

int mem_sql_close(void *cursor, void *, void *)
{
    dbdrv_mem_call("sql_close");
    auto *c = static_cast<QdbCursor *>(cursor);
    if (MemSqlCursor *m = mem_sql_of(cursor)) {
        if (m->stmt)
            sqlite3_finalize(m->stmt);
        delete m;
        c->dbms_private = nullptr;
    }
    return 0;
}

// Values are laid out without filler bytes.
int mem_sql_align(void *, void *, void *) { return 0; }

// The first dialect has no operator slots: a condition with a MOD or a
// substring stays with the query server.
bool mem_sql_has_slotless(const QpOperand *o, int depth)
{
    if (!o || depth > 32 || o->kind != QP_SUBEXPR || !o->data)
        return false;
    const auto *e = static_cast<const QpsSubExpr *>(o->data);
    if (e->oper == QP_MOD || e->oper == QP_INDEX)
        return true;
    for (const QpOperand *x : e->op)
        if (mem_sql_has_slotless(x, depth + 1))
            return true;
    return false;
}

int mem_sql_supports(void *oper, void *left, void *right)
{
    int op = static_cast<int>(reinterpret_cast<intptr_t>(oper));
    if (op == QP_LIKE || op == QP_NOT_LIKE) {
        if (mem_sql_keep_like)
            return 1;
        if (mem_sql_dialect == 1) {
            // The pattern stands in a bind by the time the database is asked.
            const auto *pattern = static_cast<const QpOperand *>(right);
            if (pattern && pattern->kind == QPS_BINDVAR && pattern->data)
                pattern = static_cast<const QpsBind *>(pattern->data)->value;
            std::string like;
            if (!pattern || pattern->kind != QP_STRING || !pattern->data ||
                !mem_sql_like_pattern(static_cast<const char *>(pattern->data), &like))
                return 1;
        }
    }
    if (mem_sql_dialect == 1 &&
        (mem_sql_has_slotless(static_cast<QpOperand *>(left), 0) ||
         mem_sql_has_slotless(static_cast<QpOperand *>(right), 0)))
        return 1;
    return 0;
}

int mem_sql_mod(void *builder, void *expr, void *)
{
    auto *b = static_cast<SqlTextBuilder *>(builder);
    auto *e = static_cast<QpsSubExpr *>(expr);
    qdb_append(b, "MOD(");
    if (qdb_do_on_operand(b, e->op[0]) < 0)
        return 1;
    qdb_append(b, ",");
    if (qdb_do_on_operand(b, e->op[1]) < 0)
        return 1;
    qdb_append(b, ")");
    return 0;
}

int mem_sql_concat(void *builder, void *expr, void *)
{
    auto *b = static_cast<SqlTextBuilder *>(builder);
    auto *e = static_cast<QpsSubExpr *>(expr);
    qdb_append(b, "CONCAT(");
    if (qdb_do_on_operand(b, e->op[0]) < 0)
        return 1;
    qdb_append(b, ",");
    if (qdb_do_on_operand(b, e->op[1]) < 0)
        return 1;
    qdb_append(b, ")");
    return 0;
}

int mem_sql_substr(void *builder, void *expr, void *)
{
    auto *b = static_cast<SqlTextBuilder *>(builder);
    auto *e = static_cast<QpsSubExpr *>(expr);
    qdb_append(b, "SUBSTR(");
    for (int i = 0; i < 3; ++i) {
        if (i)
            qdb_append(b, ",");
        if (qdb_do_on_operand(b, e->op[i]) < 0)
            return 1;
    }
    qdb_append(b, ")");
    return 0;
}

int mem_sql_cast(void *builder, void *bind, void *)
{
    auto *b = static_cast<SqlTextBuilder *>(builder);
    qdb_appendf(b, "CAST(:%d AS NUMBER)", static_cast<QpsBind *>(bind)->word);
    return 0;
}

// The framework's own row actions do not take statements yet: a test fills
// its tables by row actions and commits, and from that first commit on the
// driver takes whole statements.
DbsExecSessionOp mem_sql_layer_exec_session = nullptr;
int mem_sql_exec_session(DbsSession *session, int32_t action)
{
    int rc = mem_sql_layer_exec_session ? mem_sql_layer_exec_session(session, action) : 0;
    if (rc == 0 && dbs_server && action == 1)
        dbs_server->properties.level_bits |= 8;
    return rc;
}

}  // namespace

// Called by the layer's set-up: the SQL capability and the dialect of
// DBDRV_MEM_SQL ("1" or "2"); 0 when it is not set.
int mem_sql_install(DbsServer *server)
{
    const char *v = std::getenv("DBDRV_MEM_SQL");
    mem_sql_dialect = v && (v[0] == '1' || v[0] == '2') ? v[0] - '0' : 0;
    if (!mem_sql_dialect)
        return 0;
    mem_sql_keep_like = std::getenv("DBDRV_MEM_SQL_KEEP_LIKE") != nullptr;
    DriverFunctionTable &f = server->functions;
    f.open_sql_cursor = mem_sql_open;
    f.exec_sql_cursor = mem_sql_exec_cursor;
    f.fetch_sql_cursor = mem_sql_fetch;
    f.break_sql_cursor = mem_sql_break;
    f.close_sql_cursor = mem_sql_close;
    f.supports_expression = mem_sql_supports;
    f.align = mem_sql_align;
    mem_sql_layer_exec_session = f.exec_session;
    f.exec_session = mem_sql_exec_session;
    QdbSqlProperties p{};
    p.concat_operator = "||";
    p.capability2 = QDB_CAP_ARRAY_FETCH | QDB_CAP_INDICATORS;
    p.indicator_size = 2;
    p.length_size = 4;
    p.array_fetch = 1;
    p.default_array_size = 100;
    p.max_array_insert = 100;
    p.max_tables_joined = 20;
    p.key_encoding = 1;
    p.max_sql_buffer = 16000;
    if (mem_sql_dialect == 1) {
        p.placeholder = "?";
        p.sql_capabilities = 0x2C;
    } else {
        p.placeholder = nullptr;
        p.sql_capabilities = QDB_SQL_STATEMENTS | QDB_SQL_OJ_IN_WHERE | QDB_SQL_NO_ROW_LOCK | QDB_SQL_SHARE_MODE;
        p.capability3 = QDB_CAP_DML_ALIAS;
        p.dyadic_cast = 1;
        f.fill_mod_opr = mem_sql_mod;
        f.fill_concat_opr = mem_sql_concat;
        f.fill_substr_opr = mem_sql_substr;
        f.fill_cast_opr = mem_sql_cast;
    }
    qdb_sql_properties = p;
    qdb_reset_concat_plan();
    return mem_sql_dialect;
}
