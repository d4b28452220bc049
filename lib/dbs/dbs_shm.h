// The shared-memory dictionary cache of the drivers of one host.
//
// The first driver that builds a table's dictionary copies it into the
// system-wide shared-memory area; later drivers serving the same attach line
// (dictionary environment, server name and arguments) take it from there
// instead of waiting for the client's DD_INFO_TABLE request. Beside the
// directory per attach line the cache keeps the table names invalidated for
// every driver, counters of its efficiency and a size limit.
//
// Pointer slot 7 of the area is the anchor: 0 no cache yet, DBS_SHM_CREATING
// while a driver makes the header, DBS_SHM_DISABLED when disabled for all,
// else the header's address. The area is attached at the same fixed
// addresses in every process, so records hold plain native addresses; the
// other fields keep their 32-, 16- and 8-bit widths.
//
// Invariants: nothing stored is ever changed or removed; an entry is linked
// (release store) only once it and everything it points to are complete, and
// readers follow links with acquire loads, without the lock. Changes of hash
// tables and the stored-entry counters run under the cache data lock (the
// owner word of the header).
#pragma once

#include <cstddef>
#include <cstdint>

struct DbsTableDD;

inline constexpr uint32_t DBS_SHM_MAGIC = 0x7010406;
// The key of a stored dictionary: table name and physical company.
#define FMT_HASH_DD_KEY "%s%03d"
inline constexpr int DBS_SHM_DD_BUCKETS = 4001;
inline constexpr int DBS_SHM_INVAL_BUCKETS = 1001;
// Anchor values other than a header address (pointer-sized).
#define DBS_SHM_CREATING ((void *)(intptr_t)-8)
#define DBS_SHM_DISABLED ((void *)(intptr_t)-16)
// The most a single allocation may take when no cache size is set.
inline constexpr uint32_t DBS_SHM_SINGLE_MAX = 104857600;

struct DbsShmHashEntry;

// One entry of a cache hash table: the key (shared string) and its object.
struct DbsShmHashEntry {
    DbsShmHashEntry *link;
    char *key;
    void *value;                 // stored dictionary; null in the invalidation table
};

// One directory per attach line, linked at the head of the list.
struct DbsShmDriverEntry {
    char *name;                  // the attach line
    DbsShmDriverEntry *next;
    DbsShmHashEntry **dd_hash;   // DBS_SHM_DD_BUCKETS chains, or null
    uint8_t zero[12];
};

struct DbsShmDDCache {
    uint32_t magic;              // DBS_SHM_MAGIC
    int32_t owner;               // pid holding the cache data lock, 0 free
    DbsShmDriverEntry *first;
    uint32_t n_dd;               // dictionaries stored
    uint32_t dd_bytes;           // bytes used by stored dictionaries
    uint32_t n_inval;            // invalidated table names
    uint32_t hits;
    uint32_t invalid;            // found but invalidated
    uint32_t misses;
    uint32_t allocs;             // total allocations
    uint32_t alloc_bytes;        // total bytes allocated
    uint32_t max_size;           // 0: no total limit
    uint8_t full;                // non-zero: full
    uint8_t full_reports;        // cache-full report counter
    uint16_t unused;
    DbsShmHashEntry **inval_hash;   // DBS_SHM_INVAL_BUCKETS chains, or null
};

// Process-local state: the header and this driver's entry.
extern DbsShmDDCache *shm_dbs_info;
extern DbsShmDriverEntry *shm_dbs_desc;

DbsTableDD *dbsShmGetDbsDD(const char *table, int company);
int dbsShmSaveDbsDD(DbsTableDD *dictionary);
int dbsShmInvalidateDbsDD(const char *table);
int dbsShmNotOn(void);

int dbsShmInit(void);
int dbs_lock_shm_data(void);
void dbs_unlock_shm_data(void);
DbsTableDD *dbsCopyDbsDDToShm(const DbsTableDD *dictionary);
DbsTableDD *dbsCopyShmToDbsDD(const DbsTableDD *stored, int company);
int ShmCacheFull(void);
void *GetShmMem(size_t bytes);
char *ShmStrSave(const char *text);
int ShmBrkErrorHandler(void);

// Forgets the process-local state (a test's fresh area, a detached server).
void dbs_shm_reset_process(void);
// How long a driver waits for another to finish creating the header.
inline constexpr int DBS_SHM_CREATE_WAIT_MS = 3000;

// The records as they lie in the area (64-bit: native 8-byte addresses, the
// other fields at their 32-, 16- and 8-bit widths).
static_assert(offsetof(DbsShmDDCache, first) == 8 && offsetof(DbsShmDDCache, n_dd) == 16 &&
                  offsetof(DbsShmDDCache, max_size) == 48 && offsetof(DbsShmDDCache, full) == 52 &&
                  offsetof(DbsShmDDCache, inval_hash) == 56 && sizeof(DbsShmDDCache) == 64,
              "cache header layout");
static_assert(sizeof(DbsShmHashEntry) == 24 && sizeof(DbsShmDriverEntry) == 40, "cache entry layout");
