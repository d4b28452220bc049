// Tests of the intrusive hash table: hashing, sorted chains, same-key runs,
// the three ways of keeping a key, walks, release, and a randomised run
// against a std:: model.
#include "lib/al_1/hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"

namespace {

// A record with its key inside: the usual layout of a caller.
struct Rec {
    int tag;
    Rec *link;
    char key[24];
};

// A record that points at its key text.
struct PRec {
    const char *name;
    int tag;
    PRec *link;
};

HashTable *inline_table(int buckets, int flags = HASH_KEY_INLINE)
{
    Rec sample{};
    return creat_hash_tbl(&sample, &sample.link, sample.key, buckets, flags, nullptr);
}

Rec make(const char *key, int tag = 0)
{
    Rec r{};
    r.tag = tag;
    snprintf(r.key, sizeof r.key, "%s", key);
    return r;
}

// Bucket of each record, in walk order, as hash_seq reports them.
std::vector<std::pair<int, std::string>> walk(const HashTable *t)
{
    std::vector<std::pair<int, std::string>> out;
    int32_t index = -1;
    for (void *r = hash_seq(t, nullptr, &index); r; r = hash_seq(t, r, &index))
        out.emplace_back(index, ((Rec *)r)->key);
    return out;
}

}  // namespace

TEST(HashTable, HeaderAndBlockLayout)
{
    Rec sample{};
    HashTable *t = creat_hash_tbl(&sample, &sample.link, sample.key, 31, HASH_KEY_INLINE, nullptr);
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->flags, (uint32_t)HASH_KEY_INLINE);
    EXPECT_EQ(t->link_offset, (int32_t)offsetof(Rec, link));
    EXPECT_EQ(t->key_offset, (int32_t)offsetof(Rec, key));
    EXPECT_EQ(t->bucket_count, 31u);
    EXPECT_EQ((void *)t->buckets, (void *)(t + 1));
    long size = 0;
    EXPECT_EQ(mal_mem_info(t, &size, nullptr), 1);   // one freeable block
    EXPECT_GE(size, (long)(sizeof(HashTable) + 31 * sizeof(void *)));
    for (uint32_t i = 0; i < 31; ++i) EXPECT_EQ(t->buckets[i], nullptr);
    clean_hash(t);
}

// The chains of a table start empty however its block was used before: a
// freed and dirtied block of the same size, handed out again, or a large
// fresh one.
TEST(HashTable, ChainsStartEmptyInReusedAndFreshBlocks)
{
    for (int buckets : {31, 1999, 40000}) {
        const long bytes = long(sizeof(HashTable) + sizeof(void *) * size_t(buckets));
        void *dirty = mal_allocater(bytes, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
        ASSERT_NE(dirty, nullptr);
        std::memset(dirty, 0x5a, size_t(bytes));
        mal_free(dirty);
        for (int round = 0; round < 2; ++round) {
            HashTable *t = inline_table(buckets);
            ASSERT_NE(t, nullptr);
            int used = 0;
            for (int i = 0; i < buckets; ++i) used += t->buckets[i] != nullptr;
            EXPECT_EQ(used, 0) << buckets << " buckets, round " << round;
            Rec r = make("only");
            hash_link(t, &r);
            EXPECT_EQ(hash_search(t, "only"), &r);
            EXPECT_EQ(hash_search(t, "other"), nullptr);
            hash_unlink(t, &r);
            clean_hash(t);
        }
    }
}

TEST(HashTable, HashValuesPickTheBucket)
{
    // "abc": ((97 + 97) * 98) + 99 = 19111; "" hashes to 0; one byte "a": 97 + 97.
    struct Case { const char *key; uint32_t hash; };
    const Case cases[] = {{"abc", 19111}, {"", 0}, {"a", 194}, {"ab", 194u * 98u}};
    for (int buckets : {1, 7, 1000, 40000}) {
        HashTable *t = inline_table(buckets);
        for (const Case &c : cases) {
            Rec r = make(c.key);
            hash_link(t, &r);
            auto w = walk(t);
            ASSERT_EQ(w.size(), 1u);
            EXPECT_EQ((uint32_t)w[0].first, c.hash % (uint32_t)buckets) << c.key << " in " << buckets;
            hash_unlink(t, &r);
        }
        clean_hash(t);
    }
}

TEST(HashTable, ChainsAreSortedAndEqualKeysNewestFirst)
{
    HashTable *t = inline_table(1);
    std::vector<Rec> recs;
    const char *keys[] = {"m", "", "b", "x", "ab", "a", "x", "zz", "x"};
    recs.reserve(std::size(keys));
    for (int i = 0; i < (int)std::size(keys); ++i) recs.push_back(make(keys[i], i));
    for (Rec &r : recs) hash_link(t, &r);
    std::vector<std::string> order;
    for (auto &[b, k] : walk(t)) order.push_back(k);
    EXPECT_EQ(order, (std::vector<std::string>{"", "a", "ab", "b", "m", "x", "x", "x", "zz"}));

    // Same-key run: the newest "x" first.
    Rec *x = (Rec *)hash_search(t, "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(x->tag, 8);
    x = (Rec *)hash_next(t, x);
    EXPECT_EQ(x->tag, 6);
    x = (Rec *)hash_next(t, x);
    EXPECT_EQ(x->tag, 3);
    EXPECT_EQ(hash_next(t, x), nullptr);   // followed by "zz"

    // Lookups stop at the first greater key; an extension is not a match.
    EXPECT_EQ(hash_search(t, "c"), nullptr);
    EXPECT_EQ(hash_search(t, "zzz"), nullptr);
    EXPECT_EQ(((Rec *)hash_search(t, ""))->tag, 1);
    EXPECT_EQ(((Rec *)hash_asearch(t, "ab"))->tag, 4);
    clean_hash(t);
}

TEST(HashTable, KeysCompareAsUnsignedBytes)
{
    HashTable *t = inline_table(1);
    Rec hi = make("\xe9t"), lo = make("zz");
    hash_link(t, &hi);
    hash_link(t, &lo);
    auto w = walk(t);
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0].second, "zz");   // 0xE9 sorts after 'z'
    EXPECT_EQ(hash_search(t, "\xe9t"), &hi);
    clean_hash(t);
}

