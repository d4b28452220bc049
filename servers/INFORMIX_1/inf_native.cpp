// The Informix statement layer: one wrapper per embedded statement, the
// only callers of the client library. A wrapper names its statement,
// cursor or connection, runs it, counts it for the statistics, maps a
// failure to a driver error and writes the debug lines support staff read.
// Also here: the statement time-out, transactions, EXECUTE IMMEDIATE, the
// reserve statements and connection switching.
//
// The time-out arms SIGALRM around one FETCH or EXECUTE. Its handler only
// cancels the alarm, asks sqldone/sqlbreak to stop the running request and
// notes the outcome in sig_atomic_t flags; what it has to say is written
// after the statement has returned. sqlbreak acts only while a request runs.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_prof.h"
#include "lib/dbs/dbs_stat.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/INFORMIX_1/inf.h"

// Runs each embedded statement through the same steps: get the name for a number, call the client
// library, test SQLCODE, then either record the measurement or map the failure into dbs_errno and
// return -1. One family of wrappers takes plain statement and cursor numbers with a flags word.
// The other takes an InfQueryInfo entry and records its progress in the entry's stage bits, which
// later open, close and free calls consult. All of them share the global sqlca, so an outcome must
// be read or saved before the next statement runs. An entry goes through parse_query, then
// open_cursor with fetch_row or put_query, or one of the execute calls, then close_int_cursor and
// free_qinfo.
int explain;

