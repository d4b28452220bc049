// The Informix statement layer over the embedded-SQL library on a real
// database file: wrappers and their error numbers, a runaway query stopped
// by the time-out, injected server errors with their retries, and the
// session-level statements.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/INFORMIX_1/inf.h"
#include "tests/support/vse_root.h"

namespace {

std::string log_text;
void keep_log(const char *text) { log_text += text; log_text += "\n"; }

// One 32-bit host variable as a descriptor.
struct OneLong {
    int32_t value = 0;
    int16_t indicator = 0;
    sqlvar_struct var = {};
    sqlda da = {};
    // The descriptor points into its own object: da to var, and var to value and indicator. A copy
    // would still point at the original's members, so pass &da of a live object and do not copy
    // it.
    explicit OneLong(int32_t v = 0) : value(v)
    {
        var.sqltype = ESQL_LONG;
        var.sqllen = 4;
        var.sqldata = reinterpret_cast<char *>(&value);
        var.sqlind = &indicator;
        da.sqld = 1;
        da.sqlvar = &var;
    }
};

struct InfNative : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        dbs_server = &static_server;
        inf_init = INF_LEVEL2;
        FetArrSize = 1;
        // Clears injected errors before the database is created and connected, as these calls
        // would otherwise meet them.
        switches("");
        log_set_log_hook(keep_log);
        log_text.clear();
        // A refused creation with -330 is accepted as well; the connect that follows then decides
        // whether the database is usable.
        ASSERT_TRUE(esql_create_database("natdb") == 0 || SQLCODE == -330) << sqlca.sqlerrm;
        ASSERT_EQ(esql_connect("natdb", "conn_9", "tester", "pw"), 0) << sqlca.sqlerrm;
        ASSERT_EQ(execute_immediate("create table t (a integer primary key)"), 0) << dbs_errno;
    }
    void TearDown() override
    {
        // Must come before the disconnect, so that a failure injected by a test that ended early
        // reaches neither this call nor the next test.
        switches("");
        esql_disconnect("conn_9");
        log_set_log_hook(nullptr);
    }
    // Changing the environment is not enough: the library takes the new value on
    // esql_reload_switches(). An empty value removes the variable instead of setting it to an
    // empty text.
    static void switches(const char *value)
    {
        if (*value)
            setenv("ESQL_STANDIN", value, 1);
        else
            unsetenv("ESQL_STANDIN");
        esql_reload_switches();
    }
};

TEST_F(InfNative, UniqueViolationGives100)
{
    ASSERT_EQ(inf_prepare(1, "insert into t values (?)", 0), 0);
    OneLong in(7);
    EXPECT_EQ(inf_execute(1, &in.da, 8, 0), 0);
    EXPECT_EQ(inf_rows_processed(), 1);
    // The same 7 is inserted again and violates the primary key made in SetUp. The statement stays
    // prepared after the error and can still be freed.
    EXPECT_EQ(inf_execute(1, &in.da, 8, 0), -1);
    EXPECT_EQ(dbs_errno, 100);
    EXPECT_EQ(inf_free(1, 0, 16), 0);
}

TEST_F(InfNative, FetchAndCloseOfACursor)
{
    ASSERT_EQ(execute_immediate("insert into t values (1)"), 0);
    ASSERT_EQ(inf_prepare(2, "select a from t", 0), 0);
    ASSERT_EQ(inf_declare(2, 2, 0), 0);
    // Closing a declared but unopened cursor gives SQL error -259, reported as 1000 + 259 = 1259.
    // The next call meets the same condition and treats it as success.
    EXPECT_EQ(inf_close(2), -1) << "not open yet";
    EXPECT_EQ(dbs_errno, 1259);
    EXPECT_EQ(inf_close_ignore_err259(2), 0);
    ASSERT_EQ(inf_open(2, nullptr, 0), 0);
    OneLong out;
    EXPECT_EQ(inf_fetch(2, &out.da, 0), 0);
    EXPECT_EQ(out.value, 1);
    EXPECT_EQ(inf_fetch(2, &out.da, 0), -1);
    EXPECT_EQ(dbs_errno, 111) << "no more rows";
    EXPECT_EQ(inf_close(2), 0);
    EXPECT_EQ(inf_free(2, 2, 32), 0);
    EXPECT_EQ(inf_prepare(3, "select a from nowhere", 0), -1);
    // A missing table is already found at PREPARE, so no cursor is needed to see the error.
    EXPECT_EQ(dbs_errno, 506);
}

TEST_F(InfNative, RunawayFetchIsStoppedByItsTimeOut)
{
    struct sigaction before = {};
    sigaction(SIGALRM, nullptr, &before);
    // The recursion counts upwards from 1 without end and the filter asks for negative values. No
    // row ever arrives, so only the time-out can end the fetch.
    ASSERT_EQ(inf_prepare(4, "with recursive r(i) as (select 1 union all select i + 1 from r) "
                             "select i from r where i < 0", 0), 0);
    ASSERT_EQ(inf_declare(4, 4, 0), 0);
    ASSERT_EQ(inf_open(4, nullptr, 0), 0);
    OneLong out;
    auto start = std::chrono::steady_clock::now();
    // The log goes to stderr for the length of the fetch, where the capture can read it; the old
    // destination is put back afterwards.
    int old_dest = log_set_dest(LOG_DEST_STDERR);
    testing::internal::CaptureStderr();
    EXPECT_EQ(inf_fetch(4, &out.da, 1), -1);
    std::string blocks = testing::internal::GetCapturedStderr();
    log_set_dest(old_dest);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    EXPECT_EQ(blocks.find("Timeout interrupt"), std::string::npos) << "a successful break is only traced: " << blocks;
    // The duration is only recorded with the test result; no check depends on it.
    RecordProperty("interrupted_after_seconds", std::to_string(seconds));
    EXPECT_EQ(dbs_errno, 313) << "a query deadline";
    struct sigaction after = {};
    sigaction(SIGALRM, nullptr, &after);
    EXPECT_EQ(after.sa_handler, before.sa_handler) << "the previous handler is back";
    // alarm(0) returns the seconds left on a pending alarm and cancels it, so 0 proves that none
    // was running.
    EXPECT_EQ(alarm(0), 0u) << "no alarm left behind";
    // The connection serves the next statement.
    inf_close(4);
    EXPECT_EQ(execute_immediate("insert into t values (2)"), 0);
}

