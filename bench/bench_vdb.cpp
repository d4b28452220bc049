// A 4GL program against the embedded database, as a user runs it: 10^5
// rows inserted with db.insert and one commit, and read back with an
// embedded select ... selectdo, headless vshell -> dbdrv_ifx -> SQLite;
// beside the sqlite3 command-line shell running the same INSERT statements
// in one transaction and the same SELECT to /dev/null, and a Python sqlite3
// script (executemany, fetchall). All three on the same database settings
// (WAL, synchronous=FULL, which the driver sets). Counters: rows per second.
// The select runs with the default rows per fetch and with rds_full 2000.
#include <sys/stat.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

// BENCH_VDB_ROWS=n runs the same with n rows (a profile of a short run).
const int ROWS = [] {
    // Unset, non-numeric, zero and negative values all fall back to 100000. ROWS has to stay above
    // insert_program, whose initializer reads it: objects in one source file are initialized in
    // order of definition.
    const char *n = std::getenv("BENCH_VDB_ROWS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();

// The row count is pasted into the source as the loop bound, so the compiled program is tied to
// this run's ROWS. Its closing message carries the result of the commit, and BM_Insert_Vshell
// looks for "commit 0" in it.
const std::string insert_program = R"(
table ttsrow000
function main()
{
  long i, r
  for i = 1 to )" + std::to_string(ROWS) + R"(
    tsrow000.numb = i
    tsrow000.qnty = i
    r = db.insert(ttsrow000)
  endfor
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit %d", r))
}
)";

// Both columns are bound to variables, and the rows are counted in the program itself. The final
// "rows n" lets the caller see that the whole table arrived.
const char *select_program = R"(
long n, k, q
function main()
{
  n = 0
  select tsrow000.numb:k, tsrow000.qnty:q from tsrow000
  selectdo
    n = n + 1
  endselect
  vsh.mesg$(sprintf$("rows %d", n))
}
)";

// The root, the table and the two compiled programs, made once.
struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    // error keeps the reason why the constructor stopped early, and usable() hands it to each
    // benchmark.
    std::string error, sqlite3, python, cli_insert, cli_select, py_script;
    // Becomes true only as the last step of the constructor, so a partly made setup is never
    // benchmarked.
    bool ready = false;

    Setup()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        sqlite3 = find_on_path("sqlite3");
        python = find_on_path("python3");
        // The table has to exist before any program or peer script runs against it.
        if (auto made = dbapp::rows_table(*db); !made) {
            error = made.message();
            return;
        }
        // The object names vdbins and vdbsel are the ones the benchmarks later pass to vshell().
        for (auto [name, text] : {std::pair{"vdbins", insert_program.c_str()}, std::pair{"vdbsel", select_program}}) {
            auto c = db->compile(name, text);
            if (c.status != 0) {
                error = std::string("vic ") + name + ": " + c.out + c.err;
                return;
            }
        }
        // The peers' inputs: the same statements in one transaction.
        std::string ins = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\nBEGIN;\n";
        // Row i holds the pair (i, i), the same values that the 4GL program and the Python script
        // insert.
        for (int i = 1; i <= ROWS; ++i)
            ins += "INSERT INTO ttsrow000100 VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ");\n";
        // Closes the one transaction opened by BEGIN. Without the pair, sqlite3 would commit, and
        // sync to disk, after each single INSERT.
        ins += "COMMIT;\n";
        cli_insert = db->root().path("tmp/insert.sql");
        write_file(cli_insert, ins);
        cli_select = db->root().path("tmp/select.sql");
        // The synchronous setting belongs to a connection and is not stored in the database, so
        // each peer script has to state it again.
        write_file(cli_select, "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"
                               "SELECT t_numb, t_qnty FROM ttsrow000100;\n");
        py_script = db->root().path("tmp/peer.py");
        // Arguments are the database, the action and the row count. Any action other than insert
        // selects. A wrong number of rows trips the assert, which ends Python with a non-zero
        // status, and that is how BM_Select_Python notices it.
        write_file(py_script,
                   "import sqlite3, sys\n"
                   "con = sqlite3.connect(sys.argv[1])\n"
                   "con.execute('PRAGMA journal_mode=WAL')\n"
                   "con.execute('PRAGMA synchronous=FULL')\n"
                   "n = int(sys.argv[3])\n"
                   "if sys.argv[2] == 'insert':\n"
                   "    con.executemany('INSERT INTO ttsrow000100 VALUES (?, ?)', ((i, i) for i in range(1, n + 1)))\n"
                   "    con.commit()\n"
                   "else:\n"
                   "    rows = con.execute('SELECT t_numb, t_qnty FROM ttsrow000100').fetchall()\n"
                   "    assert len(rows) == n, len(rows)\n");
        ready = true;
    }
    bool empty_table() { return db->sql("DELETE FROM ttsrow000100;").status == 0; }
    // Deletes first, so that rows left from an earlier or partial insert are not added to. The
    // sqlite3 shell does the filling, whichever select is to be measured.
    bool full_table()
    {
        if (!empty_table()) return false;
        return cli(cli_insert) == 0;
    }
    // Output that does not start with a number reads as 0, which differs from ROWS and so counts
    // as a failure.
    int count() { return std::atoi(db->sql("SELECT count(*) FROM ttsrow000100;").out.c_str()); }
    // Runs an object with headless vshell; "" or what went wrong.
    std::string vshell(const std::string &object, const std::string &want,
                       const std::map<std::string, std::string> &env = {})
    {
        std::string messages, log;
        auto r = db->vshell(object, &messages, &log, env, 600);
        // Both checks are needed: a program can end with status 0 and still report a failed commit
        // or too few rows in its message. The error output is cut to 400 characters to keep the
        // report short.
        if (r.status != 0 || messages.find(want) == std::string::npos)
            return "vshell " + object + " status " + std::to_string(r.status) + ": " + messages + r.err.substr(0, 400);
        return "";
    }
    // sqlite3 on the database with its input from a file and its output
    // to /dev/null; the exit status.
    int cli(const std::string &input)
    {
        // The shell is there for the redirections. The paths are passed as $0, $1 and $2 instead
        // of being pasted into the command, so spaces or quotes in them do no harm.
        return vse_test::run_program("/bin/sh", {"-c", "\"$0\" \"$1\" < \"$2\" > /dev/null", sqlite3, db->database(), input},
                                     "", {}, 600)
            .status;
    }
    int py(const char *what)
    {
        return vse_test::run_program(python, {py_script, db->database(), what, std::to_string(ROWS)}, "", {}, 600)
            .status;
    }
};

