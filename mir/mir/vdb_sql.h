// Embedded SQL of 4GL programs: the sql.* built-ins over the query
// interface, the callbacks through which queries reach the program's
// variables, and the per-process list of query handles.
//
// A query handle is the object id (kind 1) of the `SqlQuery` in the
// process's id table; the process keeps one entry per parsed query in its
// `sql_queries` list, newest first, with the query's retry state:
//   -3 no retry clause; -2 not executed yet (or broken); -1 position saved
//   at a commit; else the retry level of its last execution.
// Invariants: only queries on the process's own list are ever handed to the
// query interface, so a handle of another process (or a closed one) is
// refused before it can reach a freed query.
#pragma once

#include <cstdint>

struct ProcessHeader;
struct SqlQuery;

// One parsed query of a process (zero-filled, freeable, in the process's
// memory).
struct SqlListEntry {
    SqlListEntry *next;
    SqlQuery *query;
    int32_t retry_state;
    int32_t position_saved;   // a commit saved its position since its last start
};

// The sql.* built-ins (results are longs).
int mir_sql_parse(int argc);
int mir_sql_select_bind(int argc);
int mir_sql_bind_input(int argc);
int mir_sql_exec(int argc);
int mir_sql_fetch(int argc);
int mir_sql_break(int argc);
int mir_sql_close(int argc);
int mir_sql_get_error(int argc);
int mir_sql_set_rds_full(int argc);

// Installs the query interface's callbacks; called once by the VM's main.
void init_sql_funcs(void);
// After a successful commit: the queries of a process with a retry point
// save their current position. 0, or -1 without a retry point.
int mir_sql_save_retry(void);
// At the end of a 4GL process: its queries are closed, newest first.
void close_sql_list(ProcessHeader *process);
// The current process's entry of a query, or null.
SqlListEntry *get_sql_list(SqlQuery *query);

// The callbacks (codes of SqlCallbackCode).
void mir_sql_error(int line, const char *text);
int mir_sql_fill_cols(void);
void *mir_sql_crt_extvar(const char *name, int kind, void **table, int *size, int mal_id);
int mir_sql_get_extvar(void *variable, void *value, int *kind, int *length);
void mir_sql_put_extvar(void *variable, const void *data, int type, int length, const int *info);
int32_t mir_sql_for_update(void *table, unsigned char *row, int unused, int32_t lock_info);
