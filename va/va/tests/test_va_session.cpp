// 4GL sessions on a character terminal as users meet them: programs
// compiled by vic, run by vshell under va in tmux on vt100, xterm and
// screen; what the user sees (capture-pane), what the programs got (the
// VM's log), the line settings before and after and va's exit status.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mir/mir/tests/menu_gen.h"
#include "va/va/tests/va_session.h"

namespace {

using va_test::cut;
using va_test::has;
using va_test::Session;
using va_test::terminals;

class VaSession : public ::testing::Test {
protected:
    vic_test::VicRoot v;

    void SetUp() override { ASSERT_TRUE(v.includes_ok); }
    void compile(const std::string &object, const std::string &source, const std::vector<std::string> &flags = {})
    {
        v.source(object + ".4gl", source);
        std::vector<std::string> args = flags;
        args.insert(args.end(), {"-o", object, object + ".4gl"});
        auto c = v.vic(args);
        ASSERT_EQ(c.status, 0) << c.out << c.err;
    }
};

// A parent waits in its field while a child it started opens its own
// window and field: the keys go to the field of the process in front (the
// child's window is on top), and once the child has ended to the parent's.
const char kParent[] = R"4gl(long w, r
string d(20)
function main()
{
  w = new.window(5, 40, 1, 1)
  print "parent window"
  w = refresh()
  r = activate("ochild")
  data.input("2 2 0 10", d, "Pwait")
  vsh.mesg$(sprintf$("parent got [%s]", d))
}
)4gl";
const char kChild[] = R"4gl(long w
string d(20)
function main()
{
  w = new.window(5, 40, 10, 1)
  print "child window"
  w = refresh()
  data.input("2 2 0 8", d, "Cwait")
  vsh.mesg$(sprintf$("child got [%s]", d))
}
)4gl";

TEST_F(VaSession, NestedFieldsTakeTheKeysOfTheProcessInFront)
{
    compile("oparent", kParent);
    compile("ochild", kChild);
    for (const std::string &term : terminals())
        for (const char *editor : {"", "-nofields"}) {
            SCOPED_TRACE(term + " " + editor);
            Session s(v, term, "oparent", editor);
            ASSERT_TRUE(s.started());
            std::string shown = s.wait_for(" Cwait");
            ASSERT_TRUE(has(shown, " Pwait")) << shown;
            s.type("kid");
            s.keys({"Enter"});
            EXPECT_TRUE(s.wait_log("child got [kid]")) << s.log();
            s.wait_for("parent window");
            s.type("mom");
            s.keys({"Enter"});
            EXPECT_TRUE(s.wait_log("parent got [mom]")) << s.log() << s.screen();
            EXPECT_EQ(s.wait_exit(), 0) << s.screen();
            EXPECT_TRUE(s.stty_kept());
        }
}

// A menu of the display's own asked for on a character terminal: va has
// none, and says so; the program goes on.
const char kCascade[] = R"4gl(long m, c
function main()
{
  m = create.menu(1, 0)
  c = get.cascade.menu(m, 5)
  vsh.mesg$(sprintf$("cascade %d", c))
}
)4gl";

TEST_F(VaSession, GetCascadeMenuReturnsNoneOnACharacterTerminal)
{
    compile("ocascade", kCascade);
    for (const std::string &term : terminals()) {
        SCOPED_TRACE(term);
        Session s(v, term, "ocascade");
        ASSERT_TRUE(s.started());
        EXPECT_TRUE(s.wait_log("cascade 0")) << s.log() << s.screen();
        EXPECT_EQ(s.wait_exit(), 0) << s.screen();
        EXPECT_TRUE(s.stty_kept());
    }
}

// A menu of two pages of one geometry, box on with box type 1: they share
// one window, whose frame is drawn in the box colours.
const char kBoxedMenu[] = R"4gl(long r
string k(8)
function main()
{
  r = menu.control(19, "mtpvab1")
  vsh.mesg$(sprintf$("load %d", r))
  r = refresh()
  k = keyin$()
  r = menu.control(11)
  r = refresh()
  k = keyin$()
}
)4gl";

menu_gen::PageFile boxed_page(int number)
{
    menu_gen::PageFile f;
    f.rows = 6;
    f.columns = 30;
    f.positions = {{3, 10}};
    f.form.box[0] = 1;   // box on
    f.form.box[1] = 1;   // a single-line frame
    f.form.box[2] = 1;   // the frame's colour word: attribute d (bold), colour 7
    f.form.box[3] = 7;
    f.form.box[4] = 7;
    f.lines = {{2, 1, 0, "Boxed page " + std::to_string(number)}};
    f.items = {menu_gen::Item{.row = 3, .column = 2, .number = std::to_string(number), .label = "Item",
                              .kind = 'x'}};
    return f;
}

