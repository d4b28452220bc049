// The fixture of the database tools' benchmarks: a throw-away installation
// root over dbdrv_ifx, made once for all cases of the executable, and the
// sqlite3 shell the tools are measured against.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/bench_run.h"
#include "tests/support/db_root.h"

struct DbBenchSetup {
    std::unique_ptr<vse_test::DbRoot> db = std::make_unique<vse_test::DbRoot>();
    std::string error, sqlite3 = find_on_path("sqlite3");
    bool ready = false;
    // False, with the reason kept, when the root could not be made.
    bool root_made()
    {
        if (db->ok()) return true;
        error = db->setup_error();
        return false;
    }
};

// The one fixture S of the executable, made at the first call.
template <class S> S &db_bench_setup()
{
    static S s;
    return s;
}

// The one fixture S of the executable, or none (the case skipped) when it
// could not be made or the sqlite3 shell it needs is missing.
template <class S> S *db_bench(benchmark::State &state, bool needs_sqlite3 = false)
{
    S &s = db_bench_setup<S>();
    if (!s.ready) {
        state.SkipWithError(s.error.c_str());
        return nullptr;
    }
    if (needs_sqlite3 && s.sqlite3.empty()) {
        state.SkipWithError("no sqlite3 on PATH");
        return nullptr;
    }
    return &s;
}

// A row count from the environment variable, else the fallback.
inline int bench_rows(const char *variable, int fallback)
{
    const char *n = std::getenv(variable);
    return n && std::atoi(n) > 0 ? std::atoi(n) : fallback;
}

// A dictionary column name as the dumps write it: 17 characters.
inline std::string dd_name(const std::string &n) { return n + std::string(n.size() < 17 ? 17 - n.size() : 0, ' '); }

inline void count_rows_per_second(benchmark::State &state, int rows)
{
    state.counters["rows/s"] = benchmark::Counter(double(rows) * double(state.iterations()), benchmark::Counter::kIsRate);
}
