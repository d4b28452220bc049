// Tests of the list facilities: the ordered list with its cursor and its
// misuse stops, rings and doubly linked lists through the caller's records,
// and the cursor list that survives deletion during a walk; each also in a
// randomised run against a std:: model.
#include "lib/al_1/list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <random>
#include <vector>

#include "lib/al_1/mal.h"

namespace {

// ------------------------------------------------------------ OrderedList

struct Item {
    int value;
    int serial;   // order of adding
};

int strictly_smaller(void *n, void *o) { return ((Item *)n)->value < ((Item *)o)->value; }
int same_value(void *key, void *d) { return *(int *)key == ((Item *)d)->value; }

std::vector<std::pair<int, int>> contents(OrderedList *l)
{
    std::vector<std::pair<int, int>> out;
    for (OrderedListNode *n = l->head; n; n = n->next) out.emplace_back(((Item *)n->data)->value, ((Item *)n->data)->serial);
    // The backward links agree with the forward ones.
    std::vector<std::pair<int, int>> back;
    for (OrderedListNode *n = l->tail; n; n = n->previous) back.emplace_back(((Item *)n->data)->value, ((Item *)n->data)->serial);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(out, back);
    EXPECT_EQ((int)out.size(), l->count);
    return out;
}

std::vector<int> destroyed;
void note_destroy(void *d) { destroyed.push_back(((Item *)d)->serial); }

}  // namespace

TEST(OrderedList, StrictOrderKeepsInsertionOrderOfEquals)
{
    OrderedList *l = al_olist_create(strictly_smaller, same_value, nullptr);
    Item items[] = {{5, 0}, {3, 1}, {5, 2}, {1, 3}};
    for (Item &it : items) {
        int n = al_olist_add_element(l, &it);
        EXPECT_EQ(n, (int)(&it - items) + 1);
        EXPECT_EQ(al_olist_get_element(l), &it);   // the cursor is on the newest
    }
    EXPECT_EQ(contents(l), (std::vector<std::pair<int, int>>{{1, 3}, {3, 1}, {5, 0}, {5, 2}}));
    EXPECT_EQ(al_olist_get_n_elements(l), 4);

    // Cursor walks both ways and falls off the ends.
    EXPECT_EQ(al_olist_first_element(l), l->head);
    EXPECT_EQ(al_olist_next_element(l)->data, &items[1]);
    EXPECT_EQ(al_olist_previous_element(l)->data, &items[3]);
    EXPECT_EQ(al_olist_previous_element(l), nullptr);
    EXPECT_EQ(al_olist_element_valid(l), 0);

    int key = 5;
    EXPECT_EQ(al_olist_find_element(l, &key), 1);
    EXPECT_EQ(al_olist_get_element(l), &items[0]);   // the first match from the head
    key = 4;
    EXPECT_EQ(al_olist_find_element(l, &key), 0);
    EXPECT_EQ(l->current_element, nullptr);
    EXPECT_EQ(al_olist_element_valid(l), 0);
    al_olist_destroy(l);
}

TEST(OrderedList, ReorderAndRemoval)
{
    destroyed.clear();
    OrderedList *l = al_olist_create(strictly_smaller, same_value, note_destroy);
    Item items[] = {{10, 0}, {20, 1}, {30, 2}};
    al_olist_add_element(l, &items[0]);
    al_olist_reorder_element(l);   // one element: nothing changes
    EXPECT_EQ(l->head, l->tail);
    EXPECT_EQ(l->current_element, l->head);
    al_olist_add_element(l, &items[1]);
    al_olist_add_element(l, &items[2]);

    // The first element's data grows past the others: it moves to the end.
    al_olist_first_element(l);
    items[0].value = 25;
    al_olist_reorder_element(l);
    EXPECT_EQ(al_olist_get_element(l), &items[0]);
    EXPECT_EQ(contents(l), (std::vector<std::pair<int, int>>{{20, 1}, {25, 0}, {30, 2}}));

    // Removing the last element leaves the cursor null.
    int key = 30;
    ASSERT_EQ(al_olist_find_element(l, &key), 1);
    al_olist_destroy_element(l);
    EXPECT_EQ(l->current_element, nullptr);
    EXPECT_EQ(destroyed, std::vector<int>{2});
    // Removing the head: the cursor moves to the follower.
    al_olist_first_element(l);
    al_olist_destroy_element(l);
    EXPECT_EQ(al_olist_get_element(l), &items[0]);
    // The only element: an empty list.
    al_olist_destroy_element(l);
    EXPECT_EQ(l->head, nullptr);
    EXPECT_EQ(l->tail, nullptr);
    EXPECT_EQ(l->current_element, nullptr);
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(al_olist_first_element(l), nullptr);

    al_olist_add_element(l, &items[1]);
    al_olist_add_element(l, &items[2]);
    destroyed.clear();
    long before = malloc_totals(0);
    al_olist_destroy(l);
    EXPECT_EQ(destroyed, (std::vector<int>{1, 2}));
    EXPECT_LT(malloc_totals(0), before);
}

