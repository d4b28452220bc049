// Tests of base initialisation: program name, full path and process set from
// argument 0, the emergency table and the crash handler, the version block,
// the exported library path and the clock.
#include "lib/al_1/base.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/al_1/user.h"
#include "tests/support/vse_root.h"
#include "tests/support/sanitizer.h"

using vse_test::in_child;
using vse_test::VseRoot;

TEST(BaseInit, NamesFromArgumentZero)
{
    // The expected values show the rules. Text after the first blank is dropped, the program name
    // also loses its directory and is cut to 31 characters, and the full path is kept at its full
    // length.
    struct Case { const char *argv0; const char *progname; const char *fullpath; };
    const Case cases[] = {
        {"/usr/vse/bin/vshell -x more words", "vshell", "/usr/vse/bin/vshell"},
        {"prog", "prog", "prog"},
        {"host:/usr/bin/remote", "remote", ""},      // a host and path is no full path
        {"joe@host", "joe@host", ""},                // nor a user and host
        {"/a/b/a_program_name_longer_than_thirty_one_characters", "a_program_name_longer_than_thir",
         "/a/b/a_program_name_longer_than_thirty_one_characters"},
    };
    for (const Case &c : cases) {
        auto r = in_child([&] {
            BaseInit(c.argv0);
            // The first call wins. If a later call could replace the names, the output would read
            // "ignored" instead of the value from the table. Running each case in its own child
            // gives it a process where BaseInit has not been called yet.
            BaseInit("/second/call/ignored");
            std::printf("%s|%s", BasePrognameGet(), get_program_fullpath());
            return 0;
        });
        EXPECT_EQ(r.out, std::string(c.progname) + "|" + c.fullpath) << c.argv0;
    }
}

TEST(BaseInit, ProcessSetHandedDownOrComputed)
{
    auto r = in_child([] {
        // A process set between angle brackets in argument 0 is taken over as it stands, without
        // the brackets. The number 123 therefore stays, although it is not the child's own pid.
        BaseInit("child <joe@hostx:123> -opt");
        std::printf("%s", BaseProcessSetGet());
        return 0;
    });
    EXPECT_EQ(r.out, "joe@hostx:123");

    auto own = in_child([] {
        BaseInit("/bin/plain");
        std::printf("%s", BaseProcessSetGet());
        return 0;
    });
    struct passwd *pw = getpwuid(getuid());
    // The buffer is one byte larger than the length given to gethostname and starts zeroed. A host
    // name that fills all 128 bytes is therefore still terminated.
    char host[129] = "";
    gethostname(host, 128);
    // The child's pid is unknown here; compare the rest.
    std::string want = std::string(pw->pw_name) + "@" + host + ":";
    // rfind with start position 0 can match at the very beginning and nowhere else, so this is a
    // prefix test. The size check that follows proves that something comes after the colon.
    EXPECT_EQ(own.out.rfind(want, 0), 0u) << own.out;
    EXPECT_GT(own.out.size(), want.size());

    auto bad = in_child([] {
        // Brackets alone are not enough. The text between them has no user, host or number, so it
        // must not turn up in the process set.
        BaseProcessSetSet("<no marker>");
        std::printf("%s", BaseProcessSetGet());
        return 0;
    });
    EXPECT_EQ(bad.out.find("no marker"), std::string::npos) << bad.out;
}

// The handlers append to this string in the order they run. The child works on its own copy after
// the fork, so the trace starts empty there and the parent's stays empty.
static std::string handler_trace;
static void handler_a(int argument) { handler_trace += "a" + std::to_string(argument); }
static void handler_b(int argument) { handler_trace += "b" + std::to_string(argument); }

TEST(BaseEmergency, TableOfEightSlots)
{
    auto r = in_child([] {
        int rc = 0;
        // Even slots get handler_a and odd slots handler_b, each with its slot number as argument.
        // The ninth entry is refused with 1. Deleting handler_b frees the first match, slot 1, and
        // the next add lands there, which is why the trace reads a0a42a2 and not a0a2 with a42 at
        // the end.
        for (int i = 0; i < 8; ++i) rc |= add_emergency(i % 2 ? handler_b : handler_a, i);
        std::printf("%d %d ", rc, add_emergency(handler_a, 9));
        std::printf("%d ", del_emergency(handler_b));
        std::printf("%d ", add_emergency(handler_a, 42));   // takes the freed slot 1
        do_emergency();
        std::printf("%s ", handler_trace.c_str());
        // Slots 3, 5 and 7 are the last that can hold handler_b, so four deletions are sure to use
        // them up. The call after the loop then has nothing to find and returns 1.
        for (int i = 0; i < 4; ++i) del_emergency(handler_b);
        std::printf("%d", del_emergency(handler_b));
        return 0;
    });
    EXPECT_EQ(r.out, "0 1 0 0 a0a42a2b3a4b5a6b7 1");
}

