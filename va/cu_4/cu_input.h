// winput: a one-line field typed at the window's cursor, edited by the
// field editor the virtual machine shares, drawn with this library.
#pragma once

#include "va/cu_4/cu_win.h"

struct DsFieldFunctions;

// Edits `text` (the default; at most 4096 bytes, and the caller's maximum)
// at the window's cursor under `options`; the end key, 0 for Return. The
// edited text is copied back only when the input ended with Return; the
// cursor returns to the start.
int winput(CuWindow *w, char *text, int min_length, int max_length, const char *options);

// The field editor's window operations on a terminal-library window (the
// field's context is the CuWindow) and its texts: move, print, pad,
// attribute, cursor, refresh, beep and text are filled in; the event source
// and the message are the caller's.
void cu_field_window_functions(DsFieldFunctions *table);
