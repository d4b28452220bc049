// Data conversion: the type mapping, input values with their ranges and
// special values, fetched values with their return codes, LIKE patterns,
// alignment and the log form.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_mesg.h"
#include "servers/ORACLE_2/ora.h"
#include "servers/ORACLE_2/ora_convert.h"

namespace {

// Runs single values through the conversion between the driver's column types and the external
// types of the database. spec_bind describes one input value without copying it, so the data must
// outlive the descriptor; with no flags set, numbers and dates are read as stored bytes, most
// significant first. ora_fill_input_bind turns a descriptor into a host buffer and an indicator,
// ora_fill_output_bind turns such a buffer back into the stored form, and several tests feed the
// one into the other. A refused conversion returns -1 and leaves its reason in dbs_errno, which
// the fixture clears before each test.
QdbBindDescriptor spec_bind(int type, int size, const void *data, uint16_t flags = 0, uint8_t special = 0)
{
    QdbBindDescriptor b{};
    b.spec.type = static_cast<uint8_t>(type);
    b.spec.size = static_cast<int16_t>(size);
    b.data = const_cast<void *>(data);
    b.flags = flags;
    b.special = special;
    return b;
}

struct OraConvert : ::testing::Test {
    void SetUp() override
    {
        dbs_errno = 0;
        // No server is connected, so the limits are set by hand. The mapping test relies on both:
        // a size of 0 becomes 4000 for type 6 and 2000 for type 8.
        ora_server.max_string = 4000;
        ora_server.max_raw_column = 2000;
    }
    void TearDown() override
    {
        // A length of -1 means that no message is open. A refused conversion can leave one behind,
        // and it must not run on into the next test.
        if (log_info.length >= 0)
            dbs_flush_message(__FILE__, __LINE__);
    }
};

TEST_F(OraConvert, TypeMapping)
{
    // et and es are the expected external type and size. The size can change on the way: a
    // one-byte value of type 1 travels as a two-byte integer, and the four-byte types 7 and 12
    // become the seven-byte date form.
    struct Case {
        int type, size, et, es;
    } cases[] = {{1, 1, 3, 2},  {2, 2, 3, 2},      {3, 4, 3, 4},   {4, 4, 4, 4},  {5, 8, 4, 8},
                 {6, 20, 96, 20}, {6, 0, 96, 4000}, {7, 4, 12, 7},  {12, 4, 12, 7}, {8, 16, 23, 16},
                 {8, 0, 23, 2000}};
    ora_init = 0x1200;   // CHAR columns, settled at the first mapping
    for (const Case &c : cases) {
        // Reset for each row, so a mapping that returns 0 without filling its outputs cannot pass
        // on the values of the row before.
        int et = -1, es = -1;
        EXPECT_EQ(ora_map_db_type(c.type, c.size, &et, &es), 0) << c.type;
        EXPECT_EQ(et, c.et) << c.type;
        EXPECT_EQ(es, c.es) << c.type;
    }
    int et, es;
    EXPECT_EQ(ora_map_db_type(10, 4, &et, &es), -1) << "rowid has no external form";
    EXPECT_EQ(dbs_errno, 215);
    // The binary flag overrides the string type: without it type 6 maps to 96, with it the same
    // column is bound as 23. The length of 12 is kept.
    DbsColumn c{};
    c.type = DBS_T_STRING;
    c.size = 12;
    c.flags = DBS_C_BINARY;
    ASSERT_EQ(ora_map_column(nullptr, &c, nullptr), 0);
    EXPECT_EQ(c.dbms_type_code, 23) << "flag 0x4000 is raw";
    EXPECT_EQ(c.dbms_length, 12);
    QdbTypeSpec s{DBS_T_LONG, 4};
    EXPECT_EQ(ora_map_type_spec(&s, nullptr, nullptr), 3);
}

TEST_F(OraConvert, Alignment)
{
    // ora_align takes its integers packed into pointers, so they are widened to intptr_t first.
    // The result is the padding to add, not the aligned offset: 3 + 5 = 8 and 9 + 7 = 16, which is
    // eight-byte alignment even for the four-byte type 3. Character and date types need none, and
    // a type without an external form gives -1.
    auto align = [](int type, long offset) {
        return ora_align(reinterpret_cast<void *>(intptr_t{type}), reinterpret_cast<void *>(intptr_t{offset}), nullptr);
    };
    EXPECT_EQ(align(3, 0), 0);
    EXPECT_EQ(align(3, 3), 5);
    EXPECT_EQ(align(5, 9), 7);
    EXPECT_EQ(align(6, 3), 0);
    EXPECT_EQ(align(12, 5), 0);
    EXPECT_EQ(align(10, 5), -1);
}

TEST_F(OraConvert, IntegerInputRanges)
{
    // 0x9C40 is 40000, which fits a long but not a short, whose largest value is 32767. The same
    // number therefore serves the refused, the clamped and the accepted case.
    unsigned char be40000[4] = {0x00, 0x00, 0x9C, 0x40};
    int32_t native = 40000;
    // Starts at 7, neither 0 (a value) nor -1 (NULL), so the check for 0 below shows that the call
    // wrote the indicator.
    int16_t ind = 7;
    unsigned char out[8];
    // A short of 40000 given natively: refused, or clamped with 0x80.
    auto b = spec_bind(DBS_T_SHORT, 2, &native, ORA_B_NATIVE);
    EXPECT_EQ(ora_fill_input_bind(&b, 1, 0, out, 2, &ind), -1);
    EXPECT_EQ(dbs_errno, 205);
    b.flags |= ORA_B_CLAMP;
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, out, 2, &ind), 0);
    int16_t s;
    // Copied out rather than read through a cast pointer, because the byte buffer promises no
    // alignment for a short.
    std::memcpy(&s, out, 2);
    EXPECT_EQ(s, 32767);
    EXPECT_EQ(ind, 0);
    // Stored long, most-significant byte first.
    b = spec_bind(DBS_T_LONG, 4, be40000);
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, out, 4, &ind), 0);
    int32_t l;
    std::memcpy(&l, out, 4);
    EXPECT_EQ(l, 40000);
    // Special values and NULL.
    b = spec_bind(DBS_T_BYTE, 1, nullptr, 0, 2);
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, out, 2, &ind), 0);
    std::memcpy(&s, out, 2);
    EXPECT_EQ(s, 255);
    // For NULL the call still succeeds and only the indicator tells: -1, although the descriptor
    // points at a valid 40000.
    b = spec_bind(DBS_T_LONG, 4, be40000, ORA_B_NULL);
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, out, 4, &ind), 0);
    EXPECT_EQ(ind, -1);
}

