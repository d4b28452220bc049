// The table dump writer as an administrator runs it: 10^5 rows of mixed
// columns (strings with escapes, integers, dates, UTC times, doubles,
// floats, a string array) dumped by vdbpre through dbdrv_ifx from SQLite,
// beside the sqlite3 shell's ".dump" of the same table. Counters: rows per
// second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"
#include "vdb_tools/tests/vdb_site_fixture.h"

namespace {

const int ROWS = [] {
    const char *n = std::getenv("BENCH_VDBTOOLS_ROWS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();

struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error, sqlite3;
    bool ready = false;
    Setup()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        sqlite3 = find_on_path("sqlite3");
        db->domains("ts", vdb_site::domains);
        db->table_dump("tsall000", vdb_site::dictionary("tsall000"));
        std::string dump = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$dtsall000\n" +
                           vdb_site::dictionary("tsall000") + "#$ttsall000100\n";
        for (int i = 0; i < ROWS; ++i) dump += vdb_site::row_line(i, '\0');
        write_file(db->root().path("tmp/in.dump"), dump);
        auto r = vse_test::run_program("vdbpost", {"-r", "100000", "-I", db->root().path("tmp/in.dump")}, "", {}, 600);
        if (r.status != 0) {
            error = "vdbpost: " + r.err;
            return;
        }
        ready = true;
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

bool usable(benchmark::State &state)
{
    if (!setup().ready) {
        state.SkipWithError(setup().error.c_str());
        return false;
    }
    return true;
}

void BM_Dump_Vdbpre(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    std::string out = s.db->root().path("tmp/out.dump");
    for (auto _ : state) {
        int st = run({vse_test::bin_dir() + "/vdbpre", "-O", out, "-N", "tsall000", "-C", "100"}, s.db->root().path("tmp"));
        if (!ok(st)) state.SkipWithError("vdbpre failed");
    }
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Dump_Sqlite3Cli(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    if (s.sqlite3.empty()) {
        state.SkipWithError("no sqlite3 on PATH");
        return;
    }
    std::string out;
    for (auto _ : state) {
        out.clear();
        int st = run({s.sqlite3, s.db->database(), ".dump ttsall000100"}, s.db->root().path("tmp"), &out);
        if (!ok(st)) state.SkipWithError("sqlite3 failed");
    }
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Dump_Vdbpre)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Dump_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
