// Request handlers of the server and its sessions: attaching and detaching
// the server and sessions, transactions (EXE_DB_CNTR), session renames,
// the system messages of EXE_SYSTEM and the alter-table request.
//
// Invariants:
//  - a session is on the active list while attached and on the detached
//    list otherwise; a detached session keeps its id, its memory group and
//    its open DBMS session, and the next ATT_SESSION takes it back;
//  - a transaction's bits (4, 8, 16, 32) are cleared together when it ends,
//    whatever the DBMS answered, and parked cursors are detached then.
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_cache.h"
#include "lib/dbs/dbs_stat.h"
#include "lib/dbs/dbs_alter.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_resource.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/dbs_shm.h"
#include "lib/dbs/dbs_sqlstmt.h"
#include "lib/mb/zss_locale.h"
#include "lib/dbs/dbs_qserver.h"
#include "lib/vlat/vlat_hooks.h"
#include "shm/shm.h"

// The client's protocol version; a client matches when its version ORed
// with 0xA0 gives this.
static constexpr int32_t DBS_PROTOCOL_VERSION = 0x2AC;

// ---------------------------------------------------------------- lookups

static bool dbs_in_list(DbsSession *list, DbsSession *s)
{
    for (DbsSession *p = list; p; p = p->next)
        if (p == s)
            return true;
    return false;
}

// Turns a client's id into a session pointer, or null. The id table also holds cursors, so the
// pointer it gives is first compared with the entries of both session lists, and its id field is
// read only once it is known to be a session. Ids below 1 are refused before the lookup.
DbsSession *dbs_find_session(int32_t id)
{
    if (!dbs_server || id < 1)
        return nullptr;
    auto *s = static_cast<DbsSession *>(vdb_id_to_ptr(id));
    if (!s || !(dbs_in_list(dbs_server->active_sessions, s) || dbs_in_list(dbs_server->detached_sessions, s)))
        return nullptr;
    return s->id == id ? s : nullptr;
}

// Lookup for request handlers: an unknown id is logged and leaves DBS_NO_SERVER in dbs_errno, so
// the handler need only return -1.
static DbsSession *dbs_session_or_505(int32_t id)
{
    DbsSession *s = dbs_find_session(id);
    if (!s) {
        log_mesg(__FILE__, __LINE__, "dbs_server", 0, "Invalid session id %d received.", id);
        dbs_errno = DBS_NO_SERVER;
    }
    return s;
}

// Walks the links rather than the records, so the head and a middle entry are removed in the same
// way. A session that is not on the list leaves it unchanged; close_session relies on this when it
// tries both lists.
static void dbs_unlink_session(DbsSession **list, DbsSession *s)
{
    for (DbsSession **p = list; *p; p = &(*p)->next)
        if (*p == s) {
            *p = s->next;
            s->next = nullptr;
            return;
        }
}

int get_server_env(DbsServer *server)
{
    // A configured schedule below 1 becomes 3. The session limit has no such default here: when
    // nothing positive is configured, max_sessions keeps the value it had.
    server->session_schedule =
        static_cast<uint8_t>(server->vdb_max_session_schedule >= 1 ? server->vdb_max_session_schedule : 3);
    if (server->vdb_max_sessions > 0)
        server->max_sessions = server->vdb_max_sessions;
    return 0;
}

// ---------------------------------------------------------------- transactions

int dbs_start_transaction(DbsSession *s)
{
    // A second start within a running transaction succeeds without a DBMS call. The bit is set
    // after the DBMS has accepted the start, so a failed one leaves the session outside a
    // transaction.
    if (s->state & DBS_S_TRANS)
        return 0;
    int rc = dbms_exec_session(s, DB_START_TRANSACTION);
    if (rc >= 0)
        s->state |= DBS_S_TRANS;
    return rc;
}

