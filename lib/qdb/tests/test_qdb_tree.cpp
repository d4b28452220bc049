// SQL text generation and the generic cursor layer, in process: golden
// statement texts for a table of query shapes under two dialects (the
// embedded database's, and one with numbered binds, "(+)" outer joins,
// aliases in UPDATE and DELETE and shared locks), every text of the first
// prepared on real tables of the embedded database, the bind limits, the
// buffer bound, the combined-key plans and an iterative select run step by
// step against the database.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_driver.h"
#include "lib/qdb/qdb_hints.h"
#include "lib/qdb/qdb_tree.h"
#include "lib/qp/qp_view.h"
#include "lib/al_1/log.h"
#include "platform/esql/esql_rewrite.h"
#include "tests/support/vse_root.h"

// The framework of this test program has no DBMS layer of its own.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

// ---------------------------------------------------------------- dialects

QdbSqlProperties embedded_props()
{
    // Fields not set here are zero, among them capability3 and dyadic_cast: this dialect therefore
    // writes UPDATE and DELETE without an alias and leaves the operands of arithmetic uncast. With
    // "?" as placeholder a bind written twice takes two places in the input list.
    QdbSqlProperties p{};
    p.placeholder = "?";
    p.concat_operator = "||";
    p.sql_capabilities = 0x2C;
    p.capability2 = QDB_CAP_ARRAY_FETCH | QDB_CAP_ARRAY_INSERT | QDB_CAP_INDICATORS;
    p.indicator_size = 2;
    p.length_size = 4;
    p.array_fetch = 1;
    p.array_insert = 1;
    p.default_array_size = 100;
    p.max_array_insert = 100;
    p.max_tables_joined = 20;
    p.key_encoding = 1;
    // Equal to the default capacity of generate(), but the generator works with the buffer it is
    // handed, so a test can pass a smaller or larger one without touching this value.
    p.max_sql_buffer = 16000;
    return p;
}

// Starts from the embedded dialect and changes what the golden texts should show differently.
// Without a placeholder text binds are numbered, and a bind used again repeats its number instead
// of taking a new place. The cast setting makes a sum of two binds go through fill_cast_opr.
QdbSqlProperties numbered_props()
{
    QdbSqlProperties p = embedded_props();
    p.placeholder = nullptr;
    p.sql_capabilities = QDB_SQL_STATEMENTS | QDB_SQL_SHARE_MODE;
    p.capability3 = QDB_CAP_DML_ALIAS;
    p.capability2 = QDB_CAP_ARRAY_FETCH | QDB_CAP_INDICATORS | QDB_CAP_LENGTHS;
    p.dyadic_cast = 1;
    return p;
}

// An aligner that does nothing. The slot still has to be filled, since opening a cursor without it
// fails with 215, as ArrayInsertAndTheMissingAlignSlot shows.
int test_align(void *, void *, void *) { return 0; }

// The operator slots of the second dialect.
int test_mod(void *builder, void *expr, void *)
{
    auto *b = static_cast<SqlTextBuilder *>(builder);
    auto *e = static_cast<QpsSubExpr *>(expr);
    qdb_append(b, "MOD(");
    // Operands go back through the generator, so that nested expressions and binds are written and
    // numbered as anywhere else in the statement. Its negative result is turned into the nonzero
    // value a slot reports errors with.
    if (qdb_do_on_operand(b, e->op[0]) < 0)
        return 1;
    qdb_append(b, ",");
    if (qdb_do_on_operand(b, e->op[1]) < 0)
        return 1;
    qdb_append(b, ")");
    return 0;
}

// The number comes from the bind's own word field, which the generator has set by the time it
// calls this slot; the expected CAST(:2 AS NUMBER) depends on that.
int test_cast(void *builder, void *bind, void *)
{
    auto *b = static_cast<SqlTextBuilder *>(builder);
    qdb_appendf(b, "CAST(:%d AS NUMBER)", static_cast<QpsBind *>(bind)->word);
    return 0;
}

// The trim operator of a dialect that needs one: the operand between
// markers, written through the callback it is given.
int test_trim(void *builder, void *operand, void *writer)
{
    auto *b = static_cast<SqlTextBuilder *>(builder);
    auto write = reinterpret_cast<int (*)(SqlTextBuilder *, QpOperand *)>(writer);
    qdb_append(b, "TRIM(");
    // The operand is written through the function handed in, and its failure is passed on as the
    // slot's nonzero result, in the same way as in test_mod.
    if (write(b, static_cast<QpOperand *>(operand)) < 0)
        return 1;
    qdb_append(b, ")");
    return 0;
}

// Answers 0 for any index. The iterative select test installs it as the layer's get_idxopt_info.
int idxopt_none(int, uint32_t) { return 0; }

// ---------------------------------------------------------------- model

// One arena per case: dictionaries, query tables, operands and lists.
struct Model {
    // Deques are used because the records point at each other: adding at the end of a deque leaves
    // the existing elements where they are, whereas a vector would move them and break the
    // pointers. That matters even for texts, since a short string keeps its characters inside the
    // object. Whatever is made here lives as long as the Model, so a cursor over such a tree must
    // not be used after it.
    std::deque<DbsColumn> columns;
    std::deque<DbsTableDD> dds;
    std::deque<std::vector<DbsIndex>> indexes;
    std::deque<std::vector<DbsColumn *>> parts;
    std::deque<QpsTable> tables;
    std::deque<QpsColumn> qcols;
    std::deque<QpOperand> ops;
    std::deque<QpsBind> binds;
    std::deque<QpsCombined> combined;
    std::deque<std::vector<QpOperand *>> oplists;
    std::deque<QpsSubExpr> subs;
    std::deque<QpCondition> conds;
    std::deque<QpExprNode> nodes;
    std::deque<QpsSelect> selects;
    std::deque<QpsFixSet> fixsets;
    std::deque<std::vector<QpsBind *>> bindlists;
    std::deque<std::string> texts;
    std::deque<QpDoubleValue> doubles;

    // The database name points into the column's own name array, so the record has to stay at its
    // address once it is made. A name longer than the array is cut.
    DbsColumn *column(const char *name, int type, int size)
    {
        columns.emplace_back();
        DbsColumn &c = columns.back();
        std::snprintf(c.name, sizeof c.name, "%s", name);
        c.type = static_cast<uint8_t>(type);
        c.size = static_cast<uint16_t>(size);
        c.flags = DBS_C_BASE;
        c.dbms_name = c.name;
        return &c;
    }

    // Key i becomes index number i + 1, with its parts in the order given. The index weights and
    // the choice by ORDER BY depend on that order and numbering.
    DbsTableDD *table_dd(const char *name, std::vector<DbsColumn *> cols, std::vector<std::vector<DbsColumn *>> keys)
    {
        dds.emplace_back();
        DbsTableDD &d = dds.back();
        std::snprintf(d.table, sizeof d.table, "%s", name);
        texts.emplace_back(name);
        d.physical_name = texts.back().data();
        d.column_count = static_cast<uint16_t>(cols.size());
        indexes.emplace_back();
        for (size_t i = 0; i < keys.size(); ++i) {
            parts.push_back(keys[i]);
            DbsIndex x{};
            x.parts = parts.back().data();
            x.part_count = static_cast<uint16_t>(keys[i].size());
            x.number = static_cast<uint8_t>(i + 1);
            indexes.back().push_back(x);
        }
        // Taken after the loop, because the vector may move its elements while it is still
        // growing.
        d.indexes = indexes.back().data();
        d.index_count = static_cast<uint16_t>(keys.size());
        return &d;
    }

    // One id serves as table id and as order, so a test gives its tables rising numbers in the
    // order it wants them to have.
    QpsTable *table(DbsTableDD *dd, const char *alias, int id)
    {
        tables.emplace_back();
        QpsTable &t = tables.back();
        std::snprintf(t.name, sizeof t.name, "%s", dd->table);
        std::snprintf(t.alias, sizeof t.alias, "%s", alias);
        t.dictionary = dd;
        t.table_id = static_cast<uint8_t>(id);
        t.order = static_cast<uint8_t>(id);
        return &t;
    }

    // Makes a new reference at each call, so two uses of a column are different QpsColumn objects
    // that share table and dictionary column. A test that needs the same item in two clauses, such
    // as an aggregate in the select list and in HAVING, must keep the pointer and pass it twice.
    QpsColumn *qcol(QpsTable *t, DbsColumn *c, int flags = 9)
    {
        qcols.emplace_back();
        QpsColumn &q = qcols.back();
        q.table = t;
        q.column = c;
        q.flags = flags;
        return &q;
    }

    // The second field, extra, starts at 0, so an operand carries no mark such as QPS_OPERAND_TRIM
    // unless a test sets it afterwards.
    QpOperand *op(int kind, void *data, int32_t lval = 0)
    {
        ops.push_back(QpOperand{kind, 0, data, lval});
        return &ops.back();
    }
    QpOperand *col(QpsTable *t, DbsColumn *c) { return op(QPS_COL, qcol(t, c)); }
    QpOperand *grp(QpsColumn *c) { return op(QPS_GRP_COL, c); }
    QpOperand *text(const char *value)
    {
        texts.emplace_back(value);
        return op(QP_STRING, texts.back().data());
    }
    QpOperand *number(int32_t value) { return op(QP_LONG, nullptr, value); }
    // The bind points at the value operand and does not copy it. Tests use this to change lval, or
    // to swap the operand, and run a statement again with another value.
    QpsBind *bind_of(QpOperand *value)
    {
        binds.emplace_back();
        binds.back().value = value;
        return &binds.back();
    }
    QpOperand *bind(QpOperand *value) { return op(QPS_BINDVAR, bind_of(value)); }
    QpOperand *bind(int32_t value) { return bind(number(value)); }
    QpOperand *bind(const char *value) { return bind(text(value)); }
    // Another operand over the same QpsBind, which is not the same as a second bind of equal
    // value. Numbered, m.same(x) repeats :1 while a second bind becomes :2; and only bounds that
    // share a bind let a BETWEEN begin with an equality.
    QpOperand *same(QpOperand *bind_operand) { return op(QPS_BINDVAR, bind_operand->data); }
    // The count and the array are taken after the list has been moved into oplists, where the
    // array then stays for the life of the Model.
    QpOperand *comb(std::vector<QpOperand *> list)
    {
        oplists.push_back(std::move(list));
        combined.push_back(QpsCombined{static_cast<int32_t>(oplists.back().size()), oplists.back().data()});
        return op(QPS_COMBINED, &combined.back());
    }
    QpOperand *sub(int oper, QpOperand *l, QpOperand *r)
    {
        subs.emplace_back();
        subs.back().oper = static_cast<uint8_t>(oper);
        subs.back().op[0] = l;
        subs.back().op[1] = r;
        return op(QP_SUBEXPR, &subs.back());
    }
    // The right side of the BETWEEN family: the lower bound comes first, the upper second, and
    // both may be combined keys.
    QpOperand *range(QpOperand *lo, QpOperand *hi) { return sub(QP_RNG, lo, hi); }
    // Gives each value a bind of its own and wraps the set in one more bind, the form in which IN
    // and NOT IN take it. The array pointer is taken when the list is complete; an empty list
    // leaves a set with count 0, a case that ValuesAndItemsAsTheQueryServerComparesThem uses.
    QpOperand *fixset(std::vector<int32_t> values)
    {
        bindlists.emplace_back();
        for (int32_t v : values)
            bindlists.back().push_back(bind_of(number(v)));
        fixsets.push_back(QpsFixSet{nullptr, static_cast<int32_t>(values.size()), bindlists.back().data()});
        return bind(op(QPS_FIXSET, &fixsets.back()));
    }
    QpCondition *cond(QpOperand *l, int oper, QpOperand *r)
    {
        conds.push_back(QpCondition{l, r, oper});
        return &conds.back();
    }
    // A list of leaves and sub-lists joined by AND (or OR).
    QpExprNode *list(std::vector<void *> members, bool orlist = false, std::vector<bool> leaf = {})
    {
        QpExprNode *first = nullptr, *prev = nullptr;
        for (size_t i = 0; i < members.size(); ++i) {
            nodes.emplace_back();
            QpExprNode &n = nodes.back();
            bool is_leaf = leaf.empty() || leaf[i];
            // The connective sits on the node it leads into, so the first node has none. A node
            // marked as leaf holds a QpCondition; without the mark its child is the first node of
            // another list, and the two must not be mixed up because child is an untyped pointer.
            // An empty leaf vector means that each member is a condition.
            n.flags = static_cast<uint8_t>((is_leaf ? QP_NODE_LEAF : 0) | (i ? (orlist ? QP_NODE_OR : QP_NODE_AND) : 0));
            n.child = members[i];
            if (prev)
                prev->next = &n;
            else
                first = &n;
            prev = &n;
        }
        return first;
    }
    QpExprNode *where(std::vector<QpCondition *> c) { return list(std::vector<void *>(c.begin(), c.end())); }
    // Makes a subquery with a single output column. Further tables hang on the next pointer of the
    // first one, which is how the test of bad trees builds a subquery over 65 tables.
    QpsSelect *subquery(QpsColumn *item, QpsTable *table, QpExprNode *w)
    {
        selects.emplace_back();
        QpsSelect &s = selects.back();
        s.outcols = new_outcols(item);
        s.nr_outcols = 1;
        s.tables = table;
        s.where = w;
        return &s;
    }
    std::deque<std::vector<QpsColumn *>> outcol_lists;
    // Keeps the one-element array in outcol_lists, because the subquery stores the bare pointer.
    QpsColumn **new_outcols(QpsColumn *c)
    {
        outcol_lists.push_back({c});
        return outcol_lists.back().data();
    }
};

