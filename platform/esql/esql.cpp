// The embedded statements over the SQLite core: connections by name, the
// statements and cursors of each connection, host variables in and out of
// descriptors, the catalog, and the outcome area.
//
// A statement keeps its rewritten text and, when SQLite runs it, its
// compiled form; a cursor compiles its own copy at DECLARE, so that freeing
// or preparing the statement again leaves an open cursor alone. Statements
// the dialect runs itself (transactions, lock mode, table locks, roles and
// grants) have no compiled form.
//
// A connection's work runs on one SQLite connection, its core; a hold
// cursor that a commit left in the middle of its rows may read on from an
// older one (retired) once the core was renewed for a fresh snapshot.
//
// Invariants: every call begins with esql_clear (the outcome area of the
// previous call is gone); a call that runs SQL does so between sqc_enter
// and sqc_leave, so that sqlbreak reaches it and only it; a cursor's
// compiled forms belong to the SQLite connection it names (core), and a
// retired connection is closed once no cursor names it.
#include "platform/esql/esql.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/esql/esql_ddl.h"
#include "platform/esql/esql_errors.h"
#include "platform/esql/esql_rewrite.h"
#include "platform/esql/sqlcore.h"

sqlca_s sqlca;
char SQLSTATE[6] = "00000";
int FetArrSize = 0;
int OptMsg = 0;

namespace {

struct EsqlCursor;

// Compiled forms that no statement or cursor holds any more, by their SQL
// text, up to LIMIT of them: a driver that prepares the same text for every
// request of a reader compiles it once. A form handed back is reset with
// its parameters cleared, so that it runs as a fresh one would; one that
// the connection's reading of a changed schema expired is not taken again
// but compiled anew, DDL run on the connection empties the cache, and the
// least recently given form goes first when it is full.
class EsqlStmtCache {
public:
    static constexpr size_t LIMIT = 64;
    EsqlStmtCache() = default;
    EsqlStmtCache(const EsqlStmtCache &) = delete;
    EsqlStmtCache &operator=(const EsqlStmtCache &) = delete;
    ~EsqlStmtCache() { clear(); }

