// vdbvalidate: reads the rows of tables in companies and checks every column
// value against its domain (filled, range, illegal and legal characters,
// case, digits), showing its progress per table on standard error and
// writing an optional report file that names each erroneous row by its
// primary key. It changes nothing in the database.
//
// The rows that carry a faulty value are found with a key query whose
// values are bound as host variables, never written into its text, so that
// any value (a quote included) finds its rows and cannot change the query.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/compnr/compnr.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/qpd/qpd_domain.h"
#include "lib/hal/hal.h"
#include "lib/qp/qp.h"
#include "vdb_tools/vdb_tools.h"

namespace {

// The values double as indexes into the name table of kind_name and as the results check_value and
// check_element hand back, so a new kind needs its name at the same position there.
enum ErrorKind : int { OK = 0, FILL = 1, RANG = 2, ILCH = 3, LECH = 4, CONV_U = 5, CONV_L = 6, DIGV = 7 };

const char *kind_name(int kind)
{
    // The order follows ErrorKind. A number outside 0 to 7 never reaches the array and comes out
    // as "Error".
    static const char *const names[] = {"OK", "FILL", "RANG", "ILCH", "LECH", "CONV:u", "CONV:l", "DIGV"};
    return kind >= 0 && kind <= 7 ? names[kind] : "Error";
}

// Rows between two progress updates while a table is read. Zero or a negative value turns these
// periodic updates off; the count at the end of the table is still shown.
int32_t vdb_counter_rate = 500;
// Limit of errors per table and company. main turns zero or less into 999999999, and -z can only
// lower the limit further.
int32_t vdb_max_errors_per_table = 999999999;

// The default texts repeat the initial values of the two variables above, so a changed default has
// to be changed in both places.
ResourceDescriptor validate_resources[] = {
    {.name = "vdb_counter_rate", .address = &vdb_counter_rate, .flags = RES_INT, .default_text = "500", .env_name = ""},
    {.name = "vdb_max_errors_per_table", .address = &vdb_max_errors_per_table, .flags = RES_INT,
     .default_text = "999999999", .env_name = ""},
    {},
};

// Filled by main from the options and resources before the first table is validated. The company
// list keeps the order of the command line, and a company named twice is validated twice.
struct Settings {
    std::vector<std::string> tables;
    std::vector<int> companies;
    FILE *report = nullptr;
    bool suppress = false;
    // The number given with -z; 0 means the option was not used. The limit that counts during
    // validation is max_errors.
    int zap = 0;
    int max_errors = 999999999;
    int session = 0;
};

Settings opt;

void err(const char *format, ...) __attribute__((format(printf, 1, 2)));
void err(const char *format, ...)
{
    if (opt.suppress) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

[[noreturn]] void fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
void fail(const char *format, ...)
{
    // With -s the text is dropped but the exit still happens with status 1. std::exit runs no
    // logoff, so this may only be called before a logon has succeeded; later failures use err and
    // clean up in main.
    if (!opt.suppress) {
        va_list ap;
        va_start(ap, format);
        std::vfprintf(stderr, format, ap);
        va_end(ap);
    }
    std::exit(1);
}

void usage(const char *prog)
{
    std::printf("Usage: %s [options] -N <tablename> -C <compnr>\n", prog);
    static const char *const lines[] = {
        "Options:",
        " -C <compnr>      Validate tables in companies <compnr>. <compnr> may be:",
        "                  1. List of one or more company numbers: -C 112 113 ...",
        "                  2. Range of company numbers: -C 112-114",
        " -E <file>        Redirect error output to <file>",
        " -I <file>        Validate tables listed in file. Each line in the file must",
        "                  contain exactly one table name.",
        " -N <table names> Validate tables in list <table names>. For example:",
        "                  -N dbtst100 dbtst120",
        " -p <pack. comb>  Use package combination <pack. comb>",
        " -R <file>        Create report file",
        " -s               Suppress messages",
        " -u/-U            Print usage information",
        " -v/-V            Print version information",
        " -z <number>      Zap to the next table after <number> errors",
    };
    for (const char *l : lines) std::printf("%s\n", l);
}

// ---------------------------------------------------------------- report

void report(const char *table, int company, const char *kind, int number, const std::string &text)
{
    // Without -R there is no report file and the call does nothing, so callers need not test for
    // it.
    if (!opt.report) return;
    // An eight-character table name and a three-digit company fill 11 columns, as in
    // "dbtst100112". Without a table 11 blanks keep the following columns aligned.
    if (table) std::fprintf(opt.report, "%s%03d", table, company);
    else std::fprintf(opt.report, "           ");
    std::fprintf(opt.report, " %-6s %5d %s\n", kind, number, text.c_str());
    // Flushing per line keeps the lines written so far in the file if the run ends early.
    std::fflush(opt.report);
}

// ---------------------------------------------------------------- options

bool all_digits(const char *s)
{
    // The loop alone would accept an empty string, which has no character to fail on.
    if (!*s) return false;
    for (; *s; ++s)
        if (*s < '0' || *s > '9') return false;
    return true;
}

int company_of(const char *s)
{
    // Three digits at most gives 0 to 999 and keeps atoi far from overflow. "007" gives 7; "1000",
    // "-5" and an empty string give -1, which callers treat as invalid.
    if (!all_digits(s) || std::strlen(s) > 3) return -1;
    return std::atoi(s);
}

void add_range(const char *text, int low, int high)
{
    // An end that company_of refused arrives as -1 and is caught here, so callers pass its results
    // on unchecked. Both ends belong to the range: 112 to 114 adds 112, 113 and 114, and equal
    // ends add one company.
    if (low < 0 || high < 0 || high < low) fail("Error: Invalid company number range: '%s'\n", text);
    for (int c = low; c <= high; ++c) opt.companies.push_back(c);
}

// -C arguments from optarg on; returns the next argument index.
int parse_companies(int argc, char **argv, int at)
{
    bool first = true;
    // The first argument belongs to -C whatever it looks like. After it, an argument starting with
    // '-' is the next option and ends the list, except a lone "-", which is either part of a
    // spaced range or an error.
    while (at < argc && (first || argv[at][0] != '-' || std::strcmp(argv[at], "-") == 0)) {
        const char *a = argv[at];
        first = false;
        // A dash inside the argument makes it a range: in "112-114" the dash is at offset 3, so
        // low is "112" and the upper end starts right after the dash. A dash in front is no range
        // and falls through to the single number, which rejects it.
        if (const char *dash = std::strchr(a, '-'); dash && dash != a) {
            std::string low(a, size_t(dash - a));
            if (dash[1] == 0) {
                // "n-" then "m"
                if (at + 1 >= argc) fail("Error: Incomplete company number range: '%s -'\n", low.c_str());
                add_range(a, company_of(low.c_str()), company_of(argv[at + 1]));
                at += 2;
                continue;
            }
            add_range(a, company_of(low.c_str()), company_of(dash + 1));
            ++at;
            continue;
        }
        // The range written as three arguments, "112 - 114". The lone "-" is looked for one
        // argument ahead, before the current number is taken as a single company.
        if (at + 1 < argc && std::strcmp(argv[at + 1], "-") == 0) {
            if (at + 2 >= argc) fail("Error: Incomplete company number range: '%s -'\n", a);
            std::string text = std::string(a) + " - " + argv[at + 2];
            add_range(text.c_str(), company_of(a), company_of(argv[at + 2]));
            at += 3;
            continue;
        }
        int c = company_of(a);
        if (c < 0) fail("Error: Invalid company number specified: '%s'\n", a);
        opt.companies.push_back(c);
        ++at;
    }
    // Index of the first argument not used; main works out from it how far getopt has to be moved
    // on.
    return at;
}

void read_table_file(const char *path)
{
    FILE *f = std::fopen(path, "r");
    if (!f) fail("Error: Error reading file '%s' (errno %d)\n", path, errno);
    char line[64];
    while (std::fgets(line, sizeof line, f)) {
        size_t n = std::strlen(line);
        // A full buffer without a newline means that the line goes on. Reading on to its end keeps
        // the remainder from being taken as a further table name. The feof test excludes a short
        // last line that merely lacks its newline.
        if (n && line[n - 1] != '\n' && !std::feof(f)) {
            // a line past 63 characters is no table name: its rest is dropped
            int ch;
            while ((ch = std::fgetc(f)) != EOF && ch != '\n') {}
        }
        while (n && (line[n - 1] == '\n' || line[n - 1] == '\r' || line[n - 1] == ' ')) line[--n] = 0;
        // Lines that are empty after trimming are skipped. Whether a name is well formed is
        // decided later, in validateTables.
        if (n) opt.tables.push_back(line);
    }
    std::fclose(f);
}

// ---------------------------------------------------------------- values

int32_t be32(const unsigned char *p)
{
    // The bytes are widened to unsigned before the shift, because a first byte of 128 or more
    // shifted by 24 would not fit a signed int. FF FF FF FE gives -2.
    return int32_t((uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3]);
}

// State of one checked column during the scan of a table. The row query writes value, the checks
// set errors and kind for the current row, and checks loses bits as the scan goes on; a column
// whose checks reach 0 is no longer looked at.
struct Column {
    const DdColumn *dd = nullptr;
    int checks = 0;        // 1 filled check, 2 domain check
    int errors = 0;        // error bits of the current row
    int kind = 0;
    std::string value;     // the bytes of the current row
    // Compared by raw bytes, so two values that print alike but differ in padding count as
    // different.
    std::set<std::string> reported;   // faulty values whose rows are reported
};

// The length of a column covers its whole array: length 12 with 3 elements gives 4 bytes per
// element. An element count of 0 or less is treated as 1, which also avoids a division by zero.
int element_size(const DdColumn *c) { return c->length / (c->elements > 0 ? c->elements : 1); }
int element_count(const DdColumn *c) { return c->elements > 0 ? c->elements : 1; }

// One element of a column as text: bytes, enumerated values, integers,
// longs and dates in decimal, reals with "%lf", strings quoted over the
// full width (a string cut short by a zero byte is padded to it).
std::string element_text(const DdColumn *c, const unsigned char *p)
{
    char b[128];
    const int size = element_size(c);
    switch (c->type) {
    // A byte is signed and an enumerated value is not: the stored byte FF prints as -1 here and as
    // 255 for DD_ENUM.
    case DD_BYTE: std::snprintf(b, sizeof b, "%d", int(static_cast<signed char>(p[0]))); break;
    case DD_ENUM: std::snprintf(b, sizeof b, "%d", int(p[0])); break;
    // Two bytes, most significant first, with the sign taken from bit 15: FF FE is 65534 before
    // the cast and -2 after it.
    case DD_INT: std::snprintf(b, sizeof b, "%d", int(int16_t((p[0] << 8) | p[1]))); break;
    case DD_FLOAT: std::snprintf(b, sizeof b, "%lf", double(ldfloat(p))); break;
    case DD_DOUBLE: std::snprintf(b, sizeof b, "%lf", lddbl(p)); break;
    case DD_STRING:
    case DD_MBSTRING: {
        // "%.*s" reads no further than the width, terminated or not.
        std::string t(size_t(size) + 3, '\0');
        // The positive width pads on the left, so a four-byte field holding "ab" and a zero byte
        // comes out as '  ab' between its quotes.
        int n = std::snprintf(t.data(), t.size(), "'%*.*s'", size, size, reinterpret_cast<const char *>(p));
        // Cuts off the terminating zero, which would otherwise stay part of the string; a failed
        // format gives an empty text.
        t.resize(n > 0 ? std::min(size_t(n), t.size() - 1) : 0);
        return t;
    }
    default: {
        // longs, dates and the other numbers: the value's bytes, most
        // significant first, as far as the element has them
        uint32_t v = 0;
        // At most four bytes are used. Shorter elements stay unsigned, as no sign is extended: two
        // bytes FF FE give 65534. With four bytes the top bit is the sign.
        for (int i = 0; i < std::min(size, 4); ++i) v = (v << 8) | p[i];
        std::snprintf(b, sizeof b, "%d", size >= 4 ? int(int32_t(v)) : int(v));
        break;
    }
    }
    return b;
}

// A column's value as the report shows it; an array's elements inside
// brackets.
std::string sqlValidateGetValueString(const DdColumn *c, const unsigned char *p)
{
    const int n = element_count(c);
    // A single value is shown bare; three elements look like "[1, 2, 3]".
    if (n == 1) return element_text(c, p);
    std::string t = "[";
    for (int e = 0; e < n; ++e) {
        if (e) t += ", ";
        t += element_text(c, p + e * element_size(c));
    }
    return t + "]";
}

// The first failing check of one element (0 when it passes).
int check_element(const DdColumn *c, const unsigned char *p)
{
    // Decodes the stored bytes by type in the same way as element_text and bound_value; the three
    // have to agree, or the report and the key query would show or seek another value than the one
    // checked. Types without a case pass.
    switch (c->type) {
    case DD_BYTE: return vdb_dd_check_integer(c, static_cast<signed char>(p[0]));
    case DD_ENUM: return vdb_dd_check_integer(c, p[0]);
    case DD_INT: return vdb_dd_check_integer(c, int16_t((p[0] << 8) | p[1]));
    case DD_LONG: return vdb_dd_check_integer(c, be32(p));
    case DD_FLOAT: return vdb_dd_check_real(c, double(ldfloat(p)));
    case DD_DOUBLE: return vdb_dd_check_real(c, lddbl(p));
    case DD_STRING: return vdb_dd_check_str(c, p);
    case DD_MBSTRING: return vdb_dd_check_mbstr(c, p);
    case DD_DATE: return vdb_dd_check_date(c, be32(p));
    case DD_TIME:
    case DD_UTC: return vdb_dd_check_time(c, be32(p));
    default: return 0;
    }
}

int check_value(const Column &col, const unsigned char *p)
{
    // Gives the first failure whose check is switched on for the column. The caller must have made
    // sure that the value holds the full column length, as the elements are read without a further
    // test.
    const DdColumn *c = col.dd;
    for (int e = 0; e < element_count(c); ++e) {
        int k = check_element(c, p + e * element_size(c));
        // A failure of a switched-off check does not end the search: with checks 2, an unfilled
        // first element is passed over and a range error in the second is still found.
        if (k == FILL && !(col.checks & 1)) continue;
        if (k != 0 && k != FILL && !(col.checks & 2)) continue;
        if (k) return k;
    }
    return 0;
}

// ---------------------------------------------------------------- queries

// Result values arrive by name; each goes to the buffer bound to it.
struct Sink {
    // The name is that of the dictionary column, and the buffer belongs to the caller. Whoever
    // fills sinks must keep the buffers at their address as long as the query can still deliver
    // values.
    std::string name;
    std::string *buffer;
};
// One list serves whichever query is in use, so it is rebuilt before a query is parsed and again
// when the row scan resumes after a key query.
std::vector<Sink> sinks;
// Takes the values of names that no sink asks for, so that crt_var can give a usable handle for
// them too.
std::string scratch;

void *crt_var(const char *name, int, void **table, int *size, int)
{
    if (table) *table = nullptr;
    if (size) *size = 0;
    // The handle returned is the std::string itself; put_var casts it back, so the two must agree
    // on this type.
    for (Sink &s : sinks)
        if (name && s.name == name) return s.buffer;
    return &scratch;
}

void put_var(void *handle, const void *data, int, int length, const int *)
{
    // The length decides how much is copied, so zero bytes inside binary numbers are kept.
    if (handle && data && length > 0) static_cast<std::string *>(handle)->assign(static_cast<const char *>(data), size_t(length));
}

void query_error(int, const char *text)
{
    if (!opt.suppress) std::fprintf(stderr, "%s\n", text ? text : "");
}

void install_callbacks()
{
    // The casts hide the signatures from the compiler: changing the parameters of one of these
    // functions is not noticed here. main registers them before the first query is parsed.
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(query_error));
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(crt_var));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_var));
}

