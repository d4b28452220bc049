// Runtime memory allocator with allocation ids.
//
// Every program takes its memory from here. Memory is organised in groups,
// each named by an allocation id: everything allocated under an id is
// released (or reset) with one call. Two groups are fixed: the base group
// (permanent memory, never returned) and the own group (id 0, the general
// heap of individually freeable blocks).
//
// Only blocks allocated with MAL_FLAG_HEADER carry a MemoryBlockHeader and
// can be freed one by one; all other memory belongs to its group's chunks.
// Memory comes from a break that only moves upwards and is never given back
// to the system; chunks released by groups are reused from a global list.
// The allocator never returns null for lack of memory: it aborts instead.
//
// Invariants: every block and chunk address and size is a multiple of 8; a
// group's free area is always the tail of its current (first) chunk.
// Single-threaded: no locks, and no operation may be re-entered from a hook.
#ifndef LIB_AL_1_MAL_H
#define LIB_AL_1_MAL_H

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------- records

// A contiguous piece of memory owned by one group or lying on the global
// free-chunk list. The header is followed by the usable bytes.
struct MemoryChunk {
    MemoryChunk *next;   // next chunk of the same list
    uint32_t size;       // size of the whole chunk including this header
    uint32_t clean;      // on the free-chunk list: 1 when its whole pages behind the header are zero
};

// The header in front of every individually freeable block; the caller's
// pointer is the address just behind it.
struct MemoryBlockHeader {
    int32_t group_id;          // owning group (0: the own group)
    uint32_t size;             // block size including this header
    MemoryBlockHeader *next;   // neighbours in the used or free list
    MemoryBlockHeader *prev;
};

// One memory group per allocation id.
struct MemoryGroup {
    int32_t id;
    int32_t parent_id;            // recorded by mal_inherit_id only
    uint32_t free_bytes;          // uncarved rest of the current chunk
    char *free_ptr;               // start of it; null without a current chunk
    char *string_ptr;             // string area for texts without header
    uint16_t string_left;
    MemoryGroup *next;            // chain of all groups
    MemoryChunk *chunks;          // newest first; the first is the current one
    int32_t chunk_size;           // size of chunks taken when more is needed
    MemoryBlockHeader *used_list; // blocks in use, most recent first
    MemoryBlockHeader *free_list; // free blocks
    uint16_t free_adds;           // blocks put on free_list since compaction
    int32_t in_use_cache;         // last malloc_totals result; -1 invalid
    MemoryGroup *index_next;      // chain of the group's bucket in the id index
    MemoryGroup *list_prev;       // the group before it in the chain of all groups
    uint16_t gc_wait;             // frees to wait for after a compaction that found no fit
    uint32_t free_max;            // no block of free_list is larger (an upper bound)
};

// A pool of fixed-size records handed out without per-record header.
// Declare one statically as {array, count, entry_size, -1, owner_id}.
struct EntryPool {
    void *entries;        // the array of records
    int32_t count;        // records in the array, at most 65535
    int32_t entry_size;   // size of one record
    int32_t first_free;   // 1-based; 0 exhausted; -1 chain not built yet
    int32_t owner_id;     // -1 base group, 0 own group, else that id
};

// The flag word of an allocation. Exactly one group is used: 0x01 wins over
// 0x02, 0x02 over 0x04, 0x04 over 0x08 (mal_strsave ranks the other way).
enum AllocFlags : int {
    MAL_FLAG_BASE = 0x01,    // base group (permanent)
    MAL_FLAG_OWN = 0x02,     // own group (id 0)
    MAL_FLAG_ID = 0x04,      // group of the id given as third argument
    MAL_FLAG_GROUP = 0x08,   // group record given as fourth argument
    MAL_FLAG_HEADER = 0x10,  // individually freeable block
    MAL_FLAG_ZERO = 0x20,    // zero-filled
};

// ------------------------------------------------------- sizes on this host

// Header sizes follow from the pointer width; every figure derived from them
// is expressed through these constants.
inline constexpr uint32_t MAL_CHUNK_HEADER = sizeof(MemoryChunk);        // 16
inline constexpr uint32_t MAL_BLOCK_HEADER = sizeof(MemoryBlockHeader);  // 24
// The static first chunks of the base and own groups: a chunk header and
// 4096 bytes; their usable area starts 8 bytes behind the header.
inline constexpr uint32_t MAL_STATIC_CHUNK_SIZE = 4096 + MAL_CHUNK_HEADER;
inline constexpr uint32_t MAL_STATIC_USABLE_OFFSET = MAL_CHUNK_HEADER + 8;
inline constexpr uint32_t MAL_STATIC_USABLE =
    MAL_STATIC_CHUNK_SIZE - MAL_STATIC_USABLE_OFFSET;
