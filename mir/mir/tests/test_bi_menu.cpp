// The display-menu and tool-bar built-ins as 4GL programs use them:
// compiled with the real vic, run in the real vshell against the test
// display server as a graphical peer (-type 1); the server's request log
// and the VM's messages are compared with what the built-ins must send and
// give, per object class: bar, pop-up and pull-down menus, cascade and menu
// buttons, speed bars and their buttons.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/programs/vic_fixture.h"
#include "tests/support/display_server.h"

namespace {

using Server = vse_test::DisplayServer;

struct MenuRun {
    int status = -1;
    std::string shown;   // the texts of the VM's message lines, one per line
    std::string err;
    std::string log;     // the server's request log
    std::string root;    // the installation root
    std::string vm_log;  // the VM's log file
};

// Compiles `program`, runs it against ds_testserver -type 1 with the
// script and the files given (name, text) and returns what happened.
MenuRun run_graphical(const std::string &program, const std::string &script = "",
                      const std::vector<std::pair<std::string, std::string>> &files = {})
{
    MenuRun out;
    vic_test::VicRoot v;
    out.root = v.root.root();
    v.source("g.4gl", program);
    for (const auto &[name, text] : files) v.root.write(name, text);
    auto c = v.vic({"-o", "g", "g.4gl"});
    EXPECT_EQ(c.status, 0) << c.err << c.out;
    if (c.status != 0) return out;
    std::vector<std::string> args = {"-manual", "-type", "1", "-log", v.root.path("server.log")};
    if (!script.empty()) {
        v.root.write("server.script", script);
        args.push_back("-script");
        args.push_back(v.root.path("server.script"));
    }
    Server server(args, v.root.path("server.out"));
    for (int i = 0; i < 500 && !(v.root.exists("tmp/va.to.vshell") && v.root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-va", "-install", "g"},
                                   "", {}, 60);
    out.status = r.status;
    out.err = r.err;
    EXPECT_EQ(server.wait(), 0) << v.root.read("server.out");
    out.log = v.root.read("server.log");
    if (v.root.exists("log/log.vshell")) out.vm_log = v.root.read("log/log.vshell");
    static const std::regex line(R"(^[A-Z]:\d{7}:[^:]*:[^:]*:\(\d{5}\):(.*)$)");
    size_t start = 0;
    while (start < r.err.size()) {
        size_t end = r.err.find('\n', start);
        if (end == std::string::npos) end = r.err.size();
        std::smatch m;
        std::string one = r.err.substr(start, end - start);
        if (std::regex_match(one, m, line)) out.shown += m[1].str() + "\n";
        start = end + 1;
    }
    return out;
}

// A recorded request log; with VSE_UPDATE_GOLDEN set the actual one is
// recorded instead (and then compared with itself).
std::string golden(const std::string &name, const std::string *actual = nullptr)
{
    std::string dir = __FILE__;
    dir = dir.substr(0, dir.rfind('/'));
    if (actual && std::getenv("VSE_UPDATE_GOLDEN")) std::ofstream(dir + "/golden/" + name) << *actual;
    std::ifstream in(dir + "/golden/" + name);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The requests of the program: from the first request after its main
// window was handed to its process group to the end of the process.
std::string program_requests(const std::string &log)
{
    static const std::string grouped = "DsNprocessGroup : (long)\t=1\n";
    size_t from = log.find(grouped);
    if (from != std::string::npos) from += grouped.size();
    size_t to = log.find("** Request DestroyProcess received for process 1");
    if (from == std::string::npos || to == std::string::npos || to < from) return log;
    return log.substr(from, to - from);
}

void expect_golden(const std::string &name, const std::string &log)
{
    std::string actual = program_requests(log);
    EXPECT_EQ(actual, golden(name, &actual)) << log;
}

const char kMenus[] = R"(
long bar, pd, pop, pd0, pd2, rc, sub
function main()
{
  change.menu(555)
  pd0 = create.menu(8, 0)
  bar = create.menu(6, 0)
  pd = create.menu(8, 0)
  pop = create.menu(7, 0)
  vsh.mesg$(create.menu.button(pd, 12, 0, "Save", 0))
  vsh.mesg$(create.menu.button(pd, 13, 12, "Quit", "Qx", 1))
  vsh.mesg$(create.cascade.button(bar, 20, 0, "File", pd, 0))
  vsh.mesg$(create.cascade.button(bar, 21, 20, "Edit", pop, "d", 2))
  rc = create.cascade.button(bar, 30, 21, "One", pd, 0)
  rc = create.cascade.button(bar, 30, 21, "Two", pop, 0)
  sub = get.cascade.menu(bar, 20)
  vsh.mesg$(sub - pd)
  sub = get.cascade.menu(bar, 30)
  vsh.mesg$(sub - pop)
  change.cascade.menu(bar, 20, pop)
  sub = get.cascade.menu(bar, 20)
  vsh.mesg$(sub - pop)
  vsh.mesg$(get.cascade.menu(bar, 21))
  vsh.mesg$(get.cascade.menu(pd, 12))
  change.menu.item.name(pd, 12, "Save as")
  change.menu.item.attr(pd, 12, 4)
  change.menu.attr(pd, 3)
  set.menu(bar)
  refresh.bar.menu(bar)
  sub = popup.menu(pop, current.mwindow(), 10, 20)
  vsh.mesg$(sub - pop)
  destroy.menu.item(pd, 13)
  destroy.menu(pop)
  change.menu(pd)
  vsh.mesg$(current.menu() - pd)
  pd2 = create.menu(8, 0)
}
)";

TEST(DisplayMenus, MenusButtonsAndCascadesSendTheirRequestsAndTheSubMenuComesBack)
{
    // The fourth sub-menu query is answered with an error.
    MenuRun r = run_graphical(kMenus, "after 4 GetSubObject replyerror\n");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.shown,
              // Return values back; the sub-menus the cascades were made and
              // changed with (the second button of return value 30 is the
              // same sub-object as the first); 0 after the error reply and
              // for a plain menu button.
              "12\n13\n20\n21\n0\n0\n0\n0\n0\n0\n0\n")
        << r.err;
    // Without a bar menu a pull-down hangs off the current menu (555), then
    // off the bar menu; a pop-up off the main window. Five arguments take the
    // name's first byte as mnemonic; set.menu and refresh.bar.menu send the
    // same; the pop-up is three changes; change.menu and current.menu send
    // nothing.
    expect_golden("menu_objects.log", r.log);
}

// current.menu and current.bar only read the process's record; without a
// main window create.menu and load.menu give 0 before anything is sent or
// a file is looked for.
TEST(DisplayMenus, CurrentMenuCurrentBarAndMenusWithoutAMainWindowSendNothing)
{
    MenuRun empty = run_graphical("function main()\n{\n}\n");
    MenuRun r = run_graphical(R"(
long m, b
function main()
{
  change.menu(77)
  m = current.menu()
  change.bar(88)
  b = current.bar()
  vsh.mesg$(m)
  vsh.mesg$(b)
  change.mwindow(0)
  vsh.mesg$(create.menu(6, 0))
  vsh.mesg$(load.menu("nofile"))
}
)");
    EXPECT_EQ(r.shown, "77\n88\n0\n0\n");
    EXPECT_EQ(program_requests(r.log), program_requests(empty.log));
}

// The description file: a popup and a menuitem before the menu line,
// comments and blank lines, a menuitem before any popup, labels with
// escapes, mnemonics given and taken from the label, an unknown keyword, a
// second menu line, a line over 255 bytes whose rest is not a line and
// lines without label or number.
std::string menu_file()
{
    std::string long_line = "menuitem\tLong,41,L";
    long_line.resize(255, ' ');
    long_line += "menuitem\tGhost,40\n";
    return "popup\tEarly,5\n"
           "menuitem Early item,6\n"
           "# a comment\n"
           "\n"
           "MENU\tMain,1\n"
           "menuitem\tOrphan,7\n"
           "popup\tFile,10,x\n"
           "menuitem\tOpen,11,O\n"
           "menuitem\tSave\\sAs,12\n"
           "MenuItem  Up\\^, 13 , U\n"
           "popup\tEdit,20\n"
           "menuitem\tA\\\\B,21\n"
           "unknown\tFoo,99\n"
           "menu\tAgain,2\n" +
           long_line + "menuitem\tLast,42\n"
                       // Indented; blanks alone; a keyword alone; no number.
                       "  menuitem\tIndented,43\n"
                       "   \n"
                       "menuitem\n"
                       "menuitem\tNo number,x\n";
}

TEST(DisplayMenus, DescriptionFileBuildsABarMenuWithPulldowns)
{
    MenuRun r = run_graphical(R"(
long m
function main()
{
  m = load.menu("mfile")
  vsh.mesg$(m > 0)
  vsh.mesg$(load.menu("nofile"))
}
)",
                              "", {{"lib/mfile2", menu_file()}});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.shown, "1\n0\n") << r.err;
    // The missing file is reported to the process with its full name.
    std::string log = r.log;
    for (size_t at; (at = log.find(r.root)) != std::string::npos;) log.replace(at, r.root.size(), "$VSE");
    EXPECT_NE(log.find("Open on $VSE/lib/nofile2 failed"), std::string::npos) << r.log;
    // The menuitem before any popup is left out and logged.
    EXPECT_NE(r.vm_log.find("mfile: menuitem \"Orphan\" before any popup ignored"), std::string::npos) << r.vm_log;
    expect_golden("menu_file.log", log);
}

