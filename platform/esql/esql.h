// Our own embedded-SQL client library: the statements, outcome area,
// descriptors and routines the database driver uses, standing on an
// embedded SQLite database instead of a database server.
//
// Each embedded statement is one call here (esql_prepare for PREPARE,
// esql_fetch for FETCH USING DESCRIPTOR, ...). Every call first clears the
// outcome area `sqlca` and `SQLSTATE`, then fills them: sqlcode below 0 an
// error, 100 no more rows, 0 success; sqlerrd[1] the ISAM detail,
// sqlerrd[2] the rows processed, sqlerrm the message parameter (a table or
// column name, or the database's own text for errors without a number of
// their own). The calls return sqlcode as well.
//
// Database <name> is the file $VSE/db/informix/<name>.db (write-ahead log,
// synchronous=FULL); each connection name holds its own database handle
// from CONNECT to DISCONNECT, and statements and cursors belong to the
// current connection. CONNECT opens only a database that exists (an empty
// file is an empty database) and gives it the catalog the driver reads;
// esql_create_database makes one (folder 0770, file 0660; symbolic links
// are refused).
//
// Logins: a database's catalog keeps a salted hash of each password set
// for a user (esql_set_login_password, which the administration tool
// calls). Until one is set, CONNECT takes the user and password it is
// given, as a site's default local connection is; from then on it takes
// only a user with a password set, with that password.
//
// Locking: readers never wait. A transaction's first write, locked read
// (FOR UPDATE) or LOCK TABLE takes the database's one write lock until the
// transaction ends; a lock held by another process is waited for up to the
// lock wait (SET LOCK MODE), one held by another connection of this process
// is refused at once.
//
// Invariants: one request runs at a time (the process is single-threaded);
// sqlbreak and sqldone are the only calls allowed from a signal handler,
// they only read and write sig_atomic_t flags and ask the database to stop.
#ifndef PLATFORM_ESQL_ESQL_H
#define PLATFORM_ESQL_ESQL_H

#include <csignal>
#include <cstddef>
#include <cstdint>

// ------------------------------------------------------------ outcome area

// The eight warning flags: blank, or 'W' when set; sqlwarn0 is 'W' when any
// other is. After CONNECT: sqlwarn1 the database has transactions,
// sqlwarn2 it is an ANSI-mode database, sqlwarn7 its locale differs from
// the client's.
struct sqlcaw_s {
    char sqlwarn0, sqlwarn1, sqlwarn2, sqlwarn3, sqlwarn4, sqlwarn5, sqlwarn6, sqlwarn7;
};

struct sqlca_s {
    int32_t sqlcode;       // 0, 100 or a negative error
    char sqlerrm[72];      // message parameter, zero-terminated
    char sqlerrp[8];       // name of the call that set the outcome
    int32_t sqlerrd[6];    // [1] ISAM error, [2] rows processed, [4] error offset, [5] last rowid
    sqlcaw_s sqlwarn;
};

extern sqlca_s sqlca;
// Five characters and a terminator: "00000", "02000" no data, "01000" a
// warning, "08001" cannot connect, "08003" no such connection, "HY000"
// any other error.
extern char SQLSTATE[6];
#define SQLCODE (sqlca.sqlcode)

// Rows per FETCH buffer, set by the driver; this library fetches one row per
// FETCH whatever it is. OptMsg: optimised message transfer; there are no
// messages to chain here, so it changes nothing either.
extern int FetArrSize;
extern int OptMsg;

// ---------------------------------------------------------- host variables

enum EsqlHostType : int16_t {
    ESQL_SHORT = 101,    // int16_t
    ESQL_LONG = 103,     // int32_t (four bytes on every host)
    ESQL_FLOAT = 104,    // float
    ESQL_DOUBLE = 105,   // double
    ESQL_FIXCHAR = 108,  // sqllen bytes, blank-padded, no terminator
    ESQL_STRING = 109,   // zero-terminated, at most sqllen bytes with the zero
    ESQL_DTIME = 112,    // EsqlDatetime
};

