// Tests of the Gregorian dates and UTC times: day numbers and ISO weeks
// against std::chrono over the years 1 to 9999, the week configuration, the
// fixed-width texts, packed UTC times and the local/UTC frame conversion.
#include "lib/al_1/date.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/tz/tz.h"
#include "tests/support/vse_root.h"

using namespace std::chrono;
using vse_test::in_child;
using vse_test::VseRoot;

// Day number of 1 January 1970, counted from 1 January of year 1 as day 1.
static const int kEpochDay = 719163;

// Turns a day number into a chrono date by moving the origin: day 719163 becomes 0 days since
// 1970, and day 1 becomes 1 January of year 1.
static year_month_day ymd_of(DateNumber n) { return year_month_day{sys_days{days{n - kEpochDay}}}; }

TEST(DateNumbers, AgreeWithChronoFromYear1To9999)
{
    EXPECT_EQ(date_to_num(1970, 1, 1), kEpochDay);
    // The loop gives up after five mismatches. A basic mistake would otherwise report a failure
    // for millions of days.
    int bad = 0;
    for (DateNumber n = 1; n <= DATE_MAX && bad < 5; ++n) {
        int y = 0, m = 0, d = 0;
        ASSERT_EQ(num_to_date(n, &y, &m, &d), 0) << n;
        year_month_day want = ymd_of(n);
        if (y != (int)want.year() || m != (int)(unsigned)want.month() || d != (int)(unsigned)want.day() ||
            date_to_num(y, m, d) != n) {
            ++bad;
            ADD_FAILURE() << "day " << n << ": " << y << "-" << m << "-" << d;
        }
    }
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(num_to_date(1, &y, &m, &d), 0);
    // Year, month and day are packed into one decimal number, so 1 January of year 1 becomes 10101
    // and a single comparison covers the three values.
    EXPECT_EQ(y * 10000 + m * 100 + d, 10101);
    EXPECT_EQ(num_to_date(DATE_MAX, &y, &m, &d), 0);
    EXPECT_EQ(y * 10000 + m * 100 + d, 99991231);
    // The three outputs start at 7, so their sum stays 21 if the two refused calls write nothing.
    y = m = d = 7;
    EXPECT_EQ(num_to_date(0, &y, &m, &d), -1);
    EXPECT_EQ(num_to_date(DATE_MAX + 1, &y, &m, &d), -1);
    EXPECT_EQ(y + m + d, 21) << "outputs untouched on failure";
}

