// The driver's statistics, profile and request cache as a site uses them:
// a 4GL program compiled by the real vic runs headless in vshell against
// dbdrv_ifx over SQLite with the driver's resources set in the
// environment (INFSTAT, INFSTAT_NAME, INFPROF, INFPROF_NAME), and the
// test reads the files the driver wrote.
#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

// n counts the occurrences of what in text.
size_t count(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // The search resumes behind each match, so overlapping matches count once. The text looked for
    // must not be empty, since the position would then never move on.
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
    return n;
}

// The value of one column (0-based) of the report line that starts with label.
long column(const std::string &report, const std::string &label, int index)
{
    // The newline in the pattern ties the label to the start of a line, and the backward search
    // takes the last such line, so in a file with several reports the newest one answers. A label
    // on the very first line of the text is not found.
    size_t at = report.rfind("\n" + label);
    if (at == std::string::npos) return -1;
    size_t end = report.find('\n', at + 1);
    // The label is cut off before numbers are counted, so index 0 is the first number after it. On
    // a last line without a newline the length comes out huge and substr stops at the end of the
    // text.
    std::string line = report.substr(at + 1 + label.size(), end - at - 1 - label.size());
    // A fraction belongs to its number and makes no column of its own; std::stol then drops it, so
    // 57.14 would be returned as 57.
    std::regex number(R"(-?\d+(\.\d+)?)");
    int i = 0;
    for (std::sregex_iterator it(line.begin(), line.end(), number), stop; it != stop; ++it, ++i)
        if (i == index) return std::stol(it->str());
    // A missing label and a line with too few numbers both give -1, which no count expected below
    // equals.
    return -1;
}

// The totals the tests expect come from here: 10 rounds over keys 1 to 3 make 30 reads by key,
// keys 11 to 15 make 5 inserts, and one commit ends the work. None of the inserted keys exists in
// the fixture's rows, so the table grows from 3 rows to 8.
const char *reads_program = R"(
table ttsrow000
long r, i, k
function main()
{
  for i = 1 to 10
    for k = 1 to 3
      tsrow000.numb = k
      r = db.eq(ttsrow000)
    endfor
  endfor
  for i = 1 to 5
    tsrow000.numb = 10 + i
    tsrow000.qnty = i
    r = db.insert(ttsrow000)
  endfor
  r = commit.transaction()
  vsh.mesg$(sprintf$("done %d", r))
  exit()
}
)";

class DbAppStat : public ::testing::Test {
protected:
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        ASSERT_TRUE(dbapp::rows_table(db, "(1, 10), (2, 20), (3, 30)"));
    }
    std::string file(const std::string &name) const { return db.root().path("log/" + name); }
};

