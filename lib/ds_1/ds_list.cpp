// Intrusive linked lists of the display library (see ds_list.h).
#include "lib/ds_1/ds_list.h"

#include <cstring>

#include "headers/vse_assert.h"
#include "lib/al_1/mal.h"

// Keeps doubly linked lists whose links live inside the caller's own records, at the byte offsets
// stored in the list header. The four insert functions end in ds_link_between, and removing,
// destroying and clearing go through _DsRemoveListElement, so after creation the head, tail and
// count change only in those two places. Removals and inserts beside a reference first walk the
// list to prove membership, which takes time in proportion to its length.
static void *&ds_next(const DsLinkedList *list, void *element)
{
    // The result refers to the field itself, so one call can read a link or stand on the left of
    // an assignment.
    return *reinterpret_cast<void **>(static_cast<char *>(element) + list->next_offset);
}

static void *&ds_prev(const DsLinkedList *list, void *element)
{
    return *reinterpret_cast<void **>(static_cast<char *>(element) + list->previous_offset);
}

static DsLinkedList *ds_new_list(int next_offset, int previous_offset, int flags, int id)
{
    // Offset 0 is valid, for a record that begins with its link; a negative offset yields no list.
    if (next_offset < 0 || previous_offset < 0) return nullptr;
    // Only the offsets and the id are set below; the empty state (null ends, count 0, no callback)
    // rests on MAL_FLAG_ZERO.
    auto *list = static_cast<DsLinkedList *>(
        mal_allocater(sizeof(DsLinkedList), flags | MAL_FLAG_HEADER | MAL_FLAG_ZERO, id));
    list->next_offset = next_offset;
    list->previous_offset = previous_offset;
    list->id = id;
    return list;
}

DsLinkedList *DsCreateLinkedList(int next_offset, int previous_offset, DsDestroyFunction destroy)
{
    DsLinkedList *list = ds_new_list(next_offset, previous_offset, MAL_FLAG_OWN, 0);
    if (list) list->destroy = destroy;
    return list;
}

DsLinkedList *DsCreateLinkedListId(int next_offset, int previous_offset, int id)
{
    return ds_new_list(next_offset, previous_offset, MAL_FLAG_ID, id);
}

void DsNoDestroyListElement(void *) {}
void DsDefDestroyListElement(void *element) { mal_free(element); }

// Compares addresses only, so `element` is not read and may be a pointer that was never linked
// here.
static bool ds_contains(const DsLinkedList *list, void *element)
{
    for (void *e = list->first; e; e = ds_next(list, e))
        if (e == element) return true;
    return false;
}

// Links `element` between `prev` and `next` (either may be null at an end).
static void ds_link_between(DsLinkedList *list, void *element, void *prev, void *next)
{
    ds_prev(list, element) = prev;
    ds_next(list, element) = next;
    if (prev)
        ds_next(list, prev) = element;
    else
        list->first = element;
    if (next)
        ds_prev(list, next) = element;
    else
        list->last = element;
    list->count++;
    // Each insert makes its record the current one, wherever in the list it lands.
    list->current = element;
    VSE_ASSERT(list->count > 0 && list->first && list->last);
}

// Membership is not checked: linking a record that is already in a list would overwrite its links
// and count it twice.
int _DsAppendListElement(DsLinkedList *list, void *element)
{
    if (!list || !element) return -1;
    ds_link_between(list, element, list->last, nullptr);
    return 0;
}

int _DsInsertListElement(DsLinkedList *list, void *element)
{
    if (!list || !element) return -1;
    ds_link_between(list, element, nullptr, list->first);
    return 0;
}

int _DsInsertAfterListElement(DsLinkedList *list, void *element, void *reference)
{
    if (!reference) return _DsInsertListElement(list, element);
    if (!list || !element || !ds_contains(list, reference)) return -1;
    // The old successor is read before the call changes any link; when `reference` is the tail it
    // is null and `element` becomes the new tail.
    ds_link_between(list, element, reference, ds_next(list, reference));
    return 0;
}

