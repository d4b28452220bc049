// Gregorian dates and UTC times: day numbers of the proleptic Gregorian
// calendar, weekdays and week numbers, fixed-width date texts, local/UTC
// conversion of a day plus seconds, packed UTC times and the current date.
//
// Owns only the week configuration (`base_l_d_o_f_w`, `first_d_o_w`). Local
// time and UTC come from the runtime's own time-zone code; the records of
// `al_getdate` and `al_getdate_utc` are that code's one static record with
// the month turned into 1..12. Two-digit years read here follow the rule of
// the field input: 00..49 are 2000..2049, 50..99 are 1950..1999.
#include "lib/al_1/date.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/tz/tz.h"

// Row 0 holds leap years and row 1 common years, which is the index date_row returns. Both tables
// must keep this order, or dates after February shift by a day.
static const int date_month_len[2][12] = {
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},   // leap years
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
static const int date_cumulative[2][13] = {
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335, 366},   // leap years
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334, 365},
};

// Subtracting this from a weekday counted 1 Monday to 7 Sunday gives the caller's number: with 6,
// Sunday becomes 1 and Monday 1 - 6 = -5, wrapped to 2. first_d_o_w is the day a week begins on,
// initially Monday. set_first_day_of_week cannot restore this starting pair, because passing 6
// sets first_d_o_w to 7.
static int base_l_d_o_f_w = 6;
static int first_d_o_w = 1;

static bool date_isleap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }
static int date_row(long long y) { return date_isleap(y) ? 0 : 1; }

// Days from 1 January of year 1 through 31 December of year y.
static long long date_days_in_year(long long y)
{
    if (y < 0) y = -y;
    return 365 * y + y / 4 - y / 100 + y / 400;
}

// Two digits of a year as a full year.
static int date_century(int yy) { return yy < 50 ? 2000 + yy : 1900 + yy; }

// Brings a weekday number into 1..7.
static int date_wrap7(int d)
{
    while (d < 1) d += 7;
    while (d > 7) d -= 7;
    return d;
}

// Year, month and day of any positive day number (no upper bound).
static void date_split(long long n, int *year, int *month, int *day)
{
    // A year has at least 365 days, so this guess is never too low and the loop only steps down.
    // DATE_MAX starts at year 10006 and takes seven steps to reach 9999.
    long long y = (n - 1) / 365 + 1;
    long long d = n;
    if (n > 365) {
        while (date_days_in_year(y - 1) >= n) --y;
        d = n - date_days_in_year(y - 1);
    }
    const int *row = date_cumulative[date_row(y)];
    // Months have at most 31 days, so d / 31 never overshoots. Day 60 of a common year starts at
    // 1, passes 31 and 59 and stops at 90, giving month 3, day 60 - 59 = 1. Since d is at least 1,
    // i ends at 1 or more and row[i - 1] stays inside the table.
    int i = (int)(d / 31);
    while (row[i] < d) ++i;
    *year = (int)y;
    *month = i;
    *day = (int)(d - row[i - 1]);
}

int num_to_date(DateNumber n, int *year, int *month, int *day)
{
    // The empty date 0 fails here as well, and a failure leaves the outputs untouched.
    if (n < 1 || n > DATE_MAX) return -1;
    int y, m, d;
    date_split(n, &y, &m, &d);
    if (year) *year = y;
    if (month) *month = m;
    if (day) *day = d;
    return 0;
}

static bool date_valid(long long year, int month, int day)
{
    return month >= 1 && month <= 12 && day >= 1 && day <= date_month_len[date_row(year)][month - 1];
}

DateNumber date_to_num(int year, int month, int day)
{
    if (!date_valid(year, month, day)) return -1;
    return (DateNumber)(date_days_in_year(year - 1LL) + date_cumulative[date_row(year)][month - 1] + day);
}

DateNumber date_num(void)
{
    struct tm *tm = al_getdate();
    // The month goes in without adding 1 because al_getdate has already done so; date_frame works
    // on unadjusted records and adds it there.
    return date_to_num(tm->tm_year + 1900, tm->tm_mon, tm->tm_mday);
}

DateNumber date_num_utc(void)
{
    struct tm *tm = al_getdate_utc();
    return date_to_num(tm->tm_year + 1900, tm->tm_mon, tm->tm_mday);
}

