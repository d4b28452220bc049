// The driver's process-wide records: its error number and its server
// record, in a module of their own, apart from the start-up that calls the
// DBMS layer. The programs that share them without serving requests (the
// administration tools, the audit-trail tool over the audit server's
// packing layer) link only this of the start-up.
#include "lib/dbs/dbs.h"

int32_t dbs_errno = 0;
DbsServer static_server;
DbsServer *dbs_server = nullptr;
int32_t SERVER_LEVEL = 0;
