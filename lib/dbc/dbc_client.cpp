// The top of the database client (see dbc_client.h): logon and logoff, the
// client resources, transactions by id and name, and the scheduler pass
// that detaches idle sessions and drivers.
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc.h"
#include "lib/compnr/compnr.h"
#include "lib/dbc/dbc_session.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_roles.h"
#include "lib/dbc/dbc_trace.h"

#include "headers/vse_assert.h"
#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/qp/qp.h"
#include "lib/qp/qp_rds.h"
#include "lib/qp/qpc_client.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

// Keeps the process's client state in `vdb_info`: logon and resource values, an id bitmap, and two
// linked structures, transactions and driver servers, whose sessions hang on both at once. Logon
// fills the resources and roles before it sets `logged_on`; `vdb_start_session` then hands out an
// id and keeps or makes the transaction record behind it. Stopping a session only frees the id, so
// record and driver sessions stay for reuse until `vdb_schedule` has counted the sessions idle
// long enough or logoff tears everything down. The query compiler reaches the same state through a
// hook table installed at program start.
VdbInfo vdb_info;
int VDB_DEBUG;

static void (*dbc_profile_callback)(int);

// Adapts `change_vdb_debug` to the int-returning form in which the resource code takes a change
// function.
static int dbc_vdb_debug_changed(void)
{
    change_vdb_debug();
    return 0;
}

// Each entry points straight into `vdb_info`, so loading a resource writes the field that the rest
// of the client reads. A default of -1 marks a value as not set, which logon tests for with `< 0`.
// The empty last entry ends the table: searches stop at its null name.
static ResourceDescriptor dbc_resources[] = {
    {.name = "ssts_set_rows", .address = &vdb_info.ssts_set_rows, .flags = RES_INT | RES_ENV, .default_text = "-1"},
    {.name = "vdb_max_server_schedule", .address = &vdb_info.vdb_max_server_schedule, .flags = RES_INT | RES_ENV,
     .default_text = "-1"},
    {.name = "rds_full", .address = &vdb_info.rds_full, .flags = RES_INT | RES_ENV, .default_text = "-1"},
    {.name = "vdb_debug", .address = &vdb_info.vdb_debug, .flags = RES_LONG | RES_OCTAL | RES_ENV,
     .default_text = "0"},
    {.name = "xq_sql_trace", .address = &vdb_info.xq_sql_trace, .flags = RES_LONG | RES_OCTAL | RES_ENV,
     .default_text = "0"},
    {.name = "vdb_driver", .address = vdb_info.vdb_driver, .flags = RES_ARRAY | RES_ENV,
     .size = sizeof vdb_info.vdb_driver, .default_text = ""},
    {.name = "use_shm_info", .address = &vdb_info.use_shm_info, .flags = RES_INT | RES_ENV, .default_text = "1"},
    {.name = "dbcinit", .address = &vdb_info.dbcinit, .flags = RES_INT | RES_OCTAL | RES_ENV, .default_text = "-1"},
    {.name = "audit_per_compnr", .address = &vdb_info.audit_per_compnr, .flags = RES_INT | RES_ENV,
     .default_text = "0"},
    {},
};

int vdb_error(int number)
{
    vdb_errno = number;
    return number;
}

int vdb_get_vdb_errno(void) { return vdb_errno; }

// Guards an operation that needs a logon: 508 and -1 without one, otherwise it clears the error
// left by an earlier call.
int vdb_start(void)
{
    if (!vdb_info.logged_on) {
        vdb_errno = 508;
        return -1;
    }
    vdb_errno = 0;
    return 0;
}

void vdb_disable_references(void) { vdb_info.references_disabled = 1; }

