// The statement shapes the driver's SQL generation hands down at Level 2,
// prepared and run on real tables: positional binds, hints, nested outer
// joins, ORDER BY positions, GROUP BY and HAVING, aggregates over no rows
// (NULL, indicator -1), IN lists, EXISTS and IN subqueries, MOD and ||,
// FOR UPDATE, and values that look like SQL.
#include "platform/esql/tests/esql_fixture.h"

namespace {

class Level2 : public EsqlTest {
protected:
    void SetUp() override
    {
        EsqlTest::SetUp();
        run("create table t1 (t_k integer, t_a char(8), t_n integer)");
        run("create table t2 (t_k integer, t_b char(8))");
        run("create table t3 (t_b char(8), t_c integer)");
        run("insert into t1 values (1, 'one', 10)");
        run("insert into t1 values (2, 'two', 20)");
        run("insert into t1 values (3, 'three', 20)");
        run("insert into t2 values (1, 'x')");
        run("insert into t2 values (3, 'y')");
        run("insert into t3 values ('x', 100)");
    }
    // Prepares, opens with the long inputs and fetches every row as the
    // texts of its columns joined by ',' (NULL as "-").
    std::vector<std::string> rows(const char *text, std::vector<int32_t> inputs, int columns)
    {
        std::vector<std::string> out;
        EXPECT_EQ(esql_prepare("s1", text), 0) << text << ": " << sqlca.sqlerrm;
        EXPECT_EQ(esql_declare("c1", "s1", 0), 0) << sqlca.sqlerrm;
        Desc in;
        for (size_t i = 0; i < inputs.size(); ++i) in.longs().set_long(int(i), inputs[i]);
        EXPECT_EQ(esql_open("c1", inputs.empty() ? nullptr : in.get()), 0) << text << ": " << sqlca.sqlerrm;
        Desc row;
        for (int i = 0; i < columns; ++i) row.text(32);
        while (esql_fetch("c1", row.get()) == 0) {
            std::string r;
            for (int i = 0; i < columns; ++i) {
                if (i) r += ",";
                std::string v = row.is_null(i) ? "-" : row.get_text(i);
                while (!v.empty() && v.back() == ' ') v.pop_back();
                r += v;
            }
            out.push_back(r);
        }
        EXPECT_EQ(sqlca.sqlcode, 100) << text << ": " << sqlca.sqlerrm;
        esql_close("c1");
        esql_free("c1");
        esql_free("s1");
        return out;
    }
};

using Rows = std::vector<std::string>;

TEST_F(Level2, ShapesOfTheSqlGeneration)
{
    struct Case {
        const char *text;
        std::vector<int32_t> inputs;
        int columns;
        Rows want;
    };
    const Case cases[] = {
        {"SELECT  {+   FIRST_ROWS   INDEX(a ix1)   }  a.t_k,a.t_a FROM t1 a  WHERE (a.t_k >= ? AND a.t_k <= ?) "
         "ORDER BY 1 DESC",
         {2, 3}, 2, {"3,three", "2,two"}},
        {"SELECT a.t_k,b.t_b,c.t_c FROM ((t1 a LEFT  JOIN t2 b ON a.t_k = b.t_k) LEFT  JOIN t3 c ON b.t_b = c.t_b) "
         " ORDER BY 1",
         {}, 3, {"1,x,100", "2,-,-", "3,y,-"}},
        {"SELECT a.t_n,COUNT(*) FROM t1 a  GROUP BY a.t_n HAVING COUNT(*) > ? ORDER BY 1", {1}, 2, {"20,2"}},
        {"SELECT MAX(a.t_k),SUM(a.t_n) FROM t1 a  WHERE a.t_k > ?", {9}, 2, {"-,-"}},
        {"SELECT a.t_k FROM t1 a  WHERE a.t_k IN (?,?) ORDER BY 1", {3, 1}, 1, {"1", "3"}},
        {"SELECT a.t_k FROM t1 a  WHERE EXISTS (SELECT b.t_k FROM t2 b  WHERE b.t_k = a.t_k) ORDER BY 1", {}, 1,
         {"1", "3"}},
        {"SELECT a.t_k FROM t1 a  WHERE a.t_k NOT IN (SELECT b.t_k FROM t2 b ) ORDER BY 1", {}, 1, {"2"}},
        {"SELECT a.t_k,MOD(a.t_n,?),a.t_a || a.t_a FROM t1 a  WHERE a.t_k = ?", {7, 2}, 3, {"2,6,twotwo"}},
        {"SELECT a.t_k FROM t1 a  WHERE a.t_k = ? FOR UPDATE", {2}, 1, {"2"}},
        {"SELECT a.t_k,a.t_k FROM t1 a  WHERE a.t_k = ? OR a.t_k = ? ORDER BY 1,1", {1, 1}, 2, {"1,1"}},
    };
    for (const Case &c : cases) EXPECT_EQ(rows(c.text, c.inputs, c.columns), c.want) << c.text;
}

TEST_F(Level2, AValueThatLooksLikeSqlStaysAValue)
{
    const std::string nasty = "a'{--;}\"";
    ASSERT_EQ(esql_prepare("s2", "INSERT INTO t2 (t_k,t_b) VALUES (?,?)"), 0) << sqlca.sqlerrm;
    Desc in;
    in.longs().text(9);
    in.set_long(0, 9);
    in.set_text(1, nasty);
    ASSERT_EQ(esql_execute("s2", in.get(), nullptr), 0) << sqlca.sqlerrm;
    ASSERT_EQ(esql_prepare("s3", "SELECT b.t_b FROM t2 b  WHERE b.t_b = ?"), 0) << sqlca.sqlerrm;
    Desc key, out;
    key.text(9).set_text(0, nasty);
    out.text(16);
    ASSERT_EQ(esql_execute("s3", key.get(), out.get()), 0) << sqlca.sqlerrm;
    EXPECT_EQ(out.get_text(0), nasty);
    Rows all = rows("SELECT count(*) FROM t2", {}, 1);
    EXPECT_EQ(all, Rows{"3"});
}

// A cursor runs on its statement's compiled form: a second cursor on the
// same statement, an EXECUTE of it, and its FREE while the first cursor
// fetches leave every cursor with its rows.
TEST_F(Level2, CursorsDeclaredOnOneStatement)
{
    ASSERT_EQ(esql_prepare("s5", "SELECT a.t_k FROM t1 a  WHERE a.t_k >= ? ORDER BY 1"), 0) << sqlca.sqlerrm;
    ASSERT_EQ(esql_declare("c5", "s5", 0), 0);
    ASSERT_EQ(esql_declare("c6", "s5", 0), 0);
    Desc from1, from3, row5, row6, into;
    from1.longs().set_long(0, 1);
    from3.longs().set_long(0, 3);
    row5.longs();
    row6.longs();
    into.longs();
    ASSERT_EQ(esql_open("c5", from1.get()), 0);
    ASSERT_EQ(esql_open("c6", from3.get()), 0);
    ASSERT_EQ(esql_fetch("c5", row5.get()), 0);
    EXPECT_EQ(row5.get_long(0), 1);
    ASSERT_EQ(esql_execute("s5", from3.get(), into.get()), 0) << sqlca.sqlerrm;
    EXPECT_EQ(into.get_long(0), 3);
    ASSERT_EQ(esql_free("s5"), 0);
    ASSERT_EQ(esql_fetch("c5", row5.get()), 0) << sqlca.sqlerrm;
    EXPECT_EQ(row5.get_long(0), 2);
    ASSERT_EQ(esql_fetch("c6", row6.get()), 0);
    EXPECT_EQ(row6.get_long(0), 3);
    EXPECT_EQ(esql_fetch("c6", row6.get()), 100);
    EXPECT_EQ(esql_free("c5"), 0);
    EXPECT_EQ(esql_free("c6"), 0);
    // a cursor freed first gives the form back to its statement
    ASSERT_EQ(esql_prepare("s7", "SELECT a.t_k FROM t1 a  WHERE a.t_k = ?"), 0);
    ASSERT_EQ(esql_declare("c7", "s7", 0), 0);
    ASSERT_EQ(esql_open("c7", from3.get()), 0);
    ASSERT_EQ(esql_fetch("c7", row5.get()), 0);
    EXPECT_EQ(esql_free("c7"), 0);
    ASSERT_EQ(esql_execute("s7", from1.get(), into.get()), 0) << sqlca.sqlerrm;
    EXPECT_EQ(into.get_long(0), 1);
    EXPECT_EQ(esql_free("s7"), 0);
}

}  // namespace
