// The SQLite core: files, connections, the write lock and its waits,
// transactions the database ends by itself, and interruption.
//
// Waiting: SQLite calls the busy handler only while a connection holds no
// transaction of its own; a connection that already read in its
// transaction and then needs the write lock is refused at once by SQLite
// (two upgraders would wait for each other). That upgrade is therefore
// waited for here, in sqc_take_write_lock, with the same deadline and the
// same refusal of locks held by this process.
#include "platform/esql/sqlcore.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/security/sha1.h"

static SqcConnection *sqc_connections = nullptr;

static volatile sig_atomic_t sqc_running_flag = 0;
static volatile sig_atomic_t sqc_break_flag = 0;

// A statement that writes nothing but needs the write lock: it is how a
// transaction takes the lock before its first real write.
// Made when a connection finds it missing; two connections that open a new
// database at once may both find it missing, so making it again is no error.
static const char sqc_lock_table_sql[] = "CREATE TABLE IF NOT EXISTS sqc_lock(n INTEGER)";
static const char sqc_lock_sql[] = "UPDATE sqc_lock SET n = n WHERE 0";

static double sqc_now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

static void sqc_pause()
{
    timespec ts{0, 5 * 1000 * 1000};
    nanosleep(&ts, nullptr);   // a signal ends it early, which is what a break wants
}

// A statement of the connection is active: a cursor still reads the
// transaction's snapshot.
static bool sqc_reading(SqcConnection *conn)
{
    for (sqlite3_stmt *s = sqlite3_next_stmt(conn->db, nullptr); s; s = sqlite3_next_stmt(conn->db, s))
        if (sqlite3_stmt_busy(s)) return true;
    return false;
}

int sqc_statements_active(SqcConnection *conn)
{
    return conn && conn->db && sqc_reading(conn) ? 1 : 0;
}

static void sqc_set_error(SqcError *err, int code, const char *text)
{
    if (!err) return;
    err->code = code;
    err->text = text ? text : sqlite3_errstr(code);
}

static void sqc_db_error(SqcConnection *conn, int code, SqcError *err)
{
    sqc_set_error(err, code, sqlite3_errmsg(conn->db));
}

// Another connection of this process holds the write lock of conn's file.
static bool sqc_locked_here(const SqcConnection *conn)
{
    for (const SqcConnection *c = sqc_connections; c; c = c->next)
        if (c != conn && c->db && c->path == conn->path &&
            sqlite3_txn_state(c->db, nullptr) == SQLITE_TXN_WRITE)
            return true;
    return false;
}

// One round of waiting for the write lock: true to try again.
static bool sqc_wait_more(SqcConnection *conn)
{
    if (sqc_break_flag) return false;
    if (sqc_locked_here(conn)) {
        conn->busy_local = true;
        return false;
    }
    if (!conn->deadline_set) {
        conn->deadline_set = true;
        conn->wait_until = conn->lock_wait == SQC_WAIT_FOREVER ? 0 : sqc_now() + conn->lock_wait;
    }
    if (conn->lock_wait != SQC_WAIT_FOREVER && sqc_now() >= conn->wait_until) return false;
    sqc_pause();
    return true;
}

static int sqc_busy_handler(void *arg, int count)
{
    auto *conn = static_cast<SqcConnection *>(arg);
    if (count == 0 && !conn->deadline_set) conn->busy_local = false;
    return sqc_wait_more(conn) ? 1 : 0;
}

static int sqc_progress(void *)
{
    return sqc_break_flag ? 1 : 0;
}

