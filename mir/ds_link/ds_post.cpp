// Posting an event from inside the VM (see ds_process.h). A module of its
// own, so that a program may supply its own poster.
#include <cstring>

#include "mir/ds_link/ds_process.h"
#include "mir/mir/sched.h"

int ds_send_event(void *event)
{
    DsEventElement *e = DsMallocEventElement(0);
    std::memcpy(&e->event, event, sizeof e->event);
    const int type = e->event.word[0];
    int taken = DsAppendToEventQueue(e);
    if (!taken) {
        DsFreeEventElement(e);
        return 0;
    }
    if (ds_is_process_event(type)) activate_blocking_process(taken);
    else activate_blocking_list(taken);
    return taken;
}
