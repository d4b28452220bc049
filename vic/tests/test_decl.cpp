// Declarations and name resolution, driven through the symbol-table API the
// way the grammar's actions call it: names come from the scanner's lookup,
// the dictionary is a small fake one (vic_decl_driver.h).
#include <gtest/gtest.h>

#include "vic/tests/vic_decl_driver.h"

using namespace vic_decl_test;
using vse_test::ChildResult;

// Checks the symbol table of the compiler in two ways: the first tests call the declaring and
// resolving functions directly, and the later ones compile small source texts that reach the same
// code. Apart from the bit number test, the compiler work runs in a child whose exit status,
// output and error text come back in a ChildResult, so compiler state and errors from one case
// can't leak into the next. Inside the child a test declares names, scans and resolves them, then
// prints what describe() says, and the parent compares that text. The order of calls matters: a
// table must be declared before its columns resolve, and enter_function() decides which scope
// later declarations and scans belong to.
static constexpr int32_t NONE = 0, EXT = 309, STAT = 341, GLOB = 298;
// Both DIM and DBL rows below expect DOUBLE, so the two keywords must stay interchangeable.
static constexpr int32_t VOID_T = 335, DIM = 306, DBL = 300, LNG = 299, STR = 297, BSET = 338,
                         DOMAIN_T = 302, TABLE_T = 301;

// One declaration and the symbol it must give. The want text reads name, token, number of
// subscripts, the four sizes, flags, then the owning function or GLOBAL. For example "s10 258 1
// [10 0 0 0] STRING|DECLARED GLOBAL" is a global string with a single size of 10. The domain
// member must stay null for rows without a domain, because the test reads the symbol's body as a
// DdDomain whenever it is set.
struct DeclCase {
    int32_t storage, type;
    const char *name;
    Dims dims;
    VicStringAttribute attribute;
    const char *domain;
    const char *want;   // describe() of the declared symbol
};
// A string without subscripts still gets one size, 1, and one subscript alone doesn't make it an
// ARRAY; the second does, and brings FIXED with it. A long is an ARRAY from its first subscript.
// With a string domain the domain's length takes the first slot and the written subscripts move
// up: xxd_name has length 20, so subscript 5 gives two sizes, [20 5].
static const DeclCase decl_cases[] = {
    {NONE, LNG, "a", {}, VIC_ATTR_NONE, nullptr, "a 258 0 [0 0 0 0] LONG|DECLARED GLOBAL"},
    {NONE, DIM, "x", {}, VIC_ATTR_NONE, nullptr, "x 258 0 [0 0 0 0] DOUBLE|DECLARED GLOBAL"},
    {NONE, DBL, "y", {}, VIC_ATTR_NONE, nullptr, "y 258 0 [0 0 0 0] DOUBLE|DECLARED GLOBAL"},
    {NONE, VOID_T, "v", {}, VIC_ATTR_NONE, nullptr, "v 258 0 [0 0 0 0] DECLARED GLOBAL"},
    {NONE, STR, "s", {}, VIC_ATTR_NONE, nullptr, "s 258 1 [1 0 0 0] STRING|DECLARED GLOBAL"},
    {NONE, STR, "s10", {1, {10}}, VIC_ATTR_NONE, nullptr, "s10 258 1 [10 0 0 0] STRING|DECLARED GLOBAL"},
    {NONE, STR, "sa", {2, {10, 5}}, VIC_ATTR_NONE, nullptr,
     "sa 258 2 [10 5 0 0] STRING|ARRAY|FIXED|DECLARED GLOBAL"},
    {NONE, LNG, "la", {4, {1, 2, 3, 4}}, VIC_ATTR_NONE, nullptr,
     "la 258 4 [1 2 3 4] LONG|ARRAY|DECLARED GLOBAL"},
    {NONE, BSET, "b", {}, VIC_ATTR_NONE, nullptr, "b 258 0 [0 0 0 0] DECLARED|ENUM|BITSET GLOBAL"},
    {EXT, LNG, "e", {}, VIC_ATTR_NONE, nullptr, "e 258 0 [0 0 0 0] LONG|EXTERN|USED|DECLARED GLOBAL"},
    {STAT, LNG, "st", {}, VIC_ATTR_NONE, nullptr, "st 258 0 [0 0 0 0] LONG|DECLARED|STATIC GLOBAL"},
    {NONE, STR, "sf", {1, {8}}, VIC_ATTR_FIXED, nullptr, "sf 258 1 [8 0 0 0] STRING|FIXED|DECLARED GLOBAL"},
    {NONE, STR, "sb", {1, {8}}, VIC_ATTR_BASED, nullptr,
     "sb 258 1 [8 0 0 0] STRING|FIXED|BASED|DECLARED GLOBAL"},
    {NONE, STR, "sm", {}, VIC_ATTR_MB, nullptr, "sm 258 1 [1 0 0 0] STRING|ZSS_STRING|DECLARED GLOBAL"},
    {NONE, STR, "smb", {}, VIC_ATTR_BASED_MB, nullptr,
     "smb 258 1 [1 0 0 0] STRING|FIXED|BASED|ZSS_STRING|DECLARED GLOBAL"},
    {NONE, STR, "smf", {}, VIC_ATTR_MB_FIXED, nullptr,
     "smf 258 1 [1 0 0 0] STRING|FIXED|ZSS_STRING|DECLARED GLOBAL"},
    {NONE, LNG, "lb", {1, {3}}, VIC_ATTR_BASED, nullptr, "lb 258 1 [3 0 0 0] LONG|ARRAY|BASED|DECLARED GLOBAL"},
    {NONE, DOMAIN_T, "dn", {}, VIC_ATTR_NONE, "xxd_name", "dn 258 1 [20 0 0 0] STRING|DECLARED GLOBAL"},
    {NONE, DOMAIN_T, "dna", {1, {5}}, VIC_ATTR_NONE, "xxd_name",
     "dna 258 2 [20 5 0 0] STRING|ARRAY|FIXED|DECLARED GLOBAL"},
    {NONE, DOMAIN_T, "da", {}, VIC_ATTR_NONE, "xxd_amount", "da 258 0 [0 0 0 0] DOUBLE|DECLARED GLOBAL"},
    {NONE, TABLE_T, "txxkd0001", {}, VIC_ATTR_NONE, nullptr,
     "txxkd0001 258 0 [0 0 0 0] LONG|EXTERN|USED|DECLARED|TABLE GLOBAL"},
};

