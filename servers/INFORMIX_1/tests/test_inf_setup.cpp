// Informix set-up: the option word and properties that attach settles from
// the resources, the switches put into the environment for the client
// library, the slots of each level and the per-server state.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs.h"
#include "lib/qdb/qdb_info.h"
#include "lib/qdb/qdb_tree.h"
#include "lib/security/scramble.h"
#include "servers/INFORMIX_1/inf.h"
#include "tests/support/vse_root.h"

namespace {

// Checks how the preset resources become the option word inf_init, the cursor limit, the
// capability bits, the client library's environment variables and, after a full attach, the
// dialect in qdb_sql_properties. SetUp gives the resources known values, so a test changes only
// those it is about and then calls get_informix_environment, followed by
// initialize_driver_variable_properties where it needs the properties, or attaches the server. All
// of this is process-wide, and the calls overwrite inf_init, so a test with several cases has to
// set it again before each one.
struct InfSetup : ::testing::Test {
    vse_test::VseRoot root;
    static void SetUpTestSuite() { db_initialize_driver(&static_server); }
    void SetUp() override
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        init_driver_fixed_properties(&static_server);
        // The resources' defaults.
        inf_init = -1;
        inf_env = InfEnv{};
        inf_env.level1 = 1;
        inf_env.max_sql_buffer = -1;
        inf_env.max_array_insert = inf_env.max_array_fetch = 5;
        inf_env.retained_cursors = 20;
        inf_env.open_cursors = 30;
        inf_env.supp_retain_upd_locks = 1;
        inf_env.use_prepare_cache = 1;
        inf_env.prepare_cache_length = 70;
        inf_server.max_cursors = -1;
        inf_server.fetarrsize = 1;
        inf_server.hold_cursor = 1;
        inf_server.use_rowids = 0;
        inf_server.flush_rows = 100;
        // A bit left over from an earlier test could otherwise make a capability check pass.
        inf_server.capability[1] = 0;
        opt_msg = 1;
        static_server.concat_expr = nullptr;
        // Bit 0x08 is set beforehand so that a test can see level 1 take it away.
        static_server.properties.level_bits = 0x08;
        // A value already in the environment is kept, as LOCKSSFU shows further down, so the
        // defaults appear only with the variables removed.
        for (const char *v : {"OPTOFC", "OPTMSG", "LOCKSSFU", "NODEFDAC"}) unsetenv(v);
    }
    std::string env(const char *name)
    {
        // getenv gives null for a missing variable, and a std::string must not be built from null.
        const char *v = std::getenv(name);
        return v ? v : "(unset)";
    }
};

TEST_F(InfSetup, DefaultsGiveLevelOne)
{
    get_informix_environment(&static_server);
    initialize_driver_variable_properties(&static_server);
    // Octal 04425 is 0x915, the bits 0x800, 0x100, 0x10, 0x4 and 0x1.
    EXPECT_EQ(inf_init, 04425);
    EXPECT_EQ(FetArrSize, 1);
    EXPECT_EQ(inf_server.cursor_limit, 255);
    EXPECT_EQ(env("OPTOFC"), "1");
    EXPECT_EQ(env("OPTMSG"), "1");
    EXPECT_EQ(env("LOCKSSFU"), "1");
    EXPECT_EQ(env("NODEFDAC"), "yes");
    EXPECT_EQ(static_server.properties.level_bits & 0x08, 0) << "no whole SQL statements at level 1";
    EXPECT_EQ(inf_server.first_word, 4) << "the four-byte long host type";
    EXPECT_EQ(static_server.properties.max_sessions, 64);
}

TEST_F(InfSetup, LevelTwo)
{
    inf_env.level1 = 0;
    get_informix_environment(&static_server);
    initialize_driver_variable_properties(&static_server);
    // Octal 0410424 is 0x21114. It shares 0x100, 0x10 and 0x4 with the level 1 word, lacks 0x800
    // and 0x1, and adds 0x20000 and 0x1000.
    EXPECT_EQ(inf_init, 0410424);
    EXPECT_EQ(inf_env.max_sql_buffer, 16000);
    ASSERT_NE(static_server.concat_expr, nullptr);
    EXPECT_STREQ(static_server.concat_expr, "KEYSTART");
    EXPECT_EQ(static_server.properties.level_bits, 0x2C);
    EXPECT_EQ(inf_server.capability[1] & 0x04, 0x04) << "indicator arrays";
    EXPECT_STREQ(inf_server.bind_placeholder, "?");
}

