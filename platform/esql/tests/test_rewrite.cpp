// The rewriter's cases: what SQLite gets, the kind, and that nothing inside
// a literal or quoted name changes.
#include <gtest/gtest.h>

#include "platform/esql/esql_rewrite.h"

namespace {

// One statement with the exact outcome expected of it. The texts are compared character by
// character, so spacing counts: a removed comment or clause must leave no double blank and no
// blank at the end.
struct Case {
    const char *text;
    // Empty when nothing remains to run, as for a text that is only a comment; that still counts
    // as success, with its own kind. Letter case outside replaced words is expected to survive.
    const char *sql;
    EsqlKind kind;
};

// Several rows come in pairs that mark where a rule stops. FIRST becomes a LIMIT at the end only
// when a number follows, so "select first from t" still reads a column called first. A LIKE gets
// an ESCAPE only if it has none. A datetime with a range after it turns into TEXT, while a bare
// datetime stays. Keep both halves of a pair when changing a rule.
const Case cases[] = {
    {"select a from t", "select a from t", ESQL_K_SELECT},
    {"select {+INDEX(t i1)} a from t", "select a from t", ESQL_K_SELECT},
    {"select a {comment} from t;", "select a from t", ESQL_K_SELECT},
    {"select a from \"grp\".t where b = 1", "select a from t where b = 1", ESQL_K_SELECT},
    {"select usertype from \"informix\" . sysusers where username = ?",
     "select usertype from sysusers where username = ?", ESQL_K_SELECT},
    {"select * from informix.sysusers", "select * from sysusers", ESQL_K_SELECT},
    {"select t.a from t", "select t.a from t", ESQL_K_SELECT},
    {"select first 10 a from t order by a", "select a from t order by a LIMIT 10", ESQL_K_SELECT},
    {"select first from t", "select first from t", ESQL_K_SELECT},
    {"select a from t where b = ? for update", "select a from t where b = ?", ESQL_K_SELECT},
    {"select a from t for update of a, b", "select a from t", ESQL_K_SELECT},
    {"select a from t for read only", "select a from t", ESQL_K_SELECT},
    // literals and quoted names are never touched
    {"select 'x {y} \"g\".z for update', \"a {b}\" from t", "select 'x {y} \"g\".z for update', \"a {b}\" from t",
     ESQL_K_SELECT},
    {"select 'it''s {a}' from t", "select 'it''s {a}' from t", ESQL_K_SELECT},
    {"insert into \"grp\".t values (?, ?)", "insert into t values (?, ?)", ESQL_K_INSERT},
    {"update t set a = ? where b = ?", "update t set a = ? where b = ?", ESQL_K_UPDATE},
    {"delete from t where a = :1", "delete from t where a = :1", ESQL_K_DELETE},
    {"update statistics medium for table t", "ANALYZE", ESQL_K_OTHER},
    {"UPDATE STATISTICS", "ANALYZE", ESQL_K_OTHER},
    {"set isolation to dirty read", "set isolation to dirty read", ESQL_K_ACCEPTED},
    {"set explain on", "set explain on", ESQL_K_ACCEPTED},
    {"set role \"grpr\"", "set role \"grpr\"", ESQL_K_ACCEPTED},
    {"set deferred_prepare enabled", "set deferred_prepare enabled", ESQL_K_ACCEPTED},
    {"lock table t in exclusive mode", "lock table t in exclusive mode", ESQL_K_LOCK_TABLE},
    {"unlock table t", "unlock table t", ESQL_K_UNLOCK_TABLE},
    {"begin work", "begin work", ESQL_K_BEGIN},
    {"commit work", "commit work", ESQL_K_COMMIT},
    {"rollback", "rollback", ESQL_K_ROLLBACK},
    {"create table \"grp\".t (a int)", "create table t (a int)", ESQL_K_CREATE_TABLE},
    {"drop table t", "drop table t", ESQL_K_DROP_TABLE},
    {"  {only a comment}  ", "", ESQL_K_EMPTY},
    {"select a -- trailing\n from t", "select a from t", ESQL_K_SELECT},
    // the driver's own table and index texts: storage clauses, CLUSTER and
    // fragmentation are the server's; datetimes are texts; CHAR ignores
    // trailing blanks
    {"create  table \"prd\".tabc001 (a smallint not null,b char(8) not null,c datetime year to second not null,"
     "d nchar(4) not null) fragment by round robin in dbs1 extent size 16 next size 8 lock mode page ",
     "create table tabc001 (a smallint not null,b char(8) COLLATE RTRIM not null,c TEXT not null,"
     "d nchar(4) COLLATE RTRIM not null)",
     ESQL_K_CREATE_TABLE},
    {"create temp table t (a integer not null) with no log lock mode row ", "create temp table t (a integer not null)",
     ESQL_K_CREATE_TABLE},
    {"create unique cluster index abc0011aprd on \"prd\".tabc001 ( a asc, b asc ) in dbs2 ",
     "create unique index abc0011aprd on tabc001 ( a asc, b asc )", ESQL_K_OTHER},
    {"create  index i2 on t ( a desc ) fragment by expression a < 10 in d1", "create index i2 on t ( a desc )",
     ESQL_K_OTHER},
    {"create table t (c char(8), d datetime)", "create table t (c char(8) COLLATE RTRIM, d datetime)",
     ESQL_K_CREATE_TABLE},
    // patterns
    {"select a from t where b like ? AND c = ?", "select a from t where b like ? ESCAPE '\\' AND c = ?",
     ESQL_K_SELECT},
    {"select a from t where b like 'x!%' escape '!'", "select a from t where b like 'x!%' escape '!'",
     ESQL_K_SELECT},
    {"select a from t where b matches ?", "select a from t where b GLOB ?", ESQL_K_SELECT},
    {"select 'like matches' from t", "select 'like matches' from t", ESQL_K_SELECT},
};

}  // namespace

