// Tests of the allocator with allocation ids. Checks that depend on a fresh
// process (the first ids, the static chunks, the break) run in a re-executed
// child; the others use their own groups and hold in any process state.
#include "lib/al_1/mal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

namespace {

#define FRESH_CHECK(cond)                                                           \
    do {                                                                            \
        if (!(cond)) {                                                              \
            fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__);       \
            _exit(1);                                                               \
        }                                                                           \
    } while (0)

// Runs body in a newly started copy of this test program, so that it sees
// the allocator exactly as a program sees it at start.
void in_fresh_process(void (*body)()) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            body();
            _exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    GTEST_FLAG_SET(death_test_style, "fast");
}

// A reserved group that is released at the end of the test.
struct Group {
    int id;
    explicit Group(int chunk_size = 0) : id(mal_reserve_id(0, chunk_size)) {}
    ~Group() { mal_free_id(id); }
    MemoryGroup *g() const { return mal_get_group(id); }
};

long free_list_bytes(const MemoryGroup *g) {
    long sum = 0;
    for (MemoryBlockHeader *h = g->free_list; h; h = h->next) sum += h->size;
    return sum;
}

int free_list_length(const MemoryGroup *g) {
    int n = 0;
    for (MemoryBlockHeader *h = g->free_list; h; h = h->next) n++;
    return n;
}

std::vector<std::string> dump_lines;
void collect_line(const char *line) { dump_lines.emplace_back(line); }

std::vector<std::string> dump(int flags) {
    dump_lines.clear();
    m_help_hook(collect_line);
    m_help(flags);
    m_help_hook(nullptr);
    return dump_lines;
}

// ------------------------------------------------------------ ids

TEST(MalIds, FreshProcessNumbersAndSizes) {
    in_fresh_process([] {
        FRESH_CHECK(mal_reserve_id(0, 0) == 1);
        FRESH_CHECK(mal_reserve_id(0, 0) == 2);
        FRESH_CHECK(mal_get_group(1)->chunk_size == 4096);
        FRESH_CHECK(mal_get_group(2)->chunk_size == 4096);
        FRESH_CHECK(mal_reserve_id(7, 1500) == 7);
        FRESH_CHECK(mal_get_group(7)->chunk_size == 2048);
        FRESH_CHECK(mal_reserve_id(7, 0) == 0);
        // The automatic counter steps over ids that exist.
        FRESH_CHECK(mal_reserve_id(4, 0) == 4);
        FRESH_CHECK(mal_reserve_id(0, 0) == 3);
        FRESH_CHECK(mal_reserve_id(0, 0) == 5);
        // A new group has no chunk yet and is what the lookup cache holds.
        FRESH_CHECK(mal_get_group(5)->chunks == nullptr);
        FRESH_CHECK(last_used_group == mal_get_group(5));
        // The chain runs base, own, then the newest reserved group first.
        FRESH_CHECK(group_tbl[0].next == &group_tbl[1]);
        FRESH_CHECK(group_tbl[1].next->id == 5);
        FRESH_CHECK(cur_alloc == MAL_INITIAL_ALLOC);
    });
}

TEST(MalIds, RecordsAreReusedAndCarvedBeyondTheTable) {
    std::vector<int> ids;
    for (int i = 0; i < 40; ++i) ids.push_back(mal_reserve_id(0, 0));
    for (size_t i = 0; i < ids.size(); ++i) {
        ASSERT_GT(ids[i], 0);
        MemoryGroup *g = mal_get_group(ids[i]);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->id, ids[i]);
        EXPECT_NE(mal_allocater(16, MAL_FLAG_ID, ids[i]), nullptr);
    }
    for (int id : ids) EXPECT_EQ(mal_free_id(id), 0);
    for (int id : ids) EXPECT_EQ(mal_get_group(id), nullptr);
    // Released records come back before the base group is asked again.
    MemoryGroup *spare = free_group_list;
    int id = mal_reserve_id(0, 0);
    EXPECT_EQ(mal_get_group(id), spare);
    EXPECT_EQ(mal_free_id(id), 0);
}

TEST(MalIds, ErrorsOfTheIdOperations) {
    Group grp;
    int unknown = grp.id + 100000;
    EXPECT_EQ(mal_free_id(0), -1);
    EXPECT_EQ(mal_free_id(unknown), -1);
    EXPECT_EQ(mal_reset_id(0), -1);
    EXPECT_EQ(mal_reset_id(unknown), -1);
    EXPECT_EQ(mal_change_block_size_of_id(unknown, 8192), -1);
    EXPECT_EQ(mal_inherit_id(grp.id, unknown), -1);
    EXPECT_EQ(mal_inherit_id(unknown, grp.id), -1);
    EXPECT_EQ(malloc_totals(unknown), -1);
    EXPECT_EQ(mal_allocater(8, MAL_FLAG_ID, unknown), nullptr);
    EXPECT_EQ(mal_allocater(8, MAL_FLAG_ID | MAL_FLAG_HEADER, unknown), nullptr);
    EXPECT_EQ(mal_allocater(8, MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0), nullptr);  // no group bit
    EXPECT_EQ(mal_allocater(8, MAL_FLAG_GROUP, 0, nullptr), nullptr);

    EXPECT_EQ(mal_change_block_size_of_id(grp.id, 5000), 0);
    EXPECT_EQ(grp.g()->chunk_size, 5120);
    EXPECT_EQ(mal_inherit_id(grp.id, 0), 0);
    EXPECT_EQ(grp.g()->parent_id, 0);
}

TEST(MalIds, FreeIdHandsChunksToTheGlobalListForReuse) {
    in_fresh_process([] {
        int id = mal_reserve_id(0, 0);
        for (int i = 0; i < 100; ++i) mal_allocater(1000, MAL_FLAG_ID, id);
        size_t before = cur_alloc;
        FRESH_CHECK(mal_free_id(id) == 0);
        FRESH_CHECK(tot_mem_free == before - MAL_INITIAL_ALLOC);
        FRESH_CHECK(mal_get_group(id) == nullptr);
        FRESH_CHECK(last_used_group == nullptr);
        // The same amount again comes from the released chunks.
        int again = mal_reserve_id(0, 0);
        for (int i = 0; i < 100; ++i) mal_allocater(1000, MAL_FLAG_ID, again);
        FRESH_CHECK(cur_alloc == before);
        FRESH_CHECK(mal_free_id(again) == 0);
        FRESH_CHECK(free_block_list != nullptr && free_block_list->next == nullptr);
        FRESH_CHECK(free_block_list->size == before - MAL_INITIAL_ALLOC);
    });
}

