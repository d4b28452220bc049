// Decimal view of binary doubles (see decimal.h).
//
// vorn_atof reads digits nine at a time into 32-bit groups and folds them
// into a double, so that long digit strings keep every group; the exponent
// scales by the correctly rounded power of ten, so "1e3" is exactly 1000.
// The rounding functions scale in extended precision and compare the rest
// against per-precision thresholds; the digit texts come from the C
// library's fixed and exponent conversions.
#include "lib/al_1/decimal.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

static constexpr int DEC_GROUP = 9;
static constexpr double dec_exact_tens[] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22,
};

// 10^n rounded once to the nearest double: exact up to 1e22, beyond that the
// C library's correctly rounded reading of "1e<n>".
static double dec_power_of_ten(long n)
{
    if (n < long(sizeof dec_exact_tens / sizeof dec_exact_tens[0]))
        return dec_exact_tens[n];
    char text[32];
    std::snprintf(text, sizeof text, "1e%ld", n);
    return std::strtod(text, nullptr);
}

static bool dec_is_digit(char c) { return c >= '0' && c <= '9'; }

double vorn_atof(const char *text)
{
    if (text == nullptr)
        return 0;
    const char *p = text;
    while (*p == ' ')
        ++p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }

    // Integer part: full groups of nine fold into the accumulator.
    double value = 0;
    int32_t group = 0;
    int in_group = 0;
    while (dec_is_digit(*p)) {
        group = group * 10 + (*p - '0');
        ++p;
        if (++in_group == DEC_GROUP) {
            value = value * 1e9 + group;
            group = 0;
            in_group = 0;
        }
    }
    value = value * dec_exact_tens[in_group] + group;

    if (*p == '.' || *p == ',')
        ++p;

    // Fraction: the k-th full group weighs 1e-9^k, the partial rest is scaled
    // by its own digit count and the running weight.
    double weight = 1;
    group = 0;
    in_group = 0;
    while (dec_is_digit(*p)) {
        group = group * 10 + (*p - '0');
        ++p;
        if (++in_group == DEC_GROUP) {
            weight *= 1e-9;
            value += group * weight;
            group = 0;
            in_group = 0;
        }
    }
    if (in_group > 0)
        value += group / dec_exact_tens[in_group] * weight;

    if (*p == 'e' || *p == 'E') {
        ++p;
        bool exp_negative = false;
        if (*p == '-' || *p == '+') {
            exp_negative = *p == '-';
            ++p;
        }
        if (!dec_is_digit(*p))
            return 0;
        long exponent = 0;
        while (dec_is_digit(*p)) {
            if (exponent < 100000)   // far beyond any double; keeps the sum bounded
                exponent = exponent * 10 + (*p - '0');
            ++p;
        }
        if (exponent != 0) {
            double scale = dec_power_of_ten(exponent);
            value = exp_negative ? value / scale : value * scale;
        }
    }

    while (*p == ' ')
        ++p;
    if (*p != 0)
        return 0;
    return negative ? -value : value;
}

// ------------------------------------------------------------------ rounding

int dbl_precision(double x)
{
    if (x > -1.0 && x < 1.0)
        return 14;
    if (!std::isfinite(x))
        return std::isnan(x) ? 14 : -1000;   // an infinity carries no decimals
    double l = std::log10(std::fabs(x));
    return l > 0 ? int(std::floor(14.45 - l)) : 14;
}

static const double half_precision[11] = {
    0.49,     0.49,      0.499,      0.499,       0.4999,      0.49999,
    0.499999, 0.4999999, 0.49999999, 0.499999999, 0.4999999999,
};
static const double zero_precision[11] = {
    0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-07, 1e-08, 1e-09, 1e-10, 1e-11,
};
static const double one_precision[11] = {
    0.9,       0.99,       0.999,       0.9999,       0.99999,      0.999999,
    0.9999999, 0.99999999, 0.999999999, 0.9999999999, 0.99999999999,
};
static const double f_half_precision[7] = {0.49, 0.49, 0.499, 0.499, 0.4999, 0.49999, 0.499999};
static const double f_zero_precision[7] = {0.01, 0.01, 0.001, 0.0001, 1e-05, 1e-06, 1e-06};
static const double f_one_precision[7] = {0.9,     0.99,     0.999,    0.9999,
                                          0.99999, 0.999999, 0.9999999};

