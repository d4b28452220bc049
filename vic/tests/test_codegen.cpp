// Code generation: shortest pushes, jump lists and backpatching,
// conditions and their constant folding, the layouts of if, while, repeat,
// for, break, continue and goto, unreachable code, call forms, function
// frames, the return checks and the end-of-compile check, read back from
// the code the compiler leaves in its buffer (decoded one instruction per
// line by the parse driver).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"
#include "vic/optim.h"
#include "vic/tests/vic_parse_driver.h"

using vse_test::ChildResult;

namespace {

// Compiles short source texts and compares the decoded instructions and the error output with what
// the tests expect. The fixture writes the source to a file and hands it to the parse or compile
// driver; decode then turns the printed listing into Insn records, function_code and body_of cut
// one function out of them, and at, index_of, texts and has search the result. Tables of cases
// drive the tests that differ only in source and expected text. The last tests call the
// code-writing primitives directly in a child process, where init_vic_struct and
// allocate_object_buffers must run first because the primitives work on the global vic; their
// findings come back as printed text.
struct Insn {
    int address;
    std::string text;   // "MNEMONIC operands"
    std::string op() const { return text.substr(0, text.find(' ')); }
    // Target of a branch ("->N"), -1 for none.
    int target() const
    {
        // A forward "->24" gives 24. The value is an absolute address in the listing, not the
        // distance stored in the code, so it can be compared directly with another Insn's address.
        size_t p = text.find("->");
        return p == std::string::npos ? -1 : atoi(text.c_str() + p + 2);
    }
};

// Keeps the lines that start with a digit and contain ": ", so other output mixed into the listing
// is skipped. The line "16: TBEQ ->24" becomes address 16 and text "TBEQ ->24".
std::vector<Insn> decode(const std::string &out)
{
    std::vector<Insn> r;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        // The first ": " ends the address, so a later one inside a string operand stays part of
        // the text. On an empty line the search fails first and the line is skipped.
        size_t colon = line.find(": ");
        if (colon == std::string::npos || !isdigit(static_cast<unsigned char>(line[0])))
            continue;
        // atoi stops at the colon, which leaves just the address; adding 2 steps over the colon
        // and the blank.
        r.push_back({atoi(line.c_str()), line.substr(colon + 2)});
    }
    return r;
}

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The instructions of the function whose SUB_TEXT is the n-th one (from 0),
// from its SUB_TEXT through its SUB_LINK.
std::vector<Insn> function_code(const std::vector<Insn> &all, int n)
{
    std::vector<Insn> r;
    // Starting at -1 makes the first SUB_TEXT number 0 and keeps the start-up code before it out
    // of the result for any n from 0.
    int seen = -1;
    for (const Insn &i : all) {
        if (i.op() == "SUB_TEXT")
            seen++;
        if (seen == n)
            r.push_back(i);
        // SUB_LINK is tested after the push, so it is the last element returned. If there is no
        // n-th SUB_TEXT, the result is empty.
        if (seen == n && i.op() == "SUB_LINK")
            break;
    }
    return r;
}

// The function's body: after SUB_TEXT, up to (without) the final RET.
std::vector<Insn> body_of(const std::vector<Insn> &all, int n = 0)
{
    // Callers can index the result from 0 as the first instruction of the statements. A jump to
    // the end of the function has no matching entry here, because its target, the final RET, has
    // been cut off.
    std::vector<Insn> f = function_code(all, n);
    // SUB_TEXT, RET and SUB_LINK are the least a complete function has. With fewer than three
    // entries the iterators below would cross, so a failed compile yields an empty body instead.
    if (f.size() < 3)
        return {};
    return std::vector<Insn>(f.begin() + 1, f.end() - 2);
}

// Each instruction ends with a newline, so a search for "PUSH a\nTBEQ" can demand neighbouring
// instructions, and one for "JSR_0P beep\n" can demand the end of the operand.
std::string texts(const std::vector<Insn> &code)
{
    std::string r;
    for (const Insn &i : code)
        r += i.text + "\n";
    return r;
}

// Finds the instruction that starts exactly at an address. Null means that the address lies
// outside the given code or in the middle of an instruction. The pointer refers into the caller's
// vector and lasts as long as that vector is unchanged.
const Insn *at(const std::vector<Insn> &code, int address)
{
    for (const Insn &i : code)
        if (i.address == address)
            return &i;
    return nullptr;
}

// Compares the whole text, operands included, so "PUSH i" does not match "PUSHBYTE 1". The result
// is an index into the vector, not a code address; -1 means not found.
int index_of(const std::vector<Insn> &code, const std::string &text, int from = 0)
{
    for (int i = from; i < int(code.size()); i++)
        if (code[i].text == text)
            return i;
    return -1;
}

// Offers two depths of compile. parse and body accept calls to functions that are declared
// nowhere, such as beep(), while compile goes through the end-of-compile check and therefore needs
// the library declarations it writes first.
struct Codegen : ::testing::Test {
    vse_test::VseRoot root;
    ChildResult parse(const std::string &text, const vic_test::Options &o = {})
    {
        // The name prog.vc reappears in the expected messages, so it must change together with
        // them. A second call within a test overwrites the file of the first.
        return vic_test::parse_file(root.write("src/prog.vc", text), o);
    }
    // Statements inside the body of a function "work" (the first function
    // with code), with the usual declarations.
    ChildResult body(const std::string &statements, const vic_test::Options &o = {})
    {
        return parse("long a, b, c, i, x\nstring s, t\ndouble d\n"
                     "function work()\n{\n" + statements + "\n}\n", o);
    }
    // Compiles as the driver does, with a standard include.
    ChildResult compile(const std::string &text, uint32_t options = 0)
    {
        // The "function global" entries are declarations without a body, which lets calls to them
        // pass the end-of-compile check. __initialize_object gets an empty body because the
        // start-up code calls it.
        root.write("inc/vic_vshell",
                   "function global exit()\n"
                   "function global message(string text)\n"
                   "function global long strlen(string s)\n"
                   "function global beep()\n"
                   "function global long ticks()\n"
                   "function __initialize_object()\n{\n}\n");
        vic_test::Options o;
        o.include_dirs = root.path("inc") + ":";
        // The bits are added to the options already set instead of replacing them; the default of
        // 0 changes nothing. The value is captured by copy, so the hook does not depend on the
        // lifetime of the parameter.
        o.before = [options] { vic.options |= options; };
        return vic_test::compile_file(root.write("src/prog.vc", text), o);
    }
};

}  // namespace

