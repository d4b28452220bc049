// Right-to-left fields of the field editor in the installation's Hebrew
// locale: which fields start right to left, how they are drawn, the keys
// that switch the keyboard language and the direction, and the arrow keys
// swapped under right-to-left display.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/ds_1/ds_fieldedit.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_display.h"
#include "lib/mb/zss_locale.h"
#include "tests/support/vse_root.h"

namespace {

std::vector<std::string> zss_errors;
void keep_zss_error(int, const char *text) { zss_errors.push_back(text ? text : ""); }

struct Recorder {
    std::deque<std::vector<int32_t>> events;
    std::vector<int> languages;   // every keyboard language bit sent
    std::string screen;           // what was printed, moves in brackets
    int beeps = 0;
};

Recorder *rec(DsFieldInput *f) { return static_cast<Recorder *>(f->context); }

const DsFieldFunctions recording = {
    .move = [](DsFieldInput *f, int row, int column) {
        rec(f)->screen += "[" + std::to_string(row) + "," + std::to_string(column) + "]";
    },
    .print = [](DsFieldInput *f, const char *bytes, int length) { rec(f)->screen += std::string(bytes, size_t(length)); },
    .pad = nullptr,
    .attribute = nullptr,
    .cursor = nullptr,
    .cursor_shape = nullptr,
    .refresh = nullptr,
    .beep = [](DsFieldInput *f) { rec(f)->beeps++; },
    .next_event = [](DsFieldInput *f, int32_t *event) {
        Recorder *r = rec(f);
        if (r->events.empty()) return 0;
        for (size_t i = 0; i < 12; i++) event[i] = i < r->events.front().size() ? r->events.front()[i] : 0;
        r->events.pop_front();
        return 1;
    },
    .message = nullptr,
    .warning = nullptr,
    .trace = nullptr,
    .text = nullptr,
    .keyboard_language = [](DsFieldInput *f, int bit) { rec(f)->languages.push_back(bit); },
    .field_object = nullptr,
};

constexpr int kWindow = 11;
constexpr unsigned kRtl = FI_RTL | FI_KB_LANG;

struct Field {
    Recorder r;
    DsFieldInput f;

    Field(const char *options, const std::string &initial, int right_to_left = 0)
    {
        f.functions = &recording;
        f.context = &r;
        DsFieldStart s;
        s.row = 1;
        s.column = 1;
        s.initial = initial.c_str();
        s.max_length = 10;
        s.max_bytes = 10;
        s.options = options;
        s.window = kWindow;
        s.right_to_left = right_to_left;
        ds_winput_start(&f, s);
    }
    // One key press (with its key state) through the editor; the beeps it
    // gave.
    int key(int code, int state = 0)
    {
        int before = r.beeps;
        r.events.push_back({4, 1, kWindow, code, state});
        EXPECT_EQ(key_in(&f), DS_FIELD_KEY_HANDLED) << code;
        return r.beeps - before;
    }
    unsigned direction() const { return f.flags & kRtl; }
};

class RightToLeftField : public ::testing::Test {
protected:
    static vse_test::VseRoot *installation;
    std::string alef, bet;   // two Hebrew letters

