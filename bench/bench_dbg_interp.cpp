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
// On a display: BM_<program>/display and BM_<program>/display_lines run the
// object without and with line information in "vshell -va -install"
// against the scripted test display server (as a character server), whose
// script answers the debugger's first stop with "c" (goal: within 1.3
// times); BM_stopif/display_lines10 first sets ten "stop if" entries that
// never hold, on a shorter loop, against BM_stopif/display.
//
// The root is laid out by the build's installation step and its area made
// by shmadmin; the benchmark re-executes itself in private IPC, PID and
// mount namespaces.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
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

// The shorter loop the ten "stop if" entries are evaluated in at each line.
const Program stopif = {"stopif", R"(function main()
{
  long i
  double s
  s = 0
  i = 1
  while i <= 20000
    s = s + i
    i = i + 1
  endwhile
  vsh.mesg$(s)
}
)"};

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

// One run of an object on the scripted test display server, whose script
// answers the debugger's input lines with `commands`; the server is started
// and connected before the timing starts. The time is taken until the
// program's one message (its result, written last) reaches the VM's
// standard error: the VM's end on a display then waits a fixed time for the
// display, which is not the interpreter's. The time in seconds, or a
// negative value when the run failed.
double display_run(const std::string &object, const std::vector<std::string> &commands)
{
    std::string vse = g_root.vse, script;
    for (const std::string &c : commands) script += "field \"" + c + "\"\n";
    write_file(g_work + "/display.script", script);
    for (const char *f : {"/tmp/va.to.vshell", "/tmp/vshell.to.va"}) std::remove((vse + f).c_str());
    pid_t server = fork();
    if (server == 0) {
        std::string prog = g_build + "/bin/ds_testserver", log = g_work + "/display.log",
                    path = g_work + "/display.script";
        if (!freopen((g_work + "/display.out").c_str(), "w", stdout)) _exit(126);
        dup2(1, 2);
        execl(prog.c_str(), prog.c_str(), "-manual", "-fieldedit", "-log", log.c_str(), "-script", path.c_str(),
              static_cast<char *>(nullptr));
        _exit(127);
    }
    if (server < 0) return -1;
    for (int i = 0; i < 500 && !(access((vse + "/tmp/va.to.vshell").c_str(), F_OK) == 0 &&
                                 access((vse + "/tmp/vshell.to.va").c_str(), F_OK) == 0);
         i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    int fds[2];
    if (pipe(fds) != 0) return -1;
    auto t0 = std::chrono::steady_clock::now();
    pid_t vm = fork();
    if (vm == 0) {
        std::string prog = g_build + "/bin/vshell", obj = g_work + "/src/" + object;
        if (chdir((g_work + "/src").c_str()) != 0) _exit(126);
        dup2(fds[1], 2);
        close(fds[0]);
        close(fds[1]);
        if (!freopen("/dev/null", "w", stdout)) _exit(126);
        execl(prog.c_str(), prog.c_str(), "-va", "-install", obj.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    close(fds[1]);
    double s = -1;
    std::string err;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (n < 0) {
            if (errno == EINTR) continue;
            break;
        }
        err.append(buffer, size_t(n));
        if (s < 0 && (err.rfind("S:", 0) == 0 || err.find("\nS:") != std::string::npos))
            s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    }
    close(fds[0]);
    int st = -1;
    if (vm > 0) waitpid(vm, &st, 0);
    st = vm > 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    int server_status = 0;
    for (int i = 0;; i++) {
        if (waitpid(server, &server_status, WNOHANG) == server) break;
        if (i == 2000) {
            kill(server, SIGKILL);
            waitpid(server, &server_status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return ok(st) ? s : -1;
}

void register_display(const std::string &name, std::string object, std::vector<std::string> commands)
{
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        for (auto _ : state) {
            double s = display_run(object, commands);
            if (s < 0) {
                g_failed = true;
                state.SkipWithError("the display run failed");
                break;
            }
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
    if (ec) { fprintf(stderr, "cannot resolve /proc/self/exe: %s\n", ec.message().c_str()); return 1; }
    if (!bench_enter_namespaces(argc, argv)) return 1;
    g_build = self.parent_path().parent_path().string();
    for (const char *p : {"bin/vic", "bin/vshell", "bin/ds_testserver", "include6.2/vic_vshell"})
        if (access((g_build + "/" + p).c_str(), F_OK) != 0) {
            fprintf(stderr, "no %s/%s: build the targets vic vshell vic_includes ds_testserver\n", g_build.c_str(), p);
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
    write_file(g_work + "/src/stopif.4gl", stopif.gl);
    if (!check() || !ok(run({g_build + "/bin/vic", "-o", "stopif", "stopif.4gl"}, g_work + "/src")) ||
        !ok(run({g_build + "/bin/vic", "-l", "-o", "stopif_l", "stopif.4gl"}, g_work + "/src"))) {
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
        register_display("BM_" + n + "/display", n, {});
        register_display("BM_" + n + "/display_lines", n + "_l", {"c"});
    }
    std::vector<std::string> ten;
    for (int i = 0; i < 10; ++i) ten.push_back("stop if i = " + std::to_string(-1 - i));
    ten.push_back("c");
    register_display("BM_stopif/display", "stopif", {});
    register_display("BM_stopif/display_lines", "stopif_l", {"c"});
    register_display("BM_stopif/display_lines10", "stopif_l", ten);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Ratios of the best wall times to the fast interpreter's: below 1.5
    // for the twin is the goal, below 1.3 for line information.
    auto ratio = [](const std::string &o, const std::string &base) {
        if (g_best.count(base) && g_best.count(o) && g_best[base] > 0)
            printf("%-26s / %-18s = %6.2f\n", o.c_str(), base.c_str(), g_best[o] / g_best[base]);
    };
    for (const Program &p : programs) {
        std::string base = std::string("BM_") + p.name + "/vorn_cpu";
        for (const char *other : {"/vorn_cpu_debug", "/lines", "/other"}) ratio(std::string("BM_") + p.name + other, base);
        ratio(std::string("BM_") + p.name + "/display_lines", std::string("BM_") + p.name + "/display");
    }
    ratio("BM_stopif/display_lines", "BM_stopif/display");
    ratio("BM_stopif/display_lines10", "BM_stopif/display");
    bench_root_clean_up(&g_root);
    return g_failed ? 1 : 0;
}
