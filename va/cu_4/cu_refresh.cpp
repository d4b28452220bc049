// Screen images, redraw and line update.
//
// The terminal image holds what the terminal shows; a window update copies
// the window's changed lines into it and sends the difference, a full
// redraw composes every window of the display into the composed image and
// sends its difference to the terminal image. Cursor motion picks the
// cheapest sequence of the description.
#include <algorithm>
#include <cstring>
#include <string>
#include <unistd.h>

#include "va/cu_4/cu_execparm.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_win.h"

namespace {

// Image rows are this many cells apart whatever the current width, so an 80-column terminal still
// keeps the columns of a shifted view. Row buffers on the stack have the same size, which bounds
// t->width at 132.
constexpr int CU_IMAGE_COLS = 132;

bool cu_colour() { return cu_td.col_sep || cu_td.col_cf; }

// A cell holds its character in bits 0 to 7, its attribute in bits 8 to 11 and its foreground in
// bits 12 to 14. The mask leaves the foreground out, so a space in any text colour counts as
// blank, while one with an attribute or a pair mark does not.
bool cu_plain_blank(uint32_t c) { return (c & 0x30FFF) == 0x20; }

bool cu_is_piece(uint32_t c)
{
    // The pair test is needed because half of a two-cell character may also have a byte between
    // 0x80 and 0x8A.
    uint32_t ch = c & 0xFF;
    return ch >= 0x80 && ch <= 0x8A && !(c & (CU_DB_FIRST | CU_DB_SECOND));
}

uint32_t *cu_image_line(std::vector<uint32_t> &img, int row)
{
    return img.data() + size_t(row) * CU_IMAGE_COLS;
}

// With col_cf the attribute string takes both colours as parameters, so every attribute change
// resends the colours held in t->fg and t->bg. Otherwise the string stands alone.
void cu_put_attr(CuTty *t, int index)
{
    if (cu_td.col_cf) {
        CuOutput out;
        execparm(cu_td.cf_and_color[index], &out, cu_td.color_map[t->fg & 7],
                 cu_td.color_map[t->bg & 7]);
        c_nputs(t, out.bytes, size_t(out.length));
    } else {
        c_puts(t, cu_td.cf[index]);
    }
    t->attr_active = index;
}

void cu_set_colours(CuTty *t, int fg, int bg)
{
    if (fg == t->fg && bg == t->bg)
        return;
    if (cu_td.col_cf) {
        // The colours must be stored before cu_put_attr runs, because it reads them from the
        // terminal to build the combined string. The attribute itself stays as it was.
        t->fg = fg;
        t->bg = bg;
        cu_put_attr(t, t->attr_active);
        return;
    }
    if (fg != t->fg)
        c_puts(t, cu_td.fg_color[fg & 7]);
    if (bg != t->bg)
        c_puts(t, cu_td.bg_color[bg & 7]);
    t->fg = fg;
    t->bg = bg;
}

// Follows in the model what the terminal does after showing one cell. At width 80, a character in
// column 79 leaves a vt100 kind at the pending column 80, which c_goto resolves later; other kinds
// go to column 0 of the next row, and from the last row to row 0.
void cu_advance(CuTty *t)
{
    t->cursor_col++;
    if (t->cursor_col >= t->width) {
        if (cu_td.vt100) {
            t->cursor_col = t->width;
        } else {
            t->cursor_col = 0;
            t->cursor_row = t->cursor_row + 1 >= t->lines ? 0 : t->cursor_row + 1;
        }
    }
}

// Sends one character through the national output table: its set first
// when it differs from the one selected last.
void cu_send_char(CuTty *t, uint32_t c)
{
    char b = char(c & 0xFF);
    const KeyTableEntry *e = cu_nls_out ? &cu_nls_out->entries[c & 0xFF] : nullptr;
    if (e && e->length > 0) {
        // A set number outside 0 to 9 would index past the charset strings, so it falls back to
        // set 0.
        int set = e->set >= 0 && e->set <= 9 ? e->set : 0;
        if (set != t->charset) {
            c_puts(t, cu_td.charset[set]);
            t->charset = set;
        }
        c_nputs(t, e->bytes, size_t(e->length));
    } else {
        // A byte without a table entry is sent as itself, which needs set 0 selected again.
        // Without a national table the charset is left alone.
        if (cu_nls_out && t->charset != 0) {
            c_puts(t, cu_td.charset[0]);
            t->charset = 0;
        }
        c_nputs(t, &b, 1);
    }
    // The cursor moves one cell however many bytes the table sent for the character.
    cu_advance(t);
}

void cu_gr_off(CuTty *t)
{
    // gr_mode is 0 for off, 1 for the single set and 2 for the double set, hence the index one
    // lower.
    if (t->gr_mode) {
        c_puts(t, cu_td.gr_off[t->gr_mode - 1]);
        t->gr_mode = 0;
    }
}

// Number of cells to compare; *erase the position to erase from, or -1.
int cu_chk_erase_line(CuTty *t, const uint32_t *old, const uint32_t *nw, int *erase, int row)
{
    // On terminals that wrap at once, the last cell of the bottom line is left out, since writing
    // it would carry the cursor off the end of the screen.
    int count = t->width;
    if (!cu_td.vt100 && row == t->lines - 1)
        count--;
    *erase = -1;
    // Without an erase string, or in colour, trailing blanks are compared and sent like other
    // cells.
    if (!cu_td.el || cu_colour())
        return count;
    int end = count;
    while (end > 0 && cu_plain_blank(nw[end - 1]))
        end--;
    // Erasing is asked for only when the old line still shows something past the new text. At
    // width 80, with new text in columns 0 to 9 and old text up to column 24, the result is 10
    // cells to compare and an erase from column 10. If the old line is blank from column 10 on,
    // *erase stays -1.
    for (int i = end; i < t->width; i++)
        if (!cu_plain_blank(old[i])) {
            *erase = end;
            break;
        }
    return end;
}

// Sends the difference between the old and the new version of one screen
// line (both start at the first visible column).
void cu_lref(CuTty *t, int row, const uint32_t *nw, const uint32_t *old, const uint8_t *nbg,
             const uint8_t *obg)
{
    bool colour = cu_colour();
    // Without colour the foreground bits are masked off, so a change of colour alone sends
    // nothing.
    uint32_t mask = colour ? 0x3FFFF : 0x30FFF;
    int erase;
    int count = cu_chk_erase_line(t, old, nw, &erase, row);
    // True while the cells between the cursor and column i are plain blanks, so that c_goto may
    // write spaces over them as a cheap motion. An attribute, a line-drawing piece or a skipped
    // character other than a blank ends that.
    bool blanks = true;
    bool pair = false;   // the second half of a pair whose first half was sent
    for (int i = 0; i < count; i++) {
        uint32_t n = nw[i] & mask, o = old[i] & mask;
        bool same = n == o && (!colour || nbg[i] == obg[i]);
        // A pair is skipped only as a whole.
        if (same && (n & CU_DB_FIRST) && i + 1 < t->width &&
            ((nw[i + 1] & mask) != (old[i + 1] & mask)))
            same = false;
        // The second half goes out again after its first half even if it did not change, because
        // the two bytes form one character.
        if (same && pair)
            same = false;
        pair = !same && (n & CU_DB_FIRST);
        if (same) {
            if (n & CU_DB_FIRST)
                blanks = false;
            if (!cu_plain_blank(n))
                blanks = false;
            continue;
        }
        // Consecutive changed cells need no motion, as cu_advance has already put the modelled
        // cursor on column i.
        bool move = t->cursor_row != row || t->cursor_col != i;
        int attr = int((n >> 8) & 15);
        if (colour)
            cu_set_colours(t, int((n >> 12) & 7), nbg[i]);
        if (!cu_is_piece(n)) {
            cu_gr_off(t);
            if (attr) {
                // Unless mcf is set, the cursor does not move with an attribute on: the old
                // attribute is switched off, the cursor moved, then the new attribute switched on.
                if (!cu_td.mcf && move) {
                    if (t->attr_active)
                        cu_put_attr(t, 0);
                    c_goto(t, row, i, blanks);
                    move = false;
                } else {
                    // The attribute goes on before the motion here, so spaces written as motion
                    // would show it.
                    blanks = false;
                }
                if (attr != t->attr_active)
                    cu_put_attr(t, attr);
            } else if (t->attr_active) {
                cu_put_attr(t, 0);
            }
            if (move)
                c_goto(t, row, i, blanks && !t->attr_active);
            cu_send_char(t, n);
            // The cursor now stands right after this cell, so the run of blanks starts afresh.
            blanks = true;
        } else {
            if (attr != t->attr_active) {
                if (!cu_td.mcf && move) {
                    if (t->attr_active)
                        cu_put_attr(t, 0);
                    c_goto(t, row, i, 0);
                    move = false;
                }
                cu_put_attr(t, attr);
            }
            // Unless mgr is set, line drawing is switched off before the cursor moves, and the
            // test of gr_mode below then opens it again after the motion.
            if (!cu_td.mgr && move)
                cu_gr_off(t);
            // The lowest attribute bit asks for the double set, whose strings follow the 11 single
            // ones. Byte 0x85 is entry 5 as a single piece and entry 16 as a double one.
            int need = (n & 0x100) ? 2 : 1;
            const char *piece = cu_td.grafic[(n & 0xFF) - 0x80 + (need == 2 ? 11 : 0)];
            if (!cu_td.gr_on[need - 1] || !piece) {
                need = 1;   // no double set: the single one
                piece = cu_td.grafic[(n & 0xFF) - 0x80];
            }
            if (need != t->gr_mode) {
                cu_gr_off(t);
                if (move)
                    c_goto(t, row, i, 0);
                move = false;
                c_puts(t, cu_td.gr_on[need - 1]);
                // The mode is recorded only if an opening string exists, so that cu_gr_off does
                // not close a set that was never opened.
                t->gr_mode = cu_td.gr_on[need - 1] ? need : 0;
            }
            if (move)
                c_goto(t, row, i, 0);
            // Without a string for the piece, plain characters stand in: a dash for 0x88, a bar
            // for 0x89 and a plus for the others.
            if (piece && *piece)
                c_puts(t, piece);
            else
                c_puts(t, (n & 0xFF) == 0x88 ? "-" : (n & 0xFF) == 0x89 ? "|" : "+");
            cu_advance(t);
            blanks = false;
        }
    }
    // Line drawing and attributes go off before the motion and the erase, so that neither is done
    // with them active.
    if (erase >= 0) {
        cu_gr_off(t);
        if (t->attr_active)
            cu_put_attr(t, 0);
        c_goto(t, row, erase, blanks);
        c_puts(t, cu_td.el);
    }
    // Each line ends in colours 7 on 0, so the next output does not inherit a window's colours.
    // Where colours have their own strings, the attribute is switched off first; with col_cf,
    // cu_set_colours sends both together.
    if (colour && (t->fg != 7 || t->bg != 0)) {
        if (t->attr_active && !cu_td.col_cf)
            cu_put_attr(t, 0);
        cu_set_colours(t, 7, 0);
    }
}

uint32_t cu_hp_blank() { return (uint32_t(cu_td.hp_enhanced_off & 15) << 8) | CU_BLANK; }

// Blank as a field terminal shows it: no reverse, no underline.
bool cu_hp_blank_cell(uint32_t c)
{
    return (c & 0x300FF) == 0x20 && !(c & (uint32_t(CU_ATTR_R | CU_ATTR_U) << 8));
}

// Field marks: enhancement start/end, line-drawing field start/end, inside.
constexpr uint8_t F_ENH_ON = 0x01, F_ENH_OFF = 0x02, F_GR_ON = 0x04, F_GR_OFF = 0x08,
                  F_GR_IN = 0x10;

// Unlike cu_chk_erase_line this does not look at the old line: any trailing blanks in the new one
// ask for an erase, which also clears the field marks there. With text up to column 9 at width 80
// it returns 10 and sets *erase to 10.
int cu_hp_chk_erase_line(CuTty *t, const uint32_t *nw, int *erase, int row)
{
    int count = t->width;
    if (!cu_td.vt100 && row == t->lines - 1)
        count--;
    *erase = -1;
    if (!cu_td.el)
        return count;
    int end = count;
    while (end > 0 && cu_hp_blank_cell(nw[end - 1]))
        end--;
    if (end < count)
        *erase = end;
    return end;
}

// An enhancement field starts at column i; the cells up to the next
// enhancement mark show its attribute.
void cu_set_enhanced_mode(CuTty *t, uint32_t *img, uint8_t *fld, int i, int attr)
{
    // A column holds either a start or an end of enhancement, so the new mark replaces the other
    // one. The loop then gives img the attribute the terminal now shows up to the next mark, which
    // is what later cells must be compared with.
    fld[i] = uint8_t((fld[i] & ~(F_ENH_ON | F_ENH_OFF)) |
                     (attr == cu_td.hp_enhanced_off ? F_ENH_OFF : F_ENH_ON));
    for (int j = i; j < t->width; j++) {
        if (j > i && (fld[j] & (F_ENH_ON | F_ENH_OFF)))
            break;
        img[j] = (img[j] & ~CU_ATTR_MASK) | (uint32_t(attr & 15) << 8);
    }
}

// A line-drawing field opens (on) or closes at column i, up to the next mark.
void cu_set_graphic_mode(CuTty *t, uint8_t *fld, int i, bool on)
{
    // Sends the string at the cursor, so the caller must have moved to column i first. Only the
    // field marks change here; the characters in the image are not touched.
    c_puts(t, on ? cu_td.gr_on[0] : cu_td.gr_off[0]);
    fld[i] = uint8_t((fld[i] & ~(F_GR_ON | F_GR_OFF)) | (on ? F_GR_ON : F_GR_OFF));
    for (int j = i; j < t->width; j++) {
        if (j > i && (fld[j] & (F_GR_ON | F_GR_OFF)))
            break;
        fld[j] = on ? uint8_t(fld[j] | F_GR_IN) : uint8_t(fld[j] & ~F_GR_IN);
    }
}

// Field terminals: attributes and line drawing are fields from a mark to
// the next one on the line, so the image line is changed in place to what
// the terminal then shows.
void cu_lref_hp(CuTty *t, int row, uint32_t *img, uint8_t *fld, const uint32_t *nw_in)
{
    uint32_t nw[CU_IMAGE_COLS];
    int off = cu_td.hp_enhanced_off & 15;
    for (int i = 0; i < t->width; i++) {
        // A private copy is needed because the attribute is normalised below, so that a cell
        // without one compares equal to an image cell carrying the terminal's "off" value.
        nw[i] = nw_in[i] & 0x30FFF;
        if (!(nw[i] & CU_ATTR_MASK))
            nw[i] |= uint32_t(off) << 8;   // no attribute is the terminal's "off"
    }
    int erase;
    int count = cu_hp_chk_erase_line(t, nw, &erase, row);
    int field_end = -1;   // a blank whose field end was marked without writing it
    for (int i = 0; i < count; i++) {
        uint32_t n = nw[i], o = img[i] & 0x30FFF;
        bool piece = cu_is_piece(n);
        bool inside = fld[i] & F_GR_IN;
        // Two blanks count as equal even if their attributes differ, as long as neither is
        // reversed or underlined.
        if (n == o || (cu_hp_blank_cell(n) && cu_hp_blank_cell(o))) {
            // The byte is right but lies on the wrong side of a line-drawing field, so only the
            // field is opened or closed and the character is not sent again.
            if (piece != inside && n == o) {
                c_goto(t, row, i, 0);
                cu_set_graphic_mode(t, fld, i, piece);
            }
            continue;
        }
        c_goto(t, row, i, 0);
        int attr = int((n >> 8) & 15);
        // The new attribute spreads over img up to the next mark. With "off" as 0 and no later
        // marks, attribute 1 opened at column 10 turns columns 10 to 79 into attribute 1; an
        // unchanged letter at column 15 that should have none then differs and gets the closing
        // mark.
        if (attr != int((o >> 8) & 15) || (o & CU_DB_SECOND)) {
            c_puts(t, cu_td.cf[attr]);
            cu_set_enhanced_mode(t, img, fld, i, attr);
        }
        if (piece != inside)
            cu_set_graphic_mode(t, fld, i, piece);
        // If only the attribute changed, the field mark is enough and the character is not written
        // again. The first blank handled this way with the "off" attribute is remembered in
        // field_end.
        bool resend = (n & 0x300FF) != (o & 0x300FF) || piece != inside;
        if (!resend && attr == off && (n & 0x300FF) == 0x20 && field_end < 0)
            field_end = i;
        if (resend) {
            if (piece) {
                const char *p = cu_td.grafic[(n & 0xFF) - 0x80];
                c_puts(t, p && *p ? p : (n & 0xFF) == 0x88 ? "-" : (n & 0xFF) == 0x89 ? "|" : "+");
                cu_advance(t);
            } else {
                cu_send_char(t, n);
            }
        }
        // Only the character and pair bits are stored, since cu_set_enhanced_mode has already set
        // the attribute bits.
        img[i] = (img[i] & ~0x300FFu) | (n & 0x300FF);
    }
    if (erase >= 0) {
        c_goto(t, row, erase, 0);
        c_puts(t, cu_td.el);
        // The erase wipes the marks to its right, so a field still open in the last kept cell
        // would run on over the blanks. Its attribute and line-drawing state are looked up here,
        // and closing marks are sent at the erase column, where the cursor still stands.
        uint32_t before = erase > 0 ? img[erase - 1] : cu_hp_blank();
        bool gr_before = erase > 0 && (fld[erase - 1] & F_GR_IN);
        for (int i = erase; i < t->width; i++) {
            fld[i] = 0;
            img[i] = cu_hp_blank();
        }
        if (int((before >> 8) & 15) != off) {
            c_puts(t, cu_td.cf[off]);
            fld[erase] |= F_ENH_OFF;
        }
        if (gr_before) {
            c_puts(t, cu_td.gr_off[0]);
            fld[erase] |= F_GR_OFF;
        }
    } else if (field_end >= 0 && t->cursor_row == row && t->cursor_col <= field_end) {
        // The blank closing the field is written once, so that the mark holds.
        c_goto(t, row, field_end, 0);
        cu_send_char(t, CU_BLANK);
    }
}

// Terminals whose attribute changes take a position: each change becomes a
// marker cell holding only the attribute (the cell before a change to an
// attribute, the cell itself for a change back to none).
constexpr uint32_t CU_MARKER = 0x100000;

// Turns attribute changes into cells that can be compared. For cells a b plain, c d reversed and e
// plain, the marker with the attribute replaces b and an empty marker replaces e; the characters
// under the markers are not shown. A line that begins with an attribute has its marker in column
// 0.
void cu_expanded(const uint32_t *in, uint32_t *out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = in[i] & ~CU_ATTR_MASK & 0x3FFFF;
    for (int i = 0; i < n; i++) {
        uint32_t a = in[i] & CU_ATTR_MASK, prev = i > 0 ? in[i - 1] & CU_ATTR_MASK : 0;
        if (a == prev)
            continue;
        int at = a && i > 0 ? i - 1 : i;
        out[at] = CU_MARKER | a;
    }
    // An attribute reaching the last cell is ended there by an empty marker, so it does not run on
    // past the line.
    if (n > 0 && (in[n - 1] & CU_ATTR_MASK))
        out[n - 1] = CU_MARKER;
}

// The marker's attribute string at its position; the string occupies it.
void cu_pos_code_feat(CuTty *t, int row, int col, uint32_t marker)
{
    c_goto(t, row, col, 0);
    cu_put_attr(t, int((marker >> 8) & 15));
    // cu_put_attr has just recorded the attribute as active, but here it belongs to the marker
    // cell, so the record is cleared and no switching-off string follows.
    t->attr_active = 0;
    cu_advance(t);
}

void cu_lref_pos(CuTty *t, int row, const uint32_t *nw, const uint32_t *old)
{
    uint32_t en[CU_IMAGE_COLS], eo[CU_IMAGE_COLS];
    // Both lines are expanded before comparing, because a changed attribute also changes the cell
    // that its marker occupies, which may be the one before it.
    cu_expanded(nw, en, t->width);
    cu_expanded(old, eo, t->width);
    int erase;
    int count = cu_chk_erase_line(t, eo, en, &erase, row);
    bool blanks = true;
    for (int i = 0; i < count; i++) {
        if (en[i] == eo[i]) {
            if (!cu_plain_blank(en[i]))
                blanks = false;
            continue;
        }
        if (en[i] & CU_MARKER) {
            cu_pos_code_feat(t, row, i, en[i]);
            blanks = false;
            continue;
        }
        cu_gr_off(t);
        if (t->cursor_row != row || t->cursor_col != i)
            c_goto(t, row, i, blanks);
        cu_send_char(t, en[i]);
        blanks = true;
    }
    if (erase >= 0) {
        c_goto(t, row, erase, blanks);
        c_puts(t, cu_td.el);
    }
}

// The line update of each kind of terminal, chosen once by init_fpoint:
// the image line (from the first visible column) becomes the new line and
// the difference is sent. Colour bytes travel with it.
struct CuVariant {
    const char *name;
    // The row pointers start at the first visible column, not at column 0 of the image. Of the
    // implementations here, only cu_line_pos looks at cleared.
    void (*line)(CuTty *t, int row, uint32_t *img, uint8_t *ibg, uint8_t *fld,
                 const uint32_t *nw, const uint8_t *nbg, bool cleared);
};

void cu_line_plain(CuTty *t, int row, uint32_t *img, uint8_t *ibg, uint8_t *, const uint32_t *nw,
                   const uint8_t *nbg, bool)
{
    // The old line is saved first, because the image takes the new one before the difference is
    // worked out and sent.
    uint32_t old[CU_IMAGE_COLS];
    uint8_t obg[CU_IMAGE_COLS];
    size_t n = size_t(t->width);
    std::memcpy(old, img, n * sizeof(uint32_t));
    std::memcpy(obg, ibg, n);
    std::memmove(img, nw, n * sizeof(uint32_t));
    std::memmove(ibg, nbg, n);
    cu_lref(t, row, img, old, ibg, obg);
}

void cu_line_pos(CuTty *t, int row, uint32_t *img, uint8_t *ibg, uint8_t *, const uint32_t *nw,
                 const uint8_t *nbg, bool cleared)
{
    uint32_t old[CU_IMAGE_COLS];
    size_t n = size_t(t->width);
    // After a clear the old line is taken as blank without reading the image.
    if (cleared)
        std::fill(old, old + n, CU_BLANK);
    else
        std::memcpy(old, img, n * sizeof(uint32_t));
    std::memmove(img, nw, n * sizeof(uint32_t));
    std::memmove(ibg, nbg, n);
    cu_lref_pos(t, row, img, old);
}

void cu_line_hp(CuTty *t, int row, uint32_t *img, uint8_t *, uint8_t *fld, const uint32_t *nw,
                const uint8_t *, bool)
{
    // The image is not overwritten with the new line here: cu_lref_hp edits it cell by cell, since
    // a field can change cells that were not written. Background colours are not used.
    cu_lref_hp(t, row, img, fld, nw);
}

// The order is fixed: init_fpoint, cu_kind, cu_attr_fields and cu_update_lines pick entries by
// index. The first two share a function, but only the address of the second makes cu_update_lines
// blank cut pairs.
const CuVariant cu_variants[] = {
    {.name = "monochrome", .line = cu_line_plain},
    {.name = "colour", .line = cu_line_plain},
    {.name = "position", .line = cu_line_pos},
    {.name = "field", .line = cu_line_hp},
};
const CuVariant *cu_variant = &cu_variants[0];

// Field terminals and position-taking ones leave no attribute switched on.
bool cu_attr_fields() { return cu_variant == &cu_variants[2] || cu_variant == &cu_variants[3]; }

uint8_t *cu_fields_line(CuTty *t, int row)
{
    // A shared spare row lets callers add t->left without testing whether the terminal keeps field
    // marks.
    static uint8_t none[CU_IMAGE_COLS];
    if (t->image_fields.empty())
        return none;
    return t->image_fields.data() + size_t(row) * CU_IMAGE_COLS;
}

// Ends both kinds of update: attributes off, a pending bell, line drawing off, then the cursor
// placed and shown, and the output flushed last. w is null after a full redraw, which leaves any
// bell request for the window's next update.
void cu_end_update(CuDisplay *d, CuWindow *w)
{
    CuTty *t = d->tty;
    if (t->attr_active && !cu_attr_fields())
        cu_put_attr(t, 0);
    if (w && (w->flags & 0x04)) {
        c_puts(t, cu_td.flash ? cu_td.flash : cu_td.bell);
        w->flags &= ~0x04;
    }
    if (!cu_td.xhp)
        cu_gr_off(t);
    t->gr_mode = 0;
    t->attr_active = 0;
    // The cursor belongs to the topmost window that is not hidden, which need not be the one just
    // updated.
    CuWindow *cur = d->top;
    while (cur && (cur->mode & W_HIDDEN))
        cur = cur->down;
    if (cur) {
        int row = cur->first_row + cur->cur_row;
        // Window positions are image columns, so the view's left edge is taken off: with left at
        // 52, a window at column 50 and its cursor at 10, the screen column is 8. A cursor outside
        // the view is neither moved nor shown.
        int col = cur->first_col + cur->cur_col - t->left;
        if (row >= 0 && row < t->lines && col >= 0 && col < t->width) {
            c_goto(t, row, col, 0);
            if (cur->cursor_wanted)
                _set_cursor(d, 1);
        }
    }
    pr_buffer_flush(t);
}

// Copies a window's visible cells into an image.
void cu_overlay(CuTty *t, CuWindow *w, std::vector<uint32_t> &img, std::vector<uint8_t> &bg)
{
    for (int r = 0; r <= w->last_row; r++) {
        int sr = w->first_row + r;
        if (sr < 0 || sr >= t->lines)
            continue;
        uint32_t *src = cu_line(w, r);
        for (int c = 0; c <= w->last_col; c++) {
            int sc = w->first_col + c;
            // Clipping is against the full 132 columns and not the visible width, so a later shift
            // of the view finds the hidden columns composed too.
            if (sc < 0 || sc >= CU_IMAGE_COLS)
                continue;
            img[size_t(sr) * CU_IMAGE_COLS + size_t(sc)] = src[c];
            bg[size_t(sr) * CU_IMAGE_COLS + size_t(sc)] = uint8_t(w->back & 7);
        }
        // Halves of pairs below whose other half the window covers.
        uint32_t *line = img.data() + size_t(sr) * CU_IMAGE_COLS;
        int fc = w->first_col, lc = w->first_col + w->last_col;
        // A window starting at column 20 that covers the second half of a pair in columns 19 and
        // 20 leaves column 19 as a blank with its attribute kept. The bounds keep both neighbours
        // inside the row.
        if (fc > 0 && fc <= CU_IMAGE_COLS && (line[fc - 1] & CU_DB_FIRST))
            line[fc - 1] = (line[fc - 1] & CU_ATTR_MASK) | CU_BLANK;
        if (lc >= -1 && lc + 1 < CU_IMAGE_COLS && (line[lc + 1] & CU_DB_SECOND))
            line[lc + 1] = (line[lc + 1] & CU_ATTR_MASK) | CU_BLANK;
    }
}

void cu_update_lines(CuDisplay *d, CuWindow *w, const CuVariant *v = cu_variant)
{
    CuTty *t = d->tty;
    // Clips the window to the view. With the view at 52 to 131 and a window covering columns 40 to
    // 99 and beyond, up to 139, skip is 12, first is 52 and count is cut from 88 to 80. A window
    // wholly outside the view gives a count of zero or less and copies nothing.
    int skip = w->first_col < t->left ? t->left - w->first_col : 0;
    int first = w->first_col + skip;             // image column
    int count = w->last_col + 1 - skip;
    if (first + count > t->right)
        count = t->right - first;
    int last_row = std::min(t->lines - 1, w->first_row + w->last_row);
    uint32_t nw[CU_IMAGE_COLS];
    uint8_t nbg[CU_IMAGE_COLS];
    bool halves = v == &cu_variants[1] || v == &cu_variants[2];
    for (int sr = std::max(0, int(w->first_row)); sr <= last_row; sr++) {
        int r = sr - w->first_row;
        CuRange &range = cu_range(w, r);
        // A negative last marks a line without changes. Otherwise the whole visible part of the
        // line is compared, not just the range.
        if (range.last < 0)
            continue;
        uint32_t *line = cu_image_line(t->image, sr);
        uint8_t *bg = t->image_bg.data() + size_t(sr) * CU_IMAGE_COLS;
        // The new line starts as a copy of the image, so cells outside the window compare equal
        // and send nothing.
        std::memcpy(nw, line, sizeof nw);
        std::memcpy(nbg, bg, sizeof nbg);
        uint32_t *src = cu_line(w, r);
        for (int k = 0; k < count; k++) {
            nw[first + k] = src[skip + k];
            nbg[first + k] = uint8_t(w->back & 7);
        }
        if (halves && count > 0) {
            // Halves of a pair cut by the window's edges become blanks.
            if (nw[first] & CU_DB_SECOND)
                nw[first] = (nw[first] & CU_ATTR_MASK) | CU_BLANK;
            int end = first + count - 1;
            if (nw[end] & CU_DB_FIRST)
                nw[end] = (nw[end] & CU_ATTR_MASK) | CU_BLANK;
        }
        v->line(t, sr, line + t->left, bg + t->left, cu_fields_line(t, sr) + t->left,
                nw + t->left, nbg + t->left, false);
        // The line now counts as sent. Lines of the window off the screen are not reached and keep
        // their ranges.
        range.last = -1;
    }
}

// The full-redraw comparison: the visible part of every composed line
// against the terminal image.
void cu_bref(CuDisplay *d, int clear, const CuVariant *v)
{
    CuTty *t = d->tty;
    for (int r = 0; r < t->lines; r++) {
        uint32_t *line = cu_image_line(t->image, r);
        uint32_t *comp = cu_image_line(t->composed, r);
        uint8_t *bg = t->image_bg.data() + size_t(r) * CU_IMAGE_COLS;
        uint8_t *cbg = t->composed_bg.data() + size_t(r) * CU_IMAGE_COLS;
        v->line(t, r, line + t->left, bg + t->left, cu_fields_line(t, r) + t->left,
                comp + t->left, cbg + t->left, clear != 0);
    }
}

// The first kind serves monochrome and field terminals alike.
const CuVariant *cu_kind(int n)
{
    if (n == 2)
        return &cu_variants[1];
    if (n == 3)
        return &cu_variants[2];
    return cu_td.xhp ? &cu_variants[3] : &cu_variants[0];
}

// Picks the view, 0 or 52, for an 80-column terminal; 52 shows columns 52 to 131. It must run
// before the lines are clipped, because cu_update_lines uses the view's edges.
void cu_shift_for(CuDisplay *d, CuWindow *w)
{
    CuTty *t = d->tty;
    if (t->width != 80)
        return;
    int left = t->left;
    if (w->first_col + w->last_col > t->width - 1) {
        if (w->first_col > 51) {
            left = 52;
        } else {
            // A window crossing both views moves the view only when the cursor would fall outside
            // it. With left at 0 and the cursor in image column 90 the view goes to 52, and the
            // cursor shows in column 38; later, at column 10, it is at -42 and the view goes back
            // to 0.
            int col = w->first_col + w->cur_col - t->left;
            if (col < 0 || col >= t->width)
                left = left ? 0 : 52;
        }
    } else {
        left = 0;
    }
    if (left != t->left)
        wref_start(d, left);
}

}  // namespace

