// The batch-versus-single-runs measurement shared by the administration
// tools' benchmarks: n users added to a group and dropped again, once as
// one batch file of 2n lines (one run of the tool) and once as 2n single
// runs. A tool's benchmark says how to make a fresh installation and how
// one operation reads as a batch line and as a command line.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/security/scramble.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace bench_dbadm {

// The user count from the environment variable `name`, else 1000.
inline int users_from(const char *name)
{
    const char *n = std::getenv(name);
    return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}

inline std::string scrambled(const char *clear)
{
    char s[VORN_CRYPT_LENGTH + 1] = {};
    vorn_encrypt(clear, s);
    return s;
}

inline std::string user(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "u%05d", i);
    return name;
}

struct Tool {
    const char *program;
    int users;
    // A fresh installation with the group "bench"; a failure in *error.
    std::function<std::unique_ptr<vse_test::VseRoot>(std::string *error)> fresh_root;
    // Operation i (an add, else a drop) as a batch line without its newline
    // and as a single run's arguments.
    std::function<std::string(int i, bool add)> batch_line;
    std::function<std::vector<std::string>(int i, bool add)> single_args;
    double batch_seconds_per_line = 0;
};

inline void lines_counter(benchmark::State &state, const Tool &tool)
{
    state.counters["lines_per_s"] =
        benchmark::Counter(2.0 * tool.users * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

// A fresh installation, or null with the benchmark skipped for its error.
inline std::unique_ptr<vse_test::VseRoot> fresh_or_skip(benchmark::State &state, const Tool &tool)
{
    std::string error;
    auto root = tool.fresh_root(&error);
    if (error.empty()) return root;
    state.SkipWithError(error.c_str());
    return nullptr;
}

inline void run_batch(benchmark::State &state, Tool &tool)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto root = fresh_or_skip(state, tool);
        if (!root) return;
        std::string text;
        for (bool add : {true, false})
            for (int i = 0; i < tool.users; i++) text += tool.batch_line(i, add) + "\n";
        std::string batch = root->write("batch", text);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        vse_test::ProgramResult r =
            vse_test::run_program(tool.program, {"-b", batch, "-q", root->path("out")}, "", {}, 600);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.status != 0) {
            state.SkipWithError(("batch failed: " + root->read("out").substr(0, 300)).c_str());
            return;
        }
        tool.batch_seconds_per_line = seconds / (2 * tool.users);
    }
    lines_counter(state, tool);
}

inline void run_singles(benchmark::State &state, Tool &tool)
{
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto root = fresh_or_skip(state, tool);
        if (!root) return;
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        for (bool add : {true, false})
            for (int i = 0; i < tool.users; i++) {
                vse_test::ProgramResult r = vse_test::run_program(tool.program, tool.single_args(i, add));
                if (r.status != 0) {
                    state.SkipWithError((std::string(add ? "add" : "drop") + " failed: " + r.out + r.err).c_str());
                    return;
                }
            }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    lines_counter(state, tool);
    if (tool.batch_seconds_per_line > 0 && seconds > 0)
        state.counters["batch_speedup"] = seconds / (2 * tool.users) / tool.batch_seconds_per_line;
}

}  // namespace bench_dbadm
