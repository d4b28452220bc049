// Type checks of operations, assignments, return values and calls, each
// compiled from a source snippet through the real scanner and parser; and
// the checks kept for functions used before their declaration.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/dbc/dbc.h"
#include "vic/decl.h"

#include "tests/support/vse_root.h"
#include "vic/tests/vic_parse_driver.h"

using vse_test::ChildResult;

namespace {

// Declarations every snippet can use; the statements start at line 19.
const char *const prelude =
    "long a, b, x\n"                              // 1
    "long arr(3)\n"                               // 2
    "string s\n"                                  // 3
    "double d\n"                                  // 4
    "extern long e\n"                             // 5
    "function long lf(long n)\n"                  // 6
    "function [long] olf()\n"                     // 7
    "function void vf()\n"                        // 8
    "function va(long n, ...)\n"                  // 9
    "function r(reference long v)\n"              // 10
    "function cs(const string v)\n"               // 11
    "function two(long a, [long b])\n"            // 12
    "function three(long a, [long b, long c])\n"  // 13
    "function ra(reference long v())\n"           // 14
    "function string sf()\n"                      // 15
    "function fx(reference string v fixed)\n"     // 16
    "function main()\n"                           // 17
    "{\n";                                        // 18

// One snippet for the body of main and what the compiler must say about it. An empty want means
// that neither an error nor a warning may appear.
struct Case {
    const char *statements;
    // Each entry is looked for as a substring, so a case may give the position or leave it out.
    // Entries that contain "Error: " also fix the expected exit status and the number of errors; a
    // warning changes neither.
    std::vector<const char *> want;   // messages expected on standard error
};

const Case cases[] = {
    // operations
    {"x = a / b", {"prog.vc(  19): Warning(4): A long divided by a long also gives a long."}},
    {"d = a * d", {}},
    {"if a = d then\nendif", {}},
    {"s = s & a", {"prog.vc(  19): Error: Illegal type combination: 'string & long'"}},
    {"x = arr + 1", {"Error: Operations with arrays not allowed."}},
    {"x = a in b", {"Error: Illegal type combination: 'long in long'"}},
    {"if a or s then\nendif", {"Error: String can't be used as boolean.",
                                 "Error: Illegal type combination: 'boolean or string'"}},
    {"x = etol(a)", {"Error: Enumerate/Bitset expression expected."}},
    // assignments
    {"x = s", {"prog.vc(  19): Error: Illegal type combination: 'long x string'"}},
    {"s = d", {"Error: Illegal type combination: 'string s double'"}},
    {"d = a", {}},
    // calls
    {"x = lf(s)", {"Error: Argument 1 for function 'lf' has illegal type.",
                   "Error: Illegal type combination: 'string  should be:  long'",
                   "Error: Argument 1(s) for function 'lf' should have 0 dimensions (not 1)."}},
    {"x = lf(d)", {"Error: Argument 1 for function 'lf' has illegal type.",
                   "Error: Illegal type combination: 'double  should be:  long'"}},
    {"x = lf(1, 2)", {"Error: Illegal argument 2 for function 'lf'",
                      "Error: 1 arguments expected for function 'lf'"}},
    {"two()", {"Error: 1 or 2 arguments expected for function 'two'"}},
    {"three()", {"Error: 1 upto 3 arguments expected for function 'three'"}},
    {"va()", {"Error: At least 1 arguments expected for function 'va'"}},
    {"va(1, \"x\", 2.5)", {}},
    {"lf(1)", {"prog.vc(  19): Warning(3): Return value of function 'lf' ignored."}},
    {"olf()", {}},
    {"x = vf()", {"Error: Function 'vf' returns no value."}},
    {"main()", {"Error: It is not possible to call function 'main()'"}},
    {"r(1)", {"Error: Argument 1 for function 'r' should be call by reference."}},
    {"r(x)", {}},
    {"cs(\"text\")", {}},
    {"r(e)", {"Warning(9): External 'e' passed as reference to function 'r'."}},
    {"fx(s)", {"Warning(10): 's' remains NOT FIXED in function 'fx'"}},
    {"ra(x)", {"Error: Argument 1(x) for function 'ra' should have 1 dimensions (not 0)."}},
    {"ra(arr)", {}},
    {"x = lf(sf())", {"Error: Argument 1 for function 'lf' has illegal type.",
                      "Error: Illegal type combination: 'string  should be:  long'"}},
    {"x = lf", {"Error: Old fashioned function call: use 'lf()'.",
                "Error: 1 arguments expected for function 'lf'"}},
};

// gtest builds a new fixture for each test, so no test sees a source file that another one wrote.
struct TypeCheck : ::testing::Test {
    vse_test::VseRoot root;
    // Each call writes src/prog.vc again, so a test can parse several texts in turn. The messages
    // are expected to name the file as prog.vc, without its directory.
    ChildResult parse(const std::string &text)
    {
        return vic_test::parse_file(root.write("src/prog.vc", text));
    }
};

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// Counts the places where part starts. The search goes on one character after the last hit, which
// would count overlapping hits too, but "Error: " and "wu " cannot overlap themselves.
int count_of(const std::string &text, const std::string &part)
{
    int n = 0;
    for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
        n++;
    return n;
}

}  // namespace

