// Foreign floating-point formats: the documented vectors, byte orders,
// overflows under a counting SIGFPE handler with their defined results, and
// random values through OS/390 and NSK and back, each foreign form checked
// by a decoder of its fields written here with ldexp.
#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <cstring>
#include <random>

#include "lib/al_1/fltconv.h"
#include "lib/al_1/log.h"

namespace {

// Values are converted in place in byte buffers by al_convert_float and al_convert_double,
// selected by a source and a target code: 1 is big-endian IEEE, 2 little-endian IEEE, 3 NSK and 4
// OS/390. The put and get helpers express every buffer as one big-endian number, so expected
// results read as plain hexadecimal. The fixture counts SIGFPE in fpe_count, which tests compare
// with the number of range errors they provoke. The random test decodes the foreign bits itself
// and thus does not rely on the reverse conversion alone.
volatile sig_atomic_t fpe_count;
// A signal handler may write a volatile sig_atomic_t. Without a handler, the default action of
// SIGFPE would end the whole test program.
void on_fpe(int) { fpe_count = fpe_count + 1; }

class FloatConv : public ::testing::Test {
protected:
    void SetUp() override
    {
        log_set_dest(0);   // the overflow messages are not what is checked here
        struct sigaction sa {};
        sa.sa_handler = on_fpe;
        sigaction(SIGFPE, &sa, &old_);
        // The counter is global, so each test of the fixture must start it at zero.
        fpe_count = 0;
    }
    // Restoring the saved action keeps the counting handler from hiding a SIGFPE raised in other
    // tests.
    void TearDown() override { sigaction(SIGFPE, &old_, nullptr); }
    struct sigaction old_ {};
};

// Big-endian bytes of a value.
void put64(unsigned char *b, uint64_t v)
{
    // Shifting makes the byte order independent of the host: i = 0 stores the top eight bits, and
    // i = 7 the lowest.
    for (int i = 0; i < 8; i++) b[i] = static_cast<unsigned char>(v >> (56 - 8 * i));
}
uint64_t get64(const unsigned char *b)
{
    uint64_t v = 0;
    for (int i = 0; i < 8; i++) v = v << 8 | b[i];
    return v;
}
void put32(unsigned char *b, uint32_t v)
{
    for (int i = 0; i < 4; i++) b[i] = static_cast<unsigned char>(v >> (24 - 8 * i));
}
uint32_t get32(const unsigned char *b)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; i++) v = v << 8 | b[i];
    return v;
}

// The result is read back as big-endian whatever the target, so a little-endian target appears
// reversed: 0x12345678 becomes 0x78563412.
uint32_t convert32(uint32_t big_endian_bits, int source, int target)
{
    unsigned char b[4];
    put32(b, big_endian_bits);
    al_convert_float(b, source, target);
    return get32(b);
}
uint64_t convert64(uint64_t big_endian_bits, int source, int target)
{
    unsigned char b[8];
    put64(b, big_endian_bits);
    al_convert_double(b, source, target);
    return get64(b);
}

struct Vector32 {
    uint32_t in;
    int source, target;
    uint32_t out;
};

TEST_F(FloatConv, SingleVectors)
{
    // 1.0 shows the layouts. NSK keeps the exponent in the low nine bits with 256 added, giving
    // 0x100. OS/390 has a power of 16 with 64 added and no hidden bit: 0x41100000 is 16^1 times
    // 1/16.
    const Vector32 vectors[] = {
        {0x3F800000, 1, 3, 0x00000100}, {0x00000100, 3, 1, 0x3F800000},
        {0x3F800000, 1, 4, 0x41100000}, {0x41100000, 4, 1, 0x3F800000},
        {0x3F000000, 1, 4, 0x40800000}, {0xC0000000, 1, 4, 0xC1200000},
        {0xC276A000, 4, 1, 0xC2ED4000},   // -118.625
        {0x00000000, 1, 4, 0x00000000}, {0x80000000, 1, 4, 0x80000000},
        {0x00000001, 1, 4, 0x00000000},   // a subnormal becomes zero
        {0x41000000, 4, 1, 0x00000000},   // a zero fraction is zero
        {0x12345678, 1, 1, 0x12345678}, {0x12345678, 1, 2, 0x78563412},
    };
    for (const Vector32 &v : vectors)
        EXPECT_EQ(convert32(v.in, v.source, v.target), v.out)
            << std::hex << v.in << " " << v.source << "->" << v.target;
    // This ties the IEEE bits used in the vector above to the value the compiler gives for
    // -118.625f.
    float f;
    uint32_t bits = 0xC2ED4000;
    std::memcpy(&f, &bits, 4);
    EXPECT_EQ(f, -118.625f);
    EXPECT_EQ(fpe_count, 0);
}

