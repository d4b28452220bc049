// The request cache of a table cursor.
//
// An entry answers one request code: first and last hit by the code alone,
// every other read (next and previous too: the row after a key of a
// unique index) when the cursor's key on the same index is the cached key.
// Current-row reads never hit.
#include "lib/dbs/dbs_cache.h"

#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"

namespace {

constexpr int32_t DBS_RESULT_LOCKED = 107;

DbsRequestCache *cache_of(const DbsCursor *c) { return c ? c->cache : nullptr; }

int largest_key(const DbsTableDD *dd)
{
    int room = 1;
    for (int i = 1; i <= dd->index_count; ++i)
        if (const DbsIndex *x = search_index(const_cast<DbsTableDD *>(dd), i)) {
            int n = dbs_key_size(x);
            if (n > room)
                room = n;
        }
    return room;
}

// The key of the cursor's row on its current index, into the pending key.
void take_key(DbsCursor *c, DbsRequestCache *k)
{
    k->pending_index = c->index ? c->index->number : 0;
    k->pending_key_size = 0;
    if (!c->index)
        return;
    int n = dbs_key_size(c->index);
    if (n <= 0 || n > k->key_room)
        return;
    dbs_extract_key(k->pending_key, c->row, c->index);
    k->pending_key_size = n;
}

bool same_key(const DbsCacheEntry &e, const DbsRequestCache *k)
{
    return e.index == k->pending_index && e.key_size == k->pending_key_size &&
           std::memcmp(e.key, k->pending_key, static_cast<size_t>(e.key_size)) == 0;
}

void free_entries(DbsRequestCache *k)
{
    for (DbsCacheEntry &e : k->entries) {
        mal_free(e.row);
        mal_free(e.key);
    }
    mal_free(k->pending_key);
}

}  // namespace

int32_t dbs_cache_time(const DbsCursor *c)
{
    // Most tables keep no cache: their refresh time decides before the
    // driver's properties are asked.
    if (!c || !c->table || !c->table->dictionary || c->table->dictionary->refresh_time == 0 || dbs_supports_sql())
        return 0;
    uint32_t t = c->table->dictionary->refresh_time;
    return t > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(t);
}

int dbs_cacheable_read(const DbsCursor *cursor, int32_t action)
{
    if (!cursor || !cursor->index || cursor->index->duplicates)
        return 0;
    int code = action & 0xff;
    // Odd codes up to 19 read without a lock; 15 (current row) depends on
    // the position only, which the cache does not know.
    return code >= 1 && code <= 19 && (code & 1) && code != 15;
}

int dbs_create_cache(DbsCursor *c)
{
    if (!c || !c->table || !c->table->dictionary)
        return dbs_errno = DBS_ILLEGAL_STATE, -1;
    if (c->cache)
        return 0;
    const DbsTableDD *dd = c->table->dictionary;
    constexpr int flags = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;
    auto *k = static_cast<DbsRequestCache *>(mal_allocater(sizeof(DbsRequestCache), flags, 0));
    if (!k)
        return dbs_errno = DBS_MEMORY, -1;
    std::memset(k, 0, sizeof *k);
    k->row_size = dd->row_length + 1;
    k->key_room = largest_key(dd);
    k->last = -1;
    bool ok = (k->pending_key = static_cast<unsigned char *>(mal_allocater(k->key_room, flags, 0))) != nullptr;
    for (DbsCacheEntry &e : k->entries) {
        if (!ok)
            break;
        e.row = static_cast<unsigned char *>(mal_allocater(k->row_size, flags, 0));
        e.key = static_cast<unsigned char *>(mal_allocater(k->key_room, flags, 0));
        ok = e.row && e.key;
    }
    if (!ok) {
        free_entries(k);
        mal_free(k);
        return dbs_errno = DBS_MEMORY, -1;
    }
    c->cache = k;
    return 0;
}

void dbs_free_cache(DbsCursor *c)
{
    DbsRequestCache *k = cache_of(c);
    if (!k)
        return;
    free_entries(k);
    mal_free(k);
    c->cache = nullptr;
    c->cache_expiry = 0;
}

void dbs_clear_cache(DbsCursor *c)
{
    if (!c)
        return;
    c->cache_expiry = 0;
    if (DbsRequestCache *k = cache_of(c)) {
        for (DbsCacheEntry &e : k->entries)
            e.request = 0, e.has_row = 0, e.expiry = 0;
        k->last = -1;
    }
}

int req_in_cache(DbsCursor *c, int32_t request)
{
    DbsRequestCache *k = cache_of(c);
    if (!k)
        return 0;
    int code = request & 0xff;
    take_key(c, k);
    k->last = -1;
    if (code == 15 || code == 16)
        return 0;
    int64_t now = dbs_now_ms();
    for (int i = 0; i < DBS_CACHE_ENTRIES; ++i) {
        const DbsCacheEntry &e = k->entries[i];
        if (e.request != request || e.result == DBS_RESULT_LOCKED || e.expiry <= now)
            continue;
        bool hit;
        switch (code) {
        case 1: case 3: hit = true; break;
        default: hit = same_key(e, k); break;
        }
        if (hit) {
            k->last = i;
            return 1;
        }
    }
    return 0;
}

void cache_to_rec(DbsCursor *c)
{
    DbsRequestCache *k = cache_of(c);
    if (!k || k->last < 0)
        return;
    const DbsCacheEntry &e = k->entries[k->last];
    if (e.has_row)
        std::memcpy(c->row, e.row, static_cast<size_t>(k->row_size - 1));
    dbs_errno = e.result;
    if (log_level & DBSLOG_DEBUG)
        dbs_debug("\nCopied from cache.");
}

void update_cache(DbsCursor *c, int32_t request, int32_t result)
{
    DbsRequestCache *k = cache_of(c);
    int32_t life = dbs_cache_time(c);
    if (!k || life <= 0)
        return;
    // The entry of the same request and position, else the oldest.
    int slot = -1;
    for (int i = 0; i < DBS_CACHE_ENTRIES && slot < 0; ++i) {
        const DbsCacheEntry &e = k->entries[i];
        int code = request & 0xff;
        if (e.request == request && ((code == 1 || code == 3) || same_key(e, k)))
            slot = i;
    }
    if (slot < 0) {
        slot = k->next_victim;
        k->next_victim = (k->next_victim + 1) % DBS_CACHE_ENTRIES;
    }
    DbsCacheEntry &e = k->entries[slot];
    e.request = request;
    e.result = result;
    e.index = k->pending_index;
    e.key_size = k->pending_key_size;
    std::memcpy(e.key, k->pending_key, static_cast<size_t>(k->pending_key_size));
    int code = request & 0xff;
    e.has_row = result == 0 && code != 15;
    if (e.has_row)
        std::memcpy(e.row, c->row, static_cast<size_t>(k->row_size - 1));
    e.expiry = dbs_now_ms() + static_cast<int64_t>(life) * 1000;
    c->cache_expiry = e.expiry;
    k->last = slot;
}
