// Ordered lists, caller-linked rings and doubly linked lists, and cursor
// lists that tolerate deletion during a walk. See list.h.
#include "lib/al_1/list.h"

#include <errno.h>

#include <cstdio>
#include <cstdlib>

#include "lib/al_1/mal.h"

namespace {

// The create and add functions below store only the fields that differ from zero. Links, counts,
// cursors and the deleted flag rely on MAL_FLAG_ZERO to start out null or 0.
constexpr int kListAlloc = MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO;

// No constructor runs on the memory, so T must be a plain struct for which all-zero bytes are a
// valid start.
template <typename T>
T *list_new()
{
    return (T *)mal_allocater((long)sizeof(T), kListAlloc, 0);
}

}  // namespace

// ------------------------------------------------------------ OrderedList

// Misuse of an ordered list is a programming error: stop the way a failed
// assertion does, with the text of the broken requirement, whatever the
// build's NDEBUG.
[[noreturn]] static void al_olist_assert_fail(const char *text, unsigned line, const char *function)
{
    // Output already buffered on stdout goes out first, because abort does not promise to flush
    // it.
    fflush(stdout);
    fprintf(stderr, "%s: %s:%u: %s: Assertion `%s' failed.\n", program_invocation_short_name,
            "lib/al_1/al_olist", line, function, text);
    fflush(stderr);
    abort();
}

// A macro rather than a function, so that __LINE__ and __func__ name the list function that was
// misused and not a shared helper.
#define OLIST_REQUIRE(cond, text) \
    ((cond) ? (void)0 : al_olist_assert_fail(text, __LINE__, __func__))
#define OLIST_CHECK(l) OLIST_REQUIRE((l) != nullptr, "al_olist != ((void *)0)")
#define OLIST_CHECK_CURSOR(l)                                  \
    OLIST_REQUIRE((l) != nullptr && (l)->current_element != nullptr, \
                  "al_olist != ((void *)0) && al_olist->current_element != ((void *)0)")

OrderedList *al_olist_create(OlistBeforeFunction before, OlistMatchFunction match,
                             OlistDestroyFunction destroy)
{
    OrderedList *l = list_new<OrderedList>();
    l->before = before;
    l->match = match;
    l->destroy = destroy;
    return l;
}

// Tells the destroy callback of each element from head to tail, then frees the nodes and the
// header. The caller's pointer is invalid afterwards.
void al_olist_destroy(OrderedList *al_olist)
{
    OLIST_CHECK(al_olist);
    for (OrderedListNode *n = al_olist->head; n;) {
        // Read before the node is freed, since the link lives inside it.
        OrderedListNode *next = n->next;
        if (al_olist->destroy) al_olist->destroy(n->data);
        mal_free(n);
        n = next;
    }
    mal_free(al_olist);
}

// Walks from the head to the first element that the new one must precede and links the node in
// front of it. With a strict comparison equal elements are passed over: adding a second 20 to 10,
// 20, 30 stops at 30 and gives 10, 20, 20, 30. Both links of the node are overwritten, so a node
// just unlinked can be passed in again. The cursor ends on the node, and the new count is
// returned.
int al_olist_insert_element_in_list(OrderedList *al_olist, OrderedListNode *node)
{
    OLIST_CHECK(al_olist);
    OrderedListNode *at = al_olist->head;
    while (at && !al_olist->before(node->data, at->data)) at = at->next;
    node->next = at;
    if (at) {
        node->previous = at->previous;
        at->previous = node;
    } else {
        // No element follows, so the node becomes the tail. In an empty list the old tail is null,
        // which makes the step below set the head too.
        node->previous = al_olist->tail;
        al_olist->tail = node;
    }
    if (node->previous)
        node->previous->next = node;
    else
        al_olist->head = node;
    al_olist->current_element = node;
    return ++al_olist->count;
}

int al_olist_add_element(OrderedList *al_olist, void *data)
{
    OLIST_CHECK(al_olist);
    OrderedListNode *n = list_new<OrderedListNode>();
    n->data = data;
    return al_olist_insert_element_in_list(al_olist, n);
}

// Linear search from the head that leaves the cursor on the first match. A miss returns 0 and
// clears the cursor, after which al_olist_get_element or a step would abort.
int al_olist_find_element(OrderedList *al_olist, void *key)
{
    OLIST_CHECK(al_olist);
    OrderedListNode *n = al_olist->head;
    while (n && !al_olist->match(key, n->data)) n = n->next;
    al_olist->current_element = n;
    return n != nullptr;
}