// ------------------------------------------------------------------ pushes

struct PushCase {
    // Source text placed after "print ", so string constants carry their own quotes.
    const char *value;
    const char *push;
};
// Pairs on both sides of each size limit: 255 is the last value for PUSHBYTE and 256 the first for
// PUSHINT, 65535 the last for PUSHINT and 65536 the first for PUSHLONG.
static const PushCase push_cases[] = {
    {"0", "PUSHBYTE 0"},          {"255", "PUSHBYTE 255"},       {"256", "PUSHINT 256"},
    {"65535", "PUSHINT 65535"},   {"65536", "PUSHLONG 65536"},   {"2147483647", "PUSHLONG 2147483647"},
    {"1.5", "PUSHFP_B 1.5"},      {"\"abc\"", "PUSHS_B \"abc\""}, {"empty", "PUSHBYTE 0"},
};

TEST_F(Codegen, ConstantsUseTheShortestPush)
{
    for (const PushCase &c : push_cases) {
        ChildResult r = body(std::string("print ") + c.value);
        EXPECT_EQ(r.status, 0) << c.value << r.err;
        // Comparing the entire body also proves that nothing else is generated around the push,
        // such as a conversion or a second instruction.
        EXPECT_EQ(texts(body_of(decode(r.out))), std::string(c.push) + "\nJSR_P #output 1\n")
            << c.value << "\n" << r.out;
    }
}

// A long constant's text reads as the library reads it, truncated to 32
// bits: the short all-digit texts directly, every other text as before.
TEST(CodegenConstants, LongTextValueIsTheLibrarysValue)
{
    // Nine digits fit in 32 bits whatever they are, ten may not, hence the values on both sides of
    // that length. 2147483648 becomes the most negative value, and where unsigned long has 64 bits
    // 4294967296 is truncated to 0. The sign, the leading blank, the trailing letter and the empty
    // text cover input that is not all digits.
    static const char *const texts[] = {
        "0",          "7",          "255",        "123456789", "999999999",  "1000000000",
        "2147483647", "2147483648", "4294967295", "4294967296", "99999999999", "-5",
        " 12",        "12a",        "",           "007",        "0000000000",
    };
    for (const char *t : texts)
        EXPECT_EQ(cg_long_text_value(t), int32_t(strtoul(t, nullptr, 10))) << '"' << t << '"';
}

TEST_F(Codegen, StringOffsetsGrowPastOneByte)
{
    // 300 bytes of strings before the last one: its offset needs two bytes.
    std::string src;
    // The number at the end keeps the strings distinct after the letters start again at i = 26.
    // Ten strings of 8 and twenty of 9 characters give 260 characters, so even without terminators
    // the last string starts beyond 255.
    for (int i = 0; i < 30; i++)
        src += "print \"" + std::string(7, char('a' + i % 26)) + std::to_string(i) + "\"\n";
    ChildResult r = body(src + "print \"last\"");
    std::vector<Insn> code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 2u) << r.out;
    // The last entry is the output call, so the push is the one before it. Its name lacks the _B
    // that the short form carries.
    EXPECT_EQ(code[code.size() - 2].text, "PUSHS \"last\"") << r.out;
}

TEST_F(Codegen, SpecialConstantsAreStrings)
{
    ChildResult r = body("print __line__, __function__, __file__");
    std::string code = texts(body_of(decode(r.out)));
    // __line__ yields the number 6, the first line after the five that body() puts in front. The
    // file name is matched in two pieces because the directory before prog.vc differs with the
    // test root.
    EXPECT_TRUE(has(code, "PUSHBYTE 6\nPUSHS_B \"work\"\nPUSHS_B \"")) << code;
    EXPECT_TRUE(has(code, "prog.vc\"\nJSR_P #output 3")) << code;
    r = body("print __date__");
    std::vector<Insn> d = body_of(decode(r.out));
    ASSERT_EQ(d.size(), 2u) << r.out;
    // "PUSHS_B "yyyymmdd"": eight digits.
    EXPECT_EQ(d[0].text.size(), std::string("PUSHS_B \"20060305\"").size()) << d[0].text;
}

// -------------------------------------------------- operands and statements

struct CodeCase {
    // Placed in "work" by body(), so a, b, c, i, x, s, t and d are already declared; a case adds
    // just the arrays it needs.
    const char *statements;
    const char *code;   // the body's instructions
};
// Jump targets here are absolute, so they depend on instruction lengths. In the conditional value
// PUSH a is at 13, TBEQ at 16, PUSHBYTE 1 at 19, BRA at 21, PUSHBYTE 2 at 24 and the output call
// at 26, which gives the targets 24 and 26.
static const CodeCase code_cases[] = {
    // An element: the subscripts, converted to long, then POFF; a string
    // part with its length uses POES.
    {"long m(3, 4)\nprint m(d, 2)", "PUSH d\nTO_LONG\nPUSHBYTE 2\nPOFF m\nJSR_P #output 1\n"},
    {"print s(2; 3)", "PUSHBYTE 2\nPUSHBYTE 3\nPOES s\nJSR_P #output 1\n"},
    // The conditional value: both values, a jump over the second (the
    // body starts at 13, after a start-up code of 6 bytes and SUB_TEXT).
    {"print a ? 1 : 2", "PUSH a\nTBEQ ->24\nPUSHBYTE 1\nBRA ->26\nPUSHBYTE 2\nJSR_P #output 1\n"},
    {"input (prompt = \"name\") s, t",
     "PUSHS_B \"name\"\nJSR_P #output 1\nPUSH s\nPUSH t\nJSR_P #input 2\n"},
    {"input", "JSR_0P #input\n"},
    {"end()", "JSR_0P exit\n"},
    {"long b(1) based\nlong m(4)\nbase b at m(2)", "PUSH b\nPUSHBYTE 2\nPOFF m\nBASE\n"},
    {"base a at s(2)", ""},                          // not BASED: nothing
};