// ---- weeks ----------------------------------------------------------------------

int last_day_of_first_week(int year)
{
    if (year <= 0) return -1;
    long long j = date_days_in_year(year - 1LL) + 1;   // 1 January
    int e = (int)((j - 1) % 7);                        // 0 Monday .. 6 Sunday
    // 7 - e is the first Sunday of the year. When 1 January falls on Friday or later, that Sunday
    // ends the last week of the old year, so week 1 ends seven days later. In 2021 e is 4 and the
    // result is 10; results range from 4 to 10.
    return 7 - e + (e >= 4 ? 7 : 0);
}

int last_week_of_year(int year)
{
    int b = (date_isleap(year) ? 366 : 365) - last_day_of_first_week(year);
    // Days left over after the last full week form a week of this year only if they reach
    // Thursday, that is, if there are at least four. For 2020, b is 366 - 5 = 361, which is 51
    // weeks and 4 days, so the year has 53 weeks.
    return b / 7 + 1 + (b % 7 > 3 ? 1 : 0);
}

int num_to_week(DateNumber n, char *text, int *dow, int *yday, int *week, int *year)
{
    int y, m, d;
    if (num_to_date(n, &y, &m, &d) != 0 || !date_valid(y, m, d)) return -1;
    int L = last_day_of_first_week(y);
    int yd = date_cumulative[date_row(y)][m - 1] + d;
    if (yday) *yday = yd;
    if (text) std::sprintf(text, "%02d01%02d", L, y % 100);
    // L is a Sunday, so yd == L must give 7, and 13 % 7 + 1 does. The 13 also keeps the dividend
    // positive when yd lies before L: for 1 January 2021 it is 1 - 10 + 13 = 4, giving 5, Friday.
    int iso = (yd - L + 13) % 7 + 1;   // 1 Monday .. 7 Sunday
    if (dow) *dow = date_wrap7(iso - base_l_d_o_f_w);

    // A week that begins on first_d_o_w takes the number of the ISO week of
    // the Monday it contains.
    long long anchor = n;
    if (first_d_o_w != 1) anchor = iso < first_d_o_w ? n + 1 - iso : n + 8 - iso;
    if (!year) {
        // Without a year to return, the number stays relative to the date's own year and may be 0
        // or an uncorrected 53. 1 January 2021 gives 4 / 7 = 0 here, but week 53 of 2020 when the
        // caller asks for the year.
        if (week) *week = (int)((yd + (anchor - n) - L + 13) / 7);
        return 0;
    }
    int ay, am, ad;
    // The Monday may lie past DATE_MAX, which num_to_date would refuse, so the unbounded split is
    // used.
    date_split(anchor, &ay, &am, &ad);
    int L2 = last_day_of_first_week(ay);
    int ayd = date_cumulative[date_row(ay)][am - 1] + ad;
    int w = (ayd - L2 + 13) / 7;
    // Day-of-year of 31 December is the table entry plus 31, so this is its weekday by the same
    // formula as iso. If it is Monday to Wednesday, the week belongs to the next year: 31 December
    // 2019 gives 372 % 7 + 1 = 2 and becomes week 1 of 2020.
    if (w == 53 && (date_cumulative[date_row(ay)][11] - L2 + 44) % 7 + 1 <= 3) {
        w = 1;
        ++ay;
    } else if (w == 0) {
        --ay;
        w = last_week_of_year(ay);
    }
    if (week) *week = w;
    *year = ay;
    return 0;
}

DateNumber week_to_num(int week, int year, int dow)
{
    if (week < 1 || year < 1 || dow < 1 || dow > 7) return -1;
    int iso = date_wrap7(dow + base_l_d_o_f_w);
    long long w = week;
    // Days from first_d_o_w to Sunday come before the Monday that numbers their week, so they lie
    // in the previous ISO week. This undoes the anchor step of num_to_week.
    if (first_d_o_w != 1 && iso >= first_d_o_w) w -= 1;
    // The Sunday of week 1 has iso 7 and w 1, where iso - 14 + 7 * w cancels to 0 and leaves L. A
    // week beyond the year's last is not refused but runs on into the following year, and results
    // past the calendar are cut to DATE_MAX.
    long long n = date_days_in_year(year - 1LL) + last_day_of_first_week(year) + iso - 14 + 7 * w;
    return (DateNumber)(n > DATE_MAX ? DATE_MAX : n);
}

