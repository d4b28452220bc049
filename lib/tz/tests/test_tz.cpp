// Tests of the time-zone module: zone files below $VSE/lib/zoneinfo, the
// UTC fallback named "GMT", local conversion across transitions, leap
// seconds, agreement with the system's zone data and library for 1970..2037
// (TZ is set in these tests only, for the system library), TZ rule strings,
// and the way back from broken-down times.
#include "lib/tz/tz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/al_1/tests/fork_child.h"
#include "lib/tz/tests/tz_zone_file.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

TEST(TzLocal, ZoneFileAndItsTransitions)
{
    VseRoot root;
    root.write("lib/zoneinfo/Test/Central", central_zone());
    auto r = in_child([] {
        vorn_timezone_set("Test/Central");
        time_t winter = 1577880000;   // 2020-01-01 12:00 UTC
        time_t summer = 1593604800;   // 2020-07-01 12:00 UTC
        struct tm *tm = vorn_localtime(&winter);
        std::printf("%02d:%02d %d %s|", tm->tm_hour, tm->tm_min, tm->tm_isdst, vorn_tzname[0]);
        tm = vorn_localtime(&summer);
        std::printf("%02d:%02d %d %s|", tm->tm_hour, tm->tm_min, tm->tm_isdst, vorn_tzname[1]);
        std::printf("%ld %d|", vorn_timezone, vorn_daylight);
        tm = vorn_gmtime(&summer);
        std::printf("%02d %d %d %d %d", tm->tm_hour, tm->tm_year, tm->tm_mon, tm->tm_mday, tm->tm_wday);
        return 0;
    });
    EXPECT_EQ(r.out, "13:00 0 CET|14:00 1 CEST|-3600 1|12 120 6 1 3");
}

TEST(TzLocal, UnloadableZonesBecomeGmt)
{
    VseRoot root;
    root.write("lib/zoneinfo/Broken", "TZif not a zone");
    for (const char *name : {"No/Such_Zone", "Broken", ":No/Such", "EST5EDT"}) {
        auto r = in_child([&] {
            vorn_timezone_set(name);
            time_t t = 1593604800;
            struct tm *tm = vorn_localtime(&t);
            std::printf("%02d %s %ld %d", tm->tm_hour, vorn_tzname[0], vorn_timezone, vorn_timezone_is_valid(name));
            return 0;
        });
        EXPECT_EQ(r.out, "12 GMT 0 0") << name;
    }
}

TEST(TzLocal, LocaltimeFileWhenNoNameIsGiven)
{
    VseRoot root;
    root.write("lib/zoneinfo/localtime", central_zone());
    auto r = in_child([] {
        time_t t = 1577880000;
        struct tm *tm = vorn_localtime(&t);
        std::printf("%02d %s", tm->tm_hour, vorn_tzname[0]);
        return 0;
    });
    EXPECT_EQ(r.out, "13 CET");
}

TEST(TzLocal, NameIsCutAtFiftyCharacters)
{
    VseRoot root;
    std::string name(50, 'z');
    root.write("lib/zoneinfo/" + name, central_zone());
    auto r = in_child([&] {
        vorn_timezone_set((name + "0123456789").c_str());
        time_t t = 1577880000;
        std::printf("%02d", vorn_localtime(&t)->tm_hour);
        return 0;
    });
    EXPECT_EQ(r.out, "13");
}

// The VM sets the zone again at every switch between its processes: the
// same name again keeps the zone, a name that starts like it or that it
// starts like is another zone.
TEST(TzLocal, TheSameZoneAgainKeepsItAndAnyOtherNameSwitches)
{
    VseRoot root;
    root.write("lib/zoneinfo/Test/Central", central_zone());
    auto r = in_child([] {
        time_t t = 1577880000;
        for (const char *name : {"Test/Central", "Test/Central", "Test/Cent", "Test/Cent", "Test/Central",
                                 "Test/Central/X", "Test/Central"}) {
            vorn_timezone_set(name);
            int hour = vorn_localtime(&t)->tm_hour;
            std::printf("%02d %s,", hour, vorn_tzname[0]);
        }
        return 0;
    });
    EXPECT_EQ(r.out, "13 CET,13 CET,12 GMT,12 GMT,13 CET,12 GMT,13 CET,");
}

