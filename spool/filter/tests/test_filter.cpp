// filter as users and the daemon run it: the real program in a throw-away
// installation, by hand in a shell pipe, with its options, files, locales,
// output and exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

using namespace std::string_literals;
using vse_test::run_program;

struct Filter {
    vse_test::VseRoot root;
    Filter()
    {
        root.write("lib/user/uroot", "timezone: UTC\n");
        root.write("lib/user/u/uroot", "timezone: UTC\n");
        unsetenv("PRINTINF");
        root.write("lib/printinf/j/job", "initpr=<I>, resetpr=<R>, pbold=<B>, pobold=<b>,");
    }
    vse_test::ProgramResult run(const std::vector<std::string> &args, const std::string &input = "") const
    {
        return run_program("filter", args, input);
    }
    std::string log() const { return root.read("log/log.filter"); }
    // The character sets and locales of this build, for -L.
    void install_text_system() const
    {
        namespace fs = std::filesystem;
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file())
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
    }
};

// By hand: print text from a pipe into a pipe, the printer's codes around it.
TEST(FilterProgram, RunsInAShellPipe)
{
    Filter f;
    std::string cmd = "printf 'one\\n\\214two\\213\\n' | " + vse_test::bin_dir() + "/filter -p job | od -An -c";
    auto r = run_program("/bin/sh", {"-c", cmd});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string flat;
    for (char c : r.out)
        if (c != ' ' && c != '\n')
            flat += c;
    EXPECT_EQ(flat, "<I>one\\r\\n<B>two<b>\\r\\n<R>");

    // Pages 2 and 3 only, from a file to a file.
    std::string in = f.root.write("tmp/job", "p1\fp2\fp3\fp4\n");
    r = f.run({"-p", "notrans", "-f", "2", "-t", "3", "-i", in, "-o", f.root.path("tmp/job.out")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(f.root.read("tmp/job.out"), "p2\fp3\f");
}

TEST(FilterProgram, UsageBadOptionsAndVersion)
{
    Filter f;
    const std::string usage = "Usage " + vse_test::bin_dir() +
                              "/filter [-q output-file] -p printer -c font -f frompage -t tillpage\n"
                              "\t[-i ifile] [-o ofile] [-l page_length] [-m left_margin]\n"
                              "\t[-L locale]\n\n"
                              "\t-n:  1 = use formfeed; 0 do not use formfeed\n"
                              "\t-L:  default locale is ISO88591\n"
                              "\t-q output-file: redirect terminal output to file output-file\n";
    const std::vector<std::vector<std::string>> bad = {
        {},                          // no -p
        {"-c", "1"},                 // still no -p
        {"-p", "notrans", "-z"},     // unknown option
        {"-p", "notrans", "-u"},     // usage asked for
        {"-p", "notrans", "-l"},     // value missing
        {"-p", "notrans", "-l", "x"}, {"-p", "notrans", "-f", "3x"}, {"-p", "notrans", "-t", "99999999999"},
        {"-p", "notrans", "stray"},  {"-p", "notrans", "-"},
    };
    for (const auto &args : bad) {
        auto r = f.run(args, "x\n");
        std::string shown = args.empty() ? "(none)" : args.back();
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_EQ(r.err, usage) << shown;
        EXPECT_EQ(r.out, "") << shown;
    }
    auto r = f.run({"-V"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(f.run({"-v"}).status, 0);
    // Ignored options take their argument; numbers may be attached.
    r = f.run({"-pnotrans", "-r", "1", "-w", "2", "-s", "3", "-a", "4", "-k", "5", "-l2", "-n", "1"}, "a\nb\nc\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "a\r\nb\r\r\fc\r\n");
}

TEST(FilterProgram, FilesPrintersAndErrors)
{
    Filter f;
    // An unknown printer type is an error after its log line, not an empty
    // job that counts as printed.
    auto r = f.run({"-p", "nosuch"}, "x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(f.log().find("unknown_dev nosuch"), std::string::npos);
    // An empty input converts to nothing, not even the start codes.
    r = f.run({"-p", "job"}, "");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");

    r = f.run({"-p", "notrans", "-i", f.root.path("tmp/missing")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(f.log().find("Cannot open " + f.root.path("tmp/missing") + " for input."), std::string::npos);
    r = f.run({"-p", "notrans", "-o", f.root.path("no/such/dir/out")}, "x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(f.log().find("Cannot open " + f.root.path("no/such/dir/out") + " for output."), std::string::npos);

    // -o truncates a file and never follows a link.
    std::string out = f.root.write("tmp/out", "old contents that are longer\n");
    r = f.run({"-p", "notrans", "-o", out}, "new\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(f.root.read("tmp/out"), "new\r\n");
    std::string victim = f.root.write("tmp/victim", "keep\n");
    ASSERT_EQ(symlink(victim.c_str(), f.root.path("tmp/link").c_str()), 0);
    r = f.run({"-p", "notrans", "-o", f.root.path("tmp/link")}, "x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(f.root.read("tmp/victim"), "keep\n");

    // -q takes standard output and error; a file it cannot make is exit 1.
    r = f.run({"-q", f.root.path("tmp/q.log"), "-p", "notrans"}, "via q\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(f.root.read("tmp/q.log"), "via q\r\n");
    r = f.run({"-q", f.root.path("no/such/dir/q.log"), "-p", "notrans"}, "x\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");

    // A reader that goes away: the write error ends the job with exit 1.
    std::string in = f.root.write("tmp/big", std::string(1 << 20, 'x') + "\n");
    auto p = run_program("/bin/bash", {"-c", vse_test::bin_dir() + "/filter -p notrans -i " + in +
                                                 " | head -c 1 >/dev/null; echo ${PIPESTATUS[0]}"});
    EXPECT_EQ(p.out, "1\n");
}

// A four-byte character goes out in the locale's own multibyte form and
// takes its display width (a move after it counts the columns it took); in
// ISO 8859-1 it is dropped.
TEST(FilterProgram, FourByteCharactersFollowTheLocale)
{
    Filter f;
    f.install_text_system();
    const std::string alpha = "\x9b\x07\x01\x61";      // Greek small alpha
    const std::string hiragana = "\x9b\x0c\x24\x22";   // Hiragana A, two columns
    struct Case {
        const char *locale;
        std::string input, want;
    };
    const Case cases[] = {
        {"el_GR", "a" + alpha + "b\x1b\x14\x21\x26x\n", "a\xe1" "b x\r\n"},
        {"ja_JP", "a" + hiragana + "b\x1b\x14\x21\x27x\n", "a\xa4\xa2" "b x\r\n"},
        {"ja_JP", "\x8c" + hiragana + "\x8b\n", "\xa4\xa2\r\xa4\xa2\r\n"},
        {"ISO88591", "a" + alpha + hiragana + "b\n", "ab\r\n"},
        {"el_GR", "a\x9b\x07\nb\n", "a\r\nb\r\n"},   // cut by the line's end
    };
    for (const Case &c : cases) {
        auto r = f.run({"-p", "notrans", "-L", c.locale}, c.input);
        EXPECT_EQ(r.status, 0) << c.locale << r.err;
        EXPECT_EQ(r.out, c.want) << c.locale;
    }
}

// The barcode script gets the data as one argument, never through a shell.
TEST(FilterProgram, BarcodeScriptsLogTheirArguments)
{
    Filter f;
    f.root.write("lib/printinf/b/bars", "barcode_dir=bc,");
    std::string script = f.root.write("lib/barcode/bc/type07",
                                      "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" >> \"$VSE/argv.log\"\nprintf BAR\n");
    chmod(script.c_str(), 0755);
    const std::string data = "x';rm -rf \"$VSE\";echo '`id`$(id)|";
    std::string n(1, char(32 + data.size()));
    auto r = f.run({"-p", "bars"}, "<\x1b\x16\x27\x2a" + n + data + ">\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "<BAR>\r\n");
    EXPECT_EQ(f.root.read("argv.log"), "2\n" + data + "\n10\n");
}

}  // namespace