// Reads cu_td, so it must run once the terminal description is in place. The order decides when
// several features are present: colour comes before position, and position before fields.
void init_fpoint()
{
    cu_variant = cu_colour()   ? &cu_variants[1]
                 : cu_td.cf_pos ? &cu_variants[2]
                 : cu_td.xhp    ? &cu_variants[3]
                                : &cu_variants[0];
}

// The window updates, status-line updates and full-redraw comparisons of
// each terminal kind; the library's own refreshes use the kind chosen by
// init_fpoint. The callers switch the cursor and flush.
void update1(CuDisplay *d, CuWindow *w) { cu_update_lines(d, w, cu_kind(1)); }
void update2(CuDisplay *d, CuWindow *w) { cu_update_lines(d, w, cu_kind(2)); }
void update3(CuDisplay *d, CuWindow *w) { cu_update_lines(d, w, cu_kind(3)); }
void update1_status(CuDisplay *d, CuWindow *w) { update1(d, w); }
void update2_status(CuDisplay *d, CuWindow *w) { update2(d, w); }
void update3_status(CuDisplay *d, CuWindow *w) { update3(d, w); }
void bref1(CuDisplay *d, int clear) { cu_bref(d, clear, cu_kind(1)); }
void bref2(CuDisplay *d, int clear) { cu_bref(d, clear, cu_kind(2)); }
void bref3(CuDisplay *d, int clear) { cu_bref(d, clear, cu_kind(3)); }