TEST(DateNumbers, InvalidDates)
{
    // The cases cover the leap year rule: 1900 is divisible by 100 but not by 400 and has no 29
    // February, while 2000 and 2004 have one. Invalid dates give -1, which cannot be mistaken for
    // a day number because those start at 1.
    struct Case { int y, m, d; DateNumber want; };
    static const Case cases[] = {
        {2006, 10, 6, 732590}, {1900, 2, 29, -1}, {2000, 2, 29, 730179}, {2001, 2, 29, -1}, {2004, 2, 29, 731640},
        {2006, 0, 1, -1},      {2006, 13, 1, -1}, {2006, 4, 31, -1},     {2006, 1, 0, -1},  {1, 1, 1, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(date_to_num(c.y, c.m, c.d), c.want) << c.y << "-" << c.m << "-" << c.d;
}

// ISO 8601 week and week-year of a day, from chrono: the week holds its Thursday.
static void iso_week(DateNumber n, int *week, int *year)
{
    sys_days day{days{n - kEpochDay}};
    unsigned iso = weekday{day}.iso_encoding();
    // Moves to the Thursday of the same Monday-based week; its year is the week-year. For
    // Saturday, 1 January 2005, that is 30 December 2004, 364 days after 1 January, and 364 / 7 +
    // 1 gives week 53 of 2004.
    sys_days thursday = day + days{4 - (int)iso};
    year_month_day t{thursday};
    sys_days jan1{t.year() / January / 1};
    *week = (int)((thursday - jan1).count() / 7) + 1;
    *year = (int)t.year();
}

TEST(DateWeeks, DefaultConfigurationIsIsoWeekNumbering)
{
    int bad = 0;
    for (DateNumber n = 1; n <= DATE_MAX && bad < 5; ++n) {
        int dow, yday, week, wyear;
        // The text output is optional and is left out here. Both directions are tested: the parts
        // must match chrono, and week, week-year and day of week must lead back to the same day
        // number.
        ASSERT_EQ(num_to_week(n, nullptr, &dow, &yday, &week, &wyear), 0);
        int want_week, want_year;
        iso_week(n, &want_week, &want_year);
        sys_days day{days{n - kEpochDay}};
        year_month_day ymd{day};
        int want_yday = (int)(day - sys_days{ymd.year() / January / 1}).count() + 1;
        int want_dow = (int)weekday{day}.c_encoding() + 1;   // 1 Sunday .. 7 Saturday
        if (week != want_week || wyear != want_year || yday != want_yday || dow != want_dow ||
            week_to_num(week, wyear, dow) != n) {
            ++bad;
            ADD_FAILURE() << "day " << n << ": week " << week << "/" << wyear << " dow " << dow << " yday " << yday;
        }
    }
}

TEST(DateWeeks, EveryConfigurationRoundTrips)
{
    // The first day of the week is a setting of the whole process, so it is changed in a child and
    // the other tests keep the default.
    auto r = in_child([] {
        int bad = 0;
        for (int first = 1; first <= 7; ++first) {
            set_first_day_of_week(first);
            // A step of 3 saves time and still reaches each day of the week, because 3 and 7 have
            // no common factor.
            for (DateNumber n = 1; n <= DATE_MAX; n += 3) {
                int dow, yday, week, wyear;
                num_to_week(n, nullptr, &dow, &yday, &week, &wyear);
                // The week begins on the configured day: its day-of-week number is 1.
                int iso = (int)weekday{sys_days{days{n - kEpochDay}}}.iso_encoding();
                // Adding 13 keeps the dividend positive before the remainder is taken. The
                // settings count oddly: 6 starts the week on Sunday and 7 on Monday. With 6, a
                // Sunday (ISO 7) gives (7 - 6 + 13) % 7 + 1 = 1.
                int want_dow = (iso - first + 13) % 7 + 1;
                // The counter goes up for each mismatch, but no more than five are printed, so the
                // final number is still the true total.
                if ((week_to_num(week, wyear, dow) != n || dow != want_dow) && bad++ < 5)
                    std::printf("config %d day %d: week %d/%d dow %d\n", first, n, week, wyear, dow);
            }
        }
        std::printf("bad %d", bad);
        return 0;
    });
    EXPECT_EQ(r.out, "bad 0");
}

TEST(DateWeeks, EdgeCases)
{
    // The result is the day in January on which week 1 ends. 1 January 2004 was a Thursday, so its
    // week counts and ends on Sunday the 4th. In 2005 it was a Saturday, so week 1 runs from the
    // 3rd to the 9th.
    EXPECT_EQ(last_day_of_first_week(2004), 4);
    EXPECT_EQ(last_day_of_first_week(2005), 9);
    EXPECT_EQ(last_day_of_first_week(2010), 10);
    EXPECT_EQ(last_day_of_first_week(0), -1);
    EXPECT_EQ(last_week_of_year(2004), 53);
    EXPECT_EQ(last_week_of_year(2009), 53);
    EXPECT_EQ(last_week_of_year(2005), 52);

    auto r = in_child([] {
        char text[16] = "";
        int dow, yday, week, wyear = 0;
        DateNumber jan1 = date_to_num(2005, 1, 1), jan2 = date_to_num(2005, 1, 2);
        // The text is not the date asked for but the last day of the calendar year's first week,
        // here 9 January 2005 as 090105.
        num_to_week(jan1, text, &dow, &yday, &week, &wyear);
        std::printf("%s %d %d %d %d|", text, dow, yday, week, wyear);
        // Without a place for the week-year, the week is counted within the calendar year. Days
        // before week 1 then get 0 instead of 53, since nothing could tell the caller that 53
        // belongs to the year before.
        num_to_week(jan1, nullptr, &dow, &yday, &week, nullptr);
        std::printf("%d|", week);
        std::printf("%d|", week_to_num(1, 2005, 2) == date_to_num(2005, 1, 3));
        std::printf("%d %d %d|", week_to_num(0, 2005, 1), week_to_num(1, 0, 1), week_to_num(1, 2005, 8));
        // A week far past the end of the last supported year is held at the highest day number
        // instead of being refused. Week 0, year 0 and day 8 in the line above do give -1.
        std::printf("%d|", week_to_num(60, 9999, 7) == DATE_MAX);
        set_first_day_of_week(6);   // weeks from Sunday
        // With Sunday as first day, 2 January 2005 opens week 1, while the Saturday before it is
        // day 7 of the last week of 2004.
        num_to_week(jan2, nullptr, &dow, &yday, &week, &wyear);
        std::printf("%d %d %d|", dow, week, wyear);
        num_to_week(jan1, nullptr, &dow, &yday, &week, &wyear);
        std::printf("%d %d %d|", dow, week, wyear);
        std::printf("%d", num_to_week(0, nullptr, &dow, &yday, &week, &wyear));
        return 0;
    });
    EXPECT_EQ(r.out, "090105 7 1 53 2004|0|1|-1 -1 -1|1|1 1 2005|7 53 2004|-1");
}

TEST(DateWeeks, Gregdate)
{
    // The expected text lists the last day of the year's first week, then day of week, day of year
    // and week.
    struct Case { const char *text; const char *want; };
    static const Case cases[] = {
        {"290200", "090100 3 60 9"},   // 29 February 2000, a Tuesday
        {"290201", "- 0 0 0"},
        {"010105", "090105 7 1 0"},    // week counted in the calendar year: 0
        {"311204", "040104 6 366 53"},
        {"010150", "080150 1 1 0"},    // two-digit years 50..99 are 1950..1999
        {"010149", "100149 6 1 0"},    // 00..49 are 2000..2049
        {"311305", "- 0 0 0"},
    };
    for (const Case &c : cases) {
        // The start values tell two failures apart: an invalid date leaves the text as "-" but
        // sets the three numbers to 0, so -9 in the result would mean they were not written.
        char buf[16] = "-";
        int dow = -9, yday = -9, week = -9;
        gregdate(c.text, buf, &dow, &yday, &week);
        char got[64];
        std::snprintf(got, sizeof got, "%s %d %d %d", buf, dow, yday, week);
        EXPECT_STREQ(got, c.want) << c.text;
    }
    char buf[16];
    // Day 2 of week 1 is a Monday in the default configuration, where Sunday is day 1. The return
    // value is the length of the text.
    EXPECT_EQ(w_to_dat(1, 2005, 2, buf), 6);
    EXPECT_STREQ(buf, "030105");
}

TEST(DateTexts, StrToDate)
{
    VseRoot root;   // today's date is read in local time: no zone files, UTC
    set_vse(root.root().c_str());
    auto r = in_child([] {
        struct Case { const char *text, *layout; int y, m, d; };
        // The month is used below as 1 to 12 without adding one, as al_getdate delivers it that
        // way, unlike the C library. The year still counts from 1900.
        struct tm today = *al_getdate();
        int ty = today.tm_year + 1900, tm = today.tm_mon;
        const Case cases[] = {
            {"311205", "DDMMYY", 2005, 12, 31},   // two digits: 00..49 are 20xx
            {"311250", "DDMMYY", 1950, 12, 31},
            {"31122005", "DDMMYY", 2005, 12, 31},
            {"20061006", "YYYYMMDD", 2006, 10, 6},
            {"061006", "YYMMDD", 2006, 10, 6},
            {"311205", "DD.MM.YY", 2005, 12, 31},   // other layout characters take no text
            {"01", "DDMMYY", ty, tm, 1},            // month and year from today
        };
        for (const Case &c : cases) {
            DateNumber want = date_to_num(c.y, c.m, c.d);
            DateNumber got = str_to_date(c.text, c.layout);
            if (got != want) std::printf("%s/%s: %d, not %d\n", c.text, c.layout, got, want);
        }
        // An empty text and "0" mean no date and give 0, which is not an error. A month 13, a 29
        // February in a common year, a length that fits no layout and a layout without date
        // letters give -1.
        std::printf("%d %d %d %d %d %d", str_to_date("0", "DDMMYY"), str_to_date("", "DDMMYY"),
                    str_to_date("311305", "DDMMYY"), str_to_date("290201", "DDMMYY"),
                    str_to_date("3112200", "DDMMYY"), str_to_date("311205", "--"));
        return 0;
    });
    EXPECT_EQ(r.out, "0 0 -1 -1 -1 -1");
}

TEST(DateTexts, FormatDate)
{
    // Numbers outside the valid range, such as -5, 0 and DATE_MAX + 1, blank the date letters but
    // keep the other characters, so the width never changes. A field too short for its value takes
    // the leading digits: "D" gives "0" for day 06.
    struct Case { DateNumber n; const char *layout; const char *want; };
    static const Case cases[] = {
        {-5, "DD-MM-YYYY", "  -  -    "}, {732590, "DD-MM-YYYY", "06-10-2006"}, {732590, "YYMMDD", "061006"},
        {732590, "MM/DD/YY", "10/06/06"},  {1, "YYYY", "0001"},                 {0, "DDMMYY", "      "},
        {732590, "D", "0"},                 {732590, "YYY", "200"},             // digits stay inside the layout
        {DATE_MAX + 1, "x DD", "x   "},
    };
    for (const Case &c : cases) {
        char buf[32];
        // The filler makes stray writes visible. The terminator belongs at buf[len], so the byte
        // after it must still be '#'.
        std::memset(buf, '#', sizeof buf);
        int len = format_date(c.n, c.layout, buf);
        EXPECT_STREQ(buf, c.want) << c.n << " " << c.layout;
        EXPECT_EQ(len, (int)std::strlen(c.layout));
        EXPECT_EQ(buf[len + 1], '#') << "nothing written beyond the layout";
    }
}

// ---- UTC times ---------------------------------------------------------------------

TEST(DateUtc, PackAndUnpack)
{
    VseRoot root;
    set_vse(root.root().c_str());
    // The value 99 is a marker. It shows here that 0 is really written for the start of 1970, and
    // later that none of the refused calls touched the output.
    UtcTime t = 99;
    EXPECT_EQ(al_pack_utc(1970, 1, 1, 0, 0, 0, &t), 0);
    EXPECT_EQ(t, 0);
    EXPECT_EQ(al_pack_utc(2038, 1, 19, 3, 14, 7, &t), 0);
    EXPECT_EQ(t, 2147483647);
    t = 99;
    EXPECT_EQ(al_pack_utc(2038, 1, 19, 3, 14, 8, &t), -1) << "beyond 32 bits: refused, not wrapped";
    EXPECT_EQ(al_pack_utc(2039, 1, 1, 0, 0, 0, &t), -1);
    EXPECT_EQ(al_pack_utc(1969, 12, 31, 0, 0, 0, &t), -1);
    EXPECT_EQ(al_pack_utc(2006, 13, 1, 0, 0, 0, &t), -1);
    EXPECT_EQ(al_pack_utc(2006, 1, 1, 24, 0, 0, &t), -1);
    EXPECT_EQ(al_pack_utc(2006, 1, 1, 0, 0, 62, &t), -1);
    EXPECT_EQ(t, 99);
    // A day up to 31 is accepted for any month and carried over, so this differs from date_to_num,
    // which refuses 31 April.
    EXPECT_EQ(al_pack_utc(2006, 4, 31, 0, 0, 0, &t), 0);   // carried into 1 May
    EXPECT_EQ(t, 1146441600);

    int y, mo, d, h, mi, s;
    EXPECT_EQ(al_unpack_utc(-1, &y, &mo, &d, &h, &mi, &s), -1);
    // Every packed value agrees with chrono, and unpacks to itself.
    int bad = 0;
    // The step is one day and 13 seconds, so the time of day moves on with each round and passes
    // through the whole day several times. The wide counter type is needed because the last
    // addition goes beyond 32 bits.
    for (long long v = 0; v <= INT32_MAX && bad < 5; v += 86413) {
        sys_seconds when{seconds{v}};
        sys_days day = floor<days>(when);
        year_month_day ymd{day};
        hh_mm_ss hms{when - day};
        ASSERT_EQ(al_unpack_utc((UtcTime)v, &y, &mo, &d, &h, &mi, &s), 0);
        UtcTime back = 0;
        if (y != (int)ymd.year() || mo != (int)(unsigned)ymd.month() || d != (int)(unsigned)ymd.day() ||
            h != hms.hours().count() || mi != hms.minutes().count() || s != hms.seconds().count() ||
            al_pack_utc(y, mo, d, h, mi, s, &back) != 0 || back != v) {
            ++bad;
            ADD_FAILURE() << v;
        }
    }
}

// A zone one hour east of UTC with summer time 2020-03-29 01:00 UTC to
// 2020-10-25 01:00 UTC, as a version-1 zone file.
static std::string central_zone(void)
{
    // After the four-letter mark come the version byte, zero for version 1, and 15 unused bytes.
    std::string out = "TZif" + std::string(16, '\0');
    // Numbers in a zone file are stored with the highest byte first, whatever the order of the
    // machine.
    auto put32 = [&](uint32_t v) {
        for (int shift = 24; shift >= 0; shift -= 8) out += (char)(v >> shift & 0xff);
    };
    // The counts must match the data that follows: two UTC and two standard-time indicators, no
    // leap seconds, two changes, two kinds of local time and nine bytes of names. A reader finds
    // each part by these numbers, so adding a change means adjusting them too.
    for (uint32_t c : {2u, 2u, 0u, 2u, 2u, 9u}) put32(c);
    put32(1585443600);
    put32(1603587600);
    // One index per change: the first switches to kind 1, summer time, the second back to kind 0.
    out += '\1';
    out += '\0';
    // Each kind has its offset in seconds, a summer time flag and the position of its name.
    // Position 4 is where "CEST" starts, behind "CET" and its zero byte. The lengths are given
    // explicitly because these strings contain zeros.
    put32(3600);
    out += std::string("\0\0", 2);
    put32(7200);
    out += std::string("\1\4", 2);
    out += std::string("CET\0CEST\0", 9);
    out += std::string(4, '\0');
    return out;
}

TEST(DateUtc, LocalAndUtcFrames)
{
    VseRoot root;
    set_vse(root.root().c_str());
    root.write("lib/zoneinfo/Test/Central", central_zone());
    auto r = in_child([] {
        vorn_timezone_set("Test/Central");
        // The first field chooses the direction: 1 converts local to UTC, 0 the other way. The
        // time is given as seconds since midnight.
        struct Case { int local; DateNumber day; int secs; };
        // Worked through: 14:00 in July is 50400 - 7200 = 43200. Half past midnight in January is
        // 1800 - 3600, which borrows a day and gives 84600 on 31 December. 90000 seconds is 01:00
        // on the next day, so midnight UTC on 2 January.
        const Case cases[] = {
            {1, date_to_num(2020, 7, 1), 14 * 3600},        // summer: two hours ahead
            {1, date_to_num(2020, 1, 1), 1800},             // winter, the day before in UTC
            {0, date_to_num(2019, 12, 31), 23 * 3600 + 1800},
            {1, date_to_num(2020, 1, 1), 90000},            // seconds beyond a day are carried
            {1, date_to_num(2020, 3, 29), 2 * 3600 + 1800}, // in the spring gap
            {1, 0, 0},                                      // invalid day number
        };
        for (const Case &c : cases) {
            // The -7 stays in place when a conversion fails with 1. As a day number it is invalid,
            // so num_to_date leaves the zeros, and the output reads 0000-00-00 with -7 seconds.
            DateNumber day = -7;
            int secs = -7;
            int rc = c.local ? al_local_to_utc(&day, &secs, c.day, c.secs) : al_utc_to_local(&day, &secs, c.day, c.secs);
            int y = 0, m = 0, d = 0;
            num_to_date(day, &y, &m, &d);
            std::printf("%d %04d-%02d-%02d %d|", rc, y, m, d, secs);
        }
        return 0;
    });
    EXPECT_EQ(r.out, "0 2020-07-01 43200|0 2019-12-31 84600|0 2020-01-01 1800|0 2020-01-02 0|1 0000-00-00 -7|"
                     "1 0000-00-00 -7|");
}

TEST(DateNow, CurrentDateInBothFrames)
{
    VseRoot root;
    set_vse(root.root().c_str());
    auto r = in_child([] {
        // No zone files at all: local time is UTC named "GMT".
        struct tm local = *al_getdate();
        struct tm utc = *al_getdate_utc();
        auto now = floor<days>(system_clock::now());
        year_month_day ymd{now};
        char buf[16];
        // The text is 12 characters long. Its first six are month, day and two-digit year, in that
        // order, and just these are compared; the rest is covered by the length alone.
        int len = dte(buf);
        char want[16];
        std::snprintf(want, sizeof want, "%02d%02d%02d", (int)(unsigned)ymd.month(), (int)(unsigned)ymd.day(),
                      (int)ymd.year() % 100);
        // The month is compared without adding one, which confirms the 1 to 12 range that the
        // parsing test relies on.
        std::printf("%d %d %d %d %d %d", local.tm_mon == (int)(unsigned)ymd.month(), utc.tm_mon == local.tm_mon,
                    date_num() == now.time_since_epoch().count() + kEpochDay, date_num_utc() == date_num(), len,
                    std::strncmp(buf, want, 6) == 0);
        return 0;
    });
    EXPECT_EQ(r.out, "1 1 1 1 12 1");
}
