// Preprocessor: macros with and without arguments, conditionals through the
// expression language, includes through the search list, pragmas, and the
// limits that stop runaway input with a clear error.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "tests/support/vse_root.h"
#include "vic/tests/vic_driver.h"

using vse_test::ChildResult;

namespace {

// The texts of the scanned tokens, separated by blanks.
std::string texts(const std::string &out)
{
    // Each line of scanner output has the form line:token:text. Only the text is kept, so
    // "4:258:x1" gives "x1". The loop relies on a newline after the last line, because the next
    // start is taken from it.
    std::string all;
    size_t start = 0;
    while (start < out.size()) {
        size_t end = out.find('\n', start);
        std::string line = out.substr(start, end - start);
        // Only the first two colons separate fields. Searching from the left keeps a token that is
        // itself a colon whole, which the "mylabel : x" case needs.
        size_t second = line.find(':', line.find(':') + 1);
        if (!all.empty()) all += ' ';
        all += line.substr(second + 1);
        start = end + 1;
    }
    return all;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Every scan writes its text to the same src/prog.vc, which is why the expected messages name
// prog.vc. Extra files that a source includes must be written to root before the scan.
struct Pre : ::testing::Test {
    vse_test::VseRoot root;
    ChildResult scan(const std::string &text, const vic_test::Options &o = {})
    {
        return vic_test::scan_file(root.write("src/prog.vc", text), o);
    }
};

// The tokens field holds the scanned texts joined by single blanks, as texts() returns them, so
// string literals appear without their quotes. An empty tokens field marks a row that the loop
// skips.
struct MacroCase {
    const char *source;
    const char *tokens;
};
// The less obvious rules are these: a "^" line continues a definition across a comment line; "|"
// inside quotes is no comment; parameters are replaced inside string literals too; and m and m(x)
// live side by side, so "m m(5) m" gives "1 5 + 1 1". An ellipsis without arguments leaves its
// comma, as v(1) shows. Definitions of f with one and two parameters are separate, so #undef
// f(a,b) leaves f(a) usable. Names and identifiers come out in lower case, hence "up up".
const MacroCase macro_cases[] = {
    {"#define PI 3 | the constant\nx = PI\n", "x = 3"},
    {"#define LONGER 1 +\n| a comment line\n^ 2\ny LONGER\n", "y 1 + 2"},
    {"#define S \"a | b\"\nS\n", "a | b"},
    {"#define add(a, b) (a + b)\nadd( 1 , x*2 )\n", "( 1 + x * 2 )"},
    {"#define q(x) \"<x>\"\nq(7)\n", "<7>"},
    {"#define cat(a,b) a##b\ncat(foo, bar)\n", "foobar"},
    {"#define m 1\n#define m(x) x+1\nm m(5) m\n", "1 5 + 1 1"},
    {"#define none() 42\nnone()\n", "42"},
    {"#define v(a, ...) f(a, ...)\nv(1) v(1,2,3)\n", "f ( 1 , ) f ( 1 , 2 , 3 )"},
    {"#define inner 5\n#define outer(x) x inner\nouter(inner)\n", "5 5"},
    {"#define m(a) [a]\nm((1,2), \"x,y\")\n", ""},   // replaced below: two args
    {"#define r 1\n#define r 1\nr\n", "1"},
    {"#define u 1\n#undef u\nu\n", "u"},
    {"#define f(a,b) a\n#define f(a) a\n#undef f(a,b)\nf(9)\n", "9"},
    {"#define Case_A Up\ncase_a CASE_A\n", "up up"},
    {"#define LBL mylabel\nLBL: x\n", "mylabel : x"},
};

}  // namespace

TEST_F(Pre, MacrosWithAndWithoutArguments)
{
    for (const MacroCase &c : macro_cases) {
        // The bracket row has no expected tokens here; its two-argument forms are checked after
        // the loop.
        if (!c.tokens[0])
            continue;
        ChildResult r = scan(c.source);
        EXPECT_EQ(r.status, 0) << c.source << r.err;
        EXPECT_EQ(texts(r.out), c.tokens) << c.source;
    }
    // The body ends at "|", so only "[a" remains and the second argument does not show up in the
    // result.
    ChildResult r = scan("#define m(a, b) [a|b]\nm((1,2), \"x,y\")\n");
    EXPECT_EQ(texts(r.out), "[ ( 1 , 2 )") << "'|' starts a comment in the body; " << r.err;
    // With ";" in place of "|" both arguments become visible. Commas inside parentheses or quotes
    // do not split, so the call has exactly two arguments: (1,2) and "x,y".
    ChildResult p = scan("#define m(a, b) {a;b}\nm((1,2), \"x,y\")\n");
    EXPECT_EQ(texts(p.out), "{ ( 1 , 2 ) ; x,y }") << p.err;
}

TEST_F(Pre, ArgumentsOverSeveralLinesKeepLineNumbers)
{
    ChildResult r = scan("#define f(a, b) a b\nf(1,\n  2)\nnext\n");
    EXPECT_EQ(r.out, "2:292:1\n2:292:2\n4:258:next\n") << r.err;
}

TEST_F(Pre, RedefinitionWarnsAndTheNewBodyCounts)
{
    ChildResult r = scan("#define m 1\n#define m 1\n#define m 2\nm\n");
    EXPECT_EQ(texts(r.out), "2");
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(has(r.err, "prog.vc(   3): Warning(18): Macro 'm' redefined.\n")) << r.err;
    EXPECT_TRUE(has(r.err, "  1 warning   reported.")) << r.err;
}

// The message is searched for as a part of the error output, so a row may leave out the file and
// line prefix. The status is the expected exit status of the scan.
struct ErrorCase {
    const char *source;
    const char *message;
    int status;
};
// Messages must match letter by letter, "Marco" included. In the second row the plain f does not
// hide f(a), so f(1,2) is still checked against one parameter. A macro that names itself is
// expanded again until the stack limit stops it, unlike in C, where the name would be left alone.
// In the last row the bad character sits in the body but is reported where the macro is used.
static const ErrorCase error_cases[] = {
    {"#define f(a) a\nf(1,2)\n", "prog.vc(   2): Fatal Error: Macro 'f': Illegal number of arguments.", 1},
    {"#define f(a) a\n#define f 0\nf(1,2)\n", "Fatal Error: Macro 'f': Illegal number of arguments.", 1},
    {"#define v(a, b, ...) a\nv(1)\n",
     "Fatal Error: Macro 'v': Illegal number of arguments before ellipsis ( ,...).", 1},
    {"#define self self\nself\n", "Fatal Error: Macro recursion / Preprocessor stack overflow", 1},
    {"#define a b\n#define b a\na\n",
     "Fatal Error: Macro recursion / Preprocessor stack overflow (While expanding macro", 1},
    {"#define e(..., a) a\n", "Error: Marco 'e': ellipsis '...' should be the last argument.", 1},
    {"#define\n", "prog.vc(   1): Error: #define: Missing macro name.", 1},
    {"#undef\n", "Error: #undef: Missing macro name.", 1},
    {"#undef g(a,b)\n", "Error: #undef: Macro 'g(a,b)' not defined.", 1},
    {"#undef g\n", "Error: #undef: Macro 'g' not defined.", 1},
    {"#define s(x) x\ns(\"a\nb\")\n", "Fatal Error: Macro 's': New-line in string argument 1", 1},
    {"#define bad @\nx bad\n", "Error: Illegal char ASCII: @ (64) (While expanding macro 'bad')", 1},
};

TEST_F(Pre, MacroErrors)
{
    for (const ErrorCase &c : error_cases) {
        ChildResult r = scan(c.source);
        EXPECT_EQ(r.status, c.status) << c.source;
        EXPECT_TRUE(has(r.err, c.message)) << c.source << " -> " << r.err;
    }
}

TEST_F(Pre, MacroLimitsEndWithClearErrors)
{
    std::string many = "#define f(a) a\nf(";
    // The loop adds 256 arguments and the line after it one more, which makes 257 against the
    // limit of 255.
    for (int i = 0; i < 256; i++) many += "1,";
    many += "1)\n";
    ChildResult r = scan(many);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Fatal Error: Maximum number of macro arguments (255) exceeded")) << r.err;

    // A single argument of 5000 characters is refused by number, before the size of the whole
    // expansion matters.
    ChildResult big = scan("#define f(a) a\nf(" + std::string(5000, 'z') + ")\n");
    EXPECT_EQ(big.status, 1);
    EXPECT_TRUE(has(big.err, "Fatal Error: Macro 'f': Argument 1 too large")) << big.err;

    // 40 copies of a 4000-character argument would be 160000 characters.
    std::string body;
    // Each " x" in the body is one more copy of the argument. The argument of 4000 characters
    // passes the check on single arguments, so the message is about the macro as a whole.
    for (int i = 0; i < 40; i++) body += " x";
    ChildResult wide = scan("#define w(x)" + body + "\nw(" + std::string(4000, 'y') + ")\n");
    EXPECT_EQ(wide.status, 1);
    EXPECT_TRUE(has(wide.err, "Fatal Error: Macro 'w': too large.")) << wide.err;

    // Here the body itself is too long, so a one-character argument is enough to get the message.
    ChildResult part = scan("#define p(x) " + std::string(5000, 'k') + "\np(1)\n");
    EXPECT_TRUE(has(part.err, "Error: Macro 'p': too large.")) << part.err;
}

TEST_F(Pre, ConditionalsThroughTheExpressionLanguage)
{
    // Names starting with x must come through and names starting with n must not. The open quote
    // after n1 shows that skipped text raises no string error. An undefined B counts as false, and
    // W compares equal to the string "word". Inside "#if 0" the nested "#if 1" stays skipped, and
    // its #endif closes only the inner block, so the #else still belongs to the outer one. REL6_2
    // is defined without any line in this source.
    ChildResult r = scan("#define A 1\n"
                         "#define W word\n"
                         "#if A\n"
                         "x1\n"
                         "#else\n"
                         "n1 \"unclosed\n"
                         "#endif\n"
                         "#if B\n"
                         "n2\n"
                         "#elif A = 1\n"
                         "x2\n"
                         "#elif 1\n"
                         "n2b\n"
                         "#endif\n"
                         "#ifdef B or A\n"
                         "x3\n"
                         "#endif\n"
                         "#ifndef A\n"
                         "n4\n"
                         "#else\n"
                         "x4\n"
                         "#endif\n"
                         "#if W = \"word\" and not B | a comment\n"
                         "x5\n"
                         "#endif\n"
                         "#if 0\n"
                         "#if 1\n"
                         "n6\n"
                         "#endif\n"
                         "#else\n"
                         "x6\n"
                         "#endif\n"
                         "#ifdef REL6_2\n"
                         "x7\n"
                         "#endif\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "4:258:x1\n11:258:x2\n16:258:x3\n21:258:x4\n24:258:x5\n31:258:x6\n34:258:x7\n");
}

TEST_F(Pre, ConditionalErrors)
{
    // An #elif after #else is refused even though the block is open. For a block left open, the
    // message gives the line of its #if, not the end of the file where it is noticed.
    const ErrorCase cases[] = {
        {"#else\n", "prog.vc(   1): Error: #else: Not in conditional #if.. block", 1},
        {"#endif\n", "Error: #endif: Not in conditional #if.. block", 1},
        {"#elif 1\n", "Error: #elif: Not in conditional #if.. block", 1},
        {"#if 1\n#else\n#elif 1\n#endif\n", "prog.vc(   3): Error: #elif: Not allowed in #else block", 1},
        {"x\n#if 1\n#ifdef Q\n", "Error: missing #endif on #if.. at line 3", 1},
        {"#if\n#endif\n", "Error: #if: Missing argument after '#if'", 1},
        {"#ifdef | nothing\n#endif\n", "Error: #ifdef: Missing argument after '#ifdef'", 1},
        {"#if x := 1\n#endif\n", "Error: Assingment not possible in #if", 1},
        {"#if 1 +\n#endif\n", "Error: Syntax error in expression: value 0 assumed", 1},
    };
    for (const ErrorCase &c : cases) {
        ChildResult r = scan(c.source);
        EXPECT_EQ(r.status, c.status) << c.source;
        EXPECT_TRUE(has(r.err, c.message)) << c.source << " -> " << r.err;
    }
    // Two blocks stay open, and each gets its own message with the line of its opening directive.
    ChildResult two = scan("#if 1\n#if 0\n");
    EXPECT_TRUE(has(two.err, "Error: missing #endif on #if.. at line 2\n")) << two.err;
    EXPECT_LT(two.err.find("line 2"), two.err.find("line 1")) << "innermost first";
}

TEST_F(Pre, FortyNineNestedConditionalsAndNoMore)
{
    std::string ok, too_deep;
    // 49 levels is the deepest nesting accepted. The token in the middle shows that the innermost
    // block is active, and the matching #endif lines leave nothing open.
    for (int i = 0; i < 49; i++) ok += "#if 1\n";
    ok += "deep\n";
    for (int i = 0; i < 49; i++) ok += "#endif\n";
    ChildResult r = scan(ok);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(texts(r.out), "deep");

    for (int i = 0; i < 50; i++) too_deep += "#if 1\n";
    ChildResult f = scan(too_deep);
    EXPECT_EQ(f.status, 1);
    EXPECT_TRUE(has(f.err, "prog.vc(  50): Fatal Error: Nesting of conditional #if.. too deep")) << f.err;
}

TEST_F(Pre, IncludesThroughTheSearchList)
{
    // The file both.h exists in the standard folder and in "mine", so its text tells which folder
    // was searched first.
    root.write("include6.2/std.h", "from_std\n");
    root.write("include6.2/both.h", "both_std\n");
    std::string mine = root.path("mine");
    root.write("mine/both.h", "both_mine\n");
    root.write("src/local.h", "from_local\n#if 1\n");   // a conditional closed by the includer
    std::string text = "#include <std.h>\n"
                       "#include <both.h>\n"
                       "#include \"local.h\"\n"
                       "#endif\n"
                       "#include <local.h>\n"
                       "#include \"local.h\"\n"
                       "last\n";
    // The file is written here rather than through scan() because the same path is used with
    // options that set the search list and the working directory.
    std::string path = root.write("src/prog.vc", text);
    vic_test::Options o;
    o.include_dirs = mine + ":";
    // The working directory becomes src, so that the bare name "local.h" leads to the file there.
    // The "!" uses the result of chdir, since a cast to void alone does not silence the
    // unused-result warning in GCC.
    o.before = [dir = root.path("src")] { (void)!chdir(dir.c_str()); };
    ChildResult r = vic_test::scan_file(path, o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1:258:from_std\n1:258:both_mine\n1:258:from_local\n7:258:last\n");
}

TEST_F(Pre, IncludeMessagesNameTheIncludedFile)
{
    root.write("include6.2/bad.h", "\n\n@\n");
    ChildResult r = scan("a\n#include <bad.h>\nb @\n");
    EXPECT_TRUE(has(r.err, "bad.h(   3): Error: Illegal char ASCII: @ (64)\n"
                           "prog.vc(   3): Error: Illegal char ASCII: @ (64)\n"))
        << r.err;
}

TEST_F(Pre, IncludeCyclesAndDepth)
{
    // A cycle ends because every name is read once.
    root.write("include6.2/a.h", "in_a\n#include <b.h>\n");
    // b.h names a.h again while a.h is still open; that include adds nothing, and the scan goes on
    // to "end".
    root.write("include6.2/b.h", "in_b\n#include <a.h>\n");
    ChildResult cycle = scan("#include <a.h>\nend\n");
    EXPECT_EQ(cycle.status, 0) << cycle.err;
    EXPECT_EQ(texts(cycle.out), "in_a in_b end");

    // 101 nested levels stop with the stack overflow.
    for (int i = 0; i < 101; i++)
        root.write("include6.2/n" + std::to_string(i) + ".h",
                   "#include <n" + std::to_string(i + 1) + ".h>\n");
    // The chain runs from n0.h to n100.h, and the last file names n101.h, which is not written.
    // The nesting limit has to stop the scan before that name is opened, or the message would be
    // about a missing input file.
    ChildResult deep = scan("#include <n0.h>\n");
    EXPECT_EQ(deep.status, 1);
    EXPECT_TRUE(has(deep.err, "Fatal Error: Macro recursion / Preprocessor stack overflow")) << deep.err;
}

TEST_F(Pre, IncludeErrors)
{
    const ErrorCase cases[] = {
        {"#include (x.h)\n", "Error: #include (file) not expected, use \"file\" or <file>", 1},
        {"#include\n", "Error: #include: Filename not specified", 1},
        {"#include <x.h\n", "Error: #include: Missing '>'", 1},
        {"#include <nowhere.h>\n", "Fatal Error: Can't open input file", 1},
        {"#pragma novic_stdlib\n#include <vic_stdlib>\n",
         "Warning(13): System library <vic_stdlib> NOT included !.", 0},
    };
    for (const ErrorCase &c : cases) {
        ChildResult r = scan(c.source);
        EXPECT_EQ(r.status, c.status) << c.source;
        EXPECT_TRUE(has(r.err, c.message)) << c.source << " -> " << r.err;
    }
}

TEST_F(Pre, Pragmas)
{
    // The warning comes after nowarnings in the same file, so "hidden" must be absent from the
    // expected messages and from the warning count.
    root.write("include6.2/quiet.h", "#pragma nowarnings\n#pragma warning hidden\n");
    std::string path = root.write("src/prog.vc",
                                  "#pragma warning 100% sure\n"
                                  "#include <quiet.h>\n"
                                  "#pragma used dll \"mylib\"\n"
                                  "#pragma notransactions\n"
                                  "#pragma notransactions\n"
                                  "#pragma sticky | comment\n"
                                  "#pragma variant=3\n"
                                  "#pragma variant=33\n"
                                  "#pragma used table\n"
                                  "#pragma bogus\n"
                                  "#pragma nodebug\n"
                                  "#pragma fatal stop %d here\n"
                                  "never\n");
    // The child runs the scan by hand instead of through scan(), because the switches in vic have
    // to be printed after the last token and exist only in that process.
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        start_file(path.c_str());
        while (vicyacc_lex()) {
        }
        printf("dll=%s trans=%d sticky=%d variant=%s debug=%d\n",
               vic.dll_list ? static_cast<const char *>(vic.dll_list->value) : "-",
               vic.transactions_switch, vic.sticky_switch, vic.variant, vic.debug_switch);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");   // the fatal pragma ends the compile
    EXPECT_EQ(r.err,
              "prog.vc(   1): Warning(15): 100% sure\n"
              "prog.vc(   5): Error: '#pragma notransactions'  already defined.\n"
              "prog.vc(   8): Error: Unknown #pragma variant=33\n"
              "prog.vc(   9): Error: Unknown #pragma used table\n"
              "prog.vc(  10): Error: Unknown #pragma bogus\n"
              "prog.vc(  12): Fatal Error: stop %d here\n"
              "\n  1 warning   reported.\n  5 ERRORS    REPORTED.\n\n");

    std::string ok = root.write("src/ok.vc", "#pragma used dll \"mylib\"\n#pragma notransactions\n"
                                             "#pragma sticky\n#pragma variant=3\n#pragma nodebug\n");
    ChildResult s = vse_test::in_child([&] {
        vic_test::start_compile({});
        start_file(ok.c_str());
        while (vicyacc_lex()) {
        }
        printf("dll=%s trans=%d sticky=%d variant=%s debug=%d\n",
               vic.dll_list ? static_cast<const char *>(vic.dll_list->value) : "-",
               vic.transactions_switch, vic.sticky_switch, vic.variant, vic.debug_switch);
        return 0;
    });
    EXPECT_EQ(s.out, "dll=mylib trans=0 sticky=1 variant=3 debug=1\n")
        << "debug is per file: restored when the file ends; " << s.err;
}

TEST_F(Pre, CommandLineMacros)
{
    vic_test::Options o;
    o.before = [] {
        compile_commandline_macro("DEBUG=2");
        compile_commandline_macro("FLAG");
        compile_pragma("variant=5");
    };
    std::string path = root.write("src/prog.vc", "debug flag rel6_2\n");
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile(o);
        start_file(path.c_str());
        while (vicyacc_lex())
            printf("%s ", vic.current_token->name);
        // Each command-line macro also leaves an identification string in this list. REL6_2 comes
        // first, so it was defined before the hook ran.
        for (VicListLink *l = vic.ident_head; l; l = l->next)
            printf("[%s]", static_cast<const char *>(l->value));
        printf(" %s\n", vic.variant);
        return 0;
    });
    EXPECT_EQ(r.out, "2 1 1 [@(#)-DREL6_2][@(#)-DDEBUG=2][@(#)-DFLAG] 5\n") << r.err;
}

TEST(VicPreproc, IncludeSearchList)
{
    // This test works on the global vic directly, without a child process, so it sets the
    // structure up first.
    init_vic_struct();
    // The trailing colon adds no empty entry: two folders from the text and the two standard ones
    // make four. The standard entries follow the given folders and keep their variables
    // unexpanded, and a null pointer ends the list.
    build_include_search_list("/a:/b/c:");
    ASSERT_EQ(vic.include_count, 4);
    EXPECT_STREQ(vic.include_list[0], "/a");
    EXPECT_STREQ(vic.include_list[1], "/b/c");
    EXPECT_STREQ(vic.include_list[2], "${VSE}/include6.2");
    EXPECT_STREQ(vic.include_list[3], "${VSE_REM}!${VSE}/include6.2");
    EXPECT_EQ(vic.include_list[4], nullptr);
}

TEST_F(Pre, PreprocessedSourceWithoutTheStandardIncludes)
{
    root.write("include6.2/vic_std.h", "#define STDM 7\n#define SF(a) a+1\nin_std\n");
    std::string path = root.write("src/prog.vc", "#include <vic_std.h>\n#define MINE 3\n"
                                                 "x = STDM SF(2) MINE | note\n");
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        // These switches are set before start_file so that they hold from the first line of the
        // source.
        vic.lex_debug = 1;
        vic.options |= VIC_OPT_PREPROC_NOSTD;
        vic.output_on = 1;
        start_file(path.c_str());
        while (vicyacc_lex()) {
        }
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The include is printed as a directive instead of the text of the header. MINE, defined in
    // the source itself, is replaced by 3, while STDM and SF from the header keep their names, in
    // lower case. Comments are passed through.
    EXPECT_TRUE(has(r.out, "#include <vic_std.h>\n")) << r.out;
    EXPECT_TRUE(has(r.out, "#define mine\t3\n")) << r.out;
    EXPECT_TRUE(has(r.out, "x = stdm sf( 2) 3 | note\n")) << r.out;
    EXPECT_FALSE(has(r.out, "in_std")) << r.out;
    // STDM stays unexpanded (the temporary folder's name may hold a 7 of its own).
    EXPECT_FALSE(has(r.out, "= 7")) << r.out;
}