// The fetch: 0 with a row, 110 at the end, else the error.
int fetch(SqlQuery *q)
{
    // Cleared first, so that a code left by an earlier call is not taken for the result of this
    // fetch.
    vdb_errno = 0;
    if (sql_fetch(q) == 0) return 0;
    int e = vdb_errno;
    // A failed fetch with no code, 110 or 111 counts as the end of the rows. All three become 110,
    // so callers have one value to test for; other codes are passed on as they are.
    if (e == 0 || e == 110 || e == 111) {
        vdb_errno = 0;
        return 110;
    }
    return e;
}

// The primary key's columns (the parts of a combined key column).
std::vector<const DdColumn *> key_columns(const DdTable *t)
{
    std::vector<const DdColumn *> out;
    const DdKey *key = nullptr;
    // Key number 1 is preferred, and the first key in the list stands in when none has that
    // number. A table without keys or key parts gives an empty list, which makes report_rows do
    // without the key query.
    for (int i = 0; i < t->key_count; ++i)
        if (t->keys[i].number == 1) key = &t->keys[i];
    if (!key && t->key_count) key = &t->keys[0];
    if (!key || !key->parts) return out;
    // Both part lists end with a null pointer. The parts of a combined column are taken in its
    // place, since its own value is not bindable or readable as one.
    for (DdColumn **p = key->parts; *p; ++p) {
        if ((*p)->type == DD_COMBINED && (*p)->parts) {
            for (DdColumn **q = (*p)->parts; *q; ++q) out.push_back(*q);
        } else {
            out.push_back(*p);
        }
    }
    return out;
}