// The test database: four tables with their indexes.
struct Schema {
    // Three tables have a column named k1, each with a DbsColumn of its own, so a text is right
    // only if the generator takes the alias from the table and not from the name. t1 has three
    // indexes: 1 on (k1,k2), 2 on (k1,k2,c2) and 3 on c2. The tests of index hints and of
    // iteration count on these numbers.
    Model m;
    DbsColumn *k1, *k2, *c1, *c2, *bk1, *d1, *n1, *ck1, *e1, *w1;
    DbsTableDD *t1, *t2, *t3, *t4;
    QpsTable *a, *b, *c, *d;
    Schema()
    {
        k1 = m.column("k1", DBS_T_LONG, 4);
        k2 = m.column("k2", DBS_T_LONG, 4);
        c1 = m.column("c1", DBS_T_STRING, 20);
        c2 = m.column("c2", DBS_T_LONG, 4);
        t1 = m.table_dd("t1", {k1, k2, c1, c2}, {{k1, k2}, {k1, k2, c2}, {c2}});
        bk1 = m.column("k1", DBS_T_LONG, 4);
        d1 = m.column("d1", DBS_T_STRING, 20);
        n1 = m.column("n1", DBS_T_LONG, 4);
        t2 = m.table_dd("t2", {bk1, d1, n1}, {{bk1}});
        ck1 = m.column("k1", DBS_T_LONG, 4);
        e1 = m.column("e1", DBS_T_STRING, 20);
        t3 = m.table_dd("t3", {ck1, e1}, {{ck1}});
        w1 = m.column("w1", DBS_T_LONG, 4);
        t4 = m.table_dd("t4", {w1}, {{w1}});
        a = m.table(t1, "a", 0);
        b = m.table(t2, "b", 1);
        c = m.table(t3, "c", 2);
        d = m.table(t4, "d", 3);
    }
};

// The same table and column names as in Schema, so that a generated text can be prepared as it
// stands. Columns that a test adds to its Model alone, such as dt, are not here; a test that runs
// statements on them has to add them to the database too.
const char *const kCreate =
    "CREATE TABLE t1(k1 INTEGER, k2 INTEGER, c1 TEXT, c2 INTEGER);"
    "CREATE INDEX t1_1 ON t1(k1, k2);"
    "CREATE TABLE t2(k1 INTEGER, d1 TEXT, n1 INTEGER);"
    "CREATE TABLE t3(k1 INTEGER, e1 TEXT);"
    "CREATE TABLE t4(w1 INTEGER);";

// ---------------------------------------------------------------- running

// The driver of one test: its server record, an allocation id, and the
// process log, which goes to standard error and is captured.
struct Server {
    // Sets the process-wide driver record to a known state for one test and captures the log.
    // log() collects text over its calls, so a message stays findable after later calls, and
    // restarts the capture that the destructor ends.
    vse_test::VseRoot root;
    int mal_id = 0;
    std::string captured;
    std::string log()
    {
        captured += testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        return captured;
    }
    Server()
    {
        log_set_dest(LOG_DEST_STDERR);
        testing::internal::CaptureStderr();
        dbs_server = &static_server;
        // Empties every slot, including those an earlier test filled and left. A dialect's
        // operator slots are therefore missing until use_dialect has been called.
        std::memset(&static_server.functions, 0, sizeof static_server.functions);
        static_server.functions.align = test_align;
        static_server.concat_expr = nullptr;
        // The weights the index choice is calculated from in IndexWeights: 10 for an equality, 5
        // for a range, and the factor 0.5 for a later index part.
        static_server.hint_idx_weight_equal = 10;
        static_server.hint_idx_weight_range = 5;
        static_server.hint_idx_weight_factor = 0.5;
        qdb_reset_concat_plan();
        mal_id = mal_reserve_id(0, 0);
        dbs_errno = 0;
    }
    // Forgets the plan settings read during this test and drops concat_expr, so the next test
    // neither finds a stored plan nor a pointer to this test's resource text.
    ~Server()
    {
        testing::internal::GetCapturedStderr();
        mal_free_id(mal_id);
        qdb_reset_concat_plan();
        dbs_server->concat_expr = nullptr;
    }
};

// Replaces the whole property record but only two of the slots. A change a test makes to
// qdb_sql_properties lasts until the next call of this function, and the align and trim slots are
// not touched by it.
void use_dialect(bool numbered)
{
    qdb_sql_properties = numbered ? numbered_props() : embedded_props();
    static_server.functions.fill_mod_opr = numbered ? test_mod : nullptr;
    static_server.functions.fill_cast_opr = numbered ? test_cast : nullptr;
}

// A generated statement: its text (or "ERROR <n>") and what it binds.
struct Generated {
    // The statement's text pointer leads into buffer, and the cursor works with the statement, so
    // both are kept alive with the result. Copies share them: running a copy uses the same binds.
    std::string text;
    QdbCursor *cursor = nullptr;
    std::shared_ptr<QdbStatement> statement;
    std::shared_ptr<std::vector<char>> buffer;
};

// Zeroing the record leaves both input lists null, which run() takes as having no binds. The
// buffer starts zeroed too, so the text reads as empty until something is written.
std::shared_ptr<QdbStatement> new_statement(std::shared_ptr<std::vector<char>> &buffer, int capacity)
{
    buffer = std::make_shared<std::vector<char>>(static_cast<size_t>(capacity));
    auto st = std::make_shared<QdbStatement>();
    std::memset(st.get(), 0, sizeof(QdbStatement));
    st->text = buffer->data();
    st->capacity = capacity;
    return st;
}

// Opens a cursor for a request and returns its text, or "ERROR" with the error number when that
// fails, so that one string comparison covers both outcomes. The error number is cleared first, as
// an old one would otherwise show up in the text.
template <typename Request, typename Open>
Generated generate(Request &r, Open open, int capacity = 16000)
{
    Generated g;
    g.statement = new_statement(g.buffer, capacity);
    dbs_errno = 0;
    if (open(&r, &g.cursor, g.statement.get()) < 0)
        g.text = "ERROR " + std::to_string(dbs_errno);
    else
        g.text = g.statement->text;
    return g;
}

// Values of a bind descriptor into an SQLite statement.
void bind_value(sqlite3_stmt *s, int i, const QdbBindDescriptor &d)
{
    // The type comes from the column when the value is bound as a column, else from the
    // descriptor's own spec, as for a text longer than its column.
    int type = d.column ? d.column->type : d.spec.type;
    // The null test has to come first, since a null column may have no data to read. Indirect data
    // is the address of a char pointer, one step further away than a number. SQLITE_TRANSIENT
    // makes SQLite copy the text, so the value may change after the bind.
    if (!d.data || (d.flags & QDB_B_NULL))
        sqlite3_bind_null(s, i);
    else if (d.flags & QDB_B_INDIRECT)
        sqlite3_bind_text(s, i, *static_cast<char *const *>(d.data), -1, SQLITE_TRANSIENT);
    else if (type == DBS_T_DOUBLE && !(d.flags & QDB_B_LONG_VALUE))
        sqlite3_bind_double(s, i, *static_cast<const double *>(d.data));
    else
        sqlite3_bind_int(s, i, *static_cast<const int32_t *>(d.data));
}

