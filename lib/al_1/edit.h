// Edit masks: picture strings that show a number in a form or report, with
// digit positions ('9', 'Z'), floating or trailing signs ('+', '-'),
// parentheses for negatives, an implied decimal point ('V'), the user's
// decimal and thousands characters ('D', 'T') and a '*' fill.
//
// Invariant: the output of a mask is exactly `len_edit_str` characters (less
// a leading '*') plus a terminator; a number that does not fit, or a negative
// number the mask cannot mark, fills that width with the user's overflow
// character instead of showing misleading digits.
#pragma once

#include <cstdint>

// Edits the decimal text `number` (cut in place at the first blank after its
// digits) through `mask` into `out`, which holds the output width plus one
// byte. Returns out, or null with out holding the overflow character alone
// (the text is no number) or the whole width of it (it does not fit).
char *str_edit(char *number, const char *mask, char *out);
// str_edit of the decimal text of value.
char *long_edit(int32_t value, const char *mask, char *out);
// Adds the mask's digit positions before and after its 'V' to the counters
// and returns their sum; the mask's trailing white space is cut in place.
int count_digits_edit_fmt(char *mask, int *before, int *after);
// The mask's length, less one when it holds a 'V' (a leading '*' counts).
int len_edit_str(const char *mask);
