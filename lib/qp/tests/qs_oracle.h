// The oracle of the Level-1 tests: two tables in two companies filled from
// a seed (unique and duplicate indexes, a combined key, texts with trailing
// blanks), random queries written both as query streams and as SQL, and the
// comparison of a driver's rows with the rows SQLite gives (texts COLLATE
// RTRIM; multisets, in order where the query orders).
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string_view>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/tests/qs_stream.h"

namespace qs_oracle {

using dbs_test::DdPayload;
using qs_test::Q;

// One output column as the test reads it back: a long or a text.
struct OutCol {
    int kind, table;
    std::string name;
    int type, size;
};

using Row = std::vector<std::string>;

struct Reply {
    int item = -1;
    int32_t id = -1, error = 0;
    std::string message;
    std::vector<Row> rows;
};

inline int32_t be32(const std::string &s, size_t at)
{
    return int32_t(uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
                   uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]));
}

inline std::string rtrim(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}


// The rows of a reply item 221 or 222 (after its tag) in the given layout:
// reduced rows, numbers of type 3 as decimal texts, texts without their
// trailing blanks; a column without a value (NULL) reads as a 4GL variable
// shows it, 0 or the empty text. A block that is not such rows gives no row
// and a test failure.
inline void read_rows(const std::string &b, size_t at, const std::vector<OutCol> &layout, std::vector<Row> &rows)
{
    if (at + 4 > b.size())
        return;
    uint32_t used = static_cast<uint32_t>(be32(b, at));
    if (!used || at + 8 > b.size())
        return;
    int32_t n = be32(b, at + 4);
    std::vector<qs_test::RdsCol> cols;
    for (const OutCol &c : layout) cols.push_back({c.type, c.size});
    std::vector<std::vector<qs_test::RdsValue>> values;
    if (!qs_test::read_reduced(b.substr(at + 8, used), n, cols, values)) {
        ADD_FAILURE() << "a reply block of " << used << " bytes is not " << n << " reduced rows";
        return;
    }
    for (const auto &v : values) {
        Row row;
        for (size_t i = 0; i < layout.size(); ++i) {
            bool value = v[i].state == 1;
            if (layout[i].type == 3)
                row.push_back(value ? std::to_string(be32(v[i].bytes, 0)) : "0");
            else
                row.push_back(value ? rtrim(v[i].bytes) : "");
        }
        rows.push_back(row);
    }
}

// t1: a long (unique), b long, s text(6); index 2 on b, index 3 on (b, s).
inline DdPayload t1_dd(int company)
{
    DdPayload p;
    p.table = "lone";
    p.company = company;
    p.col("a", 4, 3).col("b", 4, 3).col("s", 6, 6).index(1, 0, {0}).index(2, 1, {1}).index(3, 1, {1, 2});
    return p;
}
inline std::string t1_row(int a, int b, const std::string &s)
{
    std::string t = s;
    t.resize(6, ' ');
    return Q().be32(a).be32(b).b + t;
}

// t2: k long (unique), a long (index 2, duplicates), v text(4).
inline DdPayload t2_dd(int company)
{
    DdPayload p;
    p.table = "ltwo";
    p.company = company;
    p.col("k", 4, 3).col("a", 4, 3).col("v", 4, 6).index(1, 0, {0}).index(2, 1, {1});
    return p;
}
inline std::string t2_row(int k, int a, const std::string &v)
{
    std::string t = v;
    t.resize(4, ' ');
    return Q().be32(k).be32(a).b + t;
}

struct Sqlite {
    sqlite3 *db = nullptr;
    Sqlite() { sqlite3_open(":memory:", &db); }
    ~Sqlite() { sqlite3_close(db); }
    void exec(const std::string &sql)
    {
        char *error = nullptr;
        if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << (error ? error : "");
            sqlite3_free(error);
        }
    }
    std::vector<Row> rows(const std::string &sql)
    {
        std::vector<Row> out;
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << sql << ": " << sqlite3_errmsg(db);
            return out;
        }
        while (sqlite3_step(st) == SQLITE_ROW) {
            Row r;
            for (int i = 0; i < sqlite3_column_count(st); ++i) {
                const unsigned char *t = sqlite3_column_text(st, i);
                r.push_back(rtrim(t ? reinterpret_cast<const char *>(t) : ""));
            }
            out.push_back(r);
        }
        sqlite3_finalize(st);
        return out;
    }
};

// A random condition written twice: as query-stream items and as SQL.
struct Cond {
    Q items;
    std::string sql;
};

struct Gen {
    std::mt19937 rng;
    // LIKE conditions among the random ones (a database that takes a LIKE
    // with patterns of its own cannot answer them).
    bool likes = true;
    explicit Gen(uint32_t seed) : rng(seed) {}
    int pick(int n) { return static_cast<int>(rng() % static_cast<uint32_t>(n)); }
    const char *texts[6] = {"", "p", "p ", "q", "pq", "zz"};

