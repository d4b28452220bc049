// The rows of the test driver's tables as its row actions read them, served
// in this process by the driver framework over the real layer: the order of
// each index (rows of equal keys by their primary key), the positioned and
// keyed reads with and without lock, change of order and the row count,
// the log of the actions served, and the switches that refuse chosen rows
// with 107 (the cursor stays before a locked row) or 208 (it stands on the
// refused row).
#include <gtest/gtest.h>

#include <sched.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <climits>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

std::string serve(const std::string &bytes)
{
    std::string copy = bytes;
    Stream *in = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
    Stream *out = sopenVariableByteArray("w+", 0, 0);
    dbs_serve_request(in, out);
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(in);
    sclose(out);
    return reply;
}

int32_t be32(const std::string &s, size_t at)
{
    return int32_t(uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
                   uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]));
}

constexpr int ROW = 16;   // k long, g long, s string(8)

std::string row_of(int k, int g, const char *s)
{
    std::string r = Wire().be32(k).be32(g).b;
    std::string t(s);
    t.resize(8, ' ');
    return r + t;
}

class MemRows : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");
    std::string log_path = root.path("tmp/calls");
    int32_t session = 0, cursor = 0;

    void SetUp() override
    {
        namespace fs = std::filesystem;
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        set_vse(root.root().c_str());
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        setenv("DBDRV_MEM_LOG", log_path.c_str(), 1);
        dbs_server = &static_server;
        static_server.functions = DriverFunctionTable{};
        db_initialize_driver(&static_server);
        static_server.max_sessions = 64;
        serve(Wire().u8(0).be16(2).text("user").text("test-env").text("line").b);
        ASSERT_EQ(serve(Wire().u8(13).text("test-env").be32(1).text("zz").be32(0).b), Wire().be32(0).b);
        std::string reply = serve(Wire().u8(2).text("s1").b);
        ASSERT_EQ(be32(reply, 4), 0);
        session = be32(reply, 0);
        DdPayload p;
        p.table = "tord0001";
        p.company = 1;
        p.col("k", 4, 3).col("g", 4, 3).col("s", 8, 6).index(1, 0, {0}).index(2, 1, {1}).index(3, 1, {2, 1});
        ASSERT_EQ(serve(p.request(session)), Wire().be32(0).b);
        std::string created = serve(Wire().u8(4).be32(session).text("tord0001").be16(1).be32(4).be32(0).be32(0).b);
        ASSERT_EQ(be32(created, 4), 0);
        ASSERT_EQ(dbs_attach_cursor(&cursor, session, "tord0001", 1, 1), 0);
        // k: 1..8; g in an order of its own with duplicates; s with a blank.
        const int g[] = {5, 3, 5, 7, 3, 5, 9, 1};
        const char *s[] = {"b", "a", "a b", "c", "a", "b", "z", "a"};
        for (int k = 8; k >= 1; --k) {
            std::string r = row_of(k, g[k - 1], s[k - 1]);
            ASSERT_EQ(dbs_exec_row(cursor, 22, reinterpret_cast<unsigned char *>(r.data()), ROW), 0) << k;
        }
    }
    void TearDown() override
    {
        dbs_detach_cursor(cursor);
        serve(Wire().u8(1).b);
        unsetenv("DBDRV_MEM_LOG");
        unsetenv("DBDRV_MEM_LOCKED");
        unsetenv("DBDRV_MEM_DENIED");
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }

    void order(int index)
    {
        int32_t arg = index;
        ASSERT_EQ(dbs_table_action(cursor, 3, &arg), 0);
    }
    // One read: the k of the row it gave, or minus the error.
    int read(int action, int g = 0, int k = 0, const char *s = "")
    {
        std::string r = row_of(k, g, s);
        if (dbs_exec_row(cursor, action, reinterpret_cast<unsigned char *>(r.data()), ROW) < 0)
            return -dbs_errno;
        return be32(r, 0);
    }
    std::vector<int> walk(int start, int step)
    {
        std::vector<int> ks;
        for (int k = read(start); k > 0; k = read(step)) ks.push_back(k);
        return ks;
    }
};

