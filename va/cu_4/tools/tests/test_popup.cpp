// popup as scripts run it: x=$(popup menu) in a tmux pane gets only the
// chosen value while the menu shows on the terminal; the line settings are
// the same before and after every run, a stop signal included.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "va/cu_4/tools/tests/tool_tmux.h"

namespace {

using tool_test::Pane;

const char menu[] =
    "Choose;;;;\n"
    "~Yes:yes\n"
    "~No\n"
    "\n"
    "Maybe:m\n";

struct Case {
    const char *what;
    std::vector<std::string> keys;
    int status;
    const char *out;
};
const Case cases[] = {
    {"Return on the first item prints its value", {"Enter"}, 0, "yes\n"},
    {"an item without a value prints its text", {"Down", "Enter"}, 0, "No\n"},
    {"the separator is passed over", {"Down", "Down", "Enter"}, 0, "m\n"},
    {"escape chooses nothing", {"Escape"}, 1, ""},
};

TEST(Popup, ChoicesAsScriptsSeeThem)
{
    for (const Case &c : cases) {
        vse_test::VseRoot root;
        root.write("tmp/menu", menu);
        Pane p(root, "x=$($B/popup menu); echo $? > status; printf %s \"$x\" > value; [ -n \"$x\" ] && echo >> value; true");
        ASSERT_TRUE(p.started());
        std::string s = p.wait_for("Maybe");
        ASSERT_NE(s.find("Choose"), std::string::npos) << c.what << "\n" << s;
        // The separator is a line of its own between No and Maybe.
        size_t no = s.find("No"), maybe = s.find("Maybe");
        ASSERT_NE(no, std::string::npos);
        EXPECT_EQ(std::count(s.begin() + long(no), s.begin() + long(maybe), '\n'), 2) << s;
        p.keys(c.keys);
        ASSERT_EQ(p.wait_exit(), 0) << c.what;
        EXPECT_EQ(std::atoi(p.file("status").c_str()), c.status) << c.what;
        EXPECT_EQ(p.file("value"), c.out) << c.what;
        EXPECT_TRUE(p.stty_kept()) << c.what;
    }
}

// The title in the title colour (red), the frame in the menu's (blue).
TEST(Popup, TheTitleHasItsOwnColour)
{
    for (const char *term : {"vt100", "xterm", "screen"}) {
        SCOPED_TRACE(term);
        vse_test::VseRoot root;
        root.write("tmp/menu", "Colours;-1;-1;-1;blue;white;green;red\nOne:1\n");
        Pane p(root, "$B/popup menu > value", term);
        ASSERT_TRUE(p.started());
        p.wait_for("Colours");
        std::string s = p.screen_with_attributes();
        size_t title = s.find("Colours");
        ASSERT_NE(title, std::string::npos) << s;
        // The attributes set on the title's line up to the title: bold and,
        // where the terminal has colours, red after the frame's blue.
        size_t line = s.rfind('\n', title);
        std::string before = s.substr(line == std::string::npos ? 0 : line + 1);
        before.resize(before.find("Colours"));
        EXPECT_NE(before.find("\x1b[1m"), std::string::npos) << before;
        if (std::string(term) != "vt100") {
            size_t red = before.rfind("31m"), blue = before.rfind("34m");
            ASSERT_NE(red, std::string::npos) << before;
            if (blue != std::string::npos) EXPECT_GT(red, blue) << before;
        }
        p.keys({"Enter"});
        ASSERT_EQ(p.wait_exit(), 0);
        EXPECT_EQ(p.file("value"), "1\n");
        EXPECT_TRUE(p.stty_kept());
    }
}

TEST(Popup, LongLinesAreCutNotSplit)
{
    vse_test::VseRoot root;
    std::string item(300, 'A');
    item.replace(280, 4, ":bad");   // beyond 255 characters: dropped with the rest
    root.write("tmp/menu", "Long\n" + item + "\nShort:s\n");
    Pane p(root, "$B/popup menu > value");
    ASSERT_TRUE(p.started());
    std::string s = p.wait_for("Short");
    EXPECT_EQ(s.find("bad"), std::string::npos) << s;
    p.keys({"Enter"});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.file("value"), std::string(255, 'A') + "\n");
    EXPECT_TRUE(p.stty_kept());
}

TEST(Popup, StopSignalsRestoreTheTerminal)
{
    for (int sig : {SIGTERM, SIGHUP, SIGINT}) {
        vse_test::VseRoot root;
        root.write("tmp/menu", menu);
        Pane p(root, "sh -c 'echo $$ > pid; exec $B/popup menu' > value");
        ASSERT_TRUE(p.started());
        p.wait_for("Maybe");
        ASSERT_TRUE(p.signal(sig));
        EXPECT_EQ(p.wait_exit(), 1) << sig;
        EXPECT_EQ(p.file("value"), "") << sig;
        EXPECT_TRUE(p.stty_kept()) << sig;
    }
}

TEST(Popup, UsageAndUnreadableFiles)
{
    vse_test::VseRoot root;
    auto r = vse_test::run_program("popup", {});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Usage: popup [-vVn] filename\n\n");
    EXPECT_EQ(vse_test::run_program("popup", {"-z", "menu"}).status, 1);
    r = vse_test::run_program("popup", {root.path("tmp/nosuch")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "");
    r = vse_test::run_program("popup", {"-v"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("Usage: popup"), std::string::npos);
}

}  // namespace

namespace {

// The other committed descriptions, also without the initialisation sequences.
TEST(Popup, OtherTerminals)
{
    for (const char *term : {"screen", "xterm"}) {
        for (const char *flags : {"", "-n "}) {
            vse_test::VseRoot root;
            root.write("tmp/menu", menu);
            tool_test::Pane p(root, std::string("$B/popup ") + flags + "menu > value", term);
            ASSERT_TRUE(p.started());
            p.wait_for("Maybe");
            // Without the initialisation the keypad keeps its normal mode,
            // whose cursor keys the description need not know: Return only.
            bool plain = *flags != 0;
            p.keys(plain ? std::vector<std::string>{"Enter"} : std::vector<std::string>{"Down", "Enter"});
            ASSERT_EQ(p.wait_exit(), 0) << term << flags;
            EXPECT_EQ(p.file("value"), plain ? "yes\n" : "No\n") << term << flags;
            EXPECT_TRUE(p.stty_kept()) << term << flags;
        }
    }
}

}  // namespace
