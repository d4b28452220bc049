// The hand-off of SQL requests to the query server: its reader passes the
// query stream on, the handler only confirms. The query server comes later;
// until then the loop ends the connection when a query stream arrives.
#include "lib/dbs/dbs.h"

int dbs_sql(DbRequest *) { return 0; }
