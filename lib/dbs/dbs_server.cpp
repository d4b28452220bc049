// Request handlers of the server, its sessions, transactions and system
// messages.
//
// This first version answers the requests whose work needs sessions and
// dictionaries with "Not implemented" (215); what stands: detaching an
// unattached server, and the system messages a client sends first (code 3,
// the echo, and code 5, the version check).
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"

// The client's protocol version; a client matches when its version ORed
// with 0xA0 gives this.
static constexpr int32_t DBS_PROTOCOL_VERSION = 0x2AC;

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
int dbs_exec_db(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_db"); }
int dbs_exec_session(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_session"); }
int dbs_exec_alter_table(DbRequest *) { return DBS_NOT_IMPLEMENTED("dbs_exec_alter_table"); }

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
