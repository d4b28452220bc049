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

namespace {

std::string text(const char *s) { return s ? s : "(none)"; }

TEST(OraHints, LockWaitAndGoals)
{
    DbsTableDD dd{};
    std::strcpy(dd.table, "abc001");
    dd.physical_name = const_cast<char *>("dbowner.tabc001005");
    ora_env = OraEnv{};
    ora_env.first_rows_hint = 1;
    ora_server.array_fetch = 20;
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
        EXPECT_EQ(text((h->flags & QDB_H_TRAILING) ? h->trailing : nullptr), c.trailing) << c.version << "/" << c.timeout;
        EXPECT_EQ(text(h->hint), "/*+ FIRST_ROWS */");
    }
    ora_env.first_rows_hint = 5;
    OraHintRequest plain;
    plain.table = &dd;
    QdbHintTexts *h = oracle_hints(1, plain);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(text(h->hint), "/*+ FIRST_ROWS(20) */");
    EXPECT_EQ(h->flags, QDB_H_SELECT);
    ora_env.first_rows_hint = 0;
    EXPECT_EQ(oracle_hints(1, plain), nullptr) << "no hint at all";
    EXPECT_EQ(oracle_hints(2, plain), nullptr) << "INSERT takes none";

    DbsIndex x{};
    x.number = 2;
    EXPECT_EQ(ora_hint_from_index(&dd, "a", &x, 0), "index(a tabc001005$idx2)");
    EXPECT_EQ(ora_hint_from_index(&dd, "b", &x, 2), "INDEX_DESC(b tabc001005$idx2)");
    EXPECT_EQ(ora_hint_from_index(&dd, "b", &x, 1), "INDEX(b tabc001005$idx2)");
    OraHintRequest complex;
    complex.simple = false;
    complex.index = &x;
    complex.index_table = &dd;
    complex.alias = "t1";
    complex.direction = 2;
    h = oracle_hints(1, complex);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(text(h->hint), "/*+ FIRST_ROWS INDEX_DESC(t1 tabc001005$idx2) */");
    OracleServerVersion[0] = 0;
}

}  // namespace