    // One comparison on a column of table `t` (0-based) named `col`.
    Cond atom(int t, const std::string &alias, bool text_column_allowed = true)
    {
        static const int ops[] = {1, 2, 3, 4, 5, 6};
        static const char *sql_ops[] = {"=", "<>", ">", ">=", "<", "<="};
        Cond c;
        int kind = pick(text_column_allowed ? 4 : 3);
        if (kind == 3) {
            int o = pick(6);
            const char *v = texts[pick(6)];
            c.items.op(ops[o]).col(t, "s").str(v);
            c.sql = alias + ".s " + sql_ops[o] + " '" + v + "'";
            return c;
        }
        std::string col = t == 0 ? (pick(2) ? "a" : "b") : (pick(2) ? "k" : "a");
        if (kind == 2) {
            int lo = pick(44) - 2, hi = lo + pick(12);
            c.items.op(17).col(t, col).range().lng(lo).lng(hi);
            c.sql = alias + "." + col + " BETWEEN " + std::to_string(lo) + " AND " + std::to_string(hi);
            return c;
        }
        int o = pick(6);
        int v = col == "b" ? pick(8) - 1 : pick(44) - 2;
        c.items.op(ops[o]).col(t, col).lng(v);
        c.sql = alias + "." + col + " " + sql_ops[o] + " " + std::to_string(v);
        return c;
    }
    // A comparison of a group's COUNT(*), MIN(a), MAX(a), SUM(a) or AVG(a)
    // with a number.
    Cond aggregate_atom(const std::string &alias)
    {
        static const int ops[] = {1, 2, 3, 4, 5, 6};
        static const char *sql_ops[] = {"=", "<>", ">", ">=", "<", "<="};
        static const struct { int kind; const char *column, *sql; } aggregates[] = {
            {7, "", "COUNT(*)"}, {1, "a", "MIN"}, {2, "a", "MAX"}, {3, "a", "SUM"}, {5, "a", "AVG"}};
        const auto &a = aggregates[pick(5)];
        int o = pick(6);
        int v = a.kind == 7 ? pick(6) : a.kind == 3 ? pick(120) : pick(44) - 2;
        Cond c;
        c.items.op(ops[o]).aggregate(0, a.column, a.kind).lng(v);
        c.sql = a.kind == 7 ? std::string(a.sql) : std::string(a.sql) + "(" + alias + "." + a.column + ")";
        // The average of an integer column is the truncated integer quotient.
        if (a.kind == 5)
            c.sql = "CAST(" + c.sql + " AS INTEGER)";
        c.sql += std::string(" ") + sql_ops[o] + " " + std::to_string(v);
        return c;
    }
    // A HAVING condition: one comparison, or an AND or OR list of two.
    Cond having(const std::string &alias)
    {
        Cond x = aggregate_atom(alias);
        Cond c;
        int form = pick(3);
        if (form == 0) {
            c.items.having().add(x.items).end_expr();
            c.sql = x.sql;
            return c;
        }
        Cond y = aggregate_atom(alias);
        bool both = form == 1;
        c.items.having();
        if (both)
            c.items.and_().and_().add(x.items).and_().add(y.items);
        else
            c.items.or_().or_().add(x.items).or_().add(y.items);
        c.items.end_list().end_expr();
        c.sql = "(" + x.sql + (both ? " AND " : " OR ") + y.sql + ")";
        return c;
    }
    // A LIKE or NOT LIKE on the table's text column: its pattern in the
    // expression language for the query server, in SQL for SQLite. A
    // database of Level 2 takes no LIKE: the query server evaluates it.
    Cond like(int t, const std::string &alias)
    {
        static const char *starts[] = {"p", "q", "z"};
        const char *x = starts[pick(3)];
        bool negated = pick(3) == 0;
        std::string column = t == 0 ? "s" : "v";
        Cond c;
        c.items.op(negated ? 12 : 11).col(t, column).str(std::string("^") + x);
        c.sql = alias + "." + column + (negated ? " NOT LIKE '" : " LIKE '") + x + "%'";
        return c;
    }
    // A WHERE of where()'s kind, now and then with a LIKE beside it.
    Cond where_or_like(int t, const std::string &alias)
    {
        Cond w = where(t, alias);
        if (pick(3) != 0 || !likes)
            return w;
        Cond l = like(t, alias);
        // where() writes the WHERE tag, then one condition or an AND list.
        std::string body = w.items.b.substr(1, w.items.b.size() - 2);
        Cond c;
        c.items.where().and_();
        c.items.and_().add(l.items);
        if (!body.empty() && static_cast<unsigned char>(body[0]) == 161) {
            // An AND list: its members join the LIKE's list.
            c.items.raw(body.substr(1, body.size() - 2));
        } else {
            c.items.and_().raw(body);
        }
        c.items.end_list().end_expr();
        c.sql = l.sql + " AND (" + w.sql + ")";
        return c;
    }
    // An AND list of atoms, with an OR list among them now and then.
    Cond where(int t, const std::string &alias)
    {
        int n = 1 + pick(3);
        Cond c;
        if (n == 1 && pick(2)) {
            Cond a = atom(t, alias);
            c.items.where().add(a.items).end_expr();
            c.sql = a.sql;
            return c;
        }
        c.items.where().and_();
        std::string sql;
        for (int i = 0; i < n; ++i) {
            if (!sql.empty()) sql += " AND ";
            if (pick(4) == 0) {
                Cond x = atom(t, alias), y = atom(t, alias);
                c.items.and_().or_().or_().add(x.items).or_().add(y.items).end_list();
                sql += "(" + x.sql + " OR " + y.sql + ")";
            } else {
                Cond a = atom(t, alias);
                c.items.and_().add(a.items);
                sql += a.sql;
            }
        }
        c.items.end_list().end_expr();
        c.sql = sql;
        return c;
    }
};

