// The database client's table of services to the query compiler (see
// qpc_client.h) and the defaults that stand in until the client installs
// its own: the answers of a client that is not logged on.
#include "lib/qp/qpc_client.h"

#include "lib/al_1/log.h"

namespace {

// "Not logged on to a database": what the client answers before logon.
constexpr int QPC_NOT_LOGGED_ON = 508;
// "Invalid session code specified": no transaction has the id.
constexpr int QPC_INVALID_SESSION = 518;

int qpc_no_client(void)
{
    vdb_errno = QPC_NOT_LOGGED_ON;
    return -1;
}

const char *qpc_no_trans_name(int) { return nullptr; }
int qpc_no_query_timeout(int, int *)
{
    vdb_errno = QPC_INVALID_SESSION;
    return -1;
}
// Without a client no resource exists to attach a function to.
int qpc_no_resource_mutfun(const char *, void (*)(void)) { return -1; }
int32_t qpc_no_setting(void) { return 0; }
int qpc_no_references_disabled(void) { return 0; }
// No session exists without a client; an id of none.
int32_t qpc_no_session_id(const DbSession *) { return 0; }
int qpc_no_sql_get_server(ServerLink *, int, DbSession **session_out, DbServer **server_out, int)
{
    // No transaction, so no session: the caller reports the missing driver.
    if (session_out) *session_out = nullptr;
    if (server_out) *server_out = nullptr;
    return -1;
}
int qpc_no_exec_sql(DbServer *, DbSession *, DatabaseView *, QpcDriverSession *, int32_t *, void *)
{
    return qpc_no_client();
}
int qpc_no_send_dd(DbSession *, int, const MissingDictionaryEntry *, int) { return qpc_no_client(); }
int qpc_no_flush_updates(DbSession *) { return qpc_no_client(); }
int qpc_no_send_fetch_ahead(DbServer *, DbSession *, DatabaseView *, QpcDriverSession *, int32_t *)
{
    return qpc_no_client();
}
int qpc_no_take_in_fetch_ahead(DbServer *) { return qpc_no_client(); }

const QpcClientHooks qpc_no_client_hooks = {
    .trans_name = qpc_no_trans_name,
    .get_default_query_timeout = qpc_no_query_timeout,
    .set_resource_mutfun = qpc_no_resource_mutfun,
    .xq_sql_trace = qpc_no_setting,
    .dbcinit = qpc_no_setting,
    .rds_full = qpc_no_setting,
    .references_disabled = qpc_no_references_disabled,
    .session_id = qpc_no_session_id,
    .sql_get_server = qpc_no_sql_get_server,
    .exec_sql = qpc_no_exec_sql,
    .send_dd_to_server = qpc_no_send_dd,
    .flush_updates = qpc_no_flush_updates,
    .send_fetch_ahead = qpc_no_send_fetch_ahead,
    .take_in_fetch_ahead = qpc_no_take_in_fetch_ahead,
};

const QpcClientHooks *qpc_client_hooks = nullptr;

}  // namespace

const QpcClientHooks *qpc_set_client_hooks(const QpcClientHooks *hooks)
{
    const QpcClientHooks *previous = qpc_client_hooks;
    qpc_client_hooks = hooks;
    return previous;
}

const QpcClientHooks *qpc_client(void) { return qpc_client_hooks ? qpc_client_hooks : &qpc_no_client_hooks; }
