// Row buffers and enumerations over the dictionary: default values, key and
// column bytes (extract, fill, compare), column lists, and the texts and
// values of enumeration and set domains.
//
// Integers and four-byte types lie in a row most significant byte first,
// float and double least significant byte first, strings padded with blanks.
#include "lib/qpd/qpd.h"
#include "lib/qpd/qpd_int.h"

#include "lib/al_1/decimal.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/mb/iso8859.h"
#include "lib/mb/zss_collate.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// Turns dictionary descriptions into byte work on row buffers and into texts for enumeration
// values. A column list may hold combined columns and is walked depth first down to its plain
// columns; packing, unpacking and comparing packed keys follow the same walk, so bytes packed with
// one list must be read back with that list. Offsets address a full row, while packed bytes follow
// each other in list order. The enumeration functions pick a language record of a domain first and
// then search its values by number, text or keyword.
static constexpr int QPD_MAX_LIST = 1024;

// Each byte is widened to unsigned before it is shifted, so a first byte of 0x80 or more does not
// run into a sign bit; the result becomes signed at the end. Bytes 00 00 01 02 give 258.
static int32_t qpd_get32(const unsigned char *p)
{
    return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}
static int16_t qpd_get16(const unsigned char *p) { return int16_t(uint16_t(p[0] << 8 | p[1])); }
static void qpd_put32(unsigned char *p, int32_t v)
{
    uint32_t u = uint32_t(v);
    p[0] = uint8_t(u >> 24); p[1] = uint8_t(u >> 16); p[2] = uint8_t(u >> 8); p[3] = uint8_t(u);
}
static void qpd_put16(unsigned char *p, int v)
{
    p[0] = uint8_t(unsigned(v) >> 8); p[1] = uint8_t(v);
}

// ---------------------------------------------------------------- defaults

static void qpd_fill_element(unsigned char *p, int type, int size, const char *text, bool array)
{
    switch (type) {
    case DD_BYTE: case DD_ENUM: p[0] = uint8_t(std::atoi(text)); break;
    case DD_INT: qpd_put16(p, std::atoi(text)); break;
    // Parsed as 64 bits and then cut to 32, so a set mask written as 4294967295 keeps its bits and
    // is stored as FF FF FF FF.
    case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2: case DD_SET:
        qpd_put32(p, int32_t(std::strtoll(text, nullptr, 10))); break;
    case DD_FLOAT: {
        float f = float(vorn_atof(text));
        uint32_t u; std::memcpy(&u, &f, 4);
        for (int i = 0; i < 4; ++i) p[i] = uint8_t(u >> (8 * i));
        break;
    }
    case DD_DOUBLE: {
        double d = vorn_atof(text);
        uint64_t u; std::memcpy(&u, &d, 8);
        for (int i = 0; i < 8; ++i) p[i] = uint8_t(u >> (8 * i));
        break;
    }
    case DD_STRING: case DD_MBSTRING: {
        // Text longer than the element is cut, and no terminating zero is stored: "AB" in a size
        // of 4 becomes A, B and two blanks.
        size_t n = std::min(std::strlen(text), size_t(size));
        std::memcpy(p, text, n);
        std::memset(p + n, ' ', size_t(size) - n);
        break;
    }
    default:
        std::fprintf(stderr, array ? "(1) unknown type in fill_default 0%o\n" : "(2) unknown type in fill_default 0%o\n",
                     type);
    }
}

void fill_default(const DdColumn *c, unsigned char *row, const char *text)
{
    if (!c || !row || c->type == DD_COMBINED) return;
    // No elements means a single value. A length of 12 with 3 elements gives an element size of 4
    // and writes at offset, offset + 4 and offset + 8. A null text counts as an empty one, so
    // integers become 0 and strings blank.
    int depth = c->elements ? c->elements : 1;
    int esize = c->length / depth;
    for (int i = 0; i < depth; ++i) qpd_fill_element(row + c->offset + i * esize, c->type, esize, text ? text : "", depth > 1);
}