TEST_F(OraConvert, DatesBothWays)
{
    unsigned char stored[4] = {0, 0, 0, 0};
    unsigned char date[7];
    int16_t ind;
    auto b = spec_bind(DBS_T_DATE, 4, stored);
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, date, 7, &ind), 0);
    EXPECT_EQ(std::memcmp(date, min_date, 7), 0) << "day 0 is 1 January 4712 before Christ";
    // Filled with nines so that the zeros expected after the fetch must really have been written.
    unsigned char back[4] = {9, 9, 9, 9};
    int state = 0;
    ASSERT_EQ(ora_fill_output_bind(DBS_T_DATE, 4, "d", false, 1, 0, date, 7, 0, back, &state), 0);
    EXPECT_EQ(std::memcmp(back, stored, 4), 0) << "and is fetched back as 0";
    EXPECT_EQ(state, ORA_OUT_VALUE);

    int32_t day = date_to_num(2026, 12, 27);
    // Spells the day number out most significant byte first, so the test does not depend on the
    // byte order of the machine.
    unsigned char be[4] = {static_cast<unsigned char>(day >> 24), static_cast<unsigned char>(day >> 16),
                           static_cast<unsigned char>(day >> 8), static_cast<unsigned char>(day)};
    b = spec_bind(DBS_T_DATE, 4, be);
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, date, 7, &ind), 0);
    // In the seven-byte date, century and year are stored plus 100 and hour, minute and second
    // plus 1: 2026 is 120, 126 and midnight is 1, 1, 1.
    const unsigned char expect[7] = {120, 126, 12, 27, 1, 1, 1};
    EXPECT_EQ(std::memcmp(date, expect, 7), 0);
    ASSERT_EQ(ora_fill_output_bind(DBS_T_DATE, 4, "d", false, 1, 0, date, 7, 0, back, &state), 0);
    EXPECT_EQ(std::memcmp(back, be, 4), 0);

    // A day number past the last date that can be bound: refused with 205, or replaced by max_date
    // when the descriptor allows clamping.
    int32_t past = 3652060;
    b = spec_bind(DBS_T_DATE, 4, &past, ORA_B_NATIVE);
    EXPECT_EQ(ora_fill_input_bind(&b, 1, 0, date, 7, &ind), -1);
    EXPECT_EQ(dbs_errno, 205);
    b.flags |= ORA_B_CLAMP;
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, date, 7, &ind), 0);
    EXPECT_EQ(std::memcmp(date, max_date, 7), 0);

    // The older empty date: 0 and a notice once.
    dbs_errno = 42;
    ASSERT_EQ(ora_fill_output_bind(DBS_T_DATE, 4, "d", false, 1, 0, min_date_obsolete, 7, 0, back, &state), 0);
    EXPECT_EQ(std::memcmp(back, stored, 4), 0);
    EXPECT_EQ(dbs_errno, 42) << "the previous driver error stands";
}

