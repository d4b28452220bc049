// drvtest: runs a test script against the database client and through it
// against a driver. Each script line names a table, a row, table or
// database action, its argument and the errors that are acceptable; "="
// lines assign values into the row before the action, "c" lines give the
// values expected afterwards. Every step and its outcome go to "commlog" so
// that a run can be compared with an earlier one. With -D and -P the
// program prints the dictionary and the domains of the standard test table
// in the dictionary dump format instead.
//
// The exit status tells a run whose steps all passed (0) from one with a
// failed step, a failed check, an unreadable script, a refused option, a
// failed open or a failed shell command (1).
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "vdb_tools/vdb_tools.h"

namespace {

// Appears in the usage text and as the :RELE: line of the printed dictionary, so changing it
// changes that dump too.
constexpr const char *kRelease = "6.3";
// Size of the sessions array; run() refuses higher numbers before step() indexes the array with
// them.
constexpr int kMaxSessions = 16;        // #0 .. #15
constexpr int kMaxCursors = 300;        // per session
constexpr const char *kLogName = "commlog";

struct ErrorName {
    int number;
    const char *name;
};

// Searched in both directions: error_name turns a number into its name for the log, parse_error
// turns the name after -E into its number. A name changed here therefore also changes what scripts
// may write.
constexpr ErrorName kErrorNames[] = {
    {100, "DUPL"}, {101, "NOTOPEN"}, {102, "BADARG"}, {103, "BADKEY"}, {106, "NOTEXCL"}, {107, "LOCKED"},
    {108, "KEXISTS"}, {110, "ENDFILE"}, {111, "NOREC"}, {112, "NOCURR"}, {113, "FLOCKED"}, {201, "ROW_CHANGED"},
    {202, "DB_LOCKED"}, {203, "TRANSACTION_IS_ON"}, {204, "READONLY"}, {205, "NOT_IN_RANGE"}, {206, "NOT_LOCKED"},
    {207, "AUDIT"}, {208, "NO_PERMISSION"}, {209, "MIRROR"}, {210, "MLOCKED"}, {502, "VDB_ON"}, {503, "BAD_ADRS"},
    {504, "BAD_FLD"}, {505, "NO_SERVER"}, {506, "NO_TABLE"}, {507, "TABLE_EXIST"}, {508, "NOT_ON"},
    {509, "BAD_CURSOR"}, {510, "DB_NOT_ON"}, {511, "WRONG_VERSION"}, {512, "DD_CORRUPT"}, {513, "NO_DD"},
    {514, "SECURITY"}, {516, "UPD_SEGM"}, {517, "DELAYED"}, {518, "NO_SESSION"}, {519, "NO_COMPNR"},
    {522, "DB_CONNECT_LOST"}, {600, "REFERENCE"}, {601, "REF_LOCKED"}, {602, "UNDEF_REF"}, {604, "REF_UPDATE"},
    {605, "REF_EXISTS"}, {606, "REF_NOT_EXISTS"}, {607, "NO_REFTBL"}, {608, "NO_REFCNT"}, {609, "UPD_REFCNT"},
    {850, "ABORT"},
};

// Numbers outside the table come back as decimal text, so 100 gives "DUPL" while 0 and the -1 set
// by step() give "0" and "-1".
std::string error_name(int e)
{
    for (const auto &n : kErrorNames)
        if (n.number == e) return n.name;
    return std::to_string(e);
}

// ---------------------------------------------------------------- the log

FILE *commlog = nullptr;

void logp(const char *format, ...) __attribute__((format(printf, 1, 2)));
void logp(const char *format, ...)
{
    // Does nothing while the log is not open, so callers need no test of their own. The format
    // attribute on the declaration lets the compiler check the arguments as it does for printf.
    if (!commlog) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(commlog, format, ap);
    va_end(ap);
}

// ---------------------------------------------------------------- test dictionary and domains

void print_test_dd(const std::string &t)
{
    // For "aavdb000" the domains get the prefix "aavdb" and the reference counter domain the
    // prefix "aa". print_test_domains must cut the name in the same way, or the dictionary refers
    // to domains that are never printed.
    std::string p5 = t.substr(0, 5), p2 = t.substr(0, 2);
    static const char *const cols[] = {"byte", "int", "float", "long", "string", "date", "double"};
    static const char *const doms[] = {"byte", "integer", "float", "long", "str20", "datm", "double"};
    // Pads the column to 8 characters, so an 8-letter table gives 17 per name ("aavdb000.int
    // "). Names of that fixed width can follow each other without a separator in the lists below.
    auto name17 = [&](const char *c) {
        char b[32];
        std::snprintf(b, sizeof b, "%s.%-8s", t.c_str(), c);
        return std::string(b);
    };
    std::printf(":RELE:%s\n:DESC:Database Test File \n", kRelease);
    for (int i = 0; i < 7; ++i) std::printf("F\n:NAME:%s.%s\n:DOMA:%s.%s\n", t.c_str(), cols[i], p5.c_str(), doms[i]);
    for (const char *c : {"Refcntd", "Refcntu"}) std::printf("F\n:NAME:%s.%s\n:DOMA:%sRefcnt\n", t.c_str(), c, p2.c_str());
    for (int i = 0; i < 7; ++i) {
        std::printf("I\n:IDNO:%03d\n:KEYF:%s\n:ACTI:1\n", i + 1, name17(cols[i]).c_str());
        // Positions 4 and 5 are the string and date columns, so indices 005 and 006 carry the
        // :DUPL: line.
        if (i == 4 || i == 5) std::printf(":DUPL:1\n");
    }
    std::printf("I\n:IDNO:008\n:KEYF:");
    // Index 008 is built from several columns in this order: byte, double, string, date, float.
    // The numbers are positions in cols, so reordering that array changes the index.
    for (int i : {0, 6, 4, 5, 2}) std::printf("%s", name17(cols[i]).c_str());
    std::printf("\n:ACTI:1\nL\n:RELA:");
    for (const char *c : cols) std::printf("%s", name17(c).c_str());
    std::printf("\n");
}

void print_test_domains(const std::string &t)
{
    std::string p5 = t.substr(0, 5), p2 = t.substr(0, 2);
    std::printf("D\n:NAME:%sRefcnt\n:TYPE:l\n", p2.c_str());
    struct Dom {
        const char *name, *lines;
    };
    // These names must stay equal to the doms list in print_test_dd, which refers to them with the
    // same five-letter prefix.
    static const Dom doms[] = {
        {"byte", ":TYPE:b\n:DIGV:3\n"},
        {"integer", ":TYPE:i\n:DIGV:6\n"},
        {"float", ":TYPE:f\n:DIGV:4\n:DIGA:2\n:DIVF:1\n"},
        {"long", ":TYPE:l\n:DIGV:11\n"},
        {"str20", ":TYPE:s\n:CLEN:20\n"},
        {"datm", ":TYPE:t\n:DIGV:8\n:HELP:414\n"},
        {"double", ":TYPE:d\n:DIGV:9\n:DIGA:6\n:DIVF:1\n"},
    };
    for (const auto &d : doms) std::printf("D\n:NAME:%s.%s\n%s", p5.c_str(), d.name, d.lines);
}

void usage()
{
    std::printf("\nUsage of drvtest%s : ", kRelease);
    std::printf("\nOption -u, -U or -? prints this text.");
    std::printf("\nSyntax: ");
    std::printf("\n\tdrvtest%s [<command file>] [<cust no>]", kRelease);
    std::printf("\n\tdefaults     <commands>       <000>");
    std::printf("\n\n\tdrvtest%s -D [<table name>] prints test dd file to stdout.", kRelease);
    std::printf("\n\tdefault:          <vdb000>");
    std::printf("\n\n\tdrvtest%s -P prints test dvdb.pd file to stdout.", kRelease);
    std::printf("\n");
}

// ---------------------------------------------------------------- sessions and cursors

struct TestCursor {
    // Table, company and number together identify a cursor within its session; cursor_for compares
    // all three before it opens a new one.
    std::string table;
    int company = 0;
    int number = 0;
    DbCursor *cursor = nullptr;
    DdTable *dd = nullptr;
    // All three hold one whole record. The client is given the address of row's storage at open,
    // and vdb_exec_row receives no buffer, so row must keep its size and storage while the cursor
    // is open. saved serves the -s and -l options, expected the checks.
    std::vector<unsigned char> row, saved, expected;
};

// Owns its cursors through plain pointers; they are released in close_cursor, so an entry must not
// be dropped from the vector in another way.
struct Session {
    int id = 0;    // the client's session, 0 while not started
    std::vector<TestCursor *> cursors;
};

Session sessions[kMaxSessions];

// Needs a valid index. The client's cursor is closed before the delete, because the delete frees
// the row buffer that was handed over at open. Later cursors move down by one place.
void close_cursor(Session &s, size_t i)
{
    TestCursor *c = s.cursors[i];
    if (c->cursor) vdb_close(c->cursor);
    delete c;
    s.cursors.erase(s.cursors.begin() + long(i));
}

void stop_session(Session &s)
{
    while (!s.cursors.empty()) close_cursor(s, s.cursors.size() - 1);
    // The cursors are already closed at this point. A session that was never started has id 0 and
    // is skipped, so main can call this for each slot; resetting id lets a later step start the
    // session afresh.
    if (s.id > 0) vdb_stop_session(s.id);
    s.id = 0;
}

// ---------------------------------------------------------------- action words

struct VariantWord {
    // Positions count from 1 as in at(), and a position of 0 switches its test off.
    char first;
    int pos2;      // position of the second letter tested (0 none)
    char second;
    int pos3;
    char third;
    int variant;   // position of the variant character
    int codes[4];  // plain, "*", "#", "%"
};

// Each row tests one to three letters and then looks at the variant character. "NEXT#" has N at 1,
// X at 3 and "#" at 5, which gives 33; plain "NEXT" gives 5. Where a variant has no code of its
// own the row repeats another one, as 21 does for "D.L" with "*".
constexpr VariantWord kVariantWords[] = {
    {'F', 0, 0, 0, 0, 6, {1, 2, 31, 51}},      {'L', 2, 'A', 0, 0, 5, {3, 4, 32, 52}},
    {'N', 3, 'X', 0, 0, 5, {5, 6, 33, 53}},    {'P', 0, 0, 0, 0, 5, {7, 8, 34, 54}},
    {'G', 2, 'R', 0, 0, 6, {9, 10, 35, 55}},   {'G', 2, 'T', 0, 0, 5, {11, 12, 36, 56}},
    {'E', 3, 'U', 0, 0, 6, {13, 14, 37, 57}},  {'C', 2, 'U', 0, 0, 5, {15, 16, 38, 15}},
    {'L', 2, 'E', 3, 'S', 5, {17, 18, 39, 59}}, {'E', 3, 'L', 0, 0, 5, {19, 20, 40, 60}},
    {'D', 3, 'L', 0, 0, 4, {21, 21, 41, 61}},  {'I', 0, 0, 0, 0, 4, {22, 22, 22, 62}},
    {'U', 2, 'P', 0, 0, 4, {23, 23, 42, 63}},
};

// Words without variants. Their codes overlap with those above, for instance 1 and 2, so a code
// has a meaning only together with the kind letter that selects the client call in step().
struct PlainWord {
    char first;
    int pos2;
    char second;   // 0: any
    int pos3;
    char third;    // 0: any
    int code;
};

// The first match wins, so narrower rows must stand before wider ones: C-L-T before C-L, C-R-I
// before C-R, L-D-S before L-D, and R-O before the row that takes any word with R.
constexpr PlainWord kPlainWords[] = {
    {'A', 5, 'T', 0, 0, 3},   {'C', 2, 'H', 0, 0, 3},   {'C', 2, 'L', 3, 'T', 5}, {'C', 2, 'L', 0, 0, 9},
    {'C', 2, 'O', 0, 0, 1},   {'C', 2, 'R', 3, 'I', 1}, {'C', 2, 'R', 0, 0, 4},   {'D', 3, 'T', 0, 0, 6},
    {'D', 3, 'I', 0, 0, 2},   {'L', 2, 'D', 3, 'S', 11}, {'L', 2, 'D', 0, 0, 12}, {'L', 2, 'O', 0, 0, 7},
    {'N', 3, 'R', 0, 0, 8},   {'R', 2, 'O', 0, 0, 43},  {'R', 0, 0, 0, 0, 2},     {'S', 0, 0, 0, 0, 13},
    {'T', 2, 'N', 3, 'A', 5},
};

// A position past the end yields NUL. A short word thus fails a letter test instead of reading out
// of bounds, and a missing variant character selects the plain code.
char at(const std::string &w, int pos) { return pos >= 1 && size_t(pos) <= w.size() ? w[size_t(pos) - 1] : '\0'; }

// The client's action code of an action word (the command word without
// its kind letter), 0 when none matches.
int action_code(const std::string &w)
{
    for (const auto &v : kVariantWords) {
        if (at(w, 1) != v.first || (v.pos2 && at(w, v.pos2) != v.second) || (v.pos3 && at(w, v.pos3) != v.third))
            continue;
        // Any character other than the three marks, including none at all, counts as plain.
        char c = at(w, v.variant);
        return v.codes[c == '*' ? 1 : c == '#' ? 2 : c == '%' ? 3 : 0];
    }
    for (const auto &p : kPlainWords) {
        if (at(w, 1) != p.first || (p.pos2 && p.second && at(w, p.pos2) != p.second) ||
            (p.pos3 && p.third && at(w, p.pos3) != p.third))
            continue;
        return p.code;
    }
    // The message goes to the terminal, not to the log, and step() still passes the 0 on to the
    // client call.
    std::printf("\nWrong command in command file : %s", w.c_str());
    return 0;
}

// ---------------------------------------------------------------- values

int element_size(const DdColumn *c) { return c->elements > 1 ? c->length / c->elements : c->length; }

bool is_text(const DdColumn *c) { return c->type == DD_STRING || c->type == DD_MBSTRING; }

// The value text of an assignment with its escapes resolved.
std::string unescape(const std::string &v)
{
    std::string o;
    for (size_t i = 0; i < v.size(); ++i) {
        // A backslash that ends the text has nothing to escape and is kept as it is.
        if (v[i] != '\\' || i + 1 >= v.size()) {
            o += v[i];
            continue;
        }
        char n = v[++i];
        switch (n) {
        case '\'': o += '\''; break;
        case '\\': o += '\\'; break;
        case 'b': o += '\b'; break;
        case 'f': o += '\f'; break;
        case 'n': o += '\n'; break;
        case 'r': o += '\r'; break;
        case 't': o += '\t'; break;
        default:
            if (n >= '0' && n <= '7') {
                int x = 0, k = 0;
                // Takes up to three octal digits: "\101" gives 1*64 + 0*8 + 1 = 65, the letter A.
                // The loop ends one place past the last digit, so i steps back once for the outer
                // loop to advance again.
                for (; k < 3 && i < v.size() && v[i] >= '0' && v[i] <= '7'; ++k, ++i) x = x * 8 + (v[i] - '0');
                --i;
                o += char(x & 0xff);
            } else {
                // An unknown escape becomes a question mark and the rest of the text is still
                // converted.
                std::printf("\nIllegal input character.\n");
                o += '?';
            }
        }
    }
    return o;
}

// Writes the low size bytes with the highest first, so 300 in two bytes becomes 01 2C. Higher
// bytes of a value that does not fit are dropped without notice.
void store_be(unsigned char *p, int size, int64_t v)
{
    for (int i = size - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v & 0xff);
}

int64_t load_be(const unsigned char *p, int size)
{
    uint64_t u = 0;
    for (int i = 0; i < size; ++i) u = (u << 8) | p[i];
    // Extends the sign of a short number: the two bytes FF FE give 0xFFFE, and filling the upper
    // 48 bits makes that -2. Eight bytes must be left out, since a shift by 64 is undefined.
    if (size < 8 && (p[0] & 0x80)) u |= ~uint64_t(0) << (size * 8);
    return static_cast<int64_t>(u);
}

// One element of a column from a value text, cut to the element's storage.
void put_element(const DdColumn *c, unsigned char *p, const std::string &value)
{
    int size = element_size(c);
    if (size <= 0) return;
    switch (c->type) {
    case DD_FLOAT:
        // An element narrower than the number's storage is left untouched rather than written past
        // its end. Text that is no number is stored as 0, as strtof defines it.
        if (size >= 4) stfloat(std::strtof(value.c_str(), nullptr), p);
        break;
    case DD_DOUBLE:
        if (size >= 8) stdbl(std::strtod(value.c_str(), nullptr), p);
        break;
    case DD_STRING:
    case DD_MBSTRING: {
        // Longer text is cut and shorter text filled with blanks; no terminating NUL is stored.
        // Every reader must therefore go by the element size.
        size_t n = std::min(value.size(), size_t(size));
        std::memcpy(p, value.data(), n);
        std::memset(p + n, ' ', size_t(size) - n);
        break;
    }
    default:
        // Every remaining type, dates included, is read as a decimal integer and stored
        // big-endian.
        store_be(p, std::min(size, 8), std::strtoll(value.c_str(), nullptr, 10));
    }
}

// The value of one element as the log shows it.
std::string show_element(const DdColumn *c, const unsigned char *p)
{
    char b[128];
    int size = element_size(c);
    switch (c->type) {
    case DD_FLOAT: std::snprintf(b, sizeof b, "<%f>", double(ldfloat(p))); break;
    case DD_DOUBLE: std::snprintf(b, sizeof b, "<%15f>", lddbl(p)); break;
    case DD_STRING:
    case DD_MBSTRING: {
        // Shows at most 25 characters. The precision is needed as well as the width, because the
        // stored text has no NUL at which printf could stop.
        int n = std::min(size, 25);
        std::snprintf(b, sizeof b, "'%-*.*s'", n, n, reinterpret_cast<const char *>(p));
        break;
    }
    case DD_LONG:
        // 4-byte columns are 32-bit numbers on every platform
        std::snprintf(b, sizeof b, "<%ld>", static_cast<long>(static_cast<int32_t>(load_be(p, 4))));
        break;
    default: std::snprintf(b, sizeof b, "<%d>", static_cast<int32_t>(load_be(p, std::min(size, 4))));
    }
    return b;
}

// Result of find_target; element counts from 0, unlike the index written in the script.
struct Target {
    const DdColumn *column = nullptr;
    int element = -1;   // -1: the whole column
};

// "table.column" or "table.column[i]" (i from 1) of the cursor's table.
bool find_target(const TestCursor &c, const std::string &name, Target *t)
{
    std::string base = name;
    int index = -1;
    size_t lb = name.find('[');
    if (lb != std::string::npos) {
        base = name.substr(0, lb);
        // atoi stops at the closing bracket, so "[3]" yields 3.
        index = std::atoi(name.c_str() + lb + 1);
    }
    size_t dot = base.find('.');
    if (dot == std::string::npos) return false;
    // Only the part behind the dot is looked up; the table part just has to be there.
    const DdColumn *col = ddcolumn_by_ddtable(c.dd, base.c_str() + dot + 1);
    // A combined column is refused here, and print_row leaves it out as well.
    if (!col || col->type == DD_COMBINED) return false;
    t->column = col;
    // In a column of five elements "[3]" becomes element 2. No index, or one outside 1 to 5,
    // leaves -1 and addresses the whole column.
    t->element = index >= 1 && index <= col->elements ? index - 1 : -1;
    return true;
}

// An "=" or "c" line: the column name, its operator and the value.
bool parse_assignment(const std::string &line, std::string *name, std::string *value)
{
    // Starts at 1 to pass the line's kind character. In "=aavdb000.int= 42" the name ends at the
    // second "=", and the value becomes "42".
    size_t i = 1;
    while (i < line.size() && line[i] != '=' && line[i] != ' ' && line[i] != '<' && line[i] != '>' && line[i] != '!')
        ++i;
    *name = line.substr(1, i - 1);
    // The "=" must follow the name directly: a blank or a comparison sign also ends the name and
    // is refused here.
    if (i >= line.size() || line[i] != '=') {
        std::printf("\nWrong operand in assignment ");
        return false;
    }
    ++i;
    // Just one blank is dropped, so further blanks belong to the value, which matters for strings.
    if (i < line.size() && line[i] == ' ') ++i;
    *value = unescape(line.substr(i));
    return true;
}

// Serves both kinds of lines: step() passes the live row for "=" and the expected row for "c". On
// false nothing has been written to the row.
bool assign(TestCursor &c, unsigned char *row, const std::string &line, std::string *shown_name, Target *target)
{
    std::string name, value;
    if (!parse_assignment(line, &name, &value)) return false;
    *shown_name = name;
    if (!find_target(c, name, target)) {
        logp("\n\tUnknown column '%s'", name.c_str());
        return false;
    }
    const DdColumn *col = target->column;
    int size = element_size(col);
    if (target->element >= 0) {
        // Elements lie one after the other from the column's offset: with offset 16 and size 4,
        // element 2 starts at byte 24.
        put_element(col, row + col->offset + target->element * size, value);
    } else if (is_text(col) && col->elements > 1) {
        // a whole string array takes the text over all its elements
        size_t n = std::min(value.size(), size_t(col->length));
        std::memcpy(row + col->offset, value.data(), n);
        std::memset(row + col->offset + n, ' ', size_t(col->length) - n);
    } else {
        // Without an index the same value goes into every element; a column with a single element
        // takes this path too.
        for (int e = 0; e < col->elements; ++e) put_element(col, row + col->offset + e * size, value);
    }
    return true;
}

// Logs each visible element on a line of its own. The index is printed from 1, so the name has the
// form that find_target reads back.
void print_row(const TestCursor &c)
{
    for (DdColumn *col = c.dd->columns; col < c.dd->columns + c.dd->column_count; ++col) {
        if (col->type == DD_COMBINED || (col->flags & DD_F_HIDDEN)) continue;
        int size = element_size(col);
        for (int e = 0; e < col->elements; ++e) {
            std::string n = col->name;
            if (col->elements > 1) n += "[" + std::to_string(e + 1) + "]";
            logp("\n\t%s%-20s = %s", "", n.c_str(), show_element(col, c.row.data() + col->offset + e * size).c_str());
        }
    }
}

// Half a unit of the last decimal, indexed by the number of decimals: two decimals give 0.005.
constexpr double kTolerance[] = {0.5, 0.05, 0.005, 0.0005, 0.00005, 0.000005, 0.0000005};

// Floating values are compared within the tolerance of their domain, since they seldom survive
// storage bit for bit. With two decimals 1.234 equals 1.23, but 1.24 does not. A column without a
// domain counts as having no decimals, and the number is held within 0 to 6 to stay inside the
// table.
bool element_equal(const DdColumn *col, const unsigned char *a, const unsigned char *b)
{
    int size = element_size(col);
    if (col->type == DD_FLOAT || col->type == DD_DOUBLE) {
        int d = col->domain ? col->domain->digits_after : 0;
        double tol = kTolerance[d < 0 ? 0 : d > 6 ? 6 : d];
        double x = col->type == DD_FLOAT ? double(ldfloat(a)) : lddbl(a);
        double y = col->type == DD_FLOAT ? double(ldfloat(b)) : lddbl(b);
        return std::fabs(x - y) < tol;
    }
    // Comparing bytes is enough for the other types, because put_element writes the expected value
    // in the stored form, blank padding included.
    return std::memcmp(a, b, size_t(size)) == 0;
}

// ---------------------------------------------------------------- file positions

long count_lines(const char *path)
{
    // Returns -1 when the file cannot be opened, which keeps a missing file apart from an empty
    // one. Newlines are counted, so an unfinished last line is not included.
    FILE *f = std::fopen(path, "rb");
    if (!f) return -1;
    long n = 0;
    char buf[65536];
    for (size_t r; (r = std::fread(buf, 1, sizeof buf, f)) > 0;)
        for (size_t i = 0; i < r; ++i) n += buf[i] == '\n';
    std::fclose(f);
    return n;
}

// Called at each failed step or check. The line counts of the two logs in the current directory
// mark how far they had grown at that moment, so the messages around a failure can be found later.
void file_positions()
{
    logp("\nFile positions: ");
    std::fprintf(stderr, "  Error  ");
    for (const char *name : {"err.comm", "sql.log"}) {
        long n = count_lines(name);
        if (n < 0) continue;
        logp("%s(#%ld) ", name, n);
        std::fprintf(stderr, "%s(#%ld) ", name, n);
    }
}

void wait_return()
{
    std::printf("       Hit RETURN to continue ...");
    std::fflush(stdout);
    int ch;
    // End of input ends the wait too, otherwise a run with closed standard input would loop here
    // forever. ch is an int so that EOF differs from every character.
    while ((ch = std::getchar()) != EOF && ch != '\n') {
    }
}

// ---------------------------------------------------------------- the script

// The command file, read whole into memory: its lines without their
// newlines, empty lines left out. The line kind is its first character.
struct DriverTestScript {
    std::vector<std::string> lines;
};

std::vector<std::string> split_lines(const std::string &text)
{
    std::vector<std::string> lines;
    size_t at0 = 0;
    while (at0 < text.size()) {
        size_t nl = text.find('\n', at0);
        std::string l = text.substr(at0, nl == std::string::npos ? std::string::npos : nl - at0);
        // Strips the carriage return of a CRLF ending before the test for emptiness, so a line
        // holding nothing else is dropped. Runner reads line[0] without a test and depends on
        // this.
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) lines.push_back(l);
        if (nl == std::string::npos) break;
        at0 = nl + 1;
    }
    return lines;
}