const char *part_of(const DdColumn *c)
{
    // Drops the part up to the first dot, "tab.col" giving "col", so the queries can put their
    // alias "a." in front. The result points into the dictionary name and is not a copy.
    const char *dot = std::strchr(c->name, '.');
    return dot ? dot + 1 : c->name;
}

// A value as a host variable of the key query: numbers as 32-bit values,
// reals as doubles, texts without their trailing blanks.
struct Bound {
    // Tells which member holds the value: 3 for l, 5 for d, 6 for the text in s, reached through
    // p.
    int kind;
    int length;
    int32_t l;
    double d;
    std::string s;
    // Left null by bound_value. It may only be set once the Bound has reached its final place,
    // because a short string can store its characters inside the object and they move with it.
    const char *p;
};

// One host variable carries one value, so arrays cannot be compared this way, and sets and
// combined columns are left out as well.
bool bindable(const DdColumn *c) { return element_count(c) == 1 && c->type != DD_SET && c->type != DD_COMBINED; }

Bound bound_value(const DdColumn *c, const unsigned char *p)
{
    Bound b{};
    switch (c->type) {
    case DD_BYTE: b.kind = 3; b.l = static_cast<signed char>(p[0]); break;
    case DD_ENUM: b.kind = 3; b.l = p[0]; break;
    case DD_INT: b.kind = 3; b.l = int16_t((p[0] << 8) | p[1]); break;
    case DD_FLOAT: b.kind = 5; b.d = double(ldfloat(p)); break;
    case DD_DOUBLE: b.kind = 5; b.d = lddbl(p); break;
    case DD_STRING:
    case DD_MBSTRING: {
        b.kind = 6;
        // strnlen stops at the column width, as a text that fills it has no terminating zero. "ab"
        // followed by two blanks is bound as "ab" with length 2, and an all-blank text as an empty
        // one.
        b.s.assign(reinterpret_cast<const char *>(p), strnlen(reinterpret_cast<const char *>(p), size_t(element_size(c))));
        while (!b.s.empty() && b.s.back() == ' ') b.s.pop_back();
        break;
    }
    default: b.kind = 3; b.l = be32(p); break;
    }
    // The text length after trimming, 8 bytes for a double, 4 for a 32-bit value.
    b.length = b.kind == 6 ? int(b.s.size()) : b.kind == 5 ? 8 : 4;
    return b;
}

