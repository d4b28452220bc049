// Time formatting: the runtime's own strftime and asctime over the time-zone
// state of this folder, with the POSIX locale's names built in.
//
// Invariant: `vorn_strftime` never writes at or beyond s + maxsize; it
// returns 0 when the text and its terminator do not fit.
#pragma once

#include <cstddef>
#include <ctime>

size_t vorn_strftime(char *s, size_t maxsize, const char *format, const struct tm *tm);
// The classic 25-character text "Thu Jan  1 00:00:00 1970\n" in a static buffer.
char *vorn_asctime(const struct tm *tm);