TEST_F(Codegen, OperandsAndSimpleStatements)
{
    for (const CodeCase &c : code_cases) {
        ChildResult r = body(c.statements);
        // An expected text of "" stands for a body without instructions. The error output is
        // attached because a rejected statement would otherwise show up merely as missing code.
        EXPECT_EQ(texts(body_of(decode(r.out))), c.code) << c.statements << "\n" << r.out << r.err;
    }
}

struct MessageCase {
    const char *statements;
    const char *message;
};
// The messages are matched as parts of the error output, so file name and line stay out of the
// table. In the "not reached" case both branches return, which leaves no path to beep().
static const MessageCase message_cases[] = {
    {"long m(3)\nprint m(m)", "Error: Numeric expression expected. Array name not allowed."},
    {"long v(2)\nprint v(1; 2)", "Error: ';' only allowed in strings."},
    {"long m(3)\nprint m(1, 2)", "Error: Illegal number of subscripts for 'm'."},
    {"base a at s(2)", "Error: Variable 'a' is not BASED."},
    {"long b(1) based\nbase b at a", "Error: Base at numeric variables not allowed."},
    {"long b(1) based\ndouble m(3)\nbase b at m(1)", "Error: Unequal types in base statement."},
    {"long m(3), n(4)\nm = n", "Error: Arrays have different subscripts in 'm = n'"},
    {"long m(3), k(3, 3)\nm = k", "Error: Dimensions in array assignment differs: 1:2"},
    {"if a then\n return\nelse\n return\nendif\nbeep()", "Warning(5): Statement not reached"},
    {"x = selectid", "Error: SELECTID only expected in SELECT statement."},
};

TEST_F(Codegen, OperandAndStatementMessages)
{
    for (const MessageCase &c : message_cases) {
        ChildResult r = body(c.statements);
        EXPECT_TRUE(has(r.err, c.message)) << c.statements << "\n" << r.err;
    }
    // An if without else makes the position reachable again.
    ChildResult r = body("if a then\n return\nendif\nbeep()");
    // Here the false condition skips the return, so the end of the if can be reached and the
    // warning would be wrong.
    EXPECT_FALSE(has(r.err, "Statement not reached")) << r.err;
}

// ------------------------------------------------------------- conditions

TEST_F(Codegen, ConditionBecomesOneOrZeroAsAValue)
{
    ChildResult r = body("print a < b");
    std::vector<Insn> code = body_of(decode(r.out));
    // Two operands, the branch, two pushes with a jump between them, and the output call make
    // seven. The exact count matters because the checks below use fixed indexes.
    ASSERT_EQ(code.size(), 7u) << r.out;
    EXPECT_EQ(code[0].text, "PUSH a");
    EXPECT_EQ(code[1].text, "PUSH b");
    EXPECT_EQ(code[2].op(), "CBGE");               // taken when a < b is false
    EXPECT_EQ(code[3].text, "PUSHBYTE 1");
    EXPECT_EQ(code[4].op(), "BRA");
    EXPECT_EQ(code[5].text, "PUSHBYTE 0");
    EXPECT_EQ(code[2].target(), code[5].address);
    EXPECT_EQ(code[4].target(), code[6].address);  // over the PUSHBYTE 0
    // The BRA takes 3 bytes and the PUSHBYTE 0 after it 2, so the jump lands 5 bytes after its own
    // start.
    EXPECT_EQ(code[4].target(), code[4].address + 5);
}

// Pairs a relation with its opposite: the then part follows the test directly, so the branch is
// needed just for the false case. "a < b" is therefore compiled as CBGE, which skips the then part
// when a >= b.
struct RelationCase {
    const char *relation;
    const char *branch;   // taken when the relation is false
};
static const RelationCase relation_cases[] = {
    {"=", "CBNE"}, {"<>", "CBEQ"}, {">=", "CBLT"}, {"<=", "CBGT"}, {">", "CBLE"}, {"<", "CBGE"},
    {"eq", "CBNE"}, {"ne", "CBEQ"}, {"ge", "CBLT"}, {"le", "CBGT"}, {"gt", "CBLE"}, {"lt", "CBGE"},
};

TEST_F(Codegen, EachRelationBranchesWhenFalse)
{
    for (const RelationCase &c : relation_cases) {
        ChildResult r = body(std::string("if a ") + c.relation + " b then\n beep()\nendif");
        std::vector<Insn> code = body_of(decode(r.out));
        ASSERT_GE(code.size(), 4u) << c.relation << r.out << r.err;
        // Index 3 is the branch because the NOP that opens the if and the two pushes come first.
        EXPECT_EQ(code[3].op(), c.branch) << c.relation << "\n" << r.out;
    }
}

