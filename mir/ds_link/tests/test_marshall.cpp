// Marshalling buffers: byte order, sticky errors with their byte counts,
// growth by doubling, and random values against Python's struct packing.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "mir/ds_link/ds_marshall.h"

namespace {

// Copies the bytes out, so the result stays valid when the buffer later grows or is freed.
std::vector<unsigned char> contents(const DsMarshallBuffer &b)
{
    unsigned char *block = nullptr;
    size_t n = DsMarshallGetBufferContents(&b, &block);
    return std::vector<unsigned char>(block, block + n);
}

TEST(Marshall, WritesMostSignificantByteFirstAndGrowsByDoubling)
{
    DsMarshallBuffer b;
    ASSERT_EQ(DsMarshallInitBuffer(&b, 0), 1);
    // A requested size of 0 still gives two bytes, just enough for the short below without any
    // growth.
    EXPECT_EQ(b.capacity, 2u);
    DsMarshallWriteShort(&b, 0x1234);
    EXPECT_EQ(contents(b), (std::vector<unsigned char>{0x12, 0x34}));
    EXPECT_EQ(b.capacity, 2u);
    DsMarshallFreeBuffer(&b);

    ASSERT_EQ(DsMarshallInitBuffer(&b, 0), 1);
    // Four bytes do not fit into two, so the capacity doubles once, from 2 to 4, and is then full.
    DsMarshallWriteLong(&b, -2);
    EXPECT_EQ(b.capacity, 4u);   // grown once, and held exactly
    EXPECT_EQ(b.free_bytes, 0u);
    // Only the low byte is written: 0x1FF gives 0xFF.
    DsMarshallWriteChar(&b, 0x1FF);
    DsMarshallWriteUShort(&b, 0xFFFF);
    DsMarshallWriteString(&b, "abc", 3);
    EXPECT_EQ(contents(b), (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0xFF, 'a', 'b', 'c'}));
    // The ten bytes are 4 + 1 + 2 + 3. The char takes the capacity from 4 to 8, and the string,
    // going from 7 bytes to 10, takes it to 16.
    EXPECT_EQ(b.capacity, 16u);
    EXPECT_EQ(DsMarshallGetLostByteCount(&b), 0u);
    DsMarshallFreeBuffer(&b);

    ASSERT_EQ(DsMarshallInitBuffer(&b, 9), 1);
    EXPECT_EQ(b.capacity, 10u);
    DsMarshallFreeBuffer(&b);
}

// Put in place of ds_marshall_realloc to make an allocation fail on demand.
void *failing_realloc(void *, size_t) { return nullptr; }

TEST(Marshall, AFailedGrowthDropsLaterWritesAndCountsTheLostBytes)
{
    DsMarshallBuffer b;
    ASSERT_EQ(DsMarshallInitBuffer(&b, 4), 1);
    // Fills the four bytes exactly, so the next write of any size must grow the buffer.
    DsMarshallWriteLong(&b, 0x01020304);
    auto saved = ds_marshall_realloc;
    ds_marshall_realloc = failing_realloc;
    DsMarshallWriteLong(&b, 5);        // needs a growth, which fails
    DsMarshallWriteDouble(&b, 1.5);    // silently dropped
    DsMarshallWriteString(&b, "xyz", 3);
    // The hook is global, so it is restored before the checks; otherwise later tests would inherit
    // the failing one.
    ds_marshall_realloc = saved;
    EXPECT_TRUE(b.flags & DS_MARSHALL_ERROR);
    EXPECT_EQ(contents(b), (std::vector<unsigned char>{1, 2, 3, 4}));
    // Each dropped write counts with its full size, the one that hit the failure included: 4 + 8 +
    // 3 = 15.
    EXPECT_EQ(DsMarshallGetLostByteCount(&b), 4u + 8u + 3u);
    DsMarshallFreeBuffer(&b);

    ds_marshall_realloc = failing_realloc;
    // Initialising goes through the same hook. After the failure the buffer must still accept
    // calls: the short is dropped and counted as 2 lost bytes.
    EXPECT_EQ(DsMarshallInitBuffer(&b, 4), 0);
    DsMarshallWriteShort(&b, 1);
    ds_marshall_realloc = saved;
    EXPECT_EQ(DsMarshallGetLostByteCount(&b), 2u);
    EXPECT_EQ(contents(b).size(), 0u);
    DsMarshallFreeBuffer(&b);
}