TEST(OrderedListDeathTest, MisuseStopsWithTheRequirement)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(al_olist_add_element(nullptr, nullptr), "lib/al_1/al_olist:[0-9]+: .*Assertion `al_olist != \\(\\(void \\*\\)0\\)' failed");
    OrderedList *l = al_olist_create(strictly_smaller, same_value, nullptr);
    EXPECT_DEATH(al_olist_get_element(l),
                 "Assertion `al_olist != \\(\\(void \\*\\)0\\) && al_olist->current_element != \\(\\(void \\*\\)0\\)' failed");
    EXPECT_DEATH(al_olist_next_element(l), "current_element");
    EXPECT_DEATH(al_olist_destroy_element(l), "current_element");
    al_olist_destroy(l);
}

TEST(OrderedList, RandomisedAgainstModel)
{
    std::mt19937 rng(4711);
    OrderedList *l = al_olist_create(strictly_smaller, same_value, note_destroy);
    std::vector<Item> pool(2000);
    std::vector<Item *> model;   // in list order
    int serial = 0;
    destroyed.clear();
    auto model_insert = [&](Item *it) {
        auto at = std::upper_bound(model.begin(), model.end(), it,
                                   [](Item *a, Item *b) { return a->value < b->value; });
        model.insert(at, it);
    };
    for (int step = 0; step < 20000; ++step) {
        unsigned op = rng() % 4;
        if (op == 0 || model.empty()) {
            if (model.size() >= pool.size()) continue;
            Item *it = nullptr;
            for (Item &p : pool)
                if (p.serial == 0) { it = &p; break; }
            *it = {(int)(rng() % 50), ++serial};
            model_insert(it);
            EXPECT_EQ(al_olist_add_element(l, it), (int)model.size());
        } else if (op == 1) {   // remove the first element of a value
            int key = (int)(rng() % 50);
            auto m = std::find_if(model.begin(), model.end(), [&](Item *i) { return i->value == key; });
            ASSERT_EQ(al_olist_find_element(l, &key), m != model.end());
            if (m == model.end()) continue;
            ASSERT_EQ(al_olist_get_element(l), *m);
            Item *gone = *m;
            int s = gone->serial;
            Item *follower = m + 1 == model.end() ? nullptr : m[1];
            model.erase(m);
            al_olist_destroy_element(l);
            EXPECT_EQ(destroyed.back(), s);
            EXPECT_EQ(l->current_element ? l->current_element->data : nullptr, follower);
            gone->serial = 0;   // the slot may be used again
        } else {   // change a value and re-place it
            int key = (int)(rng() % 50);
            if (!al_olist_find_element(l, &key)) continue;
            Item *it = (Item *)al_olist_get_element(l);
            model.erase(std::find(model.begin(), model.end(), it));
            it->value = (int)(rng() % 50);
            model_insert(it);
            al_olist_reorder_element(l);
            EXPECT_EQ(al_olist_get_element(l), it);
        }
        if (step % 500 == 0) {
            std::vector<std::pair<int, int>> want;
            for (Item *i : model) want.emplace_back(i->value, i->serial);
            ASSERT_EQ(contents(l), want);
        }
    }
    std::vector<std::pair<int, int>> want;
    for (Item *i : model) want.emplace_back(i->value, i->serial);
    EXPECT_EQ(contents(l), want);
    al_olist_destroy(l);
}

// ------------------------------------------------------------- LinkedList

