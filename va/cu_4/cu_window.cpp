// Windows and displays: creation, sub-windows, stacking, margins, the
// display ring of a terminal, the status bar and the foreground display.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_width.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_win.h"

namespace {

// The largest int16_t. Sizes and positions are checked or clamped against it before they are
// narrowed to the 16-bit members of CuWindow.
constexpr int CU_MAX_SIZE = 32767;

struct StatusField {
    int col, width;
};
// Fields are separated by one blank column: the first covers columns 1 to 14, the second 16 to 30,
// the last 64 to 78, so all five fit the 80-column bar made in open_display.
constexpr StatusField cu_status_fields[5] = {{1, 14}, {16, 15}, {32, 15}, {48, 15}, {64, 15}};

bool cu_in_foreground(CuDisplay *d) { return d && (d->mode & D_FOREGROUND); }

// Overwrites both stack links, so a window that is already stacked must go through cu_unlink first
// or its old neighbours would keep pointing at it.
void cu_push_top(CuWindow *w)
{
    CuDisplay *d = w->display;
    w->up = nullptr;
    w->down = d->top;
    if (d->top)
        d->top->up = w;
    d->top = w;
    if (!d->bottom)
        d->bottom = w;
}

// Harmless on a window that is already out of the stack: its links are null and it is neither top
// nor bottom, so nothing changes. delwin and make_first_window can therefore follow wdel_ketting.
void cu_unlink(CuWindow *w)
{
    CuDisplay *d = w->display;
    if (w->up)
        w->up->down = w->down;
    else if (d->top == w)
        d->top = w->down;
    if (w->down)
        w->down->up = w->up;
    else if (d->bottom == w)
        d->bottom = w->up;
    w->up = w->down = nullptr;
}

// Asks for a column check when the window reaches past column 80 of the screen. At first_col 0 a
// last_col of 79 gives 80 and passes, while 80 gives 81 and sets the flag.
void cu_check_cols(CuWindow *w)
{
    if (w->first_col + w->last_col + 1 >= 81 && cu_in_foreground(w->display))
        w->display->tty->check_cols = 1;
}

// Points a sub-window's lines into its parent's current view.
void cu_point_sub(CuWindow *s, int rel_row, int rel_col)
{
    int lines = s->last_row + 1;
    s->all_lines.resize(size_t(lines));
    s->all_ranges.resize(size_t(lines));
    for (int i = 0; i < lines; i++) {
        // cu_line already adds the parent's margin offset, so position 0,0 in a parent with a
        // margin is the first cell inside its border.
        s->all_lines[size_t(i)] = cu_line(s->parent, rel_row + i) + rel_col;
        s->all_ranges[size_t(i)] = {0, s->last_col};
    }
    s->moff = 0;
}

}  // namespace

uint32_t *cu_line(CuWindow *w, int i) { return w->all_lines[size_t(i + w->moff)] + w->moff; }
CuRange &cu_range(CuWindow *w, int i) { return w->all_ranges[size_t(i + w->moff)]; }

void cu_mark_redraw(CuTty *t, int how)
{
    if (t == nullptr)
        return;
    // The stronger request wins: a plain redraw (1) does not cancel a pending redraw with clear
    // (2).
    if (how > t->redraw)
        t->redraw = how;
    t->check_cols = 1;
}

// Returns null for a size or position that 16 bits can't hold. A negative row or column is
// accepted and creates the window hidden. The colour only goes into attr; the cells themselves
// start as CU_BLANK whatever colour is passed.
CuWindow *__newwin(CuDisplay *d, int lines, int cols, int row, int col, int colour, int back)
{
    if (d == nullptr || lines < 1 || cols < 1 || lines > CU_MAX_SIZE || cols > CU_MAX_SIZE ||
        row > CU_MAX_SIZE || col > CU_MAX_SIZE || row < -CU_MAX_SIZE || col < -CU_MAX_SIZE)
        return nullptr;
    CuWindow *w = new CuWindow;
    w->display = d;
    w->last_row = int16_t(lines - 1);
    w->last_col = int16_t(cols - 1);
    w->first_row = int16_t(row);
    w->first_col = int16_t(col);
    w->back = int16_t(back & 7);
    w->attr = uint32_t(colour & 7) << 12;
    w->mode = W_OWNER;
    w->cells.assign(size_t(lines) * size_t(cols), CU_BLANK);
    w->all_lines.resize(size_t(lines));
    w->all_ranges.resize(size_t(lines));
    bool hidden = row < 0 || col < 0;
    for (int i = 0; i < lines; i++) {
        // The line pointers, and later those of sub-windows, point straight into this vector, so
        // any code that replaces or resizes cells has to set them again.
        w->all_lines[size_t(i)] = w->cells.data() + size_t(i) * size_t(cols);
        // A hidden window starts with its lines unchanged, a visible one with every line changed
        // over its full width.
        w->all_ranges[size_t(i)] = hidden ? CuRange{0, -1} : CuRange{0, int16_t(cols - 1)};
    }
    if (hidden)
        w->mode |= W_HIDDEN;
    cu_push_top(w);
    cu_check_cols(w);
    return w;
}