    // An idle form of text, now the caller's, or null.
    sqlite3_stmt *take(const std::string &text)
    {
        auto it = idle_.find(text);
        if (it == idle_.end()) return nullptr;
        sqlite3_stmt *stmt = it->second.stmt;
        idle_.erase(it);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        const bool expired = sqlite3_expired(stmt) != 0;
#pragma GCC diagnostic pop
        if (!expired) return stmt;
        sqlite3_finalize(stmt);
        return nullptr;
    }
    // Keeps stmt (compiled from text) for the next take of its text.
    void give(const std::string &text, sqlite3_stmt *stmt)
    {
        if (!stmt) return;
        sqlite3_reset(stmt);
        sqlite3_clear_bindings(stmt);
        if (idle_.size() >= LIMIT) {
            auto oldest = idle_.begin();
            for (auto it = idle_.begin(); it != idle_.end(); ++it)
                if (it->second.given < oldest->second.given) oldest = it;
            sqlite3_finalize(oldest->second.stmt);
            idle_.erase(oldest);
        }
        idle_.emplace(text, Idle{stmt, ++clock_});
    }
    void clear()
    {
        for (auto &[text, idle] : idle_) sqlite3_finalize(idle.stmt);
        idle_.clear();
    }
    size_t size() const { return idle_.size(); }

private:
    struct Idle {
        sqlite3_stmt *stmt;
        uint64_t given;
    };
    std::unordered_multimap<std::string, Idle> idle_;
    uint64_t clock_ = 0;
};

// Only the row statements are kept: ESQL_K_OTHER and the table
// statements change the schema.
bool esql_cacheable(EsqlKind kind)
{
    return kind == ESQL_K_SELECT || kind == ESQL_K_INSERT || kind == ESQL_K_UPDATE || kind == ESQL_K_DELETE;
}

// A compiled form its owner lets go: kept by the cache when there is one.
void esql_let_go(EsqlStmtCache *cache, EsqlKind kind, const std::string &text, sqlite3_stmt *stmt)
{
    if (cache && esql_cacheable(kind)) cache->give(text, stmt);
    else sqlite3_finalize(stmt);
}

// A cursor declared on a prepared statement runs on the statement's
// compiled form, as a server declares on what it has parsed, unless
// another cursor runs on it already. The statement hands it over to that
// cursor when it goes first.
struct EsqlStatement {
    EsqlRewrite rw;
    sqlite3_stmt *stmt = nullptr;   // compiled form; null for dialect statements or deferred
    bool deferred = false;          // compiled at first use
    EsqlCursor *borrower = nullptr; // the cursor running on stmt
    EsqlStmtCache *cache = nullptr; // the connection's, where stmt goes at the end
    ~EsqlStatement();
};

struct EsqlCursor {
    EsqlRewrite rw;
    SqcConnection *core = nullptr;    // the database connection its compiled forms belong to
    sqlite3_stmt *stmt = nullptr;
    sqlite3_stmt *seek = nullptr;     // the seek form of rw, the cursor's own
    sqlite3_stmt *run = nullptr;      // stmt or seek: the one opened last
    EsqlStatement *lender = nullptr;  // stmt is the statement's own
    EsqlStmtCache *cache = nullptr;   // the connection's, where its own forms go at the end
    bool hold = false;
    bool open = false;
    bool done = false;              // the last row was fetched
    bool ended = false;             // closed by the end of its transaction
    int32_t unflushed = 0;          // rows PUT since the last FLUSH
    ~EsqlCursor()
    {
        esql_let_go(cache, ESQL_K_SELECT, rw.seek_sql, seek);
        if (lender) {
            sqlite3_reset(stmt);
            lender->borrower = nullptr;
        } else {
            esql_let_go(cache, rw.kind, rw.sql, stmt);
        }
    }
};

EsqlStatement::~EsqlStatement()
{
    if (borrower) {
        borrower->lender = nullptr;   // the cursor keeps the compiled form
        borrower->cache = cache;
        stmt = nullptr;
    }
    esql_let_go(cache, rw.kind, rw.sql, stmt);
}

struct EsqlConnection {
    std::string name;
    std::string database;
    std::string user;
    SqcConnection *core = nullptr;
    bool ansi = false;
    // Hold cursors that were in the middle of their rows at a commit keep
    // the read snapshot of their database connection (SQLite keeps one per
    // connection while any statement reads), and every later query of that
    // connection would see it too: a dirty-read session that has read and
    // committed would no longer see other sessions' commits. Such cursors
    // read on from their own connection (retired), and the new work goes
    // to a fresh one as soon as another session has committed since.
    std::vector<SqcConnection *> retired;
    SqcConnection *spare = nullptr;   // opened at such a commit, the next core
    bool pinned = false;              // cursors held the snapshot at the last commit
    bool pinned_latest = false;       // that snapshot was the newest (the transaction wrote)
    long long pinned_version = -1;    // the spare's data version then
    // Declared before the statements and cursors, so that it outlives them.
    EsqlStmtCache cache;
    std::map<std::string, std::unique_ptr<EsqlStatement>, std::less<>> statements;
    std::map<std::string, std::unique_ptr<EsqlCursor>, std::less<>> cursors;
    // The cursor found last: a row-by-row reader names the same cursor in
    // every call. Forgotten whenever a cursor of the map goes or is replaced.
    EsqlCursor *last_cursor = nullptr;
    std::string last_cursor_name;
};

std::vector<std::unique_ptr<EsqlConnection>> esql_connections;
EsqlConnection *esql_current = nullptr;
bool esql_deferred_prepare = false;

void esql_note_commit(EsqlConnection *conn, bool wrote);
void esql_bring_back(EsqlConnection *conn, EsqlCursor *cur);
int esql_unpin(EsqlConnection *conn);
void esql_reap(EsqlConnection *conn);

// ------------------------------------------------------------ test switches

enum EsqlCall {
    CALL_CONNECT, CALL_DISCONNECT, CALL_SET_CONNECTION, CALL_PREPARE, CALL_DESCRIBE, CALL_DECLARE,
    CALL_OPEN, CALL_FETCH, CALL_PUT, CALL_FLUSH, CALL_CLOSE, CALL_FREE, CALL_EXECUTE,
    CALL_EXECUTE_IMMEDIATE, CALL_BEGIN, CALL_COMMIT, CALL_ROLLBACK, CALL_CREATE_DATABASE, CALL_SET_PASSWORD,
    CALL_COUNT
};

constexpr const char *call_names[CALL_COUNT] = {
    "connect", "disconnect", "set_connection", "prepare", "describe", "declare",
    "open", "fetch", "put", "flush", "close", "free", "execute",
    "execute_immediate", "begin", "commit", "rollback", "create_database", "set_password",
};

// The call names as sqlerrp holds them (seven characters and a zero),
// ready to copy: formatting them at every call would cost more than many
// statements.
struct ErrpNames {
    char name[CALL_COUNT][8];
};
constexpr ErrpNames make_errp_names()
{
    ErrpNames n{};
    for (int i = 0; i < CALL_COUNT; i++)
        for (int j = 0; j < 7 && call_names[i][j]; j++) n.name[i][j] = call_names[i][j];
    return n;
}
constexpr ErrpNames errp_names = make_errp_names();

struct Injection {
    EsqlCall call;
    int sqlcode;
    long nth;
    bool fired;
};

struct Switches {
    bool loaded = false;
    bool ansi = false;
    bool locale = false;
    std::vector<Injection> failures;
    long calls[CALL_COUNT] = {};
};
Switches esql_switches;

int esql_parse_failure(std::string_view failure, Injection *out)
{
    size_t c1 = failure.find(':');
    if (c1 == std::string_view::npos) return -1;
    std::string_view name = failure.substr(0, c1);
    int call = -1;
    for (int i = 0; i < CALL_COUNT; i++)
        if (name == call_names[i]) call = i;
    if (call < 0) return -1;
    std::string rest(failure.substr(c1 + 1));
    char *end = nullptr;
    long code = strtol(rest.c_str(), &end, 10);
    if (end == rest.c_str() || code >= 0 || code < -99999) return -1;
    long nth = 1;
    if (*end == ':') {
        char *end2 = nullptr;
        nth = strtol(end + 1, &end2, 10);
        if (end2 == end + 1 || *end2 || nth < 1) return -1;
    } else if (*end) {
        return -1;
    }
    *out = {EsqlCall(call), int(code), nth, false};
    return 0;
}

int esql_load_switches()
{
    esql_switches = Switches{};
    esql_switches.loaded = true;
    const char *env = getenv("ESQL_STANDIN");
    if (!env) return 0;
    int rc = 0;
    std::string_view all(env);
    while (!all.empty()) {
        size_t comma = all.find(',');
        std::string_view one = all.substr(0, comma);
        all = comma == std::string_view::npos ? std::string_view() : all.substr(comma + 1);
        while (!one.empty() && isspace(static_cast<unsigned char>(one.front()))) one.remove_prefix(1);
        while (!one.empty() && isspace(static_cast<unsigned char>(one.back()))) one.remove_suffix(1);
        Injection inj{};
        if (one.empty()) continue;
        if (one == "ansi") esql_switches.ansi = true;
        else if (one == "locale") esql_switches.locale = true;
        else if (one.substr(0, 5) == "fail=" && esql_parse_failure(one.substr(5), &inj) == 0)
            esql_switches.failures.push_back(inj);
        else rc = -1;
    }
    return rc;
}

// ------------------------------------------------------------ outcome area

void esql_clear(EsqlCall call)
{
    memset(&sqlca, 0, sizeof sqlca);
    memset(&sqlca.sqlwarn, ' ', sizeof sqlca.sqlwarn);
    memcpy(sqlca.sqlerrp, errp_names.name[call], sizeof sqlca.sqlerrp);
    memcpy(SQLSTATE, "00000", 6);
}

int esql_fail(int code, int isam = 0, std::string_view param = {}, const char *state = nullptr)
{
    sqlca.sqlcode = code;
    sqlca.sqlerrd[1] = isam;
    size_t n = std::min(param.size(), sizeof sqlca.sqlerrm - 1);
    if (n) memcpy(sqlca.sqlerrm, param.data(), n);
    sqlca.sqlerrm[n] = 0;
    if (!state) {
        // The connection errors have their class, also when a test injects them.
        switch (code) {
        case 100: state = "02000"; break;
        case -908: state = "08001"; break;
        case -1802: state = "08002"; break;
        case -1803: state = "08003"; break;
        default: state = "HY000"; break;
        }
    }
    memcpy(SQLSTATE, state, 5);
    SQLSTATE[5] = 0;
    return code;
}

int esql_fail_with(const SqcError &err, EsqlKind kind)
{
    EsqlOutcome o = esql_outcome_of(err.code, err.text, kind);
    return esql_fail(o.sqlcode, o.isam, o.param, o.sqlstate);
}

void esql_warn(char *flag)
{
    *flag = 'W';
    sqlca.sqlwarn.sqlwarn0 = 'W';
    if (sqlca.sqlcode == 0) memcpy(SQLSTATE, "01000", 6);
}

// The start of every call: a fresh outcome area, then a failure the test
// switches inject for this call (which then does not run).
bool esql_injected(EsqlCall call)
{
    esql_clear(call);
    if (!esql_switches.loaded) esql_load_switches();
    // Without injections (the usual case) no call is counted.
    if (esql_switches.failures.empty()) return false;
    long n = ++esql_switches.calls[call];
    for (Injection &inj : esql_switches.failures)
        if (inj.call == call && !inj.fired && n == inj.nth) {
            inj.fired = true;
            esql_fail(inj.sqlcode);
            return true;
        }
    return false;
}

// A call that runs SQL: sqlbreak reaches it while the outermost of these
// lives. The statement calls that a deadline guards hold one from their
// first line, so that an alarm in their preamble still stops the statement.
int esql_running_depth = 0;
struct Running {
    explicit Running(SqcConnection *c = nullptr)
    {
        if (esql_running_depth++ == 0) sqc_enter(c);
    }
    ~Running()
    {
        if (--esql_running_depth == 0) sqc_leave();
    }
    Running(const Running &) = delete;
    Running &operator=(const Running &) = delete;
};

// -------------------------------------------------------------- connections

EsqlConnection *esql_find_connection(std::string_view name)
{
    for (auto &c : esql_connections)
        if (c->name == name) return c.get();
    return nullptr;
}

// The current connection, or null with -1803 set.
EsqlConnection *esql_need_connection()
{
    if (!esql_current) esql_fail(-1803, 0, {}, "08003");
    return esql_current;
}

bool esql_valid_database_name(std::string_view name)
{
    if (name.empty() || name.size() > 128) return false;
    if (!isalpha(static_cast<unsigned char>(name[0])) && name[0] != '_') return false;
    for (char c : name)
        if (!isalnum(static_cast<unsigned char>(c)) && c != '_') return false;
    return true;
}

// The catalog the driver reads. Owners are recorded at CREATE TABLE; grants
// and roles are recorded, not enforced: access to the database is access to
// its file.
// The logins hold a salted hash of each password set for a user; the
// password itself is never stored.
const char *const catalog_names[] = {"esql_tables", "sysusers", "sysroleauth", "dummy", "systables", "esql_logins"};
const char catalog_sql[] =
    "CREATE TABLE IF NOT EXISTS esql_tables(tabname TEXT PRIMARY KEY, owner TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS esql_logins(username TEXT PRIMARY KEY, salt TEXT NOT NULL, hash TEXT NOT NULL);"
    "CREATE TABLE IF NOT EXISTS sysusers(username TEXT PRIMARY KEY, usertype TEXT NOT NULL,"
    " priority INTEGER NOT NULL DEFAULT 5, defrole TEXT);"
    "CREATE TABLE IF NOT EXISTS sysroleauth(rolename TEXT NOT NULL, grantee TEXT NOT NULL,"
    " is_grantable TEXT NOT NULL DEFAULT 'N', PRIMARY KEY(rolename, grantee));"
    "CREATE TABLE IF NOT EXISTS dummy(dummy TEXT);"
    "INSERT INTO dummy SELECT 'x' WHERE NOT EXISTS (SELECT 1 FROM dummy);"
    "INSERT OR IGNORE INTO sysusers(username, usertype) VALUES ('informix', 'D');"
    "CREATE VIEW IF NOT EXISTS systables AS SELECT s.name AS tabname,"
    " COALESCE(o.owner, 'informix') AS owner, s.rowid AS tabid,"
    " CASE s.type WHEN 'view' THEN 'V' ELSE 'T' END AS tabtype"
    " FROM sqlite_schema s LEFT JOIN esql_tables o ON o.tabname = s.name"
    " WHERE s.type IN ('table', 'view') AND s.name NOT LIKE 'sqlite\\_%' ESCAPE '\\'"
    " AND s.name NOT LIKE 'sqc\\_%' ESCAPE '\\' AND s.name NOT LIKE 'esql\\_%' ESCAPE '\\';";

int esql_make_catalog(SqcConnection *core, SqcError *err)
{
    sqlite3_stmt *stmt = nullptr;
    constexpr int names = int(sizeof catalog_names / sizeof catalog_names[0]);
    if (sqc_prepare(core, "SELECT count(*) FROM sqlite_schema WHERE name IN (?, ?, ?, ?, ?, ?)", &stmt, err) != 0)
        return -1;
    for (int i = 0; i < names; i++) sqlite3_bind_text(stmt, i + 1, catalog_names[i], -1, SQLITE_STATIC);
    int rc = sqlite3_step(stmt);
    int have = rc == SQLITE_ROW ? sqlite3_column_int(stmt, 0) : -1;
    if (rc != SQLITE_ROW) {
        err->code = sqlite3_extended_errcode(core->db);
        err->text = sqlite3_errmsg(core->db);
    }
    sqlite3_finalize(stmt);
    if (have < 0) return -1;
    if (have == names) return 0;   // a reader needs no write lock at CONNECT
    if (sqc_exec(core, "BEGIN IMMEDIATE", err) != 0) return -1;
    if (sqc_exec(core, catalog_sql, err) != 0) {
        SqcError ignored;
        sqc_exec(core, "ROLLBACK", &ignored);
        return -1;
    }
    return sqc_exec(core, "COMMIT", err);
}

// A CONNECT's user and password against the database's logins. Until a
// password is set for any user the database takes the connections a site
// makes by default (the user of the driver's information file, a local
// connection without a password); from then on the user must be one with
// a password, and the password must be its. 0 or -951.
int esql_check_login(SqcConnection *core, const std::string &user, const char *password, SqcError *err)
{
    sqlite3_stmt *stmt = nullptr;
    if (sqc_prepare(core,
                    "SELECT salt, hash FROM esql_logins WHERE username = ?1"
                    " UNION ALL SELECT NULL, NULL WHERE NOT EXISTS (SELECT 1 FROM esql_logins WHERE username = ?1)"
                    " AND EXISTS (SELECT 1 FROM esql_logins)",
                    &stmt, err) != 0)
        return -1;
    sqlite3_bind_text(stmt, 1, user.data(), int(user.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    bool ok;
    if (rc == SQLITE_DONE) {
        ok = true;   // no login is set in the database
    } else if (rc == SQLITE_ROW && sqlite3_column_type(stmt, 0) == SQLITE_TEXT) {
        std::string salt = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        std::string hash = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 1));
        ok = password && *password && sqc_password_hash(salt, password) == hash;
    } else if (rc == SQLITE_ROW) {
        ok = false;   // a user without a password where others have one
    } else {
        err->code = sqlite3_extended_errcode(core->db);
        err->text = sqlite3_errmsg(core->db);
        sqlite3_finalize(stmt);
        return -1;
    }
    sqlite3_finalize(stmt);
    return ok ? 0 : -951;
}

std::string esql_login_name()
{
    const passwd *pw = getpwuid(geteuid());
    return pw && pw->pw_name ? pw->pw_name : "informix";
}

// ----------------------------------------------------------- host variables

int esql_bind_input(sqlite3_stmt *stmt, const sqlda *in)
{
    int want = sqlite3_bind_parameter_count(stmt);
    int have = in ? in->sqld : 0;
    if (want != have || (have > 0 && !in->sqlvar)) return esql_fail(-254);
    for (int i = 0; i < have; i++) {
        const sqlvar_struct &v = in->sqlvar[i];
        int rc;
        if ((v.sqlind && *v.sqlind < 0) || !v.sqldata) {
            rc = sqlite3_bind_null(stmt, i + 1);
        } else {
            switch (v.sqltype) {
            case ESQL_SHORT: {
                int16_t x;
                memcpy(&x, v.sqldata, sizeof x);
                rc = sqlite3_bind_int(stmt, i + 1, x);
                break;
            }
            case ESQL_LONG: {
                int32_t x;
                memcpy(&x, v.sqldata, sizeof x);
                rc = sqlite3_bind_int(stmt, i + 1, x);
                break;
            }
            case ESQL_FLOAT: {
                float x;
                memcpy(&x, v.sqldata, sizeof x);
                rc = sqlite3_bind_double(stmt, i + 1, x);
                break;
            }
            case ESQL_DOUBLE: {
                double x;
                memcpy(&x, v.sqldata, sizeof x);
                rc = sqlite3_bind_double(stmt, i + 1, x);
                break;
            }
            case ESQL_FIXCHAR: {
                // Exactly its bytes: a fixed-length value may be raw data whose
                // trailing blanks or zero bytes belong to it (CHAR columns
                // compare without trailing blanks anyway).
                size_t n = v.sqllen > 0 ? size_t(v.sqllen) : 0;
                rc = sqlite3_bind_text(stmt, i + 1, v.sqldata, int(n), SQLITE_TRANSIENT);
                break;
            }
            case ESQL_STRING: {
                size_t n = v.sqllen > 0 ? strnlen(v.sqldata, size_t(v.sqllen)) : strlen(v.sqldata);
                rc = sqlite3_bind_text(stmt, i + 1, v.sqldata, int(n), SQLITE_TRANSIENT);
                break;
            }
            case ESQL_DTIME: {
                EsqlDatetime d;
                memcpy(&d, v.sqldata, sizeof d);
                char text[24];
                if (dttofmtasc(&d, text, sizeof text, "%Y-%m-%d %H:%M:%S") != 0) return esql_fail(-1262);
                rc = sqlite3_bind_text(stmt, i + 1, text, -1, SQLITE_TRANSIENT);
                break;
            }
            default: return esql_fail(-1260, 0, v.sqlname ? v.sqlname : "");
            }
        }
        if (rc != SQLITE_OK) return esql_fail(rc == SQLITE_NOMEM ? -406 : -(30000 + rc));
    }
    return 0;
}

// Two host values that are the same value, neither of them null.
bool esql_same_value(const sqlvar_struct &a, const sqlvar_struct &b)
{
    if (a.sqltype != b.sqltype || a.sqllen != b.sqllen || !a.sqldata || !b.sqldata) return false;
    if ((a.sqlind && *a.sqlind < 0) || (b.sqlind && *b.sqlind < 0)) return false;
    size_t n;
    switch (a.sqltype) {
    case ESQL_SHORT: n = sizeof(int16_t); break;
    case ESQL_LONG: n = sizeof(int32_t); break;
    case ESQL_FLOAT: n = sizeof(float); break;
    case ESQL_DOUBLE: n = sizeof(double); break;
    case ESQL_DTIME: n = sizeof(EsqlDatetime); break;
    case ESQL_FIXCHAR: n = a.sqllen > 0 ? size_t(a.sqllen) : 0; break;
    case ESQL_STRING: {
        size_t la = a.sqllen > 0 ? strnlen(a.sqldata, size_t(a.sqllen)) : strlen(a.sqldata);
        size_t lb = b.sqllen > 0 ? strnlen(b.sqldata, size_t(b.sqllen)) : strlen(b.sqldata);
        return la == lb && memcmp(a.sqldata, b.sqldata, la) == 0;
    }
    default: return false;
    }
    return memcmp(a.sqldata, b.sqldata, n) == 0;
}

// The seek form of a query is the query itself when the two parameters of
// each position pair are the same value.
bool esql_seek_fits(const EsqlRewrite &rw, const sqlda *in)
{
    if (rw.seek_sql.empty() || rw.seek_pairs.empty() || !in || !in->sqlvar) return false;
    for (const auto &[first, second] : rw.seek_pairs)
        if (first < 0 || second < 0 || first >= in->sqld || second >= in->sqld ||
            !esql_same_value(in->sqlvar[first], in->sqlvar[second]))
            return false;
    return true;
}

void esql_set_ind(const sqlvar_struct &v, int16_t value)
{
    if (v.sqlind) *v.sqlind = value;
}

// Copies text into a host string (blank-padded fixed or zero-terminated);
// a value that does not fit is cut and flagged.
void esql_store_text(const sqlvar_struct &v, const unsigned char *text, size_t len)
{
    size_t room = v.sqllen > 0 ? size_t(v.sqllen) : 0;
    if (v.sqltype == ESQL_STRING) room = room > 0 ? room - 1 : 0;
    size_t n = std::min(len, room);
    if (n) memcpy(v.sqldata, text, n);
    if (v.sqltype == ESQL_FIXCHAR) {
        if (room > n) memset(v.sqldata + n, ' ', room - n);
    } else if (v.sqllen > 0) {
        v.sqldata[n] = 0;
    }
    if (n < len) {
        esql_warn(&sqlca.sqlwarn.sqlwarn1);
        esql_set_ind(v, int16_t(std::min<size_t>(len, 32767)));
    }
}

int esql_store_row(sqlite3_stmt *stmt, sqlda *out)
{
    if (!out) return 0;
    int cols = sqlite3_column_count(stmt);
    if (out->sqld != cols || (cols > 0 && !out->sqlvar)) return esql_fail(-254);
    for (int i = 0; i < cols; i++) {
        const sqlvar_struct &v = out->sqlvar[i];
        if (!v.sqldata) return esql_fail(-1260, 0, v.sqlname ? v.sqlname : "");
        // One call per column: the value's own accessors need no further
        // look-up of the column.
        sqlite3_value *val = sqlite3_column_value(stmt, i);
        const int type = sqlite3_value_type(val);
        if (type == SQLITE_INTEGER && v.sqltype == ESQL_LONG) {
            // The common column of a fetched row: an integer into a long,
            // as the general path below stores it.
            esql_set_ind(v, 0);
            sqlite3_int64 x = sqlite3_value_int64(val);
            if (x < INT32_MIN || x > INT32_MAX) return esql_fail(-1215);
            int32_t l = int32_t(x);
            memcpy(v.sqldata, &l, sizeof l);
            continue;
        }
        bool null = type == SQLITE_NULL;
        esql_set_ind(v, null ? -1 : 0);
        // A number is read only from a value that is one.
        if (!null && (v.sqltype == ESQL_SHORT || v.sqltype == ESQL_LONG || v.sqltype == ESQL_FLOAT ||
                      v.sqltype == ESQL_DOUBLE)) {
            int kind = sqlite3_value_numeric_type(val);
            if (kind != SQLITE_INTEGER && kind != SQLITE_FLOAT) return esql_fail(-1213);
        }
        switch (v.sqltype) {
        case ESQL_SHORT: {
            sqlite3_int64 x = null ? 0 : sqlite3_value_int64(val);
            if (x < INT16_MIN || x > INT16_MAX) return esql_fail(-1214);
            int16_t s = int16_t(x);
            memcpy(v.sqldata, &s, sizeof s);
            break;
        }
        case ESQL_LONG: {
            sqlite3_int64 x = null ? 0 : sqlite3_value_int64(val);
            if (x < INT32_MIN || x > INT32_MAX) return esql_fail(-1215);
            int32_t l = int32_t(x);
            memcpy(v.sqldata, &l, sizeof l);
            break;
        }
        case ESQL_FLOAT: {
            float f = null ? 0.0f : float(sqlite3_value_double(val));
            memcpy(v.sqldata, &f, sizeof f);
            break;
        }
        case ESQL_DOUBLE: {
            double d = null ? 0.0 : sqlite3_value_double(val);
            memcpy(v.sqldata, &d, sizeof d);
            break;
        }
        case ESQL_FIXCHAR:
        case ESQL_STRING: {
            const unsigned char *t = null ? nullptr : sqlite3_value_text(val);
            size_t len = t ? size_t(sqlite3_value_bytes(val)) : 0;
            esql_store_text(v, t, len);
            break;
        }
        case ESQL_DTIME: {
            EsqlDatetime d{};
            if (!null) {
                const char *t = reinterpret_cast<const char *>(sqlite3_value_text(val));
                int y, mo, da, h = 0, mi = 0, s = 0;
                if (!t || sscanf(t, "%d-%d-%d %d:%d:%d", &y, &mo, &da, &h, &mi, &s) < 3) return esql_fail(-1262);
                d = {ESQL_DT_YEAR_TO_SECOND, int16_t(y), int16_t(mo), int16_t(da),
                     int16_t(h), int16_t(mi), int16_t(s)};
                char check[24];
                if (dttofmtasc(&d, check, sizeof check, "%Y") != 0) return esql_fail(-1262);
            }
            memcpy(v.sqldata, &d, sizeof d);
            break;
        }
        default: return esql_fail(-1260, 0, v.sqlname ? v.sqlname : "");
        }
    }
    return 0;
}

// ------------------------------------------------------------- statements

bool esql_runs_in_sqlite(EsqlKind kind)
{
    switch (kind) {
    case ESQL_K_OTHER: case ESQL_K_SELECT: case ESQL_K_INSERT: case ESQL_K_UPDATE: case ESQL_K_DELETE:
    case ESQL_K_CREATE_TABLE: case ESQL_K_DROP_TABLE:
        return true;
    default:
        return false;
    }
}

int esql_compile(EsqlConnection *conn, const EsqlRewrite &rw, sqlite3_stmt **stmt)
{
    *stmt = nullptr;
    if (!esql_runs_in_sqlite(rw.kind)) return 0;
    if (esql_cacheable(rw.kind) && (*stmt = conn->cache.take(rw.sql))) return 0;
    SqcError err;
    if (sqc_prepare(conn->core, rw.sql.c_str(), stmt, &err) != 0) return esql_fail_with(err, rw.kind);
    return 0;
}

int esql_rewrite_or_fail(const char *text, EsqlRewrite *rw)
{
    if (!text) return esql_fail(-201);
    if (esql_rewrite(text, rw) != 0) return esql_fail(-201, 0, "a literal, name or comment is not closed");
    return 0;
}

// Statements run inside a transaction that the database opens by itself
// when it is an ANSI-mode database.
int esql_ansi_begin(EsqlConnection *conn)
{
    if (!conn->ansi || conn->core->in_work) return 0;
    SqcError err;
    return sqc_begin(conn->core, &err) == 0 ? 0 : esql_fail_with(err, ESQL_K_OTHER);
}

int esql_check_usable(EsqlConnection *conn)
{
    if (conn->core->aborted) return esql_fail(-999);
    return esql_ansi_begin(conn);
}

void esql_close_cursors(EsqlConnection *conn, bool hold_too)
{
    for (auto &[name, cur] : conn->cursors)
        if (cur->open && (hold_too || !cur->hold)) {
            sqlite3_reset(cur->run);
            cur->open = false;
            cur->ended = true;
        }
}

int esql_do_begin(EsqlConnection *conn)
{
    if (conn->core->in_work) return conn->ansi ? 0 : esql_fail(-535);
    SqcError err;
    if (sqc_begin(conn->core, &err) != 0) return esql_fail_with(err, ESQL_K_OTHER);
    return 0;
}

int esql_do_commit(EsqlConnection *conn)
{
    if (!conn->core->in_work) return conn->ansi ? 0 : esql_fail(-255);
    if (conn->core->aborted) return esql_fail(-999);
    esql_close_cursors(conn, false);
    bool wrote = sqlite3_txn_state(conn->core->db, nullptr) == SQLITE_TXN_WRITE;
    SqcError err;
    if (sqc_commit(conn->core, &err) != 0)
        return conn->core->aborted ? esql_fail(-999) : esql_fail_with(err, ESQL_K_OTHER);
    esql_note_commit(conn, wrote);
    return 0;
}

int esql_do_rollback(EsqlConnection *conn)
{
    if (!conn->core->in_work) return conn->ansi ? 0 : esql_fail(-255);
    esql_close_cursors(conn, true);   // a rollback closes hold cursors too
    for (auto &[name, cur] : conn->cursors) esql_bring_back(conn, cur.get());
    conn->pinned = false;
    SqcError err;
    if (sqc_rollback(conn->core, &err) != 0) return esql_fail_with(err, ESQL_K_OTHER);
    return 0;
}

// Runs a catalog statement with text values bound in order.
int esql_catalog(EsqlConnection *conn, const char *sql, std::initializer_list<std::string_view> values)
{
    sqlite3_stmt *stmt = nullptr;
    SqcError err;
    if (sqc_prepare(conn->core, sql, &stmt, &err) != 0) return esql_fail_with(err, ESQL_K_OTHER);
    int i = 1;
    for (std::string_view v : values) sqlite3_bind_text(stmt, i++, v.data(), int(v.size()), SQLITE_TRANSIENT);
    int rc = sqc_step(conn->core, stmt, true, &err);
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return esql_fail_with(err, ESQL_K_OTHER);
    return 0;
}

// GRANT / REVOKE of a database privilege (connect, resource, dba), of a
// role, or of privileges on a table (recorded by esql_ddl).
int esql_grant(EsqlConnection *conn, const EsqlRewrite &rw)
{
    bool grant = rw.kind == ESQL_K_GRANT;
    const std::vector<EsqlWord> &w = rw.words;
    for (const EsqlWord &x : w)
        if (!x.quoted && x.text == "on") {
            SqcError err;
            int rc = esql_ddl_table_privilege(conn->core, grant, w, &err);
            return rc == 0 ? 0 : rc == -201 ? esql_fail(-201, 0, grant ? "GRANT" : "REVOKE") : esql_fail_with(err, ESQL_K_OTHER);
        }
    size_t to = 0;
    while (to < w.size() && !(!w[to].quoted && w[to].text == (grant ? "to" : "from"))) to++;
    if (to != 1 || to + 1 >= w.size()) return esql_fail(-201, 0, grant ? "GRANT" : "REVOKE");
    const EsqlWord &what = w[0];
    static const struct { const char *word; const char *type; } privileges[] = {
        {"connect", "C"}, {"resource", "R"}, {"dba", "D"},
    };
    const char *type = nullptr;
    if (!what.quoted)
        for (auto &p : privileges)
            if (what.text == p.word) type = p.type;
    for (size_t i = to + 1; i < w.size(); i++) {
        const std::string &who = w[i].text;
        if (!w[i].quoted && (who == "as" || who == "with")) break;   // AS grantor, WITH GRANT OPTION
        int rc;
        if (type && grant) {
            // A higher privilege is kept: C < R < D.
            rc = esql_catalog(conn,
                              "INSERT INTO sysusers(username, usertype) VALUES (?1, ?2) ON CONFLICT(username) DO UPDATE"
                              " SET usertype = ?2 WHERE usertype <> 'G' AND instr('CRD', usertype) < instr('CRD', ?2)",
                              {who, type});
        } else if (type) {
            rc = *type == 'C' ? esql_catalog(conn, "DELETE FROM sysusers WHERE username = ? AND usertype <> 'G'", {who})
                              : esql_catalog(conn,
                                             "UPDATE sysusers SET usertype = 'C' WHERE username = ? AND usertype = ?",
                                             {who, type});
        } else if (grant) {
            rc = esql_catalog(conn, "INSERT OR IGNORE INTO sysroleauth(rolename, grantee) VALUES (?, ?)",
                              {what.text, who});
        } else {
            rc = esql_catalog(conn, "DELETE FROM sysroleauth WHERE rolename = ? AND grantee = ?", {what.text, who});
        }
        if (rc != 0) return rc;
    }
    return 0;
}

int esql_table_exists(EsqlConnection *conn, const std::string &table)
{
    sqlite3_stmt *stmt = nullptr;
    SqcError err;
    if (sqc_prepare(conn->core, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", &stmt, &err) != 0)
        return esql_fail_with(err, ESQL_K_OTHER);
    sqlite3_bind_text(stmt, 1, table.data(), int(table.size()), SQLITE_TRANSIENT);
    int rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    return rc == SQLITE_ROW ? 0 : esql_fail(-206, -111, table);
}

// A statement the dialect runs itself.
int esql_run_dialect(EsqlConnection *conn, const EsqlRewrite &rw)
{
    SqcError err;
    switch (rw.kind) {
    case ESQL_K_EMPTY:
    case ESQL_K_ACCEPTED:
    case ESQL_K_UNLOCK_TABLE:
        return 0;
    case ESQL_K_LOCK_MODE:
        conn->core->lock_wait = rw.lock_wait;
        return 0;
    case ESQL_K_BEGIN: return esql_do_begin(conn);
    case ESQL_K_COMMIT: return esql_do_commit(conn);
    case ESQL_K_ROLLBACK: return esql_do_rollback(conn);
    default: break;
    }
    if (int rc = esql_check_usable(conn)) return rc;
    Running running(conn->core);
    switch (rw.kind) {
    case ESQL_K_LOCK_TABLE:
        if (int rc = esql_table_exists(conn, rw.object)) return rc;
        if (sqc_take_write_lock(conn->core, &err) != 0) return esql_fail_with(err, ESQL_K_LOCK_TABLE);
        return 0;
    case ESQL_K_CREATE_ROLE:
        return esql_catalog(conn, "INSERT INTO sysusers(username, usertype) VALUES (?, 'G')", {rw.object});
    case ESQL_K_DROP_ROLE:
        if (int rc = esql_catalog(conn, "DELETE FROM sysroleauth WHERE rolename = ?", {rw.object})) return rc;
        return esql_catalog(conn, "DELETE FROM sysusers WHERE username = ? AND usertype = 'G'", {rw.object});
    case ESQL_K_GRANT:
    case ESQL_K_REVOKE:
        return esql_grant(conn, rw);
    default:
        return esql_fail(-201);
    }
}

// Steps a compiled statement that gives no rows to the caller (or its
// first row into output), with the catalog's bookkeeping of tables.
int esql_run_compiled(EsqlConnection *conn, const EsqlRewrite &rw, sqlite3_stmt *stmt, const sqlda *input,
                      sqlda *output)
{
    if (int rc = esql_check_usable(conn)) return rc;
    sqlite3_reset(stmt);
    if (int rc = esql_bind_input(stmt, input)) return rc;
    Running running(conn->core);
    SqcError err;
    bool ddl = rw.kind == ESQL_K_CREATE_TABLE || rw.kind == ESQL_K_DROP_TABLE;
    // The forms kept for reuse were compiled against the schema this may change.
    if (!esql_cacheable(rw.kind)) conn->cache.clear();
    // A table and its owner's record come and go together.
    if (ddl && sqc_exec(conn->core, "SAVEPOINT esql_ddl", &err) != 0) return esql_fail_with(err, rw.kind);
    int rc = sqc_step(conn->core, stmt, rw.locked_read, &err);
    int result = 0;
    if (rc == SQLITE_ROW && output) {
        result = esql_store_row(stmt, output);
        if (result == 0) {
            rc = sqc_step(conn->core, stmt, false, &err);
            if (rc == SQLITE_ROW) result = esql_fail(-284);
            else if (rc != SQLITE_DONE) result = esql_fail_with(err, rw.kind);
        }
    } else if (rc == SQLITE_ROW) {
        // EXECUTE of a query without INTO: its rows are not wanted.
        sqlite3_reset(stmt);
    } else if (rc == SQLITE_DONE && output && rw.kind == ESQL_K_SELECT) {
        result = esql_fail(100);
    } else if (rc != SQLITE_DONE) {
        result = esql_fail_with(err, rw.kind);
    }
    if (result == 0 && rw.kind != ESQL_K_SELECT) {
        sqlca.sqlerrd[2] = int32_t(sqlite3_changes(conn->core->db));
        if (rw.kind == ESQL_K_INSERT) sqlca.sqlerrd[5] = int32_t(sqlite3_last_insert_rowid(conn->core->db));
    }
    sqlite3_reset(stmt);
    if (ddl) {
        if (result == 0 && rw.kind == ESQL_K_CREATE_TABLE)
            result = esql_catalog(conn, "INSERT OR REPLACE INTO esql_tables(tabname, owner) VALUES (?, ?)",
                                  {rw.object, conn->user});
        else if (result == 0)
            result = esql_catalog(conn, "DELETE FROM esql_tables WHERE tabname = ?", {rw.object});
        if (result != 0 && !conn->core->aborted) {
            SqcError ignored;
            sqc_exec(conn->core, "ROLLBACK TO esql_ddl", &ignored);
        }
        if (!sqlite3_get_autocommit(conn->core->db) || conn->core->in_work) {
            SqcError release;
            if (sqc_exec(conn->core, "RELEASE esql_ddl", &release) != 0 && result == 0)
                result = esql_fail_with(release, rw.kind);
        }
    }
    return result;
}

EsqlStatement *esql_find_statement(EsqlConnection *conn, std::string_view name)
{
    auto it = conn->statements.find(name);
    if (it == conn->statements.end()) {
        esql_fail(-404, 0, name);
        return nullptr;
    }
    return it->second.get();
}

EsqlCursor *esql_find_cursor(EsqlConnection *conn, std::string_view name)
{
    if (conn->last_cursor && name == conn->last_cursor_name) return conn->last_cursor;
    auto it = conn->cursors.find(name);
    if (it == conn->cursors.end()) {
        esql_fail(-404, 0, name);
        return nullptr;
    }
    conn->last_cursor = it->second.get();
    conn->last_cursor_name.assign(name);
    return conn->last_cursor;
}

// Compiles a statement that was prepared with deferred prepare on.
int esql_complete(EsqlConnection *conn, EsqlStatement *st)
{
    if (!st->deferred) return 0;
    if (int rc = esql_compile(conn, st->rw, &st->stmt)) return rc;
    st->deferred = false;
    return 0;
}

// A key-position query is opened in its seek form whenever its position
// values agree, which is how a driver's positioned reads open it; the form
// as written is then never run, and its OR chain over the key columns costs
// the database more to plan than the seek form does. So PREPARE compiles
// the seek form (which holds the whole query, so it fails where the query
// would) and leaves it idle in the cache for the cursor's OPEN to take; the
// query as written is compiled at its first use. 0 when done that way;
// otherwise the statement is compiled as it is written, so that a failure
// reports what the query itself gives.
int esql_prepare_by_seek(EsqlConnection *conn, EsqlStatement *st)
{
    if (st->rw.kind != ESQL_K_SELECT || st->rw.seek_sql.empty() || st->rw.seek_pairs.empty()) return -1;
    sqlite3_stmt *seek = conn->cache.take(st->rw.seek_sql);
    SqcError ignored;
    if (!seek && sqc_prepare(conn->core, st->rw.seek_sql.c_str(), &seek, &ignored) != 0) return -1;
    conn->cache.give(st->rw.seek_sql, seek);
    return 0;
}

const char *esql_text(const char *s)
{
    return s ? s : "";
}

// ---------------------------------------------------------------- snapshots

// The data version of a connection in autocommit mode: it changes whenever
// another connection has committed since the last look.
long long esql_data_version(SqcConnection *c)
{
    sqlite3_stmt *st = nullptr;
    long long v = -1;
    if (sqlite3_prepare_v2(c->db, "PRAGMA data_version", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
        v = sqlite3_column_int64(st, 0);
    sqlite3_finalize(st);
    return v;
}

SqcConnection *esql_spare(EsqlConnection *conn)
{
    if (!conn->spare) {
        SqcError ignored;
        if (sqc_open(conn->core->path, &conn->spare, &ignored, SQC_OPEN_EXISTING) != 0) conn->spare = nullptr;
    }
    return conn->spare;
}

// After a commit: whether hold cursors went on holding the snapshot, and
// whether it was the newest one (a transaction that wrote had the newest).
void esql_note_commit(EsqlConnection *conn, bool wrote)
{
    conn->pinned = sqc_statements_active(conn->core) != 0;
    conn->pinned_latest = false;
    if (!conn->pinned || !wrote) return;
    if (SqcConnection *spare = esql_spare(conn)) {
        conn->pinned_version = esql_data_version(spare);
        conn->pinned_latest = conn->pinned_version >= 0;
    }
}

// The compiled forms of a cursor go; it compiles again on `to` at its next
// OPEN. A form it borrowed from its statement goes too, and the statement
// compiles again at its next use.
void esql_drop_forms(EsqlConnection *conn, EsqlCursor *cur, SqcConnection *to)
{
    if (cur->lender) {
        EsqlStatement *st = cur->lender;
        st->borrower = nullptr;
        st->stmt = nullptr;
        st->deferred = true;
        cur->lender = nullptr;
    }
    sqlite3_finalize(cur->stmt);
    sqlite3_finalize(cur->seek);
    cur->stmt = cur->seek = cur->run = nullptr;
    cur->core = to;
    cur->cache = &conn->cache;
}

// Closes the retired connections no cursor reads from any more.
void esql_reap(EsqlConnection *conn)
{
    for (auto it = conn->retired.begin(); it != conn->retired.end();) {
        bool used = false;
        for (auto &[name, cur] : conn->cursors)
            if (cur->core == *it) used = true;
        if (used) {
            ++it;
            continue;
        }
        sqc_close(*it);
        it = conn->retired.erase(it);
    }
}

// A cursor of a retired connection, done with its rows, belongs to the
// current one again.
void esql_bring_back(EsqlConnection *conn, EsqlCursor *cur)
{
    if (!cur->core || cur->core == conn->core) return;
    esql_drop_forms(conn, cur, conn->core);
    esql_reap(conn);
}

// A cursor of the old connection that is not in the middle of its rows
// goes over to the new one; an open query keeps the values bound to it.
void esql_move_cursor(EsqlConnection *conn, EsqlCursor *cur, SqcConnection *to)
{
    sqlite3_stmt *again = nullptr;
    bool seek = cur->run && cur->run == cur->seek;
    if (cur->open && cur->rw.kind == ESQL_K_SELECT && !cur->done && cur->run) {
        SqcError ignored;
        if (sqc_prepare(to, (seek ? cur->rw.seek_sql : cur->rw.sql).c_str(), &again, &ignored) != 0) again = nullptr;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
        if (again && sqlite3_transfer_bindings(cur->run, again) != SQLITE_OK) {
#pragma GCC diagnostic pop
            sqlite3_finalize(again);
            again = nullptr;
        }
        if (!again) {
            // It cannot go on: its next FETCH reports the cursor closed.
            cur->open = false;
            cur->ended = true;
        }
    }
    esql_drop_forms(conn, cur, to);
    if (again) {
        (seek ? cur->seek : cur->stmt) = again;
        cur->run = again;
    }
}

// Hands the connection's work to a fresh database connection: the cursors
// in the middle of their rows stay with the old one, everything else is
// compiled again on the new one, and a transaction that has only read
// goes on there.
int esql_swap_core(EsqlConnection *conn)
{
    SqcConnection *old = conn->core;
    SqcConnection *fresh = esql_spare(conn);
    if (!fresh) return esql_fail(-908, 0, conn->database, "08001");
    conn->spare = nullptr;
    fresh->lock_wait = old->lock_wait;
    SqcError err;
    if (old->in_work) {
        if (sqc_begin(fresh, &err) != 0) {
            conn->spare = fresh;
            return esql_fail_with(err, ESQL_K_OTHER);
        }
        if (sqc_exec(old, "COMMIT", &err) != 0) {
            SqcError ignored;
            sqc_rollback(fresh, &ignored);
            conn->spare = fresh;
            return esql_fail_with(err, ESQL_K_OTHER);
        }
        old->in_work = false;
    }
    conn->cache.clear();
    bool kept = false;
    conn->last_cursor = nullptr;
    for (auto &[name, cur] : conn->cursors) {
        if (cur->core != old) continue;
        if (cur->open && cur->run && sqlite3_stmt_busy(cur->run)) {
            if (EsqlStatement *st = cur->lender) {
                st->borrower = nullptr;
                st->stmt = nullptr;
                st->deferred = true;
                cur->lender = nullptr;
            }
            cur->cache = nullptr;   // its forms are the old connection's
            kept = true;
            continue;
        }
        esql_move_cursor(conn, cur.get(), fresh);
    }
    for (auto &[name, st] : conn->statements)
        if (st->stmt) {
            sqlite3_finalize(st->stmt);
            st->stmt = nullptr;
            st->deferred = true;
        }
    conn->core = fresh;
    conn->pinned = false;
    if (kept) conn->retired.push_back(old);
    else sqc_close(old);
    return 0;
}

// Before new work on the connection: a snapshot that hold cursors kept over
// a commit is given up once another session has committed since.
int esql_unpin(EsqlConnection *conn)
{
    if (!conn->pinned) return 0;
    SqcConnection *core = conn->core;
    if (!sqc_statements_active(core)) {
        conn->pinned = false;
        return 0;
    }
    // Writing, the transaction has the newest state already.
    if (sqlite3_txn_state(core->db, nullptr) == SQLITE_TXN_WRITE) return 0;
    if (conn->pinned_latest && conn->spare && esql_data_version(conn->spare) == conn->pinned_version) return 0;
    return esql_swap_core(conn);
}

}  // namespace

// ----------------------------------------------------------------- connect

int esql_connect(const char *database, const char *connection, const char *user, const char *password)
{
    if (esql_injected(CALL_CONNECT)) return sqlca.sqlcode;
    std::string_view db = esql_text(database);
    db = db.substr(0, db.find('@'));   // a server name after '@' does not apply
    std::string name = esql_text(connection);
    if (esql_find_connection(name)) return esql_fail(-1802, 0, name, "08002");
    if (!esql_valid_database_name(db)) return esql_fail(-354, 0, db, "08001");
    const char *root = getenv("VSE");
    if (!root || !*root) return esql_fail(-908, 0, db, "08001");
    auto conn = std::make_unique<EsqlConnection>();
    conn->name = name;
    conn->database = db;
    conn->user = user && *user ? user : esql_login_name();
    conn->ansi = esql_switches.ansi;
    std::string path = std::string(root) + "/db/informix/" + conn->database + ".db";
    SqcError err;
    if (sqc_open(path, &conn->core, &err, SQC_OPEN_EXISTING) != 0) {
        if (err.missing) return esql_fail(-329, -111, conn->database, "08001");
        EsqlOutcome o = esql_outcome_of(err.code, err.text, ESQL_K_OTHER);
        if (o.sqlcode == -908 || o.sqlcode == -329) o.param = conn->database;
        return esql_fail(o.sqlcode, o.isam, o.param, o.sqlcode == -908 ? "08001" : o.sqlstate);
    }
    {
        Running running(conn->core);
        if (esql_make_catalog(conn->core, &err) != 0) {
            sqc_close(conn->core);
            conn->core = nullptr;
            return esql_fail_with(err, ESQL_K_OTHER);
        }
        int login = esql_check_login(conn->core, conn->user, password, &err);
        if (login != 0) {
            sqc_close(conn->core);
            conn->core = nullptr;
            return login == -951 ? esql_fail(-951, 0, conn->user, "28000") : esql_fail_with(err, ESQL_K_OTHER);
        }
    }
    esql_warn(&sqlca.sqlwarn.sqlwarn1);   // the database has transactions
    if (conn->ansi) esql_warn(&sqlca.sqlwarn.sqlwarn2);
    if (esql_switches.locale) esql_warn(&sqlca.sqlwarn.sqlwarn7);
    esql_current = conn.get();
    esql_connections.push_back(std::move(conn));
    return 0;
}

int esql_set_connection(const char *connection)
{
    if (esql_injected(CALL_SET_CONNECTION)) return sqlca.sqlcode;
    EsqlConnection *c = esql_find_connection(esql_text(connection));
    if (!c) return esql_fail(-1803, 0, esql_text(connection), "08003");
    esql_current = c;
    return 0;
}

int esql_disconnect(const char *connection)
{
    if (esql_injected(CALL_DISCONNECT)) return sqlca.sqlcode;
    for (auto it = esql_connections.begin(); it != esql_connections.end(); ++it) {
        EsqlConnection *c = it->get();
        if (c->name != esql_text(connection)) continue;
        c->last_cursor = nullptr;
        c->cursors.clear();
        c->statements.clear();
        c->cache.clear();
        for (SqcConnection *r : c->retired) sqc_close(r);
        c->retired.clear();
        sqc_close(c->spare);
        c->spare = nullptr;
        sqc_close(c->core);   // an open transaction is rolled back
        if (esql_current == c) esql_current = nullptr;
        esql_connections.erase(it);
        return 0;
    }
    return esql_fail(-1803, 0, esql_text(connection), "08003");
}

int esql_create_database(const char *database)
{
    if (esql_injected(CALL_CREATE_DATABASE)) return sqlca.sqlcode;
    std::string_view db = esql_text(database);
    if (!esql_valid_database_name(db)) return esql_fail(-354, 0, db);
    const char *root = getenv("VSE");
    if (!root || !*root) return esql_fail(-908, 0, db, "08001");
    std::string path = std::string(root) + "/db/informix/" + std::string(db) + ".db";
    struct stat st{};
    if (lstat(path.c_str(), &st) == 0) return esql_fail(-330, 0, db);
    SqcConnection *core = nullptr;
    SqcError err;
    if (sqc_open(path, &core, &err, SQC_OPEN_CREATE) != 0) {
        EsqlOutcome o = esql_outcome_of(err.code, err.text, ESQL_K_OTHER);
        return esql_fail(o.sqlcode, o.isam, db, o.sqlcode == -908 ? "08001" : o.sqlstate);
    }
    int rc;
    {
        Running running(core);
        rc = esql_make_catalog(core, &err);
    }
    sqc_close(core);
    if (rc != 0) {
        unlink(path.c_str());
        return esql_fail_with(err, ESQL_K_OTHER);
    }
    return 0;
}

int esql_set_login_password(const char *user, const char *password, EsqlLoginChange change)
{
    if (esql_injected(CALL_SET_PASSWORD)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    if (int rc = esql_unpin(conn)) return rc;
    if (int rc = esql_check_usable(conn)) return rc;
    std::string name = esql_text(user);
    if (name.empty() || (change != ESQL_LOGIN_REMOVE && (!password || !*password))) return esql_fail(-951, 0, name);
    // Another user's password is the database administrator's to set.
    if (name != conn->user) {
        sqlite3_stmt *stmt = nullptr;
        SqcError err;
        if (sqc_prepare(conn->core, "SELECT 1 FROM sysusers WHERE username = ? AND usertype = 'D'", &stmt, &err) != 0)
            return esql_fail_with(err, ESQL_K_OTHER);
        sqlite3_bind_text(stmt, 1, conn->user.data(), int(conn->user.size()), SQLITE_TRANSIENT);
        bool dba = sqlite3_step(stmt) == SQLITE_ROW;
        sqlite3_finalize(stmt);
        if (!dba) return esql_fail(-389, 0, conn->user);
    }
    Running running(conn->core);
    switch (change) {
    case ESQL_LOGIN_REMOVE: return esql_catalog(conn, "DELETE FROM esql_logins WHERE username = ?", {name});
    case ESQL_LOGIN_CHANGE:
    case ESQL_LOGIN_SET: {
        std::string salt = sqc_password_salt(), hash = sqc_password_hash(salt, password);
        return esql_catalog(conn,
                            change == ESQL_LOGIN_SET
                                ? "INSERT INTO esql_logins VALUES (?1, ?2, ?3) ON CONFLICT(username) DO UPDATE"
                                  " SET salt = ?2, hash = ?3"
                                : "UPDATE esql_logins SET salt = ?2, hash = ?3 WHERE username = ?1",
                            {name, salt, hash});
    }
    }
    return esql_fail(-201);
}

// -------------------------------------------------------------- statements

int esql_set_deferred_prepare(int enabled)
{
    esql_clear(CALL_PREPARE);
    esql_deferred_prepare = enabled != 0;
    return 0;
}

int esql_prepare(const char *statement, const char *text)
{
    if (esql_injected(CALL_PREPARE)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    if (int rc = esql_unpin(conn)) return rc;
    auto st = std::make_unique<EsqlStatement>();
    st->cache = &conn->cache;
    if (int rc = esql_rewrite_or_fail(text, &st->rw)) return rc;
    if (esql_deferred_prepare && esql_runs_in_sqlite(st->rw.kind)) st->deferred = true;
    else if (esql_prepare_by_seek(conn, st.get()) == 0) st->deferred = true;
    else if (int rc = esql_compile(conn, st->rw, &st->stmt)) return rc;
    conn->statements[esql_text(statement)] = std::move(st);
    return 0;
}

int esql_describe(const char *statement, sqlda **out)
{
    *out = nullptr;
    if (esql_injected(CALL_DESCRIBE)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    if (int rc = esql_unpin(conn)) return rc;
    EsqlStatement *st = esql_find_statement(conn, esql_text(statement));
    if (!st) return sqlca.sqlcode;
    if (int rc = esql_complete(conn, st)) return rc;
    int cols = st->stmt && st->rw.kind == ESQL_K_SELECT ? sqlite3_column_count(st->stmt) : 0;
    size_t size = sizeof(sqlda) + size_t(cols) * sizeof(sqlvar_struct);
    for (int i = 0; i < cols; i++) size += strlen(esql_text(sqlite3_column_name(st->stmt, i))) + 1;
    auto *d = static_cast<sqlda *>(calloc(1, size));
    if (!d) return esql_fail(-406);
    d->sqld = int16_t(cols);
    d->sqlvar = reinterpret_cast<sqlvar_struct *>(d + 1);
    char *names = reinterpret_cast<char *>(d->sqlvar + cols);
    for (int i = 0; i < cols; i++) {
        sqlvar_struct &v = d->sqlvar[i];
        std::string decl = esql_text(sqlite3_column_decltype(st->stmt, i));
        for (char &c : decl) c = char(tolower(static_cast<unsigned char>(c)));
        int len = 0;
        if (decl.compare(0, 8, "smallint") == 0) v.sqltype = ESQL_SHORT, v.sqllen = 2;
        else if (decl.find("int") != std::string::npos || decl == "date")
            v.sqltype = ESQL_LONG, v.sqllen = 4;
        else if (decl.compare(0, 10, "smallfloat") == 0 || decl.compare(0, 4, "real") == 0)
            v.sqltype = ESQL_FLOAT, v.sqllen = 4;
        else if (decl.compare(0, 5, "float") == 0 || decl.compare(0, 6, "double") == 0 ||
                 decl.compare(0, 7, "decimal") == 0 || decl.compare(0, 5, "money") == 0)
            v.sqltype = ESQL_DOUBLE, v.sqllen = 8;
        else if (decl.compare(0, 8, "datetime") == 0)
            v.sqltype = ESQL_DTIME, v.sqllen = sizeof(EsqlDatetime);
        else if (sscanf(decl.c_str(), "%*[a-z ](%d)", &len) == 1 && len > 0)
            v.sqltype = ESQL_FIXCHAR, v.sqllen = len;
        else
            v.sqltype = ESQL_STRING, v.sqllen = 256;
        const char *name = esql_text(sqlite3_column_name(st->stmt, i));
        size_t n = strlen(name) + 1;
        memcpy(names, name, n);
        v.sqlname = names;
        names += n;
    }
    *out = d;
    return 0;
}

int esql_declare(const char *cursor, const char *statement, int with_hold)
{
    if (esql_injected(CALL_DECLARE)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    if (int rc = esql_unpin(conn)) return rc;
    EsqlStatement *st = esql_find_statement(conn, esql_text(statement));
    if (!st) return sqlca.sqlcode;
    if (st->rw.kind != ESQL_K_SELECT && st->rw.kind != ESQL_K_INSERT) return esql_fail(-404, 0, esql_text(statement));
    auto cur = std::make_unique<EsqlCursor>();
    cur->cache = &conn->cache;
    cur->rw = st->rw;
    cur->hold = with_hold != 0;
    if (!st->deferred && st->stmt && !st->borrower) {
        sqlite3_reset(st->stmt);
        cur->stmt = st->stmt;
        cur->lender = st;
    } else if (!st->deferred) {
        if (int rc = esql_compile(conn, cur->rw, &cur->stmt)) return rc;
    }
    cur->core = conn->core;
    conn->last_cursor = nullptr;
    EsqlCursor *declared = cur.get();
    conn->cursors[esql_text(cursor)] = std::move(cur);
    if (declared->lender) declared->lender->borrower = declared;
    esql_reap(conn);
    return 0;
}

int esql_open(const char *cursor, const sqlda *input)
{
    if (esql_injected(CALL_OPEN)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    if (int rc = esql_unpin(conn)) return rc;
    EsqlCursor *cur = esql_find_cursor(conn, esql_text(cursor));
    if (!cur) return sqlca.sqlcode;
    esql_bring_back(conn, cur);
    const bool by_seek = cur->rw.kind == ESQL_K_SELECT && esql_seek_fits(cur->rw, input);
    if (by_seek && !cur->seek) {
        // Compiled at its first use (or by PREPARE); a failure leaves the
        // query as written.
        SqcError ignored;
        cur->seek = conn->cache.take(cur->rw.seek_sql);
        if (!cur->seek && sqc_prepare(conn->core, cur->rw.seek_sql.c_str(), &cur->seek, &ignored) != 0)
            cur->seek = nullptr;
        if (cur->seek && !cur->stmt) cur->core = conn->core;
    }
    // The query as written only where it runs.
    if (!(by_seek && cur->seek) && !cur->stmt) {
        if (int rc = esql_compile(conn, cur->rw, &cur->stmt)) return rc;
        cur->core = conn->core;
    }
    if (int rc = esql_check_usable(conn)) return rc;
    if (cur->run) sqlite3_reset(cur->run);
    cur->run = by_seek && cur->seek ? cur->seek : cur->stmt;
    cur->open = false;
    if (cur->rw.kind == ESQL_K_SELECT) {
        // A query sees the rows committed before it opens, as under
        // committed read: a session that only reads would otherwise keep the
        // snapshot of its first read for as long as its transaction lasts.
        SqcError err;
        if (sqc_refresh_snapshot(conn->core, &err) != 0) return esql_fail_with(err, ESQL_K_SELECT);
        if (int rc = esql_bind_input(cur->run, input)) return rc;
        if (cur->rw.locked_read) {
            Running running(conn->core);
            SqcError err;
            if (sqc_take_write_lock(conn->core, &err) != 0) return esql_fail_with(err, ESQL_K_SELECT);
        }
    }
    // The query runs at the first FETCH, where a deadline can stop it.
    cur->open = true;
    cur->done = false;
    cur->ended = false;
    cur->unflushed = 0;
    return 0;
}

int esql_fetch(const char *cursor, sqlda *output)
{
    Running running;
    if (esql_injected(CALL_FETCH)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    EsqlCursor *cur = esql_find_cursor(conn, esql_text(cursor));
    if (!cur) return sqlca.sqlcode;
    if (!cur->open && cur->ended && cur->rw.kind == ESQL_K_SELECT) return esql_fail(-400, 0, esql_text(cursor));
    if (!cur->open || cur->rw.kind != ESQL_K_SELECT) return esql_fail(-259, 0, esql_text(cursor));
    if (conn->core->aborted) return esql_fail(-999);
    if (cur->done) return esql_fail(100);
    SqcError err;
    int rc = sqc_step(cur->core, cur->run, false, &err);
    if (rc == SQLITE_DONE) {
        cur->done = true;
        esql_bring_back(conn, cur);
        return esql_fail(100);
    }
    if (rc != SQLITE_ROW) {
        cur->done = true;
        int code = esql_fail_with(err, ESQL_K_SELECT);
        esql_bring_back(conn, cur);
        return code;
    }
    if (int r = esql_store_row(cur->run, output)) return r;
    sqlca.sqlerrd[2] = 1;
    return 0;
}

int esql_put(const char *cursor, const sqlda *input)
{
    Running running;
    if (esql_injected(CALL_PUT)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    EsqlCursor *cur = esql_find_cursor(conn, esql_text(cursor));
    if (!cur) return sqlca.sqlcode;
    if (!cur->open || cur->rw.kind != ESQL_K_INSERT) return esql_fail(-259, 0, esql_text(cursor));
    if (int rc = esql_unpin(conn)) return rc;
    if (!cur->stmt) {
        if (int rc = esql_compile(conn, cur->rw, &cur->stmt)) return rc;
        cur->core = conn->core;
    }
    int rc = esql_run_compiled(conn, cur->rw, cur->stmt, input, nullptr);
    if (rc == 0) sqlca.sqlerrd[2] = ++cur->unflushed;
    return rc;
}

int esql_flush(const char *cursor)
{
    if (esql_injected(CALL_FLUSH)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    EsqlCursor *cur = esql_find_cursor(conn, esql_text(cursor));
    if (!cur) return sqlca.sqlcode;
    if (!cur->open || cur->rw.kind != ESQL_K_INSERT) return esql_fail(-259, 0, esql_text(cursor));
    // PUT wrote its rows already: FLUSH reports them.
    sqlca.sqlerrd[2] = cur->unflushed;
    cur->unflushed = 0;
    return 0;
}

int esql_close(const char *cursor)
{
    if (esql_injected(CALL_CLOSE)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    EsqlCursor *cur = esql_find_cursor(conn, esql_text(cursor));
    if (!cur) return sqlca.sqlcode;
    if (!cur->open) return esql_fail(-259, 0, esql_text(cursor));
    sqlite3_reset(cur->run);
    cur->open = false;
    esql_bring_back(conn, cur);
    return 0;
}

int esql_free(const char *name)
{
    if (esql_injected(CALL_FREE)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    std::string_view n = esql_text(name);
    if (auto it = conn->cursors.find(n); it != conn->cursors.end()) {
        conn->last_cursor = nullptr;
        conn->cursors.erase(it);
        esql_reap(conn);
        return 0;
    }
    if (auto it = conn->statements.find(n); it != conn->statements.end()) {
        conn->statements.erase(it);
        return 0;
    }
    return esql_fail(-404, 0, n);
}

int esql_execute(const char *statement, const sqlda *input, sqlda *output)
{
    Running running;
    if (esql_injected(CALL_EXECUTE)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    if (int rc = esql_unpin(conn)) return rc;
    EsqlStatement *st = esql_find_statement(conn, esql_text(statement));
    if (!st) return sqlca.sqlcode;
    if (int rc = esql_complete(conn, st)) return rc;
    if (!st->stmt) return esql_run_dialect(conn, st->rw);
    if (st->borrower) {
        // A cursor runs on the compiled form: this execution gets its own.
        sqlite3_stmt *own = nullptr;
        if (int rc = esql_compile(conn, st->rw, &own)) return rc;
        int rc = esql_run_compiled(conn, st->rw, own, input, output);
        esql_let_go(&conn->cache, st->rw.kind, st->rw.sql, own);
        return rc;
    }
    return esql_run_compiled(conn, st->rw, st->stmt, input, output);
}

int esql_execute_immediate(const char *text)
{
    Running running;
    if (esql_injected(CALL_EXECUTE_IMMEDIATE)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    if (!conn) return sqlca.sqlcode;
    if (int rc = esql_unpin(conn)) return rc;
    EsqlRewrite rw;
    if (int rc = esql_rewrite_or_fail(text, &rw)) return rc;
    if (!esql_runs_in_sqlite(rw.kind)) return esql_run_dialect(conn, rw);
    sqlite3_stmt *stmt = nullptr;
    if (int rc = esql_compile(conn, rw, &stmt)) return rc;
    int rc = esql_run_compiled(conn, rw, stmt, nullptr, nullptr);
    esql_let_go(&conn->cache, rw.kind, rw.sql, stmt);
    return rc;
}

int esql_begin_work()
{
    if (esql_injected(CALL_BEGIN)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    return conn ? esql_do_begin(conn) : sqlca.sqlcode;
}

int esql_commit_work()
{
    if (esql_injected(CALL_COMMIT)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    return conn ? esql_do_commit(conn) : sqlca.sqlcode;
}

int esql_rollback_work()
{
    if (esql_injected(CALL_ROLLBACK)) return sqlca.sqlcode;
    EsqlConnection *conn = esql_need_connection();
    return conn ? esql_do_rollback(conn) : sqlca.sqlcode;
}

int esql_set_isolation(int level)
{
    esql_clear(CALL_EXECUTE_IMMEDIATE);
    if (!esql_need_connection()) return sqlca.sqlcode;
    switch (level) {
    case ESQL_REPEATABLE_READ: case ESQL_COMMITTED_READ: case ESQL_DIRTY_READ:
    case ESQL_DIRTY_READ_RETAIN_UPDATE_LOCKS:
        return 0;
    default:
        return esql_fail(-201, 0, "SET ISOLATION");
    }
}

int esql_set_explain(int on)
{
    esql_clear(CALL_EXECUTE_IMMEDIATE);
    return esql_need_connection() ? 0 : sqlca.sqlcode;
}

// ---------------------------------------------------------------- break

int sqlbreak()
{
    sqc_break();
    return 0;
}

int sqldone()
{
    return sqc_running() ? -439 : 0;
}

int esql_reload_switches()
{
    return esql_load_switches();
}
