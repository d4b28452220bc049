// Driver statistics and profiling: the timer stack, the resources made
// from the layer's names, events counted by code, the report of a record
// (nothing counted prints 0.00), interval reports with growing totals, a
// file that cannot be written, the profile log's lines and its switching
// off, and a limit that is no number.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_prof.h"
#include "lib/dbs/dbs_resource.h"
#include "lib/dbs/dbs_stat.h"
#include "tests/support/vse_root.h"

// Works on the timers, the statistics and the profile log directly, with no request loop. A
// setting goes through set() into a resource and takes effect when dbs_prof_init() or
// dbs_stat_init() is called after it. A measurement runs from dbs_stat_start(), which takes the
// action's code, over dbs_stat_event() to dbs_stat_stop(), which may also write an interval
// report. Results are read from the record, the formatted report or the files. Much of the state
// sits in static_server and the resource table, so the fixture sets it afresh and switches both
// facilities off afterwards.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

std::string log_lines;
// The hook gets only the text and has no pointer to the fixture, so the lines are kept in a
// variable outside it.
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }

int row_calls = 0;
// Returns at once, so the time measured for it is close to zero: a limit of 0 reports it and a
// limit of 1000 seconds does not.
int slow_exec_row(DbsCursor *, int32_t, int32_t) { ++row_calls; return 0; }

