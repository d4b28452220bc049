// Decimal view of binary doubles: text-to-number conversion, rounding with a
// tolerance that follows the significant digits a value can carry, tolerant
// comparisons and the digit strings of the number formats.
//
// Invariant: a value's precision (`dbl_precision`) is the number of digits
// after the decimal point that are still significant; rounding and comparing
// treat a value within that precision of a decimal boundary as lying on it,
// so that 2.675 rounds half up to 2.68 although its binary value lies below.
#pragma once

#include <cstdint>

// Rounding modes of d_p_round, f_p_round and b_round.
enum {
    DEC_TRUNCATE = 0,   // toward zero
    DEC_HALF_UP = 1,    // half away from zero
    DEC_UP = 2,         // away from zero
};

// The system's own text-to-number conversion: blanks, an optional sign,
// digits, '.' or ',' as decimal point, an optional exponent, blanks. Any text
// it does not accept completely gives 0.
double vorn_atof(const char *text);

// Digits after the decimal point that x still carries (14 for |x| < 1).
int dbl_precision(double x);

// Rounding to `decimals` decimals: 0 with *result set, or -1 (null result,
// negative decimals, or more decimals than the value's precision).
int d_p_round(double *result, double x, int decimals, int mode);
// The same for a value that came from single precision.
int f_p_round(double *result, double x, int decimals, int mode);
// Wrappers that return x unchanged when rounding fails.
double halfadj(double x, int decimals);
double b_round(double x, int decimals, int mode);
double f_round(double x, int decimals, int mode);

// -1, 0 or 1: a below, equal to or above b within their precision.
int al_double_cmp(double a, double b);
// 0 when |a - b| < 0.9999 * tolerance, else -1 or 1.
int double_cmp(double a, double b, double tolerance);

// base ** exp as a 32-bit integer, wrapping on overflow; -1 for exp < 0.
int32_t lpow(int32_t base, int32_t exp);

// Plain decimal text of x with at most `decimals` decimals (-1: 6), trailing
// zeros removed; "0" for values that show no digit. buf holds 400 bytes.
void f_format(double x, char *buf, int decimals);

// Digit texts of the 4GL's printf-like formats ("%f", "%e", "%g"): the
// length written into buf, the sign returned through *negative (cleared when
// every digit is zero). Precision -1 means 6. buf holds 512 bytes (prt_f of
// the largest doubles writes 309 integer digits).
int prt_f(double x, char *buf, int precision, int *negative);
int prt_e(double x, char *buf, int precision, char exponent_letter, int *negative);
int prt_g(double x, char *buf, int precision, char exponent_letter, int *negative);
