// ISO 8859 one-byte sets and fast paths: every byte of the test data's ISO
// 8859 sets through its own compiled table and across sets, checked against
// iconv(3); the Latin-1 case, class and weight tables; the comparisons by
// weight; and the national table files below lib/nlsinf.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/iso8859.h"
#include "lib/mb/tests/charset_data.h"
#include "lib/mb/tests/offset_expressions.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_cfile.h"
#include "lib/mb/zss_charset.h"
#include "tests/support/vse_root.h"

using namespace charset_test;

// ------------------------------------------------------ ISO 8859 character sets

namespace {

// Fixture that writes the described sets as one compiled table below a temporary root and has the
// library read it back, so the tests convert through loaded tables and not through the
// descriptions themselves. A test goes from byte to ZSS code with to_zss and from code to byte
// with to_native; an empty optional from either means that the set has no such character.
class Iso8859Sets : public ::testing::Test {
protected:
    // The root is set before the load because ZSSread_compiled_data gets the bare table name,
    // while write_table gets the full path below the root. A failed ASSERT in SetUp keeps the test
    // body from running on missing tables.
    void SetUp() override {
        set_vse(root.root().c_str());
        descs = read_descriptions();
        MemoryTable mem(descs);
        ASSERT_TRUE(write_table(mem.table(), root.path(compiled_name())));
        ASSERT_EQ(ZSSread_compiled_data(compiled_name().c_str(), 0, 0), 0);
        // rfind with start position 0 can match only at index 0, so the condition is a prefix test
        // on the charmap name.
        for (const SetDesc &d : descs)
            if (d.charmap.rfind("ISO-8859-", 0) == 0) iso.push_back(d);
        // The lower bound in the conversion test counts on exactly two sets, which give four
        // ordered pairs.
        ASSERT_EQ(iso.size(), 2u);
    }
    // The ZSS code of byte b through set n, or nothing.
    std::optional<uint32_t> to_zss(int n, int b) {
        // A null result means that no range of set n holds the byte; calc_in is reached only with
        // a range that was found for b.
        ZssAllocation *a = zss_find_in_range_id(n, uint32_t(b));
        if (!a) return std::nullopt;
        return calc_in(uint32_t(b), a);
    }
    // The reverse of to_zss: the range is looked up by ZSS code, not by byte. When the code came
    // from another set, an empty result is how a conversion across sets is refused.
    std::optional<int> to_native(int n, uint32_t z) {
        ZssAllocation *a = zss_find_out_range_id(n, z);
        if (!a) return std::nullopt;
        return int(calc_out(z, a));
    }
    vse_test::VseRoot root;
    // Declared after root and so destroyed before it, as members go in reverse order of
    // declaration.
    TableGuard guard;
    std::vector<SetDesc> descs, iso;
};

}  // namespace

TEST_F(Iso8859Sets, EveryByteRoundTripsAndAgreesWithIconv) {
    // Both maps live across the two sets and are not cleared between them, so characters of the
    // second set are checked against codes stored by the first.
    std::map<uint32_t, uint32_t> unicode_of_zss, zss_of_unicode;
    for (const SetDesc &d : iso) {
        for (int b = 0; b < 256; b++) {
            SCOPED_TRACE(testing::Message() << d.name << " byte 0x" << std::hex << b);
            // The string is built with an explicit length of 1, so byte 0 is passed as one
            // character and not as an empty string.
            std::optional<uint32_t> u = iconv_unicode(d.charmap.c_str(), std::string(1, char(b)));
            std::optional<uint32_t> z = to_zss(d.number, b);
            ASSERT_EQ(z.has_value(), u.has_value());   // the same bytes are characters
            if (!z) continue;
            EXPECT_EQ(to_native(d.number, *z), b);
            // The ZSS form survives as a multibyte string (0 and the lead byte
            // 0x9B are ZSS values that only the wide form can hold).
            if (*z && *z != ZSS_LEAD) {
                // Filled with zeros so that the string has an end after the one or four bytes that
                // ZSSwc2mbs stores.
                char mb[8] = {};
                ZSSwc2mbs(mb, *z);
                EXPECT_EQ(ZSSmbs2wc(mb), *z);
            }
            // One ZSS code is one character, whichever set it came from.
            auto [i, fresh] = unicode_of_zss.emplace(*z, *u);
            // emplace leaves an existing entry alone and returns it, so i->second is the value
            // stored first. When the second set yields code 0x41 again, its Unicode value must
            // equal the one kept from the first set.
            EXPECT_EQ(i->second, *u);
            // The same check the other way round: one Unicode value may not get two ZSS codes.
            // Together the two maps demand a one-to-one relation.
            auto [j, fresh2] = zss_of_unicode.emplace(*u, *z);
            EXPECT_EQ(j->second, *z);
        }
    }
}

