// The display link's calls into the virtual machine (see ds_vm.h).
#include "mir/ds_link/ds_vm.h"

#include <cstdio>

#include "headers/vse_assert.h"

namespace {

// Only the pointer is kept, so the table must stay valid for as long as it is installed.
const DsVmHooks *installed = nullptr;

// Without a VM: no running process but the one a caller names, and a status
// word of the link's own.
ProcessHeader *own_current = nullptr;
uint32_t own_status = 0;

// The defaults of the VM's texts, as its message table has them.
const char *const default_texts[DS_VM_TEXT_COUNT] = {
    "'%s' is not allowed", "You have to enter something", "Please enter Y or N", "yYnN",
    "Integer expected",    "Digit expected",              "Too short",           "Press <RETURN>",
};

}  // namespace

// Returns the table it replaces, so a caller can put that one back later; null removes the table
// and brings the fallbacks into use.
const DsVmHooks *ds_vm_set_hooks(const DsVmHooks *hooks)
{
    const DsVmHooks *previous = installed;
    installed = hooks;
    return previous;
}

// A call of the installed table, or `fallback` when it gives none.
#define DS_VM_CALL(member, fallback, ...) \
    ((installed && installed->member) ? installed->member(__VA_ARGS__) : (fallback))
// The do/while wrapper makes the macro a single statement, so it can stand in an if without
// braces. A missing hook means the call quietly does nothing.
#define DS_VM_DO(member, ...)                                    \
    do {                                                         \
        if (installed && installed->member) installed->member(__VA_ARGS__); \
    } while (0)

ProcessHeader *ds_vm_current(void) { return DS_VM_CALL(current_process, own_current); }

// A table should supply both this hook and current_process, or neither: with only one of them,
// what is set here would not be what ds_vm_current reads back.
void ds_vm_set_current(ProcessHeader *process)
{
    if (installed && installed->set_current_process) installed->set_current_process(process);
    else own_current = process;
}

// Hands out a reference, so callers change the status bits in place. A missing hook and a hook
// that returns null both lead to the link's own word, so there is always something to refer to.
uint32_t &ds_vm_cpu_status(void)
{
    uint32_t *word = DS_VM_CALL(cpu_status, &own_status);
    if (!word) word = &own_status;
    VSE_ASSERT(word != nullptr);
    return *word;
}

// The current process's live status is the CPU word, while for any other process it is the copy in
// its header. Reading the header of the current one could give an outdated value. The process must
// not be null while another is current.
uint32_t &ds_vm_status_of(ProcessHeader *process)
{
    return process == ds_vm_current() ? ds_vm_cpu_status() : process->cpu.status;
}

ProcessHeader *ds_vm_initial(void) { return DS_VM_CALL(initial_process, nullptr); }

ProcessHeader *ds_vm_get_process(int pid) { return DS_VM_CALL(get_process, nullptr, pid); }
ProcessHeader *ds_vm_find_first_process(void) { return DS_VM_CALL(find_first_process, nullptr); }
ProcessHeader *ds_vm_find_next_process(ProcessHeader *process)
{
    return DS_VM_CALL(find_next_process, nullptr, process);
}
ProcessHeader *ds_vm_find_active_process_by_group(int group, int need_debugger)
{
    return DS_VM_CALL(find_active_process_by_group, nullptr, group, need_debugger);
}
void ds_vm_set_pgrp(int pid, int group) { DS_VM_DO(set_pgrp, pid, group); }

