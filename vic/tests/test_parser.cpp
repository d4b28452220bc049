// The 4GL grammar: operator precedence, statements and blocks, block
// tracking and its messages, error recovery, and the parse of whole
// sources through the real scanner and preprocessor.
#include <gtest/gtest.h>

#include <string>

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
                   "function global long sql.parse(string text)\n"
                   "function global long sql.select.bind(...)\n"
                   "function global long sql.where.bind(...)\n"
                   "function global long sql.bind.input(...)\n"
                   "function global long sql.fetch(long id)\n"
                   "function global long sql.exec(long id)\n"
                   "function global sql.break(long id)\n");
        vic_test::Options o;
        o.include_dirs = root.path("inc") + ":";
        return vic_test::compile_file(root.write("src/prog.vc", text), o);
    }
    ChildResult sql_body(const std::string &statements)
    {
        return compile("long a, b, c, x\nstring s, t\ndouble d\n"
                       "function main()\n{\n" + statements + "\n}\n");
    }
    // Wraps statements into a function body with the usual declarations.
    ChildResult body(const std::string &statements)
    {
        return parse("long a, b, c, x\nstring s, t\ndouble d\n"
                     "function main()\n{\n" + statements + "\n}\n");
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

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

// Where the grammar's precedence table puts the operations: the recorded
// operator order shows which one was reduced first.
struct PrecedenceCase {
    const char *statement;
    const char *order;   // the operators as recorded, in order
};
static const PrecedenceCase precedence_cases[] = {
    {"x = a + b * c", "oper *|oper +"},
    {"x = a * b + c", "oper *|oper +"},
    {"s = s & t & s", "oper &|oper &"},
    {"x = a - b - c", "oper -|oper -"},
};

static std::string operators(const std::string &out)
{
    std::string r;
    size_t p = 0;
    while ((p = out.find("oper ", p)) != std::string::npos) {
        size_t e = out.find('\n', p);
        if (!r.empty())
            r += "|";
        r += out.substr(p, e - p);
        p = e;
    }
    return r;
}

TEST_F(Parser, BinaryOperatorsFollowThePrecedenceTable)
{
    for (const PrecedenceCase &c : precedence_cases) {
        ChildResult r = body(c.statement);
        EXPECT_EQ(r.status, 0) << c.statement << r.err;
        EXPECT_EQ(operators(r.out), c.order) << c.statement;
    }
}

TEST_F(Parser, ConcatenationBindsTighterThanAddition)
{
    // a + s & t groups as a + (s & t): the string result then meets a long.
    ChildResult r = body("x = a + s & t");
    EXPECT_TRUE(has(r.err, "Illegal type combination: 'long + string'")) << r.err;
    EXPECT_EQ(operators(r.out), "oper &|oper +") << r.out;
    // (a + b) & s groups the other way and reports the concatenation.
    r = body("s = (a + b) & s");
    EXPECT_TRUE(has(r.err, "Illegal type combination: 'long & string'")) << r.err;
}

TEST_F(Parser, PrefixMinusBindsTightest)
{
    ChildResult r = body("x = - a * b");
    EXPECT_EQ(r.status, 0) << r.err;
    size_t neg = r.out.find("neg"), mul = r.out.find("oper *");
    ASSERT_NE(neg, std::string::npos) << r.out;
    EXPECT_LT(neg, mul) << r.out;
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
    EXPECT_TRUE(has(r.out, "jsr_p f 1")) << r.out;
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
    EXPECT_TRUE(has(r.out, "frame close")) << r.out;   // the function is still closed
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
    EXPECT_FALSE(has(r.out, "bra break")) << r.out;
    r = body("on case a\ncase 1:\n continue\nendcase");
    EXPECT_TRUE(has(r.err, "Error: Illegal 'CONTINUE'.")) << r.err;
    r = body("on case a\ncase 1:\n break\nendcase\nwhile a < 1\n continue\nendwhile");
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Parser, FunctionInsideAFunctionIsFatal)
{
    ChildResult r = body("function g()\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Fatal Error: FUNCTION within function 'main' not expected.")) << r.err;
}

TEST_F(Parser, StatementAfterAJumpIsNotReached)
{
    ChildResult r = body("return\nx = 1");
    EXPECT_TRUE(has(r.err, "prog.vc(   7): Warning(5): Statement not reached")) << r.err;
}

TEST_F(Parser, SqlStatementsTakeTheirTextAndBinds)
{
    ChildResult r = sql_body(
        "select * from t where a = :a\nselectdo\n x = 1\n break\nendselect\n"
        "update t set a = 1\nbindinput(1, a)\nupdateerror\n x = 2\nendupdate\n"
        "delete from t\nwherebind(1, b)\nenddelete\n");
    // The text runs up to the first clause keyword of its own statement:
    // "wherebind" belongs to no delete, so it stays in the delete's text.
    EXPECT_TRUE(has(r.out, "sql select  * from t where a = :a")) << r.out;
    EXPECT_TRUE(has(r.out, "sql delete  from t\nwherebind(1, b)\n")) << r.out;
    EXPECT_TRUE(has(r.out, "jsr sql.bind.input 3")) << r.out;
    EXPECT_TRUE(has(r.out, "push sql_id__1; jsr_p sql.break 1")) << r.out;
    EXPECT_TRUE(has(r.out, "push sql_id__2; jsr_p sql.break 1")) << r.out;
    EXPECT_FALSE(has(r.err, "Missing selectdo")) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
}

TEST_F(Parser, SelectWithoutSectionsWarnsAndReturnEndsOpenQueries)
{
    ChildResult r = sql_body("select * from t\nselecteos\n x = 1\nendselect\n"
                         "select * from t\nendselect\n"
                         "select a from t\nselectdo\n select b from u\n selectdo\n  return\n endselect\nendselect");
    EXPECT_TRUE(has(r.err, "Warning(16): Missing selectdo; loop until selecteos.")) << r.err;
    EXPECT_TRUE(has(r.err, "Warning(16): Missing selectdo; break generated.")) << r.err;
    size_t inner = r.out.find("push sql_id__4; jsr_p sql.break 1");
    size_t outer = r.out.find("push sql_id__3; jsr_p sql.break 1");
    size_t ret = r.out.find("ret");
    ASSERT_NE(inner, std::string::npos) << r.out;
    EXPECT_LT(inner, outer);
    EXPECT_LT(outer, ret);
}

TEST_F(Parser, SelectIdOutsideSqlIsReported)
{
    ChildResult r = body("x = selectid");
    EXPECT_TRUE(has(r.err, "SELECTID only expected in SELECT statement.")) << r.err;
}

TEST_F(Parser, GotoAndLabels)
{
    ChildResult r = body("goto there\nx = 1\nthere:\nx = 2");
    EXPECT_TRUE(has(r.out, "bra there")) << r.out;
    EXPECT_TRUE(has(r.out, "label there")) << r.out;
    EXPECT_TRUE(has(r.err, "Statement not reached")) << r.err;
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

TEST_F(Parser, DescriptionBlocksAreReadToTheirClosingWord)
{
    ChildResult r = parse("dllusage\n any text ( not parsed\nenddllusage\n"
                          "functionusage\n more text\nendfunctionusage\n"
                          "long a\nfunction main()\n{\na = 1\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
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
    EXPECT_TRUE(has(r.out, "jsr_p later 1")) << r.out;
}
