// Domain checks of column values (see qpd_domain.h).
//
// Invariants: a check reads only the bytes of its column in the row (the
// domain length, never more than the column's element size); range
// expressions get a zero-terminated copy of a text, never the row itself.
#include "lib/qpd/qpd_domain.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/mb/iso8859.h"
#include "lib/mb/zss.h"
#include "lib/qpd/qpd.h"
#include "lib/yy_1/yy.h"

const char *const vdb_dom_short_names[VDB_DOM_RESULTS] = {
    "No domain errors", "FILL", "RANG", "ILCH", "LECH", "CONV:u", "CONV:l", "DIGV",
};

namespace {

constexpr double digit_limits[16] = {
    1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
};

// The message: one text per process, large enough for the longest string
// value of a row and its column name.
char message[DD_MAX_ROW + 128];

int32_t get_be16(const unsigned char *p) { return static_cast<int16_t>(static_cast<uint16_t>(p[0] << 8 | p[1])); }
int32_t get_be32(const unsigned char *p)
{
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}
// Floats and doubles are stored least significant byte first.
double get_float_le(const unsigned char *p)
{
    uint32_t bits = static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                    static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}
double get_double_le(const unsigned char *p)
{
    uint64_t bits = 0;
    for (int i = 7; i >= 0; --i) bits = bits << 8 | p[i];
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
}

bool required(const DdColumn *c) { return (c->flags & DD_F_REQUIRED) != 0; }
const char *name_of(const DdColumn *c) { return c ? c->name : ""; }

// Bytes of one element of a column.
int element_size(const DdColumn *c)
{
    int n = c->elements > 1 ? c->length / c->elements : c->length;
    return n > 0 ? n : 0;
}

// Bytes a string check looks at: the domain length, bounded by the column.
int text_length(const DdColumn *c)
{
    int element = element_size(c);
    int n = c->domain && c->domain->length > 0 ? c->domain->length : element;
    return element > 0 ? std::min(n, element) : n;
}

int fail_long(const DdColumn *c, int result, int32_t value)
{
    setMessage("%s not according to %s (value %d)", name_of(c), vdb_dom_short_names[result], value);
    return result;
}
int fail_real(const DdColumn *c, int result, double value)
{
    setMessage("%s not according to %s (value %f)", name_of(c), vdb_dom_short_names[result], value);
    return result;
}
int fail_text(const DdColumn *c, int result, const unsigned char *bytes, int length)
{
    setMessage("%s not according to %s (value '%.*s')", name_of(c), vdb_dom_short_names[result], length,
               reinterpret_cast<const char *>(bytes));
    return result;
}

// The legal and illegal characters of a domain ("" when none).
void legal_illegal(const DdDomain *d, const char **legal, const char **illegal)
{
    const char *attrs[5] = {"", "", "", "", ""};
    extract_dom_attributes(d, attrs);
    *legal = attrs[0] ? attrs[0] : "";
    *illegal = attrs[1] ? attrs[1] : "";
}

bool convert_set(char convert) { return convert != 0 && convert != ' '; }

// The value bytes up to the length or a zero byte, and whether all of the
// length's bytes are blanks (a zero byte counts as a value).
std::string value_copy(const unsigned char *bytes, int length, bool *empty)
{
    *empty = true;
    int n = 0;
    for (; n < length && bytes[n] != 0; ++n)
        if (bytes[n] != ' ') *empty = false;
    if (n < length) *empty = false;   // a zero byte ended the scan
    return std::string(reinterpret_cast<const char *>(bytes), static_cast<size_t>(n));
}

// The blanks that pad a value to its length are no characters of it: an
// illegal blank is one inside the value.
std::string_view without_padding(const std::string &text)
{
    size_t used = text.find_last_not_of(' ');
    return used == std::string::npos ? std::string_view() : std::string_view(text).substr(0, used + 1);
}

bool range_rejects_text(const DdDomain *d, const std::string &text)
{
    auto range = static_cast<YyExpression>(d->range);
    return range && !yy_b_express(range, 3, reinterpret_cast<intptr_t>(text.c_str()));
}

int check_plain(const DdColumn *c, const unsigned char *p)
{
    switch (c->type) {
    case DD_BYTE: case DD_ENUM: return vdb_dd_check_integer(c, p[0]);
    case DD_INT: return vdb_dd_check_integer(c, get_be16(p));
    case DD_LONG: return vdb_dd_check_integer(c, get_be32(p));
    case DD_FLOAT: return vdb_dd_check_real(c, get_float_le(p));
    case DD_DOUBLE: return vdb_dd_check_real(c, get_double_le(p));
    case DD_STRING: return vdb_dd_check_str(c, p);
    case DD_DATE: return vdb_dd_check_date(c, get_be32(p));
    case DD_TIME: return vdb_dd_check_time(c, get_be32(p));
    case DD_MBSTRING: return vdb_dd_check_mbstr(c, p);
    default: return VDB_DOM_OK;
    }
}

// Bytes a plain value of the type needs in the row.
int value_size(const DdColumn *c)
{
    switch (c->type) {
    case DD_BYTE: case DD_ENUM: return 1;
    case DD_INT: return 2;
    case DD_LONG: case DD_FLOAT: case DD_DATE: case DD_TIME: return 4;
    case DD_DOUBLE: return 8;
    case DD_STRING: case DD_MBSTRING: return text_length(c);
    default: return 0;
    }
}

// The result of a column: combined columns by their parts, arrays element
// by element; the first failure ends it.
// *failing: the plain column that failed.
int check_column(const DdColumn *c, const unsigned char *row, const DdColumn **failing, int depth = 0)
{
    if (!c || !row) return VDB_DOM_OK;
    if (c->type == DD_COMBINED) {
        if (!c->parts || depth > 8) return VDB_DOM_OK;
        for (DdColumn **p = c->parts; *p; ++p)
            if (int r = check_column(*p, row, failing, depth + 1)) return r;
        return VDB_DOM_OK;
    }
    *failing = c;
    resetMessage();
    if (!c->domain) return VDB_DOM_OK;
    int need = value_size(c);
    if (need <= 0) return VDB_DOM_OK;
    int elements = c->elements > 1 ? c->elements : 1;
    int step = elements > 1 ? std::max(element_size(c), 1) : 0;
    if (elements > 1 && c->domain->length > 0 && c->domain->length <= step) step = c->domain->length;
    const unsigned char *base = row + c->offset;
    for (int i = 0; i < elements; ++i) {
        // An element that would reach past the column is not there.
        if (static_cast<long>(i) * step + need > std::max<int>(c->length, need)) break;
        if (int r = check_plain(c, base + static_cast<long>(i) * step)) return r;
    }
    return VDB_DOM_OK;
}

void log_failure()
{
    log_mesg(__FILE__, __LINE__, "Check dd", 0, "%s\n", getMessage());
}

}  // namespace

