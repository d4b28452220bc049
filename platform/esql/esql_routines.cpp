// The published routines: day numbers, leap years, date-time texts, and
// the sizes and alignments of host types.
//
// Day numbers count from 31 December 1899 (day 0), proleptic Gregorian,
// years 1 to 9999; day numbers before 1900 are negative.
#include <cstdio>
#include <cstring>

#include "platform/esql/esql.h"

namespace {

// Days from 1 January 1970 of a civil date (the well-known era algorithm).
long days_from_civil(long y, unsigned m, unsigned d)
{
    // The year is counted from March, so January and February belong to the year before and a leap
    // day is the last day of its year.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of that March-based year, from 0: 1 March gives 0, 1 May gives (153 * 2 + 2) / 5 = 61,
    // the 31 days of March and 30 of April.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // An era is 400 years or 146097 days; 719468 is the distance from 1 March of year 0 to 1
    // January 1970.
    return era * 146097 + static_cast<long>(doe) - 719468;
}

void civil_from_days(long z, long *y, unsigned *m, unsigned *d)
{
    z += 719468;
    // Division truncates toward zero, so a negative z is lowered first to make it round down and
    // keep doe within 0 to 146096.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365. On the last day of an era, 146096 - 100 + 4
    // - 1 = 145999 gives year 399, not 400.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *d = doy - (153 * mp + 2) / 5 + 1;
    *m = mp < 10 ? mp + 3 : mp - 9;
    *y = static_cast<long>(yoe) + era * 400 + (*m <= 2);
}

// -25568, so 1 January 1900 becomes day 1.
const long day_zero = days_from_civil(1899, 12, 31);

// The month indexes the table unchecked: callers must have tested that it is 1 to 12.
int month_length(int year, int month)
{
    static const int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && rleapyear(year) ? 29 : lengths[month - 1];
}

}  // namespace

int rleapyear(int year)
{
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0 ? 1 : 0;
}

// The day is tested last because its limit depends on a valid month and year: {2, 29, 1900} gives
// -1206. On an error *jdate is left untouched.
int rmdyjul(const int16_t mdy[3], int32_t *jdate)
{
    int month = mdy[0], day = mdy[1], year = mdy[2];
    if (year < 1 || year > 9999) return -1204;
    if (month < 1 || month > 12) return -1205;
    if (day < 1 || day > month_length(year, month)) return -1206;
    *jdate = static_cast<int32_t>(days_from_civil(year, unsigned(month), unsigned(day)) - day_zero);
    return 0;
}

int rjulmdy(int32_t jdate, int16_t mdy[3])
{
    static const long first = days_from_civil(1, 1, 1) - day_zero;
    static const long last = days_from_civil(9999, 12, 31) - day_zero;
    // The limits are -693594 and 2958464; within them the year also fits the int16_t of mdy.
    if (jdate < first || jdate > last) return -1210;
    long y;
    unsigned m, d;
    civil_from_days(long(jdate) + day_zero, &y, &m, &d);
    mdy[0] = int16_t(m);
    mdy[1] = int16_t(d);
    mdy[2] = int16_t(y);
    return 0;
}

int dttofmtasc(const EsqlDatetime *v, char *out, int outlen, const char *format)
{
    if (!v || !out || outlen <= 0 || !format) return -1;
    if (v->dt_year < 1 || v->dt_year > 9999 || v->dt_month < 1 || v->dt_month > 12 || v->dt_day < 1 ||
        v->dt_day > month_length(v->dt_year, v->dt_month) || v->dt_hour < 0 || v->dt_hour > 23 ||
        v->dt_minute < 0 || v->dt_minute > 59 || v->dt_second < 0 || v->dt_second > 59)
        return -1;
    size_t n = 0, cap = size_t(outlen);
    auto put = [&](const char *s, size_t len) {
        // Keeps one byte for the closing zero: "%Y" needs an outlen of 5. Since fields are written
        // as they come, out is a finished string only when the result is 0.
        if (n + len >= cap) return false;
        memcpy(out + n, s, len);
        n += len;
        return true;
    };
    for (const char *p = format; *p; p++) {
        char field[8];
        int len = -1;
        // A lone % at the end, or one before an unknown letter, leaves len at -1 and is copied as
        // it stands.
        if (*p == '%' && p[1]) {
            switch (p[1]) {
            case 'Y': len = snprintf(field, sizeof field, "%04d", v->dt_year); break;
            case 'm': len = snprintf(field, sizeof field, "%02d", v->dt_month); break;
            case 'd': len = snprintf(field, sizeof field, "%02d", v->dt_day); break;
            case 'H': len = snprintf(field, sizeof field, "%02d", v->dt_hour); break;
            case 'M': len = snprintf(field, sizeof field, "%02d", v->dt_minute); break;
            case 'S': len = snprintf(field, sizeof field, "%02d", v->dt_second); break;
            case '%': len = snprintf(field, sizeof field, "%%"); break;
            default: break;
            }
        }
        if (len >= 0) {
            if (!put(field, size_t(len))) return -1;
            p++;
        } else if (!put(p, 1)) {
            return -1;
        }
    }
    out[n] = 0;
    return 0;
}

int rtypmsize(int type, int len)
{
    switch (type) {
    case ESQL_SHORT: return sizeof(int16_t);
    case ESQL_LONG: return sizeof(int32_t);
    case ESQL_FLOAT: return sizeof(float);
    case ESQL_DOUBLE: return sizeof(double);
    case ESQL_FIXCHAR:
    // The caller's length is returned unchanged, with nothing added for a closing zero; the other
    // types ignore len.
    case ESQL_STRING: return len < 0 ? -1 : len;
    case ESQL_DTIME: return sizeof(EsqlDatetime);
    default: return -1;
    }
}

int rtypalign(int pos, int type)
{
    int align;
    switch (type) {
    case ESQL_SHORT: align = alignof(int16_t); break;
    case ESQL_LONG: align = alignof(int32_t); break;
    case ESQL_FLOAT: align = alignof(float); break;
    case ESQL_DOUBLE: align = alignof(double); break;
    case ESQL_FIXCHAR:
    case ESQL_STRING: align = 1; break;
    case ESQL_DTIME: align = alignof(EsqlDatetime); break;
    default: return -1;
    }
    if (pos < 0) return -1;
    // Rounds up to the next multiple of align: with an align of 4, 5 becomes (5 + 3) / 4 * 4 = 8,
    // and 8 stays 8.
    return (pos + align - 1) / align * align;
}