namespace {

// Statement, cursor and reserve names. Row actions run the same few
// statements over and over, so each kind keeps the names it made in a small
// table by number: a FETCH loop never formats its cursor's name again. The
// names stay valid until a name of the same slot (number modulo the table
// size) is asked for, longer than any one call needs them.
class NameCache {
public:
    explicit constexpr NameCache(const char *prefix) : prefix_(prefix) {}
    const char *get(int n)
    {
        // The cast keeps the index in range for negative numbers too: -1 becomes 4294967295 and
        // lands in slot 255. Numbers 5 and 261 share slot 5, so asking for one overwrites the text
        // behind a pointer handed out for the other.
        Slot &s = slots_[static_cast<unsigned>(n) % slot_count];
        // The empty-text test is needed for number 0: a fresh slot already holds number 0 and
        // would otherwise be returned as an empty name.
        if (s.number != n || !s.text[0]) {
            s.number = n;
            format(n, s.text);
        }
        return s.text;
    }

private:
    static constexpr unsigned slot_count = 256;
    struct Slot {
        int number = 0;
        // The longest name in use, "r_s-2147483648", takes 14 characters and the terminator.
        // format does not check bounds, so a longer prefix has to be weighed against this size.
        char text[24] = {};
    };
    void format(int n, char *out) const
    {
        size_t k = 0;
        for (const char *p = prefix_; *p; ++p)
            out[k++] = *p;
        // Digits of the magnitude, widened first so that INT_MIN is sound.
        int64_t v = n;
        if (v < 0) {
            out[k++] = '-';
            v = -v;
        }
        char digits[20];
        int d = 0;
        // Digits come out lowest first and are copied back in reverse: 120 is stored as 0, 2, 1
        // and written as "120". The test at the end of the loop lets 0 produce one digit.
        do {
            digits[d++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (d)
            out[k++] = digits[--d];
        out[k] = 0;
    }
    const char *prefix_;
    Slot slots_[slot_count];
};

// The prefixes keep the names apart when a statement and a cursor have the same number: number 12
// gives "s12" and "c12".
NameCache inf_stmt_names("s"), inf_cursor_names("c"), inf_reserve_names("r_s");
char inf_conn_name[24];

const char *stmt_name(int n) { return inf_stmt_names.get(n); }
const char *cursor_name(int n) { return inf_cursor_names.get(n); }
const char *reserve_name(int n) { return inf_reserve_names.get(n); }

// SQLCODE 100, no row found, counts as a failure, so the end of a result set leaves the wrappers
// as -1 and the caller tells it from a real error by dbs_errno. Other positive codes pass as
// success.
bool inf_failed(void) { return SQLCODE < 0 || SQLCODE == 100; }

// Must run while sqlca still describes the failed statement, because the mapping reads it there.
int inf_fail(const char *caption)
{
    map_to_dbs_error(caption, &sqlca);
    return -1;
}


// ---------------------------------------------------------------- time-out

volatile sig_atomic_t inf_alarm_fired;     // the handler ran
volatile sig_atomic_t inf_alarm_result;    // what sqldone/sqlbreak answered
// The SIGALRM action that was in force before arming. There is one copy, so time-outs cannot nest:
// arming twice would save our own handler as the previous action.
struct sigaction inf_saved_alarm;
bool inf_alarm_armed;

// The order matters. Ignoring SIGALRM first discards one that is already pending, then the timer
// is stopped, and only then is the earlier action restored. Restoring first could deliver a late
// alarm to that action, which by default ends the process.
void inf_cancel_alarm(void)
{
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGALRM, &ignore, nullptr);
    alarm(0);
    sigaction(SIGALRM, &inf_saved_alarm, nullptr);
}

void inf_alarm_signal_handler(int)
{
    // The signal can arrive between a failing system call and the interrupted code's look at
    // errno, so the handler must leave the value as it found it.
    int saved = errno;
    inf_cancel_alarm();
    int rc = sqldone();
    // sqldone answers -439 while the server is working on a request; only then is there something
    // to break. Any other answer is kept as the result.
    if (rc == -439)
        rc = sqlbreak();
    inf_alarm_result = rc;
    // Set after the result, so that whoever sees this flag also finds the matching answer.
    inf_alarm_fired = 1;
    errno = saved;
}

void inf_arm_alarm(int timeout)
{
    // Both flags are cleared before the handler is installed, so an outcome left by an earlier
    // statement cannot be taken for this one's. The timer starts last, when the handler and the
    // saved action are in place. The time-out is in seconds.
    inf_alarm_fired = 0;
    inf_alarm_result = 0;
    struct sigaction sa = {};
    sa.sa_handler = inf_alarm_signal_handler;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, &inf_saved_alarm);
    inf_alarm_armed = true;
    alarm(static_cast<unsigned>(timeout));
}

// After the statement: cancels an alarm that did not fire, and writes what
// the handler noted.
void inf_disarm_alarm(void)
{
    // Callers disarm after every statement, with or without a time-out; this test makes the call
    // harmless when nothing was armed.
    if (!inf_alarm_armed)
        return;
    inf_alarm_armed = false;
    // When the handler has run, it has already stopped the timer and restored the earlier action,
    // so only its report is left to write.
    if (!inf_alarm_fired) {
        inf_cancel_alarm();
        return;
    }
    int rc = inf_alarm_result;
    if (rc != 0) {
        dbs_new_message("servers/INFORMIX_1/inf_native", __LINE__, "Timeout interrupt");
        dbs_mesg("Interruption of statement failed : error %d.", rc < 0 ? -rc : rc);
        dbs_flush_message("servers/INFORMIX_1/inf_native", __LINE__);
    } else {
        dbs_debug("\nSQL interruption done.");
    }
    dbs_debug("\ninf_alarm_signal_handler called : ret %d.", rc);
}

// False for the five listed actions, true for every other code. parse_query uses it to decide
// whether a read gets a cursor and free_qinfo to decide whether there is one to free, so both must
// see the same operation and action in the entry.
bool multi_row_read(int32_t action)
{
    return !(action == 289 || action == 290 || action == 291 || action == 297 || action == 298);
}

// CLOSE keeping the outcome of the statement that failed before it.
void inf_close_quietly(const char *cursor)
{
    // CLOSE overwrites sqlca and SQLSTATE. Without the copies the caller would map the outcome of
    // the CLOSE instead of the error that led to it.
    sqlca_s saved = sqlca;
    char state[6];
    std::memcpy(state, SQLSTATE, sizeof state);
    esql_close(cursor);
    sqlca = saved;
    std::memcpy(SQLSTATE, state, sizeof state);
}

}  // namespace