TEST_F(OraConvert, TimesBothWays)
{
    // 3723 seconds are 1 hour, 2 minutes and 3 seconds, so with 1 added to each the time bytes are
    // 2, 3, 4.
    int32_t t = 1798329600 + 3723;   // 2026-12-27 01:02:03 UTC
    int16_t ind;
    unsigned char date[7], back[4];
    auto b = spec_bind(DBS_T_TIME, 4, &t, ORA_B_NATIVE);
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, date, 7, &ind), 0);
    const unsigned char expect[7] = {120, 126, 12, 27, 2, 3, 4};
    EXPECT_EQ(std::memcmp(date, expect, 7), 0);
    int state;
    ASSERT_EQ(ora_fill_output_bind(DBS_T_TIME, 4, "t", false, 1, 0, date, 7, 0, back, &state), 0);
    // Rebuilds the number from its stored bytes, most significant first. The top byte is below
    // 0x80 for this time, so the shift stays inside a signed int.
    EXPECT_EQ((back[0] << 24) | (back[1] << 16) | (back[2] << 8) | back[3], t);
    int32_t negative = -5;
    b = spec_bind(DBS_T_TIME, 4, &negative, ORA_B_NATIVE);
    EXPECT_EQ(ora_fill_input_bind(&b, 1, 0, date, 7, &ind), -1);
    EXPECT_EQ(dbs_errno, 205);
}

