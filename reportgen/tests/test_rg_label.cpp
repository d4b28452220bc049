// Report specials and labels against a site's tables: definitions loaded by
// vdbpost over dbdrv_ifx, the generator's start-up run in a child process
// (its errors end the process), the special list of a layout written as the
// line merge writes it, one generated line after the other.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "lib/qpd/qpd.h"
#include "reportgen/rg.h"
#include "reportgen/rg_label.h"
#include "shm/shm.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

using vse_test::run_program;

// Calls the generator's functions for specials and labels directly and compares the source lines
// they write. A test loads its rows through vdbpost and then calls specials(), which in a child
// process opens the database, finds the report, reads the label path and writes the special list
// to standard output. The generator keeps its state in the global rg, so the child also keeps one
// run from affecting the next. The rows and this code must agree on package, version, release,
// customer and report.
const std::string code = "1tc620001abcdxxxrep000001";

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string line(const std::vector<std::string> &values)
{
    std::string l;
    // A row carries no column names, so the values must be complete and in the column order of the
    // table; one value too few shifts those behind it.
    for (const auto &v : values) l += v + std::string(1, '\0');
    return l + "\n";
}

using Tables = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct LabelSite : testing::Test {
    vse_test::DbRoot db;
    std::string dict(const std::string &file) { return slurp(std::string(RG_DICT_DIR) + "/" + file); }
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("xq", dict("dxq.pd.reportgen"));
        for (const char *t : {"xqaad110", "xqadv111", "xqadv140", "xqadv330", "xqadv331", "xqadv332", "xqadv333",
                              "xqadv334", "xqadv335", "xqadv341"})
            db.table_dump(t, dict(std::string("d") + t));
        // ADJU:c makes tcname a centred domain. The label test relies on it: the label named
        // tccom000.name takes its adjustment from this column.
        db.domains("tc", "D\n:NAME:tcamnt\n:TYPE:l\nD\n:NAME:tcname\n:TYPE:s\n:CLEN:30\n:ADJU:c\n");
        db.table_dump("tccom000", "F\n:NAME:tccom000.name\n:DOMA:tcname\nF\n:NAME:tccom000.numb\n:DOMA:tcamnt\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:tccom000.numb    \n");
    }
    void load(const Tables &tables)
    {
        std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n";
        for (const auto &[t, rows] : tables) {
            d += "#$d" + t + "\n" + dict("d" + t) + "#$t" + t + "000\n";
            for (const auto &r : rows) d += r;
        }
        std::ofstream(db.root().path("defs.dump"), std::ios::binary) << d;
        auto post = run_program("vdbpost", {"-I", db.root().path("defs.dump")}, "", {}, 120);
        ASSERT_EQ(post.status, 0) << post.out << post.err << db.driver_log();
    }
    static std::string language(const std::string &clan, int bidi)
    {
        return line({std::to_string(bidi), clan, "Language " + clan, ".", "1", "2", "3", "4", "/", ":", ",", "C"});
    }
    static std::string report(const std::string &clan, const std::string &desc)
    {
        // Only language and description vary; the description is what special 7 prints. The blank
        // after "7" is the linked language, so no other report is looked up.
        return line({"3", clan, "xxx", "tc", "rep000001", "abcd", "00000000", desc, "designer", "1", "-5", "7", " ",
                     "0", "1", "1", "2", "66", "01", "", "0", "1", "", "6200", "132"});
    }
    // The package VRC with its derivation path of (version, release, customer).
    static std::string vrc(const std::string &vers, const std::string &rele, const std::string &cust,
                           const std::vector<std::vector<std::string>> &path)
    {
        // The path is stored in three arrays of 40 columns each. Unused places are written as
        // empty values so that later columns do not shift. A path may have at most 40 steps, as
        // the index is not checked.
        std::vector<std::string> tcus(40, ""), trel(40, ""), tver(40, "");
        for (size_t i = 0; i < path.size(); ++i) {
            tver[i] = path[i][0];
            trel[i] = path[i][1];
            tcus[i] = path[i][2];
        }
        // Ten leading values are followed by the customers, the number of steps, the releases, the
        // versions, an empty value and the version: 10 + 40 + 1 + 40 + 40 + 2 = 133 values. For a
        // path of 6200 and 6100 the number is 2 and the versions begin with these two.
        std::vector<std::string> v = {"tc", "", cust, "1", "Package", "0", "b61", "", rele, "1"};
        v.insert(v.end(), tcus.begin(), tcus.end());
        v.push_back(std::to_string(path.size()));
        v.insert(v.end(), trel.begin(), trel.end());
        v.insert(v.end(), tver.begin(), tver.end());
        v.push_back("");
        v.push_back(vers);
        return line(v);
    }
    // The tests fill this with designated initializers, which C++ requires in the order of
    // declaration, so moving a field breaks their calls. The default layt of 4 has to match the
    // layout that specials() builds its list for.
    struct Special {
        int spec, xpos, ypos, plen;
        int sequ = 0;
        std::string clab = "";
        int lhgt = 1, adjr = 0, ficf = 0, mult = 0, cfbo = 0, cfre = 0, cful = 0, colr = 0;
        std::string clan = "1";
        int layt = 4;
    };
    static std::string special(const Special &s)
    {
        // adjr cfbo cfre cful clab clan cmod colr cpac crep cust ficf fldn layt lhgt mult plen rele rseq sequ
        // spec vers xpos ypos
        return line({std::to_string(s.adjr), std::to_string(s.cfbo), std::to_string(s.cfre), std::to_string(s.cful),
                     s.clab, s.clan, "xxx", std::to_string(s.colr), "tc", "rep000001", "abcd", std::to_string(s.ficf),
                     "", std::to_string(s.layt), std::to_string(s.lhgt), std::to_string(s.mult),
                     std::to_string(s.plen), "01", "1", std::to_string(s.sequ), std::to_string(s.spec), "6200",
                     std::to_string(s.xpos), std::to_string(s.ypos)});
    }
    // clab clan cpac cust desc expi leng lhgt rele seak vers
    static std::string label(const std::string &clab, const std::string &vers, const std::string &desc, int leng,
                             int lhgt, int expi = 2, const std::string &clan = "1")
    {
        // An expi of 2 is a label in force, 1 an expired one. In desc a single percent sign ends a
        // line, while a doubled one prints the sign itself.
        return line({clab, clan, "tc", "abcd", desc, std::to_string(expi), std::to_string(leng), std::to_string(lhgt),
                     "01", "", vers});
    }
    // The generated lines of the specials of the detail layout 1, and the
    // generator's messages; `report_code` selects the language.
    vse_test::ChildResult specials(const std::string &report_code = code, const std::string &labels_vrc = "")
    {
        // A fatal generator error ends the process and would take the test program with it, hence
        // the child. It returns 2 or 3 when the start-up fails and otherwise the error count, so 0
        // means a complete run without errors.
        return vse_test::in_child([&] {
            log_set_progname("reportgen", LOG_DEST_FILE);
            if (int rc = init_user(); rc != 0) {
                std::fprintf(stderr, "init_user %d\n", rc);
                return 2;
            }
            user_info.compnr = 0;
            ZSSsetlocale(user_info.locale, nullptr);
            if (link_shm() != 0) return 3;
            rg.shm = true;
            init_local_dd();
            init_dd_mode(4);
            rg.report_code = report_code;
            // Skips the language and takes the next 12 characters, here tc620001abcd. A given
            // labels_vrc replaces this value, while the report code stays as it is.
            rg.package_vrc = labels_vrc.empty() ? report_code.substr(1, 12) : labels_vrc;
            rg_open_database();
            rg_find_report();
            // The three streams share standard output, so the compared text holds what goes to
            // each of them, in the order written.
            rg.code = stdout;
            rg.output = stdout;
            rg.aggr = stdout;
            rg_read_label_vrc();
            int items = 0;
            // The writer returns the item to go on with, and null ends the loop, at once for an
            // empty list. The second line of a label comes out after the other items of the first
            // row, not directly behind its first line.
            for (ReportSpecialItem *i = rg_build_special_list(4, "", 1); i;) i = rg_write_special(i, &items);
            std::printf("items %d flags %x\n", items, rg.flags);
            std::fflush(stdout);
            rg_free_special_list();
            rg_close_database();
            unlink_shm();
            return rg.error_count;
        });
    }
};