// Prints the value from the table's default row, for an array column the first element alone. out
// must hold a whole string element plus a terminating zero; it is left as an empty string when the
// table has no default row or the type is unknown.
char *defa_domain(const DdTable *t, const DdColumn *c, char *out)
{
    out[0] = 0;
    if (!t || !c || !t->default_row) return out;
    const unsigned char *p = t->default_row + c->offset;
    switch (c->type) {
    case DD_BYTE: case DD_ENUM: std::sprintf(out, "%d", p[0]); break;
    case DD_INT: std::sprintf(out, "%d", qpd_get16(p)); break;
    case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2: case DD_SET:
        std::sprintf(out, "%d", qpd_get32(p)); break;
    case DD_FLOAT: {
        uint32_t u = 0; for (int i = 0; i < 4; ++i) u |= uint32_t(p[i]) << (8 * i);
        float f; std::memcpy(&f, &u, 4); std::sprintf(out, "%f", double(f)); break;
    }
    case DD_DOUBLE: {
        uint64_t u = 0; for (int i = 0; i < 8; ++i) u |= uint64_t(p[i]) << (8 * i);
        double d; std::memcpy(&d, &u, 8); std::sprintf(out, "%f", d); break;
    }
    case DD_STRING: case DD_MBSTRING: {
        int n = c->length / (c->elements ? c->elements : 1);
        std::memcpy(out, p, size_t(n));
        out[n] = 0;
        break;
    }
    default: std::fprintf(stderr, "unknown type in defa domain 0%o\n", c->type);
    }
    return out;
}

void fill_default_row(const DdTable *t, unsigned char *row)
{
    if (!t || !row || !t->default_row) return;
    for (int i = 0; i < t->column_count; ++i) {
        const DdColumn &c = t->columns[i];
        if (c.type == DD_COMBINED || (c.flags & DD_F_HIDDEN)) continue;
        std::memcpy(row + c.offset, t->default_row + c.offset, c.length);
    }
}

// ------------------------------------------------------------ column lists

static void qpd_expand(const DdColumn *c, std::vector<DdColumn *> &out, int level)
{
    // A combined column that contains itself, directly or through others, would otherwise recurse
    // without end. Deeper levels are dropped without a message.
    if (level > 16) return;
    if (c->type == DD_COMBINED) {
        int n = 0;
        for (DdColumn **p = c->parts; p && *p && n < QPD_MAX_LIST; ++p, ++n) qpd_expand(*p, out, level + 1);
    } else if (!(c->flags & DD_F_HIDDEN)) {
        out.push_back(const_cast<DdColumn *>(c));
    }
}

// Copies v and closes it with a null. With a null out the array comes from calloc and belongs to
// the caller, who releases it with free; otherwise out must have room for one pointer more than v
// holds.
static DdColumn **qpd_give_list(const std::vector<DdColumn *> &v, DdColumn **out)
{
    if (!out) {
        out = static_cast<DdColumn **>(std::calloc(v.size() + 1, sizeof(DdColumn *)));
        if (!out) return nullptr;
    }
    std::copy(v.begin(), v.end(), out);
    out[v.size()] = nullptr;
    return out;
}

DdColumn **sort_columns_by_offset(const DdTable *t, DdColumn **out)
{
    std::vector<DdColumn *> v;
    for (int i = 0; t && i < t->column_count; ++i)
        if (t->columns[i].type != DD_COMBINED && !(t->columns[i].flags & DD_F_HIDDEN)) v.push_back(&t->columns[i]);
    std::stable_sort(v.begin(), v.end(), [](DdColumn *a, DdColumn *b) { return a->offset < b->offset; });
    return qpd_give_list(v, out);
}

// An unknown key number gives null and leaves out untouched, while a key without visible plain
// columns gives a list that holds just the closing null.
DdColumn **list_index_columns(const DdTable *t, int key, DdColumn **out)
{
    DdKey *k = key_desc(t, key);
    if (!k) return nullptr;
    return list_all_columns(out, k->parts);
}

DdColumn **list_column_columns(const DdColumn *c, DdColumn **out)
{
    std::vector<DdColumn *> v;
    if (c) qpd_expand(c, v, 0);
    return qpd_give_list(v, out);
}

DdColumn **list_all_columns(DdColumn **out, DdColumn *const *list)
{
    std::vector<DdColumn *> v;
    int n = 0;
    for (DdColumn *const *p = list; p && *p && n < QPD_MAX_LIST; ++p, ++n) qpd_expand(*p, v, 0);
    return qpd_give_list(v, out);
}

