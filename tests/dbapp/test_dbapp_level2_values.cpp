// The values of a 4GL program's queries when the database evaluates them:
// at Level 2 of dbdrv_ifx and on dbdrv_ora the statements the query server
// hands over select what the query server selects itself at Level 1 and
// what sqlite3 selects over the same rows: dates in IN and NOT IN lists,
// division, comparison values longer than their column (also when one
// statement runs again with other values), grouped rows ordered by the
// number of a select item; float and double columns read back as they were
// written; a select for update locks through its statement; the reference
// check of a row is answered by the driver. Each program creates its tables
// through the driver, fills them with db.insert, commits and runs its
// queries; sqlite3 answers the same queries over a file of the same rows,
// and Python rounds the floats. The seed is printed on failure
// (DBAPP_VALUES_SEED repeats a run, DBAPP_VALUES_LOGS adds the driver logs and
// their SQL).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace fs = std::filesystem;

namespace {

enum Site { LEVEL1, LEVEL2, ORACLE };
const Site all_sites[] = {LEVEL1, LEVEL2, ORACLE};

const char *site_name(Site s) { return s == LEVEL1 ? "Level 1" : s == LEVEL2 ? "Level 2" : "dbdrv_ora"; }

uint32_t values_seed()
{
    static uint32_t seed = [] {
        const char *v = std::getenv("DBAPP_VALUES_SEED");
        // Fixed unless asked for, so that the suite's runs are repeatable.
        if (!v || !*v) return 20250611u;
        return std::string(v) == "random" ? std::random_device{}() : static_cast<uint32_t>(std::strtoul(v, nullptr, 10));
    }();
    return seed;
}

// One row of each table as the program inserts it and sqlite3 holds it.
struct ValRow {
    int numb, grp, val, dt;
    std::string tag, fl, db;   // the floating values as the program writes them
};
struct WgtRow {
    int numb, grp, wt;
};

struct Data {
    std::vector<ValRow> vals;
    std::vector<WgtRow> wgts;
    std::vector<int> days;         // the distinct dates of the rows
    std::vector<std::string> tags; // the distinct tags
};

const char *const float_texts[] = {"3.5", "2.5", "1e-30", "0.1", "-7.25", "123456.789", "0", "-0.5", "9.5e31",
                                   "1.17549435e-38", "16777217"};
const char *const double_texts[] = {"1.0e70", "-2.5e-300", "0.1", "3.5", "-123456789.125", "0", "1e15", "1.64",
                                    "123456.75", "1.64"};

Data make_data(uint32_t seed)
{
    std::mt19937 g(seed);
    Data d;
    for (int i = 0; i < 12; ++i) d.days.push_back(739000 + static_cast<int>(g() % 400));
    const char *letters = "abc";
    for (int i = 0; i < 10; ++i) {
        std::string t;
        size_t len = 1 + g() % 6;
        for (size_t k = 0; k < len; ++k) t += letters[g() % 3];
        d.tags.push_back(t);
    }
    d.tags.push_back("abcdef");
    for (int n = 1; n <= 80; ++n) {
        ValRow r;
        r.numb = n;
        r.grp = 1 + static_cast<int>(g() % 5);
        r.val = static_cast<int>(g() % 61) - 30;
        r.dt = d.days[g() % d.days.size()];
        r.tag = d.tags[g() % d.tags.size()];
        size_t nf = sizeof float_texts / sizeof *float_texts, nd = sizeof double_texts / sizeof *double_texts;
        if (static_cast<size_t>(n) <= nf) {
            r.fl = float_texts[n - 1];
        } else {
            char b[32];
            std::snprintf(b, sizeof b, "%.6g", (static_cast<int>(g() % 200001) - 100000) / 997.0);
            r.fl = b;
        }
        if (static_cast<size_t>(n) <= nd) {
            r.db = double_texts[n - 1];
        } else {
            char b[40];
            std::snprintf(b, sizeof b, "%.15g", (static_cast<double>(g()) - 2147483648.0) / 4093.0);
            r.db = b;
        }
        d.vals.push_back(r);
    }
    for (int n = 1; n <= 30; ++n) d.wgts.push_back({n, 1 + static_cast<int>(g() % 5), static_cast<int>(g() % 7) * 5});
    return d;
}

// The dictionaries of the two tables: tsval000 (numb, grp, val, a tag of 6,
// a date, a float, a double; keyed by numb, grp indexed with duplicates)
// and tswgt000 (numb, grp, wt).
void dictionaries(vse_test::DbRoot &db)
{
    using dbapp::nm;
    db.domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\nD\n:NAME:tstag\n:TYPE:s\n:CLEN:6\nD\n:NAME:tsdate\n:TYPE:t\n"
                     "D\n:NAME:tsflt\n:TYPE:f\nD\n:NAME:tsdbl\n:TYPE:d\n");
    db.table_dump("tsval000", "F\n:NAME:tsval000.numb\n:DOMA:tsnumb\nF\n:NAME:tsval000.grp\n:DOMA:tsnumb\n"
                              "F\n:NAME:tsval000.val\n:DOMA:tsnumb\nF\n:NAME:tsval000.tag\n:DOMA:tstag\n"
                              "F\n:NAME:tsval000.dt\n:DOMA:tsdate\nF\n:NAME:tsval000.fl\n:DOMA:tsflt\n"
                              "F\n:NAME:tsval000.db\n:DOMA:tsdbl\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tsval000.numb") + "\n"
                              "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm("tsval000.grp") + "\n");
    db.table_dump("tswgt000", "F\n:NAME:tswgt000.numb\n:DOMA:tsnumb\nF\n:NAME:tswgt000.grp\n:DOMA:tsnumb\n"
                              "F\n:NAME:tswgt000.wt\n:DOMA:tsnumb\n"
                              "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tswgt000.numb") + "\n");
}