int hp_chk_erase_line(CuDisplay *d, const uint32_t *nw, int *erase, int row)
{
    return cu_hp_chk_erase_line(d->tty, nw, erase, row);
}

void lref3(CuDisplay *d, int row, const uint32_t *nw, const uint32_t *old)
{
    cu_lref_pos(d->tty, row, nw, old);
}

void lref_hp(CuDisplay *d, int row, uint32_t *old, const uint32_t *nw)
{
    // old starts at the first visible column, so the field marks must be offset by t->left to stay
    // in step with it.
    cu_lref_hp(d->tty, row, old, cu_fields_line(d->tty, row) + d->tty->left, nw);
}

void expanded(const uint32_t *line, uint32_t *out, int count) { cu_expanded(line, out, count); }

void set_enhanced_mode(CuTty *t, uint32_t *line, uint8_t *fields, int column, int attribute)
{
    cu_set_enhanced_mode(t, line, fields, column, attribute);
}

void set_graphic_mode(CuTty *t, uint8_t *fields, int column, int on)
{
    cu_set_graphic_mode(t, fields, column, on != 0);
}

void pos_code_feat(CuTty *t, int row, int column, uint32_t marker)
{
    cu_pos_code_feat(t, row, column, marker);
}

int chk_erase_line(CuDisplay *d, const uint32_t *old, const uint32_t *nw, int *erase, int row)
{
    return cu_chk_erase_line(d->tty, old, nw, erase, row);
}

