// ISO 8859 one-byte fast paths: case partners, sort weights, space and digit
// classes of byte values, the comparisons by weight, and the loader of the
// national table files below "lib/nlsinf".
//
// Owns the five process-wide tables (they start with the ISO 8859-1 values)
// and the loader's state (debug flag, current section), which lasts from one
// file to the next and between calls. Names that reach a path (the locale
// name, SH_TABLE, SORT_TABLE) are used only when they are one plain path
// component; any other name is treated as a file that is not there.
#include "lib/mb/iso8859.h"

#include <array>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/escape.h"
#include "lib/al_1/stream.h"
#include "lib/mb/zss_alloc.h"

namespace {

// Answers questions about single bytes (case, space, digit, sort weight) by looking them up in
// global tables, and compares strings by the weights found there. The Latin-1 values are worked
// out at compile time and copied into the tables at program start. init_iso then lays table files
// over them: read_iso_tables goes through a file line by line, a marker such as "(sort)" selects
// the table, and iso_data_line writes the entries that follow. The tables are shared by the whole
// process, so a load or a setter call changes the result of later lookups and comparisons
// everywhere.
struct CaseTables {
    std::array<unsigned char, 256> upper{}, lower{};
};

// A byte without a case partner keeps 0 in both tables, which the lookups read as "unchanged". For
// 'A' (65) and 'a' (97), pair writes four cells: upper is 65 and lower is 97 at both positions.
constexpr CaseTables iso_latin1_case() {
    CaseTables t;
    auto pair = [&t](int up, int low) {
        t.upper[up] = t.upper[low] = static_cast<unsigned char>(up);
        t.lower[up] = t.lower[low] = static_cast<unsigned char>(low);
    };
    for (int c = 'A'; c <= 'Z'; c++) pair(c, c + 32);
    for (int c = 0xC0; c <= 0xD6; c++) pair(c, c + 32);
    // The range starts again after 0xD7, which with 0xF7 is a sign, not a letter. It ends at 0xDE
    // because one step more would pair 0xDF with 0xFF, two unrelated letters.
    for (int c = 0xD8; c <= 0xDE; c++) pair(c, c + 32);
    for (int c : {0xDF, 0xFF}) {
        t.upper[c] = t.lower[c] = static_cast<unsigned char>(c);
    }
    return t;
}

// The Latin-1 collation: bytes listed in ascending weight.
constexpr std::array<unsigned char, 256> iso_latin1_weights() {
    // Accented letters follow their base letter, and the whole upper-case block comes before the
    // lower-case one, so 'Z' sorts before 'a'.
    constexpr unsigned char upper[] = {
        'A', 0xC0, 0xC1, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 'B', 'C', 0xC7, 'D', 0xD0,
        'E', 0xC8, 0xC9, 0xCA, 0xCB, 'F', 'G', 'H', 'I', 0xCC, 0xCD, 0xCE, 0xCF,
        'J', 'K', 'L', 'M', 'N', 0xD1, 'O', 0xD2, 0xD3, 0xD4, 0xD5, 0xD6, 0xD8,
        'P', 'Q', 'R', 'S', 'T', 'U', 0xD9, 0xDA, 0xDB, 0xDC, 'V', 'W', 'X', 'Y',
        0xDD, 'Z', 0xDE};
    constexpr unsigned char lower[] = {
        'a', 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 'b', 'c', 0xE7, 'd', 0xF0,
        'e', 0xE8, 0xE9, 0xEA, 0xEB, 'f', 'g', 'h', 'i', 0xEC, 0xED, 0xEE, 0xEF,
        'j', 'k', 'l', 'm', 'n', 0xF1, 'o', 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF8,
        'p', 'q', 'r', 's', 0xDF, 't', 'u', 0xF9, 0xFA, 0xFB, 0xFC, 'v', 'w', 'x', 'y',
        0xFD, 0xFF, 'z', 0xFE};
    std::array<unsigned char, 256> w{};
    int next = 0;
    // A running counter hands out the weights: 'A' gets 65, 0xC0 gets 66 and 'B', after seven
    // accented forms, 73. The groups below add up to 65 + 56 + 6 + 58 + 4 + 65 + 2 = 256, so each
    // byte gets a weight of its own and 0 goes to the terminator. A byte added to or dropped from
    // a list would break this.
    auto give = [&](int c) { w[c] = static_cast<unsigned char>(next++); };
    for (int c = 0x00; c <= 0x40; c++) give(c);
    for (unsigned char c : upper) give(c);
    for (int c = '['; c <= '`'; c++) give(c);
    for (unsigned char c : lower) give(c);
    for (int c = '{'; c <= '~'; c++) give(c);
    for (int c = 0x7F; c <= 0xBF; c++) give(c);
    give(0xD7);
    give(0xF7);
    return w;
}

// Being constants of the compiler, these are ready before any initialiser runs, so filling the
// tables at program start does not depend on an order between modules.
constexpr CaseTables kLatin1 = iso_latin1_case();
constexpr std::array<unsigned char, 256> kLatin1Weights = iso_latin1_weights();

}  // namespace

