// Windows and displays: the cells programs write into, stacked on the
// virtual screens (displays) of a terminal, composed into the terminal's
// screen image and sent as the difference to what the terminal shows.
//
// Invariants: every window is in exactly one display's stack; a
// sub-window's lines point into its parent's cells, and an owner's cell
// block lives until no sub-window uses it; every operation on cells stays
// inside its window; coordinates are 16-bit, so larger windows are refused.
// Only the foreground display of a terminal produces output.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "va/cu_4/cu_tty.h"

// Cell word: character byte 0-7, attributes 8-11, colour 12-14, double-byte
// halves 16 and 17, one-byte ZSS character 18.
constexpr uint32_t CU_BLANK = 0x7020;
constexpr uint32_t CU_ATTR_MASK = 0x0F00;
constexpr uint32_t CU_COLOR_MASK = 0x7000;
constexpr uint32_t CU_DB_FIRST = 0x10000, CU_DB_SECOND = 0x20000;

// Window mode bits.
enum CuWindowModes {
    W_OWNER = 0x01, W_SUB = 0x02, W_SCROLL = 0x10, W_SWITCH = 0x20, W_HIDDEN = 0x40,
    W_MARGIN = 0x80, W_STATUS = 0x100,
};
// Display mode bits.
enum CuDisplayModes {
    D_NOREFRESH = 0x01, D_FOREGROUND = 0x02, D_PROGRAM = 0x04, D_RAISE = 0x08,
    D_NOSTATUS = 0x20, D_SWALLOW = 0x40,
};

struct CuRange {
    int16_t first, last;   // last -1: unchanged
};

struct CuDisplay;

struct CuWindow {
    CuWindow *down = nullptr, *up = nullptr;
    int16_t cur_row = 0, cur_col = 0;
    int16_t last_row = 0, last_col = 0;
    int16_t first_row = 0, first_col = 0;
    int16_t flags = 0;
    int16_t mode = 0;
    int16_t back = 0;
    uint32_t attr = 0x7000;
    // Full-size line pointers and change ranges; margin mode views them
    // from one line and one cell in.
    std::vector<uint32_t *> all_lines;
    std::vector<CuRange> all_ranges;
    int16_t moff = 0;
    std::vector<uint32_t> cells;   // the owner's cell block
    CuWindow *parent = nullptr, *subs = nullptr;
    CuDisplay *display = nullptr;
    int32_t cursor_wanted = 1;
    void (*callback)(CuWindow *) = nullptr;
    // The display server's names for the window: 4GL process and object id
    // (0 for windows of the server's own).
    int32_t process = 0, object = 0;
};

struct CuDisplay {
    CuDisplay *ring_next = nullptr, *ring_prev = nullptr;
    CuWindow *bottom = nullptr, *top = nullptr;
    CuWindow *pinned = nullptr;
    CuWindow *marker = nullptr;
    CuWindow *program_window = nullptr;
    CuWindow *status = nullptr;
    int32_t status_state = 0;
    char status_text[5][61]{};
    CuTty *tty = nullptr;
    std::string title;
    int32_t cursor_wanted = 1;
    int32_t mode = 0;
    int32_t process = 0;
    void (*callback)(CuDisplay *) = nullptr;
    void (*resize_callback)(CuDisplay *) = nullptr;
    int32_t process_group = 0;
    unsigned char kb_lang = 0;
    // The display server's object id of the main window shown here, and the
    // process that owns it.
    int32_t object = 0, owner = 0;
};

// Cell line i of a window as the program sees it (margin mode included).
uint32_t *cu_line(CuWindow *w, int i);
CuRange &cu_range(CuWindow *w, int i);

// Windows.
CuWindow *__newwin(CuDisplay *d, int lines, int cols, int row, int col, int colour, int back);
CuWindow *_newwin(CuDisplay *d, int lines, int cols, int row, int col);
CuWindow *subwin(CuWindow *parent, int lines, int cols, int row, int col);
CuWindow *win_venster(CuWindow *parent, int lines, int cols, int row, int col, int srow, int scol);
int c_pos_window(CuWindow *w, int row, int col);
int c_size_window(CuWindow *w, int lines, int cols);
int c_base_window(CuWindow *sub, int row, int col);
int window_switch(CuWindow *w, int cols);
int delwin(CuWindow *w);
void wdel_ketting(CuWindow *w);
int make_first_window(CuWindow *w, int respect_top);
int make_curr_window(CuWindow *w, int respect_top);
int make_last_window(CuWindow *w);
int make_top_win(CuWindow *w);
int set_mode(CuWindow *w, int bits);
int reset_mode(CuWindow *w, int bits);
int mode_is_set(CuWindow *w, int bits);
int scroll_oke(CuWindow *w, int on);
int wmake_marge(CuWindow *w);
int wdel_marge(CuWindow *w);
int wdraw_marge(CuWindow *w, int style);
void set_window_callback(CuWindow *w, void (*fn)(CuWindow *));
void getlc(CuWindow *w, int *row, int *col);
void get_window_size(CuWindow *w, int *last_row, int *last_col);
uint32_t wgetvalue(CuWindow *w);
uint32_t wgetvalyx(CuWindow *w, int row, int col);   // blank outside the window
int wgetcharyx(CuWindow *w, int row, int col);

