// Scanner and keyword table: every keyword, operators, names and labels,
// numbers, strings, comments and continuation lines, directives the parser
// sees, the text limits, multibyte names and the raw readers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/support/vse_root.h"
#include "vic/tests/vic_driver.h"

using vse_test::ChildResult;

namespace {

// Each test gets its own VseRoot, because gtest builds a new fixture object for every test. scan
// puts the text at src/prog.vc, runs the scanner over it and hands back what the run printed: one
// line per token on out, written as line number, token number and name ("1:258:x"), the messages
// on err, and the exit status. Tests that need the symbols themselves instead of their printed
// form use in_child with start_compile, start_file and then vicyacc_lex, in that order.
struct Fixture : ::testing::Test {
    vse_test::VseRoot root;
    ChildResult scan(const std::string &text, const vic_test::Options &o = {})
    {
        return vic_test::scan_file(root.write("src/prog.vc", text), o);
    }
};

}  // namespace

// The keyword table as the language defines it, in table order.
struct KeywordCase {
    // Lower-case spelling, which is also how the scanner prints the keyword when the source has it
    // in capitals.
    const char *name;
    int token;
};
// The order counts, since the first test compares by index. Token numbers may repeat: stop and end
// are both 295, and ne, ge, gt, le and lt are all 274, so a token alone does not always identify
// the word.
static const KeywordCase keyword_cases[] = {
    {"default", 325}, {"eq", 273}, {"ne", 274}, {"ge", 274}, {"gt", 274}, {"le", 274},
    {"lt", 274}, {"and", 271}, {"at", 311}, {"base", 312}, {"based", 307}, {"break", 326},
    {"bset", 338}, {"call", 315}, {"case", 321}, {"common", 318}, {"const", 344},
    {"continue", 327}, {"dllusage", 347}, {"enddllusage", 348}, {"functionusage", 349},
    {"endfunctionusage", 350}, {"dim", 306}, {"domain", 302}, {"domainof", 304},
    {"double", 300}, {"else", 259}, {"end", 295}, {"stop", 295}, {"endcase", 322},
    {"endfor", 288}, {"endif", 282}, {"endselect", 358}, {"endwhile", 320}, {"etol", 336},
    {"extern", 309}, {"empty", 332}, {"fixed", 308}, {"function", 333}, {"for", 283},
    {"global", 298}, {"goto", 284}, {"if", 285}, {"in", 275}, {"input", 317}, {"long", 299},
    {"ltoe", 337}, {"mb", 345}, {"multibyte", 345}, {"not", 272}, {"on", 305}, {"or", 270},
    {"print", 289}, {"prompt", 316}, {"reference", 334}, {"ref", 334}, {"repeat", 323},
    {"return", 314}, {"select", 351}, {"selectbind", 353}, {"selectdo", 354},
    {"selectempty", 355}, {"selecterror", 356}, {"selecteos", 357}, {"selectid", 346},
    {"bindinput", 361}, {"update", 359}, {"updateempty", 363}, {"updateerror", 362},
    {"endupdate", 366}, {"delete", 360}, {"deleteempty", 365}, {"deleteerror", 364},
    {"enddelete", 367}, {"static", 341}, {"step", 290}, {"string", 297}, {"table", 301},
    {"then", 291}, {"to", 294}, {"until", 324}, {"void", 335}, {"wherebind", 352},
    {"whereused", 342}, {"while", 319}, {"__file__", 368}, {"__line__", 369},
    {"__date__", 370}, {"__time__", 371}, {"__enable_yacc_debug", 374},
    {"__disable_yacc_debug", 375}, {"__function__", 372}, {"__object__", 373},
};

