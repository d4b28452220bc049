/*
 * Checks two kinds of text building into a buffer the caller supplies: numbers as decimal digits,
 * and caret and backslash notation turned into bytes.
 */
#include "spool/capconv.h"

#include <gtest/gtest.h>

#include <string>

TEST(CapconvDigits, DecimalAndPadded)
{
    char buf[32];
    char *end = digit_to_str(0, buf);
    EXPECT_STREQ(buf, "0");
    EXPECT_EQ(end, buf + 1);
    digit_to_str(4294967295u, buf);
    EXPECT_STREQ(buf, "4294967295");

    struct Case { long value; const char *fill; int width; const char *want; };
    static const Case cases[] = {
        {5, "0", 3, "005"}, {1234, " ", 3, "1234"}, {0, " ", 2, " 0"},
        {42, "0", 2, "42"}, {7, " ", 0, "7"},
    };
    for (const Case &c : cases) {
        // The width is a minimum: 5 filled to three places gives 005, while 1234 keeps its four
        // digits. The returned pointer stands on the terminating zero.
        end = formdigit(c.value, buf, c.fill, c.width);
        EXPECT_STREQ(buf, c.want) << c.value;
        EXPECT_EQ(end, buf + std::string(c.want).size());
    }
}

TEST(CapconvMakeAsc, Escapes)
{
    struct Case { const char *text; std::string want; };
    // Octal \0123 is 64 + 16 + 3 = 83, the letter S; \0777 is 511, of which the low eight bits,
    // 255, remain.
    const Case cases[] = {
        {"^[", "\x1b"}, {"^a", "^"}, {"\\E", "\x1b"}, {"\\Q", "q"}, {"\\0123", "S"},
        {"\\18", "\x01"}, {"\\n\\R", "\n\r"}, {"\\,x", ",x"}, {"\\0777", "\xff"},
        {"\\8", "8"}, {"a^", "a^"}, {"ab\\", "ab\\"},
    };
    for (const Case &c : cases) {
        char buf[64];
        char *cursor = buf;
        char *r = make_asc(c.text, &cursor);
        ASSERT_NE(r, nullptr) << c.text;
        EXPECT_EQ(std::string(r), c.want) << c.text;
        EXPECT_EQ(cursor, buf + c.want.size() + 1) << c.text;
    }
}

TEST(CapconvMakeAsc, EmptyAndPacking)
{
    char buf[32];
    // Strings are packed behind one another, each with its zero: "ab" takes bytes 0 to 2, the
    // carriage return 3 and 4.
    char *cursor = buf;
    EXPECT_EQ(make_asc("", &cursor), nullptr);
    EXPECT_EQ(cursor, buf);
    char *a = make_asc("ab", &cursor);
    char *b = make_asc("^M", &cursor);
    EXPECT_EQ(a, buf);
    EXPECT_EQ(b, buf + 3);
    EXPECT_STREQ(a, "ab");
    EXPECT_STREQ(b, "\r");
    EXPECT_EQ(cursor, buf + 5);
}