TEST(HashTable, FirstCharacterTable)
{
    HashTable *t = inline_table(10, HASH_FIRST_CHAR | HASH_KEY_INLINE);
    EXPECT_EQ(t->bucket_count, 128u);
    Rec a = make("apple"), b = make("avocado"), c = make("banana");
    hash_link(t, &a);
    hash_link(t, &b);
    hash_link(t, &c);
    auto w = walk(t);
    ASSERT_EQ(w.size(), 3u);
    EXPECT_EQ(w[0], std::make_pair(97, std::string("apple")));
    EXPECT_EQ(w[1], std::make_pair(97, std::string("avocado")));
    EXPECT_EQ(w[2], std::make_pair(98, std::string("banana")));
    EXPECT_EQ(hash_search(t, "avocado"), &b);
    // The full-key hash of "apple" lands elsewhere than bucket 97: missed.
    EXPECT_EQ(hash_asearch(t, "apple"), nullptr);
    clean_hash(t);

    // On an ordinary table both searches agree.
    HashTable *o = inline_table(13);
    hash_link(o, &a);
    EXPECT_EQ(hash_asearch(o, "apple"), &a);
    EXPECT_EQ(hash_search(o, "apple"), &a);
    clean_hash(o);
}

TEST(HashTable, UnlinkReturnsTheFollowerOrNull)
{
    HashTable *t = inline_table(1);
    Rec a = make("a"), b = make("b"), c = make("c"), stranger = make("b");
    hash_link(t, &a);
    hash_link(t, &b);
    hash_link(t, &c);
    EXPECT_EQ(hash_unlink(t, &stranger), nullptr);   // same key, not linked
    EXPECT_EQ(walk(t).size(), 3u);
    EXPECT_EQ(hash_unlink(t, &b), &c);
    EXPECT_EQ(b.link, &c);   // its own link is left as it was
    EXPECT_EQ(hash_unlink(t, &c), nullptr);   // last of its chain, yet removed
    EXPECT_EQ(hash_search(t, "c"), nullptr);
    EXPECT_EQ(hash_unlink(t, &a), nullptr);
    EXPECT_EQ(walk(t).size(), 0u);
    clean_hash(t);
}