// Makes the missing folders of dir (0770). The folder itself must be a real
// folder, not a symbolic link.
static int sqc_make_folder(const std::string &dir)
{
    struct stat st{};
    if (lstat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? 0 : -1;
    if (errno != ENOENT) return -1;
    size_t slash = dir.find_last_of('/');
    if (slash != std::string::npos && slash > 0 && sqc_make_folder(dir.substr(0, slash)) != 0) {
        // An existing ancestor may be a link (the installation root often is);
        // only the folders made here and the database's own are checked.
        if (stat(dir.substr(0, slash).c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    }
    if (mkdir(dir.c_str(), 0770) != 0 && errno != EEXIST) return -1;
    if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return -1;
    return chmod(dir.c_str(), 0770);
}

// The database file exists afterwards as a regular file (made 0660 when it
// was missing).
static int sqc_make_file(const std::string &path)
{
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
    if (fd >= 0) {
        int rc = fchmod(fd, 0660);
        close(fd);
        return rc;
    }
    if (errno != EEXIST) return -1;
    struct stat st{};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return -1;
    return 0;
}

static void sqc_mod(sqlite3_context *ctx, int, sqlite3_value **argv)
{
    if (sqlite3_value_type(argv[0]) == SQLITE_NULL || sqlite3_value_type(argv[1]) == SQLITE_NULL) {
        sqlite3_result_null(ctx);
        return;
    }
    if (sqlite3_value_numeric_type(argv[0]) == SQLITE_INTEGER && sqlite3_value_numeric_type(argv[1]) == SQLITE_INTEGER) {
        sqlite3_int64 a = sqlite3_value_int64(argv[0]), b = sqlite3_value_int64(argv[1]);
        if (b == 0) sqlite3_result_null(ctx);
        else if (b == -1) sqlite3_result_int64(ctx, 0);   // a % -1 overflows for the smallest a
        else sqlite3_result_int64(ctx, a % b);
        return;
    }
    double a = sqlite3_value_double(argv[0]), b = sqlite3_value_double(argv[1]);
    if (b == 0) sqlite3_result_null(ctx);
    else sqlite3_result_double(ctx, std::fmod(a, b));
}

// A pragma that writes (the switch of a new database to the write-ahead
// log) reads the file first and then needs its write lock: SQLite refuses
// that upgrade at once when another process writes, so it is waited for
// here, as long as any lock wait.
static int sqc_pragma(SqcConnection *conn, const char *sql, const char *want, SqcError *err)
{
    sqlite3_stmt *stmt = nullptr;
    int rc;
    conn->deadline_set = false;
    for (;;) {
        rc = sqlite3_prepare_v2(conn->db, sql, -1, &stmt, nullptr);
        if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
        if ((rc & 0xff) != SQLITE_BUSY || !sqc_wait_more(conn)) break;
        sqlite3_finalize(stmt);
        stmt = nullptr;
    }
    conn->deadline_set = false;
    if (rc == SQLITE_ROW && want) {
        const char *got = reinterpret_cast<const char *>(sqlite3_column_text(stmt, 0));
        if (!got || strcasecmp(got, want) != 0) rc = SQLITE_CANTOPEN;
    }
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) {
        sqc_db_error(conn, rc == SQLITE_CANTOPEN ? rc : sqlite3_extended_errcode(conn->db), err);
        if (rc == SQLITE_CANTOPEN) sqc_set_error(err, rc, "the database cannot use a write-ahead log");
        sqlite3_finalize(stmt);
        return -1;
    }
    sqlite3_finalize(stmt);
    return 0;
}

// The database file exists as a regular file in a real folder (a link as
// either is no database).
static int sqc_existing_file(const std::string &dir, const std::string &path)
{
    struct stat st{};
    if (lstat(dir.c_str(), &st) != 0) return -1;
    if (!S_ISDIR(st.st_mode)) {
        errno = ENOTDIR;
        return -1;
    }
    if (lstat(path.c_str(), &st) != 0) return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = ELOOP;
        return -1;
    }
    return 0;
}

int sqc_open(const std::string &path, SqcConnection **out, SqcError *err, SqcOpenMode mode)
{
    *out = nullptr;
    size_t slash = path.find_last_of('/');
    std::string dir = slash == std::string::npos ? "." : path.substr(0, slash ? slash : 1);
    errno = 0;
    if (mode == SQC_OPEN_CREATE ? sqc_make_folder(dir) != 0 || sqc_make_file(path) != 0
                                : sqc_existing_file(dir, path) != 0) {
        int why = errno ? errno : EINVAL;
        sqc_set_error(err, SQLITE_CANTOPEN, strerror(why));
        if (err) err->missing = why == ENOENT;
        return -1;
    }
    auto *conn = new SqcConnection;
    conn->path = path;
    int rc = sqlite3_open_v2(path.c_str(), &conn->db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        sqc_set_error(err, conn->db ? sqlite3_extended_errcode(conn->db) : rc,
                      conn->db ? sqlite3_errmsg(conn->db) : nullptr);
        sqlite3_close(conn->db);
        delete conn;
        return -1;
    }
    sqlite3_extended_result_codes(conn->db, 1);
    sqlite3_busy_handler(conn->db, sqc_busy_handler, conn);
    sqlite3_progress_handler(conn->db, 1000, sqc_progress, nullptr);
    conn->next = sqc_connections;
    sqc_connections = conn;
    if (sqc_pragma(conn, "PRAGMA journal_mode=WAL", "wal", err) != 0 ||
        sqc_pragma(conn, "PRAGMA synchronous=FULL", nullptr, err) != 0 ||
        sqc_pragma(conn, "PRAGMA case_sensitive_like=ON", nullptr, err) != 0) {
        sqc_close(conn);
        return -1;
    }
    // MOD(a, b) of the dialect: the remainder with the sign of a, NULL for a
    // NULL operand or a zero divisor.
    sqlite3_create_function(conn->db, "mod", 2, SQLITE_UTF8 | SQLITE_DETERMINISTIC, nullptr, sqc_mod, nullptr,
                            nullptr);
    sqlite3_stmt *stmt = nullptr;
    rc = sqlite3_prepare_v2(conn->db, "SELECT 1 FROM sqlite_schema WHERE name = 'sqc_lock'", -1, &stmt, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_step(stmt);
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE) rc = sqc_exec(conn, sqc_lock_table_sql, err) == 0 ? SQLITE_ROW : SQLITE_ERROR;
    else if (rc != SQLITE_ROW) sqc_db_error(conn, sqlite3_extended_errcode(conn->db), err);
    if (rc != SQLITE_ROW) {
        sqc_close(conn);
        return -1;
    }
    *out = conn;
    return 0;
}

void sqc_close(SqcConnection *conn)
{
    if (!conn) return;
    for (SqcConnection **p = &sqc_connections; *p; p = &(*p)->next)
        if (*p == conn) {
            *p = conn->next;
            break;
        }
    // Closing rolls back an open transaction; statements left unfinalised
    // would keep the handle alive, so the dialect finalises them first.
    if (sqlite3_close(conn->db) != SQLITE_OK) sqlite3_close_v2(conn->db);
    delete conn;
}

static void sqc_note_end(SqcConnection *conn)
{
    if (conn->in_work && sqlite3_get_autocommit(conn->db)) conn->aborted = true;
}

// sqc_exec inside a lock wait that is under way (its deadline is kept).
static int sqc_exec_waiting(SqcConnection *conn, const char *text, SqcError *err)
{
    int rc = sqlite3_exec(conn->db, text, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK) return 0;
    rc = sqlite3_extended_errcode(conn->db);
    if ((rc & 0xff) == SQLITE_BUSY && sqc_break_flag) rc = SQLITE_INTERRUPT;
    sqc_db_error(conn, rc, err);
    sqc_note_end(conn);
    return -1;
}

// Every call waits for a lock as long as the lock wait says, from its own
// start: a deadline left by an earlier wait would refuse it at once.
int sqc_exec(SqcConnection *conn, const char *text, SqcError *err)
{
    conn->deadline_set = false;
    int rc = sqc_exec_waiting(conn, text, err);
    conn->deadline_set = false;
    return rc;
}

// Reads the database's schema cookie: a connection whose copy of the
// schema is older than the database's (another connection changed a table
// since) drops its copy here, so the next prepare reads the schema anew.
static void sqc_check_schema(SqcConnection *conn)
{
    sqlite3_stmt *probe = nullptr;
    if (sqlite3_prepare_v2(conn->db, "SELECT 1 FROM sqlite_schema LIMIT 1", -1, &probe, nullptr) != SQLITE_OK)
        return;
    sqlite3_step(probe);
    sqlite3_finalize(probe);
}

int sqc_prepare(SqcConnection *conn, const char *text, sqlite3_stmt **stmt, SqcError *err)
{
    *stmt = nullptr;
    const char *tail = nullptr;
    conn->deadline_set = false;
    int rc = sqlite3_prepare_v2(conn->db, text, -1, stmt, &tail);
    // A statement is checked against the schema the connection read last:
    // after another connection dropped and re-created a table with other
    // columns an INSERT would be refused for the old column count.
    if (rc == SQLITE_ERROR) {
        sqc_check_schema(conn);
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        rc = sqlite3_prepare_v2(conn->db, text, -1, stmt, &tail);
    }
    conn->deadline_set = false;
    if (rc == SQLITE_OK && *stmt) {
        while (tail && (*tail == ' ' || *tail == ';' || *tail == '\t' || *tail == '\n')) tail++;
        if (!tail || !*tail) return 0;
        // A second statement would be dropped without a word.
        sqlite3_finalize(*stmt);
        *stmt = nullptr;
        sqc_set_error(err, SQLITE_ERROR, "only one statement can be prepared at a time");
        return -1;
    }
    if (rc == SQLITE_OK) {
        sqc_set_error(err, SQLITE_ERROR, "the statement is empty");
        return -1;
    }
    sqc_db_error(conn, sqlite3_extended_errcode(conn->db), err);
    sqlite3_finalize(*stmt);
    *stmt = nullptr;
    return -1;
}

// Ends a transaction that has only read and starts a new one, so that the
// next statement sees the last committed state.
static int sqc_fresh_snapshot(SqcConnection *conn, SqcError *err)
{
    if (sqc_exec_waiting(conn, "COMMIT", err) != 0) return -1;
    return sqc_exec_waiting(conn, "BEGIN", err);
}

int sqc_refresh_snapshot(SqcConnection *conn, SqcError *err)
{
    if (!conn->in_work || conn->aborted || sqlite3_txn_state(conn->db, nullptr) != SQLITE_TXN_READ ||
        sqc_reading(conn))
        return 0;
    return sqc_fresh_snapshot(conn, err);
}

int sqc_take_write_lock(SqcConnection *conn, SqcError *err)
{
    if (!conn->in_work || sqlite3_txn_state(conn->db, nullptr) == SQLITE_TXN_WRITE) return 0;
    sqlite3_stmt *stmt = nullptr;
    if (sqc_prepare(conn, sqc_lock_sql, &stmt, err) != 0) return -1;
    conn->busy_local = false;
    conn->deadline_set = false;
    int rc;
    int fresh = 0;
    for (;;) {
        rc = sqlite3_step(stmt);
        sqlite3_reset(stmt);
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_BUSY_SNAPSHOT && fresh++ < 100 && !sqc_reading(conn)) {
            // Dirty-read isolation lets the transaction see the newer state.
            if (sqc_fresh_snapshot(conn, err) != 0) {
                sqlite3_finalize(stmt);
                conn->deadline_set = false;
                return -1;
            }
            continue;
        }
        if (rc == SQLITE_BUSY && sqc_wait_more(conn)) continue;
        break;
    }
    conn->deadline_set = false;
    sqlite3_finalize(stmt);
    if (rc == SQLITE_DONE) return 0;
    if ((rc & 0xff) == SQLITE_BUSY && sqc_break_flag) rc = SQLITE_INTERRUPT;
    sqc_db_error(conn, rc, err);
    if ((rc & 0xff) == SQLITE_BUSY) sqc_set_error(err, rc, "database is locked");
    sqc_note_end(conn);
    return -1;
}