CuWindow *_newwin(CuDisplay *d, int lines, int cols, int row, int col)
{
    return __newwin(d, lines, cols, row, col, 7, 0);
}

// Clips the request to the parent's visible size and returns null when nothing is left. In a
// parent of 10 lines, 5 lines from row 8 become 2, and row 10 leaves 0 and fails.
CuWindow *subwin(CuWindow *parent, int lines, int cols, int row, int col)
{
    if (parent == nullptr)
        return nullptr;
    if (row < 0)
        row = 0;
    if (col < 0)
        col = 0;
    int plines = parent->last_row + 1, pcols = parent->last_col + 1;
    if (lines > plines - row)
        lines = plines - row;
    if (cols > pcols - col)
        cols = pcols - col;
    if (lines < 1 || cols < 1)
        return nullptr;
    CuWindow *s = new CuWindow;
    s->display = parent->display;
    // Every sub-window hangs in the chain of the window that owns the cells.
    CuWindow *owner = parent->parent ? parent->parent : parent;
    s->parent = owner;
    s->mode = W_SUB;
    s->attr = parent->attr;
    s->back = parent->back;
    s->last_row = int16_t(lines - 1);
    s->last_col = int16_t(cols - 1);
    s->first_row = int16_t(parent->first_row + row);
    s->first_col = int16_t(parent->first_col + col);
    // cu_point_sub reads through s->parent, so it must briefly be the given window, whose margin
    // and offset count. Afterwards it is the owner again, which the resize and delete code relies
    // on.
    s->parent = parent;   // lines are taken from the given window's view
    cu_point_sub(s, row, col);
    s->parent = owner;
    // The subs member is the head of the chain in the owner and the next link in each sub-window,
    // so the new one is appended by walking that one member to its null end.
    CuWindow **p = &owner->subs;
    while (*p)
        p = &(*p)->subs;
    *p = s;
    cu_push_top(s);
    cu_mark_redraw(s->display->tty, 1);
    cu_check_cols(s);
    return s;
}

// A sub-window whose place on the screen is independent of its place in the parent: row and col
// choose the cells, srow and scol where they are shown. The screen position is clamped to
// 0..32767.
CuWindow *win_venster(CuWindow *parent, int lines, int cols, int row, int col, int srow, int scol)
{
    CuWindow *s = subwin(parent, lines, cols, row, col);
    if (s) {
        s->first_row = int16_t(srow < 0 ? 0 : srow > CU_MAX_SIZE ? CU_MAX_SIZE : srow);
        s->first_col = int16_t(scol < 0 ? 0 : scol > CU_MAX_SIZE ? CU_MAX_SIZE : scol);
        // subwin made its column check with the position derived from the parent, so the check is
        // repeated for the final one.
        cu_check_cols(s);
    }
    return s;
}

// Negative positions become 0 here, unlike in __newwin, where they hide the window. W_HIDDEN
// itself is left as it is, and the cells are not touched.
int c_pos_window(CuWindow *w, int row, int col)
{
    w->first_row = int16_t(row < 0 ? 0 : row > CU_MAX_SIZE ? CU_MAX_SIZE : row);
    w->first_col = int16_t(col < 0 ? 0 : col > CU_MAX_SIZE ? CU_MAX_SIZE : col);
    if (cu_in_foreground(w->display)) {
        w->display->tty->check_cols = 1;
        cu_mark_redraw(w->display->tty, 1);
    }
    return 0;
}

// The row and column of a line pointer inside an owner's cell block.
static bool cu_offset_in(const CuWindow *owner, const uint32_t *cell, int *row, int *col)
{
    if (owner->cells.empty() || owner->all_lines.empty())
        return false;
    const uint32_t *begin = owner->cells.data(), *end = begin + owner->cells.size();
    if (cell < begin || cell >= end)
        return false;
    // The width comes from the block and not from last_col, which a margin or window_switch can
    // make smaller. With 240 cells in 3 lines it is 80, so offset 165 is row 2, column 5.
    size_t cols = owner->cells.size() / owner->all_lines.size();
    size_t off = size_t(cell - begin);
    *row = int(off / cols);
    *col = int(off % cols);
    return true;
}

