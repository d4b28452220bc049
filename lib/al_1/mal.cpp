// Runtime memory allocator with allocation ids.
//
// Owns the group table, the two static first chunks of the base and own
// groups, the global list of released chunks, the counters, and the heap's
// break. The heap lives in one large address range reserved at first use
// (inaccessible until the break passes over it), so the allocator never
// competes with the C++ runtime's own allocator for the real program break.
//
// Invariants: a group's free area is the tail of its current chunk; the
// free-chunk list is ordered by address with neighbours merged; the last 8
// bytes obtained from the break are never handed out, so an unchanged break
// is always exactly end_of_last_sbrk + 8.
#include "lib/al_1/mal.h"
#include "headers/vse_assert.h"

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "lib/hal/hal.h"

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

// ------------------------------------------------------------ constants

// A best-fit candidate this close to the need ends the search.
static constexpr uint32_t mal_fit_slack = 16;
// How many fitting blocks a best-fit search looks at before it takes the
// best of them.
static constexpr uint32_t mal_fit_candidates = 16;
// How many free blocks it looks at in all.
static constexpr uint32_t mal_fit_walk = 256;
// Free chunks from this size give their pages back to the system.
static constexpr uint32_t mal_release_min = 64 * 1024;
// A block or remainder is split off / kept only when more than this is left.
static constexpr uint32_t mal_split_min = 32;
// A gap left by aligning the break becomes a base-group chunk from this size.
static constexpr uint32_t mal_gap_min = MAL_CHUNK_HEADER + 32;
// Chunks never grow or merge beyond this, so sizes stay in 32 bits.
static constexpr uint64_t mal_chunk_limit = 0xfffffc00u;
// Stack room for compacting a free list without allocating.
static constexpr size_t mal_gc_stack_entries = 5120;
// The group_id written into a block's header when it is freed, so that a
// second free of the same block is recognised as a foreign block.
static constexpr int32_t mal_freed_id = INT32_MIN;

static_assert(MAL_CHUNK_HEADER % 8 == 0 && MAL_BLOCK_HEADER % 8 == 0);

// ------------------------------------------------------------ global state

// The static first chunks: a chunk header, then the usable area starting
// MAL_STATIC_USABLE_OFFSET bytes into the buffer.
struct MalStaticChunk {
    MemoryChunk head;
    char body[MAL_STATIC_CHUNK_SIZE - sizeof(MemoryChunk)];
};
static_assert(sizeof(MalStaticChunk) == MAL_STATIC_CHUNK_SIZE);
static_assert(offsetof(MalStaticChunk, body) == MAL_CHUNK_HEADER);

alignas(16) constinit static MalStaticChunk base_buf_base = {{nullptr, MAL_STATIC_CHUNK_SIZE}, {}};
alignas(16) constinit static MalStaticChunk base_buf_own = {{nullptr, MAL_STATIC_CHUNK_SIZE}, {}};

#define MAL_STATIC_GROUP(buf, nxt)                                               \
    {.id = 0, .parent_id = 0, .free_bytes = MAL_STATIC_USABLE,                   \
     .free_ptr = &buf.body[MAL_STATIC_USABLE_OFFSET - MAL_CHUNK_HEADER],         \
     .string_ptr = nullptr, .string_left = 0, .next = nxt, .chunks = &buf.head, \
     .chunk_size = MAL_FIXED_CHUNK_SIZE, .used_list = nullptr,                   \
     .free_list = nullptr, .free_adds = 0, .in_use_cache = -1}
#define MAL_SPARE_GROUP(nxt)                                                     \
    {.id = 0, .parent_id = 0, .free_bytes = 0, .free_ptr = nullptr,              \
     .string_ptr = nullptr, .string_left = 0, .next = nxt, .chunks = nullptr,   \
     .chunk_size = 0, .used_list = nullptr, .free_list = nullptr,                \
     .free_adds = 0, .in_use_cache = -1}

// Record 0 the base group, record 1 the own group, 2..15 unused records.
constinit MemoryGroup group_tbl[MAL_GROUP_TABLE_SIZE] = {
    MAL_STATIC_GROUP(base_buf_base, &group_tbl[1]),
    MAL_STATIC_GROUP(base_buf_own, nullptr),
    MAL_SPARE_GROUP(&group_tbl[3]),  MAL_SPARE_GROUP(&group_tbl[4]),
    MAL_SPARE_GROUP(&group_tbl[5]),  MAL_SPARE_GROUP(&group_tbl[6]),
    MAL_SPARE_GROUP(&group_tbl[7]),  MAL_SPARE_GROUP(&group_tbl[8]),
    MAL_SPARE_GROUP(&group_tbl[9]),  MAL_SPARE_GROUP(&group_tbl[10]),
    MAL_SPARE_GROUP(&group_tbl[11]), MAL_SPARE_GROUP(&group_tbl[12]),
    MAL_SPARE_GROUP(&group_tbl[13]), MAL_SPARE_GROUP(&group_tbl[14]),
    MAL_SPARE_GROUP(&group_tbl[15]), MAL_SPARE_GROUP(nullptr),
};

constinit MemoryGroup *free_group_list = &group_tbl[2];
constinit MemoryGroup *last_used_group = nullptr;
constinit MemoryChunk *free_block_list = nullptr;
constinit size_t tot_mem_free = 0;
constinit size_t cur_alloc = MAL_INITIAL_ALLOC;
constinit size_t tot_alloc = MAL_INITIAL_ALLOC;
constinit char *end_of_last_sbrk = nullptr;

static MemoryGroup *const mal_base = &group_tbl[0];
static MemoryGroup *const mal_own = &group_tbl[1];

static constinit unsigned mal_id_counter = 0;
static constinit int mal_overleap_off = 1;
static constinit MalDumpHook mal_dump_hook = nullptr;
static char mal_empty_text[1] = {0};

// ------------------------------------------------------------ messages

// Pointers are shown as bare hex digits behind the messages' own "0x".
static unsigned long mal_hex(const void *p) { return (unsigned long)(uintptr_t)p; }
static int mal_k(uint64_t bytes) { return (int)(bytes / 1024); }

static void mal_write_err(const char *text, size_t len) {
    while (len > 0) {
        ssize_t n = write(2, text, len);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        text += n;
        len -= (size_t)n;
    }
}

static void mal_vprint(const char *format, va_list ap) {
    char line[1032];
    int n = vsnprintf(line, sizeof line, format, ap);
    if (n < 0) return;
    mal_write_err(line, std::min((size_t)n, sizeof line - 1));
}

__attribute__((format(printf, 1, 2))) static void mal_print(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    mal_vprint(format, ap);
    va_end(ap);
}

static const char *mal_progname() {
    const char *name = BasePrognameGet();
    return name ? name : "";
}

