// The compiler's driver as a user runs it: the real `vic` and `vic_pre`
// binaries in an installation root with its shared-memory area, their
// command-line errors, usage, exit codes, output switches and reports.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

// Plain, case-sensitive substring search. It tells that a wording occurs, not where or how often,
// so checks on position or exact text use EXPECT_EQ instead.
bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// VicPrePrintsTheTokensAndStillCompiles looks for the call line with its two leading blanks, so a
// change to the indentation here must be made there too.
const char kGood[] =
    "long a\n"
    "function main()\n{\n"
    "  a = 1\n"
    "  vsh.mesg$(a)\n"
    "}\n";
// Warning of level 4: a long divided by a long.
const char kWarns[] =
    "long a\n"
    "function main()\n{\n"
    "  a = 7 / 2\n"
    "}\n";
// The variable b is assigned without being declared. The assignment is the third line of the
// source, which is the number ExitCodeSaysWhetherErrorsWereReported expects in the message.
const char kBad[] =
    "function main()\n{\n"
    "  b = 1\n"
    "}\n";

// GoogleTest builds a new fixture object for each test, so every test starts with its own root and
// these three freshly written sources.
struct VicDriver : ::testing::Test {
    vic_test::VicRoot v;
    void SetUp() override
    {
        v.source("good.4gl", kGood);
        v.source("warns.4gl", kWarns);
        v.source("bad.4gl", kBad);
    }
};

}  // namespace

TEST_F(VicDriver, UsageWhenNoSourceIsNamed)
{
    // In the second case "prog" is consumed as the value of -o, so it does not count as a source
    // and the usage is still printed.
    for (auto args : {std::vector<std::string>{}, std::vector<std::string>{"-o", "prog"}}) {
        auto r = v.vic(args);
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_TRUE(has(r.err, "\nUsage: ")) << r.err;
        EXPECT_TRUE(has(r.err, "[-ilpstzEV] [-u[level] -f fn] [-w[level]] [-Idir[:dir ...] [-Dmacro[=value]] "
                               "[-d dll[:dll ...] [ -pacc pack_comb ] source [-o object] [ -qo outfile ] "
                               "[ -qe errfile ]\n\n   -i: Assembler output in <source>.i\n"))
            << r.err;
        EXPECT_TRUE(has(r.err, "-T num: Add 'num' as Tools Interface Version number to the object\n")) << r.err;
        EXPECT_FALSE(has(r.err, "-WA")) << r.err;
    }
}

TEST_F(VicDriver, IllegalOptionBeforeTheSourceEndsTheArguments)
{
    // With no source named yet, an illegal letter ends the run: the later "good.4gl" is not
    // compiled, and the usage follows the message.
    auto r = v.vic({"-k", "good.4gl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "vic: illegal option k\n")) << r.err;
    EXPECT_TRUE(has(r.err, "\nUsage: ")) << r.err;
    // The other letters of the word are still read; "-sk" sets -s first.
    r = v.vic({"good.4gl", "-ks"});
    // The source came first this time, so the letter k is only reported. The s in the same word
    // still takes effect, which the symbol table on stdout shows.
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "vic: illegal option k\n")) << r.err;
    EXPECT_TRUE(has(r.out, "SYMBOLTABLE")) << r.out;
}

TEST_F(VicDriver, IllegalOptionAfterTheSourceStillCompiles)
{
    auto r = v.vic({"good.4gl", "-k"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "vic: illegal option k\n")) << r.err;
    EXPECT_FALSE(has(r.err, "Usage")) << r.err;
}

TEST_F(VicDriver, BadQOptionsPrintUsageAndExitOne)
{
    struct Case { const char *arg, *message; };
    // The message quotes what follows the dash: "q" alone, or both letters "qz". Either way the
    // run ends with 1 although the source itself would compile.
    for (const Case &c : {Case{"-q", "vic: illegal option q\n"}, Case{"-qz", "vic: illegal option qz\n"}}) {
        auto r = v.vic({c.arg, "good.4gl"});
        EXPECT_EQ(r.status, 1) << c.arg;
        EXPECT_TRUE(has(r.err, c.message)) << r.err;
        EXPECT_TRUE(has(r.err, "\nUsage: ")) << r.err;
    }
    // The directories in the path do not exist, so the open fails with errno 2 (ENOENT), and the
    // message must carry both the path and the number.
    auto r = v.vic({"-qo", v.root.path("no/such/dir/out"), "good.4gl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Cannot redirect output: " + v.root.path("no/such/dir/out") + " open failed errno 2\n"))
        << r.err;
}

