// Gregorian dates and UTC times, first part: the current date in local time
// and in UTC.
//
// The records come from the runtime's time-zone code (never the system
// library's), so they are the one static record of that module; the month
// field is turned into 1..12 in place.
#include "lib/al_1/date.h"

#include <cerrno>
#include <cstdlib>

#include "lib/al_1/log.h"
#include "lib/tz/tz.h"

// Reads the system clock; a clock that fails leaves nothing sensible to do.
static time_t date_now(const char *keyword)
{
    time_t now = time(nullptr);
    if (now == (time_t)-1) {
        log_mesg(__FILE__, __LINE__, keyword, 0, "Fatal error getting current time (error %d)", errno);
        abort();
    }
    return now;
}

struct tm *al_getdate(void)
{
    time_t now = date_now("al_getdate");
    struct tm *tm = vorn_localtime(&now);
    tm->tm_mon += 1;
    return tm;
}

struct tm *al_getdate_utc(void)
{
    time_t now = date_now("al_getdate");
    struct tm *tm = vorn_gmtime(&now);
    tm->tm_mon += 1;
    return tm;
}