namespace {

struct Node {
    Node *w0, *w1;   // the two link words
    int id;
};

std::vector<int> ring_forward(Node *head)
{
    std::vector<int> out;
    if (!head) return out;
    Node *c = head;
    do {
        out.push_back(c->id);
        next_in_list(&c);
    } while (c != head && out.size() < 1000);
    return out;
}

std::vector<int> ring_backward(Node *head)
{
    std::vector<int> out;
    if (!head) return out;
    Node *c = head;
    do {
        out.push_back(c->id);
        prev_in_list(&c);
    } while (c != head && out.size() < 1000);
    return out;
}

// Head to tail along link word 0, checking link word 1 on the way back.
std::vector<int> dll_forward(Node *head, Node *tail)
{
    std::vector<int> out, back;
    for (Node *c = head; c; c = c->w0) out.push_back(c->id);
    for (Node *c = tail; c; c = c->w1) back.push_back(c->id);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(out, back);
    if (head) {
        EXPECT_EQ(head->w1, nullptr);
    }
    if (tail) {
        EXPECT_EQ(tail->w0, nullptr);
    }
    return out;
}

}  // namespace

TEST(LinkedList, RingInsertionAndRemoval)
{
    Node r[4] = {{nullptr, nullptr, 1}, {nullptr, nullptr, 2}, {nullptr, nullptr, 3}, {nullptr, nullptr, 4}};
    Node *head = nullptr;
    add_to_list(&head, &r[0]);
    EXPECT_EQ(head, &r[0]);
    EXPECT_EQ(r[0].w0, &r[0]);
    EXPECT_EQ(r[0].w1, &r[0]);
    add_to_list(&head, &r[1]);
    add_to_list(&head, &r[2]);
    EXPECT_EQ(head, &r[0]);
    EXPECT_EQ(ring_forward(head), (std::vector<int>{1, 3, 2}));
    EXPECT_EQ(ring_backward(head), (std::vector<int>{1, 2, 3}));

    remove_from_list(&head, &r[0]);   // the head moves to its predecessor
    EXPECT_EQ(head, &r[1]);
    EXPECT_EQ(ring_forward(head), (std::vector<int>{2, 3}));
    remove_from_list(&head, &r[2]);   // not the head: the head stays
    EXPECT_EQ(head, &r[1]);
    EXPECT_EQ(ring_forward(head), (std::vector<int>{2}));
    remove_from_list(&head, &r[1]);
    EXPECT_EQ(head, nullptr);
}

TEST(LinkedList, DoublyLinkedListEnds)
{
    Node r[4] = {{nullptr, nullptr, 1}, {nullptr, nullptr, 2}, {nullptr, nullptr, 3}, {nullptr, nullptr, 4}};
    Node *head = nullptr, *tail = nullptr;
    add_to_head(&head, &tail, &r[0]);
    EXPECT_EQ(head, &r[0]);
    EXPECT_EQ(tail, &r[0]);
    add_to_head(&head, &tail, &r[1]);
    add_to_tail(&head, &tail, &r[2]);
    EXPECT_EQ(dll_forward(head, tail), (std::vector<int>{2, 1, 3}));

    static std::vector<int> seen;
    for_each_in_dll(tail, [](void *n) { seen.push_back(((Node *)n)->id); });
    EXPECT_EQ(seen, (std::vector<int>{3, 1, 2}));

    remove_from_dll(&head, &tail, &r[0]);   // middle
    EXPECT_EQ(dll_forward(head, tail), (std::vector<int>{2, 3}));
    remove_from_dll(&head, &tail, &r[1]);   // head
    EXPECT_EQ(head, &r[2]);
    remove_from_dll(&head, &tail, &r[2]);   // the only one
    EXPECT_EQ(head, nullptr);
    EXPECT_EQ(tail, nullptr);
    add_to_tail(&head, &tail, &r[3]);
    EXPECT_EQ(head, &r[3]);
    EXPECT_EQ(tail, &r[3]);
    EXPECT_EQ(r[3].w0, nullptr);
    EXPECT_EQ(r[3].w1, nullptr);
}

