// The display link's bookkeeping of 4GL processes: their display-side
// objects, process groups (the 4GL processes that share a main window) with
// their event queues and block lists, the event elements, and the main
// windows the VM core creates and hands between groups.
//
// Events of the per-process types (timer, bucket message, process,
// termination, I/O, channel) go to the process's own queue, all others to
// the queue of the group word 1 names. An element nobody takes is freed at
// once.
//
// Invariants: the 100 elements of the static pool go back to its free list,
// any other element to the allocator; a group lives from its first member's
// link to its last member's unlink, which frees its queued events.
#pragma once

#include <cstdint>
#include <vector>

#include "lib/ds_1/ds_event.h"
#include "mir/ds_link/ds_server.h"

struct ProcessHeader;
struct DsLinkedList;

// One queued event.
struct DsEventElement {
    DsEventElement *next, *previous;
    DsEvent event;
    DsEventAttr *attributes;   // extended events only
    uint32_t key_serial;       // a key press: its number among its group's keys received
};

// One process group.
struct DsProcessGroup {
    int id;
    DsProcessGroup *hash_next, *hash_prev;
    DsLinkedList *event_queue;
    int members;
    int translate;             // key presses go through the key action table
    DsLinkedList *block_list;  // blocked processes, linked through the header's group link
    bool local_keys;           // a key press the VM queued itself may be waiting
};

DsProcessGroup *ds_link_process_group(int pid, int group);
void ds_unlink_process_group(int group);
DsLinkedList *ds_get_blocklist(int group);
DsProcessGroup *ds_get_pgrp(int group);
int ds_set_translate(int group, int on);
int ds_is_translation_on(int group);
void ds_create_process_group_table(void);
// Removes from the queue of `group` the key presses whose serial is in
// (after, after + count]: keys the display server took into a field after
// they had left for the VM. Returns how many were removed.
int ds_drop_group_keys(int group, uint32_t after, uint32_t count);
// The codes of the first `max` key presses queued for the process's event
// group after serial `carried`, left in the queue (input pending on the
// link is read first when it is empty); the group's id into `group`, into
// `after` the serial of the last key press taken out of its queue so far,
// into `last` the serial of the last code given (`carried` without one),
// and into `local` whether a key queued by the VM itself (serial 0) waits
// there. The count, or -1 without a group.
int ds_pgrp_peek_keys(ProcessHeader *p, int max, uint32_t carried, std::vector<int32_t> *codes, int *group,
                      uint32_t *after, uint32_t *last, bool *local);
void ds_destroy_ds_process_group_table(void);

DsLinkedList *ds_create_event_queue(void);
void ds_destroy_event_queue(DsLinkedList *queue);
DsEventElement *DsMallocEventElement(int extended);
void DsFreeEventElement(DsEventElement *element);
void DsFreeEventAttr(void *attributes);
int DsAppendToEventQueue(DsEventElement *element);
// The same, telling apart "taken by group or process 0" from "taken by
// nobody" (then the caller frees the element).
int DsRouteEvent(DsEventElement *element, bool *taken);
int ds_next_event(ProcessHeader *process, int32_t *event);
int ds_peek_event(ProcessHeader *process, int32_t *event);
int ds_next_pgrp_event(ProcessHeader *process, int32_t *event);
int ds_peek_pgrp_event(ProcessHeader *process, int32_t *event);
int ds_pending_events(ProcessHeader *process);
int ds_pending_pgrp_events(ProcessHeader *process);
int ds_send_event(void *event);
void DsClearProcessEventQueue(int group);
// 1 for the event types that name a process rather than a group.
int ds_is_process_event(int type);

// The display-side object of a process.
void ds_create_process(ProcessHeader *header, int object, const char *name, int flags);
void ds_destroy_process(int pid);
// ChangeProcess linking the character windows of another process.
void ds_link_cwindows(int pid, int other);

// Window placement of a new main window.
struct DsWindowPlacement {
    int position_given;
    int x, y;
    int iconic;
    int display;
};
// A new main window for process pid in `group`; its id. `parameters` is a
// DsWindowPlacement or null.
int ds_create_mwindow(int pid, int group, const char *title, int mode, int flags,
                      const void *parameters);
int ds_grab_mwindow(int pid, int window, int group);
void ds_change_mwindow_title(int pid, int window, const char *title);
int ds_inherit_object(int pid, int owner_pid, int object);
int ds_destroy_window(int pid, int object);

// Hooks of the debugger and of the profiler's automatic response-time
// measurement around event waits (null: nothing is done).
extern void (*ds_control_to_debugger)(ProcessHeader *process);
// The group of the debugger of a process under CPU_DEBUG_GROUP.
extern int (*ds_debugger_group)(ProcessHeader *process);
extern void (*ds_auto_measure_on)(void);
extern void (*ds_auto_measure_off)(const char *what, const char *label);
