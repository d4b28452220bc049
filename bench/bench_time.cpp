// Local-time conversion and time formatting of 10^6 times: the runtime's own
// zone code (`vorn_localtime`, `vorn_strftime`) against the system library's
// localtime_r and strftime, both on the same zone (Europe/Amsterdam from the
// system's zone data) in one run. The system library is pointed at the zone
// with TZ here; the runtime reads its zone from the installation root.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/tz/tz.h"

namespace fs = std::filesystem;

static const int kTimes = 1000000;
static const char kZone[] = "Europe/Amsterdam";
static const char kFormat[] = "%Y-%m-%d %H:%M:%S %Z";

// A throw-away installation root holding the one zone file.
struct BenchZone {
    std::string root;
    std::vector<time_t> times;
    BenchZone()
    {
        char tmpl[] = "/tmp/vse-bench-time-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root + "/lib/zoneinfo/Europe");
        fs::copy_file(std::string("/usr/share/zoneinfo/") + kZone, root + "/lib/zoneinfo/" + kZone);
        setenv("VSE", root.c_str(), 1);
        set_vse(root.c_str());
        vorn_timezone_set(kZone);
        setenv("TZ", (std::string(":/usr/share/zoneinfo/") + kZone).c_str(), 1);
        tzset();
        // Spread over 1970..2037 with a step that meets every hour of the day.
        for (int i = 0; i < kTimes; ++i) times.push_back((time_t)i * 2143 + 7);
    }
    ~BenchZone()
    {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

static BenchZone &bench_zone()
{
    static BenchZone zone;
    return zone;
}

static void BM_LocalTime_Ours(benchmark::State &state)
{
    const auto &times = bench_zone().times;
    for (auto _ : state) {
        long sum = 0;
        for (time_t t : times) sum += vorn_localtime(&t)->tm_hour;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTimes);
}
BENCHMARK(BM_LocalTime_Ours)->Unit(benchmark::kMillisecond);

static void BM_LocalTime_Glibc(benchmark::State &state)
{
    const auto &times = bench_zone().times;
    for (auto _ : state) {
        long sum = 0;
        struct tm tm;
        for (time_t t : times) sum += localtime_r(&t, &tm)->tm_hour;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTimes);
}
BENCHMARK(BM_LocalTime_Glibc)->Unit(benchmark::kMillisecond);

static void BM_Format_Ours(benchmark::State &state)
{
    const auto &times = bench_zone().times;
    std::vector<struct tm> tms(times.size());
    for (size_t i = 0; i < times.size(); ++i) tms[i] = *vorn_localtime(&times[i]);
    char buf[64];
    for (auto _ : state) {
        size_t sum = 0;
        for (const struct tm &tm : tms) sum += vorn_strftime(buf, sizeof buf, kFormat, &tm);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTimes);
}
BENCHMARK(BM_Format_Ours)->Unit(benchmark::kMillisecond);

static void BM_Format_Glibc(benchmark::State &state)
{
    const auto &times = bench_zone().times;
    std::vector<struct tm> tms(times.size());
    for (size_t i = 0; i < times.size(); ++i) localtime_r(&times[i], &tms[i]);
    char buf[64];
    for (auto _ : state) {
        size_t sum = 0;
        for (const struct tm &tm : tms) sum += strftime(buf, sizeof buf, kFormat, &tm);
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTimes);
}
BENCHMARK(BM_Format_Glibc)->Unit(benchmark::kMillisecond);

// Both steps together, as a log line or a report header does them.
static void BM_ConvertAndFormat_Ours(benchmark::State &state)
{
    const auto &times = bench_zone().times;
    char buf[64];
    for (auto _ : state) {
        size_t sum = 0;
        for (time_t t : times) sum += vorn_strftime(buf, sizeof buf, kFormat, vorn_localtime(&t));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTimes);
}
BENCHMARK(BM_ConvertAndFormat_Ours)->Unit(benchmark::kMillisecond);

static void BM_ConvertAndFormat_Glibc(benchmark::State &state)
{
    const auto &times = bench_zone().times;
    char buf[64];
    for (auto _ : state) {
        size_t sum = 0;
        struct tm tm;
        for (time_t t : times) sum += strftime(buf, sizeof buf, kFormat, localtime_r(&t, &tm));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * kTimes);
}
BENCHMARK(BM_ConvertAndFormat_Glibc)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
