// The formatted print engine `sym_sprintf` and the built-ins `sprintf$` and
// `vsprintf$` that use it.
//
// Invariants: the engine never writes past the room it is given (each
// directive also stays within its work buffers); the result is always
// closed by a zero byte; a ZSS four-byte character of the format is copied
// whole or not at all.
#pragma once

#include <cstdarg>

struct VmStackEntry;

// Room a direct caller's output buffer must have.
constexpr int SYM_PRINT_ROOM = 8192;

// Formats `format` into out. With args (the entry of the first value, count
// values) the values are 4GL cells; with null args they are the variable
// arguments (double for f e E g G @ A, int for d o x D u U and '*', a text
// for s). The output is bounded by the free room of the string work area
// when out lies in it, else by SYM_PRINT_ROOM. Returns the bytes written
// before the closing zero.
int sym_sprintf(VmStackEntry *args, int count, char *out, const char *format, ...);
// The same with an explicit room (bytes including the zero) and va_list.
int sym_vsprintf_room(VmStackEntry *args, int count, char *out, int room, const char *format,
                      va_list ap);

// Reads an index "digits$" at position; *index 0 in sequential mode, -1 when
// the modes are mixed (reported). Returns the position after the index.
const char *SearchArgIndex(const char *position, int *index, int *sequential_seen, int *indexed_seen,
                           const char *format);
// Puts the currency symbol into the '$' places of text; max_length >= 1
// bounds the result (cut from the front, or overflow characters when a digit
// or '-' would be cut). Returns the length.
int replace_currency_sym(char *text, const char *symbol, int max_length);

int vis_sprintf(int argc);
int vis_vsprintf(int argc);
