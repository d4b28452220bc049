// The VM's process services against what a user would otherwise use, in
// one run:
//
// BM_buckets: 10^5 round trips of a text between two 4GL processes through
// their post boxes ("send.bucket"/"receive.bucket$"), against two Lua 5.4
// coroutines passing a string back and forth 10^5 times.
// BM_activate: 10^4 "activate" + "wait" of a child that ends at once,
// against 10^4 fork/exec/waitpid of /bin/true from C.
// BM_shell: 1000 "shell"("true"), against 1000 fork/exec/waitpid of
// "sh -c true" from C.
//
// The 4GL programs are compiled by vic and run by "vshell -server -install",
// timed around the whole run (start-up included); the C peers run inside
// this program. Like the Lua benchmark, it runs in its own namespaces on a
// root laid out by the installation step, with the area shmadmin makes.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <fcntl.h>
#include <pwd.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build, g_work, g_lua;
BenchRoot g_root;
std::map<std::string, double> g_best;  // benchmark name -> best seconds
bool g_failed = false;

// The installation root, laid out by the build's installation step, with
// the shared-memory area shmadmin makes.
static bool set_up()
{
    bool done = bench_root_set_up(g_build, &g_root);
    g_work = g_root.work;
    return done;
}


struct Program { const char *name, *gl; };
const Program programs[] = {
    {"pingpong", R"(long who, child, n
string text(20)
function main()
{
  if argv$(1) = "echo" then
    while 1
      text = receive.bucket$(who)
      send.bucket(who, text)
    endwhile
  endif
  child = activate("pingpong", "echo")
  n = 0
  while n < 100000
    send.bucket(child, "ping")
    text = receive.bucket$(who)
    n = n + 1
  endwhile
  vsh.mesg$(n)
  exit()
}
)"},
    {"spawner", R"(long who, n
string text(20)
function main()
{
  if argc() > 1 then
    exit()
  endif
  n = 0
  while n < 10000
    who = activate("spawner", "child")
    text = wait(who, 0)
    n = n + 1
  endwhile
  vsh.mesg$(n)
}
)"},
    {"shells", R"(long n, r
function main()
{
  n = 0
  while n < 1000
    r = shell("true", 0)
    n = n + 1
  endwhile
  vsh.mesg$(n)
}
)"},
};

const char lua_pingpong[] = R"(local echo = coroutine.wrap(function(s)
  while true do s = coroutine.yield(s) end
end)
local n, t = 0, nil
while n < 100000 do
  t = echo("ping")
  n = n + 1
end
print(n)
)";

static bool check()
{
    std::string src = g_work + "/src", vic = g_build + "/bin/vic";
    for (const Program &p : programs) {
        std::string name = p.name, log = g_work + "/" + name + ".log";
        write_file(src + "/" + name + ".4gl", p.gl);
        if (!ok(run({vic, "-o", name, name + ".4gl"}, src))) {
            fprintf(stderr, "%s: vic failed\n", p.name);
            return false;
        }
        int st = run({g_build + "/bin/vshell", "-server", "-install", "-keeplog", "-logfile", log,
                      src + "/" + name}, src);
        std::string got = logged_result(log);
        if (!ok(st) || got.empty()) {
            fprintf(stderr, "%s: vshell exited with status %d, logged '%s'\n", p.name, st, got.c_str());
            return false;
        }
    }
    write_file(g_work + "/pingpong.lua", lua_pingpong);
    return true;
}

// Times one whole-program run per iteration; keeps the best for the ratios.
static void register_run(const std::string &name, std::vector<std::string> argv)
{
    bench_register_run(name, std::move(argv), g_work + "/src", &g_best, &g_failed);
}

static void clean_up()
{
    bench_root_clean_up(&g_root);
}

// n fork/exec/waitpid of argv from C, timed as one iteration.
static void register_spawns(const std::string &name, std::vector<std::string> argv, int n)
{
    benchmark::RegisterBenchmark(name.c_str(), [name, argv, n](benchmark::State &state) {
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            for (int i = 0; i < n; ++i) {
                pid_t pid = fork();
                if (pid == 0) {
                    std::vector<char *> args;
                    for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
                    args.push_back(nullptr);
                    execv(args[0], args.data());
                    _exit(127);
                }
                int status = 0;
                while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                }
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
    if (ec) { fprintf(stderr, "cannot resolve /proc/self/exe: %s\n", ec.message().c_str()); return 1; }
    if (!bench_enter_namespaces(argc, argv)) return 1;
    g_build = self.parent_path().parent_path().string();
    if (!bench_have_programs(g_build, {"bin/vic", "bin/vshell", "include6.2/vic_vshell"}, "vic vshell vic_includes"))
        return 1;
    g_lua = find_on_path("lua5.4");
    if (g_lua.empty()) fprintf(stderr, "lua5.4 not found: the lua run is skipped\n");

    benchmark::Initialize(&argc, argv);
    if (!set_up()) { fprintf(stderr, "cannot set up the installation root\n"); clean_up(); return 1; }
    if (!check()) { clean_up(); return 1; }

    std::string src = g_work + "/src";
    auto vshell = [&](const char *name) {
        return std::vector<std::string>{g_build + "/bin/vshell", "-server", "-install", src + "/" + name};
    };
    register_run("BM_buckets/vshell", vshell("pingpong"));
    if (!g_lua.empty()) register_run("BM_buckets/lua", {g_lua, g_work + "/pingpong.lua"});
    register_run("BM_activate/vshell", vshell("spawner"));
    register_spawns("BM_activate/fork_exec_true", {"/bin/true"}, 10000);
    register_run("BM_shell/vshell", vshell("shells"));
    register_spawns("BM_shell/sh_c_true", {"/bin/sh", "-c", "true"}, 1000);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Ratio of the best wall times, peer / ours: above 1 means ours is faster.
    const std::pair<const char *, const char *> pairs[] = {
        {"BM_buckets/lua", "BM_buckets/vshell"},
        {"BM_activate/fork_exec_true", "BM_activate/vshell"},
        {"BM_shell/sh_c_true", "BM_shell/vshell"},
    };
    for (const auto &[peer, ours] : pairs)
        if (g_best.count(peer) && g_best.count(ours) && g_best[ours] > 0)
            printf("%-26s / %-18s = %6.2f\n", peer, ours, g_best[peer] / g_best[ours]);
    clean_up();
    return g_failed ? 1 : 0;
}
