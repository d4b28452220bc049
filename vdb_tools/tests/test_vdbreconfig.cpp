// vdbreconfig as a site runs it over dbdrv_ifx (which alters no table in
// place, so every change converts the rows): the check, the conversion of a
// table whose string widens, array grows, long turns into a string and
// column is dropped, a duplicate under a new unique key, the re-import of a
// kept dump, a table named twice, a mapped company, the report file and the
// result files, and bad command lines.
#include "vdb_tools/tests/vdb_site_fixture.h"

namespace {

using namespace vdb_site;

const char *rc_domains =
    "D\n:NAME:tsnumb\n:TYPE:l\n"
    "D\n:NAME:tsnm10\n:TYPE:s\n:CLEN:10\n"
    "D\n:NAME:tsnm20\n:TYPE:s\n:CLEN:20\n"
    "D\n:NAME:tsrt8\n:TYPE:s\n:CLEN:8\n:ADJU:r\n"
    "D\n:NAME:tsst4\n:TYPE:s\n:CLEN:4\n"
    "D\n:NAME:tsst12\n:TYPE:s\n:CLEN:12\n"
    "D\n:NAME:tsdate\n:TYPE:t\n"
    "D\n:NAME:tsutc\n:TYPE:k\n"
    "D\n:NAME:tsdbl\n:TYPE:d\n"
    "D\n:NAME:tscode\n:TYPE:s\n:CLEN:3\n";

std::string field(const std::string &name, const std::string &domain, int depth = 1)
{
    std::string f = "F\n:NAME:tsrcf000." + name + "\n:DOMA:" + domain + "\n";
    if (depth > 1) f += ":DEPT:" + std::to_string(depth) + "\n";
    return f;
}

std::string key(int n, const std::string &column, int dups = 0)
{
    char b[8];
    std::snprintf(b, sizeof b, "%03d", n);
    return std::string("I\n:IDNO:") + b + "\n:ACTI:1\n:DUPL:" + std::to_string(dups) + "\n:KEYF:" + nm("tsrcf000." + column) +
           "\n";
}

std::string old_dictionary()
{
    return field("numb", "tsnumb") + field("name", "tsnm10") + field("cnt", "tsnumb") + field("code", "tscode", 3) +
           field("gone", "tsnumb") + field("dbl", "tsdbl") + field("when", "tsdate") + field("sml", "tsdbl") +
           field("pad", "tsnm10") + field("old", "tsnumb") + key(1, "numb");
}

// Wider name, long into a string of 4, array 3 -> 5, gone dropped, a double
// into 4 and 12 characters, a date into a UTC time, a right-aligned string,
// old renamed (its new column keeps its default).
std::string new_dictionary(const std::string &extra_key = "")
{
    return field("numb", "tsnumb") + field("name", "tsnm20") + field("cnt", "tsst4") + field("code", "tscode", 5) +
           field("dbl", "tsst4") + field("when", "tsutc") + field("sml", "tsst12") + field("pad", "tsrt8") +
           field("renamed", "tsnumb") + key(1, "numb") + extra_key;
}

struct Reconfig : testing::Test {
    vse_test::DbRoot db;
    void SetUp() override
    {
        ASSERT_TRUE(db.ok()) << db.setup_error();
        db.domains("ts", rc_domains);
        db.table_dump("tsrcf000", old_dictionary());
        db.root().write("obj/dtsrcf/dtsrcf000.new", new_dictionary());
        std::filesystem::create_directories(path("dumps"));
        std::filesystem::create_directories(path("log"));
    }
    std::string path(const std::string &rel) { return db.root().path(rel); }
    // Rows [0, n) of company 100 loaded with vdbpost.
    void load(int n, const char *company = "100")
    {
        std::string d = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$dtsrcf000\n" + old_dictionary() +
                        "#$ttsrcf000" + company + "\n";
        for (int i = 0; i < n; ++i) {
            std::string l;
            auto add = [&](const std::string &v) { l += v; l += '\0'; };
            add(std::to_string(i));
            add("name" + std::to_string(i));
            add(i == 1 ? "123456" : std::to_string(i % 3));   // 123456 into 4 characters
            add("a" + std::to_string(i % 10));
            add("b");
            add("c");
            add("77");
            add(i == 1 ? "123456" : "2.5");
            add(i == 0 ? "00000000" : i == 1 ? "01012038" : i == 2 ? "01202038" : i == 3 ? "12311969" : "03152024");
            add("0.000012345");
            add("  abc");
            add("5");
            d += l + "\n";
        }
        std::ofstream(path("load.dump"), std::ios::binary) << d;
        auto r = run("vdbpost", {"-I", path("load.dump")});
        ASSERT_EQ(r.status, 0) << r.err << db.driver_log();
    }
    vse_test::ProgramResult run(const std::string &program, const std::vector<std::string> &args)
    {
        return run_program(program, args, "", {}, 120);
    }
    std::string sql(const std::string &q) { return db.sql(q).out; }
    std::string report() { return slurp(path("log/reconfig_report")); }
};

TEST_F(Reconfig, ChecksTheFirstCompanyOnly)
{
    load(5);
    auto r = run("vdbreconfig", {"-c", "-N", "tsrcf000", "-e", path("e"), "-o", path("o")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report(), "tsrcf000000 C4 0 Reconfiguration with export/import is required.\n");
    r = run("vdbreconfig", {"-c", "-N", "tsrcf000", "-C", "100", "101", "-e", path("e"), "-o", path("o")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("tsrcf000100" + std::string(21, ' ') + "Reconfiguration with export/import is required.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("tsrcf000101"), std::string::npos) << "check mode takes the first company only";
    EXPECT_EQ(report(), "tsrcf000100 C4 0 Reconfiguration with export/import is required.\n");
    EXPECT_EQ(slurp(path("e")), "tsrcf000\n");
    EXPECT_FALSE(std::filesystem::exists(path("o")));
    // the same dictionary on both sides: nothing to do
    db.root().write("obj/dtsrcf/dtsrcf000.new", old_dictionary());
    r = run("vdbreconfig", {"-c", "-N", "tsrcf000100", "-o", path("o")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report(), "tsrcf000100 C0 0 No reconfiguration is required\n");
    EXPECT_EQ(slurp(path("o")), "tsrcf000\n");
}

// The new layout's table takes the table's own name (the upper-case first
// letter only marks the new dictionary in the requests); the import's
// statements see the columns of the table created a moment before on
// another connection.
TEST_F(Reconfig, ConvertsEveryRowIntoTheNewLayout)
{
    load(5);
    auto r = run("vdbreconfig", {"-N", "tsrcf000", "-C", "100", "-t", path("dumps"), "-o", path("o"), "-e", path("e")});
    EXPECT_EQ(r.status, 0) << r.err << db.driver_log();
    EXPECT_EQ(report(), "tsrcf000100 R0 0 \n");
    EXPECT_EQ(slurp(path("o")), "tsrcf000100\n");
    EXPECT_FALSE(std::filesystem::exists(path("e")));
    EXPECT_FALSE(std::filesystem::exists(path("dumps/R.tsrcf000100"))) << "the dump goes after the import";
    // the report line: exported and imported counts at their columns
    EXPECT_NE(r.err.find("Table       D Old      New      Messages\n----------- - -------- -------- ----------------------\n"),
              std::string::npos);
    EXPECT_NE(r.err.find("tsrcf000100 *         \b\b\b\b\b\b\b\b       5         \b\b\b\b\b\b\b\b       5 Adding indexes ... done.\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(sql("select count(*) from ttsrcf000100;"), "5\n");
    std::string cols = sql("select * from pragma_table_info('ttsrcf000100');");
    EXPECT_EQ(cols.find("t_gone"), std::string::npos) << cols;
    EXPECT_NE(cols.find("t_renamed"), std::string::npos) << cols;
    EXPECT_NE(cols.find("t_code_5"), std::string::npos) << cols;
    EXPECT_EQ(sql("select t_numb, t_name, t_cnt, t_code_1, t_code_4, t_dbl, t_sml, t_pad, t_renamed from ttsrcf000100 "
                  "where t_numb = 1;"),
              "1|name1               |1234|a1 |   |****|0.000012345 |     abc|0\n");
    // dates into UTC times: 0 stays 0, 1 Jan 2038 is its time, 20 Jan 2038 the top, 1969 is 0
    EXPECT_EQ(sql("select t_numb, t_when from ttsrcf000100 where t_numb < 4 order by t_numb;"),
              "0|1970-01-01 00:00:00\n1|2038-01-01 00:00:00\n2|2038-01-19 03:14:07\n3|1970-01-01 00:00:00\n");

    // a duplicate under a new unique key with -i: the table is loaded before
    // its indexes, so the duplicate shows when the index is made, and -i lets
    // the run go on with every row and without that index
    ASSERT_EQ(db.sql("drop table ttsrcf000100;").status, 0);
    load(6);   // cnt 0, 1234, 2, 0, 1, 2
    db.root().write("obj/dtsrcf/dtsrcf000.new", new_dictionary(key(2, "cnt")));
    r = run("vdbreconfig", {"-i", "-N", "tsrcf000100", "-t", path("dumps")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(report().substr(0, 15), "tsrcf000100 R0 ");
    EXPECT_EQ(sql("select count(*) from ttsrcf000100;"), "6\n");
    EXPECT_NE(r.err.find("Adding indexes ... failed (errno 100)"), std::string::npos) << r.err;
}

// The rows go in before the indexes: a duplicate under a new unique key
// shows when the index is made. The rows stay in the new layout, the dump
// goes, the table is reported as failed while creating indexes.
TEST_F(Reconfig, DuplicateUnderANewUniqueKeyFailsTheIndexes)
{
    db.root().write("obj/dtsrcf/dtsrcf000.new", new_dictionary(key(2, "cnt")));
    load(6);   // cnt 0,1234,2,0,1,2: duplicates
    auto r = run("vdbreconfig", {"-N", "tsrcf000100", "-t", path("dumps"), "-e", path("e")});
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(slurp(path("e")), "tsrcf000100\n");
    EXPECT_EQ(report(), "tsrcf000100 R2 114 Create indexes failed (errno 100)\n");
    EXPECT_NE(r.err.find("Adding indexes ... failed (errno 100)"), std::string::npos) << r.err;
    std::string cols = sql("select * from pragma_table_info('ttsrcf000100');");
    EXPECT_NE(cols.find("t_renamed"), std::string::npos) << cols;
    EXPECT_EQ(sql("select count(*) from ttsrcf000100;"), "6\n");
    EXPECT_FALSE(std::filesystem::exists(path("dumps/R.tsrcf000100")));
}

TEST_F(Reconfig, ReimportsAKeptDumpAndProcessesATableOnce)
{
    load(3);
    // a dump in the way stops the export and leaves the table as it is
    std::ofstream(path("dumps/R.tsrcf000100")) << "x";
    auto r = run("vdbreconfig", {"-N", "tsrcf000", "tsrcf000100", "-C", "100", "-t", path("dumps")});
    EXPECT_EQ(r.status, 1);
    std::string want = "Cannot create dump file '" + path("dumps/R.tsrcf000100") + "'. File already exists";
    EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Already Processed!"), std::string::npos) << r.err;
    EXPECT_EQ(report(), "tsrcf000100 R1 0 " + want + "\ntsrcf000100 R0 0 Already Processed!\n");
    EXPECT_EQ(sql("select count(*) from ttsrcf000100;"), "3\n");
    std::filesystem::remove(path("dumps/R.tsrcf000100"));

    // reorganize keeps the layout
    r = run("vdbreconfig", {"-Z", "-N", "tsrcf000100", "-t", path("dumps")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(sql("select count(*) from ttsrcf000100;"), "3\n");
    EXPECT_NE(sql("select * from pragma_table_info('ttsrcf000100');").find("t_gone"), std::string::npos);

    // "+": an invalid (not finished) dump is refused, then a valid one is used
    std::ofstream(path("dumps/R.tsrcf000100"), std::ios::binary) << std::string(1, '\0');
    r = run("vdbreconfig", {"-N", "tsrcf000100+", "-t", path("dumps")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("Invalid dump file '" + path("dumps/R.tsrcf000100") + "'"), std::string::npos) << r.err;
    EXPECT_EQ(sql("select count(*) from ttsrcf000100;"), "3\n");
}

TEST_F(Reconfig, MappedCompanyIsLeftToItsPhysicalCompany)
{
    db.root().write("lib/compnr6.2", "tsrcf000:100:101\n");
    auto r = run("vdbreconfig", {"-N", "tsrcf000", "-C", "101", "-o", path("o"), "-t", path("dumps")});
    EXPECT_NE(r.err.find("Unallowed (logical) compnr 101 (physical 100) for reconfig"), std::string::npos) << r.err;
    EXPECT_NE(report().find("tsrcf000101 R0 0 Unallowed (logical) compnr 101 (physical 100) for reconfig\n"),
              std::string::npos)
        << report();
    EXPECT_NE(slurp(path("o")).find("tsrcf000101\n"), std::string::npos);
    // both forms of a range; a table without a dictionary fails on its own line
    for (std::vector<std::string> range : {std::vector<std::string>{"112", "-", "114"}, {"112-114"}}) {
        std::vector<std::string> args{"-s", "-N", "tsnone00", "-C"};
        args.insert(args.end(), range.begin(), range.end());
        r = run("vdbreconfig", args);
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "") << "-s suppresses the report";
        std::string rep = report();
        EXPECT_EQ(rep.substr(0, 15), "tsnone00112 R1 ") << rep;
        EXPECT_NE(rep.find("\ntsnone00113 R1 "), std::string::npos) << rep;
        EXPECT_NE(rep.find("\ntsnone00114 R1 "), std::string::npos) << rep;
        EXPECT_EQ(std::count(rep.begin(), rep.end(), '\n'), 3);
    }
}

TEST_F(Reconfig, BadCommandLines)
{
    struct Case { std::vector<std::string> args; const char *err; } cases[] = {
        {{"-N", "tsrcf000"}, "Error: No company number specified. Use -C to specify a company number.\n"},
        {{"-C", "100"}, "Error: No table specified. Use -N to specify a table.\n"},
        {{"-N", "tsrcf000", "-C", "114-112"}, "Error: Invalid company number range: '114-112'\n"},
        {{"-N", "tsrcf000", "-C", "1000"}, "Error: Invalid company number specified: '1000'\n"},
        {{"-N", "tsrcf000", "-C", "112", "-"}, "Error: Incomplete company number range: '112 -'\n"},
        {{"-I", "/nonexistent/list"}, "Error: Error reading file '/nonexistent/list' (errno 2)\n"},
        {{"-N", "tsrcf000", "-C", "1", "-t", std::string(129, 'd')},
         "Error: dump directory 'ddd"},
        {{"-N", "tsrcf000", "-C", "1", "-p", "abcdefghi"},
         "Error: package combination name 'abcdefghi' exceeds maximum length (8)\n"},
    };
    for (const Case &c : cases) {
        auto r = run("vdbreconfig", c.args);
        EXPECT_EQ(r.status, 1) << c.err;
        EXPECT_EQ(r.err.substr(0, std::strlen(c.err)), c.err);
    }
    auto r = run("vdbreconfig", {"-u"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err.substr(0, 52), "Usage: vdbreconfig [options] -N <tablename> -C <comp");
    // invalid names get a line without table and fail the run
    r = run("vdbreconfig", {"-N", "ts/../00", "tsrcf000ab1", "-C", "100"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(report(), "            R1 0 Invalid table name 'ts/../00'\n            R1 0 Invalid table name 'tsrcf000ab1'\n");
}

}  // namespace