// The program's prelude: its functions, then its tables created by the
// driver and filled.
std::string fill_program(const Data &d, const std::string &functions = "")
{
    std::ostringstream p;
    p << "table ttsval000\ntable ttswgt000\nlong k, g, w, n1, n2, r\ndouble x, y\nstring v(20)\n" << functions
      << "function main()\n{\n"
         "  r = db.create.table(ttsval000)\n  if r <> 0 then\n    vsh.mesg$(sprintf$(\"create %d\", r))\n  endif\n"
         "  r = db.create.table(ttswgt000)\n  if r <> 0 then\n    vsh.mesg$(sprintf$(\"create %d\", r))\n  endif\n"
         "  r = commit.transaction()\n";
    for (const ValRow &r : d.vals)
        p << "  tsval000.numb = " << r.numb << "\n  tsval000.grp = " << r.grp << "\n  tsval000.val = " << r.val
          << "\n  tsval000.tag = \"" << r.tag << "\"\n  tsval000.dt = " << r.dt << "\n  tsval000.fl = " << r.fl
          << "\n  tsval000.db = " << r.db << "\n  r = db.insert(ttsval000)\n"
          << "  if r <> 0 then\n    vsh.mesg$(sprintf$(\"insert %d: %d\", " << r.numb << ", r))\n  endif\n";
    for (const WgtRow &r : d.wgts)
        p << "  tswgt000.numb = " << r.numb << "\n  tswgt000.grp = " << r.grp << "\n  tswgt000.wt = " << r.wt
          << "\n  r = db.insert(ttswgt000)\n";
    p << "  r = commit.transaction()\n  if r <> 0 then\n    vsh.mesg$(sprintf$(\"commit %d\", r))\n  endif\n";
    return p.str();
}

// One query: its 4GL select (the host variables it sets first, the select
// list with its variables, the rest), the variables it prints, and the
// same query for sqlite3 over the tables v and w.
struct Query {
    std::string setup, fourgl, print, sqlite;
};

// The 4GL text of a query's run: every row printed, an error with e. A
// query without a select of its own is a call of one of the program's
// functions, which is given the tag for "#".
std::string query_text(const Query &q, int n)
{
    std::string tag = "q" + std::to_string(n);
    if (q.fourgl.empty()) {
        std::string call = q.setup;
        call.replace(call.find('#'), 1, tag);
        return call;
    }
    return q.setup + "  " + q.fourgl + "\n  selectdo\n    vsh.mesg$(sprintf$(\"" + tag + q.print +
           "))\n  selecterror\n    vsh.mesg$(sprintf$(\"" + tag + " error %d\", e))\n  endselect\n";
}

// A file of the tables for sqlite3 (v: tsval000, w: tswgt000).
std::string reference_tables(const Data &d)
{
    std::string s = "create table v (numb integer, grp integer, val integer, tag text collate rtrim, dt integer,"
                    " fl real, db real);\ncreate table w (numb integer, grp integer, wt integer);\n";
    for (const ValRow &r : d.vals)
        s += "insert into v values (" + std::to_string(r.numb) + ", " + std::to_string(r.grp) + ", " +
             std::to_string(r.val) + ", '" + r.tag + "', " + std::to_string(r.dt) + ", " + r.fl + ", " + r.db + ");\n";
    for (const WgtRow &r : d.wgts)
        s += "insert into w values (" + std::to_string(r.numb) + ", " + std::to_string(r.grp) + ", " +
             std::to_string(r.wt) + ");\n";
    return s;
}

// What sqlite3 prints for the queries, "q<n> ..." per row, in order.
std::string reference_rows(const vse_test::DbRoot &db, const Data &d, const std::vector<Query> &queries)
{
    std::string script = reference_tables(d);
    for (size_t i = 0; i < queries.size(); ++i) script += queries[i].sqlite + ";\n";
    std::string file = db.root().path("reference.db");
    fs::remove(file);
    auto r = vse_test::run_program("/usr/bin/sqlite3", {"-batch", "-separator", " ", file}, script);
    EXPECT_EQ(r.status, 0) << r.err;
    return r.out;
}

// The lines of each query's tag ("q7 4", "q7 9" ...) as one line of their
// values ("4|9").
std::map<std::string, std::string> by_query(const std::string &text)
{
    std::map<std::string, std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        size_t blank = line.find(' ');
        std::string tag = line.substr(0, blank), &to = out[tag];
        to += (to.empty() ? "" : "|") + (blank == std::string::npos ? "" : line.substr(blank + 1));
    }
    return out;
}

// A root for a site: the dictionaries, and for dbdrv_ora the stand-in's
// Oracle home with the database. The environment of the program's run.
std::map<std::string, std::string> site_root(vse_test::DbRoot &db, Site site, const std::string &resources = "")
{
    dictionaries(db);
    if (site == ORACLE) {
        std::string home;
        std::string problem = dbapp::oracle_root(db, &home, resources);
        EXPECT_EQ(problem, "");
        return {};
    }
    return {{"INF_LEVEL1", site == LEVEL1 ? "1" : "0"}};
}

// Runs the program made of the fill and the queries at a site and compares
// every query's rows with sqlite3's; extra is more of the program's text
// after the fill (the float reads), extra_want what that must print first;
// oracle_resources more lines of dbdrv_ora's resources.
void expect_rows_of_sqlite(Site site, const std::string &name, const std::vector<Query> &queries,
                           const std::string &extra = "", const std::string &extra_want = "",
                           const std::string &functions = "", const std::string &oracle_resources = "")
{
    SCOPED_TRACE(std::string(site_name(site)) + ", seed " + std::to_string(values_seed()));
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    auto env = site_root(db, site, oracle_resources);
    Data d = make_data(values_seed());
    std::string program = fill_program(d, functions) + extra;
    for (size_t i = 0; i < queries.size(); ++i) program += query_text(queries[i], static_cast<int>(i));
    program += "  exit()\n}\n";
    ASSERT_TRUE(dbapp::compiled(db, name, program));
    if (const char *logs = std::getenv("DBAPP_VALUES_LOGS")) {
        env["DBSLOG"] = logs[0] == '0' ? logs : "0400";   // the log classes, in octal
        env["DBSLOG_NAME"] = db.root().path("log/dbs_sql.log");
    }
    auto r = dbapp::run(db, name, env);
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    std::string want = reference_rows(db, d, queries);
    std::string messages = r.messages;
    if (!extra_want.empty()) {
        EXPECT_EQ(messages.substr(0, extra_want.size()), extra_want) << r.log;
        messages.erase(0, std::min(messages.size(), extra_want.size()));
    }
    auto got = by_query(messages), expected = by_query(want);
    int failures = 0;
    for (size_t i = 0; i < queries.size() && failures < 5; ++i) {
        std::string tag = "q" + std::to_string(i);
        if (got[tag] == expected[tag]) continue;
        ++failures;
        ADD_FAILURE() << queries[i].setup << queries[i].fourgl << "\nsqlite3: " << queries[i].sqlite << "\ngot:  "
                      << got[tag] << "\nwant: " << expected[tag];
    }
    for (const auto &[tag, lines] : got)
        if ((tag[0] != 'q' || !expected.count(tag)) && failures < 5) {
            ++failures;
            ADD_FAILURE() << "unexpected messages: " << tag << " " << lines << "\n" << r.log;
        }
    if (failures && std::getenv("DBAPP_VALUES_LOGS")) ADD_FAILURE() << r.log << db.driver_log();
}