TEST_F(Codegen, ConstantConditionsNeedNoTest)
{
    // Always false: one jump over the then part, no test.
    ChildResult r = body("if 0 then\n beep()\nendif\nticks()");
    std::vector<Insn> code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 3u) << r.out;
    EXPECT_EQ(code[0].text, "NOP");
    EXPECT_EQ(code[1].op(), "BRA");
    // The jump is followed to its destination instead of comparing addresses, so the test shows
    // which statement runs next.
    const Insn *after = at(code, code[1].target());
    ASSERT_NE(after, nullptr) << r.out;
    EXPECT_EQ(after->text, "S_JSR_0P ticks") << r.out;
    // Always true: straight into the then part.
    r = body("if 1 then\n beep()\nendif");
    EXPECT_EQ(texts(body_of(decode(r.out))), "NOP\nS_JSR_0P beep\n") << r.out;
    // A variable is tested with TBEQ.
    r = body("if a then\n beep()\nendif");
    code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 3u) << r.out;
    EXPECT_EQ(code[1].text, "PUSH a");
    EXPECT_EQ(code[2].op(), "TBEQ");
    // The target is the function's final RET, which body_of cuts off, so it is computed instead of
    // looked up: 3 bytes for TBEQ and 3 for the call to beep.
    EXPECT_EQ(code[2].target(), code[2].address + 3 + 3) << r.out;
}

TEST_F(Codegen, AndOrNotShareTheirJumpLists)
{
    // a > 1 and b > 1 or c > 1: the "and" is patched inside the "or".
    ChildResult r = body("if a > 1 and b > 1 or c > 1 then\n beep()\nendif\nticks()");
    std::vector<Insn> code = body_of(decode(r.out));
    // The NOP, three conditions of two pushes and a branch each, and the two calls make 12. The
    // branches therefore stand at 3, 6 and 9, the then part at 10 and the statement after the if
    // at 11.
    ASSERT_EQ(code.size(), 12u) << r.out;
    const Insn &first = code[3], &second = code[6], &third = code[9];
    int then_part = code[10].address, end = code[11].address;
    EXPECT_EQ(first.op(), "CBLE");
    EXPECT_EQ(first.target(), code[7].address);     // a false: try c
    EXPECT_EQ(second.op(), "CBGT");                 // inverted: b true jumps to the then part
    EXPECT_EQ(second.target(), then_part);
    EXPECT_EQ(third.op(), "CBLE");
    EXPECT_EQ(third.target(), end) << r.out;        // the one false exit
    // not exchanges the lists.
    r = body("if not a = b then\n beep()\nendif");
    code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 4u) << r.out;
    // Without "not" the branch for "a = b" is CBNE; exchanging the true and false exits turns it
    // into CBEQ, with no instruction added for the negation.
    EXPECT_EQ(code[3].op(), "CBEQ") << r.out;
    // Constants on the left of "or" and under "not" keep the logic.
    r = body("if 1 or a > 2 then\n beep()\nendif");
    code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 3u) << r.out;
    EXPECT_EQ(code[1].op(), "BRA");
    // The body ends with the call to beep, so back() is the then part. The constant 1 decides the
    // "or", and the jump passes over whatever is generated for a > 2.
    EXPECT_EQ(code[1].target(), code.back().address) << r.out;
    r = body("if not 1 then\n beep()\nendif\nticks()");
    code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 3u) << r.out;
    EXPECT_EQ(code[1].op(), "BRA");
    EXPECT_EQ(at(code, code[1].target())->text, "S_JSR_0P ticks") << r.out;
}

TEST_F(Codegen, ConditionMessages)
{
    // Covers three stages of the check: a string as the whole condition, a string as an operand of
    // "or", and an array name without subscripts.
    struct Case { const char *statement, *message; };
    static const Case cases[] = {
        {"if s then\nendif", "Error: Boolean expression expected."},
        {"if a or s then\nendif", "Error: String can't be used as boolean."},
        {"long m(3)\nif m then\nendif", "Error: Boolean expression expected. Array name not allowed."},
    };
    for (const Case &c : cases) {
        ChildResult r = body(c.statement);
        EXPECT_TRUE(has(r.err, c.message)) << c.statement << "\n" << r.err;
    }
}

// --------------------------------------------------------------- layouts

TEST_F(Codegen, WhileBranchesBackPastItsNop)
{
    ChildResult r = body("while x > 0\n x = x - 1\nendwhile\nbeep()");
    std::vector<Insn> code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 6u) << r.out;
    EXPECT_EQ(code[0].text, "NOP");
    EXPECT_EQ(code[3].op(), "CBLE");
    // beep() is one instruction and ends the body, so the loop's closing BRA is the second to
    // last.
    const Insn &back = code[code.size() - 2];
    EXPECT_EQ(back.op(), "BRA");
    EXPECT_EQ(back.target(), code[1].address) << r.out;   // the instruction after the NOP
    // The false exit leads past the closing BRA to the statement after the loop.
    EXPECT_EQ(code[3].target(), code.back().address) << r.out;
    // A concatenation in the condition: the NOP resets the string buffer
    // and the loop branches back to it.
    r = body("while s & t = \"ab\"\n s = \"\"\nendwhile");
    code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 3u) << r.out;
    EXPECT_EQ(code[0].text, "RESETBUF");
    // Branching to the instruction after RESETBUF, as the plain loop does with its NOP, would let
    // the concatenation buffer keep growing from one pass to the next.
    EXPECT_EQ(code.back().target(), code[0].address) << r.out;
}

TEST_F(Codegen, BreakLeavesAndContinueRepeatsTheLoop)
{
    ChildResult r = body("while a < 10\n if a = 5 then\n  break\n endif\n if a = 3 then\n  continue\n endif\n"
                         " a = a + 1\nendwhile\nbeep()");
    std::vector<Insn> code = body_of(decode(r.out));
    // The relations compile to CB.. branches, so the first BRA in the code is the break, the
    // second the continue, and the loop's own jump back comes later. The search relies on break
    // being written before continue in the source.
    int brk = -1, cont = -1;
    for (int i = 0; i < int(code.size()); i++)
        if (code[i].op() == "BRA") {
            if (brk < 0)
                brk = i;
            else if (cont < 0)
                cont = i;
        }
    ASSERT_GE(cont, 0) << r.out;
    EXPECT_EQ(code[brk].target(), code.back().address) << r.out;   // to beep()
    EXPECT_EQ(code[cont].target(), code[1].address) << r.out;      // to the test
}

