// The escaping of raw bytes and the short trace form of values.
#include "mir/mir/dbg_value.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "mir/mir/value.h"

namespace {

struct Case {
    const char *text;
    int length;   // 0: up to the zero byte
    int mode;
    const char *want;
};

const Case cases[] = {
    {"a\nb", 0, 16, "a\\nb"},              // a new line made visible
    {"\f\v\b\033\r", 0, 16, "\\f\\v\\b\\e\\r"},
    {"x\\y^z", 0, 16, "x\\\\y\\^z"},       // the escape characters themselves
    {"\001A", 0, 16, "^AA"},               // control characters as "^" and a letter
    {"\001A", 2, 0x30, "\\0x01A"},         // or in hexadecimal with 0x20
    {"a\nb", 3, 16, "a^Jb"},               // with a length no special escapes
    {"\x7f\x90", 0, 16, "\\0x7f\\0x90"},   // 127 and 139..159 as numbers
    {"\x7f", 0, 10, "\\127"},
    {"\x7f", 0, 8, "\\0177"},
    {"ab", 2, 0x48, "\\0141\\0142"},       // every byte in octal
    {"ab", 2, 0x50, "\\0x61\\0x62"},       // every byte in hexadecimal
    {"\xe9t\xe9", 0, 16, "\xe9t\xe9"},     // Latin-1 letters as they are
};

TEST(DbgValue, StrconvertEscapesBytesByMode)
{
    for (const Case &c : cases) {
        char out[256];
        int n = strconvert(c.text, out, sizeof out, c.mode, c.length);
        EXPECT_STREQ(out, c.want) << c.text << " mode " << c.mode;
        EXPECT_EQ(n, int(std::strlen(c.want)));
    }
}

TEST(DbgValue, StrconvertStopsBeforeTheEndOfItsBuffer)
{
    std::string text(1000, '\001');
    char out[64];
    std::memset(out, 'Z', sizeof out);
    int n = strconvert(text.c_str(), out, 40, 16, 0);
    EXPECT_LE(n, 40 - 12 + 2);
    EXPECT_EQ(out[n], '\0');
    EXPECT_EQ(out[40], 'Z');   // nothing written past the size given
}

TEST(DbgValue, ShortTextsOfCells)
{
    char out[DBG_SYM_TEXT_SIZE];
    EXPECT_EQ(print_sym_contents(nullptr, 0, out), 0);
    EXPECT_STREQ(out, "[null sym]");

    VmValueCell based{};
    based.flags = SYM_STRING | SYM_BASED;
    EXPECT_EQ(print_sym_contents(&based, 0, out), 0);
    EXPECT_STREQ(out, "[based and null]");

    // A long string is cut, escaped and marked.
    static char data[300];
    std::memset(data, 'q', sizeof data - 1);
    data[0] = '\n';
    VmValueCell text{};
    text.flags = SYM_STRING;
    text.value.p.data = text.value.p.base = data;
    text.size = int32_t(sizeof data - 1);
    text.data_end = data + text.size;
    EXPECT_EQ(print_sym_contents(&text, 0, out), 0);
    std::string shown = out;
    EXPECT_EQ(shown.rfind("\"\\nqqq", 0), 0u) << shown;
    EXPECT_EQ(shown.substr(shown.size() - 2), "\">");
    EXPECT_EQ(shown.size(), 1 + 2 + 126 + 2u);
}

}  // namespace

namespace {

// A listing file of 70 lines: a page holds its header, an empty line and 61
// lines of the listing, so the second page's header is the file's 67th line.
TEST(DbgValue, ListingFilesArePagedBySixtySixLines)
{
    FILE *file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    dbg_printer_lines = 0;
    for (int i = 1; i <= 70; ++i) {
        char line[64];
        std::snprintf(line, sizeof line, "LONG    v%-18d 1\n\r", i);
        printer_formatter(line, file);
    }
    std::rewind(file);
    std::vector<std::string> lines;
    std::string one;
    for (int c; (c = std::fgetc(file)) != EOF;) {
        if (c == '\n') {
            lines.push_back(one);
            one.clear();
        } else if (c != '\r') {
            one += char(c);
        }
    }
    std::fclose(file);
    ASSERT_GE(lines.size(), 76u);
    EXPECT_EQ(lines[0], "survey of variables in program , page 1");
    EXPECT_EQ(lines[1], "");
    EXPECT_EQ(lines[2], "LONG    v1                  1");
    EXPECT_EQ(lines[62], "LONG    v61                 1");
    for (int k = 63; k < 66; ++k) EXPECT_EQ(lines[size_t(k)], "") << k;
    EXPECT_EQ(lines[66], "survey of variables in program , page 2");
    EXPECT_EQ(lines[68], "LONG    v62                 1");
}

}  // namespace
