// Window contents: character and string output with cursor movement,
// clearing, line insert and delete (with the terminal's scrolling region
// where the window allows it), attributes and colours, boxes, change
// marking and the text export.
#include <algorithm>
#include <initializer_list>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/mb/zss.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_width.h"
#include "va/cu_4/cu_execparm.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_win.h"

namespace {

// Line-drawing pieces in cell codes.
enum : uint32_t {
    // ch_grap tests for a line piece with the range G_CTL to G_KR, so the codes must stay
    // consecutive with these two at the ends.
    G_CTL = 0x80, G_CTR, G_CBL, G_CBR, G_UT, G_RT, G_LT, G_DT, G_HB, G_VB, G_KR,
};

// Widens the row's change range to take in col. A negative last means that nothing has changed
// yet, so col becomes both ends; otherwise {3, 5} with column 9 becomes {3, 9}.
void cu_extend(CuWindow *w, int row, int col)
{
    CuRange &r = cu_range(w, row);
    if (r.last < 0) {
        r.first = int16_t(col);
        r.last = int16_t(col);
        return;
    }
    if (col < r.first)
        r.first = int16_t(col);
    if (col > r.last)
        r.last = int16_t(col);
}

void cu_mark(CuWindow *w, int row) { cu_range(w, row) = {0, w->last_col}; }

// Moves the cursor one row down and leaves its column alone. On the last row a W_SCROLL window
// scrolls and is refreshed at once, while other windows wrap to row 0 with their contents unmoved.
void cu_line_advance(CuWindow *w)
{
    if (w->cur_row < w->last_row) {
        w->cur_row++;
        return;
    }
    if (w->mode & W_SCROLL) {
        wscroll(w);
        wrefresh(w);
        w->cur_row = w->last_row;
    } else {
        w->cur_row = 0;
    }
}

// Writes one cell at the cursor and steps on. An equal value leaves the change range as it was,
// which keeps the later refresh small. The step happens at once in the last column too, so filling
// the bottom right cell of a W_SCROLL window scrolls it.
void cu_store(CuWindow *w, uint32_t value)
{
    uint32_t &cell = cu_line(w, w->cur_row)[w->cur_col];
    if (cell != value) {
        cell = value;
        cu_extend(w, w->cur_row, w->cur_col);
    }
    if (w->cur_col < w->last_col) {
        w->cur_col++;
    } else {
        w->cur_col = 0;
        cu_line_advance(w);
    }
}

// A double-byte character: both halves on one line.
void cu_store_pair(CuWindow *w, unsigned char first, unsigned char second)
{
    // A window one column wide has no room for both halves, so the character is dropped.
    if (w->last_col < 1)
        return;
    // Only one column is left here: the pair starts on the next line and the last cell keeps its
    // old contents.
    if (w->cur_col == w->last_col) {
        w->cur_col = 0;
        cu_line_advance(w);
    }
    uint32_t *l = cu_line(w, w->cur_row);
    uint32_t a = first | w->attr | CU_DB_FIRST, b = second | w->attr | CU_DB_SECOND;
    if (l[w->cur_col] != a || l[w->cur_col + 1] != b) {
        l[w->cur_col] = a;
        l[w->cur_col + 1] = b;
        cu_extend(w, w->cur_row, w->cur_col);
        cu_extend(w, w->cur_row, w->cur_col + 1);
    }
    // With last_col 79, a pair stored at 78 gives 80 and so wraps to the next line.
    w->cur_col = int16_t(w->cur_col + 2);
    if (w->cur_col > w->last_col) {
        w->cur_col = 0;
        cu_line_advance(w);
    }
}

bool cu_euc_japanese() { return false; }   // the locale kinds are not told apart here

bool cu_foreground(CuWindow *w) { return w->display->mode & D_FOREGROUND; }

// Scrolls the window's lines from `from` to the last one up (or down) by one
// and blanks the line that comes free; marks the moved lines.
void cu_shift_lines(CuWindow *w, int from, bool up)
{
    // Only the cells move here. The change ranges are left to wdeleteln and winsertln, which mark
    // the lines unless cu_region_scroll has dealt with them.
    int cols = w->last_col + 1;
    if (up) {
        // Going from the top down reads each line before it is overwritten; the downward shift
        // below needs the opposite order.
        for (int i = from; i < w->last_row; i++)
            std::memcpy(cu_line(w, i), cu_line(w, i + 1), size_t(cols) * sizeof(uint32_t));
        uint32_t *l = cu_line(w, w->last_row);
        for (int c = 0; c < cols; c++)
            l[c] = CU_BLANK;
    } else {
        for (int i = w->last_row; i > from; i--)
            std::memcpy(cu_line(w, i), cu_line(w, i - 1), size_t(cols) * sizeof(uint32_t));
        uint32_t *l = cu_line(w, from);
        for (int c = 0; c < cols; c++)
            l[c] = CU_BLANK;
    }
}

// Scrolls rows top..bottom of the terminal image up or down by one line.
void cu_image_scroll(CuTty *t, int top, int bottom, bool up)
{
    // A region of a single row is turned away as well, since nothing in it could move.
    if (top < 0 || bottom >= t->lines || top >= bottom)
        return;
    // Both arrays hold 132 entries per row, whatever the terminal's width, and must move together.
    // Scrolling rows 2 to 5 up moves 3 * 132 entries from row 3 to row 2 and blanks row 5.
    auto rows = [&]<typename T>(std::vector<T> &v, T blank) {
        size_t w = 132;
        if (up) {
            std::memmove(&v[size_t(top) * w], &v[size_t(top + 1) * w],
                         size_t(bottom - top) * w * sizeof(v[0]));
            std::fill(v.begin() + long(size_t(bottom) * w), v.begin() + long(size_t(bottom + 1) * w), blank);
        } else {
            std::memmove(&v[size_t(top + 1) * w], &v[size_t(top) * w],
                         size_t(bottom - top) * w * sizeof(v[0]));
            std::fill(v.begin() + long(size_t(top) * w), v.begin() + long(size_t(top + 1) * w), blank);
        }
    };
    rows(t->image, CU_BLANK);
    rows(t->image_bg, uint8_t(0));
}

// A scrolling region moves entire terminal rows, so the window has to cover all visible columns,
// from left to right - 1; otherwise text beside it would move too.
bool cu_spans_width(CuWindow *w)
{
    CuTty *t = w->display->tty;
    return w->first_col <= t->left && w->first_col + w->last_col >= t->right - 1;
}

// The terminal shortcut of a line insert or delete through the scrolling
// region; false when the window does not allow it.
bool cu_region_scroll(CuWindow *w, bool up)
{
    CuTty *t = w->display->tty;
    // With the cursor on the last row no other line would move, so the shortcut is not tried.
    if (!cu_foreground(w) || !cu_spans_width(w) || w->cur_row >= w->last_row)
        return false;
    bool whole_screen = w->first_row == 0 && w->first_row + w->last_row == t->lines - 1;
    // The direct way needs a window that fills the screen. Scrolling up from row 0 takes just a
    // newline, any other row takes del_li, and scrolling down takes in_li.
    bool can_direct = whole_screen && !cu_td.xhp &&
                      (up ? (w->cur_row == 0 || cu_td.del_li) : cu_td.in_li != nullptr);
    // The other way needs csr to set a region and, for scrolling down, also ri or in_li to open
    // the line.
    if (!can_direct && (!cu_td.csr || (!up && !cu_td.ri && !cu_td.in_li)))
        return false;
    if (w->first_row + w->last_row >= t->lines)
        return false;
    // The caller has already shifted the cells, so after _wrebuild the work counts as done; true
    // keeps the caller from marking every line.
    if (!make_curr_window(w, 1)) {
        _wrebuild(w->display, 0);
        return true;
    }
    if (t->redraw)
        return false;   // the pending redraw sends the lines anyway
    int top = w->first_row + w->cur_row, bottom = w->first_row + w->last_row;
    // The window is the whole screen: the terminal's own line delete and
    // insert, or a new line at the bottom, need no scrolling region.
    bool whole = w->first_row == 0 && bottom == t->lines - 1 && !cu_td.xhp;
    bool direct = whole && (up ? (w->cur_row == 0 || cu_td.del_li) : cu_td.in_li != nullptr);
    CuOutput out;
    // Attributes and line drawing must be off before the terminal scrolls.
    if (t->attr_active) {
        c_puts(t, cu_td.cf[0]);
        t->attr_active = 0;
    }
    if (t->gr_mode) {
        c_puts(t, cu_td.gr_off[t->gr_mode - 1]);
        t->gr_mode = 0;
    }
    // The image will record the new line as blank on background 0, so the terminal's colours are
    // brought to 7 on 0 before it scrolls.
    if (cu_td.col_sep && (t->fg != 7 || t->bg != 0)) {
        c_puts(t, cu_td.fg_color[7]);
        c_puts(t, cu_td.bg_color[0]);
        t->fg = 7;
        t->bg = 0;
    }
    if (direct) {
        // A newline on the bottom row scrolls the whole screen up by one, which is the same as
        // deleting row 0.
        if (up && w->cur_row == 0) {
            c_goto(t, bottom, 0, 0);
            c_puts(t, "\n");
        } else {
            c_goto(t, top, 0, 0);
            c_puts(t, up ? cu_td.del_li : cu_td.in_li);
        }
    } else {
        execparm(cu_td.csr, &out, top, bottom);
        c_nputs(t, out.bytes, size_t(out.length));
        // Setting a region homes the cursor on VT100-style terminals, so the recorded position
        // must follow for the next c_goto to be right.
        t->cursor_row = t->cursor_col = 0;
        if (up) {
            c_goto(t, bottom, 0, 0);
            c_puts(t, "\n");
        } else {
            c_goto(t, top, 0, 0);
            c_puts(t, cu_td.ri ? cu_td.ri : cu_td.in_li);
        }
        // The region is set back to the full screen, or later output would scroll only inside the
        // window's rows.
        execparm(cu_td.csr, &out, 0, t->lines - 1);
        c_nputs(t, out.bytes, size_t(out.length));
        t->cursor_row = t->cursor_col = 0;
    }
    // The image has to follow the terminal's own scroll, since it records what the screen shows.
    cu_image_scroll(t, top, bottom, up);
    // The moved lines are on the screen already; only the new line is sent.
    for (int i = w->cur_row; i <= w->last_row; i++)
        cu_range(w, i) = {0, -1};
    // The free line lies at the bottom after scrolling up and at the cursor after scrolling down.
    cu_mark(w, up ? w->last_row : w->cur_row);
    // For a terminal without the vt100 flag, the last window cell of the line that has just left
    // the bottom row is set to blank in the image and marked, so that the refresh considers it
    // again.
    if (!cu_td.vt100 && bottom == t->lines - 1 && up) {
        int row = w->last_row - 1;
        int col = w->first_col + w->last_col;
        if (row >= 0 && col < 132) {
            t->image[size_t(bottom - 1) * 132 + size_t(col)] = CU_BLANK;
            cu_extend(w, row, w->last_col);
        }
        wrefresh(w);
    }
    return true;
}

}  // namespace