TEST(VicKeywords, TableHoldsEveryKeywordInOrder)
{
    // This has to be an ASSERT: the loop below indexes keyword_cases up to VIC_KEYWORD_COUNT and
    // would run past its end if the two sizes differed.
    ASSERT_EQ(std::size(keyword_cases), size_t(VIC_KEYWORD_COUNT));
    for (int i = 0; i < VIC_KEYWORD_COUNT; i++) {
        EXPECT_STREQ(keyword[i].name, keyword_cases[i].name) << i;
        EXPECT_EQ(keyword[i].token, keyword_cases[i].token) << keyword_cases[i].name;
    }
    // The entry behind the last keyword has token 0, so keyword holds one element more than
    // VIC_KEYWORD_COUNT.
    EXPECT_EQ(keyword[VIC_KEYWORD_COUNT].token, 0);

    // The lookups below search the symbol table, so both set-up calls have to come first. The
    // checks above read only the static array.
    init_vic_struct();
    init_keytab();
    for (const KeywordCase &k : keyword_cases) {
        CompilerSymbol *s = lookflags(nullptr, k.name, VIC_LOOKUP_NAMES);
        ASSERT_NE(s, nullptr) << k.name;
        EXPECT_EQ(s->token, k.token) << k.name;
        EXPECT_TRUE(s->flags & KEYWORD) << k.name;
    }
    // Comparing with the address shows that the lookup gives back the table entry itself and not a
    // copy. It also shows that a keyword is found with the label lookup as well as with the name
    // lookup.
    EXPECT_EQ(lookflags(nullptr, "default", VIC_LOOKUP_LABELS), &keyword[0]);
    // Five of these six words share token 274, so number is what tells one comparison from
    // another: ge carries 61 and gt 62.
    const struct { const char *name; int code; } branches[] = {
        {"eq", 64}, {"ne", 63}, {"ge", 61}, {"gt", 62}, {"le", 59}, {"lt", 60}};
    for (const auto &b : branches)
        EXPECT_EQ(lookflags(nullptr, b.name, KEYWORD)->number, b.code) << b.name;
    // p_or is asserted before its token is read, since a null pointer here would crash the test
    // program instead of failing one test.
    ASSERT_NE(p_or, nullptr);
    EXPECT_EQ(p_or->token, 270);
    EXPECT_EQ(p_and->token, 271);
}

TEST_F(Fixture, EveryKeywordScansToItsToken)
{
    std::string text, want;
    int line = 1;
    // Every keyword gets a source line of its own, so a wrong token shows up with the number of
    // its line. The first round adds "x DEFAULT" to text and "1:258:x" and "1:325:default" to
    // want.
    for (const KeywordCase &k : keyword_cases) {
        // Written in capitals: keywords are case-insensitive like every name.
        std::string upper = k.name;
        // toupper leaves underscores as they are, so __file__ becomes __FILE__.
        for (char &c : upper) c = static_cast<char>(toupper(c));
        text += "x " + upper + "\n";
        want += std::to_string(line) + ":258:x\n" + std::to_string(line) + ":" +
                std::to_string(k.token) + ":" + k.name + "\n";
        line++;
    }
    ChildResult r = scan(text);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, want);
}

TEST_F(Fixture, OperatorsAndPunctuation)
{
    // The first three spellings are variants: => is printed as >=, =< as <= and >< as <>. The
    // comparisons all come out as 274 except the plain =, which has 273 to itself.
    ChildResult r = scan("=> =< >< <> >= <= > < = + - * / \\ & ( ) [ ] { } , ; ? : ...\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "1:274:>=\n1:274:<=\n1:274:<>\n1:274:<>\n1:274:>=\n1:274:<=\n1:274:>\n1:274:<\n"
              "1:273:=\n1:276:+\n1:276:-\n1:278:*\n1:278:/\n1:278:\\\n1:277:&\n1:264:(\n"
              "1:265:)\n1:266:[\n1:267:]\n1:262:{\n1:263:}\n1:269:,\n1:268:;\n1:260:?\n"
              "1:261::\n1:340:...\n");
    // The printed lines do not show number and number2, so they are checked on the symbols
    // directly. p_eq has 64 and p_lt 60, the same codes that the words eq and lt carry in the
    // keyword table.
    EXPECT_EQ(p_add.number, 21);
    EXPECT_EQ(p_add.number2, 30);
    EXPECT_EQ(p_mod.number, 25);
    EXPECT_EQ(p_eq.number, 64);
    EXPECT_EQ(p_eq.number2, 273);
    EXPECT_EQ(p_lt.number, 60);
}

