// The query interface and the planner through sql_parse and sql_exec:
// query numbers, failed parses, check mode, binds and their limits, the
// statuses, the join order and the database views per driver, the cycle
// report, and the trace switches at run time.
#include "lib/qp/tests/qc_fixture.h"

#include "lib/al_1/stream.h"
#include "lib/qp/qpc_client.h"
#include "lib/qp/qp_rds.h"

namespace {

using namespace qc_test;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Installation);

class Iface : public QueryTest {};

// Numbers are handed out by sql_parse itself, one per call, so the test compares differences
// between queries rather than absolute values.
TEST_F(Iface, QueryNumbersAndFailedParses)
{
    SqlQuery *a = parse("select nama from tccom000");
    SqlQuery *b = parse("select numb from tccom000");
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->qid, a->qid + 1);
    // The counter runs over the whole process. The value 1 can only be expected when this is the
    // sole test selected; after other tests only the distance between a and b is certain.
    if (::testing::UnitTest::GetInstance()->test_to_run_count() == 1) {
        EXPECT_EQ(a->qid, 1);   // the first query of the process
    }
    EXPECT_EQ(a->status, SQL_PARSED);
    // The newest query stands at the head of sql_top_list, while Qpc_top is null once the parse
    // has returned.
    EXPECT_EQ(sql_top_list, b);
    EXPECT_EQ(Qpc_top, nullptr);
    // Cleared first, so that the 301 below must come from the next parse. An unknown column gives
    // 301, a text that breaks off after FROM gives 302.
    vdb_errno = 0;
    EXPECT_EQ(parse("select nosuch from tccom000"), nullptr);
    EXPECT_EQ(vdb_errno, 301);
    EXPECT_EQ(parse("select nama from"), nullptr);
    EXPECT_EQ(vdb_errno, 302);
    SqlQuery *c = parse("select nama from tccom000");
    ASSERT_NE(c, nullptr);
    // If a is 1 and b is 2, the two failures take 3 and 4, and c becomes 5.
    EXPECT_EQ(c->qid, b->qid + 3);   // the failed parses used their numbers
    // Check mode: no callback, the parse still fails.
    errors().clear();
    EXPECT_EQ(parse("select nosuch from tccom000", SQL_CHECK), nullptr);
    EXPECT_TRUE(errors().empty()) << all_errors();
    // The same text with 1 as second argument does reach the error list, so the empty list above
    // is due to the mode and not to the text.
    EXPECT_EQ(check("select nosuch from tccom000", 1), -1);
    EXPECT_FALSE(errors().empty());
}

TEST_F(Iface, HandlesAreValidated)
{
    // This zeroed object never came from sql_parse. The call has to recognise that from the handle
    // alone, because the fields hold nothing to go by.
    SqlQuery bogus{};
    EXPECT_EQ(sql_exec(&bogus, 0), -1);
    EXPECT_TRUE(reported("Undefined SqlId"));
    EXPECT_EQ(sql_fetch(nullptr), -1);
    EXPECT_EQ(sql_init_func(2, nullptr), nullptr);
    EXPECT_STREQ(sql_action(1), "select");
    // A code without a name of its own gives a fixed text instead of null, so the result can be
    // printed or compared directly.
    EXPECT_STREQ(sql_action(3), "unknown sql statement");
}

