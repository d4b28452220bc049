// Column values between the driver's row format and Informix host values,
// the limits of key positioning, the pattern mapping onto LIKE and the
// printable form of values for the driver logs.
//
// Row format: integers most-significant byte first (one byte, short 2,
// long, date and UTC time 4 bytes), floats and doubles as the host's bytes,
// strings blank-padded to their size, raw bytes as they are.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/mb/zss_convert.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"

// While this is true, inf_fill_column refuses the one short or long value that Informix reserves
// for NULL; while false, it moves that value up by one.
bool making_row = false;

namespace {

constexpr int DBS_CONVERSION = 205;

// Reads n bytes, most significant first, and takes the sign from the top bit of that width: the
// two bytes FF FE give 65534 and, after the cast to int16_t, -2.
int32_t get_be(const unsigned char *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i)
        v = (v << 8) | p[i];
    if (n == 2)
        return static_cast<int16_t>(v);
    if (n == 1)
        return static_cast<int8_t>(v);
    return static_cast<int32_t>(v);
}

// Writes the low n bytes from the last to the first, so -2 in two bytes becomes FF FE. Higher bits
// are dropped without notice, hence range checks belong before the call.
void put_be(unsigned char *p, int n, int32_t value)
{
    auto v = static_cast<uint32_t>(value);
    for (int i = n - 1; i >= 0; --i, v >>= 8)
        p[i] = static_cast<unsigned char>(v & 0xFF);
}

// Declared apart from its body to carry the format attribute, which lets the compiler check the
// arguments against the format.
int fail(int error, const char *caption, const char *format, ...) __attribute__((format(printf, 3, 4)));
// Logs the message, sets dbs_errno and returns -1, so a conversion can end with "return
// fail(...)". Text beyond 511 characters is cut.
int fail(int error, const char *caption, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_mesg(__FILE__, __LINE__, caption, 0, "%s", text);
    dbs_errno = error;
    return -1;
}

// Writes an integer into the column's host variable (short, long or double).
int put_host_int(const DbsColumn *c, void *target, int64_t v)
{
    switch (c->dbms_type_code) {
    case ESQL_SHORT: {
        // The cast narrows without a check, so the range must be settled before. The copy goes
        // through memcpy because the target is an untyped address that may not be aligned.
        auto s = static_cast<int16_t>(v);
        std::memcpy(target, &s, sizeof s);
        return 0;
    }
    case ESQL_LONG: {
        auto l = static_cast<int32_t>(v);
        std::memcpy(target, &l, sizeof l);
        return 0;
    }
    case ESQL_DOUBLE: {
        auto d = static_cast<double>(v);
        std::memcpy(target, &d, sizeof d);
        return 0;
    }
    case ESQL_FLOAT: {
        auto f = static_cast<float>(v);
        std::memcpy(target, &f, sizeof f);
        return 0;
    }
    default: return fail(DBS_ILLEGAL_STATE, "inf_fill_column", "Wrong host type %d for column '%s'\n", c->dbms_type_code, c->name);
    }
}

// The source value of an integer column: the row's bytes or a native value.
int64_t source_int(const DbsColumn *c, const void *source, int32_t flags)
{
    if (flags & INF_BIND_NATIVE) {
        if (flags & INF_BIND_NATIVE_DOUBLE) {
            double d;
            std::memcpy(&d, source, sizeof d);
            // Casting a double outside the int64_t range is undefined, so such values, infinities
            // and NaN give 0 here. Others lose their fraction: 3.9 gives 3.
            return std::isfinite(d) && d > -9.2e18 && d < 9.2e18 ? static_cast<int64_t>(d) : 0;
        }
        int32_t i;
        std::memcpy(&i, source, sizeof i);
        return i;
    }
    int n = c->type == DBS_T_BYTE ? 1 : c->type == DBS_T_SHORT ? 2 : 4;
    // Bytes are unsigned, while get_be would take the sign from one byte and turn 200 into -56.
    if (c->type == DBS_T_BYTE)
        return *static_cast<const unsigned char *>(source);
    return get_be(static_cast<const unsigned char *>(source), n);
}