// One statement measured for the statistics events (1 open, 2 prepare,
// 4 declare, 5 execute or put, 6 fetch, 7 close) and the profile: the
// timer runs only while a statistics or profile measurement is active, and
// a timer the stack refused (-1) is neither read nor stopped.
InfMeasure::InfMeasure() : on_(dbs_server && (dbs_server->stat_active || dbs_server->prof_active))
{
    if (on_)
        dbs_timer_on(&timer_);
}
// Covers the failure paths: a wrapper that returns early reports no event, but its timer is still
// stopped here.
InfMeasure::~InfMeasure() { stop(); }
// Can be called repeatedly; the timer is switched off once. The reporting methods each call it
// first, so several reports on one statement, such as event followed by sql, use the same measured
// time.
void InfMeasure::stop()
{
    if (on_ && timer_ >= 0 && !stopped_)
        dbs_timer_off(timer_);
    stopped_ = true;
}
void InfMeasure::event(int event)
{
    stop();
    if (on_)
        dbs_stat_event(event, timer_);
}
void InfMeasure::prof(int kind)
{
    stop();
    if (on_)
        dbs_prof_event(kind, timer_);
}
void InfMeasure::sql(const char *text, const char *label)
{
    stop();
    if (on_)
        dbs_prof_sql(timer_, text, label);
}

// ---------------------------------------------------------------- error mapping

int map_to_dbs_error(const char *caption, const sqlca_s *ca)
{
    // Code 100 is left out because a missing row is an ordinary outcome. A nonzero sqlerrd[1], the
    // ISAM code, is logged even when sqlcode is 0.
    if ((ca->sqlcode != 0 || ca->sqlerrd[1] != 0) && ca->sqlcode != 100) {
        char message[1024];
        inf_message_text(ca->sqlcode, ca->sqlerrm, message, sizeof message);
        dbs_debug("\nInformix Error SQLCODE : %d ISAMCODE : %d MSG %s\n", ca->sqlcode, ca->sqlerrd[1], message);
    }
    int error = map_error(caption, ca);
    if (error > 1000 && error != INF_TABLE_CHANGED)
        error_analyse(caption, ca);
    dbs_debug("VDB Error %d returned\n\n", error);
    // Assigned after error_analyse and the debug output, so nothing they do to dbs_errno survives.
    dbs_errno = error;
    return error;
}

// Translates an error to what the given action reports, without touching dbs_errno. The same
// DBS_NOT_FOUND becomes 112 for action 290 and DBS_EOF for 793, and stays as it is for 289.
// Actions 2 to 6 and 14 turn DBS_LOCKED into DBS_FLOCKED, the row actions the reverse. Actions in
// no group, such as 291, get the error back unchanged.
int map_dbs_errno(int32_t action, int error)
{
    if ((action >= 2 && action <= 6) || action == 14)
        return error == DBS_NOT_EXCLUSIVE || error == DBS_LOCKED ? DBS_FLOCKED : error;
    if (action == 289 || action == 292 || action == 293 || action == 294 || (action >= 797 && action <= 800))
        return error == DBS_FLOCKED ? DBS_LOCKED : error;
    if (action == 290)
        return error == DBS_NOT_FOUND ? 112 : error == DBS_FLOCKED ? DBS_LOCKED : error;
    if (action >= 793 && action <= 796)
        return error == DBS_NOT_FOUND ? DBS_EOF : error == DBS_FLOCKED ? DBS_LOCKED : error;
    return error;
}

// ---------------------------------------------------------------- Level-2 wrappers

int inf_prepare(int stmt, const char *text, int flags)
{
    InfMeasure m;
    dbs_log(DBSLOG_SQL, "\nPrepare SQL> %s\n", text);
    // With deferred prepare the text reaches the server only at OPEN, so an error in the SQL may
    // come out of inf_open rather than here. It is switched explicitly each time because the
    // setting outlasts the statement.
    bool deferred = (flags & 2) && FetArrSize == 0;
    dbs_debug(deferred ? "SQL> set deferred_prepare enabled\n" : "SQL> set deferred_prepare disabled\n");
    // PREPARE is skipped when the setting fails, so the test below still sees that failure in
    // SQLCODE.
    if (esql_set_deferred_prepare(deferred ? 1 : 0) >= 0)
        esql_prepare(stmt_name(stmt), text);
    if (inf_failed()) {
        dbs_debug("PREPARE STMT ID : %d ERROR\n", stmt);
        return inf_fail("PREPARE_STMT");
    }
    m.event(2);
    m.sql(text, "parse");
    dbs_debug("PREPARE STMT ID : %d\n", stmt);
    return 0;
}

