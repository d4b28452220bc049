// Debug printing of row buffers (see dbc_rowprint.h).
//
// Every printer builds its text in a std::string and copies it out at the
// end, so that a long row is cut at the caller's buffer and never written
// past it; values are read with memcpy (row offsets carry no alignment).
#include "lib/dbc/dbc_rowprint.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/qpd/qpd.h"

namespace {

// Turns row buffers into readable text for debugging. The entry points pick the columns, in offset
// order for a whole row or in list order for a given list, and rowprint_column breaks a combined
// column into its parts and an array into its elements. rowprint_element then formats one value by
// its column type into a growing string, which goes to standard error or, through rowprint_give,
// cut to size into the caller's buffer. Nothing is kept between calls.
int32_t rowprint_be(const unsigned char *p, int bytes)
{
    uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | p[i];
    // The cast to int16_t brings the sign back: the bytes FF FE give 65534 in v and -2 as the
    // result.
    if (bytes == 2) return int16_t(uint16_t(v));
    return int32_t(v);
}

// p points at the element itself, not at the row. A string is printed at its full stored width
// between quotes, since it need not end in a zero byte.
void rowprint_element(const DdColumn *c, const unsigned char *p, std::string &out)
{
    char text[64];
    // An array's length covers its elements together: length 20 with 4 elements gives 5 bytes for
    // one.
    int size = c->elements > 1 ? c->length / c->elements : c->length;
    switch (c->type) {
    case DD_BYTE:
    case DD_ENUM:
        std::snprintf(text, sizeof text, "%d ", int(p[0]));
        break;
    case DD_INT:
        std::snprintf(text, sizeof text, "%d ", rowprint_be(p, 2));
        break;
    case DD_LONG:
    case DD_TIME:
    case DD_UTC:
    case DD_LONG2:
    case DD_SET:
        std::snprintf(text, sizeof text, "%d ", rowprint_be(p, 4));
        break;
    case DD_FLOAT: {
        float f;
        std::memcpy(&f, p, sizeof f);
        std::snprintf(text, sizeof text, "%f ", double(f));
        break;
    }
    case DD_DOUBLE: {
        double d;
        std::memcpy(&d, p, sizeof d);
        out += std::to_string(d) + " ";   // "%f " without a bound on the width
        return;
    }
    case DD_STRING:
    case DD_MBSTRING:
        out += "'";
        out.append(reinterpret_cast<const char *>(p), size_t(size));
        out += "' ";
        return;
    case DD_DATE: {
        char date[16];
        format_date(rowprint_be(p, 4), "MMDDYYYY ", date);
        out += date;
        return;
    }
    default:
        return;
    }
    out += text;
}

// Calls itself on the parts of a combined column, which read from the same row at their own
// offsets. A null column adds nothing.
void rowprint_column(const DdColumn *c, const unsigned char *row, std::string &out)
{
    if (!c) return;
    if (c->type == DD_COMBINED || (c->flags & DD_F_INDEX)) {
        for (DdColumn *const *part = c->parts; part && *part; ++part) rowprint_column(*part, row, out);
        return;
    }
    int elements = c->elements > 1 ? c->elements : 1;
    int size = c->length / elements;
    // Elements lie back to back from the column's offset: with offset 12 and size 4 the third one
    // is read at 20.
    for (int i = 0; i < elements; ++i) rowprint_element(c, row + c->offset + size_t(i) * size_t(size), out);
}

char *rowprint_give(const std::string &text, char *buffer, size_t size)
{
    if (!buffer || size == 0) return buffer;
    // One byte is held back for the terminator, so a buffer of 8 takes 7 characters of a longer
    // text.
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(buffer, text.data(), n);
    buffer[n] = '\0';
    return buffer;
}

// Combined and index columns are left out because their parts are columns of the table themselves
// and would print twice. The pointers refer into the table's own column array. A null table gives
// an empty list.
std::vector<const DdColumn *> rowprint_by_offset(const DdTable *t, bool visible_only)
{
    std::vector<const DdColumn *> v;
    for (int i = 0; t && t->columns && i < t->column_count; ++i) {
        const DdColumn &c = t->columns[i];
        if (c.type == DD_COMBINED || (c.flags & DD_F_INDEX)) continue;
        if (visible_only && (c.flags & DD_F_HIDDEN)) continue;
        v.push_back(&c);
    }
    std::stable_sort(v.begin(), v.end(), [](const DdColumn *a, const DdColumn *b) { return a->offset < b->offset; });
    return v;
}

}  // namespace

// Appends, so buffer must already hold a terminated string. With "12 " in a buffer of 8, at most 4
// more characters fit.
int _print_one_col(const DdColumn *column, const unsigned char *value, char *buffer, size_t size)
{
    if (!column || !value || !buffer || size == 0) return 0;
    std::string text;
    rowprint_element(column, value, text);
    size_t used = std::strlen(buffer);
    if (used + 1 >= size) return 0;
    size_t n = std::min(text.size(), size - used - 1);
    std::memcpy(buffer + used, text.data(), n);
    buffer[used + n] = '\0';
    return int(n);
}

void print_row_from_table(const DdTable *table, const unsigned char *row, const char *title)
{
    std::string text;
    if (row)
        for (const DdColumn *c : rowprint_by_offset(table, false)) rowprint_column(c, row, text);
    std::fprintf(stderr, "%s %s\n", title ? title : "", text.c_str());
}

char *_print_row_from_table(const DdTable *table, const unsigned char **position, char *buffer, size_t size)
{
    std::string text;
    if (table && position && *position) {
        // position advances by one row length, so repeated calls walk through rows stored one
        // behind the other.
        for (const DdColumn *c : rowprint_by_offset(table, true)) rowprint_column(c, *position, text);
        *position += table->int_len;
    }
    return rowprint_give(text, buffer, size);
}

char *row_from_column(DdColumn *const *columns, const unsigned char *row, char *buffer, size_t size)
{
    std::string text;
    for (DdColumn *const *c = columns; row && c && *c; ++c) rowprint_column(*c, row, text);
    return rowprint_give(text, buffer, size);
}

void print_row_from_column(DdColumn *const *columns, const unsigned char *row, const char *title)
{
    std::string text;
    for (DdColumn *const *c = columns; row && c && *c; ++c) rowprint_column(*c, row, text);
    std::fprintf(stderr, "%s %s\n", title ? title : "", text.c_str());
}

char *print_one_col(const DdColumn *column, const unsigned char *row, char *buffer, size_t size)
{
    std::string text;
    if (row) rowprint_column(column, row, text);
    return rowprint_give(text, buffer, size);
}

int print_one_col_index(const DdTable *table, int index, const unsigned char *row, char *buffer, size_t size)
{
    // Emptied before the checks, so that a refused call leaves no old text behind.
    if (buffer && size) buffer[0] = '\0';
    if (!table || !table->columns || index < 0 || index >= table->column_count || !row) return -1;
    const DdColumn &c = table->columns[index];
    if (c.type == DD_COMBINED || (c.flags & (DD_F_ARRAY | DD_F_INDEX)) || c.elements > 1) {
        std::fputs("Combined & Array not allowed\n", stderr);
        return -1;
    }
    std::string text;
    rowprint_element(&c, row + c.offset, text);
    rowprint_give(text, buffer, size);
    return 0;
}
