// Intrusive hash tables keyed by text.
//
// The caller's records carry the chain link and the key; the table is one
// block holding a small header and the bucket array right behind it. A key is
// kept in one of three ways: a text inside the record, a pointer to a text
// inside the record, or a function that returns the text for a record.
//
// Invariants: every chain is in ascending byte-wise key order (unsigned
// bytes, a shorter text before its extensions); records with equal keys stand
// together, the most recently linked first. The table never allocates, copies
// or frees records except in hash_destroy.
#pragma once

#include <cstddef>
#include <cstdint>

// Flag bits of a table.
enum HashTableFlags : uint32_t {
    HASH_FIRST_CHAR = 0x01,    // 128 buckets, a key hashes by its first byte
    HASH_KEY_POINTER = 0x02,   // the key field holds a pointer to the text
    HASH_KEY_INLINE = 0x04,    // the key field is the text itself
    HASH_KEY_FUNCTION = 0x08,  // the key comes from the key function
    HASH_OWN_ALLOC = 0x10,     // creation only: use the caller's allocation function
    HASH_CALLER_BLOCK = 0x20,  // kept: the block came from the caller's allocation function
};

typedef const char *(*HashKeyFunction)(const void *record);
typedef void *(*HashAllocFunction)(size_t size);

// The key rule of every table, constexpr so that a program may lay out the
// chains of a fixed table while it is compiled. hash_text_value: sums at
// even positions and products at odd ones over every byte of the key, the
// first byte counting twice (`all_bytes` false: the first byte alone); the
// bucket is the value modulo the bucket count.
constexpr uint32_t hash_text_value(const char *key, bool all_bytes)
{
    uint32_t h = static_cast<unsigned char>(key[0]);
    if (all_bytes) {
        for (uint32_t i = 0; key[i]; ++i) {
            uint32_t c = static_cast<unsigned char>(key[i]);
            if (i & 1)
                h *= c;
            else
                h += c;
        }
    }
    return h;
}

// Byte-wise comparison as unsigned bytes up to the terminating zero: the
// order of a chain.
constexpr int hash_text_compare(const char *a, const char *b)
{
    while (*a && *a == *b) ++a, ++b;
    return int(static_cast<unsigned char>(*a)) - int(static_cast<unsigned char>(*b));
}

// The header of a table; the bucket array follows it in the same block.
struct HashTable {
    uint32_t flags;           // HashTableFlags, without HASH_OWN_ALLOC
    int32_t link_offset;      // offset of the chain link inside a record
    uint32_t bucket_count;
    int32_t key_offset;       // offset of the key inside a record (0x02, 0x04)
    HashKeyFunction key_function;  // 0x08
    void **buckets;           // the address right behind the header
};

// `sample` is a sample record, `link_field` the address of its link pointer,
// `key_field` the address of its key field or, with HASH_KEY_FUNCTION, the
// key function itself. With HASH_OWN_ALLOC the block comes from `allocate`
// (the table clears its buckets itself), otherwise from the runtime
// allocator. clean_hash and hash_destroy give the block back only to the
// runtime allocator; a block of the caller's allocator stays its own.
HashTable *creat_hash_tbl(const void *sample, const void *link_field, const void *key_field,
                          int bucket_count, int flags, HashAllocFunction allocate);

void hash_link(HashTable *table, void *record);
void *hash_unlink(HashTable *table, void *record);

void *hash_search(const HashTable *table, const char *key);
void *hash_psearch(const HashTable *table, const char *key);
void *hash_asearch(const HashTable *table, const char *key);
void *hash_next(const HashTable *table, const void *record);
void *hash_pnext(const HashTable *table, const void *record);

// Walk over every record; `index` belongs to the caller. Start with record null.
void *hash_seq(const HashTable *table, const void *record, int32_t *index);

typedef int (*HashLoopExtFunction)(void *record, void *argument);
typedef void (*HashLoopFunction)(void *record);
typedef void (*HashDestroyFunction)(void *record);

int loop_hash_ext(const HashTable *table, HashLoopExtFunction function, void *argument);
void loop_hash(const HashTable *table, HashLoopFunction function);
void clean_hash(HashTable *table);
void hash_destroy(HashTable *table, HashDestroyFunction destroy);