    // The text system of the build's installation tree, in its Hebrew
    // locale. Its ISO 8859-8 set stores the letters as their own single
    // bytes, which the text system takes as right to left with OLD_BIDI.
    static void SetUpTestSuite()
    {
        installation = new vse_test::VseRoot;
        set_vse((vse_test::bin_dir() + "/../share/zss").c_str());
        setenv("OLD_BIDI", "1", 1);
        ASSERT_EQ(ZSSinitialize(keep_zss_error), 0) << (zss_errors.empty() ? "" : zss_errors.back());
        unsetenv("OLD_BIDI");
    }
    static void TearDownTestSuite()
    {
        ZSSsetlocale(nullptr, keep_zss_error);
        delete installation;
        installation = nullptr;
    }
    void SetUp() override
    {
        ASSERT_EQ(ZSSsetlocale("he_IL", keep_zss_error), 0) << (zss_errors.empty() ? "" : zss_errors.back());
        ASSERT_TRUE(ZSSbidi_locale());
        alef = std::string(1, char(ZSSextwc2zsswc(0xE0)));
        bet = std::string(1, char(ZSSextwc2zsswc(0xE1)));
        ASSERT_TRUE(ZSSisBIDI((alef + bet).c_str(), 2));
    }
};
vse_test::VseRoot *RightToLeftField::installation = nullptr;

TEST_F(RightToLeftField, FieldsThatMayTakeRightToLeftInputStartThatWay)
{
    struct Case {
        const char *options;
        bool hebrew;          // initial value Hebrew, else "ab" or empty
        const char *ascii;
        int user_setting;
        unsigned want;
    };
    const Case cases[] = {
        {"+ABIDI", true, "", 0, kRtl},
        {"+ABIDI", false, "ab", 1, 0},     // ASCII keeps left to right
        {"+ABIDI", false, "", 1, kRtl},    // empty: the user's setting
        {"+ABIDI", false, "", 0, 0},
        {"", true, "", 1, 0},              // not a right-to-left-capable field
        {"+BIDI", false, "ab", 0, kRtl},   // asked for outright
    };
    for (const Case &c : cases) {
        Field field(c.options, c.hebrew ? alef + bet : std::string(c.ascii), c.user_setting);
        SCOPED_TRACE(std::string(c.options) + " " + (c.hebrew ? "hebrew" : c.ascii) + " " +
                     std::to_string(c.user_setting));
        EXPECT_EQ(field.direction(), c.want);
        ASSERT_EQ(field.r.languages.size(), 1u);
        EXPECT_EQ(field.r.languages[0], c.want ? 1 : 0);
    }

    // Outside a bidirectional locale the user's setting starts nothing.
    ASSERT_EQ(ZSSsetlocale(nullptr, keep_zss_error), 0);
    ASSERT_FALSE(ZSSbidi_locale());
    Field plain("+ABIDI", "", 1);
    EXPECT_EQ(plain.direction(), 0u);
}

TEST_F(RightToLeftField, KeyboardLanguageKeySwitchesOnlyInARightToLeftCapableField)
{
    Field field("+ABIDI", alef);
    EXPECT_EQ(field.key(810), 0);
    EXPECT_EQ(field.f.flags & kRtl, unsigned(FI_RTL));
    EXPECT_EQ(field.key(810), 0);
    EXPECT_EQ(field.direction(), kRtl);
    EXPECT_EQ(field.r.languages, (std::vector<int>{1, 0, 1}));

    // 554 with the key state's bit 0x1000 is the same key.
    EXPECT_EQ(field.key(554, 0x1000), 0);
    EXPECT_EQ(field.f.flags & kRtl, unsigned(FI_RTL));
    EXPECT_FALSE(field.f.flags & FI_INSERT);

    // Right to left but not capable of right-to-left input, or capable but
    // left to right: a beep and nothing changes.
    Field forced("+BIDI", "ab");
    Field ascii("+ABIDI", "ab");
    for (Field *f : {&forced, &ascii}) {
        unsigned before = f->f.flags;
        EXPECT_EQ(f->key(810), 1);
        EXPECT_EQ(f->f.flags & kRtl, before & kRtl);
        EXPECT_EQ(f->r.languages.size(), 1u);
    }
}

TEST_F(RightToLeftField, DirectionKeySwitchesWhileTheTextHoldsNoRightToLeftCharacters)
{
    Field field("", "ab");
    EXPECT_EQ(field.key(812), 0);
    EXPECT_EQ(field.direction(), kRtl);
    EXPECT_EQ(field.key(812), 0);
    EXPECT_EQ(field.direction(), 0u);
    EXPECT_EQ(field.r.languages, (std::vector<int>{0, 1, 0}));

    // With Hebrew in the text the direction stays.
    Field hebrew("+ABIDI", "a" + alef);
    ASSERT_EQ(hebrew.direction(), kRtl);
    EXPECT_EQ(hebrew.key(812), 1);
    EXPECT_EQ(hebrew.direction(), kRtl);
    EXPECT_EQ(ds_field_text(&hebrew.f), "a" + alef);
}

TEST_F(RightToLeftField, ArrowKeysSwapAndKey811IsQuietOnlyRightToLeft)
{
    // 514 is the left arrow: under right-to-left display it moves the
    // cursor to the next character, 515 back.
    Field rtl("+BIDI", "abc");
    ASSERT_EQ(rtl.f.cursor, 0);
    EXPECT_EQ(rtl.key(514), 0);
    EXPECT_EQ(rtl.f.cursor, 1);
    EXPECT_EQ(rtl.key(515), 0);
    EXPECT_EQ(rtl.f.cursor, 0);
    EXPECT_EQ(rtl.key(516, 0x1000), 0);   // 811

    Field ltr("", "abc");
    EXPECT_EQ(ltr.key(514), 1);           // already at the start
    EXPECT_EQ(ltr.key(515), 0);
    EXPECT_EQ(ltr.f.cursor, 1);
    EXPECT_EQ(ltr.key(811), 1);
    EXPECT_EQ(ltr.key(516, 0x1000), 1);
    EXPECT_EQ(ltr.f.cursor, 1);
}

TEST_F(RightToLeftField, RightToLeftTextStandsAtTheRightEndReadFromTheRight)
{
    struct Case {
        const char *options;
        std::string initial, drawn;
    };
    const Case cases[] = {
        {"", "abc", "[1,1]abc......."},
        {"+BIDI", "abc", "[1,1].......abc"},
        {"+ABIDI", alef + bet, "[1,1]........" + bet + alef},
        {"+BIDI", "ab" + alef, "[1,1]......." + alef + "ab"},
    };
    for (const Case &c : cases) {
        Field field(c.options, c.initial);
        SCOPED_TRACE(std::string(c.options) + " " + c.initial);
        EXPECT_EQ(field.r.screen.substr(0, c.drawn.size()), c.drawn) << field.r.screen;
    }
    // The cursor on the first character: the rightmost column, moving left.
    Field rtl("+BIDI", "abc");
    EXPECT_EQ(rtl.r.screen.substr(rtl.r.screen.rfind('[')), "[1,10]");
    rtl.r.screen.clear();
    rtl.key(514);
    EXPECT_EQ(rtl.r.screen, "[1,1].......abc[1,9]");
}

}  // namespace