int dbs_start_transaction_id(int32_t id)
{
    DbsSession *s = dbs_find_session(id);
    if (!s) {
        log_mesg(__FILE__, __LINE__, "Illegal session id", 0, "Illegal session id %d mapped to %#p.", id,
                 vdb_id_to_ptr(id));
        dbs_errno = DBS_NO_SERVER;
        return -1;
    }
    return dbs_start_transaction(s);
}

// The bits that end with a transaction. The attached and open bits are not among them, so the
// session itself survives a commit or abort.
static constexpr int32_t DBS_S_TRANSACTION_BITS = DBS_S_TRANS | DBS_S_READONLY | DBS_S_CHANGED | DBS_S_LOCK;

// The end of a transaction for the cursors: parked ones and update cursors
// are detached, none is marked as used in a transaction any more.
static void dbs_after_transaction(DbsSession *s)
{
    while (DbsCursor *c = s->parked) {
        // Parked and free cursors share the next_free link, so the cursor must leave the parked
        // list, link cleared, before detach_cursor files it elsewhere. Taking the head each time
        // also keeps the loop valid while the list changes.
        s->parked = c->next_free;
        c->next_free = nullptr;
        c->state &= ~DBS_CUR_PARKED;
        detach_cursor(c);
    }
    for (DbsAttachedTable *t = s->tables; t; t = t->next)
        if (t->update_cursor)
            detach_cursor(t->update_cursor);
    reset_cursor_flag(s);
}

// Ends the transaction with the given commit or abort action. Without an open transaction or a
// lock there is nothing to end and the result is 0. Here the bits and cursors are left as they are
// when the DBMS refuses, whereas dbs_exec_db clears them in either case.
int dbs_end_transaction(DbsSession *s, int32_t action)
{
    if (!(s->state & (DBS_S_TRANS | DBS_S_LOCK)))
        return 0;
    int rc = dbms_exec_session(s, action);
    if (rc >= 0) {
        s->state &= ~DBS_S_TRANSACTION_BITS;
        dbs_after_transaction(s);
    }
    return rc;
}

void reset_cursor_flag(DbsSession *s)
{
    // Covers the three places where a cursor can be. The in-use list is chained by next, the free
    // and parked lists by next_free; following the wrong link would skip cursors or run into
    // another list.
    for (DbsAttachedTable *t = s->tables; t; t = t->next) {
        for (DbsCursor *c = t->cursors; c; c = c->next)
            c->state &= ~DBS_CUR_IN_TRANS;
        for (DbsCursor *c = t->free_cursors; c; c = c->next_free)
            c->state &= ~DBS_CUR_IN_TRANS;
    }
    for (DbsCursor *c = s->parked; c; c = c->next_free)
        c->state &= ~DBS_CUR_IN_TRANS;
}

void dbs_drop_postponed(DbsSession *s)
{
    // Entries are released with delete, not free, because each holds a vector whose bytes must go
    // with it.
    while (DbsPostponed *p = s->postponed) {
        s->postponed = p->next;
        delete p;
    }
}

// ---------------------------------------------------------------- sessions

static void dbs_free_session_record(DbsSession *s)
{
    // Releases what the record still owns. The caller must have taken the session off both lists
    // and closed its tables. The id goes first, so that it no longer leads to memory about to be
    // freed.
    vdb_free_object_id(s->id);
    if (s->mal_id)
        mal_free_id(s->mal_id);
    dbs_drop_postponed(s);
    std::free(s);
}

