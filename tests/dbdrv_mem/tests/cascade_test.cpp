// The driver's reference cascades in process over the test driver's layer:
// a parent's delete and key change carried to its children (cascade and set
// to null), a self-referencing table and a reference cycle that end, the
// nesting bound, and a clear over counter-restricted and ignored
// self-references. Each table's dictionary names its referencing column and
// the tables referencing it; a test gives the modes of those to-references.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <cstring>
#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
// The internal queries, as the driver's query server declares them.
#define QP_EXPR_SERVER 1
#include "lib/qp/qp_expr.h"
#include "tests/support/vse_root.h"

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

// Both counter columns depend on this flag: a counted child inserted without it leaves its
// parent's Refcntd and Refcntu alone, so tests that expect a held parent pass it on the insert as
// well as on the delete or update.
constexpr int32_t KEEP = 0x200000;   // the driver keeps the parents' counters
// Reference modes: delete mode in bits 5-7, update mode in bits 2-4.
constexpr uint16_t DEL_COUNTED = 0x20, DEL_CASCADE = 0x40, DEL_NULL = 0x60, DEL_IGNORED = 0x80;
// Both fields use the same numbering, shifted to their own place: 2 is cascade (2 << 5 = 0x40, 2
// << 2 = 0x08) and 3 is set to null (0x60, 0x0c). One delete and one update mode can therefore be
// joined with |, as in DEL_CASCADE | UPD_CASCADE = 0x48. Value 1 in the update field, the counted
// mode, is written as plain 0x04 below.
constexpr uint16_t UPD_CASCADE = 0x08, UPD_NULL = 0x0c;
// Restricted by a query at run time, checked under flag 0x100000.
constexpr uint16_t DEL_QUERY = 0x80, UPD_QUERY = 0x10;
// DEL_QUERY has the same value as DEL_IGNORED, so what such a reference does depends on this flag:
// with it the referencing rows are searched for, without it the delete or key change goes ahead.
constexpr int32_t RUNTIME = 0x100000;

// Row images hold their numbers as four bytes, highest first, so be(258) is 00 00 01 02; get_be is
// its inverse.
std::string be(int32_t v) { return Wire().be32(v).b; }
// The first byte is widened to unsigned before the shift, because a value of 0x80 or more moved up
// 24 bits would not fit a signed int.
int32_t get_be(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]); }
// The pointer borrows the string's buffer. A temporary such as bytes(row(1, 0)) lasts until the
// end of the full expression, long enough for the call it is passed to, but the pointer must not
// be kept beyond that.
const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// Common ground for the cascade tests: a fresh root and session for each test, and helpers that
// define tables, set reference modes and read rows back as text. The usual order is define for the
// tables on both sides, then link, then inserts, because link changes dictionaries that define has
// loaded.
struct Cascades : ::testing::Test {
    vse_test::VseRoot root;
    int32_t session = 0;

    void SetUp() override
    {
        // The driver's server structure is global and outlives a test, so it is set up anew here.
        // Its function and property tables are blanked before db_initialize_driver runs; blanking
        // them afterwards would wipe pointers such as exec_row, which the random tests save and
        // call.
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        static_server.functions = DriverFunctionTable{};
        static_server.properties = DbsDriverProperties{};
        db_initialize_driver(&static_server);
        static_server.client_float_format = 2;
        // Drops a company mapping that an earlier test may have left behind, for instance when an
        // assertion ended it before its own reset.
        compnrSetList(nullptr);
        dbs_create_dd_hash_list();
        qps_init();   // the query server's start, as at attach-server
        DbRequest r = {};
        std::strcpy(r.session_name, "cascade");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
    }
    // Google Test calls this even when an assertion has ended the test body early, so the
    // session's open transaction is aborted either way.
    void TearDown() override { dbms_exec_session(dbs_find_session(session), DB_ABORT_TRANS); }
    DbsSession *sess() { return dbs_find_session(session); }

