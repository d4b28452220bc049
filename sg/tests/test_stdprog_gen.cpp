// stdprog_gen as a user runs it: the real binary on generator scripts in an
// installation root, its output files, messages and exit codes, and the
// generated sources compiled by the real vic.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sg/tests/sg_fixture.h"

namespace {

using sg_test::has;
using sg_test::read_file;

// Ends in a slash so that callers append a bare file name, as in kGolden + "full.s".
const std::string kGolden = std::string(SG_SOURCE_DIR) + "/tests/golden/";

// Splits at each newline without making an extra empty line for a final one: "a\n\nb\n" gives "a",
// "" and "b", and an empty text gives no lines. Inner empty lines must stay in the result, because
// expect_directives_true uses the index as a line number.
std::vector<std::string> lines_of(const std::string &text)
{
    std::vector<std::string> lines;
    size_t from = 0;
    while (from < text.size()) {
        size_t nl = text.find('\n', from);
        // A last line without a newline is kept: its end becomes the end of the text, and from
        // then moves past the size, which ends the loop.
        if (nl == std::string::npos) nl = text.size();
        lines.push_back(text.substr(from, nl - from));
        from = nl + 1;
    }
    return lines;
}

// Every directive of an output tells the truth: "# - N" (or with -l "# N"
// naming the output) stands before the output's line N, and after
// "# N script" each non-empty line is the script's line N, N+1, ... (a
// label's own line shows as the empty rest after its ':').
void expect_directives_true(const std::string &output, const std::string &output_name, const std::string &script,
                            const std::string &script_name)
{
    // Walks the output once with a small state: a directive naming the output switches comparison
    // off, one naming the script sets the line to compare next, and other lines are compared while
    // a script line is set. An output without directives, as -c makes, passes with nothing
    // compared.
    std::vector<std::string> out = lines_of(output), src = lines_of(script);
    // The names are matched with their quotes at the end of a directive, so they must be spelled
    // exactly as the generator prints them, such as "sub/prog.s" with its folder.
    const std::string in_script = "\"" + script_name + "\"", in_output = "\"" + output_name + "\"";
    long mapped = 0;  // script line of the current output line, 0 none
    for (size_t i = 0; i < out.size(); ++i) {
        const std::string &l = out[i];
        // The size test comes first because the subtraction in the compare is unsigned and would
        // wrap on a line shorter than the quoted name.
        if (l.rfind("# ", 0) == 0 && l.size() > in_output.size() &&
            l.compare(l.size() - in_output.size(), in_output.size(), in_output) == 0) {
            // Skips four characters for "# - N" and two for "# N". std::stol stops at the blank
            // after the number, so the file name behind it does no harm.
            long n = std::stol(l.substr(l.rfind("# - ", 0) == 0 ? 4 : 2));
            EXPECT_EQ(n, long(i) + 2) << "output line " << i + 1 << ": " << l;
            // What follows is the generator's own text, such as a closing brace, and has no script
            // line to be compared with.
            mapped = 0;
            continue;
        }
        if (l.rfind("# ", 0) == 0 && l.size() > in_script.size() &&
            l.compare(l.size() - in_script.size(), in_script.size(), in_script) == 0) {
            mapped = std::stol(l.substr(2));
            continue;
        }
        // Compares only as many characters as the output line has, since a label's line may appear
        // with just its indentation: for "\tbefore.program:" the output holds "\t", which matches
        // the first character of the script's line.
        if (mapped) {
            // the last line of a body may be the blanks before the next label
            if (!l.empty() && mapped >= 1 && size_t(mapped) <= src.size())
                EXPECT_EQ(l, src[size_t(mapped) - 1].substr(0, l.size()))
                    << "output line " << i + 1 << " as script line " << mapped;
            // Counts empty lines too, although they are not compared. Otherwise every line after a
            // blank one would be checked against the wrong script line.
            ++mapped;
        }
    }
}

// GoogleTest builds a new fixture for each test, so every test starts with its own root object.
// The cases looped over inside one test share that root and overwrite each other's files.
struct StdprogGen : ::testing::Test {
    sg_test::SgRoot r;
};

// ------------------------------------------------------------ output

TEST_F(StdprogGen, GoldenOutputsWithTheirOptions)
{
    // The script is copied under the plain name full.s because the directives quote the name given
    // with -s, and the golden files must not depend on where the root is.
    r.source("full.s", read_file(kGolden + "full.s"));
    struct Case {
        std::vector<std::string> options;
        const char *golden;
    } cases[] = {
        {{}, "full.g"},
        {{"-c"}, "full_c.g"},
        {{"-l", "-m"}, "full_lm.g"},
        {{"-lm"}, "full_lm.g"},  // grouped letters
    };
    // All cases write the same out.g, so each run also has to replace the longer or shorter output
    // of the run before it. The status is asserted first, as a failed run could leave the earlier
    // file to be compared.
    for (const Case &c : cases) {
        std::vector<std::string> args = c.options;
        args.insert(args.end(), {"-s", "full.s", "-o", "out.g"});
        auto res = r.gen(args);
        ASSERT_EQ(res.status, 0) << res.err;
        EXPECT_EQ(r.src("out.g"), read_file(kGolden + c.golden)) << c.golden;
        expect_directives_true(r.src("out.g"), "out.g", read_file(kGolden + "full.s"), "full.s");
    }
    // -c leaves no directive at all.
    auto res = r.gen({"-c", "-sfull.s", "-oout.g"});
    // This run also gives the values attached to their letters, -sfull.s and -oout.g, where the
    // cases above pass them as separate arguments.
    ASSERT_EQ(res.status, 0) << res.err;
    std::string text = r.src("out.g");
    // The blank after '#' in the patterns keeps the #include lines, which belong in the output
    // with -c too, from counting as directives.
    EXPECT_FALSE(has("\n" + text, "\n#  ") || has(text, "\n# ")) << text;
}

TEST_F(StdprogGen, DefaultOutputReplacesTheLastLetterInTheScriptsDirectory)
{
    // The script lies one folder below the one the generator runs in, so an output placed in the
    // working folder instead of beside the script would be noticed.
    r.root.write("src/sub/prog.s", "before.program:\n  long a\n");
    auto res = r.gen({"-s", "sub/prog.s"});
    ASSERT_EQ(res.status, 0) << res.err;
    ASSERT_TRUE(r.has_src("sub/prog.g"));
    std::string text = r.src("sub/prog.g");
    EXPECT_TRUE(has(text, "# 1 \"sub/prog.s\"\n")) << text;
    EXPECT_TRUE(has(text, "# - 10 \"sub/prog.g\"\n}\n")) << text;
}

TEST_F(StdprogGen, IndentedLabelsAndCommentBlocksKeepTheDirectivesTrue)
{
    // The last line has no newline on purpose, and the blank lines inside the comment blocks
    // belong to them, so both must be counted for the later directives to come out right.
    const std::string text =
        "| first block\n\n| still the first block\n  declaration:\n  long a\n"
        "\tbefore.program:\n  a = 1\n\n  | block of an indented label\n\n  field.x:\n"
        "    before.input:\n  a = 2\n| end\nafter.program:\n  a = 3";
    r.source("ind.s", text);
    auto res = r.gen({"-s", "ind.s", "-o", "ind.g"});
    ASSERT_EQ(res.status, 0) << res.err;
    std::string out = r.src("ind.g");
    expect_directives_true(out, "ind.g", text, "ind.s");
    EXPECT_TRUE(has(out, "# 0 \"ind.s\"\n\n| first block\n\n| still the first block\n# - 9 \"ind.g\"\n"
                         "# 4 \"ind.s\"\n\n  long a\n\t\n# - 14 \"ind.g\"\n"))
        << out;
    // Correct line numbers are not enough: the moved indentation and comment blocks must also
    // leave a source that the compiler accepts.
    auto v = r.vic({"ind.g"});
    EXPECT_EQ(v.status, 0) << v.out << v.err;
}

TEST_F(StdprogGen, AScriptOfDroppedSectionsStillHasTheFrame)
{
    // Neither section leaves its body in the output, so what remains is the part written for any
    // script: the two includes and two functions with their fallback results, 0 and 1.
    r.source("empty.s", "source.header:\n  text\ntype.2:\n  more\n");
    auto res = r.gen({"-c", "-s", "empty.s", "-o", "empty.g"});
    ASSERT_EQ(res.status, 0) << res.err;
    EXPECT_EQ(r.src("empty.g"),
              "#include <vic_interface>\n\n"
              "\n\nfunction extern long library_has_maintable()\n{\n\treturn( 0 )\n}\n"
              "\n\nfunction extern long g_check_input_funcs(long count, ref string fld())\n{\n\ton case count\n"
              "\tdefault:\n\t\treturn( 1 )\n\tendcase\n}\n"
              "\n#include <vic_scriptend>\n");
}

TEST_F(StdprogGen, CheckInputFunctionsListOnlyNamedFieldsWithoutGaps)
{
    // Four sections here have a check.input, but only fields b and d may be listed. Field a has
    // another sub-section, c is a zoom, and all and other are not names of single fields.
    r.source("f.s",
             "field.all:\ncheck.input:\n  long x\n"
             "field.a:\nbefore.input:\n  long y\n"
             "field.b:\ncheck.input:\n  long z\n"
             "field.other:\ncheck.input:\n  long w\n"
             "zoom.from.c:\nbefore.zoom:\n  long v\n"
             "field.d:\ncheck.input:\n  long u\n");
    auto res = r.gen({"-c", "-s", "f.s", "-o", "f.g"});
    ASSERT_EQ(res.status, 0) << res.err;
    std::string text = r.src("f.g");
    // The cases are numbered by the fields listed, not by their place in the script: b is 1 and d
    // is 2, though other sections lie between them. A listed count returns 0 and sets fld, and a
    // count past the last falls to default and returns 1.
    EXPECT_TRUE(has(text, "\ton case count\n\tcase 1:\n\t\tfld = \"b\"\n\t\treturn( 0 )\n"
                          "\tcase 2:\n\t\tfld = \"d\"\n\t\treturn( 0 )\n\tdefault:\n"))
        << text;
    // Being left out of the list does not drop the code: the sections of field.all and field.other
    // still become functions.
    EXPECT_TRUE(has(text, "function extern check.input.all()\n")) << text;
    EXPECT_TRUE(has(text, "function extern check.input.other()\n")) << text;
    // A field's function drops the "field." of its label, as in check.input.all, while a zoom's
    // function keeps the whole label, which is why "zoom" stands twice in this name.
    EXPECT_TRUE(has(text, "function extern before.zoom.zoom.from.c()\n")) << text;
}

// ------------------------------------------------------------ overwrite

TEST_F(StdprogGen, OutputNamingTheScriptIsRefused)
{
    const std::string script = "before.program:\n  long a\n";
    r.source("prog.s", script);
    // A hard link is the same file under a second name, so comparing or normalizing the path texts
    // could not find the match. The file itself has to be identified.
    ASSERT_EQ(link(r.root.path("src/prog.s").c_str(), r.root.path("src/hard.s").c_str()), 0);
    for (const std::string &output : std::vector<std::string>{"prog.s", "./prog.s", r.root.path("src/prog.s"), "hard.s"}) {
        auto res = r.gen({"-s", "prog.s", "-o", output});
        EXPECT_EQ(res.status, 1) << output;
        EXPECT_TRUE(has(res.err, "Output file '" + output + "' would overwrite script '")) << res.err;
        // The refusal must come before the output is opened for writing, since opening it would
        // already empty the script.
        EXPECT_EQ(r.src("prog.s"), script) << output;
    }
    // The script named by another path is refused as well.
    auto res = r.gen({"-s", r.root.path("src/hard.s"), "-o", "prog.s"});
    // Here the roles are swapped: the script is given by the absolute path of the link and the
    // output by the plain name.
    EXPECT_EQ(res.status, 1) << res.err;
    EXPECT_EQ(r.src("prog.s"), script);
}

TEST_F(StdprogGen, OutputThatCannotBeOpened)
{
    r.source("prog.s", "before.program:\n  long a\n");
    // The script is good and only the folder is absent, so the message has to come from opening
    // the output.
    auto res = r.gen({"-s", "prog.s", "-o", "no/dir/prog.g"});
    EXPECT_EQ(res.status, 1);
    EXPECT_TRUE(has(res.err, "Can't open file 'no/dir/prog.g'\n")) << res.err;
    res = r.gen({"-s", "missing.s"});
    EXPECT_EQ(res.status, 1);
    // A missing script gives two lines: the system's reason with the file name first, then the
    // generator's own message.
    EXPECT_TRUE(has(res.err, "missing.s: No such file or directory\nCan't open script 'missing.s'\n")) << res.err;
}

TEST_F(StdprogGen, FailingWritesAbortAndLeaveDevicesInPlace)
{
    struct stat before;
    // /dev/full can be opened, but writing to it fails with "no space left", which gives a write
    // error without filling a disk. Where it is absent or not a character device the test cannot
    // work and is skipped.
    if (stat("/dev/full", &before) != 0 || !S_ISCHR(before.st_mode)) GTEST_SKIP() << "no /dev/full";
    r.source("prog.s", "before.program:\n  long a\n");
    auto res = r.gen({"-s", "prog.s", "-o", "/dev/full"});
    EXPECT_EQ(res.status, 1);
    EXPECT_TRUE(has(res.err, "sputs: No space left on device\n")) << res.err;
    struct stat after;
    ASSERT_EQ(stat("/dev/full", &after), 0);
    // An abort that removed its output would take the device node away, and one that recreated it
    // as a plain file would change st_rdev, so both are caught by the two checks on the second
    // stat.
    EXPECT_EQ(after.st_rdev, before.st_rdev);
}

// ------------------------------------------------------------ command line

TEST_F(StdprogGen, CommandLineErrors)
{
    // The script is valid, so a failure in the cases below comes from the arguments alone.
    r.source("prog.s", "before.program:\n  long a\n");
    // The usage text begins with the full path of the program, so it must be built from bin_dir
    // and matches only if the binary is started by that path.
    const std::string usage =
        "\nUsage: " + vse_test::bin_dir() + "/stdprog_gen [-c] [-l] [-m] [-w] [-z] -s script [ -o output ] "
        "[ -p std_src ] [ -pacc pack_comb ] [ -qo stdout ] [ -qe stderr ]\n       -z : Ignore the VORN_SCM_GRP\n";
    const std::string prog = vse_test::bin_dir() + "/stdprog_gen";
    struct Case {
        std::vector<std::string> args;
        std::string message;  // besides the usage
        bool with_usage;
    } cases[] = {
        {{}, "", true},
        {{"-c", "-l"}, "", true},
        {{"-k", "-s", "prog.s"}, prog + ": illegal option k\n", true},
        {{"-s", "prog.s", "-qx", "f"}, prog + ": illegal option '-qx'\n", true},
        {{"-s", "prog.s", "-o", "a.g", "-o", "b.g"}, "o option already defined\n", false},
        {{"prog.s", "-s", "prog.s"}, prog + ": illegal argument 'prog.s'\n", true},
        {{"-s"}, "", true},
        // values longer than their fields
        {{"-s", "prog.s", "-o", std::string(80, 'o')}, "", true},
        {{"-s", "prog.s", "-p", std::string(80, 'p')}, "", true},
        {{"-s", std::string(92, 's')}, "", true},
        {{"-s", "prog.s", "-qo", std::string(256, 'q')}, "", true},
        {{"-s", "prog.s", "-qe" + std::string(256, 'q')}, "", true},
    };
    // The usage is checked both ways: a repeated option must report its own message without it.
    // Since none of the cases may produce an output, the default name prog.g must stay absent
    // throughout.
    for (const Case &c : cases) {
        auto res = r.gen(c.args);
        std::string shown = c.args.empty() ? "(none)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(res.status, 1) << shown;
        if (!c.message.empty()) EXPECT_TRUE(has(res.err, c.message)) << shown << "\n" << res.err;
        EXPECT_EQ(has(res.err, usage), c.with_usage) << shown << "\n" << res.err;
        EXPECT_FALSE(r.has_src("prog.g")) << shown;
    }
    // Values that just fit are taken.
    auto res = r.gen({"-s", "prog.s", "-o", std::string(79, 'o'), "-p", std::string(79, 'p')});
    EXPECT_EQ(res.status, 0) << res.err;
    // With the 80-letter cases above this fixes the limit: 79 characters are taken for -o and -p,
    // and one more is refused.
    EXPECT_TRUE(r.has_src(std::string(79, 'o')));
}

TEST_F(StdprogGen, RedirectionsAndVersion)
{
    r.source("bad.s", "before.program:\n  long a\nnot.a.label:\n");
    // File names after -qe and -qo are relative to the src folder the generator runs in, which is
    // why r.src can read err.txt. The captured stderr must then be empty, so no message went to
    // both places.
    auto res = r.gen({"-s", "bad.s", "-qe", "err.txt", "-qo", "out.txt"});
    EXPECT_EQ(res.status, 1);
    EXPECT_EQ(res.err, "");
    EXPECT_TRUE(has(r.src("err.txt"), "bad.s(   3): ERROR: Label 'not.a.label' not expected within a section\n"))
        << r.src("err.txt");
    res = r.gen({"-s", "bad.s", "-qe", "no/dir/err.txt"});
    EXPECT_EQ(res.status, 1);
    // The redirection itself failed, so this message still has to appear on the original stderr.
    // Errno 2 is "no such file or directory".
    EXPECT_TRUE(has(res.err, "Cannot redirect output: 'no/dir/err.txt' open failed errno 2\n")) << res.err;
    // The version goes to stderr with exit code 0 and needs no -s. Its text is left open, so a new
    // version does not break the test.
    res = r.gen({"-v"});
    EXPECT_EQ(res.status, 0) << res.err;
    EXPECT_FALSE(res.err.empty());
}

// ------------------------------------------------------------ scan errors

TEST_F(StdprogGen, ScanErrors)
{
    // Among the rules shown: choice.zoom and choice.chc.zoom are one section, form numbers end at
    // 50 and group numbers at 100 with 0 refused for forms, and a sub-section must fit the main
    // section it is in. The line in the message is the one with the offending label or token,
    // padded to four places.
    struct Case {
        const char *script;
        const char *message;
    } cases[] = {
        {"choice.zoom:\nbefore.choice:\n  long a\nchoice.chc.zoom:\n", "x.s(   4): ERROR: Section 'choice.chc.zoom' already defined\n"},
        {"form.51:\n", "x.s(   1): ERROR: Label 'form.51' not expected within a section\n"},
        {"group.101:\n", "x.s(   1): ERROR: Label 'group.101' not expected within a section\n"},
        {"form.0:\n", "x.s(   1): ERROR: Label 'form.0' not expected within a section\n"},
        {"choice.start.set:\nbefore.input:\n", "x.s(   2): ERROR: Section 'before.input' not expected\n"},
        {"field.a:\n  a = 1\n", "x.s(   2): ERROR: Token 'a' not expected in main_section 'field.a'\n"},
        {"field.a:\n,\n", "x.s(   2): ERROR: Token ',' not expected in main_section 'field.a'\n"},
        {"long a\nbefore.program:\n", "x.s(   1): ERROR: Token 'long' not allowed outside a section\n"},
        {"main.table.io:\nmain.table.io:\n", "x.s(   2): ERROR: Section 'main.table.io' already defined\n"},
        {"before.program:\nbefore.read:\n", "x.s(   2): ERROR: Section 'before.read' not expected\n"},
        {"field.a:\nbefore.input:\nbefore.input:\n", "x.s(   3): ERROR: Section 'before.input' already defined\n"},
        {"field.a:\nfield.a:\n", "x.s(   2): ERROR: Section 'field.a' already defined\n"},
        {"field.all:\nfield.all:\n", "x.s(   2): ERROR: Section 'field.all' already defined\n"},
        {"form.3:\nform.3:\n", "x.s(   2): ERROR: Section 'form.3' already defined\n"},
        {"zoom.from.z:\non.entry:\nbefore.form:\n", "x.s(   3): ERROR: Section 'before.form' not expected\n"},
        {"field.a:\non.entry:\n", "x.s(   2): ERROR: Section 'on.entry' not expected\n"},
        {"before.program:\nsomething:\n", "x.s(   2): ERROR: Label 'something' not expected within a section\n"},
        {"before.program:\nbefore.program:\n", "x.s(   2): ERROR: Section 'before.program' already defined\n"},
        // a string or comment continued on a '^' line counts that line
        {"before.program:\n  a = \"x\n^y\"\n  | c\n^ d\nbad.one:\n", "x.s(   6): ERROR: Label 'bad.one' not expected within a section\n"},
    };
    // The cases reuse x.s, and x.g is never written by a passing case, so finding it means a
    // script with errors still produced an output.
    for (const Case &c : cases) {
        r.source("x.s", c.script);
        auto res = r.gen({"-s", "x.s"});
        EXPECT_EQ(res.status, 1) << c.script;
        EXPECT_TRUE(has(res.err, c.message)) << c.script << "\n" << res.err;
        EXPECT_FALSE(r.has_src("x.g")) << c.script;
    }
}

TEST_F(StdprogGen, AcceptedScripts)
{
    // These are the near misses of the errors above: a statement is fine once a sub-section is
    // open, a ':' makes a label only at the end of a line's first word, and the highest numbers,
    // form.50 and group.100, are still taken.
    const char *cases[] = {
        "field.a:\nbefore.input:\n  a = 1\n",        // a statement after a field's sub-section
        "before.program:\n\tdefault:\n  a = 1\n",      // default followed by ':' is no label
        "before.program:\n  a = b:c\n",                // a ':' inside a line
        "before.program:\n  x:y = 1\n",                // a letter after the ':'
        "source.header:\n  any text\nbefore.program:\n",
        "choice.anything:\non.choice:\n  a = 1\nchoice.anything.else:\n",
        "zoom.from.all:\nbefore.input:\n  a = 1\non.exit:\n  b = 2\n",
        "group.1:\ngroup.100:\nform.50:\nform.all:\ngroup.all:\ngroup.other:\nform.other:\nzoom.from.other:\n",
    };
    for (const char *c : cases) {
        r.source("x.s", c);
        auto res = r.gen({"-s", "x.s", "-c"});
        EXPECT_EQ(res.status, 0) << c << "\n" << res.err;
        // Only errors are excluded here, so a script may draw a warning and still pass.
        EXPECT_FALSE(has(res.err, "ERROR")) << c << "\n" << res.err;
    }
    r.source("x.s", "source.header:\n  secret header text\nbefore.program:\n  long a\n");
    ASSERT_EQ(r.gen({"-s", "x.s"}).status, 0);
    // Text under source.header is accepted but must not be copied into the generated source.
    EXPECT_FALSE(has(r.src("x.g"), "secret header text"));
}

TEST_F(StdprogGen, TheSixtyFirstErrorStopsTheScan)
{
    std::string text;
    for (int i = 1; i <= 70; ++i) text += "bad" + std::to_string(i) + ":\n";
    r.source("x.s", text);
    auto res = r.gen({"-s", "x.s"});
    EXPECT_EQ(res.status, 1);
    EXPECT_TRUE(has(res.err, "x.s(  61): ERROR: Label 'bad61' not expected within a section\nTo many errors \n"))
        << res.err;
    // The script goes on to bad70, so the absence of bad62 shows that the scan ended and did not
    // just stop printing.
    EXPECT_FALSE(has(res.err, "bad62")) << res.err;
}

// ------------------------------------------------------------ warnings

TEST_F(StdprogGen, StatementWordsOutOfPlaceWarn)
{
    // A word's permission depends on the main section as well as the sub-section: execute is fine
    // in after.choice of choice.start.set but not of choice.update.db. Words inside strings or
    // comments do not count. The word is nullptr where no warning may appear.
    struct Case {
        const char *script;
        const char *word;     // warned about in the last section, or nullptr
    } cases[] = {
        {"before.program:\n  display\n", "display"},
        {"after.program:\n  display\n", nullptr},
        {"choice.update.db:\nafter.choice:\n  execute\n", "execute"},
        {"choice.start.set:\nafter.choice:\n  execute\n", nullptr},
        {"field.a:\nbefore.input:\n  input.again\n", "input.again"},
        {"field.a:\nwhen.field.changes:\n  input.again\n", nullptr},
        {"field.a:\nafter.input:\n  make.current\n", nullptr},
        {"field.a:\non.input:\n  make.current\n", "make.current"},
        {"form.all:\nbefore.form:\n  make.current\n", nullptr},
        {"zoom.from.z:\non.exit:\n  marked\n", nullptr},
        {"zoom.from.z:\non.entry:\n  marked\n", "marked"},
        {"group.2:\ninit.group:\n  set.fields.default\n", nullptr},
        {"choice.start.set:\non.choice:\n  set.fields.default\n", "set.fields.default"},
        {"field.a:\nafter.zoom:\n  do.occ\n", nullptr},
        {"field.a:\nafter.zoom:\n  choice.again\n", "choice.again"},
        {"main.table.io:\nafter.read:\n  skip.io\n", nullptr},
        {"main.table.io:\nafter.write:\n  skip.io\n", "skip.io"},
        {"field.a:\ncheck.input:\n  before.update.check\n", nullptr},
        {"field.a:\nafter.input:\n  before.update.check\n", "before.update.check"},
        {"before.program:\n  end import export input\n", nullptr},
        {"before.program:\n  \"display\" | display\n", nullptr},
    };
    for (const Case &c : cases) {
        r.source("x.s", c.script);
        auto res = r.gen({"-s", "x.s", "-c"});
        EXPECT_EQ(res.status, 0) << c.script << res.err;
        if (c.word) {
            // Finds the last label of the script, which the warning must name. In
            // "choice.update.db:\nafter.choice:\n  execute\n" the last ":\n" ends after.choice,
            // the newline before it marks its start, and cutting at ':' leaves "after.choice".
            // With a single label there is no earlier newline, so the start is 0.
            std::string label = c.script;
            size_t end = label.rfind(":\n");
            label = label.substr(label.rfind('\n', end) == std::string::npos ? 0 : label.rfind('\n', end) + 1);
            label = label.substr(0, label.find(':'));
            EXPECT_TRUE(has(res.err, std::string("): Warning: 4GL-FUNCTION '") + c.word + "' not allowed in section '" +
                                         label + "'\n"))
                << c.script << "\n" << res.err;
            // The same script with -w must still succeed but say nothing, so the option silences
            // the warnings without changing the result.
            auto quiet = r.gen({"-w", "-s", "x.s", "-c"});
            EXPECT_EQ(quiet.status, 0);
            EXPECT_FALSE(has(quiet.err, "Warning")) << quiet.err;
        } else {
            EXPECT_FALSE(has(res.err, "Warning")) << c.script << "\n" << res.err;
        }
    }
}

// ------------------------------------------------------------ long scripts

TEST_F(StdprogGen, LineCountersPastSixteenBits)
{
    // 70,000 dropped labels, then a section whose label and lines lie past
    // 65,535 in the script and in the output.
    std::string text;
    for (int i = 0; i < 70000; ++i) text += "| note\ntype.1:\n";
    text += "before.program:\n  long a\nbad.label:\n";
    r.source("long.s", text);
    auto res = r.gen({"-s", "long.s"});
    EXPECT_EQ(res.status, 1);
    EXPECT_TRUE(has(res.err, "long.s(140003): ERROR: Label 'bad.label' not expected within a section\n")) << res.err;

    // Cutting off the bad label leaves a valid script with the same line numbers, so the second
    // run can check the directives the first one never wrote.
    text.resize(text.size() - std::string("bad.label:\n").size());
    r.source("long.s", text);
    res = r.gen({"-s", "long.s", "-o", "long.g"});
    ASSERT_EQ(res.status, 0) << res.err;
    std::string out = r.src("long.g");
    // each dropped label writes its comment: directive, two lines, directive
    EXPECT_TRUE(has(out, "# 139998 \"long.s\"\n\n| note\n# - 280003 \"long.g\"\n"
                         "function extern before.program()\n{\n# 140001 \"long.s\"\n\n  long a\n\n"
                         "# - 280010 \"long.g\"\n}\n"))
        << out.substr(out.size() > 600 ? out.size() - 600 : 0);
    expect_directives_true(out, "long.g", text, "long.s");
}

// ------------------------------------------------------------ SIGQUIT

TEST_F(StdprogGen, QuitWhileReadingAbortsWithoutOutput)
{
    // mkfifo does not create folders, and writing a file through the fixture makes sure that src
    // is there.
    r.source("other.s", "");
    std::string fifo = r.root.path("src/q.s");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The generator is started by hand because the test needs its process id for the signal. The
    // child keeps the test's own working folder, so all paths given to it are absolute.
    std::string prog = vse_test::bin_dir() + "/stdprog_gen";
    std::string out = r.root.path("src/q.g");
    pid_t pid = fork();
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        execl(prog.c_str(), prog.c_str(), "-s", fifo.c_str(), "-o", out.c_str(), static_cast<char *>(nullptr));
        // Reached only if the exec failed. _exit leaves without running the exit handlers and
        // cleanup copied from the test process, and 127 differs from the expected 1.
        _exit(127);
    }
    // The open returns once the generator has opened its script, after it
    // set up its handlers.
    int fd = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    // The signal is sent while the pipe is still empty, so the generator cannot have read the
    // script and finished before it arrives.
    ASSERT_EQ(kill(pid, SIGQUIT), 0);
    const std::string script = "before.program:\n  long a\n";
    // The script is complete and valid, so without the signal the run would succeed and write q.g.
    // Closing the pipe afterwards gives the reader its end of file, so it does not wait for more.
    ASSERT_EQ(write(fd, script.data(), script.size()), ssize_t(script.size()));
    close(fd);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // A normal exit shows that the generator handled SIGQUIT itself, since the default action
    // would have ended it by the signal.
    ASSERT_TRUE(WIFEXITED(status)) << status;
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_FALSE(r.has_src("q.g"));
}

