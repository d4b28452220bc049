// First versions of the query server's calls into parts that come later:
// the plan (which fails, so a query past its link ends as a failed plan),
// rows, views and cursors, role permissions (which allow everything), the
// database's update handling, and the search tables. Each keeps the call
// its caller makes and answers what the caller may rely on now.
#include "lib/dbs/dbs.h"
#include "lib/qp/qs_int.h"

int complete_sql(QpsQuery *)
{
    dbs_errno = DBS_ILLEGAL_STATE;
    qps_error("Query evaluation is not available in this driver");
    return -1;
}

int count_star_optim(QpsQuery *) { return 0; }
int fetch_count_star(QpsQuery *) { return -1; }
int get_next_from_query(QpsQuery *) { return -1; }
int qps_compnr_permissions(QpsQuery *) { return 0; }
int qps_sql_action_allowed(QpsQuery *) { return 2; }
int driver_handle_update_query(QpsQuery *) { return -1; }
int qps_break_update(QpsQuery *) { return 0; }
int qps_close_update(QpsQuery *) { return 0; }
void qps_detach_cursors(QpsQuery *) {}
void qps_reset_views(QpsQuery *) {}
void qps_search_init(void) {}
void qps_print_plan(QpsQuery *) {}