TEST_F(VicDriver, RedirectionsTakeOverTheStreams)
{
    // -qo with the name in the same word, -qe with the name in the next one.
    auto r = v.vic({"-s", "-qo" + v.root.path("tmp/out"), "-qe", v.root.path("tmp/err"), "-qx",
                    v.root.path("tmp/x"), "warns.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Both captured streams must be empty: the symbol table has gone to the -qo file and the
    // warning to the -qe file, as the reads below confirm.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(has(v.root.read("tmp/out"), "SYMBOLTABLE"));
    EXPECT_TRUE(has(v.root.read("tmp/err"), "A long divided by a long also gives a long."));
    // The -qx file is created even though this run writes nothing to it, so existence and
    // emptiness are checked separately.
    EXPECT_TRUE(v.root.exists("tmp/x"));
    EXPECT_EQ(v.root.read("tmp/x"), "");
}

TEST_F(VicDriver, WhereUsedNeedsAFile)
{
    auto r = v.vic({"-u", "good.4gl"});
    EXPECT_EQ(r.status, 1);
    // The whole of stderr is compared, so neither a usage text nor any other message may accompany
    // this line.
    EXPECT_EQ(r.err, "Missing -f filename for 'where used' output\n");
}

TEST_F(VicDriver, VersionBlockExitsZero)
{
    // No source is named here, yet this is not a usage error: the version goes to stderr and the
    // exit code is 0.
    for (const char *opt : {"-V", "-v"}) {
        auto r = v.vic({opt});
        EXPECT_EQ(r.status, 0) << opt;
        EXPECT_FALSE(r.err.empty());
        EXPECT_FALSE(has(r.err, "Usage"));
    }
}

TEST_F(VicDriver, TokenTraceOptionsAreFatalInVic)
{
    for (const char *opt : {"-E", "-t"}) {
        auto r = v.vic({opt, "good.4gl"});
        EXPECT_EQ(r.status, 1) << opt;
        EXPECT_TRUE(has(r.err, "Vic not compiled with -DLEXDEBUG. Use vic_pre instead")) << r.err;
    }
}

TEST_F(VicDriver, VicPrePrintsTheTokensAndStillCompiles)
{
    // The second argument selects the binary in the root. The token trace goes to stdout and the
    // notice about the slower build to stderr, so the two are checked on different streams.
    auto r = v.vic({"-E", "good.4gl"}, "vic_pre");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "vic compiled with -DLEXDEBUG. (slower)")) << r.err;
    EXPECT_TRUE(has(r.out, "vsh.mesg$")) << r.out;
    EXPECT_TRUE(has(r.out, "main")) << r.out;
    // -E1: the preprocessed source without the standard includes.
    r = v.vic({"-E1", "good.4gl"}, "vic_pre");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "# 1 \"good.4gl\"\n")) << r.out;
    EXPECT_TRUE(has(r.out, "  vsh.mesg$(a)\n")) << r.out;
    // The prototypes in the generated standard include start with "function global", so their
    // absence shows that the include's text was left out of the output.
    EXPECT_FALSE(has(r.out, "function global")) << r.out;
}

TEST_F(VicDriver, ExitCodeSaysWhetherErrorsWereReported)
{
    auto r = v.vic({"good.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = v.vic({"warns.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    // The line number is right-aligned in four columns, hence three blanks before the 4. The
    // division stands on the fourth line of the source.
    EXPECT_TRUE(has(r.err, "warns.4gl(   4): ")) << r.err;
    EXPECT_TRUE(has(r.err, "  1 warning   reported.")) << r.err;
    r = v.vic({"bad.4gl"});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "bad.4gl(   3): ")) << r.err;
    EXPECT_TRUE(has(r.err, "ERROR")) << r.err;
}