TEST_F(Codegen, RepeatJumpsBackWhileTheConditionIsFalse)
{
    ChildResult r = body("repeat\n a = a + 1\nuntil a >= 10\nbeep()");
    std::vector<Insn> code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 5u) << r.out;
    // "until a >= 10" ends the loop by falling through; CBLT, its opposite, goes back for another
    // pass. Unlike while, there is no NOP in front, so the target is the first instruction of the
    // body.
    const Insn &test = code[code.size() - 2];
    EXPECT_EQ(test.op(), "CBLT");
    EXPECT_EQ(test.target(), code[0].address) << r.out;
}

TEST_F(Codegen, IfElseJumpsOverTheElsePart)
{
    ChildResult r = body("if a > b then\n beep()\nelse\n ticks()\nendif\nx = 1");
    std::vector<Insn> code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 8u) << r.out;
    EXPECT_EQ(code[3].op(), "CBLE");
    EXPECT_EQ(code[4].text, "S_JSR_0P beep");
    EXPECT_EQ(code[5].op(), "BRA");
    EXPECT_EQ(code[6].text, "S_JSR_0P ticks");
    // The false branch goes to the else part at 6, and the BRA that ends the then part goes to 7,
    // the first instruction of "x = 1".
    EXPECT_EQ(code[3].target(), code[6].address);
    EXPECT_EQ(code[5].target(), code[7].address) << r.out;
}

TEST_F(Codegen, ForLoopsTestAfterTheBody)
{
    // Constant step 1: X_INCR and CBLE back to the body.
    ChildResult r = body("for i = 1 to 10\n beep()\nendfor");
    std::vector<Insn> code = body_of(decode(r.out));
    int incr = index_of(code, "X_INCR i");
    ASSERT_GE(incr, 0) << r.out;
    int body_start = index_of(code, "S_JSR_0P beep");
    ASSERT_GE(body_start, 0);
    // The instruction before the body jumps forward to the test, so a loop whose start is already
    // past its limit does not run the body. The increment is skipped on this first entry; from
    // then on the code runs through body, X_INCR and test.
    const Insn &to_test = code[body_start - 1];
    EXPECT_EQ(to_test.op(), "BRA");
    EXPECT_EQ(to_test.target(), code[incr + 1].address);
    EXPECT_EQ(code[incr + 1].text, "PUSH i");
    EXPECT_EQ(code[incr + 2].text, "PUSHBYTE 10");
    EXPECT_EQ(code[incr + 3].op(), "CBLE");
    EXPECT_EQ(code[incr + 3].target(), code[body_start].address) << r.out;
    // Negative constant step: PUSH, PUSH, constant, ADD, MOVE and CBGE.
    r = body("for i = 10 to 1 step -1\n beep()\nendfor");
    std::string t = texts(body_of(decode(r.out)));
    // One PUSH i remains as the destination for MOVE while the other is added to -1. The test then
    // continues with CBGE, since a falling loop runs as long as i >= 1.
    EXPECT_TRUE(has(t, "PUSH i\nPUSH i\nPUSHLONG -1\nADD\nMOVE\nPUSH i\nPUSHBYTE 1\nCBGE")) << t;
    // A step in a variable: (i - limit) * step <= 0.
    r = body("for i = 1 to b step c\n beep()\nendfor");
    code = body_of(decode(r.out));
    ASSERT_FALSE(code.empty()) << r.out;
    // The product works for either sign of the step. Upwards to 3 by 1, i = 1 gives -2 and
    // continues, i = 4 gives 1 and ends; downwards to 1 by -1, i = 10 gives -9 and continues, i =
    // 0 gives 1 and ends.
    EXPECT_EQ(code.back().op(), "TBLE") << r.out;
    body_start = index_of(code, "S_JSR_0P beep");
    EXPECT_EQ(code.back().target(), code[body_start].address) << r.out;
}

TEST_F(Codegen, LoopVariableMustBeASimpleNumber)
{
    ChildResult r = body("for s = 1 to 3\nendfor");
    EXPECT_TRUE(has(r.err, "Error: 's' not allowed as loop-variable.")) << r.err;
}

TEST_F(Codegen, GotoForwardIsPatchedAndBackwardIsNegative)
{
    ChildResult r = body("goto ahead\nbeep()\nahead:\nticks()\nback:\nbeep()\ngoto back");
    std::vector<Insn> code = body_of(decode(r.out));
    ASSERT_GE(code.size(), 6u) << r.out;
    EXPECT_EQ(code[0].text, "RESETBUF");
    EXPECT_EQ(code[1].op(), "BRA");
    // The label was unknown when the goto was compiled, so a correct target proves that the
    // distance was filled in later.
    EXPECT_EQ(at(code, code[1].target())->text, "S_JSR_0P ticks") << r.out;
    const Insn &back = code.back();
    EXPECT_EQ(back.op(), "BRA");
    EXPECT_LT(back.target(), back.address);
    EXPECT_EQ(at(code, back.target())->text, "S_JSR_0P beep") << r.out;
    // The beep() between the goto and "ahead:" cannot be reached, because no label precedes it.
    EXPECT_TRUE(has(r.err, "Statement not reached")) << r.err;
}

struct LabelCase {
    const char *statements;
    // Null means that no message is looked for and the compile has to end with status 0.
    const char *message;
};
// The line numbers count from 6, the first line of the statements: "lost:" is the second statement
// line and so 7, the second "twice:" the third and so 8.
static const LabelCase label_cases[] = {
    {"return\nlost:\nbeep()", "prog.vc(   7): Warning(5): Label 'lost' not reached"},
    {"goto done\nreturn\ndone:\nbeep()", nullptr},
    {"goto nowhere", "prog.vc(   6): Error: Jump to unknown label 'nowhere'"},
    {"twice:\nbeep()\ntwice:\nbeep()", "prog.vc(   8): Error: Label 'twice' already defined."},
    {"while a < 1\nbreak\nbeep()\nendwhile", "prog.vc(   8): Warning(5): Statement not reached"},
};

