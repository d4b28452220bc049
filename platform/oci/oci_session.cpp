// Sessions and cursors of the stand-in: a connection per session, users
// checked against the catalog, statements run with the dialect's
// transactions and lock waits, array execute and fetch with the external
// types.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include <pwd.h>
#include <unistd.h>

#include "platform/oci/oci_int.h"

namespace oci {

namespace {

// The ORA number of a failure of the SQLite core.
int map_error(const SqcError &err, int lock_wait, bool busy_local, OraError *e)
{
    // A text that already begins with an ORA number is passed on whole: from "ORA-01722: ..." atoi
    // reads 1722 after the four-character prefix and stops at the colon.
    const std::string &t = err.text;
    if (t.rfind("ORA-", 0) == 0) {
        e->code = atoi(t.c_str() + 4);
        e->text = t;
        return e->code;
    }
    // The low byte of an SQLite code is its primary code, so SQLITE_CONSTRAINT_UNIQUE (2067) gives
    // SQLITE_CONSTRAINT (19). The branches below compare the full code first where the kind of
    // constraint matters, and the general constraint branch must stay behind them.
    int primary = err.code & 0xff;
    // 600 stands when no branch recognises the error; the SQLite text then becomes the detail.
    int code = 600;
    std::string detail;
    auto after = [&](const char *key) {
        size_t p = t.find(key);
        return p == std::string::npos ? std::string() : t.substr(p + strlen(key));
    };
    // A lock wait that ran out is told from a refusal by the statement's wait: WAIT 5 on a lock of
    // another process gives 30006, while NOWAIT (0) or a lock held inside this process gives 54.
    if (primary == SQLITE_INTERRUPT) code = 1013;
    else if (primary == SQLITE_BUSY || primary == SQLITE_LOCKED) code = lock_wait > 0 && !busy_local ? 30006 : 54;
    else if (err.code == SQLITE_CONSTRAINT_UNIQUE || err.code == SQLITE_CONSTRAINT_PRIMARYKEY) {
        code = 1;
        detail = after("failed: ");
    } else if (err.code == SQLITE_CONSTRAINT_NOTNULL) {
        code = 1400;
        detail = after("failed: ");
    } else if (err.code == SQLITE_CONSTRAINT_CHECK && t.find("12899:") != std::string::npos) {
        code = 12899;
        // The failed check carries the column and its limit in its text: "12899:name:30" leaves
        // "name:30", which becomes "column name, maximum 30". Without a second colon the maximum
        // stays blank.
        std::string s = after("12899:");   // column:max
        size_t colon = s.find(':');
        detail = "column " + s.substr(0, colon) + ", maximum " + (colon == std::string::npos ? "" : s.substr(colon + 1));
    } else if (primary == SQLITE_CONSTRAINT) {
        code = 2290;
        detail = t;
    } else if (primary == SQLITE_FULL) code = 1653;
    else if (primary == SQLITE_MISMATCH) code = 932;
    else if (primary == SQLITE_TOOBIG) code = 12899;
    else if (primary == SQLITE_ABORT) code = 2091;
    else if (primary == SQLITE_ERROR) {
        // SQLite has one code for all these failures, so its message text decides. The comma joins
        // both assignments into the one statement of each branch.
        if (t.find("no such table") != std::string::npos) code = 942, detail = after("table: ");
        else if (t.find("already exists") != std::string::npos) code = 955;
        else if (t.find("no such column") != std::string::npos) code = 904, detail = after("column: ");
        else if (t.find("no such function") != std::string::npos) code = 904, detail = after("function: ");
        else if (t.find("no such index") != std::string::npos) code = 1418;
        else if (t.find("ambiguous") != std::string::npos) code = 918;
        else code = 900, detail = t;
    } else {
        detail = t;
    }
    set_error(e, code, detail);
    return code;
}

int ok_or(int rc, OraError *e)
{
    // The number comes from *e, so the failing call must have filled it, as run does through
    // map_error.
    return rc == 0 ? 0 : e->code;
}

// The rows of one query with a text bind.
bool exists(SqcConnection *conn, const char *sql, const std::string &arg)
{
    sqlite3_stmt *st = nullptr;
    // A query that can't be prepared, for instance because its table is missing, counts as finding
    // no row.
    if (sqlite3_prepare_v2(conn->db, sql, -1, &st, nullptr) != SQLITE_OK) return false;
    sqlite3_bind_text(st, 1, arg.c_str(), -1, SQLITE_TRANSIENT);
    bool r = sqlite3_step(st) == SQLITE_ROW;
    sqlite3_finalize(st);
    return r;
}

// Runs one statement to its first result with args bound as parameters 1, 2, 3 and so on. A row
// counts as success just like completion, and the statement is finalised on both outcomes before
// the error is mapped.
int run(SqcConnection *conn, const char *sql, const std::vector<std::string> &args, OraError *e)
{
    sqlite3_stmt *st = nullptr;
    SqcError err;
    if (sqc_prepare(conn, sql, &st, &err) != 0) return map_error(err, 0, false, e);
    for (size_t i = 0; i < args.size(); i++) sqlite3_bind_text(st, int(i + 1), args[i].c_str(), -1, SQLITE_TRANSIENT);
    int rc = sqc_step(conn, st, true, &err);
    sqlite3_finalize(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) return map_error(err, 0, false, e);
    return 0;
}

// Oracle ends an open transaction before a definition.
int implicit_commit(Session *s, OraError *e)
{
    // The read-only mark goes even when no transaction is open, since it must not outlive the
    // transaction it belongs to.
    s->read_only = false;
    if (!s->conn->in_work) return 0;
    SqcError err;
    if (sqc_commit(s->conn, &err) != 0) {
        map_error(err, 0, false, e);
        // A failed commit is rolled back, so that the definition that follows does not run inside
        // the old transaction. The rollback gets no error argument because the commit's error is
        // the one to report.
        sqc_rollback(s->conn, nullptr);
        return e->code;
    }
    return 0;
}

// Users and roles sit in separate tables but share one set of names: CREATE USER and CREATE ROLE
// each check both, so that a grantee's name stands for one thing.
bool is_user(SqcConnection *c, const std::string &n) { return exists(c, "SELECT 1 FROM oci_users WHERE name = ?", n); }
bool is_role(SqcConnection *c, const std::string &n) { return exists(c, "SELECT 1 FROM oci_roles WHERE name = ?", n); }

// Words that make up system privileges ("create session", "unlimited
// tablespace", "select any table" ...). A privilege word of a grant without
// ON that is none of these must name a role.
bool is_privilege_word(const std::string &w)
{
    // The check goes word by word, not by whole privilege: "create session" passes as "create" and
    // "session". Names arrive in lower case, so the list must be lower case too.
    static const char *const words[] = {
        "administer", "advisor", "all", "alter", "analyze", "any", "audit", "backup", "become", "cluster",
        "comment", "commit", "context", "create", "database", "debug", "delete", "dictionary", "dimension",
        "directory", "drop", "execute", "exempt", "flashback", "force", "global", "grant", "index", "indextype",
        "insert", "job", "library", "link", "lock", "manage", "materialized", "operator", "outline", "policy",
        "privilege", "privileges", "procedure", "profile", "public", "query", "read", "references", "refresh",
        "restricted", "resumable", "rewrite", "role", "rollback", "segment", "select", "sequence", "session",
        "synonym", "sysdba", "sysoper", "system", "table", "tablespace", "transaction", "trigger", "type",
        "under", "unlimited", "update", "user", "view",
    };
    for (const char *x : words)
        if (w == x) return true;
    return false;
}

// The tablespaces of ALTER USER ... DEFAULT / TEMPORARY TABLESPACE, kept
// beside the users (made on first use: older databases lack the table).
int record_tablespaces(SqcConnection *c, const std::string &name, const std::vector<std::string> &w, OraError *e)
{
    std::string default_ts, temporary_ts;
    // Words 0 to 2 are the command and the user name. In "alter user app default tablespace users"
    // i = 3 finds "default", word 4 is "tablespace" and word 5 the value; the bound i + 2 keeps
    // that last access inside the list.
    for (size_t i = 3; i + 2 < w.size(); i++) {
        if (w[i + 1] != "tablespace") continue;
        if (w[i] == "default") default_ts = w[i + 2];
        else if (w[i] == "temporary") temporary_ts = w[i + 2];
    }
    // Without a tablespace clause nothing is written, and the table is not created for it.
    if (default_ts.empty() && temporary_ts.empty()) return 0;
    if (int rc = run(c,
                     "CREATE TABLE IF NOT EXISTS oci_user_tablespaces(name TEXT PRIMARY KEY, default_tablespace TEXT,"
                     " temporary_tablespace TEXT)",
                     {}, e))
        return rc;
    // The row is made first, so that each clause can update its own column. A statement that names
    // just the temporary tablespace leaves the recorded default as it was.
    if (int rc = run(c, "INSERT OR IGNORE INTO oci_user_tablespaces(name) VALUES(?)", {name}, e)) return rc;
    if (!default_ts.empty())
        if (int rc = run(c, "UPDATE oci_user_tablespaces SET default_tablespace = ?2 WHERE name = ?1",
                         {name, default_ts}, e))
            return rc;
    if (!temporary_ts.empty())
        if (int rc = run(c, "UPDATE oci_user_tablespaces SET temporary_tablespace = ?2 WHERE name = ?1",
                         {name, temporary_ts}, e))
            return rc;
    return 0;
}

// One catalog statement's changes, inside the transaction catalog_statement
// opened: a failing step leaves nothing half done.
int catalog_change(SqcConnection *c, const Rewrite &rw, OraError *e)
{
    const auto &w = rw.words;
    switch (rw.kind) {
    case Kind::CreateUser:
    case Kind::AlterUser: {
        // Word 2 exists here because catalog_statement refuses user and role statements of fewer
        // than three words before it opens the transaction.
        const std::string &name = w[2];
        bool create = rw.kind == Kind::CreateUser;
        if (create && (is_user(c, name) || is_role(c, name))) {
            set_error(e, 1920);
            return 1920;
        }
        if (!create && !is_user(c, name)) {
            set_error(e, 1918);
            return 1918;
        }
        size_t i = 3;
        while (i < w.size() && w[i] != "identified") i++;
        // No identification follows the name. CREATE USER needs one and fails with 900, while
        // ALTER USER may go without and just has its tablespaces recorded.
        if (i + 1 >= w.size()) {
            if (create) {
                set_error(e, 900);
                return 900;
            }
            // ACCOUNT UNLOCK, DEFAULT TABLESPACE ...
            return record_tablespaces(c, name, w, e);
        }
        if (w[i + 1] == "externally") {
            // Salt and hash become NULL and the external mark 1, which makes session_logon refuse
            // a password for this user and accept the operating-system login instead.
            if (int rc = ok_or(run(c, create ? "INSERT INTO oci_users VALUES(?, NULL, NULL, 1)"
                                             : "UPDATE oci_users SET salt = NULL, hash = NULL, external = 1 WHERE name = ?",
                                   {name}, e),
                               e))
                return rc;
            return record_tablespaces(c, name, w, e);
        }
        if (w[i + 1] != "by" || i + 2 >= w.size()) {
            set_error(e, 900);
            return 900;
        }
        // Each password set gets a newly requested salt, stored beside the hash because
        // session_logon needs it to compute the hash again.
        std::string salt = password_salt();
        std::string hash = password_hash(salt, w[i + 2]);
        // The numbered parameters let INSERT and UPDATE take the same argument list although they
        // use the name at different places. Setting external to 0 turns an externally identified
        // user back into one with a password.
        if (int rc = ok_or(run(c, create ? "INSERT INTO oci_users VALUES(?1, ?2, ?3, 0)"
                                         : "UPDATE oci_users SET salt = ?2, hash = ?3, external = 0 WHERE name = ?1",
                               {name, salt, hash}, e),
                           e))
            return rc;
        return record_tablespaces(c, name, w, e);
    }
    case Kind::DropUser: {
        const std::string &name = w[2];
        if (!is_user(c, name)) {
            set_error(e, 1918);
            return 1918;
        }
        bool cascade = w.size() > 3 && w[3] == "cascade";
        // The table names are collected and the query is finalised before the first DROP TABLE,
        // because SQLite refuses to drop a table while a statement is still reading.
        std::vector<std::string> tables;
        sqlite3_stmt *st = nullptr;
        std::string like = name + ".%";
        if (sqlite3_prepare_v2(c->db, "SELECT name FROM sqlite_schema WHERE type = 'table' AND name LIKE ?", -1, &st,
                               nullptr) == SQLITE_OK) {
            sqlite3_bind_text(st, 1, like.c_str(), -1, SQLITE_TRANSIENT);
            while (sqlite3_step(st) == SQLITE_ROW)
                tables.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(st, 0)));
            sqlite3_finalize(st);
        }
        // Tables are dropped just on CASCADE; otherwise their presence stops the statement with
        // 1922 before anything has changed.
        if (!tables.empty() && !cascade) {
            set_error(e, 1922);
            return 1922;
        }
        for (const auto &t : tables) {
            // Owner and table form one SQLite name with a dot inside. It has to be quoted as a
            // whole, "app.orders", or SQLite would take app for an attached database; quotes
            // within the name are doubled.
            std::string q = "DROP TABLE \"";
            for (char ch : t) q += ch == '"' ? std::string("\"\"") : std::string(1, ch);
            q += "\"";
            if (int rc = run(c, q.c_str(), {}, e)) return rc;
        }
        if (int rc = run(c, "DELETE FROM oci_grants WHERE grantee = ?", {name}, e)) return rc;
        // This table is made on first use, and a DELETE on a missing table would fail and undo the
        // whole DROP USER.
        if (exists(c, "SELECT 1 FROM sqlite_schema WHERE type = 'table' AND name = ?", "oci_user_tablespaces"))
            if (int rc = run(c, "DELETE FROM oci_user_tablespaces WHERE name = ?", {name}, e)) return rc;
        return ok_or(run(c, "DELETE FROM oci_users WHERE name = ?", {name}, e), e);
    }
    case Kind::CreateRole: {
        const std::string &name = w[2];
        if (is_user(c, name) || is_role(c, name)) {
            set_error(e, 1921);
            return 1921;
        }
        return ok_or(run(c, "INSERT INTO oci_roles VALUES(?)", {name}, e), e);
    }
    case Kind::DropRole: {
        const std::string &name = w[2];
        if (!is_role(c, name)) {
            set_error(e, 1919);
            return 1919;
        }
        // Two sorts of rows go: what was granted to the role, and the grants of the role itself,
        // which have an empty object. The plain ? is parameter 1, the same as ?1, so one argument
        // serves both places.
        if (int rc = run(c, "DELETE FROM oci_grants WHERE grantee = ? OR (privilege = ?1 AND object = '')", {name}, e))
            return rc;
        return ok_or(run(c, "DELETE FROM oci_roles WHERE name = ?", {name}, e), e);
    }
    case Kind::Grant:
    case Kind::Revoke: {
        bool grant = rw.kind == Kind::Grant;
        std::vector<std::string> privileges, grantees;
        size_t i = 1;
        // Word 0 is the command itself. "grant create session to app" collects "create" and
        // "session" and stops at "to"; an "on" instead marks a grant on an object.
        for (; i < w.size() && w[i] != "on" && w[i] != "to" && w[i] != "from"; i++) privileges.push_back(w[i]);
        bool object_grant = i < w.size() && w[i] == "on";
        // The object's words are skipped here, since its name comes ready in rw.object.
        if (object_grant)
            while (i < w.size() && w[i] != "to" && w[i] != "from") i++;
        if (i >= w.size() || privileges.empty()) {
            set_error(e, 900);
            return 900;
        }
        // The first i++ steps over TO or FROM. The list of grantees ends at WITH or IDENTIFIED,
        // whose clauses are not recorded.
        for (i++; i < w.size() && w[i] != "with" && w[i] != "identified"; i++) grantees.push_back(w[i]);
        if (grantees.empty()) {
            set_error(e, 900);
            return 900;
        }
        if (!rw.object.empty() &&
            !exists(c, "SELECT 1 FROM sqlite_schema WHERE type IN ('table', 'view') AND name = ?", rw.object)) {
            set_error(e, 942);
            return 942;
        }
        // A role granted or revoked must exist, as the grantees must.
        if (!object_grant)
            for (const auto &p : privileges)
                if (!is_privilege_word(p) && !is_role(c, p)) {
                    set_error(e, 1919, p);
                    return 1919;
                }
        // PUBLIC has no row among users or roles, so it is let through by name.
        for (const auto &g : grantees)
            if (g != "public" && !is_user(c, g) && !is_role(c, g)) {
                set_error(e, 1917, g);
                return 1917;
            }
        // Every grantee gets a row for each privilege word: two words for three grantees make six
        // rows. All checks stand before this loop. A REVOKE of something not granted deletes no
        // row and still succeeds.
        for (const auto &g : grantees)
            for (const auto &p : privileges)
                if (int rc = run(c, grant ? "INSERT OR IGNORE INTO oci_grants VALUES(?, ?, ?)"
                                          : "DELETE FROM oci_grants WHERE grantee = ? AND privilege = ? AND object = ?",
                                 {g, p, rw.object}, e))
                    return rc;
        return 0;
    }
    default:
        set_error(e, 900);
        return 900;
    }
}