TEST_F(VaSession, MenuBoxesAreDrawnAsFrames)
{
    for (int n = 1; n <= 2; ++n) v.root.write(menu_gen::page_path("obj", "mtpvab", n), boxed_page(n).bytes());
    compile("oboxed", kBoxedMenu);
    const std::string top = "l" + std::string(28, 'q') + "k", bottom = "m" + std::string(28, 'q') + "j";
    for (const std::string &term : terminals()) {
        SCOPED_TRACE(term);
        Session s(v, term, "oboxed");
        ASSERT_TRUE(s.started());
        std::string shown = s.wait_for("Boxed page 1");
        EXPECT_EQ(cut(s.line(3), 10, 30), top) << shown;
        EXPECT_EQ(cut(s.line(4), 10, 1), "x") << shown;
        EXPECT_EQ(cut(s.line(8), 10, 30), bottom) << shown;
        // The other page in the shared window keeps the frame.
        s.keys({"Enter"});
        shown = s.wait_for("Boxed page 2");
        EXPECT_EQ(cut(s.line(3), 10, 30), top) << shown;
        EXPECT_EQ(cut(s.line(8), 10, 30), bottom) << shown;
        std::string attributes = s.line(3, true);
        EXPECT_TRUE(has(attributes, "\x1b[1m")) << attributes;
        s.keys({"Enter"});
        EXPECT_EQ(s.wait_exit(), 0) << s.screen();
        EXPECT_TRUE(s.stty_kept());
    }
}

// The debugger of a program compiled with line information, on va: a
// breakpoint set and the program continued up to it, then to its end.
const char kDebugged[] = R"4gl(long x
function main()
{
  x = 1
  x = 2
  vsh.mesg$(sprintf$("x %d", x))
  x = 3
  vsh.mesg$(sprintf$("x %d", x))
}
)4gl";

TEST_F(VaSession, TheDebuggerStopsAtABreakpoint)
{
    compile("odbg", kDebugged, {"-l"});
    for (const std::string &term : terminals()) {
        SCOPED_TRACE(term);
        Session s(v, term, "odbg");
        ASSERT_TRUE(s.started());
        std::string shown = s.wait_for("Type \"help\"");
        ASSERT_TRUE(has(shown, "Type \"help\"")) << shown;
        s.type("b odbg.4gl 8");
        s.keys({"Enter"});
        // Pending until the program's own source starts.
        shown = s.wait_for("b: Breakpoint unresolved");
        EXPECT_TRUE(has(shown, "b: Breakpoint unresolved (pending)")) << shown;
        s.type("c");
        s.keys({"Enter"});
        shown = s.wait_for("Breakpoint hit at 8");
        EXPECT_TRUE(has(shown, "Breakpoint hit at 8 in odbg.4gl")) << shown;
        // Stopped before the second message.
        EXPECT_TRUE(s.wait_log("x 2")) << s.log();
        EXPECT_FALSE(has(s.log(), ":x 3\n")) << s.log();
        EXPECT_FALSE(has(shown, "Unknown type")) << shown;
        s.type("c");
        s.keys({"Enter"});
        EXPECT_TRUE(s.wait_log("x 3")) << s.log() << s.screen();
        EXPECT_EQ(s.wait_exit(), 0) << s.screen();
        EXPECT_TRUE(s.stty_kept());
    }
}

// data.input with the event array and the end key, in both editors: a
// field ended by Enter gives its text, one ended by a function key the
// key's one-byte text, which for F1 (1024) is empty.
const char kFive[] = R"4gl(long w, ev(12), key
string d(20)
function main()
{
  w = new.window(5, 40, 1, 1)
  print "five arguments"
  w = refresh()
  data.input("2 2 0 10", d, "start", ev, key)
  vsh.mesg$(sprintf$("enter [%s] key %d event %d %d", d, key, ev(1), ev(3)))
  data.input("2 3 0 10", d, "again", ev, key)
  vsh.mesg$(sprintf$("f1 [%s] key %d event %d %d", d, key, ev(1), ev(3)))
}
)4gl";

