// Intrusive hash table of the display library (see ds_hash.h).
#include "lib/ds_1/ds_hash.h"

#include <cstring>

#include "headers/vse_assert.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_text.h"

// Implements a chained hash table whose links live inside the caller's records, so putting a
// record allocates nothing. Each operation reads key and links through the offsets stored in the
// table, and recomputes the bucket from the key, so a record's key must stay unchanged while it is
// linked. Removal is the single place that unlinks; destroying one record and clearing the table
// go through it before the destroy function runs. Walks go by ascending bucket and, inside a
// bucket, from newest to oldest.
void DsNoDestroyHashElement(void *) {}
void DsDefDestroyHashElement(void *record) { mal_free(record); }

static void *&ds_hnext(const DsHashTable *t, void *r)
{
    // The link is used in place as a pointer, so its offset must be suitably aligned for one.
    return *reinterpret_cast<void **>(static_cast<char *>(r) + t->next_offset);
}
static void *&ds_hprev(const DsHashTable *t, void *r)
{
    return *reinterpret_cast<void **>(static_cast<char *>(r) + t->previous_offset);
}
static uint32_t ds_hkey(const DsHashTable *t, const void *r)
{
    uint32_t key;
    // Copying the bytes lets the key sit at an unaligned offset.
    std::memcpy(&key, static_cast<const char *>(r) + t->key_offset, sizeof key);
    return key;
}
// The remainder is taken unsigned, so large keys never give a negative index: key 4294967295 with
// 10 buckets gives 5.
static int ds_hbucket(const DsHashTable *t, uint32_t key) { return int(key % uint32_t(t->buckets)); }

static DsHashTable *ds_new_table(int buckets, int key_offset, int next_offset, int previous_offset,
                                 int flags, int id)
{
    if (buckets <= 0 || key_offset < 0 || next_offset < 0 || previous_offset < 0) return nullptr;
    // The code relies on zeroed memory: count, last_hit and destroy are not set here, and an id
    // table therefore keeps a null destroy function.
    auto *t = static_cast<DsHashTable *>(
        mal_allocater(sizeof(DsHashTable), flags | MAL_FLAG_HEADER | MAL_FLAG_ZERO, id));
    if (!t) return nullptr;
    t->bucket = static_cast<void **>(
        mal_allocater(long(sizeof(void *)) * buckets, flags | MAL_FLAG_HEADER | MAL_FLAG_ZERO, id));
    if (!t->bucket) {
        mal_free(t);
        return nullptr;
    }
    t->buckets = buckets;
    t->key_offset = key_offset;
    t->next_offset = next_offset;
    t->previous_offset = previous_offset;
    t->id = id;
    return t;
}

DsHashTable *DsCreateHashTable(int buckets, int key_offset, int next_offset, int previous_offset,
                               DsDestroyFunction destroy)
{
    DsHashTable *t = ds_new_table(buckets, key_offset, next_offset, previous_offset, MAL_FLAG_OWN, 0);
    // The no-destroy marker becomes null, which ds_hdispose takes as nothing to call.
    if (t) t->destroy = destroy == DsNoDestroyHashElement ? nullptr : destroy;
    return t;
}

DsHashTable *DsCreateHashTableId(int buckets, int key_offset, int next_offset,
                                 int previous_offset, int memory_id)
{
    return ds_new_table(buckets, key_offset, next_offset, previous_offset, MAL_FLAG_ID, memory_id);
}

// The record must not already be linked, because its links are overwritten without a check. With
// 10 buckets, putting key 3 and then 13 leaves bucket 3 as 13, 3.
int _DsPutHashElement(DsHashTable *table, void *record)
{
    if (!table) return -1;
    if (!record) {
        DsMessage(DS_ELEMENTNULL);
        return -1;
    }
    uint32_t key = ds_hkey(table, record);
    void *&head = table->bucket[ds_hbucket(table, key)];
    // A null previous link marks the chain head; removal relies on it to know when the bucket
    // itself must change.
    ds_hprev(table, record) = nullptr;
    ds_hnext(table, record) = head;
    if (head) ds_hprev(table, head) = record;
    head = record;
    table->count++;
    // The newer record of a key must win the next lookup.
    if (table->last_hit && ds_hkey(table, table->last_hit) == key) table->last_hit = nullptr;
    return 0;
}

void *DsGetHashElement(DsHashTable *table, uint32_t key)
{
    if (!table) return nullptr;
    // Repeated lookups of one key skip the chain walk; a miss leaves last_hit as it was.
    if (table->last_hit && ds_hkey(table, table->last_hit) == key) return table->last_hit;
    for (void *r = table->bucket[ds_hbucket(table, key)]; r; r = ds_hnext(table, r))
        if (ds_hkey(table, r) == key) return table->last_hit = r;
    return nullptr;
}

// Compares addresses, not keys, so another record with an equal key does not count as this one.
static bool ds_hlinked(DsHashTable *table, void *record)
{
    for (void *r = table->bucket[ds_hbucket(table, ds_hkey(table, record))]; r; r = ds_hnext(table, r))
        if (r == record) return true;
    return false;
}

