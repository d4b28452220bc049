// Informix outcomes to driver errors: the SQL-code and ISAM tables, lost
// connections by caption and SQLSTATE, the diagnostic entries, message
// texts whose placeholder takes the parameter as plain text, the Level-2
// cursor state after an error and the adjustment to the row action.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/INFORMIX_1/inf.h"

namespace {

// Static buffer shared by the whole file. Tests that search it clear it first, because text left
// from an earlier call could satisfy a later search.
std::string log_text;
void keep_log(const char *text) { log_text += text; log_text += "\n"; }

// The log hook is a plain function pointer for the whole process, so the captured text goes to a
// file-level string and TearDown must remove the hook. SQLSTATE is global too; resetting it to the
// success value keeps one test's state from deciding the mapping in the next.
struct ErrorLog : ::testing::Test {
    void SetUp() override
    {
        log_set_log_hook(keep_log);
        log_text.clear();
        std::strcpy(SQLSTATE, "00000");
    }
    void TearDown() override { log_set_log_hook(nullptr); }
};

// Builds an SQLCA as the library would leave it after a statement. The ISAM code goes into
// sqlerrd[1], and the warning flags become blanks because a blank, not a zero byte, means "not
// set".
sqlca_s outcome(int32_t code, int32_t isam = 0)
{
    sqlca_s ca = {};
    ca.sqlcode = code;
    ca.sqlerrd[1] = isam;
    std::memset(&ca.sqlwarn, ' ', sizeof ca.sqlwarn);
    return ca;
}

// The state is copied into the global SQLSTATE before the call, since map_error receives only the
// caption and the SQLCA.
struct MapCase {
    int32_t code, isam;
    const char *state, *caption;
    int want;
    const char *logged;   // a log text the mapping writes, or null
};

TEST_F(ErrorLog, SqlCodesMapToDriverErrors)
{
    // The same SQL code can give different results. With -240 the ISAM code decides: -111 gives
    // 111, and 0 gives 0. With -908 the caption decides: 1908 at logon, 522 at a statement. Codes
    // without an entry of their own are made positive and raised by 1000, so ISAM -777 under -246
    // gives 1777 and SQL code -30019 gives 31019.
    const MapCase cases[] = {
        {-206, 0, "HY000", "OPEN_CURSOR", 506, nullptr},
        {-240, -111, "HY000", "FETCH_CURSOR", 111, nullptr},
        {-240, 0, "HY000", "FETCH_CURSOR", 0, nullptr},
        {-244, -107, "HY000", "FETCH_CURSOR", 107, nullptr},
        {-271, -107, "HY000", "PUT_STMT", 107, nullptr},
        // the stand-in's lock of the whole database, also met at logon: a locked table
        {-242, -113, "HY000", "INFORMIX_LOGON", 113, nullptr},
        {-242, -113, "HY000", "EXECUTE_DB_TRANS", 113, nullptr},
        {-999, 0, "HY000", "EXECUTE_DB_TRANS", 850, "Long Transaction is aborted"},
        {-908, 0, "08001", "EXECUTE_STMT", 522, "Informix connection lost. SQL error -908"},
        {-908, 0, "08001", "INFORMIX_LOGON", 1908, nullptr},
        {-1803, 0, "08003", "INFORMIX_LOGON", 510, "Informix connection lost"},
        {-1803, 0, "08003", "FETCH_CURSOR", 522, "Informix connection lost"},
        {100, 0, "02000", "FETCH_CURSOR", 111, nullptr},
        {-239, -100, "HY000", "PUT_STMT", 100, nullptr},
        {-213, 0, "HY000", "EXECUTE_STMT", 313, nullptr},
        {-406, 0, "HY000", "EXECUTE_STMT", 501, "Insufficient memory to run query. SQL error -406"},
        {-257, 0, "HY000", "PREPARE_STMT", 509, nullptr},
        {-310, 0, "HY000", "EXECUTE_IMMEDIATE", 507, nullptr},
        {-246, -129, "HY000", "EXECUTE_STMT", 505, "Too many users !!. ISAM Error -129"},
        {-246, -123, "HY000", "EXECUTE_STMT", 510, "Informix shared memory not up !!. ISAM Error -123"},
        {-246, -777, "HY000", "EXECUTE_STMT", 1777, nullptr},
        {-30019, 0, "HY000", "EXECUTE_STMT", 31019, nullptr},
    };
    for (const MapCase &c : cases) {
        // Several rows expect the same "connection lost" text, so without this a row could pass on
        // the entry of the one before it.
        log_text.clear();
        std::strcpy(SQLSTATE, c.state);
        sqlca_s ca = outcome(c.code, c.isam);
        EXPECT_EQ(map_error(c.caption, &ca), c.want) << c.code << " " << c.isam << " " << c.caption;
        // A null text means the log is not checked for that row, not that it must stay empty.
        if (c.logged) {
            EXPECT_NE(log_text.find(c.logged), std::string::npos) << c.code << ": " << log_text;
        }
    }
}

TEST_F(ErrorLog, MappingSetsTheErrorAndReportsNativeOnes)
{
    sqlca_s ca = outcome(-999);
    EXPECT_EQ(map_to_dbs_error("EXECUTE_DB_TRANS", &ca), 850);
    EXPECT_EQ(dbs_errno, 850);
    size_t first = log_text.find("Long Transaction");
    EXPECT_NE(first, std::string::npos);
    // Searching from one character past the first hit finds only a second entry, which shows that
    // the mapping and its caller do not both log the error.
    EXPECT_EQ(log_text.find("Long Transaction", first + 1), std::string::npos) << "one entry";

    log_text.clear();
    // A fresh SQLCA also clears what the previous case left; the message is added afterwards
    // because outcome() leaves sqlerrm empty.
    ca = outcome(-30019);
    std::strcpy(ca.sqlerrm, "database is locked");
    EXPECT_EQ(map_to_dbs_error("EXECUTE_STMT", &ca), 31019);
    EXPECT_NE(log_text.find("Code -30019 ISAM err 0 #rows 0 Lrow 0 Offset 0"), std::string::npos) << log_text;

    log_text.clear();
    ca = outcome(-710);
    EXPECT_EQ(map_to_dbs_error("EXECUTE_STMT", &ca), 1710);
    EXPECT_EQ(log_text.find("Code -710"), std::string::npos) << "a changed table is prepared again, not reported";
}

TEST_F(ErrorLog, WarningTextNamesTheHighestFlag)
{
    // Flag 3 is set before flag 1, so the expected sqlwarn3 comes from its higher number and not
    // from being set last.
    sqlca_s ca = outcome(-30001);
    ca.sqlwarn.sqlwarn0 = 'W';
    ca.sqlwarn.sqlwarn3 = 'W';
    ca.sqlwarn.sqlwarn1 = 'W';
    error_analyse("EXECUTE_STMT", &ca);
    EXPECT_NE(log_text.find("!!! WARNING !!! sqlwarn3 set"), std::string::npos) << log_text;
    log_text.clear();
    // Flags 1 and 3 stay set here. Only sqlwarn0 goes blank, and that alone suppresses the text.
    ca.sqlwarn.sqlwarn0 = ' ';
    error_analyse("EXECUTE_STMT", &ca);
    EXPECT_EQ(log_text.find("WARNING"), std::string::npos) << "no first flag, no warning text";
}

struct TextCase {
    const char *text, *parameter, *want;
};

TEST(InfMessageText, FirstPlaceholderTakesTheParameterAsText)
{
    const std::string long_parameter(200, 'p');
    // The first %s is preferred even when another placeholder stands before it; other kinds such
    // as %d, %c or %ld count only without one. The text does not go through printf either, so "%%"
    // stays two characters.
    const TextCase cases[] = {
        {"Column (%s) not found in any table in the query (or SLV is undefined).", "t_numb",
         "Column (t_numb) not found in any table in the query (or SLV is undefined)."},
        {"Could not position within a table %d.", "tdsls001", "Could not position within a table tdsls001."},
        {"Bad character %c here, %s there", "x", "Bad character %c here, x there"},   // %s comes first
        {"Value %ld out of range", "12", "Value 12 out of range"},
        {"100%% of %s", "rows", "100%% of rows"},
        {"No placeholder at all.", "ignored", "No placeholder at all."},
        {"Name %s", "%s%n%x", "Name %s%n%x"},   // never used as a format
    };
    for (const TextCase &c : cases) {
        char out[1024];
        inf_fill_placeholder(c.text, c.parameter, out, sizeof out);
        EXPECT_STREQ(out, c.want) << c.text;
    }
    char out[1024];
    inf_fill_placeholder("Table %s", long_parameter.c_str(), out, sizeof out);
    // Only 71 of the 200 characters are taken. The result has 6 + 71 = 77 characters, far below
    // the 1024 of the buffer, so the limit belongs to the parameter and not to the output.
    EXPECT_EQ(std::string(out), "Table " + long_parameter.substr(0, 71)) << "a bounded copy of the parameter";
    // A size of 8 leaves room for seven characters and the terminator, hence "Table a".
    inf_fill_placeholder("Table %s is long", "abc", out, 8);
    EXPECT_STREQ(out, "Table a");
}

TEST(InfL2Errors, CursorStateAfterAFetchError)
{
    struct Case {
        int operation, error, state_before, is_select;
        int want_errno, want_state, want_rows;
    };
    // For operation 3, error 113 becomes 107, stops further fetching and drops the buffered rows,
    // while 111 keeps them so that they can still be delivered. If fetching had already stopped,
    // 111 becomes 110. An error such as 1244 changes neither state nor rows. For operation 2, 113
    // turns into 107 only when is_select is 0.
    const Case cases[] = {
        {2, 113, 0, 0, 107, 0, 3},
        {2, 113, 0, 1, 113, 0, 3},
        {3, 113, 0, 1, 107, INF_L2_NO_MORE_FETCH, 0},
        {3, 107, 0, 1, 107, INF_L2_NO_MORE_FETCH, 0},
        {3, 110, 0, 1, 110, INF_L2_NO_MORE_FETCH | INF_L2_END_OF_DATA, 0},
        {3, 111, 0, 1, 111, INF_L2_NO_MORE_FETCH | INF_L2_END_OF_DATA, 3},
        {3, 111, INF_L2_NO_MORE_FETCH, 1, 110, INF_L2_NO_MORE_FETCH | INF_L2_END_OF_DATA, 3},
        {3, 1244, 0, 1, 1244, 0, 3},
        {6, 113, 0, 1, 113, 0, 3},
    };
    for (const Case &c : cases) {
        // Each case starts with three buffered rows, so an expected 3 means kept and 0 means
        // discarded.
        InfL2Cursor cursor = {c.is_select, c.state_before, 3};
        dbs_errno = c.error;
        EXPECT_EQ(infl2_err_analyse(&cursor, c.operation, c.error), -1);
        EXPECT_EQ(dbs_errno, c.want_errno) << c.operation << " " << c.error;
        EXPECT_EQ(cursor.state, c.want_state) << c.operation << " " << c.error;
        EXPECT_EQ(cursor.buffered_rows, c.want_rows) << c.operation << " " << c.error;
    }
}

TEST(InfL2Errors, ErrorFollowsTheRowAction)
{
    struct Case {
        int32_t action;
        int error, want;
    };
    // The same error maps differently by action: 111 stays 111 for action 7, becomes 112 for 290
    // and 110 for 793. Likewise 113 becomes 107 for 289 but is left alone for 291.
    const Case cases[] = {
        {3, 106, 113}, {14, 107, 113}, {7, 111, 111},   {289, 113, 107}, {797, 113, 107},
        {290, 111, 112}, {290, 113, 107}, {793, 111, 110}, {796, 113, 107}, {291, 113, 113}, {22, 100, 100},
    };
    for (const Case &c : cases)
        EXPECT_EQ(map_dbs_errno(c.action, c.error), c.want) << c.action << " " << c.error;
}

}  // namespace