// Moves a session from the active to the detached list. An open transaction is aborted first,
// since the next client to take the session over must not inherit it. Tables and free cursors stay
// for reuse. When the abort or the DBMS detach fails, the session remains on the active list.
int detach_session(DbsSession *s)
{
    if ((s->state & DBS_S_TRANS) && (s->state & DBS_S_OPEN)) {
        if (dbms_exec_session(s, DB_ABORT_TRANS) < 0)
            return -1;
        s->state &= ~DBS_S_TRANSACTION_BITS;
        dbs_after_transaction(s);
    }
    // Rows still waiting for a dictionary belong to the departing client and are dropped with it.
    dbs_drop_postponed(s);
    if (s->state & DBS_S_ATTACHED) {
        if (dbms_detach_session(s) < 0)
            return -1;
    }
    s->state &= ~DBS_S_ATTACHED;
    dbs_unlink_session(&dbs_server->active_sessions, s);
    // Pushed at the front, where dbs_attach_session takes its next session, so the one detached
    // last is reused first.
    s->next = dbs_server->detached_sessions;
    dbs_server->detached_sessions = s;
    return 0;
}

extern uint64_t dbs_cursors_freed;   // dbs_table.cpp: a cursor found by id is looked for again

static void dbs_free_cursor(DbsCursor *c)
{
    ++dbs_cursors_freed;
    vdb_free_object_id(c->id);
    dbs_free_cache(c);
    std::free(c->row);
    std::free(c);
}

// Takes the table out of the chain of all attachments of its dictionary. This must happen before
// the table is freed, or the dictionary's chain would lead to released memory. A table without a
// dictionary is in no chain.
int remove_attached_table(DbsAttachedTable *t)
{
    if (!t->dictionary)
        return 0;
    for (DbsAttachedTable **p = &t->dictionary->attached; *p; p = &(*p)->next_of_dd)
        if (*p == t) {
            *p = t->next_of_dd;
            break;
        }
    t->next_of_dd = nullptr;
    return 0;
}

// Releases everything a session holds, from the inside out: queries and statements, cursors,
// tables, the DBMS session and finally the record. Any DBMS failure returns -1 at once with the
// session still on its list. After success the pointer is invalid.
int close_session(DbsSession *s)
{
    dbs_debug("\nIn close_session ");
    for (DbsAttachedTable *t = s->tables; t; t = t->next)
        if (dbs_query_server()->close_table_queries(t) < 0 || dbs_close_statements(t) < 0)
            return -1;
    s->parked = nullptr;
    while (DbsAttachedTable *t = s->tables) {
        // The head is read again after every call, so the loop ends only because detach_cursor
        // takes the cursor off this list.
        while (DbsCursor *c = t->cursors) {
            dbs_debug("\nBefore detach_cursor: %d", c->id);
            if (detach_cursor(c) < 0)
                return -1;
        }
        while (DbsCursor *c = t->free_cursors) {
            // A free cursor may still have its DBMS cursor open for reuse; that is closed before
            // the record goes. On failure the cursor is still on the free list, because it is
            // unlinked afterwards.
            if (c->state & DBS_CUR_OPEN) {
                dbs_debug("\nBefore close_cursor %d. (status: 0%o)", c->id, c->state);
                if (dbms_close_cursor(c) < 0)
                    return -1;
            }
            t->free_cursors = c->next_free;
            dbs_free_cursor(c);
        }
        remove_attached_table(t);
        if (t->update_buffer)
            dbs_query_server()->close(t->update_buffer);
        std::free(t->row_holder);
        s->tables = t->next;
        std::free(t);
    }
    s->changed_tables = nullptr;
    if (dbms_close_session(s) < 0)
        return -1;
    unlink_overflow(s);
    // The session may be on either list, depending on whether it was detached first; the call for
    // the other list does nothing.
    dbs_unlink_session(&dbs_server->detached_sessions, s);
    dbs_unlink_session(&dbs_server->active_sessions, s);
    dbs_free_session_record(s);
    return 0;
}

