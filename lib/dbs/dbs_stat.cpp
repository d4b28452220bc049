// Driver statistics and the timers they share with profiling.
//
// The framework brackets every DBMS call with dbs_stat_start/dbs_stat_stop
// while statistics are on; the DBMS layer fires the cursor events inside,
// each with a timer of its own. The report is appended to the statistics
// file at every interval and when the driver ends; the file is opened for
// each report and closed after it.
#include "lib/dbs/dbs_stat.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/dbs/dbs_prof.h"
#include "lib/dbs/dbs_resource.h"
#include "lib/hal/hal.h"

// ---------------------------------------------------------------- timers

namespace {

// A slot is taken while running is set. Start and stop outlive that, so a stopped timer can be
// read until its slot is given out again.
struct Timer {
    HalTime start, stop;
    bool running;
};
Timer timers[DBS_TIMERS];
// The number of running timers, changed together with their running marks.
int timer_nr = 0;

void dbs_getclock(HalTime *t)
{
    HalTime now;
    if (HAL_getclock(&now) < 0) {
        int e = errno;
        dbs_new_message(__FILE__, __LINE__, "getclock");
        dbs_mesg("\nError %d in getclock().", e);
        dbs_flush_message(__FILE__, __LINE__);
        return;   // the timer keeps its old value
    }
    *t = now;
}

// The nanosecond part may be negative and then borrows from the seconds: from 1 s 900000000 ns to
// 2 s 100000000 ns gives 1000000 - 800000 = 200000.
int64_t dbs_usec_between(const HalTime &a, const HalTime &b)
{
    return (b.sec - a.sec) * 1000000 + (b.nsec - a.nsec) / 1000;
}

}  // namespace

// Takes the lowest free slot. With none free the caller gets -1 as the number, which dbs_timer_off
// refuses and dbs_timer_usec reads as 0, so it can be passed on without a check.
int dbs_timer_on(int *n)
{
    for (int i = 0; i < DBS_TIMERS; ++i)
        if (!timers[i].running) {
            timers[i].running = true;
            dbs_getclock(&timers[i].start);
            // If the clock fails when the timer is stopped, stop still equals start and the
            // measured time is 0.
            timers[i].stop = timers[i].start;
            ++timer_nr;
            if (n)
                *n = i;
            return 0;
        }
    if (n)
        *n = -1;
    return -1;
}

// Frees the slot at once, so the time has to be read before another dbs_timer_on takes it.
// Stopping a timer twice returns -1 and leaves the count right.
int dbs_timer_off(int n)
{
    if (n < 0 || n >= DBS_TIMERS || !timers[n].running)
        return -1;
    dbs_getclock(&timers[n].stop);
    timers[n].running = false;
    --timer_nr;
    return 0;
}

// A count of running timers, not a slot number: the two need not match when timers stop out of
// order.
int dbs_last_timer(void) { return timer_nr; }

int64_t dbs_timer_usec(int n)
{
    if (n < 0 || n >= DBS_TIMERS)
        return 0;
    if (timers[n].running) {
        // Preset to the start, so a failing clock yields 0.
        HalTime now = timers[n].start;
        dbs_getclock(&now);
        return dbs_usec_between(timers[n].start, now);
    }
    return dbs_usec_between(timers[n].start, timers[n].stop);
}

// Frees every slot whoever holds it; numbers handed out earlier may afterwards belong to another
// timer. dbs_stat_start therefore leaves it out while profiling is active.
void dbs_timer_reset(void)
{
    for (Timer &t : timers)
        t.running = false;
    timer_nr = 0;
}

// ---------------------------------------------------------------- resources