// Puts one character at the cursor with the window's attributes. Codes above 0xFF are ZSS
// characters, stored as one or two cells in the external code. Lower codes are either controls,
// which move the cursor, request the bell or select an attribute, or plain bytes for one cell.
int waddch(CuWindow *w, uint32_t c)
{
    if (c > 0xFF) {
        // A ZSS character: stored in the terminal's external code.
        char ext[8] = {};
        int n = ZSSzsswc2extmbs(ext, ZssWideChar(c));
        unsigned char b0 = static_cast<unsigned char>(ext[0]), b1 = static_cast<unsigned char>(ext[1]);
        if (n == 1) {
            cu_store(w, b0 | w->attr | 0x40000);
        } else if (n == 2 && !(b0 == 0x8E && cu_euc_japanese())) {
            cu_store_pair(w, b0, b1);
        } else {
            // Any result that is not stored as one or two cells shows as '#', so the character
            // still takes up a column.
            cu_store(w, '#' | w->attr);
        }
        return 0;
    }
    switch (c) {
    case 7:
        // The bell is only noted here; unlike wbeep, this does not refresh the window.
        w->flags |= 0x04;
        return 0;
    case 8:
        // Backspace erases nothing. From column 0 it goes to the end of the row above, and from
        // row 0 to the end of the last row.
        if (w->cur_col > 0) {
            w->cur_col--;
        } else {
            w->cur_col = w->last_col;
            w->cur_row = w->cur_row > 0 ? int16_t(w->cur_row - 1) : w->last_row;
        }
        // The cursor must not rest on the second half of a double-byte character, so it steps back
        // to the first.
        if (w->cur_col > 0 && (cu_line(w, w->cur_row)[w->cur_col] & CU_DB_SECOND))
            w->cur_col--;
        return 0;
    case 9: {
        // Tab stops lie at every eighth column: 10 gives (1 + 1) * 8 = 16, and 8 gives 16 too. A
        // stop beyond the window leaves the cursor in the last column instead of starting a new
        // line.
        int col = (w->cur_col / 8 + 1) * 8;
        if (col <= w->last_col && (cu_line(w, w->cur_row)[col] & CU_DB_SECOND))
            col--;
        w->cur_col = int16_t(col > w->last_col ? w->last_col : col);
        return 0;
    }
    case 10:
        // Line feed keeps the column; a carriage return (13) is needed to go back to column 0.
        cu_line_advance(w);
        return 0;
    case 11:
        // Moving up from row 0 wraps to the last row and does not scroll, even with W_SCROLL.
        w->cur_row = w->cur_row > 0 ? int16_t(w->cur_row - 1) : w->last_row;
        return 0;
    case 12:
        if (w->cur_col < w->last_col) {
            w->cur_col++;
        } else {
            w->cur_col = 0;
            cu_line_advance(w);
        }
        return 0;
    case 13:
        w->cur_col = 0;
        return 0;
    case 30:
        w->cur_row = w->cur_col = 0;
        return 0;
    default:
        break;
    }
    if (c < 32)
        return 0;
    // These sixteen codes select attributes 0 to 15 for the characters that follow and take up no
    // cell: 141 selects attribute 2.
    if (c >= 139 && c <= 154) {
        cf_on(w, int(c - 139));
        return 0;
    }
    cu_store(w, c | w->attr);
    return 0;
}

