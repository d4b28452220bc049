// Delayed locks (see dbc.h): per table entry of a session, a header with the
// images read in the current release period, kept in blocks of ten by id
// and in a hash table on the primary key, so that reading the same row
// again gives its id back.
//
// Invariants:
//  - an id start + n is valid while 0 < n <= count; a release sets count to
//    0, so every id of the period is invalid until the next store;
//  - blocks, block lists and hash tables live in the transaction's memory
//    group and go with it at the transaction's end; the header is the table
//    entry's and survives release periods;
//  - a bucket's chain is ordered by ascending id.
#include "lib/dbc/dbc.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <unordered_map>
#include <unordered_set>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"

namespace {

// Stores row images under ids and gives them back. put_dlock_row finds or makes the cursor's table
// entry and its header, writes the image into the next free slot and links it into the hash, or
// returns the id of a stored row with an equal key. get_dlock_row turns an id back into its
// element, and the updating calls replace the image and move its hash reference. Headers sit in a
// process-wide map keyed by the entry's address, while their blocks and hashes belong to the
// transaction, so dlock_on_transaction_end must cut those pointers when it frees the group.
constexpr size_t DLOCK_HEADER_BYTES = 9;   // id, hash, state
constexpr int DLOCK_BLOCK = 10;
constexpr int DLOCK_FIRST_BLOCKS = 8;

// Bucket counts, each about twice the one before; the closing 0 tells dlock_grow that there is no
// larger size.
constexpr uint32_t dlock_primes[] = {
    13, 23, 47, 97, 193, 383, 769, 1531, 3067, 6143, 12289, 24571, 49157, 98299, 196613, 393209, 786433,
    1572869, 3145721, 6291449, 12582917, 25165813, 50331653, 100663291, 201326611, 402653189, 805306357, 0,
};

// Built at compile time: the usual lookup table for the reflected CRC-32 polynomial, one entry for
// each byte value.
constexpr std::array<uint32_t, 256> dlock_crc_table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

struct DlockRef {
    DlockRef *next;
    DelayedLockElement *element;
};

struct DlockHash {
    int mal_id;
    int size_index;
    uint32_t elements;
    const DdKey *key;
    DlockRef **buckets;
};

}  // namespace

// The header of one table entry.
struct DelayedLock {
    // The ids of a period run from start + 1 to start + count. A release leaves start as it is.
    int32_t start;
    int32_t count;
    // Counted in blocks, not in rows: the first 8 blocks hold 80 images.
    int32_t capacity;
    int32_t total;
    int32_t element_size;
    int32_t released;
    DlockHash *hash;
    // Points to first_blocks until more than 8 blocks are needed, then to a list in the memory
    // group. Because it can point into the header itself, a header must not be copied by value.
    unsigned char **blocks;
    unsigned char *first_blocks[DLOCK_FIRST_BLOCKS];
    int32_t row_length;
    const DdTable *table;     // of the entry the header was made for
    int compnr;
};

