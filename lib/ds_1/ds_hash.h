// Intrusive hash table of the display library, keyed by an unsigned 32-bit
// number inside the caller's record.
//
// The table stores no nodes: a record carries its key and two chain links at
// offsets given at creation. A record lives in bucket (key mod buckets); a
// new record goes to the head of its bucket, so of two records with the same
// key the later one is found first.
//
// Invariants: `count` is the number of linked records; `last_hit` is null or
// a linked record whose key it was found under: every unlink clears it when
// it names the record, and inserting a record of the same key clears it, so a
// lookup never returns a removed record nor the older of two equal keys.
#pragma once

#include <cstdint>

#include "lib/ds_1/ds_list.h"

struct DsHashTable {
    int buckets;
    void **bucket;               // head of each chain
    void *last_hit;
    DsDestroyFunction destroy;   // null: records are only unlinked
    int count;
    int key_offset;
    int next_offset;
    int previous_offset;
    int id;                      // allocation id of an id table, else -1
};

// Destroy markers: only unlink, or free with the runtime allocator.
void DsNoDestroyHashElement(void *record);
void DsDefDestroyHashElement(void *record);

DsHashTable *DsCreateHashTable(int buckets, int key_offset, int next_offset, int previous_offset,
                               DsDestroyFunction destroy);
DsHashTable *DsCreateHashTableId(int buckets, int key_offset, int next_offset,
                                 int previous_offset, int memory_id);
int _DsPutHashElement(DsHashTable *table, void *record);   // 0, -1 for a null record
void *DsGetHashElement(DsHashTable *table, uint32_t key);
int _DsRemoveHashElement(DsHashTable *table, void *record);   // 0, -1 when not linked
int _DsDestroyHashElement(DsHashTable *table, void *record);
int DsDestroyHashTable(DsHashTable *table);
int DsClearHashTable(DsHashTable *table);
int _DsForHashTable(DsHashTable *table, DsForFunction fn, void *data);
void *_DsFindHashElementValue(DsHashTable *table, const void *bytes, int offset, int length);
void *_DsFindHashElementPtr(DsHashTable *table, const void *bytes, int offset, int length);
void *DsFirstHashElement(DsHashTable *table);
void *DsLastHashElement(DsHashTable *table);
void *_DsNextHashElement(DsHashTable *table, void *record);
void *_DsPrevHashElement(DsHashTable *table, void *record);
