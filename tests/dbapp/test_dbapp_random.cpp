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

// None is known today: every mismatch fails the test.
const std::vector<KnownFault> known_faults = {};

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
