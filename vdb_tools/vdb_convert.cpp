// Row conversion between two layouts of a table. Values go through one of
// three intermediate forms (a whole number, a floating number or a text)
// and are stored by the target's type; strings are placed by the target
// domain's adjust and case letters.
#include "vdb_tools/vdb_convert.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/mb/zss.h"
#include "vdb_tools/vdb_tools.h"

// Each element is read from its big-endian row bytes, changed if its type calls for it, and
// written back to the target column's place in the new row. Two callers share one column routine:
// do_convert uses the domains' types, fills surplus target elements from the default row and
// reports misfits, while convertRow uses the columns' own types and does neither. convertRow walks
// the column pairs of a schema, so createConversionSchema must run first and
// destroyConversionSchema last. Text bound for a string field is trimmed, placed and padded in one
// common routine.
#define SRC "vdb_tools/vdb_convert"

namespace {

constexpr int TEXT_MAX = 128;   // converted number and date texts

// Rows hold numbers with the highest byte first, so they are assembled byte by byte, whatever the
// byte order or alignment of the machine.
int32_t ld32(const unsigned char *p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}
int16_t ld16(const unsigned char *p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
void st32(int64_t v, unsigned char *p)
{
    uint32_t u = uint32_t(uint64_t(v));
    p[0] = uint8_t(u >> 24), p[1] = uint8_t(u >> 16), p[2] = uint8_t(u >> 8), p[3] = uint8_t(u);
}
// Only the low 16 bits are kept, so a value out of range wraps: 70000 is stored as 4464.
void st16(int64_t v, unsigned char *p)
{
    uint16_t u = uint16_t(uint64_t(v));
    p[0] = uint8_t(u >> 8), p[1] = uint8_t(u);
}

bool is_string(int type) { return type == DD_STRING || type == DD_MBSTRING; }
bool convertible(int type) { return type >= DD_BYTE && type <= DD_MBSTRING && type != DD_COMBINED; }

// Truncation toward zero without undefined behaviour for values beyond 64 bits.
int64_t trunc64(double v)
{
    if (std::isnan(v)) return 0;
    if (v >= 9.2233720368547748e18) return INT64_MAX;
    if (v <= -9.2233720368547748e18) return INT64_MIN;
    return int64_t(v);
}

// An element count of 0 means a single element that takes the whole length; a length of 12 with 3
// elements gives 4 bytes each.
int element_size(const DdColumn *c) { return c->elements ? c->length / c->elements : c->length; }

int column_type(const DdColumn *c, bool by_domain)
{
    return by_domain && c->domain ? c->domain->type : c->type;
}

// The bytes of a string element as a zero-terminated text.
std::string element_text(const unsigned char *p, int n) { return std::string(reinterpret_cast<const char *>(p), size_t(n)); }

// kind tells which member holds the value. Dates and times travel as Whole, so they can be stored
// in a numeric column without a further step.
struct Value {
    enum Kind { Whole, Real, Text } kind = Whole;
    int64_t whole = 0;
    double real = 0;
    std::string text;
};

// The number a string element reads as; the number ends at the element's end.
int64_t text_whole(const std::string &t) { return std::strtoll(t.c_str(), nullptr, 10); }
// strtod, like the %g output in double_to_str, uses the decimal point of the current locale. Text
// that does not start with a number reads as 0.
double text_real(const std::string &t) { return std::strtod(t.c_str(), nullptr); }

// A null keyword turns off logging of a failed conversion; the text is empty either way.
void utc_text(int32_t t, std::string *out, const char *keyword)
{
    int y, mo, d, h, mi, s;
    if (al_unpack_utc(t, &y, &mo, &d, &h, &mi, &s) != 0) {
        if (keyword) log_mesg(SRC, __LINE__, keyword, 0, "UTC Conversion Error");
        out->clear();
        return;
    }
    char b[TEXT_MAX];
    // The order is hour, minute, second, day, month, year, the form str_to_utctime reads back:
    // 13:05:09 on 7 March 2021 becomes 13050907032021.
    std::snprintf(b, sizeof b, "%.2d%.2d%.2d%.2d%.2d%.4d", h, mi, s, d, mo, y);
    *out = b;
}

// Stores a whole or real value into a numeric target of type tt.
void store_number(const Value &v, int tt, unsigned char *p)
{
    // Both forms are prepared up front, so the switch depends on the target type alone. A real
    // value loses its fraction toward zero: -2.7 becomes -2.
    int64_t w = v.kind == Value::Real ? trunc64(v.real) : v.whole;
    double r = v.kind == Value::Real ? v.real : double(v.whole);
    switch (tt) {
    case DD_BYTE: case DD_ENUM: p[0] = uint8_t(uint64_t(w)); break;
    case DD_INT: st16(w, p); break;
    case DD_LONG: case DD_UTC: case DD_LONG2: case DD_SET: case DD_DATE: case DD_TIME: st32(w, p); break;
    case DD_FLOAT: {
        // The range is tested first because converting a double beyond the float range is
        // undefined; such values become infinity with their sign.
        float f = r > FLT_MAX ? HUGE_VALF : r < -FLT_MAX ? -HUGE_VALF : float(r);
        if (std::isnan(r)) f = float(r);
        stfloat(f, p);
        break;
    }
    case DD_DOUBLE: stdbl(r, p); break;
    default: break;
    }
}

// One element: src of type st (element size sn), dst of type tt. by_domain:
// the library form. Returns 1 when a number did not fit its string field.
int convert_element(const DdTable *table, const unsigned char *src, int st, int sn, const DdColumn *sc,
                    unsigned char *dst, int tt, const DdColumn *tc, bool library)
{
    // An unsupported type on either side leaves the target bytes untouched.
    if (!convertible(tt) || !convertible(st)) return 0;
    Value v;
    int misfit = 0;
    switch (st) {
    case DD_BYTE: case DD_ENUM: v.whole = src[0]; break;
    case DD_INT: v.whole = ld16(src); break;
    case DD_LONG: case DD_UTC: case DD_LONG2: case DD_SET: case DD_DATE: case DD_TIME: v.whole = ld32(src); break;
    case DD_FLOAT: v.kind = Value::Real; v.real = ldfloat(src); break;
    case DD_DOUBLE: v.kind = Value::Real; v.real = lddbl(src); break;
    default: v.kind = Value::Text; v.text = element_text(src, sn); break;
    }

    if (is_string(tt)) {
        if (is_string(st)) {
            // Strings are copied from the raw source bytes, not from v.text, so the length comes
            // from the source column and zero bytes inside the element do not end it.
            _cp_corbyts(table, reinterpret_cast<const char *>(src), dst, sc, tc);
            return 0;
        }
        std::string text;
        char b[TEXT_MAX];
        switch (st) {
        case DD_BYTE: case DD_ENUM:
            // The library form takes the byte as a character code, the row form as a number: 65
            // gives "A" in the first and "65" in the second. A zero byte gives an empty text in
            // the library form and so a blank field.
            if (library) text.assign(1, char(v.whole));
            else std::snprintf(b, sizeof b, "%d", int(v.whole)), text = b;
            break;
        case DD_DATE:
            b[0] = 0;
            format_date(DateNumber(v.whole), "DDMMYYYY", b);
            text = b;
            break;
        case DD_TIME: utc_text(int32_t(v.whole), &text, library ? "UTC Convert" : nullptr); break;
        case DD_FLOAT: case DD_DOUBLE: {
            int width = element_size(tc);
            // The extra byte holds the terminating zero, which never reaches the row field itself.
            std::vector<char> t(size_t(width) + 1);
            misfit = double_to_str(v.real, st == DD_FLOAT ? 6 : 15, t.data(), width) != 0;
            text = t.data();
            break;
        }
        default:
            std::snprintf(b, sizeof b, "%lld", static_cast<long long>(v.whole));
            text = b;
            break;
        }
        // A string of the converted text: _cp_corbyts takes its length from
        // its end, so the source is described as "not a string".
        _cp_corbyts(table, text.c_str(), dst, nullptr, tc);
        // A whole number too long for its field is cut like any text; a
        // floating one becomes "*" and is reported by the library form.
        return library ? misfit : 0;
    }

    if (v.kind == Value::Text) {
        if (tt == DD_DATE) {
            DateNumber d = str_to_date(v.text.c_str(), "DDMMYYYY");
            // A negative result from str_to_date marks a text that is no date; it is stored as 0.
            v.whole = d < 0 ? 0 : d;
        } else if (tt == DD_TIME) {
            int32_t t = str_to_utctime(v.text.c_str());
            v.whole = t == -1 ? 0 : t;
        } else if (tt == DD_FLOAT || tt == DD_DOUBLE) {
            v.kind = Value::Real;
            v.real = text_real(v.text);
        } else {
            v.whole = text_whole(v.text);
        }
        if (v.kind == Value::Text) v.kind = Value::Whole;
    } else if (st == DD_DATE && tt == DD_TIME) {
        // A date counts days and a time counts seconds, so these two need a calendar conversion.
        // Other numeric pairs carry the number over unchanged, a date to DD_LONG giving its day
        // number.
        v.whole = convert_DATE_to_UTC(int32_t(v.whole));
    } else if (st == DD_TIME && tt == DD_DATE) {
        v.whole = convert_UTC_to_DATE(int32_t(v.whole));
    }
    store_number(v, tt, dst);
    return 0;
}

int convert_column(const DdTable *table, const unsigned char *source, unsigned char *target, const DdColumn *sc,
                   const DdColumn *tc, bool library)
{
    int st = column_type(sc, library), tt = column_type(tc, library);
    if (library && !convertible(tt)) {
        std::printf("Type %d not correct\n", tt);
        return 0;
    }
    int sn = element_size(sc), tn = element_size(tc);
    int se = sc->elements ? sc->elements : 1, te = tc->elements ? tc->elements : 1;
    // Only elements present on both sides are converted; with 5 in the source and 3 in the target
    // the last two are dropped.
    int n = se < te ? se : te;
    int result = 0;
    for (int i = 0; i < n; ++i)
        result |= convert_element(table, source + i * sn, st, sn, sc, target + i * tn, tt, tc, library);
    // The row form skips this because convertRow's caller has already put the defaults into the
    // new row.
    if (library && te > n) addfld(table, target + n * tn, tc, te - n);
    return result;
}

}  // namespace

// ---------------------------------------------------------------- strings

void ncpystr(char *target, const char *text, int n)
{
    if (n > 0) std::memcpy(target, text, size_t(n));
}

// Nothing is copied: start points into text, which must outlive it. Only spaces are trimmed, and
// an all-blank text gives length 0.
void set_cpy_ptr(const char *text, int length, const char **start, int *trimmed)
{
    int a = 0, b = length;
    while (a < b && text[a] == ' ') ++a;
    while (b > a && text[b - 1] == ' ') --b;
    *start = text + a;
    *trimmed = b - a;
}

// where is 0 for left, 1 for centre and 2 for right. An odd blank goes behind a centred text: "ab"
// in 7 characters gets 2 blanks in front and 3 behind.
static void place(char *target, const char *text, int width, int length, int where)
{
    const char *s;
    int n;
    set_cpy_ptr(text, length, &s, &n);
    // The cut comes after trimming, so outer blanks use up no room, and it drops the end of the
    // text even when aligning right.
    if (n > width) n = width;
    std::memset(target, ' ', size_t(width));
    int front = where == 0 ? 0 : where == 1 ? (width - n) / 2 : width - n;
    std::memcpy(target + front, s, size_t(n));
}

void lcpystr(char *target, const char *text, int width, int length) { place(target, text, width, length, 0); }
void ccpystr(char *target, const char *text, int width, int length) { place(target, text, width, length, 1); }
void rcpystr(char *target, const char *text, int width, int length) { place(target, text, width, length, 2); }

int findLastLeadZSSchar(const char *text, int n)
{
    int last = -1;
    for (int i = 0; i < n; ++i) {
        if (static_cast<unsigned char>(text[i]) == 0x9B) {
            last = i;
            // Together with the loop's own step this passes the whole four-byte character, so a
            // 0x9B among its later bytes is not taken for a lead byte.
            i += 3;
        }
    }
    return last;
}

// The lengths are those of one element, and the result is padded with blanks, without a
// terminating zero. The domain's type, where there is one, takes precedence over the column's.
void _cp_corbyts(const DdTable *, const char *text, unsigned char *target, const DdColumn *source_column,
                 const DdColumn *target_column)
{
    const DdDomain *td = target_column->domain;
    int tt = td ? td->type : target_column->type;
    int width = element_size(target_column);
    bool source_string = source_column && is_string(source_column->domain ? source_column->domain->type
                                                                            : source_column->type);
    int length = source_string ? element_size(source_column) : int(std::strlen(text));
    char *out = reinterpret_cast<char *>(target);
    // For a target that is not a string the bytes are copied as they are, without padding,
    // alignment or case change.
    if (!is_string(tt)) {
        int n = length < width ? length : width;
        std::memcpy(out, text, size_t(n));
        return;
    }
    int st = source_string ? (source_column->domain ? source_column->domain->type : source_column->type) : 0;
    if (st == DD_MBSTRING && tt == DD_MBSTRING && length > width) {
        // Never cut a four-byte character: end before its lead byte.
        int from = width >= 3 ? width - 3 : 0;
        // A lead byte in the last three positions starts a character that cannot fit. The short
        // scan is a quick test; the full scan from the start then decides whether the 0x9B really
        // is a lead byte. With width 10 and a lead at 8, length becomes 8 and two blanks follow; a
        // lead at 6 just fits.
        bool lead_near_end = false;
        for (int i = from; i < width; ++i)
            if (static_cast<unsigned char>(text[i]) == 0x9B) lead_near_end = true;
        if (lead_near_end) {
            int last = findLastLeadZSSchar(text, width);
            if (last >= width - 3 && last >= 0) length = last;
        }
    }
    char adjust = td ? td->adjust : 0;
    if (adjust == 'l') lcpystr(out, text, width, length);
    else if (adjust == 'c') ccpystr(out, text, width, length);
    else if (adjust == 'r') rcpystr(out, text, width, length);
    else {
        // Without an adjust letter leading blanks are kept: "  ab" stays as it is, where 'l' would
        // give "ab" and two blanks.
        int n = length < width ? length : width;
        std::memcpy(out, text, size_t(n));
        std::memset(out + n, ' ', size_t(width - n));
    }
    char convert = td ? td->convert : 0;
    if (convert == 'l') ZSSstr_tolower(out, width);
    else if (convert == 'u') ZSSstr_toupper(out, width);
}

// Target elements beyond the source's count are left as they are, unlike in do_convert.
void cp_corbyts(const DdTable *table, const unsigned char *source, unsigned char *target, const DdColumn *source_column,
                const DdColumn *target_column)
{
    int sn = element_size(source_column), tn = element_size(target_column);
    int se = source_column->elements ? source_column->elements : 1;
    int te = target_column->elements ? target_column->elements : 1;
    for (int i = 0; i < se && i < te; ++i)
        _cp_corbyts(table, reinterpret_cast<const char *>(source + i * sn), target + i * tn, source_column,
                    target_column);
}

// ---------------------------------------------------------------- numbers

int double_to_str(double value, int digits, char *target, int width)
{
    // Every failure ends here, so target is always a terminated text.
    auto stars = [&] {
        std::memset(target, '*', size_t(width > 0 ? width : 0));
        target[width > 0 ? width : 0] = 0;
        return -1;
    };
    if (width <= 0 || !std::isfinite(value)) return stars();
    char d[64];
    int p = 0, neg = 0;
    // ecvt_r gives the digits and the position p of the decimal point before them: 123.456 gives
    // "123456" with p 3, and 0.00012 gives "12" and zeros with p -3.
    if (ecvt_r(value, digits, &p, &neg, d, sizeof d) != 0) return stars();
    int k = int(std::strlen(d));
    while (k > 0 && d[k - 1] == '0') --k;
    d[k] = 0;
    if (k == 0) p = 1;   // zero
    int room = width - (neg ? 1 : 0);
    char out[400];
    if (p < 0 && k - p < room - 1) {
        // Small numbers are written out in full while they fit, because %g would change to an
        // exponent: 0.00012 needs 7 characters.
        std::snprintf(out, sizeof out, "%s0.%s%s", neg ? "-" : "", std::string(size_t(-p), '0').c_str(), d);
    } else if (p >= 0 && p <= room) {
        // One place is set aside for the decimal point when digits follow it. 123.456 in width 5
        // leaves 4 digits and gives "123.5".
        if (p < k && p < room) --room;
        int n = digits < room ? digits : room;
        if (n < 1) return stars();
        std::snprintf(out, sizeof out, "%.*g", n, value);
    } else {
        // Five places go to the point and an exponent such as e+11, so 123456789012 in width 10
        // keeps 5 digits: 1.2346e+11.
        room -= 5;
        if (room < 2) return stars();
        std::snprintf(out, sizeof out, "%.*g", digits < room ? digits : room, value);
    }
    // The general format may still need more room than the field has.
    if (int(std::strlen(out)) > width) return stars();
    std::strcpy(target, out);
    return 0;
}

void addfld(const DdTable *table, unsigned char *target, const DdColumn *target_column, int count)
{
    if (!table || !table->default_row || count <= 0) return;
    int tn = element_size(target_column);
    int te = target_column->elements ? target_column->elements : 1;
    if (count > te) count = te;
    // The defaults are taken from the same element positions as those being filled: with 5
    // elements and a count of 2, copying starts at the fourth. target must already point at the
    // first element to fill.
    std::memcpy(target, table->default_row + target_column->offset + (te - count) * tn, size_t(count * tn));
}

// ---------------------------------------------------------------- dates

int32_t convert_DATE_to_UTC(int32_t day_number)
{
    int y = 0, m = 0, d = 0;
    if (day_number <= 0 || num_to_date(day_number, &y, &m, &d) != 0 || y < 1970) return 0;
    // The largest 32-bit time falls in the early morning of 19 January 2038, so midnight of that
    // day still fits and later dates are held at the maximum.
    if (y > 2038 || (y == 2038 && (m > 1 || d >= 20))) return 2147483647;
    UtcTime t = 0;
    if (al_pack_utc(y, m, d, 0, 0, 0, &t) != 0) {
        log_mesg(SRC, __LINE__, "Date to UTC Convert", 0, "UTC Conversion Error");
        return 0;
    }
    return t;
}

// The time of day is dropped; a failed conversion is logged and gives 1 January 1970.
int32_t convert_UTC_to_DATE(int32_t utc)
{
    int y, m, d, h, mi, s;
    if (al_unpack_utc(utc, &y, &m, &d, &h, &mi, &s) != 0) {
        log_mesg(SRC, __LINE__, "UTC to Date Convert", 0, "UTC Conversion Error");
        y = 1970, m = 1, d = 1;
    }
    return date_to_num(y, m, d);
}

// ---------------------------------------------------------------- columns and rows

int do_convert(const DdTable *table, const unsigned char *source, unsigned char *target, const DdColumn *source_column,
               const DdColumn *target_column)
{
    return convert_column(table, source, target, source_column, target_column, true);
}

// Columns are matched by the part after the first dot, so a table prefix in the name plays no
// part.
static const char *column_part(const DdColumn *c)
{
    const char *dot = std::strchr(c->name, '.');
    return dot ? dot + 1 : c->name;
}

static bool plain(const DdColumn *c) { return c->type != DD_COMBINED && !(c->flags & DD_F_HIDDEN); }

ConversionSchema *createConversionSchema(const char *table)
{
    // The mode selects the dictionary that ddtable reads, so it is set before each lookup. It goes
    // back to 1 before the null test, so that the early return leaves it right too.
    init_dd_mode(1);
    DdTable *old_table = ddtable(table);
    init_dd_mode(3);
    DdTable *new_table = ddtable(table);
    init_dd_mode(1);
    if (!old_table || !new_table) return nullptr;
    auto *s = static_cast<ConversionSchema *>(std::calloc(1, sizeof(ConversionSchema)));
    if (!s) return nullptr;
    // The added entry keeps the request above zero bytes when a table has no columns, so a null
    // result can only mean lack of memory.
    s->pairs = static_cast<ConversionPair *>(std::calloc(size_t(new_table->column_count) + 1, sizeof(ConversionPair)));
    s->row_length = new_table->real_len;
    s->default_row = static_cast<unsigned char *>(std::calloc(size_t(new_table->int_len) + 1, 1));
    if (!s->pairs || !s->default_row) {
        // calloc left the missing members null, and free accepts null, so a half-built schema can
        // be destroyed.
        destroyConversionSchema(s);
        return nullptr;
    }
    if (new_table->default_row) std::memcpy(s->default_row, new_table->default_row, new_table->int_len);
    for (int i = 0; i < new_table->column_count; ++i) {
        const DdColumn *nc = &new_table->columns[i];
        if (!plain(nc)) continue;
        for (int j = 0; j < old_table->column_count; ++j) {
            const DdColumn *oc = &old_table->columns[j];
            if (plain(oc) && std::strcmp(column_part(oc), column_part(nc)) == 0) {
                // The pair points into both dictionary tables, which must stay loaded while the
                // schema is used. A new column without a match gets no pair and keeps its default
                // value.
                s->pairs[s->count++] = ConversionPair{nc, oc};
                break;
            }
        }
    }
    return s;
}

void destroyConversionSchema(ConversionSchema *schema)
{
    if (!schema) return;
    // Only the array is freed; the columns it points to belong to the dictionary.
    std::free(schema->pairs);
    std::free(schema->default_row);
    std::free(schema);
}

void convertRow(const unsigned char *old_row, unsigned char *new_row, const ConversionSchema *schema)
{
    for (int i = 0; i < schema->count; ++i) {
        const ConversionPair &p = schema->pairs[i];
        // The result is ignored because the row form always returns 0; a floating number too wide
        // for its field shows only as stars in the new row.
        convert_column(nullptr, old_row + p.old_column->offset, new_row + p.new_column->offset, p.old_column,
                       p.new_column, false);
    }
}
