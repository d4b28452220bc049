// Character-set lookups and character information: the allocation
// arithmetic, the searches by native, ZSS and intrinsic code over a table
// loaded from a compiled file (ISO-8859-1, ISO-8859-7 and EUC-JP), the
// set-of-a-ZSS-code cache, the set queries and the character-information
// records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/tests/charset_data.h"
#include "lib/yy_1/yy.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_cfile.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_locale.h"
#include "tests/support/vse_root.h"

using namespace charset_test;

namespace {

// Messages caught by record while it is installed as the error handler. Tests that count them
// clear the list first, since earlier calls may have added some.
std::vector<std::string> reports;
void record(int, const char *text) { reports.push_back(text); }

// Positions of the sets in the loaded table, used directly as indexes into zss->sets.
enum { LATIN1 = 0, GREEK = 1, EUCJP = 2 };

// The three sets of the test data, written and read back; the current set
// is chosen per test.
class Charsets : public ::testing::Test {
protected:
    void SetUp() override {
        set_vse(root.root().c_str());
        // The globals are saved before the first assertion, because TearDown also runs after a
        // failed SetUp and writes these values back.
        saved_locale = locale;
        saved_iso = is_iso88591;
        MemoryTable mem(read_descriptions());
        // The table goes through a file on purpose, so the lookups run on what the reader builds
        // and not on the structures in memory.
        ASSERT_TRUE(write_table(mem.table(), root.path(compiled_name())));
        ASSERT_EQ(ZSSread_compiled_data(compiled_name().c_str(), 0, 0), 0);
        reports.clear();
        // Installed only after loading, so reports holds nothing from the reader.
        zss_set_error_handler(record);
        use(LATIN1);
    }
    void TearDown() override {
        zss_set_error_handler(nullptr);
        locale = saved_locale;
        is_iso88591 = saved_iso;
    }
    // curset and the locale's set number have to change together, since some lookups take the set
    // from one and some from the other. The ISO-8859-1 shortcut is switched off, as it would
    // bypass the table.
    void use(int n) {
        curset = zss->sets[n];
        locale.charset_number = n;
        is_iso88591 = 0;
    }
    vse_test::VseRoot root;
    TableGuard guard;
    ZssLocale saved_locale;
    int saved_iso;
};

}  // namespace

// Follows one code through every conversion: 0xB1 - 0x80 gives the intrinsic 0x31, adding the
// store value gives 0x9B0A0031, and the way back removes the store value and adds 0x80 again.
TEST(ZssArithmetic, OffsetRangeMapsBothWays) {
    ZssAllocation a{};
    a.first = 0xA1;
    a.last = 0xDF;
    a.in_kind = ZSS_CONV_SUB;
    a.in_operand = 0x80;
    a.out_kind = ZSS_CONV_ADD;
    a.out_operand = 0x80;
    a.store = 0x9B0A0000;
    EXPECT_EQ(calc_ext_intrinsic(0xB1, &a), 0x31u);
    EXPECT_EQ(calc_in(0xB1, &a), 0x9B0A0031u);
    EXPECT_EQ(calc_zss_intrinsic(0x9B0A0031, &a), 0x31u);
    EXPECT_EQ(calc_zss_from_intrinsic(0x31, &a), 0x9B0A0031u);
    EXPECT_EQ(calc_out(0x9B0A0031, &a), 0xB1u);

    struct Case { uint8_t kind; uint32_t operand, in, want; };
    // Arithmetic is on 32 bits: 0xFFFFFFF8 + 0x10 leaves 8, and 0xC1 & 0x7F leaves 0x41.
    const Case cases[] = {
        {ZSS_CONV_NONE, 7, 0x41, 0x41}, {ZSS_CONV_SUB, 1, 0, 0xFFFFFFFF},   // wraps around
        {ZSS_CONV_ADD, 0x10, 0xFFFFFFF8, 8}, {ZSS_CONV_AND, 0x7F, 0xC1, 0x41},
        {ZSS_CONV_OR, 0x80, 0x41, 0xC1}, {9, 5, 0x41, 0x41},                // unknown kind: itself
    };
    for (const Case &c : cases) {
        ZssAllocation k{};
        // Both directions get the same operation, so this checks the operation itself and not a
        // round trip. The store value stays 0 and does not affect calc_out.
        k.in_kind = k.out_kind = c.kind;
        k.in_operand = k.out_operand = c.operand;
        EXPECT_EQ(calc_ext_intrinsic(c.in, &k), c.want) << int(c.kind);
        EXPECT_EQ(calc_out(c.in, &k), c.want) << int(c.kind);
    }
}