void change_vdb_debug(void)
{
    // Copies the resource into the variable that the trace tests read, then exports it in octal,
    // since logon parses the environment value with base 8. A value of 10 is written as "012" and
    // read back as 10. Processes started afterwards inherit it.
    VDB_DEBUG = vdb_info.vdb_debug;
    char text[32];
    std::snprintf(text, sizeof text, "%#o", unsigned(vdb_info.vdb_debug));
    setenv("VDB_DEBUG", text, 1);
    std::fprintf(stderr, "---- VDB_DEBUG set to %#o\n", unsigned(vdb_info.vdb_debug));
}

int dbc_set_resources(void)
{
    // A process can log on again after a logoff, so the table is registered only the first time,
    // while the resource files below are loaded on every call.
    static bool added = false;
    if (!added) {
        al_add_resources(dbc_resources);
        added = true;
    }
    al_load_specified_res("lib/defaults/db_resource", dbc_resources);
    const char *user = std::getenv("USR_DBC_RES");
    if (user && *user) {
        std::string path = std::string("@") + user;
        al_load_specified_res(path.c_str(), dbc_resources);
    }
    return 0;
}

int dbc_update_resources(const char *command)
{
    return al_updreses_by_comstring(command, dbc_resources) < 0 ? -1 : 0;
}

int dbc_set_resource_mutfun(const char *name, void (*function)(void))
{
    // The scan ends at the entry without a name; a resource that is not in the table falls through
    // to error 215.
    for (ResourceDescriptor *d = dbc_resources; d->name; ++d)
        if (std::strcmp(d->name, name) == 0) {
            (void)function;
            return al_setres_mutfun(name, dbc_vdb_debug_changed, dbc_resources) < 0 ? -1 : 0;
        }
    vdb_errno = 215;
    return -1;
}

// ------------------------------------------------------------------ logon

int vdb_logon(const char *user)
{
    // A second logon without a logoff between them is refused with 502, before any state is
    // touched.
    if (vdb_info.logged_on) {
        vdb_errno = 502;
        return -1;
    }
    // The name is cut to 8 characters to fit `user[9]`; a null user becomes the empty string.
    std::snprintf(vdb_info.user, sizeof vdb_info.user, "%.8s", user ? user : "");
    std::memset(vdb_info.ids, 0, sizeof vdb_info.ids);
    if (!determine_DT_version()) {
        log_mesg(__FILE__, __LINE__, "vdb_logon", 0, "Could not determine development tools version");
        return -1;
    }
    if (vdb_init_commu() < 0) return -1;
    dbc_trace_install();
    // Must come before the reads of `vdb_driver`, `vdb_debug`, `vdb_max_server_schedule` and
    // `dbcinit` below, which would otherwise see values from before the load.
    dbc_set_resources();
    al_setres_mutfun("vdb_debug", dbc_vdb_debug_changed, dbc_resources);
    if (vdb_info.vdb_driver[0]) specify_server(vdb_info.vdb_driver);
    // A positive resource value takes precedence; the environment variable counts only while
    // `VDB_DEBUG` is still zero, and is read as octal.
    if (vdb_info.vdb_debug > 0) VDB_DEBUG = vdb_info.vdb_debug;
    if (const char *env = std::getenv("VDB_DEBUG"); env && *env && !VDB_DEBUG)
        VDB_DEBUG = int(std::strtol(env, nullptr, 8));
    // The number of scheduler passes a driver may spend without sessions. Unset (-1) gives 3;
    // otherwise only the low byte counts, so 5 gives 5 and 258 gives 2.
    vdb_info.server_idle_limit =
        vdb_info.vdb_max_server_schedule < 0 ? 3 : uint8_t(vdb_info.vdb_max_server_schedule & 0xFF);
    if (vdb_info.dbcinit < 0) vdb_info.dbcinit = 0;
    if (vdb_load_roles() < 0) return -1;
    dbc_profile_callback = nullptr;
    // Set last, so that a logon failing at any step above leaves the process not logged on.
    vdb_info.logged_on = 1;
    return 0;
}

static void dbc_stop_session_record(DbSession *s);

