// zonedump: shows, for each zone named on the command line, the current
// local time, or with -s every transition the runtime's time-zone code knows
// of that zone, so that an administrator can check the zone files below the
// installation root and the user's time-zone setting.
//
// Works only through the runtime's own zone functions (never TZ). The
// listing covers the 32-bit time range of the zone format: it starts at
// -2^31 and ends at 2^31 - 1.
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/tz/tz.h"

static const long long zonedump_lowest = INT32_MIN;
static const long long zonedump_highest = INT32_MAX;

static const char *progname;
static bool verbose;
static bool have_cutoff;
static long long cuttime;
static int longest;

static bool zonedump_isleap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

[[noreturn]] static void zonedump_usage(void)
{
    std::fprintf(stderr, "usage: %s [ -s ] [-v|-V] [ -c sCutoff-year ] [ zonename ... ]\n", progname);
    std::exit(1);
}

// The abbreviation of a record the zone code just returned.
static const char *zonedump_abbr(const struct tm *tm)
{
    if (tm->tm_isdst != 0 && tm->tm_isdst != 1) return "";
    const char *abbr = vorn_tzname[tm->tm_isdst];
    return abbr ? abbr : "";
}

static void zonedump_show(const char *zone, long long t, bool v)
{
    std::printf("%-*s  ", longest, zone);
    time_t value = (time_t)t;
    if (v) std::printf("%.24s GMT = ", vorn_asctime(vorn_gmtime(&value)));
    struct tm *tm = vorn_localtime(&value);
    std::printf("%.24s", vorn_asctime(tm));
    const char *abbr = zonedump_abbr(tm);
    if (*abbr) std::printf(" %s", abbr);
    if (v) std::printf(" isdst=%d", tm->tm_isdst);
    std::printf("\n");
}

// Seconds between two broken-down times, from their fields.
static long long zonedump_delta(const struct tm &newer, const struct tm &older)
{
    if (newer.tm_year < older.tm_year) return -zonedump_delta(older, newer);
    long long result = 0;
    for (long long y = older.tm_year; y < newer.tm_year; ++y) result += zonedump_isleap(y + 1900) ? 366 : 365;
    result += newer.tm_yday - older.tm_yday;
    result = result * 24 + (newer.tm_hour - older.tm_hour);
    result = result * 60 + (newer.tm_min - older.tm_min);
    result = result * 60 + (newer.tm_sec - older.tm_sec);
    return result;
}

struct ZonedumpPoint {
    long long t;
    struct tm tm;
    std::string abbr;
};

static ZonedumpPoint zonedump_at(long long t)
{
    time_t value = (time_t)t;
    ZonedumpPoint p;
    p.t = t;
    p.tm = *vorn_localtime(&value);
    p.abbr = zonedump_abbr(&p.tm);
    return p;
}

// The same state: the clock moved by exactly the time passed, same flag and name.
static bool zonedump_same_state(const ZonedumpPoint &a, const ZonedumpPoint &b)
{
    return zonedump_delta(b.tm, a.tm) == b.t - a.t && b.tm.tm_isdst == a.tm.tm_isdst && b.abbr == a.abbr;
}

// Bisects to the transition between lo and hi; shows its last old and first
// new second and returns the latter.
static long long zonedump_hunt(const char *zone, long long lo, long long hi)
{
    ZonedumpPoint low = zonedump_at(lo);
    while (hi - lo >= 2) {
        long long mid = lo / 2 + hi / 2;
        if (mid <= lo)
            ++mid;
        else if (mid >= hi)
            --mid;
        ZonedumpPoint m = zonedump_at(mid);
        if (zonedump_same_state(low, m)) {
            lo = mid;
            low = m;
        } else {
            hi = mid;
        }
    }
    zonedump_show(zone, lo, true);
    zonedump_show(zone, hi, true);
    return hi;
}

static void zonedump_dodump(const char *zone, long long now)
{
    vorn_timezone_set(zone);
    if (!verbose) {
        zonedump_show(zone, now, false);
        return;
    }
    long long t = zonedump_lowest;
    zonedump_show(zone, t, true);
    t += 86400;
    zonedump_show(zone, t, true);
    ZonedumpPoint cur = zonedump_at(t);
    for (;;) {
        if (have_cutoff && t >= cuttime) break;
        long long newt = t + 43200;
        if (have_cutoff && newt >= cuttime) break;
        if (newt <= t || newt > zonedump_highest) break;   // the end of the 32-bit range
        ZonedumpPoint next = zonedump_at(newt);
        if (!zonedump_same_state(cur, next)) {
            newt = zonedump_hunt(zone, t, newt);
            next = zonedump_at(newt);
        }
        t = newt;
        cur = next;
    }
    zonedump_show(zone, zonedump_highest - 86400, true);
    zonedump_show(zone, zonedump_highest, true);
}

int main(int argc, char **argv)
{
    progname = argv[0];
    const char *cutoff = nullptr;
    int c;
    while ((c = getopt(argc, argv, "c:vVs")) != -1) {
        switch (c) {
        case 's':
            verbose = true;
            break;
        case 'c':
            cutoff = optarg;
            break;
        case 'v':
        case 'V':
            print_version(1);
            return 0;
        default:
            zonedump_usage();
        }
    }
    if (optind == argc - 1 && std::strcmp(argv[optind], "=") == 0) zonedump_usage();
    if (cutoff) {
        // The start of the cutoff year, 1 January 00:00 UTC.
        long cutyear = std::atol(cutoff);
        have_cutoff = true;
        cuttime = 0;
        for (long y = 1970; y < cutyear; ++y) cuttime += zonedump_isleap(y) ? 366 : 365;
        cuttime *= 86400;
    }
    long long now = time(nullptr);

    std::vector<const char *> zones;
    for (int i = optind; i < argc; ++i)
        if (*argv[i]) zones.push_back(argv[i]);
    if (zones.empty()) {
        log_set_progname(argv[0], LOG_DEST_STDERR);
        init_user();
        zones.push_back(user_info.timezone);
    }
    for (const char *zone : zones) longest = std::max(longest, (int)std::strlen(zone));
    for (const char *zone : zones) zonedump_dodump(zone, now);

    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        std::fprintf(stderr, "%s: Error writing standard output ", progname);
        std::perror("standard output");
        return 1;
    }
    return 0;
}
