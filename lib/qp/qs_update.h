// Updates and deletes the database runs as one statement: once the execute
// checks of the request cycle have passed, the query's main part becomes a
// statement request of the SQL cursor layer (the main part's first table,
// its WHERE list as a condition, for an update the SET entries as input
// binds), opened as an SQL cursor of action 3 or 4 through the driver
// framework and executed at every execute until the query is closed.
//
// Invariants:
//  - the statement record and its SET bind list live under the query's
//    allocation id; everything the cursor layer allocates lives under the
//    request's own allocation id, which is emptied before every open and
//    freed at the close of the query;
//  - a cursor is opened at most once per dictionary: a further execute runs
//    the open cursor again, and only a table whose physical company changed
//    closes it and opens it anew.
#pragma once

#include <cstdint>

#include "lib/qp/qs.h"
#include "lib/qp/qs_sql.h"

// Kind (bits 0 to 2) and state (bits 3 to 5) of the record's flags.
enum : int32_t {
    QPS_UPD_KIND = 0x07, QPS_UPD_UPDATE = 2, QPS_UPD_DELETE = 4,
    QPS_UPD_STATE = 0x38, QPS_UPD_BUILT = 8, QPS_UPD_OPENED = 16, QPS_UPD_EXECUTED = 24, QPS_UPD_BROKEN = 32,
    QPS_UPD_CLOSED = 40,
};
// Steps.
enum : int32_t { QPS_UPD_STEP_BUILT = 1, QPS_UPD_STEP_OPEN = 2, QPS_UPD_STEP_EXECUTED = 4 };

// The query's database expression of an update or delete (its update_expr).
struct QpsUpdateDbExpr {
    int32_t word;
    union {
        QdbUpdateRequest update;
        QdbDeleteRequest remove;
    } request;
    void *cursor;                   // the framework's SQL cursor, null when closed
    int32_t step;
    int32_t flags;
    QdbBindList set;                // SET binds of an update, in list order
    int32_t rows;                   // rows the last execution processed
};

int update_query_handled_by_dbms(QpsQuery *query);
int build_update_db_expr(QpsQuery *query);
int init_update_db_expr(QpsQuery *query);
int re_init_update_db_expr(QpsQuery *query);
int open_update_db_expr_cursor(QpsUpdateDbExpr *record);
int close_update_db_expr_cursor(QpsUpdateDbExpr *record);
int close_update_db_expr(QpsQuery *query);
int prepare_update_db_expr_for_exec(QpsQuery *query);
int driver_handle_update_query(QpsQuery *query);
int break_update_query(QpsQuery *query);
int close_update_query(QpsQuery *query);
int make_input_binds(QpsSetEntry *set, QdbBindList *list);
