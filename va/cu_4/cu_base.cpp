// Screen images kept apart from a terminal: line pointers into one cell
// block, so that scrolling a region rotates pointers instead of moving
// cells; field bytes on field terminals and background colour bytes with
// colour support travel with their line.
#include <algorithm>
#include <cstdio>

#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_win.h"

namespace {

// Asked when an image is allocated; later code tests whether the colour arrays are empty, so a
// changed setting reaches an existing image only when it is allocated again.
bool cu_base_colour() { return cu_td.col_sep || cu_td.col_cf; }

// Puts the lines back in storage order: with 80 columns, row 2 starts at cell 160. The pointers
// are raw, so this must run after the vectors have their final size.
void cu_base_point(CuBase *b, int lines, int cols)
{
    b->lines.resize(size_t(lines));
    for (int r = 0; r < lines; r++)
        b->lines[size_t(r)] = b->cells.data() + size_t(r) * size_t(cols);
    // Without field bytes the pointer vector stays empty too, and that emptiness is the test the
    // other functions use.
    b->field_lines.assign(b->fields.empty() ? 0 : size_t(lines), nullptr);
    for (size_t r = 0; r < b->field_lines.size(); r++)
        b->field_lines[r] = b->fields.data() + r * size_t(cols);
    b->colour_lines.assign(b->colours.empty() ? 0 : size_t(lines), nullptr);
    for (size_t r = 0; r < b->colour_lines.size(); r++)
        b->colour_lines[r] = b->colours.data() + r * size_t(cols);
}

// Writes through the line pointer, so it hits the right cells after a scroll. The row is not
// checked here; callers pass a valid one.
void cu_base_blank_line(CuBase *b, int row)
{
    int cols = b->last_col + 1;
    std::fill(b->lines[size_t(row)], b->lines[size_t(row)] + cols, b->blank);
    if (!b->field_lines.empty())
        std::fill(b->field_lines[size_t(row)], b->field_lines[size_t(row)] + cols, uint8_t(0));
    if (!b->colour_lines.empty())
        std::fill(b->colour_lines[size_t(row)], b->colour_lines[size_t(row)] + cols, uint8_t(0));
}

// Moves one step, with bottom inclusive. For A B C D with top 1 and bottom 3, up gives A C D B and
// down gives A D B C.
template <typename T>
void cu_rotate(std::vector<T> &v, int top, int bottom, bool up)
{
    // Field and colour pointers may be absent, and an iterator offset into an empty vector would
    // be invalid.
    if (v.empty())
        return;
    auto first = v.begin() + top, last = v.begin() + bottom + 1;
    if (up)
        std::rotate(first, first + 1, last);
    else
        std::rotate(first, last - 1, last);
}

bool cu_base_rows(const CuBase *b, int top, int bottom)
{
    return top >= 0 && top <= bottom && bottom < int(b->lines.size());
}

}  // namespace

// Returns -1 before touching the image if a size is out of range. The limit of 0x7FFF keeps the
// last row and column within int16_t.
int alloc_base(CuBase *image, int lines, int columns, uint32_t fill)
{
    if (image == nullptr || lines <= 0 || columns <= 0 || lines > 0x7FFF || columns > 0x7FFF)
        return -1;
    size_t n = size_t(lines) * size_t(columns);
    image->blank = fill;
    image->cells.assign(n, fill);
    image->fields.assign(cu_td.xhp ? n : 0, 0);
    image->colours.assign(cu_base_colour() ? n : 0, 0);
    image->cursor_row = image->cursor_col = 0;
    image->last_row = int16_t(lines - 1);
    image->last_col = int16_t(columns - 1);
    // Must follow the assigns above, which may move the storage and leave earlier line pointers
    // dangling.
    cu_base_point(image, lines, columns);
    return 0;
}

// Resets the contents only; the CuBase object itself stays with the caller.
void free_base(CuBase *image)
{
    if (image)
        *image = CuBase{};
}

