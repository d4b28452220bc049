// Display width of ZSS characters and strings, and the recogniser of the
// in-band display escape sequences, whose bytes occupy no column.
//
// Display fields, positions and right-to-left handling are in zss_display.h.
#pragma once

#include "lib/mb/zss.h"

int ZSSwc_width(ZssWideChar c);
int ZSSmb_width(const char *p);
int ZSSmbs_width_n(const char *s, int n);
int ZSSmbs_width(const char *s);                 // ZSSmbs_width_n(s, 32767)
// Escape sequences count 0; an ISO-8859-1 locale counts every character 1
// but the control and format codes (a placeholder is a space).
int ZSSwcs_width(const ZssWideChar *w);
// Feeds one byte; 0 outside a sequence, 1 its ESC, 2 a further byte of it.
int esc_seq(int byte, int *state, int *count);
