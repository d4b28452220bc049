// Time formatting: `vorn_strftime` and `vorn_asctime` with the POSIX locale's
// names built in, working with the runtime's own time-zone state.
//
// Invariants: the expansion never writes at or beyond the caller's limit;
// every formatting run tracks how far it shows only two digits of the year
// (0 none .. 3 in all locales) and, on request by the environment, reports it.
#include "lib/tz/timefmt.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/tz/tz.h"

// Expands a format against a broken-down time by appending pieces at a cursor that stops at a
// fixed limit. `vorn_strftime` refreshes the zone state, then passes cursor, limit and warning
// level to `timefmt_fmt`, which calls itself for composite conversions such as %c or %D. The
// helpers return the new end of the text, and a cursor equal to the limit is the only sign of
// overflow, which `vorn_strftime` turns into 0. `vorn_asctime` shares none of this: it prints
// straight into its own static buffer.
struct TimeLocale {
    const char *mon[12];
    const char *month[12];
    const char *wday[7];
    const char *weekday[7];
    const char *X_fmt, *x_fmt, *c_fmt;
    const char *am, *pm;
    const char *date_fmt;
};

// The *_fmt strings are formats themselves and go back through `timefmt_fmt`, so none may contain
// the conversion that uses it, or the recursion would not end. %c nests twice: "%D %X" leads to
// "%m/%d/%y" and "%H:%M:%S".
static const TimeLocale C_time_locale = {
    .mon = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"},
    .month = {"January", "February", "March", "April", "May", "June", "July", "August", "September", "October",
              "November", "December"},
    .wday = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"},
    .weekday = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"},
    .X_fmt = "%H:%M:%S",
    .x_fmt = "%m/%d/%y",
    .c_fmt = "%D %X",
    .am = "AM",
    .pm = "PM",
    .date_fmt = "%a %b %e %H:%M:%S %Z %Y",
};

// The order matters: levels are compared with < and > so that a run keeps the most serious one
// found.
enum { IN_NONE, IN_SOME, IN_THIS, IN_ALL };

// Copies the terminator too when it fits but returns its position, so the next piece overwrites
// it. Text that does not fit is cut and ptlim comes back.
static char *timefmt_add(const char *str, char *pt, const char *ptlim)
{
    while (pt < ptlim && (*pt = *str++) != '\0') ++pt;
    return pt;
}

// A number as printf writes it with a minimum width, padded with zeros
// ("%0Nd") or blanks ("%Nd").
static char *timefmt_conv(long n, int width, char pad, char *pt, const char *ptlim)
{
    char digits[24];
    int len = 0;
    // Negating as unsigned keeps the most negative long defined, where -n would overflow.
    unsigned long v = n < 0 ? 0UL - (unsigned long)n : (unsigned long)n;
    do {
        digits[len++] = (char)('0' + v % 10);
        v /= 10;
    } while (v);
    int total = len + (n < 0);
    char buf[48];
    int k = 0;
    // Blanks go before the sign and zeros after it, as in printf: -5 in width 4 gives "  -5" or
    // "-005".
    if (pad == ' ')
        for (int i = total; i < width; ++i) buf[k++] = ' ';
    if (n < 0) buf[k++] = '-';
    if (pad == '0')
        for (int i = total; i < width; ++i) buf[k++] = '0';
    while (len) buf[k++] = digits[--len];
    for (int i = 0; i < k && pt < ptlim; ++i) *pt++ = buf[i];
    return pt;
}

