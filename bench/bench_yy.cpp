// The expression language on its hot path: a domain check compiled once and
// evaluated per value, against the same check written directly in C++ (what
// a program without the language would do).
#include <benchmark/benchmark.h>

#include "lib/al_1/mal.h"
#include "lib/yy_1/yy.h"

// Compiles conditions with yy_expr_compile, evaluates them with yy_b_express and releases them
// with yy_free_express, taking their memory through bench_alloc. The two checks compile before
// their loops and so time evaluation alone, while BM_yy_compile times compiling and freeing. The
// native check steps through the same values as the domain check, so their times compare directly.
static void *bench_alloc(size_t n) { return mal_allocater(long(n), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0); }

static void BM_yy_domain_check(benchmark::State &state) {
    YyExpression e = yy_expr_compile("$$ >= 0 and $$ < 1000", bench_alloc);
    int32_t v = 0, hits = 0;
    for (auto _ : state) {
        hits += yy_b_express(e, 1, v);
        // Wraps at 2048: 2044 is followed by 3. As 7 is odd, v visits all 2048 values before
        // repeating, and 1000 of them pass.
        v = (v + 7) & 2047;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
    yy_free_express(e);
}
BENCHMARK(BM_yy_domain_check)->Iterations(1000000);

static void BM_native_domain_check(benchmark::State &state) {
    int32_t v = 0, hits = 0;
    for (auto _ : state) {
        // Makes the compiler treat v as unknown, so it cannot work out the comparisons in advance.
        benchmark::DoNotOptimize(v);
        hits += v >= 0 && v < 1000;
        v = (v + 7) & 2047;
    }
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_native_domain_check)->Iterations(1000000);

static void BM_yy_pattern_check(benchmark::State &state) {
    YyExpression e = yy_expr_compile("$$ in \"^[A-Z][0-9]*$\"", bench_alloc);
    const char *texts[] = {"A12345", "b12", "Z9", "Q12x"};
    int32_t hits = 0;
    size_t i = 0;
    // The text's address travels as an integer argument. The mask cycles through the four texts;
    // A12345 and Z9 match, b12 and Q12x do not.
    for (auto _ : state) hits += yy_b_express(e, 3, reinterpret_cast<intptr_t>(texts[i++ & 3]));
    benchmark::DoNotOptimize(hits);
    state.SetItemsProcessed(state.iterations());
    yy_free_express(e);
}
BENCHMARK(BM_yy_pattern_check)->Iterations(1000000);

static void BM_yy_compile(benchmark::State &state) {
    for (auto _ : state) {
        YyExpression e = yy_expr_compile("$$ >= 0 and $$ < 1000", bench_alloc);
        benchmark::DoNotOptimize(e);
        // Freed inside the loop, so expressions do not pile up over the iterations.
        yy_free_express(e);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_yy_compile);

BENCHMARK_MAIN();