std::string list_of(const std::vector<int> &v)
{
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ", ") + std::to_string(x);
    return s;
}

// Numbers of the rows, in order: the select list of most queries.
Query numbers(const std::string &where, const std::string &lite_where)
{
    return {"", "select t.numb:k from tsval000 t where " + where + " order by t.numb", " %d\", k",
            "select 'q#', numb from v t where " + lite_where + " order by numb"};
}

// The tags of the queries (q0, q1 ...) are filled in by number.
std::vector<Query> numbered(std::vector<Query> qs)
{
    for (size_t i = 0; i < qs.size(); ++i) {
        std::string &s = qs[i].sqlite;
        size_t at = s.find("'q#'");
        if (at != std::string::npos) s.replace(at, 4, "'q" + std::to_string(i) + "'");
    }
    return qs;
}

}  // namespace

// Dates in IN and NOT IN lists are day counts like the stored dates: random
// lists of days the rows hold and days they do not.
TEST(DbAppLevel2Values, DatesInInListsAreTheStoredDays)
{
    Data d = make_data(values_seed());
    std::mt19937 g(values_seed() + 1);
    std::vector<Query> qs;
    for (int n = 0; n < 24; ++n) {
        std::vector<int> list;
        size_t len = 1 + g() % 5;
        for (size_t k = 0; k < len; ++k)
            list.push_back(g() % 3 ? d.days[g() % d.days.size()] : 5 + static_cast<int>(g() % 739999));
        bool neg = n % 2;
        std::string op = neg ? " not in (" : " in (";
        std::string extra = n % 3 == 2 ? " and t.grp <> 3" : "";
        qs.push_back(numbers("t.dt" + op + list_of(list) + ")" + extra, "dt" + op + list_of(list) + ")" + extra));
    }
    qs = numbered(qs);
    for (Site s : all_sites) expect_rows_of_sqlite(s, "dates", qs);
}

// IN lists longer than the binds one statement takes: the query server
// evaluates them over the rows the statement gives, whatever else the
// statement binds.
TEST(DbAppLevel2Values, InListsLongerThanAStatementTakesGiveAllTheirRows)
{
    Data d = make_data(values_seed());
    std::mt19937 g(values_seed() + 5);
    // 600 distinct values each (a list keeps one of each value): every
    // second number, every third day of which some the rows hold, texts of
    // which the tags are some.
    std::vector<int> numbers_list, days;
    for (int i = 0; i < 600; ++i) {
        numbers_list.push_back(2 * i + static_cast<int>(g() % 2));
        days.push_back(i < static_cast<int>(d.days.size()) && i % 2 ? d.days[static_cast<size_t>(i)] : 600000 + 3 * i);
    }
    std::string texts;
    for (int i = 0; i < 600; ++i)
        texts += std::string(i ? ", '" : "'") + (i < static_cast<int>(d.tags.size()) ? d.tags[static_cast<size_t>(i)] : "z" + std::to_string(i)) + "'";
    std::string n = list_of(numbers_list), t = list_of(days);
    std::vector<Query> qs = {
        numbers("t.numb in (" + n + ")", "numb in (" + n + ")"),
        numbers("t.numb not in (" + n + ") and t.val > 0", "numb not in (" + n + ") and val > 0"),
        numbers("t.dt in (" + t + ") and t.grp in (1, 2, 4)", "dt in (" + t + ") and grp in (1, 2, 4)"),
        numbers("t.tag in (" + texts + ") or t.val = 7", "tag in (" + texts + ") or val = 7"),
    };
    qs = numbered(qs);
    for (Site s : all_sites) expect_rows_of_sqlite(s, "longin", qs);
}

// "/" divides as doubles: 7 / 2 is 3.5 and -15 / 7 is not -2, whatever
// the database does with two integers.
TEST(DbAppLevel2Values, DivisionIsTakenInDoubles)
{
    std::mt19937 g(values_seed() + 2);
    const int divisors[] = {-7, -5, -3, -2, 2, 3, 4, 7};
    const char *ops[] = {"=", "<>", "<", "<=", ">", ">="};
    std::vector<Query> qs;
    qs.push_back(numbers("t.val / 7 = -2", "val * 1.0 / 7 = -2"));
    qs.push_back(numbers("t.val / 2 = 3.5", "val * 1.0 / 2 = 3.5"));
    for (int n = 0; n < 30; ++n) {
        int k = divisors[g() % 8], c = static_cast<int>(g() % 21) - 10;
        std::string op = ops[g() % 6];
        std::string cs = std::to_string(c);
        switch (n % 3) {
        case 0: qs.push_back(numbers("t.val / " + std::to_string(k) + " " + op + " " + cs,
                                     "val * 1.0 / " + std::to_string(k) + " " + op + " " + cs)); break;
        case 1: qs.push_back(numbers("t.val / t.grp " + op + " " + cs, "val * 1.0 / grp " + op + " " + cs)); break;
        default:
            qs.push_back(numbers("(t.val + " + std::to_string(k) + ") / t.grp " + op + " t.grp - " + std::to_string(c % 3),
                                 "(val + " + std::to_string(k) + ") * 1.0 / grp " + op + " grp - " + std::to_string(c % 3)));
        }
    }
    qs = numbered(qs);
    for (Site s : all_sites) expect_rows_of_sqlite(s, "divide", qs);
}

