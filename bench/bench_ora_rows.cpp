// Rows of a 4GL program through headless vshell and dbdrv_ora over the
// call-interface stand-in: N rows inserted with db.insert and one commit,
// then read back with select ... selectdo, with the array operations on and
// arrays of 100 (ora_init 0x8000), and with arrays of 1; the same program
// through dbdrv_ifx at Level 2. The inserts tolerate duplicates (flag 16):
// only such inserts may wait in the driver's array-insert buffer. The peer
// is the sqlite3 command running the same INSERTs in one transaction and
// the SELECT to /dev/null on the same kind of database file (WAL,
// synchronous=FULL). Counters: rows per second; the ratios to the peer.
// The select's rows travel RDS_FULL rows per request (default 5): with
// RDS_FULL=100 in the environment the request round trips, not the
// drivers, no longer set the pace.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"

namespace fs = std::filesystem;

namespace {

// BENCH_ORA_ROWS=n: n rows (a short run).
const int ROWS = [] {
    const char *n = std::getenv("BENCH_ORA_ROWS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 100000;
}();

const std::string rows_program = R"(
table ttsrow000
long r, i, n, k, q
function main()
{
  for i = 1 to )" + std::to_string(ROWS) + R"(
    tsrow000.numb = i
    tsrow000.qnty = i
    r = db.insert(ttsrow000, 0, 16)
  endfor
  r = commit.transaction()
  n = 0
  select tsrow000.numb:k, tsrow000.qnty:q from tsrow000
  selectdo
    n = n + 1
  endselect
  vsh.mesg$(sprintf$("rows %d", n))
  exit()
}
)";

std::string scrambled(const std::string &clear)
{
    auto r = vse_test::run_program(vse_test::bin_dir() + "/encrypt", {clear});
    std::string text = r.out;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    if (size_t nl = text.rfind('\n'); nl != std::string::npos) text.erase(0, nl + 1);
    return text;
}

struct Setup {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string home, error;
    bool ready = false;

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
        const vse_test::VseRoot &r = db->root();
        home = r.path("orahome");
        std::error_code ec;
        fs::create_directories(home + "/lib", ec);
        fs::copy_file(ORA_STANDIN_LIBRARY, home + "/lib/libclntsh.so", ec);
        const std::string &g = db->group(), &u = db->user();
        vse_test::run_program(ORA_OCIDB, {"create", home, "ORCL"}, "manager\n");
        vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", "system"},
                              "manager\nCREATE USER " + g + " IDENTIFIED BY owner;\nCREATE USER " + u +
                                  " IDENTIFIED BY dbsecret;\n");
        r.write("lib/tabledef" VSE_RELEASE, "*::oracle(" + g + ")\n");
        r.write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_ora\n");
        r.write("lib/ora/ora_users", u + ":" + u + ":" + scrambled("dbsecret") + ":" + g + "\n");
        r.write("lib/ora/ora_groups", g + ":" + scrambled("owner") + "\n");
        r.write("lib/ora/ora_storage", "");
        auto c = db->compile("orarows", rows_program);
        if (c.status != 0) {
            error = "vic: " + c.out + c.err;
            return;
        }
        ready = true;
    }
    // A fresh table for each run.
    std::string table()
    {
        const std::string &g = db->group();
        auto t = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", g},
                                       "owner\nDROP TABLE " + g + ".ttsrow000100;\n");
        (void)t;
        auto c = vse_test::run_program(ORA_OCIDB, {"run", home, "ORCL", g},
                                       "owner\nCREATE TABLE " + g + ".ttsrow000100 (t$numb NUMBER not null, "
                                       "t$qnty NUMBER not null);\nCREATE UNIQUE INDEX ttsrow000100$idx1 ON " + g +
                                       ".ttsrow000100 (t$numb);\n");
        return c.status == 0 ? "" : "ocidb: " + c.err;
    }
    // The same program through dbdrv_ifx at Level 2 over the root's own
    // database (its table emptied first).
    std::string informix()
    {
        db->root().write("lib/tabledef" VSE_RELEASE, "*::informix(" + db->group() + ")\n");
        db->root().write("lib/ipc_info", "informix p " + vse_test::bin_dir() + "/dbdrv_ifx\n");
        if (db->sql("delete from ttsrow000100;").status != 0)
            return "sqlite3 delete failed";
        std::string messages, log;
        auto r = db->vshell("orarows", &messages, &log, {{"INF_LEVEL1", "0"}}, 1200);
        db->root().write("lib/tabledef" VSE_RELEASE, "*::oracle(" + db->group() + ")\n");
        db->root().write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_ora\n");
        if (r.status != 0 || messages.find("rows " + std::to_string(ROWS)) == std::string::npos)
            return "dbdrv_ifx: vshell status " + std::to_string(r.status) + ": " + messages + r.err.substr(0, 400);
        return "";
    }
    std::string vshell(int arrays)
    {
        std::string arrays_text = std::to_string(arrays);
        db->root().write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\n"
                                                     "ora_init: 0100000\nora_max_array_insert: " + arrays_text +
                                                     "\nora_max_array_fetch: " + arrays_text + "\n");
        std::string messages, log;
        auto r = db->vshell("orarows", &messages, &log, {}, 1200);
        if (r.status != 0 || messages.find("rows " + std::to_string(ROWS)) == std::string::npos)
            return "vshell status " + std::to_string(r.status) + ": " + messages + r.err.substr(0, 400);
        return "";
    }
    std::string peer()
    {
        std::string sql = "PRAGMA journal_mode=WAL;\nPRAGMA synchronous=FULL;\n"
                          "CREATE TABLE IF NOT EXISTS p (n integer not null, q integer not null);\n"
                          "CREATE UNIQUE INDEX IF NOT EXISTS p1 ON p (n);\nDELETE FROM p;\nBEGIN;\n";
        for (int i = 1; i <= ROWS; ++i)
            sql += "INSERT INTO p VALUES (" + std::to_string(i) + ", " + std::to_string(i) + ");\n";
        sql += "COMMIT;\nSELECT n, q FROM p;\n";
        db->root().write("tmp/peer.sql", sql);
        std::string cmd = "sqlite3 '" + db->root().path("tmp/peer.db") + "' < '" + db->root().path("tmp/peer.sql") +
                          "' > /dev/null";
        return std::system(cmd.c_str()) == 0 ? "" : "sqlite3 failed";
    }
};

