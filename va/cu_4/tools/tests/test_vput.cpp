// vput as scripts run it, compared byte for byte with the system's tput on
// the committed descriptions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

using vse_test::run_program;

// Runs vput as a child process and checks the bytes it writes, its messages and its exit status.
// Every call takes its descriptions from the build's lib/terminf folder, which VSE_BUILD_DIR
// locates, with the current folder as the fallback. One test uses the system's tput as the
// reference for the same words; the others compare with literal sequences taken from the vt100 and
// xterm descriptions.
std::string terminf_dir()
{
    const char *b = std::getenv("VSE_BUILD_DIR");
    return std::string(b ? b : ".") + "/lib/terminf";
}

// TERM=vt100 is only the default here: a -T among the arguments wins, and calls without one, such
// as {"cup", "1"}, still get past the setup and reach the check they are meant for.
vse_test::ProgramResult vput(const std::vector<std::string> &args)
{
    return run_program("vput", args, "", {{"TERMINF", terminf_dir()}, {"TERM", "vt100"}});
}

const char *const terminals[] = {"vt100", "xterm", "screen"};

TEST(Vput, SameBytesAsTput)
{
    // The words mix capabilities that take numbers with plain strings. The pairs 0 0 and 23 79 are
    // the two corners of a 24 by 80 screen.
    const std::vector<std::vector<std::string>> calls = {
        {"cup", "5", "10"}, {"cup", "0", "0"}, {"cup", "23", "79"}, {"csr", "2", "20"},
        {"cud", "3"}, {"cub", "12"}, {"cuf", "1"}, {"cuu", "7"}, {"el"}, {"home"},
        {"cud1"}, {"cub1"}, {"cuf1"}, {"cuu1"},
    };
    for (const char *t : terminals) {
        for (const auto &call : calls) {
            std::vector<std::string> ours = {"-T", t};
            ours.insert(ours.end(), call.begin(), call.end());
            std::vector<std::string> theirs = ours;
            auto a = vput(ours);
            auto b = run_program("/usr/bin/tput", theirs);
            // Without a reference output the comparison below would mean nothing, so a failing
            // tput stops the test, while a wrong answer of vput lets the other calls go on.
            ASSERT_EQ(b.status, 0) << "tput " << t << " " << call[0];
            EXPECT_EQ(a.status, 0) << t << " " << call[0] << a.err;
            EXPECT_EQ(a.out, b.out) << t << " " << call[0];
        }
        auto a = vput({"-T", t, "clear"});
        // With -x tput leaves out the extra sequence that clears the scrollback; vput writes just
        // the clear string, so the bytes can match only this way.
        auto b = run_program("/usr/bin/tput", {"-x", "-T", t, "clear"});
        EXPECT_EQ(a.out, b.out) << t << " clear";
    }
}

TEST(Vput, RepeatAndUnknownNames)
{
    // home is written three times but cup once, because the repeat of a capability with numbers
    // repeats its expansion and not its output. Row 1, column 2 appear as 2;3 since the sequence
    // counts from one.
    auto r = vput({"-T", "vt100", "-r", "3", "home", "cup", "1", "2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\x1b[H\x1b[H\x1b[H\x1b[2;3H");
    // An unknown name is reported and skipped: the home after it is still written and the status
    // stays 0.
    r = vput({"-T", "vt100", "nosuch", "home"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\x1b[H");
    EXPECT_NE(r.err.find("vput: unknown terminfo capability 'nosuch'\n"), std::string::npos);
    r = vput({"-T", "vt100", "flash", "csr", "1", "2"});   // vt100 has no flash
    EXPECT_EQ(r.out, "\x1b[2;3r");
}

TEST(Vput, Lists)
{
    auto all = vput({"-a"});
    EXPECT_EQ(all.status, 0);
    // The three names with their newlines are 5 + 5 + 6 = 16 bytes, so this fixes the order of the
    // table's first entries.
    EXPECT_EQ(all.out.substr(0, 16), "home\nbell\nclear\n");
    size_t lines = 0;
    for (char c : all.out)
        lines += c == '\n';
    // One line is printed per table entry, so adding or removing a capability changes this number.
    EXPECT_EQ(lines, 155u);
    auto present = vput({"-T", "vt100", "-l"});
    EXPECT_EQ(present.status, 0);
    // The newlines on both sides make this a match of a whole line, not of a longer name that
    // contains cup.
    EXPECT_NE(present.out.find("\ncup\n"), std::string::npos);
    EXPECT_EQ(present.out.find("\nflash\n"), std::string::npos);
    EXPECT_EQ(present.out.find("fg_red"), std::string::npos);
    EXPECT_NE(vput({"-T", "xterm", "-l"}).out.find("\nfg_red\n"), std::string::npos);
}

TEST(Vput, ExitCodes)
{
    // err is a part that standard error must contain, so an entry can leave out text that varies,
    // such as the system's error message.
    struct Case { std::vector<std::string> args; int status; const char *err; };
    const Case cases[] = {
        {{"-q"}, 1, "Usage: vput [-T term][-r repeat][-vVla][cap...]\n"},
        {{"-r", "x", "home"}, 1, "Usage: vput"},
        {{"-T", "nosuchterm", "home"}, 2, "vput: setup for 'nosuchterm' failed: "},
        {{"cup", "1"}, 3, "vput: 'cup' needs 2 arguments\n"},
        {{"cud", "x"}, 3, "vput: 'cud' needs 1 arguments\n"},
        {{"-v"}, 0, "Usage: vput"},
    };
    for (const Case &c : cases) {
        auto r = vput(c.args);
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.args[0] << ": " << r.err;
    }
    // An empty TERM counts as not set. The message is compared whole: it carries no program name.
    auto r = run_program("vput", {"home"}, "", {{"TERMINF", terminf_dir()}, {"TERM", ""}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "TERM not set\n");
}

}  // namespace