// A comparison value longer than the column never equals it, as a literal
// and as a host variable; trailing blanks are not significant; the order
// of a longer value is the order of its whole text.
TEST(DbAppLevel2Values, ComparisonValuesLongerThanTheColumnAreWhole)
{
    Data d = make_data(values_seed());
    std::mt19937 g(values_seed() + 3);
    const char *ops[] = {"=", "<>", "<", "<=", ">", ">="};
    std::vector<Query> qs;
    auto add = [&](const std::string &value, const std::string &op, bool host) {
        std::string lite = "tag " + op + " '" + value + "'";
        if (host)
            qs.push_back({"  v = \"" + value + "\"\n", "select t.numb:k from tsval000 t where t.tag " + op +
                          " :v order by t.numb", " %d\", k", "select 'q#', numb from v t where " + lite + " order by numb"});
        else
            qs.push_back(numbers("t.tag " + op + " '" + value + "'", lite));
    };
    add("abcdefgh", "=", false);
    add("abcdefXYZ", "=", true);
    add("abcdef  ", "=", false);
    add("abcdef   ", "=", true);
    for (int n = 0; n < 30; ++n) {
        std::string value = d.tags[g() % d.tags.size()];
        size_t more = g() % 5;
        for (size_t k = 0; k < more; ++k) value += "abcz"[g() % 4];
        add(value, ops[g() % 6], n % 2 == 1);
    }
    // One statement executed again with values that outgrow the column and
    // come back into it.
    for (const char *value : {"abcdef", "abcdefgh", "ab", "abcdefXYZ", "abcdef   ", "abcdefghijklmnopq", "c"})
        qs.push_back({std::string("  longer(\"") + value + "\", \"#\")\n", "", "",
                      std::string("select 'q#', numb from v t where tag = '") + value + "' order by numb"});
    qs = numbered(qs);
    const char *functions = R"(long h
function longer(string s(20), string tag(8))
{
  long r2
  if h = 0 then
    h = sql.parse("select t.numb:k from tsval000 t where t.tag = :v order by t.numb")
    r2 = sql.select.bind(h, "k", k)
  endif
  v = s
  r2 = sql.where.bind(h, "v", v)
  r2 = sql.exec(h)
  while r2 = 0
    r2 = sql.fetch(h)
    if r2 = 0 then
      vsh.mesg$(sprintf$("%s %d", strip$(tag), k))
    endif
  endwhile
  if r2 <> 110 and r2 <> 111 then
    vsh.mesg$(sprintf$("%s error %d e %d", strip$(tag), r2, e))
  endif
}
)";
    for (Site s : all_sites) expect_rows_of_sqlite(s, "longer", qs, "", "", functions);
}

// ORDER BY n names the n-th select item, an aggregate too, also when the
// grouped rows come from a join and a plain item names the same column.
// The database groups and orders (Level 2 and dbdrv_ora); the count is
// selected but not ordered by.
TEST(DbAppLevel2Values, GroupedRowsAreOrderedByTheNumberedSelectItem)
{
    std::mt19937 g(values_seed() + 4);
    std::vector<Query> qs;
    // sqlite3's items are one further on: its first column is the tag.
    auto add = [&](const std::vector<std::pair<int, bool>> &items, const std::string &where) {
        std::string order, lite;
        for (auto [item, desc] : items) {
            order += (order.empty() ? "" : ", ") + std::to_string(item) + (desc ? " desc" : "");
            lite += (lite.empty() ? "" : ", ") + std::to_string(item + 1) + (desc ? " desc" : "");
        }
        qs.push_back({"", "select a.grp:g, b.wt:w, sum(b.wt):n1, count(*):n2 from tsval000 a, tswgt000 b where a.grp = b.grp" +
                          where + " group by a.grp, b.wt order by " + order,
                      " %d %d %d %d\", g, w, n1, n2",
                      "select 'q#', a.grp, b.wt, sum(b.wt), count(*) from v a, w b where a.grp = b.grp" + where +
                          " group by a.grp, b.wt order by " + lite});
    };
    add({{3, false}, {1, false}, {2, false}}, "");
    add({{3, true}, {1, false}, {2, false}}, "");
    add({{3, false}, {2, true}, {1, false}}, " and a.val > 0");
    add({{2, true}, {1, true}}, "");
    for (int n = 0; n < 12; ++n) {
        std::vector<int> numbers = {1, 2, 3};
        std::shuffle(numbers.begin(), numbers.end(), g);
        std::vector<std::pair<int, bool>> items;
        for (int i : numbers) items.push_back({i, g() % 2 == 1});
        add(items, n % 2 ? " and a.val < " + std::to_string(static_cast<int>(g() % 20) - 10) : "");
    }
    qs = numbered(qs);
    for (Site s : {LEVEL2, ORACLE}) expect_rows_of_sqlite(s, "grporder", qs);
}

// AVG of an integer column is the integer sum divided by the count,
// truncated toward zero, wherever the database computes it: a grouped
// item, an item of a whole table, a HAVING operand and a scalar subquery
// (plain and correlated) compared with a column.
TEST(DbAppLevel2Values, AveragesOfIntegersAreTruncated)
{
    std::vector<Query> qs = {
        {"", "select t.grp:g, avg(t.val):n1, count(*):n2 from tsval000 t group by t.grp order by t.grp",
         " %d %d %d\", g, n1, n2", "select 'q#', grp, sum(val) / count(val), count(*) from v group by grp order by grp"},
        {"", "select avg(t.val):n1, avg(t.numb):n2 from tsval000 t where t.val <> 0", " %d %d\", n1, n2",
         "select 'q#', sum(val) / count(val), sum(numb) / count(numb) from v where val <> 0"},
        {"", "select t.grp:g, avg(t.val):n1 from tsval000 t group by t.grp having avg(t.val) < 0 order by 1",
         " %d %d\", g, n1",
         "select 'q#', grp, sum(val) / count(val) from v group by grp having sum(val) / count(val) < 0 order by 2"},
        {"", "select t.grp:g, avg(t.val):n1 from tsval000 t group by t.grp order by 2 desc, 1",
         " %d %d\", g, n1",
         "select 'q#', grp, sum(val) / count(val) from v group by grp order by 3 desc, 2"},
    };
    const char *ops[] = {"=", "<", ">=", "<>"};
    for (int i = 0; i < 4; ++i) {
        std::string op = ops[i], lim = std::to_string(5 * i);
        qs.push_back(numbers("t.val " + op + " (select avg(w.wt) from tswgt000 w where w.wt > " + lim + ")",
                             "val " + op + " (select sum(wt) / count(wt) from w where wt > " + lim + ")"));
        qs.push_back(numbers("t.val " + op + " (select avg(w.wt) from tswgt000 w where w.grp = t.grp)",
                             "val " + op + " (select sum(wt) / count(wt) from w where w.grp = t.grp)"));
        qs.push_back(numbers("t.grp " + op + " (select avg(u.grp) from tsval000 u where u.val > " + lim + ")",
                             "grp " + op + " (select sum(grp) / count(grp) from v u where u.val > " + lim + ")"));
    }
    qs = numbered(qs);
    for (Site s : {LEVEL2, ORACLE}) expect_rows_of_sqlite(s, "average", qs);
}