// For 0xA4A2 the bytes are 164 and 162, so the code becomes (164 - 161) * 94 + (162 - 161) = 283.
// Backwards, 283 / 94 is 3 with remainder 1, which gives 164 and 162 again.
TEST(ZssArithmetic, ExpressionKindEvaluatesWithTheCode) {
    ZssAllocation a{};
    a.in_kind = a.out_kind = ZSS_CONV_EXPR;
    a.in_compiled = yy_expr_compile("(int($$/256)-161)*94+$$\\256-161", ZSSmalloc);   // \\ is the remainder
    a.out_compiled = yy_expr_compile("(int($$/94)+161)*256+$$\\94+161", ZSSmalloc);
    a.store = 0x9B0C0000;
    EXPECT_EQ(calc_ext_intrinsic(0xA4A2, &a), 3u * 94 + 1);
    EXPECT_EQ(calc_in(0xA4A2, &a), 0x9B0C0000u + 3 * 94 + 1);
    EXPECT_EQ(calc_out(0x9B0C0000u + 3 * 94 + 1, &a), 0xA4A2u);
}

// Uses the table that needs no file, so it does without the fixture and sets zss and curset
// itself.
TEST(ZssBuiltin, OneSetOfLatin1) {
    TableGuard guard;
    zss = ZSSbuiltin_table();
    curset = zss->sets[0];
    EXPECT_EQ(ZSSget_nsets(), 1);
    EXPECT_EQ(zss_find_set("ISO88591"), 0);
    EXPECT_EQ(zss_find_set("iso88591"), -1);   // names match exactly
    EXPECT_EQ(zss_find_set(nullptr), -1);
    ZssAllocation *a = zss_find_in_range(0x41);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a, &zss->sets[0]->allocations[0]);
    // Code 0 belongs to no allocation, although 0xFF does; 0x100 is the first code past the end.
    EXPECT_EQ(zss_find_in_range(0), nullptr);
    EXPECT_EQ(zss_find_in_range(0x100), nullptr);
    EXPECT_EQ(zss_find_out_range(0xFF), a);
    EXPECT_STREQ(ZSSget_setinfo(0)->description, "default charset");
    EXPECT_EQ(ZSSget_setinfo(-1), nullptr);
    EXPECT_EQ(ZSSget_setinfo(1), nullptr);
}

