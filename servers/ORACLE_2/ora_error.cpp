// Oracle errors become driver error numbers here, with the diagnostic block
// in the process log; beside it the statement time-outs (an alarm that
// breaks the running call) and the log of fatal SQL statements, those that
// point at a dictionary that no longer matches its table.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "lib/al_1/env.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/ORACLE_2/ora.h"

// Turns Oracle errors into driver numbers, left in dbs_errno, and builds a readable message around
// the Oracle text. ora_error_handle runs the path: fetch the text, unwrap a 604, map the code,
// write the message and, for results 512 and 523, append the masked statement to a log file. The
// time-out half stands apart: scan_timeout_values fills ora_env.timeout, set_alarm arms SIGALRM,
// and the handler breaks the running call of the session given to ora_alarm_session. The handler
// leaves only flags behind, so ora_alarm_report has to run before the next set_alarm clears them.
char ora_error_text[512];

namespace {

// Set once the 28002 warning has been written, so later logons in the same process do not repeat
// it.
bool warned_28002;

// ---------------------------------------------------------------- alarm state
struct sigaction previous_alarm;
// True only while previous_alarm holds a saved action; reset_alarm restores nothing without it.
bool alarm_installed;
// Read inside the signal handler. While it is null, an expiring alarm breaks nothing and leaves no
// flag.
std::atomic<OraSession *> alarm_session{nullptr};
// What the handler did, for the report once the call has returned.
volatile sig_atomic_t alarm_fired;
// Return code of the break call; it means something only while alarm_fired is set.
volatile sig_atomic_t alarm_result;
static_assert(std::atomic<OraSession *>::is_always_lock_free, "the handler reads the session lock-free");

// ---------------------------------------------------------------- fatal log state
bool dump_env_read;
// Stays set after the first failed open of the ORA_DUMP_SQL file, so later statements go straight
// to the default log.
bool dump_env_failed;
// Empty when ORA_DUMP_SQL is unset or empty, which selects the default log.
std::string dump_env_file;
std::string fatal_log_file;

}  // namespace

// Makes the next call read ORA_DUMP_SQL again and warn about 28002 again; the alarm state is left
// alone.
void ora_error_reset_for_tests(void)
{
    warned_28002 = false;
    dump_env_read = dump_env_failed = false;
    dump_env_file.clear();
    ora_error_text[0] = 0;
}

// ---------------------------------------------------------------- mapping

int ora_map_code(int operation, int code)
{
    // The listed codes get fixed driver numbers, all below 1000; any other code falls through to
    // the default and ends up at 1000 or more. The switch compares the signed code, so a negative
    // one misses the table: -942 gives 1942, not 506.
    switch (code) {
    case 1: return 100;
    case 54: case 60: case 2049: case 30006: return 107;
    case 56: return 113;
    case 942: return 506;
    case 955: return 507;
    case 1403: case 8005: return 110;
    case 1408: return 108;
    case 1418: return 109;
    case 1453: return 203;
    case 904: case 932: case 1400: case 1401: case 1430: case 1722: case 1858: case 12899: case 24345: return 512;
    case 1652: case 1653: case 1654: case 1655: case 1658: case 1659: return 523;
    case 1017: case 28000: case 28001: return 540;
    case 1012: case 1033: case 1034: case 1041: case 1089: case 1090: case 1092: case 3110: case 3113: case 3114:
    case 6401: case 12154: case 12162: case 12203: case 12545: case 12571: case 12574:
        // The same lost or unreachable connection gives 510 during logon and 522 later; only 510
        // makes ora_error_handle add the environment settings to the message.
        return operation == ORA_OP_LOGON ? 510 : 522;
    // A result of 0 means no error: the logon succeeded and the code is only a warning that the
    // password will expire.
    case 28002: return 0;
    default: break;
    }
    // Magnitude: a negative code from the library must not overflow.
    long n = code < 0 ? -static_cast<long>(code) : code;
    // The cap leaves room for the 1000 added below, so the sum stays within int. An ordinary code
    // such as 1003 becomes 2003.
    if (n > INT_MAX - 1000)
        n = INT_MAX - 1000;
    return static_cast<int>(n) + 1000;
}

