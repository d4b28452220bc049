// The 4GL grammar: operator precedence, statements and blocks, block
// tracking and its messages, error recovery, and the parse of whole
// sources through the real scanner and preprocessor. The code the actions
// emitted is read back decoded (one instruction per line).
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/qpd/qpd.h"
#include "tests/support/vse_root.h"
#include "vic/tests/vic_parse_driver.h"

using vse_test::ChildResult;

namespace {

struct Parser : ::testing::Test {
    vse_test::VseRoot root;
    ChildResult parse(const std::string &text)
    {
        return vic_test::parse_file(root.write("src/prog.vc", text));
    }
    // Compiles with a standard include that declares the query built-ins.
    ChildResult compile(const std::string &text)
    {
        root.write("inc/vic_vshell",
                   "function global exit()\n"
                   "function __initialize_object()\n{\n}\n"
                   "function global long sql.parse(string text)\n"
                   "function global long sql.select.bind(...)\n"
                   "function global long sql.where.bind(...)\n"
                   "function global long sql.bind.input(...)\n"
                   "function global long sql.fetch(long id)\n"
                   "function global long sql.exec(long id)\n"
                   "function global sql.break(long id)\n");
        // The SQL texts are checked against the dictionary: two tables with
        // the columns a and b.
        root.write("lib/fd" VSE_RELEASE ".std", "*:" + root.path("dd") + "\n");
        root.write("dd/dtc.pd/dtc.pd", "D\n:NAME:tcnumb\n:TYPE:l\n");
        for (const char *t : {"tcaaa000", "tcbbb000"})
            root.write(std::string("dd/d") + std::string(t, 5) + "/d" + t,
                       std::string("F\n:NAME:") + t + ".a\n:DOMA:tcnumb\nF\n:NAME:" + t + ".b\n:DOMA:tcnumb\n");
        vic_test::Options o;
        o.include_dirs = root.path("inc") + ":";
        std::string vse = root.root();
        o.before = [vse] {
            set_vse(vse.c_str());
            std::strcpy(user_info.pacc, "std");
            init_local_dd();
        };
        return vic_test::compile_file(root.write("src/prog.vc", text), o);
    }
    ChildResult sql_body(const std::string &statements)
    {
        return compile("long a, b, c, x\nstring s, t\ndouble d\n"
                       "function work()\n{\n" + statements + "\n}\n");
    }
    // Wraps statements into a function body with the usual declarations.
    ChildResult body(const std::string &statements)
    {
        return parse("long a, b, c, x\nstring s, t\ndouble d\n"
                     "function work()\n{\n" + statements + "\n}\n");
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The decoded instructions ("MNEMONIC operands") in code order.
std::vector<std::string> instructions(const std::string &out)
{
    std::vector<std::string> r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        size_t colon = line.find(": ");
        if (colon != std::string::npos && colon > 0 && isdigit(static_cast<unsigned char>(line[0])))
            r.push_back(line.substr(colon + 2));
    }
    return r;
}

// The instruction at a code address.
std::string at_address(const std::string &out, int address)
{
    std::string key = "\n" + std::to_string(address) + ": ";
    size_t p = ("\n" + out).find(key);
    if (p == std::string::npos)
        return "";
    size_t e = out.find('\n', p);
    return out.substr(p + key.size() - 1, e - (p + key.size() - 1));
}

// Index of the first instruction containing `part`, or -1.
int find(const std::vector<std::string> &code, const std::string &part, int from = 0)
{
    for (int i = from; i < int(code.size()); i++)
        if (has(code[i], part))
            return i;
    return -1;
}

}  // namespace

TEST_F(Parser, AcceptsAProgramOfEveryStatementKind)
{
    ChildResult r = body(
        "x = a + b * c\n"
        "if a > b then\n  x = 1\nelse\n  x = 2\nendif\n"
        "while a < 10\n  a = a + 1\n  if a = 5 then\n    break\n  endif\nendwhile\n"
        "repeat\n  b = b - 1\n  continue\nuntil b <= 0\n"
        "for c = 1 to 10 step 2\n  x = x + c\nendfor\n"
        "on case a\ncase 1:\n  x = 1\ndefault:\n  x = 0\nendcase\n"
        "print s & t, a\n"
        "input (prompt = \"name\") s, t\n"
        "#ident \"@(#) test\"\n"
        "__enable_yacc_debug\n__disable_yacc_debug\n"
        "{\n  x = (a)\n}\n"
        "end()\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "parse=0")) << r.out;
    EXPECT_FALSE(has(r.err, "Error")) << r.err;
}

// Where the grammar's precedence table puts the operations: the order of
// the arithmetic instructions (in whatever form the combiner chose) shows
// which operation was reduced first.
struct PrecedenceCase {
    const char *statement;
    const char *order;   // the operations in code order
};
static const PrecedenceCase precedence_cases[] = {
    {"x = a + b * c", "MUL|ADD"},
    {"x = a * b + c", "MUL|ADD"},
    {"s = s & t & s", "CAT|CAT"},
    {"x = a - b - c", "SUB|SUB"},
};

static std::string operators(const std::string &out)
{
    std::string r;
    for (const std::string &insn : instructions(out)) {
        std::string m = insn.substr(0, insn.find(' '));
        for (const char *op : {"ADD", "SUB", "MUL", "CAT", "NEG"}) {
            size_t n = strlen(op);
            if (m.size() >= n && m.compare(m.size() - n, n, op) == 0) {
                if (!r.empty())
                    r += "|";
                r += op;
            }
        }
    }
    return r;
}

TEST_F(Parser, BinaryOperatorsFollowThePrecedenceTable)
{
    for (const PrecedenceCase &c : precedence_cases) {
        ChildResult r = body(c.statement);
        EXPECT_EQ(r.status, 0) << c.statement << r.err;
        EXPECT_EQ(operators(r.out), c.order) << c.statement << r.out;
    }
}

TEST_F(Parser, ConcatenationBindsTighterThanAddition)
{
    // a + s & t groups as a + (s & t): the string result then meets a long.
    ChildResult r = body("x = a + s & t");
    EXPECT_TRUE(has(r.err, "Illegal type combination: 'long + string'")) << r.err;
    EXPECT_EQ(operators(r.out), "CAT|ADD") << r.out;
    // (a + b) & s groups the other way and reports the concatenation.
    r = body("s = (a + b) & s");
    EXPECT_TRUE(has(r.err, "Illegal type combination: 'long & string'")) << r.err;
}

TEST_F(Parser, PrefixMinusBindsTightest)
{
    ChildResult r = body("x = - a * b");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(operators(r.out), "NEG|MUL") << r.out;
}

TEST_F(Parser, OrTakesAndAsOneOperand)
{
    // a or b and c is a or (b and c): no type error arises for the three conditions.
    ChildResult r = body("if a > 1 or b > 1 and c > 1 then\n x = 1\nendif");
    EXPECT_EQ(r.status, 0) << r.err;
    // not a = b is not (a = b), a condition; not a alone would be "not long".
    r = body("if not a = b then\n x = 1\nendif");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Parser, ComparisonsDoNotChain)
{
    ChildResult r = body("x = a = b = c");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "prog.vc(   6): Error: '=' not expected.")) << r.err;
    r = body("x = a = (b = c)");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Parser, CallIsASyntaxErrorAndAFunctionNameIsAProcedureCall)
{
    ChildResult r = parse("function long f(long n)\n\nfunction main()\n{\ncall f(1)\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   5): Error: 'call' not expected.")) << r.err;
    r = parse("function f(long n)\n\nfunction main()\n{\nf(1)\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "S_JSR_P 1 f\n")) << r.out;
}

