// Popup menus: layout at every run, drawing, moving through the item ring
// and the key loop.
#include "va/cu_4/cu_popup.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/mb/zss_width.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_setup.h"

namespace {

// Line-drawing pieces in cell codes (as the box drawing writes them).
constexpr uint32_t kHorizontal = 0x88, kLeftTee = 0x86, kRightTee = 0x85;
// A cell holds the character in its low byte, attribute bits from bit 8 and the colour from bit
// 12, so cells are put together with OR. A colour is masked with 7 before the shift to stay within
// its three bits.
constexpr uint32_t kAttrD = 0x100, kAttrR = 0x400, kAttrU = 0x800;
constexpr int kPageDown = 0x22D, kPageUp = 0x22C, kMenu = 0x352, kSwitch = 0x357;

// The copy comes from malloc, so titles, item texts and hot_keys are released with free and not
// with delete.
char *copy_text(const char *text)
{
    size_t n = std::strlen(text);
    char *c = static_cast<char *>(std::malloc(n + 1));
    std::memcpy(c, text, n + 1);
    return c;
}

bool selectable(const CuPopupItem *item) { return item->text && item->text[0]; }

// The items form a ring without a null end, so the walk is bounded by count. step_next and
// step_prev loop until they meet a selectable item and would never end without one; run_popup
// therefore asks here first.
bool has_selectable(const CuPopup *p)
{
    const CuPopupItem *i = p->first;
    for (int n = 0; n < p->count; n++, i = i->next)
        if (selectable(i)) return true;
    return false;
}

// Works out size, position and the end of the view from the terminal, the items and first_visible.
// It draws nothing, and has to run before draw_popup, which takes its window sizes from here.
void init_popup(CuPopup *p, CuDisplay *d)
{
    CuTty *t = d->tty;
    int lines = t ? t->lines : 24, columns = t ? t->width : 80;
    // A centred popup is measured from row and column 0, so it may use the whole screen.
    int row_off = p->row == -1 ? 0 : p->row;
    int col_off = p->col == -1 ? 0 : p->col;
    int rows = p->count;
    if (p->max_rows >= 1 && p->max_rows < rows) rows = p->max_rows;
    // Two rows for the frame and, with a title, two more for the title and its separator.
    int extra = 2 + (p->title ? 2 : 0);
    // With 24 lines, 30 items and a title in a centred popup, 0 + 30 + 4 exceeds 24: the height
    // becomes 24 with 20 visible rows. With max_rows 10 it fits: height 14, 10 visible rows, and
    // it scrolls because 10 is below 30.
    if (row_off + rows + extra > lines) {
        p->scrolling = 1;
        p->height = lines - row_off;
        p->visible_rows = p->height - extra;
    } else {
        p->height = rows + extra;
        p->visible_rows = rows;
        p->scrolling = rows < p->count;
    }
    if (p->visible_rows < 1) p->visible_rows = 1;
    int width = p->title ? rstrlen(p->title) : 0;
    std::string keys;
    CuPopupItem *i = p->first;
    for (int n = 0; n < p->count; n++, i = i->next) {
        if (i->text && rstrlen(i->text) > width) width = rstrlen(i->text);
        if (i->hot_key) keys += char(i->hot_key);
    }
    // Two columns for the frame's sides; the result is then cut to the columns right of the
    // popup's start.
    width += 2;
    if (width > columns - col_off) width = columns - col_off;
    p->width = width;
    // The hot keys are collected anew at every layout, so the string of the previous one is freed
    // first.
    std::free(p->hot_keys);
    p->hot_keys = keys.empty() ? nullptr : copy_text(keys.c_str());
    // Centring needs the final height and width, so it comes after both are fixed: height 14 on 24
    // lines starts at row 12 - 7 = 5.
    p->at_row = p->row == -1 ? lines / 2 - p->height / 2 : row_off;
    p->at_col = p->col == -1 ? columns / 2 - width / 2 : col_off;
    if (p->at_row < 0) p->at_row = 0;
    if (p->at_col < 0) p->at_col = 0;
    // The view starts at the current item's page.
    p->last_visible = p->first_visible;
    // The walk stops at the end of the ring instead of wrapping. With 10 items, 4 rows and a view
    // starting at item 9, the view is items 9 and 10 and draw_popup blanks the other two rows.
    for (int n = 1; n < p->visible_rows && p->last_visible->next != p->first; n++)
        p->last_visible = p->last_visible->next;
}

// Writes the cells of one row straight into the window's line and marks it with touchline. A ~ is
// not drawn but makes the character after it the highlighted one: "~File" shows File with the F in
// the hot colour.
void print_item(CuPopup *p, CuPopupItem *item, int row)
{
    CuWindow *w = p->items;
    int width = w->last_col + 1;
    uint32_t colour = uint32_t((item->colour < 0 ? p->colour : item->colour) & 7) << 12;
    uint32_t attr = colour | (item == p->current ? kAttrR : 0) | (item->marked ? kAttrD : 0);
    uint32_t *line = cu_line(w, row);
    int col = 0;
    // A separator takes neither the highlight of the current item nor the marked attribute.
    if (!selectable(item)) {
        for (; col < width; col++) line[col] = colour | kHorizontal;
    } else {
        const unsigned char *s = reinterpret_cast<const unsigned char *>(item->text);
        bool hot = false;
        while (*s && col < width) {
            if (*s == '~' && !hot) {
                hot = true;
                s++;
                continue;
            }
            uint32_t a = attr;
            if (hot) {
                // The item's colour bits are cleared before the hot colour is put in, since ORing
                // two colours would give a third.
                a = (attr & ~CU_COLOR_MASK) | kAttrD | kAttrU | (uint32_t(p->hot_colour & 7) << 12);
                hot = false;
            }
            // The three following bytes are tested so that a character cut short at the end of the
            // text does not carry the pointer past the terminator.
            if (*s == 0x9B && s[1] && s[2] && s[3]) {
                // A 4-byte character stays whole: written through the window.
                wmove(w, row, col);
                wattrset(w, a);
                waddch(w, (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3]);
                // If the write did not move the cursor forward, col still advances by one, so the
                // loop always makes progress.
                col = w->cur_col > col ? w->cur_col : col + 1;
                s += 4;
                continue;
            }
            line[col++] = a | *s++;
        }
        // The rest of the row is filled with the item's attribute, so the highlight spans the full
        // width and older text is cleared.
        for (; col < width; col++) line[col] = attr | ' ';
    }
    touchline(w, row);
}

// Creates the windows on the first call after a layout and only repaints the items on later ones,
// which makes it cheap enough to call after each key.
void draw_popup(CuPopup *p, CuDisplay *d)
{
    if (!p->frame) {
        p->frame = __newwin(d, p->height, p->width, p->at_row, p->at_col, p->colour, p->background);
        if (!p->frame) return;
        set_color(p->frame, p->colour);
        box(p->frame, 0, 0, p->width, p->height, 0);
        // Items start below the frame's top line, or at row 3 when the title takes row 1 and the
        // separator row 2.
        int top = 1;
        if (p->title) {
            wmove(p->frame, 1, 1);
            uint32_t saved = p->frame->attr;
            // The title in its own colour (wattrset would keep the frame's).
            wset_attr_and_color(p->frame, kAttrD | (uint32_t(p->title_colour & 7) << 12));
            // A title 8 wide in a popup of width 20 gets (20 - 2 - 8) / 2 = 5 columns of padding
            // and starts at column 6; one that is too wide starts at column 1.
            int pad = (p->width - 2 - rstrlen(p->title)) / 2;
            wmove(p->frame, 1, 1 + (pad > 0 ? pad : 0));
            waddstr(p->frame, p->title);
            p->frame->attr = saved;
            uint32_t *sep = cu_line(p->frame, 2);
            uint32_t c = uint32_t(p->colour & 7) << 12;
            sep[0] = c | kLeftTee;
            for (int x = 1; x < p->width - 1; x++) sep[x] = c | kHorizontal;
            sep[p->width - 1] = c | kRightTee;
            touchline(p->frame, 2);
            top = 3;
        }
        p->items = subwin(p->frame, p->visible_rows, p->width - 2, top, 1);
        wcursor(p->frame, 0);
        if (p->items) wcursor(p->items, 0);
    }
    if (!p->items) return;
    CuPopupItem *i = p->first_visible;
    for (int r = 0; r < p->visible_rows; r++) {
        print_item(p, i, r);
        if (i == p->last_visible) {
            // Without this stop the ring would lead on to the first item and show it again below
            // the last. The rows left over are blanked.
            for (int rest = r + 1; rest < p->visible_rows; rest++) {
                uint32_t *line = cu_line(p->items, rest);
                for (int x = 0; x <= p->items->last_col; x++) line[x] = (uint32_t(p->colour & 7) << 12) | ' ';
                touchline(p->items, rest);
            }
            break;
        }
        i = i->next;
    }
    wrefresh(p->frame);
    wrefresh(p->items);
}

// Moves to the next selectable item. In a scrolling menu the view shifts by one before the current
// item leaves its last row, so both stay in step even while separators are passed over.
void step_next(CuPopup *p)
{
    do {
        if (p->scrolling && p->current == p->last_visible) {
            p->first_visible = p->first_visible->next;
            p->last_visible = p->last_visible->next;
        }
        p->current = p->current->next;
        if (p->current == p->first) {
            // Round again: the view restarts at the first item.
            p->first_visible = p->first;
            p->last_visible = p->first;
            for (int n = 1; n < p->visible_rows && p->last_visible->next != p->first; n++)
                p->last_visible = p->last_visible->next;
        }
    } while (!selectable(p->current));
}

// The mirror of step_next. Going back from the first item puts the view on the end of the ring:
// with 5 items and 3 rows it becomes items 3 to 5.
void step_prev(CuPopup *p)
{
    do {
        if (p->current == p->first) {
            p->current = p->first->prev;
            p->last_visible = p->current;
            p->first_visible = p->current;
            for (int n = 1; n < p->visible_rows && p->first_visible != p->first; n++)
                p->first_visible = p->first_visible->prev;
        } else {
            if (p->scrolling && p->current == p->first_visible) {
                p->first_visible = p->first_visible->prev;
                p->last_visible = p->last_visible->prev;
            }
            p->current = p->current->prev;
        }
    } while (!selectable(p->current));
}

// View and current item move together, so the highlight keeps its row. With 10 items, 4 rows, view
// 1-4 and item 2 current, one page gives view 5-8 and item 6, the next only two steps more: view
// 7-10 and item 8.
void page_down(CuPopup *p)
{
    for (int n = 0; n < p->visible_rows && p->last_visible != p->last; n++) {
        p->first_visible = p->first_visible->next;
        p->last_visible = p->last_visible->next;
        p->current = p->current->next;
    }
    if (!selectable(p->current)) step_next(p);
}

void page_up(CuPopup *p)
{
    for (int n = 0; n < p->visible_rows && p->first_visible != p->first; n++) {
        p->first_visible = p->first_visible->prev;
        p->last_visible = p->last_visible->prev;
        p->current = p->current->prev;
    }
    // Paging up also leaves a separator downwards, to the next selectable item.
    if (!selectable(p->current)) step_next(p);
}

}  // namespace

