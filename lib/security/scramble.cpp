// Password scrambler and source scrambler (see scramble.h).
//
// Scrambled password: one seed character, then VORN_CRYPT_BODY characters,
// each a character of the padded clear text shifted by a draw of the
// runtime generator seeded with the seed and wrapped within the printable
// characters '!'..'~'. Padded clear text: the password with every byte that
// is not a printable ASCII character written as "&#<decimal code>;" (so are
// a trailing backslash and an '&' that begins "&#"), filled up with
// backslashes to the body length.
//
// Source-scrambled buffer: the top bits of the first four bytes all set
// mark it; every later byte is combined by exclusive or with the table
// below, walked backward from a key taken from the file's base name.
//
// Invariant: every constant of this file is shared by all installations.
#include "lib/security/scramble.h"

#include "lib/al_1/base.h"
#include "lib/al_1/path.h"
#include "lib/al_1/random.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

// --- password scrambler ---------------------------------------------------------

static constexpr int crypt_seed_factor = 9;     // seeds 0..90
static constexpr int crypt_seed_offset = 33;    // seed characters '!'..'{'
static constexpr int crypt_first = '!';         // printable characters scrambled into
static constexpr int crypt_last = '~';
static constexpr int crypt_range = crypt_last - crypt_first + 1;   // 94
static constexpr uint32_t crypt_bound = crypt_range;               // shifts 0..93
static constexpr char crypt_open1 = '&';
static constexpr char crypt_open2 = '#';
static constexpr char crypt_close = ';';
static constexpr char crypt_pad = '\\';

// A byte that the padded clear text must carry as an escape.
static bool crypt_needs_escape(unsigned char c) { return c <= ' ' || c >= 0x7F; }

// Builds the padded clear text into out (VORN_CRYPT_BODY characters and a
// zero byte); false when the escaped password is longer than the body.
static bool crypt_pad_clear(const char *clear, char *out)
{
    std::string text;
    text.reserve(2 * VORN_CRYPT_BODY);   // no reallocation leaves a copy of the password behind
    size_t n = std::strlen(clear);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(clear[i]);
        // An '&' before '#' is escaped too, so that no clear text reads as an escape.
        bool escape = crypt_needs_escape(c) || (c == static_cast<unsigned char>(crypt_open1) && clear[i + 1] == crypt_open2) ||
                      (c == static_cast<unsigned char>(crypt_pad) && i + 1 == n);
        if (escape) {
            text += crypt_open1;
            text += crypt_open2;
            text += std::to_string(c);
            text += crypt_close;
        } else {
            text += static_cast<char>(c);
        }
        if (text.size() > static_cast<size_t>(VORN_CRYPT_BODY)) {
            explicit_bzero(text.data(), text.size());
            return false;
        }
    }
    text.resize(VORN_CRYPT_BODY, crypt_pad);
    std::memcpy(out, text.data(), VORN_CRYPT_BODY);
    out[VORN_CRYPT_BODY] = '\0';
    explicit_bzero(text.data(), text.size());
    return true;
}

int vorn_encrypt(const char *clear, char *scrambled)
{
    if (!clear || !scrambled) return -1;
    char padded[VORN_CRYPT_BODY + 1];
    if (!crypt_pad_clear(clear, padded)) return -1;

    int seed = std::abs(static_cast<int>(getpid()) % 10) * crypt_seed_factor +
               static_cast<int>(al_time(nullptr) % 10);
    scrambled[0] = static_cast<char>(seed + crypt_seed_offset);
    rnd_init(static_cast<uint32_t>(seed));
    for (int i = 0; i < VORN_CRYPT_BODY; ++i) {
        int c = static_cast<unsigned char>(padded[i]) + static_cast<int>(rnd_ri(crypt_bound));
        if (c > crypt_last) c -= crypt_range;
        scrambled[i + 1] = static_cast<char>(c);
    }
    scrambled[VORN_CRYPT_LENGTH] = '\0';
    explicit_bzero(padded, sizeof padded);
    return 0;
}

// Reads "<digits>;" at text: the code (1..255) and the length of the
// digits and the closing marker, or 0 when there is no valid escape.
static int crypt_escape_code(const char *text, int *consumed)
{
    int code = 0, digits = 0;
    while (digits < 3 && std::isdigit(static_cast<unsigned char>(text[digits]))) code = code * 10 + (text[digits++] - '0');
    if (digits == 0 || text[digits] != crypt_close || code < 1 || code > 255) return 0;
    *consumed = digits + 1;
    return code;
}