// Displays.
CuDisplay *open_display(const char *tty_name, int mode);
void close_display(CuDisplay *d, int keep_windows);
int put_display_on_foreground(CuDisplay *d);
int next_display_on_foreground(CuTty *t);
int prev_display_on_foreground(CuTty *t);
CuDisplay *get_current_display(CuTty *t);
int set_display_mode(CuDisplay *d, int bits);
int reset_display_mode(CuDisplay *d, int bits);
int toggle_display_mode(CuDisplay *d, int bits);
int test_display_mode(CuDisplay *d, int bits);
void set_display_title(CuDisplay *d, const char *title);
void set_process(CuDisplay *d, int pid);
void set_process_group(CuDisplay *d, int id);
void set_display_callback(CuDisplay *d, void (*fn)(CuDisplay *));
void set_resize_callback(CuDisplay *d, void (*fn)(CuDisplay *));
void set_kb_lang(CuDisplay *d, int lang);
int get_kb_lang(CuDisplay *d);
int set_status_field(CuWindow *status, int field, const char *text);
int set_status_bar(CuDisplay *d, int state);
int switch_status(CuDisplay *d);
// Lock screens in front of every terminal, and their removal.
void lock_ttys(int show);
void unlock_ttys();
int ttys_locked();
// The printer port of a terminal, held by one owner at a time.
int open_aux(CuDisplay *d, int owner);
int print_aux(CuDisplay *d, int owner, const char *text, int length, int raw);
int close_aux(CuDisplay *d, int owner);

// Window contents.
int waddch(CuWindow *w, uint32_t c);
int waddstr(CuWindow *w, const char *text);
int wnaddch(CuWindow *w, uint32_t c, int count);
int wcenterstr(CuWindow *w, const char *text);
int wprintw(CuWindow *w, const char *format, ...) __attribute__((format(printf, 2, 3)));
int wbeep(CuWindow *w);
int wmove(CuWindow *w, int row, int col);
int wtab(CuWindow *w, int col);
int wclrtoeol(CuWindow *w);
int wclrtobot(CuWindow *w);
int wdelch(CuWindow *w);
int winsch(CuWindow *w, uint32_t c);
int wdeleteln(CuWindow *w);
int winsertln(CuWindow *w);
int wscroll(CuWindow *w);
int woverlay(CuWindow *target, CuWindow *source);
int wcopy(CuWindow *target, CuWindow *source);
int cf_on(CuWindow *w, int index);
int wattron(CuWindow *w, uint32_t bits);
int wattroff(CuWindow *w, uint32_t bits);
int wattrset(CuWindow *w, uint32_t value);
int wset_attr_and_color(CuWindow *w, uint32_t value);
int set_color(CuWindow *w, int colour);
int get_color(CuWindow *w);
int set_back(CuWindow *w, int colour);
int wch_attr(CuWindow *w, uint32_t bits);
int switch_attribute(CuWindow *w, int row, int col, int count, uint32_t bits);
int cf_on_from_to(CuWindow *w, int row, int from, int to, uint32_t bits);
int cf_off_from_to(CuWindow *w, int row, int from, int to, uint32_t bits);
int cf_switch_from_to(CuWindow *w, int row, int from, int to, uint32_t bits);
int touch(CuWindow *w);
int touchline(CuWindow *w, int row);
int touch_kar(CuWindow *w, int row, int col);
int touchlinepart(CuWindow *w, int row, int first, int last);
int box(CuWindow *w, int col, int row, int width, int height, int style);
int draw_line(CuWindow *w, int row1, int col1, int row2, int col2, uint32_t c);
int cl_screen(CuWindow *w, int col, int row, int width, int height);
int runtime_box(CuWindow *w, uint32_t attribute, int mode);
uint32_t ch_grap(uint32_t frame, uint32_t neighbour, int side);   // side: 0 below 1 above 2 right 3 left
// Text export into a buffer of `size` bytes (always terminated); the
// number of bytes written, -1 when the export did not fit.
int dump_window(CuDisplay *d, CuWindow *w, char *buffer, size_t size, int *lines, int *cols);

