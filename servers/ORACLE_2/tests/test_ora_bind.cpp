// Binding of the client library: the directory taken from the home, the
// client version each kind of library gives, and the configuration errors
// of a missing library, a file that is no library and a missing symbol.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/ORACLE_2/ora.h"
#include "tests/support/vse_root.h"

namespace fs = std::filesystem;

namespace {


// One installation root for the process: the process log's path is fixed
// at the first naming of the program.
vse_test::VseRoot *suite_root;

struct OraBind : ::testing::Test {
    vse_test::VseRoot &root = *suite_root;
    std::string home;
    size_t log_mark = 0;
    static void SetUpTestSuite()
    {
        suite_root = new vse_test::VseRoot;
        set_vse(suite_root->root().c_str());
        log_set_progname("ora_bind", LOG_DEST_FILE);
    }
    static void TearDownTestSuite()
    {
        delete suite_root;
        suite_root = nullptr;
    }
    void mark() { log_mark = whole_log().size(); }
    std::string whole_log() { return root.exists("log/log.ora_bind") ? root.read("log/log.ora_bind") : ""; }
    void SetUp() override
    {
        mark();
        // Each case its own home, and no directory of an earlier case on the
        // search path.
        static int n;
        home = root.path("orahome" + std::to_string(++n));
        setenv("LD_LIBRARY_PATH", "", 1);
        fs::create_directories(home);
        setenv("ORACLE_HOME", home.c_str(), 1);
        oci_unbind_for_tests();
        ora_env.use_oci7_interface = 0;
        dbs_errno = 0;
    }
    void TearDown() override
    {
        oci_unbind_for_tests();
        ora_env.use_oci7_interface = 0;
    }
    std::string log() { return whole_log().substr(std::min(log_mark, whole_log().size())); }
    // Lays the variant's library into home/dir.
    void lay(const char *dir, const char *variant)
    {
        fs::create_directories(home + "/" + dir);
        fs::copy_file(std::string(ORA_STUB_DIR) + "/" + variant + "/libclntsh.so", home + "/" + dir + "/libclntsh.so",
                      fs::copy_options::overwrite_existing);
    }
    std::string version()
    {
        std::string v;
        for (int i = 0; i < 5; ++i) v += (i ? "." : "") + std::to_string(OracleClientVersion[i]);
        return v;
    }
};

TEST_F(OraBind, ClientVersionOfEachKindOfLibrary)
{
    struct Case {
        const char *lib32, *lib, *version;
    } cases[] = {
        {nullptr, "full", "11.2.0.3.0"},         // the library tells its version
        {nullptr, "vsnnum_only", "9.2.0.4.0"},   // the version word
        {nullptr, "ping_only", "10.1.0.0.0"},    // only the release probe
        {"ping_only", "full", "10.1.0.0.0"},     // lib32 wins over lib
        {"vsnnum_only", nullptr, "9.2.0.4.0"},
    };
    for (const Case &c : cases) {
        fs::remove_all(home);
        fs::create_directories(home);
        if (c.lib32) lay("lib32", c.lib32);
        if (c.lib) lay("lib", c.lib);
        oci_unbind_for_tests();
        SCOPED_TRACE(std::string(c.lib32 ? c.lib32 : "-") + "/" + (c.lib ? c.lib : "-"));
        ASSERT_EQ(InitOci(), 0) << log();
        EXPECT_EQ(version(), c.version);
        EXPECT_EQ(oci_bound(), 1);
    }
}

TEST_F(OraBind, LibraryWithoutNlsCallsStillStarts)
{
    lay("lib", "ping_only");
    ub2 id = 0;
    size_t size = 0;
    ASSERT_EQ(OCINlsEnvironmentVariableGet(&id, sizeof id, OCI_NLS_CHARSET_ID, 0, &size), OCI_SUCCESS);
    EXPECT_EQ(id, 19999) << "a character-set id no server has";
    EXPECT_EQ(size, 2u);
    OCIEnv *env = nullptr;
    EXPECT_EQ(OCIEnvNlsCreate(&env, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr, id, 1000), OCI_SUCCESS)
        << "falls back on OCIEnvCreate";
    EXPECT_NE(env, nullptr);
    OCIHandleFree(env, OCI_HTYPE_ENV);
}

TEST_F(OraBind, ConfigurationErrors)
{
    // No library at all: the directory and both names.
    EXPECT_EQ(InitOci(), -1);
    EXPECT_EQ(dbs_errno, 510);
    EXPECT_NE(log().find("Could not load shared Oracle library"), std::string::npos) << log();
    EXPECT_NE(log().find("path = " + home + "/lib"), std::string::npos) << log();
    EXPECT_NE(log().find("library = libclntsh.so"), std::string::npos);
    EXPECT_NE(log().find("alternative library = libclntsh.a"), std::string::npos);

    // A file of that name that is no library.
    mark();
    dbs_errno = 0;
    fs::create_directories(home + "/lib32");
    root.write(home.substr(root.root().size() + 1) + "/lib32/libclntsh.so", "this is no library\n");
    chmod((home + "/lib32/libclntsh.so").c_str(), 0755);
    EXPECT_EQ(InitOci(), -1);
    EXPECT_EQ(dbs_errno, 510);
    EXPECT_NE(log().find("path = " + home + "/lib32"), std::string::npos) << log();
    EXPECT_EQ(oci_bound(), 0);

    // Release 7 asked for, and the library lacks one of its calls.
    mark();
    dbs_errno = 0;
    fs::remove_all(home + "/lib32");
    lay("lib", "no_obndrv");
    ora_env.use_oci7_interface = 1;
    EXPECT_EQ(InitOci(), -1);
    EXPECT_EQ(dbs_errno, 510);
    EXPECT_NE(log().find("Missing symbols in Shared Oracle library"), std::string::npos) << log();
    EXPECT_NE(log().find("Missing symbol: obndrv"), std::string::npos) << log();
    EXPECT_NE(log().find(", library = libclntsh.so or libclntsh.a"), std::string::npos) << log();
    EXPECT_EQ(oci_bound(), 0);

    // The same library serves release 8.
    mark();
    ora_env.use_oci7_interface = 0;
    EXPECT_EQ(InitOci(), 0) << log();
}

TEST_F(OraBind, BindingTablesInOrder)
{
    const char *order8[] = {"OCIEnvNlsCreate", "OCINlsEnvironmentVariableGet", "OCITerminate", "OCIEnvCreate",
                            "OCIHandleAlloc", "OCIHandleFree", "OCIServerAttach", "OCIServerDetach",
                            "OCISessionBegin", "OCISessionEnd", "OCIStmtPrepare", "OCIBindByName", "OCIStmtExecute",
                            "OCIDefineByPos", "OCIStmtFetch", "OCITransStart", "OCITransCommit", "OCITransRollback",
                            "OCIErrorGet", "OCIBreak", "OCIServerVersion", "OCIAttrGet", "OCIAttrSet", "vsnnum",
                            "OCIConnectionPoolCreate", "OCIPing", "OCIClientVersion"};
    const int optional8[] = {0, 1, 23, 24, 25, 26};
    int n = 0;
    for (; Oci8FuncArr[n].name; ++n) {
        ASSERT_LT(n, 27);
        EXPECT_STREQ(Oci8FuncArr[n].name, order8[n]);
        bool optional = std::find(std::begin(optional8), std::end(optional8), n) != std::end(optional8);
        EXPECT_EQ(Oci8FuncArr[n].required, optional ? 0 : 1) << order8[n];
    }
    EXPECT_EQ(n, 27);
    const char *order7[] = {"ocom", "obreak", "oclose", "oexn", "oopen", "oerhms", "ofen", "obndrn",
                            "obndrv", "ologof", "olog", "oparse", "orol", "ocan", "odefin"};
    for (n = 0; Oci7FuncArr[n].name; ++n) {
        ASSERT_LT(n, 15);
        EXPECT_STREQ(Oci7FuncArr[n].name, order7[n]);
        EXPECT_EQ(Oci7FuncArr[n].required, 1);
    }
    EXPECT_EQ(n, 15);
}

}  // namespace
