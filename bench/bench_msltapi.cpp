// Message-slot API round trips: an INVOKE sent to the integrator program
// msltapi_testapi (logging off) and its result read back, against a raw
// msgsnd/msgrcv ping-pong of a message of the same size between this
// process and a forked C child. Both run in a private IPC namespace when the
// machine allows it; every queue made here is removed.
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/proc.h"

extern char **environ;

namespace {

const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

struct Message {
    long type;
    char text[1024];
};

const char kInvoke[] = "2~1~1~0~0~nosuch";
const char kResult[] = "2~1~1~99~2~";

std::string bin_dir()
{
    char self[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return ".";
    self[n] = '\0';
    std::string dir(self);
    dir.erase(dir.rfind('/'));
    return dir + "/../bin";
}

std::string temp_dir()
{
    char pattern[] = "/tmp/bench-msltapi-XXXXXX";
    const char *dir = mkdtemp(pattern);
    return dir ? dir : "/tmp";
}

void BM_MsltApiInvokeRoundTrip(benchmark::State &state)
{
    const std::string dir = temp_dir();
    const std::string in = dir + "/api.in", out = dir + "/app.out";
    std::FILE *f = std::fopen(out.c_str(), "w");
    if (f) std::fclose(f);
    setenv("VSE", dir.c_str(), 1);
    int reply = MSltOpen(1, out.c_str(), 1, 1);
    std::vector<std::string> args = {bin_dir() + "/msltapi_testapi", in, out, "a", "b", "c", "bench", "0",
                                     "ISO88591", "1"};
    std::vector<char *> argv;
    for (auto &s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    Message m;
    if (reply == -1 || posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0 ||
        msgrcv(reply, &m, sizeof m.text, 0, 0) < 0) {
        state.SkipWithError("the API process did not start");
        if (reply != -1) msgctl(reply, IPC_RMID, nullptr);
        return;
    }
    int api = MSltOpen(1, in.c_str(), 0, 1);
    for (auto _ : state) {
        m.type = 1;
        std::memcpy(m.text, kInvoke, sizeof kInvoke);
        msgsnd(api, &m, sizeof kInvoke, 0);
        msgrcv(reply, &m, sizeof m.text, 0, 0);
    }
    if (std::strcmp(m.text, kResult) != 0) state.SkipWithError("unexpected result");
    m.type = 1;
    std::memcpy(m.text, "3~-1~0~0~0", 11);
    msgsnd(api, &m, 11, 0);
    waitpid(pid, nullptr, 0);
    msgctl(reply, IPC_RMID, nullptr);
    std::remove(out.c_str());
    std::remove((dir + "/log/log.csapi").c_str());
    rmdir((dir + "/log").c_str());
    rmdir(dir.c_str());
}
BENCHMARK(BM_MsltApiInvokeRoundTrip)->UseRealTime();

void BM_RawMsgPingPong(benchmark::State &state)
{
    int there = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    int back = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    pid_t pid = fork();
    if (pid == 0) {
        // The peer: answers every message with one of the result's size
        // until the queue is removed.
        Message m;
        for (;;) {
            if (msgrcv(there, &m, sizeof m.text, 0, 0) < 0) _exit(0);
            std::memcpy(m.text, kResult, sizeof kResult);
            if (msgsnd(back, &m, sizeof kResult, 0) < 0) _exit(0);
        }
    }
    Message m;
    for (auto _ : state) {
        m.type = 1;
        std::memcpy(m.text, kInvoke, sizeof kInvoke);
        msgsnd(there, &m, sizeof kInvoke, 0);
        msgrcv(back, &m, sizeof m.text, 0, 0);
    }
    msgctl(there, IPC_RMID, nullptr);
    waitpid(pid, nullptr, 0);
    msgctl(back, IPC_RMID, nullptr);
}
BENCHMARK(BM_RawMsgPingPong)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