// A private in-memory database with the tables of kCreate, new for each object and gone with it,
// so no test sees the rows of another.
struct Database {
    sqlite3 *db = nullptr;
    Database()
    {
        EXPECT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, kCreate, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    ~Database() { sqlite3_close(db); }
    // ASSERT_EQ leaves this function only; the calling test goes on after a failed statement and
    // is merely marked as failed.
    void exec(const char *sql) { ASSERT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sql; }
    // Prepares a text as the embedded database's client library would.
    sqlite3_stmt *prepare(const std::string &text, std::string *error = nullptr)
    {
        // The text passes through esql_rewrite before SQLite sees it, which is why texts with FOR
        // UPDATE can be prepared although SQLite has no such clause. The result belongs to the
        // caller, who has to finalize it; on failure it is null and error tells which of the two
        // steps refused.
        EsqlRewrite rw;
        if (esql_rewrite(text, &rw) < 0) {
            if (error)
                *error = "rewrite";
            return nullptr;
        }
        sqlite3_stmt *s = nullptr;
        if (sqlite3_prepare_v2(db, rw.sql.c_str(), -1, &s, nullptr) != SQLITE_OK) {
            if (error)
                *error = sqlite3_errmsg(db);
            return nullptr;
        }
        return s;
    }
    // Runs a statement with the binds of its input lists (second list first).
    std::vector<std::string> run(const Generated &g)
    {
        std::vector<std::string> rows;
        std::string error;
        sqlite3_stmt *s = prepare(g.text, &error);
        EXPECT_TRUE(s) << g.text << ": " << error;
        if (!s)
            return rows;
        int n = 1;
        const QdbStatement &st = *g.statement;
        // Plain placeholders are filled by position, so the lists must be bound in text order.
        // input2 holds the inserted values or the SET list, which stand before the WHERE clause,
        // whose binds are in input1.
        for (const QdbBindList *l : {st.input2, st.input1})
            if (l)
                for (int i = 0; i < l->count; ++i)
                    bind_value(s, n++, l->entries[i]);
        // SQLite treats a parameter without a value as NULL and gives no error, so a bind missing
        // from the lists would only show as odd rows; comparing the counts catches it.
        EXPECT_EQ(n - 1, sqlite3_bind_parameter_count(s)) << g.text;
        while (sqlite3_step(s) == SQLITE_ROW) {
            std::string row;
            for (int i = 0; i < sqlite3_column_count(s); ++i) {
                const unsigned char *t = sqlite3_column_text(s, i);
                // The columns of a row are joined with a bar and a null is spelled NULL, so x|NULL
                // is a row whose second column has no value.
                row += (i ? "|" : "") + std::string(t ? reinterpret_cast<const char *>(t) : "NULL");
            }
            rows.push_back(row);
        }
        sqlite3_finalize(s);
        return rows;
    }
};

// ---------------------------------------------------------------- requests

QdbSelectRequest complex_select(Schema &s, std::vector<QpsColumn *> &items, std::vector<QpsTable *> &tables,
                                QpExprNode *where, int mal_id)
{
    // The request points into the caller's two vectors. They must outlive the request and must not
    // be resized once it is made.
    QdbSelectRequest r{};
    r.flags = QDB_SEL_COMPLEX;
    r.items = items.data();
    r.nr_items = static_cast<int16_t>(items.size());
    r.tables = tables.data();
    r.nr_tables = static_cast<int16_t>(tables.size());
    r.where = where;
    r.mal_id = mal_id;
    (void)s;
    return r;
}

// data is the address of the value, not the value. For a text the caller passes the address of its
// char pointer and adds QDB_B_INDIRECT.
QdbBindDescriptor key(const DbsColumn *c, void *data, uint16_t flags = QDB_B_COLUMN)
{
    QdbBindDescriptor d{};
    d.column = c;
    d.type = c->type;
    d.flags = flags;
    d.data = data;
    return d;
}

// One query shape: builds its request in a fresh schema and generates it.
struct Shape {
    // The last two members are the exact texts, blanks included, that one tree must give in the
    // two dialects. make can be called again with another schema, and the tests do so for each
    // dialect.
    const char *name;
    std::function<Generated(Schema &, int mal_id)> make;
    const char *embedded;
    const char *numbered;
};

Generated select_of(Schema &s, int mal_id, std::vector<QpsColumn *> items, std::vector<QpsTable *> tables,
                    QpExprNode *where, std::function<void(QdbSelectRequest &)> more = nullptr)
{
    // The request stores bare pointers to these vectors, and tests go on using the cursor after
    // this function has returned. They are therefore moved to the heap and kept in static lists
    // until the program ends. The hook more runs after the request is filled and before the cursor
    // is opened.
    auto *keep_items = new std::vector<QpsColumn *>(std::move(items));
    auto *keep_tables = new std::vector<QpsTable *>(std::move(tables));
    static std::deque<std::unique_ptr<std::vector<QpsColumn *>>> item_store;
    static std::deque<std::unique_ptr<std::vector<QpsTable *>>> table_store;
    item_store.emplace_back(keep_items);
    table_store.emplace_back(keep_tables);
    QdbSelectRequest r = complex_select(s, *keep_items, *keep_tables, where, mal_id);
    if (more)
        more(r);
    return generate(r, qdb_open_select_cursor);
}

// The records behind the simple requests are static because the cursor refers to them after the
// lambda has returned; each call fills them again. The position in the list matters: two tests
// take the simple insert as shapes()[2], so a new shape must not be put before it.
std::vector<Shape> shapes()
{
    std::vector<Shape> v;
    // A simple request names a dictionary table and key descriptors instead of a condition tree.
    // Its columns are written without the alias, although the alias stands in the FROM clause.
    v.push_back({"simple select",
                 [](Schema &s, int id) {
                     static int32_t v1 = 1, v2 = 2;
                     static QdbBindDescriptor keys[2];
                     keys[0] = key(s.k1, &v1);
                     keys[1] = key(s.k2, &v2);
                     static QdbBindList list;
                     list = {keys, 2, 1, 0, nullptr};
                     static QdbOutputColumn out[2];
                     out[0] = {s.c1, nullptr, nullptr, nullptr, {}, 0x08};
                     out[1] = {s.c2, nullptr, nullptr, nullptr, {}, 0x08};
                     static QdbOutputList outs;
                     outs = {out, 2, 0, 0, nullptr};
                     QdbSelectRequest r{};
                     r.table = s.t1;
                     r.keys = &list;
                     r.output = &outs;
                     r.mal_id = id;
                     return generate(r, qdb_open_select_cursor);
                 },
                 "SELECT c1,c2 FROM t1 a WHERE k1=? AND k2=?", "SELECT c1,c2 FROM t1 a WHERE k1=:1 AND k2=:2"});
    // The request asks for a shared lock. The dialect with QDB_SQL_SHARE_MODE writes it as such,
    // while the other falls back to FOR UPDATE.
    v.push_back({"simple select with row lock",
                 [](Schema &s, int id) {
                     static int32_t v1 = 1;
                     static QdbBindDescriptor keys[1];
                     keys[0] = key(s.k1, &v1);
                     static QdbBindList list;
                     list = {keys, 1, 1, 0, nullptr};
                     QdbSelectRequest r{};
                     r.table = s.t1;
                     r.keys = &list;
                     static QdbOutputColumn out[1];
                     out[0] = {s.c1, nullptr, nullptr, nullptr, {}, 0x08};
                     static QdbOutputList outs;
                     outs = {out, 1, 0, 0, nullptr};
                     r.output = &outs;
                     r.flags = QDB_SEL_ROW_LOCK | QDB_SEL_SHARED_LOCK;
                     r.mal_id = id;
                     return generate(r, qdb_open_select_cursor);
                 },
                 "SELECT c1 FROM t1 a WHERE k1=? FOR UPDATE", "SELECT c1 FROM t1 a WHERE k1=:1 LOCK IN SHARE MODE"});
    // The text value holds a quote, braces and a statement separator, and none of it may show in
    // the generated text. The list is found in input2 of the statement, not in input1.
    v.push_back({"simple insert",
                 [](Schema &s, int id) {
                     static int32_t v1 = 7, v2 = 8;
                     static const char *text = "it's {x} -- ; drop table t1";
                     static QdbBindDescriptor values[3];
                     values[0] = key(s.k1, &v1);
                     values[1] = key(s.k2, &v2);
                     values[2] = key(s.c1, &text, QDB_B_COLUMN | QDB_B_INDIRECT);
                     static QdbBindList list;
                     list = {values, 3, 1, 0, nullptr};
                     static DbsAttachedTable attached;
                     attached.dictionary = s.t1;
                     static DbsCursor cursor;
                     cursor.table = &attached;
                     QdbInsertRequest r{&cursor, &list, nullptr, id};
                     return generate(r, qdb_open_insert_cursor);
                 },
                 "INSERT INTO t1 (k1,k2,c1) VALUES (?,?,?)", "INSERT INTO t1 (k1,k2,c1) VALUES (:1,:2,:3)"});
    // QDB_B_INCREMENT turns the assignment into an addition to the column's present value. The SET
    // list is numbered first and the keys go on from there, so the first key is :3; in the other
    // dialect this same order lets run() bind input2 before input1.
    v.push_back({"simple update with increment",
                 [](Schema &s, int id) {
                     static const char *text = "new";
                     static int32_t inc = 5, v1 = 1, v2 = 2;
                     static QdbBindDescriptor set[2], keys[2];
                     set[0] = key(s.c1, &text, QDB_B_COLUMN | QDB_B_INDIRECT);
                     set[1] = key(s.c2, &inc, QDB_B_COLUMN | QDB_B_INCREMENT);
                     keys[0] = key(s.k1, &v1);
                     keys[1] = key(s.k2, &v2);
                     static QdbBindList sl, kl;
                     sl = {set, 2, 1, 0, nullptr};
                     kl = {keys, 2, 1, 0, nullptr};
                     QdbUpdateRequest r{s.t1, nullptr, nullptr, &sl, &kl, nullptr, nullptr, 0, nullptr, id};
                     return generate(r, qdb_open_update_cursor);
                 },
                 "UPDATE t1 SET c1=?,c2=c2+ ? WHERE k1=? AND k2=?",
                 "UPDATE t1 a SET c1=:1,c2=c2+:2 WHERE k1=:3 AND k2=:4"});
    v.push_back({"simple delete",
                 [](Schema &s, int id) {
                     static int32_t v1 = 1, v2 = 2;
                     static QdbBindDescriptor keys[2];
                     keys[0] = key(s.k1, &v1);
                     keys[1] = key(s.k2, &v2);
                     static QdbBindList kl;
                     kl = {keys, 2, 1, 0, nullptr};
                     QdbDeleteRequest r{s.t1, nullptr, nullptr, &kl, nullptr, nullptr, 0, nullptr, id};
                     return generate(r, qdb_open_delete_cursor);
                 },
                 "DELETE FROM t1 WHERE k1=? AND k2=?", "DELETE FROM t1 a WHERE k1=:1 AND k2=:2"});
    // Column names follow the table clause: where DELETE can carry an alias they are written as
    // a.k1, and where it cannot as plain k1, because an alias that was never declared would be an
    // error.
    v.push_back({"delete by a condition",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     QpExprNode *w = m.where({m.cond(m.col(s.a, s.k1), QP_EQ, m.bind(1)),
                                              m.cond(m.col(s.a, s.c1), QP_LIKE, m.bind("x%"))});
                     QdbDeleteRequest r{s.t1, nullptr, nullptr, nullptr, w, s.a, 0x01, nullptr, id};
                     return generate(r, qdb_open_delete_cursor);
                 },
                 "DELETE FROM t1 WHERE k1 = ? AND c1 LIKE ?", "DELETE FROM t1 a WHERE a.k1 = :1 AND a.c1 LIKE :2"});
    // A simple SET list together with a condition tree: the condition's bind continues the
    // numbering of the list and becomes :2.
    v.push_back({"update by a condition",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     static int32_t value = 9;
                     static QdbBindDescriptor set[1];
                     set[0] = key(s.c2, &value);
                     static QdbBindList sl;
                     sl = {set, 1, 1, 0, nullptr};
                     QpExprNode *w = m.where({m.cond(m.col(s.a, s.k1), QP_GE, m.bind(1))});
                     QdbUpdateRequest r{s.t1, nullptr, nullptr, &sl, nullptr, w, s.a, 0x01, nullptr, id};
                     return generate(r, qdb_open_update_cursor);
                 },
                 "UPDATE t1 SET c2=? WHERE (k1 >= ?)", "UPDATE t1 a SET c2=:1 WHERE (a.k1 >= :2)"});
    // Order entries hold the position of an item and a flag for descending, so {3, 1} becomes 3
    // DESC. Item 2 is asked for twice and written once. The ranges with QP_GE and QP_LE come out
    // in parentheses, which the C forms such as QP_CGT in the joins below do not get.
    v.push_back({"key range with ORDER BY and a repeated item",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     static QpsOrderEntry order[3];
                     order[0] = {2, 0};
                     order[1] = {2, 0};
                     order[2] = {3, 1};
                     return select_of(s, id, {m.qcol(s.a, s.k1), m.qcol(s.a, s.k2), m.qcol(s.a, s.c1)}, {s.a},
                                      m.where({m.cond(m.col(s.a, s.k1), QP_GE, m.bind(1)),
                                               m.cond(m.col(s.a, s.k1), QP_LE, m.bind(3))}),
                                      [](QdbSelectRequest &r) {
                                          r.order = order;
                                          r.nr_order = 3;
                                      });
                 },
                 "SELECT a.k1,a.k2,a.c1 FROM t1 a  WHERE (a.k1 >= ?) AND (a.k1 <= ?) ORDER BY 2,3 DESC",
                 "SELECT a.k1,a.k2,a.c1 FROM t1 a WHERE (a.k1 >= :1) AND (a.k1 <= :2) ORDER BY 2,3 DESC"});
    // A column compared with a column takes no bind, so the only one here is the 2. The golden
    // texts also fix the different spacing of the two dialects in the FROM clause.
    v.push_back({"two-table join",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     return select_of(s, id, {m.qcol(s.a, s.c1), m.qcol(s.b, s.d1)}, {s.a, s.b},
                                      m.where({m.cond(m.col(s.a, s.k1), QP_EQ, m.col(s.b, s.bk1)),
                                               m.cond(m.col(s.a, s.k2), QP_EQ, m.bind(2))}));
                 },
                 "SELECT a.c1,b.d1 FROM t1 a ,t2 b  WHERE a.k1 = b.k1 AND a.k2 = ?",
                 "SELECT a.c1,b.d1 FROM t1 a,t2 b WHERE a.k1 = b.k1 AND a.k2 = :1"});
    v.push_back({"three-table join",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     return select_of(s, id, {m.qcol(s.a, s.c1), m.qcol(s.b, s.d1), m.qcol(s.c, s.e1)},
                                      {s.a, s.b, s.c},
                                      m.where({m.cond(m.col(s.a, s.k1), QP_EQ, m.col(s.b, s.bk1)),
                                               m.cond(m.col(s.b, s.bk1), QP_EQ, m.col(s.c, s.ck1)),
                                               m.cond(m.col(s.b, s.n1), QP_CGT, m.bind(0))}));
                 },
                 "SELECT a.c1,b.d1,c.e1 FROM t1 a ,t2 b ,t3 c  WHERE a.k1 = b.k1 AND b.k1 = c.k1 AND b.n1 > ?",
                 "SELECT a.c1,b.d1,c.e1 FROM t1 a,t2 b,t3 c WHERE a.k1 = b.k1 AND b.k1 = c.k1 AND b.n1 > :1"});
    // In a reference condition the left column's table is the optional one. The embedded dialect
    // moves these conditions into nested joins in FROM, one pair of parentheses for each, and the
    // ordinary table d follows after a comma. The other dialect keeps a plain table list and marks
    // the optional side with (+) in WHERE.
    v.push_back({"outer joins through references",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     return select_of(s, id,
                                      {m.qcol(s.a, s.c1), m.qcol(s.b, s.d1), m.qcol(s.c, s.e1), m.qcol(s.d, s.w1)},
                                      {s.a, s.b, s.c, s.d},
                                      m.where({m.cond(m.col(s.b, s.bk1), QP_REF_CLEAR, m.col(s.a, s.k1)),
                                               m.cond(m.col(s.c, s.ck1), QP_REF_SETUNREF, m.col(s.a, s.k1)),
                                               m.cond(m.col(s.a, s.c2), QP_EQ, m.col(s.d, s.w1))}));
                 },
                 "SELECT a.c1,b.d1,c.e1,d.w1 FROM (( t1 AS a LEFT  JOIN  t3 AS c ON c.k1 = a.k1) LEFT  JOIN  t2 AS b "
                 "ON b.k1 = a.k1),t4 d  WHERE a.c2 = d.w1",
                 "SELECT a.c1,b.d1,c.e1,d.w1 FROM t1 a,t2 b,t3 c,t4 d WHERE b.k1 (+) = a.k1 AND c.k1 (+) = a.k1 AND "
                 "a.c2 = d.w1"});
    // (k1,k2) > (1,2) as a range on k1 less the rows up to the key. Row (1,2) meets k1 >= 1 but is
    // removed by k1 = 1 AND k2 <= 2; (1,3) and (2,0) stay. The bind of k1 is written twice: with
    // plain placeholders that makes three inputs, numbered it makes two.
    v.push_back({"combined key > in the default plan",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     QpOperand *x = m.bind(1), *y = m.bind(2);
                     return select_of(s, id, {m.qcol(s.a, s.c1)}, {s.a},
                                      m.where({m.cond(m.comb({m.col(s.a, s.k1), m.col(s.a, s.k2)}), QP_GT,
                                                      m.comb({x, y}))}));
                 },
                 "SELECT a.c1 FROM t1 a  WHERE (a.k1 >= ? AND NOT(a.k1 = ? AND (a.k2 <= ?)))",
                 "SELECT a.c1 FROM t1 a WHERE (a.k1 >= :1 AND NOT(a.k1 = :1 AND (a.k2 <= :2)))"});
    // Both bounds use the same bind for k1, so the first part can be written as an equality:
    // whatever value it gets later, the two bounds still agree in it.
    v.push_back({"BETWEEN with a bound bound twice",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     QpOperand *x = m.bind(1);
                     return select_of(s, id, {m.qcol(s.a, s.c1)}, {s.a},
                                      m.where({m.cond(m.comb({m.col(s.a, s.k1), m.col(s.a, s.k2)}), QP_BETWEEN,
                                                      m.range(m.comb({x, m.bind(2)}), m.comb({m.same(x), m.bind(4)})))}));
                 },
                 "SELECT a.c1 FROM t1 a  WHERE a.k1 = ? AND (a.k2 >= ?) AND (a.k2 <= ?)",
                 "SELECT a.c1 FROM t1 a WHERE a.k1 = :1 AND (a.k2 >= :2) AND (a.k2 <= :3)"});
    // The same values as a moment ago, but in two binds. They are equal only now, and a later
    // execution may set them apart, so the range has to be written in full on both sides.
    v.push_back({"BETWEEN with equal values in two binds",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     return select_of(s, id, {m.qcol(s.a, s.c1)}, {s.a},
                                      m.where({m.cond(m.comb({m.col(s.a, s.k1), m.col(s.a, s.k2)}), QP_BETWEEN,
                                                      m.range(m.comb({m.bind(1), m.bind(2)}),
                                                              m.comb({m.bind(1), m.bind(4)})))}));
                 },
                 "SELECT a.c1 FROM t1 a  WHERE (a.k1 >= ? AND NOT(a.k1 = ? AND (a.k2 < ?))) AND (a.k1 <= ? AND "
                 "NOT(a.k1 = ? AND (a.k2 > ?)))",
                 "SELECT a.c1 FROM t1 a WHERE (a.k1 >= :1 AND NOT(a.k1 = :1 AND (a.k2 < :2))) AND (a.k1 <= :3 AND "
                 "NOT(a.k1 = :3 AND (a.k2 > :4)))"});
    // NOT BETWEEN becomes an OR and needs its outer parentheses, or the AND that follows would
    // bind to the second half only. INRANGE limits each key part by itself, which is not the order
    // of combined keys: with (1,2) to (1,3) it asks for k1 = 1 and k2 from 2 to 3.
    v.push_back({"NOT BETWEEN and INRANGE",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     QpOperand *x = m.bind(1);
                     return select_of(
                         s, id, {m.qcol(s.a, s.c1)}, {s.a},
                         m.where({m.cond(m.col(s.a, s.c2), QP_NOT_BETWEEN, m.range(m.bind(0), m.bind(9))),
                                  m.cond(m.comb({m.col(s.a, s.k1), m.col(s.a, s.k2)}), QP_INRANGE,
                                         m.range(m.comb({x, m.bind(2)}), m.comb({m.same(x), m.bind(3)})))}));
                 },
                 "SELECT a.c1 FROM t1 a  WHERE ((a.c2 < ?) OR (a.c2 > ?)) AND a.k1 = ? AND a.k2 >= ? AND a.k2 <= ?",
                 "SELECT a.c1 FROM t1 a WHERE ((a.c2 < :1) OR (a.c2 > :2)) AND a.k1 = :3 AND a.k2 >= :4 AND "
                 "a.k2 <= :5"});
    v.push_back({"IN fix set and a role condition",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     QpExprNode *role = m.where({m.cond(m.col(s.a, s.c2), QP_EQ, m.bind(0)),
                                                 m.cond(m.col(s.a, s.c2), QP_EQ, m.bind(1))});
                     // where() joins with AND, so every node after the first is switched to OR
                     // here. The list is then added as a member that is no leaf, and that is what
                     // puts it in parentheses behind the IN.
                     for (QpExprNode *n = role->next; n; n = n->next)
                         n->flags = QP_NODE_LEAF | QP_NODE_OR;
                     QpExprNode *w = m.list({m.cond(m.col(s.a, s.k1), QP_IN, m.fixset({1, 2, 3})), role}, false,
                                            {true, false});
                     return select_of(s, id, {m.qcol(s.a, s.c1)}, {s.a}, w);
                 },
                 "SELECT a.c1 FROM t1 a  WHERE a.k1 IN (?,?,?) AND (a.c2 = ? OR a.c2 = ?)",
                 "SELECT a.c1 FROM t1 a WHERE a.k1 IN (:1,:2,:3) AND (a.c2 = :4 OR a.c2 = :5)"});
    // EXISTS has no left operand, so null is passed for it. The first subquery refers to the outer
    // table's alias, and the bind inside the second belongs to the whole statement's list, where
    // it is the first.
    v.push_back({"EXISTS and IN subqueries",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     QpsSelect *ex = m.subquery(m.qcol(s.b, s.bk1), s.b,
                                                m.where({m.cond(m.col(s.b, s.bk1), QP_EQ, m.col(s.a, s.k1))}));
                     QpsSelect *in = m.subquery(m.qcol(s.c, s.ck1), s.c,
                                                m.where({m.cond(m.col(s.c, s.e1), QP_NE, m.bind("x"))}));
                     return select_of(s, id, {m.qcol(s.a, s.c1)}, {s.a},
                                      m.where({m.cond(nullptr, QP_EXISTS, m.op(QPS_SUBQUERY, ex)),
                                               m.cond(m.col(s.a, s.k1), QP_NOT_IN, m.op(QPS_SUBQUERY, in))}));
                 },
                 "SELECT a.c1 FROM t1 a  WHERE EXISTS (SELECT b.k1 FROM t2 b  WHERE b.k1 = a.k1) AND a.k1 NOT IN "
                 "(SELECT c.k1 FROM t3 c  WHERE c.e1 <> ?)",
                 "SELECT a.c1 FROM t1 a WHERE EXISTS (SELECT b.k1 FROM t2 b WHERE b.k1 = a.k1) AND a.k1 NOT IN "
                 "(SELECT c.k1 FROM t3 c WHERE c.e1 <> :1)"});
    // mx is one object used in the select list and, through grp(), in HAVING. GROUP BY and HAVING
    // spell the expression out, while ORDER BY gives the item's position. The entries of group are
    // positions in the select list, counted from 1.
    v.push_back({"GROUP BY, HAVING and aggregates",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     QpsColumn *mx = m.qcol(s.a, s.c2, 138);   // MAX
                     static uint16_t group[1] = {1};
                     static QpsOrderEntry order[1] = {{3, 1}};
                     QpExprNode *having = m.where({m.cond(m.grp(mx), QP_CGT, m.bind(1))});
                     return select_of(s, id, {m.qcol(s.a, s.k1), m.qcol(s.a, s.k1, 338), mx}, {s.a}, nullptr,
                                      [having](QdbSelectRequest &r) {
                                          r.group = group;
                                          r.nr_group = 1;
                                          r.having = having;
                                          r.order = order;
                                          r.nr_order = 1;
                                      });
                 },
                 "SELECT a.k1,COUNT(*),MAX(a.c2) FROM t1 a  GROUP BY a.k1 HAVING MAX(a.c2) > ? ORDER BY 3 DESC",
                 "SELECT a.k1,COUNT(*),MAX(a.c2) FROM t1 a GROUP BY a.k1 HAVING MAX(a.c2) > :1 ORDER BY 3 DESC"});
    // The lock flag is added with |= because the request already carries QDB_SEL_COMPLEX; a plain
    // assignment would lose it. The concatenation takes its operator from the dialect's properties
    // and is put in parentheses as one operand.
    v.push_back({"LIKE, concatenation and FOR UPDATE",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     return select_of(s, id, {m.qcol(s.a, s.c1)}, {s.a, s.b},
                                      m.where({m.cond(m.col(s.a, s.c1), QP_LIKE, m.bind("ab%")),
                                               m.cond(m.col(s.b, s.d1), QP_NOT_LIKE, m.bind("%z")),
                                               m.cond(m.sub(QP_CAT, m.col(s.a, s.c1), m.col(s.b, s.d1)), QP_EQ,
                                                      m.bind("abz"))}),
                                      [](QdbSelectRequest &r) { r.flags |= QDB_SEL_ROW_LOCK; });
                 },
                 "SELECT a.c1 FROM t1 a ,t2 b  WHERE a.c1 LIKE ? AND b.d1 NOT LIKE ? AND (a.c1 || b.d1) = ? FOR UPDATE",
                 "SELECT a.c1 FROM t1 a,t2 b WHERE a.c1 LIKE :1 AND b.d1 NOT LIKE :2 AND (a.c1 || b.d1) = :3 FOR "
                 "UPDATE"});
    // x is written twice. Plain placeholders need four inputs for this statement, numbered ones
    // three, since :1 is repeated. The sum has a bind on either side, and the dialect with
    // dyadic_cast casts both.
    v.push_back({"one bind used twice, arithmetic of two binds",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     QpOperand *x = m.bind(5);
                     return select_of(s, id, {m.qcol(s.a, s.c1)}, {s.a},
                                      m.where({m.cond(m.col(s.a, s.k1), QP_EQ, x),
                                               m.cond(m.col(s.a, s.k2), QP_CLE, m.same(x)),
                                               m.cond(m.col(s.a, s.c2), QP_CGE, m.sub(QP_ADD, m.bind(1), m.bind(2)))}));
                 },
                 "SELECT a.c1 FROM t1 a  WHERE a.k1 = ? AND a.k2 <= ? AND a.c2 >= (? + ?)",
                 "SELECT a.c1 FROM t1 a WHERE a.k1 = :1 AND a.k2 <= :1 AND a.c2 >= (CAST(:2 AS NUMBER) + CAST(:3 AS "
                 "NUMBER))"});
    // The dividend is cast so that integers are not divided as integers. With c2 = -15 an integer
    // division by 7 gives -2 and the row would match; in doubles it is about -2.14 and does not,
    // while -14 does. A sum is cast as a whole, after the addition.
    v.push_back({"division in doubles, a column and a sum as dividends",
                 [](Schema &s, int id) {
                     auto &m = s.m;
                     return select_of(s, id, {m.qcol(s.a, s.c1)}, {s.a},
                                      m.where({m.cond(m.sub(QP_DIV, m.col(s.a, s.c2), m.bind(7)), QP_EQ, m.bind(-2)),
                                               m.cond(m.sub(QP_DIV, m.sub(QP_ADD, m.col(s.a, s.k1), m.bind(3)),
                                                            m.col(s.a, s.k2)),
                                                      QP_CLT, m.bind(1))}));
                 },
                 "SELECT a.c1 FROM t1 a  WHERE (CAST(a.c2 AS FLOAT) / ?) = ? AND (CAST((a.k1 + ?) AS FLOAT) / a.k2) < ?",
                 "SELECT a.c1 FROM t1 a WHERE (CAST(a.c2 AS FLOAT) / :1) = :2 AND (CAST((a.k1 + :3) AS FLOAT) / a.k2) < "
                 ":4"});
    return v;
}

