// Driver-side trace hooks: the driver's session and transaction records,
// the cursor hooks that run around six operations of its function table,
// the per-query SQL records of the driver and the row-call summary.
//
// Invariants: the cursor hooks are in the table exactly while `installed`
// is set, and each calls the operation it replaced and returns its result
// unchanged; a driver query id, once given to a cursor, stays with it; the
// row-call values of a query live until the query server closes the query,
// independent of the cursor's own close.
#include <algorithm>
#include <cstring>
#include <map>
#include <string>

#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"
#include "lib/vlat/vlat_hooks_int.h"

// Records what the database driver does, along two paths. Session, transaction and query-close
// calls build one record each when a state bit allows it. Cursor operations pass through hooks
// that vlat_sql_dbs_initialize puts in the server's function table: a hook finds the query id,
// starts the action in the shared tracer, runs the saved operation, copies the cursor's details
// into the query and ends the action. Row calls bypass that tracer and add to a per-query sum that
// vlat_sql_dbs_query_close writes. A server has to be set before hooks can be installed.
static const VlatDbsServer *vlat_dbs = nullptr;

// Swaps the pointer only. Hooks already installed stay in the former server's table until
// vlat_sql_dbs_initialize runs with the SQL state at zero.
const VlatDbsServer *vlat_dbs_set_server(const VlatDbsServer *server)
{
    const VlatDbsServer *previous = vlat_dbs;
    vlat_dbs = server;
    return previous;
}

static bool vlat_dbs_audit(void)
{
    return vlat_dbs && vlat_dbs->is_audit_server && vlat_dbs->is_audit_server() == 1;
}

static bool vlat_dbs_passes_sql(void)
{
    return vlat_dbs && vlat_dbs->supports_sql && vlat_dbs->supports_sql() != 0;
}

static VlatTime vlat_now(void)
{
    VlatTime t{};
    vlat_get_time(&t);
    return t;
}

// ------------------------------------------------- sessions and transactions

// Each hook decides once, at its first call, whether it writes.
enum VlatGate : signed char { VLAT_GATE_UNDECIDED, VLAT_GATE_CLOSED, VLAT_GATE_OPEN };

// The answer is kept in the caller's static gate, so later changes of state, or of the server, do
// not reach a hook that has already decided. An audit server is tested against bit 010, any other,
// or none, against 02.
static bool vlat_gate_open(VlatGate &gate, int kind)
{
    if (gate == VLAT_GATE_UNDECIDED) {
        int32_t bit = vlat_dbs_audit() ? 010 : 02;
        gate = (vlat_get_state(kind) & bit) ? VLAT_GATE_OPEN : VLAT_GATE_CLOSED;
    }
    return gate == VLAT_GATE_OPEN;
}

static void vlat_sess_dbs(VlatGate &gate, int subtype, int dbs_sid)
{
    if (!vlat_gate_open(gate, VLAT_KIND_SESS))
        return;
    VlatTimeId r{static_cast<int16_t>(subtype), 0, vlat_now(), dbs_sid};
    vlat_write(VLAT_KIND_SESS, &r, sizeof r);
}

void vlat_sess_dbs_start(int dbs_sid)
{
    static VlatGate gate = VLAT_GATE_UNDECIDED;
    vlat_sess_dbs(gate, VLAT_SESS_DBS_START, dbs_sid);
}

void vlat_sess_dbs_rename(int dbs_sid)
{
    static VlatGate gate = VLAT_GATE_UNDECIDED;
    vlat_sess_dbs(gate, VLAT_SESS_DBS_REUSE, dbs_sid);
}

void vlat_sess_dbs_stop(int dbs_sid)
{
    static VlatGate gate = VLAT_GATE_UNDECIDED;
    vlat_sess_dbs(gate, VLAT_SESS_DBS_STOP, dbs_sid);
}