unsigned char iso8859_upper[256];
unsigned char iso8859_lower[256];
unsigned char iso8859_sort_table[256];
// One bit per byte value: 32 bytes of 8 bits cover all 256.
uint8_t iso8859_space[32];
uint8_t iso8859_digit[32];

// The upper bits of c choose the byte and the lower three the bit: '9' is 57, so byte 7, bit 1.
// The mask with 31 keeps the index inside the set.
static int iso_bit(const uint8_t *set, int c) { return (set[(c >> 3) & 31] >> (c & 7)) & 1; }
static void iso_put_bit(uint8_t *set, int c, int on) {
    uint8_t mask = uint8_t(1u << (c & 7));
    if (on) set[(c >> 3) & 31] |= mask;
    else set[(c >> 3) & 31] &= uint8_t(~mask);
}

// Sets bits and clears none, so calling it over a loaded table adds the default characters to
// those already there.
static void iso_default_classes(void) {
    for (int c : {' ', '\t', '\r', '\n', '\v', '\f'}) iso_put_bit(iso8859_space, c, 1);
    for (int c = '0'; c <= '9'; c++) iso_put_bit(iso8859_digit, c, 1);
}

// Fills the tables at program start; no static initialiser of another
// module may depend on them.
static bool iso_tables_ready = [] {
    for (int c = 0; c < 256; c++) {
        iso8859_upper[c] = kLatin1.upper[c];
        iso8859_lower[c] = kLatin1.lower[c];
        iso8859_sort_table[c] = kLatin1Weights[c];
    }
    iso_default_classes();
    return true;
}();

// ------------------------------------------------------- character functions

int iso_islower(int c) {
    // The mask lets a negative char through: -23 becomes 0xE9. A byte is lower case when it has an
    // upper-case partner other than itself, so 'A', '5' (entry 0) and 0xDF (its own partner) all
    // give 0.
    c &= 0xff;
    return iso8859_upper[c] != 0 && iso8859_upper[c] != c;
}
int iso_isupper(int c) {
    c &= 0xff;
    return iso8859_lower[c] != 0 && iso8859_lower[c] != c;
}
int iso_isspace(int c) { return iso_bit(iso8859_space, c & 0xff); }
int iso_isdigit(int c) { return iso_bit(iso8859_digit, c & 0xff); }
int iso_toupper(int c) {
    c &= 0xff;
    // An entry of 0 means that there is no partner, and the byte comes back unchanged; this also
    // applies after "(clear)" in a shift section.
    return iso8859_upper[c] ? iso8859_upper[c] : c;
}
int iso_tolower(int c) {
    c &= 0xff;
    return iso8859_lower[c] ? iso8859_lower[c] : c;
}
int iso_weight(int c) { return iso8859_sort_table[c & 0xff]; }
// 0 means equal weight, not the same byte: a loaded table may give several bytes one weight.
int iso_charcmp(int a, int b) { return iso_weight(a) - iso_weight(b); }
int set_iso_weight(int c, int w) {
    iso8859_sort_table[c & 0xff] = static_cast<unsigned char>(w);
    return c;
}
// Writes a single cell and leaves the partner alone. A full pair takes four calls, two here and
// two to set_iso_upper, as the shift section does it.
int set_iso_lower(int c, int l) {
    iso8859_lower[c & 0xff] = static_cast<unsigned char>(l);
    return c;
}
int set_iso_upper(int c, int u) {
    iso8859_upper[c & 0xff] = static_cast<unsigned char>(u);
    return c;
}
void set_iso_space(int c, int on) { iso_put_bit(iso8859_space, c & 0xff, on); }
void set_iso_digit(int c, int on) { iso_put_bit(iso8859_digit, c & 0xff, on); }

// ------------------------------------------------ comparisons by sort weight

static int iso_w(const char *s) { return iso8859_sort_table[static_cast<unsigned char>(*s)]; }
static int iso_byte(const char *s) { return static_cast<unsigned char>(*s); }