TEST(EsqlRewrite, TableOfCases)
{
    for (const Case &c : cases) {
        // A new result for each row, so that no kind or text left by the previous statement can
        // make this one pass.
        EsqlRewrite rw;
        // ASSERT leaves the whole test at the first refused statement, because its result would
        // mean nothing; the two EXPECTs below let the remaining rows run. The statement is
        // printed, since the line number is the same for each row.
        ASSERT_EQ(esql_rewrite(c.text, &rw), 0) << c.text;
        EXPECT_EQ(rw.sql, c.sql) << c.text;
        EXPECT_EQ(rw.kind, c.kind) << c.text;
    }
}

TEST(EsqlRewrite, LockedReadsAndObjects)
{
    // Shared by all the calls below on purpose: the second call has to bring locked_read back to
    // false after the first set it, which a new object would not show.
    EsqlRewrite rw;
    ASSERT_EQ(esql_rewrite("select a from t for update", &rw), 0);
    EXPECT_TRUE(rw.locked_read);
    ASSERT_EQ(esql_rewrite("select a from t for read only", &rw), 0);
    EXPECT_FALSE(rw.locked_read);
    ASSERT_EQ(esql_rewrite("select a from t where b in (select c from u for update)", &rw), 0);
    EXPECT_FALSE(rw.locked_read);   // only the outer statement's clause counts
    // A quoted name keeps its case and its doubled quote becomes one, so Big""T is reported as
    // Big"T. IF NOT EXISTS must not be taken for the name.
    ASSERT_EQ(esql_rewrite("create table if not exists \"Big\"\"T\" (a int)", &rw), 0);
    EXPECT_EQ(rw.object, "Big\"T");
    // Without quotes the name is folded to lower case, and the owner before the dot is no part of
    // it: "grp".Items gives items.
    ASSERT_EQ(esql_rewrite("CREATE TABLE \"grp\".Items (a int)", &rw), 0);
    EXPECT_EQ(rw.object, "items");
    ASSERT_EQ(esql_rewrite("grant \"grpr\" to \"u\"\"x\"", &rw), 0);
    ASSERT_EQ(rw.kind, ESQL_K_GRANT);
    // The words start after GRANT itself. This has to be an ASSERT, as indexing a shorter vector
    // below would be undefined.
    ASSERT_EQ(rw.words.size(), 3u);
    EXPECT_EQ(rw.words[0].text, "grpr");
    // The flag is needed because the text has lost its quotes: a quoted "to" would otherwise look
    // the same as the keyword.
    EXPECT_TRUE(rw.words[0].quoted);
    EXPECT_EQ(rw.words[1].text, "to");
    EXPECT_EQ(rw.words[2].text, "u\"x");
}