// Counterpart of source_int for real columns: a native value is an int32_t or a double as the
// flags say, and a row value is a float or double in host byte order, which is why memcpy is
// enough.
double source_real(const DbsColumn *c, const void *source, int32_t flags)
{
    if (flags & INF_BIND_NATIVE) {
        if (flags & INF_BIND_NATIVE_INT) {
            int32_t i;
            std::memcpy(&i, source, sizeof i);
            return i;
        }
        double d;
        std::memcpy(&d, source, sizeof d);
        return d;
    }
    if (c->type == DBS_T_FLOAT) {
        float f;
        std::memcpy(&f, source, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, source, sizeof d);
    return d;
}

int put_host_real(const DbsColumn *c, void *target, double v)
{
    // Any host type other than ESQL_FLOAT gets the eight bytes of a double, so the host variable
    // must have room for them.
    if (c->dbms_type_code == ESQL_FLOAT) {
        auto f = static_cast<float>(v);
        std::memcpy(target, &f, sizeof f);
    } else {
        std::memcpy(target, &v, sizeof v);
    }
    return 0;
}

int host_string_room(const DbsColumn *c) { return c->dbms_length; }

// Fills a string host variable with size copies of one byte.
void fill_string(const DbsColumn *c, void *target, char ch)
{
    auto *t = static_cast<char *>(target);
    int size = c->size;
    // An ESQL_STRING keeps its last byte for the terminator, so the fill stops one short of the
    // room. Other host types are filled over their whole length and get no terminator.
    if (c->dbms_type_code == ESQL_STRING) {
        size = std::min(size, host_string_room(c) - 1);
        std::memset(t, ch, static_cast<size_t>(size));
        t[size] = 0;
    } else {
        std::memset(t, ch, static_cast<size_t>(c->dbms_length));
    }
}

// Lowest and highest fill for DBS_T_STRING bounds. Blank serves as the minimum because stored
// values are padded with it.
constexpr char ZSS_MIN_BYTE = ' ';
constexpr char ZSS_MAX_BYTE = '\xFF';

int fill_date(const DbsColumn *c, void *target, const void *source, int mode, int32_t flags)
{
    int32_t day = 0, informix = 0;
    if (mode == INF_FILL_MAX)
        day = DATE_MAX;
    else if (mode == INF_FILL_MIN)
        day = 0;
    else
        day = static_cast<int32_t>(source_int(c, source, flags));
    // The limits of a search are converted with clamping even without the flag, while a plain
    // value is refused when it does not fit.
    if (vshell_to_INFORMIX(day, &informix, (flags & INF_BIND_CLAMP) || mode != INF_FILL_VALUE) < 0)
        return -1;
    std::memcpy(target, &informix, sizeof informix);
    return 0;
}

int fill_time(const DbsColumn *c, void *target, const void *source, int mode, int32_t flags)
{
    auto *t = static_cast<char *>(target);
    // At least one byte is assumed, so snprintf has room for its terminator.
    int room = std::max(1, static_cast<int>(c->dbms_length));
    // The two limits are the ends of a non-negative signed 32-bit count of seconds since 1970.
    if (mode == INF_FILL_MAX) {
        std::snprintf(t, static_cast<size_t>(room), "2038-01-19 03:14:07");
        return 0;
    }
    if (mode == INF_FILL_MIN) {
        std::snprintf(t, static_cast<size_t>(room), "1970-01-01 00:00:00");
        return 0;
    }
    int64_t v = source_int(c, source, flags);
    // A negative time is written as the start of 1970 and not refused.
    if (v < 0)
        v = 0;
    int y, mo, d, h, mi, s;
    // The range is tested before the cast to UtcTime, so a larger native value is refused instead
    // of wrapping.
    if (v > INT32_MAX || al_unpack_utc(static_cast<UtcTime>(v), &y, &mo, &d, &h, &mi, &s) < 0)
        return fail(DBS_CONVERSION, "inf_fill_column", "VSHELL->DBMS Unpack UTC failed for column %s, value %ld\n", c->name,
                    static_cast<long>(v));
    std::snprintf(t, static_cast<size_t>(room), "%04d-%02d-%02d %02d:%02d:%02d", y, mo, d, h, mi, s);
    return 0;
}

}  // namespace

// ---------------------------------------------------------------- dates