// Sends a terminated string through waddch. Reading it as unsigned bytes matters: a sign-extended
// byte from 0x80 up would exceed 0xFF and be taken for a ZSS character.
int waddstr(CuWindow *w, const char *text)
{
    if (text == nullptr)
        return -1;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; p++) {
        // 0x9B starts a character of four bytes. The step of 3 together with the loop's own
        // increment passes over all of them.
        if (*p == 0x9B) {
            if (!p[1] || !p[2] || !p[3])
                return 0;   // a cut character ends the text
            waddch(w, uint32_t(ZSSmbs2wc(reinterpret_cast<const char *>(p))));
            p += 3;
            continue;
        }
        waddch(w, *p);
    }
    return 0;
}

// Repeats go through waddch one by one, so they wrap, scroll and obey control codes as single ones
// do. A count of zero or less writes nothing.
int wnaddch(CuWindow *w, uint32_t c, int count)
{
    for (int i = 0; i < count; i++)
        waddch(w, c);
    return 0;
}

// Centres by display width, not by bytes, on the current row. In 80 columns a text 11 wide starts
// at 40 - 5 = 35. For a text much wider than the window the result is negative, and wtab turns
// that into column 0.
int wcenterstr(CuWindow *w, const char *text)
{
    int width = ZSSmbs_width(text);
    wtab(w, (w->last_col + 1) / 2 - width / 2);
    return waddstr(w, text);
}