int inf_declare(int stmt, int cursor, int flags)
{
    InfMeasure m;
    esql_declare(cursor_name(cursor), stmt_name(stmt), (flags & 4) ? 1 : 0);
    if (inf_failed()) {
        dbs_debug("DECLARE CURSOR ID : %d  ON %d ERROR\n", cursor, stmt);
        return inf_fail("DECLARE_STMT");
    }
    m.event(4);
    dbs_debug("DECLARE CURSOR ID : %d ON %d\n", cursor, stmt);
    return 0;
}

int inf_open(int cursor, const sqlda *descriptor, int flags)
{
    InfMeasure m;
    const char *name = cursor_name(cursor);
    // The descriptor supplies input values and is passed only with flag 8; without it the cursor
    // is opened with no parameters.
    esql_open(name, (flags & 8) ? descriptor : nullptr);
    if (inf_failed()) {
        inf_close_quietly(name);
        dbs_debug("\nOPEN CURSOR ID %d ERROR\n", cursor);
        return inf_fail("OPEN_CURSOR");
    }
    m.event(1);
    dbs_debug("\nOPEN CURSOR ID %d\n", cursor);
    return 0;
}

int inf_fetch(int cursor, sqlda *descriptor, int timeout)
{
    InfMeasure m;
    const char *name = cursor_name(cursor);
    if (timeout > 0) {
        dbs_debug("inf_fetch : timeout %d\n", timeout);
        inf_arm_alarm(timeout);
    }
    esql_fetch(name, descriptor);
    // Disarmed straight after the FETCH, before its outcome is examined, so the alarm cannot
    // interrupt a later statement.
    inf_disarm_alarm();
    if (inf_failed()) {
        dbs_debug("FETCH CURSOR ID %d ERROR\n", cursor);
        return inf_fail("EXECUTE_STMT");
    }
    m.event(6);
    dbs_debug("FETCH CURSOR ID %d\n", cursor);
    return 0;
}

int inf_execute(int stmt, const sqlda *descriptor, int flags, int timeout)
{
    InfMeasure m;
    if (timeout > 0) {
        dbs_debug("\ninf_execute : timeout %d\n", timeout);
        inf_arm_alarm(timeout);
    }
    esql_execute(stmt_name(stmt), (flags & 8) ? descriptor : nullptr, nullptr);
    inf_disarm_alarm();
    if (inf_failed()) {
        dbs_debug("EXECUTE STMT ID %d ERROR\n", stmt);
        dbs_debug("In inf_execute\n");
        return inf_fail("EXECUTE_STMT");
    }
    m.event(5);
    // Success also clears an error left by an earlier call.
    dbs_errno = 0;
    dbs_debug("EXECUTE STMT ID %d\n", stmt);
    return 0;
}

int inf_put(int cursor, const sqlda *descriptor)
{
    InfMeasure m;
    // PUT may only place the row in the client's insert buffer, so a row the server rejects can
    // show up at a later PUT or at inf_flush.
    esql_put(cursor_name(cursor), descriptor);
    if (inf_failed()) {
        dbs_debug("\nPUT CURSOR ID %d ERROR\n", cursor);
        return inf_fail("PUT_STMT");
    }
    m.event(5);
    dbs_debug("\nPUT CURSOR ID %d\n", cursor);
    return 0;
}

int inf_flush(int cursor)
{
    esql_flush(cursor_name(cursor));
    if (inf_failed()) {
        dbs_debug("FLUSH CURSOR ID %d ERROR\n", cursor);
        return inf_fail("FLUSH_CURSOR");
    }
    dbs_debug("\nFLUSH CURSOR ID %d\n", cursor);
    return 0;
}