// The terminators are weighed too. With the built-in weights, "ab" against "abc" ends in 0 - 136,
// so the shorter string sorts first.
int iso_strcmp(const char *a, const char *b) {
    for (;; a++, b++) {
        int d = iso_w(a) - iso_w(b);
        if (d || !*a) return d;
    }
}

int iso_strncmp(const char *a, const char *b, int n) {
    for (int i = 0; i < n; i++, a++, b++) {
        int d = iso_w(a) - iso_w(b);
        if (d || !*a) return d;
    }
    return 0;
}

// Compares n bytes of a with a b of len bytes and does not stop at a zero byte. When the common
// part is equal, the longer side is the greater: n = 3 and len = 5 give -1, n = 5 and len = 3 give
// 1.
int iso_strcmp_len(const char *a, const char *b, int n, int len) {
    for (int i = 0; i < n; i++) {
        if (i >= len) return 1;
        int d = iso_w(a + i) - iso_w(b + i);
        if (d) return d;
    }
    return len == n ? 0 : -1;
}

// Here a ends at n bytes or at its terminator, whichever comes first, while b is measured by len
// alone. A longer a returns the weight of its next byte, a longer b the negative byte value: "ab"
// against "abc" with len 3 gives -99.
int iso_Strcmp(const char *a, const char *b, int n, int len) {
    int i = 0;
    for (; i < n && a[i]; i++) {
        if (i >= len) return iso_w(a + i);
        int d = iso_w(a + i) - iso_w(b + i);
        if (d) return d;
    }
    if (i < len) return -iso_byte(b + i);
    return 0;
}

// Both sides go through the same lower-case table, so that the order is the
// same whichever side a string is on.
int iso_stricmp(const char *a, const char *b) {
    for (;; a++, b++) {
        // Bytes without a partner come back as themselves and still take part. 'B' and 'b' both
        // end up with the weight of 'b', 135 in the built-in table.
        int ca = iso_tolower(iso_byte(a));
        int cb = iso_tolower(iso_byte(b));
        int d = iso8859_sort_table[ca] - iso8859_sort_table[cb];
        if (d || !*a) return d;
    }
}

// Compares while both have characters and at most `limit` characters have
// been looked at; what is left must be spaces.
static int iso_cmp_spaces(const char *a, const char *b, long limit) {
    // The count runs on through all three loops, so the limit covers the trailing spaces as well.
    // With limit 3, "ab" equals "ab c", because only the space is looked at; with limit 4 the 'c'
    // makes it -1.
    long seen = 0;
    while (*a && *b && seen < limit) {
        int d = iso_w(a) - iso_w(b);
        if (d) return d;
        a++, b++, seen++;
    }
    for (; *a && seen < limit; a++, seen++)
        if (*a != ' ') return 1;
    for (; *b && seen < limit; b++, seen++)
        if (*b != ' ') return -1;
    return 0;
}

// The huge limit stands for none, so just the terminators end the comparison; the constant needs a
// 64-bit long.
int iso_strcmp_ignore_space(const char *a, const char *b) { return iso_cmp_spaces(a, b, 1L << 62); }
int iso_strcmp_len_ignore_space(const char *a, const char *b, int n) { return iso_cmp_spaces(a, b, n); }

// ------------------------------------------------------------------ loading

enum IsoSection { ISO_NONE, ISO_SHIFT, ISO_SORT, ISO_DIGIT, ISO_SPACE };

static bool iso_debug = false;
static IsoSection iso_section = ISO_NONE;
static int iso_line = 0;
// Set once the default space and digit classes are in, so that a later init_iso does not put them
// back into tables that a file has changed.
static bool iso_initialised = false;

// A name becomes one path component below "lib/nlsinf" only when it is made
// of letters, digits and "_ . @ -" and is not "." or "..".
static bool iso_plain_component(const char *name) {
    // Null counts as no name, which lets the caller pass the value of an unset variable straight
    // in.
    if (!name || !*name) return false;
    std::string_view v(name);
    if (v == "." || v == ".." || v.size() > 200) return false;
    for (unsigned char c : v)
        if (!std::isalnum(c) && c != '_' && c != '.' && c != '@' && c != '-') return false;
    return true;
}

