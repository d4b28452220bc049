// Client-side trace hooks: the session, transaction, retry-point, SQL and
// process records of the virtual machine and its database client, and the
// passing of the trace settings to the drivers the client starts.
//
// Invariants: a hook writes nothing while its kind's state is 0; a commit
// or abort is held (not written) while the transaction threshold is on, and
// reaches the file only through vlat_threshold_check; an assignment sent to
// a driver is always a template the driver reads back to the same settings.
#include <cstring>
#include <string>

#include "lib/al_1/log.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"
#include "lib/vlat/vlat_hooks_int.h"

// Builds the client's trace records and keeps the drivers' trace settings in step with its own.
// The session, transaction and retry hooks test their kind's state, measure the texts, then copy a
// fixed head and the texts into one body; commits and aborts pass through vlat_trans_put, which
// may hold them. SQL actions go to a shared tracer, which reaches back through the
// vlat_client_side table for the client's own rules. After the first vlat_proc_new_server, changes
// of state, file name and text run through the forwarding callbacks here, and from there to the
// callback installed before.
static bool vlat_kind_on(int kind)
{
    return vlat_get_state(kind) != 0;
}

static VlatTime vlat_now(void)
{
    VlatTime t{};
    vlat_get_time(&t);
    return t;
}

// ----------------------------------------------------------------- sessions

// Session start and reuse: name and location after the fixed part.
static void vlat_sess_named(int subtype, const char *name, int sid)
{
    if (!vlat_kind_on(VLAT_KIND_SESS))
        return;
    std::string_view where = vlat_get_location();
    std::string_view who = name ? name : "";
    constexpr int fixed = 20;
    // The location is measured first, with room kept for both closing zeros, so the name only gets
    // the space that is left. The returned lengths are the ones copied, and may be shorter than
    // the texts.
    size_t loc_len = vlat_hooks_fit(where, fixed, 2);
    size_t name_len = vlat_hooks_fit(who, fixed + static_cast<int>(loc_len) + 1, 1);
    // The closing zeros are counted here but not stored by this function, so it needs the body to
    // start out zeroed.
    VlatBody body(fixed + static_cast<int>(name_len + 1 + loc_len + 1));
    if (!body.ok())
        return;
    VlatSessStart head{};
    head.subtype = static_cast<int16_t>(subtype);
    head.time = vlat_now();
    head.sid = sid;
    head.name_offset = 0;
    // Offsets count from the end of the fixed part, not from the start of the record. With a name
    // of 3 bytes and a location of 4, the body has 20 + 3 + 1 + 4 + 1 = 29 bytes, the name is at
    // offset 0 and the location at 4.
    head.loc_offset = static_cast<uint16_t>(name_len + 1);
    std::memcpy(body.data(), &head, sizeof head);
    if (name_len) std::memcpy(body.data() + fixed, who.data(), name_len);
    if (loc_len) std::memcpy(body.data() + fixed + name_len + 1, where.data(), loc_len);
    body.write(VLAT_KIND_SESS);
}

void vlat_sess_start(const char *name, int sid)
{
    vlat_sess_named(VLAT_SESS_START, name, sid);
}

void vlat_sess_rename(const char *name, int sid)
{
    vlat_sess_named(VLAT_SESS_REUSE, name, sid);
}

void vlat_sess_stop(int sid)
{
    if (!vlat_kind_on(VLAT_KIND_SESS))
        return;
    VlatTimeId r{VLAT_SESS_STOP, 0, vlat_now(), sid};
    vlat_write(VLAT_KIND_SESS, &r, sizeof r);
}

// Sessions and transactions share this layout; only the subtype and the kind it is written under
// tell the records apart.
static VlatVdb vlat_vdb_record(int subtype, int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid)
{
    return VlatVdb{static_cast<int16_t>(subtype), 0, vlat_now(), sid, dbs_hid, dbs_pid, dbs_sid};
}

void vlat_sess_vdb_start(int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid)
{
    if (!vlat_kind_on(VLAT_KIND_SESS))
        return;
    VlatVdb r = vlat_vdb_record(VLAT_SESS_VDB_START, sid, dbs_hid, dbs_pid, dbs_sid);
    vlat_write(VLAT_KIND_SESS, &r, sizeof r);
}

void vlat_sess_vdb_stop(int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid)
{
    if (!vlat_kind_on(VLAT_KIND_SESS))
        return;
    VlatVdb r = vlat_vdb_record(VLAT_SESS_VDB_STOP, sid, dbs_hid, dbs_pid, dbs_sid);
    vlat_write(VLAT_KIND_SESS, &r, sizeof r);
}

// ------------------------------------------------------------- transactions