// CREATE/ALTER/DROP USER, CREATE/DROP ROLE, GRANT, REVOKE: the catalog.
// Grants are recorded, not enforced: access to the database is access to
// its file. Like any definition the statement ends the open transaction
// first and does not wait for locks; its own changes are one transaction.
int catalog_statement(Session *s, const Rewrite &rw, OraError *e)
{
    const auto &w = rw.words;
    SqcConnection *c = s->conn;
    // This check comes before the implicit commit, so a statement that is too short leaves the
    // open transaction alone. GRANT and REVOKE check their own words in catalog_change.
    if (w.size() < 3 && rw.kind != Kind::Grant && rw.kind != Kind::Revoke) {
        set_error(e, 900);
        return 900;
    }
    if (int rc = implicit_commit(s, e)) return rc;
    // The guard puts the session's default wait back on each way out, including a failed begin;
    // otherwise later statements would go on without waiting for locks.
    struct LockWaitGuard {
        SqcConnection *c;
        ~LockWaitGuard() { c->lock_wait = SQC_WAIT_FOREVER; }
    } guard{c};
    c->lock_wait = 0;
    SqcError err;
    if (sqc_begin(c, &err) != 0) return map_error(err, 0, c->busy_local, e);
    int rc = catalog_change(c, rw, e);
    if (rc == 0 && sqc_commit(c, &err) != 0) rc = map_error(err, 0, c->busy_local, e);
    // One rollback serves both a failed change and a failed commit. The mapped error in *e is
    // kept, as the rollback reports none of its own.
    if (rc != 0) sqc_rollback(c, nullptr);
    return rc;
}

