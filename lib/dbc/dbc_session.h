// Database sessions (transactions) of the client and the document-management
// override of the permission checks.
//
// Without a database a session is only a name with an id: ids are handed
// out from 1, the same name gets the same id again, and stopping forgets it.
#pragma once

// A session id for `name`, reused when the name exists.
int vdb_start_session(const char *name);
// Ends session `id`; unknown ids are ignored.
void vdb_stop_session(int id);
// Switches the document-management override of the permission checks.
void init_dms_overrules_ams(int on);
// The override's current setting.
int dms_overrules_ams(void);
