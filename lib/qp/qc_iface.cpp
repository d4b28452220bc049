// The query interface: the only entry into the query compiler. A caller
// parses a query text into a handle, binds host and select variables,
// executes, fetches, breaks and closes it; the interface keeps the open
// queries, the current query, the per-query error, the trace word and the
// callbacks through which the library reaches the caller's variables.
//
// Invariants: every entry point that takes a handle validates it first (tag
// 0xA6 and a compiled query) and makes it current; error texts are formatted
// into bounded buffers (1028 bytes per report, 3116 per appended text).
#include "lib/qp/qc_int.h"
#include "lib/qp/qpc_dump.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <ctime>
#include <string>
#include <span>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/qp/qp_rds.h"
#include "lib/qp/qpc_client.h"
#include "lib/qpd/qpd.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_hooks.h"

// Takes a query from text to rows. sql_parse compiles it inside a memory id of its own and links
// it into sql_top_list; binds store values or variable handles; sql_exec fills in what was not
// bound, builds and prepares the database views and marks the query executed; sql_fetch then hands
// each row to the caller's variables through callbacks. sql_break ends a run so that the query can
// be executed again, and sql_close frees it. Qpc_top is the query that error reports apply to, so
// entry points set it before they do anything that can fail, and vdb_errno carries the result
// number out.
SqlQuery *Qpc_top;
SqlQuery *sql_top_list;
// A mask of trace bits: 0x400 brings the status lines, 0x80 the fetch times, 0x40 the error
// numbers. Bit 0x100 is the tool mode and is cut out of the configured word wherever that is read,
// so it cannot be switched on through XQ_SQL_TRACE.
int32_t QP_DBG;
// Differs from 0 just while sql_query_check_sized runs. sql_parse then leaves Qpc_top set, and
// qpc_list_hostvar collects names if bit 0x02 is on.
int parse_mode;
// Counted up by sql_error and set to 0 at the start of a parse and of an execute. Those two test
// it after their steps, so an error counts even if the step that raised it returned success.
int qpc_errors;

namespace {

// Incremented before use, so the first query gets 1. Zero stays free for sql_set_prof_qid, where
// it means the query's own id.
int32_t qid_counter;

void default_qpc_error(int, const char *) { qp_trace("Function SQL_FUNC_ERROR not defined\n"); }
int default_qpc_handle_star(void) { return 0; }
// The null answer makes the automatic binding report the variable as not found, so a program that
// installs no callbacks must bind its variables itself.
void *default_qpc_crt_extvar(const char *, int, void **, int *, int)
{
    qp_trace("Function SQL_CRT_EXTVAR not defined\n");
    return nullptr;
}
int default_qpc_get_extvar(void *, void *, int *, int *)
{
    qp_trace("Function SQL_GET_EXTVAR not defined\n");
    return -1;
}
void default_qpc_put_extvar(void *, const void *, int, int, const int *)
{
    qp_trace("Function SQL_PUT_EXTVAR not defined\n");
}
void default_qpc_where_used(const char *, int) { qp_trace("Function SQL_WHERE_USED not defined\n"); }
// Answers 0, which deliver_whole_row takes as no delayed-lock id.
int32_t default_qpc_for_update(void *, unsigned char *, int, int32_t)
{
    qp_trace("Function SQL_FOR_UPDATE not defined\n");
    return 0;
}

}  // namespace

QpcErrorFunction qpc_error = default_qpc_error;
QpcHandleStarFunction qpc_handle_star = default_qpc_handle_star;
QpcCrtExtvarFunction qpc_crt_extvar = default_qpc_crt_extvar;
QpcGetExtvarFunction qpc_get_extvar = default_qpc_get_extvar;
QpcPutExtvarFunction qpc_put_extvar = default_qpc_put_extvar;
QpcWhereUsedFunction qpc_where_used = default_qpc_where_used;
QpcForUpdateFunction qpc_for_update = default_qpc_for_update;

namespace {

// The host-variable list of a check in mode 0x02.
struct ListedVar {
    int kind;
    std::string name;
};
// Filled by qpc_list_hostvar during the parse of a check and written into the caller's buffer
// afterwards. It is cleared both before and after the check, so names do not carry over.
std::vector<ListedVar> listed_vars;

// A function pointer may be cast to another function type and back, but must be called through its
// true type. Each case of sql_init_func therefore has to use the type that belongs to its code.
template <typename T> SqlCallback as_callback(T f) { return reinterpret_cast<SqlCallback>(f); }
template <typename T> T from_callback(SqlCallback f) { return reinterpret_cast<T>(f); }

// Cuts blanks, tabs and line ends at the end of the text, not at the start; null becomes an empty
// string.
std::string trimmed(const char *text)
{
    std::string s = text ? text : "";
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.pop_back();
    return s;
}

const char *trans_name(int id)
{
    const char *name = id ? qpc_client()->trans_name(id) : nullptr;
    return name && name[0] ? name : "< unknown >";
}

}  // namespace

void qpc_status_line(const char *format, ...)
{
    char text[1028];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    qpc_top_info(text, Qpc_top);
}

namespace {

// Time in hundredths of a second, the unit qpc_times divides by 100. 12 seconds and 345000000
// nanoseconds give 1200 + 34 = 1234. The monotonic clock is not moved by changes of the system
// time, and the mask keeps the result from being negative.
int32_t clock_ticks()
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int32_t>((static_cast<int64_t>(ts.tv_sec) * 100 + ts.tv_nsec / 10000000) & 0x7FFFFFFF);
}

}  // namespace

// Validation of a handle; `clear` empties its error.
bool qpc_validate_query(SqlQuery *q, bool clear)
{
    if (!q || !q->query || q->valid != SQL_VALID_TAG) {
        sql_error("Undefined SqlId (%p) .. can't continue", static_cast<void *>(q));
        return false;
    }
    // Made current before the reset, because qpc_reset_err works on Qpc_top. A refused handle
    // leaves the previous current query in place.
    Qpc_top = q;
    if (clear) qpc_reset_err();
    return true;
}

namespace {

// sql_get_error and sql_action_type pass false: clearing would wipe the very error the caller
// wants to read.
bool validate(SqlQuery *q, bool clear = true) { return qpc_validate_query(q, clear); }

bool is_select(const SqlQuery *q) { return q->query && (q->query->flags & QPC_SELECT); }

SqlFetchTimes *new_times(SqlQuery *q)
{
    // Timers that exist are zeroed and used again. New ones are allocated under the query's memory
    // id and go away with the query; null means the allocation failed.
    if (q->times) {
        *q->times = SqlFetchTimes{};
        return q->times;
    }
    q->times = static_cast<SqlFetchTimes *>(mal_allocater(sizeof(SqlFetchTimes), MAL_FLAG_ID | MAL_FLAG_ZERO, q->mal_id));
    return q->times;
}

}  // namespace

// ------------------------------------------------------------------ traces

