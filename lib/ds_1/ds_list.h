// Intrusive linked lists of the display library.
//
// A list links caller records through two pointer fields whose offsets the
// list header keeps; the list never copies records. Records are freed only
// through the destroy callback (lists made with DsCreateLinkedList) or with
// the runtime allocator (lists made under an allocation id).
//
// Invariants: `first`/`last` and `count` always describe exactly the linked
// records; a record is in at most one list through one pair of fields.
#pragma once

#include <cstddef>

typedef void (*DsDestroyFunction)(void *element);

struct DsLinkedList {
    void *first;
    void *last;
    int count;
    int next_offset;
    int previous_offset;
    DsDestroyFunction destroy;   // null: elements are runtime-allocator blocks
    int id;                      // allocation id of the header (-1: own group)
};

DsLinkedList *DsCreateLinkedList(int next_offset, int previous_offset, DsDestroyFunction destroy);
// The header is allocated under allocation id `id`; destroying an element
// frees it with mal_free (it must be an individually freeable block).
DsLinkedList *DsCreateLinkedListId(int next_offset, int previous_offset, int id);
// 0, or -1 for a null list or element.
int _DsAppendListElement(DsLinkedList *list, void *element);
// Unlinks without freeing; 0, or -1 when the element is not in the list.
int _DsRemoveListElement(DsLinkedList *list, void *element);
// First element whose `length` bytes at `offset` equal `value`, or null.
void *_DsFindListElementValue(DsLinkedList *list, const void *value, int offset, int length);
// Unlinks and destroys one element; 0 or -1.
int _DsDestroyListElement(DsLinkedList *list, void *element);
// Destroys every element and the header; 0.
int DsDestroyLinkedList(DsLinkedList *list);
