// vpack against tar: packing and unpacking a generated tree of 1 GiB (or the
// MiB in BENCH_VPACK_MB) of files in nested directories.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <unistd.h>

namespace {

// Builds a tree of random files in a temporary directory and times shell commands that pack and
// unpack it. The first bench_dir() call makes the tree, while a benchmark is still composing its
// command, so generation stays outside the timed loop. All commands run in that directory through
// in_dir(). The unpacking runs read the t.vpk and t.tar left by the packing runs, so packing must
// come first. main removes the directory at the end.
std::string bench_dir()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/bench_vpack_XXXXXX";
        std::string d = mkdtemp(tmpl);
        const char *mb = std::getenv("BENCH_VPACK_MB");
        size_t want = size_t(mb ? std::atol(mb) : 1024) << 20;
        // The fixed seed gives the same sizes and contents on every run.
        std::mt19937_64 rng(18);
        std::string block(1 << 20, 0);
        for (char &c : block) c = char(rng());
        size_t made = 0;
        for (int i = 0; made < want; i++) {
            // 16 and 5 share no factor, so files spread over 80 directories: file 17 goes to
            // d1/e2, file 80 back to d0/e0.
            std::string sub = d + "/tree/d" + std::to_string(i % 16) + "/e" + std::to_string(i % 5);
            std::system(("mkdir -p " + sub).c_str());
            // About a quarter of the files are under 4 KiB, possibly empty; the rest are from 1
            // MiB to just under 2 MiB. The total can therefore pass the wanted size by less than 2
            // MiB.
            size_t size = (rng() % 4 == 0) ? (rng() % 4096) : (1 << 20) + rng() % (1 << 20);
            std::ofstream f(sub + "/f" + std::to_string(i), std::ios::binary);
            for (size_t left = size; left > 0;) {
                size_t n = left < block.size() ? left : block.size();
                f.write(block.data(), std::streamsize(n));
                left -= n;
            }
            made += size;
        }
        return d;
    }();
    return dir;
}

std::string self_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    // readlink writes no terminator, hence the byte held back above; a failure gives an empty
    // string.
    buf[n > 0 ? n : 0] = 0;
    std::string s = buf;
    return s.substr(0, s.rfind('/'));
}

void run(benchmark::State &state, const std::string &cmd, const std::string &before = "")
{
    for (auto _ : state) {
        // The preparation is not timed; its sync keeps pending writes from slowing the measured
        // command.
        state.PauseTiming();
        if (!before.empty()) std::system(before.c_str());
        state.ResumeTiming();
        if (std::system(cmd.c_str()) != 0)
            state.SkipWithError(cmd.c_str());
    }
}

std::string in_dir(const std::string &cmd) { return "cd " + bench_dir() + " && " + cmd; }

void BM_VpackPack(benchmark::State &state)
{
    run(state, in_dir(self_dir() + "/../bin/vpack -p -f -i tree -o t.vpk > /dev/null"));
}
void BM_TarCreate(benchmark::State &state) { run(state, in_dir("tar -cf t.tar tree")); }
void BM_VpackUnpack(benchmark::State &state)
{
    run(state, in_dir(self_dir() + "/../bin/vpack -u -i t.vpk -o outv > /dev/null"),
        in_dir("rm -rf outv && mkdir outv && sync"));
}
void BM_TarExtract(benchmark::State &state)
{
    run(state, in_dir("tar -xf t.tar -C outt"), in_dir("rm -rf outt && mkdir outt && sync"));
}

}  // namespace

// Registration order is run order: each unpacking benchmark needs the archive made before it. Real
// time is used because the work happens in child processes.
BENCHMARK(BM_VpackPack)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TarCreate)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_VpackUnpack)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_TarExtract)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    std::system(("rm -rf " + bench_dir()).c_str());
    return 0;
}