// gtest makes a new fixture object for each test, so the Server's constructor and destructor run
// around every one of them.
class Shapes : public testing::Test {
protected:
    Server server;
};

// Each text is made from a schema of its own, so nothing that one dialect leaves in the tree, such
// as the numbers kept in the binds, can help or spoil the other.
TEST_F(Shapes, GoldenTextsUnderBothDialects)
{
    for (const Shape &shape : shapes()) {
        for (bool numbered : {false, true}) {
            use_dialect(numbered);
            Schema s;
            Generated g = shape.make(s, server.mal_id);
            EXPECT_EQ(g.text, numbered ? shape.numbered : shape.embedded) << shape.name;
        }
    }
}

// The golden texts show what is written; this shows that SQLite accepts it with real tables and
// columns. The number of parameters must also equal the length of both input lists together, since
// the layer binds them by position.
TEST_F(Shapes, EveryEmbeddedTextPreparesOnRealTables)
{
    use_dialect(false);
    Database db;
    for (const Shape &shape : shapes()) {
        Schema s;
        Generated g = shape.make(s, server.mal_id);
        std::string error;
        sqlite3_stmt *st = db.prepare(g.text, &error);
        EXPECT_TRUE(st) << shape.name << ": " << g.text << ": " << error;
        if (!st)
            continue;
        int expected = 0;
        for (const QdbBindList *l : {g.statement->input2, g.statement->input1})
            expected += l ? l->count : 0;
        EXPECT_EQ(sqlite3_bind_parameter_count(st), expected) << shape.name;
        sqlite3_finalize(st);
    }
}

// MOD goes through the driver's slot; without one the push-down must not
// hand it over, and the generator refuses instead of guessing.
TEST_F(Shapes, ModuloThroughTheDriverSlot)
{
    for (bool numbered : {true, false}) {
        use_dialect(numbered);
        Schema s;
        auto &m = s.m;
        Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                                m.where({m.cond(m.sub(QP_MOD, m.col(s.a, s.c2), m.bind(3)), QP_EQ, m.bind(1))}));
        // The bind inside MOD is written by the slot yet takes its turn in the numbering, so the
        // comparison value after it becomes :2.
        if (numbered)
            EXPECT_EQ(g.text, "SELECT a.c1 FROM t1 a WHERE (MOD(a.c2,:1)) = :2");
        else
            EXPECT_EQ(g.text, "ERROR 215");
    }
}

// Operands the driver marked for trimming are written through its trim
// operator, each once; the mark stays for the next statement.
TEST_F(Shapes, MarkedOperandsThroughTheTrimSlot)
{
    use_dialect(true);
    static_server.functions.fill_trim_opr = test_trim;
    Schema s;
    auto &m = s.m;
    QpOperand *left = m.col(s.a, s.c2), *right = m.bind(1);
    // The mark belongs to the operand and not to the condition, so a column and a bind can carry
    // it alike, and either side could be marked alone.
    left->extra |= QPS_OPERAND_TRIM;
    right->extra |= QPS_OPERAND_TRIM;
    Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a}, m.where({m.cond(left, QP_EQ, right)}));
    static_server.functions.fill_trim_opr = nullptr;
    EXPECT_EQ(g.text, "SELECT a.c1 FROM t1 a WHERE TRIM(a.c2) = TRIM(:1)");
    EXPECT_TRUE(left->extra & QPS_OPERAND_TRIM);
}

// The values of a statement travel as binds only: a text full of quotes,
// braces, comment and statement separators is stored as it is.
TEST_F(Shapes, HostileTextReachesTheDatabaseAsAValue)
{
    use_dialect(false);
    Database db;
    Schema s;
    // The schema is kept for both statements. run() reads the values through the pointers in the
    // descriptors, so the request's data has to be there still when the statement is executed, not
    // just when it is generated.
    Generated insert = shapes()[2].make(s, server.mal_id);   // the simple insert
    ASSERT_EQ(insert.text, "INSERT INTO t1 (k1,k2,c1) VALUES (?,?,?)");
    db.run(insert);
    auto &m = s.m;
    Generated select = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                                 m.where({m.cond(m.col(s.a, s.c1), QP_EQ, m.bind("it's {x} -- ; drop table t1"))}));
    EXPECT_EQ(db.run(select), std::vector<std::string>{"it's {x} -- ; drop table t1"});
}

// ---------------------------------------------------------------- plans

struct PlanCase {
    // A plan resource, a comparison and the WHERE text that (k1,k2,c2) compared with (1,2,3) must
    // give.
    const char *concat_expr;
    int oper;
    const char *text;
};

TEST_F(Shapes, CombinedKeyPlansByResource)
{
    use_dialect(true);
    // Take row (1,2,3). Nested with > fails at its innermost c2 > 3, and with >= passes there.
    // Filter admits it by k1 >= 1 and for > removes it again by c2 <= 3. Keystart lets it through
    // its chain of >= and for > needs the closing list of <> to drop the equal key. The plans
    // differ in form but must select the same rows.
    const PlanCase cases[] = {
        {"nested", QP_GT, "(a.k1 > :1 OR a.k1 = :1 AND (a.k2 > :2 OR a.k2 = :2 AND (a.c2 > :3)))"},
        {"nested", QP_GE, "(a.k1 > :1 OR a.k1 = :1 AND (a.k2 > :2 OR a.k2 = :2 AND (a.c2 >= :3)))"},
        {"filter", QP_GT, "(a.k1 >= :1 AND NOT(a.k1 = :1 AND (a.k2 < :2 OR a.k2 = :2 AND (a.c2 <= :3))))"},
        {"filter", QP_GE, "(a.k1 >= :1 AND NOT(a.k1 = :1 AND (a.k2 < :2 OR a.k2 = :2 AND (a.c2 < :3))))"},
        {"keystart", QP_GT,
         "(a.k1 >= :1 AND (a.k1 > :1 OR (a.k2 >= :2 AND (a.k2 > :2 OR (a.c2 >= :3)))) AND ( ( a.k1 <> :1 OR "
         "a.k2 <> :2 OR a.c2 <> :3 ) ))"},
        {"keystart", QP_GE, "(a.k1 >= :1 AND (a.k1 > :1 OR (a.k2 >= :2 AND (a.k2 > :2 OR (a.c2 >= :3)))))"},
        {"nested", QP_LT, "(a.k1 < :1 OR a.k1 = :1 AND (a.k2 < :2 OR a.k2 = :2 AND (a.c2 < :3)))"},
        // no iteration without an index: the fallback plan
        {"iterative/keystart", QP_GE, "(a.k1 >= :1 AND (a.k1 > :1 OR (a.k2 >= :2 AND (a.k2 > :2 OR (a.c2 >= :3)))))"},
        {"iterative", QP_GT, "(a.k1 >= :1 AND NOT(a.k1 = :1 AND (a.k2 < :2 OR a.k2 = :2 AND (a.c2 <= :3))))"},
    };
    for (const PlanCase &pc : cases) {
        // The plan is read once and then kept, so without the reset each case would be written in
        // the plan of the first.
        qdb_reset_concat_plan();
        static std::string resource;
        // Static, because the driver record keeps the bare pointer until the Server's destructor
        // clears it.
        resource = pc.concat_expr;
        static_server.concat_expr = resource.data();
        Schema s;
        auto &m = s.m;
        Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                                m.where({m.cond(m.comb({m.col(s.a, s.k1), m.col(s.a, s.k2), m.col(s.a, s.c2)}),
                                                pc.oper, m.comb({m.bind(1), m.bind(2), m.bind(3)}))}));
        EXPECT_EQ(g.text, std::string("SELECT a.c1 FROM t1 a WHERE ") + pc.text) << pc.concat_expr << " " << pc.oper;
    }
}