// Resizes to the given full size, border included. A sub-window is clipped to its owner's block
// and only gets new pointers; an owner gets a new block, and its sub-windows are moved into it.
// Returns -1 for an impossible size.
int c_size_window(CuWindow *w, int lines, int cols)
{
    if (lines < 1 || cols < 1 || lines > CU_MAX_SIZE || cols > CU_MAX_SIZE)
        return -1;
    bool margin = w->mode & W_MARGIN;
    // The margin comes off so that the pointers and sizes below describe the whole window; it is
    // put back at the end if the new size still has room for one.
    if (margin)
        wdel_marge(w);
    if (w->mode & W_SUB) {
        CuWindow *owner = w->parent;
        int row, col;
        if (!cu_offset_in(owner, w->all_lines[0], &row, &col))
            return -1;
        int ocols = int(owner->cells.size() / owner->all_lines.size());
        // A sub-window can grow only as far as the owner's cells reach from its starting point:
        // starting at row 6 of a 10-line owner, at most 4 lines.
        lines = std::min(lines, int(owner->all_lines.size()) - row);
        cols = std::min(cols, ocols - col);
        if (lines < 1 || cols < 1)
            return -1;
        w->last_row = int16_t(lines - 1);
        w->last_col = int16_t(cols - 1);
        w->all_lines.resize(size_t(lines));
        w->all_ranges.resize(size_t(lines));
        for (int i = 0; i < lines; i++) {
            w->all_lines[size_t(i)] = owner->cells.data() + size_t(row + i) * size_t(ocols) + size_t(col);
            w->all_ranges[size_t(i)] = {0, w->last_col};
        }
    } else {
        int old_lines = int(w->all_lines.size());
        int old_cols = int(w->cells.size() / size_t(old_lines));
        // Where each sub-window starts in the old block.
        std::vector<std::pair<int, int>> at;
        // These offsets must be taken before the block is replaced, because afterwards the
        // sub-windows' pointers refer to freed memory.
        for (CuWindow *s = w->subs; s; s = s->subs) {
            int r = 0, c = 0;
            cu_offset_in(w, s->all_lines[0], &r, &c);
            at.push_back({r, c});
        }
        // The part common to both sizes keeps its text, and cells that are new on the right or at
        // the bottom are blank.
        std::vector<uint32_t> cells(size_t(lines) * size_t(cols), CU_BLANK);
        std::vector<CuRange> ranges(size_t(lines), CuRange{0, int16_t(cols - 1)});
        for (int r = 0; r < std::min(lines, old_lines); r++) {
            for (int c = 0; c < std::min(cols, old_cols); c++)
                cells[size_t(r) * size_t(cols) + size_t(c)] = w->cells[size_t(r) * size_t(old_cols) + size_t(c)];
            // Kept lines carry over their pending changes, cut to the new width; added lines stay
            // changed in full. Columns gained on a kept line depend on the redraw requested at the
            // end.
            ranges[size_t(r)] = w->all_ranges[size_t(r)];
            if (ranges[size_t(r)].last > cols - 1)
                ranges[size_t(r)].last = int16_t(cols - 1);
        }
        w->cells = std::move(cells);
        w->all_ranges = std::move(ranges);
        w->all_lines.resize(size_t(lines));
        for (int i = 0; i < lines; i++)
            w->all_lines[size_t(i)] = w->cells.data() + size_t(i) * size_t(cols);
        w->last_row = int16_t(lines - 1);
        w->last_col = int16_t(cols - 1);
        size_t k = 0;
        for (CuWindow *s = w->subs; s; s = s->subs, k++) {
            // A sub-window that would start outside the new block is pulled to its last line or
            // column, which leaves at least one cell. For 4 lines at row 8 and an owner cut to 5
            // lines, r is 4 and sl is min(4, 1) = 1.
            int r = std::min(at[k].first, lines - 1), c = std::min(at[k].second, cols - 1);
            int sl = std::min(s->last_row + 1, lines - r), sc = std::min(s->last_col + 1, cols - c);
            s->moff = 0;
            s->mode &= ~W_MARGIN;
            s->last_row = int16_t(sl - 1);
            s->last_col = int16_t(sc - 1);
            s->all_lines.resize(size_t(sl));
            s->all_ranges.resize(size_t(sl));
            for (int i = 0; i < sl; i++) {
                s->all_lines[size_t(i)] = w->cells.data() + size_t(r + i) * size_t(cols) + size_t(c);
                s->all_ranges[size_t(i)] = {0, s->last_col};
            }
            s->cur_row = std::min(s->cur_row, s->last_row);
            s->cur_col = std::min(s->cur_col, s->last_col);
        }
    }
    // The cursor must stay inside the window, since wgetvalue indexes the cells with it unchecked.
    w->cur_row = std::min(w->cur_row, w->last_row);
    w->cur_col = std::min(w->cur_col, w->last_col);
    if (margin)
        wmake_marge(w);
    cu_mark_redraw(w->display->tty, 1);
    return 0;
}

// Moves a sub-window's view to another place in the owner's cells without moving it on the screen.
// row and col count in the whole block, border included. Returns 1 when moved, and 0 with nothing
// changed when it is no sub-window or the view would not fit.
int c_base_window(CuWindow *sub, int row, int col)
{
    if (!(sub->mode & W_SUB) || row < 0 || col < 0)
        return 0;
    CuWindow *owner = nullptr;
    int r0 = 0, c0 = 0;
    // The owner is found by address, as the stacked window whose cell block contains the
    // sub-window's first line.
    for (CuWindow *x = sub->display->top; x && !owner; x = x->down)
        if ((x->mode & W_OWNER) && cu_offset_in(x, sub->all_lines[0], &r0, &c0))
            owner = x;
    if (!owner)
        return 0;
    int ocols = int(owner->cells.size() / owner->all_lines.size());
    // Inside a margin last_row and last_col are two short, so the offset is added back: last_row 7
    // with moff 1 is 10 stored lines.
    int lines = sub->last_row + 1 + 2 * sub->moff, cols = sub->last_col + 1 + 2 * sub->moff;
    if (row + lines > int(owner->all_lines.size()) || col + cols > ocols)
        return 0;
    for (int i = 0; i < int(sub->all_lines.size()); i++) {
        sub->all_lines[size_t(i)] = owner->cells.data() + size_t(row + i) * size_t(ocols) + size_t(col);
        sub->all_ranges[size_t(i)] = {0, int16_t(cols - 1)};
    }
    return 1;
}