TEST(VicDecl, EveryKindOfDeclarationGetsItsFlagsAndSizes)
{
    for (const DeclCase &c : decl_cases) {
        // Every row gets its own child, so a row can't be upset by symbols or errors left from an
        // earlier one. Checks stay in the parent; the child only prints.
        ChildResult r = run([&] {
            CompilerSymbol *s = declare(c.storage, c.type, c.name, c.dims, c.attribute, c.domain);
            printf("%s\n", describe(s).c_str());
            // A symbol declared through a domain keeps a pointer to that domain in its body, which
            // is what later lets the dictionary entry be found again from the symbol.
            if (c.domain)
                printf("domain %s\n", static_cast<const DdDomain *>(s->body)->name);
        });
        std::string want = std::string(c.want) + "\n" + (c.domain ? "domain " + std::string(c.domain) + "\n" : "");
        EXPECT_EQ(r.status, 0) << c.name << ": " << r.err;
        EXPECT_EQ(r.out, want) << c.name;
    }
}

TEST(VicDecl, GlobalStorageInSystemHeaderOnly)
{
    // This test uses in_child() and start() instead of run() because GLOBAL storage is accepted
    // only while the system header is the current source; the "global" row of error_cases shows
    // the refusal elsewhere. The returned error count becomes the child's status, so 0 means no
    // error was reported.
    ChildResult r = vse_test::in_child([] {
        start("/inc/vic_vshell");
        CompilerSymbol *s = declare(GLOB, LNG, "sysvar");
        printf("%s\n", describe(s).c_str());
        return vic.error_count;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "sysvar 258 0 [0 0 0 0] LONG|DECLARED|GLOBAL GLOBAL\n");
}

TEST(VicDecl, DomainNameBecomesAGlobalDomainSymbol)
{
    ChildResult r = run([] {
        // The text is static because the hook is a plain function pointer: a lambda converted to
        // one can't capture, but it can use a static local.
        static std::string seen;
        vic_where_used_fn = [](const char *name, int kind) { seen += std::string(name) + ":" + std::to_string(kind) + " "; };
        declare(NONE, DOMAIN_T, "d1", {}, VIC_ATTR_NONE, "xxd_name");
        // Declaring d1 turned xxd_name itself into a global symbol, so scanning it now gives token
        // 303 and not an identifier. The scan reports no use: the hook sees xxd_name twice, once
        // for d1 and once for d2, with kind 4, and the table once with kind 2.
        CompilerSymbol *dn = scan("xxd_name");   // now a DOMAIN_NAME
        printf("%d %s %d\n", dn->token, dn->owner ? "local" : "GLOBAL", dn->number);
        declare(NONE, DOMAIN_T, "d2", {}, VIC_ATTR_NONE, "xxd_name");
        declare(NONE, TABLE_T, "txxkd0001");
        printf("%s\n", seen.c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "303 GLOBAL 1\nxxd_name:4 xxd_name:4 txxkd0001:2 \n");
}

// A faulty declaration and the start of the message it must give. The bodies are function
// pointers, so the lambdas in the table must stay free of captures.
struct ErrorCase {
    const char *what;
    void (*body)();
    const char *message;
};
// Several rows are chosen to get past one check and fail at the next. The string domain with four
// subscripts fails because the domain's own length makes five sizes. The table names break the
// first letter, then the length, and "txxkd0009" is well formed but has no dictionary entry. The
// multibyte and based rows on a long have a subscript, so the complaint about a scalar can't come
// first.
static const ErrorCase error_cases[] = {
    {"zero", [] { declare(NONE, LNG, "a", {1, {0}}); }, "Subscript '0' not allowed."},
    {"five", [] { declare(NONE, LNG, "a", {5, {1, 2, 3, 4, 5}}); }, "'a' Max. 4 subscript allowed."},
    {"string domain four", [] { declare(NONE, DOMAIN_T, "a", {4, {1, 2, 3, 4}}, VIC_ATTR_NONE, "xxd_name"); },
     "'a' Max. 4 subscript allowed."},
    {"variable size", [] { decl_dimension_size(0, LONG, 0, 0); }, "Only constants allowed for subscript."},
    {"string size", [] { decl_dimension_size(0, STRING | CONSTANT, 0, 0); }, "Only constants allowed for subscript."},
    {"empty", [] { decl_dimension_size(1, 0, 0, 0); }, "Empty subscript size not allowed."},
    {"ref size", [] { decl_dimension_size(0, LONG | CONSTANT, 3, 1); }, "Use empty subscript () for reference argument."},
    {"fixed long", [] { declare(NONE, LNG, "a", {}, VIC_ATTR_FIXED); }, "'FIXED' only allowed for strings."},
    {"mb long", [] { declare(NONE, LNG, "a", {}, VIC_ATTR_MB); }, "'MULTIBYTE' only allowed for strings."},
    {"mb based", [] { declare(NONE, LNG, "a", {1, {2}}, VIC_ATTR_MB_BASED); }, "'MULTIBYTE BASED' only allowed for strings."},
    {"based mb", [] { declare(NONE, LNG, "a", {1, {2}}, VIC_ATTR_BASED_MB); }, "'BASED MULTIBYTE' only allowed for strings."},
    {"mb fixed", [] { declare(NONE, DBL, "a", {}, VIC_ATTR_MB_FIXED); }, "'MULTIBYTE FIXED' only allowed for strings."},
    {"fixed mb", [] { declare(NONE, DBL, "a", {}, VIC_ATTR_FIXED_MB); }, "'FIXED MULTIBYTE' only allowed for strings."},
    {"based scalar", [] { declare(NONE, LNG, "a", {}, VIC_ATTR_BASED); }, "BASED variable should be an array."},
    {"table no t", [] { declare(NONE, TABLE_T, "xxxkd0001"); }, "Illegal Table name 'xxxkd0001'; syntax: tppmmmxxx."},
    {"table short", [] { declare(NONE, TABLE_T, "txxkd001"); }, "Illegal Table name 'txxkd001'; syntax: tppmmmxxx."},
    {"table missing", [] { declare(NONE, TABLE_T, "txxkd0009"); }, "Can't read dd for table 'txxkd0009'."},
    {"global", [] { declare(GLOB, LNG, "g"); }, "GLOBAL only expected in system header."},
    {"no domain", [] { declare(NONE, DOMAIN_T, "a", {}, VIC_ATTR_NONE, "nosuch"); },
     "Domain 'nosuch' not found in data dictionary."},
    {"combined domain", [] { declare(NONE, DOMAIN_T, "a", {}, VIC_ATTR_NONE, "xxd_comb"); },
     "Use of COMBINED type domain 'xxd_comb' not allowed."},
    {"twice", [] {
         vic.line = 3;
         declare(NONE, LNG, "a");
         vic.line = 5;
         declare(NONE, STR, "a");
     }, "'a' already declared at /src/prog.vc(3)."},
    {"common not based", [] {
         // An array with a size but without BASED, so only the missing attribute can be at fault.
         CompilerSymbol *s = declare(NONE, LNG, "c", {1, {4}});
         vic_resolve_name(s);
         decl_common_variable(s);
     }, "Commonvariable 'c' should be based array with specified length."},
    {"common local", [] {
         // The array is based and has a size, which satisfies the other condition; what remains
         // wrong is that entering f first makes c a local.
         enter_function("f");
         CompilerSymbol *s = declare(NONE, LNG, "c", {1, {4}}, VIC_ATTR_BASED);
         vic_resolve_name(s);
         decl_common_variable(s);
     }, "Commonvariable 'c' should be extern."},
};

TEST(VicDecl, DeclarationErrorsAreReportedAndTheDeclarationGoesOn)
{
    for (const ErrorCase &c : error_cases) {
        // The exact output proves that control returned to the body's caller after the error and
        // that nothing else was printed. The error must still show in the status, so a message
        // that leaves the compile successful would fail here.
        ChildResult r = run([&] {
            c.body();
            printf("went on\n");
        });
        EXPECT_EQ(r.out, "went on\n") << c.what;
        EXPECT_NE(r.status, 0) << c.what;
        EXPECT_NE(r.err.find(std::string("Error: ") + c.message), std::string::npos)
            << c.what << ": " << r.err;
    }
}

TEST(VicDecl, FailedDeclarationKeepsItsFlags)
{
    // A declaration that was refused still leaves a usable symbol, so later uses don't cause
    // follow-up errors. The subscript 0 is replaced by 1, giving sizes [1 0 0 0], and b keeps
    // FIXED although a long may not have it. The second declaration of a as a string leaves it
    // LONG. The status isn't checked, since errors are expected.
    ChildResult r = run([] {
        CompilerSymbol *a = declare(NONE, LNG, "a", {1, {0}});
        CompilerSymbol *b = declare(NONE, LNG, "b", {}, VIC_ATTR_FIXED);
        declare(NONE, STR, "a");   // redeclaration changes nothing
        printf("%s\n%s\n", describe(a).c_str(), describe(b).c_str());
    });
    EXPECT_EQ(r.out, "a 258 1 [1 0 0 0] LONG|ARRAY|DECLARED GLOBAL\n"
                     "b 258 0 [0 0 0 0] LONG|FIXED|DECLARED GLOBAL\n");
}

TEST(VicDecl, LocalsBeforeGlobals)
{
    // Follows one name that is hidden by a local and one that is only global. A function never
    // works on the global symbol directly here: the scanner hands out a copy owned by the
    // function, and resolving ties the copy to the global by a shared number.
    ChildResult r = run([] {
        CompilerSymbol *g = declare(NONE, LNG, "x");
        declare(NONE, STR, "gs");
        CompilerSymbol *f = enter_function("f");
        // Declaring x again is no error because f is the current scope; the global x stays a LONG
        // and is found again further down.
        CompilerSymbol *lx = declare(NONE, DBL, "x");   // a local of the same name
        printf("%s\n", describe(lx).c_str());
        printf("scan finds local %d\n", scan("x") == lx);
        // Resolving is what gives a number and puts the symbol on the function's list. As the
        // first name resolved, lx gets number 0.
        vic_resolve_name(lx);
        printf("local number %d, in locals %d\n", lx->number,
               static_cast<VicListLink *>(f->locals)->value == lx);
        // The copy has the global's type and size but not DECLARED, which is how the expected text
        // "STRING f" tells it from a real local.
        CompilerSymbol *gs = scan("gs");   // the scanner's copy of the global
        printf("copy %d %s\n", gs != g && gs->owner == f, describe(gs).c_str());
        // The number goes to the copy and the global alike: lx took 0, so both get 1. The
        // externals list of f holds the global, not the copy, while USED is set on the copy.
        vic_resolve_name(gs);
        CompilerSymbol *ggs = lookflags(nullptr, "gs", IDENT);
        printf("copy number %d global number %d externals %d used %d\n", gs->number, ggs->number,
               static_cast<VicListLink *>(f->externals)->value == ggs, (gs->flags & USED) != 0);
        // Clearing the scope ends f, so its local x is out of sight and the scan gives the global
        // symbol itself, without a copy.
        vic.current_scope = nullptr;
        printf("global x found %d\n", scan("x") == g);
        CompilerSymbol *h = enter_function("h");
        // The LONG flag proves that h copies the global x; the x that belongs to f is DOUBLE and
        // must not be found from here.
        CompilerSymbol *hx = scan("x");
        printf("h sees global copy %d\n", hx->owner == h && (hx->flags & LONG));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "x 258 0 [0 0 0 0] DOUBLE|DECLARED f\n"
                     "scan finds local 1\n"
                     "local number 0, in locals 1\n"
                     "copy 1 gs 258 1 [1 0 0 0] STRING f\n"
                     "copy number 1 global number 1 externals 1 used 1\n"
                     "global x found 1\n"
                     "h sees global copy 1\n");
}

TEST(VicDecl, StaticAndExternLocalsAreExternalsOfTheFunction)
{
    // A static local is owned by f but has storage that outlives the call, so resolving it must
    // put it on the externals list and leave the locals list empty.
    ChildResult r = run([] {
        CompilerSymbol *f = enter_function("f");
        CompilerSymbol *st = declare(STAT, LNG, "st");
        vic_resolve_name(st);
        printf("%d %d\n", static_cast<VicListLink *>(f->externals)->value == st, f->locals == nullptr);
    });
    EXPECT_EQ(r.out, "1 1\n");
}

TEST(VicDecl, UnknownNameIsReportedOncePerScope)
{
    // The first failure returns -1 and leaves the name known in that scope, so the second attempt
    // returns 258 like an ordinary identifier and stays silent. A new function starts afresh: zz
    // gives -1 again in g.
    ChildResult r = run([] {
        enter_function("f");
        printf("%d ", vic_resolve_name(scan("zz")));
        printf("%d ", vic_resolve_name(scan("zz")));
        enter_function("g");
        printf("%d\n", vic_resolve_name(scan("zz")));
    });
    EXPECT_EQ(r.out, "-1 258 -1\n");
    // Finds a first and a second message and then makes sure there is no third, which fixes the
    // count at exactly two for three resolve calls.
    size_t first = r.err.find("'zz' not declared");
    ASSERT_NE(first, std::string::npos);
    size_t second = r.err.find("'zz' not declared", first + 1);
    ASSERT_NE(second, std::string::npos);
    EXPECT_EQ(r.err.find("'zz' not declared", second + 1), std::string::npos) << r.err;
}

TEST(VicDecl, ExternInsideAFunctionMatchesTheGlobal)
{
    // An extern inside a function must join the existing global and not take a number of its own.
    // With e at 0 and "other" numbered after it, a fresh number for le would not be 0. The
    // declaration alone sets USED and links the global to f; no resolve call is needed.
    ChildResult r = run([] {
        CompilerSymbol *g = declare(NONE, LNG, "e");
        vic_resolve_name(g);   // number 0
        vic_resolve_name(declare(NONE, LNG, "other"));
        CompilerSymbol *f = enter_function("f");
        CompilerSymbol *le = declare(EXT, LNG, "e");
        printf("%d %d %d\n", le->number, (le->flags & USED) != 0,
               static_cast<VicListLink *>(f->externals)->value == g);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "0 1 1\n");
}

TEST(VicDecl, ExternThatDiffersOrIsNewInsideAFunction)
{
    ChildResult r = run([] {
        vic.line = 2;
        declare(NONE, LNG, "e");
        enter_function("f");
        vic.line = 9;
        declare(EXT, STR, "e");
    });
    EXPECT_NE(r.err.find("Error: External 'e' differs from global declaration at /src/prog.vc(2)."),
              std::string::npos) << r.err;
    // With no global to match, the extern makes one: the local and the new global have the same
    // flags, sizes and number and differ only in their owner. This is a warning, so the status
    // stays 0.
    r = run([] {
        enter_function("f");
        CompilerSymbol *q = declare(EXT, STR, "q", {1, {12}});
        CompilerSymbol *g = lookflags(nullptr, "q", IDENT);
        printf("%s\n%s\n%d\n", describe(q).c_str(), describe(g).c_str(), g->number == q->number);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("Warning(12): External variable 'q' added in external symbol table."),
              std::string::npos) << r.err;
    EXPECT_EQ(r.out, "q 258 1 [12 0 0 0] STRING|EXTERN|USED|DECLARED f\n"
                     "q 258 1 [12 0 0 0] STRING|EXTERN|USED|DECLARED GLOBAL\n1\n");
}

TEST(VicDecl, RepeatedExternAtTopLevelIsCompared)
{
    // Repeating an extern with the same type is allowed and changes nothing. In the second child
    // the string version is compared and refused as different, while the last declaration, having
    // no EXTERN, is refused as a plain redeclaration even though its type agrees.
    ChildResult r = run([] {
        CompilerSymbol *e = declare(EXT, LNG, "e");
        declare(EXT, LNG, "e");
        printf("%s\n", describe(e).c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "e 258 0 [0 0 0 0] LONG|EXTERN|USED|DECLARED GLOBAL\n");
    r = run([] {
        vic.line = 4;
        declare(EXT, LNG, "e");
        declare(EXT, STR, "e");
        declare(NONE, LNG, "e");
    });
    EXPECT_NE(r.err.find("Error: External 'e' differs from global declaration at /src/prog.vc(4)."),
              std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Error: 'e' already declared at /src/prog.vc(4)."), std::string::npos) << r.err;
}

TEST(VicDecl, BuiltInVariableCannotBeDeclaredAgain)
{
    // An ordinary global may be hidden by a local of the same name, as LocalsBeforeGlobals shows,
    // but one declared GLOBAL in the system header may not. The status is the error count, so 1
    // also proves that no second error follows.
    ChildResult r = vse_test::in_child([] {
        start("/inc/vic_vshell");
        declare(GLOB, LNG, "sysvar");
        enter_function("f");
        declare(NONE, LNG, "sysvar");
        return vic.error_count;
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Error: Built in variable 'sysvar' is already declared."), std::string::npos)
        << r.err;
}

TEST(VicDecl, CommonVariable)
{
    // The name is resolved before it is made common, as in the failing rows above. Compared with
    // the "sb" row in decl_cases, which has the same kind of declaration, the symbol has gained
    // EXTERN, COMMON and USED.
    ChildResult r = run([] {
        CompilerSymbol *s = declare(NONE, STR, "cs", {1, {20}}, VIC_ATTR_BASED);
        vic_resolve_name(s);
        decl_common_variable(s);
        printf("%s\n", describe(s).c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "cs 258 1 [20 0 0 0] STRING|EXTERN|FIXED|BASED|COMMON|USED|DECLARED GLOBAL\n");
}

TEST(VicDecl, DictionaryColumnsAndRecordBuffers)
{
    // Column symbols don't come from a declaration but are made from the dictionary when the name
    // is first met. They become global even though f is the current scope, with type and sizes
    // taken from the column: tags is an array of 3 strings of length 10, so its sizes are [10 3].
    // The record buffer is a string of size 0.
    ChildResult r = run([] {
        static std::string seen;
        vic_where_used_fn = [](const char *name, int kind) { seen += std::string(name) + ":" + std::to_string(kind) + " "; };
        declare(NONE, TABLE_T, "txxkd0001");
        CompilerSymbol *f = enter_function("f");
        for (const char *name : {"xxkd0001.name", "xxkd0001.qty", "xxkd0001.tags", "xxkd0001.col",
                                 "rcd.txxkd0001"}) {
            CompilerSymbol *s = scan(name);
            int32_t t = vic_resolve_name(s);
            printf("%d %s\n", t, describe(s).c_str());
        }
        // A second scan finds the global made before and gives f its own copy, already marked
        // USED. The hook's text shows each column once, with kind 3, so the second scan doesn't
        // report the use again.
        CompilerSymbol *again = scan("xxkd0001.name");
        printf("again %d %d\n", again->owner == f, (again->flags & USED) != 0);
        printf("%s\n", seen.c_str());
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "258 xxkd0001.name 258 1 [30 0 0 0] STRING|EXTERN|FIXED|DD_NAME|USED|DECLARED GLOBAL\n"
              "258 xxkd0001.qty 258 0 [0 0 0 0] LONG|EXTERN|DD_NAME|USED|DECLARED GLOBAL\n"
              "258 xxkd0001.tags 258 2 [10 3 0 0] STRING|EXTERN|ARRAY|FIXED|DD_NAME|USED|DECLARED GLOBAL\n"
              "258 xxkd0001.col 258 0 [0 0 0 0] EXTERN|DD_NAME|USED|DECLARED|ENUM GLOBAL\n"
              "258 rcd.txxkd0001 258 1 [0 0 0 0] STRING|EXTERN|FIXED|DD_NAME|USED|DECLARED GLOBAL\n"
              "again 1 1\n"
              "txxkd0001:2 xxkd0001.name:3 xxkd0001.qty:3 xxkd0001.tags:3 xxkd0001.col:3 rcd.txxkd0001:3 \n");
}

TEST(VicDecl, DictionaryErrors)
{
    // The table member tells whether txxkd0001 is declared first. Only the first case leaves it
    // out, because the missing table is the error wanted there; the others need it so that they
    // fail for their own reason.
    struct Case { const char *name; bool table; const char *message; };
    const Case cases[] = {
        {"xxkd0001.name", false, "Table 'txxkd0001' not declared for column 'xxkd0001.name'"},
        {"xxkd0001.comb", true, "Use of COMBINED type column 'xxkd0001.comb' not allowed."},
        {"abc", true, "'abc' not declared"},
        {"a.b", true, "'a.b' not declared"},
        {"xxcolor.green", true, "'xxcolor.green' not declared"},
        {"rcd.tnotdecl1", true, "'rcd.tnotdecl1' not declared"},
    };
    for (const Case &c : cases) {
        ChildResult r = run([&] {
            if (c.table)
                declare(NONE, TABLE_T, "txxkd0001");
            printf("%d\n", vic_resolve_name(scan(c.name)));
        });
        EXPECT_EQ(r.out, "-1\n") << c.name;
        EXPECT_NE(r.err.find(std::string("Error: ") + c.message), std::string::npos) << c.name << r.err;
    }
}

TEST(VicDecl, EnumerationConstants)
{
    // Resolving turns the scanned name into a constant: the token becomes 331, the value goes into
    // offset and the domain into body. ENUM or BITSET tells the two kinds apart. The symbol is
    // global, so a later scan gives 331 at once, without another resolve.
    ChildResult r = run([] {
        enter_function("f");
        for (const char *name : {"xxcolor.blue", "xxflags.b4"}) {
            CompilerSymbol *s = scan(name);
            int32_t t = vic_resolve_name(s);
            printf("%d %s value %d domain %s\n", t, describe(s).c_str(), s->offset,
                   static_cast<const DdDomain *>(s->body)->name);
        }
        printf("next scan %d\n", scan("xxcolor.blue")->token);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "331 xxcolor.blue 331 0 [0 0 0 0] ENUM GLOBAL value 2 domain xxcolor\n"
                     "331 xxflags.b4 331 0 [0 0 0 0] BITSET GLOBAL value 4 domain xxflags\n"
                     "next scan 331\n");
}

TEST(VicDecl, FunctionNameCandidates)
{
    // A name may be a function when the next text after spaces and tabs is an opening parenthesis.
    // The digits follow the cases in order: the first two have one, the next two don't. A column
    // and the buffer of a declared table are refused despite the parenthesis, since they are
    // variables with a subscript, but rcd.tother001 passes because its table isn't declared.
    ChildResult r = run([] {
        declare(NONE, TABLE_T, "txxkd0001");
        struct { const char *name, *rest; } cases[] = {
            {"fn", " \t(x)"}, {"fn", "(x)"}, {"fn", " = 1"}, {"fn", ""},
            {"xxkd0001.name", "(1)"}, {"rcd.txxkd0001", "(1)"}, {"rcd.tother001", "(1)"}};
        for (auto &c : cases) {
            CompilerSymbol *s = addsymbol(nullptr, c.name, IDENT, TOK_NAME);
            // The function looks ahead from the scanner's read position, so this must be set
            // before each call. The text is a literal with its const cast away, and must therefore
            // only be read.
            vic.read_pos = const_cast<char *>(c.rest);
            printf("%d", candidate_funname(s));
        }
        printf("\n");
    });
    EXPECT_EQ(r.out, "1100001\n");
}

TEST(VicDecl, BitNumbers)
{
    // The result is the position of the highest set bit, counted from 1, with 0 for no bit at all.
    // So 3 (binary 11) gives 2, 8 gives 4, and the top bit of a 32-bit value gives 32 whatever the
    // lower bits are.
    const struct { uint32_t value; int want; } cases[] = {
        {0, 0}, {1, 1}, {2, 2}, {3, 2}, {8, 4}, {0x80000000u, 32}, {0xffffffffu, 32}};
    for (const auto &c : cases)
        EXPECT_EQ(bit_no(c.value), c.want) << c.value;
}

// ------------------------------------------------------ through source text

#include "tests/support/vse_root.h"

namespace {

// Compiles a text as src/prog.vc against a small system header that supplies exit() and the
// built-in sysvar. Each call overwrites the same source file, so a test can compile many texts in
// turn. The path is kept in source because messages quote it. The after callback looks at the
// symbol table once the compile is done, and what it prints arrives in the result's out.
struct DeclSource : ::testing::Test {
    vse_test::VseRoot root;
    std::string source;
    ChildResult compile(const std::string &text, const std::function<void()> &after = {})
    {
        root.write("inc/vic_vshell", "function global exit()\nglobal long sysvar\n");
        source = root.write("src/prog.vc", text);
        return compile_source(source, root.path("inc"), after);
    }
};

// DD_NAME is in the mask so that one lookup serves both ordinary globals and symbols made from the
// dictionary, such as xxkd0001.qty.
CompilerSymbol *global_named(const char *name) { return lookflags(nullptr, name, IDENT | DD_NAME); }

}  // namespace

TEST_F(DeclSource, DeclarationsOfEveryKindEnterTheSymbolTable)
{
    // Largely the declarations of decl_cases, now through the scanner and grammar. The body of
    // main adds the difference: a and s are used there and so carry USED, while x and sa, never
    // mentioned again, don't. The sysvar entry comes from the header and keeps its GLOBAL flag.
    ChildResult r = compile(
        "long a\ndim x\nstring s(10), sa(10, 5)\nlong la(1, 2, 3, 4)\nbset b\n"
        "extern long e\nstatic long st\nstring sf(8) fixed, sm mb, smb based mb\n"
        "domain xxd_name dn\ntable txxkd0001\n"
        "function main()\n{\nlong loc\nstring ls(4)\nloc = 1\na = loc\nls = s\n}\n",
        [] {
            for (const char *n : {"a", "x", "s", "sa", "la", "b", "e", "st", "sf", "sm", "smb", "dn",
                                  "txxkd0001", "sysvar"})
                printf("%s\n", describe(global_named(n)).c_str());
            // Locals are still reachable after the compile, but only by naming the function that
            // owns them.
            for (const char *n : {"loc", "ls"})
                printf("%s\n", describe(lookflags(vic.main_function, n, IDENT)).c_str());
        });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "a 258 0 [0 0 0 0] LONG|USED|DECLARED GLOBAL\n"
                     "x 258 0 [0 0 0 0] DOUBLE|DECLARED GLOBAL\n"
                     "s 258 1 [10 0 0 0] STRING|USED|DECLARED GLOBAL\n"
                     "sa 258 2 [10 5 0 0] STRING|ARRAY|FIXED|DECLARED GLOBAL\n"
                     "la 258 4 [1 2 3 4] LONG|ARRAY|DECLARED GLOBAL\n"
                     "b 258 0 [0 0 0 0] DECLARED|ENUM|BITSET GLOBAL\n"
                     "e 258 0 [0 0 0 0] LONG|EXTERN|USED|DECLARED GLOBAL\n"
                     "st 258 0 [0 0 0 0] LONG|DECLARED|STATIC GLOBAL\n"
                     "sf 258 1 [8 0 0 0] STRING|FIXED|DECLARED GLOBAL\n"
                     "sm 258 1 [1 0 0 0] STRING|ZSS_STRING|DECLARED GLOBAL\n"
                     "smb 258 1 [1 0 0 0] STRING|FIXED|BASED|ZSS_STRING|DECLARED GLOBAL\n"
                     "dn 258 1 [20 0 0 0] STRING|DECLARED GLOBAL\n"
                     "txxkd0001 258 0 [0 0 0 0] LONG|EXTERN|USED|DECLARED|TABLE GLOBAL\n"
                     "sysvar 258 0 [0 0 0 0] LONG|DECLARED|GLOBAL GLOBAL\n"
                     "loc 258 0 [0 0 0 0] LONG|USED|DECLARED main\n"
                     "ls 258 1 [4 0 0 0] STRING|USED|DECLARED main\n");
}

TEST_F(DeclSource, SymbolTableDumpShowsLocalsWithTheirFunction)
{
    // The third column is the symbol's number, given in order of first use: g is 0, loc is 1 and h
    // is 2. In the flags column the copy of g has a 2 where declared symbols have a 6, because a
    // copy lacks DECLARED.
    ChildResult r = compile("long g, h\nfunction main()\n{\nlong loc\ng = 1\nloc = g\nh = loc\n}\n",
                            [] { print_symtab(); });
    EXPECT_EQ(r.status, 0) << r.err;
    // g is global with number 0: left out; its copy in main is listed.
    EXPECT_EQ(r.out.find("g                    258   0   0   0   0   0   0  002000600001 GLOBAL"),
              std::string::npos) << r.out;
    for (const char *line : {"g                    258   0   0   0   0   0   0  002000200001 main\n",
                             "loc                  258   1   0   0   0   0   0  002000600001 main\n",
                             "h                    258   2   0   0   0   0   0  002000600001 GLOBAL\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << r.out;
}

// The message is used as a format for snprintf() with the path as its one argument, so a row may
// hold at most one %s, and a literal percent sign would have to be doubled.
struct SourceError {
    const char *text;
    const char *message;   // %s: the source's path
};
static const SourceError source_errors[] = {
    {"long a(0)\n", "Subscript '0' not allowed."},
    {"long a(1, 2, 3, 4, 5)\n", "'a' Max. 4 subscript allowed."},
    {"long n\nlong a(n)\n", "Only constants allowed for subscript."},
    {"long a()\n", "Empty subscript size not allowed."},
    {"long z fixed\n", "'FIXED' only allowed for strings."},
    {"long z mb fixed\n", "'MULTIBYTE FIXED' only allowed for strings."},
    {"long z based\n", "BASED variable should be an array."},
    {"table tabc\n", "Illegal Table name 'tabc'; syntax: tppmmmxxx."},
    {"table txxkd0002\n", "Can't read dd for table 'txxkd0002'."},
    {"global long g\n", "GLOBAL only expected in system header."},
    {"domain nosuch d\n", "Domain 'nosuch' not found in data dictionary."},
    {"function main()\n{\nlong a\nlong a\n}\n", "'a' already declared at %s(3)."},
    {"function main()\n{\nlong sysvar\n}\n", "Built in variable 'sysvar' is already declared."},
    {"function main()\n{\nlong q\nq = xxkd0001.qty\n}\n",
     "Table 'txxkd0001' not declared for column 'xxkd0001.qty'"},
    {"long x\nfunction main()\n{\nextern string x\n}\n",
     "External 'x' differs from global declaration at %s(1)."},
    {"long c(3)\ncommon c\n", "Commonvariable 'c' should be based array with specified length."},
};

TEST_F(DeclSource, DeclarationErrorsInSourceText)
{
    for (const SourceError &c : source_errors) {
        ChildResult r = compile(c.text);
        char want[512];
        snprintf(want, sizeof want, c.message, source.c_str());
        EXPECT_EQ(r.status, 1) << c.text;
        EXPECT_NE(r.err.find(std::string("Error: ") + want), std::string::npos) << c.text << r.err;
    }
}

TEST_F(DeclSource, UnknownNameIsReportedOncePerFunction)
{
    // Two functions use zz, three times in all, and two messages are expected. The status is 1
    // nevertheless, so here it says that the compile failed and not how many errors there were.
    ChildResult r = compile("function f()\n{\nzz = 1\nzz = 2\n}\n"
                            "function main()\n{\nzz = 3\n}\n");
    EXPECT_EQ(r.status, 1);
    size_t n = 0;
    // Each search starts one character past the last hit, so the loop moves on and ends when no
    // message is left.
    for (size_t p = r.err.find("'zz' not declared"); p != std::string::npos;
         p = r.err.find("'zz' not declared", p + 1))
        n++;
    EXPECT_EQ(n, 2u) << r.err;
}

TEST_F(DeclSource, DictionaryNamesResolveInSource)
{
    // Column, record buffer and enumeration constant are used in statements without any
    // declaration but that of the table.
    ChildResult r = compile("table txxkd0001\nfunction main()\n{\nlong q\nstring t(30)\n"
                            "q = xxkd0001.qty\nt = xxkd0001.name\nt = rcd.txxkd0001\n"
                            "q = etol(xxcolor.blue)\n}\n",
                            [] {
                                for (const char *n : {"xxkd0001.qty", "xxkd0001.name", "rcd.txxkd0001"})
                                    printf("%s\n", describe(global_named(n)).c_str());
                                // The constant has to be looked up by token, since resolving has
                                // changed it from an identifier. A missing symbol prints -1, so
                                // the test fails on the comparison and not on a null pointer.
                                CompilerSymbol *e = looktoken(nullptr, "xxcolor.blue", TOK_ENUM_CONST);
                                printf("%d\n", e ? e->offset : -1);
                            });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "xxkd0001.qty 258 0 [0 0 0 0] LONG|EXTERN|DD_NAME|USED|DECLARED GLOBAL\n"
                     "xxkd0001.name 258 1 [30 0 0 0] STRING|EXTERN|FIXED|DD_NAME|USED|DECLARED GLOBAL\n"
                     "rcd.txxkd0001 258 1 [0 0 0 0] STRING|EXTERN|FIXED|DD_NAME|USED|DECLARED GLOBAL\n"
                     "2\n");
}
