// The report script: its scan into sections with the errors and warnings
// of a script (a table of cases, each scanned in a child process, since an
// abort ends the process), and its sections written between line
// directives, so that the compiler shows an error of a section at the
// script's own line.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "lib/al_1/tests/fork_child.h"
#include "reportgen/rg.h"
#include "reportgen/rg_script.h"

// The scan needs no sort: the sort module may be linked or not.
__attribute__((weak)) void rg_sort_item_opened(int, int) {}

namespace {

const char *const name = "rtcxxxrep000001";

// Scans `text` with the input fields "amount" and "text1" known; prints
// what the sections and the generated functions came to.
vse_test::ChildResult scan(const std::string &text, const std::string &layouts_used = "")
{
    return vse_test::in_child([&] {
        rg.report_code = "1tc620001abcdxxxrep000001";
        rg.output_name = "out.4gl";
        for (const char *f : {"amount", "text1"}) {
            ReportInputField *s = rg_add_symbol(f, RG_INPUT | RG_STRING);
            s->number = ++rg.field_count;
            rg.field_table[s->number] = s;
        }
        rg_scan_script_text(name, text);
        // the layout merge uses the parts of the layouts named
        size_t at = 0;
        while (at < layouts_used.size()) {
            size_t end = layouts_used.find(' ', at);
            if (end == std::string::npos) end = layouts_used.size();
            if (LayoutSection *l = rg_layout_section(layouts_used.substr(at, end - at))) {
                if (l->before_layout) l->before_layout->used = true;
                if (l->after_layout) l->after_layout->used = true;
            }
            at = end + 1;
        }
        rg.code = stdout;
        rg.output = stdout;
        auto show = [](const char *what, const ScriptSection *s) {
            if (s) std::printf("%s %d+%d [%.*s]\n", what, s->label_line, s->lines, int(s->length), s->body);
        };
        show("declaration", script.declaration);
        show("before.program", script.before_program);
        show("after.program", script.after_program);
        show("after.receive.data", script.after_receive);
        show("functions", script.functions);
        for (int i = 1; i <= rg.field_count; ++i) show(rg.field_table[i]->name.c_str(), rg.field_table[i]->before_print);
        rg_layout_section_functions();
        std::printf("errors %d flags %x\n", rg.error_count, rg.flags);
        std::fflush(stdout);
        rg_free_script();
        return 0;
    });
}

TEST(ReportScript, SectionsOfEveryKind)
{
    const std::string text =
        "| the report's script\n"
        "declaration:\n"
        "\tlong counter\n"
        "  before.program:\n"           // an indented label
        "\tcounter = 0 ; x = y:\n"       // a word with ':' after another token is no label
        "after.program:\n"
        "\ton case counter\n"
        "\tdefault:\n"                   // not a label
        "\tendcase\n"
        "after.receive.data:\n"
        "\tselect a from b\n"
        "inner:\n"                       // inside a query: no label
        "\tendselect\n"
        "detail.1:\n"
        "before.layout:\n"
        "\tskip\n"                       // only sets the flags in a detail layout
        "after.layout: counter = 1\n"
        "field.text1:\n"
        "before.print:\n"
        "\tr.x = \"a: \"\n"
        "functions:\n"
        "function extern f()\n"
        "{\n"
        "}\n";
    auto r = scan(text, "detail.1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              // the indented label leaves its blank before it in the section before
              "declaration 2+3 [\n\tlong counter\n ]\n"
              "before.program 4+2 [\n\tcounter = 0 ; x = y:]\n"
              "after.program 6+4 [\n\ton case counter\n\tdefault:\n\tendcase]\n"
              "after.receive.data 10+4 [\n\tselect a from b\ninner:\n\tendselect]\n"
              "functions 21+3 [\nfunction extern f()\n{\n}]\n"
              "text1 19+2 [\n\tr.x = \"a: \"]\n"
              "\nfunction extern r.s.detail.1.bef.lay()\n{\n# 15 \"rtcxxxrep000001\"\n\n\tskip\n# - 2 \"out.4gl\"\n}\n"
              "\nfunction extern r.s.detail.1.aft.lay()\n{\n# 17 \"rtcxxxrep000001\"\n counter = 1\n# - 6 \"out.4gl\"\n}\n"
              "errors 0 flags 41e00\n");
}

TEST(ReportScript, ScanErrorsAndWarnings)
{
    struct Case {
        std::string text, layouts_used, err;
        int errors;
    };
    const std::string word(600, 'w');
    const std::vector<Case> cases = {
        {"x = 1\ny = 2\n", "", "rtcxxxrep000001(   1): No statements expected outside section\n", 1},
        {"detail.1:\nx = 1\nbefore.layout:\n", "detail.1",
         "rtcxxxrep000001(   2): No statements expected outside section\n", 1},
        {"field.amount:\nx = 1\n", "", "rtcxxxrep000001(   2): No statements expected outside section\n", 1},
        {"before.layout:\n", "", "rtcxxxrep000001(   1): No current layout\n", 1},
        {"before.print:\n", "", "rtcxxxrep000001(   1): No current field\n", 1},
        {"field.nosuch:\n", "", "rtcxxxrep000001(   1): Field 'nosuch' not a report input field.\n", 1},
        {"field.amount:\nbefore.print:\nfield.amount:\n", "",
         "rtcxxxrep000001(   3): Section 'field.amount' already defined\n", 1},
        {"declaration:\ndeclaration:\n", "", "rtcxxxrep000001(   2): Section 'declaration' already defined\n", 1},
        {"detail.1:\nbefore.layout:\ndetail.1:\n", "detail.1",
         "rtcxxxrep000001(   3): Section 'detail.1' already defined\n", 1},
        {"declaration:\nfoo.bar:\n", "", "rtcxxxrep000001(   2): label 'foo.bar' not expected within section\n", 1},
        {"footer.1:\nafter.layout:\n\tskip\n", "footer.1",
         "rtcxxxrep000001(   3): FUNCTION 'skip' not allowed in section 'footer.1'\n", 1},
        {"header.2:\nbefore.layout:\n\tto.page\n", "header.2",
         "rtcxxxrep000001(   3): FUNCTION 'to.page' not allowed in section 'header.2'\n", 1},
        // sections without a used part, also of a layout the report does not have
        {"detail.1:\nbefore.after.7:\nbefore.layout:\n", "",
         "1tc620001abcdxxxrep000001: Warning: Section 'before.after.7' defined but never used.\n", 0},
        // a word beyond 511 characters is an error, not an overrun
        {"declaration:\n" + word + "\n", "", "rtcxxxrep000001(   2): Word '" + word.substr(0, 32) +
                                                 "...' longer than 511 characters\n", 1},
    };
    for (const Case &c : cases) {
        auto r = scan(c.text, c.layouts_used);
        ASSERT_EQ(r.status, 0) << c.text << r.err;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.text << "\n" << r.err;
        EXPECT_NE(r.out.find("errors " + std::to_string(c.errors) + " "), std::string::npos) << c.text << r.out;
    }
    // the detail layout without a used part warns as well
    auto r = scan("detail.1:\n", "");
    EXPECT_NE(r.err.find("Warning: Section 'detail.1' defined but never used.\n"), std::string::npos) << r.err;
}

TEST(ReportScript, SixtyErrorsAreCountedAndTheSixtyFirstAborts)
{
    std::string text;
    for (int i = 0; i < 61; ++i) text += "before.layout:\n";
    auto r = scan(text);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("rtcxxxrep000001(  61): No current layout\nToo many errors \nAbnormal end\n"),
              std::string::npos)
        << r.err;
}

}  // namespace

