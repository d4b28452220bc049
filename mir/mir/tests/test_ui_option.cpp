// The options file and its tables: groups, the replacement rule, keys and
// escapes, entries without number, status texts, masks and the built-ins
// rdi.option.info, rdi.option.short and get.status.text.
#include "mir/mir/ui_option.h"

#include <string>

#include "mir/mir/tests/bi_call.h"
#include "tests/support/vse_root.h"

namespace {

// Columns: 0 group, 1-3 number, 7-8 and 9-10 values, 12.. the texts.
const char *options_file =
    "# choice options\n"
    "c001   0102 Insert:i:add a row:third\n"
    "c002   0304 Delete:\\004:remove\n"
    "m010   0000 Menu:m:menu\n"
    "c003   0506 Again:a:again\n"
    "c004   0708 Escaped\\: colon:\\:::\n"
    "s001   0000 Save:s:\n"
    "s      0000 a heading without number\n"
    "s002   0000 Quit:q:\n"
    "f001   0000 Ctrl:\\004x:\n"
    "l001        Ready\n"
    "l050        Last\n"
    "l051        Dropped\n"
    "z001   0000 unknown letter\n";

// The file is read once for the whole suite into the global group tables, so the tests here may
// only look at them. The OptionsFile tests, which read other files into the same tables, form a
// suite of their own and do not run in between.
struct Options : bi_test::Call {
    static inline std::unique_ptr<vse_test::VseRoot> root;
    static void SetUpTestSuite()
    {
        root = std::make_unique<vse_test::VseRoot>();
        ASSERT_EQ(read_cho_opt(root->write("lib/dtopt2", options_file).c_str()), 0);
    }
    static void TearDownTestSuite() { root.reset(); }
};

TEST_F(Options, GroupsKeepTheirLastRunOfLines)
{
    // Group 'c' came twice: the second run replaced the first.
    ASSERT_EQ(cho_groups[0].count, 2);
    EXPECT_STREQ(cho_groups[0].options[0].text, "Again");
    EXPECT_EQ(cho_groups[0].options[0].number, 3);
    EXPECT_EQ(cho_groups[0].options[0].key, 'a');
    // The columns 0506 are two numbers of two digits each, 5 and 6.
    EXPECT_EQ(cho_groups[0].options[0].value1, 5);
    EXPECT_EQ(cho_groups[0].options[0].value2, 6);
    EXPECT_STREQ(cho_groups[0].options[0].second, "again");
    EXPECT_STREQ(cho_groups[0].options[1].text, "Escaped: colon");
    EXPECT_EQ(cho_groups[0].options[1].key, ':');
    // One character per option in file order; an escaped colon is an ordinary key.
    EXPECT_STREQ(cho_groups[0].keys, "a:");
    EXPECT_EQ(cho_groups[1].count, 1);
    // The entry without number has number 0, key 0 and no further texts;
    // it adds nothing to the key list.
    ASSERT_EQ(cho_groups[2].count, 3);
    EXPECT_EQ(cho_groups[2].options[1].number, 0);
    EXPECT_EQ(cho_groups[2].options[1].key, 0);
    EXPECT_STREQ(cho_groups[2].options[1].text, "a heading without number");
    EXPECT_STREQ(cho_groups[2].keys, "sq");
    EXPECT_EQ(cho_groups[5].count, 0);
}

TEST_F(Options, LookupsAndMasks)
{
    // The result is the option's number, not its position: q is on the third line of the group but
    // belongs to option 2.
    EXPECT_EQ(key_to_option(2, 'q'), 2);
    EXPECT_EQ(key_to_option(2, 'x'), -1);
    EXPECT_EQ(option_to_key(1, 10), 'm');
    EXPECT_EQ(option_to_key(1, 11), 0);
    EXPECT_EQ(option_to_key(3, 1), 4);   // the first character of the converted key text
    EXPECT_EQ(key_to_option(40, 'q'), -1);
    unsigned char mask[16] = {};
    // Option n is bit n % 8 of byte n / 8: 2 sets 0x04 in byte 0, and 127 sets 0x80 in byte 15,
    // the last one.
    const unsigned char list[] = {2, 200, 127};
    set_choice_mask(list, 3, mask);   // 200 is beyond the mask's 128 bits
    EXPECT_EQ(mask[0], 0x04);
    EXPECT_EQ(mask[15], 0x80);
    EXPECT_EQ(bool_opt_on(2, 2, mask), 1);
    EXPECT_EQ(bool_opt_on(2, 1, mask), 0);
    // Without a mask each existing option is on, but option 9 below is still off because the group
    // has no such number.
    EXPECT_EQ(bool_opt_on(2, 1, nullptr), 1);
    EXPECT_EQ(bool_opt_on(2, 9, nullptr), 0);
    // The results tell two refusals apart: -2 for a key whose option is masked out, -1 for a key
    // the group does not have.
    EXPECT_EQ(cmp_inp_code(2, 'q', mask), 2);
    EXPECT_EQ(cmp_inp_code(2, 's', mask), -2);
    EXPECT_EQ(cmp_inp_code(2, 'x', mask), -1);
    EXPECT_EQ(test_option(-1, nullptr), 0);
    EXPECT_EQ(test_option(300, mask), 0);
    EXPECT_EQ(bool_choice_on(5, nullptr), 1);
    EXPECT_STREQ(get_inp_opts(2, nullptr), "sq");
    EXPECT_STREQ(get_inp_opts(2, mask), "q");
    EXPECT_STREQ(get_inp_opts(9, nullptr), "");
}

TEST_F(Options, StatusTexts)
{
    struct Case { int number; const char *text; };
    const Case cases[] = {{1, "Ready"}, {50, "Last"}, {51, ""}, {0, ""}, {2, ""}};
    for (const Case &c : cases) {
        EXPECT_STREQ(get_text(c.number), c.text) << c.number;
        EXPECT_EQ(s("get.status.text", {lng(c.number)}), c.text) << c.number;
    }
}

TEST_F(Options, OptionBuiltins)
{
    // With the group alone the built-in returns its number of options.
    EXPECT_EQ(l("rdi.option.short", {lng(0)}), 2);
    EXPECT_EQ(l("rdi.option.short", {lng(5)}), 0);   // a group without lines
    VmValueCell *number = lng(0), *v1 = lng(0), *text = str("", 20);
    // The second argument is the position, counted from 1, so position 1 is the option numbered 3.
    // The cells behind it are written by the call and read back afterwards.
    EXPECT_EQ(l("rdi.option.short", {lng(0), lng(1), number, v1, text}), 0);
    EXPECT_EQ(get_lval(number), 3);
    EXPECT_EQ(get_lval(v1), 5);
    EXPECT_EQ(text_of(text).substr(0, 5), "Again");
    EXPECT_EQ(l("rdi.option.short", {lng(0), lng(3)}), -1);
    EXPECT_EQ(l("rdi.option.short", {lng(100)}), -1);   // no current form

    // The last three cells start at 9, so that a 0 written by the built-in can be told from an
    // untouched cell.
    std::vector<VmValueCell *> out = {lng(0), lng(0), lng(0), str("", 20), str("", 20), lng(0), str("", 20),
                                      lng(9), lng(9), lng(9)};
    std::vector<VmValueCell *> args = {lng(0), lng(2)};
    args.insert(args.end(), out.begin(), out.end());
    EXPECT_EQ(l("rdi.option.info", args), 0);
    EXPECT_EQ(get_lval(out[0]), 4);
    EXPECT_EQ(get_lval(out[1]), 7);
    EXPECT_EQ(get_lval(out[2]), 8);
    EXPECT_EQ(text_of(out[3]).substr(0, 14), "Escaped: colon");
    EXPECT_EQ(get_lval(out[5]), ':');
    EXPECT_EQ(get_lval(out[7]), 0);
    EXPECT_EQ(get_lval(out[9]), 0);
    // Position 0 asks for the number of options, 2; position 3 is past the end and gives -1.
    args[1] = lng(0);
    EXPECT_EQ(l("rdi.option.info", args), 2);
    args[1] = lng(3);
    EXPECT_EQ(l("rdi.option.info", args), -1);
}

TEST_F(Options, OptionLinesAndFormBlocks)
{
    // One slot for each option of the group. The 'x' filling makes a missing terminator visible in
    // the comparison below.
    std::vector<char> lines(size_t(cho_groups[2].count) * CHO_LINE_SLOT, 'x');
    EXPECT_EQ(options_line(2, lines.data(), nullptr), 3);
    EXPECT_EQ(std::string(lines.data()), "Save                   " + std::string(13, ' '));
    unsigned char mask[16] = {};
    mask[0] = 0x04;   // option 2 only
    // The chosen options close up: Quit lands in the first slot, and the return value counts only
    // the lines produced.
    EXPECT_EQ(options_line(2, lines.data(), mask), 1);
    EXPECT_EQ(std::string(lines.data()).substr(0, 4), "Quit");

    // Two options, then one cut inside its third text.
    const unsigned char block[] = {1, 2, 0, 'a', 0, 'k', 0, 0, 0, 9,
                                   2, 3, 0, 'b', 0, 'l', 0, 's', 0, 't', 0, 0,
                                   3, 4, 0, 'c', 0, 'm', 0, 'u'};
    EXPECT_EQ(get_number_of_options(int(sizeof block), block), 2);
    EXPECT_EQ(get_number_of_options(10, block), 1);
    EXPECT_EQ(get_number_of_options(9, block), 0);
    EXPECT_EQ(get_number_of_options(0, block), 0);
}

TEST(OptionsFile, MissingFileIsRefused)
{
    EXPECT_EQ(read_cho_opt("/nonexistent/lib/dtopt2"), -1);
}

TEST(OptionsFile, GroupsStopAtTheirLimit)
{
    vse_test::VseRoot root;
    std::string text;
    // Five lines more than a group holds. The surplus is dropped and reading still returns 0. The
    // key is the same on each line, and the key list keeps the duplicates, one character per
    // option.
    for (int i = 0; i < CHO_MAX_OPTIONS + 5; ++i) {
        char line[64];
        // The number column has three digits, so i % 1000 keeps the later columns in place.
        std::snprintf(line, sizeof line, "x%03d   0000 option %d:k:\n", i % 1000, i);
        text += line;
    }
    ASSERT_EQ(read_cho_opt(root.write("lib/dtopt2", text).c_str()), 0);
    EXPECT_EQ(cho_groups[19].count, CHO_MAX_OPTIONS);
    EXPECT_EQ(std::string(cho_groups[19].keys).size(), size_t(CHO_MAX_OPTIONS));
}

}  // namespace