// Gives the client a session, preferably a detached one, whose id and open DBMS session are kept.
// Until the end of the function the session is on neither list, so dbs_find_session does not yet
// find it.
int dbs_attach_session(DbRequest *r)
{
    DbsServer *server = dbs_server;
    DbsSession *s = server->detached_sessions;
    bool reused = s != nullptr;
    if (reused) {
        server->detached_sessions = s->next;
        s->next = nullptr;
    } else {
        s = static_cast<DbsSession *>(std::calloc(1, sizeof(DbsSession)));
        if (!s)
            return dbs_errno = DBS_MEMORY, -1;
        s->server = server;
        s->mal_id = mal_reserve_id(0, 4096);
        s->id = vdb_ptr_to_id(s);
        // Id 0 means that none was assigned. The record is undone by hand here, as
        // dbs_free_session_record would also release an id.
        if (s->id == 0) {
            log_mesg(__FILE__, __LINE__, "Session ID", 0, "Couldn't get id for session %#p.", static_cast<void *>(s));
            if (s->mal_id)
                mal_free_id(s->mal_id);
            std::free(s);
            return dbs_errno = DBS_MEMORY, -1;
        }
    }
    // Written for reused sessions too, which would otherwise carry the previous client's name.
    // Longer names are cut to DB_SESSION_NAME_MAX characters.
    std::snprintf(s->name, sizeof s->name, "%.*s", DB_SESSION_NAME_MAX, r->session_name);
    vlat_sess_dbs_start(s->id);
    int rc = dbms_attach_session(s);
    if (rc >= 0) {
        s->state |= DBS_S_ATTACHED;
        // A reused session still has its open bit and needs just the attach; a new one is opened
        // after it.
        if (!(s->state & DBS_S_OPEN)) {
            rc = dbms_open_session(s);
            if (rc >= 0)
                s->state |= DBS_S_OPEN;
        }
    }
    if (rc < 0) {
        // Keeps a more precise error from the DBMS layer and fills in a general one when there is
        // none.
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        if (s->state & DBS_S_ATTACHED)
            dbms_detach_session(s);
        dbs_free_session_record(s);
        return -1;
    }
    s->next = server->active_sessions;
    server->active_sessions = s;
    r->session_id = s->id;
    // The result is 0 although dbs_errno is set. The map is absent when dbs_attach_server could
    // not accept the one it was given.
    if (!server->compnr_env)
        dbs_errno = DBS_BAD_COMPNR;   // attached; the client sends the company map
    return 0;
}

// Detaches the session and, with mode 2, closes it as well; with other modes it stays on the
// detached list for a later attach. A session that is already detached skips the first step, so
// mode 2 can also close it afterwards.
int dbs_detach_session(DbRequest *r)
{
    DbsSession *s = dbs_session_or_505(r->session_id);
    if (!s)
        return -1;
    vlat_sess_dbs_stop(s->id);
    if (dbs_in_list(dbs_server->active_sessions, s) && detach_session(s) < 0)
        return -1;
    if (r->mode == 2 && (s->state & DBS_S_OPEN))
        return close_session(s);
    return 0;
}

// ---------------------------------------------------------------- the server

int detach_server(DbsServer *server)
{
    if (!server || !(server->state & DBS_STATE_ATTACHED))
        return 0;
    // detach_session moves the head to the detached list and close_session removes it from there,
    // so each round shortens the active list. A failure stops here with the server still marked
    // attached.
    while (DbsSession *s = server->active_sessions)
        if (detach_session(s) < 0 || close_session(s) < 0)
            return -1;
    while (DbsSession *s = server->detached_sessions)
        if (close_session(s) < 0)
            return -1;
    dbms_detach_server(server);
    // Comes after the sessions are closed, because closing a table still walks the chain in its
    // dictionary.
    dbs_remove_dd_hash_list();
    dbs_prof_exit();
    dbs_stat_exit();
    server->state &= ~DBS_STATE_ATTACHED;
    mal_free(server->compnr_env);
    // Cleared because dbs_attach_session tests this pointer and the next dbs_attach_server frees
    // the attach line again.
    server->compnr_env = nullptr;
    mal_free(server->attach_line);
    server->attach_line = nullptr;
    // A later attach may name another attach line: its own directory.
    shm_dbs_desc = nullptr;
    compnrSetList(nullptr);
    return 0;
}

