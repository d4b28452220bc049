// winput: a one-line field typed at the window's cursor, edited by the
// field editor the virtual machine shares, drawn with this library.
#pragma once

#include "va/cu_4/cu_win.h"

// Edits `text` (the default; at most 4096 bytes, and the caller's maximum)
// at the window's cursor under `options`; the end key, 0 for Return. The
// edited text is copied back only when the input ended with Return; the
// cursor returns to the start.
int winput(CuWindow *w, char *text, int min_length, int max_length, const char *options);
