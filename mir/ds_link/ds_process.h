// The display link's bookkeeping of 4GL processes: their display-side
// objects, their event queues, process groups (the link's unit of input)
// with their block lists, main windows and the server initialisation.
//
// Without a connected display server nothing is sent: process objects and
// main windows have no display side (window id 0), the server type is 0
// (none) and the initialisation succeeds. Process groups are kept in any
// case, since the scheduler parks blocked processes on their block lists.
#pragma once

struct ProcessHeader;
struct DsLinkedList;

// One process group: its id, its member count and the list of its blocked
// processes (linked through the header's group link).
struct DsProcessGroup {
    int id;
    int members;
    DsLinkedList *block_list;
    DsProcessGroup *next;
};

// The group record of `group`: created when pid equals group and the group
// does not exist yet; otherwise an existing group gains a member; null when
// the group does not exist.
DsProcessGroup *ds_link_process_group(int pid, int group);
// A member leaves `group`; the last one frees the group. "Unknown process
// group %d\n" for a group that does not exist.
void ds_unlink_process_group(int group);
// The group's list of blocked processes, or null.
DsLinkedList *ds_get_blocklist(int group);

// The display-side object of a process.
void ds_create_process(ProcessHeader *header, int object, const char *name, int flags);
void ds_destroy_process(int pid);
// A process's display event queue (linked through its first two words).
DsLinkedList *ds_create_event_queue(void);
void ds_destroy_event_queue(DsLinkedList *queue);

// A new main window; its id, 0 without a display server.
int ds_create_mwindow(int pid, int display_pid, const char *title, int flags, int kind,
                      const void *parameters);
// Lets process pid use an object of owner_pid; 0.
int ds_inherit_object(int pid, int owner_pid, int object);

// Server initialisation for a process: 1 when the link runs (or there is
// no display server), 0 when the server did not answer.
int ds_init_server(ProcessHeader *header);
// The display server type: 2 the character display server, 0 none.
int ds_get_server_type(void);
