// The query server as the driver framework reaches it. The query server
// (library qp_server) sits above the framework: it reads the framework's
// sessions and dictionaries and calls its cursors, while the framework
// hands it the SQL requests, runs the internal queries of its integrity
// checks through it and keeps the buffered update rows of a table in one of
// its result sets. The framework makes these calls through the table below,
// which the query server installs when the program starts.
//
// Without an installed query server the framework serves every request but
// SQL: the start at attach-server and the close of a session table's queries
// do nothing, an SQL request and an internal query are refused with
// DBS_ILLEGAL_STATE (215), and no update buffer can be made (501).
#pragma once

#include <cstdint>

struct Stream;
struct Rds;
struct DbsTableDD;
struct DbsColumn;
struct DbsAttachedTable;

struct DbsQueryServerHooks {
    // ATT_SERVER: the start of the query server and the change handler of
    // the resource xq_sql_trace.
    int (*init)(void);
    int (*change_sql_trace)(void);
    // SQL_MESSAGE: reads and runs the view stream (may assign the view id),
    // and writes the answer.
    int (*from_client)(Stream *stream, int32_t *view_id, int32_t session_id);
    int (*to_client)(Stream *stream);
    // Between requests: the block the next fetch of the last query asks
    // for, built while `idle` answers true.
    int (*read_ahead)(bool (*idle)(void *), void *argument);
    // Internal queries of the framework (see the query server's
    // get_query_id ... close_query), and the close of every internal query
    // a session table owns.
    int (*get_query_id)(DbsAttachedTable *owner, const void *key, unsigned char **extra);
    int (*build_query)(int32_t *id, const void *key, DbsTableDD *table, DbsColumn **where_columns, int n_where,
                       DbsAttachedTable *owner, int compnr, unsigned char **extra, int flags);
    int (*build_query_select_all)(int32_t *id, DbsTableDD *table, DbsAttachedTable *owner, int compnr, int flags);
    int (*mark_query_id_for_reuse)(DbsAttachedTable *owner, int32_t id);
    int (*bind_query)(int32_t id, DbsColumn **columns, const unsigned char *values, int n, unsigned char *workspace);
    int (*exec_query)(int32_t id, int compnr);
    int (*fetch_query)(int32_t id, unsigned char *row);
    int (*break_query)(int32_t id);
    int (*close_query)(int32_t id);
    int (*close_table_queries)(DbsAttachedTable *table);
    // The update buffer of a table: a result set of the 12-byte header and
    // the row image per row. `append_updates` expands the client's reduced
    // rows of `table` (a block of the 32-bit byte length, the 32-bit row
    // count and the rows) into it and counts them in *got: 0 when the block
    // was read to its end, 1 when it could not be read, -1 with dbs_errno
    // 501 when a row found no room.
    Rds *(*open_update_buffer)(int row_length, int mal_id);
    int (*append_updates)(Rds *buffer, const DbsTableDD *table, const unsigned char *block, int32_t *got);
    int (*start_get_seq)(Rds *rds);
    int (*get_seq)(Rds *rds, unsigned char *row);
    int (*reset)(Rds *rds, int force);
    int (*close)(Rds *rds);
};

// Installs the query server's table (kept by pointer; null puts the
// neutral one back); returns the previous.
const DbsQueryServerHooks *dbs_set_query_server_hooks(const DbsQueryServerHooks *hooks);
// The installed table, or the neutral one: never null.
const DbsQueryServerHooks *dbs_query_server(void);