TEST(TzLocal, PositiveLeapSecondShowsSixty)
{
    VseRoot root;
    // One leap second inserted at 2016-12-31 23:59:60 (time value 1483228800
    // plus the 26 corrections before it).
    int32_t at = 1483228826;
    root.write("lib/zoneinfo/Leapy", zone_file({}, {}, {{0, 0, 0}}, std::string("UTC\0", 4), {{at, 27}}));
    auto r = in_child([&] {
        vorn_timezone_set("Leapy");
        time_t t = at;
        struct tm *tm = vorn_localtime(&t);
        std::printf("%02d:%02d:%02d", tm->tm_hour, tm->tm_min, tm->tm_sec);
        return 0;
    });
    EXPECT_EQ(r.out, "23:59:60");
}

// ---- agreement with the system's zone data --------------------------------------

// Copies zone files of the system's zone data into the installation root.
static bool copy_system_zones(const VseRoot &root, std::initializer_list<const char *> names)
{
    for (const char *name : names) {
        std::string path = std::string("/usr/share/zoneinfo/") + name;
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        std::string data;
        char buf[8192];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data.append(buf, n);
        std::fclose(f);
        root.write(std::string("lib/zoneinfo/") + name, data);
    }
    return true;
}

static std::string tm_text(const struct tm &tm, const char *abbr)
{
    char buf[128];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d w%d y%d dst%d %s", tm.tm_year + 1900, tm.tm_mon + 1,
                  tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tm.tm_wday, tm.tm_yday, tm.tm_isdst, abbr);
    return buf;
}

// Compares our local time of `zone` with the system library's (TZ is set
// here, in the test only) for 1970..2037: a dense sample plus the second
// before, at and after every change of offset; every 16th sample must also
// come back through vorn_mktime. Prints "ok" or the first differences.
static int compare_zone(const char *zone, const char *system_tz, time_t first = 0)
{
    setenv("TZ", system_tz, 1);
    tzset();
    vorn_timezone_set(zone);
    const time_t last = 2145916799;   // 2037-12-31 23:59:59 UTC
    int bad = 0, checked = 0, mk_bad = 0;
    auto check = [&](time_t t, bool round_trip) {
        struct tm sys;
        localtime_r(&t, &sys);
        struct tm *ours = vorn_localtime(&t);
        std::string a = tm_text(*ours, vorn_tzname[ours->tm_isdst]);
        std::string b = tm_text(sys, sys.tm_zone);
        ++checked;
        if (a != b && bad++ < 5) std::printf("%s at %lld: ours %s, system %s\n", zone, (long long)t, a.c_str(), b.c_str());
        if (round_trip) {
            struct tm copy = *ours;
            time_t back = vorn_mktime(&copy);
            // In a fold of two standard times (Moscow 2014) either answer is right.
            struct tm again = {};
            if (back != -1) again = *vorn_localtime(&back);
            bool same = back != -1 && tm_text(again, "") == tm_text(copy, "");
            if (back != t && !same && mk_bad++ < 5) std::printf("%s mktime of %s gives %lld, not %lld\n", zone, a.c_str(), (long long)back, (long long)t);
        }
    };
    long prev_off = -1;
    time_t prev = first;
    int n = 0;
    for (time_t t = first; t <= last; t += 3607) {
        struct tm sys;
        localtime_r(&t, &sys);
        if (t != first && sys.tm_gmtoff != prev_off) {
            // Find the first second of the new offset.
            time_t lo = prev, hi = t;
            while (hi - lo > 1) {
                time_t mid = lo + (hi - lo) / 2;
                struct tm m;
                localtime_r(&mid, &m);
                (m.tm_gmtoff == prev_off ? lo : hi) = mid;
            }
            check(hi - 1, true);
            check(hi, true);
            check(hi + 1, false);
        }
        check(t, ++n % 16 == 0);
        prev_off = sys.tm_gmtoff;
        prev = t;
    }
    std::printf(bad || mk_bad ? "%d of %d differ, %d mktime\n" : "ok\n", bad, checked, mk_bad);
    return 0;
}

struct SystemZone { const char *zone; const char *why; };
static const SystemZone system_zones[] = {
    {"Europe/Amsterdam", "east of Greenwich, summer time"},
    {"America/New_York", "west of Greenwich, summer time, rules changed in 1974 and 2007"},
    {"Asia/Tokyo", "no daylight saving"},
    {"Europe/Moscow", "rules changed: permanent summer time 2011, back to standard time 2014"},
    {"Australia/Sydney", "southern hemisphere"},
    {"Asia/Kolkata", "half-hour offset"},
};

