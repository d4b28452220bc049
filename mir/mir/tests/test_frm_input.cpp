// Field input without a display: the input options string per domain type
// (and what the field editor reads back from it), the conversion of typed
// texts, the copies into an InputValue, and the built-ins' refusals when
// there is no form, field or variable.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/al_1/user.h"
#include "lib/ds_1/ds_fieldedit.h"
#include "lib/qpd/qpd.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/frm_zoom.h"
#include "mir/mir/tests/test_frm_input_fixture.h"

namespace {

using frm_test::Form;

// The key bindings that the expected strings rest on. Each pair is an option number and its key,
// so group 7 supplies \x1b (option 6), \x01 (option 1) and \x1a (option 7), and group 3 supplies
// \x05 (option 2). Changing a pair here changes the expected L='...' lists below.
struct FrmInput : Form {
    void SetUp() override
    {
        Form::SetUp();
        options(7, {{6, 27}, {1, 1}, {7, 26}, {12, 0}});
        options(3, {{2, 5}, {6, 27}});
    }
};

// One row of the options table. The setter is a plain function pointer, so its lambda must not
// capture anything; it gets a copy of the field but the fixture's own form, and a change to the
// form would carry over into later rows.
struct OptionCase {
    const char *what;
    void (*set)(FieldRecord &f, FormRecord &form);
    int variable_size;
    bool zoom_x, bidi;
    const char *expected;
};

TEST_F(FrmInput, OptionsStringPerDomainType)
{
    // The hex escapes in the expected strings are each followed by a backslash or an apostrophe. A
    // hex digit right after one, as in \x01A, would be read as part of the escape. \x05 appears in
    // the number, date and enumeration rows and is absent from the text rows.
    const OptionCase cases[] = {
        {"password of digits", [](FieldRecord &f, FormRecord &) { f.domain_type = 6; f.echo = 0; f.legal = "0123456789"; },
         10, false, false, "T='0123456789'L='\x1b\x01'PF"},
        {"date", [](FieldRecord &f, FormRecord &) { f.domain_type = 7; }, 0, false, false,
         "L='\x1b\x01\x05'T='+-0123456789'F"},
        {"integer without wait", [](FieldRecord &f, FormRecord &) { f.domain_type = 3; f.wait = 0; }, 0, false, false,
         "NRL='\x1b\x01\x05'F"},
        {"double with decimals", [](FieldRecord &f, FormRecord &) { f.domain_type = 5; f.digits_after = 2; }, 0, false,
         false, "GL='\x1b\x01\x05'F"},
        {"double without decimals", [](FieldRecord &f, FormRecord &) { f.domain_type = 4; }, 0, false, false,
         "NL='\x1b\x01\x05'F"},
        {"short text, upper case, right", [](FieldRecord &f, FormRecord &) {
             // LEN appears because max_length 5 is below the variable size 10. Conversion 'u'
             // gives U and adjustment 'r' gives the > sign.
             f.domain_type = 6; f.max_length = 5; f.conversion = 'u'; f.adjustment = 'r'; }, 10, false, false,
         "LEN='5'L='\x1b\x01'U>F"},
        {"multibyte, lower case, centred", [](FieldRecord &f, FormRecord &) {
             // Type 14 gives MB, conversion 'l' gives K and adjustment 'c' gives S.
             f.domain_type = 14; f.conversion = 'l'; f.adjustment = 'c'; }, 10, false, false, "MBL='\x1b\x01'KSF"},
        {"multibyte in a bidirectional locale", [](FieldRecord &f, FormRecord &) {
             // With the bidirectional flag, +ABIDI takes the place of MB for the same type 14;
             // left adjustment gives the < sign.
             f.domain_type = 14; f.adjustment = 'l'; }, 10, false, true, "+ABIDIL='\x1b\x01'<F"},
        {"enumeration narrower than shown", [](FieldRecord &f, FormRecord &) { f.domain_type = 11; f.max_length = 4; },
         0, false, false, "LEN='4'MBL='\x1b\x01\x05'F"},
        {"zoomed value shown", [](FieldRecord &f, FormRecord &) { f.domain_type = 6; f.zoom_code = 8; }, 10, true,
         false, "XL='\x1b\x01\x1a'F"},
        {"zoom that only zooms adds no zoom key", [](FieldRecord &f, FormRecord &) { f.domain_type = 6; f.zoom_code = 4; },
         10, false, false, "L='\x1b\x01'F"},
        {"illegal characters and no-wait keys", [](FieldRecord &f, FormRecord &) {
             // Illegal characters go into V. The no-wait characters share the L list with the
             // leave keys and stand in front of them.
             f.domain_type = 6; f.illegal = "xy"; f.nowait = "+"; }, 10, false, false, "V='xy'L='+\x1b\x01'F"},
        {"apostrophe, backslash and caret", [](FieldRecord &f, FormRecord &) {
             // A bare apostrophe would end the quoted value, so it is written as octal \047;
             // backslash and caret get a backslash in front. The legal text 0'P\^ thus becomes
             // 0\047P\\\^ once the C++ escapes are resolved.
             f.domain_type = 6; f.legal = "0'P\\^"; f.nowait = "'"; }, 10, false, false,
         "T='0\\047P\\\\\\^'L='\\047\x1b\x01'F"},
    };
    for (const OptionCase &c : cases) {
        // A fresh copy for each row keeps attributes such as legal or max_length from leaking into
        // the next one.
        FieldRecord f = fields[0];
        c.set(f, form);
        EXPECT_EQ(frm_input_options(&form, &f, c.variable_size, c.zoom_x, c.bidi), c.expected) << c.what;
    }
}

// The form's changes add up from step to step: first one occurrence, then three, then horizontal
// with type 2. Key order counts too: option 11 (\x03) comes before option 10 (\x02), and \x05 for
// the numeric type 3 comes last.
TEST_F(FrmInput, LeaveKeysFollowTheFormsMode)
{
    // Several occurrences: mode 2 adds the keys of options 11 and 10 of
    // group 7; a horizontal form of type 2 takes group 3 (mode 0).
    options(7, {{6, 27}, {10, 2}, {11, 3}});
    // Keys 20 and 21 differ from those of group 7, so the \x14\x15 below can only have come from
    // group 3.
    options(3, {{2, 5}, {6, 20}, {11, 21}});
    FieldRecord f = fields[0];
    f.domain_type = 6;
    EXPECT_EQ(frm_leave_keys(&form, &f), "\x1b");
    form.occurrences = 3;
    EXPECT_EQ(frm_leave_keys(&form, &f), std::string("\x1b\x03\x02"));
    form.form_type = 2;
    form.horizontal = 1;
    EXPECT_EQ(frm_leave_keys(&form, &f), std::string("\x14\x15"));
    f.domain_type = 3;
    EXPECT_EQ(frm_leave_keys(&form, &f), std::string("\x14\x15\x05"));
}

TEST_F(FrmInput, TheEditorReadsEscapedValuesBackWhole)
{
    // An apostrophe among the legal characters stays one of them: the
    // rest of the list is not read as options (P would hide the text).
    FieldRecord f = fields[0];
    f.domain_type = 6;
    f.legal = "0'P\\^";
    // Builder and parser are checked against each other: the escaped T value must decode to the
    // five characters that went in, with \047 read as an apostrophe rather than as the end of the
    // value.
    std::string o = frm_input_options(&form, &f, 10, false, false);
    DsFieldInput in;
    init_var_en_lees_tekens(&in, o.c_str());
    std::vector<ZssWideChar> legal = {'0', '\'', 'P', '\\', '^'};
    EXPECT_EQ(in.allowed, legal);
    EXPECT_EQ(in.flags & FI_HIDDEN, 0u);
    // The closing F keeps the point out of the lead keys.
    std::vector<ZssWideChar> lead = {27, 1};
    EXPECT_EQ(in.lead, lead);
}

TEST_F(FrmInput, CopiesIntoTheValueKeepWholeCharacters)
{
    // Room for seven bytes and the closing zero. In the text below, 0x9b opens a character of four
    // bytes: the first one ends at byte 4, the second would end at byte 8, so the copy stops after
    // 4. With a count of 3 even the first is incomplete and the result is 0.
    char out[8];
    // Two four-byte characters do not fit in seven bytes and a zero.
    const char text[] = "\x9b\x01\x02\x03\x9b\x04\x05\x06";
    EXPECT_EQ(frm_copy_text(out, int(sizeof out), text, 8), 4);
    EXPECT_EQ(std::string(out), std::string(text, 4));
    EXPECT_EQ(frm_copy_text(out, int(sizeof out), "abcdefghij", 10), 7);
    EXPECT_STREQ(out, "abcdefg");
    // A character cut by the count is not copied.
    EXPECT_EQ(frm_copy_text(out, int(sizeof out), text, 3), 0);
    InputValue v;
    // The source has to be longer than INPUT_VALUE_SIZE, otherwise the count returned would be the
    // length of the source and not the limit of the buffer.
    std::string big(600, 'x');
    EXPECT_EQ(frm_copy_text(v.text, int(sizeof v.text), big.c_str(), big.size()), INPUT_VALUE_SIZE);
}

// One conversion. A message means that the text must be refused with exactly these words, and then
// stored, text and changed are not looked at. Otherwise stored applies to number kinds, and text
// is compared when it is not null.
struct ConvertCase {
    const char *what;
    void (*set)(FieldRecord &f);
    const char *typed;
    double stored;       // numbers
    const char *text;    // texts
    const char *message;
    int changed;
};

DdEnumValue colour_values[] = {{"red", "Red", 1}, {"green", "Green", 2}, {"blue", "Blue", 3}};
// The '2' must equal the user_info.language that the conversion test sets, so that "Green" is
// found among these texts and gives 2.
DdEnumLanguage colour_language = {nullptr, colour_values, 5, 3, '2'};
DdDomain colour_domain = [] {
    DdDomain d{};
    d.name = "colour";
    d.type = DD_ENUM;
    d.languages = &colour_language;
    return d;
}();

TEST_F(FrmInput, ConversionsByDomainType)
{
    user_info.language = '2';
    // With divisor 100, "1250" is divided and gives 12.5, whereas a typed point means the number
    // is taken as it stands, so "1250.0" stays 1250. The minus sign in "-12345" is no digit, but
    // five digits still exceed three. The date 311399 read as DDMMYY has month 13. An empty
    // enumeration is accepted and leaves the value unchanged.
    const ConvertCase cases[] = {
        {"divisor 100 without a point", [](FieldRecord &f) { f.domain_type = 5; f.digits_after = 2; f.divisor = 100; },
         "1250", 12.5, nullptr, nullptr, 1},
        {"divisor 100 with a point", [](FieldRecord &f) { f.domain_type = 5; f.digits_after = 2; f.divisor = 100; },
         "1250.0", 1250, nullptr, nullptr, 1},
        {"a comma is a point", [](FieldRecord &f) { f.domain_type = 5; f.digits_after = 2; f.divisor = 100; },
         "3,5", 3.5, nullptr, nullptr, 1},
        {"digits before the point", [](FieldRecord &f) { f.domain_type = 5; f.digits = 3; f.digits_after = 2; },
         "-12345", 0, nullptr, "More than 3 digits before decimal point", 0},
        {"digits after the point", [](FieldRecord &f) { f.domain_type = 5; f.digits = 3; f.digits_after = 2; },
         "1.234", 0, nullptr, "More then 2 digits after decimal point", 0},
        {"integer", [](FieldRecord &f) { f.domain_type = 3; }, "-42", -42, nullptr, nullptr, 1},
        {"bad date", [](FieldRecord &f) { f.domain_type = 7; f.output_format = "DDMMYY"; }, "311399", 0, nullptr,
         "Bad date", 0},
        {"enumeration by its text", [](FieldRecord &f) { f.domain_type = 11; f.domain = &colour_domain; }, "Green", 2,
         nullptr, nullptr, 1},
        {"enumeration outside the mask", [](FieldRecord &f) {
             // The mask lists the permitted values as bytes, here 1 and 3. "Green" is a known
             // text, but its value 2 is not among them, so it is refused with the same message as
             // an unknown text.
             f.domain_type = 11; f.domain = &colour_domain; f.enum_mask = "\x01\x03"; }, "Green", 0, nullptr,
         "Unknown enum", 0},
        {"unknown enumeration", [](FieldRecord &f) { f.domain_type = 11; f.domain = &colour_domain; }, "Pink", 0,
         nullptr, "Unknown enum", 0},
        {"empty enumeration", [](FieldRecord &f) { f.domain_type = 11; f.domain = &colour_domain; }, "", 0, nullptr,
         nullptr, 0},
        {"text loses trailing blanks", [](FieldRecord &f) { f.domain_type = 6; }, "abc   ", 0, "abc", nullptr, 1},
        {"text through its input format", [](FieldRecord &f) { f.domain_type = 6; f.input_format = "999"; }, "42", 0,
         "042", nullptr, 1},
    };
    for (const ConvertCase &c : cases) {
        FieldRecord f = fields[0];
        c.set(f);
        InputKind kind = frm_input_kind(f.domain_type);
        // The cell must have the type that belongs to the input kind, because the checks below
        // read the matching member of its value. Number cells start at 0, which is how a refused
        // text is seen to have stored nothing.
        VmValueCell *v = kind == INPUT_DOUBLE ? dbl(0) : kind == INPUT_LONG ? lng(0) : str("", 8);
        InputValue value;
        value.kind = kind;
        std::string message, warning;
        int r = frm_convert_input(&f, v, &value, c.typed, 0, &message, &warning);
        if (c.message) {
            EXPECT_EQ(r, -1) << c.what;
            EXPECT_EQ(message, c.message) << c.what;
            // Nothing was stored.
            if (kind == INPUT_DOUBLE) EXPECT_EQ(v->value.d, 0.0) << c.what;
            if (kind == INPUT_LONG) EXPECT_EQ(v->value.l, 0) << c.what;
            continue;
        }
        EXPECT_EQ(r, 0) << c.what << ": " << message;
        if (kind == INPUT_DOUBLE) EXPECT_DOUBLE_EQ(v->value.d, c.stored) << c.what;
        if (kind == INPUT_LONG) EXPECT_EQ(v->value.l, int32_t(c.stored)) << c.what;
        // Only as many bytes as the expected text has are compared; what follows them in the
        // 8-byte cell is left out of the check.
        if (c.text) EXPECT_EQ(std::string(v->value.p.data, std::strlen(c.text)), c.text) << c.what;
        EXPECT_EQ(value.changed, c.changed) << c.what;
    }
}

// Five characters do not fit the format 99, yet this is no refusal: the result is 0, the report
// arrives in warning instead of message, and the cell is filled with exclamation marks.
TEST_F(FrmInput, AnOverflowingEditIsReportedAndStored)
{
    FieldRecord f = fields[0];
    f.domain_type = 6;
    f.input_format = "99";
    VmValueCell *v = str("", 8);
    InputValue value;
    std::string message, warning;
    EXPECT_EQ(frm_convert_input(&f, v, &value, "12345", 0, &message, &warning), 0);
    EXPECT_EQ(warning, "Overflow: format='99' value='12345'");
    EXPECT_EQ(text_of(v).substr(0, 2), "!!");
}

TEST_F(FrmInput, AnUnchangedValueIsNotMarked)
{
    FieldRecord f = fields[0];
    f.domain_type = 5;
    f.digits_after = 2;
    VmValueCell *v = dbl(0);
    InputValue value;
    value.kind = INPUT_DOUBLE;
    // With two decimals, half a unit is 0.005. 12.501 and 12.50 differ by 0.001 and count as
    // equal; 12.51 is at least 0.009 away from either, so it counts as changed.
    value.d = 12.501;
    std::string message, warning;
    // Less than half a unit of the last digit apart.
    EXPECT_EQ(frm_convert_input(&f, v, &value, "12.50", 0, &message, &warning), 0);
    EXPECT_EQ(value.changed, 0);
    EXPECT_EQ(frm_convert_input(&f, v, &value, "12.51", 0, &message, &warning), 0);
    EXPECT_EQ(value.changed, 1);
}

TEST_F(FrmInput, NoFormFieldOrVariableGivesMinusOneAndNothingOnTheWire)
{
    VmValueCell *record = array(SYM_LONG, {12});
    // The refusals are tested without a display connection. If a server were running, the calls
    // could behave differently, so the test stops here.
    ASSERT_NE(ds_server_is_running, 1);
    // A field without variable.
    EXPECT_EQ(lcall(fgl_input_field, {record}), -1);
    EXPECT_EQ(lcall(fgl_get_var_from_field, {lng(0)}), -1);
    // The parts are taken away from the inside out: first the variable is missing, then the
    // current field, then the form. Each step reaches a different refusal.
    form.current_field = nullptr;
    EXPECT_EQ(lcall(fgl_input_field, {record}), -1);
    process.current_form = nullptr;
    EXPECT_EQ(lcall(fgl_input_field, {record}), -1);
    EXPECT_EQ(lcall(fgl_get_var_from_field, {lng(0)}), -1);
    // A refused call must not leave an entry mark set in the processor status.
    EXPECT_EQ(_cpu.status & (CPU_ENTRY | RE_ENTRY), 0u);
}

// The field has no variable, yet the result is 0 and not -1: with zoom code 4 the call answers
// with the key bound to option 34 of group 0. Element 2 of the record and last.input both hold
// that key, 26.
TEST_F(FrmInput, AFieldThatOnlyZoomsGivesTheZoomKey)
{
    options(0, {{34, 26}});
    // The working copy takes the zoom code from attr.zoomcode.
    process.quick[52]->value.l = 4;
    fields[0].domain_type = 6;
    VmValueCell *record = array(SYM_LONG, {12});
    EXPECT_EQ(lcall(fgl_input_field, {record}), 0);
    EXPECT_EQ(data<int32_t>(record)[0], 4);
    EXPECT_EQ(data<int32_t>(record)[2], 26);
    EXPECT_EQ(get_lval(process.quick[QV_LAST_INPUT]), 26);
}

TEST_F(FrmInput, WithoutADisplayTheFieldKeepsAndConvertsItsValue)
{
    // No display server: the display side returns the initial text, which
    // is converted and stored again; get.var.from.field copies it.
    VmValueCell *v = lng(17);
    fields[0].variable = v;
    fields[0].domain_type = 3;
    VmValueCell *record = array(SYM_LONG, {12});
    EXPECT_EQ(lcall(fgl_input_field, {record}), 0);
    EXPECT_EQ(v->value.l, 17);
    EXPECT_EQ(get_lval(process.quick[QV_LAST_INPUT]), 0);
    // The output cell is a double while the field's variable is a long, so the copy has to convert
    // 17 to 17.0.
    VmValueCell *out = dbl(0);
    EXPECT_EQ(lcall(fgl_get_var_from_field, {out}), 0);
    EXPECT_EQ(out->value.d, 17.0);
    // A value 0 takes the previous value as its default, changed.
    v->value.l = 0;
    // The member l is the one to set because domain type 3 is stored as a long.
    fields[0].previous_value.l = 23;
    EXPECT_EQ(lcall(fgl_input_field, {record}), 0);
    EXPECT_EQ(v->value.l, 23);
    EXPECT_EQ(get_lval(process.quick[QV_ATTR_CHANGED]), 1);
}

TEST_F(FrmInput, AZoomedTextValueFillsTheField)
{
    VmValueCell *v = str("old", 8);
    fields[0].variable = v;
    fields[0].domain_type = 6;
    fields[0].zoom_code = 8;
    // The zoom code is set in the quick cell as well as in the record, since the working copy
    // takes it from the cell.
    process.quick[52]->value.l = 8;
    process.exit_value = _id_strsave("ABC");
    _cpu.status |= CPU_ZOOMED;
    VmValueCell *record = array(SYM_LONG, {12});
    EXPECT_EQ(lcall(fgl_input_field, {record}), 0);
    EXPECT_EQ(text_of(v).substr(0, 3), "ABC");
    EXPECT_EQ(get_lval(process.quick[QV_ATTR_CHANGED]), 1);
    // The zoom is taken: the event is Enter and the mark is gone.
    EXPECT_EQ(_cpu.status & CPU_ZOOMED, 0u);
    EXPECT_EQ(data<int32_t>(record)[0], 4);
    EXPECT_EQ(data<int32_t>(record)[2], 13);
}

}  // namespace