TEST_F(Parser, SyntaxErrorSkipsTheRestOfTheLine)
{
    ChildResult r = body("x = ) a b c\nx = s\nx = a + * 2\nx = 1");
    EXPECT_EQ(r.status, 1);
    // line 6: the error; line 7 is parsed normally (its type error is
    // found); line 8 is skipped after its error, line 9 is fine.
    EXPECT_TRUE(has(r.err, "prog.vc(   6): Error: ')' not expected.")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(   7): Error: Illegal type combination: 'long x string'")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(   8): Error: '*' not expected.")) << r.err;
    EXPECT_TRUE(has(r.err, "3 ERRORS")) << r.err;
    EXPECT_TRUE(has(r.out, "parse=0")) << r.out;
}

TEST_F(Parser, TopLevelErrorRecoversAtTheNextLine)
{
    ChildResult r = parse("long a\nprint a\nlong b\nfunction main()\n{\nb = 1\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   2): Error: 'print' not expected.")) << r.err;
    EXPECT_TRUE(has(r.err, "1 ERROR ")) << r.err;
}

TEST_F(Parser, UnclosedBlockAtTheEndIsReportedWithItsLine)
{
    std::string src = "long a\nfunction main()\n{\n";
    for (int i = 4; i < 12; i++)
        src += "a = 1\n";
    src += "for a = 1 to 3\n a = 2\n";   // line 12
    ChildResult r = parse(src);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Error: Missing ''ENDFOR' on 'FOR'' at line 12.")) << r.err;
    EXPECT_TRUE(has(r.err, "Error: END-OF-PROGRAM at illegal level.")) << r.err;
}