// The resource gives the default plan and, after a slash, the fallback; the environment variable
// gives the plan for a combined BETWEEN. The numbers are those of the QDB_PLAN enum. Upper and
// lower case are alike. A word that is not known or is missing leaves the filter plan, 3, and so
// does iterative as a fallback, because the fallback is what is used when no iteration is
// possible.
TEST_F(Shapes, PlanSettingsFromResourceAndEnvironment)
{
    const struct {
        const char *resource;
        const char *between;
        int32_t plans[3];
    } cases[] = {
        {"iterative/keystart", nullptr, {2, 5, 3}},
        {"ITERATIVE", nullptr, {2, 3, 3}},
        {"nested/iterative", nullptr, {1, 3, 3}},
        {"", "nested", {3, 3, 1}},
        {"bogus/NESTED", "iterative", {3, 1, 2}},
    };
    for (const auto &c : cases) {
        static std::string resource;
        resource = c.resource;
        static_server.concat_expr = resource.data();
        // An environment variable stays set for the whole process, so a case without one has to
        // remove what the case before it set; the same is done once more after the loop.
        if (c.between)
            setenv("BETWEEN_EXPR", c.between, 1);
        else
            unsetenv("BETWEEN_EXPR");
        int32_t plans[3];
        set_concat_expr_plan(plans);
        EXPECT_EQ(plans[0], c.plans[0]) << c.resource;
        EXPECT_EQ(plans[1], c.plans[1]) << c.resource;
        EXPECT_EQ(plans[2], c.plans[2]) << c.resource;
    }
    unsetenv("BETWEEN_EXPR");
}

// ---------------------------------------------------------------- limits and faults

TEST_F(Shapes, The513thBindIsRefused)
{
    for (bool numbered : {false, true}) {
        use_dialect(numbered);
        // The last size that is accepted and the first that is not. Each value of the set takes a
        // descriptor of its own, so n values make n inputs in either dialect.
        for (int n : {512, 513}) {
            Schema s;
            auto &m = s.m;
            std::vector<int32_t> values(static_cast<size_t>(n));
            for (int i = 0; i < n; ++i)
                values[static_cast<size_t>(i)] = i;
            Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                                    m.where({m.cond(m.col(s.a, s.k1), QP_IN, m.fixset(values))}));
            if (n == 512) {
                EXPECT_EQ(g.statement->input1->count, 512);
                EXPECT_NE(g.text.find("IN ("), std::string::npos);
            } else {
                EXPECT_EQ(g.text, "ERROR 215");
                EXPECT_NE(server.log().find("MaxInputBinds"), std::string::npos);
            }
        }
    }
}

// Two hundred conditions cannot fit in 256 bytes. The generator must refuse the statement and
// leave an empty text, because a text cut after a complete condition could still be valid SQL that
// selects more rows.
TEST_F(Shapes, AStatementPastTheBufferIsRefused)
{
    for (bool numbered : {false, true}) {
        use_dialect(numbered);
        Schema s;
        auto &m = s.m;
        std::vector<QpCondition *> many;
        for (int i = 0; i < 200; ++i)
            many.push_back(m.cond(m.col(s.a, s.k1), QP_NE, m.bind(i)));
        std::vector<QpsColumn *> items{m.qcol(s.a, s.c1)};
        std::vector<QpsTable *> tables{s.a};
        QdbSelectRequest r = complex_select(s, items, tables, m.where(many), server.mal_id);
        Generated g = generate(r, qdb_open_select_cursor, 256);
        std::string log = server.log();
        EXPECT_EQ(g.text, "ERROR 215");
        EXPECT_STREQ(g.statement->text, "");
        EXPECT_NE(log.find("does not fit the SQL buffer of 256 bytes"), std::string::npos) << log;
        // the same tree written again into a buffer that holds it
        g = generate(r, qdb_open_select_cursor, 16000);
        // The refused attempt must not leave traces in the tree: the second run has exactly 200
        // inputs, numbered from 1 again.
        EXPECT_EQ(g.statement->input1->count, 200);
        EXPECT_NE(g.text.find(numbered ? "a.k1 <> :1 AND a.k1 <> :2 AND" : "a.k1 <> ? AND"), std::string::npos);
        EXPECT_NE(g.text.find(numbered ? "a.k1 <> :200" : "a.k1 <> ?"), std::string::npos);
    }
}

// Each block spoils one thing in a tree that is otherwise sound. They run with the embedded
// dialect set once at the top, except where a block changes the capabilities.
TEST_F(Shapes, BadTreesFailWithTheirExceptions)
{
    use_dialect(false);
    {
        Schema s;
        auto &m = s.m;
        Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                                m.where({m.cond(m.col(s.a, s.k1), 99, m.bind(1))}));
        EXPECT_EQ(g.text, "ERROR 215");
        EXPECT_NE(server.log().find("Illegal condition"), std::string::npos);
    }
    {
        // a value that is no bind is never written into the text
        Schema s;
        auto &m = s.m;
        Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                                m.where({m.cond(m.col(s.a, s.c1), QP_EQ, m.text("x' OR '1'='1"))}));
        EXPECT_EQ(g.text, "ERROR 215");
    }
    // A reference condition needs a column on its optional side. Here a bind stands there, which
    // names no table to join, and it must be refused both with and without the capability that
    // keeps outer joins in WHERE.
    for (bool ansi_in_where : {false, true}) {
        Schema s;
        auto &m = s.m;
        qdb_sql_properties.sql_capabilities = ansi_in_where ? 0x6C : 0x08;
        Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a, s.b},
                                m.where({m.cond(m.bind(1), QP_REF_CLEAR, m.col(s.a, s.k1))}));
        EXPECT_EQ(g.text, "ERROR 215");
    }
    {
        // Puts back the value of the embedded dialect, which the loop above changed in the shared
        // property record.
        qdb_sql_properties.sql_capabilities = 0x2C;
        Schema s;
        auto &m = s.m;
        std::vector<QpsTable *> chain;
        for (int i = 0; i < 65; ++i)
            chain.push_back(m.table(s.t2, "b", 1));
        // Links the tables through next, since a subquery holds only its first table. The last one
        // keeps its null pointer and ends the chain.
        for (int i = 0; i + 1 < 65; ++i)
            chain[static_cast<size_t>(i)]->next = chain[static_cast<size_t>(i) + 1];
        QpsSelect *sub = m.subquery(m.qcol(chain[0], s.bk1), chain[0], nullptr);
        Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                                m.where({m.cond(m.col(s.a, s.k1), QP_IN, m.op(QPS_SUBQUERY, sub))}));
        EXPECT_EQ(g.text, "ERROR 215");
        EXPECT_NE(server.log().find("MaxSubqTables"), std::string::npos);
    }
}

// Outer-join conditions kept in WHERE in their NULL-tolerant form as well.
TEST_F(Shapes, OuterJoinsAlsoKeptInWhere)
{
    use_dialect(false);
    qdb_sql_properties.sql_capabilities = 0x6C;
    Database db;
    Schema s;
    auto &m = s.m;
    // The same reference is given twice: the join takes it once, the WHERE clause holds it both
    // times. The tests for null are what saves the unmatched row. For k1 = 1 there is no row in
    // t2, so b.k1 is null and the plain equality alone would drop the row that the outer join has
    // just kept.
    Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1), m.qcol(s.b, s.d1)}, {s.a, s.b},
                            m.where({m.cond(m.col(s.b, s.bk1), QP_REF_CLEAR, m.col(s.a, s.k1)),
                                     m.cond(m.col(s.b, s.bk1), QP_REF_CLEAR, m.col(s.a, s.k1))}));
    EXPECT_EQ(g.text, "SELECT a.c1,b.d1 FROM ( t1 AS a LEFT  JOIN  t2 AS b ON b.k1 = a.k1) WHERE (b.k1 = a.k1 OR "
                      "b.k1 IS NULL OR a.k1 IS NULL) AND (b.k1 = a.k1 OR b.k1 IS NULL OR a.k1 IS NULL)");
    db.exec("INSERT INTO t1 VALUES (1,1,'x',0); INSERT INTO t1 VALUES (2,1,'y',0); INSERT INTO t2 VALUES (2,'d',0);");
    EXPECT_EQ(db.run(g), (std::vector<std::string>{"x|NULL", "y|d"}));
}

// A cached statement runs again with new bounds: BETWEEN over two binds
// of equal value is not folded into an equality.
TEST_F(Shapes, BetweenRunAgainWithOtherBounds)
{
    use_dialect(false);
    Database db;
    db.exec("INSERT INTO t1 VALUES (1,1,'a',0); INSERT INTO t1 VALUES (1,5,'b',0); INSERT INTO t1 VALUES (2,1,'c',0);"
            "INSERT INTO t1 VALUES (3,0,'d',0); INSERT INTO t1 VALUES (3,2,'e',0);");
    Schema s;
    auto &m = s.m;
    // Four separate binds, two of them with the value 1. The first run covers (1,2) to (1,9) and
    // so finds b at (1,5), but not a at (1,1).
    QpOperand *lo1 = m.bind(1), *lo2 = m.bind(2), *hi1 = m.bind(1), *hi2 = m.bind(9);
    Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                            m.where({m.cond(m.comb({m.col(s.a, s.k1), m.col(s.a, s.k2)}), QP_BETWEEN,
                                            m.range(m.comb({lo1, lo2}), m.comb({hi1, hi2})))}));
    EXPECT_EQ(db.run(g), std::vector<std::string>{"b"});
    // the same statement with the bounds (1,2) .. (3,1)
    static_cast<QpsBind *>(hi1->data)->value->lval = 3;
    // The values are changed in place and the statement is not made again; the descriptors lead to
    // the operands, so run() binds the new ones. From (1,2) to (3,1) come b, c at (2,1) and d at
    // (3,0), while e at (3,2) lies past the end. A text folded to k1 = 1 would still return b
    // alone.
    static_cast<QpsBind *>(hi2->data)->value->lval = 1;
    EXPECT_EQ(db.run(g), (std::vector<std::string>{"b", "c", "d"}));
}

// Before each execution the NULL flags follow the bind operands: a null
// constant, and a column of another table whose row is null, cleared or
// unreferenced.
// A value compared with a column is bound as the column, except a text
// longer than a text column (its trailing blanks aside), which is bound
// whole; a LIKE pattern keeps its column. The values of a set compared with
// a date column are bound as that column. A cursor whose text values no
// longer have the sizes its binds were made for must be made again.
TEST_F(Shapes, ComparedValuesAreBoundAsTheirColumnOrWhole)
{
    use_dialect(false);
    Schema s;
    auto &m = s.m;
    // This column exists in the Model only. That is enough here, since the statement is generated
    // but not run.
    DbsColumn *dt = m.column("dt", DBS_T_DATE, 4);
    // Makes a text bind that is tied to column c1, which holds 20 bytes, in the way a value
    // compared with that column is marked.
    auto typed = [&](const char *text) {
        QpOperand *b = m.bind(text);
        auto *bind = static_cast<QpsBind *>(b->data);
        bind->column = m.qcol(s.a, s.c1);
        bind->flags |= QPS_BIND_COLUMN;
        return b;
    };
    // Against the 20 bytes of c1: twenty fit; 25 do not, so the value is bound with its own size;
    // and 23 of which three are trailing blanks count as 20 and fit again.
    const std::string twenty(20, 'x'), longer(25, 'x');
    std::string padded = twenty + "   ";
    QpOperand *fits = typed(twenty.c_str()), *whole = typed(longer.c_str()), *blanks = typed(padded.c_str());
    // Longer than the column as well, at 27 bytes, but it is a pattern whose length says nothing
    // about the values it matches, so it stays bound as the column.
    QpOperand *pattern = typed((longer + ".*").c_str());
    QpOperand *days = m.fixset({739311, 5});
    Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a},
                            m.where({m.cond(m.col(s.a, s.c1), QP_EQ, fits), m.cond(m.col(s.a, s.c1), QP_CLT, whole),
                                     m.cond(m.col(s.a, s.c1), QP_EQ, blanks),
                                     m.cond(m.col(s.a, s.c1), QP_LIKE, pattern),
                                     m.cond(m.col(s.a, dt), QP_IN, days)}));
    ASSERT_NE(g.cursor, nullptr) << server.log();
    const QdbBindList &in = g.cursor->input1;
    // Four texts and two days, each with a descriptor. The order is that of the conditions, which
    // the indexes below rely on.
    ASSERT_EQ(in.count, 6) << g.text;
    EXPECT_EQ(in.entries[0].column, s.c1);
    EXPECT_EQ(in.entries[1].column, nullptr);
    EXPECT_EQ(in.entries[1].spec.type, DBS_T_STRING);
    EXPECT_EQ(in.entries[1].spec.size, 25);
    EXPECT_EQ(in.entries[2].column, s.c1);
    EXPECT_EQ(in.entries[3].column, s.c1);
    EXPECT_EQ(in.entries[4].column, dt);
    EXPECT_EQ(in.entries[5].column, dt);
    EXPECT_TRUE(qdb_inputs_fit(g.cursor));
    // The longer value shortened, a fitting one grown: made again either way.
    auto *whole_bind = static_cast<QpsBind *>(whole->data);
    // The statement was made with this value bound at its own size of 25. Five bytes would now be
    // bound as the column, so the descriptor no longer suits the value and the cursor must be
    // reported as unfit, although the text itself could stay. The change in the other direction,
    // 20 bytes to 21, would not fit the column's descriptor.
    whole_bind->value = m.text("short");
    EXPECT_FALSE(qdb_inputs_fit(g.cursor));
    whole_bind->value = m.text(longer.c_str());
    EXPECT_TRUE(qdb_inputs_fit(g.cursor));
    static_cast<QpsBind *>(fits->data)->value = m.text((twenty + "y").c_str());
    EXPECT_FALSE(qdb_inputs_fit(g.cursor));
}

