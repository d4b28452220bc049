// The driver's row actions in process over the test driver's layer: a
// child table whose reference column keeps the parent's counters, inserts,
// key changes and deletes through the row actions with flag 0x200000, the
// counters taken back for a skipped duplicate or a vanished row, and the
// refusals of a missing parent (606) and a referenced one (605).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/support/vse_root.h"

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

constexpr int32_t KEEP = 0x200000;   // the driver keeps the parents' counters

std::string be(int32_t v) { return Wire().be32(v).b; }
int32_t get_be(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]); }

std::set<std::string> created;

struct RowActions : ::testing::Test {
    vse_test::VseRoot root;
    int32_t session = 0;
    DbsCursor *child = nullptr;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        static_server.functions = DriverFunctionTable{};
        static_server.properties = DbsDriverProperties{};
        db_initialize_driver(&static_server);
        static_server.client_float_format = 2;
        compnrSetList(nullptr);
        dbs_create_dd_hash_list();
        DbRequest r = {};
        std::strcpy(r.session_name, "rows");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
        // Parent: key numb, both counters; deletes and key updates are guarded.
        DdPayload parent;
        parent.table = "tcpar000";
        parent.col("numb", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
        parent.flags = 3;
        ASSERT_TRUE(define(parent));
        // Child: key numb, its parent in pnum (counted on delete and update).
        DdPayload c;
        c.table = "tcchi000";
        c.col("numb", 4, 3).col("pnum", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
        c.from_refs = {{"tcchi000.pnum", "tcpar000.numb", 0x24}};
        ASSERT_TRUE(define(c));
        for (int k = 1; k <= 3; ++k) ASSERT_EQ(write("tcpar000", 22, be(k) + be(0) + be(0)), 0);
        DbsSession *s = dbs_find_session(session);
        child = attach_upd_cursor(s, "tcchi000", 1);
        ASSERT_TRUE(child);
        ASSERT_EQ(dbs_init_cursor1(session, s, child, 1), 0);
        // The referencing column of the reference, as the dictionary names it.
        DbsTableDD *dd = child->table->dictionary;
        ASSERT_EQ(dd->from_count, 1);
        EXPECT_EQ(dd->from_refs[0].column, search_column(dd, "pnum"));
        EXPECT_EQ(dd->from_refs[0].kind, 1);
    }
    void TearDown() override { dbms_exec_session(dbs_find_session(session), DB_ABORT_TRANS); }

    bool define(const DdPayload &p)
    {
        p.read_in_process(session);
        int32_t c = 0, arg = 0;
        if (dbs_attach_cursor(&c, session, p.table.c_str(), p.company, 1) != 0) {
            ADD_FAILURE() << "attach " << p.table << " " << dbs_errno;
            return false;
        }
        // The layer's tables outlive a test; a second create finds it there.
        if (dbs_table_action(c, 4, &arg) != 0 && !created.count(p.table)) {
            ADD_FAILURE() << "create " << p.table << " " << dbs_errno;
            return false;
        }
        created.insert(p.table);
        dbs_detach_cursor(c);
        return true;
    }
    int write(const char *table, int action, std::string row)
    {
        int32_t c = 0;
        if (dbs_attach_cursor(&c, session, table, 1, 1) != 0) return -1;
        int rc = dbs_exec_row(c, action, reinterpret_cast<unsigned char *>(row.data()), int(row.size()));
        dbs_detach_cursor(c);
        return rc;
    }
    // The parent's counters as "d/u", or "none".
    std::string counters(int key)
    {
        std::string row = be(key) + be(0) + be(0);
        if (write("tcpar000", 13, row) != 0) return "none";
        int32_t c = 0;
        dbs_attach_cursor(&c, session, "tcpar000", 1, 1);
        std::string buf = be(key) + be(0) + be(0);
        dbs_exec_row(c, 13, reinterpret_cast<unsigned char *>(buf.data()), int(buf.size()));
        dbs_detach_cursor(c);
        auto *b = reinterpret_cast<const unsigned char *>(buf.data());
        return std::to_string(get_be(b + 4)) + "/" + std::to_string(get_be(b + 8));
    }
    std::string row(int key, int parent) { return be(key) + be(parent) + be(0) + be(0); }
    // A child row's parent column, or -1 when the row is not there.
    int parent_of(int key)
    {
        int32_t c = 0;
        if (dbs_attach_cursor(&c, session, "tcchi000", 1, 1) != 0) return -1;
        std::string buf = row(key, 0);
        int rc = dbs_exec_row(c, 13, reinterpret_cast<unsigned char *>(buf.data()), int(buf.size()));
        dbs_detach_cursor(c);
        return rc == 0 ? get_be(reinterpret_cast<const unsigned char *>(buf.data()) + 4) : -1;
    }
    int insert(int key, int parent, int32_t flags)
    {
        std::string r = row(key, parent);
        return do_act_insert(child, reinterpret_cast<const unsigned char *>(r.data()), flags);
    }
    int update(int key, int from, int to, int32_t flags)
    {
        std::string o = row(key, from), n = row(key, to);
        return do_act_update(child, reinterpret_cast<const unsigned char *>(o.data()),
                             reinterpret_cast<const unsigned char *>(n.data()), flags);
    }
    int remove(int key, int parent, int32_t flags)
    {
        std::string r = row(key, parent);
        return do_act_delete(child, reinterpret_cast<const unsigned char *>(r.data()), flags, 0);
    }
};

TEST_F(RowActions, CountersFollowInsertsKeyChangesAndDeletes)
{
    ASSERT_EQ(insert(10, 1, KEEP), 0);
    ASSERT_EQ(insert(11, 1, KEEP), 0);
    EXPECT_EQ(counters(1), "2/2");
    ASSERT_EQ(update(11, 1, 2, KEEP), 0);
    EXPECT_EQ(counters(1), "1/1");
    EXPECT_EQ(counters(2), "1/1");
    ASSERT_EQ(remove(10, 1, KEEP), 0);
    EXPECT_EQ(counters(1), "0/0");
    // A referenced parent cannot go.
    std::string p2 = be(2) + be(1) + be(1);
    DbsCursor *parent = attach_upd_cursor(dbs_find_session(session), "tcpar000", 1);
    ASSERT_TRUE(parent);
    EXPECT_EQ(do_act_delete(parent, reinterpret_cast<const unsigned char *>(p2.data()), 0x40000, 0), -1);
    EXPECT_EQ(dbs_errno, 605);
}

TEST_F(RowActions, SkippedAndFailedWritesTakeTheirCountersBack)
{
    ASSERT_EQ(insert(10, 1, KEEP), 0);
    // A tolerated duplicate is skipped, and so is its increment.
    EXPECT_EQ(insert(10, 2, KEEP | 0x10), 0);
    EXPECT_EQ(counters(2), "0/0");
    // An untolerated one fails with 100, its increment taken back as well.
    EXPECT_EQ(insert(10, 3, KEEP), -1);
    EXPECT_EQ(dbs_errno, 100);
    EXPECT_EQ(counters(3), "0/0");
    // An update of a vanished row, tolerated: nothing moves.
    EXPECT_EQ(update(99, 1, 2, KEEP | 0x4), 0);
    EXPECT_EQ(counters(1), "1/1");
    EXPECT_EQ(counters(2), "0/0");
    // A delete of a vanished row, tolerated, lowers nothing.
    EXPECT_EQ(remove(98, 1, KEEP | 0x4), -1);
    EXPECT_EQ(dbs_errno, 111) << "the buffered-update loop clears it with 0x4";
    EXPECT_EQ(counters(1), "1/1");
}

// A key change onto another row's key is a duplicate: both rows stay as
// they were, and the counters moved for it go back.
TEST_F(RowActions, AKeyChangeOntoAnExistingKeyFailsWith100)
{
    ASSERT_EQ(insert(3, 1, KEEP), 0);
    ASSERT_EQ(insert(6, 2, KEEP), 0);
    auto key_change = [&](int32_t flags) {
        std::string o = row(6, 2), n = row(3, 3);
        return do_act_update(child, reinterpret_cast<const unsigned char *>(o.data()),
                             reinterpret_cast<const unsigned char *>(n.data()), flags);
    };
    struct Case { int32_t flags; int rc; int32_t error; };
    static const Case cases[] = {{0, -1, 100}, {KEEP | 0x40000, -1, 100}, {KEEP | 0x10, 0, 0}};
    for (const Case &k : cases) {
        dbs_errno = 0;
        EXPECT_EQ(key_change(k.flags), k.rc) << k.flags;
        EXPECT_EQ(dbs_errno, k.error) << k.flags;
        EXPECT_EQ(parent_of(3), 1) << k.flags;
        EXPECT_EQ(parent_of(6), 2) << k.flags;
        EXPECT_EQ(counters(1), "1/1");
        EXPECT_EQ(counters(2), "1/1");
        EXPECT_EQ(counters(3), "0/0");
    }
    // Onto a free key the row moves.
    std::string o = row(6, 2), n = row(7, 2);
    ASSERT_EQ(do_act_update(child, reinterpret_cast<const unsigned char *>(o.data()),
                            reinterpret_cast<const unsigned char *>(n.data()), 0x40000),
              0);
    EXPECT_EQ(parent_of(6), -1);
    EXPECT_EQ(parent_of(7), 2);
}

TEST_F(RowActions, AMissingParentRefusesTheRowWithItsReference)
{
    EXPECT_EQ(insert(10, 7, KEEP), -1);
    EXPECT_EQ(dbs_errno, 606);
    EXPECT_STREQ(reference_error, "Reference does not exist: tcchi000.pnum->tcpar000.numb [7]");
    EXPECT_EQ(counters(7), "none");
    // Without the flag the driver leaves references to the client.
    EXPECT_EQ(insert(10, 7, 0), 0);
}

TEST(LockRetryText, NumbersArePairsEndedByZero)
{
    struct Case { const char *text; std::vector<int32_t> want; };
    static const Case cases[] = {
        {"", {5, 100, 5, 500, 0}}, {"2,0", {2, 0, 0}}, {"0", {0, 0}}, {"1,10,1,20", {1, 10, 1, 20, 0}},
        {"3,,4", {3, 0, 4, 0}}, {"99999999999999", {3600000, 0}},
    };
    for (const Case &c : cases) {
        int32_t t[17];
        get_lock_retry_data(t, c.text);
        EXPECT_EQ(std::vector<int32_t>(t, t + c.want.size()), c.want) << c.text;
        EXPECT_EQ(t[16], 0);
    }
    int32_t t[17];
    get_lock_retry_data(t, "1,2,3,4,5,6,7,8,9,10,11,12,13,14,15,16,17,18");
    EXPECT_EQ(t[15], 16);
    EXPECT_EQ(t[16], 0) << "at most 16 numbers";
}

// The layer answers the parent read (row action 24) with a chosen error.
int parent_read_error = 0;
DbsExecRowOp layer_exec_row = nullptr;
int failing_exec_row(DbsCursor *c, int32_t action, int32_t argument)
{
    if (action == 24 && parent_read_error)
        return dbs_errno = parent_read_error, -1;
    return layer_exec_row(c, action, argument);
}

TEST_F(RowActions, AParentReadThatFailsNeverLetsTheRowIn)
{
    // A reference without counters: only the parent's existence is checked.
    DdPayload p;
    p.table = "tcch2000";
    p.col("numb", 4, 3).col("pnum", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
    p.from_refs = {{"tcch2000.pnum", "tcpar000.numb", 0x0}};
    ASSERT_TRUE(define(p));
    DbsCursor *c = attach_upd_cursor(dbs_find_session(session), "tcch2000", 1);
    ASSERT_TRUE(c);
    ASSERT_EQ(dbs_init_cursor1(session, dbs_find_session(session), c, 1), 0);
    layer_exec_row = static_server.functions.exec_row;
    static_server.functions.exec_row = failing_exec_row;
    // A locked parent is not waited for here.
    char no_retry[] = "0";
    static_server.lock_retry = no_retry;
    reset_lock_retry_data();
    struct Case { int error; int rc; int want; };
    static const Case cases[] = {
        {0, 0, 0}, {111, -1, 606}, {107, -1, 601}, {506, -1, 606},
        {505, -1, 505},   // the connection is gone: the check failed, it did not pass
        {215, -1, 215},
    };
    int key = 20;
    for (const Case &k : cases) {
        parent_read_error = k.error;
        std::string r = row(key++, 1);
        dbs_errno = 0;
        EXPECT_EQ(do_act_insert(c, reinterpret_cast<const unsigned char *>(r.data()), KEEP), k.rc) << k.error;
        EXPECT_EQ(dbs_errno, k.want) << k.error;
    }
    parent_read_error = 0;
    static_server.functions.exec_row = layer_exec_row;
    static_server.lock_retry = nullptr;
    reset_lock_retry_data();
}

TEST_F(RowActions, CounterRowsAddOrSetAndNeverGoBelowZero)
{
    DbsCursor *parent = attach_upd_cursor(dbs_find_session(session), "tcpar000", 1);
    ASSERT_TRUE(parent);
    ASSERT_EQ(dbs_init_cursor1(session, dbs_find_session(session), parent, 1), 0);
    auto counter_row = [&](int key, int32_t d, int32_t u) {
        std::string r = be(key) + be(d) + be(u);
        return do_act_refcnt(parent, reinterpret_cast<const unsigned char *>(r.data()), 0);
    };
    struct Case { int32_t d, u; const char *want; };
    static const Case cases[] = {
        {-2, 0, "0/0"},   // minus one on 0 stays 0
        {2, 2, "1/1"}, {2, 0, "2/1"}, {5, 0, "2/0"},   // odd: both are set (5 / 2 = 2)
        {-4, 6, "0/3"}, {0, 0, "0/3"}, {-9, 0, "0/0"},  // -9 sets -4, which stops at 0
    };
    for (const Case &c : cases) {
        EXPECT_EQ(counter_row(1, c.d, c.u), 0) << c.d << "," << c.u;
        EXPECT_EQ(counters(1), c.want) << c.d << "," << c.u;
    }
    EXPECT_EQ(counter_row(9, 2, 0), -1);
    EXPECT_EQ(dbs_errno, 606) << "a counter of a missing parent";
    // A parent whose key is referenced cannot change it.
    ASSERT_EQ(counter_row(2, 3, 3), 0);
    std::string o = be(2) + be(0) + be(0), n = be(5) + be(0) + be(0);
    EXPECT_EQ(do_act_update(parent, reinterpret_cast<const unsigned char *>(o.data()),
                            reinterpret_cast<const unsigned char *>(n.data()), 0),
              -1);
    EXPECT_EQ(dbs_errno, 605);
    EXPECT_EQ(counters(2), "1/1");
}

}  // namespace
