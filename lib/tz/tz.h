// Time zones and local time: the runtime's own conversion of time values to
// broken-down local time and UTC. The zone name never comes from TZ; it is
// set with `vorn_timezone_set` or taken from the user's time-zone setting.
//
// Invariant: a zone that cannot be loaded is UTC named "GMT"; every function
// returns the one static record `vorn_tm`.
#pragma once

#include <ctime>

extern char *vorn_tzname[2];
// Offset of standard time in seconds west of UTC (negative east of Greenwich).
extern long vorn_timezone;
extern int vorn_daylight;

void vorn_timezone_set(const char *name);
void vorn_tzset(void);
int vorn_timezone_is_valid(const char *name);
struct tm *vorn_localtime(const time_t *t);
struct tm *vorn_gmtime(const time_t *t);