// The formatted text is cut at 1279 bytes. If the cut falls inside a ZSS character, waddstr drops
// that character's remains.
int wprintw(CuWindow *w, const char *format, ...)
{
    char text[1280];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return waddstr(w, text);
}

int wbeep(CuWindow *w)
{
    w->flags |= 0x04;
    return wrefresh(w);
}

// A coordinate outside the window becomes 0 rather than the nearest edge, and each is judged by
// itself: row 30 in a window of 25 rows goes to row 0 with the column kept.
int wmove(CuWindow *w, int row, int col)
{
    w->cur_row = int16_t(row < 0 || row > w->last_row ? 0 : row);
    w->cur_col = int16_t(col < 0 || col > w->last_col ? 0 : col);
    return 0;
}

int wtab(CuWindow *w, int col)
{
    w->cur_col = int16_t(col < 0 || col > w->last_col ? 0 : col);
    return 0;
}

// Blanks from the cursor to the end of its row with CU_BLANK, not with the window's current
// attributes. The cursor stays where it is.
int wclrtoeol(CuWindow *w)
{
    uint32_t *l = cu_line(w, w->cur_row);
    for (int c = w->cur_col; c <= w->last_col; c++)
        l[c] = CU_BLANK;
    cu_mark(w, w->cur_row);
    return 0;
}

int wclrtobot(CuWindow *w)
{
    for (int r = w->cur_row; r <= w->last_row; r++) {
        uint32_t *l = cu_line(w, r);
        // Only the cursor's own row keeps the cells left of the cursor; the rows below are cleared
        // from column 0.
        for (int c = r == w->cur_row ? w->cur_col : 0; c <= w->last_col; c++)
            l[c] = CU_BLANK;
        cu_mark(w, r);
    }
    return 0;
}

// The terminal's own character insert or delete at the window's cursor,
// with the same change applied to the terminal image; false when the
// window does not allow it.
static bool cu_char_shortcut(CuWindow *w, const char *cap, bool insert)
{
    CuTty *t = w->display->tty;
    // The terminal shifts everything up to its right edge, so the window must reach that edge or
    // its neighbour's text would move too.
    if (!cap || !cu_foreground(w) || w->first_col + w->last_col < t->right - 1)
        return false;
    int row = w->first_row + w->cur_row, col = w->first_col + w->cur_col;
    if (row < 0 || row >= t->lines || col < t->left || col >= t->right)
        return false;
    if (!make_curr_window(w, 1)) {
        _wrebuild(w->display, 0);
        return true;
    }
    if (t->redraw)
        return false;
    _set_cursor(w->display, 0);
    // Image columns count from the display's column 0, while the terminal shows them from left on,
    // hence the subtraction.
    c_goto(t, row, col - t->left, 0);
    c_puts(t, cap);
    uint32_t *line = t->image.data() + size_t(row) * 132;
    uint8_t *bg = t->image_bg.data() + size_t(row) * 132;
    int last = t->right - 1;
    if (insert) {
        // Going from the right reads each cell before it is overwritten; the deletion below goes
        // from the left for the same reason.
        for (int c = last; c > col; c--) {
            line[c] = line[c - 1];
            bg[c] = bg[c - 1];
        }
        line[col] = CU_BLANK;
        bg[col] = 0;
    } else {
        for (int c = col; c < last; c++) {
            line[c] = line[c + 1];
            bg[c] = bg[c + 1];
        }
        line[last] = CU_BLANK;
        bg[last] = 0;
    }
    return true;
}

// Deletes the character at the cursor and closes the gap with a blank at the end of the row. The
// changed range is marked whether or not the terminal shortcut works, so its result can be
// ignored.
int wdelch(CuWindow *w)
{
    CuTty *t = w->display->tty;
    // A pending redraw is handed to _wrebuild before the cells change, because the terminal
    // shortcut gives up while t->redraw is set.
    if (cu_foreground(w) && t->redraw)
        _wrebuild(w->display, t->redraw == 2);
    uint32_t *l = cu_line(w, w->cur_row);
    for (int c = w->cur_col; c < w->last_col; c++)
        l[c] = l[c + 1];
    l[w->last_col] = CU_BLANK;
    cu_extend(w, w->cur_row, w->cur_col);
    cu_extend(w, w->cur_row, w->last_col);
    cu_char_shortcut(w, cu_td.del_ch, false);
    return 0;
}