std::string os_login()
{
    // The effective user counts, not the real one. Without a password entry the login is empty,
    // and session_logon is left with the bare prefix as the name.
    const passwd *pw = getpwuid(geteuid());
    return pw && pw->pw_name ? pw->pw_name : "";
}

// ---- values ----

// The text form of a stored value for the character types; DATE columns
// read as "YYYY-MM-DD HH:MI:SS".
std::string column_text(sqlite3_stmt *st, int i)
{
    // SQLite knows a declared type just for a plain column. For an expression such as max(d) it is
    // null, and the stored number itself comes out as text, 20240131093000 for instance.
    const char *decl = sqlite3_column_decltype(st, i);
    if (decl && strcasecmp(decl, "DATE") == 0 && sqlite3_column_type(st, i) == SQLITE_INTEGER) {
        long long v = sqlite3_column_int64(st, i);
        ub1 b[7];
        date_to_bytes(v, b);
        // Century and year of the century are stored plus 100, and hour, minute and second plus 1.
        // The year 2024 is held as 120 and 124: 100 * 20 + 24. Month and day are stored as they
        // are.
        long long y = 100LL * (b[0] - 100) + (b[1] - 100);
        char buf[48];
        snprintf(buf, sizeof buf, "%04lld-%02d-%02d %02d:%02d:%02d", y, b[2], b[3], b[4] - 1, b[5] - 1, b[6] - 1);
        return buf;
    }
    // The text is asked for before the byte count, because the call may convert the value and the
    // count must be that of the converted text. NULL gives an empty string.
    const unsigned char *t = sqlite3_column_text(st, i);
    return t ? std::string(reinterpret_cast<const char *>(t), size_t(sqlite3_column_bytes(st, i))) : std::string();
}

