// The text, number and date built-ins called as the interpreter calls them:
// arguments on the evaluation stack of a running process, the built-in
// reached through the built-in table, the result read from the top entry.
// The print engine is also driven in its direct form, as the debugger
// calls it.
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <gtest/gtest.h>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_list.h"
#include "lib/tz/tz.h"
#include "mir/mir/bi_layout.h"
#include "mir/mir/bi_number.h"
#include "mir/mir/bi_print.h"
#include "mir/mir/builtin.h"
#include "mir/mir/objid.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "tests/support/vse_root.h"

namespace {

// Keeps the globals the built-ins work on (_cpu, S_STACK, proces_header) pointed at its own
// members. The helpers build variables, push them and read the result; s, l and d also check the
// kind of the result.
struct TextBuiltins : ::testing::Test {
    vse_test::VseRoot root;
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(64);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    // The cells point into these buffers, so each buffer is held by its own unique_ptr and does
    // not move when the vector grows.
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<std::unique_ptr<VmValueCell>> cells;
    ProcessHeader process{};
    VmValueCell sample{};
    int saved_stack = S_STACK;

    void SetUp() override
    {
        _cpu = {};
        process = {};
        process.pid = 3;
        process.state = PROC_RUN;
        process.memory_id = mal_reserve_id(0, 16384);
        proces_header = &process;
        for (VmStackEntry &e : stack) {
            // Each entry starts out referring to its own temp cell, so a call without arguments
            // finds a place for its result.
            e.cell = &e.temp;
            e.temp = {};
            e.temp.name = vm_empty_name;
        }
        S_STACK = int(stack.size());
        _cpu.stack_base = &stack[0];
        _cpu.stack_top = &stack[0];
        _cpu.scratch_base = scratch.data();
        _cpu.scratch_free = scratch.data();
        _cpu.slice = 40;
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31,
                                          HASH_KEY_POINTER, nullptr);
        vorn_timezone_set("GMT");
    }
    void TearDown() override
    {
        // A fatal error ends the fixture's process: it must not stay queued
        // once its header is gone.
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q) _DsRemoveListElement(q, &process);
        proces_header = nullptr;
        _cpu = {};
        S_STACK = saved_stack;
        mal_free_id(process.memory_id);
    }

    // A zeroed variable owned by the fixture until the test ends. It gets a name because messages
    // quote it, as the one about 'b$' does.
    VmValueCell *cell()
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->name = "v";
        return c;
    }
    VmValueCell *lng(int32_t v)
    {
        VmValueCell *c = cell();
        c->flags = SYM_LONG;
        c->value.l = v;
        return c;
    }
    VmValueCell *dbl(double v)
    {
        VmValueCell *c = cell();
        c->flags = SYM_DOUBLE;
        c->value.d = v;
        return c;
    }
    // A negative size means the text's own length. A larger size leaves zero bytes behind the
    // text, and `extra` adds flags such as SYM_FIXED or SYM_ZSS_STRING. Text with inner zero bytes
    // must come as a std::string built with a length, since a plain literal ends at its first
    // zero.
    VmValueCell *str(const std::string &text, int size = -1, uint32_t extra = 0)
    {
        if (size < 0) size = int(text.size());
        VmValueCell *c = cell();
        storage.push_back(std::make_unique<char[]>(size_t(size) + 1));
        char *data = storage.back().get();
        std::memset(data, 0, size_t(size) + 1);
        std::memcpy(data, text.data(), std::min(text.size(), size_t(size)));
        c->flags = SYM_STRING | extra;
        c->value.p.data = data;
        c->value.p.base = data;
        c->data_end = data + size;
        c->size = size;
        c->dims = 1;
        return c;
    }
    // Takes the full size, so trailing blanks and zero bytes in a result count in the comparisons.
    static std::string text_of(const VmValueCell *c)
    {
        return std::string(c->value.p.data, size_t(c->size));
    }

    int call(const char *name, std::vector<VmValueCell *> args)
    {
        BuiltinFunctionPtr f = builtin_by_name(name);
        EXPECT_NE(f, undefined_vshell_function) << name;
        EXPECT_NE(f, vsh_builtin_not_built) << name;
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            top->temp = *a;
            // Output arguments reach the caller's variable through this pointer; temp holds just a
            // copy.
            top->cell = a;
        }
        // The built-in expects the top on argument 1, where it also leaves its result. Two
        // arguments climb to entry 2 and go back by 1; with none the top simply moves to entry 1.
        if (args.empty())
            ++top;
        else
            top -= args.size() - 1;
        _cpu.stack_top = top;
        _cpu.builtin = f;
        return f(int(args.size()));
    }
    VmValueCell *result() { return _cpu.stack_top->cell; }
    // Empties the work area before the call, so long results do not add up over many calls. The
    // text is returned as a copy because the next call may overwrite it. Tests that place
    // scratch_free themselves must use call() instead.
    std::string s(const char *name, std::vector<VmValueCell *> args)
    {
        _cpu.scratch_free = scratch.data();
        call(name, args);
        EXPECT_TRUE(result()->flags & SYM_STRING) << name;
        return text_of(result());
    }
    // Compares the kind before reading, so a double that happens to hold the right whole number
    // still fails.
    int32_t l(const char *name, std::vector<VmValueCell *> args)
    {
        call(name, args);
        EXPECT_EQ(result()->flags & SYM_KIND, SYM_LONG) << name;
        return get_lval(result());
    }
    double d(const char *name, std::vector<VmValueCell *> args)
    {
        call(name, args);
        EXPECT_EQ(result()->flags & SYM_KIND, SYM_DOUBLE) << name;
        return get_dval(result());
    }
};

// ------------------------------------------------------------- print engine

