// Posting an event from inside the VM (see ds_process.h). A module of its
// own, so that a program may supply its own poster.
#include <cstring>

#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_vm.h"

int ds_send_event(void *event)
{
    DsEventElement *e = DsMallocEventElement(0);
    std::memcpy(&e->event, event, sizeof e->event);
    const int type = e->event.word[0];
    bool taken = false;
    int id = DsRouteEvent(e, &taken);
    if (!taken) {
        DsFreeEventElement(e);
        return 0;
    }
    if (ds_is_process_event(type)) ds_vm_activate_blocking_process(id);
    else ds_vm_activate_blocking_list(id);
    return id;
}
