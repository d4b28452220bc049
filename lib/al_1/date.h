// Gregorian dates and UTC times: day numbers of the proleptic Gregorian
// calendar (1 is 1 January of year 1, 3652059 is 31 December 9999), weekdays
// and week numbers with a settable first day of the week, fixed-width date
// texts, conversion of a day plus seconds between local time and UTC, packed
// UTC times, and the current date, all through the runtime's own time-zone
// code.
//
// Invariants: -1 is the "invalid" answer of every function that returns a day
// number, 0 the empty date; the records returned by `al_getdate` and
// `al_getdate_utc` are the one static record of the time-zone code with the
// month field turned into 1..12 in place.
#pragma once

#include <cstdint>
#include <ctime>

typedef int32_t DateNumber;   // days from 1 January of year 1 (day 1)
typedef int32_t UtcTime;      // seconds since 1970-01-01 00:00:00 UTC

constexpr DateNumber DATE_MAX = 3652059;   // 31 December 9999

// Day numbers.
int num_to_date(DateNumber n, int *year, int *month, int *day);
DateNumber date_to_num(int year, int month, int day);
DateNumber date_num(void);
DateNumber date_num_utc(void);

// Weeks.
int last_day_of_first_week(int year);
int last_week_of_year(int year);
int num_to_week(DateNumber n, char *text, int *dow, int *yday, int *week, int *year);
DateNumber week_to_num(int week, int year, int dow);
void gregdate(const char *text, char *buf, int *dow, int *yday, int *week);
int w_to_dat(int week, int year, int dow, char *buf);
void set_first_day_of_week(int n);

// Texts.
DateNumber str_to_date(const char *text, const char *layout);
int format_date(DateNumber n, const char *layout, char *buf);

// Local time and UTC: 0 on success, 1 on failure.
int al_local_to_utc(DateNumber *day_out, int *secs_out, DateNumber day, int secs);
int al_utc_to_local(DateNumber *day_out, int *secs_out, DateNumber day, int secs);
int al_pack_utc(int year, int month, int day, int hour, int minute, int second, UtcTime *t);
int al_unpack_utc(UtcTime t, int *year, int *month, int *day, int *hour, int *minute, int *second);

// Current date: broken-down local time (UTC) of now, month 1..12; aborts
// when the clock fails.
struct tm *al_getdate(void);
struct tm *al_getdate_utc(void);
// The current local date-time as MMDDYYhhmmss; returns 12.
int dte(char *buf);
