// Calls the sessions, cursors and dictionaries make into parts of the
// driver that later grow: row actions,
// alter-table analysis and the
// query server. Each keeps its call; its
// body does the least that the callers need today.
#pragma once

#include <cstdint>

#include "lib/dbs/dbs.h"

struct DbsTableDD;
struct DbsAttachedTable;
struct DbsStorageInfo;

// Clear (kind 5) or drop (6) after deleting every row with its cascades.
int do_act_handle_table(DbsAttachedTable *table, int32_t flags, int kind);
// The buffered-update path still names the session it tolerates for.
inline int handle_dbs_errno(DbsSession *, int32_t flags) { return handle_dbs_errno(flags); }
// Role permissions: dbs_roles.h.
#include "lib/dbs/dbs_roles.h"
// Profiling and statistics: dbs_prof.h, dbs_stat.h.
#include "lib/dbs/dbs_prof.h"
#include "lib/dbs/dbs_stat.h"
// The query server of the SQL requests (library qp_server, above the
// framework), which the framework reaches only through its table of entry
// points; its start at attach-server and the close of a session table's
// internal queries are declared for the programs that call them directly.
#include "lib/dbs/dbs_qserver.h"
int qps_init(void);
int qps_change_xq_sql_trace(void);
int close_query(DbsAttachedTable *table);
