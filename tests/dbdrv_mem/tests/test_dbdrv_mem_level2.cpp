// The test driver taking whole SQL statements (DBDRV_MEM_SQL), run by hand
// over two named pipes: the query server plans every query as database
// expressions. Under the first dialect the statements run on a copy of the
// driver's rows, and random queries of every family give the rows SQLite
// gives over the same rows; under both dialects a table of query shapes
// shows the statement texts the driver is handed; bad input fails the query
// and leaves the driver serving.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/stream.h"
#include "lib/qp/qp_rds.h"
#include "lib/qp/tests/qs_oracle.h"
#include "tests/support/vse_root.h"
#include "tests/dbdrv_mem/tests/oracle_pipes.h"

using namespace qs_oracle;

namespace {

class MemLevel2 : public oracle_pipes::OracleDriver {
protected:
    virtual const char *dialect() const { return "1"; }
    void driver_env() override
    {
        setenv("DBDRV_MEM_SQL", dialect(), 1);
        setenv("DBDRV_MEM_LOG", calls_path().c_str(), 1);
    }
    // The cursor calls of the call log from a line on: "open", "exec",
    // "break", "close" in order.
    std::string cursor_calls(size_t from_line = 0)
    {
        std::ifstream in(calls_path());
        std::string out;
        size_t n = 0;
        for (std::string line; std::getline(in, line); ++n)
            if (n >= from_line && line.compare(0, 4, "sql_") == 0)
                out += (out.empty() ? "" : " ") + line.substr(4, line.find(' ') == std::string::npos ? std::string::npos
                                                                                                  : line.find(' ') - 4);
        return out;
    }
    size_t call_lines()
    {
        std::ifstream in(calls_path());
        size_t n = 0;
        for (std::string line; std::getline(in, line);) ++n;
        return n;
    }
    // One request's reply: its item and rows.
    Reply once(int32_t id, const Q &items, const std::vector<OutCol> &layout)
    {
        Reply r;
        put(qs_test::request(id, session, items));
        r.id = get32();
        std::string tag = get(1);
        if (tag.empty())
            return r;
        r.item = static_cast<unsigned char>(tag[0]);
        if (r.item == 229) {
            r.error = get32();
            r.message = text();
        } else if (r.item == 221 || r.item == 222) {
            std::string used = get(4), block = used;
            if (be32(used, 0)) {
                block += get(4);
                block += get(static_cast<size_t>(be32(used, 0)));
            }
            read_rows(block, 0, layout, r.rows);
        }
        return r;
    }
    friend void check_shapes(MemLevel2 &, bool);
};

TEST_F(MemLevel2, RandomQueriesAsStatementsGiveTheRowsSqliteGives)
{
    Gen g(seed + 11);
    int failures = 0;
    const Family families[] = {SINGLE,     JOIN,          GROUPING,   SUBQUERY,
                               AGGREGATES, GROUPED_ORDER, ORDER_TIES, EMPTY_SCALAR};
    for (int n = 0; n < 480 && failures < 5; ++n) {
        OracleQuery q = random_query(families[n % 8], g);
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
        expect_same_rows(r.rows, lite.rows(q.sql), q, q.sql + statements, seed, n);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
    }
}

// [NOT] EXISTS over groups with HAVING, correlated with the outer row or
// not, as statements: the database gives each subquery its GROUP BY and
// HAVING (or the server groups its rows), never the bare rows.
TEST_F(MemLevel2, GroupedExistsGiveTheRowsSqliteGives)
{
    Gen g(seed + 17);
    int failures = 0;
    for (int n = 0; n < 200 && failures < 5; ++n) {
        OracleQuery q = random_query(GROUPED_EXISTS, g);
        Reply r = run(q.q, q.layout);
        std::string statements;
        for (const std::string &t : texts()) statements += "\n  SQL> " + t;
        if (r.item != 222) {
            ADD_FAILURE() << "seed " << seed << " query " << n << ": " << q.sql << ": reply " << r.item << " error "
                          << r.error << " " << r.message << statements;
            ++failures;
            continue;
        }
        int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        expect_same(r.rows, lite.rows(q.sql), q.sql + statements, seed, n, q.ordered);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
    }
}

// The statement texts of a table of query shapes, under both dialects. The
// index hint reaches the DBMS layer's hint texts, not the statement; the
// first dialect has no MOD slot, so its MOD stays with the query server; the
// parser binds equal constants once, so the second dialect numbers the
// HAVING's constant as the WHERE's.
struct Shape {
    const char *what;
    std::function<Q()> query;
    std::vector<OutCol> layout;
    const char *first;    // the text under the first dialect
    const char *second;   // under the second
    bool ended = false;   // the query ends itself (with its host values)
};

const std::vector<OutCol> ab = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};