TEST_F(Fixture, NamesLabelsAndStringVariables)
{
    // In a child: print identities and flags of the symbols made.
    std::string path = root.write("src/names.vc", "Abc abc ABC\nlbl: x\n a ?\nb: c\nname$\n");
    // The checks run in the child and report through its exit status. Each has its own return
    // value, so a failing status names the check: 12, for example, means that lbl was not taken as
    // a label.
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        start_file(path.c_str());
        std::vector<CompilerSymbol *> seen;
        // vicyacc_lex returns 0 at the end of the input, which ends the loop. Each call sets
        // vic.current_token anew, so the pointer is stored before the next one.
        while (vicyacc_lex())
            seen.push_back(vic.current_token);
        // Abc abc ABC lbl : x a ? b : c name$
        if (seen.size() != 12) return 10;
        // Three spellings that differ only in case must give one and the same record, stored under
        // the lower-case name.
        if (seen[0] != seen[1] || seen[1] != seen[2] || strcmp(seen[0]->name, "abc")) return 11;
        if (seen[3]->token != TOK_LABEL || !(seen[3]->flags & LABEL_NAME)) return 12;
        if (seen[4]->token != TOK_COLON) return 13;
        // The colon after b belongs to the question mark on the line before, as in a ? b : c, so b
        // stays a name although it starts a line just as lbl does.
        if (seen[8]->token != TOK_NAME) return 14;   // after '?': no label
        if (seen[9]->token != TOK_COLON) return 15;
        // The trailing $ is what makes name$ a string variable; x, checked next, has none and must
        // not carry STRING.
        if (!(seen[11]->flags & STRING) || seen[11]->token != TOK_NAME) return 16;
        if (seen[5]->flags & STRING) return 17;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// One number and the whole outcome of scanning it. tokens must equal the complete output, while
// message is only searched for in the error text; an empty message also means that the exit status
// must be 0.
struct NumberCase {
    const char *text;
    const char *tokens;   // expected output lines
    const char *message;  // expected error text, or ""
};
// The rows sit on the edges. 2147483648 is accepted only behind a minus, which is still a token of
// its own. In 12else the e is taken as the start of an exponent, so the number is lost and
// scanning resumes at lse; a blank before else avoids that. 1e3071 stops after three exponent
// digits and leaves the last 1 as a separate number, without any error. Leading zeros do not
// count: 007 is 7.
static const NumberCase number_cases[] = {
    {"007", "1:292:7\n", ""},
    {"000", "1:292:0\n", ""},
    {"0x7FFFFFFF", "1:292:2147483647\n", ""},
    {"0x80000000", "1:292:0\n", "Error: Hexadecimal constant: '80000000' cannot be converted to long."},
    {"2147483647", "1:292:2147483647\n", ""},
    {"2147483648", "1:292:2147483648\n", "Error: Long constant '2147483648' too large (MAX 2147483647)."},
    {"-2147483648", "1:276:-\n1:292:2147483648\n", ""},
    {"-2147483649", "1:276:-\n1:292:2147483649\n",
     "Error: Long constant '-2147483649' too large (MAX -2147483648)."},
    {"1.5", "1:293:1.5\n", ""},
    {".25", "1:293:.25\n", ""},
    {"2E+10", "1:293:2e+10\n", ""},
    {"1e307", "1:293:1e307\n", ""},
    {"1e308", "1:293:1e308\n", "Error: Exponent too large (Max. 307)."},
    {"1e3071", "1:293:1e307\n1:292:1\n", ""},
    {"12else", "1:258:lse\n", "Error: Digit(s) expected in exponent"},
    {"12 else", "1:292:12\n1:259:else\n", ""},
    {"1.x", "1:258:x\n", "Error: Digit(s) expected after '.'"},
    {"..x", "1:328:ILLEGAL CHAR\n", "Error: Illegal char ASCII: x (120)"},
};

TEST_F(Fixture, NumbersTable)
{
    for (const NumberCase &c : number_cases) {
        ChildResult r = scan(std::string(c.text) + "\n");
        // The tokens are compared in the failing rows too, because a bad number does not stop the
        // scan: what follows it is still printed, and the error shows only in the message and in
        // status 1.
        EXPECT_EQ(r.out, c.tokens) << c.text;
        if (c.message[0]) {
            // The line number is padded to four places, hence the three blanks before the 1.
            EXPECT_NE(r.err.find(std::string("prog.vc(   1): ") + c.message), std::string::npos)
                << c.text << ": " << r.err;
            EXPECT_EQ(r.status, 1) << c.text;
        } else {
            EXPECT_EQ(r.status, 0) << c.text << ": " << r.err;
        }
    }
}

TEST_F(Fixture, NumericLabels)
{
    // A number in front of a colon is token 286 and not the 292 of a plain number. The colon still
    // follows as its own token.
    ChildResult r = scan("100: x\n");
    EXPECT_EQ(r.out, "1:286:100\n1:261::\n1:258:x\n") << r.err;
}

TEST_F(Fixture, StringsCommentsAndContinuation)
{
    ChildResult r = scan("s = \"ab\"\"c\" | a comment \"x\n"
                         "t = \"one \n"
                         "^two\"\n"
                         "x = 1 +\n"
                         "^ 2 +\n"
                         "^ 3\n"
                         "y = @\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out,
              "1:258:s\n1:273:=\n1:296:ab\"c\n"
              "2:258:t\n2:273:=\n2:296:one two\n"
              "4:258:x\n4:273:=\n4:292:1\n4:276:+\n4:292:2\n4:276:+\n4:292:3\n"
              "7:258:y\n7:273:=\n7:328:ILLEGAL CHAR\n");
    EXPECT_NE(r.err.find("prog.vc(   7): Error: Illegal char ASCII: @ (64)\n"), std::string::npos)
        << r.err;
}

// Runs of blanks, tabs and carriage returns anywhere: between tokens, at a
// line's start and end, before a continuation line and at the end of the
// input; the lines stay counted.
TEST_F(Fixture, RunsOfBlanksSeparateTokens)
{
    ChildResult r = scan("  \t \r x \t\t=\r\r 1   \n"
                         "\t\t  y  =  2 +  \t\n"
                         "^ \t  3\r\n"
                         "   \n"
                         " \t z\t \r");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1:258:x\n1:273:=\n1:292:1\n"
                     "2:258:y\n2:273:=\n2:292:2\n2:276:+\n2:292:3\n"
                     "5:258:z\n")
        << r.err;
}

