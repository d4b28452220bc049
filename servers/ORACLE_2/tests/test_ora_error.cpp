// Error mapping, the wrapped error of 604, the time-out string, password
// masking and the fatal SQL log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/ORACLE_2/ora.h"
#include "tests/support/vse_root.h"

namespace {

// Checks how database errors become driver errors and what is written down about them. The
// mapping, the unwrapping of 604 and the password masking are tested as plain functions on tables
// of cases. The time-out and fatal SQL tests use the OraLogged fixture, which gives the suite one
// installation root and reads back the files written there. The fatal SQL log keeps its choice of
// file between calls, so that state has to be reset before another destination can be tried.
TEST(OraError, MappingTable)
{
    // The operation matters as well as the code: 3113 gives 522 during a fetch but 510 during
    // logon. Codes without an entry get 1000 added to their magnitude, so 1013 becomes 2013 and -1
    // becomes 1001. 28002 maps to 0 and so does not fail the logon.
    struct Case {
        int code, operation, expected;
    } cases[] = {
        {1, ORA_OP_EXECUTE, 100},      {54, ORA_OP_EXECUTE, 107},     {60, ORA_OP_FETCH, 107},
        {2049, ORA_OP_EXECUTE, 107},   {30006, ORA_OP_EXECUTE, 107},  {56, ORA_OP_EXECUTE, 113},
        {942, ORA_OP_PARSE, 506},      {955, ORA_OP_EXECUTE, 507},    {1403, ORA_OP_FETCH, 110},
        {8005, ORA_OP_FETCH, 110},     {1408, ORA_OP_PARSE, 108},     {1418, ORA_OP_PARSE, 109},
        {1453, ORA_OP_EXECUTE, 203},   {904, ORA_OP_PARSE, 512},      {1400, ORA_OP_EXECUTE, 512},
        {12899, ORA_OP_EXECUTE, 512},  {24345, ORA_OP_FETCH, 512},    {1653, ORA_OP_EXECUTE, 523},
        {1659, ORA_OP_EXECUTE, 523},   {1017, ORA_OP_LOGON, 540},     {28001, ORA_OP_LOGON, 540},
        {3113, ORA_OP_FETCH, 522},     {3113, ORA_OP_LOGON, 510},     {12154, ORA_OP_LOGON, 510},
        {12574, ORA_OP_EXECUTE, 522},  {28002, ORA_OP_LOGON, 0},      {1000, ORA_OP_OPEN, 2000},
        {1013, ORA_OP_EXECUTE, 2013},  {0, ORA_OP_EXECUTE, 1000},     {604, ORA_OP_EXECUTE, 1604},
        {-1, ORA_OP_EXECUTE, 1001},
    };
    for (const Case &c : cases)
        EXPECT_EQ(ora_map_code(c.operation, c.code), c.expected) << c.code << " during " << call_desc[c.operation];
}

TEST(OraError, WrappedErrorReadInsideTheTextOnly)
{
    // A result of 0 means that nothing usable is wrapped. The number must stand behind \"ORA-\" on
    // the second line, end with a colon and be read as decimal despite its leading zeros: 00054 is
    // 54, where octal would give 44.
    struct Case {
        const char *text;
        int wrapped;
    } cases[] = {
        {"ORA-00604: error occurred at recursive SQL level 1\nORA-01653: unable to extend table", 1653},
        {"ORA-00604: error occurred at recursive SQL level 1\nORA-00054: resource busy", 54},
        {"ORA-00604: error occurred at recursive SQL level 1", 0},          // no second line
        {"ORA-00604: x\nORA-", 0},                                          // the text ends early
        {"ORA-00604: x\nORA-01653", 0},                                     // no ':' behind the number
        {"ORA-00604: x\nORA-0x653: y", 0},                                  // not a number
        {"ORA-00604: x\nORA-00000: y", 0},                                  // 0 keeps 604
        {"ORA-00604: x\nORA-99999999999: y", 0},                            // no number of ours
    };
    for (const Case &c : cases) EXPECT_EQ(ora_unwrap_604(c.text), c.wrapped) << c.text;
}

// The log grows over the whole suite, so each test notes its length in mark and log() returns only
// what came later. The root is made once and shared by the tests.
struct OraLogged : ::testing::Test {
    static vse_test::VseRoot *root;
    size_t mark = 0;
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        set_vse(root->root().c_str());
        log_set_progname("ora_error", LOG_DEST_FILE);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    std::string whole() { return root->exists("log/log.ora_error") ? root->read("log/log.ora_error") : ""; }
    // substr throws when the start lies past the end, so the mark is limited to the present
    // length.
    std::string log() { return whole().substr(std::min(mark, whole().size())); }
    void SetUp() override
    {
        mark = whole().size();
        // Forgets which file the fatal SQL log settled on in an earlier test. Clearing
        // ORA_DUMP_SQL as well keeps a setting of the user's own environment from diverting the
        // records.
        ora_error_reset_for_tests();
        unsetenv("ORA_DUMP_SQL");
        dbs_errno = 0;
    }
};
vse_test::VseRoot *OraLogged::root;

TEST_F(OraLogged, TimeoutStrings)
{
    // A value below its minimum is kept and only warned about, as in \"{5,0}\", while a malformed
    // list sets all five to 0. Text without an opening brace also gives zeros, but with no
    // warning. Empty places count as 0.
    struct Case {
        const char *text;
        int expected[5];
        const char *logged;   // null: no block
    } cases[] = {
        {"{0, 30,30 ,30,10}", {0, 30, 30, 30, 10}, nullptr},
        {"{5,0}", {5, 0, 0, 0, 0}, "Timeout [1] (0) should be >= 1."},
        {"{1,2,3,4,5,6}", {0, 0, 0, 0, 0}, "Warning: illegal timeout string specified: '{1,2,3,4,5,6}'."},
        {"5,5", {0, 0, 0, 0, 0}, nullptr},
        {"{1,2", {0, 0, 0, 0, 0}, "illegal timeout string"},
        {"{1,-2}", {0, 0, 0, 0, 0}, "illegal timeout string"},
        {"{,,7}", {0, 0, 7, 0, 0}, nullptr},
        {"{0,1,1,1,1} trailing", {0, 1, 1, 1, 1}, nullptr},
        // Past 32 bits the value would wrap into another time-out.
        {"{0,4294967297}", {0, 0, 0, 0, 0}, "illegal timeout string"},
        {"{0,1,2,99999999999999999999999}", {0, 0, 0, 0, 0}, "illegal timeout string"},
    };
    for (const Case &c : cases) {
        mark = whole().size();
        // 99 occurs in no expected row, so a slot the scan leaves untouched shows up as a failure.
        for (int &t : ora_env.timeout) t = 99;
        scan_timeout_values(c.text);
        for (int i = 0; i < 5; ++i) EXPECT_EQ(ora_env.timeout[i], c.expected[i]) << c.text << " [" << i << "]";
        if (c.logged)
            EXPECT_NE(log().find(c.logged), std::string::npos) << c.text << "\n" << log();
        else
            EXPECT_EQ(log().find("Timeout Warning"), std::string::npos) << c.text << "\n" << log();
        EXPECT_EQ(dbs_errno, 0) << "a warning is no failure";
    }
    // The slots do not simply follow the action numbers: 5 is left out and 6 uses the last slot.
    const int actions[][2] = {{1, 0}, {2, 1}, {3, 2}, {4, 3}, {6, 4}};
    // Every slot gets its own value, 10 to 14, so a wrong index cannot go unnoticed; action 6 must
    // give 14.
    for (int i = 0; i < 5; ++i) ora_env.timeout[i] = 10 + i;
    for (auto [action, index] : actions) EXPECT_EQ(statement_timeout_value(action), 10 + index);
    EXPECT_EQ(statement_timeout_value(5), -1) << "no lock mode of ours";
    EXPECT_EQ(dbs_errno, 215);
}

TEST(OraMask, PasswordsOfIdentifiedBy)
{
    // The mask is eight asterisks whatever the length of the password, and a quoted password is
    // replaced together with its quotes and inner blank. Spacing, a closing semicolon and the text
    // behind stay. The phrase does not count inside a string literal or as the tail of a longer
    // word.
    struct Case {
        const char *in, *out;
    } cases[] = {
        {"CREATE USER u1 IDENTIFIED BY secret", "CREATE USER u1 IDENTIFIED BY ********"},
        {"alter user u1 identified   by\t\"p w\" default tablespace x",
         "alter user u1 identified   by\t******** default tablespace x"},
        {"CREATE ROLE r IDENTIFIED BY pw;", "CREATE ROLE r IDENTIFIED BY ********;"},
        {"select 'IDENTIFIED BY x' from dual", "select 'IDENTIFIED BY x' from dual"},
        {"select unidentified by from t", "select unidentified by from t"},
        {"no password here", "no password here"},
    };
    for (const Case &c : cases) {
        char out[256];
        ora_mask_password(c.in, out, sizeof out);
        EXPECT_STREQ(out, c.out);
    }
    // Output is cut to the buffer: seven characters and the terminator.
    char small[8];
    ora_mask_password("CREATE USER u IDENTIFIED BY s", small, sizeof small);
    EXPECT_STREQ(small, "CREATE ");
}

TEST_F(OraLogged, FatalSqlLog)
{
    // A known mask makes the file mode checked below predictable: 0660 without the bits of 022 is
    // 0640.
    mode_t old = umask(022);
    // Opens a message first, because the note about where the statement was dumped is added to the
    // current one.
    dbs_new_message(__FILE__, __LINE__, "Oracle Error");
    log_fatal_sql_statement("CREATE USER u1 IDENTIFIED BY topsecret");
    EXPECT_NE(std::string(dbs_message_text()).find("See fatal SQL statement in '" + root->path("log/log.ora.sql") + "'."),
              std::string::npos) << dbs_message_text();
    dbs_flush_message(__FILE__, __LINE__);
    // umask can only be read by setting it, so this one call both checks the present mask and
    // restores the earlier one.
    EXPECT_EQ(umask(old), 022) << "the process's mask is left alone";
    std::string text = root->read("log/log.ora.sql");
    EXPECT_NE(text.find("\n------ Log Fatal SQL Statement -----\nUser\t: "), std::string::npos) << text;
    EXPECT_NE(text.find("(pid " + std::to_string(getpid()) + ")\nDate\t: "), std::string::npos) << text;
    EXPECT_NE(text.find("\nSQL\t:\nCREATE USER u1 IDENTIFIED BY ********\n------ End of Log Message -----"),
              std::string::npos) << text;
    EXPECT_EQ(text.find("topsecret"), std::string::npos);
    struct stat st;
    ASSERT_EQ(stat(root->path("log/log.ora.sql").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "0660 under the mask 022";

    // Appended, never truncated.
    log_fatal_sql_statement("select 2 from dual");
    std::string twice = root->read("log/log.ora.sql");
    // The first record must still stand unchanged at the start of the file after the second is
    // written.
    EXPECT_EQ(twice.compare(0, text.size(), text), 0);
    EXPECT_NE(twice.find("select 2 from dual"), std::string::npos);
}

TEST_F(OraLogged, FatalSqlLogDestinations)
{
    // ORA_DUMP_SQL names a file: it gets the record.
    std::string own = root->path("tmp/own.sql");
    setenv("ORA_DUMP_SQL", own.c_str(), 1);
    log_fatal_sql_statement("select 1 from dual");
    EXPECT_NE(root->read("tmp/own.sql").find("select 1 from dual"), std::string::npos);

    // A symbolic link is not followed: the default file takes the record.
    ora_error_reset_for_tests();
    std::string target = root->path("tmp/target");
    root->write("tmp/target", "");
    std::string link = root->path("tmp/link.sql");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    setenv("ORA_DUMP_SQL", link.c_str(), 1);
    dbs_new_message(__FILE__, __LINE__, "Oracle Error");
    log_fatal_sql_statement("select 3 from dual");
    // Copied before the flush, which ends the message.
    std::string message = dbs_message_text();
    dbs_flush_message(__FILE__, __LINE__);
    EXPECT_NE(message.find("during open file '" + link + "'."), std::string::npos) << message;
    EXPECT_NE(message.find("Dumping to default log file."), std::string::npos) << message;
    // The link's target was created empty and must stay so; the statement is expected in the
    // default file instead.
    EXPECT_EQ(root->read("tmp/target"), "");
    EXPECT_NE(root->read("log/log.ora.sql").find("select 3 from dual"), std::string::npos);
    // The variable is not tried again in this process.
    log_fatal_sql_statement("select 4 from dual");
    EXPECT_NE(root->read("log/log.ora.sql").find("select 4 from dual"), std::string::npos);
    unsetenv("ORA_DUMP_SQL");
}

}  // namespace
