// Tests of the time formatting: every conversion against the system
// library's strftime in the C locale where the two agree, the conversions of
// our own (%c, %v, %+, %Z, %s), the limit of the output, the two-digit-year
// warning and asctime.
#include "lib/tz/timefmt.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "lib/al_1/tests/fork_child.h"
#include "lib/tz/tz.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

// Formats broken-down times with vorn_strftime and compares the text with the system's strftime or
// with fixed strings. The helper turns a return of 0 into "<0>", so that a refused or empty result
// cannot pass for text. Cases that change the time zone or the environment, or that look at
// standard error, run in a child process, which leaves the test process as it was.
static std::string ours(const char *format, const struct tm &tm, size_t size = 256)
{
    char buf[256];
    size_t n = vorn_strftime(buf, size, format, &tm);
    return n ? std::string(buf, n) : std::string("<0>");
}

TEST(TimeFormat, ConversionsAgreeWithTheSystemLibrary)
{
    VseRoot root;
    // The system's strftime follows LC_TIME, so names and the %c family are comparable just in a
    // fixed locale.
    std::setlocale(LC_TIME, "C");
    static const char *const formats[] = {
        "%a %A %b %B %h", "%C %d %D %e", "%G %g %V", "%H %I %j %k %l", "%m %M %n %p", "%R %r %S %t %T",
        "%u %U %w %W", "%x %X %y %Y", "%Ey %Od %%", "plain text",
    };
    // Counts mismatches to stop after ten reports; a broken conversion would otherwise fail at
    // tens of thousands of instants.
    int bad = 0;
    // The system library pads no year below 1000 to four digits, so the
    // comparison covers 1000..9999 in a prime step, plus the days around
    // every new year of 1990..2030 (where the ISO week-year changes).
    auto check = [&](long long t) {
        time_t v = (time_t)t;
        struct tm tm;
        gmtime_r(&v, &tm);
        for (const char *f : formats) {
            char want[256];
            size_t n = strftime(want, sizeof want, f, &tm);
            std::string got = ours(f, tm);
            if (got != std::string(want, n) && bad++ < 10)
                ADD_FAILURE() << "\"" << f << "\" at " << t << ": ours \"" << got << "\", system \"" << want << "\"";
        }
    };
    // The bounds are the first seconds of the years 1000 and 10000. A step is 90 days and about
    // half an hour, so the roughly 36,500 instants move through the times of day as well as the
    // seasons.
    for (long long t = -30610224000LL; t < 253402300800LL; t += 7777777) check(t);
    for (int y = 1990; y <= 2030; ++y)
        for (int d = -10; d <= 10; ++d) {
            struct tm tm = {};
            tm.tm_year = y - 1900;
            // Runs from -9 to 11; timegm normalises it, so -9 is 22 December of the year before
            // and 11 is 11 January.
            tm.tm_mday = 1 + d;
            // An afternoon hour makes the 12-hour and 24-hour conversions differ: 01 PM against
            // 13.
            tm.tm_hour = 13;
            check(timegm(&tm));
        }
}

TEST(TimeFormat, OwnConversions)
{
    struct tm tm = {};
    tm.tm_year = 106;   // Friday 6 October 2006 12:08:53
    tm.tm_mon = 9;
    tm.tm_mday = 6;
    tm.tm_hour = 12;
    tm.tm_min = 8;
    tm.tm_sec = 53;
    tm.tm_wday = 5;
    // Counted from 0: 273 days up to the end of September plus 6 is the 279th day.
    tm.tm_yday = 278;
    tm.tm_isdst = 0;
    VseRoot root;   // no zone files: UTC named "GMT"
    auto r = in_child([&] {
        vorn_timezone_set("No/Zone");
        // Besides the own conversions this covers odd formats: a lone "%E" gives "E", an unknown
        // "%q" gives "q", and a "%" at the end stays.
        for (const char *f : {"%c", "%v", "%+", "%Z", "%s", "%E", "%q%", "%Y %C %G"}) std::printf("[%s]", ours(f, tm).c_str());
        struct tm odd = tm;
        // One past the last valid weekday (6) and month (11), and an unknown summer-time flag:
        // each must give "?" instead of reading beyond a name table.
        odd.tm_isdst = -1;
        odd.tm_wday = 7;
        odd.tm_mon = 12;
        std::printf("[%s]", ours("%Z %a %A %b %B", odd).c_str());
        // A null format acts as "%c", as the last bracket of the expected text shows.
        std::printf("[%s]", ours(nullptr, tm).c_str());
        return 0;
    });
    EXPECT_EQ(r.out, "[10/06/06 12:08:53][ 6-Oct-2006][Fri Oct  6 12:08:53 GMT 2006][GMT][1160136533][E][q%][2006 20 2006]"
                     "[? ? ? ? ?][10/06/06 12:08:53]");
}

