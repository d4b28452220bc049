// Decimal view of binary doubles: text-to-number conversion, rounding with a
// tolerance that follows the significant digits a value can carry, and the
// digit strings of the number formats.
#pragma once

// The system's own text-to-number conversion: blanks, an optional sign,
// digits, '.' or ',' as decimal point, an optional exponent, blanks. Any text
// it does not accept completely gives 0.
double vorn_atof(const char *text);
