// The Level-1 oracle's random tables and queries through dbdrv_ifx over its
// pipes, on a root with the embedded database: at Level 2 (inf_level1 0)
// every query is planned as database expressions that the embedded
// database evaluates, and each gives the rows of Level 1 and of SQLite over
// the same data. The seed is printed (QS_ORACLE_SEED repeats a run).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/dbdrv_mem/tests/oracle_pipes.h"
#include "tests/support/db_root.h"

using namespace qs_oracle;

namespace {

using IfxDriver = oracle_pipes::IfxPipes;

std::string quoted(const std::string &s) { return "'" + s + "'"; }

// `count` queries from `next` through both levels, each against the rows of
// the other level and, with `lite_too`, of SQLite.
void run_queries(const std::function<OracleQuery(int, Gen &)> &next, int count, uint32_t offset, bool lite_too)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    Sqlite lite;
    uint32_t seed = oracle_seed();
    // The tables in the embedded database, filled by sqlite3 (CHAR columns
    // compare without their trailing blanks, as the database system's do);
    // the dictionaries go to each driver.
    std::vector<DdPayload> dictionaries;
    std::string inserts;
    fill_tables(seed, lite, [&](const DdPayload &p, const std::vector<std::string> &rows) {
        dictionaries.push_back(p);
        std::string error;
        bool one = p.table == "lone";
        ASSERT_TRUE(db.create_table(p.table, p.company,
                                    one ? "t_a integer, t_b integer, t_s char(6) collate rtrim" : "t_k integer, t_a integer, t_v char(4) collate rtrim",
                                    one ? "t_a" : "t_k", &error))
            << error;
        char name[32];
        std::snprintf(name, sizeof name, "t%s%03d", p.table.c_str(), p.company);
        for (const std::string &r : rows) {
            int x = be32(r, 0), y = be32(r, 4);
            inserts += std::string("insert into ") + name + " values (" + std::to_string(x) + ", " + std::to_string(y) +
                       ", " + quoted(rtrim(r.substr(8))) + ");\n";
        }
    });
    ASSERT_EQ(db.sql(inserts).status, 0);
    IfxDriver level2, level1;
    level2.open(db, "0");
    level1.open(db, "1");
    ASSERT_TRUE(level2.up && level1.up);
    for (const DdPayload &p : dictionaries) {
        level2.dictionary(p);
        level1.dictionary(p);
    }
    Gen g(seed + offset);
    int failures = 0;
    for (int n = 0; n < count && failures < 5; ++n) {
        OracleQuery q = next(n, g);
        Reply two = level2.run(q.q, q.layout), one = level1.run(q.q, q.layout);
        if (two.item != 222 || one.item != 222) {
            ADD_FAILURE() << "seed " << seed << " query " << n << ": " << q.sql << ": Level 2 reply " << two.item
                          << " error " << two.error << " " << two.message << ", Level 1 reply " << one.item << " error "
                          << one.error << "\n" << db.driver_log();
            ++failures;
            continue;
        }
        int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        if (lite_too) {
            std::vector<Row> want = lite.rows(q.sql);
            expect_same_rows(two.rows, want, q, "Level 2: " + q.sql, seed, n);
            expect_same_rows(one.rows, want, q, "Level 1: " + q.sql, seed, n);
        } else {
            expect_same_rows(two.rows, one.rows, q, "Level 2 against Level 1: " + q.sql, seed, n);
        }
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
    }
    EXPECT_EQ(level2.stop(), 0);
    EXPECT_EQ(level1.stop(), 0);
}

void run_families(const std::vector<Family> &families, int count, uint32_t offset)
{
    run_queries([&](int n, Gen &g) { return random_query(families[static_cast<size_t>(n) % families.size()], g); },
                count, offset, true);
}

TEST(IfxLevel2, RandomQueriesGiveTheRowsOfLevelOneAndOfSqlite) { run_families({SINGLE, JOIN, GROUPING, SUBQUERY}, 200, 13); }

// Grouped rows ordered by their items, ties of an indexed first sort key
// and one-value subqueries over no row, some with a LIKE that the query
// server evaluates at Level 2 as well: both levels give SQLite's rows.
TEST(IfxLevel2, OrderingAndEmptySubqueriesGiveTheRowsOfLevelOneAndOfSqlite)
{
    run_families({GROUPED_ORDER, ORDER_TIES, EMPTY_SCALAR}, 240, 19);
}

// [NOT] EXISTS over groups with a HAVING on COUNT(*), correlated with the
// outer row or not: the database takes the subquery with its GROUP BY and
// HAVING inside the outer statement.
TEST(IfxLevel2, GroupedExistsGiveTheRowsOfLevelOneAndOfSqlite) { run_families({GROUPED_EXISTS}, 120, 17); }

