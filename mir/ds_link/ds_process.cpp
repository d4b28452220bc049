// Process objects, event queues, process groups, main windows and server
// initialisation of the display link (see ds_process.h). The group table is
// a short chain: a VM holds few groups.
#include "mir/ds_link/ds_process.h"

#include <cstddef>

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_list.h"

static DsProcessGroup *ds_groups = nullptr;

static DsProcessGroup *ds_group_find(int group)
{
    for (DsProcessGroup *g = ds_groups; g; g = g->next)
        if (g->id == group) return g;
    return nullptr;
}

// Offsets of the group link inside a process header: right after the queue
// and table links (two pointers each).
static constexpr int ds_group_next_offset = 4 * int(sizeof(void *));
static constexpr int ds_group_prev_offset = 5 * int(sizeof(void *));

DsProcessGroup *ds_link_process_group(int pid, int group)
{
    DsProcessGroup *g = ds_group_find(group);
    if (g) {
        g->members++;
        return g;
    }
    if (pid != group) return nullptr;
    g = static_cast<DsProcessGroup *>(
        mal_allocater(sizeof(DsProcessGroup), MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
    g->id = group;
    g->members = 1;
    g->block_list = DsCreateLinkedList(ds_group_next_offset, ds_group_prev_offset, nullptr);
    g->next = ds_groups;
    ds_groups = g;
    return g;
}

void ds_unlink_process_group(int group)
{
    DsProcessGroup **link = &ds_groups;
    while (*link && (*link)->id != group) link = &(*link)->next;
    DsProcessGroup *g = *link;
    if (!g) {
        log_mesg(__FILE__, __LINE__, "destroy_process_group", LOG_DEST_FILE,
                 "Unknown process group %d\n", group);
        return;
    }
    if (--g->members > 0) return;
    *link = g->next;
    if (g->block_list) {
        // The blocked processes are the scheduler's records: unlink, never free.
        while (g->block_list->first) _DsRemoveListElement(g->block_list, g->block_list->first);
        DsDestroyLinkedList(g->block_list);
    }
    mal_free(g);
}

DsLinkedList *ds_get_blocklist(int group)
{
    DsProcessGroup *g = ds_group_find(group);
    return g ? g->block_list : nullptr;
}

void ds_create_process(ProcessHeader *, int, const char *, int) {}
void ds_destroy_process(int) {}

DsLinkedList *ds_create_event_queue(void)
{
    return DsCreateLinkedList(0, int(sizeof(void *)), nullptr);
}

void ds_destroy_event_queue(DsLinkedList *queue)
{
    if (queue) DsDestroyLinkedList(queue);
}

int ds_create_mwindow(int, int, const char *, int, int, const void *) { return 0; }
int ds_inherit_object(int, int, int) { return 0; }
int ds_init_server(ProcessHeader *) { return 1; }
int ds_get_server_type(void) { return 0; }
