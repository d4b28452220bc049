// The tools' shared helpers: report columns, company options, wildcard
// matching and UTC texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/al_1/date.h"
#include "vdb_tools/vdb_tools.h"

namespace {

// The helpers remember the current column between calls, so each report starts with a reset. The
// parameter is a plain function pointer: a lambda passed here can't capture anything.
std::string report(void (*build)())
{
    vdb_mess_reset();
    testing::internal::CaptureStderr();
    build();
    return testing::internal::GetCapturedStderr();
}

TEST(VdbMess, PadsToTheColumnNeverMoreThan46BlanksAndNeverBackwards)
{
    // The first argument is the column to pad to, the second says whether the line ends. After 40
    // characters, column 31 is already passed and x follows at once; column 60 gets only 46
    // blanks.
    EXPECT_EQ(report([] { vdb_mess(31, 1, "x"); }), std::string(31, ' ') + "x\n");
    EXPECT_EQ(report([] {
                  vdb_mess(0, 0, "%s", std::string(40, 'a').c_str());
                  vdb_mess(31, 1, "x");
              }),
              std::string(40, 'a') + "x\n");
    EXPECT_EQ(report([] { vdb_mess(60, 1, "y"); }), std::string(46, ' ') + "y\n");
    // a report line: name, row count ending at column 22, message at 25
    EXPECT_EQ(report([] {
                  // The 11 characters of the name are padded to 22. The counter steps back 8
                  // places and prints 1200 right-aligned in 8, so it ends at 22 again and 3 blanks
                  // lead to 25.
                  vdb_mess(0, 0, "%s%03d", "xqadv200", 0);
                  vdb_mess(22, 0, "%s", "");
                  counter(1200);
                  vdb_mess(25, 1, "%s", "");
              }),
              "xqadv200000" + std::string(11, ' ') + "\b\b\b\b\b\b\b\b    1200   \n");
    EXPECT_EQ(report([] {
                  vdb_mess_suppress();
                  vdb_mess(0, 1, "hidden");
                  warning("hidden");
                  counter(5);
              }),
              "");
    // Suppression is state shared by the helpers, so it is cleared before other tests run.
    vdb_mess_reset();
}

TEST(VdbOptions, CompanyNumbersAndRanges)
{
    struct Case { const char *text; int want; };
    // 1000, one above the highest company, stands for an invalid number. Fewer than three digits
    // are refused, while 0123 passes as 123.
    for (const Case &c : {Case{"7", 1000}, {"07", 1000}, {"007", 7}, {"0123", 123}, {nullptr, 1000}, {"12a", 1000}})
        EXPECT_EQ(W_chk_atoi(c.text), c.want) << (c.text ? c.text : "(none)");

    struct Range { std::vector<std::string> args; int rc, low, high, is_range; };
    // A range may be one word, three words or joined to -C. A list is no range and leaves the full
    // span 0 to 999. The refused range still hands back its 1000.
    const Range ranges[] = {
        {{"001-100"}, 0, 1, 100, 1},
        {{"001", "-", "100"}, 0, 1, 100, 1},
        {{"-C001-100"}, 0, 1, 100, 1},
        {{"001", "002", "005"}, 0, 0, 999, 0},
        {{"001-1000"}, 1, 1, 1000, 1},
    };
    for (const Range &r : ranges) {
        // The argument array needs writable text, so it points into this copy, which must live
        // unchanged until the call returns.
        std::vector<std::string> copy = r.args;
        std::vector<char *> argv;
        for (auto &s : copy) argv.push_back(s.data());
        // No row expects -1, so an output that was never set fails the comparison.
        int low = -1, high = -1, is_range = -1;
        testing::internal::CaptureStderr();
        EXPECT_EQ(get_cust_info(argv.data(), int(argv.size()), &low, &high, &is_range), r.rc) << r.args[0];
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(low, r.low) << r.args[0];
        EXPECT_EQ(high, r.high) << r.args[0];
        EXPECT_EQ(is_range, r.is_range) << r.args[0];
        if (r.rc) {
            EXPECT_EQ(err, "Customer number should be in the range 000-999\n");
        }
    }
}

TEST(VdbOptions, DriverLetters)
{
    const char *name = nullptr;
    EXPECT_EQ(init_driver(&name), 0);
    EXPECT_EQ(name, nullptr);
    name = "X";
    testing::internal::CaptureStderr();
    EXPECT_EQ(init_driver(&name), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Illegal driver type defined ('X')\n");
}

TEST(Wildmat, PatternsOfTableNames)
{
    struct Case { const char *text, *pattern; int want; };
    // A pattern must cover the whole text: five characters follow xqadv2, so two question marks
    // fail and five match. A set that is never closed gives 0.
    const Case cases[] = {
        {"xqadv200000", "xqadv2*", 1}, {"xqadv200000", "xqadv2??", 0}, {"xqadv200000", "xqadv2?????", 1},
        {"dx", "[^a-c]x", 1},          {"ax", "[^a-c]x", 0},           {"bx", "[a-c]x", 1},
        {"*", "\\*", 1},               {"a", "\\*", 0},                {"abc", "*", 1},
        {"abc", "a*c", 1},             {"abd", "a*c", 0},              {"", "*", 1},
        {"abc", "[ab", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(wildmat(c.text, c.pattern), c.want) << c.text << " " << c.pattern;
    EXPECT_EQ(wildmat(nullptr, "*"), 0);
}

TEST(StrToUtctime, FourteenDigitsOrNothing)
{
    // The digits run hour, minute, second, day, month, year, so 13050929022024 is 13:05:09 on 29
    // February 2024. Since 0 is a real time, the start of 1970, failure is -1.
    UtcTime t = 0;
    ASSERT_EQ(al_pack_utc(2024, 2, 29, 13, 5, 9, &t), 0);
    EXPECT_EQ(str_to_utctime("13050929022024"), t);
    EXPECT_EQ(str_to_utctime("00000001011970"), 0);
    // short texts and non-digits are no time (no read past the text)
    for (const char *bad : {"", "1305092902202", "0:050929022024", "13050929022O24", "99999999999999"})
        EXPECT_EQ(str_to_utctime(bad), -1) << bad;
}

TEST(RowBuffer, FloatsAndDoublesLeastSignificantByteFirst)
{
    unsigned char b[8];
    // 1.5 is 3FC00000 in hexadecimal, so the highest byte, 3F, lands in b[3] and C0 in b[2],
    // whatever the byte order of the machine.
    stfloat(1.5f, b);
    EXPECT_EQ(b[3], 0x3F);
    EXPECT_EQ(b[2], 0xC0);
    EXPECT_EQ(ldfloat(b), 1.5f);
    stdbl(-2.25, b);
    EXPECT_EQ(b[7], 0xC0);
    EXPECT_EQ(lddbl(b), -2.25);
    // ldchar reads the byte as signed: FF is -1, not 255.
    b[0] = 0xFF;
    EXPECT_EQ(ldchar(b), -1);
}

}  // namespace
