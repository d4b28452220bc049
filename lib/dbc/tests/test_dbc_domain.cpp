// Domain checks of column values through the client, over a table read from
// fixture dictionary dumps: the value checks and their messages by type,
// rows and single columns with the user's switch on and off, arrays and
// combined columns, and which domains have something to check.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_domain.h"
#include "lib/qpd/qpd.h"
#include "tests/support/dd_fixture.h"

namespace {

// A record runs from its D line to the next one, with one tag on a line. In RANG, $$ stands for
// the value under test. The limit of tprng is set so that 0 would break it: that shows a 0 passing
// as empty where the column is not required.
const char *domains =
    "D\n:NAME:tprng\n:TYPE:l\n:RANG:$$ > 10\n"
    "D\n:NAME:tpint\n:TYPE:i\n:RANG:$$ < 0\n"
    "D\n:NAME:tpamnt\n:TYPE:d\n:DIGV:3\n:DIGA:2\n"
    "D\n:NAME:tpbig\n:TYPE:d\n:DIGV:20\n"
    "D\n:NAME:tpflt\n:TYPE:f\n:DIGV:2\n"
    "D\n:NAME:tpplain\n:TYPE:d\n"
    "D\n:NAME:tpabc\n:TYPE:s\n:CLEN:5\n:LEGA:abc\n"
    "D\n:NAME:tpup\n:TYPE:s\n:CLEN:4\n:CONV:u\n"
    "D\n:NAME:tplow\n:TYPE:s\n:CLEN:4\n:CONV:l\n"
    "D\n:NAME:tpnohash\n:TYPE:s\n:CLEN:4\n:ILLE:# \n"
    "D\n:NAME:tpcode\n:TYPE:s\n:CLEN:4\n:RANG:$$ <> \"abcd\"\n"
    "D\n:NAME:tpmb\n:TYPE:m\n:CLEN:6\n:LEGA:ab\n"
    "D\n:NAME:tpdate\n:TYPE:t\n"
    "D\n:NAME:tputc\n:TYPE:u\n:RANG:$$ > 5\n"
    "D\n:NAME:tpstat\n:TYPE:e2\n:RANG:$$ <> 2\n:BEGN:2\n 001~open~Open\n 002~closed~Closed\n";

using vse_test::name17;

// Whether a column is required is set here by FILL and not by its domain, so a_rng and b_req share
// tprng and differ in how they take 0. DEPT gives f_arr its three elements, and g_comb has no
// domain of its own but names a_rng and e_up as its parts.
std::string table_dump()
{
    return "F\n:NAME:tpdom000.a_rng\n:DOMA:tprng\n"
           "F\n:NAME:tpdom000.b_req\n:DOMA:tprng\n:FILL:1\n"
           "F\n:NAME:tpdom000.c_amnt\n:DOMA:tpamnt\n"
           "F\n:NAME:tpdom000.d_abc\n:DOMA:tpabc\n"
           "F\n:NAME:tpdom000.e_up\n:DOMA:tpup\n"
           "F\n:NAME:tpdom000.f_arr\n:DOMA:tprng\n:DEPT:3\n"
           "F\n:NAME:tpdom000.g_comb\n:COMB:" + name17("tpdom000.a_rng") + name17("tpdom000.e_up") + "\n"
           "F\n:NAME:tpdom000.h_date\n:DOMA:tpdate\n:FILL:1\n"
           "F\n:NAME:tpdom000.i_utc\n:DOMA:tputc\n"
           "F\n:NAME:tpdom000.j_big\n:DOMA:tpbig\n"
           "F\n:NAME:tpdom000.k_flt\n:DOMA:tpflt\n"
           "F\n:NAME:tpdom000.l_int\n:DOMA:tpint\n"
           "F\n:NAME:tpdom000.m_mb\n:DOMA:tpmb\n"
           "F\n:NAME:tpdom000.n_stat\n:DOMA:tpstat\n"
           "F\n:NAME:tpdom000.o_hash\n:DOMA:tpnohash\n"
           "F\n:NAME:tpdom000.p_low\n:DOMA:tplow\n"
           "F\n:NAME:tpdom000.q_code\n:DOMA:tpcode\n"
           "F\n:NAME:tpdom000.r_plain\n:DOMA:tpplain\n"
           "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + name17("tpdom000.a_rng") + "\n";
}

// The initialiser runs before main, so the files are registered by the time a fixture asks for the
// table; the variable itself is not read again. domains points at a literal and table_dump builds
// its text when called, so the callback does not depend on the order of static initialisers.
[[maybe_unused]] vse_test::LocalDictionary *installation = vse_test::add_local_dictionary([] {
    return vse_test::LocalDictionary::Files{{"dd/dtp.pd/dtp.pd", domains}, {"dd/dtpdom/dtpdom000", table_dump()}};
});

// Stores a value into the row in the dictionary's encodings.
void put_be(unsigned char *p, uint32_t v, int n)
{
    // The lowest byte goes last and bits above n bytes are dropped: 0xFFF9 with n = 2 gives FF F9.
    for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<unsigned char>(v);
}
// Shifts the bit pattern as an integer, so the bytes come out lowest first whatever the host's own
// order: 1234.5 is 0x40934A0000000000 and is stored as 00 00 00 00 00 4A 93 40.
void put_le_double(unsigned char *p, double d)
{
    uint64_t bits;
    std::memcpy(&bits, &d, sizeof bits);
    for (int i = 0; i < 8; ++i, bits >>= 8) p[i] = static_cast<unsigned char>(bits);
}
void put_le_float(unsigned char *p, float f)
{
    // The same steps in four bytes: 100.5 is 0x42C90000 and is stored as 00 00 C9 42.
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    for (int i = 0; i < 4; ++i, bits >>= 8) p[i] = static_cast<unsigned char>(bits);
}

// Holds the table and one row that passes, which a test then spoils in a single place. The helpers
// find columns by name through the dictionary, so no offset is written down in the tests. The
// members are public because the case tables reach them through a Domains pointer.
struct Domains : ::testing::Test {
    DdTable *t = nullptr;
    std::vector<unsigned char> row;

