// Lookups in the intrusive hash table against std::unordered_map over the
// same keys: identifier-like texts, found and absent, at two load factors
// (buckets equal to the number of keys, and the 1999 buckets a symbol table
// of the virtual machine asks for).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/al_1/hash.h"

namespace {

constexpr int kKeys = 10000;

struct Rec {
    Rec *link;
    char key[32];
};

struct StringHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};
using Map = std::unordered_map<std::string, Rec *, StringHash, std::equal_to<>>;

struct Fixture {
    std::vector<Rec> recs;
    std::vector<std::string> hits, misses;   // lookup orders, shuffled
    Fixture()
    {
        static const char *stems[] = {"cust_", "order.line.", "stock_qty", "p", "fld_amount_", "xq"};
        recs.resize(kKeys);
        for (int i = 0; i < kKeys; ++i) {
            snprintf(recs[i].key, sizeof recs[i].key, "%s%d", stems[i % 6], i);
            hits.emplace_back(recs[i].key);
            misses.emplace_back(std::string(recs[i].key) + "_x");
        }
        std::mt19937 rng(1);
        std::shuffle(hits.begin(), hits.end(), rng);
        std::shuffle(misses.begin(), misses.end(), rng);
    }
};
Fixture &fixture()
{
    static Fixture f;
    return f;
}

HashTable *make_table(int buckets)
{
    Fixture &f = fixture();
    Rec sample{};
    HashTable *t = creat_hash_tbl(&sample, &sample.link, sample.key, buckets, HASH_KEY_INLINE, nullptr);
    for (Rec &r : f.recs) hash_link(t, &r);
    return t;
}

Map make_map()
{
    Map m;
    for (Rec &r : fixture().recs) m.emplace(r.key, &r);
    return m;
}

void BM_HashSearch(benchmark::State &state)
{
    Fixture &f = fixture();
    HashTable *t = make_table((int)state.range(0));
    const std::vector<std::string> &keys = state.range(1) ? f.hits : f.misses;
    size_t i = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(hash_search(t, keys[i].c_str()));
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
    clean_hash(t);
}

void BM_UnorderedMapFind(benchmark::State &state)
{
    Fixture &f = fixture();
    // The map keeps its own load factor whatever the bucket argument.
    Map m = make_map();
    const std::vector<std::string> &keys = state.range(1) ? f.hits : f.misses;
    size_t i = 0;
    for (auto _ : state) {
        // The caller holds a C text, as callers of hash_search do.
        auto it = m.find(std::string_view(keys[i].c_str()));
        benchmark::DoNotOptimize(it == m.end() ? nullptr : it->second);
        if (++i == keys.size()) i = 0;
    }
    state.SetItemsProcessed(state.iterations());
}

// Arguments: bucket count, 1 = keys present / 0 = keys absent.
#define HASH_ARGS ->Args({kKeys, 1})->Args({kKeys, 0})->Args({1999, 1})->Args({1999, 0})
BENCHMARK(BM_HashSearch) HASH_ARGS;
BENCHMARK(BM_UnorderedMapFind) HASH_ARGS;

}  // namespace

BENCHMARK_MAIN();