// Host form of a DATETIME YEAR TO SECOND value. It travels to the
// database as the text "YYYY-MM-DD HH:MM:SS".
struct EsqlDatetime {
    int16_t dt_qual;   // 0 or ESQL_DT_YEAR_TO_SECOND; fields below are used either way
    int16_t dt_year, dt_month, dt_day, dt_hour, dt_minute, dt_second;
};
constexpr int16_t ESQL_DT_YEAR_TO_SECOND = 0x0a0a;

// One variable of a descriptor. sqlind points to a 16-bit indicator (-1
// NULL) or is null. Fields the driver does not use are left zero; the
// record is copied whole.
struct sqlvar_struct {
    int16_t sqltype;     // EsqlHostType
    int32_t sqllen;      // host length in bytes
    char *sqldata;       // the host value
    int16_t *sqlind;     // indicator, or null
    char *sqlname;       // column name (DESCRIBE), or the driver's label
    char *sqlformat;
    int16_t sqlitype;
    int16_t sqlilen;
    char *sqlidata;
    int32_t sqlxid;
    char *sqltypename;
    int16_t sqltypelen;
    int16_t sqlownerlen;
    int16_t sqlsourcetype;
    char *sqlownername;
    int32_t sqlsourceid;
    char *sqlilongdata;
    int32_t sqlflags;
    void *sqlreserved;
};

struct sqlda {
    int16_t sqld;            // number of variables
    sqlvar_struct *sqlvar;   // the variables
    char desc_name[19];      // descriptor name, empty
    int16_t desc_occ;
    sqlda *desc_next;        // next descriptor, null
    void *reserved;
};

// ------------------------------------------------------------- statements
// Names are those the driver builds: connections "conn_%d", statements
// "s%d", cursors "c%d". Each call returns sqlca.sqlcode.

// CONNECT TO database AS connection USER user USING password. The new
// connection becomes current. -1802 the name is in use, -908 the file
// cannot be opened (SQLSTATE 08001), -329 (ISAM -111) the database does not
// exist or its file is not a database, -951 (SQLSTATE 28000) the user or
// the password is not one of the database's logins.
int esql_connect(const char *database, const char *connection, const char *user,
                 const char *password);

// CREATE DATABASE database: the database's file and catalog; no
// connection is made or needed. -330 it exists, -354 the name is not
// valid, -908 it cannot be made.
int esql_create_database(const char *database);

// The password of user among the current database's logins: set (made or
// replaced), changed (only when the user has one: nothing happens else)
// or removed. The connection's own user may do it for itself, a user of
// DBA privilege for anyone; -389 otherwise. The password is kept as a
// salted hash only.
enum EsqlLoginChange : int { ESQL_LOGIN_SET, ESQL_LOGIN_CHANGE, ESQL_LOGIN_REMOVE };
int esql_set_login_password(const char *user, const char *password, EsqlLoginChange change);
// SET CONNECTION connection. -1803 no such connection.
int esql_set_connection(const char *connection);
// DISCONNECT connection: rolls back its open transaction, frees its
// statements and cursors. -1803 no such connection.
int esql_disconnect(const char *connection);

