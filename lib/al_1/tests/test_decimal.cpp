// The decimal helpers: vorn_atof's accepted forms and refusals, tolerant
// rounding and comparison, and the digit texts checked against printf.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/decimal.h"

namespace {

// Table rows and single calls drive the decimal helpers, with each table loop adding the row's
// input to the failure message. Exact results are compared with EXPECT_EQ, while EXPECT_DOUBLE_EQ
// allows four units in the last place. Functions that write through a pointer get a marker value
// first, so a refused call can be seen to leave it alone. The last test uses the C library's
// snprintf as its reference over generated values.
struct Case {
    const char *text;
    double value;
};

// Point and comma both serve as the decimal character, and blanks are accepted around the number
// but not inside it. A refused text yields 0, just as "0" does, so the return value alone does not
// tell the two apart.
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

TEST(VornAtof, ExponentScalesByTheRoundedPowerOfTen)
{
    // exp(3 * ln 10) would be one unit off in the last place.
    EXPECT_EQ(vorn_atof("1e3"), 1000.0);
    // The comparison is exact, so scaling by 10^-2 must land on the very double the literal 0.05
    // denotes.
    EXPECT_EQ(vorn_atof("5E-2"), 0.05);
    EXPECT_EQ(vorn_atof("2e0"), 2.0);
    EXPECT_EQ(vorn_atof("1.5e+22"), 1.5e22);
    // 10^22 is the largest power of ten a double holds exactly, so this row is the first whose
    // power is itself rounded.
    EXPECT_EQ(vorn_atof("1e23"), 1e23);
    EXPECT_EQ(vorn_atof("3e-30"), 3e-30);
    EXPECT_EQ(vorn_atof("1e300"), 1e300);
    // 1e999 is beyond the largest double, about 1.8e308, and becomes infinity instead of being
    // refused with 0.
    EXPECT_TRUE(std::isinf(vorn_atof("1e999")));
}

TEST(VornAtof, LongDigitStringsKeepEveryGroup)
{
    // 30 digits: three full groups of nine and a group of three.
    double v = vorn_atof("123456789012345678901234567890");
    // Neighbouring doubles near 1.2e29 lie 2^44, about 1.8e13, apart, so the tolerance spans
    // between five and six of them.
    EXPECT_NEAR(v, 1.2345678901234568e29, 1e14);
    // The groups are 123456789, 012345678, 901234567 and 890. The leading zero of the second
    // vanishes from its value, but the group still scales by 1e9. The nesting must follow the
    // order of the conversion, because every step rounds and the next check is exact.
    double expected = ((123456789.0 * 1e9 + 12345678.0) * 1e9 + 901234567.0) * 1e3 + 890.0;
    EXPECT_EQ(v, expected);
    // The eighteen fraction digits form two groups, worth 1e-9 and 2e-18. Losing the second would
    // give 1e-9, which the check rejects.
    EXPECT_DOUBLE_EQ(vorn_atof("0.000000001000000002"), 1.000000002e-9);
}

TEST(VornAtof, LoneMinusIsNegativeZero)
{
    double v = vorn_atof("-");
    EXPECT_EQ(v, 0);
    // -0.0 compares equal to 0, so only the sign bit shows that the minus was kept.
    EXPECT_TRUE(std::signbit(v));
    EXPECT_EQ(vorn_atof(nullptr), 0);
}

}  // namespace

