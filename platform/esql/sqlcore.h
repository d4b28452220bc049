// The SQLite core under our embedded-SQL client libraries: database files,
// connections, the one-writer lock discipline, transactions the database
// ended by itself, and interruption from a signal handler. It knows no SQL
// dialect and no error numbers of a client library: a dialect (esql.cpp)
// rewrites the statements and maps the outcomes.
//
// Locking: readers never wait (write-ahead log). A connection takes the
// database's write lock with its transaction's first write, locked read or
// table lock and keeps it to the end of the transaction. A lock held by
// another process is waited for up to the connection's lock wait; one held
// by another connection of this process is refused at once (this process
// is single-threaded: waiting would wait for ourselves).
//
// Invariants: every SqcConnection is on the process-wide list from
// sqc_open to sqc_close; sqc_break and sqc_running are the only state a
// signal handler touches.
#ifndef PLATFORM_ESQL_SQLCORE_H
#define PLATFORM_ESQL_SQLCORE_H

#include <csignal>
#include <string>
#include <string_view>

#include <sqlite3.h>

// Lock waits: seconds, or one of these.
constexpr int SQC_WAIT_FOREVER = -1;
constexpr int SQC_DEFAULT_LOCK_WAIT = 2;   // NOT WAIT: a file lock conflicts where row locks would not

struct SqcConnection {
    sqlite3 *db = nullptr;
    std::string path;           // the database file
    int lock_wait = SQC_DEFAULT_LOCK_WAIT;
    bool in_work = false;       // an explicit transaction is open
    bool aborted = false;       // the database ended that transaction by itself
    bool busy_local = false;    // the last lock refusal was for a connection of this process
    bool deadline_set = false;  // a lock wait is under way until wait_until
    double wait_until = 0;      // monotonic seconds
    SqcConnection *next = nullptr;
};

// Why a call failed: SQLite's extended result code and its text.
struct SqcError {
    int code = SQLITE_OK;
    std::string text;
    bool missing = false;   // sqc_open: the database file does not exist
};

// 1 while a statement of the connection is in the middle of its rows: it
// holds the connection's read snapshot, also past the end of the
// transaction that began it.
int sqc_statements_active(SqcConnection *conn);

// Committed-read isolation at the start of a query: while the open
// transaction has only read and no statement of the connection is in the
// middle of its rows, the transaction's read snapshot is given up and a new
// one begun, so that a query opened now sees what other connections have
// committed since. Nothing happens once the transaction has written. 0, or
// -1 with *err.
int sqc_refresh_snapshot(SqcConnection *conn, SqcError *err);

// Whether sqc_open may make a missing database: only the call that creates
// a database does; every log-on opens what exists, so that a mistyped name
// never leaves an empty database behind.
enum SqcOpenMode { SQC_OPEN_EXISTING, SQC_OPEN_CREATE };

// Opens the database file path in write-ahead-log mode with
// synchronous=FULL; SQC_OPEN_CREATE makes it when missing (folder 0770,
// file 0660). A symbolic link as the file or its folder is refused
// (SQLITE_CANTOPEN); a missing file with SQC_OPEN_EXISTING gives
// SQLITE_CANTOPEN with errno ENOENT. 0, or -1 with *err.
int sqc_open(const std::string &path, SqcConnection **out, SqcError *err, SqcOpenMode mode);
// Rolls back what is open and closes the connection.
void sqc_close(SqcConnection *conn);

// Runs text (one or more statements without results). 0 or -1 with *err.
int sqc_exec(SqcConnection *conn, const char *text, SqcError *err);
// Compiles one statement. 0 or -1 with *err.
int sqc_prepare(SqcConnection *conn, const char *text, sqlite3_stmt **stmt, SqcError *err);

// Steps stmt once: SQLITE_ROW, SQLITE_DONE, or an extended error code with
// *err. A write, or a statement with needs_write_lock set, first takes the
// write lock of an open transaction (waiting as the lock mode says); a write
// whose snapshot went stale takes a fresh one when no other statement of the
// connection is active (no cursor holds the old snapshot). A
// failure that ended the open transaction marks it aborted.
int sqc_step(SqcConnection *conn, sqlite3_stmt *stmt, bool needs_write_lock, SqcError *err);

// Takes the write lock for the open transaction now (LOCK TABLE, FOR
// UPDATE). 0 or -1 with *err (SQLITE_BUSY when refused).
int sqc_take_write_lock(SqcConnection *conn, SqcError *err);

// BEGIN (deferred: the write lock comes with the first write), COMMIT,
// ROLLBACK. COMMIT of an aborted transaction fails (SQLITE_ABORT) and leaves
// it aborted; ROLLBACK always ends it.
int sqc_begin(SqcConnection *conn, SqcError *err);
int sqc_commit(SqcConnection *conn, SqcError *err);
int sqc_rollback(SqcConnection *conn, SqcError *err);

// Salted password hashes of the stand-ins' login catalogs: a random salt
// (32 hexadecimal digits) and the iterated hash of salt and password (40
// hexadecimal digits); the clear password is never stored.
std::string sqc_password_salt();
std::string sqc_password_hash(std::string_view salt, std::string_view password);

// A call into the database runs between sqc_enter and sqc_leave; sqc_break
// (signal-safe) interrupts it, also when it comes before the database is
// reached. sqc_leave clears a break that came too late to stop anything.
void sqc_enter(SqcConnection *conn);
void sqc_leave();
// 1 while a call runs, else 0.
int sqc_running();
// Asks the running call to stop; nothing while none runs. Signal-safe.
void sqc_break();

#endif