// Opens a gap at the cursor, then lets waddch fill it, so that attributes and ZSS characters are
// treated as in normal output.
int winsch(CuWindow *w, uint32_t c)
{
    uint32_t *l = cu_line(w, w->cur_row);
    for (int k = w->last_col; k > w->cur_col; k--)
        l[k] = l[k - 1];
    l[w->cur_col] = CU_BLANK;
    cu_extend(w, w->cur_row, w->cur_col);
    cu_extend(w, w->cur_row, w->last_col);
    cu_char_shortcut(w, cu_td.in_ch, true);
    int row = w->cur_row, col = w->cur_col;
    l[col] = ~0u;   // the character below always counts as a change
    waddch(w, c);
    if (l[col] == ~0u)
        l[col] = CU_BLANK;   // a control byte wrote nothing
    // waddch has moved the cursor on; an insert leaves it on the new character.
    w->cur_row = int16_t(row);
    w->cur_col = int16_t(col);
    return 0;
}

// Deletes the cursor's line and brings in a blank one at the bottom. The cells are shifted first,
// because cu_region_scroll relies on them already having their new contents.
int wdeleteln(CuWindow *w)
{
    CuTty *t = w->display->tty;
    if (cu_foreground(w) && t->redraw)
        _wrebuild(w->display, t->redraw == 2);
    cu_shift_lines(w, w->cur_row, true);
    // On success the ranges are already set, and marking every line would have the moved ones sent
    // again.
    if (!cu_region_scroll(w, true))
        for (int i = 0; i <= w->last_row; i++)
            cu_mark(w, i);
    return 0;
}

// Mirror image of wdeleteln: the lines from the cursor down move one row lower, the last one is
// lost, and the cursor's row becomes blank.
int winsertln(CuWindow *w)
{
    CuTty *t = w->display->tty;
    if (cu_foreground(w) && t->redraw)
        _wrebuild(w->display, t->redraw == 2);
    cu_shift_lines(w, w->cur_row, false);
    if (!cu_region_scroll(w, false))
        for (int i = 0; i <= w->last_row; i++)
            cu_mark(w, i);
    return 0;
}

int wscroll(CuWindow *w)
{
    int row = w->cur_row, col = w->cur_col;
    // wdeleteln works on the cursor's row, so the cursor is put on row 0 for the call and restored
    // after it.
    w->cur_row = w->cur_col = 0;
    wdeleteln(w);
    w->cur_row = int16_t(row);
    w->cur_col = int16_t(col);
    return 0;
}

// The source's margin is undone during a copy, so that its frame goes
// with it, and redone after.
struct CuMarginUndone {
    CuWindow *w;
    bool had;
    // The flag is taken before the margin is removed, so the destructor gives one back only to a
    // window that had it.
    explicit CuMarginUndone(CuWindow *win) : w(win), had(win->mode & W_MARGIN)
    {
        if (had)
            wdel_marge(w);
    }
    ~CuMarginUndone()
    {
        if (had)
            wmake_marge(w);
    }
    // A copy would run the destructor twice and make the margin twice.
    CuMarginUndone(const CuMarginUndone &) = delete;
    CuMarginUndone &operator=(const CuMarginUndone &) = delete;
};

// Copies cells by their place on the screen: with source first_row 5 and target first_row 3,
// source row 0 lands in target row 2. Blank cells are copied like others, and parts outside the
// target are skipped. The target's change ranges are not set here.
int woverlay(CuWindow *target, CuWindow *source)
{
    if (target == nullptr || source == nullptr)
        return -1;
    CuMarginUndone undone(source);
    for (int r = 0; r <= source->last_row; r++) {
        int tr = source->first_row + r - target->first_row;
        if (tr < 0 || tr > target->last_row)
            continue;
        for (int c = 0; c <= source->last_col; c++) {
            int tc = source->first_col + c - target->first_col;
            if (tc >= 0 && tc <= target->last_col)
                cu_line(target, tr)[tc] = cu_line(source, r)[c];
        }
    }
    return 0;
}

// Copies by index from the top left corner, wherever the windows lie on the screen, and only as
// far as the smaller one reaches. Like woverlay it marks no changes.
int wcopy(CuWindow *target, CuWindow *source)
{
    if (target == nullptr || source == nullptr)
        return -1;
    CuMarginUndone undone(source);
    int rows = std::min(target->last_row, source->last_row);
    int cols = std::min(target->last_col, source->last_col);
    for (int r = 0; r <= rows; r++)
        for (int c = 0; c <= cols; c++)
            cu_line(target, r)[c] = cu_line(source, r)[c];
    return 0;
}