// HAVING compares a group's dates and texts as the column holds them: a
// date (the grouping column or its MIN and MAX) as the stored day, a text
// (the grouping column or its MIN and MAX) without trailing blanks.
TEST(DbAppLevel2Values, HavingComparesDatesAndTextsAsTheirColumn)
{
    Data d = make_data(values_seed());
    std::mt19937 g(values_seed() + 6);
    std::vector<Query> qs;
    const char *ops[] = {"=", "<>", "<", "<=", ">", ">="};
    // The grouping column, or the grouping column grp with an aggregate
    // item: the item is selected (HAVING names select items).
    auto by_column = [&](const std::string &column, const std::string &op, const std::string &value,
                         const std::string &lite_value) {
        bool text = column == "tag";
        qs.push_back({"", "select t." + column + (text ? ":v" : ":g") + ", count(*):n1 from tsval000 t group by t." +
                              column + " having t." + column + " " + op + " " + value + " order by 1",
                      text ? " %s %d\", strip$(v), n1" : " %d %d\", g, n1",
                      "select 'q#', " + column + ", count(*) from v t group by " + column + " having " + column + " " +
                          op + " " + lite_value + " order by 2"});
    };
    auto by_aggregate = [&](const std::string &agg, const std::string &op, const std::string &value,
                            const std::string &lite_value) {
        bool text = agg.find("tag") != std::string::npos;
        std::string lite_agg = agg;
        lite_agg.erase(lite_agg.find("t."), 2);
        qs.push_back({"", "select t.grp:g, " + agg + (text ? ":v" : ":n2") + ", count(*):n1 from tsval000 t group by t.grp"
                              " having " + agg + " " + op + " " + value + " order by 1",
                      text ? " %d %s %d\", g, strip$(v), n1" : " %d %d %d\", g, n2, n1",
                      "select 'q#', grp, " + lite_agg + ", count(*) from v t group by grp having " + lite_agg +
                          (text ? " collate rtrim " : " ") + op + " " + lite_value + " order by 2"});
    };
    for (int n = 0; n < 8; ++n) {
        std::string day = std::to_string(d.days[g() % d.days.size()] + static_cast<int>(g() % 3) - 1);
        by_column("dt", ops[g() % 6], day, day);
        by_aggregate(n % 2 ? "min(t.dt)" : "max(t.dt)", ops[g() % 6], day, day);
    }
    for (int n = 0; n < 8; ++n) {
        std::string tag = d.tags[g() % d.tags.size()];
        by_column("tag", ops[g() % 6], "\"" + tag + "\"", "'" + tag + "'");
        by_aggregate(n % 2 ? "min(t.tag)" : "max(t.tag)", ops[g() % 6], "\"" + tag + "\"", "'" + tag + "'");
    }
    // Each group's own least and greatest tag: equal to it, not beyond it.
    std::map<int, std::pair<std::string, std::string>> range;
    for (const ValRow &r : d.vals) {
        auto [it, fresh] = range.try_emplace(r.grp, r.tag, r.tag);
        it->second.first = std::min(it->second.first, r.tag);
        it->second.second = std::max(it->second.second, r.tag);
    }
    for (const std::string &tag : d.tags)
        for (const char *op : {">", "="})
            qs.push_back({"", "select t.tag:v, min(t.tag):n2, count(*):n1 from tsval000 t group by t.tag having min(t.tag) " +
                                  std::string(op) + " \"" + tag + "\" order by 1",
                          " %s %d\", strip$(v), n1",
                          "select 'q#', tag, count(*) from v t group by tag having min(tag) collate rtrim " +
                              std::string(op) + " '" + tag + "' order by 2"});
    for (const auto &[grp, least_most] : range) {
        const std::string &least = least_most.first, &most = least_most.second;
        by_aggregate("min(t.tag)", grp % 2 ? ">" : "=", "\"" + least + "\"", "'" + least + "'");
        by_aggregate("max(t.tag)", grp % 2 ? "<" : ">=", "\"" + most + "\"", "'" + most + "'");
    }
    qs = numbered(qs);
    for (Site s : all_sites) expect_rows_of_sqlite(s, "having", qs);
}

// The values of an IN list are compared as the comparison of one value
// compares them: a text longer than the column is never in it, its
// trailing blanks are not significant.
TEST(DbAppLevel2Values, TextsOfInListsLongerThanTheColumnAreWhole)
{
    std::vector<Query> qs = {
        numbers("t.tag in (\"abcdefgh\")", "tag in ('abcdefgh')"),
        numbers("t.tag in (\"abcdefgh\", \"ab\", \"abcdefab\")", "tag in ('abcdefgh', 'ab', 'abcdefab')"),
        numbers("t.tag not in (\"abcdefgh\", \"abcdefa\")", "tag not in ('abcdefgh', 'abcdefa')"),
        numbers("t.tag in (\"abcdefgh\") or t.val = 7", "tag in ('abcdefgh') or val = 7"),
    };
    std::vector<Query> blanks = {
        numbers("t.tag in (\"abcdef   \")", "tag in ('abcdef   ')"),
        numbers("t.tag in (\"abcdef   \", \"a \")", "tag in ('abcdef   ', 'a ')"),
        numbers("t.tag not in (\"abcdef   \", \"abcdefgh\")", "tag not in ('abcdef   ', 'abcdefgh')"),
    };
    qs = numbered(qs);
    for (Site s : all_sites) expect_rows_of_sqlite(s, "inlong", qs);
    blanks = numbered(blanks);
    for (Site s : {LEVEL2, ORACLE}) expect_rows_of_sqlite(s, "inblank", blanks);
}