// A date column compared with days the database holds no row of: before
// its first day, after its last, or, where no date (0) is kept as the first
// day, the day that first day stands for. Each comparison keeps the truth
// it has on the day numbers (as SQLite gives it on them), nothing reaches
// the database that it would refuse, and a statement whose day moves to
// another place among the held days is made again. Random conditions over
// both ranges of held days (the embedded database's from day 2, the other
// one's from day 1); the seed is printed on a failure.
TEST_F(Shapes, DaysNoRowHoldsCompareAsTheDayNumbers)
{
    // The seed is fixed unless the environment gives another, so a failure can be repeated and a
    // longer search can be run with other seeds.
    const uint32_t seed = std::getenv("QDB_DAY_SEED") ? static_cast<uint32_t>(std::atoi(std::getenv("QDB_DAY_SEED")))
                                                      : 20261229u;
    std::mt19937 rng(seed);
    const int32_t kMax = 3652059;
    // The values lie around the edges where the text may change: below zero, zero for no date, the
    // first days, the last day and the one after it, with a few days from the middle.
    const std::vector<int32_t> pool = {-40000, -5, -1, 0, 1, 2, 3, 700000, 739311, 739312, kMax, kMax + 1, 4000000};
    for (int32_t first : {2, 1}) {
        use_dialect(false);
        qdb_sql_properties.first_day = first;
        // Each pass of the loop tells the generator which days the database holds, so the same
        // conditions are written for two different lower limits.
        qdb_sql_properties.last_day = kMax;
        // The rows as the database holds them (no date as its first day,
        // the day before the first it holds as a day of its own: day 1 of
        // the one, before day 1 in the other) and, for the reference, as
        // their day numbers.
        Database db;
        db.exec("ALTER TABLE t1 ADD COLUMN dt INTEGER; CREATE TABLE ref(k INTEGER, dt INTEGER);");
        // Day 1 is left out of the first list because there the database cannot hold it as a day.
        // It can still be asked for: it is in the pool above.
        const std::vector<int32_t> held = first == 2 ? std::vector<int32_t>{0, 2, 3, 700000, 739311, 739312, kMax}
                                                     : std::vector<int32_t>{0, 1, 2, 739311, kMax};
        for (int k = 1; k <= 12; ++k) {
            int32_t day = held[rng() % held.size()];
            // With first day 2, no date is stored as 1. A condition dt = 1 must then find nothing,
            // although the table has rows with a stored 1, because the reference table keeps them
            // as 0. With first day 1, no date is stored as 0.
            int32_t stored = day == 0 ? first - 1 : day;
            db.exec(("INSERT INTO t1 VALUES (" + std::to_string(k) + ",0,'',0," + std::to_string(stored) +
                     "); INSERT INTO ref VALUES (" + std::to_string(k) + "," + std::to_string(day) + ")")
                        .c_str());
        }
        for (int round = 0; round < 150; ++round) {
            Schema s;
            auto &m = s.m;
            DbsColumn *dt = m.column("dt", DBS_T_DATE, 4);
            auto day = [&] { return pool[rng() % pool.size()]; };
            std::vector<QpCondition *> conds;
            std::string where;
            std::vector<QpsBind *> days;
            // Remembers each bind it makes, so that one of them can be moved to another place at
            // the end of the round.
            auto bound = [&](int32_t v) {
                QpOperand *b = m.bind(v);
                days.push_back(static_cast<QpsBind *>(b->data));
                return b;
            };
            for (int n = 1 + static_cast<int>(rng() % 2); n > 0; --n) {
                // Pairs an operator of the tree with the SQL text for the reference table. Two
                // pairs share a sign, such as QP_GT and QP_CGT, because the generator may treat
                // the two forms differently while the truth of the comparison is the same.
                static const struct { int oper; const char *sql; } kOps[] = {
                    {QP_EQ, "="}, {QP_NE, "<>"}, {QP_GT, ">"}, {QP_GE, ">="}, {QP_LT, "<"}, {QP_LE, "<="},
                    {QP_CGT, ">"}, {QP_CLE, "<="}, {QP_IN, "IN"}, {QP_NOT_IN, "NOT IN"}, {QP_BETWEEN, "BETWEEN"},
                    {QP_NOT_BETWEEN, "NOT BETWEEN"}};
                const auto &op = kOps[rng() % (sizeof kOps / sizeof kOps[0])];
                std::string part;
                if (op.oper == QP_IN || op.oper == QP_NOT_IN) {
                    std::vector<int32_t> values;
                    for (int i = 1 + static_cast<int>(rng() % 3); i > 0; --i)
                        values.push_back(day());
                    QpOperand *set = m.fixset(values);
                    auto *fs = static_cast<QpsFixSet *>(static_cast<QpsBind *>(set->data)->value->data);
                    // The binds of the set's values are gathered from the set itself, since
                    // fixset() makes them and hands back only the wrapping operand.
                    for (int i = 0; i < fs->count; ++i)
                        days.push_back(fs->binds[i]);
                    conds.push_back(m.cond(m.col(s.a, dt), op.oper, set));
                    part = std::string("dt ") + op.sql + " (";
                    for (size_t i = 0; i < values.size(); ++i)
                        part += (i ? "," : "") + std::to_string(values[i]);
                    part += ")";
                } else if (op.oper == QP_BETWEEN || op.oper == QP_NOT_BETWEEN) {
                    // In about one case of three the upper bound is made equal to the lower one,
                    // and half of those share the bind as well. That reaches both ways of writing
                    // a range of one day; the order may also be reversed, which must give no row.
                    int32_t lo = day(), hi = rng() % 3 ? day() : lo;
                    QpOperand *lb = bound(lo), *hb = lo == hi && rng() % 2 ? m.same(lb) : bound(hi);
                    conds.push_back(m.cond(m.col(s.a, dt), op.oper, m.range(lb, hb)));
                    part = std::string("dt ") + op.sql + " " + std::to_string(lo) + " AND " + std::to_string(hi);
                } else if (rng() % 4 == 0 && op.oper != QP_GT && op.oper != QP_GE && op.oper != QP_LT &&
                           op.oper != QP_LE) {
                    // the value on the left
                    int32_t v = day();
                    // The operands change sides but the operator stays, in the tree and in the
                    // reference text alike, so 5 > dt must be handled as it reads and not as dt >
                    // 5.
                    conds.push_back(m.cond(bound(v), op.oper, m.col(s.a, dt)));
                    part = std::to_string(v) + " " + op.sql + " dt";
                } else {
                    int32_t v = day();
                    conds.push_back(m.cond(m.col(s.a, dt), op.oper, bound(v)));
                    part = std::string("dt ") + op.sql + " " + std::to_string(v);
                }
                where += (where.empty() ? "" : " AND ") + part;
            }
            // The rows are compared as lists, so both queries are ordered by the key.
            Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.k1)}, {s.a}, m.where(conds),
                                    [](QdbSelectRequest &r) {
                                        static QpsOrderEntry order[] = {{1, 0}};
                                        r.order = order;
                                        r.nr_order = 1;
                                    });
            ASSERT_NE(g.cursor, nullptr) << "seed " << seed << ": " << where << "\n" << server.log();
            // The binds as the database converts them: the lowest value is
            // the first day, no date is too, a day it cannot hold is refused.
            std::string error;
            sqlite3_stmt *st = db.prepare(g.text, &error);
            ASSERT_TRUE(st) << g.text << ": " << error;
            const QdbBindList &in = g.cursor->input1;
            for (int i = 0; i < in.count; ++i) {
                const QdbBindDescriptor &d = in.entries[i];
                // The descriptor's special mark stands for no date here, whatever its data holds;
                // other descriptors are read as a day number.
                int32_t v = d.special == 1 ? 0 : *static_cast<const int32_t *>(d.data);
                // A day outside the held range must have been dealt with in the text, so that no
                // bind carries it. -5 or the day after the last one, for example, may shape the
                // condition but must not arrive here. Zero is allowed, as it is turned into the
                // value that no date is stored as, the day before the first.
                ASSERT_TRUE(v == 0 || (v >= first && v <= kMax))
                    << "seed " << seed << ": day " << v << " refused by the database\n" << where << "\n" << g.text;
                sqlite3_bind_int(st, i + 1, v == 0 ? first - 1 : v);
            }
            std::vector<std::string> got, want;
            while (sqlite3_step(st) == SQLITE_ROW)
                got.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
            sqlite3_stmt *r = db.prepare("SELECT k FROM ref WHERE " + where + " ORDER BY k");
            ASSERT_TRUE(r) << where;
            while (sqlite3_step(r) == SQLITE_ROW)
                want.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(r, 0)));
            sqlite3_finalize(r);
            // got comes from the generated text over stored days, want from plain SQL over day
            // numbers. Any difference means that a rewritten comparison changed its meaning.
            EXPECT_EQ(got, want) << "seed " << seed << ", first day " << first << ": " << where << "\n" << g.text;
            // Run again with the same values: the text still holds; with a
            // day moved to another place among the held days: made again.
            EXPECT_TRUE(qdb_inputs_fit(g.cursor)) << where;
            if (!days.empty()) {
                QpsBind *moved = days[rng() % days.size()];
                int32_t before = moved->value->lval;
                // Chosen so that the place surely changes: a held day goes to -1, before all rows,
                // and any other goes to 739311, which both ranges hold. The text was made for the
                // old place, so the cursor must be refused even though the number of binds may be
                // the same. The value is put back afterwards.
                moved->value->lval = qdb_day_place(moved) == QDB_DAY_HELD ? -1 : 739311;
                EXPECT_FALSE(qdb_inputs_fit(g.cursor)) << where << ": " << before << " to " << moved->value->lval;
                moved->value->lval = before;
            }
        }
    }
}

// Values and items are written as the query server compares them: the
// average of an integer column truncated, a real compared with an integer
// column bound as the double it is, a value compared in HAVING with a
// group's date or text bound as that column, and an IN list without value
// as the left side compared with itself.
TEST_F(Shapes, ValuesAndItemsAsTheQueryServerComparesThem)
{
    use_dialect(false);
    Schema s;
    auto &m = s.m;
    DbsColumn *dt = m.column("dt", DBS_T_DATE, 4), *r1 = m.column("r1", DBS_T_DOUBLE, 8);
    m.doubles.push_back(QpDoubleValue{2, 1, 19.97});
    QpOperand *real = m.bind(m.op(QP_DOUBLE, &m.doubles.back()));
    auto *real_bind = static_cast<QpsBind *>(real->data);
    // The bind is tied to the integer column c2 but flagged as a double. If it were bound as that
    // column, 19.97 would become an integer, and c2 < 19 would lose the rows where c2 is 19.
    real_bind->column = m.qcol(s.a, s.c2);
    real_bind->flags |= QPS_BIND_COLUMN | QPS_BIND_DOUBLE;
    // Two sets without values. An empty list in parentheses is avoided: IN becomes c2 <> c2, which
    // holds for no row, and NOT IN becomes k1 = k1, which holds wherever k1 is not null. Neither
    // form takes a bind.
    QpOperand *none = m.fixset({}), *none_too = m.fixset({});
    QpOperand *day = m.bind(739047), *tag = m.bind("ab");
    // The binds on the right are not tied to a column by the test. The generator has to take it
    // from the grouped column on the left, also when that is inside an aggregate, as with MIN(c1).
    QpExprNode *having = m.where({m.cond(m.grp(m.qcol(s.a, dt)), QP_LT, day),
                                  m.cond(m.grp(m.qcol(s.a, s.c1, 74)), QP_GT, tag)});
    Generated g = select_of(s, server.mal_id, {m.qcol(s.a, dt), m.qcol(s.a, s.c2, 274), m.qcol(s.a, r1, 282)}, {s.a},
                            m.where({m.cond(m.col(s.a, s.c2), QP_LT, real), m.cond(m.col(s.a, s.c2), QP_IN, none),
                                     m.cond(m.col(s.a, s.k1), QP_NOT_IN, none_too)}),
                            [&](QdbSelectRequest &r) {
                                static uint16_t group[] = {1};
                                r.group = group;
                                r.nr_group = 1;
                                r.having = having;
                            });
    ASSERT_NE(g.cursor, nullptr) << server.log();
    // TRUNC is written around the average of the integer column and not around that of the double
    // column. The select list, the empty sets and the grouped comparisons are checked in one text.
    EXPECT_EQ(g.text, "SELECT a.dt,TRUNC(AVG(a.c2)),AVG(a.r1) FROM t1 a  WHERE (a.c2 < ?) AND a.c2 <> a.c2 AND "
                      "a.k1 = a.k1 GROUP BY a.dt HAVING (a.dt < ?) AND (MIN(a.c1) > ?)");
    const QdbBindList &in = g.cursor->input1;
    // One input for the real value and two from HAVING; the empty sets add nothing, which moves
    // the date to entry 1.
    ASSERT_EQ(in.count, 3) << g.text;
    EXPECT_EQ(in.entries[0].column, nullptr);
    EXPECT_EQ(in.entries[0].spec.type, DBS_T_DOUBLE);
    EXPECT_FALSE(in.entries[0].flags & (QDB_B_DOUBLE_VALUE | QDB_B_COLUMN));
    EXPECT_EQ(*static_cast<const double *>(in.entries[0].data), 19.97);
    EXPECT_EQ(in.entries[1].column, dt);
    EXPECT_EQ(in.entries[2].column, s.c1);
    // A real bound as a double is no reason to make the statement again.
    EXPECT_TRUE(qdb_inputs_fit(g.cursor));
}

