// Unicode and UTF-8: every character of the ISO 8859-1, ISO 8859-7 and
// EUC-JP test sets through ZSS, UCS-2 (both byte orders) and UTF-8 and back,
// against iconv(3); every UCS-2 unit through UTF-8 against iconv; the
// malformed sequences of RFC 3629; the codes mapped without tables; output
// rooms and input bounds that are never passed; and the table loader.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/tests/guarded_text.h"
#include "lib/mb/tests/locale_data.h"
#include "lib/mb/tests/offset_expressions.h"
#include "lib/mb/tests/unicode_data.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"

using namespace locale_test;
using charset_test::iconv_bytes;

namespace {

// Owned by the environment below, and also used by the loader tests to write table files of their
// own.
vse_test::VseRoot *sRoot = nullptr;

// Builds one installation for the whole program: Google Test calls SetUp before the first test and
// TearDown after the last one.
class UnicodeEnvironment : public ::testing::Environment {
public:
    // The root has to be set and filled before ZSSinitialize, which starts the text system on that
    // installation.
    void SetUp() override {
        sRoot = new vse_test::VseRoot;
        set_vse(sRoot->root().c_str());
        make_installation(*sRoot);
        ASSERT_EQ(ZSSinitialize(record), 0) << reports().all();
    }
    void TearDown() override {
        delete sRoot;
        sRoot = nullptr;
    }
};
// Registers the environment during static initialisation, before the tests run. Google Test takes
// ownership of the object, so it must not be deleted here; the variable exists only to make the
// call happen.
const auto *const sEnvironment = ::testing::AddGlobalTestEnvironment(new UnicodeEnvironment);

class Unicode : public ::testing::Test {
protected:
    // Switches to a named locale and makes sure that both mapping tables came with it. A failed
    // ASSERT leaves only this helper, and the calling test goes on. For the built-in locale the
    // tests call ZSSsetlocale with a null name themselves.
    void use(const char *name) {
        ASSERT_EQ(ZSSsetlocale(name, record), 0) << name << ": " << reports().all();
        ASSERT_TRUE(pNat2Uni && pUni2Nat) << name;
        reports().clear();
    }
    // Clears the reports but sets no locale, so a test starts with the one its predecessor left. A
    // test that depends on a locale has to choose it first.
    void SetUp() override { reports().clear(); }
};

std::string hex(const std::string &s) {
    static const char *digits = "0123456789abcdef";
    std::string h;
    // Read as unsigned char, because a negative value from a byte such as 0xE9 would give a
    // negative index into digits.
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
        h += ' ';
    }
    return h;
}

// Returns an empty string on failure, which an empty input gives too; a caller that has to tell
// them apart passes rc. The final 0 makes an unmapped character a zero byte instead of the pair C0
// 80.
std::string utf8_of_zss(const std::string &z, int *rc = nullptr) {
    char out[256];
    int r = ZSSzssmbs_n2utf8_n(out, z.data(), sizeof out, int(z.size()), 0);
    if (rc) *rc = r;
    return r < 0 ? std::string() : std::string(out, size_t(r));
}

// The opposite direction, with the same convention for rc and for failures. Both helpers have room
// for 256 bytes, so they suit only short samples.
std::string zss_of_utf8(const std::string &u, int *rc = nullptr) {
    char out[256];
    int r = ZSSutf8_n2zssmbs_n(out, u.data(), sizeof out, int(u.size()));
    if (rc) *rc = r;
    return r < 0 ? std::string() : std::string(out, size_t(r));
}

// Puts the high byte first: 0x9B9C9D41 becomes the bytes 9b 9c 9d 41.
std::string zss4(uint32_t z) { return std::string{char(z >> 24), char(z >> 16), char(z >> 8), char(z)}; }

// ------------------------------------------------------ every unit, iconv