TEST(MalIds, ReleasedChunksStaySortedAndMerged) {
    std::vector<int> ids;
    for (int i = 0; i < 6; ++i) {
        ids.push_back(mal_reserve_id(0, 1024));
        for (int id : ids) mal_allocater(900, MAL_FLAG_ID, id);
    }
    for (size_t i = 0; i < ids.size(); i += 2) mal_free_id(ids[i]);
    for (size_t i = 1; i < ids.size(); i += 2) mal_free_id(ids[i]);
    for (MemoryChunk *c = free_block_list; c && c->next; c = c->next)
        EXPECT_LT((char *)c + c->size, (char *)c->next);
}

// Groups ending in any order (rising, falling, shuffled, and as processes
// of two groups each giving back the later one first) leave the free-chunk
// list exactly as the union of what was free and what they held, merged
// where chunks touch: the reference is an interval map built by the test.
TEST(MalIds, EndingGroupsInAnyOrderLeaveTheFreeListAsTheUnionOfTheirChunks) {
    in_fresh_process([] {
        using Ranges = std::vector<std::pair<uintptr_t, uintptr_t>>;
        auto listed = [] {
            Ranges r;
            for (MemoryChunk *c = free_block_list; c; c = c->next)
                r.push_back({(uintptr_t)c, (uintptr_t)c + c->size});
            return r;
        };
        unsigned seed = 77;
        auto next_random = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7fff; };
        for (int order = 0; order < 4; ++order) {
            const int n = 300;
            std::vector<int> ids;
            for (int i = 0; i < n; ++i) ids.push_back(mal_reserve_id(0, 1024 * (1 + next_random() % 4)));
            // Rounds over all groups, so that their chunks interleave.
            for (int round = 0; round < 4; ++round)
                for (int id : ids) mal_allocater(200 + next_random() % 3000, MAL_FLAG_ID, id);
            std::vector<int> sequence = ids;
            if (order == 1) std::reverse(sequence.begin(), sequence.end());
            if (order == 2)
                for (int i = n - 1; i > 0; --i) std::swap(sequence[i], sequence[next_random() % (i + 1)]);
            if (order == 3)
                for (int i = 0; i + 1 < n; i += 2) std::swap(sequence[i], sequence[i + 1]);
            for (int id : sequence) {
                Ranges want = listed();
                size_t held = 0;
                for (MemoryChunk *c = mal_get_group(id)->chunks; c; c = c->next) {
                    want.push_back({(uintptr_t)c, (uintptr_t)c + c->size});
                    held += c->size;
                }
                std::sort(want.begin(), want.end());
                Ranges merged;
                for (auto r : want) {
                    FRESH_CHECK(merged.empty() || r.first >= merged.back().second);   // no overlap
                    if (!merged.empty() && r.first == merged.back().second) merged.back().second = r.second;
                    else merged.push_back(r);
                }
                const size_t free_before = tot_mem_free;
                FRESH_CHECK(mal_free_id(id) == 0);
                FRESH_CHECK(listed() == merged);
                FRESH_CHECK(tot_mem_free == free_before + held);
            }
        }
    });
}

TEST(MalIds, ResetKeepsTheOldestChunkOnly) {
    in_fresh_process([] {
        int id = mal_reserve_id(0, 0);
        int other = mal_reserve_id(0, 1024);
        mal_allocater(100, MAL_FLAG_ID, id);
        MemoryChunk *oldest = mal_get_group(id)->chunks;
        for (int i = 0; i < 5; ++i) {
            mal_allocater(1000, MAL_FLAG_ID, other);  // keeps the chunks apart
            mal_allocater(3000, MAL_FLAG_ID, id);
        }
        mal_allocater(50, MAL_FLAG_ID | MAL_FLAG_HEADER, id);
        mal_strsave("text", MAL_FLAG_ID, id);
        MemoryGroup *g = mal_get_group(id);
        FRESH_CHECK(g->chunks->next != nullptr);
        size_t released = 0;
        for (MemoryChunk *c = g->chunks; c != oldest; c = c->next) released += c->size;
        FRESH_CHECK(mal_reset_id(id) == 0);
        FRESH_CHECK(tot_mem_free == released);
        FRESH_CHECK(g->chunks == oldest);
        FRESH_CHECK(g->chunks->next == nullptr);
        FRESH_CHECK(g->used_list == nullptr);
        FRESH_CHECK(g->free_list == nullptr);
        FRESH_CHECK(g->string_ptr == nullptr);
        FRESH_CHECK(g->string_left == 0);
        FRESH_CHECK(g->free_adds == 0);
        FRESH_CHECK(g->free_ptr == (char *)oldest + MAL_CHUNK_HEADER);
        FRESH_CHECK(malloc_totals(id) == (long)MAL_CHUNK_HEADER);
        FRESH_CHECK(g->in_use_cache == (int)MAL_CHUNK_HEADER);
    });
}

// ------------------------------------------------------------ blocks

TEST(MalBlocks, LengthEdgeCases) {
    Group grp;
    void *empty = mal_allocater(0, 0x32, 0);
    ASSERT_NE(empty, nullptr);
    long size = -1;
    int id = -1;
    EXPECT_EQ(mal_mem_info(empty, &size, &id), 1);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(id, 0);
    mal_free(empty);
    EXPECT_EQ(mal_allocater(0, 0x24, grp.id), nullptr);
    EXPECT_EQ(mal_allocater(-1, 0x24, grp.id), nullptr);
    EXPECT_EQ(mal_allocater(-1, 0x34, grp.id), nullptr);
    mal_free(nullptr);
}

TEST(MalBlocks, AddressesAndSizesAreMultiplesOfEight) {
    Group grp;
    for (long len : {1L, 3L, 8L, 13L, 100L, 4000L, 5000L}) {
        for (int flags : {0x04, 0x24, 0x14, 0x34}) {
            auto *p = (char *)mal_allocater(len, flags, grp.id);
            ASSERT_NE(p, nullptr);
            EXPECT_EQ((uintptr_t)p % 8, 0u) << len << " " << flags;
            if (flags & MAL_FLAG_HEADER) {
                auto *h = (MemoryBlockHeader *)p - 1;
                EXPECT_EQ(h->size, (uint32_t)((len + 7) & ~7L) + MAL_BLOCK_HEADER);
                EXPECT_EQ(h->group_id, grp.id);
            }
            memset(p, 0x5a, (size_t)len);
        }
    }
}

TEST(MalBlocks, ZeroFillAlsoOnReusedMemory) {
    Group grp;
    auto *guard = mal_allocater(8, 0x14, grp.id);
    auto *a = (unsigned char *)mal_allocater(200, 0x14, grp.id);
    mal_allocater(8, 0x14, grp.id);  // a is not the last carved block
    memset(a, 0xff, 200);
    mal_free(a);
    auto *b = (unsigned char *)mal_allocater(200, 0x34, grp.id);
    EXPECT_EQ(b, a);  // best fit reuses the freed block
    for (int i = 0; i < 200; ++i) ASSERT_EQ(b[i], 0) << i;
    (void)guard;
}

