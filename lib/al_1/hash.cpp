// Intrusive hash tables keyed by text: creation, sorted linking, lookups,
// walks and release. See hash.h for the invariants of a chain.
#include "lib/al_1/hash.h"

#include <cstring>

#include "lib/al_1/mal.h"

namespace {

// Where the link pointer of a record lives.
inline void **hash_link_of(const HashTable *t, const void *record)
{
    return (void **)((char *)record + t->link_offset);
}

inline void *hash_following(const HashTable *t, const void *record)
{
    return *hash_link_of(t, record);
}

// The key of a record as the flags say: pointer first, then inline text,
// else the key function.
inline const unsigned char *hash_key_of(const HashTable *t, const void *record)
{
    const char *p = (const char *)record + t->key_offset;
    if (t->flags & HASH_KEY_POINTER) return *(const unsigned char *const *)p;
    if (t->flags & HASH_KEY_INLINE) return (const unsigned char *)p;
    return (const unsigned char *)t->key_function(record);
}

// The key of a record read as a pointer, whatever the flags.
inline const unsigned char *hash_pkey_of(const HashTable *t, const void *record)
{
    return *(const unsigned char *const *)((const char *)record + t->key_offset);
}

inline int hash_compare(const unsigned char *a, const unsigned char *b)
{
    return hash_text_compare(reinterpret_cast<const char *>(a), reinterpret_cast<const char *>(b));
}

// The bucket of a key (see hash_text_value); a first-character table keeps
// only the first byte.
inline uint32_t hash_bucket(const HashTable *t, const unsigned char *key, bool all_bytes)
{
    return hash_text_value(reinterpret_cast<const char *>(key), all_bytes || !(t->flags & HASH_FIRST_CHAR)) %
           t->bucket_count;
}

enum class KeyRead { by_flags, as_pointer };

void *hash_find(const HashTable *t, const char *key, bool all_bytes, KeyRead read)
{
    const unsigned char *k = (const unsigned char *)key;
    for (void *r = t->buckets[hash_bucket(t, k, all_bytes)]; r; r = hash_following(t, r)) {
        int c = hash_compare(k, read == KeyRead::as_pointer ? hash_pkey_of(t, r) : hash_key_of(t, r));
        if (c == 0) return r;
        if (c < 0) return nullptr;   // sorted chain: the key cannot follow
    }
    return nullptr;
}

// Frees the table block when it is a freeable block of the runtime
// allocator; a block made by the caller's allocation function (for instance
// in shared memory) belongs to that allocator and is left alone. The table
// knows which it is: asking the allocator would walk every memory group,
// once per table of every process that ends.
void hash_free_block(HashTable *t)
{
    if (!(t->flags & HASH_CALLER_BLOCK)) mal_free(t);
}

}  // namespace

HashTable *creat_hash_tbl(const void *sample, const void *link_field, const void *key_field,
                          int bucket_count, int flags, HashAllocFunction allocate)
{
    uint32_t count = (flags & HASH_FIRST_CHAR) ? 128u : (bucket_count > 0 ? (uint32_t)bucket_count : 1u);
    size_t size = sizeof(HashTable) + sizeof(void *) * count;
    HashTable *t;
    const bool own = (flags & HASH_OWN_ALLOC) && allocate;
    if (own)
        t = (HashTable *)allocate(size);
    else
        t = (HashTable *)mal_allocater((long)size, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0);
    if (!t) return nullptr;
    t->flags = ((uint32_t)flags & ~(uint32_t)(HASH_OWN_ALLOC | HASH_CALLER_BLOCK)) | (own ? HASH_CALLER_BLOCK : 0u);
    t->link_offset = (int32_t)((const char *)link_field - (const char *)sample);
    t->bucket_count = count;
    if (flags & HASH_KEY_FUNCTION) {
        t->key_offset = 0;
        t->key_function = (HashKeyFunction)key_field;
    } else {
        t->key_offset = (int32_t)((const char *)key_field - (const char *)sample);
        t->key_function = nullptr;
    }
    t->buckets = (void **)(t + 1);
    // A caller's allocation function need not clear its memory: the chains
    // must start empty. The runtime allocator's block is cleared already, and
    // a large table whose pages come fresh from the system is then not
    // touched beyond the chains it gets.
    if (own) memset(t->buckets, 0, sizeof(void *) * count);
    return t;
}

void hash_link(HashTable *t, void *record)
{
    const unsigned char *key = hash_key_of(t, record);
    void **at = &t->buckets[hash_bucket(t, key, false)];
    while (*at && hash_compare(hash_key_of(t, *at), key) < 0) at = hash_link_of(t, *at);
    *hash_link_of(t, record) = *at;
    *at = record;
}

void *hash_unlink(HashTable *t, void *record)
{
    void **at = &t->buckets[hash_bucket(t, hash_key_of(t, record), false)];
    for (; *at; at = hash_link_of(t, *at)) {
        if (*at != record) continue;
        void *next = hash_following(t, record);
        *at = next;
        return next;
    }
    return nullptr;
}

void *hash_search(const HashTable *t, const char *key)
{
    return hash_find(t, key, false, KeyRead::by_flags);
}

void *hash_psearch(const HashTable *t, const char *key)
{
    return hash_find(t, key, false, KeyRead::as_pointer);
}

void *hash_asearch(const HashTable *t, const char *key)
{
    return hash_find(t, key, true, KeyRead::by_flags);
}

void *hash_next(const HashTable *t, const void *record)
{
    void *next = hash_following(t, record);
    if (next && hash_compare(hash_key_of(t, record), hash_key_of(t, next)) == 0) return next;
    return nullptr;
}

void *hash_pnext(const HashTable *t, const void *record)
{
    void *next = hash_following(t, record);
    if (next && hash_compare(hash_pkey_of(t, record), hash_pkey_of(t, next)) == 0) return next;
    return nullptr;
}

void *hash_seq(const HashTable *t, const void *record, int32_t *index)
{
    if (!record) {
        *index = 0;
    } else {
        if (void *next = hash_following(t, record)) return next;
        ++*index;
    }
    for (; (uint32_t)*index < t->bucket_count; ++*index)
        if (t->buckets[*index]) return t->buckets[*index];
    return nullptr;
}

int loop_hash_ext(const HashTable *t, HashLoopExtFunction function, void *argument)
{
    if (!function) return 1;
    for (uint32_t b = 0; b < t->bucket_count; ++b) {
        for (void *r = t->buckets[b]; r;) {
            void *next = hash_following(t, r);   // the function may unlink or free r
            if (!function(r, argument)) return 0;
            r = next;
        }
    }
    return 1;
}

static int hash_loop_adapter(void *record, void *function)
{
    ((HashLoopFunction)function)(record);
    return 1;
}

void loop_hash(const HashTable *t, HashLoopFunction function)
{
    if (function) loop_hash_ext(t, hash_loop_adapter, (void *)function);
}

void clean_hash(HashTable *t)
{
    if (t) hash_free_block(t);
}

void hash_destroy(HashTable *t, HashDestroyFunction destroy)
{
    if (!t) return;
    for (uint32_t b = 0; b < t->bucket_count; ++b) {
        for (void *r = t->buckets[b]; r;) {
            void *next = hash_following(t, r);
            if (destroy) destroy(r);
            mal_free(r);
            r = next;
        }
    }
    hash_free_block(t);
}