// Changes only the visible width; the cells and line pointers stay, so text beyond a narrower edge
// is still there when the window is widened again. Works only on windows with W_SWITCH.
int window_switch(CuWindow *w, int cols)
{
    if (!(w->mode & W_SWITCH) || cols < 1)
        return -1;
    int limit = w->parent ? w->parent->last_col + 1 : int(w->cells.size() / size_t(w->all_lines.size()));
    if (cols > limit)
        cols = limit;   // the cells end there
    // cols counts the border: 80 gives a last_col of 79, or 77 in margin mode.
    w->last_col = int16_t(cols - 1 - 2 * w->moff);
    if (w->display->tty)
        w->display->tty->check_cols = 1;
    return 0;
}

// Takes the window out of the stack without freeing it. make_first_window or make_last_window can
// stack it again; until then close_display does not reach it through the stack.
void wdel_ketting(CuWindow *w) { cu_unlink(w); }

// Removes the window from the stack, from the display's references to it and from the sub-window
// chain before freeing it. Deleting an owner does not delete its sub-windows.
int delwin(CuWindow *w)
{
    if (w == nullptr)
        return -1;
    CuDisplay *d = w->display;
    // The redraw is requested so that whatever lay under the window appears again.
    if (cu_in_foreground(d))
        cu_mark_redraw(d->tty, 1);
    cu_unlink(w);
    if (d->pinned == w)
        d->pinned = nullptr;
    if (d->marker == w)
        d->marker = nullptr;
    if (d->status == w)
        d->status = nullptr;
    wdel_marge(w);
    if (w->mode & W_SUB) {
        CuWindow *p = w->parent;
        for (CuWindow **q = &p->subs; *q; q = &(*q)->subs)
            if (*q == w) {
                *q = w->subs;
                break;
            }
    } else if (w->subs) {
        // The first sub-window takes over the cells and the other sub-windows.
        CuWindow *heir = w->subs;
        // Moving the vector hands over the same memory, so the line pointers of all the
        // sub-windows stay valid. The heir's own subs link already leads to the rest of the chain
        // and so becomes its head.
        heir->cells = std::move(w->cells);
        heir->mode = int16_t((heir->mode & ~W_SUB) | W_OWNER);
        heir->parent = nullptr;
        for (CuWindow *s = heir->subs; s; s = s->subs)
            s->parent = heir;
    }
    delete w;
    return 0;
}

// Returns 1 when the window ends up on top. If respect_top is set and another window is pinned, it
// goes directly below that one instead and the result is 0.
int make_first_window(CuWindow *w, int respect_top)
{
    CuDisplay *d = w->display;
    if (respect_top && d->pinned && d->pinned != w) {
        if (d->pinned->down != w) {
            // Unlinking comes first because it clears the window's links and closes the gap it
            // leaves; only then is it put between the pinned window and the one below.
            cu_unlink(w);
            CuWindow *p = d->pinned;
            w->up = p;
            w->down = p->down;
            if (p->down)
                p->down->up = w;
            else
                d->bottom = w;
            p->down = w;
            cu_mark_redraw(d->tty, 1);
        }
        return 0;
    }
    if (d->top != w) {
        cu_unlink(w);
        cu_push_top(w);
        // Keeps a pending redraw with clear, and unlike cu_mark_redraw leaves the column check
        // alone.
        if (d->tty && cu_in_foreground(d))
            d->tty->redraw = d->tty->redraw ? d->tty->redraw : 1;
    }
    return 1;
}

int make_curr_window(CuWindow *w, int respect_top) { return make_first_window(w, respect_top); }

int make_last_window(CuWindow *w)
{
    CuDisplay *d = w->display;
    if (d->bottom == w)
        return 0;
    cu_unlink(w);
    w->up = d->bottom;
    w->down = nullptr;
    // bottom can be null here only for a window that was outside an empty stack; a lone stacked
    // window has already returned above.
    if (d->bottom)
        d->bottom->down = w;
    d->bottom = w;
    if (!d->top)
        d->top = w;
    cu_mark_redraw(d->tty, 1);
    return 0;
}

// The display has one pinned window, so this replaces an earlier pin. Passing 0 puts the window at
// the very top.
int make_top_win(CuWindow *w)
{
    w->display->pinned = w;
    return make_first_window(w, 0);
}

// Returns the new mode word. Of the bits, only W_HIDDEN requests a redraw, even when it was
// already set.
int set_mode(CuWindow *w, int bits)
{
    w->mode = int16_t(w->mode | bits);
    if (bits & W_HIDDEN)
        cu_mark_redraw(w->display->tty, 1);
    return w->mode;
}