int sqc_step(SqcConnection *conn, sqlite3_stmt *stmt, bool needs_write_lock, SqcError *err)
{
    if (conn->in_work && (needs_write_lock || !sqlite3_stmt_readonly(stmt)) &&
        sqc_take_write_lock(conn, err) != 0)
        return err ? err->code : SQLITE_BUSY;
    conn->busy_local = false;
    conn->deadline_set = false;
    int rc = sqlite3_step(stmt);
    conn->deadline_set = false;
    if (rc == SQLITE_ROW || rc == SQLITE_DONE) return rc;
    if ((rc & 0xff) == SQLITE_BUSY && sqc_break_flag) rc = SQLITE_INTERRUPT;
    sqc_db_error(conn, rc, err);
    sqc_note_end(conn);
    return rc;
}

int sqc_begin(SqcConnection *conn, SqcError *err)
{
    if (sqc_exec(conn, "BEGIN", err) != 0) return -1;
    conn->in_work = true;
    conn->aborted = false;
    return 0;
}

int sqc_commit(SqcConnection *conn, SqcError *err)
{
    if (conn->aborted) {
        sqc_set_error(err, SQLITE_ABORT, "the transaction was rolled back by the database");
        return -1;
    }
    if (sqc_exec(conn, "COMMIT", err) != 0) return -1;
    conn->in_work = false;
    return 0;
}

