// dbdrv_ifx over its pipes, at Level 2 (inf_level1 0) and at Level 1, with
// queries whose conditions the embedded database does not take: LIKE stays
// with the query server, and so does an OR list that holds one. The
// statement reads the table (or both tables) without those conditions and
// the query server keeps the rows that pass: each query gives the rows of
// Level 1 and of SQLite over the same data. The seed is printed
// (QS_ORACLE_SEED repeats a run).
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

struct Kept {
    const char *what;
    std::function<Q()> query;
    std::vector<OutCol> layout;
    const char *sql;   // the same query for SQLite
};

const std::vector<OutCol> ab = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
const std::vector<OutCol> a_v = {{0, 0, "a", 3, 4}, {0, 1, "v", 4, 4}};

// The query server's LIKE patterns are those of the expression language
// ("^p"), SQLite's the SQL ones ('p%').
std::vector<Kept> kept_cases()
{
    return {
        {"one table, a LIKE",
         [] {
             Q q = select_of(1, {"lone"}, ab);
             q.where().op(11).col(0, "s").str("^p").end_expr();
             return q;
         },
         ab, "SELECT a, b FROM lone WHERE c = 1 AND s LIKE 'p%'"},
        {"one table, a key range or a LIKE",
         [] {
             Q q = select_of(2, {"lone"}, ab);
             q.where().or_().op(17).col(0, "a").range().lng(3).lng(9).or_().op(11).col(0, "s").str("^q");
             q.end_list().end_expr();
             return q;
         },
         ab, "SELECT a, b FROM lone WHERE c = 2 AND (a BETWEEN 3 AND 9 OR s LIKE 'q%')"},
        {"one table, a NOT LIKE and a range",
         [] {
             Q q = select_of(1, {"lone"}, ab);
             q.where().and_().op(12).col(0, "s").str("^p").and_().op(4).col(0, "a").lng(10).end_list().end_expr();
             return q;
         },
         ab, "SELECT a, b FROM lone WHERE c = 1 AND s NOT LIKE 'p%' AND a >= 10"},
        {"two tables, the join in an OR list with a LIKE",
         [] {
             Q q = select_of(1, {"lone", "ltwo"}, a_v);
             q.where().or_().op(1).col(0, "b").col(1, "k").or_().op(11).col(0, "s").str("^pq").end_list().end_expr();
             return q;
         },
         a_v, "SELECT x.a, y.v FROM lone x, ltwo y WHERE x.c = 1 AND y.c = 1 AND (x.b = y.k OR x.s LIKE 'pq%')"},
        {"two tables joined, a LIKE on each",
         [] {
             Q q = select_of(1, {"lone", "ltwo"}, a_v);
             q.where().and_().op(1).col(0, "b").col(1, "k").and_().op(11).col(0, "s").str("^p");
             q.and_().op(12).col(1, "v").str("^z").end_list().end_expr();
             return q;
         },
         a_v,
         "SELECT x.a, y.v FROM lone x, ltwo y WHERE x.c = 1 AND y.c = 1 AND x.b = y.k AND x.s LIKE 'p%' "
         "AND y.v NOT LIKE 'z%'"},
    };
}

TEST(InfLevel2Kept, ConditionsKeptByTheServerGiveTheRowsOfLevelOneAndOfSqlite)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    Sqlite lite;
    uint32_t seed = oracle_seed();
    std::vector<DdPayload> dictionaries;
    std::string inserts;
    fill_tables(seed, lite, [&](const DdPayload &p, const std::vector<std::string> &rows) {
        dictionaries.push_back(p);
        std::string error;
        bool one = p.table == "lone";
        ASSERT_TRUE(db.create_table(p.table, p.company,
                                    one ? "t_a integer, t_b integer, t_s char(6) collate rtrim"
                                        : "t_k integer, t_a integer, t_v char(4) collate rtrim",
                                    one ? "t_a" : "t_k", &error))
            << error;
        char name[32];
        std::snprintf(name, sizeof name, "t%s%03d", p.table.c_str(), p.company);
        for (const std::string &r : rows)
            inserts += std::string("insert into ") + name + " values (" + std::to_string(be32(r, 0)) + ", " +
                       std::to_string(be32(r, 4)) + ", '" + rtrim(r.substr(8)) + "');\n";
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
    for (const Kept &c : kept_cases()) {
        SCOPED_TRACE(c.what);
        Reply two = level2.run(c.query().end_query().fetch().end_msg(), c.layout);
        Reply one = level1.run(c.query().end_query().fetch().end_msg(), c.layout);
        ASSERT_EQ(two.item, 222) << "Level 2: " << two.error << " " << two.message << "\n" << db.driver_log();
        ASSERT_EQ(one.item, 222) << "Level 1: " << one.error << " " << one.message;
        std::vector<Row> want = lite.rows(c.sql);
        EXPECT_FALSE(want.empty()) << "the data set has rows that pass (seed " << seed << ")";
        expect_same(two.rows, want, std::string("Level 2: ") + c.sql, seed, 0);
        expect_same(one.rows, want, std::string("Level 1: ") + c.sql, seed, 0);
    }
    EXPECT_EQ(level2.stop(), 0);
    EXPECT_EQ(level1.stop(), 0);
}

}  // namespace
