// Intrusive linked lists of the display library.
//
// A list links caller records through two pointer fields whose offsets the
// list header keeps; the list never copies records. Records are freed only
// through the destroy callback (lists made with DsCreateLinkedList) or with
// the runtime allocator (lists made under an allocation id).
//
// Invariants: `first`/`last` and `count` always describe exactly the linked
// records; a record is in at most one list through one pair of fields;
// `current` is null or the linked record inserted last.
#pragma once

#include <cstddef>

typedef void (*DsDestroyFunction)(void *element);
// Called for each record of a walk; the walk takes the neighbour first.
typedef int (*DsForFunction)(void *record, void *data);

struct DsLinkedList {
    void *first;
    void *last;
    int count;
    int next_offset;
    int previous_offset;
    DsDestroyFunction destroy;   // null: elements are runtime-allocator blocks
    int id;                      // allocation id of the header (-1: own group)
    void *current;               // the record inserted last, null once removed
};

// Destroy markers: only unlink the records, or free them with the runtime
// allocator (the same as no callback).
void DsNoDestroyListElement(void *element);
void DsDefDestroyListElement(void *element);

DsLinkedList *DsCreateLinkedList(int next_offset, int previous_offset, DsDestroyFunction destroy);
// The header is allocated under allocation id `id`; destroying an element
// frees it with mal_free (it must be an individually freeable block).
DsLinkedList *DsCreateLinkedListId(int next_offset, int previous_offset, int id);
// 0, or -1 for a null list or element.
int _DsAppendListElement(DsLinkedList *list, void *element);
// At the head; 0 or -1.
int _DsInsertListElement(DsLinkedList *list, void *element);
// After `reference` (at the head without one) / before it (at the tail
// without one); 0, or -1 when the reference is not in the list.
int _DsInsertAfterListElement(DsLinkedList *list, void *element, void *reference);
int _DsInsertBeforeListElement(DsLinkedList *list, void *element, void *reference);
// Unlinks without freeing; 0, or -1 when the element is not in the list.
int _DsRemoveListElement(DsLinkedList *list, void *element);
// First element whose `length` bytes at `offset` equal `value`, or null.
void *_DsFindListElementValue(DsLinkedList *list, const void *value, int offset, int length);
// Unlinks and destroys one element; 0 or -1.
int _DsDestroyListElement(DsLinkedList *list, void *element);
// Destroys every element and the header; 0.
int DsDestroyLinkedList(DsLinkedList *list);
// Destroys every element; the list stays, empty and usable by its holders.
int DsClearLinkedList(DsLinkedList *list);
// Head to tail / tail to head; the last call's result, 0 for an empty list.
int _DsForListTable(DsLinkedList *list, DsForFunction fn, void *data);
int _DsForReversedListTable(DsLinkedList *list, DsForFunction fn, void *data);
// First element holding at `offset` the address of `length` bytes equal to `value`.
void *_DsFindListElementPtr(DsLinkedList *list, const void *value, int offset, int length);