std::vector<std::string> words_of(const std::string &s)
{
    std::vector<std::string> w;
    size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        size_t b = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        // Trailing blanks add no word, so each word returned has at least one character and
        // w[0][0] may be read once w is not empty.
        if (i > b) w.push_back(s.substr(b, i - b));
    }
    return w;
}

int parse_error(const std::string &t)
{
    // Text starting with a digit is taken as the number itself, so errors outside the table can be
    // named too.
    if (!t.empty() && t[0] >= '0' && t[0] <= '9') return std::atoi(t.c_str());
    for (const auto &n : kErrorNames)
        if (t == n.name) return n.number;
    std::printf("\nUnrecognized error '%s' specified.", t.c_str());
    // An unknown name ends up as 0, the value that stands for success in the list of acceptable
    // errors.
    return 0;
}

// Holds the state of one run. run() walks the lines, lets directive() switch blocks on and off and
// gathers each command with its value lines for step(), which gets its cursor from cursor_for()
// and performs the call. Failures are collected in failed, which becomes the exit status.
struct Runner {
    DriverTestScript script;
    // Refers to this object's own script, so a copied Runner would go on reading the lines of the
    // original.
    std::vector<std::string> &lines = script.lines;
    int user_company = 0;
    int mode = -1;        // TRANSACTIONS: -1 unset, 0 OFF, 1 ON
    int block = 0;        // 0 outside a block, 1 ifdef, 2 ifndef
    bool block_else = false;
    bool failed = false;  // a step, a check or the run failed