Setup &setup()
{
    // Built on the first call, which usable() makes before any timing loop, so the compiling and
    // script writing are not measured. Later benchmarks share the same root and table.
    static Setup s;
    return s;
}

bool usable(benchmark::State &state)
{
    Setup &s = setup();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return false;
    }
    return true;
}

void rows_per_second(benchmark::State &state)
{
    // kIsRate divides the total by the measured time: three passes of 100000 rows in 6 seconds
    // would show 50000 rows/s.
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_Insert_Vshell(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    for (auto _ : state) {
        // Emptying the table is kept out of the measured time. It is needed before each pass,
        // since the check below expects exactly ROWS rows.
        state.PauseTiming();
        s.empty_table();
        state.ResumeTiming();
        // The time covers a whole run as a user sees it, with the start and end of the processes
        // as well as the inserts.
        std::string e = s.vshell("vdbins", "commit 0");
        // The count runs with the timer on, and it does so in all three insert benchmarks alike.
        if (!e.empty() || s.count() != ROWS) {
            state.SkipWithError((e.empty() ? "rows missing" : e).c_str());
            return;
        }
    }
    rows_per_second(state);
}

void BM_Insert_Sqlite3Cli(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        s.empty_table();
        state.ResumeTiming();
        // The exit status alone would not show how many rows went in, so they are counted as well.
        if (s.cli(s.cli_insert) != 0 || s.count() != ROWS) {
            state.SkipWithError("sqlite3 insert failed");
            return;
        }
    }
    rows_per_second(state);
}

void BM_Insert_Python(benchmark::State &state)
{
    if (!usable(state) || setup().python.empty()) {
        // If the setup failed, usable() has already reported its error; this message is only for a
        // good setup on a machine without Python.
        if (setup().ready) state.SkipWithError("no python3");
        return;
    }
    Setup &s = setup();
    for (auto _ : state) {
        state.PauseTiming();
        s.empty_table();
        state.ResumeTiming();
        if (s.py("insert") != 0 || s.count() != ROWS) {
            state.SkipWithError("python insert failed");
            return;
        }
    }
    rows_per_second(state);
}

// range(0): the rows a driver sends per fetch (RDS_FULL, the site's setting
// rds_full; 0: the default of 5).
void BM_Select_Vshell(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    // The insert benchmarks are registered first and leave a full table, which is reused. When
    // they were filtered out or failed, the table is filled here, before timing.
    if (s.count() != ROWS && !s.full_table()) {
        state.SkipWithError("table could not be filled");
        return;
    }
    std::map<std::string, std::string> env;
    // With argument 0 the variable is not passed at all, so the default applies; with 2000 the
    // program runs under RDS_FULL=2000.
    if (state.range(0) > 0) env["RDS_FULL"] = std::to_string(state.range(0));
    for (auto _ : state) {
        // The expected text includes the row count, so a select that stops early is reported and
        // not timed as a fast one.
        std::string e = s.vshell("vdbsel", "rows " + std::to_string(ROWS), env);
        if (!e.empty()) {
            state.SkipWithError(e.c_str());
            return;
        }
    }
    rows_per_second(state);
}

void BM_Select_Sqlite3Cli(benchmark::State &state)
{
    if (!usable(state)) return;
    Setup &s = setup();
    if (s.count() != ROWS && !s.full_table()) {
        state.SkipWithError("table could not be filled");
        return;
    }
    for (auto _ : state) {
        // The rows go to /dev/null, so only the exit status is checked here.
        if (s.cli(s.cli_select) != 0) {
            state.SkipWithError("sqlite3 select failed");
            return;
        }
    }
    rows_per_second(state);
}

void BM_Select_Python(benchmark::State &state)
{
    if (!usable(state) || setup().python.empty()) {
        if (setup().ready) state.SkipWithError("no python3");
        return;
    }
    Setup &s = setup();
    if (s.count() != ROWS && !s.full_table()) {
        state.SkipWithError("table could not be filled");
        return;
    }
    for (auto _ : state) {
        if (s.py("select") != 0) {
            state.SkipWithError("python select failed");
            return;
        }
    }
    rows_per_second(state);
}

// The work happens in child processes, whose processor time is not charged to this one, so
// wall-clock time is used for every benchmark here.
BENCHMARK(BM_Insert_Vshell)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Insert_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Insert_Python)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
// Registers two runs, one with the default fetch size and one with 2000 rows per fetch.
BENCHMARK(BM_Select_Vshell)->Arg(0)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Select_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Select_Python)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
