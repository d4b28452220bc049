// Layouts and print lines as a site generates them: the definitions loaded
// by vdbpost, the real reportgen, and the generated functions compared with
// their expected text.
#include <gtest/gtest.h>

#include <cstdlib>
#include <regex>
#include <sstream>

#include "reportgen/tests/rg_site.h"

namespace {

using namespace rg_test;

// The part of the source between two banners.
std::string between(const std::string &out, const std::string &from, const std::string &to)
{
    // The closing text is searched from the opening one onwards, so a copy of it earlier in the
    // source is passed over. When the opening text is missing the search starts at 0 merely to
    // have a valid position; the next test drops the result anyway.
    size_t a = out.find(from);
    size_t b = out.find(to, a == std::string::npos ? 0 : a);
    // A missing banner gives an empty string, which the caller's EXPECT_EQ then shows as a
    // difference from the expected text. It also keeps npos out of the subtraction below, where it
    // would wrap round.
    if (a == std::string::npos || b == std::string::npos) return {};
    // Neither banner is part of the result. The length is counted from the end of the opening
    // text, so the closing text must not begin inside it; with the two banners below it cannot,
    // because the row of stars in the first is followed by an empty line and not by the control
    // title.
    return out.substr(a + from.size(), b - a - from.size());
}

// The match begins at the title and not at the row of stars above it, since that row also stands
// in front of the other banners. The space before the first newline and the empty line at the end
// belong to the generated text and must stay as they are, or between() finds nothing.
const std::string layouts_banner = "|* User defined layouts and sections \n"
                                   "|************************************************************\n\n";
// The leading newline takes the second of the two empty lines that follow the last layout
// function. An expected text compared through between() therefore ends with "}\n" and one further
// "\n", and not with two.
const std::string control_banner = "\n|************************************************************\n"
                                   "|* Script control subroutines\n";

// Leaves a copy of a generated source for reading by hand after a run. The tests call it before
// their comparisons, so the copy is there when a comparison fails.
void keep(const std::string &name, const std::string &text)
{
    // It is enough that the variable exists: an empty value also switches the copy on. Binary mode
    // keeps control bytes such as the \x02 separators of the sort code unchanged. The stream is a
    // temporary, closed at the end of the statement, and a file that cannot be opened is passed
    // over silently, so the copy has no influence on the result of a test.
    if (std::getenv("RG_KEEP")) std::ofstream("/tmp/rg_" + name + ".4gl", std::ios::binary) << text;
}

// The generated source compiles without errors (with the report writer's
// include of the installation).
#define EXPECT_COMPILES()                                                                                          \
    do {                                                                                                           \
        if (!writer_installed) break;                                                                              \
        auto compiled = db.vic({"rep.4gl"});                                                                       \
        EXPECT_EQ(compiled.status, 0) << compiled.out << compiled.err;                                             \
    } while (0)

// As EXPECT_COMPILES, where the report writer's include does not yet define
// some names the generated source uses: every error vic reports must name
// one of them.
#define EXPECT_COMPILES_BUT_FOR(...)                                                                              \
    do {                                                                                                           \
        if (!writer_installed) break;                                                                              \
        auto compiled = db.vic({"rep.4gl"});                                                                       \
        const std::vector<std::string> names = {__VA_ARGS__};                                                      \
        std::istringstream lines(compiled.out + compiled.err);                                                     \
        for (std::string l; std::getline(lines, l);) {                                                             \
            if (l.find("Error:") == std::string::npos) continue;                                                   \
            bool writer = false;                                                                                   \
            for (const auto &n : names) writer |= l.find(n) != std::string::npos;                                  \
            EXPECT_TRUE(writer) << l;                                                                              \
        }                                                                                                          \
    } while (0)

// One report with five kinds of layout, compared from banner to banner. The definitions are chosen
// so that each attribute set below shows at one place of the expected text: rows, need, page,
// columns, font, output condition, and the order of items which share a line.
TEST_F(Site, LayoutsMergeTextSpecialsAndFieldsByPosition)
{
    // The rows keep the defaults of their constructors except where a member is set here. Changing
    // a default in rg_site.h therefore changes what this test loads, and with it the expected
    // text.
    ReportRow report;
    report.oblf = 1;   // a fixed report font 7: the detail layout's font 3 switches
    LayoutRow before1, before2, header, detail, after, footer;
    // Two layouts of the same kind are numbered by rseq: they become r.1.s.before.report and
    // r.2.s.before.report, and r.s.before.report calls them in that order.
    before1.layt = before2.layt = 1;
    before2.rseq = 2;
    // The need value is the layout's rows plus its need: 2 + 1 gives r.need.value = 3, and the
    // same 3 is the row count handed to r_init_multicol. As no item lies in the layout, its two
    // rows come out as a single skip of 2.
    before2.rows = 2;
    // The value 3 arrives in the source as lattr.multicol = 2, where the layouts without a setting
    // get 0.
    before2.mcol = 3;
    before2.need = 1;
    // A page request on a before-report layout becomes r.page.value = -1 and r.page.cmd(), written
    // ahead of the need command.
    before2.page = 1;
    header.layt = 2;
    // The same attribute on the header leaves no trace: the expected header function has neither a
    // page nor a need command.
    header.page = 1;
    header.rows = 2;
    // The items lie on rows 1 and 3 of four. Row 2 is written as a skip of 1 between the two lines
    // and row 4 as a skip of 1 after the last, so the function advances exactly four rows.
    detail.rows = 4;
    detail.font = 3;
    // Replaces the 80 which the other layouts pass as the last argument of r_init_multicol; the
    // detail is expected with r_init_multicol(4,"",4,100).
    detail.cols = 100;
    // The condition wraps the body in an if between #context_on and #context_off and moves it one
    // tab to the right. Resetting lattr.multicol stays outside the if, so it also runs when the
    // condition is false.
    detail.outc = "amount > 0";
    after.layt = 5;
    // A layout of kind 5 belongs to a field, and the field's name becomes part of the function
    // names: r.1.s.after.name and r.s.after.name. The text line below has to carry the same name
    // to be found with this layout.
    after.fldn = "name";
    after.outc = "name <> \"\"";
    footer.layt = 6;
    // A layout with nothing in it still takes its space: the footer is expected as one skip of 3.
    // Like the header it gets no need command.
    footer.rows = 3;
    FieldRow amount, name, title;
    amount.pexp = "amount";
    // The print length goes straight into the format: 8 gives "%8d" for the number, while 12 and 5
    // give "%.12s" and "%.5s" for the two strings further down.
    amount.plen = 8;
    // Column 10 is also the column of the text item "Amount", which sets up the tie that the merge
    // has to decide.
    amount.xpos = 10;
    name.pexp = "name";
    name.sequ = 2;
    name.adju = 2;
    name.plen = 12;
    name.xpos = 30;
    // Row 3 gets one item from each source: the text at column 1, this field at column 30 and the
    // special at column 70. They come from three tables and are expected in that order on one
    // print line.
    name.ypos = 3;
    // The header's field lies on row 2, so the function first skips one row and then appends the
    // line.
    title.layt = 2;
    title.pexp = "name";
    title.plen = 5;
    title.ypos = 2;
    // The special is expected as sprintf$("%4d",lattr.pageno) with the mark REP_SPECIAL; its
    // length of 4 becomes the width in the format.
    SpecialRow page;
    page.plen = 4;
    page.xpos = 70;
    page.ypos = 3;
    // The text items are given as row, column, a number for the appearance, and text. That number
    // comes back as an argument of cf$: 139 gives an empty string, 140 gives cf$(1) and 148 gives
    // cf$(9). Items of a text line keep their own order, so the item at column 1 stays behind
    // "Amount" at column 10. The quotes in it are doubled in the source. "Total" lies on row 2 of
    // a layout whose need is 1, and is still printed after a skip.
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
    // The generator runs on the rows loaded just before, so load() has to come first.
    auto r = generate();
    // ASSERT and not EXPECT: without a successful run there is no source worth comparing, and the
    // error text of the generator explains more than a long difference would.
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(output());
    keep("layouts", out);
    EXPECT_COMPILES();
    // Comparing just the part between the banners leaves out the heading with the path and the
    // time, so nothing has to be replaced in the output first.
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

// The input fields of the print-expression reports, one of every kind.
std::vector<std::string> every_kind_of_field()
{
    // The second argument is a domain without its package: "amnt" is declared as tcamnt. The third
    // is the sequence, which also fixes the order in the declarations and in r.init.pool. For
    // names the last two say that it is no sort field and has three elements, hence the
    // declaration names(3). Nine fields here give the 9 in the expected alloc.mem calls, so adding
    // a kind changes those lines as well.
    return {input_field("amount", "amnt", 1), input_field("name", "name", 2),   input_field("when", "date", 3),
            input_field("tm", "time", 4),     input_field("price", "price", 5), input_field("stat", "stat", 6),
            input_field("mbn", "mbname", 7),  input_field("memo", "text", 8),   input_field("names", "name", 9, 1, 3)};
}

// A field of the detail layout on a row of its own.
FieldRow at_row(int row, const std::string &pexp, int plen = 10)
{
    // The row serves as the sequence too, so fields on different rows get different sequence
    // numbers without further care. Layout and column keep their defaults, the detail layout and
    // column 1. A caller that puts a second field on a row has to set sequ and xpos itself, as the
    // memo field on row 19 does with 20 and 20.
    FieldRow f;
    f.pexp = pexp;
    f.sequ = row;
    f.ypos = row;
    f.plen = plen;
    return f;
}

// The generated source without what changes from run to run: the root's
// path and the time of generation.
std::string without_stamp(std::string out, std::string root_path)
{
    while (!root_path.empty() && root_path.back() == '/') root_path.pop_back();
    // The trailing slashes are gone by now, so the slash after the root stays in the text: a root
    // "/x/" turns "/x/src/rep.4gl" into "ROOT/src/rep.4gl". Every pass searches from the beginning
    // again, which ends only because the replacement does not contain the path. The path must not
    // be empty, as an empty string is found at position 0 each time.
    size_t at;
    while ((at = out.find(root_path)) != std::string::npos) out.replace(at, root_path.size(), "ROOT");
    // The pattern is tied to the comment mark, the two spaces between date and time and the six
    // after the time, so other digits in the source are left alone. A line starting "|* 05-03-07
    // 14:30" becomes "|* DD-MM-YY  HH:MM" with its spacing intact, and the spacing is thereby
    // still tested.
    return std::regex_replace(out, std::regex("\\|\\* [0-9]{2}-[0-9]{2}-[0-9]{2}  [0-9]{2}:[0-9]{2}      "),
                              "|* DD-MM-YY  HH:MM      ");
}

// Each field sits on a row of its own, except the last two, so an expected line can be traced back
// to its field by counting r_spool_line calls. The whole source is compared, because a field also
// leaves marks outside its layout: format variables, suppression variables, reset functions and
// the function for text conditions.
TEST_F(Site, FieldsPrintThroughEveryFormattingRule)
{
    // Fields are pushed first and completed through back() afterwards, so the lines which follow a
    // push_back belong to that field. Inserting a new field in between would give it the
    // attributes of its predecessor.
    std::vector<FieldRow> f;
    f.push_back(at_row(1, "price"));
    // The format replaces the one built from the print length: "%8.2f" is written although the
    // length is 10. The value is still passed through round() with the digits and rounding of the
    // domain tcprice.
    f.back().difo = "%8.2f";                 // a "%" format of a rounded kind
    f.push_back(at_row(2, "amount"));
    // A format without a percent sign is enclosed, giving "%@ZZZ9@".
    f.back().difo = "ZZZ9";                  // a plain format
    f.push_back(at_row(3, "price"));
    // The format is then a variable filled at run time by r_domain_format. Row 1 already needed
    // the digits and rounding of tcprice, so both rows share r_difo_1, r_diga_1 and r_rndo_1, and
    // each of these is declared once.
    f.back().link = 1;                       // the domain's format, the same entry
    f.push_back(at_row(4, "when"));
    // Domains get their numbers in the order of first use, so tcdate is r_difo_2. It takes no
    // digits or rounding, and r_rdi_domain_init passes rdi.dummy in their places.
    f.back().link = 1;                       // a date's format takes the language
    f.push_back(at_row(5, "name"));
    // Centring pads the text to the full length with "%-10.10s" and lets shiftc$ move it. Right
    // adjustment, in the next field, strips the text instead and pads it on the left with
    // "%10.10s".
    f.back().adju = 4;                       // centred
    f.push_back(at_row(6, "name"));
    f.back().adju = 3;                       // right
    // Without a link and without a format of its own the date goes through r_num_to_date$(when,3)
    // and gets no format string at all.
    f.push_back(at_row(7, "when"));          // type 7 of ten columns
    f.push_back(at_row(8, "tm"));
    f.back().link = 1;                       // type 8 by its domain's format takes the value twice
    // An enum prints its description in the report's language, cut to the field's length: "%.8s"
    // around enum.descr$.
    f.push_back(at_row(9, "stat", 8));       // type 11
    // With a length of 0 the format becomes "%.20s"; the 20 is taken from the domain tcmbname, so
    // this line also depends on how the site defines that domain.
    f.push_back(at_row(10, "mbn", 0));       // type 14, the domain's length
    f.push_back(at_row(11, "amount"));
    // The formatted number is wrapped whole: bc$(3,lattr.barcode.lines,...) receives the result of
    // r_sprintf$ and not the bare field.
    f.back().bc = 3;                         // a barcode
    f.push_back(at_row(12, "amount"));
    // The colour 3 is written as fg$(2). Colour and bold open as fg$(2) & cf$(1) and are closed in
    // the opposite order, cf$(0) & fg$(7).
    f.back().colr = 3;                       // a colour and bold
    f.back().cfbo = 1;
    f.push_back(at_row(13, "amount"));
    // The font is set before the value and set back to 7 after it. The empty strings beside pf$
    // are the places of the character attributes, which this field does not use.
    f.back().pf = 2;                         // a printer font
    f.push_back(at_row(14, "amount ? 1 : 2"));
    // The expression is not the name of an input field, so its domain has to be given here. The
    // conversion in dcex is joined to the format behind a comma at run time, which is why an
    // assignment to r.format$ stands before the line that prints.
    f.back().cdom = "amnt";                  // a "%" format of a query with a conversion
    f.back().difo = "%5d";
    f.back().dcex = "\"2\"";
    f.push_back(at_row(15, "amount"));
    // Both conversions read the same field, so the argument list is doubled to amount,amount.
    f.back().difo = "%u %U";                 // UTC fields take the value twice
    f.push_back(at_row(16, "amount"));
    // A suppressed field is copied into a variable of its own and printed when that has changed.
    // In the condition "$$" stands for this variable, in parentheses, and the two tests are
    // joined: changed(suppr__2) and ((suppr__2) > 5). Otherwise an empty string is appended, so
    // the line keeps its place.
    f.back().supp = 1;                       // suppressed under a condition
    f.back().pcon = "$$ > 5";
    f.push_back(at_row(17, "stat"));
    // The suppression variables are declared as long, so the enum is converted with etol on the
    // way in and with ltoe again where its description is looked up.
    f.back().supp = 1;                       // a suppressed enum
    f.push_back(at_row(18, "amount"));
    // Without suppression the condition is taken as it stands, and the field is printed directly,
    // without a suppr__ variable.
    f.back().pcon = "amount > 1";            // a print condition
    // The subscripts are kept in the printed expression, while the domain is looked up under the
    // name before the parenthesis; that is how the string format "%.5s" comes about without a
    // cdom.
    f.push_back(at_row(19, "names(1,2)", 5));  // an array element takes the array's domain
    // A text field fills the r_text_ arrays instead of appending to the line, and r_print_text
    // then takes the place of r_spool_line for this row. The condition does not become an if here:
    // it moves into r_text_lattr_print as case 1, with "$$" replaced by (memo), and tmin and tmax
    // end up in r_text_lines_min and r_text_lines_max.
    f.push_back(at_row(19, "memo", 30));     // a text field on the same line
    f.back().sequ = 20;
    f.back().xpos = 20;
    f.back().pcon = "$$ <> 0";
    f.back().tmin = 1;
    f.back().tmax = 5;
    // The header's function is written before the detail's, so this field gets suppr__1 and those
    // of the detail start at 2. Its reset belongs in r.reset.other, the others in r.reset.detail.
    // Both compare with level 999, as no field here names a sort field.
    FieldRow head = at_row(1, "amount");
    head.layt = 2;
    head.supp = 1;                           // a suppression outside the detail layout
    LayoutRow detail, header;
    // Equals the highest row used by at_row above and returns as r.need.value = 19. A field added
    // on row 20 needs this number raised too.
    detail.rows = 19;
    header.layt = 2;
    std::vector<std::string> rows = {head.text()};
    for (const FieldRow &one : f) rows.push_back(one.text());
    load({{"xqadv330", {ReportRow().text()}},
          {"xqadv332", every_kind_of_field()},
          {"xqadv331", {header.text(), detail.text()}},
          {"xqadv334", rows}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    // The path and the time have to be replaced before the comparison, since they differ between
    // runs while the rest of the source is fixed by the rows loaded.
    std::string out = without_stamp(slurp(output()), path(""));
    keep("fields", out);
    // The text field makes the source use r_text_lang, which an installed include may lack. Error
    // lines naming it are accepted, and an error line without that name still fails the test.
    EXPECT_COMPILES_BUT_FOR("r_text_lang");
    // The text follows the order of the source: declarations, the macros of the plain form, main,
    // the layouts, then the control functions. Changing one definition above can touch several of
    // these parts. A text field, for instance, shows in the layout, in b_r_text = 131072, in
    // _report_flags and in r_text_lattr_print.
    EXPECT_EQ(out,
              "\t|************************************************************\n"
              "\t|* ROOT/src/rep.4gl\n"
              "\t|* 1tc620001abcdxxxrep000001 ( report name )\n"
              "\t|* DD-MM-YY  HH:MM      ( Generated by reportgen ) \n"
              "\t|************************************************************\n"
              "\n"
              "\t|************************************************************\n"
              "\t|* Declarations: tables / input fields / Script declarations \n"
              "\t|* Report writer control variables\n"
              "\t|************************************************************\n"
              "\n"
              "\n"
              "\t|* Extern input fields (not dd)\n"
              "\textern\tdomain\ttcamnt\tamount\n"
              "\textern\tdomain\ttcname\tname\n"
              "\textern\tdomain\ttcdate\twhen\n"
              "\textern\tdomain\ttctime\ttm\n"
              "\textern\tdomain\ttcprice\tprice\n"
              "\textern\tdomain\ttcstat\tstat\n"
              "\textern\tdomain\ttcmbname\tmbn\n"
              "\textern\tdomain\ttctext\tmemo\n"
              "\textern\tdomain\ttcname\tnames(3)\n"
              "\n"
              "\n"
              "\tlong\tsuppr__1\n"
              "\tlong\tsuppr__2\n"
              "\tlong\tsuppr__3\n"
              "\tfunction extern r.reset.other(long level)\n"
              "\tfunction extern r.reset.detail(long level)\n"
              "\tstring\tr_difo_1(40)\t| Domain tcprice\n"
              "\tlong\tr_diga_1\t| Domain tcprice\n"
              "\tlong\tr_rndo_1\t| Domain tcprice\n"
              "\tstring\tr_difo_2(40)\t| Domain tcdate\n"
              "\tstring\tr_difo_3(40)\t| Domain tctime\n"
              "\tfunction extern long r_text_lattr_print(long seq_nr)\n"
              "\t#define R_BEFP(X)\n"
              "\n"
              "\t|* Script control variables\n"
              "\n"
              "\t#pragma\tnowarnings\n"
              "\t#include <vic_reportgen>\n"
              "\n"
              "\n"
              "\n"
              "\n"
              "|Adding non-XML workaround\n"
              "#define\tr_append_line(T,CF1,S,CF2,FT) spool.pr.line = spool.pr.line & tab$(T) & CF1 & S & CF2 \n"
              "#define\tr_enclose_line(X,Y) spool.pr.line = X & spool.pr.line & Y \n"
              "#define\tr_sprintf$\tsprintf$\n"
              "#define\tr_num_to_date$(X,Y)\tnum.to.date$(X,Y)\n"
              "\n"
              "|Adding pre-XML wrappers\n"
              "#ifndef\tR_XML_VERSION_2\n"
              "#define\tr_sprintf$\tsprintf$\n"
              "#endif\n"
              "\n"
              "function main()\n"
              "{\n"
              "\tr_general_initialisations()\n"
              "\tr_rdi_domain_init()\n"
              "\tr.main()\n"
              "}\n"
              "\n"
              "|************************************************************\n"
              "|* User defined layouts and sections \n"
              "|************************************************************\n"
              "\n"
              "\n"
              "function extern r.1.s.header()\n"
              "{\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 0\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(2,\"\",1,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tsuppr__1 = amount\n"
              "\tif (changed(suppr__1)) then\n"
              "\t\tr_append_line(1, \"\", r_sprintf$(\"%10d\",suppr__1), \"\", REP_FIELD) | rep_printexp\n"
              "\telse\n"
              "\t\tr_append_line(1, \"\", \"\", \"\", REP_FIELD) | empty suppress\n"
              "\tendif\n"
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
              "\tr.need.value\t= 19\n"
              "\tr.need.cmd()\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(4,\"\",19,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr_append_line(1, \"\", r_sprintf$(\"%8.2f\",round(price,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tlattr.header = false\n"
              "\tr_append_line(1, \"\", r_sprintf$(\"%@ZZZ9@\",amount), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", r_sprintf$(r_difo_1,round(price,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", r_sprintf$(r_difo_2& \",\" & lattr.language$,when), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", shiftc$(sprintf$(\"%-10.10s\",name)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", sprintf$(\"%10.10s\",strip$(name)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", r_num_to_date$(when,3), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", r_sprintf$(r_difo_3& \",\" & lattr.language$,tm,tm), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", r_sprintf$(\"%.8s\",enum.descr$(\"tcstat\",stat,lattr.language$)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", sprintf$(\"%.20s\",strip$(shiftl$(mbn))), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", bc$(3,lattr.barcode.lines,r_sprintf$(\"%10d\",amount)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, fg$(2) & cf$(1), r_sprintf$(\"%10d\",amount), cf$(0) & fg$(7), REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, pf$(2) & \"\", r_sprintf$(\"%10d\",amount), \"\" & pf$(7), REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\t\tr.format$ = \"%5d\"& \",\" & \"2\"\n"
              "\tr_append_line(1, \"\", sprintf$(r.format$,amount ? 1 : 2), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\t\t| UTC fields need parameter twice.\n"
              "\tr_append_line(1, \"\", r_sprintf$(\"%u %U\",amount,amount), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tsuppr__2 = amount\n"
              "\t#context_on \"Detail 1, PrintExp 'amount'\"\n"
              "\tif (changed(suppr__2) and ((suppr__2) > 5)) then\n"
              "\t#context_off\n"
              "\t\tr_append_line(1, \"\", r_sprintf$(\"%10d\",suppr__2), \"\", REP_FIELD) | rep_printexp\n"
              "\telse\n"
              "\t\tr_append_line(1, \"\", \"\", \"\", REP_FIELD) | empty suppress\n"
              "\tendif\n"
              "\tr_spool_line()\n"
              "\tsuppr__3 = etol(stat)\n"
              "\tif (changed(suppr__3)) then\n"
              "\t\tr_append_line(1, \"\", r_sprintf$(\"%.10s\",enum.descr$(\"tcstat\",ltoe(suppr__3),lattr.language$)), \"\", REP_FIELD) | rep_printexp\n"
              "\telse\n"
              "\t\tr_append_line(1, \"\", \"\", \"\", REP_FIELD) | empty suppress\n"
              "\tendif\n"
              "\tr_spool_line()\n"
              "\t#context_on \"Detail 1, PrintExp 'amount'\"\n"
              "\tif (amount > 1) then\n"
              "\t#context_off\n"
              "\t\tr_append_line(1, \"\", r_sprintf$(\"%10d\",amount), \"\", REP_FIELD) | rep_printexp\n"
              "\telse\n"
              "\t\tr_append_line(1, \"\", \"\", \"\", REP_FIELD) | empty suppress\n"
              "\tendif\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", sprintf$(\"%.5s\",strip$(shiftl$(names(1,2)))), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_text_col(1)     = 20\n"
              "\tr_text_cf(1)      = 0\n"
              "\tr_text_colr(1)    = -1\n"
              "\tr_text_pf(1)      = 0\n"
              "\tr_text_len(1)     = 30\n"
              "\tr_text_no(1)      = memo\n"
              "\tr_text_field(1,1) = \"memo\"\n"
              "\tr_text_lang(1)    = lattr.textlang$\n"
              "\tr_text_seq_nr(1)  = 1\n"
              "\tr_text_need1(1)   = 0\n"
              "\tr_text_need2(1)   = 0\n"
              "\tr_text_lines_min(1)   = 1\n"
              "\tr_text_lines_max(1)   = 5\n"
              "\tr_print_text(1,1,1,0,0,r_text_col,r_text_cf,r_text_colr,r_text_pf,r_text_len,r_text_no,r_text_field,r_text_lang,r_text_seq_nr,r_text_need1,r_text_need2,r_text_lines_min,r_text_lines_max)\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.detail()\n"
              "{\n"
              "\tr.1.s.detail()\n"
              "}\n"
              "\n"
              "\n"
              "|************************************************************\n"
              "|* Script control subroutines\n"
              "|************************************************************\n"
              "\n"
              "\n"
              "function extern set_lattr_recordtimes()\n"
              "{\n"
              "\tlattr.recordtimes = 1\n"
              "}\n"
              "\n"
              "function\textern r.write.seq.file()\n"
              "{\n"
              "}\n"
              "\n"
              "function extern r.read.seq.file()\n"
              "{\n"
              "}\n"
              "\n"
              "function extern r.init.pool()\n"
              "{\n"
              "\thandle.report.pool(R_POOL_INIT,parent,r.get.tbl,\n"
              "\t\tamount,\n"
              "\t\tname,\n"
              "\t\twhen,\n"
              "\t\ttm,\n"
              "\t\tprice,\n"
              "\t\tstat,\n"
              "\t\tmbn,\n"
              "\t\tmemo,\n"
              "\t\tnames)\n"
              "}\n"
              "\n"
              "function extern r_set_fixed_font()\n"
              "{\n"
              "}\n"
              "\n"
              "function extern r_suppress_init()\n"
              "{\n"
              "\ton.change.check(suppr__1)\n"
              "\ton.change.check(suppr__2)\n"
              "\ton.change.check(suppr__3)\n"
              "}\n"
              "\n"
              "function extern r.reset.other(long level)\n"
              "{\n"
              "\tif ( level <= 999 ) then\n"
              "\t\tset.min(suppr__1)\n"
              "\t\ton.change.check(suppr__1)\n"
              "\tendif\n"
              "}\n"
              "\n"
              "function extern r.reset.detail(long level)\n"
              "{\n"
              "\tif ( level <= 999 ) then\n"
              "\t\tset.min(suppr__2)\n"
              "\t\ton.change.check(suppr__2)\n"
              "\tendif\n"
              "\tif ( level <= 999 ) then\n"
              "\t\tset.min(suppr__3)\n"
              "\t\ton.change.check(suppr__3)\n"
              "\tendif\n"
              "}\n"
              "\n"
              "function extern r.s.footer(){}\n"
              "\n"
              "function extern r_general_initialisations()\n"
              "{\n"
              "\tR_MULTICOL_COUNT\t= 1\n"
              "\tr_vic_reportgen_init()\t\t\t| From 'vic_reportgen'\n"
              "\t_report_flags\t= 164362\n"
              "\tR_PRINT_WIDTH\t= 80\n"
              "\tr.bottom.mrg\t= 3\n"
              "\tr.top.mrg\t\t= 1\n"
              "\tr.head.line\t= 2\n"
              "\tr.foot.line\t= (spool.pg.length-(2))\n"
              "\tr.sortcount\t= 0\n"
              "\tb_r_befr\t\t= 0\n"
              "\tb_r_head\t\t= 2\n"
              "\tb_r_befn\t\t= 0\n"
              "\tb_r_deta\t\t= 8\n"
              "\tb_r_aftn\t\t= 0\n"
              "\tb_r_foot\t\t= 0\n"
              "\tb_r_aftr\t\t= 0\n"
              "\tb_r_aggregates\t= 0\n"
              "\tb_r_dtes\t\t= 0\n"
              "\tb_r_cbreaks\t= 0\n"
              "\tb_r_to_sort\t= 0\n"
              "\tb_r_sort_suppr\t= 0\n"
              "\tb_r_text\t\t= 131072\n"
              "\tb_r_befp\t\t= 0\n"
              "\tb_r_sortcount\t= 0\n"
              "\tb_r_first_difo\t= 1\n"
              "\tb_r_top_mrg\t= 1\n"
              "\tb_r_bottom_mrg\t= 3\n"
              "\tb_r_foot_mrg\t= 0\n"
              "\tb_r_aft_receive\t= 0\n"
              "\talloc.mem( r.get.tbl, 9, 3 )\n"
              "\talloc.mem( r.fieldtab, 9, 3 )\n"
              "\t_rep_name\t\t= prog.name$\n"
              "\tr_suppress_init()\n"
              "}\n"
              "\n"
              "function extern r_rdi_domain_init()\n"
              "{\n"
              "\tstatic\tlong\trdi.dummy\n"
              "\n"
              "\trdi.dummy = 0\n"
              "\tr_difo_1 = r_domain_format(\"tcprice\",r_diga_1,r_rndo_1)\n"
              "\tr_difo_2 = r_domain_format(\"tcdate\",rdi.dummy,rdi.dummy)\n"
              "\tr_difo_3 = r_domain_format(\"tctime\",rdi.dummy,rdi.dummy)\n"
              "}\n"
              "\t\n"
              "function extern r.s.after.receive()\n"
              "{\n"
              "\n"
              "\treturn\n"
              "}\n"
              "\n"
              "function extern long r_text_lattr_print(long seq_nr)\n"
              "{\n"
              "\ton case seq_nr\n"
              "\tcase 1:\n"
              "\t\treturn((memo) <> 0)\n"
              "\tendcase\n"
              "\treturn(0)\n"
              "}\n"
              "\n"
              "function extern long r.xml.header()\n"
              "{\n"
              "\treturn(0)\n"
              "}\n");
}

// A sorted report: three sort items of modes 2, 4 and 3, a before-field
// layout of the first, an after-field layout of the last with every kind of
// aggregate, one of them under a condition, and a record counter.
TEST_F(Site, SortedReportWithBreaksAndEveryAggregate)
{
    // A sorted report is the case where the generator writes r.sort, the sequential file functions
    // and the break control, so the whole source is compared here as well.
    LayoutRow before, detail, after;
    before.layt = 3;
    // The field name ties the layout to its sort item: a is the first, so r.sort sets
    // r.fieldtab(1,1) = 1 and r.befores calls r.s.before.a in case 1. For the after layout of c it
    // is r.fieldtab(3,2) = 1 and r.afters.
    before.fldn = "a";
    after.layt = 5;
    after.fldn = "c";
    after.rows = 2;
    std::vector<std::string> fields;
    // The field printed by the aggregate f stands at index f - 1. Two domains are mixed on
    // purpose: the totals of c are rounded with the digits of tcprice, while the subtotal of d is
    // neither rounded nor given decimals ("%10.0f").
    const char *aggregated[] = {"d", "c", "d", "c", "c", "c"};
    // The loop variable serves as sequence, column and kind of aggregate at once. In the expected
    // text the kinds 1 to 6 become count..0, total..1, subtot..2, minf..3, maxf..4 and avg..5: the
    // number behind the dots counts the aggregates from 0.
    for (int f = 1; f <= 6; ++f) {
        FieldRow x = at_row(1, aggregated[f - 1]);
        x.layt = 5;
        // Kind and field name together pick the layout; with the kind alone the field would not be
        // tied to the break on c.
        x.fldn = "c";
        x.sequ = f;
        // The columns run from 12 to 72 in steps of 12, wider than the print length of 10, so
        // neighbouring values do not touch.
        x.xpos = f * 12;
        // After the layout has printed, the variables are set back for the next group: counts and
        // totals to 0, the minimum to maxdouble and the maximum to -maxdouble. The subtotal of
        // kind 3 is missing from that line, so it keeps running across the groups.
        x.aggf = f;
        // The condition encloses both the adding and the counting, so the average divides by the
        // records that met it and not by every record. With none, the macro avg..5 gives 0 instead
        // of dividing by zero.
        if (f == 6) x.agge = "$$ > 0";
        fields.push_back(x.text());
    }
    // Prints the sort field in its own before layout. The field b below goes to the detail, so
    // each of the three layouts has something to print.
    FieldRow a = at_row(1, "a");
    a.layt = 3;
    a.fldn = "a";
    fields.push_back(a.text());
    fields.push_back(at_row(1, "b").text());
    SpecialRow counter;
    counter.layt = 5;
    counter.fldn = "c";
    // The record counter behaves like an aggregate without a field: it takes the next number,
    // count..6, is raised once per record in r.aggr.control and is cleared together with the
    // others. It is printed with the mark REP_SPECIAL.
    counter.spec = 5;
    counter.plen = 5;
    counter.ypos = 2;
    // The fourth argument is the sort mode. Mode 2 on a gives "+0n -1", mode 4 on b gives "+1 -2"
    // and mode 3 on c gives the reversed "+2rn -3". The last key, "+6n -7", is the record number:
    // a, b, c, d and the two elements of names fill the columns 0 to 5, and r.reccount is written
    // behind them. This keeps records with equal keys in the order they were written.
    load({{"xqadv330", {ReportRow().text()}},
          {"xqadv332",
           {input_field("a", "amnt", 1, 2), input_field("b", "name", 2, 4), input_field("c", "price", 3, 3),
            input_field("d", "amnt", 4), input_field("names", "name", 5, 1, 2)}},
          {"xqadv331", {before.text(), detail.text(), after.text()}},
          {"xqadv334", fields},
          {"xqadv333", {counter.text()}}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = without_stamp(slurp(output()), path(""));
    keep("sorted", out);
    EXPECT_COMPILES();
    // The flags can be checked by hand: _report_flags = 24732 is the sum of the b_r_ values 4, 8,
    // 16, 128, 8192 and 16384 listed below it. When a definition adds or removes one of these
    // features, the sum and the single line have to change together. Reading back expects 6
    // values, because the record number at the end of a record is not scanned.
    EXPECT_EQ(out,
              "\t|************************************************************\n"
              "\t|* ROOT/src/rep.4gl\n"
              "\t|* 1tc620001abcdxxxrep000001 ( report name )\n"
              "\t|* DD-MM-YY  HH:MM      ( Generated by reportgen ) \n"
              "\t|************************************************************\n"
              "\n"
              "\t|************************************************************\n"
              "\t|* Declarations: tables / input fields / Script declarations \n"
              "\t|* Report writer control variables\n"
              "\t|************************************************************\n"
              "\n"
              "\n"
              "\t|* Extern input fields (not dd)\n"
              "\textern\tdomain\ttcamnt\ta\n"
              "\textern\tdomain\ttcname\tb\n"
              "\textern\tdomain\ttcprice\tc\n"
              "\textern\tdomain\ttcamnt\td\n"
              "\textern\tdomain\ttcname\tnames(2)\n"
              "\n"
              "\n"
              "\tlong\tcount..0\n"
              "\tdouble\ttotal..1\n"
              "\tdouble\tsubtot..2\n"
              "\tdouble\tminf..3\n"
              "\tdouble\tmaxf..4\n"
              "\tdouble\ttotal..5\n"
              "\tlong\tcount..5\n"
              "\t#define\tavg..5\t((count..5 > 0) ? (total..5/count..5) : 0)\n"
              "\tlong\tcount..6\n"
              "\tfunction extern r.reset.other(long level)\n"
              "\tfunction extern r.reset.detail(long level)\n"
              "\tstring\tr_difo_1(40)\t| Domain tcprice\n"
              "\tlong\tr_diga_1\t| Domain tcprice\n"
              "\tlong\tr_rndo_1\t| Domain tcprice\n"
              "\tfunction extern long r_text_lattr_print(long seq_nr)\n"
              "\t#define R_BEFP(X)\n"
              "\n"
              "\t|* Script control variables\n"
              "\n"
              "\t#pragma\tnowarnings\n"
              "\tlong\tr.sorttab(3)\n"
              "\tstring\tr.recbuf$(147)\n"
              "\t#include <vic_reportgen>\n"
              "\n"
              "\n"
              "\n"
              "function extern r.sort()\n"
              "{\n"
              "\tr.sorttab(1) = 1\n"
              "\tr.sorttab(2) = 2\n"
              "\tr.sorttab(3) = 3\n"
              "\te = run.vorn.prog( \"sort\", \"-t\x02""  +0n -1 +1 -2 +2rn -3 +6n -7 \" & r.datafile$ & \" -o \" & r.datafile$, RP_WAIT )\n"
              "\tif ( e < 0 ) then\n"
              "\t\tmessage(\"Sorterror %d: The sort process can not start.\", e )\n"
              "\tendif\n"
              "\tif ( e > 0 ) then\n"
              "\t\ton case e\n"
              "\t\tcase\t1:\n"
              "\t\t\tmessage(\"Sorterror %d: Illegal option in command line of sort.\", e )\n"
              "\t\t\tbreak\n"
              "\t\tcase\t2:\n"
              "\t\t\tmessage(\"Sorterror %d: Something is wrong with redirect in sort.\", e )\n"
              "\t\t\tbreak\n"
              "\t\tcase\t3:\n"
              "\t\t\tmessage(\"Sorterror %d: The sort process was aborted by a signal.\", e )\n"
              "\t\t\tbreak\n"
              "\t\tcase\t4:\n"
              "\t\t\tmessage(\"Sorterror %d: There are too many fields to process in sort.\", e )\n"
              "\t\t\tbreak\n"
              "\t\tcase\t5:\n"
              "\t\t\tmessage(\"Sorterror %d: The end field is before the beginning field.\", e )\n"
              "\t\t\tbreak\n"
              "\t\tcase\t6:\n"
              "\t\t\tmessage(\"Sorterror %d: No more files can be created in this moment.\", e )\n"
              "\t\t\tbreak\n"
              "\t\tcase\t7:\n"
              "\t\t\tmessage(\"Sorterror %d: Sort failed due to errors in read().\", e )\n"
              "\t\t\tbreak\n"
              "\t\tcase\t8:\n"
              "\t\t\tmessage(\"Sorterror %d: Sort failed due to errors in write().\", e )\n"
              "\t\t\tbreak\n"
              "\t\tdefault:\n"
              "\t\t\tmessage(\"Sorterror %d: The sort process was aborted.\", e )\n"
              "\t\t\tbreak\n"
              "\t\tendcase\n"
              "\tendif\n"
              "\tr.fieldtab(1,1) = 1\n"
              "\tr.fieldtab(3,2) = 1\n"
              "\treturn\n"
              "}\n"
              "\n"
              "\n"
              "|Adding non-XML workaround\n"
              "#define\tr_append_line(T,CF1,S,CF2,FT) spool.pr.line = spool.pr.line & tab$(T) & CF1 & S & CF2 \n"
              "#define\tr_enclose_line(X,Y) spool.pr.line = X & spool.pr.line & Y \n"
              "#define\tr_sprintf$\tsprintf$\n"
              "#define\tr_num_to_date$(X,Y)\tnum.to.date$(X,Y)\n"
              "\n"
              "|Adding pre-XML wrappers\n"
              "#ifndef\tR_XML_VERSION_2\n"
              "#define\tr_sprintf$\tsprintf$\n"
              "#endif\n"
              "\n"
              "function main()\n"
              "{\n"
              "\tr_general_initialisations()\n"
              "\tr_rdi_domain_init()\n"
              "\tr.main()\n"
              "}\n"
              "\n"
              "|************************************************************\n"
              "|* User defined layouts and sections \n"
              "|************************************************************\n"
              "\n"
              "\n"
              "function extern r.1.s.before.a()\n"
              "{\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 0\n"
              "\tr.head.control()\n"
              "\tr.need.value\t= 1\n"
              "\tr.need.cmd()\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(3,\"a\",1,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr_append_line(1, \"\", r_sprintf$(\"%10d\",a), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_multicol_check_for_flush()\n"
              "\tr.received   = false\n"
              "\n"
              "\tr.foot.control()\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.before.a()\n"
              "{\n"
              "\tr.1.s.before.a()\n"
              "}\n"
              "\n"
              "function extern r.1.s.detail()\n"
              "{\n"
              "\tr.need.value\t= 1\n"
              "\tr.need.cmd()\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(4,\"\",1,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr_append_line(1, \"\", sprintf$(\"%.10s\",strip$(shiftl$(b))), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tlattr.header = false\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.detail()\n"
              "{\n"
              "\tr.1.s.detail()\n"
              "}\n"
              "\n"
              "function extern r.1.s.after.c()\n"
              "{\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 0\n"
              "\tr.head.control()\n"
              "\tr.need.value\t= 2\n"
              "\tr.need.cmd()\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(5,\"c\",2,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr_append_line(12, \"\", r_sprintf$(\"%10d\",count..0), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_append_line(24, \"\", r_sprintf$(\"%10.2f\",round(total..1,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_append_line(36, \"\", r_sprintf$(\"%10.0f\",subtot..2), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_append_line(48, \"\", r_sprintf$(\"%10.2f\",round(minf..3,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_append_line(60, \"\", r_sprintf$(\"%10.2f\",round(maxf..4,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_append_line(72, \"\", r_sprintf$(\"%10.2f\",round(avg..5,r_diga_1,r_rndo_1)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_append_line(1, \"\", sprintf$(\"%5d\",count..6), \"\", REP_SPECIAL) | rep_special\n"
              "\tr_spool_line()\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.header = false\n"
              "\tr.foot.control()\n"
              "\tlattr.multicol = 0\n"
              "\tcount..0 = 0  total..1 = 0  minf..3 = maxdouble  maxf..4 = -maxdouble  count..5 = 0  total..5 = 0  count..6 = 0  \n"
              "}\n"
              "\n"
              "function extern r.s.after.c()\n"
              "{\n"
              "\tr.1.s.after.c()\n"
              "}\n"
              "\n"
              "\n"
              "|************************************************************\n"
              "|* Script control subroutines\n"
              "|************************************************************\n"
              "\n"
              "\n"
              "function extern set_lattr_recordtimes()\n"
              "{\n"
              "\tlattr.recordtimes = 1\n"
              "}\n"
              "\n"
              "function\textern r.write.seq.file()\n"
              "{\n"
              "\te = seq.puts(concat$(\"\x02""\",\n"
              "\t\ta,\n"
              "\t\tb,\n"
              "\t\tc,\n"
              "\t\td,\n"
              "\t\tnames(1,1),\n"
              "\t\tnames(1,2),\n"
              "\t\tr.reccount),r.lfn)\n"
              "\tr.reccount = r.reccount + 1\n"
              "}\n"
              "\n"
              "function extern r.read.seq.file()\n"
              "{\n"
              "\tlong scan.ret\n"
              "\n"
              "e = seq.gets(r.recbuf$,147,r.lfn)\n"
              "\tif ( not e ) then\n"
              "\t\tscan.ret = string.scan(r.recbuf$,\n"
              "\t\t\"%d\x02""%s\x02""%f\x02""%d\x02""%s\x02""%s\x02""\",\n"
              "\t\t\ta,\n"
              "\t\t\tb,\n"
              "\t\t\tc,\n"
              "\t\t\td,\n"
              "\t\t\tnames(1,1),\n"
              "\t\t\tnames(1,2)\t)\n"
              "if ( scan.ret <> 6 ) then\n"
              "\t\tmessage(\"Error in reading sort file record: %d fields scanned, 6 expected\",scan.ret)\n"
              "\t\t\te = eendfile\n"
              "\t\tendif\n"
              "\tendif\n"
              "}\n"
              "\n"
              "function extern r.init.pool()\n"
              "{\n"
              "\thandle.report.pool(R_POOL_INIT,parent,r.get.tbl,\n"
              "\t\ta,\n"
              "\t\tb,\n"
              "\t\tc,\n"
              "\t\td,\n"
              "\t\tnames)\n"
              "}\n"
              "\n"
              "function extern r_set_fixed_font()\n"
              "{\n"
              "}\n"
              "\n"
              "function extern r.break.control()\n"
              "{\n"
              "\tlong\tr.brk.level, r.brk.reset\n"
              "\tr.brk.level = 0\n"
              "\tr.brk.reset = 0\n"
              "\tif (changed(a)) then\n"
              "\t\tif (r.brk.level = 0) then\n"
              "\t\t\tr.brk.level = 1\n"
              "\t\tendif\n"
              "\tendif\n"
              "\tif (changed(b)) then\n"
              "\t\tif (r.brk.level = 0) then\n"
              "\t\t\tr.brk.level = 2\n"
              "\t\tendif\n"
              "\tendif\n"
              "\tif (changed(c)) then\n"
              "\t\tif (r.brk.level = 0) then\n"
              "\t\t\tr.brk.level = 3\n"
              "\t\tendif\n"
              "\tendif\n"
              "\tif (r.brk.level > 0) then\n"
              "\t\tr.change.no = r.brk.level\n"
              "\t\tr.execute.breaks()\n"
              "\t\treturn\n"
              "\tendif\n"
              "}\n"
              "\n"
              "function extern r.befores()\n"
              "{\n"
              "\ton case r.fieldtab(r.sorttab(r.bef.no),1)\n"
              "\tcase 1:\n"
              "\t\tr.s.before.a()\n"
              "\t\tbreak\n"
              "\t\tendcase\n"
              "\n"
              "}\n"
              "\n"
              "function extern r.afters()\n"
              "{\n"
              "\ton case r.fieldtab(r.sorttab(r.aft.no),2)\n"
              "\tcase 1:\n"
              "\t\tr.s.after.c()\n"
              "\t\tbreak\n"
              "\t\tendcase\n"
              "\n"
              "}\n"
              "\n"
              "function extern r_suppress_init()\n"
              "{\n"
              "}\n"
              "\n"
              "function extern r.reset.other(long level)\n"
              "{\n"
              "}\n"
              "\n"
              "function extern r.reset.detail(long level)\n"
              "{\n"
              "}\n"
              "\n"
              "function extern r.s.footer(){}\n"
              "\n"
              "function extern r.s.header(){}\n"
              "\n"
              "function extern r_general_initialisations()\n"
              "{\n"
              "\tR_MULTICOL_COUNT\t= 1\n"
              "\tr_vic_reportgen_init()\t\t\t| From 'vic_reportgen'\n"
              "\t_report_flags\t= 24732\n"
              "\tR_PRINT_WIDTH\t= 80\n"
              "\tr.bottom.mrg\t= 3\n"
              "\tr.top.mrg\t\t= 1\n"
              "\tr.head.line\t= 2\n"
              "\tr.foot.line\t= (spool.pg.length-(2))\n"
              "\tr.sortcount\t= 3\n"
              "\tb_r_befr\t\t= 0\n"
              "\tb_r_head\t\t= 0\n"
              "\tb_r_befn\t\t= 4\n"
              "\tb_r_deta\t\t= 8\n"
              "\tb_r_aftn\t\t= 16\n"
              "\tb_r_foot\t\t= 0\n"
              "\tb_r_aftr\t\t= 0\n"
              "\tb_r_aggregates\t= 128\n"
              "\tb_r_dtes\t\t= 0\n"
              "\tb_r_cbreaks\t= 8192\n"
              "\tb_r_to_sort\t= 16384\n"
              "\tb_r_sort_suppr\t= 0\n"
              "\tb_r_text\t\t= 0\n"
              "\tb_r_befp\t\t= 0\n"
              "\tb_r_sortcount\t= 3\n"
              "\tb_r_first_difo\t= 1\n"
              "\tb_r_top_mrg\t= 1\n"
              "\tb_r_bottom_mrg\t= 3\n"
              "\tb_r_foot_mrg\t= 0\n"
              "\tb_r_aft_receive\t= 0\n"
              "\talloc.mem( r.get.tbl, 5, 3 )\n"
              "\talloc.mem( r.fieldtab, 5, 3 )\n"
              "\t_rep_name\t\t= prog.name$\n"
              "\tr_suppress_init()\n"
              "}\n"
              "\n"
              "function extern r_rdi_domain_init()\n"
              "{\n"
              "\tstatic\tlong\trdi.dummy\n"
              "\n"
              "\trdi.dummy = 0\n"
              "\tr_difo_1 = r_domain_format(\"tcprice\",r_diga_1,r_rndo_1)\n"
              "}\n"
              "\t\n"
              "function extern r.s.after.receive()\n"
              "{\n"
              "\n"
              "\treturn\n"
              "}\n"
              "\n"
              "function extern long r_text_lattr_print(long seq_nr)\n"
              "{\n"
              "\treturn(0)\n"
              "}\n"
              "\n"
              "function extern r.aggr.control()\n"
              "{\n"
              "\tstatic long minmax.init\n"
              "\tcount..0  = count..0 + 1\n"
              "\ttotal..1  = round(total..1  + (c),r_diga_1,r_rndo_1)\n"
              "\tsubtot..2  = subtot..2  + (d)\n"
              "\tif ( not minmax.init ) then minf..3 = maxdouble endif\n"
              "\tminmax.init = true\n"
              "\tif ( (c) < minf..3 ) then\n"
              "\t\tminf..3 = c\n"
              "\tendif\n"
              "\tif ( not minmax.init ) then maxf..4 = -maxdouble endif\n"
              "\tminmax.init = true\n"
              "\tif ( (c) > maxf..4 ) then\n"
              "\t\tmaxf..4 = c\n"
              "\tendif\n"
              "\tif ( (c) > 0 ) then\n"
              "\t\ttotal..5  = round(total..5  + (c),r_diga_1,r_rndo_1)\n"
              "\t\tcount..5  = count..5 + 1\n"
              "\tendif\n"
              "\tcount..6  = count..6 + 1\n"
              "\treturn\n"
              "}\n"
              "\n"
              "function extern long r.xml.header()\n"
              "{\n"
              "\treturn(0)\n"
              "}\n");
}

// Runs three small reports with the fields a, b and c which differ only in their sort modes.
// Instead of whole sources it looks for the lines that depend on sorting, to show that they appear
// and vanish together.
TEST_F(Site, SortKeysStopAtTheLastRealSortItem)
{
    // The modes belong to a, b and c in this order. The keys are written as the sort call holds
    // them, including the blank in front and the key for the record number at the end.
    struct Case {
        int modes[3];
        const char *keys;   // of the sort call; empty: no sort call
        bool sorted;
    };
    // In the first case c has mode 4 and follows the last item with mode 2 or 3, so it gets no key
    // and the record number in column 3 comes next. In the second case the mode 4 item lies
    // between two sorted ones; it has to stay as the ascending key "+1 -2", since leaving it out
    // would tear its groups apart.
    const Case cases[] = {
        {{2, 3, 4}, " +0n -1 +1r -2 +3n -4", true},
        {{2, 4, 3}, " +0n -1 +1 -2 +2r -3 +3n -4", true},
        {{4, 1, 1}, "", false},   // a break field alone sorts nothing
    };
    for (const Case &c : cases) {
        // The domains show in the keys: a is a number and gets the n, b and c are strings and do
        // not. No layouts are loaded, as the sort code does not depend on them.
        load({{"xqadv330", {ReportRow().text()}},
              {"xqadv332",
               {input_field("a", "amnt", 1, c.modes[0]), input_field("b", "name", 2, c.modes[1]),
                input_field("c", "name", 3, c.modes[2])}}});
        auto r = generate();
        ASSERT_EQ(r.status, 0) << r.err;
        std::string out = slurp(output());
        int items = 0;
        // Every mode other than 1 counts as an item, so the third case still has r.sortcount = 1
        // although nothing is sorted. The comparison adds 1 or 0.
        for (int m : c.modes) items += m != 1;
        // Adds the keys to the messages of the checks below, so that a failure can be traced to
        // its case; an empty text there means the third.
        SCOPED_TRACE(c.keys);
        EXPECT_TRUE(has(out, "\tr.sortcount\t= " + std::to_string(items) + "\n"));
        // The function r.sort is expected in all three cases. Without a real sort item it still
        // fills r.sorttab, which the break functions use to find their layouts, and merely lacks
        // the call of the sort program.
        EXPECT_TRUE(has(out, "\nfunction extern r.sort()\n{\n\tr.sorttab(1) = 1\n"));
        EXPECT_EQ(has(out, "run.vorn.prog"), c.sorted);
        if (c.sorted) {
            // Two blanks stand between the separator byte and the first key: one from this literal
            // and one from the start of the keys. The blank also ends the escape \x02, which would
            // otherwise go on as long as hexadecimal digits follow.
            EXPECT_TRUE(has(out, std::string("\te = run.vorn.prog( \"sort\", \"-t\x02 ") + c.keys +
                                     " \" & r.datafile$ & \" -o \" & r.datafile$, RP_WAIT )\n"));
        }
        // The sequential file, its record buffer and the flag b_r_to_sort serve the sort program,
        // so they must be present exactly when it is called.
        EXPECT_EQ(has(out, "seq.puts"), c.sorted);
        EXPECT_EQ(has(out, "string\tr.recbuf$("), c.sorted);
        EXPECT_EQ(has(out, "b_r_to_sort\t= 16384"), c.sorted);
        // without aggregates no r.aggr.control()
        EXPECT_FALSE(has(out, "r.aggr.control"));
    }
}

// Definitions the generator refuses: the error, exit 1 and no output or
// temporary file left behind.
TEST_F(Site, LayoutErrorsAreCountedAndLeaveNothing)
{
    // The layout is left at its defaults and shared by the cases that need some valid detail
    // layout, so that in those cases the fault lies in the field or text row alone.
    LayoutRow detail;
    std::vector<std::string> six_texts;
    // Six copies of the text field share row 1 and differ in sequence and column. Five are allowed
    // on a line, so the sixth is the first that can raise the error.
    for (int i = 1; i <= 6; ++i) {
        FieldRow t = at_row(1, "memo");
        t.sequ = i;
        t.xpos = i * 10;
        six_texts.push_back(t.text());
    }
    FieldRow unknown = at_row(1, "nosuch");
    // With the domain given explicitly the lookup goes to the data dictionary, and the message
    // names it with its package, 'tcnosuch'.
    unknown.cdom = "nosuch";
    // a text item of 250 bytes, then one whose 10 bytes run past the column
    std::string long_items = text_items({{1, 1, 139, std::string(250, 'x')}});
    // Takes off the last byte of what text_items returns, so that the next item is attached
    // directly behind the first one.
    long_items.pop_back();
    // The third byte announces ten bytes of text while two follow, which sends the reader past the
    // end. The literal is split because a and b are hexadecimal digits: written in one piece, they
    // would be taken as part of the escape \x8b.
    long_items += std::string("\x01\x01\x0a\x8b" "ab");
    std::vector<std::string> many_sorts;
    // One more than the 127 allowed. The names s1 to s128 and the sequence numbers are all
    // different, so the number of sort items is the one thing wrong.
    for (int i = 1; i <= 128; ++i) many_sorts.push_back(input_field("s" + std::to_string(i), "amnt", i, 2));
    std::vector<std::string> many_layouts;
    // One more than the 2048 allowed in a group. The different rseq values make them separate
    // layouts of the same kind.
    for (int i = 1; i <= 2049; ++i) {
        LayoutRow l;
        l.rseq = i;
        many_layouts.push_back(l.text());
    }
    LayoutRow odd;
    // The layouts in these tests use the kinds 1 to 6; 8 is refused with the number in the
    // message.
    odd.layt = 8;
    // A case holds the tables that matter to it and a piece of the expected error. The name is
    // printed with a failed check, as the checks are shared by the whole loop.
    struct Case {
        const char *what;
        Tables tables;
        std::string err;
    };
    // The messages are matched as parts of the error output. The one for the unknown domain stops
    // at "vdb_errno = ", so the number itself is not fixed by the test. The others run to their
    // newline, which fixes the limits 5, 127 and 2048 as the user sees them.
    const std::vector<Case> cases = {
        {"a sixth text field", {{"xqadv331", {detail.text()}}, {"xqadv334", six_texts}},
         code + ": Max 5 textfields allowed on one line.\n"},
        {"an unknown domain", {{"xqadv331", {detail.text()}}, {"xqadv334", {unknown.text()}}},
         code + ": Domain 'tcnosuch' not found in DD (vdb_errno = "},
        {"an item past the text line",
         {{"xqadv331", {detail.text()}}, {"xqadv335", {text_line(4, "", 1, 1, long_items)}}},
         code + ": Text line 1 of Detail 1 runs past its column\n"},
        {"a 128th sort item", {{"xqadv332", many_sorts}}, code + ": Too many sort items. Max = 127\n"},
        {"a group of 2049 layouts", {{"xqadv331", many_layouts}}, code + ": Too many layouts in Detail. Max = 2048\n"},
        {"an unknown layout kind", {{"xqadv331", {odd.text()}}}, code + ": Unknown layout (8)\n"},
    };
    for (const Case &c : cases) {
        // Works on a copy, because the rows a complete report needs are added to it and the cases
        // are constant.
        Tables t = c.tables;
        t.push_back({"xqadv330", {ReportRow().text()}});
        bool own_fields = false;
        // The case with 128 sort items brings its own input fields. Adding the usual ones as well
        // would put a second entry for the same table into the list.
        for (const auto &[name, rows] : c.tables) own_fields |= name == "xqadv332";
        if (!own_fields) t.push_back({"xqadv332", every_kind_of_field()});
        load(t);
        auto r = generate();
        // EXPECT lets the loop go on, so one run reports all cases that fail.
        EXPECT_EQ(r.status, 1) << c.what;
        // The output is cut to 2000 characters in the message, which keeps a failure readable when
        // a large case produces many errors.
        EXPECT_TRUE(has(r.err, c.err)) << c.what << "\n" << r.err.substr(0, 2000);
        EXPECT_TRUE(has(r.err, "\nAbnormal end\n")) << c.what;
        // Stands inside the loop, so that files left by one case are noticed there and not hidden
        // by the next run.
        expect_nothing_left();
    }
}

// Layout sections of the report script hook into their layout functions;
// the XML form names each layout and row.
TEST_F(Site, LayoutsWithScriptSectionsInTheXmlForm)
{
    // The flag scpt announces a report script; the generator then takes the layout sections from
    // the script file written below.
    ReportRow report;
    report.scpt = 1;
    // The detail has a condition and sections before and after it, the footer has no condition and
    // just a section after it. Together they show which parts of the frame depend on the script's
    // sections and which are written regardless.
    LayoutRow detail, footer;
    detail.rows = 2;
    detail.outc = "amount > 0";
    footer.layt = 6;
    // Lies on row 2, so the number written to lattr.layout.row can be told from a plain count of
    // printed lines: it is 2 for the first line printed.
    FieldRow amount = at_row(2, "amount");
    load({{"xqadv330", {report.text()}},
          {"xqadv332", {input_field("amount", "amnt", 1)}},
          {"xqadv331", {detail.text(), footer.text()}},
          {"xqadv334", {amount.text()}}});
    // An ofstream does not create directories, so the path has to exist before the script is
    // written into it.
    fs::create_directories(path("obj/rtcxxx"));
    // The stream is a temporary that ends with the statement, so the file is complete on disk when
    // the generator starts. The section names have the form kind.number, as in detail.1, and
    // return in the generated hook names r.s.detail.1.bef.lay and r.s.detail.1.aft.lay.
    std::ofstream(path("obj/rtcxxx/rxxxrep000001"))
        << "detail.1:\nbefore.layout:\n\tamount = amount + 1\nafter.layout:\n\tamount = 0\n"
           "footer.1:\nafter.layout:\n\tamount = 2\n";
    // Holds the r.xml.header function that the option -x hands to the generator; it returns 1,
    // where the plain form in the other tests has one returning 0.
    std::ofstream(path("header.4gl")) << "\nfunction extern long r.xml.header()\n{\n\treturn(1)\n}\n";
    auto r = generate({"-x", path("header.4gl")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(output());
    keep("script", out);
    // The condition is assigned to lattr.print and not tested directly, so the section before the
    // layout can still change it ahead of the second if. The label stands above that assignment:
    // when the section after the layout sets r.layout.again, the goto evaluates the condition
    // anew. The push and pop keep the caller's lattr.print. The footer calls r.foot.control()
    // before it repeats, and has no bef.lay call as its script has no such section.
    EXPECT_EQ(between(out, layouts_banner, control_banner),
              "\n"
              "function extern r.1.s.detail()\n"
              "{\n"
              "\tlattr.layout.id$\t= \"detail.1\"\n"
              "\tr.push(lattr.print)\n"
              "\t\n"
              "detail.1:\n"
              "\tlattr.print\t= amount > 0\n"
              "\tif ( lattr.print ) then\n"
              "\t\tr.s.detail.1.bef.lay()\n"
              "\tendif\n"
              "\tif ( lattr.print ) then\n"
              "\t\tr.need.value\t= 2\n"
              "\t\tr.need.cmd()\n"
              "\t\tif ( lattr.multicol ) then\n"
              "\t\t\tr_init_multicol(4,\"\",2,80)\n"
              "\t\telse\n"
              "\t\t\tflush_multicol()\n"
              "\t\tendif\n"
              "\t\tr.skip.value\t= 1\n"
              "\t\tr.skip.cmd()\n"
              "\t\tlattr.header = false\n"
              "\t\tr_append_line(1, \"\", r_sprintf$(\"%10d\",amount), \"\", REP_FIELD) | rep_printexp\n"
              "\t\tlattr.layout.row\t= 2\n"
              "\t\tr_spool_line()\n"
              "\t\tr_multicol_check_for_flush()\n"
              "\t\tr.layout.again = 0\n"
              "\t\tr.s.detail.1.aft.lay()\n"
              "\t\tif ( r.layout.again ) then\n"
              "\t\t\tgoto detail.1\n"
              "\t\tendif\n"
              "\tendif\n"
              "\tr.pop(lattr.print)\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.detail()\n"
              "{\n"
              "\tr.1.s.detail()\n"
              "}\n"
              "\n"
              "function extern r.1.s.footer()\n"
              "{\n"
              "\tlattr.layout.id$\t= \"footer.1\"\n"
              "\tr.push(lattr.print)\n"
              "\t\n"
              "footer.1:\n"
              "\tlattr.multicol.repeat = true\n"
              "\tlattr.multicol\t= 0\n"
              "\tlattr.print\t= 1\n"
              "\tif ( lattr.print ) then\n"
              "\t\tif ( lattr.multicol ) then\n"
              "\t\t\tr_init_multicol(6,\"\",1,80)\n"
              "\t\telse\n"
              "\t\t\tflush_multicol()\n"
              "\t\tendif\n"
              "\t\tr.skip.value\t= 1\n"
              "\t\tr.skip.cmd()\n"
              "\t\tr_multicol_check_for_flush()\n"
              "\t\tr.layout.again = 0\n"
              "\t\tr.s.footer.1.aft.lay()\n"
              "\t\tif ( r.layout.again ) then\n"
              "\t\t\tr.foot.control()\n"
              "\t\t\tgoto footer.1\n"
              "\t\tendif\n"
              "\tendif\n"
              "\tr.pop(lattr.print)\n"
              "\tlattr.multicol = 0\n"
              "}\n"
              "\n"
              "function extern r.s.footer()\n"
              "{\n"
              "\tr.1.s.footer()\n"
              "}\n"
              "\n");
    // The hook functions lie outside the part compared above, so their presence is checked
    // separately; a layout calling a hook that was not written would not compile.
    EXPECT_TRUE(has(out, "\nfunction extern r.s.detail.1.bef.lay()\n{")) << out;
    EXPECT_TRUE(has(out, "\nfunction extern r.s.footer.1.aft.lay()\n{")) << out;
    // These are the four names that the plain form defines as macros at the top of its own source.
    // The XML form relies on the report writer's include for them, so an older include may not
    // know them.
    EXPECT_COMPILES_BUT_FOR("r_append_line", "r_enclose_line", "r_sprintf$", "r_num_to_date$");
}

// A right-to-left language aligns multibyte texts and enum descriptions
// through the report writer's bidirectional functions.
TEST_F(Site, RightToLeftFieldsAreAlignedByTheWriter)
{
    // Seven fields in three groups: multibyte texts with the three adjustments, one linked to its
    // domain's format, and enum descriptions on the left, on the right and linked.
    std::vector<std::string> rows;
    // The values 2, 3 and 4 are expected as left, right and centre, on the rows 1 to 3 in this
    // order.
    const int adjust[] = {2, 3, 4};
    for (int i = 1; i <= 3; ++i) {
        FieldRow mb = at_row(i, "mbn");
        mb.adju = adjust[i - 1];
        rows.push_back(mb.text());
    }
    FieldRow linked = at_row(4, "mbn"), left = at_row(5, "stat"), right = at_row(6, "stat");
    // A linked field is aligned first and formatted afterwards: the writer's function gets the
    // stripped text, and its result goes into r_difo_1 as the value. The linked enum on row 7
    // works the same way with r_difo_2.
    linked.link = 1;
    right.adju = 3;
    FieldRow enum_linked = at_row(7, "stat");
    enum_linked.link = 1;
    // The pointers refer to the four local rows above, which outlive the loop, so nothing is
    // copied until text() builds the row.
    for (const FieldRow *f : {&linked, &left, &right, &enum_linked}) rows.push_back(f->text());
    LayoutRow detail;
    detail.rows = 7;
    // The language row makes the difference to the other tests: there the same mbn and stat fields
    // are printed through sprintf$ and strip$, without a single r.bidi call.
    load({{"xqaad110", {language("1", 1)}},
          {"xqadv330", {ReportRow().text()}},
          {"xqadv332", every_kind_of_field()},
          {"xqadv331", {detail.text()}},
          {"xqadv334", rows}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(output());
    keep("bidi", out);
    // The aligning functions leave their result in r.toprint, one variable shared by all fields.
    // Each call therefore has to stand directly before the line that prints it; gathering the
    // calls at the top of the function would print the last text seven times.
    EXPECT_EQ(function(out, "\nfunction extern r.1.s.detail()"),
              "\n"
              "function extern r.1.s.detail()\n"
              "{\n"
              "\tr.need.value\t= 7\n"
              "\tr.need.cmd()\n"
              "\tif ( lattr.multicol ) then\n"
              "\t\tr_init_multicol(4,\"\",7,80)\n"
              "\telse\n"
              "\t\tflush_multicol()\n"
              "\tendif\n"
              "\tr.bidi.left.aligned(mbn,10)\n"
              "\tr_append_line(1, \"\", r.toprint, \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tlattr.header = false\n"
              "\tr.bidi.right.aligned(mbn,10)\n"
              "\tr_append_line(1, \"\", r.toprint, \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr.bidi.centre.aligned(mbn,10)\n"
              "\tr_append_line(1, \"\", r.toprint, \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr.bidi.left.aligned(strip$(mbn),10)\n"
              "\tr_append_line(1, \"\", r_sprintf$(r_difo_1,sprintf$(\"%s\", r.toprint)), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr.bidi.left.aligned(enum.descr$(\"tcstat\",stat,lattr.language$),10)\n"
              "\tr_append_line(1, \"\", r.toprint, \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr.bidi.right.aligned(enum.descr$(\"tcstat\",stat,lattr.language$),10)\n"
              "\tr_append_line(1, \"\", r.toprint, \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr.bidi.left.aligned(enum.descr$(\"tcstat\",stat,lattr.language$),10)\n"
              "\tr_append_line(1, \"\", r_sprintf$(r_difo_2,strip$(shiftl$(r.toprint))), \"\", REP_FIELD) | rep_printexp\n"
              "\tr_spool_line()\n"
              "\tr_multicol_check_for_flush()\n"
              "\tlattr.multicol = 0\n"
              "}\n");
    // The left aligning function is not in the list although the source uses it most, so an
    // include without it fails the test.
    EXPECT_COMPILES_BUT_FOR("r.bidi.right.aligned", "r.bidi.centre.aligned");
}

// A suppression field that is a sort field resets at its break level, and
// the break control resets the detail suppressions below the break fields.
TEST_F(Site, SuppressionBySortFieldResetsAtItsLevel)
{
    // The detail field names b as its sort field, the second sort item, so its reset is guarded by
    // level <= 2. The header field names a and gets level <= 1. Without a sort field the level
    // would be 999, as in the test of the formatting rules.
    FieldRow amount = at_row(1, "b");
    amount.supp = 1;
    amount.sfld = "b";
    FieldRow head = at_row(1, "a");
    head.layt = 2;
    head.supp = 1;
    head.sfld = "a";
    // The before layout of a makes a a break field, so its change sets r.brk.level and runs the
    // breaks. No layout belongs to b, so its change sets r.brk.reset, which merely resets the
    // suppressions of the detail and is reached when no break was executed.
    LayoutRow detail, header, before;
    header.layt = 2;
    before.layt = 3;
    before.fldn = "a";
    // The detail's field is loaded first, yet the header's gets suppr__1: the numbers follow the
    // order in which the layouts are written and not the order of these rows.
    load({{"xqadv330", {ReportRow().text()}},
          {"xqadv332", {input_field("a", "amnt", 1, 2), input_field("b", "amnt", 2, 2)}},
          {"xqadv331", {before.text(), header.text(), detail.text()}},
          {"xqadv334", {amount.text(), head.text()}}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(output());
    keep("suppr", out);
    // The flag stays 0 in the tests whose suppressed fields name no sort field, so it shows that
    // the link to the sort field was noticed.
    EXPECT_TRUE(has(out, "\tb_r_sort_suppr\t= 1048576\n"));
    // The three functions are cut out and joined, so that one comparison covers the levels and the
    // calls that pass them. The newline in front of each search text matters: the declarations
    // near the top of the source have a tab between newline and "function" and are not matched.
    EXPECT_EQ(function(out, "\nfunction extern r.break.control()") + function(out, "\nfunction extern r.reset.other(") +
                  function(out, "\nfunction extern r.reset.detail("),
              "\n"
              "function extern r.break.control()\n"
              "{\n"
              "\tlong\tr.brk.level, r.brk.reset\n"
              "\tr.brk.level = 0\n"
              "\tr.brk.reset = 0\n"
              "\tif (changed(a)) then\n"
              "\t\tif (r.brk.level = 0) then\n"
              "\t\t\tr.brk.level = 1\n"
              "\t\tendif\n"
              "\tendif\n"
              "\tif (changed(b)) then\n"
              "\t\tif (r.brk.reset = 0) then\n"
              "\t\t\tr.brk.reset = 2\n"
              "\t\tendif\n"
              "\tendif\n"
              "\tif (r.brk.level > 0) then\n"
              "\t\tr.change.no = r.brk.level\n"
              "\t\tr.execute.breaks()\n"
              "\t\treturn\n"
              "\tendif\n"
              "\tif ( lattr.autoreset ) then\n"
              "\t\tif (r.brk.reset > 0) then\n"
              "\t\t\tr.reset.detail(r.brk.reset)\n"
              "\t\tendif\n"
              "\tendif\n"
              "}\n"
              "\n"
              "function extern r.reset.other(long level)\n"
              "{\n"
              "\tif ( level <= 1 ) then\n"
              "\t\tset.min(suppr__1)\n"
              "\t\ton.change.check(suppr__1)\n"
              "\tendif\n"
              "}\n"
              "\n"
              "function extern r.reset.detail(long level)\n"
              "{\n"
              "\tif ( level <= 2 ) then\n"
              "\t\tset.min(suppr__2)\n"
              "\t\ton.change.check(suppr__2)\n"
              "\tendif\n"
              "}\n");
    EXPECT_COMPILES();
}

// The reset line of a layout and a condition with its "$$" replaced grow
// with what they hold instead of being cut at a fixed size.
TEST_F(Site, LongResetLinesAndConditionsAreWrittenWhole)
{
    // The test builds two lines that grow with the definitions, computes their exact text itself
    // and looks for it as a whole. A line cut anywhere, or with one entry missing, is then not
    // found.
    std::vector<std::string> rows;
    // All 450 counters share row 1 and column 1, since their place on the paper is of no interest.
    // They matter through the reset line, where each adds one entry.
    for (int i = 1; i <= 450; ++i) {
        FieldRow c = at_row(1, "a");
        c.sequ = i;
        c.aggf = 1;
        rows.push_back(c.text());
    }
    // Starts with one byte and grows by four, so it ends at 233 bytes after 58 additions: 229 is
    // still below 230.
    std::string expression = "a";
    while (expression.size() < 230) expression += " + a";
    // Each part has 9 bytes, so the loop ends at exactly 225 after 25 parts, and each of these
    // holds one "$$" to be replaced.
    std::string condition;
    while (condition.size() < 225) condition += "$$>0 and ";
    // Completes the condition after the last "and "; with these three bytes it is 228 long.
    condition += "1=1";
    FieldRow f = at_row(2, expression);
    // Continues the numbering behind the 450 counters, so that no two fields of the layout have
    // the same sequence.
    f.sequ = 451;
    // The field prints a sum and not a plain input field, so the domain has to be named.
    f.cdom = "amnt";
    f.pcon = condition;
    rows.push_back(f.text());
    LayoutRow detail;
    detail.rows = 2;
    load({{"xqadv330", {ReportRow().text()}},
          {"xqadv332", {input_field("a", "amnt", 1)}},
          {"xqadv331", {detail.text()}},
          {"xqadv334", rows}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(output());
    std::string resets;
    // The counters are numbered from 0 in the order of their fields, with two blanks behind each
    // entry, the last one included. Entries of 14, 15 and 16 bytes for one, two and three digits
    // add up to 140 + 1350 + 5600 = 7090 bytes.
    for (int i = 0; i < 450; ++i) resets += "count.." + std::to_string(i) + " = 0  ";
    // Checks the sample and not the generator: if the number of fields were lowered, the test
    // could pass without a long line having been written.
    EXPECT_GT(resets.size(), 4069u);
    // The tab in front and the closing brace behind fix both ends, so the entries must make up the
    // complete last line of the layout function.
    EXPECT_TRUE(has(out, "\n\t" + resets + "\n}\n"));
    std::string replaced;
    // Does the replacement a second time, independently of the generator: each "$$" becomes the
    // printed expression in parentheses. At the last character compare() looks at the one byte
    // that is left, which cannot equal the two it is compared with.
    for (size_t at = 0; at < condition.size(); ++at) {
        if (condition.compare(at, 2, "$$") == 0) {
            replaced += "(" + expression + ")";
            // Skips the second dollar sign; the loop's own step has already counted for the first.
            ++at;
        } else {
            replaced += condition[at];
        }
    }
    // Each of the 25 parts grows from 9 to 242 bytes, the 233 of the expression with two
    // parentheses and the 7 that remain, so the result has 25 * 242 + 3 = 6053 bytes. The check
    // keeps the sample long if the loops above are changed.
    EXPECT_GT(replaced.size(), 5000u);
    // The field is not suppressed, so the expression itself stands in the condition and no suppr__
    // variable, and the generator adds one further pair of parentheses around the whole.
    EXPECT_TRUE(has(out, "\n\tif (" + replaced + ") then\n"));
}

}  // namespace