    bool block_active() const
    {
        if (block == 0) return true;
        // Before any define the mode is unknown, and then neither the first part nor the else part
        // of a block runs.
        if (mode < 0) return false;
        // With mode ON an ifdef block is active up to its else and an ifndef block only after it;
        // with OFF it is the reverse.
        bool on = block == 1 ? mode == 1 : mode == 0;
        return block_else ? !on : on;
    }

    // A directive line; false on a syntax error.
    bool directive(const std::vector<std::string> &w)
    {
        const std::string &d = w[0];
        if (d == "define") {
            if (w.size() < 2 || w[1] != "TRANSACTIONS") {
                logp("\nIllegal define option.\n");
                return false;
            }
            if (w.size() < 3 || (w[2] != "ON" && w[2] != "OFF")) {
                logp("\nIllegal TRANSACTION option.\n");
                return false;
            }
            mode = w[2] == "ON";
            logp("\n#%s %s %s", d.c_str(), w[1].c_str(), w[2].c_str());
            return true;
        }
        if (d == "ifdef" || d == "ifndef") {
            // The word behind the directive is only logged, as TRANSACTIONS is the one symbol
            // there is. Blocks do not nest: a second ifdef replaces the state of the first, and
            // one endif ends both.
            block = d == "ifdef" ? 1 : 2;
            block_else = false;
            logp("\n#%s %s", d.c_str(), w.size() > 1 ? w[1].c_str() : "");
            return true;
        }
        if (d == "else" || d == "endif") {
            if (d == "else") block_else = !block_else;
            else block = 0, block_else = false;
            logp("\n#%s", d.c_str());
            return true;
        }
        logp("\nIllegal '#' option.\n");
        return false;
    }