// Empties the table of the current section only, and does nothing outside a section. After a
// cleared sort section all weights are 0, so bytes compare equal until new lines give them
// weights.
static void iso_clear_section(void) {
    switch (iso_section) {
    case ISO_SHIFT:
        std::memset(iso8859_upper, 0, sizeof iso8859_upper);
        std::memset(iso8859_lower, 0, sizeof iso8859_lower);
        break;
    case ISO_SORT: std::memset(iso8859_sort_table, 0, sizeof iso8859_sort_table); break;
    case ISO_SPACE: std::memset(iso8859_space, 0, sizeof iso8859_space); break;
    case ISO_DIGIT: std::memset(iso8859_digit, 0, sizeof iso8859_digit); break;
    case ISO_NONE: break;
    }
}

// Splits a data line into the bytes of its fields; false when one of the
// first `need` fields does not make exactly one byte or a field is missing.
static bool iso_fields(const char *line, int need, unsigned char *out) {
    int got = 0;
    const char *p = line;
    while (got < need) {
        while (*p == ' ' || *p == '\t') p++;
        // The line ended before enough fields were found. Whatever follows the last needed field
        // is never looked at, so a remark may stand there.
        if (!*p || *p == '\n' || *p == '\r') return false;
        const char *start = p;
        while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r') p++;
        std::string word(start, p);
        std::vector<char> bytes(word.size() + 1);
        // The field is decoded first and its length tested after, so an escape of several
        // characters is accepted as long as it yields one byte.
        if (make_string(word.c_str(), bytes.data()) != 1) return false;
        out[got++] = static_cast<unsigned char>(bytes[0]);
    }
    return true;
}

static void iso_data_line(const char *line, const char *file) {
    unsigned char f[2];
    bool ok = true;
    switch (iso_section) {
    case ISO_NONE: return;
    case ISO_SHIFT:
        ok = iso_fields(line, 2, f);
        if (!ok) break;
        // The first field is the lower-case byte and the second the upper-case one. Two equal
        // bytes remove the entry, after which the byte has no case and converts to itself.
        // Otherwise all four cells of the pair are written, so both letters are known in both
        // tables.
        if (f[0] == f[1]) {
            iso8859_lower[f[0]] = iso8859_upper[f[0]] = 0;
            if (iso_debug) std::fprintf(stderr, "L=%3d, U=%3d (clearing entry)\n", f[0], f[1]);
        } else {
            iso8859_lower[f[1]] = f[0];
            iso8859_lower[f[0]] = f[0];
            iso8859_upper[f[0]] = f[1];
            iso8859_upper[f[1]] = f[1];
            if (iso_debug) std::fprintf(stderr, "L=%3d, U=%3d\n", f[0], f[1]);
        }
        break;
    case ISO_SORT:
        ok = iso_fields(line, 2, f);
        if (!ok) break;
        // The weight is written as a character too: fields that decode to 97 and 98 give byte 97
        // the weight 98.
        iso8859_sort_table[f[0]] = f[1];
        if (iso_debug) std::fprintf(stderr, "%3d=%3d\n", f[0], f[1]);
        break;
    case ISO_DIGIT:
    case ISO_SPACE:
        ok = iso_fields(line, 1, f);
        if (!ok) break;
        // These lines can only add to a class; a file that wants to drop a default character has
        // to use "(clear)" first.
        if (iso_section == ISO_DIGIT) {
            iso_put_bit(iso8859_digit, f[0], 1);
            if (iso_debug) std::fprintf(stderr, "D=%3d\n", f[0]);
        } else {
            iso_put_bit(iso8859_space, f[0], 1);
            if (iso_debug) std::fprintf(stderr, "S=%3d\n", f[0]);
        }
        break;
    }
    // A bad line costs a warning and nothing else: iso_fields failed before any table was written,
    // and reading goes on with the next line.
    if (!ok) zss_error("read_iso_tables", ZSS_WARNING, 34, iso_line, file);
}

// Compares the beginning of the line only, so text after the closing bracket of a keyword is
// ignored.
static bool iso_keyword(const char *line, const char *word) {
    return std::strncmp(line, word, std::strlen(word)) == 0;
}