namespace {

TEST(InfStatementText, TransactionTextsAndTheirBuffer)
{
    char buffer[64];
    char *end = make_query(9, 0, buffer, sizeof buffer, nullptr);
    ASSERT_NE(end, nullptr);
    EXPECT_STREQ(buffer, "begin work;\n");
    // The returned pointer stands on the terminating zero, so a caller can append the next text
    // there.
    EXPECT_EQ(end, buffer + std::strlen(buffer));
    ASSERT_NE(make_query(12, 30, buffer, sizeof buffer, nullptr), nullptr);
    EXPECT_STREQ(buffer, "set lock mode to wait 30;\n");
    log_text.clear();
    // This test has no fixture, so it installs and removes the hook itself. The ASSERT lines come
    // before this point; one placed after it could return early and leave the hook installed.
    log_set_log_hook(keep_log);
    dbs_errno = 0;
    // The text has 26 characters and needs 27 bytes, but a size of 10 is passed. The call must
    // fail and leave an empty string, so that no partial statement can be executed.
    EXPECT_EQ(make_query(12, 30, buffer, 10, nullptr), nullptr) << "never cut short";
    EXPECT_EQ(dbs_errno, 215);
    EXPECT_STREQ(buffer, "");
    EXPECT_NE(log_text.find("does not fit the SQL buffer of 10 bytes"), std::string::npos) << log_text;
    log_set_log_hook(nullptr);
}

}  // namespace