// Returns the entry in the server's table itself, so a value set through the pointer is the one
// the server reads. Entries without a name are skipped, since strcmp cannot take null; an unknown
// name gives null.
DbResourceEntry *resource(const char *name)
{
    for (DbResourceEntry &e : server_resources)
        if (e.name && std::strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

// Session, table and cursor are filled by hand and linked by pointers, just enough for a profile
// line to name the table and company. No DBMS session or cursor is opened.
class DbsStat : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    DbsSession session = {};
    DbsAttachedTable table = {};
    DbsCursor cursor = {};

    void SetUp() override
    {
        set_vse(root.root().c_str());
        log_set_progname("dbs_test", LOG_DEST_FILE);
        log_set_log_hook(keep_log);
        log_lines.clear();
        dbs_server = &static_server;
        static_server.functions = {};
        // Both names have to be set before the registration, which makes two resources from each:
        // tstprof gives tstprof and tstprof_name.
        std::snprintf(static_server.prof_resource, sizeof static_server.prof_resource, "tstprof");
        std::snprintf(static_server.stat_resource, sizeof static_server.stat_resource, "tststat");
        ASSERT_EQ(dbs_register_prof_stat_resources(), 0);
        std::snprintf(table.name, sizeof table.name, "tccom");
        table.company = 100;
        session.id = 1;
        std::snprintf(session.name, sizeof session.name, "s1");
        cursor.session = &session;
        cursor.table = &table;
        cursor.id = 2;
        // The timers outlive a test, and the first one ends with all of them running.
        dbs_timer_reset();
    }
    // Switches both facilities off by the normal way, a value of -1 followed by the init call, so
    // that neither keeps a file in this test's root.
    void TearDown() override
    {
        set("tstprof", "-1");
        dbs_prof_init();
        set("tststat", "-1");
        set("tststat_name", root.path("stat.log").c_str());
        dbs_stat_init();
        static_server.functions = {};
        log_set_log_hook(nullptr);
    }
    // The assertion leaves only this function when the resource is missing; the calling test goes
    // on with its next statement.
    void set(const char *name, const char *value)
    {
        DbResourceEntry *e = resource(name);
        ASSERT_NE(e, nullptr) << name;
        al_setres(e, value, 0);
    }
    // Both resources have to be set before the init call, which reads them. The record is checked
    // here because the tests use it without looking again.
    void stats_on(const char *interval, const std::string &file)
    {
        set("tststat", interval);
        set("tststat_name", file.c_str());
        ASSERT_EQ(dbs_stat_init(), 0);
        ASSERT_NE(dbs_stat_record(), nullptr);
    }
};

TEST_F(DbsStat, TenTimersRunAndAnEleventhIsRefused)
{
    int n[DBS_TIMERS];
    for (int i = 0; i < DBS_TIMERS; ++i) {
        ASSERT_EQ(dbs_timer_on(&n[i]), 0);
        EXPECT_EQ(n[i], i);
    }
    EXPECT_EQ(dbs_last_timer(), DBS_TIMERS);
    // 7 is the number of a running timer. Had the refused call left it in place, the stop below
    // would have ended that timer.
    int extra = 7;
    EXPECT_EQ(dbs_timer_on(&extra), -1);
    EXPECT_EQ(extra, -1) << "the refused timer has no number to use or stop";
    EXPECT_EQ(dbs_timer_off(extra), -1);
    EXPECT_EQ(dbs_timer_usec(extra), 0);
    EXPECT_EQ(dbs_timer_off(n[4]), 0);
    EXPECT_EQ(dbs_timer_off(n[4]), -1) << "stopped once";
    EXPECT_GE(dbs_timer_usec(n[4]), 0);
    // Place 4 is the only free one, as the others are still running, so the new timer has to land
    // there.
    int again = -1;
    EXPECT_EQ(dbs_timer_on(&again), 0);
    EXPECT_EQ(again, 4) << "a stopped timer's place is free again";
    // Valid numbers run from 0 to DBS_TIMERS - 1, so this is the first one past the end.
    EXPECT_EQ(dbs_timer_off(DBS_TIMERS), -1);
}

TEST_F(DbsStat, TheFourResourcesComeFromTheLayersNames)
{
    for (const char *name : {"tstprof", "tstprof_name", "tststat", "tststat_name"})
        EXPECT_NE(resource(name), nullptr) << name;
    EXPECT_EQ(dbs_prof_limit_value(), -1.0) << "default -1.0: off";
    EXPECT_STREQ(resource("tststat_name")->default_text, "tststat") << "the file is named after the resource";
}

TEST_F(DbsStat, AnEmptyRecordReportsZerosNotNan)
{
    // With all counts at zero, an average that simply divided by its count would come out as nan.
    DbsStatistics s = {};
    s.interval = 5;
    std::tm when = {};
    // The year counts from 1900 and the month from 0, so 126 and 11 print as 2026 and 12.
    when.tm_year = 126, when.tm_mon = 11, when.tm_mday = 27, when.tm_hour = 9, when.tm_min = 8, when.tm_sec = 7;
    char text[16384];
    int n = dbs_stat_format(&s, 4711, &when, text, sizeof text);
    std::string report(text, static_cast<size_t>(n));
    // Searching backwards from position 0 can match only at the very start, so this checks the
    // first line of the report.
    EXPECT_EQ(report.rfind("\n<4711> 2026-12-27[09:08:07]: Statistics [interval = 5]\n", 0), 0u) << report;
    EXPECT_EQ(report.find("nan"), std::string::npos) << report;
    EXPECT_NE(report.find("\nAvg        0.00    0.00    0.00    0.00    0.00    0.00    0.00"), std::string::npos)
        << report;
    EXPECT_NE(report.find("\nTotal cache hit (%)           0        0.00"), std::string::npos) << report;
    EXPECT_NE(report.find("\nSessions (logon/logoff)       0 / 0"), std::string::npos) << report;
}

TEST_F(DbsStat, EventsCountByTheLowByteAndSkipCodesPastTheArrays)
{
    stats_on("0", root.path("stat.log"));
    struct Case { int event, code; };
    // Worked out for the row codes: 0x100 | 13 has the low byte 13 and is counted with the plain
    // 13, which makes row_count[13] 2. 0x1234 has the low byte 0x34, which is 52, and is dropped.
    // Event numbers 18 and 0 belong to no counter and must do no harm.
    static const Case cases[] = {
        {DBS_EV_ROW, 0x100 | 13},   // a request's flag bits do not count
        {DBS_EV_ROW, 13}, {DBS_EV_CACHED, 13}, {DBS_EV_EXECUTED, 14},
        {DBS_EV_ROW, 22}, {DBS_EV_ROW, 0x1234},   // low byte 0x34: past the 25 codes
        {DBS_EV_TABLE, 26},          // table actions run to 26, the array to 13
        {DBS_EV_TABLE, 4}, {DBS_EV_DB, 1}, {DBS_EV_DB, 12},
        {DBS_EV_OPEN, 0}, {DBS_EV_OPEN, 0}, {DBS_EV_CLOSE, 0}, {DBS_EV_PARSE, 0}, {DBS_EV_PARSE, 0},
        {DBS_EV_LOGON, 0}, {DBS_EV_LOGOFF, 0}, {DBS_EV_BYTES, 3}, {18, 0}, {0, 0},
    };
    for (const Case &c : cases) {
        // The code goes in here and not with the event, so each case needs a measurement of its
        // own.
        dbs_stat_start(c.code);
        int t = -1;
        dbs_timer_on(&t);
        // The timer is stopped before the event, which is given its number and can read the
        // finished time.
        dbs_timer_off(t);
        dbs_stat_event(c.event, t);
        dbs_stat_stop();
    }
    dbs_stat_event(DBS_EV_ROW, -1);   // outside a measurement: not counted
    const DbsStatistics *s = dbs_stat_record();
    EXPECT_EQ(s->row_count[13], 2);
    EXPECT_EQ(s->cached[13], 1);
    EXPECT_EQ(s->executed[14], 1);
    EXPECT_EQ(s->row_count[22], 1);
    EXPECT_EQ(s->table_count[4], 1);
    EXPECT_EQ(s->db_count[1], 1);
    EXPECT_EQ(s->cursor_count[0], 2);
    EXPECT_EQ(s->logons, 1);
    EXPECT_EQ(s->logoffs, 1);
    EXPECT_EQ(s->byte_counters, nullptr) << "without the layer's counters event 17 counts nothing";
    std::tm when = {};
    char text[16384];
    std::string report(text, static_cast<size_t>(dbs_stat_format(s, 1, &when, text, sizeof text)));
    EXPECT_NE(report.find("\nCount    Read       0     0     0     0     0     0     0     2     0     0"),
              std::string::npos) << report;
    EXPECT_NE(report.find("\nCount    Exe         1       0       0"), std::string::npos) << report;
    // Two opens less one close leave 1. Taking off the two parses instead would give 0.
    EXPECT_NE(report.find("\nCurrent open cursors          1"), std::string::npos)
        << "opened minus closed, not minus parsed\n" << report;
}

TEST_F(DbsStat, AMeasurementInsideAnotherKeepsTheOuterCode)
{
    stats_on("0", root.path("stat.log"));
    // A clear of a table whose statements run through the SQL wrappers.
    dbs_stat_start(DBS_T_CLEAR_TABLE);
    int t = -1;
    dbs_timer_on(&t);
    // The inner start only deepens the nesting. Its code 0 must not replace the outer one, or the
    // table event below would be counted under the wrong action.
    dbs_stat_start(0);
    dbs_stat_event(DBS_EV_EXECUTE, -1);
    dbs_stat_stop();
    EXPECT_EQ(static_server.stat_active, 1) << "the inner stop ends nothing";
    dbs_timer_off(t);
    dbs_stat_event(DBS_EV_TABLE, t);
    dbs_stat_stop();
    EXPECT_EQ(static_server.stat_active, 0);
    EXPECT_EQ(dbs_stat_record()->table_count[DBS_T_CLEAR_TABLE], 1);
    // Cursor events are counted by their own number, not by the action's code, so the nesting
    // makes no difference to them.
    EXPECT_EQ(dbs_stat_record()->cursor_count[DBS_EV_EXECUTE - 1], 1);
    // If the surplus stop took the depth below zero, the start after it would not bring
    // stat_active to 1.
    dbs_stat_stop();   // one stop too many changes nothing
    dbs_stat_start(1);
    EXPECT_EQ(static_server.stat_active, 1);
    dbs_stat_stop();
}

TEST_F(DbsStat, IntervalReportsShowGrowingTotals)
{
    std::string file = root.path("stat.log");
    stats_on("2", file);
    auto read_once = [&] {
        dbs_stat_start(1);
        dbs_stat_event(DBS_EV_ROW, -1);
        // The interval has passed since its start.
        dbs_stat_record()->start -= 3;
        dbs_stat_stop();
    };
    read_once();
    read_once();
    dbs_stat_start(1);
    dbs_stat_event(DBS_EV_ROW, -1);
    // The report before this one started a new interval, so the third read is only counted. It
    // first appears in the report written by dbs_stat_exit().
    dbs_stat_stop();   // within the interval: no report
    std::string text = root.read("stat.log");
    size_t first = text.find("\nCount    Read       1 ");
    size_t second = text.find("\nCount    Read       2 ");
    EXPECT_NE(first, std::string::npos) << text;
    EXPECT_NE(second, std::string::npos) << text;
    EXPECT_LT(first, second);
    EXPECT_EQ(text.find("\nCount    Read       3 "), std::string::npos) << text;
    dbs_stat_exit();
    EXPECT_NE(root.read("stat.log").find("\nCount    Read       3 "), std::string::npos) << "the final report";
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    // Only the owner may read and write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(DbsStat, AFileThatCannotBeWrittenEndsStatisticsWith850)
{
    // A symbolic link is not followed, a missing folder cannot be written.
    std::string link = root.path("stat.link");
    ASSERT_EQ(symlink(root.path("elsewhere").c_str(), link.c_str()), 0);
    for (const std::string &file : {link, root.path("no/such/folder/stat.log")}) {
        // Repeated for each file, because the failure at the end of a round switches statistics
        // off.
        stats_on("1", file);
        // Messages go to standard error only while the report runs, so that the test can capture
        // them; the former target is restored right after.
        log_set_progname("dbs_test", LOG_DEST_STDERR);
        dbs_errno = 0;
        ::testing::internal::CaptureStderr();
        // A report asked for directly fails with -1 but leaves the record in place, and the lines
        // below still use it. The failed interval report is the one that drops it.
        EXPECT_EQ(dbs_stat_report(), -1);
        std::string log = ::testing::internal::GetCapturedStderr();
        log_set_progname("dbs_test", LOG_DEST_FILE);
        EXPECT_EQ(dbs_errno, 850);
        EXPECT_NE(log.find("opening '" + file + "'"), std::string::npos) << log;
        EXPECT_NE(log.find("Error 850 occurred"), std::string::npos) << log;
        dbs_stat_start(1);
        dbs_stat_record()->start -= 5;
        dbs_stat_stop();
        EXPECT_EQ(dbs_stat_record(), nullptr) << "a failed interval report switches statistics off";
        EXPECT_EQ(static_server.stat_requested, 0);
    }
    // The link's target did not exist before and still does not, so nothing was written through
    // the link.
    EXPECT_EQ(access(root.path("elsewhere").c_str(), F_OK), -1);
}

TEST_F(DbsStat, ProfileLimitZeroReportsEveryRowActionAndMinusOneTurnsItOff)
{
    std::string file = root.path("prof.log");
    set("tstprof_name", file.c_str());
    set("tstprof", "0");
    ASSERT_EQ(dbs_prof_init(), 0);
    ASSERT_NE(dbs_prof_record(), nullptr);
    // The function is put into the layer's table, so dbms_exec_row() reaches it the normal way,
    // with the profiling around it.
    static_server.functions.exec_row = slow_exec_row;
    // Code 13 appears in the log as R_EQUAL, and code 22 below as R_INS.
    EXPECT_EQ(dbms_exec_row(&cursor, 13, 0), 0);
    EXPECT_EQ(dbms_exec_row(&cursor, 22, 0), 0);
    set("tstprof", "-1");
    ASSERT_EQ(dbs_prof_init(), 0);
    EXPECT_EQ(dbs_prof_record(), nullptr);
    std::string text = root.read("prof.log");
    EXPECT_NE(text.find(": Profiling value = 0.00 sec"), std::string::npos) << text;
    EXPECT_NE(text.find("\n  Pid   User    Table       I Mode      Cache    Exe  Fetch    Exe  Fetch    Tot"),
              std::string::npos) << text;
    EXPECT_NE(text.find(" tccom100 0 R_EQUAL:      -      -      -      -      -  0.0"), std::string::npos) << text;
    EXPECT_NE(text.find(" tccom100 0 R_INS  :"), std::string::npos) << text;
    EXPECT_NE(text.find(": Profiling turned off"), std::string::npos) << text;
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Above every action: nothing but the heading.
    set("tstprof", "1000");
    ASSERT_EQ(dbs_prof_init(), 0);
    EXPECT_EQ(dbms_exec_row(&cursor, 13, 0), 0);
    text = root.read("prof.log");
    // The log is appended to and still holds the R_EQUAL line from above, so the search starts at
    // the new heading.
    EXPECT_EQ(text.find("R_EQUAL", text.find("Profiling value = 1000.00")), std::string::npos) << text;
}

TEST_F(DbsStat, ALimitThatIsNoNumberSwitchesNothingOn)
{
    set("tstprof_name", root.path("prof.log").c_str());
    // The second value begins with a valid number and is refused all the same: the whole text has
    // to be one.
    for (const char *bad : {"abc", "0.5x", "--1"}) {
        set("tstprof", bad);
        log_lines.clear();
        // A bad limit is logged and leaves profiling off, but the init call still answers 0,
        // unlike a file that cannot be opened.
        EXPECT_EQ(dbs_prof_init(), 0) << bad;
        EXPECT_EQ(dbs_prof_record(), nullptr) << bad;
        EXPECT_NE(log_lines.find("is not a number of seconds"), std::string::npos) << log_lines;
    }
    set("tststat_name", root.path("stat.log").c_str());
    set("tststat", "soon");
    EXPECT_EQ(dbs_stat_init(), 0);
    EXPECT_EQ(dbs_stat_record(), nullptr);
    EXPECT_EQ(access(root.path("prof.log").c_str(), F_OK), -1) << "no file was made";
}

TEST_F(DbsStat, AProfileFileThatCannotBeOpenedGives850)
{
    set("tstprof_name", root.path("no/such/folder/prof.log").c_str());
    set("tstprof", "0");
    log_set_progname("dbs_test", LOG_DEST_STDERR);
    ::testing::internal::CaptureStderr();
    // The file is opened during the init call, so a bad path shows here already and not at the
    // first reported action.
    EXPECT_EQ(dbs_prof_init(), -1);
    std::string log = ::testing::internal::GetCapturedStderr();
    log_set_progname("dbs_test", LOG_DEST_FILE);
    EXPECT_EQ(dbs_errno, 850);
    EXPECT_EQ(dbs_prof_record(), nullptr);
    EXPECT_NE(log.find("opening '" + root.path("no/such/folder/prof.log") + "'"), std::string::npos) << log;
    EXPECT_NE(log.find("Error 850 occurred"), std::string::npos) << log;
}

}  // namespace