namespace {

// The memory group of a transaction's delayed locks.
struct DlockGroup {
    int mal_id;
};

// The map owns the headers: whoever erases an entry here deletes its header too.
std::unordered_map<const DbTableEntry *, DelayedLock *> dlock_headers;

int dlock_fail(int number) { return vdb_error(number), -1; }

// The callers count on zeroed memory: bucket arrays, block lists and the counters of a new hash
// are not cleared separately. Nothing is freed singly; the whole group goes at once.
void *dlock_alloc(int mal_id, size_t n)
{
    return mal_allocater(static_cast<long>(n ? n : 1), MAL_FLAG_ID | MAL_FLAG_ZERO, mal_id);
}

// Makes the group on first use and returns 0 on failure. If no id could be reserved, the struct
// stays with a mal_id that is not positive, so the next call tries again.
int dlock_group(DbTransaction *t)
{
    if (!t) return 0;
    auto *g = static_cast<DlockGroup *>(t->delayed_locks);
    if (!g) {
        g = new (std::nothrow) DlockGroup{0};
        if (!g) return 0;
        t->delayed_locks = g;
    }
    if (g->mal_id <= 0) g->mal_id = mal_reserve_id(0, 8192);
    return g->mal_id > 0 ? g->mal_id : 0;
}

// The result is kept in c->entry, so a cursor searches the list only until it has one; up to then
// c->session must be set. A new entry goes to the head of the session's list, where other cursors
// on the same table and company find it.
DbTableEntry *dlock_entry(DbDriverCursor *c)
{
    if (c->entry) return c->entry;
    for (auto *e = static_cast<DbTableEntry *>(c->session->tables); e; e = e->next)
        if (e->table == c->table && e->compnr == c->compnr) return c->entry = e;
    auto *e = new (std::nothrow) DbTableEntry{};
    if (!e) return nullptr;
    e->table = c->table;
    e->compnr = c->compnr;
    e->new_dictionary = c->new_dictionary;
    e->next = static_cast<DbTableEntry *>(c->session->tables);
    c->session->tables = e;
    return c->entry = e;
}

DelayedLock *dlock_header(const DbTableEntry *e)
{
    auto it = dlock_headers.find(e);
    if (it == dlock_headers.end()) return nullptr;
    DelayedLock *h = it->second;
    // An entry freed without rm_dlock may leave its header to a new entry
    // at the same address: a header of another table is never used.
    if (h->table != e->table || h->compnr != e->compnr || h->row_length != e->table->int_len) {
        delete h;
        dlock_headers.erase(it);
        return nullptr;
    }
    return h;
}

// Prefers the key numbered 1 wherever it stands in the list, else takes the first one; a table
// without keys gives null.
const DdKey *dlock_key1(const DdTable *t)
{
    for (int i = 0; i < t->key_count; ++i)
        if (t->keys[i].number == 1) return &t->keys[i];
    return t->key_count ? &t->keys[0] : nullptr;
}

// Carries the checksum from part to part, so the result equals one checksum over the joined bytes
// of the key. A part of type 13 is replaced by its own parts, one level deep. A null key gives 0
// for every row, which puts them all in one bucket.
uint32_t dlock_hash_of(const DdKey *key, const unsigned char *row)
{
    uint32_t crc = 0;
    for (DdColumn **p = key ? key->parts : nullptr; p && *p; ++p) {
        if ((*p)->type == 13) {
            for (DdColumn **q = (*p)->parts; q && *q; ++q) crc = dlock_crc32(crc, row + (*q)->offset, (*q)->length);
        } else {
            crc = dlock_crc32(crc, row + (*p)->offset, (*p)->length);
        }
    }
    return crc;
}

DlockHash *dlock_new_hash(int mal_id, const DdKey *key)
{
    auto *h = static_cast<DlockHash *>(dlock_alloc(mal_id, sizeof(DlockHash)));
    if (!h) return nullptr;
    h->mal_id = mal_id;
    h->key = key;
    h->buckets = static_cast<DlockRef **>(dlock_alloc(mal_id, dlock_primes[0] * sizeof(DlockRef *)));
    return h->buckets ? h : nullptr;
}

// Inserts the reference before the first element with a larger id.
void dlock_chain_insert(DlockRef **bucket, DlockRef *ref)
{
    // Growing and rehashing bring references in without regard to their ids, so the place in the
    // chain has to be searched for.
    DlockRef **p = bucket;
    while (*p && (*p)->element->id < ref->element->id) p = &(*p)->next;
    ref->next = *p;
    *p = ref;
}

void dlock_grow(DlockHash *h)
{
    uint32_t size = dlock_primes[h->size_index], next = dlock_primes[h->size_index + 1];
    // The table grows when the next element would exceed the number of buckets: with 13 buckets
    // the 13th element still fits, and storing the 14th moves the table to 23.
    if (!next || h->elements + 1 <= size) return;
    auto **buckets = static_cast<DlockRef **>(dlock_alloc(h->mal_id, next * sizeof(DlockRef *)));
    if (!buckets) return;   // the old table still works, only longer chains
    for (uint32_t b = 0; b < size; ++b)
        for (DlockRef *r = h->buckets[b], *n; r; r = n) {
            // The insertion overwrites r->next, so the successor is saved first.
            n = r->next;
            dlock_chain_insert(&buckets[r->element->hash % next], r);
        }
    h->buckets = buckets;
    ++h->size_index;
}

void dlock_trace_row(const char *what, const unsigned char *row, int n)
{
    std::fprintf(stderr, "%s", what);
    for (int i = 0; i < n; ++i) std::fprintf(stderr, "%02x", row[i]);
    std::fprintf(stderr, "\n");
}

DelayedLockElement *dlock_at(const DelayedLock *h, int n)
{
    // n counts from 1: image 10 is slot 9 of block 0, image 11 is slot 0 of block 1. The caller
    // must have checked n, since the block list is indexed without a test.
    unsigned char *block = h->blocks[(n - 1) / DLOCK_BLOCK];
    if (!block) return nullptr;
    return reinterpret_cast<DelayedLockElement *>(block + static_cast<size_t>((n - 1) % DLOCK_BLOCK) * h->element_size);
}

// A fresh header, or a released one made ready for a new period.
DelayedLock *dlock_prepare(DbTableEntry *e, DbTransaction *t)
{
    DelayedLock *h = dlock_header(e);
    // A header is usable as it stands while its period runs. One whose hash could not be made
    // earlier is not marked released but has no hash, so it goes through the set-up again.
    if (h && !h->released && h->hash) return h;
    if (!h) {
        h = new (std::nothrow) DelayedLock{};
        if (!h) {
            log_mesg(__FILE__, __LINE__, "dlock", 0, "Allocating Dlock_hdr failed (%d)", 517);
            dlock_fail(517);
            return nullptr;
        }
        h->row_length = e->table->int_len;
        h->table = e->table;
        h->compnr = e->compnr;
        // The 9 header bytes and the row, rounded up to a multiple of 4 so that the ids and hashes
        // of later slots stay aligned: a row of 20 bytes needs 29 and takes 32, one of 24 needs 33
        // and takes 36.
        h->element_size = static_cast<int32_t>((e->table->int_len + 12) & ~3);
        dlock_headers[e] = h;
    }
    // Blocks of an earlier period are not reused; they stay in their group until the transaction
    // ends. start is left alone, so the new period numbers from the same start unless
    // init_dlock_offset sets another.
    std::memset(h->first_blocks, 0, sizeof h->first_blocks);
    h->blocks = h->first_blocks;
    h->count = 0;
    h->released = 0;
    h->capacity = DLOCK_FIRST_BLOCKS;
    int group = dlock_group(t);
    h->hash = group ? dlock_new_hash(group, dlock_key1(e->table)) : nullptr;
    if (!h->hash) {
        log_mesg(__FILE__, __LINE__, "dlock", 0, "Allocating Dlock_hdr failed (%d)", 517);
        dlock_fail(517);
        return nullptr;
    }
    return h;
}

// Moves the element's reference when its new hash lands in another bucket.
int dlock_rehash(DelayedLock *h, DelayedLockElement *el, uint32_t old_hash)
{
    DlockHash *hash = h->hash;
    uint32_t size = dlock_primes[hash->size_index];
    // The element already holds the new row, so old_hash is what still leads to the bucket where
    // its reference hangs. With 13 buckets a change from 30 to 43 stays in bucket 4 and needs no
    // move.
    el->hash = dlock_hash_of(hash->key, dlock_element_row(el));
    if (old_hash % size == el->hash % size) return 0;
    DlockRef **p = &hash->buckets[old_hash % size];
    while (*p && (*p)->element != el) p = &(*p)->next;
    if (!*p) {
        log_mesg(__FILE__, __LINE__, "dlock", 0, "Failed to update dlock_row");
        return dlock_fail(215);
    }
    DlockRef *ref = *p;
    *p = ref->next;
    dlock_chain_insert(&hash->buckets[el->hash % size], ref);
    return 0;
}

}  // namespace