std::vector<Shape> shapes()
{
    std::vector<Shape> v;
    v.push_back({"a key range ordered, with an index hint",
                 [] {
                     Q q = select_of(1, {"lone"}, ab);
                     q.where().op(17).col(0, "a").range().lng(5).lng(20).end_expr();
                     q.order_by({{1, 1}});
                     q.u8(186).u8(1).u8(0).u8(1).u8(0).u8(1).u8(1).u8(0);
                     return q;
                 },
                 ab, 
                 "SELECT a.a,a.b FROM lone a  WHERE (a.a >= ?) AND (a.a <= ?) ORDER BY 1 DESC",
                 "SELECT a.a,a.b FROM lone a WHERE (a.a >= :1) AND (a.a <= :2) ORDER BY 1 DESC"});
    v.push_back({"two tables joined, a filter on each",
                 [] {
                     Q q = select_of(1, {"lone", "ltwo"}, {{0, 0, "a", 3, 4}, {0, 1, "v", 4, 4}});
                     q.where().and_().op(1).col(0, "b").col(1, "k").and_().op(3).col(0, "a").lng(3);
                     q.and_().op(2).col(1, "v").str("zz").end_list().end_expr();
                     return q;
                 },
                 {{0, 0, "a", 3, 4}, {0, 1, "v", 4, 4}}, 
                 "SELECT a.a,b.v FROM lone a ,ltwo b  WHERE a.b = b.k AND (a.a > ?) AND b.v <> ?",
                 "SELECT a.a,b.v FROM lone a,ltwo b WHERE a.b = b.k AND (a.a > :1) AND b.v <> :2"});
    v.push_back({"three tables joined",
                 [] {
                     Q q = select_of(1, {"lone", "ltwo", "lone"}, {{0, 0, "a", 3, 4}, {0, 2, "a", 3, 4}});
                     q.where().and_().op(1).col(0, "b").col(1, "k").and_().op(1).col(1, "a").col(2, "a");
                     q.end_list().end_expr();
                     return q;
                 },
                 ab, 
                 "SELECT a.a,c.a FROM lone a ,ltwo b ,lone c  WHERE a.b = b.k AND b.a = c.a",
                 "SELECT a.a,c.a FROM lone a,ltwo b,lone c WHERE a.b = b.k AND b.a = c.a"});
    v.push_back({"an outer join through a reference",
                 [] {
                     Q q = select_of(1, {"lone", "ltwo"}, {{0, 0, "a", 3, 4}, {0, 1, "v", 4, 4}});
                     q.where().op(24).col(1, "k").col(0, "b").end_expr();
                     return q;
                 },
                 {{0, 0, "a", 3, 4}, {0, 1, "v", 4, 4}},
                 "SELECT a.a,b.v FROM ( lone AS a LEFT  JOIN  ltwo AS b ON b.k = a.b)",
                 "SELECT a.a,b.v FROM lone a,ltwo b WHERE b.k (+) = a.b"});
    v.push_back({"BETWEEN and INRANGE",
                 [] {
                     Q q = select_of(1, {"lone"}, ab);
                     q.where().and_().op(17).col(0, "a").range().lng(2).lng(30).and_().op(21).col(0, "b").range();
                     q.lng(1).lng(3).end_list().end_expr();
                     return q;
                 },
                 ab, 
                 "SELECT a.a,a.b FROM lone a  WHERE (a.a >= ?) AND (a.a <= ?) AND a.b >= ? AND a.b <= ?",
                 "SELECT a.a,a.b FROM lone a WHERE (a.a >= :1) AND (a.a <= :2) AND a.b >= :3 AND a.b <= :4"});
    v.push_back({"an IN list of fixed values",
                 [] {
                     Q q = select_of(1, {"lone"}, ab);
                     q.where().op(13).col(0, "a").set(3, 4, {std::string("\0\0\0\3", 4), std::string("\0\0\0\7", 4)});
                     q.end_expr();
                     return q;
                 },
                 ab, 
                 "SELECT a.a,a.b FROM lone a  WHERE a.a IN (?,?)",
                 "SELECT a.a,a.b FROM lone a WHERE a.a IN (:1,:2)"});
    v.push_back({"EXISTS and IN subqueries",
                 [] {
                     Q q = select_of(1, {"lone", "ltwo", "ltwo"}, ab);
                     q.where().and_().op(15).lng(0).subquery(10).query_tbl({1}).where().op(1).col(1, "a").col(0, "a");
                     q.end_expr().end_query();
                     q.and_().op(13).col(0, "b").subquery(0, 2, "k").query_tbl({2}).where().op(4).col(2, "a").lng(5);
                     q.end_expr().end_query().end_list().end_expr();
                     return q;
                 },
                 ab, 
                 "SELECT a.a,a.b FROM lone a  WHERE EXISTS (SELECT b.k FROM ltwo b  WHERE b.a = a.a) AND a.b IN (SELECT c.k FROM ltwo c  WHERE (c.a >= ?))",
                 "SELECT a.a,a.b FROM lone a WHERE EXISTS (SELECT b.k FROM ltwo b WHERE b.a = a.a) AND a.b IN (SELECT c.k FROM ltwo c WHERE (c.a >= :1))"});
    v.push_back({"GROUP BY with aggregates and HAVING (one constant bound twice)",
                 [] {
                     Q q = select_of(1, {"lone"}, {{0, 0, "b", 3, 4}, {7, 0, "", 3, 4}, {2, 0, "a", 3, 4}});
                     q.where().op(3).col(0, "a").lng(1).end_expr();
                     q.group_by({1}).u8(174).op(3).u8(42).u8(0).text("a").u8(2).lng(1).end_expr();
                     return q;
                 },
                 {{0, 0, "b", 3, 4}, {7, 0, "", 3, 4}, {2, 0, "a", 3, 4}}, 
                 "SELECT a.b,COUNT(*),MAX(a.a) FROM lone a  WHERE (a.a > ?) GROUP BY a.b HAVING (MAX(a.a) > ?)",
                 "SELECT a.b,COUNT(*),MAX(a.a) FROM lone a WHERE (a.a > :1) GROUP BY a.b HAVING (MAX(a.a) > :1)"});
    v.push_back({"an ORDER BY item repeated",
                 [] {
                     Q q = select_of(1, {"lone"}, ab);
                     q.order_by({{2, 0}, {1, 1}, {2, 1}});
                     return q;
                 },
                 ab, 
                 "SELECT a.a,a.b FROM lone a  ORDER BY 2,1 DESC",
                 "SELECT a.a,a.b FROM lone a ORDER BY 2,1 DESC"});
    v.push_back({"LIKE, MOD and concatenation",
                 [] {
                     Q q = select_of(1, {"lone"}, ab);
                     q.where().and_().op(11).col(0, "s").str("^p").and_().op(1).u8(154).col(0, "a").lng(3).lng(1);
                     q.and_().op(1).u8(155).col(0, "s").str("q").str("pq").end_list().end_expr();
                     return q;
                 },
                 ab, 
                 "SELECT a.a,a.b FROM lone a  WHERE a.s LIKE ? AND (a.s || ?) = ?",
                 // the remainder stays with the query server, as its divisor
                 // reaches it as a bind, which may be 0 at another execution
                 "SELECT a.a,a.b FROM lone a WHERE a.s LIKE :1 AND (CONCAT(a.s,:2)) = :3"});
    v.push_back({"one host value used twice",
                 [] {
                     Q q = select_of(1, {"lone"}, ab);
                     q.hostvars(1).where().or_().op(1).col(0, "a").hostvar(0).or_().op(1).col(0, "b").hostvar(0);
                     q.end_list().end_expr().end_query().hvars(1).u8(0).lng(4);
                     return q;
                 },
                 ab, 
                 "SELECT a.a,a.b FROM lone a  WHERE (a.a = ? OR a.b = ?)",
                 "SELECT a.a,a.b FROM lone a WHERE (a.a = :1 OR a.b = :2)", true});
    return v;
}

