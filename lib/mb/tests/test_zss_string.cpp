// ZSS strings: four-byte characters stay whole through decoding, lengths,
// copies, searches, indexing and case, and no scan reads past the end of a
// string or a count.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/mb/iso8859.h"
#include "lib/mb/tests/guarded_text.h"
#include "lib/mb/zss.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_locale.h"

// The four-byte character 0x9B054142 and a second one, 0x9B414243.
#define F4 "\x9B\x05\x41\x42"
// Both macros are string literals, so they join with their neighbours: "A" F4 "C" is six bytes.
// Keeping the parts as separate literals also matters because a hex escape would otherwise swallow
// a following hex digit such as C.
#define G4 "\x9B\x41\x42\x43"

namespace {

// Lives at namespace scope because the handler is a plain function with no access to a fixture
// object. The handler ignores its arguments and stores zss_errno as it stands at the moment of the
// call.
std::vector<int> reported;
void record(int, const char *) { reported.push_back(zss_errno); }

// Records reports instead of printing them.
class Zss : public ::testing::Test {
protected:
    void SetUp() override {
        // The list outlives each fixture object, so it is emptied here before a test can add to
        // it.
        reported.clear();
        zss_set_error_handler(record);
    }
    void TearDown() override { zss_set_error_handler(nullptr); }
};

// Takes an explicit length because encoded characters may carry no terminator.
std::string bytes(const char *s, size_t n) { return std::string(s, n); }

}  // namespace

// ------------------------------------------------------------------ lengths

TEST_F(Zss, LengthCountsCharactersAndKeepsFourByteCharactersWhole) {
    // n counts bytes and want counts characters. An error of -1 means that nothing may be
    // reported; other values must be the one and only report.
    struct Case { std::string text; int n; int want; int error; };
    const Case cases[] = {
        {"", 32767, 0, -1},
        {"abc", 32767, 3, -1},
        {"A" F4 "C", 32767, 3, -1},
        {"A" F4 "C", 5, 2, -1},            // the count ends right behind F4
        {"A" F4 "C", 4, 1, 39},            // the count ends inside F4
        {"A" F4 "C", 2, 1, 39},
        {F4 G4, 8, 2, -1},
        {F4 G4, 7, 1, 39},
        {"AB", 1, 1, -1},
    };
    for (const Case &c : cases) {
        // Without this, the 39 from one row would still be in the list when the next row is
        // checked.
        reported.clear();
        EXPECT_EQ(ZSSmblen_n(c.text.c_str(), c.n), c.want) << c.text << " n=" << c.n;
        if (c.error < 0)
            EXPECT_TRUE(reported.empty());
        else
            EXPECT_EQ(reported, std::vector<int>{c.error});
    }
    EXPECT_EQ(ZSSmblen("A" F4 "C"), 3);
}

// A terminator inside a character gives -2, whereas a count that ends inside one, as in the test
// above, gives the number of complete characters and error 39.
TEST_F(Zss, StringEndingInsideFourByteCharacterIsAnErrorNotAReadPastItsEnd) {
    // Each text ends at a page boundary; a read past its terminator faults.
    for (std::string tail : {std::string("\x9B", 1), std::string("\x9B\x05", 2),
                             std::string("\x9B\x05\x41", 3)}) {
        // The terminator is added as content, so it becomes the last byte before the boundary. For
        // the longest tail the text is A, three bytes of a character and the terminator, one byte
        // short of a whole character.
        GuardedText text("A" + tail + std::string(1, '\0'));
        const char *s = text.data();
        reported.clear();
        EXPECT_EQ(ZSSmblen(s), -2);
        ZssWideChar w[8];
        EXPECT_EQ(ZSSmbs2wcs(w, s), -2);
        EXPECT_EQ(w[0], 0x41u);   // the complete characters are kept, terminated
        EXPECT_EQ(w[1], 0u);
        EXPECT_EQ(ZSSmbs2wcs_n(w, s, 5), -2);
        EXPECT_EQ(ZSSmbs_n2wcs_n(w, s, 100, 8), -2);
        // s + 1 is where the broken character starts, so the single-character calls meet it at
        // once.
        EXPECT_EQ(ZSSmbs2wc(s + 1), 0u);
        EXPECT_EQ(ZSSmbnext(s + 1), nullptr);
        // The tail shares up to three leading bytes with this character, and such a partial match
        // must not count as a hit.
        EXPECT_EQ(ZSSstrchr_ch(s, 0x9B054142), nullptr);
        EXPECT_EQ(ZSSmbseq(s, "A" F4), 0);
        // The length of 100 is far beyond the text, so the terminator ends the scan. Position 2
        // lies behind the broken character and gives -2, not the -1 used when a position does not
        // fit the length.
        EXPECT_EQ(ZSSmbs_index_off(s, 100, 2), -2);
        EXPECT_EQ(ZSSmbs_index_wc(s, 100, 1), 0u);
        EXPECT_EQ(ZSSmbs_index_mb(s, 100, 1), nullptr);
        char dst[16];
        EXPECT_EQ(ZSSprep_fmt(dst, s, 16, 1), -2);
        EXPECT_STREQ(dst, "A");
        EXPECT_FALSE(reported.empty());
    }
}