TEST_F(Unicode, EveryUcs2UnitEncodesAsIconvAndDecodesBack) {
    for (uint32_t u = 1; u <= 0xFFFF; u++) {
        // Surrogates are halves of a pair and not characters, so they have no UTF-8 form of their
        // own. The loop starts at 1 because a unit 0 ends the conversion.
        if (u >= 0xD800 && u <= 0xDFFF) continue;
        unsigned char be[2] = {uint8_t(u >> 8), uint8_t(u)};
        char out[8];
        int n = ZSSunicode_n2utf8_n(out, be, sizeof out, 2, 0, ZSS_ORDER_MSB_FIRST);
        auto want = iconv_bytes("UCS-2BE", "UTF-8", std::string(reinterpret_cast<char *>(be), 2));
        ASSERT_TRUE(want) << std::hex << u;
        ASSERT_EQ(std::string(out, size_t(n)), *want) << std::hex << u;
        unsigned char back[4] = {};
        int used = 0;
        // Decodes with the low byte first although the encoding above read the high byte first, so
        // one pass covers both orders. The result counts bytes of UCS-2, hence 2, while used
        // counts the UTF-8 bytes consumed.
        ASSERT_EQ(ZSSutf8_n2unicode_n_utf8count(back, out, sizeof back, n, 0, ZSS_ORDER_LSB_FIRST, &used), 2);
        EXPECT_EQ(used, n);
        ASSERT_EQ(back[0] | (back[1] << 8), int(u)) << std::hex << u;
    }
}

// Published UTF-8 sample text and boundary values.
TEST_F(Unicode, PublishedVectorsDecode) {
    struct Case {
        const char *utf8;
        std::vector<uint16_t> units;
    };
    // The literal in the last row is split before A because a hex escape takes in all hex digits
    // that follow it. C0 80 stands for zero without containing a zero byte, so strlen still finds
    // the whole input.
    const Case cases[] = {
        {"\xce\xba\xe1\xbd\xb9\xcf\x83\xce\xbc\xce\xb5", {0x03BA, 0x1F79, 0x03C3, 0x03BC, 0x03B5}},  // kosme
        {"\xc2\x80\xdf\xbf\xe0\xa0\x80", {0x0080, 0x07FF, 0x0800}},
        {"\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbd", {0xD7FF, 0xE000, 0xFFFD}},
        {"\xc0\x80" "A", {0x0000, 0x0041}},   // the system's zero
    };
    for (const Case &c : cases) {
        uint16_t w[16] = {};
        int n = ZSSutf8_n2unicode_n(w, c.utf8, sizeof w, int(std::strlen(c.utf8)), 0, 0);
        // The result is in bytes: the five units of the first row give 10.
        ASSERT_EQ(n, int(2 * c.units.size())) << hex(c.utf8);
        for (size_t i = 0; i < c.units.size(); i++) EXPECT_EQ(w[i], c.units[i]) << hex(c.utf8) << i;
    }
}

TEST_F(Unicode, MalformedUtf8IsRefused) {
    use("ja_JP");
    struct Case {
        std::string bytes;
        int to_zss;   // ZSSutf8_n2zssmbs_n
    };
    // Only U+1F600 is well formed, and it alone gives -3 on the way to ZSS; the malformed rows
    // give -1. The UCS-2 conversion makes no such difference and returns -1 for each row.
    const Case cases[] = {
        {"\xc0\xaf", -1},              // overlong '/'
        {"\xc1\xbf", -1},              // overlong
        {"\xe0\x80\xaf", -1},          // overlong, three bytes
        {"\xed\xa0\x80", -1},          // surrogate
        {"\xe2\x82", -1},              // cut by the count
        {std::string("\xe2\x82\0", 3), -1},   // cut by a zero byte
        {"\x80", -1},                  // lone continuation byte
        {"\xe2\x28\xa1", -1},          // bad continuation byte
        {"\xf8\x88\x80\x80\x80", -1},  // five-byte form
        {"\xf0\x9f\x98\x80", -3},      // U+1F600: a character without counterpart
        {"\xf4\x90\x80\x80", -1},      // beyond U+10FFFF
    };
    for (const Case &c : cases) {
        GuardedText in(c.bytes);
        char out[16];
        // Filled with a letter first, so that a zero in out[0] shows that the failing call itself
        // left an empty string.
        std::memset(out, 'Z', sizeof out);
        EXPECT_EQ(ZSSutf8_n2zssmbs_n(out, in.data(), sizeof out, int(c.bytes.size())), c.to_zss) << hex(c.bytes);
        EXPECT_EQ(out[0], 0) << hex(c.bytes);
        uint16_t w[8];
        EXPECT_EQ(ZSSutf8_n2unicode_n(w, in.data(), sizeof w, int(c.bytes.size()), 0, 0), -1) << hex(c.bytes);
        uint16_t unit = 0;
        // Only the sign is checked here; the exact failure code of the single-character decoder is
        // left open.
        EXPECT_LT(_utf82unicode(in.data(), int(c.bytes.size()), &unit, 0), 0) << hex(c.bytes);
    }
}

