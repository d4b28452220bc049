// Display-session built-ins (see bi_session.h).
#include "mir/mir/bi_session.h"

#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "mir/ds_link/ds_keymap.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vm_debug.h"

int bi_grab_mwindow(int argc)
{
    // An argument left out counts as 0, and with no current process the request is made under
    // process id 0.
    int window = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    int group = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    ds_grab_mwindow(proces_header ? proces_header->pid : 0, window, group);
    return 5;
}

int bi_user_sessions_init(int)
{
    static bool done = false;
    if (done) return 5;
    // Set before the session file is run, so a call arriving during that run returns at once, and
    // a run that fails is not repeated.
    done = true;
    if (DEBUG_LEVEL & VM_DBG_MULACT)
        log_mesg(__FILE__, __LINE__, "user.sessions.init", LOG_DEST_FILE | LOG_KIND_INFO,
                 "user.sessions.init: called by program %s\n", proces_header ? proces_header->object_name : "");
    ds_execute_session_file();
    return 5;
}