namespace {
int inf_close_cursor_name(int cursor, bool ignore_259)
{
    InfMeasure m;
    const char *name = cursor_name(cursor);
    bool chained = check_init(INF_OPTMSG) != 0;
    // With OptMsg set, the client library holds the CLOSE message back and sends it with a later
    // one. It is reset at once so that the following statements are not held back too.
    if (chained)
        OptMsg = 1;
    esql_close(name);
    if (chained)
        OptMsg = 0;
    // Code -259 says the cursor is not open. A caller that only wants it closed has what it asked
    // for, so this returns 0 without counting a close event.
    if (ignore_259 && SQLCODE == -259) {
        dbs_debug("CLOSE CURSOR ID %d\n", cursor);
        return 0;
    }
    if (inf_failed()) {
        int code = SQLCODE;
        dbs_debug("CLOSE CURSOR ID %d ERROR %d\n", cursor, code);
        return inf_fail("CLOSE_CURSOR");
    }
    m.event(7);
    dbs_debug("CLOSE CURSOR ID %d\n", cursor);
    return 0;
}
}  // namespace

int inf_close(int cursor) { return inf_close_cursor_name(cursor, false); }
int inf_close_ignore_err259(int cursor) { return inf_close_cursor_name(cursor, true); }

// Flag 1 frees the cursor, 16 the statement and 32 both, since 33 is 32 + 1 and 48 is 32 + 16. The
// cursor goes first; if that fails, the statement is left prepared.
int inf_free(int stmt, int cursor, int flags)
{
    if (flags & 33) {
        esql_free(cursor_name(cursor));
        if (inf_failed()) {
            dbs_debug("FREE ID : (%d,%d) ERROR\n", stmt, cursor);
            return inf_fail("FREE_STMT");
        }
        dbs_debug("FREE CURSOR ID %d\n", cursor);
    }
    if (flags & 48) {
        esql_free(stmt_name(stmt));
        if (inf_failed()) {
            dbs_debug("FREE ID : (%d,%d) ERROR\n", stmt, cursor);
            return inf_fail("FREE_STMT");
        }
        dbs_debug("FREE STMT ID : %d\n", stmt);
    }
    return 0;
}

sqlda *inf_describe(int stmt)
{
    sqlda *out = nullptr;
    esql_describe(stmt_name(stmt), &out);
    // DESCRIBE reports the kind of statement as a positive SQLCODE, which inf_failed lets through.
    // On success the descriptor passes to the caller; on failure it is freed here.
    if (inf_failed() || !out) {
        dbs_debug("DESCRIBE FAILED\n");
        if (out)
            std::free(out);
        map_to_dbs_error("DESCRIBE_STMT", &sqlca);
        return nullptr;
    }
    dbs_debug("DESCRIBE OK %d\n", out->sqld);
    return out;
}

// Valid only until the next statement, which overwrites sqlca.
int32_t inf_rows_processed(void) { return sqlca.sqlerrd[2]; }

int flush_chained_messages(void)
{
    if (!check_init(INF_OPTMSG))
        return 0;
    dbs_debug("\nflush chained statements\n");
    OptMsg = 0;
    esql_set_deferred_prepare(0);
    // This PREPARE exists for its round trip: with OptMsg and deferred prepare off it goes out at
    // once and takes the held-back messages along. Its own outcome does not matter, so 0 is
    // returned even if it fails. It does overwrite sqlca.
    if (esql_prepare("s_dummy", "select * from dummy") >= 0 && !inf_failed())
        esql_free("s_dummy");
    return 0;
}

// ---------------------------------------------------------------- Level-1 wrappers