namespace {

// Index 0 is the resource for the value, index 1 the one for the file name. The buffers are static
// because the registered defaults point into them. An empty first name means the resource was
// never registered, which the accessors below test.
char prof_names[2][48], stat_names[2][48];
// The limit and the interval are kept as written and read as numbers of
// seconds when they are used, so that a value that is no number is
// reported and switches nothing on (a plain conversion would make it 0:
// every action profiled, a report only at the end).
char *prof_text = nullptr, *stat_text = nullptr;
char *prof_file = nullptr, *stat_file = nullptr;

// Reads a resource text as seconds, with -1.0 for off. Blanks and tabs may follow the number, so
// "12 " gives 12, while "12s", a value out of range or a NaN is logged and switches off.
double dbs_seconds_of(const char *name, const char *text)
{
    if (!text || !*text)
        return -1.0;
    char *end = nullptr;
    errno = 0;
    double v = std::strtod(text, &end);
    while (end && (*end == ' ' || *end == '\t'))
        ++end;
    // The test v != v is true only for NaN. errno was cleared before the conversion because strtod
    // sets it only on a range error.
    if (end == text || !end || *end || errno == ERANGE || v != v) {
        log_mesg(__FILE__, __LINE__, "Resource", 0, "Resource %s: '%s' is not a number of seconds (off).", name,
                 text);
        return -1.0;
    }
    return v;
}
bool resources_registered = false;

// Run when the value or the file name changes, so statistics and profiling can be switched on or
// off while the driver runs.
int dbs_change_prof(void) { return dbs_prof_init(); }
int dbs_change_stat(void) { return dbs_stat_init(); }

}  // namespace

// Registers once per process. A call before dbs_server exists returns 0 without setting the mark,
// so a later call can still do the work.
int dbs_register_prof_stat_resources(void)
{
    if (resources_registered || !dbs_server)
        return 0;
    resources_registered = true;
    // A text resource keeps the pointer it was given until it is set: the
    // defaults are the names themselves.
    if (*dbs_server->prof_resource) {
        // From a resource called abc come the names abc and abc_name, and the file name defaults
        // to abc until it is set.
        std::snprintf(prof_names[0], sizeof prof_names[0], "%s", dbs_server->prof_resource);
        std::snprintf(prof_names[1], sizeof prof_names[1], "%s_name", dbs_server->prof_resource);
        if (dbs_add_resource(prof_names[0], &prof_text, RES_STRING | RES_ENV, 0, "-1.0", nullptr, nullptr,
                             dbs_change_prof) < 0 ||
            dbs_add_resource(prof_names[1], &prof_file, RES_STRING | RES_ENV, 0, prof_names[0], nullptr, nullptr,
                             dbs_change_prof) < 0)
            return -1;
    }
    if (*dbs_server->stat_resource) {
        std::snprintf(stat_names[0], sizeof stat_names[0], "%s", dbs_server->stat_resource);
        std::snprintf(stat_names[1], sizeof stat_names[1], "%s_name", dbs_server->stat_resource);
        if (dbs_add_resource(stat_names[0], &stat_text, RES_STRING | RES_ENV, 0, "-1.0", nullptr, nullptr,
                             dbs_change_stat) < 0 ||
            dbs_add_resource(stat_names[1], &stat_file, RES_STRING | RES_ENV, 0, stat_names[0], nullptr, nullptr,
                             dbs_change_stat) < 0)
            return -1;
    }
    return 0;
}

// The text is converted again at each call, so the result follows the current setting, and a bad
// value is logged each time it is read.
double dbs_prof_limit_value(void) { return *prof_names[0] ? dbs_seconds_of(prof_names[0], prof_text) : -1.0; }
const char *dbs_prof_file_name(void) { return *prof_names[0] && prof_file ? prof_file : ""; }
double dbs_stat_interval_value(void) { return *stat_names[0] ? dbs_seconds_of(stat_names[0], stat_text) : -1.0; }
const char *dbs_stat_file_name(void) { return *stat_names[0] && stat_file ? stat_file : ""; }

