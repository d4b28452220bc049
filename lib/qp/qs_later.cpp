// First versions of the query server's calls into parts that come later:
// the database's update handling and the plan dump. Each keeps the call its caller makes and
// answers what the caller may rely on now.
#include "lib/dbs/dbs.h"
#include "lib/qp/qs_int.h"

int driver_handle_update_query(QpsQuery *) { return -1; }
int qps_break_update(QpsQuery *) { return 0; }
int qps_close_update(QpsQuery *) { return 0; }
void qps_print_plan(QpsQuery *) {}
