// Random selects of 4GL programs against sqlite3 on the same rows. Three
// tables of some thousand rows (integers, texts with blanks inside and
// compared with trailing blanks, doubles of two decimals, dates, duplicates
// on non-unique indexes) are made and filled by a 4GL program through
// db.create.table and db.insert; a few hundred random selects (comparisons,
// ranges, BETWEEN, IN and NOT IN lists, nested AND, OR and NOT, LIKE,
// arithmetic, joins of two and three tables, GROUP BY with every aggregate,
// HAVING, ORDER BY on items, numbers and aggregates, IN, EXISTS and scalar
// subqueries, correlated or not, and some through sql.parse) then run as
// embedded selects of one vic-compiled program, in VM sessions of a few
// dozen queries each, so that every session starts on tables it has not
// used. Each answer must equal the one Python's sqlite3 gives on the same
// rows (random_sql.py makes the tables, the program and the answers from
// the seed). At Level 1, at Level 2 (inf_level1 0) and through dbdrv_ora.
//
// A mismatch prints the seed, the query in both languages and both
// answers; DBAPP_RANDOM_SEED=<n> repeats or varies a run.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "tests/dbapp/random_fixture.h"

namespace {

using namespace dbapp_random;

// Deviations known: a mismatching query whose backend and shapes (the tags
// random_sql.py gives each query) match an entry, and whose report holds
// the entry's symptom, is counted as that fault, not as a failure. When a
// fault is mended its entries go, and the queries of its shapes must then
// give sqlite3's rows. "74.n" is item n of the issue being mended; "new:"
// marks a fault this comparison found. A query counts for the first entry
// it matches.
struct KnownFault {
    const char *fault;
    unsigned backends;                  // LEVEL1 | LEVEL2 | ORACLE
    std::vector<std::string> shapes;    // all of these tags
    const char *symptom;                // a text of the report ("" for any)
};

constexpr unsigned ALL = LEVEL1 | LEVEL2 | ORACLE, SQL = LEVEL2 | ORACLE;

const KnownFault known_faults[] = {
    // Found by this comparison.
    //
    // a host variable inside a subquery: "Illegal condition at
    // lib/qp/qp_dbview:534", 511, the process ends (error.bypass or not)
    // (or 215, or wrong rows: an EXISTS with g.label = :hs1 finds nothing)
    {"new: host variable in a subquery", ALL, {"host_variable_in_subquery"}, ""},
    // AVG over an integer column rounds (97.6 gives 98) where the integer
    // sum divided by the count is 97
    {"new: AVG of integers rounds", ORACLE, {"avg_long"}, "different rows"},
    // a date compared in HAVING is not converted to the stored day count:
    // every group at Level 2, none through dbdrv_ora
    {"new: dates in HAVING", SQL, {"having_date"}, "different rows"},
    // an IN list holding a text longer than its column: 215, the process ends
    {"new: long text in an IN list", SQL, {"in_list_text_longer"}, "error 215"},
    {"new: long text in an IN list", SQL, {"in_list_text_longer_blanks"}, "error 215"},
    // a real compared with an integer column at Level 2: c.qty = 19.97
    // finds 20
    {"new: reals against integer columns", SQL, {"real_vs_long"}, "different rows"},
    // AVG of an integer column in a scalar subquery compares as the double
    // (a.grp < 22.9 keeps 22) where it is the integer 22
    {"new: AVG of integers in a subquery", SQL, {"scalar_avg_long"}, "different rows"},
    // a real constant is compared as a 4-byte float: rate = 1.64 misses
    // the stored 1.64, rate <= 1.10 still finds 1.10
    {"new: real constants as floats", LEVEL2, {"double_literal_stored"}, "different rows"},
    // HAVING on the MIN or MAX of a text counts its trailing blanks:
    // min(code) > "a" keeps the group "a"
    {"new: blanks of text aggregates in HAVING", SQL, {"having_text_aggregate"}, "different rows"},
    // Being mended (issue 74).
    //
    // AVG of the query server is the sum (also at Level 2 and on dbdrv_ora
    // where a LIKE or arithmetic on a date makes the query server evaluate)
    {"74.1", LEVEL1, {"agg_avg"}, "different rows"},
    {"74.1", LEVEL1, {"scalar_avg"}, "different rows"},
    {"74.1", SQL, {"agg_avg", "server_evaluates"}, "different rows"},
    {"74.1", SQL, {"scalar_avg", "server_evaluates"}, "different rows"},
    // EXISTS on a table the session has not used so: 512, the process ends
    {"74.3", ALL, {"exists"}, "error 512"},
    {"74.3", ALL, {"not_exists"}, "error 512"},
    // ORDER BY the number of a COUNT item: 511, the process ends
    {"74.4", ALL, {"order_by_count"}, "error 511"},
    // a grouped ORDER BY is ignored where the query server groups
    {"74.5", LEVEL1, {"grouped_order_by"}, "another order"},
    {"74.5", SQL, {"grouped_order_by", "server_evaluates"}, "another order"},
    // ties of a first ORDER BY key with a non-unique index stay unsorted
    {"74.6", LEVEL1, {"order_by_indexed_then_more"}, "another order"},
    // an empty scalar subquery counts as 0
    {"74.7", LEVEL1, {"scalar_empty_matters"}, "different rows"},
    {"74.7", SQL, {"scalar_empty_matters", "server_evaluates"}, "different rows"},
    {"74.7", SQL, {"scalar_empty_matters", "correlated"}, "different rows"},
    // host variables of sql.parse are not bound: sql.exec gives -1, e 0
    {"74.11", ALL, {"dynamic"}, ""},
};

bool has_tags(const Mismatch &m, const std::vector<std::string> &shapes)
{
    for (const std::string &s : shapes)
        if (std::find(m.tags.begin(), m.tags.end(), s) == m.tags.end()) return false;
    return true;
}

void compare_with_sqlite(Backend backend)
{
    const unsigned s = seed();
    std::string error;
    RandomRoot root(backend);
    ASSERT_TRUE(root.ok()) << root.error;
    const std::string generated = root.generated();
    python({"gen", std::to_string(s), generated}, &error);
    ASSERT_EQ(error, "");
    root.dictionary();

    ASSERT_TRUE(dbapp::compiled(root.db, "load", slurp(generated + "/load.4gl")));
    int status = 0;
    std::string log;
    auto loaded = root.run("load", {}, &status, &log);
    std::string got;
    for (const std::string &l : loaded) got += l + "\n";
    ASSERT_EQ(got, slurp(generated + "/load.out")) << "seed " << s << "\n" << log << root.db.driver_log();

    ASSERT_TRUE(dbapp::compiled(root.db, "query", slurp(generated + "/query.4gl")));
    int count = static_cast<int>(lines(python({"count", generated}, &error)).size());
    ASSERT_EQ(error, "");
    std::vector<int> firsts;
    auto messages = run_queries(root, "query", count, 25, &firsts);
    std::string text, first_text;
    for (const std::string &l : messages) text += l + "\n";
    for (int f : firsts) first_text += std::to_string(f) + "\n";
    root.db.root().write("generated/messages", text);
    root.db.root().write("generated/firsts", first_text);
    auto report = python({"check", generated, generated + "/messages", generated + "/firsts"}, &error);
    ASSERT_EQ(error, "");
    // DBAPP_RANDOM_KEEP=<folder>: the generated files and the report stay there.
    if (const char *keep = std::getenv("DBAPP_RANDOM_KEEP")) {
        std::error_code ec;
        fs::create_directories(keep, ec);
        fs::copy(generated, keep, fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
        std::ofstream(std::string(keep) + "/report." + std::to_string(backend)) << report;
    }

    std::map<std::string, int> seen;
    int unexplained = 0;
    for (const Mismatch &m : read_mismatches(report)) {
        bool known = false;
        for (const KnownFault &k : known_faults)
            if ((k.backends & backend) && has_tags(m, k.shapes) && m.text.find(k.symptom) != std::string::npos &&
                !known) {
                ++seen[k.fault];
                known = true;
            }
        if (known) continue;
        if (++unexplained <= 25)
            ADD_FAILURE() << "seed " << s << ", " << backend_name(backend) << ", " << m.text;
    }
    EXPECT_EQ(unexplained, 0) << "seed " << s << ": " << unexplained << " queries differ from sqlite3";
    // What each known fault still costs; none: its entries can go.
    std::set<std::string> faults;
    for (const KnownFault &k : known_faults)
        if (k.backends & backend) faults.insert(k.fault);
    for (const std::string &f : faults)
        std::printf("%s, known fault %s: %d queries\n", backend_name(backend), f.c_str(), seen[f]);
}

TEST(DbAppRandom, SelectsAtLevel1GiveTheRowsOfSqlite) { compare_with_sqlite(LEVEL1); }
TEST(DbAppRandom, SelectsAtLevel2GiveTheRowsOfSqlite) { compare_with_sqlite(LEVEL2); }
TEST(DbAppRandom, SelectsThroughTheOracleDriverGiveTheRowsOfSqlite) { compare_with_sqlite(ORACLE); }

}  // namespace