TEST_F(MemRows, EachIndexGivesItsOrderForwardsAndBackwards)
{
    EXPECT_EQ(walk(1, 5), (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(read(5), -110) << "next past the end";
    EXPECT_EQ(walk(3, 7), (std::vector<int>{8, 7, 6, 5, 4, 3, 2, 1}));
    order(2);
    EXPECT_EQ(walk(1, 5), (std::vector<int>{8, 2, 5, 1, 3, 6, 4, 7})) << "by g, equal g by k";
    EXPECT_EQ(walk(4, 8), (std::vector<int>{7, 4, 6, 3, 1, 5, 2, 8})) << "the lock variants read alike";
    order(3);
    // (s, g): "a"/1, "a"/3 (k 2, 5), "a b"/5, "b"/5 (k 1, 6), "c"/7, "z"/9.
    EXPECT_EQ(walk(1, 5), (std::vector<int>{8, 2, 5, 3, 1, 6, 4, 7}));
    int32_t count = 0;
    ASSERT_EQ(dbs_table_action(cursor, 8, &count), 0);
    EXPECT_EQ(count, 8);
    int32_t missing = 9;
    EXPECT_EQ(dbs_table_action(cursor, 3, &missing), -1) << "an index the table does not have";
}

TEST_F(MemRows, KeyedReadsTakeTheKeyOfTheCursorsIndex)
{
    order(2);
    struct Case { int action, g, want; } cases[] = {
        {9, 5, 4},   {10, 5, 4},  {11, 5, 1},  {12, 4, 1},  {13, 5, 1},  {14, 3, 2},  {13, 4, -111},
        {17, 5, 5},  {18, 1, -111}, {19, 5, 6}, {20, 6, 6}, {9, 9, -111}, {11, 10, -111}, {19, 0, -111},
    };
    for (const Case &c : cases) EXPECT_EQ(read(c.action, c.g), c.want) << "action " << c.action << " g " << c.g;
    // A keyed read positions the cursor: next and prev go on from its row.
    EXPECT_EQ(read(11, 5), 1);
    EXPECT_EQ(read(5), 3);
    EXPECT_EQ(read(7), 1);
    EXPECT_EQ(read(7), 5);
    order(1);
    EXPECT_EQ(read(13, 0, 6), 6) << "the primary key";
    EXPECT_EQ(read(9, 0, 6), 7);
    EXPECT_EQ(read(17, 0, 1), -111);
}

TEST_F(MemRows, TheLogShowsEveryActionWithItsIndexKeyAndOutcome)
{
    order(2);
    read(9, 5);
    read(17, 1);
    std::ifstream in(log_path);
    std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(log.find("exec_row ttord0001001 action 22 argument 0 key 00000001 => 0"), std::string::npos) << log;
    EXPECT_NE(log.find("exec_table ttord0001001 action 3 argument 2"), std::string::npos) << log;
    EXPECT_NE(log.find("exec_row ttord0001001 action 9 argument 0 index 2 key 00000005 => 0"), std::string::npos) << log;
    EXPECT_NE(log.find("exec_row ttord0001001 action 17 argument 0 index 2 key 00000001 => 111"), std::string::npos)
        << log;
}

TEST_F(MemRows, ChosenRowsAnswer107Or208AndTheNextReadGoesOnAfterThem)
{
    setenv("DBDRV_MEM_DENIED", "tord0001:3,4;other:1", 1);
    setenv("DBDRV_MEM_LOCKED", "tord0001:6", 1);
    std::vector<int> got;
    for (int k = read(1); k != -107 && got.size() < 10; k = read(5)) got.push_back(k);
    EXPECT_EQ(got, (std::vector<int>{1, 2, -208, -208, 5}));
    EXPECT_EQ(read(5), -107) << "the lock is met again";
    unsetenv("DBDRV_MEM_LOCKED");
    EXPECT_EQ(read(1), 1) << "switches are read again at a first read";
    EXPECT_EQ(read(11, 0, 6), 6);
    EXPECT_EQ(read(5), 7);
    EXPECT_EQ(read(11, 0, 3), -208) << "a keyed read that lands on the row";
    EXPECT_EQ(read(5), -208);
    EXPECT_EQ(read(5), 5);
    unsetenv("DBDRV_MEM_DENIED");
    EXPECT_EQ(read(1), 1);
    EXPECT_EQ(read(13, 0, 3), 3);
}

}  // namespace

namespace {

TEST_F(MemRows, ASwitchIsSeenAtTheNextKeyedReadHoweverTheEnvironmentChanged)
{
    setenv("DBDRV_MEM_TEST_OTHER", "1", 1);
    EXPECT_EQ(read(13, 0, 1), 1);
    // One entry gone and a switch come: as many entries as before.
    unsetenv("DBDRV_MEM_TEST_OTHER");
    setenv("DBDRV_MEM_DENIED", "tord0001:4", 1);
    EXPECT_EQ(read(13, 0, 4), -208);
    // The switch's text replaced in its place.
    setenv("DBDRV_MEM_DENIED", "tord0001:5", 1);
    EXPECT_EQ(read(13, 0, 4), 4);
    EXPECT_EQ(read(13, 0, 5), -208);
    unsetenv("DBDRV_MEM_DENIED");
    EXPECT_EQ(read(13, 0, 5), 5);
}

TEST_F(MemRows, NextAndPrevGoOnFromTheRowReadLastAfterTheTableChanged)
{
    EXPECT_EQ(read(13, 0, 3), 3);
    // Rows before the cursor's row go and come: it keeps its row.
    std::string gone = row_of(2, 3, "a");
    ASSERT_EQ(dbs_exec_row(cursor, 21, reinterpret_cast<unsigned char *>(gone.data()), ROW), 0);
    std::string come = row_of(0, 1, "x");
    ASSERT_EQ(dbs_exec_row(cursor, 22, reinterpret_cast<unsigned char *>(come.data()), ROW), 0);
    EXPECT_EQ(read(5), 4);
    EXPECT_EQ(read(7), 3);
    EXPECT_EQ(read(7), 1);
    EXPECT_EQ(read(7), 0);
    EXPECT_EQ(read(7), -110);
}

}  // namespace

namespace {

// Keyed reads over an order of many blocks, with keys spread unevenly and
// across the sign, give the row the order's rules give: the first row after
// (gt), not before (gteq) or equal to the key, the last row before (less) or
// not after it (eqle), rows of equal keys by their primary key.
TEST_F(MemRows, KeyedReadsOverManyBlocksOfUnevenKeysFindTheirRows)
{
    std::vector<std::pair<int, int>> rows = {{5, 1}, {3, 2}, {5, 3}, {7, 4}, {3, 5}, {5, 6}, {9, 7}, {1, 8}};
    auto add = [&](int k, int g) {
        std::string r = row_of(k, g, "m");
        ASSERT_EQ(dbs_exec_row(cursor, 22, reinterpret_cast<unsigned char *>(r.data()), ROW), 0) << k;
        rows.emplace_back(g, k);
    };
    for (int k = 100; k < 3100; ++k) add(k, (k % 50) * (k % 50) - 700);
    add(3100, INT_MAX);
    add(3101, INT_MIN);
    std::sort(rows.begin(), rows.end());
    order(2);
    auto first_from = [&](auto taken) {
        for (const auto &r : rows)
            if (taken(r.first)) return r.second;
        return -111;
    };
    auto last_before = [&](auto taken) {
        for (auto r = rows.rbegin(); r != rows.rend(); ++r)
            if (taken(r->first)) return r->second;
        return -111;
    };
    std::vector<int> probes = {INT_MIN, INT_MIN + 1, -701, -700, -699, -1, 0, 1, 2, 3, 4, 5, 8, 9, 10, 99, 100, 101,
                               1700, 1701, 1702, 123456, INT_MAX - 1, INT_MAX};
    for (int g = -700; g <= 1701; g += 37) probes.push_back(g);
    for (int g : probes) {
        EXPECT_EQ(read(9, g), first_from([g](int x) { return x > g; })) << "gt " << g;
        EXPECT_EQ(read(11, g), first_from([g](int x) { return x >= g; })) << "gteq " << g;
        int equal = first_from([g](int x) { return x >= g; });
        bool found = std::any_of(rows.begin(), rows.end(), [g](const auto &r) { return r.first == g; });
        EXPECT_EQ(read(13, g), found ? equal : -111) << "equal " << g;
        EXPECT_EQ(read(17, g), last_before([g](int x) { return x < g; })) << "less " << g;
        EXPECT_EQ(read(19, g), last_before([g](int x) { return x <= g; })) << "eqle " << g;
    }
}

}  // namespace

namespace {

TEST_F(MemRows, NextAfterTheTableWasClearedAndFilledAgainGoesOnFromTheKeyReadLast)
{
    EXPECT_EQ(read(13, 0, 3), 3);
    int32_t arg = 0;
    ASSERT_EQ(dbs_table_action(cursor, DBS_T_CLEAR_TABLE, &arg), 0);
    for (int k : {10, 20, 30, 2, 4}) {
        std::string r = row_of(k, 1, "n");
        ASSERT_EQ(dbs_exec_row(cursor, 22, reinterpret_cast<unsigned char *>(r.data()), ROW), 0) << k;
    }
    // The order is built anew at this read: the place the cursor noted in
    // the old one says nothing of it.
    EXPECT_EQ(read(5), 4);
    EXPECT_EQ(read(5), 10);
}

}  // namespace

namespace {

// The table's dictionary grows by a long x (rows of 20 bytes); rows written
// before keep their 16 bytes until they are written again and read with x
// zero. Rows written again at the new length keep their place in each
// order, and a cursor goes on from the row it read last however many rows
// moved meanwhile (every row, so that the layer packs its rows again).
TEST_F(MemRows, RowsLengthenedByAnAlteredTableAreFoundByEveryKeyAndNextAndPrevGoOn)
{
    constexpr int WIDE = ROW + 4;
    for (int k = 100; k < 4100; ++k) {
        std::string r = row_of(k, k % 97, "w");
        ASSERT_EQ(dbs_exec_row(cursor, 22, reinterpret_cast<unsigned char *>(r.data()), ROW), 0) << k;
    }
    DdPayload p;
    p.table = "tord0001";
    p.company = 1;
    p.col("k", 4, 3).col("g", 4, 3).col("s", 8, 6).col("x", 4, 3).index(1, 0, {0}).index(2, 1, {1}).index(3, 1, {2, 1});
    ASSERT_EQ(serve(p.request(session)), Wire().be32(0).b);
    int32_t wide = 0;
    ASSERT_EQ(dbs_attach_cursor(&wide, session, "tord0001", 1, 1), 0);
    DbsCursor *c = dbs_find_cursor(wide);
    ASSERT_TRUE(c && c->table && c->table->dictionary);
    ASSERT_EQ(c->table->dictionary->row_length, WIDE);
    auto wide_row = [](int k, int g, const char *s, int x) { return row_of(k, g, s) + Wire().be32(x).b; };
    using KX = std::pair<int, int>;   // k and x of a row read, or minus the error
    auto get = [&](int action, int g = 0, int k = 0, const char *s = "") {
        std::string r = wide_row(k, g, s, -1);
        if (dbs_exec_row(wide, action, reinterpret_cast<unsigned char *>(r.data()), WIDE) < 0)
            return KX{-dbs_errno, 0};
        return KX{be32(r, 0), be32(r, ROW)};
    };
    // An update through the layer's slot: the old image, the new one behind it.
    auto update = [&](int k, int g, const char *s, int x) {
        std::string r = wide_row(k, g, s, x);
        std::memcpy(c->row, r.data(), WIDE);
        std::memcpy(c->row + WIDE, r.data(), WIDE);
        return static_server.functions.exec_row(c, 23, 0);
    };
    auto order_by = [&](int index) {
        int32_t arg = index;
        ASSERT_EQ(dbs_table_action(wide, 3, &arg), 0);
    };
    EXPECT_EQ(get(13, 0, 3), (KX{3, 0}));
    EXPECT_EQ(get(5), (KX{4, 0}));
    order_by(2);
    EXPECT_EQ(get(13, 5), (KX{1, 0}));   // (g 5, k 1): the first of g 5

    // Every row written again at 20 bytes with a new g (k 4 and 4000 even
    // with g 5) and x = k; the cursor keeps its place (g 5, k 1).
    std::vector<std::pair<int, int>> rows;   // (g, k)
    auto g_of = [](int k) { return k == 4 || k == 4000 ? 5 : k <= 8 ? 10 * k : k % 89; };
    for (int k : {1, 2, 3, 4, 5, 6, 7, 8})
        rows.emplace_back(g_of(k), k);
    for (int k = 100; k < 4100; ++k) rows.emplace_back(g_of(k), k);
    for (const auto &[g, k] : rows) ASSERT_EQ(update(k, g, k % 2 ? "o" : "e", k), 0) << k;
    std::sort(rows.begin(), rows.end());
    auto after = std::upper_bound(rows.begin(), rows.end(), std::pair<int, int>{5, 1});
    ASSERT_NE(after, rows.end());
    EXPECT_EQ(get(5), (KX{after->second, after->second}));
    EXPECT_EQ(get(7), (KX{(after - 1)->second, (after - 1)->second}));

    // Each order holds every row once, in its order, with its new bytes.
    std::vector<KX> walked, wanted;
    for (KX r = get(1); r.first > 0; r = get(5)) walked.push_back(r);
    for (const auto &[g, k] : rows) wanted.emplace_back(k, k);
    EXPECT_EQ(walked, wanted);
    walked.clear();
    for (KX r = get(3); r.first > 0; r = get(7)) walked.push_back(r);
    std::reverse(walked.begin(), walked.end());
    EXPECT_EQ(walked, wanted);
    for (int g : {0, 5, 10, 50, 88}) {
        auto first = std::lower_bound(rows.begin(), rows.end(), std::pair<int, int>{g, INT_MIN});
        EXPECT_EQ(get(13, g), (KX{first->second, first->second})) << g;
        EXPECT_EQ(get(9, g), get(11, g + 1)) << g;
    }
    order_by(1);
    for (int k : {1, 8, 100, 2049, 4099}) EXPECT_EQ(get(13, 0, k), (KX{k, k})) << k;
    EXPECT_EQ(get(13, 0, 9), (KX{-111, 0}));
    EXPECT_EQ(get(17, 0, 100), (KX{8, 8}));
    order_by(3);
    EXPECT_EQ(get(13, 50, 0, "o"), (KX{5, 5}));
    // A row rewritten in its place with its keys unchanged reads with its
    // new bytes through every order.
    ASSERT_EQ(update(5, 50, "o", 77), 0);
    EXPECT_EQ(get(13, 50, 0, "o"), (KX{5, 77}));
    order_by(2);
    EXPECT_EQ(get(13, 50), (KX{5, 77}));
    order_by(1);
    EXPECT_EQ(get(13, 0, 5), (KX{5, 77}));
    dbs_detach_cursor(wide);
}

}  // namespace