    // Finds or opens the cursor for a step. A reused cursor keeps its row, so values from one step
    // are still there in the next. Null with fatal_open set ends the run; null without it, at the
    // cursor limit, fails just this step.
    TestCursor *cursor_for(Session &s, int session_no, const std::string &table, int company, int number, bool *fatal_open)
    {
        for (TestCursor *c : s.cursors)
            if (c->table == table && c->company == company && c->number == number) return c;
        if (s.cursors.size() >= size_t(kMaxCursors)) {
            logp("\nToo many cursors in session %d (max. %d).", session_no, kMaxCursors);
            return nullptr;
        }
        DdTable *dd = ddtable(table.c_str());
        if (!dd) {
            std::printf("\nCannot read dd of table '%s' : error %d\n", table.c_str(), vdb_errno);
            *fatal_open = true;
            return nullptr;
        }
        auto *c = new TestCursor;
        c->table = table;
        c->company = company;
        c->number = number;
        c->dd = dd;
        // The row gets its full size and its default values before the open, because the open
        // takes its address. A table without a default row starts with zero bytes.
        c->row.assign(dd->int_len, 0);
        if (dd->default_row) std::memcpy(c->row.data(), dd->default_row, dd->int_len);
        c->saved = c->row;
        c->expected = c->row;
        if (vdb_open_record(&c->cursor, table.c_str(), company, c->row.data(), s.id) != 0) {
            std::printf("\nError %d in vdb_open", vdb_errno);
            delete c;
            *fatal_open = true;
            return nullptr;
        }
        // Added only after a successful open, so each cursor in the list can be passed to
        // close_cursor.
        s.cursors.push_back(c);
        return c;
    }

