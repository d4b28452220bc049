// Time zones and local time: the runtime's own conversion of time values
// (seconds since 1970 UTC) to broken-down local time or UTC and back, with
// zones read from binary zone files below $VSE/lib/zoneinfo or parsed from
// POSIX TZ rule strings. The zone name never comes from the environment
// variable TZ; it is set with `vorn_timezone_set` or taken from the user's
// time-zone setting.
//
// Invariants: a zone that cannot be loaded is UTC named "GMT"; every
// conversion returns the one static record `vorn_tm`, overwritten by the next
// call. Results of `vorn_mktime` and `vorn_timegm` lie in the 32-bit range of
// the zone format; anything outside it is refused with -1, never wrapped.
//
// The zones sit below the runtime library: the installation root, the
// clock, the user's zone and the log reach them through the table of
// services below, which the runtime installs.
#pragma once

#include <cstdint>
#include <ctime>

#include "lib/tz/timefmt.h"

enum {
    TZ_MAX_LEAPS = 50,
    TZ_MAX_TIMES = 370,
    TZ_MAX_TYPES = 256,
    TZ_MAX_CHARS = 50,
};

// The runtime's services the zones use.
struct TzHooks {
    const char *(*root)(void);        // the installation root ($VSE)
    time_t (*clock)(time_t *now);     // the current time
    const char *(*user_zone)(void);   // the user's time-zone setting, "" for none
    void (*log)(const char *file, int line, const char *keyword, const char *text);
};
// Installs the services (kept by pointer; null: the defaults, $VSE or
// /usr/vse, time(), no user zone and no log); returns the previous ones.
const TzHooks *tz_set_hooks(const TzHooks *hooks);

// One local-time type of a zone.
struct ZoneType {
    int32_t utoff;   // UTC offset in seconds, east positive
    int isdst;       // daylight flag, 0 or 1
    int abbrind;     // index of the abbreviation in ZoneState::chars
    int ttisstd;     // standard-time indicator, 0 or 1
    int ttisut;      // UT indicator, 0 or 1
};

// One leap-second record: from `trans` on, `corr` seconds of correction in total.
struct ZoneLeap {
    int32_t trans;
    int32_t corr;
};

// One loaded zone.
struct ZoneState {
    int leapcnt, timecnt, typecnt, charcnt;
    int32_t ats[TZ_MAX_TIMES];            // transition times, ascending
    unsigned char types[TZ_MAX_TIMES];    // type that begins at each transition
    ZoneType ttis[TZ_MAX_TYPES];
    char chars[TZ_MAX_CHARS + 1];         // NUL-separated abbreviations
    ZoneLeap lsis[TZ_MAX_LEAPS];
};

// Abbreviations of standard [0] and daylight-saving [1] time.
extern char *vorn_tzname[2];
// Offset of standard time in seconds west of UTC (negative east of Greenwich).
extern long vorn_timezone;
// 1 when the zone has a daylight-saving type.
extern int vorn_daylight;

// Names the local zone (at most 50 characters kept); loaded at the next conversion.
void vorn_timezone_set(const char *name);
// Makes the local zone describe the wanted zone and sets the public variables.
void vorn_tzset(void);
// 1 when `name` can be loaded as a zone file or parsed as a TZ rule string.
int vorn_timezone_is_valid(const char *name);

struct tm *vorn_localtime(const time_t *t);
struct tm *vorn_gmtime(const time_t *t);
char *vorn_ctime(const time_t *t);
// The time value of a local (UTC) broken-down time, or -1; the record is
// rewritten with the normalised fields on success.
time_t vorn_mktime(struct tm *tm);
// The time vorn_mktime starts its first guess from (0: the clock): lets a
// test show that the answer does not depend on the day it runs.
void vorn_mktime_guess_from(time_t now);
time_t vorn_timegm(struct tm *tm);
