// Display widths, fields, positions, reversals, mirroring and the debugging
// printer: the documented examples, rooms that are never passed, a
// right-to-left locale's field, and long inputs of escape sequences and
// format codes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/mb/tests/locale_data.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_width.h"

using namespace locale_test;

namespace {

vse_test::VseRoot *sRoot = nullptr;

class DisplayEnvironment : public ::testing::Environment {
public:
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
const auto *const sEnvironment = ::testing::AddGlobalTestEnvironment(new DisplayEnvironment);

class Display : public ::testing::Test {
protected:
    void use(const char *name) {
        if (!name) {
            ASSERT_EQ(ZSSsetlocale(nullptr, record), 0);
        } else {
            ASSERT_EQ(ZSSsetlocale(name, record), 0) << name << ": " << reports().all();
        }
        reports().clear();
    }
    void SetUp() override {
        reports().clear();
        use(nullptr);
    }
};

std::string zss4(uint32_t z) { return std::string{char(z >> 24), char(z >> 16), char(z >> 8), char(z)}; }

// A field area with a canary behind `room` bytes.
struct Field {
    explicit Field(int room) : room(room), bytes(size_t(room) + 8, 'Z') {}
    char *data() { return bytes.data(); }
    bool canary_kept() const { return std::string(bytes.data() + room, 8) == "ZZZZZZZZ"; }
    int room;
    std::vector<char> bytes;
};

TEST_F(Display, WidthsAndEscapeSequences) {
    EXPECT_EQ(ZSSmbs_width("A\x1b\x16\x30\x31\x22xyB"), 2);   // length byte 0x22: two more bytes
    EXPECT_EQ(ZSSmbs_width("\x1b\x41\x42"), 2);                // 0x41 is no second byte
    EXPECT_EQ(ZSSmb_width("\x88"), 1);
    EXPECT_EQ(ZSSmb_width("\x8b"), 0);
    const ZssWideChar w[] = {'A', 0x1B, 0x05, 0x8B, 0x9B9C9D41, 0xE9, 0};
    EXPECT_EQ(ZSSwcs_width(w), 3);

    use("ja_JP");
    std::string hira = zss4(ZSSextwc2zsswc_id(0xA4A2, 2));
    EXPECT_EQ(ZSSmbs_width(("A" + hira).c_str()), 3);
}

TEST_F(Display, FieldsOfColumnsAndRoom) {
    char *end = nullptr;
    Field f(10);
    EXPECT_EQ(ZSSdisplay(f.data(), "ABCD", 4, 10, 3, &end, '>', 0), 3);
    EXPECT_STREQ(f.data(), "ABC");
    EXPECT_EQ(end, f.data() + 3);

    EXPECT_EQ(ZSSdisplay(f.data(), "AB", 2, 10, 5, &end, '>', ZSS_DISPLAY_FILL), 2);
    EXPECT_STREQ(f.data(), "AB   ");

    // Zero-width characters still follow a full field; a newline ends it.
    EXPECT_EQ(ZSSdisplay(f.data(), "AB\x8b" "C", 4, 10, 2, nullptr, '>', 0), 2);
    EXPECT_STREQ(f.data(), "AB\x8b");
    EXPECT_EQ(ZSSdisplay(f.data(), "A\nB", 3, 10, 5, nullptr, '>', 0), 1);
    EXPECT_STREQ(f.data(), "A");
    EXPECT_EQ(ZSSdisplay(f.data(), "A\x1b\x05" "B\x8b\x80", 6, 10, 5, nullptr, '>',
                         ZSS_DISPLAY_NO_ESCAPES | ZSS_DISPLAY_NO_FORMAT | ZSS_DISPLAY_NO_LINES), 2);
    EXPECT_STREQ(f.data(), "AB");

    // Never more than the room: four bytes of text, no terminator.
    Field tight(4);
    EXPECT_EQ(ZSSdisplay(tight.data(), "ABCDEFG", 7, 4, 10, nullptr, '>', ZSS_DISPLAY_FILL), 4);
    EXPECT_EQ(std::string(tight.data(), 4), "ABCD");
    EXPECT_TRUE(tight.canary_kept());

    use("ja_JP");
    std::string hira = zss4(ZSSextwc2zsswc_id(0xA4A2, 2));
    Field w(10);
    std::string text = "A" + hira;
    EXPECT_EQ(ZSSdisplay(w.data(), text.c_str(), int(text.size()), 10, 2, &end, '>', 0), 1);
    EXPECT_STREQ(w.data(), "A>");
    EXPECT_EQ(end, w.data() + 2);
    // Without room for the mark the field just ends; a cut four-byte
    // character is never copied in part.
    Field small(4);
    EXPECT_EQ(ZSSdisplay(small.data(), text.c_str(), int(text.size()), 2, 2, nullptr, '>', 0), 1);
    EXPECT_STREQ(small.data(), "A");
    EXPECT_EQ(ZSSdisplay(small.data(), text.c_str(), 3, 4, 5, nullptr, '>', 0), 1);
    EXPECT_STREQ(small.data(), "A");
}

TEST_F(Display, Filter) {
    char out[16];
    EXPECT_EQ(ZSSmbsfilter(out, "A\x1b\x05\x8b\x80" "B\x9b\x05\x41\x42", 10, sizeof out, 0x20 | 0x40 | 0x80), 6);
    EXPECT_EQ(std::string(out), "AB\x9b\x05\x41\x42");
    EXPECT_EQ(ZSSmbsfilter(out, "AB\x9b\x05\x41\x42", 6, 5, 0), 2);   // the four bytes do not fit
    EXPECT_STREQ(out, "AB");
}

TEST_F(Display, PositionsAndColumns) {
    const ZssWideChar abc[] = {'A', 'B', 'C', 0};
    EXPECT_EQ(ZSSwcs_scrpos(abc, 5, nullptr, 0), -1);
    EXPECT_EQ(ZSSwcs_scrpos(abc, 5, nullptr, 0x02), 5);
    uint16_t widths[4] = {};
    EXPECT_EQ(ZSSwcs_scrpos(abc, 2, widths, 0), 2);
    EXPECT_EQ(widths[1], 1);
    EXPECT_EQ(ZSSwcs_strpos(abc, 1), 1);
    EXPECT_EQ(ZSSwcs_strpos(abc, 3), -1);
    EXPECT_EQ(ZSSmbs_strpos("AB", 10, 4), 4);   // two characters, then filler
    EXPECT_EQ(ZSSmbs_strpos("AB", 10, 10), -1);
    EXPECT_EQ(ZSSmbs_scrpos("A\x1b\x05" "BC", 5, 3), 1);

    // Right to left forced by the flag: columns count from the right.
    EXPECT_EQ(ZSSwcs_scrpos(abc, 0, nullptr, 0x01), 0);   // "ABC" is one run: shown "CBA"
    ZSSbidi_ignore_on();
    EXPECT_EQ(ZSSwcs_scrpos(abc, 0, nullptr, 0x01), 0);
    EXPECT_EQ(ZSSwcs_scrpos(abc, 2, nullptr, 0x01), 2);
    ZSSbidi_ignore_off();
}

TEST_F(Display, ReversalKeepsCharactersAndFormatCodes) {
    char out[64];
    EXPECT_EQ(ZSSreverse_zssmbs(out, "ab\x8b" "cd\x8c", 6), 2);
    EXPECT_EQ(std::string(out), "\x8b" "dc\x8c" "ba");
    ZSSreverse_zssmbs(out, "a\x9b\x05\x41\x42" "b", 6);
    EXPECT_EQ(std::string(out), "b\x9b\x05\x41\x42" "a");
    ZSSreverse_zssmbs(out, "a\x1b\x14xyb", 6);             // a sequence moves as a unit
    EXPECT_EQ(std::string(out), "b\x1b\x14xya");

    // More format codes than the reversal keeps, and many escape sequences.
    std::string many(300, '\x8b');
    std::vector<char> big(4000);
    EXPECT_EQ(ZSSreverse_zssmbs(big.data(), many.c_str(), int(many.size())), 256);
    EXPECT_EQ(std::strlen(big.data()), 256u);
    EXPECT_TRUE(reports().has("Too many code features (>256)"));
    std::string escapes;
    for (int i = 0; i < 400; i++) escapes += "x\x1b\x05";
    ZSSreverse_zssmbs(big.data(), escapes.c_str(), int(escapes.size()));
    EXPECT_EQ(std::string(big.data(), 3), "\x1b\x05x");
}

TEST_F(Display, RightToLeftFieldShowsRunsInReadingOrder) {
    use("he_IL");
    ASSERT_TRUE(ZSSbidi_locale());
    std::string g1 = zss4(ZSSextwc2zsswc_id(0xE1, 1)), g2 = zss4(ZSSextwc2zsswc_id(0xE2, 1));
    ASSERT_TRUE(ZSSisBIDI(g1.c_str(), 4));
    EXPECT_FALSE(ZSSisBIDI("abc", 3));
    std::string field = "  ab cd" + g1 + g2 + "  ";
    char runs[64], shown[64];
    ZSSfield_reverse_zssmbs(runs, field.c_str(), int(field.size()));
    EXPECT_EQ(std::string(runs), "  dc ba" + g1 + g2 + "  ");
    ZSSreverse_zssmbs(shown, runs, int(std::strlen(runs)));
    EXPECT_EQ(std::string(shown), "  " + g2 + g1 + "ab cd  ");

    // The display field does both when asked to follow the locale.
    const int saved = unicode_l2d;
    unicode_l2d = 0;
    Field f(32);
    EXPECT_EQ(ZSSdisplay(f.data(), field.c_str(), int(field.size()), 32, 20, nullptr, '>', ZSS_DISPLAY_RTL_LOCALE), 11);
    EXPECT_EQ(std::string(f.data()), "  " + g2 + g1 + "ab cd  ");
    unicode_l2d = saved;
    // The ASCII text of a right-to-left locale is left alone.
    EXPECT_EQ(ZSSdisplay(f.data(), "ab", 2, 32, 20, nullptr, '>', ZSS_DISPLAY_RTL_LOCALE | ZSS_DISPLAY_PLAIN), 2);
    EXPECT_STREQ(f.data(), "ab");
}

TEST_F(Display, Mirroring) {
    char s[] = "(a<b)";
    EXPECT_EQ(ZSSmirror(s, 5), 5);
    EXPECT_STREQ(s, ")a>b(");
    char sep[] = "a:b";   // the separators of the list are no partners
    ZSSmirror(sep, 3);
    EXPECT_STREQ(sep, "a:b");
    char four[] = "\x9b\x28\x29\x5b(";   // four-byte characters are left alone
    ZSSmirror(four, 5);
    EXPECT_EQ(std::string(four), "\x9b\x28\x29\x5b)");

    EXPECT_STREQ(ZSSset_mirror_characters("empty"), "");
    char none[] = "()";
    EXPECT_EQ(ZSSmirror(none, 2), 0);
    EXPECT_STREQ(none, "()");
    EXPECT_STREQ(ZSSset_mirror_characters("ab"), "ab");
    char ab[] = "abc";
    ZSSmirror(ab, 3);
    EXPECT_STREQ(ab, "bac");
    EXPECT_STREQ(ZSSset_mirror_characters(nullptr), "():{}:[]:<>");
}

TEST_F(Display, PrinterRendersSpecialCodes) {
    testing::internal::CaptureStderr();
    ZSSprintf(2, "a\x1b\x05" "b\x80\x8c\xe9\x01 %d", 7);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a[ESC:^[^E]bLDC(0)CF(1)<e9>^A 7");

    // The rendering of long text is longer than the text: nothing overflows.
    std::string codes(2000, '\x8c');
    testing::internal::CaptureStderr();
    ZSSprintf(2, "%s", codes.c_str());
    std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out.size(), 1023u * 5);

    testing::internal::CaptureStderr();
    ZSSprintf(0, "%s=%d", "x", 3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "x=3");
}

}  // namespace
