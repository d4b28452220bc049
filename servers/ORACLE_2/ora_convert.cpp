// Data conversion of the Oracle layer. Stored integers are most-significant
// byte first, dates day numbers, times UTC seconds, strings blank-padded;
// the external forms are native integers and floats, characters, the
// seven-byte DATE and raw bytes.
#include "servers/ORACLE_2/ora_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_key.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_mesg.h"
#include "lib/mb/zss_convert.h"
#include "servers/ORACLE_2/ora.h"

// In an Oracle DATE the first two bytes are century and year, each plus 100, and hour, minute and
// second are stored plus 1. These bytes therefore read as year -4712, January 1, midnight, which
// stands for day number 0, the empty date.
const unsigned char min_date[7] = {53, 88, 1, 1, 1, 1, 1};
// Reads as 9999-12-31 23:59:59. It is bound for the "highest" special value and for a clamped day
// above the range.
const unsigned char max_date[7] = {199, 199, 12, 31, 24, 60, 60};
// An older form of the empty date. Output still accepts it as day 0, while input writes min_date.
const unsigned char min_date_obsolete[7] = {1, 1, 1, 1, 1, 1, 1};

namespace {

constexpr int RANGE_ERROR = 205;
constexpr int DBS_CONVERSION = 205;   // a value that cannot be converted
constexpr int32_t MAX_DAY = 3652059;
// Serves both as the bound a float is checked against, on input and output, and as the value bound
// for the lowest and highest float.
constexpr double FLOAT_LIMIT = 9.999999999999e31;
// Used only for the lowest and highest special values; ordinary doubles are not compared with it.
constexpr double DOUBLE_LIMIT = 9.999999999999e75;
// Set at the first obsolete date met, so that a fetch of many such rows logs the notice once per
// process.
bool obsolete_reported;

constexpr char in_range_msg[] = "Input value out of range : bind nr %d pos %d col %s type %s val %ld.";
constexpr char in_range_msg_float[] = "Input value out of range : bind nr %d pos %d col %s type %s val %f.";
constexpr char out_range_msg[] = "Output value out of range : bind nr %d pos %d col %s type %s val %ld.";
constexpr char out_range_msg_float[] = "Output value out of range : bind nr %d pos %d col %s type %s val %f.";

// Reads n bytes, most significant first. Two-byte values need the extra cast to carry their sign:
// FF FE gives 65534 in v and -2 as int16_t. With four bytes the cast to int32_t already does this.
int32_t get_be(const unsigned char *p, int n)
{
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    if (n == 2)
        return static_cast<int16_t>(v);
    return static_cast<int32_t>(v);
}

// Writes the low byte last, working on the unsigned value so that the shifts are well defined for
// negatives: -2 in two bytes becomes FF FE. Higher bytes that do not fit in n are dropped, so the
// caller must have the range right.
void put_be(unsigned char *p, int n, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xFF);
}

const char *name_of(const QdbBindDescriptor *b) { return b->column ? b->column->name : "Special"; }

int range_error(int number, int row, const char *name, int type, long value)
{
    // dbs_errno is set before the message is built and again after the flush, so that the caller
    // finds 205 whatever the message calls leave in it. The other error helpers here follow the
    // same pattern.
    dbs_errno = RANGE_ERROR;
    dbs_new_message(__FILE__, __LINE__, "Range");
    dbs_mesg(in_range_msg, number, row, name,
             str_type(type), value);
    dbs_flush_message(__FILE__, __LINE__);
    dbs_errno = RANGE_ERROR;
    return -1;
}

int range_error_float(int number, int row, const char *name, int type, double value, bool output)
{
    dbs_errno = RANGE_ERROR;
    dbs_new_message(__FILE__, __LINE__, "Range");
    if (output)
        dbs_mesg(out_range_msg_float, number, row, name, str_type(type), value);
    else
        dbs_mesg(in_range_msg_float, number, row, name, str_type(type), value);
    dbs_flush_message(__FILE__, __LINE__);
    dbs_errno = RANGE_ERROR;
    return -1;
}

int out_range_error(int number, int row, const char *name, int type, long value)
{
    dbs_errno = RANGE_ERROR;
    dbs_new_message(__FILE__, __LINE__, "Range");
    dbs_mesg(out_range_msg, number, row, name,
             str_type(type), value);
    dbs_flush_message(__FILE__, __LINE__);
    dbs_errno = RANGE_ERROR;
    return -1;
}

