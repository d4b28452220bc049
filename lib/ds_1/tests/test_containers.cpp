// The intrusive hash table and linked list against std:: models, and the
// cases where their bookkeeping used to go wrong.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <list>
#include <map>
#include <random>

#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_hash.h"
#include "lib/ds_1/ds_list.h"

namespace {

// Drives the intrusive hash table and linked list with random operations mirrored in a std::
// model, then with short fixed sequences for the edge cases. The containers keep their links
// inside the record itself and find key, next and prev through the byte offsets given at creation,
// so one record type serves both. Heap records are used where the container destroys them; records
// on the stack go only into containers created with a no-destroy function.
struct Rec {
    uint32_t key;
    void *next;
    void *prev;
    int serial;
    const char *name;
};

Rec *new_rec(uint32_t key, int serial)
{
    // The zero flag leaves both links and the name null, so a new record looks unlinked until a
    // container takes it.
    auto *r = static_cast<Rec *>(mal_allocater(sizeof(Rec), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    r->key = key;
    r->serial = serial;
    return r;
}

DsHashTable *new_table(int buckets, DsDestroyFunction destroy)
{
    return DsCreateHashTable(buckets, int(offsetof(Rec, key)), int(offsetof(Rec, next)),
                             int(offsetof(Rec, prev)), destroy);
}

DsLinkedList *new_list(DsDestroyFunction destroy)
{
    return DsCreateLinkedList(int(offsetof(Rec, next)), int(offsetof(Rec, prev)), destroy);
}

std::vector<int> serials(DsLinkedList *l)
{
    std::vector<int> out;
    for (void *e = l->first; e; e = static_cast<Rec *>(e)->next) out.push_back(static_cast<Rec *>(e)->serial);
    return out;
}

}  // namespace

TEST(DsHash, RandomOperationsAgreeWithAMultimapModel)
{
    std::mt19937 rng(29);
    DsHashTable *t = new_table(7, DsDefDestroyHashElement);
    std::multimap<uint32_t, Rec *> model;   // newest last per key
    for (int step = 0; step < 4000; step++) {
        // Up to 80 distinct keys, 40 small ones and the same 40 with the top bit set, share 7
        // buckets. Over 4000 steps this forces long chains, repeated keys and keys that would be
        // negative as an int.
        uint32_t key = rng() % 40 + (rng() % 2 ? 0x80000000u : 0);
        switch (rng() % 3) {
        case 0: {
            Rec *r = new_rec(key, step);
            ASSERT_EQ(_DsPutHashElement(t, r), 0);
            model.emplace(key, r);
            break;
        }
        case 1: {
            auto range = model.equal_range(key);
            // A multimap keeps equal keys in insertion order, so the last of the range is the
            // newest. If steps 3 and 8 both stored key 5, the table has to answer with the record
            // of step 8.
            Rec *want = range.first == range.second ? nullptr : std::prev(range.second)->second;
            ASSERT_EQ(DsGetHashElement(t, key), want) << step;
            break;
        }
        default: {
            auto range = model.equal_range(key);
            // Nothing to destroy under this key; leaving here also keeps the modulo below from
            // dividing by zero.
            if (range.first == range.second) break;
            // Any duplicate may be picked, not just the newest, so records are also unlinked from
            // the middle of a run of equal keys.
            auto victim = std::next(range.first, long(rng() % std::distance(range.first, range.second)));
            ASSERT_EQ(_DsDestroyHashElement(t, victim->second), 0);
            model.erase(victim);
            break;
        }
        }
        ASSERT_EQ(t->count, int(model.size()));
    }
    // Walking from both ends checks the next and the prev links separately; a chain broken in one
    // direction would give a different count there.
    int walked = 0;
    for (void *r = DsFirstHashElement(t); r; r = _DsNextHashElement(t, r)) walked++;
    EXPECT_EQ(walked, int(model.size()));
    walked = 0;
    for (void *r = DsLastHashElement(t); r; r = _DsPrevHashElement(t, r)) walked++;
    EXPECT_EQ(walked, int(model.size()));
    DsDestroyHashTable(t);
}

TEST(DsHash, LastHitNeverOutlivesItsRecordNorHidesANewerOne)
{
    DsHashTable *t = new_table(5, DsNoDestroyHashElement);
    // Both records share key 7 and live on the stack, which is why the table is created with the
    // no-destroy function.
    Rec a = {7, nullptr, nullptr, 1, nullptr}, b = {7, nullptr, nullptr, 2, nullptr};
    _DsPutHashElement(t, &a);
    EXPECT_EQ(DsGetHashElement(t, 7), &a);   // a is the last hit now
    _DsPutHashElement(t, &b);
    EXPECT_EQ(DsGetHashElement(t, 7), &b);   // the newer record of the key wins
    _DsRemoveHashElement(t, &b);
    EXPECT_EQ(DsGetHashElement(t, 7), &a);
    _DsRemoveHashElement(t, &a);
    EXPECT_EQ(DsGetHashElement(t, 7), nullptr);
    EXPECT_EQ(t->count, 0);
    // Removing a record that is no longer in the table and storing a null one are both refused
    // with -1.
    EXPECT_EQ(_DsRemoveHashElement(t, &a), -1);
    EXPECT_EQ(_DsPutHashElement(t, nullptr), -1);
    DsDestroyHashTable(t);
}

TEST(DsHash, WalkThatDestroysEveryRecordAndClearLeaveAUsableTable)
{
    // Static because the callback is a lambda without captures, passed as a plain function, and
    // could not reach a local variable.
    static DsHashTable *t;
    t = new_table(3, DsDefDestroyHashElement);
    for (int i = 0; i < 20; i++) _DsPutHashElement(t, new_rec(uint32_t(i), i));
    static int visited;
    visited = 0;
    _DsForHashTable(t, [](void *r, void *) {
        visited++;
        // The record is gone once the callback returns, so the walk must not depend on its links
        // afterwards. All 20 visits and a final count of 0 show that it does not.
        return _DsDestroyHashElement(t, r);
    }, nullptr);
    EXPECT_EQ(visited, 20);
    EXPECT_EQ(t->count, 0);
    for (int i = 0; i < 5; i++) _DsPutHashElement(t, new_rec(uint32_t(i), i));
    // This lookup makes key 3 the last hit. Clearing must forget it as well, or the next lookup of
    // 3 could return a destroyed record.
    DsGetHashElement(t, 3);
    DsClearHashTable(t);
    EXPECT_EQ(t->count, 0);
    EXPECT_EQ(DsGetHashElement(t, 3), nullptr);
    _DsPutHashElement(t, new_rec(3, 9));
    EXPECT_EQ(static_cast<Rec *>(DsGetHashElement(t, 3))->serial, 9);
    DsDestroyHashTable(t);
}

TEST(DsHash, FindByValueAndByPointer)
{
    DsHashTable *t = new_table(5, DsNoDestroyHashElement);
    Rec a = {1, nullptr, nullptr, 11, "alpha"}, b = {2, nullptr, nullptr, 22, "beta"};
    _DsPutHashElement(t, &a);
    _DsPutHashElement(t, &b);
    int serial = 22;
    // The value search compares bytes inside the record, the pointer search below the bytes its
    // field points to. So serial 22 finds b, and the first 5 characters of "alpha" find a.
    EXPECT_EQ(_DsFindHashElementValue(t, &serial, int(offsetof(Rec, serial)), sizeof serial), &b);
    EXPECT_EQ(_DsFindHashElementPtr(t, "alpha", int(offsetof(Rec, name)), 5), &a);
    EXPECT_EQ(_DsFindHashElementPtr(t, "gamma", int(offsetof(Rec, name)), 5), nullptr);
    DsDestroyHashTable(t);
}

TEST(DsList, RandomOperationsAgreeWithAListModel)
{
    std::mt19937 rng(8);
    DsLinkedList *l = new_list(nullptr);
    std::list<Rec *> model;
    for (int step = 0; step < 3000; step++) {
        int op = int(rng() % 5);
        // One step in four, and each step on an empty model, has no reference record. Inserting
        // after nothing then means the head, inserting before nothing the tail, and a destroy step
        // does nothing.
        Rec *ref = model.empty() || rng() % 4 == 0 ? nullptr
                                                   : *std::next(model.begin(), long(rng() % model.size()));
        if (op <= 3) {
            Rec *r = new_rec(0, step);
            switch (op) {
            case 0: _DsInsertListElement(l, r); model.push_front(r); break;
            case 1: _DsAppendListElement(l, r); model.push_back(r); break;
            case 2:
                _DsInsertAfterListElement(l, r, ref);
                if (ref) model.insert(std::next(std::find(model.begin(), model.end(), ref)), r);
                else model.push_front(r);
                break;
            default:
                _DsInsertBeforeListElement(l, r, ref);
                if (ref) model.insert(std::find(model.begin(), model.end(), ref), r);
                else model.push_back(r);
                break;
            }
            // Each kind of insertion makes the new record the current one.
            ASSERT_EQ(l->current, r);
        } else if (ref) {
            ASSERT_EQ(_DsDestroyListElement(l, ref), 0);
            model.remove(ref);
        }
        ASSERT_EQ(l->count, int(model.size()));
    }
    std::vector<int> want;
    for (Rec *r : model) want.push_back(r->serial);
    EXPECT_EQ(serials(l), want);
    static std::vector<int> backwards;
    backwards.clear();
    // The reversed walk collects the serials from tail to head through the prev links; turned
    // round, they must equal the order of the model.
    _DsForReversedListTable(l, [](void *r, void *) { backwards.push_back(static_cast<Rec *>(r)->serial); return 0; }, nullptr);
    std::reverse(backwards.begin(), backwards.end());
    EXPECT_EQ(backwards, want);
    DsDestroyLinkedList(l);
}

TEST(DsList, CurrentIsClearedWithItsRecordAndClearKeepsTheList)
{
    DsLinkedList *l = new_list(DsNoDestroyListElement);
    Rec a = {}, b = {};
    a.serial = 1;
    b.serial = 2;
    _DsAppendListElement(l, &a);
    _DsInsertAfterListElement(l, &b, nullptr);   // no reference: at the head
    EXPECT_EQ(serials(l), (std::vector<int>{2, 1}));
    EXPECT_EQ(l->current, &b);
    _DsRemoveListElement(l, &b);
    EXPECT_EQ(l->current, nullptr);
    EXPECT_EQ(b.next, nullptr);
    DsClearLinkedList(l);   // records left alone, list still usable
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(l->first, nullptr);
    _DsAppendListElement(l, &a);
    EXPECT_EQ(l->count, 1);
    EXPECT_EQ(_DsFindListElementPtr(l, "x", int(offsetof(Rec, name)), 1), nullptr);
    DsLinkedList *empty = new_list(nullptr);
    // The callback would return 5, so a result of 0 shows that it is not called for an empty list.
    EXPECT_EQ(_DsForListTable(empty, [](void *, void *) { return 5; }, nullptr), 0);
    DsDestroyLinkedList(empty);
    DsDestroyLinkedList(l);
}