TEST_F(LabelSite, SpecialsAreWrittenInPositionOrderWithTheirExpressions)
{
    // For special 3 the width selects the form: 8 prints r.today$, while 10 prints r.todayl$,
    // which is first filled from r.today$ if blank. Colour 3 is written as fg$(2) and ended by
    // fg$(7); colour 8 writes no colour codes.
    load({{"xqaad110", {language("1", 0)}},
          {"xqadv111", {vrc("6200", "01", "abcd", {{"6200", "01", "abcd"}, {"6100", "01", "abcd"}})}},
          {"xqadv330", {report("1", "Stock \"list\"")}},
          {"xqadv333",
           {special({.spec = 1, .xpos = 1, .ypos = 1, .plen = 20, .sequ = 1, .cfbo = 1}),
            special({.spec = 2, .xpos = 25, .ypos = 1, .plen = 3, .sequ = 2, .cful = 1, .colr = 3}),
            special({.spec = 3, .xpos = 30, .ypos = 1, .plen = 8, .sequ = 3}),
            special({.spec = 3, .xpos = 40, .ypos = 1, .plen = 10, .sequ = 4, .colr = 8}),
            special({.spec = 4, .xpos = 1, .ypos = 2, .plen = 5, .sequ = 5}),
            special({.spec = 5, .xpos = 10, .ypos = 2, .plen = 6, .sequ = 6}),
            // two specials at one position: the later comes first
            special({.spec = 6, .xpos = 20, .ypos = 2, .plen = 4, .sequ = 7}),
            special({.spec = 2, .xpos = 20, .ypos = 2, .plen = 3, .sequ = 8}),
            // the description centred in 24 columns, and cut to 5
            special({.spec = 7, .xpos = 1, .ypos = 3, .plen = 24, .sequ = 9}),
            special({.spec = 7, .xpos = 40, .ypos = 3, .plen = 5, .sequ = 10, .cfre = 1})}}});
    auto r = specials();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // The description has 12 characters, so centring it in 24 columns leaves (24 - 12) / 2 = 6 in
    // front and it starts at column 7; the quotes doubled for the generated string do not count.
    // At column 40 the text is written in full, and sprintf$ cuts it to 5 when the report runs.
    EXPECT_EQ(r.out,
              "\tr_append_line(1, cf$(1), company$, cf$(0), REP_SPECIAL) | rep_special\n"
              "\tr_append_line(25, fg$(2) & cf$(8), edit$(compnr,\"999\"), cf$(0) & fg$(7), REP_SPECIAL) | rep_special\n"
              "\tr_append_line(30, \"\", r.today$, \"\", REP_SPECIAL) | rep_special\n"
              "\tif isspace(r.todayl$) then \n"
              "\t     r.todayl$ = r.today$\n"
              "\tendif\n"
              "\tr_append_line(40, \"\", r.todayl$, \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(1, \"\", r.hour$, \"\", REP_SPECIAL) | rep_special\n"
              "\tdouble\tsubtot..0\n"
              "\tsubtot..0  = subtot..0  + (1)\n"
              "\tr_append_line(10, \"\", sprintf$(\"%6d\",subtot..0+1), \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(20, \"\", edit$(compnr,\"999\"), \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(20, \"\", sprintf$(\"%4d\",lattr.pageno), \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(7, \"\", \"Stock \"\"list\"\"\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(40, cf$(4), sprintf$(\"%.5s\",\"Stock \"\"list\"\"\"), cf$(0), REP_SPECIAL) | rep_special\n"
              "items 10 flags 180\n");
}