    // A table numb, pnum, Refcntd, Refcntu keyed on numb whose pnum
    // references `parent` with `mode`; `children` name the tables that
    // reference it.
    bool define(const std::string &table, const std::string &parent, uint16_t mode,
                const std::vector<std::string> &children)
    {
        // The description is read straight into the session as a dictionary, and the table itself
        // is made afterwards through a cursor. The result is false when either the attach or the
        // creation fails.
        DdPayload p;
        p.table = table;
        // Four columns of four bytes give a 16-byte row: numb at offset 0, pnum at 4, Refcntd at 8
        // and Refcntu at 12. row, parent_of and the counter checks rely on these offsets.
        p.col("numb", 4, 3).col("pnum", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
        if (!parent.empty())
            p.from_refs = {{table + ".pnum", parent + ".numb", mode}};
        // The to-references start with mode 0; link fills in the real mode later. A
        // self-referencing table passes its own name both as parent and as child.
        for (const std::string &child : children)
            p.to_refs.push_back({child + ".pnum", 0});
        p.flags = 3;
        p.read_in_process(session);
        int32_t c = 0, arg = 0;
        if (dbs_attach_cursor(&c, session, table.c_str(), 1, 1) != 0)
            return false;
        // Action 4 creates the table. Without it the dictionary would be known but no table would
        // stand behind it, the state that the test of a missing referencing table sets up on
        // purpose.
        int rc = dbs_table_action(c, 4, &arg);
        dbs_detach_cursor(c);
        return rc == 0;
    }
    DbsCursor *cursor(const std::string &table)
    {
        // Each call attaches another update cursor on company 1. A failed attach comes back as
        // null without being initialised, so the table must have been defined first.
        DbsCursor *c = attach_upd_cursor(sess(), table.c_str(), 1);
        if (c)
            dbs_init_cursor1(session, sess(), c, 1);
        return c;
    }
    // The mode of the parent's to-reference back to `table`, whose
    // referencing column its dictionary names.
    void link(const std::string &table, const std::string &parent, uint16_t mode)
    {
        // The change is made in the loaded dictionary, not in the payload, so a cursor that is
        // already open on the parent sees the new mode at its next action. The two checks make
        // sure that pnum is the table's single referencing column.
        DbsTableDD *dd = cursor(table)->table->dictionary;
        ASSERT_EQ(dd->from_count, 1);
        ASSERT_EQ(dd->from_refs[0].column, search_column(dd, "pnum"));
        DbsTableDD *pd = cursor(parent)->table->dictionary;
        // A to-reference is stored as table and column together, such as "tcdc1000.pnum", so the
        // comparison is made on the joined name. No match means the parent's define did not list
        // this child.
        bool found = false;
        for (int i = 0; i < pd->to_count; ++i)
            if (table + ".pnum" == pd->to_refs[i].table)
                pd->to_refs[i].flags = mode, found = true;
        ASSERT_TRUE(found) << parent << " -> " << table;
    }
    // Builds a row image with both counters at zero: row(10, 1) is the numbers 10, 1, 0, 0. The
    // same form serves as the new row, as the old image and as the key to read by.
    std::string row(int key, int parent) { return be(key) + be(parent) + be(0) + be(0); }
    // With the default flags the driver leaves the parent's counters alone; pass KEEP where a
    // later step depends on them.
    int insert(const std::string &table, int key, int parent, int32_t flags = 0)
    {
        return do_act_insert(cursor(table), bytes(row(key, parent)), flags);
    }
    // The row's parent column, or -1 when the row is gone.
    int parent_of(const std::string &table, int key)
    {
        // Row action 13 reads by key and overwrites the buffer with the row it finds, so only the
        // key part of the image matters going in. An empty reference gives 0, which stays distinct
        // from the -1 of a missing row.
        int32_t c = 0;
        dbs_attach_cursor(&c, session, table.c_str(), 1, 1);
        std::string buf = row(key, 0);
        int rc = dbs_exec_row(c, 13, reinterpret_cast<unsigned char *>(buf.data()), int(buf.size()));
        dbs_detach_cursor(c);
        return rc == 0 ? get_be(bytes(buf) + 4) : -1;
    }
    // Gives the surviving rows of an inclusive key range as "key:parent" pairs, for example "10:5
    // 11:5". Missing keys are left out, so one string comparison checks both which rows exist and
    // where they point.
    std::string rows(const std::string &table, int from, int to)
    {
        std::string out;
        for (int k = from; k <= to; ++k) {
            int p = parent_of(table, k);
            if (p >= 0)
                out += (out.empty() ? "" : " ") + std::to_string(k) + ":" + std::to_string(p);
        }
        return out;
    }
};

// Children 10 and 11 hang on parent 1, child 12 on parent 2, and parent 1 is deleted. Cascade
// leaves "12:2"; set to null keeps all three with 10 and 11 at 0. Row 12 shows that children of
// another parent stay untouched.
TEST_F(Cascades, ADeleteCascadesOrNullifiesByTheReferenceMode)
{
    struct Case { const char *parent, *child; uint16_t mode; const char *want; };
    static const Case cases[] = {
        {"tcdp1000", "tcdc1000", DEL_CASCADE, "12:2"},
        {"tcdp2000", "tcdc2000", DEL_NULL, "10:0 11:0 12:2"},
    };
    for (const Case &k : cases) {
        // Parent and child name each other, so both are defined before link, which opens a cursor
        // on each of them.
        ASSERT_TRUE(define(k.parent, "", 0, {k.child}));
        ASSERT_TRUE(define(k.child, k.parent, k.mode, {}));
        link(k.child, k.parent, k.mode);
        for (int p : {1, 2}) ASSERT_EQ(insert(k.parent, p, 0), 0);
        ASSERT_EQ(insert(k.child, 10, 1), 0);
        ASSERT_EQ(insert(k.child, 11, 1), 0);
        ASSERT_EQ(insert(k.child, 12, 2), 0);
        ASSERT_EQ(do_act_complex_delete(cursor(k.parent), bytes(row(1, 0)), 0, 0), 0) << dbs_errno;
        EXPECT_EQ(rows(k.parent, 1, 2), "2:0") << k.parent;
        EXPECT_EQ(rows(k.child, 10, 12), k.want) << k.child;
    }
}

// One parent row goes through three updates: pnum alone (1:0 to 1:7), key 1 to 5 under cascade,
// then key 5 to 6 under set to null. Each old image must be the row as the step before left it.
TEST_F(Cascades, AKeyChangeCarriesTheNewKeyOrNullsIntoTheChildren)
{
    ASSERT_TRUE(define("tcup1000", "", 0, {"tcuc1000"}));
    ASSERT_TRUE(define("tcuc1000", "tcup1000", UPD_CASCADE, {}));
    link("tcuc1000", "tcup1000", UPD_CASCADE);
    ASSERT_EQ(insert("tcup1000", 1, 0), 0);
    ASSERT_EQ(insert("tcuc1000", 10, 1), 0);
    ASSERT_EQ(insert("tcuc1000", 11, 1), 0);
    // This cursor is used across the second link call, so the last update also shows that the mode
    // is taken from the dictionary at the time of the update and not when the cursor was opened.
    DbsCursor *p = cursor("tcup1000");
    // The same key: nothing reaches the children.
    ASSERT_EQ(do_act_complex_update(p, bytes(row(1, 0)), bytes(row(1, 7)), 0, 1), 0) << dbs_errno;
    EXPECT_EQ(rows("tcuc1000", 10, 11), "10:1 11:1");
    ASSERT_EQ(do_act_complex_update(p, bytes(row(1, 7)), bytes(row(5, 7)), 0, 1), 0) << dbs_errno;
    // The range starts at the old key, so the result also proves that row 1 was moved and not
    // copied.
    EXPECT_EQ(rows("tcup1000", 1, 5), "5:7");
    EXPECT_EQ(rows("tcuc1000", 10, 11), "10:5 11:5");

    // Set to null on a key change, as the update mode says.
    link("tcuc1000", "tcup1000", UPD_NULL);
    ASSERT_EQ(do_act_complex_update(p, bytes(row(5, 7)), bytes(row(6, 7)), 0, 1), 0) << dbs_errno;
    EXPECT_EQ(rows("tcuc1000", 10, 11), "10:0 11:0");
}

TEST_F(Cascades, ANullifyWritesTheChildWithoutCounters)
{
    // Counted and nulled on delete: the nulled child lowers no counter and
    // looks for no parent 0.
    ASSERT_TRUE(define("tcnp1000", "", 0, {"tcnc1000"}));
    ASSERT_TRUE(define("tcnc1000", "tcnp1000", DEL_NULL, {}));
    link("tcnc1000", "tcnp1000", DEL_NULL);
    ASSERT_EQ(insert("tcnp1000", 1, 0), 0);
    // KEEP is given on the insert and again on the delete, so counter upkeep is switched on at the
    // moment the child is nulled. Without it the test would say nothing about counters.
    ASSERT_EQ(insert("tcnc1000", 10, 1, KEEP), 0);
    ASSERT_EQ(do_act_complex_delete(cursor("tcnp1000"), bytes(row(1, 0)), KEEP, 0), 0) << dbs_errno;
    EXPECT_EQ(rows("tcnc1000", 10, 10), "10:0");
}

// Covers references that lead back to a row already being handled: a row pointing at itself, and
// two tables pointing at each other. A walk that did not recognise such a row would go round until
// the nesting bound stopped it.
TEST_F(Cascades, ASelfReferencingTableAndACycleEnd)
{
    // Row 1 references itself; 2 and 3 hang below it; 4 stands apart.
    ASSERT_TRUE(define("tcself00", "tcself00", DEL_CASCADE | UPD_CASCADE, {"tcself00"}));
    link("tcself00", "tcself00", DEL_CASCADE | UPD_CASCADE);
    // Row 1 has to be its own parent at the moment it is inserted. This passes because the test
    // layer answers existence reads with success.
    for (auto [k, p] : {std::pair{1, 1}, {2, 1}, {3, 2}, {4, 4}}) ASSERT_EQ(insert("tcself00", k, p), 0);
    DbsCursor *c = cursor("tcself00");
    // A key change of the self-referencing row: its children and its own
    // reference follow the new key, and the walk ends.
    ASSERT_EQ(do_act_complex_update(c, bytes(row(1, 1)), bytes(row(9, 1)), 0, 1), 0) << dbs_errno;
    // The new image still named parent 1, yet the row ends as 9:9, since its own reference is
    // carried along like that of child 2. Row 3 keeps parent 2, whose key did not change.
    EXPECT_EQ(rows("tcself00", 1, 9), "2:9 3:2 4:4 9:9");
    ASSERT_EQ(do_act_complex_delete(c, bytes(row(4, 4)), 0, 0), 0) << dbs_errno;
    EXPECT_EQ(rows("tcself00", 1, 9), "2:9 3:2 9:9");
    // Deleting 9 takes 2, which references it, and then 3, which references 2. Row 9 also
    // references itself and must not be walked a second time.
    ASSERT_EQ(do_act_complex_delete(c, bytes(row(9, 9)), 0, 0), 0) << dbs_errno;
    EXPECT_EQ(rows("tcself00", 1, 9), "");

    // Two tables referencing each other.
    ASSERT_TRUE(define("tccya000", "tccyb000", DEL_CASCADE, {"tccyb000"}));
    ASSERT_TRUE(define("tccyb000", "tccya000", DEL_CASCADE, {"tccya000"}));
    link("tccya000", "tccyb000", DEL_CASCADE);
    link("tccyb000", "tccya000", DEL_CASCADE);
    ASSERT_EQ(insert("tccya000", 1, 1), 0);
    ASSERT_EQ(insert("tccyb000", 1, 1), 0);
    // Points at a row 2 in tccyb000 that is never inserted. It takes no part in the cycle and has
    // to survive the delete, which goes from row 1 here to row 1 there and back.
    ASSERT_EQ(insert("tccya000", 2, 2), 0);
    ASSERT_EQ(do_act_complex_delete(cursor("tccya000"), bytes(row(1, 1)), 0, 0), 0) << dbs_errno;
    EXPECT_EQ(rows("tccya000", 1, 2), "2:2");
    EXPECT_EQ(rows("tccyb000", 1, 2), "");
}

// Row k references row k - 1, so deleting row 1 needs one more level of nesting for each further
// row.
TEST_F(Cascades, AChainDeeperThanTheBoundFailsWith215)
{
    ASSERT_TRUE(define("tcdeep00", "tcdeep00", DEL_CASCADE, {"tcdeep00"}));
    link("tcdeep00", "tcdeep00", DEL_CASCADE);
    // Five rows more than the bound, so the limit is passed whatever value the constant has. Row 1
    // gets the empty reference 0.
    for (int k = 1; k <= DBS_CASCADE_DEPTH_MAX + 5; ++k) ASSERT_EQ(insert("tcdeep00", k, k - 1), 0);
    DbsCursor *c = cursor("tcdeep00");
    // Cleared first, so that the 215 below can only come from this delete.
    dbs_errno = 0;
    EXPECT_EQ(do_act_complex_delete(c, bytes(row(1, 0)), 0, 0), -1);
    EXPECT_EQ(dbs_errno, 215);
    // A chain within the bound goes as a whole; the row set of the failed
    // cascade does not linger.
    ASSERT_TRUE(define("tcchn000", "tcchn000", DEL_CASCADE, {"tcchn000"}));
    link("tcchn000", "tcchn000", DEL_CASCADE);
    for (int k = 1; k <= 20; ++k) ASSERT_EQ(insert("tcchn000", k, k - 1), 0);
    ASSERT_EQ(do_act_complex_delete(cursor("tcchn000"), bytes(row(1, 0)), 0, 0), 0) << dbs_errno;
    EXPECT_EQ(rows("tcchn000", 1, 20), "");
}

// A row-by-row delete would be refused here because the table's rows hold each other. The test
// shows that refusal first and then that clearing the whole table gets past it, once for counters
// and once for references searched at run time.
TEST_F(Cascades, ClearingATableDeletesRowsHeldByTheirOwnReferences)
{
    // Counter-restricted self-references: row 1 is held by 2, 2 by 3.
    ASSERT_TRUE(define("tcclr000", "tcclr000", DEL_COUNTED, {"tcclr000"}));
    link("tcclr000", "tcclr000", DEL_COUNTED);
    DbsTableDD *dd = cursor("tcclr000")->table->dictionary;
    // Precondition for the first half: the dictionary must show exactly one counter-restricted
    // reference from the table to itself.
    EXPECT_EQ(count_restr_ref_to_itself(dd), 1);
    ASSERT_EQ(insert("tcclr000", 1, 0), 0);
    // KEEP makes this insert raise the counters of row 1, and the next one those of row 2. Row 1
    // went in without it, as its reference is empty and there is no parent to count on.
    ASSERT_EQ(insert("tcclr000", 2, 1, KEEP), 0);
    ASSERT_EQ(insert("tcclr000", 3, 2, KEEP), 0);
    // A plain delete of a held row is refused.
    EXPECT_EQ(do_act_delete(cursor("tcclr000"), bytes(row(1, 0)), 0x40000 | KEEP, 0), -1);
    EXPECT_EQ(dbs_errno, 605);
    DbsAttachedTable *t = cursor("tcclr000")->table;
    ASSERT_EQ(do_act_handle_table(t, 0x40000 | KEEP, DBS_T_CLEAR_TABLE), 0) << dbs_errno;
    EXPECT_EQ(rows("tcclr000", 1, 3), "");

    // Ignored self-references: marked during the clear only.
    ASSERT_TRUE(define("tcign000", "tcign000", DEL_IGNORED, {"tcign000"}));
    link("tcign000", "tcign000", DEL_IGNORED);
    // Rows 1 and 2 reference each other, so no order of single deletes could empty the table while
    // the run-time check is active.
    for (auto [k, p] : {std::pair{1, 2}, {2, 1}}) ASSERT_EQ(insert("tcign000", k, p), 0);
    // Outside a clear each row holds the other.
    EXPECT_EQ(do_act_delete(cursor("tcign000"), bytes(row(1, 2)), 0x40000 | RUNTIME, 0), -1);
    EXPECT_EQ(dbs_errno, 605);
    DbsAttachedTable *ti = cursor("tcign000")->table;
    ASSERT_EQ(do_act_handle_table(ti, RUNTIME, DBS_T_CLEAR_TABLE), 0) << dbs_errno;
    EXPECT_EQ(rows("tcign000", 1, 2), "");
    // Bit 0x100 marks a reference as ignored. Left set after the clear, it would let later deletes
    // of referenced rows through, as the "ignored reference" case of the next test shows.
    EXPECT_EQ(ti->dictionary->to_refs[0].flags & 0x100, 0);
}

// Runs deletes and key changes through a parent whose children are found by a query at run time,
// then calls the check directly. Children 10 and 11 reference parents 1 and 2; parent 3 is free.
TEST_F(Cascades, AReferencingRowFoundAtRunTimeRefusesTheDeleteOrKeyChange)
{
    ASSERT_TRUE(define("tcrtp000", "", 0, {"tcrtc000"}));
    ASSERT_TRUE(define("tcrtc000", "tcrtp000", DEL_QUERY | UPD_QUERY, {}));
    link("tcrtc000", "tcrtp000", DEL_QUERY | UPD_QUERY);
    for (int p : {1, 2, 3}) ASSERT_EQ(insert("tcrtp000", p, 0), 0);
    ASSERT_EQ(insert("tcrtc000", 10, 1), 0);
    ASSERT_EQ(insert("tcrtc000", 11, 2), 0);
    DbsCursor *p = cursor("tcrtp000");
    // A reference into the loaded dictionary: assigning ref.flags below changes the mode that the
    // next driver call sees.
    DbsToReference &ref = p->table->dictionary->to_refs[0];
    static_server.enable_refmsg = 1;
    // The hook is a lambda without captures and can reach this string only because it is static. A
    // static also keeps its text between runs in one process, hence the clear.
    static std::string logged;
    logged.clear();
    log_set_log_hook([](const char *text) { logged += text; });
    // Restores the global message switch and log hook on every way out of the test, including a
    // failed ASSERT, which returns at once.
    struct Quiet {
        ~Quiet() { static_server.enable_refmsg = 0, log_set_log_hook(nullptr); }
    } quiet;
    // A `to` of 0 stands for a delete, any other value for a key change to that number; `rc` is
    // the expected dbs_errno, with 0 for success.
    struct Case { const char *what; uint16_t ignored; int32_t flags; int key; int to; int rc; };
    // The cases build on each other and must stay in order. The fifth moves row 2 to key 8
    // although child 11 still names 2, the sixth starts from key 8 and moves it back, and the last
    // deletes row 3.
    static const Case cases[] = {
        {"delete of a referenced row", 0, RUNTIME, 1, 0, 605},
        {"key change of a referenced row", 0, RUNTIME, 1, 7, 605},
        {"same key, other columns", 0, RUNTIME, 1, 1, 0},
        {"ignored reference checked with 0x10000", 0x100, RUNTIME | 0x10000, 2, 8, 605},
        {"ignored reference", 0x100, RUNTIME, 2, 8, 0},
        {"no run-time checks asked for", 0, 0, 8, 2, 0},
        {"unreferenced row", 0, RUNTIME, 3, 0, 0},
    };
    for (const Case &k : cases) {
        ref.flags = uint16_t((DEL_QUERY | UPD_QUERY) | k.ignored);
        dbs_errno = 0;
        // When old and new key are equal, pnum is set to 5 so that the update does change
        // something. That is why row 1 ends as 1:5.
        int rc = k.to ? do_act_update(p, bytes(row(k.key, 0)), bytes(row(k.to, k.key == k.to ? 5 : 0)), k.flags)
                      : do_act_delete(p, bytes(row(k.key, 0)), k.flags | 0x40000, 0);
        EXPECT_EQ(rc == 0 ? 0 : dbs_errno, k.rc) << k.what;
    }
    // 2 moved to 8 and back to 2, 3 deleted, 1 kept with its new column;
    // the children never moved.
    EXPECT_EQ(rows("tcrtp000", 1, 9), "1:5 2:0");
    EXPECT_EQ(rows("tcrtc000", 10, 11), "10:1 11:2");
    EXPECT_NE(logged.find("Reference exists: TO tcrtp000  FROM tcrtc000 [1]"), std::string::npos) << logged;
    // The checks of a table request (force: every reference, whatever its
    // mode) and one query per reference, reused.
    ref.flags = DEL_CASCADE;
    // Row 3 was deleted by the last case and is needed again as the unreferenced row.
    ASSERT_EQ(insert("tcrtp000", 3, 0), 0);
    // Under cascade mode the check has nothing to search for unless the last argument forces it.
    // Row 1 therefore passes with 0 although child 10 references it, and is refused with 1; row 3
    // passes even when forced.
    EXPECT_EQ(check_runtime_references(p, bytes(row(3, 0)), 3, 0, 0), 0);
    EXPECT_EQ(check_runtime_references(p, bytes(row(1, 0)), 3, 0, 0), 0);
    EXPECT_EQ(check_runtime_references(p, bytes(row(1, 0)), 3, 0, 1), -1);
    EXPECT_EQ(dbs_errno, 605);
    EXPECT_EQ(check_runtime_references(p, bytes(row(3, 0)), 4, 0, 1), 0);
    // Several checks have run on this table by now. A count above one would mean that a query was
    // built again instead of being reused.
    EXPECT_EQ(qps_registry_count(p->table), 1);
}

// A key change refused by the run-time check leaves the counters its new
// parent reference had raised as they were before it.
TEST_F(Cascades, ARefusedKeyChangeTakesItsCounterChangesBack)
{
    // A chain of three tables: tcrkp000 references tcrkg000 by counters and is itself referenced
    // by tcrkc000 through a run-time check. One update of the middle row thus touches counters
    // above it and a restriction below it.
    ASSERT_TRUE(define("tcrkg000", "", 0, {"tcrkp000"}));
    // 0x04 is the counted update mode, so a reference counts in both columns, which gives the
    // "1/1" expected below.
    ASSERT_TRUE(define("tcrkp000", "tcrkg000", DEL_COUNTED | 0x04, {"tcrkc000"}));
    ASSERT_TRUE(define("tcrkc000", "tcrkp000", UPD_QUERY, {}));
    link("tcrkp000", "tcrkg000", DEL_COUNTED | 0x04);
    link("tcrkc000", "tcrkp000", UPD_QUERY);
    for (int g : {1, 2}) ASSERT_EQ(insert("tcrkg000", g, 0), 0);
    ASSERT_EQ(insert("tcrkp000", 5, 1, KEEP), 0);
    ASSERT_EQ(insert("tcrkc000", 10, 5), 0);
    // Reads a row of tcrkg000 by key and gives its two counters, at offsets 8 and 12, as
    // "Refcntd/Refcntu".
    auto counters = [&](int key) {
        int32_t c = 0;
        dbs_attach_cursor(&c, session, "tcrkg000", 1, 1);
        std::string buf = row(key, 0);
        dbs_exec_row(c, 13, reinterpret_cast<unsigned char *>(buf.data()), int(buf.size()));
        dbs_detach_cursor(c);
        return std::to_string(get_be(bytes(buf) + 8)) + "/" + std::to_string(get_be(bytes(buf) + 12));
    };
    ASSERT_EQ(counters(1), "1/1");
    DbsCursor *p = cursor("tcrkp000");
    // The update changes the key from 5 to 6 and the parent from 1 to 2 at once. Child 10 still
    // references key 5, so the whole change is refused, and neither parent's counters may show a
    // trace of it.
    EXPECT_EQ(do_act_update(p, bytes(row(5, 1)), bytes(row(6, 2)), KEEP | RUNTIME | 0x40000), -1);
    EXPECT_EQ(dbs_errno, 605);
    EXPECT_EQ(counters(1), "1/1");
    EXPECT_EQ(counters(2), "0/0");
    EXPECT_EQ(rows("tcrkp000", 5, 6), "5:1");
    // Once the child is gone the same change goes through and moves them.
    ASSERT_EQ(do_act_delete(cursor("tcrkc000"), bytes(row(10, 5)), 0x40000, 0), 0);
    EXPECT_EQ(do_act_update(p, bytes(row(5, 1)), bytes(row(6, 2)), KEEP | RUNTIME | 0x40000), 0) << dbs_errno;
    EXPECT_EQ(counters(1), "0/0");
    EXPECT_EQ(counters(2), "1/1");
}

TEST_F(Cascades, ARunTimeCheckOfAMissingReferencingTableFindsNothing)
{
    ASSERT_TRUE(define("tcrmp000", "", 0, {"tcrmc000"}));
    // The referencing table's dictionary is known, its table not made.
    DdPayload c;
    // Written out here instead of calling define, because define would also create the table.
    c.table = "tcrmc000";
    c.col("numb", 4, 3).col("pnum", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
    c.from_refs = {{"tcrmc000.pnum", "tcrmp000.numb", DEL_QUERY}};
    c.flags = 3;
    c.read_in_process(session);
    DbsCursor *p = cursor("tcrmp000");
    // define listed a single child, so entry 0 is the reference from tcrmc000.
    p->table->dictionary->to_refs[0].flags = DEL_QUERY;
    ASSERT_EQ(insert("tcrmp000", 1, 0), 0);
    // The run-time check is asked for and has a reference to follow, but a referencing table that
    // does not exist counts as holding no rows, so the delete succeeds.
    EXPECT_EQ(do_act_delete(p, bytes(row(1, 0)), RUNTIME | 0x40000, 0), 0) << dbs_errno;
    EXPECT_EQ(rows("tcrmp000", 1, 1), "");
}

// A table whose company 2 is stored in company 1: the run-time check of
// company 2 finds the rows there, and its clear passes over its own
// run-time-checked self-references (the companies share the references).
TEST_F(Cascades, ClearingAMappedCompanyPassesOverItsOwnRunTimeChecks)
{
    int error = 0;
    // The list assigns table tcmap000 of company 2 to company 1. It is set before the dictionary
    // is read, which resolves the physical company checked further down.
    compnrSetList(compnrClientRead("tcmap000:1:2\n", "test", &error));
    ASSERT_EQ(error, 0);
    DdPayload p;
    p.table = "tcmap000";
    // define and cursor work on company 1, so this test builds its payload and attaches its
    // cursors itself.
    p.company = 2;
    p.col("numb", 4, 3).col("pnum", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
    p.from_refs = {{"tcmap000.pnum", "tcmap000.numb", DEL_QUERY}};
    p.to_refs = {{"tcmap000.pnum", DEL_QUERY}};
    p.flags = 3;
    p.read_in_process(session);
    int32_t id = 0, arg = 0;
    ASSERT_EQ(dbs_attach_cursor(&id, session, "tcmap000", 2, 1), 0);
    ASSERT_EQ(dbs_table_action(id, 4, &arg), 0) << dbs_errno;
    dbs_detach_cursor(id);
    DbsCursor *c = attach_upd_cursor(sess(), "tcmap000", 2);
    ASSERT_TRUE(c);
    dbs_init_cursor1(session, sess(), c, 1);
    DbsTableDD *dd = c->table->dictionary;
    // Guards the premise: if the mapping had not taken effect, the rest would merely repeat the
    // clear of an ordinary table.
    ASSERT_EQ(dd->physical_company, 1);
    ASSERT_NE(dd->logical_company, dd->physical_company);
    // The two rows reference each other, so the delete of row 1 is refused by row 2, which the
    // check has to find in the physical company's table.
    for (auto [k, v] : {std::pair{1, 2}, {2, 1}}) ASSERT_EQ(do_act_insert(c, bytes(row(k, v)), 0), 0) << dbs_errno;
    EXPECT_EQ(do_act_delete(c, bytes(row(1, 2)), 0x40000 | RUNTIME, 0), -1);
    EXPECT_EQ(dbs_errno, 605);
    ASSERT_EQ(do_act_handle_table(c->table, RUNTIME, DBS_T_CLEAR_TABLE), 0) << dbs_errno;
    // The reads go through the same mapped cursor and pass just the key; -1 for both keys shows
    // that the clear emptied the table.
    EXPECT_EQ(dbs_read_eq_internal(c, 13, bytes(be(1))), -1);
    EXPECT_EQ(dbs_read_eq_internal(c, 13, bytes(be(2))), -1);
    compnrSetList(nullptr);
}

// Needs no session or table, so it runs without the fixture. The column list ends with a null
// pointer, and the expected end is the sum of the sizes: 4 + 3 + 2 + 2 = 11.
TEST(NullValues, EachTypeKeepsTheNextColumnsPlace)
{
    DbsColumn c[4] = {};
    c[0].type = DBS_T_LONG, c[0].size = 4;
    c[1].type = DBS_T_STRING, c[1].size = 3;
    c[2].type = 0x7f, c[2].size = 2;   // unknown: logged, its bytes untouched
    c[3].type = DBS_T_SHORT, c[3].size = 2;
    DbsColumn *list[] = {&c[0], &c[1], &c[2], &c[3], nullptr};
    unsigned char out[12];
    // Filled with a visible letter, so that bytes which were skipped can be told from bytes which
    // were written.
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(nullify_columns(list, out), out + 11);
    // The long becomes four zero bytes, the string three blanks, the unknown column keeps its two
    // x, and the short becomes two zero bytes at offsets 9 and 10. The length is given explicitly
    // because the text starts with zero bytes.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 11), std::string("\0\0\0\0   xx\0\0", 11));
    // The byte just past the last column must not be written.
    EXPECT_EQ(out[11], 'x');
}

// The queries the cascades walk with hand over every row, one per fetch.
TEST_F(Cascades, InternalQueriesHandOverEveryRow)
{
    // No references are declared, so pnum is an ordinary column here and its values 1 and 2 need
    // no parent rows.
    ASSERT_TRUE(define("tcprb000", "", 0, {}));
    ASSERT_EQ(insert("tcprb000", 10, 1), 0);
    ASSERT_EQ(insert("tcprb000", 11, 2), 0);
    DbsCursor *c = cursor("tcprb000");
    DbsTableDD *dd = c->table->dictionary;
    int32_t id = 0;
    ASSERT_EQ(build_query_select_all(&id, dd, c->table, 1, 0), 0);
    ASSERT_EQ(exec_query(id, 1), 0);
    unsigned char row[64];
    int n = 0;
    while (fetch_query(id, row) >= 0) ++n;
    EXPECT_EQ(n, 2) << dbs_errno;
    close_query(id);
    // A condition on pnum alone, in a list closed by a null pointer. With the value 2 bound, just
    // row 11 matches, so one fetch succeeds.
    DbsColumn *where[] = {search_column(dd, "pnum"), nullptr};
    int key = 0;
    unsigned char *extra = nullptr;
    ASSERT_EQ(build_query(&id, &key, dd, where, 1, c->table, 1, &extra, 0), 0);
    // Held in a named string, so the bound bytes stay valid through the execution and the fetches.
    std::string v = be(2);
    ASSERT_EQ(bind_query(id, where, bytes(v), 1, extra), 0);
    ASSERT_EQ(exec_query(id, 1), 0);
    n = 0;
    while (fetch_query(id, row) >= 0) ++n;
    EXPECT_EQ(n, 1) << dbs_errno;
    close_query(id);
}


// A random walk of inserts, key changes and deletes over a parent and a
// child table, against SQLite's foreign keys on the same rows: counted
// references against RESTRICT, cascades against CASCADE, nullify against
// SET NULL (read as 0). The same actions fail, the same rows survive, and a
// counted parent's counters equal its referencing rows.
struct Oracle {
    // A private in-memory database that lives as long as the object, so each reference mode starts
    // with empty tables.
    sqlite3 *db = nullptr;
    Oracle() { sqlite3_open(":memory:", &db); }
    ~Oracle() { sqlite3_close(db); }
    // False covers any SQLite error; in the walks that means a duplicate key or a foreign key
    // violation, to be matched by a failing driver call.
    bool run(const std::string &sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }
    // Produces the same "key:parent" text as the fixture's rows, with NULL shown as 0, so both
    // sides compare as plain strings.
    std::string rows(const char *table)
    {
        std::string out;
        sqlite3_stmt *st = nullptr;
        sqlite3_prepare_v2(db, (std::string("SELECT numb, coalesce(pnum, 0) FROM ") + table + " ORDER BY numb").c_str(),
                           -1, &st, nullptr);
        while (sqlite3_step(st) == SQLITE_ROW)
            out += (out.empty() ? "" : " ") + std::to_string(sqlite3_column_int(st, 0)) + ":" +
                   std::to_string(sqlite3_column_int(st, 1));
        sqlite3_finalize(st);
        return out;
    }
    bool exists(const char *table, int key)
    {
        // The second search settles it: with a blank in front, key 1 is looked for as " 1:" and is
        // not mistaken for the end of "11:2".
        return rows(table).find(std::to_string(key) + ":") != std::string::npos &&
               (" " + rows(table)).find(" " + std::to_string(key) + ":") != std::string::npos;
    }
};

// The layer answers every existence read (row action 24) with success: here
// it reads the row by its key instead, so a missing parent is seen.
DbsExecRowOp layer_exec_row = nullptr;
// A plain function, because it takes the place of a pointer in the driver's function table.
// layer_exec_row must hold the layer's own function before this one is installed.
int existence_by_read(DbsCursor *c, int32_t action, int32_t argument)
{
    return layer_exec_row(c, action == 24 ? 13 : action, argument);
}

TEST_F(Cascades, RandomActionsMatchSqliteForeignKeys)
{
    layer_exec_row = static_server.functions.exec_row;
    static_server.functions.exec_row = existence_by_read;
    // Puts the layer's function back when the test ends, also after a failed ASSERT, so the
    // replacement stays within this test.
    struct Restore {
        ~Restore() { static_server.functions.exec_row = layer_exec_row; }
    } restore;
    struct Mode { uint16_t ours; const char *sql; bool counted; };
    static const Mode modes[] = {
        {DEL_COUNTED | 0x04, "RESTRICT", true},
        {DEL_CASCADE | UPD_CASCADE, "CASCADE", false},
        {DEL_NULL | UPD_NULL, "SET NULL", false},
        {DEL_QUERY | UPD_QUERY, "RESTRICT", false},
    };
    // A fixed seed makes the walk repeatable, so the step number in a failure message leads back
    // to the same action. Adding, removing or reordering a draw changes the steps that follow it.
    std::mt19937 rnd(2512);
    int n = 0;
    for (const Mode &m : modes) {
        std::string p = "torp" + std::to_string(n) + "00", c = "torc" + std::to_string(n) + "00";
        ++n;
        uint16_t flags = uint16_t(m.ours | 2);   // an empty reference (0) needs no parent
        ASSERT_TRUE(define(p, "", 0, {c}));
        ASSERT_TRUE(define(c, p, flags, {}));
        link(c, p, flags);
        Oracle o;
        ASSERT_TRUE(o.run("PRAGMA foreign_keys = ON; CREATE TABLE p(numb INTEGER PRIMARY KEY, pnum INTEGER);"
                          "CREATE TABLE c(numb INTEGER PRIMARY KEY, pnum INTEGER REFERENCES p(numb) ON DELETE " +
                          std::string(m.sql) + " ON UPDATE " + m.sql + ");"));
        // Keys 1 to 30 cover both tables, whose keys run to 8 for the parent and 20 for the child.
        auto ours = [&](const std::string &t) {
            std::string out;
            for (int k = 1; k <= 30; ++k) {
                int v = parent_of(t, k);
                if (v >= 0) out += (out.empty() ? "" : " ") + std::to_string(k) + ":" + std::to_string(v);
            }
            return out;
        };
        // The driver's empty reference 0 has to become NULL, since SQLite would look for a parent
        // numbered 0.
        auto sqlnum = [](int v) { return v ? std::to_string(v) : std::string("NULL"); };
        const int32_t f = KEEP | 0x40000 | RUNTIME;
        int done = 0, refused = 0;
        // Small key ranges make collisions, missing parents and referenced parents frequent: 8
        // parent keys, 20 child keys, and a parent value from 0 to 8 with 0 as the empty
        // reference.
        for (int step = 0; step < 400; ++step) {
            int what = int(rnd() % 6), k = int(rnd() % 8) + 1, k2 = int(rnd() % 8) + 1, ck = int(rnd() % 20) + 1,
                pn = int(rnd() % 9);
            std::string text;
            bool want = false;
            int rc = 0;
            switch (what) {
            case 0:
                // Inserts are tried even when the key is taken, so duplicates are compared too.
                // The cases below skip rows that are missing, because SQLite reports success for a
                // statement that matches no row.
                text = "insert p " + std::to_string(k);
                want = o.run("INSERT INTO p(numb) VALUES(" + std::to_string(k) + ")");
                rc = insert(p, k, 0, f);
                break;
            case 1:
                text = "insert c " + std::to_string(ck) + "->" + std::to_string(pn);
                want = o.run("INSERT INTO c VALUES(" + std::to_string(ck) + "," + sqlnum(pn) + ")");
                rc = insert(c, ck, pn, f);
                break;
            case 2:
                if (!o.exists("p", k)) continue;
                text = "delete p " + std::to_string(k);
                want = o.run("DELETE FROM p WHERE numb = " + std::to_string(k));
                rc = do_act_complex_delete(cursor(p), bytes(row(k, 0)), f, 0);
                break;
            case 3:
                // Also skips a target key that is in use or unchanged, so that a refusal here
                // comes from the references and not from a duplicate key.
                if (!o.exists("p", k) || o.exists("p", k2) || k == k2) continue;
                text = "key p " + std::to_string(k) + "->" + std::to_string(k2);
                want = o.run("UPDATE p SET numb = " + std::to_string(k2) + " WHERE numb = " + std::to_string(k));
                rc = do_act_complex_update(cursor(p), bytes(row(k, 0)), bytes(row(k2, 0)), f, 1);
                break;
            case 4: {
                if (!o.exists("c", ck)) continue;
                // The driver is given the old row, so the current parent is read from its own
                // table first.
                int from = parent_of(c, ck);
                text = "move c " + std::to_string(ck) + " " + std::to_string(from) + "->" + std::to_string(pn);
                want = o.run("UPDATE c SET pnum = " + sqlnum(pn) + " WHERE numb = " + std::to_string(ck));
                rc = do_act_complex_update(cursor(c), bytes(row(ck, from)), bytes(row(ck, pn)), f, 1);
                break;
            }
            default:
                if (!o.exists("c", ck)) continue;
                text = "delete c " + std::to_string(ck);
                want = o.run("DELETE FROM c WHERE numb = " + std::to_string(ck));
                rc = do_act_complex_delete(cursor(c), bytes(row(ck, parent_of(c, ck))), f, 0);
                break;
            }
            // Stops at the first difference, since from then on the two databases would hold
            // different rows and later steps would compare nothing useful.
            ASSERT_EQ(rc == 0, want) << m.sql << " step " << step << ": " << text << " errno " << dbs_errno;
            ++(rc == 0 ? done : refused);
            if (rc != 0) {
                EXPECT_TRUE(dbs_errno == 100 || dbs_errno == 605 || dbs_errno == 606) << text << " " << dbs_errno;
            }
            ASSERT_EQ(ours(p), o.rows("p")) << m.sql << " step " << step << ": " << text;
            ASSERT_EQ(ours(c), o.rows("c")) << m.sql << " step " << step << ": " << text;
        }
        // Guards against a walk that proves little: enough actions must have gone through and
        // enough must have been refused. Skipped steps count for neither.
        EXPECT_GT(done, 50) << m.sql;
        EXPECT_GT(refused, 10) << m.sql;
        if (m.counted) {
            // Every parent's counters count its referencing rows.
            for (int k = 1; k <= 8; ++k) {
                if (!o.exists("p", k)) continue;
                int refs = 0;
                // Counts the children of parent k by reading all 20 possible keys. Both counters
                // must equal this number, as the counted mode applies to deletes and to updates.
                for (int ck = 1; ck <= 20; ++ck) refs += parent_of(c, ck) == k;
                std::string buf = row(k, 0);
                int32_t id = 0;
                dbs_attach_cursor(&id, session, p.c_str(), 1, 1);
                dbs_exec_row(id, 13, reinterpret_cast<unsigned char *>(buf.data()), int(buf.size()));
                dbs_detach_cursor(id);
                EXPECT_EQ(get_be(bytes(buf) + 8), refs) << "Refcntd of " << k;
                EXPECT_EQ(get_be(bytes(buf) + 12), refs) << "Refcntu of " << k;
            }
        }
    }
}

// The same against a self-referencing table whose deletes and key changes
// cascade or set to null through its own rows, rows inserted or moved onto
// themselves among them.
TEST_F(Cascades, RandomActionsOnASelfReferencingTableMatchSqlite)
{
    layer_exec_row = static_server.functions.exec_row;
    static_server.functions.exec_row = existence_by_read;
    struct Restore {
        ~Restore() { static_server.functions.exec_row = layer_exec_row; }
    } restore;
    struct Mode { uint16_t ours; const char *sql; };
    static const Mode modes[] = {{DEL_CASCADE | UPD_CASCADE, "CASCADE"}, {DEL_NULL | UPD_NULL, "SET NULL"}};
    std::mt19937 rnd(1225);
    int n = 0;
    for (const Mode &m : modes) {
        std::string t = "tors" + std::to_string(n++) + "00";
        uint16_t flags = uint16_t(m.ours | 2);
        ASSERT_TRUE(define(t, t, flags, {t}));
        link(t, t, flags);
        Oracle o;
        ASSERT_TRUE(o.run("PRAGMA foreign_keys = ON; CREATE TABLE c(numb INTEGER PRIMARY KEY, pnum INTEGER "
                          "REFERENCES c(numb) ON DELETE " + std::string(m.sql) + " ON UPDATE " + m.sql + ");"));
        auto sqlnum = [](int v) { return v ? std::to_string(v) : std::string("NULL"); };
        // RUNTIME is left out because neither mode here is restricted by a query.
        const int32_t f = KEEP | 0x40000;
        int done = 0;
        // A draw of 0, 1 or 2 becomes an insert, 3 a delete, 4 a key change and 5 a move to
        // another parent. Keys run from 1 to 12.
        for (int step = 0; step < 400; ++step) {
            // Inserts half the time, and one reference in three empty.
            int what = std::max(0, int(rnd() % 6) - 2), k = int(rnd() % 12) + 1, k2 = int(rnd() % 12) + 1;
            int pn = rnd() % 3 ? int(rnd() % 12) + 1 : 0;
            std::string text;
            bool want = false;
            int rc = 0;
            if (what == 0) {
                text = "insert " + std::to_string(k) + "->" + std::to_string(pn);
                want = o.run("INSERT INTO c VALUES(" + std::to_string(k) + "," + sqlnum(pn) + ")");
                rc = insert(t, k, pn, f);
            } else if (!o.exists("c", k)) {
                continue;
            } else if (what == 1) {
                text = "delete " + std::to_string(k);
                want = o.run("DELETE FROM c WHERE numb = " + std::to_string(k));
                rc = do_act_complex_delete(cursor(t), bytes(row(k, parent_of(t, k))), f, 0);
            } else if (what == 2) {
                // The target key must be free and different, as in the walk over two tables.
                if (o.exists("c", k2) || k == k2) continue;
                int from = parent_of(t, k);
                text = "key " + std::to_string(k) + "->" + std::to_string(k2);
                want = o.run("UPDATE c SET numb = " + std::to_string(k2) + " WHERE numb = " + std::to_string(k));
                // A row that is its own parent is sent with its reference already on the new key:
                // 3:3 moved to key 7 goes in as 7:7. Any other parent value is passed unchanged.
                rc = do_act_complex_update(cursor(t), bytes(row(k, from)), bytes(row(k2, from == k ? k2 : from)), f, 1);
            } else {
                int from = parent_of(t, k);
                text = "move " + std::to_string(k) + " " + std::to_string(from) + "->" + std::to_string(pn);
                want = o.run("UPDATE c SET pnum = " + sqlnum(pn) + " WHERE numb = " + std::to_string(k));
                // The new parent may be the row's own key, in which case the row becomes
                // self-referencing.
                rc = do_act_complex_update(cursor(t), bytes(row(k, from)), bytes(row(k, pn)), f, 1);
            }
            done += rc == 0;
            ASSERT_EQ(rc == 0, want) << m.sql << " step " << step << ": " << text << " errno " << dbs_errno;
            std::string ours;
            // The key range matches the draws above, so a row left over or lost by a cascade
            // anywhere in the table shows up at once.
            for (int key = 1; key <= 12; ++key) {
                int v = parent_of(t, key);
                if (v >= 0) ours += (ours.empty() ? "" : " ") + std::to_string(key) + ":" + std::to_string(v);
            }
            ASSERT_EQ(ours, o.rows("c")) << m.sql << " step " << step << ": " << text;
        }
        // There is no lower bound on refusals here, only on the actions that went through.
        EXPECT_GT(done, 50) << m.sql;
    }
}

}  // namespace
