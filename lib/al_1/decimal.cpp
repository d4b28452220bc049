// Decimal view of binary doubles (see decimal.h).
//
// vorn_atof reads digits nine at a time into 32-bit groups and folds them
// into a double, so that long digit strings keep every group; the exponent is
// applied as exp(n * ln 10), which is what stored amounts were computed with.
#include "lib/al_1/decimal.h"

#include <cmath>
#include <cstdint>

static constexpr double DEC_LN10 = 2.302585092994046;
static constexpr int DEC_GROUP = 9;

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
    value = value * std::pow(10.0, in_group) + group;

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
        value += group / std::pow(10.0, in_group) * weight;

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
            double scale = std::exp(static_cast<double>(exponent) * DEC_LN10);
            value = exp_negative ? value / scale : value * scale;
        }
    }

    while (*p == ' ')
        ++p;
    if (*p != 0)
        return 0;
    return negative ? -value : value;
}
