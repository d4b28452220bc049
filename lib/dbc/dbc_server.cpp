// The client's side of every driver process (see dbc_client.h): starting or
// reaching a driver, its opening requests, one request exchange, sessions,
// and the answers to a driver that lacks dictionaries (513) or the company
// mapping (519).
#include "lib/dbc/dbc_audit.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/compnr/compnr.h"
#include "lib/dbc/dbc_commu.h"
#include "lib/dbc/dbc_roles.h"
#include "lib/dbc/dbc_trace.h"
#include "lib/vlat/vlat.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/nw_1/ipc.h"
#include "lib/qp/qp.h"
#include "lib/qp/qp_rds.h"

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <ctime>
#include <new>
#include <string>
#include <vector>

// Carries requests to the drivers over a pair of streams per driver and reads their answers, with
// one shared request record for both directions. A caller fills commu and client_commu writes,
// flushes and reads it back, so the answer overwrites the request and must be copied out before
// the next exchange. SQL_MESSAGE splits this into a send and a later read, which lets a fetch go
// out before its rows are wanted; that reply has to be taken in before anything else is read from
// the same driver. Row changes collect per session and table until flush_updates sends them.
DbRequest commu;

void (*dbc_profile_callback_get(void))(int);
static void (*dbc_profile_callback())(int) { return dbc_profile_callback_get(); }

// Handed to IpcSetOnTermination by value when a driver is attached, so a handler set later reaches
// such a driver only through the read failures that call this variable directly.
static VdbDeathHandler dbc_death_handler = server_death;
// Both tables are indexed by request type and stay null until vdb_init_commu has run; client_commu
// answers 215 before that.
static const DbCommuFunction *dbc_send_funcs;
static const DbCommuFunction *dbc_get_funcs;
static int dbc_take_in_fetch_ahead(DbServer *server, bool report_death);

void server_death(Stream *, void *)
{
    log_mesg(__FILE__, __LINE__, "server_death", 0, "Detected server disconnection");
    std::exit(1);
}

// Null brings back server_death, which ends the process with exit code 1.
void vdb_set_server_death_handler(VdbDeathHandler handler) { dbc_death_handler = handler ? handler : server_death; }

int vdb_init_commu(void)
{
    dbc_send_funcs = client_send_commu_funcs();
    dbc_get_funcs = client_get_commu_funcs();
    return dbc_send_funcs && dbc_get_funcs ? 0 : -1;
}

static const char *dbc_type_name(int type)
{
    // Indexed by the request type code, so the order has to follow the values of the request
    // types; used for debug text only.
    static const char *names[DB_REQUEST_TYPES] = {
        "ATT_SERVER", "DET_SERVER", "ATT_SESSION", "DET_SESSION", "EXE_TBL_CNTR", "EXE_DB_CNTR", "EXE_SESSION",
        "EXE_SYSTEM", "DD_INFO_TABLE", "PERMISSION", "SQL_MESSAGE", "EXE_UPDATE", "EXE_ROW_CNTR", "SEND_COMPNR",
        "ALTER_TABLE",
    };
    return type >= 0 && type < DB_REQUEST_TYPES ? names[type] : "?";
}

// One complete exchange for the request in commu. The caller sets commu.type to a valid index of
// the function tables and fills the fields of that type. The result is 0 only when the driver's
// retval is 0; otherwise -1, with the retval in vdb_errno and still in commu, where callers test
// it for 513, 519 and 520.
int client_commu(DbServer *server)
{
    if (!server || !server->out || !server->in || !dbc_send_funcs) {
        vdb_errno = 215;
        return -1;
    }
    // The driver answers in the order it was asked. If a fetch sent ahead were still open, its
    // reply would be read below as the answer to this request.
    if (vdb_take_in_fetch_ahead(server) < 0) {
        vdb_errno = 215;
        return -1;
    }
    if (VDB_DEBUG & 2) std::fprintf(stderr, "-> %s to server %p\n", dbc_type_name(commu.type), static_cast<void *>(server));
    if (dbc_send_funcs[commu.type](&commu, server->out) < 0) return -1;
    if (sflush(server->out) < 0) {
        vdb_errno = 215;
        return -1;
    }
    // End of stream or a stream error means the connection is gone and goes to the death handler,
    // which by default does not return. Another read failure just gives -1.
    if (dbc_get_funcs[commu.type](&commu, server->in) < 0) {
        // The driver went away in the middle of the request.
        if (server->in->flags & (STREAM_EOF | STREAM_ERROR)) dbc_death_handler(server->in, nullptr);
        return -1;
    }
    // Set on success too, so a completed exchange clears an older error.
    vdb_errno = commu.retval;
    return commu.retval == 0 ? 0 : -1;
}

// ------------------------------------------------------------ payloads

namespace {

// Builds a payload with numbers most significant byte first and texts with their closing zero.
// Values are cut to the width written: u16(258) gives 01 02, and u16(-1) gives FF FF.
struct Bytes {
    std::vector<unsigned char> b;
    void u8(int v) { b.push_back(uint8_t(v)); }
    void u16(int v) { b.push_back(uint8_t(unsigned(v) >> 8)); b.push_back(uint8_t(v)); }
    void u32(int32_t v)
    {
        uint32_t u = uint32_t(v);
        for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(u >> s));
    }
    void text(const char *t) { b.insert(b.end(), t, t + std::strlen(t) + 1); }
    void raw(const void *p, size_t n) { b.insert(b.end(), static_cast<const unsigned char *>(p), static_cast<const unsigned char *>(p) + n); }
};

// Sends the bytes as the payload of a request of the given type. Other fields of commu keep what
// the exchange before left in them. The payload belongs to the caller and dies with it, so the
// pointer is cleared again before returning.
int dbc_payload_exchange(DbServer *server, int type, Bytes &payload)
{
    commu.type = uint8_t(type);
    commu.payload = payload.b.data();
    commu.payload_length = int(payload.b.size());
    int r = client_commu(server);
    commu.payload = nullptr;
    commu.payload_length = 0;
    return r;
}

}  // namespace

// Gives the position of a column in a zero-terminated list, found by its byte offset in the row.
// The dictionary payload uses it to turn columns into positions of the offset-ordered list. No
// match is logged as a corrupt dictionary and gives -1 with 512.
int srch_col_on_offset(DdColumn *const *columns, int offset)
{
    for (int i = 0; columns && columns[i]; ++i)
        if (columns[i]->offset == offset) return i;
    vdb_errno = 512;
    log_mesg(__FILE__, __LINE__, "DD corrupt", 0, "Cannot find column with offset %d", offset);
    return -1;
}

