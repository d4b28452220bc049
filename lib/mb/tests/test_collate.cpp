// Collation: word lists of the Latin-1, Greek and EUC-JP locales sorted by
// ZSSmbs_strcmp agree with their weight keys and their byte keys; weights of
// the three kinds of locale; the bounded and padded comparisons; the keys'
// rooms, padding and failures; characters without native form.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/iso8859.h"
#include "lib/mb/tests/locale_data.h"
#include "lib/mb/zss_collate.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"

using namespace locale_test;

namespace {

// Owned by the environment below and shared by every test here: it exists from the environment's
// SetUp until its TearDown deletes it, so nothing may use it during static initialization.
vse_test::VseRoot *sRoot = nullptr;

class CollateEnvironment : public ::testing::Environment {
public:
    // The order matters: the root is made and set first, then filled, and ZSSinitialize comes last
    // because it needs the installed files. Its reports go through `record`, which is why a
    // failure can print them.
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
// Runs during static initialization, so the environment is registered before the tests start.
// GoogleTest takes ownership of the object, so it must not be deleted here.
const auto *const sEnvironment = ::testing::AddGlobalTestEnvironment(new CollateEnvironment);

class Collate : public ::testing::Test {
protected:
    // Null selects the built-in locale. Reports are cleared only after a successful switch, so a
    // test then sees just what its own calls produce. A failed ASSERT leaves this helper only; the
    // calling test goes on.
    void use(const char *name) {
        if (!name) {
            ASSERT_EQ(ZSSsetlocale(nullptr, record), 0);
        } else {
            ASSERT_EQ(ZSSsetlocale(name, record), 0) << name << ": " << reports().all();
        }
        reports().clear();
    }
    // The report list is one process-wide object, so entries of an earlier test would otherwise
    // satisfy or spoil the checks of the next.
    void SetUp() override { reports().clear(); }
};

std::string zss4(uint32_t z) { return std::string{char(z >> 24), char(z >> 16), char(z >> 8), char(z)}; }

// ZSS text of native text in the current locale.
std::string to_zss(const std::string &native) {
    char out[256];
    // A negative result fails the test and yields an empty string; without the clamp below it
    // would turn into a huge size_t length.
    int n = ZSSextmbs_n2zssmbs_n(out, native.data(), int(native.size()), sizeof out, 0);
    EXPECT_GE(n, 0) << native;
    return std::string(out, size_t(n > 0 ? n : 0));
}

// Call `use` first, since the second step converts by the locale in force. `charmap` must name
// that locale's native encoding; a word it cannot represent fails the test and becomes empty.
std::string from_utf8(const char *charmap, const char *utf8) {
    auto native = charset_test::iconv_bytes("UTF-8", charmap, utf8);
    EXPECT_TRUE(native) << utf8;
    return native ? to_zss(*native) : std::string();
}

int sign(int v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }

// Each array has one element more than the limit passed, for the closing 0. That 0 also orders
// prefixes: for "ab" and "abc" the third elements are 0 and a weight, so "ab" comes first.
// Elements are compared, not subtracted, because unsigned differences would wrap.
int xfrm_cmp(const std::string &a, const std::string &b) {
    uint32_t ka[128], kb[128];
    ZSSzss_xfrm(a.c_str(), int(a.size()), ka, 127);
    ZSSzss_xfrm(b.c_str(), int(b.size()), kb, 127);
    for (int i = 0;; i++) {
        if (ka[i] != kb[i]) return ka[i] < kb[i] ? -1 : 1;
        if (ka[i] == 0) return 0;
    }
}

// Both keys are padded to the full 96 bytes, so memcmp over the whole array reads no unset byte.
// It compares bytes as unsigned, which keeps weights above 127 after the lower ones.
int byte_key_cmp(const std::string &a, const std::string &b) {
    char ka[96], kb[96];
    EXPECT_EQ(ZSSmbs_n2weights_n_nonull(a.c_str(), ka, int(a.size()), sizeof ka), 0);
    EXPECT_EQ(ZSSmbs_n2weights_n_nonull(b.c_str(), kb, int(b.size()), sizeof kb), 0);
    return sign(std::memcmp(ka, kb, sizeof ka));
}

struct WordList {
    const char *locale;    // null: the built-in ISO-8859-1 locale
    const char *charmap;
    std::vector<const char *> utf8;
};

class SortedWords : public Collate, public ::testing::WithParamInterface<WordList> {};

TEST_P(SortedWords, KeysOrderAsTheComparison) {
    const WordList &list = GetParam();
    use(list.locale);
    std::vector<std::string> words;
    for (const char *w : list.utf8) words.push_back(from_utf8(list.charmap, w));
    // The sorted positions become the reference: after this, a lower index may never compare
    // greater than a higher one.
    std::sort(words.begin(), words.end(),
              [](const std::string &a, const std::string &b) { return ZSSmbs_strcmp(a.c_str(), b.c_str()) < 0; });
    for (size_t i = 0; i < words.size(); i++) {
        for (size_t j = 0; j < words.size(); j++) {
            int want = sign(ZSSmbs_strcmp(words[i].c_str(), words[j].c_str()));
            // Accepts a tie or the sign that the positions demand. For i=1, j=4 the right side is
            // -1 when `want` is nonzero and 0 when it is 0, so -1 and 0 pass and 1 fails. Checking
            // all pairs in both directions also catches an inconsistent comparison that the sort
            // alone would not reveal.
            ASSERT_EQ(want, sign(i < j ? -1 : (i > j ? 1 : 0)) * (want != 0)) << i << " " << j;
            EXPECT_EQ(xfrm_cmp(words[i], words[j]), want) << i << " " << j;
            EXPECT_EQ(byte_key_cmp(words[i], words[j]), want) << i << " " << j;
        }
    }
    EXPECT_TRUE(reports().texts.empty()) << reports().all();
}

INSTANTIATE_TEST_SUITE_P(
    Locales, SortedWords,
    ::testing::Values(
        WordList{nullptr, "ISO-8859-1",
                 {"Apfel", "apfel", "Äpfel", "Zebra", "zebra", "école", "Ecole", "Straße", "Strasse", "naïve",
                  "naive", "Ödem", "Oel", "über", "Ueber", "ÿ", "abc", "ab", "a", "B", "b"}},
        WordList{"de_DE", "ISO-8859-1", {"Apfel", "apfel", "Äpfel", "Zebra", "école", "Ecole", "Straße", "ab", "a"}},
        WordList{"el_GR", "ISO-8859-7",
                 {"αλφα", "Αλφα", "βήτα", "γάμμα", "ωμέγα", "Ωμέγα", "abc", "ABC", "δέλτα", "α", "αλ"}},
        WordList{"ja_JP", "EUC-JP",
                 {"あい", "あいう", "アイ", "漢字", "日本", "ｱｲ", "abc", "ABC", "東京", "あ", "Ａ", "ａｂ"}}));

// ------------------------------------------------------------- weights

TEST_F(Collate, WeightsOfTheThreeKinds) {
    use(nullptr);
    EXPECT_EQ(ZSSwc_weight(0x9B054142), 0x9B054142u);   // after every one-byte character
    // Compared with iso_weight instead of a fixed number, because the sort table is process-wide
    // and changes with the locale's table file.
    EXPECT_EQ(ZSSwc_weight('A'), uint32_t(iso_weight('A')));
    EXPECT_EQ(ZSSwc_weight(0x9B9C9D41), uint32_t(iso_weight(' ')));

    use("ja_JP");
    ZssWideChar a_hira = ZSSextwc2zsswc_id(0xA4A2, 2);
    // Native bytes are left-aligned in the 32-bit weight: 0xA4A2 gives 0xA4A20000 and 0x41 gives
    // 0x41000000. Integer order is thus the byte order of the native text, whatever the character
    // lengths.
    EXPECT_EQ(ZSSwc_weight(a_hira), 0xA4A20000u);
    EXPECT_EQ(ZSSwc_weight('A'), 0x41000000u);
    EXPECT_EQ(ZSSwc_charcmp('A', a_hira), -1);
    EXPECT_EQ(ZSSwc_charcmp(a_hira, a_hira), 0);

    use("el_GR");
    ZssWideChar alpha = ZSSextwc2zsswc_id(0xE1, 1);
    EXPECT_EQ(ZSSwc_weight(alpha), uint32_t(iso_weight(0xE1)));
}

// A character without native form weighs its own value: it no longer ends
// the string, so different strings do not compare equal.
TEST_F(Collate, CharacterWithoutNativeFormIsNotTheEnd) {
    use("ja_JP");
    EXPECT_NE(ZSSmbs_strcmp("A\xe9", "A\xe8"), 0);
    // The literal is split because a hex escape takes every hex digit that follows; joined,
    // "\xe9B" would be read as a single escape.
    EXPECT_GT(ZSSmbs_strcmp("A\xe9" "B", "A"), 0);
    EXPECT_NE(ZSSmbs_Strcmp("A\xe9", "A\xe8", 2, 2), 0);
}

// ---------------------------------------------------------- comparisons

TEST_F(Collate, BoundedComparisons) {
    struct Case {
        const char *s1, *s2;
        int len1, len2;
        int Strcmp, strcmp_len;
    };
    const Case cases[] = {
        {"AB", "ABC", 2, 3, -1, -1},
        {"AB", "AB", 2, 5, 0, -1},   // the second ends at its terminator / is longer
        {"ABC", "AB", 3, 2, 1, 1},
        {"AB", "AC", 2, 2, -1, -1},
        {"AB", "AB", 1, 1, 0, 0},
        {"", "", 0, 0, 0, 0},
    };
    // The cast gives the list one element type; a bare nullptr beside string literals would not
    // let it be deduced.
    for (const char *name : {(const char *)nullptr, "ja_JP", "el_GR"}) {
        use(name);
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(name ? name : "default") + ": " + c.s1 + "/" + c.s2);
            EXPECT_EQ(sign(ZSSmbs_Strcmp(c.s1, c.s2, c.len1, c.len2)), c.Strcmp);
            EXPECT_EQ(sign(ZSSmbs_strcmp_len(c.s1, c.s2, c.len1, c.len2)), c.strcmp_len);
        }
        EXPECT_EQ(ZSSmbs_strncmp("ABX", "ABY", 2), 0);
        EXPECT_LT(ZSSmbs_strncmp("ABX", "ABY", 3), 0);
        // The shorter side counts as filled with blanks, so "AB" equals "AB  ", while in "AB a"
        // the 'a' is weighed against a blank and wins.
        EXPECT_EQ(ZSSmbs_strcmp_with_padding("AB", 2, "AB  ", 4), 0);
        EXPECT_EQ(ZSSmbs_strcmp_with_padding("AB", 2, "AB a", 4), -1);
        EXPECT_EQ(ZSSmbs_strcmp_with_padding("AC", 2, "AB", 2), 1);
        // The result has the opposite sense of the comparisons above: 1 means equal, 0 different.
        EXPECT_EQ(ZSSmbs_strequal_with_padding("AB", 2, "AB\x20x", 4), 0);
        EXPECT_EQ(ZSSmbs_strequal_with_padding("AB  ", 4, "AB", 2), 1);
    }
}