// ---------------------------------------------- every native character

struct LocaleCase {
    const char *locale;
    // Matched against the name of a description, which is separate from the charmap name handed to
    // iconv.
    const char *set;
};

// Joins the locale helper of Unicode with a parameter, so the test body runs once per locale and
// set.
class EveryCharacter : public Unicode, public ::testing::WithParamInterface<LocaleCase> {};

// The codes that the conversions map directly, not as iconv does; the
// table test below shows them.
bool mapped_directly(uint32_t zss_code) {
    // Meant for one-byte ZSS codes only. An example is 0xA4: iconv reads it in Latin-1 as the
    // currency sign U+00A4, but the conversion gives the euro sign U+20AC.
    return zss_code == 0x7F || (zss_code >= 0x80 && zss_code <= 0x8A) || zss_code == 0xA4 || zss_code == 0x9B;
}

int line_code(uint16_t u) {
    // The position in the list is the code: U+2500 stands at index 8 and gives 0x88, U+253C at
    // index 10 gives 0x8A.
    static const uint16_t box[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                     0x251C, 0x2534, 0x2500, 0x2502, 0x253C};
    for (int i = 0; i < 11; i++)
        if (box[i] == u) return 0x80 + i;
    // Zero can mean no line-drawing character because the codes start at 0x80.
    return 0;
}

TEST_P(EveryCharacter, ConvertsAsIconvDoesAndBack) {
    const LocaleCase &lc = GetParam();
    if (lc.locale) use(lc.locale);
    else ASSERT_EQ(ZSSsetlocale(nullptr, record), 0);
    // If no description has the wanted name, the set stays empty, nothing is compared, and the
    // count at the end fails the test.
    charset_test::SetDesc set;
    for (const auto &d : charset_test::read_descriptions())
        if (d.name == lc.set) set = d;
    int checked = 0;
    for (const auto &a : set.allocs) {
        for (uint32_t c = a.first; c <= a.last; c++) {
            if (c == 0) continue;
            std::string native = charset_test::native_bytes(c, a.bytes);
            if (native == "\x9b") continue;   // would open a four-byte ZSS character
            auto utf8 = iconv_bytes(set.charmap.c_str(), "UTF-8", native);
            if (!utf8) continue;
            char zbuf[16];
            // The argument order differs between the conversions: here the input length comes
            // before the room, while ZSSextmbs_n2unicode_n below takes the room first.
            int zn = ZSSextmbs_n2zssmbs_n(zbuf, native.data(), int(native.size()), sizeof zbuf, 0);
            ASSERT_GT(zn, 0) << std::hex << c;
            std::string z(zbuf, size_t(zn));
            // The cast keeps a negative char from being widened to a value such as 0xFFFFFFA4,
            // which would match none of the direct codes.
            if (zn == 1 && mapped_directly(uint8_t(z[0]))) continue;
            SCOPED_TRACE(lc.set + std::string(" native ") + hex(native));

            EXPECT_EQ(utf8_of_zss(z), *utf8);
            // Box-drawing characters come back as line-drawing codes.
            std::string back_zss = z;
            uint16_t unit = 0;
            // A set may hold box-drawing characters as ordinary characters with a ZSS code of
            // their own. From Unicode they become the one-byte code instead, so this path does not
            // return to its start.
            if (_utf82unicode(utf8->data(), int(utf8->size()), &unit, 0) > 0 && line_code(unit))
                back_zss = std::string(1, char(line_code(unit)));
            EXPECT_EQ(zss_of_utf8(*utf8), back_zss);

            for (ZssByteOrder order : {ZSS_ORDER_MSB_FIRST, ZSS_ORDER_LSB_FIRST}) {
                const char *ucs2 = order == ZSS_ORDER_MSB_FIRST ? "UCS-2BE" : "UCS-2LE";
                auto want = iconv_bytes(set.charmap.c_str(), ucs2, native);
                ASSERT_TRUE(want);
                char w[8];
                int wn = ZSSextmbs_n2unicode_n(w, native.data(), sizeof w, int(native.size()), order);
                // A negative result is turned into length 0, so a failure shows up as an empty
                // string and a plain mismatch; cast directly, it would become a huge length.
                EXPECT_EQ(std::string(w, size_t(wn > 0 ? wn : 0)), *want);
                char back[8];
                int bn = ZSSunicode_n2extmbs_n(back, want->data(), sizeof back, int(want->size()), order);
                // The way back to native bytes must give the original even for box-drawing
                // characters; only the ZSS result is compared with back_zss.
                EXPECT_EQ(std::string(back, size_t(bn > 0 ? bn : 0)), native);
                wn = ZSSzssmbs_n2unicode_n(w, z.data(), sizeof w, int(z.size()), order);
                EXPECT_EQ(std::string(w, size_t(wn > 0 ? wn : 0)), *want);
                bn = ZSSunicode_n2zssmbs_n(back, want->data(), sizeof back, int(want->size()), order);
                EXPECT_EQ(std::string(back, size_t(bn > 0 ? bn : 0)), back_zss);
            }
            checked++;
        }
    }
    EXPECT_GT(checked, 90) << "too few characters were compared";
}

