// Edit masks: the documented cases (blank shown as '_'), other decimal,
// thousands and overflow characters, refused number texts, and the digit
// counts and widths of masks.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/edit.h"
#include "lib/al_1/user.h"

namespace {

// Edited output depends on three characters held in the global user_info, which use() sets from a
// Settings value. A test whose result depends on them calls use() first, because they stay in
// force until the next call. Most rows go through edit(), which gives str_edit private buffers and
// makes blanks visible, while other checks call the library directly to see its effect on the
// caller's own buffer or a null result.
struct Settings {
    char radix, thousands, overflow;
};

void use(const Settings &s)
{
    user_info.radixchar = s.radix;
    user_info.thousep = s.thousands;
    user_info.overflow_ch = s.overflow;
}

// The edited text with blanks as '_', and whether str_edit returned out.
std::string edit(const char *number, const char *mask, bool *ok = nullptr)
{
    // str_edit may shorten the number text in place, so it gets a copy and never the literal of a
    // table row.
    char num[1100], out[1100];
    std::snprintf(num, sizeof num, "%s", number);
    // The fill differs from a blank, so a position left unwritten shows up in the compared text.
    std::memset(out, '#', sizeof out);
    char *r = str_edit(num, mask, out);
    if (ok)
        *ok = r == out;
    // The text is read even after a failure, because str_edit then leaves its overflow marks in
    // out.
    std::string s(out);
    for (char &c : s)
        if (c == ' ')
            c = '_';
    return s;
}

struct Case {
    const char *number, *mask, *want;
    bool ok;
};

// A minus takes a free leading Z position, so -12 fits ZZ9 but -5 does not fit 999. Overflow fills
// the width of the mask, while a text that is no number gives a single mark. Extra fraction digits
// are cut, not rounded: 1.999 gives 1,99. V alone marks the decimal place without printing
// anything, and D prints the character.
const Case default_cases[] = {
    {"12", "ZZZ9", "__12", true},
    {"-12", "ZZZ9", "_-12", true},
    {"-12", "ZZ9", "-12", true},
    {"-123", "ZZ9", "!!!", false},
    {"-5", "999", "!!!", false},
    {"12", "+ZZ9", "_+12", true},
    {"-5", "ZZ9-", "__5-", true},
    {"5", "ZZ9-", "__5_", true},
    {"12.345", "ZZ9V99", "_1234", true},
    {"12.5", "ZZ9VD99", "_12,50", true},
    {"1.999", "ZZ9VD99", "__1,99", true},
    {"-1.5", "(ZZ9VD99)", "__(1,50)", true},
    {"1.5", "(ZZ9VD99)", "___1,50_", true},
    {"12", "*ZZZ9", "**12", true},
    {"-12", "*ZZZ9", "*-12", true},
    {"-5", "*ZTZZ9", "***-5", true},
    {"1234.5", "ZZTZZ9VD99", "_1.234,50", true},
    {"-1234.5", "ZZTZZ9VD99-", "_1.234,50-", true},
    {"12", "99T999", "00.012", true},
    {"1234567", "ZZZTZZ9", "!!!!!!!", false},
    {"12a", "ZZZ9", "!", false},
    {"0", "ZZ9", "__0", true},
    {"00012   ", "ZZZ9", "__12", true},
    {"12 34", "ZZZ9", "__12", true},   // a blank ends the number
    {"0012.500", "Z9V99", "1250", true},
    {"1.2.3", "ZZ9V99", "!", false},   // two decimal points: no number
    {"1,2.3", "ZZ9V99", "!", false},
    {"", "ZZ9", "__0", true},
};

TEST(StrEdit, DefaultSettings)
{
    use({',', '.', '!'});
    for (const Case &c : default_cases) {
        bool ok;
        EXPECT_EQ(edit(c.number, c.mask, &ok), c.want) << c.number << " with " << c.mask;
        EXPECT_EQ(ok, c.ok) << c.number << " with " << c.mask;
    }
}

// The number text keeps its '.' under either setting; only the edited side changes.
const Case other_cases[] = {
    {"1234.5", "ZZTZZ9VD99", "_1,234.50", true},
    {"-1234567", "ZZZTZZ9", "#######", false},
    {"x", "ZZ9", "#", false},
    {"1234.5", "ZZTZZ9VD99-", "_1,234.50_", true},
};

TEST(StrEdit, OtherCharacters)
{
    use({'.', ',', '#'});
    for (const Case &c : other_cases) {
        bool ok;
        EXPECT_EQ(edit(c.number, c.mask, &ok), c.want) << c.number << " with " << c.mask;
        EXPECT_EQ(ok, c.ok);
    }
    // Empty settings show the mask letters and the '!' overflow.
    use({0, 0, 0});
    EXPECT_EQ(edit("1234.5", "ZTZZ9VD9"), "1T234D5");
    EXPECT_EQ(edit("12345", "ZZ9"), "!!!");
    use({',', '.', '!'});
}

TEST(StrEdit, LongNumberTexts)
{
    use({',', '.', '!'});
    // Fraction digits beyond the kept part are dropped, never written past.
    std::string n = "1." + std::string(900, '3');
    // Only two of the 900 fraction digits have a place in the mask, and V adds no character, which
    // leaves a blank and 133.
    EXPECT_EQ(edit(n.c_str(), "Z9V99"), "_133");
    // An integer part longer than the kept part never fits a mask.
    std::string big(700, '7');
    std::string mask(8, '9');
    bool ok = true;
    // The marks follow the eight positions of the mask, not the 700 digits of the number.
    EXPECT_EQ(edit(big.c_str(), mask.c_str(), &ok), std::string(8, '!'));
    EXPECT_FALSE(ok);
}

TEST(StrEdit, CutsTheNumberTextAtABlank)
{
    char num[] = "42 rest";
    char out[8];
    ASSERT_NE(str_edit(num, "ZZ9", out), nullptr);
    // The blank in the caller's buffer has become the terminator, so the rest of that text is lost
    // to the caller.
    EXPECT_STREQ(num, "42");
}

TEST(LongEdit, Integers)
{
    use({',', '.', '!'});
    char out[16];
    EXPECT_STREQ(long_edit(-1234, "ZTZZ9-", out), "1.234-");
    // The result needs all eleven positions. The magnitude 2147483648 does not fit in an int32_t,
    // so plain negation cannot produce it.
    EXPECT_STREQ(long_edit(INT32_MIN, "ZZZZZZZZZZ9", out), "-2147483648");
    EXPECT_EQ(long_edit(1000, "Z99", out), nullptr);
}

TEST(MaskCounts, DigitsAndWidth)
{
    struct CountCase {
        const char *mask;
        int before, after;
    };
    const CountCase cases[] = {
        {"-ZZ9VD99", 3, 2}, {"ZZ9-", 3, 0},   {"ZZ9V99-", 3, 2},
        {"+ZZ9", 3, 0},     {"ZZTZZ9  ", 5, 0}, {"  9999V9", 4, 1},
    };
    for (const CountCase &c : cases) {
        // The mask must be writable, since count_digits_edit_fmt removes trailing blanks in place,
        // as the check on trailing shows.
        char mask[32];
        std::snprintf(mask, sizeof mask, "%s", c.mask);
        int before = 0, after = 0;
        EXPECT_EQ(count_digits_edit_fmt(mask, &before, &after), c.before + c.after) << c.mask;
        EXPECT_EQ(before, c.before) << c.mask;
        EXPECT_EQ(after, c.after) << c.mask;
    }
    char trailing[] = "ZZ9   ";
    int b = 0, a = 0;
    count_digits_edit_fmt(trailing, &b, &a);
    EXPECT_STREQ(trailing, "ZZ9");
    // V occupies no column, so seven mask characters give a width of 6.
    EXPECT_EQ(len_edit_str("ZZ9VD99"), 6);
    EXPECT_EQ(len_edit_str("*ZZ9"), 4);
}

}  // namespace
