// Inside the call-interface stand-in: errors, settings, the dialect
// rewriter, sessions and cursors that both call interfaces (release 8
// handles, release 7 data areas) are thin layers over.
//
// Locking: one writer per database file, as in the embedded-SQL stand-in's
// core (no row locks): a transaction takes the file's write lock with its
// first write, locked read or table lock. A lock that is held elsewhere is
// waited for as the statement says: NOWAIT fails at once (54), WAIT n after
// n seconds (30006), otherwise until the call is broken (1013). A lock held
// by another session of this process is refused at once (54).
#ifndef PLATFORM_OCI_OCI_INT_H
#define PLATFORM_OCI_OCI_INT_H

#include <csignal>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "platform/esql/sqlcore.h"
#include "platform/esql/sqltoken.h"
#include "platform/oci/oci.h"

namespace oci {

// Names in statement texts: lower case, the name a token stands for (a
// quoted name without its quotes), a name quoted for SQLite.
std::string lower(std::string_view s);
bool is_name(const sqltok::Token &t);
std::string name_of(const sqltok::Token &t);
std::string quote(std::string_view name);

// An ORA number and its text ("ORA-%05d: ..."), 0 for none.
struct OraError {
    int code = 0;
    std::string text;
};

// Our own message text of an ORA number, with an optional detail.
std::string ora_text(int code, std::string_view detail = {});
void set_error(OraError *e, int code, std::string_view detail = {});

// OCI_STANDIN: ';'-separated switches banner=<text>, charset=<name>,
// fail=<call>:<ora>[:<n>] (n: for 604 the number it wraps, otherwise how
// many calls fail; all when missing).
std::string standin_banner();
std::string standin_charset();   // empty: the database's own
// The call fails (true) with *e; *warning when it still does its work and
// reports the error as information (28002).
bool standin_fail(const char *call, OraError *e, bool *warning);

ub2 charset_id(std::string_view name);   // 0 when unknown
const char *charset_name(ub2 id);        // nullptr when unknown

// The database file of a connect string (a service name is the SID; a
// descriptor gives its "SID =" or "SERVICE_NAME =" value): 0, or 12154.
int resolve_database(std::string_view connect, std::string *path, OraError *e);

// Salted password hashes of the catalog's users.
std::string password_salt();
std::string password_hash(std::string_view salt, std::string_view password);

// The catalog of a new database: users, roles, grants, dual,
// v$nls_parameters, settings. 0 or -1 with *e.
int catalog_create(SqcConnection *conn, std::string_view charset, std::string_view system_password, OraError *e);
// Per connection: the dialect's SQL functions.
void register_functions(SqcConnection *conn);

// Seven-byte dates and the stored form: year * 10^10 + month * 10^8 +
// day * 10^6 + hour * 10^4 + minute * 100 + second (negative years before
// Christ), so that numeric order is date order.
bool date_from_bytes(const ub1 *b, long long *stored, int *ora);
void date_to_bytes(long long stored, ub1 *b);

// ---- the dialect ----

enum class Kind {
    Empty, Select, Insert, Update, Delete, LockTable, Ddl, Truncate, Accepted, Commit, Rollback,
    SetTransactionReadOnly, CreateUser, AlterUser, DropUser, CreateRole, DropRole, Grant, Revoke, AlterTable
};

// One column change of ALTER TABLE ... ADD, DROP or MODIFY.
struct AlterColumn {
    enum Action { Add, Drop, Modify } action = Add;
    std::string name;           // lower case
    std::string family;         // "number", "text", "char", "raw", "date"; empty: no type given
    long size = -1;             // of text, char and raw; -1 none
    bool has_default = false;
    std::string default_sql;    // the default as SQLite evaluates it
    bool not_null = false;
};

struct Rewrite {
    std::string sql;
    Kind kind = Kind::Empty;
    bool locked_read = false;           // SELECT ... FOR UPDATE
    int lock_wait = SQC_WAIT_FOREVER;   // seconds, 0 NOWAIT
    std::vector<std::string> words;     // user, role and grant statements: their words (names lower case)
    std::string object;                 // the table of LOCK TABLE, TRUNCATE, ALTER TABLE
    std::vector<AlterColumn> alter;     // ALTER TABLE: the column changes in order
};

// Rewrites one statement of the dialect for SQLite. Unqualified table names
// belong to user. 0, or an ORA number with *e.
int rewrite(std::string_view text, std::string_view user, Rewrite *out, OraError *e);
// Joins a name written with '#' ("t$text#2") into one quoted-name token
// whose text lives in storage.
void quote_hash_names(std::vector<sqltok::Token> &t, std::deque<std::string> &storage);
// ALTER TABLE with ADD, DROP or MODIFY clauses (oci_alter.cpp): true when
// the statement is one (*out filled, *rc 0 or an ORA number with *e), false
// for any other statement.
bool alter_table_rewrite(std::string_view text, std::string_view user, Rewrite *out, OraError *e, int *rc);

// ---- sessions and cursors ----

struct Cursor;

struct Session {
    SqcConnection *conn = nullptr;
    std::string user;
    bool read_only = false;   // a read-only transaction is open
    int open_cursors = 0;
    std::vector<Cursor *> cursors;
};

constexpr int OPEN_CURSOR_LIMIT = 300;

// external: the operating-system login with the prefix (OS_AUTHENT_PREFIX,
// else "ops$") names the user, who must be identified externally.
int session_logon(const std::string &db_path, std::string_view user, std::string_view password, bool external,
                  Session **out, OraError *e);
void session_logoff(Session *s);
int session_commit(Session *s, OraError *e);
int session_rollback(Session *s, OraError *e);
int session_read_only(Session *s, OraError *e);
// Signal- and thread-safe: raises the break flag and interrupts the database.
void session_break(Session *s);

struct BindVar {
    std::string name;   // ":1", ":b1", lower case
    void *addr = nullptr;
    sb4 size = 0;
    ub2 type = 0;
    sb2 *ind = nullptr;
};

struct DefineVar {
    void *addr = nullptr;
    sb4 size = 0;
    ub2 type = 0;
    sb2 *ind = nullptr;
    ub2 *rlen = nullptr;
    ub2 *rcode = nullptr;
    bool set = false;
};

struct Cursor {
    std::string text;
    bool parsed = false;
    Session *session = nullptr;   // of the last execute
    Rewrite rw;
    sqlite3_stmt *stmt = nullptr;
    bool rows_pending = false;    // the SELECT has rows not fetched yet
    ub4 row_count = 0;
    std::vector<BindVar> binds;
    std::vector<DefineVar> defines;   // by position - 1
};

int cursor_bind(Cursor *c, std::string_view name, void *addr, sb4 size, ub2 type, sb2 *ind, OraError *e);
int cursor_define(Cursor *c, ub4 pos, void *addr, sb4 size, ub2 type, sb2 *ind, ub2 *rlen, ub2 *rcode,
                  OraError *e);
// Runs iters iterations of the binds from row rowoff (a SELECT: opens it
// and fetches iters rows); stops at a failing row with row_count the rows
// done. 0 or an ORA number.
int cursor_execute(Session *s, Cursor *c, ub4 iters, ub4 rowoff, OraError *e);
// Carries out an ALTER TABLE's column changes as one transaction, after
// ending the session's open one. 0 or an ORA number.
int alter_table_execute(Session *s, const Rewrite &rw, OraError *e);
// Fetches up to nrows rows into the defines: 0, 100 at the end (*got rows
// still delivered), 24345 (a value truncated: *got rows delivered), or an
// ORA number.
int cursor_fetch(Cursor *c, ub4 nrows, ub4 *got, OraError *e);
void cursor_cancel(Cursor *c);
void cursor_release(Cursor *c);   // finalises its statement and leaves its session

// Calls into the database run inside a CallGuard.
struct CallGuard {
    explicit CallGuard(Session *s);
    ~CallGuard();
};

}  // namespace oci

#endif
