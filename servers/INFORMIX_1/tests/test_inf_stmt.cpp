// Statement entries of the row cursors on a real database: reuse for the
// same action, reuse of an open read by its neighbour, recycling at the
// cursor limit (counts and locks before reads), releases with and without
// a row cursor, the transaction's end and the session's close.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "tests/support/vse_root.h"

namespace {

struct InfStmt : ::testing::Test {
    vse_test::VseRoot root;
    InformixSessionInfo info{};
    DbsCursor owners[12]{};
    DbsIndex unique{}, dup{};
    InfCursorInfo blocks[12]{};
    void SetUp() override
    {
        dbs_server = &static_server;
        inf_init = INF_LEVEL1;
        FetArrSize = 1;
        unsetenv("INF_RELEASE_COUNT");
        set_max_cursor_limit(255);
        dup.duplicates = 1;
        for (auto &b : blocks)
            b.index = &unique;
        ASSERT_TRUE(esql_create_database("stmtdb") == 0 || SQLCODE == -330) << sqlca.sqlerrm;
        ASSERT_EQ(esql_connect("stmtdb", "conn_2", "prd", nullptr), 0) << sqlca.sqlerrm;
        ASSERT_EQ(esql_execute_immediate("create table t (a integer)"), 0);
        ASSERT_EQ(esql_execute_immediate("insert into t values (1)"), 0);
    }
    void TearDown() override
    {
        free_q_info(&info);
        esql_disconnect("conn_2");
        set_max_cursor_limit(255);
        unsetenv("INF_RELEASE_COUNT");
    }
    // An entry with its statement prepared.
    InfQueryInfo *entry(int owner, int operation, int action, int index = 1, int32_t qep = 0)
    {
        InfQueryInfo *e = get_q_info(&info, &blocks[owner], qep, &owners[owner], operation, action, index);
        if (e && !(e->stage & INF_STAGE_PREPARED)) {
            e->input = 0;
            if (parse_query(operation == 6 ? "select count(*) from t" : "select a from t", e) != 0)
                return nullptr;
        }
        return e;
    }
    int listed(int operation)
    {
        int n = 0;
        if (InfQueryInfo *h = info.lists[operation]) {
            InfQueryInfo *e = h;
            do {
                ++n;
                e = e->next;
            } while (e != h);
        }
        return n;
    }
    int free_count()
    {
        int n = 0;
        for (InfQueryInfo *e = info.free_entries; e; e = e->next)
            ++n;
        return n;
    }
};

TEST_F(InfStmt, EntriesAreReusedForTheSameStatement)
{
    InfQueryInfo *a = entry(0, 2, 799);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->stmt, 1);
    EXPECT_EQ(a->block, &blocks[0]);
    EXPECT_EQ(blocks[0].entry, a);
    // a next after a greater on a unique index: the open cursor of the greater
    EXPECT_EQ(entry(0, 2, 795), a);
    // another index, another direction or another row cursor: a new entry
    EXPECT_NE(entry(0, 2, 795, 2), a);
    EXPECT_NE(entry(0, 2, 795, 1, INF_Q_HASH1), a);
    EXPECT_NE(entry(1, 2, 799), a);
    // on an index with duplicates a greater does not serve a next
    blocks[2].index = &dup;
    InfQueryInfo *g = entry(2, 2, 799, 3);
    EXPECT_NE(entry(2, 2, 795, 3), g);
    // writes: one entry per row cursor and operation
    InfQueryInfo *u = entry(3, 3, 294);
    EXPECT_EQ(entry(3, 3, 294), u);
    EXPECT_NE(entry(4, 3, 294), u);
    // a continued fetch without its entry starts afresh
    blocks[5].qep = INF_Q_CONTINUE;
    entry(5, 2, 795, 1, INF_Q_CONTINUE);
    EXPECT_EQ(blocks[5].qep & INF_Q_CONTINUE, 0);
    EXPECT_EQ(info.entry_count, 9);
}

