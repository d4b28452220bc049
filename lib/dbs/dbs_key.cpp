// Column data and key encodings (see dbs_key.h): the raw and hex encoders,
// numeric strings, hashed index keys, rows handed to the DBMS layer column
// by column, and the conversion between ZSS and the DBMS's own multibyte
// text.
#include "lib/dbs/dbs_key.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/fltconv.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_collate.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"

namespace {

// Upper case is what the hex encoders write; dbs_hex_value reads lower case as well.
constexpr char dbs_hex_digits[] = "0123456789ABCDEF";
// gen_hash_part clamps day numbers to this before it encodes them; negative ones become 0.
constexpr int32_t DBS_KEY_DATE_MAX = 3652059;
// A byte of this value opens a four-byte character, which dbs_fill_row must not cut when it
// divides a split string.
constexpr unsigned char DBS_ZSS_LEAD = 0x9B;

// Offset added to the bytes the raw encoders compute, and the byte rawinv writes in place of zero.
// It and dbs_encoders are set together by dbs_init_data; until then keys are raw with base 0.
uint8_t dbs_base = 0;
const DbsKeyEncoders *dbs_encoders = &dbs_raw_key_encoders;

inline unsigned char dbs_b(int value) { return static_cast<unsigned char>((value + dbs_base) & 0xFF); }

inline void dbs_put_hex(unsigned char *d, int byte)
{
    d[0] = static_cast<unsigned char>(dbs_hex_digits[(byte >> 4) & 0xF]);
    d[1] = static_cast<unsigned char>(dbs_hex_digits[byte & 0xF]);
}

// A character that is not a hex digit counts as 0, so hexinv turns it into F.
inline int dbs_hex_value(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return 0;
}

// Reads a big-endian value. The bytes are widened to unsigned first because shifting a high first
// byte as an int would run into the sign bit; FF FF FF FE gives -2.
int32_t dbs_be32(const unsigned char *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

// The date's four parts (year / 100, year mod 100, month, day); false for
// day number 0, which has none.
bool dbs_date_parts(int32_t day_number, int out[4])
{
    // On false the output is left untouched, so callers zero it beforehand and a missing date is
    // encoded as four zero parts.
    int y, m, d;
    if (day_number <= 0 || num_to_date(day_number, &y, &m, &d) != 0)
        return false;
    out[0] = y / 100, out[1] = y % 100, out[2] = m, out[3] = d;
    return true;
}

// Always fills all seven parts: when unpacking fails, the failure is logged and the start of 1970
// is used instead. The year is split so that each part stays small enough for one byte, 2024
// giving 20 and 24.
void dbs_time_parts(int32_t utc, int out[7], const char *module)
{
    int y, mo, d, h, mi, s;
    if (al_unpack_utc(utc, &y, &mo, &d, &h, &mi, &s) != 0) {
        log_mesg(__FILE__, __LINE__, module, 0, "Unpacking UTC failed");
        y = 1970, mo = 1, d = 1, h = mi = s = 0;
    }
    out[0] = y / 100, out[1] = y % 100, out[2] = mo, out[3] = d, out[4] = h, out[5] = mi, out[6] = s;
}

// Sign and digits of a magnitude; negative values complement every digit.
void dbs_numstr(char *d, bool negative, uint64_t magnitude, int digits)
{
    // '-' sorts just before '.', so negative strings come before the others in plain byte order.
    // Complementing the digits makes larger magnitudes sort lower: with five digits -12 is
    // "-99987" and -13 is "-99986". The buffer needs digits + 2 bytes.
    d[0] = negative ? '-' : '.';
    for (int i = digits; i >= 1; --i) {
        int digit = static_cast<int>(magnitude % 10);
        magnitude /= 10;
        d[i] = static_cast<char>('0' + (negative ? 9 - digit : digit));
    }
    d[digits + 1] = 0;
}

const char *dbs_physical_name(const DbsTableDD *dd)
{
    if (!dd) return "";
    return dd->physical_name ? dd->physical_name : dd->table;
}

void dbs_fill_error(const char *module, const DbsColumn *c, const DbsTableDD *dd)
{
    log_mesg(__FILE__, __LINE__, module, 0, "Fill column %s table %s data error.", c->name, dbs_physical_name(dd));
}

// Without a server record or an idxopt_info function the answer is 0, which makes fill_key treat
// the index as one without a hash column.
int dbs_idxopt(uint32_t options, int query)
{
    auto f = dbs_server ? dbs_server->properties.idxopt_info : nullptr;
    return f ? f(options, query) : 0;
}

// The buffer is found by the column's position in the dictionary's array, so the pointer must be
// to the dictionary's own element. A copy of a column lies outside the array and yields null.
unsigned char *dbs_buffer_of(const DbsRowRecord *r, const DbsColumn *c)
{
    if (!r->buffers || !r->dictionary || c < r->dictionary->columns ||
        c >= r->dictionary->columns + r->dictionary->column_count)
        return nullptr;
    return r->buffers[c - r->dictionary->columns];
}

// The actual store is done by the record's fill_column function; value may be null, as fill_key
// passes it for the uniqueness columns. A record without that function fails with
// DBS_ILLEGAL_STATE.
int dbs_fill_one(const DbsRowRecord *r, DbsColumn *c, unsigned char *buffer, const unsigned char *value, int mode)
{
    if (!r->fill_column)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    return r->fill_column(c, buffer, value, mode);
}

}  // namespace

// ---------------------------------------------------------------- raw family

int hash_set_raw(unsigned char *d, int n, int kind)
{
    // Stands in for a hash part that is not built from row values: kind 4 repeats the base byte,
    // any other kind repeats 0xFF. Three bytes of kind 4 with base 1 are 01 01 01.
    if (n <= 0) return 0;
    std::memset(d, kind == 4 ? dbs_base : 0xFF, static_cast<size_t>(n));
    return n;
}

int str_to_raw(unsigned char *d, const unsigned char *s, int n)
{
    // Text is copied as it is, without the key base; memmove lets source and target overlap.
    if (n <= 0) return 0;
    std::memmove(d, s, static_cast<size_t>(n));
    return n;
}

int char_to_raw(unsigned char *d, int byte)
{
    d[0] = dbs_b(byte & 0xFF);
    return 1;
}

int date_to_raw(unsigned char *d, int32_t day_number)
{
    int p[4] = {0, 0, 0, 0};
    // The result is not tested: a day number without a date keeps the zeros and becomes four base
    // bytes. With base 1, 15 March 2024 becomes 21, 25, 4, 16.
    dbs_date_parts(day_number, p);
    for (int i = 0; i < 4; ++i) d[i] = dbs_b(p[i]);
    return 4;
}

int time_to_raw(unsigned char *d, int32_t utc)
{
    int p[7];
    dbs_time_parts(utc, p, "time_to_raw");
    for (int i = 0; i < 7; ++i) d[i] = dbs_b(p[i]);
    return 7;
}

// Packs the output of the numeric string functions two decimal digits to a byte, and returns the
// byte count. With base 0, ".00123" becomes 128, 12, 3: the odd last digit gets a byte of its own.
// The order of the strings is kept as long as the compared strings have the same number of digits,
// which a column's type and digit counts ensure.
int numstr_to_raw(unsigned char *d, const char *s)
{
    bool positive = s[0] != '-';
    const char *digits = s + 1;
    int n = static_cast<int>(std::strlen(digits));
    int at = 0;
    int first = n >= 2 ? (digits[0] - '0') * 10 + (digits[1] - '0') : n == 1 ? digits[0] - '0' : 0;
    // Adding 128 lifts positive numbers above negative ones, whose first byte is at most 99 before
    // the base is added.
    d[at++] = dbs_b(first + (positive ? 128 : 0));
    for (int i = 2; i < n; i += 2) {
        if (i + 1 < n)
            d[at++] = dbs_b((digits[i] - '0') * 10 + (digits[i + 1] - '0'));
        else
            d[at++] = dbs_b(digits[i] - '0');
    }
    return at;
}

// Complementing each byte reverses the sort order. A result of zero is replaced by the base: with
// base 1, 0x10 becomes 0xEF and 0xFF becomes 0x01.
int rawinv(unsigned char *d, const unsigned char *s, int n)
{
    for (int i = 0; i < n; ++i) {
        unsigned char v = static_cast<unsigned char>(255 - s[i]);
        d[i] = v == 0 ? dbs_base : v;
    }
    return n > 0 ? n : 0;
}

int rawcpy(unsigned char *d, const unsigned char *s, int n) { return str_to_raw(d, s, n); }

// ---------------------------------------------------------------- hex family

int hash_set_hex(unsigned char *d, int n, int kind)
{
    // Throughout the hex family n counts raw bytes, while the return value counts the characters
    // written, twice as many.
    if (n <= 0) return 0;
    std::memset(d, kind == 4 ? '0' : 'F', static_cast<size_t>(2 * n));
    return 2 * n;
}

int raw_to_hex(unsigned char *d, const unsigned char *s, int n)
{
    if (n <= 0) return 0;
    // Backwards, so that a key can be widened in its own buffer.
    for (int i = n - 1; i >= 0; --i) dbs_put_hex(d + 2 * i, s[i]);
    return 2 * n;
}

int str_to_hex(unsigned char *d, const unsigned char *s, int n) { return raw_to_hex(d, s, n); }

int char_to_hex(unsigned char *d, int byte)
{
    dbs_put_hex(d, byte & 0xFF);
    return 2;
}

int date_to_hex(unsigned char *d, int32_t day_number)
{
    int p[4] = {0, 0, 0, 0};
    dbs_date_parts(day_number, p);
    // Each part is written as a hexadecimal byte, not as decimal digits, and without the base: 15
    // March 2024 becomes "1418030F".
    for (int i = 0; i < 4; ++i) dbs_put_hex(d + 2 * i, p[i]);
    return 8;
}

int time_to_hex(unsigned char *d, int32_t utc)
{
    // Time zero is written as fourteen '0' characters without being unpacked. time_to_raw has no
    // such case.
    if (utc == 0) {
        std::memset(d, '0', 14);
        return 14;
    }
    int p[7];
    dbs_time_parts(utc, p, "time_to_hex");
    for (int i = 0; i < 7; ++i) dbs_put_hex(d + 2 * i, p[i]);
    return 14;
}

int numstr_to_hex(unsigned char *d, const char *s)
{
    // A numeric string has at most 1 + 255 + 1 + 255 digits: 258 raw bytes.
    unsigned char raw[320];
    // Going through the raw form means the key base is added here too, unlike in date_to_hex and
    // time_to_hex. With base 0, ".00123" becomes "800C03".
    int n = numstr_to_raw(raw, s);
    return raw_to_hex(d, raw, n);
}

int hexinv(unsigned char *d, const unsigned char *s, int n)
{
    // Subtracting each digit from 15 complements the byte it belongs to, so "1A" becomes "E5". The
    // loop runs over 2 * n characters because n is in raw bytes.
    for (int i = 0; i < 2 * n; ++i) d[i] = static_cast<unsigned char>(dbs_hex_digits[15 - dbs_hex_value(s[i])]);
    return n > 0 ? 2 * n : 0;
}

int hexcpy(unsigned char *d, const unsigned char *s, int n)
{
    if (n <= 0) return 0;
    std::memmove(d, s, static_cast<size_t>(2 * n));
    return 2 * n;
}

// The two tables are interchangeable for fill_key and gen_hash_part: every encoder returns the
// number of bytes it wrote, and the caller advances by that instead of assuming a width.
const DbsKeyEncoders dbs_raw_key_encoders = {
    .hash_set = hash_set_raw, .str_to_key = str_to_raw, .char_to_key = char_to_raw,
    .date_to_key = date_to_raw, .time_to_key = time_to_raw, .numstr_to_key = numstr_to_raw,
    .key_inverse = rawinv, .key_copy = rawcpy, .key_copy2 = rawcpy,
};
const DbsKeyEncoders dbs_hex_key_encoders = {
    .hash_set = hash_set_hex, .str_to_key = str_to_hex, .char_to_key = char_to_hex,
    .date_to_key = date_to_hex, .time_to_key = time_to_hex, .numstr_to_key = numstr_to_hex,
    .key_inverse = hexinv, .key_copy = hexcpy, .key_copy2 = hexcpy,
};

const DbsKeyEncoders *dbs_key_encoders(void) { return dbs_encoders; }
int dbs_key_base(void) { return dbs_base; }

int dbs_init_data(DbsDriverProperties *properties)
{
    // A null argument changes nothing and only reports the current base. Otherwise base and
    // encoders change together, and keys encoded under different settings do not compare with each
    // other; only encoding 1 selects the raw family.
    if (!properties) return dbs_base;
    dbs_base = properties->key_base;
    dbs_encoders = properties->key_encoding == 1 ? &dbs_raw_key_encoders : &dbs_hex_key_encoders;
    return dbs_base;
}

// ---------------------------------------------------------------- numeric strings

int short_to_string(char *d, int16_t value)
{
    int32_t v = value;
    // Five digits hold every magnitude, including 32768: the smallest value becomes "-67231".
    dbs_numstr(d, v < 0, static_cast<uint64_t>(v < 0 ? -static_cast<int64_t>(v) : v), 5);
    return 0;
}

int long_to_string(char *d, int32_t value)
{
    // 64-bit, so that the magnitude of the smallest value exists.
    int64_t v = value;
    // Ten digits hold the largest magnitude, 2147483648, whose negative becomes "-7852516351".
    dbs_numstr(d, v < 0, static_cast<uint64_t>(v < 0 ? -v : v), 10);
    return 0;
}

// Writes a sign character and before + 1 + after digits without a decimal point, so d needs before
// + after + 3 bytes. With 3 and 2 digits, 12.5 becomes ".001250" and -12.5 becomes "-998749".
// Returns 0, or 1 when the value did not fit and the extreme string was written.
int float_to_string(double value, char *d, int before, int after)
{
    if (before < 0) before = 0;
    if (after < 0) after = 0;
    int digits = before + 1 + after;
    // A value that fits has 0 as its extra leading digit, or 9 once complemented. All nines, or
    // all zeros for a negative value, therefore sort beyond every value that fits.
    auto largest = [&](bool negative) {
        d[0] = negative ? '-' : '.';
        std::memset(d + 1, negative ? '0' : '9', static_cast<size_t>(digits));
        d[digits + 1] = 0;
        return 1;
    };
    // Infinity goes to the end its sign points to; a NaN of either sign goes to the positive end.
    if (!std::isfinite(value))
        return largest(std::signbit(value) && !std::isnan(value));
    // The common case without printf: the scaled value rounded in integers,
    // taken only where that rounding cannot differ from the printed one
    // (far enough from a half for the product's error).
    static constexpr double scale[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8,
                                       1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
    if (before + after <= 15) {
        double scaled = std::fabs(value) * scale[after];
        if (scaled < 0x1p50) {
            double whole = std::floor(scaled), fraction = scaled - whole;
            // The margin is four times the spacing of doubles at this magnitude; a scaled value of
            // 1250 gives 2 to the power -40. Fractions closer to a half are left to snprintf:
            // 12.345 with two decimals scales to about 1234.5 and goes that way.
            double margin = std::ldexp(1.0, std::ilogb(scaled > 1 ? scaled : 1) - 50);
            if (std::fabs(fraction - 0.5) > margin) {
                auto r = static_cast<uint64_t>(fraction > 0.5 ? whole + 1 : whole);
                // The limit is tested after rounding, because rounding can add a digit: with 3 and
                // 2 digits, 999.996 rounds to 100000 and no longer fits.
                if (r >= static_cast<uint64_t>(scale[before + after]))
                    return largest(std::signbit(value));
                // A small negative value that rounds to zero must get the string of zero, so the
                // sign counts only when r is not 0.
                dbs_numstr(d, r != 0 && std::signbit(value), r, digits);
                return 0;
            }
        }
    }
    // The widest text: 309 integer digits of a double, 255 after the point.
    char text[640];
    // Room for the sign, before + 1 integer digits, and the point with its decimals if there are
    // any. With 3 and 2 digits the width is 8 and 12.5 prints as "+0012.50".
    int width = after ? before + after + 3 : before + 2;
    int n = std::snprintf(text, sizeof text, "%0+*.*f", width, after, value);
    bool negative = text[0] == '-';
    // Fits when exactly before + 1 integer digits were printed, the first 0.
    if (n != width || text[1] != '0')
        return largest(negative);
    int at = 1;
    bool zero = true;
    for (int i = 1; i < n; ++i) {
        if (text[i] == '.') continue;
        zero = zero && text[i] == '0';
        d[at++] = text[i];
    }
    d[at] = 0;
    if (zero) negative = false;   // -0.0 and what rounds to it are zero
    d[0] = negative ? '-' : '.';
    // 'i' is 105, the sum of the codes of '0' and '9', so the subtraction gives the nines'
    // complement as a character: '3' becomes '6'.
    if (negative)
        for (int i = 1; i < at; ++i) d[i] = static_cast<char>('i' - d[i]);
    return 0;
}

// ---------------------------------------------------------------- one column

int gen_hash_part(const DbsColumn *c, unsigned char *d, const unsigned char *s)
{
    const DbsKeyEncoders *e = dbs_encoders;
    char text[640];
    switch (c->type) {
    case DBS_T_BYTE:
        return e->char_to_key(d, s[0]);
    case DBS_T_SHORT:
        short_to_string(text, static_cast<int16_t>(static_cast<uint16_t>(s[0] << 8 | s[1])));
        return e->numstr_to_key(d, text);
    case DBS_T_LONG:
        long_to_string(text, dbs_be32(s));
        return e->numstr_to_key(d, text);
    case DBS_T_FLOAT: case DBS_T_DOUBLE: {
        double v = c->type == DBS_T_FLOAT ? float_out(s) : double_out(s);
        float_to_string(v, text, c->digits_before, c->digits_after);
        return e->numstr_to_key(d, text);
    }
    case DBS_T_STRING: case DBS_T_RAW: case DBS_T_SEQ:
        return e->str_to_key(d, s, c->size);
    case DBS_T_DATE: {
        int32_t day = dbs_be32(s);
        // Clamping keeps the day in the encodable range; 0 has no date and becomes four zero
        // parts.
        return e->date_to_key(d, day < 0 ? 0 : day > DBS_KEY_DATE_MAX ? DBS_KEY_DATE_MAX : day);
    }
    case DBS_T_ZSTRING: {
        // Kept between calls to save allocations, so its contents last only until the next string
        // column. It has at least one byte even for a column of size 0.
        static std::vector<unsigned char> weights;
        weights.resize(c->size ? c->size : 1);
        // The key holds collation weights in place of the characters, so byte comparison of keys
        // follows the collation. The weights take as many bytes as the column.
        if (ZSSmbs_n2weights_n_nonull(reinterpret_cast<const char *>(s), reinterpret_cast<char *>(weights.data()),
                                      c->size, c->size) != 0) {
            log_mesg(__FILE__, __LINE__, "gen_hash_part", 0, "Conversion from ZSS to HASH failed for column %s",
                     c->name);
            dbs_errno = 205;
            return -1;
        }
        return e->str_to_key(d, weights.data(), c->size);
    }
    case DBS_T_TIME: {
        int32_t t = dbs_be32(s);
        // Negative times are encoded like time 0.
        return e->time_to_key(d, t < 0 ? 0 : t);
    }
    default:
        log_mesg(__FILE__, __LINE__, "datatype", 0, "Unknown datatype %d of field %s", c->type, c->name);
        return -1;
    }
}

// ---------------------------------------------------------------- keys

int fill_key(DbsRowRecord *r, DbsIndex *x, int k, int u)
{
    DbsTableDD *dd = r->dictionary;
    if (!dd || !x || !r->row)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    const unsigned char *row = r->row;
    if (!dbs_idxopt(x->options, 0)) {
        for (int i = 0; i < x->part_count; ++i) {
            DbsColumn *c = x->parts[i];
            if (dbs_fill_one(r, c, dbs_buffer_of(r, c), row + c->offset, k) < 0) {
                dbs_fill_error("Fill_column", c, dd);
                return -1;
            }
        }
        // key_info is a DbsUniqueInfo only on this path; for a hashed index the same pointer is a
        // DbsHashInfo. Option 0 decides which cast is right.
        if (x->duplicates && (dbs_server->properties.capabilities & 0x8) && x->key_info) {
            auto *unique = static_cast<DbsUniqueInfo *>(x->key_info);
            for (int i = 0; i < unique->count; ++i) {
                DbsColumn *c = unique->columns[i];
                if (dbs_fill_one(r, c, dbs_buffer_of(r, c), nullptr, u) < 0) {
                    dbs_fill_error("Fill_column", c, dd);
                    return -1;
                }
            }
        }
        return 0;
    }
    auto *h = static_cast<DbsHashInfo *>(x->key_info);
    unsigned char *d = h ? dbs_buffer_of(r, h->hash_column) : nullptr;
    if (!d)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    const DbsKeyEncoders *e = dbs_encoders;
    int at = 0;
    // Appends the encoded columns at d + at. Since at moves by each encoder's return value, the
    // order of the list fixes the layout of the key.
    auto parts = [&](DbsColumn *const *list, int count) {
        for (int i = 0; i < count; ++i) {
            int n = gen_hash_part(list[i], d + at, row + list[i]->offset);
            if (n < 0) {
                dbs_fill_error("Fill_column", list[i], dd);
                return false;
            }
            at += n;
        }
        return true;
    };
    if (k == 1) {
        if (!parts(x->parts, x->part_count)) return -1;
    } else {
        // The hash sizes are in raw bytes; the hex family doubles them itself, and at advances by
        // the doubled count.
        at += e->hash_set(d + at, h->key_hash_size, k);
    }
    // The duplicate part follows the key part directly, so rows with equal keys are told apart by
    // their primary key.
    if (x->duplicates) {
        if (u == 1) {
            if (!parts(h->primary_parts, h->primary_part_count)) return -1;
        } else {
            at += e->hash_set(d + at, h->primary_hash_size, u);
        }
    }
    if (dbs_idxopt(x->options, 2) && h->hash_column2) {
        unsigned char *d2 = dbs_buffer_of(r, h->hash_column2);
        if (!d2)
            return dbs_errno = DBS_ILLEGAL_STATE, -1;
        // Must come after d is complete, as the second column is the inverse of the whole first
        // one and so sorts the opposite way.
        e->key_inverse(d2, d, h->hash_column->size);
    }
    return 0;
}

void log_dbskey(const DbsRowRecord *r, const DbsIndex *x)
{
    if (!(log_level & DBSLOG_ROW) || !r || !x || !r->dictionary) return;
    dbs_log(DBSLOG_ROW, "\nKey %d of %s:", x->number, r->dictionary->key);
    auto *h = dbs_idxopt(x->options, 0) ? static_cast<DbsHashInfo *>(x->key_info) : nullptr;
    if (h) {
        const unsigned char *d = dbs_buffer_of(r, h->hash_column);
        if (!d) return;
        // The column size is in raw bytes, while a hex key occupies two characters for each.
        int n = h->hash_column->size * (dbs_encoders == &dbs_hex_key_encoders ? 2 : 1);
        static char text[1200];
        dbs_print_raw_data(d, n, text, sizeof text);
        dbs_log(DBSLOG_ROW, " %s", text);
        return;
    }
    // Without a hash column the values are logged from the row, not from the buffers fill_key
    // wrote to.
    for (int i = 0; i < x->part_count; ++i) {
        const DbsColumn *c = x->parts[i];
        dbs_log(DBSLOG_ROW, " %s=", c->name);
        dbs_log_vdb_data(r->row + c->offset, c->type, c->size);
    }
}

int dbs_fill_key(DbsRowRecord *r, DbsIndex *x, int k, int u)
{
    int rc = fill_key(r, x, k, u);
    // Logged only after success, when fill_key has established that the row and the dictionary
    // exist.
    if (rc >= 0)
        log_dbskey(r, x);
    return rc;
}

// ---------------------------------------------------------------- rows

int dbs_fill_row(DbsRowRecord *r)
{
    DbsTableDD *dd = r->dictionary;
    if (!dd || !r->row)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    const unsigned char *row = r->row;
    static std::vector<unsigned char> piece;
    // Carried from one piece of a split string to the next: shift is how far the real cut has
    // moved from the pieces' nominal offsets, left the bytes of the whole value still to hand out.
    // The DBS_C_BASE piece resets both, so it must come before the other pieces of its string.
    int shift = 0, left = 0;
    for (int i = 0; i < dd->real_count; ++i) {
        DbsColumn *c = &dd->columns[i];
        unsigned char *buffer = dbs_buffer_of(r, c);
        if (c->type != DBS_T_ZSTRING || !(c->flags & DBS_C_SPLIT)) {
            if (dbs_fill_one(r, c, buffer, row + c->offset, 1) < 0) {
                dbs_fill_error("Fill_column", c, dd);
                return -1;
            }
            continue;
        }
        if (c->flags & DBS_C_BASE) {
            // A four-byte character that starts in the last three bytes
            // would end outside the value.
            shift = 0;
            left = get_column_size(c);
            const unsigned char *whole = row + c->offset;
            for (int k = left > 3 ? left - 3 : 0; k < left; ++k)
                if (whole[k] == DBS_ZSS_LEAD) {
                    dbs_fill_error("Fill_column (incomplete ZSS character)", c, dd);
                    return -1;
                }
        }
        const unsigned char *from = row + c->offset + shift;
        // Whole characters are taken until the piece's size is reached, so the last may overrun by
        // up to three bytes. With size 10 and a lead byte at position 8, n goes from 8 to 12,
        // shift grows by 2, and the next piece starts two bytes later. Once left is 0 a piece is
        // all blanks.
        int limit = c->size < left ? c->size : left;
        int n = 0;
        while (n < limit) n += from[n] == DBS_ZSS_LEAD ? 4 : 1;
        if (n > left) n = left;   // only a damaged value gets here
        piece.assign(static_cast<size_t>(c->size) + 3, ' ');
        std::memcpy(piece.data(), from, static_cast<size_t>(n));
        shift += n - c->size;
        left -= n;
        // The copy declares the three extra bytes without altering the dictionary. The buffer was
        // looked up with the original column, as dbs_buffer_of would return null for the copy.
        DbsColumn wide = *c;
        wide.size = static_cast<uint16_t>(c->size + 3);
        if (dbs_fill_one(r, &wide, buffer, piece.data(), 1) < 0) {
            dbs_fill_error("Fill_column", c, dd);
            return -1;
        }
    }
    // Hash columns are derived from the row, so those of each active hashed index are built here
    // with full values, k and u both 1.
    for (int i = 0; i < dd->index_count; ++i) {
        DbsIndex *x = &dd->indexes[i];
        if (x->status && dbs_idxopt(x->options, 0) && fill_key(r, x, 1, 1) < 0)
            return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- text conversion

int dbs_zss_2_external(int mode, char *d, const char *s, int d_size, int s_len)
{
    if (s_len < 0) s_len = 0;
    static std::vector<char> work;
    const char *from = s;
    int n = s_len;
    if (mode == 0) {
        // Mode 0 converts the text up to its first null byte, or s_len bytes if there is none. The
        // other modes ignore s and convert s_len bytes built from the lowest character (mode 1) or
        // the highest.
        n = static_cast<int>(strnlen(s, static_cast<size_t>(s_len)));
    } else {
        work.assign(static_cast<size_t>(s_len) + 1, 0);
        ZSSmbs_replicate(work.data(), mode == 1 ? ZSSmin() : ZSSmax(), s_len);
        from = work.data();
    }
    int rc = ZSSzssmbs_n2extmbs_n_nonull(d, from, n, d_size, 0);
    // A result of zero bytes counts as an error here too, and the caller gets 0, never a negative
    // number, with dbs_errno set to 205.
    if (rc <= 0) {
        dbs_errno = 205;
        dbs_new_message(__FILE__, __LINE__, "ZSS data");
        dbs_mesg("ZSS to external conversion error mode %d [%d %d %d]", mode, d_size, s_len, n);
        dbs_flush_message(__FILE__, __LINE__);
        return 0;
    }
    return rc;
}

int dbs_external_2_zss(char *d, const char *s, int d_size, int s_size)
{
    int rc = ZSSextmbs_n2zssmbs_n_nonull(d, s, s_size, d_size, 0);
    // Only a negative result is an error in this direction, and it is returned unchanged after
    // dbs_errno is set, so callers must test for less than zero.
    if (rc < 0) {
        dbs_errno = 205;
        dbs_new_message(__FILE__, __LINE__, "ZSS data");
        dbs_mesg("External to ZSS conversion error, target_size %d, source_size %d, ret %d", d_size, s_size, rc);
        dbs_flush_message(__FILE__, __LINE__);
    }
    return rc;
}
