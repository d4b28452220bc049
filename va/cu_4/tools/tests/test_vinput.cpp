// vinput as scripts run it in a tmux pane: the placement rules, the field
// lengths, going back with ^K, defaults, range errors, and the terminal put
// back after every run, stop signals included (then nothing is printed).
#include <signal.h>

#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "va/cu_4/tools/tests/tool_tmux.h"

namespace {

using tool_test::Pane;

// The screen is brought to exactly 24 lines, so a row from 0 to 23 can be indexed even when the
// capture is shorter; lines that were not there are empty.
std::vector<std::string> lines_of(const std::string &s)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    std::string l;
    while (std::getline(in, l)) out.push_back(l);
    out.resize(24);
    return out;
}

struct Case {
    const char *what;
    const char *args;
    const char *shown;            // text to wait for on the screen
    // The options count from 1 and these from 0: -x 3 -y 2 is row 1, column 2. With -b the
    // position is the frame's corner and the text lies one further in each way, so -x 10 -y 2 is
    // row 2, column 10.
    int row, col;                 // where it starts (0-based)
    // A text starting with '=' is typed without that sign; anything else is sent as a key name.
    std::vector<std::string> typed;   // literal texts and keys, in order
    // nullptr stands for a line of 70 x, the result of the length case.
    const char *out;
};
// The table below keeps only a pointer into this string, so it has to be defined first and live as
// long as the table.
const std::string ninety_x = std::string(90, 'x') + "\n";
// Typing into a field replaces its default: in "p,q" Enter goes on to q, ^K returns to p, and R
// takes its place, giving R and q. At column 10 a length of 100 leaves 80 - 10 = 70 characters, so
// 75 typed x come out as 70; with LEN=100 all 90 are kept.
const Case cases[] = {
    {"three fields at line 23 start at line 21", "-m 3 -y 23 -d 'a1, b2 ,c3'", "a1", 20, 0,
     {"Enter", "Enter", "Enter"}, "a1\nb2\nc3\n"},
    {"a boxed field at column 79 moves to column 77", "-b -x 79 -y 3 -d zz", "z", 3, 77, {"Enter"}, "z\n"},
    {"a box keeps its right edge on the screen", "-b -x 10 -y 2 -d abc", "abc", 2, 10, {"Enter"}, "abc\n"},
    {"^K in the first field stays there", "-d one", "one", 0, 0, {"C-k", "=Q", "Enter"}, "Q\n"},
    {"^K goes back to the previous field", "-m 2 -y 5 -d 'p,q'", "p", 4, 0,
     {"Enter", "C-k", "=R", "Enter", "Enter"}, "R\nq\n"},
    {"a default longer than the field is cut", "-l 5 -x 3 -y 2 -d abcdefghij", "abcde", 1, 2, {"Enter"}, "abcde\n"},
    {"length 100 at column 10 gives 70 characters", "-l 100 -x 10 -y 1 -d start", "start", 0, 9,
     {"=" + std::string(75, 'x'), "Enter"}, nullptr},
    {"an option LEN= keeps the longer field", "-l 100 -x 10 -y 1 -o LEN=100", "....", 0, 9,
     {"=" + std::string(90, 'x'), "Enter"}, ninety_x.c_str()},
};