TEST_F(Fixture, ErrorsInAContinuedStatementShowItsFirstLine)
{
    ChildResult r = scan("x = 1 +\n^ 2 +\n^ @\nz = @\n");
    EXPECT_NE(r.err.find("prog.vc(   1): Error: Illegal char ASCII: @ (64)\n"
                         "prog.vc(   4): Error: Illegal char ASCII: @ (64)\n"),
              std::string::npos)
        << r.err;
}

TEST_F(Fixture, UnclosedStringReportedAndScanningGoesOn)
{
    ChildResult r = scan("a = \"open\nb\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "1:258:a\n1:273:=\n2:258:b\n");
    EXPECT_NE(r.err.find("prog.vc(   1): Error: '\"' expected at end of string.\n"), std::string::npos)
        << r.err;
}

TEST_F(Fixture, SameStringTextIsOneConstant)
{
    std::string path = root.write("src/s.vc", "\"txt\" \"txt\" \"other\"\n");
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        start_file(path.c_str());
        // Each call replaces vic.current_token, so the first two symbols are saved before the
        // third string is read.
        vicyacc_lex();
        CompilerSymbol *a = vic.current_token;
        vicyacc_lex();
        CompilerSymbol *b = vic.current_token;
        vicyacc_lex();
        // Equal text must give the same record and other text a different one. dim[0] is the
        // length without the quotes, 3 for txt.
        return (a == b && a != vic.current_token && a->dims == 1 && a->dim[0] == 3) ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
}

TEST_F(Fixture, DirectiveTokensForTheParser)
{
    // An unknown directive such as #foo is no error: the # becomes token 287, printed as #line,
    // and foo follows as an ordinary name. A # in the middle of a line gives the same token.
    ChildResult r = scan("#ident \"v1\"\n#context_on\n#context_off\n#foo x\n a # b\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1:339:#ident\n1:296:v1\n2:376:#context_on\n3:377:#context_off\n"
                     "4:287:#line\n4:258:foo\n4:258:x\n5:258:a\n5:287:#line\n5:258:b\n");
}

TEST_F(Fixture, MultibyteCharactersInNames)
{
    // 0x9b opens a multibyte character. The bytes 1, 2 and 3 behind it are kept in the name
    // unchanged, though they could not stand there alone, and the Z that follows is folded to z as
    // usual. Z is no hex digit, so it also ends the \x03 escape in the C++ literal.
    ChildResult r = scan("a\x9b\x01\x02\x03Z = \"\x9b\x41\x42\x43\"\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1:258:a\x9b\x01\x02\x03z\n1:273:=\n1:296:\x9b\x41\x42\x43\n");

    // The input ends one byte after 0x9b, inside the character, which is fatal and not just an
    // error in the source.
    ChildResult cut = scan("ab\x9b\x01");
    EXPECT_EQ(cut.status, 1);
    EXPECT_NE(cut.err.find("Fatal Error: Corrupted multibyte character detected"), std::string::npos)
        << cut.err;
}

TEST_F(Fixture, OverlongTextsStopAtTheLimit)
{
    // A null message marks the text that must be accepted, a name of exactly VIC_TEXT_LIMIT
    // characters. One character more must fail. In the last row the string part fits by itself and
    // the continuation line is what goes over, so a different buffer is named.
    struct Case {
        std::string text;
        const char *message;
    } cases[] = {
        {std::string(VIC_TEXT_LIMIT, 'n') + "\n", nullptr},
        {std::string(VIC_TEXT_LIMIT + 1, 'n') + "\n", "Text buffer overflow while scanning source"},
        {"\"" + std::string(100000, 's') + "\"\n", "Text buffer overflow while scanning source"},
        {"\"" + std::string(VIC_TEXT_LIMIT, 's') + "\n^more\"\n", "Line buffer overflow while scanning source"},
    };
    for (const Case &c : cases) {
        ChildResult r = scan(c.text);
        if (!c.message) {
            EXPECT_EQ(r.status, 0) << r.err;
            // The seven extra characters are "1:258:" in front of the name and the newline behind
            // it.
            EXPECT_EQ(r.out.size(), size_t(VIC_TEXT_LIMIT) + 7);
            continue;
        }
        EXPECT_EQ(r.status, 1);
        EXPECT_NE(r.err.find(std::string("Fatal Error: ") + c.message), std::string::npos) << r.err;
    }
}

TEST_F(Fixture, RawSqlTextUpToAKeywordOfTheRange)
{
    std::string path = root.write("src/sql.vc", "name, \"Str\" | dropped\n  from Tab\n^ x wherebind y\n");
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        start_file(path.c_str());
        char buffer[8192];
        // The text is collected until a keyword with a token from 352 to 358 turns up; here it is
        // wherebind, 352, which is returned and left out of the buffer. Names come out in lower
        // case (Tab becomes tab) while the quoted Str keeps its capital. The comment goes but its
        // newline stays, and the line break with its ^ shrinks to one blank, giving two blanks
        // before x.
        int t = vicyacc_scan(buffer, 8185, 352, 358);
        printf("%d[%s]\n", t, buffer);
        char tiny[4];
        t = vicyacc_scan(tiny, 2, 352, 358);
        printf("%d\n", t);
        return 0;
    });
    EXPECT_EQ(r.out, "352[\nname, \"Str\" \n  from tab  x ]\n-1\n") << r.err;
}