int vdb_logoff(void)
{
    if (!vdb_info.logged_on) {
        vdb_errno = 508;
        return -1;
    }
    // Sessions go before their drivers, because each detach still needs the driver's connection.
    // Taking the head of the list each time avoids stepping through a record that has just been
    // deleted.
    while (DbTransaction *t = vdb_info.transactions) {
        while (DbSession *s = t->sessions) {
            t->sessions = s->next;
            DbServer *srv = s->server;
            DbSession **p = &srv->sessions;
            while (*p && *p != s) p = &(*p)->server_next;
            // A session of a transaction is on its driver's list too.
            VSE_ASSERT(*p == s);
            if (*p) *p = s->server_next;
            if (vdb_detach_session(s) < 0) return -1;
            --srv->session_count;
            dbc_stop_session_record(s);
        }
        vdb_info.transactions = t->next;
        std::free(t->detail_extra);
        delete t;
    }
    // A driver leaves the list only after its detach succeeded, so one that fails is still listed
    // when -1 is returned.
    while (DbServer *srv = vdb_info.servers) {
        if (vdb_detach_server(srv) < 0) return -1;
        vdb_info.servers = srv->next;
        std::free(srv->name);
        std::free(srv->argument);
        delete srv;
    }
    std::memset(vdb_info.ids, 0, sizeof vdb_info.ids);
    // A logoff clears the mark, so that the process may log on again.
    vdb_info.logged_on = 0;
    return 0;
}

// Stores the callback for `dbc_profile_callback_get`; logon resets it to null, so it has to be set
// after logging on.
void vdb_set_profile_callback(void (*callback)(int)) { dbc_profile_callback = callback; }
void (*dbc_profile_callback_get(void))(int) { return dbc_profile_callback; }

// ------------------------------------------------------------ transactions

static bool dbc_id_used(int id) { return vdb_info.ids[id / 8] & (1u << (id % 8)); }
// Ids map to bits of the 32-byte map: id 10 is byte 1, bit 2 (mask 0x04). Callers keep ids within
// 1..255; bit 0 is never handed out, as 0 is the failure result of `vdb_start_session`.
static void dbc_id_set(int id, bool on)
{
    if (on) vdb_info.ids[id / 8] = uint8_t(vdb_info.ids[id / 8] | (1u << (id % 8)));
    else vdb_info.ids[id / 8] = uint8_t(vdb_info.ids[id / 8] & ~(1u << (id % 8)));
}

static DbTransaction *dbc_find_trans(int id)
{
    for (DbTransaction *t = vdb_info.transactions; t; t = t->next)
        if (t->id == id) return t;
    return nullptr;
}