int vshell_to_INFORMIX(int32_t day, int32_t *informix, bool clamp)
{
    int y = 1, m = 1, d = 1;
    // 1 January 0001, the database's first day, stands for no date (0):
    // day 1 itself has no value of its own there. A bound of a search may
    // take that first day; a value to store is refused, as one the
    // database cannot hold, rather than stored as the day after.
    bool first_day = day == 0;
    // With clamping, 1, 0 and -5 all become the first day. Without it 0 alone does, and 1 or -5
    // goes to the error below.
    if (clamp && day <= 1) {
        first_day = true;
    } else if (clamp && day > DATE_MAX) {
        day = DATE_MAX;
    }
    if (first_day) {
        y = m = d = 1;
    } else if (day < 2 || day > DATE_MAX) {
        return fail(DBS_CONVERSION, "DATE_CONVERSION",
                    "vshell->INFORMIX input date %d less than 2 or greater than Max valid vshell date %d\n", day, DATE_MAX);
    } else {
        num_to_date(day, &y, &m, &d);
    }
    // The parts are forced into a real calendar date before use; the month also indexes the length
    // table, so it must be 1 to 12. 31 February would become the 28th or, in a leap year, the
    // 29th.
    m = std::clamp(m, 1, 12);
    y = std::clamp(y, 1, 9999);
    static constexpr int length[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int last = m == 2 && rleapyear(y) ? 29 : length[m - 1];
    d = std::clamp(d, 1, last);
    // Informix takes the date as three shorts in the order month, day, year.
    int16_t mdy[3] = {static_cast<int16_t>(m), static_cast<int16_t>(d), static_cast<int16_t>(y)};
    int rc = rmdyjul(mdy, informix);
    if (rc < 0)
        log_mesg(__FILE__, __LINE__, "DATE_CONVERSION", 0, "vshell->INFORMIX date %ld yy %d mm %d dd %d err %d\n",
                 static_cast<long>(day), y, m, d, rc);
    return 0;
}

int INFORMIX_to_vshell(int32_t informix, int32_t *day)
{
    // Both are counts of days of the same calendar, Informix's from
    // 31 December 1899, ours from 1 January of year 1 (day 1): inside the
    // years both know, the one is the other moved. 1 January of year 1
    // itself is the empty date, 0; the rest goes the long way, for its
    // messages.
    static const int32_t first = [] {
        // The two ends are worked out once, at the first call. If rmdyjul fails, the value chosen
        // makes the range test below fail for all input, and the conversion goes through rjulmdy.
        const int16_t mdy[3] = {1, 1, 1};
        int32_t j = 0;
        return rmdyjul(mdy, &j) == 0 ? j : INT32_MAX;
    }();
    static const int32_t last = [] {
        const int16_t mdy[3] = {12, 31, 9999};
        int32_t j = 0;
        return rmdyjul(mdy, &j) == 0 ? j : INT32_MIN;
    }();
    // The lower end is excluded because the first day must give 0, while the formula would give 1.
    // The day after it gives 2, which is 2 January of year 1.
    if (informix > first && informix <= last) {
        *day = informix - first + 1;
        return 0;
    }
    int16_t mdy[3];
    if (rjulmdy(informix, mdy) < 0) {
        log_mesg(__FILE__, __LINE__, "DATE_CONVERSION", 0, "INFORMIX->VSHELL yy %d mm %d dd %d\n", 0, 0, 0);
        dbs_errno = DBS_CONVERSION;
        return -1;
    }
    if (mdy[0] == 1 && mdy[1] == 1 && mdy[2] == 1) {
        *day = 0;
        return 0;
    }
    // The array holds month, day, year, but date_to_num wants the year first.
    DateNumber n = date_to_num(mdy[2], mdy[0], mdy[1]);
    if (n < 0) {
        log_mesg(__FILE__, __LINE__, "DATE_CONVERSION", 0, "INFORMIX->VSHELL yy %d mm %d dd %d\n", mdy[2], mdy[0], mdy[1]);
        dbs_errno = DBS_CONVERSION;
        return -1;
    }
    *day = n;
    return 0;
}

// ---------------------------------------------------------------- driver value to host

int inf_fill_column(const DbsColumn *c, void *target, const void *source, int mode, int32_t flags)
{
    // From here on the mode is an INF_FILL_ constant at either level; the switch rewrites the
    // Level-2 numbers, and a number outside 0 to 2 ends the call.
    if (check_init(INF_LEVEL2)) {
        // The Level-2 callers number the modes 0 value, 1 minimum, 2 maximum.
        switch (mode) {
        case 0: mode = INF_FILL_VALUE; break;
        case 1: mode = INF_FILL_MIN; break;
        case 2: mode = INF_FILL_MAX; break;
        default: dbs_debug("FATAL: fill_type %d not handled\n", mode); return dbs_errno = DBS_ILLEGAL_STATE, -1;
        }
    }
    // Saving and restoring copy the host variable as it is, without conversion, so source and
    // target are both in host form. memmove allows them to overlap, and a size of zero or less
    // copies nothing.
    if (mode == INF_FILL_SAVE || mode == INF_FILL_RESTORE) {
        int n = rtypmsize(c->dbms_type_code, c->dbms_length);
        if (c->dbms_type_code == ESQL_DOUBLE)
            n = 8;
        if (n > 0)
            std::memmove(target, source, static_cast<size_t>(n));
        return 0;
    }
    if (mode != INF_FILL_VALUE && mode != INF_FILL_MAX && mode != INF_FILL_MIN) {
        dbs_debug("FATAL: fill_type %d not handled\n", mode);
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    }
    bool clamp = (flags & INF_BIND_CLAMP) != 0;
    switch (c->type) {
    case DBS_T_BYTE: {
        // The limits need no source, so source is read for a plain value alone.
        int64_t v = mode == INF_FILL_MAX ? 255 : mode == INF_FILL_MIN ? 0 : source_int(c, source, flags);
        if (clamp)
            v = std::clamp<int64_t>(v, 0, 255);
        return put_host_int(c, target, v);
    }
    case DBS_T_SHORT: {
        // The reserved NULL value matters only when the host variable is itself a short; a wider
        // one can hold -32768 as an ordinary number, so its minimum stays there.
        bool to_short = c->dbms_type_code == ESQL_SHORT;
        if (mode == INF_FILL_MAX)
            return put_host_int(c, target, 32767);
        if (mode == INF_FILL_MIN)
            return put_host_int(c, target, to_short ? -32767 : -32768);
        int64_t v = source_int(c, source, flags);
        // For a bound, the nearest value in range will do: a native 40000 becomes 32767 here,
        // where without the flag a short host variable would lead to the error below.
        if (clamp)
            v = std::clamp<int64_t>(v, -32768, 32767);
        if (to_short && v == -32768) {
            // Informix keeps -32768 for NULL.
            if (making_row)
                return fail(DBS_CONVERSION, "INFORMIX_MIN_SHORT",
                            "For column '%s' Zentor value '%d' is less than Informix MIN short '%d'.\n", c->name, -32768,
                            -32767);
            v = -32767;
        }
        if (to_short && (v < -32768 || v > 32767))
            return fail(DBS_CONVERSION, "INFORMIX_MIN_SHORT", "For column '%s' value '%ld' is outside the short range.\n",
                        c->name, static_cast<long>(v));
        return put_host_int(c, target, v);
    }
    case DBS_T_LONG: {
        // A long column may be held in a double, which has room for -2147483648 as a plain number.
        // In a long host variable that value is taken by NULL, so the minimum is one higher.
        bool to_double = c->dbms_type_code == ESQL_DOUBLE;
        if (mode == INF_FILL_MAX)
            return put_host_int(c, target, 2147483647);
        if (mode == INF_FILL_MIN)
            return put_host_int(c, target, to_double ? -2147483648LL : -2147483647);
        int64_t v = source_int(c, source, flags);
        if (clamp)
            v = std::clamp<int64_t>(v, INT32_MIN, INT32_MAX);
        if (!to_double && v == INT32_MIN) {
            if (making_row)
                return fail(DBS_CONVERSION, "INFORMIX_MIN_LONG",
                            "For column '%s' Zentor value '%d' is less than Informix MIN long '%d'.\n", c->name, INT32_MIN,
                            -2147483647);
            v = -2147483647;
        }
        // Row bytes and native integers fit in 32 bits anyway, so this catches native doubles,
        // such as 3e9 without the clamp flag.
        if (v < INT32_MIN || v > INT32_MAX)
            return fail(DBS_CONVERSION, "INFORMIX_MIN_LONG", "For column '%s' value '%ld' is outside the long range.\n",
                        c->name, static_cast<long>(v));
        return put_host_int(c, target, v);
    }
    case DBS_T_FLOAT:
    case DBS_T_DOUBLE: {
        // Clamped values stop at limit, while an open upper bound uses top. For a float column top
        // lies just above limit, so the bound is not below a clamped value; for a double the two
        // are equal.
        double limit = c->type == DBS_T_FLOAT ? 9.999999999999e31 : 9.999999999999e75;
        double top = c->type == DBS_T_FLOAT ? 1e32 : 9.999999999999e75;
        if (mode == INF_FILL_MAX)
            return put_host_real(c, target, top);
        if (mode == INF_FILL_MIN)
            return put_host_real(c, target, -top);
        double v = source_real(c, source, flags);
        // Infinities and NaN are not clamped and go through as they are.
        if (clamp && std::isfinite(v))
            v = std::clamp(v, -limit, limit);
        return put_host_real(c, target, v);
    }
    case DBS_T_STRING: {
        if (mode == INF_FILL_MAX)
            return fill_string(c, target, ZSS_MAX_BYTE), 0;
        if (mode == INF_FILL_MIN)
            return fill_string(c, target, ZSS_MIN_BYTE), 0;
        auto *t = static_cast<char *>(target);
        int room = c->dbms_type_code == ESQL_STRING ? host_string_room(c) : c->dbms_length;
        if (flags & INF_BIND_PATTERN) {
            // The pattern of a blank-padded value ends at its last non-blank.
            std::string pattern(static_cast<const char *>(source), strnlen(static_cast<const char *>(source), c->size));
            // Padding blanks would otherwise become part of the LIKE pattern and have to match.
            while (!pattern.empty() && pattern.back() == ' ')
                pattern.pop_back();
            if (inf_map_like_expr(pattern.c_str(), t, room) < 0)
                return -1;
            return 0;
        }
        const auto *s = static_cast<const char *>(source);
        // The value is cut to what the host variable can take, ends at its first zero byte, and is
        // filled with blanks from there: "ab" in a column of 5 becomes "ab" and three blanks.
        int size = std::min<int>(c->size, c->dbms_type_code == ESQL_STRING ? room - 1 : room);
        int n = static_cast<int>(strnlen(s, static_cast<size_t>(size)));
        std::memcpy(t, s, static_cast<size_t>(n));
        std::memset(t + n, ' ', static_cast<size_t>(size - n));
        if (c->dbms_type_code == ESQL_STRING)
            t[size] = 0;
        return 0;
    }
    case DBS_T_DATE: return fill_date(c, target, source, mode, flags);
    case DBS_T_RAW: {
        auto *t = static_cast<unsigned char *>(target);
        if (mode != INF_FILL_VALUE) {
            // A server with its own hash_set fills the limits of raw columns itself; size and mode
            // travel as integers inside the pointer arguments. Without one, the limits are all FF
            // or all 00 bytes.
            auto hs = dbs_server ? dbs_server->functions.hash_set : nullptr;
            if (hs) {
                hs(t, reinterpret_cast<void *>(static_cast<intptr_t>(c->size)),
                   reinterpret_cast<void *>(static_cast<intptr_t>(mode)));
            } else {
                std::memset(t, mode == INF_FILL_MAX ? 0xFF : 0x00, c->size);
            }
            return 0;
        }
        std::memcpy(t, source, c->size);
        return 0;
    }
    case DBS_T_ZSTRING: {
        auto *t = static_cast<char *>(target);
        int room = c->dbms_type_code == ESQL_STRING ? host_string_room(c) : c->dbms_length;
        int size = std::min<int>(c->size, c->dbms_type_code == ESQL_STRING ? room - 1 : room);
        std::string work;
        const char *what = "ZSS conversion error for column %s\n";
        if (mode == INF_FILL_MAX || mode == INF_FILL_MIN) {
            // The limits are built in the driver's encoding and then converted like a value, so
            // they pass through the same mapping as the data they are compared with.
            work.assign(static_cast<size_t>(c->size), mode == INF_FILL_MAX ? '\x7F' : ' ');
            what = mode == INF_FILL_MAX ? "ZSS MAX conversion error for column %s\n" : "ZSS MIN conversion error for column %s\n";
        } else {
            const auto *s = static_cast<const char *>(source);
            work.assign(s, strnlen(s, c->size));
        }
        std::string native(static_cast<size_t>(size) + 8, '\0');
        // An empty value skips the conversion, because a result below 1 counts as an error for any
        // other text.
        int n = work.empty() ? 0 : ZSSzssmbs_n2extmbs_n(native.data(), work.c_str(), static_cast<int>(work.size()), size + 1);
        if (n < 0 || (n < 1 && !work.empty()))
            return fail(DBS_CONVERSION, "inf_zss_mgmt", what, c->name);
        std::memcpy(t, native.data(), static_cast<size_t>(n));
        // The rest is zeroed up to the full room, not blank-padded as for DBS_T_STRING;
        // fill_DBS_column turns such zeros into blanks on the way back.
        std::memset(t + n, 0, static_cast<size_t>(room - n));
        return 0;
    }
    case DBS_T_TIME: return fill_time(c, target, source, mode, flags);
    default:
        return fail(DBS_ILLEGAL_STATE, "inf_fill_column", "Wrong column type %o\n", c->type);
    }
}

// The fill_column slot of Level 1: (column, target, source) as a value.
int inf_fill_column_1(void *column, void *target, void *source)
{
    return inf_fill_column(static_cast<const DbsColumn *>(column), target, source, INF_FILL_VALUE, 0);
}

// ---------------------------------------------------------------- host to driver value

int fill_DBS_column(const DbsColumn *c, void *target, const void *source)
{
    auto *t = static_cast<unsigned char *>(target);
    // Reads the host variable by its Informix type, whatever the column type is, since a short or
    // long column may be kept in a wider variable. A real value loses its fraction towards zero:
    // -2.7 gives -2.
    auto host_int = [&](int64_t *out) -> int {
        switch (c->dbms_type_code) {
        case ESQL_SHORT: {
            int16_t v;
            std::memcpy(&v, source, sizeof v);
            *out = v;
            return 0;
        }
        case ESQL_LONG: {
            int32_t v;
            std::memcpy(&v, source, sizeof v);
            *out = v;
            return 0;
        }
        case ESQL_DOUBLE:
        case ESQL_FLOAT: {
            double v;
            if (c->dbms_type_code == ESQL_FLOAT) {
                float f;
                std::memcpy(&f, source, sizeof f);
                v = f;
            } else {
                std::memcpy(&v, source, sizeof v);
            }
            // Outside the long range there is no value to truncate to.
            if (!std::isfinite(v) || v < -2147483648.0 || v >= 2147483648.0)
                return fail(DBS_CONVERSION, "fill_DBS_column", "For column '%s' value %g is outside the long range.\n",
                            c->name, v);
            *out = static_cast<int64_t>(std::trunc(v));
            return 0;
        }
        default: return fail(DBS_ILLEGAL_STATE, "fill_DBS_column", "Wrong host type %d for column '%s'\n", c->dbms_type_code, c->name);
        }
    };
    int64_t v = 0;
    switch (c->type) {
    case DBS_T_BYTE:
        if (host_int(&v) < 0)
            return -1;
        *t = static_cast<unsigned char>(v);
        return 0;
    case DBS_T_SHORT:
        if (host_int(&v) < 0)
            return -1;
        // A long or double host variable can hold more than a short. put_be would keep the low two
        // bytes, so 40000 would be stored as 9C 40 and read back as -25536.
        if (v < -32768 || v > 32767)
            return fail(DBS_CONVERSION, "fill_DBS_column", "For column '%s' value %ld is outside the short range.\n", c->name,
                        static_cast<long>(v));
        put_be(t, 2, static_cast<int32_t>(v));
        return 0;
    case DBS_T_LONG:
        if (host_int(&v) < 0)
            return -1;
        // No range test is needed, since host_int lets through nothing beyond 32 bits.
        put_be(t, 4, static_cast<int32_t>(v));
        return 0;
    case DBS_T_FLOAT: {
        float f;
        // The host type decides how many bytes are read, and the column type how many are written;
        // a double host value is narrowed to float.
        if (c->dbms_type_code == ESQL_DOUBLE) {
            double d;
            std::memcpy(&d, source, sizeof d);
            f = static_cast<float>(d);
        } else {
            std::memcpy(&f, source, sizeof f);
        }
        std::memcpy(t, &f, sizeof f);
        return 0;
    }
    case DBS_T_DOUBLE: {
        double d;
        if (c->dbms_type_code == ESQL_FLOAT) {
            float f;
            std::memcpy(&f, source, sizeof f);
            d = f;
        } else {
            std::memcpy(&d, source, sizeof d);
        }
        std::memcpy(t, &d, sizeof d);
        return 0;
    }
    case DBS_T_STRING: {
        const auto *s = static_cast<const char *>(source);
        // The text ends at its first zero byte or at the shorter of the two lengths, so neither
        // buffer is overrun. The row has no terminator, so blanks fill the column.
        size_t n = strnlen(s, std::min<size_t>(c->size, c->dbms_length));
        std::memcpy(t, s, n);
        std::memset(t + n, ' ', c->size - n);
        return 0;
    }
    case DBS_T_DATE: {
        int32_t informix, day;
        std::memcpy(&informix, source, sizeof informix);
        // The empty date comes back as 0, and a failure leaves the target untouched.
        if (INFORMIX_to_vshell(informix, &day) < 0)
            return -1;
        put_be(t, 4, day);
        return 0;
    }
    // The size is that of the column, so the host variable must hold at least that many bytes.
    case DBS_T_RAW: std::memcpy(t, source, c->size); return 0;
    case DBS_T_ZSTRING: {
        const auto *s = static_cast<const char *>(source);
        size_t len = std::min<size_t>(c->size, c->dbms_length);
        std::string native(s, len);
        // Zeros would end the text early; as blanks they are the padding that the row format
        // expects.
        for (char &ch : native)
            if (ch == 0)
                ch = ' ';
        // The work buffer leaves room for text that grows in conversion; the result is then cut to
        // the column's size and blank-padded.
        std::string zss(static_cast<size_t>(c->size) * 4 + 8, '\0');
        int n = ZSSextmbs_n2zssmbs_n(zss.data(), native.c_str(), static_cast<int>(native.size()),
                                     static_cast<int>(zss.size()), 0);
        if (n < 0)
            return fail(DBS_CONVERSION, "fill_DBS_column", "ZSS conversion error for column %s\n", c->name);
        size_t k = std::min<size_t>(static_cast<size_t>(n), c->size);
        std::memcpy(t, zss.data(), k);
        std::memset(t + k, ' ', c->size - k);
        return 0;
    }
    case DBS_T_TIME: {
        std::string text(static_cast<const char *>(source), strnlen(static_cast<const char *>(source), c->dbms_length));
        int y, mo, d, h, mi, s;
        UtcTime u = 0;
        // All six fields must parse before the packing uses them. sscanf ignores what follows the
        // seconds, so a fraction after them does no harm.
        if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) != 6 ||
            al_pack_utc(y, mo, d, h, mi, s, &u) < 0 || u < 0)
            // A value past 2038-01-19 03:14:07 has no 32-bit seconds.
            return fail(DBS_CONVERSION, "fill_DBS_column", "DBMS->VSHELL Pack UTC failed for column %s, value '%s'\n", c->name,
                        text.c_str());
        put_be(t, 4, u);
        return 0;
    }
    default:
        log_mesg(__FILE__, __LINE__, "fill_DBS_column", 0, "Wrong column type %o\n", c->type);
        dbs_errno = DBS_ILLEGAL_STATE;
        return -1;
    }
}