TEST_F(Parser, MissingClosingBraceIsReportedAtTheEnd)
{
    ChildResult r = parse("long a\nfunction main()\n{\na = 1\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Error: 'END-OF-FILE' not expected.")) << r.err;
    // The function is still closed with its return and frame.
    std::vector<std::string> code = instructions(r.out);
    ASSERT_GE(code.size(), 2u) << r.out;
    EXPECT_EQ(code[code.size() - 2], "RET") << r.out;
    EXPECT_TRUE(has(code.back(), "SUB_LINK")) << r.out;
}

TEST_F(Parser, NestedOpenBlocksAreReportedInnermostFirst)
{
    ChildResult r = body("while a < 1\nif a = 0 then\n");
    size_t inner = r.err.find("'ENDIF' on 'IF'"), outer = r.err.find("'ENDWHILE' on 'WHILE'");
    ASSERT_NE(inner, std::string::npos) << r.err;
    ASSERT_NE(outer, std::string::npos) << r.err;
    EXPECT_LT(inner, outer);
}

TEST_F(Parser, BreakAndContinueNeedTheirBlocks)
{
    ChildResult r = body("break");
    EXPECT_TRUE(has(r.err, "Error: Illegal 'BREAK'.")) << r.err;
    EXPECT_FALSE(has(r.out, "BRA")) << r.out;
    r = body("on case a\ncase 1:\n continue\nendcase");
    EXPECT_TRUE(has(r.err, "Error: Illegal 'CONTINUE'.")) << r.err;
    r = body("on case a\ncase 1:\n break\nendcase\nwhile a < 1\n continue\nendwhile");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Parser, FunctionInsideAFunctionIsFatal)
{
    ChildResult r = body("function g()\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Fatal Error: FUNCTION within function 'work' not expected.")) << r.err;
}

TEST_F(Parser, StatementAfterAJumpIsNotReached)
{
    ChildResult r = body("return\nx = 1");
    EXPECT_TRUE(has(r.err, "prog.vc(   7): Warning(5): Statement not reached")) << r.err;
}

TEST_F(Parser, SqlStatementsTakeTheirTextAndBinds)
{
    ChildResult r = sql_body(
        "select * from tcaaa000 where a = :a\nselectdo\n x = 1\n break\nendselect\n"
        "update tcaaa000 set a = 1\nbindinput(1, a)\nupdateerror\n x = 2\nendupdate\n"
        "delete from tcaaa000\nwherebind(1, b)\nenddelete\n");
    // The delete's text ends in "wherebind(1, b)", which the check refuses.
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(  17): Error SQL: Syntax error: '(' not expected")) << r.err;
    EXPECT_FALSE(has(r.err, "prog.vc(   6): Error")) << r.err;
    EXPECT_FALSE(has(r.err, "prog.vc(  11): Error")) << r.err;
    std::vector<std::string> code = instructions(r.out);
    // The bind clause of the update: id, number, value, the bind built-in.
    int bind = find(code, "JSR sql.bind.input 3");
    ASSERT_GT(bind, 2) << r.out;
    EXPECT_EQ(code[bind - 3], "PUSH sql_id__2") << r.out;
    EXPECT_EQ(code[bind - 2], "PUSHBYTE 1") << r.out;
    EXPECT_EQ(code[bind - 1], "PUSH a") << r.out;
    // The text runs up to the first clause keyword of its own statement:
    // "wherebind" belongs to no delete, so it stays in the delete's text;
    // the one bind of the kind is the select's automatic bind of :a.
    int where_bind = find(code, "JSR sql.where.bind 3");
    ASSERT_GT(where_bind, 2) << r.out;
    EXPECT_EQ(code[where_bind - 3], "PUSH sql_id__1") << r.out;
    EXPECT_EQ(code[where_bind - 2], "PUSHS_B \"a\"") << r.out;
    EXPECT_EQ(find(code, "JSR sql.where.bind 3", where_bind + 1), -1) << r.out;
    // Every statement ends its query.
    std::string all;
    for (const std::string &insn : code)
        all += insn + "\n";
    for (const char *id : {"sql_id__1", "sql_id__2", "sql_id__3"})
        EXPECT_TRUE(has(all, std::string("PUSH ") + id + "\nJSR_P sql.break 1\n")) << id << "\n" << all;
    EXPECT_FALSE(has(r.err, "Missing selectdo")) << r.err;
}

