// The field editor against a recording window: scripted events in, the
// drawing operations, messages and trace lines out.
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "lib/ds_1/ds_fieldedit.h"

namespace {

struct Recorder {
    std::deque<std::vector<int32_t>> events;
    std::vector<std::string> messages, warnings, trace;
    std::string screen;   // what was printed, operations in brackets
    int beeps = 0;
};

Recorder *rec(DsFieldInput *f) { return static_cast<Recorder *>(f->context); }

const DsFieldFunctions recording = {
    .move = [](DsFieldInput *f, int row, int column) {
        rec(f)->screen += "[" + std::to_string(row) + "," + std::to_string(column) + "]";
    },
    .print = [](DsFieldInput *f, const char *bytes, int length) { rec(f)->screen += std::string(bytes, size_t(length)); },
    .pad = [](DsFieldInput *f, int c, int count) { rec(f)->screen += "[pad " + std::string(size_t(count), char(c)) + "]"; },
    .attribute = [](DsFieldInput *f, int a, int on) {
        rec(f)->screen += "[attr " + std::to_string(a) + (on ? " on]" : " off]");
    },
    .cursor = [](DsFieldInput *, int) {},
    .cursor_shape = [](DsFieldInput *, int) {},
    .refresh = [](DsFieldInput *) {},
    .beep = [](DsFieldInput *f) { rec(f)->beeps++; },
    .next_event = [](DsFieldInput *f, int32_t *event) {
        Recorder *r = rec(f);
        if (r->events.empty()) return 0;
        for (size_t i = 0; i < 12; i++) event[i] = i < r->events.front().size() ? r->events.front()[i] : 0;
        r->events.pop_front();
        return 1;
    },
    .message = [](DsFieldInput *f, const char *text) { rec(f)->messages.push_back(text); },
    .warning = [](DsFieldInput *f, const char *text) { rec(f)->warnings.push_back(text); },
    .trace = [](DsFieldInput *f, const char *text) { rec(f)->trace.push_back(text); },
    .text = nullptr,
    .keyboard_language = nullptr,
    .field_object = nullptr,
};

constexpr int kWindow = 11;

struct Field {
    Recorder r;
    DsFieldInput f;
    std::string out;
    int result = 0;