TEST(HashTable, PointerKeysAndKeyFunctions)
{
    PRec sample{};
    HashTable *t = creat_hash_tbl(&sample, &sample.link, &sample.name, 17, HASH_KEY_POINTER, nullptr);
    EXPECT_EQ(t->key_offset, (int32_t)offsetof(PRec, name));
    std::string n1 = "alpha", n2 = "alpha";   // equal texts at different addresses
    PRec a{n1.c_str(), 1, nullptr}, b{n2.c_str(), 2, nullptr}, c{"beta", 3, nullptr};
    hash_link(t, &a);
    hash_link(t, &b);
    hash_link(t, &c);
    EXPECT_EQ(hash_search(t, "alpha"), &b);
    EXPECT_EQ(hash_psearch(t, "alpha"), &b);
    EXPECT_EQ(hash_pnext(t, &b), &a);
    EXPECT_EQ(hash_next(t, &b), &a);
    EXPECT_EQ(hash_pnext(t, &a), nullptr);
    EXPECT_EQ(hash_psearch(t, "beta"), &c);
    clean_hash(t);

    // The key function decides the key; neither 0x02 nor 0x04 is set.
    struct FRec {
        FRec *link;
        int number;
    };
    static const char *names[] = {"zero", "one", "two"};
    HashKeyFunction key = [](const void *r) { return names[((const FRec *)r)->number]; };
    FRec fs{};
    HashTable *f = creat_hash_tbl(&fs, &fs.link, (const void *)key, 5, HASH_KEY_FUNCTION, nullptr);
    EXPECT_EQ(f->key_function, key);
    FRec r0{nullptr, 0}, r2{nullptr, 2};
    hash_link(f, &r0);
    hash_link(f, &r2);
    EXPECT_EQ(hash_search(f, "two"), &r2);
    EXPECT_EQ(hash_search(f, "zero"), &r0);
    EXPECT_EQ(hash_search(f, "one"), nullptr);
    clean_hash(f);
}

TEST(HashTable, CallersAllocationFunction)
{
    alignas(16) static unsigned char arena[4096];
    static size_t asked = 0;
    memset(arena, 0xa5, sizeof arena);   // not cleared by the allocator
    HashAllocFunction alloc = [](size_t size) -> void * {
        asked = size;
        return arena;
    };
    Rec sample{};
    HashTable *t = creat_hash_tbl(&sample, &sample.link, sample.key, 20, HASH_OWN_ALLOC | HASH_KEY_INLINE, alloc);
    EXPECT_EQ((void *)t, (void *)arena);
    EXPECT_EQ(asked, sizeof(HashTable) + 20 * sizeof(void *));
    // 0x10 not kept; the table remembers that its block is the caller's.
    EXPECT_EQ(t->flags, (uint32_t)(HASH_KEY_INLINE | HASH_CALLER_BLOCK));
    Rec r = make("k");
    hash_link(t, &r);
    EXPECT_EQ(hash_search(t, "k"), &r);
    // The block belongs to the caller's allocator: releasing the table must
    // not hand it to the runtime allocator.
    clean_hash(t);
    EXPECT_EQ(hash_search(t, "k"), &r);
}

TEST(HashTable, WalksAndTheirStops)
{
    HashTable *t = inline_table(7);
    int32_t index = 99;
    EXPECT_EQ(hash_seq(t, nullptr, &index), nullptr);
    EXPECT_EQ(index, 7);   // an empty walk ends at the bucket count
    EXPECT_EQ(loop_hash_ext(t, nullptr, nullptr), 1);

    std::vector<Rec> recs;
    for (int i = 0; i < 10; ++i) recs.push_back(make(("k" + std::to_string(i)).c_str(), i));
    for (Rec &r : recs) hash_link(t, &r);

    // Stopped at the third record: exactly three visits, result 0.
    int visits = 0;
    auto stop_third = [](void *, void *arg) { return ++*(int *)arg == 3 ? 0 : 1; };
    EXPECT_EQ(loop_hash_ext(t, stop_third, &visits), 0);
    EXPECT_EQ(visits, 3);

    // The walk visits in hash_seq order; the function may unlink what it is given.
    std::vector<std::string> seq;
    for (auto &[b, k] : walk(t)) seq.push_back(k);
    struct Ctx { HashTable *t; std::vector<std::string> seen; } ctx{t, {}};
    auto unlink_each = [](void *r, void *arg) {
        Ctx *c = (Ctx *)arg;
        c->seen.push_back(((Rec *)r)->key);
        hash_unlink(c->t, r);
        ((Rec *)r)->link = (Rec *)0x1;   // a stale link must not be followed
        return 1;
    };
    EXPECT_EQ(loop_hash_ext(t, unlink_each, &ctx), 1);
    EXPECT_EQ(ctx.seen, seq);
    EXPECT_EQ(walk(t).size(), 0u);

    static int plain = 0;
    for (Rec &r : recs) hash_link(t, &r);
    loop_hash(t, [](void *) { ++plain; });
    EXPECT_EQ(plain, 10);
    loop_hash(t, nullptr);
    clean_hash(t);
}