int chk_erase_line2(CuDisplay *d, const uint32_t *old, const uint32_t *nw, int *erase, int row)
{
    return cu_chk_erase_line(d->tty, old, nw, erase, row);
}

void lref1(CuDisplay *d, int row, const uint32_t *nw, const uint32_t *old)
{
    // Both sides get the same zero background, so backgrounds never count as a difference here.
    static const uint8_t black[CU_IMAGE_COLS] = {};
    cu_lref(d->tty, row, nw, old, black, black);
}

void lref2(CuDisplay *d, int row, const uint32_t *nw, const uint32_t *old, const uint8_t *nbg,
           const uint8_t *obg)
{
    cu_lref(d->tty, row, nw, old, nbg, obg);
}

void c_puts(CuTty *t, const char *s)
{
    // A feature missing from the description is a null string, and callers rely on that sending
    // nothing. Strings built with parameters go through c_nputs with their length instead, since
    // strlen would stop at a zero byte.
    if (s)
        tty_put(t, s, std::strlen(s));
}

void c_nputs(CuTty *t, const char *bytes, size_t n) { tty_put(t, bytes, n); }

void pr_buffer_flush(CuTty *t) { tty_flush(t); }

// Works out a row part and a column part separately, each against the cost in bytes of the
// absolute motion cup, and sends whichever is shorter in the end. blanks says the cells being
// crossed are plain blanks and may be overwritten with spaces.
void c_goto(CuTty *t, int row, int col, int blanks)
{
    // In colour, spaces would take on the current colours, so they are not used as motion.
    if (cu_colour())
        blanks = 0;
    if (cu_td.vt100 && t->cursor_col >= t->width) {
        // Leaving the pending position past the last column: terminals
        // disagree on where a back space lands, so unless the description
        // says so, a carriage return takes the cursor to a known column.
        if (cu_td.disp_vt100 > 0 && cu_td.cub1) {
            c_puts(t, cu_td.cub1);
            t->cursor_col = t->width - cu_td.disp_vt100;
        } else {
            c_puts(t, "\r");
            t->cursor_col = 0;
        }
    }
    int dr = row - t->cursor_row, dc = col - t->cursor_col;
    if (dr == 0 && dc == 0)
        return;
    // The target is recorded before anything is sent; dr and dc already hold the distance for the
    // code below.
    t->cursor_row = row;
    t->cursor_col = col;
    CuOutput out;
    std::string cup;
    // Without cup the limit is set so high that other motions the description offers can win.
    int cup_cost = 9999;
    if (cu_td.cup) {
        execparm(cu_td.cup, &out, row, col);
        cup.assign(out.bytes, size_t(out.length));
        cup_cost = int(cup.size());
    }
    auto repeat = [](const char *s, int n, std::string *into) {
        into->clear();
        for (int i = 0; i < n && into->size() <= 256; i++)
            into->append(s);
        // A run that grows past 256 bytes is refused, so a long motion made of single steps cannot
        // grow without limit.
        return into->size() <= 256;
    };
    // Row part.
    std::string row_seq;
    bool row_found = false;
    if (dr != 0) {
        int best = cup_cost;
        auto consider = [&](const char *cap, long p, bool tie) {
            if (!cap)
                return;
            execparm(cap, &out, p);
            int cost = out.length;
            // best starts at the cost of cup, so a row motion no shorter than the full absolute
            // one is not taken.
            if (cost < best || (tie && cost <= best)) {
                best = cost;
                row_seq.assign(out.bytes, size_t(out.length));
                row_found = true;
            }
        };
        consider(cu_td.ladr, row, false);
        consider(dr < 0 ? cu_td.cuu : cu_td.cud, dr < 0 ? -dr : dr, false);
        const char *one = dr < 0 ? cu_td.cuu1 : cu_td.cud1;
        int n = dr < 0 ? -dr : dr;
        std::string rep;
        // Repeated single steps are also taken on a tie. The test n <= best avoids building a run
        // that must cost more, as each step takes at least one byte.
        if (one && n <= best && repeat(one, n, &rep) && int(rep.size()) <= best) {
            best = int(rep.size());
            row_seq = rep;
            row_found = true;
        }
        // No row motion is as cheap as cup, so cup does both row and column.
        if (!row_found) {
            c_nputs(t, cup.data(), cup.size());
            return;
        }
        if (dc == 0) {
            c_nputs(t, row_seq.data(), row_seq.size());
            return;
        }
    }
    // Column part.
    std::string col_seq;
    bool col_found = false;
    int best = cup_cost;
    auto take = [&](const std::string &s, bool tie) {
        int cost = int(s.size());
        if (cost < best || (tie && cost <= best)) {
            best = cost;
            col_seq = s;
            col_found = true;
        }
    };
    if (cu_td.cadr) {
        execparm(cu_td.cadr, &out, col);
        take(std::string(out.bytes, size_t(out.length)), false);
    }
    std::string rep;
    if (dc < 0) {
        if (cu_td.cub) {
            execparm(cu_td.cub, &out, -dc);
            take(std::string(out.bytes, size_t(out.length)), false);
        }
        if (cu_td.cub1 && -dc <= best && repeat(cu_td.cub1, -dc, &rep))
            take(rep, true);
        // Going back to the line start and stepping right can beat stepping left. For column 0 no
        // steps are needed and the motion is a single carriage return.
        if (cu_td.cuf1 && col <= best && repeat(cu_td.cuf1, col, &rep))
            take("\r" + rep, true);
    } else {
        if (cu_td.cuf) {
            execparm(cu_td.cuf, &out, dc);
            take(std::string(out.bytes, size_t(out.length)), false);
        }
        // With a 6-byte cup, 3 columns to the right over blanks and a 4-byte cuf, best falls to 4
        // and then three spaces win with 3 bytes. cuf1 comes last and takes the place of the
        // spaces if it costs the same.
        if (dc <= best) {
            if (blanks)
                take(std::string(size_t(dc), ' '), true);
            if (cu_td.cuf1 && repeat(cu_td.cuf1, dc, &rep))
                take(rep, true);
        }
    }
    if (!col_found) {
        c_nputs(t, cup.data(), cup.size());
        return;
    }
    if (dr == 0) {
        c_nputs(t, col_seq.data(), col_seq.size());
        return;
    }
    // Each part alone was no dearer than cup, but together they may be: 3 bytes for the row and 4
    // for the column lose to a 6-byte cup.
    if (!cu_td.cup || int(row_seq.size() + col_seq.size()) < cup_cost) {
        c_nputs(t, row_seq.data(), row_seq.size());
        c_nputs(t, col_seq.data(), col_seq.size());
    } else {
        c_nputs(t, cup.data(), cup.size());
    }
}