int rstrlen(const char *text)
{
    if (!text) return 0;
    int tildes = 0;
    for (const char *s = text; *s; s++)
        if (*s == '~') tildes++;
    // Each ~ is taken as one column wide, so "~File" measures 5 - 1 = 4.
    return ZSSmbs_width(text) - tildes;
}

CuPopup *create_popup(const char *title, int row, int col, int max_rows, int colour, int background,
                      int hot_colour, int title_colour)
{
    CuPopup *p = new CuPopup;
    // An empty title is stored as null, and the layout then reserves no title rows.
    if (title && *title) p->title = copy_text(title);
    p->row = row;
    p->col = col;
    p->max_rows = max_rows;
    p->colour = colour;
    p->background = background;
    p->hot_colour = hot_colour;
    p->title_colour = title_colour;
    return p;
}

void add_item(CuPopup *p, const char *text, int (*function)(long), int return_flag, long value, int colour,
              int marked)
{
    if (!p || (text && std::strstr(text, "0 INTRO"))) return;
    CuPopupItem *i = new CuPopupItem;
    i->text = copy_text(text ? text : "");
    i->function = function;
    i->return_flag = return_flag;
    i->value = value;
    i->colour = colour < 0 ? p->colour : colour;
    i->marked = marked;
    // A ~ at the very end of the text is followed by the terminator and so gives 0, no hot key.
    if (const char *t = std::strchr(i->text, '~')) i->hot_key = static_cast<unsigned char>(t[1]);
    if (!p->first) {
        // The first item is linked to itself, so the ring is closed from the start and later items
        // only go in between last and first.
        p->first = p->last = p->current = p->first_visible = p->last_visible = i;
        i->next = i->prev = i;
    } else {
        i->prev = p->last;
        i->next = p->first;
        p->last->next = i;
        p->first->prev = i;
        p->last = i;
    }
    p->count++;
}