TEST(TimeFormat, OutputThatDoesNotFitGivesZero)
{
    struct tm tm = {};
    tm.tm_year = 106;
    char buf[8];
    std::memset(buf, '#', sizeof buf);
    EXPECT_EQ(vorn_strftime(buf, 4, "%Y", &tm), 0u) << "four characters and the terminator need five";
    // The four digits are in the buffer without a terminator, so after a return of 0 its content
    // must not be used as a string.
    EXPECT_EQ(std::string(buf, 5), "2006#") << "nothing written at or beyond the limit";
    EXPECT_EQ(vorn_strftime(buf, 5, "%Y", &tm), 4u);
    EXPECT_STREQ(buf, "2006");
    EXPECT_EQ(vorn_strftime(buf, 3, "abc", &tm), 0u);
    EXPECT_EQ(vorn_strftime(buf, 0, "", &tm), 0u);
    // Since 0 also stands for an empty result, a caller cannot tell it from a lack of room by the
    // return value.
    EXPECT_EQ(vorn_strftime(buf, 1, "", &tm), 0u) << "an empty expansion gives 0 as well";
}

TEST(TimeFormat, TwoDigitYearWarning)
{
    struct Case { const char *format; const char *want; };
    static const Case cases[] = {
        {"%c", "\nstrftime format \"%c\" yields only two digits of years in all locales\n"},
        {"%x", "\nstrftime format \"%x\" yields only two digits of years in the current locale\n"},
        {"%D", "\nstrftime format \"%D\" yields only two digits of years in all locales\n"},
        {"%g", "\nstrftime format \"%g\" yields only two digits of years in all locales\n"},
        {"%Y %G", ""},
        {nullptr, "\nNULL strftime format yields only two digits of years in all locales\n"},
    };
    VseRoot root;
    for (const Case &c : cases) {
        auto r = in_child([&] {
            struct tm tm = {};
            char buf[64];
            // The first call runs before the variable is set and has to stay silent; as the
            // expected text holds the warning once, a warning from both calls would fail.
            vorn_strftime(buf, sizeof buf, c.format, &tm);
            setenv("CHECK_STRFTIME_FORMATS_FOR_TWO_DIGIT_YEARS", "1", 1);
            vorn_strftime(buf, sizeof buf, c.format, &tm);
            return 0;
        });
        EXPECT_EQ(r.err, c.want) << (c.format ? c.format : "null");
    }
}

TEST(TimeFormat, Asctime)
{
    struct tm tm = {};
    tm.tm_year = 70;
    tm.tm_mday = 1;
    tm.tm_wday = 4;
    EXPECT_STREQ(vorn_asctime(&tm), "Thu Jan  1 00:00:00 1970\n");
    tm.tm_mon = 12;
    tm.tm_wday = -1;
    // Adding 1900 gives 2147485547, more than an int holds, so the sum has to be made in a wider
    // type.
    tm.tm_year = 2147483647;   // a year far beyond four digits still fits the buffer
    EXPECT_STREQ(vorn_asctime(&tm), "??? ???  1 00:00:00 2147485547\n");
}
