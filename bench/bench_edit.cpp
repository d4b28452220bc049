// str_edit of 10^6 amounts through a thousands-and-decimals mask against
// snprintf of the same amounts with two decimals.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "lib/al_1/edit.h"
#include "lib/al_1/user.h"

namespace {

// Formats a million random amounts with str_edit and with snprintf. The amounts are generated once
// from a fixed seed and kept in a static, so both benchmarks see the same values; about one in
// five is negative, and the longest, such as -9999999.99, takes 11 characters. Each benchmark
// takes its own copy before its timed loop.
std::vector<std::string> amounts()
{
    static std::vector<std::string> a = [] {
        std::mt19937 rng(18);
        std::vector<std::string> v;
        for (int i = 0; i < 1000000; i++) {
            char t[32];
            std::snprintf(t, sizeof t, "%s%u.%02u", rng() % 5 ? "" : "-", unsigned(rng() % 10000000),
                          unsigned(rng() % 100));
            v.push_back(t);
        }
        return v;
    }();
    return a;
}

void BM_StrEdit(benchmark::State &state)
{
    user_info.radixchar = ',';
    user_info.thousep = '.';
    user_info.overflow_ch = '!';
    const std::vector<std::string> a = amounts();
    char number[32], out[32];
    for (auto _ : state)
        for (const std::string &s : a) {
            // A fresh copy, terminator included, keeps the source strings intact whatever str_edit
            // does to its argument; the copy is part of the measured time.
            std::memcpy(number, s.c_str(), s.size() + 1);
            benchmark::DoNotOptimize(str_edit(number, "ZZTZZZTZZ9VD99-", out));
        }
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(a.size()));
}

void BM_Snprintf(benchmark::State &state)
{
    std::vector<double> v;
    // Parsed to double before timing, so the loop measures formatting and not strtod.
    for (const std::string &s : amounts()) v.push_back(std::strtod(s.c_str(), nullptr));
    char out[32];
    for (auto _ : state)
        for (double d : v) benchmark::DoNotOptimize(std::snprintf(out, sizeof out, "%'14.2f", d));
    state.SetItemsProcessed(int64_t(state.iterations()) * int64_t(v.size()));
}

}  // namespace

BENCHMARK(BM_StrEdit)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Snprintf)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
