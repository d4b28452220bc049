// Entry points of the Informix modules that come later. The slot
// operations answer "Not implemented"; the entry points of the statement
// entries, the Level-2 cursors and the statement cache, which sessions and
// transactions call on every path, have nothing to release yet and succeed.
#include "servers/INFORMIX_1/inf_later.h"

#include <cstdio>
#include <cstring>

#include "lib/al_1/log.h"

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/INFORMIX_1/inf.h"

int informix_open_cursor(void *, void *, void *) { return DBS_NOT_IMPLEMENTED("informix_open_cursor"); }
int informix_close_cursor(void *, void *, void *) { return 0; }
int informix_exec_cursor(void *, void *, void *) { return DBS_NOT_IMPLEMENTED("informix_exec_cursor"); }
int informix_fetch_cursor(void *, void *, void *) { return DBS_NOT_IMPLEMENTED("informix_fetch_cursor"); }
int informix_break_cursor(void *, void *, void *) { return DBS_NOT_IMPLEMENTED("informix_break_cursor"); }
int inf_map_type_spec(void *, void *, void *) { return DBS_NOT_IMPLEMENTED("inf_map_type_spec"); }
// 1: the database cannot take the condition (the query server evaluates it).
int inf_supports_expression(void *, void *, void *) { return 1; }
int inf_fill_mod_opr(void *, void *, void *) { return DBS_NOT_IMPLEMENTED("inf_fill_mod_opr"); }
void set_dbs_driver(DriverFunctionTable *) {}

// ---------------------------------------------------------------- statement entries

void reset_use_stamps(DbsSession *) {}
void informix_free_l2_cursors(InformixSessionInfo *) {}
void free_stmt_pool(InformixSessionInfo *) {}