// The outcome for one table in one company. validateOneTable fills it and validateTables prints
// the message.
struct TableRun {
    const char *table = nullptr;
    int company = 0;
    std::string message;
    int error_number = 0;
    // With a report file this counts the rows listed in it; without one it counts faulty column
    // values.
    int errors = 0;
    bool failed = false;
};

// All rows with the faulty values of this row, by their primary key.
void report_rows(TableRun &run, const DdTable *t, std::vector<Column> &cols, std::vector<Column *> &bad)
{
    // Selects the key and the faulty columns of the rows that share a faulty value, and writes a
    // report line per row. If that query cannot be built, bound or executed, one line with the
    // checked columns of the current row takes its place. The list of faulty columns must not be
    // empty.
    std::vector<const DdColumn *> keys = key_columns(t);
    bool buildable = !keys.empty();
    // One column that cannot be bound rules out the key query altogether, even if the others could
    // be.
    for (Column *c : bad)
        if (!bindable(c->dd)) buildable = false;
    SqlQuery *q = nullptr;
    // Sized here once and not changed afterwards, because sinks holds the addresses of the
    // strings.
    std::vector<std::string> key_values(keys.size()), bad_values(bad.size());
    std::vector<Bound> binds;
    if (buildable) {
        std::string text = "select   a." + std::string(part_of(keys[0]));
        for (size_t i = 1; i < keys.size(); ++i) text += ", a." + std::string(part_of(keys[i]));
        for (Column *c : bad) text += ", a." + std::string(part_of(c->dd));
        text += "\nfrom   " + std::string(t->name) + " a\nwhere  ";
        for (size_t i = 0; i < bad.size(); ++i) {
            if (i) text += "\nOR";
            // Only a placeholder goes into the text. Two faulty columns x and y give "( a.x = :v0
            // )" and "( a.y = :v1 )" joined by OR, and the number is the index in bad that is used
            // for binding below.
            text += "\t( a." + std::string(part_of(bad[i]->dd)) + " = :v" + std::to_string(i) + " )";
        }
        text += "\n\nhint array fetching   and array size 400   and buffer 50 rows ";
        // Takes the list away from the row query, whose entries validateOneTable puts back after
        // this call.
        sinks.clear();
        for (size_t i = 0; i < keys.size(); ++i) sinks.push_back({keys[i]->name, &key_values[i]});
        for (size_t i = 0; i < bad.size(); ++i) sinks.push_back({bad[i]->dd->name, &bad_values[i]});
        q = sql_parse(text.c_str(), opt.session, 0);
        for (size_t i = 0; q && i < bad.size(); ++i) {
            Bound b = bound_value(bad[i]->dd, reinterpret_cast<const unsigned char *>(bad[i]->value.data()));
            binds.push_back(b);
        }
        // A second loop, because adding to binds can move its entries. Addresses into it are taken
        // only when it has its final size, and it stays in scope until the query is closed.
        for (size_t i = 0; q && i < bad.size(); ++i) {
            Bound &b = binds[i];
            b.p = b.s.c_str();
            // A text is handed over as the address of the pointer to its characters, a number as
            // the address of the number itself.
            const void *v = b.kind == 6 ? static_cast<const void *>(&b.p) : b.kind == 5 ? static_cast<const void *>(&b.d)
                                                                                         : static_cast<const void *>(&b.l);
            std::string name = "v" + std::to_string(i);
            if (sql_bind_input(q, name.c_str(), b.kind, b.length, v) != 0) {
                // Clearing q also ends the loop and leads to the report without a key query.
                sql_close(q);
                q = nullptr;
            }
        }
        if (q && sql_exec(q, run.company) != 0) {
            sql_close(q);
            q = nullptr;
        }
    }
    // Later unfilled values of this column are no longer errors for check_value. Checks 3 becomes
    // 2 and the domain check goes on; 1 becomes 0 and the column is finished.
    for (Column *c : bad)
        if (c->errors & 1) c->checks &= ~1;
    if (!q) {
        std::string text;
        for (Column &c : cols) {
            if (!text.empty()) text += ", ";
            // a value that did not come whole reads as zero bytes past its end
            std::string v = c.value;
            if (int(v.size()) < c.dd->length) v.resize(size_t(c.dd->length), '\0');
            text += std::string(c.dd->name) + " = " +
                    sqlValidateGetValueString(c.dd, reinterpret_cast<const unsigned char *>(v.data()));
        }
        report(run.table, run.company, kind_name(bad[0]->kind), 205, text);
        ++run.errors;
        return;
    }
    vdb_mess(21, 0, "Updating report ... ");
    int reported = 0;
    // The limit is shared with the row scan and is tested before the fetch, so a value found in
    // very many rows cannot push the report past it.
    while (run.errors < opt.max_errors && fetch(q) == 0) {
        std::string text = "{";
        for (size_t i = 0; i < keys.size(); ++i) {
            if (i) text += ", ";
            // A key value that did not arrive whole is not decoded, and its place between the
            // commas stays empty.
            if (int(key_values[i].size()) >= keys[i]->length)
                text += sqlValidateGetValueString(keys[i], reinterpret_cast<const unsigned char *>(key_values[i].data()));
        }
        text += "}";
        int kind = 0;
        for (size_t i = 0; i < bad.size(); ++i) {
            // Decoding a shorter value would read past the end of its buffer.
            if (int(bad_values[i].size()) < bad[i]->dd->length) continue;
            const auto *p = reinterpret_cast<const unsigned char *>(bad_values[i].data());
            int k = 0;
            // The OR matches a row on one faulty column while its other columns may be good or
            // hold a different fault, so the values are checked anew. check_element is used and
            // not check_value, as the filled bit of these columns may just have been cleared.
            for (int e = 0; !k && e < element_count(bad[i]->dd); ++e)
                k = check_element(bad[i]->dd, p + e * element_size(bad[i]->dd));
            if (!k) continue;
            // The line carries the kind of its first faulty column, although it lists the values
            // of the others too.
            if (!kind) kind = k;
            text += ", " + std::string(bad[i]->dd->name) + " = " + sqlValidateGetValueString(bad[i]->dd, p);
        }
        if (!kind) continue;
        report(run.table, run.company, kind_name(kind), 205, text);
        ++run.errors;
        ++reported;
    }
    sql_close(q);
    vdb_mess(21, 1, "%d errors reported", reported);
}