// Memory the system has just given is not cleared a second time (its pages
// stay untouched); memory that was handed out before is cleared, whichever
// way it comes back: the last block freed, a reset group, a released chunk
// taken by another group, a block carved partly over used and fresh memory.
TEST(MalBlocks, ZeroFillClearsReusedMemoryAndLeavesFreshPagesUntouched) {
    in_fresh_process([] {
        auto all_zero = [](const unsigned char *p, long n) {
            for (long i = 0; i < n; ++i)
                if (p[i]) return false;
            return true;
        };
        const long page = sysconf(_SC_PAGESIZE);
        auto resident_pages = [page](const void *p, long n) {
            auto start = (uintptr_t)p & ~(uintptr_t)(page - 1);
            long pages = (long)(((uintptr_t)p + n - start + page - 1) / page);
            std::vector<unsigned char> in(pages);
            if (mincore((void *)start, (size_t)(pages * page), in.data()) != 0) return -1L;
            long count = 0;
            for (unsigned char c : in) count += c & 1;
            return count;
        };

        int id = mal_reserve_id(0, 0);
        const long big = 512 * 1024;
        auto *fresh = (unsigned char *)mal_allocater(big, MAL_FLAG_ID | MAL_FLAG_ZERO, id);
        FRESH_CHECK(fresh != nullptr);
        // At most the pages of the chunk header and of the block's end.
        FRESH_CHECK(resident_pages(fresh, big) <= 2);
        FRESH_CHECK(all_zero(fresh, big));

        // The last block freed gives its bytes back to the free area.
        auto *a = (unsigned char *)mal_allocater(3000, MAL_FLAG_ID | MAL_FLAG_HEADER, id);
        memset(a, 0xff, 3000);
        mal_free(a);
        auto *b = (unsigned char *)mal_allocater(3000, MAL_FLAG_ID | MAL_FLAG_ZERO, id);
        FRESH_CHECK(b <= a && all_zero(b, 3000));
        // A block over used bytes and fresh ones.
        memset(b, 0xff, 3000);
        mal_free_id(id);
        id = mal_reserve_id(0, 0);
        auto *c = (unsigned char *)mal_allocater(8000, MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, id);
        FRESH_CHECK(all_zero(c, 8000));
        memset(c, 0xff, 8000);

        // A reset group carves its oldest chunk again from the start.
        mal_reset_id(id);
        auto *d = (unsigned char *)mal_allocater(8000, MAL_FLAG_ID | MAL_FLAG_ZERO, id);
        FRESH_CHECK(all_zero(d, 8000));
        memset(d, 0xff, 8000);
        // A released chunk taken by another group.
        mal_free_id(id);
        int other = mal_reserve_id(0, 0);
        auto *e = (unsigned char *)mal_allocater(8000, MAL_FLAG_ID | MAL_FLAG_ZERO, other);
        FRESH_CHECK(all_zero(e, 8000));
        mal_free_id(other);
    });
}

// A group that ends gives the whole pages of its large chunks back to the
// system, and the next group that takes them finds them clean: a cleared
// block over them is zero without its pages being touched, so that the
// memory of ended 4GL processes serves the next ones without growing the
// program.
TEST(MalBlocks, EndedGroupsGiveTheirPagesBackAndTheNextOneFindsThemClean) {
    in_fresh_process([] {
        const long page = sysconf(_SC_PAGESIZE);
        auto resident_pages = [page](const void *p, long n) {
            auto start = (uintptr_t)p & ~(uintptr_t)(page - 1);
            long pages = (long)(((uintptr_t)p + n - start + page - 1) / page);
            std::vector<unsigned char> in(pages);
            if (mincore((void *)start, (size_t)(pages * page), in.data()) != 0) return -1L;
            long count = 0;
            for (unsigned char c : in) count += c & 1;
            return count;
        };
        const long big = 512 * 1024;
        int id = mal_reserve_id(0, 0);
        auto *used = (unsigned char *)mal_allocater(big, MAL_FLAG_ID | MAL_FLAG_ZERO, id);
        FRESH_CHECK(used != nullptr);
        memset(used, 0xff, big);
        FRESH_CHECK(resident_pages(used, big) >= big / page - 1);
        mal_free_id(id);
        FRESH_CHECK(resident_pages(used, big) <= 2);
        int next = mal_reserve_id(0, 0);
        auto *again = (unsigned char *)mal_allocater(big, MAL_FLAG_ID | MAL_FLAG_ZERO, next);
        FRESH_CHECK(again != nullptr && again < used + big && again + big > used);   // the same memory
        FRESH_CHECK(resident_pages(again, big) <= 4);   // looked at before it is read
        for (long i = 0; i < big; i += 997) FRESH_CHECK(again[i] == 0);
        mal_free_id(next);
    });
}

// Many groups at once, as a VM with thousands of processes holds them:
// each is found by its id, its blocks are its own, and groups freed in any
// order leave the others intact.
TEST(MalIds, ThousandsOfGroupsAreFoundByTheirIds) {
    std::vector<int> ids;
    std::vector<long *> blocks;
    for (int i = 0; i < 5000; ++i) {
        int id = mal_reserve_id(0, 1024);
        ASSERT_GT(id, 0);
        auto *b = (long *)mal_allocater(sizeof(long) * 4, MAL_FLAG_ID | MAL_FLAG_HEADER, id);
        ASSERT_NE(b, nullptr);
        b[0] = id;
        ids.push_back(id);
        blocks.push_back(b);
    }
    for (size_t i = 0; i < ids.size(); i += 2) ASSERT_EQ(mal_free_id(ids[i]), 0);
    for (size_t i = 1; i < ids.size(); i += 2) {
        MemoryGroup *g = mal_get_group(ids[i]);
        ASSERT_NE(g, nullptr) << ids[i];
        EXPECT_EQ(g->id, ids[i]);
        EXPECT_EQ(blocks[i][0], ids[i]);
        int owner = 0;
        EXPECT_EQ(mal_mem_info(blocks[i], nullptr, &owner), 1);
        EXPECT_EQ(owner, ids[i]);
    }
    for (size_t i = 0; i < ids.size(); i += 2) EXPECT_EQ(mal_get_group(ids[i]), nullptr) << ids[i];
    for (size_t i = 1; i < ids.size(); i += 2) ASSERT_EQ(mal_free_id(ids[i]), 0);
}

TEST(MalBlocks, RequestBeyondTheChunkSizeGetsAChunkOfItsOwn) {
    in_fresh_process([] {
        int id = mal_reserve_id(0, 0);
        MemoryGroup *g = mal_get_group(id);
        mal_allocater(10000, MAL_FLAG_ID, id);
        uint32_t want = ((10000 + MAL_CHUNK_HEADER) & ~1023u) + 1024;
        FRESH_CHECK(g->chunks->size == want);
        FRESH_CHECK(g->chunks->next == nullptr);
        FRESH_CHECK(g->free_bytes == want - MAL_CHUNK_HEADER - 10000);
        FRESH_CHECK(cur_alloc == MAL_INITIAL_ALLOC + want);
        FRESH_CHECK(tot_alloc == cur_alloc);
        // The next chunk follows directly in memory: the current chunk grows.
        mal_allocater(4000, MAL_FLAG_ID, id);
        FRESH_CHECK(g->chunks->next == nullptr);
        FRESH_CHECK(g->chunks->size == want + 4096);
    });
}

