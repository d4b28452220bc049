// The compiler on embedded SQL, measured in one run:
//
// BM_vic/sql: vic compiling a source of about 2,000 lines with 200 embedded
// selects (each checked against the dictionary, bound and compiled into its
// calls and sections), against BM_vic/plain: the same source with every
// select replaced by plain statements of the same length. The difference
// per select is reported as the cost of one embedded statement.
//
// Like the other compiler benchmarks it runs in its own namespaces on a root
// laid out by the installation step, with the area shmadmin makes; the
// dictionary dumps go below the root's obj folder.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build, g_work;
BenchRoot g_root;
std::map<std::string, double> g_best;
constexpr int kSelects = 200;

bool set_up()
{
    setenv("TZ", "UTC", 1);
    if (!bench_root_set_up(g_build, &g_root)) return false;
    g_work = g_root.work;
    std::string obj = g_root.vse + "/obj";
    std::error_code ec;
    fs::create_directories(obj + "/dtc.pd", ec);
    fs::create_directories(obj + "/dtccom", ec);
    write_file(obj + "/dtc.pd/dtc.pd", "D\n:NAME:tcnama\n:TYPE:s\n:CLEN:10\nD\n:NAME:tcnumb\n:TYPE:l\n");
    write_file(obj + "/dtccom/dtccom000",
               "F\n:NAME:tccom000.nama\n:DOMA:tcnama\nF\n:NAME:tccom000.numb\n:DOMA:tcnumb\n"
               "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:tccom000.numb    \n");
    std::string with = "table ttccom000\nlong n, total\nstring s(10)\nfunction main()\n{\n";
    std::string without = with;
    for (int i = 0; i < kSelects; i++) {
        // Ten lines each.
        with += "  select tccom000.nama from tccom000\n"
                "    where tccom000.numb = :n\n"
                "  selectdo\n"
                "    s = tccom000.nama\n"
                "    total = total + 1\n"
                "  selectempty\n"
                "    total = 0\n"
                "  endselect\n"
                "  n = n + 1\n"
                "  total = total + n\n";
        without += "  s = \"\"\n"
                   "  n = n + 2\n"
                   "  if n > 5 then\n"
                   "    s = tccom000.nama\n"
                   "    total = total + 1\n"
                   "  else\n"
                   "    total = 0\n"
                   "  endif\n"
                   "  n = n + 1\n"
                   "  total = total + n\n";
    }
    with += "}\n";
    without += "}\n";
    write_file(g_work + "/src/with.4gl", with);
    write_file(g_work + "/src/without.4gl", without);
    std::string src = g_work + "/src";
    for (const char *name : {"with", "without"}) {
        std::string out;
        if (run({g_build + "/bin/vic", "-o", name, std::string(name) + ".4gl"}, src, &out) != 0) {
            fprintf(stderr, "vic %s.4gl failed:\n%s\n", name, out.c_str());
            return false;
        }
    }
    return true;
}

void register_run(const std::string &name, std::vector<std::string> argv, const std::string &cwd, int times)
{
    benchmark::RegisterBenchmark(name.c_str(), [name, argv, cwd, times](benchmark::State &state) {
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < times; i++)
                if (int st = run(argv, cwd); st != 0) {
                    state.SkipWithError(("exit status " + std::to_string(st)).c_str());
                    return;
                }
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count() / times;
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
    if (access((g_build + "/bin/vic").c_str(), X_OK) != 0) {
        fprintf(stderr, "no %s/bin/vic: build the targets vic vic_includes\n", g_build.c_str());
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (!set_up()) {
        fprintf(stderr, "cannot set up the installation root\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    std::string src = g_work + "/src";
    register_run("BM_vic/sql", {g_build + "/bin/vic", "-o", "with", "with.4gl"}, src, 5);
    register_run("BM_vic/plain", {g_build + "/bin/vic", "-o", "without", "without.4gl"}, src, 5);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_best.count("BM_vic/sql") && g_best.count("BM_vic/plain"))
        printf("cost per embedded select: %.1f us (%.3f s with, %.3f s without)\n",
               (g_best["BM_vic/sql"] - g_best["BM_vic/plain"]) / kSelects * 1e6, g_best["BM_vic/sql"],
               g_best["BM_vic/plain"]);
    bench_root_clean_up(&g_root);
    return 0;
}