// Replaces the attribute number for later output; cells already written keep theirs. The low four
// bits of index go to bits 8 to 11, so 3 gives 0x300.
int cf_on(CuWindow *w, int index)
{
    w->attr = (w->attr & ~CU_ATTR_MASK) | (uint32_t(index & 15) << 8);
    return 0;
}
int wattron(CuWindow *w, uint32_t bits) { return int(w->attr |= bits); }
int wattroff(CuWindow *w, uint32_t bits) { return int(w->attr &= ~bits); }
// Keeps the window's current colour and ignores any colour bits in value; wset_attr_and_color
// replaces both.
int wattrset(CuWindow *w, uint32_t value)
{
    w->attr = (value & ~CU_COLOR_MASK) | (w->attr & CU_COLOR_MASK);
    return 0;
}
int wset_attr_and_color(CuWindow *w, uint32_t value)
{
    w->attr = value;
    return 0;
}
// The colour takes bits 12 to 14, so 5 gives 0x5000; only its low three bits count.
int set_color(CuWindow *w, int colour)
{
    w->attr = (w->attr & ~CU_COLOR_MASK) | (uint32_t(colour & 7) << 12);
    return 0;
}
int get_color(CuWindow *w) { return int((w->attr >> 12) & 7); }
int set_back(CuWindow *w, int colour)
{
    // The background belongs to the window and not to its cells, so a new one concerns every line
    // and all are marked.
    if (w->back != (colour & 7)) {
        w->back = int16_t(colour & 7);
        touch(w);
    }
    return 0;
}

// Flips bits in all cells except those equal to CU_BLANK, so untouched background stays plain.
int wch_attr(CuWindow *w, uint32_t bits)
{
    for (int r = 0; r <= w->last_row; r++) {
        uint32_t *l = cu_line(w, r);
        for (int c = 0; c <= w->last_col; c++)
            if (l[c] != CU_BLANK)
                l[c] ^= bits;
        cu_mark(w, r);
    }
    return 0;
}

// Applies op to the cells of one line from `from` to `to` - 1, clipped.
template <typename Op>
static int cu_cells(CuWindow *w, int row, int from, int to, Op op)
{
    if (row < 0 || row > w->last_row)
        return -1;
    // Columns are clipped silently, while a row outside the window is an error. The whole line is
    // marked even if op changed no cell.
    if (from < 0)
        from = 0;
    if (to > w->last_col + 1)
        to = w->last_col + 1;
    uint32_t *l = cu_line(w, row);
    for (int c = from; c < to; c++)
        l[c] = op(l[c]);
    cu_mark(w, row);
    return 0;
}

int switch_attribute(CuWindow *w, int row, int col, int count, uint32_t bits)
{
    return cu_cells(w, row, col, col + count, [bits](uint32_t c) { return c ^ bits; });
}
// The column `to` is not included: from 5 to 8 changes cells 5, 6 and 7.
int cf_on_from_to(CuWindow *w, int row, int from, int to, uint32_t bits)
{
    return cu_cells(w, row, from, to, [bits](uint32_t c) { return c | bits; });
}
int cf_off_from_to(CuWindow *w, int row, int from, int to, uint32_t bits)
{
    return cu_cells(w, row, from, to, [bits](uint32_t c) { return c & ~bits; });
}
int cf_switch_from_to(CuWindow *w, int row, int from, int to, uint32_t bits)
{
    return cu_cells(w, row, from, to, [bits](uint32_t c) { return c ^ bits; });
}

int touch(CuWindow *w)
{
    for (int r = 0; r <= w->last_row; r++)
        cu_mark(w, r);
    return 0;
}

int touchline(CuWindow *w, int row)
{
    if (row < 0 || row > w->last_row)
        return -1;
    cu_mark(w, row);
    return 0;
}

int touch_kar(CuWindow *w, int row, int col) { return touchlinepart(w, row, col, col); }

// Here `last` is included, unlike in the cf_..._from_to functions. The range is widened and not
// replaced, so changes noted earlier on the row are kept.
int touchlinepart(CuWindow *w, int row, int first, int last)
{
    if (row < 0 || row > w->last_row)
        return -1;
    if (first < 0)
        first = 0;
    if (last > w->last_col)
        last = w->last_col;
    if (first > last)
        return -1;
    cu_extend(w, row, first);
    cu_extend(w, row, last);
    return 0;
}