TEST(MalBlocks, ReleasedChunksAreSplitAndGrownInto) {
    in_fresh_process([] {
        int a = mal_reserve_id(0, 0);
        mal_allocater(20000, MAL_FLAG_ID, a);
        char *x = (char *)mal_get_group(a)->chunks;
        FRESH_CHECK(mal_get_group(a)->chunks->size == 20480);
        mal_free_id(a);
        FRESH_CHECK(free_block_list == (MemoryChunk *)x && tot_mem_free == 20480);

        // A new chunk is cut from the front of the released one.
        int b = mal_reserve_id(0, 0);
        MemoryGroup *g = mal_get_group(b);
        mal_allocater(100, MAL_FLAG_ID, b);
        FRESH_CHECK((char *)g->chunks == x && g->chunks->size == 4096);
        FRESH_CHECK((char *)free_block_list == x + 4096 && free_block_list->size == 16384);
        FRESH_CHECK(tot_mem_free == 16384);
        // The current chunk grows into the free chunk behind it, in 1024 steps.
        mal_allocater(5000, MAL_FLAG_ID, b);
        FRESH_CHECK(g->chunks->size == 6144 && g->chunks->next == nullptr);
        FRESH_CHECK((char *)free_block_list == x + 6144 && free_block_list->size == 14336);
        mal_allocater(14000, MAL_FLAG_ID, b);
        FRESH_CHECK(g->chunks->size == 19456 && free_block_list->size == 1024);
        // Not enough behind it any more: a new chunk from the system, the
        // old rest of the free area becomes a free block.
        size_t before = cur_alloc;
        uint32_t rest = g->free_bytes;
        mal_allocater(2000, MAL_FLAG_ID, b);
        FRESH_CHECK(cur_alloc == before + 4096);
        FRESH_CHECK((char *)g->chunks->next == x);
        FRESH_CHECK(g->free_list != nullptr && g->free_list->size == rest);
        FRESH_CHECK(g->free_list->next == nullptr);
        FRESH_CHECK(tot_mem_free == 1024);
    });
}

TEST(MalBlocks, FreeingTheLastBlocksGivesTheChunkBack) {
    in_fresh_process([] {
        int id = mal_reserve_id(0, 0);
        MemoryGroup *g = mal_get_group(id);
        void *a = mal_allocater(100, 0x14, id);
        void *b = mal_allocater(200, 0x14, id);
        uint32_t after_a = g->free_bytes + 200 + MAL_BLOCK_HEADER;
        mal_free(b);  // the most recently carved block: back to the free area
        FRESH_CHECK(g->free_bytes == after_a);
        FRESH_CHECK(g->free_list == nullptr);
        MemoryChunk *chunk = g->chunks;
        mal_free(a);  // now the whole chunk is free: it leaves the group
        FRESH_CHECK(g->chunks == nullptr);
        FRESH_CHECK(g->free_ptr == nullptr);
        FRESH_CHECK(free_block_list == chunk);
        FRESH_CHECK(tot_mem_free == chunk->size);

        // The own group's static chunk stays with the group.
        MemoryGroup *own = &group_tbl[1];
        MemoryChunk *own_chunk = own->chunks;
        void *c = mal_allocater(100, 0x12, 0);
        mal_free(c);
        FRESH_CHECK(own->chunks == own_chunk);
        FRESH_CHECK(own->free_bytes == MAL_STATIC_USABLE);
        FRESH_CHECK(malloc_totals(0) == (long)MAL_STATIC_USABLE_OFFSET);
    });
}

TEST(MalBlocks, FreeMergesWithTheHeadOfTheFreeList) {
    Group grp;
    void *p[4];
    for (auto &x : p) x = mal_allocater(40, 0x14, grp.id);
    // Blocks are carved upwards: p[0] lowest. Keep p[3] so nothing returns
    // to the free area.
    mal_free(p[0]);
    mal_free(p[1]);  // follows p[0]: merged into it
    EXPECT_EQ(free_list_length(grp.g()), 1);
    EXPECT_EQ(grp.g()->free_list->size, 2 * (40 + MAL_BLOCK_HEADER));
    EXPECT_EQ((void *)grp.g()->free_list, (void *)((MemoryBlockHeader *)p[0] - 1));
    mal_free(p[2]);
    EXPECT_EQ(free_list_length(grp.g()), 1);
    EXPECT_EQ(grp.g()->free_list->size, 3 * (40 + MAL_BLOCK_HEADER));
}

TEST(MalBlocks, BestFitAndSplit) {
    Group grp;
    std::vector<void *> keep;
    auto carve = [&](long len) {
        void *p = mal_allocater(len, 0x14, grp.id);
        keep.push_back(mal_allocater(8, 0x14, grp.id));  // separator
        return p;
    };
    void *big = carve(400);
    void *mid = carve(120);
    void *small = carve(64);
    mal_free(big);
    mal_free(mid);
    mal_free(small);
    // 64 fits the 64 block exactly although others come first in the list.
    EXPECT_EQ(mal_allocater(64, 0x14, grp.id), small);
    // 100 takes the 120 block whole (not more than 32 bytes too large).
    EXPECT_EQ(mal_allocater(100, 0x14, grp.id), mid);
    EXPECT_EQ(((MemoryBlockHeader *)mid - 1)->size, 120 + MAL_BLOCK_HEADER);
    // 200 splits the 400 block: its front is used, the rest stays free.
    EXPECT_EQ(mal_allocater(200, 0x14, grp.id), big);
    EXPECT_EQ(((MemoryBlockHeader *)big - 1)->size, 200 + MAL_BLOCK_HEADER);
    ASSERT_NE(grp.g()->free_list, nullptr);
    EXPECT_EQ((char *)grp.g()->free_list, (char *)big - MAL_BLOCK_HEADER + 200 + MAL_BLOCK_HEADER);
    EXPECT_EQ(grp.g()->free_list->size, 200u);
}