TEST_F(Fixture, DescriptionBlocks)
{
    std::string path = root.write("src/d.vc", "dllusage\nFirst line\n  second\nenddllusage\nafter\n");
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        start_file(path.c_str());
        // The opening keyword has to be read first, as read_description takes up the text right
        // behind it. That is why the result starts with a newline.
        if (vicyacc_lex() != 347) return 10;
        char *text = read_description(0);
        printf("[%s]\n", text ? text : "(none)");
        vicyacc_lex();
        printf("%d:%s\n", vic.line, vic.current_token->name);
        return 0;
    });
    EXPECT_EQ(r.out, "[\nFirst line\n  second\n]\n5:after\n") << r.err;

    // A different block keyword does not close the block. The message names the line where
    // functionusage was opened.
    std::string bad = root.write("src/e.vc", "functionusage\ntext\ndllusage\n");
    ChildResult e = vse_test::in_child([&] {
        vic_test::start_compile({});
        start_file(bad.c_str());
        vicyacc_lex();
        return read_description(1) ? 10 : 0;
    });
    EXPECT_NE(e.err.find("Error: Missing 'endfunctionusage' for 'functionusage' at line 1."),
              std::string::npos)
        << e.err;
}

TEST_F(Fixture, MissingInputFileIsFatal)
{
    // root.path only forms the name; nothing is written there, so the open has to fail.
    ChildResult r = vic_test::scan_file(root.path("src/none.vc"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Fatal Error: Can't open input file '" + root.path("src/none.vc") + "'"),
              std::string::npos)
        << r.err;
}

TEST(VicScanner, CharacterClasses)
{
    // Each table gives a byte's lower-case form, or 0 if the byte is not in the class, so one
    // lookup both tests and folds. 0xC4 and 0xE4 are a capital and its small letter in Latin-1.
    // 0xD7 and 0xF7 are the multiplication and division signs, which lie among those letters but
    // are none. 0x9B maps to itself, so it can start a name.
    EXPECT_EQ(vic_alpha_lower_chars['A'], 'a');
    EXPECT_EQ(vic_alpha_lower_chars['_'], '_');
    EXPECT_EQ(vic_alpha_lower_chars['1'], 0);
    EXPECT_EQ(vic_alpha_lower_chars[0x9B], 0x9B);
    EXPECT_EQ(vic_alpha_lower_chars[0xC4], 0xE4);
    EXPECT_EQ(vic_alpha_lower_chars[0xD7], 0);
    EXPECT_EQ(vic_alpha_lower_chars[0xF7], 0);
    EXPECT_EQ(vic_alpha_lower_chars[0xE4], 0xE4);
    EXPECT_EQ(vic_ident_lower_chars['.'], '.');
    EXPECT_EQ(vic_ident_lower_chars['7'], '7');
    EXPECT_EQ(vic_digit_dot_chars['.'], '.');
    EXPECT_EQ(vic_digit_chars['.'], 0);
    EXPECT_EQ(vic_digit_chars['9'], '9');
}

TEST_F(Fixture, OutputRefusedWhenItWouldOverwriteTheSource)
{
    std::string path = root.write("src/same.vc", "x\n");
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        // The object option and the output name must be set before start_file, which makes the
        // comparison.
        vic.options |= VIC_OPT_OBJECT;
        snprintf(vic.output_name, sizeof vic.output_name, "%s", path.c_str());
        start_file(path.c_str());
        return 0;
    });
    // The child's function would return 0, so status 1 shows that start_file ended the process
    // itself.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Object '" + path + "' would overwrite source '" + path + "'\n");
}

