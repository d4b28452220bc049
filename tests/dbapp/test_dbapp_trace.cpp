// The trace of a 4GL session against dbdrv_ifx as a site reads it: the
// program's select, insert, commit and abort traced with a VLAT template
// into one file, which the client and the driver it started both write,
// then listed by vls and reported by vtop. At Level 1 the query server
// reads the rows itself; at Level 2 the driver's SQL cursors run the
// statements, and their records join the client's query.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char *program = R"(
table ttsrow000
long r, n, q
function main()
{
  select tsrow000.numb:n, tsrow000.qnty:q from tsrow000 where tsrow000.numb >= 2 order by tsrow000.numb
  selectdo
    vsh.mesg$(sprintf$("row %d %d", n, q))
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  tsrow000.numb = 7
  tsrow000.qnty = 70
  r = db.insert(ttsrow000)
  r = commit.transaction()
  tsrow000.numb = 8
  r = db.insert(ttsrow000)
  r = abort.transaction()
  vsh.mesg$(sprintf$("aborted %d", r))
  vsh.mesg$("done")
  exit()
}
)";

const char *select_text =
    "select  tsrow000.numb:n, tsrow000.qnty:q from tsrow000 where tsrow000.numb >= 2 order by tsrow000.numb";

class DbAppTrace : public ::testing::TestWithParam<const char *> {
protected:
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30)"));
    }
    vse_test::ProgramResult tool(const std::string &program, const std::string &trace)
    {
        return vse_test::run_program(program, {"-log", trace}, "", {{"VSE", db.root().root()}, {"TZ", "UTC"}});
    }
};

TEST_P(DbAppTrace, TheSessionsQueriesAndTransactionsOfTheProgramAndItsDriver)
{
    const bool level2 = std::string(GetParam()) == "0";
    ASSERT_TRUE(dbapp::compiled(db, "traced", program));
    std::string trace = db.root().path("tmp/trace");
    auto r = dbapp::run(db, "traced",
                        {{"VLAT", "proc 1 sess 013 trans 013 sql 011313"}, {"VLATLOG", trace},
                         {"INF_LEVEL1", GetParam()}});
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    ASSERT_EQ(r.messages, "row 2 20\nrow 3 30\naborted 0\ndone\n") << r.log;
    EXPECT_EQ(db.sql("select t_numb from ttsrow000100 order by t_numb;").out, "1\n2\n3\n7\n");

    auto ls = tool("vls", trace);
    ASSERT_EQ(ls.status, 0) << ls.err;
    const std::string &l = ls.out;
    // The client: its query from parse to close with the text and the
    // program's place, the summary, and the commit and abort of its session.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(l, m, std::regex(R"(pid +(\d+):         :PROC:start:user [^:]*:prog vshell)"))) << l;
    const std::string client = m[1];
    ASSERT_TRUE(std::regex_search(l, m, std::regex(R"(pid +(\d+):         :PROC:start:user [^:]*:prog informix)"))) << l;
    const std::string driver = m[1];
    const std::vector<std::string> client_lines = {
         ":SQL :parse:qid 1\n", std::string(":SQL :info:sid 1:qid 1:loc traced        / traced / sql.parse:text:\n") +
                                     select_text + "\n",
          std::string(":SQL :exec:qid 1\n"), std::string(":SQL :fetch:qid 1\n"), std::string(":SQL :close:qid 1\n"),
          std::string(":SQL :aggr:qid 1\n"), std::string(":TRAN:commit:sid 1:loc traced        / traced / commit.transaction\n"),
          std::string(":TRAN:abort:sid 1:loc traced        / traced / abort.transaction\n"),
          ":TRAN:vdb_commit:sid 1:127.0.0.1:dbs pid " + driver + ":dbs sid 1\n",
          ":TRAN:vdb_abort:sid 1:127.0.0.1:dbs pid " + driver + ":dbs sid 1\n",
          ":SESS:vdb_start:sid 1:127.0.0.1:dbs pid " + driver + ":dbs sid 1\n"};
    for (const std::string &line : client_lines)
        EXPECT_TRUE(has(l, line)) << line << "\nin\n" << l;
    // The driver: its parent, its session, its commit and its end (the
    // aborted insert was still the client's: the driver had nothing to abort).
    const std::vector<std::string> driver_lines = {
        ":PROC:ppid:127.0.0.1:pid " + client + "\n", ":SESS:dbs_start:dbs sid 1\n", ":SESS:dbs_stop:dbs sid 1\n",
        ":TRAN:dbs_commit:dbs sid 1\n"};
    for (const std::string &line : driver_lines)
        EXPECT_TRUE(has(l, "pid " + std::string(5 - std::min<size_t>(5, driver.size()), ' ') + driver +
                               ":         " + line))
            << line << "\nin\n" << l;
    EXPECT_TRUE(std::regex_search(l, std::regex("pid +" + driver + ":         :PROC:exit:\n"))) << l;
    if (level2) {
        // The driver's cursor of the select, linked to the client's query 1.
        EXPECT_TRUE(std::regex_search(
            l, std::regex(R"(:SQL :dbs_info:dbs sid 1:nqid 1:dbs_qid (\d+) :text:\nSELECT .*FROM "stock".ttsrow000100 a  WHERE \(a.t_numb >= \?\) ORDER BY 1\n)")))
            << l;
        for (const char *action : {"dbs_parse", "dbs_exec", "dbs_fetch", "dbs_close", "dbs_aggr"})
            EXPECT_TRUE(has(l, std::string(":SQL :") + action + ":dbs_qid ")) << action << "\n" << l;
        EXPECT_TRUE(has(l, "INSERT INTO \"stock\".ttsrow000100 (t_numb,t_qnty) VALUES (?,?)\n")) << l;
    }

    auto top = tool("vtop", trace);
    ASSERT_EQ(top.status, 0) << top.err;
    const std::string &t = top.out;
    // The top list names the client's select; the tree has the client with
    // its session and query, and the driver below it with its times.
    EXPECT_TRUE(std::regex_search(t, std::regex(" *" + client + R"(   1    1 +[0-9.]+ select tsrow000.numb:n, tsrow000.qnty:q from)")))
        << t;
    EXPECT_TRUE(has(t, "=================== " + client + "\nProgram             vshell\n")) << t;
    EXPECT_TRUE(has(t, "   Children:           pid " + driver + " sid 1\n")) << t;
    EXPECT_TRUE(has(t, "      " + std::string(select_text) + "\n")) << t;
    EXPECT_TRUE(has(t, "   commit/abort        ")) << t;
    EXPECT_TRUE(has(t, "Child processes:    \n   ------------------- " + driver + "\n   Program             informix\n"))
        << t;
    // The driver's start and stop: two times.
    EXPECT_TRUE(std::regex_search(t, std::regex("   Program             informix\n   User                [^\n]*\n"
                                                "   Start:Stop          [A-Z][a-z]{2} [0-9]{2}, [0-9:.]+:[A-Z][a-z]{2} [0-9]{2}, [0-9:.]+\n")))
        << t;
    if (level2)
        EXPECT_TRUE(std::regex_search(t, std::regex(R"(Children            \{NetQid = 1 pid )" + driver + R"( sid 1 qid \d+\})")))
            << t;
}

INSTANTIATE_TEST_SUITE_P(Levels, DbAppTrace, ::testing::Values("1", "0"),
                         [](const ::testing::TestParamInfo<const char *> &p) {
                             return std::string(p.param) == "1" ? std::string("Level1") : std::string("Level2");
                         });

}  // namespace
