// Keyboard input: the bytes of a terminal turned into key codes through the
// key sequences of the description and the national input table, with the
// keys the library acts on itself (display switching, shift, redraw,
// compose, mouse reports).
//
// Invariants: an incomplete sequence is put back whole into the terminal's
// 256-byte raw buffer and never beyond it; the key queue holds at most 255
// codes; end of input on a waiting read is an error, never a busy loop.
#pragma once

#include "lib/al_1/keytab.h"
#include "va/cu_4/cu_win.h"

extern KeyLinkNode *keylink[256];
extern KeyLinkNode *composekeylink[256];
// The national output table: what each character byte sends; null sends
// every byte as itself.
extern KeyTable *cu_nls_out;

void init_nls();
void dump_keytab(KeyLinkNode **table);
// Locale kind: 1 ISO 8859-1, 2 EUC Japanese, 3 Shift-JIS, 4 BIG5, 5 GB,
// 6 Korean, 0 other; set by init_nls.
extern int cu_locale;
int cu_setlocale();
int is_lead(int byte);

int get_tty_char(CuTty *tty, int timed);
int read_key(CuTty *tty, int flags);
int getkey(CuTty *tty, int flags, int *status);
int wgetch(CuWindow *w);
int wgetch_nc(CuWindow *w);
void push_key(CuTty *tty, int code);
int keys_in_buffer(CuTty *tty);
void clear_kb_buffer(CuTty *tty);
void get_mouse_pos(int *button, int *col, int *row, int *screen_col, int *screen_row);
int tty_time_out();
int get_tty_tmo();
// Closes every terminal (restoring its line settings); the exit path after
// too many read errors uses it.
void close_all_ttys();
