// Database sessions (transactions) as the virtual machine uses them, and the
// document-management override of the permission checks.
//
// A session is a client transaction known by an id 1..255 (dbc_client.h):
// a stopped id is free again, and a later start with the same name gets the
// same record back.
#pragma once

// A transaction id for `name` (0 with vdb_errno 525 when all are in use).
int vdb_start_session(const char *name);
// Ends the use of id `id`; -1 with vdb_errno 518 for an id not in use.
int vdb_stop_session(int id);
// Switches the document-management override of the permission checks.
void init_dms_overrules_ams(int on);
// The override's current setting.
int dms_overrules_ams(void);