inline const std::vector<OutCol> t1_all = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}, {0, 0, "s", 6, 6}};

inline void expect_same(std::vector<Row> got, std::vector<Row> want, const std::string &sql, uint32_t seed, int n,
                 bool ordered = false)
{
    if (!ordered) {
        std::sort(got.begin(), got.end());
        std::sort(want.begin(), want.end());
    }
    if (got == want)
        return;
    std::ostringstream m;
    m << "seed " << seed << " query " << n << ": " << sql << "\n got " << got.size() << " rows, want " << want.size();
    for (size_t i = 0; i < std::max(got.size(), want.size()) && i < 12; ++i) {
        m << "\n  ";
        if (i < got.size()) for (auto &v : got[i]) m << "[" << v << "]";
        m << "  |  ";
        if (i < want.size()) for (auto &v : want[i]) m << "[" << v << "]";
    }
    ADD_FAILURE() << m.str();
}


// The seed of a run: QS_ORACLE_SEED, else a fixed one, so that the suite's
// runs are repeatable (set QS_ORACLE_SEED=random for a new one); printed.
inline uint32_t oracle_seed()
{
    const char *env = std::getenv("QS_ORACLE_SEED");
    uint32_t seed = !env                              ? 20250611u
                    : std::string_view(env) == "random" ? std::random_device{}()
                                                        : static_cast<uint32_t>(std::strtoul(env, nullptr, 10));
    std::printf("oracle seed %u (QS_ORACLE_SEED)\n", seed);
    return seed;
}

// Fills both tables of both companies from the seed: into SQLite, and
// through `table` into the driver (its dictionary and its row images).
inline void fill_tables(uint32_t seed, Sqlite &lite,
                        const std::function<void(const DdPayload &, const std::vector<std::string> &)> &table)
{
    std::mt19937 rng(seed);
    lite.exec("CREATE TABLE lone (c INTEGER, a INTEGER, b INTEGER, s TEXT COLLATE RTRIM)");
    const char *texts[6] = {"", "p", "p ", "q", "pq", "zz"};
    for (int company = 1; company <= 2; ++company) {
        std::vector<std::string> rows;
        for (int a = 1; a <= 40; ++a) {
            if (rng() % 3 == 0) continue;
            int b = static_cast<int>(rng() % 6);
            std::string t = texts[rng() % 6];
            rows.push_back(t1_row(a, b, t));
            lite.exec("INSERT INTO lone VALUES (" + std::to_string(company) + ", " + std::to_string(a) + ", " +
                      std::to_string(b) + ", '" + t + "')");
        }
        // The driver gets the rows in another order than their keys', so
        // that rows of equal values in an index do not sit in key order.
        std::shuffle(rows.begin(), rows.end(), std::mt19937(seed ^ 0x5eedu));
        table(t1_dd(company), rows);
    }
    lite.exec("CREATE TABLE ltwo (c INTEGER, k INTEGER, a INTEGER, v TEXT COLLATE RTRIM)");
    for (int company = 1; company <= 2; ++company) {
        std::vector<std::string> rows;
        for (int k = 1; k <= 30; ++k) {
            if (rng() % 4 == 0) continue;
            int a = static_cast<int>(rng() % 42);
            std::string v = texts[rng() % 6];
            rows.push_back(t2_row(k, a, v));
            lite.exec("INSERT INTO ltwo VALUES (" + std::to_string(company) + ", " + std::to_string(k) + ", " +
                      std::to_string(a) + ", '" + v + "')");
        }
        std::shuffle(rows.begin(), rows.end(), std::mt19937(seed ^ 0x7eedu));
        table(t2_dd(company), rows);
    }
}

// One random query of a family, as the stream (with its fetch) and as SQL.
struct OracleQuery {
    Q q;
    std::string sql;
    std::vector<OutCol> layout;
    bool ordered = false;
    // An ORDER BY that may leave ties: the rows are compared as a multiset
    // and must come sorted by these columns (index in the layout, descending).
    std::vector<std::pair<int, bool>> keys;
};

// Whether rows come in the order of the keys: numbers (type 3) by value,
// texts by their bytes without trailing blanks.
inline bool sorted_by(const std::vector<Row> &rows, const std::vector<OutCol> &layout,
                      const std::vector<std::pair<int, bool>> &keys, size_t *at = nullptr)
{
    for (size_t i = 1; i < rows.size(); ++i) {
        int c = 0;
        for (size_t k = 0; k < keys.size() && c == 0; ++k) {
            size_t col = static_cast<size_t>(keys[k].first);
            const std::string &x = rows[i - 1][col], &y = rows[i][col];
            if (layout[col].type == 3) {
                long a = std::stol(x.empty() ? "0" : x), b = std::stol(y.empty() ? "0" : y);
                c = a < b ? -1 : a > b ? 1 : 0;
            } else {
                c = x < y ? -1 : x > y ? 1 : 0;
            }
            if (keys[k].second)
                c = -c;
        }
        if (c > 0) {
            if (at)
                *at = i;
            return false;
        }
    }
    return true;
}

