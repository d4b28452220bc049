// Character windows: the text windows of a 4GL session inside a main
// window. The VM never draws them; each operation is one display request
// naming the 4GL process and the window, and the display server keeps the
// contents. Rows and columns on the wire count from 0.
//
// Operations that change what the user sees at once (cursor, moves,
// refresh) flush the connection; the others leave the request buffered.
#pragma once

#include <cstdint>

// Window creation; each returns the new window's id (0 without a display).
int ds_newwin(int pid, int parent, int rows, int columns, int row, int column, int foreground,
              int background);
int ds_subwin(int pid, int parent, int context, int rows, int columns, int row, int column);
int ds_framewin(int pid, int parent, int context, int rows, int columns, int row, int column,
                int frame_y, int frame_x);

void ds_wrefresh(int pid, int window, int kind);
void ds_print_primitive(int pid, int window, const char *text, int length);
void ds_waddstr(int pid, int window, const char *text);
void ds_waddch(int pid, int window, int character);
void ds_wnaddch(int pid, int window, int character, int count);
// printf-style into a 5132-byte buffer, cut when longer; the length sent.
int ds_wprintw(int pid, int window, const char *format, ...) __attribute__((format(printf, 3, 4)));
void ds_print_string(int pid, int window, int x, int y, const char *text, int attribute);

void ds_cl_screen(int pid, int window, int column, int row, int columns, int rows);
void ds_set_foreground(int pid, int window, int colour);
void ds_set_background(int pid, int window, int colour);
void ds_off_cursor(int pid, int window);
void ds_on_cursor(int pid, int window);
void ds_wmove(int pid, int window, int row, int column);
void ds_beep(int pid, int window);
void ds_wtab(int pid, int window, int column);
void ds_wclrtoeol(int pid, int window);
void ds_wattron(int pid, int window, int attribute);
void ds_wattroff(int pid, int window, int attribute);
void ds_wattrset(int pid, int window, int attribute);
void ds_cf_on(int pid, int window, int attribute);
void ds_wclrtobot(int pid, int window);
void ds_cf_on_from_to(int pid, int window, int row, int column, int columns, int attribute);
void ds_cf_off_from_to(int pid, int window, int row, int column, int columns, int attribute);
void ds_switch_attribute(int pid, int window, int row, int column, int columns, int attribute);
void ds_woverlay(int pid, int window, int other);
void ds_move_window(int pid, int window, int row, int column);
void ds_resize_window(int pid, int window, int rows, int columns);
void ds_scroll_on(int pid, int window);
void ds_scroll_off(int pid, int window);
void ds_cursor_shape(int pid, int window, int shape);
void ds_draw_line(int pid, int window, int x, int y, int width, int height, int attribute);
void ds_box(int pid, int window, int x, int y, int width, int height, int attribute);
void ds_runtime_box(int pid, int window, int feature, int attribute);

// Auxiliary printer: ds_open_aux waits for the reply (-1 on an error reply,
// else the reply's DsNtype).
int ds_open_aux(int pid, int window);
void ds_print_aux(int pid, int window, const char *text, int size, int mode);
void ds_close_aux(int pid, int window);

// Cursor position, blocking: both 0 after an error reply.
void ds_get_row_column(int pid, int window, int *row, int *column);
// Resumable queries for the current process: the reply status, 0 while
// waiting (the process yields and the built-in repeats).
int ds_rget_row_column(int pid, int window, int *row, int *column);
int ds_get_window_size(int pid, int window, int *rows, int *columns);

// One key for the current process: 1 read (or nothing in poll mode 99),
// 0 waiting.
int ds_keyin(int pid, int window, int *key, int mode);
int ds_transform_key(int key);

// Main-window state used by the screen built-ins.
void ds_rebuild(int pid, int window, int attribute);
void ds_map_window(int pid, int window);
void ds_unmap_window(int pid, int window);
void ds_make_first_window(int pid, int window);
void ds_make_last_window(int pid, int window);
// The events the window reports (bits of the display's event-mask table).
void ds_set_wevent_mask(int pid, int window, int mask);
// The display's current window in the given main window (resumable): the
// reply status, with *current on 1.
int ds_current_window(int pid, int main_window, int *current);
// The screen of `object` (0: the window itself) through `window`, blocking:
// at most size bytes into data (not closed by a zero byte) and the number of
// rows the reply gives, nonzero when data came; 0 after an error reply.
// rows and columns are the caller's expectation and are not sent.
int ds_dump_window(int pid, int window, int object, unsigned char *data, int size, int rows, int columns);
