// The database client's side of the trace: the link through which the
// trace reaches every attached driver (an environment or resource
// assignment as EXE_SYSTEM code 1), and the session and transaction records
// of the client's sessions on its drivers. The hooks are called only while
// their kind's trace state is not 0, so an untraced client pays one test.
#include "lib/dbc/dbc_client.h"

#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"
#include "lib/dbc/dbc_trace.h"

#include <cstring>
#include <vector>

// EXE_SYSTEM code 1: resource settings for the driver, which puts a text it
// does not accept as a setting into its environment.
static constexpr int DBC_SYSTEM_SETTINGS = 1;

static int dbc_trace_exec(void *connection, int kind, const char *text, int length)
{
    auto *server = static_cast<DbServer *>(connection);
    if (!server || kind != VLAT_EXEC_SETENV || !text || length < 0) return -1;
    // A driver not started yet gets the settings when it is attached.
    if (!server->out) return 0;
    // The exchange fills the buffer with the reply's block.
    std::vector<unsigned char> message(text, text + length);
    message.resize(size_t(length) < DB_BLOCK_MAX ? DB_BLOCK_MAX : size_t(length));
    int len = length;
    return vdb_do_exec_server(server, DBC_SYSTEM_SETTINGS, message.data(), &len);
}

static void dbc_trace_each(VlatServerVisitor visit, void *argument)
{
    for (DbServer *srv = vdb_info.servers; srv; srv = srv->next)
        if (srv->out) visit(srv, argument);
}

static const VlatServerLink dbc_trace_link = {
    .exec_server = dbc_trace_exec,
    .each_server = dbc_trace_each,
};

void dbc_trace_install(void) { vlat_set_server_link(&dbc_trace_link); }

void dbc_trace_new_server(DbServer *server)
{
    if (server) vlat_proc_new_server(server);
}

static bool dbc_sess_on() { return vlat_get_state(VLAT_KIND_SESS) != 0; }
static bool dbc_trans_on() { return vlat_get_state(VLAT_KIND_TRANS) != 0; }

void dbc_trace_session_start(const char *name, int id, bool renamed)
{
    if (!dbc_sess_on()) return;
    if (renamed) vlat_sess_rename(name, id);
    else vlat_sess_start(name, id);
}

void dbc_trace_session_stop(int id)
{
    if (dbc_sess_on()) vlat_sess_stop(id);
}

void dbc_trace_vdb_session(const DbSession *s, bool start)
{
    if (!dbc_sess_on() || !s || !s->server) return;
    int id = s->transaction ? s->transaction->id : 0;
    if (start) vlat_sess_vdb_start(id, uint32_t(s->server->host_id), s->server->pid, s->session_id);
    else vlat_sess_vdb_stop(id, uint32_t(s->server->host_id), s->server->pid, s->session_id);
}

// Commit (1) and abort (3) of one driver session: the record before the
// exchange, held when the transaction threshold is on; `after` checks it.
void dbc_trace_vdb_db(const DbSession *s, int action, bool after)
{
    int code = action & 0xFF;
    if ((code != 1 && code != 3) || !dbc_trans_on() || !s || !s->server) return;
    int subtype = code == 1 ? 3 : 4;
    if (after) {
        vlat_threshold_check(VLAT_KIND_TRANS, subtype);
        return;
    }
    int id = s->transaction ? s->transaction->id : 0;
    if (code == 1) vlat_trans_vdb_commit(id, uint32_t(s->server->host_id), s->server->pid, s->session_id);
    else vlat_trans_vdb_abort(id, uint32_t(s->server->host_id), s->server->pid, s->session_id);
}

void dbc_trace_transaction(int id, int action, bool after, bool failed)
{
    bool commit = action == 1 || action == 7, abort = action == 3 || action == 8;
    if ((!commit && !abort) || !dbc_trans_on()) return;
    if (!after) {
        if (commit) vlat_trans_commit(id);
        else vlat_trans_abort(id);
        return;
    }
    vlat_threshold_check(VLAT_KIND_TRANS, commit ? VLAT_TRANS_COMMIT : VLAT_TRANS_ABORT);
    if (commit && failed) {
        vlat_trans_commit_failed(id);
        vlat_trans_abort(id);
        vlat_threshold_check(VLAT_KIND_TRANS, VLAT_TRANS_ABORT);
    }
}
