// Time-zone and UTC built-ins. Every 4GL process has its own zone (a field
// of its header, installed by the scheduler at each switch); every local
// conversion here goes through the runtime's zone code and so uses it.
//
// Invariants: UTC times are 4GL longs (32 bits): results are kept between
// 1 January 1970 and 18 January 2038, negative times are refused; a call
// with the wrong argument count or kinds touches no argument.
#include "mir/mir/bi_zone.h"

#include <cstring>
#include <ctime>

#include "lib/al_1/date.h"
#include "lib/tz/tz.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// The two bounds are 24854 days apart, 2147385600 seconds, which is 98047 short of INT32_MAX. A
// local date below the upper bound therefore stays clear of the 32-bit limit, which falls on 19
// January UTC.
constexpr DateNumber ZONE_FIRST_DAY = 719163;   // 1 January 1970
constexpr DateNumber ZONE_LAST_DAY = 744017;    // 18 January 2038, excluded

// A null cell, an array or a pointer fails the test whatever its kind, so callers may read or
// write the cell as a plain scalar afterwards.
bool zone_is(const VmValueCell *c, uint32_t kind)
{
    return c && !(c->flags & (SYM_ARRAY | SYM_POINTER)) && (c->flags & SYM_KIND) == kind;
}
bool zone_long(int k) { return zone_is(vm_arg(k), SYM_LONG); }

// The 4GL sees v as the result. The C return is 1 on failures too, so status codes travel through
// v alone.
int zone_result(int32_t v)
{
    vm_result_long(v);
    return 1;
}

// Which form a call takes: 'A', 'D' (form A with the daylight text), 'B',
// or 0 when the arguments fit neither.
char zone_form(int argc)
{
    if (argc == 3) return zone_long(1) && zone_long(2) && zone_long(3) ? 'A' : 0;
    if (argc != 4 || !zone_long(1) || !zone_long(2) || !zone_long(3)) return 0;
    if (zone_long(4)) return 'B';
    return zone_is(vm_arg(4), SYM_STRING) ? 'D' : 0;
}

// Converts to a day number and back: 30 February cannot come back as 30 February, so it is
// rejected without a table of month lengths.
bool zone_valid_date(int y, int m, int d)
{
    if (m < 1 || m > 12 || d < 1) return false;
    int yy, mm, dd;
    DateNumber n = date_to_num(y, m, d);
    return n >= 1 && num_to_date(n, &yy, &mm, &dd) == 0 && yy == y && mm == m && dd == d;
}

// Floor division and modulo for the month step.

}  // namespace

// Forms A and D read date and seconds from arguments 1 and 2 and store the UTC time in 3. Form B
// reads from 3 and 4 and stores in 1 and 2. A and D leave argument 3 untouched on failure, while B
// zeroes its outputs and gives 1.
int local_to_utc(int argc)
{
    char form = zone_form(argc);
    if (!form) return zone_result(-1);
    if (form == 'B') {
        DateNumber day = 0;
        int secs = 0;
        if (al_local_to_utc(&day, &secs, get_lval(vm_arg(3)), get_lval(vm_arg(4))) != 0) {
            put_lval(vm_arg(1), 0);
            put_lval(vm_arg(2), 0);
            return zone_result(1);
        }
        put_lval(vm_arg(1), day);
        put_lval(vm_arg(2), secs);
        return zone_result(0);
    }
    int y, m, d;
    DateNumber date = get_lval(vm_arg(1));
    if (date < 1 || date > DATE_MAX || num_to_date(date, &y, &m, &d) != 0) return zone_result(-1);
    int32_t time = get_lval(vm_arg(2));
    struct tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    // Splits seconds since midnight: 45296 becomes 12:34:56.
    tm.tm_hour = time / 3600;
    tm.tm_min = (time % 3600) / 60;
    tm.tm_sec = time % 60;
    // A negative flag leaves the daylight question to the conversion. Form D overrides it, which
    // matters for a clock time that occurs twice when daylight time ends.
    tm.tm_isdst = -1;
    if (form == 'D') {
        char text[16];
        _get_sval(vm_arg(4), text, sizeof text, 1 | 2);
        if (std::strcmp(text, "DST_ON") == 0) {
            tm.tm_isdst = 1;
        } else if (std::strcmp(text, "DST_OFF") == 0) {
            tm.tm_isdst = 0;
        } else {
            mul_vsh_error("Illegal argument in local.to.utf: %s\n", text);
            return zone_result(-1);
        }
    }
    time_t t = vorn_mktime(&tm);
    if (t == time_t(-1)) return zone_result(-1);
    put_lval(vm_arg(3), int32_t(t));
    return zone_result(0);
}

int utc_to_local(int argc)
{
    char form = zone_form(argc);
    if (!form) return zone_result(-1);
    if (form == 'B') {
        DateNumber day = 0;
        int secs = 0;
        if (al_utc_to_local(&day, &secs, get_lval(vm_arg(3)), get_lval(vm_arg(4))) != 0) {
            put_lval(vm_arg(1), 0);
            put_lval(vm_arg(2), 0);
            return zone_result(1);
        }
        put_lval(vm_arg(1), day);
        put_lval(vm_arg(2), secs);
        return zone_result(0);
    }
    int32_t utc = get_lval(vm_arg(1));
    if (utc < 0) return zone_result(-1);
    time_t t = utc;
    struct tm *tm = vorn_localtime(&t);
    if (!tm) return zone_result(-1);
    put_lval(vm_arg(2), date_to_num(tm->tm_year + 1900, tm->tm_mon + 1, tm->tm_mday));
    put_lval(vm_arg(3), tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec);
    // A negative tm_isdst, meaning unknown, is reported as DST_OFF as well.
    if (form == 'D') put_sval(vm_arg(4), tm->tm_isdst > 0 ? "DST_ON" : "DST_OFF", -1);
    return zone_result(0);
}

