// Column values between the driver row and Informix host variables, both
// ways and at their limits, pattern mapping onto LIKE and the printed
// forms of the driver logs; and the values stored through the library on a
// real table, as sqlite3 shows them.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <random>
#include <vector>
#include <cstring>
#include <string>

#include "lib/al_1/date.h"
#include "lib/al_1/log.h"
#include "lib/dbs/dbs.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"
#include "tests/support/vse_root.h"

namespace {

// Filled through keep_log and emptied only in SetUp, so within one test it grows: a later search
// also sees messages logged by earlier checks. It sits outside the fixture because the hook is a
// plain function pointer and carries no object.
std::string log_text;
void keep_log(const char *text) { log_text += text; }

// Holds one table with a column per host type. The tests go through it in both directions: fill()
// turns a row value into a host variable, fill_DBS_column turns a host variable back into row
// bytes, and be() and from_be() make and read those row bytes without the library's help.
struct InfConvert : ::testing::Test {
    vse_test::VseRoot root;
    inf_test::Table *t = nullptr;
    void SetUp() override
    {
        dbs_server = &static_server;
        inf_init = INF_LEVEL1;
        inf_server.dd_map = 0;
        qdb_set_info_files("informix", "inf", '"');
        qdb_release_buffers();
        // Hooked before the table is made, so whatever is logged while it is built also lands in
        // log_text and can be shown on a failure.
        log_set_log_hook(keep_log);
        log_text.clear();
        dbs_errno = 0;
        making_row = false;
        t = new inf_test::Table("prd", "abc001", 5);
        ASSERT_EQ(t->complete(), 0);
    }
    void TearDown() override
    {
        // A failed ASSERT leaves the test body at once, possibly while this global is still true;
        // reset here, it cannot change how the next test's values are converted.
        making_row = false;
        // Still null when SetUp stopped before making the table; delete then does nothing.
        delete t;
        log_set_log_hook(nullptr);
    }
    // A driver value in row format.
    static std::string be(int32_t v, int n)
    {
        // Integers in a row are big-endian: the loop writes the lowest byte last. -1234 in two
        // bytes is FB 2E. The right shift keeps the sign, so negative values get the proper high
        // bytes.
        std::string s(static_cast<size_t>(n), '\0');
        for (int i = n - 1; i >= 0; --i, v >>= 8)
            s[static_cast<size_t>(i)] = static_cast<char>(v & 0xFF);
        return s;
    }
    static int32_t from_be(const unsigned char *p, int n)
    {
        // Gathered unsigned so that shifting into the top bit is well defined; the sign is put
        // back at the end.
        uint32_t v = 0;
        for (int i = 0; i < n; ++i)
            v = (v << 8) | p[i];
        // Two bytes need the narrowing to get their sign back: FB 2E is gathered as 64302 and
        // becomes -1234. Four bytes already fill the whole width.
        return n == 2 ? static_cast<int16_t>(v) : static_cast<int32_t>(v);
    }
    // With flags 0 the integer, date and time values are taken as big-endian row bytes. In the MIN
    // and MAX modes the column and mode determine the result, so callers pass no value.
    int fill(const char *column, void *host, const std::string &value, int mode = INF_FILL_VALUE, int32_t flags = 0)
    {
        return inf_fill_column(t->col(column), host, value.data(), mode, flags);
    }
};

TEST_F(InfConvert, IntegersBothWaysWithTheirLimits)
{
    int16_t s = 0;
    ASSERT_EQ(fill("cs", &s, be(-1234, 2)), 0);
    EXPECT_EQ(s, -1234);
    unsigned char row[8] = {};
    ASSERT_EQ(fill_DBS_column(t->col("cs"), row, &s), 0);
    EXPECT_EQ(from_be(row, 2), -1234);

    // -32768 is Informix's NULL: refused in a row, the next value in a key.
    making_row = true;
    EXPECT_EQ(fill("cs", &s, be(-32768, 2)), -1);
    EXPECT_EQ(dbs_errno, 205);
    EXPECT_NE(log_text.find("For column 'cs' Zentor value '-32768' is less than Informix MIN short '-32767'."),
              std::string::npos)
        << log_text;
    making_row = false;
    ASSERT_EQ(fill("cs", &s, be(-32768, 2)), 0);
    EXPECT_EQ(s, -32767);
    int32_t l = 0;
    making_row = true;
    EXPECT_EQ(fill("cl", &l, be(INT32_MIN, 4)), -1);
    EXPECT_EQ(dbs_errno, 205);
    making_row = false;
    ASSERT_EQ(fill("cl", &l, be(INT32_MIN, 4)), 0);
    EXPECT_EQ(l, -2147483647);

    // want is 64 bits wide so that one table can hold the limits of both host widths.
    struct Limit {
        const char *column;
        int mode;
        int64_t want;
    } const limits[] = {
        {"cs", INF_FILL_MAX, 32767}, {"cs", INF_FILL_MIN, -32767}, {"cl", INF_FILL_MAX, 2147483647},
        {"cl", INF_FILL_MIN, -2147483647}, {"cb", INF_FILL_MAX, 255}, {"cb", INF_FILL_MIN, 0},
    };
    for (const Limit &c : limits) {
        int32_t host32 = 0;
        int16_t host16 = 0;
        // The host width must follow the column's type: a long written into host16 would run over
        // its end. The one-byte column cb also uses the short, which holds 0 to 255 without a sign
        // problem.
        bool wide = t->col(c.column)->dbms_type_code == ESQL_LONG;
        ASSERT_EQ(fill(c.column, wide ? static_cast<void *>(&host32) : &host16, "", c.mode), 0) << c.column;
        EXPECT_EQ(wide ? host32 : host16, c.want) << c.column << " " << c.mode;
    }
    // a native int with clamping into a one-byte column
    int32_t native = 300;
    // INF_BIND_NATIVE marks the value as an int in machine byte order, not row bytes;
    // INF_BIND_CLAMP then brings 300 down to the column's top, 255, in place of an error.
    ASSERT_EQ(inf_fill_column(t->col("cb"), &s, &native, INF_FILL_VALUE, INF_BIND_NATIVE | INF_BIND_CLAMP), 0);
    EXPECT_EQ(s, 255);

    // long columns held as doubles (map bit 2): a double outside the long range is refused
    DbsColumn *cl = t->col("cl");
    // Type and length are changed together, in the description the conversions read. The table is
    // made anew for each test, so the change ends with this one.
    cl->dbms_type_code = ESQL_DOUBLE;
    cl->dbms_length = 8;
    double d = 0;
    // As a double the lowest long is an ordinary number and arrives unchanged, where the long host
    // variable above had to move to -2147483647.
    ASSERT_EQ(fill("cl", &d, be(INT32_MIN, 4)), 0);
    EXPECT_EQ(d, -2147483648.0);
    ASSERT_EQ(fill("cl", &d, "", INF_FILL_MAX), 0);
    EXPECT_EQ(d, 2147483647.0);
    // -2147483649 is exact in a double and just one below the long range. NAN is false in any
    // ordered comparison, so a check that only asks "too small or too big" would let it pass.
    for (double bad : {3e9, -2147483649.0, double(NAN), double(INFINITY)}) {
        dbs_errno = 0;
        EXPECT_EQ(fill_DBS_column(cl, row, &bad), -1) << bad;
        EXPECT_EQ(dbs_errno, 205) << bad;
    }
    d = -7.9;
    // The fraction is cut towards zero: -7.9 gives -7, not the -8 of rounding down.
    ASSERT_EQ(fill_DBS_column(cl, row, &d), 0);
    EXPECT_EQ(from_be(row, 4), -7);
}

TEST_F(InfConvert, RealsDatesAndTimes)
{
    float f = 0;
    float fv = 1.5f;
    // Reals are passed in the machine's own byte order, so the bytes are copied as they stand and
    // be() is not used.
    std::string fbytes(reinterpret_cast<const char *>(&fv), sizeof fv);
    ASSERT_EQ(fill("cf", &f, fbytes), 0);
    EXPECT_EQ(f, 1.5f);
    ASSERT_EQ(fill("cf", &f, "", INF_FILL_MAX), 0);
    EXPECT_EQ(f, 1e32f);
    double big = 1e80, d = 0;
    // 1e80 is beyond the column's largest decimal; with clamping it becomes that limit and the
    // call succeeds.
    ASSERT_EQ(inf_fill_column(t->col("cd"), &d, &big, INF_FILL_VALUE, INF_BIND_CLAMP), 0);
    EXPECT_EQ(d, 9.999999999999e75);

    // Dates: 0 (no date) is the database's first day, 1 January 0001, and
    // comes back as 0; day 1 has no value of its own (below).
    struct Date {
        // back is the day expected after going to Informix and returning.
        int32_t day, back;
    } const dates[] = {{0, 0}, {2, 2}, {date_to_num(2026, 12, 27), date_to_num(2026, 12, 27)}, {DATE_MAX, DATE_MAX}};
    for (const Date &c : dates) {
        int32_t informix = 0;
        ASSERT_EQ(fill("cdt", &informix, be(c.day, 4)), 0) << c.day;
        unsigned char row[4];
        ASSERT_EQ(fill_DBS_column(t->col("cdt"), row, &informix), 0) << c.day;
        EXPECT_EQ(from_be(row, 4), c.back) << c.day;
    }
    int32_t informix = 0;
    ASSERT_EQ(fill("cdt", &informix, be(date_to_num(1900, 1, 1), 4)), 0);
    EXPECT_EQ(informix, 1);   // the Informix day number
    // Day 1 is refused because it would share a stored value with 0: both would be 1 January 0001,
    // and a fetch gives that back as 0. The other two lie just outside the range.
    for (int32_t bad : {-1, 1, DATE_MAX + 1}) {
        dbs_errno = 0;
        EXPECT_EQ(fill("cdt", &informix, be(bad, 4)), -1) << bad;
        EXPECT_EQ(dbs_errno, 205);
    }
    EXPECT_NE(log_text.find("less than 2 or greater than Max valid vshell date 3652059"), std::string::npos);
    // A search bound of day 1 is the first day.
    ASSERT_EQ(inf_fill_column(t->col("cdt"), &informix, be(1, 4).data(), INF_FILL_VALUE, INF_BIND_CLAMP), 0);
    // The two day counts differ by 693595, so day 1 is 1 - 693595 = -693594, the same number that
    // stands for the empty date.
    EXPECT_EQ(informix, -693594);
    ASSERT_EQ(inf_fill_column(t->col("cdt"), &informix, be(DATE_MAX + 5, 4).data(), INF_FILL_VALUE, INF_BIND_CLAMP), 0);
    unsigned char row[4];
    ASSERT_EQ(fill_DBS_column(t->col("cdt"), row, &informix), 0);
    EXPECT_EQ(from_be(row, 4), DATE_MAX);

    // UTC date-times as texts; -5 clamps to the epoch; past 2038 there are no 32-bit seconds.
    char text[20];
    struct Time {
        int32_t value;
        int mode;
        const char *text;
    } const times[] = {
        {-5, INF_FILL_VALUE, "1970-01-01 00:00:00"}, {0, INF_FILL_VALUE, "1970-01-01 00:00:00"},
        {86400 + 3661, INF_FILL_VALUE, "1970-01-02 01:01:01"}, {INT32_MAX, INF_FILL_VALUE, "2038-01-19 03:14:07"},
        {0, INF_FILL_MAX, "2038-01-19 03:14:07"}, {0, INF_FILL_MIN, "1970-01-01 00:00:00"},
    };
    for (const Time &c : times) {
        ASSERT_EQ(fill("ctm", text, be(c.value, 4), c.mode), 0) << c.value;
        EXPECT_STREQ(text, c.text) << c.value;
    }
    ASSERT_EQ(fill_DBS_column(t->col("ctm"), row, "1970-01-02 01:01:01"), 0);
    EXPECT_EQ(from_be(row, 4), 86400 + 3661);
    dbs_errno = 0;
    // One second after INT32_MAX, which is 03:14:07.
    EXPECT_EQ(fill_DBS_column(t->col("ctm"), row, "2038-01-19 03:14:08"), -1);
    EXPECT_EQ(dbs_errno, 205);
    EXPECT_EQ(fill_DBS_column(t->col("ctm"), row, "not a time"), -1);
}

// A fetched Informix day number (days from 31 December 1899) is our day
// number (1 January of year 1 is day 1) of the same date, as the calendar
// of the C++ library counts them, for random days over the whole range and
// its edges; 1 January of year 1 is the empty date 0, and a day outside
// the years 1 to 9999 is a conversion error.
TEST_F(InfConvert, FetchedDaysAreTheSameDatesAsTheCalendarCountsThem)
{
    using namespace std::chrono;
    // our_zero is the day before 1 January of year 1, so that this date counts as 1. From these
    // two, first is -693594 and last is 2958464.
    const sys_days informix_zero = sys_days{year{1899} / 12 / 31}, our_zero = sys_days{year{1} / 1 / 1} - days{1};
    const int32_t first = int32_t((sys_days{year{1} / 1 / 1} - informix_zero).count()),
                  last = int32_t((sys_days{year{9999} / 12 / 31} - informix_zero).count());
    // Both sides of each edge and of Informix day 0. INT32_MAX is there for overflow: adding the
    // 693595 days between the two counts does not fit in 32 bits, so the range has to be checked
    // without relying on that sum.
    std::vector<int32_t> numbers = {first - 1, first, first + 1, -1, 0, 1, 2, 45000, last - 1, last, last + 1,
                                    INT32_MIN, INT32_MAX};
    // Fixed, and printed with a mismatch, so a failing run can be repeated.
    const unsigned seed = 1228;
    std::mt19937 random(seed);
    // The margin of 1000 days on both sides lets some draws fall outside the valid range, about 11
    // of the 20000 on average.
    std::uniform_int_distribution<int32_t> any(first - 1000, last + 1000);
    for (int i = 0; i < 20000; ++i) numbers.push_back(any(random));
    for (int32_t n : numbers) {
        // No expected day is negative, so a call that returns 0 without setting the day shows up
        // as a mismatch.
        int32_t day = -7;
        dbs_errno = 0;
        int rc = INFORMIX_to_vshell(n, &day);
        if (n < first || n > last) {
            EXPECT_EQ(rc, -1) << n << " seed " << seed;
            EXPECT_EQ(dbs_errno, 205) << n;
            continue;
        }
        sys_days date = informix_zero + days{n};
        // For example 45000 gives 45000 + 693595 = 738595. The first day would count as 1, but a
        // row holds it as 0.
        int32_t want = n == first ? 0 : int32_t((date - our_zero).count());
        ASSERT_EQ(rc, 0) << n;
        year_month_day ymd{date};
        EXPECT_EQ(day, want) << n << " (" << int(ymd.year()) << "-" << unsigned(ymd.month()) << "-"
                             << unsigned(ymd.day()) << ") seed " << seed;
    }
}

TEST_F(InfConvert, TextsAndRawBytes)
{
    char host[16];
    // The explicit length keeps the zero byte and what follows it, a full eight-byte column; the
    // z's after the zero must not come through.
    ASSERT_EQ(fill("cstr", host, std::string("ab\0zzzzz", 8)), 0);
    EXPECT_STREQ(host, "ab      ");   // blanks from the first zero byte
    unsigned char row[16];
    ASSERT_EQ(fill_DBS_column(t->col("cstr"), row, "xy"), 0);
    // Row texts have no ending zero, so exactly the column's eight bytes are compared.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(row), 8), "xy      ");
    ASSERT_EQ(fill("cstr", host, "", INF_FILL_MIN), 0);
    EXPECT_STREQ(host, "        ");
    ASSERT_EQ(fill("cstr", host, "", INF_FILL_MAX), 0);
    EXPECT_EQ(std::string(host), std::string(8, '\xFF'));

    unsigned char raw[4];
    // A zero byte and a blank in the middle show that raw columns are copied whole, with neither
    // the cut at a zero nor the blank padding of texts.
    const std::string bytes("\x01\x00 \xFF", 4);
    ASSERT_EQ(fill("craw", raw, bytes), 0);
    EXPECT_EQ(std::memcmp(raw, bytes.data(), 4), 0);
    ASSERT_EQ(fill_DBS_column(t->col("craw"), row, raw), 0);
    EXPECT_EQ(std::memcmp(row, bytes.data(), 4), 0);
    ASSERT_EQ(fill("craw", raw, "", INF_FILL_MAX), 0);
    EXPECT_EQ(raw[0], 0xFF);

    // multibyte texts: zero-filled host value, blank-padded row value
    ASSERT_EQ(fill("cmb", host, "abc   "), 0);
    EXPECT_EQ(std::string(host, 3), "abc");
    // The zeros are written out so that all six bytes of the column exist in the host value.
    ASSERT_EQ(fill_DBS_column(t->col("cmb"), row, "abc\0\0\0"), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(row), 6), "abc   ");

