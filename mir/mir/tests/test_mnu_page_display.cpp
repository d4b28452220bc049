// Menu pages against the test display server: what menu.control sends for
// a chain sharing one window and for a chain of a window per page (loading,
// printing with the background attribute shifted by 8, "%2d" numbers and
// the highlight bit 0x400, special fields, moves, page turns, a sub-menu
// loaded over a page and MNU_END back to it). The server's request log is
// compared with a recorded one; each step is marked in the log by a
// message request naming it.
#include <gtest/gtest.h>

#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/mb/zss_locale.h"
#include "lib/ds_1/ds_connect.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_term.h"
#include "mir/mir/loader.h"
#include "mir/mir/mnu_page.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/tests/menu_gen.h"
#include "tests/support/display_server.h"
#include "tests/support/vse_root.h"

static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {

using menu_gen::Item;
using menu_gen::PageFile;

void ignore_lost(const char *) {}

// A recorded request log; with VSE_UPDATE_GOLDEN set the actual one is
// written instead.
std::string golden(const std::string &name, const std::string &actual)
{
    std::string dir = std::string(__FILE__).substr(0, std::string(__FILE__).rfind('/'));
    if (std::getenv("VSE_UPDATE_GOLDEN")) std::ofstream(dir + "/golden/" + name) << actual;
    std::ifstream in(dir + "/golden/" + name);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The requests of the log from the first step on.
std::string requests_of(const std::string &log)
{
    size_t at = log.find("== ");
    if (at == std::string::npos) return "";
    at = log.rfind("** Request", at);
    return log.substr(at == std::string::npos ? 0 : at);
}

// A process's menu.control calls on an evaluation stack of the test's own.
struct Caller {
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(32);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    std::vector<std::unique_ptr<VmValueCell>> cells;

    Caller()
    {
        for (VmStackEntry &e : stack) {
            e.cell = &e.temp;
            e.temp = {};
            e.temp.name = vm_empty_name;
        }
        _cpu.stack_base = &stack[0];
        _cpu.scratch_base = scratch.data();
        _cpu.scratch_free = scratch.data();
    }
    VmValueCell *lng(int32_t v)
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->name = "v";
        c->flags = SYM_LONG;
        c->value.l = v;
        return c;
    }
    VmValueCell *str(const std::string &text)
    {
        static std::vector<std::unique_ptr<char[]>> storage;
        storage.push_back(std::make_unique<char[]>(text.size() + 1));
        char *data = storage.back().get();
        std::memcpy(data, text.c_str(), text.size() + 1);
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->name = "s";
        c->flags = SYM_STRING;
        c->value.p.data = c->value.p.base = data;
        c->data_end = data + text.size();
        c->size = int32_t(text.size());
        c->dims = 1;
        return c;
    }
    int32_t mc(std::vector<VmValueCell *> args)
    {
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            top->temp = *a;
            top->cell = a;
        }
        top -= args.size() - 1;
        _cpu.stack_top = top;
        mnu_control(int(args.size()));
        return get_lval(_cpu.stack_top->cell);
    }
    int32_t mc(int command) { return mc({lng(command)}); }
};

// A page of the shared chain: a title line, items, a "->" or "<-".
PageFile shared_page(int number, int pages)
{
    PageFile f;
    f.rows = 8;
    f.columns = 40;
    f.positions = {{2, 5}};
    f.form.box[0] = 1;   // box on, type 1; active box 4 on 1, window 6; inactive 7 on 0, window 0
    f.form.box[1] = 1;
    f.form.box[2] = 4;
    f.form.box[3] = 1;
    f.form.box[4] = 6;
    f.form.box[5] = 7;
    f.lines = {{2, 0, 2, "Main menu " + std::to_string(number)}};
    if (number < pages) f.lines.push_back({30, 6, 0, "->"});
    if (number > 1) f.lines.push_back({2, 6, 0, "<-"});
    f.items = {Item{.row = 2, .column = 2, .number = std::to_string(number * 10 + 1), .label = "Orders",
                    .code = "otporder", .attribute = 1, .colour = 2},
               Item{.row = 2, .column = 20, .number = std::to_string(number * 10 + 2), .label = "Stock",
                    .kind = 'm', .menu_code = "mtpsepa1", .attribute = 0, .colour = 3}};
    if (number == 1) {
        f.specials = {menu_gen::Special{.row = 4, .column = 2, .kind = 'U', .width = 0, .colour = 2, .attribute = 3},
                      menu_gen::Special{.row = 4, .column = 10, .kind = 'Y', .width = 12, .colour = 0, .attribute = 1}};
    }
    return f;
}