int get_nr_columns(DdColumn *const *list)
{
    int n = 0;
    while (list && list[n]) ++n;
    return n;
}

DdKey *key_desc(const DdTable *t, int number)
{
    for (int i = 0; t && t->keys && i < t->key_count; ++i)
        if (t->keys[i].number == number) return &t->keys[i];
    return nullptr;
}

DdColumn **search_key_parts(const DdTable *t, int number)
{
    DdKey *k = key_desc(t, number);
    return k ? k->parts : nullptr;
}

// Compares addresses, so c must be the very descriptor the parts point to; an equal copy is not
// found. A combined part matches itself as well as the columns below it.
int is_key_part(DdColumn *const *parts, const DdColumn *c)
{
    for (DdColumn *const *p = parts; p && *p; ++p) {
        if (*p == c) return 1;
        if ((*p)->type == DD_COMBINED && (*p)->parts && is_key_part((*p)->parts, c)) return 1;
    }
    return 0;
}

// A combined part counts with its own length field. That length must equal the sum of its plain
// columns, or a buffer of this size would not fit what vdb_extract_key writes.
int _vdb_key_size(const DdKey *key)
{
    int size = 0;
    for (DdColumn **p = key ? key->parts : nullptr; p && *p; ++p) size += (*p)->length;
    return size;
}

int vdb_max_key_size_of_table(const DdTable *t)
{
    int m = 0;
    for (int i = 0; t && t->keys && i < t->key_count; ++i) m = std::max(m, _vdb_key_size(&t->keys[i]));
    return m;
}

// ------------------------------------------------------ extract, fill, compare

static unsigned char *qpd_extract(unsigned char *out, const unsigned char *row, DdColumn *const *list, int n,
                                  int level)
{
    // n limits the entries of the outermost list; a combined column counts as one entry and is
    // then packed whole. With n = 1 and a combined column of lengths 4 and 6, 10 bytes are
    // written.
    for (int i = 0; list && list[i] && i < n && i < QPD_MAX_LIST; ++i) {
        const DdColumn *c = list[i];
        if (c->type == DD_COMBINED) {
            if (level < 16) out = qpd_extract(out, row, c->parts, QPD_MAX_LIST, level + 1);
        } else {
            std::memcpy(out, row + c->offset, c->length);
            out += c->length;
        }
    }
    return out;
}

static const unsigned char *qpd_fill(unsigned char *row, const unsigned char *in, DdColumn *const *list, int n,
                                     int level)
{
    // Must step through the list exactly as qpd_extract does. Packed bytes carry no lengths or
    // column marks, so any difference would put the values that follow into the wrong columns.
    for (int i = 0; list && list[i] && i < n && i < QPD_MAX_LIST; ++i) {
        const DdColumn *c = list[i];
        if (c->type == DD_COMBINED) {
            if (level < 16) in = qpd_fill(row, in, c->parts, QPD_MAX_LIST, level + 1);
        } else {
            std::memcpy(row + c->offset, in, c->length);
            in += c->length;
        }
    }
    return in;
}

void vdb_extract_key(unsigned char *out, const unsigned char *row, const DdKey *key)
{
    if (key) qpd_extract(out, row, key->parts, QPD_MAX_LIST, 0);
}
void vdb_extract_cols(unsigned char *out, const unsigned char *row, DdColumn *const *list)
{
    qpd_extract(out, row, list, QPD_MAX_LIST, 0);
}
unsigned char *vdb_extract_n_cols(unsigned char *out, const unsigned char *row, DdColumn *const *list, int n)
{
    return qpd_extract(out, row, list, n, 0);
}
void vdb_fill_key(unsigned char *row, const unsigned char *bytes, const DdKey *key)
{
    if (key) qpd_fill(row, bytes, key->parts, QPD_MAX_LIST, 0);
}
void vdb_fill_cols(unsigned char *row, const unsigned char *bytes, DdColumn *const *list)
{
    qpd_fill(row, bytes, list, QPD_MAX_LIST, 0);
}
const unsigned char *vdb_fill_n_cols(unsigned char *row, const unsigned char *bytes, DdColumn *const *list, int n)
{
    return qpd_fill(row, bytes, list, n, 0);
}

