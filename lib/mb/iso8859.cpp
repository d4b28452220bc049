// ISO 8859 one-byte tables: case partners, space and digit classes.
//
// Owns the process-wide tables; they start with the ISO 8859-1 values.
#include "lib/mb/iso8859.h"

#include <array>

namespace {

struct CaseTables {
    std::array<unsigned char, 256> upper{}, lower{};
};

constexpr CaseTables iso_latin1_case() {
    CaseTables t;
    auto pair = [&t](int up, int low) {
        t.upper[up] = t.upper[low] = static_cast<unsigned char>(up);
        t.lower[up] = t.lower[low] = static_cast<unsigned char>(low);
    };
    for (int c = 'A'; c <= 'Z'; c++) pair(c, c + 32);
    for (int c = 0xC0; c <= 0xD6; c++) pair(c, c + 32);
    for (int c = 0xD8; c <= 0xDE; c++) pair(c, c + 32);
    for (int c : {0xDF, 0xFF}) {
        t.upper[c] = t.lower[c] = static_cast<unsigned char>(c);
    }
    return t;
}

constexpr CaseTables kLatin1 = iso_latin1_case();

}  // namespace

unsigned char iso8859_upper[256];
unsigned char iso8859_lower[256];
uint8_t iso8859_space[32];
uint8_t iso8859_digit[32];

static int iso_bit(const uint8_t *set, int c) { return (set[(c >> 3) & 31] >> (c & 7)) & 1; }
static void iso_set_bit(uint8_t *set, int c) { set[(c >> 3) & 31] |= uint8_t(1u << (c & 7)); }

// Fills the tables at program start; no static initialiser of another
// module may depend on them.
static bool iso_tables_ready = [] {
    for (int c = 0; c < 256; c++) {
        iso8859_upper[c] = kLatin1.upper[c];
        iso8859_lower[c] = kLatin1.lower[c];
    }
    for (int c : {' ', '\t', '\r', '\n', '\v', '\f'}) iso_set_bit(iso8859_space, c);
    for (int c = '0'; c <= '9'; c++) iso_set_bit(iso8859_digit, c);
    return true;
}();

int iso_islower(int c) {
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
    return iso8859_upper[c] ? iso8859_upper[c] : c;
}
int iso_tolower(int c) {
    c &= 0xff;
    return iso8859_lower[c] ? iso8859_lower[c] : c;
}
