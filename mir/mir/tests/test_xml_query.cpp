// xmlexecutesql and the query cache without a database: only the tools
// package may run requests, malformed requests fail with their error-list
// entries placed after the request, over-long query texts, parameters and dd
// names are refused instead of being cut, and the cache's sizes, counters
// and life follow xmlinitsql, xmlstatisticssqlcache and xmlSqlDestroyCache.
#include "mir/mir/xml_query.h"

#include <cstring>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "lib/xml/xml_io.h"
#include "lib/xml/xml_model.h"
#include "mir/mir/java_integr.h"
#include "mir/mir/loader.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/vmres.h"
#include "tests/support/vse_root.h"

namespace {

// Pads a name with blanks to 17 characters, the width the index key entries are written in here:
// the 13 characters of tsxql000.numb get four blanks. The subtraction is unsigned, so a name
// longer than 17 would wrap to a huge count and the string constructor would throw.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

// Builds, once for the whole test binary, a temporary installation with a small data dictionary: a
// string domain of 10 characters, a long domain, and the table tsxql000 with one field on each and
// an index on the numeric one. The requests need it to resolve tsxql000.nama.
struct Installation : ::testing::Environment {
    std::unique_ptr<vse_test::VseRoot> root;
    void SetUp() override
    {
        root = std::make_unique<vse_test::VseRoot>();
        set_vse(root->root().c_str());
        std::strcpy(user_info.pacc, "std");
        user_info.language = '2';
        // The ending of this file's name is the value put into user_info.pacc above, and its
        // single entry points at the dd directory under the same root. Change the two together.
        root->write("lib/fd" VSE_RELEASE ".std", "*:" + root->root() + "/dd\n");
        root->write("dd/dts.pd/dts.pd", "D\n:NAME:tsnama\n:TYPE:s\n:CLEN:10\nD\n:NAME:tsnumb\n:TYPE:l\n");
        const std::string t = "tsxql000";
        root->write("dd/dtsxql/dtsxql000", "F\n:NAME:" + t + ".nama\n:DOMA:tsnama\n" + "F\n:NAME:" + t +
                                               ".numb\n:DOMA:tsnumb\n" + "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" +
                                               nm(t + ".numb") + "\n");
        // Comes last, after the root, the user fields and the dictionary files are in place.
        init_local_dd();
    }
    void TearDown() override { root.reset(); }
};
// The variable exists so that the registration runs during static initialisation, before the tests
// start. The framework takes ownership of the environment, so nothing here deletes it.
[[maybe_unused]] auto *installation = ::testing::AddGlobalTestEnvironment(new Installation);

// Gives each test a process with its own XML context and a current object whose name lets requests
// run. Since the query cache outlives a single call, the fixture resets its settings before a test
// and destroys it afterwards.
struct XmlQuery : bi_test::Call {
    ObjectInProcess object{};
    XmlContext *ctx = nullptr;
    void SetUp() override
    {
        bi_test::Call::SetUp();
        ctx = xmlCreateContext(process.memory_id);
        process.xml_context = ctx;
        // The object's name decides whether xmlexecutesql goes ahead: txqtest and txkapp get past
        // the check, tfiapp is answered with -13.
        object.name = "txqtest";
        _cpu.object = &object;
        // Clears the sizes and intervals an earlier test may have set through xmlinitsql, so each
        // test starts from the same settings.
        xml_numCursors = xml_numQueries = xml_intervalCursors = xml_intervalQueries = 0;
    }
    void TearDown() override
    {
        // Without this the parsed and reused counts and the slot sizes of one test would show up
        // in the next. It runs while the process still has its XML context.
        xmlSqlDestroyCache();
        xmlDeleteContext(ctx);
        process.xml_context = nullptr;
        bi_test::Call::TearDown();
    }
    // Parses a text into the test's context. A parse error is a non-fatal failure that prints the
    // message and the text; the caller then goes on with node 0.
    int32_t read(const std::string &text)
    {
        char message[256] = "";
        int32_t n = xmlReadFromBuffer(text.c_str(), int(text.size()), message, int(sizeof message), ctx, nullptr);
        EXPECT_NE(n, 0) << message << text;
        return n;
    }
    std::string write(int32_t node)
    {
        std::vector<char> b(65536);
        xmlWriteBuffer(b.data(), int(b.size()), node, node, 0);
        return b.data();
    }
    // The request is the constructor element, the first child of the dataset around it.
    int32_t request(int32_t document) { return xmlGetFChild(document); }
    // The texts of the error list that follows a failed request.
    std::string errors(int32_t req)
    {
        // The list is expected as the right sibling of the request. The marker text returned
        // otherwise lets a comparison show that no list was made, as opposed to an empty one. Each
        // entry becomes one line.
        std::string out;
        int32_t list = xmlGetRSib(req);
        if (!list || std::strcmp(xmlGetNameValue(list), "error") != 0) return "(no error list)";
        for (int32_t e = xmlGetFChild(list); e; e = xmlGetRSib(e)) {
            char b[4300] = "";
            xmlGetData(xmlGetFChild(e), b, int(sizeof b));
            out += b;
            out += "\n";
        }
        return out;
    }
};

std::string dataset(const std::string &constructor) { return "<dataset>" + constructor + "</dataset>"; }

TEST_F(XmlQuery, OnlyTheToolsPackageRunsRequests)
{
    int32_t doc = read(dataset("<constructor language=\"VornSQL\"><query>select a from b</query></constructor>"));
    object.name = "tfiapp";
    // The refusal comes before any cache is set up, which the next check shows. With a permitted
    // object name, node 0 gives -1 instead, also without creating the cache.
    EXPECT_EQ(l("xmlexecutesql", {lng(request(doc)), lng(0)}), -13);
    EXPECT_FALSE(xs_initialised());
    object.name = "txkapp";
    EXPECT_EQ(l("xmlexecutesql", {lng(0), lng(0)}), -1);
    EXPECT_FALSE(xs_initialised());
}

TEST_F(XmlQuery, MalformedRequestsFailWithTheirErrors)
{
    // Sized around the 22 characters of "select a from b where ". With all of big the text has
    // XS_QUERY_MAX + 2 characters and is refused; with its first XS_QUERY_MAX - 22 characters the
    // text is exactly XS_QUERY_MAX long and must pass the length check.
    const std::string big(XS_QUERY_MAX - 20, 'x');
    const struct {
        const char *what;
        std::string constructor;
        std::string error;
    } cases[] = {
        {"language", "<constructor language=\"SQL\"><query>select</query></constructor>",
         "Language VornSQL not specified\n"},
        {"empty", "<constructor language=\"VornSQL\"/>", "constructor-tag is empty\n"},
        {"no query", "<constructor language=\"VornSQL\"><layout/></constructor>", "query-tag not specified\n"},
        {"empty query", "<constructor language=\"VornSQL\"><query/></constructor>",
         "Data of query-tag not available\n"},
        {"no from", "<constructor language=\"VornSQL\"><query>select  A</query></constructor>",
         "Can't locate ' from ' in query 'select a'\n"},
        {"longest text", "<constructor language=\"VornSQL\"><query>select a from b where " + big.substr(0, XS_QUERY_MAX - 21 - 1) + "</query></constructor>",
         ""},
        {"text too long", "<constructor language=\"VornSQL\"><query>select a from b where " + big + "</query></constructor>",
         "Query text longer than 4095 bytes\n"},
        {"association on top",
         "<constructor language=\"VornSQL\"><query>select tsxql000.nama from tsxql000</query>"
         "<layout><tsxql000 relation=\"association\"/></layout></constructor>",
         "Association relation not allowed in top-level\n"},
        {"href", "<constructor language=\"VornSQL\"><query>select tsxql000.nama from tsxql000</query>"
                 "<layout><tsxql000><n type=\"constructor\" href=\"x\"/></tsxql000></layout></constructor>",
         "href attribute (x) not correct\n"},
        {"no href", "<constructor language=\"VornSQL\"><query>select tsxql000.nama from tsxql000</query>"
                    "<layout><tsxql000><n type=\"constructor\"/></tsxql000></layout></constructor>",
         "Missing href attribute in constructor-tag\n"},
    };
    for (const auto &c : cases) {
        int32_t doc = read(dataset(c.constructor));
        int32_t req = request(doc);
        EXPECT_EQ(l("xmlexecutesql", {lng(req), lng(0)}), -1) << c.what;
        // An empty expected error marks the longest permitted text. That request still returns -1,
        // so the check is only that its errors do not complain about the length.
        if (!c.error.empty()) EXPECT_EQ(errors(req), c.error) << c.what;
        else EXPECT_EQ(errors(req).find("Query text longer"), std::string::npos) << c.what << errors(req);
        xmlDeleteList(doc, doc, ctx);
    }
    // A request without a dataset around it.
    int32_t lone = read("<constructor language=\"VornSQL\"><query>select a from b</query></constructor>");
    // Here the constructor is itself the root, so the node is passed directly instead of through
    // request().
    EXPECT_EQ(l("xmlexecutesql", {lng(lone), lng(0)}), -1);
    xmlDeleteList(lone, lone, ctx);
}

TEST_F(XmlQuery, OverlongParametersAreRefusedNotCut)
{
    const std::string q = "<query>select tsxql000.nama from tsxql000 where tsxql000.nama = :n</query>";
    // Exactly the longest permitted value; the first case adds one character to go over. In the
    // second case tsxql000.nama.xyzw has 18 characters, one above the limit of 17, and the third
    // uses a dt that is not accepted.
    const std::string longest(XS_STRING_MAX, 'a');
    const struct {
        std::string parameter;
        const char *error;
    } cases[] = {
        {"<n dt=\"string\">" + longest + "a</n>", "Parameter n longer than 2047 bytes"},
        {"<n dt=\"string\" dd=\"tsxql000.nama.xyzw\">a</n>", "longer than 17 characters"},
        {"<n dt=\"text\">a</n>", "Error: in setting parameters (-2)"},
    };
    for (const auto &c : cases) {
        int32_t doc = read(dataset("<constructor language=\"VornSQL\">" + q + "<parameters>" + c.parameter +
                                   "</parameters></constructor>"));
        int32_t req = request(doc);
        EXPECT_EQ(l("xmlexecutesql", {lng(req), lng(0)}), -1) << c.parameter.substr(0, 40);
        EXPECT_NE(errors(req).find(c.error), std::string::npos) << errors(req);
        xmlDeleteList(doc, doc, ctx);
    }
    // The same text was parsed once and reused by the later requests.
    XsCounters n = xs_counters();
    EXPECT_EQ(n.parsed, 1);
    EXPECT_EQ(n.reused, 2);
    // A failed request has to hand its query back: after three failures the one parsed query is
    // idle and no cursor is held.
    EXPECT_EQ(xs_idle_queries(), 1);
    EXPECT_EQ(xs_held_cursors(), 0);
}

TEST_F(XmlQuery, TracesGoThroughTheJavaBridgeWriterUnderItsFlag)
{
    const std::string text = dataset("<constructor language=\"VornSQL\"><query>select tsxql000.nama from tsxql000 "
                                     "where tsxql000.nama = :n</query><parameters><n>x y</n></parameters></constructor>");
    int32_t doc = read(text);
    // The level is global, so it is put back straight after the call; the second half of the test
    // relies on the flag being off again.
    int32_t saved = DEBUG_LEVEL;
    DEBUG_LEVEL |= JAVA_DEBUG_FLAG;
    testing::internal::CaptureStderr();
    EXPECT_EQ(l("xmlexecutesql", {lng(request(doc)), lng(0)}), -1);
    std::string traced = testing::internal::GetCapturedStderr();
    DEBUG_LEVEL = saved;
    // Both lines appear although the request returns -1, so they are written before the run fails.
    // The parameter has no dt and is bound as a string.
    EXPECT_NE(traced.find("XML-SQL: Bound string variable n to: x y"), std::string::npos) << traced;
    EXPECT_NE(traced.find("XML-SQL: Query to execute is: select tsxql000.nama from tsxql000 where tsxql000.nama = :n"),
              std::string::npos)
        << traced;
    xmlDeleteList(doc, doc, ctx);
    // Without the flag nothing is traced.
    doc = read(text);
    testing::internal::CaptureStderr();
    EXPECT_EQ(l("xmlexecutesql", {lng(request(doc)), lng(0)}), -1);
    traced = testing::internal::GetCapturedStderr();
    EXPECT_EQ(traced.find("XML-SQL:"), std::string::npos) << traced;
    xmlDeleteList(doc, doc, ctx);
}

TEST_F(XmlQuery, InitSqlSizesTheCacheOnce)
{
    // Five cursors are asked for but only two queries, so both sizes become 2. The intervals of 0
    // and -1 are replaced by the defaults checked below.
    EXPECT_EQ(l("xmlinitsql", {lng(5), lng(2), lng(0), lng(-1)}), 0);
    EXPECT_EQ(xs_cursor_slots(), 2);   // never more cursors than queries
    EXPECT_EQ(xs_query_slots(), 2);
    EXPECT_EQ(xml_intervalCursors, 3600);
    EXPECT_EQ(xml_intervalQueries, 1800);
    // A cache that exists keeps its sizes, so a second call is refused until xmlSqlDestroyCache
    // has run. After that, sizes of 0 select 1000 slots each.
    EXPECT_EQ(l("xmlinitsql", {lng(7), lng(7), lng(1), lng(1)}), -1);
    EXPECT_EQ(xs_query_slots(), 2);
    EXPECT_EQ(l("xmlrefreshsqlcache", {}), 0);
    xmlSqlDestroyCache();
    EXPECT_FALSE(xs_initialised());
    EXPECT_EQ(l("xmlinitsql", {lng(0), lng(0), lng(0), lng(0)}), 0);
    EXPECT_EQ(xs_cursor_slots(), 1000);
    EXPECT_EQ(xs_query_slots(), 1000);
}

TEST_F(XmlQuery, StatisticsFillAsMuchOfTheArrayAsItHas)
{
    int32_t doc = read(dataset("<constructor language=\"VornSQL\"><query>select tsxql000.nama from tsxql000 "
                               "where tsxql000.nama = :n</query><parameters><n>x</n></parameters></constructor>"));
    EXPECT_EQ(l("xmlexecutesql", {lng(request(doc)), lng(0)}), -1);
    VmValueCell *two = array(SYM_LONG, {2});
    // A value other than zero, so that the zero found later proves the element was written.
    data<int32_t>(two)[1] = 77;
    EXPECT_EQ(l("xmlstatisticssqlcache", {two}), 0);
    EXPECT_EQ(data<int32_t>(two)[0], 0);   // misses
    EXPECT_EQ(data<int32_t>(two)[1], 0);   // hits
    VmValueCell *six = array(SYM_LONG, {6});
    // Lies behind the four counters and must still be 9 afterwards: a longer array is filled only
    // in its first four elements.
    data<int32_t>(six)[4] = 9;
    EXPECT_EQ(l("xmlstatisticssqlcache", {six}), 0);
    EXPECT_EQ(data<int32_t>(six)[2], 1);   // parsed
    EXPECT_EQ(data<int32_t>(six)[3], 0);   // reused
    EXPECT_EQ(data<int32_t>(six)[4], 9);
    // An array of doubles and a plain long are both refused; the argument has to be an array of
    // longs.
    EXPECT_EQ(l("xmlstatisticssqlcache", {array(SYM_DOUBLE, {4})}), -1);
    EXPECT_EQ(l("xmlstatisticssqlcache", {lng(4)}), -1);
    xmlDeleteList(doc, doc, ctx);
}

// Calls the normaliser directly, without the fixture. Upper case and runs of blanks, tabs and line
// ends are folded outside quotes, while text in single or double quotes keeps both. A quote that
// is not closed must not stop the copy or lose its tail.
TEST(XmlQueryText, NormalisingFoldsOutsideQuotesOnly)
{
    const struct {
        const char *in, *out;
    } cases[] = {
        {"SELECT  a\n\tFROM   b", "select a from b"},
        {"  select a from b where a = 'X  Y' and c = \"Q\tR\"  ", "select a from b where a = 'X  Y' and c = \"Q\tR\""},
        {"select 'open", "select 'open"},
    };
    for (const auto &c : cases) {
        char out[128];
        xs_normalise(c.in, out, int(sizeof out));
        EXPECT_STREQ(out, c.out);
    }
    // Room for five characters and the terminator: the result is cut to "selec" and still ends
    // properly.
    char small[6];
    xs_normalise("SELECT A FROM B", small, int(sizeof small));
    EXPECT_STREQ(small, "selec");
}

}  // namespace