static int timefmt_isleap(long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// The ISO 8601 week-based year and week of a record.
static void timefmt_iso_week(const struct tm *t, long *year_out, int *week_out)
{
    long year = t->tm_year + 1900L;
    int yday = t->tm_yday;
    int wday = t->tm_wday;
    int week;
    // Runs again only for days before week 1, recounted as days of the previous year. Friday 1
    // January 2021 (yday 0, wday 5) has bot 3, so it becomes day 366 of 2020; there bot is -2 and
    // the week is 1 + 368 / 7 = 53.
    for (;;) {
        int len = timefmt_isleap(year) ? 366 : 365;
        // Day of the year of the Monday of week 1 (may be negative).
        int bot = ((yday + 11 - wday) % 7) - 3;
        // Finds the Monday that starts week 1 of the next year, counted in days of this year:
        // shift by the year's length modulo 7, bring it back into -3..3, then add the length. Days
        // from there on belong to the next year, as with Monday 30 December 2024 (yday 364, top
        // 364).
        int top = bot - (len % 7);
        if (top < -3) top += 7;
        top += len;
        if (yday >= top) {
            ++year;
            week = 1;
            break;
        }
        if (yday >= bot) {
            week = 1 + (yday - bot) / 7;
            break;
        }
        --year;
        yday += timefmt_isleap(year) ? 366 : 365;
    }
    *year_out = year;
    *week_out = week;
}

static char *timefmt_fmt(const char *format, const struct tm *t, char *pt, const char *ptlim, int *warnp)
{
    const TimeLocale *L = &C_time_locale;
    for (; *format; ++format) {
        if (*format == '%') {
        label:
            // A case that ends in `continue` has written its output; one that ends in `break`
            // falls through to the copy of *format below.
            switch (*++format) {
            case '\0':
                // A lone % at the end is copied as it stands. Stepping back also lets the loop's
                // own increment land on the terminator instead of passing it.
                --format;
                break;
            case 'A':
                pt = timefmt_add(t->tm_wday < 0 || t->tm_wday > 6 ? "?" : L->weekday[t->tm_wday], pt, ptlim);
                continue;
            case 'a':
                pt = timefmt_add(t->tm_wday < 0 || t->tm_wday > 6 ? "?" : L->wday[t->tm_wday], pt, ptlim);
                continue;
            case 'B':
                pt = timefmt_add(t->tm_mon < 0 || t->tm_mon > 11 ? "?" : L->month[t->tm_mon], pt, ptlim);
                continue;
            case 'b':
            case 'h':
                pt = timefmt_add(t->tm_mon < 0 || t->tm_mon > 11 ? "?" : L->mon[t->tm_mon], pt, ptlim);
                continue;
            case 'C':
                pt = timefmt_conv((t->tm_year + 1900L) / 100, 2, '0', pt, ptlim);
                continue;
            case 'c':
                pt = timefmt_fmt(L->c_fmt, t, pt, ptlim, warnp);
                // With the built-in c_fmt the level is already IN_ALL here, through %D and %y;
                // this matters only for a c_fmt without a two-digit year.
                if (*warnp < IN_SOME) *warnp = IN_SOME;
                continue;
            case 'D':
                pt = timefmt_fmt("%m/%d/%y", t, pt, ptlim, warnp);
                continue;
            case 'd':
                pt = timefmt_conv(t->tm_mday, 2, '0', pt, ptlim);
                continue;
            case 'E':
            case 'O':
                // The modifiers have no effect: the jump reads the next character as the
                // conversion, so %Ey equals %y.
                goto label;
            case 'e':
                pt = timefmt_conv(t->tm_mday, 2, ' ', pt, ptlim);
                continue;
            case 'G':
            case 'g':
            case 'V': {
                long year;
                int week;
                timefmt_iso_week(t, &year, &week);
                // All three use the week-based year, which can differ from tm_year near 1 January.
                // Only %g drops the century, so only it raises the warning level.
                if (*format == 'V') {
                    pt = timefmt_conv(week, 2, '0', pt, ptlim);
                } else if (*format == 'g') {
                    *warnp = IN_ALL;
                    pt = timefmt_conv(year % 100, 2, '0', pt, ptlim);
                } else {
                    pt = timefmt_conv(year, 4, '0', pt, ptlim);
                }
                continue;
            }
            case 'H':
                pt = timefmt_conv(t->tm_hour, 2, '0', pt, ptlim);
                continue;
            case 'I':
                // Hours 0 and 12 both show as 12.
                pt = timefmt_conv(t->tm_hour % 12 ? t->tm_hour % 12 : 12, 2, '0', pt, ptlim);
                continue;
            case 'j':
                pt = timefmt_conv(t->tm_yday + 1, 3, '0', pt, ptlim);
                continue;
            case 'k':
                pt = timefmt_conv(t->tm_hour, 2, ' ', pt, ptlim);
                continue;
            case 'l':
                pt = timefmt_conv(t->tm_hour % 12 ? t->tm_hour % 12 : 12, 2, ' ', pt, ptlim);
                continue;
            case 'M':
                pt = timefmt_conv(t->tm_min, 2, '0', pt, ptlim);
                continue;
            case 'm':
                pt = timefmt_conv(t->tm_mon + 1, 2, '0', pt, ptlim);
                continue;
            case 'n':
                pt = timefmt_add("\n", pt, ptlim);
                continue;
            case 'p':
                pt = timefmt_add(t->tm_hour >= 12 ? L->pm : L->am, pt, ptlim);
                continue;
            case 'R':
                pt = timefmt_fmt("%H:%M", t, pt, ptlim, warnp);
                continue;
            case 'r':
                pt = timefmt_fmt("%I:%M:%S %p", t, pt, ptlim, warnp);
                continue;
            case 'S':
                pt = timefmt_conv(t->tm_sec, 2, '0', pt, ptlim);
                continue;
            case 's': {
                // `vorn_mktime` takes a writable record, so it gets a copy and the caller's stays
                // unchanged.
                struct tm copy = *t;
                pt = timefmt_conv((long)vorn_mktime(&copy), 1, '0', pt, ptlim);
                continue;
            }
            case 'T':
                pt = timefmt_fmt("%H:%M:%S", t, pt, ptlim, warnp);
                continue;
            case 't':
                pt = timefmt_add("\t", pt, ptlim);
                continue;
            case 'U':
                // Weeks start on Sunday and days before the first one are week 0. In 2021, Friday
                // 1 January gives (0 + 7 - 5) / 7 = 0 and Sunday 3 January gives (2 + 7 - 0) / 7 =
                // 1.
                pt = timefmt_conv((t->tm_yday + 7 - t->tm_wday) / 7, 2, '0', pt, ptlim);
                continue;
            case 'u':
                pt = timefmt_conv(t->tm_wday == 0 ? 7 : t->tm_wday, 1, '0', pt, ptlim);
                continue;
            case 'v':
                pt = timefmt_fmt("%e-%b-%Y", t, pt, ptlim, warnp);
                continue;
            case 'W':
                // Same count with Monday as day 0 and Sunday as day 6, so Sunday 3 January 2021 is
                // still week 0: (2 + 7 - 6) / 7.
                pt = timefmt_conv((t->tm_yday + 7 - (t->tm_wday ? t->tm_wday - 1 : 6)) / 7, 2, '0', pt, ptlim);
                continue;
            case 'w':
                pt = timefmt_conv(t->tm_wday, 1, '0', pt, ptlim);
                continue;
            case 'X':
                pt = timefmt_fmt(L->X_fmt, t, pt, ptlim, warnp);
                continue;
            case 'x': {
                // A separate level keeps this expansion apart from the rest of the format.
                // Two-digit years found in x_fmt come from the locale's choice, so IN_ALL is
                // lowered to IN_THIS before merging, and a higher level already recorded stays.
                int warn2 = IN_SOME;
                pt = timefmt_fmt(L->x_fmt, t, pt, ptlim, &warn2);
                if (warn2 == IN_ALL) warn2 = IN_THIS;
                if (warn2 > *warnp) *warnp = warn2;
                continue;
            }
            case 'Y':
                pt = timefmt_conv(t->tm_year + 1900L, 4, '0', pt, ptlim);
                continue;
            case 'y':
                *warnp = IN_ALL;
                pt = timefmt_conv((t->tm_year + 1900L) % 100, 2, '0', pt, ptlim);
                continue;
            case 'Z':
                // The flag is an index into `vorn_tzname`, so any value but 0 or 1, such as -1 for
                // unknown, shows "?".
                pt = timefmt_add(t->tm_isdst == 0 || t->tm_isdst == 1 ? vorn_tzname[t->tm_isdst] : "?", pt, ptlim);
                continue;
            case '+':
                pt = timefmt_fmt(L->date_fmt, t, pt, ptlim, warnp);
                continue;
            case '%':
            // An unknown conversion loses its % and shows its letter: "%Q" gives "Q".
            default:
                break;
            }
        }
        // Equality is enough, since no helper moves the cursor past ptlim.
        if (pt == ptlim) break;
        *pt++ = *format;
    }
    return pt;
}

size_t vorn_strftime(char *s, size_t maxsize, const char *format, const struct tm *tm)
{
    // Must precede the expansion, because %Z reads `vorn_tzname`.
    vorn_tzset();
    int warn = IN_NONE;
    char *p = timefmt_fmt(format ? format : "%c", tm, s, s + maxsize, &warn);
    if (warn != IN_NONE && std::getenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS")) {
        std::fprintf(stderr, "\n");
        if (format)
            std::fprintf(stderr, "strftime format \"%s\" ", format);
        else
            std::fprintf(stderr, "NULL strftime format ");
        std::fprintf(stderr, "yields only two digits of years in ");
        std::fprintf(stderr, "%s", warn == IN_SOME ? "some locales" : warn == IN_THIS ? "the current locale" : "all locales");
        std::fprintf(stderr, "\n");
    }
    // A full buffer has no room for the terminator: "%T" yields 8 characters, so maxsize 8 returns
    // 0 and 9 returns 8. The buffer may then hold cut, unterminated text. An empty expansion also
    // returns 0.
    if (p == s + maxsize) return 0;
    *p = '\0';
    return (size_t)(p - s);
}

// The next call overwrites the result, so a caller that needs two texts must copy the first.
char *vorn_asctime(const struct tm *tm)
{
    static const char wday_name[] = "SunMonTueWedThuFriSat";
    static const char mon_name[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    // Room for any year an int can hold, not just four digits.
    static char result[64];
    // The names are packed without separators, three characters each: wday 4 starts at offset 12,
    // "Thu". The "%.3s" below is what ends each name.
    const char *wn = tm->tm_wday < 0 || tm->tm_wday > 6 ? "???" : wday_name + 3 * tm->tm_wday;
    const char *mn = tm->tm_mon < 0 || tm->tm_mon > 11 ? "???" : mon_name + 3 * tm->tm_mon;
    std::snprintf(result, sizeof result, "%.3s %.3s%3d %02d:%02d:%02d %ld\n", wn, mn, tm->tm_mday, tm->tm_hour,
                  tm->tm_min, tm->tm_sec, tm->tm_year + 1900L);
    return result;
}