int wrefresh(CuWindow *w)
{
    if (w == nullptr || (w->mode & W_HIDDEN))
        return 0;
    CuDisplay *d = w->display;
    CuTty *t = d->tty;
    // A display in the background sends nothing by itself. With D_RAISE it is brought forward and
    // rebuilt; otherwise the window only becomes current and its changed lines stay marked.
    if (!(d->mode & D_FOREGROUND)) {
        if (d->mode & D_RAISE) {
            put_display_on_foreground(d);
            make_curr_window(w, 1);
            _wrebuild(d, 0);
        } else {
            make_curr_window(w, 1);
        }
        return 0;
    }
    // The change ranges are left as they are, so the lines are still due when the terminal is
    // usable again.
    if (t->mode & (TTY_DISABLED | TTY_SUSPENDED))
        return 0;
    // Hidden while cells are written; cu_end_update shows it again if the top window wants it.
    _set_cursor(d, 0);
    if (t->check_cols)
        look_for_col_change(d);
    if (!(w->mode & W_STATUS) && d->top != w && !make_curr_window(w, 1)) {
        _wrebuild(d, 0);
        return 0;
    }
    // A full redraw was requested earlier and covers this window too; the value 2 also asks for
    // the screen to be cleared. Status windows skip this step and the raising above.
    if (!(w->mode & W_STATUS) && t->redraw) {
        _wrebuild(d, t->redraw == 2);
        return 0;
    }
    // This may itself redraw everything through wref_start. The redraw resets the change ranges,
    // so the line update that follows finds nothing left to send.
    cu_shift_for(d, w);
    cu_update_lines(d, w);
    cu_end_update(d, w);
    return 0;
}

