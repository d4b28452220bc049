// The audit server's driver operations (the DBMS layer of dbdrv_aud).
#pragma once

#include <cstdint>

struct DbsServer;
struct DbsSession;
struct DbsCursor;
struct DbAuditEntry;

int audit_attach_server(DbsServer *server);
int audit_detach_server(DbsServer *server);
int audit_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length);
int audit_attach_session(DbsSession *session);
int audit_detach_session(DbsSession *session);
int audit_attach_cursor(DbsCursor *cursor);
int audit_detach_cursor(DbsCursor *cursor);
int audit_exec_row(DbsCursor *cursor, int32_t action, int32_t argument);
int audit_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument);
int audit_exec_db(DbsSession *session, int32_t action);
int audit_commit(DbsSession *session);
int audit_abort(DbsSession *session);
int audit_handle_ddinfo(void *session, void *table, void *storage);
int audit_map_column(void *request, void *column, void *unused);
// The tables the session's last commit wrote (table, company, sequence,
// offset), for the commit's reply; the list lives until the next call.
int dbms_audit_commit_entries(DbsSession *session, DbAuditEntry **list);