// The integer a bind carries: its stored bytes or its native value.
long integer_of(const QdbBindDescriptor *b, const void *src, int type)
{
    // A native bind holds a host-order number: a double if flagged so, otherwise a 32-bit integer.
    // Without the flag the bytes are in stored, big-endian form.
    if (b->flags & ORA_B_NATIVE) {
        if (b->flags & ORA_B_NATIVE_DOUBLE) {
            double d;
            std::memcpy(&d, src, sizeof d);
            // The cast truncates, so 3.9 becomes 3. Casting a double beyond the range of long is
            // undefined, so such values, infinities and NaN yield 0 instead; the bound lies just
            // under 2^63.
            return std::isfinite(d) && std::fabs(d) < 9.2e18 ? static_cast<long>(d) : 0;
        }
        int32_t i;
        std::memcpy(&i, src, sizeof i);
        return i;
    }
    const auto *p = static_cast<const unsigned char *>(src);
    // A byte is unsigned, 0 to 255; the wider types are signed. Dates and times are read by
    // passing DBS_T_LONG, since both are stored in four bytes.
    switch (type) {
    case DBS_T_BYTE: return p[0];
    case DBS_T_SHORT: return get_be(p, 2);
    default: return get_be(p, 4);
    }
}

// The native-long flag is tested first and so wins if both flags are set; native alone means a
// double. Stored floats and doubles are in host byte order, unlike stored integers, and are only
// copied, with memcpy because src need not be aligned.
double real_of(const QdbBindDescriptor *b, const void *src, int type)
{
    if (b->flags & (ORA_B_NATIVE | ORA_B_NATIVE_LONG)) {
        if (b->flags & ORA_B_NATIVE_LONG) {
            int32_t i;
            std::memcpy(&i, src, sizeof i);
            return i;
        }
        double d;
        std::memcpy(&d, src, sizeof d);
        return d;
    }
    if (type == DBS_T_FLOAT) {
        float f;
        std::memcpy(&f, src, sizeof f);
        return f;
    }
    double d;
    std::memcpy(&d, src, sizeof d);
    return d;
}

void put_short(void *target, long v)
{
    int16_t s = static_cast<int16_t>(v);
    std::memcpy(target, &s, sizeof s);
}

// Builds the seven DATE bytes with the offsets Oracle expects: 2024-03-05 13:05:09 becomes 120,
// 124, 3, 5, 14, 6, 10. Returns false, with out untouched, when the time cannot be unpacked.
bool utc_to_date(int64_t t, unsigned char out[7])
{
    int y, mo, d, h, mi, s;
    if (al_unpack_utc(static_cast<UtcTime>(t), &y, &mo, &d, &h, &mi, &s) < 0)
        return false;
    out[0] = static_cast<unsigned char>(y / 100 + 100);
    out[1] = static_cast<unsigned char>(y % 100 + 100);
    out[2] = static_cast<unsigned char>(mo);
    out[3] = static_cast<unsigned char>(d);
    out[4] = static_cast<unsigned char>(h + 1);
    out[5] = static_cast<unsigned char>(mi + 1);
    out[6] = static_cast<unsigned char>(s + 1);
    return true;
}

}  // namespace

// Day 0 has no calendar date of its own and maps to min_date; ora_fill_output_bind turns those
// bytes back into 0. On false, out is left unwritten, so a caller that clamps must fill it itself.
bool ora_date_from_day(int32_t day, unsigned char out[7])
{
    if (day == 0) {
        std::memcpy(out, min_date, 7);
        return true;
    }
    int y, m, d;
    if (day < 1 || day > MAX_DAY || num_to_date(day, &y, &m, &d) < 0)
        return false;
    out[0] = static_cast<unsigned char>(y / 100 + 100);
    out[1] = static_cast<unsigned char>(y % 100 + 100);
    out[2] = static_cast<unsigned char>(m);
    out[3] = static_cast<unsigned char>(d);
    // With the offset of 1, three ones mean midnight.
    out[4] = out[5] = out[6] = 1;
    return true;
}

// ---------------------------------------------------------------- type mapping

int ora_map_db_type(int type, int size, int *external_type, int *external_size)
{
    // The option is read at the first call and then kept, so a later change of it has no effect.
    // SQLT_AFC makes Oracle treat the bind as blank-padded CHAR, SQLT_CHR as VARCHAR2.
    static const int char_type = check_init(ORA_CHAR_COLUMNS) ? SQLT_AFC : SQLT_CHR;   // once per process
    switch (type) {
    // A byte travels as a two-byte integer because Oracle integers are signed and one byte could
    // not hold 128 to 255. The fill functions rely on these sizes when they copy into or out of
    // the external buffer.
    case DBS_T_BYTE: case DBS_T_SHORT: *external_type = SQLT_INT, *external_size = 2; return 0;
    case DBS_T_LONG: *external_type = SQLT_INT, *external_size = 4; return 0;
    case DBS_T_FLOAT: *external_type = SQLT_FLT, *external_size = 4; return 0;
    case DBS_T_DOUBLE: *external_type = SQLT_FLT, *external_size = 8; return 0;
    case DBS_T_STRING: case DBS_T_ZSTRING:
        *external_type = char_type;
        *external_size = size ? size : ora_server.max_string;
        return 0;
    case DBS_T_DATE: case DBS_T_TIME: *external_type = SQLT_DAT, *external_size = 7; return 0;
    case DBS_T_RAW:
        *external_type = SQLT_BIN;
        *external_size = size ? size : ora_server.max_raw_column;
        return 0;
    default:
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL | DBS_EXC_FLUSH, 1, DBS_ARG_INT, type);
    }
}