// Lays out a table's dictionary: nine name bytes, eight counts of two bytes, plain columns,
// combined columns, keys, relation words, reference records. The counts come first so that the
// reader knows how many records follow, which means the lists must be built before anything behind
// the name is written. Changing the order or the width of a field changes the protocol.
static void dbc_ddinfo_payload(Bytes &p, const DdTable *t, int compnr, int new_layout, int no_refs)
{
    char name[9] = {};
    std::memcpy(name, t->name, 8);
    // A capital first letter marks the new dictionary layout; vdb_send_dd_to_server reads the same
    // mark in the names a driver asks for.
    if (new_layout) name[0] = char(std::toupper((unsigned char)name[0]));
    p.raw(name, 9);
    // The plain columns go out in this order, and the parts of combined columns and keys as well
    // as the relations name a column by its position here, not by its place in the table.
    DdColumn **cols = sort_columns_by_offset(t, nullptr);
    int C = get_nr_columns(cols);
    std::vector<DdColumn *> combined;
    // A combined column is sent when it is not flagged DD_F_INDEX and has at least one part.
    for (int i = 0; i < t->column_count; ++i)
        if (t->columns[i].type == DD_COMBINED && !(t->columns[i].flags & DD_F_INDEX) && t->columns[i].parts &&
            t->columns[i].parts[0])
            combined.push_back(&t->columns[i]);
    // The relations become a flat word list: the number of groups, then for each group its size
    // and its columns. Two groups holding columns 0 and 1, 3 are stored as 2, 1, 0, 2, 1, 3 and
    // give six words, with the column numbers replaced by positions in cols.
    std::vector<int> rel;
    if (t->relations) {
        int groups = t->relations[0];
        rel.push_back(groups);
        const uint16_t *r = t->relations + 1;
        for (int g = 0; g < groups; ++g) {
            int n = *r++;
            rel.push_back(n);
            for (int k = 0; k < n; ++k) {
                int num = *r++;
                // A number beyond the table's columns has no position; its -1 travels as FF FF.
                rel.push_back(num < t->column_count ? srch_col_on_offset(cols, t->columns[num].offset) : -1);
            }
        }
    }
    // The reference records: the references that reach this table's rows,
    // then every reference of the table with its own column.
    std::vector<unsigned char> refs;
    int to_count = 0, from_count = 0;
    // Bit 1 is set when some reference has the value 1 in mode bits 2 to 4, bit 2 when some has it
    // in bits 5 to 7. For a mode of 0x24 both fields are 1 and flags becomes 3, after which the
    // loop has nothing more to find. With no_refs the flags and both reference counts stay 0.
    int flags = 0;
    if (!no_refs) {
        dbc_ddinfo_references(t, new_layout != 0, refs, &to_count, &from_count);
        for (int i = 0; i < t->to_count && flags != 3; ++i) {
            if (((t->to_refs[i].mode >> 2) & 7) == 1) flags |= 1;
            if (((t->to_refs[i].mode >> 5) & 7) == 1) flags |= 2;
        }
    }
    p.u16(C);
    p.u16(int(combined.size()));
    p.u16(t->key_count);
    p.u16(int(rel.size()));
    p.u16(compnr);
    p.u16(to_count);
    p.u16(from_count);
    p.u16(flags);
    for (int i = 0; i < C; ++i) {
        const DdColumn *c = cols[i];
        // The first nine characters of the column's name are left out; the combined columns below
        // do the same.
        p.text(c->name + 9);
        p.u16(c->length);
        p.u16(c->offset);
        p.u8(c->type);
        p.u8(c->flags);
        p.u8(c->elements);
        // A column without a domain is sent with 0 digits on both sides.
        p.u8(c->domain ? c->domain->digits_before : 0);
        p.u8(c->domain ? c->domain->digits_after : 0);
    }
    for (const DdColumn *c : combined) {
        // The list is allocated for this call and freed below; the columns it points to stay with
        // the dictionary.
        DdColumn **parts = list_column_columns(c, nullptr);
        p.text(c->name + 9);
        int n = get_nr_columns(parts);
        p.u16(n);
        for (int k = 0; k < n; ++k) p.u16(srch_col_on_offset(cols, parts[k]->offset));
        std::free(parts);
    }
    for (int k = 0; k < t->key_count; ++k) {
        const DdKey &key = t->keys[k];
        // Combined columns within a key are meant to be resolved to their plain parts here, as the
        // positions written below refer to the plain list only.
        DdColumn **parts = list_all_columns(nullptr, key.parts);
        p.u8(key.number);
        p.u8(key.duplicates);
        p.u8(key.active);
        int n = get_nr_columns(parts);
        p.u16(n);
        for (int i = 0; i < n; ++i) p.u16(srch_col_on_offset(cols, parts[i]->offset));
        std::free(parts);
    }
    for (int w : rel) p.u16(w);
    p.b.insert(p.b.end(), refs.begin(), refs.end());
    std::free(cols);
}

// Writes the dictionary as a bare DD_INFO_TABLE request: type byte, session id, payload. It
// neither flushes nor reads an answer, so both are left to the caller. A write failure is seen
// through the stream's error flag, which is tested once at the end.
int client_write_ddinfo(Stream *out, int32_t session_id, const DdTable *table, int compnr, int new_layout, int no_refs)
{
    Bytes p;
    dbc_ddinfo_payload(p, table, compnr, new_layout, no_refs);
    sputc(DD_INFO_TABLE, out);
    w_long(out, session_id);
    swrite_blok(p.b.data(), int(p.b.size()), out);
    return out->flags & STREAM_ERROR ? -1 : 0;
}

// The roles are written to a memory stream first, because the payload's length has to be known
// before it is sent. Roles that cannot be written leave the payload empty, and that is answered
// with 501 without asking the driver; a list without roles still holds its end mark and is sent.
int vdb_send_permission(DbServer *server)
{
    // The user's database roles (none for a super user: the end mark only).
    Stream *body = sopenVariableByteArray("w+", 0, 0);
    if (!body) return vdb_error(501), -1;
    int written = dbc_send_roles(body);
    sflush(body);
    unsigned char *bytes = nullptr;
    int length = 0;
    getByteArrayProperties(body, &bytes, &length);
    Bytes p;
    // Copied out because the buffer belongs to the stream that is closed next.
    if (written == 0 && bytes && length > 0) p.b.assign(bytes, bytes + length);
    sclose(body);
    if (p.b.empty()) return vdb_error(501), -1;
    return dbc_payload_exchange(server, PERMISSION, p);
}

// Answers a 519 from the driver. It runs an exchange of its own and so replaces the contents of
// commu: the callers copy the session id or the server's fields before they call it.
int vdb_send_compnr_info(DbServer *server)
{
    // The process's company map (none without a mapping file).
    Stream *body = sopenVariableByteArray("w+", 0, 0);
    if (!body) return vdb_error(501), -1;
    dbc_send_compnrs(body);
    sflush(body);
    unsigned char *bytes = nullptr;
    int length = 0;
    getByteArrayProperties(body, &bytes, &length);
    Bytes p;
    p.b.assign(bytes, bytes + length);
    sclose(body);
    return dbc_payload_exchange(server, SEND_COMPNR, p);
}

// ------------------------------------------------------------- attaching

