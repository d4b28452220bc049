// Table reconfiguration as an administrator runs it: 10^5 rows of mixed
// columns through dbdrv_ifx from SQLite, reorganized by vdbreconfig -Z
// (exported to a reconfiguration dump, the table dropped, created and
// loaded again, indexes added) and converted into a layout with a wider
// string; beside the sqlite3 shell rebuilding the table with "create table
// ... as select", drop and rename in one transaction. Counters: rows per
// second.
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

// The row count must parse as a positive number. "5000" gives 5000, while unset, "abc", "0" or
// "-3" all fall back to 100000.
const int ROWS = [] {
    const char *n = std::getenv("BENCH_VDBRECONFIG_ROWS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();

// Builds the one table that all three benchmarks work on. Each early return leaves ready false and
// puts the reason in error, which usable() reports.
struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error, sqlite3, rebuild_script;
    bool ready = false;
    Setup()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        // An empty result is no setup failure: only the sqlite3 benchmark skips itself, and the
        // two vdbreconfig runs still go ahead.
        sqlite3 = find_on_path("sqlite3");
        db->domains("ts", std::string(vdb_site::domains) + "D\n:NAME:tswide\n:TYPE:s\n:CLEN:50\n");
        db->table_dump("tsall000", vdb_site::dictionary("tsall000"));
        std::string wider = vdb_site::dictionary("tsall000");
        // Search text and replacement are both 12 characters long, and only the first column using
        // tsname changes. If the dictionary had no such column, find() would return npos and
        // replace() would throw std::out_of_range.
        wider.replace(wider.find(":DOMA:tsname"), 12, ":DOMA:tswide");
        db->root().write("obj/dtsall/dtsall000.new", wider);
        // The dump carries the original dictionary, not the wider one, so the table starts in the
        // narrow layout and the conversion has a change to make.
        std::string dump = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$dtsall000\n" +
                           vdb_site::dictionary("tsall000") + "#$ttsall000100\n";
        for (int i = 0; i < ROWS; ++i) dump += vdb_site::row_line(i, '\0');
        write_file(db->root().path("tmp/in.dump"), dump);
        auto r = vse_test::run_program("vdbpost", {"-r", "100000", "-I", db->root().path("tmp/in.dump")}, "", {}, 600);
        if (r.status != 0) {
            error = "vdbpost: " + r.err;
            return;
        }
        std::filesystem::create_directories(db->root().path("log"));
        std::filesystem::create_directories(db->root().path("tmp/dumps"));
        rebuild_script = db->root().path("tmp/rebuild.sql");
        // Dropping the table also drops its index, so the script creates it again. Each pass ends
        // with the same table and index names, which lets the next iteration run the script
        // unchanged.
        write_file(rebuild_script, "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\nBEGIN;\n"
                                   "CREATE TABLE tnew AS SELECT * FROM ttsall000100;\n"
                                   "DROP TABLE ttsall000100;\nALTER TABLE tnew RENAME TO ttsall000100;\n"
                                   "CREATE UNIQUE INDEX ittsall000100_1 ON ttsall000100 (t_numb);\nCOMMIT;\n");
        ready = true;
    }
};

Setup &setup()
{
    // Built on the first call, which usable() makes before the timing loop, so loading the rows is
    // not measured.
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

// An empty mode leaves out -Z, which selects the conversion instead of the reorganization.
void reconfig(benchmark::State &state, const std::vector<std::string> &mode)
{
    if (!usable(state)) return;
    Setup &s = setup();
    for (auto _ : state) {
        std::vector<std::string> argv{vse_test::bin_dir() + "/vdbreconfig"};
        argv.insert(argv.end(), mode.begin(), mode.end());
        for (const char *a : {"-r", "100000", "-N", "tsall000100", "-t"}) argv.push_back(a);
        argv.push_back(s.db->root().path("tmp/dumps"));
        if (!ok(run(argv, s.db->root().path("tmp")))) state.SkipWithError("vdbreconfig failed");
    }
    // The rate divides all rows handled by the elapsed time: 2 iterations of 100000 rows in 4
    // seconds give 50000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Reorganize_Vdbreconfig(benchmark::State &state) { reconfig(state, {"-Z"}); }
void BM_Convert_Vdbreconfig(benchmark::State &state) { reconfig(state, {}); }

void BM_Rebuild_Sqlite3Cli(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    if (s.sqlite3.empty()) {
        state.SkipWithError("no sqlite3 on PATH");
        return;
    }
    for (auto _ : state) {
        int st = run({s.sqlite3, s.db->database(), ".read " + s.rebuild_script}, s.db->root().path("tmp"));
        if (!ok(st)) state.SkipWithError("sqlite3 failed");
    }
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// The work happens in child processes, so wall-clock time is used; this process's own CPU time
// would miss it. Benchmarks run in registration order on the shared table, so the conversion,
// which changes the layout, comes last.
BENCHMARK(BM_Rebuild_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Reorganize_Vdbreconfig)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
BENCHMARK(BM_Convert_Vdbreconfig)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