// Stores the external type and length in the column itself. A column flagged binary is mapped as
// raw whatever its declared type, the same choice ora_fill_input_bind makes; the two must agree or
// the value would not match its bind.
int ora_map_column(void *, void *column, void *)
{
    auto *c = static_cast<DbsColumn *>(column);
    if (!c)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    int type = (c->flags & DBS_C_BINARY) ? int{DBS_T_RAW} : int{c->type};
    int et = 0, es = 0;
    if (ora_map_db_type(type, c->size, &et, &es) < 0)
        return -1;
    c->dbms_type_code = et;
    c->dbms_length = static_cast<uint16_t>(es);
    return 0;
}

// Returns the external type code itself on success, not 0, and drops the size; only a negative
// result is an error.
int ora_map_type_spec(void *spec, void *, void *)
{
    const auto *s = static_cast<const QdbTypeSpec *>(spec);
    if (!s)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    int et = 0, es = 0;
    if (ora_map_db_type(s->type, s->size, &et, &es) < 0)
        return -1;
    return et;
}

// Returns the padding to add to the offset, not the aligned offset. Both arguments are integers
// carried in pointers. For an aligned type offset 13 gives 8 - 5 = 3; the outer % 8 turns the 8
// that offset 16 would give into 0.
int ora_align(void *type_arg, void *offset_arg, void *)
{
    int type = static_cast<int>(reinterpret_cast<intptr_t>(type_arg));
    long offset = static_cast<long>(reinterpret_cast<intptr_t>(offset_arg));
    switch (type) {
    case 1: case 2: case 3: case 4: case 5: return static_cast<int>((8 - offset % 8) % 8);
    case 6: case 7: case 8: case 9: case 12: return 0;
    default: return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, type);
    }
}

// ---------------------------------------------------------------- LIKE patterns

namespace {

// Leaves the message block open, so the caller has to flush it, as both callers of
// ora_map_like_expr in this file do.
int like_error(const char *pattern, const char *format, char c)
{
    dbs_errno = DBS_ILLEGAL_STATE;
    dbs_new_message(__FILE__, __LINE__, "LIKE Expr");
    dbs_mesg("\nError in mapping LIKE expression '%s'.", pattern);
    dbs_mesg(format, c);
    return -1;
}

}  // namespace

int ora_map_like_expr(const char *pattern, char *buffer, int length)
{
    if (length <= 0)
        return like_error(pattern, "\nPattern does not fit its buffer of %d bytes.", 0);
    int o = 0;
    bool overflow = false;
    // Characters past the end are dropped but the scan goes on, so an unsupported character later
    // in the pattern is still reported in preference to the overflow.
    auto put = [&](char c) {
        if (o < length)
            buffer[o++] = c;
        else
            overflow = true;
    };
    bool escape_next = false;
    // Translates a small regular-expression syntax to LIKE, one character at a time. For example
    // ^a_b.*$ becomes a\_b%: the anchors vanish, the underscore is escaped and .* turns into the
    // wildcard.
    for (const char *p = pattern; *p; ++p) {
        char c = *p;
        // Set by a backslash before % or _. The character is written with its escape here and
        // skips the switch below.
        if (escape_next) {
            escape_next = false;
            if (c == '%' || c == '_') {
                put('\\');
                put(c);
                continue;
            }
        }
        switch (c) {
        // A doubled quote is taken as one: the second is skipped.
        case '"':
            put('"');
            if (p[1] == '"') ++p;
            break;
        case '$': case '^': break;
        // These are ordinary characters in the source pattern but wildcards in LIKE, so they must
        // be escaped to match themselves.
        case '%': case '_': put('\\'); put(c); break;
        case '.':
            // The dot followed by a star matches any run of characters, hence %; extra stars are
            // swallowed so that they do not reach the error case. A dot alone matches exactly one
            // character, hence _.
            if (p[1] == '*') {
                put('%');
                while (p[1] == '*') ++p;
            } else {
                put('_');
            }
            break;
        // LIKE has no way to repeat a given character, so a star is accepted only after a dot.
        case '*': return like_error(pattern, "\nChar '*' not supported after non-'.' (%c).", p > pattern ? p[-1] : ' ');
        case '[': case ']': return like_error(pattern, "\nUnsupported char '%c' in expr.", c);
        case '\\':
            // The % or _ is left for the next round, which writes the pair. Any other escaped
            // character is written plain, so \. gives a dot and \* a star. A backslash at the very
            // end is dropped.
            if (p[1] == '%' || p[1] == '_') {
                escape_next = true;
            } else if (p[1]) {
                put(p[1]);
                ++p;
            }
            break;
        default: put(c);
        }
    }
    if (overflow) {
        // Escapes add characters: what does not fit is refused, never cut.
        dbs_errno = DBS_ILLEGAL_STATE;
        dbs_new_message(__FILE__, __LINE__, "LIKE Expr");
        dbs_mesg("\nError in mapping LIKE expression '%s'.", pattern);
        dbs_mesg("\nThe mapped pattern exceeds %d bytes.", length);
        return -1;
    }
    // The whole buffer is filled because the bind has a fixed size. Repeated % matches the same as
    // one, so ab.* in 6 bytes becomes ab%%%%; an output ending in anything else gets zero bytes. A
    // result of exactly length bytes has no terminator.
    char fill = o > 0 && buffer[o - 1] == '%' ? '%' : '\0';
    while (o < length) buffer[o++] = fill;
    return 0;
}