OrderedListNode *al_olist_first_element(OrderedList *al_olist)
{
    OLIST_CHECK(al_olist);
    return al_olist->current_element = al_olist->head;
}

// Stepping off the end returns null and leaves the cursor null. Another step then aborts, so a
// walk must stop at the first null.
OrderedListNode *al_olist_next_element(OrderedList *al_olist)
{
    OLIST_CHECK_CURSOR(al_olist);
    return al_olist->current_element = al_olist->current_element->next;
}

OrderedListNode *al_olist_previous_element(OrderedList *al_olist)
{
    OLIST_CHECK_CURSOR(al_olist);
    return al_olist->current_element = al_olist->current_element->previous;
}

int al_olist_element_valid(OrderedList *al_olist)
{
    OLIST_CHECK(al_olist);
    return al_olist->current_element != nullptr;
}

void *al_olist_get_element(OrderedList *al_olist)
{
    OLIST_CHECK_CURSOR(al_olist);
    return al_olist->current_element->data;
}

// Takes the node out of the chain; head, tail and count follow.
static void al_olist_unlink(OrderedList *l, OrderedListNode *n)
{
    // The node's own links are left as they were; al_olist_destroy_element still reads its next
    // link after this call.
    if (n->previous)
        n->previous->next = n->next;
    else
        l->head = n->next;
    if (n->next)
        n->next->previous = n->previous;
    else
        l->tail = n->previous;
    --l->count;
}

// Call this after the data under the cursor has changed its sort value. In 1, 5, 9 with 5 changed
// to 12, unlinking leaves 1, 9 and inserting again gives 1, 9, 12. The count drops to 2 and
// returns to 3, and the cursor stays on the moved node.
void al_olist_reorder_element(OrderedList *al_olist)
{
    OLIST_CHECK_CURSOR(al_olist);
    if (al_olist->count < 2) return;
    OrderedListNode *n = al_olist->current_element;
    al_olist_unlink(al_olist, n);
    al_olist_insert_element_in_list(al_olist, n);
}

// The cursor moves to the following element, or to null after the tail, so a loop that deletes
// must not also step forward.
void al_olist_destroy_element(OrderedList *al_olist)
{
    OLIST_CHECK_CURSOR(al_olist);
    OrderedListNode *n = al_olist->current_element;
    al_olist_unlink(al_olist, n);
    al_olist->current_element = n->next;
    // Called once the list is consistent again and the cursor has left the node.
    if (al_olist->destroy) al_olist->destroy(n->data);
    mal_free(n);
}

int al_olist_get_n_elements(OrderedList *al_olist)
{
    OLIST_CHECK(al_olist);
    return al_olist->count;
}

// ------------------------------------------------------------- LinkedList

static inline LinkedList *ll(void *record) { return (LinkedList *)record; }
// Yields a reference to the caller's own pointer variable, so assigning through it changes that
// variable.
static inline void *&ll_var(void *address) { return *(void **)address; }

// The record goes directly after the head, and the head itself does not move. Adding A, B and C in
// turn makes a ring that reads A, C, B along link[1].
void add_to_list(void *head, void *record)
{
    void *&h = ll_var(head);
    if (!h) {
        // A single record points at itself both ways, which is how remove_from_list recognises the
        // last one.
        ll(record)->link[0] = ll(record)->link[1] = record;
        h = record;
        return;
    }
    void *after = ll(h)->link[1];
    ll(record)->link[0] = h;
    ll(record)->link[1] = after;
    ll(after)->link[0] = record;
    ll(h)->link[1] = record;
}

void remove_from_list(void *head, void *record)
{
    void *&h = ll_var(head);
    void *prev = ll(record)->link[0];
    void *next = ll(record)->link[1];
    if (next == record) {   // alone in the ring
        if (h == record) h = nullptr;
        return;
    }
    ll(prev)->link[1] = next;
    ll(next)->link[0] = prev;
    // The head must not stay on a record that has left the ring, so it falls back to the previous
    // one.
    if (h == record) h = prev;
}

void next_in_list(void *cursor)
{
    void *&c = ll_var(cursor);
    c = ll(c)->link[1];
}

void prev_in_list(void *cursor)
{
    void *&c = ll_var(cursor);
    c = ll(c)->link[0];
}

