// Library calls against direct calls, in one run: a program makes 10^5
// exec_function calls of a two-argument function of a library object;
// another makes 10^5 direct calls of the same function compiled into it.
// Each also runs with one call only, so that the VM's start is taken out:
// the ratio compares the cost of 10^5 calls. Goal: within 2x.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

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

const char *const kFunction = "function extern long add2(long a, long b)\n{\n  return(a + b)\n}\n";

std::string library_calls(int n)
{
    return "long h, f, k, r, st, total\nfunction main()\n{\n  h = load_dll(\"blclib\")\n  f = get_function(h, \"add2\")\n"
           "  for k = 1 to " + std::to_string(n) +
           "\n    st = exec_function(h, f, r, k, 1)\n    total = total + r - k\n  endfor\n  vsh.mesg$(total)\n}\n";
}

// The calls run in a child process: the first process of a VM without
// display serves library calls from outside and answers each of its own.
std::string parent_of(const std::string &child)
{
    return "long c\nstring t(20)\nfunction main()\n{\n  c = activate(\"" + child + "\", \"x\")\n  t = wait(c, 0)\n}\n";
}

std::string direct_calls(int n)
{
    return std::string("long k, r, total\n") + kFunction + "function main()\n{\n  for k = 1 to " + std::to_string(n) +
           "\n    r = add2(k, 1)\n    total = total + r - k\n  endfor\n  vsh.mesg$(total)\n}\n";
}

bool compile(const std::string &name)
{
    return ok(run({g_build + "/bin/vic", "-o", name, name + ".4gl"}, g_work + "/src"));
}

}  // namespace

int main(int argc, char **argv)
{
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) return 1;
    if (!bench_enter_namespaces(argc, argv)) return 1;
    g_build = self.parent_path().parent_path().string();
    if (!bench_have_programs(g_build, {"bin/vic", "bin/vshell"}, "vic vshell")) return 1;
    benchmark::Initialize(&argc, argv);
    if (!bench_root_set_up(g_build, &g_root)) {
        bench_root_clean_up(&g_root);
        return 1;
    }
    g_work = g_root.work;
    const std::string src = g_work + "/src";
    constexpr int kCalls = 100000;
    write_file(src + "/blclib.4gl", kFunction);
    bool ready = compile("blclib");
    for (auto [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"lcalls", library_calls(kCalls)}, {"lcall1", library_calls(1)},
             {"dcalls", direct_calls(kCalls)}, {"dcall1", direct_calls(1)}}) {
        write_file(src + "/" + name + "_c.4gl", text);
        write_file(src + "/" + name + ".4gl", parent_of(name + "_c"));
        ready = ready && compile(name + "_c") && compile(name);
    }
    const std::string vshell = g_build + "/bin/vshell";
    auto argv_of = [&](const std::string &object, const std::string &log) {
        std::vector<std::string> a = {vshell, "-server", "-install"};
        if (!log.empty()) a.insert(a.end(), {"-keeplog", "-logfile", log});
        a.push_back(object);
        return a;
    };
    if (ready) {
        // Both programs must have made every call: each adds 1.
        const std::string log = g_work + "/check.log";
        ready = ok(run(argv_of("lcalls", log), src)) && logged_result(log) == std::to_string(kCalls) &&
                ok(run(argv_of("dcalls", log), src)) && logged_result(log) == std::to_string(kCalls);
        if (!ready) fprintf(stderr, "a program did not make all its calls (last: %s)\n", logged_result(log).c_str());
    }
    if (!ready) {
        bench_root_clean_up(&g_root);
        return 1;
    }
    for (const char *name : {"lcalls", "lcall1", "dcalls", "dcall1"})
        bench_register_run(std::string("BM_") + name, argv_of(name, ""), src, &g_best, &g_failed);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    bench_root_clean_up(&g_root);
    if (g_failed) return 1;
    double library_cost = g_best["BM_lcalls"] - g_best["BM_lcall1"];
    double direct_cost = g_best["BM_dcalls"] - g_best["BM_dcall1"];
    if (library_cost > 0 && direct_cost > 0)
        printf("10^5 exec_function calls / 10^5 direct calls = %.2f (goal at most 2.0)\n", library_cost / direct_cost);
    return 0;
}