// ------------------------------------------------------------------ message

const char *getMessage(void) { return message; }

void setMessage(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
}

void resetMessage(void) { message[0] = 0; }

// ------------------------------------------------------------------ checks

double vdb_dd_digit_limit(int digits) { return digits >= 1 && digits <= 15 ? digit_limits[digits] : 0.0; }

int vdb_dd_check_enabled(void) { return user_info.domaincheck != 0; }

int vdb_dd_check_integer(const DdColumn *c, int32_t value)
{
    resetMessage();
    if (!c) return VDB_DOM_OK;
    if (value == 0) return required(c) ? fail_long(c, VDB_DOM_FILL, value) : VDB_DOM_OK;
    auto range = c->domain ? static_cast<YyExpression>(c->domain->range) : nullptr;
    if (range && !yy_b_express(range, 1, value)) return fail_long(c, VDB_DOM_RANG, value);
    return VDB_DOM_OK;
}

int vdb_dd_check_real(const DdColumn *c, double value)
{
    resetMessage();
    if (!c) return VDB_DOM_OK;
    const DdDomain *d = c->domain;
    auto range = d ? static_cast<YyExpression>(d->range) : nullptr;
    double limit = d ? vdb_dd_digit_limit(d->digits_before) : 0.0;
    if (!range && !required(c) && limit == 0.0) return VDB_DOM_OK;
    if (value == 0.0) return required(c) ? fail_real(c, VDB_DOM_FILL, value) : VDB_DOM_OK;
    if (range) {
        intptr_t w1, w2;
        yy_double_words(value, &w1, &w2);
        if (!yy_b_express(range, 2, w1, w2)) return fail_real(c, VDB_DOM_RANG, value);
    }
    // Negative values are not limited by the digit count.
    if (limit != 0.0 && value >= limit) return fail_real(c, VDB_DOM_DIGV, value);
    return VDB_DOM_OK;
}

int vdb_dd_check_date(const DdColumn *c, int32_t value)
{
    resetMessage();
    return c && value == 0 && required(c) ? fail_long(c, VDB_DOM_FILL, value) : VDB_DOM_OK;
}

int vdb_dd_check_time(const DdColumn *c, int32_t value)
{
    resetMessage();
    return c && value == 0 && required(c) ? fail_long(c, VDB_DOM_FILL, value) : VDB_DOM_OK;
}

// A text value as both text checks see it before its characters: the value,
// its length, the domain and its character lists.
namespace {
struct TextValue {
    std::string text;
    int length = 0;
    const DdDomain *d = nullptr;
    const char *legal = "", *illegal = "";
};
}  // namespace

// The checks a text and a multi-byte text share: a required value left
// empty, no domain, the range. true when they decide, the result in *rc;
// false with *v filled for the checks of the characters.
static bool text_decided(const DdColumn *c, const unsigned char *bytes, TextValue *v, int *rc)
{
    resetMessage();
    *rc = VDB_DOM_OK;
    if (!c || !bytes) return true;
    v->length = text_length(c);
    bool empty;
    v->text = value_copy(bytes, v->length, &empty);
    if (empty) {
        if (required(c)) *rc = fail_text(c, VDB_DOM_FILL, bytes, v->length);
        return true;
    }
    v->d = c->domain;
    if (!v->d) return true;
    if (range_rejects_text(v->d, v->text)) {
        *rc = fail_text(c, VDB_DOM_RANG, bytes, v->length);
        return true;
    }
    legal_illegal(v->d, &v->legal, &v->illegal);
    return false;
}