bool validateOneTable(TableRun &run)
{
    // Returns true when the table has no errors or needs no check, and false for errors in the
    // data as well as for a failed query. The message left in run tells these apart.
    const DdTable *t = ddtable(run.table);
    if (!t) {
        run.error_number = vdb_errno;
        run.message = "Unknown table '" + std::string(run.table) + "'";
        report(run.table, run.company, "Error", run.error_number, run.message);
        return false;
    }
    // When the table of company 112 is mapped to company 100, the physical number is 100 and
    // differs from 112. Such a table has no rows of its own here, so it counts as OK unread.
    if (compnrLogicToPhysic(compnrGetCompnrData(run.table), run.company) != run.company) {
        run.message = "No checks needed for logical (mapped) tables";
        report(run.table, run.company, "OK", 214, run.message);
        return true;
    }
    std::vector<Column> cols;
    for (int i = 0; i < t->column_count; ++i) {
        const DdColumn *c = &t->columns[i];
        if (c->type == DD_COMBINED || (c->flags & DD_F_HIDDEN)) continue;
        // A required column gets 1, one with domain constraints 2, one with both 3. Columns with
        // neither are not even selected, which keeps the rows small.
        int checks = ((c->flags & DD_F_REQUIRED) ? 1 : 0) | (vdb_dd_column_has_domain_constraints(c) ? 2 : 0);
        if (!checks) continue;
        Column col;
        col.dd = c;
        col.checks = checks;
        cols.push_back(std::move(col));
    }
    if (cols.empty()) {
        run.message = "No domain checks needed";
        report(run.table, run.company, "OK", 0, run.message);
        return true;
    }
    vdb_mess(12, 0, "        ");
    std::string text = "select";
    for (size_t i = 0; i < cols.size(); ++i) text += std::string(i ? "," : "") + " a." + part_of(cols[i].dd);
    text += "\nfrom   " + std::string(t->name) + " a";
    text += "\nhint all rows and array fetching   and array size 400   and buffer 200 rows ";
    sinks.clear();
    // cols is complete at this point and must not grow from here on: sinks points to its value
    // strings, and bad later points to its elements.
    for (Column &c : cols) sinks.push_back({c.dd->name, &c.value});
    SqlQuery *q = sql_parse(text.c_str(), opt.session, 0);
    if (!q || sql_exec(q, run.company) != 0) {
        // Saved before sql_close, which could change vdb_errno.
        run.error_number = vdb_errno;
        if (q) sql_close(q);
        run.message = "SQL prepare failed";
        report(run.table, run.company, "Error", run.error_number, run.message);
        return false;
    }
    int count = 0;
    // Set by the first fetch, which does take place: at least one column has checks, no errors are
    // counted yet, and main keeps max_errors at 1 or more.
    int rc;
    auto active = [&] {
        for (const Column &c : cols)
            if (c.checks) return true;
        return false;
    };
    // The fetch comes last in the condition, so that no row is taken from the query and then left
    // out of the count.
    while (active() && run.errors < opt.max_errors && (rc = fetch(q)) == 0) {
        ++count;
        // The first test also protects the modulo from a rate of zero.
        if (vdb_counter_rate > 0 && count % vdb_counter_rate == 0) counter(count);
        std::vector<Column *> bad;
        for (Column &c : cols) {
            c.errors = 0;
            if (!c.checks || int(c.value.size()) < c.dd->length) continue;
            // The key query for this value has already listed its rows; a second one would repeat
            // them.
            if (c.reported.count(c.value)) continue;
            int k = check_value(c, reinterpret_cast<const unsigned char *>(c.value.data()));
            if (!k) continue;
            c.kind = k;
            c.errors = k == FILL ? 1 : 2;
            bad.push_back(&c);
        }
        if (bad.empty()) continue;
        counter(count);
        for (Column *c : bad) {
            char line[256];
            // Exactly one of the two error bits is set, so one of the last two texts is empty. A
            // longer line is cut at 255 characters.
            std::snprintf(line, sizeof line, "Error: Column %s, Domain %s: %s%s", c->dd->name,
                          c->dd->domain ? c->dd->domain->name : "", (c->errors & 1) ? "FILL" : "",
                          (c->errors & 2) ? kind_name(c->kind) : "");
            vdb_mess(21, 1, "%s", line);
            report(run.table, run.company, kind_name(c->kind), 205, line);
            // Without a report a column is dropped after its first faulty value, so it adds at
            // most one error. Once the last column is dropped, active() ends the checks.
            if (!opt.report) c->checks = 0;
        }
        if (opt.report) {
            // the rows of these values are listed now; later rows with them are not again
            report_rows(run, t, cols, bad);
            for (Column *c : bad) c->reported.insert(c->value);
        } else {
            // Columns are counted, not rows: a row with two faulty columns adds 2.
            run.errors += int(bad.size());
        }
        vdb_mess(12, 0, "        ");
        counter(count);
        // the key query used the value buffers' names: the row query's again
        sinks.clear();
        for (Column &c : cols) sinks.push_back({c.dd->name, &c.value});
    }
    // rows not read because the checks ended early are counted without checks
    if (!active() || run.errors >= opt.max_errors) {
        while ((rc = fetch(q)) == 0) ++count;
    }
    counter(count);
    sql_close(q);
    if (rc != 110) {
        run.error_number = rc;
        if (rc == 506) {
            run.message = "Table does not exist";
        } else {
            run.message = "SQL fetch failed";
        }
        report(run.table, run.company, "Error", rc, run.message);
        return false;
    }
    // The limit is tested first, so it gives the message when both conditions hold.
    if (run.errors >= opt.max_errors) run.message = "error limit exceeded, skipped to the next table";
    else if (!active()) run.message = "all errors reported, skipped to the next table";
    // The faulty values have their own report lines by now, so no closing OK line is written.
    if (run.errors) return false;
    report(run.table, run.company, "OK", run.error_number, run.message);
    return true;
}