// Runs each case in its own parse, so an error in one snippet cannot disturb the next. The failure
// texts begin with the statements because all cases share this one test.
TEST_F(TypeCheck, SnippetsGiveTheirMessages)
{
    for (const Case &c : cases) {
        // The prelude ends inside the open body of main. The added newline ends the last statement
        // and the brace closes the body.
        ChildResult r = parse(std::string(prelude) + c.statements + "\n}\n");
        // Becomes true as soon as one wanted message is an error. For "x = a / b" only Warning(4)
        // is wanted, so it stays false and the exit status must be 0.
        bool wants_error = false;
        for (const char *w : c.want) {
            EXPECT_TRUE(has(r.err, w)) << c.statements << "\nwant: " << w << "\ngot:\n" << r.err;
            wants_error |= has(w, "Error: ");
        }
        // With an empty want the loop above has checked nothing, so silence is tested here. The
        // words are searched without a colon, which also catches numbered warnings such as
        // "Warning(4)".
        if (c.want.empty()) {
            EXPECT_FALSE(has(r.err, "Error") || has(r.err, "Warning")) << c.statements << "\n" << r.err;
        }
        EXPECT_EQ(r.status, wants_error ? 1 : 0) << c.statements << "\n" << r.err;
        // Every error of the snippet is one the case names.
        EXPECT_EQ(count_of(r.err, "Error: "), [&] {
            // Counts the wanted errors, to be compared with the number found: "x = lf(s)" gives 3,
            // so a fourth error fails the case even when the three named ones are there. Warnings
            // are left out of both counts.
            int n = 0;
            for (const char *w : c.want)
                n += has(w, "Error: ");
            return n;
        }()) << c.statements << "\n" << r.err;
    }
}

// Only f is wrong: it returns a string where a long is declared. The string returned by g fits,
// and the long returned by h is accepted for a double.
TEST_F(TypeCheck, ReturnValues)
{
    ChildResult r = parse("function long f()\n{\nreturn (\"x\")\n}\n"
                          "function string g()\n{\nreturn (\"x\")\n}\n"
                          "function double h()\n{\nreturn (1)\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   3): Error: Function 'f' returns illegal type.")) << r.err;
    EXPECT_TRUE(has(r.err, "Error: Illegal type combination: 'string  should be:  long'")) << r.err;
    // Both errors belong to f, so a total of 2 also proves that g and h were accepted.
    EXPECT_EQ(count_of(r.err, "Error: "), 2) << r.err;
}

// m has the element type that f returns, so the refusal rests on its being an array and not on a
// type mismatch.
TEST_F(TypeCheck, ArrayReturnIsRefused)
{
    ChildResult r = parse("long m(3)\nfunction long f()\n{\nreturn (m)\n}\n");
    EXPECT_TRUE(has(r.err, "Error: Function 'f' can't return an array.")) << r.err;
}

TEST_F(TypeCheck, CallBeforeDeclarationIsCheckedAtTheCallsLine)
{
    ChildResult r = parse("string s\nlong x\n"
                          "function main()\n{\n"
                          "later(s)\n"            // 5: wrong argument type
                          "x = later2() + 1\n"     // 6: result used as a long
                          "later3(1, 2)\n"         // 7: too many arguments
                          "}\n"
                          "function later(long n)\n{\n}\n"
                          "function string later2()\n{\n}\n"
                          "function later3(long n)\n{\n}\n");
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(has(r.err, "prog.vc(   5): Error: Argument 1 for function 'later' has illegal type.")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(   5): Error: Illegal type combination: 'string  should be:  long'")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(   6): Error: function 'later2' returns an unexpected type:")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(   7): Error: 1 arguments expected for function 'later3'")) << r.err;
}