TEST_F(Zss, CountsNeverReadPastTheirBytes) {
    // A field of 4 bytes whose last three start a four-byte character, with
    // no terminator: every bounded operation stops at the field's end.
    GuardedText field("AB\x9B\x05");
    const char *s = field.data();
    // A and B are complete; the count cuts off the character that begins with 0x9B, so it is not
    // included.
    EXPECT_EQ(ZSSmblen_n(s, 4), 2);
    ZssWideChar w[8];
    EXPECT_EQ(ZSSmbs_n2wcs_n(w, s, 4, 8), 2);
    EXPECT_EQ(ZSSmbs_index_off(s, 4, 2), -1);
    EXPECT_EQ(ZSSmbs_index_wc(s, 4, 2), 0u);
    // Positions start at 0, so character 1 is B, which lies wholly before the cut character.
    EXPECT_EQ(ZSSmbs_index_mb(s, 4, 1), s + 1);
    EXPECT_EQ(ZSSisASCII(s, 2), 1);
    EXPECT_EQ(ZSSmbseq_n(s, "AB", 2), 1);
}

TEST_F(Zss, WideLengths) {
    const ZssWideChar w[] = {0x41, 0x9B054142, 0x43, 0};
    EXPECT_EQ(ZSSwclen(w), 3);
    // One byte for 0x41, four for the wide character and one for 0x43; the terminator is not
    // counted.
    EXPECT_EQ(ZSSwcs_bytes(w), 6);
    EXPECT_EQ(ZSSisASCII("abc" F4, 3), 1);
    EXPECT_EQ(ZSSisASCII("abc" F4, 4), 0);
    EXPECT_EQ(ZSSisASCII("ab\0\xff", 4), 1);   // stops at the terminator
}

// -------------------------------------------------------- decode and encode

TEST_F(Zss, DecodeAndEncodeRoundTrip) {
    const char *s = "\x41" F4 "\x43";
    ZssWideChar w[8];
    ASSERT_EQ(ZSSmbs2wcs(w, s), 3);
    EXPECT_EQ(w[0], 0x41u);
    EXPECT_EQ(w[1], 0x9B054142u);
    EXPECT_EQ(w[2], 0x43u);
    EXPECT_EQ(w[3], 0u);
    char back[16];
    EXPECT_EQ(ZSSwcs2mbs(back, w), 6);
    EXPECT_STREQ(back, s);
    EXPECT_EQ(ZSSmbs2wc(s + 1), 0x9B054142u);
    EXPECT_EQ(ZSSmbnext(s + 1), s + 5);
    // s + 6 is the terminator, and there is no next character to step to.
    EXPECT_EQ(ZSSmbnext(s + 6), nullptr);
    // The limit counts characters, not bytes: two of them take five bytes of s. The terminator
    // then replaces the 0x43 left in w[2] by the first decode.
    EXPECT_EQ(ZSSmbs2wcs_n(w, s, 2), 2);
    EXPECT_EQ(w[2], 0u);
    // Exactly large enough for one character. ZSSwc2mbs returns the byte count, which is the only
    // sign of the length, hence the comparison by length below.
    char one[4];
    EXPECT_EQ(ZSSwc2mbs(one, 0x41), 1);
    EXPECT_EQ(ZSSwc2mbs(one, 0x9B414243), 4);
    EXPECT_EQ(bytes(one, 4), bytes(G4, 4));
}

