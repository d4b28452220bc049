// The administration tool's Oracle calls in-process, over the call-interface
// stand-in: logons, statements with outputs and the 1036-byte limit, and
// the DBMS error information of a request.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/al_1/env.h"
#include "lib/dba/dba.h"
#include "lib/dbs/dbs.h"
#include "servers/ORACLE_2/dba_ora.h"
#include "servers/ORACLE_2/ora.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace fs = std::filesystem;

namespace {

class DbadmOraCalls : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_vse(root.root().c_str());
        std::string home = root.path("orahome");
        fs::create_directories(home + "/lib");
        fs::create_directories(home + "/dbs");
        fs::copy_file(std::string(ORA_STANDIN_DIR) + "/libclntsh.so", home + "/lib/libclntsh.so");
        ASSERT_EQ(vse_test::run_program(ORA_OCIDB, {"create", home, "ORCL"}, "manager\n").status, 0);
        // The resources through their environment variables.
        setenv("ORACLE_HOME", home.c_str(), 1);
        setenv("ORACLE_SERVICE_NAME", "ORCL", 1);
        request.server = &static_server;
        dbs_server = &static_server;
        ASSERT_EQ(oramaint_init(&request), 0) << request.dbms_error_code;
    }
    void TearDown() override
    {
        // Also reached when a test never logged on or SetUp failed, so session may still be null
        // here.
        OraLogoff(&session);
        EXPECT_EQ(oramaint_exit(&request), 0);
        oci_unbind_for_tests();
        ora_native_reset_for_tests();
        unsetenv("ORACLE_HOME");
        unsetenv("ORACLE_SERVICE_NAME");
    }
    vse_test::VseRoot root;
    DbaRequest request{};
    OraSession *session = nullptr;
};

TEST_F(DbadmOraCalls, StatementsUpToTheBufferRunAndLongerOnesAreRefused)
{
    ASSERT_EQ(OraLogon(&session, "system", "manager"), 0);
    ASSERT_NE(session, nullptr);
    // "SELECT '<text>' FROM dual" of exactly 1035 bytes: the largest that fits.
    const size_t frame = std::strlen("SELECT '' FROM dual");
    // The frame is 19 bytes, so with a 1036-byte buffer the text gets 1036 - 1 - 19 = 1016
    // characters; the one byte taken off is for the terminating null.
    std::string text(ORA_PARSE_EXEC_BUFFER - 1 - frame, 'x');
    char value[1100] = {};
    // The entry of zeros ends the list, as no count is passed. The fetch writes into value, which
    // must outlive the cursor's use.
    OraOutput outputs[] = {{SQLT_STR, static_cast<int>(sizeof value), value}, {0, 0, nullptr}};
    OraCursor cursor{};
    ASSERT_EQ(OraParseExecSql(&cursor, session, outputs, "SELECT '%s' FROM dual", text.c_str()), 0) << dbs_errno;
    EXPECT_EQ(OraFetch(&cursor, session), 0);
    EXPECT_EQ(std::string(value), text);
    // dual has a single row, so the second fetch reports the end with 1, not an error.
    EXPECT_EQ(OraFetch(&cursor, session), 1);
    EXPECT_EQ(OraClose(&cursor, session), 0);

    text += 'x';
    OraCursor refused{};
    dbs_errno = 0;
    EXPECT_EQ(OraParseExecSql(&refused, session, outputs, "SELECT '%s' FROM dual", text.c_str()), -1);
    EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE);
    EXPECT_EQ(refused.stmt, nullptr);   // nothing was opened
    EXPECT_EQ(session->open_cursors, 0);

    // A statement that fits but fails in the database gives the same -1 as a refused one; only
    // dbs_errno tells them apart.
    OraCursor bad{};
    EXPECT_EQ(OraParseExecSql(&bad, session, nullptr, "SELECT * FROM nowhere"), -1);
    EXPECT_EQ(dbs_errno, 506);
    EXPECT_EQ(session->open_cursors, 0);   // closed again
}

TEST_F(DbadmOraCalls, LogonsAndTheirResults)
{
    // OraLogon returns the error number itself rather than -1, and leaves the session null.
    EXPECT_EQ(OraLogon(&session, "system", "wrong"), 540);
    EXPECT_EQ(session, nullptr);
    EXPECT_EQ(OraLoginIsValid("system", "manager"), 1);
    EXPECT_EQ(OraLoginIsValid("system", "wrong"), 0);
    // The sense is reversed between the two checks: here 0 means a valid login and 1 a refused
    // one, while OraLoginIsValid answers 1 and 0.
    EXPECT_EQ(oramaint_login_is_valid("system", "manager"), 0);
    EXPECT_EQ(oramaint_login_is_valid("nobody", "x"), 1);
    EXPECT_EQ(OraLogoff(&session), 0);   // an empty session
}

TEST_F(DbadmOraCalls, ErrorInformationAddsOracleTextWithoutPasswords)
{
    ASSERT_EQ(OraLogon(&session, "system", "manager"), 0);
    // The Oracle number comes back raised by 1000: ORA-01918 gives 2918.
    EXPECT_EQ(ora_exec_sql(session, "DROP USER ghost"), 2918);
    ora_set_dbms_err_info(&request, "Could not drop Oracle login for user '%s'", "ghost");
    EXPECT_EQ(request.dbms_error_code, 2918);
    EXPECT_STREQ(request.dbms_error_text, "Could not drop Oracle login for user 'ghost' ORA-01918: user does not exist");
    // A mapped error keeps the message alone.
    dbs_errno = 540;
    ora_set_dbms_err_info(&request, MSG_LOGIN_FAILED, "scott");
    EXPECT_STREQ(request.dbms_error_text, "Login failed for user 'scott'");
    EXPECT_EQ(request.dbms_error_code, 540);
}

TEST(DbadmOraNames, OnlyIdentifierCharacters)
{
    struct Case {
        const char *text;
        int want;
    };
    // Accepted are letters, digits, $, # and underscore. The accented letter is two UTF-8 bytes
    // above 127 and is refused; the empty string and null also give 0.
    const Case cases[] = {
        {"scott", 1}, {"OPS$SCOTT", 1}, {"a_b#1", 1}, {"", 0}, {"a b", 0}, {"a;", 0},
        {"a'b", 0},   {"a\"b", 0},      {"a-b", 0},   {"\xc3\xa9", 0}, {"a\tb", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(ora_dba_valid_name(c.text), c.want) << c.text;
    EXPECT_EQ(ora_dba_valid_name(nullptr), 0);
}

}  // namespace