TEST_F(Iso8859Sets, ConversionAcrossSetsAgreesWithIconv) {
    // Counted so that the test cannot pass by refusing everything or by converting everything.
    int converted = 0, refused = 0;
    for (const SetDesc &from : iso) {
        for (const SetDesc &to : iso) {
            for (int b = 0; b < 256; b++) {
                SCOPED_TRACE(testing::Message() << from.name << " -> " << to.name << " 0x" << std::hex << b);
                std::optional<std::string> want =
                    iconv_bytes(from.charmap.c_str(), to.charmap.c_str(), std::string(1, char(b)));
                std::optional<int> got;
                // got stays empty in two cases, when the source set lacks the byte and when the
                // target set lacks the character. iconv_bytes has to come back empty for the same
                // inputs.
                if (std::optional<uint32_t> z = to_zss(from.number, b)) got = to_native(to.number, *z);
                ASSERT_EQ(got.has_value(), want.has_value());
                if (!got) {
                    refused++;
                    continue;
                }
                ASSERT_EQ(want->size(), 1u);
                // Goes through unsigned char because plain char may be signed: byte 0xE9 would
                // otherwise compare as -23 and not as 233.
                EXPECT_EQ(*got, int((unsigned char)(*want)[0]));
                converted++;
            }
        }
    }
    EXPECT_GT(refused, 0);   // Greek letters have no Latin-1 form, and the other way
    // Four pairs times the 128 ASCII bytes make 512. The count must be greater, so some bytes from
    // 0x80 up have to convert as well.
    EXPECT_GT(converted, 4 * 128);
}

// ----------------------------------------------------------- one-byte tables

namespace {

// Keeps the five process-wide tables and restores them.
class IsoTables : public ::testing::Test {
protected:
    // The class tables are copied with 32 bytes, enough for one bit per byte value (256 / 8); the
    // others have one byte per value.
    void SetUp() override {
        std::memcpy(upper, iso8859_upper, 256);
        std::memcpy(lower, iso8859_lower, 256);
        std::memcpy(weights, iso8859_sort_table, 256);
        std::memcpy(space, iso8859_space, 32);
        std::memcpy(digit, iso8859_digit, 32);
    }
    // The tables belong to the whole process, so a change made by init_iso in one test would
    // otherwise reach the next.
    void TearDown() override {
        std::memcpy(iso8859_upper, upper, 256);
        std::memcpy(iso8859_lower, lower, 256);
        std::memcpy(iso8859_sort_table, weights, 256);
        std::memcpy(iso8859_space, space, 32);
        std::memcpy(iso8859_digit, digit, 32);
    }
    unsigned char upper[256], lower[256], weights[256];
    uint8_t space[32], digit[32];
};

}  // namespace