TEST(MalBlocks, CompactionMergesAndReturnsToTheFreeArea) {
    Group grp;
    void *p[10];
    for (auto &x : p) x = mal_allocater(64, 0x14, grp.id);
    void *guard = mal_allocater(64, 0x14, grp.id);
    for (int i = 0; i < 10; i += 2) mal_free(p[i]);
    for (int i = 1; i < 10; i += 2) mal_free(p[i]);
    MemoryGroup *g = grp.g();
    EXPECT_GT(free_list_length(g), 1);
    _mal_collect_garbage(g);
    EXPECT_EQ(g->free_adds, 0);
    ASSERT_EQ(free_list_length(g), 1);
    EXPECT_EQ((void *)g->free_list, (void *)((MemoryBlockHeader *)p[0] - 1));
    EXPECT_EQ(g->free_list->size, 10 * (64 + MAL_BLOCK_HEADER));

    // With the guard gone, the merged blocks end at the free area and join it.
    char *area_end = g->free_ptr + g->free_bytes;
    mal_free(guard);
    mal_free(mal_allocater(8, 0x14, grp.id));  // one more free to count
    _mal_collect_garbage(g);
    EXPECT_EQ(g->free_list, nullptr);
    EXPECT_EQ(g->free_ptr, (char *)p[0] - MAL_BLOCK_HEADER);
    EXPECT_EQ(g->free_ptr + g->free_bytes, area_end);
}

TEST(MalBlocks, LongFreeListIsCompactedThroughATemporaryBlock) {
    Group grp(1 << 20);
    std::vector<void *> p;
    for (int i = 0; i < 12000; ++i) p.push_back(mal_allocater(8, 0x14, grp.id));
    void *guard = mal_allocater(8, 0x14, grp.id);
    for (size_t i = 0; i < p.size(); i += 2) mal_free(p[i]);
    for (size_t i = 1; i < p.size(); i += 2) mal_free(p[i]);
    ASSERT_GT(free_list_length(grp.g()), 5120);
    _mal_collect_garbage(grp.g());
    EXPECT_EQ(free_list_length(grp.g()), 1);
    EXPECT_EQ(grp.g()->free_list->size, 12000 * (8 + MAL_BLOCK_HEADER));
    (void)guard;
}

TEST(MalBlocks, OwnGroupCompactsItselfThroughATemporaryBlock) {
    std::vector<void *> p;
    for (int i = 0; i < 6000; ++i) p.push_back(mal_allocater(8, 0x12, 0));
    void *guard = mal_allocater(8, 0x12, 0);
    std::sort(p.begin(), p.end());
    // Only a run that follows in memory without a gap is expected to merge.
    size_t run = 1;
    while (run < p.size() && (char *)p[run] == (char *)p[run - 1] + 8 + MAL_BLOCK_HEADER) run++;
    for (size_t i = 0; i < p.size(); i += 2) mal_free(p[i]);
    for (size_t i = 1; i < p.size(); i += 2) mal_free(p[i]);
    mal_collect_garbage();
    MemoryGroup *own = &group_tbl[1];
    bool merged = false;
    for (MemoryBlockHeader *h = own->free_list; h; h = h->next) {
        if ((char *)h == (char *)p[0] - MAL_BLOCK_HEADER)
            merged = h->size >= run * (8 + MAL_BLOCK_HEADER);
        // Ascending after compaction, except the freed temporary block in front.
        if (h != own->free_list && h->next) {
            EXPECT_LT((char *)h, (char *)h->next);
        }
    }
    EXPECT_TRUE(merged);
    mal_free(guard);
}

TEST(MalBlocks, SearchCompactsAFragmentedList) {
    Group grp;
    void *p[40];
    for (auto &x : p) x = mal_allocater(200, 0x14, grp.id);
    mal_allocater(8, 0x14, grp.id);
    for (int i = 0; i < 40; i += 2) mal_free(p[i]);
    for (int i = 1; i < 40; i += 2) mal_free(p[i]);
    // No single block fits 1000 bytes, but the list holds more than a chunk:
    // it is compacted and the request served from merged neighbours.
    ASSERT_EQ(grp.g()->free_adds, 40);
    void *q = mal_allocater(1000, 0x14, grp.id);
    EXPECT_LE(grp.g()->free_adds, 1);
    EXPECT_NE(std::find(std::begin(p), std::end(p), q), std::end(p));
}

TEST(MalBlocks, FaultyFreesAreReported) {
    void *p = mal_allocater(32, 0x12, 0);
    EXPECT_DEATH(mal_free((char *)p + 4),
                 "mal\\.cpp: [0-9]+ bad mem 0x[0-9a-f]+ id 0 in free\\.\n"
                 "\\*\\*\\* m_help called from '.*' with flags 07\n"
                 "total [0-9]+K current [0-9]+K free [0-9]+K sbrk\\(0\\) 0x[0-9a-f]+\n");
    EXPECT_DEATH(
        {
            mal_free(p);
            mal_free(p);
        },
        "bad mem 0x[0-9a-f]+ id -2147483648 in free");
    EXPECT_DEATH(
        {
            ((MemoryBlockHeader *)p - 1)->group_id = 0x7654321;
            mal_free(p);
        },
        "bad mem 0x[0-9a-f]+ id 124076833 in free");
    EXPECT_DEATH(
        {
            void *q = mal_allocater(32, 0x12, 0);
            ((MemoryBlockHeader *)q - 1)->next = (MemoryBlockHeader *)q;
            mal_free(q);
        },
        "bad mem .* id 0 in free");
    EXPECT_DEATH(mal_realloc((char *)p + 8, 10), "bad mem .* in free");
    mal_free(p);
}

TEST(MalBlocks, OversizedRequestStopsTheProcess) {
    EXPECT_DEATH(mal_allocater(MAL_MAX_REQUEST + 1, 0x32, 0),
                 "sbrk errno: 12 size -?[0-9]+ first_time 0 brk_ret 0x[0-9a-f]+\n\r"
                 "sbrk errno: most possible no more space\n\r");
    Group grp;
    EXPECT_DEATH(mal_inc_space(grp.g(), -8), "allocate negative\n\r");
}

TEST(MalBlocks, Realloc) {
    Group grp;
    auto *p = (char *)mal_allocater(100, 0x14, grp.id);
    mal_allocater(8, 0x14, grp.id);
    memset(p, 'x', 100);
    // At most 32 bytes smaller: unchanged.
    EXPECT_EQ(mal_realloc(p, 72), p);
    EXPECT_EQ(((MemoryBlockHeader *)p - 1)->size, 104 + MAL_BLOCK_HEADER);
    // More: same pointer, the tail becomes a free block.
    EXPECT_EQ(mal_realloc(p, 40), p);
    EXPECT_EQ(((MemoryBlockHeader *)p - 1)->size, 40 + MAL_BLOCK_HEADER);
    EXPECT_EQ(free_list_bytes(grp.g()), 64);
    // Growing: a new zeroed block with the old contents in front.
    auto *q = (char *)mal_realloc(p, 300);
    ASSERT_NE(q, p);
    EXPECT_EQ(std::string(q, 40), std::string(40, 'x'));
    for (int i = 40; i < 300; ++i) ASSERT_EQ(q[i], 0) << i;
    long size;
    int id;
    EXPECT_EQ(mal_mem_info(q, &size, &id), 1);
    EXPECT_EQ(size, 304);
    EXPECT_EQ(id, grp.id);
    // Null: a new zeroed freeable block of the own group.
    auto *r = (char *)mal_realloc(nullptr, 24);
    EXPECT_EQ(mal_mem_info(r, &size, &id), 1);
    EXPECT_EQ(id, 0);
    for (int i = 0; i < 24; ++i) ASSERT_EQ(r[i], 0);
    EXPECT_EQ(mal_realloc(r, -1), nullptr);
    mal_free(r);
}