int dbs_detach_server(DbRequest *) { return detach_server(dbs_server); }

static int dbs_change_dbslog(void) { return dbs_init_logging(); }

// The multibyte text system's error callback, given with the driver's
// locale at attach: the text goes to the process log; a fatal error of an
// attached driver ends it.
static void ZSS_err_handler(int severity, const char *text)
{
    log_mesg(__FILE__, __LINE__, "ZSS", 0, "%s", text ? text : "");
    // During a first attach the attached bit is not yet set, so a fatal locale error is merely
    // logged and dbs_attach_server returns DBS_LOCALE.
    if (severity == 1 && (static_server.state & DBS_STATE_ATTACHED))
        dbs_abort_server();
}

// Brings the server up in dependency order: shared memory, attach line, resources, locale,
// logging, dictionary list, DBMS, then the logs and queries. The attached bit is set after all of
// these, so on a first attach an earlier failure leaves the server unattached.
int dbs_attach_server(DbRequest *r)
{
    DbsServer *server = dbs_server;
    if (std::getenv("CORE")) {
        // A fatal signal is to leave a core file.
        for (int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT})
            signal(sig, SIG_DFL);
    }
    if (!(shm_linked() > 0 || link_shm_nolog() == 0)) {
        log_mesg(__FILE__, __LINE__, "Shared memory", 0, "Shared memory not linked in link_shm()\n");
        return dbs_errno = DBS_NO_SHM, -1;
    }
    mal_free(server->attach_line);
    server->attach_line = mal_strsave(r->attach_line, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    if (!server->attach_line)
        return dbs_errno = DBS_MEMORY, -1;
    std::snprintf(server->client_user, sizeof server->client_user, "%s", r->user);
    server->client_float_format = r->float_format;
    // Reserved once: detach_server keeps the group, and a later attach uses it again.
    if (!server->mal_id)
        server->mal_id = mal_reserve_id(0, 32768);
    server->pid = static_cast<int32_t>(getpid());
    dbs_set_resource_mutfun("dbslog", dbs_change_dbslog);
    if (dbs_register_prof_stat_resources() < 0)
        return -1;
    dbs_set_resources();
    const char *locale = server->locale && *server->locale ? server->locale : "ISO-8859-1";
    if (ZSSsetlocale(locale, ZSS_err_handler) < 0)
        return dbs_errno = DBS_LOCALE, -1;
    get_server_env(server);
    dbs_init_logging();
    if (!dbs_is_audit_server())
        dbs_init_data(&server->properties);
    dbs_create_dd_hash_list();
    if (dbms_attach_server(server) < 0) {
        if (!dbs_errno)
            dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
    // A profile or statistics file that cannot be written is reported in
    // the process log (850) and switches only that log off: the driver serves on.
    for (int (*init)(void) : {dbs_prof_init, dbs_stat_init})
        if (init() < 0) {
            // Lack of memory still fails the attach. Other errors are cleared so that the reply
            // does not report them.
            if (dbs_errno == DBS_MEMORY)
                return -1;
            dbs_errno = 0;
        }
    dbs_query_server()->init();
    dbs_set_resource_mutfun("xq_sql_trace", dbs_query_server()->change_sql_trace);
    vlat_sql_dbs_initialize();
    dbs_log_resources();
    // Set before the company map is checked, so a rejected map leaves a server that counts as
    // attached and that detach_server will take down.
    server->state |= DBS_STATE_ATTACHED;
    r->level = SERVER_LEVEL;
    r->pid = server->pid;
    r->max_sessions = server->max_sessions;
    r->schedule = server->session_schedule;
    if (compnrInit(r->compnr_env) < 0) {
        dbs_errno = DBS_BAD_COMPNR;   // attached; the client sends SEND_COMPNR
        return 0;
    }
    mal_free(server->compnr_env);
    server->compnr_env = mal_strsave(r->compnr_env, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
    if (!server->compnr_env)
        return dbs_errno = DBS_MEMORY, -1;
    return 0;
}

// ---------------------------------------------------------------- EXE_DB_CNTR

// The audit layer's list of the tables a commit wrote (only dbdrv_aud has one).
static const DbsAuditHooks *dbs_audit_hooks = nullptr;

// Returns the hooks that were in force, so the caller can put them back.
const DbsAuditHooks *dbs_set_audit_hooks(const DbsAuditHooks *hooks)
{
    const DbsAuditHooks *previous = dbs_audit_hooks;
    dbs_audit_hooks = hooks;
    return previous;
}

// Runs an action with the audit numbers passed both ways: the request's go into the session before
// the call, the session's come back after it, even when the action failed.
static int dbs_db_action(DbsSession *s, DbRequest *r, int32_t action)
{
    std::memcpy(s->audit, r->audit, sizeof s->audit);
    int rc = dbms_exec_session(s, action);
    std::memcpy(r->audit, s->audit, sizeof r->audit);
    // A commit's reply carries the three audit numbers and the tables written.
    if (rc >= 0 && (action & 0xff) == DB_COMMIT_TRANS && dbs_audit_hooks && dbs_audit_hooks->commit_entries)
        r->audit_count = dbs_audit_hooks->commit_entries(s, &r->audit_list);
    return rc;
}

// Runs a transaction action. The low byte of the request's action selects the branch and the
// higher bits travel on to the DBMS layer: 0x109 is handled as 9, but passed as 0x109.
int dbs_exec_db(DbRequest *r)
{
    DbsSession *s = dbs_session_or_505(r->session_id);
    if (!s)
        return -1;
    int32_t A = r->action;
    int a = A & 0xff;
    // With this bit the request is a question about the session's state, and the DBMS is not
    // called. Asked for DB_TRANS_NOT_ACTIVE, a session without a transaction gives 0, one with
    // changes DBS_NOT_IN_TRANSACTION, and one without changes DBS_NOT_UPDATED.
    if (A & 0x8000) {
        bool trans = s->state & DBS_S_TRANS;
        if (a == DB_TRANS_NOT_ACTIVE)
            dbs_errno = !trans ? 0 : (s->state & DBS_S_CHANGED) ? DBS_NOT_IN_TRANSACTION : DBS_NOT_UPDATED;
        else if (trans)
            dbs_errno = DBS_NOT_IN_TRANSACTION;
        return dbs_errno ? -1 : 0;
    }
    int rc = 0;
    if (a > 8) {
        rc = dbms_exec_session(s, A);
        clear_segments(s);
    } else if (a == DB_SET_READONLY) {
        rc = dbms_exec_session(s, A);
        // The transaction bit is included so that the commit or abort that follows is not taken
        // for one with nothing to end.
        s->state |= DBS_S_TRANS | DBS_S_READONLY | DBS_S_CHANGED;
    } else if (a == DB_AUDIT_COMMIT_TABLE_ACTION) {
        // Replaces the low byte by the plain commit and keeps the higher bits, so dbs_db_action
        // recognises a commit and collects the tables written.
        rc = dbs_db_action(s, r, (A & ~0xff) | DB_COMMIT_TRANS);
    } else if (a == DB_AUDIT_ABORT_TABLE_ACTION) {
        rc = dbs_db_action(s, r, (A & ~0xff) | DB_ABORT_TRANS);   // the audit numbers name a commit to undo
    } else if (a == DB_PREPARE_COMMIT || a == DB_START_TRANSACTION) {
        rc = dbms_exec_session(s, A);
        if (rc >= 0 && a == DB_START_TRANSACTION)
            s->state |= DBS_S_TRANS;
    } else if (a == DB_COMMIT_TRANS || a == DB_ABORT_TRANS) {
        // Waiting rows are dropped even if no transaction is open, as they may have arrived before
        // one was started.
        if (a == DB_ABORT_TRANS)
            dbs_drop_postponed(s);
        if (!(s->state & (DBS_S_TRANS | DBS_S_LOCK))) {
            clear_segments(s);
            return 0;
        }
        rc = dbs_db_action(s, r, A);
        // Done whatever the DBMS answered: the client regards the transaction as over, and a bit
        // left set would make the next start a no-op.
        s->state &= ~DBS_S_TRANSACTION_BITS;
        dbs_after_transaction(s);
    } else {
        rc = dbms_exec_session(s, A);
    }
    // The session's rollback save areas go whatever the action answered.
    clear_segments(s);
    if (rc < 0 && !dbs_errno)
        dbs_errno = DBS_ILLEGAL_STATE;
    return rc < 0 ? -1 : 0;
}

// ---------------------------------------------------------------- EXE_SESSION

int dbs_exec_session(DbRequest *r)
{
    DbsSession *s = dbs_session_or_505(r->session_id);
    if (!s)
        return -1;
    if (r->code != 2) {
        log_mesg(__FILE__, __LINE__, "Illegal com_code", 0, "Illegal com_code %d for exec_session id %d.", r->code,
                 r->session_id);
        return -1;
    }
    // The name is cut to DB_SESSION_KEEP_MAX bytes, which leaves room for the terminator written
    // below.
    int n = r->length < DB_SESSION_KEEP_MAX ? r->length : DB_SESSION_KEEP_MAX;
    std::memcpy(s->name, r->block, static_cast<size_t>(n));
    s->name[n] = 0;
    // Measured again because the received bytes may contain a zero: ten bytes with a zero in
    // fourth place give a name, and a reply, of length 3. The reply is built from the session's
    // copy, so it does not matter where the request's block pointed.
    n = static_cast<int>(std::strlen(s->name));
    std::memcpy(in_buf, s->name, static_cast<size_t>(n));
    r->block = in_buf;
    r->length = static_cast<uint16_t>(n);
    vlat_sess_dbs_rename(s->id);
    return 0;
}

// ---------------------------------------------------------------- EXE_SYSTEM

// Puts "name=value" into the environment (the text is copied).
static void dbs_put_assignment(const char *text, size_t n)
{
    std::string a(text, n);
    // Splits at the first equals sign: A=b=c sets A to b=c, and A= sets an empty value. Text
    // without a sign or without a name is ignored. An existing variable is overwritten.
    size_t eq = a.find('=');
    if (eq == std::string::npos || eq == 0)
        return;
    setenv(a.substr(0, eq).c_str(), a.substr(eq + 1).c_str(), 1);
}

int vdb_exec_server(DbsServer *, int32_t code, unsigned char **block, uint16_t *length)
{
    const unsigned char *b = *block;
    // A null block counts as length 0, so the length checks of codes 5, 6 and 8 reject it before
    // reading.
    size_t n = b ? *length : 0;
    switch (code) {
    case 1: {
        std::string text(reinterpret_cast<const char *>(b), strnlen(reinterpret_cast<const char *>(b), n));
        // Text that is no resource is expected here and goes to the environment instead, so the
        // failed attempt is kept out of the log. Logging must be on again before leaving.
        al_disable_log_mesg();
        int rc = dbs_update_resources(text.c_str());
        al_enable_log_mesg();
        if (rc < 0)
            dbs_put_assignment(text.data(), text.size());
        *length = 0;
        return 0;
    }
    case 3:
        return 0;
    case 5: {
        if (n < 4)
            return dbs_errno = DBS_VERSION, -1;
        // Most significant byte first. The bytes are widened to unsigned before shifting, so that
        // a high top byte does not shift into a sign bit.
        int32_t version = static_cast<int32_t>(static_cast<uint32_t>(b[0]) << 24 |
                                               static_cast<uint32_t>(b[1]) << 16 |
                                               static_cast<uint32_t>(b[2]) << 8 | b[3]);
        // The OR makes two bits irrelevant: 0x20C and 0x2AC both give 0x2AC and match, while 0x20D
        // gives 0x2AD and is refused.
        if ((version | 0xA0) != DBS_PROTOCOL_VERSION) {
            log_mesg(__FILE__, __LINE__, "version", 0, "Different versions of client (%d) and server (%d)",
                     version, DBS_PROTOCOL_VERSION);
            dbs_errno = DBS_VERSION;
            return -1;
        }
        return 0;
    }
    case 6: {
        // One byte n, n bytes of server information, then assignments
        // separated by 0x01; nothing is read beyond the block.
        if (n < 1)
            return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
        size_t info = b[0];
        // Ensures that the scan starts within the block or exactly at its end, where there are
        // simply no assignments.
        if (1 + info > n)
            return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
        size_t at = 1 + info;
        // For a 10-byte block of 2, two information bytes, A=1, 0x01 and B=2, the scan starts at
        // 3, stops at 6, resumes at 7 and stops at 10. A zero byte ends the list early, and an
        // empty stretch between separators sets nothing.
        while (at < n) {
            size_t end = at;
            while (end < n && b[end] != 0x01 && b[end] != 0)
                ++end;
            dbs_put_assignment(reinterpret_cast<const char *>(b + at), end - at);
            if (end < n && b[end] == 0)
                break;
            at = end + 1;
        }
        *length = 0;
        return 0;
    }
    case 8:
        if (n < 8)
            return dbs_errno = DBS_ILLEGAL_ARGUMENT, -1;
        {
            // The name comes as exactly 8 bytes without a terminator, hence the ninth byte.
            char table[9];
            std::memcpy(table, b, 8);
            table[8] = 0;
            dbsShmInvalidateDbsDD(table);
        }
        *length = 0;
        return 0;
    default:
        log_mesg(__FILE__, __LINE__, "dbs_exec_server", 0, "Illegal init type received %d comm %s\n", code, "exec_server");
        return -1;
    }
}

// ---------------------------------------------------------------- ALTER_TABLE

int dbs_exec_alter_table(DbRequest *r)
{
    DbsSession *session = dbs_session_or_505(r->session_id);
    if (!session)
        return -1;
    dbs_log_alter_table(r->session_id, r->table, r->company, r->option);
    r->missing_count = 0;
    // An audit server answers 3 straight away, without looking up either dictionary.
    if (dbs_is_audit_server()) {
        r->alter_result = 3;
        return 0;
    }
    DbsTableDD *old_dd = search_or_create_dd(r->table, r->company);
    if (!old_dd && dbs_errno == DBS_DD_NOT_FOUND)
        db_missing_set(&r->alter_missing[r->missing_count++], r->table, r->company);
    // The new definition is looked up under the same name with its first letter in upper case: for
    // orders, the old one is orders and the new one Orders.
    char upper[DB_TABLE_NAME_MAX + 1];
    std::snprintf(upper, sizeof upper, "%s", r->table);
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    // Cleared so that a missing old dictionary is not mistaken for a missing new one.
    dbs_errno = 0;
    DbsTableDD *new_dd = search_or_create_dd(upper, r->company);
    if (!new_dd && dbs_errno == DBS_DD_NOT_FOUND)
        db_missing_set(&r->alter_missing[r->missing_count++], upper, r->company);
    // Checked after both lookups, so one reply can name both missing dictionaries and the client
    // can send them together.
    if (r->missing_count) {
        dbs_errno = DBS_DD_NOT_FOUND;
        return -1;
    }
    if (!old_dd || !new_dd)
        return -1;
    dbs_errno = 0;
    r->alter_result = dbs_alter_table_request(session, old_dd, new_dd, r->text, r->text_length, r->option);
    return r->alter_result == -1 ? -1 : 0;
}