namespace {

TEST_F(FrmInput, TheWorkingCopyKeepsEveryTextWhole)
{
    // The attribute texts a program may have changed reach the copy each
    // in room of its own.
    for (auto [n, text] : {std::pair{83, "abc"}, std::pair{47, "+-"}, std::pair{53, "tpzoom"}, std::pair{82, "xy"}})
        process.quick[n] = str(text, 20);
    // Both layouts must deliver nowait and zoom_session; legal and illegal are checked for layout
    // 0 only.
    for (int layout : {0, 2}) {
        form.layout = layout;
        FieldRecord copy{};
        char area[256];
        frm_working_copy(&form, &fields[0], &copy, area, int(sizeof area));
        EXPECT_STREQ(copy.nowait, "+-") << layout;
        EXPECT_STREQ(copy.zoom_session, "tpzoom") << layout;
        if (layout == 0) {
            EXPECT_STREQ(copy.legal, "abc");
            EXPECT_STREQ(copy.illegal, "xy");
        }
        // The stored record keeps its own.
        EXPECT_STREQ(fields[0].legal, "");
    }
    // A small area takes what fits; the rest keep the record's texts.
    FieldRecord copy{};
    // Four bytes can hold "+-" with its zero, but never "tpzoom", which needs seven. The two
    // lengths together must therefore stay below 4.
    char area[4];
    frm_working_copy(&form, &fields[0], &copy, area, int(sizeof area));
    EXPECT_LT(std::strlen(copy.nowait) + std::strlen(copy.zoom_session), 4u);
}

}  // namespace

namespace {

// The call still returns 0 for the unknown type; the error shows only on stderr, and the variable
// keeps its 9.
TEST_F(FrmInput, ATypeOutsideTheTableIsReportedAndStoresNothing)
{
    VmValueCell *v = lng(9);
    fields[0].variable = v;
    fields[0].domain_type = 10;
    VmValueCell *record = array(SYM_LONG, {12});
    testing::internal::CaptureStderr();
    EXPECT_EQ(lcall(fgl_input_field, {record}), 0);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Unknown 'fld.one' flag 12"), std::string::npos) << err;
    EXPECT_EQ(v->value.l, 9);
}

}  // namespace