// ------------------------------------------------------------ texts

TEST(MalTexts, EmptyTexts) {
    Group grp;
    char *shared = mal_strsave("", 0x01, 0);
    EXPECT_STREQ(shared, "");
    EXPECT_EQ(mal_strsave("", 0x02, 0), shared);
    EXPECT_EQ(mal_strsave("", 0x04, grp.id), shared);
    EXPECT_EQ(mal_strsave("", 0x11, 0), shared);
    EXPECT_EQ(mal_strsave("abc", 0x04, grp.id + 100000), shared);  // unknown id
    char *own = mal_strsave("", 0x12, 0);
    EXPECT_NE(own, shared);
    EXPECT_STREQ(own, "");
    EXPECT_EQ(mal_mem_info(own, nullptr, nullptr), 1);
    mal_free(own);
    char *copy = new_char_string("hello");
    EXPECT_STREQ(copy, "hello");
    EXPECT_EQ(mal_mem_info(copy, nullptr, nullptr), 1);
    mal_free(copy);
}

TEST(MalTexts, StringAreaSharesPieces) {
    Group grp;
    char *a = mal_strsave("alpha", 0x04, grp.id);
    char *b = mal_strsave("beta", 0x04, grp.id);
    EXPECT_STREQ(a, "alpha");
    EXPECT_STREQ(b, "beta");
    EXPECT_EQ(b, a + 6);
    EXPECT_EQ(grp.g()->string_left, 256 - 11);
    // 0x04 wins over 0x02 and 0x01.
    char *c = mal_strsave("gamma", 0x07, grp.id);
    EXPECT_EQ(c, b + 5);
    // A freeable copy in the group.
    char *d = mal_strsave("delta", 0x14, grp.id);
    int id = 0;
    EXPECT_EQ(mal_mem_info(d, nullptr, &id), 1);
    EXPECT_EQ(id, grp.id);
    EXPECT_EQ(mal_mem_info(a, nullptr, &id), 2);
    // Texts of any length, also beyond what the area's counter can hold.
    for (size_t len : {255u, 256u, 1000u, 70000u, 200000u}) {
        std::string text(len, 'q');
        char *t = mal_strsave(text.c_str(), 0x04, grp.id);
        EXPECT_EQ(t, text) << len;
    }
    EXPECT_STREQ(a, "alpha");
}

TEST(MalTexts, StringAreaGrowsInPlaceOrRetiresItsRest) {
    Group grp;
    std::string t200(200, 'a'), t100(100, 'b'), t300(300, 'c');
    char *a = mal_strsave(t200.c_str(), 0x04, grp.id);
    EXPECT_EQ(grp.g()->string_left, 55);
    // The next piece follows the area directly: the text continues there.
    char *b = mal_strsave(t100.c_str(), 0x04, grp.id);
    EXPECT_EQ(b, a + 201);
    EXPECT_EQ(grp.g()->string_left, 55 + 256 - 101);
    // Something else is carved in between: the rest becomes a free block.
    mal_allocater(8, 0x04, grp.id);
    char *rest = grp.g()->string_ptr;
    char *c = mal_strsave(t300.c_str(), 0x04, grp.id);
    EXPECT_EQ(c, t300);
    ASSERT_NE(grp.g()->free_list, nullptr);
    char *aligned = (char *)(((uintptr_t)rest + 7) & ~(uintptr_t)7);
    EXPECT_EQ((char *)grp.g()->free_list, aligned);
    EXPECT_EQ(std::string(a), t200);
    EXPECT_EQ(std::string(b), t100);
}

TEST(MalTexts, MemSave) {
    Group grp;
    const char bytes[] = {1, 0, 2, 0, 3};
    auto *p = (char *)mal_memsave(bytes, 5, 0x04, grp.id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(memcmp(p, bytes, 5), 0);
    EXPECT_EQ(mal_memsave(bytes, 0, 0x04, grp.id), nullptr);
    EXPECT_EQ(mal_memsave(bytes, 5, 0x04, grp.id + 100000), nullptr);
    // The group-record bit is not honoured here.
    EXPECT_EQ(mal_memsave(bytes, 5, 0x08, grp.id), nullptr);
    auto *q = (char *)mal_memsave(bytes, 5, 0x12, 0);
    EXPECT_EQ(mal_mem_info(q, nullptr, nullptr), 1);
    mal_free(q);
}

// ------------------------------------------------------------ entry pools

TEST(MalPools, SmallPoolOverflowsIntoItsOwner) {
    Group grp;
    EntryPool *pool = mal_create_entry(4, 16, grp.id);
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->first_free, -1);
    EXPECT_EQ(pool->owner_id, grp.id);
    EXPECT_EQ(pool->entries, (void *)(pool + 1));
    char *base = (char *)pool->entries;
    std::vector<char *> recs;
    for (int i = 0; i < 4; ++i) {
        recs.push_back((char *)mal_new_entry(pool));
        EXPECT_EQ(recs.back(), base + 16 * i);
        memset(recs.back(), 0x77, 16);
    }
    EXPECT_EQ(pool->first_free, 0);
    char *fifth = (char *)mal_new_entry(pool);
    int id = 0;
    long size = 0;
    EXPECT_EQ(mal_mem_info(fifth, &size, &id), 1);
    EXPECT_EQ(id, grp.id);
    EXPECT_EQ(size, 16);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(fifth[i], 0);
    EXPECT_EQ(mal_free_entry(pool, fifth), 0);
    EXPECT_NE(mal_mem_info(fifth, nullptr, nullptr), 1);
    // Records come back last freed first, zeroed.
    EXPECT_EQ(mal_free_entry(pool, recs[2]), 0);
    EXPECT_EQ(mal_free_entry(pool, recs[0]), 0);
    EXPECT_EQ(pool->first_free, 1);
    char *again = (char *)mal_new_entry(pool);
    EXPECT_EQ(again, recs[0]);
    for (int i = 0; i < 16; ++i) EXPECT_EQ(again[i], 0);
    EXPECT_EQ(mal_new_entry(pool), recs[2]);
}

TEST(MalPools, StaticPoolOfTheBaseGroup) {
    static long records[4][2];
    static EntryPool pool = {records, 4, sizeof records[0], -1, -1};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(mal_new_entry(&pool), records[i]);
    void *extra = mal_new_entry(&pool);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(mal_free_entry(&pool, extra), -1);
    EXPECT_EQ(mal_free_entry(&pool, records[3]), 0);
    EXPECT_EQ(mal_new_entry(&pool), records[3]);
}