TEST(HashTable, DestroyFreesRecordsAndTable)
{
    long before = malloc_totals(0);
    HashTable *t = inline_table(3);
    for (int i = 0; i < 20; ++i) {
        Rec *r = (Rec *)mal_allocater(sizeof(Rec), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0);
        snprintf(r->key, sizeof r->key, "r%d", i % 5);
        hash_link(t, r);
    }
    static int destroyed = 0;
    hash_destroy(t, [](void *r) {
        ++destroyed;
        EXPECT_EQ(((Rec *)r)->key[0], 'r');
    });
    EXPECT_EQ(destroyed, 20);
    EXPECT_EQ(malloc_totals(0), before);
}

// Many links, unlinks and lookups against a model: per key, the linked
// records newest first.
TEST(HashTable, RandomisedAgainstModel)
{
    struct Setup { int buckets; int flags; };
    for (Setup s : {Setup{1, HASH_KEY_INLINE}, Setup{7, HASH_KEY_INLINE}, Setup{997, HASH_KEY_INLINE},
                    Setup{5, HASH_FIRST_CHAR | HASH_KEY_INLINE}}) {
        std::mt19937 rng(12345);
        HashTable *t = inline_table(s.buckets, s.flags);
        std::vector<Rec> pool(3000);
        std::vector<int> free_ids(pool.size());
        for (size_t i = 0; i < pool.size(); ++i) free_ids[i] = (int)i;
        std::map<std::string, std::vector<int>> model;   // key -> ids, oldest first
        auto random_key = [&] {
            static const char alphabet[] = "ab\x7f\xe0z";
            std::string k;
            int len = (int)(rng() % 5);
            for (int i = 0; i < len; ++i) k += alphabet[rng() % 5];
            return k;
        };
        for (int step = 0; step < 30000; ++step) {
            unsigned op = rng() % 10;
            if (op < 5 && !free_ids.empty()) {
                int id = free_ids.back();
                free_ids.pop_back();
                std::string k = random_key();
                pool[id] = make(k.c_str(), id);
                hash_link(t, &pool[id]);
                model[k].push_back(id);
            } else if (op < 8 && !model.empty()) {
                auto it = model.begin();
                std::advance(it, rng() % model.size());
                std::vector<int> &ids = it->second;
                size_t pick = rng() % ids.size();
                int id = ids[pick];
                void *follower = hash_unlink(t, &pool[id]);
                // The follower is the next-older record of the key, or the next key.
                if (pick > 0) {
                    EXPECT_EQ(follower, &pool[ids[pick - 1]]);
                }
                ids.erase(ids.begin() + (long)pick);
                free_ids.push_back(id);
                if (ids.empty()) model.erase(it);
            } else {
                std::string k = random_key();
                void *found = hash_search(t, k.c_str());
                auto it = model.find(k);
                if (it == model.end()) {
                    EXPECT_EQ(found, nullptr) << k;
                } else {
                    std::vector<int> got;
                    for (void *r = found; r; r = hash_next(t, r)) got.push_back(((Rec *)r)->tag);
                    std::vector<int> want(it->second.rbegin(), it->second.rend());
                    EXPECT_EQ(got, want) << k;
                }
            }
        }
        // Every record is found, and every chain is in order.
        size_t total = 0;
        for (auto &[k, ids] : model) {
            total += ids.size();
            EXPECT_EQ(hash_search(t, k.c_str()), &pool[ids.back()]) << k;
        }
        auto w = walk(t);
        EXPECT_EQ(w.size(), total);
        for (size_t i = 1; i < w.size(); ++i) {
            ASSERT_LE(w[i - 1].first, w[i].first);
            if (w[i - 1].first == w[i].first) {
                EXPECT_LE(strcmp(w[i - 1].second.c_str(), w[i].second.c_str()), 0);
            }
        }
        clean_hash(t);
    }
}
