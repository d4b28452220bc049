// vdbvalidate as a site runs it over dbdrv_ifx: a table with a two-column
// key whose rows fail each kind of domain check, the report file naming
// every erroneous row by its key (faulty values and keys with quotes
// included), a fill error reported once without a report file, the error
// limit of -z, a mapped company, and bad command lines.
#include "vdb_tools/tests/vdb_site_fixture.h"

namespace {

using namespace vdb_site;

const char *val_domains =
    "D\n:NAME:tvkey\n:TYPE:l\n"
    "D\n:NAME:tvname\n:TYPE:s\n:CLEN:6\n"
    "D\n:NAME:tvrng\n:TYPE:l\n:RANG:$$ > 10\n"
    "D\n:NAME:tvabc\n:TYPE:s\n:CLEN:5\n:LEGA:abc\n"
    "D\n:NAME:tvhash\n:TYPE:s\n:CLEN:4\n:ILLE:#\n"
    "D\n:NAME:tvup\n:TYPE:s\n:CLEN:4\n:CONV:u\n"
    "D\n:NAME:tvlow\n:TYPE:s\n:CLEN:4\n:CONV:l\n"
    "D\n:NAME:tvamnt\n:TYPE:d\n:DIGV:3\n:DIGA:2\n";

std::string val_dictionary()
{
    auto f = [](const char *c, const char *d, const char *extra = "") {
        return std::string("F\n:NAME:tsval000.") + c + "\n:DOMA:" + d + "\n" + extra;
    };
    return f("k1", "tvkey") + f("k2", "tvname") + f("req", "tvkey", ":FILL:1\n") + f("rng", "tvrng") +
           f("abc", "tvabc") + f("hash", "tvhash") + f("up", "tvup") + f("low", "tvlow") + f("amnt", "tvamnt") +
           f("free", "tvkey") + "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsval000.k1") + nm("tsval000.k2") + "\n";
}

struct Row {
    int k1;
    const char *k2;
    int req = 5, rng = 20;
    const char *abc = "abc", *hash = "ok", *up = "AB", *low = "ab";
    const char *amnt = "1.5";
};

std::string row_line(const Row &r)
{
    std::string l;
    for (const std::string &v : {std::to_string(r.k1), std::string(r.k2), std::to_string(r.req), std::to_string(r.rng),
                                 std::string(r.abc), std::string(r.hash), std::string(r.up), std::string(r.low),
                                 std::string(r.amnt), std::string("7")}) {
        l += v;
        l += '\0';
    }
    return l + "\n";
}

struct Validate : Site {
    void SetUp() override
    {
        Site::SetUp();
        db.domains("tv", val_domains);
        db.table_dump("tsval000", val_dictionary());
    }
    void load(const std::vector<Row> &rows, const char *company = "100")
    {
        std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$dtsval000\n" + val_dictionary() +
                        "#$ttsval000" + company + "\n";
        for (const Row &r : rows) d += row_line(r);
        write("val.dump", d);
        auto post = run("vdbpost", {"-I", path("val.dump")});
        ASSERT_EQ(post.status, 0) << post.err << post.out;
    }
};

std::vector<Row> faulty_rows()
{
    std::vector<Row> v;
    v.push_back({1, "a"});
    Row r{1, "b"};
    r.req = 0;
    v.push_back(r);
    r = {2, "x'y"};
    r.req = 0;
    v.push_back(r);
    r = {2, "c"};
    r.rng = 5;
    v.push_back(r);
    r = {3, "d"};
    r.abc = "abd";
    v.push_back(r);
    r = {3, "e"};
    r.hash = "a#";
    v.push_back(r);
    r = {4, "f"};
    r.up = "Ab";
    v.push_back(r);
    r = {4, "g"};
    r.low = "aB";
    v.push_back(r);
    r = {5, "h"};
    r.amnt = "1234.5";
    v.push_back(r);
    r = {5, "q'q"};
    r.abc = "a'b";
    v.push_back(r);
    r = {6, "i"};
    r.abc = "a'b";
    v.push_back(r);
    return v;
}