class MemLevel2Second : public MemLevel2 {
protected:
    const char *dialect() const override { return "2"; }
};

void check_shapes(MemLevel2 &t, bool second)
{
    for (const Shape &c : shapes()) {
        Q q = c.query();
        if (!c.ended)
            q.end_query();
        Reply r = t.run(q.fetch().end_msg(), c.layout);
        std::vector<std::string> sent = t.texts();
        std::string got = sent.empty() ? std::string("<none>") : sent.front();
        EXPECT_EQ(r.item, 222) << c.what << ": " << r.error << " " << r.message;
        EXPECT_EQ(got, second ? c.second : c.first) << c.what;
    }
}

TEST_F(MemLevel2, TheFirstDialectsStatementTexts) { check_shapes(*this, false); }
TEST_F(MemLevel2Second, TheSecondDialectsStatementTexts) { check_shapes(*this, true); }

// Bad input fails its query with the driver's exception, and the driver
// goes on serving.
TEST_F(MemLevel2, BadInputFailsTheQueryAndTheDriverServesOn)
{
    struct Bad {
        const char *what;
        std::function<Q()> query;
        const char *logged;   // in the exception the process log shows, or null
    };
    const std::vector<Bad> cases = {
        {"an operator the statement text has no form for",
         [] {
             Q q = select_of(1, {"lone"}, ab);
             q.where().op(19).col(0, "a").lng(1).end_expr();
             return q;
         },
         "Illegal condition, args [1] : [19]"},
        {"a value on the left of an outer join",
         [] {
             Q q = select_of(1, {"lone", "ltwo"}, ab);
             q.where().op(24).lng(5).col(0, "b").end_expr();
             return q;
         },
         nullptr},
        {"a subquery of 65 tables",
         [] {
             std::vector<std::string> names = {"lone"};
             std::vector<int> sub;
             for (int i = 1; i <= 65; ++i) {
                 names.push_back("ltwo");
                 sub.push_back(i);
             }
             Q q = select_of(1, names, ab);
             q.where().op(13).col(0, "b").subquery(0, 1, "k").query_tbl(sub).end_query().end_expr();
             return q;
         },
         "Illegal condition, args [1] : [MaxSubqTables]"},
    };
    size_t log_seen = root.read("log/log.dbdrv_mem").size();
    for (const Bad &c : cases) {
        Q q = c.query();
        Reply r = run(q.end_query().fetch().end_msg(), ab);
        std::vector<std::string> sent = texts();
        EXPECT_EQ(r.item, 229) << c.what << (sent.empty() ? "" : ": " + sent.front());
        EXPECT_NE(r.error, 0) << c.what;
        std::string log = root.read("log/log.dbdrv_mem");
        if (c.logged)
            EXPECT_NE(log.find(c.logged, log_seen), std::string::npos) << c.what << "\n" << log.substr(log_seen);
        log_seen = log.size();
        Reply ok = run(select_of(1, {"lone"}, ab).end_query().fetch().end_msg(), ab);
        EXPECT_EQ(ok.item, 222) << "after " << c.what;
        EXPECT_EQ(ok.rows.size(), lite.rows("SELECT a FROM lone WHERE c = 1").size()) << "after " << c.what;
        texts();
    }
}

