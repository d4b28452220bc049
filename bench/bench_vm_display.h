// The in-process VM of the display benchmarks: its initial process
// connected to ds_testserver over the manual pipes in a throw-away root, the
// built-ins that end a run, and the run of an assembled object to its end.
// Each benchmark is its own executable and includes this once.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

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
#include "tests/objasm/objasm.h"

namespace {

bool done = false;

// "t.done" ends a run; "t.leave" hands the slice back until it has.
int t_done(int)
{
    done = true;
    return 5;
}

int t_leave(int)
{
    if (done) _cpu.status |= CPU_SWITCH;
    interp_end_slice();
    return 5;
}

std::string root_dir;
pid_t server_pid = -1;

std::string write_object(const std::string &name, const std::string &text)
{
    std::string path = root_dir + "/obj/" + name;
    std::string error;
    if (objasm_write_file(text, path, &error) != 0) std::fprintf(stderr, "%s\n", error.c_str());
    return path;
}

// A VM with its initial process, connected to ds_testserver over the
// manual pipes.
bool start_vm(void)
{
    static bool started = false, ok = false;
    if (started) return ok;
    started = true;
    char dir[] = "/tmp/vse-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    root_dir = dir;
    for (const char *sub : {"/tmp", "/obj", "/log", "/lib/user"}) std::filesystem::create_directories(root_dir + sub);
    setenv("VSE", root_dir.c_str(), 1);
    set_vse(root_dir.c_str());
    const char *build = std::getenv("VSE_BUILD_DIR");
    std::string server = std::string(build ? build : ".") + "/bin/ds_testserver";
    server_pid = fork();
    if (server_pid == 0) {
        execl(server.c_str(), server.c_str(), "-manual", static_cast<char *>(nullptr));
        _exit(127);
    }
    for (int i = 0; i < 500 && !std::filesystem::exists(root_dir + "/tmp/vshell.to.va"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    init_object_flags();
    is_iso88591 = 1;
    locale.internal_factor = 1;
    init_dll__hash_tables();
    timers_create();
    if (ds_connect_server(0, nullptr, nullptr, 2, 0, nullptr) != 1) return false;
    ds_send_ack();
    init_process(1);
    init_schedule();
    return ok = ds_server_is_running == 1;
}

void run_to_done(const std::string &path)
{
    static std::string sentinel =
        write_object("osentinel", "object\nfunction main\n loop:\n JSR_0P t.leave\n B_BRA loop\n RET\nend\n");
    done = false;
    exec_process(path.c_str(), 1);
    exec_process(sentinel.c_str(), 1);
    _cpu.slice = 0;
    vorn_cpu();
    // The sentinel stays behind; it ends with the next run's start.
    for (ProcessHeader *p = find_first_process(); p; p = find_next_process(p))
        if (p != proces_header && p->state != PROC_TERM) terminate_process(p);
    proces_header = INIT_PROCES;
    _cpu = INIT_PROCES->cpu;
}

// Closes the display and stops the test server; removes the root.
void stop_vm()
{
    if (server_pid > 0) {
        ds_close_pause_short = ds_close_pause_long = 0;
        ds_close_server();
        kill(server_pid, SIGTERM);
        waitpid(server_pid, nullptr, 0);
    }
    if (!root_dir.empty()) std::filesystem::remove_all(root_dir);
}

}  // namespace
