// Handlers of the requests whose readers do the work: dictionaries, roles
// and company maps. The handlers themselves only confirm; the readers come
// with the payload formats (until then the loop ends the connection when one
// of these types arrives).
#include "lib/dbs/dbs.h"

int dbs_read_ddinfo(DbRequest *) { return 0; }
int dbs_permission(DbRequest *) { return 0; }
int dbs_compnrs(DbRequest *) { return 0; }
