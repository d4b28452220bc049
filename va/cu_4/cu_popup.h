// Popup menus: a framed list of items on a display, optionally titled, from
// which the user picks one with cursor and page keys, a hot key, the mouse
// or Return.
//
// Invariants: the items form a ring in the order they were added; the
// current and visible items always point into it; the two windows exist only
// while the popup is drawn (null while hidden). A popup needs at least one
// selectable (non-empty) item: run_popup returns 0 at once without one.
#pragma once

#include "va/cu_4/cu_win.h"

struct CuPopupItem {
    CuPopupItem *next = nullptr, *prev = nullptr;
    char *text = nullptr;                 // empty: a separator line
    int (*function)(long value) = nullptr;
    int return_flag = 0;
    long value = 0;
    int hot_key = 0;                      // the character after the first '~', 0 none
    int colour = 0;
    int marked = 0;                       // shown with attribute d
};

struct CuPopup {
    char *title = nullptr;
    CuPopupItem *first = nullptr, *last = nullptr;
    CuPopupItem *current = nullptr;
    CuPopupItem *first_visible = nullptr, *last_visible = nullptr;
    CuWindow *frame = nullptr, *items = nullptr;
    CuDisplay *display = nullptr;
    int count = 0;
    int visible_rows = 0;
    int max_rows = 0;                     // below 1: all
    int scrolling = 0;
    int height = 0, width = 0;
    int row = -1, col = -1;               // -1: centred
    int at_row = 0, at_col = 0;           // the position of the last layout
    int colour = 0, background = 0;
    int hot_colour = 0, title_colour = 0;
    char *hot_keys = nullptr;
};

CuPopup *create_popup(const char *title, int row, int col, int max_rows, int colour, int background,
                      int hot_colour, int title_colour);
// Appends an item (not one whose text contains "0 INTRO"); a null text makes
// a separator, a negative colour the popup's colour.
void add_item(CuPopup *popup, const char *text, int (*function)(long value), int return_flag, long value,
              int colour, int marked);
// The chosen item's value, or 0 when the menu was left without a choice.
long run_popup(CuDisplay *display, CuPopup *popup);
void hide_popup(CuPopup *popup);
void destroy_popup(CuPopup *popup);
// Display width of a text less its '~' characters.
int rstrlen(const char *text);
