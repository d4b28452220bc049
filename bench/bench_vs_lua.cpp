// The compiler and the VM against Lua 5.4, whole programs, in one run.
//
// BM_compile: vic on a generated 4GL source of about 20,000 lines against
// luac5.4 on a Lua source of the same functions; both write their object.
// BM_empty, BM_sum, BM_call, BM_fib, BM_cat: programs compiled by vic and run
// with "vshell -server -install" against the same programs in lua5.4 (start
// and stop only; a sum to 10^8; 10^7 calls of a two-argument function; an
// iterative fib(90) on doubles, 10^6 times; 10^5 one-character
// concatenations). Each pair is timed by wall clock around fork/exec/waitpid
// of the real programs, so start-up is part of what is measured, as a user
// sees it. Before timing, each program's logged result must equal Lua's.
// The ratios are printed twice: from the best of each one's three timed
// runs, and from the medians of runs alternated with the peer's. The
// medians also compare the start of an empty program with "lua5.4 -e ''"
// and the four programs with the LuaJIT interpreter ("luajit -joff", the
// compiler off), when luajit is installed.
//
// The root is laid out by the build's installation step and its area made
// by shmadmin; the benchmark re-executes itself in private IPC, PID and
// mount namespaces, so the area and its clock daemon go with it. The build's
// programs are found beside the benchmark binary (<build>/bench/ ->
// <build>/bin/). Lua is not installed by
// this program: without lua5.4/luac5.4 the Lua halves are skipped.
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

std::string g_build, g_work, g_lua, g_luac, g_luajit;
BenchRoot g_root;
std::map<std::string, double> g_best;  // benchmark name -> best seconds
bool g_failed = false;

// The same function, n times, in both languages: arithmetic, an if/else, a
// while loop, a for loop and a call of the previous function.
static void generate_big(int n)
{
    std::ostringstream g, l;
    g << "long g\n";
    l << "local g\n";
    for (int k = 1; k <= n; k++) {
        g << "function long f" << k << "(long a, long b)\n{\n  long t, i\n"
          << "  t = a + b * 2\n"
          << "  if t > 100 then\n    t = t - 100\n  else\n    t = t + 1\n  endif\n"
          << "  while t > 10\n    t = t - 3\n  endwhile\n"
          << "  for i = 1 to 3\n    t = t + i\n  endfor\n";
        l << "function f" << k << "(a, b)\n  local t, i\n"
          << "  t = a + b * 2\n"
          << "  if t > 100 then\n    t = t - 100\n  else\n    t = t + 1\n  end\n"
          << "  while t > 10 do\n    t = t - 3\n  end\n"
          << "  for i = 1, 3 do\n    t = t + i\n  end\n";
        if (k > 1) {
            g << "  t = t + f" << k - 1 << "(t, 1)\n";
            l << "  t = t + f" << k - 1 << "(t, 1)\n";
        }
        g << "  return(t)\n}\n";
        l << "  return t\nend\n";
    }
    g << "function main()\n{\n  g = f" << n << "(1, 2)\n  vsh.mesg$(g)\n}\n";
    l << "g = f" << n << "(1, 2)\nprint(g)\n";
    write_file(g_work + "/src/big.4gl", g.str());
    write_file(g_work + "/big.lua", l.str());
}

struct Program { const char *name, *gl, *lua; };

// The variables are locals of main, as in the assembler versions.
const Program programs[] = {
    {"empty", "function main()\n{\n}\n", "print(\"\")\n"},
    {"sum", R"(function main()
{
  long i
  double s
  s = 0
  i = 1
  while i <= 100000000
    s = s + i
    i = i + 1
  endwhile
  vsh.mesg$(s)
}
)", R"(local s, i = 0.0, 1
while i <= 100000000 do
  s = s + i
  i = i + 1
end
print(string.format("%.6f", s))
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
  while i < 10000000
    r = add(r, 1)
    i = i + 1
  endwhile
  vsh.mesg$(r)
}
)", R"(local function add(a, b)
  return a + b
end
local r, i = 0, 0
while i < 10000000 do
  r = add(r, 1)
  i = i + 1
end
print(r)
)"},
    {"fib", R"(function main()
{
  long n, k
  double a, b, t
  n = 0
  while n < 1000000
    a = 0
    b = 1
    k = 0
    while k < 90
      t = a + b
      a = b
      b = t
      k = k + 1
    endwhile
    n = n + 1
  endwhile
  vsh.mesg$(a)
}
)", R"(local n, a, b = 0, 0.0, 1.0
while n < 1000000 do
  a, b = 0.0, 1.0
  local k = 0
  while k < 90 do
    local t = a + b
    a = b
    b = t
    k = k + 1
  end
  n = n + 1
end
print(string.format("%.6f", a))
)"},
    {"cat", R"(function main()
{
  long i
  string s(100000)
  i = 0
  while i < 100000
    s = s & "x"
    i = i + 1
  endwhile
  vsh.mesg$(i)
}
)", R"(local s, i = "", 0
while i < 100000 do
  s = s .. "x"
  i = i + 1
end
assert(#s == 100000)
print(i)
)"},
};

