// The test driver taking whole SQL statements (DBDRV_MEM_SQL=1) where the
// database takes none of a query's conditions: LIKE stays with the query
// server (DBDRV_MEM_SQL_KEEP_LIKE), and so does a MOD. The statement then
// reads the tables (joined) without a WHERE, and the query server keeps the
// rows that pass the conditions: the rows SQLite gives over the same rows.
// The query server's LIKE patterns are those of the expression language
// ("^p"), SQLite's the SQL ones ('p%').
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/support/vse_root.h"
#include "tests/dbdrv_mem/tests/driver_pipes.h"

using namespace qs_oracle;

namespace {

class MemLevel2Kept : public ::testing::Test, protected driver_pipes::DriverPipes {
protected:
    vse_test::VseRoot root;
    int32_t session = 0, sequence = 0;
    Sqlite lite;
    uint32_t seed = 0;

    std::string calls_path() const { return root.path("tmp/calls"); }

    void SetUp() override
    {
        std::string calls = calls_path();
        start(root, "dbdrv_mem", [calls] {
            setenv("DBDRV_MEM_SQL", "1", 1);
            setenv("DBDRV_MEM_SQL_KEEP_LIKE", "1", 1);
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
    // Every row of a query, fetch after fetch, then its close.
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

struct Kept {
    const char *what;
    std::function<Q()> query;
    std::vector<OutCol> layout;
    const char *sql;         // the same query for SQLite
    const char *statement;   // the statement the driver is handed
};

const std::vector<OutCol> ab = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
const std::vector<OutCol> a_v = {{0, 0, "a", 3, 4}, {0, 1, "v", 4, 4}};

std::vector<Kept> kept_cases()
{
    return {
        {"one table, a LIKE",
         [] {
             Q q = select_of(1, {"lone"}, ab);
             q.where().op(11).col(0, "s").str("^p").end_expr();
             return q;
         },
         ab, "SELECT a, b FROM lone WHERE c = 1 AND s LIKE 'p%'", "SELECT a.a,a.b,a.s FROM lone a "},
        {"one table, a NOT LIKE and a MOD",
         [] {
             Q q = select_of(1, {"lone"}, ab);
             q.where().and_().op(12).col(0, "s").str("^p").and_().op(1).u8(154).col(0, "a").lng(3).lng(1);
             q.end_list().end_expr();
             return q;
         },
         ab, "SELECT a, b FROM lone WHERE c = 1 AND s NOT LIKE 'p%' AND a % 3 = 1", nullptr},
        {"one table, a LIKE or a MOD",
         [] {
             Q q = select_of(2, {"lone"}, ab);
             q.where().or_().op(11).col(0, "s").str("^q").or_().op(1).u8(154).col(0, "b").lng(2).lng(0);
             q.end_list().end_expr();
             return q;
         },
         ab, "SELECT a, b FROM lone WHERE c = 2 AND (s LIKE 'q%' OR b % 2 = 0)", nullptr},
        {"two tables, the join and a LIKE on each kept by the server",
         [] {
             Q q = select_of(1, {"lone", "ltwo"}, a_v);
             q.where().and_().op(1).u8(154).col(0, "a").lng(1000).col(1, "a");
             q.and_().op(11).col(0, "s").str("^p").and_().op(12).col(1, "v").str("^z").end_list().end_expr();
             return q;
         },
         a_v,
         "SELECT x.a, y.v FROM lone x, ltwo y WHERE x.c = 1 AND y.c = 1 AND x.a % 1000 = y.a AND x.s LIKE 'p%' "
         "AND y.v NOT LIKE 'z%'",
         nullptr},
    };
}

TEST_F(MemLevel2Kept, ConditionsAllKeptByTheServerGiveTheRowsSqliteGives)
{
    for (const Kept &c : kept_cases()) {
        Reply r = run(c.query().end_query().fetch().end_msg(), c.layout);
        std::vector<std::string> sent = texts();
        std::string statements;
        for (const std::string &t : sent) statements += "\n  SQL> " + t;
        ASSERT_EQ(r.item, 222) << c.what << ": " << r.error << " " << r.message << statements;
        ASSERT_FALSE(sent.empty()) << c.what;
        EXPECT_EQ(sent.front().find("WHERE"), std::string::npos) << c.what << ": the database takes no condition"
                                                                   << statements;
        if (c.statement)
            EXPECT_EQ(sent.front(), c.statement) << c.what;
        std::vector<Row> want = lite.rows(c.sql);
        EXPECT_FALSE(want.empty()) << c.what << ": the data set has rows that pass (seed " << seed << ")";
        expect_same(r.rows, want, std::string(c.what) + ": " + c.sql + statements, seed, 0);
    }
}

}  // namespace