// A trial run of ora_map_like_expr into a scratch buffer: 1 if the pattern can be mapped, 0 if not
// or if it is null. The result says nothing about smaller buffers, where the same pattern may
// still overflow.
int ora_mappable_like_expression(void *pattern_arg, void *length_arg, void *)
{
    const char *pattern = static_cast<const char *>(pattern_arg);
    if (!pattern)
        return 0;
    int length = static_cast<int>(reinterpret_cast<intptr_t>(length_arg));
    // The mapper reads up to a zero byte, which a pattern of given length may lack, so it gets a
    // terminated copy. A length below 1 means the pattern is itself zero-terminated.
    std::string copy = length < 1 ? std::string(pattern) : std::string(pattern, strnlen(pattern, static_cast<size_t>(length)));
    char buffer[1036];
    // A pattern that cannot be mapped is an answer here, not an error, so the caller's dbs_errno
    // is put back afterwards.
    int saved = dbs_errno;
    int rc = ora_map_like_expr(copy.c_str(), buffer, sizeof buffer);
    if (rc < 0 && log_info.length >= 0)
        dbs_flush_message(__FILE__, __LINE__);
    dbs_errno = saved;
    return rc == 0 ? 1 : 0;
}

// ---------------------------------------------------------------- input

namespace {

// A multibyte value spread over several DBMS columns: the running offset
// and the remaining length, one pair for input and one for output.
struct Multipart {
    int offset = 0;
    int remaining = 0;
};
// This state lives between calls. The parts of a split value must therefore be handled in order,
// starting with the base column, which resets the pair, and be finished before another split value
// begins in the same direction.
Multipart mp_input, mp_output;

constexpr unsigned char ZSS_INTRODUCER = 0x9B;   // a four-byte ZSS character: 0x9B and three bytes

// The longest cut of at most `room` bytes of `value` that splits no
// four-byte ZSS character.
int zss_cut(const unsigned char *value, int length, int room)
{
    if (room >= length)
        return length;
    int cut = room;
    // Only an introducer in the last three bytes before room can start a character that runs past
    // it. With room 10, one at 8 needs bytes 8 to 11, so the cut is 8; one at 6 ends at 9 and
    // fits.
    for (int i = std::max(0, room - 3); i < room; ++i)
        if (value[i] == ZSS_INTRODUCER) {
            cut = i;
            break;
        }
    return cut;
}

// Completes and flushes a message block that the caller has already opened.
int zss_bind_error(int number, const char *name, int row)
{
    dbs_mesg("\nBind_nr %d (%s), pos %d.", number, name, row);
    dbs_flush_message(__FILE__, __LINE__);
    dbs_errno = DBS_CONVERSION;
    return -1;
}

// One multibyte input value (or its next part) into the external form of
// `size` bytes, blank-padded.
int fill_zss_input(const QdbBindDescriptor *b, int number, int row, const unsigned char *src, unsigned char *t,
                   int size)
{
    const char *name = name_of(b);
    const DbsColumn *c = b->column;
    bool split = c && (b->flags & ORA_B_COLUMN) && (c->flags & DBS_C_SPLIT);
    int length = c ? c->size : size;
    if (split) {
        if (c->flags & DBS_C_BASE) {
            mp_input.offset = 0;
            mp_input.remaining = get_base_column_size(c);
            // Checked once for the whole value, at its base part: an introducer in the last three
            // bytes means that the final character is cut off, which no split into parts could
            // repair.
            for (int i = std::max(0, mp_input.remaining - 3); i < mp_input.remaining; ++i)
                if (src[i] == ZSS_INTRODUCER) {
                    dbs_new_message(__FILE__, __LINE__, "ora_fill_input_bind (incomplete ZSS character)");
                    dbs_mesg("bind_no %d", number);
                    dbs_flush_message(__FILE__, __LINE__);
                    dbs_errno = DBS_CONVERSION;
                    return -1;
                }
        }
        // src points to the start of the whole value for each part, so the running offset leads to
        // this one.
        src += mp_input.offset;
        // A part may take fewer bytes than its column holds, and the next begins where it stopped.
        // With a column size of 5 and an introducer at 3, this part takes 3 bytes and the next
        // starts with the full character.
        length = zss_cut(src, mp_input.remaining, std::min<int>(c->size, mp_input.remaining));
        mp_input.offset += length;
        mp_input.remaining -= length;
    }
    // The value ends at its first zero byte if there is one. An empty value skips the conversion
    // and is bound as all blanks.
    int used = static_cast<int>(strnlen(reinterpret_cast<const char *>(src), static_cast<size_t>(std::max(length, 0))));
    std::string external(static_cast<size_t>(size) + 8, '\0');
    // The limit is one above size so that a result that is too long can show as n > size and be
    // refused, rather than be cut unnoticed.
    int n = used == 0 ? 0 : ZSSzssmbs_n2extmbs_n(external.data(), reinterpret_cast<const char *>(src), used, size + 1);
    if (n < 0 || n > size) {
        dbs_new_message(__FILE__, __LINE__, "ZSS conversion");
        return zss_bind_error(number, name, row);
    }
    std::memcpy(t, external.data(), static_cast<size_t>(n));
    std::memset(t + n, ' ', static_cast<size_t>(size - n));
    return 0;
}

}  // namespace

