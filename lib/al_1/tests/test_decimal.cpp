// vorn_atof: the accepted forms, the exponent through exp(n * ln 10), and
// texts it refuses.
#include <gtest/gtest.h>

#include <cmath>

#include "lib/al_1/decimal.h"

namespace {

struct Case {
    const char *text;
    double value;
};

const Case cases[] = {
    {" -12,5 ", -12.5}, {"12.5", 12.5},   {".5", 0.5},    {",25", 0.25},  {"+7", 7},
    {"0", 0},           {"42", 42},       {"1e", 0},      {"12a", 0},     {"", 0},
    {"1 2", 0},         {"1e+", 0},       {"- 1", 0},     {"1.5e2x", 0},
    {"123456789", 123456789},             {"1234567891", 1234567891},
    {"0.123456789123", 0.123456789123},
};

TEST(VornAtof, Table)
{
    for (const Case &c : cases)
        EXPECT_DOUBLE_EQ(vorn_atof(c.text), c.value) << '"' << c.text << '"';
}

TEST(VornAtof, ExponentIsExpOfNTimesLn10)
{
    // Not 1000: the scale is exp(3 * ln 10) in double precision.
    EXPECT_EQ(vorn_atof("1e3"), 1000.0000000000007);
    EXPECT_EQ(vorn_atof("1e3"), std::exp(3 * 2.302585092994046));
    EXPECT_EQ(vorn_atof("5E-2"), 5 / std::exp(2 * 2.302585092994046));
    EXPECT_EQ(vorn_atof("2e0"), 2.0);
}

TEST(VornAtof, LongDigitStringsKeepEveryGroup)
{
    // 30 digits: three full groups of nine and a group of three.
    double v = vorn_atof("123456789012345678901234567890");
    EXPECT_NEAR(v, 1.2345678901234568e29, 1e14);
    double expected = ((123456789.0 * 1e9 + 12345678.0) * 1e9 + 901234567.0) * 1e3 + 890.0;
    EXPECT_EQ(v, expected);
    EXPECT_DOUBLE_EQ(vorn_atof("0.000000001000000002"), 1.000000002e-9);
}

TEST(VornAtof, LoneMinusIsNegativeZero)
{
    double v = vorn_atof("-");
    EXPECT_EQ(v, 0);
    EXPECT_TRUE(std::signbit(v));
    EXPECT_EQ(vorn_atof(nullptr), 0);
}

}  // namespace