void gregdate(const char *text, char *buf, int *dow, int *yday, int *week)
{
    int day = 0, month = 0, yy = 0;
    if (text) std::sscanf(text, "%2d%2d%2d", &day, &month, &yy);
    int year = yy >= 0 && yy <= 99 ? date_century(yy) : yy;
    // A null or unreadable text leaves day and month at 0 and ends here; buf is then not written.
    if (!date_valid(year, month, day)) {
        if (dow) *dow = 0;
        if (yday) *yday = 0;
        if (week) *week = 0;
        return;
    }
    int L = last_day_of_first_week(year);
    if (buf) std::sprintf(buf, "%02d01%02d", L, year % 100);
    int yd = date_cumulative[date_row(year)][month - 1] + day;
    if (yday) *yday = yd;
    // This week number ignores first_d_o_w and is not moved to a neighbouring year, so 010121
    // yields week 0.
    if (week) *week = (yd - L + 13) / 7;
    if (dow) *dow = date_wrap7((yd - L + 13) % 7 + 1 - base_l_d_o_f_w);
}

int w_to_dat(int week, int year, int dow, char *buf)
{
    // An invalid week makes week_to_num return -1, which format_date turns into six blanks. The
    // result is 6 either way, and buf needs 7 bytes.
    return format_date(week_to_num(week, year, dow), "DDMMYY", buf);
}

void set_first_day_of_week(int n)
{
    base_l_d_o_f_w = n;
    first_d_o_w = n + 1 > 7 ? n - 6 : n + 1;
}

// ---- texts ----------------------------------------------------------------------

DateNumber str_to_date(const char *text, const char *layout)
{
    if (!text || !*text || std::strcmp(text, "0") == 0) return 0;
    if (!layout) return -1;
    size_t tlen = std::strlen(text), pos = 0;
    struct tm today = {};
    bool have_today = false;
    // The clock is read at most once, and only if a part is missing, so all defaults come from one
    // moment. The record is copied because later time calls reuse it.
    auto now = [&]() -> const struct tm & {
        if (!have_today) {
            today = *al_getdate();
            have_today = true;
        }
        return today;
    };
    auto two_at = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    int day = 0, month = 0, year = 0;
    size_t llen = std::strlen(layout);
    for (size_t l = 0; l < llen;) {
        char c = layout[l];
        if (c != 'D' && c != 'M' && c != 'Y') {
            ++l;
            continue;
        }
        // The text holds digits only: separators in the layout are skipped without moving pos. A
        // part the text no longer reaches takes today's value, so "0503" with "DD.MM.YY" is 5
        // March of the current year.
        bool present = tlen - pos >= 2;
        size_t width = 2;
        if (c == 'D') {
            day = present ? two_at(pos) : now().tm_mday;
        } else if (c == 'M') {
            month = present ? two_at(pos) : now().tm_mon;
        } else {
            if (std::strncmp(layout + l, "YYYY", 4) == 0) width = 4;
            if (!present) {
                // The length of the whole text, not the layout, decides how many year digits are
                // read; width only says how far to move on in the layout.
                year = now().tm_year + 1900;
            } else if (tlen == 6) {
                year = date_century(two_at(pos));
            } else {
                // A four-digit year; three digits are no year at all.
                if (tlen - pos < 4) return -1;
                year = two_at(pos) * 100 + two_at(pos + 2);
                pos += 2;
            }
        }
        if (present) pos += 2;
        l += width < llen - l ? width : llen - l;
    }
    // A layout that lacks one of the three letters leaves that part at 0; for day or month this
    // check then fails.
    if (!date_valid(year, month, day)) return -1;
    return date_to_num(year, month, day);
}

