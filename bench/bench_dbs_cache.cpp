// 10^5 repeated db.first of a 4GL program through headless vshell and
// dbdrv_ifx over SQLite, on a table whose refresh time in inf_driver_param
// gives its reads a cache lifetime (the driver's request cache answers
// them) beside the same program on the same table without one (every read
// reaches the database). Counter: reads per second.
#include <benchmark/benchmark.h>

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

const std::string first_program = R"(
table ttsrow000
long r, i, n
function main()
{
  n = 0
  for i = 1 to )" + std::to_string(READS) + R"(
    r = db.first(ttsrow000)
    if r = 0 then
      n = n + tsrow000.qnty
    endif
  endfor
  vsh.mesg$(sprintf$("sum %d", n))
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
        for (int k = 1; k <= 100; ++k) values += (k > 1 ? ", (" : "(") + std::to_string(k) + ", 1)";
        if (auto made = dbapp::rows_table(*db, values); !made) {
            error = made.message();
            return;
        }
        auto c = db->compile("firsts", first_program);
        if (c.status != 0) {
            error = "vic: " + c.out + c.err;
            return;
        }
        ready = true;
    }
    std::string vshell(bool cached)
    {
        // A lifetime longer than the run, or none.
        db->root().write("lib/informix/inf_driver_param", cached ? "tsrow000:*:T:::3600:\n" : "");
        std::string messages, log;
        auto r = db->vshell("firsts", &messages, &log, {}, 900);
        if (r.status != 0 || messages.find("sum " + std::to_string(READS)) == std::string::npos)
            return "vshell status " + std::to_string(r.status) + ": " + messages + r.err.substr(0, 400);
        return "";
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void run_vshell(benchmark::State &state, bool cached)
{
    if (!setup().ready) {
        state.SkipWithError(setup().error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string e = setup().vshell(cached);
        if (!e.empty()) {
            state.SkipWithError(e.c_str());
            return;
        }
    }
    state.counters["reads/s"] = benchmark::Counter(double(READS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DbFirst_NoRefreshTime(benchmark::State &state) { run_vshell(state, false); }
void BM_DbFirst_RequestCache(benchmark::State &state) { run_vshell(state, true); }

BENCHMARK(BM_DbFirst_NoRefreshTime)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_DbFirst_RequestCache)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