// y * 10^decimals (up) or y / 10^decimals, nine decimals at a time.
static long double dec_scale(long double y, int decimals, bool up)
{
    while (decimals > DEC_GROUP) {
        y = up ? y * 1e9L : y / 1e9L;
        decimals -= DEC_GROUP;
    }
    long double p = dec_exact_tens[decimals];
    return up ? y * p : y / p;
}

// The rounding step shared by both precisions: e is floor or ceiling of y,
// moved by one when the rest passes the mode's threshold.
static long double dec_round_step(long double y, long double e, int mode, double half,
                                  double zero, double one)
{
    if (y < 0) {
        long double rest = e - y;
        if ((mode == DEC_TRUNCATE && rest > one) || (mode == DEC_HALF_UP && rest >= half) ||
            (mode == DEC_UP && rest > zero))
            e -= 1;
    } else {
        long double rest = y - e;
        if ((mode == DEC_TRUNCATE && rest > one) || (mode == DEC_HALF_UP && rest >= half) ||
            (mode == DEC_UP && rest > zero))
            e += 1;
    }
    return e;
}

int d_p_round(double *result, double x, int decimals, int mode)
{
    if (result == nullptr || decimals < 0)
        return -1;
    int idx = dbl_precision(x) - decimals;
    if (idx > 10)
        idx = 10;
    if (idx < 0)
        return -1;
    long double y = dec_scale(x, decimals, true);
    long double e = y < 0 ? std::ceil(y) : std::floor(y);
    e = dec_round_step(y, e, mode, half_precision[idx], zero_precision[idx], one_precision[idx]);
    *result = double(dec_scale(e, decimals, false));
    return 0;
}

int f_p_round(double *result, double x, int decimals, int mode)
{
    if (result == nullptr || decimals < 0 || decimals > 6)
        return -1;
    int idx;
    if (x > -1.0 && x < 1.0) {
        idx = 6 - decimals;
    } else {
        if (!std::isfinite(x))
            return -1;
        double l = std::log10(std::fabs(x));
        idx = 6 - (decimals + int(std::ceil(l > 0 ? l : 0)));
    }
    if (idx > 6)
        idx = 6;
    if (idx < 0)
        return -1;
    double power = dec_exact_tens[decimals];
    double y = x * power;
    double e = double(float(y < 0 ? std::ceil(y) : std::floor(y)));
    e = double(dec_round_step(y, e, mode, f_half_precision[idx], f_zero_precision[idx],
                              f_one_precision[idx]));
    *result = e / power;
    return 0;
}

double halfadj(double x, int decimals)
{
    double r;
    return d_p_round(&r, x, decimals, DEC_HALF_UP) == 0 ? r : x;
}

double b_round(double x, int decimals, int mode)
{
    double r;
    return d_p_round(&r, x, decimals, mode) == 0 ? r : x;
}

double f_round(double x, int decimals, int mode)
{
    double r;
    return f_p_round(&r, x, decimals, mode) == 0 ? r : x;
}

// --------------------------------------------------------------- comparisons

int al_double_cmp(double a, double b)
{
    if (!std::isfinite(a) || !std::isfinite(b))
        return a < b ? -1 : (a > b ? 1 : 0);
    int pa = dbl_precision(a), pb = dbl_precision(b);
    double diff = std::fabs(a - b);
    if (pa != pb && diff > 1.0)
        return a < b ? -1 : 1;
    int p = pa < pb ? pa : pb;
    if (p > 7 || p < 0)
        p = 7;
    if (diff < zero_precision[p])
        return 0;
    return a < b ? -1 : 1;
}

