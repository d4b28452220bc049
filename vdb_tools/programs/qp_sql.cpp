// querytool: runs queries of the query language from the command line, one
// from -q or a script of them, and drives each through a string of action
// letters (parse, execute, fetch, break, close, commit, abort, retry points,
// statement slots). Result values are printed with the query layer's column
// printer; host variables are asked on standard input.
//
// Host variables keep the sizes of their kinds: c, s and l are bound as a
// 32-bit value (l is 4 bytes, also on 64-bit machines), f and d as a double.
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/qp/qp.h"
#include "lib/qp/qpc_dump.h"
#include "lib/vlat/vlat.h"
#include "vdb_tools/vdb_tools.h"

namespace {

// Highest slot number, not a count: slots 0 to 10 exist, so the slot array is declared one larger.
constexpr int MAX_SQL_ID = 10;
// Starting capacities in bytes; dynamic_buffer_add grows past them, so neither limits the length
// of a query or an action string.
constexpr int QUERY_BUFFER = 10240;
constexpr int ACTION_BUFFER = 512;

// Filled from the command line in main and then read by the callbacks and the action loop. Only
// line keeps changing afterwards, as parse_statement moves through a script.
struct Settings {
    // Negative means not given; main then takes the company of the logged user. run_actions starts
    // each statement from this value.
    int company = -1;
    int rds_full = 0;
    int timeout = 0;
    // Nonzero replaces execution by a syntax check: the text goes to sql_query_check_sized and no
    // action letter is run. Read as octal by -p, so "17" gives 15.
    int parse_mode = 0;
    // Used when a statement brings no '@' actions of its own: parse, execute, fetch until the
    // fetch fails, break, close.
    std::string actions = "pef*bc";
    // Takes precedence over script: when both are given, main runs this one text and ends without
    // opening the script.
    const char *query = nullptr;
    const char *script = nullptr;
    bool references = false;
    // Null sends values to stderr and the newlines between rows to qpdump; see my_qp_put_extvar
    // and newline_after_row.
    FILE *out = nullptr;
    std::string source = "option";
    int line = 1;
    int session = 0;
};

Settings opt;
// Statement slots, chosen with the action letter i. A null entry is an empty slot, and close_slots
// relies on that to know what is still open.
SqlQuery *g_sql_id[MAX_SQL_ID + 1];

// A growable text: a length, a capacity and the text.
struct dynamic_buffer {
    int length = 0;
    int capacity = 0;
    char *text = nullptr;
};

// The capacity is at least 2, because growing by half would add nothing to a capacity of 1 (1 +
// 1/2 = 1). Returns false without memory, leaving text null.
bool dynamic_buffer_init(dynamic_buffer *b, int capacity)
{
    if (capacity < 2) capacity = 2;
    b->text = static_cast<char *>(std::malloc(size_t(capacity)));
    if (!b->text) return false;
    b->capacity = capacity;
    b->length = 0;
    b->text[0] = 0;
    return true;
}

// Keeps text terminated after each character, so callers can pass it on as a C string at any
// moment.
bool dynamic_buffer_add(dynamic_buffer *b, char c)
{
    // Room is needed for the new character and the terminator. With capacity 2 and length 1, 3 > 2
    // holds and the buffer grows to 3.
    if (b->length + 2 > b->capacity) {
        int grown = b->capacity + b->capacity / 2;
        // The result goes to a temporary first: when realloc fails the old block is still owned by
        // the buffer and can be freed later.
        char *t = static_cast<char *>(std::realloc(b->text, size_t(grown)));
        if (!t) return false;
        b->text = t;
        b->capacity = grown;
    }
    b->text[b->length++] = c;
    b->text[b->length] = 0;
    return true;
}

// Keeps the allocation, so one pair of buffers serves all statements of a script.
void dynamic_buffer_clear(dynamic_buffer *b)
{
    b->length = 0;
    if (b->text) b->text[0] = 0;
}

void dynamic_buffer_free(dynamic_buffer *b)
{
    std::free(b->text);
    *b = {};
}

void usage(const char *prog)
{
    std::printf("Usage : %s script_with_query\n", prog);
    std::printf("   or : %s [options]\n", prog);
    static const char *const lines[] = {
        "   options: -c compnr",
        "            -q query",
        "            -a actions",
        "                  p: parse query",
        "                  e: execute query",
        "                  f<nr>: fetch <nr> rows from query, '*' is all rows",
        "                  b: break query",
        "                  c: close query",
        "                  n<nr>: set default company number to <nr>",
        "                  t: commit",
        "                  a: abort",
        "                  d<nr>: set rds_full to <nr>",
        "                  s: save retry point",
        "                  r: retry query",
        "                  m: get sql error message",
        "                  o<nr>: set query timeout to <nr>",
        "                  Default actions 'pef*bc'",
        "            -p parse mode",
        "            -f script_with_queries\n               Format: [ '@'<actions> ] <query> [ ';' [ '@'<actions> ] "
        "<query> ... ]",
        "            -r load references",
        "            -o output file for query result",
        "            -b size of rds full",
        "            -t set global query timeout",
    };
    for (const char *l : lines) std::printf("%s\n", l);
}

// ---------------------------------------------------------------- callbacks

struct my_qp_crt_extvar_rec {
    // What the query layer gets back as the handle of a host variable. It is created in
    // my_qp_crt_extvar, passed back to the get, put and for-update callbacks, and deleted in
    // finish.
    std::string name;
    int no_column = 0;
    DdColumn *ddcolumn = nullptr;
    DdTable *table = nullptr;     // a whole row of this table
    DbCursor *cursor = nullptr;   // its cursor for delayed locks
    std::vector<unsigned char> row;
    std::string text;             // the answer of type a, kept for the bind
};
// Owns the records. They stay alive until finish, so a handle remains valid across statements.
std::vector<my_qp_crt_extvar_rec *> extvars;

void my_sql_error(int line, const char *text) { std::fprintf(stderr, "[%d] %s\n", line, text ? text : ""); }

// Kind 2 names a whole table and the record is also handed out through table_handle, which is how
// my_qp_for_update gets it later. Other kinds are looked up as a column; if that finds nothing,
// my_qp_put_extvar falls back on the type it is passed.
void *my_qp_crt_extvar(const char *name, int kind, void **table_handle, int *size, int)
{
    auto *r = new my_qp_crt_extvar_rec;
    r->name = name ? name : "";
    if (kind == 2) {
        r->table = ddtable(r->name.c_str());
        if (table_handle) *table_handle = r;
    } else {
        r->ddcolumn = name ? ddcolumn(name) : nullptr;
        r->no_column = r->ddcolumn ? 0 : 1;
    }
    if (size) *size = 0;
    extvars.push_back(r);
    return r;
}

// Reads one answer without its newline; false at end of input. A last line that lacks a newline is
// still accepted.
bool read_line(char *buffer, int size)
{
    // The prompts end without a newline, so a buffered stdout would otherwise not show them before
    // the read waits.
    std::fflush(stdout);
    if (!std::fgets(buffer, size, stdin)) return false;
    size_t n = std::strlen(buffer);
    if (n && buffer[n - 1] == '\n') buffer[--n] = 0;
    else if (!std::feof(stdin)) {
        // The line was longer than the buffer: drop the rest, or it would be taken as the answer
        // to the next prompt.
        int ch;
        while ((ch = std::getchar()) != EOF && ch != '\n') {}
    }
    return true;
}

// Asks for a type letter, then a value, and repeats the first question until the letter is known.
// Returns 0 with value, kind and length set, or -1 on '!' or end of input.
int my_qp_get_extvar(void *handle, void *value, int *kind, int *length)
{
    auto *r = static_cast<my_qp_crt_extvar_rec *>(handle);
    char line[1024];
    for (;;) {
        std::printf("Enter type for %s (? for info): ", r->name.c_str());
        if (!read_line(line, sizeof line)) return -1;
        int t = std::tolower(static_cast<unsigned char>(line[0]));
        if (t == '!') return -1;
        // The test of t comes first because strchr also finds the terminating zero, so an empty
        // answer would otherwise count as a known type.
        if (t && std::strchr("csllfda", t)) {
            std::printf("Enter value for %s: ", r->name.c_str());
            if (!read_line(line, sizeof line)) return -1;
            switch (t) {
            case 'c': case 's': case 'l': {
                long v = std::strtol(line, nullptr, 10);
                int32_t x;
                // Narrowing wraps instead of rejecting: 300 entered as c becomes 44, and 40000
                // entered as s becomes -25536.
                if (t == 'c') x = static_cast<signed char>(v);
                else if (t == 's') x = static_cast<int16_t>(v);
                else x = static_cast<int32_t>(v);
                // Four bytes are written for c and s too, sign-extended, while length reports the
                // narrow size of 1 or 2.
                std::memcpy(value, &x, sizeof x);
                *kind = 3;
                *length = t == 'c' ? 1 : t == 's' ? 2 : 4;
                return 0;
            }
            case 'f': case 'd': {
                double d = std::strtod(line, nullptr);
                // Passing through float drops the digits a 4-byte real can't hold, though the
                // value is still handed over as a double.
                if (t == 'f') d = double(float(d));
                std::memcpy(value, &d, sizeof d);
                *kind = 5;
                *length = t == 'f' ? 4 : 8;
                return 0;
            }
            default: {
                // The value handed over is a pointer to the characters, so they must outlive this
                // call; line is on the stack. The text is kept in the record until the same
                // variable is answered again.
                r->text = line;
                const char *p = r->text.c_str();
                std::memcpy(value, &p, sizeof p);
                *kind = 6;
                *length = int(r->text.size());
                return 0;
            }
            }
        }
        if (t != '?') std::printf("Illegal type %c\n", line[0]);
        std::printf("Options: C(har) S(hort) L(ong) D(ouble) F(loat) A(string) !(stop)\n");
    }
}

// One stored value (most significant byte first, reals in the stored form)
// printed natively, through dump_one_col.
void print_value_slowly(FILE *f, int type, const unsigned char *data, int length)
{
    switch (type) {
    case DD_BYTE:
    case DD_ENUM: dump_one_col(f, type, data, 1); break;
    case DD_INT: {
        if (length < 2) return;
        int16_t v = int16_t((data[0] << 8) | data[1]);
        dump_one_col(f, type, &v, 2);
        break;
    }
    case DD_FLOAT: {
        if (length < 4) return;
        float v = ldfloat(data);
        dump_one_col(f, type, &v, 4);
        break;
    }
    case DD_DOUBLE: {
        if (length < 8) return;
        double v = lddbl(data);
        dump_one_col(f, type, &v, 8);
        break;
    }
    case DD_STRING:
    case DD_MBSTRING: dump_one_col(f, type, data, length); break;
    default: {
        if (length < 4) return;
        // The bytes are widened to unsigned before shifting, so a first byte of 0x80 or more
        // doesn't shift into the sign of an int. FF FF FF FE gives -2.
        int32_t v = int32_t((uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3]);
        dump_one_col(f, type, &v, 4);
        break;
    }
    }
}

// The texts dump_one_col prints, made here for the values a fetch prints
// by the thousand (printf's general formatting costs more than the whole
// fetch). Each gives the same bytes as dump_one_col's format.

// n right-aligned in width, then a blank ("%<width>d ").
size_t put_int(char *out, int32_t n, int width)
{
    // Digits are collected last first. The longest case is -2147483648, ten digits and a sign,
    // which fits in 12.
    char digits[12];
    size_t k = 0;
    // Negating in unsigned arithmetic also works for the smallest int32_t, whose positive value
    // does not fit in int32_t.
    uint32_t u = n < 0 ? 0u - static_cast<uint32_t>(n) : static_cast<uint32_t>(n);
    do {
        digits[k++] = static_cast<char>('0' + u % 10);
        u /= 10;
    } while (u);
    if (n < 0) digits[k++] = '-';
    size_t len = 0;
    for (size_t pad = k; pad < static_cast<size_t>(width); ++pad) out[len++] = ' ';
    while (k) out[len++] = digits[--k];
    out[len++] = ' ';
    return len;
}

// d as "%-4.4f ": the exact value of d times 10^4 rounded to the nearest
// integer, ties to even, as printf rounds; 0 for what is left to printf
// (not finite, or 10^15 and more).
size_t put_fixed4(char *out, double d)
{
    // Below 10^15 the scaled value stays under 10^19, which still fits in the 64 bits of q.
    if (!std::isfinite(d) || std::fabs(d) >= 1e15) return 0;
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    bool negative = bits >> 63;
    int exponent = static_cast<int>((bits >> 52) & 0x7ff);
    uint64_t mantissa = bits & ((uint64_t(1) << 52) - 1);
    // Zero and subnormal numbers have no implicit leading bit and share the scale of exponent 1.
    if (exponent == 0) exponent = 1;
    else mantissa |= uint64_t(1) << 52;
    // 1075 is the exponent bias 1023 plus the 52 fraction bits that make the mantissa an integer.
    // For 1.0 the exponent is 1023 and the shift -52.
    int shift = exponent - 1075;   // |d| = mantissa * 2^shift
    unsigned __int128 scaled = static_cast<unsigned __int128>(mantissa) * 10000u;
    uint64_t q;
    if (shift >= 0) {
        q = static_cast<uint64_t>(scaled << shift);   // below 10^19
    } else if (shift < -120) {
        q = 0;   // far below half of the last digit
    } else {
        // s lies between 1 and 120 here, so the shifts by s and s - 1 stay within 128 bits. The
        // scaled mantissa itself needs fewer than 67 bits.
        int s = -shift;
        unsigned __int128 whole = scaled >> s;
        unsigned __int128 rest = scaled - (whole << s), half = static_cast<unsigned __int128>(1) << (s - 1);
        if (rest > half || (rest == half && (whole & 1))) ++whole;
        q = static_cast<uint64_t>(whole);
    }
    size_t len = 0;
    // Taken from the sign bit, not from a comparison, so -0.0 prints "-0.0000 " just as printf
    // does.
    if (negative) out[len++] = '-';
    char digits[24];
    size_t k = 0;
    uint64_t ip = q / 10000;
    do {
        digits[k++] = static_cast<char>('0' + ip % 10);
        ip /= 10;
    } while (ip);
    while (k) out[len++] = digits[--k];
    out[len++] = '.';
    uint32_t frac = static_cast<uint32_t>(q % 10000);
    // Filled from the right so that leading zeros are kept: a remainder of 50 becomes "0050".
    for (int i = 3; i >= 0; --i) {
        out[len + static_cast<size_t>(i)] = static_cast<char>('0' + frac % 10);
        frac /= 10;
    }
    len += 4;
    out[len++] = ' ';
    return len;
}

// One stored value (most significant byte first, reals in the stored form)
// printed natively.
void print_value(FILE *f, int type, const unsigned char *data, int length)
{
    // Ample for the longest text: a real takes at most 22 characters, namely sign, 15 digits,
    // point, four decimals and blank.
    char text[64];
    size_t n = 0;
    switch (type) {
    case DD_BYTE:
    case DD_ENUM: n = put_int(text, data[0], 3); break;
    case DD_INT:
        if (length >= 2) n = put_int(text, int16_t((data[0] << 8) | data[1]), 5);
        break;
    case DD_FLOAT:
        if (length >= 4) n = put_fixed4(text, double(ldfloat(data)));
        break;
    case DD_DOUBLE:
        if (length >= 8) n = put_fixed4(text, lddbl(data));
        break;
    case DD_STRING:
    case DD_MBSTRING:
    case DD_COMBINED: break;
    default:
        if (length >= 4)
            n = put_int(text,
                        int32_t((uint32_t(data[0]) << 24) | (uint32_t(data[1]) << 16) | (uint32_t(data[2]) << 8) | data[3]),
                        7);
        break;
    }
    if (n && f) {
        std::fwrite(text, 1, n, f);
        return;
    }
    print_value_slowly(f, type, data, length);
}

// Called with a result value. A handle made for a table, with type 0, is printed column by column
// from the row image; anything else is one value or an array of equal elements. The newline
// between rows comes from run_actions.
void my_qp_put_extvar(void *handle, const void *data, int type, int length, const int *info)
{
    if (!opt.out && (QP_DBG & 0x400)) return;
    FILE *f = opt.out ? opt.out : stderr;
    auto *r = static_cast<my_qp_crt_extvar_rec *>(handle);
    const auto *bytes = static_cast<const unsigned char *>(data);
    if (r && r->table && type == 0) {
        // the table's data columns in the order of the row
        DdColumn **columns = sort_columns(r->table);
        for (int i = 0; columns && columns[i]; ++i) {
            const DdColumn *c = columns[i];
            // Leaves out a column that would reach past the end of the row data received.
            if (c->offset + c->length > length) continue;
            int n = c->elements > 0 ? c->elements : 1;
            int size = c->length / n;
            // Array columns are stored as adjacent elements, so a column of length 12 with 3
            // elements prints three values of 4 bytes.
            for (int e = 0; e < n; ++e) print_value(f, c->type, bytes + c->offset + e * size, size);
        }
        // The list comes from sort_columns as a malloc block and is released here; the columns in
        // it are not.
        std::free(columns);
        return;
    }
    // The first entry of info is the element count; a missing info or a count below 2 means a
    // single value.
    int elements = info && info[0] > 1 ? info[0] : 1;
    int size = length / elements;
    // The dictionary type of a known column wins over the type passed by the query layer.
    int t = r && r->ddcolumn ? r->ddcolumn->type : type;
    for (int e = 0; e < elements && size > 0; ++e) print_value(f, t, bytes + e * size, size);
}

// Shared by the action loop, which sets it, and my_qp_for_update, which opens its cursor under it.
int current_company = 0;

// A row selected for update: a delayed lock on it in its table's cursor.
int32_t my_qp_for_update(void *table_handle, unsigned char *row, int, int32_t)
{
    auto *r = static_cast<my_qp_crt_extvar_rec *>(table_handle);
    if (!r || !r->table || !row) return -1;
    if (!r->cursor) {
        // The row buffer must be sized before the open, which receives its address, and is left
        // alone as long as the cursor exists.
        r->row.assign(size_t(r->table->int_len) + 1, 0);
        if (vdb_open_record(&r->cursor, r->table->name, current_company, r->row.data(), opt.session) != 0) {
            r->cursor = nullptr;
            return -1;
        }
    }
    DbDriverCursor *driver = nullptr;
    if (vdb_determine_row_cursor(&driver, r->cursor) != 0 || !driver) return -1;
    int id = put_dlock_row(driver, row);
    qpdump(0, "Return of dlock: %d\n", id);
    dump_dlock(driver->entry);
    return id;
}

// ---------------------------------------------------------------- actions

int number_after(const char *&p)
{
    int n = 0;
    while (std::isdigit(static_cast<unsigned char>(p[1]))) {
        // Stops accumulating at nine digits, so n can't overflow an int; further digits are still
        // skipped, or they would be read as actions.
        if (n < 100000000) n = n * 10 + (p[1] - '0');
        ++p;
    }
    return n;
}

// Follows the same switches as my_qp_put_extvar, so that rows whose values are suppressed don't
// leave empty lines.
void newline_after_row()
{
    if (opt.out) std::fputc('\n', opt.out);
    else if (!(QP_DBG & 0x400)) qpdump(0, "\n");
}

void no_rows()
{
    if (opt.out) std::fputs("No rows selected\n", opt.out);
    else qpdump(0, "No rows selected\n");
}

// Every statement starts with empty slots: a query a statement left open
// is closed first, so that it neither stays in the session nor takes the
// actions of the next statement.
void close_slots()
{
    for (SqlQuery *&q : g_sql_id)
        if (q) {
            sql_close(q);
            q = nullptr;
        }
}

// Runs the letters from left to right on the current slot. Parse, execute, break and close end the
// statement when they fail; a failed fetch only ends its own loop. A query left open by an early
// return is closed by the next close_slots.
void run_actions(const char *text, const char *actions)
{
    close_slots();
    int current = 0;
    int &company = current_company;
    // Assigned per statement, so an n action lasts only to the end of its own statement. Through
    // the reference the for-update callback sees the change as well.
    company = opt.company;
    for (const char *p = actions; *p; ++p) {
        // Bound again for each letter, because i may have moved current to another slot.
        SqlQuery *&q = g_sql_id[current];
        switch (*p) {
        case 'p':
            q = sql_parse(text, opt.session, 0);
            if (!q) {
                std::fprintf(stderr, "sql_parse failed\n");
                return;
            }
            if (opt.rds_full) sql_set_rds_full(q, opt.rds_full);
            break;
        case 'e':
            if (sql_exec(q, company) != 0) {
                // Error 110 ends the statement like the others, but without a message here.
                if (vdb_errno != 110) std::fprintf(stderr, "sql_exec failed (errno %d)\n", vdb_errno);
                return;
            }
            break;
        case 'f': {
            bool all = p[1] == '*';
            int n = 1;
            if (all) ++p;
            else {
                n = number_after(p);
                // Both "f" and "f0" fetch one row.
                if (n == 0) n = 1;
            }
            for (int i = 0; all || i < n; ++i) {
                if (sql_fetch(q) != 0) {
                    // The message is printed only if the very first fetch of this action reports
                    // error 111; after at least one row, the end of the result passes silently.
                    if (i == 0 && vdb_errno == 111) no_rows();
                    break;
                }
                newline_after_row();
            }
            break;
        }
        case 'b':
            if (sql_break(q) != 0) {
                std::fprintf(stderr, "sql_break failed\n");
                return;
            }
            break;
        case 'c':
            if (sql_close(q) != 0) {
                // The slot is emptied even when the close fails, so close_slots does not close the
                // same query a second time.
                q = nullptr;
                std::fprintf(stderr, "sql_close failed\n");
                return;
            }
            q = nullptr;
            break;
        case 'n': company = number_after(p); break;
        case 't': vdb_exec_db(1, opt.session); break;
        case 'a': vdb_exec_db(3, opt.session); break;
        case 'd': sql_set_rds_full(q, number_after(p)); break;
        case 'o': sql_set_timeout(q, number_after(p)); break;
        case 's': sql_save_rpoint(q); break;
        case 'r': sql_retry(q); break;
        case 'm': {
            int number = 0;
            const char *message = nullptr;
            sql_get_error(q, &number, &message);
            std::fprintf(stderr, "SqlGetError: errno %d errmsg '%s'\n", number, message ? message : "");
            break;
        }
        case 'i': {
            int n = number_after(p);
            // number_after never returns a negative number, so checking the upper bound is enough.
            // A refused number leaves the current slot as it was.
            if (n > MAX_SQL_ID) std::fprintf(stderr, "Invalid statement number; must be between 0 and %d\n", MAX_SQL_ID);
            else current = n;
            break;
        }
        default: std::fprintf(stderr, "Unknown option '%c'\n", *p); break;
        }
    }
}

// ---------------------------------------------------------------- scripts

struct ScriptReader {
    FILE *f;
    int pending_newlines = 0;
    int get()
    {
        int c = std::fgetc(f);
        if (c == '\n') ++pending_newlines;
        return c;
    }
};

// Copies up to the closing mark (included) into the query: a quote's own
// mark, or the line's end for a comment.
bool copy_quoted(ScriptReader &r, dynamic_buffer *q, int mark)
{
    int c;
    while ((c = r.get()) != EOF) {
        if (!dynamic_buffer_add(q, char(c))) return false;
        if (c == mark) return true;
    }
    return true;
}

bool copy_comment(ScriptReader &r, dynamic_buffer *q) { return copy_quoted(r, q, '\n'); }

// Copies through the matching ')', calling itself for each nested '('. A ';' in here is plain text
// and doesn't end the statement, nor does a ')' within quotes or a comment count as closing.
bool copy_parenthesis(ScriptReader &r, dynamic_buffer *q)
{
    int c;
    while ((c = r.get()) != EOF) {
        if (!dynamic_buffer_add(q, char(c))) return false;
        if (c == ')') return true;
        if (c == '\'' || c == '"') {
            if (!copy_quoted(r, q, c)) return false;
        } else if (c == '(') {
            if (!copy_parenthesis(r, q)) return false;
        } else if (c == '|') {
            if (!copy_comment(r, q)) return false;
        }
    }
    return true;
}

// The query text from its first character up to ";" (left unread) or the end.
bool parse_query(ScriptReader &r, dynamic_buffer *q, int c)
{
    while (c != EOF) {
        if (c == ';') {
            // Left for parse_statement, which takes a ';' after query text as the end of the
            // statement.
            std::ungetc(c, r.f);
            return true;
        }
        if (!dynamic_buffer_add(q, char(c))) return false;
        if (c == '\'' || c == '"') {
            if (!copy_quoted(r, q, c)) return false;
        } else if (c == '(') {
            if (!copy_parenthesis(r, q)) return false;
        } else if (c == '|') {
            if (!copy_comment(r, q)) return false;
        }
        c = r.get();
    }
    return true;
}

// 1 with a statement, 0 at the end of the script.
int parse_statement(ScriptReader &r, dynamic_buffer *q, dynamic_buffer *a)
{
    opt.line += r.pending_newlines;
    r.pending_newlines = 0;
    dynamic_buffer_clear(q);
    dynamic_buffer_clear(a);
    for (;;) {
        int c = r.get();
        if (c == EOF) return q->length ? 1 : 0;
        if (c == ' ' || c == '\t' || c == '\n') {
            if (c == '\n' && q->length == 0 && a->length == 0) {
                // leading newlines belong to this statement's line number
                ++opt.line;
                --r.pending_newlines;
            }
            continue;
        }
        if (c == ';') {
            if (q->length) return 1;
            continue;
        }
        if (c == '@') {
            while ((c = r.get()) != EOF && c != ' ' && c != '\t' && c != '\n' && c != ';')
                dynamic_buffer_add(a, char(c));
            if (c == ';') std::ungetc(c, r.f);
            if (c == '\n' && q->length == 0) {
                ++opt.line;
                --r.pending_newlines;
            }
            continue;
        }
        if (!parse_query(r, q, c)) return -1;
    }
}

// The common exit once a session exists; it doesn't return, so callers need no return after it.
// Open queries are closed first, while their session is still there.
void finish(int status)
{
    close_slots();
    vdb_stop_session(opt.session);
    vdb_logoff();
    for (auto *r : extvars) {
        if (r->cursor) vdb_close(r->cursor);
        delete r;
    }
    extvars.clear();
    if (opt.out) std::fclose(opt.out);
    std::exit(status);
}

}  // namespace

