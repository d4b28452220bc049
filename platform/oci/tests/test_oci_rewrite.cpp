// The dialect rewriter's cases: what SQLite gets, the kind and lock wait,
// and that nothing inside a literal or quoted name changes.
#include <gtest/gtest.h>

#include "platform/oci/oci_int.h"

using namespace oci;

namespace {

// Runs the rewriter and the date conversion on fixed inputs and compares the results with
// written-out expectations. A table of statements goes through rewrite() one by one, and the SQL,
// kind and lock wait left in Rewrite are checked. User statements are checked through the words
// and object that rewrite() leaves beside the kind, and bad texts through the error number it
// returns. Dates go from seven bytes to a number and back, which shows both the order of the
// numbers and that nothing is lost.
struct Case {
    const char *text;
    const char *sql;
    Kind kind;
    // Rows without NOWAIT or WAIT leave this out and so expect the default; NOWAIT expects 0 and
    // "wait 10" expects 10.
    int lock_wait = SQC_WAIT_FOREVER;
};

// Owner and table become one quoted lower-case name. A table without an owner takes the log-on
// name, so mine becomes "scott.mine", while dual stays as it is. A table without an alias in a
// select gets its bare name as one, so that grp.t.k can shrink to t.k. In the join row the
// condition marked (+) moves into LEFT JOIN ... ON, and only a.k > 0 stays in WHERE. Column
// lengths become named checks: VARCHAR2(10) on s gives length <= 10, and CHAR(2) measures after
// rtrim, so trailing blanks don't count.
const Case cases[] = {
    {"select a from grp.t001", "select a from \"grp.t001\" AS \"t001\"", Kind::Select},
    {"SELECT /*+ INDEX(a t001$idx1) */ a.k FROM GRP.T001 a WHERE a.k = :1",
     "SELECT a.k FROM \"grp.t001\" AS a WHERE a.k = :1", Kind::Select},
    {"select k from mine", "select k from \"scott.mine\" AS \"mine\"", Kind::Select},
    {"select 1 from dual", "select 1 from dual", Kind::Select},
    {"select grp.t.k from grp.t where grp.t.k > 1", "select t.k from \"grp.t\" AS \"t\" where t.k > 1", Kind::Select},
    {"select 'grp.t (+) for update', \"x.y\" from dual", "select 'grp.t (+) for update', \"x.y\" from dual",
     Kind::Select},
    {"select a.k from grp.t a where a.k = :b1 for update of a.k nowait",
     "select a.k from \"grp.t\" AS a where a.k = :b1", Kind::Select, 0},
    {"select a.k from grp.t a for update wait 10", "select a.k from \"grp.t\" AS a", Kind::Select, 10},
    {"select a.k, b.w from grp.a a, grp.b b where b.k (+) = a.k and a.k > 0 order by a.k",
     "select a.k, b.w from \"grp.a\" AS a LEFT JOIN \"grp.b\" AS b ON b.k = a.k WHERE a.k > 0 order by a.k",
     Kind::Select},
    {"select nvl(a, 0), chr(65), to_date('2024', 'YYYY'), sysdate from dual",
     "select ifnull(a, 0), char(65), oci_to_date('2024', 'YYYY'), oci_sysdate() from dual", Kind::Select},
    {"select a from grp.t a where a.s like :1", "select a from \"grp.t\" AS a where a.s like :1 ESCAPE '\\'",
     Kind::Select},
    {"insert into grp.t (k) values (:1)", "insert into \"grp.t\" (k) values (:1)", Kind::Insert},
    {"insert into grp.t (k, s) values (1, '')", "insert into \"grp.t\" (k, s) values (1, NULL)", Kind::Insert},
    {"update grp.t set k = 0 where k != 0", "update \"grp.t\" AS \"t\" set k = 0 where k != 0", Kind::Update},
    {"DELETE FROM grp.t", "DELETE FROM \"grp.t\" AS \"t\"", Kind::Delete},
    {"CREATE TABLE grp.t (k NUMBER not null, s VARCHAR2(10) not null, c CHAR(2), d DATE, r RAW(4)) "
     "TABLESPACE users STORAGE (INITIAL 10K)",
     "CREATE TABLE \"grp.t\" (k NUMERIC not null, s TEXT CONSTRAINT \"12899:s:10\" CHECK(length(\"s\") <= 10) not "
     "null, c TEXT COLLATE RTRIM CONSTRAINT \"12899:c:2\" CHECK(length(rtrim(\"c\", ' ')) <= 2), d DATE, r BLOB "
     "CONSTRAINT \"12899:r:4\" CHECK(length(\"r\") <= 4))",
     Kind::Ddl},
    {"CREATE UNIQUE INDEX t$idx1 ON grp.t (k) TABLESPACE idx",
     "CREATE UNIQUE INDEX \"scott.t$idx1\" ON \"grp.t\" (k)", Kind::Ddl},
    {"DROP INDEX t$idx1", "DROP INDEX \"scott.t$idx1\"", Kind::Ddl},
    {"DROP TABLE grp.t CASCADE CONSTRAINTS", "DROP TABLE \"grp.t\"", Kind::Ddl},
    {"LOCK TABLE grp.t IN EXCLUSIVE MODE NOWAIT", "SELECT 1 FROM \"grp.t\" WHERE 0", Kind::LockTable, 0},
    {"LOCK TABLE grp.t IN ROW SHARE MODE", "SELECT 1 FROM \"grp.t\" WHERE 0", Kind::LockTable},
    {"TRUNCATE TABLE grp.t", "DELETE FROM \"grp.t\"", Kind::Truncate},
    {"ANALYZE TABLE grp.t ESTIMATE STATISTICS", "ANALYZE \"grp.t\"", Kind::Ddl},
    {"ALTER SESSION SET NLS_DATE_FORMAT = 'YYYY'", "", Kind::Accepted},
    {"SET TRANSACTION READ ONLY", "", Kind::SetTransactionReadOnly},
    {"commit work;", "", Kind::Commit},
};

TEST(OciRewrite, Cases)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Rewrite rw;
        OraError e;
        // A refused statement ends the whole test, since its output would mean nothing; a mere
        // difference below lets the other rows run. The user is passed in capitals, yet the
        // expected names hold it in lower case.
        ASSERT_EQ(rewrite(c.text, "SCOTT", &rw, &e), 0) << e.text;
        EXPECT_EQ(rw.sql, c.sql);
        EXPECT_EQ(rw.kind, c.kind);
        EXPECT_EQ(rw.lock_wait, c.lock_wait);
    }
}