// Damaged or foreign memory: report, dump and stop.
[[noreturn]] static void mal_corrupt(int line, const void *ptr, long id) {
    mal_print("%s: %d bad mem 0x%lx id %ld in free.\n", al_basename(__FILE__), line,
              mal_hex(ptr), id);
    m_help(7);
    abort();
}

// The break cannot move (or the request cannot be represented): stop.
[[noreturn]] static void mal_no_space(long size, const void *ret) {
    int err = errno;
    mal_print("sbrk errno: %d size %d first_time %d brk_ret 0x%lx\n\r", err, (int)size, 0,
              mal_hex(ret));
    mal_print("sbrk errno: most possible no more space\n\r");
    abort();
}

static void mal_check_request(long len) {
    if (len > MAL_MAX_REQUEST) {
        errno = ENOMEM;
        mal_no_space(len, (void *)-1);
    }
}

// ------------------------------------------------------------ the break

// The heap's address range: [mal_heap_base, mal_heap_limit) is reserved,
// [mal_heap_base, mal_heap_ready) accessible, mal_heap_brk the break.
static constinit char *mal_heap_base = nullptr;
static constinit char *mal_heap_brk = nullptr;
static constinit char *mal_heap_ready = nullptr;
static constinit char *mal_heap_limit = nullptr;
static constexpr size_t mal_heap_step = 1u << 20;  // accessible in 1 MiB steps
static constexpr size_t mal_heap_huge_step = 2u << 20;  // a large page

static constinit bool mal_heap_huge = false;  // mal_prefer_huge_pages was called

// The reservation (all of it: the pages made accessible later inherit the
// advice) is marked for huge pages.
static void mal_heap_advise_huge() {
#ifdef MADV_HUGEPAGE
    if (mal_heap_base) madvise(mal_heap_base, (size_t)(mal_heap_limit - mal_heap_base), MADV_HUGEPAGE);
#endif
}

void mal_prefer_huge_pages(void) {
    if (mal_heap_huge) return;
    mal_heap_huge = true;
    mal_heap_advise_huge();
}