INSTANTIATE_TEST_SUITE_P(Sets, EveryCharacter,
                         ::testing::Values(LocaleCase{"ISO-8859-1", "ISO88591"}, LocaleCase{"de_DE", "ISO88591"},
                                           LocaleCase{"el_GR", "ISO88597"}, LocaleCase{"ja_JP", "EUCJP"}));

// ------------------------------------------------------ mapped directly

TEST_F(Unicode, CodesMappedWithoutTables) {
    // The values are bits, so BOTH is 1 | 2. Mappings that cannot be reversed are tested in one
    // direction only.
    enum Way { TO_UTF8 = 1, TO_ZSS = 2, BOTH = 3 };
    struct Case {
        const char *locale;   // null: the built-in ISO-8859-1 locale
        std::string zss, utf8;
        int ways;
    };
    // The locale has to be active before the next lines read db_max and db_max_1b from it.
    use("ja_JP");
    // Codes below 256 are one byte in a multibyte string, larger ones four.
    auto zss_char = [](ZssWideChar c) { return c < 256 ? std::string(1, char(c)) : zss4(c); };
    const std::string ja_max = zss_char(locale.db_max), ja_max_1b = zss_char(locale.db_max_1b);
    // In the built-in locale 0xF7 is the result for both U+007F and U+FFFD, so those rows cannot
    // be turned round. The euro row of ja_JP is one-way as well: U+20AC does not convert back
    // there.
    const Case cases[] = {
        {nullptr, "A\xa4\xe9", "A\xe2\x82\xac\xc3\xa9", BOTH},   // euro sign for 0xA4
        {nullptr, "\x80", "\xe2\x94\x8c", BOTH},                  // line drawing
        {nullptr, "\x88\x8a", "\xe2\x94\x80\xe2\x94\xbc", BOTH},
        {"ja_JP", "\x80", "\xe2\x94\x8c", BOTH},
        {"ja_JP", "\x88", "\xe2\x94\x80", BOTH},
        {"el_GR", "\x89", "\xe2\x94\x82", BOTH},
        {"ja_JP", "\xa4", "\xe2\x82\xac", TO_UTF8},               // ZSS 0xA4 in every locale
        {nullptr, "\xf7", "\x7f", TO_ZSS},                          // U+007F: db_max_1b
        {nullptr, "\xf7", "\xef\xbf\xbd", TO_ZSS},                  // U+FFFD: db_max
        {"ja_JP", ja_max_1b, "\x7f", TO_ZSS},
        {"ja_JP", ja_max, "\xef\xbf\xbd", TO_ZSS},
        {nullptr, "\x9b\x9c\x9d\x41", " ", TO_UTF8},                // a placeholder is a space
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.locale ? c.locale : "default") + ": " + hex(c.zss) + "/ " + hex(c.utf8));
        if (c.locale) use(c.locale);
        else ASSERT_EQ(ZSSsetlocale(nullptr, record), 0);
        if (c.ways & TO_UTF8) {
            EXPECT_EQ(utf8_of_zss(c.zss), c.utf8);
        }
        if (c.ways & TO_ZSS) {
            EXPECT_EQ(zss_of_utf8(c.utf8), c.zss);
        }
    }
}