// ---------------------------------------------------------------- LIKE patterns

namespace {

// The detail is itself a format with one integer argument, which serves both the messages that
// show a character and the one that shows a size.
int like_fail(const char *source, const char *detail, int ch)
{
    dbs_new_message(__FILE__, __LINE__, "LIKE Expr");
    dbs_mesg("\nError in mapping LIKE expression '%.200s'.", source);
    dbs_mesg(detail, ch);
    dbs_flush_message(__FILE__, __LINE__);
    dbs_errno = DBS_ILLEGAL_STATE;
    return -1;
}

}  // namespace

// Maps the driver's pattern to LIKE in one pass, collecting it in a string and copying it out once
// it is known to fit, so a failure leaves the target unchanged. "^ab.*c.$" becomes "ab%c_": the
// anchors are dropped, ".*" turns into '%' and '.' into '_'.
int inf_map_like_expr(const char *source, char *target, int size)
{
    if (!source || !target || size <= 0)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    dbs_debug("In inf_map_like_expr: src = '%s'\n", source);
    std::string out;
    // '%' and '_' are ordinary characters in the source but wildcards in LIKE, so they get a
    // backslash: "a_b" becomes "a\_b".
    auto escape_or_copy = [&out](char ch) {
        if (ch == '%' || ch == '_')
            out += '\\';
        out += ch;
    };
    for (const char *p = source; *p; ++p) {
        char ch = *p;
        if (ch == '"') {
            out += '"';
            // A doubled quote stands for one quote, so the second is skipped.
            if (p[1] == '"')
                ++p;
        } else if (ch == '$' || ch == '^') {
        } else if (ch == '%' || ch == '_') {
            escape_or_copy(ch);
        } else if (ch == '.') {
            if (p[1] == '*') {
                out += '%';
                ++p;
                // Further stars add nothing, so ".**" gives a single '%'.
                while (p[1] == '*')
                    ++p;
            } else {
                out += '_';
            }
        } else if (ch == '\\') {
            // The character after a backslash loses its special meaning: "\." gives a plain '.',
            // while "\%" keeps its backslash because LIKE needs it. A backslash at the very end is
            // dropped.
            if (p[1]) {
                ++p;
                escape_or_copy(*p);
            }
        } else if (ch == '*') {
            // At the start of the pattern there is no character before the star, so the message
            // shows a blank.
            return like_fail(source, "\nChar '*' not supported after non-'.' (%c).", p > source ? p[-1] : ' ');
        } else if (ch == '[' || ch == ']') {
            return like_fail(source, "\nUnsupported char '%c' in expr.", ch);
        } else {
            out += ch;
        }
    }
    // The pattern must fit whole: a shorter one would match other rows.
    if (out.size() >= static_cast<size_t>(size))
        return like_fail(source, "\nThe mapped pattern does not fit %d bytes.", size);
    std::memcpy(target, out.data(), out.size());
    char fill = !out.empty() && out.back() == '%' ? '%' : 0;
    std::memset(target + out.size(), fill, static_cast<size_t>(size) - out.size());
    // Filling with '%' reaches the last byte, so the terminator is set afterwards. With size 8,
    // "ab.*" gives "ab%%%%%" and the zero.
    target[size - 1] = 0;
    dbs_debug("Out inf_map_like_expr: src = '%s', dest = '%s'\n", source, target);
    return 0;
}

