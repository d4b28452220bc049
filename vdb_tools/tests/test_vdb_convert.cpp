// Row conversion between two table layouts: value conversions between the
// column types, string placement and case, multibyte cuts, number texts,
// the date and UTC time limits, arrays grown and shrunk.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "vdb_tools/vdb_convert.h"
#include "vdb_tools/vdb_tools.h"

namespace {

// A column with its own domain. column.domain points into the same object, so a copy would still
// refer to the original's domain; keep each Col as a named local that outlives the conversion.
struct Col {
    DdDomain domain{};
    DdColumn column{};
    Col(uint8_t type, int size, int elements = 1, uint16_t offset = 0, char adjust = 0, char convert = 0)
    {
        domain.name = "x";
        domain.type = type;
        domain.length = int16_t(size);
        domain.adjust = adjust;
        domain.convert = convert;
        std::snprintf(column.name, sizeof column.name, "tbl.c%d", offset);
        column.type = type;
        // The column length covers all elements, while the domain length is that of one: a DD_LONG
        // of size 4 with 3 elements has column length 12 and domain length 4.
        column.length = uint16_t(size * elements);
        column.elements = uint8_t(elements);
        column.domain = &domain;
        column.offset = offset;
    }
};

// Rows hold integers with the most significant byte first, whatever the machine's order; rd32 is
// the inverse.
void be32(int32_t v, unsigned char *p)
{
    uint32_t u = uint32_t(v);
    p[0] = uint8_t(u >> 24), p[1] = uint8_t(u >> 16), p[2] = uint8_t(u >> 8), p[3] = uint8_t(u);
}
int32_t rd32(const unsigned char *p) { return int32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]); }

// Converts one element of source into a fresh target column (row form).
std::vector<unsigned char> row_convert(Col &src, const std::vector<unsigned char> &bytes, Col &dst)
{
    // The target comes first in a pair and the source second, the reverse of do_convert's column
    // arguments.
    ConversionPair pair{&dst.column, &src.column};
    ConversionSchema s{&pair, 1, dst.column.length, nullptr};
    // The 0xEE filler makes any byte that convertRow leaves unwritten show up in the comparison.
    // The buffer is only as long as the column, so this helper suits targets at offset 0.
    std::vector<unsigned char> out(dst.column.length, 0xEE);
    convertRow(bytes.data(), out.data(), &s);
    return out;
}

std::string str(const std::vector<unsigned char> &v) { return std::string(v.begin(), v.end()); }
std::vector<unsigned char> bytes(const std::string &s) { return std::vector<unsigned char>(s.begin(), s.end()); }
std::vector<unsigned char> long_bytes(int32_t v)
{
    std::vector<unsigned char> b(4);
    be32(v, b.data());
    return b;
}
std::vector<unsigned char> double_bytes(double v)
{
    std::vector<unsigned char> b(8);
    stdbl(v, b.data());
    return b;
}

TEST(VdbConvert, NumbersIntoStrings)
{
    Col l(DD_LONG, 4), d(DD_DOUBLE, 8), s4(DD_STRING, 4), s12(DD_STRING, 12), s10(DD_STRING, 10);
    // A long that is too wide loses its last digits, whereas a double that does not fit fills the
    // field with stars.
    EXPECT_EQ(str(row_convert(l, long_bytes(123456), s4)), "1234");
    EXPECT_EQ(str(row_convert(d, double_bytes(123456.0), s4)), "****");
    // The plain form needs 11 characters: it fits in 12 with one blank, but at width 10 the
    // exponent form is taken, which fills the field exactly.
    EXPECT_EQ(str(row_convert(d, double_bytes(0.000012345), s12)), "0.000012345 ");
    EXPECT_EQ(str(row_convert(d, double_bytes(0.000012345), s10)), "1.2345e-05");
    EXPECT_EQ(str(row_convert(l, long_bytes(-42), s4)), "-42 ");
    Col b(DD_BYTE, 1);
    // In the row form a byte is an unsigned number, so 200 does not turn negative.
    EXPECT_EQ(str(row_convert(b, {200}, s4)), "200 ");
    // the library form reports the misfit and gives a byte as a character
    std::vector<unsigned char> out(4);
    EXPECT_EQ(do_convert(nullptr, double_bytes(123456.0).data(), out.data(), &d.column, &s4.column), 1);
    EXPECT_EQ(str(out), "****");
    EXPECT_EQ(do_convert(nullptr, std::vector<unsigned char>{'Q'}.data(), out.data(), &b.column, &s4.column), 0);
    EXPECT_EQ(str(out), "Q   ");
}

