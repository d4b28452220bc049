// filter -p notrans against sed 's/$/\r/' on the same print text (100 MiB,
// or the MiB in BENCH_FILTER_MB): both add the carriage return before each
// line feed, read the same file and write to /dev/null.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

std::string bench_dir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/bench_filter_XXXXXX";
        std::string d = mkdtemp(tmpl);
        std::system(("mkdir -p " + d + "/root/lib/user/u " + d + "/root/log").c_str());
        FILE *p = popen("id -un", "r");
        char user[256] = "root";
        if (p && fgets(user, sizeof user, p)) user[strcspn(user, "\n")] = 0;
        if (p) pclose(p);
        std::ofstream(d + "/root/lib/user/u/u" + user) << "timezone: UTC\n";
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

std::string self_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = 0;
    std::string s = buf;
    return s.substr(0, s.rfind('/'));
}

void run(benchmark::State &state, const std::string &cmd)
{
    std::string d = bench_dir();
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError(cmd.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::ifstream(d + "/input", std::ios::ate).tellg()));
}

void BM_FilterNotrans(benchmark::State &state)
{
    std::string d = bench_dir();
    run(state, "VSE=" + d + "/root " + self_dir() + "/../bin/filter -p notrans -i " + d + "/input > /dev/null");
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