static int dbc_open_manual(DbServer *server)
{
    std::string dir = get_vse_tmp() ? get_vse_tmp() : "/tmp";
    std::string to_client = dir + "/dbs.to.client", to_dbs = dir + "/client.to.dbs";
    for (const std::string &path : {to_client, to_dbs}) {
        if (mkfifo(path.c_str(), 0600) == 0) continue;
        struct stat st;
        // An existing name is used only when it is the user's own FIFO.
        if (errno == EEXIST && lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid())
            continue;
        std::fprintf(stderr, "Can't create stream %s (error %d)\n", path.c_str(), errno ? errno : EEXIST);
        return -1;
    }
    std::fprintf(stderr, "Start database server '%s' manually\n", server->name);
    // With O_NOFOLLOW the open fails if the name has become a symbolic link since the check above.
    int in = open(to_client.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        std::fprintf(stderr, "Can't open stream %s error %d\n", to_client.c_str(), errno);
        return -1;
    }
    int out = open(to_dbs.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (out < 0) {
        std::fprintf(stderr, "Can't open stream %s error %d\n", to_dbs.c_str(), errno);
        close(in);
        return -1;
    }
    // Both ends are open now, so the connection lives on without the names, and the next manual
    // start can create them afresh.
    unlink(to_client.c_str());
    unlink(to_dbs.c_str());
    server->in = sdopen(in, "r");
    server->out = sdopen(out, "w");
    return server->in && server->out ? 0 : -1;
}

// Sends the two messages that come before ATT_SERVER. Only the first one decides whether the
// attach goes on.
static int init_vdb_server(DbServer *server)
{
    static unsigned char protocol[4] = {0x00, 0x00, 0x02, 0xAC};
    unsigned char msg[4];
    // The exchange writes the driver's reply over its message, so it works on a copy and the
    // constant stays as it is.
    std::memcpy(msg, protocol, 4);
    int len = 4;
    if (vdb_do_exec_server(server, 5, msg, &len) < 0) return -1;
    size_t nl = std::strlen(server->name), al = std::strlen(server->argument);
    // The name's length has to fit one byte and the whole message one block; otherwise the message
    // is left out. Name "ab" with argument "xyz" gives 6 bytes: 2, then "ab", then "xyz", without
    // closing zeros.
    if (nl <= 255 && 1 + nl + al <= DB_BLOCK_MAX) {
        std::vector<unsigned char> m(1 + nl + al);
        m[0] = uint8_t(nl);
        std::memcpy(m.data() + 1, server->name, nl);
        std::memcpy(m.data() + 1 + nl, server->argument, al);
        int ml = int(m.size());
        vdb_do_exec_server(server, 6, m.data(), &ml);   // its result is ignored
    }
    return 0;
}

// Connects to the driver, sends the opening messages, then ATT_SERVER, then the permissions and,
// if asked for, the company map. The streams must be in the server before init_vdb_server runs,
// since vdb_do_exec_server would otherwise try to attach the same server again. When the opening
// messages or ATT_SERVER fail, the server is detached and the first error is kept.
int vdb_attach_server(DbServer *server)
{
    errno = 0;
    // init_vdb_server sends the name's length in a single byte.
    if (std::strlen(server->name) > 255) {
        vdb_errno = 102;
        return -1;
    }
    // The value of DB_MANUAL does not matter, only that it is set. No termination handlers are
    // registered for a driver reached this way, so its end shows only when a read fails.
    if (std::getenv("DB_MANUAL")) {
        if (dbc_open_manual(server) < 0) return -1;
    } else {
        Stream *st[2] = {nullptr, nullptr};
        if (attach_process(server->name, st, 0, 0, nullptr) != 0) {
            if (VDB_DEBUG & 2) std::fprintf(stderr, "Client %s failed to connect %d\n", server->name, errno);
            vdb_errno = 505;
            return -1;
        }
        server->in = st[0];
        server->out = st[1];
        IpcSetOnTermination(server->in, dbc_death_handler, nullptr);
        IpcSetOnTermination(server->out, dbc_death_handler, nullptr);
    }
    if (init_vdb_server(server) < 0) {
        // vdb_detach_server runs exchanges of its own, which could replace the error the caller
        // should see.
        int e = vdb_errno;
        vdb_detach_server(server);
        vdb_errno = e;
        return -1;
    }
    // Clears what the opening messages left in the shared record.
    std::memset(&commu, 0, sizeof commu);
    commu.type = ATT_SERVER;
    commu.float_format = 2;
    std::snprintf(commu.user, sizeof commu.user, "%s", vdb_info.user);
    commu.no_refs = vdb_info.references_disabled;
    std::snprintf(commu.compnr_env, sizeof commu.compnr_env, "%s", compnrGetEnv());
    std::snprintf(commu.attach_line, sizeof commu.attach_line, "%s %s %s", qpdDDGetEnv(), server->name,
                  server->argument);
    if (VDB_DEBUG & 2) std::fprintf(stderr, "-> ATT_SERVER: name '%s' type %d fformat %d\n", server->name, server->type, 2);
    int r = client_commu(server);
    // 519 says that the driver is attached but has no company mapping, so its answer is taken over
    // as for 0. It is remembered in retval because the permission exchange below overwrites commu.
    if (r == 0 || commu.retval == 519) {
        int retval = commu.retval;
        server->pid = commu.pid;
        server->level = commu.level;
        server->max_sessions = commu.max_sessions;
        server->session_idle_limit = commu.schedule;
        // The trace's host of the driver: a "host!server" name runs there.
        const char *bang = std::strchr(server->name, '!');
        server->host_id = int(bang ? vlat_get_hid_host(std::string(server->name, size_t(bang - server->name)).c_str()) : vlat_get_hid());
        if (VDB_DEBUG & 2)
            std::fprintf(stderr, "<- ATT_SERVER ok: id %p pid %d sessions %d level %#o\n", static_cast<void *>(server),
                         server->pid, server->max_sessions, unsigned(server->level));
        if (VDB_DEBUG & 1) dump_s_tree("attach server", 0);
        dbc_trace_new_server(server);
        vdb_send_permission(server);
        if (retval == 519) {
            if (VDB_DEBUG & 2) std::fprintf(stderr, "compnr map information missing\n");
            return vdb_send_compnr_info(server);
        }
        // The permission exchange may have left an error number behind.
        vdb_errno = 0;
        return 0;
    }
    int e = vdb_errno;
    if (VDB_DEBUG & 2) std::fprintf(stderr, "<- ATT_SERVER failed error %d => do detach\n", e);
    vdb_detach_server(server);
    vdb_errno = e;
    return -1;
}

// Ends the driver and closes both streams. The result is -1 only when the driver answered
// DET_SERVER with an error; a driver that is gone, or out of step, counts as detached. The server
// record itself stays and has to be freed by the caller.
int vdb_detach_server(DbServer *server)
{
    if (!server->out) return 0;   // never started
    // A fetch sent ahead is answered before the driver reads DET_SERVER; a
    // driver that cannot answer it is not asked to end.
    bool in_step = !server->in || dbc_take_in_fetch_ahead(server, false) == 0;
    server->fetch_ahead = 0;
    commu.type = DET_SERVER;
    int r = 0;
    if (in_step && server->in && server->out) {
        // The driver ends on DET_SERVER and closes its side; that is no death.
        IpcSetOnTermination(server->in, nullptr, nullptr);
        IpcSetOnTermination(server->out, nullptr, nullptr);
        if (dbc_send_funcs && dbc_send_funcs[DET_SERVER](&commu, server->out) == 0 && sflush(server->out) == 0)
            r = dbc_get_funcs[DET_SERVER](&commu, server->in) < 0 ? 0 : (commu.retval == 0 ? 0 : -1);
    }
    if (server->in) sclose(server->in);
    if (server->out) sclose(server->out);
    // Marks the server as not started: a second detach returns 0 at once, and a later request
    // starts the driver again through attach_delayed_server.
    server->in = server->out = nullptr;
    return r;
}

// Opens the session on the driver under its transaction's name, or an empty one without a
// transaction. For a driver that is not running nothing is sent and the session id stays unset
// until attach_delayed_server comes back here.
int vdb_attach_session(DbSession *session)
{
    DbServer *srv = session->server;
    if (!srv->out) return 0;   // attached when the driver is activated
    std::memset(&commu, 0, sizeof commu);
    commu.type = ATT_SESSION;
    std::snprintf(commu.session_name, sizeof commu.session_name, "%s",
                  session->transaction ? session->transaction->name : "");
    int r = client_commu(srv);
    // With 519 the session does exist on the driver. Its id is taken from commu before the company
    // map is sent, as that exchange overwrites the record.
    if (r < 0 && commu.retval != 519) return -1;
    session->session_id = commu.session_id;
    int retval = commu.retval;
    dbc_trace_vdb_session(session, true);
    if (retval == 519) return vdb_send_compnr_info(srv);
    return 0;
}

// Closes the session on the driver only. The record is neither freed here nor taken out of the
// lists of its server and transaction.
int vdb_detach_session(DbSession *session)
{
    // The views' queued closes go out while the session still exists, and
    // their records go with it.
    qpc_on_detach_session(session);
    DbServer *srv = session->server;
    if (!srv || !srv->out) return 0;
    std::memset(&commu, 0, sizeof commu);
    commu.type = DET_SESSION;
    commu.session_id = session->session_id;
    commu.mode = 2;
    int r = client_commu(srv);
    dbc_trace_vdb_session(session, false);
    return r;
}

// Starts a driver whose start was put off until its first request, as for audit drivers, and then
// opens the sessions that were handed out meanwhile. Nothing happens when it is already running.
int attach_delayed_server(DbServer *server)
{
    if (server->out) return 0;
    if (vdb_attach_server(server) < 0) return -1;
    for (DbSession *s = server->sessions; s; s = s->server_next)
        if (vdb_attach_session(s) < 0) return -1;
    return 0;
}

// Makes the record without starting the driver. Name and argument are copies made by strdup and
// are released with free. A missing argument becomes an empty text, because the attach measures
// and joins it.
static DbServer *dbc_new_server(ServerLink *link)
{
    auto *srv = new (std::nothrow) DbServer{};
    if (!srv) return nullptr;
    srv->link = link;
    srv->type = link->spec->flags;
    srv->name = strdup(link->spec->driver);
    srv->argument = strdup(link->spec->specs ? link->spec->specs : "");
    return srv;
}

// Creates a session and links it to its server and, if there is one, its transaction. It is linked
// only once it is attached, so a failed one can be deleted without touching a list.
DbSession *get_new_vdb_session(DbServer *server, DbTransaction *transaction, int)
{
    auto *s = new (std::nothrow) DbSession{};
    if (!s) {
        vdb_errno = 501;
        return nullptr;
    }
    s->server = server;
    s->transaction = transaction;
    if (vdb_attach_session(s) < 0) {
        delete s;
        return nullptr;
    }
    s->server_next = server->sessions;
    server->sessions = s;
    ++server->session_count;
    if (transaction) {
        s->next = transaction->sessions;
        transaction->sessions = s;
    }
    return s;
}

// Tries the link and then its alternatives in turn until one driver gives a session. The server
// enters vdb_info.servers only with its first session, so drivers that failed are never seen by
// later searches. Null when no alternative works.
DbSession *get_new_vdb_server_and_session(ServerLink *spec_list, DbTransaction *transaction, int flags)
{
    for (ServerLink *alt = spec_list; alt; alt = alt->alternative) {
        DbServer *srv = dbc_new_server(alt);
        if (!srv) {
            vdb_errno = 501;
            return nullptr;
        }
        // An audit driver is not started here, so the two limits that ATT_SERVER would have
        // answered are set by hand.
        if ((srv->type & SRV_TYPE_MASK) == SRV_AUDIT) {
            srv->max_sessions = 255;
            srv->session_idle_limit = 255;
        } else if (vdb_attach_server(srv) < 0) {
            std::free(srv->name);
            std::free(srv->argument);
            delete srv;
            continue;
        }
        DbSession *s = get_new_vdb_session(srv, transaction, flags);
        if (!s) {
            // The session's error is the one to report, not what the detach leaves behind.
            int e = vdb_errno;
            vdb_detach_server(srv);
            vdb_errno = e;
            std::free(srv->name);
            std::free(srv->argument);
            delete srv;
            continue;
        }
        srv->next = vdb_info.servers;
        vdb_info.servers = srv;
        return s;
    }
    return nullptr;
}

// Finds the cheapest session for a driver specification: first one the transaction already has
// there, then a new session on a running driver with room, then a new driver. A driver with
// max_sessions 2 and two sessions is passed over. If a session cannot be had on one driver the
// search goes on with the next.
int vdb_sql_get_server(ServerLink *link, int id, DbSession **session_out, DbServer **server_out, int flags)
{
    DbTransaction *t = vdb_get_trans_by_id(id);
    if (!t) return -1;
    DbSession *s = nullptr;
    for (DbSession *x = t->sessions; x && !s; x = x->next)
        if (compare_single_spec(x->server->link, link) == 0) s = x;
    for (DbServer *srv = vdb_info.servers; srv && !s; srv = srv->next)
        if (compare_single_spec(srv->link, link) == 0 && srv->session_count < srv->max_sessions)
            s = get_new_vdb_session(srv, t, flags);
    if (!s) s = get_new_vdb_server_and_session(link, t, flags);
    if (!s) return -1;
    if (session_out) *session_out = s;
    if (server_out) *server_out = s->server;
    return 0;
}

// ------------------------------------------------------------- requests

static int dbc_message_exchange(DbServer *srv, int type, int32_t session_id, int code, unsigned char *message,
                                int *length)
{
    int len = length ? *length : 0;
    if (len < 0 || len > DB_BLOCK_MAX) {
        vdb_errno = 102;   // the driver would cut the message
        return -1;
    }
    std::memset(&commu, 0, sizeof commu);
    commu.type = uint8_t(type);
    commu.session_id = session_id;
    commu.code = code;
    commu.length = uint16_t(len);
    commu.block = message;
    if ((VDB_DEBUG & 2) && type == EXE_SESSION)
        std::fprintf(stderr, "-> EXE_SESSION on server %p s_id %d code %d msglen %d (%.*s)\n", static_cast<void *>(srv),
                     session_id, code, len, len, reinterpret_cast<const char *>(message));
    else if (VDB_DEBUG & 2)
        std::fprintf(stderr, "-> EXE_SYSTEM on server %p code %d msglen %d (%.*s)\n", static_cast<void *>(srv), code,
                     len, len, reinterpret_cast<const char *>(message));
    int r = client_commu(srv);
    if (commu.length && message && length && commu.block) {
        std::memcpy(message, commu.block, commu.length);
        *length = commu.length;
    }
    return r;
}

int vdb_do_exec_session(DbSession *session, int code, unsigned char *message, int *length)
{
    DbServer *srv = session->server;
    if (!srv->out) {
        // Code 2 has nothing to do on a driver that was never started, so it succeeds without
        // starting it; another code starts the driver first.
        if (code == 2) {
            if (VDB_DEBUG & 2) std::fprintf(stderr, "<- EXE_SESSION ok (driver not activated)\n");
            return 0;
        }
        if (attach_delayed_server(srv) < 0) return -1;
    }
    return dbc_message_exchange(srv, EXE_SESSION, session->session_id, code, message, length);
}

int vdb_do_exec_server(DbServer *server, int code, unsigned char *message, int *length)
{
    // While the driver is being attached its stream is already set, so the opening messages pass
    // here without starting it a second time.
    if (!server->out && attach_delayed_server(server) < 0) return -1;
    return dbc_message_exchange(server, EXE_SYSTEM, 0, code, message, length);
}

int vdb_do_exec_db(DbSession *session, int action)
{
    DbServer *srv = session->server;
    if (!srv->out && attach_delayed_server(srv) < 0) return -1;
    dbc_trace_vdb_db(session, action, false);
    std::memset(&commu, 0, sizeof commu);
    commu.type = EXE_DB_CNTR;
    commu.session_id = session->session_id;
    // trans_not_active travels with its request flag 0x8000, which makes a
    // driver answer from the state of its transaction; set_readonly goes
    // without it, as the flag would refuse it after the transaction's
    // first read.
    commu.action = action == DB_TRANS_NOT_ACTIVE ? action | type_commu_db_action(action) : action;
    int r = client_commu(srv);
    // Tracing must not change the error the caller reads.
    int e = vdb_errno;
    dbc_trace_vdb_db(session, action, true);
    vdb_errno = e;
    return r;
}

// Sends one dictionary in the middle of another request. commu is put back afterwards, so the
// outcome is seen in the result and vdb_errno only, not in commu.retval.
int vdb_exec_map_dd(DbSession *session, const char *table, int compnr)
{
    DdTable *t = ddtable(table);
    if (!t) return -1;
    Bytes p;
    dbc_ddinfo_payload(p, t, compnr, get_dd_mode() == 3, vdb_info.references_disabled);
    DbRequest saved = commu;
    commu.type = DD_INFO_TABLE;
    commu.session_id = session->session_id;
    commu.payload = p.b.data();
    commu.payload_length = int(p.b.size());
    int r = client_commu(session->server);
    commu = saved;
    return r;
}

// Sends the dictionaries a driver asked for, one exchange each, and stops at the first that fails.
// A table the specification does not place in this driver is passed over and does not count as a
// failure.
int vdb_send_dd_to_server(DbSession *session, int count, const MissingDictionaryEntry *list, int compnr)
{
    std::vector<MissingDictionaryEntry> entries(list, list + count);
    for (const MissingDictionaryEntry &e : entries) {
        char name[9] = {};
        std::memcpy(name, e.table, 8);
        int mode = get_dd_mode();
        // A capital first letter asks for the new dictionary: "Xabcd001" is looked up as
        // "xabcd001" in mode 3, a name in small letters in mode 1.
        bool is_new = std::isupper((unsigned char)name[0]);
        if (is_new) name[0] = char(std::tolower((unsigned char)name[0]));
        init_dd_mode(is_new ? 3 : 1);
        DdTable *t = ddtable(name);
        // A company of 0 or more given by the caller replaces the one in the entry; -1 keeps the
        // entry's own.
        int company = compnr >= 0 ? compnr : e.company;
        int r = 0;
        if (!t) {
            char shown[9] = {};
            std::memcpy(shown, e.table, 8);
            log_mesg(__FILE__, __LINE__, "NO DD", 0, "Tname '%s' not found\n", shown);
            vdb_errno = 513;
            r = -1;
        } else if (table_in_driver(name, session->server->link->spec)) {
            if (VDB_DEBUG & 2)
                std::fprintf(stderr, "-> DD_INFO_TABLE: send DD of %s compnr %03d to server %p level %#o\n", name,
                             company, static_cast<void *>(session->server), unsigned(session->server->level));
            if (vdb_exec_map_dd(session, name, company) < 0) {
                log_mesg(__FILE__, __LINE__, "Sending DD", 0, "Sending DD '%s' failed\n", name);
                r = -1;
            }
        } else if (VDB_DEBUG & 2) {
            std::fprintf(stderr, "-- DD_INFO_TABLE: no send DD of %s to server %p level %#o\n", name,
                         static_cast<void *>(session->server), unsigned(session->server->level));
        }
        // The mode is shared by the process, so it is put back after each table, before a failure
        // can leave the loop. A mode other than 3 comes back as 1.
        init_dd_mode(mode == 3 ? 3 : 1);
        if (r < 0) return -1;
    }
    return 0;
}

// Exchanges the request in commu, answering 513 with the missing
// dictionaries and repeating the request with its saved fields.
static int dbc_commu_with_dd(DbSession *session, int compnr)
{
    // The answer overwrites commu, so the request is kept for the repeat. The copy holds pointers,
    // not the data behind them: a caller's block has to stay alive until this returns.
    DbRequest saved = commu;
    for (;;) {
        int r = client_commu(session->server);
        if (r == 0 || commu.retval != 513) return r;
        // The list is part of commu and would be lost with the first dictionary sent.
        std::vector<MissingDictionaryEntry> missing(commu.missing, commu.missing + commu.missing_count);
        if (vdb_send_dd_to_server(session, int(missing.size()), missing.data(), compnr) < 0) return -1;
        commu = saved;
    }
}

// Asks the driver for a row by its key. The length is checked first because it has to fit one
// block and travels in 16 bits.
int vdb_do_exec_read_eq(DbDriverCursor *cursor, int locked, const unsigned char *key, int key_length, int key_number,
                        int compnr)
{
    DbSession *s = cursor->session;
    if (!s->server->out && attach_delayed_server(s->server) < 0) return -1;
    if (key_length < 0 || key_length > DB_BLOCK_MAX) {
        vdb_errno = 102;
        return -1;
    }
    std::memset(&commu, 0, sizeof commu);
    commu.type = EXE_ROW_CNTR;
    std::snprintf(commu.table, sizeof commu.table, "%.8s", cursor->table->name);
    if (cursor->new_dictionary) commu.table[0] = char(std::toupper((unsigned char)commu.table[0]));
    commu.company = uint16_t(compnr);
    commu.session_id = s->session_id;
    commu.argument = key_number;
    commu.action = locked;
    // Has to live until the request is through, since a repeat after 513 sends the block again.
    std::vector<unsigned char> k(key, key + key_length);
    commu.block = k.data();
    commu.length = uint16_t(key_length);
    return dbc_commu_with_dd(s, -1);
}

// One EXE_TBL_CNTR on one driver; the driver's argument comes back in *argument.
static int dbc_table_request(DbDriverCursor *cursor, int action, int *argument, int sequence)
{
    DbSession *s = cursor->session;
    if (!s->server->out && attach_delayed_server(s->server) < 0) return -1;
    std::memset(&commu, 0, sizeof commu);
    commu.type = EXE_TBL_CNTR;
    std::snprintf(commu.table, sizeof commu.table, "%.8s", cursor->table->name);
    if (cursor->new_dictionary) commu.table[0] = char(std::toupper((unsigned char)commu.table[0]));
    commu.company = uint16_t(cursor->compnr);
    commu.session_id = s->session_id;
    commu.action = action;
    commu.argument = *argument;
    commu.sequence = sequence;
    if (VDB_DEBUG & 2)
        std::fprintf(stderr, "-> EXE_TBL_CNTR on s_id %d cursor %p (%s%03d) action %d arg %d\n", s->session_id,
                     static_cast<void *>(cursor), commu.table, cursor->compnr, action, *argument);
    int r = dbc_commu_with_dd(s, -1);
    *argument = commu.argument;
    if (VDB_DEBUG & 2) {
        if (r == 0) std::fprintf(stderr, "<- EXE_TBL_CNTR ok; arg = %d\n", *argument);
        else std::fprintf(stderr, "<- EXE_TBL_CNTR failed errno %d, arg %d\n", vdb_errno, *argument);
    }
    return r;
}

static bool dbc_is_audit(const DbDriverCursor *c) { return (c->session->server->type & SRV_TYPE_MASK) == SRV_AUDIT; }

// Drops the tables created on the drivers before the failing one.
static void undo_table_action(const std::vector<DbDriverCursor *> &done, int action, DbDriverCursor *failed)
{
    log_mesg(__FILE__, __LINE__, "mirror-table", 0, "error in copy db on '%s' error %d", failed->session->server->name,
             vdb_errno);
    if ((action & 0xFF) != 4) return;
    int saved = vdb_errno;
    for (DbDriverCursor *c : done) {
        if (dbc_is_audit(c)) continue;
        int arg = 0;
        if (dbc_table_request(c, 6, &arg, 1) < 0)
            log_mesg(__FILE__, __LINE__, "un-CRT", 0, "undo action %d fails on '%s' (error %d)", 6,
                     c->session->server->name, vdb_errno);
    }
    vdb_errno = saved;
}

// Runs a table action on the cursor's driver and on its mirror copies. All drivers are started
// first, then the tables are locked if there are copies, then the action goes out, audit drivers
// before the others for actions 4 to 6. Starting and locking first keeps a driver that cannot take
// part from leaving the copies different.
int vdb_do_exec_table(DbDriverCursor *cursor, int action, int *argument)
{
    int code = action & 0xFF, flags = action & ~0xFF;
    int arg = argument ? *argument : 0;
    std::vector<DbDriverCursor *> chain;
    for (DbDriverCursor *c = cursor; c; c = c->copy) chain.push_back(c);
    for (DbDriverCursor *c : chain)
        if (!c->session->server->out && attach_delayed_server(c->session->server) < 0) return -1;
    // With copies, actions 5, 6, 7 and 9 lock the table on every driver by action 7 before
    // anything changes. The lock argument is 1 for action 6, 2 for 5 and 9, and 0 for 7. Action
    // 0x2006, for example, first goes out as plain 7 with argument 1, as flag 0x2000 is taken off
    // for 6 and 9.
    if (chain.size() > 1 && (code == 5 || code == 6 || code == 7 || code == 9)) {
        int lock_arg = code == 6 ? 1 : (code == 5 || code == 9) ? 2 : 0;
        int lock_flags = (code == 6 || code == 9) ? flags & ~0x2007 : flags;
        for (size_t i = 0; i < chain.size(); ++i) {
            int a = lock_arg;
            if (dbc_table_request(chain[i], 7 | lock_flags, &a, 1) < 0) {
                int saved = vdb_errno;
                // The locks already taken are given up by aborting the transactions on those
                // drivers, and the error of the refused lock is kept.
                for (size_t k = 0; k < i; ++k) vdb_do_exec_db(chain[k]->session, DB_ABORT_TRANS);
                vdb_errno = saved;
                return -1;
            }
        }
        // The lock was the whole request.
        if (code == 7) {
            if (argument) *argument = 0;
            return 0;
        }
    }
    std::vector<DbDriverCursor *> order;
    if (code >= 4 && code <= 6)
        for (DbDriverCursor *a = cursor->audit; a; a = a->copy) order.push_back(a);
    order.insert(order.end(), chain.begin(), chain.end());
    // Reached with code 7 only for a cursor without copies. With argument 1 the flag 0x2000 is
    // taken off, so 0x2007 goes out as 7.
    int send_action = (code == 7 && arg == 1) ? action & ~0x2000 : action;
    std::vector<DbDriverCursor *> done;
    int result_arg = arg;
    // Stays 1 except for an audited action 5 with argument 0 in a transaction, which draws a
    // number from the same counter as the row changes. The one number goes to every driver in the
    // order.
    int sequence = 1;
    if (code == 5 && arg == 0 && cursor->audit && cursor->session->transaction)
        sequence = cursor->session->transaction->next_sequence++;
    for (DbDriverCursor *c : order) {
        // Each driver gets the caller's argument, not the answer of the one before. The caller
        // sees the last driver's answer, or that of the driver that failed.
        int a = arg;
        if (dbc_table_request(c, send_action, &a, sequence) < 0) {
            if (argument) *argument = a;
            if (!done.empty()) undo_table_action(done, action, c);
            return -1;
        }
        done.push_back(c);
        result_arg = a;
    }
    if (argument) *argument = result_arg;
    return 0;
}

// ------------------------------------------------------- buffered updates

static DbTableEntry *dbc_entry(DbDriverCursor *c)
{
    if (c->entry) return c->entry;
    for (auto *e = static_cast<DbTableEntry *>(c->session->tables); e; e = e->next)
        if (e->table == c->table && e->compnr == c->compnr) return c->entry = e;
    auto *e = new (std::nothrow) DbTableEntry{};
    if (!e) return nullptr;
    e->table = c->table;
    e->compnr = c->compnr;
    e->new_dictionary = c->new_dictionary;
    e->next = static_cast<DbTableEntry *>(c->session->tables);
    c->session->tables = e;
    return c->entry = e;
}

static bool dbc_always_flush()
{
    // Read from the environment at the first call and kept for the life of the process. Text that
    // is not a number counts as 0.
    static int value = [] {
        const char *v = std::getenv("VDB_ALWAYS_FLUSH");
        return v ? std::atoi(v) : 0;
    }();
    return value != 0;
}

// Adds one row change to the session's buffer. A result of 0 may mean only that the change is
// stored; the driver's verdict then comes with a later flush.
int vdb_do_exec_row(DbDriverCursor *cursor, int operation, const unsigned char *row, int flags, int immediate)
{
    DbTableEntry *e = dbc_entry(cursor);
    if (!e) return vdb_error(501), -1;
    // The records go to the driver reduced: three longs, then the table's
    // columns (each record holds what changed since the record before).
    if (!e->updates) {
        e->updates = rds_open_update_actions(e->table, &e->update_map, &e->update_columns);
        if (!e->updates) return vdb_error(501), -1;
    }
    DbTransaction *t = cursor->session->transaction;
    // One record buffer for every row of the process (the client is single-threaded).
    static std::vector<unsigned char> rec;
    size_t row_size = static_cast<size_t>(rds_size_of_row(e->updates));
    // Only ever grows, so rows of smaller tables reuse the space of larger ones.
    if (rec.size() < row_size) rec.resize(row_size);
    // The number comes from the transaction and not from the table, so it gives the order of
    // changes across its tables and sessions. Without a transaction it is 1. The three longs are
    // stored most significant byte first: 258 becomes 00 00 01 02.
    int32_t head[3] = {t ? t->next_sequence++ : 1, operation, flags};
    for (int i = 0; i < 3; ++i)
        for (int k = 0; k < 4; ++k) rec[size_t(i * 4 + k)] = uint8_t(uint32_t(head[i]) >> (24 - 8 * k));
    for (int i = 0; i < e->update_columns; ++i) {
        // The map pairs a dictionary column with its place in the record, since the two have
        // different offsets.
        const RdsColumnPair &p = e->update_map[i];
        const RdsColumn &c = e->updates->columns[p.rds_column];
        std::memcpy(rec.data() + c.offset, row + p.column->offset, p.column->length);
    }
    if (rds_put_seq(e->updates, rec.data()) != 0) return vdb_error(501), -1;
    // One of these flag bits, an immediate call or VDB_ALWAYS_FLUSH sends the change now, together
    // with whatever else the transaction has stored.
    if ((flags & 0x40f001) || immediate || dbc_always_flush()) return flush_updates(cursor->session);
    return 0;
}

static bool dbc_has_marked(DbSession *s)
{
    for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next)
        if (e->marked) return true;
    return false;
}