void vorn_decrypt(const char *scrambled, char *clear)
{
    if (!clear) return;
    clear[0] = '\0';
    if (!scrambled || !scrambled[0]) return;

    // A valid text has exactly VORN_CRYPT_BODY body characters; more are never
    // read, so that the clear buffer of that size cannot overflow.
    char body[VORN_CRYPT_BODY + 1];
    rnd_init(static_cast<uint32_t>(static_cast<unsigned char>(scrambled[0]) - crypt_seed_offset));
    int n = 0;
    for (const char *p = scrambled + 1; *p && n < VORN_CRYPT_BODY; ++p) {
        int c = static_cast<unsigned char>(*p) - static_cast<int>(rnd_ri(crypt_bound));
        if (c <= ' ') c += crypt_range;
        body[n++] = static_cast<char>(c);
    }
    while (n > 0 && body[n - 1] == crypt_pad) --n;
    body[n] = '\0';

    int out = 0;
    for (int i = 0; i < n;) {
        if (body[i] == crypt_open1 && body[i + 1] == crypt_open2) {
            int consumed = 0;
            int code = crypt_escape_code(body + i + 2, &consumed);
            if (code) {
                clear[out++] = static_cast<char>(code);
                i += 2 + consumed;
            } else {
                clear[out++] = body[i++];
                clear[out++] = body[i++];
            }
            continue;
        }
        clear[out++] = body[i++];
    }
    clear[out] = '\0';
    explicit_bzero(body, sizeof body);
}

int vorn_encrypt64(const char *clear, const char *scrambled, char *out)
{
    if (!out) return -1;
    out[0] = '\0';
    char old_clear[VORN_CRYPT_BODY + 1 + 4];
    char fresh[VORN_CRYPT_LENGTH + 1];
    vorn_decrypt(scrambled, old_clear);
    int rc = -1;
    if (vorn_encrypt(clear, fresh) == 0) {
        size_t n = std::strlen(old_clear);
        std::memcpy(old_clear + n, fresh, 4);
        old_clear[n + 4] = '\0';
        if (vorn_encrypt(old_clear, out) == 0) {
            std::memcpy(out + VORN_CRYPT_LENGTH, fresh, VORN_CRYPT_LENGTH + 1);
            rc = 0;
        } else {
            out[0] = '\0';
        }
    }
    explicit_bzero(old_clear, sizeof old_clear);
    explicit_bzero(fresh, sizeof fresh);
    return rc;
}

// --- source scrambler -----------------------------------------------------------

static constexpr unsigned char scrpt_key_constant = 0xA5;