TEST_F(Zss, IncompleteCharacterReportsError40) {
    reported.clear();
    EXPECT_EQ(ZSSmbs2wc("\x9B\x05"), 0u);
    EXPECT_EQ(ZSSmbnext("\x9B\x05"), nullptr);
    // Each of the two calls reports once. The code for a character cut by its terminator is 40,
    // unlike the 39 for one cut by a count.
    EXPECT_EQ(reported, (std::vector<int>{40, 40}));
}

TEST_F(Zss, BoundedDecodeKeepsCharactersWhole) {
    // nbytes limits the source in bytes, while room limits the target in wide characters and
    // includes the terminator.
    struct Case { std::string text; int nbytes, room, want; std::vector<ZssWideChar> chars; };
    const Case cases[] = {
        {"abcde", 100, 3, 2, {'a', 'b'}},                 // room 3: two and the terminator
        {"a" F4 "b", 100, 8, 3, {'a', 0x9B054142, 'b'}},
        {"a" F4 "b", 4, 8, 1, {'a'}},                     // F4 does not fit the bytes
        {"a" F4 "b", 5, 8, 2, {'a', 0x9B054142}},
        {F4 "b", 100, 2, 1, {0x9B054142}},
        {"abc", 100, 1, 0, {}},
    };
    for (const Case &c : cases) {
        ZssWideChar w[16];
        // The filler differs from the characters and terminators written, so an untouched w[room]
        // still shows it. The array must stay larger than the largest room, here 8.
        for (ZssWideChar &x : w) x = 0xEEEE;
        EXPECT_EQ(ZSSmbs_n2wcs_n(w, c.text.c_str(), c.nbytes, c.room), c.want) << c.text;
        for (size_t i = 0; i < c.chars.size(); i++) EXPECT_EQ(w[i], c.chars[i]) << c.text;
        EXPECT_EQ(w[c.chars.size()], 0u) << c.text;
        EXPECT_EQ(w[c.room], 0xEEEEu) << "wrote past room: " << c.text;
    }
    ZssWideChar w[2];
    EXPECT_EQ(ZSSmbs_n2wcs_n(w, nullptr, 4, 2), 0);
    // With no room at all not even a terminator fits, so the result is -1 and not an empty string.
    EXPECT_EQ(ZSSmbs_n2wcs_n(w, "ab", 4, 0), -1);
}

TEST_F(Zss, BoundedEncodeAlwaysTerminatesInsideItsRoom) {
    const ZssWideChar w[] = {0x41, 0x9B054142, 0x43, 0};
    // room counts bytes with the terminator. A, the four-byte character and the terminator need 1
    // + 4 + 1 = 6, so rooms 4 and 5 both stop after A.
    struct Case { int n, room, want; std::string out; };
    const Case cases[] = {
        {32767, 4, 1, "A"},             // F4 would pass the room: not written
        {32767, 5, 1, "A"},             // 5 bytes would leave no terminator
        {32767, 6, 5, "A" F4},
        {32767, 7, 6, "A" F4 "C"},
        {32767, 1, 0, ""},
        {2, 100, 5, "A" F4},            // at most two characters
        {0, 100, 0, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, 'x', sizeof buf);
        // An n of 32767 stands for no character limit and picks the call that takes only a room;
        // other values go to the call with both limits.
        int got = c.n == 32767 ? ZSSwcs2mbs_n(buf, w, c.room) : ZSSwcs_n2mbs_n(buf, w, c.n, c.room);
        EXPECT_EQ(got, c.want) << "room " << c.room;
        EXPECT_EQ(std::string(buf), c.out) << "room " << c.room;
        // A room of 100 lies outside buf, so there is no filler byte to look at for those rows.
        if (c.room < int(sizeof buf)) {
            EXPECT_EQ(buf[c.room], 'x') << "wrote past room " << c.room;
        }
    }
    char buf[4];
    EXPECT_EQ(ZSSwcs2mbs_n(buf, w, 0), -1);
    EXPECT_EQ(ZSSwcs_n2mbs(buf, w, 1), 1);
    EXPECT_STREQ(buf, "A");
}

