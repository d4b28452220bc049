// Oracle set-up: the function table and fixed properties, what attach
// settles from the resources and the environment, the session parameters,
// the physical table name and the index-option questions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/qdb/qdb_info.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_alter.h"
#include "tests/support/vse_root.h"

namespace fs = std::filesystem;

namespace {

vse_test::VseRoot *suite_root;
char empty[] = "";
char binary[] = "binary";

// Tests in this suite change the global settings and the shared server description, so SetUp
// restores the settings before each one. Values that SetUp does not touch carry over from test to
// test.
struct OraSetup : ::testing::Test {
    vse_test::VseRoot &root = *suite_root;
    size_t mark = 0;
    static void SetUpTestSuite()
    {
        suite_root = new vse_test::VseRoot;
        set_vse(suite_root->root().c_str());
        log_set_progname("ora_setup", LOG_DEST_FILE);
        std::string home = suite_root->path("home");
        fs::create_directories(home + "/lib");
        fs::copy_file(std::string(ORA_STUB_DIR) + "/full/libclntsh.so", home + "/lib/libclntsh.so");
        setenv("ORACLE_HOME", home.c_str(), 1);
        setenv("LD_LIBRARY_PATH", "", 1);
        // Runs once for the suite and fills the function table and fixed properties of
        // static_server, which the tests then read or adjust.
        db_initialize_driver(&static_server);
    }
    static void TearDownTestSuite()
    {
        // Unbinding comes first because the loaded library file is stored below the root that is
        // deleted next.
        oci_unbind_for_tests();
        delete suite_root;
        suite_root = nullptr;
    }
    std::string whole() { return root.exists("log/log.ora_setup") ? root.read("log/log.ora_setup") : ""; }
    std::string log() { return whole().substr(std::min(mark, whole().size())); }
    void SetUp() override
    {
        mark = whole().size();
        dbs_server = &static_server;
        ora_env = OraEnv{};
        ora_env.nls_lang = empty;
        ora_env.oracle_service_name = ora_env.two_task = empty;
        ora_env.ora_column_format = 8;
        // Both limits are 5, so the results of 1 and 0 in EnvironmentAndProperties are visibly not
        // taken from these resources.
        ora_env.ora_max_array_fetch = ora_env.ora_max_array_insert = 5;
        ora_env.vorn_oracle_prefetch = 1;
        ora_env.max_sql_buffer = 32000;
        ora_env.max_free_cursors = 32;
        ora_env.retained_cursors = 50;
        // A start value that differs from what get_oracle_environment stores, so a test can tell
        // that the call has set it.
        ora_init = -1;
        unsetenv("LOCAL");
        // The set-up code itself exports TWO_TASK when it takes the service from LOCAL, so both
        // are removed to keep one test from choosing the service of the next.
        unsetenv("TWO_TASK");
        unsetenv("STUB_BANNER");
        setenv("STUB_LOG", root.path("tmp/stub.log").c_str(), 1);
        unlink(root.path("tmp/stub.log").c_str());
        ora_native_reset_for_tests();
    }
};

TEST_F(OraSetup, FunctionTableAndFixedProperties)
{
    const DriverFunctionTable &f = static_server.functions;
    EXPECT_EQ(f.attach_server, oracle_attach_server);
    EXPECT_EQ(f.open_session, oracle_open_session);
    EXPECT_EQ(f.close_session, oracle_close_session);
    EXPECT_EQ(f.handle_ddinfo, ora_handle_ddinfo);
    EXPECT_EQ(f.open_cursor, nullptr) << "no row-level cursors";
    EXPECT_EQ(f.close_cursor, nullptr);
    EXPECT_EQ(f.alter_table, oracle_alter_table);
    EXPECT_EQ(f.column_changed, oracle_column_changed);
    ASSERT_NE(f.exec_row, nullptr);
    // The entry must exist and accept null arguments, because it does no work and just returns 0.
    EXPECT_EQ(f.exec_row(nullptr, 0, 0), 0);
    EXPECT_EQ(f.hash_set(nullptr, nullptr, nullptr), 0);
    unsigned char a[4] = {1, 2, 3, 4}, b[4] = {};
    // The third argument carries the length itself in the pointer value: 4 bytes are copied and 4
    // is returned.
    EXPECT_EQ(f.key_copy(b, a, reinterpret_cast<void *>(intptr_t{4})), 4);
    EXPECT_EQ(b[3], 4);
    const DbsDriverProperties &p = static_server.properties;
    EXPECT_EQ(p.max_sessions, 64);
    EXPECT_STREQ(p.separators, "$$#");
    EXPECT_STREQ(p.column_prefix, "t$");
    EXPECT_STREQ(p.concat_operator, "||");
    // Only bits 0x100 and 0x08 are checked. The other bits are left open, since bit 0x20 changes
    // with the server version and the outer join setting when a session is opened.
    EXPECT_EQ(p.level_bits & 0x108, 0x108);
    EXPECT_STREQ(static_server.prof_resource, "oraprof");
    EXPECT_STREQ(static_server.stat_resource, "orastat");
    EXPECT_EQ(std::string(qdb_info_files.users), root.root() + "/lib/ora/ora_users");
    EXPECT_EQ(std::string(qdb_info_files.groups), root.root() + "/lib/ora/ora_groups");
    EXPECT_EQ(ora_server.capability[1], 0x0F);
    EXPECT_EQ(ora_server.capability[2], 0x02);
    EXPECT_EQ(ora_server.indicator_size, 2);
    // The function writes into the caller's buffer, which needs room for four letters and the end
    // mark.
    char dual[8];
    ora_get_single_row_table_name(dual);
    EXPECT_STREQ(dual, "dual");
}

TEST_F(OraSetup, EnvironmentAndProperties)
{
    // LOCAL names the service when neither resource does.
    setenv("LOCAL", "orcl", 1);
    ASSERT_EQ(get_oracle_environment(&static_server), 0);
    EXPECT_STREQ(ora_service_name(), "orcl");
    EXPECT_STREQ(std::getenv("TWO_TASK"), "orcl");
    // The value is made up of bits 0x1000 and 0x200, the two that check_init confirms below;
    // 0x8000 is not among them.
    EXPECT_EQ(ora_init, 0x1200);
    initialize_driver_variable_properties(&static_server);
    EXPECT_TRUE(check_init(0x200));
    EXPECT_TRUE(check_init(0x1000));
    EXPECT_FALSE(check_init(0x8000));
    // Without bit 0x8000 the array resources of 5 have no effect: rows are fetched one at a time
    // and array insert is off.
    EXPECT_EQ(ora_server.array_fetch, 1);
    EXPECT_EQ(ora_server.array_insert, 0);
    EXPECT_EQ(ora_server.max_array_insert, 1);
    EXPECT_EQ(ora_server.max_string, 2000) << "CHAR columns under format 8";
    EXPECT_EQ(ora_server.max_tables_joined, 999);

    // With this bit the resources count, but within limits: 5000 is cut to 1000 for the array
    // fetch and the prefetch, 100 passes unchanged, and the negative number of retained cursors
    // becomes 0.
    ora_init = 0x8000;
    ora_env.ora_max_array_fetch = 5000;
    ora_env.ora_max_array_insert = 100;
    ora_env.vorn_oracle_prefetch = 5000;
    ora_env.retained_cursors = -3;
    initialize_driver_variable_properties(&static_server);
    EXPECT_EQ(ora_server.array_fetch, 1000);
    EXPECT_EQ(ora_server.array_insert, 1);
    EXPECT_EQ(ora_server.max_array_insert, 100);
    EXPECT_EQ(ora_env.vorn_oracle_prefetch, 1000);
    EXPECT_EQ(ora_env.retained_cursors, 0);
    EXPECT_EQ(ora_server.max_string, 4000);
    EXPECT_EQ(ora_server.max_raw_column, 2000);

    // Format 7 lowers the raw size to 255, the size limit to 254 and strings to 2000. The unknown
    // value 9 is warned about and then handled like 8. Bit 0x8000 is still set here, which is why
    // format 8 now gives strings of 4000 and not 2000.
    struct Format {
        int value, raw, limit, string;
        bool warned;
    } formats[] = {{7, 255, 254, 2000, false}, {8, 2000, 1000, 4000, false}, {9, 2000, 1000, 4000, true}};
    for (const Format &f : formats) {
        // Moved for each case, so that a warning is looked for only in the lines this call has
        // written.
        mark = whole().size();
        ora_env.ora_column_format = f.value;
        initialize_driver_variable_properties(&static_server);
        EXPECT_EQ(ora_server.max_raw_column, f.raw) << f.value;
        EXPECT_EQ(ora_server.size_limit, f.limit) << f.value;
        EXPECT_EQ(ora_server.max_string, f.string) << f.value;
        EXPECT_EQ(log().find("resource 'ora_column_format' should be set to 7 or 8") != std::string::npos, f.warned)
            << log();
    }
}

TEST_F(OraSetup, MissingHomeIsReportedAndSetUpGoesOn)
{
    char home[] = "/nonexistent/oracle";
    ora_env.oracle_home = home;
    // The missing directory is only logged; the call still returns 0, so a caller cannot learn of
    // it from the result.
    EXPECT_EQ(get_oracle_environment(&static_server), 0);
    EXPECT_NE(log().find("Oracle_home '/nonexistent/oracle' does not exist."), std::string::npos) << log();
    // The setting points at a local array and must not outlive it.
    ora_env.oracle_home = nullptr;
}

TEST_F(OraSetup, SessionsAndTheirParameters)
{
    // The order matters: the environment settles the service and the init bits, the properties are
    // derived from them, and the library is initialized before a session is opened.
    ASSERT_EQ(get_oracle_environment(&static_server), 0);
    initialize_driver_variable_properties(&static_server);
    OraServerContext context{};
    static_server.properties.layer_data = &context;
    ASSERT_EQ(ora_initialize(&context), 0) << log();
    UserSecurityInfo user{};
    char name[] = "scott";
    user.dbms_user = name;
    std::strcpy(user.password, "tiger");
    UserSecurityInfo *saved = qdb_info_files.user;
    // A session logs on with the user found in this global. The old pointer is kept, because the
    // new one refers to a local object.
    qdb_info_files.user = &user;

    // The outer join bit needs both version 9 and the setting. With the same settings, 8.1.7 gets
    // NLS_SORT but not NLS_COMP. The last case follows one that switched the bit on, so it also
    // shows that opening a session clears it again.
    struct Case {
        const char *banner;
        int ansi;
        char *sort;
        bool outer_join, nls_sort, nls_comp;
    } cases[] = {
        {"Oracle8i Release 8.1.7.0.0", 1, binary, false, true, false},
        {"Oracle9i Release 9.2.0.1.0", 1, binary, true, true, true},
        {"Oracle9i Release 9.2.0.1.0", 0, empty, false, false, false},
    };
    for (const Case &c : cases) {
        setenv("STUB_BANNER", c.banner, 1);
        // The call log is removed per case, otherwise an ALTER SESSION of an earlier case would be
        // found again.
        unlink(root.path("tmp/stub.log").c_str());
        ora_env.ansi_outer_join = c.ansi;
        ora_env.nls_sort = c.sort;
        DbsSession session{};
        ASSERT_EQ(oracle_open_session(&session), 0) << log();
        EXPECT_EQ((static_server.properties.level_bits & 0x20) != 0, c.outer_join) << c.banner;
        std::string calls = root.read("tmp/stub.log");
        EXPECT_EQ(calls.find("ALTER SESSION SET NLS_SORT = binary") != std::string::npos, c.nls_sort) << calls;
        EXPECT_EQ(calls.find("ALTER SESSION SET NLS_COMP = ANSI") != std::string::npos, c.nls_comp) << calls;
        EXPECT_EQ(oracle_close_session(&session), 0);
        // Closing gives up the driver's private data and the connection, so each case starts from
        // zero connections.
        EXPECT_EQ(session.dbms_private, nullptr);
        EXPECT_EQ(NrConnections, 0);
    }
    qdb_info_files.user = saved;
    ora_finalize(&context);
    // The context is local to this test, so the shared description must let go of it after
    // ora_finalize.
    static_server.properties.layer_data = nullptr;
}

TEST_F(OraSetup, PhysicalNameAndIndexOptions)
{
    GroupSecurityInfo group{};
    char owner[] = "dbowner";
    group.name = owner;
    GroupSecurityInfo *saved = qdb_info_files.group;
    qdb_info_files.group = &group;
    DbsTableDD dd{};
    // The table entry gets its own memory id, which is released further down once its strings have
    // been compared.
    dd.mal_id = mal_reserve_id(0, 1024);
    std::strcpy(dd.table, "abc001");
    dd.physical_company = 5;
    ASSERT_EQ(ora_handle_ddinfo(nullptr, &dd, nullptr), 0);
    // The name is put together from the group's name, a dot, the letter t, the table and the
    // company in three digits: abc001 with company 5 gives dbowner.tabc001005.
    EXPECT_STREQ(dd.physical_name, "dbowner.tabc001005");
    EXPECT_STREQ(dd.owner, "dbowner");
    mal_free_id(dd.mal_id);
    qdb_info_files.group = saved;

    // Each question tests the option in its own way: option 4 is a yes for question 4 but a no for
    // question 6. Option 0xC is 4 with bit 8 added and gets the same answer as 4 for question 4,
    // so the added bit does not disturb it.
    struct Case {
        int question;
        uint32_t option;
        int answer;
    } cases[] = {{0, 7, 0}, {3, 7, 0}, {11, 7, 0}, {4, 4, 1}, {4, 0xC, 1}, {4, 5, 0}, {5, 5, 1},
                 {6, 3, 1}, {6, 4, 0}, {10, 8, 1}, {10, 7, 0}};
    for (const Case &c : cases) EXPECT_EQ(get_idxopt_info(c.question, c.option), c.answer) << c.question;
    mark = whole().size();
    // An unknown question gets the same 0 as a plain no. Only the log line tells the two apart, so
    // the mark is set just before the call.
    EXPECT_EQ(get_idxopt_info(7, 3), 0);
    EXPECT_NE(log().find("Illegal idxopt 3 with type 7 encountered."), std::string::npos) << log();
}

}  // namespace
