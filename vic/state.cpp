// The compiler state record and the symbol operations the front end needs:
// making, copying and finding symbols, string constants, and the simple
// lists. Symbols and names come from the runtime allocator's own group and
// live for the whole compile (macros excepted, see vic_unlink_symbol).
//
// The owner index beside the same-name chains: a chain of the current symbol
// table is indexed once it holds more than a few records (a shorter one is
// walked); every record of an indexed chain carries its chain's index
// record, the table's generation and a rank that grows strictly along the
// chain (the record in the hash table has the lowest). For each pair of chain and owner
// the index holds that owner's records of the chain sorted by rank, which is
// their chain order. A record linked into an earlier table (tests make the
// table anew) carries an old generation and counts as not linked: lookups
// starting from it walk the chain.
#include "vic/state.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "vic/diag.h"
#include "vic/keywords.h"
#include "vic/decl.h"
#include "lib/al_1/date.h"
#include "lib/dbc/dbc.h"

CompilerState vic;
int (*vic_function_name_test)(const char *name) = nullptr;

// ------------------------------------------------------------ owner index

namespace {

// The index's containers take their memory from the compiler's heap, where
// the symbol records are (it is backed by large pages), not from malloc's.
template <typename T>
struct VicHeapAllocator {
    using value_type = T;
    VicHeapAllocator() = default;
    template <typename U>
    VicHeapAllocator(const VicHeapAllocator<U> &) {}
    T *allocate(size_t n)
    {
        return static_cast<T *>(mal_allocater(long(n * sizeof(T)), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    }
    void deallocate(T *p, size_t) { mal_free(p); }
    template <typename U>
    bool operator==(const VicHeapAllocator<U> &) const { return true; }
};
template <typename T>
using VicVector = std::vector<T, VicHeapAllocator<T>>;
template <typename T>
using VicDeque = std::deque<T, VicHeapAllocator<T>>;

// One owner's records of one chain, sorted by rank.
// Most owners have one record of a name (a function's local, a global), so
// the first record is held in place and a vector is made only for a second;
// the list is two pointers, as an index of thousands of them should be.
class VicOwnerList {
public:
    using iterator = CompilerSymbol **;
    VicOwnerList() = default;
    VicOwnerList(const VicOwnerList &) = delete;
    VicOwnerList &operator=(const VicOwnerList &) = delete;
    VicOwnerList(VicOwnerList &&o) noexcept : one_(o.one_), many_(o.many_)
    {
        o.one_ = nullptr;
        o.many_ = nullptr;
    }
    VicOwnerList &operator=(VicOwnerList &&o) noexcept
    {
        if (this != &o) {
            delete many_;
            one_ = o.one_;
            many_ = o.many_;
            o.one_ = nullptr;
            o.many_ = nullptr;
        }
        return *this;
    }
    ~VicOwnerList() { delete many_; }
    iterator begin() { return many_ ? many_->data() : &one_; }
    iterator end() { return many_ ? many_->data() + many_->size() : &one_ + (one_ ? 1 : 0); }
    bool empty() const { return many_ ? many_->empty() : !one_; }
    void insert(iterator at, CompilerSymbol *s)
    {
        if (!many_) {
            if (!one_) {
                one_ = s;
                return;
            }
            const ptrdiff_t i = at - &one_;
            auto *v = new VicVector<CompilerSymbol *>;
            v->reserve(4);
            v->push_back(one_);
            v->insert(v->begin() + i, s);
            one_ = nullptr;
            many_ = v;
            return;
        }
        many_->insert(many_->begin() + (at - many_->data()), s);
    }
    void erase(iterator at)
    {
        if (!many_)
            one_ = nullptr;
        else
            many_->erase(many_->begin() + (at - many_->data()));
    }

private:
    CompilerSymbol *one_ = nullptr;                  // the record while there is at most one
    VicVector<CompilerSymbol *> *many_ = nullptr;  // the records once a second came
};

// An owner whose list in a chain was looked up lately (list null: it has none).
struct VicSeenOwner {
    const CompilerSymbol *owner;
    VicOwnerList *list;
    bool valid;
};

struct VicChain {
    CompilerSymbol *head;   // the chain's record in the hash table; null: chain gone
    CompilerSymbol *tail;   // its last record
    size_t count;           // records filed in the chain's owner lists
    // The two owners looked up last: a name is mostly looked up for the global
    // scope and the current function in turn. Kept equal to the index: a list
    // made or removed updates its owner's entry.
    VicSeenOwner seen[2];
};

struct VicOwnerKey {
    const VicChain *chain;
    const CompilerSymbol *owner;
    bool operator==(const VicOwnerKey &) const = default;
};

struct VicOwnerKeyHash {
    size_t operator()(const VicOwnerKey &k) const
    {
        uint64_t a = reinterpret_cast<uintptr_t>(k.chain);
        uint64_t b = reinterpret_cast<uintptr_t>(k.owner);
        uint64_t h = (a ^ (b * 0x9E3779B97F4A7C15ull)) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<size_t>(h ^ (h >> 31));
    }
};

struct VicOwnerEntry {
    VicOwnerKey key;
    VicOwnerList list;   // may become empty; the entry stays until the next table
};

// The lists by (chain, owner): entries in a deque (their lists never move),
// found through an open-addressing table of entry numbers (linear probing,
// at most half full; 0 is a free slot, n is entry n - 1).
struct VicOwnerIndex {
    uint32_t generation = 0;   // of the current symbol table
    VicDeque<VicOwnerEntry> entries;
    VicVector<uint32_t> slots;
    VicDeque<VicChain> chains;     // addresses stay valid while the deque grows
    VicVector<VicChain *> spare;   // chains whose last record was unlinked
};

// Never destroyed: the index lives as long as the compile, and freeing its
// lists one by one at exit would only cost time.
alignas(VicOwnerIndex) unsigned char vic_owner_index_storage[sizeof(VicOwnerIndex)];
VicOwnerIndex &vic_owner_index = *new (vic_owner_index_storage) VicOwnerIndex;

// A record linked behind another takes the rank just below its new successor
// (new records go right behind the first record, so the ranks walk down from
// the first successor), or halfway when the gap is small; the chain is ranked
// afresh when no gap is left.
constexpr int64_t VIC_RANK_STEP = int64_t(1) << 16;
constexpr int64_t VIC_RANK_SPACING = int64_t(1) << 40;

} // namespace

// The switch is read at its first use (a test sets it in a child first);
// the test of every lookup is then one inlined load.
static int vic_lookup_check_state = -1;   // -1: not read yet

static bool __attribute__((noinline)) vic_lookup_check_read()
{
    const char *v = getenv("VIC_LOOKUP_CHECK");
    vic_lookup_check_state = v && *v && strcmp(v, "0") != 0;
    return vic_lookup_check_state;
}

static inline bool vic_lookup_checking()
{
    int on = vic_lookup_check_state;
    return on >= 0 ? on != 0 : vic_lookup_check_read();
}

static bool vic_linked(const CompilerSymbol *s)
{
    return s->chain && s->chain_generation == vic_owner_index.generation;
}

static VicChain *vic_chain_of(const CompilerSymbol *s)
{
    return static_cast<VicChain *>(s->chain);
}

static void vic_index_reset()
{
    vic_owner_index.generation++;
    vic_owner_index.entries.clear();
    vic_owner_index.slots.clear();
    vic_owner_index.chains.clear();
    vic_owner_index.spare.clear();
}

static VicOwnerList::iterator vic_rank_position(VicOwnerList &l, int64_t rank)
{
    return std::lower_bound(l.begin(), l.end(), rank,
                            [](const CompilerSymbol *e, int64_t r) { return e->chain_rank < r; });
}

// The list of (chain, owner), or null when the pair has none (an empty list
// counts as none to every reader).
static VicOwnerList *vic_index_find(const VicOwnerKey &key)
{
    const VicVector<uint32_t> &slots = vic_owner_index.slots;
    if (slots.empty())
        return nullptr;
    const size_t mask = slots.size() - 1;
    for (size_t i = VicOwnerKeyHash{}(key) & mask; slots[i]; i = (i + 1) & mask) {
        VicOwnerEntry &e = vic_owner_index.entries[slots[i] - 1];
        if (e.key == key)
            return &e.list;
    }
    return nullptr;
}

static void vic_index_slot(uint32_t number)
{
    VicVector<uint32_t> &slots = vic_owner_index.slots;
    const size_t mask = slots.size() - 1;
    size_t i = VicOwnerKeyHash{}(vic_owner_index.entries[number - 1].key) & mask;
    while (slots[i])
        i = (i + 1) & mask;
    slots[i] = number;
}

// A new, empty list for a pair that has none.
static VicOwnerList *vic_index_add(const VicOwnerKey &key)
{
    VicOwnerIndex &x = vic_owner_index;
    if (2 * (x.entries.size() + 1) > x.slots.size()) {
        x.slots.assign(x.slots.empty() ? 4096 : 2 * x.slots.size(), 0);
        for (size_t n = 1; n <= x.entries.size(); n++)
            vic_index_slot(uint32_t(n));
    }
    x.entries.push_back({key, {}});
    vic_index_slot(uint32_t(x.entries.size()));
    return &x.entries.back().list;
}

// The list of `owner` in chain `c`, or null when the owner has no record there.
static VicOwnerList *vic_list_of(VicChain *c, const CompilerSymbol *owner)
{
    if (c->seen[0].valid && c->seen[0].owner == owner)
        return c->seen[0].list;
    if (c->seen[1].valid && c->seen[1].owner == owner) {
        std::swap(c->seen[0], c->seen[1]);
        return c->seen[0].list;
    }
    VicOwnerList *l = vic_index_find({c, owner});
    c->seen[1] = c->seen[0];
    c->seen[0] = {owner, l, true};
    return l;
}

// The owner's list in `c` was made: its remembered entry follows.
static void vic_seen_update(VicChain *c, const CompilerSymbol *owner, VicOwnerList *l)
{
    for (VicSeenOwner &e : c->seen)
        if (e.valid && e.owner == owner)
            e.list = l;
}

static void vic_file(CompilerSymbol *s)
{
    VicChain *c = vic_chain_of(s);
    VicOwnerList *l = vic_list_of(c, s->owner);
    if (!l) {
        l = vic_index_add({c, s->owner});
        vic_seen_update(c, s->owner, l);
    }
    l->insert(vic_rank_position(*l, s->chain_rank), s);
    c->count++;
}

static void vic_unfile(CompilerSymbol *s)
{
    VicChain *c = vic_chain_of(s);
    VicOwnerList *l = vic_index_find({c, s->owner});
    VicOwnerList::iterator at;
    if (!l || (at = vic_rank_position(*l, s->chain_rank)) == l->end() || *at != s)
        fatal_error("Symbol '%s' missing from the owner index.", s->name);
    l->erase(at);
    c->count--;
}

static void vic_rank_afresh(VicChain *c)
{
    int64_t n = 0;
    for (CompilerSymbol *s = c->head; s; s = s->same_name)
        n++;
    int64_t spacing = VIC_RANK_SPACING;
    if (n > (INT64_MAX / 2) / spacing)
        spacing = (INT64_MAX / 2) / n;
    int64_t rank = 0;
    for (CompilerSymbol *s = c->head; s; s = s->same_name, rank += spacing)
        s->chain_rank = rank;
}

// Rank of a record about to be linked right behind `x`.
static int64_t vic_rank_behind(VicChain *c, const CompilerSymbol *x)
{
    for (;;) {
        const CompilerSymbol *b = x->same_name;
        const int64_t low = x->chain_rank;
        if (!b) {
            if (low <= INT64_MAX - VIC_RANK_SPACING)
                return low + VIC_RANK_SPACING;
        } else {
            const int64_t gap = b->chain_rank - low;
            if (gap > 2 * VIC_RANK_STEP)
                return b->chain_rank - VIC_RANK_STEP;
            if (gap >= 2)
                return low + gap / 2;
        }
        vic_rank_afresh(c);
    }
}

// Walks the chain of `s` and checks the index against it (VIC_LOOKUP_CHECK).
static void vic_check_chain(const CompilerSymbol *s)
{
    if (!vic_linked(s))
        return;
    const VicChain *c = vic_chain_of(s);
    const char *name = s->name;
    bool ok = c->head && (!vic.hash || hash_search(vic.hash, c->head->name) == c->head);
    size_t n = 0;
    const CompilerSymbol *last = nullptr;
    for (CompilerSymbol *r = c->head; ok && r; last = r, r = r->same_name, n++) {
        ok = vic_linked(r) && vic_chain_of(r) == c && (!last || last->chain_rank < r->chain_rank);
        if (!ok)
            break;
        VicOwnerList *l = vic_index_find({c, r->owner});
        if (!l)
            ok = false;
        else {
            auto at = vic_rank_position(*l, r->chain_rank);
            ok = at != l->end() && *at == r;
        }
    }
    if (!ok || last != c->tail || n != c->count)
        fatal_error("Owner index out of step with the chain of '%s'.", name);
}

static void vic_check_result(const char *what, const CompilerSymbol *from, const CompilerSymbol *fast,
                             const CompilerSymbol *walked)
{
    if (from)
        vic_check_chain(from);
    if (fast != walked)
        fatal_error("%s of '%s' differs from the walk along its chain.", what, from ? from->name : "");
}

// Records walked along a chain before its owner index is asked.
constexpr int VIC_SHORT_WALK = 4;

// `found`, after the lookup check (when on) compared it with the walk.
template <typename Walk>
static inline CompilerSymbol *vic_checked(const char *what, CompilerSymbol *first, const CompilerSymbol *found,
                                          Walk walk)
{
    if (vic_lookup_checking())
        vic_check_result(what, first, found, walk());
    return const_cast<CompilerSymbol *>(found);
}

// A chain is indexed once it holds more records than this: a shorter one is
// walked (most names have one record: a function, a global, a constant).
constexpr int VIC_INDEX_AFTER = 8;

// Indexes the chain of `head` (the hash table's record of its name), ranked
// in its order.
static void vic_index_chain(CompilerSymbol *head)
{
    VicChain *c;
    if (!vic_owner_index.spare.empty()) {
        c = vic_owner_index.spare.back();
        vic_owner_index.spare.pop_back();
    } else {
        c = &vic_owner_index.chains.emplace_back();
    }
    *c = VicChain{head, head, 0, {}};
    int64_t rank = 0;
    for (CompilerSymbol *r = head; r; r = r->same_name, rank += VIC_RANK_SPACING) {
        r->chain = c;
        r->chain_generation = vic_owner_index.generation;
        r->chain_rank = rank;
        c->tail = r;
        vic_file(r);
    }
    if (vic_lookup_checking())
        vic_check_chain(head);
}

// `s` joined a chain that is not indexed: the chain is indexed when it has
// grown past the walking length.
static void vic_index_if_long(const CompilerSymbol *s)
{
    CompilerSymbol *head = vic_hash_first(s->name);
    if (!head || vic_linked(head))
        return;
    int n = 0;
    for (const CompilerSymbol *r = head; r; r = r->same_name)
        if (++n > VIC_INDEX_AFTER) {
            vic_index_chain(head);
            return;
        }
}

// Links `s` into the chain right behind `x`.
static void vic_link_behind(CompilerSymbol *x, CompilerSymbol *s)
{
    const bool indexed = vic_linked(x);
    if (indexed) {
        VicChain *c = vic_chain_of(x);
        s->chain_rank = vic_rank_behind(c, x);
        s->chain = c;
        s->chain_generation = vic_owner_index.generation;
        if (c->tail == x)
            c->tail = s;
    } else {
        s->chain = nullptr;
    }
    s->same_name = x->same_name;
    x->same_name = s;
    if (indexed) {
        vic_file(s);
        if (vic_lookup_checking())
            vic_check_chain(s);
    } else {
        vic_index_if_long(s);
    }
}

// `s` leaves its chain; `before` is its predecessor (null: s was first).
// Called while s->same_name still names its successor.
static void vic_index_unlinked(CompilerSymbol *s, CompilerSymbol *before)
{
    if (!vic_linked(s))
        return;
    VicChain *c = vic_chain_of(s);
    vic_unfile(s);
    if (c->head == s)
        c->head = s->same_name;
    if (c->tail == s)
        c->tail = before;
    s->chain = nullptr;
    if (!c->head)
        vic_owner_index.spare.push_back(c);
    else if (vic_lookup_checking())
        vic_check_chain(c->head);
}

void vic_set_owner(CompilerSymbol *symbol, CompilerSymbol *owner)
{
    if (symbol->owner == owner)
        return;
    const bool indexed = vic_linked(symbol);
    if (indexed)
        vic_unfile(symbol);
    symbol->owner = owner;
    if (indexed) {
        vic_file(symbol);
        if (vic_lookup_checking())
            vic_check_chain(symbol);
    }
}

// The records of `owner` at or after `from` (linked) in chain order.
static std::span<CompilerSymbol *const> vic_owner_range(const CompilerSymbol *from, const CompilerSymbol *owner)
{
    VicChain *c = vic_chain_of(from);
    VicOwnerList *found = vic_list_of(c, owner);
    if (!found)
        return {};
    VicOwnerList &l = *found;
    if (c->head == from)
        return {l.begin(), l.end()};
    auto at = vic_rank_position(l, from->chain_rank);
    return {at, l.end()};
}

static CompilerSymbol *vic_walk_owner(CompilerSymbol *from, const CompilerSymbol *owner)
{
    for (CompilerSymbol *s = from; s; s = s->same_name)
        if (s->owner == owner)
            return s;
    return nullptr;
}

CompilerSymbol *vic_owner_first(CompilerSymbol *from, const CompilerSymbol *owner)
{
    if (!from)
        return nullptr;
    if (!vic_linked(from))
        return vic_walk_owner(from, owner);
    // A short walk first, as for the lookups below.
    const CompilerSymbol *s = from;
    for (int n = 0; s && n < VIC_SHORT_WALK; s = s->same_name, n++)
        if (s->owner == owner)
            return vic_checked("Owner search", from, s, [&] { return vic_walk_owner(from, owner); });
    if (!s)
        return vic_checked("Owner search", from, nullptr, [&] { return vic_walk_owner(from, owner); });
    std::span<CompilerSymbol *const> r = vic_owner_range(from, owner);
    CompilerSymbol *found = r.empty() ? nullptr : r.front();
    if (vic_lookup_checking())
        vic_check_result("Owner search", from, found, vic_walk_owner(from, owner));
    return found;
}

CompilerSymbol *vic_owner_next(CompilerSymbol *symbol)
{
    if (!symbol)
        return nullptr;
    if (!vic_linked(symbol))
        return vic_walk_owner(symbol->same_name, symbol->owner);
    const CompilerSymbol *s = symbol->same_name;
    for (int n = 0; s && n < VIC_SHORT_WALK; s = s->same_name, n++)
        if (s->owner == symbol->owner)
            return vic_checked("Owner search", symbol, s,
                               [&] { return vic_walk_owner(symbol->same_name, symbol->owner); });
    if (!s)
        return vic_checked("Owner search", symbol, nullptr,
                           [&] { return vic_walk_owner(symbol->same_name, symbol->owner); });
    VicOwnerList *list = vic_list_of(vic_chain_of(symbol), symbol->owner);
    if (!list)
        fatal_error("Symbol '%s' missing from the owner index.", symbol->name);
    VicOwnerList &l = *list;
    auto at = vic_rank_position(l, symbol->chain_rank);
    if (at == l.end() || *at != symbol)
        fatal_error("Symbol '%s' missing from the owner index.", symbol->name);
    CompilerSymbol *found = ++at == l.end() ? nullptr : *at;
    if (vic_lookup_checking())
        vic_check_result("Owner search", symbol, found, vic_walk_owner(symbol->same_name, symbol->owner));
    return found;
}

// ------------------------------------------------------------ symbol table

// The symbol table: one record per name (the first made) in the runtime's
// intrusive hash table, keyed by a pointer to the record's name. A new table
// starts a new generation of the owner index.
static void vic_name_cache_reset();

// The table is made once per compile; every name the scanner reads asks
// for it, so the making is kept out of the inlined test.
[[gnu::noinline, gnu::cold]] static HashTable *vic_new_symbol_table()
{
    CompilerSymbol sample{};
    vic.hash = creat_hash_tbl(&sample, &sample.hash_next, &sample.name, VIC_HASH_BUCKETS,
                              HASH_KEY_POINTER, nullptr);
    vic_index_reset();
    vic_name_cache_reset();   // a new table may sit where an old one was
    return vic.hash;
}

static inline HashTable *vic_symbol_table()
{
    return vic.hash ? vic.hash : vic_new_symbol_table();
}

void init_vic_struct()
{
    HashTable *hash = vic.hash;
    memset(&vic, 0, sizeof vic);
    vic.hash = hash;
    vic.lookup_class = VIC_LOOKUP_NAMES;
    vic.text_write = vic.token_text;
    vic.transactions_switch = 1;
    vic.library_switch = 1;
    vic.debug_switch = 1;
    vic.warnings_off_after_error = 1;
    vic.tools_version = 1;
    vic.context = nullptr;
}

// The scanner looks the same few names up again and again (a function's
// locals, the keywords): a small cache of recent answers, names held in the
// entries, spares the walk through the table's scattered records. An entry
// is dropped whenever the table's record of its name changes.
namespace {

constexpr size_t VIC_NAME_CACHE_SIZE = 256;
constexpr size_t VIC_NAME_CACHE_TEXT = 24;   // longer names are not cached
constexpr size_t VIC_NAME_CACHE_WORDS = VIC_NAME_CACHE_TEXT / 8;

// A cached name: its characters zero-padded to whole words, so that it is
// hashed and compared a word at a time. All zero: unused.
struct VicNameKey {
    uint64_t w[VIC_NAME_CACHE_WORDS];
    bool operator==(const VicNameKey &) const = default;
};

struct VicNameCacheEntry {
    VicNameKey name;
    CompilerSymbol *first;            // the answer, null included
};

struct VicNameCache {
    const HashTable *table = nullptr;   // the table the answers come from
    VicNameCacheEntry entries[VIC_NAME_CACHE_SIZE];
};

VicNameCache vic_name_cache;

} // namespace

static_assert(std::endian::native == std::endian::little, "a name's first byte is its word's lowest");
static_assert(VIC_NAME_CACHE_WORDS == 3);
static constexpr uint64_t VIC_BYTES_01 = 0x0101010101010101ull;
static constexpr uint64_t VIC_BYTES_80 = 0x8080808080808080ull;

// The key of a name in the token text, read a word at a time: the area is
// far longer than a key, so the three words are always inside it, and the
// bytes from the name's end on are cleared. False when the name is empty or
// too long to be cached, exactly as for any other name (the byte loop below).
[[gnu::always_inline]] static inline bool vic_token_key(const char *name, VicNameKey *key)
{
    uint64_t a, b, c;
    memcpy(&a, name, 8);
    memcpy(&b, name + 8, 8);
    memcpy(&c, name + 16, 8);
    // The lowest byte flagged is the first zero byte of its word.
    auto zero_flags = [](uint64_t w) { return (w - VIC_BYTES_01) & ~w & VIC_BYTES_80; };
    auto below_first = [](uint64_t flags) { return ((flags & -flags) >> 7) - 1; };
    size_t n;
    if (uint64_t z = zero_flags(a)) {
        n = size_t(__builtin_ctzll(z)) / 8;
        a &= below_first(z);
        b = c = 0;
    } else if ((z = zero_flags(b))) {
        n = 8 + size_t(__builtin_ctzll(z)) / 8;
        b &= below_first(z);
        c = 0;
    } else if ((z = zero_flags(c))) {
        n = 16 + size_t(__builtin_ctzll(z)) / 8;
        c &= below_first(z);
    } else {
        return false;
    }
    if (n == 0 || n >= VIC_NAME_CACHE_TEXT - 1)
        return false;
    key->w[0] = a;
    key->w[1] = b;
    key->w[2] = c;
    return true;
}

// The key of any other name. Its bytes are gathered into the words in
// registers: bytes stored one by one and read back as words would wait for
// the stores at every lookup.
[[gnu::always_inline]] static inline bool vic_name_key(const char *name, VicNameKey *key)
{
    uint64_t w[VIC_NAME_CACHE_WORDS] = {};
    size_t n = 0;
    for (; name[n]; n++) {
        if (n + 1 >= VIC_NAME_CACHE_TEXT - 1)
            return false;
        w[n / 8] |= uint64_t(static_cast<unsigned char>(name[n])) << (8 * (n % 8));
    }
    if (n == 0)
        return false;
    memcpy(key->w, w, sizeof w);
    return true;
}

// The entry of `name`, its key in *key, or null when the name is empty or
// too long to be cached.
[[gnu::always_inline]] static inline VicNameCacheEntry *vic_name_slot(const char *name, VicNameKey *key)
{
    const bool in_token_text =
        name >= vic.token_text && name + VIC_NAME_CACHE_TEXT <= vic.token_text + VIC_TOKEN_TEXT_SIZE;
    if (!(in_token_text ? vic_token_key(name, key) : vic_name_key(name, key)))
        return nullptr;
    uint64_t h = key->w[0] * 0x9E3779B97F4A7C15ull;
    h = (h ^ (h >> 29) ^ key->w[1]) * 0xC2B2AE3D27D4EB4Full;
    h = (h ^ (h >> 29) ^ key->w[2]) * 0x165667B19E3779F9ull;
    h ^= h >> 32;
    return &vic_name_cache.entries[(h ^ (h >> 16)) & (VIC_NAME_CACHE_SIZE - 1)];
}

// The table's record of `name` changes: a cached answer for it goes.
static void vic_name_forget(const char *name)
{
    VicNameKey key;
    if (VicNameCacheEntry *e = vic_name_slot(name, &key); e && e->name == key)
        e->name = {};
}

static void vic_name_cache_reset()
{
    for (VicNameCacheEntry &e : vic_name_cache.entries)
        e.name = {};
    vic_name_cache.table = vic.hash;
}

CompilerSymbol *vic_hash_first(const char *name)
{
    HashTable *table = vic_symbol_table();
    if (vic_name_cache.table != table)
        vic_name_cache_reset();
    VicNameKey key;
    VicNameCacheEntry *e = vic_name_slot(name, &key);
    if (e && e->name == key) {
        if (vic_lookup_checking() && e->first != hash_search(table, name))
            fatal_error("Cached lookup of '%s' differs from the symbol table.", name);
        return e->first;
    }
    auto *first = static_cast<CompilerSymbol *>(hash_search(table, name));
    if (e) {
        e->name = key;
        e->first = first;
    }
    return first;
}

void vic_hash_link(CompilerSymbol *symbol)
{
    CompilerSymbol *first = vic_hash_first(symbol->name);
    if (first) {
        // Another record of the name is first already: chain behind the last.
        CompilerSymbol *p = vic_linked(first) ? vic_chain_of(first)->tail : first;
        while (p->same_name)
            p = p->same_name;
        vic_link_behind(p, symbol);
        return;
    }
    symbol->same_name = nullptr;
    symbol->chain = nullptr;
    hash_link(vic_symbol_table(), symbol);
    vic_name_forget(symbol->name);
}

void vic_unlink_symbol(CompilerSymbol *symbol)
{
    CompilerSymbol *first = vic_hash_first(symbol->name);
    if (!first)
        return;
    if (first != symbol) {
        for (CompilerSymbol *p = first; p->same_name; p = p->same_name)
            if (p->same_name == symbol) {
                p->same_name = symbol->same_name;
                vic_index_unlinked(symbol, p);
                break;
            }
        symbol->same_name = nullptr;
        return;
    }
    // The first record goes: its successor (if any) takes its place in the
    // table. Same-name records share the first one's text, which stays alive.
    hash_unlink(vic_symbol_table(), symbol);
    if (symbol->same_name)
        hash_link(vic_symbol_table(), symbol->same_name);
    vic_name_forget(symbol->name);
    vic_index_unlinked(symbol, nullptr);
    symbol->same_name = nullptr;
}

// Records that live as long as the compile, carved from zero-filled runs of
// N taken from the compiler's heap a run at a time: a compile makes
// thousands of them and frees none on its own, so one allocator call serves
// a whole run.
template <typename T, size_t N> struct VicRun {
    T *next = nullptr, *end = nullptr;
    T *take()
    {
        if (next == end) {
            next = static_cast<T *>(mal_allocater(long(sizeof(T) * N), MAL_FLAG_OWN | MAL_FLAG_ZERO, 0));
            end = next + N;
        }
        return next++;
    }
};

// The symbol records (macros, which are freed, come from the
// preprocessor's own records).
static VicRun<CompilerSymbol, 64> vic_record_run;

static CompilerSymbol *vic_new_record(CompilerSymbol *owner, uint32_t flags, int32_t token)
{
    CompilerSymbol *s = vic_record_run.take();
    s->token = token;
    s->flags = flags;
    s->owner = owner;
    s->file = vic.file_symbol ? vic.file_symbol->name : "";
    s->line = vic.line;
    return s;
}

CompilerSymbol *addsymbol_pd(CompilerSymbol *owner, const char *name, uint32_t flags,
                             int32_t token, CompilerSymbol *first)
{
    CompilerSymbol *s = vic_new_record(owner, flags, token);
    if (first) {
        s->name = first->name;
        vic_link_behind(first, s);
        return s;
    }
    s->name = mal_strsave(name, MAL_FLAG_OWN, 0);   // lives as long as the compile
    hash_link(vic_symbol_table(), s);
    // The caller's text is the same name, and mostly the token text, whose
    // key is read a word at a time.
    vic_name_forget(name);
    return s;
}

CompilerSymbol *addsymbol(CompilerSymbol *owner, const char *name, uint32_t flags, int32_t token)
{
    return addsymbol_pd(owner, name, flags, token, vic_hash_first(name));
}

CompilerSymbol *copy_symbol(CompilerSymbol *owner, CompilerSymbol *symbol)
{
    if (!symbol)
        fatal_error("Null Pointer to copy_symbol().");
    CompilerSymbol *s = vic_new_record(owner, symbol->flags, symbol->token);
    s->name = symbol->name;
    s->dims = symbol->dims;
    memcpy(s->dim, symbol->dim, sizeof s->dim);
    s->body = symbol->body;
    s->next_param = symbol->next_param;
    vic_link_behind(symbol, s);
    return s;
}

// The first record of `owner` in the chain of `first` that `matches`: from
// the owner index when the chain is indexed, else (and, under the lookup
// check, also) by walking the whole chain.
template <typename Match>
static CompilerSymbol *vic_lookup(const char *what, CompilerSymbol *owner, CompilerSymbol *first,
                                  Match matches)
{
    auto walk = [&] {
        for (CompilerSymbol *s = first; s; s = s->same_name)
            if (s->owner == owner && matches(s))
                return s;
        return static_cast<CompilerSymbol *>(nullptr);
    };
    if (!first || !vic_linked(first))
        return walk();
    // The first few records are walked before the index is asked: a
    // function's own records sit right behind the chain's first one, so most
    // names are found there, and a short chain ends there. Only a record
    // further on needs the index, whose answer is then the same.
    CompilerSymbol *found = nullptr;
    // An owner without records in the chain (a local name looked up as a
    // global first) is answered by the index at once.
    if (!vic_list_of(vic_chain_of(first), owner))
        return vic_checked(what, first, nullptr, walk);
    const CompilerSymbol *s = first;
    for (int n = 0; s && n < VIC_SHORT_WALK; s = s->same_name, n++)
        if (s->owner == owner && matches(s))
            return vic_checked(what, first, s, walk);
    if (!s)
        return vic_checked(what, first, nullptr, walk);
    for (CompilerSymbol *r : vic_owner_range(first, owner))
        if (matches(r)) {
            found = r;
            break;
        }
    if (vic_lookup_checking())
        vic_check_result(what, first, found, walk());
    return found;
}

CompilerSymbol *lookflags_pd(CompilerSymbol *owner, CompilerSymbol *first, uint32_t flags)
{
    return vic_lookup("Lookup by flags", owner, first,
                      [flags](const CompilerSymbol *s) { return (s->flags & flags) != 0; });
}

CompilerSymbol *lookflags(CompilerSymbol *owner, const char *name, uint32_t flags)
{
    return lookflags_pd(owner, vic_hash_first(name), flags);
}

CompilerSymbol *looktoken_pd(CompilerSymbol *owner, CompilerSymbol *first, int32_t token)
{
    return vic_lookup("Lookup by token", owner, first,
                      [token](const CompilerSymbol *s) { return s->token == token; });
}

CompilerSymbol *looktoken(CompilerSymbol *owner, const char *name, int32_t token)
{
    return looktoken_pd(owner, vic_hash_first(name), token);
}

CompilerSymbol *constant(const char *text, int32_t token)
{
    CompilerSymbol *first = vic_hash_first(text);
    for (CompilerSymbol *s = vic_owner_first(first, nullptr); s; s = vic_owner_next(s))
        if (!s->owner && s->token == token && (s->flags & CONSTANT))
            return s;
    CompilerSymbol *s = addsymbol_pd(nullptr, text, CONSTANT, token, first);
    if (token == TOK_STRING_CONST) {
        s->dims = 1;
        s->dim[0] = static_cast<int32_t>(strlen(text));
    }
    return s;
}

// The links of the function, call and identification lists, which live
// as long as the records do.
static VicRun<VicListLink, 256> vic_link_run;

static VicListLink *vic_new_link(void *value)
{
    VicListLink *l = vic_link_run.take();
    l->value = value;
    return l;
}

void add_ident_list2(const char *text)
{
    VicListLink *l = vic_new_link(mal_strsave(text, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    if (vic.ident_tail)
        vic.ident_tail->next = l;
    else
        vic.ident_head = l;
    vic.ident_tail = l;
}

// The library objects are numbered from 1 in order of entry: a node's
// number is its position in the list.
VicListLink *add_dll_list(const char *name)
{
    if (!name || !name[0]) {
        error("add_dll_list");
        return nullptr;
    }
    VicListLink **pp = &vic.dll_list;
    while (*pp) {
        if (strcmp(static_cast<const char *>((*pp)->value), name) == 0)
            return *pp;
        pp = &(*pp)->next;
    }
    *pp = vic_new_link(mal_strsave(name, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    return *pp;
}

int vic_strcmp(const char *a, const char *b)
{
    const unsigned char *p = reinterpret_cast<const unsigned char *>(a);
    const unsigned char *q = reinterpret_cast<const unsigned char *>(b);
    while (*p && *p == *q) {
        p++;
        q++;
    }
    return int(*p) - int(*q);
}

void *vic_malloc(size_t n)
{
    // Individually freeable, so the expression language may release its buffers.
    return mal_allocater(n, MAL_FLAG_OWN | MAL_FLAG_HEADER, 0);
}

// ------------------------------------------------------ start of a compile

void (*vic_emit_startup_code)(int call_initialize) = nullptr;

static CompilerSymbol *vic_global_function(const char *name, uint32_t flags)
{
    CompilerSymbol *s = looktoken(nullptr, name, TOK_FUNCTION);
    return s ? s : addsymbol(nullptr, name, flags, TOK_FUNCTION);
}

void vic_init_symtab()
{
    // The where-used table belongs to the where-used list, which makes it
    // with its own records when -u is given.
    vic.global_scope = nullptr;
    vic.current_scope = vic.global_scope;
    vic.main_function = vic_global_function("main", IDENT | FUNCTION);
    CompilerSymbol *initialize = nullptr;
    if (vic.library_switch)
        initialize = vic_global_function("__initialize_object", IDENT | FUNCTION);
    p_or = looktoken(nullptr, "or", 270);
    p_and = looktoken(nullptr, "and", 271);
    if (vic.list_head[VIC_LIST_FUNCTION])
        return;   // set up already for this compile
    add_fun_list(vic.main_function);
    if (initialize) {
        add_fun_list(initialize);
        add_fun_call(vic.main_function, initialize);
    }
}

void allocate_object_buffers()
{
    vic.code_buffer_size = (vic.options & VIC_OPT_DEBUG) ? VIC_CODE_BUFFER_SIZE_DEBUG
                                                         : VIC_CODE_BUFFER_SIZE;
    vic.code_buffer = static_cast<unsigned char *>(
        mal_allocater(vic.code_buffer_size, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    vic.companion_buffer = static_cast<unsigned char *>(
        mal_allocater(2 * size_t(vic.code_buffer_size), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    vic.code_write = vic.code_buffer;
}

static CompilerSymbol *vic_io_function(const char *name)
{
    CompilerSymbol *s = looktoken(nullptr, name, TOK_FUNCTION);
    if (!s)
        s = addsymbol(nullptr, name, GLOBAL | FUNCTION, TOK_FUNCTION);
    if (!(s->flags & USED))
        add_glob_fun_list(s);
    return s;
}

void init_object()
{
    if (vic.parser_state & VIC_PS_OBJECT_INITIALISED)
        return;
    vic.parser_state |= VIC_PS_OBJECT_INITIALISED;
    lookfunction("exit");
    vic.input_function = vic_io_function("#input")->number;
    vic.output_function = vic_io_function("#output")->number;
    if (vic_emit_startup_code)
        vic_emit_startup_code(vic.library_switch != 0);
}

void init_sql()
{
    // The query compiler's trace switches and callbacks are installed by its
    // own start-up; here the compiler keeps what its SQL statements need.
    static const char *const names[7] = {"sql.parse", "sql.select.bind", "sql.where.bind",
                                         "sql.bind.input", "sql.fetch", "sql.exec", "sql.break"};
    if (!vic.sql_buffer)
        vic.sql_buffer = static_cast<char *>(
            mal_allocater(VIC_SQL_BUFFER_SIZE, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    for (int i = 0; i < 7; i++)
        vic.sql_functions[i] = lookfunction(names[i])->number;
}

CompilerSymbol *lookfunction(const char *name)
{
    CompilerSymbol *s = looktoken(nullptr, name, TOK_FUNCTION);
    if (!s)
        fatal_error("Missing Prototype of built in function '%s'", name);
    if (!(s->flags & USED))
        add_glob_fun_list(s);
    return s;
}

const DdDomain *search_domain(const char *name)
{
    const VicDictionary *d = vic_dictionary();
    const DdDomain *domain = d->dddomain(name);
    if (!domain && name[0] && name[1]) {
        char package[3] = {name[0], name[1], 0};
        d->read_domain_list(package);
        domain = d->dddomain(name);
    }
    return domain;
}

// ---------------------------------------------------------- numbered lists

static void vic_append(VicListKind kind, CompilerSymbol *s, bool mark_used)
{
    CompilerSymbol *tail = vic.list_tail[kind];
    if (tail)
        s->number = static_cast<uint16_t>(tail->number + 1);
    else
        s->number = kind == VIC_LIST_DOMAIN ? 1 : 0;
    if (kind == VIC_LIST_STRING)
        s->offset = tail ? tail->offset + tail->dim[0] + 3 : 0;
    s->next = nullptr;
    if (tail)
        tail->next = s;
    else
        vic.list_head[kind] = s;
    vic.list_tail[kind] = s;
    if (mark_used)
        s->flags |= USED;
}

void add_symbol_list(CompilerSymbol *s)
{
    CompilerSymbol *tail = vic.list_tail[VIC_LIST_SYMBOL];
    if (tail && tail->number + 1 > VIC_MAX_SYMBOLS - 1)
        fatal_error("%s: Too many symbols (maximum = 32767)", s->name);
    vic_append(VIC_LIST_SYMBOL, s, true);
}
void add_fun_list(CompilerSymbol *s) { vic_append(VIC_LIST_FUNCTION, s, true); }
void add_glob_fun_list(CompilerSymbol *s) { vic_append(VIC_LIST_GLOB_FUN, s, true); }
void add_label_list(CompilerSymbol *s) { vic_append(VIC_LIST_LABEL, s, false); }
void add_str_list(CompilerSymbol *s) { vic_append(VIC_LIST_STRING, s, true); }
void add_dbl_list(CompilerSymbol *s) { vic_append(VIC_LIST_DOUBLE, s, true); }
void add_doma_list(CompilerSymbol *s) { vic_append(VIC_LIST_DOMAIN, s, false); }

void add_ident_list(CompilerSymbol *symbol)
{
    VicListLink *l = vic_new_link(const_cast<char *>(symbol->name));
    if (vic.ident_tail)
        vic.ident_tail->next = l;
    else
        vic.ident_head = l;
    vic.ident_tail = l;
}

void add_funlist_list(CompilerSymbol *function)
{
    VicListLink *l = vic_new_link(function);
    if (vic.funlist_tail)
        vic.funlist_tail->next = l;
    else
        vic.funlist_head = l;
    vic.funlist_tail = l;
}

void add_fun_arg(CompilerSymbol *function, CompilerSymbol *previous, CompilerSymbol *parameter)
{
    vic_set_owner(parameter, function);
    parameter->next_param = nullptr;
    if (previous)
        previous->next_param = parameter;
}

static void vic_prepend(void **list, CompilerSymbol *symbol)
{
    VicListLink *l = vic_new_link(symbol);
    l->next = static_cast<VicListLink *>(*list);
    *list = l;
}

void add_fun_local(CompilerSymbol *function, CompilerSymbol *symbol)
{
    if (function)
        vic_prepend(&function->locals, symbol);
}

void add_fun_extern(CompilerSymbol *function, CompilerSymbol *symbol)
{
    if (!function)
        return;
    // A function's frame lists each external once.
    for (auto *l = static_cast<VicListLink *>(function->externals); l; l = l->next)
        if (l->value == symbol)
            return;
    vic_prepend(&function->externals, symbol);
}

void add_fun_call(CompilerSymbol *caller, CompilerSymbol *callee)
{
    if (!caller || !callee)
        return;
    for (auto *l = static_cast<VicListLink *>(caller->calls); l; l = l->next)
        if (l->value == callee)
            return;
    vic_prepend(&caller->calls, callee);
}

CompilerSymbol *search(int number, CompilerSymbol *list)
{
    for (CompilerSymbol *s = list; s; s = s->next)
        if (s->number == number)
            return s;
    fatal_error("Symbol number '%d' not found.", number);
}

CompilerSymbol *get_sym(int number, CompilerSymbol *list)
{
    if (vic.indexed && number >= 0) {
        if (list == vic.list_head[VIC_LIST_SYMBOL] && vic.symbol_index && vic.list_tail[VIC_LIST_SYMBOL]
            && number <= vic.list_tail[VIC_LIST_SYMBOL]->number && vic.symbol_index[number])
            return vic.symbol_index[number];
        if (list == vic.list_head[VIC_LIST_FUNCTION] && vic.function_index && vic.list_tail[VIC_LIST_FUNCTION]
            && number <= vic.list_tail[VIC_LIST_FUNCTION]->number && vic.function_index[number])
            return vic.function_index[number];
    }
    return search(number, list);
}

CompilerSymbol *search_str(int32_t offset, CompilerSymbol *list)
{
    for (CompilerSymbol *s = list; s; s = s->next)
        if (s->offset == offset)
            return s;
    fatal_error("String with offset '%d' not found.", offset);
}

CompilerSymbol *search_off(int32_t offset, CompilerSymbol *list)
{
    for (CompilerSymbol *s = list; s; s = s->next)
        if ((s->flags & USED) && s->offset == offset)
            return s;
    if (vic.indexed)
        return nullptr;
    fatal_error("Function with offset '%d' not found.", offset);
}

const char *search_dll(uint32_t number)
{
    uint32_t n = 0;
    for (VicListLink *l = vic.dll_list; l; l = l->next, n++)
        if (n == number)
            return static_cast<const char *>(l->value);
    fatal_error("DLL with number '%u' not found.", number);
}

// ------------------------------------------------------- dictionary types

static uint32_t vic_flag_of_type(int type)
{
    switch (type) {
    case 1: case 2: case 3: case 7: case 8: case 9: case 10: return LONG;
    case 4: case 5: return DOUBLE;
    case 6: return STRING;
    case 11: return ENUM;
    case 12: return BITSET;
    case 13: return COMBINED;
    case 14: return STRING | ZSS_STRING;
    default: return 0;
    }
}

uint32_t vicflag_of_column(const DdColumn *column)
{
    if (!column)
        return 0;
    uint32_t f = vic_flag_of_type(column->type);
    if (column->elements > 1)
        f |= ARRAY;
    return f;
}

uint32_t vicflag_of_domain(const DdDomain *domain)
{
    return domain ? vic_flag_of_type(domain->type) : 0;
}

const char *date_to_str(int32_t date)
{
    static char text[16];
    int year = 0, month = 0, day = 0;
    num_to_date(date, &year, &month, &day);
    snprintf(text, sizeof text, "%04d-%02d-%02d", year, month, day);
    return text;
}

// --------------------------------------------------------- the -s dump

static const char *const vic_flag_names[31] = {
    "LONG", "DOUBLE", "STRING", "EXTERN", "ARRAY", "FIXED", "BASED", "ZSS_STRING",
    "COMMON", "FUNCTION", "DD_NAME", "KEYWORD", "COMBINED", "CONSTANT", "BOOL", "MACRO",
    "USED", "DECLARED", "TABLE", "DOMA", "STATIC", "ENUM", "BITSET", "LABEL_NAME",
    "OPTIONAL", "REF_TO_DLL", "WHERE_USED", "REF_ARG", nullptr /* IDENT */, "GLOBAL", "CONST_ARG",
};

const char *vicc::print_flags(uint32_t flags)
{
    static char text[512];
    size_t n = 0;
    text[0] = 0;
    for (int bit = 0; bit < 31; bit++) {
        if (!(flags & (1u << bit)) || !vic_flag_names[bit])
            continue;
        n += snprintf(text + n, sizeof text - n, "%s%s", n ? "|" : "", vic_flag_names[bit]);
    }
    return text;
}

void do_pr_symbol(const CompilerSymbol *s)
{
    printf("%-20s %3d %3d %3d %3d %3d %3d %3d  %012o %s\n", s->name, s->token, s->number, s->dims,
           s->dim[0], s->dim[1], s->dim[2], s->dim[3], s->flags,
           s->owner ? s->owner->name : "GLOBAL");
}

void print_symtab()
{
    printf("\nSYMBOLTABLE\n-----------\n");
    printf("%-20s %3s %3s %4s %3s %3s %3s %3s %11s  %s\n", "naam", "tok", "sym", "dims", "[0]",
           "[1]", "[2]", "[3]", "flags   ", "function");
    printf("%s\n", std::string(80, '-').c_str());
    int32_t index = 0;
    for (void *r = hash_seq(vic_symbol_table(), nullptr, &index); r;
         r = hash_seq(vic_symbol_table(), r, &index)) {
        for (auto *s = static_cast<const CompilerSymbol *>(r); s; s = s->same_name) {
            if (s->flags & KEYWORD)
                continue;
            if ((!s->owner || (s->flags & GLOBAL)) && s->number == 0)
                continue;
            do_pr_symbol(s);
        }
    }
    fflush(stdout);
}

// ------------------------------------------------ attribute combinations

uint32_t b_flags[VIC_MAX_OBJECT_FLAGS];
int b_flags_count = 0;

static int vic_append_flag(uint32_t word)
{
    if (b_flags_count >= VIC_MAX_OBJECT_FLAGS) {
        fprintf(stderr, "b_flags overflow %d\n", b_flags_count);
        return -1;
    }
    b_flags[b_flags_count++] = word;
    return 0;
}

int add_object_flag(uint32_t mask, uint32_t exclude, uint32_t extra)
{
    if (mask == 0)
        return vic_append_flag(extra);
    const int present = b_flags_count;
    for (int i = 0; i < present; i++) {
        uint32_t e = b_flags[i];
        if ((e & mask) != mask)
            continue;
        if (exclude && (e & exclude) == exclude)
            continue;
        uint32_t word = e | extra;
        if (exclude) {
            for (int j = 0; j < b_flags_count - 1; j++)
                if (b_flags[j] == word)
                    return 0;
        }
        if (vic_append_flag(word) < 0)
            return -1;
    }
    return 0;
}