// ------------------------------------------------------------ with vic

TEST_F(StdprogGen, VicCompilesTheOutputAndPointsAtTheScript)
{
    const std::string good =
        "| the program's data\n"
        "declaration:\n"
        "long counter\n"
        "before.program:\n"
        "  counter = 0\n"
        "field.custno:\n"
        "check.input:\n"
        "  counter = counter + 1\n"
        "choice.start.set:\n"
        "on.choice:\n"
        "  counter = 2\n"
        "functions:\n"
        "function helper()\n{\n  counter = 3\n}\n";
    r.source("prog.s", good);
    // Each option rewrites prog.g, and the compiler must accept every variant, with or without
    // directives.
    for (const char *option : {"-l", "-c", "-m", "-w"}) {
        auto res = r.gen({option, "-s", "prog.s"});
        ASSERT_EQ(res.status, 0) << res.err;
        auto v = r.vic({"prog.g"});
        EXPECT_EQ(v.status, 0) << option << "\n" << v.out << v.err;
    }
    auto res = r.gen({"-s", "prog.s"});
    ASSERT_EQ(res.status, 0) << res.err;

    std::string bad = good;
    bad.replace(bad.find("counter = 2"), 11, "undefined_name = 2");
    r.source("bad.s", bad);
    res = r.gen({"-s", "bad.s"});
    // The generator does not look up names, so it accepts this script, and the mistake is left for
    // the compiler to find.
    ASSERT_EQ(res.status, 0) << res.err;
    auto v = r.vic({"bad.g"});
    EXPECT_NE(v.status, 0);
    EXPECT_TRUE(has(v.out + v.err, "bad.s(  11): Error: 'undefined_name' not declared")) << v.out << v.err;
}

}  // namespace