// Compares one plain value; `ok` is false for a type without an order.
static int qpd_compare_value(const unsigned char *a, const unsigned char *b, const DdColumn *c, bool *ok)
{
    *ok = true;
    switch (c->type) {
    case DD_BYTE: case DD_ENUM: return int(a[0]) - int(b[0]);
    case DD_INT: return qpd_get16(a) < qpd_get16(b) ? -1 : qpd_get16(a) > qpd_get16(b);
    case DD_LONG: case DD_DATE: case DD_TIME: case DD_UTC: case DD_LONG2: case DD_SET: {
        // Compared rather than subtracted, because the difference of two 32-bit values can
        // overflow, as with -2147483648 and 1. A set mask with its top bit on sorts as a negative
        // number.
        int32_t x = qpd_get32(a), y = qpd_get32(b);
        return x < y ? -1 : x > y;
    }
    case DD_FLOAT: {
        uint32_t u = 0, v = 0;
        for (int i = 0; i < 4; ++i) { u |= uint32_t(a[i]) << (8 * i); v |= uint32_t(b[i]) << (8 * i); }
        float x, y; std::memcpy(&x, &u, 4); std::memcpy(&y, &v, 4);
        return x < y ? -1 : x > y;
    }
    case DD_DOUBLE: {
        uint64_t u = 0, v = 0;
        for (int i = 0; i < 8; ++i) { u |= uint64_t(a[i]) << (8 * i); v |= uint64_t(b[i]) << (8 * i); }
        double x, y; std::memcpy(&x, &u, 8); std::memcpy(&y, &v, 8);
        return x < y ? -1 : x > y;
    }
    case DD_STRING: return iso_strncmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b), c->length);
    case DD_MBSTRING:
        return ZSSmbs_strncmp(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b), c->length);
    default: *ok = false; return 0;
    }
}

// a and b are references, so a nested call moves them past the bytes of the combined column and
// the outer list goes on behind them. The first column that differs decides, so earlier entries
// weigh more than later ones.
static int qpd_compare_packed(const unsigned char *&a, const unsigned char *&b, DdColumn *const *list, int level)
{
    for (int i = 0; list && list[i] && i < QPD_MAX_LIST; ++i) {
        const DdColumn *c = list[i];
        if (c->type == DD_COMBINED) {
            if (level < 16)
                if (int r = qpd_compare_packed(a, b, c->parts, level + 1)) return r;
            continue;
        }
        bool ok;
        int r = qpd_compare_value(a, b, c, &ok);
        if (!ok) {
            std::fprintf(stderr, "unknown type in compare cols 0%o\n", c->type);
            continue;
        }
        a += c->length;
        b += c->length;
        if (r) return r;
    }
    return 0;
}

int vdb_compare_cols(const unsigned char *a, const unsigned char *b, DdColumn *const *list)
{
    return qpd_compare_packed(a, b, list, 0);
}

// Takes two packed keys as vdb_extract_key makes them; whole rows go to vdb_compare_key_in_row
// instead. With a null key the two count as equal.
int vdb_compare_key(const unsigned char *a, const unsigned char *b, const DdKey *key)
{
    return key ? qpd_compare_packed(a, b, key->parts, 0) : 0;
}

int compare_column(const unsigned char *a, const unsigned char *b, const DdColumn *c)
{
    if (c->type == DD_COMBINED) {
        for (DdColumn **p = c->parts; p && *p; ++p)
            if (int r = compare_column(a, b, *p)) return r;
        return 0;
    }
    bool ok;
    int r = qpd_compare_value(a + c->offset, b + c->offset, c, &ok);
    if (!ok) std::fprintf(stderr, "Unknown type in compare_column %s : 0%o\n", c->name, c->type);
    return ok ? r : 0;
}

int vdb_compare_key_in_row(const unsigned char *a, const unsigned char *b, const DdKey *key)
{
    for (DdColumn **p = key ? key->parts : nullptr; p && *p; ++p)
        if (int r = compare_column(a, b, *p)) return r;
    return 0;
}

// ------------------------------------------------------------ enumerations