namespace {

// Picks the codes that get a message block although their driver number is below 1000: the rows of
// ora_map_code that give 510, 512, 522, 523 and 540. A code added to one of those rows belongs
// here too, or its extra lines would be added without a title. Mapped codes outside this list,
// such as 1403 (110) or 942 (506), go back to the caller without a block.
bool is_block_row(int code)
{
    switch (code) {
    case 904: case 932: case 1400: case 1401: case 1430: case 1722: case 1858: case 12899: case 24345:
    case 1652: case 1653: case 1654: case 1655: case 1658: case 1659:
    case 1017: case 28000: case 28001:
    case 1012: case 1033: case 1034: case 1041: case 1089: case 1090: case 1092: case 3110: case 3113: case 3114:
    case 6401: case 12154: case 12162: case 12203: case 12545: case 12571: case 12574:
        return true;
    default: return false;
    }
}

}  // namespace

// Finds the error behind a 604, which Oracle puts on the second line. "ORA-00604: ...\nORA-00942:
// ..." gives 942. Without a second line, or when anything but digits stands before the colon, the
// result is 0 and the caller keeps 604.
int ora_unwrap_604(const char *text)
{
    // Only inside the text: behind the first line feed, five characters on
    // (past "ORA-"), digits up to the next ':'.
    const char *nl = std::strchr(text, '\n');
    if (!nl)
        return 0;
    const char *p = nl + 1;
    for (int i = 0; i < 4; ++i)
        if (!*p++)
            return 0;
    long n = 0;
    bool digits = false;
    for (; *p && *p != ':'; ++p) {
        if (!std::isdigit(static_cast<unsigned char>(*p)))
            return 0;
        n = n * 10 + (*p - '0');
        digits = true;
        // Stops long before n could leave the range of int, however many digits the text holds.
        if (n > 99999999)
            return 0;
    }
    return digits && *p == ':' ? static_cast<int>(n) : 0;
}

// Reads only the first record of the error handle. The buffer size is taken from ora_error_text,
// so out must have at least 512 bytes. The last byte is set to zero after the call, so the text is
// terminated even when it fills the buffer.
sword oci8_get_error(OCIError *err, char *out, sb4 *code)
{
    *code = 0;
    out[0] = 0;
    sword rc = OCIErrorGet(err, 1, nullptr, code, reinterpret_cast<text *>(out), sizeof ora_error_text,
                           OCI_HTYPE_ERROR);
    out[sizeof ora_error_text - 1] = 0;
    return rc;
}

// The OCI7 counterpart looks the text up from the code passed in, whereas OCI8 delivers code and
// text together. It has the same 512-byte requirement for out.
sword oci7_get_real_error(Lda_Def *lda, char *out, int code)
{
    out[0] = 0;
    sword rc = oerhms(lda, static_cast<sb2>(code), reinterpret_cast<text *>(out), sizeof ora_error_text);
    out[sizeof ora_error_text - 1] = 0;
    return rc;
}

// Appends to the message under construction; opening and flushing it is up to the caller.
void log_cursor_info(const Cda_Def *cda)
{
    dbs_mesg("\nInfo: peo %d, sql %d, oci %d, warn %#x, osd %d, rpc %d", cda->peo, cda->ft, cda->fc, cda->wrn,
             static_cast<int>(cda->ose), static_cast<int>(cda->rpc));
}