// A statement is prepared once per query: a fetch after a break executes it
// again without a new open, a query whose rows all came breaks its cursor,
// and the close closes it.
TEST_F(MemLevel2, ABreakReExecutesThePreparedStatement)
{
    std::vector<Row> all = lite.rows("SELECT a, b FROM lone WHERE c = 1");
    ASSERT_GT(all.size(), 4u);
    size_t from = call_lines();
    Reply first = once(0, select_of(1, {"lone"}, ab).rds_full(3).end_query().fetch().end_msg(), ab);
    ASSERT_EQ(first.item, 221) << first.error << " " << first.message;
    EXPECT_EQ(first.rows.size(), 3u);
    int32_t id = first.id;
    std::vector<Row> again;
    Reply r;
    for (int i = 0; i < 100; ++i) {
        r = once(id, i == 0 ? Q().brk({id}).fetch().end_msg() : Q().fetch().end_msg(), ab);
        again.insert(again.end(), r.rows.begin(), r.rows.end());
        if (r.item != 221)
            break;
    }
    EXPECT_EQ(r.item, 222) << r.error << " " << r.message;
    expect_same(again, all, "the rows after a break", seed, 0);
    put(qs_test::request(id, session, Q().close({id}).end_msg()));
    get32();
    EXPECT_EQ(cursor_calls(from), "open exec break exec break close");
}