TEST(Unmarshall, ShortDataGivesZeroAndTheMissingByteCount)
{
    const unsigned char data[] = {0x80, 0x01, 0x02, 0x03, 'h', 'i'};
    DsUnmarshallBuffer u;
    DsUnmarshallInitBuffer(&u, data, 6);
    // The bytes 0x80 0x01 make 0x8001, which is 32769 unsigned and 32769 - 65536 = -32767 as a
    // signed short.
    EXPECT_EQ(DsUnmarshallReadShort(&u), -32767);
    EXPECT_EQ(DsUnmarshallReadChar(&u), 2);
    EXPECT_EQ(DsUnmarshallGetMissingByteCount(&u), 0u);
    EXPECT_EQ(DsUnmarshallReadLong(&u), 0);   // 3 bytes left
    // The whole long counts as missing, 4 bytes, and not just the one byte that the remaining
    // three fall short.
    EXPECT_EQ(DsUnmarshallGetMissingByteCount(&u), 4u);
    // Three bytes are still there, but after the error each read gives zero and adds its own size,
    // so the count goes from 4 to 5.
    EXPECT_EQ(DsUnmarshallReadChar(&u), 0);   // sticky
    EXPECT_EQ(DsUnmarshallGetMissingByteCount(&u), 5u);

    // The preset text tells a read that leaves the target untouched from one that writes an empty
    // string.
    char text[8] = "unset";
    // Initialising again also clears the error left by the reads above, as the flag check below
    // relies on.
    DsUnmarshallInitBuffer(&u, data + 4, 2);
    DsUnmarshallReadString(&u, text, 2);
    EXPECT_STREQ(text, "hi");
    DsUnmarshallReadString(&u, text, 0);   // nothing left, nothing asked
    EXPECT_STREQ(text, "");
    EXPECT_FALSE(u.flags & DS_MARSHALL_ERROR);
    DsUnmarshallInitBuffer(&u, data + 4, 2);
    std::strcpy(text, "unset");
    DsUnmarshallReadString(&u, text, -1);   // a negative length is short data
    EXPECT_STREQ(text, "unset");
    EXPECT_TRUE(u.flags & DS_MARSHALL_ERROR);
    DsUnmarshallReadString(&u, text, 3);
    EXPECT_STREQ(text, "unset");
}

// Random shorts, longs, floats and doubles written here and packed by
// Python's struct module give the same bytes, and read back the same values.
TEST(Marshall, RandomValuesMatchPythonStructPacking)
{
    // The fixed seed makes each run use the same values, so a failure can be repeated.
    std::mt19937 rng(47);
    std::uniform_int_distribution<int32_t> any;
    std::uniform_real_distribution<double> real(-1e6, 1e6);
    std::string script = "import struct,sys\nout=b''\n";
    DsMarshallBuffer b;
    // Starting with a tiny buffer makes the 900 bytes written below pass through many growths.
    ASSERT_EQ(DsMarshallInitBuffer(&b, 1), 1);
    // A double holds each of the four kinds exactly, so the read-back can compare for equality
    // without a tolerance.
    std::vector<double> values;
    for (int i = 0; i < 200; i++) {
        int kind = i % 4;
        char line[128];
        if (kind == 0) {
            // The distribution gives no negative numbers by itself; the cut to 16 bits does, for
            // example 40000 becomes -25536.
            int v = int16_t(any(rng));
            DsMarshallWriteShort(&b, v);
            // The '>' asks struct for most significant byte first and no padding, the layout the
            // buffer writes.
            std::snprintf(line, sizeof line, "out+=struct.pack('>h',%d)\n", v);
            values.push_back(v);
        } else if (kind == 1) {
            int32_t v = any(rng);
            DsMarshallWriteLong(&b, v);
            std::snprintf(line, sizeof line, "out+=struct.pack('>i',%d)\n", v);
            values.push_back(v);
        } else if (kind == 2) {
            float v = float(real(rng));
            DsMarshallWriteFloat(&b, v);
            // The %a form is hexadecimal and exact, so no decimal rounding can make Python pack a
            // neighbouring value.
            std::snprintf(line, sizeof line, "out+=struct.pack('>f',float.fromhex('%a'))\n", double(v));
            values.push_back(v);
        } else {
            double v = real(rng);
            DsMarshallWriteDouble(&b, v);
            std::snprintf(line, sizeof line, "out+=struct.pack('>d',float.fromhex('%a'))\n", v);
            values.push_back(v);
        }
        script += line;
    }
    script += "sys.stdout.write(out.hex())\n";
    std::string path = testing::TempDir() + "marshall_struct.py";
    FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(script.c_str(), f);
    std::fclose(f);
    FILE *p = popen(("python3 " + path).c_str(), "r");
    ASSERT_TRUE(p);
    std::string hex;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, p)) > 0) hex.append(chunk, n);
    // A nonzero status, as when python3 is absent or the script fails, ends the test here instead
    // of comparing partial output.
    ASSERT_EQ(pclose(p), 0);
    std::remove(path.c_str());
    std::string mine;
    for (unsigned char c : contents(b)) {
        char two[3];
        // Two lower-case digits per byte, zero-padded, to match the format of Python's hex().
        std::snprintf(two, sizeof two, "%02x", c);
        mine += two;
    }
    EXPECT_EQ(mine, hex);

    unsigned char *block = nullptr;
    size_t size = DsMarshallGetBufferContents(&b, &block);
    DsUnmarshallBuffer u;
    DsUnmarshallInitBuffer(&u, block, size);
    for (size_t i = 0; i < values.size(); i++) {
        // The buffer holds no type marks, so the reads must follow the kind order of the writing
        // loop; one wrong size would shift every later value.
        double got = i % 4 == 0 ? DsUnmarshallReadShort(&u)
                     : i % 4 == 1 ? DsUnmarshallReadLong(&u)
                     : i % 4 == 2 ? DsUnmarshallReadFloat(&u)
                                  : DsUnmarshallReadDouble(&u);
        EXPECT_EQ(got, values[i]) << i;
    }
    // All 900 bytes are used up: 50 rounds of 2 + 4 + 4 + 8.
    EXPECT_EQ(u.remaining, 0u);
    EXPECT_FALSE(u.flags & DS_MARSHALL_ERROR);
    DsMarshallFreeBuffer(&b);
}

}  // namespace