int ora_fill_input_bind(const QdbBindDescriptor *b, int number, int row, void *target, int size, int16_t *indicator)
{
    *indicator = 0;
    // An indicator of -1 makes Oracle bind NULL and ignore the target, which is left unwritten.
    if (b->flags & ORA_B_NULL) {
        *indicator = -1;
        return 0;
    }
    const void *src = b->data;
    // For an indirect bind, data is the address of a pointer to the value, not of the value
    // itself.
    if (b->flags & ORA_B_INDIRECT && src)
        std::memcpy(&src, b->data, sizeof src);
    // The column's type counts only when the bind is flagged as a column bind; otherwise the type
    // given in the bind's spec applies.
    int type = b->column && (b->flags & ORA_B_COLUMN) ? ((b->column->flags & DBS_C_BINARY) ? int{DBS_T_RAW} : int{b->column->type})
                                                     : int{b->spec.type};
    bool clamp = b->flags & ORA_B_CLAMP;
    const char *name = name_of(b);
    auto *t = static_cast<unsigned char *>(target);
    // A special value needs no data: 1 asks for the lowest value of the type and 2 for the
    // highest. Any other bind must have some.
    if (!src && b->special == 0)
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, number);
    switch (type) {
    case DBS_T_BYTE: case DBS_T_SHORT: case DBS_T_LONG: {
        long lo = type == DBS_T_BYTE ? 0 : type == DBS_T_SHORT ? -32768 : -2147483648L;
        long hi = type == DBS_T_BYTE ? 255 : type == DBS_T_SHORT ? 32767 : 2147483647L;
        long v = b->special == 1 ? lo : b->special == 2 ? hi : integer_of(b, src, type);
        // Stored values fit their type, but a native one may not. A native 300 for a byte column
        // is bound as 255 with the clamp flag and fails with 205 without it.
        if (v < lo || v > hi) {
            if (!clamp)
                return range_error(number, row, name, type, v);
            v = std::clamp(v, lo, hi);
        }
        if (type == DBS_T_LONG) {
            int32_t i = static_cast<int32_t>(v);
            std::memcpy(t, &i, sizeof i);
        } else {
            // Bytes and shorts both go out as two-byte integers in host order, matching
            // ora_map_db_type.
            put_short(t, v);
        }
        return 0;
    }
    case DBS_T_FLOAT: {
        double v = b->special == 1 ? -FLOAT_LIMIT : b->special == 2 ? FLOAT_LIMIT : real_of(b, src, type);
        // Written as a negated test so that NaN, for which both comparisons are false, is caught
        // too. NaN has no nearest limit, so it is refused even when clamping.
        if (!(v >= -FLOAT_LIMIT && v <= FLOAT_LIMIT)) {
            if (!clamp || std::isnan(v))
                return range_error_float(number, row, name, type, v, false);
            v = v < 0 ? -FLOAT_LIMIT : FLOAT_LIMIT;
        }
        float f = static_cast<float>(v);
        std::memcpy(t, &f, sizeof f);
        return 0;
    }
    case DBS_T_DOUBLE: {
        double v = b->special == 1 ? -DOUBLE_LIMIT : b->special == 2 ? DOUBLE_LIMIT : real_of(b, src, type);
        std::memcpy(t, &v, sizeof v);
        return 0;
    }
    case DBS_T_STRING: {
        if (b->flags & ORA_B_LIKE) {
            // The mapper leaves its message open, so it is flushed here, and the error number is
            // set again after the flush.
            if (ora_map_like_expr(static_cast<const char *>(src), reinterpret_cast<char *>(t), size) < 0)
                return dbs_flush_message(__FILE__, __LINE__), dbs_errno = DBS_ILLEGAL_STATE, -1;
            return 0;
        }
        // All zero bytes sort below and all 0xFF bytes above ordinary text, which makes them
        // usable as range bounds.
        if (b->special == 1) {
            std::memset(t, 0, static_cast<size_t>(size));
        } else if (b->special == 2) {
            std::memset(t, 0xFF, static_cast<size_t>(size));
        } else {
            // Copies up to the first zero byte or the full size, then pads: AB in a size of 5
            // becomes AB and three blanks. No terminator is written.
            size_t n = strnlen(static_cast<const char *>(src), static_cast<size_t>(size));
            std::memcpy(t, src, n);
            std::memset(t + n, ' ', static_cast<size_t>(size) - n);
        }
        return 0;
    }
    case DBS_T_ZSTRING:
        if (b->special) {
            std::memset(t, b->special == 1 ? 0 : 0xFF, static_cast<size_t>(size));
            return 0;
        }
        return fill_zss_input(b, number, row, static_cast<const unsigned char *>(src), t, size);
    case DBS_T_DATE: {
        if (b->special == 1) {
            std::memcpy(t, min_date, 7);
            return 0;
        }
        if (b->special == 2) {
            std::memcpy(t, max_date, 7);
            return 0;
        }
        long day = integer_of(b, src, DBS_T_LONG);
        if (!ora_date_from_day(static_cast<int32_t>(day), t)) {
            if (!clamp)
                return range_error(number, row, name, type, day);
            // Day 0 has been converted already, so a day below 1 is negative here and takes the
            // lowest date. Anything else that failed takes the highest.
            std::memcpy(t, day < 1 ? min_date : max_date, 7);
        }
        return 0;
    }
    case DBS_T_RAW:
        // Raw data is neither padded nor ended by a zero byte: exactly size bytes are read, so the
        // source must hold that many.
        if (b->special)
            std::memset(t, b->special == 1 ? 0 : 0xFF, static_cast<size_t>(size));
        else
            std::memcpy(t, src, static_cast<size_t>(size));
        return 0;
    case DBS_T_TIME: {
        // The lowest time is 0 seconds, not min_date, and the highest is the largest signed 32-bit
        // value, as times are stored in four bytes.
        long v = b->special == 1 ? 0 : b->special == 2 ? 2147483647L : integer_of(b, src, DBS_T_LONG);
        if (v < 0) {
            if (!clamp)
                return range_error(number, row, name, type, v);
            v = 0;
        }
        if (!utc_to_date(v, t)) {
            dbs_errno = RANGE_ERROR;
            dbs_new_message(__FILE__, __LINE__, "UTC conversion");
            dbs_mesg("Bad UTC time format, can't convert (%d)", static_cast<int>(v));
            dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = RANGE_ERROR;
            return -1;
        }
        return 0;
    }
    default:
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, type);
    }
}