int parse_query(const char *text, InfQueryInfo *e)
{
    InfMeasure m;
    dbs_log(DBSLOG_SQL, "SQL> %s\n", text);
    // Each kind of failure is retried once, so the loop makes at most three passes.
    bool retried_208 = false, retried_257 = false;
    for (;;) {
        const char *stmt = stmt_name(e->stmt);
        const char *cursor = cursor_name(e->cursor);
        bool ok = true;
        if (check_init(INF_PREPARE_OPTION) && FetArrSize == 0) {
            // Deferral is limited to reads that will be opened through a cursor, since the OPEN is
            // what later delivers the text.
            esql_set_deferred_prepare(e->operation == 2 && multi_row_read(e->action) ? 1 : 0);
            ok = !inf_failed();
        }
        if (ok) {
            esql_prepare(stmt, text);
            ok = !inf_failed();
        }
        bool insert_cursor = e->operation == 5 && (e->block_options & 32);
        // Positioned reads, locked or not, run through a cursor.
        bool declare = ((e->operation == 1 || e->operation == 2) && multi_row_read(e->action)) || insert_cursor ||
                       e->operation == 6;
        if (ok && declare) {
            esql_declare(cursor, stmt, e->operation == 2 && (e->cursor_options & 4) ? 1 : 0);
            ok = !inf_failed();
        }
        if (ok) {
            // Assigned rather than added, so open, fetched and executed bits from an earlier use
            // of the entry are dropped.
            e->stage = insert_cursor ? (INF_STAGE_PREPARED | INF_STAGE_INSERT_CURSOR) : INF_STAGE_PREPARED;
            m.event(2);
            dbs_debug("PREPARE STMT ID : %d\n", e->stmt);
            return 0;
        }
        if (SQLCODE == -208 && !retried_208) {
            retried_208 = true;
            dbs_debug("PREPARE STMT ID %d ERROR 208 retry\n", e->stmt);
            release_qinfo(nullptr, e->session, e);
            continue;
        }
        if (SQLCODE == -208) {
            dbs_debug("PREPARE STMT ID %d 208 Fail\n", e->stmt);
            log_mesg(__FILE__, __LINE__, "PREPARE_208_FAIL", 0,
                     "Informix 208 failure encountered on prepare statement.\n");
            return inf_fail("PREPARE_STMT");
        }
        if (SQLCODE == -257 && !retried_257 && e->session) {
            // The server's statement limit: the reserve statements give
            // their slots back, idle entries go, and the PREPARE is repeated
            // once.
            retried_257 = true;
            free_reserve(e->session->reserve, e->session);
            release_qinfo(nullptr, e->session, e);
            continue;
        }
        dbs_debug("PREPARE STMT ID : %d ERROR\n", e->stmt);
        return inf_fail("PREPARE_STMT");
    }
}

int open_cursor(InfQueryInfo *e, const sqlda *descriptor)
{
    InfMeasure m;
    bool retried = false;
    for (;;) {
        bool insert_cursor = (e->stage & INF_STAGE_INSERT_CURSOR) != 0;
        const char *name = cursor_name(e->cursor);
        // An insert cursor takes its values with each PUT, so it is opened without a descriptor
        // even if the entry has input.
        esql_open(name, (e->input & 1) && !insert_cursor ? descriptor : nullptr);
        if (!inf_failed()) {
            m.event(1);
            m.prof(DBS_PROF_EXEC);
            e->stage = (e->stage | INF_STAGE_OPEN) & ~INF_STAGE_CLOSED;
            dbs_debug("OPEN CURSOR ID %d\n", e->cursor);
            return 0;
        }
        if (SQLCODE == -208 && !retried) {
            retried = true;
            dbs_debug("OPEN CURSOR ID %d ERROR 208 retry\n", e->cursor);
            release_qinfo(nullptr, e->session, e);
            continue;
        }
        if (SQLCODE == -208) {
            dbs_debug("OPEN CURSOR ID %d ERROR 208 Failed\n", e->cursor);
            log_mesg(__FILE__, __LINE__, "OPEN_CURSOR_208_FAIL", 0, "Informix 208 failure encountered on open cursor.\n");
            return inf_fail("OPEN_CURSOR");
        }
        inf_close_quietly(name);
        dbs_debug("OPEN CURSOR ID %d ERROR\n", e->cursor);
        return inf_fail("OPEN_CURSOR");
    }
}

