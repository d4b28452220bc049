// Request handlers of table cursors, table actions, single-row reads and
// buffered updates.
//
// First version: every request answers "Not implemented" (215) until the
// driver keeps table cursors.
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"

int dbs_exec_table(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_table"); }
int dbs_exec_read_eq(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_read_eq"); }
int dbs_exec_update(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_update"); }
