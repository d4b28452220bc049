// The installation data the build made (character sets compiled by zsscomp,
// Unicode tables built by charmapgen) against iconv(3): in the locales of
// ISO 8859-1, 8859-7, 8859-8 and EUC-JP every character of the set converts
// native -> ZSS -> UTF-8 and UCS-2 (both byte orders) and back as iconv
// converts it; and the right-to-left locale reorders its Hebrew letters.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/tests/charset_data.h"
#include "lib/mb/zss_bidi.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"
#include "tests/support/vse_root.h"

namespace fs = std::filesystem;
using charset_test::iconv_bytes;

namespace {

vse_test::VseRoot *sRoot = nullptr;

void quiet(int, const char *) {}

class InstalledEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        sRoot = new vse_test::VseRoot;
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        ASSERT_TRUE(fs::exists(data)) << data;
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            sRoot->write("lib/" + fs::relative(e.path(), data).string(),
                         std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        set_vse(sRoot->root().c_str());
        ASSERT_EQ(ZSSinitialize(quiet), 0);
    }
    void TearDown() override {
        delete sRoot;
        sRoot = nullptr;
    }
};
const auto *const sEnvironment = ::testing::AddGlobalTestEnvironment(new InstalledEnvironment);

struct Range {
    uint32_t first, last;
};
std::vector<Range> sRanges;
int zss_collect(uint32_t first, uint32_t last, ZssWideChar, ZssWideChar) {
    sRanges.push_back({first, last});
    return 1;
}

// The codes mapped without tables (line drawing, 0xA4, U+007F) are shown by
// the Unicode tests; here every other character is compared.
bool mapped_directly(const std::string &z) {
    if (z.size() != 1) return false;
    unsigned char c = static_cast<unsigned char>(z[0]);
    return c == 0x7F || (c >= 0x80 && c <= 0x8A) || c == 0xA4;
}

struct Case {
    const char *locale, *set, *charmap;
    int minimum;   // characters compared at least
};

class InstalledSet : public ::testing::TestWithParam<Case> {};

TEST_P(InstalledSet, EveryCharacterConvertsAsIconvDoes) {
    const Case &c = GetParam();
    ASSERT_EQ(ZSSsetlocale(c.locale, quiet), 0);
    ASSERT_STREQ(locale.charset_name, c.set);
    ASSERT_TRUE(pNat2Uni && pUni2Nat);
    sRanges.clear();
    ZSSenum_charset_n(locale.charset_number, zss_collect);
    int compared = 0;
    for (const Range &r : sRanges) {
        for (uint32_t code = r.first; code <= r.last; code++) {
            if (code == 0 || code == 0x9B) continue;
            std::string native = charset_test::native_bytes(code, code > 0xFF ? 2 : 1);
            auto utf8 = iconv_bytes(c.charmap, "UTF-8", native);
            ASSERT_TRUE(utf8) << std::hex << code;
            char z[16];
            int zn = ZSSextmbs_n2zssmbs_n(z, native.data(), int(native.size()), sizeof z, 0);
            ASSERT_GT(zn, 0) << std::hex << code;
            std::string zss(z, size_t(zn));
            if (mapped_directly(zss)) continue;
            SCOPED_TRACE(std::string(c.locale) + " native " + std::to_string(code));
            char u[16];
            int un = ZSSzssmbs_n2utf8_n(u, zss.data(), sizeof u, zn, 0);
            ASSERT_EQ(std::string(u, size_t(un > 0 ? un : 0)), *utf8);
            char back[16];
            int bn = ZSSutf8_n2zssmbs_n(back, utf8->data(), sizeof back, int(utf8->size()));
            uint16_t unit = 0;
            bool box = _utf82unicode(utf8->data(), int(utf8->size()), &unit, 0) > 0 && unit >= 0x2500 && unit <= 0x253C;
            if (!box) {
                EXPECT_EQ(std::string(back, size_t(bn > 0 ? bn : 0)), zss);
            }
            for (int order : {int(ZSS_ORDER_MSB_FIRST), int(ZSS_ORDER_LSB_FIRST)}) {
                auto want = iconv_bytes(c.charmap, order == ZSS_ORDER_MSB_FIRST ? "UCS-2BE" : "UCS-2LE", native);
                ASSERT_TRUE(want);
                char w[8];
                int wn = ZSSextmbs_n2unicode_n(w, native.data(), sizeof w, int(native.size()), order);
                EXPECT_EQ(std::string(w, size_t(wn > 0 ? wn : 0)), *want);
                bn = ZSSunicode_n2extmbs_n(back, want->data(), sizeof back, int(want->size()), order);
                EXPECT_EQ(std::string(back, size_t(bn > 0 ? bn : 0)), native);
            }
            compared++;
        }
    }
    EXPECT_GE(compared, c.minimum);
}

INSTANTIATE_TEST_SUITE_P(Locales, InstalledSet,
                         ::testing::Values(Case{"de_DE", "ISO88591", "ISO-8859-1", 240},
                                           Case{"el_GR", "ISO88597", "ISO-8859-7", 230},
                                           Case{"he_IL", "ISO88598", "ISO-8859-8", 200},
                                           Case{"ja_JP", "EUCJP", "EUC-JP", 6000}));

TEST(InstalledRightToLeft, HebrewLettersAreReordered) {
    ASSERT_EQ(ZSSsetlocale("he_IL", quiet), 0);
    ASSERT_TRUE(ZSSbidi_locale());
    EXPECT_EQ(ZSSbidi_category(0xE0), ZSS_BIDI_R);   // alef, in the table built for the locale
    EXPECT_EQ(ZSSbidi_category('a'), ZSS_BIDI_L);
    EXPECT_TRUE(ZSSisBIDI("\xe0", 1));
    // Two Hebrew words and a number: the words read right to left, the
    // number left to right.
    const char *text = "\xe0\xe1 \xe2\xe3 12";
    char out[16];
    ZSSbidi_reverse_zssmbs(out, text, int(std::strlen(text)));
    EXPECT_STREQ(out, "12 \xe3\xe2 \xe1\xe0");
    // A display field that follows the locale reorders the same way, and
    // never past its room.
    char field[12];
    std::memset(field, 'Z', sizeof field);
    EXPECT_EQ(ZSSdisplay(field, text, int(std::strlen(text)), 10, 10, nullptr, '>', ZSS_DISPLAY_RTL_LOCALE), 8);
    EXPECT_STREQ(field, "12 \xe3\xe2 \xe1\xe0");
    std::memset(field, 'Z', sizeof field);
    EXPECT_EQ(ZSSdisplay(field, text, int(std::strlen(text)), 8, 10, nullptr, '>', ZSS_DISPLAY_RTL_LOCALE), 8);
    EXPECT_EQ(std::string(field, 8), "12 \xe3\xe2 \xe1\xe0");
    EXPECT_EQ(field[8], 'Z');
    ASSERT_EQ(ZSSsetlocale("de_DE", quiet), 0);
    EXPECT_EQ(ZSSbidi_category(0xE0), ZSS_BIDI_L);   // the default table again
}

}  // namespace
