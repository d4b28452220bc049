// Small list facilities of the runtime library.
//
// - OrderedList: a doubly linked list of data pointers kept in the order of a
//   caller's comparison, with a cursor. Elements that compare equal under a
//   strict comparison keep their insertion order.
// - LinkedList: operations that link the caller's own records through their
//   first two pointer words, as a ring with a head pointer or as a
//   null-terminated doubly linked list with head and tail pointers. They never
//   allocate.
// - DsList: a doubly linked list of data pointers with a cursor that survives
//   deleting the element it stands on during a walk (the node waits at the
//   cursor and is freed by the next move).
//
// Headers and nodes come from the runtime allocator and are freed with it; the
// data pointers always stay the caller's.
#pragma once

#include <cstdint>

// ------------------------------------------------------------ OrderedList

typedef int (*OlistBeforeFunction)(void *new_data, void *old_data);
typedef int (*OlistMatchFunction)(void *key, void *data);
typedef void (*OlistDestroyFunction)(void *data);

struct OrderedListNode {
    void *data;
    OrderedListNode *previous;
    OrderedListNode *next;
};

struct OrderedList {
    int32_t count;
    OlistBeforeFunction before;    // non-zero: the new element stands before the old one
    OlistMatchFunction match;      // non-zero: the element's data matches the key
    OlistDestroyFunction destroy;  // may be null; told of every removed element
    OrderedListNode *head;
    OrderedListNode *tail;
    OrderedListNode *current_element;  // the cursor; null when on no element
};

OrderedList *al_olist_create(OlistBeforeFunction before, OlistMatchFunction match,
                             OlistDestroyFunction destroy);
void al_olist_destroy(OrderedList *al_olist);
int al_olist_add_element(OrderedList *al_olist, void *data);
int al_olist_find_element(OrderedList *al_olist, void *key);
OrderedListNode *al_olist_first_element(OrderedList *al_olist);
OrderedListNode *al_olist_next_element(OrderedList *al_olist);
OrderedListNode *al_olist_previous_element(OrderedList *al_olist);
int al_olist_element_valid(OrderedList *al_olist);
void *al_olist_get_element(OrderedList *al_olist);
void al_olist_reorder_element(OrderedList *al_olist);
void al_olist_destroy_element(OrderedList *al_olist);
int al_olist_get_n_elements(OrderedList *al_olist);
int al_olist_insert_element_in_list(OrderedList *al_olist, OrderedListNode *node);

// ------------------------------------------------------------- LinkedList

// The view of a caller's record that these operations use: its first two
// pointer words. Ring: link[1] leads to the next record, link[0] to the
// previous one. Doubly linked list: link[0] leads from the head towards the
// tail, link[1] from the tail towards the head; both are null at the ends.
struct LinkedList {
    void *link[2];
};

// `head`, `tail` and `cursor` are the addresses of the caller's pointer
// variables (of any record pointer type).
void add_to_list(void *head, void *record);
void remove_from_list(void *head, void *record);
void next_in_list(void *cursor);
void prev_in_list(void *cursor);
void add_to_head(void *head, void *tail, void *record);
void add_to_tail(void *head, void *tail, void *record);
void remove_from_dll(void *head, void *tail, void *record);
void for_each_in_dll(void *record, void (*function)(void *record));

// ----------------------------------------------------------------- DsList

struct DsListNode {
    DsListNode *next;
    DsListNode *previous;
    void *data;
};

struct DsList {
    DsListNode *first;
    DsListNode *last;
    DsListNode *cursor;     // read the current data as cursor->data
    int32_t deleted;        // 1: the node at the cursor was unlinked and waits to be freed
    int32_t count;
};

DsList *dsListCreate(void);
void dsListDestroy(DsList *list);
int dsListInsert(DsList *list, void *data);
int dsListAppend(DsList *list, void *data);
int dsListFirst(DsList *list);
int dsListNext(DsList *list);
void dsListDeleteCurrent(DsList *list);
void dsListMerge(DsList *target, DsList *source);