namespace {

// Appends to the open block after a failed logon. Which variables matter depends on the service
// name: when it is set, ORACLE_SID is shown as ignored; when it is empty, the SID and the local
// connect template are shown instead.
void add_settings(void)
{
    const char *nls = ora_env.nls_lang ? ora_env.nls_lang : "";
    dbs_mesg("\nCheck the Oracle settings:");
    dbs_mesg("\nNLS_LANG = '%s'%s", nls, *nls ? "" : " (default US7ASCII)");
    dbs_mesg("\nORACLE_HOME = '%s'", ora_env.oracle_home ? ora_env.oracle_home : "");
    const char *service = ora_service_name();
    dbs_mesg("\nOracle Service Name = '%s' (resource oracle_service_name --> %s)", service, "TWO_TASK");
    const char *sid = ora_env.oracle_sid ? ora_env.oracle_sid : "";
    if (*service) {
        const char *tt = std::getenv("TWO_TASK");
        dbs_mesg("\n%s = '%s'", "TWO_TASK", tt ? tt : "");
        dbs_mesg("\nORACLE_SID = '%s' (ignored)", sid);
    } else {
        dbs_mesg("\nORACLE_SID = '%s'", sid);
        dbs_mesg("\nConnection used oracle_local_template ( ? = oracle_home, @ = oracle_sid ):");
        dbs_mesg("\n%s\n", oci_local_connect_string());
    }
}

}  // namespace

int ora_error_handle(int operation, OraSession *session, int oracle_code)
{
    // The operation indexes call_desc below, so a value outside 0 to 15 is replaced before use.
    if (operation < 0 || operation > 15)
        operation = ORA_OP_EXECUTE;
    int code = oracle_code;
    OraServerContext *context = ora_server_context();
    if (ora_env.use_oci7_interface) {
        Lda_Def *lda = session ? session->lda : nullptr;
        if (lda)
            oci7_get_real_error(lda, ora_error_text, code);
        else
            std::snprintf(ora_error_text, sizeof ora_error_text, "ORA-%05d", code);
    } else if (context && context->err) {
        // With OCI8 the code in the error handle replaces the caller's oracle_code, so number and
        // text belong to the same error.
        sb4 c = 0;
        oci8_get_error(context->err, ora_error_text, &c);
        code = c;
    }
    // 604 only says that a recursive statement failed; the code behind it decides the mapping.
    // With OCI7 the text is fetched again to match the new code, while the OCI8 text already holds
    // both lines. If nothing can be unwrapped, 604 is mapped as it is and gives 1604.
    if (code == 604) {
        int wrapped = ora_unwrap_604(ora_error_text);
        if (wrapped) {
            code = wrapped;
            if (ora_env.use_oci7_interface && session && session->lda)
                oci7_get_real_error(session->lda, ora_error_text, code);
        }
    }
    int result = ora_map_code(operation, code);
    dbs_debug("\nora_error %d ", code);
    dbs_debug("dbs_errno %d.", result);
    dbs_errno = result;
    // Reported as a warning at most once per process, then treated as success: both dbs_errno and
    // the return value are 0.
    if (code == 28002) {
        if (!warned_28002) {
            warned_28002 = true;
            dbs_new_message(__FILE__, __LINE__, "Warning");
            dbs_mesg("\nError ORA-%d occurred during %s.", code, call_desc[operation]);
            dbs_mesg("\n%s", ora_error_text);
            dbs_flush_message(__FILE__, __LINE__);
        }
        dbs_errno = 0;
        return 0;
    }
    // Codes without a row in the mapping (above 999) and the block rows are written out. The
    // remaining mapped results are only returned, and the caller decides what they mean.
    if (result > 999 || is_block_row(code)) {
        dbs_new_message(__FILE__, __LINE__, "Oracle Error");
        dbs_mesg("\nError ORA-%d occurred during %s.", code, call_desc[operation]);
        dbs_mesg("\n%s", ora_error_text);
        dbs_mesg("\nError VDB-%d returned.", result);
    }
    if (result == 510)
        add_settings();
    // The statement log adds its own lines to this block, so it has to run before the flush.
    // dbs_errno is set again afterwards, so the caller finds the mapped number there whatever the
    // flush leaves behind.
    if (result == 512) {
        dbs_mesg("\nDD incompatible with table.");
        log_fatal_sql_statement(last_parsed ? last_parsed : "");
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = result;
    } else if (result == 523) {
        log_fatal_sql_statement(last_parsed ? last_parsed : "");
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = result;
    } else if (result == 2003) {
        // 2003 is ORA-01003 plus 1000. The block is not flushed here, nor for other results apart
        // from 512 and 523, so the caller can still add to it.
        dbs_mesg("\nMight be caused by an invalidated Oracle cursor due to an earlier error.");
    }
    return result;
}