// Applies years, then months, then days to the local calendar date, and adds hours, minutes and
// seconds as elapsed time at the end. Result 0 means exact, 1 that a day was shortened or the
// conversion needed its second try, 2 refused, with argument 8 set to 0.
int utc_add(int argc)
{
    if (argc < 8) return zone_result(2);
    int32_t utc = get_lval(vm_arg(1));
    int32_t years = get_lval(vm_arg(2)), months = get_lval(vm_arg(3)), days = get_lval(vm_arg(4));
    // Summed in 64 bits, since 1000000 hours already make 3600000000 seconds.
    int64_t offset = int64_t(get_lval(vm_arg(5))) * 3600 + int64_t(get_lval(vm_arg(6))) * 60 +
                     get_lval(vm_arg(7));
    int status = 0;
    int64_t result = 0;
    DateNumber check = 0;
    if (utc < 0) {
        status = 2;
    } else {
        time_t t = utc;
        struct tm *now = vorn_localtime(&t);
        if (!now) {
            status = 2;
        } else if (years == 0 && months == 0 && days == 0) {
            // Without calendar parts the offset is added directly to the UTC time, so no
            // conversion from local time can shift the result.
            result = int64_t(utc) + offset;
            check = date_to_num(now->tm_year + 1900, now->tm_mon + 1, now->tm_mday);
        } else {
            struct tm base = *now;
            int64_t y = int64_t(base.tm_year) + 1900 + years;
            int m = base.tm_mon + 1, d = base.tm_mday;
            // Calendar fields beyond any 4GL date are invalid outright.
            if (y < 1 || y > 9999) {
                status = 2;
            } else {
                // 29 February 2020 plus one year becomes 28 February 2021 with status 1. This
                // happens before the months are added, so one more month gives 28 March. The limit
                // of 28 ends the loop, as every month has that many days.
                while (!zone_valid_date(int(y), m, d) && d > 28) { --d; status = 1; }
                int64_t step = int64_t(m - 1) + months;
                // Rounds down for negative steps too. March minus 15 months: step is -13, yshift
                // -2, and the month -13 + 24 + 1 = 12, December two years earlier.
                int64_t yshift = step >= 0 ? step / 12 : -((-step + 11) / 12);
                y += yshift;
                m = int(step - yshift * 12) + 1;
                if (y < 1 || y > 9999) {
                    status = 2;
                } else {
                    while (!zone_valid_date(int(y), m, d) && d > 28) { --d; status = 1; }
                    int64_t n = int64_t(date_to_num(int(y), m, d)) + days;
                    int yy = 0, mm = 0, dd = 0;
                    if (n < 1 || n > DATE_MAX || num_to_date(DateNumber(n), &yy, &mm, &dd) != 0) {
                        status = 2;
                    } else {
                        // Keeps the time of day and the daylight flag of the starting moment; the
                        // date fields alone are replaced.
                        struct tm want = base;
                        want.tm_year = yy - 1900;
                        want.tm_mon = mm - 1;
                        want.tm_mday = dd;
                        struct tm copy = want;
                        time_t made = vorn_mktime(&copy);
                        if (made == time_t(-1)) {
                            // Starts again from want, whatever the first call did to the copy. The
                            // second try converts the neighbouring day at the same clock time and
                            // moves the result back by 24 hours. On the 1st it takes the following
                            // day, so tm_mday stays within the month.
                            copy = want;
                            int64_t adjust;
                            if (dd > 1) {
                                copy.tm_mday = dd - 1;
                                adjust = 86400;
                            } else {
                                copy.tm_mday = dd + 1;
                                adjust = -86400;
                            }
                            made = vorn_mktime(&copy);
                            status = made == time_t(-1) ? 2 : 1;
                            if (made != time_t(-1)) made = time_t(made + adjust);
                        }
                        if (status != 2) {
                            result = int64_t(made) + offset;
                            check = date_to_num(yy, mm, dd);
                        }
                    }
                }
            }
        }
    }
    if (status != 2) {
        // Whole days of the offset count towards the date limit: 90000 seconds add one day, while
        // -3600 adds none because the division truncates towards zero. The test on result covers
        // the remaining seconds.
        int64_t day = int64_t(check) + offset / 86400;
        if (day < ZONE_FIRST_DAY || day >= ZONE_LAST_DAY || result < 0 || result > INT32_MAX)
            status = 2;
    }
    put_lval(vm_arg(8), status == 2 ? 0 : int32_t(result));
    return zone_result(status);
}

// An empty or absent name gives 0 and changes nothing. An unknown name gives -1 before the header
// or the active zone is touched.
int set_time_zone(int argc)
{
    char name[PROC_TIMEZONE_SIZE];
    name[0] = '\0';
    if (argc >= 1) _get_sval(vm_arg(1), name, sizeof name, 1 | 2);
    if (!name[0]) return zone_result(0);
    if (!vorn_timezone_is_valid(name)) return zone_result(-1);
    if (proces_header) {
        // The header copy is what the scheduler installs at later switches; the call below makes
        // the zone effective at once. Both are needed, or the change would be lost or delayed.
        std::memcpy(proces_header->timezone, name, sizeof name);
    }
    vorn_timezone_set(name);
    return zone_result(0);
}

int get_time_zone(int argc)
{
    // Without a process header the caller receives an empty string, still with result 0.
    if (argc >= 1) put_sval(vm_arg(1), proces_header ? proces_header->timezone : "", -1);
    return zone_result(0);
}