// Binds one row of a host array to parameter idx. An indicator of -1 or a missing address gives
// NULL; otherwise the value is copied, so the host may change its buffer once the call returns.
int bind_value(sqlite3_stmt *st, int idx, const BindVar &b, ub4 row, OraError *e)
{
    if (b.ind && b.ind[row] == -1) return sqlite3_bind_null(st, idx) == SQLITE_OK ? 0 : 600;
    size_t size = b.size > 0 ? size_t(b.size) : 0;
    // Rows lie size bytes apart: with size 20, row 3 starts at byte 60.
    const char *p = static_cast<const char *>(b.addr) + size * row;
    if (!b.addr) return sqlite3_bind_null(st, idx) == SQLITE_OK ? 0 : 600;
    switch (b.type) {
    case SQLT_CHR:
    case SQLT_STR:
    case SQLT_AFC: {
        // The text ends at the first zero byte or at size, whichever comes first, so a full buffer
        // needs no terminator. SQLT_AFC also loses its trailing blanks; one of nothing but blanks
        // is bound as empty text, not as NULL.
        size_t n = strnlen(p, size);
        if (b.type == SQLT_AFC)
            while (n > 0 && p[n - 1] == ' ') n--;
        // An empty character value is NULL.
        if (n == 0 && b.type != SQLT_AFC) return sqlite3_bind_null(st, idx) == SQLITE_OK ? 0 : 600;
        sqlite3_bind_text(st, idx, p, int(n), SQLITE_TRANSIENT);
        return 0;
    }
    case SQLT_INT: {
        // The bind's size selects the integer width. The wider values are copied out with memcpy
        // because a row of the host's array need not be aligned for its type.
        long long v = 0;
        if (size == 1) v = static_cast<signed char>(*p);
        else if (size == 2) { int16_t x; memcpy(&x, p, 2); v = x; }
        else if (size == 4) { int32_t x; memcpy(&x, p, 4); v = x; }
        else if (size == 8) { int64_t x; memcpy(&x, p, 8); v = x; }
        else { set_error(e, 1460); return 1460; }
        sqlite3_bind_int64(st, idx, v);
        return 0;
    }
    case SQLT_FLT: {
        double v;
        if (size == 4) { float x; memcpy(&x, p, 4); v = x; }
        else if (size == 8) memcpy(&v, p, 8);
        else { set_error(e, 1460); return 1460; }
        sqlite3_bind_double(st, idx, v);
        return 0;
    }
    case SQLT_DAT: {
        // The external date is seven bytes long; a shorter buffer would be read past its end.
        if (size < 7) { set_error(e, 1460); return 1460; }
        long long v;
        int ora = 0;
        if (!date_from_bytes(reinterpret_cast<const ub1 *>(p), &v, &ora)) { set_error(e, ora); return ora; }
        sqlite3_bind_int64(st, idx, v);
        return 0;
    }
    case SQLT_BIN:
        // Raw data has no length of its own here: all size bytes are bound, trailing zeros
        // included.
        sqlite3_bind_blob(st, idx, p, int(size), SQLITE_TRANSIENT);
        return 0;
    default:
        set_error(e, 1460);
        return 1460;
    }
}

