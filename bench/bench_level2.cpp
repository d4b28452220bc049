// A key join of two 10^5-row tables with a filter and ORDER BY, read by a
// 4GL select ... selectdo through headless vshell and dbdrv_ifx: at Level 2
// (inf_level1 0, the whole join one statement of the embedded database)
// and at Level 1 (the driver's own search over row cursors), beside the
// same join typed into the sqlite3 command-line shell with its output to
// /dev/null, on the same database. Each vshell run with the default rows
// per fetch and with rds_full 2000. Counters: rows per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

// BENCH_LEVEL2_ROWS=n: n rows in each table (a profile of a short run).
const int ROWS = [] {
    const char *n = std::getenv("BENCH_LEVEL2_ROWS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();
// The filter keeps the upper half.
const int HALF = ROWS / 2;

const std::string select_program = R"(
long n, k, q, r
function main()
{
  n = 0
  select tsrow000.numb:k, tsrow000.qnty:q, tsoth000.qnty:r from tsrow000, tsoth000
   where tsoth000.numb = tsrow000.numb and tsrow000.qnty > )" + std::to_string(HALF) + R"(
   order by tsrow000.numb
  selectdo
    n = n + 1
  endselect
  vsh.mesg$(sprintf$("rows %d", n))
}
)";

struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error, sqlite3, cli_select;
    bool ready = false;

    Setup()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        sqlite3 = find_on_path("sqlite3");
        if (auto made = dbapp::rows_table(*db); !made) {
            error = made.message();
            return;
        }
        db->table_dump("tsoth000", "F\n:NAME:tsoth000.numb\n:DOMA:tsnumb\n"
                                   "F\n:NAME:tsoth000.qnty\n:DOMA:tsnumb\n"
                                   "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsoth000.numb") + "\n");
        if (!db->create_table("tsoth000", 100, "t_numb integer, t_qnty integer", "t_numb", &error))
            return;
        std::string fill = "PRAGMA journal_mode=WAL;\nBEGIN;\n"
                           "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                           std::to_string(ROWS) +
                           ")\n INSERT INTO ttsrow000100 SELECT i, i FROM n;\n"
                           "INSERT INTO ttsoth000100 SELECT t_numb, t_numb * 2 FROM ttsrow000100;\nCOMMIT;\n";
        std::string fill_file = db->root().path("tmp/fill.sql");
        write_file(fill_file, fill);
        if (cli(fill_file) != 0) {
            error = "sqlite3 could not fill the tables";
            return;
        }
        auto c = db->compile("l2join", select_program);
        if (c.status != 0) {
            error = "vic: " + c.out + c.err;
            return;
        }
        cli_select = db->root().path("tmp/join.sql");
        write_file(cli_select, "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"
                               "SELECT a.t_numb, a.t_qnty, b.t_qnty FROM ttsrow000100 a, ttsoth000100 b "
                               "WHERE b.t_numb = a.t_numb AND a.t_qnty > " +
                                   std::to_string(HALF) + " ORDER BY a.t_numb;\n");
        ready = true;
    }
    std::string vshell(const std::map<std::string, std::string> &env)
    {
        std::string messages, log;
        auto r = db->vshell("l2join", &messages, &log, env, 600);
        std::string want = "rows " + std::to_string(ROWS - HALF);
        if (r.status != 0 || messages.find(want) == std::string::npos)
            return "vshell status " + std::to_string(r.status) + ": " + messages + r.err.substr(0, 400);
        return "";
    }
    int cli(const std::string &input)
    {
        return vse_test::run_program("/bin/sh", {"-c", "\"$0\" \"$1\" < \"$2\" > /dev/null", sqlite3, db->database(), input},
                                     "", {}, 600)
            .status;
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

void rows_per_second(benchmark::State &state)
{
    state.counters["rows/s"] =
        benchmark::Counter(double(ROWS - HALF) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// range(0): the rows a driver sends per fetch (RDS_FULL; 0: the default of 5).
// BENCH_LEVEL2_AHEAD=0|1 sets RDS_AHEAD (reading the next block ahead).
void run_vshell(benchmark::State &state, std::map<std::string, std::string> env)
{
    if (!usable(state))
        return;
    if (state.range(0) > 0)
        env["RDS_FULL"] = std::to_string(state.range(0));
    if (const char *ahead = std::getenv("BENCH_LEVEL2_AHEAD"))
        env["RDS_AHEAD"] = ahead;
    for (auto _ : state) {
        std::string e = setup().vshell(env);
        if (!e.empty()) {
            state.SkipWithError(e.c_str());
            return;
        }
    }
    rows_per_second(state);
}

// BENCH_LEVEL2_LOG=file: the driver's SQL and debug log of the Level-2 runs.
void BM_Join_VshellLevel2(benchmark::State &state)
{
    std::map<std::string, std::string> env = {{"INF_LEVEL1", "0"}};
    if (const char *init = std::getenv("BENCH_LEVEL2_INIT"))
        env["INF_INIT"] = init;
    if (const char *log = std::getenv("BENCH_LEVEL2_LOG"))
        env.insert({{"DBSLOG", "03400"}, {"DBSLOG_NAME", log}, {"XQ_SQL_TRACE", "04"}});
    run_vshell(state, env);
}
void BM_Join_VshellLevel1(benchmark::State &state) { run_vshell(state, {{"INF_LEVEL1", "1"}}); }

void BM_Join_Sqlite3Cli(benchmark::State &state)
{
    if (!usable(state))
        return;
    for (auto _ : state)
        if (setup().cli(setup().cli_select) != 0) {
            state.SkipWithError("sqlite3 select failed");
            return;
        }
    rows_per_second(state);
}

BENCHMARK(BM_Join_VshellLevel2)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Join_VshellLevel1)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Join_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
