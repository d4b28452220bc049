// The key of one number as a driver builds it (numeric string and raw
// encoding) against snprintf of the numeric string's digits alone: 32-bit
// integers, 16-bit integers and doubles with 7 digits before and 2 after
// the point.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <random>
#include <vector>

#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_key.h"

// The framework is linked without a DBMS layer.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

// The fixed seed gives each benchmark the same 4096 values, spread over the whole int32_t range,
// negatives included. The count is a power of two, so a loop can wrap its index with & 4095;
// another size needs another mask.
std::vector<int32_t> longs()
{
    std::mt19937 g(25);
    std::vector<int32_t> v(4096);
    for (auto &x : v) x = static_cast<int32_t>(g());
    return v;
}

void BM_KeyOfLong(benchmark::State &state)
{
    // Done before the loop, so the setup is not timed.
    DbsDriverProperties p{};
    p.key_encoding = 1;
    p.key_base = 1;
    dbs_init_data(&p);
    auto v = longs();
    char text[16];
    unsigned char key[8];
    size_t i = 0;
    for (auto _ : state) {
        long_to_string(text, v[i++ & 4095]);
        benchmark::DoNotOptimize(numstr_to_raw(key, text));
        // Makes the compiler treat the buffers as read, so their writes stay in each round.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KeyOfLong);

void BM_SnprintfOfLong(benchmark::State &state)
{
    auto v = longs();
    char text[16];
    size_t i = 0;
    for (auto _ : state) {
        // The width counts the sign: 42 gives 0000000042 and -42 gives -000000042. The longest
        // text, -2147483648, takes 12 bytes with its terminator.
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%010ld", static_cast<long>(v[i++ & 4095])));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfOfLong);

void BM_KeyOfShort(benchmark::State &state)
{
    auto v = longs();
    char text[16];
    unsigned char key[8];
    size_t i = 0;
    for (auto _ : state) {
        // The cast keeps the low 16 bits, so 65537 becomes 1 and negative values still occur.
        short_to_string(text, static_cast<int16_t>(v[i++ & 4095]));
        benchmark::DoNotOptimize(numstr_to_raw(key, text));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KeyOfShort);

void BM_SnprintfOfShort(benchmark::State &state)
{
    auto v = longs();
    char text[16];
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%05d", int(static_cast<int16_t>(v[i++ & 4095]))));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfOfShort);

void BM_KeyOfDouble(benchmark::State &state)
{
    auto v = longs();
    char text[32];
    unsigned char key[16];
    size_t i = 0;
    for (auto _ : state) {
        // Dividing by 1000.0 bounds the magnitude at about 2147483.648, which keeps to the 7
        // digits before the point asked for here.
        float_to_string(v[i++ & 4095] / 1000.0, text, 7, 2);
        benchmark::DoNotOptimize(numstr_to_raw(key, text));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_KeyOfDouble);

void BM_SnprintfOfDouble(benchmark::State &state)
{
    auto v = longs();
    char text[32];
    size_t i = 0;
    for (auto _ : state) {
        // Width 12 holds the forced sign, 8 digits, the point and 2 decimals: 2147483.647 gives
        // +02147483.65.
        benchmark::DoNotOptimize(std::snprintf(text, sizeof text, "%0+*.*f", 12, 2, v[i++ & 4095] / 1000.0));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SnprintfOfDouble);

}  // namespace

BENCHMARK_MAIN();