// The driver's rows against SQLite's: in order, as a multiset sorted by the
// query's keys, or as a multiset.
inline void expect_same_rows(const std::vector<Row> &got, const std::vector<Row> &want, const OracleQuery &q,
                             const std::string &what, uint32_t seed, int n)
{
    if (q.keys.empty()) {
        expect_same(got, want, what, seed, n, q.ordered);
        return;
    }
    expect_same(got, want, what, seed, n, false);
    size_t at = 0;
    if (!sorted_by(got, q.layout, q.keys, &at)) {
        std::ostringstream m;
        m << "seed " << seed << " query " << n << ": " << what << "\n rows out of order at row " << at << ":";
        for (size_t i = at > 2 ? at - 2 : 0; i < got.size() && i < at + 2; ++i) {
            m << "\n  ";
            for (auto &v : got[i]) m << "[" << v << "]";
        }
        ADD_FAILURE() << m.str();
    }
}

inline Q select_of(int company, const std::vector<std::string> &tables, const std::vector<OutCol> &layout)
{
    Q q;
    std::vector<Q::Out> out;
    for (const OutCol &c : layout) out.push_back({c.kind, c.table, c.name, c.type, c.size, 1});
    q.select().tables(company, tables).outcols(out);
    return q;
}

// AGGREGATES: several aggregates in one select list, with and without
// GROUP BY; GROUPED_ORDER: groups ordered by item numbers, ascending and
// descending, on the group key and on aggregates; ORDER_TIES: an ORDER BY
// whose first key has an index with duplicates; EMPTY_SCALAR: comparisons
// with and IN over one-value subqueries, which may have no row;
// BEYOND_COLUMNS: values no column holds (texts longer than their column,
// reals and numbers beyond the range compared with integer columns, on
// keys and off them), texts IN sets narrower than their column, and
// averages of an integer column as one value and as a set; GUARDED:
// quotients by b, which is 0 on some rows, behind a guard written before
// them in an AND or OR list, with atoms (keys among them) around.
enum Family { SINGLE, JOIN, GROUPING, SUBQUERY, GROUPED_EXISTS, AGGREGATES, GROUPED_ORDER, ORDER_TIES, EMPTY_SCALAR,
              BEYOND_COLUMNS, GUARDED };

// One aggregate of lone x as an output column and as SQL: without rows an
// aggregate of the query server's result is 0 (or the empty text), where
// SQLite gives NULL.
struct Aggregate {
    OutCol out;
    std::string sql;
};
inline Aggregate pick_aggregate(Gen &g)
{
    static const struct { int kind; const char *column, *function; } all[] = {
        {3, "a", "SUM"}, {3, "b", "SUM"}, {5, "a", "AVG"}, {5, "b", "AVG"}, {7, "", "COUNT"},
        {1, "b", "MIN"}, {2, "a", "MAX"}, {1, "a", "MIN"}, {2, "b", "MAX"}, {1, "s", "MIN"}, {2, "s", "MAX"}};
    const auto &a = all[g.pick(11)];
    std::string column = a.column;
    Aggregate r;
    r.out = {a.kind, 0, column, column == "s" ? 6 : 3, column == "s" ? 6 : 4};
    std::string x = std::string(a.function) + "(x." + column + ")";
    if (a.kind == 7)
        r.sql = "COUNT(*)";
    else if (a.kind == 5)
        r.sql = "COALESCE(CAST(" + x + " AS INTEGER), 0)";
    else
        r.sql = "COALESCE(" + x + (column == "s" ? ", '')" : ", 0)");
    return r;
}



// Conditions with values lone's columns cannot hold, to be ANDed: one
// comparison, or (on the key (b, s)) b's equality and a text comparison.
inline std::vector<Cond> beyond_atoms(Gen &g, bool on_key)
{
    static const int ops[] = {1, 2, 3, 4, 5, 6};
    static const char *sql_ops[] = {"=", "<>", ">", ">=", "<", "<="};
    // Texts of more than s's 6 bytes: their first six bytes a stored text
    // or not, the rest non-blank or blanks only.
    static const char *texts[] = {"zz    XY", "p     X", "pq      ", "      XY", "q     A", "p        "};
    static const double reals[] = {0.37, -0.37, 0.5, -0.5};
    std::vector<Cond> out;
    int o = g.pick(6);
    bool between = g.pick(5) == 0;
    if (on_key || g.pick(2)) {
        if (on_key) {
            int k = g.pick(6);
            Cond b;
            b.items.op(1).col(0, "b").lng(k);
            b.sql = "x.b = " + std::to_string(k);
            out.push_back(b);
        }
        const char *v = texts[g.pick(6)], *w = texts[g.pick(6)];
        Cond t;
        if (between) {
            t.items.op(17).col(0, "s").range().str(v).str(w);
            t.sql = std::string("x.s BETWEEN '") + v + "' AND '" + w + "'";
        } else {
            t.items.op(ops[o]).col(0, "s").str(v);
            t.sql = std::string("x.s ") + sql_ops[o] + " '" + v + "'";
        }
        out.push_back(t);
        return out;
    }
    std::string col = g.pick(2) ? "a" : "b";
    auto value = [&](double *v) {
        if (g.pick(8) == 0) {
            *v = g.pick(2) ? 3e9 : -3e9;
        } else {
            int base = col == "b" ? g.pick(6) : g.pick(42);
            *v = base + reals[g.pick(4)];
        }
    };
    auto text = [](double v) {
        char t[32];
        std::snprintf(t, sizeof t, "%.2f", v);
        return std::string(t);
    };
    double v = 0, w = 0;
    value(&v);
    Cond c;
    if (between) {
        value(&w);
        c.items.op(17).col(0, col).range().dbl(v).dbl(w);
        c.sql = "x." + col + " BETWEEN " + text(v) + " AND " + text(w);
    } else {
        c.items.op(ops[o]).col(0, col).dbl(v);
        c.sql = "x." + col + " " + sql_ops[o] + " " + text(v);
    }
    out.push_back(c);
    return out;
}

