// The 4GL database built-ins and the database error policy (first form:
// every process works without a transaction and errors are handed back).
#include "mir/mir/vdb_fun.h"

int session_id_notrans;

int check_or_set_transaction_id(ProcessHeader *) { return 0; }
int handle_error(const char *, int, int, int, int, int) { return 0; }
int check_error(const char *, int, int, int, int, int, int) { return 0; }
int handle_vdb_sql_error(int) { return 0; }
void init_db_funcs(void) {}
int check_test_retry(void) { return 0; }