TEST_F(LabelSite, LabelsAreChosenByPathAndSpaceAndSplitIntoLines)
{
    // For "item" both 6200 rows drop out, one expired and one 30 wide for a special of 10, and
    // 5000 is no step of the path. That leaves the 6100 row, split into "Item" and "number".
    load({{"xqaad110", {language("1", 0)}},
          {"xqadv111", {vrc("6200", "01", "abcd", {{"6200", "01", "abcd"}, {"6100", "01", "abcd"}})}},
          {"xqadv330", {report("1", "R")}},
          {"xqadv140",
           {// only an older VRC of the path has it; the newer row of another length has expired
            label("item", "6100", "Item%number", 10, 2), label("item", "6200", "Itemnumber long", 10, 1, 1),
            // a longer text that does not fit, and a VRC outside the path
            label("item", "6200", "Item number of the article", 30, 2), label("item", "5000", "Item numbers", 10, 2),
            label("pct", "6200", "100%% of%", 8, 1), label("one", "6200", "First%Second", 10, 1),
            label("tccom000.name", "6200", "Name", 10, 1), label("two", "6200", "Left%Right", 10, 2)}},
          {"xqadv333",
           {// two lines on consecutive rows, centred in 10 columns
            special({.spec = 8, .xpos = 1, .ypos = 1, .plen = 10, .sequ = 1, .clab = "item", .lhgt = 2, .adjr = 4}),
            // height 1: the first line only, right-adjusted
            special({.spec = 8, .xpos = 20, .ypos = 1, .plen = 10, .sequ = 2, .clab = "one", .lhgt = 1, .adjr = 3}),
            // "%%" is one percent sign; a fixed-width label is padded
            special({.spec = 8, .xpos = 40, .ypos = 1, .plen = 8, .sequ = 3, .clab = "pct", .ficf = 1}),
            // adjusted like its dictionary column (centred)
            special({.spec = 8, .xpos = 1, .ypos = 5, .plen = 10, .sequ = 4, .clab = "tccom000.name", .mult = 1}),
            // a label that is not there prints nothing
            special({.spec = 8, .xpos = 1, .ypos = 6, .plen = 10, .sequ = 5, .clab = "nosuch", .lhgt = 3}),
            special({.spec = 8, .xpos = 30, .ypos = 6, .plen = 10, .sequ = 6, .clab = "two", .lhgt = 3})}}});
    auto r = specials();
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // In a width of 10, "Item" starts at 1 + (10 - 4) / 2 = 4, "number" at 1 + (10 - 6) / 2 = 3
    // and the right-adjusted "First" at 20 + (10 - 5) = 25. The count is of lines written, not of
    // specials: "item" and "two" give two each, "nosuch" none and the other three one each, which
    // makes 7. The height of 3 adds no empty line to "two".
    EXPECT_EQ(r.out,
              "\tr_append_line(4, \"\", \"Item\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(25, \"\", \"First\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(40, \"\", \"100% of \", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(3, \"\", \"number\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(4, \"\", \"Name\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(30, \"\", \"Left\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(30, \"\", \"Right\", \"\", REP_SPECIAL) | rep_special\n"
              "items 7 flags 0\n")
        << r.err;
}