TEST_F(Shapes, NullFlagsOfTheInputs)
{
    Schema s;
    auto &m = s.m;
    // One record for each state a delivered column can have. The columns point at them through
    // eval[0], so the array must live until the flags have been set.
    QpsBindOutEntry states[4] = {};
    const uint8_t state[4] = {QPB_VALUE, QPB_NULL, QPB_CLEARED, QPB_UNREF};
    std::vector<QpsBind *> binds;
    for (int i = 0; i < 4; ++i) {
        states[i].state = state[i];
        QpsColumn *c = m.qcol(s.b, s.d1);
        c->eval[0] = reinterpret_cast<intptr_t>(&states[i]);
        binds.push_back(m.bind_of(m.op(QPS_COL, c)));
    }
    binds.push_back(m.bind_of(m.op(QP_NULLVALUE, nullptr)));
    binds.push_back(m.bind_of(m.number(3)));
    // All descriptors but the first start with the null flag on. The last, a plain number,
    // therefore shows that an old flag is taken away, not just that new ones are set.
    QdbBindDescriptor d[6] = {};
    for (auto &x : d)
        x.flags = QDB_B_NULL;
    d[0].flags = 0;
    QdbBindList list{d, 6, 1, 0, nullptr};
    qdb_set_NULLs_on_inputs(binds.data(), &list);
    // Only a column with a value and the number 3 count as not null; a cleared and an unreferenced
    // row are treated like a null one.
    const bool expected[6] = {false, true, true, true, true, false};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ((d[i].flags & QDB_B_NULL) != 0, expected[i]) << i;
}

// A column of another table with a value is read where its view delivered
// it, in its row form, at each execution: a subquery asked once per outer
// row binds that row's value.
TEST_F(Shapes, AColumnInputReadsTheValueItsViewDelivered)
{
    Schema s;
    auto &m = s.m;
    unsigned char first[20] = "pq", second[20] = "zz";
    QpsBindOutEntry e{};
    e.state = QPB_VALUE;
    e.dest = first;
    QpsColumn *c = m.qcol(s.b, s.d1);
    c->eval[0] = reinterpret_cast<intptr_t>(&e);
    std::vector<QpsBind *> binds{m.bind_of(m.op(QPS_COL, c))};
    QdbBindDescriptor d{};
    d.column = s.d1;
    // Two flags describe how the data was to be read before: in native form and through a pointer.
    // The delivered value lies in the row itself, so both must be gone after the call, while the
    // unrelated third flag stays.
    d.flags = QDB_B_NATIVE | QDB_B_INDIRECT | QDB_B_PLACEHOLDER;
    QdbBindList list{&d, 1, 1, 0, nullptr};
    qdb_set_NULLs_on_inputs(binds.data(), &list);
    EXPECT_EQ(d.data, first);
    EXPECT_EQ(d.flags, QDB_B_PLACEHOLDER);
    // Moving the destination imitates the next outer row. The address has to be read again at each
    // call; keeping the one from the first would bind the value of an earlier row.
    e.dest = second;
    qdb_set_NULLs_on_inputs(binds.data(), &list);
    EXPECT_EQ(d.data, second);
    e.state = QPB_NULL;
    qdb_set_NULLs_on_inputs(binds.data(), &list);
    EXPECT_NE(d.flags & QDB_B_NULL, 0);
}

// ---------------------------------------------------------------- index choice

TEST_F(Shapes, IndexWeights)
{
    use_dialect(false);
    Model m;
    DbsColumn *a = m.column("a", DBS_T_LONG, 4), *b = m.column("b", DBS_T_LONG, 4);
    // Index 1 is on (a,b) and index 2 on b. With a equal and b in a range, index 1 gets 10 for its
    // first part and 5 times 0.5 for its second, together 12.5, against 5 for index 2.
    DbsTableDD *dd = m.table_dd("tw", {a, b}, {{a, b}, {b}});
    // The column arrays end with a null pointer, which takes the place of a count.
    const DbsColumn *eq_a[] = {a, nullptr}, *rg_b[] = {b, nullptr}, *eq_b[] = {b, nullptr};
    DbsIndex *best = get_best_index_from_cols(eq_a, rg_b, dd);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->number, 1);   // 10 + 2.5 against 5
    DbsTableDD *only2 = m.table_dd("tx", {a, b}, {{a, b}});
    EXPECT_EQ(get_best_index_from_cols(eq_b, nullptr, only2), nullptr);   // second part only: weight 0
    // Both indexes begin with b and get 10 for it; the unused second part of the first adds
    // nothing.
    DbsTableDD *twins = m.table_dd("ty", {a, b}, {{b, a}, {b}});
    best = get_best_index_from_cols(eq_b, nullptr, twins);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->number, 1);   // a tie goes to the earlier index

    QpsTable *t = m.table(dd, "a", 0);
    // The same sets of columns, now taken from a condition list: the equality on a and the
    // comparison on b must lead to the same index as the direct call.
    QpExprNode *w = m.where({m.cond(m.col(t, a), QP_EQ, m.bind(1)), m.cond(m.col(t, b), QP_CGT, m.bind(2))});
    best = get_index_from_where_list(w, t);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->number, 1);
    // With OR neither condition has to hold for a row, so an index on one of the columns would
    // miss rows that the other condition admits.
    QpExprNode *orlist = m.list({m.cond(m.col(t, a), QP_EQ, m.bind(1)), m.cond(m.col(t, b), QP_EQ, m.bind(2))}, true);
    EXPECT_EQ(get_index_from_where_list(orlist, t), nullptr);

    // b is the second part of index 1 but the first of index 2, and a key on b alone can use the
    // second only. The data pointer may be null, since the choice looks at the columns.
    QdbBindDescriptor keys[1] = {key(b, nullptr)};
    QdbBindList kl{keys, 1, 1, 0, nullptr};
    best = get_index_for_simple_statement(dd, &kl);
    ASSERT_TRUE(best);
    EXPECT_EQ(best->number, 2);
}

TEST_F(Shapes, IndexOfOrderByAndHints)
{
    use_dialect(false);
    Schema s;
    auto &m = s.m;
    std::vector<QpsColumn *> items{m.qcol(s.a, s.k1), m.qcol(s.a, s.k2), m.qcol(s.a, s.c2)};
    std::vector<QpsTable *> tables{s.a};
    QdbSelectRequest r = complex_select(s, items, tables, nullptr, server.mal_id);
    // All three positions lead to k1, k2 and c2. Index 1 covers just the first two of them, index
    // 2 has the three in this order and is taken, with direction 1 for ascending.
    QpsOrderEntry order[3] = {{1, 0}, {2, 0}, {3, 0}};
    r.order = order;
    r.nr_order = 3;
    QpsTable *t = nullptr;
    int direction = 0;
    DbsIndex *x = get_index_from_orderby_list(&r, &t, &direction);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->number, 2);
    EXPECT_EQ(t, s.a);
    EXPECT_EQ(direction, 1);
    // The request refers to this array, so changing it here changes the next call. An index can be
    // read forwards or backwards but not both ways at once, so no index gives this order.
    order[1].descending = 1;
    EXPECT_EQ(get_index_from_orderby_list(&r, &t, &direction), nullptr);   // mixed directions

    QueryHints hints{};
    ASSERT_EQ(createList(&hints.index_hints, server.mal_id), 0);
    uint8_t two[2] = {1, 2};
    QpsIndexHint h{s.a, 2, 2, two};
    insertList(hints.index_hints, &h);
    EXPECT_EQ(get_index_from_qp_hints(&hints, &t, &direction), nullptr);   // two alternatives
    // The list refers to h itself, so lowering the count leaves a hint that names one index. The
    // hint's flag 2 then comes back as the direction.
    h.count = 1;
    x = get_index_from_qp_hints(&hints, &t, &direction);
    ASSERT_TRUE(x);
    EXPECT_EQ(x->number, 1);
    EXPECT_EQ(direction, 2);
}

// An ORDER BY that an index gives becomes the query's index hint, with
// the first-rows goal, unless the query chose its plan itself.
TEST_F(Shapes, OrderByIndexBecomesAHint)
{
    use_dialect(false);
    for (bool chosen : {false, true}) {
        Schema s;
        auto &m = s.m;
        // Static, so that the lambda can use it without capturing it and it outlives the cursor
        // that is given its address.
        static QueryHints hints;
        hints = {};
        hints.array_fetch = -1;
        hints.row_mode = chosen ? 2 : 0;
        static QpsOrderEntry order[2] = {{1, 1}, {2, 1}};
        Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.k1), m.qcol(s.a, s.k2)}, {s.a}, nullptr,
                                [](QdbSelectRequest &r) {
                                    r.hints = &hints;
                                    r.order = order;
                                    r.nr_order = 2;
                                });
        // The text is the same in both runs. What the index choice changes is the hint record,
        // which is why that is looked at afterwards.
        EXPECT_EQ(g.text, "SELECT a.k1,a.k2 FROM t1 a  ORDER BY 1 DESC,2 DESC");
        auto *h = hints.index_hints ? static_cast<QpsIndexHint *>(firstList(hints.index_hints)) : nullptr;
        if (chosen) {
            EXPECT_EQ(h, nullptr);
            EXPECT_EQ(hints.row_mode, 2);
            continue;
        }
        // Both order entries are descending and match index 1 on (k1,k2), so the new hint names
        // that index with flag 2; the goal for the first rows shows as row_mode 1.
        ASSERT_TRUE(h);
        EXPECT_EQ(h->table, s.a);
        EXPECT_EQ(h->flag, 2);
        ASSERT_EQ(h->count, 1);
        EXPECT_EQ(h->index[0], 1);
        EXPECT_EQ(hints.row_mode, 1);
    }
}

// The driver log's SQL class shows every statement as it is prepared.
TEST_F(Shapes, TheSqlLogShowsEveryText)
{
    // The driver record keeps a pointer to this string's characters, so the string must live until
    // logging has ended; the pointer is cleared once it has.
    std::string path = server.root.path("log/dbs.log");
    static_server.dbslog = DBSLOG_SQL | DBSLOG_PLAN;
    static_server.dbslog_name = path.data();
    ASSERT_EQ(dbs_init_logging(), 0);
    std::vector<std::string> texts;
    for (const Shape &shape : shapes())
        for (bool numbered : {false, true}) {
            use_dialect(numbered);
            Schema s;
            texts.push_back(shape.make(s, server.mal_id).text);
        }
    // Logging is ended before the file is read, so that the test sees the whole log.
    dbs_exit_logging();
    static_server.dbslog = 0;
    static_server.dbslog_name = nullptr;
    std::string log = server.root.read("log/dbs.log");
    for (const std::string &t : texts)
        EXPECT_NE(log.find("\nSQL> " + t + "\nPlan : 0"), std::string::npos) << t;
}

// Many outer-join trees: the clause is written whole, its trace is cut.
TEST_F(Shapes, ManyOuterJoins)
{
    use_dialect(false);
    Schema s;
    auto &m = s.m;
    std::vector<QpsTable *> tables{s.a};
    std::vector<QpCondition *> conds;
    std::vector<QpsColumn *> items{m.qcol(s.a, s.c1)};
    // Each table gets an alias of its own and is joined to a by the same column, so there are 300
    // joins that all start from one table.
    for (int i = 0; i < 300; ++i) {
        char alias[3];
        qps_table_alias(i + 1, alias);
        QpsTable *t = m.table(s.t2, alias, i + 1);
        tables.push_back(t);
        conds.push_back(m.cond(m.col(t, s.bk1), QP_REF_CLEAR, m.col(s.a, s.k1)));
    }
    QdbSelectRequest r = complex_select(s, items, tables, m.where(conds), server.mal_id);
    std::string path = server.root.path("log/dbs.log");
    static_server.dbslog = DBSLOG_DEBUG;
    static_server.dbslog_name = path.data();
    ASSERT_EQ(dbs_init_logging(), 0);
    // Written into a larger buffer than usual, so that the length of the clause is no reason to
    // refuse the statement.
    Generated g = generate(r, qdb_open_select_cursor, 64000);
    dbs_exit_logging();
    static_server.dbslog = 0;
    static_server.dbslog_name = nullptr;
    std::string log = server.root.read("log/dbs.log");
    size_t at = log.find("AOJ: List of OJs = ");
    ASSERT_NE(at, std::string::npos);
    size_t end = log.find('\n', at);
    ASSERT_NE(end, std::string::npos);
    // The trace has room for QDB_OJ_TRACE_SIZE, 1024 bytes, of which one is the terminator. The
    // statement must not suffer from this limit.
    EXPECT_EQ(end - at - std::strlen("AOJ: List of OJs = "), 1023u);   // the trace is cut at its room
    EXPECT_EQ(g.text.rfind("SELECT a.c1 FROM ", 0), 0u) << g.text;
    // One opening parenthesis stands before the joins for each of the 300, and nothing else in
    // this statement writes any. Together with the closing one at the very end this shows that the
    // clause was not cut with its trace.
    EXPECT_EQ(std::count(g.text.begin(), g.text.end(), '('), 300);
    EXPECT_EQ(g.text.back(), ')');
}

// ---------------------------------------------------------------- cursor layer