TEST(OciRewrite, UserStatementsKeepThePasswordAsWritten)
{
    Rewrite rw;
    OraError e;
    ASSERT_EQ(rewrite("CREATE USER Ops$Smith IDENTIFIED BY \"Se;cr\"\"et\" DEFAULT TABLESPACE users", "x", &rw, &e), 0);
    EXPECT_EQ(rw.kind, Kind::CreateUser);
    ASSERT_GE(rw.words.size(), 5u);
    EXPECT_EQ(rw.words[2], "ops$smith");
    // Words count from 0 (CREATE, USER, name, IDENTIFIED, BY, password). The outer quotes are
    // gone, the doubled quote is one, and the ";" inside did not end the statement.
    EXPECT_EQ(rw.words[5], "Se;cr\"et");
    ASSERT_EQ(rewrite("GRANT select, insert ON grp.t TO \"R_GRP\"", "x", &rw, &e), 0);
    EXPECT_EQ(rw.kind, Kind::Grant);
    EXPECT_EQ(rw.object, "grp.t");
    // The grantee is folded to lower case although it was quoted, unlike the password above.
    EXPECT_EQ(rw.words.back(), "r_grp");
    // Errors come back as the bare number: 1756 for a literal that is never closed, 900 for a text
    // with nothing before its ";".
    EXPECT_EQ(rewrite("select 'open from dual", "x", &rw, &e), 1756);
    EXPECT_EQ(rewrite("  ;", "x", &rw, &e), 900);
}

TEST(OciRewrite, DatesKeepDateOrderFrom4712BeforeChrist)
{
    // Century and year in the century are stored plus 100, the hour, minute and second plus 1. So
    // 120, 124 is 20 * 100 + 24 = 2024, and 13, 31, 1 is 12:30:00. The rows must stay in ascending
    // order for the comparison below.
    const ub1 dates[][7] = {
        {53, 88, 1, 1, 1, 1, 1},          // 1 January 4712 BC
        {99, 99, 12, 31, 24, 60, 60},     // 31 December 1 BC 23:59:59
        {100, 101, 1, 1, 1, 1, 1},        // 1 January 1
        {120, 124, 2, 29, 13, 31, 1},     // 29 February 2024 12:30:00
        {199, 199, 12, 31, 24, 60, 60},   // 31 December 9999 23:59:59
    };
    long long prev = 0;
    for (size_t i = 0; i < std::size(dates); i++) {
        long long v = 0;
        int ora = 0;
        ASSERT_TRUE(date_from_bytes(dates[i], &v, &ora)) << i;
        // The first date has no predecessor, and its number may lie below the 0 that prev starts
        // with.
        if (i) {
            EXPECT_LT(prev, v);
        }
        prev = v;
        ub1 back[7];
        date_to_bytes(v, back);
        EXPECT_EQ(memcmp(back, dates[i], 7), 0) << i;
    }
    // One broken field per row: year 0, 29 February in 2023, month 13, hour 25 - 1 = 24, and year
    // (1 - 100) * 100 + (1 - 100) = -9999, which is before 4712 BC.
    const struct {
        ub1 b[7];
        int ora;
    } bad[] = {{{100, 100, 1, 1, 1, 1, 1}, 1841}, {{120, 123, 2, 29, 1, 1, 1}, 1847}, {{120, 124, 13, 1, 1, 1, 1}, 1843},
               {{120, 124, 1, 1, 25, 1, 1}, 1850}, {{1, 1, 1, 1, 1, 1, 1}, 1841}};
    for (const auto &b : bad) {
        long long v;
        // Cleared for each row, so that a number left by the row before can't satisfy the check.
        int ora = 0;
        EXPECT_FALSE(date_from_bytes(b.b, &v, &ora));
        EXPECT_EQ(ora, b.ora);
    }
}

}  // namespace