// The trace location of the statement being run: the session, the base name
// of the query source and the statement's line in it.
const char *get_querytool_location(void)
{
    static char text[512];
    const char *slash = std::strrchr(opt.source.c_str(), '/');
    std::snprintf(text, sizeof text, "%s / %s / <%d>", "querytool", slash ? slash + 1 : opt.source.c_str(), opt.line);
    return text;
}

int main(int argc, char **argv)
{
    const char *prog = argv[0];
    vdb_set_progname(prog);
    const char *output = nullptr;
    // A first argument without a dash is the script, and then no options are read at all.
    if (argc > 1 && argv[1][0] != '-') {
        opt.script = argv[1];
    } else {
        int c;
        // Silences getopt's own messages; an unknown option prints the usage text instead.
        opterr = 0;
        while ((c = getopt(argc, argv, "uUvVc:q:a:p:f:ro:b:t:")) != -1) {
            switch (c) {
            case 'v': case 'V': print_version(0); return 0;
            case 'c': opt.company = std::atoi(optarg); break;
            case 'q': opt.query = optarg; break;
            case 'a': opt.actions = optarg; break;
            case 'p': opt.parse_mode = int(std::strtol(optarg, nullptr, 8)); break;
            case 'f': opt.script = optarg; break;
            case 'r': opt.references = true; break;
            case 'o': output = optarg; break;
            case 'b': opt.rds_full = std::atoi(optarg); break;
            case 't': opt.timeout = std::atoi(optarg); break;
            default: usage(prog); return 0;
            }
        }
    }
    if (!opt.script && !opt.query) {
        std::printf("Wrong usage of %s:\n", prog);
        usage(prog);
        return 1;
    }
    if (output) {
        opt.out = std::fopen(output, "w");
        // Not fatal: out stays null and the results go to stderr as if -o had not been given.
        if (!opt.out) std::fprintf(stderr, "Open of %s failed (errno %d).\n", output, errno);
    }
    if (!opt.query) opt.source = opt.script;
    if (vdb_init_api(prog, "1", 0, nullptr) != 0) {
        std::fprintf(stderr, "[1] Initialization of the database client failed\n");
        return 1;
    }
    vlat_set_loc_callback(get_querytool_location);
    if (opt.references) init_dd_mode(4);
    if (opt.company < 0) opt.company = user_info.compnr;

    // The callbacks are registered before the first query is parsed, as host variables are created
    // and filled through them.
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(my_sql_error));
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(my_qp_crt_extvar));
    sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<SqlCallback>(my_qp_get_extvar));
    sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(my_qp_put_extvar));
    sql_init_func(SQL_FOR_UPDATE, reinterpret_cast<SqlCallback>(my_qp_for_update));
    init_qpc_debug();
    if (vdb_logon("sql") != 0) {
        std::fprintf(stderr, "[1] Logon failed (errno %d)\n", vdb_errno);
        return 1;
    }
    opt.session = vdb_start_session("querytool");
    if (opt.timeout) vdb_set_default_query_timeout(opt.session, opt.timeout);
    QP_DBG |= 0x100;

    if (opt.query) {
        if (opt.parse_mode) {
            std::string text = opt.query;
            std::vector<char> buffer(text.begin(), text.end());
            // The check gets a writable copy followed by 4096 zero bytes, and the size passed
            // includes that extra room.
            buffer.resize(buffer.size() + 4096, 0);
            std::printf("ParseMode %o ret %d\n", opt.parse_mode,
                        sql_query_check_sized(buffer.data(), buffer.size(), opt.parse_mode));
        } else {
            run_actions(opt.query, opt.actions.c_str());
        }
        finish(0);
    }
    FILE *f = std::fopen(opt.script, "r");
    if (!f) {
        std::fprintf(stderr, "Can't open '%s' (error %d)\n", opt.script, errno);
        finish(-1);
    }
    dynamic_buffer q, a;
    if (!dynamic_buffer_init(&q, QUERY_BUFFER)) {
        std::fprintf(stderr, "Malloc error for buffer with %d bytes\n", QUERY_BUFFER);
        std::fclose(f);
        finish(-1);
    }
    if (!dynamic_buffer_init(&a, ACTION_BUFFER)) {
        std::fprintf(stderr, "Malloc error for buffer with %d bytes\n", ACTION_BUFFER);
        dynamic_buffer_free(&q);
        std::fclose(f);
        finish(-1);
    }
    ScriptReader reader{f};
    int r;
    while ((r = parse_statement(reader, &q, &a)) == 1) {
        if (opt.parse_mode) {
            std::vector<char> buffer(q.text, q.text + q.length);
            buffer.resize(buffer.size() + 4096, 0);
            std::printf("ParseMode %o Ret %d\n", opt.parse_mode,
                        sql_query_check_sized(buffer.data(), buffer.size(), opt.parse_mode));
        } else {
            // Actions given with '@' hold for this statement alone, since parse_statement clears
            // them before the next one.
            run_actions(q.text, a.length ? a.text : opt.actions.c_str());
        }
    }
    dynamic_buffer_free(&q);
    dynamic_buffer_free(&a);
    std::fclose(f);
    // The loop ends with 0 at the end of the script and with -1 when memory ran out. Failed
    // queries don't change the exit status.
    finish(r < 0 ? -1 : 0);
}