TEST_F(LabelSite, ARightToLeftLanguageAndAMissingVrc)
{
    const std::string rtl = "2" + code.substr(1);
    // Specials are stored by language, unlike input fields, so these rows need clan 2. Both
    // languages have a report, and "ab" in the output shows that the description of language 2 was
    // taken.
    load({{"xqaad110", {language("1", 0), language("2", 1)}},
          {"xqadv111", {vrc("6200", "01", "abcd", {{"6200", "01", "abcd"}})}},
          {"xqadv330", {report("2", "abc"), report("1", "R")}},
          {"xqadv333",
           {special({.spec = 1, .xpos = 1, .ypos = 1, .plen = 20, .sequ = 1, .clan = "2"}),
            special({.spec = 7, .xpos = 30, .ypos = 1, .plen = 2, .sequ = 2, .clan = "2"})}}});
    auto r = specials(rtl);
    ASSERT_EQ(r.status, 0) << r.err << r.out;
    // In a right-to-left language the company name is first passed to r.bidi.left.aligned with the
    // width of 20, and r.toprint is printed in its place. The description is cut to 2 characters
    // while generating, so no sprintf$ is written, unlike the cut to 5 in the left-to-right test.
    EXPECT_EQ(r.out,
              "\tr.bidi.left.aligned(company$,20)\n"
              "\tr_append_line(1, \"\", r.toprint, \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(30, \"\", \"ab\", \"\", REP_SPECIAL) | rep_special\n"
              "items 2 flags 0\n");
    // a labels VRC that is not in the package table
    r = specials(code, "tc630001abcd");
    // The report code is unchanged, so only the label path is missing. The message must be
    // followed by the abort, which ends the child with status 1.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Current Package VRC 'tc630001abcd' for labels not found.\n\nAbnormal end\n"),
              std::string::npos)
        << r.err;
}

}  // namespace