static void vlat_trans_dbs(VlatGate &gate, int subtype, int dbs_sid)
{
    if (!vlat_gate_open(gate, VLAT_KIND_TRANS))
        return;
    VlatTimeId r{static_cast<int16_t>(subtype), 0, vlat_now(), dbs_sid};
    // Unlike the gate, the threshold is read on each call. Zero or more hands the record to the
    // threshold store instead of writing it now.
    if (vlat_get_threshold(VLAT_KIND_TRANS) >= 0)
        vlat_threshold_save(VLAT_KIND_TRANS, subtype, &r.time, &r, sizeof r);
    else
        vlat_write(VLAT_KIND_TRANS, &r, sizeof r);
}

void vlat_trans_dbs_commit(int dbs_sid)
{
    static VlatGate gate = VLAT_GATE_UNDECIDED;
    vlat_trans_dbs(gate, VLAT_TRANS_DBS_COMMIT, dbs_sid);
}

void vlat_trans_dbs_abort(int dbs_sid)
{
    static VlatGate gate = VLAT_GATE_UNDECIDED;
    vlat_trans_dbs(gate, VLAT_TRANS_DBS_ABORT, dbs_sid);
}

// ---------------------------------------------------------------------- SQL

static int32_t vlat_net_qid = 0;

void vlat_sql_set_netId(int net_qid)
{
    vlat_net_qid = net_qid;
}

void vlat_sql_unset_netId(void)
{
    vlat_net_qid = 0;
}

static bool vlat_dbs_action(int action)
{
    return action >= VLAT_SQL_DBS_PARSE && action <= VLAT_SQL_DBS_CLOSE;
}

// The dbs_info record: network query id, driver query id, driver session
// and, under state bit 01000, the cursor's SQL text.
static void vlat_dbs_write_info(int32_t qid, VlatSqlQuery *q)
{
    std::string_view text;
    if (q && (vlat_get_state(VLAT_KIND_SQL) & 01000))
        text = q->text;
    // The fixed part ends right after the 16-bit text offset at byte 16, and string offsets count
    // from byte 18, so offset 0 means the first text byte. For "SELECT 1" the body is 18 + 8 + 3 =
    // 29 bytes, and the zero-filled tail ends the string.
    constexpr int fixed = 18;
    size_t text_len = vlat_hooks_fit(text, fixed, 3);
    VlatBody body(fixed + static_cast<int>(text_len) + 3);
    if (!body.ok())
        return;
    VlatSqlDbsInfo head{};
    head.subtype = VLAT_SQL_DBS_INFO;
    // Without a traced query the record still names the client query being served now, with
    // session 0 and no text.
    head.net_qid = q ? q->net_qid : vlat_net_qid;
    head.dbs_qid = qid;
    head.dbs_sid = q ? q->sid : 0;
    head.text_offset = 0;
    std::memcpy(body.data(), &head, fixed);
    if (text_len) std::memcpy(body.data() + fixed, text.data(), text_len);
    body.write(VLAT_KIND_SQL);
    // Set only after the write, so a failed allocation leaves the query unmarked and a later
    // record tries again.
    if (q)
        q->info_written = true;
}

static const VlatSqlSide vlat_dbs_side = {
    .summary_bit = 0100,
    .action_bit = 0200,
    .parse_action = VLAT_SQL_DBS_PARSE,
    .close_action = VLAT_SQL_DBS_CLOSE,
    .retry_action = 0,
    .aggr_subtype = VLAT_SQL_DBS_AGGR,
    .valid_action = vlat_dbs_action,
    .on_parse = nullptr,
    .write_info = vlat_dbs_write_info,
};

static VlatSqlTracer vlat_dbs_sql{&vlat_dbs_side, VLAT_SQL_UNDECIDED, {}};

void vlat_sql_dbs_action_start(int dbs_qid, int action)
{
    vlat_sql_trace_start(vlat_dbs_sql, dbs_qid, action);
}

void vlat_sql_dbs_action_end(int dbs_qid, int action)
{
    vlat_sql_trace_end(vlat_dbs_sql, dbs_qid, action);
}

void vlat_sql_dbs_info(int dbs_qid)
{
    // The lookup may give null, which vlat_dbs_write_info accepts.
    vlat_dbs_write_info(dbs_qid, vlat_sql_trace_find(vlat_dbs_sql, dbs_qid));
}