TEST(VdbConvert, NumberTextSteps)
{
    // digits is the number of significant digits and width the most characters allowed. A result
    // of -1 goes with a field full of stars.
    struct Case { double v; int digits, width; const char *text; int rc; } cases[] = {
        {0.5, 15, 8, "0.5", 0},
        {-0.25, 15, 8, "-0.25", 0},
        {1234.5, 6, 8, "1234.5", 0},
        {1234.5, 6, 4, "1234", 0},   // %g rounds the exact half to even
        {1e20, 15, 8, "1e+20", 0},
        {1e20, 15, 6, "******", -1},
        {0.0, 15, 3, "0", 0},
        {-0.000012345, 15, 12, "-0.000012345", 0},
    };
    for (const Case &c : cases) {
        // The width does not count the terminator: "-0.000012345" takes all 12 characters, so a
        // buffer needs at least width + 1 bytes.
        char out[64];
        EXPECT_EQ(double_to_str(c.v, c.digits, out, c.width), c.rc) << c.v << " " << c.width;
        EXPECT_STREQ(out, c.text) << c.v << " " << c.width;
        EXPECT_LE(int(std::strlen(out)), c.width);
    }
}

TEST(VdbConvert, StringsPlacedAndCased)
{
    Col s5(DD_STRING, 5), r8(DD_STRING, 8, 1, 0, 'r'), c8(DD_STRING, 8, 1, 0, 'c'), l8(DD_STRING, 8, 1, 0, 'l'),
        u3(DD_STRING, 3, 1, 0, 0, 'u'), lo8(DD_STRING, 8, 1, 0, 0, 'l');
    // Outer blanks are dropped before the text is placed. Centring "abc" in 8 leaves 5 blanks, 2
    // before and 3 after; had the leading blanks been kept, the text would start further right.
    EXPECT_EQ(str(row_convert(s5, bytes("  abc"), r8)), "     abc");
    EXPECT_EQ(str(row_convert(s5, bytes("  abc"), c8)), "  abc   ");
    EXPECT_EQ(str(row_convert(s5, bytes("  abc"), l8)), "abc     ");
    // Both steps apply: the text is cut to three characters and put in upper case.
    EXPECT_EQ(str(row_convert(s5, bytes("abcde"), u3)), "ABC");
    EXPECT_EQ(str(row_convert(s5, bytes("AbCdE"), lo8)), "abcde   ");
    // With nothing left after trimming there is no text to centre, and the target must still be
    // filled with blanks.
    Col all_blank(DD_STRING, 4, 1, 0, 'c');
    EXPECT_EQ(str(row_convert(s5, bytes("     "), all_blank)), "    ");
}

TEST(VdbConvert, MultibyteNeverCutInsideACharacter)
{
    Col m16(DD_MBSTRING, 16), m10(DD_MBSTRING, 10);
    // Four characters of four bytes, each led by 0x9b. The literals are split because a hex escape
    // takes in every hex digit after it, and the A and B would become part of it.
    std::string four = "\x9b" "AB1" "\x9b" "AB2" "\x9b" "AB3" "\x9b" "AB4";
    // Ten bytes hold two whole characters; the third would need bytes 8 to 11, so the last two
    // bytes become blanks.
    EXPECT_EQ(str(row_convert(m16, bytes(four), m10)), "\x9b" "AB1" "\x9b" "AB2" "  ");
    // The result is the offset of the last lead byte within the first 10 bytes, or -1 when there
    // is none.
    EXPECT_EQ(findLastLeadZSSchar(four.c_str(), 10), 8);
    EXPECT_EQ(findLastLeadZSSchar("abc", 3), -1);
    // plain strings are cut at the width
    Col s16(DD_STRING, 16), s10(DD_STRING, 10);
    EXPECT_EQ(str(row_convert(s16, bytes(four), s10)), four.substr(0, 10));
}

