// The test driver's own profile and statistics resources (memprof,
// memstat): a client's reads and inserts through dbdrv_mem are counted in
// the report the driver writes when it ends, and profiled at limit 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

// One test runs a client session in a child, with both logs switched on through the environment,
// then reads the two files back. The rows and reads the child issues fix the numbers expected
// afterwards: three inserts and four reads by key. total() adds up a column of the statistics
// report, and occurrences() counts matching entries in either log.
struct MemStat : Fixture {};

// The sum of one column (0-based) over every report line that starts with label.
long total(const std::string &text, const std::string &label, int index)
{
    long sum = 0;
    // The leading newline ties the label to the start of a line, so a label on the very first line
    // of the text is not found.
    for (size_t at = text.find("\n" + label); at != std::string::npos; at = text.find("\n" + label, at + 1)) {
        size_t end = text.find('\n', at + 1);
        std::string line = text.substr(at + 1 + label.size(), end - at - 1 - label.size());
        size_t pos = 0;
        for (int i = 0; i <= index; ++i) {
            pos = line.find_first_of("0123456789", pos);
            if (pos == std::string::npos) break;
            if (i == index) sum += std::stol(line.substr(pos));
            // The dot is skipped with the digits, so a decimal is one column: in " 4 0.25 7" index
            // 2 gives 7, and index 1 adds only the 0 before the dot.
            pos = line.find_first_not_of("0123456789.", pos);
        }
    }
    // Also 0 when no line has the label or enough columns.
    return sum;
}

size_t occurrences(const std::string &text, const std::string &what)
{
    size_t n = 0;
    // Stepping by one counts overlapping matches too: "aa" occurs twice in "aaa".
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

TEST_F(MemStat, TheDriversOwnNamesSwitchItsLogsOn)
{
    setenv("MEMSTAT", "0", 1);
    setenv("MEMSTAT_NAME", root.path("tmp/stat.log").c_str(), 1);
    setenv("MEMPROF", "0", 1);
    setenv("MEMPROF_NAME", root.path("tmp/prof.log").c_str(), 1);
    int rc = in_child([] {
        int id = vdb_start_session("mem");
        DbSession *s = session_for("tccom000", 1, id);
        CHILD_CHECK(1, s);
        DdTable *t = ddtable("tccom000");
        CHILD_CHECK(2, t);
        DbDriverCursor c{s, t, 1, 0, nullptr, nullptr, nullptr};
        int arg = 0;
        CHILD_CHECK(3, vdb_do_exec_table(&c, 4, &arg) == 0);
        for (int k = 1; k <= 3; ++k) {
            std::string row = row_of(t, k, "row");
            CHILD_CHECK(4, vdb_do_exec_row(&c, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0,
                                           0) == 0);
        }
        // Inserted rows may still be buffered in the client, so they are flushed before the commit
        // and the reads.
        CHILD_CHECK(5, flush_updates(s) == 0 && vdb_do_exec_db(s, DB_COMMIT_TRANS) == 0);
        // The key is numb = 2 with the high byte first, one of the three rows just inserted.
        unsigned char key[4] = {0, 0, 0, 2};
        for (int i = 0; i < 4; ++i)
            CHILD_CHECK(6, vdb_do_exec_read_eq(&c, 0, key, 4, 1, 1) == 0);
        return 0;
    });
    // Unset before the assertions, so the settings don't carry over into later tests in this
    // process.
    for (const char *name : {"MEMSTAT", "MEMSTAT_NAME", "MEMPROF", "MEMPROF_NAME"}) unsetenv(name);
    EXPECT_EQ(rc, 0) << messages() << call_log();
    std::string report = root.read("tmp/stat.log");
    EXPECT_EQ(occurrences(report, ": Statistics [interval = 0]"), 1u) << report;
    EXPECT_EQ(total(report, "Count    Read", 7), 4) << "Equal\n" << report;
    EXPECT_EQ(total(report, "Count    Exe", 0), 3) << "Insert\n" << report;
    EXPECT_EQ(total(report, "Sessions (logon/logoff)", 0), 0) << "the test driver logs on to nothing\n" << report;
    std::string profile = root.read("tmp/prof.log");
    EXPECT_EQ(occurrences(profile, " tccom000001 1 R_EQUAL:"), 4u) << profile;
    EXPECT_EQ(occurrences(profile, " tccom000001 1 R_INS  :"), 3u) << profile;
}

}  // namespace