// Row calls of the queries the driver evaluates itself.
struct VlatRowCalls {
    int32_t calls = 0;
    int64_t total = 0;
    int32_t first = 0;
    int32_t longest = 0;
};

static std::map<int32_t, VlatRowCalls> vlat_row_calls;

void vlat_sql_dbs_query_close(int dbs_qid)
{
    auto it = vlat_row_calls.find(dbs_qid);
    VlatRowCalls rows = it == vlat_row_calls.end() ? VlatRowCalls{} : it->second;
    // The sum is dropped before the state is tested, so it does not outlive the query when no
    // record is due.
    if (it != vlat_row_calls.end())
        vlat_row_calls.erase(it);
    if (vlat_dbs_passes_sql() || !(vlat_get_state(VLAT_KIND_SQL) & 010000))
        return;
    // A query without row calls gets a record of zeros. Only the total needs a clamp here, since
    // single durations already fit 32 bits.
    VlatSqlDbCalls r{VLAT_SQL_DB_CALLS, 0, dbs_qid, rows.calls,
                     rows.total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(rows.total),
                     rows.first, rows.longest};
    vlat_write(VLAT_KIND_SQL, &r, sizeof r);
}

// ------------------------------------------------------------- cursor hooks

static VlatDbsFunctions vlat_dbs_saved = {};
// Kept apart from vlat_dbs, which may point to another server by the time the saved operations are
// put back.
static VlatDbsFunctions *vlat_dbs_table = nullptr;   // the table the hooks are in
static bool vlat_dbs_installed = false;
static int32_t vlat_dbs_last_qid = 0;

static int32_t vlat_dbs_next_qid(void)
{
    // Ids run from 1 to INT32_MAX and then restart at 1. Zero is never given out, because in a
    // cursor it means no id yet.
    if (vlat_dbs_last_qid == INT32_MAX)
        vlat_dbs_last_qid = 0;
    return ++vlat_dbs_last_qid;
}

// A cursor first seen after its open, for example when hooks were installed in between, gets its
// id here. A null cursor has nowhere to keep one, so each call takes a new number.
static int32_t vlat_dbs_qid_of(VlatDbsCursor *cursor)
{
    if (cursor == nullptr)
        return vlat_dbs_next_qid();
    if (cursor->vlat_qid == 0)
        cursor->vlat_qid = vlat_dbs_next_qid();
    return cursor->vlat_qid;
}

// What the query's records say about the cursor: its SQL text, its session
// and the client's query being served.
static void vlat_dbs_note_cursor(int32_t qid, const VlatDbsCursor *cursor, bool opened)
{
    VlatSqlQuery *q = vlat_sql_trace_find(vlat_dbs_sql, qid);
    // An open replaces what is known about the query. Other operations fill it in only while the
    // text is still empty, so the copy is not repeated on each fetch.
    if (q == nullptr || cursor == nullptr || (!opened && !q->text.empty()))
        return;
    q->text = cursor->sql_text ? cursor->sql_text : "";
    q->sid = cursor->sid;
    // A cursor keeps the client query it was opened for, even if a later fetch serves another one.
    if (opened || q->net_qid == 0)
        q->net_qid = vlat_net_qid;
}

static int vlat_dbs_around(VlatDbsOperation op, int action, VlatDbsCursor *cursor, void *arguments,
                           bool opened)
{
    int32_t qid = opened ? 0 : vlat_dbs_qid_of(cursor);
    if (opened) {
        // An open takes a new id even if the cursor already carries one, so a reused cursor starts
        // a separate query.
        qid = vlat_dbs_next_qid();
        if (cursor)
            cursor->vlat_qid = qid;
    }
    vlat_sql_dbs_action_start(qid, action);
    int rc = op(cursor, arguments);
    // Must stand between the operation and the end of the action: ending it may write the info
    // record from these fields, and ending a close erases the query.
    vlat_dbs_note_cursor(qid, cursor, opened);
    vlat_sql_dbs_action_end(qid, action);
    return rc;
}