struct Vector64 {
    uint64_t in;
    int source, target;
    uint64_t out;
};

TEST_F(FloatConv, DoubleVectors)
{
    // 0x4FB61BCCA71196A7 is about 1.38 * 2^252, above the OS/390 limit of 16^63 = 2^252. It still
    // maps to the largest pattern and back without a signal, unlike 1e300 in the next test, which
    // gives the same bits but signals.
    const Vector64 vectors[] = {
        {0x3FF0000000000000, 1, 3, 0x0000000000000100},
        {0x0000000000000100, 3, 1, 0x3FF0000000000000},
        {0x3FF0000000000000, 1, 4, 0x4110000000000000},
        {0x4FB61BCCA71196A7, 1, 4, 0x7FFFFFFFFFFFFFFF},
        {0x7FFFFFFFFFFFFFFF, 4, 1, 0x4FB61BCCA71196A7},
        {0xCFB61BCCA71196A7, 1, 4, 0xFFFFFFFFFFFFFFFF},
        {0x4100000000000000, 4, 1, 0x0000000000000000},
        {0x0102030405060708, 1, 2, 0x0807060504030201},
        {0x0102030405060708, 2, 2, 0x0102030405060708},
        {0x0102030405060708, 4, 4, 0x0102030405060708},
    };
    for (const Vector64 &v : vectors)
        EXPECT_EQ(convert64(v.in, v.source, v.target), v.out)
            << std::hex << v.in << " " << v.source << "->" << v.target;
    // -0.0 in native order (code 2) to OS/390.
    unsigned char b[8];
    double_in(-0.0, b);
    al_convert_double(b, 2, 4);
    EXPECT_EQ(get64(b), 0x8000000000000000u);
    EXPECT_EQ(fpe_count, 0);
}

TEST_F(FloatConv, OverflowsSignalAndGiveDefinedResults)
{
    unsigned char b[8];
    double_in(1e300, b);
    al_convert_double(b, 2, 4);
    EXPECT_EQ(fpe_count, 1);
    EXPECT_EQ(get64(b), 0x7FFFFFFFFFFFFFFFu);   // the largest value

    fpe_count = 0;
    double_in(-1e300, b);
    al_convert_double(b, 2, 3);
    EXPECT_EQ(fpe_count, 1);
    EXPECT_EQ(get64(b), 0xFFFFFFFFFFFFFFFFu);   // the largest NSK value, negative

    fpe_count = 0;
    double_in(1e-300, b);
    al_convert_double(b, 2, 3);
    EXPECT_EQ(fpe_count, 1);
    EXPECT_EQ(get64(b), 0u);   // below the range: zero

    fpe_count = 0;
    // Exponent field 511 means 2^(511 - 256) = 2^255. A single ends just below 2^128, so the
    // result is the largest finite single, not infinity.
    EXPECT_EQ(convert32(0x000001FF, 3, 1), 0x7F7FFFFFu);   // NSK exponent 511
    EXPECT_EQ(fpe_count, 1);

    fpe_count = 0;
    // Infinity is reported twice, then converted as its bits stand: 2^128
    // lies well inside the hexadecimal range.
    EXPECT_EQ(convert32(0x7F800000, 1, 4), 0x61100000u);
    EXPECT_EQ(fpe_count, 2);

    fpe_count = 0;
    double_in(NAN, b);
    al_convert_double(b, 2, 4);
    // Only the two signals are checked for NaN; the resulting bits are left open.
    EXPECT_EQ(fpe_count, 2);

    fpe_count = 0;
    EXPECT_EQ(convert32(0x7FFFFFFF, 4, 1), 0x7F7FFFFFu);   // 16^63 is beyond single range
    EXPECT_EQ(fpe_count, 1);
    fpe_count = 0;
    EXPECT_EQ(convert32(0x80100000, 4, 1), 0x80000000u);   // 16^-64 / 16: below, signed zero
    // Falling below the single range stays silent here, whereas the double that was too small for
    // NSK raised a signal.
    EXPECT_EQ(fpe_count, 0);
}