static void write_marker(int argument)
{
    const char *path = getenv("MARKER");
    // Opening with O_APPEND makes a second run of the handler visible: the file would hold "ran"
    // twice and the exact comparison in the crash test would fail.
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND, 0600);
    if (fd >= 0) {
        if (write(fd, "ran\n", 4) != 4) {}
        close(fd);
    }
}

TEST(BaseEmergency, CrashRunsHandlersLogsAndDiesOfTheSignal)
{
    VseRoot root;
    std::string marker = root.path("marker");
    std::string mail = root.path("mail");
    for (int sig : {SIGSEGV, SIGBUS, SIGILL}) {
        // The three signals share one installation root. Files left by the round before would
        // satisfy the checks even if this crash wrote nothing, and the appended marker would grow.
        unlink(marker.c_str());
        unlink(mail.c_str());
        unlink(root.path("log/log.crasher").c_str());
        auto r = in_child([&] {
            setenv("MARKER", marker.c_str(), 1);
            log_set_progname("crasher", 0x01);
            std::string cmd = "cat > " + mail;
            // log_mailcmd points into cmd, so cmd has to live until the signal is raised. Both
            // stand in the same block for that reason.
            log_mailcmd = const_cast<char *>(cmd.c_str());
            add_emergency(write_marker, 0);
            // If the signal did not end the child, the return below would give status 0. A child
            // that dies of a signal is reported as 128 plus its number, for example 139 for
            // SIGSEGV.
            raise(sig);
            return 0;
        });
        EXPECT_EQ(r.status, 128 + sig);
        EXPECT_EQ(root.read("marker"), "ran\n");
        EXPECT_EQ(root.read("mail").rfind("Subject: crasher crashed.\n", 0), 0u) << root.read("mail");
        std::string log = root.read("log/log.crasher");
        EXPECT_NE(log.find("keyword: CORE DUMPED"), std::string::npos) << log;
        EXPECT_NE(log.find("Log_mesg: core_dumped() signal " + std::to_string(sig) + " cwd: '"), std::string::npos);
    }
}

TEST(BaseEmergency, CoreVariableLeavesSignalsAlone)
{
    VSE_SKIP_UNDER_SANITIZER("the sanitizer installs its own SIGSEGV handler");
    VseRoot root;
    std::string marker = root.path("marker");
    auto r = in_child([&] {
        setenv("MARKER", marker.c_str(), 1);
        // CORE is set before the first library call in this child, so whatever that call installs
        // can already see it.
        setenv("CORE", "1", 1);
        log_set_progname("coreprog", 0x01);
        log_no_default_mail();
        add_emergency(write_marker, 0);
        raise(SIGSEGV);
        return 0;
    });
    EXPECT_EQ(r.status, 128 + SIGSEGV);
    // The exit status is the same as after a handled crash. The absent marker is what proves that
    // the emergency handlers did not run.
    EXPECT_FALSE(root.exists("marker"));
}

TEST(BaseVersion, VersionTexts)
{
    struct Case { int n; std::string want; };
    const Case cases[] = {
        {0, VSE_RELEASE ".0"}, {2, "Linux"}, {7, "none"}, {9, "6.2"}, {11, "VornERP"},
        {12, "6.2.0.0"}, {14, "unknown"}, {-1, "unknown"},
    };
    // The expected text is a std::string, so the comparison is by content and not by pointer.
    // Numbers without a text, such as -1 and 14, give "unknown".
    for (const Case &c : cases) EXPECT_EQ(get_version(c.n), c.want) << c.n;
}

