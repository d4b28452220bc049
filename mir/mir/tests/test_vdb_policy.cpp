// The pieces of the database error policy that need no database: the row
// action codes of the modes, the texts of the messages, the retry settings
// read at start-up, and a table argument without a name.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "lib/dbc/dbc.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/vdb_fun.h"

namespace {

TEST(RowActions, ModesSelectTheLockedDelayedAndRetryableCodes)
{
    struct Case {
        int code, mode, want, lock;
    };
    // Modes 1 and 2 set the lock flag and mode 3 clears it, even where the code itself stays the
    // same, as 22 does in mode 2. A mode outside 1 to 3, such as 9, hands the code back unchanged
    // without a lock.
    const Case cases[] = {
        {1, 0, 1, 0},   {1, 1, 2, 1},   {1, 2, 31, 1},  {1, 3, 51, 0},  {13, 1, 14, 1}, {13, 2, 37, 1},
        {13, 3, 57, 0}, {19, 2, 40, 1}, {19, 3, 60, 0}, {21, 1, 21, 1}, {21, 2, 41, 1}, {21, 3, 61, 0},
        {22, 1, 22, 1}, {22, 2, 22, 1}, {22, 3, 62, 0}, {23, 2, 42, 1}, {23, 3, 63, 0}, {13, 9, 13, 0},
    };
    for (const Case &c : cases) {
        // Starts at a value no case expects, so a call that leaves the flag unwritten fails even
        // where 0 is wanted.
        int lock = -1;
        EXPECT_EQ(get_row_action(c.code, c.mode, &lock), c.want) << c.code << " mode " << c.mode;
        EXPECT_EQ(lock, c.lock) << c.code << " mode " << c.mode;
    }
}

TEST(PolicyTexts, TableNamesAndCommands)
{
    EXPECT_STREQ(make_table_name("tccom000", 100), "tccom000100");
    EXPECT_STREQ(make_table_name("tccom000", -1), "tccom000");
    // The name is cut to eight characters and the company padded to three digits; a company of -1
    // adds no digits.
    EXPECT_STREQ(make_table_name("averylongname", 7), "averylon007");
    EXPECT_STREQ(make_table_name(nullptr, 5), "<unknwn>");
    EXPECT_STREQ(get_command_desc(1, 22), vdb_row_action(22));
    EXPECT_STREQ(get_command_desc(3, 1), vdb_db_action(1));
    EXPECT_STREQ(get_command_desc(4, 0), "db.bind");
    EXPECT_STREQ(get_command_desc(5, 0), "db.permission");
    EXPECT_STREQ(get_command_desc(6, 0), "sql statement");
    // An unknown kind must give an empty string, as a null pointer would not compare equal here.
    EXPECT_STREQ(get_command_desc(9, 0), "");
}

TEST(RetrySettings, StartUpReadsMaxRetryAndTestRetry)
{
    struct Case {
        const char *max, *test;   // null: unset
        int want_max, want_test;
    };
    // An empty value counts as unset and a negative maximum becomes 0. A test level of 1 is raised
    // to 2, then the maximum caps it: 9 under 5 gives 5, and 1 under 0 gives 0.
    const Case cases[] = {
        {nullptr, nullptr, 10, 0}, {"", "", 10, 0}, {"3", nullptr, 3, 0}, {"-4", "-1", 0, 0},
        {nullptr, "1", 10, 2},     {"5", "9", 5, 5}, {"0", "1", 0, 0},    {"12", "4", 12, 4},
    };
    for (const Case &c : cases) {
        if (c.max) setenv("MAX_RETRY", c.max, 1);
        else unsetenv("MAX_RETRY");
        if (c.test) setenv("TEST_RETRY", c.test, 1);
        else unsetenv("TEST_RETRY");
        init_db_funcs();
        EXPECT_EQ(max_retry, c.want_max) << (c.max ? c.max : "unset") << "/" << (c.test ? c.test : "unset");
        EXPECT_EQ(test_retry, c.want_test) << (c.max ? c.max : "unset") << "/" << (c.test ? c.test : "unset");
        EXPECT_EQ(check_test_retry(), c.want_test);
        EXPECT_EQ(test_retry_on, 0);
    }
    // The settings live in globals, so they are read again without the variables to give later
    // tests the defaults.
    unsetenv("MAX_RETRY");
    unsetenv("TEST_RETRY");
    init_db_funcs();
}

using TableArgument = bi_test::Call;

TEST_F(TableArgument, AVariableWithoutNameGives513)
{
    VmValueCell *nameless = lng(0);
    nameless->name = "";
    EXPECT_EQ(l("db.first", {nameless}), 513);
    EXPECT_EQ(error.value.l, 513);
    VmValueCell *none = lng(0);
    none->name = nullptr;
    // Here the call itself returns -1 and 513 is found only in error, whereas db.first returns the
    // code as well.
    EXPECT_EQ(l("db.nr.indices", {none, lng(0)}), -1);
    EXPECT_EQ(error.value.l, 513);
}

}  // namespace
