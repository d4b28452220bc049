// Reads through SQL statement handles as a user runs them: a 4GL program
// walks 10^5 rows with db.first and db.next (every read but the equal read
// on key 1 goes through a handle fetched in sets), headless vshell -> dbdrv_ifx -> SQLite; beside the same program reading
// the same rows with an embedded select ... selectdo. Handles fetch sets of
// the default 3 rows and of 100 (SSTS_SET_ROWS). Counters: rows per second.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"

namespace {

// Times three scans of one SQLite table by running compiled 4GL programs in vshell. The first
// benchmark to run builds the shared Setup, which holds the database, its rows and both compiled
// programs, and the later ones reuse it. Each iteration then runs one program and accepts it only
// if its message shows the full row count, so a scan that stops early is reported as an error and
// not as a fast result.
constexpr int ROWS = 100000;

const char *walk_program = R"(
table ttsrow000
function main()
{
  long n, r
  n = 0
  r = db.first(ttsrow000)
  while r = 0
    n = n + 1
    r = db.next(ttsrow000)
  endwhile
  vsh.mesg$(sprintf$("rows %d end %d", n, r))
}
)";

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

struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error;
    bool ready = false;

    // The steps depend on each other: the fill needs the table. The first one to fail leaves its
    // text in error and ready at false, which run() turns into a skipped benchmark.
    Setup()
    {
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        if (auto made = dbapp::rows_table(*db); !made) {
            error = made.message();
            return;
        }
        // The recursion stops once i reaches ROWS, so it yields 1 to 100000, and each row gets the
        // same number twice.
        std::string fill = "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " +
                           std::to_string(ROWS) + ") INSERT INTO ttsrow000100 SELECT i, i FROM c;";
        if (db->sql(fill).status != 0) {
            error = "sqlite3 could not fill the table";
            return;
        }
        for (auto [name, text] : {std::pair{"sstswalk", walk_program}, std::pair{"sstssel", select_program}}) {
            auto c = db->compile(name, text);
            if (c.status != 0) {
                error = std::string("vic ") + name + ": " + c.out + c.err;
                return;
            }
        }
        ready = true;
    }
    // Returns an empty string on success. A zero status alone is not enough, because want must
    // also occur in the messages.
    std::string vshell(const std::string &object, const std::string &want,
                       const std::map<std::string, std::string> &env = {})
    {
        std::string messages, log;
        auto r = db->vshell(object, &messages, &log, env, 600);
        if (r.status != 0 || messages.find(want) == std::string::npos)
            return "vshell " + object + " status " + std::to_string(r.status) + ": " + messages + r.err.substr(0, 400) +
                   (log.size() > 2000 ? log.substr(log.size() - 2000) : log);
        return "";
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

void run(benchmark::State &state, const char *object, const std::string &want,
         const std::map<std::string, std::string> &env)
{
    // Fetched ahead of the timed loop, so creating, filling and compiling do not count in the
    // result.
    Setup &s = setup();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return;
    }
    for (auto _ : state) {
        std::string e = s.vshell(object, want, env);
        if (!e.empty()) {
            state.SkipWithError(e.c_str());
            return;
        }
    }
    // kIsRate divides by the elapsed time: 3 iterations in 6 seconds give 300000 / 6 = 50000
    // rows/s.
    state.counters["rows/s"] = benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

// Also pins the value of r that ended the loop, so a walk stopped by a different status fails the
// check.
const std::string walked = "rows " + std::to_string(ROWS) + " end 110";
const std::string selected = "rows " + std::to_string(ROWS);

void BM_FirstNext_Sets3(benchmark::State &state) { run(state, "sstswalk", walked, {}); }
void BM_FirstNext_Sets100(benchmark::State &state) { run(state, "sstswalk", walked, {{"SSTS_SET_ROWS", "100"}}); }
void BM_SelectDo(benchmark::State &state) { run(state, "sstssel", selected, {}); }

}  // namespace

BENCHMARK(BM_SelectDo)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstNext_Sets100)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FirstNext_Sets3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

BENCHMARK_MAIN();