// Written now, or held with its start time while the threshold is on.
static void vlat_trans_put(int subtype, const VlatTime &start, void *body, int length)
{
    // A threshold of 0 also counts as on; only a negative value means there is none. The body
    // belongs to the calling hook and ends with it, so holding a record requires a copy, not the
    // pointer.
    if (vlat_get_threshold(VLAT_KIND_TRANS) >= 0)
        vlat_threshold_save(VLAT_KIND_TRANS, subtype, &start, body, length);
    else
        vlat_write(VLAT_KIND_TRANS, body, length);
}

// Commit and abort: the location, its zero and two filler bytes.
static void vlat_trans_located(int subtype, int sid)
{
    if (!vlat_kind_on(VLAT_KIND_TRANS))
        return;
    std::string_view where = vlat_get_location();
    constexpr int fixed = 18;
    size_t loc_len = vlat_hooks_fit(where, fixed, 3);
    // With a location of 5 bytes this gives 18 + 5 + 3 = 26.
    VlatBody body(fixed + static_cast<int>(loc_len) + 3);
    if (!body.ok())
        return;
    VlatTransCommit head{};
    head.subtype = static_cast<int16_t>(subtype);
    head.time = vlat_now();
    head.sid = sid;
    head.loc_offset = 0;
    // Copies the 18 fixed bytes and not sizeof head, because the location starts right at byte 18
    // while the structure may be padded beyond that.
    std::memcpy(body.data(), &head, fixed);
    if (loc_len) std::memcpy(body.data() + fixed, where.data(), loc_len);
    // The time inside the record is also passed as the start time, so the held operation and its
    // record cannot disagree about when it began.
    vlat_trans_put(subtype, head.time, body.data(), body.length());
}

void vlat_trans_commit(int sid)
{
    vlat_trans_located(VLAT_TRANS_COMMIT, sid);
}

void vlat_trans_abort(int sid)
{
    vlat_trans_located(VLAT_TRANS_ABORT, sid);
}

void vlat_trans_commit_failed(int sid)
{
    if (!vlat_kind_on(VLAT_KIND_TRANS))
        return;
    // Carries no time and goes straight to vlat_write, even while the threshold holds commits and
    // aborts back.
    VlatTransFailed r{VLAT_TRANS_COMMIT_FAILED, 0, sid};
    vlat_write(VLAT_KIND_TRANS, &r, sizeof r);
}

void vlat_trans_vdb_commit(int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid)
{
    if (!vlat_kind_on(VLAT_KIND_TRANS))
        return;
    VlatVdb r = vlat_vdb_record(VLAT_TRANS_VDB_COMMIT, sid, dbs_hid, dbs_pid, dbs_sid);
    vlat_trans_put(VLAT_TRANS_VDB_COMMIT, r.time, &r, sizeof r);
}

void vlat_trans_vdb_abort(int sid, uint32_t dbs_hid, int dbs_pid, int dbs_sid)
{
    if (!vlat_kind_on(VLAT_KIND_TRANS))
        return;
    VlatVdb r = vlat_vdb_record(VLAT_TRANS_VDB_ABORT, sid, dbs_hid, dbs_pid, dbs_sid);
    vlat_trans_put(VLAT_TRANS_VDB_ABORT, r.time, &r, sizeof r);
}

// ------------------------------------------------------------- retry points

void vlat_retry_point_set(int vshell_pid, int sid, int point)
{
    if (!vlat_kind_on(VLAT_KIND_RETRY))
        return;
    std::string_view where = vlat_get_location();
    constexpr int fixed = 28;
    // Only one text follows the head, so a single byte is reserved for its closing zero.
    size_t loc_len = vlat_hooks_fit(where, fixed, 1);
    VlatBody body(fixed + static_cast<int>(loc_len) + 1);
    if (!body.ok())
        return;
    VlatRetrySet head{};
    head.subtype = VLAT_RETRY_SET;
    head.time = vlat_now();
    head.vshell_pid = vshell_pid;
    head.sid = sid;
    head.loc_offset = 0;
    head.point = point;
    std::memcpy(body.data(), &head, sizeof head);
    if (loc_len) std::memcpy(body.data() + fixed, where.data(), loc_len);
    body.write(VLAT_KIND_RETRY);
}

void vlat_retry_point_jump(int vshell_pid, int point)
{
    if (!vlat_kind_on(VLAT_KIND_RETRY))
        return;
    std::string_view where = vlat_get_location();
    // Four bytes less than for setting a point, as a jump record has no session id.
    constexpr int fixed = 24;
    size_t loc_len = vlat_hooks_fit(where, fixed, 1);
    VlatBody body(fixed + static_cast<int>(loc_len) + 1);
    if (!body.ok())
        return;
    VlatRetryJump head{};
    head.subtype = VLAT_RETRY_JUMP;
    head.time = vlat_now();
    head.vshell_pid = vshell_pid;
    head.loc_offset = 0;
    head.point = point;
    std::memcpy(body.data(), &head, sizeof head);
    if (loc_len) std::memcpy(body.data() + fixed, where.data(), loc_len);
    body.write(VLAT_KIND_RETRY);
}

