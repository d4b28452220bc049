// Zone files for the time-zone tests: a version-1 file of given parts and a
// small zone with summer time. Header-only, for the tests of the zones and of
// the runtime that shows their offsets.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

inline void put32(std::string &out, int32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8) out += (char)((uint32_t)v >> shift & 0xff);
}

struct TestType { int32_t utoff; int isdst; int abbrind; };

// A version-1 zone file of the given parts.
inline std::string zone_file(const std::vector<int32_t> &times, const std::vector<int> &type_of,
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
inline std::string central_zone(void)
{
    return zone_file({1585443600, 1603587600}, {1, 0}, {{3600, 0, 0}, {7200, 1, 4}}, std::string("CET\0CEST\0", 9));
}
