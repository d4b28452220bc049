// The reference-counter check as an administrator runs it: refcheck -c over
// a parent of 1000 rows and a child of 10^5 rows through dbdrv_ifx, against
// the sqlite3 shell counting the same children with one GROUP BY. Counters:
// child rows per second.
#include <fstream>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "bench/bench_db.h"
#include "tests/support/run_program.h"

namespace {

// Measures whole program runs over one database that the benchmarks share. Setup declares a parent
// and a child table in the dictionary, fills them through SQL and proves with one trial run that
// refcheck reads the children. Only then does it set ready; an earlier return leaves the reason in
// error when a later step failed. The benchmarks fetch this Setup through db_bench and return at
// once when they get none. The grouped one also edits a resource file of the shared root and puts
// it back, so the others run with the original.
const int ROWS = bench_rows("BENCH_REFCHECK_ROWS", 100000);
constexpr int PARENTS = 1000;

struct Setup : DbBenchSetup {
    Setup()
    {
        if (!root_made()) return;
        db->domains("rc", "D\n:NAME:rcnumb\n:TYPE:l\n");
        // The reference is declared from both sides: the parent's R record names the child's field
        // with 0cr, and the child's pnum names the parent's field with the same 0cr. Change the
        // two together.
        db->table_dump("rcpar000", "F\n:NAME:rcpar000.numb\n:DOMA:rcnumb\n"
                                   "F\n:NAME:rcpar000.Refcntd\n:DOMA:rcnumb\n"
                                   "F\n:NAME:rcpar000.Refcntu\n:DOMA:rcnumb\n"
                                   "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dd_name("rcpar000.numb") + "\n"
                                   "R\n:REFT:" + dd_name("rcdel000.pnum") + "0cr\n");
        db->table_dump("rcdel000", "F\n:NAME:rcdel000.numb\n:DOMA:rcnumb\n"
                                   "F\n:NAME:rcdel000.pnum\n:DOMA:rcnumb\n:REFE:rcpar000.numb\n:REFM:0cr\n"
                                   "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dd_name("rcdel000.numb") + "\n");
        if (!db->create_table("rcpar000", 100, "t_numb integer, t_Refcntd integer, t_Refcntu integer", "t_numb",
                              &error) ||
            !db->create_table("rcdel000", 100, "t_numb integer, t_pnum integer", "t_numb", &error))
            return;
        // A recursive counter that yields the numbers 1 to ROWS, from which the child rows are
        // computed.
        std::string fill = "with recursive n(i) as (select 1 union all select i + 1 from n where i < " +
                           std::to_string(ROWS) + ") ";
        // Child i points to parent 1 + (i * 7) % 1000: child 1 to 8, child 1000 to 1. As 7 and
        // 1000 share no factor, any 1000 successive children meet each parent once, which makes
        // 100 children per parent at 100000 rows.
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
        // The blank before the number keeps a longer count with the same ending, such as 1100000,
        // from matching.
        if (check.status != 0 || check.err.find(" " + std::to_string(ROWS) + " rcdel000100.pnum") == std::string::npos) {
            error = "refcheck: " + check.err;
            return;
        }
        ready = true;
    }
};

void BM_Check_Refcheck(benchmark::State &state)
{
    Setup *f = db_bench<Setup>(state);
    if (!f) return;
    Setup &s = *f;
    for (auto _ : state)
        if (!ok(run({vse_test::bin_dir() + "/refcheck", "-c", "-N", "rcpar000100"}, s.db->root().path("tmp"))))
            state.SkipWithError("refcheck failed");
    count_rows_per_second(state, ROWS);
}

// The same check counting with one grouped query per reference
// (ref_use_group_by), the resource set for the run and taken out after it.
void BM_CheckGrouped_Refcheck(benchmark::State &state)
{
    Setup *f = db_bench<Setup>(state);
    if (!f) return;
    Setup &s = *f;
    std::string path = s.db->root().path("lib/defaults/db_resource");
    std::string saved;
    {
        std::ifstream in(path, std::ios::binary);
        // Keeps the file's exact bytes for the restore; a file that cannot be opened leaves saved
        // empty.
        saved.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The temporary stream closes with the statement, so the line is in the file before the first
    // refcheck starts.
    std::ofstream(path, std::ios::app) << "ref_use_group_by: 1\n";
    for (auto _ : state)
        if (!ok(run({vse_test::bin_dir() + "/refcheck", "-c", "-N", "rcpar000100"}, s.db->root().path("tmp"))))
            state.SkipWithError("refcheck failed");
    // Truncating first removes the added line; the loop above has no early exit, so this is
    // reached after failed runs too.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << saved;
    count_rows_per_second(state, ROWS);
}

void BM_GroupBy_Sqlite3Cli(benchmark::State &state)
{
    Setup *f = db_bench<Setup>(state, true);
    if (!f) return;
    Setup &s = *f;
    for (auto _ : state) {
        std::string out;
        int st = run({s.sqlite3, s.db->database(), "select t_pnum, count(*) from trcdel000100 group by t_pnum;"},
                     s.db->root().path("tmp"), &out);
        if (!ok(st) || out.empty()) state.SkipWithError("sqlite3 failed");
    }
    count_rows_per_second(state, ROWS);
}

// The work happens in child processes, so wall-clock time is measured instead of this process's
// own CPU time.
BENCHMARK(BM_GroupBy_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Check_Refcheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_CheckGrouped_Refcheck)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
