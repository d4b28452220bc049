// The report definition tables: opening them through the database client
// with a row of the dictionary's layout each, finding the report, reading
// its input fields into the symbol table and its options.
#include <algorithm>
#include <cctype>
#include <cstring>

#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_ssts.h"
#include "lib/qpd/qpd.h"
#include "reportgen/rg.h"
#include "shm/shm.h"

namespace {

enum RowAction { R_FIRST = 1, R_NEXT = 5, R_GE = 11, R_EQ = 13 };

// The length of a text column's value: up to its first NUL, trailing
// blanks removed. The text columns are long and mostly blank, and the
// walks look at them many times a row, so the blanks go eight at a time.
size_t text_length(const char *p, size_t length)
{
    if (length <= 16) {
        // a key column: a few bytes, faster looked at one by one
        size_t n = 0;
        while (n < length && p[n]) ++n;
        while (n > 0 && p[n - 1] == ' ') --n;
        return n;
    }
    if (const void *nul = std::memchr(p, '\0', length)) length = size_t(static_cast<const char *>(nul) - p);
    while (length >= 8 && std::memcmp(p + length - 8, "        ", 8) == 0) length -= 8;
    while (length > 0 && p[length - 1] == ' ') --length;
    return length;
}

const DdColumn *column(const RgTable &t, const char *name)
{
    if (!t.dd) return nullptr;
    auto &slot = t.column_slots[(reinterpret_cast<uintptr_t>(name) >> 2) % RgTable::COLUMN_SLOTS];
    if (slot.first == name) return slot.second;
    for (const auto &[n, c] : t.columns)
        if (n == name) return c;
    const DdColumn *c = ddcolumn_by_ddtable(t.dd, name);
    if (!slot.first) slot = {name, c};
    else t.columns.emplace_back(name, c);
    return c;
}

// A read that may find nothing: true when a row was read. (Tolerating
// "not found" in the call would hide whether a row came.)
bool driver_read(RgTable &t, int action)
{
    vdb_errno = 0;
    return vdb_exec_row(t.cursor, action, 0, -1) == 0;
}

bool read_row(RgTable &t, int action) { return rg_read(t, action); }

// The report's key columns, in the order the walks compare them.
const char *const report_key[] = {"cpac", "vers", "rele", "cust", "cmod", "crep"};

struct ReportKey {
    std::string clan, cpac, vers, rele, cust, cmod, crep;
    const std::string &get(const char *c) const
    {
        std::string_view n = c;
        return n == "clan" ? clan : n == "cpac" ? cpac : n == "vers" ? vers : n == "rele" ? rele
             : n == "cust" ? cust : n == "cmod" ? cmod : crep;
    }
};
ReportKey key;

std::string strip(std::string s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.pop_back();
    return s;
}

void set_report_key(RgTable &t, bool with_language)
{
    std::memset(t.row.data(), 0, t.row.size());
    if (t.dd && t.dd->default_row) std::memcpy(t.row.data(), t.dd->default_row, t.row.size());
    if (with_language) t.set_str("clan", key.clan);
    for (const char *c : report_key) t.set_str(c, key.get(c));
}

// A value without its trailing blanks and NULs, in place.
std::string_view stripped(std::string_view s)
{
    while (!s.empty() && (s.back() == ' ' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

bool same_report(const RgTable &t)
{
    for (const char *c : report_key)
        if (t.text(c) != stripped(key.get(c))) return false;
    return true;
}

}  // namespace

std::string_view RgTable::text(const char *name) const
{
    const DdColumn *c = column(*this, name);
    if (!c || size_t(c->offset) + c->length > row.size()) return {};
    const char *p = reinterpret_cast<const char *>(row.data()) + c->offset;
    return {p, text_length(p, c->length)};
}

std::string RgTable::str(const char *name) const { return std::string(text(name)); }

long RgTable::num(const char *name) const
{
    const DdColumn *c = column(*this, name);
    if (!c || size_t(c->offset) + c->length > row.size()) return 0;
    const unsigned char *p = row.data() + c->offset;
    switch (c->length) {
    case 1: return c->type == DD_BYTE ? long(int8_t(p[0])) : long(p[0]);
    case 2: return int16_t(uint16_t(p[0] << 8 | p[1]));
    case 4: return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    default: return 0;
    }
}

void RgTable::set_str(const char *name, std::string_view v)
{
    const DdColumn *c = column(*this, name);
    if (!c || size_t(c->offset) + c->length > row.size()) return;
    unsigned char *p = row.data() + c->offset;
    size_t n = std::min<size_t>(v.size(), c->length);
    std::memcpy(p, v.data(), n);
    std::memset(p + n, ' ', c->length - n);
}

void RgTable::set_num(const char *name, long value)
{
    const DdColumn *c = column(*this, name);
    if (!c || size_t(c->offset) + c->length > row.size()) return;
    unsigned char *p = row.data() + c->offset;
    uint32_t v = uint32_t(value);
    switch (c->length) {
    case 1: p[0] = uint8_t(v); break;
    case 2: p[0] = uint8_t(v >> 8); p[1] = uint8_t(v); break;
    case 4: p[0] = uint8_t(v >> 24); p[1] = uint8_t(v >> 16); p[2] = uint8_t(v >> 8); p[3] = uint8_t(v); break;
    default: break;
    }
}

// ------------------------------------------------------------ the row cache
//
// A positioning read costs the driver a statement of its own, and so does
// a next read after it; a report's definitions are a few thousand rows
// walked again and again by layout. So the first greater-or-equal read on
// a layout or input-field table reads the report's rows from that key on
// in one walk, and the reads after it are answered from memory: greater or
// equal and equal by the first row not below the row's key, next by the
// first row above it, as the unique index orders them. A key below the
// walk's start, or rows that the key comparison below does not find in
// ascending order (a collation it does not know), go to the driver as
// before, so every answer is the driver's own.

static long column_number(const DdColumn *c, const unsigned char *row)
{
    const unsigned char *p = row + c->offset;
    switch (c->length) {
    case 1: return c->type == DD_BYTE ? long(int8_t(p[0])) : long(p[0]);
    case 2: return int16_t(uint16_t(p[0] << 8 | p[1]));
    case 4: return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
    default: return 0;
    }
}

static std::string_view column_text(const DdColumn *c, const unsigned char *row)
{
    const char *p = reinterpret_cast<const char *>(row) + c->offset;
    return {p, text_length(p, c->length)};
}

// <0, 0, >0 as the key of row a is below, equal to or above row b's.
static int compare_keys(const DdKey *key, const unsigned char *a, const unsigned char *b)
{
    for (DdColumn *const *part = key->parts; *part; ++part) {
        const DdColumn *c = *part;
        if (c->type == DD_STRING || c->type == DD_MBSTRING) {
            // The same bytes are the same text; the rows of one report share
            // most of their key.
            if (std::memcmp(a + c->offset, b + c->offset, c->length) == 0) continue;
            std::string_view x = column_text(c, a), y = column_text(c, b);
            size_t n = std::min(x.size(), y.size());
            int r = n ? std::memcmp(x.data(), y.data(), n) : 0;
            if (r) return r;
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
        } else {
            long x = column_number(c, a), y = column_number(c, b);
            if (x != y) return x < y ? -1 : 1;
        }
    }
    return 0;
}

// The key the cache can compare: every part a plain column inside the row.
static const DdKey *comparable_key(const RgTable &t)
{
    const DdKey *key = t.dd ? key_desc(t.dd, t.index) : nullptr;
    if (!key || !key->parts || !key->parts[0] || key->duplicates) return nullptr;
    for (DdColumn *const *part = key->parts; *part; ++part) {
        const DdColumn *c = *part;
        bool text = c->type == DD_STRING || c->type == DD_MBSTRING;
        bool number = c->type == DD_BYTE || c->type == DD_INT || c->type == DD_LONG || c->type == DD_ENUM ||
                      c->type == DD_SET;
        if ((!text && !number) || (number && c->length != 1 && c->length != 2 && c->length != 4) ||
            size_t(c->offset) + c->length > t.row.size())
            return nullptr;
    }
    return key;
}

// Rows per set of a walk that fills the cache.
static const int RG_CACHE_SET_ROWS = 256;

static bool of_the_report(RgTable &t)
{
    return &t == &rg.tables[T_ADV332] ? same_report(t) : rg_same_layout_report(t);
}

static void fill_cache(RgTable &t, const DdKey *key)
{
    t.cache_tried = true;
    std::vector<unsigned char> asked = t.row;
    // The walk takes its rows in sets of many instead of the few a read by
    // key needs: a set is one statement of the driver.
    struct Sets {
        int previous = ssts_set_rows(RG_CACHE_SET_ROWS);
        ~Sets() { ssts_set_rows(previous); }
    } sets;
    for (bool ok = driver_read(t, 11); ok && of_the_report(t); ok = driver_read(t, 5)) {
        rg_check_quit();
        if (!t.cache.empty() && compare_keys(key, t.cache.back().data(), t.row.data()) >= 0) {
            t.cache.clear();   // not the order this comparison knows
            t.row = asked;
            return;
        }
        t.cache.push_back(t.row);
    }
    t.cache_start = asked;
    t.row = std::move(asked);
    t.cached = true;
}

bool rg_read(RgTable &t, int action)
{
    const DdKey *key = t.cacheable && t.cursor && (action == 5 || action == 11 || action == 13) ? comparable_key(t)
                                                                                               : nullptr;
    if (key && !t.cache_tried && action == 11) fill_cache(t, key);
    if (!key || !t.cached || compare_keys(key, t.row.data(), t.cache_start.data()) < 0) return driver_read(t, action);
    const unsigned char *at = t.row.data();
    // A walk's next read: the row is still the one last answered.
    if (action == 5 && t.cache_at < t.cache.size() &&
        std::memcmp(at, t.cache[t.cache_at].data(), t.row.size()) == 0) {
        if (t.cache_at + 1 >= t.cache.size()) return false;
        ++t.cache_at;
        std::memcpy(t.row.data(), t.cache[t.cache_at].data(), t.row.size());
        return true;
    }
    auto it = action == 5 ? std::upper_bound(t.cache.begin(), t.cache.end(), at,
                                             [key](const unsigned char *k, const std::vector<unsigned char> &r) {
                                                 return compare_keys(key, k, r.data()) < 0;
                                             })
                          : std::lower_bound(t.cache.begin(), t.cache.end(), at,
                                             [key](const std::vector<unsigned char> &r, const unsigned char *k) {
                                                 return compare_keys(key, r.data(), k) < 0;
                                             });
    if (it == t.cache.end() || (action == 13 && compare_keys(key, it->data(), at) != 0)) return false;
    t.cache_at = size_t(it - t.cache.begin());
    std::memcpy(t.row.data(), it->data(), t.row.size());
    return true;
}

static const char *const table_names[T_COUNT] = {"xqaad110", "xqadv111", "xqadv140", "xqadv330", "xqadv335",
                                                 "xqadv332", "xqadv331", "xqadv333", "xqadv334", "xqadv341"};

static void open_table(RgTable &t, const char *name)
{
    t.name = name;
    t.dd = ddtable(name);
    if (t.dd) {
        t.row.assign(t.dd->int_len, 0);
        if (t.dd->default_row) std::memcpy(t.row.data(), t.dd->default_row, t.dd->int_len);
    }
    if (!t.dd || vdb_open_record(&t.cursor, name, 0, t.row.data(), rg.session) < 0) {
        t.cursor = nullptr;
        rg_error("Can't open t%s (vdb_errno = %d)", name, vdb_errno);
        rg_abort();
    }
}

void rg_open_database()
{
    if (vdb_logon(user_info.user_name) != 0) {
        rg_error("Can't logon to VDB (vdb_errno = %d)", vdb_errno);
        rg_abort();
    }
    rg.logged_on = true;
    rg.session = vdb_start_session("reportgen");
    if (rg.session <= 0) {
        rg.session = 0;
        rg_error("Can't start VDB session (vdb_errno = %d)", vdb_errno);
        rg_abort();
    }
    for (int i = 0; i < T_COUNT; ++i) {
        if (i == T_ADV341) {
            int index = 2;
            if (vdb_exec_table(rg.tables[T_ADV332].cursor, 3, &index, -1) < 0) {
                rg_error("Can't change to index 2 in txqadv332 (vdb_errno = %d)", vdb_errno);
                rg_abort();
            }
        }
        open_table(rg.tables[i], table_names[i]);
    }
    rg.tables[T_ADV332].index = 2;
    for (int i : {T_ADV331, T_ADV332, T_ADV333, T_ADV334, T_ADV335}) rg.tables[i].cacheable = true;
}

void rg_close_database()
{
    for (int i = 1; i < T_COUNT; ++i)
        if (rg.tables[i].cursor) {
            vdb_close(rg.tables[i].cursor);
            rg.tables[i].cursor = nullptr;
        }
    if (rg.session) vdb_stop_session(rg.session);
    rg.session = 0;
    if (rg.logged_on) vdb_logoff();
    rg.logged_on = false;
}

void rg_exit_not_present()
{
    rg_close_database();
    if (rg.shm) unlink_shm();
    rg.shm = false;
    std::exit(1);
}

static bool read_report(RgTable &t, const std::string &language)
{
    key.clan = language;
    set_report_key(t, true);
    // The row read must be the report's own: an equal read that found
    // nothing leaves the row as it was.
    return read_row(t, R_EQ) && t.str("clan") == strip(language) && same_report(t);
}

void rg_find_report()
{
    const std::string &c = rg.report_code;
    key = ReportKey{c.substr(0, 1), c.substr(1, 2), c.substr(3, 4), c.substr(7, 2), c.substr(9, 4), c.substr(13, 3),
                    c.substr(16, 9)};
    RgTable &report = rg.tables[T_ADV330];
    if (!read_report(report, key.clan)) {
        std::fprintf(stderr, "Report '%s' not present in ADV\n", c.c_str());
        rg_exit_not_present();
    }
    rg.language = key.clan[0];
    RgTable &language = rg.tables[T_AAD110];
    std::memset(language.row.data(), 0, language.row.size());
    language.set_str("clan", key.clan);
    if (!read_row(language, R_EQ) || language.str("clan") != strip(key.clan)) {
        rg_error("Language '%s' not found in xqaad110", key.clan.c_str());
        rg_abort();
    }
    rg.bidi = language.num("bidi") == 1;
    rg.description = strip(report.str("desc").substr(0, 240));
    std::string linked = report.str("lanl");
    if (!linked.empty()) {
        if (!read_report(report, linked.substr(0, 1))) {
            std::fprintf(stderr, "Linked language '%s' of Report '%s' not present in ADV\n", linked.c_str(),
                         c.c_str());
            rg_exit_not_present();
        }
    }
    if (report.num("scpt") == 1) rg.script_name = "r" + c.substr(1, 2) + c.substr(13, 12);
    // The parameter table's first row: the description in upper case.
    RgTable &params = rg.tables[T_ADV341];
    rg.upper_description = read_row(params, R_FIRST) && params.num("upre") == 1;
}

// Type bits and width of one value of a domain; false for a type the
// generator cannot print.
static bool type_of(const DdDomain *d, unsigned *bits, int *width)
{
    switch (d->type) {
    case 1: case 2: case 3: case 8: case 9: *bits = RG_INTEGER; *width = 12; return true;
    case 4: case 5: *bits = RG_FLOAT; *width = 30; return true;
    case 6: *bits = RG_STRING; *width = d->length + 1; return true;
    case 14: *bits = RG_STRING; *width = (d->length + 1) * 4; return true;
    case 7: *bits = 0x11; *width = 12; return true;
    case 11: *bits = 0x41; *width = 12; return true;
    case 12: *bits = 0x81; *width = 12; return true;
    default: return false;
    }
}

static bool five_letters_three_digits(const std::string &n)
{
    for (int i = 0; i < 8; ++i)
        if (i < 5 ? !std::isalpha((unsigned char)n[i]) : !std::isdigit((unsigned char)n[i])) return false;
    return true;
}

static void install_field(const std::string &name, const DdDomain *domain, const std::string &domain_name, int depth,
                          int sort_mode)
{
    unsigned bits = 0;
    int width = 0;
    if (!type_of(domain, &bits, &width)) {
        rg_error("Input Field '%s' has bad domain '%s' type '%c'", name.c_str(), domain_name.c_str(),
                 char('0' + domain->type % 10));
        return;
    }
    if (depth <= 0) depth = 1;
    bool sorted = rg.sort_count > 0 || sort_mode != 1;
    int after = rg.field_count + 1 + rg.extra_elements + (depth - 1);
    if (sorted ? after >= 512 : rg.field_count + 1 >= 512) {
        std::fprintf(stderr, "Too many report input fields. Max = %d\n", 511);
        if (sorted && rg.extra_elements + depth - 1 > 0) std::fprintf(stderr, "Reduce number of fields or array elements.\n");
        rg_abort();
    }
    ReportInputField *f = rg_add_symbol(name, RG_INPUT | bits);
    f->domain = domain;
    f->domain_name = domain_name;
    f->depth = depth;
    if (domain->type == 6 || domain->type == 14) f->string_length = domain->length;
    rg.record_length += width * depth;
    f->number = ++rg.field_count;
    f->position = f->number + rg.extra_elements;
    rg.extra_elements += depth - 1;
    rg.field_table[f->number] = f;
    // A column of a dictionary table: "<table>.<column>" with a table name of 8.
    if (name.size() > 9 && name[8] == '.') {
        std::string table = name.substr(0, 8);
        bool known = rg_lookup(table, RG_TABLE) != nullptr;
        if (known || five_letters_three_digits(name)) {
            f->flags |= RG_COLUMN;
            if (!known) {
                rg_add_symbol(table, RG_TABLE);
                dgenv("table\tt%s", table.c_str());
            }
        }
    }
    if (sort_mode != 1) {
        // A sort item gives its field a level that is kept in a signed
        // byte: the 128th is an error, never a wrapped level.
        if (depth > 1) {
            rg_error("Array field '%s' can't be used as sort item.", name.c_str());
            return;
        }
        if (rg.sort_count >= RG_MAX_SORT_ITEMS) {
            rg_error("Too many sort items. Max = %d", RG_MAX_SORT_ITEMS);
            return;
        }
        ++rg.sort_count;
        rg.sort_table[rg.sort_count] = f->number;
        rg.sort_modes[rg.sort_count] = (unsigned char)sort_mode;
        f->sort_level = rg.sort_count;
        if (sort_mode != 4) {
            rg.last_real_sort = rg.sort_count;
            rg.flags |= b_r_to_sort;
        }
        rg_sort_item_opened(rg.sort_count, f->number);
    }
}

// The report's input-field rows in the order of index 2 (sort order, then
// field name), the sort order a byte of 0 to 255. A walk of index 2 from
// sort order 0 loses rows of a sort order above 128 (200 and 255 do not
// come, 128 does), so the rows are walked by index 1 (the field name) and
// put in index 2's order here; when the cursor cannot change its index,
// index 2 is walked from sort order 0.
static std::vector<std::vector<unsigned char>> input_field_rows(RgTable &t)
{
    std::vector<std::vector<unsigned char>> rows;
    int by_name = 1, by_order = 2;
    bool walk_by_name = vdb_exec_table(t.cursor, 3, &by_name, -1) >= 0;
    t.index = walk_by_name ? 1 : 2;
    set_report_key(t, false);
    t.set_num("srto", 0);
    t.set_str("fldn", "");
    for (bool ok = read_row(t, R_GE); ok && same_report(t); ok = read_row(t, R_NEXT)) {
        rg_check_quit();
        rows.push_back(t.row);
    }
    // The rows held are of this walk only.
    t.cache.clear();
    t.cached = false;
    t.cache_tried = true;
    if (walk_by_name) {
        if (vdb_exec_table(t.cursor, 3, &by_order, -1) < 0) {
            rg_error("Can't change to index 2 in txqadv332 (vdb_errno = %d)", vdb_errno);
            rg_abort();
        }
        t.index = 2;
        const DdColumn *order = column(t, "srto"), *name = column(t, "fldn");
        if (order && name) {
            // Each row's key worked out once, not at every comparison.
            struct Keyed {
                std::pair<unsigned char, std::string_view> key;
                size_t row;
            };
            std::vector<Keyed> keyed;
            keyed.reserve(rows.size());
            for (size_t i = 0; i < rows.size(); ++i)
                keyed.push_back({{rows[i][order->offset], column_text(name, rows[i].data())}, i});
            std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed &a, const Keyed &b) { return a.key < b.key; });
            std::vector<std::vector<unsigned char>> sorted;
            sorted.reserve(rows.size());
            for (const Keyed &k : keyed) sorted.push_back(std::move(rows[k.row]));
            rows = std::move(sorted);
        }
    }
    return rows;
}

void rg_read_input_fields()
{
    RgTable &t = rg.tables[T_ADV332];
    for (const std::vector<unsigned char> &row : input_field_rows(t)) {
        std::memcpy(t.row.data(), row.data(), t.row.size());
        std::string name = t.str("fldn");
        const DdDomain *domain = nullptr;
        std::string domain_name;
        int depth = int(t.num("dept"));
        const DdColumn *col = nullptr;
        if (name.find('.') != std::string::npos && check_syntax_column_name(name.c_str()) != 0) col = ddcolumn(name.c_str());
        if (col && col->domain) {
            domain = col->domain;
            char buf[32] = "";
            dddomainname_from_domain(domain, buf);
            domain_name = buf;
            depth = col->elements;
        } else {
            domain_name = strip(t.str("pacd").substr(0, 2) + t.str("cdom"));
            vdb_errno = 0;
            domain = dddomain_with_read(domain_name.c_str());
            if (!domain) {
                rg_error("Domain '%s' in report input not found in DD (vdb_errno = %d)", domain_name.c_str(), vdb_errno);
                rg_error("Input field '%s' has unknown domain '%s'", name.c_str(), domain_name.c_str());
                continue;
            }
        }
        install_field(name, domain, domain_name, depth, int(t.num("srtm")));
    }
    if (rg.sort_count == 0 && rg.field_count + rg.extra_elements >= 512) {
        rg_warning("It is not possible to sort this report;");
        rg_warning("number of fields + array elements >= %d", 512);
    }
    if (rg.field_count == 0) rg_error("No Report Input Fields defined.");
}

void rg_read_report_options()
{
    const RgTable &r = rg.tables[T_ADV330];
    rg.bottom_margin = std::max(0L, r.num("bmrg"));
    rg.top_margin = std::max(0L, r.num("tmrg"));
    rg.footer_margin = std::max(-1L, r.num("fmrg"));
    rg.print_width = int(r.num("wlen"));
    rg.label_count = int(r.num("nrlb"));
    rg.font = int(r.num("font"));
    rg.fixed_font = r.num("oblf") == 1;
    rg.record_times = r.str("rtim");
}

void rg_set_layout_key(RgTable &t)
{
    const RgTable &report = rg.tables[T_ADV330];
    std::fill(t.row.begin(), t.row.end(), 0);
    if (t.dd && t.dd->default_row) std::memcpy(t.row.data(), t.dd->default_row, t.row.size());
    t.set_str("clan", report.str("clan"));
    for (const char *c : report_key) t.set_str(c, report.str(c));
}

// The same bytes in columns of one length are the same text, which is
// what most rows of a walk show.
static bool same_text(const RgTable &t, const RgTable &report, const char *name)
{
    const DdColumn *a = column(t, name), *b = column(report, name);
    if (a && b && a->length == b->length && size_t(a->offset) + a->length <= t.row.size() &&
        size_t(b->offset) + b->length <= report.row.size() &&
        std::memcmp(t.row.data() + a->offset, report.row.data() + b->offset, a->length) == 0)
        return true;
    return t.text(name) == report.text(name);
}

bool rg_same_layout_report(const RgTable &t)
{
    const RgTable &report = rg.tables[T_ADV330];
    if (!same_text(t, report, "clan")) return false;
    for (const char *c : report_key)
        if (!same_text(t, report, c)) return false;
    return true;
}
