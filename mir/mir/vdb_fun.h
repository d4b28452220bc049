// The 4GL database built-ins and the one error policy every failed
// database call of a 4GL program goes through, with the transaction each
// 4GL process works in.
#pragma once

struct ProcessHeader;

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