int sqc_rollback(SqcConnection *conn, SqcError *err)
{
    int rc = 0;
    if (!sqlite3_get_autocommit(conn->db)) rc = sqc_exec(conn, "ROLLBACK", err);
    if (rc == 0 || sqlite3_get_autocommit(conn->db)) {
        conn->in_work = false;
        conn->aborted = false;
        return 0;
    }
    return -1;
}

void sqc_enter(SqcConnection *)
{
    sqc_running_flag = 1;
}

void sqc_leave()
{
    sqc_running_flag = 0;
    sqc_break_flag = 0;
}

int sqc_running()
{
    return sqc_running_flag ? 1 : 0;
}

void sqc_break()
{
    if (sqc_running_flag) sqc_break_flag = 1;
}

static std::string sqc_hex(const unsigned char *b, size_t n)
{
    static const char digits[] = "0123456789abcdef";
    std::string r;
    for (size_t i = 0; i < n; i++) {
        r += digits[b[i] >> 4];
        r += digits[b[i] & 15];
    }
    return r;
}

std::string sqc_password_salt()
{
    unsigned char b[16];
    size_t got = 0;
    while (got < sizeof b) {
        ssize_t n = getrandom(b + got, sizeof b - got, 0);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            break;
        }
        got += size_t(n);
    }
    if (got < sizeof b) {   // no random source: time and process as the last resort
        unsigned long long x = (unsigned long long)time(nullptr) ^ ((unsigned long long)getpid() << 32);
        for (size_t i = got; i < sizeof b; i++) b[i] = static_cast<unsigned char>(x >> (8 * (i % 8)));
    }
    return sqc_hex(b, sizeof b);
}

std::string sqc_password_hash(std::string_view salt, std::string_view password)
{
    // Iterated so that a stolen catalog costs its reader time per guess.
    SecureHash h;
    unsigned char d[20] = {};
    for (int round = 0; round < 4096; round++) {
        SecureHash_Initialize(&h);
        SecureHash_AddData(&h, d, sizeof d);
        SecureHash_AddData(&h, salt.data(), salt.size());
        SecureHash_AddData(&h, password.data(), password.size());
        memcpy(d, SecureHash_ComputeOutput(&h), sizeof d);
    }
    std::string r = sqc_hex(d, sizeof d);
    memset(&h, 0, sizeof h);
    return r;
}