TEST_F(IsoTables, Latin1CaseAgreesWithUnicode) {
    // towupper and towlower follow LC_CTYPE, and the plain "C" locale knows only ASCII letters.
    // The byte can be used as a wide character directly because Latin-1 equals the first 256
    // Unicode code points.
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    for (int c = 0; c < 256; c++) {
        // The partner inside Latin-1, or the character itself (sharp s, y diaeresis, micro).
        wint_t up = std::towupper(wint_t(c)), low = std::towlower(wint_t(c));
        // A partner beyond 0xFF cannot be stored in a one-byte table. towupper(0xFF) is 0x178, so
        // want_up falls back to 0xFF itself.
        int want_up = up < 256 ? int(up) : c, want_low = low < 256 ? int(low) : c;
        if (c == 0xB5) want_up = c;   // micro sign: no letter of the Latin-1 tables
        EXPECT_EQ(iso_toupper(c), want_up) << c;
        EXPECT_EQ(iso_tolower(c), want_low) << c;
        // A byte counts as lower case only if it has a different capital. Sharp s (0xDF) has none
        // in the table and is therefore in neither case class.
        EXPECT_EQ(iso_islower(c) != 0, want_up != c) << c;
        EXPECT_EQ(iso_isupper(c) != 0, want_low != c) << c;
    }
    // The locale is process-wide and must be put back. The loop uses only EXPECT, which carries on
    // after a failure, so this line is reached.
    std::setlocale(LC_CTYPE, "C");
    EXPECT_EQ(iso_toupper(0xE9), 0xC9);
    EXPECT_TRUE(iso_islower(0xE9));
    EXPECT_EQ(iso_tolower('1'), '1');
    EXPECT_EQ(iso_toupper(0xDF), 0xDF);
    EXPECT_FALSE(iso_islower(0xDF));
}

TEST_F(IsoTables, DefaultClassesAndWeights) {
    for (int c = 0; c < 256; c++) {
        // strchr also finds the terminating zero of its string, so c == 0 would count as a space
        // without the second condition.
        EXPECT_EQ(iso_isspace(c) != 0, std::strchr(" \t\r\n\v\f", c) != nullptr && c != 0) << c;
        EXPECT_EQ(iso_isdigit(c) != 0, c >= '0' && c <= '9') << c;
    }
    // 256 weights, each an index into 256 slots, with no slot used twice, must fill all the slots.
    bool seen[256] = {};
    for (int c = 0; c < 256; c++) {
        EXPECT_FALSE(seen[iso_weight(c)]) << c;   // a permutation of 0..255
        seen[iso_weight(c)] = true;
    }
    struct Case { int c, w; };
    // The rows pin the order as well as the values: 'A' at 0x41 and 'B' at 0x49 leave 0x42 to 0x48
    // for other letters, the first being 0xC0. The signs 0xD7 and 0xF7 come after everything else.
    const Case cases[] = {{0, 0}, {'@', 0x40}, {'A', 0x41}, {0xC0, 0x42}, {'B', 0x49},
                          {'[', 0x79}, {'a', 0x7F}, {'q', 0x7F + 40}, {'{', 0xB9}, {0x7F, 0xBD}, {0xBF, 0xFD},
                          {0xD7, 0xFE}, {0xF7, 0xFF}};
    for (const Case &c : cases) EXPECT_EQ(iso_weight(c.c), c.w) << c.c;
    // By plain byte value 0xE9 would follow 'f' (0x66); the weights put it between 'e' and 'f'.
    EXPECT_LT(iso_charcmp('e', 0xE9), 0);
    EXPECT_LT(iso_charcmp(0xE9, 'f'), 0);
    EXPECT_LT(iso_charcmp('s', 0xDF), 0);
    EXPECT_LT(iso_charcmp(0xDF, 't'), 0);
}

// Reduces a result to 1, 0 or -1, for example -7 to 0 - 1 = -1, so that results of different size
// can be compared by direction alone.
static int sign(int v) { return (v > 0) - (v < 0); }