int _DsInsertBeforeListElement(DsLinkedList *list, void *element, void *reference)
{
    if (!reference) return _DsAppendListElement(list, element);
    if (!list || !element || !ds_contains(list, reference)) return -1;
    ds_link_between(list, element, ds_prev(list, reference), reference);
    return 0;
}

int _DsRemoveListElement(DsLinkedList *list, void *element)
{
    if (!list || !element || !ds_contains(list, element)) return -1;
    void *next = ds_next(list, element), *prev = ds_prev(list, element);
    if (prev)
        ds_next(list, prev) = next;
    else
        list->first = next;
    if (next)
        ds_prev(list, next) = prev;
    else
        list->last = prev;
    // Cleared links let the record be inserted again and keep no pointer to its former neighbours.
    ds_next(list, element) = ds_prev(list, element) = nullptr;
    if (list->current == element) list->current = nullptr;
    list->count--;
    VSE_ASSERT(list->count >= 0);
    VSE_ASSERT((list->count == 0) == (list->first == nullptr) && (list->first == nullptr) == (list->last == nullptr));
    return 0;
}

// Each record must reach at least `offset` + `length` bytes, since that range is compared without
// any check against a record size.
void *_DsFindListElementValue(DsLinkedList *list, const void *value, int offset, int length)
{
    if (!list || !value || offset < 0 || length <= 0) return nullptr;
    for (void *e = list->first; e; e = ds_next(list, e))
        if (std::memcmp(static_cast<char *>(e) + offset, value, size_t(length)) == 0) return e;
    return nullptr;
}

void *_DsFindListElementPtr(DsLinkedList *list, const void *value, int offset, int length)
{
    if (!list || !value || offset < 0 || length <= 0) return nullptr;
    for (void *e = list->first; e; e = ds_next(list, e)) {
        const void *p;
        // Copies the stored address out bytewise, so the field needs no alignment; records with a
        // null address are skipped.
        std::memcpy(&p, static_cast<char *>(e) + offset, sizeof p);
        if (p && std::memcmp(p, value, size_t(length)) == 0) return e;
    }
    return nullptr;
}

int _DsForListTable(DsLinkedList *list, DsForFunction fn, void *data)
{
    if (!list || !fn) return 0;
    int result = 0;
    for (void *e = list->first; e;) {
        // Saved before the call, so `fn` may unlink or free `e`; it must leave this saved
        // neighbour in place.
        void *next = ds_next(list, e);
        result = fn(e, data);
        e = next;
    }
    return result;
}

int _DsForReversedListTable(DsLinkedList *list, DsForFunction fn, void *data)
{
    if (!list || !fn) return 0;
    int result = 0;
    for (void *e = list->last; e;) {
        void *prev = ds_prev(list, e);
        result = fn(e, data);
        e = prev;
    }
    return result;
}

static void ds_destroy(DsLinkedList *list, void *element)
{
    if (list->destroy)
        list->destroy(element);
    else
        mal_free(element);
}

int _DsDestroyListElement(DsLinkedList *list, void *element)
{
    // Unlinking comes first because it reads and writes links inside the record, which the destroy
    // step may free.
    if (_DsRemoveListElement(list, element) != 0) return -1;
    ds_destroy(list, element);
    return 0;
}

int DsClearLinkedList(DsLinkedList *list)
{
    if (!list) return 0;
    while (list->first) {
        // Takes the head afresh each round, so a destroy callback that unlinks further records
        // leaves no stale pointer here, and the membership check succeeds at its first step.
        void *e = list->first;
        _DsRemoveListElement(list, e);
        ds_destroy(list, e);
    }
    list->current = nullptr;
    return 0;
}

int DsDestroyLinkedList(DsLinkedList *list)
{
    if (!list) return 0;
    DsClearLinkedList(list);
    mal_free(list);
    return 0;
}