// Draws a frame straight into the cells, so the cursor does not move and nothing scrolls. Note
// that col comes before row. An edge that falls outside the window is left out instead of being
// moved inside: with row -1 and height 5 there is no top line, and the bottom one is on row 3.
int box(CuWindow *w, int col, int row, int width, int height, int style)
{
    if (width < 1 || height < 1)
        return -1;
    int right = col + width - 1, bottom = row + height - 1;
    bool draw_top = row >= 0, draw_left = col >= 0;
    bool draw_bottom = bottom <= w->last_row, draw_right = right <= w->last_col;
    int r0 = std::max(row, 0), c0 = std::max(col, 0);
    int r1 = std::min(bottom, int(w->last_row)), c1 = std::min(right, int(w->last_col));
    // The box lies wholly outside the window.
    if (r0 > r1 || c0 > c1)
        return -1;
    int16_t mode = w->mode;
    w->mode &= ~W_SCROLL;
    uint32_t attr = w->attr;
    auto put = [&](int r, int c, uint32_t ch) {
        if (r >= 0 && r <= w->last_row && c >= 0 && c <= w->last_col)
            cu_line(w, r)[c] = ch;
    };
    // An odd style blanks the full area first, edges included, so this has to come before the
    // frame.
    if (style & 1)
        for (int r = r0; r <= r1; r++)
            for (int c = c0; c <= c1; c++)
                put(r, c, CU_BLANK);
    uint32_t base = attr & CU_COLOR_MASK;
    uint32_t pieces[6];   // ctl ctr cbl cbr hb vb
    // From 10 up the frame consists of spaces whose attribute is the tens part of the style: 30
    // gives attribute 3. Styles 2 to 9 use the line pieces with bit 0x100 added.
    if (style >= 10) {
        uint32_t a = base | (uint32_t((style / 10) & 15) << 8) | ' ';
        for (uint32_t &p : pieces)
            p = a;
    } else {
        uint32_t d = style >= 2 ? 0x100 : 0;
        const uint32_t g[6] = {G_CTL, G_CTR, G_CBL, G_CBR, G_HB, G_VB};
        for (int i = 0; i < 6; i++)
            pieces[i] = base | d | g[i];
    }
    // Sides come first, then the horizontal lines, then the corners, since each later step
    // overwrites the ends of the earlier ones.
    if (draw_right)
        for (int r = r0; r <= r1; r++)
            put(r, right, pieces[5]);
    if (draw_left)
        for (int r = r0; r <= r1; r++)
            put(r, col, pieces[5]);
    if (draw_top) {
        for (int c = c0; c <= c1; c++)
            put(row, c, pieces[4]);
        if (draw_left)
            put(row, col, pieces[0]);
        if (draw_right)
            put(row, right, pieces[1]);
    }
    if (draw_bottom) {
        for (int c = c0; c <= c1; c++)
            put(bottom, c, pieces[4]);
        if (draw_left)
            put(bottom, col, pieces[2]);
        if (draw_right)
            put(bottom, right, pieces[3]);
    }
    w->mode = mode;
    w->attr = attr;
    touch(w);
    return 0;
}

// Fills the rectangle between two corners given in any order; equal rows or columns make it a
// line. The cursor stays put.
int draw_line(CuWindow *w, int row1, int col1, int row2, int col2, uint32_t c)
{
    // -1 stands for the cursor in the first point and for the first point's value in the second,
    // so the first must be settled before it. Four times -1 draws the single cell at the cursor.
    if (row1 == -1)
        row1 = w->cur_row;
    if (col1 == -1)
        col1 = w->cur_col;
    if (row2 == -1)
        row2 = row1;
    if (col2 == -1)
        col2 = col1;
    int ra = std::max(std::min(row1, row2), 0), rb = std::min(std::max(row1, row2), int(w->last_row));
    int ca = std::max(std::min(col1, col2), 0), cb = std::min(std::max(col1, col2), int(w->last_col));
    for (int r = ra; r <= rb; r++) {
        for (int k = ca; k <= cb; k++)
            cu_line(w, r)[k] = c | w->attr;
        if (ca <= cb)
            touchlinepart(w, r, ca, cb);
    }
    return 0;
}

// Blanks a rectangle clipped to the window; here too col comes before row. In 80 columns, width 10
// at column 75 clears columns 75 to 79.
int cl_screen(CuWindow *w, int col, int row, int width, int height)
{
    int ra = std::max(row, 0), rb = std::min(row + height - 1, int(w->last_row));
    int ca = std::max(col, 0), cb = std::min(col + width - 1, int(w->last_col));
    for (int r = ra; r <= rb; r++) {
        for (int c = ca; c <= cb; c++)
            cu_line(w, r)[c] = CU_BLANK;
        if (ca <= cb)
            touchlinepart(w, r, ca, cb);
    }
    return 0;
}

// Writes a window, or the composed screen if w is null, as text with embedded attribute and colour
// codes. When the buffer is too small the text is cut but still terminated, lines and cols are
// still set, and the result is -1; otherwise it is the length without the terminator.
int dump_window(CuDisplay *d, CuWindow *w, char *buffer, size_t size, int *lines, int *cols)
{
    if (buffer == nullptr || size == 0)
        return -1;
    size_t pos = 0;
    bool fits = true;
    auto put = [&](char ch) {
        // One byte is held back for the terminator.
        if (pos + 1 < size)
            buffer[pos++] = ch;
        else
            fits = false;
    };
    int nl, nc;
    std::vector<uint32_t> rows;
    if (w) {
        nl = w->last_row + 1;
        nc = w->last_col + 1;
    } else {
        _wrebuild(d, 0);
        nl = d->tty->lines;
        nc = d->tty->width;
    }
    for (int r = 0; r < nl; r++) {
        // Each line starts from attribute 0 and colour 7 and records only changes. An 'A' with
        // attribute 2 followed by a plain 'B' gives 141, 'A', 139, 'B'; these are the codes that
        // waddch accepts.
        uint32_t attr = 0, colour = 7;
        for (int c = 0; c < nc; c++) {
            // The composed screen has 132 cells per row, and its visible part starts at column
            // left.
            uint32_t cell = w ? cu_line(w, r)[c]
                              : d->tty->composed[size_t(r) * 132 + size_t(c + d->tty->left)];
            uint32_t a = (cell >> 8) & 15, col = (cell >> 12) & 7;
            if (a != attr) {
                put(char(139 + a));
                attr = a;
            }
            if (col != colour) {
                put(27);
                put(char('0' + col));
                colour = col;
            }
            uint32_t ch = cell & 0xFF;
            if (ch == 0)
                ch = ' ';
            put(char(ch));
        }
        if (attr)
            put(char(139));
        if (colour != 7) {
            put(27);
            put('0');
        }
        put('\r');
        put('\n');
    }
    buffer[pos] = 0;
    if (lines)
        *lines = nl;
    if (cols)
        *cols = nc;
    return fits ? int(pos) : -1;
}