TEST_F(Iface, BindsAndTheirLimits)
{
    // The column a variable is compared with fixes the type its bind must have: nama makes s a
    // string and numb makes n a number.
    SqlQuery *q = parse("select nama from tccom000 where nama = :s and numb = :n and amnt = :d");
    ASSERT_NE(q, nullptr) << all_errors();
    int32_t l = 5;
    // Here type 3 goes with the address of an int32_t. Type 6, further down, goes with the address
    // of a char pointer, not with the text itself.
    EXPECT_EQ(sql_bind_input(q, "s", 3, 4, &l), -1);
    EXPECT_TRUE(reported("Illegal type assigned to s, expected [STRING]"));
    // One byte more than the limit. The same buffer is then bound with size 3071, so the length of
    // the stored text, 3071, follows from the size argument and not from a terminator in the
    // buffer.
    std::string big(3072, 'x');
    const char *p = big.c_str();
    EXPECT_EQ(sql_bind_input(q, "s", 6, 3072, &p), -1);
    EXPECT_TRUE(reported("Size of bind variable 's' too large, size 3072, max. 3071"));
    EXPECT_EQ(sql_bind_input(q, "s", 6, 3071, &p), 0);
    QpcHostvar *s = nullptr, *n = nullptr;
    // Variables not named s all land in n, so d does too, and the later one in the list stays. The
    // flag checks below need that to be the variable named n, so they rely on n coming after d in
    // q->hostvars.
    for (QpcHostvar *v = q->hostvars; v; v = v->next) (std::string(v->name) == "s" ? s : n) = v;
    ASSERT_TRUE(s && n);
    EXPECT_EQ(std::strlen(s->sval), 3071u);
    EXPECT_TRUE(s->flags & 0x04);
    // The limit is on the text a variable holds: a short text in a room of
    // 4000 bytes binds, and so does one padded with blanks past the limit
    // (cut to it); 3072 bytes that are not blanks do not.
    std::string room("abc");
    // resize fills up with zero bytes, so the text ends after three characters although the size
    // passed is 4000.
    room.resize(4000, '\0');
    const char *r = room.c_str();
    EXPECT_EQ(sql_bind_input(q, "s", 6, 4000, &r), 0) << all_errors();
    EXPECT_STREQ(s->sval, "abc");
    // 3 letters and 3997 blanks make 4000 bytes. The variable keeps the first 3071 of them, that
    // is abc and 3068 blanks.
    std::string padded = "abc" + std::string(3997, ' ');
    r = padded.c_str();
    EXPECT_EQ(sql_bind_input(q, "s", 6, 4000, &r), 0) << all_errors();
    EXPECT_EQ(std::string(s->sval), padded.substr(0, 3071));
    // 3072 letters and 928 blanks are again 4000 bytes, but the message gives 3072: trailing
    // blanks are left out before the size is judged and reported.
    std::string long_text = std::string(3072, 'y') + std::string(928, ' ');
    r = long_text.c_str();
    EXPECT_EQ(sql_bind_input(q, "s", 6, 4000, &r), -1);
    EXPECT_TRUE(reported("Size of bind variable 's' too large, size 3072, max. 3071"));
    EXPECT_EQ(sql_bind_input(q, "n", 3, 4, &l), 0);
    // Cleared by hand so that the next two binds show their own effect: binding 5 again leaves the
    // flag clear, binding 6 sets it.
    n->flags &= ~0x01;
    EXPECT_EQ(sql_bind_input(q, "n", 3, 4, &l), 0);
    EXPECT_FALSE(n->flags & 0x01);      // the same value is no change
    l = 6;
    EXPECT_EQ(sql_bind_input(q, "n", 3, 4, &l), 0);
    EXPECT_TRUE(n->flags & 0x01);
    const char *text = "x";
    EXPECT_EQ(sql_bind_input(q, "n", 6, 1, &text), -1);
    EXPECT_TRUE(reported("Illegal type assigned to n, expected [NUMBER]"));
    EXPECT_EQ(sql_bind_input(q, "n", 9, 4, &l), -1);
    EXPECT_TRUE(reported("Type 9 not implemented in fill_where_var"));
    // A name the query does not use is no error, so a caller may bind more than one query needs.
    // TraceSwitches shows that the trace does mention such a name.
    EXPECT_EQ(sql_bind_input(q, "unused", 3, 4, &l), 0);
    EXPECT_EQ(sql_set_rds_full(q, 0), -1);
    EXPECT_TRUE(reported("RDS_FULL should be at least 1"));
    EXPECT_EQ(sql_set_rds_full(q, 10), 0);
    EXPECT_EQ(sql_set_timeout(q, 30), 0);
    EXPECT_EQ(q->timeout, 30);
    EXPECT_EQ(sql_set_timeout(q, 0), 0);
    EXPECT_EQ(q->timeout, 0);
    EXPECT_EQ(sql_action_type(q), 1);
    EXPECT_EQ(sql_set_prof_qid(q, 0), q->qid);
}

// These queries all parse; the lack of a bind only shows in sql_exec, because binds may still be
// made between the two calls.
TEST_F(Iface, SelectAndPseudoVariablesMustBeBound)
{
    SqlQuery *q = parse("select nama :1 from tccom000");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(sql_exec(q, 0), -1);
    EXPECT_TRUE(reported("SELECT variable '1' not bound"));
    SqlQuery *c = parse("select count(*) from tccom000");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(sql_exec(c, 0), -1);
    EXPECT_TRUE(reported("COUNT() field must be bound explicitly"));
    SqlQuery *p = parse("select nama from tccom000 where numb = :1");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(sql_exec(p, 0), -1);
    EXPECT_TRUE(reported("Pseudo var '1' not binded before sql_exec()"));
    // Without a create-variable callback the automatic bind finds nothing.
    SqlQuery *x = parse("select nama from tccom000 where numb = :x");
    ASSERT_NE(x, nullptr);
    // The lack of a callback is written to stderr, while the failed bind goes through the error
    // callback, so the test has to look in both places.
    testing::internal::CaptureStderr();
    EXPECT_EQ(sql_exec(x, 0), -1);
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(reported("Extern var 'x' not found"));
    EXPECT_NE(out.find("Function SQL_CRT_EXTVAR not defined"), std::string::npos);
}

// The tables of a query's views, by alias, view by view.
std::vector<std::vector<std::string>> views_of(SqlQuery *q)
{
    std::vector<std::vector<std::string>> out;
    // Both levels end with null: the views through their next link, the tables of a view through a
    // null entry after the last one. A query without views gives an empty list.
    for (DatabaseView *v = q->db_views; v; v = v->next) {
        std::vector<std::string> t;
        for (int i = 0; v->tables[i]; ++i) t.push_back(v->tables[i]->alias);
        out.push_back(t);
    }
    return out;
}