TEST_F(OraConvert, StringsRawAndFloats)
{
    int16_t ind;
    char out[8];
    // The literal holds only four bytes with its terminator while the column has eight. The copy
    // must stop at the terminator and fill up with blanks.
    auto b = spec_bind(DBS_T_STRING, 8, "abc");
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, out, 8, &ind), 0);
    EXPECT_EQ(std::string(out, 8), "abc     ");
    b.special = 2;
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, out, 8, &ind), 0);
    EXPECT_EQ(static_cast<unsigned char>(out[7]), 0xFF);
    char stored[8];
    int state;
    // On the way back the first zero byte ends the value, and the leftover z characters behind it
    // must give way to blanks.
    ASSERT_EQ(ora_fill_output_bind(DBS_T_STRING, 8, "s", false, 1, 0, "xy\0zzzzz", 8, 0, stored, &state), 0);
    EXPECT_EQ(std::string(stored, 8), "xy      ");

    // A native float is handed over as a double, so the input can exceed the column: 1e40 is above
    // the float maximum of about 3.4e38. 2.5 has an exact float form, which allows the plain
    // comparison below.
    double big = 1e40;
    b = spec_bind(DBS_T_FLOAT, 4, &big, ORA_B_NATIVE);
    EXPECT_EQ(ora_fill_input_bind(&b, 1, 0, out, 4, &ind), -1);
    EXPECT_EQ(dbs_errno, 205);
    double d = 2.5;
    float f = 0;
    b = spec_bind(DBS_T_FLOAT, 4, &d, ORA_B_NATIVE);
    ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, &f, 4, &ind), 0);
    EXPECT_EQ(f, 2.5f);

    // A double goes in unchecked and comes back whatever its size; a
    // fetched value beyond a float's range is no float.
    for (double huge : {1.0e300, -2.5e200, 9.999999999999e75}) {
        double back = 0;
        b = spec_bind(DBS_T_DOUBLE, 8, &huge, ORA_B_NATIVE);
        double bound = 0;
        ASSERT_EQ(ora_fill_input_bind(&b, 1, 0, &bound, 8, &ind), 0) << huge;
        EXPECT_EQ(bound, huge);
        ASSERT_EQ(ora_fill_output_bind(DBS_T_DOUBLE, 8, "d", false, 1, 0, &bound, 8, 0, &back, &state), 0) << huge;
        EXPECT_EQ(back, huge);
        EXPECT_EQ(state, ORA_OUT_VALUE);
    }
    // 1e33 would still fit a C float, so the limit applied to fetched floats is tighter than the
    // one of the C type.
    double too_big = 1e33;
    EXPECT_EQ(ora_fill_output_bind(DBS_T_FLOAT, 4, "f", false, 1, 0, &too_big, 8, 0, &f, &state), -1);
    EXPECT_EQ(dbs_errno, 205);
}

TEST_F(OraConvert, FetchReturnCodes)
{
    unsigned char target[4] = {1, 2, 3, 4};
    int32_t v = 7;
    int state = 0;
    // NULL of a group function: the set ends; the target is left alone.
    EXPECT_EQ(ora_fill_output_bind(DBS_T_LONG, 4, "max", true, 1, 0, &v, 4, 1405, target, &state), 1);
    EXPECT_EQ(state, ORA_OUT_NULL);
    EXPECT_EQ(target[0], 1);
    EXPECT_EQ(ora_fill_output_bind(DBS_T_LONG, 4, "n", false, 1, 0, &v, 4, 1405, target, &state), 0);
    EXPECT_EQ(ora_fill_output_bind(DBS_T_STRING, 4, "s", false, 1, 0, "abcd", 4, 1406, target, &state), -1);
    EXPECT_EQ(dbs_errno, 512);
    EXPECT_EQ(state, ORA_OUT_ERROR);
    // A code without an entry of its own is reported with 1000 added, so 1460 becomes 2460.
    EXPECT_EQ(ora_fill_output_bind(DBS_T_LONG, 4, "n", false, 1, 0, &v, 4, 1460, target, &state), -1);
    EXPECT_EQ(dbs_errno, 2460);
    // Bytes arrive as two-byte integers and are checked before they are narrowed. 300 does not
    // fit, while -2 is taken as a signed byte and stored as 256 - 2 = 254.
    int16_t big = 300;
    EXPECT_EQ(ora_fill_output_bind(DBS_T_BYTE, 1, "c", false, 1, 0, &big, 2, 0, target, &state), -1);
    EXPECT_EQ(dbs_errno, 205);
    int16_t minus = -2;
    ASSERT_EQ(ora_fill_output_bind(DBS_T_BYTE, 1, "c", false, 1, 0, &minus, 2, 0, target, &state), 0);
    EXPECT_EQ(target[0], 254);
}