// ---------------------------------------------------------------- output

int ora_fill_output_bind(int type, int size, const char *name, bool aggregate, int number, int row,
                          const void *fetched, int fetched_size, uint16_t code, void *target, int *state,
                          const DbsColumn *column)
{
    // ORA-01405 reports a fetched NULL. The target is not written, so the caller must go by the
    // state; the result 1 tells a NULL from a group function apart from a plain NULL column.
    if (code == 1405) {
        *state = ORA_OUT_NULL;
        return aggregate ? 1 : 0;
    }
    if (code != 0) {
        // The truncation codes 1406 and 24345 share error 512. Others are shifted by 1000, so
        // ORA-1455 is returned as 2455.
        int error = code == 1406 || code == 24345 ? 512 : code + 1000;
        *state = ORA_OUT_ERROR;
        dbs_errno = error;
        dbs_new_message(__FILE__, __LINE__, "Output error");
        dbs_mesg("\nError ORA-%d in fetched item.", code);
        dbs_mesg("\nBind nr %d, col %s, type %d, size %d, pos %d.", number, name ? name : "Special", type, size, row);
        dbs_mesg("\nError %d returned.", error);
        dbs_flush_message(__FILE__, __LINE__);
        dbs_errno = error;
        return -1;
    }
    *state = ORA_OUT_VALUE;
    const auto *f = static_cast<const unsigned char *>(fetched);
    auto *t = static_cast<unsigned char *>(target);
    const char *col = name ? name : "Special";
    switch (type) {
    case DBS_T_BYTE: {
        int16_t v;
        std::memcpy(&v, f, sizeof v);
        // The column may hold the byte as a signed number, so negatives are folded up: -1 becomes
        // 255. What is still outside 0 to 255, such as 300 or -300, is an error.
        int x = v < 0 ? v + 256 : v;
        if (x > 255 || x < 0)
            return out_range_error(number, row, col, type, v);
        t[0] = static_cast<unsigned char>(x);
        return 0;
    }
    case DBS_T_SHORT: {
        int16_t v;
        std::memcpy(&v, f, sizeof v);
        put_be(t, 2, v);
        return 0;
    }
    case DBS_T_LONG: {
        int32_t v;
        std::memcpy(&v, f, sizeof v);
        put_be(t, 4, v);
        return 0;
    }
    case DBS_T_FLOAT: case DBS_T_DOUBLE: {
        double v;
        // The fetched size decides how the bytes are read, not the column type, so a float column
        // may arrive as an eight-byte double and is narrowed after the range check.
        if (fetched_size == 4) {
            float x;
            std::memcpy(&x, f, sizeof x);
            v = x;
        } else {
            std::memcpy(&v, f, sizeof v);
        }
        // A double goes in without a range check, so whatever one the
        // database holds comes back: only a float is held to its range.
        if (type == DBS_T_FLOAT && !(v >= -FLOAT_LIMIT && v <= FLOAT_LIMIT))
            return range_error_float(number, row, col, type, v, true);
        if (type == DBS_T_FLOAT) {
            float x = static_cast<float>(v);
            std::memcpy(t, &x, sizeof x);
        } else {
            std::memcpy(t, &v, sizeof v);
        }
        return 0;
    }
    case DBS_T_STRING: {
        // Bounded by both sizes, so neither the fetched buffer is overread nor the target overrun;
        // the rest of the target is blank-filled.
        size_t n = strnlen(reinterpret_cast<const char *>(f), static_cast<size_t>(std::min(size, fetched_size)));
        std::memcpy(t, f, n);
        std::memset(t + n, ' ', static_cast<size_t>(size) - n);
        return 0;
    }
    case DBS_T_ZSTRING: {
        // Blank-padded from its zero byte to the DBMS size, then to ZSS.
        std::string external(reinterpret_cast<const char *>(f), static_cast<size_t>(std::max(fetched_size, 0)));
        size_t z = external.find('\0');
        if (z != std::string::npos)
            std::fill(external.begin() + static_cast<std::ptrdiff_t>(z), external.end(), ' ');
        bool split = column && (column->flags & DBS_C_SPLIT);
        int whole = split ? get_base_column_size(column) : size;
        // The base part restarts the running offset, with the size of the whole value as the space
        // left for all parts.
        if (split && (column->flags & DBS_C_BASE)) {
            mp_output.offset = 0;
            mp_output.remaining = whole;
        }
        std::string zss(static_cast<size_t>(whole) * 4 + 8, '\0');
        int n = external.empty() ? 0
                                 : ZSSextmbs_n2zssmbs_n(zss.data(), external.c_str(), static_cast<int>(external.size()),
                                                        static_cast<int>(zss.size()), 0);
        if (n < 0) {
            dbs_new_message(__FILE__, __LINE__, "ZSS conversion");
            return zss_bind_error(number, col, row);
        }
        if (!split) {
            int k = std::min(n, size);
            // If the converted text is longer than the column, it is cut between characters and
            // the freed bytes become blanks.
            k = zss_cut(reinterpret_cast<const unsigned char *>(zss.data()), n, k);
            std::memcpy(t, zss.data(), static_cast<size_t>(k));
            std::memset(t + k, ' ', static_cast<size_t>(size - k));
            return 0;
        }
        // A part goes to the running offset of the whole value: at most its
        // size + 3 bytes and what remains, never half a ZSS character.
        if (mp_output.remaining <= 0)
            return 0;
        int room = std::min(size + 3, mp_output.remaining);
        // With a size of 5, 20 bytes remaining and 9 converted, room is 8. An introducer at 6 cuts
        // the part to 6 bytes, and the next part continues at offset + 6 with 14 remaining.
        int k = zss_cut(reinterpret_cast<const unsigned char *>(zss.data()), n, std::min(room, n));
        std::memcpy(t + mp_output.offset, zss.data(), static_cast<size_t>(k));
        mp_output.offset += k;
        mp_output.remaining -= k;
        return 0;
    }
    case DBS_T_DATE: {
        int32_t day = 0;
        // Only the four date bytes are compared, so the time part does not matter. Both forms of
        // the empty date leave day at 0.
        if (std::memcmp(f, min_date_obsolete, 4) == 0) {
            if (!obsolete_reported) {
                obsolete_reported = true;
                // The notice must not look like a failed fetch, so dbs_errno is restored and the
                // conversion goes on with day 0.
                int saved = dbs_errno;
                dbs_errno = RANGE_ERROR;
                dbs_new_message(__FILE__, __LINE__, "Conversion");
                dbs_mesg("\nObsolete (VornIV) empty date representation found.");
                dbs_mesg("\nPlease use SQL*Plus to run $VSE/lib/ora/cnvdate.sql");
                dbs_flush_message(__FILE__, __LINE__);
                dbs_errno = saved;
            }
        } else if (std::memcmp(f, min_date, 4) != 0) {
            // Undoes the offset of 100 in century and year: 120 and 124 give 2000 + 24 = 2024. The
            // hour, minute and second of a date column are ignored. If the date is invalid, it is
            // this year that the error message shows.
            int year = 100 * (f[0] - 100) + f[1] - 100;
            day = date_to_num(year, f[2], f[3]);
            if (day < 0)
                return out_range_error(number, row, col, type, year);
        }
        put_be(t, 4, day);
        return 0;
    }
    case DBS_T_RAW:
        rawcpy(t, f, size);
        return 0;
    case DBS_T_TIME: {
        int year = 100 * (f[0] - 100) + f[1] - 100;
        UtcTime u = 0;
        // The reverse of utc_to_date: hour, minute and second lose their offset of 1 before
        // packing. No empty date is recognised for this type.
        if (al_pack_utc(year, f[2], f[3], f[4] - 1, f[5] - 1, f[6] - 1, &u) < 0) {
            dbs_errno = RANGE_ERROR;
            dbs_new_message(__FILE__, __LINE__, "UTC conversion");
            dbs_mesg("Bad UTC time format, can't convert (%d/%.2d/%.2d %.2d:%.2d:%.2d)", year, f[2], f[3], f[4] - 1,
                     f[5] - 1, f[6] - 1);
            dbs_flush_message(__FILE__, __LINE__);
            dbs_errno = RANGE_ERROR;
            return -1;
        }
        put_be(t, 4, static_cast<int32_t>(u));
        return 0;
    }
    default:
        return dbs_exception(__FILE__, __LINE__, DBS_EXC_ILLEGAL, 1, DBS_ARG_INT, type);
    }
}