// ---------------------------------------------------------------------- SQL

static VlatQueryCallback vlat_query_callback = nullptr;

VlatQueryCallback vlat_set_query_callback(VlatQueryCallback callback)
{
    VlatQueryCallback previous = vlat_query_callback;
    vlat_query_callback = callback;
    return previous;
}

static bool vlat_client_action(int action)
{
    // Accepts 1 to 5 and 9. The summary subtype 8 and the driver's codes from 100 up are not
    // actions a client hook may report.
    return (action >= VLAT_SQL_PARSE && action <= VLAT_SQL_CLOSE) || action == VLAT_SQL_RETRY;
}

static void vlat_client_on_parse(VlatSqlQuery &q)
{
    // Kept now because the info record can be written later, when the program's current location
    // is no longer that of the parse.
    q.location = vlat_get_location();
}

// The info record: query and session of the query compiler, the location
// kept at parse and, under state bit 010, the SQL text.
static void vlat_client_write_info(int32_t qid, VlatSqlQuery *q)
{
    VlatQueryInfo info{qid, 0, nullptr};
    // A callback that fails may already have changed part of info, so all three fields go back to
    // the defaults. The text it supplies is used by pointer and must stay valid until it is copied
    // into the body below.
    if (vlat_query_callback && vlat_query_callback(qid, &info) != 0)
        info = VlatQueryInfo{qid, 0, nullptr};
    // A query the tracer does not know has no stored location and gets an empty one.
    std::string_view where = q ? std::string_view(q->location) : std::string_view();
    std::string_view text;
    // The 010 is octal, so this tests the bit with value 8, not 10.
    if ((vlat_get_state(VLAT_KIND_SQL) & 010) && info.text)
        text = info.text;
    constexpr int fixed = 16;
    size_t loc_len = vlat_hooks_fit(where, fixed, 2);
    size_t text_len = vlat_hooks_fit(text, fixed + static_cast<int>(loc_len) + 1, 1);
    VlatBody body(fixed + static_cast<int>(loc_len + 1 + text_len + 1));
    if (!body.ok())
        return;
    VlatSqlInfo head{};
    head.subtype = VLAT_SQL_INFO;
    head.qid = info.qid;
    head.sid = info.sid;
    head.loc_offset = 0;
    // With a location of 6 bytes and a text of 20, the text starts at offset 7 and the body has 16
    // + 6 + 1 + 20 + 1 = 44 bytes.
    head.text_offset = static_cast<uint16_t>(loc_len + 1);
    std::memcpy(body.data(), &head, sizeof head);
    if (loc_len) std::memcpy(body.data() + fixed, where.data(), loc_len);
    if (text_len) std::memcpy(body.data() + fixed + loc_len + 1, text.data(), text_len);
    body.write(VLAT_KIND_SQL);
    // Marks the query so that the tracer can tell its info record is done; this is not reached
    // when the body could not be built.
    if (q)
        q->info_written = true;
}

// What the shared tracer needs to know about the client side: which state bits ask for summaries
// and for single actions, the action codes, and the three functions above. The initialisers are
// named and must keep the order in which VlatSqlSide declares its members.
static const VlatSqlSide vlat_client_side = {
    .summary_bit = 01,
    .action_bit = 02,
    .parse_action = VLAT_SQL_PARSE,
    .close_action = VLAT_SQL_CLOSE,
    .retry_action = VLAT_SQL_RETRY,
    .aggr_subtype = VLAT_SQL_AGGR,
    .valid_action = vlat_client_action,
    .on_parse = vlat_client_on_parse,
    .write_info = vlat_client_write_info,
};

// One tracer serves the start, end and info hooks, which is how vlat_sql_info can find what an
// earlier action stored for the same query id.
static VlatSqlTracer vlat_client_sql{&vlat_client_side, VLAT_SQL_UNDECIDED, {}};

void vlat_sql_action_start(int qid, int action)
{
    vlat_sql_trace_start(vlat_client_sql, qid, action);
}

void vlat_sql_action_end(int qid, int action)
{
    vlat_sql_trace_end(vlat_client_sql, qid, action);
}

void vlat_sql_info(int qid)
{
    vlat_client_write_info(qid, vlat_sql_trace_find(vlat_client_sql, qid));
}

void vlat_sql_netFetchId(void) {}

// ---------------------------------------------------------------- processes

