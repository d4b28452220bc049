// Entry points of the Informix modules that come later: the data layer
// needs no driver record yet.
#include "servers/INFORMIX_1/inf_later.h"

#include "lib/dbs/dbs.h"
#include "servers/INFORMIX_1/inf.h"

void set_dbs_driver(DriverFunctionTable *) {}