// Variables for the select parts: any non-null handle will do.
int dummy_var;
// Every select part gets the same address. That is enough here, because sql_exec fails for want of
// a database session before a row could be stored through it.
void *create_var(const char *, int, void **, int *, int) { return &dummy_var; }

// Tests of what sql_exec works out before it needs a database session. Execution ends with -1, but
// views, places, flags and errors remain on the query and can be inspected there. The callback
// lets select parts be bound automatically, so that execution gets as far as the planner.
class Planner : public QueryTest {
protected:
    void SetUp() override
    {
        QueryTest::SetUp();
        sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(create_var));
    }
    void TearDown() override
    {
        // The callback is registered for no particular query and would stay in force after the
        // test. The Iface tests count on there being none.
        sql_init_func(SQL_CRT_EXTVAR, nullptr);
        QueryTest::TearDown();
    }
    // Parses and executes a text and returns the query although its execution failed, so that a
    // test can examine what the planner left. Null comes back only when the parse failed, which is
    // why callers assert on the result before they use it.
    SqlQuery *run(const std::string &text, int company = 0)
    {
        SqlQuery *q = parse(text);
        EXPECT_NE(q, nullptr) << text << "\n" << all_errors();
        if (q) {
            EXPECT_EQ(sql_exec(q, company), -1) << text;
        }
        return q;
    }
};

TEST_F(Planner, ExecutionBuildsViewsAndFailsWithoutADatabaseSession)
{
    SqlQuery *q = parse("select nama from tccom000 where numb = 1");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(sql_exec(q, 0), -1);
    // 505 comes from the lack of a database session, which is met after planning: the single view,
    // its output rows and the place of the table are already there.
    EXPECT_EQ(vdb_errno, 505);
    ASSERT_NE(q->db_views, nullptr);
    EXPECT_EQ(q->db_views->next, nullptr);
    EXPECT_NE(q->db_views->out_rds, nullptr);
    EXPECT_EQ(q->query->tables->place, 1);
    // A failed execution leaves the status at parsed, and for that reason the fetch further down
    // is refused.
    EXPECT_EQ(q->status, SQL_PARSED);
    int number = 0;
    const char *text = nullptr;
    EXPECT_EQ(sql_get_error(q, &number, &text), 0);
    EXPECT_EQ(number, 505);
    EXPECT_NE(std::string(text), "");
    // Fetching needs an executed query; a break and a second execution work.
    EXPECT_EQ(sql_fetch(q), -1);
    EXPECT_TRUE(reported("Query should be in Exec Status or Eval Status"));
    EXPECT_EQ(sql_break(q), 0);
    EXPECT_EQ(q->status, SQL_BROKEN);
    EXPECT_EQ(sql_fetch(q), -1);
    // Getting as far as 505 again shows that the broken status stops a fetch but not a new
    // execution.
    EXPECT_EQ(sql_exec(q, 0), -1);
    EXPECT_EQ(vdb_errno, 505);

    SqlQuery *u = parse("update tccom000 set nama = 'x' where numb = 1");
    ASSERT_NE(u, nullptr);
    EXPECT_EQ(sql_exec(u, 0), -1);
    EXPECT_EQ(vdb_errno, 505);
    // This query is in no executed status either, yet the message names the kind of statement,
    // which is the more useful answer.
    EXPECT_EQ(sql_fetch(u), -1);
    EXPECT_TRUE(reported("Query is not a SELECT statement; fetch not possible"));
}

TEST_F(Planner, RetryPoints)
{
    SqlQuery *q = parse("select nama from tccom000");
    ASSERT_NE(q, nullptr);
    // A query counts as having a retry point only with both ORDER BY and the retry clause. This
    // one has neither, and y at the end of the test has the clause alone; both give 0.
    EXPECT_EQ(sql_query_with_rpoint(q), 0);
    EXPECT_EQ(sql_retry(q), -1);
    EXPECT_TRUE(reported("Not a RetryPoint query"));
    // Saving without a retry point returns 0 and just leaves the flag unset, whereas sql_retry on
    // the same query is an error.
    EXPECT_EQ(sql_save_rpoint(q), 0);
    EXPECT_FALSE(q->mode & SQL_RPOINT_SAVED);
    SqlQuery *r = parse("select nama from tccom000 order by nama with retry repeat last row");
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(sql_query_with_rpoint(r), 1);
    EXPECT_EQ(sql_save_rpoint(r), 0);
    EXPECT_TRUE(r->mode & SQL_RPOINT_SAVED);
    // With a saved point sql_retry gets past the check that stopped q and fails only at the
    // database session, hence 505.
    EXPECT_EQ(sql_retry(r), -1);
    EXPECT_EQ(vdb_errno, 505);
    // With ORDER BY and without REPEAT the retry point excludes the last
    // row; without ORDER BY the clause is accepted and has no effect.
    SqlQuery *x = parse("select nama from tccom000 order by nama with retry");
    ASSERT_NE(x, nullptr);
    // The mask takes in both flags, so the equality also says that QPC_REPEAT_LAST is not set.
    EXPECT_EQ(x->query->flags & (QPC_RETRY | QPC_REPEAT_LAST), QPC_RETRY);
    SqlQuery *y = parse("select nama from tccom000 with retry repeat last row");
    ASSERT_NE(y, nullptr) << all_errors();
    EXPECT_EQ(sql_query_with_rpoint(y), 0);
}

