// The compiler's symbol table and state: numbered lists, lookups, the
// fatal errors of the searches, the -s dump, flag names and the table of
// attribute combinations.
#include <gtest/gtest.h>

#include "lib/al_1/date.h"
#include "lib/dbc/dbc.h"
#include "vic/tests/vic_decl_driver.h"

using vic_decl_test::run;
using vse_test::ChildResult;

// The bodies given to run find a table that is already set up, with main as function 0 and
// __initialize_object as function 1. They print what they see and the parent compares the text, so
// whatever a body changes in the global state ends with its child.
TEST(VicState, InitSymtabMakesMainAndInitializeObject)
{
    ChildResult r = run([] {
        CompilerSymbol *m = vic.main_function;
        CompilerSymbol *i = looktoken(nullptr, "__initialize_object", TOK_FUNCTION);
        printf("%s %d %s\n", m->name, m->number, print_flags(m->flags));
        printf("%s %d %s\n", i->name, i->number, print_flags(i->flags));
        // The list hangs on an untyped pointer, so both the link and the symbol in it need a cast.
        // The null next shows that main calls nothing else yet.
        auto *call = static_cast<VicListLink *>(m->calls);
        printf("calls %s next %p\n", static_cast<CompilerSymbol *>(call->value)->name,
               static_cast<void *>(call->next));
        printf("or %d and %d\n", p_or->token, p_and->token);
        printf("head %s tail %s\n", vic.list_head[VIC_LIST_FUNCTION]->name,
               vic.list_tail[VIC_LIST_FUNCTION]->name);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "main 0 FUNCTION|USED\n__initialize_object 1 FUNCTION|USED\n"
                     "calls __initialize_object next (nil)\nor 270 and 271\n"
                     "head main tail __initialize_object\n");
}

TEST(VicState, WithoutLibrarySwitchThereIsNoInitializeObject)
{
    // This test does its own set-up, because the switch has to be cleared after init_vic_struct
    // and before vic_init_symtab, which acts on it.
    ChildResult r = vse_test::in_child([] {
        init_vic_struct();
        init_keytab();
        vic.library_switch = 0;
        vic_init_symtab();
        printf("%p %p\n", static_cast<void *>(looktoken(nullptr, "__initialize_object", TOK_FUNCTION)),
               static_cast<void *>(vic.main_function->calls));
        return 0;
    });
    // Null pointers are expected in the form glibc prints for %p.
    EXPECT_EQ(r.out, "(nil) (nil)\n");
}

TEST(VicState, ListNumbersAndStringOffsets)
{
    ChildResult r = run([] {
        CompilerSymbol *a = constant("abcde", TOK_STRING_CONST);
        CompilerSymbol *b = constant("xy", TOK_STRING_CONST);
        CompilerSymbol *c = constant("z", TOK_STRING_CONST);
        // Offsets grow by the length of the text plus 3: abcde takes 5 + 3, so xy starts at 8, and
        // xy takes 2 + 3, so z starts at 13.
        add_str_list(a);
        add_str_list(b);
        add_str_list(c);
        printf("strings %d/%d %d/%d %d/%d\n", a->number, a->offset, b->number, b->offset,
               c->number, c->offset);
        // The search goes by offset and not by number: 8 is where xy starts, though it is string
        // number 1.
        printf("found %s\n", search_str(8, vic.list_head[VIC_LIST_STRING])->name);
        CompilerSymbol *d1 = addsymbol(nullptr, "d1", DOMA, TOK_DOMAIN_NAME);
        CompilerSymbol *d2 = addsymbol(nullptr, "d2", DOMA, TOK_DOMAIN_NAME);
        add_doma_list(d1);
        add_doma_list(d2);
        // Domains are numbered from 1, while strings, labels and symbols start at 0.
        printf("domains %d %d used %d\n", d1->number, d2->number, (d1->flags & USED) != 0);
        CompilerSymbol *l = addsymbol(nullptr, "lab", LABEL_NAME, TOK_LABEL);
        add_label_list(l);
        printf("label %d used %d\n", l->number, (l->flags & USED) != 0);
        CompilerSymbol *s0 = addsymbol(nullptr, "s0", IDENT, TOK_NAME);
        CompilerSymbol *s1 = addsymbol(nullptr, "s1", IDENT, TOK_NAME);
        add_symbol_list(s0);
        add_symbol_list(s1);
        // Only add_symbol_list marks its symbol USED; the domain and the label above are expected
        // without that flag.
        printf("symbols %d %d used %d; search 1: %s\n", s0->number, s1->number,
               (s1->flags & USED) != 0, get_sym(1, vic.list_head[VIC_LIST_SYMBOL])->name);
        // same string twice is one constant
        printf("same %d\n", constant("abcde", TOK_STRING_CONST) == a);
        printf("dims %d len %d\n", a->dims, a->dim[0]);
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "strings 0/0 1/8 2/13\nfound xy\ndomains 1 2 used 0\nlabel 0 used 0\n"
                     "symbols 0 1 used 1; search 1: s1\nsame 1\ndims 1 len 5\n");
}

TEST(VicState, SameNameInTwoFunctionsIsTwoRecords)
{
    ChildResult r = run([] {
        CompilerSymbol *f = addsymbol(nullptr, "f", FUNCTION, TOK_FUNCTION);
        CompilerSymbol *g = addsymbol(nullptr, "g", FUNCTION, TOK_FUNCTION);
        CompilerSymbol *xf = addsymbol(f, "x", IDENT | LONG, TOK_NAME);
        CompilerSymbol *xg = addsymbol(g, "x", IDENT | STRING, TOK_NAME);
        // Each x is found only through its own function; a lookup without a scope does not see
        // either of them. The name pointers are equal, so the text itself is stored once for both
        // records.
        printf("%d %d %d %d\n", lookflags(f, "x", IDENT) == xf, lookflags(g, "x", IDENT) == xg,
               xf->name == xg->name, lookflags(nullptr, "x", IDENT) == nullptr);
        // Records of the same name are chained through same_name in the order they were added,
        // starting at the one vic_hash_first returns.
        printf("%d\n", vic_hash_first("x") == xf && xf->same_name == xg);
    });
    EXPECT_EQ(r.out, "1 1 1 1\n1\n");
}

TEST(VicState, FunctionListsOfParametersLocalsExternals)
{
    ChildResult r = run([] {
        CompilerSymbol *f = addsymbol(nullptr, "f", FUNCTION, TOK_FUNCTION);
        CompilerSymbol *p1 = addsymbol(nullptr, "p1", IDENT, TOK_NAME);
        CompilerSymbol *p2 = addsymbol(nullptr, "p2", IDENT, TOK_NAME);
        // The second argument is the record to hang the new parameter on: the function itself for
        // the first one, then the parameter before. The call also makes the function the
        // parameter's owner.
        add_fun_arg(f, f, p1);
        add_fun_arg(f, p1, p2);
        printf("%s %s %d\n", f->next_param->name, p1->next_param->name, p2->owner == f);
        CompilerSymbol *a = addsymbol(f, "a", IDENT, TOK_NAME);
        CompilerSymbol *b = addsymbol(f, "b", IDENT, TOK_NAME);
        add_fun_local(f, a);
        add_fun_local(f, b);
        // A null function must be accepted, and f's list must stay as it was.
        add_fun_local(nullptr, a);
        auto *l = static_cast<VicListLink *>(f->locals);
        // Locals are added at the front, so b, the later one, comes first.
        printf("%s %s\n", static_cast<CompilerSymbol *>(l->value)->name,
               static_cast<CompilerSymbol *>(l->next->value)->name);
        add_fun_extern(f, a);
        // The second call with the same symbol must not add another link.
        add_fun_extern(f, a);
        printf("externals once %d\n", static_cast<VicListLink *>(f->externals)->next == nullptr);
    });
    EXPECT_EQ(r.out, "p1 p2 1\nb a\nexternals once 1\n");
}

// body is a plain function pointer, so the lambdas in the table cannot capture anything. Each has
// to end the process by itself; message is the text after "Fatal Error: ".
struct FatalCase {
    const char *name;
    void (*body)();
    const char *message;
};
// Each search asks for something just outside what is there: a table with functions 0 and 1 is
// asked for 7, and one DLL, which has number 0, is asked for number 1.
static const FatalCase fatal_cases[] = {
    {"search", [] { search(7, vic.list_head[VIC_LIST_FUNCTION]); }, "Symbol number '7' not found."},
    {"search_str", [] { search_str(4, nullptr); }, "String with offset '4' not found."},
    {"search_off", [] { search_off(12, vic.list_head[VIC_LIST_FUNCTION]); },
     "Function with offset '12' not found."},
    {"search_dll", [] { add_dll_list("lib1"); search_dll(1); }, "DLL with number '1' not found."},
    {"lookfunction", [] { lookfunction("nosuch"); },
     "Missing Prototype of built in function 'nosuch'"},
    {"copy_symbol", [] { copy_symbol(nullptr, nullptr); }, "Null Pointer to copy_symbol()."},
    {"too many", [] {
         // Numbers start at 0, so v0 to v32766 make up the 32767 symbols allowed and v32767 is the
         // one refused. The loop therefore has to run to 32768 to reach the error.
         for (int i = 0; i < 32768; i++) {
             char name[16];
             snprintf(name, sizeof name, "v%d", i);
             add_symbol_list(addsymbol(nullptr, name, IDENT, TOK_NAME));
         }
     }, "v32767: Too many symbols (maximum = 32767)"},
};

TEST(VicState, SearchesAndLimitsEndTheCompileWithTheirMessage)
{
    for (const FatalCase &c : fatal_cases) {
        ChildResult r = run([&] {
            c.body();
            // This line would reach out if the body came back, so the empty output checked below
            // proves that it did not.
            printf("not reached\n");
        });
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        EXPECT_NE(r.err.find(std::string("Fatal Error: ") + c.message), std::string::npos)
            << c.name << ": " << r.err;
    }
}

TEST(VicState, SearchesThatSucceed)
{
    ChildResult r = run([] {
        add_dll_list("lib1");
        add_dll_list("lib2");
        // Adding lib1 again must not disturb the numbers already given: 0 is still lib1 and 1
        // still lib2.
        add_dll_list("lib1");
        printf("%s %s\n", search_dll(0), search_dll(1));
        CompilerSymbol *ex = addsymbol(nullptr, "exit", GLOBAL | FUNCTION, TOK_FUNCTION);
        // lookfunction also marks the function as used. ex was made without USED, and the next
        // line expects the flag to be set.
        printf("%d ", lookfunction("exit") == ex);
        printf("%d %d\n", ex->number, (ex->flags & USED) != 0);
        vic.main_function->offset = 40;
        printf("%s\n", search_off(40, vic.list_head[VIC_LIST_FUNCTION])->name);
        // With vic.indexed set, a search for an unknown offset returns null. Without it the same
        // kind of search ends the compile, as the search_off row among the fatal cases shows.
        vic.indexed = 1;
        printf("%p\n", static_cast<void *>(search_off(41, vic.list_head[VIC_LIST_FUNCTION])));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "lib1 lib2\n1 0 1\nmain\n(nil)\n");
}

TEST(VicState, InitObjectMakesInputAndOutputOnce)
{
    ChildResult r = run([] {
        // It is static so that the lambda below can reach it without a capture and still serve as
        // a plain function pointer.
        static int emitted = 0;
        // One sum records both how often the hook ran and with which argument: 11 is a single call
        // with 1, and two such calls would give 22.
        vic_emit_startup_code = [](int call_init) { emitted += 1 + 10 * call_init; };
        addsymbol(nullptr, "exit", GLOBAL | FUNCTION, TOK_FUNCTION);
        init_object();
        // The second call must change nothing, neither the two function numbers nor the count of
        // emitted start-up code.
        init_object();
        printf("%d %d %d\n", vic.input_function, vic.output_function, emitted);
        CompilerSymbol *in = looktoken(nullptr, "#input", TOK_FUNCTION);
        printf("%s\n", print_flags(in->flags));
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "1 2 11\nFUNCTION|USED|GLOBAL\n");
}

TEST(VicState, ObjectBuffersFollowTheDebugOption)
{
    ChildResult r = run([] {
        allocate_object_buffers();
        printf("%d %d\n", vic.code_buffer_size, vic.code_write == vic.code_buffer);
        vic.options |= VIC_OPT_DEBUG;
        // Allocating again after the option is set is what changes the size, from 112640 to
        // 191488.
        allocate_object_buffers();
        // Reading the last element shows that the companion buffer has two elements for each one
        // of the code buffer, and that it starts out as zero.
        printf("%d %d\n", vic.code_buffer_size, vic.companion_buffer[2 * 191488 - 1]);
    });
    EXPECT_EQ(r.out, "112640 1\n191488 0\n");
}

TEST(VicState, FlagNames)
{
    struct Case { uint32_t flags; const char *want; };
    // Names come out in the order of the bits, not in the order written: 0x205 is 0x200 + 4 + 1
    // and gives LONG, STRING, FUNCTION. IDENT has no name in the output, so the row with 31 bits
    // set lists 30 names.
    const Case cases[] = {
        {0, ""}, {0x205, "LONG|STRING|FUNCTION"}, {IDENT, ""}, {IDENT | LONG, "LONG"},
        {COMBINED | BOOL | CONSTANT, "COMBINED|CONSTANT|BOOL"},
        {0x7fffffff, "LONG|DOUBLE|STRING|EXTERN|ARRAY|FIXED|BASED|ZSS_STRING|COMMON|FUNCTION|"
                     "DD_NAME|KEYWORD|COMBINED|CONSTANT|BOOL|MACRO|USED|DECLARED|TABLE|DOMA|"
                     "STATIC|ENUM|BITSET|LABEL_NAME|OPTIONAL|REF_TO_DLL|WHERE_USED|REF_ARG|"
                     "GLOBAL|CONST_ARG"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(print_flags(c.flags), c.want) << std::hex << c.flags;
}

TEST(VicState, DictionaryTypeCodes)
{
    // The index is the dictionary type. The two ends, 0 and 15, have no flag of their own and give
    // 0.
    const uint32_t want[16] = {0, LONG, LONG, LONG, DOUBLE, DOUBLE, STRING, LONG, LONG, LONG,
                               LONG, ENUM, BITSET, COMBINED, STRING | ZSS_STRING, 0};
    for (int type = 0; type < 16; type++) {
        DdDomain d{"d", type, 4};
        // The two columns differ only in name and in their third and fourth values, and only the
        // second gets ARRAY. It is added even for the types that give no other flag.
        DdColumn c{"c", type, 4, 1, nullptr}, a{"a", type, 8, 2, nullptr};
        EXPECT_EQ(vicflag_of_domain(&d), want[type]) << type;
        EXPECT_EQ(vicflag_of_column(&c), want[type]) << type;
        EXPECT_EQ(vicflag_of_column(&a), want[type] | ARRAY) << type;
    }
}

TEST(VicState, DateText)
{
    // Month and day are filled up to two digits.
    EXPECT_STREQ(date_to_str(date_to_num(2024, 3, 5)), "2024-03-05");
    EXPECT_STREQ(date_to_str(date_to_num(1999, 12, 31)), "1999-12-31");
}

TEST(VicState, SymbolTableDump)
{
    ChildResult r = run([] {
        CompilerSymbol *f = addsymbol(nullptr, "fun", IDENT | FUNCTION, TOK_FUNCTION);
        add_fun_list(f);
        CompilerSymbol *g0 = addsymbol(nullptr, "gzero", IDENT | LONG, TOK_NAME);
        CompilerSymbol *g1 = addsymbol(nullptr, "gone", IDENT | LONG, TOK_NAME);
        CompilerSymbol *loc = addsymbol(f, "loc", IDENT | STRING, TOK_NAME);
        loc->dims = 1;
        loc->dim[0] = 10;
        // The symbols share one numbering whatever their scope: gzero gets 0, gone 1 and loc,
        // which belongs to fun, 2.
        add_symbol_list(g0);   // number 0: not listed
        add_symbol_list(g1);
        add_symbol_list(loc);
        print_symtab();
    });
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string head = "\nSYMBOLTABLE\n-----------\n"
                             "naam                 tok sym dims [0] [1] [2] [3]    flags     function\n" +
                             std::string(80, '-') + "\n";
    // substr copes with an output shorter than the heading, so a cut-off dump fails the comparison
    // here and does not throw.
    ASSERT_EQ(r.out.substr(0, head.size()), head);
    // The flags are printed in octal. The last digit is the type, 1 for LONG here and 4 for STRING
    // in the row of loc; the two 2s are IDENT and USED, the latter set by add_symbol_list.
    EXPECT_NE(r.out.find("gone                 258   1   0   0   0   0   0  002000200001 GLOBAL\n"),
              std::string::npos) << r.out;
    EXPECT_NE(r.out.find("loc                  258   2   1  10   0   0   0  002000200004 fun\n"),
              std::string::npos) << r.out;
    // __initialize_object is function 1 and global: listed
    EXPECT_NE(r.out.find("__initialize_object  310   1"), std::string::npos);
    EXPECT_EQ(r.out.find("gzero"), std::string::npos);
    EXPECT_EQ(r.out.find("while "), std::string::npos);   // keywords are left out
    EXPECT_EQ(r.out.find("main "), std::string::npos);     // global, number 0
}

TEST(VicState, AttributeCombinations)
{
    ChildResult r = vse_test::in_child([] {
        // The table and its count are global, so the count is set back before each part. This
        // happens in the child and does not touch the parent's table.
        b_flags_count = 0;
        add_object_flag(0, 0, LONG);
        add_object_flag(0, 0, DOUBLE);
        add_object_flag(0, 0, STRING);
        add_object_flag(0, 0, LONG | EXTERN);
        // With a first argument, the new attribute is joined to the combinations that already have
        // it, so one call can add several entries. In all, the seven calls give 1 + 1 + 1 + 1 + 2
        // + 1 + 0 = 7 entries.
        add_object_flag(LONG, 0, ARRAY);            // LONG, LONG|EXTERN extended
        add_object_flag(STRING, ARRAY, FIXED);      // STRING|FIXED
        add_object_flag(LONG, EXTERN, ARRAY);       // LONG|ARRAY stands already: step ends
        for (int i = 0; i < b_flags_count; i++)
            printf("%s;", print_flags(b_flags[i]));
        printf("\n");
        b_flags_count = 0;
        // The 256 values from 0 to 255 fill the table exactly, without any message.
        for (int i = 0; i < 256; i++)
            add_object_flag(0, 0, i);
        // The entry after that is refused with -1 and the count stays at 256, so it does not
        // matter which of the two printf arguments is evaluated first.
        printf("%d %d\n", add_object_flag(0, 0, 1), b_flags_count);
        return 0;
    });
    EXPECT_EQ(r.out, "LONG;DOUBLE;STRING;LONG|EXTERN;LONG|ARRAY;LONG|EXTERN|ARRAY;STRING|FIXED;\n"
                     "-1 256\n");
    EXPECT_EQ(r.err, "b_flags overflow 256\n");
}
