// Row lines of dumps: number texts, escapes, fixed widths, and what makes a
// line corrupt.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "vdb_tools/vdb_tools.h"

namespace {

// Checks how numbers and table rows become dump text and how that text is turned back into row
// bytes. Most tests follow one path: Table describes the columns, sample fills a raw row at their
// offsets, format_row_line writes the line, and parse_row_line must rebuild the same bytes in a
// zeroed buffer. Others hand the parser damaged or old-style lines and expect -1 or the converted
// value. The column list ends with a null pointer, and the offsets in sample must stay in step
// with Table.
std::string num(double v, int digits, int fixed)
{
    char out[64];
    dbl2str(v, digits, fixed, out);
    return out;
}

// The variable form drops what it can: 5000 becomes 5e3, while 500 stays, and a leading zero
// before the point goes. The fixed form has a sign, all the digits and a padded exponent: 1 + 17 +
// 5 = 23 characters for 17 digits, 1 + 9 + 4 = 14 for 9.
TEST(Dbl2Str, VariableAndFixedNumberTexts)
{
    struct Case { double v; int digits, fixed; const char *want; };
    const Case cases[] = {
        {1.2345e10, 17, 0, "12345e6"}, {-1.5, 17, 0, "-1.5"},   {500, 17, 0, "500"},     {5000, 17, 0, "5e3"},
        {0.5, 9, 0, ".5"},             {0.0625, 17, 0, ".0625"}, {0.125, 17, 0, ".125"}, {123.45, 17, 0, "123.45"},
        {0, 17, 0, "0"},               {50, 9, 0, "50"},        {0.0009765625, 17, 0, "9765625e-10"},
        {1.5, 17, 1, "+15000000000000000e-016"}, {1.5, 9, 1, "+150000000e-08"}, {-2, 9, 1, "-200000000e-08"},
    };
    for (const Case &c : cases) EXPECT_EQ(num(c.v, c.digits, c.fixed), c.want) << c.v;
    // the ".005" form: one digit, e two below it
    EXPECT_EQ(num(0.005, 1, 0), ".005");
}

// A table of every kind of column, built by hand: long, string(10), int[2],
// byte, date, UTC time, double, float, string(3)[3].
struct Table {
    DdDomain dom[9] = {};
    DdColumn col[9] = {};
    // One entry more than there are columns, so the last stays null and ends the list. The
    // pointers lead into this same object, so a copied Table would still point at the original's
    // columns.
    DdColumn *list[10] = {};
    int len = 0;
    Table()
    {
        struct Spec { uint8_t type; int size, elements; } specs[] = {
            {DD_LONG, 4, 1}, {DD_STRING, 10, 1}, {DD_INT, 2, 2}, {DD_BYTE, 1, 1}, {DD_DATE, 4, 1},
            {DD_TIME, 4, 1}, {DD_DOUBLE, 8, 1},  {DD_FLOAT, 4, 1}, {DD_STRING, 3, 3},
        };
        for (int i = 0; i < 9; ++i) {
            dom[i].type = specs[i].type;
            dom[i].length = int16_t(specs[i].size);
            col[i].type = specs[i].type;
            col[i].elements = uint8_t(specs[i].elements);
            // The domain holds the size of one element, the column that of all of them: the
            // string(3)[3] has 3 and 9. The offsets add up to a row of 48 bytes.
            col[i].length = uint16_t(specs[i].size * specs[i].elements);
            col[i].domain = &dom[i];
            col[i].offset = uint16_t(len);
            std::snprintf(col[i].name, sizeof col[i].name, "tstab000.c%d", i);
            len += col[i].length;
            list[i] = &col[i];
        }
    }
};

void put32(unsigned char *p, int32_t v)
{
    // Most significant byte first, whatever the host's order: -123456 is stored as FF FE 1D C0.
    for (int i = 0; i < 4; ++i) p[i] = uint8_t(uint32_t(v) >> (24 - 8 * i));
}

// The text goes to offset 4 without a length check and must not exceed 10 bytes, or it runs into
// the ints at offset 14. Bytes not set keep the blank that pads strings.
std::vector<unsigned char> sample(const Table &t, const char *text)
{
    std::vector<unsigned char> r(size_t(t.len), ' ');
    put32(&r[0], -123456);
    std::memcpy(&r[4], text, std::strlen(text));
    r[14] = 0x80; r[15] = 0x00; r[16] = 0x7F; r[17] = 0xFF;   // -32768, 32767
    r[18] = 0xFE;                                             // -2
    put32(&r[19], date_to_num(2024, 2, 29));
    UtcTime u = 0;
    al_pack_utc(2038, 1, 19, 3, 14, 7, &u);
    put32(&r[23], u);
    stdbl(-1.5, &r[27]);
    stfloat(0.5f, &r[35]);
    std::memcpy(&r[39], "ab c  x#", 8);
    return r;
}

TEST(RowLine, VariableFormEscapesAndRoundTrips)
{
    Table t;
    auto row = sample(t, "a\nb\r\\#;");
    char line[DUMP_LINE_BUFFER];
    int n = format_row_line(t.list, row.data(), ';', 0, line);
    ASSERT_GT(n, 0);
    // A separator inside a value gets a backslash, so the bare one after it still ends the value.
    // Trailing blanks are dropped and the parser restores them. The date is written month, day,
    // year, but the time is hour, minute, second, then day, month, year.
    EXPECT_EQ(std::string(line, size_t(n)),
              "-123456;a\\\\nb\\\\r\\\\\\\\#\\;;-32768;32767;-2;02292024;03140719012038;-1.5;.5;ab;c;x\\#;");
    std::vector<unsigned char> back(row.size(), 0);
    ASSERT_EQ(parse_row_line(t.list, line, n, back.data(), ';', 3, 0, 0), 0);
    EXPECT_EQ(back, row);
}

TEST(RowLine, ZeroSeparatorGivesOneZeroAfterEveryValue)
{
    Table t;
    auto row = sample(t, "x");
    char line[DUMP_LINE_BUFFER];
    int n = format_row_line(t.list, row.data(), 0, 0, line);
    ASSERT_GT(n, 0);
    // Nine columns give twelve values, as the int[2] counts twice and the string(3)[3] three
    // times.
    EXPECT_EQ(std::count(line, line + n, '\0'), 12);
    std::vector<unsigned char> back(row.size(), 0);
    ASSERT_EQ(parse_row_line(t.list, line, n, back.data(), 0, 3, 0, 0), 0);
    EXPECT_EQ(back, row);
    // ending before the last value, or one value too many: corrupt, with
    // the zero separator too
    std::string l(line, size_t(n));
    for (const std::string &bad : {l.substr(0, l.size() - 1), l.substr(0, l.size() - 3), l + "9" + '\0', std::string()}) {
        std::string copy = bad;
        EXPECT_EQ(parse_row_line(t.list, copy.data(), int(copy.size()), back.data(), 0, 3, 0, 0), -1) << bad.size();
    }
}

TEST(RowLine, FixedFormWidthsAndItsLength)
{
    Table t;
    auto row = sample(t, "fixed");
    char line[DUMP_LINE_BUFFER];
    int n = format_row_line(t.list, row.data(), 0, 1, line);
    ASSERT_EQ(n, fixed_row_len(t.list));
    // In column order: long, string(10), two ints of 6, byte, date, time, double, float and three
    // strings of 3, together 105 characters.
    EXPECT_EQ(n, 11 + 10 + 12 + 4 + 8 + 14 + 23 + 14 + 9);
    EXPECT_EQ(std::string(line, 21), "-0000123456fixed     ");
    std::vector<unsigned char> back(row.size(), 0);
    ASSERT_EQ(parse_row_line(t.list, line, n, back.data(), 0, 3, 1, 0), 0);
    EXPECT_EQ(back, row);
    // With no separators, the length is what shows that the line is cut short.
    EXPECT_EQ(parse_row_line(t.list, line, n - 1, back.data(), 0, 3, 1, 0), -1);
}

TEST(RowLine, DateZeroAndMultibyteAndBadEscapes)
{
    Table t;
    auto row = sample(t, "\x9b\x01\x02\x03z\x9b");
    put32(&row[19], 0);
    char line[DUMP_LINE_BUFFER];
    int n = format_row_line(t.list, row.data(), ';', 0, line);
    std::string l(line, size_t(n));
    // The first 9b has three bytes after it and passes unchanged with them; the last has only
    // padding behind it and is written as a hexadecimal escape.
    EXPECT_NE(l.find("\x9b\x01\x02\x03z\\x9b;"), std::string::npos) << l;
    EXPECT_NE(l.find(";00000000;"), std::string::npos) << l;
    std::vector<unsigned char> back(row.size(), 0);
    ASSERT_EQ(parse_row_line(t.list, line, n, back.data(), ';', 3, 0, 0), 0);
    EXPECT_EQ(back, row);
    // a hexadecimal escape of the zero byte or with a bad digit is corrupt
    for (const char *bad : {"1;\\x00;", "1;\\xg1;", "1;abc\\"}) {
        std::string copy = std::string(bad) + "1;2;3;19700101;00000001011970;0;0;a;b;c;";
        EXPECT_EQ(parse_row_line(t.list, copy.data(), int(copy.size()), back.data(), ';', 3, 0, 0), -1) << bad;
    }
}

TEST(RowLine, TooLongALineIsRefused)
{
    DdDomain d{};
    d.type = DD_STRING;
    d.length = 3000;
    std::vector<DdColumn> cols(11);
    std::vector<DdColumn *> list;
    for (int i = 0; i < 11; ++i) {
        cols[size_t(i)].type = DD_STRING;
        cols[size_t(i)].elements = 1;
        cols[size_t(i)].length = 3000;
        cols[size_t(i)].domain = &d;
        cols[size_t(i)].offset = uint16_t(i * 3000);
        list.push_back(&cols[size_t(i)]);
    }
    list.push_back(nullptr);
    // The 33000 newlines would need 99000 characters. format_row_line is given no buffer size, so
    // it has to refuse the line by itself.
    std::vector<unsigned char> row(33000, '\n');   // every newline takes three characters
    std::vector<char> line(DUMP_LINE_BUFFER);
    EXPECT_EQ(format_row_line(list.data(), row.data(), ';', 0, line.data()), -1);
}

TEST(RowLine, OldDumpsWithNewlineTables)
{
    DdDomain sd{}, ld{};
    sd.type = DD_STRING;
    sd.length = 4;
    ld.type = DD_LONG;
    ld.digits_before = 5;
    DdColumn s{}, l{};
    s.type = DD_STRING; s.elements = 2; s.length = 8; s.domain = &sd; s.offset = 0;
    l.type = DD_LONG; l.elements = 1; l.length = 4; l.domain = &ld; l.offset = 8;
    DdColumn *list[] = {&s, &l, nullptr};
    unsigned char row[12];
    struct Case { std::string line; int rc; std::string text; };
    // The table between the ff bytes lists positions counted from 0: 1 and 3 turn the four bytes
    // after it into a, newline, b, newline, and blanks fill the value to 8. The literals are split
    // because a hexadecimal escape would otherwise swallow the digit or letter after it.
    const Case cases[] = {
        {"\xff\xff" "1\xff" "3\xff\xff" "a\xff" "b\xff;42", 0, "a\nb\n    "},
        {"\xff\xff" "1\xff" "9\xff\xff" "a\xff" "b\xff;42", 0, "\xff\xff" "1\xff"},   // position outside: as it stands... cut? no: too long
        {"abcdefgh;42", 0, "abcdefgh"},
        {"abcdefghi;42", -1, ""},
    };
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        const Case &c = cases[i];
        std::string copy = c.line;
        int rc = parse_row_line(list, copy.data(), int(copy.size()), row, ';', 0, 0, 1);
        // The table takes 7 bytes and the text 4, so the unconverted value is 11 bytes for a
        // column of 8.
        if (i == 1) {
            // the table names a position past the value: the value stays as
            // it stands, and is then too long for its column
            EXPECT_EQ(rc, -1);
            continue;
        }
        EXPECT_EQ(rc, c.rc) << i;
        if (rc == 0) {
            EXPECT_EQ(std::string(reinterpret_cast<char *>(row), 8), c.text) << i;
            // The long sits at offset 8 with its lowest byte last, so 42 appears in byte 11.
            EXPECT_EQ(row[11], 42);
        }
    }
    // old fixed form: the long takes its five digits
    EXPECT_EQ(compat_fixed_row_len(list), 13);
    std::string fixed = "abcdefgh00042";
    ASSERT_EQ(parse_row_line(list, fixed.data(), int(fixed.size()), row, 0, 0, 1, 1), 0);
    EXPECT_EQ(row[11], 42);
}

}  // namespace
