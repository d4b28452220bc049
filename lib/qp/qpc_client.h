// The database client's services to the query compiler: the transactions
// a query names, the client's settings, and the requests that carry views,
// dictionaries and buffered updates to the drivers. The client sits above
// the compiler and installs its table when it starts; until then (a program
// that compiles queries without a client) the compiler runs as if no client
// were logged on: no transactions (a transaction's timeout is refused with
// 518), every setting 0, no driver session for a view (the compiler reports
// the missing driver), and a request fails with 508 ("Not logged on to a
// database") before anything is sent.
#pragma once

#include <cstdint>

struct DatabaseView;
struct DbServer;
struct DbSession;
struct MissingDictionaryEntry;
struct QpcDriverSession;
struct ServerLink;

struct QpcClientHooks {
    // The name of transaction id, or null when it has none or is unknown.
    const char *(*trans_name)(int id);
    // vdb_get_default_query_timeout: 0 with *seconds set, or -1 with 518.
    int (*get_default_query_timeout)(int id, int *seconds);
    // dbc_set_resource_mutfun: 0, or -1 when there is no such resource.
    int (*set_resource_mutfun)(const char *name, void (*function)(void));
    // The client resources the compiler reads.
    int32_t (*xq_sql_trace)(void);
    int32_t (*dbcinit)(void);
    int32_t (*rds_full)(void);
    // Non-zero once the program has switched reference checks off.
    int (*references_disabled)(void);
    // The requests: vdb_sql_get_server (0 with the session and its driver,
    // or -1), vdb_exec_sql, vdb_send_dd_to_server and flush_updates of the
    // client (0 or a count, or -1 with vdb_errno set).
    // The driver's id of a database session.
    int32_t (*session_id)(const DbSession *session);
    int (*sql_get_server)(ServerLink *link, int id, DbSession **session_out, DbServer **server_out, int flags);
    int (*exec_sql)(DbServer *server, DbSession *session, DatabaseView *view, QpcDriverSession *driver_session,
                    int32_t *view_id, void *dd_buffer);
    int (*send_dd_to_server)(DbSession *session, int count, const MissingDictionaryEntry *list, int compnr);
    int (*flush_updates)(DbSession *session);
    // vdb_send_fetch_ahead and vdb_take_in_fetch_ahead: a view's next fetch
    // sent before its rows are needed, and its reply read (0, or -1).
    int (*send_fetch_ahead)(DbServer *server, DbSession *session, DatabaseView *view,
                            QpcDriverSession *driver_session, int32_t *view_id);
    int (*take_in_fetch_ahead)(DbServer *server);
};

// Installs the client's table (kept by pointer; null puts the defaults
// back); returns the previous one (null when none was installed).
const QpcClientHooks *qpc_set_client_hooks(const QpcClientHooks *hooks);
// The installed table, or the defaults; never null, every entry set.
const QpcClientHooks *qpc_client(void);