// Looks for the characters that inf_map_like_expr refuses, brackets and stray stars, without
// building the mapped pattern. It knows no target size, so a result of 1 does not promise that the
// pattern will fit.
int inf_mappable_like(const char *pattern, int length)
{
    if (!pattern)
        return 0;
    // A length below 1 means the pattern ends at its terminator; otherwise at most length bytes
    // are looked at.
    std::string p = length < 1 ? std::string(pattern) : std::string(pattern, strnlen(pattern, length));
    for (size_t i = 0; i < p.size(); ++i) {
        if (p[i] == '[' || p[i] == ']')
            return 0;
        if (p[i] == '*' && (i == 0 || p[i - 1] != '.'))
            // ".**" is one '%'; a '*' after anything else is not a LIKE pattern.
            if (!(i >= 2 && p[i - 1] == '*'))
                return 0;
        // The escaped character is stepped over, so "\[" does not count as a bracket.
        if (p[i] == '\\')
            ++i;
    }
    return 1;
}

// Adapter with untyped arguments: the length is an integer carried in the pointer itself, not an
// address to read from, and the third argument is unused.
int inf_mappable_like_expression(void *pattern, void *length, void *)
{
    return inf_mappable_like(static_cast<const char *>(pattern), static_cast<int>(reinterpret_cast<intptr_t>(length)));
}