// Each row is taken from native to ZSS code and back, then found again from its intrinsic code and
// set number. The Greek alpha shows the pattern: 0xE1 - 0x80 is 0x61, which reappears in the low
// byte of 0x9B070161.
TEST_F(Charsets, LookupsByNativeZssAndIntrinsicCode) {
    struct Case {
        int set;
        uint32_t native, zss, intrinsic;
        int setno;
    };
    const Case cases[] = {
        {LATIN1, 0x41, 0x41, 0x41, 1},
        {LATIN1, 0xE9, 0xE9, 0xE9, 1},
        {GREEK, 0x41, 0x41, 0x41, 1},
        {GREEK, 0xA3, 0xA3, 0xA3, 1},                // the pound sign is Latin-1's
        {GREEK, 0xE1, 0x9B070161, 0x61, 2},          // alpha
        {GREEK, 0xA4, 0x9B070124, 0x24, 2},          // euro sign
        {EUCJP, 0x41, 0x41, 0x41, 1},
        {EUCJP, 0x8EB1, 0x9B0A01B1, 0xB1, 2},        // half-width kana, by expression
        {EUCJP, 0xA4A2, 0x9B0C2422, 0x2422, 3},   // hiragana a: its JIS code
        {EUCJP, 0xF4A6, 0x9B0C7426, 0x7426, 3},   // last cell of the set
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.set << " " << std::hex << c.native);
        use(c.set);
        ZssAllocation *a = zss_find_in_range(c.native);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(zss_find_in_range_id(c.set, c.native), a);
        EXPECT_EQ(calc_in(c.native, a), c.zss);
        EXPECT_EQ(calc_ext_intrinsic(c.native, a), c.intrinsic);
        EXPECT_EQ(a->setno, c.setno);
        EXPECT_EQ(zss_find_out_range(c.zss), a);
        EXPECT_EQ(zss_find_out_range_id(c.set, c.zss), a);
        EXPECT_EQ(calc_out(c.zss, a), c.native);
        EXPECT_EQ(zss_find_i_range(c.intrinsic, c.setno), a);
        EXPECT_EQ(ZSSchval2zsswc(c.intrinsic, c.setno), c.zss);
        char out[4];
        int n = ZSSchval2zssmb(c.intrinsic, c.setno, out);
        // Codes below 256 take one byte and the others four. Four bytes fill out completely
        // without a terminator, which is why the next line builds a string from the length.
        ASSERT_EQ(n, c.zss < 256 ? 1 : 4);
        EXPECT_EQ(ZSSmbs2wc(std::string(out, n).c_str()), c.zss);
    }
    // Successful lookups must not report anything.
    EXPECT_TRUE(reports.empty());
}

TEST_F(Charsets, MissesAndBadSetNumbers) {
    use(GREEK);
    EXPECT_EQ(zss_find_in_range(0xAE), nullptr);   // not a character of ISO-8859-7
    EXPECT_EQ(zss_find_in_range(0xFF), nullptr);
    // The search by set number ignores the current set: 0xFF is missing in Greek but found in
    // Latin-1.
    EXPECT_EQ(zss_find_in_range_id(LATIN1, 0xFF), &zss->sets[LATIN1]->allocations[0]);
    EXPECT_EQ(zss_find_out_range(0x9B070100 + 0xAE - 0x80), nullptr);
    EXPECT_EQ(zss_find_i_range(0xA1, 1), nullptr);  // 0xA1 is in font 2 only
    // The same character as 0xA1 above, now asked for by its intrinsic code: 0xA1 - 0x80 = 0x21.
    EXPECT_NE(zss_find_i_range(0x21, 2), nullptr);
    // -1 and 3 lie just outside the valid numbers 0 to 2. 256 would become the valid 0 if it were
    // cut to one byte.
    for (int n : {-1, 3, 255, 256}) {
        EXPECT_EQ(zss_find_in_range_id(n, 0x41), nullptr) << n;
        EXPECT_EQ(zss_find_out_range_id(n, 0x41), nullptr) << n;
    }
    EXPECT_EQ(ZSSget_setinfo(ZSSget_nsets()), nullptr);
    EXPECT_EQ(zss_find_set("EUCJP"), EUCJP);
    // A mere prefix of a name does not match.
    EXPECT_EQ(zss_find_set("EUC"), -1);
}