int reset_mode(CuWindow *w, int bits)
{
    w->mode = int16_t(w->mode & ~bits);
    if (bits & W_HIDDEN)
        cu_mark_redraw(w->display->tty, 1);
    return w->mode;
}

int mode_is_set(CuWindow *w, int bits) { return w->mode & bits; }

int scroll_oke(CuWindow *w, int on) { return on ? set_mode(w, W_SCROLL) : reset_mode(w, W_SCROLL); }

// Shrinks the view by one cell on each side without moving any cell. A 10 by 20 window at 5,5
// becomes 8 by 18 at 6,6, with last_row 7 and last_col 17. It needs at least 3 lines and 3
// columns, and fails if a margin already exists.
int wmake_marge(CuWindow *w)
{
    if ((w->mode & W_MARGIN) || w->last_row < 2 || w->last_col < 2)
        return -1;
    w->moff = 1;
    w->last_row = int16_t(w->last_row - 2);
    w->last_col = int16_t(w->last_col - 2);
    w->first_row++;
    w->first_col++;
    if (w->cur_row > w->last_row)
        w->cur_row = w->last_row;
    if (w->cur_col > w->last_col)
        w->cur_col = w->last_col;
    w->mode |= W_MARGIN;
    return 0;
}

// Exact reverse of wmake_marge for size and position. The cursor numbers stay, so they now name
// the cell one line up and one to the left.
int wdel_marge(CuWindow *w)
{
    if (!(w->mode & W_MARGIN))
        return -1;
    w->moff = 0;
    w->last_row = int16_t(w->last_row + 2);
    w->last_col = int16_t(w->last_col + 2);
    w->first_row--;
    w->first_col--;
    w->mode &= ~W_MARGIN;
    return 0;
}

// The border lies outside the margin view, so the view is widened before drawing and narrowed
// again after. A window too small for a margin still gets the box, but the result is -1.
int wdraw_marge(CuWindow *w, int style)
{
    bool had = w->mode & W_MARGIN;
    if (had)
        wdel_marge(w);
    box(w, 0, 0, w->last_col + 1, w->last_row + 1, style);
    cu_mark_redraw(w->display->tty, 1);
    return wmake_marge(w);
}

void set_window_callback(CuWindow *w, void (*fn)(CuWindow *)) { w->callback = fn; }

void getlc(CuWindow *w, int *row, int *col)
{
    *row = w->cur_row;
    *col = w->cur_col;
}

void get_window_size(CuWindow *w, int *last_row, int *last_col)
{
    *last_row = w->last_row;
    *last_col = w->last_col;
}

// No bounds check, as it relies on the cursor being inside the window; wgetvalyx is the checked
// form.
uint32_t wgetvalue(CuWindow *w) { return cu_line(w, w->cur_row)[w->cur_col]; }

uint32_t wgetvalyx(CuWindow *w, int row, int col)
{
    if (row < 0 || col < 0 || row > w->last_row || col > w->last_col)
        return CU_BLANK;
    return cu_line(w, row)[col];
}

int wgetcharyx(CuWindow *w, int row, int col) { return int(wgetvalyx(w, row, col) & 0xFF); }

// --- displays ----------------------------------------------------------------

CuDisplay *open_display(const char *tty_name, int mode)
{
    // Each display holds one reference to its terminal, which close_display or
    // remove_display_from_tty gives back through close_tty.
    CuTty *t = open_tty(tty_name);
    if (t == nullptr)
        return nullptr;
    CuDisplay *d = new CuDisplay;
    d->tty = t;
    // The caller can't claim the foreground here. Even the first display, which becomes current at
    // once, gets D_FOREGROUND only from put_display_on_foreground.
    d->mode = mode & ~D_FOREGROUND;
    CuDisplay *first = t->current_display;
    if (first == nullptr) {
        d->ring_next = d->ring_prev = d;
        t->current_display = d;
    } else {
        // Inserting before the current display puts the new one at the end of the ring: with A
        // current, A B becomes A B C.
        CuDisplay *last = first->ring_prev;
        last->ring_next = d;
        d->ring_prev = last;
        d->ring_next = first;
        first->ring_prev = d;
    }
    if (!(mode & D_NOSTATUS)) {
        CuWindow *s = __newwin(d, 1, 80, 0, 0, 7, 0);
        s->mode |= W_HIDDEN | W_STATUS;
        s->attr = 0x7400;
        for (int i = 0; i < 5; i++) {
            wmove(s, 0, cu_status_fields[i].col);
            wnaddch(s, ' ', cu_status_fields[i].width);
        }
        // The bar is hidden, so its freshly written line is marked unchanged; set_status_bar
        // touches it when its state changes.
        for (int i = 0; i < s->last_row + 1; i++)
            cu_range(s, i) = {0, -1};
        d->status = s;
    }
    return d;
}

