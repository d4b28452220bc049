// The object tools and the trace tools, each against its peer in one run:
//
// BM_vic/dll: vic compiling a source that calls 1,000 functions taken from
// 10 library objects (vic -d lib0:...:lib9), against BM_vic/source: the
// same source with the same 1,000 functions defined in it. Goal: the
// library form within 1.2 times the source form.
// BM_vls: vls listing a trace of 10^6 records, against BM_od: od -An -tx1 -v
// dumping the same file. Goal: vls at least as fast.
// BM_vtop: vtop summarising the same trace; its records per second are
// reported.
//
// Programs are timed around their whole run, output to /dev/null. Like the
// other compiler benchmarks it runs in its own namespaces on a root laid out
// by the installation step, with the area shmadmin makes.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build, g_work;
BenchRoot g_root;
std::map<std::string, double> g_best;
constexpr long kRecords = 1000000;

bool set_up()
{
    setenv("TZ", "UTC", 1);
    bool done = bench_root_set_up(g_build, &g_root);
    g_work = g_root.work;
    if (!done) return false;

    // Ten library objects of 100 functions; the caller and its one-source twin.
    std::string src = g_work + "/src", calls, bodies, dlls;
    for (int l = 0; l < 10; l++) {
        std::string lib;
        for (int f = 0; f < 100; f++) {
            std::string name = "f" + std::to_string(l) + "_" + std::to_string(f);
            std::string body = "function long " + name + "(long a, double b, string s(10))\n{\n  return(a + 1)\n}\n";
            lib += "function extern long " + name + "(long a, double b, string s(10))\n{\n  return(a + 1)\n}\n";
            bodies += body;
            calls += "  n = " + name + "(n, 1.5, \"x\")\n";
        }
        write_file(src + "/lib" + std::to_string(l) + ".4gl", lib);
        if (run({g_build + "/bin/vic", "-o", "lib" + std::to_string(l), "lib" + std::to_string(l) + ".4gl"}, src) != 0)
            return false;
        dlls += (l ? ":" : "") + std::string("lib") + std::to_string(l);
    }
    write_file(src + "/caller.4gl", "long n\nfunction main()\n{\n" + calls + "}\n");
    write_file(src + "/twin.4gl", bodies + "long n\nfunction main()\n{\n" + calls + "}\n");
    if (run({g_build + "/bin/vic", "-d", dlls, "-o", "caller", "caller.4gl"}, src) != 0) return false;
    if (run({g_build + "/bin/vic", "-o", "twin", "twin.4gl"}, src) != 0) return false;
    return run({g_build + "/bin/vlat_testwrite", g_work + "/trace", std::to_string(kRecords)}, g_work) == 0;
}

void clean_up()
{
    bench_root_clean_up(&g_root);
}

void register_run(const std::string &name, std::vector<std::string> argv, const std::string &cwd, int times = 1)
{
    benchmark::RegisterBenchmark(name.c_str(), [name, argv, cwd, times](benchmark::State &state) {
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < times; i++)
                if (int st = run(argv, cwd); st != 0) {
                    state.SkipWithError(("exit status " + std::to_string(st)).c_str());
                    return;
                }
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            state.SetIterationTime(s);
            auto it = g_best.find(name);
            if (it == g_best.end() || s < it->second) g_best[name] = s;
        }
    })->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
}

}  // namespace

int main(int argc, char **argv)
{
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) return 1;
    if (!bench_enter_namespaces(argc, argv)) return 1;
    g_build = self.parent_path().parent_path().string();
    for (const char *p : {"bin/vic", "bin/vls", "bin/vtop", "bin/vlat_testwrite"})
        if (access((g_build + "/" + p).c_str(), X_OK) != 0) {
            fprintf(stderr, "no %s/%s: build the targets vic vls vtop vlat_testwrite vic_includes\n",
                    g_build.c_str(), p);
            return 1;
        }
    benchmark::Initialize(&argc, argv);
    if (!set_up()) { fprintf(stderr, "cannot set up the installation root\n"); clean_up(); return 1; }

    std::string src = g_work + "/src", trace = g_work + "/trace";
    std::string dlls = "lib0:lib1:lib2:lib3:lib4:lib5:lib6:lib7:lib8:lib9";
    register_run("BM_vic/dll", {g_build + "/bin/vic", "-d", dlls, "-o", "caller", "caller.4gl"}, src, 5);
    register_run("BM_vic/source", {g_build + "/bin/vic", "-o", "twin", "twin.4gl"}, src, 5);
    register_run("BM_vls", {g_build + "/bin/vls", "-log", trace}, g_work);
    register_run("BM_od", {find_on_path("od"), "-An", "-tx1", "-v", trace}, g_work);
    register_run("BM_vtop", {g_build + "/bin/vtop", "-log", trace}, g_work);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_best.count("BM_vic/dll") && g_best.count("BM_vic/source"))
        printf("vic -d / vic with the functions in the source: %.3f (goal at most 1.2)\n",
               g_best["BM_vic/dll"] / g_best["BM_vic/source"]);
    if (g_best.count("BM_vls") && g_best.count("BM_od"))
        printf("od / vls: %.3f (goal at least 1)\n", g_best["BM_od"] / g_best["BM_vls"]);
    if (g_best.count("BM_vtop"))
        printf("vtop: %.0f records per second\n", double(kRecords + 1) / g_best["BM_vtop"]);
    clean_up();
    return 0;
}