// Every search of every set agrees with a plain scan of the allocations, for
// every code of every range and the codes just outside them.
TEST_F(Charsets, BinarySearchesAgreeWithAScan) {
    for (int n = 0; n < ZSSget_nsets(); n++) {
        ZssCharacterSet *s = ZSSget_setinfo(n);
        use(n);
        // The reference answer: a linear scan that does not depend on the allocations being
        // sorted.
        auto scan_native = [&](uint32_t c) -> ZssAllocation * {
            for (int i = 0; i < s->allocation_count; i++)
                if (c >= s->allocations[i].first && c <= s->allocations[i].last) return &s->allocations[i];
            return nullptr;
        };
        auto scan_zss = [&](uint32_t z) -> ZssAllocation * {
            for (int i = 0; i < s->allocation_count; i++)
                if (z >= s->allocations[i].zss_first && z <= s->allocations[i].zss_last)
                    return &s->allocations[i];
            return nullptr;
        };
        for (int i = 0; i < s->allocation_count; i++) {
            const ZssAllocation &a = s->allocations[i];
            // Runs from one below the range to one above it. The test is != because for a range
            // starting at 0 the first value wraps to 0xFFFFFFFF, and a < comparison would end the
            // loop at once.
            for (uint32_t c = a.first - 1; c != a.last + 2; c++) {
                ASSERT_EQ(zss_find_in_range(c), scan_native(c)) << n << " " << c;
                ZssAllocation *h = scan_native(c);
                // A code outside every range has no ZSS code to check further.
                if (!h) continue;
                uint32_t z = calc_in(c, h);
                ASSERT_EQ(zss_find_out_range(z), h);
                ASSERT_EQ(calc_out(z, h), c);
                // The set number is needed here, because equal intrinsic codes can occur in
                // different fonts of one character set.
                ASSERT_EQ(zss_find_i_range(calc_zss_intrinsic(z, h), h->setno), h);
            }
            // A neighbouring code may belong to another allocation, so it is compared with the
            // scan instead of with null.
            for (uint32_t z : {a.zss_first - 1, a.zss_last + 1})
                ASSERT_EQ(zss_find_out_range(z), scan_zss(z));
        }
    }
}

TEST_F(Charsets, SetOfAZssCodeAcrossSets) {
    use(LATIN1);
    ZssCharacterSet *set = nullptr;
    ZssAllocation *alloc = nullptr;
    // 0x41 is held by all three sets, so the answer depends on which one is asked first.
    EXPECT_EQ(zss_find_zss(0x41, &set, &alloc), LATIN1);   // the locale's set first
    EXPECT_EQ(set, zss->sets[LATIN1]);
    EXPECT_EQ(zss_find_zss(0x9B070161, &set, &alloc), GREEK);
    EXPECT_EQ(set, zss->sets[GREEK]);
    EXPECT_EQ(calc_out(0x9B070161, alloc), 0xE1u);
    EXPECT_EQ(zss_find_zss(0x9B070162, &set, &alloc), GREEK);   // from the cache
    EXPECT_EQ(zss_find_zss(0x9B0A01B1, &set, &alloc), EUCJP);
    EXPECT_EQ(ZSSget_charinfo(0x9B0C2422), EUCJP);
    // When no set has the code, both outputs are set to null, so nothing of the previous hit
    // remains in them.
    EXPECT_EQ(zss_find_zss(0x9B990000, &set, &alloc), -1);
    EXPECT_EQ(set, nullptr);
    EXPECT_EQ(alloc, nullptr);
    // Callers that want only the set number may pass null for both outputs.
    EXPECT_EQ(zss_find_zss(0x9B070161, nullptr, nullptr), GREEK);

    // A table swapped in later is searched, not the cached record of the old one.
    TableGuard inner;
    zss = ZSSbuiltin_table();
    curset = zss->sets[0];
    locale.charset_number = 0;
    // This code was found a moment ago in the loaded table; the built-in one has just Latin-1.
    EXPECT_EQ(zss_find_zss(0x9B070161, &set, &alloc), -1);
    EXPECT_EQ(zss_find_zss(0x41, &set, &alloc), 0);
    EXPECT_EQ(set, ZSSbuiltin_table()->sets[0]);
}

namespace {
// Arguments of each callback call: first and last native code, then first and last ZSS code.
std::vector<std::vector<uint32_t>> calls;
// The return value steers the enumeration: 0 ends it after this call, 1 asks for the next
// allocation.
int stop_at_once(uint32_t a, uint32_t b, ZssWideChar c, ZssWideChar d) {
    calls.push_back({a, b, c, d});
    return 0;
}
int go_on(uint32_t a, uint32_t b, ZssWideChar c, ZssWideChar d) {
    calls.push_back({a, b, c, d});
    return 1;
}
}  // namespace

