// The shared-memory area's users against their alternatives, in one run:
//
// BM_vshell_area / BM_vshell_disk: a whole "vshell" process running a 4GL
// object of about 1 MiB, once taken from the area (loaded by shmdict_load)
// and once read from disk; goal: the area at least 2x faster.
// BM_retry_jumps: one vshell process making 10^6 jumps to a retry point;
// the counter ns_per_jump is the whole run divided by the jumps.
// BM_al_time / BM_time: the time read from the clock daemon's block against
// time(2).
//
// The root is made with the installation step of this build; the benchmark
// re-executes itself in private IPC, PID and mount namespaces, so that the
// area and the clock daemon end with it.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "shm/shm.h"

namespace fs = std::filesystem;

namespace {

std::string g_root, g_work;

int sh(const std::string &command)
{
    int rc = std::system(command.c_str());
    return WIFEXITED(rc) ? WEXITSTATUS(rc) : 128;
}

// About 1 MiB of object: string constants in functions that never run
// (a function's code has a size limit).
std::string big_source()
{
    std::string text = "long s\n";
    std::string filler(180, 'x');
    for (int f = 0; f < 80; ++f) {
        text += "function f" + std::to_string(f) + "()\n{\n";
        for (int i = 0; i < 70; ++i) text += "  vsh.mesg$(\"" + std::to_string(f * 100 + i) + filler + "\")\n";
        text += "}\n";
    }
    // Called where it never runs: the compiler drops functions nobody calls.
    text += "function main()\n{\n  s = 1\n  if s = 2 then\n";
    for (int f = 0; f < 80; ++f) text += "    f" + std::to_string(f) + "()\n";
    text += "  endif\n  vsh.mesg$(s)\n}\n";
    return text;
}

const char kJumps[] = "long r, n\nfunction main()\n{\n  n = 0\n  r = retry.point(2)\n  n = n + 1\n"
                      "  if n < 1000000 then\n    r = jump.retry.point(2)\n  endif\n  vsh.mesg$(n)\n}\n";

bool setup()
{
    g_work = fs::temp_directory_path() / ("vse-bench-shm-" + std::to_string(getpid()));
    g_root = g_work + "/root";
    fs::create_directories(g_work);
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    std::string build = fs::path(self).parent_path().parent_path().string();
    if (sh("cmake --install " + build + " --prefix " + g_root + " >/dev/null") != 0) return false;
    std::ofstream(g_work + "/big.4gl") << big_source();
    std::ofstream(g_work + "/jumps.4gl") << kJumps;
    std::ofstream(g_root + "/lib/srdd_tab" VSE_RELEASE) << "obig\n";
    setenv("VSE", g_root.c_str(), 1);
    std::string v = g_root + "/bin/";
    std::string cd = "cd " + g_work + " && ";
    if (sh(cd + v + "shmadmin -i >/dev/null 2>&1") != 0) return false;
    if (sh(cd + v + "vic -o obig big.4gl >/dev/null 2>&1 && " + v + "vic -o odisk big.4gl >/dev/null 2>&1 && " + v +
           "vic -o ojumps jumps.4gl >/dev/null 2>&1") != 0)
        return false;
    if (sh(v + "shmdict_load -i -t >/dev/null 2>&1") != 0) return false;
    std::error_code ec;
    std::fprintf(stderr, "object: %ld bytes\n", (long)fs::file_size(g_root + "/obj/obig/og", ec));
    return true;
}

void run_vshell(benchmark::State &state, const char *object)
{
    std::string command = g_root + "/bin/vshell -server -logfile " + g_work + "/v.log " + object + " >/dev/null 2>&1";
    for (auto _ : state)
        if (sh(command) != 0) state.SkipWithError("vshell failed");
}

void BM_vshell_area(benchmark::State &state) { run_vshell(state, "obig"); }
void BM_vshell_disk(benchmark::State &state) { run_vshell(state, "odisk"); }

void BM_retry_jumps(benchmark::State &state)
{
    std::string command = g_root + "/bin/vshell -server -logfile " + g_work + "/j.log ojumps >/dev/null 2>&1";
    double total = 0;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        if (sh(command) != 0) state.SkipWithError("vshell failed");
        total += std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
    }
    state.counters["ns_per_jump"] = total / double(state.iterations()) / 1e6;
}

void BM_al_time(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(al_time(nullptr));
}

void BM_time(benchmark::State &state)
{
    for (auto _ : state) benchmark::DoNotOptimize(time(nullptr));
}

BENCHMARK(BM_vshell_area)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_vshell_disk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_retry_jumps)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_al_time);
BENCHMARK(BM_time);

}  // namespace

int main(int argc, char **argv)
{
    if (!getenv("VSE_BENCH_PRIVATE")) {
        setenv("VSE_BENCH_PRIVATE", "1", 1);
        std::vector<char *> args{const_cast<char *>("unshare"), const_cast<char *>("--ipc"),
                                 const_cast<char *>("--pid"), const_cast<char *>("--fork"),
                                 const_cast<char *>("--mount-proc"), const_cast<char *>("/proc/self/exe")};
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        if (n <= 0) return 1;
        self[n] = '\0';
        args[5] = self;
        for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("unshare", args.data());
        std::perror("unshare");
        return 1;
    }
    if (!setup()) {
        std::fprintf(stderr, "setup failed\n");
        return 1;
    }
    // The clock daemon's block, read in place.
    if (link_shm_nolog() != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    unlink_shm();
    sh(g_root + "/bin/shmadmin -k >/dev/null 2>&1");
    fs::remove_all(g_work);
    return 0;
}