// EXE_UPDATE of one session's marked tables; repeated with count 0 after 513.
static int dbc_send_updates(DbSession *s)
{
    if (!s->server->out && attach_delayed_server(s->server) < 0) return -1;
    s->flags &= uint8_t(~DBC_RESEND);
    for (;;) {
        Stream *body = sopenVariableByteArray("w", 4096, 0);
        if (!body) return vdb_error(501), -1;
        int count = 0;
        if (!(s->flags & DBC_RESEND))
            for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next) count += e->marked ? 1 : 0;
        w_short(body, count);
        if (!(s->flags & DBC_RESEND))
            for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next) {
                if (!e->marked) continue;
                char name[8];
                std::memcpy(name, e->table->name, 8);
                if (e->new_dictionary) name[0] = char(std::toupper((unsigned char)name[0]));
                swrite_blok(name, 8, body);
                w_short(body, e->compnr);
                if (VDB_DEBUG & 2) std::fprintf(stderr, "Update actions on %.8s%03d\n", e->table->name, e->compnr);
                rds_write_to_sp(e->updates, body);
            }
        sflush(body);
        unsigned char *bytes = nullptr;
        int length = 0;
        getByteArrayProperties(body, &bytes, &length);
        // The stream owns the bytes and is closed before the request goes out.
        std::vector<unsigned char> payload(bytes, bytes + length);
        sclose(body);
        if (VDB_DEBUG & 2)
            std::fprintf(stderr, "%s: session %p t_id %d name %s from server %p\n",
                         (s->flags & DBC_RESEND) ? "-> EXE_UPDATE2" : "-> EXE_UPDATE", static_cast<void *>(s),
                         s->transaction ? s->transaction->id : 0, s->transaction ? s->transaction->name : "",
                         static_cast<void *>(s->server));
        std::memset(&commu, 0, sizeof commu);
        commu.type = EXE_UPDATE;
        commu.session_id = s->session_id;
        commu.payload = payload.data();
        commu.payload_length = int(payload.size());
        int r = client_commu(s->server);
        // The vector behind it ends with this round.
        commu.payload = nullptr;
        if (r == 0) return 0;
        if (commu.retval == 513) {
            std::vector<MissingDictionaryEntry> missing(commu.missing, commu.missing + commu.missing_count);
            if (vdb_send_dd_to_server(s, int(missing.size()), missing.data(), -1) < 0) return -1;
            s->flags |= DBC_RESEND;
            continue;
        }
        // 520 brings the details of the row that failed. They are copied into the transaction,
        // where vdb_get_detail_error finds them after commu has been used again.
        if (commu.retval == 520 && s->transaction) {
            DbTransaction *t = s->transaction;
            t->detail_errno = commu.fail_errno;
            std::memcpy(t->detail_table, commu.fail_table, sizeof t->detail_table);
            t->detail_company = int16_t(commu.fail_company);
            // The transaction owns this text, and one kept from an earlier failure is released
            // first.
            std::free(t->detail_extra);
            t->detail_extra = commu.fail_text_length ? strdup(commu.fail_text) : nullptr;
            if (t->detail_company == -1) {
                // The row was sent at the call that made it: its error is
                // that call's own.
                vdb_errno = t->detail_errno;
            } else if (!t->failed_errno) {
                t->failed_errno = t->detail_errno;
                std::memcpy(t->failed_table, t->detail_table, sizeof t->failed_table);
                t->failed_company = t->detail_company;
            }
        }
        return -1;
    }
}

