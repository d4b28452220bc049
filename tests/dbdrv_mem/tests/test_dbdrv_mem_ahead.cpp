// The test driver over its pipes reading a query's next block ahead while
// the client holds the last one: the rows and their order are those of a
// driver that does not read ahead (RDS_AHEAD=0), a break or a re-execution
// drops the block and the client gets exactly the rows of a fresh query,
// and a request without a fetch gets none of the block. Each test waits
// until the driver's call log shows the block read before it goes on, so
// the block is really there when the next request comes.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/dbdrv_mem/tests/driver_pipes.h"
#include "tests/support/vse_root.h"

// Before any IPC of the process: the test's shared-memory area stays its own.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

using namespace qs_oracle;

namespace {

const std::vector<OutCol> a_only = {{0, 0, "a", 3, 4}};
constexpr int ROWS = 12, BLOCK = 3;

std::vector<Row> rows_from(int first, int last)
{
    std::vector<Row> v;
    for (int a = first; a <= last; ++a) v.push_back({std::to_string(a)});
    return v;
}

class MemAhead : public ::testing::Test, protected driver_pipes::DriverPipes {
protected:
    vse_test::VseRoot root;
    std::string log_path = root.path("tmp/calls");
    int32_t session = 0, sequence = 0;

    void start_driver(bool ahead)
    {
        start(root, "dbdrv_mem", [this, ahead] {
            setenv("DBDRV_MEM_LOG", log_path.c_str(), 1);
            if (!ahead) setenv("RDS_AHEAD", "0", 1);
        });
        put(Q().u8(0).be16(2).text("user").text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_GT(session, 0);
        ASSERT_EQ(get32(), 0);
        std::vector<std::string> rows;
        for (int a = 1; a <= ROWS; ++a) rows.push_back(t1_row(a, a % 3, "x"));
        table(t1_dd(1), rows);
        put(Q().u8(5).be32(session).be32(1).be32(0).be32(0).be32(0).b);
        ASSERT_EQ(get32(), 0);
        get32();
    }
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(start_driver(true)); }
    void TearDown() override { EXPECT_EQ(stop(), 0) << "the driver ends cleanly at the end of input"; }

    void table(const DdPayload &p, const std::vector<std::string> &rows)
    {
        put(p.request(session));
        ASSERT_EQ(get32(), 0) << p.table;
        put(Q().u8(4).be32(session).text(p.table).be16(p.company).be32(4).be32(0).be32(0).b);
        get32();
        ASSERT_EQ(get32(), 0) << "create " << p.table;
        std::vector<dbs_test::UpdateRow> inserts;
        for (const std::string &r : rows) inserts.push_back({++sequence, 1, 0, r});
        std::string name = p.table;
        name.resize(8, '\0');
        put(Q().u8(11).be32(session).be16(1).raw(name).be16(p.company).raw(p.update_rows(inserts)).b);
        ASSERT_EQ(get32(), 0) << "insert into " << p.table;
    }
    // One request and its reply, rows read in the layout of a_only.
    Reply request(int32_t id, const Q &items)
    {
        Reply r;
        put(qs_test::request(id, session, items));
        r.id = get32();
        std::string tag = get(1);
        if (tag.empty()) return r;
        r.item = static_cast<unsigned char>(tag[0]);
        if (r.item == 229) {
            r.error = get32();
            r.message = text();
        } else if (r.item == 221 || r.item == 222) {
            std::string block = get(4);
            if (be32(block, 0)) {
                block += get(4);
                block += get(static_cast<size_t>(be32(block, 0)));
            }
            read_rows(block, 0, a_only, r.rows);
        }
        return r;
    }
    // A close: its reply is the id alone.
    void close_queries(const std::vector<int32_t> &ids)
    {
        put(qs_test::request(ids[0], session, Q().close(ids).end_msg()));
        EXPECT_EQ(get32(), ids[0]);
    }
    // Row reads the driver has made since the log was last emptied.
    size_t reads() const
    {
        std::ifstream in(log_path);
        size_t n = 0;
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 9, "exec_row ") == 0) ++n;
        return n;
    }
    void forget_reads() { std::ofstream(log_path, std::ios::trunc); }
    // Waits until the driver has made at least n row reads; false when it
    // has not after a long while.
    bool read_at_least(size_t n) const
    {
        for (int i = 0; i < 2000; ++i) {
            if (reads() >= n) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return false;
    }
    // The scan of the rows above `above`; for update, its hint set says so.
    static Q scan(int32_t above = 0, bool for_update = false)
    {
        Q q = select_of(1, {"lone"}, a_only);
        q.hostvars(1).rds_full(BLOCK).where().op(3).col(0, "a").hostvar(0).end_expr();
        if (for_update) q.u8(186).u8(1).u8(8);
        q.end_query();
        q.hvars(1).u8(0).lng(above).fetch().end_msg();
        return q;
    }
    // The rest of a query's rows, fetch by fetch, each after its block was
    // read ahead when `wait` says so.
    void rest(int32_t id, Reply &all, bool wait)
    {
        for (int i = 0; all.item == 221 && i < 100; ++i) {
            if (wait) {
                ASSERT_TRUE(read_at_least(std::min(all.rows.size() + BLOCK, size_t{ROWS + 1}))) << "the driver reads the next block ahead: " << reads() << " reads for " << all.rows.size() << " rows";
            }
            Reply more = request(id, Q().fetch().end_msg());
            all.rows.insert(all.rows.end(), more.rows.begin(), more.rows.end());
            all.item = more.item;
        }
    }
};

