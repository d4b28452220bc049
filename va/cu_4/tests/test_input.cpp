// winput and the message box on a pseudo-terminal: keys written to the
// master before the call are what the user types.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/vse_root.h"
#include "va/cu_4/cu_input.h"
#include "va/cu_4/cu_message.h"
#include "va/cu_4/cu_setup.h"
#include "va/cu_4/cu_tty.h"

namespace {

// Each test plays both the user and the screen through the master side, while the library has the
// other side open as its display. All of it runs in one thread, so keys must be queued before the
// call that reads them.
class Input : public ::testing::Test {
protected:
    int master = -1;
    vse_test::VseRoot root;
    CuDisplay *d = nullptr;
    CuWindow *w = nullptr;
    void SetUp() override
    {
        master = posix_openpt(O_RDWR | O_NOCTTY);
        ASSERT_GE(master, 0);
        ASSERT_EQ(grantpt(master), 0);
        ASSERT_EQ(unlockpt(master), 0);
        // cup is written so that positions can be read in the captured output: row 23, column 0
        // comes out as "<23;0>".
        root.write("lib/terminf/w/wt", "cup=<%p1%d;%p2%d>, el=~, clear=C, bell=G, lines=24, cols=80,");
        setenv("TERMINF", root.path("lib/terminf").c_str(), 1);
        set_curses_mode(0);
        ASSERT_NE(cu_setup("wt"), 0);
        d = open_display(ptsname(master), D_NOSTATUS);
        ASSERT_NE(d, nullptr);
        put_display_on_foreground(d);
        w = __newwin(d, 5, 40, 2, 2, 7, 0);
        ASSERT_NE(w, nullptr);
    }
    void TearDown() override
    {
        // TearDown runs even when an assertion stopped SetUp halfway, so members still at their
        // initial values are skipped.
        if (w) delwin(w);
        if (d) close_display(d, 0);
        if (master >= 0) close(master);
    }
    void type(const std::string &keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
    // Drains what the library wrote to the terminal.
    std::string shown()
    {
        std::string got;
        char buf[4096];
        pollfd p{master, POLLIN, 0};
        // 50 ms of silence ends the drain; each chunk that arrives starts the wait again.
        while (poll(&p, 1, 50) > 0 && (p.revents & POLLIN)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0) break;
            got.append(buf, size_t(n));
        }
        return got;
    }
};

TEST_F(Input, FieldsEndAndGiveTheirTextBack)
{
    struct Case {
        const char *name, *initial, *options, *keys;
        int min, max;
        // What winput returns: 0 after Return, otherwise the character that ended the field. The
        // text is compared only for 0.
        int end;
        const char *text;
    };
    // With "old" as default and "n" typed, the plain field is cleared first and gives "n"; option
    // C overwrites just the first character and gives "nld".
    const Case cases[] = {
        {"typed and Return", "", "", "abc\r", 0, 10, 0, "abc"},
        {"upper case", "", "U", "abc\r", 0, 10, 0, "ABC"},
        {"typing at the start clears the default", "old", "", "n\r", 0, 10, 0, "n"},
        {"C keeps the default", "old", "C", "n\r", 0, 10, 0, "nld"},
        {"a point at the start ends the field", "", "", ".", 0, 10, '.', ""},
        {"F makes the point a character", "", "F", ".5\r", 0, 10, 0, ".5"},
        {"backspace", "", "", "ab\x7f" "c\r", 0, 10, 0, "ac"},
        // The shared editor keeps the cursor on the last position of a full
        // field: further characters overwrite it.
        {"the maximum holds", "", "", "abcdef\r", 0, 3, 0, "abf"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        char text[64];
        // The same buffer carries the default in and the typed text out.
        std::strcpy(text, c.initial);
        // The field starts at the window's cursor, and winput has to leave the cursor there again,
        // however many characters were typed.
        wmove(w, 1, 1);
        type(c.keys);
        int end = winput(w, text, c.min, c.max, c.options);
        EXPECT_EQ(end, c.end);
        if (c.end == 0) EXPECT_STREQ(text, c.text);
        int row, col;
        getlc(w, &row, &col);
        EXPECT_EQ(row, 1);
        EXPECT_EQ(col, 1);
        // Discards this case's echo so that unread output does not pile up in the terminal between
        // cases.
        shown();
    }
}

TEST_F(Input, ShowOnlyFieldsAreNotEdited)
{
    char text[16] = "keep";
    // No key is queued here: the call has to come back without reading one.
    EXPECT_EQ(winput(w, text, 0, 8, "X"), 0);
    EXPECT_STREQ(text, "keep");
}

TEST_F(Input, MessageBoxLaysTextOutAndTakesOneKey)
{
    // mess_action: 77 + 23 characters without blanks make two lines; 70
    // characters one line and the prompt's.
    EXPECT_EQ(mess_action(std::string(100, 'x').c_str(), nullptr), 2);
    EXPECT_EQ(mess_action(std::string(70, 'x').c_str(), nullptr), 2);
    // Text and prompt share a single line when both fit.
    EXPECT_EQ(mess_action("short", nullptr), 1);
    type("y");
    EXPECT_EQ(_message(d, "%s %d", "value", 7), 'y');
    std::string out = shown();
    EXPECT_NE(out.find("value 7"), std::string::npos) << out;
    EXPECT_NE(out.find("Press <RETURN>"), std::string::npos) << out;
    // A one-line text sits on the last line, unframed: row 23.
    EXPECT_NE(out.find("<23;0>value 7"), std::string::npos) << out;
}

}  // namespace