// Sends the stored changes of the session's whole transaction, or of the session alone without
// one. Audit sessions come last, so their trails are sent only after the other drivers have
// accepted the changes. After the first error nothing more is sent.
int flush_updates(DbSession *session)
{
    DbTransaction *t = session->transaction;
    std::vector<DbSession *> sessions;
    if (t) for (DbSession *s = t->sessions; s; s = s->next) sessions.push_back(s);
    else sessions.push_back(session);
    // Marks the tables that have changes now; sending and clearing below both go by the mark.
    for (DbSession *s : sessions)
        for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next)
            e->marked = e->updates && e->updates->tot_entry > 0;
    int first_error = 0;
    bool profiled = false;
    std::vector<DbSession *> audit;
    auto send = [&](DbSession *s) {
        if (first_error || !dbc_has_marked(s)) return;
        // The callback gets 1 once before the first send and 0 at the end, and is not called when
        // there is nothing to send.
        if (!profiled && dbc_profile_callback()) {
            dbc_profile_callback()(1);
            profiled = true;
        }
        // A failure without an error number is reported as 215, because first_error at 0 means
        // success.
        if (dbc_send_updates(s) < 0) first_error = vdb_errno ? vdb_errno : 215;
    };
    for (DbSession *s : sessions) {
        if ((s->server->type & SRV_TYPE_MASK) == SRV_AUDIT) audit.push_back(s);
        else send(s);
    }
    for (DbSession *s : audit) send(s);
    // The buffers are emptied after an error as well, including those that were never sent: a
    // second flush does not repeat them.
    for (DbSession *s : sessions)
        for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next)
            if (e->marked) {
                rds_reset(e->updates, 1);
                e->marked = 0;
            }
    vdb_errno = first_error;
    if (profiled) dbc_profile_callback()(0);
    return first_error ? -1 : 0;
}