TEST_F(Fixture, TokenTraceAndPreprocessedOutput)
{
    std::string path = root.write("src/pre.vc", "#define X 5\na = X \"s\" | note\n#if 0\nhidden\n#endif\nb\n");
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        vic.lex_debug = 1;
        vic.options |= VIC_OPT_PREPROC;
        start_file(path.c_str());
        while (vicyacc_lex()) {
        }
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    // The marker gives the source line of the text below it. X is already replaced by 5, and the
    // comment is gone.
    EXPECT_NE(r.out.find("\n# 2 \"" + path + "\"\na = 5 \"s\" "), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\n# 5 \"" + path + "\"\n\nb\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("hidden"), std::string::npos);

    // A second child starts from the state as it was before the first, so the preprocessing option
    // is not still set here.
    ChildResult t = vse_test::in_child([&] {
        vic_test::start_compile({});
        vic.lex_debug = 1;
        vic.options |= VIC_OPT_TOKENS;
        start_file(path.c_str());
        while (vicyacc_lex()) {
        }
        return 0;
    });
    EXPECT_NE(t.out.find("\n----------- " + path + "(2) ---------\n258 -- a   "), std::string::npos) << t.out;
    EXPECT_NE(t.out.find("296 -- s                    "), std::string::npos) << t.out;
}

TEST_F(Fixture, NamesInsideAFunctionScope)
{
    std::string path = root.write("src/scope.vc", "g g newf plain\n");
    ChildResult r = vse_test::in_child([&] {
        vic_test::start_compile({});
        // The global record, the current scope and the name test must all be in place before the
        // first token is read, as each of them decides what the scanner makes of a name.
        CompilerSymbol *global = addsymbol(nullptr, "g", IDENT | LONG | USED | DECLARED, TOK_NAME);
        CompilerSymbol *function = addsymbol(nullptr, "f", FUNCTION, TOK_FUNCTION);
        vic.current_scope = function;
        vic_function_name_test = [](const char *name) { return strcmp(name, "newf") == 0 ? 1 : 0; };
        start_file(path.c_str());
        vicyacc_lex();
        CompilerSymbol *copy = vic.current_token;
        // Inside a function the first use of the global g makes a copy owned by that function.
        if (copy == global || copy->owner != function) return 10;
        if (copy->flags != (IDENT | LONG)) return 11;   // USED and DECLARED cleared
        vicyacc_lex();
        if (vic.current_token != copy) return 12;       // found in the scope now
        vicyacc_lex();
        // The name test returns 1 for newf, so it becomes a function, and functions have no owner
        // even when first met inside another one. For plain it returns 0, which leaves an ordinary
        // name owned by f.
        if (vic.current_token->token != TOK_FUNCTION || vic.current_token->owner) return 13;
        vicyacc_lex();
        if (vic.current_token->owner != function || vic.current_token->token != TOK_NAME) return 14;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}
