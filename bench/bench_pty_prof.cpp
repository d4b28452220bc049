// Pseudo-terminal reads and the profile report, whole programs, in one run.
//
// BM_pty: a 4GL program runs "head -c <n> /dev/zero | tr -c a a" (n =
// PTY_BENCH_MIB MiB, default 64) on a pseudo-terminal and reads all of its
// output with pty.read in 64 KiB calls, against script -q running the same
// command (the tool a user would otherwise take to drive a command on a
// terminal), whose copy goes to /dev/null. BM_report: a program of 10^4
// functions, each called once, run with PROFILE_ALL=1 (the profile of 10^4
// records and its report) and without; the difference is the price of the
// profile and its report.
//
// Programs are compiled by vic and run with "vshell -server -install"; each
// run is timed by wall clock around fork/exec/waitpid, so start-up is part
// of what is measured. Before timing, the 4GL reader must have counted the
// bytes the command wrote. As the other whole-program benchmarks do, it runs
// in its own namespaces on a root laid out by the installation step.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build, g_work, g_script;
BenchRoot g_root;
std::map<std::string, double> g_best;   // benchmark name -> best seconds
bool g_failed = false;
long g_mib = 64;

std::string command() { return "head -c " + std::to_string(g_mib * 1024 * 1024) + " /dev/zero | tr -c a a"; }

std::string pty_4gl()
{
    return "long slot, n, total\nstring buf(65536)\nfunction main()\n{\n  slot = pty.open(\"" + command() +
           "\", 24, 80, 1)\n  total = 0\n  n = 1\n  while n > 0\n    n = pty.read(buf, 65536, slot)\n"
           "    if n > 0 then\n      total = total + n\n    endif\n  endwhile\n  n = pty.close(slot)\n"
           "  vsh.mesg$(total)\n}\n";
}

// 99 callers of 100 leaf functions each, and main: 10^4 functions (a
// function body of 10^4 calls would be too large for one function).
int kCallers = 99;
constexpr int kLeaves = 100;
std::string report_4gl()
{
    std::string text = "long n, r\n";
    for (int i = 0; i < kCallers * kLeaves; i++)
        text += "function long leaf" + std::to_string(i) + "()\n{\n  return(" + std::to_string(i % 7) + ")\n}\n";
    for (int c = 0; c < kCallers; c++) {
        text += "function long caller" + std::to_string(c) + "()\n{\n";
        for (int i = 0; i < kLeaves; i++) text += "  n = n + leaf" + std::to_string(c * kLeaves + i) + "()\n";
        text += "  return(0)\n}\n";
    }
    text += "function main()\n{\n  n = 0\n";
    for (int c = 0; c < kCallers; c++) text += "  r = caller" + std::to_string(c) + "()\n";
    return text + "  vsh.mesg$(n)\n}\n";
}

bool compile_and_check(const std::string &name, const std::string &want,
                       const std::vector<std::string> &env = {})
{
    std::string src = g_work + "/src", log = g_work + "/" + name + ".log";
    if (!ok(run({g_build + "/bin/vic", "-l", "-o", name, name + ".4gl"}, src))) {
        fprintf(stderr, "%s: vic failed\n", name.c_str());
        return false;
    }
    std::vector<std::string> argv = {find_on_path("env")};
    argv.insert(argv.end(), env.begin(), env.end());
    argv.insert(argv.end(), {g_build + "/bin/vshell", "-server", "-install", "-keeplog", "-logfile", log,
                             src + "/" + name});
    int st = run(argv, src);
    std::string got = logged_result(log);
    if (!ok(st) || got != want) {
        fprintf(stderr, "%s: vshell exited with %d and logged '%s', not '%s'\n", name.c_str(), st, got.c_str(),
                want.c_str());
        std::string text;
        run({find_on_path("tail"), "-5", log}, src, &text);
        fprintf(stderr, "%s", text.c_str());
        return false;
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
    if (!bench_have_programs(g_build, {"bin/vic", "bin/vshell", "include6.2/vic_vshell"}, "vic vshell vic_includes"))
        return 1;
    if (const char *m = getenv("PTY_BENCH_MIB"); m && atol(m) > 0) g_mib = atol(m);
    if (const char *c = getenv("PROF_BENCH_CALLERS"); c && atoi(c) > 0) kCallers = atoi(c);
    g_script = find_on_path("script");
    if (g_script.empty()) {
        fprintf(stderr, "script (util-linux) is needed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (!bench_root_set_up(g_build, &g_root)) {
        fprintf(stderr, "cannot set up the installation root\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    g_work = g_root.work;
    std::string src = g_work + "/src";
    write_file(src + "/ptyread.4gl", pty_4gl());
    write_file(src + "/profbig.4gl", report_4gl());
    fs::create_directories(g_work + "/prof", ec);
    long sum = 0;
    for (int i = 0; i < kCallers * kLeaves; i++) sum += i % 7;
    const std::string prof_env = "VSE_TMP=" + g_work + "/prof";
    if (!compile_and_check("ptyread", std::to_string(g_mib * 1024 * 1024)) ||
        !compile_and_check("profbig", std::to_string(sum), {"PROFILE_ALL=1", prof_env})) {
        bench_root_clean_up(&g_root);
        return 1;
    }
    const std::string env = find_on_path("env"), vshell = g_build + "/bin/vshell";
    register_run("BM_pty/vshell", {vshell, "-server", "-install", src + "/ptyread"});
    register_run("BM_pty/script", {g_script, "-q", "-c", command(), "/dev/null"});
    register_run("BM_report/profiled", {env, "PROFILE_ALL=1", prof_env, vshell, "-server", "-install", src + "/profbig"});
    register_run("BM_report/plain", {env, "PROFILE_ALL=0", vshell, "-server", "-install", src + "/profbig"});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    if (g_best.count("BM_pty/vshell") && g_best.count("BM_pty/script") && g_best["BM_pty/script"] > 0)
        printf("%-20s / %-16s = %6.2f (goal at most 1.5)\n", "BM_pty/vshell", "BM_pty/script",
               g_best["BM_pty/vshell"] / g_best["BM_pty/script"]);
    if (g_best.count("BM_report/profiled") && g_best.count("BM_report/plain"))
        printf("profile and report of %d functions: %.3f s (profiled run %.3f s, plain run %.3f s)\n",
               kCallers * kLeaves + kCallers + 1,
               g_best["BM_report/profiled"] - g_best["BM_report/plain"], g_best["BM_report/profiled"],
               g_best["BM_report/plain"]);
    bench_root_clean_up(&g_root);
    return g_failed ? 1 : 0;
}
