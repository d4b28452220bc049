// filter -p notrans against sed 's/$/\r/' on the same print text (100 MiB,
// or the MiB in BENCH_FILTER_MB): both add the carriage return before each
// line feed, read the same file and write to /dev/null.
#include <benchmark/benchmark.h>

#include "bench/bench_cmd.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

namespace {

std::string bench_dir()
{
    static std::string dir = [] {
        std::string d = bench_make_root("bench_filter", "timezone: UTC\n");
        const char *mb = std::getenv("BENCH_FILTER_MB");
        size_t want = size_t(mb ? std::atol(mb) : 100) << 20;
        std::ofstream f(d + "/input");
        std::mt19937_64 rng(53);
        std::string line;
        for (size_t n = 0; n < want; n += line.size()) {
            line.clear();
            for (int i = 0, len = 20 + int(rng() % 100); i < len; i++)
                line += rng() % 7 == 0 ? ' ' : char('a' + rng() % 26);
            line += '\n';
            f << line;
        }
        return d;
    }();
    return dir;
}

void run(benchmark::State &state, const std::string &cmd) { bench_run_command(state, cmd, bench_dir() + "/input"); }

void BM_FilterNotrans(benchmark::State &state)
{
    std::string d = bench_dir();
    run(state, "VSE=" + d + "/root " + bench_self_dir() + "/../bin/filter -p notrans -i " + d + "/input > /dev/null");
}

void BM_Sed(benchmark::State &state)
{
    std::string d = bench_dir();
    run(state, "LC_ALL=C sed 's/$/\\r/' " + d + "/input > /dev/null");
}

}  // namespace

BENCHMARK(BM_FilterNotrans)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Sed)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::system(("rm -rf " + bench_dir()).c_str());
    return 0;
}