TEST(LinkedList, RandomisedAgainstModel)
{
    std::mt19937 rng(99);
    std::vector<Node> nodes(300);
    for (int i = 0; i < 300; ++i) nodes[i] = {nullptr, nullptr, i};
    std::vector<bool> on(300, false);
    Node *head = nullptr, *tail = nullptr;
    std::list<int> model;
    Node *rhead = nullptr;   // a ring through the same words of other records
    std::vector<Node> ring_nodes(100);
    for (int i = 0; i < 100; ++i) ring_nodes[i] = {nullptr, nullptr, 1000 + i};
    std::vector<bool> on_ring(100, false);
    std::list<int> ring_model;   // from the head, forward
    for (int step = 0; step < 20000; ++step) {
        int i = (int)(rng() % 300);
        switch (rng() % 3) {
        case 0:
            if (on[i]) break;
            add_to_head(&head, &tail, &nodes[i]);
            model.push_front(i);
            on[i] = true;
            break;
        case 1:
            if (on[i]) break;
            add_to_tail(&head, &tail, &nodes[i]);
            model.push_back(i);
            on[i] = true;
            break;
        default:
            if (!on[i]) break;
            remove_from_dll(&head, &tail, &nodes[i]);
            model.remove(i);
            on[i] = false;
        }
        int k = (int)(rng() % 100);
        if (!on_ring[k]) {
            add_to_list(&rhead, &ring_nodes[k]);
            if (ring_model.empty())
                ring_model.push_back(1000 + k);
            else
                ring_model.insert(std::next(ring_model.begin()), 1000 + k);
            on_ring[k] = true;
        } else if (rng() % 2) {
            bool was_head = rhead == &ring_nodes[k];
            auto at = std::find(ring_model.begin(), ring_model.end(), 1000 + k);
            remove_from_list(&rhead, &ring_nodes[k]);
            if (was_head && ring_model.size() > 1) {
                // The predecessor becomes the head: rotate it to the front.
                int pred = ring_model.back();
                ring_model.erase(at);
                while (ring_model.front() != pred) {
                    ring_model.push_front(ring_model.back());
                    ring_model.pop_back();
                }
            } else {
                ring_model.erase(at);
            }
            on_ring[k] = false;
        }
        if (step % 200 == 0) {
            ASSERT_EQ(dll_forward(head, tail), std::vector<int>(model.begin(), model.end()));
            ASSERT_EQ(ring_forward(rhead), std::vector<int>(ring_model.begin(), ring_model.end()));
        }
    }
}

// ----------------------------------------------------------------- DsList

namespace {

std::vector<intptr_t> ds_contents(DsList *l)
{
    std::vector<intptr_t> out, back;
    for (DsListNode *n = l->first; n; n = n->next) out.push_back((intptr_t)n->data);
    for (DsListNode *n = l->last; n; n = n->previous) back.push_back((intptr_t)n->data);
    std::reverse(back.begin(), back.end());
    EXPECT_EQ(out, back);
    EXPECT_EQ((int)out.size(), l->count);
    return out;
}

}  // namespace

TEST(DsList, InsertAppendAndWalk)
{
    DsList *l = dsListCreate();
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(dsListFirst(l), 0);
    EXPECT_EQ(l->cursor, nullptr);
    EXPECT_EQ(dsListAppend(l, (void *)2), 0);
    EXPECT_EQ(dsListInsert(l, (void *)1), 0);
    EXPECT_EQ(dsListAppend(l, (void *)3), 0);
    EXPECT_EQ(ds_contents(l), (std::vector<intptr_t>{1, 2, 3}));
    std::vector<intptr_t> seen;
    for (int ok = dsListFirst(l); ok; ok = dsListNext(l)) seen.push_back((intptr_t)l->cursor->data);
    EXPECT_EQ(seen, (std::vector<intptr_t>{1, 2, 3}));
    EXPECT_EQ(l->cursor, nullptr);
    EXPECT_EQ(dsListNext(l), 0);   // stays at the end
    dsListDestroy(l);
}