TEST_F(Codegen, LabelAndReachabilityMessages)
{
    for (const LabelCase &c : label_cases) {
        ChildResult r = body(c.statements);
        if (c.message)
            EXPECT_TRUE(has(r.err, c.message)) << c.statements << "\n" << r.err;
        else
            EXPECT_EQ(r.status, 0) << c.statements << "\n" << r.err;
    }
    // "Statement not reached" comes once after a jump.
    ChildResult r = body("while a < 1\nbreak\nbeep()\nticks()\nendwhile");
    // Equal first and last positions mean that the text does not occur twice. The last entry of
    // label_cases covers that the warning appears for this kind of loop.
    EXPECT_EQ(r.err.find("Statement not reached"), r.err.rfind("Statement not reached")) << r.err;
}

// ------------------------------------------------------------------ calls

TEST_F(Codegen, CallFormsFollowTheContextAndTheKind)
{
    // Each function is called with its value used and dropped where it has one, so the parts of
    // the mnemonic can be told apart: _P when the result is not used, 0 when there are no
    // arguments, and the S_ prefix for functions not declared global.
    ChildResult r = compile("long n\nfunction long f(long a)\n{\nreturn(a)\n}\n"
                            "function long g()\n{\nreturn(1)\n}\n"
                            "function main()\n{\n"
                            "n = strlen(\"ab\")\nmessage(\"hi\")\nbeep()\nn = ticks()\n"
                            "n = f(2)\nf(3)\nn = g()\ng()\n}\n");
    ASSERT_EQ(r.status, 0) << r.err;
    std::string code = texts(decode(r.out));
    for (const char *call : {"JSR strlen 1\n", "JSR_P message 1\n", "JSR_0P beep\n", "JSR_0 ticks\n",
                             "S_JSR 1 f\n", "S_JSR_P 1 f\n", "S_JSR_0 g\n", "S_JSR_0P g\n"})
        EXPECT_TRUE(has(code, call)) << call << "\n" << code;
    // The start-up code calls the initialisation, "main" and "exit".
    EXPECT_EQ(code.substr(0, code.find("SUB_TEXT")),
              "S_JSR_0P __initialize_object\nS_JSR_0P main\nJSR_0P exit\n");
}

TEST_F(Codegen, VariableArgumentsArePassedOn)
{
    ChildResult r = parse("function f(...)\nfunction g(long a, ...)\n{\nf(...)\n}\n"
                          "function h(long a)\n{\nf(...)\n}\n");
    std::vector<Insn> all = decode(r.out);
    // f has no body and thus no SUB_TEXT, so function 0 is g. The fixed argument of the call is
    // counted as 1, the one value pushed.
    EXPECT_EQ(texts(body_of(all, 0)), "PUSHBYTE 2\nS_JSR_P 1 f\n") << r.out;
    EXPECT_TRUE(has(r.err, "prog.vc(   8): Error: Function 'h' doesn't have varargs(...)")) << r.err;
}

TEST_F(Codegen, OldFashionedCallStillCalls)
{
    ChildResult r = parse("long x\nfunction long f()\nfunction work()\n{\nx = f\n}\n");
    EXPECT_TRUE(has(r.err, "Error: Old fashioned function call: use 'f()'.")) << r.err;
    // The error does not stop code generation: "x = f" still gives the value form of a call
    // without arguments.
    EXPECT_TRUE(has(r.out, "S_JSR_0 f\n")) << r.out;
}

// -------------------------------------------------------------- functions

