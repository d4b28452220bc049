// Request handlers of the server, its sessions and its system messages.
//
// This first version answers the requests whose work belongs to sessions,
// cursors, dictionaries and the query server with "Not implemented" (215);
// what stands: detaching an unattached server, and the system messages a
// client sends first (code 3, the echo, and code 5, the version check).
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"

// The client's protocol version; a client matches when its version ORed
// with 0xA0 gives this.
static constexpr int32_t DBS_PROTOCOL_VERSION = 0x2AC;

static int dbs_not_implemented(const char *file, int line, const char *what)
{
    return dbs_exception(file, line, DBS_EXC_NOT_IMPLEMENTED | DBS_EXC_FLUSH, 1, DBS_ARG_STR, what);
}
#define DBS_NOT_IMPLEMENTED(what) dbs_not_implemented(__FILE__, __LINE__, what)

int detach_server(DbsServer *server)
{
    if (!server || !(server->state & DBS_STATE_ATTACHED))
        return 0;
    dbms_detach_server(server);
    server->state &= ~DBS_STATE_ATTACHED;
    return 0;
}

int dbs_attach_server(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_attach_server"); }
int dbs_detach_server(DbRequest *) { return detach_server(dbs_server); }
int dbs_attach_session(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_attach_session"); }
int dbs_detach_session(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_detach_session"); }
int dbs_exec_table(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_table"); }
int dbs_exec_db(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_db"); }
int dbs_exec_session(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_session"); }
int dbs_read_ddinfo(DbRequest *) { return 0; }
int dbs_permission(DbRequest *) { return 0; }
int dbs_sql(DbRequest *) { return 0; }
int dbs_exec_update(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_update"); }
int dbs_exec_read_eq(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_read_eq"); }
int dbs_compnrs(DbRequest *) { return 0; }
int dbs_exec_alter_table(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_alter_table"); }

const DbsHandler msg_type_fun_tbl[DB_REQUEST_TYPES] = {
    dbs_attach_server, dbs_detach_server, dbs_attach_session, dbs_detach_session,
    dbs_exec_table,    dbs_exec_db,       dbs_exec_session,   dbs_exec_server,
    dbs_read_ddinfo,   dbs_permission,    dbs_sql,            dbs_exec_update,
    dbs_exec_read_eq,  dbs_compnrs,       dbs_exec_alter_table,
};

int vdb_exec_server(DbsServer *server, int32_t code, unsigned char **block, uint16_t *length)
{
    switch (code) {
    case 3:
        return 0;
    case 5: {
        if (*length < 4)
            return dbs_errno = DBS_VERSION, -1;
        const unsigned char *b = *block;
        int32_t version = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 |
                                               static_cast<uint32_t>(b[1]) << 16 |
                                               static_cast<uint32_t>(b[2]) << 8 | b[3]);
        if ((version | 0xA0) != DBS_PROTOCOL_VERSION) {
            log_mesg(__FILE__, __LINE__, "version", 0, "Different versions of client (%d) and server (%d)",
                     version, DBS_PROTOCOL_VERSION);
            dbs_errno = DBS_VERSION;
            return -1;
        }
        return 0;
    }
    default:
        return DBS_NOT_IMPLEMENTED("vdb_exec_server");
    }
}
