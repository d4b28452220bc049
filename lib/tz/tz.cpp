// Time zones and local time: the runtime's own conversion of time values to
// broken-down local time and UTC, from binary zone files below
// $VSE/lib/zoneinfo (only their first, 32-bit data block).
//
// The zone name comes from `vorn_timezone_set` or the user's time-zone
// setting, never from TZ. A zone that cannot be loaded becomes UTC named
// "GMT". This version reads zone files only: a name that is no zone file
// (such as a POSIX rule string) also becomes UTC. Invariants: the local zone
// is reloaded only when its effective name changes; every conversion returns
// the one static record `vorn_tm`.
#include "lib/tz/tz.h"

#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"

enum {
    TZ_MAX_LEAPS = 50,
    TZ_MAX_TIMES = 370,
    TZ_MAX_TYPES = 256,
    TZ_MAX_CHARS = 50,
    TZ_HEADER = 44,
    TZ_READ_MAX = 7484,
};

struct ZoneType {
    int32_t utoff;     // seconds east of UTC
    int isdst;
    int abbrind;
    int ttisstd, ttisut;
};

struct ZoneLeap {
    int32_t trans;
    int32_t corr;
};

struct ZoneState {
    int leapcnt, timecnt, typecnt, charcnt;
    int32_t ats[TZ_MAX_TIMES];
    unsigned char types[TZ_MAX_TIMES];
    ZoneType ttis[TZ_MAX_TYPES];
    char chars[TZ_MAX_CHARS + 1];
    ZoneLeap lsis[TZ_MAX_LEAPS];
};

static char vorn_wildabbr[] = "WILDABBR";

char *vorn_tzname[2] = {vorn_wildabbr, vorn_wildabbr};
long vorn_timezone = 0;
int vorn_daylight = 0;

static char sVornTimezone[51];
static char lcl_TZname[51];
static int lcl_is_set;
static int gmt_is_set;
static ZoneState lclmem, gmtmem;
static struct tm vorn_tm;

void vorn_timezone_set(const char *name)
{
    if (!name) name = "";
    std::strncpy(sVornTimezone, name, sizeof sVornTimezone - 1);
    sVornTimezone[sizeof sVornTimezone - 1] = '\0';
}

static int32_t tz_be32(const unsigned char *p)
{
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3]);
}

// Loads a zone file into `sp`: 0, or -1 (and then `sp` must not be used).
static int tzload(const char *name, ZoneState *sp)
{
    if (!name || !*name) name = "localtime";
    if (*name == ':') ++name;
    std::string path;
    if (*name == '/') {
        if (access(name, R_OK) != 0) return -1;
        path = name;
    } else {
        const char *root = get_vse();
        if (!root || !*root) return -1;
        if (std::strlen(root) + 14 + std::strlen(name) > 1024) return -1;
        path = std::string(root) + "/lib/zoneinfo/" + name;
        if (std::strchr(name, '.') && access(path.c_str(), R_OK) != 0) return -1;
    }
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    unsigned char buf[TZ_READ_MAX];
    ssize_t got = read(fd, buf, sizeof buf);
    if (close(fd) != 0 || got < TZ_HEADER) return -1;

    const unsigned char *p = buf + 20;
    int ttisutcnt = tz_be32(p), ttisstdcnt = tz_be32(p + 4);
    sp->leapcnt = tz_be32(p + 8);
    sp->timecnt = tz_be32(p + 12);
    sp->typecnt = tz_be32(p + 16);
    sp->charcnt = tz_be32(p + 20);
    if (sp->leapcnt < 0 || sp->leapcnt > TZ_MAX_LEAPS || sp->typecnt <= 0 || sp->typecnt > TZ_MAX_TYPES ||
        sp->timecnt < 0 || sp->timecnt > TZ_MAX_TIMES || sp->charcnt < 0 || sp->charcnt > TZ_MAX_CHARS ||
        (ttisstdcnt != sp->typecnt && ttisstdcnt != 0) || (ttisutcnt != sp->typecnt && ttisutcnt != 0))
        return -1;
    long need = 5L * sp->timecnt + 6L * sp->typecnt + sp->charcnt + 8L * sp->leapcnt + ttisstdcnt + ttisutcnt;
    if (got - TZ_HEADER < need) return -1;
    p = buf + TZ_HEADER;
    for (int i = 0; i < sp->timecnt; ++i, p += 4) sp->ats[i] = tz_be32(p);
    for (int i = 0; i < sp->timecnt; ++i) {
        sp->types[i] = *p++;
        if (sp->types[i] >= sp->typecnt) return -1;
    }
    for (int i = 0; i < sp->typecnt; ++i, p += 6) {
        ZoneType &t = sp->ttis[i];
        t.utoff = tz_be32(p);
        t.isdst = p[4];
        t.abbrind = p[5];
        if (t.isdst > 1 || t.abbrind > sp->charcnt) return -1;
    }
    std::memcpy(sp->chars, p, sp->charcnt);
    sp->chars[sp->charcnt] = '\0';
    p += sp->charcnt;
    for (int i = 0; i < sp->leapcnt; ++i, p += 8) {
        sp->lsis[i].trans = tz_be32(p);
        sp->lsis[i].corr = tz_be32(p + 4);
    }
    for (int i = 0; i < sp->typecnt; ++i) {
        sp->ttis[i].ttisstd = ttisstdcnt ? *p++ : 0;
        if (sp->ttis[i].ttisstd > 1) return -1;
    }
    for (int i = 0; i < sp->typecnt; ++i) {
        sp->ttis[i].ttisut = ttisutcnt ? *p++ : 0;
        if (sp->ttis[i].ttisut > 1) return -1;
    }
    return 0;
}