int format_date(DateNumber n, const char *layout, char *buf)
{
    size_t len = std::strlen(layout);
    std::memset(buf, ' ', len);
    buf[len] = '\0';
    int year = 0, month = 0, day = 0;
    bool valid = num_to_date(n, &year, &month, &day) == 0;
    // Digits are written only inside the layout's own width.
    auto put = [&](size_t at, size_t width, int value) {
        char digits[16];
        std::snprintf(digits, sizeof digits, width == 4 ? "%04d" : "%02d", value);
        // For an invalid day number only the digits turn blank while separators stay, so day 0 in
        // "DD.MM.YY" gives "  .  .  ".
        for (size_t k = 0; k < width && at + k < len; ++k) buf[at + k] = valid ? digits[k] : ' ';
    };
    for (size_t i = 0; i < len;) {
        char c = layout[i];
        if (c == 'D') {
            put(i, 2, day);
            i += 2;
        } else if (c == 'M') {
            put(i, 2, month);
            i += 2;
        } else if (c == 'Y' && i + 2 < len && layout[i + 2] == 'Y') {
            put(i, 4, year);
            i += 4;
        } else if (c == 'Y') {
            put(i, 2, year % 100);
            i += 2;
        } else {
            buf[i] = c;
            ++i;
        }
    }
    return (int)len;
}

// ---- local time and UTC ------------------------------------------------------------

typedef time_t (*DateToValue)(struct tm *);
typedef struct tm *(*DateFromValue)(const time_t *);

static int date_frame(DateNumber *day_out, int *secs_out, DateNumber day, int secs, DateToValue to,
                      DateFromValue from)
{
    int y, m, d;
    if (num_to_date(day, &y, &m, &d) != 0) return 1;
    struct tm tm = {};
    tm.tm_year = y - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_hour = secs / 3600;
    tm.tm_min = secs % 3600 / 60;
    tm.tm_sec = secs % 60;
    // Minus one leaves it to the conversion to find out whether daylight saving time applies on
    // that day.
    tm.tm_isdst = -1;
    time_t t = to(&tm);
    // The value -1 doubles as the error mark, so the last second of 1969 UTC is reported as a
    // failure too.
    if (t == -1) return 1;
    struct tm *g = from(&t);
    if (!g) return 1;
    DateNumber n = date_to_num(g->tm_year + 1900, g->tm_mon + 1, g->tm_mday);
    if (n == -1) return 1;
    if (day_out) *day_out = n;
    if (secs_out) *secs_out = g->tm_hour * 3600 + g->tm_min * 60 + g->tm_sec;
    return 0;
}

int al_local_to_utc(DateNumber *day_out, int *secs_out, DateNumber day, int secs)
{
    return date_frame(day_out, secs_out, day, secs, vorn_mktime, vorn_gmtime);
}

int al_utc_to_local(DateNumber *day_out, int *secs_out, DateNumber day, int secs)
{
    return date_frame(day_out, secs_out, day, secs, vorn_timegm, vorn_localtime);
}

int al_pack_utc(int year, int month, int day, int hour, int minute, int second, UtcTime *t)
{
    // The day is checked against 31 only, not against the month's length; second may reach 61 to
    // admit leap seconds.
    if (year < 1970 || year > 2038 || month < 1 || month > 12 || day < 1 || day > 31 || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 61)
        return -1;
    struct tm tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    time_t value = vorn_timegm(&tm);   // refuses what does not fit 32 bits
    if (value == -1) return -1;
    if (t) *t = (UtcTime)value;
    return 0;
}

int al_unpack_utc(UtcTime t, int *year, int *month, int *day, int *hour, int *minute, int *second)
{
    if (t < 0) return -1;
    time_t value = t;
    struct tm *tm = vorn_gmtime(&value);
    if (!tm) return -1;
    if (year) *year = tm->tm_year + 1900;
    if (month) *month = tm->tm_mon + 1;
    if (day) *day = tm->tm_mday;
    if (hour) *hour = tm->tm_hour;
    if (minute) *minute = tm->tm_min;
    if (second) *second = tm->tm_sec;
    return 0;
}

// ---- current date -------------------------------------------------------------------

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

int dte(char *buf)
{
    struct tm *tm = al_getdate();
    // The text takes 12 characters and a terminator, so buf needs at least 13 bytes.
    std::sprintf(buf, "%02d%02d%02d%02d%02d%02d", tm->tm_mon, tm->tm_mday, tm->tm_year % 100, tm->tm_hour, tm->tm_min,
                 tm->tm_sec);
    return 12;
}