// The condition of the query's view `n` as the view stream carries it.
std::string where_bytes(SqlQuery *q, int n = 0)
{
    // Steps n views along the list, counting from 0. Past the end v becomes null and a marker text
    // is returned, so the caller's comparison fails with a readable value instead of the helper
    // crashing.
    DatabaseView *v = q->db_views;
    while (v && n--) v = v->next;
    if (!v) return "<no view>";
    Stream *s = sopenVariableByteArray("w", 0, 0);
    put_where_expression(v, v->where, s);
    // Flushed before the array is asked for, so that start and length cover everything written.
    sflush(s);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(s, &start, &length);
    // The length is given explicitly because the data contain zero bytes, and the copy is made
    // before sclose, while the stream and its array still exist.
    std::string bytes(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(s);
    return bytes;
}

std::string B(std::initializer_list<int> bytes)
{
    std::string s;
    // The cast brings values above 127, such as 161, into the char form that the bytes read back
    // from the stream have.
    for (int b : bytes) s += static_cast<char>(b);
    return s;
}
// The closing zero has to be added, because std::string(text) stops in front of it while the
// stream carries names and texts with it.
std::string S(const char *text) { return std::string(text) + '\0'; }

TEST_F(Planner, ConditionsInTheViewStream)
{
    SqlQuery *q = run("select nama from tccom000 where numb = 1 and nama = 'x'");
    ASSERT_NE(q, nullptr);
    // 161 opens the AND level, as the trace at the end of this test confirms. The number 1 is
    // written as four bytes with the high byte first, and column names and texts end with a zero
    // byte.
    EXPECT_EQ(where_bytes(q), B({161, 1, 40, 0}) + S("tccom000.numb") + B({34, 0, 0, 0, 1}) + B({1, 40, 0}) +
                                  S("tccom000.nama") + B({33}) + S("x") + B({166, 164}));
    SqlQuery *o = parse("select nama from tccom000 where numb = 1 or numb <> :h");
    ASSERT_NE(o, nullptr);
    int32_t h = 5;
    // This query cannot go through run(), because the bind must come between parse and execution.
    // The value 5 does not appear in the expected bytes: the condition refers to the variable and
    // does not copy its content.
    ASSERT_EQ(sql_bind_input(o, "h", 3, 4, &h), 0);
    EXPECT_EQ(sql_exec(o, 0), -1);
    EXPECT_EQ(where_bytes(o), B({160, 1, 40, 0}) + S("tccom000.numb") + B({34, 0, 0, 0, 1}) + B({2, 40, 0}) +
                                  S("tccom000.numb") + B({43, 0, 166, 164}));
    // The second view takes the first view's column as input column 0.
    SqlQuery *j = run("select tccom000.nama, code from tccom000, tcoth000 where tcoth000.numb = tccom000.numb");
    ASSERT_NE(j, nullptr);
    // The join condition belongs to the second view, since only there are both of its sides at
    // hand. The first view has no condition and writes just the closing 164.
    EXPECT_EQ(where_bytes(j, 0), B({164}));
    EXPECT_EQ(where_bytes(j, 1), B({1, 40, 0}) + S("tcoth000.numb") + B({165, 0, 0, 164}));
    // The switch is global, so it is on for this one call only. The conditions of q are written a
    // second time for the sake of the trace, and the returned bytes are dropped.
    QP_DBG = 0x4000;
    testing::internal::CaptureStderr();
    where_bytes(q);
    std::string trace = testing::internal::GetCapturedStderr();
    QP_DBG = 0;
    EXPECT_NE(trace.find("(t161)AND "), std::string::npos) << trace;
    EXPECT_NE(trace.find("(bu4)1 "), std::string::npos) << trace;
    EXPECT_NE(trace.find("(s)tccom000.nama "), std::string::npos) << trace;
}

TEST_F(Planner, TraceSwitches)
{
    struct TraceCase {
        int bits;
        const char *query;
        const char *expected;
    };
    // Each case looks for one text anywhere in the output of a parse and an execution, so the same
    // query can appear several times with different texts. Bits can be combined: 0x20400 is 0x400
    // with 0x20000, and the message of the 0x400 case then carries a prefix.
    const TraceCase cases[] = {
        {0x2, "select nama from tccom000", "Table added: 'tccom000' (DD 'tccom000')"},
        {0x2, "select nama from tccom000", "Select after complete_select1(1):"},
        {0x2, "select avg(amnt) from tccom000", "Select COUNT() added"},
        {0x2, "select item from tcitm000, tccom000 where tcitm000.comp refers to tccom000",
         "Found reference from tcitm000.comp to tccom000 in 1 step(s)"},
        {0x2, "select nama, max(numb) from tccom000 group by nama", "-> GroupBy done by db_view"},
        {0x2, "select nama from tccom000 order by nama", "-> OrderBy done by db_view"},
        {0x20, "select nama from tccom000  ", "Evaluated Query (QID : "},
        {0x40, "select tccom000.nama from tccom000, tcitm000 where tccom000.numb = 1",
         "Srch mode for tccom000.numb: index 1 mode 1 eq 1"},
        {0x40, "select nama from tccom000", "Errno 505 for query QID : "},
        {0x400, "select nama from tccom000", "SqlParse: before parse"},
        {0x400, "select nama from tccom000", "SqlExec before exec: (CompNr 000)"},
        {0x400, "select nama from tccom000", "SqlExec after  exec: (CompNr 000)"},
        {0x20400, "select nama from tccom000", "]:[SqlParse: before parse] SqlId : "},
        {0x800, "select nama from tccom000", "Expression Tree (QID : "},
    };
    for (const TraceCase &c : cases) {
        QP_DBG = c.bits;
        testing::internal::CaptureStderr();
        SqlQuery *q = parse(c.query);
        // The result is not checked, because execution fails at the database session in any case.
        // The expected texts have been written by then.
        if (q) sql_exec(q, 0);
        std::string out = testing::internal::GetCapturedStderr();
        QP_DBG = 0;
        EXPECT_NE(out.find(c.expected), std::string::npos) << c.query << "\n" << out;
        if (q) sql_close(q);
    }
    // An unused host variable and a missing select part.
    SqlQuery *q = parse("select nama :v from tccom000");
    ASSERT_NE(q, nullptr);
    QP_DBG = 0x2;
    testing::internal::CaptureStderr();
    int32_t l = 1;
    // Both calls name something the query does not have. Only the trace tells the caller so in the
    // case of the bind, which returned 0 for such a name in BindsAndTheirLimits.
    sql_bind_input(q, "nosuch", 3, 4, &l);
    sql_sel_bind(q, "other", &l);
    std::string out = testing::internal::GetCapturedStderr();
    QP_DBG = 0;
    EXPECT_NE(out.find("Host variable 'nosuch' not used in query"), std::string::npos) << out;
    EXPECT_NE(out.find("Select part other not existing"), std::string::npos) << out;
    EXPECT_EQ(sql_sel_bind(q, "v", &l), 0);
    // The select part keeps the address it was given, so the caller's variable has to live as long
    // as rows may be stored into it.
    EXPECT_EQ(q->query->select->handle, &l);
}

TEST_F(Planner, ViewsRefuseMoreConditionsThanTheirWorkArray)
{
    std::string text = "select nama from tccom000 where numb = 0";
    // Together with the condition on 0 this makes 2600 conditions for a single view, 41 above the
    // limit of 2559.
    for (int i = 1; i < 2600; ++i) text += " and numb <> " + std::to_string(i);
    SqlQuery *q = run(text);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(reported("Query too complex: more than 2559 conditions for one view")) << all_errors();
    // A refused plan leaves no half-built views on the query.
    EXPECT_EQ(q->db_views, nullptr);
}

TEST_F(Planner, SubqueriesOnTheViewsDriverRunInsideIt)
{
    QP_DBG = 0x2;
    testing::internal::CaptureStderr();
    SqlQuery *q = run("select nama from tccom000 where exists (select item from tcitm000 where tcitm000.comp = "
                      "tccom000.numb)");
    // The capture is ended and the switch reset before the first ASSERT, since a failing ASSERT
    // leaves the function at once and would pass both on to the next test.
    std::string out = testing::internal::GetCapturedStderr();
    QP_DBG = 0;
    ASSERT_NE(q, nullptr);
    // tcitm000 appears only in the subquery, yet it is a table of the outer view. The EXISTS
    // predicate stays a condition of that view, so the driver evaluates it.
    EXPECT_EQ(views_of(q), (std::vector<std::vector<std::string>>{{"tccom000", "tcitm000"}})) << out;
    ASSERT_NE(q->db_views->where[0], nullptr);
    EXPECT_EQ(static_cast<QpPredicate *>(q->db_views->where[0]->child)->oper, QP_EXISTS);
    EXPECT_NE(out.find("Check if subquery operates on same driver .. .. ok"), std::string::npos) << out;
    // On another driver the subquery has views of its own.
    QP_DBG = 0x2;
    testing::internal::CaptureStderr();
    SqlQuery *o = run("select nama from tccom000 where numb in (select numb from tcoth000)");
    out = testing::internal::GetCapturedStderr();
    QP_DBG = 0;
    ASSERT_NE(o, nullptr);
    EXPECT_EQ(views_of(o), (std::vector<std::vector<std::string>>{{"tccom000"}, {"tcoth000"}})) << out;
    EXPECT_NE(out.find(" .. not ok"), std::string::npos) << out;
    // The second view serves the subquery alone, and the flag keeps it apart from views that
    // deliver rows of the outer query.
    EXPECT_TRUE(o->db_views->next->flags & VIEW_ONLY_SUBQ);
}

TEST_F(Planner, TopViewsSortOrGroupWhatNoViewCan)
{
    // One view sorts by itself; the top view passes its rows on.
    SqlQuery *one = run("select nama, numb from tccom000 order by nama");
    ASSERT_NE(one, nullptr);
    QpcTopView *top = one->query->view_set->top_view;
    ASSERT_NE(top, nullptr);
    EXPECT_EQ(top->flags, 0x5);
    EXPECT_EQ(top->rds, nullptr);
    ASSERT_NE(one->db_views->order, nullptr);
    // The view's order list holds the query's own order entry, the same object and not a copy, so
    // the driver does the sorting.
    EXPECT_EQ(one->db_views->order[0], one->query->order);
    // Without rows of its own in the top view, each select part reads directly from an output
    // column of the view. Company numbers and parts without a column are left out of the check.
    for (QpcSelect *p = one->query->select; p; p = p->next)
        if (p->col && !(p->flags & SEL_COMPNR)) {
            ASSERT_NE(p->outcol, nullptr) << p->name;
            EXPECT_EQ(p->outcol->operand->col, p->col) << p->name;
        }
    // Over two drivers the client sorts: the top view has the select columns.
    SqlQuery *two = run("select tccom000.nama, code from tccom000, tcoth000 where tcoth000.numb = tccom000.numb "
                        "order by tccom000.nama");
    ASSERT_NE(two, nullptr);
    top = two->query->view_set->top_view;
    ASSERT_NE(top, nullptr);
    // The mode bits are masked out and compared separately. What remains tells the work of the top
    // view: 0x40 for the sort here, 0x80 for the grouping below.
    EXPECT_EQ(top->flags & ~TOP_MODE, 0x40);
    EXPECT_EQ(top->flags & TOP_MODE, TOP_ROWS);
    ASSERT_NE(top->rds, nullptr);
    EXPECT_EQ(top->nr_outcols, 2);
    // A column of the top view names its source, the view column it is filled from. The select
    // part points at the top view's column now, not at the view's as in the first query.
    EXPECT_EQ(top->outcols[0].source->operand->col, top->outcols[0].operand->col);
    EXPECT_EQ(two->query->select->outcol, &top->outcols[0]);
    // Grouping over two drivers: one column per aggregate and group entry.
    SqlQuery *grp = run("select tccom000.nama, max(code) from tccom000, tcoth000 where tcoth000.numb = tccom000.numb "
                        "group by tccom000.nama");
    ASSERT_NE(grp, nullptr);
    top = grp->query->view_set->top_view;
    EXPECT_EQ(top->flags & ~TOP_MODE, 0x80);
    // One column is for max(code), the other for the group entry tccom000.nama.
    EXPECT_EQ(top->nr_outcols, 2);
}

TEST_F(Planner, TablesOnOneDriverShareAView)
{
    SqlQuery *q = run("select tccom000.nama, item from tccom000, tcitm000");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(vdb_errno, 505) << all_errors();
    ASSERT_NE(q->matrix, nullptr);
    EXPECT_EQ(views_of(q), (std::vector<std::vector<std::string>>{{"tccom000", "tcitm000"}}));
    // Nothing ties the two tables together, so neither has to wait for the other and both get
    // place 1.
    for (QpcRefTable *t = q->query->tables; t; t = t->next) EXPECT_EQ(t->place, 1) << t->alias;
    // VIEW_INPUT is part of the mask, so the equality also says that it is not set: no earlier
    // view feeds this one.
    EXPECT_EQ(q->db_views->flags & (VIEW_INPUT | VIEW_LAST | VIEW_SELECT), VIEW_LAST | VIEW_SELECT);
}

TEST_F(Planner, TablesOfOnePlaceJoinTheirDriversView)
{
    // Three tables without dependencies share place 1: the two on one driver
    // form one view, the third its own.
    SqlQuery *q = run("select tccom000.nama, code, item from tccom000, tcoth000, tcitm000");
    ASSERT_NE(q, nullptr);
    // tcoth000 stands between the other two in FROM, yet tcitm000 still joins the first view.
    // Within one place the driver decides, not the order in the text.
    EXPECT_EQ(views_of(q), (std::vector<std::vector<std::string>>{{"tccom000", "tcitm000"}, {"tcoth000"}}))
        << all_errors();
}

TEST_F(Planner, TwoDriversMakeAnInputGroupWithARowNumber)
{
    SqlQuery *q = run("select tccom000.nama, code from tccom000, tcoth000 where tcoth000.numb = tccom000.numb");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(vdb_errno, 505) << all_errors();
    auto v = views_of(q);
    ASSERT_EQ(v.size(), 2u) << all_errors();
    DatabaseView *second = q->db_views->next;
    EXPECT_FALSE(q->db_views->flags & VIEW_INPUT);
    // The second view needs tccom000.numb for its join condition, so it takes input from the first
    // one, and its input group points back to that view.
    EXPECT_TRUE(second->flags & VIEW_INPUT);
    EXPECT_TRUE(second->flags & VIEW_LAST);
    ASSERT_NE(second->input_groups, nullptr);
    EXPECT_EQ(second->input_groups->view, q->db_views);
    EXPECT_EQ(second->input_groups->count, 1);
    EXPECT_NE(second->in_rds, nullptr);
    // The row-number column closes the second view's output.
    const ViewOutColumn &rownr = second->outcols[second->input_groups->rownr_out];
    // A null operand marks a column that stands for no column of the query. Code that walks
    // outcols must check for it, as the loop below does.
    EXPECT_EQ(rownr.operand, nullptr);
    EXPECT_EQ(rownr.size, 4);
    // The first view delivers the join column the second one takes.
    bool delivers = false;
    // The first view also delivers nama for the select list, so the join column is searched by
    // name instead of being expected at a fixed index.
    for (int i = 0; i < q->db_views->nr_outcols; ++i)
        if (q->db_views->outcols[i].operand &&
            std::string(q->db_views->outcols[i].operand->col->column->name) == "tccom000.numb")
            delivers = true;
    EXPECT_TRUE(delivers);
    EXPECT_NE(q->db_views->driver, second->driver);
}

TEST_F(Planner, ACycleOfReferencesIsReported)
{
    testing::internal::CaptureStderr();
    // Each table has to wait for the other, so no first table can be chosen. Planning ends with
    // 301 before any view is built.
    SqlQuery *q = run("select a.nama, b.nama from tccom000 a, tccom000 b where a.numb refers to b and b.numb refers to a");
    // What goes to stderr is dropped here; the report itself is checked through the error
    // callback.
    testing::internal::GetCapturedStderr();
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(vdb_errno, 301);
    EXPECT_TRUE(reported("Unsupported cross dependency detected in query:")) << all_errors();
    EXPECT_TRUE(reported("depends on table")) << all_errors();
    EXPECT_TRUE(reported("(Refers to)")) << all_errors();
    EXPECT_EQ(q->db_views, nullptr);
}

TEST_F(Planner, OrderByBreaksATieAndTheMatrixIsDumped)
{
    QP_DBG = 0x200;
    testing::internal::CaptureStderr();
    // The condition is the same seen from a or from b, so it gives no reason to start with either.
    // ORDER BY b.nama decides, and b gets the lower place.
    SqlQuery *q = run("select a.nama, b.nama from tccom000 a, tccom000 b where a.numb = b.numb order by b.nama");
    std::string out = testing::internal::GetCapturedStderr();
    QP_DBG = 0;
    ASSERT_NE(q, nullptr);
    QpcRefTable *a = nullptr, *b = nullptr;
    // There are just two tables, so the one not called a must be b, whatever their order in the
    // list.
    for (QpcRefTable *t = q->query->tables; t; t = t->next) (std::string(t->alias) == "a" ? a : b) = t;
    ASSERT_TRUE(a && b);
    EXPECT_LT(b->place, a->place);
    EXPECT_NE(out.find("Table      Nr Id Cst Dep |  0 |  1 |"), std::string::npos) << out;
    EXPECT_NE(out.find("---------- -- -- --- --- +----+----+"), std::string::npos) << out;
    EXPECT_NE(out.find("Initial Matrix"), std::string::npos);
    EXPECT_NE(out.find("After Ordering Tables"), std::string::npos);
    EXPECT_NE(out.find("Table 'a' depends on 'b' val 2"), std::string::npos) << out;
    EXPECT_NE(out.find("New Matrix after handling Table: b"), std::string::npos) << out;
}

TEST_F(Planner, CompanySetOnTwoDriversStandsAlone)
{
    // Companies 100 and 200 of this table lie on different drivers. No single driver can be named
    // for it, so its driver is unknown and it gets a view that holds no other table.
    SqlQuery *q = run("select code, tccom000.nama from tcmul000, tccom000 where tcmul000._compnr in (100, 200)");
    ASSERT_NE(q, nullptr);
    QpcRefTable *m = nullptr;
    for (QpcRefTable *t = q->query->tables; t; t = t->next)
        if (std::string(t->alias) == "tcmul000") m = t;
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->flags & TBL_MULTI_DRIVER) << all_errors();
    EXPECT_TRUE(is_unknown_driver(m->driver));
    ASSERT_NE(m->view, nullptr);
    EXPECT_TRUE(m->view->flags & VIEW_COMPNR_SET);
    EXPECT_EQ(table_id_in_view(m->view, m), 0);
    EXPECT_EQ(m->view->tables[1], nullptr);
    // One company on one driver keeps the table's driver fixed.
    SqlQuery *one = run("select code from tcmul000 where _compnr = 100");
    ASSERT_NE(one, nullptr);
    EXPECT_TRUE(one->query->tables->flags & TBL_DRIVER_FIXED);
    EXPECT_FALSE(is_unknown_driver(one->query->tables->driver));
}

