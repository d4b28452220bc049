// Tests of the installation environment: the root and its trailing slash,
// the vse_vars files and their precedence, the temporary directory and its
// fallbacks, the release, the environment helpers, host names and opening
// files below the root.
#include "lib/al_1/env.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

// The lookups depend on process-wide state: environment variables, the current directory and
// values kept in numbered slots. Most tests therefore change that state inside in_child and
// compare the text the child printed with the expected text. VseRoot supplies a scratch
// installation tree, whose files must be written before the child runs. or_null makes a missing
// value printable, which keeps it distinct from an empty one. The release test works in the test
// process itself and has to put the release back.
static const char *or_null(const char *text) { return text ? text : "(null)"; }

TEST(EnvRoot, DefaultsAndTrailingSlash)
{
    struct Case { const char *vse; const char *want; };
    // Exactly one trailing slash is removed, so /a// becomes /a/, and a lone / stays because
    // nothing would be left of it.
    const Case cases[] = {{nullptr, "/usr/vse"}, {"/a/b/", "/a/b"}, {"/a/b", "/a/b"}, {"/", "/"}, {"/a//", "/a/"}};
    for (const Case &c : cases) {
        auto r = in_child([&] {
            if (c.vse) setenv("VSE", c.vse, 1); else unsetenv("VSE");
            // A vse_vars file in the current directory can supply VSE, so the child moves to / to
            // keep the starting directory from influencing the default.
            if (chdir("/") != 0) return 2;
            std::printf("%s|%s", get_vse(), get_vse_ex(1));
            return 0;
        });
        EXPECT_EQ(r.out, std::string(c.want) + "|" + c.want) << or_null(c.vse);
    }
}

TEST(EnvRoot, SetVseChangesOnlyTheFirstSlot)
{
    auto r = in_child([] {
        setenv("VSE", "/from/env", 1);
        set_vse("/b");
        // Neither an empty text nor a null pointer replaces the root already set, so /b stays.
        set_vse("");
        set_vse(nullptr);
        std::printf("%s|%s", get_vse(), get_vse_ex(1));
        return 0;
    });
    // Slot 1 takes its own value from the environment, untouched by set_vse.
    EXPECT_EQ(r.out, "/b|/from/env");
}

TEST(EnvVars, PrecedenceOfEnvironmentAndFiles)
{
    VseRoot root;
    std::string cwd = root.path("work");
    // The name ends at the first '=', and everything after it up to the line end is the value,
    // including further equals signs and blanks: EQ yields "a=b = c ".
    root.write("work/vse_vars",
               "# a comment=ignored\n"
               "FROMCWD=cwd\n"
               "BOTH=cwd wins\n"
               "no equals sign here\n"
               "EQ=a=b = c \n"
               "INENV=file\n"
               "EMPTY=\n");
    // BOTH is defined here as well, to show that the file in the current directory wins. The
    // commented FROMROOT line must not replace the one before it.
    root.write("lib/vse_vars", "BOTH=root\nFROMROOT=root value\n#FROMROOT=comment\n");
    auto r = in_child([&] {
        if (chdir(cwd.c_str()) != 0) return 2;
        // INENV is also in the file, so the result shows that the environment is asked first.
        setenv("INENV", "environment", 1);
        // EMPTY and NONE separate two outcomes: a name with nothing after its '=' gives an empty
        // text, and an unknown name gives null.
        for (const char *name : {"FROMCWD", "BOTH", "EQ", "INENV", "EMPTY", "FROMROOT", "# a comment", "NONE"})
            std::printf("%s=[%s]\n", name, or_null(getvar(name)));
        return 0;
    });
    EXPECT_EQ(r.out,
              "FROMCWD=[cwd]\n"
              "BOTH=[cwd wins]\n"
              "EQ=[a=b = c ]\n"
              "INENV=[environment]\n"
              "EMPTY=[]\n"
              "FROMROOT=[root value]\n"
              "# a comment=[(null)]\n"
              "NONE=[(null)]\n");
}