TEST_F(OraConvert, LikePatterns)
{
    // length is the full buffer size. Results shorter than it are filled with zeros, so they are
    // built with an explicit length; a closing \".*\" fills the rest with % instead, as \"abc.*\"
    // in 8 bytes gives five of them. A result may fill the buffer without a terminator, as \"a_b\"
    // does in 4 bytes.
    struct Case {
        const char *pattern;
        int length;
        std::string mapped;   // empty: refused
    } cases[] = {
        {"abc.*", 8, "abc%%%%%"},
        {"a.c", 5, std::string("a_c\0\0", 5)},
        {"100%", 5, std::string("100\\%", 5)},
        {"a_b", 4, "a\\_b"},
        {"^ab$", 3, std::string("ab\0", 3)},
        {"x.**", 2, "x%"},
        {"\\%a", 4, std::string("\\%a\0", 4)},
        {"\\qa", 3, std::string("qa\0", 3)},
        {"say \"\"hi\"", 9, std::string("say \"hi\"\0", 9)},
        {"a*", 4, ""},
        {"[ab]", 4, ""},
        // Escapes make the text longer: it must not pass its buffer.
        {"100%", 4, ""},
        {"%%%%", 6, ""},
    };
    for (const Case &c : cases) {
        // Four # characters behind the usable length act as a fence. \"100%\" needs 5 bytes once %
        // is escaped, so with a length of 4 it must be refused with the fence intact.
        std::string buffer(static_cast<size_t>(c.length) + 4, '#');
        int rc = ora_map_like_expr(c.pattern, buffer.data(), c.length);
        if (c.mapped.empty()) {
            EXPECT_EQ(rc, -1) << c.pattern;
            EXPECT_EQ(dbs_errno, 215);
            EXPECT_NE(std::string(dbs_message_text()).find("Error in mapping LIKE expression"), std::string::npos);
            dbs_flush_message(__FILE__, __LINE__);
        } else {
            EXPECT_EQ(rc, 0) << c.pattern;
            EXPECT_EQ(buffer.substr(0, static_cast<size_t>(c.length)), c.mapped) << c.pattern;
        }
        EXPECT_EQ(buffer.substr(static_cast<size_t>(c.length)), "####") << "nothing past the buffer: " << c.pattern;
    }
    EXPECT_EQ(ora_mappable_like_expression(const_cast<char *>("ab.*"), nullptr, nullptr), 1);
    EXPECT_EQ(ora_mappable_like_expression(const_cast<char *>("a[b"), nullptr, nullptr), 0);
    // The yes-or-no question must leave no message behind, even when the answer is no.
    EXPECT_EQ(log_info.length, -1);

    // A LIKE bind that does not fit its column: 215, nothing bound.
    int16_t ind;
    char out[4];
    auto b = spec_bind(DBS_T_STRING, 4, "100%", ORA_B_LIKE);
    EXPECT_EQ(ora_fill_input_bind(&b, 1, 0, out, 4, &ind), -1);
    EXPECT_EQ(dbs_errno, 215);
}

TEST_F(OraConvert, LogForm)
{
    int16_t s = -3;
    EXPECT_STREQ(ora_print_data(&s, DBS_T_SHORT, 2, 0), "<-3>");
    int32_t l = 77;
    EXPECT_STREQ(ora_print_data(&l, DBS_T_LONG, 4, 0), "<77>");
    // The same excess form as in the time test: the log line takes 100 and 1 off again, so 120,
    // 126 reads 2026 and 2, 3, 4 reads 01.02.03.
    const unsigned char date[7] = {120, 126, 12, 27, 2, 3, 4};
    EXPECT_STREQ(ora_print_data(date, DBS_T_DATE, 7, 0), "2026/12/27:01.02.03 (ccyy/mm/dd:hh.mm.ss)");
    EXPECT_STREQ(ora_print_data(date, 10, 7, 0), "???? [10]");
}

