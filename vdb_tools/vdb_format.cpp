// The row text of dumps: a table's row buffer as one dump line and back,
// in the variable (separated, escaped) and fixed forms of versions 1 to 3
// and in the old forms, and the number text of floats and doubles.
//
// Invariants: a line never passes DUMP_LINE_MAX characters (the writer
// refuses the row instead); every value of a variable-form line, the last
// included, ends with the separator, so a line that ends early or carries
// one value too many is a corrupt row, whatever the separator.
#include "vdb_tools/vdb_tools.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"

namespace {

// Type 0 and codes above 14 are handled as plain strings, so the switches below need no case for
// them.
int type_of(const DdColumn *c)
{
    int t = c->type;
    if (t == 0 || t > 14) return DD_STRING;
    return t;
}

bool is_string(int t) { return t == DD_STRING || t == DD_MBSTRING; }

// Bytes of one element in the row buffer. A string column's length covers its whole array: length
// 30 with 3 elements gives 10. Zero elements means a single value.
int element_size(const DdColumn *c)
{
    switch (type_of(c)) {
    case DD_BYTE: case DD_ENUM: return 1;
    case DD_INT: return 2;
    case DD_LONG: case DD_UTC: case DD_LONG2: case DD_SET: case DD_FLOAT: case DD_DATE: case DD_TIME: return 4;
    case DD_DOUBLE: return 8;
    case DD_COMBINED: return 0;
    default: return c->elements ? c->length / c->elements : c->length;
    }
}

// Characters of one element in the fixed form. A combined column has no text of its own and adds 0
// to the row length.
int fixed_width(const DdColumn *c)
{
    switch (type_of(c)) {
    case DD_BYTE: case DD_ENUM: return cFixedCharLength;
    case DD_INT: return cFixedShortLength;
    case DD_LONG: case DD_UTC: case DD_LONG2: case DD_SET: return cFixedLongLength;
    case DD_FLOAT: return cFixedFloatLength;
    case DD_DOUBLE: return cFixedDoubleLength;
    case DD_DATE: return cFixedDateLength;
    case DD_TIME: return cFixedTimeLength;
    case DD_COMBINED: return 0;
    default: return element_size(c);
    }
}

// In the old form the width of numbers comes from the domain: 5 digits before and 2 after the
// point give 8, the point included. Without a domain the width is 0.
int old_fixed_width(const DdColumn *c)
{
    const DdDomain *d = c->domain;
    switch (type_of(c)) {
    case DD_BYTE: case DD_ENUM: return 3;
    case DD_INT: case DD_LONG: case DD_UTC: case DD_LONG2: return d ? d->digits_before : 0;
    case DD_SET: return 11;
    case DD_FLOAT: case DD_DOUBLE: return d ? d->digits_before + d->digits_after + 1 : 0;
    case DD_DATE: return 8;
    case DD_TIME: return 14;
    case DD_COMBINED: return 0;
    default: return c->length;   // an old string array is one value of length × depth
    }
}

// Row values are stored high byte first whatever the machine's own order, so they are assembled
// byte by byte, unsigned to keep the shifts free of sign trouble.
int32_t ld32(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]); }
int16_t ld16(const unsigned char *p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
void st32(int32_t v, unsigned char *p)
{
    uint32_t u = uint32_t(v);
    p[0] = uint8_t(u >> 24); p[1] = uint8_t(u >> 16); p[2] = uint8_t(u >> 8); p[3] = uint8_t(u);
}
void st16(int v, unsigned char *p)
{
    uint16_t u = uint16_t(v);
    p[0] = uint8_t(u >> 8); p[1] = uint8_t(u);
}

// A line under construction, refusing to pass the limit.
struct Line {
    // The caller's buffer must hold DUMP_LINE_MAX characters. No terminating zero is written; n is
    // the length.
    char *out;
    int n = 0;
    bool full = false;
    void put(char c)
    {
        // Once set, full stays set, so a caller may test it after many calls instead of after each
        // one.
        if (n >= DUMP_LINE_MAX) { full = true; return; }
        out[n++] = c;
    }
    void put(const char *s, size_t len)
    {
        for (size_t i = 0; i < len; ++i) put(s[i]);
    }
};

// Writes a string so that neither a line end nor a bare separator appears in it, except inside a
// whole 0x9B sequence. Trailing blanks are dropped because store_string pads them again.
// parse_buffer is the counterpart, and the two must change together.
void escape_string(Line &l, const unsigned char *s, int len, int separator)
{
    // the text without trailing blanks, up to a zero byte
    int n = 0;
    while (n < len && s[n]) ++n;
    while (n > 0 && s[n - 1] == ' ') --n;
    for (int i = 0; i < n; ++i) {
        unsigned char c = s[i];
        // 0x9B starts a sequence of four bytes, copied unescaped because the reader takes the
        // three bytes after it as they are, even if one equals the separator. A sequence that is
        // cut short or contains a zero or line end is not whole; its lead byte becomes the text
        // \x9b, so the reader does not swallow what follows.
        if (c == 0x9B) {
            bool whole = i + 3 < n;
            for (int k = 1; whole && k <= 3; ++k)
                if (s[i + k] == 0 || s[i + k] == '\n' || s[i + k] == '\r') whole = false;
            if (whole) {
                l.put(reinterpret_cast<const char *>(s + i), 4);
                i += 3;
            } else {
                l.put("\\x9b", 4);
            }
        } else if (c == '\n') {
            // A newline becomes two backslashes and an n, a carriage return two and an r, and a
            // backslash three in a row. Two leading backslashes thus announce one coded character,
            // while a single one protects the character after it.
            l.put("\\\\n", 3);
        } else if (c == '\r') {
            l.put("\\\\r", 3);
        } else if (c == '\\') {
            l.put("\\\\\\", 3);
        } else if (c == '#') {
            l.put("\\#", 2);
        } else if (int(c) == separator) {
            l.put('\\');
            l.put(char(c));
        } else {
            l.put(char(c));
        }
    }
}

// The text of one non-string element; false for a UTC time that cannot be
// converted.
bool value_text(const DdColumn *c, const unsigned char *p, int fixed, char *out, size_t cap)
{
    int w = fixed_width(c);
    switch (type_of(c)) {
    case DD_BYTE: case DD_ENUM:
        // Zero padding counts the sign as part of the width: -5 in a width of 4 is "-005".
        if (fixed) std::snprintf(out, cap, "%0*d", w, ldchar(p));
        else std::snprintf(out, cap, "%d", ldchar(p));
        return true;
    case DD_INT:
        if (fixed) std::snprintf(out, cap, "%0*d", w, int(ld16(p)));
        else std::snprintf(out, cap, "%d", int(ld16(p)));
        return true;
    case DD_LONG: case DD_UTC: case DD_LONG2: case DD_SET:
        if (fixed) std::snprintf(out, cap, "%0*ld", w, long(ld32(p)));
        else std::snprintf(out, cap, "%ld", long(ld32(p)));
        return true;
    case DD_FLOAT:
        // Nine significant digits for a float and 17 for a double are enough to read back the same
        // binary value.
        dbl2str(double(ldfloat(p)), 9, fixed, out);
        return true;
    case DD_DOUBLE:
        dbl2str(lddbl(p), 17, fixed, out);
        return true;
    case DD_DATE: {
        DateNumber d = ld32(p);
        // Day number 0 stands for no date and is written as eight zeros, which store_value turns
        // back into 0. A date that cannot be formatted becomes eight blanks, so the fixed width
        // holds.
        if (d == 0) std::snprintf(out, cap, "00000000");
        else if (format_date(d, "MMDDYYYY", out) < 0 || std::strlen(out) != 8) std::snprintf(out, cap, "        ");
        return true;
    }
    case DD_TIME: {
        int y, mo, d, h, mi, s;
        if (al_unpack_utc(ld32(p), &y, &mo, &d, &h, &mi, &s) != 0) {
            log_mesg("vdb_tools/vdb_format", __LINE__, "UTC Conversion", 0, "Warning : Bad UTC conversion");
            return false;
        }
        // Time first, then the date: 13:05:09 on 7 March 2024 gives "13050907032024".
        std::snprintf(out, cap, "%.2d%.2d%.2d%.2d%.2d%.4d", h, mi, s, d, mo, y);
        return true;
    }
    default:
        out[0] = 0;
        return true;
    }
}

// Stores the text of one non-string element.
void store_value(const DdColumn *c, const char *text, unsigned char *p)
{
    switch (type_of(c)) {
    case DD_BYTE: case DD_ENUM: p[0] = uint8_t(std::strtol(text, nullptr, 10)); break;
    case DD_INT: st16(int(std::strtol(text, nullptr, 10)), p); break;
    case DD_LONG: case DD_UTC: case DD_LONG2: case DD_SET: st32(int32_t(std::strtoll(text, nullptr, 10)), p); break;
    case DD_FLOAT: stfloat(std::strtof(text, nullptr), p); break;
    case DD_DOUBLE: stdbl(std::strtod(text, nullptr), p); break;
    case DD_DATE: {
        DateNumber d = 0;
        // The eight zeros of an empty date are recognised before parsing, and a negative parse
        // result also becomes 0.
        if (std::strncmp(text, "00000000", 8) != 0) {
            d = str_to_date(text, "MMDDYYYY");
            if (d < 0) d = 0;
        }
        st32(d, p);
        break;
    }
    case DD_TIME: {
        int32_t t = str_to_utctime(text);
        st32(t < 0 ? 0 : t, p);
        break;
    }
    default: break;
    }
}

// Cuts a text that is too long and fills a short one with blanks. Row strings have no terminating
// zero; their size comes from the column.
void store_string(const char *text, size_t len, unsigned char *p, int size)
{
    size_t n = len < size_t(size) ? len : size_t(size);
    std::memcpy(p, text, n);
    std::memset(p + n, ' ', size_t(size) - n);
}

// Accepts lower case only, the form in which escape_string writes \x9b. Other characters give -1,
// which makes the row corrupt.
int hexval(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// One value of the variable form, unescaped in place; the value's end in
// *value_end, the position after its separator returned, or null.
char *parse_buffer(char *pos, char *end, int separator, int multibyte, int hex, char **value_end)
{
    // Writing in place works because no escape is shorter than the byte it stands for, so w cannot
    // overtake pos. The text of the line is destroyed on the way.
    char *w = pos;
    for (;;) {
        // Reaching the end before a separator makes the row corrupt. This is how a shortened line
        // is noticed, since the last value has a separator too.
        if (pos >= end) return nullptr;
        unsigned char c = static_cast<unsigned char>(*pos);
        if (int(c) == separator) {
            *value_end = w;
            return pos + 1;
        }
        if (c == '\\') {
            if (pos + 1 >= end) return nullptr;
            char n = pos[1];
            // \x followed by two hex digits is one byte. The form is known only with hex set;
            // otherwise the backslash merely protects the x. A zero byte is refused.
            if (hex && n == 'x') {
                if (pos + 3 >= end) return nullptr;
                int h1 = hexval(pos[2]), h2 = hexval(pos[3]);
                if (h1 < 0 || h2 < 0 || (h1 == 0 && h2 == 0)) return nullptr;
                *w++ = char(h1 * 16 + h2);
                pos += 4;
            } else if (n == '\\') {
                // Two backslashes and a third character: n and r give the line ends, any other
                // character gives itself, so three backslashes yield one.
                if (pos + 2 >= end) return nullptr;
                char t = pos[2];
                if (t == 0) return nullptr;
                *w++ = t == 'n' ? '\n' : t == 'r' ? '\r' : t;
                pos += 3;
            } else {
                if (n == 0) return nullptr;
                *w++ = n;
                pos += 2;
            }
        } else if (multibyte && c == 0x9B) {
            *w++ = char(c);
            ++pos;
            // The bytes after 0x9B are copied without being looked at, so a separator value among
            // them does not end the value.
            for (int k = 0; k < 3 && pos < end && *pos != 0; ++k) *w++ = *pos++;
        } else {
            *w++ = char(c);
            ++pos;
        }
    }
}

// The newline table of an old string value: 0xFF 0xFF, positions each
// followed by 0xFF, a further 0xFF. Applied only when every position holds
// 0xFF; the value's new start and length.
void old_newlines(char *&v, size_t &len)
{
    // With the bytes written as numbers, FF FF '3' FF FF "abc" FF "def" names position 3. The
    // value starts behind the fifth byte, its byte 3 is FF, and the result is "abc", a newline and
    // "def", with the length reduced from 12 to 7.
    auto *u = reinterpret_cast<unsigned char *>(v);
    if (len < 3 || u[0] != 0xFF || u[1] != 0xFF) return;
    size_t i = 2;
    long positions[256];
    int np = 0;
    while (i < len && u[i] != 0xFF) {
        long p = 0;
        size_t digits = 0;
        while (i < len && u[i] >= '0' && u[i] <= '9') {
            // Growth stops at this bound so that a long run of digits cannot overflow the number.
            if (p < 100000) p = p * 10 + (u[i] - '0');
            ++i;
            ++digits;
        }
        if (!digits || i >= len || u[i] != 0xFF || np == 256) return;
        positions[np++] = p;
        ++i;
    }
    if (np == 0 || i >= len) return;
    ++i;   // the closing 0xFF
    char *value = v + i;
    size_t vlen = len - i;
    // Every position is checked before the first byte changes, so a value that only resembles a
    // table is left exactly as it was.
    for (int k = 0; k < np; ++k)
        if (positions[k] < 0 || size_t(positions[k]) >= vlen || static_cast<unsigned char>(value[positions[k]]) != 0xFF)
            return;
    for (int k = 0; k < np; ++k) value[positions[k]] = '\n';
    v = value;
    len = vlen;
}

}  // namespace

// Writes a number with the given count of significant digits; out needs 32 bytes in the fixed form
// and 40 otherwise. Infinities and NaN are written as 0.
void dbl2str(double value, int digits, int fixed, char *out)
{
    if (!std::isfinite(value)) value = 0;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.*e", digits - 1, value);
    // "+d.ddddde+XX"
    bool negative = buf[0] == '-';
    std::string d;
    d += buf[1];
    const char *p = buf + 2;
    if (*p == '.') ++p;
    while (*p && *p != 'e') d += *p++;
    int exp10 = *p == 'e' ? std::atoi(p + 1) : 0;
    bool zero = value == 0;
    // The digits are treated as one whole number with a power of ten. For 123.45 with 9 digits, d
    // is "123450000" and e is 2 + 1 - 9 = -6.
    int e = (exp10 + 1) - digits;   // power of ten of the last digit
    if (fixed) {
        if (zero) e = 1 - digits;
        // Constant width: 123.45 as a float gives "+123450000e-06". Two exponent digits are enough
        // for a float, while a double can need three.
        std::snprintf(out, 32, "%c%se%c%0*d", negative ? '-' : '+', d.c_str(), e < 0 ? '-' : '+', digits == 9 ? 2 : 3,
                      e < 0 ? -e : e);
        return;
    }
    if (zero) {
        std::strcpy(out, "0");
        return;
    }
    // Dropping trailing zeros raises the exponent to match: "123450000" with -6 becomes "12345"
    // with -2, which is written as 123.45.
    while (d.size() > 1 && d.back() == '0') {
        d.pop_back();
        ++e;
    }
    int b = int(d.size());
    std::string s = negative ? "-" : "";
    // Picks a short spelling from digit count b and exponent e. With the digits 12 (b = 2): e = 3
    // gives "12e3", e = 2 gives "1200", e = -2 gives ".12", e = -4 gives ".0012" and e = -5 gives
    // "12e-5".
    if (e < -b - 2 || e > 2) {
        s += d + "e" + std::to_string(e);
    } else if (e == -b - 2 || e == -b - 1) {
        s += "." + std::string(size_t(-b - e), '0') + d;
    } else if (e < 0) {
        s += d.substr(0, size_t(b + e)) + "." + d.substr(size_t(b + e));
    } else {
        s += d + std::string(size_t(e), '0');
    }
    std::snprintf(out, 40, "%s", s.c_str());
}

// Builds the line of one row from a null-terminated column list. Returns its length without
// newline or terminating zero, or -1 when the line is too long or a UTC time cannot be converted.
int format_row_line(DdColumn *const *columns, const unsigned char *row, int separator, int fixed, char *out)
{
    Line l{out};
    char text[64];
    for (int i = 0; columns[i]; ++i) {
        const DdColumn *c = columns[i];
        int t = type_of(c);
        if (t == DD_COMBINED) continue;
        int size = element_size(c);
        int n = c->elements ? c->elements : 1;
        for (int k = 0; k < n; ++k) {
            const unsigned char *p = row + c->offset + k * size;
            if (is_string(t)) {
                // The fixed form copies strings raw, blanks included, because the position alone
                // tells where a value ends.
                if (fixed) l.put(reinterpret_cast<const char *>(p), size_t(size));
                else escape_string(l, p, size, separator);
            } else {
                if (!value_text(c, p, fixed, text, sizeof text)) return -1;
                l.put(text, std::strlen(text));
            }
            // The separator follows the last value too; parse_buffer relies on it to notice a line
            // that was cut off.
            if (!fixed) l.put(char(separator));
        }
        if (l.full) return -1;
    }
    if (l.full) return -1;
    return l.n;
}

// Formats a row and writes it to the open dump, in the form chosen by Dump_fixed. A refused row
// writes nothing. The static buffer is shared between calls, so two threads must not run this at
// once.
int conv_to_aski(DdColumn *const *columns, const unsigned char *row, int separator)
{
    static char line[DUMP_LINE_BUFFER];
    int n = format_row_line(columns, row, separator, Dump_fixed, line);
    if (n < 0) return -1;
    // The newline goes into the same write as the row, so a change of sequence file cannot come
    // between them.
    line[n++] = '\n';
    if (!write_to_dump(line, n)) {
        vdb_mess(32, 1, "Write dump error %d", dump_last_errno());
        return -1;
    }
    return 0;
}

// Reads one column, all its elements, from a variable-form line and returns the position of the
// next column, or null for a corrupt row. The line is changed in the process, so it can be parsed
// only once.
char *aski_to_normal(const DdColumn *column, char *position, char *end, unsigned char *row, int separator,
                     int multibyte, int hex)
{
    int t = type_of(column);
    if (t == DD_COMBINED) return position;
    int size = element_size(column);
    int n = column->elements ? column->elements : 1;
    for (int k = 0; k < n; ++k) {
        char *value_end = nullptr;
        char *next = parse_buffer(position, end, separator, multibyte, hex, &value_end);
        if (!next) return nullptr;
        unsigned char *p = row + column->offset + k * size;
        if (is_string(t)) {
            // Unescaping happened in place, so the finished text runs from position to value_end,
            // while next already points behind the separator.
            store_string(position, size_t(value_end - position), p, size);
        } else {
            char text[64];
            size_t len = size_t(value_end - position);
            // A number text longer than 63 characters is cut here; the old form refuses such a
            // value instead.
            if (len >= sizeof text) len = sizeof text - 1;
            std::memcpy(text, position, len);
            text[len] = 0;
            store_value(column, text, p);
        }
        position = next;
    }
    return position;
}

// The old variable form knows no escapes, and a string array is one value over the column's whole
// length. A value may end at the line's end instead of at a separator.
char *old_aski_to_normal(const DdColumn *column, char *position, char *end, unsigned char *row, int separator)
{
    int t = type_of(column);
    if (t == DD_COMBINED) return position;
    int size = element_size(column);
    int n = is_string(t) ? 1 : (column->elements ? column->elements : 1);
    for (int k = 0; k < n; ++k) {
        char *v = position;
        while (position < end && *position != char(separator)) ++position;
        size_t len = size_t(position - v);
        bool ended = position >= end;
        if (!ended) ++position;
        if (is_string(t)) {
            old_newlines(v, len);
            // Checked after old_newlines, because the newline table does not count towards the
            // length of the value.
            if (len > column->length) return nullptr;
            store_string(v, len, row + column->offset, column->length);
        } else {
            // The line may end after the column's last element but not before it.
            if (ended && k + 1 < n) return nullptr;
            char text[64];
            if (len >= sizeof text) return nullptr;
            std::memcpy(text, v, len);
            text[len] = 0;
            store_value(column, text, row + column->offset + k * size);
        }
    }
    return position;
}

// Characters of one fixed-form row; parse_row_line demands exactly this length before it copies.
int fixed_row_len(DdColumn *const *columns)
{
    int n = 0;
    for (int i = 0; columns[i]; ++i) n += fixed_width(columns[i]) * (columns[i]->elements ? columns[i]->elements : 1);
    return n;
}

int compat_fixed_row_len(DdColumn *const *columns)
{
    int n = 0;
    for (int i = 0; columns[i]; ++i) {
        const DdColumn *c = columns[i];
        // A string column counts with its whole length, already covering its elements, so only the
        // other types are multiplied.
        n += is_string(type_of(c)) ? c->length : old_fixed_width(c) * (c->elements ? c->elements : 1);
    }
    return n;
}

// Turns a dump line back into a row: 0, or -1 for a corrupt line, in which case columns before the
// error may already be stored. The length excludes the newline, and a variable-form line is
// altered by the parsing.
int parse_row_line(DdColumn *const *columns, char *line, int length, unsigned char *row, int separator, int version,
                   int fixed, int old)
{
    char *end = line + length;
    if (fixed) {
        // This exact comparison keeps the copies below inside the line, since they do not look at
        // its end again.
        if (length != (old ? compat_fixed_row_len(columns) : fixed_row_len(columns))) return -1;
        char *pos = line;
        for (int i = 0; columns[i]; ++i) {
            const DdColumn *c = columns[i];
            int t = type_of(c);
            if (t == DD_COMBINED) continue;
            if (is_string(t)) {
                // An old string array is copied in one piece, a newer one element by element.
                int w = old ? c->length : element_size(c);
                int n = old ? 1 : (c->elements ? c->elements : 1);
                for (int k = 0; k < n; ++k, pos += w) std::memcpy(row + c->offset + k * w, pos, size_t(w));
                continue;
            }
            int w = old ? old_fixed_width(c) : fixed_width(c);
            int size = element_size(c);
            int n = c->elements ? c->elements : 1;
            for (int k = 0; k < n; ++k, pos += w) {
                char text[64];
                int len = w < 63 ? w : 63;
                // The field has no terminating zero, so it is copied out first; otherwise the
                // number parser would run on into the digits of the next field.
                std::memcpy(text, pos, size_t(len));
                text[len] = 0;
                store_value(c, text, row + c->offset + k * size);
            }
        }
        return 0;
    }
    char *pos = line;
    for (int i = 0; columns[i]; ++i) {
        // Multibyte sequences are recognised from version 2 and \x escapes from version 3, so
        // older lines keep their own meaning.
        pos = old ? old_aski_to_normal(columns[i], pos, end, row, separator)
                  : aski_to_normal(columns[i], pos, end, row, separator, version >= 2, version >= 3);
        if (!pos) return -1;
    }
    // Text left over after the last column means one value too many, which makes the row corrupt.
    return pos == end ? 0 : -1;
}