// A real compared with a column is the real it is: never cut to an
// integer column's integer, nor to a single for a double column.
TEST(DbAppLevel2Values, RealConstantsCompareAsTheRealsTheyAre)
{
    std::mt19937 g(values_seed() + 7);
    const char *ops[] = {"=", "<>", "<", "<=", ">", ">="};
    std::vector<Query> qs, doubles;
    // A double column without digits: the query server compares it rounded
    // to whole numbers, the database as it is.
    for (const char *v : {"0.1", "3.5", "1.64", "123456.75"})
        for (const char *op : {"=", "<=", ">"})
            doubles.push_back(numbers(std::string("t.db ") + op + " " + v, std::string("db ") + op + " " + v));
    for (int n = 0; n < 16; ++n) {
        std::string op = ops[g() % 6];
        int k = static_cast<int>(g() % 31);
        std::string real = std::to_string(k) + (g() % 2 ? ".5" : ".37");
        qs.push_back(numbers("t.val " + op + " " + real, "val " + op + " " + real));
        if (n % 4 == 0)
            qs.push_back(numbers("t.val between " + real + " and " + std::to_string(k + 5) + ".5",
                                 "val between " + real + " and " + std::to_string(k + 5) + ".5"));
    }
    qs = numbered(qs);
    for (Site s : all_sites) expect_rows_of_sqlite(s, "reals", qs);
    // An indexed integer column.
    for (const char *v : {"19.97", "20.5", "0.5", "79.99"})
        for (const char *op : {"=", "<", ">="})
            doubles.push_back(numbers(std::string("t.numb ") + op + " " + v, std::string("numb ") + op + " " + v));
    doubles = numbered(doubles);
    for (Site s : {LEVEL2, ORACLE}) expect_rows_of_sqlite(s, "realdb", doubles);
}

// Float and double columns read back with their fraction: by key as the
// single the column holds, against Python's rounding of each value to a
// single; through a query (which rounds a single to six decimals) in six
// decimals.
TEST(DbAppLevel2Values, FloatAndDoubleColumnsReadBackAsWritten)
{
    Data d = make_data(values_seed());
    std::string reads, rows;
    for (const ValRow &r : d.vals) {
        reads += "  tsval000.numb = " + std::to_string(r.numb) + "\n  r = db.eq(ttsval000)\n"
                 "  vsh.mesg$(sprintf$(\"eq %d %d %.9g %.15g\", tsval000.numb, r, tsval000.fl, tsval000.db))\n";
        rows += "(" + std::to_string(r.numb) + ", '" + r.fl + "', '" + r.db + "'),";
    }
    reads += "  r = commit.transaction()\n"
             "  select t.numb:k, t.fl:x, t.db:y from tsval000 t order by t.numb\n  selectdo\n"
             "    vsh.mesg$(sprintf$(\"row %d %.6g %.15g\", k, x, y))\n  selecterror\n"
             "    vsh.mesg$(sprintf$(\"row error %d\", e))\n  endselect\n";
    std::string script = "import struct\nrows = [" + rows + "]\n"
                         "single = lambda s: struct.unpack('<f', struct.pack('<f', float(s)))[0]\n"
                         "for n, f, d in rows: print('eq %d 0 %.9g %.15g' % (n, single(f), float(d)))\n"
                         "for n, f, d in rows: print('row %d %.6g %.15g' % (n, round(single(f), 6), float(d)))\n";
    auto py = vse_test::run_program("/usr/bin/python3", {"-c", script});
    ASSERT_EQ(py.status, 0) << py.err;
    for (Site s : all_sites) expect_rows_of_sqlite(s, "floats", {}, reads, py.out);
}