    // Runs the script from line 0; the lines following a command that are
    // its assignments and checks are consumed with it.
    void run()
    {
        for (size_t li = 0; li < lines.size(); ++li) {
            const std::string &line = lines[li];
            if (line[0] == '*') {
                if (block_active()) logp("\n%s", line.c_str());
                continue;
            }
            std::string command_text = line;
            int session_no = 0;
            if (line[0] == '#') {
                auto w = words_of(line.substr(1));
                if (w.empty()) continue;
                // A digit behind "#" means a session number, anything else a directive. "#3
                // aavdb000 RNEXT 1" runs the rest of the line in session 3.
                if (!(w[0][0] >= '0' && w[0][0] <= '9')) {
                    if (!directive(w)) {
                        syntax_error();
                        return;
                    }
                    continue;
                }
                session_no = std::atoi(w[0].c_str());
                size_t p = line.find(w[0]) + w[0].size();
                command_text = line.substr(p);
            }
            // Tested after the directives, which must be seen inside an inactive block as well, or
            // its else and endif would never take effect.
            if (!block_active()) continue;
            // Such lines get here when no command precedes them, for example after a comment or a
            // directive. It also means that a command without "#" cannot begin with the letter c.
            if (line[0] == '=' || line[0] == 'c') continue;   // not behind a command
            if (line[0] == '!') {
                logp("\n%s", line.c_str());
                // Flushed so that the line is already in the log file when the shell command runs,
                // even if that command reads the log.
                std::fflush(commlog);
                std::string cmd = " " + line.substr(1);
                if (std::system(cmd.c_str()) != 0) {
                    logp("\nError running command.\n");
                    std::printf("\nError running command.\n");
                    failed = true;
                    return;
                }
                continue;
            }
            // the "=" and "c" lines of this command
            std::vector<std::string> assigns, checks;
            size_t next = li + 1;
            for (; next < lines.size() && (lines[next][0] == '=' || lines[next][0] == 'c'); ++next)
                (lines[next][0] == '=' ? assigns : checks).push_back(lines[next]);
            // The loop adds one again: a command at 4 with value lines at 5 and 6 leaves next at 7
            // and li at 6.
            li = next - 1;
            if (session_no >= kMaxSessions) {
                std::printf("\nSession %d is higher than max. supported %d\n", session_no, kMaxSessions);
                logp("\nSession %d is higher than max. supported %d\n", session_no, kMaxSessions);
                continue;
            }
            int r = step(session_no, line[0] == '#', command_text, assigns, checks);
            // step() has already logged why the run ends, so the closing message below is left
            // out.
            if (r != 0) return;
        }
        logp("\nEnd of command file.\n");
        std::printf("\nEnd of command file.\n");
    }

