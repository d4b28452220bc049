// reportgen as a site runs it: a throw-away installation with the report
// tables' dictionary as installed, definitions loaded by vdbpost from a
// dump over dbdrv_ifx, and the real program, its messages, exit status and
// generated text.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

using vse_test::run_program;
namespace fs = std::filesystem;

// Runs reportgen as a separate program and checks its exit status, its messages and the source it
// writes. The option tests pass a command line and set up no site. The site tests build rows with
// the helpers, load them with vdbpost, start reportgen with the code below and read out.4gl back.
// The rows carry the same package, version, release, customer and report name as this 25-character
// code, so changing one side alone makes the report impossible to find.
const std::string code = "1tc620001abcdxxxrep000001";

std::string slurp(const std::string &path)
{
    // Binary mode keeps the bytes as they are, which the exact comparisons depend on. A file that
    // cannot be opened reads as an empty string, so a wrong dictionary name shows up only later,
    // as an empty section in the dump.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// ---------------------------------------------------------------- options

struct OptionCase {
    std::vector<std::string> args;
    // Matched as a substring, so an entry may stop before a part that varies, as the redirect
    // message does after "errno".
    std::string message;   // expected on standard error
};

TEST(ReportgenOptions, BadCommandLinesGiveTheirMessageAndExitOne)
{
    // The layout adds up to 1 + 2 + 4 + 2 + 4 + 3 + 9 = 25 characters, which puts the report name
    // at position 17; the -c value takes 12. The cases sit just beside these lengths: 24 and 26
    // for the code, 11 and 13 for -c.
    const std::string usage = "\nUsage: reportgen 'lppvvvvrrccccmmmrrrrrrrrr' [-c 'ppvvvvrrcccc']";
    const std::string long_value(300, 'a');
    // The repeated -c and -x mix the joined and the separate form, so a repeat must be noticed
    // whichever form came first.
    const std::vector<OptionCase> cases = {
        {{code.substr(0, 24), "-o", "out.4gl"}, usage},
        {{code + "1", "-o", "out.4gl"}, usage},
        {{code}, usage},
        {{code, "-o", "out.4gl", "-c", "tc620001abc"}, usage},
        {{code, "-o", "out.4gl", "-ctc620001abcde"}, usage},
        {{code, "-o", "a", "-o", "b"}, "-o option already defined\n"},
        {{code, "-oa", "-ctc620001abcd", "-c", "tc620001abcd"}, "-c option already defined\n"},
        {{code, "-o", "a", "-x", "h", "-xh"}, "-x option already defined\n"},
        {{code, "-o", "a", "-k"}, "reportgen: illegal option k\n"},
        {{code, "-o", "a", "-qx", "f"}, "reportgen: illegal option '-qx'\n"},
        {{code, "-o", "a", "-qo", "/nonexistent/dir/f"}, "Cannot redirect output: /nonexistent/dir/f open failed errno"},
        // values beyond the fields the program keeps them in
        {{code, "-o", long_value}, usage},
        {{long_value, "-o", "a"}, usage},
        {{code, "-o", "a", "-c", std::string(90, 'c')}, usage},
        {{code, "-o", "a", "-pacc", "abcdefghijklm"}, usage},
    };
    for (const OptionCase &c : cases) {
        auto r = run_program("reportgen", c.args);
        std::string shown;
        // Cuts each argument to 30 characters, so that the 300-character values do not flood the
        // failure text.
        for (const auto &a : c.args) shown += a.substr(0, 30) + " ";
        EXPECT_EQ(r.status, 1) << shown;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << shown << "\n" << r.err;
        if (c.message == usage) EXPECT_NE(r.err.find("rrrrrrrrr = 9 pos. report\tstartpos 17\n"), std::string::npos);
    }
}

// There is no report code and no -o here, which without -v would give the usage message and exit
// 1.
TEST(ReportgenOptions, VersionExitsZero)
{
    auto r = run_program("reportgen", {"-v"});
    EXPECT_EQ(r.status, 0) << r.err;
}

// ---------------------------------------------------------------- site

// A dump line: every value followed by the separator.
std::string line(const std::vector<std::string> &values)
{
    std::string l;
    // The separator has to be built as a string of length one: the literal "\0" would append
    // nothing. An empty value still writes its separator, so the columns after it keep their
    // place: {"a", ""} becomes a, NUL, NUL and newline, four bytes.
    for (const auto &v : values) l += v + std::string(1, '\0');
    return l + "\n";
}

// Googletest makes a new fixture for each test, so each starts with a DbRoot of its own. SetUp
// installs the dictionary, load fills the tables and generate comes last. Within one test the
// tables stay, so a test that loads in a loop drops them first.
struct Site : testing::Test {
    vse_test::DbRoot db;
    std::string dict(const std::string &file) { return slurp(std::string(RG_DICT_DIR) + "/" + file); }
    void SetUp() override
    {
        // A fatal failure in SetUp keeps the test body from running, so no test goes on with a
        // root that did not come up.
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("xq", dict("dxq.pd.reportgen"));
        for (const char *t : {"xqaad110", "xqadv111", "xqadv140", "xqadv330", "xqadv331", "xqadv332", "xqadv333",
                              "xqadv334", "xqadv335", "xqadv341"})
            db.table_dump(t, dict(std::string("d") + t));
        // The error tests count on tcnosuch being unknown, so a domain of that name must not be
        // added here.
        db.domains("tc", "D\n:NAME:tcamnt\n:TYPE:l\nD\n:NAME:tcname\n:TYPE:s\n:CLEN:30\nD\n:NAME:tcdate\n:TYPE:t\n"
                         "D\n:NAME:tcbad\n:TYPE:k\n");
        db.table_dump("tccom000", "F\n:NAME:tccom000.name\n:DOMA:tcname\nF\n:NAME:tccom000.numb\n:DOMA:tcamnt\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:tccom000.numb    \n");
    }
    std::string path(const std::string &rel) { return db.root().path(rel); }
    // Loads a dump of table sections ("#$d<table>" with its dictionary,
    // "#$t<table>000" and the rows).
    void load(const std::vector<std::pair<std::string, std::vector<std::string>>> &tables)
    {
        std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n";
        for (const auto &[t, rows] : tables) {
            d += "#$d" + t + "\n" + dict("d" + t) + "#$t" + t + "000\n";
            for (const auto &r : rows) d += r;
        }
        // The stream is a temporary, closed at the end of this statement, so the dump is complete
        // before vdbpost reads it. Opening it also empties a dump left by an earlier load.
        std::ofstream(path("defs.dump"), std::ios::binary) << d;
        auto post = run_program("vdbpost", {"-I", path("defs.dump")}, "", {}, 120);
        // Inside a helper this assertion leaves only load: the test is marked as failed, but its
        // body goes on after the call.
        ASSERT_EQ(post.status, 0) << post.out << post.err << db.driver_log();
    }
    static std::string language(const std::string &clan, int bidi)
    {
        return line({std::to_string(bidi), clan, "Language " + clan, ".", "1", "2", "3", "4", "/", ":", ",", "C"});
    }
    // A blank lanl stands for no linked language; a language code there makes the generator look
    // for that language's report as well. Some values can be traced into the golden text: bmrg 3
    // is r.bottom.mrg, tmrg 1 is r.top.mrg and wlen 132 is R_PRINT_WIDTH.
    static std::string report(const std::string &clan, const std::string &desc, const std::string &lanl = " ",
                              int scpt = 0)
    {
        // bmrg clan cmod cpac crep cust date desc desi expi fmrg font lanl lmrg mwhu nrlb oblf plen rele
        // rtim scpt tmrg txtc vers wlen
        return line({"3", clan, "xxx", "tc", "rep000001", "abcd", "00000000", desc, "designer", "1", "-5", "7", lanl,
                     "0", "1", "1", "2", "66", "01", "", std::to_string(scpt), "1", "", "6200", "132"});
    }
    // The row holds no language, so the languages of a report share their input fields. The domain
    // is pacd followed by cdom, "tc" and "nosuch" giving tcnosuch; a table column leaves cdom
    // empty. A dept of 3 declares an array, as in names(3), and 0 a plain field.
    static std::string field(const std::string &name, const std::string &cdom, int dept, int srto, int srtm = 1)
    {
        // cdom cmod cpac crep cust dept fldn pacd rele srtm srto vers
        return line({cdom, "xxx", "tc", "rep000001", "abcd", std::to_string(dept), name, "tc", "01",
                     std::to_string(srtm), std::to_string(srto), "6200"});
    }
    vse_test::ProgramResult generate(const std::vector<std::string> &extra = {})
    {
        std::vector<std::string> args = {code, "-o", path("out.4gl")};
        args.insert(args.end(), extra.begin(), extra.end());
        return run_program("reportgen", args, "", {}, 60);
    }
    // No output and no temporary file of the run left behind.
    void expect_nothing_left()
    {
        EXPECT_FALSE(fs::exists(path("out.4gl")));
        for (const auto &e : fs::directory_iterator(path("tmp"))) {
            std::string n = e.path().filename().string();
            // With position 0, rfind can match only at the start of the name, so "cs_" further in
            // does not count.
            EXPECT_FALSE(n.rfind("cs_", 0) == 0 || n.rfind("ca_", 0) == 0) << n;
        }
    }
};

TEST_F(Site, AReportThatIsNotThereExitsOneWithNothingWritten)
{
    // The report exists in language 2 while the code asks for language 1: the same report in
    // another language is not taken instead.
    load({{"xqaad110", {language("1", 0)}}, {"xqadv330", {report("2", "Other language")}}});
    auto r = generate();
    EXPECT_EQ(r.status, 1);
    // Compares the whole of standard error, so an "Abnormal end" after the message would fail the
    // test. The queries run only when the comparison fails.
    EXPECT_EQ(r.err, "Report '" + code + "' not present in ADV\n") << db.sql("select * from txqadv330000;").out << db.sql(".schema txqadv330000").out;
    expect_nothing_left();
}

TEST_F(Site, DefinitionErrorsAbortWithTheirMessages)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::vector<std::string>>> tables;
        std::string err;
    };
    // The second case loads no xqadv332, and after the drop below that table does not exist. This
    // must be reported as having no input fields, not as a database error.
    const std::vector<Case> cases = {
        {"missing language", {{"xqaad110", {language("2", 0)}}, {"xqadv330", {report("1", "R")}}},
         code + ": Language '1' not found in xqaad110\n\nAbnormal end\n"},
        {"no input fields", {{"xqaad110", {language("1", 0)}}, {"xqadv330", {report("1", "R")}}},
         code + ": No Report Input Fields defined.\n\nAbnormal end\n"},
        {"unknown domain",
         {{"xqaad110", {language("1", 0)}},
          {"xqadv330", {report("1", "R")}},
          {"xqadv332", {field("amount", "amnt", 0, 1), field("other", "nosuch", 0, 2)}}},
         code + ": Domain 'tcnosuch' in report input not found in DD (vdb_errno = "},
        {"linked language missing",
         {{"xqaad110", {language("1", 0)}}, {"xqadv330", {report("1", "R", "3")}}},
         "Linked language '3' of Report '" + code + "' not present in ADV\n"},
    };
    for (const Case &c : cases) {
        // Rows of the case before would otherwise still be there: the domain case leaves fields in
        // xqadv332, which the last case does not load. "if exists" covers a table that was not
        // loaded before.
        ASSERT_EQ(db.sql("drop table if exists txqaad110000; drop table if exists txqadv330000; "
                         "drop table if exists txqadv332000;").status, 0);
        load(c.tables);
        auto r = generate();
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << "\n" << r.err;
        // One unknown domain gives two messages, one for the domain and one for the field that
        // uses it. The test of the error limit builds on this.
        if (std::string(c.what) == "unknown domain") {
            EXPECT_NE(r.err.find(code + ": Input field 'other' has unknown domain 'tcnosuch'\n"), std::string::npos) << r.err;
            EXPECT_NE(r.err.find("\nAbnormal end\n"), std::string::npos);
        }
        expect_nothing_left();
    }
}