TEST_F(IsoTables, ComparisonsByWeight) {
    EXPECT_LT(iso_strcmp("Ab", "ab"), 0);
    EXPECT_LT(iso_strcmp("e", "\xe9"), 0);
    EXPECT_LT(iso_strcmp("\xe9", "f"), 0);
    EXPECT_EQ(iso_strcmp("abc", "abc"), 0);
    EXPECT_LT(iso_strcmp("ab", "abc"), 0);
    EXPECT_EQ(iso_strncmp("abcx", "abcy", 3), 0);
    EXPECT_LT(iso_strncmp("abcx", "abcy", 4), 0);
    EXPECT_EQ(iso_strncmp("ab", "ab", 10), 0);   // stops after the end of a

    // In each row n is the length of a and len the length of b. With an equal beginning the longer
    // string is the greater one.
    struct LenCase { const char *a, *b; int n, len, want; };
    const LenCase lens[] = {
        {"abc", "ab", 3, 2, 1}, {"abc", "abcd", 3, 4, -1}, {"abc", "abc", 3, 3, 0},
        {"abc", "abd", 3, 3, -1},
    };
    for (const LenCase &c : lens)
        EXPECT_EQ(sign(iso_strcmp_len(c.a, c.b, c.n, c.len)), c.want) << c.a << " " << c.b;

    // Exact results are checked here, not only signs. The two ways of running out differ: a
    // left-over character of a gives its weight, one of b gives its negated byte, so -'c' is -99.
    EXPECT_EQ(iso_Strcmp("abc", "abc", 3, 3), 0);
    EXPECT_EQ(iso_Strcmp("abc", "ab", 3, 2), iso_weight('c'));   // b used up: a's weight
    EXPECT_EQ(iso_Strcmp("ab", "abc", 5, 3), -'c');              // a ends first: minus b's byte
    EXPECT_EQ(iso_Strcmp("abx", "abc", 2, 3), -'c');             // n reached
    EXPECT_LT(iso_Strcmp("abb", "abc", 3, 3), 0);

    // Trailing spaces count as the end of the string. A space with more text behind it does not,
    // and the string that has the extra text is the greater.
    EXPECT_EQ(iso_strcmp_ignore_space("abc  ", "abc"), 0);
    EXPECT_EQ(iso_strcmp_ignore_space("abc x", "abc"), 1);
    EXPECT_EQ(iso_strcmp_ignore_space("abc", "abc x"), -1);
    EXPECT_EQ(iso_strcmp_len_ignore_space("abc x", "abc", 4), 0);   // x is beyond n
    EXPECT_EQ(iso_strcmp_len_ignore_space("abc x", "abc", 5), 1);
}

TEST_F(IsoTables, CaseBlindComparisonIsSymmetric) {
    EXPECT_EQ(iso_stricmp("\xc9t\xc9", "\xe9T\xe9"), 0);
    EXPECT_EQ(iso_stricmp("ABC", "abc"), 0);
    EXPECT_LT(iso_stricmp("abc", "ABD"), 0);
    // Starts at 1 because 0 would make an empty string. The pairs with a == b are included, and
    // there the sign must equal its own negation, which only 0 does. ASSERT stops at the first bad
    // pair instead of reporting up to 65025.
    for (int a = 1; a < 256; a++) {
        for (int b = 1; b < 256; b++) {
            char x[2] = {char(a), 0}, y[2] = {char(b), 0};
            ASSERT_EQ(sign(iso_stricmp(x, y)), -sign(iso_stricmp(y, x))) << a << " " << b;
        }
    }
}

// ------------------------------------------------------- national table files

namespace {

// Kept outside the fixture because the error handler is a plain function without a context
// argument. Each text is copied into a string, so the caller's buffer need not outlive the call.
std::vector<std::string> reports;
void record(int, const char *text) { reports.push_back(text); }

// Adds to the saved tables a temporary root for national table files and a handler that collects
// the loader's error reports.
class IsoFiles : public IsoTables {
protected:
    // The base class copies the tables first, before any init_iso can change them. The two
    // variables are removed so that the environment of the test run cannot choose other table
    // files.
    void SetUp() override {
        IsoTables::SetUp();
        set_vse(root.root().c_str());
        reports.clear();
        zss_set_error_handler(record);
        unsetenv("SH_TABLE");
        unsetenv("SORT_TABLE");
    }
    void TearDown() override {
        // Leave the loader with no section and the debug flag off.
        root.write("lib/nlsinf/reset", "(debug off)\n(end)\n");
        // Whatever the loader prints during this last load is caught and dropped.
        testing::internal::CaptureStderr();
        init_iso("reset");
        testing::internal::GetCapturedStderr();
        zss_set_error_handler(nullptr);
        unsetenv("SH_TABLE");
        unsetenv("SORT_TABLE");
        // Comes last because the load above also works on the tables; the saved copies have to be
        // the final word.
        IsoTables::TearDown();
    }
    vse_test::VseRoot root;
};

}  // namespace

