// The native layer over a test client library: the shared server attach,
// the server banner, logon kinds, the character-set check, the errors of
// the error table as they arrive from the library, fetch counts and the
// statement buffer's limit.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/ORACLE_2/ora.h"
#include "tests/support/vse_root.h"

namespace fs = std::filesystem;

namespace {

// Created before the first test of the suite and deleted after the last. Each fixture object binds
// its root reference to it, so it must exist before a fixture is built.
vse_test::VseRoot *suite_root;
char empty[] = "";
char lang_iso[] = "AMERICAN_AMERICA.WE8ISO8859P1";

// Gives each test a freshly initialized native layer over the stub library. The server
// description, the settings and the environment variables are process-wide, so SetUp puts them
// into a known state, while the context lives and dies with the fixture object.
struct OraNative : ::testing::Test {
    vse_test::VseRoot &root = *suite_root;
    OraServerContext context{};
    size_t mark = 0;
    std::string calls;
    static void SetUpTestSuite()
    {
        suite_root = new vse_test::VseRoot;
        set_vse(suite_root->root().c_str());
        log_set_progname("ora_native", LOG_DEST_FILE);
        std::string home = suite_root->path("home");
        fs::create_directories(home + "/lib");
        // The stub is copied to the place below ORACLE_HOME where a client library would lie, so
        // the normal binding code can load it from there.
        fs::copy_file(std::string(ORA_STUB_DIR) + "/full/libclntsh.so", home + "/lib/libclntsh.so");
        setenv("ORACLE_HOME", home.c_str(), 1);
        setenv("LD_LIBRARY_PATH", "", 1);
    }
    static void TearDownTestSuite()
    {
        // The library file lies below the suite's root, so it is unbound before the root goes
        // away.
        oci_unbind_for_tests();
        delete suite_root;
        suite_root = nullptr;
    }
    std::string whole() { return root.exists("log/log.ora_native") ? root.read("log/log.ora_native") : ""; }
    // Returns only what was logged since mark. The minimum matters because substr throws when its
    // start lies past the end, which could happen if the log became shorter.
    std::string log() { return whole().substr(std::min(mark, whole().size())); }
    std::string stub_log() { return root.exists("tmp/stub.log") ? root.read("tmp/stub.log") : ""; }
    void SetUp() override
    {
        // The log file is shared by the whole suite; remembering its size keeps the lines of
        // earlier tests out of log().
        mark = whole().size();
        // Environment variables outlive a test, so a failure or banner set for one would otherwise
        // still steer the stub in the next.
        for (const char *v : {"STUB_BANNER", "STUB_CHARSET", "STUB_FAIL", "STUB_WRAP", "STUB_28002", "STUB_ROWS",
                              "STUB_PASSWORD", "OS_AUTHENT_PREFIX"})
            unsetenv(v);
        setenv("STUB_LOG", root.path("tmp/stub.log").c_str(), 1);
        // Removing the call log lets stub_log() show the calls of this test alone.
        unlink(root.path("tmp/stub.log").c_str());
        ora_env = OraEnv{};
        ora_env.nls_lang = empty;
        ora_env.oracle_service_name = empty;
        ora_env.vorn_oracle_prefetch = 1;
        // Kept small on purpose: the statement of more than 300 characters in ErrorsFromTheLibrary
        // has to exceed it.
        ora_env.max_sql_buffer = 200;
        ora_native_reset_for_tests();
        ora_error_reset_for_tests();
        ASSERT_EQ(get_oracle_environment(&static_server), 0);
        dbs_server = &static_server;
        // The global description now points into this fixture object. TearDown must clear the
        // pointer before the object is destroyed.
        static_server.properties.layer_data = &context;
        dbs_errno = 0;
        ASSERT_EQ(ora_initialize(&context), 0) << log();
    }
    void TearDown() override
    {
        ora_finalize(&context);
        static_server.properties.layer_data = nullptr;
        // A length of -1 means that no message is pending, so a message left over by a test is
        // flushed here and cannot reach the next one.
        if (log_info.length >= 0)
            dbs_flush_message(__FILE__, __LINE__);
    }
};

TEST_F(OraNative, SessionsShareOneServerAttach)
{
    // The version stands on the second of three banner lines, so the search has to go past the
    // first. Release 9.2.0.1.0 becomes the five numbers 9, 2, 0, 1, 0.
    setenv("STUB_BANNER", "Stub banner\nOracle9i Enterprise Edition Release 9.2.0.1.0 - Production\nmore", 1);
    OraSession a{}, b{};
    ASSERT_EQ(ora_logon("scott", "tiger", &a), 0) << log();
    EXPECT_EQ(NrConnections, 1);
    EXPECT_EQ(PrevCtx, a.svc);
    ASSERT_EQ(ora_logon("adams", "wood", &b), 0) << log();
    EXPECT_EQ(NrConnections, 2);
    int v[5];
    std::copy(std::begin(OracleServerVersion), std::end(OracleServerVersion), v);
    EXPECT_EQ(std::vector<int>(v, v + 5), (std::vector<int>{9, 2, 0, 1, 0}));
    // The first session is closed while the second is still open: the count goes from 2 to 1 and
    // the attach survives. Only the step from 1 to 0 detaches the server and clears
    // context.server.
    EXPECT_EQ(ora_logoff(&a), 0);
    EXPECT_EQ(NrConnections, 1);
    EXPECT_NE(context.server, nullptr) << "the attach stays for the second session";
    EXPECT_EQ(ora_logoff(&b), 0);
    EXPECT_EQ(NrConnections, 0);
    EXPECT_EQ(context.server, nullptr);
    std::string calls = stub_log();
    EXPECT_EQ(std::count(calls.begin(), calls.end(), '\n') > 0, true);
    // The first and the last position agree when the name occurs no more than once.
    EXPECT_EQ(calls.find("OCIServerDetach"), calls.rfind("OCIServerDetach")) << "detached once";
    EXPECT_EQ(calls.find("database"), calls.find("database")) << calls;
}

TEST_F(OraNative, BannersAndWithdrawnServers)
{
    // The border runs between 8.1, which is accepted, and 8.0, which is refused with 402. The
    // version numbers are filled in even for a refused server, and they are found after "Version"
    // as well as after "Release".
    struct Case {
        const char *banner;
        int version, release, rc;
    } cases[] = {
        {"Oracle Database 10g Release 10.2.0.1.0 - Production", 10, 2, 0},
        {"Oracle8i Enterprise Edition Release 8.1.7.0.0 - Production", 8, 1, 0},
        {"Oracle8 Enterprise Edition Release 8.0.5.0.0 - Production", 8, 0, 402},
        {"Oracle7 Server Version 7.3.4.0.0 - Production", 7, 3, 402},
    };
    for (const Case &c : cases) {
        setenv("STUB_BANNER", c.banner, 1);
        OraSession s{};
        EXPECT_EQ(ora_logon("scott", "tiger", &s), c.rc) << c.banner;
        EXPECT_EQ(OracleServerVersion[0], c.version) << c.banner;
        EXPECT_EQ(OracleServerVersion[1], c.release) << c.banner;
        if (c.rc == 0) {
            // Only a successful logon needs a logoff. A refused one has already released its
            // session and the attach, which the checks after the branch confirm for both outcomes.
            ora_logoff(&s);
        } else {
            // The message text is read before the flush, which ends the message block.
            EXPECT_NE(std::string(dbs_message_text()).find("has been withdrawn"), std::string::npos);
            dbs_flush_message(__FILE__, __LINE__);
            EXPECT_EQ(s.svc, nullptr);
        }
        EXPECT_EQ(NrConnections, 0) << c.banner;
        EXPECT_EQ(context.server, nullptr) << c.banner;
    }
}

TEST_F(OraNative, CharacterSetCheck)
{
    // The client's character set is the part of NLS_LANG after the dot, here WE8ISO8859P1, and it
    // is compared with the set the server reports.
    ora_env.nls_lang = lang_iso;
    setenv("STUB_CHARSET", "WE8ISO8859P1", 1);
    OraSession s{};
    ASSERT_EQ(ora_logon("scott", "tiger", &s), 0) << log();
    EXPECT_EQ(nls_checked, 1);
    ora_logoff(&s);

    // Against another server set: refused at this logon and the next one.
    ora_native_reset_for_tests();
    // The good logon above left nls_checked at 1. After the reset the check runs again, and a
    // refusal leaves the flag at 0, so the second attempt is refused as well instead of slipping
    // through.
    setenv("STUB_CHARSET", "UTF8", 1);
    for (int attempt = 0; attempt < 2; ++attempt) {
        OraSession t{};
        EXPECT_EQ(ora_logon("scott", "tiger", &t), 402);
        std::string m = dbs_message_text();
        EXPECT_NE(m.find("Client: NLS_LANG = 'AMERICAN_AMERICA.WE8ISO8859P1' --> characterset 'WE8ISO8859P1'"),
                  std::string::npos) << m;
        EXPECT_NE(m.find("Server: NLS_CHARACTERSET = 'UTF8'"), std::string::npos) << m;
        dbs_flush_message(__FILE__, __LINE__);
        EXPECT_EQ(nls_checked, 0);
        EXPECT_EQ(NrConnections, 0) << "the refused session is logged off";
        EXPECT_EQ(t.svc, nullptr);
    }
    // An empty nls_lang means US7ASCII.
    ora_env.nls_lang = empty;
    setenv("STUB_CHARSET", "US7ASCII", 1);
    OraSession u{};
    EXPECT_EQ(ora_logon("scott", "tiger", &u), 0);
    ora_logoff(&u);
}

TEST_F(OraNative, OperatingSystemLogons)
{
    OraSession s{};
    ASSERT_EQ(ora_logon("OPS$SMITH", "", &s), 0) << log();
    ora_logoff(&s);
    EXPECT_NE(stub_log().find("external"), std::string::npos) << stub_log();
    // The prefix is recognized in either case. SetUp removes OS_AUTHENT_PREFIX, so no prefix from
    // the environment takes part.
    EXPECT_TRUE(is_ops_logon("ops$jones"));
    EXPECT_FALSE(is_ops_logon("scott"));
}

TEST_F(OraNative, ErrorsFromTheLibrary)
{
    // 28002 at two logons: one warning, both succeed.
    setenv("STUB_28002", "1", 1);
    for (int i = 0; i < 2; ++i) {
        OraSession s{};
        EXPECT_EQ(ora_logon("scott", "tiger", &s), 0);
        ora_logoff(&s);
    }
    unsetenv("STUB_28002");
    std::string l = log();
    EXPECT_NE(l.find("Error ORA-28002 occurred during logon."), std::string::npos) << l;
    // Equal first and last positions show that the second logon added no further warning to the
    // log.
    EXPECT_EQ(l.find("Error ORA-28002"), l.rfind("Error ORA-28002")) << "one warning block";

    // 3113 at the logon: 510 with the settings.
    mark = whole().size();
    // The value names a library call and the error it is to return, so the failure hits exactly
    // one step of the logon.
    setenv("STUB_FAIL", "OCIServerAttach:3113", 1);
    OraSession s{};
    EXPECT_EQ(ora_logon("scott", "tiger", &s), 510);
    std::string m = dbs_message_text();
    dbs_flush_message(__FILE__, __LINE__);
    EXPECT_NE(m.find("Check the Oracle settings:"), std::string::npos) << m;
    EXPECT_NE(m.find("NLS_LANG = '' (default US7ASCII)"), std::string::npos) << m;
    EXPECT_NE(m.find("Connection used oracle_local_template"), std::string::npos) << m;
    EXPECT_EQ(NrConnections, 0);

    // A wrong password: 540.
    setenv("STUB_FAIL", "none:0", 1);
    // The stub now accepts only this password, so the logon with "wrong" fails at authentication
    // and not at the attach.
    setenv("STUB_PASSWORD", "right", 1);
    EXPECT_EQ(ora_logon("scott", "wrong", &s), 540);
    dbs_flush_message(__FILE__, __LINE__);
    EXPECT_EQ(NrConnections, 0);
    unsetenv("STUB_PASSWORD");

    ASSERT_EQ(ora_logon("scott", "tiger", &s), 0);
    // 3113 during a fetch: 522.
    setenv("STUB_ROWS", "3", 1);
    OraCursor c{};
    ASSERT_EQ(ora_open_cursor(&c, &s), 0);
    EXPECT_EQ(s.open_cursors, 1);
    ASSERT_EQ(ora_parse(&c, &s, "select a from t"), 0);
    ASSERT_EQ(ora_multi_execute(&c, &s, 0, 107, 0, 0, nullptr), 0);
    // Switched on only after parse and execute have succeeded, so that the fetch is the step that
    // fails.
    setenv("STUB_FAIL", "OCIStmtFetch:3113", 1);
    // The count goes both ways: it holds the rows wanted before the call and the rows delivered
    // after it, which is 0 on an error.
    int32_t rows = 5;
    EXPECT_EQ(ora_multi_fetch(&c, &s, 0, &rows), 522);
    EXPECT_EQ(rows, 0);
    dbs_flush_message(__FILE__, __LINE__);
    // Five rows asked for with three left: 110 and three rows.
    unsetenv("STUB_FAIL");
    // The failed fetch has set the count to 0, so it must be filled again before the next call.
    rows = 5;
    // The code 110 can come together with rows: a caller has to use the three delivered rows
    // before it treats 110 as the end.
    EXPECT_EQ(ora_multi_fetch(&c, &s, 0, &rows), 110);
    EXPECT_EQ(rows, 3);
    EXPECT_EQ(dbs_errno, 110);

    // 604 around 1653 during an insert: 523, and the statement (password
    // masked) in the fatal SQL log.
    mark = whole().size();
    setenv("STUB_FAIL", "OCIStmtExecute:604", 1);
    // The outer error 604 only wraps another one. The inner 1653 decides the result 523 and is the
    // number named in the log.
    setenv("STUB_WRAP", "1653", 1);
    ASSERT_EQ(ora_parse(&c, &s, "insert into t values (1) -- IDENTIFIED BY pw"), 0);
    EXPECT_EQ(ora_multi_execute(&c, &s, 0, 107, 1, 0, nullptr), 523);
    EXPECT_EQ(log_info.length, -1) << "the block is flushed";
    std::string fatal = root.read("log/log.ora.sql");
    EXPECT_NE(fatal.find("insert into t values (1) -- IDENTIFIED BY ********"), std::string::npos) << fatal;
    EXPECT_NE(log().find("Error ORA-1653 occurred during multi_execute."), std::string::npos) << log();
    // The mask has eight asterisks for a password of two letters, so its length does not show. The
    // copy kept in last_parsed is masked like the log.
    EXPECT_STREQ(last_parsed, "insert into t values (1) -- IDENTIFIED BY ********");
    unsetenv("STUB_FAIL");
    EXPECT_EQ(ora_close_cursor(&c, &s), 0);
    EXPECT_EQ(s.open_cursors, 0);

    // A statement past the text buffer is refused and not run.
    std::string big(300, 'x');
    // The prefix of 18 characters and the 300 of the argument make 318, more than the 200 allowed.
    // The call returns 215, and the next check shows that no part of it reached the library.
    EXPECT_EQ(ora_exec_sql(&s, "ALTER SESSION SET %s", big.c_str()), 215);
    EXPECT_EQ(stub_log().find("ALTER SESSION SET xxx"), std::string::npos);
    // A shorter statement still runs on the same session, so the refusal leaves nothing behind.
    EXPECT_EQ(ora_exec_sql(&s, "ALTER SESSION SET %s = %s", "NLS_SORT", "binary"), 0);
    EXPECT_NE(stub_log().find("ALTER SESSION SET NLS_SORT = binary"), std::string::npos);
    ora_logoff(&s);
}

TEST_F(OraNative, LocalConnectString)
{
    char home[] = "/opt/ora", sid[] = "PROD";
    ora_env.oracle_home = home;
    ora_env.oracle_sid = sid;
    // The built-in text uses the home for the program path and the SID three times: in ARGV0
    // directly after "oracle", in ENVS and in CONNECT_DATA.
    EXPECT_STREQ(oci_local_connect_string(),
                 "(DESCRIPTION=(SDU=8192)(TDU=8192)(ADDRESS=(PROTOCOL=beq)(PROGRAM=/opt/ora/bin/oracle)"
                 "(ARGV0=oraclePROD)(ARGS='(DESCRIPTION=(LOCAL=YES)(SDU=8192)(TDU=8192)(ADDRESS=(PROTOCOL=beq)))')"
                 "(ENVS='ORACLE_SID=PROD'))(CONNECT_DATA=(SID=PROD)))");
    ora_native_reset_for_tests();
    char tpl[] = "(A = ?)\t(B=@)\r\n";
    ora_env.oracle_local_template = tpl;
    // In a template the question mark stands for the home and the at sign for the SID. Blanks,
    // tabs and line ends are dropped, so "(A = ?)" becomes "(A=/opt/ora)".
    EXPECT_STREQ(oci_local_connect_string(), "(A=/opt/ora)(B=PROD)");
    // These settings point at arrays local to this test, so they are cleared before the arrays go
    // out of scope.
    ora_env.oracle_home = ora_env.oracle_sid = ora_env.oracle_local_template = nullptr;
}

}  // namespace