// The gate for binds and defines. A new type needs a case in bind_value and in fetch_value as well
// as its entry here.
bool supported_type(ub2 t)
{
    return t == SQLT_CHR || t == SQLT_STR || t == SQLT_AFC || t == SQLT_INT || t == SQLT_FLT || t == SQLT_DAT ||
           t == SQLT_BIN;
}

// Characters or bytes into a define's row: 0, or 1406 when cut.
int copy_chars(std::string_view v, DefineVar &d, char *p, size_t size, ub4 row)
{
    // SQLT_STR gives up one byte for the terminator, so a buffer of 10 holds 9 characters.
    size_t room = d.type == SQLT_STR ? (size ? size - 1 : 0) : size;
    size_t n = std::min(v.size(), room);
    if (p) {
        memcpy(p, v.data(), n);
        if (d.type == SQLT_STR && size) p[n] = '\0';
        if (d.type == SQLT_AFC) memset(p + n, ' ', size - n);
    }
    // A blank-padded value fills its buffer, so its length is the buffer's size and not that of
    // the text.
    ub2 len = static_cast<ub2>(d.type == SQLT_AFC ? size : n);
    sb2 ind = 0;
    ub2 code = 0;
    if (v.size() > room) {
        // The indicator tells the full length before the cut, capped at what an sb2 can hold.
        // Twelve characters into an SQLT_STR of 10 give indicator 12, length 9 and code 1406.
        ind = static_cast<sb2>(std::min<size_t>(v.size(), 32767));
        len = static_cast<ub2>(n);
        code = 1406;
    }
    if (d.ind) d.ind[row] = ind;
    if (d.rlen) d.rlen[row] = len;
    if (d.rcode) d.rcode[row] = code;
    return code;
}

// One fetched value into its define's row: 0, 1406 truncated (the row's
// code says so), or an ORA number for the whole fetch.
int fetch_value(sqlite3_stmt *st, int col, DefineVar &d, ub4 row, OraError *e)
{
    size_t size = d.size > 0 ? size_t(d.size) : 0;
    char *p = static_cast<char *>(d.addr) + size * row;
    auto set = [&](sb2 ind, ub2 len, ub2 code) {
        if (d.ind) d.ind[row] = ind;
        if (d.rlen) d.rlen[row] = len;
        if (d.rcode) d.rcode[row] = code;
    };
    int ctype = sqlite3_column_type(st, col);
    if (ctype == SQLITE_NULL) {
        // Without an indicator the host could not learn of the NULL, so the whole fetch fails with
        // 1405. With one, 1405 goes just into the row's code, the buffer stays untouched and the
        // fetch carries on.
        if (!d.ind) {
            set_error(e, 1405);
            return 1405;
        }
        set(-1, 0, 1405);
        return 0;
    }
    switch (d.type) {
    case SQLT_CHR:
    case SQLT_STR:
    case SQLT_AFC:
    case SQLT_BIN: {
        std::string v;
        if (d.type == SQLT_BIN) {
            const void *b = sqlite3_column_blob(st, col);
            v.assign(static_cast<const char *>(b ? b : ""), size_t(sqlite3_column_bytes(st, col)));
        } else if (ctype == SQLITE_INTEGER && sqlite3_column_decltype(st, col) &&
                   strcasecmp(sqlite3_column_decltype(st, col), "DATE") == 0) {
            v = column_text(st, col);
        } else {
            // Straight from the row: no copy of its own.
            const unsigned char *t = sqlite3_column_text(st, col);
            // The view points into SQLite's own memory, which lasts until the next step or
            // conversion, so copy_chars must copy it right away.
            int bytes = sqlite3_column_bytes(st, col);
            std::string_view view(t ? reinterpret_cast<const char *>(t) : "", size_t(bytes > 0 ? bytes : 0));
            return copy_chars(view, d, p, size, row);
        }
        return copy_chars(v, d, p, size, row);
    }
    case SQLT_INT: {
        long long v;
        if (ctype == SQLITE_INTEGER) {
            v = sqlite3_column_int64(st, col);
        } else {
            double x;
            if (ctype == SQLITE_FLOAT) {
                x = sqlite3_column_double(st, col);
            } else {
                std::string t = column_text(st, col);
                char *end = nullptr;
                x = strtod(t.c_str(), &end);
                // The number must take up the whole text: "12.5" passes and is rounded to 13
                // below, while "12abc" or an empty text gives 1722.
                if (t.empty() || (end && *end)) {
                    set_error(e, 1722);
                    return 1722;
                }
            }
            // The range is checked before rounding, because llround has no defined result beyond
            // 64 bits. Written as a negation, the test also catches NaN, for which both
            // comparisons are false.
            if (!(x > -9.3e18 && x < 9.3e18)) {
                set_error(e, 1455);
                return 1455;
            }
            // Halves round away from zero: 2.5 becomes 3 and -2.5 becomes -3.
            v = std::llround(x);
        }
        // The limits follow the host variable's width, so 40000 fits a 4-byte integer but gives
        // 1455 for a 2-byte one. An unsupported width passes through the 64-bit limits and is
        // refused just below, before anything is written.
        long long lo = size == 1 ? -128 : size == 2 ? -32768 : size == 4 ? std::numeric_limits<int32_t>::min()
                                                                          : std::numeric_limits<int64_t>::min();
        long long hi = size == 1 ? 127 : size == 2 ? 32767 : size == 4 ? std::numeric_limits<int32_t>::max()
                                                                       : std::numeric_limits<int64_t>::max();
        if (size != 1 && size != 2 && size != 4 && size != 8) {
            set_error(e, 1460);
            return 1460;
        }
        if (v < lo || v > hi) {
            set_error(e, 1455);
            return 1455;
        }
        if (size == 1) { signed char x = static_cast<signed char>(v); memcpy(p, &x, 1); }
        else if (size == 2) { int16_t x = static_cast<int16_t>(v); memcpy(p, &x, 2); }
        else if (size == 4) { int32_t x = static_cast<int32_t>(v); memcpy(p, &x, 4); }
        else { int64_t x = v; memcpy(p, &x, 8); }
        set(0, static_cast<ub2>(size), 0);
        return 0;
    }
    case SQLT_FLT: {
        double x;
        if (ctype == SQLITE_INTEGER || ctype == SQLITE_FLOAT) {
            x = sqlite3_column_double(st, col);
        } else {
            std::string t = column_text(st, col);
            char *end = nullptr;
            x = strtod(t.c_str(), &end);
            if (t.empty() || (end && *end)) {
                set_error(e, 1722);
                return 1722;
            }
        }
        if (size == 4) { float f = static_cast<float>(x); memcpy(p, &f, 4); }
        else if (size == 8) memcpy(p, &x, 8);
        else { set_error(e, 1460); return 1460; }
        set(0, static_cast<ub2>(size), 0);
        return 0;
    }
    case SQLT_DAT: {
        if (size < 7) {
            set_error(e, 1460);
            return 1460;
        }
        // Dates are stored as integers; a text or real value is refused with 932 and not parsed.
        if (ctype != SQLITE_INTEGER) {
            set_error(e, 932);
            return 932;
        }
        date_to_bytes(sqlite3_column_int64(st, col), reinterpret_cast<ub1 *>(p));
        set(0, 7, 0);
        return 0;
    }
    default:
        set_error(e, 1460);
        return 1460;
    }
}

