// The reference-counter check as an administrator runs it: refcheck -c over
// a parent of 1000 rows and a child of 10^5 rows through dbdrv_ifx, against
// the sqlite3 shell counting the same children with one GROUP BY. Counters:
// child rows per second.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

const int ROWS = [] {
    const char *n = std::getenv("BENCH_REFCHECK_ROWS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();
constexpr int PARENTS = 1000;

std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }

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
        db->domains("rc", "D\n:NAME:rcnumb\n:TYPE:l\n");
        db->table_dump("rcpar000", "F\n:NAME:rcpar000.numb\n:DOMA:rcnumb\n"
                                   "F\n:NAME:rcpar000.Refcntd\n:DOMA:rcnumb\n"
                                   "F\n:NAME:rcpar000.Refcntu\n:DOMA:rcnumb\n"
                                   "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("rcpar000.numb") + "\n"
                                   "R\n:REFT:" + nm("rcdel000.pnum") + "0cr\n");
        db->table_dump("rcdel000", "F\n:NAME:rcdel000.numb\n:DOMA:rcnumb\n"
                                   "F\n:NAME:rcdel000.pnum\n:DOMA:rcnumb\n:REFE:rcpar000.numb\n:REFM:0cr\n"
                                   "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + nm("rcdel000.numb") + "\n");
        if (!db->create_table("rcpar000", 100, "t_numb integer, t_Refcntd integer, t_Refcntu integer", "t_numb",
                              &error) ||
            !db->create_table("rcdel000", 100, "t_numb integer, t_pnum integer", "t_numb", &error))
            return;
        std::string fill = "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                           std::to_string(ROWS) + ") ";
        auto r = db->sql("begin;"
                         "insert into trcpar000100 select i, 0, 0 from (with recursive n(i) as (select 1 union all "
                         "select i + 1 from n where i < " + std::to_string(PARENTS) + ") select i from n);"
                         "insert into trcdel000100 " + fill + "select i, 1 + (i * 7) % " + std::to_string(PARENTS) +
                         " from n;"
                         "commit;");
        if (r.status != 0) {
            error = "sqlite3: " + r.err;
            return;
        }
        // The check must have read every child row.
        auto check = vse_test::run_program("refcheck", {"-c", "-N", "rcpar000100"}, "", {}, 600);
        if (check.status != 0 || check.err.find(" " + std::to_string(ROWS) + " rcdel000100.pnum") == std::string::npos) {
            error = "refcheck: " + check.err;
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

void BM_Check_Refcheck(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    for (auto _ : state)
        if (!ok(run({vse_test::bin_dir() + "/refcheck", "-c", "-N", "rcpar000100"}, s.db->root().path("tmp"))))
            state.SkipWithError("refcheck failed");
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_GroupBy_Sqlite3Cli(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    if (s.sqlite3.empty()) {
        state.SkipWithError("no sqlite3 on PATH");
        return;
    }
    for (auto _ : state) {
        std::string out;
        int st = run({s.sqlite3, s.db->database(), "select t_pnum, count(*) from trcdel000100 group by t_pnum;"},
                     s.db->root().path("tmp"), &out);
        if (!ok(st) || out.empty()) state.SkipWithError("sqlite3 failed");
    }
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_GroupBy_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Check_Refcheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