TEST(DsList, DeletingEverySecondDuringAWalk)
{
    DsList *l = dsListCreate();
    for (intptr_t i = 1; i <= 10; ++i) dsListAppend(l, (void *)i);
    std::vector<intptr_t> visited;
    int n = 0;
    for (int ok = dsListFirst(l); ok; ok = dsListNext(l)) {
        visited.push_back((intptr_t)l->cursor->data);
        if (++n % 2 == 0) {
            dsListDeleteCurrent(l);
            EXPECT_EQ(l->deleted, 1);
            dsListDeleteCurrent(l);   // a second delete of the same node changes nothing
        }
    }
    EXPECT_EQ(visited, (std::vector<intptr_t>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    EXPECT_EQ(ds_contents(l), (std::vector<intptr_t>{1, 3, 5, 7, 9}));
    EXPECT_EQ(l->count, 5);
    dsListDestroy(l);
}

TEST(DsList, WaitingNodeIsFreedAndNeverFollowed)
{
    long before = malloc_totals(0);
    DsList *l = dsListCreate();
    dsListAppend(l, (void *)7);
    ASSERT_EQ(dsListFirst(l), 1);
    dsListDeleteCurrent(l);
    EXPECT_EQ(l->count, 0);
    EXPECT_EQ(l->first, nullptr);
    EXPECT_EQ(l->last, nullptr);
    // The first move frees the waiting node; on the empty list the cursor
    // must not keep pointing at freed memory.
    EXPECT_EQ(dsListFirst(l), 0);
    EXPECT_EQ(l->cursor, nullptr);
    EXPECT_EQ(l->deleted, 0);
    EXPECT_EQ(dsListNext(l), 0);
    dsListDestroy(l);
    EXPECT_EQ(malloc_totals(0), before);

    // Destroy frees a node still waiting at the cursor.
    l = dsListCreate();
    dsListAppend(l, (void *)1);
    dsListAppend(l, (void *)2);
    dsListFirst(l);
    dsListDeleteCurrent(l);
    dsListDestroy(l);
    EXPECT_EQ(malloc_totals(0), before);
}

TEST(DsList, MergeMovesEveryNode)
{
    long before = malloc_totals(0);
    DsList *a = dsListCreate(), *b = dsListCreate(), *empty = dsListCreate();
    dsListAppend(a, (void *)1);
    dsListAppend(b, (void *)2);
    dsListAppend(b, (void *)3);
    dsListAppend(b, (void *)4);
    dsListFirst(b);
    dsListDeleteCurrent(b);   // waiting in the source
    dsListMerge(a, b);
    EXPECT_EQ(ds_contents(a), (std::vector<intptr_t>{1, 3, 4}));
    dsListMerge(a, empty);
    EXPECT_EQ(ds_contents(a), (std::vector<intptr_t>{1, 3, 4}));
    DsList *c = dsListCreate();
    dsListMerge(c, a);   // into an empty list
    EXPECT_EQ(ds_contents(c), (std::vector<intptr_t>{1, 3, 4}));
    dsListDestroy(c);
    EXPECT_EQ(malloc_totals(0), before);
}

TEST(DsList, RandomisedAgainstModel)
{
    std::mt19937 rng(2024);
    DsList *l = dsListCreate();
    std::list<intptr_t> model;
    intptr_t next_value = 1;
    for (int round = 0; round < 400; ++round) {
        int adds = (int)(rng() % 20);
        for (int i = 0; i < adds; ++i) {
            if (rng() % 2) {
                dsListInsert(l, (void *)next_value);
                model.push_front(next_value++);
            } else {
                dsListAppend(l, (void *)next_value);
                model.push_back(next_value++);
            }
        }
        // A walk that deletes at random: it still visits every element once.
        std::vector<intptr_t> visited, before_walk(model.begin(), model.end());
        for (int ok = dsListFirst(l); ok; ok = dsListNext(l)) {
            intptr_t v = (intptr_t)l->cursor->data;
            visited.push_back(v);
            if (rng() % 3 == 0) {
                dsListDeleteCurrent(l);
                model.remove(v);
            }
        }
        ASSERT_EQ(visited, before_walk);
        ASSERT_EQ(ds_contents(l), std::vector<intptr_t>(model.begin(), model.end()));
        if (round % 50 == 49) {
            DsList *other = dsListCreate();
            for (int i = 0; i < 5; ++i) {
                dsListAppend(other, (void *)next_value);
                model.push_back(next_value++);
            }
            dsListMerge(l, other);
            ASSERT_EQ(ds_contents(l), std::vector<intptr_t>(model.begin(), model.end()));
        }
    }
    dsListDestroy(l);
}
