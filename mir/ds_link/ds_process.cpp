// Process groups, event queues, event elements, display-side process
// objects and the VM core's main-window operations (see ds_process.h).
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_field.h"

#include <cstddef>
#include <cstring>

#include "headers/ds_proto.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_vm.h"

// Keeps the VM's process groups in a hash table by id, each with its event queue and block list,
// and hands out event elements from a fixed pool before turning to the allocator. Elements are
// routed by type to a process's own queue or to a group's queue; the next, peek and count calls
// read them back and poll the link only when they find nothing queued. The remaining functions
// turn process and main-window operations into display requests, and send nothing unless a display
// session is running. Linking a group creates the table and the pool's free list if they do not
// exist yet.
void (*ds_control_to_debugger)(ProcessHeader *process) = nullptr;
void (*ds_auto_measure_on)(void) = nullptr;
int (*ds_debugger_group)(ProcessHeader *process) = nullptr;
void (*ds_auto_measure_off)(const char *what, const char *label) = nullptr;

// ------------------------------------------------------------------ elements

constexpr int DS_POOL_SIZE = 100;
static DsEventElement ds_pool[DS_POOL_SIZE];
static DsLinkedList *ds_free_elements = nullptr;
static DsHashTable *ds_group_table = nullptr;

// The list links sit inside DsEventElement, so one element can be on only one such list at a time:
// the free list, a group's queue or a process's queue. It must be removed from one before it is
// put on another.
static DsLinkedList *ds_element_list(void)
{
    return DsCreateLinkedList(int(offsetof(DsEventElement, next)), int(offsetof(DsEventElement, previous)),
                              DsNoDestroyListElement);
}

// Membership is decided by address alone, so an element carries no mark of its origin.
// DsFreeEventElement relies on this to choose between the free list and mal_free.
static bool ds_in_pool(const DsEventElement *e) { return e >= ds_pool && e < ds_pool + DS_POOL_SIZE; }

void ds_create_process_group_table(void)
{
    // Repeated calls must end here: ds_link_process_group calls this every time, and a second pass
    // would wipe pool elements that are still queued.
    if (ds_group_table) return;
    ds_group_table = DsCreateHashTable(11, int(offsetof(DsProcessGroup, id)), int(offsetof(DsProcessGroup, hash_next)),
                                       int(offsetof(DsProcessGroup, hash_prev)), DsNoDestroyHashElement);
    ds_free_elements = ds_element_list();
    for (DsEventElement &e : ds_pool) {
        e = DsEventElement{};
        _DsAppendListElement(ds_free_elements, &e);
    }
}