    void syntax_error()
    {
        logp("\nSyntax error in command.\n");
        std::printf("\nSyntax error in command.\n");
        failed = true;
    }

    // One command line: 0 to go on, 1 to end the run.
    int step(int session_no, bool session_given, const std::string &text, const std::vector<std::string> &assigns,
             const std::vector<std::string> &checks)
    {
        Session &s = sessions[session_no];
        auto w = words_of(text);
        if (w.empty()) return 0;
        std::string table = w[0];
        // The short form of a table name gets the prefix "aa": "vdb000" becomes "aavdb000". Any
        // other length than 8 is then refused below.
        if (table.size() == 6) table = "aa" + table;
        std::string command = w.size() > 1 ? w[1] : "";
        // Tested before the word count, so a quit line needs no number. It ends the run without
        // marking it as failed.
        if (!command.empty() && command[0] == 'Q') {
            logp("\nProgram terminated by QUIT.\n");
            std::printf("\nProgram terminated by QUIT.\n");
            return 1;
        }
        if (w.size() < 3 || table.size() != 8 || command.empty()) {
            syntax_error();
            return 1;
        }
        // A session is started at its first use. After a failure id goes back to 0, so the next
        // step tries again and stop_session has nothing to stop.
        if (s.id == 0) {
            char name[32];
            std::snprintf(name, sizeof name, "gcomm_%d", session_no);
            s.id = vdb_start_session(name);
            if (s.id <= 0) {
                s.id = 0;
                logp("\nError %d starting session %s", vdb_errno, name);
                failed = true;
                return 0;
            }
        }
        int number = std::atoi(w[2].c_str());
        // -1 stands for "not given", because 0 is a valid company number.
        int company = -1, call_company = -1, cursor_no = 0, ticks = 0;
        bool check = false, input = false, load = false, save = false, print = false, pause = false,
             close_one = false, close_all = false;
        std::vector<int> acceptable;
        for (size_t i = 3; i < w.size(); ++i) {
            const std::string &o = w[i];
            // A bad option ends the reading of options, but the command still runs with those read
            // before it.
            if (o.size() < 2 || o[0] != '-') {
                std::printf("\n\rWrong option");
                break;
            }
            // Accepts "-E100" as well as "-E 100"; the second form moves i past the value. A
            // missing value gives an empty text.
            auto value = [&]() -> std::string {
                if (o.size() > 2) return o.substr(2);
                return i + 1 < w.size() ? w[++i] : "";
            };
            char opt = o[1];
            bool wrong = false;
            switch (opt) {
            case 'C': company = std::atoi(value().c_str()); break;
            case 'I': call_company = std::atoi(value().c_str()); break;
            case 'N': cursor_no = std::atoi(value().c_str()); break;
            case 'E': acceptable.push_back(parse_error(value())); break;
            case 'S': ticks = std::atoi(value().c_str()); break;
            case 'c': check = true; break;
            case 'i': input = true; break;
            case 'l': load = true; break;
            case 's': save = true; break;
            case 'p': print = true; break;
            case 't': pause = true; break;
            case 'x': close_one = true; break;
            case 'X': close_all = true; break;
            default: wrong = true;
            }
            if (wrong) {
                std::printf("\n\rWrong option");
                break;
            }
        }
        // The cursor's company and the company of the call can differ: with user company 0, "-I
        // 100" opens for 0 and calls with 100. "-C 200" sets both and wins over -I.
        int cursor_company = user_company;
        if (company >= 0) {
            if (call_company >= 0 && call_company != company)
                std::printf("\nOption -I %d overruled by -C %d.", call_company, company);
            cursor_company = call_company = company;
        } else if (call_company < 0) {
            call_company = user_company;
        }
        bool fatal_open = false;
        TestCursor *c = cursor_for(s, session_no, table, cursor_company, cursor_no, &fatal_open);
        if (fatal_open) {
            failed = true;
            return 1;
        }
        // Without -E only success passes. With "-E 100" a successful call fails the step, unless
        // "-E 0" is given as well.
        if (acceptable.empty()) acceptable.push_back(0);
        if (session_given) logp("\n#%d %s %-8s %2d", session_no, table.c_str(), command.c_str(), number);
        else logp("\n%s %-8s %2d", table.c_str(), command.c_str(), number);
        if (!c) {   // refused: too many cursors
            failed = true;
            return 0;
        }
        bool assigned = false;
        // Loading comes before the assignments, so that these change the loaded record instead of
        // being overwritten by it.
        if (load) {
            c->row = c->saved;
            logp("\n\tRecord loaded");
        }
        if (input) {
            for (const auto &a : assigns) {
                std::string name;
                Target t;
                if (!assign(*c, c->row.data(), a, &name, &t)) continue;
                logp("\n\tAssignment: %s", a.c_str() + 1);
                assigned = true;
            }
        }
        std::fprintf(stderr, "\nServer %d --> Command: %s ", session_no, command.c_str());
        // The first letter selects the client call and the rest the action: "RNEXT*" is a row call
        // with code 6.
        int code = action_code(command.substr(1));
        int result = 0, argument = number;
        // Cleared first, so that an error left by an earlier call is not charged to this one.
        vdb_errno = 0;
        switch (command[0]) {
        case 'R': result = vdb_exec_row(c->cursor, code, number, call_company); break;
        // The argument goes by address because the call can hand back a number; "TNOROWS" gives
        // code 8, and the print option then logs it as the row count.
        case 'T': result = vdb_exec_table(c->cursor, code, &argument, call_company); break;
        case 'D': result = vdb_exec_db(code, s.id); break;
        case 'F': result = vdb_flush(s.id); break;
        default: std::printf("\nWrong command '%s'.\n", command.c_str()); break;
        }
        // Copied right after the call, before other client calls can change it. A failing result
        // without an error number becomes -1 so that it does not pass for success.
        int error = vdb_errno;
        if (result != 0 && error == 0) error = -1;
        if (error != 0) logp("%s\tvdb_errno = %s", assigned ? "\n" : "", error_name(error).c_str());
        else if (print) {
            if (command[0] == 'T' && code == 8) logp("\n\tRow Count = %d", argument);
            else print_row(*c);
        }
        bool ok_error = false;
        for (int e : acceptable) ok_error |= e == error;
        if (!ok_error) {
            logp("\n!!! Test failed: error should be ");
            for (int e : acceptable) logp("%s ", error_name(e).c_str());
            logp("!!!");
            file_positions();
            failed = true;
        } else if (error != 0) {
            logp("  --> ok");
        } else if (check) {
            // Starts from the actual row and overlays the check lines, so what they do not name
            // compares equal. The checks run only with -c and after a call without error.
            c->expected = c->row;
            for (const auto &line : checks) {
                std::string name;
                Target t;
                if (!assign(*c, c->expected.data(), line, &name, &t)) {
                    failed = true;
                    continue;
                }
                const DdColumn *col = t.column;
                int size = element_size(col);
                // Without an index all elements are compared, and the values of all of them are
                // shown if one differs.
                int first = t.element >= 0 ? t.element : 0, last = t.element >= 0 ? t.element : col->elements - 1;
                bool equal = true;
                std::string actual;
                for (int e = first; e <= last; ++e) {
                    const unsigned char *a = c->row.data() + col->offset + e * size;
                    equal &= element_equal(col, a, c->expected.data() + col->offset + e * size);
                    actual += show_element(col, a);
                }
                logp("\n\tCheck: %s", line.c_str() + 1);
                if (equal) {
                    logp("   --> ok");
                } else {
                    logp("\n!!! Failed : %s", actual.c_str());
                    file_positions();
                    failed = true;
                }
            }
        }
        // Saves the row as the call left it, whatever its outcome, for a later step on the same
        // cursor with -l.
        if (save) {
            c->saved = c->row;
            logp("\n\tRecord saved ");
        }
        for (int k = 0; k < ticks; ++k) {
            vdb_schedule();
            logp("\nSchedule tick performed.");
            std::fprintf(stderr, "\nSchedule tick performed.");
            if (pause) wait_return();
        }
        if (close_one) {
            // close_cursor takes an index, so the pointer is searched for first. c is invalid
            // afterwards and must not be used below this block.
            for (size_t i = 0; i < s.cursors.size(); ++i)
                if (s.cursors[i] == c) {
                    close_cursor(s, i);
                    break;
                }
            logp("\nCursor closed.");
        }
        // Closes the other cursors of the session too and ends it; the next step with this number
        // starts a new one.
        if (close_all) stop_session(s);
        if (pause) wait_return();
        return 0;
    }
};

}  // namespace

