// The Informix driver's statement wrappers over the embedded-SQL library
// on SQLite, against the same work done with sqlite3_bind/step directly
// on a database file with the same settings (write-ahead log,
// synchronous=FULL): 10^5 EXECUTEs of a prepared INSERT in one
// transaction, then 10^5 FETCHes, and the FETCHes once more with a
// deadline (an alarm armed and cancelled around every FETCH).
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "lib/dbs/dbs.h"
#include "platform/esql/esql.h"
#include "servers/INFORMIX_1/inf.h"

namespace {

constexpr int rows = 100000;

std::string bench_root;

const std::string &root()
{
    if (bench_root.empty()) {
        char tmpl[] = "/tmp/vse-bench-esql-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        bench_root = tmpl;
        setenv("VSE", tmpl, 1);
        dbs_server = &static_server;
        inf_init = INF_LEVEL2;
        FetArrSize = 1;
        if (esql_connect("benchdb", "conn_1", "bench", nullptr) != 0) std::abort();
        if (execute_immediate("create table t (a integer, b char(16))") != 0) std::abort();
    }
    return bench_root;
}

// Both sides start from the same state: the log written back into the
// database and emptied, so that neither reads through a long log the other
// does not have.
void settle_library()
{
    if (esql_execute_immediate("pragma wal_checkpoint(truncate)") != 0) std::abort();
}

void settle_direct(sqlite3 *db)
{
    if (sqlite3_exec(db, "pragma wal_checkpoint(truncate)", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

struct Row {
    int32_t a = 0;
    char b[16];
    int16_t ind[2] = {0, 0};
    sqlvar_struct vars[2] = {};
    sqlda da = {};
    Row()
    {
        memset(b, ' ', sizeof b);
        vars[0].sqltype = ESQL_LONG;
        vars[0].sqllen = 4;
        vars[0].sqldata = reinterpret_cast<char *>(&a);
        vars[0].sqlind = &ind[0];
        vars[1].sqltype = ESQL_FIXCHAR;
        vars[1].sqllen = sizeof b;
        vars[1].sqldata = b;
        vars[1].sqlind = &ind[1];
        da.sqld = 2;
        da.sqlvar = vars;
    }
};

void wrappers_insert(benchmark::State &state)
{
    root();
    Row row;
    memcpy(row.b, "row value", 9);
    for (auto _ : state) {
        state.PauseTiming();   // emptying the table is not what is measured
        if (execute_immediate("delete from t") != 0) std::abort();
        settle_library();
        state.ResumeTiming();
        if (db_static_trans("begin work", 9) != 0 || inf_prepare(1, "insert into t values (?, ?)", 0) != 0)
            std::abort();
        for (int i = 0; i < rows; i++) {
            row.a = i;
            if (inf_execute(1, &row.da, 8, 0) != 0) std::abort();
        }
        if (db_static_trans("commit work", 7) != 0 || inf_free(1, 0, 16) != 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void wrappers_fetch(benchmark::State &state, int timeout)
{
    root();
    settle_library();
    Row row;
    for (auto _ : state) {
        if (inf_prepare(2, "select a, b from t", 0) != 0 || inf_declare(2, 2, 0) != 0 || inf_open(2, nullptr, 0) != 0)
            std::abort();
        int n = 0;
        while (inf_fetch(2, &row.da, timeout) == 0) n++;
        if (n != rows || inf_close(2) != 0 || inf_free(2, 2, 32) != 0) std::abort();
        benchmark::DoNotOptimize(row.a);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// The same through the library's calls alone, to tell its share from the
// wrappers'.
void library_insert(benchmark::State &state)
{
    root();
    Row row;
    memcpy(row.b, "row value", 9);
    for (auto _ : state) {
        state.PauseTiming();
        if (esql_execute_immediate("delete from t") != 0) std::abort();
        settle_library();
        state.ResumeTiming();
        if (esql_begin_work() != 0 ||
            esql_prepare("s1", "insert into t values (?, ?)") != 0)
            std::abort();
        for (int i = 0; i < rows; i++) {
            row.a = i;
            if (esql_execute("s1", &row.da, nullptr) != 0) std::abort();
        }
        if (esql_commit_work() != 0 || esql_free("s1") != 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void library_fetch(benchmark::State &state)
{
    root();
    settle_library();
    Row row;
    for (auto _ : state) {
        if (esql_prepare("s2", "select a, b from t") != 0 || esql_declare("c2", "s2", 0) != 0 ||
            esql_open("c2", nullptr) != 0)
            std::abort();
        int n = 0;
        while (esql_fetch("c2", &row.da) == 0) n++;
        if (n != rows || esql_close("c2") != 0 || esql_free("c2") != 0 || esql_free("s2") != 0) std::abort();
        benchmark::DoNotOptimize(row.a);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// The peer: the same statements on SQLite itself.
sqlite3 *direct_db()
{
    static sqlite3 *db = nullptr;
    if (!db) {
        std::string path = root() + "/direct.db";
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; create table t (a integer, b char(16))",
                     nullptr, nullptr, nullptr);
    }
    return db;
}

void direct_insert(benchmark::State &state)
{
    sqlite3 *db = direct_db();
    char b[16];
    memset(b, ' ', sizeof b);
    memcpy(b, "row value", 9);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "delete from t", nullptr, nullptr, nullptr);
        settle_direct(db);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "insert into t values (?, ?)", -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        for (int i = 0; i < rows; i++) {
            sqlite3_bind_int(stmt, 1, i);
            size_t n = sizeof b;
            while (n > 0 && b[n - 1] == ' ') n--;
            sqlite3_bind_text(stmt, 2, b, int(n), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void direct_fetch(benchmark::State &state)
{
    sqlite3 *db = direct_db();
    settle_direct(db);
    int32_t a = 0;
    char b[16];
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "select a, b from t", -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        int n = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            a = sqlite3_column_int(stmt, 0);
            const unsigned char *t = sqlite3_column_text(stmt, 1);
            size_t len = size_t(sqlite3_column_bytes(stmt, 1));
            if (len > sizeof b) len = sizeof b;
            memcpy(b, t, len);
            memset(b + len, ' ', sizeof b - len);
            n++;
        }
        sqlite3_finalize(stmt);
        if (n != rows) std::abort();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Insert_Wrappers(benchmark::State &state) { wrappers_insert(state); }
void BM_Insert_Sqlite(benchmark::State &state) { direct_insert(state); }
void BM_Insert_Library(benchmark::State &state) { library_insert(state); }
void BM_Fetch_Library(benchmark::State &state) { library_fetch(state); }
void BM_Fetch_Wrappers(benchmark::State &state) { wrappers_fetch(state, 0); }
void BM_Fetch_Wrappers_Deadline(benchmark::State &state) { wrappers_fetch(state, 60); }
void BM_Fetch_Sqlite(benchmark::State &state) { direct_fetch(state); }

}  // namespace

BENCHMARK(BM_Insert_Wrappers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Wrappers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Wrappers_Deadline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Sqlite)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    esql_disconnect("conn_1");
    std::error_code ec;
    if (!bench_root.empty()) std::filesystem::remove_all(bench_root, ec);
    return 0;
}
