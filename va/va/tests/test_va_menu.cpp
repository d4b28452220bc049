// A character menu as a user works in it: a 4GL menu program compiled by
// vic and run by vshell under va on a terminal emulated by tmux (80x24),
// keys typed with send-keys. The program loads a three-page chain of one
// shared window; the arrows move the highlight (read back with
// capture-pane -e, the highlighted label in reverse), the row's end turns
// the page, Enter reports the item and the program starts it; a sub-menu
// loads over the page and MNU_END returns to it, refreshing status field 1.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "mir/mir/tests/menu_gen.h"
#include "tests/programs/vic_fixture.h"
#include "tests/support/run_program.h"

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

// The menu program: arrows move, Enter takes the item (a program is
// started, a menu loaded over the page), Escape ends the current menu.
const char *const kMenu = R"P(
long r, k, kind, going
string key$(8), name$(20), label$(40), extra$(20)
function main()
{
  status.on()
  r = menu.control(19, "mtpvam1")
  vsh.mesg$(sprintf$("load %d", r))
  r = refresh()
  going = 1
  while going = 1
    key$ = keyin$()
    k = asc(key$)
    vsh.mesg$(sprintf$("key %d", k))
    on case k
    case 12:
      r = menu.control(2)
      break
    case 8:
      r = menu.control(1)
      break
    case 10:
      r = menu.control(3)
      break
    case 11:
      r = menu.control(4)
      break
    case 13:
      r = menu.control(13, kind, name$, label$, extra$)
      vsh.mesg$(sprintf$("chosen %d [%s] [%s]", kind, strip$(name$), strip$(label$)))
      if kind = 1 then
        r = activate(strip$(name$))
        vsh.mesg$(sprintf$("started %d", r))
      endif
      if kind = 3 then
        r = menu.control(19, strip$(name$))
        vsh.mesg$(sprintf$("sub-menu %d", r))
      endif
      break
    case 27:
      r = menu.control(21)
      vsh.mesg$(sprintf$("end %d", r))
      if r < 0 then
        going = 0
      endif
      break
    endcase
    r = refresh()
  endwhile
}
)P";

// The program an item starts.
const char *const kStarted = R"P(
function main()
{
  vsh.mesg$("the item's program runs")
}
)P";

menu_gen::PageFile page(int number)
{
    menu_gen::PageFile f;
    f.rows = 8;
    f.columns = 50;
    f.positions = {{3, 10}};
    f.form.box[0] = 1;
    f.form.box[1] = 1;
    f.lines = {{2, 0, 0, "Menu page " + std::to_string(number)}};
    if (number < 3) f.lines.push_back({40, 6, 0, "->"});
    std::string n = std::to_string(number);
    f.items = {menu_gen::Item{.row = 2, .column = 2, .number = n + "1", .label = "Start" + n, .kind = 'p',
                              .code = "ostarted"},
               menu_gen::Item{.row = 2, .column = 24, .number = n + "2", .label = "Sub" + n, .kind = 'm',
                              .menu_code = "mtpvas1"}};
    return f;
}