// Screen images, redraw and line update.
int wrefresh(CuWindow *w);
int doupdate(CuWindow *w);
int _wrebuild(CuDisplay *d, int clear);
void delayed_wrebuild(CuDisplay *d, int how);
void rebuild_all(int clear);
void check_rebuild();
int wclear_screen(CuDisplay *d);
int whome(CuDisplay *d);
int look_for_col_change(CuDisplay *d);
int _change_cols(CuDisplay *d, int cols, int flags);
int wref_start(CuDisplay *d, int left);
int _set_cursor(CuDisplay *d, int on);
int _on_cursor(CuDisplay *d);
int _off_cursor(CuDisplay *d);
int wcursor(CuWindow *w, int on);
void c_goto(CuTty *t, int row, int col, int blanks);
void c_puts(CuTty *t, const char *s);
void c_nputs(CuTty *t, const char *bytes, size_t n);
void pr_buffer_flush(CuTty *t);
// Full redraw in its steps: composition of the windows into the composed
// image, one window copied into it, and the comparison with the terminal.
void base_redraw(CuDisplay *d);
void base_overlay(CuDisplay *d, CuWindow *w);
void base_refresh(CuDisplay *d, int clear);
// Chooses the line comparison for the terminal kind of the description.
void init_fpoint();
// Line comparisons (both lines start at the first visible column) and the
// count of cells to compare with the position to erase from (-1: none).
void lref1(CuDisplay *d, int row, const uint32_t *nw, const uint32_t *old);
void lref2(CuDisplay *d, int row, const uint32_t *nw, const uint32_t *old, const uint8_t *nbg,
           const uint8_t *obg);
// Window update, status-line update and full-redraw comparison of each
// terminal kind (1 monochrome and field terminals, 2 colour, 3 attributes
// taking a position); the caller flushes.
void update1(CuDisplay *d, CuWindow *w);
void update2(CuDisplay *d, CuWindow *w);
void update3(CuDisplay *d, CuWindow *w);
void update1_status(CuDisplay *d, CuWindow *w);
void update2_status(CuDisplay *d, CuWindow *w);
void update3_status(CuDisplay *d, CuWindow *w);
void bref1(CuDisplay *d, int clear);
void bref2(CuDisplay *d, int clear);
void bref3(CuDisplay *d, int clear);
// Terminals whose attribute changes take a position (marker cells) and
// field terminals; the field terminal's comparison changes the old line
// (the image) into what the terminal then shows.
void lref3(CuDisplay *d, int row, const uint32_t *nw, const uint32_t *old);
void lref_hp(CuDisplay *d, int row, uint32_t *old, const uint32_t *nw);
int hp_chk_erase_line(CuDisplay *d, const uint32_t *nw, int *erase, int row);
void expanded(const uint32_t *line, uint32_t *out, int count);
void set_enhanced_mode(CuTty *t, uint32_t *line, uint8_t *fields, int column, int attribute);
void set_graphic_mode(CuTty *t, uint8_t *fields, int column, int on);
void pos_code_feat(CuTty *t, int row, int column, uint32_t marker);
int chk_erase_line(CuDisplay *d, const uint32_t *old, const uint32_t *nw, int *erase, int row);
int chk_erase_line2(CuDisplay *d, const uint32_t *old, const uint32_t *nw, int *erase, int row);
// A screen image: lines of 132 cells, with field bytes on field terminals
// and background colour bytes with colour support.
struct CuBase {
    int16_t cursor_row = 0, cursor_col = 0;
    int16_t last_row = 0, last_col = 0;
    std::vector<uint32_t *> lines;
    std::vector<uint32_t> cells;
    std::vector<uint8_t *> field_lines;
    std::vector<uint8_t> fields;
    std::vector<uint8_t *> colour_lines;
    std::vector<uint8_t> colours;
    uint32_t blank = CU_BLANK;
};
int alloc_base(CuBase *image, int lines, int columns, uint32_t fill);
void free_base(CuBase *image);
void clear_base(CuBase *image);
void blank_base(CuBase *image, int row, int col);
int base_resize(CuBase *image, int lines, int columns);
void base_scroll_up(CuBase *image, int top, int bottom);
void base_scroll_down(CuBase *image, int top, int bottom);
void base_scroll_area_up(CuBase *image, int count, int width, int top, int col);
void base_dump(const CuBase *image, const char *title);
void print_line_ptrs(const CuBase *image, const char *title);
// The field bytes of a field terminal's image on standard error.
void dump_fields(CuTty *t);
// Displays moved between terminals.
int remove_display_from_tty(CuDisplay *d);
int attach_display_to_tty(CuDisplay *d, CuTty *t);
// Zero-filled memory of a display's or window's allocation group.
void *display_malloc(int group, long size);
void display_free(int group);
void *window_malloc(int group, long size);
void window_free(int group);
// Marks the terminal for a redraw (1, or 2 with clear) and a column check.
void cu_mark_redraw(CuTty *t, int how);