// Gives an id from 1 to 255, or 0 with `vdb_errno` set. A stopped transaction of the same name is
// preferred, because its record may still hold attached driver sessions.
int vdb_start_session(const char *name)
{
    // A null name is treated as the empty name.
    const char *n = name ? name : "";
    // A name is taken over only from a session that has stopped: a second
    // session of a running one's name (two processes of one object) is a
    // transaction of its own.
    DbTransaction *t = nullptr;
    for (DbTransaction *x = vdb_info.transactions; x; x = x->next)
        if (std::strcmp(x->name, n) == 0 && !dbc_id_used(x->id)) {
            t = x;
            if (VDB_DEBUG & 2) std::fprintf(stderr, "START_SESSION trans_id %d  matching reuse for %s\n", t->id, n);
            break;
        }
    if (!t) {
        // Takes the lowest free id: with 1, 2 and 4 in use the result is 3. When all 255 are taken
        // the search ends at 256 and the start fails with 525.
        int id = 1;
        while (id <= 255 && dbc_id_used(id)) ++id;
        if (id > 255) {
            vdb_errno = 525;
            log_mesg(__FILE__, __LINE__, "vdb_start_session", 0, "Maximum number of VDB sessions (%d) reached", 255);
            return 0;
        }
        // The free id may still have a record from a stopped transaction of another name; that
        // record is taken over with its sessions, and its name is corrected below.
        t = dbc_find_trans(id);
        if (!t) {
            t = new (std::nothrow) DbTransaction{};
            if (!t) {
                vdb_errno = 501;
                return 0;
            }
            t->id = id;
            // -1 stands for no company, since 0 is a valid company number.
            t->detail_company = -1;
            t->next = vdb_info.transactions;
            vdb_info.transactions = t;
        }
    }
    dbc_id_set(t->id, true);
    // The sessions are wanted again, so the idle passes counted while the transaction was stopped
    // no longer bring them closer to being detached.
    for (DbSession *s = t->sessions; s; s = s->next) s->idle = 0;
    {
        // The last argument looks at the record's old name, so this has to run before the name is
        // replaced: it is false for a record just made and true for one that already carried a
        // name.
        char cut[16];
        std::snprintf(cut, sizeof cut, "%.15s", n);
        dbc_trace_session_start(cut, t->id, t->name[0] != '\0');
    }
    if (std::strncmp(t->name, n, 15) != 0 || std::strlen(n) > 15) {
        std::snprintf(t->name, sizeof t->name, "%.15s", n);
        // Drivers already attached under the previous name are sent the new one, including its
        // terminating null. A record without sessions has no driver to tell.
        if (t->sessions) {
            unsigned char msg[DB_BLOCK_MAX];
            int len = int(std::strlen(t->name) + 1);
            std::memcpy(msg, t->name, size_t(len));
            vdb_exec_transaction(2, msg, &len, t->id);
        }
    }
    // A reused record still carries the values of its previous run, so the sequence, timeout and
    // kept failure start afresh here.
    t->next_sequence = 1;
    t->default_timeout = 0;
    t->failed_errno = 0;
    return t->id;
}

// Clears only the id's bit. The record and its sessions stay, ready for a start under the same
// name; stopping an id that is not in use gives 518.
int vdb_stop_session(int id)
{
    if (id < 1 || id > 255 || !dbc_id_used(id)) {
        log_mesg(__FILE__, __LINE__, "Invalid transaction", 0, "Invalid transaction id %d specified.", id);
        vdb_errno = 518;
        return -1;
    }
    dbc_id_set(id, false);
    dbc_trace_session_stop(id);
    return 0;
}

// Looks up without creating: 1 when the id is out of range or not in use, 2 when it is in use but
// has no record, 0 with the record in `out`, which may be null.
int vdb_get_trans(int id, DbTransaction **out)
{
    if (id < 1 || id > 255 || !dbc_id_used(id)) return 1;
    DbTransaction *t = dbc_find_trans(id);
    if (!t) return 2;
    if (out) *out = t;
    return 0;
}

// Unlike `vdb_get_trans`, makes the record when an id in use has none. Null means an invalid or
// unused id, or no memory.
DbTransaction *vdb_get_trans_by_id(int id)
{
    if (id < 1 || id > 255 || !dbc_id_used(id)) return nullptr;
    DbTransaction *t = dbc_find_trans(id);
    if (!t) {
        t = new (std::nothrow) DbTransaction{};
        if (!t) return nullptr;
        t->id = id;
        t->detail_company = -1;
        t->next_sequence = 1;
        t->next = vdb_info.transactions;
        vdb_info.transactions = t;
    }
    return t;
}

int vdb_set_default_query_timeout(int id, int seconds)
{
    DbTransaction *t = vdb_get_trans_by_id(id);
    // The comma expression sets `vdb_errno` to 518 and still returns -1, as `vdb_error` itself
    // returns the number.
    if (!t) return vdb_error(518), -1;
    t->default_timeout = seconds;
    return 0;
}

int vdb_get_default_query_timeout(int id, int *out)
{
    DbTransaction *t = vdb_get_trans_by_id(id);
    if (!t) return vdb_error(518), -1;
    if (out) *out = t->default_timeout;
    return 0;
}

