// Input formats: typed dates in every input order, the round trip of every
// day of 1900-2099 (checked against the system's date program), week
// formats, and named date and currency formats from the user's tables.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/datefmt.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "tests/support/vse_root.h"

namespace {

// Returns a copy of the structure al_getdate() points to, so a later call that refills that
// storage cannot change a caller's value. Its tm_year counts from 1900, which is why DateOrders
// adds 1900.
struct tm today()
{
    return *al_getdate();
}

struct TypedCase {
    const char *text, *order;
    int year, month, day;   // year 0: the current year; all 0: the day number is 0
};

TEST(InputDate, DateOrders)
{
    int y = today().tm_year + 1900;
    // Two-digit years fall in either century: 05 gives 2005 and 50 gives 1950. Leading blanks are
    // passed over, and four digits mean a day and a month in every order shown here, so "1231"
    // under YMD is 31 December.
    const TypedCase cases[] = {
        {"3112", "DMY", 0, 12, 31},       {"311205", "DMY", 2005, 12, 31},
        {"311250", "DMY", 1950, 12, 31},  {"31122049", "DMY", 2049, 12, 31},
        {"  311205", "DMY", 2005, 12, 31}, {"123105", "MDY", 2005, 12, 31},
        {"051231", "YMD", 2005, 12, 31},  {"20051231", "YMD", 2005, 12, 31},
        {"1231", "YMD", 0, 12, 31},       // the year takes no digits of four
    };
    for (const TypedCase &c : cases) {
        // A case with year 0 takes the year of the run, so "3112" expects 31 December of the
        // current year.
        DateNumber want = date_to_num(c.year ? c.year : y, c.month, c.day);
        EXPECT_EQ(input_str_to_daynr(c.text, c.order, 0), want) << c.text << " " << c.order;
    }
    // Two digits alone are a day; the month and year come from today's date.
    struct tm t = today();
    EXPECT_EQ(input_str_to_daynr("15", "DMY", 0), date_to_num(y, t.tm_mon, 15));
}

TEST(InputDate, EmptyInvalidAndRelative)
{
    struct Case {
        const char *text, *order;
        DateNumber want;
    };
    // Two failure values are kept apart. 0 means there is no date (blank text or "0") or the order
    // cannot be used (DM, null, %X). -1 means the digits name no day: "3113" has month 13,
    // "300205" is 30 February 2005, and nine digits are more than a full date holds. Separators
    // such as '-' and '.' are refused as well.
    const Case cases[] = {
        {"", "DMY", 0},       {"   ", "DMY", 0},      {"0", "DMY", 0},
        {"311", "DMY", -1},   {"31-12", "DMY", -1},   {"31.12", "DMY", -1},
        {"3113", "DMY", -1},  {"300205", "DMY", -1},  {"123456789", "DMY", -1},
        {"3112", "DM", 0},    {"3112", nullptr, 0},   {"3112", "%X", 0},
        {"12345678", "YWD", -1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(input_str_to_daynr(c.text, c.order, 0), c.want) << '"' << c.text << '"';
    // A leading sign turns the text into a count of days from today. The order plays no part then,
    // so even a null one is accepted, and a blank before the sign does no harm.
    DateNumber now = date_num();
    EXPECT_EQ(input_str_to_daynr("+7", "DMY", 0), now + 7);
    EXPECT_EQ(input_str_to_daynr("-0", nullptr, 0), now);
    EXPECT_EQ(input_str_to_daynr(" -30", "YWD", 0), now - 30);
}

TEST(InputDate, WeekOrder)
{
    int dow, yday, week, year;
    // Today's week, year and weekday supply the parts a short text leaves out, so the test stops
    // here if they cannot be had.
    ASSERT_EQ(num_to_week(date_num(), nullptr, &dow, &yday, &week, &year), 0);
    // The number of digits decides their meaning: one is a weekday of this week, two a week of
    // this year, four a year and week, five add the weekday, and seven carry a four-digit year. So
    // "06123" is day 3 of week 12 in 2006, while "06129" fails because no week has a day 9.
    EXPECT_EQ(input_str_to_daynr("2", "YWD", 0), week_to_num(week, year, 2));
    EXPECT_EQ(input_str_to_daynr("0612", "YWD", 0), week_to_num(12, 2006, dow));
    EXPECT_EQ(input_str_to_daynr("06123", "YWD", 0), week_to_num(12, 2006, 3));
    EXPECT_EQ(input_str_to_daynr("2006125", "YWD", 0), week_to_num(12, 2006, 5));
    EXPECT_EQ(input_str_to_daynr("12", "YWD", 0), week_to_num(12, year, dow));
    EXPECT_EQ(input_str_to_daynr("06129", "YWD", 0), -1);
}

TEST(InputDate, WritesTheOrderDigits)
{
    char out[16];
    DateNumber d = date_to_num(2005, 12, 31);
    // The fourth argument sets the width of the year as well as the limit: 6 gives a two-digit
    // year and 8 a four-digit one. Room for 10 still yields 8 characters, and the result is the
    // number written.
    EXPECT_EQ(daynr_to_input_str(d, "DMY", out, 6, 0), 6);
    EXPECT_STREQ(out, "311205");
    EXPECT_EQ(daynr_to_input_str(d, "DMY", out, 8, 0), 8);
    EXPECT_STREQ(out, "31122005");
    EXPECT_EQ(daynr_to_input_str(d, "YMD", out, 10, 0), 8);
    EXPECT_STREQ(out, "20051231");
    // Day number 0 stands for no date and empties the buffer. An unusable order also returns 0,
    // but a null order returns -1.
    EXPECT_EQ(daynr_to_input_str(0, "DMY", out, 8, 0), 0);
    EXPECT_STREQ(out, "");
    EXPECT_EQ(daynr_to_input_str(d, "DM", out, 8, 0), 0);
    EXPECT_EQ(daynr_to_input_str(d, nullptr, out, 8, 0), -1);
    int dow, yday, week, year;
    num_to_week(d, nullptr, &dow, &yday, &week, &year);
    char want[16];
    // Five characters are a two-digit year, the week and the weekday. 31 December 2005 lies in
    // week 52 of 2005, so the text starts with 0552; the last digit is taken from num_to_week()
    // because it depends on the user's first day of the week.
    std::snprintf(want, sizeof want, "%02d%02d%d", year % 100, week, dow);
    EXPECT_EQ(daynr_to_input_str(d, "YWD", out, 5, 0), 5);
    EXPECT_STREQ(out, want);
}

// Every day of 1900-2099 through each order and back; the day numbers are
// those of the system's date program, the weeks its ISO weeks (days since 1970 plus the day number of
// 1 January 1970).
TEST(InputDate, EveryDayRoundTrips)
{
    // mkstemp() writes the chosen name back into this array, so it must be writable; the stream
    // and the date command then open the file by that name.
    char list[] = "/tmp/datefmt_XXXXXX";
    int fd = mkstemp(list);
    ASSERT_GE(fd, 0);
    std::vector<std::string> days;
    {
        // The stream lives only in this block, so its buffer is flushed and the file closed before
        // date reads it.
        std::ofstream f(list);
        for (int y = 1900; y <= 2099; y++)
            for (int m = 1; m <= 12; m++)
                for (int d = 1; d <= 31; d++) {
                    // A negative result marks a day that does not exist, such as 31 April, which
                    // lets every month loop run to 31.
                    if (date_to_num(y, m, d) < 0)
                        continue;
                    char t[16];
                    std::snprintf(t, sizeof t, "%04d-%02d-%02d", y, m, d);
                    f << t << " 12:00 UTC\n";
                    // Kept in the same order as the lines of the file, so that output line i of
                    // date belongs to days[i].
                    days.push_back(t);
                }
    }
    // For each input line date prints the seconds since 1970, the ISO week year, the ISO week and
    // the ISO weekday, in the order fscanf() reads them below.
    std::string cmd = std::string("date -u -f ") + list + " +'%s %G %V %u'";
    FILE *p = popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    const DateNumber epoch = date_to_num(1970, 1, 1);
    const char *orders[] = {"DMY", "MDY", "YMD"};
    size_t i = 0;
    long secs;
    int iso_year, iso_week, iso_dow;
    while (std::fscanf(p, "%ld %d %d %d", &secs, &iso_year, &iso_week, &iso_dow) == 4) {
        ASSERT_LT(i, days.size());
        // Rounds down to whole days. Plain division rounds towards zero, which would be a day off
        // before 1970: noon on 31 December 1969 is -43200 seconds, and -((43200 + 86399) / 86400)
        // gives -1.
        long whole_days = secs >= 0 ? secs / 86400 : -((-secs + 86399) / 86400);
        DateNumber n = DateNumber(whole_days + epoch);
        int y, m, d;
        std::sscanf(days[i].c_str(), "%d-%d-%d", &y, &m, &d);
        ASSERT_EQ(date_to_num(y, m, d), n) << days[i];
        for (const char *order : orders) {
            char out[16];
            ASSERT_EQ(daynr_to_input_str(n, order, out, 8, 0), 8) << days[i];
            ASSERT_EQ(input_str_to_daynr(out, order, 0), n) << days[i] << " " << order;
        }
        char out[16];
        // Seven characters are a four-digit year, two digits of week and one of weekday.
        ASSERT_EQ(daynr_to_input_str(n, "YWD", out, 7, 0), 7) << days[i];
        char want[16];
        // Weeks begin on Monday as ISO weeks do; the day digit follows the
        // user's first day of the week and is checked by the round trip.
        std::snprintf(want, sizeof want, "%04d%02d", iso_year, iso_week);
        ASSERT_EQ(std::string(out, 6), want) << days[i];
        ASSERT_EQ(input_str_to_daynr(out, "YWD", 0), n) << days[i];
        i++;
    }
    pclose(p);
    unlink(list);
    // The loop ends at the first output line it cannot parse, so this count shows whether every
    // day was really compared.
    EXPECT_EQ(i, days.size());
}

// A key joins a name with a suffix: D lines end in a language letter (YMD and E), C lines in a
// currency (EUR and USD). A D line then holds the input order and the output layout; a C line ends
// with the number mask.
const char datecurr[] =
    "A|001|USD|DMYE\n"
    "C|EURUSD|$|ZZTZZ9VD99\n"
    "C|EUREUR|E|-ZZ9VD9\n"
    "D|DMYE|DMY|%d.%m.%Y\n"
    "D|YMDE|YMD|%Y-%m-%d\n"
    "D|YMDF|YWD|%Y/%W/%w\n";

// Gives each test its own installation directory holding the table above. The table must be
// written and the root set before read_datecurr_info() runs, and a failure there keeps the test
// body from running.
class NamedFormats : public ::testing::Test {
protected:
    void SetUp() override
    {
        root_.write("lib/datecurr", datecurr);
        set_vse(root_.root().c_str());
        ASSERT_EQ(read_datecurr_info(), 0);
        // Completes a date name given without a suffix: %DYMD looks up YMDE.
        user_info.language = 'E';
    }
    vse_test::VseRoot root_;
};

TEST_F(NamedFormats, DateOrders)
{
    char order[DATEFMT_MASK_MAX], layout[DATEFMT_MASK_MAX] = "untouched";
    // A named format yields the order and the layout of its table line. In the next call ",F"
    // replaces the user's language, so YMDF is found, and the 'x' between '%' and 'D' is passed
    // over.
    ASSERT_NE(cnv_date_output_to_input_format("%DYMD", order, 1, layout), nullptr);
    EXPECT_STREQ(order, "YMD");
    EXPECT_STREQ(layout, "%Y-%m-%d");
    ASSERT_NE(cnv_date_output_to_input_format("%xDYMD,F", order, 1, layout), nullptr);
    EXPECT_STREQ(order, "YWD");
    EXPECT_STREQ(layout, "%Y/%W/%w");
    EXPECT_EQ(cnv_date_output_to_input_format("%DZZZ", order, 1, layout), nullptr);
    EXPECT_EQ(cnv_date_output_to_input_format("%Y", order, 1, layout), nullptr);
    // The calls above have filled the layout, so it is reset to show that a plain order is copied
    // without touching it.
    std::snprintf(layout, sizeof layout, "untouched");
    ASSERT_NE(cnv_date_output_to_input_format("MDY", order, 1, layout), nullptr);
    EXPECT_STREQ(order, "MDY");
    EXPECT_STREQ(layout, "untouched");

    EXPECT_EQ(input_str_to_daynr("20051231", "%DYMD", 1), date_to_num(2005, 12, 31));
    EXPECT_EQ(input_str_to_daynr("311205", "%DDMY", 1), date_to_num(2005, 12, 31));
    // An unknown name counts as an unusable order and gives 0, not -1.
    EXPECT_EQ(input_str_to_daynr("311205", "%DQQQ", 1), 0);
    char out[16];
    EXPECT_EQ(daynr_to_input_str(date_to_num(2005, 12, 31), "%DYMD", out, 10, 1), 8);
    EXPECT_STREQ(out, "20051231");
}

TEST_F(NamedFormats, NumberDigits)
{
    struct Case {
        const char *format;
        int before, after;
        const char *mask;
    };
    // Each Z or 9 is a digit position and V divides those before the decimal point from those
    // after it; T, D and '-' do not count. ZZTZZ9VD99 thus has 5 and 2. A name after %A is
    // completed with the default currency unless one follows a comma.
    const Case cases[] = {
        {"%@ZZZ9VD99@", 4, 2, "ZZZ9VD99"},
        {"%xx@Z9@rest", 2, 0, "Z9"},
        {"%AEUR", 5, 2, "ZZTZZ9VD99"},       // the company's default currency USD
        {"%AEUR,EUR", 3, 1, "-ZZ9VD9"},
        {"ZZ9V9", 3, 1, ""},
        {"%AXYZ", 0, 0, ""},                // no such currency format
        {"%@ZZ9", 0, 0, ""},                // no closing '@'
        {"%ZZ9", 0, 0, ""},
    };
    for (const Case &c : cases) {
        char buf[DATEFMT_MASK_MAX] = "";
        // Starting at -1 shows that both counts are set to 0 even when the format is not
        // recognised.
        int before = -1, after = -1;
        EXPECT_EQ(cnv_output_to_input_format(c.format, &before, &after, 1, buf),
                  c.before + c.after)
            << c.format;
        EXPECT_EQ(before, c.before) << c.format;
        EXPECT_EQ(after, c.after) << c.format;
        // An empty mask in the table means that the buffer is not checked.
        if (*c.mask) {
            EXPECT_STREQ(buf, c.mask) << c.format;
        }
    }
    int before = -1, after = -1;
    EXPECT_EQ(cnv_output_to_input_format(nullptr, &before, &after, 1, nullptr), 0);
    EXPECT_EQ(before + after, 0);
    // An '@' mask longer than the room is cut, never written past.
    std::string huge = "%@" + std::string(1000, '9') + "@";
    char buf[DATEFMT_MASK_MAX];
    // All characters are nines, so the count equals the length of the cut mask; one place is left
    // for the terminating zero.
    EXPECT_EQ(cnv_output_to_input_format(huge.c_str(), &before, &after, 1, buf),
              DATEFMT_MASK_MAX - 1);
}

}  // namespace