TEST_F(Charsets, EnumeratesAllocationsInArrayOrder) {
    use(GREEK);
    calls.clear();
    ZSSenum_charset(stop_at_once);
    EXPECT_EQ(calls.size(), 1u);
    calls.clear();
    ZSSenum_charset(go_on);
    ZssCharacterSet *s = zss->sets[GREEK];
    ASSERT_EQ(calls.size(), size_t(s->allocation_count));
    // The second Greek allocation, where 0xA1 - 0x80 = 0x21 shows up in the low byte of the ZSS
    // code.
    EXPECT_EQ(calls[1], (std::vector<uint32_t>{0xA1, 0xA2, 0x9B070121, 0x9B070122}));
    calls.clear();
    ZSSenum_charset_n(EUCJP, go_on);
    EXPECT_EQ(calls.size(), size_t(zss->sets[EUCJP]->allocation_count));
    calls.clear();
    // Unknown set numbers are ignored without a single call.
    ZSSenum_charset_n(7, go_on);
    ZSSenum_charset_n(-1, go_on);
    EXPECT_TRUE(calls.empty());
}

TEST_F(Charsets, CharacterInformationOfZssCodes) {
    use(EUCJP);
    ZssCharInfo info{};
    ASSERT_EQ(ZSSzsswc_charinfo(&info, 0x41), 0);
    EXPECT_EQ(info.setno, 1);
    EXPECT_EQ(info.intrinsic_bytes, 1);
    EXPECT_EQ(info.intrinsic, 0x41u);
    EXPECT_EQ(info.native, 0x41u);
    ASSERT_EQ(ZSSzsswc_charinfo(&info, 0x9B0C2422), 0);
    EXPECT_EQ(info.setno, 3);
    EXPECT_EQ(info.intrinsic_bytes, 2);
    EXPECT_EQ(info.intrinsic, 0x2422u);
    EXPECT_EQ(info.native, 0xA4A2u);
    ASSERT_EQ(ZSSzssmb_charinfo(&info, "\x9b\x0c\x24"), -1);   // cut short: no character
    // The casts are needed because a value such as 0x9B in braces would be a narrowing conversion
    // where char is signed.
    const char hira[] = {char(0x9B), char(0x0C), char(0x24), char(0x22), 0};
    ASSERT_EQ(ZSSzssmb_charinfo(&info, hira), 0);
    EXPECT_EQ(info.native, 0xA4A2u);
    ASSERT_EQ(ZSSzsswc_charinfo(&info, 0x9B9C9D07), 0);   // a placeholder is a space
    EXPECT_EQ(info.setno, 1);
    EXPECT_EQ(info.intrinsic, 0x20u);
    EXPECT_EQ(info.native, 0x20u);
    reports.clear();
    // The 7s are markers: if they are still there after the failed call, the record was not
    // written.
    ZssCharInfo untouched{7, 7, 7, 7};
    EXPECT_EQ(ZSSzsswc_charinfo(&untouched, 0x9B070161), -1);   // Greek: not in this set
    EXPECT_EQ(untouched.setno, 7);
    EXPECT_EQ(untouched.native, 7u);
    // Exactly one message for the one failing call since the list was cleared.
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Can't convert ZSS character 0x9b070161"), std::string::npos) << reports[0];
}

TEST_F(Charsets, CharacterInformationOfNativeCodes) {
    use(EUCJP);
    ZssCharInfo info{};
    ASSERT_EQ(ZSSextwc_charinfo(&info, 0x8EB1), 0);
    EXPECT_EQ(info.setno, 2);
    EXPECT_EQ(info.intrinsic, 0xB1u);
    EXPECT_EQ(info.native, 0x8EB1u);
    // The literal is split because A is a hex digit and would otherwise join the escape before it.
    // The extra character shows that only the first one is read.
    ASSERT_EQ(ZSSextmb_charinfo(&info, "\xa4\xa2" "A"), 0);
    EXPECT_EQ(info.native, 0xA4A2u);
    EXPECT_EQ(info.intrinsic, 0x2422u);
    ASSERT_EQ(ZSSextmb_charinfo(&info, "A"), 0);
    EXPECT_EQ(info.native, 0x41u);

    reports.clear();
    EXPECT_EQ(ZSSextwc_charinfo(&info, 0xA9A1), -1);   // row 9 is empty in JIS X 0208
    // Unlike the lookup by ZSS code, a failure here does fill the record: it describes a space in
    // set 1 but keeps the native code that was asked for.
    EXPECT_EQ(info.setno, 1);
    EXPECT_EQ(info.intrinsic, 0x20u);
    EXPECT_EQ(info.native, 0xA9A1u);
    EXPECT_EQ(ZSSextmb_charinfo(&info, "\xa9\xa1"), -1);
    // From a byte string the failure record differs in one point: the native code is the space
    // too.
    EXPECT_EQ(info.native, 0x20u);
    EXPECT_GE(reports.size(), 2u);   // the recogniser may report the bytes as well

    is_iso88591 = 1;   // an ISO-8859-1 locale takes every byte as it is
    ASSERT_EQ(ZSSextwc_charinfo(&info, 0xE9), 0);
    EXPECT_EQ(info.intrinsic, 0xE9u);
    ASSERT_EQ(ZSSextmb_charinfo(&info, "\xa9\xa1"), 0);
    // With the flag on, only the first of the two bytes is taken, as a character of its own.
    EXPECT_EQ(info.native, 0xA9u);
}