TEST_F(Zss, LongWideStringStaysInsideTheDefaultBound) {
    // 9000 characters would need 36000 bytes, more than the 32767 that apply when no room is
    // passed.
    std::vector<ZssWideChar> w(9000, 0x9B054142);
    w.push_back(0);
    std::vector<char> buf(32767 + 8, 'x');
    int n = ZSSwcs_n2mbs(buf.data(), w.data(), 9000);
    // 8191 * 4 = 32764. One more character would end at 32768, past the bound, so the last few
    // bytes are left unused.
    EXPECT_EQ(n, 32764);                  // 8191 whole characters
    EXPECT_EQ(buf[size_t(n)], '\0');
    // First byte behind the bound; the eight extra bytes of buf exist so that this can be checked
    // inside the allocation.
    EXPECT_EQ(buf[32767], 'x');
    EXPECT_EQ(ZSSmblen_n(buf.data(), n), 8191);
}

// ------------------------------------------------- equality, search, copies

TEST_F(Zss, EqualityComparesCharacters) {
    // A negative n picks the unbounded comparison. Otherwise n counts characters: in the x and y
    // rows the texts agree for two characters, which are five bytes, and differ at the third.
    struct Case { const char *a, *b; int n, want; };
    const Case cases[] = {
        {"a" F4, "a" F4, -1, 1}, {"a" F4, "a" G4, -1, 0}, {"a" F4, "a", -1, 0},
        {"", "", -1, 1},         {"a" F4 "x", "a" F4 "y", 2, 1}, {"a" F4 "x", "a" F4 "y", 3, 0},
        {"ab", "abc", 2, 1},     {"ab", "abc", 3, 0},
    };
    for (const Case &c : cases) {
        int got = c.n < 0 ? ZSSmbseq(c.a, c.b) : ZSSmbseq_n(c.a, c.b, c.n);
        EXPECT_EQ(got, c.want) << c.a << " / " << c.b << " n=" << c.n;
    }
    const ZssWideChar w1[] = {1, 0x9B054142, 0}, w2[] = {1, 0x9B054142, 0}, w3[] = {1, 0};
    EXPECT_EQ(ZSSwcseq(w1, w2), 1);
    EXPECT_EQ(ZSSwcseq(w1, w3), 0);
}

TEST_F(Zss, SearchFindsWholeCharactersOnly) {
    // 0x41 and 0x42 occur as bytes inside F4 but are no characters there.
    const char *s = "x" F4 "AB" G4;
    // Offsets are in bytes: x is at 0, F4 at 1 to 4, A at 5, B at 6 and G4 from 7. An offset of -1
    // means no hit, and searching for 0 gives that too, unlike strchr, which finds the terminator.
    struct Case { ZssWideChar c; int offset; };
    const Case cases[] = {
        {'x', 0}, {0x9B054142, 1}, {'A', 5}, {'B', 6}, {0x9B414243, 7},
        {0x05, -1}, {0x9B, -1}, {'C', -1}, {0, -1},
    };
    for (const Case &c : cases) {
        const char *hit = ZSSstrchr_ch(s, c.c);
        EXPECT_EQ(hit ? int(hit - s) : -1, c.offset) << std::hex << c.c;
    }
    // Only the first character of the second string is looked for; the rest of it plays no part.
    EXPECT_EQ(ZSSstrchr_mb(s, G4 "tail"), s + 7);
    EXPECT_EQ(ZSSstrchr_mb(s, "B"), s + 6);
    EXPECT_EQ(ZSSstrchr_mb(s, ""), nullptr);
    const ZssWideChar w[] = {'a', 0x9B054142, 'b', 0};
    EXPECT_EQ(ZSSstrchr_wc(w, 0x9B054142), w + 1);
    EXPECT_EQ(ZSSstrchr_wc(w, 0), nullptr);
    EXPECT_EQ(ZSSstrchr_wc(w, 'c'), nullptr);
}

