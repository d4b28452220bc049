// Capability text conversions: the decimal output of the parameter language
// of terminal and printer descriptions, and the decoding of a capability
// text (caret and backslash escapes) into the bytes sent to the device.
//
// No state is kept. Every writer ends its result with a zero byte and
// returns the position of that byte (or, for make_asc, the result's start).
#pragma once

#include <cstdint>

// The decimal digits of value and a zero byte; returns the zero byte's place.
char *digit_to_str(uint32_t value, char *out);
// The digits of a non-negative value, preceded by `fill` characters up to
// `width` characters (none when the digits are as wide or wider); returns
// the zero byte's place. `fill` is a text whose first character is used.
char *formdigit(long value, char *out, const char *fill, int width);
// Decodes `text` into bytes at *cursor and moves *cursor past the result's
// zero byte, so that several results pack into one buffer. Returns the
// result's start, or null (cursor unchanged) when the result is empty.
// The buffer needs strlen(text) + 1 bytes: the result is never longer.
char *make_asc(const char *text, char **cursor);
