// Floating-point values of other machines: IEEE 754 in either byte order,
// the NSK formats and the OS/390 hexadecimal formats, converted in place by
// exact bit manipulation (truncating, never rounding), and unaligned loads
// and stores of native floats and doubles.
//
// Invariants: all bits zero is zero in every format; a value out of the
// target's range is logged (keyword "FPE"), SIGFPE is raised, and the
// result is then the largest value of its sign (overflow) or zero (below
// the range), never an arbitrary bit pattern.
#pragma once

#include <cstdint>

// Format codes.
enum FloatFormatCode : int {
    FLOAT_IEEE_BIG = 1,      // IEEE 754, most significant byte first
    FLOAT_IEEE_LITTLE = 2,   // IEEE 754, least significant byte first (native here)
    FLOAT_NSK = 3,           // NSK, most significant byte first
    FLOAT_OS390 = 4,         // OS/390 hexadecimal, most significant byte first
};

typedef void (*FloatConversion)(void *buffer, int source, int target);

// Rows by target code, columns by source code (index code - 1).
extern const FloatConversion double_conversion_matrix[4][4];
extern const FloatConversion float_conversion_matrix[4][4];

// Convert the 8 (4) bytes at buffer in place; codes are 1 to 4.
void al_convert_double(void *buffer, int source, int target);
void al_convert_float(void *buffer, int source, int target);

// The table's functions. An IEEE side reads code 2 as least significant
// byte first and any other code as most significant byte first.
void d_ieee_to_nsk(void *buffer, int source, int target);
void d_nsk_to_ieee(void *buffer, int source, int target);
void d_ieee_to_os390(void *buffer, int source, int target);
void d_os390_to_ieee(void *buffer, int source, int target);
void d_nsk_to_os390(void *buffer, int source, int target);
void d_os390_to_nsk(void *buffer, int source, int target);
void d_ieee_to_ieee(void *buffer, int source, int target);
void d_dummy(void *buffer, int source, int target);
void f_ieee_to_nsk(void *buffer, int source, int target);
void f_nsk_to_ieee(void *buffer, int source, int target);
void f_ieee_to_os390(void *buffer, int source, int target);
void f_os390_to_ieee(void *buffer, int source, int target);
void f_nsk_to_os390(void *buffer, int source, int target);
void f_os390_to_nsk(void *buffer, int source, int target);
void f_ieee_to_ieee(void *buffer, int source, int target);
void f_dummy(void *buffer, int source, int target);

// Native floats and doubles at any address.
void float_in(double value, void *buffer);
double float_out(const void *buffer);
void double_in(double value, void *buffer);
double double_out(const void *buffer);
