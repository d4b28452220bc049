// The row printers over a hand-built table: every column type in the
// independent form, arrays, combined columns, hidden columns, the order of
// offsets, cut buffers and the refusal of combined and array columns.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/dbc/dbc_rowprint.h"
#include "lib/qpd/qpd.h"

namespace {

// One row and the descriptions of its columns, built afresh in each test so that a test may change
// a type without touching the others. The table and the combined column hold pointers into the
// same object, so a copied Fixture would still point at the columns of its source.
struct Fixture {
    DdColumn cols[11] = {};
    DdColumn *combined_parts[3] = {};
    DdTable table = {};
    unsigned char row[64] = {};

    static void set(DdColumn &c, const char *name, int type, int length, int offset, int flags = 0, int elements = 1)
    {
        std::snprintf(c.name, sizeof c.name, "tprint01.%s", name);
        c.type = uint8_t(type);
        c.length = uint16_t(length);
        c.offset = uint16_t(offset);
        c.flags = uint8_t(flags);
        c.elements = uint8_t(elements);
    }
    Fixture()
    {
        // Declared out of offset order on purpose: printing follows offsets.
        set(cols[0], "s", DD_STRING, 4, 12);
        set(cols[1], "b", DD_BYTE, 1, 0);
        set(cols[2], "i", DD_INT, 2, 1);
        set(cols[3], "l", DD_LONG, 4, 3);
        set(cols[4], "f", DD_FLOAT, 4, 7);
        set(cols[5], "e", DD_ENUM, 1, 11);
        set(cols[6], "d", DD_DOUBLE, 8, 16);
        set(cols[7], "dt", DD_DATE, 4, 24);
        set(cols[8], "a", DD_INT, 6, 28, DD_F_ARRAY, 3);
        set(cols[9], "_compnr", DD_INT, 2, 34, DD_F_HIDDEN);
        set(cols[10], "c", DD_COMBINED, 3, 0);
        // The combined column spans bytes 0 to 2, which are the one byte of b and the two of i.
        // The third entry stays null from the initializer.
        combined_parts[0] = &cols[1];
        combined_parts[1] = &cols[2];
        cols[10].parts = combined_parts;
        table.columns = cols;
        table.column_count = 11;
        std::memcpy(table.name, "tprint01", 9);
        // The full row of 36 bytes includes _compnr at 34 and 35, while the data proper ends at
        // 34.
        table.int_len = 36;
        table.real_len = 34;

        row[0] = 255;
        row[1] = 0xFF, row[2] = 0xFF;                               // -1
        row[3] = 0, row[4] = 1, row[5] = 0, row[6] = 0;             // 65536
        float f = 1.5f;
        // Floats and doubles go in with the host's byte order, unlike the integers, whose bytes
        // are laid out by hand with the highest first.
        std::memcpy(row + 7, &f, 4);
        row[11] = 3;
        std::memcpy(row + 12, "ab  ", 4);
        double d = -2.25;
        std::memcpy(row + 16, &d, 8);
        int32_t day = date_to_num(2026, 12, 27);
        row[24] = uint8_t(day >> 24), row[25] = uint8_t(day >> 16), row[26] = uint8_t(day >> 8), row[27] = uint8_t(day);
        row[28] = 0, row[29] = 1, row[30] = 0, row[31] = 2, row[32] = 0x80, row[33] = 0;   // 1, 2, -32768
        row[34] = 0, row[35] = 100;
    }
};

// Expected text in offset order, with a blank after each value, the last included. The combined
// column is missing because its parts already stand there as 255 and -1.
const std::string visible = "255 -1 65536 1.500000 3 'ab  ' -2.250000 12272026 1 2 -32768 ";

TEST(DbcRowPrint, WholeRowsOnStandardErrorAndInBuffers)
{
    Fixture x;
    testing::internal::CaptureStderr();
    print_row_from_table(&x.table, x.row, "row:");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "row: " + visible + "100 \n");   // with _compnr

    const unsigned char *at = x.row;
    char buffer[256];
    EXPECT_EQ(std::string(_print_row_from_table(&x.table, &at, buffer, sizeof buffer)), visible);
    // The pointer moves by the full 36 bytes, past the hidden column that was not printed.
    EXPECT_EQ(at, x.row + 36);

    char small[8];
    at = x.row;
    // The two values take 7 characters, which with the closing zero fill the 8 bytes exactly.
    EXPECT_EQ(std::string(_print_row_from_table(&x.table, &at, small, sizeof small)), "255 -1 ");
}

TEST(DbcRowPrint, ColumnListsAndSingleColumns)
{
    Fixture x;
    DdColumn *key[] = {&x.cols[10], &x.cols[0], nullptr};   // a combined column prints its parts
    char buffer[128];
    EXPECT_EQ(std::string(row_from_column(key, x.row, buffer, sizeof buffer)), "255 -1 'ab  ' ");
    testing::internal::CaptureStderr();
    print_row_from_column(key, x.row, "key");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "key 255 -1 'ab  ' \n");

    EXPECT_EQ(std::string(print_one_col(&x.cols[8], x.row, buffer, sizeof buffer)), "1 2 -32768 ");
    // The index counts positions in the column array, not offsets: 3 is l, although it is declared
    // after s.
    EXPECT_EQ(print_one_col_index(&x.table, 3, x.row, buffer, sizeof buffer), 0);
    EXPECT_STREQ(buffer, "65536 ");

    // The next two calls append to the text already there, so the buffer must start as an empty
    // string. They take the address of the value itself instead of the row, and return the
    // characters added: 2 for the enum, 7 for the quoted string and its blank.
    buffer[0] = 0;
    EXPECT_EQ(_print_one_col(&x.cols[5], x.row + 11, buffer, sizeof buffer), 2);
    EXPECT_EQ(_print_one_col(&x.cols[0], x.row + 12, buffer, sizeof buffer), 7);
    EXPECT_STREQ(buffer, "3 'ab  ' ");
}

TEST(DbcRowPrint, CombinedArrayAndUnknownColumns)
{
    Fixture x;
    char buffer[64];
    // Position 8 is the array and 10 the combined column. The array was accepted by print_one_col,
    // so the refusal belongs to the call by index.
    for (int index : {8, 10}) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(print_one_col_index(&x.table, index, x.row, buffer, sizeof buffer), -1);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Combined & Array not allowed\n");
    }
    // With 11 columns the last valid index is 10, so 11 is the first one outside.
    EXPECT_EQ(print_one_col_index(&x.table, 11, x.row, buffer, sizeof buffer), -1);
    x.cols[3].type = 0;
    EXPECT_EQ(std::string(print_one_col(&x.cols[3], x.row, buffer, sizeof buffer)), "");
    x.cols[3].type = 15;
    EXPECT_EQ(std::string(print_one_col(&x.cols[3], x.row, buffer, sizeof buffer)), "");
}

}  // namespace
