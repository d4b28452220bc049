// Random row changes of a 4GL program against the same statements on
// sqlite3. A table of some hundred rows (integers, a double, a float, a
// text, a date; a non-unique index) is made with db.create.table and
// filled with db.insert; then forty transactions of inserts, updates and
// deletes by key (db.eq locked, db.update, db.delete, some on keys that do
// not exist), SQL updates and deletes with host variables (not at Level 1,
// where the driver refuses them), each ended by a commit or an abort. After each transaction the program logs the table's
// count and sums, at the end its rows; a model (Python's sqlite3 given the
// same statements, BEGIN, COMMIT and ROLLBACK) says what each must be. The
// database file itself is read with sqlite3 afterwards: what was committed
// is there. At Level 1, at Level 2 and through dbdrv_ora.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/dbapp/random_fixture.h"

namespace {

using namespace dbapp_random;

// Deviations known and being mended (as in the selects' table): a
// differing message whose shapes match is that fault.
struct KnownFault {
    const char *fault;
    unsigned backends;
    std::vector<std::string> shapes;
};

const KnownFault known_faults[] = {
    // a float column reads back without its fraction
    {"74.19", LEVEL1 | LEVEL2 | ORACLE, {"float_column_only"}},
};

void changes_against_a_model(Backend backend)
{
    const unsigned s = seed();
    std::string error;
    RandomRoot root(backend);
    ASSERT_TRUE(root.ok()) << root.error;
    const std::string generated = root.generated();
    python({"gen", std::to_string(s), generated, "0"}, &error);
    ASSERT_EQ(error, "");
    root.dictionary();
    ASSERT_TRUE(dbapp::compiled(root.db, "change", slurp(generated + "/change.4gl")));
    // At Level 1 the driver hands no SQL update or delete to the database
    // and refuses them: the program leaves them out there.
    const bool sql = backend != LEVEL1;
    const std::string suffix = sql ? "" : ".nosql";
    int status = 0;
    std::string log;
    auto got = root.run("change", {{"SQL_CHANGES", sql ? "1" : "0"}}, &status, &log);
    std::string text;
    for (const std::string &l : got) text += l + "\n";
    root.db.root().write("generated/change.messages", text);
    EXPECT_EQ(status, 0) << log;
    auto report = python({"check-change", generated, generated + "/change.messages", suffix}, &error);
    ASSERT_EQ(error, "");
    std::map<std::string, int> seen;
    int unexplained = 0;
    for (const Mismatch &m : read_mismatches(report)) {
        bool known = false;
        for (const KnownFault &k : known_faults)
            if (!known && (k.backends & backend)) {
                bool all = true;
                for (const std::string &t : k.shapes)
                    all = all && std::find(m.tags.begin(), m.tags.end(), t) != m.tags.end();
                if (all) {
                    ++seen[k.fault];
                    known = true;
                }
            }
        if (!known && ++unexplained <= 10)
            ADD_FAILURE() << "seed " << s << ", " << backend_name(backend) << ", " << m.text;
    }
    EXPECT_EQ(unexplained, 0) << "seed " << s << "\n" << log;
    for (const auto &[fault, n] : seen) std::printf("%s, known fault %s: %d messages\n", backend_name(backend), fault.c_str(), n);

    // What the database file holds: the committed rows, counted and summed.
    std::string want = slurp(generated + "/change.totals" + suffix);
    vse_test::ProgramResult file;
    if (backend == ORACLE)
        file = vse_test::run_program("/usr/bin/sqlite3", {root.home + "/dbs/ORCL.db",
                                     "select count(*), sum(\"t$id\"), sum(\"t$qty\") from \"" + root.db.group() +
                                         ".ttqmov000100\";"});
    else
        file = root.db.sql("select count(*), sum(t_id), sum(t_qty) from ttqmov000100;");
    EXPECT_EQ(file.out, want) << "seed " << s << ": the database file " << file.err;
}

TEST(DbAppRandomChanges, CommitsAndAbortsAtLevel1LeaveTheRowsOfTheModel) { changes_against_a_model(LEVEL1); }
TEST(DbAppRandomChanges, CommitsAndAbortsAtLevel2LeaveTheRowsOfTheModel) { changes_against_a_model(LEVEL2); }
TEST(DbAppRandomChanges, CommitsAndAbortsThroughTheOracleDriverLeaveTheRowsOfTheModel)
{
    changes_against_a_model(ORACLE);
}

}  // namespace