// cur_alloc at process start: the two static chunks.
inline constexpr uint32_t MAL_INITIAL_ALLOC = 2 * MAL_STATIC_CHUNK_SIZE;
// Chunk size of the base and own groups, and the default of reserved ones.
inline constexpr int32_t MAL_FIXED_CHUNK_SIZE = 32768;
inline constexpr int32_t MAL_DEFAULT_CHUNK_SIZE = 4096;
// Group records held in the static table.
inline constexpr int MAL_GROUP_TABLE_SIZE = 16;
// Largest request the allocator serves; a larger one cannot be represented
// in a 32-bit block size and aborts like exhausted memory.
inline constexpr long MAL_MAX_REQUEST = 0x7fff0000L;

// ------------------------------------------------------------ global state
// Exposed for the memory dump's users and tests; only mal.cpp changes it.

extern MemoryGroup group_tbl[MAL_GROUP_TABLE_SIZE];
extern MemoryGroup *free_group_list;
extern MemoryGroup *last_used_group;
extern MemoryChunk *free_block_list;
extern size_t tot_mem_free;
extern size_t cur_alloc;
extern size_t tot_alloc;
extern char *end_of_last_sbrk;

// ------------------------------------------------------------ allocation ids

int mal_reserve_id(int id, int chunk_size);
int mal_free_id(int id);
int mal_reset_id(int id);
int mal_change_block_size_of_id(int id, int size);
int mal_inherit_id(int id, int parent);
MemoryGroup *mal_get_group(int id);

// ------------------------------------------------------------------ blocks

void *mal_allocater(long len, int flags, int id, MemoryGroup *group = nullptr);
void mal_free(void *ptr);
void *mal_realloc(void *ptr, long len);
char *mal_strsave(const char *text, int flags, int id);
void *mal_memsave(const void *src, long len, int flags, int id);
char *new_char_string(const char *text);
unsigned char *new_uchar_string(const unsigned char *text);

// ------------------------------------------------------------ entry pools

EntryPool *mal_create_entry(int count, int entry_size, int id);
void *mal_new_entry(EntryPool *pool);
int mal_free_entry(EntryPool *pool, void *record);

// ------------------------------------------------ statistics and dumps

typedef void (*MalDumpHook)(const char *line);
typedef void (*MalErrorHook)(void);

long malloc_totals(int id);
int mal_mem_info(const void *ptr, long *size, int *id);
void m_help(int flags);
void m_help_hook(MalDumpHook hook);
void mal_collect_garbage(void);
void cntr_overleap(void);
void put_cntr_overleap_off(void);
void put_cntr_overleap_on(void);
int is_cntr_overleap_off(void);
MalErrorHook set_alloc_error_hook(MalErrorHook hook);

// ------------------------------------------------ inner steps (used by the
// operations above; exposed for the dump's readers and tests)

char *mal_inc_space(MemoryGroup *group, long n);
void _mal_collect_garbage(MemoryGroup *group);
void mal_free_block(MemoryChunk *chunk);
void *mal_own_sbrk(long n);
void mal_page_align(void);

// The program break of this process's heap. Like sbrk: moves the break by
// incr bytes (upwards only) and returns its old value, or (void *)-1 with
// errno set. Any code may move it; the allocator notices and realigns.
void *mal_sbrk(intptr_t incr);

// Asks the system to back the heap with huge pages where it can (a hint
// only: the memory and its contents are the same). For a short-lived
// program that fills megabytes of heap at once, one fault then zeroes a
// large page instead of hundreds of faults each zeroing a small one; a
// program of many long-lived processes leaves it off, as each would hold at
// least one large page. Call before or after the first allocation.
void mal_prefer_huge_pages(void);

// ------------------------------------- twins taking the caller's position

void *overleap_mal_allocater(const char *file, int line, long len, int flags,
                             int id, MemoryGroup *group = nullptr);
void overleap_mal_free(const char *file, int line, void *ptr);
int overleap_mal_reserve_id(const char *file, int line, int id, int chunk_size);
int overleap_mal_free_id(const char *file, int line, int id);
int overleap_mal_reset_id(const char *file, int line, int id);
void *overleap_mal_realloc(const char *file, int line, void *ptr, long len);
char *overleap_mal_strsave(const char *file, int line, const char *text,
                           int flags, int id);
void *overleap_mal_memsave(const char *file, int line, const void *src,
                           long len, int flags, int id);
EntryPool *overleap_mal_create_entry(const char *file, int line, int count,
                                     int entry_size, int id);
void *overleap_mal_new_entry(const char *file, int line, EntryPool *pool);
int overleap_mal_free_entry(const char *file, int line, EntryPool *pool,
                            void *record);

#endif