static int vlat_dbs_open_hook(VlatDbsCursor *cursor, void *arguments)
{
    return vlat_dbs_around(vlat_dbs_saved.open_cursor, VLAT_SQL_DBS_PARSE, cursor, arguments, true);
}

static int vlat_dbs_exec_hook(VlatDbsCursor *cursor, void *arguments)
{
    return vlat_dbs_around(vlat_dbs_saved.exec_cursor, VLAT_SQL_DBS_EXEC, cursor, arguments, false);
}

static int vlat_dbs_fetch_hook(VlatDbsCursor *cursor, void *arguments)
{
    return vlat_dbs_around(vlat_dbs_saved.fetch, VLAT_SQL_DBS_FETCH, cursor, arguments, false);
}

static int vlat_dbs_break_hook(VlatDbsCursor *cursor, void *arguments)
{
    return vlat_dbs_around(vlat_dbs_saved.break_cursor, VLAT_SQL_DBS_BREAK, cursor, arguments,
                           false);
}

static int vlat_dbs_close_hook(VlatDbsCursor *cursor, void *arguments)
{
    return vlat_dbs_around(vlat_dbs_saved.close_cursor, VLAT_SQL_DBS_CLOSE, cursor, arguments,
                           false);
}

static int vlat_dbs_row_call_hook(VlatDbsCursor *cursor, void *arguments)
{
    // Tested on each call, because the hook stays in the table while other SQL state bits come and
    // go. Without bit 010000, or when the driver passes SQL on, the call is not timed.
    if (!(vlat_get_state(VLAT_KIND_SQL) & 010000) || vlat_dbs_passes_sql())
        return vlat_dbs_saved.exec_row_call(cursor, arguments);
    int32_t qid = vlat_dbs_qid_of(cursor);
    VlatTime start = vlat_now();
    int rc = vlat_dbs_saved.exec_row_call(cursor, arguments);
    VlatTime end = vlat_now();
    int32_t duration = vlat_time_diff(&start, &end);
    VlatRowCalls &rows = vlat_row_calls[qid];
    // The first duration is kept apart from the longest. Calls of 900, 200 and 300 microseconds
    // give first 900, total 1400 and longest 900.
    if (++rows.calls == 1)
        rows.first = duration;
    rows.total += duration;
    rows.longest = std::max(rows.longest, duration);
    return rc;
}

// An operation the driver does not have stays absent.
static VlatDbsOperation vlat_dbs_hook(VlatDbsOperation own, VlatDbsOperation hook)
{
    return own ? hook : nullptr;
}

void vlat_sql_dbs_initialize(void)
{
    // Has to be called again after the SQL state changes, since this is the only place that
    // installs or removes the hooks.
    if (vlat_get_state(VLAT_KIND_SQL) == 0) {
        if (vlat_dbs_installed) {
            *vlat_dbs_table = vlat_dbs_saved;
            vlat_dbs_installed = false;
            vlat_dbs_table = nullptr;
        }
        return;
    }
    // A second install would save the hooks as the driver's own operations, and each hook would
    // then call itself without end.
    if (vlat_dbs_installed || vlat_dbs == nullptr || vlat_dbs->functions == nullptr)
        return;
    VlatDbsFunctions *f = vlat_dbs->functions;
    // The copy comes before the table is overwritten, because the hooks reach the real operations
    // through it.
    vlat_dbs_saved = *f;
    *f = VlatDbsFunctions{
        .exec_row_call = vlat_dbs_hook(f->exec_row_call, vlat_dbs_row_call_hook),
        .open_cursor = vlat_dbs_hook(f->open_cursor, vlat_dbs_open_hook),
        .close_cursor = vlat_dbs_hook(f->close_cursor, vlat_dbs_close_hook),
        .exec_cursor = vlat_dbs_hook(f->exec_cursor, vlat_dbs_exec_hook),
        .fetch = vlat_dbs_hook(f->fetch, vlat_dbs_fetch_hook),
        .break_cursor = vlat_dbs_hook(f->break_cursor, vlat_dbs_break_hook),
    };
    vlat_dbs_table = f;
    vlat_dbs_installed = true;
}