TEST_F(Planner, NoDriverForATable)
{
    SqlQuery *q = run("select code from tcnod000", 7);
    ASSERT_NE(q, nullptr);
    // The message prints the company number 7 with three digits, as 007.
    EXPECT_TRUE(reported("No database specified for 'tcnod000' (company 007)")) << all_errors();
    EXPECT_EQ(q->db_views, nullptr);
    // A company of its own definition line picks that line's driver.
    SqlQuery *m = run("select code from tcmul000", 200);
    // Here the company comes from the argument of sql_exec and not from a condition on _compnr,
    // and it still picks the driver.
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->db_views, nullptr) << all_errors();
    EXPECT_STREQ(m->db_views->driver->name, "informix");
}

// The client's trace setting, as a client installed for this test gives it.
static int32_t client_xq_sql_trace = 0;
// The hook takes no argument, so its answer comes from a variable that the test changes between
// calls.
static int32_t test_client_xq_sql_trace(void) { return client_xq_sql_trace; }

TEST_F(Planner, TimersSwitchedOnAtRunTime)
{
    // A copy of the hooks in force with one entry replaced, so the others go on working. The
    // previous set is put back at the end of the test.
    QpcClientHooks client = *qpc_client();
    client.xq_sql_trace = test_client_xq_sql_trace;
    const QpcClientHooks *previous = qpc_set_client_hooks(&client);
    SqlQuery *q = parse("select nama from tccom000");
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->times, nullptr);
    client_xq_sql_trace = 0x80;
    testing::internal::CaptureStderr();
    // Switching the timers on also reaches queries that are already open: q was parsed without
    // times and has them after this call.
    change_xq_sql_trace();
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(QP_DBG, 0x80);
    ASSERT_NE(q->times, nullptr);
    EXPECT_NE(out.find("---- initialize times"), std::string::npos);
    // 0x80 is 0200 in octal, the form used both in the message and in the environment variable.
    EXPECT_NE(out.find("---- XQ_SQL_TRACE set to 0200"), std::string::npos) << out;
    EXPECT_STREQ(getenv("XQ_SQL_TRACE"), "0200");
    // Filled in by hand because no row is fetched. The average is 90 / 3 = 30, printed as 0.300
    // sec, so times count hundredths of a second. Without the longest fetch it is (90 - 50) / 2 =
    // 20, printed as 0.200 sec.
    q->times->rows = 3;
    q->times->total = 90;
    q->times->longest = 50;
    q->times->first = 50;
    testing::internal::CaptureStderr();
    sql_close(q);
    out = testing::internal::GetCapturedStderr();
    EXPECT_NE(out.find("Fetch times of Query (QID : "), std::string::npos) << out;
    EXPECT_NE(out.find("in SqlClose"), std::string::npos);
    EXPECT_NE(out.find("Nr Rows Fetched                 :     3"), std::string::npos) << out;
    EXPECT_NE(out.find("Average Fetch Time              :  0.300 sec"), std::string::npos) << out;
    EXPECT_NE(out.find("Average Fetch Time (except Max) :  0.200 sec"), std::string::npos) << out;
    client_xq_sql_trace = 0;
    testing::internal::CaptureStderr();
    // The trace is set back through the same call that switched it on, so that later tests run
    // without it. The environment variable stays behind and has to be removed separately.
    change_xq_sql_trace();
    testing::internal::GetCapturedStderr();
    unsetenv("XQ_SQL_TRACE");
    qpc_set_client_hooks(previous);
}

TEST_F(Planner, MissingReferencedRowsAreListedOnce)
{
    SqlQuery *q = parse("select nama from tccom000");
    ASSERT_NE(q, nullptr);
    // qpc_set_ref_err takes no query; the error lands on the one Qpc_top points to, so the test
    // sets it by hand and clears it afterwards.
    Qpc_top = q;
    qpc_reset_err();
    qpc_set_ref_err("tccom000");
    qpc_set_ref_err("tccom000");
    EXPECT_EQ(q->error_number, 303);
    EXPECT_STREQ(q->error_text, "tccom000");
    qpc_set_ref_err("tcitm000");
    // The repeated tccom000 was not added a second time. A new name is appended after a comma
    // without a blank.
    EXPECT_STREQ(q->error_text, "tccom000,tcitm000");
    Qpc_top = nullptr;
}

}  // namespace
