// The request cache of a table cursor behind dbms_exec_row: which reads it
// answers (by code, index and key), which it never answers (locking reads,
// the current row, a 107), its lifetime, and the changes and transaction
// ends that empty it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_cache.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"

int db_initialize_driver(DbsServer *) { return 1; }

namespace {

// The layer: a table of (key, value) rows ordered by key; the cursor's row
// is key (4 bytes) and value (4 bytes).
struct Layer {
    std::vector<std::pair<int32_t, int32_t>> rows{{1, 10}, {2, 20}, {3, 30}};
    int calls = 0;
    int32_t last_action = 0;
    int32_t position = 0;
    int32_t answer_error = 0;   // forced error of the next read
} layer;

int32_t key_of(const unsigned char *row) { int32_t k; std::memcpy(&k, row, 4); return k; }
void put(unsigned char *row, std::pair<int32_t, int32_t> r) { std::memcpy(row, &r.first, 4); std::memcpy(row + 4, &r.second, 4); }

int layer_exec_row(DbsCursor *c, int32_t action, int32_t)
{
    ++layer.calls;
    layer.last_action = action;
    if (layer.answer_error) {
        dbs_errno = layer.answer_error;
        layer.answer_error = 0;
        return -1;
    }
    int code = action & 0xff;
    int32_t k = key_of(c->row);
    auto &rows = layer.rows;
    auto found = [&](auto it) {
        if (it == rows.end()) return dbs_errno = 110, -1;
        put(c->row, *it);
        layer.position = it->first;
        return 0;
    };
    switch (code) {
    case 1: case 2: return found(rows.begin());
    case 5: case 6:   // the layer's own position is the row it read last
        k = layer.position;
        [[fallthrough]];
    case 9: case 10: return found(std::find_if(rows.begin(), rows.end(), [&](auto &r) { return r.first > k; }));
    case 11: case 12: return found(std::find_if(rows.begin(), rows.end(), [&](auto &r) { return r.first >= k; }));
    case 13: case 14: case 15: {
        auto it = std::find_if(rows.begin(), rows.end(), [&](auto &r) { return r.first == k; });
        if (it == rows.end()) return dbs_errno = 111, -1;
        put(c->row, *it);
        return 0;
    }
    case 22: rows.push_back({k, 0}); std::sort(rows.begin(), rows.end()); return 0;
    case 23:
        for (auto &r : rows)
            if (r.first == k) std::memcpy(&r.second, c->row + 4, 4);
        return 0;
    default: return 0;
    }
}

class DbsCache : public ::testing::Test {
protected:
    DbsColumn key = {}, value = {};
    DbsColumn *parts[1] = {&key};
    DbsIndex index = {};
    DbsTableDD dd = {};
    DbsSession session = {};
    DbsAttachedTable table = {};
    DbsCursor cursor = {};
    unsigned char row[2 * 8 + 1] = {};