DsEventElement *DsMallocEventElement(int extended)
{
    DsEventElement *e = nullptr;
    // With the free list empty, or not yet created, the element comes from the allocator, so a
    // burst of more than 100 waiting events still finds room.
    if (ds_free_elements && ds_free_elements->first) {
        e = static_cast<DsEventElement *>(ds_free_elements->first);
        _DsRemoveListElement(ds_free_elements, e);
    } else {
        e = static_cast<DsEventElement *>(mal_allocater(sizeof(DsEventElement), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    }
    // A pool element still holds the contents of its last use, so every field is reset here; only
    // the allocator's block arrives zeroed.
    e->next = e->previous = nullptr;
    e->event = DsEvent{};
    e->attributes = nullptr;
    e->key_serial = 0;
    if (extended)
        e->attributes = static_cast<DsEventAttr *>(mal_allocater(sizeof(DsEventAttr), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    return e;
}

void DsFreeEventAttr(void *attributes)
{
    if (!attributes) return;
    // The slots are cleaned first because they lie inside the block that is freed next.
    DsCleanMessage(static_cast<DsEventAttr *>(attributes)->slots);
    mal_free(attributes);
}

void DsFreeEventElement(DsEventElement *e)
{
    if (!e) return;
    DsFreeEventAttr(e->attributes);
    e->attributes = nullptr;
    // A pool element released after the free list is gone is simply left alone, since it must not
    // reach mal_free; the next table creation resets and lists the whole pool again.
    if (ds_in_pool(e) && ds_free_elements) _DsInsertListElement(ds_free_elements, e);
    else if (!ds_in_pool(e)) mal_free(e);
}

static void ds_free_queue_elements(DsLinkedList *queue)
{
    while (queue && queue->first) {
        auto *e = static_cast<DsEventElement *>(queue->first);
        _DsRemoveListElement(queue, e);
        DsFreeEventElement(e);
    }
}

DsLinkedList *ds_create_event_queue(void) { return ds_element_list(); }

void ds_destroy_event_queue(DsLinkedList *queue)
{
    if (!queue) return;
    ds_free_queue_elements(queue);
    DsDestroyLinkedList(queue);
}

// ------------------------------------------------------------------ groups

DsProcessGroup *ds_get_pgrp(int group)
{
    return ds_group_table ? static_cast<DsProcessGroup *>(DsGetHashElement(ds_group_table, uint32_t(group)))
                          : nullptr;
}

// Joins an existing group or founds a new one. Only the process whose pid equals the group id can
// found it: pid 12 may create group 12, while pid 13 asking for a group 12 that does not exist
// gets null. Each successful call counts one member and needs its own ds_unlink_process_group.
DsProcessGroup *ds_link_process_group(int pid, int group)
{
    ds_create_process_group_table();
    if (DsProcessGroup *g = ds_get_pgrp(group)) {
        g->members++;
        return g;
    }
    if (pid != group) return nullptr;
    auto *g = static_cast<DsProcessGroup *>(mal_allocater(sizeof(DsProcessGroup), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    g->id = group;
    g->members = 1;
    g->translate = 1;
    g->event_queue = ds_element_list();
    // Blocked processes are chained through group_next and group_prev in their own headers, so a
    // process can be on one group's block list at a time and no list nodes are allocated.
    g->block_list = DsCreateLinkedList(int(offsetof(ProcessHeader, group_next)),
                                       int(offsetof(ProcessHeader, group_prev)), DsNoDestroyListElement);
    _DsPutHashElement(ds_group_table, g);
    return g;
}

static void ds_free_group(DsProcessGroup *g)
{
    ds_destroy_event_queue(g->event_queue);
    // The blocked processes are the scheduler's records: unlink, never free.
    while (g->block_list && g->block_list->first) _DsRemoveListElement(g->block_list, g->block_list->first);
    DsDestroyLinkedList(g->block_list);
    mal_free(g);
}

void ds_unlink_process_group(int group)
{
    DsProcessGroup *g = ds_get_pgrp(group);
    if (!g) {
        DsError("destroy_process_group", DS_NOPGRP, group);
        return;
    }
    // With three members, two calls only lower the count to 1; the third passes this test and
    // frees the group.
    if (g->members > 1) {
        g->members--;
        return;
    }
    // The hash links are fields of the group itself, so it has to leave the table before its
    // memory is released.
    _DsRemoveHashElement(ds_group_table, g);
    ds_free_group(g);
}

static void ds_do_destroy_pgrp_tbl(void)
{
    // Each round starts again from the first entry, because the group just visited has been freed.
    // Member counts are ignored: every group goes, however many processes still belong to it.
    while (void *g = DsFirstHashElement(ds_group_table)) {
        _DsRemoveHashElement(ds_group_table, g);
        ds_free_group(static_cast<DsProcessGroup *>(g));
    }
}

void ds_destroy_ds_process_group_table(void)
{
    if (!ds_group_table) return;
    // Groups go first, because freeing their queued events puts pool elements back on the free
    // list, which must still exist. The list is then emptied before it is destroyed, as its
    // elements belong to the static array.
    ds_do_destroy_pgrp_tbl();
    DsDestroyHashTable(ds_group_table);
    ds_group_table = nullptr;
    while (ds_free_elements->first) _DsRemoveListElement(ds_free_elements, ds_free_elements->first);
    DsDestroyLinkedList(ds_free_elements);
    ds_free_elements = nullptr;
}

DsLinkedList *ds_get_blocklist(int group)
{
    DsProcessGroup *g = ds_get_pgrp(group);
    return g ? g->block_list : nullptr;
}

// Returns the value just stored, so switching translation off gives 0, the same result as an
// unknown group.
int ds_set_translate(int group, int on)
{
    DsProcessGroup *g = ds_get_pgrp(group);
    if (!g) return 0;
    return g->translate = on;
}

int ds_is_translation_on(int group)
{
    DsProcessGroup *g = ds_get_pgrp(group);
    return g ? g->translate : 0;
}

void DsClearProcessEventQueue(int group)
{
    DsProcessGroup *g = ds_get_pgrp(group);
    if (!g) {
        DsError("DsClearProcessEventQueue", DS_NOPGRP, group);
        return;
    }
    // Only the group's queue is emptied; events in the own queues of its processes stay.
    ds_free_queue_elements(g->event_queue);
}

// ------------------------------------------------------------------ routing

int ds_is_process_event(int type)
{
    switch (type) {
    case DsNtimerEvent: case DsNbucketMessage: case DsNprocessEvent: case DsNtermination:
    case DsNioEvent: case DsNchannelEvent: return 1;
    default: return 0;
    }
}

constexpr int DS_DEBUG_BUTTON = 2148;

// Hides whether the element was taken. A caller that must free a refused element needs
// DsRouteEvent, since 0 alone does not settle the question.
int DsAppendToEventQueue(DsEventElement *e)
{
    bool taken = false;
    return DsRouteEvent(e, &taken);
}

// Word 0 gives the type and word 1 the process or group id. Once the element is appended, the
// queue owns it; when *taken stays false, it still belongs to the caller.
int DsRouteEvent(DsEventElement *e, bool *taken)
{
    const int type = e->event.word[0];
    const int id = e->event.word[1];
    *taken = false;
    if (ds_is_process_event(type)) {
        ProcessHeader *p = ds_vm_get_process(id);
        // A terminated process gets no more events, even if its header can still be found.
        if (!p || p->state == PROC_TERM || !p->event_queue) return 0;
        _DsAppendListElement(p->event_queue, e);
        *taken = true;
        return id;
    }
    // The debug button only notifies the debugger here. The event then goes on to the group queue
    // below like any other, with or without a debugger being found.
    if (type == DsNbuttonSelect && e->event.word[3] == DS_DEBUG_BUTTON && ds_control_to_debugger) {
        // A debugger that shares its process's display ids gets the event
        // under the process's own id; one with ids of its own, under an id
        // above those of the processes it debugs.
        ProcessHeader *self = ds_vm_get_process(id);
        if (self && self->debugger) {
            ds_control_to_debugger(self);
        } else {
            // For id 7 this tries pids 6, 5, 4 and so on, and ends at the first one with a
            // debugger or the first pid that has no process.
            for (int pid = id - 1; pid > 0; pid--) {
                ProcessHeader *p = ds_vm_get_process(pid);
                if (!p) break;
                if (p->debugger) {
                    ds_control_to_debugger(p);
                    break;
                }
            }
        }
    }
    DsProcessGroup *g = ds_get_pgrp(id);
    if (!g) return 0;
    // Serial 0 marks a key press queued by the VM itself. The flag makes ds_pgrp_peek_keys walk
    // the whole queue, since its short path relies on serial order.
    if (type == DsNkeyPress && e->key_serial == 0) g->local_keys = true;
    _DsAppendListElement(g->event_queue, e);
    *taken = true;
    return id;
}

int ds_drop_group_keys(int group, uint32_t after, uint32_t count)
{
    DsProcessGroup *g = ds_get_pgrp(group);
    if (!g || !g->event_queue || count == 0) return 0;
    int dropped = 0;
    auto *e = static_cast<DsEventElement *>(g->event_queue->first);
    while (e) {
        // The successor is read now because the element may be freed before the loop moves on.
        auto *next = e->next;
        // Serials wrap: the distance from `after` decides, not the value.
        uint32_t distance = e->key_serial - after;
        // With after 5 and count 3, serials 6, 7 and 8 give distances 1 to 3 and are dropped.
        // Serial 5 gives 0 and serial 4 wraps to 4294967295, so both stay. Keys with serial 0 are
        // never dropped.
        if (e->event.word[0] == DsNkeyPress && e->key_serial != 0 && distance >= 1 && distance <= count) {
            _DsRemoveListElement(g->event_queue, e);
            DsFreeEventElement(e);
            // Keys are queued in the order they came: the rest are later.
            if (++dropped == int(count)) break;
        }
        e = next;
    }
    return dropped;
}

// ------------------------------------------------------------------ taking events

static DsProcessGroup *ds_group_of(ProcessHeader *p, const char *function)
{
    int group = p->pgrp;
    // Under CPU_DEBUG_GROUP a process with a debugger reads the debugger's group instead of its
    // own. If the hook gives no positive id, its own group is used.
    if ((ds_vm_status_of(p) & CPU_DEBUG_GROUP) && p->debugger && ds_debugger_group) {
        int g = ds_debugger_group(p);
        if (g > 0) group = g;
    }
    DsProcessGroup *g = ds_get_pgrp(group);
    if (!g) DsError(function, DS_NOPGRP, group);
    return g;
}

// Copies the head of `queue` into `out`; when `take`, removes it and keeps
// its attribute block as the process's event attributes.
static void ds_handle_event(ProcessHeader *p, DsLinkedList *queue, int32_t *out, bool take)
{
    auto *e = static_cast<DsEventElement *>(queue->first);
    // All words of the event are copied, so the caller's buffer must have room for the whole word
    // array, for a peek as well.
    std::memcpy(out, e->event.word, sizeof e->event.word);
    if (!take) return;
    if (e->attributes) {
        // The process owns one attribute block at a time, so the previous one is freed before the
        // new one moves in. Clearing the element's pointer keeps DsFreeEventElement from freeing
        // the block just handed over.
        DsFreeEventAttr(p->event_attributes);
        p->event_attributes = e->attributes;
        e->attributes = nullptr;
    }
    _DsRemoveListElement(queue, e);
    DsFreeEventElement(e);
}

static bool ds_empty(const DsLinkedList *q) { return !q || !q->first; }

// Shared body of the four next and peek calls. The process's own queue, when asked for, comes
// before the group's queue. Returns 1 with the event in out, or 0 when there is no group or no
// event.
static int ds_take(ProcessHeader *p, int32_t *out, bool take, bool own_queue, const char *function)
{
    DsProcessGroup *g = ds_group_of(p, function);
    if (!g) return 0;
    DsLinkedList *own = own_queue ? p->event_queue : nullptr;
    if (!ds_empty(own)) {
        ds_handle_event(p, own, out, take);
    } else {
        if (ds_empty(g->event_queue)) {
            // The link is read only when both queues are empty. The group is then looked up again
            // instead of trusting a pointer held across the read.
            DsReadInput();
            g = ds_group_of(p, function);
            if (!g) return 0;
        }
        // The read may have routed a timer, I/O or similar event to the process's own queue, so
        // that queue is tested again before the group's.
        if (!ds_empty(own)) {
            ds_handle_event(p, own, out, take);
        } else if (ds_empty(g->event_queue)) {
            // The wait mark is set for peeks as well as takes. It tells an empty queue apart from
            // a missing group, which also returns 0 but leaves the status untouched.
            ds_vm_status_of(p) |= CPU_EVENT_WAIT;
            if (take && own_queue && ds_auto_measure_on) ds_auto_measure_on();
            return 0;
        } else {
            ds_handle_event(p, g->event_queue, out, take);
            ds_vm_status_of(p) &= ~CPU_EVENT_WAIT;
        }
    }
    // Only ds_next_event passes both flags, so peeks and group-only reads never end a
    // response-time measurement.
    if (take && own_queue && ds_auto_measure_off)
        ds_auto_measure_off("vshell waiting for UI events", "UI wait ");
    return 1;
}

int ds_pgrp_peek_keys(ProcessHeader *p, int max, uint32_t carried, std::vector<int32_t> *codes, int *group,
                      uint32_t *after, uint32_t *last, bool *local)
{
    // Nothing is removed by this function. It reports where the queue stands through after and
    // last, so that a later call can pass last back as carried and continue from there.
    DsProcessGroup *g = ds_group_of(p, "pgrp_peek_keys");
    if (g && ds_empty(g->event_queue)) {
        DsReadInput();
        g = ds_group_of(p, "pgrp_peek_keys");
    }
    if (!g) return -1;
    *group = g->id;
    *after = ds_keys_received(g->id);
    *local = false;
    *last = carried;
    bool first = true;
    // Without a key queued here the walk ends once it has the codes it
    // needs or the newest key (keys are queued in the order they came); a
    // whole walk that finds none clears the mark.
    bool whole = g->local_keys;
    const uint32_t newest = *after;
    if (!whole && g->event_queue) {
        // Keys are queued in serial order: the first tells where the queue
        // stands, and those beyond `carried` are the newest, at the tail.
        // Neither look passes the keys carried before (a queue typed far
        // ahead holds thousands).
        auto *e = static_cast<DsEventElement *>(g->event_queue->first);
        while (e && e->event.word[0] != DsNkeyPress) e = e->next;
        // No key press is queued, so *after keeps the number of keys received: every one of them
        // has already been taken out.
        if (!e) return 0;
        *after = e->key_serial - 1;
        // The signed difference keeps the order right when serials wrap, as long as the two lie
        // less than half the 32-bit range apart.
        if (int32_t(newest - carried) <= 0) return 0;
        DsEventElement *from = nullptr;
        // The walk runs back from the tail and stops at the first key already carried. With
        // serials 11 to 15 queued and carried 13, it ends with from at 14; *after is 10, and the
        // loop below gives the codes of 14 and 15.
        for (auto *t = static_cast<DsEventElement *>(g->event_queue->last); t; t = t->previous) {
            if (t->event.word[0] != DsNkeyPress) continue;
            if (int32_t(t->key_serial - carried) <= 0) break;
            from = t;
        }
        for (e = from; e && int(codes->size()) < max; e = e->next) {
            if (e->event.word[0] != DsNkeyPress) continue;
            codes->push_back(e->event.word[3]);
            *last = e->key_serial;
        }
        return int(codes->size());
    }
    for (auto *e = g->event_queue ? static_cast<DsEventElement *>(g->event_queue->first) : nullptr; e; e = e->next) {
        if (e->event.word[0] != DsNkeyPress) continue;
        if (e->key_serial == 0) {
            *local = true;   // queued here (a key binding's string): the server never saw it
            continue;
        }
        if (!whole && !first && (int(codes->size()) >= max || int32_t(newest - *last) <= 0)) break;
        // The keys still queued follow the last one taken out.
        if (first) *after = e->key_serial - 1;
        first = false;
        // A key already carried gives no code, but as the first one with a serial it has still set
        // *after above.
        if (int32_t(e->key_serial - carried) <= 0) continue;
        if (int(codes->size()) < max) {
            codes->push_back(e->event.word[3]);
            *last = e->key_serial;
        }
    }
    if (whole && !*local) g->local_keys = false;
    return int(codes->size());
}

// The next calls remove the event and the peek calls leave it queued. The pgrp forms look only at
// the group's queue and pass over events addressed to the process itself.
int ds_next_event(ProcessHeader *p, int32_t *out) { return ds_take(p, out, true, true, "next_event"); }
int ds_peek_event(ProcessHeader *p, int32_t *out) { return ds_take(p, out, false, true, "peek_event"); }
int ds_next_pgrp_event(ProcessHeader *p, int32_t *out) { return ds_take(p, out, true, false, "next_pgrp_event"); }
int ds_peek_pgrp_event(ProcessHeader *p, int32_t *out) { return ds_take(p, out, false, false, "peek_pgrp_event"); }

static int ds_count(ProcessHeader *p, bool own_queue, const char *function)
{
    DsProcessGroup *g = ds_group_of(p, function);
    if (!g) return 0;
    // The lambda captures g by reference, so the second count uses the group looked up after the
    // read.
    auto count = [&]() {
        int n = g->event_queue ? g->event_queue->count : 0;
        if (own_queue && p->event_queue) n += p->event_queue->count;
        return n;
    };
    int n = count();
    // Input is read only when nothing is waiting, so a nonzero result counts what was already
    // queued and may leave out events still on the link.
    if (n == 0) {
        DsReadInput();
        g = ds_group_of(p, function);
        if (!g) return 0;
        n = count();
    }
    return n;
}

int ds_pending_events(ProcessHeader *p) { return ds_count(p, true, "pending_events"); }
int ds_pending_pgrp_events(ProcessHeader *p) { return ds_count(p, false, "pending_pgrp_events"); }

// ------------------------------------------------------------------ process objects

static bool ds_sending(void) { return ds_server_is_running == 1 && ds_user_pref.server_type != DS_SERVER_NONE; }

void ds_create_process(ProcessHeader *header, int, const char *name, int)
{
    if (!header || !ds_sending()) return;
    DsSetRequest(DsMsgCreateProcess, header->pid, 0);
    DsSetAttribute(DsNname, name ? name : "");
    DsSetAttribute(DsNinputMask, -1);
    DsSendRequest();
}

void ds_destroy_process(int pid)
{
    // The field state is dropped even when no request can be sent, so nothing stays behind for
    // this pid.
    ds_field_forget(pid);
    if (!ds_sending()) return;
    DsSetRequest(DsMsgDestroyProcess, pid, 0);
    DsSendRequest();
    // Flushed at once, so that the request does not wait in the output buffer for a later one.
    DsFlush();
}

// The character windows of `other` become shown with those of the process.
void ds_link_cwindows(int pid, int other)
{
    if (!ds_sending()) return;
    DsSetRequest(DsMsgChangeProcess, pid, 0);
    DsSetAttribute(DsNtype, 3);
    DsSetAttribute(DsNprocess, other);
    DsSendRequest();
}

// ------------------------------------------------------------------ main windows

static bool ds_character_server(void) { return ds_user_pref.server_type == DS_SERVER_CHARACTER; }

// The window id is allocated on this side and sent with the request, so it can be returned without
// waiting for a reply. 0 means that no display session is running and no window was asked for.
int ds_create_mwindow(int pid, int group, const char *title, int mode, int flags, const void *parameters)
{
    if (!ds_sending()) return 0;
    const auto *place = static_cast<const DsWindowPlacement *>(parameters);
    int id = DsAllocID();
    if (ds_character_server()) {
        DsSetRequest(DsMsgCreateMainWindow, pid, id);
    } else {
        DsSetRequest(DsMsgCreateObject, pid, id);
        DsSetAttribute(DsNobjectType, 2);
    }
    // Without a given position no coordinates are sent at all, so an intended 0,0 stays distinct
    // from no position.
    if (place && place->position_given) {
        DsSetAttribute(DsNx, place->x);
        DsSetAttribute(DsNy, place->y);
    }
    DsSetAttribute(DsNiconic, place ? place->iconic : 0);
    DsSetAttribute(DsNtitle, title ? title : "");
    DsSetAttribute(DsNmode, mode);
    DsSetAttribute(DsNflags, flags);
    DsSetAttribute(DsNdisplay, place ? place->display : 0);
    DsSetAttribute(DsNprocessGroup, group);
    DsSendRequest();
    return id;
}

// Only opens the request; the caller adds its attributes and sends it. The sub-operation matters
// to character servers alone, as the others tell the change from the attributes.
static void ds_change_mwindow(int pid, int window, int sub)
{
    if (ds_character_server()) {
        DsSetRequest(DsMsgChangeMainWindow, pid, window);
        DsSetAttribute(DsNtype, sub);
    } else {
        DsSetRequest(DsMsgChangeObject, pid, window);
    }
}

// The result is 0 whether or not a request was sent, so it cannot be used to detect failure.
int ds_grab_mwindow(int pid, int window, int group)
{
    if (!ds_sending() || !window) return 0;
    ds_change_mwindow(pid, window, 43);
    DsSetAttribute(DsNprocessGroup, group);
    DsSendRequest();
    return 0;
}

void ds_change_mwindow_title(int pid, int window, const char *title)
{
    if (!ds_sending() || !window) return;
    ds_change_mwindow(pid, window, 42);
    DsSetAttribute(DsNtitle, title ? title : "");
    DsSendRequest();
}

int ds_inherit_object(int pid, int owner_pid, int object)
{
    if (!ds_sending() || !object) return 0;
    DsSetRequest(DsMsgLinkObject, pid, object);
    DsSetAttribute(DsNprocess, owner_pid);
    DsSendRequest();
    return 0;
}

// The object id may name any kind of object: both server kinds get a single destroy request,
// differing only in its type.
int ds_destroy_window(int pid, int object)
{
    if (!ds_sending() || !object) return 0;
    DsSetRequest(ds_character_server() ? DsMsgDestroyWindow : DsMsgDestroyObject, pid, object);
    DsSendRequest();
    return 0;
}