double decode_os390_64(uint64_t v)
{
    // Converting 56 fraction bits to double is exact only while at most 53 of them are
    // significant, which holds for patterns that came from a double.
    double m = std::ldexp(double(v & ((1ULL << 56) - 1)), -56);
    // The cast to int comes before the subtraction, because an unsigned difference would wrap for
    // exponents below 64.
    double r = std::ldexp(m, 4 * (int((v >> 56) & 0x7f) - 64));
    return v >> 63 ? -r : r;
}
double decode_nsk_64(uint64_t v)
{
    // All bits zero stand for zero. Without this case the hidden leading 1 would make it 2^-256.
    if (v == 0) return 0;
    double m = 1 + std::ldexp(double((v >> 9) & ((1ULL << 54) - 1)), -54);
    double r = std::ldexp(m, int(v & 0x1ff) - 256);
    return v >> 63 ? -r : r;
}
double decode_os390_32(uint32_t v)
{
    double r = std::ldexp(std::ldexp(double(v & 0xffffff), -24), 4 * (int((v >> 24) & 0x7f) - 64));
    return v >> 31 ? -r : r;
}
double decode_nsk_32(uint32_t v)
{
    if (v == 0) return 0;
    double r = std::ldexp(1 + std::ldexp(double((v >> 9) & 0x3fffff), -22), int(v & 0x1ff) - 256);
    return v >> 31 ? -r : r;
}

TEST_F(FloatConv, RandomValuesRoundTrip)
{
    std::mt19937_64 rng(18);
    for (int i = 0; i < 100000; i++) {
        // Doubles within both ranges: NSK reaches 2^255, OS/390 16^63.
        double x = std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(rng),
                              int(rng() % 500) - 250);
        if (rng() & 1) x = -x;
        unsigned char b[8];
        double_in(x, b);
        // No double loses bits here. The leading hexadecimal digit wastes at most three of the 56
        // fraction bits, which leaves the 53 a double needs.
        al_convert_double(b, 2, 4);
        ASSERT_EQ(decode_os390_64(get64(b)), x) << x;
        al_convert_double(b, 4, 2);
        ASSERT_EQ(double_out(b), x);
        al_convert_double(b, 2, 3);
        ASSERT_EQ(decode_nsk_64(get64(b)), x) << x;
        al_convert_double(b, 3, 4);   // through IEEE
        ASSERT_EQ(decode_os390_64(get64(b)), x) << x;
        al_convert_double(b, 4, 3);
        al_convert_double(b, 3, 2);
        ASSERT_EQ(double_out(b), x);

        float f = float(std::ldexp(std::uniform_real_distribution<double>(0.5, 1)(rng),
                                   int(rng() % 200) - 100));
        if (rng() & 1) f = -f;
        unsigned char s[4];
        float_in(f, s);
        al_convert_float(s, 2, 3);
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        // Clearing the lowest bit gives the value NSK can hold, so the round trip is compared with
        // that and not with f.
        uint32_t cut = bits & ~1u;   // NSK keeps 22 of the 23 fraction bits
        float fc;
        std::memcpy(&fc, &cut, 4);
        ASSERT_EQ(decode_nsk_32(get32(s)), double(fc)) << f;
        al_convert_float(s, 3, 2);
        ASSERT_EQ(float_out(s), double(fc));

        float_in(f, s);
        al_convert_float(s, 2, 4);
        double d = decode_os390_32(get32(s));
        // Truncation toward zero by less than one unit of the hex fraction.
        double unit = std::ldexp(1.0, 4 * (int((get32(s) >> 24) & 0x7f) - 64) - 24);
        ASSERT_LE(std::fabs(d), std::fabs(double(f))) << f;
        ASSERT_LT(std::fabs(double(f)) - std::fabs(d), unit) << f;
        ASSERT_EQ(std::signbit(d), std::signbit(f));
        al_convert_float(s, 4, 2);
        // The way back is exact, since a single holds any 24-bit fraction in this range; the
        // earlier cut is the only loss.
        ASSERT_EQ(float_out(s), d);
    }
    EXPECT_EQ(fpe_count, 0);
}

TEST(FloatAccess, Unaligned)
{
    unsigned char b[16];
    // The odd offsets make sure that at least one access is misaligned for its type. Both values
    // are exact in binary, so plain equality is enough.
    float_in(1.5, b + 1);
    EXPECT_EQ(float_out(b + 1), 1.5);
    double_in(-2.25, b + 3);
    EXPECT_EQ(double_out(b + 3), -2.25);
}

}  // namespace