// Multibyte values: whole, and spread over two DBMS columns of five bytes
// (the first part marked), cut where no four-byte ZSS character is split,
// an introducer in the value's last three bytes refused; fetched parts go
// to the running offset of the whole value.
TEST_F(OraConvert, MultibyteValuesOverSeveralColumns)
{
    int16_t ind = 0;
    unsigned char out[16];
    QdbBindDescriptor whole = spec_bind(DBS_T_ZSTRING, 6, "abc");
    ASSERT_EQ(ora_fill_input_bind(&whole, 1, 0, out, 6, &ind), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out), 6), "abc   ");

    DbsColumn parts[2]{};
    for (DbsColumn &c : parts) {
        c.type = DBS_T_ZSTRING;
        c.size = 5;
        c.dbms_length = 5;
    }
    std::strcpy(parts[0].name, "text");
    std::strcpy(parts[1].name, "text_2");
    // Only the first part carries the base and continued flags; the second is marked as split and
    // nothing more.
    parts[0].flags = DBS_C_SPLIT | DBS_C_BASE | DBS_C_CONTINUED;
    parts[1].flags = DBS_C_SPLIT;
    // Pads the value to the ten bytes of both columns and binds the parts in column order. Both
    // descriptors point at the start of the whole value, so the conversion itself must find where
    // the second part begins.
    auto split = [&](const std::string &value, std::string *first, std::string *second) {
        std::string v = value;
        v.resize(10, ' ');
        std::string got[2];
        for (int i = 0; i < 2; ++i) {
            QdbBindDescriptor b = spec_bind(DBS_T_ZSTRING, 5, v.data(), 0x0001);
            b.column = &parts[i];
            std::memset(out, 0, sizeof out);
            int rc = ora_fill_input_bind(&b, i + 1, 0, out, 5, &ind);
            // A refused part counts as empty and ends the run, so after a failure in the first
            // part the second output still holds its earlier text.
            got[i].assign(reinterpret_cast<char *>(out), rc < 0 ? 0 : 5);
            *(i ? second : first) = got[i];
            if (rc < 0)
                return -1;
        }
        return 0;
    };
    std::string a, b;
    ASSERT_EQ(split("abcdefghij", &a, &b), 0);
    EXPECT_EQ(a, "abcde");
    EXPECT_EQ(b, "fghij");
    ASSERT_EQ(split("abcdef", &a, &b), 0);
    EXPECT_EQ(a + "|" + b, "abcde|f    ");
    // A four-byte character across the first cut goes whole to the second
    // part (where this test's locale has no counterpart for it: 205).
    EXPECT_EQ(split(std::string("abc\x9B\x21\x21\x41hi", 9), &a, &b), -1);
    // The character occupies bytes 3 to 6 and the cut would fall after byte 4. The first part
    // therefore stops after \"abc\" and is filled with blanks.
    EXPECT_EQ(a, "abc  ");
    EXPECT_EQ(b, "");
    EXPECT_EQ(dbs_errno, 205);
    dbs_errno = 0;
    // An introducer in the last three bytes of the whole value: refused.
    EXPECT_EQ(split(std::string("abcdefgh\x9B", 9), &a, &b), -1);
    EXPECT_EQ(dbs_errno, 205);
    dbs_errno = 0;

    // Fetched: the parts at the running offset of the value's target.
    char target[10];
    std::memset(target, '#', sizeof target);
    int state = 0;
    // Both calls receive the same target address. The second part must land at offset 5, and its
    // zero bytes become blanks.
    ASSERT_EQ(ora_fill_output_bind(DBS_T_ZSTRING, 5, "text", false, 1, 0, "abcde", 5, 0, target, &state, &parts[0]), 0);
    ASSERT_EQ(ora_fill_output_bind(DBS_T_ZSTRING, 5, "text_2", false, 2, 0, "fg\0\0\0", 5, 0, target, &state, &parts[1]),
              0);
    EXPECT_EQ(std::string(target, 10), "abcdefg   ");
    char plain[6];
    ASSERT_EQ(ora_fill_output_bind(DBS_T_ZSTRING, 6, "text", false, 1, 0, "xy\0\0\0\0", 6, 0, plain, &state), 0);
    EXPECT_EQ(std::string(plain, 6), "xy    ");
}

}  // namespace