    void SetUp() override
    {
        // The switch is global to the process, so TearDown puts it back to 0 for the tests that
        // follow.
        user_info.domaincheck = 1;
        t = ddtable("tpdom000");
        // A fatal failure here leaves SetUp before t is used, and gtest then skips the test body.
        ASSERT_NE(t, nullptr);
        // assign rewrites all bytes, which matters when SetUp is called again in the middle of a
        // test: nothing of the previous case stays behind.
        row.assign(size_t(t->int_len) + 8, 0);
        fill_default_row(t, row.data());
        // A row every check accepts.
        put_long("b_req", 11);
        // Both required columns need a value other than 0. b_req must also exceed 10 for its
        // range, while h_date has no range and 1 is enough.
        put_long("h_date", 1);
    }
    void TearDown() override { user_info.domaincheck = 0; }
    // A wrong name is reported but null is still returned, because a gtest ASSERT cannot be used
    // in a function that returns a value. Callers use the result at once, so the part has to
    // exist.
    DdColumn *col(const std::string &part)
    {
        DdColumn *c = ddcolumn_by_ddtable(t, part.c_str());
        EXPECT_NE(c, nullptr) << part;
        return c;
    }
    unsigned char *at(const std::string &part, int element = 0)
    {
        DdColumn *c = col(part);
        // length covers the whole column, so an element's size is length over elements: f_arr has
        // 12 bytes for 3 longs, and element 2 starts 8 bytes behind the offset. An element count
        // of 0 is taken as 1.
        return row.data() + c->offset + element * (c->length / (c->elements ? c->elements : 1));
    }
    // Writes four bytes whatever the column's type, so it suits the long, date and type 9 columns
    // but not l_int, which has two.
    void put_long(const std::string &part, int32_t v, int element = 0) { put_be(at(part, element), uint32_t(v), 4); }
    void put_text(const std::string &part, const std::string &text)
    {
        DdColumn *c = col(part);
        // The blanks go in first, so a short text ends up padded and no old bytes remain: "ab" in
        // e_up becomes "ab  ". Longer text is cut at the column's length.
        std::memset(at(part), ' ', c->length);
        std::memcpy(at(part), text.data(), std::min<size_t>(text.size(), c->length));
    }
};

TEST_F(Domains, ValueChecksGiveTheirResultAndMessage)
{
    // A null text selects the numeric checks and value; an empty text is still a string case and
    // stands for a column full of blanks.
    struct Case {
        const char *column;
        double value;   // numbers
        const char *text;
        int result;
        const char *message;
    };
    // Result 0 means accepted, and the other numbers tell which rule failed. DIGV:3 makes 1000 the
    // first value refused, so 999.5 passes. Cases that pass follow cases that fail on purpose: the
    // empty message they expect shows that a passing check clears the previous text.
    const Case cases[] = {
        // Integers: 0 is empty, unless required it passes whatever the range says.
        {"a_rng", 0, nullptr, 0, ""},
        {"a_rng", 11, nullptr, 0, ""},
        {"a_rng", 10, nullptr, 2, "tpdom000.a_rng not according to RANG (value 10)"},
        {"b_req", 0, nullptr, 1, "tpdom000.b_req not according to FILL (value 0)"},
        {"l_int", -3, nullptr, 0, ""},
        {"l_int", 3, nullptr, 2, "tpdom000.l_int not according to RANG (value 3)"},
        // Doubles with 3 digits before the point; negative values are not limited.
        {"c_amnt", 999.5, nullptr, 0, ""},
        {"c_amnt", 1000.0, nullptr, 7, "tpdom000.c_amnt not according to DIGV (value 1000.000000)"},
        {"c_amnt", -5000.0, nullptr, 0, ""},
        // Digits above 15: no limit at all.
        {"j_big", 1e300, nullptr, 0, ""},
        // No range, no required flag, no digits: accepted at once.
        {"r_plain", 1e300, nullptr, 0, ""},
        // Strings: blanks are always legal; the case of a converting domain.
        {"d_abc", 0, "a b", 0, ""},
        {"d_abc", 0, "abd", 4, "tpdom000.d_abc not according to LECH (value 'abd  ')"},
        {"d_abc", 0, "", 0, ""},
        {"e_up", 0, "ABcD", 5, "tpdom000.e_up not according to CONV:u (value 'ABcD')"},
        {"e_up", 0, "AB1", 0, ""},
        {"p_low", 0, "abC", 6, "tpdom000.p_low not according to CONV:l (value 'abC ')"},
        {"o_hash", 0, "a#", 3, "tpdom000.o_hash not according to ILCH (value 'a#  ')"},
        {"o_hash", 0, "ab", 0, ""},
        // A blank inside the value is illegal; the blanks padding it are not.
        {"o_hash", 0, "a b", 3, "tpdom000.o_hash not according to ILCH (value 'a b ')"},
        {"q_code", 0, "abcd", 2, "tpdom000.q_code not according to RANG (value 'abcd')"},
        {"q_code", 0, "xy", 0, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(std::string(k.column) + (k.text ? std::string(" '") + k.text + "'" : std::to_string(k.value)));
        DdColumn *c = col(k.column);
        int r;
        if (k.text) {
            std::string bytes(k.text);
            // The check is given a pointer and no length, so the value is padded to the full
            // column: "abd" becomes "abd  " in the five bytes of d_abc. The messages quote these
            // blanks too.
            bytes.resize(size_t(c->length), ' ');
            r = vdb_dd_check_str(c, reinterpret_cast<const unsigned char *>(bytes.data()));
        } else if (c->type == DD_DOUBLE) {
            r = vdb_dd_check_real(c, k.value);
        } else {
            r = vdb_dd_check_integer(c, int32_t(k.value));
        }
        EXPECT_EQ(r, k.result);
        EXPECT_STREQ(getMessage(), k.message);
    }
    // Dates and times: only the required flag counts.
    EXPECT_EQ(vdb_dd_check_date(col("h_date"), 0), 1);
    EXPECT_EQ(vdb_dd_check_time(col("h_date"), 5), 0);
    EXPECT_EQ(vdb_dd_check_date(col("a_rng"), 0), 0);
    EXPECT_STREQ(vdb_dom_short_names[0], "No domain errors");
}

TEST_F(Domains, DigitLimitsStopAtFifteen)
{
    // The limit is ten to the power of the digits for 1 to 15, and 0 stands for no limit. That is
    // why j_big with DIGV:20 takes 1e300. The exact comparison holds because 1e15 is below 2 to
    // the 53rd and has an exact double.
    EXPECT_EQ(vdb_dd_digit_limit(1), 10.0);
    EXPECT_EQ(vdb_dd_digit_limit(15), 1e15);
    EXPECT_EQ(vdb_dd_digit_limit(0), 0.0);
    EXPECT_EQ(vdb_dd_digit_limit(16), 0.0);
    EXPECT_EQ(vdb_dd_digit_limit(255), 0.0);
}

TEST_F(Domains, MultibyteStringsAreCheckedPerCharacter)
{
    DdColumn *c = col("m_mb");
    // A four-byte character outside the legal ones fails; blanks pass.
    const unsigned char bad[6] = {'a', 0x9B, 0x01, 0x02, 0x03, 'b'};
    // 0x9B opens a character of four bytes, so 01 02 03 belong to it and are not looked up one by
    // one. The result is 4, as for an illegal letter in a plain string.
    EXPECT_EQ(vdb_dd_check_mbstr(c, bad), 4);
    const unsigned char good[6] = {'a', ' ', 'b', ' ', ' ', ' '};
    EXPECT_EQ(vdb_dd_check_mbstr(c, good), 0);
    // A four-byte character cut off by the column's end is not read past it.
    const unsigned char cut[6] = {'a', 'b', 'a', 'b', 0x9B, 0x01};
    // Two bytes are left where the last character needs four. The array is exactly as long as the
    // column, so reading on would leave it; the incomplete character is not counted as a failure.
    EXPECT_EQ(vdb_dd_check_mbstr(c, cut), 0);
}

TEST_F(Domains, RowsAndColumnsFollowTheSwitchButTheNamingCheckDoesNot)
{
    // These calls answer the other way round from the value checks: 1 is accepted and 0 is
    // refused. vdb_domain_check gives null for a good row and otherwise the name of the failing
    // column.
    EXPECT_EQ(vdb_dd_check(t, row.data()), 1);
    EXPECT_EQ(vdb_domain_check(t, row.data()), nullptr);

    put_long("a_rng", 5);
    EXPECT_EQ(vdb_dd_check(t, row.data()), 0);
    EXPECT_EQ(vdb_dd_check_column(col("a_rng"), row.data()), 0);
    EXPECT_STREQ(getMessage(), "tpdom000.a_rng not according to RANG (value 5)");
    const char *failing = vdb_domain_check(t, row.data());
    ASSERT_NE(failing, nullptr);
    // The key's index column holds a_rng too: the part that fails is named.
    EXPECT_STREQ(failing, "tpdom000.a_rng");

    // The row still holds a_rng = 5, so any change in the answers below comes from the switch
    // alone.
    user_info.domaincheck = 0;
    EXPECT_EQ(vdb_dd_check_enabled(), 0);
    EXPECT_EQ(vdb_dd_check(t, row.data()), 1);
    EXPECT_EQ(vdb_dd_check_column(col("a_rng"), row.data()), 1);
    failing = vdb_domain_check(t, row.data());
    ASSERT_NE(failing, nullptr);
    EXPECT_STREQ(failing, "tpdom000.a_rng");
}

TEST_F(Domains, ColumnsByTypeArraysAndCombinedColumns)
{
    struct Case {
        const char *what;
        // A lambda without captures converts to this plain function pointer, so the fixture has to
        // come in as an argument.
        void (*set)(Domains *);
        const char *column;
        int ok;
        const char *message;
    };
    // The 16-bit case stores -7 as FF F9 and passes "$$ < 0" only if the sign is extended; read as
    // unsigned it would be 65529. The type 9 case stores 1 against "$$ > 5" and still passes,
    // which shows that its range is not looked at.
    const Case cases[] = {
        {"the required long empty", [](Domains *d) { d->put_long("b_req", 0); }, "b_req", 0,
         "tpdom000.b_req not according to FILL (value 0)"},
        {"a required date empty", [](Domains *d) { d->put_long("h_date", 0); }, "h_date", 0,
         "tpdom000.h_date not according to FILL (value 0)"},
        {"the third array element", [](Domains *d) { d->put_long("f_arr", 3, 2); }, "f_arr", 0,
         "tpdom000.f_arr not according to RANG (value 3)"},
        {"all array elements valid",
         [](Domains *d) { for (int i = 0; i < 3; ++i) d->put_long("f_arr", 20 + i, i); }, "f_arr", 1, ""},
        {"a combined column's second part",
         [](Domains *d) { d->put_text("e_up", "ab"); }, "g_comb", 0,
         "tpdom000.e_up not according to CONV:u (value 'ab  ')"},
        {"a float above its digits", [](Domains *d) { put_le_float(d->at("k_flt"), 100.5f); }, "k_flt", 0,
         "tpdom000.k_flt not according to DIGV (value 100.500000)"},
        {"a double stored least significant byte first",
         [](Domains *d) { put_le_double(d->at("c_amnt"), 1234.5); }, "c_amnt", 0,
         "tpdom000.c_amnt not according to DIGV (value 1234.500000)"},
        {"a 16-bit integer", [](Domains *d) { put_be(d->at("l_int"), uint32_t(-7) & 0xFFFF, 2); }, "l_int", 1, ""},
        {"an enumeration byte", [](Domains *d) { d->at("n_stat")[0] = 2; }, "n_stat", 0,
         "tpdom000.n_stat not according to RANG (value 2)"},
        // Four-byte integer types are not checked by the client.
        {"a type 9 column", [](Domains *d) { d->put_long("i_utc", 1); }, "i_utc", 1, ""},
    };
    for (const Case &k : cases) {
        SCOPED_TRACE(k.what);
        // Rebuilds the good row, so the value set next is the only bad one in it. The last
        // expectation of the loop relies on this: the whole row must then give the same answer as
        // the single column.
        SetUp();
        k.set(this);
        EXPECT_EQ(vdb_dd_check_column(col(k.column), row.data()), k.ok);
        EXPECT_STREQ(getMessage(), k.message);
        EXPECT_EQ(vdb_dd_check(t, row.data()), k.ok);
    }
}

TEST_F(Domains, WhichDomainsHaveSomethingToCheck)
{
    // h_date is required and has no other rule, yet answers 0, so the flag alone does not count.
    // j_big answers 0 because 20 digits set no limit, and i_utc because its type is not checked
    // despite its range.
    const std::pair<const char *, int> cases[] = {
        {"a_rng", 1}, {"h_date", 0}, {"c_amnt", 1}, {"r_plain", 0}, {"j_big", 0},
        {"d_abc", 1}, {"e_up", 1},  {"o_hash", 1}, {"q_code", 1},  {"n_stat", 1}, {"i_utc", 0},
    };
    for (const auto &[name, want] : cases) EXPECT_EQ(vdb_dd_column_has_domain_constraints(col(name)), want) << name;
}

}  // namespace