// ------------------------------------------------- the query compiler's view

static const char *dbc_qpc_trans_name(int id)
{
    // The result points into the transaction record, so it changes when the record is renamed and
    // ends with the record at logoff.
    DbTransaction *t = vdb_get_trans_by_id(id);
    return t ? t->name : nullptr;
}
static int32_t dbc_qpc_xq_sql_trace(void) { return vdb_info.xq_sql_trace; }
static int32_t dbc_qpc_dbcinit(void) { return vdb_info.dbcinit; }
static int32_t dbc_qpc_rds_full(void) { return vdb_info.rds_full; }
static int dbc_qpc_references_disabled(void) { return vdb_info.references_disabled; }
static int32_t dbc_qpc_session_id(const DbSession *session) { return session->session_id; }

// Lets the query compiler call the client through pointers. The getters read `vdb_info` at each
// call, so a resource changed later is seen at once.
static const QpcClientHooks dbc_qpc_hooks = {
    .trans_name = dbc_qpc_trans_name,
    .get_default_query_timeout = vdb_get_default_query_timeout,
    .set_resource_mutfun = dbc_set_resource_mutfun,
    .xq_sql_trace = dbc_qpc_xq_sql_trace,
    .dbcinit = dbc_qpc_dbcinit,
    .rds_full = dbc_qpc_rds_full,
    .references_disabled = dbc_qpc_references_disabled,
    .session_id = dbc_qpc_session_id,
    .sql_get_server = vdb_sql_get_server,
    .exec_sql = vdb_exec_sql,
    .send_dd_to_server = vdb_send_dd_to_server,
    .flush_updates = flush_updates,
    .send_fetch_ahead = vdb_send_fetch_ahead,
    .take_in_fetch_ahead = vdb_take_in_fetch_ahead,
};
// Installed as the program starts, with the client record itself: the
// compiler reads the trace resource and registers its change function
// before a program logs on.
[[maybe_unused]] static const QpcClientHooks *const dbc_qpc_installed = qpc_set_client_hooks(&dbc_qpc_hooks);

// --------------------------------------------------------------- scheduler

static void dbc_stop_session_record(DbSession *s)
{
    // Releases what a session owns and then the session itself. It touches neither the driver's
    // nor the transaction's list, so the caller must have unlinked the session from both.
    dbc_drop_parked(s);
    while (auto *e = static_cast<DbTableEntry *>(s->tables)) {
        s->tables = e->next;
        // The update buffer is opened on first use, so an entry may have none.
        if (e->updates) rds_close(e->updates);
        rm_dlock(e);   // its delayed locks go with the entry
        delete e;
    }
    delete s;
}

// Unlinks s from its transaction's list; false when it is not there.
static bool dbc_unlink_from_trans(DbSession *s)
{
    // A session without a transaction is on no such list, which counts as success.
    if (!s->transaction) return true;
    for (DbSession **p = &s->transaction->sessions; *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            return true;
        }
    return false;
}

