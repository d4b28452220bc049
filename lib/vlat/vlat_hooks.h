// Trace hooks: the calls through which the client side of a session (the
// virtual machine with its database client) and a database driver report
// their sessions, transactions, retry points, SQL actions and processes to
// the trace. The hooks build the records of vlat.h, apply the finer state
// bits and thresholds of the switches, and write; they never report a
// failure to their caller (a record that cannot be written is lost).
//
// The subsystems the hooks read from (the database client's driver
// connections, the query compiler's current query, the driver's function
// table) reach them through the small tables below, which those subsystems
// install; without them the hooks use neutral defaults.
#pragma once

#include <cstdint>

#include "lib/vlat/vlat.h"

// ------------------------------------------------------------ record subtypes

enum VlatProcSubtype : int {
    VLAT_PROC_START = 0, VLAT_PROC_EXIT = 1, VLAT_PROC_PPID = 2, VLAT_PROC_STATE = 3,
    VLAT_PROC_TEXT = 4,
};

enum VlatSessSubtype : int {
    VLAT_SESS_START = 0, VLAT_SESS_REUSE = 1, VLAT_SESS_STOP = 2, VLAT_SESS_VDB_START = 3,
    VLAT_SESS_VDB_STOP = 4, VLAT_SESS_DBS_START = 5, VLAT_SESS_DBS_REUSE = 6,
    VLAT_SESS_DBS_STOP = 7,
};

enum VlatRetrySubtype : int { VLAT_RETRY_SET = 0, VLAT_RETRY_JUMP = 1 };

// Also the subtypes a caller gives vlat_threshold_check after a held commit
// or abort.
enum VlatTransSubtype : int {
    VLAT_TRANS_COMMIT = 0, VLAT_TRANS_ABORT = 1, VLAT_TRANS_COMMIT_FAILED = 2,
    VLAT_TRANS_VDB_COMMIT = 3, VLAT_TRANS_VDB_ABORT = 4, VLAT_TRANS_DBS_COMMIT = 5,
    VLAT_TRANS_DBS_ABORT = 6,
};

// SQL actions (also the subtypes of their records) and the other SQL subtypes.
enum VlatSqlSubtype : int {
    VLAT_SQL_INFO = 0,
    VLAT_SQL_PARSE = 1, VLAT_SQL_EXEC = 2, VLAT_SQL_FETCH = 3, VLAT_SQL_BREAK = 4,
    VLAT_SQL_CLOSE = 5, VLAT_SQL_AGGR = 8, VLAT_SQL_RETRY = 9, VLAT_SQL_NETID = 10,
    VLAT_SQL_DBS_INFO = 100,
    VLAT_SQL_DBS_PARSE = 101, VLAT_SQL_DBS_EXEC = 102, VLAT_SQL_DBS_FETCH = 103,
    VLAT_SQL_DBS_BREAK = 104, VLAT_SQL_DBS_CLOSE = 105, VLAT_SQL_DBS_AGGR = 108,
    VLAT_SQL_DB_CALLS = 208,
};

// ------------------------------------------------------- client: sessions

void vlat_sess_start(const char *name, int sid);
void vlat_sess_rename(const char *name, int sid);
void vlat_sess_stop(int sid);
void vlat_sess_vdb_start(int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid);
void vlat_sess_vdb_stop(int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid);

// --------------------------------------------------- client: transactions
//
// Commit, abort and the driver commit and abort are held while the
// transaction threshold is on: the caller calls vlat_threshold_check with
// VLAT_KIND_TRANS and the same subtype once the operation has finished. A
// failed commit is vlat_trans_commit_failed followed by vlat_trans_abort.

void vlat_trans_commit(int sid);
void vlat_trans_abort(int sid);
void vlat_trans_commit_failed(int sid);
void vlat_trans_vdb_commit(int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid);
void vlat_trans_vdb_abort(int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid);

// ---------------------------------------------------- client: retry points

void vlat_retry_point_set(int vshell_pid, int sid, int point);
void vlat_retry_point_jump(int vshell_pid, int point);

// ------------------------------------------------------------ client: SQL