DdEnumLanguage *get_enum_def(const DdDomain *d, int language)
{
    if (!d) return nullptr;
    for (DdEnumLanguage *l = d->languages; l; l = l->next)
        if (l->language == language) return l;
    char name[16];
    log_mesg(__FILE__, __LINE__, "get_enum_def", 0, "Language %c error in domain '%s'", language ? language : ' ',
             dddomainname_from_domain(d, name));
    return nullptr;
}

static DdEnumLanguage *qpd_user_language(const DdDomain *d, int language)
{
    return get_enum_def(d, language < 0 ? user_info.language : language);
}

// Returns 1 with the text in out, or 0 with out empty; a negative language means the user's own. A
// caller's buffer is written under the same 4096 byte limit as the static one, so it must have
// room for the longest text.
int get_enum_descr(const DdDomain *d, int32_t value, int language, char *out)
{
    static char buf[4096];
    char *o = out ? out : buf;
    o[0] = 0;
    DdEnumLanguage *l = qpd_user_language(d, language);
    if (!l) return 0;
    if (d->type == DD_SET) {
        // A mask with a bit that no value covers is refused as a whole. With values 1, 2 and 4,
        // value 5 gives the texts of 1 and 4 joined by '/', value 9 gives 0, and value 0 succeeds
        // with an empty text.
        uint32_t covered = 0;
        for (int i = 0; i < l->count; ++i) covered |= uint32_t(l->values[i].value);
        if (uint32_t(value) & ~covered) return 0;
        std::string s;
        for (int i = 0; i < l->count; ++i)
            if (uint32_t(value) & uint32_t(l->values[i].value)) {
                if (!s.empty()) s += '/';
                s += l->values[i].text;
            }
        std::snprintf(o, sizeof buf, "%s", s.c_str());
        return 1;
    }
    // Binary search over the half-open range from b to e. It needs the values of the language
    // record in ascending order.
    int b = 0, e = l->count;
    while (b < e) {
        int m = (b + e) / 2;
        if (l->values[m].value == value) {
            std::snprintf(o, sizeof buf, "%s", l->values[m].text);
            return 1;
        }
        if (l->values[m].value < value) b = m + 1; else e = m;
    }
    return 0;
}

static std::string qpd_lower(const std::string &s)
{
    std::string r = s;
    for (char &c : r) c = char(std::tolower((unsigned char)c));
    return r;
}

int32_t get_enum_const(const DdDomain *d, const char *text, const char *allowed)
{
    DdEnumLanguage *l = qpd_user_language(d, -1);
    if (!l || !text) return 0;
    std::string in = text;
    if (d->type == DD_SET) {
        int32_t mask = 0;
        size_t start = 0;
        while (start <= in.size() && !in.empty()) {
            size_t slash = in.find('/', start);
            std::string part = in.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
            // An empty part, as after a closing '/', would match each text with a compare length
            // of 0, so it is left out. Other parts match as case-sensitive prefixes, and a prefix
            // shared by several texts sets the bits of all of them.
            if (!part.empty())
                for (int i = 0; i < l->count; ++i)
                    if (std::strncmp(l->values[i].text, part.c_str(), part.size()) == 0) mask |= l->values[i].value;
            if (slash == std::string::npos) break;
            start = slash + 1;
        }
        return mask;
    }
    // Each byte of allowed is itself a permitted value, so 1 to 255 can be listed; null or an
    // empty list permits everything. Set domains have returned before this point and do not use
    // it.
    auto is_allowed = [&](int32_t v) {
        if (!allowed || !*allowed) return true;
        for (const char *p = allowed; *p; ++p)
            if ((unsigned char)*p == v) return true;
        return false;
    };
    // The first pass respects case, the second does not. Within a pass an exact match anywhere
    // beats a prefix match, but a prefix match in the first pass beats an exact one in the second.
    for (int pass = 0; pass < 2; ++pass) {
        std::string key = pass ? qpd_lower(in) : in;
        int candidate = -1;
        for (int i = 0; i < l->count; ++i) {
            if (!is_allowed(l->values[i].value)) continue;
            std::string t = pass ? qpd_lower(l->values[i].text) : std::string(l->values[i].text);
            if (t == key) return l->values[i].value;
            // Prefixes count both ways: the text "Open" is taken for the input "Op" as well as for
            // "Opened". The first such entry is remembered while the loop goes on looking for an
            // exact match.
            if (candidate < 0 && (t.compare(0, key.size(), key) == 0 || key.compare(0, t.size(), t) == 0))
                candidate = i;
        }
        if (candidate >= 0) return l->values[candidate].value;
    }
    // Last resort, the input at the start of a later word: "order" is found in "Sales order" at
    // position 6. The smallest position wins, and on a tie the earlier entry stays.
    for (int pass = 0; pass < 2; ++pass) {
        std::string key = pass ? qpd_lower(in) : in;
        size_t best = std::string::npos;
        int32_t value = 0;
        for (int i = 0; i < l->count; ++i) {
            if (!is_allowed(l->values[i].value)) continue;
            std::string t = pass ? qpd_lower(l->values[i].text) : std::string(l->values[i].text);
            for (size_t p = t.find(key); p != std::string::npos; p = t.find(key, p + 1))
                if (p == 0 || t[p - 1] == ' ') {
                    if (p < best) { best = p; value = l->values[i].value; }
                    break;
                }
        }
        if (best != std::string::npos) return value;
    }
    return 0;
}

