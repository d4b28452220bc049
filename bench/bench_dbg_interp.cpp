// The debugging interpreter against the fast one, whole programs, in one run.
//
// BM_<program>/vorn_cpu and BM_<program>/vorn_cpu_debug: the same object run
// by "vshell -server -install" and by "vshell -server -install -dbgcpu"
// (goal: within 1.5 times). BM_<program>/lines: the object compiled with
// line information (vic -l), run without a display, against the one
// compiled without it. Each run is timed by wall clock around
// fork/exec/waitpid, start-up included; before timing, both interpreters
// must log the same result. With VSE_BENCH_OTHER_VSHELL naming the vshell
// of another build, BM_<program>/other runs it on the same objects (the fast
// interpreter before and after a change).
//
// The root is laid out by the build's installation step and its area made
// by shmadmin; the benchmark re-executes itself in private IPC, PID and
// mount namespaces.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <stdlib.h>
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
bool g_failed = false;

struct Program { const char *name, *gl; };

const Program programs[] = {
    {"sum", R"(function main()
{
  long i
  double s
  s = 0
  i = 1
  while i <= 10000000
    s = s + i
    i = i + 1
  endwhile
  vsh.mesg$(s)
}
)"},
    {"call", R"(function long add(long a, long b)
{
  return(a + b)
}
function main()
{
  long i, r
  r = 0
  i = 0
  while i < 2000000
    r = add(r, 1)
    i = i + 1
  endwhile
  vsh.mesg$(r)
}
)"},
    {"text", R"(function main()
{
  long i
  string s(200)
  i = 0
  while i < 1000000
    s = sprintf$("%d", i)
    i = i + 1
  endwhile
  vsh.mesg$(s)
}
)"},
};

std::vector<std::string> vshell(const std::string &object, bool twin, const char *program = nullptr)
{
    std::vector<std::string> a = {program ? program : g_build + "/bin/vshell", "-server", "-install"};
    if (twin) a.push_back("-dbgcpu");
    a.push_back(g_work + "/src/" + object);
    return a;
}

bool check()
{
    std::string src = g_work + "/src", vic = g_build + "/bin/vic";
    for (const Program &p : programs) {
        std::string name = p.name;
        if (!ok(run({vic, "-o", name, name + ".4gl"}, src)) || !ok(run({vic, "-l", "-o", name + "_l", name + ".4gl"}, src))) {
            fprintf(stderr, "%s: vic failed\n", p.name);
            return false;
        }
        std::string results[2];
        for (int twin = 0; twin < 2; ++twin) {
            std::string log = g_work + "/" + name + std::to_string(twin) + ".log";
            std::vector<std::string> a = vshell(name, twin);
            a.insert(a.end() - 1, {"-keeplog", "-logfile", log});
            if (!ok(run(a, src))) {
                fprintf(stderr, "%s: vshell failed\n", p.name);
                return false;
            }
            results[twin] = logged_result(log);
        }
        if (results[0].empty() || results[0] != results[1]) {
            fprintf(stderr, "%s: the interpreters logged '%s' and '%s'\n", p.name, results[0].c_str(),
                    results[1].c_str());
            return false;
        }
    }
    return true;
}

// Times one whole-program run per iteration; keeps the best for the ratios.
void register_run(const std::string &name, std::vector<std::string> argv)
{
    bench_register_run(name, std::move(argv), g_work + "/src", &g_best, &g_failed);
}

}  // namespace

int main(int argc, char **argv)
{
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) { fprintf(stderr, "cannot resolve /proc/self/exe: %s\n", ec.message().c_str()); return 1; }
    if (!bench_enter_namespaces(argc, argv)) return 1;
    g_build = self.parent_path().parent_path().string();
    for (const char *p : {"bin/vic", "bin/vshell", "include6.2/vic_vshell"})
        if (access((g_build + "/" + p).c_str(), F_OK) != 0) {
            fprintf(stderr, "no %s/%s: build the targets vic vshell vic_includes\n", g_build.c_str(), p);
            return 1;
        }
    benchmark::Initialize(&argc, argv);
    if (!bench_root_set_up(g_build, &g_root)) {
        fprintf(stderr, "cannot set up the installation root\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    g_work = g_root.work;
    for (const Program &p : programs) write_file(g_work + "/src/" + p.name + ".4gl", p.gl);
    if (!check()) {
        bench_root_clean_up(&g_root);
        return 1;
    }
    for (const Program &p : programs) {
        std::string n = p.name;
        register_run("BM_" + n + "/vorn_cpu", vshell(n, false));
        register_run("BM_" + n + "/vorn_cpu_debug", vshell(n, true));
        register_run("BM_" + n + "/lines", vshell(n + "_l", false));
        if (const char *other = getenv("VSE_BENCH_OTHER_VSHELL"))
            register_run("BM_" + n + "/other", vshell(n, false, other));
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ratios of the best wall times to the fast interpreter's: below 1.5
    // for the twin is the goal, below 1.3 for line information.
    for (const Program &p : programs) {
        std::string base = std::string("BM_") + p.name + "/vorn_cpu";
        for (const char *other : {"/vorn_cpu_debug", "/lines", "/other"}) {
            std::string o = std::string("BM_") + p.name + other;
            if (g_best.count(base) && g_best.count(o) && g_best[base] > 0)
                printf("%-22s / %-16s = %6.2f\n", o.c_str(), base.c_str(), g_best[o] / g_best[base]);
        }
    }
    bench_root_clean_up(&g_root);
    return g_failed ? 1 : 0;
}
