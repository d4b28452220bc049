// Specials and labels in a generated layout: a label of two lines, the
// report description centred and a text item merged by position into the
// layout's print lines, as reportgen writes them for a site's definitions.
#include <gtest/gtest.h>

#include "reportgen/tests/rg_site.h"

namespace {

using namespace rg_test;

// A special of the detail layout 1 with a label code and height.
std::string special(int spec, int xpos, int ypos, int plen, int sequ, const std::string &clab = "", int lhgt = 1,
                    int adjr = 0)
{
    // adjr cfbo cfre cful clab clan cmod colr cpac crep cust ficf fldn layt lhgt mult plen rele rseq sequ
    // spec vers xpos ypos
    return line({n(adjr), "2", "2", "2", clab, "1", "xxx", "0", "tc", "rep000001", "abcd", "2", "", "4", n(lhgt), "2",
                 n(plen), "01", "1", n(sequ), n(spec), "6200", n(xpos), n(ypos)});
}

// clab clan cpac cust desc expi leng lhgt rele seak vers
std::string label(const std::string &clab, const std::string &desc, int leng, int lhgt)
{
    return line({clab, "1", "tc", "abcd", desc, "2", n(leng), n(lhgt), "01", "", "6200"});
}

TEST_F(Site, LabelsAndTheDescriptionAreMergedIntoTheLayoutsLines)
{
    ReportRow report;
    LayoutRow detail;
    detail.rows = 2;
    load({{"xqadv330", {report.text()}},
          {"xqadv332", {input_field("amount", "amnt", 1)}},
          {"xqadv331", {detail.text()}},
          {"xqadv140", {label("item", "Item%number", 10, 2)}},
          {"xqadv333", {special(8, 1, 1, 10, 1, "item", 2, 4), special(7, 20, 2, 20, 2)}},
          {"xqadv335", {text_line(4, "", 1, 1, text_items({{1, 20, 139, "Price"}}))}}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(output());
    EXPECT_EQ(function(out, "\nfunction extern r.1.s.detail()"),
              "\nfunction extern r.1.s.detail()\n{\n"
              "\tr.need.value\t= 2\n"
              "\tr.need.cmd()\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(4,\"\",2,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr_append_line(4, \"\", \"Item\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(20, \"\", \"Price\", \"\", REP_TEXT) | No Bidi\n"
              "\tr_spool_line()\n"
              "\tlattr.header = false\n"
              "\tr_append_line(3, \"\", \"number\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_append_line(25, \"\", \"Stock list\", \"\", REP_SPECIAL) | rep_special\n"
              "\tr_spool_line()\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.multicol = 0\n"
              "}\n")
        << out;
    // the generated source compiles with the report writer
    auto c = db.vic({"-o", "rep", "rep.4gl"});
    EXPECT_EQ(c.status, 0) << c.out << c.err;
}

}  // namespace
