// The polling wait of a cascade button's sub-menu through the real
// scheduler and interpreter against the graphical test display server: the
// server holds its answer back; the asking process repeats its call as
// often as the resource "timeout" lets it keep the processor, then yields,
// another process prints meanwhile, and the reply brings the sub-menu the
// button was created with. An error reply gives 0 and no sub-menu.
#include <gtest/gtest.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/timer.h"
#include "lib/ds_1/ds.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_menu.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/vmres.h"
#include "tests/objasm/objasm.h"
#include "tests/support/vse_root.h"

static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {

// What happened, in order: "ask", "print", "got <result> <sub-menu>".
std::vector<std::string> happened;
int created_sub_menu = 0;
int asks_done = 0;

// t.ask: makes a bar menu with a cascade button on its first run, then
// asks for the button's sub-menu (twice over: the second answer is the
// scripted error).
int t_ask(int)
{
    const int pid = proces_header->pid;
    static int bar = 0;
    if (!bar) {
        bar = ds_create_menu(pid, proces_header->main_window, DS_MENU_BAR);
        created_sub_menu = ds_create_menu(pid, 0, DS_MENU_PULLDOWN);
        ds_create_cascade_button(pid, bar, 20, 0, "File", created_sub_menu, "F", 0);
    }
    happened.push_back("ask");
    int sub = -1;
    int r = ds_get_cascade_menu(pid, bar, 20, &sub);
    if (_cpu.status & CPU_REPLY_WAIT) {
        _cpu.status |= CPU_REPEAT;
        return 5;
    }
    happened.push_back("got " + std::to_string(r) + " " + std::to_string(sub));
    if (++asks_done < 2) _cpu.status |= CPU_REPEAT;
    return 5;
}

int t_print(int)
{
    happened.push_back("print");
    return 5;
}

int t_leave(int)
{
    int prints = 0;
    for (const std::string &h : happened) prints += h == "print";
    if (asks_done == 2 && prints == 40) _cpu.status |= CPU_SWITCH;
    interp_end_slice();
    return 5;
}

}  // namespace

BuiltinFunction ext_fun_tbl[] = {
    {"t.ask", t_ask, nullptr, BI_NONE, ""},
    {"t.print", t_print, nullptr, BI_NONE, ""},
    {"t.leave", t_leave, nullptr, BI_NONE, ""},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

void ignore_lost(const char *) {}

TEST(CascadeMenuWait, PollsUpToTheTimeoutSettingThenYieldsAndTakesTheReply)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    // The first answer comes late, the second is an error.
    root.write("wait.script", "after 1 GetSubObject delay 300\nafter 2 GetSubObject replyerror\n");
    pid_t server = fork();
    if (server == 0) {
        std::string prog = vse_test::bin_dir() + "/ds_testserver";
        std::string log = root.path("server.log"), script = root.path("wait.script");
        execl(prog.c_str(), prog.c_str(), "-manual", "-type", "1", "-log", log.c_str(), "-script", script.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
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
    init_schedule();
    ASSERT_EQ(ds_server_is_running, 1);
    ASSERT_EQ(ds_get_server_type(), 3);
    vshell_poll_limit = 3;

    auto write = [&](const std::string &name, const std::string &text) {
        std::string path = root.path("obj/" + name);
        root.write("obj/" + name, "");
        std::string error;
        EXPECT_EQ(objasm_write_file(text, path, &error), 0) << error;
        return path;
    };
    std::string asker = write("oasker", "object\nfunction main\n JSR_0P t.ask\n JSR_0P exit\n RET\nend\n");
    std::string printer = write("oprinter", R"(
        object
        var i long
        var j long
        function main locals i j
            PUSH i
            PUSHBYTE 0
            MOVE
        loop:
            JSR_0P t.print
            PUSH j
            PUSHBYTE 0
            MOVE
        spin:
            X_INCR j
            PUSH j
            PUSHINT 300
            CBLE spin
            X_INCR i
            PUSH i
            PUSHINT 39
            CBLE loop
            JSR_0P exit
            RET
        end
    )");
    std::string sentinel = write("osentinel", "object\nfunction main\n loop:\n JSR_0P t.leave\n B_BRA loop\n RET\nend\n");
    ProcessHeader *a = exec_process(asker.c_str(), 1);
    ProcessHeader *c = exec_process(printer.c_str(), 1);
    ASSERT_TRUE(a && c && exec_process(sentinel.c_str(), 1));
    for (ProcessHeader *p : {a, c}) p->slice_length = 100;
    _cpu.slice = 0;
    vorn_cpu();

    // The first call sends and finds no reply; three more repeated calls
    // keep the processor (counter 1 to 3, not above the limit 3), the fifth
    // finds the counter above it and yields. Nothing else ran in between.
    size_t first = 0;
    while (first < happened.size() && happened[first] != "ask") first++;
    ASSERT_LE(first + 5, happened.size());
    for (size_t i = first; i < first + 5; i++) EXPECT_EQ(happened[i], "ask") << i;
    size_t got = 0, prints_before = 0, prints = 0;
    std::vector<std::string> results;
    for (size_t i = 0; i < happened.size(); i++) {
        if (happened[i] == "print") prints++;
        if (happened[i].rfind("got ", 0) == 0) {
            if (results.empty()) prints_before = prints;
            results.push_back(happened[i]);
            got++;
        }
    }
    // The printer ran while the asker waited for its late answer.
    EXPECT_GT(prints_before, 0u);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0], "got 1 " + std::to_string(created_sub_menu));
    EXPECT_EQ(results[1], "got 0 0");
    std::string log = root.read("server.log");
    size_t requests = 0;
    for (size_t at = log.find("Request GetSubObject"); at != std::string::npos;
         at = log.find("Request GetSubObject", at + 1))
        requests++;
    EXPECT_EQ(requests, 2u);

    ds_close_pause_short = ds_close_pause_long = 0;
    ds_close_server();
    int status = -1;
    for (int i = 0; i < 500 && waitpid(server, &status, WNOHANG) != server; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    proces_header = INIT_PROCES;
    _cpu = INIT_PROCES->cpu;
    clean_proces_tbl();
}

}  // namespace