bool validateTables()
{
    vdb_mess(0, 1, "Table       Rows     Messages");
    vdb_mess(0, 1, "----------- -------- ----------------------------------------");
    bool ok = true;
    for (const std::string &name : opt.tables) {
        std::string table = name;
        int own = -1;
        bool valid = name.size() == 8;
        // An 11-character name carries its company: "dbtst100112" is table dbtst100 in company
        // 112. Other lengths than 8 and 11 are invalid.
        if (name.size() == 11) {
            own = company_of(name.substr(8).c_str());
            valid = own >= 0;
            table = name.substr(0, 8);
        }
        // A bad name or a failed table makes the result false, but the remaining tables are still
        // validated.
        if (!valid) {
            vdb_mess(0, 1, "Invalid table name '%s'", name.c_str());
            report(nullptr, 0, "Error", 0, "Invalid table name '" + name + "'");
            ok = false;
            continue;
        }
        // A company in the name takes the place of the -C list for this table.
        std::vector<int> companies = own >= 0 ? std::vector<int>{own} : opt.companies;
        for (int company : companies) {
            vdb_mess(0, 0, "%s%03d", table.c_str(), company);
            TableRun run;
            // Points into the local string, which outlives the loop over the companies.
            run.table = table.c_str();
            run.company = company;
            if (!validateOneTable(run)) ok = false;
            vdb_mess(21, 1, "%s", run.message.c_str());
        }
    }
    return ok;
}