int doupdate(CuWindow *w) { return wrefresh(w); }

void delayed_wrebuild(CuDisplay *d, int how)
{
    // Requests only grow, so a pending 2 is not weakened by a later 1. The next wrefresh of a
    // window without W_STATUS, or check_rebuild, carries the request out.
    if (d && (d->mode & D_FOREGROUND) && how > d->tty->redraw)
        d->tty->redraw = how;
}

void base_overlay(CuDisplay *d, CuWindow *w)
{
    bool margin = w->mode & W_MARGIN;
    if (margin)
        wdel_marge(w);
    cu_overlay(d->tty, w, d->tty->composed, d->tty->composed_bg);
    if (margin)
        wmake_marge(w);
}

void base_redraw(CuDisplay *d)
{
    CuTty *t = d->tty;
    // Windows below one that covers the whole screen are not drawn.
    CuWindow *from = nullptr;
    for (CuWindow *w = d->top; w; w = w->down)
        if (!(w->mode & W_HIDDEN) && w->first_col == 0 && w->first_col + w->last_col >= 131 &&
            w->first_row <= 0 && w->first_row + w->last_row >= t->lines - 1) {
            // The search goes from the top down, so this is the topmost window covering the
            // screen, and whatever lies below it cannot show.
            from = w;
            break;
        }
    std::fill(t->composed.begin(), t->composed.end(), CU_BLANK);
    std::fill(t->composed_bg.begin(), t->composed_bg.end(), uint8_t(0));
    // Windows are painted upwards from there, each over the cells of those beneath it.
    for (CuWindow *w = from ? from : d->bottom; w; w = w->up)
        if (!(w->mode & W_HIDDEN))
            base_overlay(d, w);
    // Shifted by 52, a pair split by the view's left edge shows as blanks.
    if (t->left == 52)
        for (int r = 0; r < t->lines; r++) {
            uint32_t *line = cu_image_line(t->composed, r);
            if (line[52] & CU_DB_SECOND) {
                line[51] = (line[51] & CU_ATTR_MASK) | CU_BLANK;
                line[52] = (line[52] & CU_ATTR_MASK) | CU_BLANK;
            }
        }
}