TEST(Vinput, FieldsAsScriptsSeeThem)
{
    for (const Case &c : cases) {
        vse_test::VseRoot root;
        // Only standard output goes to the file, so the field still has to appear in the pane for
        // the wait below.
        Pane p(root, std::string("$B/vinput ") + c.args + " > value");
        ASSERT_TRUE(p.started());
        std::string s = p.wait_for(c.shown);
        std::vector<std::string> l = lines_of(s);
        ASSERT_EQ(l[size_t(c.row)].find(c.shown), size_t(c.col)) << c.what << "\n" << s;
        if (std::strstr(c.args, "-b")) {
            // The frame's top right corner is the screen's last column.
            const std::string &top = l[size_t(c.row - 1)];
            // The capture drops blanks at the end of a line, so a length of 80 means that the
            // frame itself reaches the last column.
            EXPECT_EQ(top.size(), 80u) << c.what << "\n" << s;
            // In the vt100 line-drawing set the letter k is the upper right corner, and the
            // capture shows it as the plain letter.
            EXPECT_EQ(top.back(), 'k') << c.what << "\n" << s;
        }
        for (const std::string &k : c.typed) {
            if (k[0] == '=')
                p.type(k.substr(1));
            else
                p.keys({k});
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        ASSERT_EQ(p.wait_exit(), 0) << c.what;
        if (c.out)
            EXPECT_EQ(p.file("value"), c.out) << c.what;
        else
            EXPECT_EQ(p.file("value"), std::string(70, 'x') + "\n") << c.what;
        EXPECT_TRUE(p.stty_kept()) << c.what;
    }
}

TEST(Vinput, CaughtOutputGetsOnlyTheFields)
{
    vse_test::VseRoot root;
    // The brackets mark where the caught value begins and ends, so screen output that strayed into
    // it would show up in the comparison.
    Pane p(root, "x=$($B/vinput -y 4 -d hello); echo \"[$x]\" > value");
    ASSERT_TRUE(p.started());
    p.wait_for("hello");
    p.keys({"Enter"});
    ASSERT_EQ(p.wait_exit(), 0);
    EXPECT_EQ(p.file("value"), "[hello]\n");
    EXPECT_TRUE(p.stty_kept());
}

// A stop signal puts the terminal back as the tool found it (line
// settings, the main screen, normal cursor keys) and ends vinput with
// status 0 and no output.
TEST(Vinput, StopSignalsRestoreTheTerminalAndPrintNothing)
{
    for (const char *term : {"vt100", "xterm", "screen"})
        for (int sig : {SIGTERM, SIGINT, SIGQUIT, SIGHUP}) {
            SCOPED_TRACE(std::string(term) + " " + std::to_string(sig));
            vse_test::VseRoot root;
            // exec keeps the process id written to the file, so the signal goes to vinput itself.
            // Its status is saved by the outer shell, whose own status is that of the last echo;
            // the two are checked separately.
            Pane p(root, "sh -c 'echo $$ > pid; exec $B/vinput -d typed' > value; echo $? > status", term);
            ASSERT_TRUE(p.started());
            // The default has to be on the screen first, so that the signal finds the terminal
            // already changed.
            p.wait_for("typed");
            ASSERT_TRUE(p.signal(sig));
            ASSERT_EQ(p.wait_exit(), 0);
            EXPECT_EQ(p.file("status"), "0\n");
            EXPECT_EQ(p.file("value"), "");
            EXPECT_TRUE(p.stty_kept());
            EXPECT_EQ(p.flags(), "0 0") << "alternate screen, application cursor keys";
        }
}

struct Bad {
    std::vector<std::string> args;
    const char *err;
};
// Where several values are out of range, one message shows the order of the checks: -m 0 with -y 0
// and -x 0 names multiline, and -y 25 with -x 0 names line. A length that is no number gives the
// usage text, not a range message.
const Bad bad[] = {
    {{"-m", "23"}, "vinput: multiline must be between 1-22\n"},
    {{"-m", "0", "-y", "0", "-x", "0"}, "vinput: multiline must be between 1-22\n"},
    {{"-y", "25", "-x", "0"}, "vinput: line must be between 1-24\n"},
    {{"-x", "81"}, "vinput: col must be between 1-80\n"},
    {{"-q"}, "\nUsage: vinput [-vVn][-x xpos][-y xpos][-l len][-b][-m multilines]\n"
             "\t[-d defaultstring[,...]][-o optionstring]\n\n"},
    {{"-l", "ten"}, "\nUsage: vinput [-vVn][-x xpos][-y xpos][-l len][-b][-m multilines]\n"
                    "\t[-d defaultstring[,...]][-o optionstring]\n\n"},
};

TEST(Vinput, RangeAndUsageErrors)
{
    for (const Bad &b : bad) {
        auto r = vse_test::run_program("vinput", b.args);
        EXPECT_EQ(r.status, 1) << b.err;
        EXPECT_NE(r.err.find(b.err), std::string::npos) << r.err;
        // A script that catches the output must get nothing when the arguments are refused.
        EXPECT_EQ(r.out, "");
    }
    EXPECT_EQ(vse_test::run_program("vinput", {"-V"}).status, 0);
}

}  // namespace

namespace {

TEST(Vinput, OtherTerminals)
{
    for (const char *term : {"screen", "xterm"}) {
        for (const char *flags : {"", "-n "}) {
            vse_test::VseRoot root;
            tool_test::Pane p(root, std::string("$B/vinput ") + flags + "-m 2 -y 10 -d 'first,second' > value", term);
            ASSERT_TRUE(p.started());
            // The second field's default is waited for, so both fields are drawn before the first
            // key. Enter then keeps "first", and "Typed" replaces "second".
            p.wait_for("second");
            p.keys({"Enter"});
            p.type("Typed");
            // The pause lets the typed text arrive before Enter closes the last field and ends the
            // program.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            p.keys({"Enter"});
            ASSERT_EQ(p.wait_exit(), 0) << term << flags;
            EXPECT_EQ(p.file("value"), "first\nTyped\n") << term << flags;
            EXPECT_TRUE(p.stty_kept()) << term << flags;
        }
    }
}

}  // namespace