TEST_F(Validate, TheReportNamesEveryFaultyRowByItsKey)
{
    load(faulty_rows());
    auto r = run("vdbvalidate", {"-N", "tsval000", "-C", "100", "-R", path("report")});
    EXPECT_EQ(r.status, 1) << r.err;
    // the same empty req of two rows, and a faulty value with a quote in two
    // rows (one with a quote in its key), each found by the bound value
    EXPECT_EQ(slurp(path("report")), "tsval000100 FILL     205 Error: Column tsval000.req, Domain key: FILL\n"
                                     "tsval000100 FILL     205 {1, 'b     '}, tsval000.req = 0\n"
                                     "tsval000100 FILL     205 {2, 'x'y   '}, tsval000.req = 0\n"
                                     "tsval000100 RANG     205 Error: Column tsval000.rng, Domain rng: RANG\n"
                                     "tsval000100 RANG     205 {2, 'c     '}, tsval000.rng = 5\n"
                                     "tsval000100 LECH     205 Error: Column tsval000.abc, Domain abc: LECH\n"
                                     "tsval000100 LECH     205 {3, 'd     '}, tsval000.abc = 'abd  '\n"
                                     "tsval000100 ILCH     205 Error: Column tsval000.hash, Domain hash: ILCH\n"
                                     "tsval000100 ILCH     205 {3, 'e     '}, tsval000.hash = 'a#  '\n"
                                     "tsval000100 CONV:u   205 Error: Column tsval000.up, Domain up: CONV:u\n"
                                     "tsval000100 CONV:u   205 {4, 'f     '}, tsval000.up = 'Ab  '\n"
                                     "tsval000100 CONV:l   205 Error: Column tsval000.low, Domain low: CONV:l\n"
                                     "tsval000100 CONV:l   205 {4, 'g     '}, tsval000.low = 'aB  '\n"
                                     "tsval000100 DIGV     205 Error: Column tsval000.amnt, Domain amnt: DIGV\n"
                                     "tsval000100 DIGV     205 {5, 'h     '}, tsval000.amnt = 1234.500000\n"
                                     "tsval000100 LECH     205 Error: Column tsval000.abc, Domain abc: LECH\n"
                                     "tsval000100 LECH     205 {5, 'q'q   '}, tsval000.abc = 'a'b  '\n"
                                     "tsval000100 LECH     205 {6, 'i     '}, tsval000.abc = 'a'b  '\n");
    EXPECT_EQ(r.err.substr(0, 104), "Table       Rows     Messages\n"
                                   "----------- -------- ----------------------------------------\n"
                                   "tsval000100 ");
    EXPECT_NE(r.err.find("Error: Column tsval000.req, Domain key: FILL\n"
                         "                     Updating report ... 2 errors reported\n"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("      11 \n"), std::string::npos) << r.err;
    // the table is unchanged
    EXPECT_EQ(db.sql("select count(*) from ttsval000100;").out, "11\n");
    // clean rows only: an OK entry with its error number, status 0
    ASSERT_EQ(db.sql("delete from ttsval000100 where t_k1 > 1 or t_k2 <> 'a';").status, 0);
    r = run("vdbvalidate", {"-N", "tsval000100", "-R", path("report")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(path("report")), "tsval000100 OK         0 \n");
}

TEST_F(Validate, WithoutAReportAColumnIsReportedOnceAndTablesAreTakenInTurn)
{
    load(faulty_rows());
    db.root().write("lib/compnr6.2", "tsval000:100:101\n");
    auto r = run("vdbvalidate", {"-N", "tsval000", "tsall000", "tsval0001000", "tsval00", "tsnone00", "-C", "100-101"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Table       Rows     Messages\n"
                     "----------- -------- ----------------------------------------\n"
                     "tsval000100         \b\b\b\b\b\b\b\b       2 Error: Column tsval000.req, Domain key: FILL\n"
                     "                    \b\b\b\b\b\b\b\b       2\b\b\b\b\b\b\b\b       3 Error: Column tsval000.rng, Domain rng: RANG\n"
                     "                    \b\b\b\b\b\b\b\b       3\b\b\b\b\b\b\b\b       5 Error: Column tsval000.abc, Domain abc: LECH\n"
                     "                    \b\b\b\b\b\b\b\b       5\b\b\b\b\b\b\b\b       6 Error: Column tsval000.hash, Domain hash: ILCH\n"
                     "                    \b\b\b\b\b\b\b\b       6\b\b\b\b\b\b\b\b       7 Error: Column tsval000.up, Domain up: CONV:u\n"
                     "                    \b\b\b\b\b\b\b\b       7\b\b\b\b\b\b\b\b       8 Error: Column tsval000.low, Domain low: CONV:l\n"
                     "                    \b\b\b\b\b\b\b\b       8\b\b\b\b\b\b\b\b       9 Error: Column tsval000.amnt, Domain amnt: DIGV\n"
                     "                    \b\b\b\b\b\b\b\b       9\b\b\b\b\b\b\b\b      11 all errors reported, skipped to the next table\n"
                     "tsval000101          No checks needed for logical (mapped) tables\n"
                     "tsall000100          No domain checks needed\n"
                     "tsall000101          No domain checks needed\n"
                     "Invalid table name 'tsval0001000'\n"
                     "Invalid table name 'tsval00'\n"
                     "tsnone00100          Unknown table 'tsnone00'\n"
                     "tsnone00101          Unknown table 'tsnone00'\n");
    r = run("vdbvalidate", {"-N", "tsval000101", "tsval0009x9", "-R", path("report")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(slurp(path("report")), "tsval000101 OK       214 No checks needed for logical (mapped) tables\n"
                                     "            Error      0 Invalid table name 'tsval0009x9'\n");
}

TEST_F(Validate, ZapLeavesATableAfterItsErrorLimit)
{
    std::vector<Row> rows;
    for (int i = 1; i <= 15; ++i) {
        Row r{i, "z"};
        r.rng = -i;
        rows.push_back(r);
    }
    load(rows);
    auto r = run("vdbvalidate", {"-z", "10", "-N", "tsval000", "-C", "100", "-R", path("report")});
    EXPECT_EQ(r.status, 1);
    std::string rep = slurp(path("report"));
    EXPECT_EQ(std::count(rep.begin(), rep.end(), '\n'), 20) << rep;   // ten rows, each with its column line
    EXPECT_NE(rep.find("tsval000100 RANG     205 {10, 'z     '}, tsval000.rng = -10\n"), std::string::npos) << rep;
    EXPECT_EQ(rep.find("{11, "), std::string::npos) << rep;
    EXPECT_NE(r.err.find("      15 error limit exceeded, skipped to the next table\n"), std::string::npos) << r.err;
    // the resource of the user's file is the limit while -z is not below it
    write("res", "vdb_max_errors_per_table: 3\n");
    r = run_program("vdbvalidate", {"-z", "10", "-N", "tsval000", "-C", "100", "-R", path("report")}, "",
                    {{"USR_DBC_RES", path("res")}}, 120);
    EXPECT_EQ(r.status, 1);
    rep = slurp(path("report"));
    EXPECT_EQ(std::count(rep.begin(), rep.end(), '\n'), 6) << rep;
    // -s: no message at all, the status stays
    r = run("vdbvalidate", {"-s", "-z", "10", "-N", "tsval000", "-C", "100"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
}

// An array column's faulty value has no key query: the report entry names
// every validated column's value, an array's elements inside brackets.
TEST_F(Validate, AnArrayValueIsReportedWithItsElementsInBrackets)
{
    const std::string dict = "F\n:NAME:tsarr000.k\n:DOMA:tvkey\n"
                             "F\n:NAME:tsarr000.vals\n:DOMA:tvrng\n:DEPT:3\n"
                             "F\n:NAME:tsarr000.nm\n:DOMA:tvabc\n"
                             "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsarr000.k") + "\n";
    db.table_dump("tsarr000", dict);
    std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$dtsarr000\n" + dict + "#$ttsarr000100\n";
    auto row = [](std::initializer_list<const char *> values) {
        std::string l;
        for (const char *v : values) l += std::string(v) + '\0';
        return l + "\n";
    };
    d += row({"1", "20", "30", "40", "abc"}) + row({"2", "20", "5", "30", "ab"});
    write("arr.dump", d);
    auto post = run("vdbpost", {"-I", path("arr.dump")});
    ASSERT_EQ(post.status, 0) << post.err << post.out;
    auto r = run("vdbvalidate", {"-N", "tsarr000100", "-R", path("report")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(slurp(path("report")), "tsarr000100 RANG     205 Error: Column tsarr000.vals, Domain rng: RANG\n"
                                     "tsarr000100 RANG     205 tsarr000.nm = 'ab   ', tsarr000.vals = [20, 5, 30]\n");
}

TEST_F(Validate, BadCommandLines)
{
    struct Case {
        std::vector<std::string> args;
        std::string err;
    };
    const std::string report = path("no/dir/report");
    const std::vector<Case> cases = {
        {{"-N", "tsval000", "-C", "1000"}, "Error: Invalid company number specified: '1000'\n"},
        {{"-N", "tsval000", "-C", "abc"}, "Error: Invalid company number specified: 'abc'\n"},
        {{"-N", "tsval000", "-C", "114-112"}, "Error: Invalid company number range: '114-112'\n"},
        {{"-N", "tsval000", "-C", "112-1000"}, "Error: Invalid company number range: '112-1000'\n"},
        {{"-N", "tsval000", "-C", "112", "-"}, "Error: Incomplete company number range: '112 -'\n"},
        {{"-N", "tsval000", "-C", "112-"}, "Error: Incomplete company number range: '112 -'\n"},
        {{"-N", "tsval000", "-I", path("nosuch"), "-C", "1"}, "Error: Error reading file '" + path("nosuch") + "' (errno 2)\n"},
        {{"-N", "tsval000", "-C", "1", "-R", report}, "Cannot create file '" + report + "' (errno 2)\n"},
        {{"-N", "tsval000", "-C", "1", "-z", "0"}, "Illegal argument '0' for -z option\n"},
        {{"-N", "tsval000", "-C", "1", "-z", "x"}, "Illegal argument 'x' for -z option\n"},
        {{"-C", "1"}, "Error: No table specified. Use -N to specify a table.\n"},
        {{"-N", "tsval000"}, "Error: No company number specified. Use -C to specify a company number.\n"},
        {{"-N", "tsval000", "-C", "1", "-p", "toolong12"},
         "Error: package combination name 'toolong12' exceeds maximum length (8)\n"},
        {{"-E", path("no/dir/err"), "-N", "tsval000", "-C", "1"},
         "Error: failed to redirect error ouput to '" + path("no/dir/err") + "' (errno 2)\n"},
    };
    for (const Case &c : cases) {
        auto r = run("vdbvalidate", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err, c.err);
    }
    auto r = run("vdbvalidate", {"-u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 60), "Usage: vdbvalidate [options] -N <tablename> -C <compnr>\nOpti");
    EXPECT_NE(r.out.find(" -z <number>      Zap to the next table after <number> errors\n"), std::string::npos);
    // companies as a range in three arguments and a list; -I names; -E
    write("names", "tsall000\n\ntsall000102\n");
    r = run("vdbvalidate", {"-I", path("names"), "-E", path("err"), "-C", "112", "-", "113", "115"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    std::string e = slurp(path("err"));
    for (const char *t : {"tsall000112 ", "tsall000113 ", "tsall000115 ", "tsall000102 "})
        EXPECT_NE(e.find(t), std::string::npos) << t << e;
    EXPECT_EQ(e.find("tsall000114"), std::string::npos) << e;
}

}  // namespace