TEST_F(TextBuiltins, PrintConversionsAgreeWithCWhereTheyShouldAndDifferWhereTheyMust)
{
    // The zero padding goes between sign and digits: -42 in five places is -0042.
    EXPECT_EQ(s("sprintf$", {str("%5.2f|%-5d|%05d|%+d"), dbl(3.14159), lng(42), lng(-42), lng(7)}),
              " 3.14|42   |-0042|+7");
    EXPECT_EQ(s("sprintf$", {str("%2$s %1$s"), str("a"), str("b")}), "b a");
    // The width of o and x is applied by the conversion: '-' moves nothing.
    EXPECT_EQ(s("sprintf$", {str("%-8x|%08o|%x"), lng(255), lng(8), lng(-1)}), "      ff|00000010|ffffffff");
    // The magnitude of INT32_MIN does not fit in 32 bits, so a conversion that simply negates the
    // value would go wrong here.
    EXPECT_EQ(s("sprintf$", {str("%d"), lng(INT32_MIN)}), "-2147483648");
    // A width of 600 is dropped, which leaves a plain "5", and a precision of 600 cuts nothing. A
    // precision of 0 prints no character of the text.
    EXPECT_EQ(s("sprintf$", {str("%600d|%.0s|%.2s|%.600s"), lng(5), str("whole"), str("cut"), str("all")}),
              "5||cu|all");
    // An unknown directive is copied as it stands and takes no argument; so is a '%' at the very
    // end.
    EXPECT_EQ(s("sprintf$", {str("%k|%"), lng(1)}), "%k|%");
    EXPECT_EQ(s("sprintf$", {str("%g|%g|%e|%E"), dbl(0.00001234), dbl(1234567.0), dbl(12345.678), dbl(0.5)}),
              "0.00001234|1.23457e+06|1.234568e+04|5.000000E-01");   // C: 1.234e-05
    // Each '*' takes the next argument before the value: 6 is the width for 12, 4 the width for 3,
    // and 2 the precision for 2/3.
    EXPECT_EQ(s("sprintf$", {str("%*d|%-*d|%.*f"), lng(6), lng(12), lng(4), lng(3), lng(2), dbl(2.0 / 3)}),
              "    12|3   |0.67");
    // With numbered arguments the width is numbered too: argument 1 gives the width 5, argument 2
    // the value 42.
    EXPECT_EQ(s("sprintf$", {str("%2$*1$d"), lng(5), lng(42)}), "   42");
    // A number given to %s is converted first, a double with six decimals.
    EXPECT_EQ(s("sprintf$", {str("%s|%s|%6s|%-5s|"), lng(12), dbl(2.5), str("ab"), str("cd")}),
              "12|2.500000|    ab|cd   |");
    // The reverse also works: %d reads the number from a text. The two blanks ending the second
    // text are part of it and stay.
    EXPECT_EQ(s("sprintf$", {str("%d %s"), str("12"), str("fixed  ", 7)}), "12 fixed  ");
    // 2.25 is exact in binary, so it is a true tie and goes to the even digit, 2.2. A negative
    // value that rounds to zero loses its sign, where C prints -0.000.
    EXPECT_EQ(s("sprintf$", {str("%f|%+.1f|%.3f"), dbl(1.0 / 3), dbl(2.25), dbl(-0.0004)}),
              "0.333333|+2.2|0.000");
}

// Texts with the flags, widths and precisions of a 4GL format against C's
// printf (random cases from a fixed seed).
TEST_F(TextBuiltins, TextDirectivesAgreeWithCPrintf)
{
    // The generator is used directly, without a distribution, because the standard fixes its
    // sequence; the same cases come up with any library.
    std::mt19937 random(77);
    const char *texts[] = {"", "a", "hello", "twelve chars"};
    for (int i = 0; i < 400; ++i) {
        std::string format = "%";
        if (random() % 2) format += "-";
        if (random() % 3 == 0) format += std::to_string(random() % 16);
        // (A '.' without digits leaves the precision unset, unlike C's.)
        if (random() % 2) format += "." + std::to_string(random() % 14);
        format += "s|";
        const char *text = texts[random() % 4];
        char want[64];
        std::snprintf(want, sizeof want, format.c_str(), text);
        EXPECT_EQ(s("sprintf$", {str(format.c_str()), str(text)}), want) << format << " with \"" << text << "\"";
    }
}

