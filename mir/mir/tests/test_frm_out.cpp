// Field output without a display: formats, the field's variable and its
// range checks, previous values that keep whole characters, and
// put.var.to.field by domain type.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mir/mir/ds_form.h"
#include "mir/mir/frm_out.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/tests/bi_call.h"
#include "mir/mir/value.h"

namespace {

const std::string Z = "\x9b\x01\x02\x03";   // one four-byte character

// Two limits apply and the tighter one wins: size counts bytes including the terminating zero,
// max_chars counts characters. Three four-byte characters in 5 bytes leave one (4 + 1), while "a"
// plus one such character would need 6 bytes, so only "a" is kept.
TEST(FieldOutput, PreviousValuesKeepWholeCharacters)
{
    struct Case {
        std::string text;
        int size, max_chars;
        std::string want;
    };
    const Case cases[] = {
        {"abc", 4, 3, "abc"},         {"abcdef", 4, 10, "abc"},         {"abcdef", 10, 2, "ab"},
        {Z + Z + Z, 5, 4, Z},         {Z + Z + Z, 13, 4, Z + Z + Z},    {"a" + Z, 5, 4, "a"},
        {Z + Z + Z + Z + Z, 17, 4, Z + Z + Z + Z}, {"", 1, 0, ""},
    };
    for (const Case &c : cases) {
        // The four extra bytes keep buffer[size] inside the vector, so the check below can read
        // it, and the 'X' filling would reveal a terminator written one byte too far.
        std::vector<char> buffer(size_t(c.size) + 4, 'X');
        frm_copy_previous(buffer.data(), c.size, c.text.c_str(), c.max_chars);
        EXPECT_EQ(std::string(buffer.data()), c.want) << c.text.size() << " " << c.size;
        EXPECT_EQ(buffer[size_t(c.size)], 'X');   // nothing written past the buffer
    }
}

TEST(FieldOutput, FormatsByOutputFormat)
{
    struct Case {
        const char *output;
        const char *addition;
        uint8_t type;
        int16_t after;
        const char *want;
    };
    const Case cases[] = {
        {"", "", FLD_LONG, 0, ""},
        {"%5d", "", FLD_LONG, 0, "%5d"},
        {"%5d", "ab", FLD_LONG, 0, "%5d,ab"},
        {"ZZ9", "ab", FLD_LONG, 0, "%@ZZ9@"},
        {"ZZ9.99", "", FLD_DOUBLE, 2, "%.2@ZZ9.99@"},
        {"ZZ9.9", "", FLD_FLOAT, 1, "%.1@ZZ9.9@"},
        {"DDMMYY", "", FLD_DATE, 0, "%@DDMMYY@"},
    };
    for (const Case &c : cases) {
        FieldRecord f{};
        f.output_format = c.output;
        // The copy stops one byte short of the array; that last byte is still zero from the
        // initialisation of f, so the text stays terminated.
        std::strncpy(f.format_addition, c.addition, sizeof f.format_addition - 1);
        f.domain_type = c.type;
        f.digits_after = c.after;
        char out[64];
        frm_field_format(&f, out, int(sizeof out));
        EXPECT_STREQ(out, c.want) << c.output;
    }
}

// A current form whose single field is both first and last in its list. Tests attach their own
// variable and domain type, and must point previous_value.text at the previous buffer before they
// output a text field.
struct Output : bi_test::Call {
    FormRecord form{};
    FieldRecord field{};
    char previous[16] = {};

