// Many live 4GL processes in one VM, against Lua 5.4 coroutines kept alive
// the same way, in one run:
//
// BM_live_waves: 10 waves of 1000 "activate"s of a child that stays alive
// (it waits for a post-box text), so that the last wave starts its children
// among 9000 live ones; then every child is ended, and 3 waves of 1000
// children that start and end follow. Each wave's time per start and the
// resident size (VmRSS after a live wave, the peak VmHWM of an ending wave,
// read from /proc/self/status by the program itself) are logged and shown
// as counters. The peer makes and resumes 10 x 1000 coroutines that stay
// suspended, then lets them all end and makes 3 x 1000 that end.
//
// A start should cost the same in the last wave as in the first, and the
// memory of ended processes should be taken again by the next ones: the
// peak of an ending wave stays where the first one was.
//
// The program is compiled by vic and run by "vshell -server -install", like
// the other whole-program benchmarks, in their own namespaces on a root laid
// out by the installation step.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build, g_work, g_lua;
BenchRoot g_root;
std::map<std::string, double> g_best;
bool g_failed = false;

const char waves_4gl[] = R"4gl(long who, k, w, n, t, r, kids(10000), h
string text(20), line(200)

| A line of /proc/self/status by its key ("VmRSS:", "VmHWM:"), in kB.
function long status.kb(string key(10))
{
  long kb
  kb = -1
  h = seq.open("/proc/self/status", "r")
  while seq.gets(line, 200, h) = 0
    if line(1; len(strip$(key))) = strip$(key) then
      kb = lval(line(len(strip$(key)) + 1; 40))
    endif
  endwhile
  seq.close(h)
  return(kb)
}

function main()
{
  if argv$(1) = "child" then
    text = receive.bucket$(who)
    exit()
  endif
  n = 0
  for w = 1 to 10
    t = mtime()
    for k = 1 to 1000
      n = n + 1
      kids(n) = activate("waves", "child")
    endfor
    t = mtime() - t
    vsh.mesg$(sprintf$("live %d %d %d", w, t, status.kb("VmRSS:")))
  endfor
  for k = 1 to n
    r = send.bucket(kids(k), "end")
  endfor
  for k = 1 to n
    text = wait(who, 0)
  endfor
  for w = 1 to 3
    h = seq.open("/proc/self/clear_refs", "w")
    r = seq.puts("5", h)
    seq.close(h)
    t = mtime()
    for k = 1 to 1000
      kids(k) = activate("waves", "child")
    endfor
    t = mtime() - t
    for k = 1 to 1000
      r = send.bucket(kids(k), "end")
    endfor
    for k = 1 to 1000
      text = wait(who, 0)
    endfor
    vsh.mesg$(sprintf$("ending %d %d %d", w, t, status.kb("VmHWM:")))
  endfor
}
)4gl";

const char waves_lua[] = R"lua(local function kb(key)
  for line in io.lines("/proc/self/status") do
    local v = line:match("^" .. key .. "%s+(%d+)")
    if v then return tonumber(v) end
  end
  return -1
end
local function child()
  coroutine.yield()
end
local kids = {}
for w = 1, 10 do
  local t = os.clock()
  for k = 1, 1000 do
    local c = coroutine.create(child)
    coroutine.resume(c)
    kids[#kids + 1] = c
  end
  print(string.format("live %d %.3f %d", w, (os.clock() - t) * 1000, kb("VmRSS:")))
end
for _, c in ipairs(kids) do coroutine.resume(c) end
kids = nil
collectgarbage()
for w = 1, 3 do
  local f = io.open("/proc/self/clear_refs", "w")
  if f then f:write("5") f:close() end
  local t = os.clock()
  local wave = {}
  for k = 1, 1000 do
    local c = coroutine.create(child)
    coroutine.resume(c)
    wave[k] = c
  end
  local ms = (os.clock() - t) * 1000
  for _, c in ipairs(wave) do coroutine.resume(c) end
  wave = nil
  collectgarbage()
  print(string.format("ending %d %.3f %d", w, ms, kb("VmHWM:")))
end
)lua";

struct Wave {
    std::string kind;
    int number;
    double ms;
    long kb;
};

std::vector<Wave> parse_waves(const std::string &text, bool logged)
{
    std::vector<Wave> out;
    static const std::regex line(R"((live|ending) (\d+) (\d+(?:\.\d+)?) (-?\d+))");
    std::istringstream in(text);
    for (std::string s; std::getline(in, s);) {
        std::smatch m;
        if (!std::regex_search(s, m, line)) continue;
        if (logged && s.rfind("S:", 0) != 0) continue;
        out.push_back({m[1].str(), std::stoi(m[2].str()), std::stod(m[3].str()), std::stol(m[4].str())});
    }
    return out;
}

// One run per iteration; each wave becomes two counters, the time per start
// in microseconds and the resident kB, and the waves are printed.
void register_waves(const std::string &name, std::vector<std::string> argv, bool logged, const std::string &log)
{
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        for (auto _ : state) {
            std::string out;
            auto t0 = std::chrono::steady_clock::now();
            int st = run(argv, g_work + "/src", &out);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!ok(st)) {
                g_failed = true;
                state.SkipWithError(("exit status " + std::to_string(st)).c_str());
                break;
            }
            state.SetIterationTime(s);
            std::ifstream in(log);
            std::string text = logged ? std::string(std::istreambuf_iterator<char>(in), {}) : out;
            auto waves = parse_waves(text, logged);
            if (waves.size() != 13) {
                g_failed = true;
                state.SkipWithError("the program did not log its 13 waves");
                break;
            }
            for (const Wave &w : waves) {
                std::string key = w.kind + std::to_string(w.number);
                // 1000 starts a wave: its milliseconds are microseconds a start.
                state.counters[key + "_us_per_start"] = w.ms;
                state.counters[key + "_kB"] = double(w.kb);
                std::printf("%-16s %-8s wave %2d: %7.1f us per start, %9ld kB %s\n", name.c_str(), w.kind.c_str(),
                            w.number, w.ms, w.kb, w.kind == "live" ? "resident" : "peak");
            }
            auto it = g_best.find(name);
            if (it == g_best.end() || s < it->second) g_best[name] = s;
        }
    })->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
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
    if (!bench_root_set_up(g_build, &g_root)) {
        fprintf(stderr, "cannot set up the installation root\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    g_work = g_root.work;
    std::string src = g_work + "/src";
    write_file(src + "/waves.4gl", waves_4gl);
    if (!ok(run({g_build + "/bin/vic", "-o", "waves", "waves.4gl"}, src))) {
        fprintf(stderr, "waves: vic failed\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    write_file(g_work + "/waves.lua", waves_lua);
    std::string log = g_work + "/waves.log";
    register_waves("BM_live_waves/vshell",
                   {g_build + "/bin/vshell", "-server", "-install", "-keeplog", "-logfile", log, src + "/waves"}, true,
                   log);
    if (!g_lua.empty()) register_waves("BM_live_waves/lua", {g_lua, g_work + "/waves.lua"}, false, "");
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_best.count("BM_live_waves/lua") && g_best.count("BM_live_waves/vshell") && g_best["BM_live_waves/vshell"] > 0)
        printf("%-22s / %-22s = %8.4f\n", "BM_live_waves/lua", "BM_live_waves/vshell",
               g_best["BM_live_waves/lua"] / g_best["BM_live_waves/vshell"]);
    bench_root_clean_up(&g_root);
    return g_failed ? 1 : 0;
}