Setup &setup()
{
    static Setup s;
    return s;
}

double timed(benchmark::State &state, const std::function<std::string()> &f)
{
    auto start = std::chrono::steady_clock::now();
    std::string e = f();
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!e.empty())
        state.SkipWithError(e.c_str());
    return s;
}

// The four runs one after the other in each iteration: arrays of 100,
// arrays of 1, the peer, dbdrv_ifx at Level 2.
void BM_OraRows_ArraysAndPeer(benchmark::State &state)
{
    if (!setup().ready) {
        state.SkipWithError(setup().error.c_str());
        return;
    }
    double seconds[4] = {0, 0, 0, 0};
    for (auto _ : state) {
        for (int k = 0; k < 4; ++k) {
            if (k < 2) {
                std::string e = setup().table();
                if (!e.empty()) {
                    state.SkipWithError(e.c_str());
                    return;
                }
            }
            seconds[k] += timed(state, [k] {
                return k == 3 ? setup().informix() : k == 2 ? setup().peer() : setup().vshell(k == 0 ? 100 : 1);
            });
        }
    }
    double n = double(ROWS) * double(state.iterations());
    state.counters["rows/s arrays 100"] = n / seconds[0];
    state.counters["rows/s arrays 1"] = n / seconds[1];
    state.counters["rows/s sqlite3"] = n / seconds[2];
    state.counters["arrays100/sqlite3"] = seconds[0] / seconds[2];
    state.counters["arrays1/arrays100"] = seconds[1] / seconds[0];
    state.counters["rows/s dbdrv_ifx L2"] = n / seconds[3];
    state.counters["ifx/sqlite3"] = seconds[3] / seconds[2];
}

BENCHMARK(BM_OraRows_ArraysAndPeer)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
