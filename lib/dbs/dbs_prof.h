// Driver profiling: a profile log of the row actions and SQL statements
// that took at least a limit of seconds.
//
// A row action is measured between dbs_prof_start and dbs_prof_stop; the
// DBMS layer and the framework store the elapsed times of its parts by
// kind with dbs_prof_event, and the stop writes one line when any part
// reached the limit. An SQL statement is reported by dbs_prof_sql at once.
// The profile file stays open from the moment profiling is switched on
// until it is switched off or the driver ends.
#pragma once

#include <cstdint>
#include <cstdio>

struct DbsCursor;

// Measured kinds: 1 cache, 2 execute and 4 fetch of the first cursor kind,
// 8 execute and 16 fetch of the second, 32 total.
enum : int { DBS_PROF_CACHE = 1, DBS_PROF_EXEC = 2, DBS_PROF_FETCH = 4, DBS_PROF_EXEC2 = 8, DBS_PROF_FETCH2 = 16,
             DBS_PROF_TOTAL = 32 };

inline constexpr int DBS_PROF_LINE = 512;

struct DbsProfileRecord {
    FILE *file;
    double limit;              // seconds
    int64_t usec[6];           // by kind 1, 2, 4, 8, 16, 32
    int32_t mask;              // the kinds measured
    int32_t code;
    int32_t length;            // of the line being built
    char line[DBS_PROF_LINE];
};

// On or off from the limit resource: 0, or -1 with 850 (file) or 501.
int dbs_prof_init(void);
void dbs_prof_exit(void);
void dbs_prof_start(DbsCursor *cursor, int code);
void dbs_prof_stop(void);
void dbs_prof_event(int kind, int timer);
void dbs_prof_sql(int timer, const char *sql_text, const char *label);
void dbs_prof_report(void);
void dbs_prof_print(const char *format, ...) __attribute__((format(printf, 1, 2)));
void dbs_prof_flush(void);
// The record while profiling is on, else null.
DbsProfileRecord *dbs_prof_record(void);
