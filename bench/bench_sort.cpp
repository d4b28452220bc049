// sort against the system's sort on generated lines (256 MiB, or the MiB in
// BENCH_SORT_MB): once with the same memory and merge width, once with the
// system sort's defaults. Both read the same file and write to /dev/null.
// After the timed runs, the programs run one after the other round by round
// (BENCH_ROUNDS, 3) and the median ratios are printed (above 1: ours faster).
#include <benchmark/benchmark.h>

#include "bench/bench_cmd.h"
#include "bench/bench_run.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

std::string bench_dir()
{
    static std::string dir = [] {
        std::string d = bench_make_root("bench_sort", "", "tmp");
        const char *mb = std::getenv("BENCH_SORT_MB");
        size_t want = size_t(mb ? std::atol(mb) : 256) << 20;
        std::ofstream f(d + "/input");
        std::mt19937_64 rng(18);
        std::string line;
        for (size_t n = 0; n < want; n += line.size()) {
            line.clear();
            for (int i = 0, len = 20 + int(rng() % 40); i < len; i++) line += char('a' + rng() % 26);
            line += ' ' + std::to_string(rng() % 100000) + '\n';
            f << line;
        }
        return d;
    }();
    return dir;
}

void run(benchmark::State &state, const std::string &cmd) { bench_run_command(state, cmd, bench_dir() + "/input"); }

void BM_SortVse(benchmark::State &state)
{
    std::string d = bench_dir();
    run(state, "VSE=" + d + "/root VSE_SORT=" + d + "/tmp " + bench_self_dir() + "/../bin/sort " + d +
                   "/input > /dev/null");
}

void BM_SortSystemSameMemory(benchmark::State &state)
{
    std::string d = bench_dir();
    run(state, "LC_ALL=C TMPDIR=" + d + "/tmp sort --parallel=1 -S 512K --batch-size=16 " + d +
                   "/input > /dev/null");
}

void BM_SortSystemDefaults(benchmark::State &state)
{
    std::string d = bench_dir();
    run(state, "LC_ALL=C TMPDIR=" + d + "/tmp sort " + d + "/input > /dev/null");
}

}  // namespace

BENCHMARK(BM_SortVse)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SortSystemSameMemory)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_SortSystemDefaults)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::string d = bench_dir();
    setenv("VSE", (d + "/root").c_str(), 1);
    setenv("VSE_SORT", (d + "/tmp").c_str(), 1);
    setenv("TMPDIR", (d + "/tmp").c_str(), 1);
    setenv("LC_ALL", "C", 1);
    std::string gnu = find_on_path("sort");
    std::vector<std::string> ours = {bench_self_dir() + "/../bin/sort", d + "/input"};
    const char *r = std::getenv("BENCH_ROUNDS");
    int rounds = r ? std::atoi(r) : 3;
    double same = bench_alternating_ratio({gnu, "--parallel=1", "-S", "512K", "--batch-size=16", d + "/input"}, ours,
                                          d, rounds);
    double defaults = bench_alternating_ratio({gnu, d + "/input"}, ours, d, rounds);
    std::printf("median of %d alternated rounds: system sort with the same memory / ours %.2f, "
                "system sort's defaults / ours %.2f\n", rounds, same, defaults);
    std::system(("rm -rf " + bench_dir()).c_str());
    return 0;
}