// Decimal numbers with the flags, widths and precisions of a 4GL format
// against C's printf (random cases from a fixed seed), several directives
// to a format. Left out where the two differ by design: a '0' flag with a
// precision (the engine pads with zeros still) and a precision of 0 (the
// engine prints the digit of a zero).
TEST_F(TextBuiltins, DecimalDirectivesAgreeWithCPrintf)
{
    const unsigned seed = 20261229;
    std::mt19937 random(seed);
    // Values where the number of digits or the sign changes, and the ends of the 32-bit range.
    const int32_t edges[] = {0, 1, -1, 9, 10, -10, 99999, 100000, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (int i = 0; i < 300; ++i) {
        std::string format;
        std::vector<VmValueCell *> args;
        std::vector<int32_t> values;
        int directives = 1 + int(random() % 3);
        for (int k = 0; k < directives; ++k) {
            std::string one = "%";
            // Decided before the flags, because the '0' flag may only be added when no precision
            // follows.
            bool precision = random() % 3 == 0;
            if (random() % 3 == 0) one += "-";
            if (random() % 3 == 0) one += "+";
            if (!precision && random() % 3 == 0) one += "0";
            if (random() % 3) one += std::to_string(random() % 20);
            // Starts at 1 to keep out the precision of 0, where the engine and C differ.
            if (precision) one += "." + std::to_string(1 + random() % 14);
            format += one + "d|";
            int32_t v;
            // A third of the values are edges, a third lie between -100000 and 99999, and the rest
            // spread over the whole 32-bit range.
            switch (random() % 3) {
            case 0: v = edges[random() % (sizeof edges / sizeof edges[0])]; break;
            case 1: v = int32_t(random() % 200000) - 100000; break;
            default: v = int32_t(uint32_t(random())); break;
            }
            values.push_back(v);
        }
        char want[256];
        // snprintf needs its arguments written out in the call, so there is one call for each
        // possible number of directives, 1 to 3.
        switch (directives) {
        case 1: std::snprintf(want, sizeof want, format.c_str(), values[0]); break;
        case 2: std::snprintf(want, sizeof want, format.c_str(), values[0], values[1]); break;
        default: std::snprintf(want, sizeof want, format.c_str(), values[0], values[1], values[2]); break;
        }
        args.push_back(str(format.c_str()));
        for (int32_t v : values) args.push_back(lng(v));
        // Stops at the first mismatch; the seed and case number in the message are enough to find
        // it again.
        ASSERT_EQ(s("sprintf$", args), want) << "seed " << seed << ", case " << i << ": " << format;
    }
}

// Texts of every printable character, random ones and ones with bytes that
// are no plain characters (an escape sequence, a four-byte character, a
// control byte, a byte above 0x7E), which are measured in display columns.
TEST_F(TextBuiltins, TextDirectivesOfPlainAndOtherBytes)
{
    std::mt19937 random(1229);
    for (int i = 0; i < 300; ++i) {
        std::string text;
        // Covers 0x20 to 0x7E. A '%' among them is harmless, as the text is passed as an argument
        // and not as the format.
        for (int k = int(random() % 24); k > 0; --k) text += char(0x20 + random() % 95);
        std::string format = "%";
        if (random() % 2) format += "-";
        if (random() % 2) format += std::to_string(random() % 30);
        if (random() % 2) format += "." + std::to_string(random() % 26);
        format += "s|";
        char want[128];
        std::snprintf(want, sizeof want, format.c_str(), text.c_str());
        EXPECT_EQ(s("sprintf$", {str(format.c_str()), str(text)}), want) << format << " with \"" << text << "\"";
    }
    struct Case { const char *format, *text, *want; };
    // The escape sequence takes no column, so "%.3s" keeps it and three letters more. The
    // four-byte character takes one: "%.2s" keeps the 'a' and all four of its bytes but drops the
    // 'z'. The tab and 0x7F count as nothing, so "a\tb" in five places gets three blanks.
    const Case cases[] = {
        {"[%.3s]", "\x1b\x14!+abcd", "[\x1b\x14!+abc]"},
        {"[%6s]", "\x1b\x14!+ab", "[    \x1b\x14!+ab]"},
        {"[%-6.1s]", "a\x9b\x30\x30\x41z", "[a     ]"},
        {"[%.2s]", "a\x9b\x30\x30\x41z", "[a\x9b\x30\x30\x41z]"},
        {"[%5s]", "a\tb", "[   a\tb]"},
        {"[%.2s]", "\xe9t\xe9", "[\xe9t]"},
        {"[%4s]", "ab\x7f", "[  ab\x7f]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(s("sprintf$", {str(c.format), str(c.text)}), c.want) << c.format;
    }
}

TEST_F(TextBuiltins, PrintMasksAndLayouts)
{
    // The V marks the decimal point without printing it, so the seven-character mask gives six:
    // 12.345 becomes "  1234".
    EXPECT_EQ(s("sprintf$", {str("[%@ZZZ9V99@]"), dbl(12.345)}), "[  1234]");
    // 23 February 2005; day 732312 is 1 January 2006, a Sunday.
    DateNumber feb23 = date_to_num(2005, 2, 23);
    EXPECT_EQ(s("sprintf$", {str("%D(%02d-%02m-%04Y)"), lng(feb23)}), "23-02-2005");
    EXPECT_EQ(s("sprintf$", {str("%D(%A %a %H %h %j)"), lng(732312)}), "Sunday Sun January Jan 1");
    EXPECT_EQ(s("sprintf$", {str("%D(%-10H|)|%D(%.3A)|%D(%q)"), lng(732312), lng(732312), lng(732312)}),
              "January   ||Sun|%q");
    // Day 0 prints as nothing, while a day past the end of the calendar is shown as the last one,
    // 31 December 9999.
    EXPECT_EQ(s("sprintf$", {str("[%D(%d)|%D(%d.%m.%Y)]"), lng(0), lng(5000000)}), "[|31.12.9999]");
    // 31 December 2024 belongs to week 1 of 2025.
    EXPECT_EQ(s("sprintf$", {str("%D(%04Y-W%02W)"), lng(date_to_num(2024, 12, 31))}), "2025-W01");
    // 1 January 2006 00:00 UTC plus 1:02:03, and 00:05.
    EXPECT_EQ(s("sprintf$", {str("%U(%02H%x%02m%x%02s)|%U(%2h%x%02m %a)"), lng(1136073600 + 3723),
                             lng(1136073600 + 300)}),
              "01:02:03|12:05 am");
    // The small %u takes seconds as %U does, but is followed by date directives: 1136073600 is
    // midnight UTC on 1 January 2006.
    EXPECT_EQ(s("sprintf$", {str("%u(%d %H %Y)"), lng(1136073600)}), "1 January 2006");
    // Without the closing bracket the layout has no end, so the result stops with the '%'.
    EXPECT_EQ(s("sprintf$", {str("[%D(%d]"), lng(732312)}), "[%");
    // A layout code without a datecurr table: '%' and the end.
    EXPECT_EQ(s("sprintf$", {str("a%D001b"), lng(732312)}), "a%");
}

TEST_F(TextBuiltins, PrintLocalTimeFollowsTheZone)
{
    // Five hours west of UTC in winter, which turns 02:30 into 21:30 of the day before. SetUp sets
    // GMT again for the next test.
    vorn_timezone_set("EST5EDT,M3.2.0,M11.1.0");
    // 02:30 UTC on 1 January 2006 is still 31 December in New York.
    EXPECT_EQ(s("sprintf$", {str("%u(%A %d)|%U(%02H)"), lng(1136082600), lng(1136082600)}), "Saturday 31|21");
}

TEST_F(TextBuiltins, PrintMessagesEndTheResultWhereTheyStand)
{
    testing::internal::CaptureStderr();
    // The text finished before the failing directive is kept, here the first number and the blank.
    EXPECT_EQ(s("sprintf$", {str("%d %d"), lng(1)}), "1 ");
    EXPECT_EQ(s("sprintf$", {str("%1$s %s"), str("a"), str("b")}), "a ");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Missing argument(s) for format '%d %d'."), std::string::npos) << err;
    EXPECT_NE(err.find("Mixing index and no-index modes in format '%1$s %s'."), std::string::npos) << err;

    // A based variable without data is a harder error than the two above: the 'x' already printed
    // is lost as well, and the process gets CPU_ERROR.
    VmValueCell *based = str("x");
    based->flags |= SYM_BASED;
    based->value.p.data = nullptr;
    based->name = "b$";
    testing::internal::CaptureStderr();
    EXPECT_EQ(s("sprintf$", {str("x%sy"), based}), "");
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("'b$' NULL and BASED"), std::string::npos) << err;
    EXPECT_TRUE(_cpu.status & CPU_ERROR);
}

TEST_F(TextBuiltins, PrintResultStaysWithinTheWorkArea)
{
    // A result that would pass the end of the work area is cut there.
    _cpu.scratch_free = scratch.data();
    std::string fmt(500, 'x');
    // The full result would have 500 + 3 * 512 = 2036 characters, far more than the room left
    // below. A width of 512 is still honoured; without it there would be just 503 characters and
    // nothing to cut.
    fmt += "%512d%512d%512d";
    char *end = scratch.data() + VM_SCRATCH_SIZE;
    std::vector<VmValueCell *> args = {str(fmt), lng(1), lng(2), lng(3)};
    // Leaves 600 bytes, of which the last is not used for text, hence a size of 599. The arguments
    // are pushed by hand because s() would empty the work area again.
    _cpu.scratch_free = end - 600;
    VmStackEntry *top = &stack[0];
    for (VmValueCell *a : args) (++top)->cell = a;
    top -= args.size() - 1;
    _cpu.stack_top = top;
    vis_sprintf(int(args.size()));
    EXPECT_EQ(result()->size, 599);
    EXPECT_LE(result()->value.p.data + result()->size, end - 1);
}

TEST_F(TextBuiltins, VsprintfFormatsTheCallersOwnParameters)
{
    // A 4GL function with three parameters: "%s-%d", "x", 9.
    VmValueCell *params[] = {str("ignored"), str("x"), lng(9)};
    // Entries 10 to 12 play the caller's parameters, clear of entries 1 and 2, where call() pushes
    // the arguments of vsprintf$.
    for (int i = 0; i < 3; ++i) stack[10 + i].cell = params[i];
    AddressStackFrame frame{};
    // The mark points at the last parameter; together with argc = 3 this lets the built-in find
    // the first one in entry 10.
    frame.stack_mark = &stack[12];
    frame.argc = 3;
    _cpu.frame = &frame;
    // The 2 is the number of the first parameter to format, so "ignored" is passed over and "x"
    // and 9 are used.
    EXPECT_EQ(s("vsprintf$", {str("[%s-%d]"), lng(2)}), "[x-9]");
    testing::internal::CaptureStderr();
    // The caller has just three parameters, so starting at 4 finds none, and neither does a
    // negative start. The result ends at the directive.
    EXPECT_EQ(s("vsprintf$", {str("[%s]"), lng(4)}), "[");
    EXPECT_EQ(s("vsprintf$", {str("[%s]"), lng(-30)}), "[");
    testing::internal::GetCapturedStderr();
    // The frame is a local of this test, so the pointer to it is cleared before it goes out of
    // scope.
    _cpu.frame = nullptr;
}

TEST_F(TextBuiltins, DirectFormTakesVariableArguments)
{
    char out[SYM_PRINT_ROOM];
    // The debugger's time line.
    int n = sym_sprintf(nullptr, 0, out, "%u(%02d %H %04Y) %U(%02H%x%02m%x%02s) UTC", 1136073600 + 3723,
                        1136073600 + 3723);
    EXPECT_EQ(std::string(out, size_t(n)), "01 January 2006 01:02:03 UTC");
    // 2.25 in five places is "  2.2"; with the blank from the format, three blanks follow the 3.
    n = sym_sprintf(nullptr, 0, out, "%s=%d %5.1f", "x", 3, 2.25);
    EXPECT_EQ(std::string(out), "x=3   2.2");
    testing::internal::CaptureStderr();
    n = sym_sprintf(nullptr, 0, out, "a%1$d", 3);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Argument indexing not supported"), std::string::npos);
    EXPECT_EQ(std::string(out), "a");
}

TEST_F(TextBuiltins, PrintAmountsAndLayoutCodesFromTheDatecurrTable)
{
    // A D or U row is keyed by a three-digit code and a language, so "001E" and "0015" are the
    // same code for languages E and 5. A C row is keyed by a layout name and a currency, as in AMT
    // and EUR.
    root.write("lib/datecurr",
               "A|000|EUR|001|002|002\n"
               "C|AMTEUR|EU|$$ZZZ9V99\n"
               "C|AMTUSD|$|$ZZZ9V99\n"
               "C|SHTEUR|EU|$$9V99\n"
               "D|001E|DMY|%02d.%02m.%04Y\n"
               "D|0015|D|day %d\n"
               "U|002E|HM|%02H%x%02m\n");
    set_vse(root.root().c_str());
    // Stands before the language is changed, so leaving the test here cannot carry a changed
    // user_info into later tests.
    ASSERT_EQ(read_datecurr_info(), 0);
    char saved_language = user_info.language;
    user_info.language = 'E';
    // The default currency of company 0, then a currency named in the code.
    EXPECT_EQ(s("sprintf$", {str("[%AAMT]"), dbl(12.5)}), "[EU  1250]");
    EXPECT_EQ(s("sprintf$", {str("[%AAMT,USD]"), lng(7)}), "[$   700]");
    // Precision as the maximum length: blanks and the symbol are cut from
    // the front; a cut part with a non-zero digit gives overflow characters.
    EXPECT_EQ(s("sprintf$", {str("[%.4AAMT]"), dbl(12.5)}), "[1250]");
    EXPECT_EQ(s("sprintf$", {str("[%.3AAMT]"), dbl(12.5)}), "[!!!]");
    // An amount name without a row gives '%' and ends the result, so the closing bracket is
    // missing.
    EXPECT_EQ(s("sprintf$", {str("[%AXYZ]"), dbl(1)}), "[%");
    DateNumber feb23 = date_to_num(2005, 2, 23);
    EXPECT_EQ(s("sprintf$", {str("%D001|%U002"), lng(feb23), lng(1136073600 + 3723)}), "23.02.2005|01:02");
    // A date code without a language takes the one of a later time code.
    EXPECT_EQ(s("sprintf$", {str("%D001 %U002,5"), lng(feb23), lng(0)}), "day 23 %");
    EXPECT_EQ(s("sprintf$", {str("%D009"), lng(feb23)}), "%");
    user_info.language = saved_language;
}

TEST(PrintHelpers, CurrencySymbolAndOverflow)
{
    // `max` is the greatest length allowed, with 0 for no limit. The text is edited in place,
    // hence the copy into a buffer below.
    struct Case { const char *text, *symbol; int max; const char *want; };
    // A symbol shorter than its run of '$' is filled up with blanks. Cut to four characters,
    // "-1.50" would lose its minus and so overflows, while a plus may be dropped.
    const Case cases[] = {
        {"$$ 12.50", "EU", 0, "EU 12.50"},
        {"$$$12.50", "E", 0, "E  12.50"},
        {"  $12.50", "F", 5, "12.50"},
        {"  $12.50", "F", 4, "!!!!"},
        {"   -1.50", "", 4, "!!!!"},
        {"   +1.50", "", 4, "1.50"},
    };
    for (const Case &c : cases) {
        char text[32];
        std::strcpy(text, c.text);
        int n = replace_currency_sym(text, c.symbol, c.max);
        EXPECT_EQ(std::string(text), c.want) << c.text;
        EXPECT_EQ(n, int(std::strlen(c.want)));
    }
}

// ------------------------------------------------------------- strings

TEST_F(TextBuiltins, StringsTrimClassifyAndMeasure)
{
    VmValueCell *ab = str("ab  ");
    EXPECT_EQ(s("strip$", {ab}), "ab");
    // strip$ only shortens the size and copies nothing, so its result shares the argument's bytes.
    EXPECT_EQ(result()->value.p.data, ab->value.p.data);   // the same bytes
    EXPECT_EQ(s("strip$", {str("   ")}), "");
    // leading and inner blanks stay; the text ends at a zero byte
    EXPECT_EQ(s("strip$", {str(" a b  ", 9)}), " a b");
    EXPECT_EQ(s("strip$", {str(std::string("ab \0 cd ", 8))}), "ab");
    EXPECT_EQ(s("strip$", {lng(12)}), "12");
    struct Case { const char *text; int digit, space; };
    // A sign needs a digit behind it, a blank after the number spoils it, and the empty text
    // counts as space but not as digits.
    const Case cases[] = {{"-12", 1, 0}, {"-", 0, 0}, {"", 0, 1}, {"1 ", 0, 0}, {"  ", 0, 1}, {"12a", 0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(l("isdigit", {str(c.text)}), c.digit) << c.text;
        EXPECT_EQ(l("isspace", {str(c.text)}), c.space) << c.text;
    }
    EXPECT_EQ(l("asc", {str("A")}), 65);
    // asc adds up the bytes: 65 + 66 = 131 for "AB", and 65 + 32 + 32 = 129 with two blanks.
    EXPECT_EQ(l("asc", {str("AB")}), 131);
    EXPECT_EQ(l("asc", {str("A  ", 3)}), 129);
    // A four-byte character enters the sum as one 32-bit number, its first byte highest. The
    // literal is split before the "A" because a hex escape would otherwise swallow it.
    EXPECT_EQ(l("asc", {str("\x9b\x01\x02\x03" "A", 5, SYM_ZSS_STRING)}), int32_t(0x9b010203u + 65));
    EXPECT_EQ(l("len", {str("ab\0cd", 5)}), 2);
    EXPECT_EQ(l("len", {str("a\x9b\x01\x02\x03" "b", 6, SYM_ZSS_STRING)}), 3);
    EXPECT_EQ(l("len.in.bytes", {str("a\x9b\x01\x02\x03" "b", 6, SYM_ZSS_STRING)}), 6);
}

TEST_F(TextBuiltins, StringsJoinRepeatAndAlign)
{
    // The first argument is the separator. Numbers are joined in their short form, 2.5 and not the
    // 2.500000 that %s prints.
    EXPECT_EQ(s("concat$", {str(","), str("a"), lng(1), dbl(2.5)}), "a,1,2.5");
    EXPECT_EQ(s("concat$", {str(",")}), ",");
    EXPECT_EQ(s("string.set$", {str("ab"), lng(3)}), "ababab");
    EXPECT_EQ(s("string.set$", {str("x"), lng(4)}), "xxxx");
    EXPECT_EQ(s("string.set$", {str("ab"), lng(0)}), "");
    // shiftl$ shortens the text by its leading blanks, while shiftr$ and shiftc$ keep the length.
    // With three blanks to share, shiftc$ puts the odd one on the right.
    EXPECT_EQ(s("shiftl$", {str("  ab ")}), "ab ");
    EXPECT_EQ(s("shiftr$", {str("ab  ")}), "  ab");
    EXPECT_EQ(s("shiftc$", {str("ab    ")}), "  ab  ");
    EXPECT_EQ(s("shiftc$", {str("ab   ")}), " ab  ");
    EXPECT_EQ(s("toupper$", {str("abC1")}), "ABC1");
    EXPECT_EQ(s("tolower$", {str("AbC1")}), "abc1");
    // Long texts are converted to their end, not to a default bound.
    std::string longer(70000, 'a');
    EXPECT_EQ(s("toupper$", {str(longer)}), std::string(70000, 'A'));
    EXPECT_EQ(s("chr$", {lng(65)}), "A");
    // 256 still gives a single byte, its low one. 300 is 0x12C and gives a four-byte character,
    // flagged as multibyte.
    EXPECT_EQ(s("chr$", {lng(256)}), std::string(1, '\0'));
    EXPECT_EQ(s("chr$", {lng(300)}), std::string("\0\0\x01\x2c", 4));
    EXPECT_TRUE(result()->flags & SYM_ZSS_STRING);
}

TEST_F(TextBuiltins, StringsRepeatAndJoinAreCutAtTheWorkArea)
{
    _cpu.scratch_free = scratch.data();
    // Three bytes two billion times make 6000000000, more than 32 bits hold, so the length must be
    // limited before it is used as one.
    call("string.set$", {str("abc"), lng(2000000000)});
    EXPECT_GT(result()->size, VM_SCRATCH_SIZE - 16);
    EXPECT_LE(result()->value.p.data + result()->size, scratch.data() + VM_SCRATCH_SIZE - 1);
    // Four bytes are left, one of them not for text, so just "abc" of the joined text fits.
    _cpu.scratch_free = scratch.data() + VM_SCRATCH_SIZE - 4;
    call("concat$", {str("-"), str("abcdef"), str("gh")});
    EXPECT_EQ(text_of(result()), "abc");
}

TEST_F(TextBuiltins, StringsSearch)
{
    // Positions start at 1, and 0 means not found, also for an empty pattern. Matches may overlap:
    // the last "aa" in "aaaa" starts at 3.
    struct Case { const char *text, *pattern; int pos, rpos; };
    const Case cases[] = {{"abcabc", "bc", 2, 5}, {"abc", "", 0, 0}, {"ab", "abc", 0, 0},
                          {"aaaa", "aa", 1, 3}, {"abc", "x", 0, 0}, {"abc", "abc", 1, 1}};
    for (const Case &c : cases) {
        EXPECT_EQ(l("pos", {str(c.text), str(c.pattern)}), c.pos) << c.text << "/" << c.pattern;
        EXPECT_EQ(l("rpos", {str(c.text), str(c.pattern)}), c.rpos) << c.text << "/" << c.pattern;
    }
    // Multibyte: positions count characters.
    std::string zt = "a\x9b\x01\x02\x03" "bc\x9b\x01\x02\x03" "b";
    // The characters are a, four-byte, b, c, four-byte, b, so the first b is number 3 and the last
    // four-byte character number 5.
    EXPECT_EQ(l("pos", {str(zt, -1, SYM_ZSS_STRING), str("b")}), 3);
    EXPECT_EQ(l("rpos", {str(zt, -1, SYM_ZSS_STRING), str("\x9b\x01\x02\x03" "b", -1, SYM_ZSS_STRING)}), 5);
    EXPECT_EQ(l("pos", {lng(12345), lng(34)}), 3);
    // Long texts: the match near the end, and a zero byte ending the text
    // before a match that lies behind it.
    std::string big(65536, 'a');
    // X lands on index 65529, position 65530. The last "aaa" before it starts at index 65526,
    // position 65527.
    big.replace(65529, 6, "XYZxyz");
    EXPECT_EQ(l("pos", {str(big), str("XYZ")}), 65530);
    EXPECT_EQ(l("rpos", {str(big), str("aaa")}), 65527);
    EXPECT_EQ(l("pos", {str(big), str("XYZw")}), 0);
    // The text now ends after 300 letters, so the last "aaa" starts at index 297, position 298.
    big[300] = '\0';
    EXPECT_EQ(l("pos", {str(big), str("XYZ")}), 0);
    EXPECT_EQ(l("rpos", {str(big), str("aaa")}), 298);
    big[300] = 'a';
    // This index holds the Z, so the text ends in the middle of the match.
    big[65531] = '\0';
    EXPECT_EQ(l("pos", {str(big), str("XYZ")}), 0);
}

TEST_F(TextBuiltins, StringScanAssignsFieldsByKind)
{
    VmValueCell *n = lng(0), *t = str("", 6, SYM_FIXED), *x = dbl(0);
    // The return value is the number of variables filled. The fixed-length variable is padded with
    // blanks to its six characters.
    EXPECT_EQ(l("string.scan", {str("12,ab"), str("%d,%s"), n, t}), 2);
    EXPECT_EQ(n->value.l, 12);
    EXPECT_EQ(text_of(t), "ab    ");
    // The number ends at the second point, so what follows does not spoil it.
    EXPECT_EQ(l("string.scan", {str("-3.5.x"), str("%f"), x}), 1);
    EXPECT_DOUBLE_EQ(x->value.d, -3.5);
    EXPECT_EQ(l("string.scan", {str("abc"), str("abc"), n}), 0);
    // With two directives but one variable, the scan stops after the first field.
    EXPECT_EQ(l("string.scan", {str("1 2 3"), str("%d %d"), n}), 1);

    VmValueCell *array = lng(0);
    // A whole array is no valid target: nothing is counted and its elements stay as they were.
    array->flags = SYM_LONG | SYM_ARRAY;
    int32_t data[4] = {0};
    array->value.p.data = reinterpret_cast<char *>(data);
    testing::internal::CaptureStderr();
    EXPECT_EQ(l("string.scan", {str("5"), str("%d"), array}), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(data[0], 0);
}

// ------------------------------------------------------------- numbers

TEST_F(TextBuiltins, NumbersConvertAndRound)
{
    // int cuts toward zero, so -2.5 gives -2, but a value within a tiny distance of the next whole
    // number counts as that number.
    EXPECT_EQ(l("int", {dbl(2.99999999)}), 3);
    EXPECT_EQ(l("int", {dbl(-2.5)}), -2);
    EXPECT_EQ(l("int", {lng(7)}), 7);
    // abs keeps the kind of its argument: a long stays long, and a double stays double.
    call("abs", {lng(-3)});
    EXPECT_EQ(result()->flags & SYM_KIND, SYM_LONG);
    EXPECT_EQ(result()->value.l, 3);
    EXPECT_DOUBLE_EQ(d("abs", {dbl(-2.5)}), 2.5);
    struct Round { double x; int digits, mode; double want; };
    // Mode 0 cuts, 1 rounds halves away from zero and 2 rounds up. 1.005 is stored slightly below
    // its decimal value and must still give 1.01.
    const Round rounds[] = {{2.345, 2, 1, 2.35}, {2.349, 2, 0, 2.34}, {2.341, 2, 2, 2.35},
                            {2.34, 2, 7, 2.34}, {-2.345, 2, 1, -2.35}, {1.005, 2, 1, 1.01}};
    for (const Round &r : rounds)
        EXPECT_DOUBLE_EQ(d("round", {dbl(r.x), lng(r.digits), lng(r.mode)}), r.want) << r.x << " " << r.mode;
    EXPECT_DOUBLE_EQ(d("halfadj", {dbl(-2.5), lng(0)}), -3);
    // The mask supplies the number of decimals, two after the V. A mask without digit places
    // leaves the value as it is.
    EXPECT_DOUBLE_EQ(d("format.round", {dbl(3.14159), str("ZZ9V99")}), 3.14);
    EXPECT_DOUBLE_EQ(d("format.round", {dbl(3.14159), str("abc")}), 3.14159);
    // The third argument is the tolerance. The difference must be smaller than it, so with a
    // tolerance of 0 even equal values do not compare as 0 and the answer is 1.
    EXPECT_EQ(l("double.cmp", {dbl(1.0), dbl(1.00001), dbl(0.001)}), 0);
    EXPECT_EQ(l("double.cmp", {dbl(1.0), dbl(2.0), dbl(0.5)}), -1);
    EXPECT_EQ(l("double.cmp", {dbl(5.0), dbl(5.0), dbl(0)}), 1);
    EXPECT_EQ(s("str$", {dbl(2.50)}), "2.5");
    EXPECT_EQ(s("str$", {dbl(1e-7)}), "0");
    EXPECT_EQ(s("str$", {lng(-4)}), "-4");
    EXPECT_DOUBLE_EQ(d("val", {str("2.5")}), 2.5);
    EXPECT_EQ(l("lval", {str("42")}), 42);
    // A second argument can turn lval into a query with its own answer. A number that is no query,
    // such as 5, leaves the plain conversion of the first argument.
    EXPECT_EQ(l("lval", {lng(1), lng(LVAL_QUERY_VM)}), LVAL_ANSWER_VM);
    EXPECT_EQ(l("lval", {lng(1), lng(LVAL_QUERY_RESERVED2)}), 0);
    EXPECT_EQ(l("lval", {lng(1), lng(5)}), 1);
    EXPECT_DOUBLE_EQ(d("sqrt", {lng(16)}), 4);
    EXPECT_DOUBLE_EQ(d("max", {lng(2), dbl(2.5)}), 2.5);
    EXPECT_DOUBLE_EQ(d("min", {lng(2), dbl(2.5)}), 2);
    EXPECT_DOUBLE_EQ(d("atan2", {dbl(1), dbl(1)}), std::atan2(1.0, 1.0));
}

TEST_F(TextBuiltins, NumbersPowersEditsAndRandoms)
{
    EXPECT_EQ(l("lpow", {lng(2), lng(10)}), 1024);
    EXPECT_EQ(l("lpow", {lng(-1), lng(3)}), -1);
    testing::internal::CaptureStderr();
    // The error value -1 is also a proper result, as for (-1) cubed above, so the message is what
    // tells the two apart.
    EXPECT_EQ(l("lpow", {lng(2), lng(-1)}), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Error in lpow(2, -1)"), std::string::npos) << err;
    EXPECT_EQ(s("edit$", {dbl(12.5), str("ZZ9V99")}), " 1250");
    testing::internal::CaptureStderr();
    std::string over = s("edit$", {lng(12345), str("Z9")});
    err = testing::internal::GetCapturedStderr();
    // On overflow the result keeps the width of the mask, here two characters.
    EXPECT_EQ(over.size(), 2u);
    EXPECT_NE(err.find("Overflow: format='Z9' value='12345'"), std::string::npos) << err;
    // The values are random, so just their ranges can be checked: rnd.i excludes its argument,
    // while rnd.d excludes 0 and includes 1.
    for (int i = 0; i < 200; ++i) {
        int32_t r = l("rnd.i", {lng(10)});
        EXPECT_TRUE(r >= 0 && r < 10) << r;
        int32_t q = l("random", {});
        EXPECT_TRUE(q >= 0 && q <= 32767) << q;
        double x = d("rnd.d", {});
        EXPECT_TRUE(x > 0 && x <= 1) << x;
    }
}

// ------------------------------------------------------------- dates

TEST_F(TextBuiltins, DatesConvertBothWays)
{
    VmValueCell *y = lng(0), *m = lng(0), *dd = lng(0);
    EXPECT_EQ(l("num.to.date", {lng(1), y, m, dd}), 0);
    // Packs the date into one number: 1 * 10000 + 1 * 100 + 1 = 10101, so day 1 is 1 January of
    // year 1.
    EXPECT_EQ(y->value.l * 10000 + m->value.l * 100 + dd->value.l, 10101);
    // The numbers just outside the calendar on both sides. The 99 shows that a failed call leaves
    // the caller's variables alone.
    for (int32_t bad : {0, 3652060}) {
        y->value.l = 99;
        EXPECT_EQ(l("num.to.date", {lng(bad), y, m, dd}), -1);
        EXPECT_EQ(y->value.l, 99);
    }
    EXPECT_GT(l("date.to.num", {lng(2000), lng(2), lng(29)}), 0);
    // 1900 is no leap year, being divisible by 100 but not by 400; 2000, tested above, is one.
    EXPECT_EQ(l("date.to.num", {lng(1900), lng(2), lng(29)}), -1);
    EXPECT_EQ(l("date.to.num", {lng(2001), lng(13), lng(1)}), -1);
    EXPECT_EQ(l("date.to.num", {lng(2006), lng(1), lng(1)}), 732312);
    EXPECT_EQ(l("week.to.num", {lng(0), lng(2006), lng(1)}), -1);
    EXPECT_EQ(l("week.to.num", {lng(1), lng(2006), lng(8)}), -1);
    // Day 0 is no date: its fields are blank and the separators stay.
    EXPECT_EQ(s("num.to.date$", {lng(0), lng(1)}), "  :  :  ");
    VmValueCell *layout = str("", 12, SYM_FIXED);
    // The optional third argument receives the layout used, padded with blanks to the variable's
    // twelve characters.
    EXPECT_EQ(s("num.to.date$", {lng(732312), lng(3), layout}), "2006:01:01");
    EXPECT_EQ(text_of(layout), "YYYY:MM:DD  ");
    EXPECT_EQ(s("num.to.date$", {lng(732312), lng(9)}), "060101");
}

TEST_F(TextBuiltins, DatesWeeks)
{
    // 1 January 2005 (a Saturday) lies in the last week of 2004.
    VmValueCell *wd = lng(0), *yd = lng(0), *wk = lng(0), *wy = lng(0);
    int32_t jan1 = date_to_num(2005, 1, 1);
    EXPECT_EQ(l("num.to.week", {lng(jan1), wd, yd, wk}), 0);
    EXPECT_EQ(yd->value.l, 1);
    // With three output variables there is no place for another year, so a day before week 1 gets
    // week 0. With a fourth, the same day is week 53 of 2004.
    EXPECT_EQ(wk->value.l, 0);
    EXPECT_EQ(l("num.to.week", {lng(jan1), wd, yd, wk, wy}), 0);
    EXPECT_EQ(wk->value.l, 53);
    EXPECT_EQ(wy->value.l, 2004);
    EXPECT_EQ(l("num.to.week", {lng(-5), wd, yd, wk, wy}), -1);
    EXPECT_EQ(l("num.to.week", {lng(date_to_num(2024, 12, 31)), wd, yd, wk, wy}), 0);
    EXPECT_EQ(wk->value.l, 1);
    EXPECT_EQ(wy->value.l, 2025);
}
}  // namespace

// ------------------------------------------------------------- expressions

namespace {

TEST_F(TextBuiltins, ExpressionsCompileEvaluateAndReportThroughE)
{
    // Compiled expressions are kept under object ids, so the process needs an array with a slot
    // for each kind. It is local, and so the ids are good for this test alone.
    ObjectIdTable *tables[OBJID_KINDS] = {};
    process.object_ids = tables;
    // Starts at 99 so that a successful compile has to write the 0 checked below.
    VmValueCell *e = lng(99);
    e->name = "e";
    process.quick[0] = e;
    int32_t id = l("expr.compile", {str("$$ * 3 + 1")});
    EXPECT_GT(id, 0);
    EXPECT_EQ(qget_lval(0), 0);
    // $$ stands for the argument: 5 * 3 + 1 = 16, and 2.5 * 3 + 1 = 8.5.
    EXPECT_EQ(l("l.expr", {lng(id), lng(5)}), 16);
    EXPECT_DOUBLE_EQ(d("d.expr", {lng(id), dbl(2.5)}), 8.5);
    int32_t cat = l("expr.compile", {str("$$ & \"!\"")});
    EXPECT_EQ(s("s.expr$", {lng(cat), str("hi")}), "hi!");
    // An expression without $$ can be evaluated with no argument at all.
    EXPECT_EQ(l("l.expr", {lng(l("expr.compile", {str("7 * 6")}))}), 42);

    testing::internal::CaptureStderr();
    // A pattern that does not compile: no id, the error number in e.
    EXPECT_EQ(l("expr.compile", {str("$$ in \"a{3,2}\"")}), 0);
    EXPECT_EQ(qget_lval(0), 46);
    // A syntax error shows when evaluated: value 0, e set.
    EXPECT_EQ(l("l.expr", {lng(l("expr.compile", {str("(1 +")}))}), 0);
    EXPECT_EQ(qget_lval(0), -1);
    // After the free the id is unknown, so evaluating it gives 0 with -1 in e, and the message
    // names the id.
    call("expr.free", {lng(id)});
    EXPECT_EQ(l("l.expr", {lng(id)}), 0);
    EXPECT_EQ(qget_lval(0), -1);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("expression " + std::to_string(id) + " not found"), std::string::npos) << err;
    // Quiet: the same error, no message.
    testing::internal::CaptureStderr();
    // The third argument, 1, suppresses the message; e is still set, so a caller can test for the
    // failure.
    EXPECT_EQ(s("s.expr$", {lng(17), lng(0), lng(1)}), "");
    EXPECT_EQ(qget_lval(0), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