namespace {

// The result is not a fixed total less the digits before the point: 999 has three such digits and
// gives 11, while 123456789.123 has nine and gives 6.
TEST(Precision, DigitsAfterThePoint)
{
    EXPECT_EQ(dbl_precision(0.5), 14);
    EXPECT_EQ(dbl_precision(-0.999), 14);
    EXPECT_EQ(dbl_precision(1), 14);
    EXPECT_EQ(dbl_precision(999), 11);
    EXPECT_EQ(dbl_precision(1000), 11);
    EXPECT_EQ(dbl_precision(123456789.123), 6);
    EXPECT_EQ(dbl_precision(1e14), 0);
}

struct RoundCase {
    double x;
    // As the rows show, mode 0 cuts toward zero, mode 1 rounds halves away from zero, and mode 2
    // moves any real remainder away from zero.
    int decimals, mode;
    double want;
};

// 2.675 is stored slightly below its decimal value, so rounding without a tolerance would give
// 2.67. The tolerance works in the other modes too: cutting 2.9999999999 gives 2, but
// 2.999999999999 is close enough to count as 3, and mode 2 ignores the 1e-13 above 2.
const RoundCase round_cases[] = {
    {2.675, 2, 1, 2.68},
    {-2.675, 2, 1, -2.68},
    {2.5, 0, 1, 3},
    {-2.5, 0, 1, -3},
    {2.4999, 0, 1, 2},
    {2.9999999999, 0, 0, 2},
    {2.999999999999, 0, 0, 3},
    {-2.999999999999, 0, 0, -3},
    {2.01, 0, 2, 3},
    {-2.01, 0, 2, -3},
    {2.0000000000001, 0, 2, 2},
    {1e14, 1, 1, 1e14},   // precision 0: one decimal is refused, x comes back
    {123.456, 1, 0, 123.4},
    {0.125, 2, 1, 0.13},
    {1234567.891, 11, 1, 1234567.891},   // more decimals than the value carries
};

TEST(Round, Table)
{
    for (const RoundCase &c : round_cases)
        EXPECT_DOUBLE_EQ(b_round(c.x, c.decimals, c.mode), c.want)
            << c.x << " decimals " << c.decimals << " mode " << c.mode;
    // halfadj takes no mode and matches the mode 1 rows for the same inputs.
    EXPECT_DOUBLE_EQ(halfadj(2.675, 2), 2.68);
    EXPECT_DOUBLE_EQ(halfadj(-2.675, 2), -2.68);
}

TEST(Round, ErrorsLeaveTheResultAlone)
{
    double r = 42;
    EXPECT_EQ(d_p_round(nullptr, 1.5, 0, 1), -1);
    // b_round hands x back for this input, whereas d_p_round reports the refusal as -1.
    EXPECT_EQ(d_p_round(&r, 1e14, 1, 1), -1);
    EXPECT_EQ(d_p_round(&r, 1.5, -1, 1), -1);
    // The marker 42 survives all the refused calls, so a caller must test the return value before
    // using the result.
    EXPECT_EQ(r, 42);
    EXPECT_EQ(d_p_round(&r, 1.5, 0, 1), 0);
    EXPECT_EQ(r, 2);
}

TEST(Round, SinglePrecision)
{
    // 2.675f is 2.67499995...; the single-precision tolerance still counts
    // it as lying on the boundary.
    EXPECT_DOUBLE_EQ(f_round(double(2.675f), 2, 1), 2.68);
    EXPECT_DOUBLE_EQ(f_round(double(-2.675f), 2, 1), -2.68);
    // The nearest float lies about 1.2e-7 below 2. b_round already cuts at a gap of 1e-10, so
    // f_round needs its own, wider tolerance to reach 2.
    EXPECT_DOUBLE_EQ(f_round(double(1.9999999f), 0, 0), 2);
    EXPECT_DOUBLE_EQ(f_round(double(12.34f), 1, 0), 12.3);
    double r = 7;
    EXPECT_EQ(f_p_round(&r, 123456.7, 1, 1), -1);   // 6 digits before the point
    EXPECT_EQ(f_p_round(&r, 0.5, 7, 1), -1);
    EXPECT_EQ(r, 7);
}

TEST(Compare, WithinPrecision)
{
    EXPECT_EQ(al_double_cmp(0.1 + 0.2, 0.3), 0);
    EXPECT_EQ(al_double_cmp(1.0, 1.000000001), 0);   // below 1e-8 apart
    EXPECT_EQ(al_double_cmp(1.0, 1.0000001), -1);
    EXPECT_EQ(al_double_cmp(1.0, 1.001), -1);
    EXPECT_EQ(al_double_cmp(5.0, 3.0), 1);
    EXPECT_EQ(al_double_cmp(1e15, 1e15 + 2), -1);   // different precisions, more than 1 apart
    EXPECT_EQ(al_double_cmp(INFINITY, 1.0), 1);
    EXPECT_EQ(double_cmp(1.0, 1.00009, 0.0001), 0);
    // A difference equal to the tolerance counts as unequal. In doubles 1.0001 - 1.0 comes out
    // just under 0.0001, so a rewrite that subtracts and tests for less than the tolerance would
    // return 0 here.
    EXPECT_EQ(double_cmp(1.0, 1.0001, 0.0001), -1);
    EXPECT_EQ(double_cmp(2.0, 1.0, 0.5), 1);
}

TEST(Lpow, SquareAndMultiply)
{
    EXPECT_EQ(lpow(2, 10), 1024);
    EXPECT_EQ(lpow(7, 0), 1);
    // A negative exponent is refused with -1, whatever the base.
    EXPECT_EQ(lpow(5, -1), -1);
    EXPECT_EQ(lpow(-3, 3), -27);
    EXPECT_EQ(lpow(2, 31), INT32_MIN);   // wraps, no overflow trap
    // Only the low 32 bits remain: 10000000000 - 2 * 4294967296 = 1410065408.
    EXPECT_EQ(lpow(10, 10), int32_t(10000000000LL & 0xffffffff));
}

struct FormatCase {
    double x;
    int decimals;
    const char *want;
};

// The decimals are an upper limit, since trailing zeros and a bare point are dropped. A value that
// rounds to zero loses its minus as well.
const FormatCase format_cases[] = {
    {1200, -1, "1200"},         {0.1 + 0.2, 6, "0.3"},   {1e-8, 6, "0"},
    {-0.0000001, 6, "0"},       {-12.5, 2, "-12.5"},     {2.675, 2, "2.68"},
    {0.000123, 6, "0.000123"},  {1e15, 6, "1000000000000000"},
    {123456789.125, 6, "123456789.125"},  {0, 0, "0"},   {-0.0, 3, "0"},
    {1.23456789, 8, "1.23456789"},        {-1e300, 0, "-1" },
};

TEST(FFormat, Table)
{
    for (const FormatCase &c : format_cases) {
        char buf[400];
        f_format(c.x, buf, c.decimals);
        // 1e300 has 301 digits, so only the sign and the first digit are compared for this row.
        if (c.x == -1e300)
            EXPECT_EQ(std::string(buf).substr(0, 2), "-1");
        else
            EXPECT_STREQ(buf, c.want) << c.x << " decimals " << c.decimals;
    }
}

TEST(DigitTexts, PartCases)
{
    char buf[512];
    // Starting at -1 proves that the call stores 0 for a positive value and does not merely leave
    // neg alone.
    int neg = -1;
    prt_g(0.0001, buf, 6, 'e', &neg);
    EXPECT_STREQ(buf, "0.0001");
    EXPECT_EQ(neg, 0);
    prt_g(1e10, buf, 6, 'e', &neg);
    EXPECT_STREQ(buf, "1e+10");
    prt_e(12345.678, buf, 2, 'E', &neg);
    EXPECT_STREQ(buf, "1.23E+04");
    prt_f(-0.0000001, buf, 6, &neg);
    EXPECT_STREQ(buf, "0.000000");
    EXPECT_EQ(neg, 0);   // no digit shows the sign
    // The text holds the magnitude only, and the sign travels through neg. The return value is the
    // length of the text, 3 for "2.5".
    EXPECT_EQ(prt_f(-2.5, buf, 1, &neg), 3);
    EXPECT_STREQ(buf, "2.5");
    EXPECT_EQ(neg, 1);
    prt_e(1e-123, buf, 3, 'e', &neg);
    EXPECT_STREQ(buf, "1.000e-123");
    // A negative precision means six decimals, as in printf.
    prt_e(0, buf, -1, 'e', &neg);
    EXPECT_STREQ(buf, "0.000000e+00");
    prt_g(0, buf, -1, 'e', &neg);
    EXPECT_STREQ(buf, "0");
}

// Random doubles of every magnitude: the digit texts agree with printf where
// the rules are the same (prt_f below 1e9 with up to six decimals; prt_g
// outside the decimal-point positions -4 where the two differ).
TEST(DigitTexts, AgreeWithPrintf)
{
    // The fixed seed makes a failing value come up again on the next run with the same C library.
    std::srand(18);
    for (int i = 0; i < 20000; i++) {
        double mant = double(std::rand()) / RAND_MAX * 10;
        int e10 = std::rand() % 40 - 20;
        double x = mant * std::pow(10.0, e10) * (std::rand() % 2 ? -1 : 1);
        int prec = std::rand() % 10;
        char mine[512], want[600];
        int neg = 0;

        if (std::fabs(x) < 1e9 && prec <= 6) {
            int n = prt_f(x, mine, prec, &neg);
            std::snprintf(want, sizeof want, "%.*f", prec, std::fabs(x));
            ASSERT_STREQ(mine, want) << x << " %." << prec << "f";
            ASSERT_EQ(n, int(std::strlen(want)));
        }

        prt_e(x, mine, prec, 'e', &neg);
        std::snprintf(want, sizeof want, "%.*e", prec, std::fabs(x));
        ASSERT_STREQ(mine, want) << x << " %." << prec << "e";
        ASSERT_EQ(neg, x < 0);

        // printf treats a %g precision of 0 as 1, and the exponent probe below has to do the same.
        int gp = prec == 0 ? 1 : prec;
        // %g chooses its layout by the exponent after rounding. Printing with %e finds it: 9.99 at
        // precision 2 becomes 1.0e+01, exponent 1, although the value is below 10.
        std::snprintf(want, sizeof want, "%.*e", gp - 1, std::fabs(x));
        int exponent = std::atoi(std::strchr(want, 'e') + 1);
        if (exponent != -5) {   // the one position where the rules differ
            prt_g(x, mine, prec, 'e', &neg);
            std::snprintf(want, sizeof want, "%.*g", prec, std::fabs(x));
            ASSERT_STREQ(mine, want) << x << " %." << prec << "g";
        }
    }
}

}  // namespace