// Takes the cursor out of its session: the statement is finalised, as it belongs to that session's
// connection, and the list and the count shrink together. Text, binds and defines stay, so the
// cursor can be executed again, even in another session. Without a session just the statement
// goes.
void leave_session(Cursor *c)
{
    if (c->stmt) sqlite3_finalize(c->stmt);
    c->stmt = nullptr;
    c->rows_pending = false;
    if (!c->session) return;
    auto &v = c->session->cursors;
    for (size_t i = 0; i < v.size(); i++)
        if (v[i] == c) {
            v.erase(v.begin() + long(i));
            break;
        }
    c->session->open_cursors--;
    c->session = nullptr;
}

}  // namespace

// ---- calls ----

CallGuard::CallGuard(Session *s) { sqc_enter(s ? s->conn : nullptr); }
// Leaving in the destructor pairs it with the constructor's sqc_enter on each path out of the
// guarded scope, early returns included.
CallGuard::~CallGuard() { sqc_leave(); }

int session_logon(const std::string &db_path, std::string_view user, std::string_view password, bool external,
                  Session **out, OraError *e)
{
    *out = nullptr;
    SqcConnection *conn = nullptr;
    SqcError err;
    // A failure to open is reported as an unknown database name, whatever its cause.
    if (sqc_open(db_path, &conn, &err, SQC_OPEN_EXISTING) != 0) {
        set_error(e, 12154);
        return 12154;
    }
    register_functions(conn);
    conn->lock_wait = SQC_WAIT_FOREVER;
    std::string name;
    if (external) {
        const char *prefix = getenv("OS_AUTHENT_PREFIX");
        // For an external logon the name is built here and the user and password arguments are
        // ignored: the login "batch" becomes "ops$batch" under the default prefix.
        name = lower(std::string(prefix ? prefix : "ops$") + os_login());
    } else {
        name = lower(user);
    }
    sqlite3_stmt *st = nullptr;
    bool ok = false;
    if (sqlite3_prepare_v2(conn->db, "SELECT salt, hash, external FROM oci_users WHERE name = ?", -1, &st, nullptr) ==
        SQLITE_OK) {
        sqlite3_bind_text(st, 1, name.c_str(), -1, SQLITE_TRANSIENT);
        if (sqlite3_step(st) == SQLITE_ROW) {
            // The two kinds of logon don't mix: an external logon needs a user marked external,
            // and a password is compared just for a user who is not.
            bool ext = sqlite3_column_int(st, 2) != 0;
            if (external) {
                ok = ext;
            } else if (!ext && sqlite3_column_type(st, 0) == SQLITE_TEXT) {
                std::string salt = reinterpret_cast<const char *>(sqlite3_column_text(st, 0));
                std::string hash = reinterpret_cast<const char *>(sqlite3_column_text(st, 1));
                ok = password_hash(salt, password) == hash;
            }
        }
        sqlite3_finalize(st);
    } else {
        // Not a database of the stand-in.
        sqc_close(conn);
        set_error(e, 12154);
        return 12154;
    }
    // An unknown user, a wrong password and the wrong kind of logon all end here with the same
    // 1017. The connection is closed because no session has taken it over yet.
    if (!ok) {
        sqc_close(conn);
        set_error(e, 1017);
        return 1017;
    }
    // From here the session holds the connection, and session_logoff is what closes it.
    auto *s = new Session;
    s->conn = conn;
    s->user = name;
    *out = s;
    return 0;
}

void session_logoff(Session *s)
{
    // leave_session removes the cursor from the list, which is what ends this loop. It has to
    // finish before sqc_close, since the statements belong to the connection. The Cursor objects
    // themselves are not freed.
    if (!s) return;
    while (!s->cursors.empty()) leave_session(s->cursors.back());
    sqc_close(s->conn);
    delete s;
}

int session_commit(Session *s, OraError *e)
{
    s->read_only = false;
    if (!s->conn->in_work) return 0;
    SqcError err;
    if (sqc_commit(s->conn, &err) != 0) {
        int rc = map_error(err, 0, false, e);
        // The transaction is not left open after a failed commit: its changes are given up and the
        // commit's error is returned.
        sqc_rollback(s->conn, nullptr);
        return rc;
    }
    return 0;
}

int session_rollback(Session *s, OraError *e)
{
    s->read_only = false;
    if (!s->conn->in_work) return 0;
    SqcError err;
    if (sqc_rollback(s->conn, &err) != 0) return map_error(err, 0, false, e);
    return 0;
}