TEST(DisplayMenus, BarsAndBarButtons)
{
    MenuRun r = run_graphical(R"(
long b
function main()
{
  b = create.bar(current.mwindow(), 3)
  vsh.mesg$(create.bar.button(b, 40, 0, "Print", 1))
  vsh.mesg$(create.bar.button(b, 41, 40, "Mail", 0))
  change.bar.attr(b, 2)
  change.bar.item.attr(b, 41, 5)
  destroy.bar.item(b, 40)
  change.bar(b)
  vsh.mesg$(current.bar() - b)
  destroy.bar(b)
}
)");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.shown, "40\n41\n0\n") << r.err;
    expect_golden("bar_objects.log", r.log);
}

TEST(DisplayMenus, ScriptedMenuAndButtonSelectionsReachNextEvent)
{
    MenuRun r = run_graphical(R"(
long bar, pd, b, rc, ev(12)
function main()
{
  bar = create.menu(6, 0)
  pd = create.menu(8, 0)
  rc = create.menu.button(pd, 12, 0, "Save", 0)
  b = create.bar(current.mwindow(), 0)
  rc = create.bar.button(b, 40, 0, "Print", 0)
  change.menu.attr(pd, 1)
  change.bar.attr(b, 1)
  rc = next.event(ev)
  vsh.mesg$(sprintf$("%d %d %d", ev(1), ev(2) - pd, ev(3)))
  rc = next.event(ev)
  vsh.mesg$(sprintf$("%d %d %d", ev(1), ev(2) - b, ev(3)))
}
)",
                              // The third and fourth changes are those of the menu
                              // and the bar (two of the main window come first).
                              "after 3 ChangeObject event DsNmenuSelect - - 12\n"
                              "after 4 ChangeObject event DsNbuttonSelect - - 40\n");
    EXPECT_EQ(r.status, 0) << r.err;
    // The kind, the menu or bar and the return value of the item selected.
    EXPECT_EQ(r.shown, "7 0 12\n17 0 40\n") << r.err;
}

}  // namespace

