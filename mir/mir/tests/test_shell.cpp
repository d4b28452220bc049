// Shell lookup: absolute names are tested directly, other names along the
// search path that is split once per process.
#include "mir/mir/shell.h"

#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"

#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

namespace {

// Checks shell lookup with small scripts written below the test root. Tests that depend on PATH
// run in a child process, because the split list is kept for the life of a process and would
// otherwise reach later tests. A non-zero return from the child tells which step failed. Its
// standard output comes back in the result, so this log hook prints there to make the messages
// searchable.
void print_log_text(const char *text)
{
    std::printf("%s\n", text);
}

struct ShellLookup : ::testing::Test {
    vse_test::VseRoot root;
    std::string exe(const std::string &relative, mode_t mode = 0755)
    {
        std::string path = root.write(relative, "#!/bin/sh\nexit 0\n");
        // Sets the mode explicitly after writing, so the result does not depend on the umask.
        chmod(path.c_str(), mode);
        return path;
    }
};

TEST_F(ShellLookup, AbsoluteNamesNeedARunnableRegularFile)
{
    std::string runnable = exe("bin/goodsh");
    std::string plain = exe("bin/plainsh", 0644);
    struct Case { std::string name; int want; };
    const Case cases[] = {
        {runnable, 0}, {plain, -1}, {root.path("bin"), -1},   // a directory cannot be run
        {root.path("bin/missing"), -1}, {"", -1},
    };
    for (const Case &c : cases) EXPECT_EQ(check_shell(c.name.c_str()), c.want) << c.name;
    EXPECT_EQ(check_shell(nullptr), -1);
}

TEST_F(ShellLookup, SearchPathIsSplitOnceAndKept)
{
    exe("one/onlyhere");
    exe("two/elsewhere");
    // The leading, doubled and trailing colons give empty elements, and "none" does not exist; the
    // lookup has to get past these to reach "one".
    std::string dirs = ":" + root.path("none") + "::" + root.path("one") + ":";
    auto r = vse_test::in_child([&] {
        setenv("PATH", dirs.c_str(), 1);
        if (check_shell("onlyhere") != 0) return 10;
        if (check_shell("elsewhere") != -1) return 11;
        // A later change of PATH is not seen: the list is kept.
        setenv("PATH", root.path("two").c_str(), 1);
        if (check_shell("elsewhere") != -1) return 12;
        if (check_shell("onlyhere") != 0) return 13;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(ShellLookup, UnsetPathIsAnErrorUntilItIsSet)
{
    exe("one/onlyhere");
    std::string dir = root.path("one");
    auto r = vse_test::in_child([&] {
        log_set_log_hook(print_log_text);
        unsetenv("PATH");
        if (check_shell("onlyhere") != -1) return 10;
        setenv("PATH", "", 1);
        // An empty PATH is refused just like an unset one.
        if (check_shell("onlyhere") != -1) return 11;
        // Nothing was kept, so a PATH set afterwards is read.
        setenv("PATH", dir.c_str(), 1);
        if (check_shell("onlyhere") != 0) return 12;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("PATH is not set"), std::string::npos) << r.out;
}

TEST_F(ShellLookup, GetShellGivesTheFirstUsableStandardShell)
{
    auto r = vse_test::in_child([] {
        setenv("PATH", "/usr/bin:/bin", 1);
        std::printf("%s", get_shell());
        return 0;
    });
    // The result is /bin/sh although /usr/bin comes first in PATH.
    EXPECT_EQ(r.out, "/bin/sh");
}

}  // namespace
