// The administration tools have no driver log and no diagnostic block: the
// information-file layer they share with the drivers reports through these,
// and a tool reports every outcome in its own result line instead. Compiled
// into each tool program, where they take the place of the driver's.
//
// dbs_flush_message keeps the driver's result (-1): the information-file
// layer returns it for a failed step, which must stay a failure.
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"

void dbs_printf(const char *, ...) {}
void dbs_new_message(const char *, int, const char *) {}
int dbs_mesg(const char *, ...) { return 0; }
int dbs_flush_message(const char *, int) { return -1; }

// The driver start-up names the DBMS layer's set-up; a tool never starts
// the driver framework, whose module holds the error number it shares.
#include "lib/dbs/dbs.h"
int db_initialize_driver(DbsServer *) { return -1; }