TEST(EsqlRewrite, LockModes)
{
    struct Mode {
        const char *text;
        EsqlKind kind;
        // NOT WAIT and the texts that are not understood expect the same value here, so only the
        // kind tells them apart.
        int wait;
    };
    // WAIT without a number means no limit. A negative number or an unknown word is not an error:
    // the call still returns 0, but the kind is ESQL_K_OTHER and the wait stays at its default,
    // not -1.
    const Mode modes[] = {
        {"set lock mode to wait 10", ESQL_K_LOCK_MODE, 10},
        {"set lock mode to wait", ESQL_K_LOCK_MODE, SQC_WAIT_FOREVER},
        {"SET LOCK MODE TO NOT WAIT", ESQL_K_LOCK_MODE, SQC_DEFAULT_LOCK_WAIT},
        {"set lock mode to wait -1", ESQL_K_OTHER, SQC_DEFAULT_LOCK_WAIT},
        {"set lock mode to sleep", ESQL_K_OTHER, SQC_DEFAULT_LOCK_WAIT},
    };
    for (const Mode &m : modes) {
        EsqlRewrite rw;
        ASSERT_EQ(esql_rewrite(m.text, &rw), 0) << m.text;
        EXPECT_EQ(rw.kind, m.kind) << m.text;
        EXPECT_EQ(rw.lock_wait, m.wait) << m.text;
    }
}

TEST(EsqlRewrite, UnclosedTextsAreRefused)
{
    // One text for each thing that can be left open: a literal, a quoted name, a brace comment and
    // a block comment.
    for (const char *text : {"select 'abc from t", "select \"abc from t", "select {abc from t", "select /* x"}) {
        EsqlRewrite rw;
        EXPECT_EQ(esql_rewrite(text, &rw), -1) << text;
        // After a failure no partly rewritten statement may be left in the result.
        EXPECT_TRUE(rw.sql.empty()) << text;
    }
}

