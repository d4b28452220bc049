// Zoom, choices, options and domain limits without a display: is.option.on
// by group with and without the user check, keys and options of the form
// alone, get.choice.data within its array, a zoom that cannot start, and
// set.min and its companions by domain type.
#include <gtest/gtest.h>

#include <cstring>

#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "lib/qpd/qpd.h"
#include "mir/mir/frm_zoom.h"
#include "mir/mir/tests/test_frm_input_fixture.h"

namespace {

using frm_test::Form;

struct FrmZoom : Form {
    unsigned char saved_perms = user_info.exec_perms;
    std::vector<ChoiceOption> form_options;

    void SetUp() override
    {
        Form::SetUp();
        options(0, {{3, 'A'}, {5, 'B'}, {66, 'C'}});
        options(1, {{19, 'D'}, {2, 'E'}});
        options(3, {{2, 5}, {4, 6}, {7, 26}, {10, 2}, {11, 3}});
        options(14, {{14, 7}});
        // The form's own options: 9 with key F, 100 with key G.
        for (auto [number, key] : {std::pair{9, 'F'}, std::pair{100, 'G'}}) {
            ChoiceOption o{};
            o.text = o.second = o.third = "";
            o.number = int16_t(number);
            o.key = int16_t(key);
            form_options.push_back(o);
        }
        form.options = form_options.data();
        form.option_count = int(form_options.size());
        set_bit(3);
        set_bit(9);
    }
    void TearDown() override
    {
        user_info.exec_perms = saved_perms;
        Form::TearDown();
    }
    void set_bit(int n) { form.choice_mask[n / 8] |= uint8_t(1u << (n % 8)); }
};

struct OptionOn {
    int group, option;
    int allowed, refused;   // with and without the user check passing
};

TEST_F(FrmZoom, IsOptionOnByGroup)
{
    fields[0].domain_type = 3;
    fields[0].zoom_code = 1;
    fields[0].multi_occurrence = 1;
    form.occurrences = 3;
    const OptionOn cases[] = {
        {0, 3, 1, 1},     // in group 0, bit set
        {0, 5, 0, 0},     // in group 0, bit clear
        {0, 9, 1, 1},     // the form's own option, bit set
        {0, 100, 1, 1},   // 60..255 without a look at the mask
        {0, 66, 1, 0},    // the user check
        {4, 3, 1, 1},
        {11, 300, 0, 0},  // outside every mask
        {0, -1, 0, 0},
        {1, 19, 1, 0},
        {1, 2, 1, 1},
        {1, 7, 0, 0},
        {3, 2, 1, 1},
        {3, 4, 1, 0},
        {3, 7, 1, 1},
        {3, 10, 1, 1},
        {14, 14, 1, 0},
        {100, 9, 1, 1},
        {100, 100, 0, 0}, // the form has it, its bit lies outside the mask
        {100, 3, 0, 0},
        {20, 3, 0, 0},
    };
    for (unsigned char perms : {3, 4}) {
        user_info.exec_perms = perms;
        for (const OptionOn &c : cases) {
            int want = perms == 3 ? c.allowed : c.refused;
            EXPECT_EQ(lcall(fgl_is_option_on, {lng(c.group), lng(c.option)}), want)
                << "group " << c.group << " option " << c.option << " perms " << int(perms);
        }
    }
}

TEST_F(FrmZoom, IsOptionOnFollowsTheCurrentField)
{
    user_info.exec_perms = 3;
    fields[0].domain_type = 6;
    // A text field has no option 2, a field without zoom no option 7, a
    // single occurrence no options 10 and 11.
    for (int option : {2, 7, 10, 11}) EXPECT_EQ(frm_is_option_on(&form, &fields[0], 3, option), 0) << option;
    EXPECT_EQ(frm_is_option_on(&form, nullptr, 3, 2), 0);
    EXPECT_EQ(frm_is_option_on(&form, nullptr, 3, 4), 1);
    fields[0].domain_type = 14;
    EXPECT_EQ(frm_is_option_on(&form, &fields[0], 7, 2), 0);
    // Without a current form groups 0, 4, 11 and 100 are off.
    process.current_form = nullptr;
    EXPECT_EQ(lcall(fgl_is_option_on, {lng(0), lng(3)}), 0);
    EXPECT_EQ(lcall(fgl_is_option_on, {lng(0), lng(100)}), 0);
    EXPECT_EQ(lcall(fgl_is_option_on, {lng(100), lng(9)}), 0);
    EXPECT_EQ(lcall(fgl_is_option_on, {lng(1), lng(2)}), 1);
}

TEST_F(FrmZoom, KeysAndOptions)
{
    // Lower case keys are looked up in upper case; a key only the form
    // defines is found for groups 0 and 4.
    EXPECT_EQ(lcall(fgl_key_to_option, {lng(0), lng('a')}), 3);
    EXPECT_EQ(lcall(fgl_key_to_option, {lng(0), lng('f')}), 9);
    EXPECT_EQ(lcall(fgl_key_to_option, {lng(4), lng('F')}), 9);
    EXPECT_EQ(lcall(fgl_key_to_option, {lng(1), lng('F')}), -1);
    EXPECT_EQ(lcall(fgl_key_to_option, {lng(1), lng('d')}), 19);
    // Function keys and -1 are no options.
    EXPECT_EQ(lcall(fgl_key_to_option, {lng(0), lng(600)}), -1);
    EXPECT_EQ(lcall(fgl_key_to_option, {lng(0), lng(-1)}), -1);
    EXPECT_EQ(lcall(fgl_option_to_key, {lng(3), lng(7)}), 26);
    EXPECT_EQ(lcall(fgl_option_to_key, {lng(3), lng(8)}), 0);
    EXPECT_EQ(lcall(fgl_option_to_key, {lng(99), lng(1)}), 0);
}

TEST_F(FrmZoom, ChoiceDataFillsAtMostTheArray)
{
    form.choice_column = 4;
    form.choice_row = 9;
    form.choice_width = 12;
    form.choice_colour = 5;
    form.choice_cf = 2;
    form.choice_zoom_code = 0xFE;
    form.choice_zoom_session = "tpzoom";
    form.choice_message = "pick one";
    // Five elements hold 1 to 4; the fifth value would lie past the array.
    VmValueCell *a = array(SYM_LONG, {5});
    EXPECT_EQ(lcall(fgl_get_choice_data, {a}), 1);
    const int32_t *d = data<int32_t>(a);
    EXPECT_EQ(std::vector<int32_t>(d, d + 5), (std::vector<int32_t>{0, 5, 10, 12, 5}));
    VmValueCell *b = array(SYM_LONG, {6});
    EXPECT_EQ(lcall(fgl_get_choice_data, {b}), 1);
    EXPECT_EQ(data<int32_t>(b)[5], 2);
    EXPECT_EQ(get_lval(process.quick[52]), -2);
    EXPECT_EQ(text_of(process.quick[53]).substr(0, 6), "tpzoom");
    EXPECT_EQ(text_of(process.quick[43]).substr(0, 8), "pick one");
    EXPECT_EQ(lcall(fgl_get_choice_data, {}), 1);
    process.current_form = nullptr;
    EXPECT_EQ(lcall(fgl_get_choice_data, {a}), 0);
}

TEST_F(FrmZoom, AZoomThatCannotStartReturnsAtOnce)
{
    std::strcpy(process.zoom_field, "before");
    // The choice zoom and a field's zoom of a session that is not there.
    form.choice_zoom_session = "nosuchsession";
    EXPECT_EQ(lcall(fgl_act_zoom, {lng(1)}), 0);
    EXPECT_NE(_cpu.status & CPU_ZOOMED, 0u);
    EXPECT_EQ(_cpu.status & RE_ENTRY, 0u);
    EXPECT_STREQ(process.zoom_field, "before");
    EXPECT_EQ(lcall(fgl_act_zoom, {}), 0);
    EXPECT_EQ(lcall(fgl_reset_zoom_info, {}), 0);
    EXPECT_EQ(_cpu.status & CPU_ZOOMED, 0u);
    form.current_field = nullptr;
    EXPECT_EQ(lcall(fgl_act_zoom, {}), -1);
    process.current_form = nullptr;
    EXPECT_EQ(lcall(fgl_act_zoom, {lng(1)}), -1);
}

struct Limit {
    int type;
    double minimum, maximum;
};

TEST_F(FrmZoom, SetMinAndMaxByDomainType)
{
    rename(0, "lim");
    const Limit cases[] = {
        {1, 0, 127},
        {2, -32768, 32767},
        {3, -2147483648.0, 2147483647.0},
        {9, -2147483648.0, 2147483647.0},
        {4, -9.999999999999e31, 9.999999999999e31},
        {5, -9.999999999999e75, 9.999999999999e75},
        {7, 0, 3652059},
        {8, 0, 2147483647.0},
        {11, 0, 127},
        {12, 0, 2147483647.0},
    };
    for (const Limit &c : cases) {
        fields[0].domain_type = uint8_t(c.type);
        VmValueCell *d = dbl(1);
        d->name = "lim";
        invoke(fgl_set_min, {d});
        EXPECT_EQ(d->value.d, c.minimum) << c.type;
        invoke(fgl_set_max, {d});
        EXPECT_EQ(d->value.d, c.maximum) << c.type;
    }
    // An integer variable receives the integer limits; every element of
    // an array.
    fields[0].domain_type = 2;
    VmValueCell *a = array(SYM_LONG, {3});
    a->name = "lim";
    invoke(fgl_set_max, {a});
    EXPECT_EQ(std::vector<int32_t>(data<int32_t>(a), data<int32_t>(a) + 3), (std::vector<int32_t>{32767, 32767, 32767}));
    // A floating domain's limits saturate in an integer variable.
    fields[0].domain_type = 5;
    VmValueCell *big = lng(0);
    big->name = "lim";
    invoke(fgl_set_max, {big});
    EXPECT_EQ(big->value.l, 2147483647);
    invoke(fgl_set_min, {big});
    EXPECT_EQ(big->value.l, -2147483647 - 1);
    // Types 10 and 13 leave the variable alone.
    for (int type : {10, 13}) {
        fields[0].domain_type = uint8_t(type);
        VmValueCell *l = lng(5);
        l->name = "lim";
        invoke(fgl_set_min, {l});
        EXPECT_EQ(l->value.l, 5) << type;
    }
    // Without a field of its name the variable's own type decides.
    VmValueCell *l = lng(5);
    l->name = "other";
    invoke(fgl_set_min, {l});
    EXPECT_EQ(l->value.l, -2147483647 - 1);
}

TEST_F(FrmZoom, SetMinTextsFillTheVariablesBytes)
{
    ZssLocale saved = locale;
    locale.db_min_1b = ' ';
    locale.db_max_1b = 0xFF;
    locale.forms_min_1b = '0';
    locale.forms_max_1b = 'z';
    locale.db_min = ' ';
    locale.db_max = 0x9B818283;   // a four-byte character
    VmValueCell *s = str("abcdef", 6);
    s->name = "free";
    invoke(fgl_set_max, {s});
    EXPECT_EQ(text_of(s), std::string(6, '\xFF'));
    invoke(fgl_set_fmin, {s});
    EXPECT_EQ(text_of(s), "000000");
    // A multibyte text takes whole four-byte characters within its bytes.
    VmValueCell *m = str("abcdefghij", 10, SYM_ZSS_STRING);
    m->name = "free";
    is_iso88591 = 0;
    invoke(fgl_set_max, {m});
    std::string four("\x9B\x81\x82\x83", 4);
    EXPECT_EQ(text_of(m).substr(0, 8), four + four);
    EXPECT_NE(text_of(m).substr(8, 2), four.substr(0, 2));
    // A string array: every element.
    VmValueCell *a = array(SYM_STRING, {2, 3});
    a->name = "free";
    invoke(fgl_set_fmax, {a});
    EXPECT_EQ(std::string(a->value.p.data, 6), "zzzzzz");
    locale = saved;
}

TEST_F(FrmZoom, InputLimitsTakeTheDomainsCaseAndLength)
{
    ZssLocale saved = locale;
    locale.forms_max_1b = 'Z';
    locale.forms_min_1b = 'A';
    DdDomain d{};
    d.type = DD_STRING;
    d.convert = 'l';
    d.length = 3;
    rename(0, "code");
    fields[0].domain_type = 6;
    fields[0].domain = &d;
    VmValueCell *s = str("", 8, SYM_FIXED);
    s->name = "code";
    invoke(fgl_set_fmax, {s});
    EXPECT_EQ(text_of(s), "zzz     ");
    // A domain longer than the variable is cut to its bytes.
    d.length = 40;
    invoke(fgl_set_fmin, {s});
    EXPECT_EQ(text_of(s), "aaaaaaaa");
    locale = saved;
}

}  // namespace