static bool mal_heap_reserve() {
    static const size_t sizes[] = {size_t(64) << 30, size_t(16) << 30, size_t(4) << 30,
                                   size_t(1) << 30, size_t(256) << 20};
    for (size_t size : sizes) {
        void *p = mmap(nullptr, size, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
        if (p == MAP_FAILED) continue;
        mal_heap_base = mal_heap_brk = mal_heap_ready = (char *)p;
        mal_heap_limit = (char *)p + size;
        if (mal_heap_huge) mal_heap_advise_huge();
        return true;
    }
    return false;
}

void *mal_sbrk(intptr_t incr) {
    if (!mal_heap_base && !mal_heap_reserve()) {
        errno = ENOMEM;
        return (void *)-1;
    }
    char *old = mal_heap_brk;
    if (incr == 0) return old;
    if (incr < 0) {
        errno = EINVAL;
        return (void *)-1;
    }
    if ((uintptr_t)incr > (uintptr_t)(mal_heap_limit - old)) {
        errno = ENOMEM;
        return (void *)-1;
    }
    char *want = old + incr;
    if (want > mal_heap_ready) {
        // With huge pages preferred the heap opens in whole large pages
        // (their boundaries are absolute addresses), or none could be used.
        char *new_ready;
        if (mal_heap_huge) {
            uintptr_t end = ((uintptr_t)want + mal_heap_huge_step - 1) / mal_heap_huge_step * mal_heap_huge_step;
            new_ready = (char *)std::min(end, (uintptr_t)mal_heap_limit);
        } else {
            size_t used = (size_t)(want - mal_heap_base);
            size_t ready = (used + mal_heap_step - 1) / mal_heap_step * mal_heap_step;
            new_ready = std::min(mal_heap_base + ready, mal_heap_limit);
        }
        if (mprotect(mal_heap_ready, (size_t)(new_ready - mal_heap_ready),
                     PROT_READ | PROT_WRITE) != 0) {
            errno = ENOMEM;
            return (void *)-1;
        }
        mal_heap_ready = new_ready;
    }
    mal_heap_brk = want;
    return old;
}

static char *mal_sbrk_or_die(long n) {
    void *p = mal_sbrk(n);
    if (p == (void *)-1) mal_no_space(n, p);
    return (char *)p;
}

static bool mal_is_static(const MemoryChunk *c) {
    return c == &base_buf_base.head || c == &base_buf_own.head;
}

// ------------------------------------------------------------ memory known to be zero

// [mal_clean_lo, mal_clean_hi) lies in the uncarved rest of a chunk taken
// fresh from the system and was never handed out, so it still holds the
// zeros the system gave: clearing it again would only touch its pages (the
// first touch of a page is a page fault, most of the cost of a small
// program's start). Carving moves the start up; anything else that writes
// into the range (a free chunk or block laid over it) forgets it.
static constinit char *mal_clean_lo = nullptr;
static constinit char *mal_clean_hi = nullptr;
// What the last carving found already zero of its block: [lo, hi), possibly empty.
static constinit char *mal_carved_clean_lo = nullptr;
static constinit char *mal_carved_clean_hi = nullptr;

static void mal_clean_forget(const char *start, size_t len) {
    if (mal_clean_lo && start < mal_clean_hi && start + len > mal_clean_lo)
        mal_clean_lo = mal_clean_hi = nullptr;
}

// Records the carving of [p, p + n): which part of it is known zero, and
// that none of it is any longer.
static void mal_clean_carve(char *p, long n) {
    char *end = p + n;
    mal_carved_clean_lo = mal_carved_clean_hi = p;
    if (!mal_clean_lo || p >= mal_clean_hi || end <= mal_clean_lo) return;
    mal_carved_clean_lo = std::max(p, mal_clean_lo);
    mal_carved_clean_hi = std::min(end, mal_clean_hi);
    if (end >= mal_clean_hi) mal_clean_lo = mal_clean_hi = nullptr;
    else mal_clean_lo = std::max(mal_clean_lo, end);
}

// Clears the block just carved at [p, p + n), skipping what is known zero.
static void mal_zero_carved(char *p, size_t n) {
    char *lo = std::max(mal_carved_clean_lo, p), *hi = std::min(mal_carved_clean_hi, p + n);
    if (lo >= hi) {
        memset(p, 0, n);
        return;
    }
    memset(p, 0, (size_t)(lo - p));
    memset(hi, 0, (size_t)(p + n - hi));
}

// ------------------------------------------------------------ lists

static void mal_list_push(MemoryBlockHeader **list, MemoryBlockHeader *h) {
    h->prev = nullptr;
    h->next = *list;
    if (*list) (*list)->prev = h;
    *list = h;
}

static void mal_list_unlink(MemoryBlockHeader **list, MemoryBlockHeader *h) {
    if (h->prev)
        h->prev->next = h->next;
    else
        *list = h->next;
    if (h->next) h->next->prev = h->prev;
}

static void mal_count_free_add(MemoryGroup *g) {
    if (g->free_adds < UINT16_MAX) g->free_adds++;
}

// Puts [start, start + size) on the group's free list as a block.
static void mal_add_free_block(MemoryGroup *g, char *start, uint32_t size) {
    mal_clean_forget(start, size);
    auto *h = (MemoryBlockHeader *)start;
    h->group_id = mal_freed_id;
    h->size = size;
    mal_list_push(&g->free_list, h);
    g->free_max = std::max(g->free_max, size);
    mal_count_free_add(g);
}

// A remainder the group gives up (old free area, old string area): kept as
// a free block when, after aligning its start, more than 32 bytes remain.
static void mal_retire_area(MemoryGroup *g, char *start, size_t len) {
    if (!start) return;
    char *aligned = (char *)(((uintptr_t)start + 7) & ~(uintptr_t)7);
    size_t skip = (size_t)(aligned - start);
    if (len <= skip) return;
    len = (len - skip) & ~(size_t)7;
    if (len > mal_split_min) mal_add_free_block(g, aligned, (uint32_t)len);
}

// ------------------------------------------------------------ memory from the system

void mal_page_align(void) {
    char *brk = mal_sbrk_or_die(0);
    if ((uintptr_t)brk % 8) mal_sbrk_or_die(8 - (long)((uintptr_t)brk % 8));
    char *p = mal_sbrk_or_die(8);
    if ((uintptr_t)p % 4096 == 0) {
        end_of_last_sbrk = p;
        return;
    }
    long gap = 4096 - (long)((uintptr_t)p % 4096);
    char *q = mal_sbrk_or_die(gap);
    if (q != p + 8) {
        end_of_last_sbrk = nullptr;
        return;
    }
    if ((uint32_t)gap >= mal_gap_min) {
        auto *c = (MemoryChunk *)p;
        c->size = (uint32_t)gap;
        // Second chunk, so the base group's current chunk stays current.
        if (mal_base->chunks) {
            c->next = mal_base->chunks->next;
            mal_base->chunks->next = c;
        } else {
            c->next = nullptr;
            mal_base->chunks = c;
        }
        uint32_t usable = (uint32_t)gap - MAL_CHUNK_HEADER;
        if (usable > mal_split_min) mal_add_free_block(mal_base, p + MAL_CHUNK_HEADER, usable);
    }
    end_of_last_sbrk = p + gap;
}

void *mal_own_sbrk(long n) {
    char *brk = mal_sbrk_or_die(0);
    bool unmoved = end_of_last_sbrk && brk == end_of_last_sbrk + 8;
    if (n == 0) return unmoved ? end_of_last_sbrk : brk;
    if (!unmoved) mal_page_align();
    char *p = (char *)mal_sbrk(n);
    if (p == (char *)-1) mal_no_space(n, p);
    if (end_of_last_sbrk && p == end_of_last_sbrk + 8) {
        char *region = end_of_last_sbrk;
        end_of_last_sbrk += n;
        return region;
    }
    end_of_last_sbrk = nullptr;
    return p;
}

// ------------------------------------------------------------ global free chunks

// The whole pages of a free chunk behind its header: given back to the
// system, which hands them out again as zero pages. A VM whose processes end
// thus holds no more memory than its live processes need, and a new process
// that takes the chunk finds it clean and does not touch the pages it does
// not use (its evaluation stack and string area are cleared, not written).
static constexpr uintptr_t mal_page = 4096;
static char *mal_page_up(const char *p) { return (char *)(((uintptr_t)p + mal_page - 1) & ~(mal_page - 1)); }
static char *mal_page_down(const char *p) { return (char *)((uintptr_t)p & ~(mal_page - 1)); }

static void mal_release_pages(MemoryChunk *chunk) {
    char *lo = mal_page_up((char *)chunk + MAL_CHUNK_HEADER), *hi = mal_page_down((char *)chunk + chunk->size);
    chunk->clean = hi > lo && madvise(lo, (size_t)(hi - lo), MADV_DONTNEED) == 0 ? 1 : 0;
}

// A clean chunk taken from the free-chunk list (or a part of one): its zero
// pages become the known-clean area, so that clearing carved blocks skips
// them.
static void mal_clean_taken(MemoryChunk *chunk) {
    if (!chunk->clean) return;
    char *lo = mal_page_up((char *)chunk + MAL_CHUNK_HEADER), *hi = mal_page_down((char *)chunk + chunk->size);
    chunk->clean = 0;
    if (hi > lo) mal_clean_lo = lo, mal_clean_hi = hi;
}

// Chunks of the free-chunk list where the last freed chunks went: an ending
// process gives back its groups' chunks one region after another, mostly in
// rising address order within each, and the walk for the next chunk starts
// at the highest of these below it instead of at the list's head (thousands
// of processes ending one after another would otherwise walk an ever longer
// list each). Only chunks on the list are kept here.
static constexpr int mal_hint_count = 8;
static MemoryChunk *mal_free_hints[mal_hint_count] = {};
static int mal_hint_slot = 0;

static void mal_forget_hint(const MemoryChunk *c) {
    for (MemoryChunk *&h : mal_free_hints)
        if (h == c) h = nullptr;
}

static void mal_remember_hint(MemoryChunk *c) {
    for (MemoryChunk *h : mal_free_hints)
        if (h == c) return;
    mal_free_hints[mal_hint_slot] = c;
    mal_hint_slot = (mal_hint_slot + 1) % mal_hint_count;
}

void mal_free_block(MemoryChunk *chunk) {
    mal_clean_forget((const char *)chunk, chunk->size);
    tot_mem_free += chunk->size;
    MemoryChunk **link = &free_block_list;
    MemoryChunk *prev = nullptr;
    for (MemoryChunk *h : mal_free_hints)
        if (h && h < chunk && (!prev || h > prev)) prev = h;
    if (prev) link = &prev->next;
    while (*link && *link < chunk) {
        prev = *link;
        link = &(*link)->next;
    }
    MemoryChunk *next = *link;
    if (prev && (char *)prev + prev->size == (char *)chunk &&
        (uint64_t)prev->size + chunk->size <= mal_chunk_limit) {
        prev->size += chunk->size;
        chunk = prev;
    } else {
        chunk->next = next;
        *link = chunk;
    }
    if (next && (char *)chunk + chunk->size == (char *)next &&
        (uint64_t)chunk->size + next->size <= mal_chunk_limit) {
        chunk->size += next->size;
        chunk->next = next->next;
        mal_forget_hint(next);
    }
    // Large chunks only: a small one is taken again soon and would cost a
    // system call each way.
    if (chunk->size >= mal_release_min) mal_release_pages(chunk);
    else chunk->clean = 0;
    mal_remember_hint(chunk);
}

// Takes `take` bytes from the front of *link's chunk (the whole chunk when
// take equals its size); the rest stays on the list as a chunk of its own.
static MemoryChunk *mal_split_free_chunk(MemoryChunk **link, uint32_t take) {
    MemoryChunk *c = *link;
    // The chunk leaves the list or gives its place to its rest.
    mal_forget_hint(c);
    if (take >= c->size) {
        *link = c->next;
    } else {
        // The rest's header falls into a page of its own or into the tail
        // page of the part taken: neither is a whole page behind a header,
        // so both parts keep what they knew about their pages.
        auto *rest = (MemoryChunk *)((char *)c + take);
        rest->next = c->next;
        rest->size = c->size - take;
        rest->clean = c->clean;
        *link = rest;
        c->size = take;
    }
    tot_mem_free -= c->size;
    return c;
}

// ------------------------------------------------------------ carving

// Step 2 of carving: the current chunk grows into a free chunk that begins
// exactly where the free area ends.
static bool mal_grow_into_free_chunk(MemoryGroup *g, long n) {
    if (!g->free_ptr || !g->chunks) return false;
    char *end = g->free_ptr + g->free_bytes;
    for (MemoryChunk **link = &free_block_list; *link; link = &(*link)->next) {
        MemoryChunk *c = *link;
        if ((char *)c > end) return false;
        if ((char *)c != end) continue;
        if ((uint64_t)g->free_bytes + c->size < (uint64_t)n) return false;
        uint64_t take = (((uint64_t)n - g->free_bytes) & ~uint64_t(1023)) + 1024;
        if (take >= c->size || c->size - take < 1024) take = c->size;
        if ((uint64_t)g->chunks->size + take > mal_chunk_limit) return false;
        const bool clean = c->clean;
        mal_split_free_chunk(link, (uint32_t)take);
        g->chunks->size += (uint32_t)take;
        g->free_bytes += (uint32_t)take;
        // The zero pages of the part taken become the known-clean area when
        // they are more than what is left of the one known so far.
        if (clean) {
            char *lo = mal_page_up(end + MAL_CHUNK_HEADER), *hi = mal_page_down(end + take);
            if (hi > lo && (!mal_clean_lo || hi - lo > mal_clean_hi - mal_clean_lo)) mal_clean_lo = lo, mal_clean_hi = hi;
        }
        return true;
    }
    return false;
}

// Step 3 of carving: a new chunk from the free-chunk list or the system.
static void mal_new_chunk(MemoryGroup *g, long n) {
    uint64_t size = (uint64_t)g->chunk_size;
    if ((uint64_t)n + MAL_CHUNK_HEADER > size)
        size = (((uint64_t)n + MAL_CHUNK_HEADER) & ~uint64_t(1023)) + 1024;
    MemoryChunk *chunk = nullptr;
    for (MemoryChunk **link = &free_block_list; *link; link = &(*link)->next) {
        if ((*link)->size < size) continue;
        uint32_t take = (*link)->size - size >= 1024 ? (uint32_t)size : (*link)->size;
        chunk = mal_split_free_chunk(link, take);
        break;
    }
    if (chunk) mal_clean_taken(chunk);
    if (!chunk) {
        char *mem = (char *)mal_own_sbrk((long)size);
        cur_alloc += size;
        if (cur_alloc > tot_alloc) tot_alloc = cur_alloc;
        if (g->free_ptr && g->chunks && mem == g->free_ptr + g->free_bytes &&
            (uint64_t)g->chunks->size + size <= mal_chunk_limit) {
            g->chunks->size += (uint32_t)size;
            g->free_bytes += (uint32_t)size;
            if (mal_clean_lo && mal_clean_hi == mem) mal_clean_hi = mem + size;
            else mal_clean_lo = mem, mal_clean_hi = mem + size;
            return;
        }
        chunk = (MemoryChunk *)mem;
        chunk->size = (uint32_t)size;
        mal_clean_lo = mem + MAL_CHUNK_HEADER;
        mal_clean_hi = mem + size;
    }
    mal_retire_area(g, g->free_ptr, g->free_bytes);
    chunk->next = g->chunks;
    g->chunks = chunk;
    g->free_ptr = (char *)chunk + MAL_CHUNK_HEADER;
    g->free_bytes = chunk->size - MAL_CHUNK_HEADER;
}

char *mal_inc_space(MemoryGroup *g, long n) {
    if (n < 0) {
        mal_print("allocate negative\n\r");
        abort();
    }
    if (!g->free_ptr || g->free_bytes < (uint64_t)n) {
        mal_check_request(n);
        if (!mal_grow_into_free_chunk(g, n)) mal_new_chunk(g, n);
    }
    char *p = g->free_ptr;
    g->free_ptr += n;
    g->free_bytes -= (uint32_t)n;
    mal_clean_carve(p, n);
    return p;
}

// ------------------------------------------------------------ groups

static int mal_round_chunk_size(int size) {
    if (size == 0) return MAL_DEFAULT_CHUNK_SIZE;
    long s = std::min<long>(size, MAL_MAX_REQUEST);
    return (int)((s + 1023) & ~1023L);
}

// The groups by id: a VM holds one group per 4GL process, and each
// allocation, free and new id asks for a group; walking the chain of all
// groups would make every one of them cost as much as there are processes.
static constexpr unsigned mal_index_buckets = 4096;
static constinit MemoryGroup *mal_group_index[mal_index_buckets] = {};

static unsigned mal_index_bucket(int id) { return (unsigned)id % mal_index_buckets; }

static void mal_index_add(MemoryGroup *g) {
    MemoryGroup *&head = mal_group_index[mal_index_bucket(g->id)];
    g->index_next = head;
    head = g;
}

static void mal_index_remove(MemoryGroup *g) {
    for (MemoryGroup **link = &mal_group_index[mal_index_bucket(g->id)]; *link; link = &(*link)->index_next) {
        if (*link == g) {
            *link = g->index_next;
            break;
        }
    }
    g->index_next = nullptr;
}

// A reserved group by id, without touching the lookup cache.
static MemoryGroup *mal_find_reserved(int id, MemoryGroup **before = nullptr) {
    for (MemoryGroup *g = mal_group_index[mal_index_bucket(id)]; g; g = g->index_next) {
        if (g->id != id) continue;
        if (before) *before = g->list_prev ? g->list_prev : mal_own;
        return g;
    }
    return nullptr;
}

MemoryGroup *mal_get_group(int id) {
    if (id == 0) return mal_own;
    if (last_used_group && last_used_group->id == id) return last_used_group;
    MemoryGroup *g = mal_find_reserved(id);
    if (g) last_used_group = g;
    return g;
}

// The group a block header names; null when it names none.
static MemoryGroup *mal_header_group(const MemoryBlockHeader *h) {
    if (h->group_id == mal_freed_id) return nullptr;
    return mal_get_group(h->group_id);
}

int mal_reserve_id(int id, int chunk_size) {
    if (chunk_size < 0 || id == mal_freed_id) return 0;
    if (id == 0) {
        do {
            ++mal_id_counter;
        } while ((int)mal_id_counter == 0 || (int)mal_id_counter == mal_freed_id ||
                 mal_find_reserved((int)mal_id_counter));
        id = (int)mal_id_counter;
    } else if (mal_find_reserved(id)) {
        return 0;
    }
    MemoryGroup *g = free_group_list;
    if (g)
        free_group_list = g->next;
    else
        g = (MemoryGroup *)mal_allocater(sizeof(MemoryGroup), MAL_FLAG_BASE | MAL_FLAG_ZERO, 0);
    *g = MemoryGroup{};
    g->id = id;
    g->chunk_size = mal_round_chunk_size(chunk_size);
    g->in_use_cache = -1;
    g->next = mal_own->next;
    g->list_prev = mal_own;
    if (g->next) g->next->list_prev = g;
    mal_own->next = g;
    mal_index_add(g);
    last_used_group = g;
    return id;
}

int mal_free_id(int id) {
    if (id == 0) return -1;
    MemoryGroup *prev = nullptr;
    MemoryGroup *g = mal_find_reserved(id, &prev);
    if (!g) return -1;
    if (mal_own->free_adds > mal_own->gc_wait) _mal_collect_garbage(mal_own);
    prev->next = g->next;
    if (g->next) g->next->list_prev = prev;
    mal_index_remove(g);
    // The group's chunks, newest first, go back in rising address order, so
    // that each one's place on the free-chunk list is found from the one
    // before it.
    MemoryChunk *rising = nullptr;
    for (MemoryChunk *c = g->chunks; c;) {
        MemoryChunk *next = c->next;
        MemoryChunk **link = &rising;
        while (*link && *link < c) link = &(*link)->next;
        c->next = *link;
        *link = c;
        c = next;
    }
    for (MemoryChunk *c = rising; c;) {
        MemoryChunk *next = c->next;
        mal_free_block(c);
        c = next;
    }
    if (last_used_group == g) last_used_group = mal_own->next;
    *g = MemoryGroup{};
    g->in_use_cache = -1;
    g->next = free_group_list;
    free_group_list = g;
    return 0;
}

int mal_reset_id(int id) {
    if (id == 0) return -1;
    MemoryGroup *g = mal_find_reserved(id);
    if (!g) return -1;
    MemoryChunk *oldest = nullptr;
    for (MemoryChunk *c = g->chunks; c;) {
        MemoryChunk *next = c->next;
        if (next)
            mal_free_block(c);
        else
            oldest = c;
        c = next;
    }
    g->chunks = oldest;
    if (oldest) {
        oldest->next = nullptr;
        g->free_ptr = (char *)oldest + MAL_CHUNK_HEADER;
        g->free_bytes = oldest->size - MAL_CHUNK_HEADER;
    } else {
        g->free_ptr = nullptr;
        g->free_bytes = 0;
    }
    g->used_list = g->free_list = nullptr;
    g->free_max = 0;
    g->string_ptr = nullptr;
    g->string_left = 0;
    g->free_adds = 0;
    g->in_use_cache = -1;
    return 0;
}

int mal_change_block_size_of_id(int id, int size) {
    MemoryGroup *g = mal_get_group(id);
    if (!g || size < 0) return -1;
    g->chunk_size = mal_round_chunk_size(size);
    return 0;
}

int mal_inherit_id(int id, int parent) {
    MemoryGroup *g = mal_get_group(id);
    if (!g || !mal_get_group(parent)) return -1;
    g->parent_id = parent;
    return 0;
}

// ------------------------------------------------------------ compaction

void _mal_collect_garbage(MemoryGroup *g) {
    if (!g || g->free_adds == 0) return;
    g->free_adds = 0;
    size_t count = 0;
    for (MemoryBlockHeader *h = g->free_list; h; h = h->next) count++;

    MemoryBlockHeader *on_stack[mal_gc_stack_entries];
    MemoryBlockHeader **blocks = on_stack;
    size_t room = mal_gc_stack_entries;
    void *temp = nullptr;
    if (count > mal_gc_stack_entries) {
        // The temporary block may come from this very list (and split it),
        // so the list is counted again below; the spare bytes cover a split.
        long bytes = (long)(sizeof(MemoryBlockHeader *) * count + 32);
        temp = mal_allocater(bytes, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
        blocks = (MemoryBlockHeader **)temp;
        room = (size_t)bytes / sizeof(MemoryBlockHeader *);
    }
    count = 0;
    for (MemoryBlockHeader *h = g->free_list; h && count < room; h = h->next) blocks[count++] = h;
    std::sort(blocks, blocks + count);

    MemoryBlockHeader *head = nullptr;
    for (size_t i = count; i-- > 0;) {
        MemoryBlockHeader *b = blocks[i];
        char *end = (char *)b + b->size;
        if (g->free_ptr && end == g->free_ptr) {
            g->free_ptr = (char *)b;
            g->free_bytes += b->size;
            continue;
        }
        if (head && end == (char *)head) {
            b->size += head->size;
            b->next = head->next;
            if (b->next) b->next->prev = b;
            b->prev = nullptr;
            head = b;
            continue;
        }
        b->prev = nullptr;
        b->next = head;
        if (head) head->prev = b;
        head = b;
    }
    g->free_list = head;
    // The next compaction waits until half as many blocks as the list now
    // holds have been freed: a list that stays fragmented (blocks of other
    // owners between its free ones) is then sorted now and then, not at
    // every allocation and every group's end.
    size_t left = 0;
    g->free_max = 0;
    for (MemoryBlockHeader *h = g->free_list; h; h = h->next) {
        left++;
        g->free_max = std::max(g->free_max, h->size);
    }
    g->gc_wait = (uint16_t)std::min<size_t>(UINT16_MAX, std::max<size_t>(5, left / 2));
    if (temp) mal_free(temp);
}

void mal_collect_garbage(void) { _mal_collect_garbage(mal_own); }

// ------------------------------------------------------------ blocks

static MemoryGroup *mal_pick_group(int flags, int id, MemoryGroup *group) {
    if (flags & MAL_FLAG_BASE) return mal_base;
    if (flags & MAL_FLAG_OWN) return mal_own;
    if (flags & MAL_FLAG_ID) return mal_get_group(id);
    if (flags & MAL_FLAG_GROUP) return group;
    return nullptr;
}

// Best fit on the group's free list, compacting it once when it is long and
// fragmented.
static MemoryBlockHeader *mal_best_fit(MemoryGroup *g, uint32_t need) {
    for (int pass = 0;; ++pass) {
        // No block can fit, and no compaction is due: the list is not walked
        // (a long fragmented list would be walked at every such request).
        const bool compaction_due = g->free_adds > std::max<uint16_t>(5, g->gc_wait);
        if (need > g->free_max && (pass > 0 || !compaction_due)) return nullptr;
        MemoryBlockHeader *best = nullptr;
        uint64_t seen = 0;
        uint32_t largest = 0, fitting = 0, visited = 0;
        bool whole = true;
        for (MemoryBlockHeader *h = g->free_list; h; h = h->next) {
            // The best of the first few blocks that fit, among the first
            // blocks of the list: a long list (the fragments between the
            // blocks of many owners) is not walked to its end at every
            // request; the rest is found again after a compaction.
            if (++visited > mal_fit_walk) {
                whole = false;
                break;
            }
            seen += h->size;
            largest = std::max(largest, h->size);
            if (h->size < need) continue;
            if (++fitting > mal_fit_candidates) {
                whole = false;
                break;
            }
            if (best && h->size >= best->size) continue;
            best = h;
            if (h->size <= need + mal_fit_slack) return h;
        }
        if (whole) g->free_max = largest;   // the whole list was seen
        if (pass > 0 || !compaction_due || seen <= (uint64_t)need + (uint64_t)g->chunk_size)
            return best;
        _mal_collect_garbage(g);
    }
}

static void *mal_alloc_freeable(MemoryGroup *g, long len, int flags) {
    if (len < 0) return nullptr;
    mal_check_request(len);
    uint32_t need = (uint32_t)((len + 7) & ~7L) + MAL_BLOCK_HEADER;
    g->in_use_cache = -1;
    MemoryBlockHeader *h = mal_best_fit(g, need);
    if (h) {
        mal_list_unlink(&g->free_list, h);
        if (h->size > need + mal_split_min) {
            mal_add_free_block(g, (char *)h + need, h->size - need);
            h->size = need;
        }
        if (flags & MAL_FLAG_ZERO) memset(h + 1, 0, h->size - MAL_BLOCK_HEADER);
    } else {
        h = (MemoryBlockHeader *)mal_inc_space(g, need);
        h->size = need;
        if (flags & MAL_FLAG_ZERO) mal_zero_carved((char *)(h + 1), need - MAL_BLOCK_HEADER);
    }
    h->group_id = g->id;
    mal_list_push(&g->used_list, h);
    return h + 1;
}

void *mal_allocater(long len, int flags, int id, MemoryGroup *group) {
    MemoryGroup *g = mal_pick_group(flags, id, group);
    if (!g) return nullptr;
    if (flags & MAL_FLAG_HEADER) return mal_alloc_freeable(g, len, flags);
    if (len <= 0) return nullptr;
    mal_check_request(len);
    long n = (len + 7) & ~7L;
    char *p = mal_inc_space(g, n);
    VSE_ASSERT((uintptr_t)p % 8 == 0);
    g->in_use_cache = -1;
    if (flags & MAL_FLAG_ZERO) mal_zero_carved(p, (size_t)n);
    return p;
}

// The header of a block handed back by a caller, checked; its group.
static MemoryBlockHeader *mal_checked_header(void *ptr, int line, MemoryGroup **group) {
    if ((uintptr_t)ptr % 8) mal_corrupt(line, ptr, 0);
    auto *h = (MemoryBlockHeader *)ptr - 1;
    MemoryGroup *g = mal_header_group(h);
    if (!g || h->size < MAL_BLOCK_HEADER || h->size % 8) mal_corrupt(line, ptr, h->group_id);
    *group = g;
    return h;
}

void mal_free(void *ptr) {
    if (!ptr) return;
    MemoryGroup *g;
    MemoryBlockHeader *h = mal_checked_header(ptr, __LINE__, &g);
    if (h->next && h->next->prev != h) mal_corrupt(__LINE__, ptr, h->group_id);
    if (h->prev ? h->prev->next != h : g->used_list != h) mal_corrupt(__LINE__, ptr, h->group_id);
    mal_list_unlink(&g->used_list, h);
    h->group_id = mal_freed_id;
    g->in_use_cache = -1;

    if ((char *)h + h->size == g->free_ptr) {
        g->free_ptr = (char *)h;
        g->free_bytes += h->size;
        MemoryChunk *c = g->chunks;
        if (c && !mal_is_static(c) && g->free_bytes >= (uint32_t)g->chunk_size - MAL_CHUNK_HEADER &&
            g->free_ptr == (char *)c + MAL_CHUNK_HEADER &&
            g->free_ptr + g->free_bytes == (char *)c + c->size) {
            g->chunks = c->next;
            g->free_ptr = nullptr;
            g->free_bytes = 0;
            mal_free_block(c);
        }
        return;
    }

    MemoryBlockHeader *old = g->free_list;
    mal_count_free_add(g);
    if (old && (char *)old + old->size == (char *)h) {
        old->size += h->size;
        g->free_max = std::max(g->free_max, old->size);
        return;
    }
    if (old && (char *)h + h->size == (char *)old) {
        mal_list_unlink(&g->free_list, old);
        h->size += old->size;
    }
    mal_list_push(&g->free_list, h);
    g->free_max = std::max(g->free_max, h->size);
}

void *mal_realloc(void *ptr, long len) {
    if (!ptr) return mal_allocater(len, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0);
    MemoryGroup *g;
    MemoryBlockHeader *h = mal_checked_header(ptr, __LINE__, &g);
    if (len < 0) return nullptr;
    mal_check_request(len);
    long rounded = (len + 7) & ~7L;
    uint32_t need = (uint32_t)rounded + MAL_BLOCK_HEADER;
    g->in_use_cache = -1;
    if (h->size < need) {
        void *grown = mal_allocater(rounded, MAL_FLAG_GROUP | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0, g);
        memcpy(grown, ptr, h->size - MAL_BLOCK_HEADER);
        mal_free(ptr);
        return grown;
    }
    if (h->size > need + mal_split_min) {
        mal_add_free_block(g, (char *)h + need, h->size - need);
        h->size = need;
    }
    return ptr;
}

// ------------------------------------------------------------ texts

char *mal_strsave(const char *text, int flags, int id) {
    if (!text) text = "";
    MemoryGroup *g = nullptr;
    if (flags & MAL_FLAG_ID)
        g = mal_get_group(id);
    else if (flags & MAL_FLAG_OWN)
        g = mal_own;
    else if (flags & MAL_FLAG_BASE)
        g = mal_base;
    if (!g) return mal_empty_text;
    size_t n = strlen(text) + 1;
    bool freeable = (flags & MAL_FLAG_HEADER) && !(flags & MAL_FLAG_BASE);
    if (n == 1 && !freeable) return mal_empty_text;
    mal_check_request((long)n);
    // The base group is permanent: its texts never carry a header.
    if (freeable && g != mal_base) {
        char *copy = (char *)mal_allocater((long)n, MAL_FLAG_GROUP | MAL_FLAG_HEADER, 0, g);
        memcpy(copy, text, n);
        return copy;
    }

    char *area = g->string_ptr;
    size_t left = g->string_left;
    if (left < n) {
        size_t piece = (n & ~size_t(255)) + 256;
        char *p = mal_inc_space(g, (long)piece);
        if (area && p == area + left) {
            left += piece;
        } else {
            mal_retire_area(g, area, left);
            area = p;
            left = piece;
        }
    }
    memcpy(area, text, n);
    char *copy = area;
    // The record keeps at most 65535 bytes of area; a longer rest is given up.
    g->string_ptr = area + n;
    g->string_left = (uint16_t)std::min<size_t>(left - n, UINT16_MAX);
    g->in_use_cache = -1;
    return copy;
}

void *mal_memsave(const void *src, long len, int flags, int id) {
    if (len <= 0) return nullptr;
    void *copy = mal_allocater(len, flags & ~MAL_FLAG_GROUP, id);
    if (copy) memcpy(copy, src, (size_t)len);
    return copy;
}

char *new_char_string(const char *text) { return mal_strsave(text, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0); }

unsigned char *new_uchar_string(const unsigned char *text) {
    return (unsigned char *)mal_strsave((const char *)text, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
}

// ------------------------------------------------------------ entry pools

static int mal_pool_next(const EntryPool *pool, const unsigned char *rec) {
    return pool->count <= 255 ? rec[0] : (rec[0] << 8) | rec[1];
}

static void mal_pool_set_next(const EntryPool *pool, unsigned char *rec, int next) {
    if (pool->count <= 255) {
        rec[0] = (unsigned char)next;
    } else {
        rec[0] = (unsigned char)(next >> 8);
        rec[1] = (unsigned char)next;
    }
}

static unsigned char *mal_pool_record(const EntryPool *pool, int index) {
    return (unsigned char *)pool->entries + (size_t)(index - 1) * (size_t)pool->entry_size;
}

static void mal_pool_build(EntryPool *pool) {
    if (pool->count < 0 || pool->count > 65535 || (pool->count > 0 && pool->entry_size < 1) ||
        (pool->count > 255 && pool->entry_size < 2))
        mal_corrupt(__LINE__, pool, pool->owner_id);
    for (int i = 1; i <= pool->count; ++i)
        mal_pool_set_next(pool, mal_pool_record(pool, i), i < pool->count ? i + 1 : 0);
    pool->first_free = pool->count > 0 ? 1 : 0;
}

EntryPool *mal_create_entry(int count, int entry_size, int id) {
    if (count < 0 || count > 65535 || entry_size < 0) return nullptr;
    long bytes = (long)sizeof(EntryPool) + (long)count * entry_size;
    auto *pool = (EntryPool *)mal_allocater(bytes, MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, id);
    if (!pool) return nullptr;
    pool->entries = pool + 1;
    pool->count = count;
    pool->entry_size = entry_size;
    pool->first_free = -1;
    pool->owner_id = id;
    return pool;
}

void *mal_new_entry(EntryPool *pool) {
    if (!pool) return nullptr;
    if (pool->first_free == -1) mal_pool_build(pool);
    if (pool->first_free > 0) {
        unsigned char *rec = mal_pool_record(pool, pool->first_free);
        int next = mal_pool_next(pool, rec);
        if (next > pool->count) mal_corrupt(__LINE__, rec, pool->owner_id);
        pool->first_free = next;
        memset(rec, 0, (size_t)pool->entry_size);
        return rec;
    }
    if (pool->owner_id == -1) return mal_allocater(pool->entry_size, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0);
    if (pool->owner_id == 0) return mal_allocater(pool->entry_size, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0);
    return mal_allocater(pool->entry_size, MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, pool->owner_id);
}

int mal_free_entry(EntryPool *pool, void *record) {
    if (!pool) return -1;
    auto *rec = (unsigned char *)record;
    auto *first = (unsigned char *)pool->entries;
    size_t span = pool->count > 0 && pool->entry_size > 0
                      ? (size_t)pool->count * (size_t)pool->entry_size
                      : 0;
    if (rec && rec >= first && rec < first + span) {
        size_t offset = (size_t)(rec - first);
        if (offset % (size_t)pool->entry_size) mal_corrupt(__LINE__, rec, pool->owner_id);
        if (pool->first_free == -1) return 0;  // no record was handed out yet
        mal_pool_set_next(pool, rec, pool->first_free);
        pool->first_free = (int)(offset / (size_t)pool->entry_size) + 1;
        return 0;
    }
    if (pool->owner_id == -1) return -1;
    mal_free(record);
    return 0;
}

// ------------------------------------------------------------ statistics

long malloc_totals(int id) {
    MemoryGroup *g = mal_get_group(id);
    if (!g) return -1;
    long total = 0;
    for (MemoryChunk *c = g->chunks; c; c = c->next) total += c->size;
    total -= g->free_bytes;
    for (MemoryBlockHeader *h = g->free_list; h; h = h->next) total -= h->size;
    g->in_use_cache = (int32_t)std::min<long>(total, INT32_MAX);
    return total;
}

static bool mal_within(const char *p, const void *start, size_t len) {
    return p >= (const char *)start && p < (const char *)start + len;
}

int mal_mem_info(const void *ptr, long *size, int *id) {
    const char *p = (const char *)ptr;
    for (MemoryGroup *g = mal_base; g; g = g->next) {
        for (MemoryChunk *c = g->chunks; c; c = c->next) {
            if (!mal_within(p, c, c->size)) continue;
            for (MemoryBlockHeader *h = g->used_list; h; h = h->next) {
                if ((const char *)(h + 1) != p) continue;
                if (size) *size = (long)(h->size - MAL_BLOCK_HEADER);
                if (id) *id = g->id;
                return 1;
            }
            if (g->free_ptr && mal_within(p, g->free_ptr, g->free_bytes)) return 3;
            if (g->string_ptr && mal_within(p, g->string_ptr, g->string_left)) return 3;
            for (MemoryBlockHeader *h = g->free_list; h; h = h->next)
                if (mal_within(p, h, h->size)) return 3;
            if (id) *id = g->id;
            return 2;
        }
    }
    return 3;
}

// ------------------------------------------------------------ dump

// One line of the dump: built in a 1032-byte buffer, then written to
// standard error and handed to the hook.
namespace {
struct MalDumpLine {
    char text[1032];
    size_t len = 0;

    __attribute__((format(printf, 2, 3))) void add(const char *format, ...) {
        if (len >= sizeof text - 1) return;
        va_list ap;
        va_start(ap, format);
        int n = vsnprintf(text + len, sizeof text - len, format, ap);
        va_end(ap);
        if (n > 0) len = std::min(len + (size_t)n, sizeof text - 1);
    }
    void emit() {
        text[len] = 0;
        mal_write_err(text, len);
        if (mal_dump_hook) mal_dump_hook(text);
        len = 0;
    }
};
}  // namespace

#define MAL_DUMP(...)            \
    do {                         \
        MalDumpLine line_;       \
        line_.add(__VA_ARGS__);  \
        line_.emit();            \
    } while (0)

static void mal_dump_chunks() {
    if (free_block_list) {
        MAL_DUMP("free blocks:\n");
        uint64_t sum = 0;
        for (MemoryChunk *c = free_block_list; c; c = c->next) {
            sum += c->size;
            MAL_DUMP("     (0x%lx-0x%lx:%dK) next (0x%lx) sum %dK\n", mal_hex(c),
                     mal_hex((char *)c + c->size), mal_k(c->size), mal_hex(c->next), mal_k(sum));
        }
    }
    MAL_DUMP("used blocks:\n");
    uint64_t tot = 0;
    for (MemoryGroup *g = mal_base; g; g = g->next) {
        uint64_t sum = 0;
        for (MemoryChunk *c = g->chunks; c; c = c->next) {
            sum += c->size;
            tot += c->size;
            MAL_DUMP("%6d (0x%lx-0x%lx:%dK) next (0x%lx) sum %dK tot %dK\n", g->id, mal_hex(c),
                     mal_hex((char *)c + c->size), mal_k(c->size), mal_hex(c->next), mal_k(sum),
                     mal_k(tot));
        }
    }
}

static void mal_dump_block(const char *kind, const MemoryBlockHeader *h) {
    MAL_DUMP("%s(0x%lx-0x%lx:%d:%dK) adrs (0x%lx) next (0x%lx) prev (0x%lx)\n", kind, mal_hex(h),
             mal_hex((const char *)h + h->size), (int)h->size, mal_k(h->size), mal_hex(h + 1),
             mal_hex(h->next), mal_hex(h->prev));
}

static uint64_t mal_list_bytes(const MemoryBlockHeader *h) {
    uint64_t sum = 0;
    for (; h; h = h->next) sum += h->size;
    return sum;
}

static void mal_dump_group(const MemoryGroup *g, int flags) {
    MalDumpLine line;
    line.add("Details of group %d (%dK): ", g->id, mal_k((uint64_t)g->chunk_size));
    if (flags & 2) {
        uint64_t free_sum = mal_list_bytes(g->free_list);
        line.add("free_list (0x%lx:%d:%dK) free_base (0x%lx:%d:%dK) ", mal_hex(g->free_list),
                 (int)free_sum, mal_k(free_sum), mal_hex(g->free_ptr), (int)g->free_bytes,
                 mal_k(g->free_bytes));
    }
    if (flags & 4) {
        uint64_t used_sum = mal_list_bytes(g->used_list);
        line.add("used_list (0x%lx:%d:%dK)", mal_hex(g->used_list), (int)used_sum, mal_k(used_sum));
    }
    line.add("\n");
    line.emit();
    if (flags & 2)
        for (const MemoryBlockHeader *h = g->free_list; h; h = h->next) mal_dump_block("free ", h);
    if (flags & 4)
        for (const MemoryBlockHeader *h = g->used_list; h; h = h->next) mal_dump_block("used ", h);
}

void m_help(int flags) {
    MAL_DUMP("*** m_help called from '%s' with flags 0%o\n", mal_progname(), (unsigned)flags);
    if (flags & 1)
        MAL_DUMP("total %dK current %dK free %dK sbrk(0) 0x%lx\n", mal_k(tot_alloc),
                 mal_k(cur_alloc), mal_k(tot_mem_free), mal_hex(mal_heap_brk));
    if (flags & 8) mal_dump_chunks();
    for (const MemoryGroup *g = mal_base; g; g = g->next) mal_dump_group(g, flags);
}

void m_help_hook(MalDumpHook hook) { mal_dump_hook = hook; }

// ------------------------------------------------------------ boundary check

void cntr_overleap(void) {
    if (mal_overleap_off) return;
    char *limit = (char *)mal_own_sbrk(0);
    for (MemoryGroup *g = mal_base; g; g = g->next) {
        for (MemoryChunk *c = g->chunks; c; c = c->next) {
            if (mal_is_static(c) || (char *)c + c->size <= limit) continue;
            mal_print("%d: sbrk(0) 0x%lx block 0x%lx-0x%lx: %d\n", g->id, mal_hex(limit),
                      mal_hex(c), mal_hex((char *)c + c->size), (int)c->size);
            abort();
        }
    }
}

void put_cntr_overleap_off(void) { mal_overleap_off = 1; }
// The check stays off in this system.
void put_cntr_overleap_on(void) {}
int is_cntr_overleap_off(void) { return mal_overleap_off; }

MalErrorHook set_alloc_error_hook(MalErrorHook) { return nullptr; }

// ------------------------------------------------------------ position twins

void *overleap_mal_allocater(const char *, int, long len, int flags, int id, MemoryGroup *group) {
    return mal_allocater(len, flags, id, group);
}
void overleap_mal_free(const char *, int, void *ptr) { mal_free(ptr); }
int overleap_mal_reserve_id(const char *, int, int id, int chunk_size) {
    return mal_reserve_id(id, chunk_size);
}
int overleap_mal_free_id(const char *, int, int id) { return mal_free_id(id); }
int overleap_mal_reset_id(const char *, int, int id) { return mal_reset_id(id); }
void *overleap_mal_realloc(const char *, int, void *ptr, long len) { return mal_realloc(ptr, len); }
char *overleap_mal_strsave(const char *, int, const char *text, int flags, int id) {
    return mal_strsave(text, flags, id);
}
void *overleap_mal_memsave(const char *, int, const void *src, long len, int flags, int id) {
    return mal_memsave(src, len, flags, id);
}
EntryPool *overleap_mal_create_entry(const char *, int, int count, int entry_size, int id) {
    return mal_create_entry(count, entry_size, id);
}
void *overleap_mal_new_entry(const char *, int, EntryPool *pool) { return mal_new_entry(pool); }
int overleap_mal_free_entry(const char *, int, EntryPool *pool, void *record) {
    return mal_free_entry(pool, record);
}

// ------------------------------------------------------------ the host layer's services

// The host layer hands out memory its callers give back with mal_free, so
// its services are installed before main wherever this allocator is linked.
static void *mal_hal_allocate(size_t size) {
    return mal_allocater((long)size, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0, nullptr);
}
static char *mal_hal_save_text(const char *text) { return mal_strsave(text, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0); }
static void mal_hal_log(const char *file, int line, const char *keyword, const char *text) {
    log_mesg(file, line, keyword, 0, "%s", text);
}
static const HalHooks mal_hal_hooks = {
    .allocate = mal_hal_allocate,
    .save_text = mal_hal_save_text,
    .release = mal_free,
    .log = mal_hal_log,
};
[[maybe_unused]] static const HalHooks *const mal_hal_installed = hal_set_hooks(&mal_hal_hooks);
