// Private to the expression language: helpers shared by its compiler,
// evaluator and pattern matcher.
#pragma once

#include <cstdint>

#include "lib/yy_1/yy.h"

// Binary length of string results (0: strings are zero-terminated).
extern int yy_binary_length;

// Size of the string work buffer of one evaluation.
enum { YY_STRBUF_SIZE = 128 * 1024 };
// The DEBUG_LEVEL bit that traces compilations and messages.
enum { YY_TRACE = 0x08 };

// Decodes the character at s (at most n bytes): its value and byte count.
// A four-byte ZSS character counts as one; a cut one as single bytes.
int yy_char_at(const unsigned char *s, long n, uint32_t *c);

// Number formatting and rounding of the runtime (decimal text of a double,
// tolerant rounding, edit masks), kept here while the runtime library does
// not offer them.
void yy_f_format(double x, char *buf, int decimals);
double yy_b_round(double x, int decimals, int mode);
char *yy_str_edit(const char *number, const char *mask, char *out);