TEST(VaMenu, AMenuProgramMovesTurnsPagesStartsItemsAndLoadsASubMenu)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    std::string bin = vse_test::bin_dir();
    std::string terminf = std::filesystem::path(bin).parent_path().string() + "/lib/terminf";
    ASSERT_TRUE(std::filesystem::exists(terminf + "/v/vt100")) << terminf;
    for (int n = 1; n <= 3; ++n) v.root.write(menu_gen::page_path("obj", "mtpvam", n), page(n).bytes());
    menu_gen::PageFile sub;
    sub.rows = 5;
    sub.columns = 30;
    sub.positions = {{12, 40}};
    sub.form.box[0] = 1;
    sub.form.box[1] = 2;
    sub.lines = {{1, 0, 0, "Sub menu"}};
    sub.items = {menu_gen::Item{.row = 2, .column = 2, .number = "1", .label = "Deeper", .kind = 'x'}};
    v.root.write(menu_gen::page_path("obj", "mtpvas", 1), sub.bytes());
    v.source("menu.4gl", kMenu);
    v.source("started.4gl", kStarted);
    auto c = v.vic({"-o", "omenu", "menu.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    c = v.vic({"-o", "ostarted", "started.4gl"});
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    v.root.write("lib/ipc_info", "vshell p " + bin + "/vshell\n");

    std::string w = v.root.path("tmp");
    std::string tmux = "tmux -S " + w + "/tmux.sock";
    // Waits until the pane shows a text (at most 10 s), keeping the capture.
    auto wait_for = [&](const std::string &text, const std::string &file) {
        return "for i in $(seq 100); do " + tmux + " capture-pane -e -p -t va > " + w + "/" + file + "; grep -q '" +
               text + "' " + w + "/" + file + " && break; sleep 0.1; done; ";
    };
    // The same for a text shown in reverse.
    auto wait_reverse = [&](const std::string &text, const std::string &file) {
        return "for i in $(seq 100); do " + tmux + " capture-pane -e -p -t va > " + w + "/" + file +
               "; grep -qF \"$(printf '\\033[7m')" + text + "\" " + w + "/" + file + " && break; sleep 0.1; done; ";
    };
    auto keys = [&](const std::string &k) { return tmux + " send-keys -t va " + k + "; sleep 0.4; "; };
    std::string body =
        "cd " + v.root.path("src") + " && " + tmux + " new-session -d -x 80 -y 24 -s va \"env VSE=" + v.root.root() +
        " TERMINF=" + terminf + " DS_AS=vshell TERM=vt100 " + bin + "/va -- -install -keeplog -logfile " + w +
        "/vm.log omenu; echo \\$? > " + w + "/exit; sleep 30\"; " + wait_reverse("Start1", "first") + keys("Right") +
        wait_reverse("Sub1", "right") + keys("Right") + wait_reverse("Start2", "second") + keys("Down") +
        keys("Enter") + keys("Right") + keys("Enter") + wait_reverse("Deeper", "sub") + keys("Escape") +
        wait_for("mtpvam2", "back") + keys("Escape") + "for i in $(seq 100); do test -s " + w +
        "/exit && break; sleep 0.1; done; " + tmux + " kill-server";
    auto r = vse_test::run_program("/bin/sh", {"-c", body}, "", {}, 120);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::string log = v.root.read("tmp/vm.log");
    EXPECT_TRUE(has(log, ":load 1\n")) << log;
    // The first item highlighted (reverse), then the one right of it.
    const std::string reverse = "\x1b[7m";
    std::string first = v.root.read("tmp/first"), right = v.root.read("tmp/right");
    EXPECT_TRUE(has(first, "11  " + reverse + "Start1")) << first;
    EXPECT_TRUE(has(right, "11  Start1") && has(right, "12  " + reverse + "Sub1")) << right;
    // The row's end turns to page 2, on its first item; down wraps to it.
    std::string second = v.root.read("tmp/second");
    EXPECT_TRUE(has(second, "Menu page 2") && has(second, "21  " + reverse + "Start2")) << second;
    EXPECT_TRUE(has(log, ":chosen 1 [ostarted] [Start2]\n")) << log;
    EXPECT_TRUE(has(log, ":the item's program runs\n")) << log;
    EXPECT_TRUE(has(log, ":chosen 3 [mtpvas1] [Sub2]\n") && has(log, ":sub-menu 1\n")) << log;
    std::string shown = v.root.read("tmp/sub");
    EXPECT_TRUE(has(shown, "Menu page 2") && has(shown, "1  " + reverse + "Deeper")) << shown;
    // MNU_END: the sub-menu's window gone, the calling page shown with its
    // item, status field 1 showing the calling page's code.
    std::string back = v.root.read("tmp/back");
    EXPECT_TRUE(has(back, "mtpvam2") && !has(back, "Sub menu") && has(back, "22  " + reverse + "Sub2")) << back;
    EXPECT_TRUE(has(log, ":end 1\n") && has(log, ":end -1\n")) << log;
    EXPECT_EQ(v.root.read("tmp/exit"), "0\n");
}

}  // namespace
