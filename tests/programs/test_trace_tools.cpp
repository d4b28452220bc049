// The trace tools as a user runs them: vls and vtop on the trace of a real
// vshell run and on the test writer's trace of a client and its driver, with
// their options, and on truncated and damaged traces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/programs/vic_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Moves on one character after a hit, not by the length of part, so overlapping hits count
// separately: "aa" is found twice in "aaa".
size_t count(const std::string &text, const std::string &part)
{
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
    return n;
}

// Gives each trace test a root of its own and a freshly written trace in it, as GoogleTest builds
// a new fixture object per test. A test can therefore write damaged copies under tmp without
// disturbing another.
struct Trace : ::testing::Test {
    vse_test::VseRoot root;
    // Initialised from root, so it has to stay declared after it: members are constructed in
    // declaration order.
    std::string file = root.path("tmp/trace");
    void SetUp() override
    {
        // A failed assertion here also keeps the test body from running, so no test goes on to
        // read a trace that was not written.
        auto w = vse_test::run_program("vlat_testwrite", {file});
        ASSERT_EQ(w.status, 0) << w.err;
    }
    // Runs a trace tool with the caller's environment plus two fixed entries. TZ and VSE are set
    // last and so win over the caller's values; the expected times, such as 22:13:20, are UTC and
    // would shift with the machine's own zone.
    vse_test::ProgramResult tool(const std::string &program, std::vector<std::string> args,
                                 const std::map<std::string, std::string> &env = {})
    {
        std::map<std::string, std::string> e = env;
        e["TZ"] = "UTC";
        e["VSE"] = root.root();
        return vse_test::run_program(program, args, "", e);
    }
};

}  // namespace

// ------------------------------------------------------------------ vls

TEST_F(Trace, ListsEveryKindAndSubtype)
{
    auto r = tool("vls", {"-log", file});
    ASSERT_EQ(r.status, 0) << r.err;
    // Fragments end at "pid " where a process id follows, since ids differ from run to run. The
    // averages can be checked by hand: three executions totalling 0.9000 give 0.3000, and without
    // the longest, (0.9000 - 0.6000) / 2 = 0.1500. For the two fetches it is 0.0020 / 2 = 0.0010
    // and (0.0020 - 0.0015) / 1 = 0.0005.
    const char *const lines[] = {
        "2023/11/14 22:13:20.000:127.0.0.1:pid ",
        ":         :PROC:start:user tester:prog client\n",
        ":PROC:ppid:127.0.0.1:pid ",
        ":PROC:state:state proc 1 sess 1 retry 1 trans 1 sql 1\n",
        ":PROC:text:text hello\n",
        ":PROC:exit:\n",
        ":SESS:start:sid 7:name orders:loc main.4gl\n",
        ":SESS:reuse:sid 7:name orders2:loc main.4gl\n",
        ":SESS:stop:sid 7\n",
        ":SESS:vdb_start:sid 7:127.0.0.1:dbs pid ",
        ":SESS:vdb_stop:sid 7:127.0.0.1:dbs pid ",
        ":SESS:dbs_start:dbs sid 3\n", ":SESS:dbs_reuse:dbs sid 3\n", ":SESS:dbs_stop:dbs sid 3\n",
        ":SESS:start:sid 8:name not_set:loc not_set\n",
        ":RETR:set:vshell pid 4242:retry point 1:sid 7:loc main.4gl+10\n",
        ":RETR:jump:vshell pid 4242:retry point 1:loc main.4gl+12\n",
        ":TRAN:commit:sid 7:loc main.4gl+30\n", ":TRAN:abort:sid 7:loc not_set\n",
        ":TRAN:commit failed:sid 7\n", ":TRAN:vdb_commit:sid 7:127.0.0.1:dbs pid ",
        ":TRAN:vdb_abort:sid 7:127.0.0.1:dbs pid ", ":TRAN:dbs_commit:dbs sid 3\n", ":TRAN:dbs_abort:dbs sid 3\n",
        ":SQL :info:sid 7:qid 5:loc main.4gl+20:text:\nselect  a,\n b from t\n",
        "22:13:23.001:127.0.0.1:pid ", ":SQL :parse:qid 5\n", ":SQL :exec:qid 5\n", ":SQL :fetch:qid 5\n",
        ":SQL :break:qid 5\n", ":SQL :close:qid 5\n", ":SQL :retry:qid 5\n",
        ":   0.3000:SQL :exec:qid 5\n", ":   0.6000:SQL :exec:qid 5\n",
        ":SQL :netid:qid 5:nqid 5\n",
        ":SQL :dbs_info:dbs sid 3:nqid 5:dbs_qid 11 :text:\nselect a, b from t\n",
        ":SQL :dbs_parse:dbs_qid 11\n", ":SQL :dbs_exec:dbs_qid 11\n", ":SQL :dbs_fetch:dbs_qid 11\n",
        ":SQL :dbs_break:dbs_qid 11\n", ":SQL :dbs_close:dbs_qid 11\n",
        ":SQL :db_calls:qid 11:#db_calls 4:total    0.0080:first    0.0010:max    0.0040\n",
        ":SQL :----: Unknown type 77\n", ":----:Unknown data: Type = 9, len = 4n\n",
        // The summary tables: averages only with more than one execution.
        ":SQL :aggr:qid 5\n          count     total     first       max           avg avg w/o max\n",
        " exec         3    0.9000    0.3000    0.6000  ->    0.3000    0.1500\n",
        " fetch        2    0.0020    0.0015    0.0015  ->    0.0010    0.0005\n",
        " break        1    0.0001    0.0001    0.0001\n close             0.0001\n",
        ":SQL :dbs_aggr:dbs_qid 11\n",
        " exec         1    0.0200    0.0200    0.0200\n fetch        0    0.0000\n",
    };
    // Each fragment is looked for anywhere in the listing, so their order is not checked. EXPECT
    // rather than ASSERT lets one run report all the missing ones.
    for (const char *l : lines) EXPECT_TRUE(has(r.out, l)) << l << "\n" << r.out;
    // A record without a time has blanks in the time column.
    EXPECT_TRUE(has(r.out, "\n                       :127.0.0.1:pid ")) << r.out;
}

