// The wrappers through which the framework reaches the DBMS layer: each
// looks up its slot in the function table, skips an empty one, and does the
// bookkeeping that must follow the operation.
//
// An empty slot means the layer has nothing to do: the row-level wrappers
// succeed with 0, the SQL wrappers fail with -1 (answered 215 by the loop).
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <sys/time.h>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_cache.h"
#include "lib/dbs/dbs_prof.h"
#include "lib/dbs/dbs_stat.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"
#include "shm/shm.h"

static DriverFunctionTable &dbs_fn() { return dbs_server->functions; }

int dbs_fprintf_helper(void *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    int n = std::vfprintf(static_cast<FILE *>(stream), format, ap);
    va_end(ap);
    return n;
}

template <class Fn, class... Args>
static int dbs_call_or(int empty, Fn fn, Args... args)
{
    return fn ? fn(args...) : empty;
}

// The common wrapper: a statistics measurement around the slot's call, so
// that the events the layer fires inside are counted; one test when off.
template <class Fn, class... Args>
static int dbs_call_measured(int empty, Fn fn, Args... args)
{
    if (!fn)
        return empty;
    if (!dbs_server->stat_requested)
        return fn(args...);
    dbs_stat_start(0);
    int rc = fn(args...);
    dbs_stat_stop();
    return rc;
}

// SQL statements are profiled as well: with cursor 0 and code 0, each
// statement reported by the layer through dbs_prof_sql.
template <class Fn, class... Args>
static int dbs_sql_measured(Fn fn, Args... args)
{
    if (!fn)
        return -1;
    if (!dbs_server->stat_requested && !dbs_server->prof_requested)
        return fn(args...);
    if (dbs_server->prof_requested)
        dbs_prof_start(nullptr, 0);
    if (dbs_server->stat_requested)
        dbs_stat_start(0);
    int rc = fn(args...);
    dbs_prof_stop();
    dbs_stat_stop();
    return rc;
}

// A table or database action timed as statistics event 13 or 14.
template <class Fn, class... Args>
static int dbs_call_timed(int event, int code, Fn fn, Args... args)
{
    if (!fn)
        return 0;
    if (!dbs_server->stat_requested)
        return fn(args...);
    dbs_stat_start(code);
    int timer = -1;
    dbs_timer_on(&timer);
    int rc = fn(args...);
    if (timer >= 0)
        dbs_timer_off(timer);
    dbs_stat_event(event, timer);
    dbs_stat_stop();
    return rc;
}

int dbms_attach_server(DbsServer *s) { return dbs_call_measured(0, dbs_fn().attach_server, s); }
int dbms_detach_server(DbsServer *s)
{
    int rc = dbs_call_measured(0, dbs_fn().detach_server, s);
    if (shm_linked())
        unlink_shm();
    return rc;
}
int dbms_attach_session(DbsSession *s) { return dbs_call_measured(0, dbs_fn().attach_session, s); }
int dbms_detach_session(DbsSession *s) { return dbs_call_measured(0, dbs_fn().detach_session, s); }
int dbms_open_session(DbsSession *s) { return dbs_call_measured(0, dbs_fn().open_session, s); }
int dbms_close_session(DbsSession *s) { return dbs_call_measured(0, dbs_fn().close_session, s); }
int dbms_open_cursor(DbsCursor *c) { return dbs_call_measured(0, dbs_fn().open_cursor, c); }
int dbms_close_cursor(DbsCursor *c) { return dbs_call_measured(0, dbs_fn().close_cursor, c); }

