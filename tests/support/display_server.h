// The test display server ds_testserver started in the background for one
// test, its standard output and error in a file; the test waits for it or,
// at the latest, its end stops it.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/vse_root.h"

namespace vse_test {

struct DisplayServer {
    pid_t pid = -1;
    DisplayServer(const std::vector<std::string> &args, const std::string &out)
    {
        pid = fork();
        if (pid == 0) {
            std::string prog = bin_dir() + "/ds_testserver";
            std::vector<std::string> copy = args;
            std::vector<char *> argv = {prog.data()};
            for (std::string &a : copy) argv.push_back(a.data());
            argv.push_back(nullptr);
            if (!std::freopen(out.c_str(), "w", stdout)) _exit(126);
            dup2(1, 2);
            execv(prog.c_str(), argv.data());
            _exit(127);
        }
    }
    DisplayServer(const DisplayServer &) = delete;
    DisplayServer &operator=(const DisplayServer &) = delete;
    // The server's exit status, or -1 when it has not ended within `seconds`.
    int wait(int seconds = 40)
    {
        using Clock = std::chrono::steady_clock;
        for (auto until = Clock::now() + std::chrono::seconds(seconds); pid > 0 && Clock::now() < until;) {
            int st = 0;
            if (waitpid(pid, &st, WNOHANG) == pid) {
                pid = -1;
                return WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return -1;
    }
    ~DisplayServer()
    {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
};

}  // namespace vse_test