TEST_F(InfStmt, TheCursorLimitRecyclesCountsAndLocksBeforeReads)
{
    set_max_cursor_limit(10);
    InfQueryInfo *count = entry(0, 6, 10);
    InfQueryInfo *lock = entry(1, 0, 3);
    std::vector<InfQueryInfo *> reads;
    for (int i = 2; i < 10; ++i)
        reads.push_back(entry(i, 2, 793));
    ASSERT_EQ(info.entry_count, 10);
    // the eleventh: the count's entry, its statement freed and made anew
    int count_stmt = count->stmt;
    InfQueryInfo *eleventh = entry(10, 2, 793);
    ASSERT_NE(eleventh, nullptr);
    EXPECT_EQ(eleventh->stmt, count_stmt);
    EXPECT_EQ(info.entry_count, 10);
    EXPECT_EQ(listed(6), 0);
    // the twelfth: the lock's; then the oldest read
    EXPECT_EQ(entry(11, 2, 793), lock);
    int oldest = reads.front()->stmt;
    InfQueryInfo *next = get_q_info(&info, &blocks[0], 0, &owners[0], 2, 794, 1);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->stmt, oldest);
    EXPECT_EQ(listed(2), 10);
    // every statement still runs under its own name
    ASSERT_EQ(parse_query("select a from t", next), 0);
}

TEST_F(InfStmt, ReleasesWithAndWithoutARowCursor)
{
    for (int i = 0; i < 6; ++i)
        entry(i, 2, 793);
    entry(0, 6, 10);
    entry(0, 3, 294);
    ASSERT_EQ(info.entry_count, 8);
    // with a row cursor: all of its entries
    EXPECT_EQ(release_qinfo(&owners[0], &info, nullptr), 0);
    EXPECT_EQ(listed(2) + listed(3) + listed(6), 5);
    EXPECT_EQ(free_count(), 3);
    EXPECT_EQ(blocks[0].entry, nullptr);
    // without: INF_RELEASE_COUNT of them, never the one to keep
    setenv("INF_RELEASE_COUNT", "3", 1);
    InfQueryInfo *keep = info.lists[2]->prev;   // the oldest read
    EXPECT_EQ(release_qinfo(nullptr, &info, keep), 0);
    EXPECT_EQ(listed(2), 2);
    EXPECT_EQ(free_count(), 6);
    EXPECT_EQ(info.lists[2]->prev, keep);
    // a free entry is taken before a new one
    int before = info.entry_count;
    EXPECT_NE(entry(9, 2, 797), nullptr);
    EXPECT_EQ(info.entry_count, before);
    // a count that is no positive number is 25
    for (const char *bad : {"x", "-3", "0", "3x"}) {
        setenv("INF_RELEASE_COUNT", bad, 1);
        EXPECT_EQ(release_qinfo(nullptr, &info, nullptr), 0) << bad;
        EXPECT_EQ(listed(2), 0) << bad;
        entry(9, 2, 797);
    }
}

TEST_F(InfStmt, TheTransactionEndClosesAllButHoldReads)
{
    owners[1].state = 4;   // a hold cursor
    InfQueryInfo *plain = entry(0, 2, 793);
    InfQueryInfo *hold = entry(1, 2, 793);
    InfQueryInfo *count = entry(2, 6, 10);
    EXPECT_EQ(hold->cursor_options & 4, 4);
    plain->stage |= INF_STAGE_OPEN;
    hold->stage |= INF_STAGE_OPEN;
    count->stage |= INF_STAGE_OPEN;
    close_all_q_info(&info);
    EXPECT_EQ(plain->stage & (INF_STAGE_OPEN | INF_STAGE_CLOSED), INF_STAGE_CLOSED);
    EXPECT_EQ(count->stage & (INF_STAGE_OPEN | INF_STAGE_CLOSED), INF_STAGE_CLOSED);
    EXPECT_EQ(hold->stage & INF_STAGE_OPEN, INF_STAGE_OPEN);
    free_q_info(&info);
    EXPECT_EQ(info.entry_count, 0);
    for (InfQueryInfo *l : info.lists)
        EXPECT_EQ(l, nullptr);
    EXPECT_EQ(info.free_entries, nullptr);
}

}  // namespace