TEST_F(Parser, SelectWithoutSectionsWarnsAndReturnEndsOpenQueries)
{
    ChildResult r = sql_body("select * from tcaaa000\nselecteos\n x = 1\nendselect\n"
                         "select * from tcaaa000\nendselect\n"
                         "select a from tcaaa000\nselectdo\n select b from tcbbb000\n selectdo\n  return\n endselect\n"
                         "endselect");
    EXPECT_TRUE(has(r.err, "Warning(16): Missing selectdo; loop until selecteos.")) << r.err;
    EXPECT_TRUE(has(r.err, "Warning(16): Missing selectdo; break generated.")) << r.err;
    // The return ends the inner query, then the outer one, then returns.
    std::string code = r.out;
    size_t inner = code.find("PUSH sql_id__4\n");
    ASSERT_NE(inner, std::string::npos) << code;
    size_t outer = code.find("PUSH sql_id__3\n", inner);
    size_t ret = code.find("RET\n", inner);
    ASSERT_NE(outer, std::string::npos) << code;
    EXPECT_LT(outer, ret) << code;
    EXPECT_TRUE(has(code.substr(inner, outer - inner), "JSR_P sql.break 1")) << code;
}

TEST_F(Parser, SelectIdOutsideSqlIsReported)
{
    ChildResult r = body("x = selectid");
    EXPECT_TRUE(has(r.err, "SELECTID only expected in SELECT statement.")) << r.err;
}

TEST_F(Parser, GotoAndLabels)
{
    ChildResult r = body("goto there\nx = 1\nthere:\nx = 2");
    EXPECT_TRUE(has(r.err, "Statement not reached")) << r.err;
    // The jump is patched to the label: the code of "x = 2".
    size_t bra = r.out.find("BRA ->");
    ASSERT_NE(bra, std::string::npos) << r.out;
    int target = atoi(r.out.c_str() + bra + 6);
    EXPECT_EQ(at_address(r.out, target), "PUSH x") << r.out;
    EXPECT_TRUE(has(r.out, "RESETBUF\n")) << r.out;
}

