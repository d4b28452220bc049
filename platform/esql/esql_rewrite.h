// The dialect's statement rewriter: turns a statement text of the driver's
// SQL into what SQLite runs, and says what kind of statement it is.
//
// It works on tokens, so nothing inside a literal or a quoted name ever
// changes. Rewrites: comments ({...}, {+...} hints, -- and /* */) dropped;
// owner qualifiers ("grp". and informix .) dropped; FOR UPDATE [OF ...]
// and FOR READ ONLY dropped (FOR UPDATE makes the statement a locked
// read); SELECT FIRST n becomes ... LIMIT n; UPDATE STATISTICS becomes
// ANALYZE; MATCHES becomes GLOB and LIKE takes the backslash as its
// escape character; CREATE TABLE and CREATE INDEX lose their storage
// clauses and CLUSTER, DATETIME YEAR TO SECOND columns become TEXT and
// CHAR(n)/NCHAR(n) columns compare without trailing blanks (COLLATE RTRIM).
// Whitespace between tokens becomes one blank.
#ifndef PLATFORM_ESQL_ESQL_REWRITE_H
#define PLATFORM_ESQL_ESQL_REWRITE_H

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/esql/sqlcore.h"

enum EsqlKind {
    ESQL_K_EMPTY,          // nothing but comments and blanks
    ESQL_K_OTHER,          // run by SQLite as it is (DDL, ANALYZE, ...)
    ESQL_K_SELECT,
    ESQL_K_INSERT,
    ESQL_K_UPDATE,
    ESQL_K_DELETE,
    ESQL_K_LOCK_TABLE,     // takes the write lock; object = table
    ESQL_K_UNLOCK_TABLE,
    ESQL_K_LOCK_MODE,      // SET LOCK MODE: lock_wait
    ESQL_K_ACCEPTED,       // SET ISOLATION / EXPLAIN / ROLE / DEFERRED_PREPARE: nothing to do
    ESQL_K_BEGIN,
    ESQL_K_COMMIT,
    ESQL_K_ROLLBACK,
    ESQL_K_CREATE_TABLE,   // object = table
    ESQL_K_DROP_TABLE,     // object = table
    ESQL_K_CREATE_ROLE,    // object = role
    ESQL_K_DROP_ROLE,      // object = role
    ESQL_K_GRANT,          // words
    ESQL_K_REVOKE,         // words
};

// A word or name of the statement: unquoted words folded to lower case,
// quoted names without their quotes (doubled quotes undone).
struct EsqlWord {
    std::string text;
    bool quoted = false;
};

struct EsqlRewrite {
    std::string sql;
    EsqlKind kind = ESQL_K_EMPTY;
    bool locked_read = false;             // SELECT ... FOR UPDATE
    int lock_wait = SQC_DEFAULT_LOCK_WAIT;  // ESQL_K_LOCK_MODE
    std::string object;
    std::vector<EsqlWord> words;          // ESQL_K_GRANT, ESQL_K_REVOKE: the words after the first
    // A query whose WHERE starts with a key position ("a > ? OR a = ? AND
    // (...)"): SQLite scans such an OR from the first row of the index.
    // seek_sql is the same query with numbered parameters and the bound
    // the position gives in front ("a >= ?1 AND (...)", over several
    // columns "(a, b) >= (?1, ?3) AND +(...)", and where the WHERE is the
    // position alone over several columns only the row value, "(a, b) >
    // (?1, ?3)"); it is the same query only when the two parameters of each
    // pair in seek_pairs hold the same value.
    std::string seek_sql;
    int seek_first = -1, seek_second = -1;   // the first pair (from 0)
    std::vector<std::pair<int, int>> seek_pairs;
};

// 0, or -1 when a literal, quoted name or comment is not closed (out->sql
// is then empty).
int esql_rewrite(std::string_view text, EsqlRewrite *out);

#endif
