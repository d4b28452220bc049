// SQL statement handles: row reads of a table cursor other than a read by
// the whole primary key run as queries of the query language, up to eight
// per company cursor, fetched in sets; consecutive next and previous reads
// are served from the open set. The module also moves rows between bound
// program variables and row buffers.
//
// Invariants:
//  - each handle's query is parsed and bound once per key and reused with new
//    bind values; stopping returns it to parsed, closing to empty;
//  - the query interface's variable callbacks are the caller's again when a
//    call of this module returns, on every path.
#pragma once

#include <cstdint>

#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_cursor.h"

struct SqlQuery;

inline constexpr int SSTS_HANDLES = 8;

// Handle flags.
enum : uint8_t {
    SSTS_PARSED = 0x01, SSTS_BOUND = 0x02, SSTS_EXECUTED = 0x04, SSTS_FETCHED = 0x08, SSTS_STOPPED = 0x10,
    SSTS_CLOSED = 0x20,
};

struct SqlStatementHandle {
    int32_t error;              // last error, returned again on the next fetch
    int32_t attempts;           // fetch attempts left after an error
    uint8_t flags;
    SqlQuery *query;
    uint16_t key;               // key number the query was built for
    int action;                 // action code of the execute
    int32_t rows_left;          // rows left in the fetched set
};

// Read modes and query kinds of the statement state.
enum : uint8_t { SSTS_READ_PLAIN = 1, SSTS_READ_DELAYED = 2, SSTS_READ_UPDATE = 4 };
enum : int32_t {
    SSTS_Q_EQUAL = 1, SSTS_Q_ASC = 2, SSTS_Q_DESC = 4, SSTS_Q_CURRENT = 9, SSTS_Q_NEXT = 10, SSTS_Q_PREV = 12,
    SSTS_Q_FROM_SET = 0x20,
};
// Current-row flag of the state beyond the company cursor's row bits.
enum : uint16_t { SSTS_CLOSE_AFTER_READ = 0x10 };

// The statement state of one company cursor. Its current-row bits, the
// delayed-lock id of the current row and the two key buffers (current key,
// primary key) are the company cursor's own fields.
struct SqlStatementState {
    uint8_t read_mode;
    uint8_t last;               // index of the handle used last
    uint16_t flags;             // SSTS_CLOSE_AFTER_READ
    int32_t query_kind;         // of the last read
    SqlStatementHandle handles[SSTS_HANDLES];
    DbCompanyCursor *cursor;
    const DdTable *table;
    int transaction;
};

// The state of a company cursor (made on first use; null without memory).
SqlStatementState *ssts_state(DbCompanyCursor *cursor);
// Closes the cursor's handles and forgets its state; the cursor's close
// calls it before the company cursor is freed.
void ssts_forget_cursor(DbCompanyCursor *cursor);

// Kind 1 reads a row into row through a handle of the company cursor (its
// main driver cursor locks); kind 2 tells the handles about a change
// (action 22 insert, 21/41/61 delete, 23/42/63 update: the changed row
// becomes the current key position). 0, or 1 with vdb_errno.
int ssts_call(int kind, unsigned char *row, int action, DbCompanyCursor *cursor);
// After a read by key: the row is the current position (query kind 1).
void vdb_set_ssts_curr_info(DbCompanyCursor *cursor, const unsigned char *row);
// The handle of an action, made ready for a read (its index, or -1 with 215).
int get_sql_handle(SqlStatementState *state, unsigned char *row, int action);
// Stop or close all eight handles: 1 when any failed.
int break_all_sql_handle(SqlStatementState *state);
int close_all_sql_handle(SqlStatementState *state);
// Stops the handles of every company cursor on the table (a change of the
// table refreshes them), in every transaction but except_transaction (0:
// in every one).
void ssts_refresh_table(const DdTable *table, int compnr, int except_transaction = 0);
// Rows per fetch set for the process; returns the previous value.
int ssts_set_rows(int rows);
// The rows per set in effect (the resource, 3 when 0 or less).
int ssts_rows_per_set(void);
// How many times a handle's query was executed and parsed in this process.
int ssts_executions(void);
int ssts_parses(void);

// The query text of a handle for the table, key and action.
int ssts_query_text(char *out, size_t size, const DdTable *table, int key, int action, int position_valid,
                    int rows);
// The minimum (max 0) or maximum (max 1) value of a column into its place.
int ssts_fill_extreme(unsigned char *row, const DdColumn *column, int max);

// Variable transfer through the row conversion.
unsigned char *bind_to_buf(const DbBind *binds, int count, unsigned char *buffer);
int buf_to_bind(const DbBind *binds, int count, const unsigned char *row);
int vdb_bind_to_buf(DbCursor *cursor, unsigned char *buffer);
int vdb_buf_to_bind(DbCursor *cursor, const unsigned char *row);
int get_compnr_from_bind(DbCursor *cursor);
int put_compnr_in_bind(DbCursor *cursor, int compnr);
int col_compare(const unsigned char *a, const unsigned char *b, const DdColumn *column);

// Row conversion of one column value: system_to_independent towards the
// row, independent_to_system towards the variable. Values are held in the
// row layout already, so both copy the column's bytes.
int system_to_independent(unsigned char *to, const void *from, const DdColumn *column, int length);
int independent_to_system(void *to, const unsigned char *from, const DdColumn *column, int length);