TEST_F(InfSetup, CursorLimits)
{
    // Each pair is max_cursors and the limit it gives: zero or a negative value gives 255, and a
    // small positive one is raised to 10, so 5 becomes 10 while 10 and 40 stay.
    const int cases[][2] = {{5, 10}, {0, 255}, {-3, 255}, {40, 40}, {10, 10}};
    for (const auto &c : cases) {
        inf_init = -1;
        inf_server.max_cursors = c[0];
        get_informix_environment(&static_server);
        EXPECT_EQ(inf_server.cursor_limit, c[1]) << c[0];
    }
}

TEST_F(InfSetup, PresetBitsAndEnvironment)
{
    for (int level1 : {1, 0}) {
        inf_init = 0200000;
        inf_env.level1 = level1;
        // Without this the bit set in the round for level 1 would still be there, and the check
        // for level 2 would prove nothing.
        inf_server.capability[1] = 0;
        get_informix_environment(&static_server);
        initialize_driver_variable_properties(&static_server);
        EXPECT_EQ(inf_server.capability[1] & 0x02, 0x02) << "array insert offered, level1 " << level1;
        EXPECT_EQ(inf_server.array_fetch, 5);
        EXPECT_EQ(inf_server.max_array_insert, 5);
    }
    setenv("LOCKSSFU", "0", 1);
    inf_init = -1;
    inf_env.level1 = 1;
    get_informix_environment(&static_server);
    EXPECT_EQ(env("LOCKSSFU"), "0");
    EXPECT_NE(inf_init & 0x100, 0);
    inf_init = -1;
    inf_server.use_rowids = 1;
    get_informix_environment(&static_server);
    // Under the mask 0x6, bit 0x2 replaces the default's 0x4 once use_rowids is 1. The same
    // use_rowids at level 2 gives 0x4 again.
    EXPECT_EQ(inf_init & 0x6, 0x2);
    inf_init = -1;
    inf_env.level1 = 0;
    get_informix_environment(&static_server);
    EXPECT_EQ(inf_init & 0x6, 0x4) << "level 2 never positions by rowid";
}

TEST_F(InfSetup, AttachReadsTheSecurityInformation)
{
    char pw[VORN_CRYPT_LENGTH + 1], gpw[VORN_CRYPT_LENGTH + 1];
    ASSERT_EQ(vorn_encrypt("secret", pw), 0);
    ASSERT_EQ(vorn_encrypt("owner", gpw), 0);
    root.write("lib/informix/inf_users", std::string("u1:dbu1:") + pw + ":stock\n");
    root.write("lib/informix/inf_groups", std::string("stock:") + gpw + "\n");
    std::strcpy(user_info.user_name, "u1");
    ASSERT_EQ(informix_attach_server(&static_server), 0);
    EXPECT_EQ(static_server.functions.exec_row != nullptr, true) << "level-1 slots";
    InfServerState *state = inf_server_state();
    ASSERT_NE(state, nullptr);
    EXPECT_STREQ(state->group_user, "stock");
    EXPECT_STREQ(state->group_password, "owner");
    EXPECT_STREQ(qdb_info_files.user->dbms_user, "dbu1");
    EXPECT_EQ(informix_detach_server(&static_server), 0);
    EXPECT_EQ(inf_server_state(), nullptr);
    EXPECT_EQ(qdb_info_files.group, nullptr);

    std::strcpy(user_info.user_name, "nobody");
    dbs_errno = 0;
    testing::internal::CaptureStderr();
    // The capture starts before the log is pointed at stderr so that no message is missed, and the
    // old destination is put back once the attach has failed.
    int old = log_set_dest(LOG_DEST_STDERR);
    EXPECT_EQ(informix_attach_server(&static_server), -1);
    log_set_dest(old);
    std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_EQ(dbs_errno, 514);
    EXPECT_NE(messages.find("User 'nobody' not specified in file '"), std::string::npos) << messages;
    EXPECT_EQ(inf_server_state(), nullptr);
}