static void read_iso_tables(Stream *s, const char *file) {
    char buf[256];
    iso_line = 0;
    while (sgets(buf, 255, s)) {
        iso_line++;
        const char *p = buf;
        while (*p == ' ' || *p == '\t') p++;
        // Blank and comment lines are skipped after they have been counted, so that a warning
        // names the right line.
        if (!*p || *p == '\n' || *p == '\r' || *p == '#') continue;
        if (iso_keyword(p, "(debug on)")) {
            if (!iso_debug) std::fprintf(stderr, "Debug set on for %s\n", file);
            iso_debug = true;
        } else if (iso_keyword(p, "(debug off)")) {
            if (iso_debug) std::fprintf(stderr, "Debug set off for %s\n", file);
            iso_debug = false;
        } else if (iso_keyword(p, "(shift)")) {
            iso_section = ISO_SHIFT;
            if (iso_debug) std::fprintf(stderr, "Reading shift table...\n");
        } else if (iso_keyword(p, "(sort)")) {
            iso_section = ISO_SORT;
            if (iso_debug) std::fprintf(stderr, "Reading sort table...\n");
        } else if (iso_keyword(p, "(space)")) {
            iso_section = ISO_SPACE;
            if (iso_debug) std::fprintf(stderr, "Reading space table...\n");
        } else if (iso_keyword(p, "(digit)")) {
            iso_section = ISO_DIGIT;
            if (iso_debug) std::fprintf(stderr, "Reading digit table...\n");
        } else if (iso_keyword(p, "(clear)")) {
            // The section stays selected, so the data lines that follow fill the table just
            // emptied.
            if (iso_debug) std::fprintf(stderr, "Clearing...\n");
            iso_clear_section();
        } else if (iso_keyword(p, "(end)")) {
            iso_section = ISO_NONE;
        } else {
            iso_data_line(p, file);
        }
    }
}

// Opens "lib/nlsinf/<alternative>" (when the variable names a plain
// component) or else "lib/nlsinf/<fallback>"; the name opened is stored.
static Stream *iso_open_fallback(const char *variable, const char *fallback, std::string &opened) {
    const char *alt = getvar(variable);
    if (iso_plain_component(alt)) {
        opened = std::string("lib/nlsinf/") + alt;
        // If the named file does not open, the fallback below is tried, and opened is overwritten
        // so that messages name the file really read.
        if (Stream *s = open_vse_file("%s", opened.c_str())) return s;
    }
    opened = std::string("lib/nlsinf/") + fallback;
    return open_vse_file("%s", opened.c_str());
}

// An entry of 0 would put a zero byte into the printed table, so it is shown as a space.
static int iso_printable(int c) { return c ? c : ' '; }

static void iso_print_tables(void) {
    std::fprintf(stderr, "Final result after loading the tables:\n");
    std::fprintf(stderr, "----+-----+---------+--------+---\n");
    std::fprintf(stderr, "CH# | WGT | LOWER   | UPPER  + SD\n");
    std::fprintf(stderr, "----+-----+---------+--------+---\n");
    for (int c = 0; c < 256; c++) {
        std::fprintf(stderr, "%3d | %3d | %3d (%c) | %3d (%c) | %c%c\n", c, iso8859_sort_table[c],
                     iso8859_lower[c], iso_printable(iso8859_lower[c]), iso8859_upper[c],
                     iso_printable(iso8859_upper[c]), iso_isspace(c) ? 's' : ' ',
                     iso_isdigit(c) ? 'd' : ' ');
    }
}

// A file for the locale name, if it opens, is the only one read, and it may fill any of the
// tables. Otherwise the shift and sort files are read, each on its own; a file that does not open
// leaves its table as it was.
void init_iso(const char *name) {
    if (!iso_initialised) {
        iso_default_classes();
        iso_initialised = true;
    }
    Stream *s = nullptr;
    std::string file;
    if (iso_plain_component(name)) {
        file = std::string("lib/nlsinf/") + name;
        s = open_vse_file("%s", file.c_str());
    }
    if (s) {
        read_iso_tables(s, file.c_str());
        sclose(s);
    } else {
        if ((s = iso_open_fallback("SH_TABLE", "shift.tab", file))) {
            // The section is chosen beforehand, so these files can hold bare data lines without a
            // marker. The debug flag is reset because it would otherwise carry over from an
            // earlier file.
            iso_section = ISO_SHIFT;
            iso_debug = false;
            read_iso_tables(s, file.c_str());
            sclose(s);
        }
        if ((s = iso_open_fallback("SORT_TABLE", "sort.tab", file))) {
            iso_section = ISO_SORT;
            iso_debug = false;
            read_iso_tables(s, file.c_str());
            sclose(s);
        }
    }
    // True only if the last file read, or an earlier call, left debugging on; "(debug off)" at the
    // end of a file prevents the print.
    if (iso_debug) iso_print_tables();
}

// Marks the classes as set, so a later init_iso does not add them again; the case and sort tables
// are not touched.
void init_iso_defaults(void) {
    iso_default_classes();
    iso_initialised = true;
}
