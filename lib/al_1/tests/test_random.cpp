// Random numbers: fixed sequences (computed independently from the
// generator's definition and its tables), the bounded and floating draws,
// and that two processes with one seed draw the same values.
#include "lib/al_1/random.h"

#include "lib/al_1/tests/fork_child.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Pairs a seed with the first six values rnd_u must return after rnd_init has been given that
// seed.
struct SequenceCase {
    uint32_t seed;
    uint32_t first[6];
};
// Seeds 0..31 start from the table; 37 mixes 37 with the entry of 5.
static const SequenceCase sequence_cases[] = {
    {0, {0xe367bdfa, 0x11005c9a, 0xebdc4f50, 0x83c33d7a, 0x5d4ecfd0, 0xd04fadea}},
    {5, {0xaf114b81, 0xb84dbff7, 0x0aea5ded, 0xe57298a3, 0x87832259, 0x98e77d9b}},
    {37, {0xf739bb79, 0xdf30e458, 0x7f5fd5b8, 0x694948d7, 0x08d846f7, 0xa112adef}},
    {0xDEADBEEF, {0x074f1ef8, 0xf369a8fc, 0x8054a780, 0x6cdb5ac4, 0xd0a20f09, 0x26e7eb8e}},
};

// Each case seeds anew, so neither the order of the cases nor draws made by earlier tests change
// the expected words.
TEST(Random, FixedSequencesOfWholeWords)
{
    for (const SequenceCase &c : sequence_cases) {
        rnd_init(c.seed);
        for (int i = 0; i < 6; ++i) EXPECT_EQ(rnd_u(), c.first[i]) << "seed " << c.seed << " draw " << i;
    }
}

TEST(Random, RestartsWithEverySeeding)
{
    // The extra draw moves the generator on before it is seeded again. Getting the first value
    // back shows that rnd_init resets the whole position instead of continuing from it.
    rnd_init(5);
    uint32_t a = rnd_u();
    rnd_u();
    rnd_init(5);
    EXPECT_EQ(rnd_u(), a);
}

TEST(Random, TwentyThreeBitAndBoundedDraws)
{
    rnd_init(7);
    EXPECT_EQ(rnd_i(), 0x50e0c1u);
    EXPECT_EQ(rnd_i(), 0x7cc5deu);
    EXPECT_EQ(rnd_i(), 0x29b680u);

    // The bound the password scrambler draws with.
    static const uint32_t want[] = {54, 35, 11, 63, 59, 19, 19, 69, 87, 87, 47, 87};
    // Twelve draws in a row also pin how many generator steps each one takes: a single extra or
    // missing step would shift the values after it.
    rnd_init(7);
    for (uint32_t w : want) EXPECT_EQ(rnd_ri(94), w);
}

TEST(Random, BoundedDrawsStayInRange)
{
    rnd_init(11);
    for (int i = 0; i < 1000; ++i) EXPECT_EQ(rnd_ri(1), 0u);
    // The ranges lie on both sides of the 23-bit limit that rnd_i has: 0x7FFFFF still fits,
    // 0x800000 does not.
    static const uint32_t ranges[] = {2, 3, 30, 94, 1000, 0x7FFFFF, 0x800000, 0x7FFFFFE};
    for (uint32_t range : ranges) {
        for (int i = 0; i < 2000; ++i) {
            uint32_t v = rnd_ri(range);
            ASSERT_LT(v, range) << range;
        }
    }
}

TEST(Random, HugeAndZeroRangesReturn)
{
    // Ranges above the acceptance limit used to be redrawn for ever.
    rnd_init(3);
    for (int i = 0; i < 100; ++i) EXPECT_LT(rnd_ri(0x80000000u), 0x80000000u);
    EXPECT_LT(rnd_ri(0xFFFFFFFFu), 0xFFFFFFFFu);
    // Range 0 has no value below it, so the result is fixed at 0 instead of being tested with
    // "less than".
    EXPECT_EQ(rnd_ri(0), 0u);
}

TEST(Random, DoublesFromTheFractionBits)
{
    rnd_init(3);
    EXPECT_DOUBLE_EQ(rnd_01d(), 0.5519469952438929);
    EXPECT_DOUBLE_EQ(rnd_01d(), 0.9739908904800709);
    rnd_init(99);
    double sum = 0;
    for (int i = 0; i < 20000; ++i) {
        double d = rnd_01d();
        ASSERT_GE(d, 0.0);
        ASSERT_LT(d, 1.0);
        sum += d;
    }
    // The mean of 20000 uniform draws has a standard error of about 0.002, so the tolerance is
    // roughly ten times that.
    EXPECT_NEAR(sum / 20000, 0.5, 0.02);
}

TEST(Random, ExponentialDrawsHaveTheirMean)
{
    rnd_init(4);
    double sum = 0;
    for (int i = 0; i < 20000; ++i) {
        // The argument is the rate, not the mean: 4.0 gives a mean of 1/4, the 0.25 expected
        // below.
        double d = rnd_ned(4.0);
        ASSERT_GE(d, 0.0);
        ASSERT_TRUE(std::isfinite(d));
        sum += d;
    }
    EXPECT_NEAR(sum / 20000, 0.25, 0.02);
}

TEST(Random, TwoProcessesWithOneSeedDrawAlike)
{
    // All five kinds of draw share one generator state. C++ does not fix the order of the calls
    // within the expression, so the texts agree because the parent and both children run this same
    // lambda.
    auto draw = [] {
        rnd_init(1234567);
        std::string text;
        for (int i = 0; i < 5; ++i) text += std::to_string(rnd_u()) + " " + std::to_string(rnd_i()) + " " +
                                           std::to_string(rnd_ri(1000)) + " " + std::to_string(rnd_01d()) + " " +
                                           std::to_string(rnd_ned(1.0)) + "\n";
        return text;
    };
    auto child = [&] {
        std::fputs(draw().c_str(), stdout);
        return 0;
    };
    vse_test::ChildResult a = vse_test::in_child(child);
    vse_test::ChildResult b = vse_test::in_child(child);
    EXPECT_EQ(a.status, 0);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.out, draw());
}

}  // namespace
