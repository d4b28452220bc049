// Compiled statements kept for reuse by their text: a statement prepared
// again after its first use runs as a freshly compiled one would (the
// parameters of each open, its own position), follows a table changed on this
// or another connection, and the cache's limit loses nothing.
#include <random>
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

// A key-position query is prepared by its seek form and compiled as written
// only where that form is needed: PREPARE still fails as the query does,
// DESCRIBE and EXECUTE see the query, and a cursor reads the rows of the
// query written without a seek form (parenthesised) whether its position
// values agree or not, in either order, on a statement prepared again.
TEST_F(EsqlCache, AKeyPositionQueryCompiledAsWrittenOnlyWhereItRuns)
{
    run("create table kp (a int, b int)");
    run("create unique index kp1 on kp (a, b)");
    for (int a = 1; a <= 3; ++a)
        for (int b = 1; b <= 2; ++b)
            run(("insert into kp values (" + std::to_string(a) + ", " + std::to_string(b) + ")").c_str());
    const std::string where = "a > ? OR a = ? AND (b >= ?)";
    EXPECT_EQ(esql_prepare("sx", ("select a, zz from kp where " + where + " order by a, b").c_str()), -217);
    ASSERT_EQ(esql_prepare("sp", ("select a, b from kp where (" + where + ") order by a, b").c_str()), 0);
    sqlda *d = nullptr;
    auto key = [](int first, int second, int b) {
        Desc k;
        k.longs().longs().longs();
        k.set_long(0, first);
        k.set_long(1, second);
        k.set_long(2, b);
        return k;
    };
    auto read = [&](const char *s, const char *c, int first, int second, int b) {
        Desc k = key(first, second, b), out;
        out.longs().longs();
        EXPECT_EQ(esql_declare(c, s, 0), 0) << sqlca.sqlerrm;
        EXPECT_EQ(esql_open(c, k.get()), 0) << sqlca.sqlerrm;
        std::string got;
        while (esql_fetch(c, out.get()) == 0) got += std::to_string(out.get_long(0)) + std::to_string(out.get_long(1)) + " ";
        EXPECT_EQ(sqlca.sqlcode, 100);
        EXPECT_EQ(esql_free(c), 0);
        return got;
    };
    const int positions[][3] = {{2, 2, 2}, {1, 3, 2}, {0, 0, 1}, {3, 1, 1}, {2, 2, 1}, {3, 3, 3}};
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(esql_prepare("ss", ("select a, b from kp where " + where + " order by a, b").c_str()), 0);
        if (round == 0) {
            ASSERT_EQ(esql_describe("ss", &d), 0);
            ASSERT_NE(d, nullptr);
            EXPECT_EQ(d->sqld, 2);
            free(d);
            Desc k = key(3, 3, 2), one;
            one.longs().longs();
            ASSERT_EQ(esql_execute("ss", k.get(), one.get()), 0) << sqlca.sqlerrm;
            EXPECT_EQ(one.get_long(0) * 10 + one.get_long(1), 32);
        }
        // the first open in either order: agreeing values first, then not
        for (int i = 0; i < 6; ++i) {
            const int *p = positions[round ? 5 - i : i];
            EXPECT_EQ(read("ss", "cs", p[0], p[1], p[2]), read("sp", "cp", p[0], p[1], p[2]))
                << p[0] << " " << p[1] << " " << p[2];
        }
        ASSERT_EQ(esql_free("ss"), 0);
    }
    ASSERT_EQ(esql_free("sp"), 0);
}

// A WHERE that is a key position alone is run as the row value of its
// columns: the same rows as the OR chain as written (parenthesised, so it
// has no seek form), with unknown values in the rows and in the position,
// blank-padded CHAR columns that compare without their blanks, forward and
// backward, with and without the position's own row.
TEST_F(EsqlCache, APositionAloneReadsTheRowsOfItsOrChain)
{
    run("create table kr (id int, a char(3), b int, c varchar(4))");
    std::mt19937 random(20261229);
    const char *texts[] = {"x", "x ", "y", "ab", "", nullptr};
    const char *shorts[] = {"p", "q", "pq", "P", nullptr};
    auto pick = [&](const char *const *from, int n) { return from[random() % n]; };
    auto quoted = [](const char *v) { return v ? "'" + std::string(v) + "'" : std::string("NULL"); };
    for (int id = 1; id <= 150; ++id) {
        const int b = int(random() % 5);
        run(("insert into kr values (" + std::to_string(id) + ", " + quoted(pick(texts, 6)) + ", " +
             (b == 4 ? std::string("NULL") : std::to_string(b)) + ", " + quoted(pick(shorts, 5)) + ")")
                .c_str());
    }
    auto read = [&](const char *c, const std::string &text, const char *a, int b, const char *cv) {
        Desc in, out;
        in.text(4).text(4).longs().longs().text(5);
        out.longs();
        a ? (in.set_text(0, a), in.set_text(1, a)) : (in.set_null(0), in.set_null(1));
        b >= 0 ? (in.set_long(2, b), in.set_long(3, b)) : (in.set_null(2), in.set_null(3));
        cv ? in.set_text(4, cv) : in.set_null(4);
        EXPECT_EQ(esql_prepare("sk", text.c_str()), 0) << sqlca.sqlerrm;
        EXPECT_EQ(esql_declare(c, "sk", 0), 0) << sqlca.sqlerrm;
        EXPECT_EQ(esql_open(c, in.get()), 0) << sqlca.sqlerrm;
        std::string got;
        while (esql_fetch(c, out.get()) == 0) got += std::to_string(out.get_long(0)) + " ";
        EXPECT_EQ(sqlca.sqlcode, 100);
        EXPECT_EQ(esql_free(c), 0);
        EXPECT_EQ(esql_free("sk"), 0);
        return got;
    };
    int found = 0;
    for (int i = 0; i < 120; ++i) {
        const char *op = i % 2 ? ">" : "<", *last = i % 4 < 2 ? "" : "=";
        const char *a = pick(texts, 6), *cv = pick(shorts, 5);
        const int b = int(random() % 5) - 1;
        const std::string where = std::string("a ") + op + " ? OR a = ? AND (b " + op + " ? OR b = ? AND (c " + op + last +
                                  " ?))";
        const std::string seek = read("ck", "select id from kr where " + where + " order by id", a, b, cv);
        EXPECT_EQ(seek, read("cw", "select id from kr where (" + where + ") order by id", a, b, cv))
            << where << " with " << quoted(a) << ", " << b << ", " << quoted(cv);
        found += !seek.empty();
    }
    EXPECT_GT(found, 60);   // the positions do find rows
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