// The condition "a > ? OR a = ? AND (b > ?)" resumes a read after a known key. With 5, 5 and 7
// bound it keeps (5, 8) and (6, 1) but not (5, 7), just as (a, b) > (5, 7) does, and SQLite can
// use a row value comparison to seek in an index. The two agree only if both parameters for a hold
// the same value: with 5, 3 and 7 the original also keeps (3, 8). That is why the pairs are
// reported beside the text.
TEST(EsqlRewrite, KeyPositionGetsASeekBound)
{
    using Pairs = std::vector<std::pair<int, int>>;
    // An empty seek means that no bound is expected; pairs is then empty too.
    struct Seek {
        const char *text, *seek;
        Pairs pairs;
    };
    // Parameters are numbered in the seek text because a value may appear twice: ?1 serves both
    // the bound and the original condition. The pairs count from 0, so {2, 3} stands for ?3 and
    // ?4. The last level has no equality and so no pair. A bound on a alone has to be >= even
    // where the condition says >, or the rows with a equal to ?1 would be lost. The unary + keeps
    // SQLite from using the terms behind it for an index, leaving that to the row value.
    const Seek seeks[] = {
        // one column
        {"select a from t where a > ? OR a = ? AND b = 1", "select a from t where a >= ?1 AND ( a > ?1 OR a = ?2 AND b = 1 )",
         {{0, 1}}},
        // several, the WHERE nothing but the position: the row value alone,
        // with the last level's comparison
        {"select a, b from t where a > ? OR a = ? AND (b > ?) order by a , b",
         "select a, b from t where (a, b) > (?1, ?3) order by a , b", {{0, 1}}},
        {"select a, b from t where a > ? OR a = ? AND (b > ? OR b = ? AND (c >= ?)) order by a",
         "select a, b from t where (a, b, c) >= (?1, ?3, ?5) order by a", {{0, 1}, {2, 3}}},
        {"select first 5 a from t where A < ? OR a = ? AND (b < ? OR b = ? AND (rowid < ?)) order by a desc for update",
         "select a from t where (A, b, rowid) < (?1, ?3, ?5) order by a desc LIMIT 5", {{0, 1}, {2, 3}}},
        {"select a from t where a < ? OR a = ? AND ( b <= ? ) group by a",
         "select a from t where (a, b) <= (?1, ?3) group by a", {{0, 1}}},
        // otherwise as a bound, the condition kept whole: an outer level
        // that is not strict, a level without its parentheses, more after it
        {"select a from t where a >= ? OR a = ? AND (b >= ?)",
         "select a from t where (a, b) >= (?1, ?3) AND +( a >= ?1 OR a = ?2 AND (b >= ?3) )", {{0, 1}}},
        {"select first 5 a from t where A < ? OR a = ? AND (b < ? OR b = ? AND rowid < ?) order by a desc for update",
         "select a from t where (A, b, rowid) <= (?1, ?3, ?5) AND +( A < ?1 OR a = ?2 AND (b < ?3 OR b = ?4 AND rowid < ?5) "
         ") order by a desc LIMIT 5",
         {{0, 1}, {2, 3}}},
        {"select a from t where a > ? OR a = ? AND (b > ? AND x = 1)",
         "select a from t where (a, b) >= (?1, ?3) AND +( a > ?1 OR a = ?2 AND (b > ?3 AND x = 1) )", {{0, 1}}},
        {"select a from t where a > ? OR a = ? AND (b > ?) AND x = 1",
         "select a from t where (a, b) >= (?1, ?3) AND +( a > ?1 OR a = ?2 AND (b > ?3) AND x = 1 )", {{0, 1}}},
        // as far as the levels read the same way
        {"select a from t where a > ? OR a = ? AND (b < ?)", "select a from t where a >= ?1 AND ( a > ?1 OR a = ?2 AND (b < ?3) )",
         {{0, 1}}},
        {"select a from t where a > ? OR a = ? AND (b > ? OR b = ? AND (c < ?))",
         "select a from t where (a, b) >= (?1, ?3) AND +( a > ?1 OR a = ?2 AND (b > ?3 OR b = ?4 AND (c < ?5)) )",
         {{0, 1}, {2, 3}}},
        // another OR beside a level: no bound from it or from inside it
        {"select a from t where a > ? OR a = ? AND (b > ? OR x = 1)",
         "select a from t where a >= ?1 AND ( a > ?1 OR a = ?2 AND (b > ?3 OR x = 1) )", {{0, 1}}},
        {"select a from t where a > ? OR a = ? AND (b > ?) OR x = ?", "", {}},
        {"select a from t where a like ? OR a = ? AND b = ?", "", {}},   // no comparison first
        {"select a from t where a > ? OR c = ? AND (b > ?)", "", {}},    // another column
        {"select a from t where x = ? and (a > ? OR a = ? AND (b > ?))", "", {}},
        {"select a from t where a > ? OR a = ?", "", {}},
    };
    for (const Seek &c : seeks) {
        EsqlRewrite rw;
        ASSERT_EQ(esql_rewrite(c.text, &rw), 0) << c.text;
        // Compared for the rows without a bound as well, where the text must be empty although the
        // rewrite itself succeeds.
        EXPECT_EQ(rw.seek_sql, c.seek) << c.text;
        // Also guards pairs[0] below, which does not exist in the rows without a bound.
        if (*c.seek) {
            EXPECT_EQ(rw.seek_pairs, c.pairs) << c.text;
            // seek_first and seek_second repeat the outermost pair, so they must agree with the
            // head of the list.
            EXPECT_EQ(rw.seek_first, c.pairs[0].first) << c.text;
            EXPECT_EQ(rw.seek_second, c.pairs[0].second) << c.text;
        }
    }
}
