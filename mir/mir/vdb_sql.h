// Embedded SQL of 4GL programs: the sql.* built-ins over the query
// interface, the callbacks through which queries reach the program's
// variables, and the per-process list of query handles.
#pragma once

struct ProcessHeader;
struct SqlQuery;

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
// save their current position.
int mir_sql_save_retry(void);
// At the end of a 4GL process: its queries are closed, newest first.
void close_sql_list(ProcessHeader *process);

// compnr.check(company): whether the company exists in the company table.
int bi_compnr_check(int argc);