// A subquery on a table of another driver is answered by the client, and
// its rows reach the query as a set of values: as many as it has, more
// than one statement binds once the table has grown (the same statement
// executed again), all of them when the query is made for them.
TEST(DbAppLevel2Values, SetsOfASubqueryOfAnotherDriverGiveAllTheirRows)
{
    Data d = make_data(values_seed());
    std::ostringstream p;
    p << "table ttsval000\ntable ttswgt000\nlong r, k, n, h, h2\n"
         "function run(long handle, string tag(8))\n{\n  long r2\n  r2 = sql.exec(handle)\n  while r2 = 0\n"
         "    r2 = sql.fetch(handle)\n    if r2 = 0 then\n      vsh.mesg$(sprintf$(\"%s %d\", strip$(tag), k))\n"
         "    endif\n  endwhile\n  if r2 <> 110 and r2 <> 111 then\n"
         "    vsh.mesg$(sprintf$(\"%s error %d e %d\", strip$(tag), r2, e))\n  endif\n}\n"
         "function more(long first, long last)\n{\n  for n = first to last\n    tswgt000.numb = n\n"
         "    tswgt000.grp = n \\ 5\n    tswgt000.wt = n \\ 7\n    r = db.insert(ttswgt000)\n  endfor\n"
         "  r = commit.transaction()\n  if r <> 0 then\n    vsh.mesg$(sprintf$(\"commit %d\", r))\n  endif\n}\n"
         "function main()\n{\n  r = db.create.table(ttsval000)\n  r = db.create.table(ttswgt000)\n"
         "  r = commit.transaction()\n";
    for (const ValRow &r : d.vals)
        p << "  tsval000.numb = " << r.numb << "\n  tsval000.grp = " << r.grp << "\n  tsval000.val = " << r.val
          << "\n  r = db.insert(ttsval000)\n";
    p << "  r = commit.transaction()\n  more(1, 30)\n"
         "  h = sql.parse(\"select t.numb:k from tsval000 t where t.numb in (select w.numb from tswgt000 w where "
         "w.numb <> 17) and t.val <> 3 order by t.numb\")\n"
         "  r = sql.select.bind(h, \"k\", k)\n"
         "  h2 = sql.parse(\"select t.numb:k from tsval000 t where t.numb not in (select w.numb from tswgt000 w "
         "where w.wt <> 2) order by t.numb\")\n"
         "  r = sql.select.bind(h2, \"k\", k)\n"
         "  run(h, \"q0\")\n  run(h2, \"q1\")\n  more(31, 700)\n  run(h, \"q2\")\n  run(h2, \"q3\")\n"
         "  select t.numb:k from tsval000 t where t.numb in (select w.numb from tswgt000 w where w.numb > 20)"
         " order by t.numb\n  selectdo\n    vsh.mesg$(sprintf$(\"q4 %d\", k))\n  selecterror\n"
         "    vsh.mesg$(sprintf$(\"q4 error %d\", e))\n  endselect\n  exit()\n}\n";
    std::string script = reference_tables(d) + "delete from w;\n"
                         "with recursive c(n) as (select 1 union all select n + 1 from c where n < 700)"
                         " insert into w select n, n % 5, n % 7 from c;\n";
    const char *queries[] = {
        "select 'q0', numb from v where numb in (select numb from w where numb <> 17 and numb <= 30) and val <> 3",
        "select 'q1', numb from v where numb not in (select numb from w where wt <> 2 and numb <= 30)",
        "select 'q2', numb from v where numb in (select numb from w where numb <> 17) and val <> 3",
        "select 'q3', numb from v where numb not in (select numb from w where wt <> 2)",
        "select 'q4', numb from v where numb in (select numb from w where numb > 20)",
    };
    for (const char *q : queries) script += std::string(q) + " order by numb;\n";
    for (Site site : all_sites) {
        SCOPED_TRACE(std::string(site_name(site)) + ", seed " + std::to_string(values_seed()));
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        auto env = site_root(db, site);
        // tswgt000 lives with a driver of its own: dbdrv_ifx for the
        // Oracle site, a second dbdrv_ifx (informix2) otherwise.
        const std::string bin = vse_test::bin_dir();
        if (site == ORACLE) {
            db.root().write("lib/tabledef" VSE_RELEASE, "tswgt000::informix(" + db.group() + ")\n*::oracle(" + db.group() + ")\n");
            db.root().write("lib/ipc_info", "oracle p " + bin + "/dbdrv_ora\ninformix p " + bin + "/dbdrv_ifx\n");
        } else {
            db.root().write("lib/tabledef" VSE_RELEASE, "tswgt000::informix2(" + db.group() + ")\n*::informix(" + db.group() + ")\n");
            db.root().write("lib/ipc_info", "informix p " + bin + "/dbdrv_ifx\ninformix2 p " + bin + "/dbdrv_ifx\n");
        }
        ASSERT_TRUE(dbapp::compiled(db, "subqset", p.str()));
        auto r = dbapp::run(db, "subqset", env);
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        std::string file = db.root().path("reference.db");
        auto want = vse_test::run_program("/usr/bin/sqlite3", {"-batch", "-separator", " ", file}, script);
        ASSERT_EQ(want.status, 0) << want.err;
        auto got = by_query(r.messages), expected = by_query(want.out);
        for (const auto &[tag, rows] : expected) EXPECT_EQ(got[tag], rows) << tag << "\n" << r.log;
        for (const auto &[tag, rows] : got)
            if (!expected.count(tag)) ADD_FAILURE() << "unexpected messages: " << tag << " " << rows << "\n" << r.log;
    }
}

// Conditions whose SQL text the driver's buffer cannot hold (dbdrv_ora's
// set to 3000 bytes here; Informix takes at least 16000, which the 8 KB of
// a query text do not reach): the query server evaluates those over the
// rows of a statement that leaves them out, and a statement that holds
// them still takes them.
TEST(DbAppLevel2Values, ConditionsLongerThanTheSqlBufferGiveAllTheirRows)
{
    std::mt19937 g(values_seed() + 8);
    auto joined = [](const std::vector<std::string> &terms, const char *with) {
        std::string s;
        for (const std::string &t : terms) s += (s.empty() ? "" : with) + t;
        return s;
    };
    std::vector<std::string> equal, values, sums;
    for (int k = 0; k < 180; ++k) equal.push_back("t.numb = " + std::to_string(1 + static_cast<int>(g() % 160)));
    for (int k = 0; k < 450; ++k) values.push_back(std::to_string(static_cast<int>(g() % 200)));
    const char *forms[] = {"t.numb + t.grp <> t.val", "t.numb - t.grp <> t.val", "t.val - t.grp <> t.numb",
                           "t.numb * t.grp <> t.val", "t.grp + t.val <> t.numb", "t.numb - t.val = t.grp"};
    for (int k = 0; k < 150; ++k) sums.push_back(forms[k % 6]);
    std::string or_chain = "(" + joined(equal, " or ") + ")", list = "t.numb in (" + joined(values, ", ") + ")";
    std::string and_chain = joined(sums, " and "), or_sums = "(" + joined(sums, " or ") + ") and t.val > 10";
    std::vector<Query> qs = {
        numbers(or_chain + " and t.val <> 3", or_chain + " and val <> 3"),
        numbers(list + " or t.grp = 2", list + " or grp = 2"),
        numbers(and_chain, and_chain),
        numbers(or_sums, or_sums),
        numbers("t.numb = 5", "numb = 5"),
    };
    qs = numbered(qs);
    expect_rows_of_sqlite(ORACLE, "longtext", qs, "", "", "", "max_sql_buffer: 3000\n");
}