namespace {

// The debugger on a graphical display: its bar in the process's main window
// and a Break button selected while the process runs.
TEST(DebuggerBar, TwelveButtonsInOrderAndBreakStopsTheRunningProcess)
{
    vic_test::VicRoot v;
    v.source("brk.4gl", R"4gl(long bar, pd, sub, x

function main()
{
  x = 1
  bar = create.menu(6, 0)
  pd = create.menu(8, 0)
  x = create.cascade.button(bar, 20, 0, "File", pd, 0)
  sub = get.cascade.menu(bar, 20)
  x = 2
  x = 3
  vsh.mesg$(sprintf$("x %d", x))
}
)4gl");
    auto c = v.vic({"-l", "-o", "brk", "brk.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    // The bar's twelve buttons are the first sub-objects; the program's
    // cascade button is the thirteenth, after which the Break comes while
    // the process runs on towards its sub-menu query.
    // The VM edits the command line itself: each input gets "c" and Ctrl-J
    // when it starts.
    v.root.write("server.script", "after each ChangeServer text - 14 \"c\"\n"
                                  "after each ChangeServer key - 14 10\n"
                                  "after 13 CreateSubObject event DsNbuttonSelect - - 2148\n");
    Server server({"-manual", "-type", "1", "-log", v.root.path("server.log"), "-script",
                   v.root.path("server.script")},
                  v.root.path("server.out"));
    for (int i = 0; i < 500 && !(v.root.exists("tmp/va.to.vshell") && v.root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-va", "-install", "brk"},
                                   "", {}, 60);
    EXPECT_EQ(server.wait(), 0) << v.root.read("server.out");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("x 3"), std::string::npos) << r.err;
    const std::string log = v.root.read("server.log");

    // The bar: a speed bar in the main window, then its buttons in order.
    size_t bar_at = log.find("=DsCspeedBar\n");
    ASSERT_NE(bar_at, std::string::npos) << log;
    static const std::regex button(
        R"re(\*\* Request CreateSubObject received for process 1,object (\d+)\n(?:  attribute[^\n]*\n)*?)re"
        R"re(  attribute +DsNname : \(char \*\)\(\d+\)="([^"]*)")re");
    std::string buttons;
    for (std::sregex_iterator it(log.begin() + long(bar_at), log.end(), button), end; it != end; ++it)
        buttons += (*it)[1].str() + " " + (*it)[2].str() + "\n";
    EXPECT_EQ(buttons.substr(0, buttons.find("20 File")),
              "6 Quit\n1 Continue\n2148 Break\n3 Next\n2 Step\n4 Return\n8 Status\n11 Stack\n5 Back\n"
              "15 Split+5\n16 Split-5\n7 Help\n")
        << log;
    // The first "c" let the process run; the Break stopped it at the line
    // after its sub-menu query, where the second "c" went on.
    size_t stop = log.find("0010:   x = 2");
    EXPECT_NE(stop, std::string::npos) << log;
}

}  // namespace