int vdb_dd_check_str(const DdColumn *c, const unsigned char *bytes)
{
    TextValue v;
    int rc;
    if (text_decided(c, bytes, &v, &rc)) return rc;
    const std::string &text = v.text;
    const int length = v.length;
    const DdDomain *d = v.d;
    const char *legal = v.legal, *illegal = v.illegal;
    if (illegal[0])
        for (unsigned char ch : without_padding(text))
            if (std::strchr(illegal, ch)) return fail_text(c, VDB_DOM_ILCH, bytes, length);
    if (legal[0])
        for (unsigned char ch : text)
            if (ch != ' ' && !std::strchr(legal, ch)) return fail_text(c, VDB_DOM_LECH, bytes, length);
    if (convert_set(d->convert)) {
        bool upper = d->convert == 'u';
        for (unsigned char ch : text) {
            if (upper && iso_islower(ch)) return fail_text(c, VDB_DOM_CONV_U, bytes, length);
            if (!upper && iso_isupper(ch)) return fail_text(c, VDB_DOM_CONV_L, bytes, length);
        }
    }
    return VDB_DOM_OK;
}

int vdb_dd_check_mbstr(const DdColumn *c, const unsigned char *bytes)
{
    TextValue v;
    int rc;
    if (text_decided(c, bytes, &v, &rc)) return rc;
    const std::string &text = v.text;
    const int length = v.length;
    const DdDomain *d = v.d;
    const char *legal = v.legal, *illegal = v.illegal;
    bool upper = d->convert == 'u', convert = convert_set(d->convert);
    // One character at a time; a four-byte character cut off by the end of
    // the value ends it.
    const size_t used = without_padding(text).size();
    const char *s = text.c_str(), *end = s + text.size();
    while (s < end) {
        size_t n = static_cast<unsigned char>(*s) == ZSS_LEAD ? 4 : 1;
        if (static_cast<size_t>(end - s) < n) break;
        char one[5] = {};
        std::memcpy(one, s, n);
        ZssWideChar wc = ZSSmbs2wc(one);
        if (illegal[0] && static_cast<size_t>(s - text.c_str()) < used && ZSSstrchr_mb(illegal, one))
            return fail_text(c, VDB_DOM_ILCH, bytes, length);
        if (legal[0] && wc != ' ' && !ZSSstrchr_mb(legal, one)) return fail_text(c, VDB_DOM_LECH, bytes, length);
        if (convert) {
            if (upper && ZSSwc_islower(wc)) return fail_text(c, VDB_DOM_CONV_U, bytes, length);
            if (!upper && ZSSwc_isupper(wc)) return fail_text(c, VDB_DOM_CONV_L, bytes, length);
        }
        s += n;
    }
    return VDB_DOM_OK;
}

int vdb_dd_column_has_domain_constraints(const DdColumn *c)
{
    const DdDomain *d = c ? c->domain : nullptr;
    if (!d) return 0;
    switch (c->type) {
    case DD_BYTE: case DD_INT: case DD_LONG: case DD_ENUM: return d->range ? 1 : 0;
    case DD_FLOAT: case DD_DOUBLE: return d->range || vdb_dd_digit_limit(d->digits_before) != 0.0 ? 1 : 0;
    case DD_STRING: case DD_MBSTRING: {
        if (d->range || convert_set(d->convert)) return 1;
        const char *legal, *illegal;
        legal_illegal(d, &legal, &illegal);
        return legal[0] || illegal[0] ? 1 : 0;
    }
    default: return 0;
    }
}

int vdb_dd_check_column(const DdColumn *c, const unsigned char *row)
{
    if (!vdb_dd_check_enabled()) return 1;
    const DdColumn *failing = nullptr;
    if (check_column(c, row, &failing) == VDB_DOM_OK) return 1;
    log_failure();
    return 0;
}

int vdb_dd_check(const DdTable *t, const unsigned char *row)
{
    if (!vdb_dd_check_enabled() || !t || !row) return 1;
    const DdColumn *failing = nullptr;
    for (int i = 0; i < t->column_count; ++i) {
        if (check_column(&t->columns[i], row, &failing) == VDB_DOM_OK) continue;
        log_failure();
        return 0;
    }
    return 1;
}

const char *vdb_domain_check(const DdTable *t, const unsigned char *row)
{
    if (!t || !row) return nullptr;
    const DdColumn *failing = nullptr;
    for (int i = 0; i < t->column_count; ++i)
        if (check_column(&t->columns[i], row, &failing) != VDB_DOM_OK) return failing ? failing->name : nullptr;
    return nullptr;
}