TEST(TzSystemZones, LocalTimeAgreesWithTheSystemLibrary1970To2037)
{
    VseRoot root;
    for (const SystemZone &z : system_zones) {
        if (!copy_system_zones(root, {z.zone})) GTEST_SKIP() << "no system zone data for " << z.zone;
        auto r = in_child([&] { return compare_zone(z.zone, (std::string("/usr/share/zoneinfo/") + z.zone).c_str()); });
        EXPECT_EQ(r.out, "ok\n") << z.zone << " (" << z.why << ")";
    }
}

TEST(TzSystemZones, TzEnvironmentVariableIsNeverRead)
{
    VseRoot root;
    ASSERT_TRUE(copy_system_zones(root, {"Asia/Tokyo"}));
    auto r = in_child([] {
        setenv("TZ", "America/New_York", 1);
        time_t t = 1593604800;   // 2020-07-01 12:00 UTC
        std::printf("%02d ", vorn_localtime(&t)->tm_hour);   // no name: localtime file missing, UTC
        vorn_timezone_set("Asia/Tokyo");
        int hour = vorn_localtime(&t)->tm_hour;
        std::printf("%02d %s", hour, vorn_tzname[0]);
        return 0;
    });
    EXPECT_EQ(r.out, "12 21 JST");
}

// ---- TZ rule strings --------------------------------------------------------------

TEST(TzRules, RuleStringAgreesWithTheSystemLibrary)
{
    VseRoot root;   // no posixrules: a rule string with rules needs none
    // The transitions of a rule string begin in 1970: before the first one
    // the zone is in standard time, so a southern-hemisphere rule is compared
    // from its first change (end of summer time, February 1970) on.
    for (const char *rule : {"EST5EDT,M4.1.0,M10.5.0", "CET-1CEST,M3.5.0,M10.5.0/3", "XXX-10:30YYY,J60/1:30,300",
                             "AAA3BBB2,M11.1.0/0,M2.3.6/25"}) {
        auto r = in_child([&] { return compare_zone(rule, rule, 5184000); });
        EXPECT_EQ(r.out, "ok\n") << rule;
    }
}

TEST(TzRules, ParsedTypesAndFallbacks)
{
    VseRoot root;
    struct Case { const char *name; const char *want; };
    static const Case cases[] = {
        // hour of 2020-07-01 12:00 UTC, the two abbreviations, offset west, daylight
        {"EST5EDT,M4.1.0,M10.5.0", "08 EST EDT 18000 1 valid 1"},
        {"EST5EDT", "12 GMT WILDABBR 0 0 valid 0"},   // no posixrules: rejected
        {"UTC0", "12 UTC WILDABBR 0 0 valid 1"},
        {"AB5", "12 GMT WILDABBR 0 0 valid 0"},
        {"ABC", "12 GMT WILDABBR 0 0 valid 0"},
        {"ABC-5:30", "17 ABC WILDABBR -19800 0 valid 1"},
        {"ABC168", "12 GMT WILDABBR 0 0 valid 0"},   // hours above 167
        {":UTC0", "12 GMT WILDABBR 0 0 valid 0"},    // ':' names a file only
    };
    for (const Case &c : cases) {
        auto r = in_child([&] {
            vorn_timezone_set(c.name);
            time_t t = 1593604800;
            struct tm *tm = vorn_localtime(&t);
            std::printf("%02d %s %s %ld %d valid %d", tm->tm_hour, vorn_tzname[0], vorn_tzname[1], vorn_timezone,
                        vorn_daylight, vorn_timezone_is_valid(c.name));
            return 0;
        });
        EXPECT_EQ(r.out, c.want) << c.name;
    }
}

TEST(TzRules, RuleWithoutDatesTakesPosixrulesTransitions)
{
    VseRoot root;
    ASSERT_TRUE(copy_system_zones(root, {"America/New_York"}));
    root.write("lib/zoneinfo/posixrules", root.read("lib/zoneinfo/America/New_York"));
    auto r = in_child([] {
        // Moved to one hour east of New York: the changes come an hour earlier in UTC.
        for (const char *zone : {"America/New_York", "EST5EDT", "AST4ADT"}) {
            vorn_timezone_set(zone);
            for (time_t t : {(time_t)1583650800 - 3601, (time_t)1583650800 - 3600, (time_t)1583650800}) {
                struct tm *tm = vorn_localtime(&t);   // 2020-03-08 07:00 UTC is the New York change
                std::printf("%02d:%02d%s ", tm->tm_hour, tm->tm_min, vorn_tzname[tm->tm_isdst]);
            }
            std::printf("| ");
        }
        return 0;
    });
    EXPECT_EQ(r.out, "00:59EST 01:00EST 03:00EDT | 00:59EST 01:00EST 03:00EDT | 01:59AST 03:00ADT 04:00ADT | ");
}

