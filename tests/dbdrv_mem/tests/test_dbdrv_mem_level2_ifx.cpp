// The Level-1 oracle's random tables and queries through dbdrv_ifx over its
// pipes, on a root with the embedded database: at Level 2 (inf_level1 0)
// every query is planned as database expressions that the embedded
// database evaluates, and each gives the rows of Level 1 and of SQLite over
// the same data. The seed is printed (QS_ORACLE_SEED repeats a run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/dbdrv_mem/tests/oracle_pipes.h"
#include "tests/support/db_root.h"

using namespace qs_oracle;

namespace {

using IfxDriver = oracle_pipes::IfxPipes;

std::string quoted(const std::string &s) { return "'" + s + "'"; }

TEST(IfxLevel2, RandomQueriesGiveTheRowsOfLevelOneAndOfSqlite)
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
    Gen g(seed + 13);
    int failures = 0;
    const Family families[] = {SINGLE, JOIN, GROUPING, SUBQUERY};
    for (int n = 0; n < 200 && failures < 5; ++n) {
        OracleQuery q = random_query(families[n % 4], g);
        Reply two = level2.run(q.q, q.layout), one = level1.run(q.q, q.layout);
        if (two.item != 222 || one.item != 222) {
            ADD_FAILURE() << "seed " << seed << " query " << n << ": " << q.sql << ": Level 2 reply " << two.item
                          << " error " << two.error << " " << two.message << ", Level 1 reply " << one.item << " error "
                          << one.error << "\n" << db.driver_log();
            ++failures;
            continue;
        }
        int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        std::vector<Row> want = lite.rows(q.sql);
        expect_same(two.rows, want, "Level 2: " + q.sql, seed, n, q.ordered);
        expect_same(one.rows, want, "Level 1: " + q.sql, seed, n, q.ordered);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
    }
    EXPECT_EQ(level2.stop(), 0);
    EXPECT_EQ(level1.stop(), 0);
}

}  // namespace
