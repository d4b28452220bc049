// Time zones and local time: the runtime's own conversion of time values to
// broken-down local time and UTC and back, from binary zone files below
// $VSE/lib/zoneinfo (only their first, 32-bit data block) or from POSIX TZ
// rule strings.
//
// The zone name comes from `vorn_timezone_set` or the user's time-zone
// setting, never from TZ. A zone that cannot be loaded becomes UTC named
// "GMT". Invariants: the local zone is reloaded only when its effective name
// changes; every conversion returns the one static record `vorn_tm`; a broken-
// down time is turned back into a time value by successive approximation from
// the current time, and results outside the 32-bit range are refused.
#include "lib/tz/tz.h"
#include "headers/vse_assert.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

enum {
    TZ_HEADER = 44,
    TZ_READ_MAX = 7484,
    SECSPERDAY = 86400,
    SECSPERHOUR = 3600,
};

// ---- the runtime's services ---------------------------------------------------

static const char *tz_default_root(void)
{
    const char *root = std::getenv("VSE");
    return root ? root : "/usr/vse";
}
static const char *tz_default_user_zone(void) { return ""; }
static void tz_default_log(const char *, int, const char *, const char *) {}

static const TzHooks tz_default_hooks = {
    .root = tz_default_root,
    .clock = time,
    .user_zone = tz_default_user_zone,
    .log = tz_default_log,
};
static const TzHooks *tz_hooks = &tz_default_hooks;

const TzHooks *tz_set_hooks(const TzHooks *hooks)
{
    const TzHooks *previous = tz_hooks;
    tz_hooks = hooks ? hooks : &tz_default_hooks;
    return previous;
}

