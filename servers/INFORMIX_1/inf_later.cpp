// Entry points of the Informix modules that come later: the push-down
// question answers that the database takes no condition, and the data
// layer needs no driver record yet.
#include "servers/INFORMIX_1/inf_later.h"

#include "lib/dbs/dbs.h"
#include "servers/INFORMIX_1/inf.h"

// 1: the database cannot take the condition (the query server evaluates it).
int inf_supports_expression(void *, void *, void *) { return 1; }
void set_dbs_driver(DriverFunctionTable *) {}
