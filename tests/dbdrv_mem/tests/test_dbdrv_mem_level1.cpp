// The test driver as it is run, by hand over two named pipes: its tables
// are made and filled through the driver protocol (table action, buffered
// inserts, commit), and random queries of every family sent as SQL requests
// give the rows SQLite gives over the same rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "lib/al_1/env.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"
#include "tests/dbdrv_mem/tests/oracle_pipes.h"

// Before any IPC of the process: the test's shared-memory area stays its own.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

using namespace qs_oracle;

namespace {

using MemLevel1 = oracle_pipes::OracleDriver;

// Query n takes family n % 8, so the 480 queries give each of the eight families sixty turns;
// query 10, for example, is a GROUPING one. The messages carry seed and n to identify a failing
// query.
TEST_F(MemLevel1, RandomQueriesOverThePipesGiveTheRowsSqliteGives)
{
    // One generator feeds the whole loop, so replaying query n means starting again at 0 with the
    // same seed, not jumping straight to n.
    Gen g(seed + 7);
    int failures = 0;
    const Family families[] = {SINGLE,     JOIN,          GROUPING,   SUBQUERY,
                               AGGREGATES, GROUPED_ORDER, ORDER_TIES, EMPTY_SCALAR};
    // Stops after five failed queries, so that a broken driver does not flood the report.
    for (int n = 0; n < 480 && failures < 5; ++n) {
        OracleQuery q = random_query(families[n % 8], g);
        Reply r = run(q.q, q.layout);
        // Only a reply ending in item 222 has a full set of rows to compare; anything else is
        // reported with its error and skipped.
        if (r.item != 222) {
            ADD_FAILURE() << "seed " << seed << " query " << n << ": " << q.sql << ": reply " << r.item << " error "
                          << r.error << " " << r.message;
            ++failures;
            continue;
        }
        // The result of expect_same_rows is not used here, so a failure inside it is noticed by
        // the growth of the test's part count. Passing EXPECTs add no part.
        int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        expect_same_rows(r.rows, lite.rows(q.sql), q, q.sql, seed, n);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
    }
}

// With the query server's trace bits and its log bit on, the driver log
// tells how each query is read. The driver reads its settings once it has
// linked to a shared-memory area: the test makes one of its own, in a
// private IPC namespace where the machine allows it.
class MemTrace : public MemLevel1 {
protected:
    // Taken while the fixture is constructed, before SetUp allocates anything, so TearDown can
    // compare against a clean starting point.
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");
    void SetUp() override
    {
        // The text system's tables for the driver's locale.
        namespace fs = std::filesystem;
        // The data directory sits beside the binaries' directory: /x/bin leads to
        // /x/share/zss/lib. Its files are copied under the root's lib with their relative paths
        // kept.
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file())
                continue;
            std::ifstream in(e.path(), std::ios::binary);
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        // The order matters from here: the parameter file must exist before shm_read_param reads
        // it, and the area must be allocated before the base SetUp, since the driver needs it to
        // read its trace settings.
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        set_vse(root.root().c_str());
        long size = 0, step = 0;
        int max = 0;
        char *start = nullptr;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        MemLevel1::SetUp();
    }
    void TearDown() override
    {
        // Reverse order of SetUp: the base fixture goes first, while the shared-memory area still
        // exists.
        MemLevel1::TearDown();
        // TearDown also runs when an ASSERT in SetUp failed, so there may be no area; it is
        // cleaned only if this process is linked or can still link to it.
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            // Captured and dropped, to keep what clean_shm prints out of the test output.
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    std::string log_path() const { return root.path("tmp/dbs.log"); }
    void driver_env() override
    {
        // The final 1 replaces any value inherited from the caller's environment. DBSLOG_NAME must
        // name the file that traced() reads.
        setenv("DBSLOG", "02000", 1);
        setenv("DBSLOG_NAME", log_path().c_str(), 1);
        setenv("XQ_SQL_TRACE", "0177777", 1);
    }
    // What the log gained while the query ran.
    std::string traced(const Q &query, const std::vector<OutCol> &layout, int *item = nullptr)
    {
        // With 900 bytes before the query and 1200 after, the last 300 are returned. If the log
        // has become shorter, the old offset means nothing and the whole log is returned.
        size_t before = root.read("tmp/dbs.log").size();
        Reply r = run(query, layout);
        if (item)
            *item = r.item;
        std::string log = root.read("tmp/dbs.log");
        return before <= log.size() ? log.substr(before) : log;
    }
};

// Each case lists texts the log must gain and texts it must not, so a query that returns its rows
// by the wrong access path still fails.
TEST_F(MemTrace, TheDriverLogTellsHowEachQueryIsRead)
{
    struct Case {
        const char *what;
        std::function<Q()> query;
        std::vector<OutCol> layout;
        std::vector<const char *> lines;
        std::vector<const char *> absent = {};
    };
    // The first number of a column picks the aggregate (0 none, 1 MIN, 2 MAX, 5 AVG) and the
    // second is the table's position in the query; type and size come last.
    const std::vector<OutCol> a_b = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};
    const std::vector<Case> cases = {
        {"a key search",
         [&] {
             Q q = select_of(1, {"lone"}, a_b);
             q.where().op(1).col(0, "a").lng(5).end_expr();
             return q;
         },
         a_b, {"Srch condition for lone:"}, {"FullTableScan for table lone"}},
        {"a full scan",
         [&] {
             Q q = select_of(1, {"lone"}, a_b);
             // A comparison on s alone offers no key to search, hence the full scan.
             q.where().op(3).col(0, "s").str("p").end_expr();
             return q;
         },
         a_b, {"FullTableScan for table lone"}, {"Srch condition for lone:"}},
        {"an OR list on keys: union parts that suppress repeated rows",
         [&] {
             Q q = select_of(1, {"lone"}, a_b);
             // A row with a = 3 and b = 7 satisfies both branches, so a union of two key searches
             // would return it twice without the duplicate check.
             q.where().or_().op(1).col(0, "a").lng(3).or_().op(1).col(0, "b").lng(7).end_list().end_expr();
             return q;
         },
         a_b, {"Check dups for lone"}},
        {"MIN through the index",
         [&] { return select_of(1, {"lone"}, {{1, 0, "a", 3, 4}}); },
         {{1, 0, "a", 3, 4}}, {"candidate min optimisation", "optim min/max for fts: index 1 chosen."}},
        {"MAX through the index",
         [&] { return select_of(1, {"lone"}, {{2, 0, "b", 3, 4}}); },
         {{2, 0, "b", 3, 4}}, {"candidate max optimisation", "optim min/max for fts: index 2 chosen."}},
        {"ORDER BY the key",
         [&] {
             Q q = select_of(1, {"lone"}, a_b);
             // The pair is an output column's position, counted from 1, and a descending flag:
             // this sorts on a, ascending.
             q.order_by({{1, 0}});
             return q;
         },
         a_b, {"Try to eliminatie order by(1):", "-> Probably optimization for lone"},
         {"Order by can not be optimized for lone"}},
        {"a join of two tables under one table id, the first needing the second",
         [&] {
             // The tables item by hand: both tables carry id 1.
             Q q;
             // Names fill eight bytes; the explicit length keeps the padding zeros, which a plain
             // string literal would lose.
             q.select().u8(170).be16(1).u8(2).raw(std::string("lone\0\0\0\0", 8)).u8(1);
             q.raw(std::string("ltwo\0\0\0\0", 8)).u8(1);
             q.outcols({{0, 0, "a", 3, 4, 1}, {0, 1, "k", 3, 4, 1}});
             // The key a of lone gets its search value from a row of ltwo, so ltwo has to be read
             // first although it is listed second.
             q.where().op(1).col(0, "a").col(1, "a").end_expr();
             return q;
         },
         {{0, 0, "a", 3, 4}, {0, 1, "k", 3, 4}}, {"Try table ltwo before lone", "Srch condition for lone:"}},
        {"AVG with a hidden COUNT",
         [&] {
             // The query asks for AVG but no COUNT; the expected line shows the server adding one
             // itself.
             Q q = select_of(1, {"lone"}, {{0, 0, "b", 3, 4}, {5, 0, "a", 3, 4}});
             q.group_by({1});
             return q;
         },
         {{0, 0, "b", 3, 4}, {5, 0, "a", 3, 4}}, {"Hidden COUNT for AVG in lone"}},
    };
    for (const Case &c : cases) {
        Q q = c.query();
        // The case builders leave the query open, so the closing items are appended here once for
        // all.
        q.end_query().fetch().end_msg();
        int item = 0;
        std::string log = traced(q, c.layout, &item);
        // EXPECT rather than ASSERT, so the log lines and the remaining cases are still checked
        // after a bad reply.
        EXPECT_EQ(item, 222) << c.what;
        for (const char *line : c.absent) EXPECT_EQ(log.find(line), std::string::npos) << c.what << ": " << line;
        for (const char *line : c.lines) EXPECT_NE(log.find(line), std::string::npos) << c.what << ": " << line << "\n" << log << root.read("log/log.dbdrv_mem");
    }
}

}  // namespace
