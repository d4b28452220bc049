// Binding the library by name: the variants built from the same sources,
// homes with lib32/, lib/ or both, the client version each variant gives,
// and a missing required entry point.
#include "platform/oci/tests/oci_fixture.h"

using namespace oci_test;

namespace {

struct VariantCase {
    const char *variant;
    bool with_oci7;
    const char *missing;         // the required name the binding stops at, or ""
    std::vector<int> version;    // when the binding succeeds
};

TEST(OciBinding, VariantsBindAndGiveTheirClientVersion)
{
    const VariantCase cases[] = {
        {"full", true, "", {10, 2, 0, 1, 0}},
        {"ping", false, "", {10, 1, 0, 0, 0}},
        {"vsnnum", false, "", {10, 2, 0, 1, 0}},
        {"nobreak", false, "OCIBreak", {}},
        {"noobndrv", false, "", {10, 2, 0, 1, 0}},
        {"noobndrv", true, "obndrv", {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.variant) + (c.with_oci7 ? " with release 7" : ""));
        Home home({"lib"}, c.variant);
        void *lib = home.load();
        ASSERT_NE(lib, nullptr) << dlerror();
        Api api;
        bool ok = api.bind(lib, c.with_oci7);
        EXPECT_EQ(ok, c.missing[0] == 0);
        EXPECT_EQ(api.missing, c.missing);
        if (ok) {
            EXPECT_EQ(api.client_version(), c.version);
        }
        dlclose(lib);
    }
}

TEST(OciBinding, PingVariantLacksTheNlsCallsAndTheVersionWords)
{
    Home home({"lib"}, "ping");
    void *lib = home.load();
    ASSERT_NE(lib, nullptr);
    for (const char *name : {"OCIEnvNlsCreate", "OCINlsEnvironmentVariableGet", "OCIClientVersion", "vsnnum"})
        EXPECT_EQ(dlsym(lib, name), nullptr) << name;
    EXPECT_NE(dlsym(lib, "OCIPing"), nullptr);
    // Nothing of the library's inside shows.
    EXPECT_EQ(dlsym(lib, "sqc_open"), nullptr);
    dlclose(lib);
}

TEST(OciBinding, Lib32WinsOverLibAndLibAloneIsFound)
{
    {
        Home home({"lib", "lib32"}, "full");
        home.place("lib", "nobreak");   // a different library under lib
        std::string dir;
        void *lib = home.load(&dir);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(dir, home.path() + "/lib32");
        Api api;
        EXPECT_TRUE(api.bind(lib, true));
        dlclose(lib);
    }
    {
        Home home({"lib32"}, "full");
        std::string dir;
        void *lib = home.load(&dir);
        ASSERT_NE(lib, nullptr);
        EXPECT_EQ(dir, home.path() + "/lib32");
        dlclose(lib);
    }
    {
        Home home({}, "full");
        EXPECT_EQ(home.load(), nullptr);   // no library at all
        home.root().write("oracle/lib/libclntsh.so", "not a library\n");
        EXPECT_EQ(home.load(), nullptr);
    }
}

TEST(OciBinding, VersionWordIsReadAsData)
{
    Home home({"lib"}, "vsnnum");
    void *lib = home.load();
    ASSERT_NE(lib, nullptr);
    Api api;
    ASSERT_TRUE(api.bind(lib, false));
    ASSERT_NE(api.vsnnum, nullptr);
    EXPECT_EQ(*api.vsnnum, 0x0A200100u);
    EXPECT_EQ(api.OCIClientVersion, nullptr);
    dlclose(lib);
}

}  // namespace