int double_cmp(double a, double b, double tolerance)
{
    if (std::fabs(a - b) < 0.9999 * tolerance)
        return 0;
    return a < b ? -1 : 1;
}

int32_t lpow(int32_t base, int32_t exp)
{
    if (exp < 0)
        return -1;
    // Unsigned arithmetic wraps as the 32-bit result is defined to.
    uint32_t result = 1, square = uint32_t(base);
    for (uint32_t e = uint32_t(exp); e != 0; e >>= 1) {
        if (e & 1)
            result *= square;
        square *= square;
    }
    return int32_t(result);
}

// ---------------------------------------------------------------- digit texts

// Enough for the 309 integer digits of the largest double and any decimals
// the precision allows.
static constexpr int DEC_DIGITS = 512;
static constexpr int DEC_MAX_ECVT = 480;

static bool dec_all_zero(const char *digits)
{
    for (; *digits; ++digits)
        if (*digits != '0')
            return false;
    return true;
}

// Writes "inf", "-inf" or "nan" for values that have no digits.
static int dec_not_finite(double x, char *buf, bool with_sign, int *negative)
{
    const char *text = std::isnan(x) ? "nan" : "inf";
    if (negative)
        *negative = !std::isnan(x) && x < 0;
    int n = 0;
    if (with_sign && !std::isnan(x) && x < 0)
        buf[n++] = '-';
    std::strcpy(buf + n, text);
    return n + 3;
}

// The number of decimals f_format and prt_f ask the fixed conversion for.
static int dec_fixed_count(double x, int decimals)
{
    if (decimals == -1)
        decimals = 6;
    int n;
    if (decimals > 6) {
        int p = dbl_precision(x);
        n = decimals < p ? decimals : p;
    } else if (std::fabs(x) < 1e9) {
        n = decimals;
    } else {
        int p = int(std::floor(14.45 - std::log10(std::fabs(x))));
        n = decimals < p ? decimals : p;
    }
    return n < 0 ? 0 : n;
}

// Integer part of a fixed text: the first decpt digits, padded with '0'.
static int dec_integer_part(const char *digits, int len, int decpt, char *o)
{
    if (decpt <= 0) {
        o[0] = '0';
        return 1;
    }
    for (int i = 0; i < decpt; i++)
        o[i] = i < len ? digits[i] : '0';
    return decpt;
}

void f_format(double x, char *buf, int decimals)
{
    if (!std::isfinite(x)) {
        dec_not_finite(x, buf, true, nullptr);
        return;
    }
    if (decimals == -1)
        decimals = 6;
    if (decimals <= 6)
        x = x >= 0 ? x + 1e-9 : x - 1e-9;
    int n = dec_fixed_count(x, decimals);
    char digits[DEC_DIGITS];
    int decpt = 0, sign = 0;
    if (fcvt_r(x, n, &decpt, &sign, digits, sizeof digits) != 0) {
        std::strcpy(buf, "0");
        return;
    }
    int len = int(std::strlen(digits));
    while (len > 0 && digits[len - 1] == '0')
        len--;
    if (len == 0 || decpt < -6) {
        std::strcpy(buf, "0");
        return;
    }
    char *o = buf;
    if (sign)
        *o++ = '-';
    o += dec_integer_part(digits, len, decpt, o);
    int used = decpt > 0 ? decpt : 0;
    if (used < len) {
        *o++ = '.';
        for (int i = decpt; i < 0; i++)
            *o++ = '0';
        for (int i = used; i < len; i++)
            *o++ = digits[i];
    }
    *o = 0;
}

