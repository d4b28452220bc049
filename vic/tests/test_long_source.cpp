// Sources longer than 65,535 lines (generators write such sources): the real
// `vic` reports errors and warnings at their own lines, `__line__` and line
// directives keep the whole number, and the LINE instruction keeps its
// 16-bit operand in the object.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/vic_fixture.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// A program whose lines up to `last` are mostly blank, with a statement every
// 5,000 lines; `at` maps a line number to the text put there instead.
template <class At>
std::string long_source(int last, At at, const std::string &after = "")
{
    std::string text = "long a\nstring s\nfunction main()\n{\n";
    for (int line = 5; line <= last; line++) {
        std::string own = at(line);
        if (!own.empty())
            text += own;
        else if (line % 5000 == 0)
            text += "  a = a + 1";
        text += '\n';
    }
    text += "}\n" + after;
    return text;
}

struct LongSource : ::testing::Test {
    vic_test::VicRoot v;
};

}  // namespace

TEST_F(LongSource, ErrorsAndWarningsPastLine65535ReportTheirOwnLine)
{
    v.source("long.4gl", long_source(70010, [](int line) -> std::string {
                 switch (line) {
                 case 65535: return "  a = 5 / 2";    // the last line a 16-bit count held
                 case 65536: return "  a = 6 / 2";    // the first it lost (0)
                 case 69000: return "  a = 7 / 2";
                 case 70002: return "  b = 1";
                 case 70004: return "# 70100 \"other.4gl\"";
                 case 70005: return "  c = 1";        // line 70100 of other.4gl
                 case 70006: return "  a = later(1)";  // checked when later() arrives
                 default: return "";
                 }
             },
             // Lines 70,101 on of other.4gl.
             "long x\nlong x\nfunction long later(string t)\n{\n  return(1)\n}\n"));
    auto r = v.vic({"-o", "long", "long.4gl"});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "long.4gl(65535): Warning(4): ")) << r.err;
    EXPECT_TRUE(has(r.err, "long.4gl(65536): Warning(4): ")) << r.err;
    EXPECT_TRUE(has(r.err, "long.4gl(69000): Warning(4): ")) << r.err;
    EXPECT_TRUE(has(r.err, "long.4gl(70002): Error: 'b' not declared")) << r.err;
    EXPECT_TRUE(has(r.err, "other.4gl(70100): Error: 'c' not declared")) << r.err;
    // A symbol's own line and a call checked after the fact.
    EXPECT_TRUE(has(r.err, "other.4gl(70108): Error: 'x' already declared at other.4gl(70107).")) << r.err;
    EXPECT_TRUE(has(r.err, "other.4gl(70101): Error: Argument 1 for function 'later' has illegal type.")) << r.err;
    // What a 16-bit count gave (the line less 65,536).
    for (const char *wrapped : {"(3464)", "(4466)", "(4564)", "(4565)", "(4571)", "(4572)"})
        EXPECT_FALSE(has(r.err, wrapped)) << wrapped << "\n" << r.err;
}

// A conditional that stays open names the line of its #if.
TEST_F(LongSource, OpenConditionalNamesItsLinePast65535)
{
    v.source("cond.4gl", long_source(70010, [](int line) -> std::string {
                 return line == 69990 ? "#if 1" : "";
             }));
    auto r = v.vic({"-o", "cond", "cond.4gl"});
    EXPECT_NE(r.status, 0) << r.err;
    EXPECT_TRUE(has(r.err, "missing #endif on #if.. at line 69990")) << r.err;
}

TEST_F(LongSource, LineConstantPastLine65535RunsWithItsWholeValue)
{
    v.source("lineno.4gl", long_source(70010, [](int line) -> std::string {
                 return line == 70003 ? "  a = __line__\n  vsh.mesg$(a)" : "";
             }));
    auto c = v.vic({"-o", "lineno", "lineno.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::string messages, log;
    auto r = v.vshell("lineno", &messages, &log);
    EXPECT_EQ(r.status, 0) << r.err << "\nlog:\n" << log;
    // The constant holds the line the scanner stands at when the statement
    // is read (one past it here); the same statement on line 4 of a short
    // program tells how far: line 70,003 counts the same way.
    v.source("short.4gl", "long a\nfunction main()\n{\n  a = __line__\n  vsh.mesg$(a)\n}\n");
    ASSERT_EQ(v.vic({"-o", "short", "short.4gl"}).status, 0);
    std::string short_messages;
    v.vshell("short", &short_messages);
    ASSERT_FALSE(short_messages.empty());
    EXPECT_EQ(messages, std::to_string(70003 + std::stoi(short_messages) - 4) + "\n")
        << "log:\n" << log << "short:\n" << short_messages;
    EXPECT_EQ(messages, "70004\n");
}

// The object's LINE operand is 16 bits wide and the VM takes the line it
// reports at run time (a fatal error's line, the debugger's line) from it
// unchanged: past 65,535 the object holds the line's low 16 bits, as it
// always has, so line 70,010 runs as line 4,474; a line whose low 16 bits
// are 0 (65,536) gets no LINE instruction, as before.
TEST_F(LongSource, LineInstructionKeepsTheLow16BitsOfTheLine)
{
    v.source("lines.4gl", long_source(70011, [](int line) -> std::string {
                 switch (line) {
                 case 65535: return "  a = 1";
                 case 65536: return "  a = 2";
                 case 65537: return "  a = 3";
                 case 70010: return "  a = 4";
                 default: return "";
                 }
             }));
    auto c = v.vic({"-l", "-i", "lines.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    std::string listing = v.root.read("src/lines.4gl.i");
    EXPECT_TRUE(has(listing, "   65535   lines.4gl\n")) << listing.substr(0, 4000);
    EXPECT_TRUE(has(listing, "   1   lines.4gl\n")) << listing.substr(0, 4000);
    EXPECT_TRUE(has(listing, "   4474   lines.4gl\n")) << listing.substr(0, 4000);
    EXPECT_FALSE(has(listing, "   0   lines.4gl\n")) << listing.substr(0, 4000);
    EXPECT_FALSE(has(listing, "70010")) << listing.substr(0, 4000);
}