void qp_trace(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

void qp_illegal(const char *file, int line) { qp_trace("Illegal condition at %s:%d\n", file, line); }

// --------------------------------------------------------------- callbacks

SqlCallback sql_init_func(int code, SqlCallback f)
{
    SqlCallback old;
    switch (code) {
    case SQL_FUNC_ERROR:
        old = as_callback(qpc_error);
        qpc_error = f ? from_callback<QpcErrorFunction>(f) : default_qpc_error;
        return old;
    case SQL_HANDLE_STAR:
        old = as_callback(qpc_handle_star);
        qpc_handle_star = f ? from_callback<QpcHandleStarFunction>(f) : default_qpc_handle_star;
        return old;
    case SQL_CRT_EXTVAR:
        old = as_callback(qpc_crt_extvar);
        qpc_crt_extvar = f ? from_callback<QpcCrtExtvarFunction>(f) : default_qpc_crt_extvar;
        return old;
    case SQL_GET_EXTVAR:
        old = as_callback(qpc_get_extvar);
        qpc_get_extvar = f ? from_callback<QpcGetExtvarFunction>(f) : default_qpc_get_extvar;
        return old;
    case SQL_PUT_EXTVAR:
        old = as_callback(qpc_put_extvar);
        qpc_put_extvar = f ? from_callback<QpcPutExtvarFunction>(f) : default_qpc_put_extvar;
        return old;
    case SQL_WHERE_USED:
        old = as_callback(qpc_where_used);
        qpc_where_used = f ? from_callback<QpcWhereUsedFunction>(f) : default_qpc_where_used;
        return old;
    case SQL_FOR_UPDATE:
        old = as_callback(qpc_for_update);
        qpc_for_update = f ? from_callback<QpcForUpdateFunction>(f) : default_qpc_for_update;
        return old;
    default:
        qp_trace("Unknown function code %d in sql_init_func\n", code);
        return nullptr;
    }
}

void qpc_call_where_used(const char *name, int kind) { qpc_where_used(name, kind); }
void sql_where_used(const char *name, int kind) { qpc_where_used(name, kind); }

void qpc_list_hostvar(const char *name, int kind)
{
    // Names that start with a digit are pseudo variables and are not listed. A name is kept once
    // per kind, so the same name can appear twice with different kinds.
    if (!(parse_mode & 0x02) || !name || (name[0] >= '0' && name[0] <= '9')) return;
    for (const ListedVar &v : listed_vars)
        if (v.kind == kind && v.name == name) return;
    listed_vars.push_back({kind, name});
}

// ------------------------------------------------------------------ errors

void sql_error(const char *format, ...)
{
    // Counted before the silent return below: a query with SQL_CHECK set reports nothing, but
    // sql_parse still has to see that the parse failed.
    ++qpc_errors;
    if (Qpc_top && (Qpc_top->mode & SQL_CHECK)) return;
    char text[1028];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    qpc_error(qpc_lineno(), text);
    if (QP_DBG && !(QP_DBG & 0x100)) qp_trace("%s\n", text);
}

void qpc_errno(int number)
{
    if (Qpc_top) {
        int original = Qpc_top->error_number;
        // The first number wins. A general QPC_ERR_QUERY set by a caller on the way out does not
        // hide a more exact number from deeper down.
        if (!Qpc_top->error_number) Qpc_top->error_number = number;
        if (QP_DBG & 0x40) qp_trace("Errno %d for query QID : %d (original %d)\n", number, Qpc_top->qid, original);
    } else if (QP_DBG & 0x40) {
        qp_trace("Errno %d while no current query\n", number);
    }
}

// Appends to the current query's error text instead of replacing it; qpc_reset_err empties it.
// Without a current query the text is traced at most and then dropped.
void qpc_errmsg(const char *format, ...)
{
    char text[3116];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    SqlQuery *q = Qpc_top;
    if (!q) {
        qp_illegal("lib/qp/qc_iface", __LINE__);
        if (QP_DBG & 0x40) qp_trace("Errmsg '%s' while no current query\n", text);
        return;
    }
    size_t have = q->error_text ? std::strlen(q->error_text) : 0;
    // Room for both texts and the final zero byte: 4 characters held and 5 added need 10. A query
    // without a text has capacity 0, so the first call allocates even for an empty message, and
    // the strcat below has a target. If the allocation fails, the old text stays as it was.
    size_t need = have + std::strlen(text) + 1;
    if (need > static_cast<size_t>(q->error_capacity)) {
        auto *block = static_cast<char *>(mal_allocater(static_cast<long>(need), MAL_FLAG_ID | MAL_FLAG_ZERO, q->mal_id));
        if (!block) return;
        if (have) std::memcpy(block, q->error_text, have);
        block[have] = 0;
        q->error_text = block;
        q->error_capacity = static_cast<int32_t>(need);
    }
    std::strcat(q->error_text, text);
    if (QP_DBG & 0x40) qp_trace("Errmsg '%s' for query QID : %d\n", q->error_text, q->qid);
}

void qpc_reset_err(void)
{
    if (!Qpc_top) return;
    Qpc_top->error_number = 0;
    if (Qpc_top->error_text) Qpc_top->error_text[0] = 0;
}

// Collects the names of tables whose referenced row was not found, as a list with commas. Any
// other error number already set has priority, and the list is then left alone.
void qpc_set_ref_err(const char *table)
{
    SqlQuery *q = Qpc_top;
    if (!q || (q->error_number != 0 && q->error_number != QPC_ERR_REFERENCE)) return;
    if (q->error_text && *q->error_text) {
        // A name already in the list is not added again.
        std::string list = std::string(",") + q->error_text + ",";
        // The commas on both sides make the comparison one of whole names: with "tab10" in the
        // list, ",tab1," is not found in ",tab10,", so tab1 is added and the list becomes
        // "tab10,tab1".
        if (list.find(std::string(",") + table + ",") != std::string::npos) return;
        qpc_errmsg(",%s", table);
    } else {
        qpc_errmsg("%s", table);
    }
    q->error_number = QPC_ERR_REFERENCE;
}

void qpc_unset_header(void) { Qpc_top = nullptr; }

// ------------------------------------------------------------------ traces

static void qpc_read_trace_word()
{
    long word = qpc_client()->xq_sql_trace();
    if (word <= 0) {
        const char *env = std::getenv("XQ_SQL_TRACE");
        word = env ? std::strtol(env, nullptr, 8) : 0;
    }
    QP_DBG = word > 0 ? static_cast<int32_t>(word & ~0x100L) : 0;
}

void init_qpc_debug(void)
{
    // A trace word that is already set is kept, and then neither the settings are read nor the
    // change function registered.
    if (QP_DBG) return;
    qpc_read_trace_word();
    if (QP_DBG) std::fprintf(stderr, "Tracing on: XQ_SQL_TRACE = %#o\n", static_cast<unsigned>(QP_DBG));
    qpc_client()->set_resource_mutfun("xq_sql_trace", change_xq_sql_trace);
}

void init_iq_debug(void) { init_qpc_debug(); }

void change_xq_sql_trace(void)
{
    // The old word is kept to act on bits that have just been turned on. A change that leaves
    // 0x400 or 0x80 as it was neither dumps the queries nor resets their timers again.
    int32_t old = QP_DBG;
    int32_t trace = qpc_client()->xq_sql_trace();
    QP_DBG = trace > 0 ? (trace & ~0x100) : 0;
    if ((QP_DBG & 0x400) && !(old & 0x400)) {
        qp_trace("---- start of query dump\n");
        for (SqlQuery *q = sql_top_list; q; q = q->next) {
            qpc_status_line("SqlParse: before parsed");
            qp_trace("Trans %d (%s) Query:\n%s\n", q->transaction, trans_name(q->transaction),
                     q->text ? q->text : "< unknown >");
            qpc_status_line("SqlParse: after parsed");
        }
        qp_trace("---- end of query dump\n");
    }
    // Queries opened before the switch have no timers yet, so each open one gets them here. If
    // memory runs out the bit is taken back, and the word reported and exported below shows that.
    if ((QP_DBG & 0x80) && !(old & 0x80)) {
        std::fprintf(stderr, "---- initialize times\n");
        for (SqlQuery *q = sql_top_list; q; q = q->next)
            if (!new_times(q)) {
                vdb_errno = QPC_ERR_MEMORY;
                log_mesg(__FILE__, __LINE__, "init times", 0, "timers could not be initialized");
                std::fprintf(stderr, "\n---- DBG_TIMES Failed\n");
                QP_DBG &= ~0x80;
                break;
            }
    }
    std::fprintf(stderr, "\n---- XQ_SQL_TRACE set to %#o\n", static_cast<unsigned>(QP_DBG));
    char word[32];
    // Written in octal, the form in which qpc_read_trace_word reads the variable back.
    std::snprintf(word, sizeof word, "%#o", static_cast<unsigned>(QP_DBG));
    vorn_setenv("XQ_SQL_TRACE", word, 1);
}

// Prints the timers and then zeroes them, so a break followed by a close does not print the same
// rows twice. With 5 rows, a total of 60 ticks and a longest fetch of 40, the average is 12 ticks
// (0.120 sec) and without the longest (60 - 40) / 4 = 5 ticks (0.050 sec).
void qpc_times(SqlQuery *q, const char *where)
{
    SqlFetchTimes *t = q ? q->times : nullptr;
    if (!t || (t->rows == 0 && t->total == 0)) return;
    std::string eq(61, '='), dash(45, '-');
    qp_trace("%s\n", eq.c_str());
    qp_trace("Fetch times of Query (QID : %d) Trans %d (%s) in %s :\n\n%s\n", q->qid, q->transaction,
             trans_name(q->transaction), where, q->text ? q->text : "< unknown >");
    qp_trace("%s\n", dash.c_str());
    qp_trace("Nr Rows Fetched                 : %5d\n", t->rows);
    if (t->rows >= 1) qp_trace("Fetch Time for 1st Row          : %6.3f sec\n", t->first / 100.0);
    if (t->rows > 1) {
        qp_trace("Max Fetch Time                  : %6.3f sec\n", t->longest / 100.0);
        qp_trace("Average Fetch Time              : %6.3f sec\n", (t->total / t->rows) / 100.0);
        qp_trace("Average Fetch Time (except Max) : %6.3f sec\n", ((t->total - t->longest) / (t->rows - 1)) / 100.0);
    }
    qp_trace("Total Time                      : %6.3f sec\n", t->total / 100.0);
    qp_trace("%s\n", eq.c_str());
    *t = SqlFetchTimes{};
}

// ------------------------------------------------------------------- parse

void free_query(SqlQuery *q, int keep)
{
    if (!q) return;
    close_top_views(q);
    qpc_close_query_views(q);
    for (DatabaseView *v = q->db_views; v; v = v->next) {
        if (v->out_rds) rds_close(v->out_rds);
        if (v->in_rds) rds_close(v->in_rds);
        v->out_rds = v->in_rds = nullptr;
    }
    q->db_views = nullptr;
    if (keep) {
        // Both ids are the same after a parse. Resetting the shared id would release the query
        // that is to be kept.
        if (q->exec_mal_id != q->mal_id) mal_reset_id(q->exec_mal_id);
        return;
    }
    for (Rds *r = q->result_sets, *next; r; r = next) {
        // Read before the close, since r must not be used after it.
        next = r->next;
        rds_close(r);
    }
    q->result_sets = nullptr;
    q->valid = 0;
    if (Qpc_top == q) Qpc_top = nullptr;
    // The ids are copied out because q lies in the memory of mal_id and is gone after the last
    // call. Memory of the execution is freed first.
    int id = q->mal_id, exec = q->exec_mal_id;
    if (exec != id) mal_free_id(exec);
    mal_free_id(id);
}

// ------------------------------------------------------------ the trace

namespace {

// One SQL action of a query in the trace, from the guard's making to its
// end; nothing while the SQL trace state is 0.
struct SqlTraceAction {
    int qid, action;
    bool on;
    // The trace state is read once, when the guard is made. An action whose start was traced
    // therefore gets its end even if tracing is switched off in between, and one that was not
    // started gets none.
    SqlTraceAction(int q, int a) : qid(q), action(a), on(vlat_get_state(VLAT_KIND_SQL) != 0)
    {
        if (on) vlat_sql_action_start(qid, action);
    }
    void end()
    {
        if (on) vlat_sql_action_end(qid, action);
        // Makes end() harmless to call twice: sql_fetch ends the action early, and the destructor
        // then does nothing.
        on = false;
    }
    ~SqlTraceAction() { end(); }
};

// The info record's view of a query: its transaction and its text.
int sql_trace_query(int qid, VlatQueryInfo *info)
{
    // Knows the queries in sql_top_list, so a query still being parsed is not found. The text is
    // the query's own and not a copy, and it is null if sql_parse had no cause to keep it.
    for (SqlQuery *q = sql_top_list; q; q = q->next)
        if (q->qid == qid && q->valid == SQL_VALID_TAG) {
            info->qid = qid;
            info->sid = q->transaction;
            info->text = q->text;
            return 0;
        }
    return -1;
}

bool sql_retrying;   // the execution in progress runs a retry point

}  // namespace

int qpc_exec_retry(SqlQuery *q, int company)
{
    // Consumed by sql_exec right after its trace guard is made, so an execute nested inside the
    // retry is traced as an ordinary one. The reset after the call covers a handle that was
    // refused before that point.
    sql_retrying = true;
    int rc = sql_exec(q, company);
    sql_retrying = false;
    return rc;
}

// Compiles a text into a new handle, or returns null with the reason in vdb_errno when the
// compilation fails. What belongs to the query is allocated under one reserved memory id, so the
// early exits can undo everything with a single mal_free_id.
SqlQuery *sql_parse(const char *text, int transaction, int mode)
{
    // Registers the trace callback once, when the first parse initialises the static; later parses
    // skip it.
    static const bool traced = (vlat_set_query_callback(sql_trace_query), true);
    (void)traced;
    Qpc_top = nullptr;
    int id = mal_reserve_id(0, 4096);
    if (!id) return nullptr;
    auto *q = static_cast<SqlQuery *>(mal_allocater(sizeof(SqlQuery), MAL_FLAG_ID | MAL_FLAG_ZERO, id));
    if (!q) {
        mal_free_id(id);
        return nullptr;
    }
    q->mal_id = q->exec_mal_id = id;
    Qpc_top = q;
    q->query = get_new_c_query(id);
    if (!q->query) {
        Qpc_top = nullptr;
        mal_free_id(id);
        return nullptr;
    }
    q->valid = SQL_VALID_TAG;
    q->transaction = transaction;
    q->mode = mode;
    // No company yet. The first execute stores the real one.
    q->compnr = -1;
    if (transaction) {
        int seconds = 0;
        if (qpc_client()->get_default_query_timeout(transaction, &seconds) == 0) q->timeout = seconds;
    }
    q->qid = ++qid_counter;
    SqlTraceAction trace(q->qid, VLAT_SQL_PARSE);
    qpc_errors = 0;
    std::string cut = trimmed(text);
    if (QP_DBG & 0x400) {
        qpc_status_line("SqlParse: before parse");
        qp_trace("Trans %d (%s) Mode %d Query:\n%s\n", transaction, trans_name(transaction), mode, cut.c_str());
    }
    // The compiler gets the text as the caller passed it; the trimmed copy serves the trace and
    // the stored text.
    qpc_parse(text);
    Qpc_top = q;
    if (!qpc_errors && (q->query->flags & (QPC_UPDATE | QPC_DELETE))) {
        // The general message is added when the check failed without reporting anything itself, so
        // the user does not see two errors for one cause.
        int before = qpc_errors;
        if (check_restrictions_on_update(q) != 0 && qpc_errors == before)
            sql_error("Restrictions on UPDATE/DELETE statements violated.");
    }
    if (!qpc_errors) make_table_matrix(q->query);
    if (!qpc_errors) {
        // The text is kept if the client's setting leaves bit 0x01 off or if a trace is on that
        // prints it. Otherwise q->text stays null, which is why the traces fall back on "< unknown
        // >".
        if (!(qpc_client()->dbcinit() & 0x01) || (QP_DBG & (0x20 | 0x80 | 0x10000)) ||
            (vlat_get_state(VLAT_KIND_SQL) & 010))
            q->text = static_cast<char *>(mal_memsave(cut.c_str(), static_cast<long>(cut.size() + 1), MAL_FLAG_ID, id));
        if (QP_DBG & 0x80) new_times(q);
        if (!parse_mode) Qpc_top = nullptr;
        q->status = SQL_PARSED;
        q->next = sql_top_list;
        sql_top_list = q;
        if (QP_DBG & 0x400) qpc_status_line("SqlParse: after parse (e = %d)", 0);
        if (QP_DBG & 0x20) qp_trace("Evaluated Query (QID : %d)\n%s\n", q->qid, q->text ? q->text : "< unknown >");
        // From here on errors are reported even for a query that was parsed silently; sql_error
        // returns early while the bit is set.
        q->mode &= ~SQL_CHECK;
        q->error_number = 0;
        vdb_errno = 0;
        return q;
    }
    if (!(q->mode & SQL_CHECK)) sql_error("Found %d errors during scanning/parsing .. Stopped.", qpc_errors);
    // Taken before free_query, which releases the query with its error number. vdb_errno is set
    // after that call, so the number the caller sees is the parse's own.
    int number = q->error_number ? q->error_number : QPC_ERR_QUERY;
    free_query(q, 0);
    Qpc_top = nullptr;
    vdb_errno = number;
    if (QP_DBG & 0x400) qpc_status_line("SqlParse failed: e = %d", number);
    return nullptr;
}

static int qpc_remove_from_list(SqlQuery *q)
{
    // Walks the links instead of the queries, so the head of the list needs no case of its own.
    for (SqlQuery **p = &sql_top_list; *p; p = &(*p)->next)
        if (*p == q) {
            *p = q->next;
            return 0;
        }
    return -1;
}

// Compiles a text without keeping the query. In mode 0x02 the buffer serves twice: it holds the
// query on entry and the list of host variables on return, also when the query had errors. A mode
// without any of the low five bits compiles nothing and just tells whether errors have been
// counted.
int sql_query_check_sized(char *text, size_t size, int mode)
{
    if (!(mode & 0x1F)) return qpc_errors ? -1 : 0;
    parse_mode = mode;
    listed_vars.clear();
    SqlQuery *q = sql_parse(text, 0, 0);
    int result = q ? 0 : -1;
    if (q) {
        qpc_remove_from_list(q);
        free_query(q, 0);
    }
    Qpc_top = nullptr;
    if (mode & 0x02) {
        // A name takes 4 bytes besides its characters: kind, zero, length and the closing zero
        // byte; one more zero byte ends the list. The names "a" and "bc" need 1 + 5 + 6 = 12
        // bytes. A name over 255 characters is refused because its length has a single byte.
        size_t need = 1;
        for (const ListedVar &v : listed_vars) need += 4 + v.name.size();
        bool fits = need <= size;
        for (const ListedVar &v : listed_vars)
            if (v.name.size() > 255) fits = false;
        if (!fits) {
            sql_error("Host variables of the query do not fit into %zu bytes", size);
            if (size) text[0] = 0;
            result = -1;
        } else {
            size_t at = 0;
            for (const ListedVar &v : listed_vars) {
                text[at++] = static_cast<char>(v.kind);
                text[at++] = 0;
                text[at++] = static_cast<char>(v.name.size());
                // The size() + 1 bytes include the name's own zero byte. For "a" and "bc" at moves
                // from 0 to 5 and then to 11, where the last zero goes.
                std::memcpy(text + at, v.name.c_str(), v.name.size() + 1);
                at += v.name.size() + 1;
            }
            text[at] = 0;
        }
        listed_vars.clear();
    }
    parse_mode = 0;
    return result;
}

// The room is taken to be the text with its zero byte, so the list of variables has to fit into
// the space of the query it replaces.
int sql_query_check(char *text, int mode) { return sql_query_check_sized(text, text ? std::strlen(text) + 1 : 0, mode); }

// ----------------------------------------------------------- host values

namespace {

QpcHostvar *find_hostvar(SqlQuery *q, const char *name)
{
    for (QpcHostvar *v = q->hostvars; v; v = v->next)
        if (std::strcmp(v->name, name) == 0) return v;
    return nullptr;
}

// Stores a value of kind 3 (long), 5 (double) or 6 (text) in a variable.
int fill_where_var(SqlQuery *q, QpcHostvar *v, int kind, int length, const void *value)
{
    switch (kind) {
    case 3: case 5: {
        // expected settles on first use whether the variable is a number (3) or a text (2), and a
        // later value of the other class is refused. Long and double share the number class and
        // may alternate.
        if (v->expected == 2) {
            sql_error("Illegal type assigned to %s, expected %s", v->name, "[STRING]");
            return -1;
        }
        v->expected = 3;
        if (kind == 3) {
            int32_t l;
            // Copied bytewise, so value does not have to be aligned for the type. Flag 0x01 below
            // is set just when the stored value really changes.
            std::memcpy(&l, value, sizeof l);
            if (v->kind != QP_LONG || v->lval != l) {
                v->kind = QP_LONG;
                v->lval = l;
                v->flags |= 0x01;
            }
            if (QP_DBG & 0x400) qp_trace("Value(int): %ld\n", static_cast<long>(l));
        } else {
            double d;
            std::memcpy(&d, value, sizeof d);
            // The pointer is read only while kind says it holds a double, as the conditions are
            // tested from left to right. NaN counts as a change each time.
            if (v->kind != QP_DOUBLE || !v->dval || std::isnan(d) || std::isnan(v->dval->value) || v->dval->value != d) {
                if (v->kind != QP_DOUBLE || !v->dval) {
                    v->dval = static_cast<QpDoubleValue *>(
                        mal_allocater(sizeof(QpDoubleValue), MAL_FLAG_ID | MAL_FLAG_ZERO, q->mal_id));
                    if (!v->dval) return -1;
                }
                v->kind = QP_DOUBLE;
                v->dval->digits = 0xFF;
                v->dval->rounding = 1;
                v->dval->value = d;
                v->flags |= 0x01;
            }
            if (QP_DBG & 0x400) qp_trace("Value(dbl): %f\n", d);
        }
        return 0;
    }
    case 6: {
        if (v->expected == 3) {
            sql_error("Illegal type assigned to %s, expected %s", v->name, "[NUMBER]");
            return -1;
        }
        v->expected = 2;
        // The limit is on the text the variable holds, not on the room it
        // has: a large variable holding a short text binds that text. Blanks
        // at the end are not significant, so padding past the limit goes.
        const char *text = *static_cast<const char *const *>(value);
        size_t n = text && length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0;
        while (n > static_cast<size_t>(SQL_MAX_BIND) && text[n - 1] == ' ') --n;
        // For example, a text 10 characters over the limit passes if the last 10 are blanks; if
        // just the last 5 are, the loop stops at the first other character and the text is
        // refused.
        if (length < 0 || n > static_cast<size_t>(SQL_MAX_BIND)) {
            sql_error("Size of bind variable '%s' too large, size %d, max. %d", v->name,
                      length < 0 ? length : static_cast<int>(n), SQL_MAX_BIND);
            return -1;
        }
        // The same text again leaves the variable untouched, without a new copy and without the
        // changed flag.
        if (v->kind == QP_STRING && v->sval && std::strlen(v->sval) == n && std::memcmp(v->sval, text, n) == 0) {
            if (QP_DBG & 0x400) qp_trace("Value(str): '%s'\n", v->sval);
            return 0;
        }
        auto *copy = static_cast<char *>(mal_allocater(static_cast<long>(n + 1), MAL_FLAG_ID | MAL_FLAG_HEADER, q->mal_id));
        if (!copy) return -1;
        if (n) std::memcpy(copy, text, n);
        copy[n] = 0;
        // The old copy is freed after the new one has been filled, so the caller may pass the
        // variable's own text. Flag 0x02 marks a text that was allocated here.
        if ((v->flags & 0x02) && v->sval) mal_free(v->sval);
        v->sval = copy;
        v->kind = QP_STRING;
        v->flags |= 0x01 | 0x02;
        if (QP_DBG & 0x400) qp_trace("Value(str): '%s'\n", copy);
        return 0;
    }
    default:
        sql_error("Type %d not implemented in fill_where_var", kind);
        return -1;
    }
}

}  // namespace

// Stores a value for a host variable, named with or without the leading colon. A name the query
// does not use is no error and returns 0, so a caller can bind a fixed set of variables to
// different queries.
int sql_bind_input(SqlQuery *q, const char *name, int kind, int length, const void *value)
{
    if (!validate(q)) return -1;
    if (QP_DBG & 0x400) qpc_status_line("SqlBind for %s", name ? name : "");
    const char *n = name && name[0] == ':' ? name + 1 : name;
    QpcHostvar *v = n ? find_hostvar(q, n) : nullptr;
    if (!v) {
        if (QP_DBG & 0x02) qp_trace("Host variable '%s' not used in query\n", name ? name : "");
        return 0;
    }
    if (!value || fill_where_var(q, v, kind, length, value) != 0) {
        qpc_errno(QPC_ERR_QUERY);
        vdb_errno = q->error_number;
        return -1;
    }
    // Marks an explicit bind. sql_exec then leaves the variable alone and uses this value in later
    // executions too, until it is bound again.
    v->flags |= 0x04;
    return 0;
}

int sql_wh_bind(SqlQuery *q, const char *name, int kind, int length, const void *value)
{
    return sql_bind_input(q, name, kind, length, value);
}

int sql_sel_bind(SqlQuery *q, const char *name, void *handle)
{
    if (!validate(q)) return -1;
    if (QP_DBG & 0x400) qpc_status_line("SqlSelectBind");
    const char *n = name && name[0] == ':' ? name + 1 : name;
    int found = 0;
    // One variable may stand in several select parts, and each of them gets the handle. Finding
    // none is traced and still returns 0.
    for (QpcSelect *p = q->query->select; p && n; p = p->next)
        if (p->hostvar && std::strcmp(p->hostvar, n) == 0) {
            p->handle = handle;
            ++found;
        }
    if (!found && (QP_DBG & 0x02)) qp_trace("Select part %s not existing\n", name ? name : "");
    return 0;
}

// -------------------------------------------------------------- execution

namespace {

bool tool_mode() { return (QP_DBG & 0x100) != 0; }

// Reads the variables that were not bound explicitly, anew for each execute, through the caller's
// callbacks. The handle is looked up once and kept. The loop goes on after a failure, so one
// execute reports every variable that is wrong.
int bind_host_variables(SqlQuery *q)
{
    int failed = 0;
    for (QpcHostvar *v = q->hostvars; v; v = v->next) {
        if (v->flags & 0x04) continue;
        // A name starting with a digit has no variable in the caller's program to look up, so it
        // must have been bound, except in tool mode.
        bool pseudo = v->name[0] >= '0' && v->name[0] <= '9';
        if (pseudo && !tool_mode()) {
            sql_error("Pseudo var '%s' not binded before sql_exec()", v->name);
            failed = 1;
            continue;
        }
        if (!v->handle) {
            int size = 0;
            v->handle = qpc_crt_extvar(v->name, 1, nullptr, &size, q->mal_id);
            if (!v->handle) {
                sql_error("Extern var '%s' not found", v->name);
                failed = 1;
                continue;
            }
        }
        // The callback writes a long, a double or a text pointer here and tells which through
        // kind; fill_where_var reads the matching member back from the same address.
        union {
            int32_t l;
            double d;
            const char *s;
        } slot{};
        int kind = 0, length = 0;
        if (qpc_get_extvar(v->handle, &slot, &kind, &length) != 0) {
            sql_error("Get value of extern var '%s' failed", v->name);
            failed = 1;
            continue;
        }
        if (QP_DBG & 0x400) qp_trace("Automatic Bind for %s\n", v->name);
        if (fill_where_var(q, v, kind, length, &slot) != 0) failed = 1;
    }
    return failed ? -1 : 0;
}

int bind_select_variables(SqlQuery *q)
{
    int failed = 0;
    for (QpcSelect *p = q->query->select; p; p = p->next) {
        // Parts bound by sql_sel_bind or by an earlier execute have their handle already.
        if (!(p->flags & SEL_VAR) || p->handle) continue;
        int kind = p->flags & SEL_KIND;
        const char *name = p->hostvar;
        if (name && name[0] >= '0' && name[0] <= '9') {
            sql_error("SELECT variable '%s' not bound", name);
            failed = 1;
            continue;
        }
        if (!name) {
            if ((p->flags & SEL_AGGR) == SEL_COUNT) {
                sql_error("COUNT() field must be bound explicitly");
                failed = 1;
                continue;
            }
            // Without an INTO variable the part goes to the caller's variable of the same name:
            // the alias for a whole row, the column's name for a column. A COUNT has no such name,
            // hence the refusal above.
            name = kind == SEL_ROW ? (p->table ? p->table->alias : p->name) : p->col ? p->col->column->name : p->name;
        }
        if (kind != SEL_COLUMN && kind != SEL_ROW) {
            qp_trace("Unimplemented SELECT flag O%o\n", p->flags);
            failed = 1;
            continue;
        }
        int size = 0;
        void *table_handle = nullptr;
        // A whole row asks for kind 2 and also receives the table's handle, which
        // deliver_whole_row later passes to the for-update callback.
        p->handle = qpc_crt_extvar(name ? name : "", kind == SEL_ROW ? 2 : 1, kind == SEL_ROW ? &table_handle : nullptr,
                                   &size, q->mal_id);
        if (kind == SEL_ROW && p->table) p->table->table_handle = table_handle;
        if (!p->handle) {
            sql_error("SELECT variable '%s' not defined", name ? name : "");
            failed = 1;
        }
    }
    return failed ? -1 : 0;
}

// AS SET WITH n ROWS: the row limit of the top view and, when its rows
// come straight from a database view, the rows per fetch of the part's last
// view.
int apply_row_count(SqlQuery *q)
{
    QpcQuery *part = q->query;
    QpOperand *o = part ? part->row_count : nullptr;
    QpcTopView *top = part && part->view_set ? part->view_set->top_view : nullptr;
    if (!o || !top) return 0;
    int32_t n = 0;
    if (o->kind == QP_LONG) {
        n = o->lval;
    } else if (o->kind == QPC_HOSTVAR && o->hostvar && o->hostvar->kind == QP_LONG) {
        // The host variable must hold a long by now, which is why the binding comes before this in
        // sql_exec. A count bound as a double ends in the error below.
        n = o->hostvar->lval;
    } else {
        sql_error("AS SET WITH x ROWS expects numeric value");
        return -1;
    }
    if (QP_DBG & 0x40) qp_trace("Max rows %d\n", n);
    top->row_limit = n;
    if ((top->flags & TOP_MODE) == TOP_PASS)
        for (DatabaseView *v = part->view_set->views; v; v = v->next_in_part)
            if ((v->flags & VIEW_LAST) && v->rows_per_fetch != n) {
                v->rows_per_fetch = n;
                // Set along with a changed number, so an execute with the same count leaves the
                // view's flags as they are.
                v->flags |= VIEW_SEND_ROWS;
            }
    return 0;
}

void exec_status_after(int company)
{
    if (QP_DBG & 0x400) qpc_status_line("SqlExec after  exec: (CompNr %03d)", company);
}

}  // namespace

int sql_exec(SqlQuery *q, int company)
{
    if (!validate(q)) return -1;
    SqlTraceAction trace(q->qid, sql_retrying ? VLAT_SQL_RETRY : VLAT_SQL_EXEC);
    sql_retrying = false;
    if (QP_DBG & 0x400) qpc_status_line("SqlExec before exec: (CompNr %03d)", company);
    qpc_errors = 0;
    q->mode &= ~SQL_RPOINT_SAVED;
    int status_before = q->status;
    // A retry run throws away the old views and execution memory itself, so it does not go through
    // sql_break.
    if (q->mode & SQL_RETRY_RUN) {
        q->mode &= ~SQL_RETRY_RUN;
        free_query(q, 1);
    } else if (q->status != SQL_PARSED && q->status != SQL_BROKEN) {
        // An execute on a query that is still running first ends that run. From here on a failure
        // puts the status back to SQL_BROKEN, not to the old executed state.
        sql_break(q);
        Qpc_top = q;
        status_before = SQL_BROKEN;
    }
    // The common way out of a failed execute: it makes the query current again, publishes its
    // error number and restores the status. The number 0 says that the failing step was to name
    // the error itself.
    auto fail = [&](int number) {
        Qpc_top = q;
        if (number) {
            qpc_errno(number);
            vdb_errno = q->error_number;
        } else if (q->error_number) {
            vdb_errno = q->error_number;
        }
        q->status = status_before;
        exec_status_after(company);
        return -1;
    };
    // A variable that cannot be bound is the query's fault, and its error
    // number says so where the failure named none.
    if (bind_host_variables(q) != 0) return fail(QPC_ERR_QUERY);
    if (q->date_var) {
        // Date and time are taken anew for each execute and marked as changed, so a query executed
        // again the next day sees the new date.
        q->date_var->lval = date_num();
        q->date_var->flags |= 0x01;
    }
    if (q->time_var) {
        q->time_var->lval = static_cast<int32_t>(std::time(nullptr));
        q->time_var->flags |= 0x01;
    }
    if (q->query->flags & (QPC_UPDATE | QPC_DELETE)) {
        // An update or delete is done completely in this call. There are no rows to fetch, and the
        // status is not set to executed here.
        if (client_handle_update_query(q, company) != 0) return fail(0);
        exec_status_after(company);
        return 0;
    }
    if (bind_select_variables(q) != 0) return fail(QPC_ERR_QUERY);
    // Views of an earlier execute are used again, and the bit tells the later steps whether the
    // company is the same: executing for 1, 1 and 2 sets it the second time and clears it the
    // third. The table order is chosen once, before the first build.
    if (q->views_built) {
        if (q->compnr == company) q->mode |= SQL_SAME_COMPNR;
        else q->mode &= ~SQL_SAME_COMPNR;
        q->compnr = static_cast<int16_t>(company);
    } else {
        q->compnr = static_cast<int16_t>(company);
        if (reorder_tables(q, q->matrix) != 0) return fail(0);
    }
    int built = build_db_views(q);
    if (built < 0) return fail(0);
    // The select parts are bound when the build returns 0; a positive result skips this, a
    // negative one is an error.
    if (built == 0 && bind_select_parts(q) != 0) return fail(0);
    if (QP_DBG & 0x04) {
        qp_trace("Final dump:\n");
        qpc_dump_sql(q, 0);
    }
    if (qpc_prepare_views(q) != 0 || qpc_errors) return fail(0);
    if (apply_row_count(q) != 0) return fail(0);
    q->status = SQL_EXECUTED;
    exec_status_after(company);
    return 0;
}

namespace {

// A whole-row part: the table's default row with every delivered column
// at its place.
void deliver_whole_row(SqlQuery *q, QpcSelect *p)
{
    QpcRefTable *t = p->table;
    const DdTable *dd = t ? t->dd : nullptr;
    DatabaseView *v = t ? t->view : nullptr;
    if (!dd || !v) return;
    // The row's room is kept from row to row: a fetch allocates nothing. A
    // fetch reached again from the for-update callback gets room of its own.
    static std::vector<unsigned char> room;
    // Counts the calls in progress. The outer call uses the shared room, and a nested one sees a
    // count above 0 and takes its own, so the callback cannot overwrite the row being built.
    static int in_use = 0;
    std::vector<unsigned char> own;
    std::vector<unsigned char> &buffer = in_use ? own : room;
    // The room only grows; the span below limits the work to the length of this table's row.
    if (buffer.size() < dd->int_len) buffer.resize(dd->int_len);
    std::span<unsigned char> row(buffer.data(), dd->int_len);
    struct InUse {
        int &n;
        explicit InUse(int &c) : n(c) { ++n; }
        ~InUse() { --n; }
    } held(in_use);
    // Columns the query did not fetch keep the values of the default row, or zero bytes if the
    // table has none.
    if (dd->default_row) std::memcpy(row.data(), dd->default_row, dd->int_len);
    else std::memset(row.data(), 0, row.size());
    // Rows the client sorts or groups come from the top view's result set,
    // not from the view's current row.
    QpcTopView *top = q->query->view_set ? q->query->view_set->top_view : nullptr;
    const ViewOutColumn *cols = v->outcols;
    int n = v->nr_outcols;
    if (top && top->rds) {
        cols = top->outcols;
        n = top->nr_outcols;
    }
    bool company_given = false;
    for (int i = 0; i < n; ++i) {
        const ViewOutColumn &o = cols[i];
        const DdColumn *c = o.operand && o.operand->col && o.operand->col->table == t ? o.operand->col->column : nullptr;
        // Skips what cannot be placed in the row: columns of other tables, results of functions,
        // columns without a value, and columns that would reach past the row's end.
        if (!c || o.function != 0 || !o.value || c->offset + c->length > dd->int_len) continue;
        std::memcpy(row.data() + c->offset, o.value, std::min<size_t>(c->length, o.size));
        // The company lies 4 bytes past the real data and takes 2. With real_len 100 it starts at
        // 104, and int_len must be at least 106 for it to be written below.
        company_given |= c->offset == dd->real_len + 4;
    }
    // The row's company: the one it was read in.
    int company = t->driver_compnr >= 0 ? t->driver_compnr : q->compnr;
    if (!company_given && company >= 0 && dd->int_len >= dd->real_len + 6) put_compnr_in_row(dd, row.data(), company);
    // A row selected for update is registered by the caller, which answers
    // its delayed-lock id; the row carries it from then on.
    t->dlock = 0;
    if ((t->flags & TBL_FOR_UPDATE) && t->table_handle) {
        int32_t id = qpc_for_update(t->table_handle, row.data(), 0, 0);
        if (id > 0) {
            t->dlock = id;
            if (dd->int_len >= dd->real_len + 4) put_dlock_in_row(dd, row.data(), id);
        }
    }
    if (t->row_buffer) std::memcpy(t->row_buffer, row.data(), row.size());
    if (!(q->mode & SQL_NO_STORE)) {
        int info[3] = {1, 0, 0};
        qpc_put_extvar(p->handle, row.data(), 0, dd->int_len, info);
    }
}

// The values of a fetched row into the select parts' variables.
void deliver_row(SqlQuery *q)
{
    bool rows = false;
    for (QpcSelect *p = q->query->select; p; p = p->next) {
        if ((p->flags & SEL_KIND) == SEL_ROW && (p->flags & SEL_VAR) && p->handle) {
            deliver_whole_row(q, p);
            rows = true;
            continue;
        }
        if (!(p->flags & SEL_VAR) || !p->handle || (p->flags & SEL_KIND) != SEL_COLUMN) continue;
        const DdColumn *c = p->col ? p->col->column : nullptr;
        // The variable's length counts before the column's. A part with no length, or one above
        // 65535, is passed over without an error.
        int length = p->length > 0 ? p->length : c ? c->length : 0;
        if (length <= 0 || length > 65535) continue;
        const ViewOutColumn *o = p->outcol;
        const bool plain = o && o->value && o->state != 2 && o->state != 3 && !(p->flags & SEL_DLOCK);
        if (plain && o->size >= length) {
            // The common case: the column's bytes cover the variable, which
            // takes them from where the fetch left them, without a copy.
            const unsigned char *bytes = static_cast<const unsigned char *>(o->value);
            // memmove, because the fetched bytes are allowed to lie in the row buffer itself.
            if (p->table && p->table->row_buffer && c)
                std::memmove(p->table->row_buffer + c->offset, bytes, static_cast<size_t>(length));
            if (!(q->mode & SQL_NO_STORE)) {
                // The first entry is the number of elements, at least 1. The digits before and
                // after the point are passed for types 4 and 5 when the column has a domain.
                int info[3] = {c && c->elements > 0 ? c->elements : 1, 0, 0};
                if (c && c->domain && (p->type == 4 || p->type == 5)) {
                    info[1] = c->domain->digits_before;
                    info[2] = c->domain->digits_after;
                }
                qpc_put_extvar(p->handle, bytes, p->type, length, info);
            }
            continue;
        }
        // Else the value is built in room on the stack for the usual
        // lengths, or kept from row to row; a fetch allocates nothing.
        unsigned char small[512];
        static std::vector<unsigned char> large;
        if (static_cast<size_t>(length) > sizeof small && large.size() < static_cast<size_t>(length))
            large.resize(static_cast<size_t>(length));
        std::span<unsigned char> value(static_cast<size_t>(length) <= sizeof small ? small : large.data(),
                                       static_cast<size_t>(length));
        if (plain) {
            // The column's value, zero-padded.
            size_t n = std::min<size_t>(value.size(), o->size);
            // A 4-byte value for a 10-byte variable is copied and followed by 6 zero bytes, so
            // nothing of an earlier row shows through.
            std::memcpy(value.data(), o->value, n);
            if (n < value.size()) std::memset(value.data() + n, 0, value.size() - n);
        } else {
            std::memset(value.data(), 0, value.size());
        }
        if (p->flags & SEL_DLOCK) {
            // The delayed-lock id its whole row got; none for rows that are
            // not selected for update.
            int32_t id = p->table ? p->table->dlock : 0;
            for (int k = 0; k < 4 && k < length; ++k)
                value[static_cast<size_t>(k)] = static_cast<unsigned char>(static_cast<uint32_t>(id) >> (24 - 8 * k));
        } else if ((p->flags & SEL_COMPNR) && !o) {
            int company = p->table && p->table->driver_compnr >= 0 ? p->table->driver_compnr : q->compnr;
            if (length >= 2) {
                // Also high byte first: company 300 becomes 1 and 44. This branch serves a company
                // number that no fetched column supplies.
                value[0] = static_cast<unsigned char>(company >> 8);
                value[1] = static_cast<unsigned char>(company);
            }
        } else if (o && o->value && (o->state == 2 || o->state == 3)) {
            // A referenced row that does not exist.
            bool text = c && (c->type == DD_STRING || c->type == DD_MBSTRING);
            if (text) {
                // State 3 fills the text with the user's character for this case, or '*' if none
                // is set; state 2 fills it with blanks. Values that are not text stay zero. The
                // table's name goes into the error text, while the fetch itself still succeeds.
                int fill = o->state == 3 ? (user_info.noref_ch ? user_info.noref_ch : '*') : ' ';
                std::memset(value.data(), fill, value.size());
                if (p->table && p->table->dd) qpc_set_ref_err(p->table->dd->name);
            }
        }
        if (p->table && p->table->row_buffer && c && !(p->flags & SEL_DLOCK))
            std::memcpy(p->table->row_buffer + c->offset, value.data(), value.size());
        if (!(q->mode & SQL_NO_STORE)) {
            int info[3] = {c && c->elements > 0 ? c->elements : 1, 0, 0};
            if (c && c->domain && (p->type == 4 || p->type == 5)) {
                info[1] = c->domain->digits_before;
                info[2] = c->domain->digits_after;
            }
            qpc_put_extvar(p->handle, value.data(), p->type, length, info);
        }
    }
    // Whole rows went into the caller's records: its fields follow them.
    if (rows && !(q->mode & SQL_NO_STORE)) qpc_handle_star();
}

}  // namespace

int sql_fetch(SqlQuery *q)
{
    if (!validate(q)) return -1;
    if (QP_DBG & 0x400) qpc_status_line("SqlFetch before fetch");
    if (!is_select(q)) {
        sql_error("Query is not a SELECT statement; fetch not possible");
        return -1;
    }
    if (q->status != SQL_EXECUTED && q->status != SQL_EVALUATING) {
        sql_error("Query should be in Exec Status or Eval Status");
        return -1;
    }
    bool first = q->status == SQL_EXECUTED;
    if (first) {
        time_t now = std::time(nullptr);
        // The time limit runs from the first fetch and not from the execute: at time 1000 with a
        // timeout of 30 the deadline is 1030. Zero means no limit.
        q->deadline = q->timeout && now != static_cast<time_t>(-1) ? static_cast<int32_t>(now + q->timeout) : 0;
        q->status = SQL_EVALUATING;
    }
    qpc_reset_err();
    vdb_errno = 0;
    int32_t start = q->times ? clock_ticks() : 0;
    SqlTraceAction trace(q->qid, VLAT_SQL_FETCH);
    int r = get_next_for_fetch(q);
    // Ended before the row is delivered, so the time spent in the caller's callbacks is not
    // counted as fetching.
    trace.end();
    if (q->times && !(QP_DBG & 0x80)) {
        int32_t spent = clock_ticks() - start;
        q->times->total += spent;
    }
    if (QP_DBG & 0x400)
        qpc_status_line("SqlFetch returns %d errno %d msg %s", r, q->error_number, q->error_text ? q->error_text : "");
    if (r == 0) {
        deliver_row(q);
        // Read after the delivery, which may have recorded a reference error. A return of 0 can
        // therefore come with vdb_errno set.
        vdb_errno = q->error_number;
        if (QP_DBG & 0x400) qpc_status_line("\nSqlFetch after  fetch");
        return 0;
    }
    if (r == 1) {
        // No row at all and the end after some rows both return -1; the caller tells them apart by
        // this number. That is why first was noted before the status changed.
        vdb_errno = first ? QPC_ERR_NOT_FOUND : QPC_ERR_EOF;
    } else {
        if (QP_DBG & (0x100 | 0x400)) qp_trace("Error %d Msg %s\n", q->error_number, q->error_text ? q->error_text : "");
        vdb_errno = q->error_number ? q->error_number : QPC_ERR_ILLEGAL_STATE;
        if (!q->error_number) qpc_errno(QPC_ERR_ILLEGAL_STATE);
    }
    if (QP_DBG & 0x400) qpc_status_line("SqlFetch after  fetch");
    return -1;
}

// Ends a run without freeing the query. Result sets are emptied, the top views go back to a
// starting state, views with an open server query are broken there, and subqueries are set up
// anew. The status SQL_BROKEN lets sql_exec start again but makes sql_fetch refuse.
int sql_break(SqlQuery *q)
{
    if (!validate(q)) return -1;
    SqlTraceAction trace(q->qid, VLAT_SQL_BREAK);
    if (QP_DBG & 0x400) qpc_status_line("SqlBreak");
    if (q->status == SQL_EXECUTED || q->status == SQL_EVALUATING)
        for (DatabaseView *v = q->db_views; v; v = v->next) {
            if (v->out_rds) rds_reset(v->out_rds, 0);
            if (v->in_rds) rds_reset(v->in_rds, 0);
        }
    if (QP_DBG & 0x80) qpc_times(q, "SqlBreak");
    for (QpcQuery *part = q->query; part; part = part->next) {
        QpcTopView *top = part->view_set ? part->view_set->top_view : nullptr;
        if (!top || top->state == 1) continue;
        top->state = (top->flags & 0x08) ? 1 : 2;
        top->delivered = 0;
        if (top->rds) rds_reset(top->rds, 0);
    }
    for (DatabaseView *v = q->db_views; v; v = v->next) {
        // A view without a server query id has nothing to stop on the server side.
        if (v->send_state != 5 && v->send_state != 6 && v->server_qid) qpc_break_db_view(v, 0);
        v->fetch_state = 2;
    }
    re_init_subqueries(q);
    q->status = SQL_BROKEN;
    return 0;
}

int sql_close(SqlQuery *q)
{
    if (!validate(q)) return -1;
    if (QP_DBG & 0x400) qpc_status_line("SqlClose");
    if (QP_DBG & 0x80) qpc_times(q, "SqlClose");
    {
        // Ended while the query is known: its summary may need its info.
        SqlTraceAction trace(q->qid, VLAT_SQL_CLOSE);
    }
    // Out of the list before the memory is freed, since the list is linked through the queries
    // themselves.
    qpc_remove_from_list(q);
    free_query(q, 0);
    return 0;
}

int sql_close_all(void)
{
    while (sql_top_list)
        if (sql_close(sql_top_list) != 0) return -1;
    return 0;
}

int sql_set_rds_full(SqlQuery *q, int rows)
{
    if (!validate(q)) return -1;
    if (QP_DBG & 0x400) {
        qpc_status_line("SqlSetRdsFull");
        qp_trace("RDS_FULL: %d\n", rows);
    }
    if (rows < 1) {
        sql_error("RDS_FULL should be at least 1");
        return -1;
    }
    q->rds_full = rows;
    return 0;
}

int sql_set_timeout(SqlQuery *q, int seconds)
{
    if (!validate(q)) return -1;
    q->timeout = seconds > 0 ? seconds : 0;
    // Turning the limit off also lifts it for a run in progress. A new positive limit counts from
    // the next run's first fetch, where the deadline is worked out.
    if (!q->timeout) q->deadline = 0;
    return 0;
}

int sql_get_error(SqlQuery *q, int *number, const char **text)
{
    if (!validate(q, false)) return -1;
    if (number) *number = q->error_number;
    // Never null: a query without an error gives an empty string. The text belongs to the query,
    // so it has to be copied if it is needed beyond the next call that resets the error or closes
    // the query.
    if (text) *text = q->error_text ? q->error_text : "";
    if (QP_DBG & 0x400) {
        qpc_status_line("SqlGetError");
        qp_trace("Error %d Message %s\n", q->error_number, q->error_text ? q->error_text : "");
    }
    return 0;
}

int sql_action_type(SqlQuery *q)
{
    if (!validate(q, false)) return 0;
    int f = q->query->flags;
    // The codes 1, 2 and 4 are those sql_action turns into words. An invalid handle gives 0, which
    // comes out there as unknown.
    return (f & QPC_SELECT) ? 1 : (f & QPC_UPDATE) ? 2 : (f & QPC_DELETE) ? 4 : 0;
}

const char *sql_action(int kind)
{
    switch (kind) {
    case 1: return "select";
    case 2: return "update";
    case 4: return "delete";
    default: return "unknown sql statement";
    }
}

int sql_set_prof_qid(SqlQuery *q, int id)
{
    if (!validate(q)) return -1;
    q->prof_qid = id ? id : q->qid;
    return q->prof_qid;
}

int sql_get_prof_qid(SqlQuery *q)
{
    if (!validate(q)) return -1;
    return q->prof_qid;
}

int qpc_session_used(const DbSession *session)
{
    for (SqlQuery *q = sql_top_list; q; q = q->next)
        for (DatabaseView *v = q->db_views; v; v = v->next)
            if (v->session && v->session->db_session == session) return 1;
    return 0;
}