    Field(const char *options, const char *initial = "", int min = 0, int max = 10, int bytes = -1, int row = 2,
          int column = 4)
    {
        f.functions = &recording;
        f.context = &r;
        DsFieldStart s;
        s.row = row;
        s.column = column;
        s.initial = initial;
        s.min_length = min;
        s.max_length = max;
        s.max_bytes = bytes < 0 ? max : bytes;
        s.options = options;
        s.window = kWindow;
        ds_winput_start(&f, s);
    }
    void keys(const std::string &typed)
    {
        for (unsigned char c : typed) key(c);
    }
    void key(int code) { r.events.push_back({4, 1, kWindow, code, 0}); }
    void click(int x, int y, int window = kWindow) { r.events.push_back({1, 1, window, x, y, 1}); }
    // Runs keys until the field ends or waits; the step result.
    int run()
    {
        for (int i = 0; i < 1000; i++) {
            int step = key_in(&f);
            if (step == DS_FIELD_KEY_HANDLED || step == DS_FIELD_POINTER) continue;
            if (step == DS_FIELD_WAITING) return step;
            result = ds_winput_end(&f, &out, step);
            return result;
        }
        return -1;
    }
    std::string text() const { return ds_field_text(&f); }
};

TEST(FieldEditor, NumericFieldsValidateAndPointAtTheFault)
{
    struct Case {
        const char *options;
        int min;
        const char *typed;
        int want;            // step result after Enter
        const char *message; // "" when none
        int cursor;          // where a refused text puts the cursor
    };
    const Case cases[] = {
        {"G", 0, "-12,5", DS_FIELD_ENDED, "", 0},
        {"G", 0, "12a", DS_FIELD_WAITING, "Digit expected", 2},
        {"G", 0, "1.2.3", DS_FIELD_WAITING, "Digit expected", 3},
        {"N", 0, "1.5", DS_FIELD_WAITING, "Integer expected", 1},
        {"N", 0, "-42", DS_FIELD_ENDED, "", 0},
        {"G", 3, "-12", DS_FIELD_WAITING, "Too short", 0},   // the minus raises the minimum
        {"G", 3, "-123", DS_FIELD_ENDED, "", 0},
    };
    for (const Case &c : cases) {
        Field fld(c.options, "", c.min, 10);
        fld.keys(c.typed);
        fld.key(13);
        EXPECT_EQ(fld.run(), c.want) << c.options << " " << c.typed;
        if (*c.message) {
            ASSERT_EQ(fld.r.messages.size(), 1u) << c.typed;
            EXPECT_EQ(fld.r.messages[0], c.message);
            EXPECT_EQ(fld.f.cursor, c.cursor) << c.typed;
            EXPECT_TRUE(fld.f.flags & FI_FAILED);
        } else {
            EXPECT_TRUE(fld.r.messages.empty()) << c.typed;
            EXPECT_EQ(fld.out, c.typed);
        }
    }
}

TEST(FieldEditor, APointAtTheFirstPositionEndsTheFieldUnlessOptionF)
{
    Field plain("");
    plain.key('.');
    EXPECT_EQ(plain.run(), DS_FIELD_ENDED);
    EXPECT_EQ(plain.f.end_key, 46);
    EXPECT_EQ(plain.out, ".");

    Field with_f("F");
    with_f.keys(".5");
    with_f.key(13);
    EXPECT_EQ(with_f.run(), DS_FIELD_ENDED);
    EXPECT_EQ(with_f.f.end_key, 0);
    EXPECT_EQ(with_f.out, ".5");

    // Behind the first position the point is an ordinary character.
    Field later("G");
    later.keys("1.5");
    later.key(13);
    EXPECT_EQ(later.run(), DS_FIELD_ENDED);
    EXPECT_EQ(later.out, "1.5");
}

TEST(FieldEditor, AutoEndingFieldEndsWithItsLastByte)
{
    Field fld("R", "", 0, 10, 4);
    fld.keys("abcd");
    // No Enter: the field ends by itself once the fourth character is in.
    int steps = 0, step = 0;
    while ((step = key_in(&fld.f)) == DS_FIELD_KEY_HANDLED) steps++;
    EXPECT_EQ(step, DS_FIELD_ENDED);
    EXPECT_EQ(steps, 4);
    EXPECT_EQ(ds_winput_end(&fld.f, &fld.out, step), DS_FIELD_ENDED);
    EXPECT_EQ(fld.out, "abcd");

    // Without R a fifth byte never fits: overwriting, it takes the last
    // place; inserting, it is refused.
    Field more("", "", 0, 10, 4);
    more.keys("abcde");
    more.key(13);
    EXPECT_EQ(more.run(), DS_FIELD_ENDED);
    EXPECT_EQ(more.out, "abce");
    Field insert("", "", 0, 10, 4);
    insert.key(25);
    insert.keys("abcde");
    insert.key(13);
    EXPECT_EQ(insert.run(), DS_FIELD_ENDED);
    EXPECT_EQ(insert.out, "abcd");
    EXPECT_EQ(insert.r.beeps, 1);
}

TEST(FieldEditor, YesNoFieldStoresTheLetterInUpperCase)
{
    const struct { const char *typed; int want; const char *out; } cases[] = {
        {"y", DS_FIELD_ENDED, "Y"}, {"N", DS_FIELD_ENDED, "N"}, {"x", DS_FIELD_WAITING, ""},
        {"yy", DS_FIELD_WAITING, ""},
    };
    for (const auto &c : cases) {
        Field fld("Y", "", 0, 3);
        fld.keys(c.typed);
        fld.key(13);
        EXPECT_EQ(fld.run(), c.want) << c.typed;
        if (c.want == DS_FIELD_ENDED) EXPECT_EQ(fld.out, c.out);
        else EXPECT_EQ(fld.r.messages, std::vector<std::string>{"Please enter Y or N"}) << c.typed;
    }
}

TEST(FieldEditor, EditingKeys)
{
    struct Case {
        const char *initial;
        const char *options;
        std::vector<int> keys;
        const char *want;
    };
    const Case cases[] = {
        {"abc", "", {127, 127, 127, 127}, "abc"},     // delete on the empty text restores the initial value
        {"abc", "", {517, 8, 127}, "ab"},             // end, left, delete the character under the cursor
        {"abc", "", {517, 127}, "ab"},                // at the end the one before it
        {"abc", "", {'x'}, "x"},                      // typing at the first position replaces the value
        {"abc", "C", {'x'}, "xbc"},                   // ... not with C: overwrite
        {"abc", "", {25, 'x'}, "xabc"},               // insert mode
        {"abcdef", "", {12, 12, 9}, "ab"},            // cut at the cursor
        {"abcdef", "", {12, 12, 24}, ""},             // back to the start and cut
        {"", "U", {'a', 'b'}, "AB"},
        {"", "K", {'A', 'b'}, "ab"},
        {"", "", {'a', 1, 'b'}, "ab"},                // a control key is refused
        // A key above 255 ends the field and answers with its low byte:
        // none for F1 (1024), so the text typed is never taken for it.
        {"", "", {'a', 1024}, ""},
        {"", "", {'a', 0x441}, "A"},
    };
    for (const Case &c : cases) {
        Field fld(c.options, c.initial, 0, 10);
        for (int k : c.keys) fld.key(k);
        if (c.keys.back() < 256) fld.key(13);
        fld.run();
        EXPECT_EQ(fld.out, c.want) << c.initial << " " << c.options;
    }
}

TEST(FieldEditor, ListsRefuseCharactersWithAMessage)
{
    Field fld("V'x'", "", 0, 10);
    fld.keys("axb");
    fld.key(13);
    EXPECT_EQ(fld.run(), DS_FIELD_ENDED);
    EXPECT_EQ(fld.out, "ab");
    EXPECT_EQ(fld.r.messages, std::vector<std::string>{"'x' is not allowed"});

    Field allowed("T'ab'", "abcab", 0, 10);
    // The initial value is copied up to the first character the list refuses.
    EXPECT_EQ(allowed.text(), "ab");
}

TEST(FieldEditor, ClicksMoveTheCursorOrEndAValidField)
{
    // The field is at row 2, column 4; clicks count from 1.
    Field inside("C", "abcdef", 0, 10);
    inside.click(7, 3);   // the fourth column of the field: 'c' is index 2
    EXPECT_EQ(key_in(&inside.f), DS_FIELD_POINTER);
    EXPECT_EQ(inside.f.cursor, 2);

    Field behind("", "ab", 0, 10);
    behind.click(12, 3);
    EXPECT_EQ(key_in(&behind.f), DS_FIELD_POINTER);
    EXPECT_EQ(behind.f.cursor, 2);

    Field valid("", "ab", 0, 10);
    valid.click(1, 1);
    EXPECT_EQ(valid.run(), DS_FIELD_CLICK);
    EXPECT_EQ(valid.out, "ab");   // the initial value

    Field invalid("B", "", 0, 10);
    invalid.click(1, 1);
    EXPECT_EQ(invalid.run(), DS_FIELD_WAITING);
    EXPECT_EQ(invalid.r.messages, std::vector<std::string>{"You have to enter something"});

    // A click in another window is dropped.
    Field other("", "ab", 0, 10);
    other.click(1, 1, kWindow + 1);
    EXPECT_EQ(other.run(), DS_FIELD_WAITING);
}

TEST(FieldEditor, EventsThatEndTheFieldGiveTheirResult)
{
    const struct { std::vector<int32_t> event; int want; } cases[] = {
        {{6, 1, kWindow, 30, 8}, DS_FIELD_WINDOW_EVENT},
        {{7, 1, kWindow, 2}, DS_FIELD_SELECTION},
        {{17, 1, kWindow, 6}, DS_FIELD_SELECTION},
        {{18, 1, kWindow}, DS_FIELD_MESSAGE},
        {{37, 1, kWindow}, DS_FIELD_MESSAGE},
    };
    for (const auto &c : cases) {
        Field fld("", "init", 0, 10);
        fld.keys("zz");
        fld.r.events.push_back(c.event);
        EXPECT_EQ(fld.run(), c.want) << c.event[0];
        EXPECT_EQ(fld.out, "init");
    }
}

TEST(FieldEditor, OptionsSetSizesListsFillAndWarnAboutOldOnes)
{
    Field fld("len'5' LIB'3' fill'_' d dformat format min max", "", 0, 10);
    EXPECT_EQ(fld.f.size, 5);
    EXPECT_EQ(fld.f.max_bytes, 3);
    EXPECT_EQ(fld.f.fill, '_');
    EXPECT_EQ(fld.r.warnings,
              (std::vector<std::string>{"Warning: old option ignored: D\n", "Warning: old option ignored: DFORMAT\n",
                                        "Warning: old option ignored: FORMAT\n", "Warning: old option ignored: MIN\n",
                                        "Warning: old option ignored: MAX\n"}));
    // A size above the maximum length is cut to it.
    Field wide("LEN'50'", "", 0, 10);
    EXPECT_EQ(wide.f.size, 10);
    // Numeric fields take no multibyte input.
    Field numeric("G MB", "", 0, 10);
    EXPECT_FALSE(numeric.f.flags & FI_MULTIBYTE);
    Field text("MB", "", 0, 10);
    EXPECT_TRUE(text.f.flags & FI_MULTIBYTE);
}

TEST(FieldEditor, QuotedValuesAreCutToTheBuffer)
{
    char out[8];
    const char *rest = get_point(out, int(sizeof out), "T'abc\\'def' X");
    EXPECT_STREQ(out, "abc'def");
    EXPECT_STREQ(rest, " X");
    rest = get_point(out, 4, "'abcdefgh'");
    EXPECT_STREQ(out, "abc");
    EXPECT_STREQ(rest, "");
    // A four-byte character is never cut in two.
    get_point(out, 4, "'a\x9b\x01\x02\x03'");
    EXPECT_STREQ(out, "a");
    get_point(out, int(sizeof out), "no quote");
    EXPECT_STREQ(out, "");
}

TEST(FieldEditor, DrawingShowsTheFillAndBlanksAtTheEnd)
{
    Field fld("", "ab", 1, 5);
    // At start: the text and the fill character up to the size.
    EXPECT_EQ(fld.r.screen, "[2,4]ab...[2,4]");
    fld.r.screen.clear();
    fld.key(13);
    fld.run();
    EXPECT_EQ(fld.r.screen, "[2,4]ab   [2,4][2,4]");

    Field under("fill'u'", "ab", 1, 5);
    EXPECT_EQ(under.r.screen, "[2,4][attr 2048 on]ab   [attr 2048 off][2,4]");

    Field hidden("P", "secret", 1, 10);
    EXPECT_EQ(hidden.r.screen, "");

    // A field wider than the bytes it holds pads the rest with blanks.
    Field narrow("LEN'6'", "ab", 1, 6, 3);
    EXPECT_EQ(narrow.r.screen, "[2,4]ab.[pad    ][2,4]");
}

TEST(FieldEditor, LongTextsScrollToKeepTheCursorVisible)
{
    Field fld("LEN'4'", "", 0, 10);
    fld.keys("abcdef");
    while (key_in(&fld.f) == DS_FIELD_KEY_HANDLED) {}
    EXPECT_EQ(fld.f.cursor, 6);
    EXPECT_EQ(fld.f.first, 3);   // "def" and the cursor behind it
    fld.key(516);                // home
    key_in(&fld.f);
    EXPECT_EQ(fld.f.first, 0);
}

TEST(FieldEditor, TraceShowsAHiddenFieldAsAsterisks)
{
    Field fld("P", "secret", 1, 10);
    fld.keys("pw");
    fld.key(13);
    fld.run();
    std::string all;
    for (const std::string &line : fld.r.trace) all += line;
    EXPECT_EQ(all.find("secret"), std::string::npos) << all;
    EXPECT_EQ(all.find("pw"), std::string::npos) << all;
    EXPECT_NE(all.find("\toinp     '******'\n"), std::string::npos) << all;
    EXPECT_NE(all.find("\tdinp     '**'\n"), std::string::npos) << all;
    EXPECT_EQ(fld.out, "pw");

    Field shown("", "plain", 1, 10);
    std::string lines;
    for (const std::string &line : shown.r.trace) lines += line;
    EXPECT_NE(lines.find("** data.input (pid 0, gid 0, wid 11, line 2, col 4):\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\toinp     'plain'\n"), std::string::npos) << lines;
    EXPECT_NE(lines.find("\tflags    0 (octal)\n"), std::string::npos) << lines;
}

TEST(FieldEditor, AlignmentFillsToTheSize)
{
    const struct { const char *options; const char *typed; const char *want; } cases[] = {
        {"<", " ab", "ab   "}, {">", "ab ", "   ab"}, {"S", "ab", " ab  "},
    };
    for (const auto &c : cases) {
        Field fld(c.options, "", 0, 5);
        fld.keys(c.typed);
        fld.key(13);
        fld.run();
        EXPECT_EQ(fld.out, c.want) << c.options;
    }
}

}  // namespace
