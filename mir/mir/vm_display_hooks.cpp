// The virtual machine's side of the display link's table of VM calls (see
// mir/ds_link/ds_vm.h): the running process, the process table, the
// scheduler, the settings and texts, and the built-ins' arguments.
#include <cstring>

#include "mir/ds_link/ds_vm.h"
#include "mir/mir/dbg_trace.h"
#include "mir/mir/interp.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/ui_option.h"
#include "mir/mir/value.h"
#include "mir/mir/vmres.h"
#include "mir/mir/vmservices.h"
#include "mir/mir/vshell.h"

namespace {

// The switch has no default label, so DS_VM_TEXT_COUNT and a value outside the enum both fall
// through to the null return. The caller must be ready for null. A new DsVmText code needs its own
// case here, or it gets null as well.
const char *vm_text(DsVmText which)
{
    switch (which) {
    case DS_VM_TEXT_NOT_ALLOWED: return MR_ZSSTEKENMSG;
    case DS_VM_TEXT_EMPTY: return MR_DFLT_MSG;
    case DS_VM_TEXT_YES_NO: return MR_MSG_J_NE;
    case DS_VM_TEXT_YES_NO_KEYS: return MR_CHECK_JN;
    case DS_VM_TEXT_INTEGER: return MR_INTMSG;
    case DS_VM_TEXT_DIGIT: return MR_GETALMSG;
    case DS_VM_TEXT_TOO_SHORT: return MR_TKRT_MSG;
    case DS_VM_TEXT_PRESS_RETURN: return MR_MSG_TKST;
    case DS_VM_TEXT_COUNT: break;
    }
    return nullptr;
}

// The text is written into the caller's buffer, and that same pointer is returned, so the result
// lives as long as the buffer. With a missing argument or one that is not a string the result is
// null and the buffer is left untouched.
const char *vm_arg_text(int k, char *buffer, int size)
{
    VmValueCell *cell = vm_arg(k);
    if (!cell || (cell->flags & SYM_KIND) != SYM_STRING) return nullptr;
    _get_sval(cell, buffer, size, 2);
    return buffer;
}

// A missing argument reads as 0, so the caller cannot tell it from an argument whose value is 0.
int32_t vm_arg_number(int k)
{
    VmValueCell *cell = vm_arg(k);
    return cell ? get_lval(cell) : 0;
}

// The entries are positional and must follow the member order of DsVmHooks. Two neighbours of the
// same signature, such as insert_mode and append_mode, can be swapped without a compile error. The
// lambdas read the globals at each call, so later changes are seen.
const DsVmHooks vm_display_hooks = {
    [] { return proces_header; },
    [](ProcessHeader *process) { proces_header = process; },
    [] { return &_cpu.status; },
    [] { return INIT_PROCES; },

    get_process,
    find_first_process,
    find_next_process,
    find_active_process_by_group,
    _mul_set_pgrp,

    exec_process,
    gen_arg_tbl_ptr,
    create_session_mwindow,
    make_running,
    make_sleeping,
    terminate_process,
    terminate_process_id,
    terminate_process_group_id,
    activate_blocking_list,
    activate_blocking_process,
    interp_end_slice,
    stop,

    [] { return NoRunnableProcess; },
    [] { return last_schedule; },
    [](time_t when) { last_schedule = when; },
    [] { return int(vshell_poll_limit); },
    [] { return has_ui; },
    [] { return int(insert_mode); },
    [] { return int(append_mode); },
    [] { return static_cast<const char *>(user_pref.message_prog); },

    vm_text,
    get_text,
    get_curr_3gl_location,
    [](const char *text) { vsh_mesg("%s", text); },

    vm_arg_number,
    vm_arg_text,
};

}  // namespace

// The table has static storage, so its address stays valid for the whole run.
void vm_install_display_hooks(void) { ds_vm_set_hooks(&vm_display_hooks); }
