// First versions of the calls into the driver's later parts (see the
// header): each answers what its callers may rely on now.
#include "lib/dbs/dbs_later.h"

#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"

int dbs_prof_init(void) { return 0; }
int dbs_stat_init(void) { return 0; }
void dbs_prof_exit(void) {}
void dbs_stat_exit(void) {}

int dbs_alter_table(DbsSession *, DbsTableDD *, DbsTableDD *, const char *, int32_t) { return 3; }

// qps_init and close_query belong to the query server (library qp_server).