// A double far beyond the range the drivers clamp or check on input reads
// back as the database holds it, by key and through a query.
TEST(DbAppLevel2Values, AHugeDoubleReadsBack)
{
    const char *program = R"(
table ttsval000
long r, k
double y
function main()
{
  r = db.create.table(ttsval000)
  tsval000.numb = 1
  tsval000.db = 1.0e300
  r = db.insert(ttsval000)
  tsval000.numb = 2
  tsval000.db = -2.5e200
  r = db.insert(ttsval000)
  vsh.mesg$(sprintf$("commit %d", commit.transaction()))
  tsval000.numb = 1
  tsval000.db = 0
  r = db.eq(ttsval000)
  vsh.mesg$(sprintf$("eq %d %.15g", r, tsval000.db))
  select t.numb:k, t.db:y from tsval000 t order by t.numb
  selectdo
    vsh.mesg$(sprintf$("row %.15g", y))
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  exit()
}
)";
    for (Site site : all_sites) {
        SCOPED_TRACE(site_name(site));
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        auto env = site_root(db, site);
        ASSERT_TRUE(dbapp::compiled(db, "huge", program));
        auto r = dbapp::run(db, "huge", env);
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        EXPECT_EQ(r.messages, "commit 0\neq 0 1e+300\nrow 1e+300\nrow -2.5e+200\n") << r.log;
    }
}

// A select for update handed to the database asks it for the row locks
// (the statement ends in FOR UPDATE), and the program updates the rows it
// selected.
TEST(DbAppLevel2Values, RowsSelectedForUpdateAreLockedByTheStatement)
{
    const char *program = R"(
table ttsval000
long r, k, q
function main()
{
  r = db.create.table(ttsval000)
  tsval000.numb = 1
  tsval000.val = 10
  r = db.insert(ttsval000)
  tsval000.numb = 2
  tsval000.val = 20
  r = db.insert(ttsval000)
  r = commit.transaction()
  select for update tsval000.numb:k, tsval000.val:q, tsval000.* from tsval000 where tsval000.val > 0 order by tsval000.numb
  selectdo
    tsval000.val = q + 1
    vsh.mesg$(sprintf$("row %d %d update %d", k, q, db.update(ttsval000)))
  selecterror
    vsh.mesg$(sprintf$("select error %d", e))
  endselect
  vsh.mesg$(sprintf$("commit %d", commit.transaction()))
  select tsval000.numb:k, tsval000.val:q from tsval000 order by tsval000.numb
  selectdo
    vsh.mesg$(sprintf$("after %d %d", k, q))
  endselect
  exit()
}
)";
    for (Site site : {LEVEL2, ORACLE}) {
        SCOPED_TRACE(site_name(site));
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        auto env = site_root(db, site);
        const std::string sql_log = db.root().path("log/dbs_sql.log");
        env["DBSLOG"] = "0400";
        env["DBSLOG_NAME"] = sql_log;
        ASSERT_TRUE(dbapp::compiled(db, "forupd", program));
        auto r = dbapp::run(db, "forupd", env);
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        EXPECT_EQ(r.messages, "row 1 10 update 0\nrow 2 20 update 0\ncommit 0\nafter 1 11\nafter 2 21\n") << r.log;
        std::string log = db.root().read("log/dbs_sql.log");
        static const std::regex locked(R"(WHERE \(a\.t.val > (\?|:1)\) ORDER BY 1 FOR UPDATE)");
        EXPECT_TRUE(std::regex_search(log, locked)) << log;
    }
}

// The reference check of a program's current row through one driver: a
// row referenced through a counted and through a tested reference, for a
// delete and for a key change, and a row nobody references.
TEST(DbAppLevel2Values, TheReferenceCheckOfARowIsAnsweredByTheDriver)
{
    const char *program = R"(
table ttscnt000
table ttschl000
table ttstst000
long r, n
string text(20)
function main()
{
  r = db.create.table(ttscnt000)
  r = db.create.table(ttschl000)
  r = db.create.table(ttstst000)
  for n = 1 to 3
    tscnt000.numb = n
    r = db.insert(ttscnt000)
  endfor
  vsh.mesg$(sprintf$("parents %d", commit.transaction()))
  tschl000.numb = 1
  tschl000.pnum = 1
  r = db.insert(ttschl000)
  tstst000.numb = 1
  tstst000.pnum = 2
  r = db.insert(ttstst000)
  vsh.mesg$(sprintf$("children %d", commit.transaction()))
  for n = 1 to 3
    tscnt000.numb = n
    r = db.eq(ttscnt000)
    vsh.mesg$(sprintf$("%d: delete %d key %d e %d", n, db.check.restricted(ttscnt000, 1, text),
                       db.check.restricted(ttscnt000, 2, text), e))
  endfor
  exit()
}
)";
    for (Site site : all_sites) {
        SCOPED_TRACE(site_name(site));
        vse_test::DbRoot db;
        ASSERT_TRUE(db.ok()) << db.setup_error();
        auto env = site_root(db, site);
        using dbapp::nm;
        db.table_dump("tscnt000", "F\n:NAME:tscnt000.numb\n:DOMA:tsnumb\n"
                                  "F\n:NAME:tscnt000.Refcntd\n:DOMA:tsnumb\nF\n:NAME:tscnt000.Refcntu\n:DOMA:tsnumb\n"
                                  "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("tscnt000.numb") + "\n"
                                  "R\n:REFT:" + nm("tschl000.pnum") + "0rr\n"
                                  "R\n:REFT:" + nm("tstst000.pnum") + "0tt\n");
        for (const char *child : {"tschl000", "tstst000"}) {
            std::string t = child, mode = t == "tschl000" ? "0rr" : "0tt";
            db.table_dump(t, "F\n:NAME:" + t + ".numb\n:DOMA:tsnumb\n"
                             "F\n:NAME:" + t + ".pnum\n:DOMA:tsnumb\n:REFE:tscnt000.numb\n:REFM:" + mode + "\n"
                             "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm(t + ".numb") + "\n"
                             "I\n:IDNO:002\n:ACTI:1\n:DUPL:1\n:KEYF:" + nm(t + ".pnum") + "\n");
        }
        ASSERT_TRUE(dbapp::compiled(db, "refcheck", program));
        auto r = dbapp::run(db, "refcheck", env);
        EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
        EXPECT_EQ(r.messages, "parents 0\nchildren 0\n1: delete 1 key 1 e 0\n2: delete 1 key 1 e 0\n"
                              "3: delete 0 key 0 e 0\n")
            << r.log << db.driver_log();
    }
}