TEST(MalPools, LargePoolChainsWithTwoByteIndices) {
    Group grp;
    EntryPool *pool = mal_create_entry(300, 2, grp.id);
    std::vector<void *> recs;
    for (int i = 0; i < 300; ++i) recs.push_back(mal_new_entry(pool));
    for (int i = 0; i < 300; ++i) EXPECT_EQ(recs[i], (char *)pool->entries + 2 * i);
    // Free in an order that puts indices above 255 into the chain.
    for (int i = 299; i >= 0; i -= 3) EXPECT_EQ(mal_free_entry(pool, recs[i]), 0);
    for (int i = 2; i < 300; i += 3) EXPECT_EQ(mal_new_entry(pool), recs[i]);
    EXPECT_EQ(pool->first_free, 0);
    EXPECT_EQ(mal_create_entry(65536, 4, grp.id), nullptr);
}

TEST(MalPools, OneBytePoolOfMoreThan255IsRefused) {
    Group grp;
    EntryPool *pool = mal_create_entry(300, 1, grp.id);
    ASSERT_NE(pool, nullptr);
    EXPECT_DEATH(mal_new_entry(pool), "mal\\.cpp: [0-9]+ bad mem 0x[0-9a-f]+ id " +
                                          std::to_string(grp.id) + " in free\\.");
    EntryPool *ok = mal_create_entry(8, 16, grp.id);
    mal_new_entry(ok);
    EXPECT_DEATH(mal_free_entry(ok, (char *)ok->entries + 4), "bad mem");
}

// ------------------------------------------------------------ statistics

TEST(MalStats, TotalsAndMemInfo) {
    Group grp;
    auto *plain = (char *)mal_allocater(100, 0x04, grp.id);
    EXPECT_EQ(malloc_totals(grp.id), (long)MAL_CHUNK_HEADER + 104);
    void *block = mal_allocater(50, 0x14, grp.id);
    EXPECT_EQ(malloc_totals(grp.id), (long)MAL_CHUNK_HEADER + 104 + 56 + MAL_BLOCK_HEADER);
    mal_strsave("x", 0x04, grp.id);  // the whole piece counts as used
    EXPECT_EQ(malloc_totals(grp.id), (long)MAL_CHUNK_HEADER + 104 + 56 + MAL_BLOCK_HEADER + 256);

    long size = -7;
    int id = -7;
    EXPECT_EQ(mal_mem_info(plain, &size, &id), 2);
    EXPECT_EQ(size, -7);
    EXPECT_EQ(id, grp.id);
    EXPECT_EQ(mal_mem_info(plain + 40, nullptr, &id), 2);
    EXPECT_EQ(mal_mem_info(block, &size, &id), 1);
    EXPECT_EQ(size, 56);
    EXPECT_EQ(mal_mem_info(grp.g()->free_ptr, nullptr, nullptr), 3);
    EXPECT_EQ(mal_mem_info(grp.g()->string_ptr, nullptr, nullptr), 3);
    int on_stack;
    EXPECT_EQ(mal_mem_info(&on_stack, nullptr, nullptr), 3);
    mal_allocater(8, 0x14, grp.id);
    mal_free(block);
    EXPECT_EQ(mal_mem_info(block, nullptr, nullptr), 3);
    EXPECT_EQ(malloc_totals(grp.id), (long)MAL_CHUNK_HEADER + 104 + 256 + 8 + MAL_BLOCK_HEADER);
}

TEST(MalStats, DumpFormats) {
    Group grp(8192);
    void *used = mal_allocater(40, 0x14, grp.id);
    void *freed = mal_allocater(16, 0x14, grp.id);
    mal_allocater(8, 0x14, grp.id);
    mal_free(freed);
    std::vector<std::string> lines = dump(15);
    ASSERT_GE(lines.size(), 4u);
    const std::string hex = "0x[0-9a-f]+";
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("\\*\\*\\* m_help called from '.*' with flags 017\n")))
        << lines[0];
    EXPECT_TRUE(std::regex_match(lines[1], std::regex("total [0-9]+K current [0-9]+K free [0-9]+K sbrk\\(0\\) " +
                                                      hex + "\n")))
        << lines[1];
    std::regex free_chunk("     \\(" + hex + "-" + hex + ":[0-9]+K\\) next \\(" + hex + "\\) sum [0-9]+K\n");
    std::regex used_chunk(" *-?[0-9]+ \\(" + hex + "-" + hex + ":[0-9]+K\\) next \\(" + hex +
                          "\\) sum [0-9]+K tot [0-9]+K\n");
    std::regex details("Details of group -?[0-9]+ \\([0-9]+K\\): free_list \\(" + hex +
                       ":[0-9]+:[0-9]+K\\) free_base \\(" + hex + ":[0-9]+:[0-9]+K\\) used_list \\(" + hex +
                       ":[0-9]+:[0-9]+K\\)\n");
    std::regex block("(free|used) \\(" + hex + "-" + hex + ":[0-9]+:[0-9]+K\\) adrs \\(" + hex +
                     "\\) next \\(" + hex + "\\) prev \\(" + hex + "\\)\n");
    size_t i = 2;
    if (lines[i] == "free blocks:\n")
        for (++i; i < lines.size() && std::regex_match(lines[i], free_chunk); ++i) {}
    ASSERT_EQ(lines[i], "used blocks:\n");
    for (++i; i < lines.size() && std::regex_match(lines[i], used_chunk); ++i) {}
    int groups = 0;
    for (; i < lines.size(); ++i) {
        if (lines[i].rfind("Details", 0) == 0) {
            EXPECT_TRUE(std::regex_match(lines[i], details)) << lines[i];
            groups++;
        } else {
            EXPECT_TRUE(std::regex_match(lines[i], block)) << lines[i];
        }
    }
    int chain = 0;
    for (MemoryGroup *g = &group_tbl[0]; g; g = g->next) chain++;
    EXPECT_EQ(groups, chain);

    // Our group's own lines, exactly.
    char buf[400];
    auto *uh = (MemoryBlockHeader *)used - 1;
    MemoryGroup *g = grp.g();
    snprintf(buf, sizeof buf, "used (0x%lx-0x%lx:%d:%dK) adrs (0x%lx) next (0x%lx) prev (0x%lx)\n",
             (unsigned long)uh, (unsigned long)((char *)uh + uh->size), (int)uh->size, 0,
             (unsigned long)used, (unsigned long)uh->next, (unsigned long)uh->prev);
    EXPECT_NE(std::find(lines.begin(), lines.end(), buf), lines.end()) << buf;
    snprintf(buf, sizeof buf, "Details of group %d (8K): free_list (0x%lx:40:0K) free_base (0x%lx:%d:%dK) ",
             grp.id, (unsigned long)g->free_list, (unsigned long)g->free_ptr, (int)g->free_bytes,
             (int)(g->free_bytes / 1024));
    bool found = false;
    for (const std::string &l : lines) found |= l.rfind(buf, 0) == 0;
    EXPECT_TRUE(found) << buf;

    // Flags 0: only the header and one plain line per group.
    lines = dump(0);
    ASSERT_EQ(lines.size(), (size_t)chain + 1);
    EXPECT_EQ(lines[1], "Details of group 0 (32K): \n");
}

