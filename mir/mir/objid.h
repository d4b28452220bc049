// Object ids: the integers by which 4GL code holds VM objects (SQL query
// handles, table records, variable cells, compiled expressions). Each
// process maps ids to pointers and back through five kind tables.
//
// Id format (32 bits): bits 24..30 the bucket, which is bits 4..10 of the
// pointer; bits 0..23 one more than the slot's position in its bucket
// chain (block number x 8 + slot); bit 31 is 0. Id 0 is never an id.
//
// Invariants: a kind table and its blocks live in the process's memory
// group and go with it; blocks are never unlinked, so a position once
// handed out always designates the same slot; the same pointer registered
// twice under one kind gives the same id. Ids stay 32-bit over 64-bit
// pointers: only the bucket bits come from the pointer.
#pragma once

#include <cstdint>

constexpr int OBJID_KINDS = 5;
constexpr int OBJID_BUCKETS = 128;
constexpr int OBJID_SLOTS = 8;
// Positions beyond this do not fit the id's low bits.
constexpr int32_t OBJID_MAX_POSITION = (1 << 24) - 1;

struct ObjectIdBlock {
    ObjectIdBlock *next;
    void *slots[OBJID_SLOTS];
    int32_t used;
};

// One kind's table: the heads of its bucket chains.
struct ObjectIdTable {
    ObjectIdBlock *buckets[OBJID_BUCKETS];
};

// The id of pointer under kind (registered when new); 0 for a null pointer,
// a kind outside 0..4, no current process or no memory.
int32_t pointer_to_id(int kind, void *pointer);
// The pointer of an id; null for id 0, unknown kinds, tables, buckets or
// positions, and for a freed slot.
void *id_to_pointer(int kind, int32_t id);
// Clears the slot of an id: 0 when cleared (and for id 0), 1 when the id
// designates no block.
int free_object_id(int kind, int32_t id);
// Address of the bucket head of a pointer (the kind table made when
// missing); *bucket gets the bucket number. Null for a bad kind.
ObjectIdBlock **get_slot_addr_by_ptr(int kind, void *pointer, int *bucket);
// Address of the bucket head of an id, or null when the kind table does
// not exist; *id becomes the slot position (low bits minus 1).
ObjectIdBlock **get_slot_addr_by_id(int kind, int32_t *id);