// SET DEFERRED_PREPARE ENABLED / DISABLED: with it enabled, PREPARE only
// records the text and its errors show at the first DECLARE ... OPEN,
// EXECUTE or DESCRIBE.
int esql_set_deferred_prepare(int enabled);
// PREPARE statement FROM text; an existing statement of that name is
// replaced.
int esql_prepare(const char *statement, const char *text);
// DESCRIBE statement INTO a descriptor made by the library: one block
// (descriptor, variables and names), released with free(). Variable types
// are host types chosen from the column's declared type. *out is null on
// failure.
int esql_describe(const char *statement, sqlda **out);
// DECLARE cursor CURSOR [WITH HOLD] FOR statement.
int esql_declare(const char *cursor, const char *statement, int with_hold);
// OPEN cursor [USING DESCRIPTOR input] (input null: no USING).
int esql_open(const char *cursor, const sqlda *input);
// FETCH cursor USING DESCRIPTOR output: 100 after the last row; -400 when
// COMMIT or ROLLBACK WORK closed the cursor (COMMIT keeps cursors declared
// WITH HOLD open); -1213 when a value is not a number its numeric host
// variable can take. Host values: 101/103 integers, 104/105 reals, 108
// exactly sqllen bytes, 109 up to its zero byte, 112 its text
// "YYYY-MM-DD HH:MM:SS"; an indicator of -1 binds NULL.
int esql_fetch(const char *cursor, sqlda *output);
// PUT cursor USING DESCRIPTOR input: the row is inserted at once;
// sqlerrd[2] counts the rows put since the last FLUSH.
int esql_put(const char *cursor, const sqlda *input);
// FLUSH cursor: nothing is held back; sqlerrd[2] is the rows put since the
// last FLUSH (or OPEN).
int esql_flush(const char *cursor);
// CLOSE cursor: -259 when it is not open.
int esql_close(const char *cursor);
// FREE name: the cursor or statement of that name.
int esql_free(const char *name);
// EXECUTE statement [USING DESCRIPTOR input] [INTO DESCRIPTOR output]
// (each null when absent). INTO reads the first row: 100 when none.
int esql_execute(const char *statement, const sqlda *input, sqlda *output);
// EXECUTE IMMEDIATE text.
int esql_execute_immediate(const char *text);

int esql_begin_work();
// COMMIT WORK; -999 when the database ended the transaction by itself
// (interrupt, full disk, I/O error) until ROLLBACK WORK.
int esql_commit_work();
int esql_rollback_work();

// The fixed statements: SET ISOLATION TO <level> and SET EXPLAIN ON / OFF.
// Both are accepted and change nothing: readers see the last committed
// state whatever the level, and there is no plan file.
enum EsqlIsolation : int {
    ESQL_REPEATABLE_READ = 1,
    ESQL_COMMITTED_READ = 2,
    ESQL_DIRTY_READ = 4,
    ESQL_DIRTY_READ_RETAIN_UPDATE_LOCKS = 5,
};
int esql_set_isolation(int level);
int esql_set_explain(int on);

// ---------------------------------------------------------------- routines

// The text of message msgnum (an SQL code) into buf of size buflen,
// zero-terminated; *msglen, when given, gets its length. 0, or -1 when
// there is no text for the number (buf then holds a generic text).
int rgetmsg(int msgnum, char *buf, int buflen, int *msglen = nullptr);

// Day numbers count from 31 December 1899 (day 0); 1 January 1900 is 1.
// mdy: month, day, year. 0, or -1204 bad year, -1205 bad month, -1206 bad day.
int rmdyjul(const int16_t mdy[3], int32_t *jdate);
int rjulmdy(int32_t jdate, int16_t mdy[3]);
// 1 when year is a leap year, else 0.
int rleapyear(int year);
// Formats a DATETIME with the conversions %Y %m %d %H %M %S (others
// copied) into out of size outlen. 0, or -1 when it does not fit or a field
// is out of range.
int dttofmtasc(const EsqlDatetime *value, char *out, int outlen, const char *format);
// Memory size of a host type with its declared length (ESQL_LONG: 4), and
// the position aligned for the type at or after pos. -1 for a type not
// listed above.
int rtypmsize(int type, int len);
int rtypalign(int pos, int type);

// sqlbreak asks the running request to stop; it then fails with -213. It
// does nothing while no request runs. 0. sqldone: -439 while a request
// runs, else 0. Both may be called from a signal handler.
int sqlbreak();
int sqldone();

// ------------------------------------------------------------ test switches

// ESQL_STANDIN, read at the first call and again by esql_reload_switches:
// comma-separated switches
//   fail=<call>:<sqlcode>[:<n>]  the n-th (default first) such call fails
//                                once with sqlcode without running; <call>
//                                is connect, disconnect, set_connection,
//                                prepare, describe, declare, open, fetch,
//                                put, flush, close, free, execute,
//                                execute_immediate, begin, commit, rollback,
//                                create_database, set_password
//   ansi                         CONNECT reports an ANSI-mode database
//                                (statements then run inside an implicit
//                                transaction)
//   locale                       CONNECT reports a locale mismatch (sqlwarn7)
// Returns 0, or -1 when a switch is malformed (it is then ignored).
int esql_reload_switches();

#endif