int fetch_row(InfQueryInfo *e, sqlda *descriptor)
{
    InfMeasure m;
    if (log_level & DBSLOG_DEBUG)
        dbs_debug("\nfetch_row:sqlda = %p\n", static_cast<void *>(descriptor));
    esql_fetch(cursor_name(e->cursor), descriptor);
    if (inf_failed()) {
        dbs_debug("FETCH CURSOR ID %d ERROR\n", e->cursor);
        return inf_fail("FETCH_CURSOR");
    }
    m.event(6);
    m.prof(DBS_PROF_FETCH);
    // Set only when a row arrived; the end of the rows returns -1 above and leaves the stage
    // alone.
    e->stage |= INF_STAGE_FETCHED;
    return 0;
}

// Reads a single row without a cursor: input values go in through one descriptor and the row comes
// back through the other. No matching row gives -1.
int execute_into(InfQueryInfo *e, const sqlda *input, sqlda *output)
{
    InfMeasure m;
    esql_execute(stmt_name(e->stmt), (e->input & 1) ? input : nullptr, output);
    if (inf_failed())
        return inf_fail("EXECUTE_INTO");
    m.event(5);
    m.prof(DBS_PROF_EXEC);
    e->stage |= INF_STAGE_EXECUTED;
    dbs_debug("EXECUTE INTO STMT ID %d\n", e->stmt);
    return 0;
}

int execute_query(InfQueryInfo *e, const sqlda *descriptor)
{
    InfMeasure m;
    esql_execute(stmt_name(e->stmt), (e->input & 1) ? descriptor : nullptr, nullptr);
    if (inf_failed())
        return inf_fail("EXECUTE_STMT");
    m.event(5);
    m.prof(DBS_PROF_EXEC);
    e->stage |= INF_STAGE_EXECUTED;
    return 0;
}

int put_query(InfQueryInfo *e, const sqlda *descriptor)
{
    InfMeasure m;
    esql_put(cursor_name(e->cursor), descriptor);
    if (inf_failed())
        return inf_fail("PUT_STMT");
    m.event(5);
    m.prof(DBS_PROF_EXEC);
    e->stage |= INF_STAGE_EXECUTED;
    dbs_debug("\nPUT STMT ID %d\n", e->stmt);
    return 0;
}

int flush_cursor(InfQueryInfo *e)
{
    const char *name = cursor_name(e->cursor);
    esql_flush(name);
    if (!inf_failed())
        return 0;
    if (SQLCODE != 0)
        log_mesg(__FILE__, __LINE__, "FLUSH_CURSOR", 0, "Informix failure encountered on flush cursor.\n");
    // Closes the cursor but keeps the FLUSH error for the mapping below.
    inf_close_quietly(name);
    dbs_debug("FLUSH CURSOR ID %d ERROR\n", e->cursor);
    return inf_fail("FLUSH_CURSOR");
}

int close_int_cursor(InfQueryInfo *e)
{
    InfMeasure m;
    // A cursor that is not open costs no server call, so closing an entry twice does no harm.
    if (!(e->stage & INF_STAGE_OPEN)) {
        e->stage |= INF_STAGE_CLOSED;
        return 0;
    }
    // The stage changes before the CLOSE is sent, so a failed CLOSE still leaves the entry marked
    // closed and is not repeated.
    e->stage = (e->stage & ~INF_STAGE_OPEN) | INF_STAGE_CLOSED;
    bool chained = check_init(INF_OPTMSG) != 0;
    if (chained)
        OptMsg = 1;
    esql_close(cursor_name(e->cursor));
    if (chained)
        OptMsg = 0;
    if (inf_failed())
        return inf_fail("CLOSE_CURSOR");
    m.event(7);
    return 0;
}

int free_qinfo(InfQueryInfo *e)
{
    if (e->stage & INF_STAGE_PREPARED) {
        // Mirrors the declare condition in parse_query, except that an insert cursor is recognised
        // by its stage bit. A change to one condition needs the same change in the other, or a
        // cursor is left behind or a nonexistent one is freed.
        bool has_cursor = ((e->operation == 1 || e->operation == 2) && multi_row_read(e->action)) || e->operation == 6 ||
                          (e->stage & INF_STAGE_INSERT_CURSOR);
        if (has_cursor) {
            esql_free(cursor_name(e->cursor));
            if (inf_failed()) {
                dbs_debug("FREE STMT ID : %d ERROR\n", e->stmt);
                return inf_fail("FREE_STMT");
            }
        }
        esql_free(stmt_name(e->stmt));
        if (inf_failed()) {
            dbs_debug("FREE STMT ID : %d ERROR\n", e->stmt);
            return inf_fail("FREE_STMT");
        }
    }
    // Reached only when every FREE worked or nothing was prepared; after a failure the entry keeps
    // its state.
    reset_q_info(e);
    return 0;
}