// Members as an AND list (its opening item and end), or one condition.
inline Cond and_of(const std::vector<Cond> &members)
{
    if (members.size() == 1)
        return members[0];
    Cond c;
    c.items.and_();
    for (const Cond &m : members) {
        c.items.and_().add(m.items);
        c.sql += (c.sql.empty() ? "(" : " AND (") + m.sql + ")";
    }
    c.items.end_list();
    return c;
}

inline OracleQuery random_query(Family family, Gen &g)
{
    OracleQuery o;
    int company = 1 + g.pick(2);
    std::string c = std::to_string(company);
    switch (family) {
    case SINGLE: {
        Cond w = g.where(0, "x");
        o.layout = t1_all;
        o.q = select_of(company, {"lone"}, o.layout);
        o.q.add(w.items);
        o.sql = "SELECT x.a, x.b, x.s FROM lone x WHERE x.c = " + c + " AND (" + w.sql + ")";
        break;
    }
    case JOIN: {
        o.layout = {{0, 0, "a", 3, 4}, {0, 0, "s", 6, 6}, {0, 1, "k", 3, 4}, {0, 1, "v", 4, 4}};
        o.q = select_of(company, {"lone", "ltwo"}, o.layout);
        // By ltwo's key, by its index on a, by lone's key, or by texts.
        static const char *joins[][2] = {{"b", "k"}, {"a", "a"}, {"a", "k"}, {"s", "v"}};
        int j = g.pick(4);
        Cond x = g.atom(0, "x"), y = g.atom(1, "y", false);
        o.q.where().and_();
        o.q.and_().op(1).col(0, joins[j][0]).col(1, joins[j][1]);
        // SQLite compares two RTRIM columns without their collation.
        o.sql = "SELECT x.a, x.s, y.k, y.v FROM lone x, ltwo y WHERE x.c = " + c + " AND y.c = " + c + " AND " +
                (j == 3 ? std::string("rtrim(x.s) = rtrim(y.v)") : std::string("x.") + joins[j][0] + " = y." + joins[j][1]);
        if (g.pick(3)) {
            o.q.and_().add(x.items);
            o.sql += " AND " + x.sql;
        }
        if (g.pick(2)) {
            o.q.and_().add(y.items);
            o.sql += " AND " + y.sql;
        }
        o.q.end_list().end_expr();
        break;
    }
    case GROUPING: {
        Cond w = g.where(0, "x");
        std::string from = " FROM lone x WHERE x.c = " + c + " AND (" + w.sql + ")";
        switch (g.pick(4)) {
        case 0:
            o.layout = {{0, 0, "b", 3, 4}, {7, 0, "", 3, 4}, {1, 0, "a", 3, 4}, {2, 0, "a", 3, 4}};
            o.q = select_of(company, {"lone"}, o.layout);
            o.q.add(w.items).group_by({1});
            o.sql = "SELECT x.b, COUNT(*), MIN(x.a), MAX(x.a)" + from + " GROUP BY x.b";
            if (g.pick(2)) {
                Cond h = g.having("x");
                o.q.add(h.items);
                o.sql += " HAVING " + h.sql;
            }
            break;
        case 3: {
            // HAVING on aggregates the output may not have.
            o.layout = {{0, 0, "b", 3, 4}};
            if (g.pick(2))
                o.layout.push_back({7, 0, "", 3, 4});
            o.q = select_of(company, {"lone"}, o.layout);
            Cond h = g.having("x");
            o.q.add(w.items).group_by({1}).add(h.items);
            o.sql = std::string("SELECT x.b") + (o.layout.size() > 1 ? ", COUNT(*)" : "") + from + " GROUP BY x.b HAVING " +
                    h.sql;
            break;
        }
        case 1: {
            bool desc = g.pick(2);
            o.layout = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
            o.q = select_of(company, {"lone"}, o.layout);
            o.q.add(w.items).order_by({{1, desc ? 1 : 0}});
            o.sql = "SELECT x.a, x.b" + from + " ORDER BY x.a" + (desc ? " DESC" : "");
            o.ordered = true;
            break;
        }
        default:
            o.layout = {{7, 0, "", 3, 4}};
            o.q = select_of(company, {"lone"}, o.layout);
            o.q.add(w.items);
            o.sql = "SELECT COUNT(*)" + from;
            break;
        }
        break;
    }
    case SUBQUERY: {
        Cond y = g.atom(1, "y", false);
        o.layout = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
        o.q = select_of(company, {"lone", "ltwo"}, o.layout);
        o.sql = "SELECT x.a, x.b FROM lone x WHERE x.c = " + c + " AND ";
        switch (g.pick(4)) {
        case 0:   // uncorrelated IN
            o.q.where().op(13).col(0, "a").subquery(0, 1, "a").query_tbl({1}).where().add(y.items).end_expr();
            o.q.end_query().end_expr();
            o.sql += "x.a IN (SELECT y.a FROM ltwo y WHERE y.c = " + c + " AND " + y.sql + ")";
            break;
        case 1:   // correlated EXISTS
            o.q.where().op(15).lng(0).subquery(10).query_tbl({1}).where().and_();
            o.q.and_().op(1).col(1, "a").col(0, "a").and_().add(y.items).end_list().end_expr().end_query();
            o.q.end_expr();
            o.sql += "EXISTS (SELECT 1 FROM ltwo y WHERE y.c = " + c + " AND y.a = x.a AND " + y.sql + ")";
            break;
        case 2:   // correlated NOT EXISTS by key
            o.q.where().op(16).lng(0).subquery(10).query_tbl({1}).where().op(1).col(1, "k").col(0, "b").end_expr();
            o.q.end_query().end_expr();
            o.sql += "NOT EXISTS (SELECT 1 FROM ltwo y WHERE y.c = " + c + " AND y.k = x.b)";
            break;
        default:   // a comparison with a correlated count
            o.q.where().op(5).col(0, "b").subquery(7).query_tbl({1}).where().op(1).col(1, "a").col(0, "a").end_expr();
            o.q.end_query().end_expr();
            o.sql += "x.b < (SELECT COUNT(*) FROM ltwo y WHERE y.c = " + c + " AND y.a = x.a)";
            break;
        }
        break;
    }
    case GROUPED_EXISTS: {
        // [NOT] EXISTS over ltwo's groups by v, which only the groups with
        // more than k rows answer; correlated with x.a or not.
        bool negated = g.pick(2), correlated = g.pick(3) != 0, less = g.pick(2);
        int k = g.pick(5);
        Cond y = g.atom(1, "y", false);
        o.layout = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
        o.q = select_of(company, {"lone", "ltwo"}, o.layout);
        o.q.where().op(negated ? 16 : 15).lng(0).subquery(0, 1, "v").query_tbl({1}).outcols({{0, 1, "v", 4, 4, 1}});
        std::string where = "y.c = " + c;
        if (correlated) {
            o.q.where().and_();
            o.q.and_().op(less ? 5 : 3).col(1, "a").col(0, "a");
            where += std::string(" AND y.a ") + (less ? "<" : ">") + " x.a";
            if (g.pick(2)) {
                o.q.and_().add(y.items);
                where += " AND " + y.sql;
            }
            o.q.end_list().end_expr();
        } else {
            o.q.where().add(y.items).end_expr();
            where += " AND " + y.sql;
        }
        o.q.group_by({1}).having().op(3).aggregate(1, "", 7).lng(k).end_expr().end_query().end_expr();
        o.sql = "SELECT x.a, x.b FROM lone x WHERE x.c = " + c + " AND " + (negated ? "NOT " : "") +
                "EXISTS (SELECT y.v FROM ltwo y WHERE " + where + " GROUP BY y.v HAVING COUNT(*) > " +
                std::to_string(k) + ")";
        break;
    }
    case AGGREGATES: {
        // Two to four aggregates, the whole table as one group or grouped
        // by b (the group key first).
        Cond w = g.where_or_like(0, "x");
        bool grouped = g.pick(3) == 0;
        std::string list;
        if (grouped) {
            o.layout.push_back({0, 0, "b", 3, 4});
            list = "x.b";
        }
        for (int i = 0, n = 2 + g.pick(3); i < n; ++i) {
            Aggregate a = pick_aggregate(g);
            o.layout.push_back(a.out);
            list += (list.empty() ? "" : ", ") + a.sql;
        }
        o.q = select_of(company, {"lone"}, o.layout);
        o.q.add(w.items);
        o.sql = "SELECT " + list + " FROM lone x WHERE x.c = " + c + " AND (" + w.sql + ")";
        if (grouped) {
            o.q.group_by({1});
            o.sql += " GROUP BY x.b";
        }
        break;
    }
    case GROUPED_ORDER: {
        // Groups by b with one to three aggregates, a HAVING now and then,
        // ordered by one or two items, each ascending or descending.
        Cond w = g.where_or_like(0, "x");
        o.layout.push_back({0, 0, "b", 3, 4});
        std::string list = "x.b";
        for (int i = 0, n = 1 + g.pick(3); i < n; ++i) {
            Aggregate a = pick_aggregate(g);
            o.layout.push_back(a.out);
            list += ", " + a.sql;
        }
        o.q = select_of(company, {"lone"}, o.layout);
        o.q.add(w.items).group_by({1});
        o.sql = "SELECT " + list + " FROM lone x WHERE x.c = " + c + " AND (" + w.sql + ") GROUP BY x.b";
        if (g.pick(4) == 0) {
            Cond h = g.having("x");
            o.q.add(h.items);
            o.sql += " HAVING " + h.sql;
        }
        std::vector<std::pair<int, int>> order;
        std::string by;
        int first = g.pick(static_cast<int>(o.layout.size()));
        // The rows are sorted by an average's exact value, which the
        // output shows truncated: keys after an average cannot be checked.
        bool checked = true;
        for (int i = 0, n = 1 + g.pick(2); i < n; ++i) {
            int item = i == 0 ? first : g.pick(static_cast<int>(o.layout.size()));
            bool desc = g.pick(2) != 0;
            order.push_back({item + 1, desc ? 1 : 0});
            if (checked)
                o.keys.push_back({item, desc});
            checked = checked && o.layout[static_cast<size_t>(item)].kind != 5;
            by += (by.empty() ? " ORDER BY " : ", ") + std::to_string(item + 1) + (desc ? " DESC" : "");
        }
        o.q.order_by(order);
        o.sql += by;
        break;
    }
    case ORDER_TIES: {
        // Ordered by b (index 2 allows duplicates), then by a or by s and
        // a, or by b alone; in one direction or mixed; with or without a
        // WHERE (a full scan in index order, or a key search).
        o.layout = t1_all;
        o.q = select_of(company, {"lone"}, o.layout);
        o.sql = "SELECT x.a, x.b, x.s FROM lone x WHERE x.c = " + c;
        if (g.pick(2)) {
            Cond w = g.where_or_like(0, "x");
            o.q.add(w.items);
            o.sql += " AND (" + w.sql + ")";
        }
        static const std::vector<int> shapes[] = {{2, 1}, {2, 3, 1}, {2}, {2, 1}};
        const std::vector<int> &shape = shapes[g.pick(4)];
        bool desc = g.pick(2) != 0, mixed = g.pick(4) == 0;
        std::vector<std::pair<int, int>> order;
        std::string by;
        for (size_t i = 0; i < shape.size(); ++i) {
            bool d = mixed && i > 0 ? !desc : desc;
            order.push_back({shape[i], d ? 1 : 0});
            o.keys.push_back({shape[i] - 1, d});
            static const char *names[] = {"", "x.a", "x.b", "x.s"};
            by += (by.empty() ? " ORDER BY " : ", ") + std::string(names[shape[i]]) + (d ? " DESC" : "");
        }
        o.q.order_by(order);
        o.sql += by;
        break;
    }
    case EMPTY_SCALAR: {
        // x.b or x.a compared with, or IN, one value of ltwo: MIN, MAX or
        // SUM of y.a, or COUNT(*), over rows that may be none (then the
        // value is NULL, except a COUNT's 0); correlated or not.
        static const struct { int kind; const char *sql; } values[] = {
            {2, "MAX(y.a)"}, {1, "MIN(y.a)"}, {3, "SUM(y.a)"}, {7, "COUNT(*)"}};
        const auto &v = values[g.pick(4)];
        static const int ops[] = {1, 2, 3, 5, 13};
        static const char *sql_ops[] = {"=", "<>", ">", "<", "IN"};
        int o_ = g.pick(5);
        std::string left = g.pick(2) ? "b" : "a";
        o.layout = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
        o.q = select_of(company, {"lone", "ltwo"}, o.layout);
        // Now and then a LIKE beside the comparison, which the query
        // server evaluates at Level 2 too.
        bool with_like = g.pick(3) == 0 && g.likes;
        Cond l = g.like(0, "x");
        o.q.where();
        if (with_like)
            o.q.and_().and_().add(l.items).and_();
        o.q.op(ops[o_]).col(0, left);
        if (v.kind == 7)
            o.q.subquery(7);
        else
            o.q.subquery(v.kind, 1, "a");
        o.q.query_tbl({1});
        std::string where = "y.c = " + c;
        Cond y = g.atom(1, "y", false);
        bool none = g.pick(3) == 0, correlated = g.pick(3) == 0;
        o.q.where().and_();
        o.q.and_().add(y.items);
        where += " AND " + y.sql;
        if (none) {
            o.q.and_().op(3).col(1, "a").lng(1000);
            where += " AND y.a > 1000";
        }
        if (correlated) {
            o.q.and_().op(5).col(1, "k").col(0, "a");
            where += " AND y.k < x.a";
        }
        o.q.end_list().end_expr().end_query();
        if (with_like)
            o.q.end_list();
        o.q.end_expr();
        o.sql = "SELECT x.a, x.b FROM lone x WHERE x.c = " + c + " AND x." + left + " " + sql_ops[o_] + " (SELECT " +
                v.sql + " FROM ltwo y WHERE " + where + ")" + (with_like ? " AND " + l.sql : std::string());
        break;
    }
    case GUARDED: {
        // x.a / x.b compared with a number: the query server divides in
        // doubles, as SQLite does with a real dividend.
        static const int ops[] = {1, 2, 3, 4, 5, 6};
        static const char *sql_ops[] = {"=", "<>", ">", ">=", "<", "<="};
        int o_ = g.pick(6), v = g.pick(12);
        Cond quotient;
        quotient.items.op(ops[o_]).op(153).col(0, "a").col(0, "b").lng(v);
        quotient.sql = "x.a * 1.0 / x.b " + std::string(sql_ops[o_]) + " " + std::to_string(v);
        // The guard: b not 0 (or above 0) before an AND, b 0 (or not above
        // 0) before an OR.
        bool either = g.pick(3) == 0, above = g.pick(2);
        Cond guard;
        if (either) {
            guard.items.op(above ? 6 : 1).col(0, "b").lng(0);
            guard.sql = above ? "x.b <= 0" : "x.b = 0";
        } else {
            guard.items.op(above ? 3 : 2).col(0, "b").lng(0);
            guard.sql = above ? "x.b > 0" : "x.b <> 0";
        }
        std::vector<Cond> members;
        if (g.pick(3) == 0)
            members.push_back(g.atom(0, "x"));
        members.push_back(guard);
        if (g.pick(3) == 0)
            members.push_back(g.atom(0, "x"));
        members.push_back(quotient);
        if (g.pick(2))
            members.push_back(g.atom(0, "x"));
        // Now and then a bound of the key, which costs less, written before
        // or after them: in the AND list, or ANDed with the OR list.
        Cond key;
        bool keyed = g.pick(3) == 0, key_first = g.pick(2);
        if (keyed) {
            int k = g.pick(44) - 2;
            key.items.op(4).col(0, "a").lng(k);
            key.sql = "x.a >= " + std::to_string(k);
            if (!either)
                members.insert(key_first ? members.begin() : members.end(), key);
        }
        Cond w;
        const char *joiner = either ? " OR " : " AND ";
        either ? w.items.or_() : w.items.and_();
        for (const Cond &m : members) {
            either ? w.items.or_() : w.items.and_();
            w.items.add(m.items);
            w.sql += (w.sql.empty() ? "(" : std::string(joiner) + "(") + m.sql + ")";
        }
        w.items.end_list();
        o.layout = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
        o.q = select_of(company, {"lone"}, o.layout);
        o.sql = "SELECT x.a, x.b FROM lone x WHERE x.c = " + c + " AND ";
        if (keyed && either) {
            o.q.where().and_();
            if (key_first)
                o.q.and_().add(key.items);
            o.q.and_().add(w.items);
            if (!key_first)
                o.q.and_().add(key.items);
            o.q.end_list().end_expr();
            o.sql += key_first ? key.sql + " AND (" + w.sql + ")" : "(" + w.sql + ") AND " + key.sql;
        } else {
            o.q.where().add(w.items).end_expr();
            o.sql += "(" + w.sql + ")";
        }
        break;
    }
    case BEYOND_COLUMNS: {
        o.layout = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
        o.sql = "SELECT x.a, x.b FROM lone x WHERE x.c = " + c + " AND ";
        int shape = g.pick(4);
        bool literal_set = shape == 1 && g.pick(2);
        // ltwo is named only where a subquery reads it.
        o.q = select_of(company, shape == 0 || literal_set ? std::vector<std::string>{"lone"}
                                                           : std::vector<std::string>{"lone", "ltwo"},
                        o.layout);
        if (shape == 0) {
            // Such comparisons, now and then ANDed or ORed with another one
            // or an atom.
            std::vector<Cond> x = beyond_atoms(g, g.pick(2) != 0);
            int form = g.pick(3);
            Cond y;
            if (form) {
                std::vector<Cond> more = g.pick(2) ? beyond_atoms(g, false) : std::vector<Cond>{g.atom(0, "x")};
                y = more[0];
            }
            if (form == 1)
                x.push_back(y);
            Cond w = and_of(x);
            if (form == 2) {
                Cond either;
                either.items.or_();
                either.items.or_().add(w.items).or_().add(y.items).end_list();
                either.sql = "(" + w.sql + ") OR (" + y.sql + ")";
                w = either;
            }
            o.q.where().add(w.items).end_expr();
            o.sql += "(" + w.sql + ")";
        } else if (shape == 1) {
            // s [NOT] IN texts of four bytes, or ltwo's v (four bytes too).
            bool negated = g.pick(3) == 0;
            Cond y = g.atom(1, "y", false);
            o.q.where().op(negated ? 14 : 13).col(0, "s");
            if (literal_set) {
                static const char *sets[][3] = {{"pq", "zz", "p"}, {"q", "", "pq"}, {"zz", "x", "y"}};
                const auto &e = sets[g.pick(3)];
                o.q.set(6, 4, {e[0], e[1], e[2]}).end_expr();
                o.sql += std::string("x.s ") + (negated ? "NOT " : "") + "IN ('" + e[0] + "', '" + e[1] + "', '" + e[2] + "')";
            } else {
                o.q.subquery(0, 1, "v").query_tbl({1}).where().add(y.items).end_expr().end_query().end_expr();
                o.sql += std::string("x.s ") + (negated ? "NOT " : "") + "IN (SELECT y.v FROM ltwo y WHERE y.c = " + c +
                         " AND " + y.sql + ")";
            }
        } else {
            // x.a or x.b compared with, or IN, the average of y.a: one value
            // (correlated or not, over rows that may be none), or the
            // averages of y's groups by v. An average of integers is the
            // integer quotient of sum and count.
            static const int ops[] = {1, 2, 3, 5, 13, 13, 14};
            static const char *sql_ops[] = {"=", "<>", ">", "<", "IN", "IN", "NOT IN"};
            bool grouped = shape == 3;
            int o_ = grouped ? 5 + g.pick(2) : g.pick(5);
            std::string left = g.pick(2) ? "b" : "a";
            Cond y = g.atom(1, "y", false);
            bool correlated = !grouped && g.pick(3) == 0;
            o.q.where().op(ops[o_]).col(0, left).subquery(5, 1, "a").query_tbl({1});
            if (grouped)
                o.q.outcols({{5, 1, "a", 3, 4, 1}, {0, 1, "v", 6, 4, 1}});
            std::string where = "y.c = " + c + " AND " + y.sql;
            o.q.where().and_();
            o.q.and_().add(y.items);
            if (correlated) {
                o.q.and_().op(5).col(1, "k").col(0, "a");
                where += " AND y.k < x.a";
            }
            o.q.end_list().end_expr();
            if (grouped)
                o.q.group_by({2});
            o.q.end_query().end_expr();
            o.sql += "x." + left + " " + sql_ops[o_] + " (SELECT SUM(y.a) / COUNT(y.a) FROM ltwo y WHERE " + where +
                     (grouped ? " GROUP BY y.v)" : ")");
        }
        break;
    }
    }
    o.q.end_query().fetch().end_msg();
    return o;
}

}  // namespace qs_oracle