TEST(EnvVars, VseOfTheCurrentDirectoryFileFindsTheRootFile)
{
    VseRoot root;
    std::string cwd = root.path("work");
    // The trailing slash in this value is removed just like one from the environment, as the
    // expected root shows.
    root.write("work/vse_vars", "VSE=" + root.path("other") + "/\n");
    root.write("other/lib/vse_vars", "WHERE=other root\n");
    root.write("lib/vse_vars", "WHERE=test root\n");
    auto r = in_child([&] {
        // With VSE still in the environment, its value would win over the file and the other root
        // would not be reached.
        unsetenv("VSE");
        if (chdir(cwd.c_str()) != 0) return 2;
        std::printf("%s|%s", or_null(getvar("WHERE")), get_vse());
        return 0;
    });
    EXPECT_EQ(r.out, "other root|" + root.path("other"));
}

TEST(EnvVars, LongLinesComeInPieces)
{
    VseRoot root;
    std::string cwd = root.path("work");
    std::string value(300, 'v');
    root.write("work/vse_vars", "LONG=" + value + "\n");
    auto r = in_child([&] {
        if (chdir(cwd.c_str()) != 0) return 2;
        // Of the 300 characters, 249 arrive with the name. The remaining 51 belong to a later
        // piece and are not appended to the value.
        std::printf("%zu", std::strlen(or_null(getvar("LONG"))));
        return 0;
    });
    EXPECT_EQ(r.out, "249");   // 254 characters of the line, less "LONG="
}

TEST(EnvTmp, ChoiceAndFallbacks)
{
    VseRoot root;
    std::string own = root.path("mytmp");
    mkdir(own.c_str(), 0700);
    struct Case { const char *vse_tmp; bool remove_root_tmp; std::string want; std::string warning; };
    // The row that removes the root's tmp must stay last, because the directory is not created
    // again for a following row. It expects two warnings, one for each directory given up before
    // /usr/tmp.
    const Case cases[] = {
        {nullptr, false, root.path("tmp"), ""},
        {own.c_str(), false, own, ""},
        {"/nonexistent/t", false, root.path("tmp"),
         "/nonexistent/t: not accessable; defaulting to $VSE/tmp\n"},
        {"/nonexistent/t", true, "/usr/tmp",
         "/nonexistent/t: not accessable; defaulting to $VSE/tmp\n" +
         root.path("tmp") + ": not accessable; defaulting to /usr/tmp\n"},
    };
    for (const Case &c : cases) {
        if (c.remove_root_tmp) rmdir(root.path("tmp").c_str());
        auto r = in_child([&] {
            if (c.vse_tmp) setenv("VSE_TMP", c.vse_tmp, 1); else unsetenv("VSE_TMP");
            // The program name decides the log file, log/log.envtmp below the root, which is read
            // back after the child ends.
            log_set_progname("envtmp", 0x03);
            std::printf("%s|%s", get_vse_tmp(), get_vse_tmp_ex(1));
            return 0;
        });
        EXPECT_EQ(r.out, c.want + "|" + c.want) << or_null(c.vse_tmp);
        // The warnings (flags 0x81) go to the log file only; the second slot
        // finds the same and warns again.
        EXPECT_EQ(r.err, "");
        std::string log = root.read("log/log.envtmp");
        // n moves past one newline at a time, so each warning line is checked separately and an
        // empty expectation runs no pass.
        for (size_t at = 0, n = 0; n < c.warning.size(); n = c.warning.find('\n', n) + 1) {
            std::string one = c.warning.substr(n, c.warning.find('\n', n) - n);
            at = log.find("]:W:", at);
            ASSERT_NE(at, std::string::npos) << log;
            EXPECT_NE(log.find("Log_mesg: " + one), std::string::npos) << one;
        }
        if (c.warning.empty()) {
            EXPECT_EQ(log, "");
        }
        // The next row must start without a log, or its check would find the warnings of this one.
        unlink(root.path("log/log.envtmp").c_str());
    }
}