int session_read_only(Session *s, OraError *e)
{
    // Open work is committed first. That also clears read_only, so the mark can be set only
    // afterwards, once the new transaction has begun.
    if (int rc = session_commit(s, e)) return rc;
    SqcError err;
    if (sqc_begin(s->conn, &err) != 0) return map_error(err, 0, false, e);
    s->read_only = true;
    return 0;
}

void session_break(Session *s)
{
    // The flag is raised before the interrupt, because sqlite3_interrupt reaches just the
    // statements running at that moment.
    sqc_break();
    if (s && s->conn && s->conn->db) sqlite3_interrupt(s->conn->db);
}

int cursor_bind(Cursor *c, std::string_view name, void *addr, sb4 size, ub2 type, sb2 *ind, OraError *e)
{
    if (!supported_type(type) || size < 0) {
        set_error(e, 1460);
        return 1460;
    }
    // "B1" and ":b1" both become ":b1", the form in which cursor_execute looks up parameters.
    // Binding a name again replaces the earlier entry. Just the address is kept, so the host's
    // variable must still exist at execute.
    std::string n = lower(name);
    if (n.empty() || n[0] != ':') n = ":" + n;
    for (auto &b : c->binds)
        if (b.name == n) {
            b = BindVar{n, addr, size, type, ind};
            return 0;
        }
    c->binds.push_back(BindVar{n, addr, size, type, ind});
    return 0;
}

int cursor_define(Cursor *c, ub4 pos, void *addr, sb4 size, ub2 type, sb2 *ind, ub2 *rlen, ub2 *rcode,
                  OraError *e)
{
    // Positions count from 1. The upper bound also limits how far the resize below can grow the
    // list.
    if (pos < 1 || pos > 1000 || !supported_type(type) || size < 0) {
        set_error(e, pos < 1 || pos > 1000 ? 1007 : 1460);
        return e->code;
    }
    // Positions skipped over stay unset, and cursor_fetch passes them by: defining position 3
    // alone leaves 1 and 2 without delivery.
    if (c->defines.size() < pos) c->defines.resize(pos);
    c->defines[pos - 1] = DefineVar{addr, size, type, ind, rlen, rcode, true};
    return 0;
}

void cursor_release(Cursor *c)
{
    leave_session(c);
}

void cursor_cancel(Cursor *c)
{
    // A reset keeps the prepared statement, so the next execute in the same session need not
    // prepare it again.
    if (c->stmt) sqlite3_reset(c->stmt);
    c->rows_pending = false;
}