    void SetUp() override
    {
        dbs_server = &static_server;
        static_server.functions = {};
        static_server.functions.exec_row = layer_exec_row;
        static_server.properties.level_bits = 0;
        layer = Layer{};
        key.size = 4, key.offset = 0, key.type = 3;
        value.size = 4, value.offset = 4, value.type = 3;
        index.parts = parts, index.part_count = 1, index.number = 1;
        dd.row_length = 8;
        dd.index_count = 1;
        dd.indexes = &index;
        dd.refresh_time = 60;
        std::snprintf(table.name, sizeof table.name, "tccom");
        table.company = 100;
        table.dictionary = &dd;
        table.session = &session;
        table.cursors = &cursor;
        session.id = 1;
        session.tables = &table;
        static_server.active_sessions = &session;
        cursor.session = &session;
        cursor.table = &table;
        cursor.index = &index;
        cursor.row = row;
        cursor.id = 2;
    }
    void TearDown() override
    {
        dbs_free_cache(&cursor);
        static_server.functions = {};
        static_server.active_sessions = nullptr;
    }
    // A read of the given code from a key: the result, the key and value read.
    struct Read { int rc; int32_t key, value; };
    Read read(int32_t action, int32_t from = 0)
    {
        std::memset(row, 0, sizeof row);
        std::memcpy(row, &from, 4);
        int rc = dbms_exec_row(&cursor, action, 0);
        int32_t v;
        std::memcpy(&v, row + 4, 4);
        return Read{rc, key_of(row), v};
    }
};

TEST_F(DbsCache, RepeatedReadsAreAnsweredWithoutTheLayer)
{
    struct Case { int32_t action, from; int rc; int32_t key; };
    static const Case reads[] = {
        {1, 0, 0, 1},      // first
        {11, 2, 0, 2},     // gteq 2
        {13, 3, 0, 3},     // equal 3
        {13, 9, -1, 9},    // equal 9: not found, a cached 111 as well
        {5, 1, 0, 2},      // next after 1 on a unique index
        {5, 3, -1, 3},     // next after 3: the end
    };
    for (const Case &c : reads) {
        int before = layer.calls;
        Read first = read(c.action, c.from);
        EXPECT_EQ(layer.calls, before + 1) << c.action << " " << c.from;
        int32_t error = dbs_errno;
        Read again = read(c.action, c.from);
        EXPECT_EQ(layer.calls, before + 1) << "from the cache: " << c.action << " " << c.from;
        EXPECT_EQ(first.rc, c.rc);
        EXPECT_EQ(again.rc, c.rc);
        EXPECT_EQ(dbs_errno, error);
        if (c.rc == 0) {
            EXPECT_EQ(again.key, c.key);
            EXPECT_EQ(again.value, first.value);
        }
    }
    EXPECT_EQ(cursor.cache_served, 1) << "the layer learns that its position is stale";
    Read other = read(13, 2);
    EXPECT_EQ(other.value, 20) << "another key is asked";
}

TEST_F(DbsCache, ReadsThatLockOrDependOnThePositionAlwaysReachTheLayer)
{
    for (int32_t action : {2, 12, 14, 6, 15, 24}) {
        int before = layer.calls;
        read(action, 2);
        read(action, 2);
        EXPECT_EQ(layer.calls, before + 2) << action;
    }
    // A locked row (107) is not kept as an answer.
    layer.answer_error = 107;
    EXPECT_EQ(read(13, 1).rc, -1);
    EXPECT_EQ(dbs_errno, 107);
    EXPECT_EQ(read(13, 1).value, 10);
}

TEST_F(DbsCache, AnIndexWithDuplicatesIsNotCached)
{
    index.duplicates = 1;
    int before = layer.calls;
    read(1);
    read(1);
    read(13, 2);
    read(13, 2);
    EXPECT_EQ(layer.calls, before + 4);
    EXPECT_EQ(cursor.cache, nullptr);
}

TEST_F(DbsCache, AfterAnAnswerFromTheCacheNextGoesByTheRowsKey)
{
    EXPECT_EQ(read(13, 1).value, 10);
    EXPECT_EQ(read(13, 3).value, 30);   // the layer stands at 3 now
    EXPECT_EQ(read(13, 1).value, 10);   // from the cache
    int before = layer.calls;
    // Next from the cursor's row (key 1), not from the layer's position.
    EXPECT_EQ(dbms_exec_row(&cursor, 5, 0), 0);
    EXPECT_EQ(layer.calls, before + 1);
    EXPECT_EQ(layer.last_action & 0xff, 9) << "asked as greater than the row's key";
    EXPECT_EQ(key_of(row), 2);
    EXPECT_EQ(cursor.cache_served, 0);
    EXPECT_EQ(dbms_exec_row(&cursor, 5, 0), 0);
    EXPECT_EQ(layer.last_action & 0xff, 5) << "then on from the layer's position";
    EXPECT_EQ(key_of(row), 3);
}

TEST_F(DbsCache, ChangesTransactionEndsAndTheLifetimeEmptyIt)
{
    int before = layer.calls;
    EXPECT_EQ(read(13, 1).value, 10);
    // The process's own update: the next read sees the new value.
    std::memset(row, 0, sizeof row);
    int32_t k = 1, v = 99;
    std::memcpy(row, &k, 4);
    std::memcpy(row + 4, &v, 4);
    ASSERT_EQ(dbms_exec_row(&cursor, 23, 0), 0);
    EXPECT_EQ(read(13, 1).value, 99);
    EXPECT_EQ(layer.calls, before + 3);

    read(13, 1);
    EXPECT_EQ(layer.calls, before + 3) << "cached again";
    ASSERT_EQ(dbms_exec_session(&session, DB_COMMIT_TRANS), 0);
    read(13, 1);
    EXPECT_EQ(layer.calls, before + 4) << "a commit empties the session's caches";
    ASSERT_EQ(dbms_exec_session(&session, DB_ABORT_TRANS), 0);
    read(13, 1);
    EXPECT_EQ(layer.calls, before + 5) << "an abort too";

    int32_t arg = 0;
    for (int32_t action : {DBS_T_CLEAR_TABLE, DBS_T_DROP_TABLE, DBS_T_CREATE_TABLE, DBS_T_CHANGE_ORDER}) {
        read(13, 1);
        int now = layer.calls;
        ASSERT_EQ(dbms_exec_table(&cursor, action, &arg), 0);
        read(13, 1);
        EXPECT_EQ(layer.calls, now + 1) << "table action " << action;
    }

    // Past the lifetime the layer is asked again.
    read(1);
    int now = layer.calls;
    cursor.cache->entries[cursor.cache->last].expiry = dbs_now_ms() - 1;
    read(1);
    EXPECT_EQ(layer.calls, now + 1);
}

TEST_F(DbsCache, NoCacheWithoutARefreshTimeOrAtLevelTwo)
{
    dd.refresh_time = 0;
    read(1);
    read(1);
    EXPECT_EQ(layer.calls, 2);
    EXPECT_EQ(cursor.cache, nullptr);
    dd.refresh_time = 60;
    static_server.properties.level_bits = 8;
    EXPECT_EQ(dbs_cache_time(&cursor), 0);
    static_server.properties.level_bits = 0;
    EXPECT_EQ(dbs_cache_time(&cursor), 60);
}

}  // namespace