void clear_base(CuBase *image)
{
    for (size_t r = 0; image && r < image->lines.size(); r++)
        cu_base_blank_line(image, int(r));
}

// A position outside the image is ignored without a report.
void blank_base(CuBase *image, int row, int col)
{
    if (image == nullptr || row < 0 || row >= int(image->lines.size()) || col < 0 ||
        col > image->last_col)
        return;
    image->lines[size_t(row)][col] = image->blank;
    if (!image->field_lines.empty())
        image->field_lines[size_t(row)][col] = 0;
    if (!image->colour_lines.empty())
        image->colour_lines[size_t(row)][col] = 0;
}

// Builds a second image and replaces the old one only on success, so -1 leaves the old image as it
// was. The final move has to hand over the storage itself, because the line pointers refer to it.
int base_resize(CuBase *image, int lines, int columns)
{
    if (image == nullptr)
        return -1;
    CuBase fresh;
    fresh.blank = image->blank;
    if (alloc_base(&fresh, lines, columns, image->blank) < 0)
        return -1;
    // Only the common top left part is kept: going from 24x80 to 30x60 copies 24 rows of 60 cells
    // and leaves six blank rows.
    int rows = std::min(lines, int(image->lines.size()));
    int cols = std::min(columns, image->last_col + 1);
    for (int r = 0; r < rows; r++) {
        std::copy(image->lines[size_t(r)], image->lines[size_t(r)] + cols, fresh.lines[size_t(r)]);
        // The setting may have changed since the old image was allocated, so both sides must have
        // field bytes.
        if (!image->field_lines.empty() && !fresh.field_lines.empty())
            std::copy(image->field_lines[size_t(r)], image->field_lines[size_t(r)] + cols,
                      fresh.field_lines[size_t(r)]);
        if (!image->colour_lines.empty() && !fresh.colour_lines.empty())
            std::copy(image->colour_lines[size_t(r)], image->colour_lines[size_t(r)] + cols,
                      fresh.colour_lines[size_t(r)]);
    }
    // A cursor outside the new size moves to the edge: column 79 becomes 59 in a 60 column image.
    fresh.cursor_row = std::min<int16_t>(image->cursor_row, fresh.last_row);
    fresh.cursor_col = std::min<int16_t>(image->cursor_col, fresh.last_col);
    *image = std::move(fresh);
    return 0;
}

// The three pointer arrays rotate together, or lines would lose their own field and colour bytes.
void base_scroll_up(CuBase *image, int top, int bottom)
{
    if (image == nullptr || !cu_base_rows(image, top, bottom))
        return;
    cu_rotate(image->lines, top, bottom, true);
    cu_rotate(image->field_lines, top, bottom, true);
    cu_rotate(image->colour_lines, top, bottom, true);
    // After the rotation the bottom pointer refers to the storage of the former top line, so
    // blanking must come last.
    cu_base_blank_line(image, bottom);
}

void base_scroll_down(CuBase *image, int top, int bottom)
{
    if (image == nullptr || !cu_base_rows(image, top, bottom))
        return;
    cu_rotate(image->lines, top, bottom, false);
    cu_rotate(image->field_lines, top, bottom, false);
    cu_rotate(image->colour_lines, top, bottom, false);
    cu_base_blank_line(image, top);
}

