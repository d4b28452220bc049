// The resumable reply wait through the real scheduler and interpreter
// against the test display server: two processes wait for their replies
// while a third keeps printing; each request goes out once and each waiter
// resumes with its answer.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/timer.h"
#include "lib/ds_1/ds.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "tests/objasm/objasm.h"
#include "tests/support/vse_root.h"

static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {

// What happened, in order: "print <pid>", "sent <pid>", "got <pid> <value>".
std::vector<std::string> happened;
std::map<int, int> sends;

// t.ask: the current window id through the resumable wait.
int t_ask(int)
{
    const int pid = proces_header->pid;
    if (!(_cpu.status & CPU_REPLY_WAIT)) {
        DsSetRequest(DsMsgGetMainWindow, pid, 0);
        DsSetAttribute(DsNtype, 21);
        sends[pid]++;
        happened.push_back("sent " + std::to_string(pid));
    }
    int status = ds_request_reply(CPU_REPLY_WAIT);
    if (status == 0) {
        _cpu.status |= CPU_REPEAT;
        return 5;
    }
    intptr_t window = -1;
    if (status == 1) DsGetAttribute(pid, DsNobject, &window);
    happened.push_back("got " + std::to_string(pid) + " " + std::to_string(int(window)));
    return 5;
}

int got_count(void)
{
    int n = 0;
    for (const std::string &h : happened) n += h.rfind("got ", 0) == 0;
    return n;
}
int print_count(void)
{
    int n = 0;
    for (const std::string &h : happened) n += h.rfind("print ", 0) == 0;
    return n;
}

// t.leave: hands control back to the test once the others are done (the
// VM's stop would end the test program with them).
int t_leave(int)
{
    if (got_count() == 2 && print_count() == 60) _cpu.status |= CPU_SWITCH;
    interp_end_slice();
    return 5;
}

int t_print(int)
{
    happened.push_back("print " + std::to_string(proces_header->pid));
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

TEST(ResumableWait, TwoProcessesWaitForRepliesWhileAThirdPrints)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    // The server holds the second waiter's answer back a while, so that the
    // printer runs while that waiter waits however the machine schedules.
    root.write("wait.script", "after 1 GetMainWindow pause 200\n");
    pid_t server = fork();
    if (server == 0) {
        std::string prog = vse_test::bin_dir() + "/ds_testserver";
        std::string log = root.path("server.log"), script = root.path("wait.script");
        execl(prog.c_str(), prog.c_str(), "-manual", "-log", log.c_str(), "-script", script.c_str(),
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
    init_process(1);   // the InitServer exchange with the server
    init_schedule();
    ASSERT_EQ(ds_server_is_running, 1);
    ASSERT_EQ(ds_get_server_type(), 2);

    auto write = [&](const std::string &name, const std::string &text) {
        std::string path = root.path("obj/" + name);
        root.write("obj/" + name, "");
        std::string error;
        EXPECT_EQ(objasm_write_file(text, path, &error), 0) << error;
        return path;
    };
    std::string waiter = write("owaiter", "object\nfunction main\n JSR_0P t.ask\n JSR_0P exit\n RET\nend\n");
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
            PUSHINT 59
            CBLE loop
            JSR_0P exit
            RET
        end
    )");
    std::string sentinel = write("osentinel", "object\nfunction main\n loop:\n JSR_0P t.leave\n B_BRA loop\n RET\nend\n");
    ProcessHeader *a = exec_process(waiter.c_str(), 1);
    ProcessHeader *b = exec_process(waiter.c_str(), 1);
    ProcessHeader *c = exec_process(printer.c_str(), 1);
    ASSERT_TRUE(a && b && c && exec_process(sentinel.c_str(), 1));
    for (ProcessHeader *p : {a, b, c}) p->slice_length = 100;
    const int pa = a->pid, pb = b->pid, pc = c->pid;
    _cpu.slice = 0;
    vorn_cpu();

    // Each waiter sent once and resumed with the server's answer.
    EXPECT_EQ(sends[pa], 1);
    EXPECT_EQ(sends[pb], 1);
    int prints = 0, got = 0, prints_before_last_got = 0;
    for (const std::string &h : happened) {
        if (h == "print " + std::to_string(pc)) prints++;
        if (h.rfind("got ", 0) == 0) {
            got++;
            prints_before_last_got = prints;
            EXPECT_NE(h.substr(h.rfind(' ') + 1), "-1") << h;
        }
    }
    EXPECT_EQ(got, 2);
    EXPECT_EQ(prints, 60);
    // The printer ran while the others waited.
    EXPECT_GT(prints_before_last_got, 0);
    std::string log = root.read("server.log");
    size_t requests = 0;
    for (size_t at = log.find("Request GetMainWindow"); at != std::string::npos;
         at = log.find("Request GetMainWindow", at + 1))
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
