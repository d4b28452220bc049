// Escape notation: decoding, encoding in every mode, round trips and key codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/escape.h"

namespace {

std::string decode(const std::string &text, int *result = nullptr, int filter = -1)
{
    std::string out(2 * text.size() + 1, '\x7f');
    int n = filter < 0 ? make_string(text.c_str(), out.data())
                       : make_string_filtered(text.c_str(), out.data(), filter);
    if (result)
        *result = n;
    return std::string(out.c_str());
}

std::string encode(const std::string &bytes, int mode)
{
    char out[8192 + 1];
    int n = to_ascii(bytes.c_str(), out, mode);
    EXPECT_EQ(n, static_cast<int>(std::string(out).size()));
    return out;
}

struct DecodeCase {
    const char *text;
    const char *bytes;
};

const DecodeCase decode_cases[] = {
    {"\\e[1m", "\x1b[1m"},  {"^G", "\x07"},      {"\\033", "\x1b"},   {"\\0x1b", "\x1b"},
    {"\\27", "\x1b"},       {"\\q", "q"},        {"\\b\\t\\n\\v\\f\\r", "\b\t\n\v\f\r"},
    {"\\B\\T\\N\\V\\F\\R\\E\\S", "\b\t\n\v\f\r\x1b "},
    {"a\\sb", "a b"},       {"\\\\", "\\"},      {"\\^", "^"},        {"^[", "\x1b"},
    {"\\0101x", "Ax"},      // \0 takes at most three more octal digits
    {"\\0x414", "A4"},      // \0x takes at most two hexadecimal digits
    {"\\3211", "A1"},       // three decimal digits, modulo 256 (321 = 65 + 256)
    {"\\08", "\x00" "8"},   // 8 is no octal digit: \0 alone is 0, which ends the text
    {"plain", "plain"},
};

TEST(EscapeDecode, Table)
{
    for (const DecodeCase &c : decode_cases) {
        int n = -1;
        EXPECT_EQ(decode(c.text, &n), std::string(c.bytes)) << c.text;
    }
}

TEST(EscapeDecode, ReturnsLengthAndKeepsNumericZero)
{
    std::string out(16, 'z');
    EXPECT_EQ(make_string("a\\0b", out.data()), 3);   // a, 0, b
    EXPECT_EQ(out[0], 'a');
    EXPECT_EQ(out[1], '\0');
    EXPECT_EQ(out[2], 'b');
    EXPECT_EQ(out[3], '\0');
}

TEST(EscapeDecode, TextEndingInsideAnEscapeGivesZero)
{
    for (const char *text : {"abc\\", "abc^"}) {
        int n = -1;
        EXPECT_EQ(decode(text, &n), "abc") << text;
        EXPECT_EQ(n, 0) << text;
    }
}

TEST(EscapeDecode, FourByteCharactersStayWhole)
{
    // The lead byte's followers are copied even when they look like escapes.
    int n = -1;
    EXPECT_EQ(decode("a\x9b\\^\\b", &n), "a\x9b\\^\\b");
    EXPECT_EQ(n, 6);
    // An incomplete character ends the decoding; the rest is dropped.
    EXPECT_EQ(decode("ab\x9b\x01", &n), "ab");
    EXPECT_EQ(n, 2);
}

TEST(EscapeDecode, FilteredKeepsBackslashesAndZeroAsText)
{
    EXPECT_EQ(decode("a\\\\b", nullptr, 1), "a\\\\b");
    EXPECT_EQ(decode("x\\0y", nullptr, 1), "x\\0y");
    EXPECT_EQ(decode("\\0x00", nullptr, 1), "\\0");
    EXPECT_EQ(decode("a\\\\b", nullptr, 0), "a\\b");   // filter off: as make_string
}

struct EncodeCase {
    const char *bytes;
    int mode;
    const char *text;
};

const EncodeCase encode_cases[] = {
    {"\x01 ", 8, "^A\\s"},
    {"\x01 ", 108, "^A "},
    {"\xe9", 10, "\\233"},
    {"\xe9", 8, "\\0351"},
    {"\xe9", 16, "\\0xe9"},
    {"\xe9", 308, "\xe9"},
    {"\b\t\n\v\f\r\x1b\\^", 10, "\\b\\t\\n\\v\\f\\r\\e\\\\\\^"},
    {"\x7f", 308, "\x7f"},
    {"\x85", 308, "\\0205"},                      // 0x80..0x9A stay escaped at level 300
    {"\x9b\x41\x42\x43z", 210, "\x9b\x41\x42\x43z"},  // level 200 copies four-byte characters
    {"\x9b\x41\x42\x43", 110, "\\155ABC"},           // below it the lead byte is escaped
    {"\x1f", 10, "^_"},
};

TEST(EscapeEncode, Table)
{
    for (const EncodeCase &c : encode_cases)
        EXPECT_EQ(encode(c.bytes, c.mode), std::string(c.text)) << c.bytes << " mode " << c.mode;
}

TEST(EscapeEncode, OutputLimits)
{
    char out[16];
    // A newline with one byte of room: only the terminator.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(to_ascii_len("\n", out, 8, -1, 1), 0);
    EXPECT_EQ(out[0], '\0');
    // A backslash with one byte left is copied as itself.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(to_ascii_len("a\\", out, 8, -1, 2), 2);
    EXPECT_EQ(std::string(out, 2), "a\\");
    EXPECT_EQ(out[2], 'z');   // no room for a terminator
    // A numeric escape is cut at the limit.
    std::memset(out, 'z', sizeof out);
    EXPECT_EQ(to_ascii_len("\xe9", out, 8, -1, 3), 3);
    EXPECT_EQ(std::string(out, 3), "\\03");
    // The input limit.
    EXPECT_EQ(to_ascii_len("abcdef", out, 8, 3, -1), 3);
    EXPECT_STREQ(out, "abc");
    // A four-byte character that does not fit stops the writing.
    EXPECT_EQ(to_ascii_len("a\x9b\x41\x42\x43", out, 208, -1, 4), 1);
    EXPECT_STREQ(out, "a");
}

TEST(EscapeEncode, UnctrlStrUsesOctalAndKeepsBlanks)
{
    EXPECT_STREQ(unctrl_str("a b\x01\xe9"), "a b^A\\0351");
    const char *first = unctrl_str("x");
    EXPECT_EQ(first, unctrl_str("y"));   // one static buffer
}

TEST(EscapeRoundTrip, EveryByteSurvivesEveryBase)
{
    std::string all;
    for (int b = 1; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    all += "0123456789abcdef";   // digits right after numeric escapes
    for (int b = 1; b < 256; ++b) {
        all.push_back(static_cast<char>(b));
        all.push_back('7');
    }
    for (int mode : {8, 10, 16, 108, 110, 116}) {
        char text[8192 + 1];
        int n = to_ascii_len(all.c_str(), text, mode, -1, 8192);
        ASSERT_LT(n, 8192) << mode;
        EXPECT_EQ(decode(text), all) << "mode " << mode;
    }
}

TEST(EscapeRoundTrip, MultibyteAndHighBytesAtLevel300)
{
    const std::string bytes = "\x9b\x10\x20\x30 caf\xe9 \x7f \x85";
    char text[256];
    to_ascii(bytes.c_str(), text, 308);
    EXPECT_EQ(decode(text), bytes);
}

TEST(EscapeRobust, GarbageNeverOverrunsItsLimits)
{
    // Deterministic pseudo-random texts full of backslashes, carets and lead bytes.
    uint32_t seed = 12345;
    auto next = [&] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) & 0xFF;
    };
    const unsigned char favourites[] = {'\\', '^', 0x9B, '0', 'x', '7', 'e'};
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        int len = static_cast<int>(next() % 40);
        for (int i = 0; i < len; ++i) {
            unsigned b = next();
            if (b < 100)
                b = favourites[b % sizeof favourites];
            text.push_back(static_cast<char>(b ? b : 1));
        }
        std::string out(text.size() + 1 + 8, '\x55');
        int n = make_string(text.c_str(), out.data());
        ASSERT_LE(n, static_cast<int>(text.size()));
        ASSERT_EQ(out.substr(text.size() + 1), std::string(8, '\x55')) << text;
        n = make_string_filtered(text.c_str(), out.data(), 1);
        ASSERT_EQ(out.substr(text.size() + 1), std::string(8, '\x55')) << text;

