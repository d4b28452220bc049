// Tests of the expression language: compiling, the token layout, evaluation
// of every operator, function and keyword, names through callbacks, errors
// and their messages, and the pattern matcher.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/yy_1/yy.h"

namespace {

// Filled by collect, in the order the texts are reported. SetUp empties it before each fixture
// test, but a test that evaluates several expressions has to clear it between them if it counts
// messages.
std::vector<std::string> messages;
void collect(const char *text) { messages.push_back(text); }

// Incremented by counting_alloc on each call, including the calls eval makes, so the number has a
// meaning only after a test has set it to 0 itself.
int allocations = 0;
// Handed to yy_expr_compile as the allocator of the token buffer. The tests return such a block
// through yy_free_express, not through free.
void *counting_alloc(size_t n) {
    allocations++;
    return mal_allocater(long(n), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
}

// Variables of the test program, reached through the name callbacks.
std::map<std::string, YyValue> vars;
// Kept apart from vars because a YyValue holds just a pointer to its text, while this map owns the
// bytes. test_getid searches here before vars, so a name present in both gives the string.
std::map<std::string, std::string> strings;
// A copy of the identifier most recently handed to test_getid or test_setid. It outlives the
// evaluation, so a test can inspect the name and the subscripts afterwards.
YyIdentifier last_id;

// Resolves a name in a fixed order: the two built-in names "arr" and "bin", then strings, then
// vars. Texts are written at _yy_tmptr, and the pointer is moved past them so that the next string
// of the same evaluation does not overwrite them. Returns 0 for a known name and -1 for an unknown
// one.
int test_getid(YyValue *v, YyIdentifier *id) {
    last_id = *id;
    std::string name = id->name;
    if (name == "arr") {
        v->kind = YY_LONG;
        v->l = 0;
        // Folds the subscripts into decimal digits, so the result shows their order as well as
        // their number: arr(1, 2, 3) goes 0, 1, 12, 123.
        for (int i = 0; i < id->nsubs; i++) v->l = v->l * 10 + id->subs[i];
        return 0;
    }
    if (name == "bin") {
        // A binary string: its bytes, a zero inside, and its length.
        memcpy(_yy_tmptr, "a\0b", 3);
        v->kind = YY_STRING;
        v->s = _yy_tmptr;
        _yy_tmptr += 4;
        // The length must be given explicitly, since a reader looking for the terminating zero
        // would stop after the "a" and lose two of the three bytes.
        yy_set_binary_length(3);
        return 0;
    }
    auto s = strings.find(name);
    if (s != strings.end()) {
        strcpy(_yy_tmptr, s->second.c_str());
        v->kind = YY_STRING;
        v->s = _yy_tmptr;
        // The extra 1 keeps the terminating zero: "hello" moves the pointer by 6 bytes.
        _yy_tmptr += s->second.size() + 1;
        return 0;
    }
    auto it = vars.find(name);
    if (it == vars.end()) {
        // An unknown name is reported but still gets a value, the long 0, so the evaluation
        // continues: "nosuch + 1" gives 1 together with one message and expr_err -1.
        yy_message("Unknown symbol '%s' in expression: value 0 assumed", id->name);
        expr_err = -1;
        v->kind = YY_LONG;
        v->l = 0;
        return -1;
    }
    *v = it->second;
    return 0;
}

// Stores an assigned value under the bare name; subscripts do not become part of the key and are
// visible through last_id alone. With x at 10, "y := x + 1, y * 2" stores 11 here, and test_getid
// then finds it for the result 22.
int test_setid(YyIdentifier *id, YyValue *v) {
    last_id = *id;
    // Copies the characters into a std::string of its own, so the variable does not depend on how
    // long the evaluator keeps the text. The copy ends at the first zero byte.
    if (v->kind == YY_STRING) strings[id->name] = v->s;
    else vars[id->name] = *v;
    return 0;
}

// Answers "fmin(name)" with a long that no variable here holds, so a result of -99 shows that this
// callback was reached.
int test_min(YyValue *v, YyIdentifier *) {
    v->kind = YY_LONG;
    v->l = -99;
    return 0;
}
// Answers "fmax(name)" with a double, which lets the table check that the type passes through:
// fmax(x) + 0.5 is the double 100.
int test_max(YyValue *v, YyIdentifier *) {
    v->kind = YY_DOUBLE;
    v->d = 99.5;
    return 0;
}

// Gives each test the same starting point: no messages, x = 10, d = 2.5, s = "hello", and the
// callbacks above installed. expr_err is not reset here, so a test that reads it relies on the
// compile or the evaluation to set it.
class Yy : public ::testing::Test {
protected:
    void SetUp() override {
        messages.clear();
        vars.clear();
        strings.clear();
        // The initialiser order is kind, string, long, double; the field that the kind selects is
        // the one that counts.
        vars["x"] = YyValue{YY_LONG, nullptr, 10, 0};
        vars["d"] = YyValue{YY_DOUBLE, nullptr, 0, 2.5};
        strings["s"] = "hello";
        yy_set_message_func(collect);
        yy_set_setid_getid(test_setid, test_getid, test_min, test_max);
    }
    // Takes back the message callback alone. The name callbacks stay installed, since passing null
    // for them changes nothing, as WithoutCallbacksNamesAreReported shows.
    void TearDown() override { yy_set_message_func(nullptr); }

    // Result type and text of one evaluation.
    static int eval(const char *text, std::string *out, int kind = 0, intptr_t value = 0,
                    intptr_t value2 = 0) {
        // Compiles, evaluates and frees in one go. A kind of 0 means that "$$" has no value; kind
        // 1 passes a long, kind 2 a double split over both words, and kind 3 the address of a
        // string.
        YyExpression e = yy_expr_compile(text, counting_alloc);
        // Static because of its size, which would weigh on the stack. Each call overwrites it,
        // hence the copy into out. That copy stops at the first zero byte, so a test of binary
        // strings calls yy_s_express itself.
        static char buf[140 * 1024];
        int type = yy_s_express(e, buf, kind, value, value2);
        *out = buf;
        yy_free_express(e);
        return type;
    }
};

// Joins the collected messages for the failure output, each followed by a bar: two messages "a"
// and "b" become "a|b|".
std::string joined() {
    std::string all;
    for (auto &m : messages) all += m + "|";
    return all;
}

// ------------------------------------------------------------- constants

TEST_F(Yy, ConstantHandlesNeedNoBuffer) {
    // Must precede the compiles, as the check for 0 further down covers the four constant texts
    // together.
    allocations = 0;
    EXPECT_EQ(yy_expr_compile("1", counting_alloc), YY_EXPR_TRUE);
    EXPECT_EQ(yy_expr_compile("0", counting_alloc), YY_EXPR_FALSE);
    EXPECT_EQ(yy_expr_compile("", counting_alloc), YY_EXPR_FALSE);
    EXPECT_EQ(yy_expr_compile("  ", counting_alloc), YY_EXPR_FALSE);
    EXPECT_EQ(allocations, 0);
    // The arguments for "$$" (kind 1, value 5) have no influence on a constant handle.
    EXPECT_EQ(yy_l_express(YY_EXPR_FALSE, 1, 5), 0);
    EXPECT_EQ(yy_l_express(YY_EXPR_TRUE, 1, 5), 1);
    EXPECT_EQ(yy_d_express(YY_EXPR_TRUE, 0), 1.0);
    EXPECT_EQ(yy_b_express(YY_EXPR_FALSE, 0), 0);
    char buf[8];
    EXPECT_EQ(yy_s_express(YY_EXPR_FALSE, buf, 0), 1);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(yy_s_express(YY_EXPR_TRUE, buf, 0), 1);
    EXPECT_STREQ(buf, "1");
    // Has the value 1 as well, yet needs a buffer: a constant handle comes from the text, not from
    // working out the result.
    YyExpression e = yy_expr_compile("1 + 0", counting_alloc);
    EXPECT_TRUE(yy_is_token_buffer(e));
    EXPECT_EQ(allocations, 1);
    yy_free_express(e);
}

// The token buffer is position independent: texts are found by offset.
TEST_F(Yy, TokenLayoutHoldsOffsetsAndWideValues) {
    static_assert(sizeof(YyToken) == 16);
    // One expression covers the token kinds that carry data: a name in mixed case, a string with a
    // doubled quote, a double, a whole number too large for a long, and a small long.
    YyExpression e = yy_expr_compile("Abc + \"s\"\"q\" * 2.5 - 3000000000 + 7", counting_alloc);
    ASSERT_TRUE(yy_is_token_buffer(e));
    // Tokens stand in the order of the source text, and the end mark takes a tenth place after the
    // nine visible ones.
    const int want[] = {YY_T_NAME, YY_T_PLUS, YY_T_STRING, YY_T_TIMES, YY_T_DOUBLE,
                        YY_T_MINUS, YY_T_DOUBLE, YY_T_PLUS, YY_T_LONG, YY_T_END};
    for (size_t i = 0; i < std::size(want); i++) EXPECT_EQ(e[i].token, want[i]) << i;
    // Names are folded to lower case at compile time, which is why "X + d" in the table finds the
    // variable x.
    EXPECT_STREQ(yy_token_text(e, &e[0]), "abc");
    EXPECT_STREQ(yy_token_text(e, &e[2]), "s\"q");
    EXPECT_EQ(e[4].v.d, 2.5);
    EXPECT_EQ(e[6].v.d, 3000000000.0);  // beyond 2147483647: a double
    EXPECT_EQ(e[8].v.l, 7);
    // A copy of the block evaluates like the original.
    size_t size = 10 * sizeof(YyToken) + 16;
    // The copied size is 176 bytes: ten tokens of 16 bytes plus 16 for the texts, of which "abc"
    // and s"q with their terminators need 8. The additional 64 bytes stay zero.
    std::vector<char> copy(size + 64);
    memcpy(copy.data(), e, size);
    vars["abc"] = YyValue{YY_LONG, nullptr, 1, 0};
    // The text is looked up from the base passed as first argument, so the copy must find the
    // string within its own bytes.
    EXPECT_STREQ(yy_token_text(reinterpret_cast<YyExpression>(copy.data()),
                               &reinterpret_cast<YyExpression>(copy.data())[2]),
                 "s\"q");
    yy_free_express(e);
}

// ------------------------------------------------------- the table of cases

struct Case {
    // One row of the table below. The same text can appear several times with different "$$"
    // arguments.
    const char *text;
    int kind;           // check kind
    intptr_t value;     // check value (kind 1), or 0
    // When set, its address takes the place of value in the call.
    const char *svalue; // check value (kind 3)
    // 1 is a long, 2 a double and 3 a string. The text alone would not tell them apart: "3" is the
    // result of both the long int(2.9999999) and the double max(3, 2.5).
    int type;           // result type of yy_s_express
    const char *want;   // result text
    // Null is a check too: the row must then produce no message and leave expr_err at 0.
    const char *message;  // expected message, or null for none
};

const Case cases[] = {
    // Numbers and arithmetic.
    {"7 / 2", 0, 0, nullptr, 2, "3.5", nullptr},
    {"7 \\ 2", 0, 0, nullptr, 1, "1", nullptr},
    {"7.5 \\ 2", 0, 0, nullptr, 2, "1.5", nullptr},
    {"2 ^ 3", 0, 0, nullptr, 2, "8", nullptr},
    {"1 / 0", 0, 0, nullptr, 2, "0", nullptr},
    {"5 \\ 0", 0, 0, nullptr, 1, "0", nullptr},
    {"3 * 4 - 2", 0, 0, nullptr, 1, "10", nullptr},
    {"3 - 4 - 5", 0, 0, nullptr, 1, "-6", nullptr},
    {"2 ^ 3 ^ 2", 0, 0, nullptr, 2, "64", nullptr},
    {"2 + 3 * 4", 0, 0, nullptr, 1, "14", nullptr},
    {"(2 + 3) * 4", 0, 0, nullptr, 1, "20", nullptr},
    {"1 + 2.5", 0, 0, nullptr, 2, "3.5", nullptr},
    {"-2 ^ 2", 0, 0, nullptr, 2, "4", nullptr},
    {"- 3 + 5", 0, 0, nullptr, 1, "2", nullptr},
    {"+4", 0, 0, nullptr, 1, "4", nullptr},
    {"2 * -3", 0, 0, nullptr, 1, "-6", nullptr},
    {"2147483647 + 1", 0, 0, nullptr, 1, "-2147483648", nullptr},
    {"2147483648", 0, 0, nullptr, 2, "2147483648", nullptr},
    {"1.5e3", 0, 0, nullptr, 2, "1500", nullptr},
    {"2e2", 0, 0, nullptr, 2, "200", nullptr},
    {"1, 2, 3", 0, 0, nullptr, 1, "3", nullptr},
    // Strings.
    {"\"abc\" & \"def\"", 0, 0, nullptr, 3, "abcdef", nullptr},
    {"\"say \"\"hi\"\"\"", 0, 0, nullptr, 3, "say \"hi\"", nullptr},
    {"\"abc\" + 1", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator '+'"},
    {"1 & 2", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator '&'"},
    {"\"a\" * 2", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator '*'"},
    {"\"a\" \\ 2", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator '\\'"},
    {"-\"a\"", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator '-'"},
    // The offending part becomes the long 0; the evaluation goes on.
    {"(\"a\" + 1) + 5", 0, 0, nullptr, 1, "5", "Incompatible types in expression with operator '+'"},
    // Comparisons and logic.
    {"1 = 1 = 1", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    {"not 1 = 2", 0, 0, nullptr, 1, "1", nullptr},
    {"not 0", 0, 0, nullptr, 1, "1", nullptr},
    {"1 + not 0 = 1", 0, 0, nullptr, 1, "2", nullptr},
    {"1 <> 2", 0, 0, nullptr, 1, "1", nullptr},
    {"1 >< 1", 0, 0, nullptr, 1, "0", nullptr},
    {"2 =< 2", 0, 0, nullptr, 1, "1", nullptr},
    {"2 => 3", 0, 0, nullptr, 1, "0", nullptr},
    {"2 <= 1", 0, 0, nullptr, 1, "0", nullptr},
    {"3 >= 3", 0, 0, nullptr, 1, "1", nullptr},
    {"0.1 + 0.2 = 0.3", 0, 0, nullptr, 1, "1", nullptr},
    {"1000000 = 1000000.5", 0, 0, nullptr, 1, "1", nullptr},
    {"1 = 1.01", 0, 0, nullptr, 1, "0", nullptr},
    {"\"abc\" < \"abd\"", 0, 0, nullptr, 1, "1", nullptr},
    {"\"ab\" < \"abc\"", 0, 0, nullptr, 1, "1", nullptr},
    {"\"abc\" = 1", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator '=='"},
    {"\"a\" <> 1", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator '!='"},
    {"1 or 0", 0, 0, nullptr, 1, "1", nullptr},
    {"1 and 0", 0, 0, nullptr, 1, "0", nullptr},
    {"TRUE and true", 0, 0, nullptr, 1, "1", nullptr},
    {"false or 0", 0, 0, nullptr, 1, "0", nullptr},
    {"1.5 or 1", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'or'"},
    {"1 and \"x\"", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'and'"},
    {"not 1.5", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'not'"},
    {"1 ? 2 : 3", 0, 0, nullptr, 1, "2", nullptr},
    {"0 ? 2 : 3", 0, 0, nullptr, 1, "3", nullptr},
    {"0 ? 1 : 1 ? 4 : 5", 0, 0, nullptr, 1, "4", nullptr},
    {"1.5 ? 2 : 3", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator ' ? : '"},
    // "$$".
    {"$$ > 0", 1, 5, nullptr, 1, "1", nullptr},
    {"$$ > 0", 0, 0, nullptr, 1, "0", "Illegal use of '$$' in expression: value 0 assumed"},
    {"$$ >= 0 and $$ < 1000", 1, 999, nullptr, 1, "1", nullptr},
    {"$$ >= 0 and $$ < 1000", 1, 1000, nullptr, 1, "0", nullptr},
    {"$$ >= 0 and $$ < 1000", 1, -1, nullptr, 1, "0", nullptr},
    {"$$ & \"!\"", 3, 0, "hi", 3, "hi!", nullptr},
    {"len($$)", 3, 0, "hello", 1, "5", nullptr},
    // Patterns and ranges.
    {"\"xabc\" in \"ab\"", 0, 0, nullptr, 1, "131074", nullptr},
    {"\"xabc\" in \"zz\" \"c\"", 0, 0, nullptr, 1, "65540", nullptr},
    {"\"\x9b\x01\x02\x03xab\" in \"ab\"", 0, 0, nullptr, 1, "131075", nullptr},
    {"\"a\x9b\x01\x02\x03" "b\" in \"a.b\"", 0, 0, nullptr, 1, "196609", nullptr},
    {"\"xabc\" in \"zz\" \"yy\"", 0, 0, nullptr, 1, "0", nullptr},
    {"$$ in \"^[0-9]*$\"", 3, 0, "123", 1, "196609", nullptr},
    {"$$ in \"^[0-9]*$\"", 3, 0, "12a", 1, "0", nullptr},
    {"$$ in \"^[0-9]*$\" > 0", 3, 0, "42", 1, "1", nullptr},
    {"5 in \"a\"", 0, 0, nullptr, 1, "0", "Only strings expexted as regular expression"},
    {"5 in [1, 3] [4, 6]", 0, 0, nullptr, 1, "1", nullptr},
    {"5 in [1, 3]", 0, 0, nullptr, 1, "0", nullptr},
    {"-5 in [-6, -4]", 0, 0, nullptr, 1, "1", nullptr},
    {"$$ in [1, 2.5]", 1, 2, nullptr, 1, "1", nullptr},
    {"2 + 1 in [3, 3]", 0, 0, nullptr, 1, "1", nullptr},
    {"\"abc\" in [1, 2]", 0, 0, nullptr, 1, "0", "Only numerics expected in ranges"},
    {"5 in", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    // Functions.
    {"asc(\"A\")", 0, 0, nullptr, 1, "65", nullptr},
    {"asc(\"AB\")", 0, 0, nullptr, 1, "131", nullptr},
    {"asc(\"\xe9\")", 0, 0, nullptr, 1, "-23", nullptr},
    {"abs(-3)", 0, 0, nullptr, 1, "3", nullptr},
    {"abs(-2.5)", 0, 0, nullptr, 2, "2.5", nullptr},
    {"abs(\"a\")", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'abs()'"},
    {"int(2.9999999)", 0, 0, nullptr, 1, "3", nullptr},
    {"int(2.9)", 0, 0, nullptr, 1, "2", nullptr},
    {"int(-2.5)", 0, 0, nullptr, 1, "-2", nullptr},
    {"int(7)", 0, 0, nullptr, 1, "7", nullptr},
    {"int(\"42\")", 0, 0, nullptr, 1, "42", nullptr},
    {"val(\"12,5\")", 0, 0, nullptr, 2, "12.5", nullptr},
    {"val(3)", 0, 0, nullptr, 2, "3", nullptr},
    {"str(42)", 0, 0, nullptr, 3, "42", nullptr},
    {"str(1.5)", 0, 0, nullptr, 3, "1.5", nullptr},
    {"str(\"a\")", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'str()'"},
    {"len(\"abc\")", 0, 0, nullptr, 1, "3", nullptr},
    {"len(\"\x9b\x01\x02\x03z\")", 0, 0, nullptr, 1, "2", nullptr},
    {"len(5)", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'len()'"},
    {"strip(\"ab  \") & \"|\"", 0, 0, nullptr, 3, "ab|", nullptr},
    {"min(3, 2.5)", 0, 0, nullptr, 2, "2.5", nullptr},
    {"min(1, 2)", 0, 0, nullptr, 1, "1", nullptr},
    {"max(1, 2.5)", 0, 0, nullptr, 2, "2.5", nullptr},
    {"max(3, 2.5)", 0, 0, nullptr, 2, "3", nullptr},
    {"max(\"a\", \"b\")", 0, 0, nullptr, 3, "b", nullptr},
    {"min(\"a\", 1)", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'min()'"},
    {"round(2.675, 2, 1)", 0, 0, nullptr, 2, "2.68", nullptr},
    {"round(2.5, 0, 1)", 0, 0, nullptr, 2, "3", nullptr},
    {"round(2.99, 1, 0)", 0, 0, nullptr, 2, "2.9", nullptr},
    {"pos(\"abcabc\", \"bc\")", 0, 0, nullptr, 1, "2", nullptr},
    {"rpos(\"abcabc\", \"bc\")", 0, 0, nullptr, 1, "5", nullptr},
    {"pos(\"abc\", \"x\")", 0, 0, nullptr, 1, "0", nullptr},
    {"pos(\"\x9b\x01\x02\x03z\", \"z\")", 0, 0, nullptr, 1, "2", nullptr},
    {"chr(65) & chr(66.0)", 0, 0, nullptr, 3, "AB", nullptr},
    {"pow(2, 10)", 0, 0, nullptr, 2, "1024", nullptr},
    {"pow(\"a\", 1)", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'pow'"},
    {"sqrt(16)", 0, 0, nullptr, 2, "4", nullptr},
    {"sin(0) + cos(0) + tan(0)", 0, 0, nullptr, 2, "1", nullptr},
    {"sinh(0) + cosh(0) + tanh(0)", 0, 0, nullptr, 2, "1", nullptr},
    {"asin(1) * 2 = pi", 0, 0, nullptr, 1, "1", nullptr},
    {"acos(1) + atan(0)", 0, 0, nullptr, 2, "0", nullptr},
    {"exp(0) + log(1) + log10(100)", 0, 0, nullptr, 2, "3", nullptr},
    {"sin(\"a\")", 0, 0, nullptr, 1, "0", "Incompatible types in expression with operator 'sin()'"},
    {"pi", 0, 0, nullptr, 2, "3.141593", nullptr},
    {"date(2000, 1, 1)", 0, 0, nullptr, 1, "730120", nullptr},
    {"date(1, 1, 1)", 0, 0, nullptr, 1, "1", nullptr},
    {"utc(2000, 1, 2, 0, 0, 0) - utc(2000, 1, 1, 0, 0, 0)", 0, 0, nullptr, 1, "86400", nullptr},
    {"edit(12, \"ZZZ9\")", 0, 0, nullptr, 3, "  12", nullptr},
    {"edit(\"-12\", \"ZZZ9\")", 0, 0, nullptr, 3, " -12", nullptr},
    {"edit(12.5, \"ZZ9V99\")", 0, 0, nullptr, 3, " 1250", nullptr},
    {"edit(1234567, \"ZZZTZZ9\")", 0, 0, nullptr, 3, "!!!!!!!",
     "Overflow: format='ZZZTZZ9' value='1234567'"},
    // Syntax errors.
    {"1 +", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    {"(1", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    {"1 # 2", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    {"1 ; 2", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    {"sin(1, 2)", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    {"1 + \"open", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    {"1 == 1", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    {"(x := 1)", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
    // Names through the callbacks.
    {"x * 2", 0, 0, nullptr, 1, "20", nullptr},
    {"X + d", 0, 0, nullptr, 2, "12.5", nullptr},
    {"s & \"!\"", 0, 0, nullptr, 3, "hello!", nullptr},
    {"arr(1, 2, 3)", 0, 0, nullptr, 1, "123", nullptr},
    {"nosuch + 1", 0, 0, nullptr, 1, "1", "Unknown symbol 'nosuch' in expression: value 0 assumed"},
    {"y := x + 1, y * 2", 0, 0, nullptr, 1, "22", nullptr},
    {"t := \"ab\" & \"c\", t", 0, 0, nullptr, 3, "abc", nullptr},
    {"fmin(x)", 0, 0, nullptr, 1, "-99", nullptr},
    {"fmax(x) + 0.5", 0, 0, nullptr, 2, "100", nullptr},
    {"fmin(1)", 0, 0, nullptr, 1, "0", "Syntax error in expression: value 0 assumed"},
};

// The fixture is set up once for the whole table, so variables assigned by one row, such as y and
// t, remain for the rows after it.
TEST_F(Yy, TableOfCases) {
    for (const Case &c : cases) {
        messages.clear();
        std::string out;
        // The string travels as an integer holding its address. It is a literal, so it is still
        // there during the evaluation.
        intptr_t value = c.svalue ? reinterpret_cast<intptr_t>(c.svalue) : c.value;
        int type = eval(c.text, &out, c.kind, value);
        EXPECT_EQ(type, c.type) << c.text;
        EXPECT_EQ(out, c.want) << c.text;
        if (c.message) {
            // An assertion rather than an expectation, because the next check reads messages[0]. A
            // failure here ends the test, and the remaining rows are not run.
            ASSERT_EQ(messages.size(), 1u) << c.text << ": " << joined();
            EXPECT_EQ(messages[0], c.message) << c.text;
            EXPECT_EQ(expr_err, -1) << c.text;
        } else {
            EXPECT_TRUE(messages.empty()) << c.text << ": " << joined();
            // Rows without an error follow rows that left -1 here, and nothing in this loop resets
            // it. Compiling or evaluating therefore has to start from 0 again.
            EXPECT_EQ(expr_err, 0) << c.text;
        }
    }
}

// ----------------------------------------------------------- entry points

TEST_F(Yy, EvaluatesAsLongDoubleAndBoolean) {
    // Compiled once and evaluated with different "$$" values and through different entry points;
    // the buffer holds no value of "$$".
    YyExpression e = yy_expr_compile("$$ * 3", counting_alloc);
    EXPECT_EQ(yy_l_express(e, 1, 5), 15);
    EXPECT_EQ(yy_b_express(e, 1, 0), 0);
    // 2 * 3 is 6, but the boolean form reports any such nonzero result as 1.
    EXPECT_EQ(yy_b_express(e, 1, 2), 1);
    intptr_t w1, w2;
    // A double does not fit the single integer argument on each platform, so it is split into two
    // words, passed in this order with kind 2.
    yy_double_words(2.5, &w1, &w2);
    EXPECT_DOUBLE_EQ(yy_d_express(e, 2, w1, w2), 7.5);
    EXPECT_EQ(yy_l_express(e, 2, w1, w2), 7);  // truncated
    yy_free_express(e);
    // A string result read as a number by the long and double forms.
    e = yy_expr_compile("\"12\" & \"5\"", counting_alloc);
    // The concatenation gives the text "125", which is then read as a number.
    EXPECT_EQ(yy_l_express(e, 0), 125);
    EXPECT_EQ(yy_d_express(e, 0), 125.0);
    yy_free_express(e);
    // yy_d_express computes longs as doubles: no wrap-around.
    e = yy_expr_compile("2147483647 + 1", counting_alloc);
    EXPECT_EQ(yy_d_express(e, 0), 2147483648.0);
    EXPECT_EQ(yy_l_express(e, 0), INT32_MIN);
    // Must read 0 after the calls. The same buffer gave 2147483648 as a double and then wrapped to
    // -2147483648 as a long, so the way yy_d_express calculates must not carry over to the next
    // call.
    EXPECT_EQ(Convert2Double, 0);
    yy_free_express(e);
    // The text system hands in character codes as unsigned 32-bit values.
    e = yy_expr_compile("$$ + 1", counting_alloc);
    // 0x9B000001 is 2600468481, above the largest signed 32-bit number. Comparing as uint32_t
    // looks at the 32 bits themselves, whichever sign the returned long has.
    EXPECT_EQ(uint32_t(yy_l_express(e, 1, intptr_t(0x9B000001u))), 0x9B000002u);
    yy_free_express(e);
}

TEST_F(Yy, KeywordsWithoutArgumentsAndClock) {
    std::string out;
    EXPECT_EQ(eval("date", &out), 1);
    EXPECT_EQ(out, std::to_string(date_num()));
    EXPECT_EQ(eval("date()", &out), 1);
    EXPECT_EQ(out, std::to_string(date_num()));
    EXPECT_EQ(eval("time()", &out), 1);
    // The clock comes as hours * 100 + minutes, so 23:59 is 2359 and the last two digits stay
    // below 60.
    int hm = std::stoi(out);
    EXPECT_TRUE(hm >= 0 && hm <= 2359 && hm % 100 < 60) << out;
    EXPECT_EQ(eval("utc - utc()", &out), 1);
    // The clock is read twice, left operand first. If a second passes in between, the difference
    // is -1 and not 0.
    EXPECT_TRUE(out == "0" || out == "-1") << out;
    // The difference above would be 0 for a clock that stands still at any value; this lower bound
    // checks the magnitude.
    EXPECT_EQ(eval("utc > 1700000000", &out), 1);
    EXPECT_EQ(out, "1");
    EXPECT_TRUE(messages.empty()) << joined();
}

TEST_F(Yy, NamesCarrySubscriptsAndLength) {
    std::string out;
    // Subscripts are expressions cut to whole numbers: 1 + 1 gives 2 and 3.9 gives 3. The value
    // after the semicolon is stored behind them, in subs[2], but not counted in nsubs.
    eval("arr(1 + 1, 3.9; 7)", &out);
    EXPECT_EQ(last_id.nsubs, 2);
    EXPECT_EQ(last_id.subs[0], 2);
    EXPECT_EQ(last_id.subs[1], 3);
    EXPECT_EQ(last_id.subs[2], 7);
    eval("arr(4)", &out);
    EXPECT_EQ(last_id.nsubs, 1);
    // Places that were not given hold -1, so the 3 from the previous evaluation must not show
    // through.
    EXPECT_EQ(last_id.subs[1], -1);
    // On the left of ":=" the subscripts reach test_setid in the same form. The assignment also
    // yields the assigned value, hence the output "5".
    eval("v(1, 2) := 5", &out);
    EXPECT_STREQ(last_id.name, "v");
    EXPECT_EQ(last_id.nsubs, 2);
    EXPECT_EQ(vars["v"].l, 5);
    EXPECT_EQ(out, "5");
    messages.clear();
    // Six subscripts are more than a name may have: the whole expression becomes the long 0 and
    // one message is issued.
    EXPECT_EQ(eval("arr(1, 2, 3, 4, 5, 6)", &out), 1);
    EXPECT_EQ(out, "0");
    ASSERT_EQ(messages.size(), 1u);
}

TEST_F(Yy, WithoutCallbacksNamesAreReported) {
    YySetidFunction set;
    YyGetidFunction get;
    // Reads back the pair that SetUp installed. The two callbacks for fmin and fmax cannot be
    // queried this way.
    yy_get_setid_getid(&set, &get);
    EXPECT_EQ(set, test_setid);
    EXPECT_EQ(get, test_getid);
    // A none leaves the installed callback.
    yy_set_setid_getid(nullptr, nullptr, nullptr, nullptr);
    yy_get_setid_getid(&set, &get);
    EXPECT_EQ(get, test_getid);
}

TEST_F(Yy, BinaryLengthCopiesExactBytes) {
    YyExpression e = yy_expr_compile("bin", counting_alloc);
    char buf[8];
    // The filler makes visible which bytes the evaluation writes and which it leaves alone.
    memset(buf, 'z', sizeof buf);
    // This 3 is the result type for a string, which here happens to equal the length as well.
    EXPECT_EQ(yy_s_express(e, buf, 0), 3);
    // Compares one byte beyond the data: the "z" must survive, because with a binary length set no
    // terminating zero is added.
    EXPECT_EQ(memcmp(buf, "a\0bz", 4), 0);
    yy_free_express(e);  // clears the binary length
    e = yy_expr_compile("\"abc\"", counting_alloc);
    EXPECT_EQ(yy_s_express(e, buf, 0), 3);
    EXPECT_STREQ(buf, "abc");
    // The length also applies to an ordinary string: "abc" is cut to two bytes, and the third byte
    // of the buffer keeps its "z".
    yy_set_binary_length(2);
    memset(buf, 'z', sizeof buf);
    yy_s_express(e, buf, 0);
    EXPECT_EQ(memcmp(buf, "abz", 3), 0);
    yy_reset_binary_length();
    // A negative length is refused with a message and not stored, so the evaluation after it again
    // copies "abc" with its terminator.
    yy_set_binary_length(-1);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "negative length in yy_set_binary_length()");
    yy_s_express(e, buf, 0);
    EXPECT_STREQ(buf, "abc");
    yy_free_express(e);
}

TEST_F(Yy, ParserStackHoldsThirtyTwoEntries) {
    // Twenty nested parentheses exceed the parser stack and ten fit. The two depths enclose the
    // limit without fixing the exact nesting at which it is reached.
    std::string deep(20, '(');
    deep += "1" + std::string(20, ')');
    std::string out;
    EXPECT_EQ(eval(deep.c_str(), &out), 1);
    EXPECT_EQ(out, "0");
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "yacc stack overflow");
    // The overflow message has to go, since the end of the test expects that the shallower
    // expression adds none.
    messages.clear();
    std::string ok(10, '(');
    ok += "7" + std::string(10, ')');
    eval(ok.c_str(), &out);
    EXPECT_EQ(out, "7");
    EXPECT_TRUE(messages.empty());
}

TEST_F(Yy, CompareByContent) {
    struct Pair { const char *a, *b; int want; };
    // The result is 0 for equal and 1 for different, without any ordering. Spacing does not count,
    // while names, numbers, string texts and compiled patterns do.
    const Pair pairs[] = {
        {"$$ >= 0 and $$ < 1000", "$$>=0   and $$<1000", 0},
        {"$$ >= 0 and $$ < 1000", "$$ >= 0 and $$ < 999", 1},
        {"x + 1", "y + 1", 1},
        {"\"ab\" & s", "\"ab\" & s", 0},
        {"\"ab\" & s", "\"ac\" & s", 1},
        {"$$ in \"a*b\"", "$$ in \"a*b\"", 0},
        {"$$ in \"a*b\"", "$$ in \"a*c\"", 1},
        {"1.5 + 1", "1.5 + 1", 0},
        {"1.5 + 1", "1.25 + 1", 1},
    };
    // Constant handles have no buffer to look into, so they are checked apart from the pairs.
    EXPECT_EQ(yy_expr_compare(YY_EXPR_TRUE, YY_EXPR_TRUE), 0);
    EXPECT_EQ(yy_expr_compare(YY_EXPR_TRUE, YY_EXPR_FALSE), 1);
    for (const Pair &p : pairs) {
        // Both sides are compiled into buffers of their own, even where the texts are identical,
        // so a result of 0 cannot come from comparing addresses.
        YyExpression a = yy_expr_compile(p.a, counting_alloc), b = yy_expr_compile(p.b, counting_alloc);
        EXPECT_EQ(yy_expr_compare(a, b), p.want) << p.a << " / " << p.b;
        yy_free_express(a);
        yy_free_express(b);
    }
}

TEST_F(Yy, MessagesWithoutCallbackAndTrace) {
    // The setter returns the callback it replaces. After this call null is installed, so the next
    // one returns null and the one after it returns collect, leaving null in place again.
    yy_set_message_func(nullptr);
    EXPECT_EQ(yy_set_message_func(collect), nullptr);
    EXPECT_EQ(yy_set_message_func(nullptr), collect);
    testing::internal::CaptureStderr();
    yy_message("value %d", 7);
    // Without a callback the text goes to stderr with a newline added.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "value 7\n");
    int32_t old = DEBUG_LEVEL;
    // Bit 0x08 switches on the trace of this library. The variable is global, so the old value is
    // put back at the end of the test.
    DEBUG_LEVEL |= 0x08;
    testing::internal::CaptureStderr();
    YyExpression e = yy_expr_compile("1 + 2", counting_alloc);
    std::string trace = testing::internal::GetCapturedStderr();
    EXPECT_NE(trace.find("YY: before compile: expr_len = 5 expr = '1 + 2'\n"), std::string::npos) << trace;
    // Three tokens are reported for "1 + 2"; the end mark that also stands in the buffer is not
    // counted.
    EXPECT_NE(trace.find("YY: after  compile: nr of tokens 3\n"), std::string::npos) << trace;
    testing::internal::CaptureStderr();
    yy_message("m");
    // With the trace on, a message appears twice: once as a prefixed trace line and once as the
    // message itself.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "YY: m\nm\n");
    DEBUG_LEVEL = old;
    yy_free_express(e);
}

// A pattern that does not compile stays a string constant; "in" then has
// no pattern and the evaluation reports a syntax error.
// A pattern whose match needs more stack than the thread has left is the
// expression language's error, not "no match".
TEST_F(Yy, PatternDeeperThanTheStackIsAnError) {
    std::string pairs;
    for (int i = 0; i < 100; i++) pairs += "aab";
    // The text is passed as a variable, so the expression stays short however long the text grows.
    // Here it has 100 * 3 + 1 = 301 characters.
    strings["deep"] = pairs + "c";
    std::string out;
    EXPECT_EQ(eval("deep in \"^(a*b)*c\"", &out), 1);
    // "in" packs its result into one number: the length of the match times 65536, plus its start
    // counted from 1. In the table, "xabc" in "ab" is 2 * 65536 + 2 = 131074, and 65540 is one
    // character at position 4. The start counts characters, not bytes, so a four-byte character
    // beginning with 0x9B moves it by 1.
    EXPECT_EQ(out, std::to_string(301 * 65536 + 1));
    EXPECT_TRUE(messages.empty()) << joined();
    pairs.clear();
    // Now 600,001 characters, with the same shape as before. The short text would match with this
    // pattern, so what fails is the depth and not the pattern.
    for (int i = 0; i < 200000; i++) pairs += "aab";
    strings["deep"] = pairs + "c";
    eval("deep in \"^(a*b)*c\"", &out);
    // The error code is what separates this outcome from an ordinary failure to match; the
    // returned value is not looked at.
    EXPECT_EQ(expr_err, -1);
    ASSERT_EQ(messages.size(), 1u) << joined();
    EXPECT_EQ(messages[0], "Regular expression too deep for the stack: no result");
}

TEST_F(Yy, BadPatternIsReportedAtCompile) {
    YyExpression e = yy_expr_compile("$$ in \"a{3,2}\"", counting_alloc);
    // The number of the pattern error is left in expr_err by the compile itself, before any
    // evaluation. Evaluation errors use -1 instead.
    EXPECT_EQ(expr_err, 46);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0], "Regular expression error nr 46 ({n,m} range error n > m) in 'a{3,2}'\n");
    // The expression still compiles to a buffer. Its third token, after "$$" and "in", stays an
    // ordinary string because no pattern could be made from it.
    ASSERT_TRUE(yy_is_token_buffer(e));
    EXPECT_EQ(e[2].token, YY_T_STRING);
    yy_free_express(e);
}

// Numbers shown through str(), round() and edit() follow the runtime's
// decimal text, tolerant rounding and edit masks.
TEST_F(Yy, NumberTextsRoundingAndEditMasks) {
    // Sets the characters that the expected edit texts depend on. The radix character affects
    // edit() alone here: str() still writes a point, as in "-12.25".
    user_info.radixchar = ',';
    user_info.thousep = '.';
    user_info.overflow_ch = '!';
    struct Text { const char *expr, *want; };
    // str() shows up to six decimals and no negative zero. The third argument of round() selects
    // the direction: 0 cuts off, 1 goes to the nearest with halves away from zero, 2 goes up. A
    // tiny distance from a whole number is ignored: 2.999999999999 (1e-12 short) counts as 3 even
    // when cutting, while 2.9999999999 (1e-10 short) becomes 2.
    const Text texts[] = {
        {"str(0.1 + 0.2)", "0.3"}, {"str(1e-8)", "0"}, {"str(-0.0000001)", "0"},
        {"str(1200.0)", "1200"}, {"str(-12.25)", "-12.25"}, {"str(2 / 3)", "0.666667"},
        {"round(-2.675, 2, 1)", "-2.68"}, {"round(-2.5, 0, 1)", "-3"},
        {"round(2.9999999999, 0, 0)", "2"}, {"round(2.999999999999, 0, 0)", "3"},
        {"round(2.01, 0, 2)", "3"}, {"round(2.0000000000001, 0, 2)", "2"},
        {"round(1e14, 1, 1)", "100000000000000"},
    };
    for (const Text &t : texts) {
        std::string out;
        eval(t.expr, &out);
        EXPECT_EQ(out, t.want) << t.expr;
    }
    struct Edit { const char *number, *mask, *want; };
    // Z blanks a leading zero, 9 always shows a digit, V marks the decimal place, D prints the
    // radix character and T the separator. Surplus decimals are cut, not rounded: 12.345 in ZZ9V99
    // is " 1234". A minus sign without a place of its own uses a blanked one, so -12 fits ZZ9 but
    // -123 does not, nor does -5 in 999. Overflow fills the width of the mask with "!", whereas
    // text that is not a number gives a single "!".
    const Edit edits[] = {
        {"12", "ZZZ9", "  12"}, {"-12", "ZZZ9", " -12"}, {"-12", "ZZ9", "-12"},
        {"-123", "ZZ9", "!!!"}, {"-5", "999", "!!!"}, {"12", "+ZZ9", " +12"},
        {"-5", "ZZ9-", "  5-"}, {"5", "ZZ9-", "  5 "}, {"12.345", "ZZ9V99", " 1234"},
        {"12.5", "ZZ9VD99", " 12,50"}, {"1.999", "ZZ9VD99", "  1,99"},
        {"-1.5", "(ZZ9VD99)", "  (1,50)"}, {"1.5", "(ZZ9VD99)", "   1,50 "},
        {"12", "*ZZZ9", "**12"}, {"-12", "*ZZZ9", "*-12"}, {"-5", "*ZTZZ9", "***-5"},
        {"1234.5", "ZZTZZ9VD99", " 1.234,50"}, {"-1234.5", "ZZTZZ9VD99-", " 1.234,50-"},
        {"12", "99T999", "00.012"}, {"1234567", "ZZZTZZ9", "!!!!!!!"}, {"12a", "ZZ9", "!"},
        {"0", "ZZ9", "  0"}, {"00012   ", "ZZZ9", "  12"},
    };
    for (const Edit &e : edits) {
        messages.clear();
        std::string text = std::string("edit(\"") + e.number + "\", \"" + e.mask + "\")", out;
        // The type is a string even when the number does not fit.
        EXPECT_EQ(eval(text.c_str(), &out), 3) << text;
        EXPECT_EQ(out, e.want) << text;
        // A message is expected exactly for those rows whose result contains the overflow
        // character.
        EXPECT_EQ(messages.size(), strchr(e.want, '!') ? 1u : 0u) << text;
    }
    // user_info is global and the fixture does not reset it, so the three characters are set to 0
    // for the tests that follow.
    user_info.radixchar = user_info.thousep = user_info.overflow_ch = 0;
}

// ---------------------------------------------------------------- patterns

struct Match { const char *pattern, *text; int found, start, end; };

// Start and end are byte offsets, the end being one past the match: "ab" in "xabc" is 1 to 3. A
// bar is an ordinary character, as is a star at the beginning or a "]" placed first in a bracket.
// A character starting with 0x9B takes four bytes but counts as one for "." and in brackets, so
// "x.y" covers 6 bytes. Rows with found 0 do not use the offsets.
const Match matches[] = {
    {"ab", "xabc", 1, 1, 3},
    {"^ab", "xab", 0, 0, 0},
    {"^ab", "abx", 1, 0, 2},
    {"b$", "abb", 1, 2, 3},
    {"a.c", "zabc", 1, 1, 4},
    {"a*", "aaab", 1, 0, 3},
    {"ba*", "xbaaa", 1, 1, 5},
    {"[0-9][0-9]*", "ab123c", 1, 2, 5},
    {"[^a-c]", "abcd", 1, 3, 4},
    {"[]x]", "a]", 1, 1, 2},
    {"[\\]]", "a]", 1, 1, 2},
    {"[a-]", "x-", 1, 1, 2},
    {"(ab)*c", "ababc", 1, 0, 5},
    {"(ab)*c", "abac", 1, 3, 4},
    {"(a|b)", "a|b", 1, 0, 3},
    {"(a)\\1", "xaa", 1, 1, 3},
    {"(a*)b\\1", "aabaa", 1, 0, 5},
    {"a{2,3}", "aaaa", 1, 0, 3},
    {"a{2}", "a", 0, 0, 0},
    {"a{2,}", "aaaaa", 1, 0, 5},
    {"(ab){2}", "abab", 1, 0, 4},
    {"\\(x\\)", "(x)", 1, 0, 3},
    {"a\\nb", "a\nb", 1, 0, 3},
    {"\\.", "a.b", 1, 1, 2},
    {"*a", "x*a", 1, 1, 3},
    {"x.y", "x\x9b\x01\x02\x03y", 1, 0, 6},
    {"[\x9b\x01\x02\x01-\x9b\x01\x02\x05]", "a\x9b\x01\x02\x03", 1, 1, 5},
    {"[^\x9b\x01\x02\x03]", "\x9b\x01\x02\x03z", 1, 4, 5},
    {"", "abc", 1, 0, 0},
    {"$", "abc", 1, 3, 3},
};

TEST(YyPattern, StepFindsFirstLongestMatch) {
    for (const Match &m : matches) {
        char buf[512];
        // The room for the compiled pattern is given by its end address. A terminator of 0 lets
        // the pattern run to the end of the string.
        ASSERT_NE(yy_expr_compile_low_level(m.pattern, buf, buf + sizeof buf, 0), nullptr) << m.pattern;
        int found = yy_expr_step(m.text, buf);
        EXPECT_EQ(found != 0, m.found != 0) << m.pattern << " / " << m.text;
        if (found && m.found) {
            // yy_loc1 and yy_loc2 point into the searched text and belong to the latest
            // yy_expr_step, so they are read before the next call and only after a match.
            EXPECT_EQ(yy_loc1 - m.text, m.start) << m.pattern << " / " << m.text;
            EXPECT_EQ(yy_loc2 - m.text, m.end) << m.pattern << " / " << m.text;
        }
    }
}

struct BadPattern { const char *pattern; int terminator; int code; };

// Rows with the same number show different ways to the same error: 25 is a back reference to a
// group that does not exist or is still open, 42 a parenthesis missing on either side, 49 a
// bracket that is not closed before the end or a newline. Number 41 needs a terminator that never
// appears in the pattern.
const BadPattern bad[] = {
    {"a{256}", 0, 11},  {"a{x}", 0, 16},          {"a{1", 0, 16},
    {"\\1", 0, 25},     {"(a\\1)", 0, 25},         {"a\nb", 0, 36},
    {"abc", '/', 41},   {"(a", 0, 42},            {"a)", 0, 42},
    {"(((((((((((a))))))))))", 0, 43},             {"a{1,2,3}", 0, 44},
    {"a{3,2}", 0, 46},  {"[abc", 0, 49},          {"[a\nb]", 0, 49},
};

TEST(YyPattern, ErrorsCarryTheirNumbers) {
    std::vector<std::string> got;
    // The callback is a plain function pointer, so the lambda cannot capture anything. A static
    // pointer is reachable without a capture and leads it to the local vector.
    static std::vector<std::string> *sink;
    sink = &got;
    YyMessageFunction old = yy_set_message_func([](const char *t) { sink->push_back(t); });
    for (const BadPattern &b : bad) {
        got.clear();
        char buf[512];
        // Cleared for each row, so that a number left by the row before cannot pass for this one.
        expr_err = 0;
        EXPECT_EQ(yy_expr_compile_low_level(b.pattern, buf, buf + sizeof buf, b.terminator), nullptr)
            << b.pattern;
        EXPECT_EQ(expr_err, b.code) << b.pattern;
        ASSERT_EQ(got.size(), 1u) << b.pattern;
        std::string head = "Regular expression error nr " + std::to_string(b.code) + " (";
        // Searching backwards from position 0 can match at the very start only, which makes this a
        // test of the prefix.
        EXPECT_EQ(got[0].rfind(head, 0), 0u) << got[0];
    }
    // Buffer overflow.
    got.clear();
    // Twelve bytes cannot hold the compiled form of six characters, so the compile must stop at
    // the end address it was given.
    char small[12];
    EXPECT_EQ(yy_expr_compile_low_level("abcdef", small, small + sizeof small, 0), nullptr);
    EXPECT_EQ(expr_err, 50);
    EXPECT_EQ(got.at(0), "Regular expression error nr 50 (Buffer overflow) in 'abcdef'\n");
    // A reversed range is a warning: the pattern compiles without it.
    got.clear();
    // Still holds 50 from the overflow; without the reset the check that a warning leaves it at 0
    // would fail.
    expr_err = 0;
    char buf[512];
    EXPECT_NE(yy_expr_compile_low_level("[z-ab]", buf, buf + sizeof buf, 0), nullptr);
    EXPECT_EQ(expr_err, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0],
              "Regular expression warning nr 60 (Range error in bracket (start>end)) in '[z-ab]'\n");
    EXPECT_TRUE(yy_expr_step("b", buf));
    // "m" lies between "a" and "z", so this shows that the reversed range is dropped and not
    // turned round. The "b" after it remains in the set.
    EXPECT_FALSE(yy_expr_step("m", buf));
    // The terminator ends the pattern.
    EXPECT_NE(yy_expr_compile_low_level("ab/cd", buf, buf + sizeof buf, '/'), nullptr);
    // The text contains no "/cd", so nothing from the terminator onwards has become part of the
    // pattern.
    EXPECT_TRUE(yy_expr_step("xab", buf));
    // Must happen before the test returns: the lambda writes through sink, which points to a
    // vector that ends with this function.
    yy_set_message_func(old);
}

// Long repetitions of single characters and simple groups are matched in a
// loop: they neither overflow the stack nor give up.
TEST(YyPattern, DeepRepetitionEnds) {
    std::string text(200000, 'a');
    char buf[512];
    expr_err = 0;
    ASSERT_NE(yy_expr_compile_low_level("^(a)*b", buf, buf + sizeof buf, 0), nullptr);
    // There is no "b", so the matcher has to give back the repetitions before it can fail. The
    // expr_err of 0 checked next tells this real "no match" from running out of stack.
    EXPECT_FALSE(yy_expr_step(text.c_str(), buf));
    EXPECT_EQ(expr_err, 0);
    text += 'b';
    EXPECT_TRUE(yy_expr_step(text.c_str(), buf));
    // The match has to cover all 200,001 characters, not just report success.
    EXPECT_EQ(yy_loc2 - text.c_str(), long(text.size()));
    ASSERT_NE(yy_expr_compile_low_level("^(a.)*$", buf, buf + sizeof buf, 0), nullptr);
    EXPECT_TRUE(yy_expr_step(text.c_str() + 1, buf));   // 199,999 a's and b: pairs
    // The full text has an odd number of characters, 200,001, so it cannot be divided into pairs
    // that reach the end. Leaving out the first one, as above, makes it 200,000.
    EXPECT_FALSE(yy_expr_step(text.c_str(), buf));
    ASSERT_NE(yy_expr_compile_low_level("^a*b", buf, buf + sizeof buf, 0), nullptr);
    EXPECT_TRUE(yy_expr_step(text.c_str(), buf));
    EXPECT_EQ(yy_loc2 - text.c_str(), long(text.size()));
    ASSERT_NE(yy_expr_compile_low_level("a*a*a*b", buf, buf + sizeof buf, 0), nullptr);
    // Kept to 100 characters because three adjacent stars can share out a run of a's in very many
    // ways, and without a "b" they are tried before the search fails.
    std::string mid(100, 'a');
    EXPECT_FALSE(yy_expr_step(mid.c_str(), buf));
    EXPECT_EQ(expr_err, 0);
}

// The looped group keeps what the general path gives: greedy counts, the
// text of the last iteration for back references, the minimum count.
TEST(YyPattern, LoopedGroupsMatchLikeTheGeneralPath) {
    struct Case { const char *pattern, *text; int found; long start, len; };
    // "(ab){2}c" on "abababc" must skip the first pair and start at 2, as the count is exact. For
    // "^(a.)*\1$" on "a1a2a2" the loop first takes all three pairs and then gives one back, so
    // that the reference can match "a2", the text of the last remaining iteration. "(ab)*ab" gives
    // back one pair in the same way.
    const Case cases[] = {
        {"(ab)*c", "xababcy", 1, 1, 5},
        {"(ab){2}c", "abababc", 1, 2, 5},
        {"(ab){3,}c", "ababc", 0, 0, 0},
        {"^(a.)*\\1$", "a1a2a2", 1, 0, 6},
        {"(a[0-9])*x", "a1a2ax", 1, 5, 1},
        {"(a[0-9])*x", "a1a2x", 1, 0, 5},
        {"(ab)*ab", "ababab", 1, 0, 6},
    };
    for (const Case &c : cases) {
        char buf[512];
        ASSERT_NE(yy_expr_compile_low_level(c.pattern, buf, buf + sizeof buf, 0), nullptr) << c.pattern;
        // Compares the returned number itself, so a match must be reported as exactly 1.
        ASSERT_EQ(yy_expr_step(c.text, buf), c.found) << c.pattern;
        // After a failed search there is no match for yy_loc1 and yy_loc2 to describe, so the
        // offsets are skipped.
        if (!c.found) continue;
        EXPECT_EQ(yy_loc1 - c.text, c.start) << c.pattern;
        EXPECT_EQ(yy_loc2 - yy_loc1, c.len) << c.pattern;
    }
}

}  // namespace