TEST_F(Codegen, FunctionFrameDescribesArgumentsLocalsAndExternals)
{
    // g2 is declared but not used in f, so its absence from the externals below shows that the
    // list holds the globals a function really refers to.
    ChildResult r = parse("long g1, g2\n"
                          "function long f(long a, reference string s, [long o])\n{\n"
                          "long loc\nloc = a + g1\ns = \"x\"\nreturn(loc)\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Insn> f = function_code(decode(r.out), 0);
    ASSERT_GE(f.size(), 3u) << r.out;
    const Insn &link = f.back();
    // The SUB_TEXT size reaches from the SUB_TEXT to the frame.
    int size = atoi(f[0].text.c_str() + strlen("SUB_TEXT "));
    // The size starts counting at the SUB_TEXT itself, not after it, so adding it to that address
    // gives the address of SUB_LINK.
    EXPECT_EQ(f[0].address + size, link.address) << r.out;
    EXPECT_EQ(f[f.size() - 2].op(), "RET");
    // Two bound arguments (the reference one marked), the optional one and
    // the local among the locals, the global used as external.
    EXPECT_EQ(link.text, "SUB_LINK 20 args a &s locals o loc externals g1") << r.out;
}

struct ReturnCase {
    const char *source;
    const char *message;   // null: no return message
};
// The first two messages differ by one word: "at end of" when some path does return a value but
// the end can still be reached, and "in" when there is no return with a value at all. An if whose
// two branches both return needs nothing after it.
static const ReturnCase return_cases[] = {
    {"function long f(long a)\n{\nif a then\n return(1)\nendif\n}\n",
     "Error: Missing RETURN(..) at end of function 'f'"},
    {"function long f(long a)\n{\na = 1\n}\n", "Error: Missing RETURN(..) in function 'f'"},
    {"function long f(long a)\n{\nreturn(a)\n}\n", nullptr},
    {"function long f(long a)\n{\nif a then\n return(1)\nelse\n return(2)\nendif\n}\n", nullptr},
    {"function long f(long a)\n{\nreturn\n}\n", "Error: Function 'f' should return a value."},
    {"function f(long a)\n{\nreturn(a)\n}\n", "Error: Return value for void function 'f' not allowed."},
    {"function main()\n{\nreturn(1)\n}\n", "Error: RETURN(exp) not allowed in main."},
    {"function main()\n{\nreturn\n}\n", "Error: RETURN not allowed in main."},
};

TEST_F(Codegen, ReturnChecks)
{
    for (const ReturnCase &c : return_cases) {
        ChildResult r = parse(c.source);
        if (c.message)
            EXPECT_TRUE(has(r.err, c.message)) << c.source << "\n" << r.err;
        else
            EXPECT_FALSE(has(r.err, "RETURN")) << c.source << "\n" << r.err;
        // Every function still closes with RET and its frame.
        std::vector<Insn> f = function_code(decode(r.out), 0);
        ASSERT_GE(f.size(), 2u) << r.out;
        // The closing RET is expected even after a wrong or missing return, since body_of relies
        // on the last two instructions being RET and SUB_LINK.
        EXPECT_EQ(f[f.size() - 2].op(), "RET") << c.source;
    }
}

TEST_F(Codegen, UndefinedFunctionIsReportedWhereItWasFirstUsed)
{
    ChildResult r = compile("function main()\n{\nbeep()\ng()\ng()\n}\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "prog.vc(   4): Error: Unresolved reference to function 'g'.")) << r.err;
    EXPECT_EQ(r.err.find("Unresolved"), r.err.rfind("Unresolved")) << r.err;
    // Without -o a missing "main" is no error; with it, it is.
    r = compile("function long f()\n{\nreturn(1)\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    r = compile("function long f()\n{\nreturn(1)\n}\n", VIC_OPT_OBJECT);
    EXPECT_TRUE(has(r.err, "Error: Unresolved reference to function 'main'.")) << r.err;
}

TEST_F(Codegen, LibraryObjectGetsAMainThatSaysSo)
{
    // There is an extern function but no main, and the object option is set. Without the extern
    // function the same option gives the unresolved "main" error tested above.
    ChildResult r = compile("function extern long twice(long a)\n{\nreturn(a * 2)\n}\n", VIC_OPT_OBJECT);
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<Insn> all = decode(r.out);
    std::string code = texts(all);
    // (With -o the per-function pass shortens the call to its 8-bit form.)
    int text = index_of(all, "PUSHS_B \"Can't execute DLL 'prog.vc' as main program.\"");
    ASSERT_GE(text, 0) << code;
    // Guards the two look-aheads below, the call that prints the message and the RET after it.
    ASSERT_LT(text + 2, int(all.size()));
    EXPECT_TRUE(all[text + 1].op() == "JSR_P" || all[text + 1].op() == "JSR_P_B") << code;
    EXPECT_TRUE(has(all[text + 1].text, " message 1")) << code;
    EXPECT_EQ(all[text + 2].text, "RET") << code;
}

TEST_F(Codegen, DescriptionsBelongToExportedFunctions)
{
    // f is extern but describes itself twice, which gives the first message; g is not extern, so
    // its single description gives the second.
    ChildResult r = parse("function extern f()\n{\nfunctionusage\n text\nendfunctionusage\n"
                          "functionusage\n again\nendfunctionusage\n}\n"
                          "function g()\n{\ndllusage\n no\nenddllusage\n}\n");
    EXPECT_TRUE(has(r.err, "Error: Description for function 'f' already present.")) << r.err;
    EXPECT_TRUE(has(r.err, "Error: Description only possible for 'function extern'.")) << r.err;
}

TEST_F(Codegen, ReservedToolFunctionNames)
{
    ChildResult r = vse_test::in_child([] {
        // The two refused names differ from an accepted one by a single letter, one at the end and
        // one at the start, so a comparison of just a part of the name would be noticed.
        printf("%d%d%d%d\n", validate_fito("xtool_compile"), validate_fito("sys_tool_initialize"),
               validate_fito("xtool_compilf"), validate_fito("atool_compile"));
        return 0;
    });
    EXPECT_EQ(r.out, "1100\n");
}

// ------------------------------------------------------------ source lines

TEST_F(Codegen, LineInstructionsFollowTheDebugSwitch)
{
    vic_test::Options o;
    o.before = [] { vic.options |= VIC_OPT_DEBUG; };
    ChildResult r = body("beep()\n# 100 \"other.vc\"\nbeep()\n# +200 \"third.vc\"\nbeep()", o);
    std::string code = texts(body_of(decode(r.out)));
    // Matched up to the opening quote, because the path after it depends on the test root.
    EXPECT_TRUE(has(code, "LINE 6 \"")) << code;
    EXPECT_TRUE(has(code, "LINE 100 \"other.vc\"\nS_JSR_0P beep\n")) << code;
    EXPECT_FALSE(has(code, "LINE 200")) << code;
    EXPECT_FALSE(has(code, "third.vc")) << code;
    // Without -l there are none.
    r = body("beep()");
    EXPECT_FALSE(has(r.out, "LINE")) << r.out;
}

// ----------------------------------------------------- jump list primitives

TEST_F(Codegen, BackpatchWritesDistancesAndCountsTargets)
{
    // init_vic_struct resets the global compiler state, so this runs in a child and the test
    // process keeps its own copy untouched.
    ChildResult r = vse_test::in_child([] {
        init_vic_struct();
        allocate_object_buffers();
        code(NOP);
        VicJumpList *l = makelist(cg_branch(TBEQ));   // one at a time: the order matters
        // As two arguments of one merge call the branches could be written in either order, since
        // C++ does not fix the order in which arguments are evaluated.
        l = merge(l, makelist(cg_branch(BRA)));
        // NOP is at 0, TBEQ at 1 with its distance at 2 and 3, BRA at 4 with its distance at 5 and
        // 6, so the target is 7.
        int32_t target = cg_address();
        code(RET);
        // Distances count from the distance field, not from the opcode: 7 - 2 = 5 for TBEQ and 7 -
        // 5 = 2 for BRA. Both branches raise the reference count of address 7, which is why 2 is
        // printed.
        backpatch(l, target);
        printf("%02x %02x %02x %02x %02x %02x %d\n", vic.code_buffer[1], vic.code_buffer[2],
               vic.code_buffer[3], vic.code_buffer[4], vic.code_buffer[5], vic.code_buffer[6],
               cg_refcounts()[target]);
        // A branch back: a negative distance.
        cg_branch_to(BRA, 1);
        printf("%02x %02x %d\n", vic.code_buffer[target + 2], vic.code_buffer[target + 3],
               cg_refcounts()[1]);
        // unmerge inverts the last branch and takes it out.
        VicJumpList *m = makelist(cg_branch(CBLE));
        m = merge(m, makelist(cg_branch(TBEQ)));
        // A list entry holds the address of the distance field, which is the last two bytes
        // written, hence cg_address() - 2. The opcode to be inverted is one byte before it: TBEQ
        // becomes TBNE, while CBLE stays alone in m.
        VicJumpList *last = unmerge(&m, cg_address() - 2);
        printf("%s %s %d\n", itab[vic.code_buffer[last->address - 1]].mnemonic,
               itab[vic.code_buffer[m->address - 1]].mnemonic, m->next == nullptr);
        return 0;
    });
    EXPECT_EQ(r.out, "38 00 05 41 00 02 2\n"
                     "ff f8 1\n"
                     "TBNE CBLE 1\n") << r.err;
    // An unmerge that does not find its branch ends the compile.
    r = vse_test::in_child([] {
        init_vic_struct();
        allocate_object_buffers();
        VicJumpList *m = makelist(cg_branch(CBLE));
        code(NOP);
        // The list holds address 1, but after the NOP cg_address() - 2 is 2, so no entry matches.
        unmerge(&m, cg_address() - 2);
        return 0;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "Can't recover from earlier errors, good bye.")) << r.err;
}

TEST_F(Codegen, PrimitivesWriteMostSignificantByteFirst)
{
    ChildResult r = vse_test::in_child([] {
        init_vic_struct();
        allocate_object_buffers();
        // The letters after the 3 give the order of the operands: here two bytes and then one, in
        // the next call one byte and then two. The different values would show any exchange.
        code3sb(JSR, 0x0123, 2);
        code3bs(S_JSR, 2, 0x0004);
        // 0x10000 is 65536, one more than two bytes can hold. The expected bytes go straight from
        // the S_JSR to the LINE with 7, which shows that not even the opcode was written.
        code3s3b(LINE, 0x10000, 1);      // a line beyond 16 bits: nothing
        code3s3b(LINE, 7, 0x010203);
        code_l(PUSHLONG, 0x01020304);
        for (unsigned char *p = vic.code_buffer; p < vic.code_write; p++)
            printf("%02x", *p);
        printf("\n");
        return 0;
    });
    EXPECT_EQ(r.out, "6d012302" "69020004" "5b0007010203" "0601020304\n");
}

// The code buffer grows past its first size twice: the code written so far
// and every reference count (also those of addresses not reached yet) are
// kept, the new room reads zero, and the next compile starts on zeroes.
TEST(CodegenBuffer, GrowingKeepsCodeAndReferenceCounts)
{
    ChildResult r = vse_test::in_child([] {
        init_vic_struct();
        allocate_object_buffers();
        // Read from the allocation, so the test follows a change of the first size. That size has
        // to be above 1200 for the addresses used below to keep their order.
        const int32_t first = vic.code_buffer_size;
        // Byte 37 is 259 & 0xFF = 3. Because 7 is odd, the pattern repeats after 256 bytes and not
        // sooner, so code copied to a slightly wrong place would be noticed.
        for (int32_t i = 0; i < first - 100; i++)
            code(int(i * 7) & 0xFF);
        // first - 200 lies inside the code written so far; first - 20 lies beyond its end at first
        // - 100, like the target of a forward jump, and is counted twice to tell a kept count from
        // a newly set one.
        for (int32_t at : {0, 1, 1000, first - 200, first - 20})
            cg_add_ref(at);
        cg_add_ref(first - 20);
        cg_reserve(first);   // past the buffer: it doubles twice
        bool ok = vic.code_buffer_size >= 2 * first && cg_address() == first - 100;
        for (int32_t i = 0; ok && i < first - 100; i++)
            ok = *cg_code_at(i) == ((i * 7) & 0xFF);
        // Fetched after the buffer has grown, since a pointer taken earlier could refer to an
        // array that has been replaced.
        const uint16_t *counts = cg_refcounts();
        ok = ok && counts[0] == 1 && counts[1] == 1 && counts[1000] == 1 && counts[first - 200] == 1 &&
             counts[first - 20] == 2 && counts[2] == 0;
        // From the write position on, the code must read zero in the old remainder as well as in
        // the new room; the single count allowed there is the one at first - 20.
        for (int32_t i = first - 100; ok && i < vic.code_buffer_size; i++)
            ok = *cg_code_at(i) == 0 && (i == first - 20 || counts[i] == 0);
        const int32_t size = vic.code_buffer_size;
        // Writes first + 100 bytes, across the old end of the buffer up to address 2 * first - 1,
        // to prove that the new room can really be used.
        for (int32_t i = first - 100; i < 2 * first; i++)
            code(0x5A);
        // The last address of the grown buffer must have a counter too, so the count array has to
        // grow along with the code.
        cg_add_ref(size - 1);
        printf("grown %d\n", ok && cg_refcounts()[size - 1] == 1 && *cg_code_at(2 * first - 1) == 0x5A);
        // Starts a second compile in the same process after the buffer was enlarged and filled:
        // the size must be back at the first value, with no code or counts left over.
        init_vic_struct();
        allocate_object_buffers();
        bool fresh = vic.code_buffer_size == first && cg_address() == 0;
        for (int32_t i = 0; fresh && i < first; i++)
            fresh = *cg_code_at(i) == 0 && cg_refcounts()[i] == 0;
        printf("fresh %d\n", fresh);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "grown 1\nfresh 1\n");
}