int32_t enum_keyw_const(const DdDomain *d, const char *keyword)
{
    if (!d || !d->languages || !keyword) return 0;
    DdEnumLanguage *l = d->languages;
    for (int i = 0; i < l->count; ++i)
        if (std::strcmp(l->values[i].keyword, keyword) == 0) return l->values[i].value;
    return 0;
}

DdDomain *dddomain_from_enum_keyw(const char *text, int32_t *value)
{
    if (!text) return nullptr;
    std::string s = text;
    // Dots may belong to the domain name or to the keyword, so the split moves from the last dot
    // to the left: "a.b.c" tries domain "a.b" with keyword "c", then domain "a" with keyword
    // "b.c". The first domain that exists settles the search.
    for (size_t dot = s.rfind('.'); dot != std::string::npos && dot > 0; dot = s.rfind('.', dot - 1)) {
        std::string name = s.substr(0, dot);
        DdDomain *d = dddomain(name.c_str());
        if (!d) continue;
        if (d->type != DD_ENUM && d->type != DD_SET) return nullptr;
        std::string kw = s.substr(dot + 1);
        DdEnumLanguage *l = d->languages;
        for (int i = 0; l && i < l->count; ++i)
            if (kw == l->values[i].keyword) {
                if (value) {
                    if (l->values[i].value == 0) return nullptr;
                    *value = l->values[i].value;
                }
                return d;
            }
        // A caller that passes no value pointer gets the domain even if the keyword is unknown.
        return value ? nullptr : d;
    }
    return nullptr;
}

void get_enum_minmax(const DdDomain *d, int32_t *min, int32_t *max)
{
    int32_t lo = 0, hi = 0;
    DdEnumLanguage *l = d ? d->languages : nullptr;
    if (l && d->type == DD_SET) {
        // For a set the bounds are 0 and all bits together: values 1, 2 and 4 give 0 and 7.
        for (int i = 0; i < l->count; ++i) hi |= l->values[i].value;
    } else if (l && l->count) {
        lo = hi = l->values[0].value;
        for (int i = 0; i < l->count; ++i) {
            lo = std::min(lo, l->values[i].value);
            hi = std::max(hi, l->values[i].value);
        }
    }
    if (min) *min = lo;
    if (max) *max = hi;
}

// ---------------------------------------------------------- hidden columns

int get_dlock_from_row(const DdTable *t, const unsigned char *row) { return qpd_get32(row + t->real_len); }

// The id takes the four bytes right behind the first real_len bytes of the row, and the company
// number the two bytes after it, so the row buffer must be at least real_len + 6 bytes long.
void put_dlock_in_row(const DdTable *t, unsigned char *row, int id)
{
    unsigned char *p = row + t->real_len;
    uint32_t v = uint32_t(id);
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}

int get_compnr_from_row(const DdTable *t, const unsigned char *row) { return qpd_get16(row + t->real_len + 4); }

// Two bytes are kept and get_compnr_from_row reads them as signed, so numbers from 0 to 32767 come
// back unchanged.
void put_compnr_in_row(const DdTable *t, unsigned char *row, int compnr)
{
    unsigned char *p = row + t->real_len + 4;
    uint32_t v = uint32_t(compnr);
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}