TEST_F(Zss, WideCopiesAndFills) {
    const ZssWideChar w[] = {'a', 0x9B054142, 0};
    ZssWideChar d[6] = {9, 9, 9, 9, 9, 9};
    // The result points at the copied terminator, so a further copy can be appended there.
    EXPECT_EQ(ZSSwcscpy(d, w), d + 2);
    EXPECT_EQ(d[1], 0x9B054142u);
    EXPECT_EQ(d[2], 0u);
    ZssWideChar e[6] = {9, 9, 9, 9, 9, 9};
    EXPECT_EQ(ZSSwcscpy_n(e, w, 2), e + 2);   // no terminator met: behind the last
    EXPECT_EQ(e[2], 9u);
    EXPECT_EQ(ZSSwcscpy_n(e, w, 5), e + 2);   // stops after the terminator
    EXPECT_EQ(e[3], 9u);
    // The fill writes exactly three characters and no terminator. It overwrites the one at e[2],
    // so e must not be treated as a string afterwards.
    EXPECT_EQ(ZSSwcsset(e, 0x9B414243, 3), e);
    EXPECT_EQ(e[2], 0x9B414243u);
    EXPECT_EQ(e[3], 9u);
    ZssWideChar s[] = {'a', ' ', 0x9B054142, ' ', '\t', 0};
    ZSSwcsstrip(s);
    // The trailing blank and tab go, while the blank between the two characters stays.
    EXPECT_EQ(ZSSwclen(s), 3);
}

TEST_F(Zss, ReplicateFillsExactlyLenBytes) {
    // len counts bytes. Ten bytes hold two four-byte characters and two blanks; three bytes cannot
    // hold even one, so they are all blanks.
    struct Case { ZssWideChar c; int len; std::string want; };
    const Case cases[] = {
        {'-', 3, "---"},
        {0x9B054142, 10, F4 F4 "  "},
        {0x9B054142, 4, F4},
        {0x9B054142, 3, "   "},
        {0x9B054142, 0, ""},
    };
    for (const Case &c : cases) {
        char buf[16];
        memset(buf, 'x', sizeof buf);
        ZSSmbs_replicate(buf, c.c, c.len);
        // No terminator is written, so the text is taken by length, and the byte behind it must
        // keep its filler.
        EXPECT_EQ(std::string(buf, size_t(c.len)), c.want);
        EXPECT_EQ(buf[c.len], 'x');
    }
}

// -------------------------------------------------------------- indexing

TEST_F(Zss, IndexingByCharacterInPaddedFields) {
    // n is a position from 0 and off a byte offset. Behind the text each position takes one byte:
    // in "AB" position 5 is 2 + 3 = 5. An offset equal to len is still accepted, one beyond it
    // gives -1.
    struct Case { const char *s; int len, n, off; ZssWideChar wc; };
    const Case cases[] = {
        {"AB", 10, 5, 5, 0},           // two bytes of text and three filler positions
        {"AB", 4, 5, -1, 0},           // too few bytes left for the positions
        {"AB", 4, 4, 4, 0},
        {"A" F4 "C", 10, 0, 0, 'A'},
        {"A" F4 "C", 10, 1, 1, 0x9B054142},
        {"A" F4 "C", 10, 2, 5, 'C'},
        {"A" F4 "C", 10, 3, 6, 0},
        {"A" F4 "C", 4, 1, -1, 0},     // F4 passes len: no character 1
        {"A" F4 "C", 4, 2, -1, 0},
        {"A" F4 "C", 5, 2, 5, 0},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(ZSSmbs_index_off(c.s, c.len, c.n), c.off) << c.s << " len " << c.len << " n " << c.n;
        EXPECT_EQ(ZSSmbs_index_wc(c.s, c.len, c.n), c.wc) << c.s << " len " << c.len << " n " << c.n;
        const char *p = ZSSmbs_index_mb(c.s, c.len, c.n);
        // A filler position has an offset but no character, so the pointer must be null exactly
        // where the wide value is 0.
        EXPECT_EQ(p != nullptr, c.wc != 0) << c.s << " n " << c.n;
    }
}

// ----------------------------------------------------------- classes, case

TEST_F(Zss, OneByteClassesAndCaseUseTheTables) {
    EXPECT_EQ(ZSSwc_toupper(0xE9), 0xC9u);
    EXPECT_EQ(ZSSwc_tolower('Q'), ZssWideChar('q'));
    EXPECT_EQ(ZSSwc_tolower('1'), ZssWideChar('1'));
    EXPECT_TRUE(ZSSwc_islower(0xE9));
    EXPECT_TRUE(ZSSwc_isupper('Z'));
    EXPECT_TRUE(ZSSwc_isspace('\t'));
    EXPECT_TRUE(ZSSwc_isdigit('7'));
    EXPECT_FALSE(ZSSwc_isdigit('a'));
}