// table_out needs 9 bytes. The extra text still belongs to the transaction and is released when
// the next 520 arrives, so a caller that keeps it must copy it. Without an error the answers are
// an empty name, -1, null and 0.
int vdb_get_detail_error_by_trans(char *table_out, int *compnr_out, const char **extra_out, DbTransaction *t)
{
    bool have = t && t->detail_errno;
    if (table_out) std::snprintf(table_out, 9, "%s", have ? t->detail_table : "");
    if (compnr_out) *compnr_out = have ? t->detail_company : -1;
    if (extra_out) *extra_out = have ? t->detail_extra : nullptr;
    return have ? t->detail_errno : 0;
}

int vdb_get_detail_error(char *table_out, int *compnr_out, const char **extra_out, int id)
{
    DbTransaction *t = nullptr;
    if (vdb_get_trans(id, &t) != 0) t = nullptr;
    return vdb_get_detail_error_by_trans(table_out, compnr_out, extra_out, t);
}

// Sends nothing; it only makes sure that the company lies in 0 to 999, the range that fits the
// three digits used with table names.
int vdb_attach_cursor(DbDriverCursor *cursor)
{
    if (cursor->compnr < 0 || cursor->compnr > 999) {
        log_mesg(__FILE__, __LINE__, "Wrong Compnr", 0, "Wrong compnr %d for '%.8s'.", cursor->compnr,
                 cursor->table ? cursor->table->name : "");
        return vdb_error(519), -1;
    }
    return 0;
}