TEST(EnvRelease, TextOfTheReleaseNumber)
{
    // The last digit of the release number goes after the point, so 62 reads 6.2. This first check
    // relies on no earlier test having left another release set.
    EXPECT_STREQ(get_release(), "6.2");
    EXPECT_EQ(set_release(71), 71);
    EXPECT_STREQ(get_release(), "7.1");
    // The setting outlives the test, and the program paths expected in EnvProg end in 6.2.
    set_release(62);
}

TEST(EnvSetenv, OverwriteAndUnset)
{
    auto r = in_child([] {
        unsetenv("VTEST_A");
        vorn_setenv("VTEST_A", "one", 0);
        // With a last argument of 0 an existing value is kept, so "two" is ignored; 1 replaces it.
        vorn_setenv("VTEST_A", "two", 0);
        std::printf("%s ", getenv("VTEST_A"));
        vorn_setenv("VTEST_A", "three", 1);
        std::printf("%s ", getenv("VTEST_A"));
        vorn_unsetenv("VTEST_A");
        std::printf("%s ", or_null(getenv("VTEST_A")));
        vorn_unsetenv("VTEST_A");   // not there: nothing happens
        setenv("VTEST_AB", "keep", 1);
        vorn_unsetenv("VTEST_A");   // a longer name with the same start stays
        std::printf("%s", or_null(getenv("VTEST_AB")));
        return 0;
    });
    EXPECT_EQ(r.out, "one three (null) keep");
}

TEST(EnvHost, NamesOfThisHost)
{
    auto r = in_child([] {
        setenv("VSE_HOSTNAME", "configured-host", 1);
        std::printf("%s|", getsyshostname());
        unsetenv("VSE_HOSTNAME");
        char host[256] = "";
        gethostname(host, sizeof host);
        // The real host name is not known beforehand, so the child compares it itself and prints 1
        // for a match.
        std::printf("%d|%s", std::strcmp(getsyshostname(), host) == 0, getsyshostsysname());
        return 0;
    });
    EXPECT_EQ(r.out, "configured-host|1|Linux");
}

TEST(EnvProg, ProgramPathWithRelease)
{
    VseRoot root;
    root.write("bin/tool6.2", "");
    root.write("altbin/other6.2", "");
    auto r = in_child([&] {
        char out[1024];
        // The release text is appended to the name, which is why the files written above end in
        // 6.2.
        int found = expand_vorn_prog("tool", out);
        std::printf("%d %s\n", found, out);
        setenv("VSE_BIN", root.path("altbin").c_str(), 1);
        found = expand_vorn_prog("other", out);
        std::printf("%d %s\n", found, out);
        found = expand_vorn_prog("tool", out);   // not in VSE_BIN: the root's bin
        std::printf("%d %s\n", found, out);
        // When nothing is found the result is 0, but out still receives the path below the root's
        // bin, so only the return value tells whether the file exists.
        found = expand_vorn_prog("missing", out);
        std::printf("%d %s\n", found, out);
        return 0;
    });
    EXPECT_EQ(r.out, "1 " + root.path("bin/tool6.2") + "\n" + "1 " + root.path("altbin/other6.2") + "\n" + "1 " +
                         root.path("bin/tool6.2") + "\n" + "0 " + root.path("bin/missing6.2") + "\n");
}

TEST(EnvOpen, FileBelowTheRoot)
{
    VseRoot root;
    root.write("lib/second", "second file\n");
    auto r = in_child([] {
        char line[64] = "";
        // The alternatives are separated by ';' and each %s takes the next argument. lib/missing
        // does not exist, so lib/second is opened.
        Stream *s = open_vse_file_ext2("lib/%s;lib/%s", "rt", 0x1, "missing", "second");
        if (!s) return 1;
        // The expected output has no line break after "second file", so sgets delivers the line
        // without its newline.
        sgets(line, sizeof line, s);
        sclose(s);
        std::printf("%s|", line);
        s = open_vse_file("lib/%s", "second");
        // The differing return codes tell which open failed, and the status check after the child
        // reports them.
        if (!s) return 2;
        sclose(s);
        std::printf("%s", open_vse_file("lib/none") ? "opened" : "none");
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "second file|none");
}
