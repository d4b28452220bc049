// The domain validation as an administrator runs it: vdbvalidate over 10^5
// rows of a table with a two-column key whose columns carry a fill rule, a
// range, legal and illegal characters, upper and lower case and a number of
// digits, one row in a hundred failing one check, through dbdrv_ifx with a
// report file; against the sqlite3 shell selecting the keys of the failing
// rows with the same checks written as one WHERE clause. Counters: rows per
// second.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>

#include "bench/bench_db.h"
#include "tests/support/run_program.h"

namespace {

const int ROWS = bench_rows("BENCH_VDBVALIDATE_ROWS", 100000);

int count_lines(const std::string &path)
{
    std::ifstream in(path);
    int n = 0;
    for (std::string l; std::getline(in, l);) n += l.find(" {") != std::string::npos;
    return n;
}

const char *domains = "D\n:NAME:tvkey\n:TYPE:l\n"
                      "D\n:NAME:tvname\n:TYPE:s\n:CLEN:6\n"
                      "D\n:NAME:tvrng\n:TYPE:l\n:RANG:$$ > 10\n"
                      "D\n:NAME:tvabc\n:TYPE:s\n:CLEN:5\n:LEGA:abc\n"
                      "D\n:NAME:tvhash\n:TYPE:s\n:CLEN:4\n:ILLE:#\n"
                      "D\n:NAME:tvup\n:TYPE:s\n:CLEN:4\n:CONV:u\n"
                      "D\n:NAME:tvlow\n:TYPE:s\n:CLEN:4\n:CONV:l\n"
                      "D\n:NAME:tvamnt\n:TYPE:d\n:DIGV:3\n:DIGA:2\n";

std::string dictionary()
{
    auto f = [](const char *c, const char *d, const char *extra = "") {
        return std::string("F\n:NAME:tsval000.") + c + "\n:DOMA:" + d + "\n" + extra;
    };
    return f("k1", "tvkey") + f("k2", "tvname") + f("req", "tvkey", ":FILL:1\n") + f("rng", "tvrng") +
           f("abc", "tvabc") + f("hash", "tvhash") + f("up", "tvup") + f("low", "tvlow") + f("amnt", "tvamnt") +
           f("free", "tvkey") + "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dd_name("tsval000.k1") + dd_name("tsval000.k2") + "\n";
}

// Row i; every hundredth row fails one of the seven checks in turn.
std::string row_line(int i)
{
    std::string req = "5", rng = "20", abc = "abc", hash = "ok", up = "AB", low = "ab", amnt = "1.5";
    if (i % 100 == 0) {
        switch ((i / 100) % 7) {
        case 0: req = "0"; break;
        case 1: rng = "5"; break;
        case 2: abc = "abd"; break;
        case 3: hash = "a#"; break;
        case 4: up = "Ab"; break;
        case 5: low = "aB"; break;
        default: amnt = "1234.5"; break;
        }
    }
    std::string l;
    for (const std::string &v : {std::to_string(i / 10), "n" + std::to_string(i % 10), req, rng, abc, hash, up, low,
                                 amnt, std::string("7")}) {
        l += v;
        l += '\0';
    }
    return l + "\n";
}

struct Setup : DbBenchSetup {
    std::string query;
    Setup()
    {
        if (!root_made()) return;
        db->domains("tv", domains);
        db->table_dump("tsval000", dictionary());
        std::string dump = "2026-01-01 10:00:00.000\n#$!pre-dump!$#000300v\n#$dtsval000\n" + dictionary() +
                           "#$ttsval000100\n";
        for (int i = 0; i < ROWS; ++i) dump += row_line(i);
        write_file(db->root().path("tmp/in.dump"), dump);
        auto r = vse_test::run_program("vdbpost", {"-r", "100000", "-I", db->root().path("tmp/in.dump")}, "", {}, 600);
        if (r.status != 0) {
            error = "vdbpost: " + r.err;
            return;
        }
        query = "select t_k1, t_k2 from ttsval000100 where t_req = 0 or not (t_rng > 10)"
                " or trim(t_abc, 'abc ') <> '' or instr(t_hash, '#') > 0 or t_up <> upper(t_up)"
                " or t_low <> lower(t_low) or abs(t_amnt) >= 1000;";
        ready = true;
    }
};

void BM_Validate_Vdbvalidate(benchmark::State &state)
{
    Setup *f = db_bench<Setup>(state);
    if (!f) return;
    Setup &s = *f;
    for (auto _ : state) {
        // Exit status 1: the table has faulty rows.
        int st = run({vse_test::bin_dir() + "/vdbvalidate", "-N", "tsval000100", "-R", s.db->root().path("tmp/report")},
                     s.db->root().path("tmp"));
        if (!WIFEXITED(st) || WEXITSTATUS(st) != 1) state.SkipWithError("vdbvalidate failed");
    }
    state.counters["faulty"] = double(count_lines(s.db->root().path("tmp/report")));
    count_rows_per_second(state, ROWS);
}

void BM_Checks_Sqlite3Cli(benchmark::State &state)
{
    Setup *f = db_bench<Setup>(state, true);
    if (!f) return;
    Setup &s = *f;
    for (auto _ : state) {
        std::string out;
        if (!ok(run({s.sqlite3, s.db->database(), s.query}, s.db->root().path("tmp"), &out)) || out.empty())
            state.SkipWithError("sqlite3 failed");
        state.counters["faulty"] = double(std::count(out.begin(), out.end(), '\n'));
    }
    count_rows_per_second(state, ROWS);
}

BENCHMARK(BM_Checks_Sqlite3Cli)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Validate_Vdbvalidate)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