// ---------------------------------------------------------------- time-outs

void scan_timeout_values(const char *text)
{
    // Lower bound for each position: the first and the last value may be 0, the three between them
    // must be at least 1 when given.
    static const int minimum[5] = {0, 1, 1, 1, 0};
    for (int &t : ora_env.timeout) t = 0;
    if (!text || text[0] != '{')
        return;
    // -1 marks a position that was not given, which keeps it apart from an explicit 0 when the
    // minimum is checked.
    long long value[5] = {-1, -1, -1, -1, -1};
    int index = 0;
    bool illegal = false, closed = false;
    for (const char *p = text + 1; *p && !illegal; ++p) {
        char c = *p;
        if (std::isdigit(static_cast<unsigned char>(c))) {
            long long v = value[index] < 0 ? 0 : value[index];
            // v is at most INT32_MAX before this step, so the product fits in long long and the
            // check below sees the true value. Blanks are skipped even between digits, so "1 2"
            // reads as 12.
            v = v * 10 + (c - '0');
            // A value past 32 bits would wrap into another time-out.
            if (v > INT32_MAX)
                illegal = true;
            value[index] = v;
        } else if (c == ',') {
            // A sixth position ends the loop through illegal before value[5] could be touched.
            if (++index >= 5)
                illegal = true;
        } else if (c == ' ' || c == '\t') {
        } else if (c == '}') {
            closed = true;
            break;
        } else {
            illegal = true;
        }
    }
    // A syntax error rejects the whole string: nothing has been copied yet, so all five time-outs
    // stay 0. Text after the closing brace is not looked at.
    if (illegal || !closed) {
        dbs_new_message(__FILE__, __LINE__, "Timeout Warning");
        dbs_mesg("Warning: illegal timeout string specified: '%s'.", text);
        dbs_mesg("\nDefault values taken.");
        dbs_flush_message(__FILE__, __LINE__);
        // The warning must not look like a failed call to whoever tests dbs_errno next.
        dbs_errno = 0;
        return;
    }
    // A value below its minimum costs only its own position, which stays 0; the others are still
    // taken. "{0,0,7}" warns about position 1 and sets position 2 to 7. The title is written once,
    // with one line for each bad value.
    bool reported = false;
    for (int i = 0; i < 5; ++i) {
        if (value[i] < 0)
            continue;
        if (value[i] < minimum[i]) {
            if (!reported) {
                reported = true;
                dbs_new_message(__FILE__, __LINE__, "Timeout Warning");
                dbs_mesg("Illegal value in %s: '%s'.", "timeout string", text);
            }
            dbs_mesg("Timeout [%d] (%d) should be >= %d.", i, static_cast<int>(value[i]), minimum[i]);
            continue;
        }
        ora_env.timeout[i] = static_cast<int>(value[i]);
    }
    if (reported) {
        dbs_mesg("\nDefault values taken.");
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = 0;
    }
    dbs_debug("\nTimeout values : [%d] [%d] [%d] [%d] [%d]", ora_env.timeout[0], ora_env.timeout[1],
              ora_env.timeout[2], ora_env.timeout[3], ora_env.timeout[4]);
}

// Picks the time-out by action number; 5 and anything outside 1 to 6 has none and goes to
// dbs_exception.
int statement_timeout_value(int action)
{
    switch (action) {
    case 1: return ora_env.timeout[ORA_TO_SELECT];
    case 2: return ora_env.timeout[ORA_TO_INSERT];
    case 3: return ora_env.timeout[ORA_TO_UPDATE];
    case 4: return ora_env.timeout[ORA_TO_DELETE];
    case 6: return ora_env.timeout[ORA_TO_LOCK];
    default:
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, action);
    }
}

void ora_alarm_session(OraSession *session) { alarm_session.store(session); }