// Picks the piece for a frame cell whose inner neighbour may have a line running into it. side is
// 0 for the top edge, 1 for the bottom, 2 for the left and 3 for the right. A G_VB just below the
// top edge, for example, turns G_HB into G_UT.
uint32_t ch_grap(uint32_t frame, uint32_t neighbour, int side)
{
    // Halves of double-byte characters can have the same byte values as line pieces, so they are
    // ruled out first.
    if (neighbour & (CU_DB_FIRST | CU_DB_SECOND))
        return frame;
    uint32_t n = neighbour & 0xFF, f = frame & 0xFF;
    if (n < G_CTL || n > G_KR)
        return frame;
    auto in = [n](std::initializer_list<uint32_t> set) {
        for (uint32_t x : set)
            if (x == n)
                return true;
        return false;
    };
    uint32_t to = 0;
    if (f == G_HB && side == 0 && in({G_CBL, G_CBR, G_RT, G_LT, G_DT, G_VB, G_KR}))
        to = G_UT;
    else if (f == G_HB && side == 1 && in({G_CTL, G_CTR, G_UT, G_RT, G_LT, G_VB, G_KR}))
        to = G_DT;
    else if (f != G_HB && side == 2 && in({G_CTR, G_CBR, G_UT, G_RT, G_DT, G_HB, G_KR}))
        to = G_LT;
    else if (f != G_HB && side == 3 && in({G_CTL, G_CBL, G_UT, G_LT, G_DT, G_HB, G_KR}))
        to = G_RT;
    // Only the character byte changes; the frame's attribute and colour stay.
    return to ? (frame & ~0xFFu) | to : frame;
}

// Frames the window along its own border cells. Mode 1 draws the line pieces; any other mode keeps
// the characters there and changes only their attributes. A window with fewer than two rows or
// columns is refused.
int runtime_box(CuWindow *w, uint32_t attribute, int mode)
{
    int lr = w->last_row, lc = w->last_col;
    if (lr < 1 || lc < 1)
        return -1;
    auto frame = [&](int r, int c, uint32_t piece) {
        uint32_t &cell = cu_line(w, r)[c];
        if (mode == 1)
            cell = piece | (attribute & ~0x300FFu);
        else
            cell = (cell & 0x300FFu) | (attribute & ~0x300FFu);
    };
    for (int c = 1; c < lc; c++) {
        frame(0, c, G_HB);
        frame(lr, c, G_HB);
    }
    for (int r = 1; r < lr; r++) {
        frame(r, 0, G_VB);
        frame(r, lc, G_VB);
    }
    frame(0, 0, G_CTL);
    frame(0, lc, G_CTR);
    frame(lr, 0, G_CBL);
    frame(lr, lc, G_CBR);
    if (mode == 1) {
        // Lines inside that touch the frame join it; a double-byte character
        // cut by the frame becomes a blank with its attribute.
        for (int c = 1; c < lc; c++) {
            if (lr >= 2) {
                uint32_t &top = cu_line(w, 0)[c];
                top = ch_grap(top, cu_line(w, 1)[c], 0);
                uint32_t &bottom = cu_line(w, lr)[c];
                bottom = ch_grap(bottom, cu_line(w, lr - 1)[c], 1);
            }
        }
        for (int r = 1; r < lr; r++) {
            if (lc >= 2) {
                uint32_t &left = cu_line(w, r)[0];
                left = ch_grap(left, cu_line(w, r)[1], 2);
                uint32_t &right = cu_line(w, r)[lc];
                right = ch_grap(right, cu_line(w, r)[lc - 1], 3);
                uint32_t &in_left = cu_line(w, r)[1];
                // Its first half stood in column 0 and has been overwritten by the frame. The mask
                // 0x7F00 keeps attribute and colour but drops the half's flag.
                if (in_left & CU_DB_SECOND)
                    in_left = (in_left & 0x7F00u) | ' ';
                uint32_t &in_right = cu_line(w, r)[lc - 1];
                if (in_right & CU_DB_FIRST)
                    in_right = (in_right & 0x7F00u) | ' ';
            }
        }
    }
    // The cells were written directly, without noting changes, so all lines are marked here.
    touch(w);
    return 0;
}