static void cu_leave_ring(CuDisplay *d)
{
    CuTty *t = d->tty;
    // Noted before the links change, and null when this is the terminal's only display.
    CuDisplay *next = d->ring_next != d ? d->ring_next : nullptr;
    d->ring_prev->ring_next = d->ring_next;
    d->ring_next->ring_prev = d->ring_prev;
    d->ring_next = d->ring_prev = d;
    if (t->current_display == d) {
        t->current_display = nullptr;
        d->mode &= ~D_FOREGROUND;
        if (next) {
            put_display_on_foreground(next);
            // On a locked terminal put_display_on_foreground refuses, so the neighbour is made
            // current directly; the terminal must not keep a null current display while displays
            // remain.
            if (t->current_display != next)
                t->current_display = next;
        }
    }
}

int remove_display_from_tty(CuDisplay *d)
{
    CuTty *t = d->tty;
    if (t == nullptr)
        return -1;
    cu_leave_ring(d);
    if (t->current_display)
        _wrebuild(t->current_display, 0);
    d->tty = nullptr;
    // Comes last, after the final use of t, because it gives up this display's reference. The
    // windows stay with the display, which attach_display_to_tty can put on another terminal.
    close_tty(t);
    return 0;
}

int attach_display_to_tty(CuDisplay *d, CuTty *t)
{
    if (d->tty || t == nullptr)
        return -1;
    // Matches the close_tty call made when the display is removed or closed.
    t->refcount++;
    d->tty = t;
    CuDisplay *first = t->current_display;
    if (first == nullptr) {
        d->ring_next = d->ring_prev = d;
        t->current_display = d;
    } else {
        CuDisplay *last = first->ring_prev;
        last->ring_next = d;
        d->ring_prev = last;
        d->ring_next = first;
        first->ring_prev = d;
    }
    // On a locked terminal the display only joins the ring, so the lock screen stays in front.
    if (!(t->mode & TTY_LOCKED))
        put_display_on_foreground(d);
    cu_mark_redraw(t, 1);
    return 0;
}

// Returns null for a size of zero or less. Displays and windows draw on the same group numbers, so
// freeing a display group also frees window memory allocated under that number.
void *display_malloc(int group, long size)
{
    return size > 0 ? mal_allocater(size, MAL_FLAG_ID | MAL_FLAG_ZERO, group) : nullptr;
}
void display_free(int group) { mal_free_id(group); }
void *window_malloc(int group, long size) { return display_malloc(group, size); }
void window_free(int group) { mal_free_id(group); }

void close_display(CuDisplay *d, int keep_windows)
{
    if (d == nullptr)
        return;
    if (d->status)
        delwin(d->status);
    // An owner's first sub-window becomes an owner in its turn and is still stacked, so the loop
    // reaches it and ends only when the stack is empty.
    if (!keep_windows)
        while (d->top)
            delwin(d->top);
    // delwin has already cleared marker if it went with the stack; what remains is one kept in the
    // stack or held outside it.
    if (d->marker)
        delwin(d->marker);
    CuTty *t = d->tty;
    if (t) {   // a display taken off its terminal has no ring to leave
        cu_leave_ring(d);
        if (t->current_display)
            _wrebuild(t->current_display, 0);
        close_tty(t);
    }
    delete d;
}

// Returns 0 and changes nothing while the terminal is locked. On a disabled terminal the display
// becomes current but doesn't get D_FOREGROUND.
int put_display_on_foreground(CuDisplay *d)
{
    CuTty *t = d->tty;
    if (t->mode & TTY_LOCKED)
        return 0;
    CuDisplay *prev = t->current_display;
    if (!(t->mode & TTY_DISABLED)) {
        if (prev && prev != d)
            prev->mode &= ~D_FOREGROUND;
        d->mode |= D_FOREGROUND;
    }
    t->current_display = d;
    t->check_cols = 1;
    // Must follow the setting of D_FOREGROUND, because set_kb_lang sends the switch only for a
    // foreground display.
    if (d->kb_lang != t->kb_lang)
        set_kb_lang(d, d->kb_lang);
    delayed_wrebuild(d, 1);
    return 1;
}

// Next means backwards along ring_prev: from A in the ring A B C it goes to C. Returns 0 when
// there is no other display or the terminal is locked.
int next_display_on_foreground(CuTty *t)
{
    CuDisplay *c = t->current_display;
    if (!c || c->ring_prev == c || (t->mode & TTY_LOCKED))
        return 0;
    return put_display_on_foreground(c->ring_prev);
}

int prev_display_on_foreground(CuTty *t)
{
    CuDisplay *c = t->current_display;
    if (!c || c->ring_next == c || (t->mode & TTY_LOCKED))
        return 0;
    return put_display_on_foreground(c->ring_next);
}

CuDisplay *get_current_display(CuTty *t) { return t ? t->current_display : nullptr; }

int set_display_mode(CuDisplay *d, int bits) { return d->mode |= bits; }
int reset_display_mode(CuDisplay *d, int bits) { return d->mode &= ~bits; }
int toggle_display_mode(CuDisplay *d, int bits) { return d->mode ^= bits; }
int test_display_mode(CuDisplay *d, int bits) { return d->mode & bits; }

// A null or empty title keeps the old one; longer ones are cut at 8191 bytes.
void set_display_title(CuDisplay *d, const char *title)
{
    if (title && *title)
        d->title.assign(title, strnlen(title, 8191));
}