// The counterpart of the test above: one call uses the result in an expression, the other drops
// it, and the later declaration allows both because its return type stands in brackets. Only
// errors are looked for here; a warning would not fail the test.
TEST_F(TypeCheck, CallBeforeDeclarationThatFitsIsClean)
{
    ChildResult r = parse("long x\nfunction main()\n{\nx = later(x) * 2\nlater(1)\n}\n"
                          "function [long] later(long n)\n{\nreturn (n)\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_FALSE(has(r.err, "Error")) << r.err;
}

// Each parse below replaces the source and the result of the one before, so the checks must stand
// directly after their own parse.
TEST_F(TypeCheck, RepeatedDeclarationMustAgree)
{
    // The types agree and only the parameter names differ, a against b, which is already enough
    // for an error.
    ChildResult r = parse("function f(long a)\nfunction f(long b)\n{\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   2): Error: Argument 'b' of function 'f' differs from line")) << r.err;
    r = parse("function g(long a)\n\nfunction g(long a, long b)\n{\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   3): Error: Inconsistent number of args function 'g' line")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(1)")) << r.err;   // where the first declaration stands
    // An exact repetition is allowed, which lets a function be declared first and defined later.
    r = parse("function h(long a)\nfunction h(long a)\n{\n}\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // the same name with another type
    r = parse("function k(long a)\nfunction k(string a)\n{\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   2): Error: Argument 'a' of function 'k' differs from line")) << r.err;
    // Here the clash lies within a single parameter list, so no second declaration is needed.
    r = parse("function m(long a, long a)\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   1): Error: 'a' already declared at")) << r.err;
}

// Enumerations and bit sets with their dictionary domains.
namespace {

// color and size differ in nothing but their names, so a mix of the two can only be noticed by
// comparing the domains themselves and not their numbers.
const DdDomain color{"color", 11, 4}, size{"size", 11, 4}, bits{"bits", 12, 4};

// Returns the address of one of the three objects above, so repeated lookups of a name give the
// same pointer. An unknown name gives null.
const DdDomain *tc_domain(const char *name)
{
    for (const DdDomain *d : {&color, &size, &bits})
        if (strcmp(d->name, name) == 0)
            return d;
    return nullptr;
}
// The value is set to 1 before the name is looked at, so it is written even when null is returned.
// color.red and size.big thus have equal values and differ only in their domain.
const DdDomain *tc_enum_keyword(const char *name, int32_t *value)
{
    *value = 1;
    if (strcmp(name, "color.red") == 0)
        return &color;
    if (strcmp(name, "size.big") == 0)
        return &size;
    if (strcmp(name, "bits.one") == 0)
        return &bits;
    return nullptr;
}
// This dictionary has no columns, tables or domain lists; domains and their keywords are all that
// it offers.
const DdColumn *tc_no_column(const char *) { return nullptr; }
const DdTable *tc_no_table(const char *) { return nullptr; }
const void *tc_no_list(const char *) { return nullptr; }
// Copies without a length, so out must have room for the name and its closing zero. A null domain
// gives an empty string.
char *tc_domain_name(const DdDomain *d, char *out)
{
    strcpy(out, d ? d->name : "");
    return out;
}
// The object has static lifetime, so the pointer given to the compiler stays valid for the whole
// parse. C++ wants the designators in the order in which the members are declared.
const VicDictionary test_dictionary = {
    .ddcolumn = tc_no_column, .ddtable = tc_no_table, .dddomain = tc_domain,
    .read_domain_list = tc_no_list, .dddomain_from_enum_keyw = tc_enum_keyword,
    .dddomainname_from_domain = tc_domain_name,
};

const Case domain_cases[] = {
    {"c = z", {"prog.vc(   8): Error: Illegal domain combination: 'color c size'"}},
    {"c = color.red", {}},
    {"c = size.big", {"Error: Illegal domain combination: 'color c size'"}},
    {"if c = z then\nendif", {"Error: Illegal domain combination: 'color = size'"}},
    {"x = c + 1", {"Error: Illegal type combination: 'enum + long'"}},
    {"x = etol(color.red) + 1", {}},
    {"color.red = 1", {"Error: 'color.red' not expected."}},
    {"f = f in f", {}},
    {"f = empty", {}},
    {"ec(z)", {"Error: Argument 1 for function 'ec' has illegal type.",
               "Error: Illegal domain combination 'size should be: color'"}},
};

}  // namespace