    void SetUp() override
    {
        Call::SetUp();
        form.layout = FORM_LAYOUT_FAST;
        form.flags = FORM_FIRST | FORM_LAST;
        form.number = 1;
        form.first_field = form.current_field = &field;
        field.name = "fld";
        field.echo = 1;
        field.element = 1;
        field.output_format = vm_empty_name;
        field.record_flags = FIELD_FIRST | FIELD_LAST;
        process.forms_read = &form;
        process.current_form = &form;
    }
};

// With no current form the calls return -1, except set.field.blank, which returns 0.
TEST_F(Output, WithoutFormOrFieldNothingIsShown)
{
    process.current_form = nullptr;
    EXPECT_EQ(l("output.field", {}), -1);
    EXPECT_EQ(l("print.const", {}), -1);
    EXPECT_EQ(l("mark.occurrence", {lng(1), lng(1)}), -1);
    EXPECT_EQ(l("put.var.to.field", {lng(1)}), -1);
    EXPECT_EQ(l("set.field.blank", {}), 0);
    process.current_form = &form;
    form.current_field = nullptr;
    EXPECT_EQ(l("output.field", {}), -1);
    EXPECT_EQ(l("print.const", {str("x")}), -1);
    // A field without variable.
    form.current_field = &field;
    EXPECT_EQ(l("put.var.to.field", {lng(1)}), -1);
}

// start_position counts from 1, and a position past the text is reported in the same words as a
// bad array element. Position 3 in "abcdef" gives start 2 and a cell that covers only the
// remaining four characters, "cdef".
TEST_F(Output, AStartPositionPastTheTextIsOutOfDims)
{
    field.variable = str("abcdef", 6);
    field.start_position = 9;
    field.domain_type = FLD_STRING;
    std::string err = reported("put.var.to.field", {str("x")});
    EXPECT_NE(err.find("element 9 of (fld) out of dims"), std::string::npos) << err;
    int element = -1, start = -1;
    field.start_position = 3;
    // The error flag is cleared so that the refused call above can't influence the lookup that
    // follows.
    _cpu.status &= ~CPU_ERROR;
    VmValueCell *v = frm_field_variable(&field, &element, &start);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(start, 2);
    EXPECT_EQ(std::string(v->value.p.data, size_t(v->size)), "cdef");
    // An element outside the array.
    field.variable = array(SYM_LONG, {3});
    field.element = 4;
    field.start_position = 0;
    err = reported("put.var.to.field", {lng(1)});
    EXPECT_NE(err.find("element 4 of (fld) out of dims"), std::string::npos) << err;
    // Elements count from 1 too: element 2 is index 1 of the array data.
    field.element = 2;
    field.domain_type = FLD_LONG;
    EXPECT_EQ(l("put.var.to.field", {lng(77)}), 0);
    EXPECT_EQ(data<int32_t>(field.variable)[1], 77);
}

TEST_F(Output, AnElementOutsideItsArrayEndsPrintForm)
{
    // The copy takes over the fixture's settings, including both list flags, so afterwards the
    // first and last flags have to be split between the two linked fields.
    FieldRecord second = field;
    field.record_flags = FIELD_FIRST;
    field.next = &second;
    second.previous = &field;
    second.record_flags = FIELD_LAST;
    field.variable = array(SYM_LONG, {2});
    field.element = 3;
    field.domain_type = second.domain_type = FLD_LONG;
    second.variable = lng(5);
    // A marker that differs from the variable's value 5: it stays -1 as long as print.form has not
    // reached the second field.
    second.previous_value.l = -1;
    std::string err = reported("print.form", {});
    EXPECT_NE(err.find("element 3 of (fld) out of dims"), std::string::npos) << err;
    EXPECT_EQ(second.previous_value.l, -1);   // not shown: the process has ended
    // The error ended the process, so it is set running again before print.form is repeated with a
    // valid element.
    process.state = PROC_RUN;
    field.element = 2;
    call("print.form", {});
    EXPECT_EQ(second.previous_value.l, 5);
}

// A stored value goes to both the variable and previous_value. Doubles are first rounded to
// digits_after, so 123.456 becomes 123.46, and digits limits the places before the point; a
// refused value leaves the variable as it was.
TEST_F(Output, PutVarToFieldByDomainType)
{
    VmValueCell *n = lng(0);
    field.variable = n;
    field.domain_type = FLD_LONG;
    EXPECT_EQ(l("put.var.to.field", {lng(42)}), 0);
    EXPECT_EQ(get_lval(n), 42);
    EXPECT_EQ(field.previous_value.l, 42);

    VmValueCell *d = dbl(0);
    field.variable = d;
    field.domain_type = FLD_DOUBLE;
    field.digits = 3;
    field.digits_after = 2;
    EXPECT_EQ(l("put.var.to.field", {dbl(123.456)}), 0);
    EXPECT_DOUBLE_EQ(get_dval(d), 123.46);
    EXPECT_DOUBLE_EQ(field.previous_value.d, 123.46);
    EXPECT_EQ(l("put.var.to.field", {dbl(1234.5)}), -1);   // four digits before the point
    EXPECT_DOUBLE_EQ(get_dval(d), 123.46);
    EXPECT_EQ(l("put.var.to.field", {dbl(-999.0)}), 0);    // the minus is no digit

    VmValueCell *s = str("", 12);
    field.variable = s;
    field.domain_type = FLD_STRING;
    field.display_width = 4;
    field.input_format = vm_empty_name;
    // A text field keeps its previous value in storage supplied from outside; the 16 bytes here
    // cover the display width of 4 plus the terminator.
    field.previous_value.text = previous;
    // Four characters of display width, but only their first fits the
    // buffer of display width + 1 bytes.
    EXPECT_EQ(l("put.var.to.field", {str(Z + Z + Z + Z + Z)}), 0);
    EXPECT_EQ(std::string(previous), Z);
    EXPECT_EQ(text_of(s), Z + Z + Z);   // the variable takes what fits its 12 bytes

    // Only the domain type changes here, the string variable stays attached, and the call is
    // refused with -1.
    field.domain_type = FLD_LONG10;
    EXPECT_EQ(l("put.var.to.field", {lng(1)}), -1);
}

TEST_F(Output, OutputFieldUpdatesThePreviousValue)
{
    // A text variable longer than the field's display width.
    field.variable = str("ab" + Z + "cdefgh", 16);
    field.domain_type = FLD_STRING;
    // Width 3 gives a buffer of 4 bytes with the terminator. After "ab" just one byte is left for
    // text, so the copy stops before the four-byte character.
    field.display_width = 3;
    field.max_length = 3;
    field.previous_value.text = previous;
    EXPECT_EQ(l("output.field", {}), 0);
    EXPECT_EQ(std::string(previous), "ab");   // the four-byte character does not fit
    // A field of the largest length and a password field.
    field.max_length = INT16_MAX;
    EXPECT_EQ(l("output.field", {lng(5)}), 0);
    field.echo = 0;
    EXPECT_EQ(l("print.const", {str("xyz")}), 0);
    // A negative length must not make the calls fail either; only their result is checked.
    field.max_length = -4;
    field.echo = 1;
    EXPECT_EQ(l("print.const", {}), 0);
    EXPECT_EQ(l("output.field", {}), 0);
}

TEST_F(Output, BlankAndMarkRanges)
{
    form.occurrences = 3;
    form.step = 2;
    field.multi_occurrence = 1;
    struct Case {
        std::vector<int32_t> args;
        int32_t want;
    };
    // One argument names an occurrence from 1 to 3. With two, the second must be greater than the
    // first and may be one past the last occurrence: {1, 4} is accepted, {1, 5} and {2, 2} are
    // not.
    const Case blanks[] = {{{}, 0}, {{1}, 0}, {{3}, 0}, {{4}, -1}, {{0}, -1}, {{2, 2}, -1},
                           {{1, 4}, 0}, {{1, 5}, -1}, {{3, 2}, -1}};
    for (const Case &c : blanks) {
        std::vector<VmValueCell *> a;
        for (int32_t v : c.args) a.push_back(lng(v));
        EXPECT_EQ(l("set.field.blank", a), c.want) << c.args.size();
    }
    // The occurrence must lie within 1 to 3, but 0 is accepted or refused depending on the second
    // argument: 144 passes, 16 does not.
    const Case marks[] = {{{1, 17}, 0}, {{3, 1}, 0}, {{4, 1}, -1}, {{0, 16}, -1}, {{0, 144}, 0}};
    for (const Case &c : marks) EXPECT_EQ(l("mark.occurrence", {lng(c.args[0]), lng(c.args[1])}), c.want);
    field.multi_occurrence = 0;
    EXPECT_EQ(l("mark.occurrence", {lng(1), lng(1)}), -1);   // no multi-occurrence field for the cursor
}

}  // namespace
