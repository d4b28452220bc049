// Message boxes: a text at the bottom of the screen, split into lines of at
// most 77 characters, and the prompt that waits for a key.
#pragma once

#include <cstdarg>

#include "va/cu_4/cu_win.h"

// Splits `text` into lines and, with a window, writes them; the number of
// lines, plus 1 when the last one is longer than 60 characters (room for the
// prompt at column 60).
int mess_action(const char *text, CuWindow *w);
// Writes `text` into `w`, or into a new window at the bottom of the screen
// sized for it (79 columns; framed when it needs more than one line);
// refreshes and returns the window (null when none could be made).
CuWindow *s_cu_warning(CuDisplay *d, CuWindow *w, const char *text);
// Shows a formatted text with "Press <RETURN>" at column 60 and a bell,
// waits through the message input function, deletes the window and gives
// that function's result.
int _message(CuDisplay *d, const char *format, ...) __attribute__((format(printf, 2, 3)));
int _vmessage(CuDisplay *d, const char *format, va_list ap);
// _message on the standard display; -1 without one.
int message(const char *format, ...) __attribute__((format(printf, 1, 2)));

// What _message waits with: gets the message window, returns the character.
typedef int (*CuMessageInput)(CuWindow *w);
CuMessageInput set_message_input(CuMessageInput input);