TEST(BaseVersion, BlockOnStandardError)
{
    auto plain = in_child([] {
        unsetenv("CONFIGSPEC");
        print_version(1);
        return 0;
    });
    std::string dashes(55, '-');
    std::string want_plain = dashes + "\n" + "Portingset  : " VSE_RELEASE "\n";
    // The first ten characters of an identification line are not printed, hence the offset. With
    // argument 1 seven lines appear, with argument 0 eight, followed by the configuration part.
    for (int i = 0; i < 7; ++i) want_plain += std::string(port_ident[i] + 10) + "\n";
    want_plain += dashes + "\n" + get_version(10) + "\n";
    EXPECT_EQ(plain.err, want_plain);
    EXPECT_EQ(plain.out, "");

    auto full = in_child([] {
        setenv("CONFIGSPEC", "PRINT", 1);
        print_version(0);
        return 0;
    });
    std::string want_full = dashes + "\n" + "Portingset  : " VSE_RELEASE "\n";
    for (int i = 0; i < 8; ++i) want_full += std::string(port_ident[i] + 10) + "\n";
    want_full += dashes + "\n" + get_version(10) + "\nConfig spec: \n";
    // The list ends with a null pointer. Entries whose first printed character, at offset 10, is
    // '#' are left out of the block.
    for (int i = 0; cs_ident[i]; ++i)
        if (cs_ident[i][10] != '#') want_full += std::string(cs_ident[i] + 10) + "\n";
    want_full += dashes + "\n";
    EXPECT_EQ(full.err, want_full);

    auto no_lines = in_child([] {
        print_version_ex(1, nullptr);
        return 0;
    });
    EXPECT_NE(no_lines.err.find("Port number     DT.PROTO\n"), std::string::npos) << no_lines.err;
}

TEST(BaseVersion, NoVersionOfFiles)
{
    char out[8];
    // The failure still leaves a terminated text of question marks that fits the buffer: three in
    // eight bytes, but two in three bytes, because the terminator needs the last one.
    EXPECT_EQ(get_DLL_version("libx.so", out, sizeof out), -1);
    EXPECT_STREQ(out, "???");
    EXPECT_EQ(get_bin_version("prog", out, 3), -1);
    EXPECT_STREQ(out, "??");
}

TEST(BaseSystemVars, LibraryPath)
{
    // Flag 0 puts the new directory in front, flag 1 at the end. An empty current value must not
    // leave a stray colon, and a null one stands for an unset variable. VORNHOME is set beforehand
    // and must come through unchanged.
    struct Case { const char *current; const char *path; int flags; std::string want; };
    const Case cases[] = {
        {"/a:/b", "/b", 0, "/a:/b"},               // already part of it: unchanged
        {"/a:/b", "/c", 0, "/c:/a:/b"},
        {"/a:/b", "/c", 1, "/a:/b:/c"},
        {"/a/b", "/a", 0, "/a:/a/b"},             // a prefix of a directory is no part of it
        {"", "/c", 0, "/c"},
        {nullptr, "", 0, "/usr/lib/java/jre/lib/i386:/usr/lib/java/jre/lib/i386/client"},
    };
    for (const Case &c : cases) {
        auto r = in_child([&] {
            if (c.current) setenv("LD_LIBRARY_PATH", c.current, 1); else unsetenv("LD_LIBRARY_PATH");
            setenv("VORNHOME", "/home/vorn", 1);
            setSystemVarsEx(c.path, c.flags);
            std::printf("%s|%s", getenv("LD_LIBRARY_PATH"), getenv("VORNHOME"));
            return 0;
        });
        EXPECT_EQ(r.out, c.want + "|/home/vorn") << (c.current ? c.current : "(unset)") << " + " << c.path;
    }
}

TEST(BaseSystemVars, OverlongValueIsCutAndReported)
{
    VseRoot root;
    auto r = in_child([] {
        log_set_progname("longpath", 0x02);
        std::string big(3000, 'p');
        setenv("LD_LIBRARY_PATH", big.c_str(), 1);
        setSystemVars("");
        std::printf("%zu", std::strlen(getenv("LD_LIBRARY_PATH")));
        return 0;
    });
    EXPECT_EQ(r.out, "2048");
    EXPECT_NE(r.err.find("Value of environment variable LD_LIBRARY_PATH exceeds maximum of 2048 characters"),
              std::string::npos);
}

TEST(BaseClock, SystemClockWithoutSharedMemory)
{
    time_t stored = 0;
    time_t before = time(nullptr);
    // The result is bracketed by two readings of the system clock, so the test holds even when the
    // second changes in between.
    time_t now = al_time(&stored);
    EXPECT_EQ(now, stored);
    EXPECT_GE(now, before);
    EXPECT_LE(now, time(nullptr));
    EXPECT_EQ(al_msleep(1), 0);
    EXPECT_EQ(al_usleep(100), 0);
}

TEST(BaseTools, InstallCombinationMeansNewTools)
{
    auto r = in_child([] {
        std::strcpy(user_info.pacc, "Install");
        // The result goes into a variable first because C++ does not fix the order in which
        // function arguments are evaluated, and the query after it has to see the determined
        // version.
        int determined = determine_DT_version();
        std::printf("%d %d", determined, is_GTEQ_Vantaro());
        return 0;
    });
    EXPECT_EQ(r.out, "1 1");
}
