// The 4GL database built-ins and the one error policy every failed
// database call of a 4GL program goes through, with the transaction each
// 4GL process works in.
//
// Per process the module keeps (beside the process record's transaction
// id, mode and master) the last database error, the child-transaction flag
// and the saved row- and table-action state; that state goes when the
// process's table records are freed at its end.
#pragma once

#include <cstdint>

struct ProcessHeader;
struct PrTable;

// Makes sure the process has a transaction: 0, or -1 after a fatal error.
int check_or_set_transaction_id(ProcessHeader *process);
// The error policy for a failed call on a table (kinds 1 row action,
// 2 table action, 3 database action, 4 db.bind, 5 db.permission,
// 6 SQL statement); the result is always 0.
int handle_error(const char *table_name, int company, int error, int action, int flags, int kind);
int check_error(const char *table_name, int company, int error, int action, int flags, int bypass, int kind);
// The policy for an SQL statement (kind 6, no table).
int handle_vdb_sql_error(int action);
// Start-up: reads MAX_RETRY and TEST_RETRY; called once by the VM's main.
void init_db_funcs(void);
// TEST_RETRY's value (0 = off).
int check_test_retry(void);
// The transaction shared by every process that works without one, started
// once as "vshell(main)"; 0 until then.
extern int session_id_notrans;
// What the profiler is timing: the table of the running row action and the
// running commit or abort ("commit  ", "abort   ").
extern char db_current_table[16];
extern char db_db_current_operation[16];

// The retry settings (MAX_RETRY, TEST_RETRY and whether the current
// transaction is armed for the retry test: 0, 1, or -1 retried enough).
extern int max_retry;
extern int test_retry;
extern int test_retry_on;

// Texts of the policy's messages: the first 8 characters of the table and
// the company as "%03d" ("<unknwn>" without a table), and the name of the
// command of a kind and action. Both in a static buffer.
const char *make_table_name(const char *table_name, int company);
const char *get_command_desc(int kind, int action);

// Non-zero when the last policy decision jumped to the retry point: the
// built-in then writes no result (the interpreter goes on at the point).
int vdb_retry_jumped(void);

// The transaction part of a process's end: a process that still has an
// active transaction (and table records) aborts it with a message, one that
// only started it commits it. Called by free_all_pr_tables.
void vdb_end_transaction_of_process(ProcessHeader *process);
// Drops the module's per-process state at the process's end.
void vdb_forget_process(ProcessHeader *process);

// The 4GL database built-ins (fun_tbl).
int db_r_first(int argc);
int db_r_last(int argc);
int db_r_next(int argc);
int db_r_prev(int argc);
int db_r_gt(int argc);
int db_r_gt_eq(int argc);
int db_r_equal(int argc);
int db_r_curr(int argc);
int db_r_less(int argc);
int db_r_eqle(int argc);
int db_delete(int argc);
int db_insert(int argc);
int db_update(int argc);
int db_check_row_changed(int argc);
int db_create_index(int argc);
int db_drop_index(int argc);
int db_change_order(int argc);
int db_create_table(int argc);
int db_lock_table(int argc);
int db_table_begin_import(int argc);
int db_table_end_import(int argc);
int db_table_statistics(int argc);
int db_clear_table(int argc);
int db_drop_table(int argc);
int db_nr_rows(int argc);
int db_commit(int argc);
int db_set_transaction_readonly(int argc);
int db_abort_transaction(int argc);
int db_flush(int argc);
int db_transaction_is_on(int argc);
int db_set_notransaction(int argc);
int db_set_transaction(int argc);
int db_set_child_transaction(int argc);
int db_get_child_transaction(int argc);
int db_max_retry(int argc);
int db_bind(int argc);
int db_unbind(int argc);
int db_error(int argc);
int db_error_message(int argc);
int db_detail_error(int argc);
int db_get_physical_compnr(int argc);
int db_set_to_default(int argc);
int db_check_row_domains(int argc);
int db_indexinfo(int argc);
int db_nr_indices(int argc);
int db_fys_length(int argc);
int db_get_old_row(int argc);
int db_record_to_columns(int argc);
int db_columns_to_record(int argc);
int db_schedule(int argc);

// The row action code of a base code in a mode (1 locked, 2 delayed lock,
// 3 inside a retryable transaction); *lock becomes 1 for modes 1 and 2.
int get_row_action(int code, int mode, int *lock);
// The value of the table's "<table>._compnr" field, -1 when it has none.
int get_compnr_from_symbol(PrTable *entry);
