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
#include "tests/dbdrv_mem/tests/oracle_pipes.h"

using namespace qs_oracle;

namespace {

class MemLevel2Kept : public oracle_pipes::OracleDriver {
protected:
    void driver_env() override
    {
        setenv("DBDRV_MEM_SQL", "1", 1);
        setenv("DBDRV_MEM_SQL_KEEP_LIKE", "1", 1);
        setenv("DBDRV_MEM_LOG", calls_path().c_str(), 1);
    }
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
