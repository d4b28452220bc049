// Date and time layouts: where a layout comes from (inline in the print
// format or by code from the date-and-currency table), the date and time
// sub-languages, and the day and month names by language.
//
// Invariants: nothing is written past the room a caller gives; a failing
// lookup is the caller's to show (the engine writes '%' and stops), the
// layouts themselves never report.
#include "mir/mir/bi_layout.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <algorithm>

#include <sys/stat.h>

#include "lib/al_1/date.h"
#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/tz/tz.h"
#include "mir/mir/vmservices.h"

// The description of enumeration value `value` of a dictionary domain in a
// language, at most `size` bytes: none yet, so that the tables keep their
// English names (the dictionary's get_enum_descr has no room argument).
static int layout_enum_descr(const DdDomain *, int, char, char *out, int)
{
    if (out) *out = '\0';
    return -1;
}

namespace {

const char *const layout_day_names[7] = {"Sunday", "Monday", "Tuesday", "Wednesday",
                                         "Thursday", "Friday", "Saturday"};
const char *const layout_day_abbr[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char *const layout_month_names[12] = {"January", "February", "March",     "April",
                                            "May",     "June",     "July",      "August",
                                            "September", "October", "November", "December"};
const char *const layout_month_abbr[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

char layout_danm[7][LAYOUT_NAME_SIZE], layout_daab[7][LAYOUT_NAME_SIZE];
char layout_monm[12][LAYOUT_NAME_SIZE], layout_moab[12][LAYOUT_NAME_SIZE];
bool layout_loaded = false;
char layout_language = 0;

void layout_load_table(const char *domain, char (*slots)[LAYOUT_NAME_SIZE], int n,
                       const char *const *english, char language)
{
    const DdDomain *d = dddomain_with_read(domain);
    bool ok = d != nullptr;
    for (int i = 0; ok && i < n; ++i)
        ok = layout_enum_descr(d, i + 1, language, slots[i], LAYOUT_NAME_SIZE) >= 0;
    if (ok) return;
    for (int i = 0; i < n; ++i) {
        std::strncpy(slots[i], english[i], LAYOUT_NAME_SIZE - 1);
        slots[i][LAYOUT_NAME_SIZE - 1] = '\0';
    }
}

// Output within a caller's room (the last byte kept for the zero).
struct LayoutOut {
    char *start, *p, *end;
    void put(char c)
    {
        if (p < end) *p++ = c;
    }
    void put(const char *s, int n)
    {
        for (int i = 0; i < n; ++i) put(s[i]);
    }
    int close()
    {
        *p = '\0';
        return int(p - start);
    }
};

struct LayoutDirective {
    bool left = false, plus = false;
    char pad = ' ';
    int width = 0, precision = -1;
};

int layout_number(const char **f, int *value)
{
    int v = 0;
    while (**f >= '0' && **f <= '9') {
        if (v < 100000) v = v * 10 + (**f - '0');
        ++*f;
    }
    *value = v;
    return v;
}

// Reads flags, width and precision; false when the layout ends inside.
bool layout_directive(const char **f, LayoutDirective *d)
{
    if (**f == '-') { d->left = true; ++*f; }
    if (**f == '+') { d->plus = true; ++*f; }
    if (**f == '0') { d->pad = '0'; ++*f; }
    layout_number(f, &d->width);
    if (**f == '.') {
        ++*f;
        if (**f >= '0' && **f <= '9') layout_number(f, &d->precision);
    }
    if (d->width > 512) d->width = 0;
    if (d->precision > 512) d->precision = -1;
    return **f != '\0';
}

// The emit rule of the print engine with byte counts.
void layout_emit(LayoutOut *o, const LayoutDirective &d, const char *text, int n, bool sign)
{
    int pad = d.width ? d.width - n : 0;
    if (sign) --pad;
    if (sign && d.pad == '0') o->put('+');
    if (!d.left)
        for (int i = 0; i < pad; ++i) o->put(d.pad);
    if (sign && d.pad != '0') o->put('+');
    o->put(text, n);
    if (d.left)
        for (int i = 0; i < pad; ++i) o->put(' ');
}

void layout_emit_number(LayoutOut *o, const LayoutDirective &d, int32_t value)
{
    char digits[LAYOUT_NAME_SIZE + 520];
    int negative;
    int n = _prtl10(value, digits, d.precision, &negative, int(sizeof digits));
    layout_emit(o, d, digits, n, d.plus);
}

void layout_emit_name(LayoutOut *o, const LayoutDirective &d, const char *name)
{
    int n = int(std::strlen(name));
    if (d.precision > 0 && d.precision < n) n = d.precision;
    layout_emit(o, d, name, n, false);
}

bool layout_local(int32_t value, struct tm *out)
{
    time_t t = value;
    struct tm *tm = vorn_localtime(&t);
    if (!tm) return false;
    *out = *tm;
    return true;
}

// The table's fields are copied out without a bound: a buffer as large as
// the whole table file always holds one.
size_t layout_datecurr_bound()
{
    static const char *seen = nullptr;
    static size_t bound = 0;
    if (seen != user_info.datecurr) {
        struct stat st;
        std::string path = std::string(get_vse()) + "/lib/datecurr";
        bound = stat(path.c_str(), &st) == 0 ? size_t(st.st_size) + 1 : 0;
        // Never below what the lines in memory show.
        size_t longest = 0;
        for (const char *line = user_info.datecurr; line && *line; line += std::strlen(line) + 1)
            longest = std::max(longest, std::strlen(line));
        bound = std::max(bound, longest + 1);
        seen = user_info.datecurr;
    }
    return bound + 1;
}

}  // namespace

int _prtl10(int32_t value, char *out, int min_digits, int *negative, int room)
{
    int64_t v = value;
    if (negative) *negative = v < 0;
    uint64_t m = v < 0 ? uint64_t(-v) : uint64_t(v);
    char digits[24];
    int n = 0;
    do {
        digits[n++] = char('0' + m % 10);
        m /= 10;
    } while (m);
    int total = min_digits > n ? min_digits : n;
    if (total > room - 1) total = room - 1;
    int zeros = total - n;
    if (zeros < 0) zeros = 0;
    int k = 0;
    for (int i = 0; i < zeros; ++i) out[k++] = '0';
    for (int i = n - 1; i >= 0 && k < room - 1; --i) out[k++] = digits[i];
    out[k] = '\0';
    return k;
}

void read_day_month_descs(char language)
{
    layout_load_table("xqaad.danm", layout_danm, 7, layout_day_names, language);
    layout_load_table("xqaad.daab", layout_daab, 7, layout_day_abbr, language);
    layout_load_table("xqaad.monm", layout_monm, 12, layout_month_names, language);
    layout_load_table("xqaad.moab", layout_moab, 12, layout_month_abbr, language);
    layout_language = language;
    layout_loaded = true;
}

void split_daynumber(int32_t daynr, SplitDate *s, char language)
{
    if (!layout_loaded || language != layout_language) read_day_month_descs(language);
    if (daynr < 1) daynr = 1;
    if (daynr > DATE_MAX) daynr = DATE_MAX;
    int y = 1, m = 1, d = 1;
    num_to_date(daynr, &y, &m, &d);
    int dow = 1, yday = 1, week = 0, wyear = y, wweek = 0;
    num_to_week(daynr, nullptr, &dow, &yday, &week, nullptr);
    num_to_week(daynr, nullptr, nullptr, nullptr, &wweek, &wyear);
    s->month = m;
    s->week = week;
    s->week_year_nr = wweek;
    s->day = d;
    s->weekday = dow;
    s->yday = yday;
    s->year = y;
    s->year2 = y % 100;
    s->week_year = wyear;
    s->week_year2 = wyear % 100;
    // Day 1 (1 January of year 1) is a Monday; slot 0 is Sunday. The slot
    // comes from the day number itself, so it cannot disagree with the
    // calendar whatever first day of the week is configured.
    int slot = int(daynr % 7);
    s->day_name = layout_danm[slot];
    s->day_abbr = layout_daab[slot];
    s->month_name = layout_monm[(m - 1) % 12];
    s->month_abbr = layout_moab[(m - 1) % 12];
}

int format_daynr(int32_t value, char *out, int room, const char *layout, char language, int mode)
{
    LayoutOut o{out, out, out + room - 1};
    if (value < 1) return o.close();
    if (mode == 2) {
        struct tm tm;
        if (!layout_local(value, &tm)) return o.close();
        value = date_to_num(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
        if (value < 1) return o.close();
    }
    SplitDate s;
    split_daynumber(value, &s, language);
    bool week_year = std::strchr(layout, 'W') != nullptr;
    for (const char *f = layout; *f;) {
        if (*f != '%') {
            o.put(*f++);
            continue;
        }
        const char *percent = f++;
        if (*f == '%') {
            o.put('%');
            ++f;
            continue;
        }
        LayoutDirective d;
        if (!layout_directive(&f, &d)) {
            o.put('%');
            break;
        }
        switch (*f) {
        case 'd': layout_emit_number(&o, d, s.day); break;
        case 'm': layout_emit_number(&o, d, s.month); break;
        case 'Y': layout_emit_number(&o, d, week_year ? s.week_year : s.year); break;
        case 'y': layout_emit_number(&o, d, week_year ? s.week_year2 : s.year2); break;
        case 'j': layout_emit_number(&o, d, s.yday); break;
        case 'e': layout_emit_number(&o, d, s.weekday); break;
        case 'w': layout_emit_number(&o, d, s.week); break;
        case 'W': layout_emit_number(&o, d, s.week_year_nr); break;
        case 'A': layout_emit_name(&o, d, s.day_name); break;
        case 'a': layout_emit_name(&o, d, s.day_abbr); break;
        case 'H': layout_emit_name(&o, d, s.month_name); break;
        case 'h': layout_emit_name(&o, d, s.month_abbr); break;
        default:
            // Unknown letter: the '%' alone, the rest shows as text.
            o.put('%');
            f = percent + 1;
            continue;
        }
        ++f;
    }
    return o.close();
}

int format_utc_time(int32_t value, char *out, int room, const char *layout, char)
{
    LayoutOut o{out, out, out + room - 1};
    if (value < 1) return o.close();
    struct tm tm;
    if (!layout_local(value, &tm)) return o.close();
    for (const char *f = layout; *f;) {
        if (*f != '%') {
            o.put(*f++);
            continue;
        }
        const char *percent = f++;
        if (*f == '%') {
            o.put('%');
            ++f;
            continue;
        }
        LayoutDirective d;
        if (!layout_directive(&f, &d)) {
            o.put('%');
            break;
        }
        switch (*f) {
        case 'H': layout_emit_number(&o, d, tm.tm_hour); break;
        case 'h': layout_emit_number(&o, d, tm.tm_hour == 0 ? 12 : tm.tm_hour > 12 ? tm.tm_hour - 12 : tm.tm_hour); break;
        case 'm': layout_emit_number(&o, d, tm.tm_min); break;
        case 's': layout_emit_number(&o, d, tm.tm_sec); break;
        case 'a': {
            const char *t = tm.tm_hour < 12 ? user_info.timeam : user_info.timepm;
            if (!t[0]) t = tm.tm_hour < 12 ? "am" : "pm";
            layout_emit_name(&o, d, t);
            break;
        }
        case 'x': o.put(user_info.timesep ? user_info.timesep : ':'); break;
        default:
            o.put('%');
            f = percent + 1;
            continue;
        }
        ++f;
    }
    return o.close();
}

int GetDatecurrFormat(char *code, const char **position, char *layout, int room, int kind)
{
    const char *p = *position;
    std::memset(code, 0, 5);
    int n = 0;
    while (n < 3 && *p) code[n++] = *p++;
    char language = 0;
    if (*p == ',') {
        ++p;
        if (*p) language = *p++;
    } else {
        // A date code without a language shares the one written on a later
        // time code of the same format.
        const char *u = std::strstr(p, "%U");
        if (!u) u = std::strstr(p, "%u");
        if (u) {
            size_t rest = std::strlen(u);
            if (rest > 6 && u[5] == ',' && u[6]) language = u[6];
        }
    }
    *position = p;
    if (!language || language == ' ') language = user_info.language;
    code[3] = language;
    code[4] = '\0';
    layout[0] = '\0';
    if (!user_info.datecurr) return 0;
    std::string field(layout_datecurr_bound(), '\0');
    int rc = kind == 1 ? get_date_format(code, 1, nullptr, field.data(), 0)
                       : get_utc_format(code, 1, nullptr, field.data(), 0);
    if (rc != 0) return 0;
    std::strncpy(layout, field.c_str(), size_t(room - 1));
    layout[room - 1] = '\0';
    return 1;
}
