// A small singly linked list of items with one cursor, used for the index
// hints of a query. Nodes are individually freeable blocks of the list's
// allocation id; the list never owns its items.
#include "lib/qp/qp.h"

#include "lib/al_1/mal.h"

static void *qp_list_block(size_t size, int mal_id)
{
    return mal_allocater(static_cast<long>(size), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, mal_id);
}

int createList(QpList **list, int mal_id)
{
    auto *l = static_cast<QpList *>(qp_list_block(sizeof(QpList), mal_id));
    if (!l) return -1;
    l->mal_id = mal_id;
    *list = l;
    return 0;
}

int insertList(QpList *list, void *item)
{
    auto *n = static_cast<QpListNode *>(qp_list_block(sizeof(QpListNode), list->mal_id));
    if (!n) return -1;
    n->item = item;
    n->next = list->first;
    list->first = n;
    // An iteration standing at the header keeps its current item: the new
    // node is now in front of it.
    if (list->iterating && !list->cursor) list->cursor = n;
    return 0;
}

void *firstList(QpList *list)
{
    list->iterating = 1;
    list->advance = 0;
    list->cursor = list->first;
    return list->cursor ? list->cursor->item : nullptr;
}

void *nextList(QpList *list)
{
    if (list->advance) {
        list->advance = 0;
    } else if (list->cursor) {
        list->cursor = list->cursor->next;
    } else {
        list->cursor = list->iterating ? list->first : nullptr;
    }
    return list->cursor ? list->cursor->item : nullptr;
}

int deleteCurList(QpList *list)
{
    QpListNode *cur = list->cursor;
    if (!cur || list->advance) return -1;
    QpListNode **link = &list->first;
    while (*link && *link != cur) link = &(*link)->next;
    if (!*link) return -1;
    *link = cur->next;
    list->cursor = cur->next;
    list->advance = 1;
    mal_free(cur);
    return 0;
}

void destroyList(QpList **list)
{
    if (!list || !*list) return;
    for (QpListNode *n = (*list)->first; n;) {
        QpListNode *next = n->next;
        mal_free(n);
        n = next;
    }
    mal_free(*list);
    *list = nullptr;
}