// Passes a transaction action to the audit drivers that are running. Once one fails, the ones
// after it are told to abort instead, and for a commit the ones before it are revoked. The first
// step and the last drop what was remembered for an earlier revoke.
int vdb_do_audit_exec_db(DbTransaction *transaction, int action)
{
    int result = 0;
    dbc_audit_forget(transaction);
    for (DbSession *s = transaction ? transaction->sessions : nullptr; s; s = s->next) {
        if ((s->server->type & SRV_TYPE_MASK) != SRV_AUDIT || !s->server->out) continue;
        // Once result is negative the loop goes on, because the remaining drivers still have to
        // end their transaction.
        if (dbc_audit_exec_db(s, result < 0 ? DB_ABORT_TRANS : action) < 0) result = -1;
    }
    if (result < 0) {
        // Audit drivers that committed before one failed undo it in their trails.
        int e = vdb_errno;
        if ((action & 0xff) == DB_COMMIT_TRANS || (action & 0xff) == DB_AUDIT_COMMIT_TABLE_ACTION)
            dbc_audit_revoke(transaction);
        dbc_audit_forget(transaction);
        vdb_errno = e;
    }
    return result;
}

// Empties the buffer of the cursor's table and company without sending it, so changes that are
// still wanted have to be flushed before. The buffer's entry stays with the session.
int vdb_detach_cursor(DbDriverCursor *cursor)
{
    if (cursor->entry && cursor->entry->updates) rds_reset(cursor->entry->updates, 1);
    return 0;
}

void show_missing_dd(const char *title, int count, const MissingDictionaryEntry *list)
{
    std::fprintf(stderr, "%s: Some DD missing: %d:\n", title, count);
    for (int i = 0; i < count; ++i) {
        std::fprintf(stderr, "%.8s%03d ", list[i].table, list[i].company);
        // Ends a line after ten names and after the last one.
        if (i % 10 == 9 || i + 1 == count) std::fputc('\n', stderr);
    }
}

// ------------------------------------------------- session messages, SQL, alter

int vdb_exec_transaction(int code, unsigned char *message, int *length, int transaction_id)
{
    DbTransaction *t = vdb_get_trans_by_id(transaction_id);
    if (!t) {
        vdb_errno = 518;
        return -1;
    }
    int len = length ? *length : 0;
    if (len < 0 || len > DB_BLOCK_MAX) {
        vdb_errno = 102;   // the driver would cut the message
        return -1;
    }
    // Every session gets the caller's message; the last reply is handed back.
    std::vector<unsigned char> original(message, message + (message ? len : 0));
    int result = 0, first_error = 0;
    for (DbSession *s = t->sessions; s; s = s->next) {
        // A full block for each session, because a reply can be longer than the message. The reply
        // of one session is kept from becoming the message of the next.
        std::vector<unsigned char> m(DB_BLOCK_MAX);
        std::copy(original.begin(), original.end(), m.begin());
        int l = len;
        if (vdb_do_exec_session(s, code, m.data(), &l) < 0) {
            if (!first_error) first_error = vdb_errno;
            result = -1;
            continue;
        }
        if (message && length && l >= 0 && l <= DB_BLOCK_MAX) {
            std::memcpy(message, m.data(), size_t(l));
            *length = l;
        }
    }
    vdb_errno = first_error;
    return result;
}

int vdb_take_in_fetch_ahead(DbServer *server) { return dbc_take_in_fetch_ahead(server, true); }

// How long the client looks out for a reply sent ahead before it blocks in
// the read.
static constexpr int64_t DBC_REPLY_LOOKOUT_NS = 20000;

// The driver answers a fetch sent ahead as soon as it reads it, most often
// from a block it built while the client handed out the rows before. A
// client asleep in the read would be woken for each block (and, on a busy
// machine, wait for a processor again); looking out for the reply a little
// while keeps it awake, and the driver's write wakes no one. Returns when
// bytes are there, the connection ended, or the time is over; the read that
// follows then blocks as before.
static void dbc_reply_lookout(Stream *in)
{
    // Bytes already in the stream's buffer would not be seen by poll, which looks at the
    // descriptor only.
    if (stream_avail(in) > 0) return;
    int fd = sfileno(in);
    if (fd < 0) return;
    timespec start{};
    if (clock_gettime(CLOCK_MONOTONIC, &start) != 0) return;
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        // The timeout of 0 makes this a look, not a wait. An error also ends the lookout, and the
        // read that follows finds it.
        if (poll(&p, 1, 0) != 0) return;
        timespec now{};
        if (clock_gettime(CLOCK_MONOTONIC, &now) != 0) return;
        // The nanosecond difference can be negative when a second has passed: from 5 s 999990000
        // ns to 6 s 10000 ns it is 1000000000 - 999980000 = 20000, and the time is over.
        if (int64_t(now.tv_sec - start.tv_sec) * 1000000000 + (now.tv_nsec - start.tv_nsec) >= DBC_REPLY_LOOKOUT_NS)
            return;
        // A driver that runs on this processor gets it meanwhile.
        sched_yield();
    }
}

// A driver gone while its reply was out is a death like any request's,
// except while it is being let go anyway.
static int dbc_take_in_fetch_ahead(DbServer *server, bool report_death)
{
    if (!server || !server->fetch_ahead) return 0;
    // Cleared before the read, so that a nested call does not wait for the same reply again.
    server->fetch_ahead = 0;
    // The caller's request may be half made in commu: the reply's fixed
    // fields go aside.
    static DbRequest head;
    int saved = vdb_errno;
    if (server->in) dbc_reply_lookout(server->in);
    if (!server->in || !dbc_get_funcs || dbc_get_funcs[SQL_MESSAGE](&head, server->in) < 0) {
        // The view that waits for these rows has to be told before the death handler runs, as that
        // one may end the process.
        qpc_fetch_ahead_lost(server);
        if (report_death && server->in && (server->in->flags & (STREAM_EOF | STREAM_ERROR)))
            dbc_death_handler(server->in, nullptr);
        vdb_errno = saved;
        return -1;
    }
    int r = qpc_fetch_ahead_reply(server, server->in);
    if (VDB_DEBUG & 2) std::fprintf(stderr, "<- SQL_MESSAGE (sent ahead) returns %d view_id %d\n", head.retval, head.view_id);
    vdb_errno = saved;
    return r;
}