static void tz_log(const char *file, int line, const char *keyword, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
static void tz_log(const char *file, int line, const char *keyword, const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    tz_hooks->log(file, line, keyword, text);
}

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

static const int tz_mon_lengths[2][12] = {
    {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
    {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31},
};
static const int tz_year_lengths[2] = {365, 366};

static int tz_isleap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void vorn_timezone_set(const char *name)
{
    if (!name) name = "";
    // The VM sets the zone of the process it switches to at every switch:
    // most often the one already set (compared here: zone names are short).
    size_t i = 0;
    while (i < sizeof sVornTimezone - 1 && sVornTimezone[i] && sVornTimezone[i] == name[i]) ++i;
    if (i == sizeof sVornTimezone - 1 || sVornTimezone[i] == name[i]) return;
    std::strncpy(sVornTimezone, name, sizeof sVornTimezone - 1);
    sVornTimezone[sizeof sVornTimezone - 1] = '\0';
}

static int32_t tz_be32(const unsigned char *p)
{
    return (int32_t)((uint32_t)p[0] << 24 | (uint32_t)p[1] << 16 | (uint32_t)p[2] << 8 | (uint32_t)p[3]);
}

// ---- zone files ---------------------------------------------------------------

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
        const char *root = tz_hooks->root();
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

// ---- TZ rule strings ------------------------------------------------------------

enum TzRuleKind { TZ_JULIAN_DAY, TZ_DAY_OF_YEAR, TZ_MONTH_NTH_DAY_OF_WEEK };

struct TzRule {
    TzRuleKind kind;
    int day, week, mon;
    long time;   // seconds after local midnight
};

// The end of a zone abbreviation.
static const char *tz_getzname(const char *p)
{
    while (*p && !std::isdigit((unsigned char)*p) && *p != ',' && *p != '-' && *p != '+') ++p;
    return p;
}

static const char *tz_getnum(const char *p, int *num, int min, int max)
{
    if (!p || !std::isdigit((unsigned char)*p)) return nullptr;
    int n = 0;
    while (std::isdigit((unsigned char)*p)) {
        n = n * 10 + (*p++ - '0');
        if (n > max) return nullptr;
    }
    if (n < min) return nullptr;
    *num = n;
    return p;
}

// hh[:mm[:ss]] in seconds.
static const char *tz_getsecs(const char *p, long *secs)
{
    int num;
    p = tz_getnum(p, &num, 0, 24 * 7 - 1);
    if (!p) return nullptr;
    *secs = num * (long)SECSPERHOUR;
    if (*p == ':') {
        p = tz_getnum(p + 1, &num, 0, 59);
        if (!p) return nullptr;
        *secs += num * 60L;
        if (*p == ':') {
            p = tz_getnum(p + 1, &num, 0, 60);
            if (!p) return nullptr;
            *secs += num;
        }
    }
    return p;
}

// [+-]hh[:mm[:ss]] in seconds west of UTC.
static const char *tz_getoffset(const char *p, long *offset)
{
    bool neg = false;
    if (*p == '-') {
        neg = true;
        ++p;
    } else if (*p == '+') {
        ++p;
    }
    p = tz_getsecs(p, offset);
    if (!p) return nullptr;
    if (neg) *offset = -*offset;
    return p;
}

static const char *tz_getrule(const char *p, TzRule *r)
{
    if (*p == 'J') {
        r->kind = TZ_JULIAN_DAY;
        p = tz_getnum(p + 1, &r->day, 1, 365);
    } else if (*p == 'M') {
        r->kind = TZ_MONTH_NTH_DAY_OF_WEEK;
        p = tz_getnum(p + 1, &r->mon, 1, 12);
        if (!p || *p++ != '.') return nullptr;
        p = tz_getnum(p, &r->week, 1, 5);
        if (!p || *p++ != '.') return nullptr;
        p = tz_getnum(p, &r->day, 0, 6);
    } else if (std::isdigit((unsigned char)*p)) {
        r->kind = TZ_DAY_OF_YEAR;
        p = tz_getnum(p, &r->day, 0, 365);
    } else {
        return nullptr;
    }
    if (!p) return nullptr;
    if (*p == '/') return tz_getsecs(p + 1, &r->time);
    r->time = 2 * SECSPERHOUR;
    return p;
}

// The time value at which a rule takes effect in `year`, whose 1 January
// 00:00 UTC is `janfirst`; `offset` is the offset in force before it
// (seconds west of UTC).
static long long tz_transtime(long long janfirst, int year, const TzRule &r, long offset)
{
    int leap = tz_isleap(year);
    long long value = janfirst;
    switch (r.kind) {
    case TZ_JULIAN_DAY:
        value += (long long)(r.day - 1) * SECSPERDAY;
        if (leap && r.day >= 60) value += SECSPERDAY;
        break;
    case TZ_DAY_OF_YEAR:
        value += (long long)r.day * SECSPERDAY;
        break;
    case TZ_MONTH_NTH_DAY_OF_WEEK: {
        for (int i = 0; i < r.mon - 1; ++i) value += (long long)tz_mon_lengths[leap][i] * SECSPERDAY;
        // Zeller's congruence: the weekday of the first day of the month.
        int m1 = (r.mon + 9) % 12 + 1;
        int yy0 = r.mon <= 2 ? year - 1 : year;
        int yy1 = yy0 / 100, yy2 = yy0 % 100;
        int dow = ((26 * m1 - 2) / 10 + 1 + yy2 + yy2 / 4 + yy1 / 4 - 2 * yy1) % 7;
        if (dow < 0) dow += 7;
        int d = r.day - dow;
        if (d < 0) d += 7;
        for (int i = 1; i < r.week; ++i) {
            if (d + 7 >= tz_mon_lengths[leap][r.mon - 1]) break;
            d += 7;
        }
        value += (long long)d * SECSPERDAY;
        break;
    }
    }
    return value + r.time + offset;
}

static int32_t tz_clamp32(long long v)
{
    return (int32_t)std::clamp<long long>(v, INT32_MIN, INT32_MAX);
}

// Parses a TZ rule string into `sp`: 0, or -1. The last-ditch form takes the
// whole name as a UTC abbreviation and always succeeds.
static int tzparse(const char *name, ZoneState *sp, bool last_ditch)
{
    const char *stdname = name, *dstname = nullptr;
    size_t stdlen, dstlen = 0;
    long stdoffset, dstoffset = 0;
    if (last_ditch) {
        stdlen = std::strlen(name);
        name += stdlen;
        if (stdlen >= sizeof sp->chars) stdlen = sizeof sp->chars - 1;
        stdoffset = 0;
    } else {
        name = tz_getzname(name);
        stdlen = name - stdname;
        if (stdlen < 3 || *name == '\0') return -1;
        name = tz_getoffset(name, &stdoffset);
        if (!name) return -1;
    }
    int load_result = tzload("posixrules", sp);
    if (load_result != 0) sp->leapcnt = 0;
    if (*name != '\0') {
        dstname = name;
        name = tz_getzname(name);
        dstlen = name - dstname;
        if (dstlen < 3) return -1;
        if (*name != '\0' && *name != ',' && *name != ';') {
            name = tz_getoffset(name, &dstoffset);
            if (!name) return -1;
        } else {
            dstoffset = stdoffset - SECSPERHOUR;
        }
        if (*name == ',' || *name == ';') {
            TzRule start, end;
            name = tz_getrule(name + 1, &start);
            if (!name || *name++ != ',') return -1;
            name = tz_getrule(name, &end);
            if (!name || *name != '\0') return -1;
            sp->typecnt = 2;
            sp->ttis[0] = {(int32_t)-dstoffset, 1, (int)stdlen + 1, 0, 0};
            sp->ttis[1] = {(int32_t)-stdoffset, 0, 0, 0, 0};
            sp->timecnt = 0;
            long long janfirst = 0;
            for (int year = 1970; year <= 2037; ++year) {
                long long starttime = tz_transtime(janfirst, year, start, stdoffset);
                long long endtime = tz_transtime(janfirst, year, end, dstoffset);
                int n = sp->timecnt;
                if (starttime > endtime) {
                    sp->ats[n] = tz_clamp32(endtime);
                    sp->types[n] = 1;
                    sp->ats[n + 1] = tz_clamp32(starttime);
                    sp->types[n + 1] = 0;
                } else {
                    sp->ats[n] = tz_clamp32(starttime);
                    sp->types[n] = 0;
                    sp->ats[n + 1] = tz_clamp32(endtime);
                    sp->types[n + 1] = 1;
                }
                sp->timecnt += 2;
                janfirst += (long long)tz_year_lengths[tz_isleap(year)] * SECSPERDAY;
            }
        } else {
            if (*name != '\0' || load_result != 0) return -1;
            // Keep the transitions of "posixrules", moved to the given offsets.
            long theirstdoffset = 0;
            for (int i = 0; i < sp->timecnt; ++i) {
                const ZoneType &t = sp->ttis[sp->types[i]];
                if (!t.isdst) {
                    theirstdoffset = -t.utoff;
                    break;
                }
            }
            for (int i = 0; i < sp->timecnt; ++i) {
                ZoneType t = sp->ttis[sp->types[i]];
                sp->types[i] = (unsigned char)t.isdst;
                if (!t.ttisut) sp->ats[i] = tz_clamp32((long long)sp->ats[i] + stdoffset - theirstdoffset);
                if (!t.isdst) theirstdoffset = -t.utoff;
            }
            sp->typecnt = 2;
            sp->ttis[0] = {(int32_t)-stdoffset, 0, 0, 0, 0};
            sp->ttis[1] = {(int32_t)-dstoffset, 1, (int)stdlen + 1, 0, 0};
        }
    } else {
        sp->typecnt = 1;
        sp->timecnt = 0;
        sp->ttis[0] = {(int32_t)-stdoffset, 0, 0, 0, 0};
    }
    size_t charcnt = stdlen + 1;
    if (dstname) charcnt += dstlen + 1;
    if (charcnt > sizeof sp->chars) return -1;
    sp->charcnt = (int)charcnt;
    std::memcpy(sp->chars, stdname, stdlen);
    sp->chars[stdlen] = '\0';
    if (dstname) {
        std::memcpy(sp->chars + stdlen + 1, dstname, dstlen);
        sp->chars[stdlen + 1 + dstlen] = '\0';
    }
    return 0;
}

// ---- loading the zones ---------------------------------------------------------

static void tz_gmt_fallback(ZoneState *sp)
{
    if (tzload("GMT", sp) != 0) tzparse("GMT", sp, true);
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
    if (!*sVornTimezone) {
        const char *zone = tz_hooks->user_zone();
        if (zone && *zone) vorn_timezone_set(zone);
    }
    const char *name = sVornTimezone;
    if (!*name) {
        if (lcl_is_set == -1) return;
        lcl_is_set = -1;
        if (tzload(nullptr, &lclmem) != 0) tz_gmt_fallback(&lclmem);
    } else {
        if (lcl_is_set == 1 && std::strcmp(lcl_TZname, name) == 0) return;
        lcl_is_set = 1;
        std::strcpy(lcl_TZname, name);
        if (tzload(name, &lclmem) != 0 && (name[0] == ':' || tzparse(name, &lclmem, false) != 0))
            tz_gmt_fallback(&lclmem);
    }
    tz_set_public(&lclmem);
}

int vorn_timezone_is_valid(const char *name)
{
    static ZoneState scratch;
    if (!name) return 0;
    if (tzload(name, &scratch) == 0) return 1;
    return name[0] != ':' && tzparse(name, &scratch, false) == 0 ? 1 : 0;
}

static const ZoneState *tz_gmt_zone(void)
{
    if (!gmt_is_set) {
        gmt_is_set = 1;
        tz_gmt_fallback(&gmtmem);
    }
    return &gmtmem;
}

// ---- time value to broken-down time ---------------------------------------------

// Broken-down time of t at `offset` seconds east of UTC, with the leap
// seconds of `sp`; false when the year does not fit the record.
static bool timesub(time_t t, long offset, const ZoneState *sp, struct tm *tmp)
{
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
    long long days = t / SECSPERDAY;
    long long rem = t % SECSPERDAY + offset - corr;
    while (rem < 0) {
        rem += SECSPERDAY;
        --days;
    }
    while (rem >= SECSPERDAY) {
        rem -= SECSPERDAY;
        ++days;
    }
    if (days > 100000000000LL || days < -100000000000LL) return false;
    int hour = (int)(rem / SECSPERHOUR);
    int min = (int)(rem % SECSPERHOUR / 60);
    int sec = (int)(rem % 60) + hit;
    int wday = (int)((4 + days) % 7);   // 1 January 1970 was a Thursday
    // The Gregorian year, day of year, month and day: the same answer as
    // stepping year by year from 1970, in constant time (400-year eras).
    long long z = days + 719468;   // days from 1 March of year 0
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy_mar = doe - (365 * yoe + yoe / 4 - yoe / 100);   // day from 1 March, 0..365
    long long mp = (5 * doy_mar + 2) / 153;
    int mday = (int)(doy_mar - (153 * mp + 2) / 5 + 1);
    int mon = (int)(mp < 10 ? mp + 2 : mp - 10);
    long long year = yoe + era * 400 + (mon <= 1);
    if (year - 1900 > INT_MAX || year - 1900 < INT_MIN) return false;
    static const int cum[2][12] = {
        {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
        {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
    };
    tmp->tm_sec = sec;
    tmp->tm_min = min;
    tmp->tm_hour = hour;
    tmp->tm_mday = mday;
    tmp->tm_mon = mon;
    tmp->tm_year = (int)(year - 1900);
    tmp->tm_wday = wday < 0 ? wday + 7 : wday;
    tmp->tm_yday = cum[tz_isleap(year)][mon] + mday - 1;
    tmp->tm_isdst = 0;
    return true;
}

// The local type in force at t.
static const ZoneType &tz_type_at(const ZoneState *sp, time_t t)
{
    if (sp->timecnt == 0 || t < sp->ats[0]) {
        int type = 0;
        while (type < sp->typecnt && sp->ttis[type].isdst) ++type;
        return sp->ttis[type < sp->typecnt ? type : 0];
    }
    // The last transition not after t.
    const int32_t *at = std::upper_bound(sp->ats, sp->ats + sp->timecnt, t,
                                         [](time_t v, int32_t a) { return v < (time_t)a; });
    return sp->ttis[sp->types[at - sp->ats - 1]];
}

static bool localsub(time_t t, struct tm *tmp)
{
    const ZoneState *sp = &lclmem;
    const ZoneType &tt = tz_type_at(sp, t);
    if (!timesub(t, tt.utoff, sp, tmp)) return false;
    tmp->tm_isdst = tt.isdst;
    vorn_tzname[tt.isdst] = const_cast<char *>(&sp->chars[tt.abbrind]);
    return true;
}

static bool gmtsub(time_t t, struct tm *tmp) { return timesub(t, 0, tz_gmt_zone(), tmp); }

struct tm *vorn_localtime(const time_t *t)
{
    if (!t) return nullptr;
    vorn_tzset();
    return localsub(*t, &vorn_tm) ? &vorn_tm : nullptr;
}

struct tm *vorn_gmtime(const time_t *t)
{
    if (!t) return nullptr;
    return gmtsub(*t, &vorn_tm) ? &vorn_tm : nullptr;
}

char *vorn_ctime(const time_t *t)
{
    struct tm *tm = vorn_localtime(t);
    return tm ? vorn_asctime(tm) : nullptr;
}

// ---- broken-down time to time value ----------------------------------------------

typedef bool (*TzConv)(time_t t, struct tm *tmp);

// Carries `units` into `tens` so that units ends in 0..base-1; false on overflow.
static bool tz_normalize(int *tens, int *units, int base)
{
    int carry = *units / base;
    int rest = *units % base;
    if (rest < 0) {
        rest += base;
        --carry;
    }
    if (__builtin_add_overflow(*tens, carry, tens)) return false;
    *units = rest;
    return true;
}

static bool tz_same_fields(const struct tm &a, const struct tm &b)
{
    return a.tm_year == b.tm_year && a.tm_mon == b.tm_mon && a.tm_mday == b.tm_mday && a.tm_hour == b.tm_hour &&
           a.tm_min == b.tm_min && a.tm_sec == b.tm_sec;
}

static bool tz_same_record(const struct tm &a, const struct tm &b)
{
    return tz_same_fields(a, b) && a.tm_wday == b.tm_wday && a.tm_yday == b.tm_yday && a.tm_isdst == b.tm_isdst;
}

static int tz_compare(const struct tm &a, const struct tm &b)
{
    const int pa[] = {a.tm_year, a.tm_mon, a.tm_mday, a.tm_hour, a.tm_min, a.tm_sec};
    const int pb[] = {b.tm_year, b.tm_mon, b.tm_mday, b.tm_hour, b.tm_min, b.tm_sec};
    for (int i = 0; i < 6; ++i)
        if (pa[i] != pb[i]) return pa[i] < pb[i] ? -1 : 1;
    return 0;
}

// Seconds of a broken-down time on one continuous scale (for differences).
static long long tz_linear(const struct tm &t)
{
    long long y = t.tm_year + 1900LL - (t.tm_mon < 2);
    long long era = (y >= 0 ? y : y - 399) / 400;
    long long yoe = y - era * 400;
    long long mp = (t.tm_mon + 10) % 12;   // months from March
    long long doy = (153 * mp + 2) / 5 + t.tm_mday - 1;
    long long days = era * 146097 + yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return days * SECSPERDAY + t.tm_hour * 3600LL + t.tm_min * 60LL + t.tm_sec;
}

static bool tz_in32(long long g) { return g >= INT32_MIN && g <= INT32_MAX; }

// One coarse stepping loop of the approximation: moves g by `step` seconds
// per unit of difference in the field until the field matches. A guess that
// lands next to a field's boundary where the zone's offset changed (Moscow's
// new year of 2012, an hour later than the year before) can bounce from one
// side to the other for ever; when the difference changes its sign the
// coarse steps have done their part and the exact rounds that follow settle
// the rest.
static bool tz_steps(const struct tm &want, struct tm *m, long long *g, TzConv conv, int tm::*field,
                     long long step, const char *stuck_text, const char *bad_text, bool *stepped)
{
    int count = 0;
    long long last = 0;
    while (want.*field != m->*field) {
        long long diff = (long long)(want.*field) - m->*field;
        if (last != 0 && (diff > 0) != (last > 0)) break;
        last = diff;
        if (++count > 500) {
            tz_log(__FILE__, __LINE__, "utc", bad_text, vorn_asctime(&want));
            return false;
        }
        *g += diff * step;
        struct tm next = {};
        if (!conv((time_t)*g, &next)) return false;
        if (tz_same_record(next, *m)) {
            tz_log(__FILE__, __LINE__, "utc", stuck_text, (int)*g, vorn_asctime(&next));
            return false;
        }
        *m = next;
        *stepped = true;
    }
    return true;
}

// The first guess: from the current time, whole years, then months, then the
// remaining days, hours, minutes and seconds. Sets *mismatch when the
// approximation ends in the other daylight-saving state than wanted.
static time_t tz_guess_from;   // 0: the clock

void vorn_mktime_guess_from(time_t now) { tz_guess_from = now; }

static bool time_successive(const struct tm &want, TzConv conv, long long *g, bool *mismatch)
{
    time_t now = tz_guess_from ? tz_guess_from : tz_hooks->clock(nullptr);
    struct tm m = {};
    if (!conv(now, &m)) return false;
    *g = now;
    bool stepped = false;
    if (!tz_steps(want, &m, g, conv, &tm::tm_year, 31536000, "year...didn't change anymore, guess=%d g=%s\n",
                  "Bad or out-of-range,tmp=%s", &stepped))
        return false;
    if (!tz_steps(want, &m, g, conv, &tm::tm_mon, 2419200, "month..Didn't change anything, guess=%d g=%s\n",
                  "Bad or out-of-range, tmp=%s", &stepped))
        return false;
    if (!stepped && !conv((time_t)*g, &m)) return false;
    // The rest by the difference of the fields. Where the offset at the
    // guess differs from the offset at the answer (two standard times of one
    // zone, as when a zone changed its rules), one more round or two bring
    // the guess home; in a gap the rounds cannot meet and stop at the limit.
    for (int round = 0; round < 4; ++round) {
        long long diff = tz_linear(want) - tz_linear(m);
        if (diff == 0) break;
        *g += diff;
        if (round == 3 || !conv((time_t)*g, &m)) break;
    }
    *mismatch = want.tm_isdst != -1 && want.tm_isdst != m.tm_isdst;
    return true;
}

// The exact conversion of `tmp` in zone `sp`: true with *result on success.
// With carry_seconds the seconds are first carried into the minutes: a time
// given as a wall-clock time in a gap plus the offset of the other
// daylight-saving type (as the retry of time1 builds it) then names the
// wall-clock time it means, instead of the one in the gap.
static bool time2_exact(struct tm *tmp, TzConv conv, const ZoneState *sp, time_t *result, bool carry_seconds)
{
    struct tm w = *tmp;
    if (carry_seconds && !tz_normalize(&w.tm_min, &w.tm_sec, 60)) return false;
    if (!tz_normalize(&w.tm_hour, &w.tm_min, 60) || !tz_normalize(&w.tm_mday, &w.tm_hour, 24) ||
        !tz_normalize(&w.tm_year, &w.tm_mon, 12))
        return false;
    long long y = (long long)w.tm_year + 1900;
    long long mday = w.tm_mday;
    // 400 Gregorian years are always 146097 days.
    if (mday < 1) {
        long long eras = (-mday) / 146097;
        y -= 400 * eras;
        mday += 146097 * eras;
    } else if (mday > 146097) {
        long long eras = (mday - 1) / 146097;
        y += 400 * eras;
        mday -= 146097 * eras;
    }
    while (mday < 1) {
        --y;
        mday += tz_year_lengths[tz_isleap(w.tm_mon >= 2 ? y + 1 : y)];
    }
    while (mday > 366) {
        mday -= tz_year_lengths[tz_isleap(w.tm_mon >= 2 ? y + 1 : y)];
        ++y;
    }
    for (;;) {
        int len = tz_mon_lengths[tz_isleap(y)][w.tm_mon];
        if (mday <= len) break;
        mday -= len;
        if (++w.tm_mon >= 12) {
            w.tm_mon = 0;
            ++y;
        }
    }
    if (y - 1900 > INT_MAX || y - 1900 < INT_MIN) return false;
    w.tm_year = (int)(y - 1900);
    w.tm_mday = (int)mday;
    long long saved;
    if (y >= 1970) {
        saved = w.tm_sec;
        w.tm_sec = 0;
    } else {
        saved = (long long)w.tm_sec - 59;
        w.tm_sec = 59;
    }

    long long g;
    bool mismatch = false;
    if (!time_successive(w, conv, &g, &mismatch)) return false;
    struct tm m = {};
    if (!conv((time_t)g, &m)) return false;
    int dir = tz_compare(m, w);
    bool any_flag = false;
    if (w.tm_isdst == -1 && dir != 0) {   // the wanted time lies in a gap
        mismatch = true;
        any_flag = true;
        w.tm_isdst = 1 - m.tm_isdst;
    }
    if (!mismatch && dir != 0) return false;
    if (mismatch) {
        bool found = false;
        for (int i = sp->typecnt - 1; i >= 0 && !found; --i) {
            for (int j = sp->typecnt - 1; j >= 0; --j) {
                if (sp->ttis[j].isdst == sp->ttis[i].isdst) continue;
                long long g2 = g + sp->ttis[j].utoff - sp->ttis[i].utoff;
                if (!conv((time_t)g2, &m)) continue;
                if (tz_same_fields(m, w) && (any_flag || m.tm_isdst == w.tm_isdst)) {
                    g = g2;
                    found = true;
                    break;
                }
            }
        }
        if (!found) return false;
    }
    g += saved;
    if (!tz_in32(g) || !conv((time_t)g, &m)) return false;
    *tmp = m;
    *result = (time_t)g;
    return true;
}

// First with the seconds kept aside, as given; when that finds nothing,
// with the seconds carried into the wall-clock time.
static bool time2(struct tm *tmp, TzConv conv, const ZoneState *sp, time_t *result)
{
    return time2_exact(tmp, conv, sp, result, false) || time2_exact(tmp, conv, sp, result, true);
}

static time_t time1(struct tm *tmp, TzConv conv, const ZoneState *sp)
{
    if (tmp->tm_isdst > 1) tmp->tm_isdst = 1;
    time_t t;
    if (time2(tmp, conv, sp, &t)) return t;
    if (tmp->tm_isdst < 0) return -1;
    for (int i = sp->typecnt - 1; i >= 0; --i) {
        if (sp->ttis[i].isdst != tmp->tm_isdst) continue;
        for (int j = sp->typecnt - 1; j >= 0; --j) {
            if (sp->ttis[j].isdst == tmp->tm_isdst) continue;
            int delta = sp->ttis[j].utoff - sp->ttis[i].utoff;
            int sec;
            if (__builtin_add_overflow(tmp->tm_sec, delta, &sec)) continue;
            struct tm trial = *tmp;
            trial.tm_sec = sec;
            trial.tm_isdst = !tmp->tm_isdst;
            if (time2(&trial, conv, sp, &t)) {
                *tmp = trial;
                return t;
            }
        }
    }
    return -1;
}

time_t vorn_mktime(struct tm *tm)
{
    if (!tm) return -1;
    vorn_tzset();
    time_t t = time1(tm, localsub, &lclmem);
    VSE_ASSERT(t == -1 || tz_in32(t));
    return t;
}

time_t vorn_timegm(struct tm *tm)
{
    if (!tm) return -1;
    tm->tm_isdst = 0;
    time_t t = time1(tm, gmtsub, tz_gmt_zone());
    VSE_ASSERT(t == -1 || tz_in32(t));
    return t;
}
