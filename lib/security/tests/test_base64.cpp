// Base64 codecs against the RFC 4648 test vectors, tolerant decoding,
// short buffers and the allocating pair.
#include "lib/security/base64.h"

#include "lib/al_1/mal.h"

#include <gtest/gtest.h>

#include <string>

struct B64Case { const char *plain; const char *encoded; };

// RFC 4648, section 10.
static const B64Case rfc_cases[] = {
    {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
    {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
};

static std::string encode(const std::string &plain)
{
    // Every started group of three bytes becomes four characters: 4 bytes make (4 + 2) / 3 = 2
    // groups and 8 characters, and empty input makes none. The buffer is exactly that long, so the
    // return value must match it.
    std::string text(4 * ((plain.size() + 2) / 3), '\0');
    int n = Base64Encode(plain.data(), static_cast<int>(plain.size()), text.data(),
                         static_cast<int>(text.size()));
    EXPECT_EQ(n, static_cast<int>(text.size()));
    return text;
}

static std::string decode(const std::string &text)
{
    // Four characters yield at most three bytes, so a buffer as long as the text holds any result;
    // it is then cut to the count returned.
    std::string bytes(text.size(), '\0');
    int n = Base64Decode(text.data(), static_cast<int>(text.size()), bytes.data(),
                         static_cast<int>(bytes.size()));
    bytes.resize(static_cast<size_t>(n));
    return bytes;
}

TEST(Base64, RfcVectorsBufferCodec)
{
    for (const B64Case &c : rfc_cases) {
        EXPECT_EQ(encode(c.plain), c.encoded) << c.plain;
        EXPECT_EQ(decode(c.encoded), c.plain) << c.encoded;
    }
}

TEST(Base64, RfcVectorsAllocatingCodec)
{
    for (const B64Case &c : rfc_cases) {
        char *text = al_Base64StringFromByteArray(c.plain, static_cast<int>(strlen(c.plain)));
        ASSERT_NE(text, nullptr);
        EXPECT_STREQ(text, c.encoded);
        mal_free(text);
        unsigned char *bytes = nullptr;
        // Starting from -1 exposes a decoder that leaves count alone, since the vectors include
        // one whose right answer is 0.
        int count = -1;
        al_ByteArrayFromBase64String(c.encoded, &bytes, &count);
        EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(count)), c.plain);
        mal_free(bytes);
    }
}

TEST(Base64, AllBytesRoundTripStreamedInPieces)
{
    // Encoding in pieces of whole groups gives the same text as one call.
    std::string plain;
    // Because 7 is odd, each run of 256 steps passes through every byte value, and i / 256 shifts
    // the next run by one. The 770 bytes leave two over after 256 groups, so the text ends in
    // padding.
    for (int i = 0; i < 3 * 256 + 2; i++) plain += static_cast<char>((i * 7 + i / 256) & 0xFF);
    std::string whole = encode(plain), pieces;
    // 48 bytes are 16 whole groups and give 64 characters without padding. Only the last piece,
    // 770 - 16 * 48 = 2 bytes, is padded; a piece size not divisible by three would put "=" in the
    // middle.
    for (size_t at = 0; at < plain.size(); at += 48) pieces += encode(plain.substr(at, 48));
    EXPECT_EQ(pieces, whole);
    EXPECT_EQ(decode(whole), plain);
    char *text = al_Base64StringFromByteArray(plain.data(), static_cast<int>(plain.size()));
    EXPECT_EQ(std::string(text), whole);
    unsigned char *bytes = nullptr;
    int count = 0;
    al_ByteArrayFromBase64String(text, &bytes, &count);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), static_cast<size_t>(count)), plain);
    mal_free(text);
    mal_free(bytes);
}

TEST(Base64, EncodeIntoShortBufferWritesNothing)
{
    char text[8];
    memset(text, '#', sizeof text);
    // Six bytes need 8 characters and only 7 are offered: the return value is the size needed, and
    // no partial text is stored.
    EXPECT_EQ(Base64Encode("foobar", 6, text, 7), 8);
    EXPECT_EQ(std::string(text, 8), "########");
    EXPECT_EQ(Base64Encode("", 0, text, 8), 0);
}

TEST(Base64, DecodeSkipsLineBreaksAndSpaces)
{
    EXPECT_EQ(decode("Zm9v\r\nYmFy"), "foobar");
    EXPECT_EQ(decode(" Z m 9 v Y g = = \n"), "foob");
    EXPECT_EQ(decode("Zm9\nvYmE=\n"), "fooba");
    // Characters outside the alphabet are passed over just like white space, without an error.
    EXPECT_EQ(decode("Zm9v*Ym$Fy!"), "foobar");
}

TEST(Base64, DecodeIntoShortBufferStoresWhatFitsAndCountsAll)
{
    char bytes[4];
    memset(bytes, '#', sizeof bytes);
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, bytes, 4), 6);
    EXPECT_EQ(std::string(bytes, 4), "foob");
    // With no room at all the call still counts, so a caller can ask for the size first.
    EXPECT_EQ(Base64Decode("Zm9vYmFy", 8, nullptr, 0), 6);
}

TEST(Base64, AllocatingDecodeLengths)
{
    struct Case { const char *text; int count; };
    const Case cases[] = {
        {"YWJj", 3}, {"YWI=", 2}, {"YQ==", 1}, {"", 0},
        {"YWJjZ", 3},    // a fifth character does not make a group
        {"==", 0},
    };
    for (const Case &c : cases) {
        unsigned char *bytes = nullptr;
        int count = -1;
        al_ByteArrayFromBase64String(c.text, &bytes, &count);
        EXPECT_EQ(count, c.count) << c.text;
        // Only the three-byte results spell "abc"; for the others the count alone is checked.
        if (c.count == 3) { EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), 3), "abc"); }
        mal_free(bytes);
    }
    // A marker value that is never dereferenced. A null text must leave the count at 7 instead of
    // setting it to 0.
    unsigned char *untouched = reinterpret_cast<unsigned char *>(1);
    int count = 7;
    al_ByteArrayFromBase64String(nullptr, &untouched, &count);
    EXPECT_EQ(count, 7);
    EXPECT_EQ(al_Base64StringFromByteArray(nullptr, 3), nullptr);
}