void set_process(CuDisplay *d, int pid)
{
    d->process = pid;
    char text[32];
    std::snprintf(text, sizeof text, "pid = %d", pid);
    // A display without a status bar passes null here, which set_status_field rejects without
    // harm.
    set_status_field(d->status, 1, text);
}

void set_process_group(CuDisplay *d, int id) { d->process_group = id; }
void set_display_callback(CuDisplay *d, void (*fn)(CuDisplay *)) { d->callback = fn; }
void set_resize_callback(CuDisplay *d, void (*fn)(CuDisplay *)) { d->resize_callback = fn; }

// The choice is always remembered in the display, but the codes go out only in the foreground,
// when the terminal's language differs and both codes exist. For a background display,
// put_display_on_foreground sends them later. Testing the foreground first also keeps a display
// without a terminal from using a null t.
void set_kb_lang(CuDisplay *d, int lang)
{
    d->kb_lang = lang ? 1 : 0;
    CuTty *t = d->tty;
    if (!cu_in_foreground(d) || d->kb_lang == t->kb_lang || !cu_td.kb_stdlang || !cu_td.kb_altlang)
        return;
    c_puts(t, d->kb_lang ? cu_td.kb_altlang : cu_td.kb_stdlang);
    t->kb_lang = d->kb_lang;
    pr_buffer_flush(t);
}

int get_kb_lang(CuDisplay *d) { return d->kb_lang; }

// Returns 0 on success or when the text is unchanged, -1 for a bad field or a window that isn't
// its display's status bar. Null text empties the field.
int set_status_field(CuWindow *status, int field, const char *text)
{
    if (status == nullptr || status->display->status != status)
        return -1;
    if (field < 0 || field > 4) {
        CuError(CU_ILLFIELD, field);
        return -1;
    }
    CuDisplay *d = status->display;
    if (text == nullptr)
        text = "";
    char stored[61];
    // Cut to 60 bytes before the comparison, so texts that differ only beyond that count as equal
    // and are not drawn again.
    std::snprintf(stored, sizeof stored, "%s", text);
    if (std::strcmp(stored, d->status_text[field]) == 0)
        return 0;
    std::memcpy(d->status_text[field], stored, sizeof stored);
    const StatusField &f = cu_status_fields[field];
    // Cut to the field's width in display columns.
    std::string shown;
    int width = 0;
    for (const char *p = stored; *p;) {
        // A character starting with 0x9B takes four bytes. Testing the three that follow keeps the
        // step from running past the terminator when the cut above split one.
        int n = (static_cast<unsigned char>(*p) == 0x9B && p[1] && p[2] && p[3]) ? 4 : 1;
        int cw = ZSSmb_width(p);
        if (cw < 0)
            cw = 1;
        if (width + cw > f.width)
            break;
        shown.append(p, size_t(n));
        width += cw;
        p += n;
    }
    // Centres the text, with an odd blank going to the right. In a field of 15, a text of 10
    // columns gets 2 blanks before and 3 after. The whole field is written, so nothing of a longer
    // old text remains.
    int before = (f.width - width) / 2;
    wmove(status, 0, f.col);
    wnaddch(status, ' ', before);
    waddstr(status, shown.c_str());
    wnaddch(status, ' ', f.width - width - before);
    if (!(d->mode & D_NOREFRESH)) {
        // The top window is noted before the bar is refreshed, then put back on top and refreshed
        // itself, so a status update doesn't change which window is in front. With D_NOREFRESH
        // only the cells change.
        CuWindow *current = d->top;
        wrefresh(status);
        if (current && current != status && !(current->mode & W_HIDDEN)) {
            make_curr_window(current, 0);
            wrefresh(current);
        }
    }
    return 0;
}

// State 0 hides the bar and 1 shows it; other values are stored and leave its visibility alone.
int set_status_bar(CuDisplay *d, int state)
{
    if (d->status == nullptr || state == d->status_state)
        return 0;
    if (state == 0)
        set_mode(d->status, W_HIDDEN);
    else if (state == 1)
        reset_mode(d->status, W_HIDDEN);
    d->status_state = state;
    touch(d->status);
    cu_mark_redraw(d->tty, 1);
    return 0;
}

// Only ever hides the bar; one whose state is already 0 is left alone.
int switch_status(CuDisplay *d)
{
    if (d->status && d->status_state) {
        set_mode(d->status, W_HIDDEN);
        d->status_state = 0;
        cu_mark_redraw(d->tty, 1);
    }
    return 0;
}

// --- lock screens ------------------------------------------------------------

namespace {

// previous is the display that was current when the lock came. It may be closed in the meantime,
// so unlock_ttys looks for it in the ring before using it.
struct CuLock {
    CuTty *tty;
    CuDisplay *lock, *previous;
};
std::vector<CuLock> cu_locks;
bool cu_locked = false;

}  // namespace

