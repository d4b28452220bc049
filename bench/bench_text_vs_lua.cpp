// The text built-ins of the VM against Lua 5.4, whole programs, in one run.
//
// BM_pos: pos near the end of a 64 KiB text and rpos from its end, 20,000
// times each, against plain string.find (forward, and on the reversed text).
// BM_upper, BM_set, BM_concat: toupper$, string.set$ and concat$ making 64
// KiB texts, 2,000 times each, against string.upper, string.rep and
// table.concat. BM_sprintf: 10^6 sprintf$ with five directives against
// string.format. Programs are compiled by vic and run with "vshell -server
// -install"; each pair is timed by wall clock around fork/exec/waitpid, so
// start-up is part of what is measured. Before timing, each program's
// logged result must equal what Lua prints.
//
// As the other whole-program benchmark does, it runs in its own namespaces
// on a root laid out by the installation step (area by shmadmin), finds the
// build's programs beside itself and skips the Lua halves without lua5.4.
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

struct Program { const char *name, *gl, *lua; };
const Program programs[] = {
    {"pos", R"(function main()
{
  string s(65536)
  long i, r
  s = string.set$("abcdefgh", 8192)
  s(65530; 6) = "XYZxyz"
  r = 0
  i = 0
  while i < 20000
    r = r + pos(s, "XYZ") - rpos(s, "abc")
    i = i + 1
  endwhile
  vsh.mesg$(r)
}
)", R"(local s = string.rep("abcdefgh", 8192)
s = s:sub(1, 65529) .. "XYZxyz" .. s:sub(65536)
local rev = s:reverse()
local r, i = 0, 0
while i < 20000 do
  r = r + s:find("XYZ", 1, true) - (#s - rev:find("cba", 1, true) - 1)
  i = i + 1
end
print(r)
)"},
    {"upper", R"(function main()
{
  string s(65536), t(65536)
  long i
  s = string.set$("abcdefgh", 8192)
  i = 0
  while i < 2000
    t = toupper$(s)
    i = i + 1
  endwhile
  vsh.mesg$(sprintf$("%d%s", len(t), t(65533; 4)))
}
)", R"(local s = string.rep("abcdefgh", 8192)
local t
for i = 1, 2000 do t = string.upper(s) end
print(#t .. t:sub(65533, 65536))
)"},
    {"set", R"(function main()
{
  string t(65536)
  long i
  i = 0
  while i < 2000
    t = string.set$("ab", 32768)
    i = i + 1
  endwhile
  vsh.mesg$(len(t))
}
)", R"(local t
for i = 1, 2000 do t = string.rep("ab", 32768) end
print(#t)
)"},
    {"concat", R"(function main()
{
  string a(8191), t(65536)
  long i
  a = string.set$("x", 8191)
  i = 0
  while i < 2000
    t = concat$(",", a, a, a, a, a, a, a, a)
    i = i + 1
  endwhile
  vsh.mesg$(len(t))
}
)", R"(local a = string.rep("x", 8191)
local t
for i = 1, 2000 do t = table.concat({a, a, a, a, a, a, a, a}, ",") end
print(#t)
)"},
    {"sprintf", R"(function main()
{
  string t(80)
  long i
  i = 0
  while i < 1000000
    t = sprintf$("%d %s %5.2f %x %-6s|", i, "ab", 2.5, i, "cd")
    i = i + 1
  endwhile
  vsh.mesg$(t)
}
)", R"(local t
for i = 0, 999999 do t = string.format("%d %s %5.2f %x %-6s|", i, "ab", 2.5, i, "cd") end
print(t)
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
    for (const Program &p : programs)
        if (!bench_program_matches_lua(g_build, g_work, p.name, g_lua)) return false;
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
    if (g_lua.empty()) fprintf(stderr, "lua5.4 not found: the lua runs are skipped\n");

    benchmark::Initialize(&argc, argv);
    if (!set_up()) { fprintf(stderr, "cannot set up the installation root\n"); clean_up(); return 1; }
    for (const Program &p : programs) {
        write_file(g_work + "/src/" + p.name + ".4gl", p.gl);
        write_file(g_work + "/" + p.name + ".lua", p.lua);
    }
    if (!check()) { clean_up(); return 1; }

    std::string src = g_work + "/src";
    for (const Program &p : programs) {
        std::string n = p.name;
        register_run("BM_" + n + "/vshell", {g_build + "/bin/vshell", "-server", "-install", src + "/" + n});
        if (!g_lua.empty()) register_run("BM_" + n + "/lua", {g_lua, g_work + "/" + n + ".lua"});
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Ratio of the best wall times, peer / ours: above 1 means ours is faster.
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const Program &p : programs)
        pairs.push_back({std::string("BM_") + p.name + "/lua", std::string("BM_") + p.name + "/vshell"});
    for (const auto &[peer, ours] : pairs)
        if (g_best.count(peer) && g_best.count(ours) && g_best[ours] > 0)
            printf("%-16s / %-18s = %6.2f\n", peer.c_str(), ours.c_str(), g_best[peer] / g_best[ours]);
    clean_up();
    return g_failed ? 1 : 0;
}