void base_refresh(CuDisplay *d, int clear)
{
    _set_cursor(d, 0);
    cu_bref(d, clear, cu_variant);
    // The comparison has brought the screen up to date with all the windows, so their separate
    // change marks are dropped. Otherwise the next update would compare those lines again.
    for (CuWindow *w = d->top; w; w = w->down)
        for (int i = 0; i <= w->last_row; i++)
            cu_range(w, i).last = -1;
    cu_end_update(d, nullptr);
}

int _wrebuild(CuDisplay *d, int clear)
{
    if (d == nullptr || !(d->mode & D_FOREGROUND))
        return 0;
    CuTty *t = d->tty;
    if (t->mode & (TTY_DISABLED | TTY_SUSPENDED))
        return 0;
    // Cleared before the work, so the request is not carried out a second time.
    t->redraw = 0;
    if (d->top == nullptr)
        return 0;
    base_redraw(d);
    // A change of width runs a nested _wrebuild through _change_cols. It does not go on for ever,
    // because look_for_col_change resets check_cols before doing anything else.
    if (t->check_cols)
        look_for_col_change(d);
    if (clear)
        wclear_screen(d);
    base_refresh(d, clear);
    return 0;
}

void rebuild_all(int clear)
{
    // tty_hash_next takes no argument, so the position of the walk is shared: nothing called in
    // the loop may start another walk.
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next())
        if (t->current_display)
            _wrebuild(t->current_display, clear);
}

void check_rebuild()
{
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next())
        if (t->redraw && t->current_display)
            _wrebuild(t->current_display, 0);
}

