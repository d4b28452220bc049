// First versions of the calls into the driver's later parts (see the
// header): each answers what its callers may rely on now.
#include "lib/dbs/dbs_later.h"

#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"

// qps_init and close_query belong to the query server (library qp_server).