TEST_F(IsoFiles, SectionsChangeTheTables) {
    root.write("lib/nlsinf/xx_TEST",
               "# national tables of a test locale\n"
               "\n"
               "(shift)\n"
               "  a a\n"                   // removes the case of a
               "\\0xe6 \\0xc6\n"           // ae ligature, written in escapes
               "(sort)\n"
               "b a\n"
               "x yz\n"                    // line 8: a weight of two characters
               "(digit)\n"
               "(clear)\n"
               "\\0x41\n"
               "(space)\n"
               "_\n"
               "(end)\n"
               "q r\n");                   // outside any section: ignored
    unsigned char before_x = iso8859_sort_table['x'];
    init_iso("xx_TEST");
    EXPECT_FALSE(iso_islower('a'));
    EXPECT_EQ(iso_toupper('a'), 'a');
    EXPECT_EQ(iso_tolower('A'), 'a');           // A keeps its own entry
    EXPECT_EQ(iso_toupper(0xE6), 0xC6);
    // The second character gives the weight by its byte value: b gets 97, not the default weight
    // of 'a', which is 0x7F.
    EXPECT_EQ(iso_weight('b'), 'a');
    EXPECT_EQ(iso8859_sort_table['x'], before_x);
    // (clear) empties the digit class before 'A' is added, so '0' drops out. The space section has
    // no (clear), so '_' joins the spaces already there.
    EXPECT_FALSE(iso_isdigit('0'));
    EXPECT_TRUE(iso_isdigit('A'));
    EXPECT_TRUE(iso_isspace('_'));
    EXPECT_TRUE(iso_isspace(' '));
    EXPECT_EQ(iso_weight('q'), 0x7F + 40);   // untouched
    // One report in all: the weight of two characters is an error, while the line after (end) is
    // passed over silently.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Error at line 8 of lib/nlsinf/xx_TEST"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("read_iso_tables"), std::string::npos) << reports[0];
}

TEST_F(IsoFiles, DebugPrintsWhatItReadsAndTheTables) {
    root.write("lib/nlsinf/dbg", "(debug on)\n(shift)\nz Z\n(sort)\n(clear)\n");
    testing::internal::CaptureStderr();
    init_iso("dbg");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("Debug set on for lib/nlsinf/dbg\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Reading shift table...\nL=122, U= 90\nReading sort table...\nClearing...\n"),
              std::string::npos) << err;
    EXPECT_NE(err.find("Final result after loading the tables:\n"
                       "----+-----+---------+--------+---\n"
                       "CH# | WGT | LOWER   | UPPER  + SD\n"
                       "----+-----+---------+--------+---\n"
                       "  0 |   0 |   0 ( ) |   0 ( ) |   \n"),
              std::string::npos) << err;
    // Each weight is 0 because the sort section was cleared and not refilled. A character without
    // case shows 0 in both case columns, and the last column marks spaces with s and digits with
    // d.
    EXPECT_NE(err.find(" 48 |   0 |   0 ( ) |   0 ( ) |  d\n"), std::string::npos);
    EXPECT_NE(err.find(" 65 |   0 |  97 (a) |  65 (A) |   \n"), std::string::npos);
    EXPECT_NE(err.find(" 32 |   0 |   0 ( ) |   0 ( ) | s \n"), std::string::npos);
    EXPECT_EQ(iso_weight('A'), 0);
}

TEST_F(IsoFiles, FallbackShiftAndSortTables) {
    root.write("lib/nlsinf/shift.tab", "e E\n");          // read as the shift section
    root.write("lib/nlsinf/sort.tab", "a z\n");           // read as the sort section
    root.write("lib/nlsinf/myshift", "y Q\n");
    // The locale has no file of its own, so both fallback files are read. myshift exists too, but
    // nothing names it yet, and y keeps its default capital.
    init_iso("no_such_locale");
    EXPECT_EQ(iso_toupper('e'), 'E');
    EXPECT_EQ(iso_weight('a'), 'z');
    EXPECT_EQ(iso_toupper('y'), 'Y');

    setenv("SH_TABLE", "myshift", 1);   // the variable names the first alternative
    init_iso("no_such_locale");
    EXPECT_EQ(iso_toupper('y'), 'Q');
}