TEST_F(Parser, DeclarationsAndPrototypesAtTopLevel)
{
    ChildResult r = parse("extern long e\nstatic string name(20)\ndouble m(3, 4)\n"
                          "function [long] opt(reference long a(), const string s, ...)\n"
                          "function string f(long a, [double b, string c])\n"
                          "#context_on \"ctx\"\n#context_off\n"
                          "function main()\n{\nlong local\nlocal = 1\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Parser, SubscriptsMatchTheDimensionCount)
{
    ChildResult r = parse("long m(3, 4), v(2)\nstring s\nlong x\nfunction main()\n{\n"
                          "x = m(1, 2) + v(1)\ns = s(2; 3)\n"      // 6, 7: fine
                          "x = m(1)\n"                               // 8
                          "x = v(1; 2)\n"                            // 9
                          "x = v()\n"                                // 10: no subscript at all
                          "}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   8): Error: Illegal number of subscripts for 'm'.")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(   9): Error: ';' only allowed in strings.")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(  10): Error: ')' not expected.")) << r.err;
    EXPECT_EQ(r.err.find("prog.vc(   6)"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("prog.vc(   7)"), std::string::npos) << r.err;
}

TEST_F(Parser, LineDirectiveRenamesFileAndLine)
{
    ChildResult r = body("# 100 \"other.vc\"\nx = s");
    EXPECT_TRUE(has(r.err, "other.vc( 100): Error: Illegal type combination: 'long x string'")) << r.err;
}

TEST_F(Parser, ASignedLineDirectiveKeepsItsLineNumber)
{
    // A generator returns to its own file with "# - <line>": the sign turns
    // the line instructions off, the line is the number as written.
    ChildResult r = body("# 10 \"script\"\nx = 1\n# - 40 \"out.vc\"\nx = s\n# + 7 \"third.vc\"\nx = s");
    EXPECT_TRUE(has(r.err, "out.vc(  40): Error: Illegal type combination: 'long x string'")) << r.err;
    EXPECT_TRUE(has(r.err, "third.vc(   7): Error: Illegal type combination: 'long x string'")) << r.err;
}

TEST_F(Parser, ControlBInAStringLiteral)
{
    // Generated reports separate the values of a record by control-B in
    // their string literals.
    ChildResult r = parse("string s(20)\nfunction main()\n{\ns = \"-t\x02 +0 -1\" & \"\x02\"\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("Error"), std::string::npos) << r.err;
}

TEST_F(Parser, DescriptionBlocksAreReadToTheirClosingWord)
{
    ChildResult r = parse("dllusage\n any text ( not parsed\nenddllusage\n"
                          "long a\nfunction main()\n{\na = 1\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // A second block outside functions is a second object description.
    r = parse("dllusage\n any text ( not parsed\nenddllusage\n"
              "functionusage\n more text\nendfunctionusage\n"
              "long a\nfunction main()\n{\na = 1\n}\n");
    EXPECT_TRUE(has(r.err, "Error: Global description already present.")) << r.err;
}

TEST_F(Parser, DeepNestingEndsTheParse)
{
    std::string deep(500, '(');
    ChildResult r = body("x = " + deep + "1");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.out, "parse=1")) << r.out;
    EXPECT_TRUE(has(r.err, "Error: '(' not expected.")) << r.err;
}

TEST_F(Parser, CallOutsideAFunctionEndsTheParse)
{
    ChildResult r = parse("function long f()\nlong m(f)\nlong after\n");
    EXPECT_TRUE(has(r.err, "Error: Incorrect function definition.")) << r.err;
    EXPECT_TRUE(has(r.out, "parse=0")) << r.out;
}

TEST_F(Parser, NewNameBeforeAParenthesisIsAFunctionOnlyInsideBodies)
{
    // Inside a body "later(" makes a function; in a declaration "m(" is an array.
    ChildResult r = parse("long m(3)\nfunction main()\n{\nlong n(2), k(4)\nlater(1)\nn(1) = k(2)\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "S_JSR_P 1 later\n")) << r.out;
}

struct HeaderCase {
    const char *source;
    const char *message;
};
static const HeaderCase header_cases[] = {
    {"function long f(long a)\nfunction double f(long a)\n",
     "prog.vc(   2): Error: Inconsistency in type of function 'f' line "},
    {"function long f(long a)\nfunction double f(long a)\n", "Error: Flags: DOUBLE|FUNCTION  Expected LONG|FUNCTION."},
    {"function static f()\n", "Error: STATIC functions not yet implemented."},
    {"function global long f()\n", "Error: GLOBAL only expected in system header."},
    {"function f(long m(3))\n", "Error: Array 'm' should be call by reference."},
    {"function f(long a whereused 40)\n", "Error: Where Used level of 'a' should be <= 32."},
    {"long v\nfunction v()\n", "Error: 'v' already declared at "},
    {"function f()\n{\n}\nfunction f()\n{\n}\n", "Error: Function 'f' already declared."},
};

TEST_F(Parser, FunctionHeadersAreCheckedAgainstEarlierOnes)
{
    for (const HeaderCase &c : header_cases) {
        ChildResult r = parse(c.source);
        EXPECT_TRUE(has(r.err, c.message)) << c.source << "\n" << r.err;
    }
    // The same header twice is fine.
    ChildResult r = parse("function long f(long a)\nfunction long f(long a)\n");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Parser, OptionalAndVariableParametersSetTheBoundArguments)
{
    // The frame binds the fixed parameters only: [a, b] none, a ... one.
    ChildResult r = parse("function f([long a, long b])\n{\n}\nfunction g(long a, ...)\n{\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "SUB_LINK 14 args locals a b externals\n")) << r.out;
    EXPECT_TRUE(has(r.out, "SUB_LINK 12 args a locals externals\n")) << r.out;
}