// The zone of last resort: UTC, one standard type, abbreviation "GMT".
static void tz_last_ditch_gmt(ZoneState *sp)
{
    ZoneState rules;
    int leaps = tzload("posixrules", &rules) == 0 ? rules.leapcnt : 0;
    *sp = ZoneState{};
    sp->leapcnt = leaps;
    if (leaps) std::memcpy(sp->lsis, rules.lsis, sizeof(ZoneLeap) * leaps);
    sp->typecnt = 1;
    sp->charcnt = 4;
    std::strcpy(sp->chars, "GMT");
}

static void tz_gmt_fallback(ZoneState *sp)
{
    if (tzload("GMT", sp) != 0) tz_last_ditch_gmt(sp);
}

static void tz_set_public(const ZoneState *sp)
{
    vorn_tzname[0] = vorn_tzname[1] = vorn_wildabbr;
    vorn_daylight = 0;
    vorn_timezone = 0;
    for (int i = 0; i < sp->typecnt; ++i) {
        const ZoneType &t = sp->ttis[i];
        vorn_tzname[t.isdst] = const_cast<char *>(&sp->chars[t.abbrind]);
        if (t.isdst) vorn_daylight = 1;
        if (i == 0 || !t.isdst) vorn_timezone = -t.utoff;
    }
    for (int i = 0; i < sp->timecnt; ++i) {
        const ZoneType &t = sp->ttis[sp->types[i]];
        vorn_tzname[t.isdst] = const_cast<char *>(&sp->chars[t.abbrind]);
    }
}

void vorn_tzset(void)
{
    if (!*sVornTimezone && *user_info.timezone) vorn_timezone_set(user_info.timezone);
    const char *name = sVornTimezone;
    if (!*name) {
        if (lcl_is_set == -1) return;
        lcl_is_set = -1;
        if (tzload(nullptr, &lclmem) != 0) tz_gmt_fallback(&lclmem);
    } else {
        if (lcl_is_set == 1 && std::strcmp(lcl_TZname, name) == 0) return;
        lcl_is_set = 1;
        std::strcpy(lcl_TZname, name);
        // Rule strings are not read by this version: they fall back to UTC.
        if (tzload(name, &lclmem) != 0) tz_gmt_fallback(&lclmem);
    }
    tz_set_public(&lclmem);
}

int vorn_timezone_is_valid(const char *name)
{
    static ZoneState scratch;
    return name && tzload(name, &scratch) == 0 ? 1 : 0;
}

static bool tz_is_leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// Broken-down time of t at `offset` seconds east of UTC, with the leap
// seconds of `sp`.
static struct tm *timesub(time_t t, long offset, const ZoneState *sp)
{
    static const int month_days[2][12] = {
        {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
        {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    };
    long corr = 0;
    int hit = 0;
    for (int i = sp->leapcnt - 1; i >= 0; --i) {
        const ZoneLeap &lp = sp->lsis[i];
        if (t >= lp.trans) {
            if (t == lp.trans) {
                hit = (i == 0 && lp.corr > 0) || (i > 0 && lp.corr > sp->lsis[i - 1].corr);
                if (hit)
                    while (i > 0 && sp->lsis[i].trans == sp->lsis[i - 1].trans + 1 &&
                           sp->lsis[i].corr == sp->lsis[i - 1].corr + 1) {
                        ++hit;
                        --i;
                    }
            }
            corr = lp.corr;
            break;
        }
    }
    long long days = t / 86400;
    long long rem = t % 86400 + offset - corr;
    while (rem < 0) { rem += 86400; --days; }
    while (rem >= 86400) { rem -= 86400; ++days; }
    vorn_tm.tm_hour = (int)(rem / 3600);
    vorn_tm.tm_min = (int)(rem % 3600 / 60);
    vorn_tm.tm_sec = (int)(rem % 60) + hit;
    int wday = (int)((4 + days) % 7);   // 1 January 1970 was a Thursday
    vorn_tm.tm_wday = wday < 0 ? wday + 7 : wday;
    long long year = 1970;
    for (;;) {
        if (days < 0) { --year; days += tz_is_leap(year) ? 366 : 365; continue; }
        int len = tz_is_leap(year) ? 366 : 365;
        if (days >= len) { days -= len; ++year; continue; }
        break;
    }
    vorn_tm.tm_year = (int)(year - 1900);
    vorn_tm.tm_yday = (int)days;
    const int *lengths = month_days[tz_is_leap(year) ? 1 : 0];
    int month = 0;
    while (days >= lengths[month]) days -= lengths[month++];
    vorn_tm.tm_mon = month;
    vorn_tm.tm_mday = (int)days + 1;
    vorn_tm.tm_isdst = 0;
    return &vorn_tm;
}

struct tm *vorn_localtime(const time_t *t)
{
    if (!t) return nullptr;
    vorn_tzset();
    const ZoneState *sp = &lclmem;
    int type = 0;
    if (sp->timecnt == 0 || *t < sp->ats[0]) {
        while (type < sp->typecnt && sp->ttis[type].isdst) ++type;
        if (type >= sp->typecnt) type = 0;
    } else {
        int i = 1;
        while (i < sp->timecnt && *t >= sp->ats[i]) ++i;
        type = sp->types[i - 1];
    }
    const ZoneType &tt = sp->ttis[type];
    struct tm *result = timesub(*t, tt.utoff, sp);
    result->tm_isdst = tt.isdst;
    vorn_tzname[tt.isdst] = const_cast<char *>(&sp->chars[tt.abbrind]);
    return result;
}

struct tm *vorn_gmtime(const time_t *t)
{
    if (!t) return nullptr;
    if (!gmt_is_set) {
        gmt_is_set = 1;
        tz_gmt_fallback(&gmtmem);
    }
    return timesub(*t, 0, &gmtmem);
}