// The installation root, laid out by the build's installation step, with
// the shared-memory area shmadmin makes.
static bool set_up()
{
    bool done = bench_root_set_up(g_build, &g_root);
    g_work = g_root.work;
    return done;
}

// One checked run of everything: both compilers succeed, each program
// compiles, runs and logs what Lua prints.
static bool check()
{
    std::string src = g_work + "/src", vic = g_build + "/bin/vic";
    if (!ok(run({vic, "-o", "big", "big.4gl"}, src)) || fs::file_size(src + "/big") == 0) {
        fprintf(stderr, "vic failed on big.4gl\n");
        return false;
    }
    if (!g_luac.empty() && !ok(run({g_luac, "-o", "big.luac", g_work + "/big.lua"}, src))) {
        fprintf(stderr, "luac5.4 failed on big.lua\n");
        return false;
    }
    for (const Program &p : programs) {
        if (!bench_program_matches_lua(g_build, g_work, p.name, g_lua)) return false;
        // The same text from LuaJIT (numbers are doubles there; every
        // result is printed so that both print alike).
        if (!g_luajit.empty() && !bench_program_matches_lua(g_build, g_work, p.name, g_luajit)) return false;
    }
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
    g_luac = find_on_path("luac5.4");
    g_luajit = find_on_path("luajit");
    if (g_lua.empty()) fprintf(stderr, "lua5.4 not found: the lua runs are skipped\n");
    if (g_luac.empty()) fprintf(stderr, "luac5.4 not found: the luac run is skipped\n");
    if (g_luajit.empty()) fprintf(stderr, "luajit not found: the LuaJIT interpreter runs are skipped\n");

    benchmark::Initialize(&argc, argv);
    if (!set_up()) { fprintf(stderr, "cannot set up the installation root\n"); clean_up(); return 1; }
    generate_big(1110);
    for (const Program &p : programs) {
        write_file(g_work + "/src/" + p.name + ".4gl", p.gl);
        write_file(g_work + "/" + p.name + ".lua", p.lua);
    }
    if (!check()) { clean_up(); return 1; }

    std::string src = g_work + "/src";
    register_run("BM_compile/vic", {g_build + "/bin/vic", "-o", "big", "big.4gl"});
    if (!g_luac.empty())
        register_run("BM_compile/luac", {g_luac, "-o", "big.luac", g_work + "/big.lua"});
    for (const Program &p : programs) {
        std::string n = p.name;
        register_run("BM_" + n + "/vshell", {g_build + "/bin/vshell", "-server", "-install", src + "/" + n});
        if (!g_lua.empty()) register_run("BM_" + n + "/lua", {g_lua, g_work + "/" + n + ".lua"});
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Ratio of the best wall times, peer / ours: above 1 means ours is faster.
    std::vector<std::pair<std::string, std::string>> pairs{{"BM_compile/luac", "BM_compile/vic"}};
    for (const Program &p : programs)
        pairs.push_back({std::string("BM_") + p.name + "/lua", std::string("BM_") + p.name + "/vshell"});
    for (const auto &[peer, ours] : pairs)
        if (g_best.count(peer) && g_best.count(ours) && g_best[ours] > 0)
            printf("%-16s / %-18s = %6.2f\n", peer.c_str(), ours.c_str(), g_best[peer] / g_best[ours]);
    // The same ratios from the medians of runs alternated with the peer's:
    // steadier than the best of three on a machine whose load changes.
    if (!g_lua.empty() && !g_luac.empty() && !g_failed) {
        printf("medians of alternated runs (peer / ours):\n");
        double r = bench_alternating_ratio({g_luac, "-o", "big.luac", g_work + "/big.lua"},
                                           {g_build + "/bin/vic", "-o", "big", "big.4gl"}, src, 61);
        printf("%-16s %6.2f  (61 rounds)\n", "compile", r);
        for (const Program &p : programs) {
            std::string n = p.name;
            int rounds = n == "empty" ? 201 : 7;
            r = bench_alternating_ratio({g_lua, g_work + "/" + n + ".lua"},
                                        {g_build + "/bin/vshell", "-server", "-install", src + "/" + n}, src, rounds);
            printf("%-16s %6.2f  (%d rounds)\n", n.c_str(), r, rounds);
        }
        std::vector<std::string> empty_vm{g_build + "/bin/vshell", "-server", "-install", src + "/empty"};
        r = bench_alternating_ratio({g_lua, "-e", ""}, empty_vm, src, 201);
        printf("%-16s %6.2f  (201 rounds, lua5.4 -e '')\n", "empty", r);
        if (!g_luajit.empty()) {
            printf("medians of alternated runs against luajit -joff (peer / ours):\n");
            for (const Program &p : programs) {
                std::string n = p.name;
                if (n == "empty") continue;
                r = bench_alternating_ratio({g_luajit, "-joff", g_work + "/" + n + ".lua"},
                                            {g_build + "/bin/vshell", "-server", "-install", src + "/" + n}, src, 7);
                printf("%-16s %6.2f  (7 rounds, luajit -joff)\n", n.c_str(), r);
            }
        }
    }
    clean_up();
    return g_failed ? 1 : 0;
}