TEST_F(Unicode, FailuresOfZssToUtf8AndBack) {
    ASSERT_EQ(ZSSsetlocale(nullptr, record), 0);
    int rc = 0;
    zss_of_utf8("\xe4\xb8\x80", &rc);                       // U+4E00 has no Latin-1 form
    // The same kind of gap has two codes: -1 here, where Latin-1 lacks the character, and -3 for
    // U+20AC under ja_JP below.
    EXPECT_EQ(rc, -1);
    zss_of_utf8("\xc2\x9b", &rc);                           // a lone 0x9B would open a four-byte character
    EXPECT_EQ(rc, -3);
    utf8_of_zss("\x9b\x41\x42\x43", &rc);                   // not a placeholder
    EXPECT_EQ(rc, -1);

    use("ja_JP");
    // 0x9B announces four bytes, but only two are left. This gives -2, distinct from the -1 for a
    // complete but unknown sequence.
    utf8_of_zss("A\x9b\x0c", &rc);                          // cut four-byte character
    EXPECT_EQ(rc, -2);
    zss_of_utf8("\xe2\x82\xac", &rc);                       // U+20AC: not in EUC-JP
    EXPECT_EQ(rc, -3);
    // A four-byte character that does not fit in the room left.
    char out[4];
    // The A takes one of the four bytes, which leaves three for a character that needs four. The
    // call fails, yet the part already converted stays in place with its terminator, unlike the
    // emptied buffer after malformed input.
    EXPECT_EQ(ZSSutf8_n2zssmbs_n(out, "A\xe3\x81\x82", sizeof out, 4), -1);
    EXPECT_EQ(std::string(out), "A");
}

TEST_F(Unicode, UnmappedCharacterIsZeroOrC080) {
    use("ja_JP");
    // The loaded table itself is changed, so the entry must be put back for later conversions.
    uint16_t saved = pNat2Uni['A'];
    pNat2Uni['A'] = 0;
    char out[8];
    // With the last argument 1 the missing character becomes C0 80, two bytes, and B makes three.
    // With 0 it becomes a single zero byte, and the total is two.
    EXPECT_EQ(ZSSzssmbs_n2utf8_n(out, "AB", sizeof out, 2, 1), 3);
    EXPECT_EQ(std::string(out, 3), "\xc0\x80" "B");
    EXPECT_EQ(ZSSzssmbs_n2utf8_n(out, "AB", sizeof out, 2, 0), 2);
    EXPECT_EQ(std::string(out, 2), std::string("\0B", 2));
    pNat2Uni['A'] = saved;
    // A unit 0 ends the UCS-2 walk in either case.
    uint16_t w[3] = {0x41, 0, 0x42};
    EXPECT_EQ(ZSSunicode_n2utf8_n(out, w, sizeof out, sizeof w, 1, 0), 1);
}

// ----------------------------------------------------- bounds and rooms