TEST_F(TypeCheck, EnumerationsAndBitSetsCompareTheirDomains)
{
    vic_test::Options o;
    // The dictionary is installed through this hook, because the declarations at the top of the
    // source already need its domains.
    o.before = [] { vic_set_dictionary(&test_dictionary); };
    for (const Case &c : domain_cases) {
        std::string src = std::string("domain color c\ndomain size z\ndomain bits f\nlong x\n"
                                      "function ec(domain color v)\nfunction main()\n{\n") +
                          c.statements + "\n}\n";
        ChildResult r = vic_test::parse_file(root.write("src/prog.vc", src), o);
        // The number of errors wanted, so that an error not named by the case fails it: "ec(z)"
        // must give exactly two.
        int errors = 0;
        for (const char *w : c.want) {
            EXPECT_TRUE(has(r.err, w)) << c.statements << "\nwant: " << w << "\ngot:\n" << r.err;
            errors += has(w, "Error: ");
        }
        EXPECT_EQ(count_of(r.err, "Error: "), errors) << c.statements << "\n" << r.err;
    }
}

TEST_F(TypeCheck, TwoOpenResultsTakeTheOperatorsType)
{
    ChildResult r = parse("string s\nfunction main()\n{\n"
                          "s = f() & g()\n"                        // 4: both must be strings
                          "}\n"
                          "function string f()\n{\n}\n"
                          "function long g()\n{\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   4): Error: function 'g' returns an unexpected type:")) << r.err;
    EXPECT_TRUE(has(r.err, "prog.vc(   4): Error: Illegal type combination: 'long  should be:  string'")) << r.err;
    EXPECT_FALSE(has(r.err, "function 'f' returns")) << r.err;
}

// The callback prints what it is told, and the test reads it back from standard output. The kind 5
// comes from the "whereused 5" on parameter m, and the name is the text of the argument passed for
// it.
TEST_F(TypeCheck, WhereUsedArgumentsAreRecordedWithTheParametersKind)
{
    vic_test::Options o;
    o.before = [] {
        vic.options |= VIC_OPT_WHEREUSED;
        vic_where_used_fn = [](const char *name, int kind) { printf("wu %d %s\n", kind, name); };
    };
    ChildResult r = vic_test::parse_file(
        root.write("src/prog.vc", "function msg(string m whereused 5, string n)\n"
                                  "function main()\n{\nmsg(\"xq0001\", \"other\")\n}\n"),
        o);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.out, "wu 5 xq0001")) << r.out;
    EXPECT_EQ(count_of(r.out, "wu "), 1) << r.out;   // the second parameter records nothing
}

// v is passed on twice: to a reference parameter, which could change it, and to a const one, which
// cannot.
TEST_F(TypeCheck, ConstParameterIsNoReference)
{
    ChildResult r = parse("function rs(reference string w)\nfunction cs2(const string w)\n"
                          "function h(const string v)\n{\nrs(v)\ncs2(v)\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   5): Error: const 'v' can't be passed as reference to function 'rs'.")) << r.err;
    EXPECT_EQ(count_of(r.err, "Error: "), 1) << r.err;
}

TEST_F(TypeCheck, ConditionalValuesMustAgree)
{
    ChildResult r = parse("long a, x\nstring s\nfunction main()\n{\nx = a > 1 ? a : 2\ns = a > 1 ? s : 2\n}\n");
    EXPECT_TRUE(has(r.err, "prog.vc(   6): Error: Illegal type combination: 'string : long'")) << r.err;
    EXPECT_TRUE(has(r.err, "Error: Dimensions in '?:' differs: 1:0.")) << r.err;
    EXPECT_EQ(count_of(r.err, "Error: "), 2) << r.err;
}

TEST_F(TypeCheck, MoreThan255ParametersAreRefused)
{
    std::string params;
    // Builds p0 to p255, which is 256 parameters and so just one more than the limit of 255.
    for (int i = 0; i < 256; i++)
        params += (i ? ", long p" : "long p") + std::to_string(i);
    ChildResult r = parse("function big(" + params + ")\n");
    EXPECT_TRUE(has(r.err, "Error: Too many arguments for function 'big' (256 > 255)")) << r.err;
}