// Runs as the signal handler while the main flow is still inside the Oracle call. It breaks that
// call and notes the outcome; the message is written later by ora_alarm_report, since formatting
// and logging do not belong in a handler.
void ora_alarm_signal_handler(int)
{
    alarm(0);
    OraSession *s = alarm_session.load();
    if (!s)
        return;
    sword rc = 0;
    if (ora_env.use_oci7_interface) {
        if (s->lda)
            rc = obreak(s->lda);
    } else if (OraServerContext *c = ora_server_context(); c && s->svc) {
        rc = OCIBreak(s->svc, c->err);
    }
    // The result is stored before the flag, so whoever sees alarm_fired set finds the matching
    // code.
    alarm_result = rc;
    alarm_fired = 1;
}

// To be paired with reset_alarm: a second call in between would save this handler as
// previous_alarm and lose the original action. With 0 seconds the handler is installed but no
// alarm is scheduled.
void set_alarm(unsigned seconds)
{
    // Cleared before arming, so the outcome of an earlier statement is not reported for this one.
    alarm_fired = 0;
    alarm_result = 0;
    // The flags stay zero, so without SA_RESTART a blocking system call hit by the alarm returns
    // instead of being resumed.
    struct sigaction sa {};
    sa.sa_handler = ora_alarm_signal_handler;
    sigemptyset(&sa.sa_mask);
    if (sigaction(SIGALRM, &sa, &previous_alarm) == 0)
        alarm_installed = true;
    alarm(seconds);
}

void reset_alarm(void)
{
    // Ignoring the signal first drops an alarm that expires before alarm(0) takes effect;
    // otherwise it could still break the session after its call has ended. The former action comes
    // back last.
    signal(SIGALRM, SIG_IGN);
    alarm(0);
    if (alarm_installed) {
        sigaction(SIGALRM, &previous_alarm, nullptr);
        alarm_installed = false;
    }
}

void ora_alarm_report(void)
{
    if (!alarm_fired)
        return;
    // Cleared at once, so each alarm is reported a single time.
    alarm_fired = 0;
    int rc = alarm_result;
    dbs_debug("\nora_interrupt called : ret %d.", rc);
    if (rc != 0) {
        // The statement's own error number is kept across this message; the caller still needs it.
        int saved = dbs_errno;
        dbs_new_message(__FILE__, __LINE__, "Timeout interrupt");
        dbs_mesg("Interruption of statement failed : error %d.", rc);
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = saved;
    }
}

// ---------------------------------------------------------------- fatal SQL log

const char *ora_fatal_log_name(void)
{
    if (!dump_env_read) {
        dump_env_read = true;
        const char *v = std::getenv("ORA_DUMP_SQL");
        dump_env_file = v && *v ? v : "";
    }
    if (!dump_env_file.empty() && !dump_env_failed)
        return dump_env_file.c_str();
    const char *root = get_vse();
    fatal_log_file = std::string(root ? root : "") + "/log/log.ora.sql";
    return fatal_log_file.c_str();
}

