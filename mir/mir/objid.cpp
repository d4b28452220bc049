// Object ids of the current process (see objid.h).
#include "mir/mir/objid.h"

#include <cstdint>

#include "lib/al_1/mal.h"
#include "mir/mir/process.h"

// Yields null when there is no current process; both slot lookups test for that before indexing by
// kind.
static ObjectIdTable **objid_tables(void)
{
    return proces_header ? proces_header->object_ids : nullptr;
}

// Zero-filled memory is required here: null bucket heads end the chains and null slots count as
// free, and no caller initialises either.
static void *objid_alloc(long bytes)
{
    // The initial process owns the base group.
    if (proces_header == INIT_PROCES) return mal_allocater(bytes, MAL_FLAG_BASE | MAL_FLAG_ZERO, 0);
    return mal_allocater(bytes, MAL_FLAG_ID | MAL_FLAG_ZERO, proces_header->memory_id);
}

// Drops the low four address bits and keeps the next seven: pointer 0x1230 gives 0x123, then
// bucket 0x23 (35).
static int objid_bucket(const void *pointer)
{
    return int((reinterpret_cast<uintptr_t>(pointer) >> 4) & (OBJID_BUCKETS - 1));
}

ObjectIdBlock **get_slot_addr_by_ptr(int kind, void *pointer, int *bucket)
{
    ObjectIdTable **tables = objid_tables();
    if (kind < 0 || kind >= OBJID_KINDS || !tables) return nullptr;
    // Only registration creates a table; the lookup by id treats a missing one as an unknown id.
    if (!tables[kind]) {
        tables[kind] = static_cast<ObjectIdTable *>(objid_alloc(sizeof(ObjectIdTable)));
        if (!tables[kind]) return nullptr;
    }
    int b = objid_bucket(pointer);
    if (bucket) *bucket = b;
    return &tables[kind]->buckets[b];
}

// Overwrites *id, so callers pass a copy. Id (35 << 24) + 11 yields bucket 35 and position 10.
ObjectIdBlock **get_slot_addr_by_id(int kind, int32_t *id)
{
    ObjectIdTable **tables = objid_tables();
    if (kind < 0 || kind >= OBJID_KINDS || !tables || !tables[kind] || !id) return nullptr;
    // Bit 31 stays with the position, so that a negative id designates nothing.
    uint32_t raw = uint32_t(*id);
    int bucket = int((raw >> 24) & 0x7F);
    *id = int32_t(raw & 0x80FFFFFFu) - 1;
    return &tables[kind]->buckets[bucket];
}

// Searches the pointer's whole bucket chain for an existing registration, then falls back to the
// first free slot seen, and last to a new block appended at the end.
int32_t pointer_to_id(int kind, void *pointer)
{
    if (!pointer) return 0;
    int bucket = 0;
    ObjectIdBlock **head = get_slot_addr_by_ptr(kind, pointer, &bucket);
    if (!head) return 0;
    int32_t position = 0;
    ObjectIdBlock *free_block = nullptr;
    int free_position = -1, free_slot = -1;
    ObjectIdBlock **link = head;
    // A free slot does not stop the scan, because the pointer may sit further on and would
    // otherwise get a second id. After the loop, link addresses the null link that ends the chain,
    // or the head if the chain is empty.
    for (ObjectIdBlock *b = *head; b; link = &b->next, b = b->next) {
        for (int s = 0; s < OBJID_SLOTS; ++s, ++position) {
            if (b->slots[s] == pointer) return (int32_t(bucket) << 24) + position + 1;
            if (!b->slots[s] && !free_block) {
                free_block = b;
                free_position = position;
                free_slot = s;
            }
        }
    }
    // Reusing the slot reuses its id, so an id kept after free_object_id can later resolve to
    // another object.
    if (free_block) {
        free_block->slots[free_slot] = pointer;
        free_block->used++;
        return (int32_t(bucket) << 24) + free_position + 1;
    }
    if (position + 1 > OBJID_MAX_POSITION) return 0;
    auto *block = static_cast<ObjectIdBlock *>(objid_alloc(sizeof(ObjectIdBlock)));
    if (!block) return 0;
    block->slots[0] = pointer;
    block->used = 1;
    *link = block;
    return (int32_t(bucket) << 24) + position + 1;
}

// The block holding a position and the slot within it; null when the chain
// is shorter.
static ObjectIdBlock *objid_walk(ObjectIdBlock *b, int32_t position, int *slot)
{
    // Negative ids and ids whose low 24 bits are zero arrive here as negative positions.
    if (position < 0) return nullptr;
    // Position 10 skips one block and lands in slot 2 of the second.
    for (int32_t n = position / OBJID_SLOTS; b && n > 0; --n) b = b->next;
    if (b) *slot = int(position % OBJID_SLOTS);
    return b;
}

void *id_to_pointer(int kind, int32_t id)
{
    if (id == 0) return nullptr;
    int32_t position = id;
    ObjectIdBlock **head = get_slot_addr_by_id(kind, &position);
    if (!head) return nullptr;
    int slot = 0;
    ObjectIdBlock *b = objid_walk(*head, position, &slot);
    return b ? b->slots[slot] : nullptr;
}

int free_object_id(int kind, int32_t id)
{
    if (id == 0) return 0;
    int32_t position = id;
    ObjectIdBlock **head = get_slot_addr_by_id(kind, &position);
    if (!head) return 1;
    int slot = 0;
    ObjectIdBlock *b = objid_walk(*head, position, &slot);
    if (!b) return 1;
    // Freeing an already empty slot leaves the count alone and still returns 0.
    if (b->slots[slot]) {
        b->slots[slot] = nullptr;
        if (b->used > 0) b->used--;
    }
    return 0;
}