TEST_F(InfSetup, GetenvSlotNeedsBothVariables)
{
    unsetenv("INFORMIXDIR");
    dbs_errno = 0;
    EXPECT_EQ(informix_getenv_text(), nullptr);
    EXPECT_EQ(dbs_errno, 505);
    setenv("INFORMIXDIR", "/opt/x", 1);
    setenv("INFORMIXSERVER", "srv", 1);
    ASSERT_NE(informix_getenv_text(), nullptr);
    EXPECT_STREQ(informix_getenv_text(), "INFORMIXDIR=/opt/x,INFORMIXSERVER=srv");
    // SetUp does not remove these two variables, so the test does it itself to keep them from
    // later tests.
    unsetenv("INFORMIXDIR");
    unsetenv("INFORMIXSERVER");
}

}  // namespace

// At Level 2 the attach gives the SQL generation the driver's dialect:
// "?" binds, "||", the SQL capability word, the indicator arrays and the
// buffer size; with the array operations also array fetch.
TEST_F(InfSetup, LevelTwoAttachSetsTheDialectOfTheSqlGeneration)
{
    char pw[VORN_CRYPT_LENGTH + 1], gpw[VORN_CRYPT_LENGTH + 1];
    ASSERT_EQ(vorn_encrypt("secret", pw), 0);
    ASSERT_EQ(vorn_encrypt("owner", gpw), 0);
    root.write("lib/informix/inf_users", std::string("u1:dbu1:") + pw + ":stock\n");
    root.write("lib/informix/inf_groups", std::string("stock:") + gpw + "\n");
    std::strcpy(user_info.user_name, "u1");
    struct Case {
        int32_t init;
        int32_t oj_help;
        uint32_t capabilities;
        bool array_fetch;
    };
    // Setting oj_help adds bit 0x40 to the capabilities: 0x2C | 0x40 = 0x6C. The preset word
    // 0200000 leaves them at 0x2C but switches on array fetch and array insert.
    const Case cases[] = {{-1, 0, 0x2C, false}, {-1, 1, 0x6C, false}, {0200000, 0, 0x2C, true}};
    for (const Case &c : cases) {
        // Called by hand so that each round starts from the same resources; the case's own values
        // have to follow it, because it sets inf_init to -1 and level1 to 1.
        SetUp();
        std::strcpy(user_info.user_name, "u1");
        inf_env.level1 = 0;
        inf_init = c.init;
        inf_env.oj_help_opt_choose_index = c.oj_help;
        inf_env.use_hints = 1;
        ASSERT_EQ(informix_attach_server(&static_server), 0);
        EXPECT_STREQ(qdb_sql_properties.placeholder, "?");
        EXPECT_STREQ(qdb_sql_properties.concat_operator, "||");
        EXPECT_EQ(qdb_sql_properties.sql_capabilities, c.capabilities);
        EXPECT_TRUE(qdb_sql_properties.capability2 & QDB_CAP_INDICATORS);
        EXPECT_EQ(qdb_sql_properties.indicator_size, 2);
        EXPECT_EQ(qdb_sql_properties.max_sql_buffer, 16000);
        EXPECT_EQ((qdb_sql_properties.capability2 & QDB_CAP_ARRAY_FETCH) != 0, c.array_fetch);
        EXPECT_EQ((qdb_sql_properties.capability2 & QDB_CAP_ARRAY_INSERT) != 0, c.array_fetch);
        EXPECT_NE(static_server.functions.open_sql_cursor, nullptr);
        EXPECT_EQ(informix_detach_server(&static_server), 0);
        // Emptied so that the check in the next round can pass only if that attach has filled the
        // slot again.
        static_server.functions.open_sql_cursor = nullptr;
    }
}