// Null without a hook, which callers such as start_command treat as a process that did not start.
ProcessHeader *ds_vm_exec_process(const char *object_name, int mode)
{
    return DS_VM_CALL(exec_process, nullptr, object_name, mode);
}
void ds_vm_gen_arg_tbl_ptr(ProcessHeader *process, char **argv) { DS_VM_DO(gen_arg_tbl_ptr, process, argv); }
int ds_vm_create_session_mwindow(const char *title, const char *geometry)
{
    return DS_VM_CALL(create_session_mwindow, 0, title, geometry);
}
void ds_vm_make_running(ProcessHeader *process) { DS_VM_DO(make_running, process); }
void ds_vm_make_sleeping(ProcessHeader *process) { DS_VM_DO(make_sleeping, process); }
void ds_vm_terminate_process(ProcessHeader *process) { DS_VM_DO(terminate_process, process); }
void ds_vm_terminate_process_id(int pid) { DS_VM_DO(terminate_process_id, pid); }
void ds_vm_terminate_process_group_id(int group, int ignored)
{
    DS_VM_DO(terminate_process_group_id, group, ignored);
}
void ds_vm_activate_blocking_list(int group) { DS_VM_DO(activate_blocking_list, group); }
void ds_vm_activate_blocking_process(int pid) { DS_VM_DO(activate_blocking_process, pid); }
void ds_vm_end_slice(void) { DS_VM_DO(end_slice); }
// Without a hook this returns like any other call, so code after a stop must still be able to run
// on.
void ds_vm_stop(int signal) { DS_VM_DO(stop, signal); }

int ds_vm_no_runnable_process(void) { return DS_VM_CALL(no_runnable_process, 0); }
time_t ds_vm_last_schedule(void) { return DS_VM_CALL(last_schedule, time_t(0)); }
void ds_vm_set_last_schedule(time_t when) { DS_VM_DO(set_last_schedule, when); }
// The VM's own default of its "timeout" resource.
int ds_vm_poll_limit(void) { return DS_VM_CALL(poll_limit, 1); }
int ds_vm_has_ui(void) { return DS_VM_CALL(has_ui, 0); }
int ds_vm_insert_mode(void) { return DS_VM_CALL(insert_mode, 0); }
int ds_vm_append_mode(void) { return DS_VM_CALL(append_mode, 0); }
// Two cases need the empty string: no hook, and a hook that returns null. Callers therefore get a
// usable string either way.
const char *ds_vm_message_program(void)
{
    const char *name = DS_VM_CALL(message_program, "");
    return name ? name : "";
}

const char *ds_vm_text(DsVmText which)
{
    // The range check has to come first, since the number also indexes the default texts, whose
    // order must match DsVmText.
    if (which < 0 || which >= DS_VM_TEXT_COUNT) return "";
    const char *text = DS_VM_CALL(text, default_texts[which], which);
    // A hook can leave single texts out by returning null; the default then takes their place.
    return text ? text : default_texts[which];
}

// Null when there is no hook; unlike ds_vm_text there is no default to fall back on, so callers
// must test the result.
const char *ds_vm_status_text(int number) { return DS_VM_CALL(status_text, nullptr, number); }

// Returns false without a location hook and leaves the buffer empty; with a size of 0 or less the
// buffer is not touched at all.
bool ds_vm_location(char *buffer, int size)
{
    if (size <= 0) return false;
    buffer[0] = '\0';
    if (!installed || !installed->location) return false;
    // The hook is not told a size, so it writes into this local array and must stay within its 512
    // bytes. The result is then cut to the caller's size: a size of 10 keeps nine characters and
    // the terminating zero.
    char text[512] = "";
    installed->location(text);
    text[sizeof text - 1] = '\0';
    std::snprintf(buffer, size_t(size), "%s", text);
    return true;
}

void ds_vm_log_message(const char *text)
{
    // A null text is passed on as an empty one, so the hook need not test for it.
    if (installed && installed->log_message) installed->log_message(text ? text : "");
}

int32_t ds_vm_arg_number(int k) { return DS_VM_CALL(arg_number, 0, k); }

// Without a hook the result is null and the buffer stays unwritten, so callers must use the
// returned pointer and not the buffer.
const char *ds_vm_arg_text(int k, char *buffer, int size)
{
    return DS_VM_CALL(arg_text, nullptr, k, buffer, size);
}
