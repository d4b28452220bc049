// The C interface against the raw queue pair it is built on: round trips of
// ci_execute with a three-argument call (add3(1,2,3) in a library object,
// answered by oxqstpciserver in a VM that va started), against a raw
// msgsnd/msgrcv ping-pong of 256-byte messages between two C processes.
// Reported: the ratio of the two round-trip times (goal: within 3x).
//
// The root is the C interface's part of the installation plus the display
// server, the VM and the compiler's files of this build, with its
// shared-memory area, in this process's private IPC namespace.
#include <signal.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "cint/ci.h"
#include "tests/programs/vic_fixture.h"

namespace fs = std::filesystem;

namespace {

double g_raw = 0, g_ci = 0;

struct Raw {
    long type;
    char text[CI_MSG_TEXT];
};

void BM_raw_ping_pong(benchmark::State &state)
{
    int ping = msgget(IPC_PRIVATE, IPC_CREAT | 0600), pong = msgget(IPC_PRIVATE, IPC_CREAT | 0600);
    pid_t peer = fork();
    if (peer == 0) {
        Raw m;
        while (msgrcv(ping, &m, sizeof m.text, 0, 0) >= 0) {
            if (m.type == 2) _exit(0);
            msgsnd(pong, &m, sizeof m.text, 0);
        }
        _exit(1);
    }
    Raw m;
    std::memset(&m, 0, sizeof m);
    std::snprintf(m.text, sizeof m.text, "2 16  5  cilibadd3(1,2,3)");
    for (auto _ : state) {
        m.type = 1;
        msgsnd(ping, &m, sizeof m.text, 0);
        msgrcv(pong, &m, sizeof m.text, 0, 0);
    }
    m.type = 2;
    msgsnd(ping, &m, sizeof m.text, 0);
    waitpid(peer, nullptr, 0);
    msgctl(ping, IPC_RMID, nullptr);
    msgctl(pong, IPC_RMID, nullptr);
}

void BM_ci_execute(benchmark::State &state)
{
    char call[FN_LENGTH], result[FN_LENGTH];
    for (auto _ : state) {
        std::memcpy(call, "add3(1,2,3)", 12);
        if (ci_execute("cilib", call, result) != 0 || std::strcmp(result, "6") != 0) {
            state.SkipWithError("ci_execute failed");
            break;
        }
    }
}

std::string slurp(const fs::path &p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The C interface's installation and what va and vshell need beside it.
bool set_up(vic_test::VicRoot &v)
{
    const std::string &r = v.root.root();
    auto i = vse_test::run_program(CMAKE_COMMAND, {"--install", VSE_BUILD_ROOT, "--component", "cint", "--prefix", r},
                                   "", {}, 120);
    if (i.status != 0) {
        std::fprintf(stderr, "install failed: %s\n", i.err.c_str());
        return false;
    }
    for (const char *p : {"va", "vshell"}) fs::create_symlink(vse_test::bin_dir() + "/" + p, r + "/bin/" + p);
    fs::copy(VSE_BUILD_ROOT "/lib/terminf", r + "/lib/terminf", fs::copy_options::recursive);
    fs::copy_file(VSE_SOURCE_ROOT "/mir/mir/options/dtopt2", r + "/lib/dtopt2");
    v.root.write("lib/ipc_info", "vshell p " + r + "/bin/vshell\n");
    v.source("cilib.4gl", slurp(fs::path(VSE_SOURCE_ROOT) / "cint/tests/data/cilib.4gl"));
    auto c = v.vic({"-o", "cilib", "cilib.4gl"});
    if (c.status != 0) {
        std::fprintf(stderr, "vic failed: %s\n", c.err.c_str());
        return false;
    }
    setenv("TERM", "vt100", 1);
    setenv("DS_AS", "vshell", 1);
    return chdir(v.root.path("src").c_str()) == 0;
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    vic_test::VicRoot root;
    if (!set_up(root)) return 1;
    if (start_ci("bench_ci") != 0) {
        std::fprintf(stderr, "start_ci failed\n");
        return 1;
    }
    struct Reporter : benchmark::ConsoleReporter {
        void ReportRuns(const std::vector<Run> &runs) override
        {
            for (const Run &r : runs) {
                double per = r.GetAdjustedRealTime();
                if (r.benchmark_name().find("raw") != std::string::npos) g_raw = per;
                else g_ci = per;
            }
            ConsoleReporter::ReportRuns(runs);
        }
    } reporter;
    benchmark::RegisterBenchmark("raw_msgsnd_msgrcv_ping_pong", BM_raw_ping_pong)->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("ci_execute_add3", BM_ci_execute)->Unit(benchmark::kMicrosecond);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    stop_ci();
    if (g_raw > 0 && g_ci > 0)
        std::printf("ci_execute round trip / raw ping-pong: %.2fx (goal: within 3x)\n", g_ci / g_raw);
    benchmark::Shutdown();
    return 0;
}
