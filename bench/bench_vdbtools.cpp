// The table dump writer and loader as an administrator runs them: 10^5
// rows of mixed columns (strings with escapes, integers, dates, UTC times,
// doubles, floats, a string array) dumped by vdbpre through dbdrv_ifx from
// SQLite, beside the sqlite3 shell's ".dump" of the same table; and loaded
// by vdbpost into an empty table (in one transaction with -r 100000, and
// with the default commit rate), beside the shell's ".import" of the same
// rows as CSV in one transaction (WAL and synchronous=FULL both, as the
// driver sets them). Counters: rows per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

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
        // the peer's input: the same rows as CSV, and its import script
        csv = db->root().path("tmp/rows.csv");
        std::string out;
        if (!ok(run({sqlite3, "-csv", db->database(), "select * from ttsall000100"}, db->root().path("tmp"), &out))) {
            error = "sqlite3 -csv failed";
            return;
        }
        write_file(csv, out);
        import_script = db->root().path("tmp/import.sql");
        write_file(import_script, "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\nDELETE FROM ttsall000100;\n"
                                  "BEGIN;\n.import --csv " + csv + " ttsall000100\nCOMMIT;\n");
        ready = true;
    }
    std::string csv, import_script;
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

void load(benchmark::State &state, const std::vector<std::string> &extra)
{
    if (!usable(state)) return;
    Setup &s = setup();
    for (auto _ : state) {
        std::vector<std::string> argv{vse_test::bin_dir() + "/vdbpost", "-k"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        argv.push_back("-I");
        argv.push_back(s.db->root().path("tmp/in.dump"));
        if (!ok(run(argv, s.db->root().path("tmp")))) state.SkipWithError("vdbpost failed");
    }
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Load_Vdbpost_OneTransaction(benchmark::State &state) { load(state, {"-r", "100000"}); }
void BM_Load_Vdbpost_DefaultCommitRate(benchmark::State &state) { load(state, {}); }

void BM_Load_Sqlite3Import(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    for (auto _ : state) {
        int st = run({s.sqlite3, s.db->database(), ".read " + s.import_script}, s.db->root().path("tmp"));
        if (!ok(st)) state.SkipWithError("sqlite3 .import failed");
    }
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_Dump_Vdbpre)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Dump_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Load_Vdbpost_OneTransaction)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Load_Vdbpost_DefaultCommitRate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Load_Sqlite3Import)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
