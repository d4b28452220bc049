// Start-up once per process, the standard display's calls and the trace
// log's mask, file and stop line.
#include "va/cu_4/cu_init.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/support/vse_root.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_setup.h"

namespace {

TEST(CuInit, StartsOnceAndChecksTheDescription)
{
    vse_test::VseRoot root;
    unsetenv("TERMINF");
    root.write("lib/terminf/a/aa", "tmo=0, home=A,");
    root.write("lib/terminf/b/bb", "home=B,");
    root.write("lib/terminf/h/hp", "xhp, hp_enhanced_off=16,");
    EXPECT_EQ(init_curses("nosuchterm", nullptr), 0);
    EXPECT_EQ(init_curses("hp", nullptr), 0);
    EXPECT_EQ(init_curses("aa", nullptr), 1);
    EXPECT_EQ(cu_td.tmo, 5);            // 0 is refused
    EXPECT_EQ(cu_td.obufsize, 2048);
    EXPECT_EQ(init_curses("bb", nullptr), 1);
    EXPECT_STREQ(cu_td.home, "A");      // the second start changes nothing
    EXPECT_EQ(getlines(), -1);          // no standard display yet
    EXPECT_EQ(newwin(2, 2, 0, 0), nullptr);
}

std::string slurp(const std::string &path)
{
    std::string s;
    if (FILE *f = std::fopen(path.c_str(), "r")) {
        char buf[512];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

TEST(CuInit, TraceLogMaskAndFile)
{
    vse_test::VseRoot root;
    unsetenv("BREAK");
    std::string path = root.path("log/cu.trace");
    ASSERT_EQ(InitLog(path.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    SetLogMask("03", 0);
    EXPECT_TRUE(LevelIsSet(1));
    EXPECT_FALSE(LevelIsSet(4));
    Log(4, "hidden");
    Log(2, "shown %d", 2);
    Log(0, "always");
    std::string text = slurp(path);
    EXPECT_EQ(text.find("hidden"), std::string::npos);
    EXPECT_NE(text.find("000000: Logging to " + path + " (mask 00)\n"), std::string::npos);
    EXPECT_NE(text.find("000001: LogMask changed to 03\n"), std::string::npos);
    EXPECT_NE(text.find("000002: shown 2\n000003: always\n"), std::string::npos);

    // A symbolic link in the log's place is not followed.
    std::string target = root.write("tmp/victim", "keep");
    std::string link = root.path("log/link");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    InitLog(link.c_str());
    EXPECT_EQ(slurp(target), "keep");
    InitLog(nullptr);
}

TEST(CuInit, BreakStopsAtItsLine)
{
    int in[2], out[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(out), 0);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        close(in[1]);
        close(out[0]);
        setenv("BREAK", "3", 1);
        InitLog(nullptr);                 // line 0
        for (int i = 1; i <= 4; i++)
            Log(0, "line %d", i);
        std::fflush(stdout);
        _exit(0);
    }
    close(in[0]);
    close(out[1]);
    // The next stop lies beyond the child's lines (the line number runs on
    // through the process, so earlier tests may have moved it).
    ASSERT_EQ(write(in[1], "99\n", 3), 3);
    close(in[1]);
    std::string got;
    char buf[256];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        got.append(buf, size_t(n));
    close(out[0]);
    int status;
    waitpid(pid, &status, 0);
    EXPECT_EQ(got, "Breakpoint hit: [#/ENTER] ");   // once, at line 3
}

// The built-in texts: escapes become their characters, and of a name that
// appears twice the later text is the one in force.
TEST(CuInit, BuiltInTexts)
{
    init_default_text();
    EXPECT_STREQ(CU_BADPARM, "Bad parameter (%s:%d) - defaulting to %d");
    EXPECT_STREQ(CU_INITCUFAIL, "init_curses failed\nTERM=%s; TTY=%s: %s; errno = %d\n");
    EXPECT_STREQ(CU_ERRWARN, "Warning:     %s");
    int entries = 0;
    for (const TextTableEntry *e = cu_text; e->key; e++)
        entries++;
    EXPECT_EQ(entries, 133);
}

}  // namespace
