// Optimizer hints: the lock-wait clause of a locked SELECT by server
// version and time-out, the index hint of a statement by key and the
// FIRST_ROWS goal.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_hints.h"
#include "lib/qdb/qdb_tree.h"
#include "lib/qp/qp.h"
#include "lib/qp/qs.h"

namespace {

// Building a std::string from a null pointer is undefined, so an absent text becomes "(none)",
// which the case tables below can name like any other expected value.
std::string text(const char *s) { return s ? s : "(none)"; }

TEST(OraHints, LockWaitAndGoals)
{
    DbsTableDD dd{};
    std::strcpy(dd.table, "abc001");
    // The owner before the dot belongs to the physical name but not to the index names:
    // dbowner.tabc001005 with key 2 is expected as tabc001005$idx2.
    dd.physical_name = const_cast<char *>("dbowner.tabc001005");
    ora_env = OraEnv{};
    ora_env.first_rows_hint = 1;
    ora_server.array_fetch = 20;
    // The number after WAIT is the time-out, and the clause is expected for version 9 but not for
    // version 8, where a time-out of 10 yields nothing. A time-out of 0 gives NOWAIT under both
    // versions.
    struct Case {
        int version, timeout;
        const char *trailing;
    } cases[] = {{9, 10, "WAIT 10"}, {8, 10, "(none)"}, {9, 0, "NOWAIT"}, {8, 0, "NOWAIT"}};
    for (const Case &c : cases) {
        OracleServerVersion[0] = c.version;
        ora_env.timeout[ORA_TO_SELECT] = c.timeout;
        OraHintRequest r;
        r.row_lock = true;
        r.table = &dd;
        QdbHintTexts *h = oracle_hints(1, r);
        ASSERT_NE(h, nullptr);
        // The trailing text counts only while its flag is set, so the pointer is left unread
        // otherwise.
        EXPECT_EQ(text((h->flags & QDB_H_TRAILING) ? h->trailing : nullptr), c.trailing) << c.version << "/" << c.timeout;
        EXPECT_EQ(text(h->hint), "/*+ FIRST_ROWS */");
    }
    // The value 1 gave the bare goal. With 5 the goal carries a row count, and that count is the
    // array_fetch of 20 set above, not the 5.
    ora_env.first_rows_hint = 5;
    OraHintRequest plain;
    plain.table = &dd;
    QdbHintTexts *h = oracle_hints(1, plain);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(text(h->hint), "/*+ FIRST_ROWS(20) */");
    // This is an equality and not a bit test: a request without row_lock must not carry the
    // trailing flag either.
    EXPECT_EQ(h->flags, QDB_H_SELECT);
    ora_env.first_rows_hint = 0;
    EXPECT_EQ(oracle_hints(1, plain), nullptr) << "no hint at all";
    EXPECT_EQ(oracle_hints(2, plain), nullptr) << "INSERT takes none";

    DbsIndex x{};
    x.number = 2;
    // Direction 2 gives the descending form. Directions 0 and 1 differ only in the case of the
    // keyword, and the comparison is strict about it.
    EXPECT_EQ(ora_hint_from_index(&dd, "a", &x, 0), "index(a tabc001005$idx2)");
    EXPECT_EQ(ora_hint_from_index(&dd, "b", &x, 2), "INDEX_DESC(b tabc001005$idx2)");
    EXPECT_EQ(ora_hint_from_index(&dd, "b", &x, 1), "INDEX(b tabc001005$idx2)");
    OraHintRequest complex;
    complex.simple = false;
    complex.index = &x;
    complex.index_table = &dd;
    complex.alias = "t1";
    complex.direction = 2;
    // first_rows_hint is still 0 here, yet a request that is not simple and has an index is
    // expected to carry FIRST_ROWS in front of the index hint.
    h = oracle_hints(1, complex);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(text(h->hint), "/*+ FIRST_ROWS INDEX_DESC(t1 tabc001005$idx2) */");
    // The version array is global, so it is put back for the tests that run later in this process.
    OracleServerVersion[0] = 0;
}

// The hints a query carries itself, as the query stream gives them to the
// driver: free text, optimizer goal, ORDERED and index lists in that order,
// "no hints" for none; a subquery's own hints in its own record.
TEST(OraHints, TheQuerysOwnHints)
{
    DbsTableDD dd{};
    std::strcpy(dd.table, "abc001");
    dd.physical_name = const_cast<char *>("dbowner.tabc001005");
    QpsTable table{};
    std::strcpy(table.alias, "a");
    table.dictionary = &dd;
    uint8_t numbers[2] = {1, 3};
    // Keys 1 and 3 end up in one INDEX_DESC hint, named with the table's alias and separated by a
    // blank.
    QpsIndexHint ix{&table, 2, 2, numbers};
    QpListNode node{nullptr, &ix};
    QpList list{};
    list.first = &node;
    DbsIndex by_order{};
    // Key 2 is in neither place of the list above, so an idx2 in a result can only come from the
    // ORDER BY index.
    by_order.number = 2;
    ora_env = OraEnv{};
    ora_env.first_rows_hint = 1;
    ora_server.array_fetch = 20;

    // Texts are compared blank for blank: one blank follows the opening mark when the goal comes
    // first, two when another hint does. The no_hints flag outweighs the row mode, ORDERED and the
    // index list set beside it.
    struct Case {
        const char *name;
        const char *string_hint;
        int row_mode, ordered, no_hints;
        bool index_list;
        const char *hint;
    } cases[] = {
        {"all rows and ordered", nullptr, 2, 1, 0, false, "/*+ ALL_ROWS ORDERED */"},
        {"free text and first rows", "FULL(a)", 1, 0, 0, false, "/*+  FULL(a) FIRST_ROWS */"},
        {"index list, descending", nullptr, 0, 0, 0, true, "/*+  INDEX_DESC(a tabc001005$idx1 tabc001005$idx3) */"},
        {"every kind", "X", 2, 1, 0, true, "/*+  X ALL_ROWS ORDERED INDEX_DESC(a tabc001005$idx1 tabc001005$idx3) */"},
        {"no plan hint: the goal and the ORDER BY index", nullptr, 0, 0, 0, false,
         "/*+ FIRST_ROWS INDEX(a tabc001005$idx2) */"},
        {"no hints", nullptr, 2, 1, 1, true, "(none)"},
        {"a text that would end the comment", "x */ DELETE", 0, 0, 0, false, "(none)"},
    };
    for (const Case &c : cases) {
        QueryHints h{};
        h.array_fetch = -1;
        h.string_hint = const_cast<char *>(c.string_hint);
        h.row_mode = c.row_mode;
        h.ordered = c.ordered;
        h.no_hints = c.no_hints;
        h.index_hints = c.index_list ? &list : nullptr;
        OraHintRequest r;
        r.simple = false;
        r.hints = &h;
        // The ORDER BY index is offered in each case but shows up only where the query has no hint
        // of its own. The refused free text drops the whole hint, this index included.
        r.index = &by_order;
        r.index_table = &dd;
        r.alias = "a";
        r.direction = 1;
        QdbHintTexts *t = oracle_hints(1, r);
        EXPECT_EQ(text(t ? t->hint : nullptr), c.hint) << c.name;
        if (t) {
            EXPECT_EQ(t->flags, QDB_H_SELECT) << c.name;
        }
    }
    // FIRST ROWS follows first_rows_hint.
    ora_env.first_rows_hint = 5;
    QueryHints first{};
    first.row_mode = 1;
    // The output string may be null; the return value is then all the caller gets. The second call
    // fills the string.
    EXPECT_EQ(ora_hint_from_qp_hints(&first, nullptr), 0);
    std::string out;
    ora_hint_from_qp_hints(&first, &out);
    EXPECT_EQ(out, "FIRST_ROWS(20)");

    QpsSelect sub{};
    // The pointer starts as a non-null dummy that must not be followed, so finding null afterwards
    // proves that the call wrote to it.
    QdbHintTexts *record = reinterpret_cast<QdbHintTexts *>(1);
    EXPECT_EQ(oracle_hints_for_subquery(nullptr, &sub, &record), 0);
    EXPECT_EQ(record, nullptr) << "a subquery without hints has none";
    QueryHints ordered{};
    ordered.ordered = 1;
    sub.hints = &ordered;
    oracle_hints_for_subquery(nullptr, &sub, &record);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(text(record->hint), "/*+  ORDERED */");
    EXPECT_EQ(record->flags, QDB_H_SELECT);
    // The subquery still points at this object, so the changed flag counts at the next call and
    // the record goes back to null although ordered is still 1.
    ordered.no_hints = 1;
    oracle_hints_for_subquery(nullptr, &sub, &record);
    EXPECT_EQ(record, nullptr);
}

}  // namespace