// ---------------------------------------------------------------- log form

const char *ora_print_data(const void *value, int type, int size, int)
{
    // The result points into this one buffer, so it holds only until the next call and must be
    // used or copied before then.
    static char out[2 * 4096 + 64];
    const auto *v = static_cast<const unsigned char *>(value);
    switch (type) {
    // Prints the external form, not the stored one, which is why a byte is read here as a two-byte
    // integer in host order.
    case DBS_T_BYTE: case DBS_T_SHORT: {
        int16_t s;
        std::memcpy(&s, v, sizeof s);
        std::snprintf(out, sizeof out, "<%d>", s);
        break;
    }
    case DBS_T_LONG: {
        int32_t i;
        std::memcpy(&i, v, sizeof i);
        std::snprintf(out, sizeof out, "<%d>", i);
        break;
    }
    case DBS_T_FLOAT: {
        float f;
        std::memcpy(&f, v, sizeof f);
        std::snprintf(out, sizeof out, "<%9.9f>", static_cast<double>(f));
        break;
    }
    case DBS_T_DOUBLE: {
        double d;
        std::memcpy(&d, v, sizeof d);
        std::snprintf(out, sizeof out, "<%f>", d);
        break;
    }
    case DBS_T_STRING: case DBS_T_ZSTRING:
        // dbs_print_string_data is not told how large out is, so this cap is what keeps long
        // strings within the buffer.
        if (size > 4096)
            size = 4096;
        dbs_print_string_data(value, type, size, out);
        break;
    case DBS_T_DATE: case DBS_T_TIME:
        // Removes the DATE offsets but does no validation, so min_date prints as
        // -47-12/01/01:00.00.00.
        std::snprintf(out, sizeof out, "%02d%02d/%02d/%02d:%02d.%02d.%02d (ccyy/mm/dd:hh.mm.ss)", v[0] - 100,
                      v[1] - 100, v[2], v[3], v[4] - 1, v[5] - 1, v[6] - 1);
        break;
    case DBS_T_RAW:
        dbs_print_raw_data(v, std::min(size, 4096), out, sizeof out);
        break;
    default:
        std::snprintf(out, sizeof out, "???? [%d]", type);
    }
    return out;
}