namespace {

// With O_APPEND every write lands at the current end, also when several processes share the log.
// O_NOFOLLOW makes the open fail if the last part of the name is a symbolic link, and the caller
// treats that like any other failure.
int open_log(const char *name)
{
    // 0660 under the process's own mask: the mask is process-wide and a
    // file made with it at 0 would be writable by everybody.
    return open(name, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0660);
}

// Continues after a partial write and repeats an interrupted one; any other error silently drops
// the rest of the entry.
void write_all(int fd, const std::string &s)
{
    size_t done = 0;
    while (done < s.size()) {
        ssize_t n = write(fd, s.data() + done, s.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

}  // namespace

void log_fatal_sql_statement(const char *statement)
{
    // Has to come first: it loads ORA_DUMP_SQL into dump_env_file, which the test below reads.
    const char *name = ora_fatal_log_name();
    int fd = -1;
    if (!dump_env_file.empty() && !dump_env_failed) {
        fd = open_log(name);
        if (fd < 0) {
            dbs_mesg("\nWarning: error %d during open file '%s'.", errno, name);
            dbs_mesg("\nDumping to default log file.");
            // Set before asking for the name again, because this flag is what switches
            // ora_fatal_log_name to the default file.
            dump_env_failed = true;
            name = ora_fatal_log_name();
        }
    }
    if (fd < 0) {
        fd = open_log(name);
        if (fd < 0) {
            dbs_mesg("\nWarning: error %d during open file '%s'.", errno, name);
            dbs_mesg("\nCould not dump SQL statement.");
            return;
        }
    }
    // Masked before the entry is put together, so the password after IDENTIFIED BY does not reach
    // the file.
    std::string body = ora_masked(statement ? statement : "");
    std::string text;
    time_t now = std::time(nullptr);
    struct tm tm {};
    localtime_r(&now, &tm);
    char line[512];
    text += "\n------ Log Fatal SQL Statement -----";
    std::snprintf(line, sizeof line, "\nUser\t: %s (pid %d)", user_name() ? user_name() : "", static_cast<int>(getpid()));
    text += line;
    std::snprintf(line, sizeof line, "\nDate\t: %4d-%02d-%02d[%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
    text += line;
    text += "\nSQL\t:\n";
    text += body;
    text += "\n------ End of Log Message -----";
    write_all(fd, text);
    close(fd);
    dbs_mesg("\nSee fatal SQL statement in '%s'.", name);
}

// ---------------------------------------------------------------- password masking

std::string ora_masked(const char *text)
{
    // A password of one letter grows to eight; no clause is shorter than 15.
    std::string out(2 * std::strlen(text) + 16, '\0');
    ora_mask_password(text, out.data(), out.size());
    out.resize(std::strlen(out.c_str()));
    return out;
}

// Copies the statement and replaces the password: "IDENTIFIED BY abc;" becomes "IDENTIFIED BY
// ********;". Output that does not fit is cut off, and the result is terminated unless size is 0.
void ora_mask_password(const char *text, char *out, size_t size)
{
    if (!size)
        return;
    size_t o = 0;
    auto put = [&](char c) {
        // Keeps one byte free for the terminating zero.
        if (o + 1 < size)
            out[o++] = c;
    };
    const char *p = text;
    auto keyword = [](const char *s, const char *kw) {
        size_t n = std::strlen(kw);
        return strncasecmp(s, kw, n) == 0 ? n : 0;
    };
    // Outside literals, IDENTIFIED <blanks> BY <blanks> <password>.
    char quote = 0;
    while (*p) {
        char c = *p;
        // Inside a literal nothing is searched. A doubled quote closes the literal and opens it
        // again at once, so the state is right after it.
        if (quote) {
            put(c);
            if (c == quote)
                quote = 0;
            ++p;
            continue;
        }
        if (c == '\'') {
            quote = c;
            put(c);
            ++p;
            continue;
        }
        size_t n = keyword(p, "IDENTIFIED");
        // The keyword must start a word: in "UNIDENTIFIED BY" the letter before it prevents a
        // match.
        bool word_start = p == text || !(std::isalnum(static_cast<unsigned char>(p[-1])) || p[-1] == '_');
        if (n && word_start && std::isspace(static_cast<unsigned char>(p[n]))) {
            const char *q = p + n;
            while (std::isspace(static_cast<unsigned char>(*q))) ++q;
            size_t by = keyword(q, "BY");
            if (by && std::isspace(static_cast<unsigned char>(q[by]))) {
                q += by;
                while (std::isspace(static_cast<unsigned char>(*q))) ++q;
                for (const char *r = p; r < q; ++r) put(*r);
                // The password: a quoted identifier or one word.
                if (*q == '"') {
                    // A quoted password may contain blanks and semicolons, so it runs to the
                    // closing quote or the end of the text.
                    ++q;
                    while (*q && *q != '"') ++q;
                    if (*q == '"') ++q;
                } else {
                    while (*q && !std::isspace(static_cast<unsigned char>(*q)) && *q != ';') ++q;
                }
                // The mask has eight characters whatever the password's length, so the length is
                // not revealed either.
                for (const char *m = "********"; *m; ++m) put(*m);
                p = q;
                continue;
            }
        }
        put(c);
        ++p;
    }
    out[o] = 0;
}
