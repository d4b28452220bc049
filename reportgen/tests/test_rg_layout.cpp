// Layouts and print lines as a site generates them: the definitions loaded
// by vdbpost, the real reportgen, and the generated functions compared with
// their expected text.
#include <gtest/gtest.h>

#include <cstdlib>

#include "reportgen/tests/rg_site.h"

namespace {

using namespace rg_test;

// The part of the source between two banners.
std::string between(const std::string &out, const std::string &from, const std::string &to)
{
    size_t a = out.find(from);
    size_t b = out.find(to, a == std::string::npos ? 0 : a);
    if (a == std::string::npos || b == std::string::npos) return {};
    return out.substr(a + from.size(), b - a - from.size());
}

const std::string layouts_banner = "|* User defined layouts and sections \n"
                                   "|************************************************************\n\n";
const std::string control_banner = "\n|************************************************************\n"
                                   "|* Script control subroutines\n";

void keep(const std::string &name, const std::string &text)
{
    if (std::getenv("RG_KEEP")) std::ofstream("/tmp/rg_" + name + ".4gl", std::ios::binary) << text;
}

TEST_F(Site, LayoutsMergeTextSpecialsAndFieldsByPosition)
{
    ReportRow report;
    report.oblf = 1;   // a fixed report font 7: the detail layout's font 3 switches
    LayoutRow before1, before2, header, detail, after, footer;
    before1.layt = before2.layt = 1;
    before2.rseq = 2;
    before2.rows = 2;
    before2.mcol = 3;
    before2.need = 1;
    before2.page = 1;
    header.layt = 2;
    header.page = 1;
    header.rows = 2;
    detail.rows = 4;
    detail.font = 3;
    detail.cols = 100;
    detail.outc = "amount > 0";
    after.layt = 5;
    after.fldn = "name";
    after.outc = "name <> \"\"";
    footer.layt = 6;
    footer.rows = 3;
    FieldRow amount, name, title;
    amount.pexp = "amount";
    amount.plen = 8;
    amount.xpos = 10;
    name.pexp = "name";
    name.sequ = 2;
    name.adju = 2;
    name.plen = 12;
    name.xpos = 30;
    name.ypos = 3;
    title.layt = 2;
    title.pexp = "name";
    title.plen = 5;
    title.ypos = 2;
    SpecialRow page;
    page.plen = 4;
    page.xpos = 70;
    page.ypos = 3;
    load({{"xqadv330", {report.text()}},
          {"xqadv332", {input_field("amount", "amnt", 1), input_field("name", "name", 2)}},
          {"xqadv331", {before1.text(), before2.text(), header.text(), detail.text(), after.text(), footer.text()}},
          {"xqadv334", {amount.text(), name.text(), title.text()}},
          {"xqadv333", {page.text()}},
          {"xqadv335",
           {// a text item at the field's position comes after the field
            text_line(4, "", 1, 1, text_items({{1, 10, 139, "Amount"}, {1, 1, 140, "Say \"hi\""}})),
            text_line(4, "", 1, 2, text_items({{3, 1, 139, "Name:"}})),
            text_line(1, "", 1, 1, text_items({{1, 5, 139, "Start"}})),
            text_line(5, "name", 1, 1, text_items({{2, 1, 148, "Total"}}))}}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(output());
    keep("layouts", out);
    EXPECT_EQ(between(out, layouts_banner, control_banner),
              "\n"
              "function extern r.1.s.before.report()\n"
              "{\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 0\n"
              "\tr.need.value\t= 1\n"
              "\tr.need.cmd()\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(1,\"\",1,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr_append_line(5, \"\", \"Start\", \"\", REP_TEXT) | No Bidi\n"
              "\tr_spool_line()\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.2.s.before.report()\n"
              "{\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 2\n"
              "\tr.page.value\t= -1\n"
              "\tr.page.cmd()\n"
              "\tr.need.value\t= 3\n"
              "\tr.need.cmd()\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(1,\"\",3,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr.skip.value\t= 2\n"
              "\tr.skip.cmd()\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.before.report()\n"
              "{\n"
              "\tr.1.s.before.report()\n"
              "\tr.2.s.before.report()\n"
              "}\n"
              "\n"
              "function extern r.1.s.header()\n"
              "{\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 0\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(2,\"\",2,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr.skip.value\t= 1\n"
              "\tr.skip.cmd()\n"
              "\tr_append_line(1, \"\", sprintf$(\"%.5s\",strip$(shiftl$(name))), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.header()\n"
              "{\n"
              "\tr.1.s.header()\n"
              "}\n"
              "\n"
              "function extern r.1.s.detail()\n"
              "{\n"
              "\t#context_on \"Output Condition for Detail 1\"\n"
              "\tif (amount > 0) then\n"
              "\t#context_off\n"
              "\t\tr.need.value\t= 4\n"
              "\t\tr.need.cmd()\n"
              "\t\tif ( lattr.multicol ) then\n"
              "\t\t\tr_init_multicol(4,\"\",4,100)\n"
              "\t\telse\n"
              "\t\t\tflush_multicol()\n"
              "\t\tendif\n"
              "\t\tr_append_line(10, \"\", r_sprintf$(\"%8d\",amount), \"\", REP_FIELD) | rep_printexp\n"
              "\t\tr_append_line(10, \"\", \"Amount\", \"\", REP_TEXT) | No Bidi\n"
              "\t\tr_append_line(1, cf$(1), \"Say \"\"hi\"\"\", cf$(0), REP_TEXT) | No Bidi\n"
              "\t\tr_enclose_line(pf$(3), pf$(7))\n"
              "\t\tr_spool_line()\n"
              "\t\tr.skip.value\t= 1\n"
              "\t\tr.skip.cmd()\n"
              "\t\tlattr.header = false\n"
              "\t\tr_append_line(1, \"\", \"Name:\", \"\", REP_TEXT) | No Bidi\n"
              "\t\tr_append_line(30, \"\", sprintf$(\"%.12s\",strip$(shiftl$(name))), \"\", REP_FIELD) | rep_printexp\n"
              "\t\tr_append_line(70, \"\", sprintf$(\"%4d\",lattr.pageno), \"\", REP_SPECIAL) | rep_special\n"
              "\t\tr_enclose_line(pf$(3), pf$(7))\n"
              "\t\tr_spool_line()\n"
              "\t\tr.skip.value\t= 1\n"
              "\t\tr.skip.cmd()\n"
              "\t\tr_multicol_check_for_flush()\n"
              "\tendif\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.detail()\n"
              "{\n"
              "\tr.1.s.detail()\n"
              "}\n"
              "\n"
              "function extern r.1.s.after.name()\n"
              "{\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 0\n"
              "\t#context_on \"Output Condition for After.field name 1\"\n"
              "\tif (name <> \"\") then\n"
              "\t#context_off\n"
              "\t\tr.head.control()\n"
              "\t\tr.need.value\t= 1\n"
              "\t\tr.need.cmd()\n"
              "\t\tif ( lattr.multicol ) then\n"
              "\t\t\tr_init_multicol(5,\"name\",1,80)\n"
              "\t\telse\n"
              "\t\t\tflush_multicol()\n"
              "\t\tendif\n"
              "\t\tlattr.header = false\n"
              "\t\tr.skip.value\t= 1\n"
              "\t\tr.skip.cmd()\n"
              "\t\tr_append_line(1, cf$(9), \"Total\", cf$(0), REP_TEXT) | No Bidi\n"
              "\t\tr_spool_line()\n"
              "\t\tr_multicol_check_for_flush()\n"
              "\t\tlattr.header = false\n"
              "\t\tr.foot.control()\n"
              "\tendif\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.after.name()\n"
              "{\n"
              "\tr.1.s.after.name()\n"
              "}\n"
              "\n"
              "function extern r.1.s.footer()\n"
              "{\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 0\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(6,\"\",3,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr.skip.value\t= 3\n"
              "\tr.skip.cmd()\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.footer()\n"
              "{\n"
              "\tr.1.s.footer()\n"
              "}\n"
              "\n");
}

}  // namespace