TEST_F(MemAhead, RowsComeInTheSameOrderWithAndWithoutReadingAhead)
{
    forget_reads();
    Reply ahead = request(0, scan());
    ASSERT_EQ(ahead.item, 221) << ahead.error << " " << ahead.message;
    EXPECT_EQ(ahead.rows, rows_from(1, BLOCK));
    ASSERT_TRUE(read_at_least(2 * BLOCK)) << "the block after the first is read before it is asked for";
    rest(ahead.id, ahead, true);
    EXPECT_EQ(ahead.item, 222);
    EXPECT_EQ(ahead.rows, rows_from(1, ROWS));
    close_queries({ahead.id});

    // The same driver without reading ahead reads only what a fetch asks for.
    EXPECT_EQ(stop(), 0);
    ASSERT_NO_FATAL_FAILURE(start_driver(false));
    forget_reads();
    Reply plain = request(0, scan());
    ASSERT_EQ(plain.item, 221);
    EXPECT_EQ(reads(), static_cast<size_t>(BLOCK));
    rest(plain.id, plain, false);
    EXPECT_EQ(plain.item, 222);
    EXPECT_EQ(plain.rows, ahead.rows);
    close_queries({plain.id});
}

TEST_F(MemAhead, ABreakOrAReExecutionDropsTheBlockAndGivesTheRowsOfAFreshQuery)
{
    struct Case {
        const char *what;
        int32_t above;   // the host value of the second run
    };
    for (const Case &c : {Case{"a break and the same query again", 0}, Case{"a re-execution with a new host value", 6}}) {
        SCOPED_TRACE(c.what);
        forget_reads();
        Reply first = request(0, scan());
        ASSERT_EQ(first.item, 221) << first.error << " " << first.message;
        Reply second = request(first.id, Q().fetch().end_msg());
        EXPECT_EQ(second.rows, rows_from(BLOCK + 1, 2 * BLOCK));
        ASSERT_TRUE(read_at_least(3 * BLOCK)) << "the third block waits in the driver";
        // As the client runs a query again: its break queued before the
        // view's items, then new host values and the fetch.
        Reply again = request(first.id, Q().brk({first.id}).hvars(1).u8(0).lng(c.above).fetch().end_msg());
        ASSERT_EQ(again.item, 221) << again.error << " " << again.message;
        EXPECT_EQ(again.rows, rows_from(c.above + 1, c.above + BLOCK)) << "a whole first block";
        rest(first.id, again, false);
        Reply fresh = request(0, scan(c.above));
        rest(fresh.id, fresh, false);
        EXPECT_EQ(again.rows, rows_from(c.above + 1, ROWS));
        EXPECT_EQ(again.rows, fresh.rows);
        EXPECT_EQ(again.item, 222);
        close_queries({first.id, fresh.id});
    }
}

TEST_F(MemAhead, ARequestWithoutAFetchGetsNoneOfTheBlockAndAFetchGetsAllOfIt)
{
    forget_reads();
    Reply first = request(0, scan());
    ASSERT_EQ(first.item, 221);
    ASSERT_TRUE(read_at_least(2 * BLOCK));
    Reply idle = request(first.id, Q().end_msg());
    EXPECT_EQ(idle.item, 221) << "the query still answers as after its last reply";
    EXPECT_TRUE(idle.rows.empty());
    Reply next = request(first.id, Q().fetch().end_msg());
    EXPECT_EQ(next.item, 221);
    EXPECT_EQ(next.rows, rows_from(BLOCK + 1, 2 * BLOCK));
    // A close with the block of the third fetch waiting frees it with the query.
    ASSERT_TRUE(read_at_least(3 * BLOCK));
    close_queries({first.id});
    Reply after = request(0, scan(9));
    rest(after.id, after, false);
    EXPECT_EQ(after.rows, rows_from(10, ROWS));
    close_queries({after.id});
}

TEST_F(MemAhead, ASelectForUpdateIsReadOnlyAsItsFetchesAskAndGivesAllItsRows)
{
    forget_reads();
    Reply locked = request(0, scan(0, true));
    ASSERT_EQ(locked.item, 221) << locked.error << " " << locked.message;
    EXPECT_EQ(locked.rows, rows_from(1, BLOCK));
    // A plain select after it shows when the driver has had its chance to
    // read ahead: its own next block is read, the other query's is not.
    Reply plain = request(0, scan());
    ASSERT_EQ(plain.item, 221);
    ASSERT_TRUE(read_at_least(3 * BLOCK)) << "the plain select is read ahead";
    EXPECT_EQ(reads(), static_cast<size_t>(3 * BLOCK)) << "nothing of the select for update was read ahead";
    // Its fetches come one by one, each reading just its block.
    Reply next = request(locked.id, Q().fetch().end_msg());
    EXPECT_EQ(next.rows, rows_from(BLOCK + 1, 2 * BLOCK));
    Reply more = request(plain.id, Q().fetch().end_msg());
    EXPECT_EQ(more.rows, rows_from(BLOCK + 1, 2 * BLOCK)) << "the plain select's block read ahead";
    ASSERT_TRUE(read_at_least(5 * BLOCK)) << "the plain select's third block is read ahead";
    EXPECT_EQ(reads(), static_cast<size_t>(5 * BLOCK)) << "the fetch for update read its block and no further";
    locked.rows.insert(locked.rows.end(), next.rows.begin(), next.rows.end());
    locked.item = next.item;
    rest(locked.id, locked, false);
    EXPECT_EQ(locked.item, 222);
    EXPECT_EQ(locked.rows, rows_from(1, ROWS));
    close_queries({locked.id, plain.id});
}

}  // namespace