TEST_F(Zss, FourByteCharactersHaveNoClassInIsoLatin1AndMultibyteLocales) {
    // is_iso88591 is global. The checks in between are EXPECT and not ASSERT, so a failure still
    // reaches the line that restores it.
    int saved = is_iso88591;
    is_iso88591 = 1;
    EXPECT_EQ(ZSSwc_toupper(0x9B054142), 0x9B054142u);
    EXPECT_EQ(ZSSwc_islower(0x9B054142), 0);
    is_iso88591 = 0;   // multibyte rules (bit 1 of locale_flags clear)
    EXPECT_EQ(ZSSwc_tolower(0x9B054142), 0x9B054142u);
    EXPECT_EQ(ZSSwc_isupper(0x9B054142), 0);
    is_iso88591 = saved;
    EXPECT_TRUE(reported.empty());
}

namespace {

// A single-byte locale whose upper half is held as four-byte ZSS characters:
// native 0xA1-0xFF -> intrinsic 0x21-0x7F -> ZSS 0x9B0A0121-0x9B0A017F.
class SingleByteLocale : public Zss {
protected:
    void SetUp() override {
        // The base part comes first here and last in TearDown, so the recording handler is in
        // place for as long as the test locale is.
        Zss::SetUp();
        allocs_[0] = {};
        allocs_[0].first = 1;
        allocs_[0].last = 0xA0;
        // Same numbers as the native range, so these bytes stand for themselves.
        allocs_[0].zss_first = 1;
        allocs_[0].zss_last = 0xA0;
        allocs_[0].bytes = 1;
        allocs_[0].setno = 1;
        allocs_[1] = {};
        allocs_[1].first = 0xA1;
        allocs_[1].last = 0xFF;
        allocs_[1].zss_first = 0x9B0A0121;
        allocs_[1].zss_last = 0x9B0A017F;
        allocs_[1].bytes = 1;
        allocs_[1].setno = 1;
        // Worked example: native 0xC0 less 0x80 is 0x40, which with this base gives 0x9B0A0140. On
        // the way out 0x40 plus 0x80 gives 0xC0 again, so the two operands must stay equal.
        allocs_[1].store = 0x9B0A0100;
        allocs_[1].in_kind = ZSS_CONV_SUB;
        allocs_[1].in_operand = 0x80;
        allocs_[1].out_kind = ZSS_CONV_ADD;
        allocs_[1].out_operand = 0x80;
        set_ = {};
        // The set points into the fixture for its name and allocations, and the table points at
        // the set. The globals must therefore be put back before the fixture object goes away.
        set_.name = name_;
        set_.allocations = allocs_;
        set_.allocation_count = 2;
        set_.max_bytes = 1;
        table_ = {};
        table_.sets[0] = &set_;
        table_.count = 1;
        // All four globals are saved before the first is replaced, so TearDown can restore them
        // whatever the test does.
        saved_zss_ = zss;
        saved_curset_ = curset;
        saved_locale_ = locale;
        saved_iso_ = is_iso88591;
        zss = &table_;
        curset = &set_;
        locale.charset_number = 0;
        locale.locale_flags = ZSS_LOCALE_SINGLE_BYTE;
        // Must be 0 here: with 1, four-byte characters have no class or case, as the test above
        // shows.
        is_iso88591 = 0;
    }
    void TearDown() override {
        zss = saved_zss_;
        curset = saved_curset_;
        locale = saved_locale_;
        is_iso88591 = saved_iso_;
        Zss::TearDown();
    }
    ZssAllocation allocs_[2];
    ZssCharacterSet set_;
    ZssSetTable table_;
    char name_[8] = "TEST";
    ZssSetTable *saved_zss_;
    ZssCharacterSet *saved_curset_;
    ZssLocale saved_locale_;
    int saved_iso_;
};

// Native Latin-1 letters as four-byte characters of that set.
constexpr ZssWideChar kAgrave = 0x9B0A0140;   // native 0xC0
// 0x20 above kAgrave, the same distance as between the native bytes.
constexpr ZssWideChar kagrave = 0x9B0A0160;   // native 0xE0
// The byte spelling of kAgrave, for use inside string literals; aGRAVE is that of kagrave.
#define AGRAVE "\x9B\x0A\x01\x40"
#define aGRAVE "\x9B\x0A\x01\x60"

}  // namespace

