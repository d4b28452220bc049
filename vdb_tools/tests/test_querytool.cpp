// querytool as a site runs it over dbdrv_ifx: a script of queries with
// their own actions, fetches of one, some and all rows, an empty result,
// statement slots, host variables answered on standard input, parse mode,
// the output file, the result-set limit and time-out options, retry points,
// error messages, texts whose ";" stays inside the query, and bad command
// lines.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <sstream>

#include "vdb_tools/tests/vdb_site_fixture.h"

namespace {

using namespace vdb_site;

struct Query : Site {
    void SetUp() override
    {
        Site::SetUp();
        write("in.dump", standard_dump(5));
        auto post = run("vdbpost", {"-I", path("in.dump")});
        ASSERT_EQ(post.status, 0) << post.err;
    }
    vse_test::ProgramResult qt(const std::vector<std::string> &args, const std::string &input = "")
    {
        return run("querytool", args, input);
    }
};

std::string usage_text(const std::string &prog)
{
    return "Usage : " + prog + " script_with_query\n   or : " + prog +
           " [options]\n"
           "   options: -c compnr\n"
           "            -q query\n"
           "            -a actions\n"
           "                  p: parse query\n"
           "                  e: execute query\n"
           "                  f<nr>: fetch <nr> rows from query, '*' is all rows\n"
           "                  b: break query\n"
           "                  c: close query\n"
           "                  n<nr>: set default company number to <nr>\n"
           "                  t: commit\n"
           "                  a: abort\n"
           "                  d<nr>: set rds_full to <nr>\n"
           "                  s: save retry point\n"
           "                  r: retry query\n"
           "                  m: get sql error message\n"
           "                  o<nr>: set query timeout to <nr>\n"
           "                  Default actions 'pef*bc'\n"
           "            -p parse mode\n"
           "            -f script_with_queries\n"
           "               Format: [ '@'<actions> ] <query> [ ';' [ '@'<actions> ] <query> ... ]\n"
           "            -r load references\n"
           "            -o output file for query result\n"
           "            -b size of rds full\n"
           "            -t set global query timeout\n";
}

// Per-statement actions: pe leaves its query to the statement's end (the
// next statement's f2c finds an empty slot), f0 fetches one row and f* the
// rest, an empty result, i11 refused and i10 empty, an unknown letter, and
// ";" inside quotes, parentheses and a "|" comment kept in the query.
TEST_F(Query, AScriptRunsEachStatementWithItsOwnActions)
{
    write("script", "@pe select numb from tsall000 where numb = 1;\n"
                    "@f2c select numb from tsall000;\n"
                    "@pef0f*c select numb, code from tsall000 where name <> 'x;y' | a comment; here\n"
                    "  and (numb = 1 or name = ';') order by numb;\n"
                    "select numb from tsall000 where numb = 77;\n"
                    "@pei11i10f1 select numb from tsall000;\n"
                    "@pef2 select numb from tsall000 where numb >= 0 order by numb;@pezc select shrt from tsall000\n");
    auto r = qt({"-c", "100", "-o", path("out"), "-f", path("script")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    const std::string undefined = "[0] Undefined SqlId ((nil)) .. can't continue\n";
    EXPECT_EQ(r.err, undefined + undefined + "sql_close failed\n" +
                         "Invalid statement number; must be between 0 and 10\n" + undefined + "Unknown option 'z'\n");
    EXPECT_EQ(slurp(path("out")), "      1 'ab ' '#1 ' '   ' \n"
                                  "No rows selected\n"
                                  "      0 \n"
                                  "      1 \n");
    // A bare script argument is the script, run in the user's company (100)
    // with the default actions; rows go to standard error.
    write("one", "select numb from tsall000 where numb = 2");
    r = qt({path("one")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "      2 \n");
    r = qt({"-c", "101", "-f", path("one")});   // no such table in 101
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("506"), std::string::npos) << r.err;
}

// The trace record of the session a script runs in carries the query
// runner's location: its name, the script's base name and the line.
TEST_F(Query, TraceRecordsNameTheRunnerAndTheScript)
{
    write("traced", "select numb from tsall000 where numb = 1;\n");
    const std::string trace = path("trace");
    auto r = vse_test::run_program("querytool", {"-c", "100", "-o", path("out"), "-f", path("traced")}, "",
                                   {{"VLAT", "sess 1"}, {"VLATLOG", trace}}, 120);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(slurp(trace).find(std::string("querytool\0querytool / traced / <1>", 35)), std::string::npos);
}

// Host variables asked in the dialogue: "?" lists the types, an illegal
// type is named, every kind binds, "!" stops without a value.
TEST_F(Query, HostVariablesAreAskedOnStandardInput)
{
    auto r = qt({"-c", "100", "-a", "pef*c", "-q",
                 "select numb from tsall000 where numb = :a or numb = :b or numb = :c or numb = :d or name = :e "
                 "or dbl = :f order by numb"},
                "?\nx\nf\n-99.75\na\nnone\nd\n0\nc\n3\nS\n2\nl\n1\n");
    EXPECT_EQ(r.status, 0);
    const char *opts = "Options: C(har) S(hort) L(ong) D(ouble) F(loat) A(string) !(stop)\n";
    EXPECT_EQ(r.out, std::string("Enter type for f (? for info): ") + opts + "Enter type for f (? for info): Illegal type x\n" +
                         opts +
                         "Enter type for f (? for info): Enter value for f: "
                         "Enter type for e (? for info): Enter value for e: "
                         "Enter type for d (? for info): Enter value for d: "
                         "Enter type for c (? for info): Enter value for c: "
                         "Enter type for b (? for info): Enter value for b: "
                         "Enter type for a (? for info): Enter value for a: ");
    EXPECT_EQ(r.err, "      0 \n      1 \n      2 \n");
    // a long past 16 bits, and a string with a quote bound as a value
    r = qt({"-c", "100", "-a", "pef*c", "-q", "select numb from tsall000 where numb = :a or name = :b"},
           "A\nx' or 'a' = 'a\nL\n-2147483647\n");
    EXPECT_EQ(r.err, "-2147483647 \n");
    r = qt({"-c", "100", "-a", "pemc", "-q", "select numb from tsall000 where numb = :a"}, "!\n");
    EXPECT_EQ(r.out, "Enter type for a (? for info): ");
    // the failed execute stops the statement's actions before m, with the
    // number of a query that cannot run
    EXPECT_EQ(r.err, "[0] Get value of extern var 'a' failed\nsql_exec failed (errno 301)\n");
    EXPECT_EQ(r.status, 0);
}

TEST_F(Query, ParseModeLimitsTimeOutsAndTransactionLetters)
{
    auto r = qt({"-c", "100", "-p", "1", "-q", "select numb from tsall000"});
    EXPECT_EQ(r.out, "ParseMode 1 ret 0\n");
    EXPECT_EQ(r.status, 0);
    write("script", "select numb from tsall000;\nselect nothing from tsall000;\n");
    r = qt({"-p", "1", "-f", path("script")});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.substr(0, 18), "ParseMode 1 Ret 0\n");
    EXPECT_NE(r.out.find("ParseMode 1 Ret -1\n"), std::string::npos) << r.out;
    // -b and d limit the result set, o sets the time-out, n t a are taken
    r = qt({"-c", "100", "-b", "2", "-t", "30", "-a", "pd1o5ef2mn7tac", "-q",
            "select numb from tsall000 where numb < 3 order by numb"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "-2147483647 \n      0 \nSqlGetError: errno 0 errmsg ''\n");
    // a retry point saved after the execute: the query runs again
    r = qt({"-c", "100", "-a", "pesf1rf1c", "-q", "select numb from tsall000 where numb = 2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("      2 \n"), std::string::npos) << r.err;
}

// A cursor read in blocks of five while its next block is asked for ahead:
// fetches of 7 and 3 rows with a commit and an abort between them, the rest,
// and a second query after it, give sqlite3's rows of the file, each once,
// in order; a query closed after one row leaves the next one right.
TEST_F(Query, FetchesAroundACommitAndAnAbortGiveSqlitesRowsInOrder)
{
    write("more.dump", standard_dump(18, "100", 5));
    auto post = run("vdbpost", {"-A", "-I", path("more.dump")});
    ASSERT_EQ(post.status, 0) << post.err;
    // sqlite3's keys as querytool prints them, and how many.
    auto printed = [&](const std::string &where, int *count) {
        auto ref = db.sql("select t_numb from ttsall000100 " + where + " order by t_numb;");
        EXPECT_EQ(ref.status, 0) << ref.err;
        std::string text, key;
        *count = 0;
        for (std::istringstream in(ref.out); std::getline(in, key); ++*count) {
            char line[32];
            std::snprintf(line, sizeof line, "%7d \n", std::atoi(key.c_str()));
            text += line;
        }
        return text;
    };
    int rows = 0, later = 0;
    std::string all = printed("", &rows), over = printed("where t_numb > 20", &later);
    ASSERT_EQ(rows, 23);
    ASSERT_GT(later, 0);
    auto r = qt({"-c", "100", "-o", path("out"), "-a", "pef7tf3af*c", "-q", "select numb from tsall000 order by numb"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slurp(path("out")), all);
    write("script", "@pef0c select numb from tsall000 order by numb;\n"
                    "@pef* select numb from tsall000 where numb > 20 order by numb\n");
    r = qt({"-c", "100", "-o", path("out"), "-f", path("script")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(slurp(path("out")), all.substr(0, all.find('\n') + 1) + over);
}

// A whole row selected for update: every column printed, the row under a
// delayed lock of its table's cursor.
TEST_F(Query, RowsSelectedForUpdateGetADelayedLock)
{
    auto r = qt({"-c", "100", "-o", path("out"), "-a", "pef*c", "-q",
                 "select for update tsall000.* from tsall000 where numb = 1"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Return of dlock: 1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Dump delayed locks of tsall000100"), std::string::npos) << r.err;
    std::string out = slurp(path("out"));
    EXPECT_EQ(out.substr(0, 8), "      1 ") << out;
    EXPECT_NE(out.find("'ab ' '#1 ' '   ' "), std::string::npos) << out;
}

// The values of a fetch as printf prints them: longs "%7d ", shorts "%5d ",
// bytes "%3d ", doubles and floats "%-4.4f " (rounded from their exact
// binary value, ties to even), for random values of every magnitude and
// the edges: signed zeros, ties, the smallest numbers, and those too large
// for a plain fixed-point text.
TEST_F(Query, FetchedNumbersArePrintedAsPrintfPrintsThem)
{
    const unsigned seed = 20261228;
    std::mt19937_64 random(seed);
    // (the database keeps no negative zero: -1e-300 is the negative value printed as -0.0000)
    std::vector<double> doubles = {0.0,     0.03125,  0.09375, -0.03125, 2.5,     0.00005, -0.00005,
                                   1e-300,  -1e-300, 4.9e-324, 0.5,     1.00005,  -2.5e-5, 123456.78905,
                                   999999999999999.9, -999999999999999.9, 1e15, -1e15, 1e300, 9.87654321e22,
                                   0.99995, 9999.99995, std::ldexp(1.0, -20)};
    while (doubles.size() < 400) {
        uint64_t mantissa = (random() >> 11) | (uint64_t(1) << 52);
        int exponent = int(random() % 92) - 92;   // about 1e-12 to 5e14
        double d = std::ldexp(double(mantissa), exponent);
        doubles.push_back(random() % 2 ? -d : d);
    }
    std::string sql = "create temp table x as select * from ttsall000100 where t_numb = 1; delete from ttsall000100;";
    // The printed row of each key, in key order (the query's order).
    std::map<int32_t, std::string> want_rows;
    char line[1024];
    for (size_t i = 0; i < doubles.size(); ++i) {
        int32_t numb = (int32_t(random() % 4000000) - 2000000) / 1000 * 1000 + int32_t(i);
        if (i == 1 || i == 2) numb = i == 1 ? -2147483647 : 2147483647;
        int shrt = int(random() % 65535) - 32767;
        int byte = int(random() % 128);
        float flt = float(doubles[i] / double(1 + random() % 1000));
        if (!std::isfinite(flt)) flt = 1.5f;
        if (flt == 0) flt = 0;   // no negative zero either
        char values[256];
        std::snprintf(values, sizeof values,
                      "update x set t_numb = %d, t_dbl = %.17g, t_flt = %.9g, t_shrt = %d, t_byte = %d;", numb,
                      doubles[i], double(flt), shrt, byte);
        sql += values;
        sql += "insert into ttsall000100 select * from x;";
        std::snprintf(line, sizeof line, "%7d %-4.4f %-4.4f %5d %3d \n", numb, doubles[i], double(flt), shrt, byte);
        want_rows[numb] = line;
    }
    ASSERT_EQ(db.sql(sql).status, 0);
    std::string want;
    for (const auto &[numb, text] : want_rows) want += text;
    auto r = qt({"-c", "100", "-o", path("out"), "-a", "pef*c", "-q",
                 "select numb, dbl, flt, shrt, byte from tsall000 order by numb"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::string got = slurp(path("out"));
    EXPECT_EQ(got, want) << "seed " << seed;
}

TEST_F(Query, BadCommandLinesAndFiles)
{
    std::string prog = vse_test::bin_dir() + "/querytool";
    auto r = run_program(prog, {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Wrong usage of " + prog + ":\n" + usage_text(prog));
    for (const char *o : {"-u", "-U", "-Z"}) {
        r = run_program(prog, {o});
        EXPECT_EQ(r.status, 0) << o;
        EXPECT_EQ(r.out, usage_text(prog)) << o;
    }
    r = run_program(prog, {"-v"});
    EXPECT_EQ(r.status, 0);
    r = qt({"-f", path("nosuch")});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Can't open '" + path("nosuch") + "' (error 2)\n");
    r = qt({"-c", "100", "-o", path("no/dir/out"), "-q", "select numb from tsall000 where numb = 2"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Open of " + path("no/dir/out") + " failed (errno 2).\n      2 \n");
    // an unterminated quote or parenthesis ends the script, no crash
    write("broken", "@pef* select numb from tsall000 where name = 'abc;\n(select");
    r = qt({"-c", "100", "-f", path("broken")});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("sql_parse failed"), std::string::npos) << r.err;
}

}  // namespace