TEST(VdbConvert, StringsIntoNumbersDatesAndTimes)
{
    Col s8(DD_STRING, 8), s14(DD_STRING, 14), l(DD_LONG, 4), i(DD_INT, 2), b(DD_BYTE, 1), dt(DD_DATE, 4),
        t(DD_TIME, 4), d(DD_DOUBLE, 8);
    // Leading blanks are skipped and reading stops at the first character that is not a digit;
    // text with no number at all gives 0.
    EXPECT_EQ(rd32(row_convert(s8, bytes("  1234xx"), l).data()), 1234);
    EXPECT_EQ(rd32(row_convert(s8, bytes("junk    "), l).data()), 0);
    auto iv = row_convert(s8, bytes("70000   "), i);
    // Values too large for the target keep their low bits: 70000 - 65536 = 4464 here, and 258 -
    // 256 = 2 for the byte below.
    EXPECT_EQ(int16_t(iv[0] << 8 | iv[1]), int16_t(70000 & 0xFFFF));
    EXPECT_EQ(row_convert(s8, bytes("258     "), b)[0], 2);
    // Date text is day, month, year without separators. An impossible date gives 0, not an error.
    EXPECT_EQ(rd32(row_convert(s8, bytes("15032024"), dt).data()), date_to_num(2024, 3, 15));
    EXPECT_EQ(rd32(row_convert(s8, bytes("99999999"), dt).data()), 0);
    UtcTime want = 0;
    al_pack_utc(2024, 3, 15, 10, 20, 30, &want);
    // Time text puts the clock before the date: 10:20:30, then 15 03 2024.
    EXPECT_EQ(rd32(row_convert(s14, bytes("10203015032024"), t).data()), want);
    EXPECT_EQ(rd32(row_convert(s8, bytes("102030  "), t).data()), 0);   // short text: no time
    EXPECT_DOUBLE_EQ(lddbl(row_convert(s8, bytes("2.5e3   "), d).data()), 2500.0);
}

TEST(VdbConvert, NumbersBetweenTypes)
{
    Col l(DD_LONG, 4), i(DD_INT, 2), b(DD_BYTE, 1), f(DD_FLOAT, 4), d(DD_DOUBLE, 8);
    auto iv = row_convert(l, long_bytes(0x12345), i);
    EXPECT_EQ(iv[0] << 8 | iv[1], 0x2345);
    EXPECT_EQ(row_convert(l, long_bytes(-1), b)[0], 0xFF);
    // The fraction is dropped towards zero; rounding down would give -8.
    EXPECT_EQ(rd32(row_convert(d, double_bytes(-7.9), l).data()), -7);
    // A clamp at the 32-bit maximum would give 2147483647, so -1 shows that the bound is wider
    // than the target.
    EXPECT_EQ(rd32(row_convert(d, double_bytes(1e300), l).data()), -1);   // cut to the low 32 bits of the clamp
    EXPECT_FLOAT_EQ(ldfloat(row_convert(d, double_bytes(1.25), f).data()), 1.25f);
    EXPECT_DOUBLE_EQ(lddbl(row_convert(b, {250}, d).data()), 250.0);
    // Two-byte integers are signed and 0xFFFE widens to -2, unlike the byte above, which stays
    // 250.
    EXPECT_EQ(rd32(row_convert(i, {0xFF, 0xFE}, l).data()), -2);
}

TEST(VdbConvert, DatesAndUtcTimes)
{
    UtcTime t = 0;
    al_pack_utc(2038, 1, 1, 0, 0, 0, &t);
    EXPECT_EQ(convert_DATE_to_UTC(date_to_num(2038, 1, 1)), t);
    // A signed 32-bit count of seconds ends on 19 January 2038, so later dates stop at its
    // maximum. Dates before 1970, and date 0, give 0.
    EXPECT_EQ(convert_DATE_to_UTC(date_to_num(2038, 1, 20)), 2147483647);
    EXPECT_EQ(convert_DATE_to_UTC(date_to_num(2040, 6, 1)), 2147483647);
    EXPECT_EQ(convert_DATE_to_UTC(date_to_num(1969, 12, 31)), 0);
    EXPECT_EQ(convert_DATE_to_UTC(0), 0);
    EXPECT_EQ(convert_UTC_to_DATE(-1), date_to_num(1970, 1, 1));
    // Three days and five seconds: the time of day is dropped and 1 January plus 3 days remains.
    EXPECT_EQ(convert_UTC_to_DATE(86400 * 3 + 5), date_to_num(1970, 1, 4));
    Col dt(DD_DATE, 4), tm(DD_TIME, 4), s8(DD_STRING, 8), s14(DD_STRING, 14);
    EXPECT_EQ(str(row_convert(dt, long_bytes(date_to_num(2024, 3, 15)), s8)), "15032024");
    al_pack_utc(2024, 3, 15, 10, 20, 30, &t);
    EXPECT_EQ(str(row_convert(tm, long_bytes(t), s14)), "10203015032024");
    // A negative time becomes blank text, though convert_UTC_to_DATE turns one into 1 January
    // 1970.
    EXPECT_EQ(str(row_convert(tm, long_bytes(-5), s14)), std::string(14, ' '));
    EXPECT_EQ(rd32(row_convert(tm, long_bytes(t), dt).data()), date_to_num(2024, 3, 15));
}