    // copy modes keep and give back the host form
    double saved = 0, value = 2.25;
    ASSERT_EQ(inf_fill_column(t->col("cd"), &saved, &value, INF_FILL_SAVE, 0), 0);
    EXPECT_EQ(saved, 2.25);
    dbs_errno = 0;
    EXPECT_EQ(inf_fill_column(t->col("cd"), &saved, &value, 3, 0), -1);
    EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE);
}

TEST_F(InfConvert, PatternsBecomeLikePatterns)
{
    // A closing ".*" becomes "%", and the rest of the buffer up to its last byte is filled with
    // more "%": for "ab.*" in 8 bytes that is "ab%", four more and the zero. A "." is "_", while a
    // real "_" or "%" gets a backslash. "a*" and "[ab]" have no LIKE form and are refused.
    struct Case {
        const char *pattern;
        int size;
        const char *mapped;   // null: refused
        const char *fill;     // the bytes after the mapped text
    } const cases[] = {
        {"ab.*", 8, "ab%", "%%%%"},
        {"a_b", 8, "a\\_b", ""},
        {"a%b", 8, "a\\%b", ""},
        {"a.b", 8, "a_b", ""},
        {"^ab$", 8, "ab", ""},
        {"a\\.b", 8, "a.b", ""},
        {"a\\%", 8, "a\\%", ""},
        {"x.**", 8, "x%", "%%%%%"},
        {"\"\"q", 8, "\"q", ""},
        {"a*", 8, nullptr, nullptr},
        {"[ab]", 8, nullptr, nullptr},
        {"abcdefgh.*", 8, nullptr, nullptr},   // does not fit: never cut to another pattern
    };
    for (const Case &c : cases) {
        char out[16];
        // Filled with a marker so that the byte just after the given size shows whether the
        // mapping wrote too far.
        std::memset(out, 'Z', sizeof out);
        dbs_errno = 0;
        int rc = inf_map_like_expr(c.pattern, out, c.size);
        if (!c.mapped) {
            EXPECT_EQ(rc, -1) << c.pattern;
            EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE) << c.pattern;
            continue;
        }
        ASSERT_EQ(rc, 0) << c.pattern;
        EXPECT_STREQ(std::string(out, std::strlen(c.mapped)).c_str(), c.mapped) << c.pattern;
        EXPECT_EQ(std::string(out + std::strlen(c.mapped), std::strlen(c.fill)), c.fill) << c.pattern;
        // The zero is expected in the last byte of the given size, also after a shorter mapped
        // text.
        EXPECT_EQ(out[c.size - 1], 0) << c.pattern;
        EXPECT_EQ(out[c.size], 'Z') << c.pattern;
    }
    EXPECT_EQ(inf_mappable_like("ab.*", 0), 1);
    EXPECT_EQ(inf_mappable_like("a*", 0), 0);
    EXPECT_EQ(inf_mappable_like("a[", 0), 0);
    // With a length of 4 only "ab.*" is judged and the "[" after it does not count; with 0, as
    // above, the whole text is.
    EXPECT_EQ(inf_mappable_like("ab.*[", 4), 1);

    char host[16];
    ASSERT_EQ(fill("cstr", host, "ab.*    ", INF_FILL_VALUE, INF_BIND_PATTERN), 0);
    // The column's trailing blanks are not part of the pattern. Kept, they would give "ab%" and
    // four blanks, which LIKE matches only to texts ending in four blanks; "%" up to the full
    // eight bytes matches whatever follows "ab".
    EXPECT_EQ(std::string(host, 8), "ab%%%%%%");
    EXPECT_EQ(fill("cstr", host, "a*      ", INF_FILL_VALUE, INF_BIND_PATTERN), -1);
    EXPECT_EQ(dbs_errno, DBS_ILLEGAL_STATE);
}