TEST_F(VaSession, DataInputGivesTheEventAndTheEndKey)
{
    compile("ofive", kFive);
    for (const std::string &term : terminals())
        for (const char *editor : {"", "-nofields"}) {
            SCOPED_TRACE(term + " " + editor);
            Session s(v, term, "ofive", editor);
            ASSERT_TRUE(s.started());
            s.wait_for(" start");
            s.type("ab");
            s.keys({"Enter"});
            EXPECT_TRUE(s.wait_log("enter [ab] key 0 event 4 13")) << s.log();
            s.wait_for(" again");
            s.type("cd");
            s.keys({"F1"});
            EXPECT_TRUE(s.wait_log("f1 [] key 1024 event 4 1024")) << s.log();
            EXPECT_EQ(s.wait_exit(), 0) << s.screen();
            EXPECT_TRUE(s.stty_kept());
        }
}

// A fatal error more than 10 s after the start: the user sees it, and it
// stays until a key is typed; va then ends with status 1. The three
// terminals run at once.
const char kFatalLate[] = R"4gl(long w, x, zero
function main()
{
  w = new.window(5, 40, 1, 1)
  print "working"
  w = refresh()
  suspend(11000)
  x = 7 / zero
  vsh.mesg$("not reached")
}
)4gl";

TEST_F(VaSession, AFatalErrorIsShownUntilAKeyAndEndsVaWithStatusOne)
{
    compile("olate", kFatalLate);
    std::vector<std::unique_ptr<Session>> sessions;
    for (const std::string &term : terminals()) sessions.push_back(std::make_unique<Session>(v, term, "olate"));
    for (size_t i = 0; i < sessions.size(); ++i) {
        Session &s = *sessions[i];
        SCOPED_TRACE(terminals()[i]);
        ASSERT_TRUE(s.started());
        std::string shown = s.wait_for("Press any key to remove this window", 60);
        EXPECT_TRUE(has(shown, "Fatal error")) << shown << s.log();
    }
    // Shown, not gone at once: the VM has closed the display by now.
    std::this_thread::sleep_for(std::chrono::seconds(7));
    for (size_t i = 0; i < sessions.size(); ++i) {
        Session &s = *sessions[i];
        SCOPED_TRACE(terminals()[i]);
        std::string shown = s.screen();
        EXPECT_TRUE(has(shown, "Fatal error")) << shown;
        EXPECT_FALSE(s.ended()) << shown;
        s.keys({"x"});
        EXPECT_EQ(s.wait_exit(), 1) << s.screen();
        EXPECT_TRUE(s.stty_kept());
        EXPECT_FALSE(has(s.log(), ":not reached\n")) << s.log();
    }
}

// Backspace deletes in a field, and End (where the terminal has the key)
// goes to the end of the text, in both editors.
const char kEditKeys[] = R"4gl(long w
string d(20)
function main()
{
  w = new.window(5, 40, 1, 1)
  print "edit keys"
  w = refresh()
  data.input("2 2 0 10", d, "")
  vsh.mesg$(sprintf$("got [%s]", d))
}
)4gl";

TEST_F(VaSession, BackspaceDeletesAndEndGoesToTheEnd)
{
    compile("oedit", kEditKeys);
    for (const std::string &term : terminals())
        for (const char *editor : {"", "-nofields"}) {
            SCOPED_TRACE(term + " " + editor);
            Session s(v, term, "oedit", editor);
            ASSERT_TRUE(s.started());
            s.wait_for("edit keys");
            s.type("abc");
            s.keys({"BSpace"});
            std::string want = "ab";
            if (term == "xterm") {
                // End as xterm sends it, its cursor keys in application mode.
                s.keys({"Left", "Left"});
                s.type("\x1bOF");
                s.type("z");
                want = "abz";
            } else if (term == "screen") {
                s.keys({"Left", "Left", "End"});
                s.type("z");
                want = "abz";
            }
            s.keys({"Enter"});
            EXPECT_TRUE(s.wait_log("got [" + want + "]")) << s.log() << s.screen();
            EXPECT_EQ(s.wait_exit(), 0) << s.screen();
            EXPECT_TRUE(s.stty_kept());
        }
}

// va's own menu (Escape m): its title in the title colour (red by
// default), not the frame's (blue).
const char kWaits[] = R"4gl(long w
string k(8)
function main()
{
  w = new.window(5, 40, 1, 1)
  print "waiting for a key"
  w = refresh()
  k = keyin$()
}
)4gl";