// One pass ages every session and driver by one step. With a limit of 3, an unused session is
// detached in its third idle pass in a row; time itself plays no part, only how often this is
// called.
int vdb_schedule(void)
{
    if ((VDB_DEBUG & 1) || (DEBUG_LEVEL & 0x20)) dump_s_tree("before schedule", 0);
    int result = 0;
    // `sp` and `p` point at the link that leads to the current record, so removing one rewrites
    // that link and the loop continues without advancing.
    for (DbServer **sp = &vdb_info.servers; *sp;) {
        DbServer *srv = *sp;
        // Sessions of audit drivers get 255, the highest value the 8-bit idle counter can hold,
        // and so stay longest.
        int limit = (srv->type & SRV_TYPE_MASK) == SRV_AUDIT ? 255 : srv->session_idle_limit;
        for (DbSession **p = &srv->sessions; *p;) {
            DbSession *s = *p;
            // A session with open cursors or queries is busy.
            if (dbc_session_has_cursors(s) || qpc_session_used(s)) {
                s->idle = 0;
                p = &s->server_next;
                continue;
            }
            if (++s->idle >= limit) {
                // The session must leave the transaction's list before it is deleted, or the
                // transaction would keep a dangling pointer. Not finding it means the two lists
                // disagree, and the pass stops there.
                if (!dbc_unlink_from_trans(s)) {
                    log_mesg(__FILE__, __LINE__, "Remove session", 0, "Warning: Session not in trans's list");
                    vdb_errno = 215;
                    return -1;
                }
                *p = s->server_next;
                // A failed detach is remembered for the result, but the record is still removed
                // and the pass goes on with the rest.
                if (vdb_detach_session(s) < 0) result = -1;
                --srv->session_count;
                dbc_stop_session_record(s);
                continue;
            }
            p = &s->server_next;
        }
        // Tested after the session loop, so a driver that has just lost its last session already
        // counts this pass as idle. With a limit of 3 it is detached two passes later, unless it
        // gets a session before then.
        if (srv->sessions) {
            srv->idle = 0;
        } else if (++srv->idle >= vdb_info.server_idle_limit) {
            *sp = srv->next;
            if (vdb_detach_server(srv) < 0) result = -1;
            std::free(srv->name);
            std::free(srv->argument);
            delete srv;
            continue;
        }
        sp = &srv->next;
    }
    if ((VDB_DEBUG & 1) || (DEBUG_LEVEL & 0x20)) dump_s_tree("after schedule", 0);
    return result;
}

// Writes the driver lists to stderr; a session without a transaction is shown with id 0.
void dump_s_tree(const char *title, int number)
{
    std::fprintf(stderr, "***************** %s %d **************\n", title, number);
    for (DbServer *srv = vdb_info.servers; srv; srv = srv->next) {
        std::fprintf(stderr, "--- server %p, type %d, sessions %d ---\n", static_cast<void *>(srv), srv->type,
                     srv->session_count);
        for (DbSession *s = srv->sessions; s; s = s->server_next)
            std::fprintf(stderr, "{[%d] }\n", s->transaction ? s->transaction->id : 0);
    }
    std::fprintf(stderr, "*******************************************\n");
}

// ----------------------------------------------------------- user settings

static char *dbc_copy_out(char *buffer, const char *text)
{
    // No length is passed, so the caller's buffer has to hold the whole setting and its
    // terminating null.
    if (buffer) std::strcpy(buffer, text);
    return buffer;
}

int vdb_user_info_get_language(void) { return user_info.language; }
int vdb_user_info_get_user_type(void) { return user_info.usertype; }
char *vdb_user_info_get_locale(char *buffer) { return dbc_copy_out(buffer, user_info.locale); }
char *vdb_user_info_get_package_combination(char *buffer) { return dbc_copy_out(buffer, user_info.pacc); }
char *vdb_user_info_get_timezone(char *buffer) { return dbc_copy_out(buffer, user_info.timezone); }
char *vdb_user_info_get_user_name(char *buffer) { return dbc_copy_out(buffer, user_info.user_name); }

// ---------------------------------------------------------------- client message

static std::string dbc_message;

// Appends to the text already collected, so several calls build one message until `reset_vdb_msg`.
// Each call adds at most 2047 characters; longer text is cut. Only the new part is logged, not the
// whole message.
void set_vdb_msg(int log, const char *format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    dbc_message += text;
    if (log) log_mesg(__FILE__, __LINE__, "domain_check", 0, "%s", text);
}

void reset_vdb_msg(void) { dbc_message.clear(); }

// The pointer belongs to the growing string: a later append or reset may invalidate it, so a
// caller that needs the text longer must copy it.
const char *get_vdb_msg(void) { return dbc_message.c_str(); }
