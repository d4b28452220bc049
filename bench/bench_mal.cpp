// Allocation under an id and release of the whole id at once, against the
// system allocator's malloc and free of the same blocks.
#include "lib/al_1/mal.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <vector>

static constexpr int block_count = 1000000;

// Small blocks of 16 to 40 bytes, the sizes of typical records and texts.
static size_t block_size(int i) { return 16 + (size_t)(i & 3) * 8; }

static void run_id(benchmark::State &state, int flags) {
    for (auto _ : state) {
        int id = mal_reserve_id(0, 0);
        for (int i = 0; i < block_count; ++i) {
            auto *p = (char *)mal_allocater((long)block_size(i), flags, id);
            p[0] = (char)i;
            benchmark::DoNotOptimize(p);
        }
        mal_free_id(id);
    }
    state.SetItemsProcessed(state.iterations() * block_count);
}

static void run_malloc(benchmark::State &state, bool zeroed) {
    std::vector<void *> blocks(block_count);
    for (auto _ : state) {
        for (int i = 0; i < block_count; ++i) {
            auto *p = (char *)(zeroed ? calloc(1, block_size(i)) : malloc(block_size(i)));
            p[0] = (char)i;
            blocks[i] = p;
            benchmark::DoNotOptimize(p);
        }
        for (void *p : blocks) free(p);
    }
    state.SetItemsProcessed(state.iterations() * block_count);
}

static void BM_mal_id_plain(benchmark::State &state) { run_id(state, MAL_FLAG_ID); }
static void BM_malloc_free(benchmark::State &state) { run_malloc(state, false); }
static void BM_mal_id_zeroed(benchmark::State &state) { run_id(state, MAL_FLAG_ID | MAL_FLAG_ZERO); }
static void BM_calloc_free(benchmark::State &state) { run_malloc(state, true); }
// Freeable blocks (with header), still released with their id.
static void BM_mal_id_freeable(benchmark::State &state) {
    run_id(state, MAL_FLAG_ID | MAL_FLAG_HEADER);
}

BENCHMARK(BM_mal_id_plain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_malloc_free)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mal_id_zeroed)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_calloc_free)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mal_id_freeable)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