int _DsRemoveHashElement(DsHashTable *table, void *record)
{
    if (!table || !record || !ds_hlinked(table, record)) return -1;
    // Both neighbours are saved first, because the record's own links are cleared below.
    void *next = ds_hnext(table, record), *prev = ds_hprev(table, record);
    if (prev)
        ds_hnext(table, prev) = next;
    else
        table->bucket[ds_hbucket(table, ds_hkey(table, record))] = next;
    if (next) ds_hprev(table, next) = prev;
    ds_hnext(table, record) = ds_hprev(table, record) = nullptr;
    if (table->last_hit == record) table->last_hit = nullptr;
    table->count--;
    VSE_ASSERT(table->count >= 0);
    return 0;
}

static void ds_hdispose(DsHashTable *table, void *record)
{
    if (table->destroy)
        table->destroy(record);
}

int _DsDestroyHashElement(DsHashTable *table, void *record)
{
    // A record that is not linked here is not passed to the destroy function.
    if (_DsRemoveHashElement(table, record) != 0) return -1;
    ds_hdispose(table, record);
    return 0;
}

int DsClearHashTable(DsHashTable *table)
{
    if (!table) return -1;
    for (int b = 0; b < table->buckets; b++) {
        // Each removal moves the next record up to the head, so the head is read afresh until the
        // chain is empty.
        while (void *r = table->bucket[b]) {
            _DsRemoveHashElement(table, r);
            // Runs after unlinking, as the destroy function may free the memory holding the links.
            ds_hdispose(table, r);
        }
    }
    table->last_hit = nullptr;
    return 0;
}

int DsDestroyHashTable(DsHashTable *table)
{
    if (!table) return 0;
    // The records must go first, since clearing still needs the bucket array and the offsets.
    DsClearHashTable(table);
    mal_free(table->bucket);
    mal_free(table);
    return 0;
}

int _DsForHashTable(DsHashTable *table, DsForFunction fn, void *data)
{
    if (!table || !fn) return 0;
    int result = 0;
    for (int b = 0; b < table->buckets; b++) {
        for (void *r = table->bucket[b]; r;) {
            // Read before the call so that fn may remove or free the record it is given, though
            // not the following one.
            void *next = ds_hnext(table, r);
            // The walk never stops early; the caller gets the result of the last call, or 0 for an
            // empty table.
            result = fn(r, data);
            r = next;
        }
    }
    return result;
}

// Scans the whole table, as the compared bytes need not be the key; the first match in walking
// order wins.
void *_DsFindHashElementValue(DsHashTable *table, const void *bytes, int offset, int length)
{
    if (!table || !bytes || offset < 0 || length <= 0) return nullptr;
    for (int b = 0; b < table->buckets; b++)
        for (void *r = table->bucket[b]; r; r = ds_hnext(table, r))
            if (std::memcmp(static_cast<char *>(r) + offset, bytes, size_t(length)) == 0) return r;
    return nullptr;
}

void *_DsFindHashElementPtr(DsHashTable *table, const void *bytes, int offset, int length)
{
    if (!table || !bytes || offset < 0 || length <= 0) return nullptr;
    for (int b = 0; b < table->buckets; b++)
        for (void *r = table->bucket[b]; r; r = ds_hnext(table, r)) {
            const void *p;
            // Here the record holds a pointer to the bytes; null pointers are skipped, and others
            // must have length readable bytes behind them.
            std::memcpy(&p, static_cast<char *>(r) + offset, sizeof p);
            if (p && std::memcmp(p, bytes, size_t(length)) == 0) return r;
        }
    return nullptr;
}

static void *ds_chain_tail(DsHashTable *t, void *r)
{
    while (r && ds_hnext(t, r)) r = ds_hnext(t, r);
    return r;
}

void *DsFirstHashElement(DsHashTable *table)
{
    if (!table) return nullptr;
    for (int b = 0; b < table->buckets; b++)
        if (table->bucket[b]) return table->bucket[b];
    return nullptr;
}

void *DsLastHashElement(DsHashTable *table)
{
    if (!table) return nullptr;
    for (int b = table->buckets - 1; b >= 0; b--)
        if (table->bucket[b]) return ds_chain_tail(table, table->bucket[b]);
    return nullptr;
}

void *_DsNextHashElement(DsHashTable *table, void *record)
{
    if (!table || !record) return nullptr;
    // Removal clears this link, so a caller that removes records while walking must fetch the next
    // one beforehand, or the rest of the chain is skipped.
    if (void *n = ds_hnext(table, record)) return n;
    for (int b = ds_hbucket(table, ds_hkey(table, record)) + 1; b < table->buckets; b++)
        if (table->bucket[b]) return table->bucket[b];
    return nullptr;
}

void *_DsPrevHashElement(DsHashTable *table, void *record)
{
    if (!table || !record) return nullptr;
    if (void *p = ds_hprev(table, record)) return p;
    for (int b = ds_hbucket(table, ds_hkey(table, record)) - 1; b >= 0; b--)
        if (table->bucket[b]) return ds_chain_tail(table, table->bucket[b]);
    return nullptr;
}
