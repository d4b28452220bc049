// First versions of the query server's calls into parts that come later:
// role permissions (which allow everything), the database's update
// handling and the plan dump. Each keeps the call its caller makes and
// answers what the caller may rely on now.
#include "lib/dbs/dbs.h"
#include "lib/qp/qs_int.h"

int qps_compnr_permissions(QpsQuery *) { return 0; }
int qps_sql_action_allowed(QpsQuery *) { return 2; }
int driver_handle_update_query(QpsQuery *) { return -1; }
int qps_break_update(QpsQuery *) { return 0; }
int qps_close_update(QpsQuery *) { return 0; }
void qps_print_plan(QpsQuery *) {}
