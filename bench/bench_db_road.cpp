// The database road of a 4GL program at the default settings, against
// what a user would otherwise run: a full-table read of 10^5 rows (an
// integer key, an integer, a double, a text, a date) through
// select ... selectdo in headless vshell and dbdrv_ifx, beside the sqlite3
// command reading the same table of the same database file to /dev/null;
// and 10^5 db.insert calls in one transaction (the table dropped and made
// again first), beside Python's sqlite3 module inserting the same rows one
// execute at a time into a file of its own (WAL, synchronous=FULL, as the
// embedded database runs). The Google benchmarks time each run alone; the
// ratios at the end are the medians of runs alternated with the peer's, so
// that both meet the same load of a shared machine.
//
// BENCH_DB_ROAD_ROWS=n: n rows (a short run); BENCH_DB_ROAD_ROUNDS=n: n
// alternated rounds (default 5).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace {

int env_number(const char *name, int fallback)
{
    const char *n = std::getenv(name);
    return n && std::atoi(n) > 0 ? std::atoi(n) : fallback;
}

const int ROWS = env_number("BENCH_DB_ROAD_ROWS", 100000);
const int ROUNDS = env_number("BENCH_DB_ROAD_ROUNDS", 5);

const std::string insert_program = R"(
table ttqbig000
long r, i
extern long error.bypass
function main()
{
  | the first run finds no table to drop
  error.bypass = 1
  r = db.drop.table(ttqbig000)
  error.bypass = 0
  r = db.create.table(ttqbig000)
  r = commit.transaction()
  for i = 1 to )" + std::to_string(ROWS) + R"(
    tqbig000.id = i
    tqbig000.grp = i \ 97
    tqbig000.amt = i / 100
    tqbig000.name = sprintf$("name%d", i \ 1000)
    tqbig000.dt = 739000 + i \ 400
    r = db.insert(ttqbig000)
  endfor
  r = commit.transaction()
  vsh.mesg$(sprintf$("inserted %d", r))
}
)";

const std::string read_program = R"(
long n, k, g, t
double a
string s(12)
function main()
{
  n = 0
  select b.id:k, b.grp:g, b.amt:a, b.name:s, b.dt:t from tqbig000 b
  selectdo
    n = n + 1
  endselect
  vsh.mesg$(sprintf$("rows %d", n))
}
)";

// The peer of the inserts: the same rows, one execute each, one commit.
const std::string python_inserts = R"(import sqlite3, sys
db = sqlite3.connect(sys.argv[1])
db.execute('PRAGMA journal_mode=WAL')
db.execute('PRAGMA synchronous=FULL')
db.execute('DROP TABLE IF EXISTS p')
db.execute('CREATE TABLE p (id integer not null, grp integer not null, amt real not null, '
           'name text not null, dt integer not null)')
db.execute('CREATE UNIQUE INDEX p1 ON p (id)')
db.commit()
for i in range(1, int(sys.argv[2]) + 1):
    db.execute('INSERT INTO p VALUES (?, ?, ?, ?, ?)', (i, i % 97, i / 100, 'name%d' % (i % 1000), 739000 + i % 400))
db.commit()
)";

struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error, sqlite3, python3;
    bool ready = false;

    Setup()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        sqlite3 = find_on_path("sqlite3");
        python3 = find_on_path("python3");
        if (sqlite3.empty() || python3.empty()) {
            error = "sqlite3 and python3 are needed on PATH";
            return;
        }
        db->domains("tq", "D\n:NAME:tqlong\n:TYPE:l\nD\n:NAME:tqdbl\n:TYPE:d\n:DIGV:8\n:DIGA:2\n"
                          "D\n:NAME:tqs12\n:TYPE:s\n:CLEN:12\nD\n:NAME:tqdate\n:TYPE:t\n");
        db->table_dump("tqbig000", "F\n:NAME:tqbig000.id\n:DOMA:tqlong\nF\n:NAME:tqbig000.grp\n:DOMA:tqlong\n"
                                   "F\n:NAME:tqbig000.amt\n:DOMA:tqdbl\nF\n:NAME:tqbig000.name\n:DOMA:tqs12\n"
                                   "F\n:NAME:tqbig000.dt\n:DOMA:tqdate\n"
                                   "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tqbig000.id") + "\n");
        for (const auto &[name, text] : {std::pair<std::string, std::string>{"dbinsert", insert_program},
                                         {"dbread", read_program}}) {
            auto c = db->compile(name, text);
            if (c.status != 0) {
                error = "vic " + name + ": " + c.out + c.err;
                return;
            }
        }
        db->root().write("tmp/inserts.py", python_inserts);
        // The table the reads read: made and filled by the insert program.
        error = inserts();
        if (!error.empty()) return;
        error = read();
        ready = error.empty();
    }
    std::string vshell(const std::string &object, const std::string &want)
    {
        std::string messages, log;
        auto r = db->vshell(object, &messages, &log, {}, 1200);
        if (r.status != 0 || messages.find(want) == std::string::npos)
            return object + ": vshell status " + std::to_string(r.status) + ": " + messages.substr(0, 400) +
                   r.err.substr(0, 400) + log.substr(0, 2000);
        return "";
    }
    std::string inserts() { return vshell("dbinsert", "inserted 0"); }
    std::string read() { return vshell("dbread", "rows " + std::to_string(ROWS)); }
    std::vector<std::string> cli_read() const
    {
        return {"/bin/sh", "-c", "exec \"$0\" \"$1\" \"$2\" > /dev/null", sqlite3, db->database(),
                "SELECT t_id, t_grp, t_amt, t_name, t_dt FROM ttqbig000100;"};
    }
    std::vector<std::string> python_insert() const
    {
        return {python3, db->root().path("tmp/inserts.py"), db->root().path("tmp/peer.db"), std::to_string(ROWS)};
    }
    std::vector<std::string> vshell_argv(const std::string &object) const
    {
        return {vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile", db->root().path("tmp/bench.log"),
                object};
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
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void timed(benchmark::State &state, const std::vector<std::string> &argv)
{
    if (!usable(state)) return;
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        int st = run(argv, setup().db->root().path("src"));
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        if (!ok(st)) {
            state.SkipWithError(("exit status " + std::to_string(st)).c_str());
            return;
        }
    }
    rows_per_second(state);
}

void BM_Read_Vshell(benchmark::State &state) { timed(state, setup().vshell_argv("dbread")); }
void BM_Read_Sqlite3Cli(benchmark::State &state) { timed(state, setup().cli_read()); }
void BM_Insert_Vshell(benchmark::State &state) { timed(state, setup().vshell_argv("dbinsert")); }
void BM_Insert_PythonSqlite3(benchmark::State &state) { timed(state, setup().python_insert()); }

BENCHMARK(BM_Read_Vshell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Read_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Insert_Vshell)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Insert_PythonSqlite3)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    if (!setup().ready) {
        std::fprintf(stderr, "no ratios: %s\n", setup().error.c_str());
        benchmark::Shutdown();
        return 1;
    }
    const std::string src = setup().db->root().path("src");
    std::printf("medians of %d alternated rounds, %d rows:\n", ROUNDS, ROWS);
    // peer / ours: above 1 ours is faster
    double read = bench_alternating_ratio(setup().cli_read(), setup().vshell_argv("dbread"), src, ROUNDS);
    std::printf("full-table read, vshell / sqlite3 CLI time  %6.2f  (goal: at most 2)\n", read > 0 ? 1 / read : 0);
    double insert =
        bench_alternating_ratio(setup().python_insert(), setup().vshell_argv("dbinsert"), src, ROUNDS);
    std::printf("inserts, Python sqlite3 / vshell time       %6.2f  (goal: at least 1)\n", insert);
    benchmark::Shutdown();
    return read > 0 && insert > 0 ? 0 : 1;
}
