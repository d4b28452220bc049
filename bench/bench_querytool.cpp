// The query runner as an administrator runs it: querytool fetching all
// 10^5 rows of a three-column table (f*) through dbdrv_ifx into an output
// file (-o); against the sqlite3 shell writing the same rows of the same
// database file. Counters: rows per second. At the end, the medians of
// runs alternated with the sqlite3 shell's, so that both meet the same load
// of a shared machine, as time ratios (BENCH_QUERYTOOL_ROUNDS rounds,
// default 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench/bench_db.h"
#include "tests/support/run_program.h"

namespace {

const int ROWS = bench_rows("BENCH_QUERYTOOL_ROWS", 100000);
const int ROUNDS = bench_rows("BENCH_QUERYTOOL_ROUNDS", 5);

int count_lines(const std::string &path)
{
    std::ifstream in(path);
    int n = 0;
    for (std::string l; std::getline(in, l);) ++n;
    return n;
}

struct Setup : DbBenchSetup {
    Setup()
    {
        if (!root_made()) return;
        db->domains("qb", "D\n:NAME:qbnumb\n:TYPE:l\nD\n:NAME:qbtext\n:TYPE:s\n:CLEN:12\n"
                          "D\n:NAME:qbamnt\n:TYPE:d\n:DIGV:9\n:DIGA:2\n");
        db->table_dump("qbrow000", "F\n:NAME:qbrow000.numb\n:DOMA:qbnumb\nF\n:NAME:qbrow000.name\n:DOMA:qbtext\n"
                                    "F\n:NAME:qbrow000.amnt\n:DOMA:qbamnt\n"
                                    "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dd_name("qbrow000.numb") + "\n");
        if (!db->create_table("qbrow000", 100, "t_numb integer, t_name char(12), t_amnt double precision", "t_numb",
                              &error))
            return;
        auto r = db->sql("WITH RECURSIVE s(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM s WHERE i < " +
                         std::to_string(ROWS) +
                         ") INSERT INTO tqbrow000100 SELECT i, 'request ' || i, i + 0.25 FROM s;");
        if (r.status != 0) {
            error = "sqlite3: " + r.err;
            return;
        }
        ready = true;
    }
};

std::vector<std::string> querytool_argv(const Setup &s, const char *block)
{
    std::vector<std::string> args{vse_test::bin_dir() + "/querytool", "-c", "100", "-o", s.db->root().path("tmp/out"),
                                  "-a", "pef*c"};
    if (block) args.insert(args.end(), {"-b", block});
    args.insert(args.end(), {"-q", "select numb, name, amnt from qbrow000"});
    return args;
}

std::vector<std::string> sqlite3_argv(const Setup &s)
{
    return {"/bin/sh", "-c", "\"$0\" \"$1\" 'select t_numb, t_name, t_amnt from tqbrow000100;' > \"$2\"", s.sqlite3,
            s.db->database(), s.db->root().path("tmp/peer")};
}

// Without -b the client's default block of rows per fetch applies (5 unless
// RDS_FULL or the rds_full resource says otherwise); the second run gives
// the administrator's lever, -b 5000.
void fetch_all(benchmark::State &state, const char *block)
{
    Setup *f = db_bench<Setup>(state);
    if (!f) return;
    Setup &s = *f;
    const std::string out = s.db->root().path("tmp/out");
    std::vector<std::string> args = querytool_argv(s, block);
    for (auto _ : state) {
        int st = run(args, s.db->root().path("tmp"));
        if (!ok(st)) state.SkipWithError("querytool failed");
        if (count_lines(out) != ROWS) state.SkipWithError("querytool wrote another number of rows");
    }
    state.counters["lines"] = double(count_lines(out));
    count_rows_per_second(state, ROWS);
}

void BM_FetchAll_Querytool(benchmark::State &state) { fetch_all(state, nullptr); }
void BM_FetchAllBlock5000_Querytool(benchmark::State &state) { fetch_all(state, "5000"); }

void BM_FetchAll_Sqlite3Cli(benchmark::State &state)
{
    Setup *f = db_bench<Setup>(state, true);
    if (!f) return;
    Setup &s = *f;
    const std::string out = s.db->root().path("tmp/peer");
    for (auto _ : state) {
        int st = run(sqlite3_argv(s), s.db->root().path("tmp"));
        if (!ok(st)) state.SkipWithError("sqlite3 failed");
    }
    state.counters["lines"] = double(count_lines(out));
    count_rows_per_second(state, ROWS);
}

BENCHMARK(BM_FetchAll_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FetchAll_Querytool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FetchAllBlock5000_Querytool)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    Setup &s = db_bench_setup<Setup>();
    if (!s.ready || s.sqlite3.empty()) {
        std::fprintf(stderr, "no ratios: %s\n", s.ready ? "no sqlite3 on PATH" : s.error.c_str());
        benchmark::Shutdown();
        return 1;
    }
    // peer / ours: above 1 ours is faster; printed as our time over the peer's
    const std::string tmp = s.db->root().path("tmp");
    std::printf("medians of %d alternated rounds, %d rows:\n", ROUNDS, ROWS);
    double plain = bench_alternating_ratio(sqlite3_argv(s), querytool_argv(s, nullptr), tmp, ROUNDS);
    std::printf("full-table query, querytool / sqlite3 time        %6.2f  (goal: at most 2)\n",
                plain > 0 ? 1 / plain : 0);
    double block = bench_alternating_ratio(sqlite3_argv(s), querytool_argv(s, "5000"), tmp, ROUNDS);
    std::printf("the same with -b 5000, querytool / sqlite3 time   %6.2f\n", block > 0 ? 1 / block : 0);
    bool same = count_lines(s.db->root().path("tmp/out")) == ROWS;
    if (!same) std::fprintf(stderr, "querytool wrote another number of rows\n");
    benchmark::Shutdown();
    return plain > 0 && block > 0 && same ? 0 : 1;
}