        for (int max_out : {0, 1, 2, 3, 5, 64}) {
            for (int mode : {8, 10, 16, 208, 308}) {
                char enc[80];
                std::memset(enc, 0x55, sizeof enc);
                int m = to_ascii_len(text.c_str(), enc, mode, -1, max_out);
                ASSERT_LE(m, max_out);
                for (int i = max_out; i < static_cast<int>(sizeof enc); ++i)
                    ASSERT_EQ(enc[i], 0x55) << "mode " << mode << " max_out " << max_out;
            }
        }
    }
}

struct KeyCase {
    const char *definition;
    int code;
};

const KeyCase key_cases[] = {
    {"^A", 1},       {"\\e", 27},      {"f1", 1024},   {"F1", 1044},   {"f21", 'f'},
    {"~a", 0x861},   {"f0", 1023},     {"F20", 1063},  {"f", 'f'},     {"x", 'x'},
    {"^", 0},        {"~", 0},         {"", 0},        {"\\q", 0},     {"\\t", 9},
    {"\\0x1b", 27},  {"\\0x1234", 0x1234}, {"\\0777", 0777}, {"\\1000", 1000},
    {"~f2", 0x800 + 1025}, {"~^A", 0x800 + '^'}, {"\\\\", '\\'}, {"\\^", '^'},
};

TEST(EscapeKeys, MakeAscii16)
{
    for (const KeyCase &c : key_cases)
        EXPECT_EQ(make_ascii16(c.definition), c.code) << c.definition;
}

}  // namespace
