// Driver profiling: the profile record, its file and its lines.
#include "lib/dbs/dbs_prof.h"

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <ctime>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_stat.h"
#include "lib/hal/hal.h"

namespace {

// Times driver actions and writes those that reach a limit to a profile file. dbs_prof_init must
// first create this record; while it is null the measuring and printing functions do nothing.
// dbs_prof_start clears the measurement, dbs_prof_event copies timers into its slots, and the
// outermost dbs_prof_stop has dbs_prof_report build one line and flush it. SQL statements take
// another path: dbs_prof_sql writes its own entry directly, but only while a measurement is
// active.
DbsProfileRecord *prof = nullptr;
// The cursor of the action being profiled, none for SQL statements.
DbsCursor *t_cursor = nullptr;
// A start inside a running measurement only nests: the outermost stop reports.
int prof_depth = 0;

// Gives the index into usec for a kind. dbs_prof_report tests bit 1 << i of the mask for slot i,
// so the value of each kind has to be the bit of the slot returned here.
int prof_slot(int kind)
{
    switch (kind) {
    case DBS_PROF_CACHE: return 0;
    case DBS_PROF_EXEC: return 1;
    case DBS_PROF_FETCH: return 2;
    case DBS_PROF_EXEC2: return 3;
    case DBS_PROF_FETCH2: return 4;
    case DBS_PROF_TOTAL: return 5;
    default: return -1;
    }
}

void prof_stamp(char *out, size_t size, bool millis)
{
    HalTime now;
    // Without a clock the stamp becomes an empty string, so callers can print it unchecked.
    if (HAL_getclock(&now) < 0) {
        *out = 0;
        return;
    }
    time_t t = static_cast<time_t>(now.sec);
    struct tm tm;
    localtime_r(&t, &tm);
    if (millis)
        std::snprintf(out, size, "%04d-%02d-%02d[%02d:%02d:%02d.%03d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(now.nsec / 1000000));
    else
        std::snprintf(out, size, "%04d-%02d-%02d[%02d:%02d:%02d]", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
}

// Ends profiling and may be called when none is running. The depth is reset too, so a measurement
// cut off here does not make the next start look nested.
void prof_free(void)
{
    if (!prof)
        return;
    if (prof->file)
        std::fclose(prof->file);
    mal_free(prof);
    prof = nullptr;
    prof_depth = 0;
    if (dbs_server)
        dbs_server->prof_requested = dbs_server->prof_active = 0;
}

}  // namespace

DbsProfileRecord *dbs_prof_record(void) { return prof; }

int dbs_prof_init(void)
{
    const char *path = dbs_prof_file_name();
    if (!dbs_server || !*dbs_server->prof_resource || !*path)
        return 0;
    double limit = dbs_prof_limit_value();
    // A negative limit switches profiling off: the note goes into the file while it is still open,
    // then the record is released.
    if (limit < 0) {
        if (prof && prof->file) {
            char stamp[40];
            prof_stamp(stamp, sizeof stamp, false);
            std::fprintf(prof->file, "\n%s: Profiling turned off", stamp);
            std::fflush(prof->file);
        }
        prof_free();
        return 0;
    }
    if (!prof) {
        prof = static_cast<DbsProfileRecord *>(
            mal_allocater(sizeof(DbsProfileRecord), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
        if (!prof)
            return dbs_errno = DBS_MEMORY, -1;
        std::memset(prof, 0, sizeof *prof);
    } else {
        // The open file is carried over the clearing, so a repeated init goes on appending to it
        // instead of leaking the handle.
        FILE *keep = prof->file;
        std::memset(prof, 0, sizeof *prof);
        prof->file = keep;
    }
    if (!prof->file) {
        int fd = dbs_open_append_private(path);
        prof->file = fd >= 0 ? fdopen(fd, "a") : nullptr;
        if (!prof->file) {
            // errno is taken at once, since close and the message calls below may change it. A
            // failed fdopen leaves the descriptor open, so it is closed here; after success it
            // belongs to the FILE.
            int e = errno;
            if (fd >= 0)
                close(fd);
            dbs_new_message(__FILE__, __LINE__, "Open Profile Log");
            dbs_mesg("\nError %d opening '%s'.", e, path);
            dbs_errno = 850;
            dbs_flush_message(__FILE__, __LINE__);
            prof_free();
            // Set again so that the caller sees 850 whatever the flush and the release did to
            // dbs_errno.
            dbs_errno = 850;
            return -1;
        }
    }
    prof->limit = limit;
    char stamp[40];
    prof_stamp(stamp, sizeof stamp, false);
    std::fprintf(prof->file, "\n%s: Profiling value = %.2f sec", stamp, limit);
    if (!dbs_supports_sql())
        std::fprintf(prof->file, "\n%s",
                     "  Pid   User    Table       I Mode      Cache    Exe  Fetch    Exe  Fetch    Tot");
    std::fflush(prof->file);
    // Requested stays 1 as long as the record exists; active is 1 only between an outermost start
    // and its stop.
    dbs_server->prof_requested = 1;
    dbs_server->prof_active = 0;
    return 0;
}

void dbs_prof_exit(void) { prof_free(); }

void dbs_prof_start(DbsCursor *cursor, int code)
{
    if (!prof || !dbs_server)
        return;
    // The depth is raised even for a nested start, so that its stop is matched. Two starts and two
    // stops run through 1, 2, 1, 0, and only the last stop reports, with the cursor and code of
    // the first start.
    if (prof_depth++ > 0) {
        if (log_level & DBSLOG_DEBUG)
            dbs_debug("\nWarning : profiling already active : %d", code);
        return;
    }
    // The timers are left alone while stat_active is set, because a reset would also clear them
    // for the statistics.
    if (!dbs_server->stat_active)
        dbs_timer_reset();
    t_cursor = cursor;
    prof->code = code;
    std::memset(prof->usec, 0, sizeof prof->usec);
    prof->mask = 0;
    prof->length = 0;
    prof->line[0] = 0;
    dbs_server->prof_active = 1;
}

void dbs_prof_event(int kind, int timer)
{
    if (!prof || !dbs_server || !dbs_server->prof_active)
        return;
    int slot = prof_slot(kind);
    if (slot < 0)
        return;
    // A kind reported twice in one measurement keeps only its latest time.
    prof->usec[slot] = dbs_timer_usec(timer);
    prof->mask |= kind;
}

void dbs_prof_stop(void)
{
    // Depth 0 is tested before the decrement, so a stop without a start cannot drive it negative.
    if (!prof || !dbs_server || prof_depth == 0 || --prof_depth > 0)
        return;
    dbs_prof_report();
    dbs_server->prof_active = 0;
}

void dbs_prof_print(const char *format, ...)
{
    if (!prof || prof->length >= DBS_PROF_LINE - 1)
        return;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(prof->line + prof->length, static_cast<size_t>(DBS_PROF_LINE - prof->length), format, ap);
    va_end(ap);
    // vsnprintf returns the untruncated length, so the sum is capped at DBS_PROF_LINE - 1, the
    // place of the terminator. Text beyond the line is lost, and later calls return at the top.
    if (n > 0)
        prof->length = prof->length + n < DBS_PROF_LINE - 1 ? prof->length + n : DBS_PROF_LINE - 1;
}

void dbs_prof_flush(void)
{
    if (!prof || !prof->file)
        return;
    // Trailing blanks are trimmed before writing; the emptied line then lets the next print start
    // at its beginning.
    while (prof->length > 0 && prof->line[prof->length - 1] == ' ')
        prof->line[--prof->length] = 0;
    std::fputs(prof->line, prof->file);
    std::fflush(prof->file);
    prof->length = 0;
    prof->line[0] = 0;
}

void dbs_prof_report(void)
{
    // SQL statements are reported one by one (dbs_prof_sql), not here.
    if (!prof || !t_cursor || !prof->mask)
        return;
    bool reached = false;
    // One measured slot at or above the limit is enough to print the whole line. With a limit of
    // 0.5, 500000 microseconds is reported; with 0, any action that had an event is.
    for (int i = 0; i < 6; ++i)
        if ((prof->mask & (1 << i)) && static_cast<double>(prof->usec[i]) / 1000000.0 >= prof->limit)
            reached = true;
    if (!reached)
        return;
    const DbsCursor *c = t_cursor;
    const DbsAttachedTable *t = c->table;
    prof->length = 0;
    dbs_prof_print("\n<%5d> %-7s %s%03d %d %-7s:", static_cast<int>(getpid()), user_name(), t ? t->name : "",
                   t ? t->company : 0, c->index ? c->index->number : 0, row_to_string(prof->code & 0xff));
    for (int i = 0; i < 6; ++i) {
        // Both forms are seven characters wide, which keeps the columns aligned: 1234567
        // microseconds prints as 1.235 after two blanks, an unmeasured slot as a dash after six.
        if (prof->mask & (1 << i))
            dbs_prof_print("%7.3f", static_cast<double>(prof->usec[i]) / 1000000.0);
        else
            dbs_prof_print("      -");
    }
    dbs_prof_flush();
}

void dbs_prof_sql(int timer, const char *sql_text, const char *label)
{
    if (!prof || !prof->file || !dbs_server || !dbs_server->prof_active)
        return;
    int64_t us = dbs_timer_usec(timer);
    double seconds = static_cast<double>(us) / 1000000.0;
    if (log_level & DBSLOG_DEBUG)
        dbs_debug("\nProf timer %d, start %d, stop %d, diff %d, sec %f", timer, 0, 0, static_cast<int>(us), seconds);
    const char *session_name = "";
    int32_t id = dbs_server->current_session_id;
    bool found = false;
    // The name is looked up by the current session id; the loop ends at the first match, and an
    // unknown id leaves the name empty.
    for (DbsSession *s = dbs_server->active_sessions; s && !found; s = s->next)
        if (s->id == id)
            session_name = s->name, found = true;
    // Requests without a session (the framework's own statements) name none.
    if (!found && id != 0)
        log_mesg(__FILE__, __LINE__, "Invalid session id", 0, "Invalid session id %d received.", static_cast<int>(id));
    // This test follows the session lookup, so an invalid id is logged even for a statement too
    // fast to be reported.
    if (seconds < prof->limit)
        return;
    char stamp[48];
    prof_stamp(stamp, sizeof stamp, true);
    // The statement is an argument, never a format.
    std::fprintf(prof->file, "\n------ Profiling value exceeded -----");
    std::fprintf(prof->file, "\n<%s><%s>:%s: ", user_name(), session_name, stamp);
    std::fprintf(prof->file, "\nTime (%s) : %f seconds", label ? label : "", seconds);
    std::fprintf(prof->file, "\nSQL statement:\n%s", sql_text ? sql_text : "");
    std::fprintf(prof->file, "\n-------------------------------------");
    std::fflush(prof->file);
}