int cursor_execute(Session *s, Cursor *c, ub4 iters, ub4 rowoff, OraError *e)
{
    if (!c->parsed) {
        set_error(e, 1003);
        return 1003;
    }
    if (c->session != s) {
        // A statement belongs to one connection and the rewrite depends on the session's user, so
        // both are made anew when the cursor changes sessions.
        leave_session(c);
        if (s->open_cursors >= OPEN_CURSOR_LIMIT) {
            set_error(e, 1000);
            return 1000;
        }
        c->session = s;
        s->cursors.push_back(c);
        // The cursor joins the list and the count before the rewrite, so it stays counted as open
        // even when the rewrite fails; leave_session takes it out of both.
        s->open_cursors++;
        c->rw = Rewrite{};
        c->rw.kind = Kind::Empty;
        if (int rc = rewrite(c->text, s->user, &c->rw, e)) {
            c->rw.sql.clear();
            return rc;
        }
    } else if (c->rw.kind == Kind::Empty && c->rw.sql.empty()) {
        // The cursor is already counted in this session, so only the rewrite is done.
        if (int rc = rewrite(c->text, s->user, &c->rw, e)) return rc;
    }
    cursor_cancel(c);
    // Counts anew for each execute: rows changed by a write, or rows fetched by a SELECT, where
    // later fetches add to it.
    c->row_count = 0;
    SqcConnection *conn = s->conn;
    SqcError err;
    const Rewrite &rw = c->rw;
    switch (rw.kind) {
    case Kind::Empty:
        set_error(e, 900);
        return 900;
    case Kind::Commit:
        return session_commit(s, e);
    case Kind::Rollback:
        return session_rollback(s, e);
    case Kind::SetTransactionReadOnly:
        return session_read_only(s, e);
    case Kind::Accepted:
        return 0;
    case Kind::CreateUser:
    case Kind::AlterUser:
    case Kind::DropUser:
    case Kind::CreateRole:
    case Kind::DropRole:
    case Kind::Grant:
    case Kind::Revoke:
        return catalog_statement(s, rw, e);
    case Kind::AlterTable:
        return alter_table_execute(s, rw, e);
    case Kind::Ddl:
    case Kind::Truncate: {
        if (int rc = implicit_commit(s, e)) return rc;
        // A definition does not wait for a lock held elsewhere but fails with 54. The default wait
        // is put back before the result is looked at, so both ways out leave it set.
        conn->lock_wait = 0;
        int rc = sqc_exec(conn, rw.sql.c_str(), &err);
        conn->lock_wait = SQC_WAIT_FOREVER;
        if (rc != 0) return map_error(err, 0, conn->busy_local, e);
        return 0;
    }
    case Kind::LockTable: {
        if (s->read_only) {
            set_error(e, 1456);
            return 1456;
        }
        sqlite3_stmt *st = nullptr;
        // The statement is prepared and dropped without being run: preparing it is enough to
        // report a missing table. The lock itself is taken on the whole file below.
        if (sqc_prepare(conn, rw.sql.c_str(), &st, &err) != 0) return map_error(err, 0, false, e);
        sqlite3_finalize(st);
        if (!conn->in_work && sqc_begin(conn, &err) != 0) return map_error(err, 0, false, e);
        conn->lock_wait = rw.lock_wait;
        int rc = sqc_take_write_lock(conn, &err);
        conn->lock_wait = SQC_WAIT_FOREVER;
        if (rc != 0) return map_error(err, rw.lock_wait, conn->busy_local, e);
        return 0;
    }
    default:
        break;
    }
    // Just SELECT, INSERT, UPDATE and DELETE get past the switch, so whatever is not a SELECT is a
    // write.
    bool write = rw.kind != Kind::Select;
    if ((write || rw.locked_read) && s->read_only) {
        set_error(e, 1456);
        return 1456;
    }
    // Zero iterations make sense for a SELECT, which is then opened without fetching, but not for
    // a write.
    if (write && iters == 0) {
        set_error(e, 24333);
        return 24333;
    }
    if (!c->stmt && sqc_prepare(conn, rw.sql.c_str(), &c->stmt, &err) != 0) return map_error(err, 0, false, e);
    // A plain SELECT opens no transaction; a write or a locked read does, unless one is already
    // open.
    if ((write || rw.locked_read) && !conn->in_work && sqc_begin(conn, &err) != 0)
        return map_error(err, 0, false, e);
    // The lock is taken before the first row is read, so that no other writer can change the rows
    // between the read and the update that follows it.
    if (rw.locked_read) {
        conn->lock_wait = rw.lock_wait;
        int rc = sqc_take_write_lock(conn, &err);
        conn->lock_wait = SQC_WAIT_FOREVER;
        if (rc != 0) return map_error(err, rw.lock_wait, conn->busy_local, e);
    } else if (!write && !s->read_only && sqc_refresh_snapshot(conn, &err) != 0) {
        return map_error(err, 0, false, e);
    }
    // SQLite gives a name used twice in the text one parameter, so a bind is looked up once per
    // name. A parameter without a name matches nothing, as stored names begin with a colon, and
    // ends in 1008. The pointers hold as long as c->binds is not changed.
    int params = sqlite3_bind_parameter_count(c->stmt);
    std::vector<const BindVar *> by_param(size_t(params > 0 ? params : 0));
    for (int i = 1; i <= params; i++) {
        const char *pn = sqlite3_bind_parameter_name(c->stmt, i);
        std::string name = lower(pn ? pn : "");
        for (const auto &x : c->binds)
            if (x.name == name) by_param[size_t(i - 1)] = &x;
        if (!by_param[size_t(i - 1)]) {
            set_error(e, 1008);
            return 1008;
        }
    }
    auto bind_row = [&](ub4 row) -> int {
        // SQLite refuses to bind to a statement that has been stepped and not reset, so each
        // iteration of an array execute starts with a reset.
        sqlite3_reset(c->stmt);
        for (int i = 1; i <= params; i++)
            if (int rc = bind_value(c->stmt, i, *by_param[size_t(i - 1)], row, e)) return rc;
        return 0;
    };
    if (!write) {
        if (int rc = bind_row(rowoff)) return rc;
        // Must be set before the fetch below, which otherwise reports the end at once.
        c->rows_pending = true;
        if (iters > 0) {
            ub4 got = 0;
            int rc = cursor_fetch(c, iters, &got, e);
            // Running out of rows during the execute is no error: with iters 10 and 4 rows the
            // call returns 0 and row_count is 4.
            return rc == 100 ? 0 : rc;
        }
        return 0;
    }
    // With rowoff 2 and iters 3, rows 2, 3 and 4 of the host arrays are used. When a row fails,
    // the work of the rows before it stays in the open transaction, and row_count covers just
    // those.
    for (ub4 r = rowoff; r < rowoff + iters; r++) {
        if (int rc = bind_row(r)) return rc;
        int step = sqc_step(conn, c->stmt, true, &err);
        if (step != SQLITE_DONE && step != SQLITE_ROW) {
            int rc = map_error(err, SQC_WAIT_FOREVER, conn->busy_local, e);
            sqlite3_reset(c->stmt);
            return rc;
        }
        // One iteration can change several rows or none, so row_count may differ from the number
        // of iterations.
        c->row_count += ub4(sqlite3_changes(conn->db));
    }
    sqlite3_reset(c->stmt);
    return 0;
}

int cursor_fetch(Cursor *c, ub4 nrows, ub4 *got, OraError *e)
{
    *got = 0;
    if (!c->stmt || !c->session || c->rw.kind != Kind::Select) {
        set_error(e, 1002);
        return 1002;
    }
    // A fetch of zero rows gives up the rest of the result; the next fetch then reports 100.
    if (nrows == 0) {
        cursor_cancel(c);
        return 0;
    }
    // Stepping a finished statement would start the query again from its first row, so the end is
    // remembered here.
    if (!c->rows_pending) return 100;
    SqcConnection *conn = c->session->conn;
    bool truncated = false;
    int cols = sqlite3_column_count(c->stmt);
    while (*got < nrows) {
        SqcError err;
        int step = sqc_step(conn, c->stmt, false, &err);
        // The end shows just when a step finds no row. With 5 rows and nrows 3 the first call
        // returns 0 with 3 rows and the second 100 with 2; with exactly 3 rows the second returns
        // 100 with none.
        if (step == SQLITE_DONE) {
            c->rows_pending = false;
            sqlite3_reset(c->stmt);
            return 100;
        }
        if (step != SQLITE_ROW) {
            c->rows_pending = false;
            int rc = map_error(err, 0, false, e);
            sqlite3_reset(c->stmt);
            return rc;
        }
        // Defines beyond the last column are ignored, and columns without one are skipped. *got is
        // the row index, so each call fills the host arrays from row 0 again.
        for (size_t i = 0; i < c->defines.size() && int(i) < cols; i++) {
            if (!c->defines[i].set) continue;
            int rc = fetch_value(c->stmt, int(i), c->defines[i], *got, e);
            // A cut value does not stop the fetch: the remaining columns and rows are still
            // delivered. Other errors end the SELECT, and the failing row is not counted in *got.
            if (rc == 1406) truncated = true;
            else if (rc) {
                c->rows_pending = false;
                sqlite3_reset(c->stmt);
                return rc;
            }
        }
        (*got)++;
        c->row_count++;
    }
    return truncated ? 24345 : 0;
}

}  // namespace oci