TEST_F(InfNative, ExecuteWithinItsTimeOutLeavesNoAlarm)
{
    ASSERT_EQ(inf_prepare(5, "insert into t values (?)", 0), 0);
    OneLong in(9);
    EXPECT_EQ(inf_execute(5, &in.da, 8, 30), 0);
    // The insert ends long before its 30 seconds, so an alarm that was not cancelled would show
    // here as a non-zero remainder.
    EXPECT_EQ(alarm(0), 0u);
}

TEST_F(InfNative, InjectedServerErrorsAndTheirRetries)
{
    InformixSessionInfo info = {};
    InfQueryInfo entry = {};
    entry.operation = 2;
    entry.action = 289;
    entry.stmt = 11;
    entry.cursor = 11;
    entry.session = &info;

    switches("fail=prepare:-208");
    EXPECT_EQ(parse_query("select a from t", &entry), 0) << "-208 once: one retry";
    EXPECT_EQ(entry.stage, INF_STAGE_PREPARED);

    // Now both the first PREPARE and its retry fail. The error is passed on as 1000 + 208 = 1208,
    // together with a log entry.
    switches("fail=prepare:-208:1,fail=prepare:-208:2");
    log_text.clear();
    EXPECT_EQ(parse_query("select a from t", &entry), -1);
    EXPECT_EQ(dbs_errno, 1208);
    EXPECT_NE(log_text.find("Informix 208 failure encountered on prepare statement."), std::string::npos) << log_text;

    switches("");
    ASSERT_EQ(make_reserve(INF_RESERVE_STATEMENTS), 0);
    // make_reserve() is not given the session, so the count is entered by hand. parse_query()
    // reaches it through entry.session and sets it to 0 once the reserved slots are released.
    info.reserve = INF_RESERVE_STATEMENTS;
    switches("fail=prepare:-257");
    EXPECT_EQ(parse_query("select a from t", &entry), 0) << "-257: slots given back, PREPARE repeated";
    EXPECT_EQ(info.reserve, 0);

    switches("fail=open:-208");
    entry.operation = 2;
    EXPECT_EQ(open_cursor(&entry, nullptr), -1) << "no cursor declared for a single-row read";
    switches("");

    sqlca_s changed = {};
    changed.sqlcode = -710;
    log_text.clear();
    EXPECT_EQ(map_to_dbs_error("EXECUTE_STMT", &changed), 1710);
    EXPECT_EQ(log_text.find("Code -710"), std::string::npos);

    // The cursor really is open here; the injected -259 makes the close report otherwise, and the
    // wrapper still returns 0.
    switches("fail=close:-259");
    ASSERT_EQ(inf_prepare(12, "select a from t", 0), 0);
    ASSERT_EQ(inf_declare(12, 12, 0), 0);
    ASSERT_EQ(inf_open(12, nullptr, 0), 0);
    EXPECT_EQ(inf_close_ignore_err259(12), 0);
    switches("");
}

TEST_F(InfNative, TransactionStatementsAndImmediateOnes)
{
    dbs_errno = 0;
    // Operation 10 is refused whatever the text says, and the log shows the number in octal, as
    // 012.
    EXPECT_EQ(db_static_trans("what", 10), -1);
    EXPECT_EQ(dbs_errno, 215);
    EXPECT_NE(log_text.find("Illegal DB transaction command 012"), std::string::npos) << log_text;
    EXPECT_EQ(db_static_trans("begin work", 9), 0);
    EXPECT_EQ(execute_immediate("insert into t values (3)"), 0);
    // The rollback ends the transaction begun above, which is why the commit after it finds
    // nothing to commit and fails.
    EXPECT_EQ(db_static_trans("rollback work", 8), 0);
    EXPECT_EQ(db_static_trans("commit work", 7), -1) << "no transaction open";

    // An unset EXPLAIN and an empty one both give 0; a number is taken over as the level.
    unsetenv("EXPLAIN");
    EXPECT_EQ(set_explain_facility(), 0);
    EXPECT_EQ(explain, 0);
    setenv("EXPLAIN", "", 1);
    EXPECT_EQ(set_explain_facility(), 0);
    EXPECT_EQ(explain, 0);
    setenv("EXPLAIN", "2", 1);
    EXPECT_EQ(set_explain_facility(), 0);
    EXPECT_EQ(explain, 2);
    // The environment and the global explain outlive the test and TearDown does not reset them, so
    // it is done here.
    unsetenv("EXPLAIN");
    explain = 0;

    // Session 9 matches the connection name "conn_9" opened in SetUp; no connection was made for
    // 77.
    EXPECT_EQ(inf_set_current_session(9), 0);
    EXPECT_EQ(inf_set_current_session(77), -1);
    EXPECT_EQ(dbs_errno, 522) << "no such connection";
}

}  // namespace