TEST_F(Trace, FiltersThresholdAndSeparators)
{
    // Switching one kind off must leave the others alone: sessions and processes are still listed
    // though no option asks for them.
    auto r = tool("vls", {"-log", file, "-sql", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count(r.out, ":SQL :"), 0u) << r.out;
    EXPECT_TRUE(has(r.out, ":SESS:start:sid 7")) << r.out;
    EXPECT_TRUE(has(r.out, ":PROC:start:")) << r.out;

    // The limit lies between the two timed executions: 0.3000 s must go and 0.6000 s must stay,
    // which makes 500 a number of milliseconds. The parse record must not be filtered out either.
    r = tool("vls", {"-log", file, "-th", "500"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "0.3000:SQL")) << r.out;
    EXPECT_TRUE(has(r.out, ":   0.6000:SQL :exec:qid 5\n")) << r.out;
    EXPECT_TRUE(has(r.out, ":SQL :parse:qid 5\n")) << r.out;

    // With ";" as record separator no line break may be left in the output. The SQL records have
    // to be off for that check, because query texts carry line breaks of their own. The colons
    // inside the time are not field separators and stay.
    r = tool("vls", {"-log", file, "-fs", ",", "-rs", ";", "-proc", "1", "-sess", "0", "-trans", "0", "-retry", "0",
                     "-sql", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, "\n")) << r.out;
    EXPECT_TRUE(has(r.out, ",PROC,exit,;")) << r.out;
    EXPECT_TRUE(has(r.out, "2023/11/14 22:13:20.000,127.0.0.1,pid ")) << r.out;

    r = tool("vls", {"-log", file, "-sess", "0", "-trans", "0", "-retry", "0", "-sql", "0", "-dump", "-cdump"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The body as the reader hands it over (host order): the start record's
    // subtype, then its two strings.
    EXPECT_TRUE(has(r.out, "\n\t0000 0000  0700 0000  ")) << r.out;
    // The character dump groups as the hex dump does, in pairs with a wider gap after four bytes,
    // so the user name "tester" comes out as "te", "st" and "er".
    EXPECT_TRUE(has(r.out, " t e  s t   e r")) << r.out;

    // Sessions stay switched on here, so the address must also vanish from the vdb_start and
    // vdb_stop records, which show one inside the record besides the host column.
    r = tool("vls", {"-log", file, "-hn", "-sql", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.out, ":127.0.0.1:")) << r.out;
}

TEST_F(Trace, DamagedTracesAndBadCommandLines)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string cut = root.write("tmp/cut", bytes.substr(0, bytes.size() - 5));
    auto whole = tool("vls", {"-log", file});
    auto r = tool("vls", {"-log", cut});
    EXPECT_NE(r.status, 0);
    // Everything before the damage is listed.
    std::string before = whole.out.substr(0, whole.out.rfind(":----:Unknown data"));
    // The compared part ends in the middle of a line, after the time, host and pid columns of the
    // last "Unknown data" record, so the listing of the cut trace must reach at least that far.
    EXPECT_EQ(r.out.substr(0, before.size()), before);
    EXPECT_TRUE(has(r.out, ":SQL :----: Unknown type 77\n")) << r.out;
    // A header whose length no writer writes.
    std::string bad = bytes;
    // Bytes 10 and 11 are the big-endian body length of the first record, after four host bytes,
    // four of pid and two of kind. Both set to 0xFF claim 65535 bytes. As the very first record is
    // hit, nothing may be listed before the error.
    bad[10] = char(0xFF);
    bad[11] = char(0xFF);
    r = tool("vls", {"-log", root.write("tmp/bad", bad)});
    EXPECT_NE(r.status, 0);
    EXPECT_EQ(r.out, "");

    // An unknown option, an option without its value and a stray argument must each give status 1
    // and the usage text on standard error. The first element is spelled out as a vector to give
    // the braced list its element type.
    for (auto args : {std::vector<std::string>{"-nosuch"}, {"-th"}, {"-log", file, "extra"}}) {
        r = tool("vls", args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_TRUE(has(r.err, "Usage: -u -U\n\t -v -V\n\t -help\n\t -log <str>\n\t -th <n> -threshold <n>")) << r.err;
    }
    // Asking for help is no error: the status is 0, though the text still goes to standard error.
    r = tool("vls", {"-help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, "specify the input file containing the data")) << r.err;
    EXPECT_TRUE(has(r.err, "set field separator (default \":\") ")) << r.err;
}

// ----------------------------------------------------------------- vtop

namespace {

// One record in file order: raw host bytes, then big-endian fields.
std::string record(int32_t pid, int kind, const std::vector<int32_t> &words)
{
    std::string r = {char(127), 0, 0, 1};
    // Appends the low n bytes of v, highest first: be(20, 4) adds 00 00 00 14.
    auto be = [&r](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--) r += char((v >> (8 * i)) & 0xFF);
    };
    be(uint32_t(pid), 4);
    be(uint32_t(kind), 2);
    // The length counts the body in bytes without the 12-byte header, so three words give 12. The
    // field has two bytes, which limits a record to 16383 words.
    be(uint32_t(words.size() * 4), 2);
    for (int32_t w : words) be(uint32_t(w), 4);
    return r;
}

}  // namespace

TEST_F(Trace, ReportJoinsClientAndDriver)
{
    auto r = tool("vtop", {"-log", file});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string &o = r.out;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // report begins with the heading.
    EXPECT_EQ(o.rfind("Pid   Sid Qid   Max time Query text\n----- --- ---- --------- ---", 0), 0u) << o;
    // The top list: the client's query, its text on one line.
    EXPECT_TRUE(has(o, "   7    5   0.60000 select a, b from t\n")) << o;
    // The driver's own query is ranked under its own session and query numbers, 3 and 11. Its time
    // equals the 0.0080 total that the listing shows in the db_calls record of qid 11.
    EXPECT_TRUE(has(o, "   3   11   0.00800 select a, b from t\n")) << o;
    // The driver below its client; its session below the client's session.
    size_t client = o.find("\n=================== ");
    // Each search starts where the one before ended, which enforces the order client, child
    // heading, indented driver. A miss yields npos, and a search from npos misses too, so the one
    // assertion on driver covers all three. It must come before substr, which throws on npos.
    size_t children = o.find("\nChild processes:", client);
    size_t driver = o.find("\n   ------------------- ", children);
    ASSERT_NE(driver, std::string::npos) << o;
    EXPECT_TRUE(has(o.substr(driver), "   Program             dbdrv\n")) << o;
    EXPECT_TRUE(has(o, "   >Sid 7 (1)          \n   Children:           pid ")) << o;
    EXPECT_TRUE(has(o, "      Parent:             pid ")) << o;
    // The two sides are joined by the network query id: the client's netid record ties qid 5 to
    // nqid 5, and the driver's dbs_info record ties nqid 5 to dbs_qid 11. The links are checked in
    // both directions.
    EXPECT_TRUE(has(o, "Children            {NetQid = 5 pid ")) << o;
    EXPECT_TRUE(has(o, "Parent              {NetQid = 5 Qid 5}")) << o;
    // The reused session: two generations, the first stopped at the reuse.
    EXPECT_TRUE(has(o, "   >Sid 7 (2)          \n   Name                orders2\n   3GL location        main.4gl\n"
                       "   Start:Stop          Nov 14, 22:13:27.00:Nov 14, 22:13:28.00\n")) << o;
    EXPECT_TRUE(has(o, "   Start:Stop          Nov 14, 22:13:21.00:Nov 14, 22:13:27.00\n")) << o;
    // Session 8 was never stopped: the exit time is its stop time.
    EXPECT_TRUE(has(o, "   >Sid 8              \n   Name                \n"
                       "   Start:Stop          Nov 14, 22:13:28.00:Nov 14, 22:13:29.00\n")) << o;
    EXPECT_TRUE(has(o, "      Max                 exec  Nov 14, 22:13:25.00 duration 0.6000 sec\n")) << o;
    EXPECT_TRUE(has(o, "         DB-calls            4\n")) << o;
}

TEST_F(Trace, ReportOptions)
{
    auto r = tool("vtop", {"-log", file, "-top", "0"});
    ASSERT_EQ(r.status, 0);
    // The first empty line must come directly after the dashed rule of the heading, which means
    // that the top list has no rows.
    EXPECT_EQ(r.out.find("\n\n"), r.out.find("\n", r.out.find("---------")) ) << r.out;
    EXPECT_FALSE(has(r.out.substr(0, r.out.find("=====")), "select")) << r.out;

    // A long text is cut to what is left of the line: the info record of
    // query 3 in session 1, its text of 200 characters.
    std::string text(200, 'x');
    std::string body;
    auto be = [&body](uint32_t v, int n) {
        for (int i = n - 1; i >= 0; i--) body += char((v >> (8 * i)) & 0xFF);
    };
    // The comma operator evaluates from left to right, so the fields land in the body in the order
    // written: 16 bytes in all.
    be(0, 2), be(0, 2), be(3, 4), be(1, 4), be(0, 2), be(1, 2);
    body += '\0' + text + '\0';
    // The same 12-byte header that record() builds, here for pid 10 and kind 4. The body is 16 + 1
    // + 200 + 1 = 218 bytes, so the length bytes are 0x00 and 0xDA.
    std::string trace = {char(127), 0, 0, 1, 0, 0, 0, 10, 0, 4, char(body.size() >> 8), char(body.size() & 0xFF)};
    trace += body;
    std::string long_file = root.write("tmp/long", trace);
    // An empty first value means that COLUMNS is not handed to the tool, and a width of 80 is
    // expected then.
    for (auto [env, width] : {std::pair{std::string(""), 80}, std::pair{std::string("132"), 132}}) {
        std::map<std::string, std::string> e;
        if (!env.empty()) e["COLUMNS"] = env;
        r = tool("vtop", {"-log", long_file}, e);
        ASSERT_EQ(r.status, 0) << r.err;
        size_t at = r.out.find("xxx");
        ASSERT_NE(at, std::string::npos) << r.out;
        size_t end = r.out.find('\n', at);
        // The search back from the text finds the start of its row, so the row must be exactly
        // width characters long without its line break. A row cut one character short fails as
        // well as one too long.
        EXPECT_EQ(end, r.out.rfind('\n', at) + 1 + size_t(width)) << env << "\n" << r.out;
    }
    // The blank before and the line break after the ten characters pin the length exactly; a
    // longer run of x would not match.
    r = tool("vtop", {"-log", long_file, "-query_len", "10"});
    EXPECT_TRUE(has(r.out, " xxxxxxxxxx\n")) << r.out;

    // Ordered by total, the column shows 0.90000, the sum of the timed executions of 0.3 s and 0.6
    // s and also the exec total of the aggregate record, so the two sources must not be added
    // together.
    r = tool("vtop", {"-log", file, "-ototal"});
    ASSERT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.out, "Tot time")) << r.out;
    EXPECT_TRUE(has(r.out, "   7    5   0.90000 ")) << r.out;
    r = tool("vtop", {"-log", file, "-oid"});
    ASSERT_EQ(r.status, 0);
    EXPECT_LT(r.out.find(">Sid 7 (1)"), r.out.find(">Sid 8")) << r.out;
    r = tool("vtop", {"-log", file, "-host", "-ip"});
    EXPECT_TRUE(has(r.out, "Host            Pid")) << r.out;
    EXPECT_TRUE(has(r.out, "=================== 127.0.0.1 ")) << r.out;
    for (auto args : {std::vector<std::string>{"-nosuch"}, {"-top"}, {"x"}}) {
        r = tool("vtop", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(has(r.err, "Usage: -u -U\n\t -v -V\n\t -help\n\t -log <str>\n\t -top <n>")) << r.err;
    }
}

TEST_F(Trace, ReusedProcessIdsCloseNoCycle)
{
    // 20 names 21 as its parent, and 21 names 20 (127.0.0.1 both): the
    // second link is refused, and both processes stay in the report.
    std::string t = record(20, 0, {2 << 16, 0x7f000001, 21}) + record(21, 0, {2 << 16, 0x7f000001, 20});
    // Each record carries three words: 2 << 16 is written as 00 02 00 00, which puts subtype 2 in
    // the first two bytes, then come the parent's address and its pid.
    auto r = tool("vtop", {"-log", root.write("tmp/cycle", t)});
    ASSERT_EQ(r.status, 0) << r.err;
    // The link read first stands: 20 hangs below 21, so 21 has the unindented heading of a
    // top-level process and 20 the indented one of a child.
    EXPECT_TRUE(has(r.out, "=================== 21\n")) << r.out;
    EXPECT_TRUE(has(r.out, "   ------------------- 20\n")) << r.out;
}

TEST_F(Trace, TruncatedTraceIsReportedUpToTheDamage)
{
    std::ifstream in(file, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto r = tool("vtop", {"-log", root.write("tmp/cut", bytes.substr(0, bytes.size() - 3))});
    // Damage shows in the exit status, but the report is still written from the records read
    // before it, with both client and driver.
    EXPECT_NE(r.status, 0);
    EXPECT_TRUE(has(r.out, "Program             client")) << r.out;
    EXPECT_TRUE(has(r.out, "dbdrv")) << r.out;
}

// The same kinds written through the trace hooks by a client and the driver
// it started, as the database client and a driver write them.
TEST_F(Trace, HooksOfAClientAndItsDriver)
{
    std::string hooked = root.path("tmp/hooks");
    // The hooks write to a file of their own, apart from the trace SetUp made. The fragments are
    // shorter than in the listing test because values such as the user name come from the actual
    // run.
    auto w = vse_test::run_program("vlat_testwrite", {hooked, "hooks"});
    ASSERT_EQ(w.status, 0) << w.err;
    auto r = tool("vls", {"-log", hooked});
    ASSERT_EQ(r.status, 0) << r.err;
    const char *const lines[] = {
        ":PROC:start:user ", "prog vlat_testwrite\n", ":PROC:ppid:", ":PROC:state:state ", ":PROC:exit:\n",
        ":SESS:start:sid 7:name orders:loc main.4gl+main+42\n", ":SESS:vdb_start:sid 7:127.0.0.1:dbs pid ",
        ":SESS:reuse:sid 7:name orders2:", ":SESS:vdb_stop:sid 7:", ":SESS:stop:sid 7\n",
        ":SESS:dbs_start:dbs sid 3\n", ":SESS:dbs_reuse:dbs sid 3\n", ":SESS:dbs_stop:dbs sid 3\n",
        ":RETR:set:vshell pid ", ":RETR:jump:vshell pid ",
        ":TRAN:commit:sid 7:loc main.4gl+main+42\n", ":TRAN:commit failed:sid 7\n", ":TRAN:abort:sid 7:",
        ":TRAN:vdb_commit:sid 7:", ":TRAN:vdb_abort:sid 7:", ":TRAN:dbs_commit:dbs sid 3\n", ":TRAN:dbs_abort:dbs sid 3\n",
        ":SQL :info:", ":SQL :parse:qid 5\n", ":SQL :exec:qid 5\n", ":SQL :fetch:qid 5\n", ":SQL :break:qid 5\n",
        ":SQL :close:qid 5\n", ":SQL :aggr:qid 5\n", ":SQL :dbs_info:", ":SQL :dbs_parse:dbs_qid 11\n",
        ":SQL :dbs_exec:dbs_qid 11\n", ":SQL :dbs_close:dbs_qid 11\n", ":SQL :dbs_aggr:dbs_qid 11\n",
    };
    for (const char *l : lines) EXPECT_TRUE(has(r.out, l)) << l << "\n" << r.out;
    r = tool("vtop", {"-log", hooked});
    ASSERT_EQ(r.status, 0) << r.err;
    size_t children = r.out.find("\nChild processes:");
    // Has to stop the test on a miss, since substr below would throw on npos.
    ASSERT_NE(children, std::string::npos) << r.out;
    EXPECT_TRUE(has(r.out.substr(children), "\n   ------------------- ")) << r.out;
    EXPECT_TRUE(has(r.out, "   Children:           pid ")) << r.out;
}

// A real vshell run traced with VLAT="proc 1".
TEST(TraceOfVshell, ProcessRecordsOfARun)
{
    vic_test::VicRoot v;
    v.source("hello.4gl", "function main()\n{\n  vsh.mesg$(\"hi\")\n}\n");
    auto c = v.vic({"-o", "hello", "hello.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::string trace = v.root.path("tmp/vsh.trace");
    std::string log = v.root.path("tmp/run.log");
    // The shell changes to src, where the compiled object lies, before starting vshell. "sh" fills
    // $0 and the directory is $1, which shift drops; exec then replaces the shell, so the status
    // is vshell's own. Passing the paths as arguments keeps the shell from interpreting characters
    // in them.
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile", log, "hello"},
                                   "", {{"VLAT", "proc 1"}, {"VLATLOG", trace}}, 120);
    ASSERT_EQ(r.status, 0) << r.err;
    // This test does not use the Trace fixture, so it has to set TZ itself.
    auto t = vse_test::run_program("vtop", {"-log", trace}, "", {{"TZ", "UTC"}});
    EXPECT_EQ(t.status, 0) << t.err;
    EXPECT_TRUE(has(t.out, "\nProgram             ")) << t.out;
    EXPECT_TRUE(has(t.out, "vshell")) << t.out;
    auto l = vse_test::run_program("vls", {"-log", trace}, "", {{"TZ", "UTC"}});
    EXPECT_EQ(l.status, 0) << l.err;
    EXPECT_TRUE(has(l.out, ":PROC:start:user ")) << l.out;
    EXPECT_TRUE(has(l.out, "vshell")) << l.out;
    // The exit record shows that the trace covers the run to its end and not just its start.
    EXPECT_TRUE(has(l.out, ":PROC:exit:\n")) << l.out;
}