void load_resources()
{
    al_add_resources(validate_resources);
    std::string path = std::string("@") + get_vse() + "/lib/defaults/db_resource";
    al_load_specified_res(path.c_str(), validate_resources);
    // Loaded after the general file and into the same variables; an unset or empty USR_DBC_RES
    // skips it.
    if (const char *usr = std::getenv("USR_DBC_RES"); usr && *usr)
        al_load_specified_res((std::string("@") + usr).c_str(), validate_resources);
}

}  // namespace

int main(int argc, char **argv)
{
    vdb_set_progname(argv[0]);
    const char *prog = vdb_progname();
    const char *report_file = nullptr;
    const char *pack = nullptr;
    const char *zap = nullptr;
    bool have_tables = false;
    // Keeps getopt from printing its own message; an unknown option or a missing argument ends in
    // the usage text with status 1.
    opterr = 0;
    int c;
    while ((c = getopt(argc, argv, "C:E:I:N:p:R:suUvVz:")) != -1) {
        switch (c) {
        case 'N':
            have_tables = true;
            // optarg is only the first name. The ones after it are taken by hand up to the next
            // argument starting with '-', moving optind past them.
            opt.tables.push_back(optarg);
            while (optind < argc && argv[optind][0] != '-') opt.tables.push_back(argv[optind++]);
            break;
        case 'I': have_tables = true; read_table_file(optarg); break;
        case 'C': {
            // optarg (also when joined to -C) and the arguments after it
            std::vector<char *> list{optarg};
            for (int i = optind; i < argc; ++i) list.push_back(argv[i]);
            // Index 0 of the list is optarg, which getopt has already passed, hence the 1 taken
            // off. For "-C 112 113 -s" the list has three entries, parse_companies returns 2 and
            // optind moves on by 1.
            optind += parse_companies(int(list.size()), list.data(), 0) - 1;
            break;
        }
        case 'R': report_file = optarg; break;
        case 'E':
            if (HAL_redirect('e', optarg) != 0) fail("Error: failed to redirect error ouput to '%s' (errno %d)\n", optarg, errno);
            break;
        case 'p': pack = optarg; break;
        // Works from here on: a failure in an option placed before -s is still printed.
        case 's': opt.suppress = true; vdb_mess_suppress(); break;
        case 'z': zap = optarg; break;
        case 'v': case 'V': print_version(0); return 0;
        case 'u': case 'U': usage(prog); return 0;
        default: usage(prog); return 1;
        }
    }
    if (zap) {
        // Nine digits at most, so that atoi cannot overflow. Zero is refused, since in opt.zap it
        // stands for no limit given.
        if (!all_digits(zap) || std::strlen(zap) > 9 || std::atoi(zap) <= 0) fail("Illegal argument '%s' for -z option\n", zap);
        opt.zap = std::atoi(zap);
    }
    // The second test catches a list file without a single name in it.
    if (!have_tables || opt.tables.empty()) fail("Error: No table specified. Use -N to specify a table.\n");
    bool need_companies = false;
    // Names of 11 characters bring their own company, so -C may be missing if there are no others.
    for (const std::string &t : opt.tables)
        if (t.size() != 11) need_companies = true;
    if (need_companies && opt.companies.empty())
        fail("Error: No company number specified. Use -C to specify a company number.\n");
    if (report_file) {
        // An existing report is emptied. It is opened before the logon, so that an unwritable path
        // ends the program while there is nothing to undo.
        opt.report = std::fopen(report_file, "wt+");
        if (!opt.report) fail("Cannot create file '%s' (errno %d)\n", report_file, errno);
    }
    if (vdb_init_api(prog, "1", 0, nullptr) != 0) fail("Error: Failed to initialize VDB API\n");
    if (pack) {
        if (std::strlen(pack) > 8) fail("Error: package combination name '%s' exceeds maximum length (%d)\n", pack, 8);
        std::snprintf(user_info.pacc, sizeof user_info.pacc, "%s", pack);
    }
    load_resources();
    // Must follow load_resources, which can change the value.
    opt.max_errors = vdb_max_errors_per_table > 0 ? vdb_max_errors_per_table : 999999999;
    // The smaller limit wins: with a resource value of 100, -z 500 leaves 100 and -z 10 gives 10.
    if (opt.zap > 0 && opt.zap < opt.max_errors) opt.max_errors = opt.zap;
    install_callbacks();
    if (vdb_logon("vdbvalidate") != 0) fail("Error: Failed to logon to VDB (vdb_errno=%d)\n", vdb_errno);
    opt.session = vdb_start_session("vdbvalidate");
    // The logon has succeeded by now, so the logoff has to be done before leaving and fail cannot
    // be used.
    if (opt.session <= 0) {
        err("Error: Failed to start VDB session (vdb_errno=%d)\n", vdb_errno);
        if (vdb_logoff() != 0) err("Error: Failed to logoff from VDB (vdb_errno=%d)\n", vdb_errno);
        return 1;
    }
    bool ok = validateTables();
    if (opt.report) std::fclose(opt.report);
    int status = ok ? 0 : 1;
    // Session first, then logoff, the reverse of the start. A failure to stop the session does not
    // skip the logoff, and either failure sets status 1 even if the tables were in order.
    if (vdb_stop_session(opt.session) != 0) {
        err("Error: Failed to stop VDB session (vdb_errno=%d)\n", vdb_errno);
        status = 1;
    }
    if (vdb_logoff() != 0) {
        err("Error: Failed to logoff from VDB (vdb_errno %d)\n", vdb_errno);
        status = 1;
    }
    return status;
}
