// Gregorian dates and UTC times: the current date of the runtime clock in
// local time and UTC, through the runtime's own time-zone code.
//
// Invariant: the records returned share the one static broken-down time of
// the time-zone code; their month field is 1..12.
#pragma once

#include <ctime>

// Broken-down local time of now, month 1..12; aborts when the clock fails.
struct tm *al_getdate(void);
// The same in UTC.
struct tm *al_getdate_utc(void);