// O_APPEND puts each write at the current end of the file, also when several drivers share it.
// O_NOFOLLOW makes the open fail if the last part of the path is a symbolic link. The mode 0600
// applies only when the file is created.
int dbs_open_append_private(const char *path)
{
    return open(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
}

// ---------------------------------------------------------------- statistics

namespace {

// Null while statistics are off, which the functions below test first.
DbsStatistics *stat_record = nullptr;
// The code of the outermost measurement; events that arrive inside it are booked under it.
int t_code = 0;
// Measurements nest (a table action whose statements go through the SQL
// wrappers): the outermost start and stop count, the inner ones only nest.
int stat_depth = 0;

// Gives 0 if the clock fails. As a start time that means not started yet, and in dbs_stat_stop it
// makes the elapsed time negative, so no report falls due.
int64_t dbs_now_sec(void)
{
    HalTime now = {0, 0};
    dbs_getclock(&now);
    return now.sec;
}

void dbs_stat_free(void)
{
    if (!stat_record)
        return;
    mal_free(stat_record->byte_counters);
    mal_free(stat_record);
    stat_record = nullptr;
    // A measurement may still be open at this point. Without the reset its depth would carry over,
    // and a later record would never see an outermost start.
    stat_depth = 0;
    if (dbs_server)
        dbs_server->stat_requested = dbs_server->stat_active = 0;
}

// Adds time and count under a code; a code past the array is skipped.
template <size_t N>
void dbs_add_code(int64_t (&usec)[N], int64_t (&count)[N], int code, int64_t us)
{
    if (code < 0 || static_cast<size_t>(code) >= N)
        return;
    usec[code] += us;
    ++count[code];
}
// For events that carry no time. The array's length comes from its type, and a code outside it is
// ignored.
template <size_t N>
void dbs_count_code(int64_t (&count)[N], int code)
{
    if (code >= 0 && static_cast<size_t>(code) < N)
        ++count[code];
}

}  // namespace

// The record stays owned here, and the pointer is dead once statistics are switched off.
DbsStatistics *dbs_stat_record(void) { return stat_record; }

// Starts statistics or, when they are already on, begins again from zero with the current
// settings. It runs at start-up and after each resource change. Measuring itself begins only with
// the next outermost dbs_stat_start.
int dbs_stat_init(void)
{
    if (!*stat_names[0])
        return 0;
    double interval = dbs_stat_interval_value();
    if (interval < 0) {
        // Switching off writes a last report before the record is freed, so what was counted so
        // far isn't lost.
        dbs_stat_exit();
        return 0;
    }
    const char *file = dbs_stat_file_name();
    if (!*file)
        return 0;
    if (!stat_record) {
        stat_record = static_cast<DbsStatistics *>(mal_allocater(sizeof(DbsStatistics), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
        if (!stat_record)
            return dbs_errno = DBS_MEMORY, -1;
        std::memset(stat_record, 0, sizeof *stat_record);
    } else {
        // The counters were attached through dbs_stat_set_byte_counters, so the array and its size
        // are carried over the memset. Only their contents start again at zero.
        uint8_t *bytes = stat_record->byte_counters;
        int32_t size = stat_record->byte_counter_size;
        std::memset(stat_record, 0, sizeof *stat_record);
        if (bytes)
            std::memset(bytes, 0, static_cast<size_t>(size));
        stat_record->byte_counters = bytes;
        stat_record->byte_counter_size = size;
    }
    // Whole seconds only: 0.5 becomes 0, which means no periodic report. The cap is needed because
    // converting a double beyond the int32_t range is undefined.
    stat_record->interval = interval > 2147483647.0 ? 2147483647 : static_cast<int32_t>(interval);
    if (dbs_server) {
        dbs_server->stat_requested = 1;
        dbs_server->stat_active = 0;
    }
    return 0;
}

// Needs the record, so it has to follow dbs_stat_init. Gives one byte per action code and replaces
// any earlier array along with its counts.
int dbs_stat_set_byte_counters(int size)
{
    if (!stat_record || size <= 0)
        return -1;
    mal_free(stat_record->byte_counters);
    stat_record->byte_counters = static_cast<uint8_t *>(mal_allocater(size, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    // Size and pointer change together: after a failed allocation the size is 0 as well.
    stat_record->byte_counter_size = stat_record->byte_counters ? size : 0;
    if (!stat_record->byte_counters)
        return dbs_errno = DBS_MEMORY, -1;
    std::memset(stat_record->byte_counters, 0, static_cast<size_t>(size));
    return 0;
}

void dbs_stat_exit(void)
{
    if (!stat_record)
        return;
    // A layer with its own report function replaces the framework's report here. Either one runs
    // before the record is freed.
    if (dbs_server && dbs_server->functions.stat_report)
        dbs_server->functions.stat_report(dbs_server);
    else
        dbs_stat_report();
    dbs_stat_free();
}

// Opens a measurement; each call needs a matching dbs_stat_stop. The depth is tested last in the
// condition, so it grows only while a record and a server exist.
void dbs_stat_start(int code)
{
    if (!stat_record || !dbs_server || stat_depth++ > 0)
        return;
    // Clears timers an earlier measurement left running. While profiling is active they may be its
    // own, so they stay.
    if (!dbs_server->prof_active)
        dbs_timer_reset();
    t_code = code & 0xff;
    // The interval runs from the first measurement after a report, not from the report itself, so
    // an idle driver uses up none of it.
    if (stat_record->start == 0)
        stat_record->start = dbs_now_sec();
    dbs_server->stat_active = 1;
}

// Books one event, and only inside an open measurement; events outside one are dropped. Row, table
// and database events go under the code given to dbs_stat_start, cursor events under their own
// number.
void dbs_stat_event(int event, int timer)
{
    DbsStatistics *s = stat_record;
    if (!s || !dbs_server || !dbs_server->stat_active || event < 1 || event > DBS_STAT_EVENTS)
        return;
    // Other events carry no time, so their timer argument is never looked at.
    int64_t us = event <= 7 || (event >= 12 && event <= 14) ? dbs_timer_usec(timer) : 0;
    switch (event) {
    case 1: case 2: case 3: case 4: case 5: case 6: case 7:
        s->cursor_usec[event - 1] += us;
        ++s->cursor_count[event - 1];
        break;
    case DBS_EV_FORCED_CLOSE: ++s->forced_close; break;
    case DBS_EV_CACHED: dbs_count_code(s->cached, t_code); break;
    case DBS_EV_FETCHED: dbs_count_code(s->fetched, t_code); break;
    case DBS_EV_EXECUTED: dbs_count_code(s->executed, t_code); break;
    case DBS_EV_ROW: dbs_add_code(s->row_usec, s->row_count, t_code, us); break;
    case DBS_EV_TABLE: dbs_add_code(s->table_usec, s->table_count, t_code, us); break;
    case DBS_EV_DB: dbs_add_code(s->db_usec, s->db_count, t_code, us); break;
    case DBS_EV_LOGON: ++s->logons; break;
    case DBS_EV_LOGOFF: ++s->logoffs; break;
    // Each counter is a single byte and stops at 255, where one more would wrap it to 0.
    case DBS_EV_BYTES:
        // Only a layer that attached its counters counts them.
        if (s->byte_counters && t_code < s->byte_counter_size && s->byte_counters[t_code] < 255)
            ++s->byte_counters[t_code];
        break;
    default: break;
    }
}

// Only the outermost stop ends the measurement and looks at the interval. A stop without a start
// is ignored, so the depth can't fall below 0.
void dbs_stat_stop(void)
{
    if (!stat_record || !dbs_server || stat_depth == 0 || --stat_depth > 0)
        return;
    dbs_server->stat_active = 0;
    if (stat_record->interval != 0 && stat_record->start != 0 &&
        dbs_now_sec() - stat_record->start >= stat_record->interval) {
        // A report doesn't clear the counters, so each one shows totals since dbs_stat_init. If
        // the file can't be opened, statistics are switched off, which keeps the same error from
        // returning at every interval.
        if (dbs_stat_report() == 0)
            stat_record->start = 0;
        else
            dbs_stat_free();
    }
}

// ---------------------------------------------------------------- the report

namespace {

// Appends formatted text to a buffer of fixed size. Text that doesn't fit is cut, and the buffer
// stays terminated; with a size of 0 it is never touched.
class Out {
public:
    Out(char *out, int size) : out_(out), size_(size) { if (size_ > 0) *out_ = 0; }
    // The attribute counts the hidden this as argument 1, so the format is the second and its
    // values start at the third.
    void add(const char *format, ...) __attribute__((format(printf, 2, 3)))
    {
        if (used_ >= size_ - 1)
            return;
        va_list ap;
        va_start(ap, format);
        int n = std::vsnprintf(out_ + used_, static_cast<size_t>(size_ - used_), format, ap);
        va_end(ap);
        // vsnprintf returns the length it would have liked to write. With size 10 and 7 bytes
        // used, a 5-byte text stores 2 bytes, and used_ stops at 9 instead of 12.
        if (n > 0)
            used_ = used_ + n < size_ - 1 ? used_ + n : size_ - 1;
    }
    int used() const { return used_; }

private:
    char *out_;
    int size_;
    int used_ = 0;
};

double secs(int64_t us) { return static_cast<double>(us) / 1000000.0; }
// An average of nothing is 0, not a division by zero.
double avg(int64_t us, int64_t count) { return count > 0 ? secs(us) / static_cast<double>(count) : 0.0; }
double perc(int64_t part, int64_t all) { return all > 0 ? 100.0 * static_cast<double>(part) / static_cast<double>(all) : 0.0; }
// int64_t is plain long on some platforms, while %lld needs long long.
long long ll(int64_t v) { return static_cast<long long>(v); }

// Report columns of the reads: First Last Next Prev Curr Great Gteq Equal Less Eqle.
constexpr int read_codes[10] = {1, 3, 5, 7, 15, 9, 11, 13, 17, 19};
// The locking form of a read has the read's code plus 1, so this is Equal, 13, with a lock. It
// fills the Equal* column, which only the Cached and Executed lines have.
constexpr int equal_lock = 14;

// Prints a count, a time and an average line for the listed codes, in their order. The count
// format must take one long long and the time format one double, and each code must be a valid
// index of both arrays.
void code_lines(Out &o, const char *label, const int64_t *count, const int64_t *usec, const int *codes, int n,
                const char *count_format, const char *time_format, const char *label_count, const char *label_time,
                const char *label_avg)
{
    (void)label;
    o.add("\n%s", label_count);
    for (int i = 0; i < n; ++i)
        o.add(count_format, ll(count[codes[i]]));
    o.add("\n%s", label_time);
    for (int i = 0; i < n; ++i)
        o.add(time_format, secs(usec[codes[i]]));
    o.add("\n%s", label_avg);
    for (int i = 0; i < n; ++i)
        o.add(time_format, avg(usec[codes[i]], count[codes[i]]));
}

struct Sum {
    int64_t count = 0, usec = 0;
};
// Adds up count and time over several row codes, so the average printed from it is weighted by the
// number of actions.
Sum sum_codes(const DbsStatistics *s, std::initializer_list<int> codes)
{
    Sum r;
    for (int c : codes) {
        r.count += s->row_count[c];
        r.usec += s->row_usec[c];
    }
    return r;
}

}  // namespace

// Formats the whole report into the caller's buffer and returns the length used, without the
// terminator. It changes nothing in the record, and the time and process number come in as
// arguments, so equal input gives equal text.
int dbs_stat_format(const DbsStatistics *s, int pid, const struct tm *tm, char *out, int out_size)
{
    Out o(out, out_size);
    o.add("\n<%d> %04d-%02d-%02d[%02d:%02d:%02d]: Statistics [interval = %d]\n", pid, tm->tm_year + 1900,
          tm->tm_mon + 1, tm->tm_mday, tm->tm_hour, tm->tm_min, tm->tm_sec, s->interval);

    // Cursors: Opened Closed Parse Bind Define Execute Fetch are events 1, 7, 2..6.
    static constexpr int cursor_order[7] = {0, 6, 1, 2, 3, 4, 5};
    o.add("\n                            C U R S O R S");
    o.add("\n         Opened  Closed   Parse    Bind  Define Execute   Fetch");
    o.add("\nCount  ");
    for (int i : cursor_order)
        o.add(" %7lld", ll(s->cursor_count[i]));
    o.add("\nTime(s)");
    for (int i : cursor_order)
        o.add(" %7.2f", secs(s->cursor_usec[i]));
    o.add("\nAvg    ");
    for (int i : cursor_order)
        o.add(" %7.2f", avg(s->cursor_usec[i], s->cursor_count[i]));

    o.add("\n\n                           D A T A B A S E");
    o.add("\n                First  Last  Next  Prev  Curr Great  Gteq Equal  Less  Eqle Equal*");
    o.add("\nCount    Read  ");
    for (int c : read_codes)
        o.add(" %5lld", ll(s->row_count[c]));
    o.add("\nCached   Read  ");
    for (int c : read_codes)
        o.add(" %5lld", ll(s->cached[c]));
    o.add(" %5lld", ll(s->cached[equal_lock]));
    o.add("\nFetched  Read  ");
    for (int c : read_codes)
        o.add(" %5lld", ll(s->fetched[c]));
    o.add("\nExecuted Read  ");
    for (int c : read_codes)
        o.add(" %5lld", ll(s->executed[c]));
    o.add(" %5lld", ll(s->executed[equal_lock]));
    o.add("\nTime(s)  Read  ");
    for (int c : read_codes)
        o.add(" %5.2f", secs(s->row_usec[c]));
    o.add("\nAvg      Read  ");
    for (int c : read_codes)
        o.add(" %5.2f", avg(s->row_usec[c], s->row_count[c]));
    // The locking variants sit one above the codes in read_codes, for example 1 and 2 for First.
    o.add("\nCount    Lock  ");
    for (int c : read_codes)
        o.add(" %5lld", ll(s->row_count[c + 1]));
    o.add("\nTime(s)  Lock  ");
    for (int c : read_codes)
        o.add(" %5.2f", secs(s->row_usec[c + 1]));
    o.add("\nAvg      Lock  ");
    for (int c : read_codes)
        o.add(" %5.2f", avg(s->row_usec[c + 1], s->row_count[c + 1]));

    // Follows the heading, not the numbers: 22 is Insert, 21 Delete and 23 Update.
    static constexpr int change_codes[3] = {22, 21, 23};
    o.add("\n\n                Insert  Delete  Update");
    code_lines(o, "", s->row_count, s->row_usec, change_codes, 3, "  %6lld", "  %6.2f", "Count    Exe  ",
               "Time(s)  Exe  ", "Avg      Exe  ");

    static constexpr int table_codes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    o.add("\n\n                CrIdx DrIdx ChOrd CrTbl ClTbl DrTbl LkTbl NrRow");
    code_lines(o, "", s->table_count, s->table_usec, table_codes, 8, " %5lld", " %5.2f", "Count          ",
               "Time(s)        ", "Avg            ");

    // Again in heading order, so code 3 is Rolbk and 2 is RdOnl. Code 4 has no column.
    static constexpr int db_codes[4] = {1, 3, 2, 5};
    o.add("\n\n                Commt Rolbk RdOnl NotAc");
    code_lines(o, "", s->db_count, s->db_usec, db_codes, 4, " %5lld", " %5.2f", "Count          ",
               "Time(s)        ", "Avg            ");

    // The first three groups split the read codes 1 to 20 without overlap: First, Next, Great and
    // Gteq ascending, Last, Prev, Less and Eqle descending, Equal and Curr exact, each with its
    // locking form. A new read code has to go into one of them and into the list for all.
    Sum asc = sum_codes(s, {1, 2, 5, 6, 9, 10, 11, 12});
    Sum desc = sum_codes(s, {3, 4, 7, 8, 17, 18, 19, 20});
    Sum exact = sum_codes(s, {13, 14, 15, 16});
    Sum all = sum_codes(s, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20});
    Sum updates = sum_codes(s, {21, 22, 23});
    o.add("\n\n                        S U M M A R Y");
    o.add("\n                          Count     Time(s)         Avg");
    struct Line { const char *label; Sum sum; };
    for (const Line &l : {Line{"Total asc   read (s)", asc}, Line{"Total desc  read (s)", desc},
                          Line{"Total exact read (s)", exact}, Line{"Total all   read (s)", all},
                          Line{"Total updates    (s)", updates}})
        o.add("\n%s    %7lld     %7.2f     %7.2f", l.label, ll(l.sum.count), secs(l.sum.usec),
              avg(l.sum.usec, l.sum.count));

    int64_t cached = 0, fetched = 0;
    for (int c = 0; c < DBS_STAT_ROW_CODES; ++c) {
        cached += s->cached[c];
        fetched += s->fetched[c];
    }
    o.add("\n\n                          Count        Perc");
    // Percentages are taken of the reads alone, without the updates: 50 cached out of 200 reads
    // prints 25.00. With no reads perc gives 0.
    o.add("\nTotal cache hit (%%)     %7lld     %7.2f", ll(cached), perc(cached, all.count));
    o.add("\nTotal fetch opt (%%)     %7lld     %7.2f", ll(fetched), perc(fetched, all.count));

    o.add("\n\n                          Count");
    o.add("\nForced close            %7lld", ll(s->forced_close));
    // Opened minus closed: events 1 and 7.
    o.add("\nCurrent open cursors    %7lld", ll(s->cursor_count[0] - s->cursor_count[6]));
    o.add("\nSessions (logon/logoff) %7lld / %lld", ll(s->logons), ll(s->logoffs));
    o.add("\n");
    return o.used();
}

// Appends one report and returns 0, also when there is no record. -1 means the file couldn't be
// opened, which dbs_stat_stop takes as the signal to end statistics.
int dbs_stat_report(void)
{
    if (!stat_record)
        return 0;
    const char *path = dbs_stat_file_name();
    int fd = *path ? dbs_open_append_private(path) : -1;
    if (fd < 0) {
        int e = errno;
        dbs_new_message(__FILE__, __LINE__, "Open Statistics Log");
        dbs_mesg("\nError %d opening '%s'.", e, path);
        dbs_errno = 850;
        dbs_flush_message(__FILE__, __LINE__);
        // Set once more because flushing the message may have changed it, and the caller should
        // find 850.
        dbs_errno = 850;
        return -1;
    }
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    // A longer report would be cut at this size by the formatter, not overrun the buffer.
    std::string text(16384, '\0');
    int n = dbs_stat_format(stat_record, static_cast<int>(getpid()), &tm, text.data(), static_cast<int>(text.size()));
    const char *p = text.data();
    // A short write continues behind the bytes already taken, and an interrupted one is repeated.
    // Any other failure, or a write of 0 bytes, ends the loop so that it can't spin.
    while (n > 0) {
        ssize_t w = write(fd, p, static_cast<size_t>(n));
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        p += w;
        n -= static_cast<int>(w);
    }
    close(fd);
    return 0;
}
