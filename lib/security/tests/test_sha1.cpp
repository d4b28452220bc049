// SHA-1 against the published test vectors, in one call and streamed.
#include "lib/security/sha1.h"

#include <gtest/gtest.h>

#include <string>

static std::string sha1_hex(const unsigned char *digest)
{
    static const char hex[] = "0123456789abcdef";
    std::string s;
    for (int i = 0; i < 20; i++) {
        // The high half of each byte comes first, so the 20 bytes become 40 lower-case digits in
        // the order of the published values.
        s += hex[digest[i] >> 4];
        s += hex[digest[i] & 15];
    }
    return s;
}

static std::string sha1_of(const std::string &data, size_t piece)
{
    SecureHash h;
    SecureHash_Initialize(&h);
    if (piece == 0) {
        SecureHash_AddData(&h, data.data(), data.size());
    } else {
        // A piece of 0 selects the single call because this loop would never advance with it. The
        // last piece is cut to what remains: a million bytes in sevens end with one byte. Empty
        // data make no call at all.
        for (size_t at = 0; at < data.size(); at += piece)
            SecureHash_AddData(&h, data.data() + at, std::min(piece, data.size() - at));
    }
    // The digest lies inside h, so it is turned into text before h goes out of scope.
    return sha1_hex(SecureHash_ComputeOutput(&h));
}

struct Sha1Case { std::string text; const char *digest; };

// The lengths sit on the padding's edges: 55 + 1 + 8 = 64 just fits one block, while at 63 the
// 0x80 byte fills it. A million is 15625 whole blocks.
static const Sha1Case sha1_cases[] = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    // 56 bytes: the length no longer fits, a second padding block is needed.
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259"},
    {std::string(55, 'a'), "c1c8bbdc22796e28c0e15163d20899b65621d65a"},
    {std::string(63, 'a'), "03f09f5b158a7a8cdad920bddc29b81c18a551f5"},
    // 64 bytes: the full block stays buffered until the padding.
    {std::string(64, 'a'), "0098ba824b5c16427bd7a1122a5a442a25ec644d"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
};

TEST(Sha1, PublishedVectorsInOneCall)
{
    for (const Sha1Case &c : sha1_cases) EXPECT_EQ(sha1_of(c.text, 0), c.digest) << c.text.size();
}

TEST(Sha1, PublishedVectorsStreamed)
{
    // Byte by byte, pieces on 64-byte boundaries, and pieces that straddle them.
    for (size_t piece : {1, 64, 128, 7, 65}) {
        // With pieces of 65 the first call compresses 64 bytes in place and buffers one; the
        // second fills the 63 free bytes, compresses the buffer and keeps two.
        for (const Sha1Case &c : sha1_cases)
            EXPECT_EQ(sha1_of(c.text, piece), c.digest) << c.text.size() << " in pieces of " << piece;
    }
}

TEST(Sha1, ContextStartsOverAfterInitialize)
{
    SecureHash h;
    SecureHash_Initialize(&h);
    SecureHash_AddData(&h, "garbage", 7);
    SecureHash_ComputeOutput(&h);
    SecureHash_Initialize(&h);
    EXPECT_EQ(h.free, 64);
    // The padding already left free at 64, but its block had raised blocks to 1; a stale count
    // would falsify the next length.
    EXPECT_EQ(h.blocks, 0u);
    SecureHash_AddData(&h, "abc", 3);
    EXPECT_EQ(sha1_hex(SecureHash_ComputeOutput(&h)), "a9993e364706816aba3e25717850c26c9cd0d89d");
}