namespace {

// The request half of SQL_MESSAGE: 0, or -1 with vdb_errno set.
int dbc_send_sql(DbServer *server, DbSession *session, DatabaseView *view, QpcDriverSession *driver_session,
                 int32_t view_id)
{
    if (!server->out && attach_delayed_server(server) < 0) return -1;
    if (!dbc_send_funcs) {
        vdb_errno = 215;
        return -1;
    }
    if (vdb_take_in_fetch_ahead(server) < 0) {
        vdb_errno = 215;
        return -1;
    }
    if (VDB_DEBUG & 2)
        std::fprintf(stderr, "-> SQL_MESSAGE: do sql_function on view %p from session %p\n", static_cast<void *>(view),
                     static_cast<void *>(session));
    // The stream is written aside first: a writer that stops half-way (a
    // list too long for the stream) sends nothing, and the driver stays in
    // step. One stream serves every request, from its start each time (a
    // fetch writes a few bytes, and a new stream for each would cost more
    // than the request); its length is where the writer stopped.
    static Stream *kept = nullptr;
    static bool kept_busy = false;
    // If a request is made while another is still being written, the kept stream is busy and the
    // inner one gets a stream of its own, closed after use.
    Stream *body = !kept_busy && kept ? kept : sopenVariableByteArray("w+", 0, 0);
    if (!body) {
        vdb_errno = 501;
        return -1;
    }
    bool own = body == kept;
    if (!own && !kept && !kept_busy) {
        kept = body;
        own = true;
    }
    if (own) kept_busy = true;
    // A stream that failed is not kept: the next request gets a new one.
    auto done_with = [&](bool failed) {
        if (own) kept_busy = false;
        if (own && failed) kept = nullptr;
        if (!own || failed) sclose(body);
    };
    unsigned char *bytes = nullptr;
    int length = 0;
    int64_t end = -1;
    // The writing position gives the length, as the kept stream may still hold a longer request:
    // after 500 bytes and then 20, only the first 20 belong to this one. A position beyond the
    // buffer is refused.
    if (sseek(body, 0, SEEK_SET) != 0 || qpc_to_server(view, driver_session, body) < 0 || sflush(body) < 0 ||
        (end = sseek(body, 0, SEEK_CUR)) < 0 || end > INT32_MAX ||
        getByteArrayProperties(body, &bytes, &length) < 0 || end > length) {
        done_with(true);
        vdb_errno = 215;
        return -1;
    }
    length = static_cast<int>(end);
    std::memset(&commu, 0, sizeof commu);
    commu.type = SQL_MESSAGE;
    commu.view_id = view_id;
    commu.session_id = session->session_id;
    // The fixed fields, then the stream straight behind them.
    if (dbc_send_funcs[SQL_MESSAGE](&commu, server->out) < 0) {
        // The request stream itself is sound here, so it is kept for the next request.
        done_with(false);
        return -1;
    }
    int sent = length ? swrite_blok(bytes, length, server->out) : 0;
    // Only now, because bytes points into the stream.
    done_with(false);
    if (sent != length || sflush(server->out) < 0) {
        vdb_errno = 215;
        return -1;
    }
    return 0;
}

}  // namespace

// One SQL_MESSAGE with its answer, for which client_commu cannot be used as a stream for the view
// follows the fixed fields. 0 means that the exchange worked; the retval the driver sent is left
// in commu.
int vdb_exec_sql(DbServer *server, DbSession *session, DatabaseView *view, QpcDriverSession *driver_session,
                 int32_t *view_id, void *dd_buffer)
{
    if (!server || !session || !view_id) {
        vdb_errno = 102;
        return -1;
    }
    if (dbc_send_sql(server, session, view, driver_session, *view_id) < 0) return -1;
    if (dbc_get_funcs[SQL_MESSAGE](&commu, server->in) < 0) {
        if (server->in->flags & (STREAM_EOF | STREAM_ERROR)) dbc_death_handler(server->in, nullptr);
        return -1;
    }
    int was = *view_id;
    // A view sent with id 0 is new to the driver and takes the id it answers with; a known id is
    // kept.
    if (*view_id == 0) *view_id = commu.view_id;
    if (qpc_from_server(view, dd_buffer, server->in) < 0) {
        vdb_errno = 215;
        return -1;
    }
    if (VDB_DEBUG & 2)
        std::fprintf(stderr, "<- SQL_MESSAGE returns %d view_id %d (was %d)\n", commu.retval, commu.view_id, was);
    vdb_errno = 0;
    return 0;
}

// Sends a fetch without reading its reply. The view must already have an id and the driver must be
// running, since no answer is read here that could supply an id. One reply at most is due per
// driver, because dbc_send_sql takes in the one before.
int vdb_send_fetch_ahead(DbServer *server, DbSession *session, DatabaseView *view, QpcDriverSession *driver_session,
                         int32_t *view_id)
{
    if (!server || !session || !view || !view_id || !*view_id || !server->out || !server->in) {
        vdb_errno = 102;
        return -1;
    }
    if (dbc_send_sql(server, session, view, driver_session, *view_id) < 0) return -1;
    // From here on the next request to this driver, or its detach, reads the reply first.
    server->fetch_ahead = 1;
    return 0;
}

// Has the driver change a table to the new dictionary. On success the result is the driver's
// alter_result, not simply 0; failures before or during the exchange give -1.
int dbcSessionAlterTable(DbSession *session, const char *table, int compnr, int argument)
{
    if (!session || !table || std::strlen(table) != 8) {
        vdb_errno = 102;
        return -1;
    }
    DbServer *srv = session->server;
    if (!srv->out && attach_delayed_server(srv) < 0) return -1;
    // The new dictionary must be readable; its dump text goes to the driver.
    int mode = get_dd_mode();
    // Mode 3 has to hold for both the lookup and the opening of the dump, and the caller's mode is
    // put back before any return that follows.
    init_dd_mode(3);
    DdTable *t = ddtable(table);
    std::string dump;
    if (t) {
        char name[64];
        std::snprintf(name, sizeof name, "F_BRDD:d%s.new", table);
        if (Stream *s = sopen(name, "r")) {
            char buf[1024];
            int n;
            // Reading stops once the limit is passed, so at most one buffer too much is held and
            // the size test below still sees the excess.
            while ((n = sread_blok(buf, sizeof buf, s)) > 0 && dump.size() <= size_t(DB_ALTER_TEXT_MAX))
                dump.append(buf, size_t(n));
            sclose(s);
        }
    }
    init_dd_mode(mode == 3 ? 3 : 1);
    if (!t) return -1;   // 512 or 513 from the dictionary
    if (dump.size() > size_t(DB_ALTER_TEXT_MAX)) {
        // The driver keeps no more: a cut dump would be a different table.
        log_mesg(__FILE__, __LINE__, "ALTER_TABLE", 0, "dictionary dump of %s exceeds %d bytes", table,
                 DB_ALTER_TEXT_MAX);
        vdb_errno = 102;
        return -1;
    }
    if (VDB_DEBUG & 2)
        std::fprintf(stderr, "-> ALTER_TABLE: send alter table %s compnr %d to server %p session id %d\n", table, compnr,
                     static_cast<void *>(srv), session->session_id);
    std::memset(&commu, 0, sizeof commu);
    commu.type = ALTER_TABLE;
    std::snprintf(commu.table, sizeof commu.table, "%s", table);
    commu.company = uint16_t(compnr);
    commu.option = argument;
    commu.session_id = session->session_id;
    commu.text = dump.data();
    commu.text_length = uint32_t(dump.size());
    // The copy points into dump, which therefore must not change while the request may be
    // repeated.
    DbRequest saved = commu;
    int r;
    for (;;) {
        r = client_commu(srv);
        if (r == 0 || commu.retval != 513) break;
        // The list for this request has two places, so a count of 5 becomes 2 and a negative one
        // 0.
        int count = std::min<int>(std::max<int>(commu.missing_count, 0), 2);
        MissingDictionaryEntry missing[2];
        std::copy(commu.alter_missing, commu.alter_missing + count, missing);
        if (vdb_send_dd_to_server(session, count, missing, -1) < 0) return -1;
        commu = saved;
    }
    if (VDB_DEBUG & 2) std::fprintf(stderr, "<- ALTER_TABLE returns %d\n", commu.retval);
    if (r < 0) return -1;
    return commu.alter_result;
}