// Handles the options that only print, then reads the script, sets up the client, opens the log,
// logs on and runs. The script is read first, so an unreadable one ends the program before the
// client is set up.
int main(int argc, char **argv)
{
    // Must come before vdb_init_api, which is given the name through vdb_progname().
    vdb_set_progname(argv[0]);
    const char *file = "commands";
    const char *company_arg = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *a = argv[i];
        if (a[0] != '-') {
            // The first argument is the script and the next plain one the company; further ones
            // are ignored.
            if (file == std::string("commands") && i == 1) file = a;
            else if (!company_arg) company_arg = a;
            continue;
        }
        switch (a[1]) {
        case 'u': case 'U': case '?':
            usage();
            return 0;
        case 'v': case 'V':
            print_version(0);
            return 0;
        case 'D': case 'P': {
            std::string t = i + 1 < argc ? argv[i + 1] : "aavdb000";
            if (t.size() > 8) {
                std::printf("\nTable name too long.");
                return 1;
            }
            if (t.size() == 6) t = "aa" + t;
            // A name under five letters cannot supply the domain prefix, so the default table is
            // used instead.
            if (t.size() < 5) t = "aavdb000";
            if (a[1] == 'D') print_test_dd(t);
            else print_test_domains(t);
            return 0;
        }
        default:
            std::printf("\nError: option '%s' not allowed.\n", a);
            return 1;
        }
    }

    Runner run;
    {
        std::ifstream in(file, std::ios::binary);
        if (!in) {
            std::printf("\nError %d: cannot open '%s'.", errno, file);
            return 1;
        }
        std::string text((std::istreambuf_iterator<char>(in)), {});
        run.script.lines = split_lines(text);
    }
    if (vdb_init_api(vdb_progname(), "1", 0, nullptr) != 0) {
        std::printf("\nInitialization failed.\n");
        return 1;
    }
    run.user_company = company_arg ? std::atoi(company_arg) : user_info.compnr;
    commlog = std::fopen(kLogName, "w");
    if (!commlog) {
        std::printf("\nUnable to open log file '%s': error %d\n", kLogName, errno);
        return 1;
    }
    if (vdb_logon("command") != 0) {
        std::printf("\nError %d in vdb_logon", vdb_errno);
        std::fclose(commlog);
        return 1;
    }
    std::fprintf(stderr, "\nCustomer number: %03d\n\n", run.user_company);
    run.run();
    // Cursors and sessions are closed before the logoff, also when the run ended early. Slots that
    // were never used are passed over inside stop_session.
    for (auto &s : sessions) stop_session(s);
    vdb_logoff();
    std::fprintf(commlog, "\n");
    std::fclose(commlog);
    return run.failed ? 1 : 0;
}