TEST_F(VaSession, TheServerMenusTitleHasItsOwnColour)
{
    compile("owaits", kWaits);
    for (const std::string &term : terminals()) {
        SCOPED_TRACE(term);
        Session s(v, term, "owaits");
        ASSERT_TRUE(s.started());
        s.wait_for("waiting for a key");
        s.keys({"M-m"});
        std::string shown = s.wait_for("Va6.2 Menu", 40, true);
        size_t title = shown.find("Va6.2 Menu");
        ASSERT_NE(title, std::string::npos) << shown;
        size_t line = shown.rfind('\n', title);
        std::string before = shown.substr(line == std::string::npos ? 0 : line + 1);
        before.resize(before.find("Va6.2 Menu"));
        EXPECT_TRUE(has(before, "\x1b[1m")) << before;
        if (term != "vt100") {
            size_t red = before.rfind("31m"), blue = before.rfind("34m");
            ASSERT_NE(red, std::string::npos) << before;
            if (blue != std::string::npos) EXPECT_GT(red, blue) << before;
        }
        s.keys({"Escape", "x"});
        EXPECT_EQ(s.wait_exit(), 0) << s.screen();
        EXPECT_TRUE(s.stty_kept());
    }
}

// The lock screen after the user's idle time: its box and texts centred
// on the 80 columns of the terminal.
TEST_F(VaSession, TheLockScreenIsCentredOnTheTerminal)
{
    compile("owaits", kWaits);
    const passwd *pw = getpwuid(getuid());
    const std::string user_file = std::string("lib/user/u/u") + (pw ? pw->pw_name : "root");
    const std::string settings = v.root.read(user_file);
    v.root.write(user_file, settings + "lockdelay: 1\n");
    const std::string locked = "This display has been locked", press = "Press any key to unlock";
    for (const std::string &term : terminals()) {
        SCOPED_TRACE(term);
        Session s(v, term, "owaits");
        ASSERT_TRUE(s.started());
        std::string shown = s.wait_for(locked);
        int row = -1;
        for (int r = 0; r < 24; ++r)
            if (has(s.line(r), locked)) row = r;
        ASSERT_GE(row, 0) << shown;
        EXPECT_EQ(s.line(row).find(locked), size_t(40 - locked.size() / 2)) << shown;
        EXPECT_EQ(s.line(row + 2).find(press), size_t(40 - press.size() / 2)) << shown;
        // The frame of 42 columns from column 19 to 60.
        std::string top = s.line(row - 2);
        EXPECT_EQ(cut(top, 19, 1), "l") << shown;
        EXPECT_EQ(cut(top, 60, 1), "k") << shown;
        s.keys({"x"});
        s.wait_for("Enter password");
        s.type("any");
        s.keys({"Enter"});
        s.wait_for("waiting for a key");
        s.keys({"q"});
        EXPECT_EQ(s.wait_exit(), 0) << s.screen();
        EXPECT_TRUE(s.stty_kept());
    }
    v.root.write(user_file, settings);
}

// Keys bound in the user's keymap keep their binding and their place among
// the keys typed ahead, whichever editor edits the fields. F2 switches to
// another keymap, in which F1 types "pq": typed ahead of the first field it
// is not a key of the field, and the second field's F1 types the text of
// the keymap it switched to, between the keys typed before and after it.
// Each field's keys are typed while the program sleeps, before the field.
const char kBound[] = R"4gl(long w
string one(20), two(20)
function main()
{
  w = new.window(5, 40, 1, 1)
  print "typed ahead"
  w = refresh()
  suspend(3000)
  data.input("2 2 0 10", one, "")
  vsh.mesg$(sprintf$("first [%s]", one))
  print "more ahead"
  w = refresh()
  suspend(3000)
  data.input("2 3 0 10", two, "")
  vsh.mesg$(sprintf$("second [%s]", two))
}
)4gl";

TEST_F(VaSession, BoundKeysKeepTheirOrderAndTheirBinding)
{
    compile("otyped", kBound);
    const passwd *pw = getpwuid(getuid());
    v.root.write(std::string("lib/user/k") + (pw ? pw->pw_name : "root"), "f1 string \"xy\"\nf2 keymap kother\n");
    v.root.write("lib/user/kother", "f1 string \"pq\"\n");
    for (const std::string &term : terminals())
        for (const char *editor : {"", "-nofields"}) {
            SCOPED_TRACE(term + " " + editor);
            Session s(v, term, "otyped", editor);
            ASSERT_TRUE(s.started());
            s.wait_for("typed ahead");
            s.type("a");
            s.keys({"F2"});
            s.type("b");
            s.keys({"Enter"});
            EXPECT_TRUE(s.wait_log("first [ab]")) << s.log();
            s.wait_for("more ahead");
            s.type("c");
            s.keys({"F1"});
            s.type("d");
            s.keys({"Enter"});
            EXPECT_TRUE(s.wait_log("second [cpqd]")) << s.log();
            EXPECT_EQ(s.wait_exit(), 0) << s.screen();
            EXPECT_TRUE(s.stty_kept());
        }
}

}  // namespace