void hide_popup(CuPopup *p)
{
    if (!p) return;
    // The item window is a subwindow of the frame, so it goes first. The null pointers make the
    // next draw_popup create both again.
    if (p->items) delwin(p->items);
    if (p->frame) delwin(p->frame);
    p->items = p->frame = nullptr;
}

void destroy_popup(CuPopup *p)
{
    if (!p) return;
    hide_popup(p);
    CuPopupItem *i = p->first;
    for (int n = 0; n < p->count; n++) {
        // The link is read before the item is deleted, and count ends the walk because the ring
        // has no null.
        CuPopupItem *next = i->next;
        std::free(i->text);
        delete i;
        i = next;
    }
    std::free(p->title);
    std::free(p->hot_keys);
    delete p;
}

// Each turn of the outer loop lays out and draws the menu, reads keys until an item is chosen, and
// hides it. An item whose function runs without return_flag brings the menu back for another turn.
// Leaving gives 0, so an item with the value 0 cannot be told from no choice.
long run_popup(CuDisplay *d, CuPopup *p)
{
    if (!d || !p || !p->first || !has_selectable(p)) return 0;
    if (!selectable(p->current)) step_next(p);
    p->display = d;
    for (;;) {
        init_popup(p, d);
        // The current item must be in view.
        for (CuPopupItem *i = p->first_visible;; i = i->next) {
            if (i == p->current) break;
            // The view ended without meeting the current item, as can happen after a smaller
            // layout; the view is then started at that item and laid out again.
            if (i == p->last_visible) {
                p->first_visible = p->current;
                init_popup(p, d);
                break;
            }
        }
        draw_popup(p, d);
        if (!p->items) return 0;
        CuPopupItem *chosen = nullptr;
        while (!chosen) {
            int key = wgetch_nc(p->items);
            // wgetch_nc gives a negative value when reading from the terminal failed.
            if (key < 0) {
                hide_popup(p);
                return 0;
            }
            switch (key) {
            case 13: chosen = p->current; break;
            case 14:
            case kPageDown: page_down(p); break;
            case 16:
            case kPageUp: page_up(p); break;
            case 27: hide_popup(p); return 0;
            case 32:
            case KEY_DOWN: step_next(p); break;
            case KEY_UP: step_prev(p); break;
            case KEY_MOUSE: {
                int button, col, row, sc, sr;
                get_mouse_pos(&button, &col, &row, &sc, &sr);
                if (button == 3) break;
                int index = row - p->items->first_row;
                CuPopupItem *i = p->first_visible;
                for (int n = 0; n < index && i != p->last_visible; n++) i = i->next;
                if (index >= 0 && index < p->visible_rows && selectable(i)) {
                    p->current = i;
                    chosen = i;
                }
                break;
            }
            case kMenu:
            case kSwitch: hide_popup(p); return 0;
            default:
                // Key 0 must be kept out, because strchr would find the string's terminator. The
                // match is exact, so capital and small letters are different hot keys.
                if (key > 0 && key < 256 && p->hot_keys && std::strchr(p->hot_keys, key)) {
                    CuPopupItem *i = p->current;
                    // The search starts at the current item, so of two items with the same key the
                    // current one wins, otherwise the next one after it.
                    for (int n = 0; n <= p->count; n++, i = i->next)
                        if (i->hot_key == key && selectable(i)) {
                            chosen = i;
                            break;
                        }
                    if (chosen) {
                        while (p->current != chosen) step_next(p);
                    }
                }
                break;
            }
            if (!chosen) draw_popup(p, d);
        }
        // The windows are gone before the item's function runs, so it works on a display without
        // the menu.
        hide_popup(p);
        if (!chosen->function) return chosen->value;
        chosen->function(chosen->value);
        if (chosen->return_flag) return chosen->value;
    }
}