#include "tests/programs/vic_fixture.h"

namespace {

// A script with an error in its before.program section, written into a
// source the way the report source holds it, compiled by vic.
TEST(ReportScript, ErrorsOfASectionShowAtTheScriptsLine)
{
    vic_test::VicRoot root;
    ASSERT_TRUE(root.includes_ok);
    const std::string source = root.source("out.4gl", "");
    auto r = vse_test::in_child([&] {
        rg.report_code = "1tc620001abcdxxxrep000001";
        rg.output_name = source;
        rg_scan_script_text(name, "| script\n"
                                  "before.program:\n"
                                  "\tlong a\n"
                                  "\ta = nosuch\n"   // the error, at the script's line 4
                                  "after.program:\n"
                                  "\ta = 2\n");
        rg.code = std::fopen(source.c_str(), "w");
        if (!rg.code) return 2;
        rg_puts(rg.code, "function main()\n{\n");
        section_gen(script.before_program);
        section_gen(script.after_program);
        rg_puts(rg.code, "#context_on \"Output Condition for Detail 1\"\n\tif (b) then\n#context_off\n\tendif\n}\n");
        std::fclose(rg.code);
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    auto c = root.vic({"out.4gl", "-o", "out.o"});
    EXPECT_NE(c.status, 0);
    std::string all = c.out + c.err;
    EXPECT_NE(all.find(std::string(name) + "(   4): Error: 'nosuch' not declared"), std::string::npos)
        << all << "\n" << root.root.read("src/out.4gl");
    // after the section the generated file's own numbering goes on
    EXPECT_NE(all.find("out.4gl(   8): Error: 'b' not declared (context: Output Condition for Detail 1)"),
              std::string::npos)
        << all;
}

}  // namespace

namespace {

// The record file of a sorted report separates its values by control-B in
// string literals: the compiler takes it and the written record scans back.
TEST(ReportSource, ControlBInStringLiteralsCompilesAndRuns)
{
    vic_test::VicRoot root;
    ASSERT_TRUE(root.includes_ok);
    root.source("cb.4gl", "string a$(10), b$(10), rec$(40)\nlong n, m\n"
                          "function main()\n{\n"
                          "\trec$ = concat$(\"\x02\", \"ab\", \"cd\", 7)\n"
                          "\tn = string.scan(rec$, \"%s\x02%s\x02%d\", a$, b$, m)\n"
                          "\tvsh.mesg$(sprintf$(\"%d %d [%s] [%s] %d %d\", len(rec$), n, a$, b$, m, asc(rec$(3;1))))\n"
                          "}\n");
    auto c = root.vic({"-o", "cb", "cb.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    std::string messages;
    auto r = root.vshell("cb", &messages);
    EXPECT_EQ(messages, "7 3 [ab] [cd] 7 2\n") << r.err;
}

}  // namespace