// ---- broken-down time to time value --------------------------------------------------

TEST(TzMktime, UtcBoundsAndThirtyTwoBitRange)
{
    VseRoot root;
    auto r = in_child([] {
        auto gm = [](int y, int mon, int d, int h, int mi, int s) {
            struct tm tm = {};
            tm.tm_year = y - 1900;
            tm.tm_mon = mon - 1;
            tm.tm_mday = d;
            tm.tm_hour = h;
            tm.tm_min = mi;
            tm.tm_sec = s;
            tm.tm_isdst = 1;   // set to 0 by vorn_timegm
            long long v = vorn_timegm(&tm);
            std::printf("%lld/%d ", v, tm.tm_isdst);
        };
        gm(1970, 1, 1, 0, 0, 0);
        gm(1969, 12, 31, 23, 59, 59);
        gm(2038, 1, 19, 3, 14, 7);
        gm(2038, 1, 19, 3, 14, 8);     // beyond 32 bits: refused, not wrapped
        gm(1901, 12, 13, 20, 45, 52);
        gm(1901, 12, 13, 20, 45, 51);
        gm(2020, 2, 30, 24, 0, 0);     // normalised: 2 March 00:00
        gm(2020, 14, 1, 0, -1, 0);     // month 14: February of the next year, one minute earlier
        return 0;
    });
    EXPECT_EQ(r.out, "0/0 -1/0 2147483647/0 -1/0 -2147483648/0 -1/0 1583107200/0 1612137540/0 ");
}

TEST(TzMktime, GapAndFoldWithKnownAndUnknownFlag)
{
    VseRoot root;
    root.write("lib/zoneinfo/Test/Central", central_zone());
    auto r = in_child([] {
        vorn_timezone_set("Test/Central");
        auto mk = [](int h, int mi, int dst, int day, int mon) {
            struct tm tm = {};
            tm.tm_year = 120;
            tm.tm_mon = mon - 1;
            tm.tm_mday = day;
            tm.tm_hour = h;
            tm.tm_min = mi;
            tm.tm_isdst = dst;
            long long v = vorn_mktime(&tm);
            std::printf("%lld", v);
            if (v != -1) std::printf("=%02d:%02d/%d", tm.tm_hour, tm.tm_min, tm.tm_isdst);
            std::printf(" ");
        };
        mk(2, 30, -1, 29, 3);   // in the spring gap, flag unknown: -1
        mk(2, 30, 0, 29, 3);    // a known flag: the other type's offset, 02:30 standard is 03:30 summer
        mk(12, 0, 1, 1, 1);     // summer flag in winter: the other type's offset
        mk(2, 30, 0, 25, 10);   // the fold: second (standard) 02:30
        mk(2, 30, 1, 25, 10);   // the fold: first (summer) 02:30
        return 0;
    });
    EXPECT_EQ(r.out, "-1 1585445400=03:30/1 1577872800=11:00/0 1603589400=02:30/0 1603585800=02:30/1 ");
}

// The conversion starts from the current time: a guess that lands next to
// a year's end where the zone's offset changed (Moscow, an hour later at the
// new year of 2012 than at the one before) must not bounce between the two
// years. Every hour of one day of guesses gives the same answers.
TEST(TzMktime, AnswerDoesNotDependOnTheTimeItStartsFrom)
{
    VseRoot root;
    if (!copy_system_zones(root, {"Europe/Moscow"})) GTEST_SKIP() << "no system zone data for Europe/Moscow";
    auto r = in_child([] {
        vorn_timezone_set("Europe/Moscow");
        int wrong = 0;
        for (time_t now = 1798329600; now < 1798329600 + 86400; now += 3600) {   // 2026-12-27, every hour
            vorn_mktime_guess_from(now);
            struct tm tm = {};
            tm.tm_year = 111;
            tm.tm_mday = 1;
            tm.tm_hour = 3;
            tm.tm_min = 28;
            tm.tm_sec = 41;
            tm.tm_isdst = 0;
            time_t t = vorn_mktime(&tm);
            if (t != 1293841721 && wrong++ < 3) std::printf("from %lld: %lld\n", (long long)now, (long long)t);
        }
        vorn_mktime_guess_from(0);
        std::printf("%d wrong\n", wrong);
        return 0;
    });
    EXPECT_EQ(r.out, "0 wrong\n");
}
