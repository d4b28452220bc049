// The Level-1 oracle's random tables and queries through dbdrv_ifx over its
// pipes, on a root with the embedded database: at Level 2 (inf_level1 0)
// every query is planned as database expressions that the embedded
// database evaluates, and each gives the rows of Level 1 and of SQLite over
// the same data. The seed is printed (QS_ORACLE_SEED repeats a run).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/dbdrv_mem/tests/driver_pipes.h"
#include "tests/support/db_root.h"

using namespace qs_oracle;

namespace {

// One driver over the root's pipes, at the level INF_LEVEL1 names.
struct IfxDriver : driver_pipes::DriverPipes {
    int32_t session = 0;
    bool up = false;

    void open(vse_test::DbRoot &db, const char *level1)
    {
        std::string l = level1;
        start(db.root(), "dbdrv_ifx", [l] { setenv("INF_LEVEL1", l.c_str(), 1); });
        put(Q().u8(0).be16(2).text(db.user()).text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_GT(session, 0);
        ASSERT_EQ(get32(), 0);
        up = true;
    }
    void dictionary(const DdPayload &p)
    {
        put(p.request(session));
        ASSERT_EQ(get32(), 0) << p.table;
    }
    Reply run(const Q &query, const std::vector<OutCol> &layout)
    {
        Reply r;
        Q next = query;
        for (int round = 0; round < 10000; ++round) {
            put(qs_test::request(r.id < 0 ? 0 : r.id, session, next));
            r.id = get32();
            std::string tag = get(1);
            if (tag.empty())
                return r;
            r.item = static_cast<unsigned char>(tag[0]);
            if (r.item == 229) {
                r.error = get32();
                r.message = text();
                break;
            }
            if (r.item != 221 && r.item != 222)
                break;
            std::string used = get(4), block = used;
            if (be32(used, 0)) {
                block += get(4);
                block += get(static_cast<size_t>(be32(used, 0)));
            }
            read_rows(block, 0, layout, r.rows);
            if (r.item == 222)
                break;
            next = Q().fetch().end_msg();
        }
        put(qs_test::request(r.id, session, Q().close({r.id}).end_msg()));
        get32();
        return r;
    }
};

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