TEST_F(Site, InputFieldsAreDeclaredInTheirSortOrder)
{
    // The rows are loaded out of order. Sort orders 1 to 5 give amount, tccom000.name, when,
    // names, tccom000.numb: r.init.pool lists all five this way, while the extern declarations
    // keep the order but leave out the two table columns.
    load({{"xqaad110", {language("1", 0)}},
          {"xqadv330", {report("1", "Stock list")}},
          {"xqadv332",
           {field("when", "date", 0, 3), field("amount", "amnt", 0, 1), field("tccom000.name", "", 0, 2),
            field("names", "name", 3, 4), field("tccom000.numb", "", 0, 5)}}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    std::string out = slurp(path("out.4gl"));
    // The heading holds the time of the run, which has to be made constant before comparing. The
    // pattern includes the blanks around the time, so changed spacing leaves the real date in
    // place and fails the comparison.
    out = std::regex_replace(out, std::regex("\\|\\* [0-9]{2}-[0-9]{2}-[0-9]{2}  [0-9]{2}:[0-9]{2}      "),
                             "|* DD-MM-YY  HH:MM      ");
    // The whole source of a report with input fields but no layouts, compared byte for byte, tabs
    // and blank lines included. The path is put in at run time because the heading names the
    // output file, which lies in the throw-away root.
    const std::string golden =
        "\t|************************************************************\n"
        "\t|* " + path("out.4gl") + "\n"
        "\t|* " + code + " ( report name )\n"
        "\t|* DD-MM-YY  HH:MM      ( Generated by reportgen ) \n"
        "\t|************************************************************\n"
        "\n"
        "\t|************************************************************\n"
        "\t|* Declarations: tables / input fields / Script declarations \n"
        "\t|* Report writer control variables\n"
        "\t|************************************************************\n"
        "\n"
        "\ttable\tttccom000\n"
        "\n"
        "\t|* Extern input fields (not dd)\n"
        "\textern\tdomain\ttcamnt\tamount\n"
        "\textern\tdomain\ttcdate\twhen\n"
        "\textern\tdomain\ttcname\tnames(3)\n"
        "\n"
        "\n"
        "\tfunction extern r.reset.other(long level)\n"
        "\tfunction extern r.reset.detail(long level)\n"
        "\tfunction extern long r_text_lattr_print(long seq_nr)\n"
        "\t#define R_BEFP(X)\n"
        "\n"
        "\t|* Script control variables\n"
        "\n"
        "\t#pragma\tnowarnings\n"
        "\t#include <vic_reportgen>\n"
        "\n\n"
        "\n"
        "\n|Adding non-XML workaround\n"
        "#define\tr_append_line(T,CF1,S,CF2,FT) spool.pr.line = spool.pr.line & tab$(T) & CF1 & S & CF2 \n"
        "#define\tr_enclose_line(X,Y) spool.pr.line = X & spool.pr.line & Y \n"
        "#define\tr_sprintf$\tsprintf$\n"
        "#define\tr_num_to_date$(X,Y)\tnum.to.date$(X,Y)\n"
        "\n|Adding pre-XML wrappers\n#ifndef\tR_XML_VERSION_2\n#define\tr_sprintf$\tsprintf$\n#endif\n"
        "\nfunction main()\n{\n\tr_general_initialisations()\n\tr_rdi_domain_init()\n\tr.main()\n}\n\n"
        "|************************************************************\n"
        "|* User defined layouts and sections \n"
        "|************************************************************\n\n"
        "\n"
        "\n|************************************************************\n"
        "|* Script control subroutines\n"
        "|************************************************************\n\n"
        "\nfunction extern set_lattr_recordtimes()\n{\n\tlattr.recordtimes = 1\n}\n"
        "\nfunction\textern r.write.seq.file()\n{\n}\n"
        "\nfunction extern r.read.seq.file()\n{\n}\n"
        "\nfunction extern r.init.pool()\n{\n\thandle.report.pool(R_POOL_INIT,parent,r.get.tbl,\n\t\tamount,\n"
        "\t\ttccom000.name,\n\t\twhen,\n\t\tnames,\n\t\ttccom000.numb)\n}\n"
        "\nfunction extern r_set_fixed_font()\n{\n}\n"
        "\nfunction extern r_suppress_init()\n{\n}\n"
        "\nfunction extern r.reset.other(long level)\n{\n}\n"
        "\nfunction extern r.reset.detail(long level)\n{\n}\n"
        "\nfunction extern r.s.footer(){}\n"
        "\nfunction extern r.s.header(){}\n"
        "\nfunction extern r_general_initialisations()\n{\n"
        "\tR_MULTICOL_COUNT\t= 1\n"
        "\tr_vic_reportgen_init()\t\t\t| From 'vic_reportgen'\n"
        "\t_report_flags\t= 0\n"
        "\tR_PRINT_WIDTH\t= 132\n"
        "\tr.bottom.mrg\t= 3\n"
        "\tr.top.mrg\t\t= 1\n"
        "\tr.head.line\t= 2\n"
        "\tr.foot.line\t= (spool.pg.length-(2))\n"
        "\tr.sortcount\t= 0\n"
        "\tb_r_befr\t\t= 0\n\tb_r_head\t\t= 0\n\tb_r_befn\t\t= 0\n\tb_r_deta\t\t= 0\n"
        "\tb_r_aftn\t\t= 0\n\tb_r_foot\t\t= 0\n\tb_r_aftr\t\t= 0\n\tb_r_aggregates\t= 0\n"
        "\tb_r_dtes\t\t= 0\n\tb_r_cbreaks\t= 0\n\tb_r_to_sort\t= 0\n\tb_r_sort_suppr\t= 0\n"
        "\tb_r_text\t\t= 0\n\tb_r_befp\t\t= 0\n"
        "\tb_r_sortcount\t= 0\n\tb_r_first_difo\t= 0\n\tb_r_top_mrg\t= 1\n\tb_r_bottom_mrg\t= 3\n"
        "\tb_r_foot_mrg\t= 0\n\tb_r_aft_receive\t= 0\n"
        "\talloc.mem( r.get.tbl, 5, 3 )\n\talloc.mem( r.fieldtab, 5, 3 )\n"
        "\t_rep_name\t\t= prog.name$\n"
        "\tr_suppress_init()\n"
        "}\n"
        "\nfunction extern r_rdi_domain_init()\n{}\n"
        "\t\nfunction extern r.s.after.receive()\n{\n\n"
        "\treturn\n"
        "}\n"
        "\nfunction extern long r_text_lattr_print(long seq_nr)\n{\n\treturn(0)\n}\n"
        "\nfunction extern long r.xml.header()\n{\n\treturn(0)\n}\n";
    EXPECT_EQ(out, golden);
    for (const auto &e : fs::directory_iterator(path("tmp"))) {
        std::string n = e.path().filename().string();
        EXPECT_FALSE(n.rfind("cs_", 0) == 0 || n.rfind("ca_", 0) == 0) << n;
    }
}

TEST_F(Site, SortOrdersAbove127KeepTheirPlaceAfterTheLowerOnes)
{
    // The values lie on both sides of 127 and at both ends of a byte. Read as a signed byte, 128
    // would be -128, 200 would be -56 and 255 would be -1, and these three would come out before
    // 0.
    load({{"xqaad110", {language("1", 0)}},
          {"xqadv330", {report("1", "Stock list")}},
          {"xqadv332",
           {field("last", "amnt", 0, 255), field("first", "amnt", 0, 0), field("high", "amnt", 0, 200),
            field("middle", "amnt", 0, 127), field("above", "amnt", 0, 128)}}});
    auto r = generate();
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(path("out.4gl"));
    EXPECT_NE(out.find("\t\tfirst,\n\t\tmiddle,\n\t\tabove,\n\t\thigh,\n\t\tlast)"), std::string::npos) << out;
}

TEST_F(Site, LinkedLanguageAndTableColumnsAndArrays)
{
    // Language 2 links to language 1: the description stays that of 2. Only
    // a name of five letters and three digits before the point is a table
    // column; a point elsewhere leaves an ordinary field.
    load({{"xqaad110", {language("1", 0), language("2", 1)}},
          {"xqadv330", {report("1", "Linked"), report("2", "Requested", "1")}},
          {"xqadv332",
           {field("tccom000.numb", "", 0, 1), field("tccom000.name", "", 0, 2), field("ab.cd", "amnt", 0, 3)}}});
    auto r = run_program("reportgen", {"2" + code.substr(1), "-o", path("out.4gl")}, "", {}, 60);
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(path("out.4gl"));
    size_t table = out.find("\ttable\tttccom000\n");
    EXPECT_NE(table, std::string::npos) << out;
    // Two fields name columns of tccom000, yet the table may be declared only once, so the search
    // goes on one character past the first hit.
    EXPECT_EQ(out.find("\ttable\tttccom000\n", table + 1), std::string::npos) << out;
    // The heading before and the empty line after belong to the text searched for, which shows
    // that ab.cd is the sole extern field.
    EXPECT_NE(out.find("\t|* Extern input fields (not dd)\n\textern\tdomain\ttcamnt\tab.cd\n\n"), std::string::npos) << out;
}

TEST_F(Site, TheXmlFormEndsWithTheHeaderFile)
{
    load({{"xqaad110", {language("1", 0)}}, {"xqadv330", {report("1", "R")}}, {"xqadv332", {field("a", "amnt", 0, 1)}}});
    // Returns 1 where the generator's own r.xml.header returns 0, so the two can be told apart in
    // the output.
    const std::string header = "\nfunction extern long r.xml.header()\n{\n\treturn(1)\n}\n";
    std::ofstream(path("header.4gl"), std::ios::binary) << header;
    auto r = generate({"-x", path("header.4gl")});
    ASSERT_EQ(r.status, 0) << r.err;
    std::string out = slurp(path("out.4gl"));
    EXPECT_EQ(out.find("|Adding non-XML workaround"), std::string::npos);
    // With -x, main also calls the header function when spool.xml is set, and r_before_body,
    // r_after_body and r_after_report around r.main. The golden text above has none of these
    // calls.
    EXPECT_NE(out.find("\nfunction main()\n{\n\tr_general_initialisations()\n\tif spool.xml then\n\t\tr.xml.header()\n"
                       "\tendif\n\tr_rdi_domain_init()\n\tr_before_body()\n\tr.main()\n\tr_after_body()\n"
                       "\tr_after_report()\n}\n"),
              std::string::npos)
        << out;
    // Ends the test when the output is too short: the subtraction below is unsigned and would wrap
    // round to a position at which substr throws.
    ASSERT_GT(out.size(), header.size());
    EXPECT_EQ(out.substr(out.size() - header.size()), header);
    EXPECT_EQ(out.find("r.xml.header()\n{\n\treturn(0)"), std::string::npos);
}

TEST_F(Site, TheSixtyFirstErrorAbortsAtOnce)
{
    // Every unknown domain counts two errors: 30 fields (and a good one)
    // give 60, reported in full before the abort at the end; 31 fields stop
    // at the 61st.
    for (int fields : {30, 31}) {
        std::vector<std::string> rows;
        if (fields == 30) rows.push_back(field("good", "amnt", 0, 0));
        for (int i = 1; i <= fields; ++i) rows.push_back(field("f" + std::to_string(i), "nosuch", 0, i));
        ASSERT_EQ(db.sql("drop table if exists txqaad110000; drop table if exists txqadv330000; "
                         "drop table if exists txqadv332000;").status, 0);
        load({{"xqaad110", {language("1", 0)}}, {"xqadv330", {report("1", "R")}}, {"xqadv332", rows}});
        auto r = generate();
        EXPECT_EQ(r.status, 1);
        size_t count = 0;
        // Counts messages by their code prefix. "Too many errors" and "Abnormal end" carry none
        // and stay out of the count, so 30 fields give 30 x 2 = 60.
        for (size_t at = 0; (at = r.err.find(code + ": ", at)) != std::string::npos; ++at) ++count;
        if (fields == 30) {
            EXPECT_EQ(count, 60u) << r.err;
            EXPECT_EQ(r.err.find("Too many errors"), std::string::npos);
            EXPECT_NE(r.err.find("'f30' has unknown domain 'tcnosuch'\n\nAbnormal end\n"), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(count, 61u) << r.err;
            // The 61st message is the domain message of f31. The one naming f31 would be the 62nd
            // and must not appear, so the last field named is f30.
            EXPECT_NE(r.err.find("Input field 'f30' has unknown domain 'tcnosuch'\n" + code +
                                 ": Domain 'tcnosuch' in report input not found in DD (vdb_errno = "),
                      std::string::npos);
            EXPECT_NE(r.err.find("Too many errors \nAbnormal end\n"), std::string::npos) << r.err;
            EXPECT_EQ(r.err.find("'f31'"), std::string::npos);
        }
        expect_nothing_left();
    }
}

TEST_F(Site, TheFiveHundredTwelfthFieldAborts)
{
    std::vector<std::string> rows;
    // The names differ but the sort orders repeat: f1, f101, f201, f301, f401 and f501 all get 1.
    // Fields that share a sort order must still be counted one by one.
    for (int i = 1; i <= 512; ++i) rows.push_back(field("f" + std::to_string(i), "amnt", 0, i % 100));
    load({{"xqaad110", {language("1", 0)}}, {"xqadv330", {report("1", "R")}}, {"xqadv332", rows}});
    auto r = generate();
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Too many report input fields. Max = 511\n\nAbnormal end\n") << db.sql("select count(*), max(t_srto) from txqadv332000;").out << slurp(path("out.4gl")).substr(0, 3000);
    expect_nothing_left();
    // 511 are taken
    ASSERT_EQ(db.sql("delete from txqadv332000 where t_fldn = 'f512';").status, 0);
    r = generate();
    EXPECT_EQ(r.status, 0) << r.err;
    // Looks for the highest name left, to show that at the limit itself the last field is not
    // dropped.
    EXPECT_NE(slurp(path("out.4gl")).find("\textern\tdomain\ttcamnt\tf511\n"), std::string::npos);
}

}  // namespace