TEST_F(VicDriver, WarningSwitches)
{
    // -w: nothing shown, counted as suppressed; -w4: only level 4 off; -w -W: all on again.
    auto r = v.vic({"-w", "warns.4gl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(has(r.err, "A long divided")) << r.err;
    // Suppressing a warning does not hide that there was one: the closing report still mentions
    // it.
    EXPECT_TRUE(has(r.err, "suppressed due to  -w option(s).")) << r.err;
    r = v.vic({"-w4", "warns.4gl"});
    EXPECT_FALSE(has(r.err, "A long divided")) << r.err;
    // The division warning has level 4, so -w4 hides it while -w3 switches off another level and
    // leaves it visible.
    r = v.vic({"-w3", "warns.4gl"});
    EXPECT_TRUE(has(r.err, "A long divided")) << r.err;
    // Here the order matters: -W comes after -w and undoes it.
    r = v.vic({"-w", "-W", "warns.4gl"});
    EXPECT_TRUE(has(r.err, "A long divided")) << r.err;
}

TEST_F(VicDriver, SymbolTableAlsoAfterErrors)
{
    // The table is still printed on stdout when the compile fails, so it can be used to look into
    // the error.
    auto r = v.vic({"-s", "bad.4gl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "\nSYMBOLTABLE\n-----------\n")) << r.out;
}

TEST_F(VicDriver, MacrosAndPragmasFromTheCommandLine)
{
    v.source("macro.4gl",
             "long a\nfunction main()\n{\n#if answer = 42\n  a = 1\n#else\n  a = undefined_name\n#endif\n}\n");
    // With the macro set, the #if branch "a = 1" is compiled. Without it, the run below takes the
    // #else branch, whose undeclared name is an error, so the two exit codes show which branch was
    // read.
    auto r = v.vic({"-Danswer=42", "macro.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    r = v.vic({"macro.4gl"});
    EXPECT_EQ(r.status, 1) << r.err;
    // -P fatal: a pragma applied before the source is read.
    r = v.vic({"-P", "fatal stop here", "good.4gl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "stop here")) << r.err;
}

TEST_F(VicDriver, PaccAtTheEndIsIgnored)
{
    auto r = v.vic({"good.4gl", "-pacc"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Followed by a word, -pacc takes it as its value. "b61" is therefore not mistaken for the
    // source.
    r = v.vic({"-pacc", "b61", "good.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(VicDriver, NoObjectWithVicNoOutput)
{
    auto r = v.vic({"-o", "prog", "good.4gl"}, "vic", {{"VIC_NO_OUTPUT", "1"}});
    EXPECT_EQ(r.status, 0) << r.err;
    // The compile itself succeeds, so only the missing file shows that the variable took effect.
    EXPECT_FALSE(v.root.exists("src/prog"));
    // 0 is not set.
    r = v.vic({"-o", "prog", "good.4gl"}, "vic", {{"VIC_NO_OUTPUT", "0"}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(v.root.exists("src/prog")) << r.err;
}

TEST_F(VicDriver, ListingOrObjectTheLaterOptionWins)
{
    // Asking for a listing and for an object exclude each other; the two runs differ only in the
    // order of -i and -o.
    auto r = v.vic({"-i", "-o", "prog", "good.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(v.root.exists("src/prog")) << r.err;
    EXPECT_FALSE(v.root.exists("src/good.4gl.i"));
    // The object of the first run has to go, or the check below that the second run wrote none
    // would find the old file.
    std::remove(v.root.path("src/prog").c_str());
    r = v.vic({"-o", "prog", "-i", "good.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(v.root.exists("src/prog"));
    EXPECT_TRUE(v.root.exists("src/good.4gl.i")) << r.err;
}

TEST_F(VicDriver, NoObjectAfterErrors)
{
    // The source has an error, so the name given with -o must not appear as a file, not even a
    // partial one.
    auto r = v.vic({"-o", "prog", "bad.4gl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(v.root.exists("src/prog"));
}

TEST(VicDriverNoArea, FatalWithoutSharedMemory)
{
    // A root made with false has no shared-memory area. The test stands outside the fixture
    // because VicDriver builds its root with the default.
    vic_test::VicRoot v(false);
    v.source("good.4gl", kGood);
    auto r = v.vic({"good.4gl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Shared Memory not available.")) << r.err;
}

TEST_F(VicDriver, ListingShowsFoldedAndPeepholedCode)
{
    v.source("fold.4gl",
             "long a, b, c\n"
             "function main()\n{\n"
             "  a = 2 + 3 * 4\n"   // constant folding: one push of 14
             "  b = a + 1\n"       // peephole: push and add become an increment into the top
             "  c = b\n"           // peephole: push, push, move become one move
             "}\n");
    auto r = v.vic({"-i", "fold.4gl"});
    // ASSERT ends the test here, since without a successful compile there is no listing worth
    // reading.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string listing = v.root.read("src/fold.4gl.i");
    EXPECT_TRUE(has(listing, "Instructions from programm: fold.4gl")) << listing;
    EXPECT_TRUE(has(listing, "function main:")) << listing;
    // 3 * 4 is folded to 12 and 2 + 12 to 14, so a single byte push remains and no MUL may be
    // listed.
    EXPECT_TRUE(has(listing, "PUSHBYTE   14\n")) << listing;
    EXPECT_FALSE(has(listing, "MUL")) << listing;
    EXPECT_TRUE(has(listing, "TX_INCR    a\n")) << listing;
    EXPECT_TRUE(has(listing, "XY_MOV_B   c   b\n")) << listing;
    // The source contains no call of exit; the compiler adds this one itself.
    EXPECT_TRUE(has(listing, "JSR_0P     exit")) << listing;
    EXPECT_FALSE(v.root.exists("src/fold")) << "a listing and no object";
}

TEST_F(VicDriver, WhereUsedFileAndNotUsedWarnings)
{
    v.source("local.inc", "long from_include\n");
    v.source("wu.4gl",
             "#include \"local.inc\"\n"
             "long a, unused\n"
             "function main()\n{\n"
             "  a = from_include\n"
             "}\n");
    auto r = v.vic({"-u", "-f", "wu.txt", "wu.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(v.root.read("src/wu.txt"), "wu.4gl|1|local.inc\n");
    EXPECT_TRUE(has(r.err, "wu.4gl(   2): Warning(1): 'unused' declared but never used.")) << r.err;
    // The variable a is only assigned and never read, and that already counts as a use.
    EXPECT_FALSE(has(r.err, "'a' declared but never used")) << r.err;
    // Without -u no where-used file, the warnings all the same.
    r = v.vic({"wu.4gl"});
    EXPECT_TRUE(has(r.err, "'unused' declared but never used.")) << r.err;
}

TEST_F(VicDriver, LanguageArgumentMarksTheMessageItFollows)
{
    // A system header declares a message function whose second parameter is
    // the language ("whereused" with a string: its first letter, 'l').
    v.root.write("sys/vic_msgs", "function global msg.text(string m whereused 5, string lang whereused \"l\")\n");
    v.source("lang.4gl",
             "#include <vic_msgs>\n"
             "function main()\n{\n"
             "  msg.text(\"withlang\", \"en\")\n"
             "}\n");
    auto r = v.vic({"-I", v.root.path("sys"), "-u", "-f", "wu.txt", "lang.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(v.root.read("src/wu.txt"), "lang.4gl|5|withlang|lang\n");
}

TEST_F(VicDriver, NoLibraryIncludeWithThePragma)
{
    // Without "vic_stdlib" no object-initialisation function is made or called.
    auto r = v.vic({"-P", "novic_stdlib", "-i", "good.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "System library <vic_stdlib> NOT included !.")) << r.err;
    std::string listing = v.root.read("src/good.4gl.i");
    EXPECT_FALSE(has(listing, "__initialize_object")) << listing;
    EXPECT_TRUE(has(listing, "function main:")) << listing;
    r = v.vic({"-i", "good.4gl"});
    EXPECT_TRUE(has(v.root.read("src/good.4gl.i"), "F_JSR_0P   __initialize_object")) << r.err;
}

TEST_F(VicDriver, IncludeDirectoriesComeBeforeTheStandardOnes)
{
    // Each directory holds just one of the two includes, so the source compiles only if both are
    // searched.
    v.root.write("inc1/defs.inc", "long from_one\n");
    v.root.write("inc2/more.inc", "long from_two\n");
    v.source("inc.4gl",
             "#include <defs.inc>\n#include <more.inc>\n"
             "function main()\n{\n  from_one = 1\n  from_two = 2\n}\n");
    auto r = v.vic({"-I" + v.root.path("inc1") + ":" + v.root.path("inc2"), "inc.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    // A second -I adds to the first. If it replaced it, defs.inc in inc1 would no longer be found.
    r = v.vic({"-I", v.root.path("inc1"), "-I", v.root.path("inc2"), "inc.4gl"});
    EXPECT_EQ(r.status, 0) << r.err;
    // Without -I the includes are not found, which shows that the two successful runs owe their
    // result to the option.
    r = v.vic({"inc.4gl"});
    EXPECT_EQ(r.status, 1) << r.err;
}