TEST(MalStats, FixedAnswers) {
    EXPECT_EQ(is_cntr_overleap_off(), 1);
    put_cntr_overleap_on();
    EXPECT_EQ(is_cntr_overleap_off(), 1);
    put_cntr_overleap_off();
    cntr_overleap();
    EXPECT_EQ(set_alloc_error_hook([] {}), nullptr);
}

TEST(MalStats, PositionTwinsBehaveAlike) {
    int id = overleap_mal_reserve_id(__FILE__, __LINE__, 0, 0);
    ASSERT_GT(id, 0);
    void *p = overleap_mal_allocater(__FILE__, __LINE__, 10, 0x14, id);
    EXPECT_EQ(mal_mem_info(p, nullptr, nullptr), 1);
    p = overleap_mal_realloc(__FILE__, __LINE__, p, 100);
    overleap_mal_free(__FILE__, __LINE__, p);
    EXPECT_STREQ(overleap_mal_strsave(__FILE__, __LINE__, "t", 0x04, id), "t");
    EXPECT_EQ(*(char *)overleap_mal_memsave(__FILE__, __LINE__, "m", 1, 0x04, id), 'm');
    EntryPool *pool = overleap_mal_create_entry(__FILE__, __LINE__, 2, 8, id);
    void *r = overleap_mal_new_entry(__FILE__, __LINE__, pool);
    EXPECT_EQ(r, pool->entries);
    EXPECT_EQ(overleap_mal_free_entry(__FILE__, __LINE__, pool, r), 0);
    EXPECT_EQ(overleap_mal_reset_id(__FILE__, __LINE__, id), 0);
    EXPECT_EQ(malloc_totals(id), (long)MAL_CHUNK_HEADER);
    EXPECT_EQ(overleap_mal_free_id(__FILE__, __LINE__, id), 0);
}

// ------------------------------------------------------------ the break

TEST(MalBreak, AllocatorKeepsEightBytesAndRealignsAfterAnotherParty) {
    in_fresh_process([] {
        int id = mal_reserve_id(0, 0);
        mal_allocater(100, MAL_FLAG_ID, id);
        char *first = (char *)mal_get_group(id)->chunks;
        FRESH_CHECK((uintptr_t)first % 4096 == 0);
        FRESH_CHECK((char *)mal_sbrk(0) == end_of_last_sbrk + 8);
        FRESH_CHECK(mal_own_sbrk(0) == end_of_last_sbrk);

        // Another party moves the break by an odd amount.
        char *theirs = (char *)mal_sbrk(100);
        FRESH_CHECK(theirs == end_of_last_sbrk + 8);
        FRESH_CHECK(mal_own_sbrk(0) == theirs + 100);
        MemoryChunk *base_current = group_tbl[0].chunks;

        int other = mal_reserve_id(0, 0);
        mal_allocater(100, MAL_FLAG_ID, other);
        char *chunk = (char *)mal_get_group(other)->chunks;
        FRESH_CHECK((uintptr_t)chunk % 4096 == 0);
        // The gap up to the page boundary went to the base group, behind its
        // current chunk, with its usable part on the base free list.
        char *p = (char *)(((uintptr_t)(theirs + 100) + 7) & ~(uintptr_t)7);
        MemoryChunk *gap = group_tbl[0].chunks->next;
        FRESH_CHECK(group_tbl[0].chunks == base_current);
        FRESH_CHECK((char *)gap == p);
        FRESH_CHECK((char *)gap + gap->size == chunk);
        FRESH_CHECK((char *)group_tbl[0].free_list == p + MAL_CHUNK_HEADER);
        FRESH_CHECK(group_tbl[0].free_list->size == gap->size - MAL_CHUNK_HEADER);
        FRESH_CHECK((char *)mal_sbrk(0) == end_of_last_sbrk + 8);
    });
}

}  // namespace

namespace {

// The VmFlags line of /proc/self/smaps for the mapping holding `p`.
std::string vm_flags_of(const void *p) {
    FILE *f = fopen("/proc/self/smaps", "r");
    if (!f) return "";
    char line[512];
    bool in = false;
    std::string flags;
    while (fgets(line, sizeof line, f)) {
        unsigned long lo, hi;
        if (sscanf(line, "%lx-%lx ", &lo, &hi) == 2 && strchr(line, '-') < strchr(line, ' ')) {
            in = (uintptr_t)p >= lo && (uintptr_t)p < hi;
            continue;
        }
        if (in && strncmp(line, "VmFlags:", 8) == 0) {
            flags = line + 8;
            break;
        }
    }
    fclose(f);
    return flags;
}

bool huge_pages_possible() {
    FILE *f = fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r");
    if (!f) return false;
    char line[128] = "";
    bool ok = fgets(line, sizeof line, f) && !strstr(line, "[never]");
    fclose(f);
    return ok;
}

}  // namespace

// With huge pages preferred the heap opens in whole 2 MiB pages marked for
// huge pages; what is allocated is zero and usable as before.
TEST(MalBreak, HugePagesPreferredOpenTheHeapInLargePages) {
    in_fresh_process([] {
        mal_prefer_huge_pages();
        mal_prefer_huge_pages();   // a second call changes nothing
        int id = mal_reserve_id(0, 0);
        std::vector<unsigned char *> blocks;
        for (int i = 0; i < 6; i++) {
            auto *b = (unsigned char *)mal_allocater(700000, MAL_FLAG_ID | MAL_FLAG_ZERO, id);
            FRESH_CHECK(b != nullptr);
            for (long k = 0; k < 700000; k += 4093) FRESH_CHECK(b[k] == 0);
            memset(b, 0x5A, 700000);
            blocks.push_back(b);
        }
        for (unsigned char *b : blocks) FRESH_CHECK(b[0] == 0x5A && b[699999] == 0x5A);
        // The heap is accessible up to the next 2 MiB boundary.
        char *brk = (char *)mal_sbrk(0);
        char *end = (char *)(((uintptr_t)brk + (2u << 20) - 1) & ~(uintptr_t)((2u << 20) - 1));
        FRESH_CHECK(end == brk || end[-1] == 0);
        if (huge_pages_possible()) FRESH_CHECK(vm_flags_of(blocks[0]).find(" hg") != std::string::npos);
    });
}