TEST_F(Charsets, IntrinsicCodesWithoutAllocation) {
    use(GREEK);
    EXPECT_EQ(ZSSchval2zsswc(0x85, 9), 0x85u);   // line-drawing and format codes are themselves
    reports.clear();
    // Intrinsic 0x2E in set 2 would be native 0x2E + 0x80 = 0xAE, which the Greek set leaves out.
    EXPECT_EQ(ZSSchval2zsswc(0x2E, 2), ZssWideChar(-1));   // 0xAE is no Greek character
    char out[4] = {};
    EXPECT_EQ(ZSSchval2zssmb(0x2E, 2, out), -1);
    // One message from each of the two failing calls above.
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_NE(reports[0].find("Can't convert intrinsic character 0x2e (set 2)"), std::string::npos)
        << reports[0];
    is_iso88591 = 1;
    // The set number no longer matters once the flag is on; 5 does not exist in the table.
    EXPECT_EQ(ZSSchval2zsswc(0xE9, 5), 0xE9u);
}

// The multibyte set holds exactly the characters iconv(3) knows in the parts
// the test data describes, and each converts to ZSS and back.
TEST_F(Charsets, MultibyteSetAgreesWithIconv) {
    use(EUCJP);
    // Candidates with their lengths: 128 single bytes, 63 kana codes and 94 * 94 = 8836 two-byte
    // codes, 9027 in all.
    std::vector<std::pair<uint32_t, int>> codes;
    for (uint32_t c = 0; c < 0x80; c++) codes.push_back({c, 1});
    for (uint32_t c = 0x8EA1; c <= 0x8EDF; c++) codes.push_back({c, 2});
    for (uint32_t hi = 0xA1; hi <= 0xFE; hi++)
        for (uint32_t lo = 0xA1; lo <= 0xFE; lo++) codes.push_back({hi << 8 | lo, 2});
    int held = 0;
    for (auto [c, bytes] : codes) {
        SCOPED_TRACE(testing::Message() << std::hex << c);
        bool known = iconv_unicode("EUC-JP", native_bytes(c, bytes)).has_value();
        ZssAllocation *a = zss_find_in_range(c);
        // Checks both directions at once: no known character may be missing, and no unknown one
        // may be held.
        ASSERT_EQ(a != nullptr, known);
        if (!a) continue;
        held++;
        ASSERT_EQ(a->bytes, bytes);
        uint32_t z = calc_in(c, a);
        ASSERT_EQ(zss_find_out_range(z), a);
        ASSERT_EQ(calc_out(z, a), c);
        // Code 0 would be the terminator of the string itself, so it cannot make the multibyte
        // round trip; ZSS_LEAD is left out as well.
        if (z && z != ZSS_LEAD) {
            char mb[8] = {};
            ZSSwc2mbs(mb, z);
            ASSERT_EQ(ZSSmbs2wc(mb), z);
        }
    }
    // Guards against an empty success: if iconv and the table both knew nothing, every comparison
    // above would still agree.
    EXPECT_GT(held, 6000);
}
