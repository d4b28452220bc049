// The request cache of a table cursor: answers repeated row reads of a
// table with a cache lifetime (its refresh time) without asking the DBMS.
//
// Only drivers that do not take SQL keep it, and only reads that take no
// lock, on a unique index, are answered from it (a locking read must reach
// the database to lock; after an answer from the cache the next read that
// goes on from the position is asked by the row's key, which names one
// position only on a unique index). Every entry is the answer to one request code on one index and,
// where the action depends on it, one key; it is valid until the cursor's
// expiry, which any change of the table by this process and every
// transaction end clear (dbs_refresh_table), so a program never reads back
// its own old row. Other processes' changes show after the lifetime.
#pragma once

#include <cstdint>

struct DbsCursor;

inline constexpr int DBS_CACHE_ENTRIES = 8;

struct DbsCacheEntry {
    int32_t request;        // the request code with its flag bits; 0 = empty
    int32_t result;         // dbs_errno of the answer, 0 for success
    int32_t index;          // index number of the key
    int32_t key_size;
    int32_t has_row;        // the row below is the answer
    int64_t expiry;         // monotonic milliseconds
    unsigned char *row;     // table row size + 1
    unsigned char *key;     // the table's largest key size
};

struct DbsRequestCache {
    int32_t row_size, key_room;
    int32_t next_victim;
    int32_t last;                       // entry of the last hit or miss, -1 none
    int32_t pending_index, pending_key_size;
    unsigned char *pending_key;         // the key of the request being missed
    DbsCacheEntry entries[DBS_CACHE_ENTRIES];
};

// Makes the cursor's cache: 0, or -1 with 501.
int dbs_create_cache(DbsCursor *cursor);
void dbs_free_cache(DbsCursor *cursor);
// 1 when the answer to the request is in the cache (the entry is noted for
// cache_to_rec), 0 otherwise (the key is kept for update_cache).
int req_in_cache(DbsCursor *cursor, int32_t request);
// Copies the noted answer into the cursor's row; dbs_errno becomes its result.
void cache_to_rec(DbsCursor *cursor);
// Keeps the DBMS's answer to a missed request.
void update_cache(DbsCursor *cursor, int32_t request, int32_t result);
// Forgets every answer of the cursor.
void dbs_clear_cache(DbsCursor *cursor);
// The cache lifetime of the cursor's table in seconds: 0 at Level 2 or
// without a refresh time.
int32_t dbs_cache_time(const DbsCursor *cursor);
// 1 for a read the cache may answer: no lock is taken by it, and the
// cursor's index is unique (a key names one position).
int dbs_cacheable_read(const DbsCursor *cursor, int32_t action);
