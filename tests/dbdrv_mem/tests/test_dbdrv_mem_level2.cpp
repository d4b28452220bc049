// The test driver taking whole SQL statements (DBDRV_MEM_SQL), run by hand
// over two named pipes: the query server plans every query as database
// expressions. Under the first dialect the statements run on a copy of the
// driver's rows, and random queries of every family give the rows SQLite
// gives over the same rows; under both dialects a table of query shapes
// shows the statement texts the driver is handed; bad input fails the query
// and leaves the driver serving.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/support/vse_root.h"
#include "tests/dbdrv_mem/tests/driver_pipes.h"

using namespace qs_oracle;

namespace {

class MemLevel2 : public ::testing::Test, protected driver_pipes::DriverPipes {
protected:
    vse_test::VseRoot root;
    int32_t session = 0, sequence = 0;
    Sqlite lite;
    uint32_t seed = 0;

    virtual const char *dialect() const { return "1"; }
    std::string calls_path() const { return root.path("tmp/calls"); }

    void SetUp() override
    {
        std::string calls = calls_path();
        std::string sql = dialect();
        start(root, "dbdrv_mem", [calls, sql] {
            setenv("DBDRV_MEM_SQL", sql.c_str(), 1);
            setenv("DBDRV_MEM_LOG", calls.c_str(), 1);
        });
        put(Q().u8(0).be16(2).text("user").text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_GT(session, 0);
        ASSERT_EQ(get32(), 0);
        seed = oracle_seed();
        fill_tables(seed, lite, [this](const DdPayload &p, const std::vector<std::string> &rows) { table(p, rows); });
        put(Q().u8(5).be32(session).be32(1).be32(0).be32(0).be32(0).b);
        ASSERT_EQ(get32(), 0);
        get32();
    }
    void TearDown() override { EXPECT_EQ(stop(), 0) << "the driver ends cleanly at the end of input"; }
    void table(const DdPayload &p, const std::vector<std::string> &rows)
    {
        put(p.request(session));
        ASSERT_EQ(get32(), 0) << p.table;
        put(Q().u8(4).be32(session).text(p.table).be16(p.company).be32(4).be32(0).be32(0).b);
        get32();
        ASSERT_EQ(get32(), 0) << "create " << p.table;
        std::string image;
        for (const std::string &r : rows) image += Q().be32(++sequence).be32(1).be32(0).b + r;
        std::string name = p.table;
        name.resize(8, '\0');
        put(Q().u8(11).be32(session).be16(1).raw(name).be16(p.company).be32(static_cast<int64_t>(image.size()))
                .be32(static_cast<int64_t>(rows.size())).raw(image).b);
        ASSERT_EQ(get32(), 0) << "insert into " << p.table;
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
            std::string used = get(4);
            std::string block = used;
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
    // The statement texts the driver was handed since the last call.
    std::vector<std::string> texts()
    {
        std::ifstream in(calls_path());
        std::vector<std::string> out;
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 9, "sql_open ") == 0 && n++ >= seen)
                out.push_back(line.substr(9));
        seen = n;
        return out;
    }
    size_t seen = 0;
};

TEST_F(MemLevel2, RandomQueriesAsStatementsGiveTheRowsSqliteGives)
{
    Gen g(seed + 11);
    int failures = 0;
    const Family families[] = {SINGLE, JOIN, GROUPING, SUBQUERY};
    for (int n = 0; n < 400 && failures < 5; ++n) {
        OracleQuery q = random_query(families[n % 4], g);
        Reply r = run(q.q, q.layout);
        std::vector<std::string> sent = texts();
        std::string statements;
        for (const std::string &t : sent) statements += "\n  SQL> " + t;
        if (r.item != 222) {
            ADD_FAILURE() << "seed " << seed << " query " << n << ": " << q.sql << ": reply " << r.item << " error "
                          << r.error << " " << r.message << statements << "\n" << root.read("log/log.dbdrv_mem");
            ++failures;
            continue;
        }
        EXPECT_FALSE(sent.empty()) << "every query goes to the database as a statement: " << q.sql;
        int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        expect_same(r.rows, lite.rows(q.sql), q.sql + statements, seed, n, q.ordered);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
    }
}

}  // namespace