TEST_F(DbAppStat, TheReportAtTheEndCountsTheProgramsWork)
{
    ASSERT_TRUE(dbapp::compiled(db, "reads", reads_program));
    auto r = dbapp::run(db, "reads", {{"INFSTAT", "0"}, {"INFSTAT_NAME", file("stat.log")}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    EXPECT_EQ(r.messages, "done 0\n") << r.log;
    std::string report = db.root().read("log/stat.log");
    ASSERT_EQ(count(report, ": Statistics [interval = 0]"), 1u) << "interval 0: one report, at the end\n" << report;
    EXPECT_EQ(column(report, "Count    Read", 7), 30) << "Equal\n" << report;
    // Executed equals the count above, so the cache answered none of the 30 reads.
    EXPECT_EQ(column(report, "Executed Read", 7), 30) << report;
    EXPECT_EQ(column(report, "Count    Exe", 0), 5) << "Insert\n" << report;
    // The run of blanks in the label keeps this line apart from the "Count    Read" and "Count
    // Exe" lines, which have a word after four blanks.
    EXPECT_EQ(column(report, "Count          ", 0), 1) << "Commt\n" << report;
    EXPECT_EQ(column(report, "Current open cursors", 0), 0) << report;
    EXPECT_EQ(column(report, "Sessions (logon/logoff)", 0), column(report, "Sessions (logon/logoff)", 1)) << report;
    // The comparison before this would also hold if the line were missing, as both columns would
    // be -1; asking for at least one logon rules that out.
    EXPECT_GE(column(report, "Sessions (logon/logoff)", 0), 1) << report;
    EXPECT_EQ(report.find("nan"), std::string::npos) << report;
    EXPECT_EQ(db.sql("select count(*) from ttsrow000100;").out, "8\n");
}

TEST_F(DbAppStat, AnIntervalWritesReportsWithGrowingTotals)
{
    // Each pause of 2100 ms just outlasts the interval of 2 seconds, so the read after it finds a
    // report due. The third read follows the second at once and brings none.
    ASSERT_TRUE(dbapp::compiled(db, "slow", R"(
table ttsrow000
long r
function main()
{
  tsrow000.numb = 1
  r = db.eq(ttsrow000)
  suspend(2100)
  r = db.eq(ttsrow000)
  r = db.eq(ttsrow000)
  suspend(2100)
  r = db.eq(ttsrow000)
  vsh.mesg$(sprintf$("done %d", r))
  exit()
}
)"));
    auto r = dbapp::run(db, "slow", {{"INFSTAT", "2"}, {"INFSTAT_NAME", file("stat.log")}});
    EXPECT_EQ(r.messages, "done 0\n") << r.log;
    std::string text = db.root().read("log/stat.log");
    // Two interval reports (after the second and the fourth read) and the final one.
    ASSERT_EQ(count(text, ": Statistics [interval = 2]"), 3u) << text;
    std::vector<long> equal;
    // Each report is cut out up to the next heading, because column would otherwise find the last
    // report's line every time. For the last one the length is npos, which takes the rest of the
    // text.
    for (size_t at = text.find(": Statistics"); at != std::string::npos; at = text.find(": Statistics", at + 1)) {
        size_t end = text.find(": Statistics", at + 1);
        equal.push_back(column(text.substr(at, end == std::string::npos ? end : end - at), "Count    Read", 7));
    }
    // The read that brings a report is counted in it: 1 + 1 = 2, then 2 + 2 = 4, and the final
    // report adds nothing. Counters reset at each report would give 2, 2, 0.
    EXPECT_EQ(equal, (std::vector<long>{2, 4, 4})) << "totals since statistics began\n" << text;
}

TEST_F(DbAppStat, ProfilingAtLimitZeroWritesALinePerRowAction)
{
    ASSERT_TRUE(dbapp::compiled(db, "reads", reads_program));
    auto r = dbapp::run(db, "reads", {{"INFPROF", "0"}, {"INFPROF_NAME", file("prof.log")}});
    EXPECT_EQ(r.messages, "done 0\n") << r.log;
    std::string text = db.root().read("log/prof.log");
    EXPECT_EQ(count(text, ": Profiling value = 0.00 sec"), 1u) << text;
    EXPECT_EQ(count(text, "\n  Pid   User    Table       I Mode      Cache    Exe  Fetch    Exe  Fetch    Tot"), 1u)
        << text;
    EXPECT_EQ(count(text, " tsrow000100 1 R_EQUAL:"), 30u) << text;
    EXPECT_EQ(count(text, " tsrow000100 1 R_INS  :"), 5u) << text;
    // 30 reads and 5 inserts make 35 entries, so the commit leaves none.
    EXPECT_EQ(count(text, "\n<"), 35u) << "nothing but the row actions\n" << text;

}

TEST_F(DbAppStat, ProfilingAtLevelTwoReportsEachStatementPastTheLimit)
{
    ASSERT_TRUE(dbapp::compiled(db, "reads", reads_program));
    // INF_LEVEL1 at 0 makes the driver take whole SQL statements, so the profile reports
    // statements with parse and execute times in place of row actions.
    auto r = dbapp::run(db, "reads", {{"INF_LEVEL1", "0"}, {"INFPROF", "0"}, {"INFPROF_NAME", file("prof.log")}});
    EXPECT_EQ(r.messages, "done 0\n") << r.log << db.driver_log();
    std::string text = db.root().read("log/prof.log");
    EXPECT_EQ(text.find("  Pid   User"), std::string::npos) << "no row-action heading for a driver taking SQL\n" << text;
    EXPECT_GE(count(text, "\n------ Profiling value exceeded -----"), 2u) << text;
    EXPECT_NE(text.find("\nTime (parse) : "), std::string::npos) << text;
    EXPECT_NE(text.find("\nTime (exec) : "), std::string::npos) << text;
    EXPECT_NE(text.find("\nSQL statement:\n"), std::string::npos) << text;
    EXPECT_NE(text.find("ttsrow000100"), std::string::npos) << text;
    // Every block that is opened is also closed. The heading has a blank after six dashes, so it
    // does not match the longer closing line.
    EXPECT_EQ(count(text, "\n------ Profiling value exceeded -----"), count(text, "\n-------------------------------------"));
    EXPECT_EQ(db.sql("select count(*) from ttsrow000100;").out, "8\n");
}

TEST_F(DbAppStat, UnwritableFilesAreReportedAndTheProgramGoesOn)
{
    ASSERT_TRUE(dbapp::compiled(db, "reads", reads_program));
    // Nothing here creates log/missing, so neither file can be opened.
    auto r = dbapp::run(db, "reads",
                        {{"INFPROF", "0"}, {"INFPROF_NAME", file("missing/prof.log")},
                         {"INFSTAT", "0"}, {"INFSTAT_NAME", file("missing/stat.log")}});
    EXPECT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_EQ(r.messages, "done 0\n") << r.log << db.driver_log();
    std::string log = db.driver_log();
    EXPECT_GE(count(log, "Error 850 occurred"), 2u) << log;
    EXPECT_NE(log.find("opening '" + file("missing/prof.log") + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("opening '" + file("missing/stat.log") + "'"), std::string::npos) << log;
    EXPECT_EQ(db.sql("select count(*) from ttsrow000100;").out, "8\n");
}

TEST_F(DbAppStat, ALimitThatIsNoNumberIsReportedAndSwitchesNothingOn)
{
    ASSERT_TRUE(dbapp::compiled(db, "reads", reads_program));
    auto r = dbapp::run(db, "reads", {{"INFPROF", "fast"}, {"INFPROF_NAME", file("prof.log")}});
    EXPECT_EQ(r.messages, "done 0\n") << r.log;
    EXPECT_NE(db.driver_log().find("Resource infprof: 'fast' is not a number of seconds"), std::string::npos)
        << db.driver_log();
    // A limit wrongly read as 0 would profile every action and create this file.
    EXPECT_FALSE(db.root().exists("log/prof.log"));
}

// Repeated reads of a table with a refresh time (its cache lifetime in
// inf_driver_param) come from the request cache; the program's own change
// empties it, and after the lifetime the database is asked again.
TEST_F(DbAppStat, RepeatedFirstReadsComeFromTheRequestCache)
{
    // The 2 is the lifetime in seconds, which the program's suspend(3000) outlasts.
    db.root().write("lib/informix/inf_driver_param", "tsrow000:*:T:::2:\n");
    ASSERT_TRUE(dbapp::compiled(db, "cached", R"(
table ttsrow000
long r, i
function main()
{
  for i = 1 to 5
    r = db.first(ttsrow000)
    vsh.mesg$(sprintf$("first %d %d %d", r, tsrow000.numb, tsrow000.qnty))
  endfor
  tsrow000.numb = 1
  r = db.eq(ttsrow000, 1)
  tsrow000.qnty = 99
  r = db.update(ttsrow000)
  r = commit.transaction()
  r = db.first(ttsrow000)
  vsh.mesg$(sprintf$("after update %d %d", r, tsrow000.qnty))
  suspend(3000)
  r = db.first(ttsrow000)
  vsh.mesg$(sprintf$("after lifetime %d %d", r, tsrow000.qnty))
  exit()
}
)"));
    auto r = dbapp::run(db, "cached", {{"INFSTAT", "0"}, {"INFSTAT_NAME", file("stat.log")}});
    // An answer left in the cache after the update would show 10 here, not 99.
    EXPECT_EQ(r.messages, "first 0 1 10\nfirst 0 1 10\nfirst 0 1 10\nfirst 0 1 10\nfirst 0 1 10\n"
                          "after update 0 99\nafter lifetime 0 99\n") << r.log << db.driver_log();
    std::string report = db.root().read("log/stat.log");
    // Gteq is the read that starts a first row's query: 7 in all, 4 from the cache.
    EXPECT_EQ(column(report, "Count    Read", 6), 7) << report;
    EXPECT_EQ(column(report, "Cached   Read", 6), 4) << report;
    EXPECT_EQ(column(report, "Executed Read", 6), 3) << "the first, after the update, after the lifetime\n"
                                                      << report;
    EXPECT_GT(column(report, "Total cache hit (%)", 0), 0) << report;
    EXPECT_EQ(db.sql("select t_qnty from ttsrow000100 where t_numb = 1;").out, "99\n");
}

}  // namespace