TEST(VdbConvert, ArraysGrownAndShrunk)
{
    // old: long[3] at 0, string[5] of 2 at 12; new: long[5] at 0, string[3] of 2 at 20
    Col ol(DD_LONG, 4, 3, 0), os(DD_STRING, 2, 5, 12), nl(DD_LONG, 4, 5, 0), ns(DD_STRING, 2, 3, 20);
    // The old row takes 12 + 10 = 22 bytes and the new one 20 + 6 = 26. Column offsets count from
    // the row's start, so whole rows are passed.
    std::vector<unsigned char> old_row(22);
    for (int k = 0; k < 3; ++k) be32(k + 1, old_row.data() + 4 * k);
    std::memcpy(old_row.data() + 12, "aabbccddee", 10);
    ConversionPair pairs[2] = {{&nl.column, &ol.column}, {&ns.column, &os.column}};
    ConversionSchema s{pairs, 2, 26, nullptr};
    std::vector<unsigned char> row(26, 0x77);
    convertRow(old_row.data(), row.data(), &s);
    for (int k = 0; k < 3; ++k) EXPECT_EQ(rd32(row.data() + 4 * k), k + 1);
    EXPECT_EQ(rd32(row.data() + 12), 0x77777777);   // elements 4 and 5 keep what the row held
    // Only the first three of the five old strings fit; "dd" and "ee" are dropped.
    EXPECT_EQ(std::string(row.begin() + 20, row.end()), "aabbcc");

    // the library form fills further elements from the table's default row
    DdTable table{};
    std::vector<unsigned char> defaults(26, 0);
    // The default row has the new layout: element 4 starts at 3 * 4 = 12 and element 5 at 16.
    be32(9, defaults.data() + 12);
    be32(10, defaults.data() + 16);
    table.default_row = defaults.data();
    std::vector<unsigned char> lib(26, 0x77);
    // Arguments run source before target, for rows and columns alike. The table is needed here
    // because the target has more elements than the source; the calls that pass nullptr convert
    // single elements.
    EXPECT_EQ(do_convert(&table, old_row.data(), lib.data(), &ol.column, &nl.column), 0);
    EXPECT_EQ(rd32(lib.data() + 8), 3);
    EXPECT_EQ(rd32(lib.data() + 12), 9);
    EXPECT_EQ(rd32(lib.data() + 16), 10);
}

TEST(VdbConvert, HelpersAndBadTargets)
{
    const char *start;
    int n;
    // The result is a pointer into the given text and a length, with no copy and no terminator
    // after the trimmed part. Inner blanks stay; blank text gives length 0.
    set_cpy_ptr("  ab c  ", 8, &start, &n);
    EXPECT_EQ(std::string(start, size_t(n)), "ab c");
    set_cpy_ptr("    ", 4, &start, &n);
    EXPECT_EQ(n, 0);
    char f[6];
    rcpystr(f, " xy ", 6, 4);
    // The six bytes are filled completely and leave no room for a terminator, so the length is
    // given explicitly.
    EXPECT_EQ(std::string(f, 6), "    xy");
    Col l(DD_LONG, 4), bad(DD_COMBINED, 4);
    std::vector<unsigned char> out(4, 0x55);
    testing::internal::CaptureStdout();
    // An unsupported target type is reported on standard output only: the result is still 0 and
    // the target bytes stay as they were.
    EXPECT_EQ(do_convert(nullptr, long_bytes(5).data(), out.data(), &l.column, &bad.column), 0);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Type 13 not correct\n");
    EXPECT_EQ(out[0], 0x55);
}

}  // namespace