// A page of the chain with a window per page (box type 2).
PageFile own_page(int number)
{
    PageFile f;
    f.rows = 5;
    f.columns = 20;
    f.positions = {{10, 40}};
    f.form.box[0] = 1;
    f.form.box[1] = 2;
    f.form.box[2] = 5;
    f.form.box[3] = 0;
    f.form.box[4] = 1;
    f.lines = {{1, 0, 0, "Stock " + std::to_string(number)}};
    f.items = {Item{.row = 2, .column = 12, .number = std::to_string(number), .label = "List", .kind = 'p',
                    .code = "otplist"}};
    return f;
}

TEST(MenuDisplay, ChainsOfASharedWindowAndOfAWindowPerPage)
{
    ASSERT_TRUE(private_ipc);
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    std::strcpy(user_info.pacc, "std");
    user_info.language = '2';
    root.write("lib/fd6.2.std", "*:" + root.root() + "/dd\n");
    for (int n = 1; n <= 3; ++n) root.write(menu_gen::page_path("dd", "mtpshar", n), shared_page(n, 3).bytes());
    for (int n = 1; n <= 2; ++n) root.write(menu_gen::page_path("dd", "mtpsepa", n), own_page(n).bytes());

    vse_test::DisplayServer server({"-manual", "-log", root.path("server.log")}, root.path("server.out"));
    for (int i = 0; i < 500 && !(root.exists("tmp/va.to.vshell") && root.exists("tmp/vshell.to.va")); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    init_object_flags();
    is_iso88591 = 1;
    locale.internal_factor = 1;
    init_dll__hash_tables();
    timers_create();
    ASSERT_EQ(ds_connect_server(0, nullptr, nullptr, 2, 0, ignore_lost), 1);
    ds_send_ack();
    init_process(1);
    ProcessHeader *p = proces_header;
    ASSERT_NE(p, nullptr);
    p->status_bar_flags |= 0x2;   // the process sends its status fields
    p->company = 7;
    mnu_set_bidi(0);
    Caller c;
    // A request no menu sends: a text printed to window 0.
    auto step = [&](const char *name) {
        ds_print_string(p->pid, 0, 0, 0, (std::string("== ") + name).c_str(), 0);
    };

    step("load a chain of one shared window");
    EXPECT_EQ(c.mc({c.lng(MNU_LOAD), c.str("mtpshar1")}), 1);
    step("right: the old item normal, the new one highlighted");
    EXPECT_EQ(c.mc(MNU_RIGHT), 1);
    step("right at the row's end: the next page into the shared window");
    EXPECT_EQ(c.mc(MNU_RIGHT), 1);
    EXPECT_EQ(mnu_current_page(p)->number, 2);
    step("last page");
    EXPECT_EQ(c.mc(MNU_LAST_PAGE), 1);
    step("no change of item: nothing");
    EXPECT_EQ(c.mc({c.lng(MNU_SELECT_ITEM), c.lng(31)}), 1);
    step("load a sub-menu of a window per page over the page");
    EXPECT_EQ(c.mc({c.lng(MNU_LOAD), c.str("mtpsepa1")}), 1);
    EXPECT_STREQ(p->session_code, "mtpsepa");
    step("next page: its own window activated and raised");
    EXPECT_EQ(c.mc(MNU_NEXT_PAGE), 1);
    step("end: both windows destroyed, status field 1, the calling page shown again");
    EXPECT_EQ(c.mc(MNU_END), 1);
    EXPECT_STREQ(p->session_code, "mtpshar3");
    EXPECT_EQ(mnu_current_page(p)->number, 3);
    step("first page, then the special fields again");
    EXPECT_EQ(c.mc(MNU_FIRST_PAGE), 1);
    EXPECT_EQ(c.mc(MNU_PRINT_SPECIALS), 1);
    step("end of the first menu: its window destroyed once");
    EXPECT_EQ(c.mc(MNU_END), -1);
    EXPECT_EQ(mnu_current_page(p), nullptr);
    step("right to left: each number a column further left, the text left of it");
    mnu_set_bidi(1);
    EXPECT_EQ(c.mc({c.lng(MNU_LOAD), c.str("mtpsepa2")}), 1);
    EXPECT_EQ(c.mc(MNU_END), -1);
    mnu_set_bidi(0);
    step("done");

    ds_close_pause_short = ds_close_pause_long = 0;
    ds_close_server();
    EXPECT_EQ(server.wait(), 0) << root.read("server.out");
    std::string log = requests_of(root.read("server.log"));
    EXPECT_EQ(log, golden("mnu_page_display.log", log));
    clean_proces_tbl();
}

}  // namespace
