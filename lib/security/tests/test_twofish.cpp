/*
 * Tests Twofish at two levels: the block interface, which works on raw bytes with lengths in bits,
 * and the string functions built for C text, which produce and read hexadecimal digits. Block
 * results are compared with published values and with libgcrypt, so an error shared by encryption
 * and decryption cannot hide in a round trip. Every block call needs a key object from makeKey and
 * a cipher object from cipherInit, and the error tests leave out one or the other on purpose. Key
 * material is passed as hexadecimal text throughout, and the helpers at the top convert between
 * digits and bytes.
 */
#include <gcrypt.h>
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "lib/security/twofish.h"

namespace {

// Writes upper-case digits because the results are compared as strings with upper-case tables.
std::string hex_of(const uint8_t *p, size_t n)
{
    static const char d[] = "0123456789ABCDEF";
    std::string s;
    for (size_t i = 0; i < n; ++i) {
        s += d[p[i] >> 4];
        s += d[p[i] & 15];
    }
    return s;
}

void bytes_of(const std::string &hex, uint8_t *out)
{
    // The count passed is in bytes, two digits each. A failed ASSERT leaves only this helper, so
    // the calling test carries on with the buffer as it is.
    ASSERT_EQ(hexString2ByteString(hex.c_str(), out, static_cast<int>(hex.size() / 2)), 0);
}

std::string encrypt_hex(const std::string &key, const std::string &plain)
{
    TwofishKeyInstance k;
    TwofishCipherInstance c;
    // Each digit stands for four bits, so the key's length alone selects the key size: 32 digits
    // give 128 bits, 48 give 192 and 64 give 256.
    EXPECT_EQ(makeKey(&k, DIR_ENCRYPT, static_cast<int>(key.size() * 4), key.c_str()), 1);
    EXPECT_EQ(cipherInit(&c, MODE_ECB, nullptr), 1);
    uint8_t in[17], out[16];
    bytes_of(plain, in);
    // Lengths go in and come back in bits; 128 is one block of 16 bytes.
    EXPECT_EQ(blockEncrypt(&c, &k, in, 128, out), 128);
    uint8_t back[16];
    TwofishKeyInstance d;
    // Decryption takes a key object of its own, made with the other direction. The cipher object
    // is shared, since ECB carries nothing from one block to the next.
    EXPECT_EQ(makeKey(&d, DIR_DECRYPT, static_cast<int>(key.size() * 4), key.c_str()), 1);
    EXPECT_EQ(blockDecrypt(&c, &d, out, 128, back), 128);
    EXPECT_EQ(hex_of(back, 16), plain);
    return hex_of(out, 16);
}

// The designers' known-answer values: single blocks and the iterated
// tables (each step enciphers the previous ciphertext under a key made of
// the ones before).
struct Kat {
    const char *key, *plain, *cipher;
};
// The first three entries form a chain: the third uses the first's ciphertext as its key and the
// second's as its plain text. The last two cover the 192-bit and 256-bit keys.
const Kat kats[] = {
    {"00000000000000000000000000000000", "00000000000000000000000000000000",
     "9F589F5CF6122C32B6BFEC2F2AE8C35A"},
    {"00000000000000000000000000000000", "9F589F5CF6122C32B6BFEC2F2AE8C35A",
     "D491DB16E7B1C39E86CB086B789F5419"},
    {"9F589F5CF6122C32B6BFEC2F2AE8C35A", "D491DB16E7B1C39E86CB086B789F5419",
     "019F9809DE1711858FAAC3A3BA20FBC3"},
    {"0123456789ABCDEFFEDCBA98765432100011223344556677", "00000000000000000000000000000000",
     "CFD1D2E5A9BE9CDF501F13B892BD2248"},
    {"0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF",
     "00000000000000000000000000000000", "37527BE0052334B89F0CFCCAE87CFA20"},
};

TEST(Twofish, KnownAnswers)
{
    for (const Kat &k : kats)
        EXPECT_EQ(encrypt_hex(k.key, k.plain), k.cipher) << k.key;
}

// The 128-bit iterated table: 49 steps end at the published last value.
TEST(Twofish, IteratedTable128)
{
    std::string key = "00000000000000000000000000000000", plain = key, cipher;
    for (int i = 1; i <= 49; ++i) {
        cipher = encrypt_hex(key, plain);
        // The key must take the old plain text before plain is overwritten; in the reverse order
        // key and plain text would both be the new ciphertext. Each step depends on the one
        // before, so a single wrong result spoils the final value.
        key = plain;
        plain = cipher;
    }
    EXPECT_EQ(cipher, "5D9D4EEFFA9151575524F115815A12E0");
}

TEST(Twofish, AgreesWithLibgcrypt)
{
    // libgcrypt expects this call before its other functions, as it initialises the library.
    ASSERT_TRUE(gcry_check_version(nullptr));
    // The fixed seed produces the same keys and blocks on every run, so a failure can be repeated.
    std::mt19937 rng(38);
    // libgcrypt offers Twofish with 128-bit and 256-bit keys only, so the 192-bit size rests on
    // the known answers above.
    for (int keybytes : {16, 32}) {
        for (int round = 0; round < 50; ++round) {
            uint8_t key[32], block[16], ours[16], theirs[16];
            for (auto &b : key) b = static_cast<uint8_t>(rng());
            for (auto &b : block) b = static_cast<uint8_t>(rng());
            gcry_cipher_hd_t h;
            ASSERT_EQ(gcry_cipher_open(&h, keybytes == 16 ? GCRY_CIPHER_TWOFISH128 : GCRY_CIPHER_TWOFISH,
                                       GCRY_CIPHER_MODE_ECB, 0), 0);
            ASSERT_EQ(gcry_cipher_setkey(h, key, keybytes), 0);
            ASSERT_EQ(gcry_cipher_encrypt(h, theirs, 16, block, 16), 0);
            gcry_cipher_close(h);
            // libgcrypt takes the raw key bytes, while makeKey wants the same bytes as digits. For
            // the short key only the first 16 of the 32 random bytes are used on both sides.
            std::string material = hex_of(key, keybytes);
            TwofishKeyInstance k;
            TwofishCipherInstance c;
            ASSERT_EQ(makeKey(&k, DIR_ENCRYPT, keybytes * 8, material.c_str()), 1);
            ASSERT_EQ(cipherInit(&c, MODE_ECB, nullptr), 1);
            ASSERT_EQ(blockEncrypt(&c, &k, block, 128, ours), 128);
            EXPECT_EQ(hex_of(ours, 16), hex_of(theirs, 16)) << material;
        }
    }
}

TEST(Twofish, InterfaceErrors)
{
    TwofishKeyInstance k;
    TwofishCipherInstance c{};
    EXPECT_EQ(makeKey(&k, 2, 128, nullptr), BAD_KEY_DIR);
    EXPECT_EQ(makeKey(&k, 0, 7, nullptr), BAD_KEY_MAT);
    // 264 bits is one byte more than the longest key.
    EXPECT_EQ(makeKey(&k, 0, 264, nullptr), BAD_KEY_MAT);
    EXPECT_EQ(makeKey(&k, 0, 128, "0123456789abcdefXX23456789abcdef"), BAD_KEY_MAT);
    EXPECT_EQ(makeKey(&k, 0, 128, "0123"), BAD_KEY_MAT);   // too few digits, not read past
    // The digits are valid and sufficient for 64 bits, but the size is not supported, and this
    // gets a different code from bad material.
    EXPECT_EQ(makeKey(&k, 0, 64, "0123456789abcdef"), BAD_KEY_INSTANCE);
    EXPECT_EQ(makeKey(&k, 0, 128, ""), 1);                 // empty material: key words only
    EXPECT_EQ(cipherInit(&c, 0, nullptr), BAD_CIPHER_MODE);
    EXPECT_EQ(cipherInit(&c, 4, nullptr), BAD_CIPHER_MODE);
    uint8_t block[32] = {};
    TwofishCipherInstance unset{};
    ASSERT_EQ(makeKey(&k, 0, 128, "00000000000000000000000000000000"), 1);
    // An object that never went through cipherInit is recognised and refused, as is the zeroed key
    // object below.
    EXPECT_EQ(blockEncrypt(&unset, &k, block, 128, block), BAD_CIPHER_STATE);
    EXPECT_EQ(blockEncrypt(nullptr, &k, block, 128, block), BAD_PARAMS);
    ASSERT_EQ(cipherInit(&c, MODE_ECB, nullptr), 1);
    // 120 bits is not a whole number of 128-bit blocks.
    EXPECT_EQ(blockEncrypt(&c, &k, block, 120, block), BAD_INPUT_LEN);
    TwofishKeyInstance bad{};
    EXPECT_EQ(blockEncrypt(&c, &bad, block, 128, block), BAD_KEY_INSTANCE);
    // Two blocks in one call, with the same 32-byte buffer as input and output.
    EXPECT_EQ(blockEncrypt(&c, &k, block, 256, block), 256);
}

const char key64[] = "0123456789ABCDEFFEDCBA987654321000112233445566778899AABBCCDDEEFF";

TEST(BlockCipher, LengthsAndRoundTrip)
{
    struct Case {
        std::string text;
        int hex_length;
    };
    // Text is filled up to whole blocks of 16 bytes, each giving 32 digits. Empty text still takes
    // one block, 16 characters take exactly one with no extra block, and 17 take two. The last
    // text has a byte above 0x7F.
    const Case cases[] = {{"", 32}, {"abc", 32}, {std::string(16, 'x'), 32}, {std::string(17, 'x'), 64},
                          {std::string(20, 'y'), 64}, {"p@ss w\xf6rd", 32}};
    for (const Case &c : cases) {
        char hex[200], back[200];
        ASSERT_EQ(BlockCipherEncrypt(c.text.c_str(), hex, sizeof hex, key64), c.hex_length) << c.text;
        EXPECT_EQ(std::strlen(hex), static_cast<size_t>(c.hex_length));
        EXPECT_EQ(std::strspn(hex, "0123456789ABCDEF"), std::strlen(hex));
        // The return value is the length of the text without the filling, so it matches the input
        // and not the block size.
        EXPECT_EQ(BlockCipherDecrypt(hex, back, sizeof back, key64), static_cast<int>(c.text.size()));
        EXPECT_EQ(std::string(back), c.text);
        // Lower-case digits read the same.
        for (char *p = hex; *p; ++p) *p = static_cast<char>(std::tolower(*p));
        EXPECT_EQ(BlockCipherDecrypt(hex, back, sizeof back, key64), static_cast<int>(c.text.size()));
    }
    // Deterministic, and equal blocks give equal digit groups (no chaining).
    char a[100], b[100];
    std::string twice = std::string(16, 'q') + std::string(16, 'q');
    ASSERT_EQ(BlockCipherEncrypt(twice.c_str(), a, sizeof a, key64), 64);
    ASSERT_EQ(BlockCipherEncrypt(twice.c_str(), b, sizeof b, key64), 64);
    EXPECT_STREQ(a, b);
    EXPECT_EQ(std::string(a, 32), std::string(a + 32, 32));
}

TEST(BlockCipher, Errors)
{
    char out[100];
    std::memset(out, '#', sizeof out);
    // One block needs 32 digits and a zero byte, 33 in all. The refusal comes before anything is
    // stored.
    EXPECT_EQ(BlockCipherEncrypt("abc", out, 32, key64), -4);   // no room for the zero byte
    EXPECT_EQ(out[0], '#');
    std::string k63(key64, 63), k65 = std::string(key64) + "0", kbad = key64;
    kbad[10] = 'Z';
    // The key must have exactly 64 digits; one too few or too many is -1, while a wrong digit in a
    // key of the right length is -3.
    EXPECT_EQ(BlockCipherEncrypt("abc", out, sizeof out, k63.c_str()), -1);
    EXPECT_EQ(BlockCipherEncrypt("abc", out, sizeof out, k65.c_str()), -1);
    EXPECT_EQ(BlockCipherEncrypt("abc", out, sizeof out, kbad.c_str()), -3);
    std::string g32(32, '0'), g31(31, '0'), g33(33, '0');
    g32[5] = 'G';
    EXPECT_EQ(BlockCipherDecrypt(g31.c_str(), out, sizeof out, key64), -1);
    EXPECT_EQ(BlockCipherDecrypt(g33.c_str(), out, sizeof out, key64), -1);
    EXPECT_EQ(BlockCipherDecrypt("", out, sizeof out, key64), -1);
    // 30 digits form whole bytes but no whole block, so an even length is not enough; empty input
    // is refused as well.
    EXPECT_EQ(BlockCipherDecrypt(std::string(30, '0').c_str(), out, sizeof out, key64), -1);
    EXPECT_EQ(BlockCipherDecrypt(g32.c_str(), out, sizeof out, key64), -2);
    std::string z32(32, '0');
    // Decryption reports key faults with codes of its own, -3 for the length and -5 for a digit,
    // so a caller must not read them with the meanings used by encryption.
    EXPECT_EQ(BlockCipherDecrypt(z32.c_str(), out, sizeof out, k63.c_str()), -3);
    EXPECT_EQ(BlockCipherDecrypt(z32.c_str(), out, sizeof out, kbad.c_str()), -5);
    // One block can hold 16 characters, so together with the zero byte a buffer of 16 is one
    // short.
    EXPECT_EQ(BlockCipherDecrypt(z32.c_str(), out, 16, key64), -6);
}

}  // namespace