// ---------------------------------------------------------------- printing

const char *inf_print_data(const void *value, int type, int size, int type_code)
{
    // One static buffer serves all calls, so a result must be used or copied before the next call;
    // two results in a single log line would show the same text.
    static char out[1200];
    out[0] = 0;
    if (!value)
        return out;
    const auto *b = static_cast<const unsigned char *>(value);
    switch (type) {
    // Both types are read as a two-byte short, so the value must be in host form and not the
    // single byte of a row.
    case 1:
    case 2: {
        int16_t v;
        std::memcpy(&v, value, sizeof v);
        std::snprintf(out, sizeof out, "<%d>", v);
        break;
    }
    case 3:
        // The host type tells whether the value takes eight bytes or four, as for long columns in
        // inf_fill_column.
        if (type_code == ESQL_DOUBLE) {
            double d;
            std::memcpy(&d, value, sizeof d);
            std::snprintf(out, sizeof out, "<%f>", d);
        } else {
            int32_t v;
            std::memcpy(&v, value, sizeof v);
            std::snprintf(out, sizeof out, "<%d>", v);
        }
        break;
    case 4: {
        float f;
        std::memcpy(&f, value, sizeof f);
        std::snprintf(out, sizeof out, "<%9.9f>", static_cast<double>(f));
        break;
    }
    case 5: {
        double d;
        std::memcpy(&d, value, sizeof d);
        std::snprintf(out, sizeof out, "<%f>", d);
        break;
    }
    case 6:
    case 9: {
        // The cap of 1024 leaves room in the buffer for the quotes, and strnlen keeps the read
        // within size when there is no terminator.
        int n = std::clamp(size, 0, 1024);
        std::snprintf(out, sizeof out, "'%.*s'", static_cast<int>(strnlen(static_cast<const char *>(value), n)),
                      static_cast<const char *>(value));
        break;
    }
    case 7: {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        int16_t mdy[3];
        // The value is an Informix day number, not the driver's; rjulmdy gives month, day, year,
        // which are printed year first.
        int rc = rjulmdy(v, mdy);
        if (rc < 0)
            std::snprintf(out, sizeof out, "Error in rjulmdy %d\n", rc);
        else
            std::snprintf(out, sizeof out, "Date %ld : YY %d MM %d DD %d", static_cast<long>(v), mdy[2], mdy[0], mdy[1]);
        break;
    }
    case 8: {
        int n = std::clamp(size, 0, 256);
        size_t k = 0;
        out[k++] = '<';
        // At most 256 bytes are shown, two hex digits each; the loop condition keeps space for the
        // closing bracket and the terminator.
        for (int i = 0; i < n && k + 4 < sizeof out; ++i)
            k += static_cast<size_t>(std::snprintf(out + k, sizeof out - k, "%02x", b[i]));
        out[k++] = '>';
        out[k] = 0;
        break;
    }
    case 10: {
        int32_t v;
        std::memcpy(&v, value, sizeof v);
        std::snprintf(out, sizeof out, "<%ld>", static_cast<long>(v));
        break;
    }
    case 11: {
        size_t k = 0;
        int n = std::clamp(size, 0, 128);
        // Bytes are printed as decimal numbers, at most five characters each with the brackets, so
        // 128 of them fit.
        for (int i = 0; i < n && k + 8 < sizeof out; ++i)
            k += static_cast<size_t>(std::snprintf(out + k, sizeof out - k, "<%d>", b[i]));
        break;
    }
    case 12: {
        int n = static_cast<int>(strnlen(static_cast<const char *>(value), std::clamp(size, 0, 64)));
        // The copy gives sscanf a terminated text, which the host variable itself need not be.
        std::string text(static_cast<const char *>(value), static_cast<size_t>(n));
        int y, mo, d, h, mi, s;
        UtcTime u = 0;
        if (std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d", &y, &mo, &d, &h, &mi, &s) == 6 &&
            al_pack_utc(y, mo, d, h, mi, s, &u) >= 0)
            std::snprintf(out, sizeof out, "Datetime %ld : %s", static_cast<long>(u), text.c_str());
        else
            std::snprintf(out, sizeof out, "UTC Packing error  '%s'\n", text.c_str());
        break;
    }
    default: std::snprintf(out, sizeof out, "???? [%d]", type); break;
    }
    return out;
}