// Moves the rectangle by one line; count is its height, not a distance. Cells are copied because a
// line pointer can only move a full line.
void base_scroll_area_up(CuBase *image, int count, int width, int top, int col)
{
    // The rectangle is cut to the image.
    if (image == nullptr || count <= 0 || width <= 0 || top < 0 || col < 0)
        return;
    // last is inclusive, end below is exclusive. With 24 lines, top 20 and count 10 give last 23.
    int last = std::min(top + count - 1, int(image->lines.size()) - 1);
    int end = std::min(col + width, image->last_col + 1);
    if (top > last || col >= end)
        return;
    // Going downwards reads each row before it is overwritten.
    for (int r = top; r < last; r++) {
        std::copy(image->lines[size_t(r + 1)] + col, image->lines[size_t(r + 1)] + end,
                  image->lines[size_t(r)] + col);
        if (!image->field_lines.empty())
            std::copy(image->field_lines[size_t(r + 1)] + col,
                      image->field_lines[size_t(r + 1)] + end, image->field_lines[size_t(r)] + col);
        if (!image->colour_lines.empty())
            std::copy(image->colour_lines[size_t(r + 1)] + col,
                      image->colour_lines[size_t(r + 1)] + end,
                      image->colour_lines[size_t(r)] + col);
    }
    for (int c = col; c < end; c++)
        blank_base(image, last, c);
}

void base_dump(const CuBase *image, const char *title)
{
    if (image == nullptr)
        return;
    const char *name = title ? title : "";
    int cols = image->last_col + 1;
    // head is a format with one %s for the title; cell returns the character to print for a
    // position.
    auto part = [&](const char *head, auto cell) {
        fprintf(stderr, head, name);
        for (size_t r = 0; r < image->lines.size(); r++) {
            for (int c = 0; c < cols; c++)
                fputc(cell(r, c), stderr);
            fputc('\n', stderr);
        }
    };
    // A cell of 0x3241 shows as A here, 2 in the Cf dump and 3 in the foreground dump.
    part("%s - Text dump\n", [&](size_t r, int c) {
        int ch = int(image->lines[r][c] & 0xFF);
        return ch >= 0x20 && ch < 0x7F ? ch : '.';
    });
    part("%s - Cf dump\n", [&](size_t r, int c) {
        return "0123456789ABCDEF"[(image->lines[r][c] >> 8) & 15];
    });
    if (!image->colour_lines.empty()) {
        part("%s - Foreground color dump\n",
             [&](size_t r, int c) { return '0' + int((image->lines[r][c] >> 12) & 7); });
        part("%s - Background color dump\n",
             [&](size_t r, int c) { return '0' + int(image->colour_lines[r][c] & 7); });
    }
    fprintf(stderr, "%s - END OF BASE DUMP ----------------------\n", name);
}

// Addresses out of ascending order show which lines have been rotated by scrolling.
void print_line_ptrs(const CuBase *image, const char *title)
{
    if (image == nullptr)
        return;
    fprintf(stderr, "*** base line pointers : %s\n", title ? title : "");
    for (size_t r = 0; r < image->lines.size(); r++)
        fprintf(stderr, "_lines[%02d] = %p\n", int(r), static_cast<void *>(image->lines[r]));
}

// Rows are 132 bytes apart whatever the terminal's width, so image_fields must hold lines times
// 132 bytes.
void dump_fields(CuTty *t)
{
    if (t == nullptr || !cu_td.xhp || t->image_fields.empty())
        return;
    fprintf(stderr, "*** FIELDS : %dx%d\n", int(t->lines), 132);
    fprintf(stderr, "START_ENHANCEMENT  : %03o %c\n", 1, 'A');
    fprintf(stderr, "END_ENHANCEMENT    : %03o %c\n", 2, 'B');
    fprintf(stderr, "START_GRAPHIC_FIELD: %03o %c\n", 4, 'D');
    fprintf(stderr, "END_GRAPHIC_FIELD  : %03o %c\n", 8, 'H');
    fprintf(stderr, "GRAPHIC_FIELD      : %03o %c\n", 16, 'P');
    for (int r = 0; r < t->lines; r++) {
        const uint8_t *line = t->image_fields.data() + size_t(r) * 132;
        // Adding 64 makes the flag bits printable: 0 gives @, 1 gives A, and 1 with 16 gives Q.
        for (int c = 0; c < 132; c++)
            fputc(line[c] + 64, stderr);
        fputc('\n', stderr);
    }
}