void add_to_head(void *head, void *tail, void *record)
{
    void *&h = ll_var(head);
    void *&t = ll_var(tail);
    ll(record)->link[1] = nullptr;
    ll(record)->link[0] = h;
    if (h)
        ll(h)->link[1] = record;
    else
        t = record;
    h = record;
}

void add_to_tail(void *head, void *tail, void *record)
{
    void *&h = ll_var(head);
    void *&t = ll_var(tail);
    ll(record)->link[0] = nullptr;
    ll(record)->link[1] = t;
    if (t)
        ll(t)->link[0] = record;
    else
        h = record;
    t = record;
}

void remove_from_dll(void *head, void *tail, void *record)
{
    void *&h = ll_var(head);
    void *&t = ll_var(tail);
    void *towards_tail = ll(record)->link[0];
    void *towards_head = ll(record)->link[1];
    // A null link means the record stands at that end. The head or tail variable moves only if it
    // points at this record.
    if (towards_head)
        ll(towards_head)->link[0] = towards_tail;
    else if (h == record)
        h = towards_tail;
    if (towards_tail)
        ll(towards_tail)->link[1] = towards_head;
    else if (t == record)
        t = towards_head;
}

// Follows link[1], so start at the tail to visit the whole list.
void for_each_in_dll(void *record, void (*function)(void *record))
{
    while (record) {
        // Fetched before the callback, which may therefore unlink or free the record it is given.
        void *next = ll(record)->link[1];
        function(record);
        record = next;
    }
}

// ----------------------------------------------------------------- DsList

// Frees the node that waits at the cursor after a delete; the cursor no
// longer stands on anything then.
static void ds_list_free_waiting(DsList *l)
{
    if (!l->deleted) return;
    mal_free(l->cursor);
    l->cursor = nullptr;
    l->deleted = 0;
}

DsList *dsListCreate(void) { return list_new<DsList>(); }

void dsListDestroy(DsList *list)
{
    if (!list) return;
    // A deleted node is already out of the chain, so the loop below would not reach it.
    ds_list_free_waiting(list);
    for (DsListNode *n = list->first; n;) {
        DsListNode *next = n->next;
        mal_free(n);
        n = next;
    }
    mal_free(list);
}

int dsListInsert(DsList *list, void *data)
{
    DsListNode *n = list_new<DsListNode>();
    if (!n) return -1;
    n->data = data;
    n->next = list->first;
    if (list->first)
        list->first->previous = n;
    else
        list->last = n;
    list->first = n;
    ++list->count;
    return 0;
}

int dsListAppend(DsList *list, void *data)
{
    DsListNode *n = list_new<DsListNode>();
    if (!n) return -1;
    n->data = data;
    n->previous = list->last;
    if (list->last)
        list->last->next = n;
    else
        list->first = n;
    list->last = n;
    ++list->count;
    return 0;
}

int dsListFirst(DsList *list)
{
    ds_list_free_waiting(list);
    if (!list->first) return 0;
    list->cursor = list->first;
    return 1;
}

int dsListNext(DsList *list)
{
    // Taken before the waiting node is freed, since a deleted node's next link still leads onward.
    // With B deleted from A, B, C, this lands on C.
    DsListNode *next = list->cursor ? list->cursor->next : nullptr;
    ds_list_free_waiting(list);
    list->cursor = next;
    return next != nullptr;
}

void dsListDeleteCurrent(DsList *list)
{
    DsListNode *n = list->cursor;
    if (!n || list->deleted) return;   // nothing at the cursor, or already taken out
    if (n->previous)
        n->previous->next = n->next;
    else
        list->first = n->next;
    if (n->next)
        n->next->previous = n->previous;
    else
        list->last = n->previous;
    --list->count;
    // The node stays allocated, so cursor->data remains readable until the next move.
    list->deleted = 1;
}

// Moves the nodes of source behind those of target without copying them, then frees the source
// header, so source must not be used again.
void dsListMerge(DsList *target, DsList *source)
{
    // Only the source cursor still refers to a deleted node, and it is lost with the header.
    ds_list_free_waiting(source);
    if (source->first) {
        source->first->previous = target->last;
        if (target->last)
            target->last->next = source->first;
        else
            target->first = source->first;
        target->last = source->last;
    }
    target->count += source->count;
    mal_free(source);
}
