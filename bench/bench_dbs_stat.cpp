// 10^5 db.eq reads of a 4GL program through headless vshell and dbdrv_ifx
// over SQLite: with the driver's statistics off, with statistics on
// (infstat 0: one report at the end) and with profiling on at a limit
// above every action (infprof 1000: the timers run, no line is written).
// The peer is the same program with both off; the ratios are what the
// driver's measurements cost. Counter: reads per second.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

// BENCH_DBS_READS=n: n reads (a profile of a short run).
const int READS = [] {
    const char *n = std::getenv("BENCH_DBS_READS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();

const std::string eq_program = R"(
table ttsrow000
long r, i, n
function main()
{
  n = 0
  for i = 1 to )" + std::to_string(READS) + R"(
    tsrow000.numb = (i - ((i - 1) / 100) * 100)
    r = db.eq(ttsrow000)
    if r = 0 then
      n = n + 1
    endif
  endfor
  vsh.mesg$(sprintf$("reads %d", n))
  exit()
}
)";

struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error;
    bool ready = false;

    Setup()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        std::string values;
        for (int k = 1; k <= 100; ++k) values += (k > 1 ? ", (" : "(") + std::to_string(k) + ", " + std::to_string(k) + ")";
        if (auto made = dbapp::rows_table(*db, values); !made) {
            error = made.message();
            return;
        }
        auto c = db->compile("eqreads", eq_program);
        if (c.status != 0) {
            error = "vic: " + c.out + c.err;
            return;
        }
        ready = true;
    }
    std::string vshell(const std::map<std::string, std::string> &env)
    {
        std::string messages, log;
        auto r = db->vshell("eqreads", &messages, &log, env, 600);
        if (r.status != 0 || messages.find("reads " + std::to_string(READS)) == std::string::npos)
            return "vshell status " + std::to_string(r.status) + ": " + messages + r.err.substr(0, 400);
        return "";
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void run_vshell(benchmark::State &state, const std::map<std::string, std::string> &env)
{
    if (!setup().ready) {
        state.SkipWithError(setup().error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string e = setup().vshell(env);
        if (!e.empty()) {
            state.SkipWithError(e.c_str());
            return;
        }
    }
    state.counters["reads/s"] = benchmark::Counter(double(READS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DbEq_StatisticsOff(benchmark::State &state) { run_vshell(state, {}); }
void BM_DbEq_StatisticsOn(benchmark::State &state)
{
    run_vshell(state, {{"INFSTAT", "0"}, {"INFSTAT_NAME", setup().db->root().path("log/stat.log")}});
}
void BM_DbEq_ProfilingAboveEveryAction(benchmark::State &state)
{
    run_vshell(state, {{"INFPROF", "1000"}, {"INFPROF_NAME", setup().db->root().path("log/prof.log")}});
}

// The three runs one after the other in each iteration, so that a change
// of the machine's load reaches all three alike: the counters are the
// ratios of the times with statistics and with profiling to the time
// without.
void BM_DbEq_RatiosInterleaved(benchmark::State &state)
{
    if (!setup().ready) {
        state.SkipWithError(setup().error.c_str());
        return;
    }
    const std::map<std::string, std::string> envs[3] = {
        {},
        {{"INFSTAT", "0"}, {"INFSTAT_NAME", setup().db->root().path("log/stat.log")}},
        {{"INFPROF", "1000"}, {"INFPROF_NAME", setup().db->root().path("log/prof.log")}},
    };
    double seconds[3] = {0, 0, 0};
    int round = 0;
    for (auto _ : state) {
        // Each iteration starts with another of the three: no place in the order favours one.
        for (int j = 0; j < 3; ++j) {
            int k = (round + j) % 3;
            auto start = std::chrono::steady_clock::now();
            std::string e = setup().vshell(envs[k]);
            seconds[k] += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            if (!e.empty()) {
                state.SkipWithError(e.c_str());
                return;
            }
        }
        ++round;
    }
    state.counters["stat/off"] = seconds[1] / seconds[0];
    state.counters["prof/off"] = seconds[2] / seconds[0];
}

BENCHMARK(BM_DbEq_StatisticsOff)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DbEq_StatisticsOn)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DbEq_ProfilingAboveEveryAction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DbEq_RatiosInterleaved)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