TEST_F(SingleByteLocale, FourByteCharactersTakeClassAndCaseThroughTheirNativeByte) {
    // The value goes to native 0xC0, is lowered to 0xE0 and comes back as 0x9B0A0160.
    EXPECT_EQ(ZSSwc_tolower(kAgrave), kagrave);
    EXPECT_EQ(ZSSwc_toupper(kagrave), kAgrave);
    EXPECT_TRUE(ZSSwc_isupper(kAgrave));
    EXPECT_TRUE(ZSSwc_islower(kagrave));
    EXPECT_FALSE(ZSSwc_isdigit(kagrave));
    EXPECT_EQ(ZSSwc_toupper(0x9B0A0137), 0x9B0A0137u);   // native 0xB7: no letter
    EXPECT_TRUE(ZSSisvalidwc(kAgrave));
    // Lies in neither of the two allocations.
    EXPECT_FALSE(ZSSisvalidwc(0x9B0B0101));
    EXPECT_TRUE(ZSSisvalidwc(0x9B9C9D41));   // placeholder
    EXPECT_TRUE(ZSSisvalidwc(0x8B));         // format code
    EXPECT_TRUE(reported.empty());
}

TEST_F(SingleByteLocale, StringCaseChangesWholeCharactersWithinTheCount) {
    // n counts bytes. The four-byte character fills bytes 2 to 5, so a count of 3 ends inside it
    // and a count of 6 takes it in but leaves the final c alone.
    struct Case { std::string text; int n; std::string want; };
    const Case cases[] = {
        {"ab" aGRAVE "c", 32767, "AB" AGRAVE "C"},
        {"ab" aGRAVE "c", 1, "Ab" aGRAVE "c"},
        {"ab" aGRAVE "c", 3, "AB" aGRAVE "c"},        // count ends inside: left as it is
        {"ab" aGRAVE "c", 6, "AB" AGRAVE "c"},        // count ends right behind it
        {aGRAVE, 4, AGRAVE},
        {"\x9B\x05\x61\x62" "c", 32767, "\x9B\x05\x61\x62" "C"},  // 'a', 'b' inside a character stay
    };
    for (const Case &c : cases) {
        // The conversion works in place, so each row gets a writable copy.
        std::string s = c.text;
        ZSSstr_toupper(s.data(), c.n);
        EXPECT_EQ(s, c.want) << "n=" << c.n;
    }
    std::string s = "AB" AGRAVE "C";
    ZSSstr_tolower(s.data(), 32767);
    EXPECT_EQ(s, "ab" aGRAVE "c");
}

// ------------------------------------------------------------ printf formats

TEST_F(Zss, PrepFmtHidesPercentInsideFourByteCharactersAndBack) {
    // 0x25 is the percent sign, so printf would take the second and third bytes for the start of a
    // conversion. The real %d behind the character must stay visible.
    const std::string fmt = "\x9B\x25\x25\x41%d";
    char hidden[32], restored[32];
    // A last argument of 1 hides and 0 restores. The result matches the two bytes changed, with
    // the %d not counted.
    EXPECT_EQ(ZSSprep_fmt(hidden, fmt.c_str(), sizeof hidden, 1), 2);
    EXPECT_EQ(std::string(hidden), "\x9B\x01\x01\x41%d");
    EXPECT_EQ(ZSSprep_fmt(restored, hidden, sizeof restored, 0), 2);
    EXPECT_EQ(std::string(restored), fmt);
    // A null format gives an empty string and 0, while a room of 0 gives -1 because no terminator
    // fits.
    EXPECT_EQ(ZSSprep_fmt(hidden, nullptr, 8, 1), 0);
    EXPECT_STREQ(hidden, "");
    EXPECT_EQ(ZSSprep_fmt(hidden, "x", 0, 1), -1);
}

TEST_F(Zss, PrepFmtNeverCutsAFourByteCharacterAtTheEndOfItsRoom) {
    // n is the room with the terminator. The text is six bytes, so 7 holds all of it; at 5 the
    // four-byte character would fit only without a terminator, so just the a is kept.
    struct Case { int n; std::string want; };
    const Case cases[] = {{1, ""}, {2, "a"}, {5, "a"}, {6, "a" F4}, {7, "a" F4 "b"}, {8, "a" F4 "b"}};
    for (const Case &c : cases) {
        char out[16];
        memset(out, 'x', sizeof out);
        ZSSprep_fmt(out, "a" F4 "b", c.n, 1);
        EXPECT_EQ(std::string(out), c.want) << "n=" << c.n;
    }
}