TEST_F(Unicode, RoomsAndBoundsAreKept) {
    use("ja_JP");
    uint16_t w[2] = {0x4E00, 0x4E01};
    char out[8];
    std::memset(out, 'Z', sizeof out);
    // Each character needs three bytes. After the first, two of the five are left, so the second
    // is dropped whole and the terminator goes to out[3]; out[4] keeps its filler. A short room is
    // no error here: the result is the 3 bytes written.
    EXPECT_EQ(ZSSunicode_n2utf8_n(out, w, 5, sizeof w, 0, 0), 3);
    EXPECT_EQ(std::string(out, 4), std::string("\xe4\xb8\x80\0", 4));
    EXPECT_EQ(out[4], 'Z');
    // With no room not even a terminator is written, so out[0] still holds the first byte from the
    // call before.
    EXPECT_EQ(ZSSextmbs_n2unicode_n(out, "A", 0, 1, 0), 0);
    EXPECT_EQ(out[0], '\xe4');
    // A lead byte at the very end of the input is never read past.
    GuardedText lead("A\xa4");
    uint16_t units[4] = {};
    // 0xA4 needs a second byte, which the count cuts off. It is left out without an error, and the
    // result covers only the A, one unit of two bytes.
    EXPECT_EQ(ZSSextmbs_n2unicode_n(units, lead.data(), sizeof units, 2, 0), 2);
    EXPECT_EQ(units[0], 0x41);
    // A UTF-8 sequence running past the count is not read beyond it.
    GuardedText cut("\xe3\x81");
    EXPECT_EQ(ZSSutf8_n2zssmbs_n(out, cut.data(), sizeof out, 2), -1);
}

TEST_F(Unicode, LongTextIsNeitherCutNorWrapped) {
    use("ja_JP");
    // 3 * 30000 is 90000 bytes, more than a 16-bit count can hold, so a length that wrapped would
    // show in the result.
    const int units = 30000;                      // U+3042, three UTF-8 bytes each
    std::vector<uint16_t> w(units, 0x3042);
    std::vector<char> utf8(3 * units + 1);
    EXPECT_EQ(ZSSunicode_n2utf8_n(utf8.data(), w.data(), int(utf8.size()), 2 * units, 0, 0), 3 * units);

    const int some = 3000;                        // four ZSS bytes each
    std::vector<char> zss(4 * some + 1);
    EXPECT_EQ(ZSSunicode_n2zssmbs_n(zss.data(), w.data(), int(zss.size()), 2 * some, 0), 4 * some);
    std::vector<uint16_t> back(some + 1);
    // The room is exactly the 6000 bytes of the 3000 units, so the last character must be stored
    // although no space for a terminator is offered.
    EXPECT_EQ(ZSSzssmbs_n2unicode_n(back.data(), zss.data(), 2 * some, 4 * some, 0), 2 * some);
    EXPECT_EQ(back[some - 1], 0x3042);
}

// ------------------------------------------------------------- the loader