TEST_F(Shapes, ArraySizes)
{
    use_dialect(false);
    // Rows asked for and rows fetched: 5000 are brought down to 1000; a buffer hint of 10 rows
    // goes before the number asked for; 50 is taken as it is; 0 gives the default of 100 from the
    // properties; and an array fetch hint of 0 turns array fetch off, leaving a single row.
    const struct {
        int asked;
        int with_rows;
        int array_fetch_hint;
        int size;
    } cases[] = {{5000, 0, -1, 1000}, {5000, 10, -1, 10}, {50, 0, -1, 50}, {0, 0, -1, 100}, {500, 0, 0, 1}};
    for (const auto &c : cases) {
        Schema s;
        auto &m = s.m;
        static QdbOutputColumn out[1];
        out[0] = {s.c1, nullptr, nullptr, nullptr, {}, 0x08};
        static QdbOutputList outs;
        outs = {out, 1, static_cast<uint16_t>(c.asked), 0, nullptr};
        static QueryHints hints;
        hints = {};
        hints.array_fetch = c.array_fetch_hint;
        hints.buffer_rows = c.with_rows;
        Generated g = select_of(s, server.mal_id, {m.qcol(s.a, s.c1)}, {s.a}, nullptr, [](QdbSelectRequest &r) {
            r.output = &outs;
            r.hints = &hints;
        });
        ASSERT_TRUE(g.cursor) << g.text;
        EXPECT_EQ(g.cursor->output.array_size, c.size) << c.asked << " " << c.with_rows;
        // Array fetch is expected in the plan in each case but the last, the one that has both a
        // size of 1 and the hint of 0.
        EXPECT_EQ((g.cursor->plan & QDB_PLAN_ARRAY_FETCH) != 0, c.size != 1 || c.array_fetch_hint != 0);
        EXPECT_FALSE(g.cursor->plan & QDB_PLAN_INPUT1);   // no binds: the empty list is dropped
        // every row of the array has its own element
        ASSERT_TRUE(g.cursor->output.columns[0].rows);
        if (c.size > 1) {
            // Rows of a text column lie 21 bytes apart: the 20 of c1 and one for the terminator.
            // The test needs a second row, so it is skipped for a size of 1.
            EXPECT_EQ(static_cast<char *>(g.cursor->output.columns[0].rows[1]) -
                          static_cast<char *>(g.cursor->output.columns[0].rows[0]),
                      21);
        }
    }
}

TEST_F(Shapes, ArrayInsertAndTheMissingAlignSlot)
{
    use_dialect(false);
    Schema s;
    Generated g = shapes()[2].make(s, server.mal_id);
    ASSERT_TRUE(g.cursor);
    EXPECT_TRUE(g.cursor->plan & QDB_PLAN_ARRAY_INSERT);
    // The dialect allows 100 rows for each insert, but the list's own array size of 1 is
    // respected. The plan still counts as an array insert.
    EXPECT_EQ(g.cursor->input2.array_size, 1);   // the value list asked for one row
    EXPECT_EQ(g.cursor->input2.count, 3);
    // Taken away after the first insert has worked, so the refusal that follows can only come from
    // the missing slot. The next Server fills it again.
    static_server.functions.align = nullptr;
    Schema s2;
    g = shapes()[2].make(s2, server.mal_id);
    std::string log = server.log();
    EXPECT_EQ(g.text, "ERROR 215");
    EXPECT_NE(log.find("db_align"), std::string::npos);
}

// A DBMS layer over the embedded database, enough to run the steps of an
// iterative select: open through the cursor layer, execute with the
// cursor's binds, fetch one row at a time into the output buffers.
struct StepDbms {
    // The slots are plain functions without a place for an object, so they reach the running
    // instance through this pointer. It allows one StepDbms at a time.
    static StepDbms *current;
    Database db;
    // The statement and its text buffer are kept with the prepared SQLite statement until the
    // cursor is closed, since the cursor layer goes on working with them.
    struct Open {
        std::shared_ptr<std::vector<char>> buffer;
        std::shared_ptr<QdbStatement> statement;
        sqlite3_stmt *stmt = nullptr;
    };
    std::map<QdbCursor *, Open> cursors;
    std::vector<std::string> texts;
    int prepares = 0;

    // Takes the kind of action, the request and a place for the cursor, as the layer's open slot
    // does. It is used for the parent and again for each further step, so texts and prepares
    // record how many statements an iteration really needs.
    static int open(void *kind, void *request, void *out)
    {
        if (*static_cast<int *>(kind) != QDB_ACT_SELECT)
            return -1;
        Open o;
        o.statement = new_statement(o.buffer, 16000);
        QdbCursor *c = nullptr;
        if (qdb_open_select_cursor(static_cast<QdbSelectRequest *>(request), &c, o.statement.get()) < 0)
            return -1;
        current->texts.push_back(o.statement->text);
        o.stmt = current->db.prepare(o.statement->text);
        current->prepares++;
        if (!o.stmt)
            return -1;
        c->state |= QDB_CUR_OPEN;
        current->cursors[c] = o;
        *static_cast<void **>(out) = c;
        return 0;
    }
    static int exec(void *cursor, void *, void *)
    {
        auto *c = static_cast<QdbCursor *>(cursor);
        // Puts the cursor back to its first step before anything is run; otherwise a second
        // execution would go on where the last one ended.
        qdb_reset_iteration(c);
        Open &o = current->cursors[c];
        // SQLite refuses new values for a statement that has been stepped and not reset, so the
        // reset comes before the binds. The null flags are brought up to date before them too,
        // because bind_value looks at those flags first.
        sqlite3_reset(o.stmt);
        qdb_set_NULLs_on_inputs(c->binds, &c->input1);
        for (int i = 0; i < c->input1.count; ++i)
            bind_value(o.stmt, i + 1, c->input1.entries[i]);
        c->state |= QDB_CUR_ACTIVE;
        return 0;
    }
    static int fetch(void *cursor, void *, void *)
    {
        auto *c = static_cast<QdbCursor *>(cursor);
        Open &o = current->cursors[c];
        // The end of the rows is reported as -1 with the error number 110. That is the sign on
        // which the loop in rows() asks for the next step.
        if (sqlite3_step(o.stmt) != SQLITE_ROW) {
            dbs_errno = 110;
            return -1;
        }
        // Writes into row 0 of each output column, which is enough because this layer fetches one
        // row at a time. The columns are taken as 4-byte integers, so a test with texts could not
        // use it.
        for (int i = 0; i < c->output.count; ++i)
            *static_cast<int32_t *>(c->output.columns[i].rows[0]) = sqlite3_column_int(o.stmt, i);
        return 0;
    }
    static int close(void *cursor, void *, void *)
    {
        auto *c = static_cast<QdbCursor *>(cursor);
        sqlite3_finalize(current->cursors[c].stmt);
        current->cursors.erase(c);
        return 0;
    }
    StepDbms()
    {
        current = this;
        static_server.functions.open_sql_cursor = open;
        static_server.functions.exec_sql_cursor = exec;
        static_server.functions.fetch_sql_cursor = fetch;
        static_server.functions.close_sql_cursor = close;
    }
    // Finalizes what is still open before the database member is destroyed: SQLite does not close
    // a connection that still has prepared statements.
    ~StepDbms()
    {
        for (auto &[c, o] : cursors)
            sqlite3_finalize(o.stmt);
        current = nullptr;
    }
    // The DBMS layer's fetch loop: the parent serves step 1, the layer
    // steps on when a step runs dry.
    std::vector<std::string> rows(QdbCursor *c)
    {
        std::vector<std::string> out;
        exec(c, nullptr, nullptr);
        for (;;) {
            // With 1 this asks who has to fetch. A result of 1 means the parent itself, a negative
            // one that there is nothing more, and anything else that a later step has already put
            // its row into the parent's buffers. Once the parent runs dry, the call with 2 moves
            // on and brings the first row of the next step that has one.
            int r = qdb_do_iteration_step(c, 1);
            if (r == 1) {
                if (fetch(c, nullptr, nullptr) < 0) {
                    if (qdb_do_iteration_step(c, 2) < 0)
                        break;
                }
            } else if (r < 0) {
                break;
            }
            // Whichever step found the row, it is read from the parent's output columns, so a
            // caller does not notice the change of statement.
            std::string row;
            for (int i = 0; i < c->output.count; ++i)
                row += (i ? "," : "") + std::to_string(*static_cast<int32_t *>(c->output.columns[i].rows[0]));
            out.push_back(row);
        }
        return out;
    }
};
StepDbms *StepDbms::current = nullptr;

TEST_F(Shapes, ThreeStepIterativeSelect)
{
    use_dialect(false);
    qdb_sql_properties.get_idxopt_info = idxopt_none;
    static std::string resource = "iterative/keystart";
    static_server.concat_expr = resource.data();
    StepDbms dbms;
    // From key (1,2,3) upwards. Step 1 takes k1 = 1, k2 = 2 and c2 >= 3, which gives the rows
    // ending in 3 and 7; step 2 takes k1 = 1 and k2 > 2, which gives (1,3,0); step 3 takes k1 > 1,
    // which gives (2,0,1). Rows (1,2,2) and (0,9,9) lie before the key and belong to no step.
    dbms.db.exec("INSERT INTO t1 VALUES (1,2,'',2); INSERT INTO t1 VALUES (1,2,'',3); INSERT INTO t1 VALUES (1,2,'',7);"
                 "INSERT INTO t1 VALUES (1,3,'',0); INSERT INTO t1 VALUES (2,0,'',1); INSERT INTO t1 VALUES (0,9,'',9);");
    Schema s;
    auto &m = s.m;
    std::vector<QpsColumn *> items{m.qcol(s.a, s.k1), m.qcol(s.a, s.k2), m.qcol(s.a, s.c2)};
    std::vector<QpsTable *> tables{s.a};
    QpOperand *x = m.bind(1), *y = m.bind(2), *z = m.bind(3);
    QdbSelectRequest r = complex_select(
        s, items, tables,
        m.where({m.cond(m.comb({m.col(s.a, s.k1), m.col(s.a, s.k2), m.col(s.a, s.c2)}), QP_GE, m.comb({x, y, z}))}),
        server.mal_id);
    // The order follows index 2 on (k1,k2,c2), the columns of the combined key. It is what makes
    // the iteration possible: each step returns its rows in order, and every row of a step sorts
    // before those of the next.
    QpsOrderEntry order[3] = {{1, 0}, {2, 0}, {3, 0}};
    r.order = order;
    r.nr_order = 3;
    QdbOutputColumn out[3] = {{s.k1, nullptr, nullptr, nullptr, {}, 0x08},
                              {s.k2, nullptr, nullptr, nullptr, {}, 0x08},
                              {s.c2, nullptr, nullptr, nullptr, {}, 0x08}};
    QdbOutputList outs{out, 3, 1, 0, nullptr};
    r.output = &outs;
    void *opened = nullptr;
    ASSERT_EQ(dbs_sql_open_cursor(QDB_ACT_SELECT, &r, &opened), 0) << dbs_message_text();
    auto *c = static_cast<QdbCursor *>(opened);
    ASSERT_TRUE(c->plan & QDB_PLAN_ITER_PARENT);
    // One step for each part of the combined key.
    EXPECT_EQ(c->steps, 3);
    const std::vector<std::string> expected{"1,2,3", "1,2,7", "1,3,0", "2,0,1"};
    EXPECT_EQ(dbms.rows(c), expected);
    ASSERT_EQ(dbms.texts.size(), 3u);
    const char *head = "SELECT a.k1,a.k2,a.c2 FROM t1 a  WHERE ";
    // The steps drop the last key part one by one. Only the first includes the key itself, with
    // >=; the later ones use > because their equal rows were covered before. The ORDER BY is
    // repeated in each.
    EXPECT_EQ(dbms.texts[0], std::string(head) + "(a.k1 = ? AND a.k2 = ? AND a.c2 >= ?) ORDER BY 1,2,3");
    EXPECT_EQ(dbms.texts[1], std::string(head) + "(a.k1 = ? AND a.k2 > ?) ORDER BY 1,2,3");
    EXPECT_EQ(dbms.texts[2], std::string(head) + "(a.k1 > ?) ORDER BY 1,2,3");
    // executing the parent again starts at step 1 and reuses the children
    EXPECT_EQ(dbms.rows(c), expected);
    // Still three statements after two complete runs: the later steps were executed again and not
    // opened again.
    EXPECT_EQ(dbms.prepares, 3);
    // Closes the cursors of the later steps and leaves the parent, the one cursor still in the
    // map, which the destructor finalizes.
    EXPECT_EQ(qdb_close_iteration_cursors(c), 0);
    EXPECT_EQ(dbms.cursors.size(), 1u);

    // descending order: the fallback plan, no iteration
    Schema s2;
    auto &m2 = s2.m;
    std::vector<QpsColumn *> items2{m2.qcol(s2.a, s2.k1), m2.qcol(s2.a, s2.k2), m2.qcol(s2.a, s2.c2)};
    std::vector<QpsTable *> tables2{s2.a};
    QdbSelectRequest r2 = complex_select(
        s2, items2, tables2,
        m2.where({m2.cond(m2.comb({m2.col(s2.a, s2.k1), m2.col(s2.a, s2.k2)}), QP_GT, m2.comb({m2.bind(1), m2.bind(2)}))}),
        server.mal_id);
    // The steps above go from the key upwards and would give the rows in the wrong order here, so
    // the second plan of the resource, keystart, has to be used.
    QpsOrderEntry desc[3] = {{1, 1}, {2, 1}, {3, 1}};
    r2.order = desc;
    r2.nr_order = 3;
    Generated g = generate(r2, qdb_open_select_cursor);
    // Traced for row (1,2): it passes k1 >= 1 and k2 >= 2, and the closing list of <> then removes
    // it, as > demands. k1 is written three times and k2 twice, each with a placeholder of its
    // own, so this text has five inputs for two binds.
    EXPECT_EQ(g.text, std::string("SELECT a.k1,a.k2,a.c2 FROM t1 a  WHERE (a.k1 >= ? AND (a.k1 > ? OR (a.k2 >= ?)) "
                                  "AND ( ( a.k1 <> ? OR a.k2 <> ? ) )) ORDER BY 1 DESC,2 DESC,3 DESC"));
    EXPECT_FALSE(g.cursor->plan & QDB_PLAN_ITER_PARENT);
}

}  // namespace