// The query compiler's view of a query, for its info record: the query id
// and session id to record and the SQL text (null for none).
struct VlatQueryInfo {
    int32_t qid;
    int32_t sid;
    const char *text;
};
// Fills `info` for query `qid` (the query compiler's current query) and
// returns 0, or returns -1 when it knows none.
typedef int (*VlatQueryCallback)(int qid, VlatQueryInfo *info);
// Installs the query compiler's callback; returns the previous one. Without
// one the info record carries the hook's query id, session 0 and no text.
VlatQueryCallback vlat_set_query_callback(VlatQueryCallback callback);

// action: VLAT_SQL_PARSE .. VLAT_SQL_CLOSE or VLAT_SQL_RETRY.
void vlat_sql_action_start(int qid, int action);
void vlat_sql_action_end(int qid, int action);
void vlat_sql_info(int qid);
void vlat_sql_netFetchId(void);

// -------------------------------------------------------- client: processes

// How the trace reaches the drivers of the database client: the client's
// request to a driver (kind VLAT_EXEC_SETENV carries an environment
// assignment "NAME=value" the driver puts into its environment), and a walk
// over every driver connection the client has attached.
inline constexpr int VLAT_EXEC_SETENV = 1;
typedef int (*VlatExecServer)(void *connection, int kind, const char *text, int length);
typedef void (*VlatServerVisitor)(void *connection, void *argument);
struct VlatServerLink {
    VlatExecServer exec_server;
    void (*each_server)(VlatServerVisitor visit, void *argument);
};
// Installs the database client's link (kept by pointer); returns the previous.
const VlatServerLink *vlat_set_server_link(const VlatServerLink *link);

// A driver connection was just started: passes the trace settings on to it
// and, on the first call, installs the callbacks that forward later changes
// of the file name, the settings and text records to every driver.
void vlat_proc_new_server(void *connection);
// Queues the parent record: the parent's host (this host when `host` is null
// or empty) and process id; nothing when the id is not above 0 and no host is
// named.
void vlat_proc_ppid(int ppid, const char *host);

// ------------------------------------------------------- driver: the server

// The part of a driver's cursor the trace reads and writes.
struct VlatDbsCursor {
    int32_t vlat_qid;        // driver query id; 0 until the trace gives one
    int32_t sid;             // driver session id
    const char *sql_text;    // the cursor's SQL text, or null
};
typedef int (*VlatDbsOperation)(VlatDbsCursor *cursor, void *arguments);
// The six operations of a driver's function table that the trace wraps.
struct VlatDbsFunctions {
    VlatDbsOperation exec_row_call;
    VlatDbsOperation open_cursor;
    VlatDbsOperation close_cursor;
    VlatDbsOperation exec_cursor;
    VlatDbsOperation fetch;
    VlatDbsOperation break_cursor;
};
// The driver's server record as the trace sees it: its function table
// (replaced in place by vlat_sql_dbs_initialize) and two questions, each
// optional (missing: an ordinary driver that evaluates queries itself).
struct VlatDbsServer {
    VlatDbsFunctions *functions;
    int (*is_audit_server)(void);   // 1 for the audit driver
    int (*supports_sql)(void);      // non-zero: whole SQL statements go to the database
};
// Installs the driver's server record (kept by pointer); returns the previous.
const VlatDbsServer *vlat_dbs_set_server(const VlatDbsServer *server);

// ---------------------------------------------------- driver: the hooks

void vlat_sess_dbs_start(int dbs_sid);
void vlat_sess_dbs_rename(int dbs_sid);
void vlat_sess_dbs_stop(int dbs_sid);
// Held while the transaction threshold is on (subtypes 5 and 6).
void vlat_trans_dbs_commit(int dbs_sid);
void vlat_trans_dbs_abort(int dbs_sid);

// Installs the cursor hooks into the server's function table while the SQL
// state is not 0, and puts the driver's own operations back when it is.
void vlat_sql_dbs_initialize(void);
// action: VLAT_SQL_DBS_PARSE .. VLAT_SQL_DBS_CLOSE.
void vlat_sql_dbs_action_start(int dbs_qid, int action);
void vlat_sql_dbs_action_end(int dbs_qid, int action);
void vlat_sql_dbs_info(int dbs_qid);
// The query server closed a query: its row-call summary (when asked for and
// the driver evaluates queries itself); the query's row-call values go.
void vlat_sql_dbs_query_close(int dbs_qid);
// The client's query id of the request the driver is serving.
void vlat_sql_set_netId(int net_qid);
void vlat_sql_unset_netId(void);
