// Driver statistics: a stack of interval timers shared with profiling, the
// counters and times of every kind of database work, and the report that
// sums them up at intervals and when the driver ends.
//
// Invariants:
//  - at most DBS_TIMERS timers run at once; a refused start gives -1 and
//    the caller neither reads nor stops that timer;
//  - action codes index the per-code arrays by their low byte, and a code
//    past an array is not counted;
//  - counters are never reset while statistics stay on: every report shows
//    the totals since they were switched on; times and counts are 64-bit.
#pragma once

#include <cstdint>

struct DbsCursor;

// ---------------------------------------------------------------- timers
inline constexpr int DBS_TIMERS = 10;

// Starts the next free timer: 0 and its number in *n, or -1 and *n = -1
// when DBS_TIMERS already run.
int dbs_timer_on(int *n);
// Stops timer n (0..9) and frees its place; -1 for a number not running.
int dbs_timer_off(int n);
// The number of running timers.
int dbs_last_timer(void);
// Elapsed microseconds of timer n between its start and its stop (or now
// while it runs); 0 for a number out of range.
int64_t dbs_timer_usec(int n);
// Forgets every running timer (a new measurement starts).
void dbs_timer_reset(void);

// ---------------------------------------------------------------- statistics
inline constexpr int DBS_STAT_ROW_CODES = 25;     // row actions (events 9 to 12)
inline constexpr int DBS_STAT_TABLE_CODES = 14;   // table actions (event 13)
inline constexpr int DBS_STAT_DB_CODES = 10;      // database actions (event 14)
inline constexpr int DBS_STAT_EVENTS = 17;

// Statistics events: 1 open cursor, 2 parse or prepare, 3 bind, 4 define
// or declare, 5 execute or put, 6 fetch, 7 close cursor, 8 forced close,
// 9 read from the request cache, 10 read from an array fetch, 11 read
// executed by the DBMS, 12 row action, 13 table action, 14 database
// action, 15 logon, 16 logoff, 17 the layer's byte counters.
enum : int {
    DBS_EV_OPEN = 1, DBS_EV_PARSE = 2, DBS_EV_BIND = 3, DBS_EV_DEFINE = 4, DBS_EV_EXECUTE = 5, DBS_EV_FETCH = 6,
    DBS_EV_CLOSE = 7, DBS_EV_FORCED_CLOSE = 8, DBS_EV_CACHED = 9, DBS_EV_FETCHED = 10, DBS_EV_EXECUTED = 11,
    DBS_EV_ROW = 12, DBS_EV_TABLE = 13, DBS_EV_DB = 14, DBS_EV_LOGON = 15, DBS_EV_LOGOFF = 16, DBS_EV_BYTES = 17,
};

struct DbsStatistics {
    int32_t interval;                              // whole seconds, 0: a report only at the end
    int64_t start;                                 // seconds; 0 until the first action of an interval
    int64_t cursor_usec[7];                        // events 1..7
    int64_t row_usec[DBS_STAT_ROW_CODES];          // event 12
    int64_t table_usec[DBS_STAT_TABLE_CODES];      // event 13
    int64_t db_usec[DBS_STAT_DB_CODES];            // event 14
    int64_t cursor_count[7];                       // events 1..7
    int64_t forced_close;                          // event 8
    int64_t row_count[DBS_STAT_ROW_CODES];         // event 12
    int64_t cached[DBS_STAT_ROW_CODES];            // event 9
    int64_t fetched[DBS_STAT_ROW_CODES];           // event 10
    int64_t executed[DBS_STAT_ROW_CODES];          // event 11
    int64_t table_count[DBS_STAT_TABLE_CODES];     // event 13
    int64_t db_count[DBS_STAT_DB_CODES];           // event 14
    int64_t logons, logoffs;                       // events 15, 16
    uint8_t *byte_counters;                        // event 17: one per code, attached by the layer
    int32_t byte_counter_size;
};

// Statistics on or off from the interval resource: 0 or -1 (850 when the
// file name is missing is not an error: nothing happens).
int dbs_stat_init(void);
// Writes the final report (the layer's stat_report slot when filled) and
// ends statistics.
void dbs_stat_exit(void);
void dbs_stat_start(int code);
void dbs_stat_stop(void);
void dbs_stat_event(int event, int timer);
// Appends the report to the statistics file: 0, or -1 with 850.
int dbs_stat_report(void);
// The record while statistics are on, else null.
DbsStatistics *dbs_stat_record(void);
// Attaches the layer's table of byte counters (event 17), freed with the record.
int dbs_stat_set_byte_counters(int size);
// The report text of a record (what dbs_stat_report appends), for a given
// process id and local time.
struct tm;
int dbs_stat_format(const DbsStatistics *s, int pid, const struct tm *when, char *out, int out_size);

// Registers the four resources of the layer's profiling and statistics
// names (once a process); called at server attach before the resources load.
int dbs_register_prof_stat_resources(void);
// The values of those resources.
double dbs_prof_limit_value(void);
const char *dbs_prof_file_name(void);
double dbs_stat_interval_value(void);
const char *dbs_stat_file_name(void);
// Opens a profile or statistics file for appending: 0600, never through a
// symbolic link, close-on-exec. -1 with errno on failure.
int dbs_open_append_private(const char *path);