uint32_t dlock_crc32(uint32_t crc, const unsigned char *bytes, size_t n)
{
    // Inverting on entry and on exit lets calls be chained, because the next call undoes the last
    // inversion of the one before. With n = 0 the value comes back unchanged.
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = dlock_crc_table[(crc ^ bytes[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

unsigned char *dlock_element_row(DelayedLockElement *el)
{
    // The row follows the 9 header bytes without padding and so starts at an odd offset; its
    // columns have to be copied out and not read through typed pointers.
    return reinterpret_cast<unsigned char *>(el) + DLOCK_HEADER_BYTES;
}

// row must hold as many bytes as the table's internal row length. Returns the id, or -1 with an
// error set. With start 0, storing rows A, B and then A again gives 1, 2 and 1, and count ends at
// 2.
int put_dlock_row(DbDriverCursor *c, const unsigned char *row)
{
    if (!c || !c->session || !row) return dlock_fail(215);
    DbTableEntry *e = dlock_entry(c);
    if (!e) return dlock_fail(517);
    DelayedLock *h = dlock_prepare(e, c->session->transaction);
    if (!h) return -1;
    int group = h->hash->mal_id;
    int b = h->count / DLOCK_BLOCK;
    if (b >= h->capacity) {
        if (b > 2 * h->capacity) {
            log_mesg(__FILE__, __LINE__, "dlock", 0, "Illegal blocknr %d, nr_block %d.", b, h->capacity);
            return dlock_fail(517);
        }
        // Reached first at a count of 80, where b is 8 and the list doubles to 16. Only the block
        // pointers are copied and the blocks stay where they are, so element pointers given out
        // earlier remain good.
        auto **list = static_cast<unsigned char **>(dlock_alloc(group, 2 * size_t(h->capacity) * sizeof(unsigned char *)));
        if (!list) {
            log_mesg(__FILE__, __LINE__, "dlock", 0, "Allocating Dlock array failed (%d)", 517);
            return dlock_fail(517);
        }
        std::memcpy(list, h->blocks, size_t(h->capacity) * sizeof(unsigned char *));
        h->blocks = list;
        h->capacity *= 2;
    }
    if (!h->blocks[b]) {
        h->blocks[b] = static_cast<unsigned char *>(dlock_alloc(group, size_t(DLOCK_BLOCK) * h->element_size));
        if (!h->blocks[b]) {
            log_mesg(__FILE__, __LINE__, "dlock", 0, "Allocating Dlock block failed (%d)", 517);
            return dlock_fail(517);
        }
    }
    // The image goes into the free slot before it is known whether its key is new. count rises
    // only once a reference is linked, so after a repeated key or a failed allocation the next
    // store takes this same slot.
    DelayedLockElement *el = dlock_at(h, h->count + 1);
    el->id = h->start + h->count + 1;
    el->state = 0;
    std::memcpy(dlock_element_row(el), row, size_t(h->row_length));
    DlockHash *hash = h->hash;
    // Has to come before the bucket is looked up, because growing replaces both the bucket array
    // and the size used for the remainder.
    dlock_grow(hash);
    el->hash = dlock_hash_of(hash->key, row);
    DlockRef **bucket = &hash->buckets[el->hash % dlock_primes[hash->size_index]];
    int id = el->id;
    DlockRef **p = bucket;
    for (; *p; p = &(*p)->next) {
        DelayedLockElement *other = (*p)->element;
        // The stored hashes are compared first to spare the key comparison; equal hashes alone do
        // not prove equal keys.
        if (other->hash == el->hash && vdb_compare_key_in_row(dlock_element_row(other), row, hash->key) == 0) {
            // Read again: the newer image under the old id.
            std::memcpy(dlock_element_row(other), row, size_t(h->row_length));
            id = other->id;
            break;
        }
    }
    if (!*p) {
        auto *ref = static_cast<DlockRef *>(dlock_alloc(group, sizeof(DlockRef)));
        if (!ref) {
            log_mesg(__FILE__, __LINE__, "dlock", 0, "Allocating Dlock block failed (%d)", 517);
            return dlock_fail(517);
        }
        ref->element = el;
        *p = ref;   // ids grow, so the end of the chain keeps it ordered
        ++hash->elements;
        ++h->count;
    }
    if (VDB_DEBUG & 4) {
        std::fprintf(stderr, "Put dlock id %d (start %d) for %s%03d cursor %p\n", id, h->start, e->table->name,
                     e->compnr, static_cast<void *>(c));
        dlock_trace_row("", row, h->row_length);
    }
    return id;
}

DelayedLockElement *get_dlock_row(DbDriverCursor *c, int id)
{
    DbTableEntry *e = c ? dlock_entry(c) : nullptr;
    DelayedLock *h = e ? dlock_header(e) : nullptr;
    // Computed in 64 bits so that the difference cannot overflow. With start 100 and count 5 the
    // ids 101 to 105 pass; 100 gives 0 and 106 gives 6, and both end in error 206.
    int64_t n = h ? int64_t(id) - h->start : 0;
    if (!h || h->released || n <= 0 || n > h->count) {
        vdb_error(206);
        return nullptr;
    }
    DelayedLockElement *el = dlock_at(h, int(n));
    if (!el) {
        std::fprintf(stderr, "Undefined block found (%d)\n", int((n - 1) / DLOCK_BLOCK));
        vdb_error(206);
        return nullptr;
    }
    if (VDB_DEBUG & 4) {
        std::fprintf(stderr, "Get dlock id %d (start %d) from %s%03d cursor %p\n", id, h->start, e->table->name,
                     e->compnr, static_cast<void *>(c));
        dlock_trace_row("", dlock_element_row(el), h->row_length);
    }
    return el;
}

int dlock_update_row(DbDriverCursor *c, DelayedLockElement *el, const unsigned char *row)
{
    DbTableEntry *e = c && el ? dlock_entry(c) : nullptr;
    DelayedLock *h = e ? dlock_header(e) : nullptr;
    // el has to be an element of this same table entry, as get_dlock_row returns it for the
    // cursor; its reference is looked for in this header's hash.
    if (!h || !h->hash) return dlock_fail(215);
    uint32_t old_hash = el->hash;
    std::memcpy(dlock_element_row(el), row, size_t(h->row_length));
    if (dlock_rehash(h, el, old_hash) < 0) return -1;
    // Set only after the rehash succeeded. put_dlock_row_fixed clears the bit again when it
    // replaces the image.
    el->state |= DLOCK_UPDATED;
    if (VDB_DEBUG & 4) {
        std::fprintf(stderr, "Dlock after copy on table %s%03d\n", e->table->name, e->compnr);
        dlock_trace_row("", row, h->row_length);
    }
    return 0;
}

int put_dlock_row_fixed(DbDriverCursor *c, const unsigned char *row, int id)
{
    // Without an id this is an ordinary store, and put_dlock_row chooses the id.
    if (id <= 0) return put_dlock_row(c, row);
    DelayedLockElement *el = get_dlock_row(c, id);
    if (!el) return -1;
    DelayedLock *h = dlock_header(dlock_entry(c));
    uint32_t old_hash = el->hash;
    std::memcpy(dlock_element_row(el), row, size_t(h->row_length));
    if (dlock_rehash(h, el, old_hash) < 0) return -1;
    el->state &= static_cast<uint8_t>(~DLOCK_UPDATED);
    return id;
}

int init_dlock_offset(DbDriverCursor *c, int start)
{
    DbTableEntry *e = c && c->session ? dlock_entry(c) : nullptr;
    if (!e) return dlock_fail(215);
    DelayedLock *h = dlock_header(e);
    // A new start would shift the ids already given out in this period, so it is refused with -1
    // and no error number.
    if (h && h->count > 0 && !h->released) return -1;
    if (!h) {
        // Before the first store: the header the store would make.
        h = dlock_prepare(e, c->session->transaction);
        if (!h) return -1;
    }
    // The next image gets start + 1: with 100 here the first id is 101. dlock_prepare keeps the
    // value when it makes a released header ready.
    h->start = start;
    return 0;
}

void release_dlock(DbTableEntry *e)
{
    DelayedLock *h = e ? dlock_header(e) : nullptr;
    if (!h) return;
    // No memory is freed here. Setting released makes get_dlock_row refuse every id and the next
    // dlock_prepare start afresh.
    h->total += h->count;
    h->count = 0;
    h->released = 1;
}

void rm_dlock(DbTableEntry *e)
{
    auto it = dlock_headers.find(e);
    if (it == dlock_headers.end()) return;
    release_dlock(e);
    delete it->second;
    dlock_headers.erase(it);
}

void release_session_locks(DbSession *s, int release)
{
    if (!s) return;
    // The open company cursors served through this session hold no current
    // delayed lock and no row or table lock any more.
    if (s->transaction)
        for (auto *cur = static_cast<DbCursor *>(s->transaction->cursors); cur; cur = cur->next)
            for (DbCompanyCursor *c = cur->companies; c; c = c->next) {
                if (c->validity != 255) continue;
                bool here = false;
                // One driver cursor of the chain in this session is enough, be it the main driver
                // or a copy; the audit list is not searched.
                for (DbDriverCursor *d = c->chain; d && !here; d = d->copy) here = d->session == s;
                if (!here) continue;
                c->dlock_id = 0;
                c->row_state &= uint8_t(~(DBC_ROW_LOCKED | DBC_ROW_TABLE_LOCKED));
            }
    // Without release only the cursors' marks on their current rows are cleared, and the stored
    // images keep their ids.
    if (!release) return;
    for (auto *e = static_cast<DbTableEntry *>(s->tables); e; e = e->next) release_dlock(e);
}

// Headers whose table entries went without rm_dlock (their session was
// stopped): an entry that no session holds any more is gone.
static void dlock_forget_lost_entries(const DbTransaction *ending)
{
    if (dlock_headers.empty()) return;
    // Collects the addresses of the entries still held by the ending transaction, by the listed
    // transactions and by the servers' sessions. The map's keys are only compared with these and
    // not read through, since a lost entry may no longer exist.
    std::unordered_set<const DbTableEntry *> live;
    auto hold = [&live](const DbSession *s) {
        for (auto *e = static_cast<const DbTableEntry *>(s->tables); e; e = e->next) live.insert(e);
    };
    for (const DbSession *s = ending->sessions; s; s = s->next) hold(s);
    for (const DbTransaction *t = vdb_info.transactions; t; t = t->next)
        for (const DbSession *s = t->sessions; s; s = s->next) hold(s);
    for (const DbServer *v = vdb_info.servers; v; v = v->next)
        for (const DbSession *s = v->sessions; s; s = s->server_next) hold(s);
    for (auto it = dlock_headers.begin(); it != dlock_headers.end();)
        if (live.count(it->first)) {
            ++it;
        } else {
            delete it->second;
            it = dlock_headers.erase(it);
        }
}

void dlock_on_transaction_end(DbTransaction *t)
{
    if (!t) return;
    for (DbSession *s = t->sessions; s; s = s->next) release_session_locks(s, 1);
    // Headers of entries that left the transaction's sessions still point
    // into the group: they are released too before it goes.
    auto *g = static_cast<DlockGroup *>(t->delayed_locks);
    if (g) {
        for (auto &[entry, h] : dlock_headers)
            if (h->hash && h->hash->mal_id == g->mal_id) {
                if (!h->released) release_dlock(const_cast<DbTableEntry *>(entry));
                // The group is about to be freed, so the header may keep no pointer into it. The
                // null hash makes dlock_prepare build a new one in the group of the next
                // transaction that stores a row.
                h->hash = nullptr;
                h->blocks = h->first_blocks;
                std::memset(h->first_blocks, 0, sizeof h->first_blocks);
            }
        if (g->mal_id > 0) mal_free_id(g->mal_id);
        delete g;
        t->delayed_locks = nullptr;
    }
    dlock_forget_lost_entries(t);
}

int vdb_determine_row_cursor(DbDriverCursor **out, DbCursor *cursor)
{
    if (!out || !cursor) return dlock_fail(509);
    *out = nullptr;
    // The bound company variable goes before the cursor's default. A bind whose length is neither
    // 2 nor 4 leaves -1 here, which is refused with 519 like any number outside 0..999. The values
    // are copied with memcpy because the variable need not be aligned.
    int compnr = -1;
    if (const DbMappedBind *b = cursor->company_bind; b && b->address) {
        if (b->length == 2) {
            int16_t v;
            std::memcpy(&v, b->address, 2);
            compnr = v;
        } else if (b->length == 4) {
            int32_t v;
            std::memcpy(&v, b->address, 4);
            compnr = v;
        }
    } else {
        compnr = cursor->default_company;
    }
    if (compnr < 0 || compnr > 999) {
        log_mesg(__FILE__, __LINE__, "No Compnr", 0, "Unknown compnr for dlock on '%s'.",
                 cursor->table ? cursor->table->name : "");
        return dlock_fail(519);
    }
    DbCompanyCursor *company = nullptr;
    if (vdb_get_internal_cursor(&company, cursor, compnr) < 0) return -1;
    if (!company->chain) return dlock_fail(519);
    *out = company->chain;
    return 0;
}

void dump_dlock(DbTableEntry *e)
{
    DelayedLock *h = e ? dlock_header(e) : nullptr;
    if (!h) return;
    // The size shown is the number of blocks the list can hold, not the number of rows.
    std::fprintf(stderr, "Dump delayed locks of %s%03d (%p) size %d total %d start %d\n", e->table->name, e->compnr,
                 static_cast<void *>(e), h->capacity, h->total, h->start);
    // A released header can still point to the hash of its past period, whose ids are no longer
    // valid, so the listing stops here.
    if (h->released) return;
    for (int n = 1; n <= h->count; ++n) {
        DelayedLockElement *el = dlock_at(h, n);
        if (!el) continue;
        char tag[32];
        // The tag shows block and slot, both from 0: the 11th image appears as [ 1:  0].
        std::snprintf(tag, sizeof tag, "[%2d:%3d]", (n - 1) / DLOCK_BLOCK, (n - 1) % DLOCK_BLOCK);
        dlock_trace_row(tag, dlock_element_row(el), h->row_length);
    }
    DlockHash *hash = h->hash;
    if (!hash) return;
    std::fprintf(stderr, "Dump of dlocks in hash structure (no_elems=%d)\n", int(hash->elements));
    for (uint32_t b = 0; b < dlock_primes[hash->size_index]; ++b) {
        if (!hash->buckets[b]) continue;
        std::fprintf(stderr, "Slot %3d\n", int(b));
        for (DlockRef *r = hash->buckets[b]; r; r = r->next) {
            char tag[64];
            std::snprintf(tag, sizeof tag, "l:_dlock:%3d,st:%o,crc:%08x", r->element->id, r->element->state,
                          r->element->hash);
            dlock_trace_row(tag, dlock_element_row(r->element), h->row_length);
        }
    }
}
