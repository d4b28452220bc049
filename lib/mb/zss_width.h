// Display width of ZSS characters and strings, and the recogniser of the
// in-band display escape sequences, whose bytes occupy no column.
//
// First version: the width rule, the escape recogniser and the string width.
#pragma once

#include "lib/mb/zss.h"

int ZSSwc_width(ZssWideChar c);
int ZSSmbs_width_n(const char *s, int n);
// Feeds one byte; 0 outside a sequence, 1 its ESC, 2 a further byte of it.
int esc_seq(int byte, int *state, int *count);