void lock_ttys(int show)
{
    if (get_curses_mode() & 1)
        return;
    // Collected first because open_display enters open_tty, while the hash walk keeps its position
    // between calls. Terminals already locked are skipped, so a second call adds no second lock
    // screen.
    std::vector<CuTty *> ttys;
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next())
        if (!(t->mode & TTY_LOCKED))
            ttys.push_back(t);
    init_default_text();
    for (CuTty *t : ttys) {
        CuDisplay *previous = t->current_display;
        CuDisplay *d = open_display(t->name.c_str(), D_NOSTATUS);
        if (!d)
            continue;
        set_display_title(d, "<LOCK SCREEN>");
        // Over the whole screen: the box and its texts centred for the
        // terminal's width.
        int width = t->width > 0 ? t->width : 80;
        CuWindow *w = __newwin(d, t->lines, width, 0, 0, 4, 7);
        if (w && show) {
            int row = t->lines / 2 - 2;
            constexpr int box_width = 42;
            set_color(w, 1);
            box(w, (width - box_width) / 2, row - 1, box_width, 6, 1);
            set_color(w, 4);
            wmove(w, row + 1, 0);
            wcenterstr(w, CU_MENLOCKED1);
            waddch(w, '\n');
            waddch(w, '\n');
            wcenterstr(w, CU_MENLOCKED2);
        }
        // The lock display has to come forward before TTY_LOCKED is set, since
        // put_display_on_foreground refuses on a locked terminal.
        put_display_on_foreground(d);
        _wrebuild(d, 0);
        t->mode |= TTY_LOCKED;
        cu_locks.push_back({t, d, previous});
    }
    cu_locked = true;
}

void unlock_ttys()
{
    for (auto it = cu_locks.begin(); it != cu_locks.end();) {
        CuTty *t = it->tty;
        // Shadow terminals are passed over: they stay locked and keep their entry in the list.
        if (t->mode & TTY_SHADOW) {
            ++it;
            continue;
        }
        // Cleared first, or the terminal would refuse to bring another display to the foreground
        // below.
        t->mode &= ~TTY_LOCKED;
        CuDisplay *previous = it->previous;
        bool previous_open = false;
        // Compares addresses only, as previous may already be freed. If it is gone, the display
        // that cu_leave_ring brings forward stays in front.
        for (CuDisplay *x = it->lock->ring_next; x != it->lock; x = x->ring_next)
            previous_open |= x == previous;
        t->refcount++;   // the terminal stays while its lock display goes
        close_display(it->lock, 0);
        if (previous_open) {
            put_display_on_foreground(previous);
            _wrebuild(previous, 0);
        }
        close_tty(t);
        it = cu_locks.erase(it);
    }
    cu_locked = false;
}

int ttys_locked() { return cu_locked ? 1 : 0; }

// --- printer port --------------------------------------------------------------

int open_aux(CuDisplay *d, int owner)
{
    CuTty *t = d->tty;
    // One owner at a time: -2 means the port is taken, -3 that the terminal description lacks the
    // port's on or off code. Success is 0 for a port with aux_dual, otherwise the owner number.
    if (t->aux_owner)
        return -2;
    if (!cu_td.aux_on || !cu_td.aux_off)
        return -3;
    t->aux_owner = owner;
    if (cu_td.aux_dual) {
        // With aux_dual the screen stays disabled for as long as the port is held; close_aux
        // enables it again.
        disable_tty(t);
        return 0;
    }
    return owner;
}

int print_aux(CuDisplay *d, int owner, const char *text, int length, int raw)
{
    CuTty *t = d->tty;
    if (!owner || t->aux_owner != owner || !cu_td.aux_on || !cu_td.aux_off || !text)
        return -1;
    // The text goes up to its first zero byte, at most 8191 bytes.
    size_t n = strnlen(text, size_t(length < 0 ? 0 : std::min(length, 8191)));
    // Text in the system's own code goes out in the terminal's external code;
    // raw text as it is.
    std::vector<char> external;
    if (!raw && n > 0) {
        // The caller's text need not end in a zero byte within n, so the conversion gets a
        // terminated copy.
        std::string src(text, n);
        // Room for four output bytes per input byte and a terminator: 10 bytes get 41.
        external.assign(n * 4 + 1, '\0');
        int m = ZSSzssmbs_n2extmbs_n(external.data(), src.c_str(), int(n), int(external.size()));
        if (m < 0)
            return -1;
        text = external.data();
        n = strnlen(external.data(), external.size());
    }
    bool disabled = t->mode & TTY_DISABLED;
    t->mode &= ~TTY_DISABLED;   // the port works while the screen is disabled
    c_puts(t, cu_td.aux_on);
    c_nputs(t, text, n);
    c_puts(t, cu_td.aux_off);
    // The flush happens before TTY_DISABLED returns, so the text leaves the buffer while output is
    // still allowed.
    pr_buffer_flush(t);
    if (disabled)
        t->mode |= TTY_DISABLED;
    return 0;
}

// Only the holder can release the port; owner 0 or any other number gets -1. Buffered output is
// flushed before the screen is enabled again.
int close_aux(CuDisplay *d, int owner)
{
    CuTty *t = d->tty;
    if (!owner || t->aux_owner != owner)
        return -1;
    t->aux_owner = 0;
    pr_buffer_flush(t);
    if (cu_td.aux_dual)
        enable_tty(t);
    return 0;
}
