// Compiled statements kept for reuse by their text: a statement prepared
// again after its first use runs as a freshly compiled one would (the
// parameters of each open, its own position), follows a table changed on this
// or another connection, and the cache's limit loses nothing.
#include <string>

#include "platform/esql/tests/esql_fixture.h"

namespace {

class EsqlCache : public EsqlTest {
protected:
    void SetUp() override
    {
        EsqlTest::SetUp();
        run("create table t (a int)");
        for (int i = 1; i <= 3; ++i) run(("insert into t values (" + std::to_string(i) + ")").c_str());
    }
    // The a values of cursor c on statement s, opened with in.
    std::string rows(const char *s, const char *c, sqlda *in = nullptr)
    {
        Desc out;
        out.longs();
        EXPECT_EQ(esql_declare(c, s, 0), 0) << sqlca.sqlerrm;
        EXPECT_EQ(esql_open(c, in), 0) << sqlca.sqlerrm;
        std::string got;
        while (esql_fetch(c, out.get()) == 0) got += std::to_string(out.get_long(0)) + " ";
        EXPECT_EQ(sqlca.sqlcode, 100);
        EXPECT_EQ(esql_free(c), 0);
        return got;
    }
};

TEST_F(EsqlCache, AStatementPreparedAgainTakesTheParametersOfEachOpen)
{
    const char *text = "select a from t where a >= ? order by a";
    Desc in;
    in.longs();
    in.set_long(0, 2);
    ASSERT_EQ(esql_prepare("s1", text), 0);
    EXPECT_EQ(rows("s1", "c1", in.get()), "2 3 ");
    ASSERT_EQ(esql_free("s1"), 0);
    ASSERT_EQ(esql_prepare("s1", text), 0);
    in.set_null(0);
    EXPECT_EQ(rows("s1", "c1", in.get()), "");
    in.set_long(0, 1);
    EXPECT_EQ(rows("s1", "c1", in.get()), "1 2 3 ");
    ASSERT_EQ(esql_free("s1"), 0);
}

TEST_F(EsqlCache, CursorsOnTheSameTextKeepTheirOwnPositions)
{
    const char *text = "select a from t order by a";
    Desc out;
    out.longs();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(esql_prepare("s1", text), 0);
        ASSERT_EQ(esql_prepare("s2", text), 0);
        ASSERT_EQ(esql_declare("c1", "s1", 0), 0);
        ASSERT_EQ(esql_declare("c2", "s2", 0), 0);
        ASSERT_EQ(esql_open("c1", nullptr), 0);
        ASSERT_EQ(esql_open("c2", nullptr), 0);
        ASSERT_EQ(esql_fetch("c1", out.get()), 0);
        ASSERT_EQ(esql_fetch("c1", out.get()), 0);
        EXPECT_EQ(out.get_long(0), 2);
        ASSERT_EQ(esql_fetch("c2", out.get()), 0);
        EXPECT_EQ(out.get_long(0), 1);
        // An execution while a cursor runs on the statement gets a form of its own.
        Desc one;
        one.longs();
        EXPECT_EQ(esql_execute("s1", nullptr, one.get()), -284);
        ASSERT_EQ(esql_fetch("c1", out.get()), 0);
        EXPECT_EQ(out.get_long(0), 3);
        for (const char *n : {"c1", "c2", "s1", "s2"}) ASSERT_EQ(esql_free(n), 0);
    }
}

TEST_F(EsqlCache, ATableChangedSinceTheFirstUseIsReadAsItIsNow)
{
    const char *text = "select * from t";
    ASSERT_EQ(esql_prepare("s1", text), 0);
    EXPECT_EQ(rows("s1", "c1"), "1 2 3 ");
    ASSERT_EQ(esql_free("s1"), 0);
    // on this connection: the new columns are described
    run("drop table t");
    run("create table t (a int, b int)");
    run("insert into t values (7, 8)");
    ASSERT_EQ(esql_prepare("s1", text), 0);
    sqlda *d = nullptr;
    ASSERT_EQ(esql_describe("s1", &d), 0);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->sqld, 2);
    free(d);
    Desc two;
    two.longs().longs();
    ASSERT_EQ(esql_declare("c1", "s1", 0), 0);
    ASSERT_EQ(esql_open("c1", nullptr), 0);
    ASSERT_EQ(esql_fetch("c1", two.get()), 0) << sqlca.sqlerrm;
    EXPECT_EQ(two.get_long(1), 8);
    ASSERT_EQ(esql_free("c1"), 0);
    ASSERT_EQ(esql_free("s1"), 0);
    // on another connection: the rows come with the columns of now
    ASSERT_EQ(esql_connect("stores", "conn_2", "grp", "secret"), 0) << sqlca.sqlerrm;
    run("drop table t");
    run("create table t (a int, b int, c int)");
    run("insert into t values (4, 5, 6)");
    ASSERT_EQ(esql_set_connection("conn_1"), 0);
    Desc three;
    three.longs().longs().longs();
    ASSERT_EQ(esql_prepare("s1", text), 0);
    ASSERT_EQ(esql_declare("c1", "s1", 0), 0);
    ASSERT_EQ(esql_open("c1", nullptr), 0);
    ASSERT_EQ(esql_fetch("c1", three.get()), 0) << sqlca.sqlerrm;
    EXPECT_EQ(three.get_long(2), 6);
    ASSERT_EQ(esql_free("c1"), 0);
    ASSERT_EQ(esql_free("s1"), 0);
}

TEST_F(EsqlCache, MoreTextsThanTheCacheHoldsAllRunAgain)
{
    auto text = [](int i) { return "select a + " + std::to_string(i) + " from t where a = 1"; };
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 100; ++i) {
            ASSERT_EQ(esql_prepare("s1", text(i).c_str()), 0);
            ASSERT_EQ(rows("s1", "c1"), std::to_string(1 + i) + " ") << pass << " " << i;
            ASSERT_EQ(esql_free("s1"), 0);
        }
    // closing the connection finalises what the cache holds
    ASSERT_EQ(esql_disconnect("conn_1"), 0);
}

}  // namespace
