// Tests of the time-zone module: zone files below $VSE/lib/zoneinfo, the
// UTC fallback named "GMT", local conversion across transitions, and leap
// seconds.
#include "lib/tz/tz.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"

using vse_test::in_child;
using vse_test::VseRoot;

static void put32(std::string &out, int32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += (char)((uint32_t)v >> shift & 0xff);
}

struct TestType { int32_t utoff; int isdst; int abbrind; };

// A version-1 zone file of the given parts.
static std::string zone_file(const std::vector<int32_t> &times, const std::vector<int> &type_of,
                             const std::vector<TestType> &types, const std::string &chars,
                             const std::vector<std::pair<int32_t, int32_t>> &leaps = {})
{
    std::string out = "TZif";
    out += std::string(16, '\0');
    put32(out, (int32_t)types.size());   // UT indicators
    put32(out, (int32_t)types.size());   // standard-time indicators
    put32(out, (int32_t)leaps.size());
    put32(out, (int32_t)times.size());
    put32(out, (int32_t)types.size());
    put32(out, (int32_t)chars.size());
    for (int32_t t : times) put32(out, t);
    for (int i : type_of) out += (char)i;
    for (const TestType &t : types) {
        put32(out, t.utoff);
        out += (char)t.isdst;
        out += (char)t.abbrind;
    }
    out += chars;
    for (auto &[t, c] : leaps) {
        put32(out, t);
        put32(out, c);
    }
    out += std::string(types.size() * 2, '\0');
    return out;
}

// A zone one hour east of UTC with summer time from 2020-03-29 01:00 UTC to
// 2020-10-25 01:00 UTC.
static std::string central_zone(void)
{
    return zone_file({1585443600, 1603587600}, {1, 0}, {{3600, 0, 0}, {7200, 1, 4}}, std::string("CET\0CEST\0", 9));
}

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

TEST(TzLocal, LogHeaderShowsTheStandardOffset)
{
    VseRoot root;
    root.write("lib/zoneinfo/Test/Central", central_zone());
    auto r = in_child([] {
        vorn_timezone_set("Test/Central");
        log_set_progname("tzlog", 0x01);
        log_mesg(__FILE__, __LINE__, "k", 0, "x");
        return 0;
    });
    ASSERT_EQ(r.status, 0);
    EXPECT_NE(root.read("log/log.tzlog").find("(UTC-01:00)]:E:"), std::string::npos) << root.read("log/log.tzlog");
}