TEST_F(InfConvert, PrintedValuesAreBounded)
{
    int16_t s = -5;
    EXPECT_STREQ(inf_print_data(&s, 2, 2, ESQL_SHORT), "<-5>");
    int32_t l = 77;
    EXPECT_STREQ(inf_print_data(&l, 3, 4, ESQL_LONG), "<77>");
    double d = 1.5;
    EXPECT_STREQ(inf_print_data(&d, 3, 8, ESQL_DOUBLE), "<1.500000>");
    // Same text as with type 3 above: the host type makes it print as a real number, just as type
    // 3 with ESQL_LONG printed an integer.
    EXPECT_STREQ(inf_print_data(&d, 5, 8, ESQL_DOUBLE), "<1.500000>");
    int32_t day = 1;
    // Informix day 1 is printed with its calendar date, and a date-time text with its seconds
    // since 1970, here one day or 86400.
    EXPECT_STREQ(inf_print_data(&day, 7, 4, ESQL_LONG), "Date 1 : YY 1900 MM 1 DD 1");
    EXPECT_STREQ(inf_print_data("1970-01-02 00:00:00", 12, 20, ESQL_STRING), "Datetime 86400 : 1970-01-02 00:00:00");
    // An unknown column type prints its number and not the value.
    EXPECT_STREQ(inf_print_data(&l, 99, 4, 0), "???? [99]");
    std::string huge(5000, 'x');
    const char *p = inf_print_data(huge.c_str(), 6, 5000, ESQL_STRING);
    // A 5000-byte text must be cut, so that a long column cannot overrun the space for one printed
    // value.
    EXPECT_LT(std::strlen(p), 1100u);
    const char raw[3] = {1, 2, 3};
    // Raw bytes are printed one by one as decimal numbers, so unprintable ones stay readable in
    // the log.
    EXPECT_STREQ(inf_print_data(raw, 11, 3, 0), "<1><2><3>");
}

}  // namespace
