// Type conversions: column bytes to operands by dictionary type and wanted
// kind, the type codes of the three type systems, numbers out of operands,
// double comparison with a precision, aggregate and search-mode mappings.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/qp/qp_conv.h"
#include "lib/qpd/qpd.h"

namespace {

// One row of the conversion table. A wanted of 0 leaves the operand kind to the dictionary type;
// want_value and want_text are read only when the resulting kind calls for them, so a refused row
// leaves them 0 and null.
struct ColCase {
    const char *what;
    std::string bytes;
    int type;
    int length;
    int wanted;
    int want_rc;
    int want_kind;
    double want_value;     // long or double
    const char *want_text;
};

// Lays a long out with its high byte first, the order in which the column rows hold longs. The
// cast to unsigned keeps the shifts well defined for negative values: -123456 becomes FF FE 1D C0.
std::string be32(int32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
    return s;
}
// Floats and doubles are copied in the byte order of the host, unlike the longs from be32.
std::string raw_float(float f) { return std::string(reinterpret_cast<const char *>(&f), sizeof f); }
std::string raw_double(double d) { return std::string(reinterpret_cast<const char *>(&d), sizeof d); }

TEST(QpConvColumn, DictionaryTypesToOperands)
{
    // Texts holding a zero byte need the explicit length, or "\x01\x00" would shrink to one byte.
    // The byte C8 must come out as 200, so bytes are read unsigned, while the short FFFF is signed
    // and gives -1. For float and double rows the length column carries the number of digits, not
    // a byte size.
    const ColCase cases[] = {
        {"byte", "\xC8", DD_BYTE, 1, 0, 0, QP_LONG, 200, nullptr},
        {"enum byte", "\x03", DD_ENUM, 1, 0, 0, QP_LONG, 3, nullptr},
        {"short 0xFFFF is -1", std::string("\xFF\xFF", 2), DD_INT, 2, 0, 0, QP_LONG, -1, nullptr},
        {"short as double", std::string("\x01\x00", 2), DD_INT, 2, QP_DOUBLE, 0, QP_DOUBLE, 256, nullptr},
        {"long", be32(-123456), DD_LONG, 4, 0, 0, QP_LONG, -123456, nullptr},
        {"date as long", be32(730000), DD_DATE, 4, 0, 0, QP_LONG, 730000, nullptr},
        {"set as long", be32(5), DD_SET, 4, 0, 0, QP_LONG, 5, nullptr},
        {"float", raw_float(2.5f), DD_FLOAT, 2, 0, 0, QP_DOUBLE, 2.5, nullptr},
        {"float as long truncates", raw_float(-2.75f), DD_FLOAT, 2, QP_LONG, 0, QP_LONG, -2, nullptr},
        {"double as long truncates", raw_double(9.99), DD_DOUBLE, 2, QP_LONG, 0, QP_LONG, 9, nullptr},
        {"huge double as long saturates", raw_double(1e20), DD_DOUBLE, 2, QP_LONG, 0, QP_LONG, INT32_MAX, nullptr},
        {"text", "AB  ", DD_STRING, 4, 0, 0, QP_STRING, 0, "AB  "},
        {"text is cut at its length", "ABCDEF", DD_STRING, 3, 0, 0, QP_STRING, 0, "ABC"},
        {"multibyte text", "xy", DD_MBSTRING, 2, 0, 0, QP_STRING, 0, "xy"},
        {"text of size 0", "", DD_STRING, 0, 0, -1, 0, 0, nullptr},
        {"text as long refused", "12", DD_STRING, 2, QP_LONG, -1, 0, 0, nullptr},
        {"long as text refused", be32(1), DD_LONG, 4, QP_STRING, -1, 0, 0, nullptr},
        {"byte as double refused", "\x01", DD_BYTE, 1, QP_DOUBLE, -1, 0, 0, nullptr},
        {"combined refused", "\x01", DD_COMBINED, 1, 0, -1, 0, 0, nullptr},
    };
    for (const ColCase &c : cases) {
        // A double operand is built inside this buffer, hence the alignment. The 0x55 fill makes a
        // missing terminator visible: "ABCDEF" cut at 3 would otherwise read as "ABC" by luck of a
        // zeroed buffer.
        alignas(8) char buffer[32];
        std::memset(buffer, 0x55, sizeof buffer);
        QpOperand op{};
        // No conversion yields kind 99, so finding it afterwards proves that a refusal wrote
        // nothing to the kind.
        op.kind = 99;
        int rc = dbccol_to_operand(reinterpret_cast<const unsigned char *>(c.bytes.data()), c.type, c.length, buffer,
                                   c.wanted, &op);
        ASSERT_EQ(rc, c.want_rc) << c.what;
        // A refused row has no value to look at, so the checks on kind and value below are
        // skipped.
        if (rc < 0) {
            EXPECT_EQ(op.kind, 99) << c.what << ": a refused conversion leaves the operand";
            continue;
        }
        ASSERT_EQ(op.kind, c.want_kind) << c.what;
        if (op.kind == QP_LONG) EXPECT_EQ(op.lval, static_cast<int32_t>(c.want_value)) << c.what;
        if (op.kind == QP_DOUBLE) {
            // With a buffer given, the double value must sit at its very start and not in memory
            // taken elsewhere.
            EXPECT_EQ(static_cast<void *>(op.dval), static_cast<void *>(buffer)) << c.what;
            EXPECT_DOUBLE_EQ(op.dval->value, c.want_value) << c.what;
            // The length argument comes back as the precision: the float row passes 2 and must
            // yield 2 digits.
            EXPECT_EQ(op.dval->digits, c.length) << c.what;
            EXPECT_EQ(op.dval->rounding, 1) << c.what;
        }
        if (op.kind == QP_STRING) EXPECT_STREQ(op.sval, c.want_text) << c.what;
    }
}

// With a null buffer the function finds its own storage for texts and doubles; the test hands
// nothing back.
TEST(QpConvColumn, WithoutBufferTakesQueryMemory)
{
    QpOperand op{};
    ASSERT_EQ(dbccol_to_operand(reinterpret_cast<const unsigned char *>("hello"), DD_STRING, 5, nullptr, 0, &op), 0);
    EXPECT_STREQ(op.sval, "hello");
    double d = 1.5;
    ASSERT_EQ(dbccol_to_operand(reinterpret_cast<const unsigned char *>(&d), DD_DOUBLE, 3, nullptr, 0, &op), 0);
    ASSERT_EQ(op.kind, QP_DOUBLE);
    // No caller's buffer guarantees the alignment here, so the memory the function takes must
    // itself suit a QpDoubleValue.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(op.dval) % alignof(QpDoubleValue), 0u);
    EXPECT_DOUBLE_EQ(op.dval->value, 1.5);
}

TEST(QpConvTypes, CodesIntoEachOther)
{
    // The dictionary codes are written as plain numbers so that the test also pins their values. A
    // code without an operand kind, here 13 and 0, gives 0.
    struct Case { int dd; int qp; } dd_cases[] = {
        {1, QP_LONG}, {2, QP_LONG}, {3, QP_LONG}, {7, QP_LONG}, {12, QP_LONG}, {4, QP_DOUBLE}, {5, QP_DOUBLE},
        {6, QP_STRING}, {9, QP_STRING}, {13, 0}, {0, 0},
    };
    for (const Case &c : dd_cases) EXPECT_EQ(dbstype_to_qptype(c.dd), c.qp) << c.dd;
    // The mapping is not one to one: 6 and 7 both become dictionary type 6. Codes outside 1 to 7
    // give -1 and not 0.
    struct RCase { int rds; int dd; } rds_cases[] = {{1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 6}, {8, -1}, {0, -1}};
    for (const RCase &c : rds_cases) EXPECT_EQ(rdstype_to_dbstype(c.rds), c.dd) << c.rds;
    // Equal kinds stay as they are; a long meeting a double is worked out as a double.
    EXPECT_EQ(select_qptype(QP_LONG, QP_LONG), QP_LONG);
    EXPECT_EQ(select_qptype(QP_STRING, QP_STRING), QP_STRING);
    EXPECT_EQ(select_qptype(QP_LONG, QP_DOUBLE), QP_DOUBLE);
}

TEST(QpConvNumbers, OutOfOperands)
{
    // The fields are digits, rounding and value. The digits are changed further down through h,
    // which d keeps pointing to.
    QpDoubleValue h{2, 1, -7.9};
    QpOperand l{}, d{}, s{};
    l.kind = QP_LONG;
    l.lval = 42;
    d.kind = QP_DOUBLE;
    d.dval = &h;
    s.kind = QP_STRING;
    s.sval = const_cast<char *>("x");
    EXPECT_EQ(get_long_from_operand(&l), 42);
    EXPECT_EQ(get_long_from_operand(&d), -7);
    // A text has no number and yields -1, the same result as a long holding -1, so a caller has to
    // know the kind beforehand.
    EXPECT_EQ(get_long_from_operand(&s), -1);
    int digits = 0;
    EXPECT_DOUBLE_EQ(get_double_from_operand(&l, &digits), 42.0);
    // A long carries no precision of its own and reports 6 digits.
    EXPECT_EQ(digits, 6);
    EXPECT_DOUBLE_EQ(get_double_from_operand(&d, &digits), -7.9);
    EXPECT_EQ(digits, 2);
    EXPECT_DOUBLE_EQ(get_double_from_operand(&s, &digits), -1.0);
    h.digits = 0xFF;   // not given: 6
    get_double_from_operand(&d, &digits);
    EXPECT_EQ(digits, 6);
    // The second argument is the fallback, returned only where the operand holds no number, as
    // with the text on the next line.
    EXPECT_FLOAT_EQ(qp_operand_to_float(&d, 3.0f), -7.9f);
    EXPECT_FLOAT_EQ(qp_operand_to_float(&s, 3.0f), 3.0f);
}

TEST(QpConvNumbers, DoublesComparedAtTheirDigits)
{
    // At 2 digits a difference of 0.004 is below half a unit (0.005) and counts as equal; at 3
    // digits the half unit is 0.0005 and it counts. Digits of -1 behave as 6. A difference of
    // exactly half a unit, 2.5 against 2.0 at 0 digits, already counts as greater.
    struct Case { int digits; double a, b; int want; } cases[] = {
        {2, 1.004, 1.0, 0}, {3, 1.004, 1.0, 1}, {3, 1.0, 1.004, -1}, {-1, 1.0000004, 1.0, 0},
        {-1, 1.000004, 1.0, 1}, {0, 2.4, 2.0, 0}, {0, 2.5, 2.0, 1},
    };
    for (const Case &c : cases) EXPECT_EQ(qp_cmp_double(c.digits, c.a, c.b), c.want) << c.digits << " " << c.a << " " << c.b;
}

TEST(QpConvMapping, AggregatesAndModes)
{
    DdColumn dbl{}, text{}, lng{};
    dbl.type = DD_DOUBLE;
    text.type = DD_STRING;
    lng.type = DD_LONG;
    QpcCol cd{}, ct{}, cl{};
    cd.column = &dbl;
    ct.column = &text;
    cl.column = &lng;
    // AVG and SUM pick their code by the column's type, so without a column, or for SUM over a
    // text, the answer is 0. COUNT needs no column at all.
    struct Case { int f; const QpcCol *c; int want; } cases[] = {
        {SEL_COUNT, nullptr, 7}, {SEL_MIN, &ct, 1}, {SEL_MAX, &cl, 2}, {SEL_AVG, &cd, 6}, {SEL_AVG, &cl, 5},
        {SEL_SUM, &cd, 4}, {SEL_SUM, &cl, 3}, {7, nullptr, 10}, {0, &cl, 0}, {SEL_AVG, nullptr, 0},
        {SEL_SUM, &ct, 0},
    };
    for (const Case &c : cases) EXPECT_EQ(map_qpc_to_dbv_func(c.f, c.c), c.want) << c.f;
    // Modes 3 and 4 share one cost; a mode outside 1 to 5 falls back to 8.
    struct Mode { int mode, cost; } modes[] = {{1, 3}, {2, 4}, {3, 5}, {4, 5}, {5, 6}, {0, 8}, {6, 8}};
    for (const Mode &m : modes) EXPECT_EQ(map_mode_to_cost(m.mode), m.cost) << m.mode;
}

}  // namespace