void vlat_proc_ppid(int ppid, const char *host)
{
    bool named = host && *host;
    if (ppid <= 0 && !named)
        return;
    // Goes to the queue, so reporting the parent does not open the trace file; the record waits
    // for the first one written. With a host named, an id of 0 or below is recorded as given.
    VlatProcPpid r{VLAT_PROC_PPID, 0, named ? vlat_get_hid_host(host) : vlat_get_hid(), ppid};
    vlat_write_to_buf(VLAT_KIND_PROC, &r, sizeof r);
}

static const VlatServerLink *vlat_link = nullptr;

// A null link turns sending off, since both senders test it. Any other link must outlive its use
// here.
const VlatServerLink *vlat_set_server_link(const VlatServerLink *link)
{
    const VlatServerLink *previous = vlat_link;
    vlat_link = link;
    return previous;
}

// The length passed on does not count the closing zero, although c_str() supplies one.
static void vlat_send(void *connection, const std::string &assignment)
{
    if (vlat_link && vlat_link->exec_server)
        vlat_link->exec_server(connection, VLAT_EXEC_SETENV, assignment.c_str(),
                               static_cast<int>(assignment.size()));
}

static void vlat_send_visit(void *connection, void *argument)
{
    vlat_send(connection, *static_cast<const std::string *>(argument));
}

// The string travels as a void pointer and vlat_send_visit turns it back into a const one, so the
// cast never leads to a change. The walk must finish its visits before it returns, because the
// string may be a temporary of the caller.
static void vlat_send_all(const std::string &assignment)
{
    if (vlat_link && vlat_link->each_server)
        vlat_link->each_server(vlat_send_visit, const_cast<std::string *>(&assignment));
}

// The template language cannot carry a double quote inside a quoted word
// (its lexer takes the text literally), so such a text would reach the
// driver as something else: it is not forwarded.
static bool vlat_quotable(const char *what, const char *text)
{
    if (std::strchr(text, '"') == nullptr)
        return true;
    log_mesg(__FILE__, __LINE__, "vlat", LOG_KIND_WARNING,
             "The trace %s %s contains a double quote and is not passed to the drivers\n", what,
             text);
    return false;
}

// The callbacks found in place when forwarding was installed. Each forwarder calls its predecessor
// last, so an earlier listener still hears of every change; null means there was none.
static VlatStateCallback vlat_prev_state_cb = nullptr;
static VlatLogFileCallback vlat_prev_log_file_cb = nullptr;
static VlatTextCallback vlat_prev_text_cb = nullptr;

// A null argument sends just VLAT='off', which switches everything off in the drivers.
static void vlat_forward_state(const char *normalised)
{
    // The normalised form names only the kinds that are on; "off" in front
    // makes the driver drop what the client has switched off since.
    vlat_send_all(std::string("VLAT='off") + (normalised ? normalised : "") + "'");
    if (vlat_prev_state_cb)
        vlat_prev_state_cb(normalised);
}

static void vlat_forward_log_file(const char *name)
{
    vlat_send_all(std::string("VLATLOG='") + (name ? name : "") + "'");
    if (vlat_prev_log_file_cb)
        vlat_prev_log_file_cb(name);
}

static void vlat_forward_text(const char *text)
{
    // The outer single quotes belong to the assignment and the inner double quotes make it a text
    // record: hello is sent as VLAT='"hello"'. A text that cannot be quoted is kept from the
    // drivers, but the earlier callback still gets it.
    if (text && vlat_quotable("text", text))
        vlat_send_all(std::string("VLAT='\"") + text + "\"'");
    if (vlat_prev_text_cb)
        vlat_prev_text_cb(text);
}

void vlat_proc_new_server(void *connection)
{
    static bool forwarding = false;
    // The callbacks may be installed only once. A second round would store the forwarders as their
    // own predecessors, and the next change would make them call themselves without end.
    if (!forwarding) {
        forwarding = true;
        vlat_prev_state_cb = vlat_set_state_callback(vlat_forward_state);
        vlat_prev_log_file_cb = vlat_set_log_file_callback(vlat_forward_log_file);
        vlat_prev_text_cb = vlat_set_text_callback(vlat_forward_text);
    }
    // Tested after the installation, so later changes reach the drivers even if process tracing is
    // off when the first one starts; only the initial settings below depend on it.
    if (!vlat_kind_on(VLAT_KIND_PROC))
        return;
    const char *file = vlat_get_file_name();
    // File name and switches travel in one assignment, so a name that cannot be quoted keeps both
    // from this driver.
    if (!vlat_quotable("file name", file))
        return;
    // For a file /tmp/t1 the driver receives VLAT='log "/tmp/t1" ' with the current template
    // before the closing quote, so one request sets the file and the switches together.
    vlat_send(connection, std::string("VLAT='log \"") + file + "\" " + vlat_get_template() + "'");
}