TEST_F(IsoFiles, NamesThatAreNotOnePathComponentAreRefused) {
    root.write("lib/evil", "(shift)\nk X\n");
    root.write("lib/nlsinf/shift.tab", "m M\n");
    // Both values lead to the existing file lib/evil, whose shift line would turn the capital of k
    // into X. That makes a followed path visible in the next check.
    setenv("SH_TABLE", "../evil", 1);
    setenv("SORT_TABLE", "${VSE}/lib/evil", 1);
    init_iso("../evil");
    EXPECT_EQ(iso_toupper('k'), 'K');   // lib/evil was never read
    EXPECT_EQ(iso_toupper('m'), 'M');
    for (const char *name : {"", ".", "..", "a/b", "a b", "a;b", "$HOME"}) {
        // The fallback is emptied so that it cannot affect k; only a file reached through the name
        // under test could.
        root.write("lib/nlsinf/shift.tab", "");
        init_iso(name);
        EXPECT_EQ(iso_toupper('k'), 'K') << name;
    }
    // The counterpart of the refusals: dots, hyphens and @ are allowed in a name, and the same
    // shift line takes effect once its file is found.
    root.write("lib/nlsinf/de_DE.ISO-8859-1@euro", "(shift)\nk X\n");
    init_iso("de_DE.ISO-8859-1@euro");
    EXPECT_EQ(iso_toupper('k'), 'X');
}

TEST_F(IsoFiles, DefaultsRestoreTheClassesOnly) {
    // Changes three tables at once, so the checks can tell the two that init_iso_defaults rebuilds
    // from the one it leaves.
    root.write("lib/nlsinf/cls", "(space)\n(clear)\n(digit)\n(clear)\n(sort)\na z\n");
    init_iso("cls");
    EXPECT_FALSE(iso_isspace(' '));
    EXPECT_FALSE(iso_isdigit('5'));
    init_iso_defaults();
    EXPECT_TRUE(iso_isspace(' '));
    EXPECT_TRUE(iso_isdigit('5'));
    EXPECT_EQ(iso_weight('a'), 'z');   // the other tables are left as they are
}

// The ISO 8859-7 table of the test data, loaded as a locale's national table,
// gives every byte the case partners that Unicode gives its character.
TEST_F(IsoFiles, GreekNationalTableAgreesWithUnicode) {
    if (!std::setlocale(LC_CTYPE, "C.UTF-8")) GTEST_SKIP() << "no C.UTF-8 locale";
    root.write("lib/nlsinf/ISO88597", file_bytes(data_dir() + "/nlsinf/ISO88597"));
    init_iso("ISO88597");
    EXPECT_TRUE(reports.empty());
    // Works out the expected partner of a byte by way of Unicode: byte to code point, case
    // mapping, and back through iconv. If a step has no result inside the set, the byte is its own
    // partner.
    auto partner = [](int b, wint_t (*map)(wint_t)) {
        std::optional<uint32_t> u = iconv_unicode("ISO-8859-7", std::string(1, char(b)));
        if (!u) return b;
        wint_t m = map(wint_t(*u));
        if (m == wint_t(*u)) return b;
        // UCS-4BE takes the high byte first: capital sigma U+03A3 becomes 00 00 03 A3 and comes
        // back as byte 0xD3.
        std::string ucs = {char(m >> 24), char(m >> 16), char(m >> 8), char(m)};
        std::optional<std::string> back = iconv_bytes("UCS-4BE", "ISO-8859-7", ucs);
        return back && back->size() == 1 ? int((unsigned char)(*back)[0]) : b;
    };
    for (int b = 0; b < 256; b++) {
        EXPECT_EQ(iso_toupper(b), partner(b, std::towupper)) << b;
        EXPECT_EQ(iso_tolower(b), partner(b, std::towlower)) << b;
    }
    std::setlocale(LC_CTYPE, "C");
    // Two small sigmas, 0xF2 and 0xF3, share the capital 0xD3, which can lead back to only one of
    // them. The two case tables are therefore not inverses of each other.
    EXPECT_EQ(iso_toupper(0xF2), 0xD3);   // final sigma
    EXPECT_EQ(iso_tolower(0xD3), 0xF3);   // sigma
    EXPECT_TRUE(iso_islower(0xE1));       // alpha
    EXPECT_FALSE(iso_islower(0xE0));      // upsilon with two accents has no capital
}