// ---------------------------------------------------------------- session-level statements

int execute_immediate(const char *text)
{
    dbs_log(DBSLOG_SQL, "SQL> %s\n", text);
    esql_execute_immediate(text);
    if (inf_failed()) {
        int code = SQLCODE;
        map_to_dbs_error("EXECUTE_IMMEDIATE", &sqlca);
        dbs_debug("EXECUTE IMMEDIATE ERROR %d\n", code);
        return -1;
    }
    return 0;
}

int db_static_trans(const char *text, int operation)
{
    // The operation alone selects the statement: 7 commits, 8 rolls back, 9 begins. The text is
    // only logged, so it may be null.
    if (operation != 7 && operation != 8 && operation != 9) {
        log_mesg(__FILE__, __LINE__, "DB_TRANS", 0, "Illegal DB transaction command %#o\n",
                 static_cast<unsigned>(operation));
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    }
    dbs_log(DBSLOG_SQL, "SQL> %s\n", text ? text : "");
    if (operation == 7)
        esql_commit_work();
    else if (operation == 8)
        esql_rollback_work();
    else
        esql_begin_work();
    if (inf_failed()) {
        int code = SQLCODE;
        map_to_dbs_error("EXECUTE_DB_TRANS", &sqlca);
        dbs_debug("EXECUTE DB TRANS ERROR %d\n", code);
        return -1;
    }
    return 0;
}

int set_role(InformixSessionInfo *info)
{
    std::string text = std::string("set role ") + (info && info->role ? info->role : "");
    return execute_immediate(text.c_str());
}

int set_explain_facility(void)
{
    const char *value = std::getenv("EXPLAIN");
    if (!value || !*value) {
        explain = 0;
        return 0;
    }
    // Any non-empty value switches explain on at the server; the number itself is only kept in the
    // global. EXPLAIN=2 stores 2 and sends the same statement as EXPLAIN=1.
    explain = std::atoi(value);
    dbs_log(DBSLOG_SQL, "SQL> %s\n", "set explain on");
    esql_set_explain(1);
    if (inf_failed()) {
        int error = map_to_dbs_error("SET_EXPLAIN", &sqlca);
        dbs_debug("SET EXPLAIN ON ERROR %d\n", error);
        return -1;
    }
    dbs_debug("SET EXPLAIN ON\n");
    return 0;
}

// Prepares n statements that are never run. They occupy statement slots, which parse_query gives
// back through free_reserve when the server reports its limit with -257.
int make_reserve(int n)
{
    for (int i = n - 1; i >= 0; --i) {
        esql_prepare(reserve_name(i), "select * from informix.sysusers");
        if (inf_failed())
            return inf_fail("PREPARE_STMT");
    }
    return 0;
}

int free_reserve(int n, InformixSessionInfo *info)
{
    for (int i = n - 1; i >= 0; --i) {
        esql_free(reserve_name(i));
        if (inf_failed())
            return inf_fail("FREE_STMT");
    }
    if (info) {
        // Reached only when all of them were freed. The count is cleared so that a second call has
        // nothing to free, while n, passed by value, still holds the old count for the cursor
        // limit.
        info->reserve = 0;
        set_current_cursor_limit(n, info);
    }
    return 0;
}

int inf_set_current_session(int number)
{
    // Number 3 selects the connection named "conn_3", so the connection must have been opened
    // under that name.
    std::snprintf(inf_conn_name, sizeof inf_conn_name, "conn_%d", number);
    esql_set_connection(inf_conn_name);
    if (inf_failed()) {
        map_to_dbs_error("SET_CONNECTION", &sqlca);
        dbs_debug("Set current session %d failed.\n", number);
        return -1;
    }
    return 0;
}