int wclear_screen(CuDisplay *d)
{
    if (!(d->mode & D_FOREGROUND))
        return 0;
    CuTty *t = d->tty;
    // Colours and attributes go back to their defaults first, so the cleared screen does not take
    // on those of the last window.
    if (cu_colour())
        cu_set_colours(t, 7, 0);
    if (t->attr_active)
        cu_put_attr(t, 0);
    cu_gr_off(t);
    c_puts(t, cu_td.clear);
    pr_buffer_flush(t);
    t->cursor_row = t->cursor_col = 0;
    uint32_t blank = cu_td.xhp ? cu_hp_blank() : CU_BLANK;
    // Only the columns of the current view are blanked, as the terminal shows no others. Field
    // marks go as well, because a mark left behind would wrongly bound the fields opened later.
    for (int r = 0; r < t->lines; r++) {
        uint32_t *line = cu_image_line(t->image, r);
        for (int c = t->left; c < t->left + t->width; c++)
            line[c] = blank;
        if (!t->image_fields.empty())
            std::memset(cu_fields_line(t, r) + t->left, 0, size_t(t->width));
        std::memset(t->image_bg.data() + size_t(r) * CU_IMAGE_COLS + size_t(t->left), 0,
                    size_t(t->width));
    }
    return 0;
}

int whome(CuDisplay *d)
{
    if (!(d->mode & D_FOREGROUND))
        return 0;
    c_puts(d->tty, cu_td.home);
    d->tty->cursor_row = d->tty->cursor_col = 0;
    pr_buffer_flush(d->tty);
    return 0;
}

int look_for_col_change(CuDisplay *d)
{
    CuTty *t = d->tty;
    t->check_cols = 0;
    bool wide = false;
    // The marker is the library's own window at column 80 and must not count as a reason to switch
    // to 132 columns.
    for (CuWindow *w = d->top; w; w = w->down)
        if (!(w->mode & W_HIDDEN) && w != d->marker && w->first_col + w->last_col > 80)
            wide = true;
    if (wide && t->width == 80)
        return _change_cols(d, 132, 2);
    if (!wide && t->width == 132)
        return _change_cols(d, 80, 2);
    return 0;
}

// flags bit 1 asks for the screen to be cleared, bit 2 for a redraw afterwards.
int _change_cols(CuDisplay *d, int cols, int flags)
{
    if (!(d->mode & D_FOREGROUND) || (cols != 80 && cols != 132))
        return 0;
    CuTty *t = d->tty;
    const char *set = cols == 132 ? cu_td.set132 : cu_td.set80;
    if (t->width == cols || !set)
        return 0;   // the terminal cannot switch: wide windows are shifted
    // nclrwc means the switch leaves the screen contents alone. Where it does not, and on field
    // terminals, screen and image are cleared together while the old width still applies.
    if ((flags & 1) || !cu_td.nclrwc || cu_td.xhp)
        wclear_screen(d);
    c_puts(t, set);
    pr_buffer_flush(t);
    // Holds back further output for half a second after the switch to 132 columns; the flush
    // before it makes sure the switch is not what waits.
    if (cols == 132)
        usleep(500000);
    t->width = cols;
    t->left = 0;
    t->right = cols;
    // The switch itself lost the screen, so it is rebuilt with a clear at the new width, even if
    // flag 2 was not given.
    if (!cu_td.nclrwc && !(flags & 1)) {
        t->check_cols = 0;
        return _wrebuild(d, 1);
    }
    // What the new columns show is not known. A cell of 0 equals no real cell, not even a blank,
    // so the next comparison sends or erases all of them.
    if (cols == 132)
        for (int r = 0; r < t->lines; r++)
            for (int c = 80; c < 132; c++) {
                t->image[size_t(r) * CU_IMAGE_COLS + size_t(c)] = 0;
                t->image_bg[size_t(r) * CU_IMAGE_COLS + size_t(c)] = 0;
            }
    if (flags & 2) {
        t->check_cols = 0;
        return _wrebuild(d, flags & 1);
    }
    return 0;
}

int wref_start(CuDisplay *d, int left)
{
    CuTty *t = d->tty;
    if (!(d->mode & D_FOREGROUND) || t->width != 80 || left == t->left)
        return 0;
    // The terminal still shows the old view: move it to the new view's
    // columns of the image so that the redraw compares against the screen.
    int old_left = t->left;
    for (int r = 0; r < t->lines; r++) {
        uint32_t line[CU_IMAGE_COLS];
        uint8_t bg[CU_IMAGE_COLS];
        uint32_t *img = cu_image_line(t->image, r);
        uint8_t *ibg = t->image_bg.data() + size_t(r) * CU_IMAGE_COLS;
        // The copy goes through a buffer because the views overlap: columns 0 to 79 and 52 to 131
        // share 52 to 79.
        std::memcpy(line, img + old_left, size_t(t->width) * sizeof(uint32_t));
        std::memcpy(bg, ibg + old_left, size_t(t->width));
        std::memcpy(img + left, line, size_t(t->width) * sizeof(uint32_t));
        std::memcpy(ibg + left, bg, size_t(t->width));
    }
    t->left = left;
    t->right = left + t->width;
    // Remembered before the marker window is made, so that the window that was on top can be made
    // current again afterwards.
    CuWindow *current = d->top;
    if (left == 0) {
        if (d->marker)
            d->marker->mode |= W_HIDDEN;
    } else if (d->marker) {
        d->marker->mode &= ~W_HIDDEN;
    } else if (CuWindow *m = __newwin(d, 1, 1, t->lines - 1, 80, 7, 0)) {
        // Column 80 shows at screen column 28 while the view is shifted.
        m->attr = 0x7400;
        waddch(m, '^');
        d->marker = m;
        if (current)
            make_curr_window(current, 0);
    }
    // Keeps the redraw below from starting a change of width in the middle of the shift.
    t->check_cols = 0;
    return _wrebuild(d, 0);
}

int _set_cursor(CuDisplay *d, int on)
{
    // The wish is kept for a background display as well, though nothing is sent for it.
    // cursor_shown belongs to the terminal, so the strings go out only on a real change. The
    // return value is the earlier wish, for a caller to restore.
    int was = d->cursor_wanted;
    d->cursor_wanted = on;
    if (!(d->mode & D_FOREGROUND))
        return was;
    CuTty *t = d->tty;
    if (on && !t->cursor_shown) {
        c_puts(t, cu_td.cu_on);
        t->cursor_shown = 1;
    } else if (!on && t->cursor_shown) {
        c_puts(t, cu_td.cu_off);
        t->cursor_shown = 0;
    }
    return was;
}

int _on_cursor(CuDisplay *d) { return _set_cursor(d, 1); }
int _off_cursor(CuDisplay *d) { return _set_cursor(d, 0); }

int wcursor(CuWindow *w, int on)
{
    // Kept per window and applied by cu_end_update when the window is the topmost visible one; for
    // the current top window it also takes effect at once.
    w->cursor_wanted = on;
    if (w->display->top == w)
        _set_cursor(w->display, on);
    return 0;
}