TEST_F(Collate, CutFourByteCharacterCountsAsEnd) {
    use("ja_JP");
    // Only two of the four bytes that 0x9B announces are present, so the text compares like "A"
    // alone, below "AB", and the cut is reported.
    std::string cut = std::string("A") + "\x9b\x0c";
    EXPECT_LT(ZSSmbs_strcmp(cut.c_str(), "AB"), 0);
    EXPECT_TRUE(reports().has("Incomplete multibyte character"));
}

// The single-byte route compares whole strings, not a prefix.
TEST_F(Collate, LongStringsCompareWhole) {
    use("el_GR");
    std::string a(5000, 'a'), b(5000, 'a');
    // The only difference lies at index 4000, so a comparison working on a shorter prefix would
    // return 0.
    b[4000] = 'b';
    EXPECT_LT(ZSSmbs_strcmp(a.c_str(), b.c_str()), 0);
    EXPECT_LT(ZSSmbs_Strcmp(a.c_str(), b.c_str(), 5000, 5000), 0);
    EXPECT_LT(ZSSmbs_strcmp_len(a.c_str(), b.c_str(), 5000, 5000), 0);
}

// ------------------------------------------------------------------ keys

TEST_F(Collate, KeysRoomsAndPadding) {
    use(nullptr);
    char key[4];
    ASSERT_EQ(ZSSmbs_n2weights_n_nonull("A", key, 1, 4), 0);
    const char pad = char(iso_weight(' '));
    EXPECT_EQ(std::string(key, 4), (std::string(1, char(iso_weight('A'))) + pad + pad + pad));
    // A four-byte character in a key of one byte left.
    EXPECT_EQ(ZSSmbs_n2weights_n_nonull("ABC\x9b\x05\x41\x42", key, 7, 4), -1);
    EXPECT_TRUE(reports().has("Target string (4) not big enough (source 7)"));
    // A cut character gives -2, distinct from the -1 for a key without enough room.
    EXPECT_EQ(ZSSmbs_n2weights_n_nonull("A\x9b\x05", key, 3, 4), -2);
    EXPECT_TRUE(reports().has("Incomplete multibyte string detected"));
    // Room used up exactly: the rest of the text is no part of the key.
    EXPECT_EQ(ZSSmbs_n2weights_n_nonull("ABCDEF", key, 6, 4), 0);

    // The limit of 2 does not count the closing 0, so the array needs a third element; the third
    // character of "ABC" is dropped.
    uint32_t keys[3];
    EXPECT_EQ(ZSSzss_xfrm("ABC", 3, keys, 2), 2);
    EXPECT_EQ(keys[2], 0u);

    // The pad byte follows the locale in force.
    use("ja_JP");
    // These keys carry no terminator, so the strings below are built with an explicit length.
    char jkey[3];
    ASSERT_EQ(ZSSmbs_n2weights_n_nonull("A\x8b", jkey, 2, 3), 0);
    EXPECT_EQ(std::string(jkey, 3), "A  ");   // format codes give no bytes
    char plain[3];
    ASSERT_EQ(ZSSmbs_n2weights_n_nonull("A", plain, 1, 3), 0);
    EXPECT_EQ(std::string(plain, 3), std::string(jkey, 3));
    std::string hira = zss4(ZSSextwc2zsswc_id(0xA4A2, 2));
    char hkey[4];
    ASSERT_EQ(ZSSmbs_n2weights_n_nonull(hira.c_str(), hkey, 4, 4), 0);
    // Four bytes of ZSS text shrink to the two native bytes, and blanks fill the rest.
    EXPECT_EQ(std::string(hkey, 4), "\xa4\xa2  ");
}

}  // namespace