// IN and comparisons over groups with HAVING COUNT(*) > k (k 0 to 3),
// correlated with the outer row or not, which the database takes whole.
OracleQuery grouped_query(int n)
{
    OracleQuery o;
    int k = n % 4, shape = (n / 4) % 3, company = 1 + (n / 12) % 2;
    std::string c = std::to_string(company), h = " GROUP BY y.a HAVING COUNT(*) > " + std::to_string(k) + ")";
    o.layout = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
    o.q = select_of(company, {"lone", "ltwo"}, o.layout);
    o.sql = "SELECT x.a, x.b FROM lone x WHERE x.c = " + c + " AND ";
    switch (shape) {
    case 0:   // x.a IN the groups by a of the rows whose key is below x.a
        o.q.where().op(13).col(0, "a").subquery(0, 1, "a").query_tbl({1}).outcols({{0, 1, "a", 3, 4, 1}});
        o.q.where().op(5).col(1, "k").col(0, "a").end_expr();
        o.sql += "x.a IN (SELECT y.a FROM ltwo y WHERE y.c = " + c + " AND y.k < x.a" + h;
        break;
    case 1:   // x.b IN the groups by a
        o.q.where().op(13).col(0, "b").subquery(0, 1, "a").query_tbl({1}).outcols({{0, 1, "a", 3, 4, 1}});
        o.sql += "x.b IN (SELECT y.a FROM ltwo y WHERE y.c = " + c + h;
        break;
    default:  // x.b < the count of the group y.a = x.a
        o.q.where().op(5).col(0, "b").subquery(7).query_tbl({1}).outcols({{7, 1, "", 3, 4, 1}, {0, 1, "a", 3, 4, 1}});
        o.q.where().op(1).col(1, "a").col(0, "a").end_expr();
        o.sql += "x.b < (SELECT COUNT(*) FROM ltwo y WHERE y.c = " + c + " AND y.a = x.a" + h;
        break;
    }
    o.q.group_by({shape == 2 ? 2 : 1}).having().op(3).aggregate(1, "", 7).lng(k).end_expr().end_query().end_expr();
    o.q.end_query().fetch().end_msg();
    return o;
}

TEST(IfxLevel2, InAndComparisonsOverGroupsGiveTheRowsOfLevelOneAndOfSqlite)
{
    run_queries([](int n, Gen &) { return grouped_query(n); }, 24, 23, true);
}

// Subqueries the database cannot take whole (a pattern stays with the query
// server), correlated with the outer row, so that the query server asks the
// database once per outer row: [NOT] EXISTS and IN over groups with HAVING
// COUNT(*) > k (k 0 to 3) of the rows below the outer row, a comparison with the count of the one group of
// the outer row's value, and a plain EXISTS, give the rows of Level 1.
OracleQuery per_row_query(int n)
{
    OracleQuery o;
    int k = n % 4, shape = (n / 4) % 5, company = 1 + (n / 20) % 2;
    o.layout = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
    o.q = select_of(company, {"lone", "ltwo"}, o.layout);
    o.sql = "shape " + std::to_string(shape) + " k " + std::to_string(k) + " company " + std::to_string(company);
    auto where = [&](Q &q) {
        q.where().and_();
        q.and_().op(5).col(1, "a").col(0, "a");
        q.and_().op(12).col(1, "v").str("zz").end_list().end_expr();
    };
    switch (shape) {
    case 0: case 1:   // EXISTS, NOT EXISTS over groups by v
        o.q.where().op(shape == 0 ? 15 : 16).lng(0).subquery(0, 1, "v").query_tbl({1}).outcols({{0, 1, "v", 4, 4, 1}});
        where(o.q);
        o.q.group_by({1}).having().op(3).aggregate(1, "", 7).lng(k).end_expr().end_query().end_expr();
        break;
    case 2:   // x.a IN the groups by a of the rows whose key is below x.a
        o.q.where().op(13).col(0, "a").subquery(0, 1, "a").query_tbl({1}).outcols({{0, 1, "a", 3, 4, 1}});
        o.q.where().and_();
        o.q.and_().op(5).col(1, "k").col(0, "a");
        o.q.and_().op(12).col(1, "v").str("zz").end_list().end_expr();
        o.q.group_by({1}).having().op(3).aggregate(1, "", 7).lng(k).end_expr().end_query().end_expr();
        break;
    case 3:   // x.b < the count of y's group y.a = x.a, if it has more than k rows
        o.q.where().op(5).col(0, "b").subquery(7).query_tbl({1}).outcols({{7, 1, "", 3, 4, 1}, {0, 1, "a", 3, 4, 1}});
        o.q.where().and_();
        o.q.and_().op(1).col(1, "a").col(0, "a");
        o.q.and_().op(12).col(1, "v").str("zz").end_list().end_expr();
        o.q.group_by({2}).having().op(3).aggregate(1, "", 7).lng(k).end_expr().end_query().end_expr();
        break;
    default:  // a plain EXISTS
        o.q.where().op(15).lng(0).subquery(10).query_tbl({1});
        where(o.q);
        o.q.end_query().end_expr();
        break;
    }
    o.q.end_query().fetch().end_msg();
    return o;
}

TEST(IfxLevel2, SubqueriesAskedPerOuterRowGiveTheRowsOfLevelOne)
{
    run_queries([](int n, Gen &) { return per_row_query(n); }, 40, 19, false);
}

}  // namespace

// Several aggregates in one select list, the whole table as one group or
// grouped: over no row the one row of SQLite (a COUNT 0, the other
// aggregates NULL), though the driver ends the set at the row whose group
// function gave NULL.
TEST(IfxLevel2, AggregatesAlsoOverNoRowGiveTheRowsOfLevelOneAndOfSqlite) { run_families({AGGREGATES}, 200, 23); }