int64_t dbs_now_ms(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void dbs_mark_changed(DbsSession *session, DbsAttachedTable *table)
{
    if (!session || !table || table->changed)
        return;
    table->changed = 1;
    table->next_changed = session->changed_tables;
    session->changed_tables = table;
}

static void dbs_clear_changed(DbsSession *session)
{
    for (DbsAttachedTable *t = session->changed_tables, *next; t; t = next) {
        next = t->next_changed;
        t->changed = 0;
        t->next_changed = nullptr;
    }
    session->changed_tables = nullptr;
}

static void dbs_table_key(const DbsAttachedTable *t, char *out, size_t size)
{
    std::snprintf(out, size, "%s%03d", t ? t->name : "", t ? t->company : 0);
}

// Empties the request caches of every cursor of the session's tables.
static void dbs_clear_session_caches(DbsSession *s)
{
    for (DbsAttachedTable *t = s->tables; t; t = t->next) {
        for (DbsCursor *c = t->cursors; c; c = c->next)
            dbs_clear_cache(c);
        for (DbsCursor *c = t->free_cursors; c; c = c->next_free)
            dbs_clear_cache(c);
    }
}

// After reads answered from the request cache the layer's position is not
// the cursor's row: a read that goes on from the position (next, previous,
// current) is asked by the row's key instead (greater, less, equal), which
// on a unique index (the only ones cached) is the same answer.
static int32_t dbs_position_by_key(DbsCursor *cursor, int32_t action)
{
    if (!cursor || !cursor->cache_served)
        return action;
    int code = action & 0xff;
    int by_key;
    switch (code) {
    case 5: case 6: by_key = code + 4; break;      // next -> greater
    case 7: case 8: by_key = code + 10; break;     // prev -> less
    case 15: case 16: by_key = code - 2; break;    // current -> equal
    default: return action;
    }
    return (action & ~0xff) | by_key;
}

static bool dbs_is_read(int32_t action)
{
    int code = action & 0xff;
    return (action & DBS_ROW_READ) || (code >= 1 && code <= 20) || code == 24;
}

// The request flags of the client's row codes: the framework's own calls
// pass the bare code, which then stands for the flags the client sends
// with it (0x200 the action carries a key, 0xe0000 a row to write).
static constexpr int32_t dbs_row_code_flags[65] = {
    0,        0x900,    0x7900,   0x900,    0x7900,   0x100900, 0x107900, 0x100900, 0x107900, 0xb00,
    0x7b00,   0xb00,    0x7b00,   0xb00,    0x7b00,   0xd00,    0x7d00,   0xb00,    0x7b00,   0xb00,
    0x7b00,   0x86400,  0x36200,  0x57e00,  0x6b00,   0,        0,        0,        0,        0,
    0,        0x6900,   0x6900,   0x106900, 0x106900, 0x6b00,   0x6b00,   0x6b00,   0x6500,   0x6b00,
    0x6b00,   0x86400,  0x56e00,  0x6e00,   0,        0,        0,        0,        0,        0,
    0,        0x7900,   0x7900,   0x107900, 0x107900, 0x7b00,   0x7b00,   0x7b00,   0x7500,   0x7b00,
    0x7b00,   0x86200,  0x36200,  0x56200,  0x46200,
};

static int32_t dbs_row_flags(int32_t action)
{
    if (action & ~0xff)
        return action;
    int code = action & 0xff;
    return code < 65 ? dbs_row_code_flags[code] : 0;
}

int dbms_exec_row(DbsCursor *cursor, int32_t action, int32_t argument)
{
    int32_t cache_time = dbs_cache_time(cursor);
    dbs_errno = 0;
    handle_shm_message(nullptr, dbs_fprintf_helper, stderr);
    if (log_level & DBSLOG_DEBUG)
        dbs_debug("\ndbms_exec_row : cursor %p", static_cast<void *>(cursor));
    // Every row read passes here: with the row log off nothing is made for it.
    const bool row_log = (log_level & DBSLOG_ROW) != 0;
    if (row_log) {
        char key[32];
        dbs_table_key(cursor ? cursor->table : nullptr, key, sizeof key);
        dbs_log_row_action(cursor ? cursor->id : 0, key, action);
    }
    if (!dbs_fn().exec_row)
        return 0;
    if (row_log) {
        int32_t flags = dbs_row_flags(action);
        if (flags & DBS_ROW_PRINT_KEY)
            dbs_print_vdb_key(cursor);
        if (flags & DBS_ROW_PRINT_ROW)
            dbs_print_vdb_row(cursor, "Row : ", 0);
    }
    int code = action & 0xff;
    DbsServer *server = dbs_server;
    bool measured = server->prof_requested || server->stat_requested;
    int timer = -1;
    if (measured) {
        if (server->prof_requested)
            dbs_prof_start(cursor, code);
        if (server->stat_requested)
            dbs_stat_start(code);
        dbs_timer_on(&timer);   // a refused timer (-1) is neither read nor stopped
    }
    bool read = dbs_is_read(action);
    bool cacheable = cache_time > 0 && cursor && dbs_cacheable_read(cursor, action);
    if (cacheable && !cursor->cache && dbs_create_cache(cursor) < 0)
        cacheable = false, dbs_errno = 0;   // the read goes to the database
    bool hit = cacheable && req_in_cache(cursor, action);
    int rc;
    if (hit) {
        cache_to_rec(cursor);
        cursor->cache_served = 1;
        rc = dbs_errno ? -1 : 0;
    } else {
        rc = dbs_fn().exec_row(cursor, dbs_position_by_key(cursor, action), argument);
        cursor->cache_served = 0;
    }
    if (measured) {
        if (timer >= 0)
            dbs_timer_off(timer);
        dbs_prof_event(DBS_PROF_TOTAL, timer);
        dbs_stat_event(DBS_EV_ROW, timer);
        if (hit) {
            dbs_prof_event(DBS_PROF_CACHE, timer);
            dbs_stat_event(DBS_EV_CACHED, timer);
        }
        dbs_prof_stop();
        dbs_stat_stop();
    }
    if (read) {
        if (row_log)
            // A cached failure shows its error, not the row buffer's stale bytes.
            dbs_print_vdb_row(cursor, hit ? "From cache: " : "Output row: ", rc < 0 ? dbs_errno : 0);
        if (cacheable && !hit)
            update_cache(cursor, action, rc < 0 ? dbs_errno : 0);
        return rc;
    }
    if (rc < 0) {
        if (row_log)
            dbs_print_vdb_row(cursor, "Row : ", dbs_errno);
        return rc;
    }
    if (cursor) {
        dbs_mark_changed(cursor->session, cursor->table);
        // No cursor of this process reads the old row from its cache.
        if (cursor->table)
            do_act_refresh(cursor->table);
    }
    return rc;
}

int dbms_exec_table(DbsCursor *cursor, int32_t action, int32_t *argument)
{
    dbs_debug("\ndbms_exec_table : cursor %p", static_cast<void *>(cursor));
    char key[32];
    DbsAttachedTable *table = cursor ? cursor->table : nullptr;
    dbs_table_key(table, key, sizeof key);
    dbs_log_table_action(cursor ? cursor->id : 0, key, action, argument ? *argument : 0);
    int code = action & 0xff;
    if (table && code == DBS_T_START_IMPORT) {
        if (table->import_mode)
            return dbs_errno = DBS_ILLEGAL_STATE, dbs_print_vdb_table(dbs_errno), -1;
        table->import_mode = 1;
    } else if (table && code == DBS_T_END_IMPORT) {
        if (!table->import_mode)
            return dbs_errno = DBS_ILLEGAL_STATE, dbs_print_vdb_table(dbs_errno), -1;
        table->import_mode = 0;
    }
    int rc = dbs_call_timed(DBS_EV_TABLE, code, dbs_fn().exec_table, cursor, action, argument);
    if (rc >= 0 && cursor) {
        if (code == DBS_T_CHANGE_ORDER)
            dbs_clear_cache(cursor);
        if (code == DBS_T_CREATE_TABLE || code == DBS_T_DROP_TABLE || code == DBS_T_CLR_REF_CNT ||
            code == DBS_T_CLEAR_TABLE)
            do_act_refresh(table);
        if (code == DBS_T_CLEAR_TABLE || code == DBS_T_LOCK_TABLE)
            dbs_mark_changed(cursor->session, table);
    }
    if (rc < 0)
        dbs_print_vdb_table(dbs_errno);
    return rc;
}

int dbms_exec_session(DbsSession *s, int32_t action)
{
    dbs_log_db_action(s ? s->id : 0, action);
    if (s && action == DB_COMMIT_TRANS)
        vlat_trans_dbs_commit(s->id);
    else if (s && action == DB_ABORT_TRANS)
        vlat_trans_dbs_abort(s->id);
    int rc = dbs_call_timed(DBS_EV_DB, action & 0xff, dbs_fn().exec_session, s, action);
    if (s && (action == DB_COMMIT_TRANS || action == DB_ABORT_TRANS)) {
        // A transaction end empties the request caches of the session's tables.
        dbs_clear_session_caches(s);
        if (s->lock_start_ms)
            dbs_report_lock_duration(user_name(), s->name, static_cast<double>(dbs_now_ms() - s->lock_start_ms),
                                     action);
        s->lock_start_ms = 0;
        dbs_debug(action == DB_COMMIT_TRANS ? "\nDbs_on_transaction_commit s_id %d " : "\nDbs_on_transaction_rollback s_id %d ",
                  s->id);
        // Rows cached by the other sessions' cursors on the changed tables are stale now.
        for (DbsAttachedTable *t = s->changed_tables; t && dbs_server; t = t->next_changed)
            for (DbsSession *o = dbs_server->active_sessions; o; o = o->next)
                if (o != s)
                    for (DbsAttachedTable *ot = o->tables; ot; ot = ot->next)
                        if (ot->company == t->company && std::strcmp(ot->name, t->name) == 0)
                            dbs_refresh_table(ot);
        dbs_clear_changed(s);
        dbs_debug("done.");
    }
    if (rc < 0)
        dbs_print_vdb_db(dbs_errno);
    return rc;
}

int dbs_exec_server(DbRequest *r)
{
    if (!dbs_fn().exec_server)
        return 0;
    unsigned char *block = r->block;
    uint16_t length = r->length;
    int rc = dbs_fn().exec_server(dbs_server, r->code, &block, &length);
    r->block = block;
    r->length = block ? length : 0;
    return rc;
}

// The SQL cursor operations pass through the trace's table of cursor
// operations (dbs_trace_cursor_functions), whose entries the trace replaces
// by its hooks while SQL is traced (vlat_sql_dbs_initialize); each entry
// calls the layer's operation with the arguments it was handed. While SQL
// is traced every cursor of the layer has the trace's record of it (its
// driver query id, session and statement text), from its open to its close.
namespace {

struct DbsTraceCall {
    void *a, *b, *c;
};

int dbs_trace_open(VlatDbsCursor *cursor, void *arguments);
int dbs_trace_exec(VlatDbsCursor *, void *arguments)
{
    auto *x = static_cast<DbsTraceCall *>(arguments);
    return dbs_sql_measured(dbs_fn().exec_sql_cursor, x->a, x->b, x->c);
}
int dbs_trace_fetch(VlatDbsCursor *, void *arguments)
{
    return dbs_sql_measured(dbs_fn().fetch_sql_cursor, static_cast<DbsTraceCall *>(arguments)->a, nullptr, nullptr);
}
int dbs_trace_close(VlatDbsCursor *, void *arguments)
{
    return dbs_sql_measured(dbs_fn().close_sql_cursor, static_cast<DbsTraceCall *>(arguments)->a, nullptr, nullptr);
}
int dbs_trace_break(VlatDbsCursor *, void *arguments)
{
    return dbs_sql_measured(dbs_fn().break_sql_cursor, static_cast<DbsTraceCall *>(arguments)->a, nullptr, nullptr);
}

// The trace's record of each cursor, by the layer's cursor, and the
// statement the layer built for the cursor being opened.
struct DbsTraceCursor {
    VlatDbsCursor v{};
    std::string text;
};
std::map<void *, DbsTraceCursor> dbs_trace_cursors;
DbsTraceCursor dbs_trace_opening;

int dbs_trace_open(VlatDbsCursor *cursor, void *arguments)
{
    auto *x = static_cast<DbsTraceCall *>(arguments);
    dbs_trace_opening = DbsTraceCursor{};
    int rc = dbs_sql_measured(dbs_fn().open_sql_cursor, x->a, x->b, x->c);
    // The trace notes what the layer's open made of the cursor.
    if (cursor) {
        cursor->sid = dbs_trace_opening.v.sid ? dbs_trace_opening.v.sid : dbs_server->current_session_id;
        cursor->sql_text = dbs_trace_opening.text.c_str();
    }
    return rc;
}

bool dbs_sql_traced() { return vlat_get_state(VLAT_KIND_SQL) != 0; }

// The record of a cursor for an operation on it (made at its first traced
// operation when its open was not traced).
DbsTraceCursor &dbs_trace_cursor_of(void *cursor) { return dbs_trace_cursors[cursor]; }

}  // namespace

VlatDbsFunctions dbs_trace_cursor_functions = {
    .exec_row_call = nullptr,
    .open_cursor = dbs_trace_open,
    .close_cursor = dbs_trace_close,
    .exec_cursor = dbs_trace_exec,
    .fetch = dbs_trace_fetch,
    .break_cursor = dbs_trace_break,
};

void dbs_sql_note_statement(int32_t session_id, const char *text)
{
    if (!dbs_sql_traced())
        return;
    dbs_trace_opening.v.sid = session_id;
    dbs_trace_opening.text = text ? text : "";
}

int dbs_sql_open_cursor(int kind, void *record, void *cursor)
{
    if (!dbs_sql_traced() || !cursor)
        return dbs_sql_measured(dbs_fn().open_sql_cursor, static_cast<void *>(&kind), record, cursor);
    DbsTraceCall call{&kind, record, cursor};
    VlatDbsCursor opened{};
    int rc = dbs_trace_cursor_functions.open_cursor ? dbs_trace_cursor_functions.open_cursor(&opened, &call) : -1;
    void *id = *static_cast<void **>(cursor);
    if (rc >= 0 && id) {
        DbsTraceCursor &kept = dbs_trace_cursor_of(id);
        kept.text = dbs_trace_opening.text;
        kept.v = opened;
        kept.v.sql_text = kept.text.c_str();
    }
    return rc;
}

int dbs_sql_exec_cursor(void *cursor, void *a, void *b)
{
    if (!dbs_sql_traced())
        return dbs_sql_measured(dbs_fn().exec_sql_cursor, cursor, a, b);
    DbsTraceCall call{cursor, a, b};
    VlatDbsCursor &v = dbs_trace_cursor_of(cursor).v;
    return dbs_trace_cursor_functions.exec_cursor ? dbs_trace_cursor_functions.exec_cursor(&v, &call) : -1;
}
int dbs_sql_fetch_cursor(void *c)
{
    if (!dbs_sql_traced())
        return dbs_sql_measured(dbs_fn().fetch_sql_cursor, c, nullptr, nullptr);
    DbsTraceCall call{c, nullptr, nullptr};
    VlatDbsCursor &v = dbs_trace_cursor_of(c).v;
    return dbs_trace_cursor_functions.fetch ? dbs_trace_cursor_functions.fetch(&v, &call) : -1;
}
int dbs_sql_close_cursor(void *c)
{
    if (!dbs_sql_traced())
        return dbs_sql_measured(dbs_fn().close_sql_cursor, c, nullptr, nullptr);
    DbsTraceCall call{c, nullptr, nullptr};
    int rc;
    {
        VlatDbsCursor &v = dbs_trace_cursor_of(c).v;
        rc = dbs_trace_cursor_functions.close_cursor ? dbs_trace_cursor_functions.close_cursor(&v, &call) : -1;
    }
    dbs_trace_cursors.erase(c);
    return rc;
}
int dbs_sql_break_cursor(void *c)
{
    if (!dbs_sql_traced())
        return dbs_sql_measured(dbs_fn().break_sql_cursor, c, nullptr, nullptr);
    DbsTraceCall call{c, nullptr, nullptr};
    VlatDbsCursor &v = dbs_trace_cursor_of(c).v;
    return dbs_trace_cursor_functions.break_cursor ? dbs_trace_cursor_functions.break_cursor(&v, &call) : -1;
}

// The client's query being served: also the network query id of the trace.
static int32_t client_query_id = 0;
void dbs_sql_set_c_qid(int32_t id)
{
    client_query_id = id;
    vlat_sql_set_netId(id);
}
int32_t dbs_sql_get_c_qid(void) { return client_query_id; }

int dbs_supports_operator(void *op, void *left, void *right)
{
    return dbs_call_or(0, dbs_fn().supports_expression, op, left, right);
}
int dbs_supports_sql(void) { return dbs_server && (dbs_server->properties.level_bits & 8) != 0; }
int dbs_convert_flt_necessary(void) { return dbs_server && dbs_server->client_float_format != 2; }
int dbs_is_audit_server(void) { return (SERVER_LEVEL & 2) != 0; }

long dbs_lock_prof_threshold(void)
{
    static long threshold = -1;
    if (threshold < 0) {
        const char *text = std::getenv("DBSLOG_LOCK_PROF");
        threshold = text && *text ? static_cast<long>(std::strtod(text, nullptr) * 1000.0) : 0;
        if (threshold < 0)
            threshold = 0;
    }
    return threshold;
}

int dbs_report_lock_duration(const char *user, const char *session, double held_ms, int32_t action)
{
    if (!(log_level & DBSLOG_LOCKS) || (action != DB_COMMIT_TRANS && action != DB_ABORT_TRANS))
        return 0;
    if (held_ms < static_cast<double>(dbs_lock_prof_threshold()))
        return 0;
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char clock[16];
    std::snprintf(clock, sizeof clock, "%02d:%02d:%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
    dbs_lock_log(1);
    dbs_printf("%s %s %s:Lock duration %.3f sec:%s\n", clock, user, session, held_ms / 1000.0,
               action == DB_COMMIT_TRANS ? "Committed" : "Aborted");
    dbs_lock_log(2);
    return 1;
}