// An outer join through a reference keeps the rows without a partner, whose
// columns of the referenced table come back cleared.
TEST_F(MemLevel2, AnOuterJoinKeepsTheRowsWithoutAPartner)
{
    const std::vector<OutCol> layout = {{0, 0, "a", 3, 4}, {0, 1, "v", 4, 4}};
    for (int company = 1; company <= 2; ++company) {
        Q q = select_of(company, {"lone", "ltwo"}, layout);
        q.where().op(24).col(1, "k").col(0, "b").end_expr();
        Reply r = run(q.end_query().fetch().end_msg(), layout);
        ASSERT_EQ(r.item, 222) << r.error << " " << r.message;
        std::string c = std::to_string(company);
        std::string sql = "SELECT x.a, y.v FROM lone x LEFT JOIN ltwo y ON y.k = x.b AND y.c = " + c + " WHERE x.c = " + c;
        expect_same(r.rows, lite.rows(sql), sql, seed, company);
    }
}

// A company switch between two executions closes the cursor and opens one
// on the other company's table.
TEST_F(MemLevel2, ACompanySwitchOpensTheStatementAgain)
{
    size_t from = call_lines();
    // Every row of one execution: the first request, then fetches.
    auto all_rows = [this](int32_t id, const Q &first) {
        Reply r = once(id, first, ab), more = r;
        while (more.item == 221) {
            more = once(r.id, Q().fetch().end_msg(), ab);
            r.rows.insert(r.rows.end(), more.rows.begin(), more.rows.end());
            r.item = more.item;
        }
        return r;
    };
    Reply one = all_rows(0, select_of(1, {"lone"}, ab).end_query().fetch().end_msg());
    ASSERT_EQ(one.item, 222) << one.error << " " << one.message;
    expect_same(one.rows, lite.rows("SELECT a, b FROM lone WHERE c = 1"), "company 1", seed, 1);
    Reply two = all_rows(one.id, Q().brk({one.id}).compnr(2).fetch().end_msg());
    ASSERT_EQ(two.item, 222) << two.error << " " << two.message;
    expect_same(two.rows, lite.rows("SELECT a, b FROM lone WHERE c = 2"), "company 2", seed, 2);
    put(qs_test::request(one.id, session, Q().close({one.id}).end_msg()));
    get32();
    EXPECT_EQ(cursor_calls(from), "open exec break close open exec break close");
}

// A query whose deadline has passed fails with 313 before its statement is
// opened.
TEST_F(MemLevel2, APassedDeadlineFailsTheQueryBeforeTheOpen)
{
    size_t from = call_lines();
    Reply r = once(0, select_of(1, {"lone"}, ab).end_query().timeout(0).fetch().end_msg(), ab);
    EXPECT_EQ(r.item, 229);
    EXPECT_EQ(r.error, 313) << r.message;
    put(qs_test::request(r.id, session, Q().close({r.id}).end_msg()));
    get32();
    EXPECT_EQ(cursor_calls(from), "");
}

// Input rows of one long column in the result sets' stream form.
std::string input_rows(const std::vector<int> &values)
{
    RdsColumn col{};
    col.type = RDS_LONG;
    col.size = 4;
    col.dept = 1;
    Rds *in = rds_open(4, 4, 1, &col, 0, RDS_REDUCED);
    for (int v : values) {
        std::string b = Q().be32(v).b;
        rds_put_seq(in, reinterpret_cast<const unsigned char *>(b.data()));
    }
    Stream *bytes = sopenVariableByteArray("w+", 0, 0);
    rds_write_to_sp(in, bytes);
    sflush(bytes);
    unsigned char *begin = nullptr;
    int length = 0;
    getByteArrayProperties(bytes, &begin, &length);
    std::string form(reinterpret_cast<char *>(begin), static_cast<size_t>(length));
    sclose(bytes);
    rds_close(in);
    return form;
}

