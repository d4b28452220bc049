// The where-used list and the not-used reports: the recording rules (mask,
// physical table names, one entry per name, kind and file, nothing from the
// standard includes), the file written through the preprocessor's real
// include and pragma handling, the language mark, the not-used warnings at
// the declaration's line, and the reachability of functions from "main".
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>
#include <string>

#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"
#include "vic/decl.h"
#include "vic/preproc.h"
#include "vic/scanner.h"
#include "vic/tests/vic_driver.h"
#include "vic/whereused.h"

namespace {

// A fresh state with where-used recording for the kinds of `mask`.
void fresh_state(uint32_t mask)
{
    vic.hash = nullptr;
    init_vic_struct();
    vic.options |= VIC_OPT_WHEREUSED | VIC_OPT_WUFILE;
    vic.whereused_mask = mask;
    vic_where_used_init();
}

// Makes `file` the current file, as the scanner does when it opens one.
void in_file(const char *file)
{
    vic.file_symbol = constant(file, TOK_STRING_CONST);
    snprintf(vic.file_name, sizeof vic.file_name, "%s", file);
}

std::multiset<std::string> lines_of(const std::string &text)
{
    std::multiset<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.insert(line);
    return lines;
}

std::string where_used_file(vse_test::VseRoot &root)
{
    std::string path = root.path("wu.txt");
    snprintf(vic.whereused_file, sizeof vic.whereused_file, "%s", path.c_str());
    print_where_used();
    return root.read("wu.txt");
}

TEST(WhereUsed, RecordingRules)
{
    fresh_state(~0u);
    in_file("/src/prog.vc");
    WhereUsedEntry *t = where_used("tdebitors", WU_TABLE);
    ASSERT_NE(t, nullptr);
    EXPECT_STREQ(t->name, "debitors");                   // physical table name: without its 't'
    EXPECT_STREQ(t->file, "/src/prog.vc");
    EXPECT_STREQ(where_used("tshort", WU_TABLE)->name, "tshort");
    EXPECT_STREQ(where_used("tdebitors", WU_FIELD)->name, "tdebitors");   // only tables
    EXPECT_EQ(where_used("debitors", WU_TABLE), t);      // one entry per name, kind, file
    EXPECT_EQ(look_wused("debitors", WU_TABLE, "/src/prog.vc"), t);
    EXPECT_EQ(look_wused("debitors", WU_TABLE, "/src/other.vc"), nullptr);
    in_file("/src/other.vc");
    WhereUsedEntry *t2 = where_used("debitors", WU_TABLE);
    ASSERT_NE(t2, nullptr);
    EXPECT_NE(t2, t);                                    // another file, another entry
    // The caller's text may go away: the entry keeps a copy.
    char name[] = "dynamic";
    WhereUsedEntry *d = where_used(name, WU_DOMAIN);
    name[0] = 'X';
    EXPECT_STREQ(d->name, "dynamic");
    // Nothing from the standard includes.
    in_file("/vse/include6.2/vic_vshell");
    EXPECT_EQ(where_used("fromstd", WU_MESSAGE), nullptr);
    // Kinds outside the mask are not recorded.
    fresh_state(1u << (WU_FIELD - 1));
    in_file("/src/prog.vc");
    EXPECT_EQ(where_used("debitors", WU_TABLE), nullptr);
    EXPECT_NE(where_used("amount", WU_FIELD), nullptr);
    // Without -u nothing is recorded at all.
    vic.hash = nullptr;
    init_vic_struct();
    vic.whereused_mask = ~0u;
    in_file("/src/prog.vc");
    EXPECT_EQ(where_used("amount", WU_FIELD), nullptr);
    EXPECT_EQ(vic.where_used_table, nullptr);
}

TEST(WhereUsed, FileHasIncludesFirstThenTheRestWithLanguageMarks)
{
    vse_test::VseRoot root;
    fresh_state(~0u);
    in_file("p.vc");
    vic_where_used_fn("mymsg", WU_MESSAGE);
    vic_where_used_fn("L", WU_LANGUAGE);         // the argument after it is a language
    vic_where_used_fn("plain", WU_MESSAGE);
    vic_where_used_hook(WU_INCLUDE, "zz.h");
    vic_sql_where_used("tcustomer", WU_TABLE);
    vic_sql_where_used("cu_name", WU_FIELD);
    vic_where_used_fn("", WU_SESSION);           // an empty name is not written
    add_dll_list("olib1");
    update_where_used_dlls();
    std::string text = where_used_file(root);
    // Includes come first, whatever the buckets say.
    EXPECT_EQ(text.rfind("p.vc|1|zz.h\n", 0), 0u) << text;
    for (const char *line : {"p.vc|5|mymsg|lang\n", "p.vc|5|plain\n", "p.vc|2|customer\n", "p.vc|3|cu_name\n",
                             "p.vc|10|olib1\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << text;
    EXPECT_EQ(text.find("|7|"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 6) << text;

    // A file that cannot be made gives the system's message and no more.
    root.write("file", "x");
    std::string bad = root.path("file/wu.txt");
    snprintf(vic.whereused_file, sizeof vic.whereused_file, "%s", bad.c_str());
    testing::internal::CaptureStderr();
    print_where_used();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(bad), std::string::npos) << err;
    EXPECT_EQ(vic.error_count, 0);
}

// Preprocesses `source` with -u and the mask, then writes the where-used file.
vse_test::ChildResult preprocess_with_where_used(vse_test::VseRoot &root, const std::string &source, uint32_t mask)
{
    std::string path = root.write("src/prog.vc", source);
    std::string out = root.path("wu.txt");
    return vse_test::in_child([&] {
        vic_test::Options o;
        o.before = [&] {
            (void)!chdir(root.path("src").c_str());
            vic.options |= VIC_OPT_WHEREUSED | VIC_OPT_WUFILE;
            vic.whereused_mask = mask;
            snprintf(vic.whereused_file, sizeof vic.whereused_file, "%s", out.c_str());
            vic_where_used_init();
        };
        vic_test::start_compile(o);
        snprintf(vic.source_name, sizeof vic.source_name, "%s", path.c_str());
        start_file(path.c_str());
        while (vicyacc_lex() != 0) {
        }
        preprocess(0);
        print_where_used();
        return 0;
    });
}

TEST(WhereUsed, IncludesAndPragmasThroughThePreprocessor)
{
    vse_test::VseRoot root;
    root.write("src/a.h", "#include \"b.h\"\n#pragma used menu mainmenu\n");
    root.write("src/b.h", "x\n");
    root.write("src/vic_own.h", "#pragma used table tinvoices\n#include \"b.h\"\n");
    const std::string source = "#include \"a.h\"\n"
                               "#include \"b.h\"\n"
                               "#include \"b.h\"\n"
                               "#include \"vic_own.h\"\n"
                               "#pragma used table tdebitors\n";
    // Level 1: only the include lines, one per including file.
    vse_test::ChildResult r = preprocess_with_where_used(root, source, 1);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string prog = root.path("src/prog.vc");
    EXPECT_EQ(lines_of(root.read("wu.txt")),
              (std::multiset<std::string>{"a.h|1|b.h", prog + "|1|a.h", prog + "|1|b.h", prog + "|1|vic_own.h"}))
        << root.read("wu.txt");
    // All levels: the pragmas too, but nothing from inside vic_own.h.
    r = preprocess_with_where_used(root, source, ~0u);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string text = root.read("wu.txt");
    EXPECT_NE(text.find(prog + "|2|debitors\n"), std::string::npos) << text;
    EXPECT_NE(text.find("a.h|8|mainmenu\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("invoices"), std::string::npos) << text;
    EXPECT_EQ(text.find("vic_own.h|"), std::string::npos) << text;
}

CompilerSymbol *declared(CompilerSymbol *owner, const char *name, uint32_t flags, int line, int32_t token = TOK_NAME)
{
    vic.line = static_cast<uint16_t>(line);
    CompilerSymbol *s = addsymbol(owner, name, flags | DECLARED, token);
    return s;
}

TEST(NotUsed, WarningsAtTheDeclarationLine)
{
    fresh_state(0);
    in_file("/src/prog.vc");
    CompilerSymbol *f = declared(nullptr, "work", IDENT | FUNCTION, 3, TOK_FUNCTION);
    CompilerSymbol *g = addsymbol(nullptr, "pending", IDENT | FUNCTION, TOK_FUNCTION);   // used, not declared
    declared(f, "idle", LONG | IDENT, 5);
    declared(f, "busy", LONG | IDENT | USED, 6);
    declared(f, "done", LABEL_NAME, 7, TOK_LABEL);
    declared(g, "inside", LONG | IDENT, 8);             // its function is not DECLARED
    CompilerSymbol *builtin = declared(nullptr, "date.num", IDENT | FUNCTION | GLOBAL, 1, TOK_FUNCTION);
    declared(builtin, "a1", LONG | IDENT | GLOBAL, 2);  // a built-in's parameter has its GLOBAL bit
    declared(nullptr, "spare", STRING | IDENT, 9);
    declared(nullptr, "sys", LONG | IDENT | GLOBAL, 10);
    declared(nullptr, "lib", IDENT | FUNCTION | REF_TO_DLL, 11, TOK_FUNCTION);
    in_file("/src/other.vc");
    vic.line = 99;
    testing::internal::CaptureStderr();
    check_not_used();
    std::string err = testing::internal::GetCapturedStderr();
    for (const char *line : {"prog.vc(   3): Warning(2): Function 'work' never used.\n",
                             "prog.vc(   5): Warning(1): 'idle' declared but never used.\n",
                             "prog.vc(   7): Warning(1): Label 'done' declared but never used.\n",
                             "prog.vc(   9): Warning(1): 'spare' declared but never used.\n"})
        EXPECT_NE(err.find(line), std::string::npos) << line << err;
    for (const char *name : {"busy", "inside", "sys", "lib", "pending", "a1", "date.num"})
        EXPECT_EQ(err.find(std::string("'") + name + "'"), std::string::npos) << name << err;
    EXPECT_EQ(vic.warning_count, 4);
    // The current position is back.
    EXPECT_EQ(vic.line, 99);
    EXPECT_STREQ(vic.file_name, "/src/other.vc");
}

TEST(NotUsed, FunctionsReachableFromMain)
{
    fresh_state(0);
    auto fn = [](const char *name) { return addsymbol(nullptr, name, IDENT | FUNCTION | DECLARED, TOK_FUNCTION); };
    CompilerSymbol *main = fn("main");
    vic.main_function = main;
    CompilerSymbol *a = fn("a"), *b = fn("b"), *c = fn("c"), *d = fn("d"), *e = fn("e");
    add_fun_call(main, a);
    add_fun_call(a, b);
    add_fun_call(b, a);   // a cycle ends
    add_fun_call(c, d);   // c is unreachable, so is d
    for (CompilerSymbol *f : {a, b, d})
        add_funlist_list(f);
    EXPECT_EQ(check_fun_not_used(), 1);
    EXPECT_TRUE(main->flags & USED);
    EXPECT_TRUE(a->flags & USED);
    EXPECT_TRUE(b->flags & USED);
    EXPECT_FALSE(c->flags & USED);
    EXPECT_FALSE(d->flags & USED);
    EXPECT_FALSE(e->flags & USED);
    // Once c is made used, everything on the list is reachable.
    make_fun_used(c);
    EXPECT_TRUE(d->flags & USED);
    EXPECT_EQ(check_fun_not_used(), 0);
}

}  // namespace