static const unsigned char scrpt_table[256] = {
    0xCD, 0xCD, 0x50, 0xCC, 0xB9, 0xA1, 0x26, 0x99, 0xA8, 0xCE, 0xFD, 0x4B, 0x24, 0x1A, 0x14, 0xE5,
    0xFC, 0x7F, 0xE4, 0x70, 0xD7, 0xBF, 0x43, 0xCF, 0x5F, 0x46, 0xFC, 0xA2, 0xD1, 0x48, 0x2D, 0xB6,
    0xD1, 0x9F, 0xBD, 0x4F, 0xDE, 0xB2, 0x62, 0xE2, 0x6B, 0x8A, 0x91, 0x7B, 0x9A, 0xCF, 0x2C, 0xAE,
    0xDF, 0x2C, 0x6C, 0x60, 0x8D, 0xA3, 0x8F, 0x18, 0x0C, 0x13, 0xAA, 0xA7, 0x69, 0x46, 0x10, 0xC9,
    0x98, 0x89, 0xE4, 0xA1, 0x10, 0x8D, 0x90, 0x72, 0xBB, 0x34, 0xB8, 0x6E, 0x23, 0x27, 0xB8, 0x09,
    0x41, 0x11, 0xB0, 0xB3, 0xE4, 0xDF, 0x39, 0xDA, 0x0D, 0xBC, 0x7A, 0x3D, 0x4F, 0xAB, 0x5E, 0x45,
    0xEA, 0x1C, 0x81, 0xA3, 0xC9, 0x2E, 0x01, 0xD9, 0xC8, 0xFC, 0x97, 0xDA, 0x86, 0xB4, 0xFC, 0xF9,
    0xA0, 0xDD, 0x2E, 0x1F, 0x41, 0xF9, 0x98, 0x96, 0x92, 0xD6, 0xAB, 0xFE, 0x1C, 0xBF, 0xDB, 0x28,
    0xFF, 0x30, 0x0E, 0x15, 0x6C, 0x60, 0x19, 0x10, 0x91, 0x10, 0x5A, 0x36, 0x0E, 0x20, 0x92, 0xE9,
    0xA3, 0x30, 0xAB, 0x45, 0x35, 0xD4, 0x32, 0x60, 0x6F, 0xA6, 0xCD, 0x80, 0x5D, 0xB9, 0x5B, 0x3D,
    0x85, 0x35, 0x62, 0x82, 0x83, 0x73, 0xEE, 0xC5, 0x5D, 0xD0, 0xDB, 0xCB, 0x47, 0xED, 0xDA, 0x6D,
    0xE2, 0xC6, 0x0B, 0x4A, 0xF4, 0xEE, 0xD0, 0x3B, 0x22, 0x15, 0xD5, 0x09, 0xE8, 0xC6, 0x0D, 0x1F,
    0xF0, 0x10, 0xB2, 0x0A, 0xB9, 0x77, 0x63, 0x66, 0x47, 0xB9, 0x64, 0xDF, 0xAA, 0x67, 0xDD, 0xE9,
    0xAE, 0xEC, 0xE7, 0xDF, 0x16, 0xFA, 0x7C, 0x8C, 0x7F, 0x22, 0x99, 0x3E, 0xB4, 0xC0, 0x17, 0x86,
    0xB8, 0x03, 0x2A, 0x2F, 0xE1, 0xEE, 0x16, 0x9E, 0xBE, 0x98, 0x28, 0xCE, 0x4B, 0x05, 0xBA, 0xFD,
    0x57, 0xAF, 0x68, 0xB6, 0x56, 0x0C, 0xD3, 0x8B, 0x91, 0xBE, 0xAC, 0xCE, 0xBA, 0xFA, 0x6C, 0x9B,
};

// Length of the copy-time suffix ".DD.DD.DD-DD:DD" of a file name.
static constexpr size_t scrpt_stamp_length = 15;

static bool scrpt_is_stamp(const char *s)
{
    static const char shape[] = ".99.99.99-99:99";
    for (size_t i = 0; i < scrpt_stamp_length; ++i) {
        if (shape[i] == '9' ? !std::isdigit(static_cast<unsigned char>(s[i])) : s[i] != shape[i]) return false;
    }
    return true;
}

static bool scrpt_marked(const unsigned char *buffer)
{
    return (buffer[0] & buffer[1] & buffer[2] & buffer[3] & 0x80) != 0;
}

void scrpt_mem(unsigned char *buffer, int start, long count)
{
    unsigned index = static_cast<unsigned>(start);
    for (long i = 0; i < count; ++i, --index) buffer[i] ^= scrpt_table[index & 0xFF];
}

int scrpt(unsigned char *buffer, long length, const char *file_name, int mode)
{
    if (!buffer || length <= 4) return 0;

    std::string name = file_name ? al_basename(file_name) : "";
    if (name.size() > scrpt_stamp_length && scrpt_is_stamp(name.c_str() + name.size() - scrpt_stamp_length))
        name.resize(name.size() - scrpt_stamp_length);
    int key = static_cast<int>((fname_sum(name.c_str()) & 0xFF) ^ scrpt_key_constant);

    bool marked = scrpt_marked(buffer);
    if (mode == 1 && !marked) {
        // The mark takes the top bits of the first four bytes; a text whose top
        // bits are in use there could not be restored, so it stays clear.
        if ((buffer[0] | buffer[1] | buffer[2] | buffer[3]) & 0x80) return 0;
        scrpt_mem(buffer + 4, key - 1, length - 4);
        for (int i = 0; i < 4; ++i) buffer[i] |= 0x80;
        return 1;
    }
    if (mode == 2 && marked) {
        scrpt_mem(buffer + 4, key - 1, length - 4);
        for (int i = 0; i < 4; ++i) buffer[i] &= 0x7F;
        return 1;
    }
    return 0;
}

int scrptd(const unsigned char *buffer, long length)
{
    return buffer && length > 4 && scrpt_marked(buffer) ? 1 : 0;
}
