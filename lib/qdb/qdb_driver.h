// The generic SQL cursor layer of the SQL drivers.
//
// A DBMS layer's sql_open_cursor slot hands a statement request here: this
// layer creates the cursor, has the statement text and its binds written,
// decides array fetch and array insert, lays out the input and output
// buffers the DBMS layer binds, and runs the steps of an iterative
// combined-key select as a chain of hidden child cursors. Preparing,
// executing and fetching stay with the DBMS layer.
//
// Invariants:
//  - a cursor and everything it holds (buffers, copies, the children's
//    request copy) live under the request's allocation id;
//  - an array size never passes 1000 rows per fetch, nor a query's
//    WITH n ROWS limit.
#pragma once

#include <cstdint>

#include "lib/qdb/qdb_tree.h"

inline constexpr int QDB_MAX_ARRAY_SIZE = 1000;
inline constexpr const char *QDB_DRIVER_SOURCE = "lib/qdb/qdb_driver";

enum : int32_t { QDB_CUR_OPEN = 0x1, QDB_CUR_ACTIVE = 0x4 };
enum : int32_t {
    QDB_PLAN_INPUT1 = 0x1, QDB_PLAN_INPUT2 = 0x8, QDB_PLAN_OUTPUT = 0x40, QDB_PLAN_ARRAY_FETCH = 0x400,
    QDB_PLAN_ARRAY_INSERT = 0x800, QDB_PLAN_LOCK_COMPANION = 0x1000, QDB_PLAN_ITER_MEMBER = 0x2000,
    QDB_PLAN_ITER_PARENT = 0x4000,
};

struct QdbCursor {
    QdbCursor *companion;
    DbsSession *session;
    void *object;                   // the request's companion
    DbsTableDD **tables;            // null-terminated
    QdbBindList input1;
    QdbBindList input2;
    QdbOutputList output;
    QpsBind **binds;                // in placeholder order
    int32_t nr_binds;
    int32_t state;
    int32_t ids[2];
    int32_t action;
    int32_t mal_id;
    int32_t plan;
    int32_t steps;
    int32_t step;
    QdbCursor **children;           // null-terminated, step s at s - 2
    QdbSelectRequest *request_copy;
    int64_t timeout;
    void *dbms_private;             // the DBMS layer's own cursor data
    QdbDayBind *days;               // the day binds the text was made for
    int32_t nr_days;
};

QdbCursor *qdb_create_cursor(DbsSession *session, void *companion, int action, int mal_id);
int qdb_open_select_cursor(QdbSelectRequest *request, QdbCursor **cursor, QdbStatement *statement);
int qdb_open_delete_cursor(QdbDeleteRequest *request, QdbCursor **cursor, QdbStatement *statement);
int qdb_open_update_cursor(QdbUpdateRequest *request, QdbCursor **cursor, QdbStatement *statement);
int qdb_open_insert_cursor(QdbInsertRequest *request, QdbCursor **cursor, QdbStatement *statement);
int qdb_do_on_statement(QdbCursor *cursor, QdbStatement *statement);
int qdb_get_action_from_cursor(const QdbCursor *cursor);
DbsSession *qdb_get_session_from_cursor(const QdbCursor *cursor);
void qdb_set_cursor_timeout(QdbCursor *cursor, int64_t timeout);
void qdb_cleanup_cursor(void);
int qdb_do_iteration_step(QdbCursor *cursor, int mode);
int qdb_reset_iteration(QdbCursor *cursor);
int qdb_close_iteration_cursors(QdbCursor *cursor);
int qdb_break_iteration_cursors(QdbCursor *cursor);
// False when a text bind of the cursor now holds a value whose size differs
// from the one its buffer was laid out for (a comparison value longer than
// its column is bound whole), or a day compared with a date column now lies
// elsewhere among the days the database holds (the text was written for
// where it lay): the statement must be made again before it runs with the
// new values.
bool qdb_inputs_fit(const QdbCursor *cursor);
// Installs the SQL generation's services into the query server (done as
// the program starts; see lib/qp/qs_sql.h).
int qdb_install_query_server_hooks(void);
// Lays out a list's buffers (array-size elements per descriptor); 0 or -1.
int qdb_set_input_list(QdbCursor *cursor, QdbBindList *list);
int qdb_set_output_list(QdbCursor *cursor, QdbOutputList *list);

// What every DBMS layer does the same way with a statement request.
// True when `request` is one of the framework's own statement records
// (DbsSqlSelectRecord and the rest) rather than a query-server request.
bool qdb_is_framework_record(int action, void *request);
// The bind and output lists of a framework record's bind tables, made under
// `mal_id`; null when memory runs out (dbs_errno 501).
struct DbsBindTable;
QdbBindList *qdb_framework_input_list(const DbsBindTable *table, int mal_id);
QdbOutputList *qdb_framework_output_list(const DbsBindTable *table, int mal_id);
// Points the list's descriptors at the values of the framework's binds.
void qdb_take_framework_values(QdbBindList &list, const DbsBindTable *table);
// Whole seconds left before the cursor's deadline in *seconds (0: none);
// -1 with dbs_errno 313 once it has passed.
int qdb_seconds_left(const QdbCursor *cursor, int *seconds);
// The column a bind descriptor or an output column stands for: its own, or
// a "Special" one of the descriptor's type and size.
DbsColumn qdb_spec_column(uint8_t type, int16_t size);
DbsColumn qdb_input_column(const QdbBindDescriptor &descriptor);
DbsColumn qdb_output_column(const QdbOutputColumn &column);
inline bool qdb_output_is_aggregate(const QdbOutputColumn &column) { return (column.kind & 0x1C0) != 0; }