int prt_f(double x, char *buf, int precision, int *negative)
{
    if (!std::isfinite(x))
        return dec_not_finite(x, buf, false, negative);
    int n = dec_fixed_count(x, precision);
    char digits[DEC_DIGITS];
    int decpt = 0, sign = 0;
    if (fcvt_r(x, n, &decpt, &sign, digits, sizeof digits) != 0)
        digits[0] = 0;
    int len = int(std::strlen(digits));
    *negative = sign && !dec_all_zero(digits);
    char *o = buf;
    o += dec_integer_part(digits, len, decpt, o);
    if (n > 0) {
        *o++ = '.';
        // Exactly n decimals: the zeros the point position leaves, then the
        // digits after the integer part, then zeros when they run out.
        int next = decpt > 0 ? decpt : 0;
        for (int i = 0; i < n; i++) {
            if (decpt + i < 0)
                *o++ = '0';
            else
                *o++ = next < len ? digits[next++] : '0';
        }
    }
    *o = 0;
    return int(o - buf);
}

// Exponent text: sign and at least two digits.
static int dec_exponent(int exponent, char *o)
{
    return std::snprintf(o, 8, "%c%02d", exponent < 0 ? '-' : '+',
                         exponent < 0 ? -exponent : exponent);
}

static int dec_ecvt(double x, int ndigits, char *digits, int *decpt, int *negative)
{
    if (ndigits < 1)
        ndigits = 1;
    if (ndigits > DEC_MAX_ECVT)
        ndigits = DEC_MAX_ECVT;
    int sign = 0;
    if (ecvt_r(x, ndigits, decpt, &sign, digits, DEC_DIGITS) != 0)
        std::strcpy(digits, "0");
    // A carry out of the last digit (9.96 to one digit) may leave one digit
    // too many, the point position already moved.
    if (int(std::strlen(digits)) > ndigits)
        digits[ndigits] = 0;
    bool zero = dec_all_zero(digits);
    if (zero)
        *decpt = 1;   // zero shows the exponent 0
    *negative = sign && !zero;
    return int(std::strlen(digits));
}

int prt_e(double x, char *buf, int precision, char exponent_letter, int *negative)
{
    if (!std::isfinite(x))
        return dec_not_finite(x, buf, false, negative);
    if (precision == -1)
        precision = 6;
    char digits[DEC_DIGITS];
    int decpt = 0;
    int len = dec_ecvt(x, precision + 1, digits, &decpt, negative);
    char *o = buf;
    *o++ = digits[0];
    if (len > 1) {
        *o++ = '.';
        std::memcpy(o, digits + 1, size_t(len - 1));
        o += len - 1;
    }
    *o++ = exponent_letter;
    o += dec_exponent(decpt - 1, o);
    return int(o - buf);
}

int prt_g(double x, char *buf, int precision, char exponent_letter, int *negative)
{
    if (!std::isfinite(x))
        return dec_not_finite(x, buf, false, negative);
    if (precision == -1)
        precision = 6;
    if (precision == 0)
        precision = 1;
    char digits[DEC_DIGITS];
    int decpt = 0;
    int len = dec_ecvt(x, precision, digits, &decpt, negative);
    while (len > 1 && digits[len - 1] == '0')
        len--;
    char *o = buf;
    if (decpt < -4 || decpt > precision) {
        *o++ = digits[0];
        if (len > 1) {
            *o++ = '.';
            std::memcpy(o, digits + 1, size_t(len - 1));
            o += len - 1;
        }
        *o++ = exponent_letter;
        o += dec_exponent(decpt - 1, o);
    } else {
        if (len == 1 && digits[0] == '0')
            len = 0;
        o += dec_integer_part(digits, len, decpt, o);
        int used = decpt > 0 ? decpt : 0;
        if (used < len) {
            *o++ = '.';
            for (int i = decpt; i < 0; i++)
                *o++ = '0';
            for (int i = used; i < len; i++)
                *o++ = digits[i];
        }
    }
    *o = 0;
    return int(o - buf);
}