TEST_F(Unicode, LoaderReadsShortTablesOverridesAndFailures) {
    // Builds 500 entries, high byte first, with the low byte repeating after 256: entry 499 is
    // 0x1F3, so its value is 0x12F3.
    std::string table;
    for (int i = 0; i < 500; i++) {
        table += char(0x12);
        table += char(i & 0xFF);
    }
    sRoot->write("lib/unicode/short.N2U", table);
    char path[UNI_PATH_ROOM] = "lib/unicode/short.N2U";
    testing::internal::CaptureStderr();
    // A short file is still a success: the message is printed, the entries read are kept and the
    // rest are 0. The last argument picks the table, 2 for pNat2Uni and 1 for pUni2Nat.
    EXPECT_EQ(UNIread_mapping_table(path, 0, 0, 2), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNI: Unable to read mapping table. \n");
    ASSERT_TRUE(pNat2Uni);
    EXPECT_EQ(pNat2Uni[0x41], 0x1241);
    EXPECT_EQ(pNat2Uni[499], 0x12F3);
    EXPECT_EQ(pNat2Uni[500], 0);
    EXPECT_EQ(pNat2Uni[0xFFFF], 0);

    char missing[UNI_PATH_ROOM] = "lib/unicode/none.U2N";
    EXPECT_EQ(UNIread_mapping_table(missing, 0, 0, 1), -1);
    // After a failed load the pointer is null and does not keep the previous table, so users of
    // the table have to check it.
    EXPECT_EQ(pUni2Nat, nullptr);

    setenv("NAT_2_UNI", "lib/unicode/EUCJP.N2U", 1);
    // A writable array with the full path room, because the loader replaces the caller's path with
    // the one from the variable.
    char other[UNI_PATH_ROOM] = "lib/unicode/ISO88591.N2U";
    EXPECT_EQ(UNIread_mapping_table(other, 0, 0, 2), 0);
    EXPECT_STREQ(other, "lib/unicode/EUCJP.N2U");
    // In this table the lone first byte of a two-byte character is marked 0xFFFF, while the
    // complete code 0xA4A2 has its Unicode value.
    EXPECT_EQ(pNat2Uni[0xA4], 0xFFFF);
    EXPECT_EQ(pNat2Uni[0xA4A2], 0x3042);
    setenv("NAT_2_UNI", std::string(UNI_PATH_ROOM, 'x').c_str(), 1);   // too long: not used
    char kept[UNI_PATH_ROOM] = "lib/unicode/ISO88591.N2U";
    EXPECT_EQ(UNIread_mapping_table(kept, 0, 0, 2), 0);
    EXPECT_STREQ(kept, "lib/unicode/ISO88591.N2U");
    unsetenv("NAT_2_UNI");
    // A shared load without an attached area fails.
    EXPECT_EQ(UNIread_mapping_table(kept, 1, 0, 2), -1);
    // Sets the built-in locale again, because the loads above left test tables in the global
    // pointers.
    ASSERT_EQ(ZSSsetlocale(nullptr, record), 0);
}

// A whole table whose mappings lie in a few blocks far apart (the rest of
// the file zeros) loads entry for entry; an odd last byte of a short file is
// no entry.
TEST_F(Unicode, LoaderKeepsSparseTablesAndDropsAnOddLastByte) {
    // Sized like the table in memory, while the file below gets only UNI_TABLE_ENTRIES entries;
    // whatever lies beyond those must read as 0.
    std::vector<uint16_t> want(UNI_TABLE_MEMORY_ENTRIES, 0);
    for (int i = 0; i < 256; i++) want[i] = uint16_t(i);
    want[0x4801] = 0xABCD;              // alone in a block of zeros
    want[0x9FFF] = 0x0100;              // the last entry of a read buffer
    want[0xA000] = 0x0001;              // the first of the next
    want[UNI_TABLE_ENTRIES - 1] = 0x1234;
    std::string file;
    for (int i = 0; i < UNI_TABLE_ENTRIES; i++) {
        file += char(want[i] >> 8);
        file += char(want[i] & 0xFF);
    }
    sRoot->write("lib/unicode/sparse.U2N", file);
    char path[UNI_PATH_ROOM] = "lib/unicode/sparse.U2N";
    ASSERT_EQ(UNIread_mapping_table(path, 0, 0, 1), 0);
    ASSERT_TRUE(pUni2Nat);
    // Mismatches are counted and checked once, so a bad load gives one failure and not one for
    // each entry.
    int wrong = 0;
    for (int i = 0; i < UNI_TABLE_MEMORY_ENTRIES; i++) wrong += pUni2Nat[i] != want[i];
    EXPECT_EQ(wrong, 0);

    // The first two bytes form entry 0, 0x1234. The 0x56 has no partner and is dropped, so entry 1
    // is 0 and not 0x5600.
    sRoot->write("lib/unicode/odd.U2N", std::string("\x12\x34\x56", 3));
    char odd[UNI_PATH_ROOM] = "lib/unicode/odd.U2N";
    testing::internal::CaptureStderr();
    EXPECT_EQ(UNIread_mapping_table(odd, 0, 0, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "UNI: Unable to read mapping table. \n");
    EXPECT_EQ(pUni2Nat[0], 0x1234);
    EXPECT_EQ(pUni2Nat[1], 0);
    ASSERT_EQ(ZSSsetlocale(nullptr, record), 0);
}

}  // namespace
