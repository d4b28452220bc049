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
#include <sstream>
#include <string>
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


// The rows of a reply item 221 or 222 (after its tag) in the given layout.
inline void read_rows(const std::string &b, size_t at, const std::vector<OutCol> &layout, std::vector<Row> &rows)
{
    if (at + 4 > b.size())
        return;
    uint32_t used = static_cast<uint32_t>(be32(b, at));
    if (!used || at + 8 > b.size())
        return;
    int32_t n = be32(b, at + 4);
    at += 8;
    size_t width = 0;
    for (const OutCol &c : layout) width += static_cast<size_t>(c.size);
    for (int32_t i = 0; i < n && at + width <= b.size(); ++i) {
        Row row;
        for (const OutCol &c : layout) {
            std::string v = b.substr(at, static_cast<size_t>(c.size));
            row.push_back(c.type == 3 ? std::to_string(be32(v, 0)) : rtrim(v));
            at += static_cast<size_t>(c.size);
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


// The seed of a run: QS_ORACLE_SEED, else a random one; printed.
inline uint32_t oracle_seed()
{
    const char *env = std::getenv("QS_ORACLE_SEED");
    uint32_t seed = env ? static_cast<uint32_t>(std::strtoul(env, nullptr, 10)) : std::random_device{}();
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
        table(t2_dd(company), rows);
    }
}

// One random query of a family, as the stream (with its fetch) and as SQL.
struct OracleQuery {
    Q q;
    std::string sql;
    std::vector<OutCol> layout;
    bool ordered = false;
};

inline Q select_of(int company, const std::vector<std::string> &tables, const std::vector<OutCol> &layout)
{
    Q q;
    std::vector<Q::Out> out;
    for (const OutCol &c : layout) out.push_back({c.kind, c.table, c.name, c.type, c.size, 1});
    q.select().tables(company, tables).outcols(out);
    return q;
}

enum Family { SINGLE, JOIN, GROUPING, SUBQUERY, GROUPED_EXISTS };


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
    }
    o.q.end_query().fetch().end_msg();
    return o;
}

}  // namespace qs_oracle