// Input rows: the statement runs once per input row with the row's value
// bound, prepared once.
TEST_F(MemLevel2, InputRowsRunTheStatementOncePerRow)
{
    std::vector<Row> want;
    for (int v : {7, 100, 3})
        for (const Row &r : lite.rows("SELECT a FROM lone WHERE c = 1 AND a = " + std::to_string(v)))
            want.push_back({r[0], r[0]});
    size_t from = call_lines();
    const std::vector<OutCol> layout = {{0, 0, "a", 3, 4}, {9, 0, "", 3, 4}};
    Q q = select_of(1, {"lone"}, layout);
    q.incols({{0, 3, 4, 1}});
    q.u8(181).be16(1).be16(0).be16(1);
    q.where().op(1).col(0, "a").incol(0).end_expr().end_query();
    q.u8(202).raw(input_rows({7, 100, 3})).fetch().end_msg();
    Reply r = run(q, layout);
    ASSERT_EQ(r.item, 222) << r.error << " " << r.message;
    EXPECT_EQ(r.rows, want);
    EXPECT_EQ(texts(), std::vector<std::string>{"SELECT a.a FROM lone a  WHERE a.a = ?"});
    EXPECT_EQ(cursor_calls(from), "open exec break exec break exec break close");
}

// A company-number condition runs before the expression: for each company
// it names, the statement reads that company's table.
TEST_F(MemLevel2, ACompanyConditionReadsEachCompanysTable)
{
    Q q = select_of(1, {"lone"}, ab);
    q.where().op(28).compnr_tbl(0).compnr_oper().set(3, 4, {std::string("\0\0\0\1", 4), std::string("\0\0\0\2", 4)});
    q.end_expr().end_query().allowed({1, 2});
    Reply r = run(q.fetch().end_msg(), ab);
    ASSERT_EQ(r.item, 222) << r.error << " " << r.message << root.read("log/log.dbdrv_mem");
    expect_same(r.rows, lite.rows("SELECT a, b FROM lone"), "both companies", seed, 0);
}

}  // namespace

// The query server's LIKE patterns under the first dialect: those the
// database matches as the query server does go to it mapped ("^p" as
// 'p%', "q" as '%q%', capitals apart from small letters), the others stay
// with the query server; either way the rows are SQLite's.
TEST_F(MemLevel2, LikePatternsGoToTheDatabaseMappedOrStayWithTheServer)
{
    struct Pattern {
        const char *pattern, *glob;
        bool to_database;
    };
    const Pattern patterns[] = {
        {"^p", "p*", true},    {"q", "*q*", true},        {"^p.*q", "p*q*", true}, {"^.q", "?q*", true},
        {".*", "*", true},     {"P", "*P*", true},        {"[pq]", "*[pq]*", false}, {"p%", "*p%*", false},
        {"^p_", "p_*", false}, {"p.", "", false},         {"z$", "", false},
    };
    for (const Pattern &p : patterns) {
        for (int negated = 0; negated < 2; ++negated) {
            Q q = select_of(1, {"lone"}, t1_all);
            q.where().op(negated ? 12 : 11).col(0, "s").str(p.pattern).end_expr();
            Reply r = run(q.end_query().fetch().end_msg(), t1_all);
            std::vector<std::string> sent = texts();
            std::string statement = sent.empty() ? std::string("<none>") : sent.front();
            ASSERT_EQ(r.item, 222) << p.pattern << ": " << r.error << " " << r.message;
            EXPECT_EQ(statement.find("LIKE") != std::string::npos, p.to_database) << p.pattern << ": " << statement;
            if (!*p.glob)
                continue;
            std::string sql = std::string("SELECT x.a, x.b, x.s FROM lone x WHERE x.c = 1 AND x.s ") +
                              (negated ? "NOT " : "") + "GLOB '" + p.glob + "'";
            expect_same(r.rows, lite.rows(sql), std::string(p.pattern) + ": " + statement, seed, negated, false);
        }
    }
}
