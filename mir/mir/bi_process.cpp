// The process built-ins and the fatal run-time error (see bi_process.h).
#include "mir/mir/bi_process.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_timer.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/objid.h"
#include "mir/mir/procdump.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/vshell.h"
#include "lib/ds_1/ds_text.h"
#include "mir/mir/dbg_debug.h"
#include "mir/mir/form_read.h"
#include "mir/mir/xml_listen.h"

// Implements the 4GL built-ins that start, wait for, signal, inspect and end processes, and the
// report of a fatal run-time error. A handler reads its arguments by number through vm_arg and
// returns 1 for a long or a redirected cell, 3 for a string and 5 where it stored no result. They
// share _cpu, the live state of the current process, and proces_header, its record; other
// processes have their state in p->cpu. A built-in that must wait sets RE_ENTRY and sleeps through
// bi_sleep_and_retry; the repeated call finds that bit and continues instead of starting anew.
struct FormRecord;

// Longest object name a start built-in passes on.
constexpr int BI_NAME_MAX = 255;

static bool bi_mulact(void) { return (DEBUG_LEVEL & BI_DEBUG_MULACT) != 0; }

// The do/while makes the macro one statement, so it can stand unbraced before an else, as in
// bi_kill. Its arguments are evaluated only while the debug bit is set, so they must have no side
// effects the program needs.
#define BI_TRACE(...)                            \
    do {                                         \
        if (bi_mulact()) vsh_mesg(__VA_ARGS__);  \
    } while (0)

// Gives 0 when no process is current, which lets the trace lines and bi_kill use it without a null
// check.
static int bi_pid(void) { return proces_header ? proces_header->pid : 0; }

// The status word of a process: live for the current one.
static uint32_t bi_status(const ProcessHeader *p) { return p == proces_header ? _cpu.status : p->cpu.status; }

// The caller waits: the call runs again when the process is woken.
static void bi_sleep_and_retry(uint32_t bits)
{
    // CPU_ENTRY asks for the repeat, and the extra bits tell the repeated call that it is one. The
    // status is copied to the process record before make_sleeping, because the record would
    // otherwise still hold the status from before the call.
    _cpu.status |= CPU_ENTRY | bits;
    if (proces_header) {
        proces_header->cpu.status = _cpu.status;
        make_sleeping(proces_header);
    }
    interp_end_slice();
}

// Reads argument k as text of at most max characters. The buffer has one byte more for the closing
// zero, and the string is then cut at the first zero, so its size is the text length and not the
// room.
static std::string bi_text(int k, int max, int mode = 1 | 2)
{
    std::string buffer(size_t(max) + 1, '\0');
    _get_sval(vm_arg(k), buffer.data(), max + 1, mode);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The value is narrowed to 32 bits here, so a caller whose value can be larger limits it first, as
// bi_pstat does with bi_clamp.
static int bi_long_result(long value)
{
    vm_result_long(int32_t(value));
    return 1;
}

// ---------------------------------------------------------------- starting

static int bi_start(int argc, int mode, const char *trace)
{
    // Common part of the three start built-ins. The result is the child's pid, or 0 when there is
    // no name argument or the process could not be started.
    if (argc < 1) return bi_long_result(0);
    std::string name = bi_text(1, BI_NAME_MAX);
    ProcessHeader *child = exec_process(name.c_str(), mode);
    // Argument 1 is the object name, so the child's own arguments begin at 2; with argc 3 the
    // range passed on is 2 to 3.
    if (child && argc > 1) gen_arg_tbl(child, 2, argc);
    int id = child ? child->pid : 0;
    // The trace text is used as the format, so a caller must pass one that takes a string and two
    // ints in this order: name, child pid, caller pid. A failed start is traced too, with child
    // pid 0.
    BI_TRACE(trace, name.c_str(), id, bi_pid());
    return bi_long_result(id);
}

int bi_activate(int argc) { return bi_start(argc, 1, "activate '%s': %d by %d\n"); }

int bi_act_and_sleep(int argc) { return bi_start(argc, 2, "activate and sleep '%s': %d by %d\n"); }

// Starts the child as bi_activate does and then puts the caller to sleep. It does not use
// bi_sleep_and_retry: a repeated call would start a second child.
int bi_wait_and_activate(int argc)
{
    int r = bi_start(argc, 1, "wait and activate '%s' %d by %d\n");
    // Without a child nothing would ever wake the caller.
    if (get_lval(vm_arg(1)) != 0 && proces_header && proces_header->state == PROC_RUN) {
        make_sleeping(proces_header);
        interp_end_slice();
    }
    return r;
}

int bi_reactivate(int argc)
{
    int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    BI_TRACE("reactivate %d by %d\n", pid, bi_pid());
    ProcessHeader *p = get_process(pid);
    // Only a sleeping process is made running; an unknown pid or a process in another state is
    // left alone without an error.
    if (p && p->state == PROC_SLEEP) make_running(p);
    return 5;
}

int bi_sleep(int argc)
{
    int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    BI_TRACE("sleep %d by %d\n", pid, bi_pid());
    ProcessHeader *p = get_process(pid);
    if (p && p->state == PROC_RUN) {
        // For the current process the valid status is in _cpu, so it is saved to the record before
        // the process goes to sleep. Another process already has its status there.
        if (p == proces_header) p->cpu.status = _cpu.status;
        make_sleeping(p);
    }
    // The caller's slice ends in every case, even when the pid is unknown or another process was
    // put to sleep.
    interp_end_slice();
    return 5;
}

// ---------------------------------------------------------------- wait

// Hands the recorded child end to the caller: the variable gets the
// child's id, the result its exit value.
static int bi_wait_return(ProcessHeader *p, VmValueCell *variable)
{
    if (variable) put_lval(variable, p->exited_child);
    // The recorded end is used up here: with the signal bit cleared, the next wait does not report
    // the same child again, and with RE_ENTRY cleared it starts as a first call.
    p->pending_signals &= ~SIG_CHILD_END;
    _cpu.status &= ~(RE_ENTRY | CPU_WAIT_CHILD);
    // The exit value is copied before free_exit_val releases it; a process without one gives an
    // empty string.
    std::string value = p->exit_value ? p->exit_value : "";
    free_exit_val(p);
    s_assign_top(value.c_str(), int(value.size()));
    return 3;
}

// Result when there is no child end to hand over: the string is empty and the variable tells why,
// -1 for no children or no current process, 0 for children that are still running in polling mode.
static int bi_wait_nothing(VmValueCell *variable, int id)
{
    if (variable) put_lval(variable, id);
    s_assign_top("", 0);
    return 3;
}

// Waits for the end of a child, or only polls when argument 2 is 1. The whole function runs again
// after each wake-up, so it decides from the process record and RE_ENTRY alone and keeps nothing
// in locals across the sleep.
int bi_wait(int argc)
{
    ProcessHeader *p = proces_header;
    VmValueCell *variable = argc >= 1 ? vm_arg(1) : nullptr;
    const int mode = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    if (!p) return bi_wait_nothing(variable, -1);
    const bool pending = (p->pending_signals & SIG_CHILD_END) != 0;
    // Only a first call may answer without waiting. A repeated call skips this part, since by then
    // the last child may have ended and children == 0 would wrongly look like having had none.
    if (!(_cpu.status & RE_ENTRY)) {
        if (p->children == 0) return pending ? bi_wait_return(p, variable) : bi_wait_nothing(variable, -1);
        if (mode == 1) return pending ? bi_wait_return(p, variable) : bi_wait_nothing(variable, 0);
    }
    const bool accepts = (p->accepted_signals & SIG_CHILD_END) != 0;
    // While children remain, a pending end is taken only if the process accepts that signal.
    // Example: with two children, one ended and the signal not accepted, the caller sleeps on
    // until the children count is 0.
    if (pending && (accepts || p->children == 0)) return bi_wait_return(p, variable);
    // Reached only on a repeated call, as a first call with no children has already returned. The
    // children are gone but no signal is pending, so the last recorded end is returned rather than
    // sleeping with nobody left to wake the caller.
    if (!pending && p->children == 0) return bi_wait_return(p, variable);
    bi_sleep_and_retry(RE_ENTRY | CPU_WAIT_CHILD);
    return 5;
}

// ---------------------------------------------------------------- ending

static void bi_end(ProcessHeader *p)
{
    if (!p) return;
    // The timing bit is read through bi_status because the record of the current process can be
    // behind _cpu. A timed process ends through the profiler.
    if (bi_status(p) & CPU_TIMING)
        terminate_thru_profiler(p);
    else
        terminate_process(p);
}

int bi_abort(int) { bi_end(proces_header); return 5; }

int bi_kill(int argc)
{
    int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    // A process that ends itself gets the shorter trace text.
    if (pid == bi_pid())
        BI_TRACE("kill %d\n", pid);
    else
        BI_TRACE("kill %d by %d\n", pid, bi_pid());
    // Pid 0, which is also what a missing argument gives, ends nothing. An unknown pid comes back
    // as null and bi_end ignores it.
    if (pid != 0) bi_end(get_process(pid));
    return 5;
}

int bi_kill_pgrp(int argc)
{
    int group = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (group != 0) terminate_process_group_id(group, 0);
    return 5;
}

// ---------------------------------------------------------------- suspend, signal

int bi_suspend(int argc)
{
    ProcessHeader *p = proces_header;
    const int ms = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    const int32_t alarm = 1 << BI_SIGNAL_ALARM;
    if (!p) return 5;
    // Repeated call after a wake-up. Only a pending alarm ends the suspension; if something else
    // woke the process, it goes back to sleep and the timer is not set again, so the total time
    // does not grow.
    if (_cpu.status & RE_ENTRY) {
        if (p->pending_signals & alarm) {
            p->accepted_signals &= ~alarm;
            p->pending_signals &= ~alarm;
            _cpu.status &= ~RE_ENTRY;
            return 5;
        }
        bi_sleep_and_retry(RE_ENTRY);
        return 5;
    }
    // A zero or negative time sets no alarm and only gives up the rest of the slice.
    if (ms <= 0) {
        interp_end_slice();
        return 5;
    }
    p->accepted_signals |= alarm;
    // An alarm left over from earlier is cleared before the timer is set. Otherwise the first
    // repeated call would take it for the new one and return at once.
    p->pending_signals &= ~alarm;
    ds_set_signal_alarm(p->pid, ms);
    bi_sleep_and_retry(RE_ENTRY);
    return 5;
}

int bi_signal(int argc)
{
    ProcessHeader *p = proces_header;
    const int type = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    // The type is used both as index into signal_refs and as shift count, so it must be checked
    // before either use. A missing argument becomes -1 and is reported here as well.
    if (type < 0 || type >= BI_SIGNAL_TYPES) {
        char text[64];
        std::snprintf(text, sizeof text, "signal type %d unknown\n", type);
        _DsError(__FILE__, __LINE__, "signal", text);
        return 5;
    }
    if (!p || argc < 2) return 5;
    VmValueCell *mode = vm_arg(2);
    const int32_t bit = 1 << type;
    if (mode && (mode->flags & SYM_FUNCTION)) {
        // The handler's code position is kept; this system does not call it.
        p->signal_refs[type] = reinterpret_cast<void *>(intptr_t(mode->value.l));
        p->accepted_signals |= bit;
        return 5;
    }
    // A number instead of a function only switches acceptance: 0 and 1 turn it off, 2 turns it on,
    // and other values change nothing. The stored handler position is not touched.
    switch (get_lval(mode)) {
    case 0:
    case 1: p->accepted_signals &= ~bit; break;
    case 2: p->accepted_signals |= bit; break;
    default: break;
    }
    return 5;
}

// ---------------------------------------------------------------- priority, status

int bi_renice(int argc)
{
    const int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    const int priority = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    ProcessHeader *p = pid ? get_process(pid) : nullptr;
    if (!p) return bi_long_result(0);
    const int old = p->priority;
    // A priority outside -20 to 20 is ignored, so a call with 100 only reads the present value. A
    // call with just a pid sets the priority to 0, the default of the missing argument.
    if (priority >= -20 && priority <= 20) p->priority = int16_t(priority);
    // The result is the old priority; 0 can therefore also mean that the process was not found.
    return bi_long_result(old);
}

// Limits the value from above only, so that the later cut to 32 bits does not turn a large count
// into a negative one.
static long bi_clamp(long value) { return std::min(value, BI_LONG_MAX); }

// Reports on one process and returns the pid of the next, so a program can walk through all: start
// with 0, pass each result back in, and stop when 0 is returned. An unknown pid gives -1.
int bi_pstat(int argc)
{
    const int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    ProcessHeader *p = (pid == 0 || pid == -1) ? INIT_PROCES : get_process(pid);
    if (!p) return bi_long_result(-1);
    // The pid is written back because 0 and -1 both select INIT_PROCES, and the caller then sees
    // which pid that is.
    if (argc >= 1) put_lval(vm_arg(1), p->pid);
    if (argc >= 2) put_sval(vm_arg(2), p->session_code, -1);
    if (argc >= 3) {
        VmValueCell *array = vm_arg(3);
        char *data = nullptr;
        int32_t bytes = 0;
        // Any LONG array: its elements in storage order.
        if (array && (array->flags & SYM_ARRAY) && (array->flags & SYM_KIND) == SYM_LONG &&
            get_adrs_and_size(array, &data, &bytes) == 0 && data) {
            // The array decides how many values it receives. An array of 20 bytes has 5 elements
            // and gets state, pgrp, parent, status and priority; elements beyond the twelfth keep
            // their contents.
            const int32_t counts[1] = {bytes / 4};
            // The order of these values is what the 4GL program indexes by, so a new one may only
            // be added at the end, with the two limits of 12 raised together with it.
            const long values[12] = {
                p->state,
                p->pgrp,
                p->parent,
                long(int32_t(bi_status(p))),
                p->priority,
                bi_clamp(p->used_ticks),
                p->main_window,
                p->credit,
                bi_clamp(malloc_totals(p == INIT_PROCES ? 0 : p->memory_id)),
                p->screen_window,
                p->current_menu,
                p->current_bar,
            };
            const int n = std::min(counts[0], 12);
            for (int i = 0; i < n; ++i) {
                int32_t v = int32_t(values[i]);
                std::memcpy(data + 4L * i, &v, sizeof v);
            }
        }
    }
    // INIT_PROCES is followed by the first process of the list, any other by its successor; no
    // successor gives 0 and ends the walk.
    ProcessHeader *next = p == INIT_PROCES ? find_first_process() : find_next_process(p);
    return bi_long_result(next ? next->pid : 0);
}

// Finds the instance of an object by id within one process, or null. For the current process the
// list comes from _cpu, since the copy in its record may be out of date.
ObjectInProcess *get_oipl(ProcessHeader *p, int number)
{
    if (!p) return nullptr;
    const CpuState &cpu = p == proces_header ? _cpu : p->cpu;
    auto *list = static_cast<const OipList *>(cpu.object_list);
    if (!list) return nullptr;
    for (int i = 0; i < list->count; ++i)
        if (list->items[i] && list->items[i]->id == number) return list->items[i];
    return nullptr;
}

// Walks through the objects of a process as bi_pstat does through processes: number -1 selects the
// first object, and the result is the id of the one after it. With ids 4, 7 and 9, asking for 7
// returns 9, and asking for 9 returns 0. A negative pid is refused, while 0 means INIT_PROCES.
int bi_oipstat(int argc)
{
    const int pid = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    int number = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    ProcessHeader *p = pid < 0 ? nullptr : (pid == 0 ? INIT_PROCES : get_process(pid));
    if (!p) return bi_long_result(0);
    const CpuState &cpu = p == proces_header ? _cpu : p->cpu;
    auto *list = static_cast<const OipList *>(cpu.object_list);
    if (!list || list->count <= 0) return bi_long_result(0);
    if (number == -1 && list->items[0]) number = list->items[0]->id;
    for (int i = 0; i < list->count; ++i) {
        ObjectInProcess *o = list->items[i];
        if (!o || o->id != number) continue;
        if (argc >= 3) put_sval(vm_arg(3), o->name ? o->name : "", -1);
        ObjectInProcess *next = i + 1 < list->count ? list->items[i + 1] : nullptr;
        return bi_long_result(next ? next->id : 0);
    }
    return bi_long_result(0);
}

int bi_obj_in_core(int argc)
{
    char *text = nullptr;
    get_objects_in_core(&text);
    if (argc >= 1) put_sval(vm_arg(1), text ? text : "", -1);
    // The text was allocated by get_objects_in_core and belongs to this function, so it is freed
    // once it has been put into the variable.
    if (text) mal_free(text);
    return bi_long_result(0);
}

int bi_ptrace(int argc)
{
    const int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    ProcessHeader *p = get_process(pid);
    // The debugger state keeps the two texts; a process without one refuses.
    if (!p || !p->debugger) return bi_long_result(-1);
    // The sizes include the closing zero. An argument that was not given is stored as an empty
    // text.
    char name[32] = "", arguments[128] = "";
    if (argc >= 2) _get_sval(vm_arg(2), name, sizeof name, 3);
    if (argc >= 3) _get_sval(vm_arg(3), arguments, sizeof arguments, 3);
    return bi_long_result(dbg_store_ptrace(p, name, arguments));
}

int bi_set_pgrp(int argc)
{
    const int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    const int group = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    _mul_set_pgrp(pid ? pid : bi_pid(), group);
    // The result repeats the requested group; it does not show whether the process exists.
    return bi_long_result(group);
}

int bi_get_pgrp(int argc)
{
    const int pid = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    ProcessHeader *p = pid ? get_process(pid) : proces_header;
    return bi_long_result(p ? p->pgrp : -1);
}

// ---------------------------------------------------------------- arguments

int bi_argv(int argc)
{
    ProcessHeader *p = proces_header;
    const int n = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    if (!p) {
        s_assign_top("", 0);
        return 3;
    }
    // Number 0 is the name of the object itself, which is not in the argument table.
    if (n == 0) {
        s_assign_top(p->object_name, -1);
        return 3;
    }
    // The table ends with a null pointer. Each entry starts with a two-byte argument number,
    // followed directly by the text, and is looked up by that number and not by its place. The
    // number is read with memcpy because the entry need not be aligned.
    for (char **a = p->args; a && *a; ++a) {
        int16_t number = 0;
        std::memcpy(&number, *a, sizeof number);
        if (number == n) {
            s_assign_top(*a + sizeof number, -1);
            return 3;
        }
    }
    s_assign_top("", 0);
    return 3;
}

int bi_argc(int)
{
    // Counting starts at 1 for the object name, so three table entries give 4. Without a current
    // process the result is 1.
    int n = 1;
    if (proces_header)
        for (char **a = proces_header->args; a && *a; ++a) ++n;
    return bi_long_result(n);
}

// ---------------------------------------------------------------- zoom

int bi_zoom_to(int argc)
{
    ProcessHeader *p = proces_header;
    if (!p) return 5;
    // Second half, run after the wake-up: the arguments are not looked at again, and the exit
    // value in the record becomes the result.
    if (_cpu.status & RE_ENTRY) {
        BI_TRACE("zoom.to returned %d\n", p->exited_child);
        _cpu.status &= ~RE_ENTRY;
        std::string value = p->exit_value ? p->exit_value : "";
        s_assign_top(value.c_str(), int(value.size()));
        return 3;
    }
    std::string object = argc >= 1 ? bi_text(1, 31, 1 | 2) : "";
    const int kind = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    std::string field = argc >= 3 ? bi_text(3, 31, 1 | 2) : "";
    std::string back = argc >= 4 ? bi_text(4, 31, 1 | 2) : "";
    const int zoom_kind = argc >= 5 ? get_lval(vm_arg(5)) : 0;

    // The zoom fields of the caller are replaced only while exec_process runs. They are saved here
    // and restored right after it, before the result is checked, so that a failed start leaves
    // them intact too.
    char saved_field[PROC_ZOOM_FIELD_SIZE], saved_back[PROC_ZOOM_FIELD_SIZE];
    std::memcpy(saved_field, p->zoom_field, sizeof saved_field);
    std::memcpy(saved_back, p->return_zoom_field, sizeof saved_back);
    const uint8_t saved_kind = p->zoom_kind;
    interp_end_slice();
    if (p->current_form) form_win(static_cast<FormRecord *>(p->current_form), 2);
    BI_TRACE((kind & 1) ? "zoom.to %d menu '%s'\n" : "zoom.to %d sessie '%s'\n", p->pid, object.c_str());
    // At most 17 characters of a field name are kept; longer names are cut without an error.
    std::snprintf(p->zoom_field, sizeof p->zoom_field, "%.17s", field.c_str());
    std::snprintf(p->return_zoom_field, sizeof p->return_zoom_field, "%.17s", back.c_str());
    p->zoom_kind = uint8_t(zoom_kind);
    // The old exit value is dropped before the start, so the second half cannot return a value
    // left by an earlier child.
    free_exit_val(p);
    ProcessHeader *child = exec_process(object.c_str(), 1);
    std::memcpy(p->zoom_field, saved_field, sizeof saved_field);
    std::memcpy(p->return_zoom_field, saved_back, sizeof saved_back);
    p->zoom_kind = saved_kind;
    if (!child) {
        // The form was switched with 2 before the start; as no child will take over, it is
        // switched with 1 here and the caller goes on with an empty result.
        if (p->current_form) form_win(static_cast<FormRecord *>(p->current_form), 1);
        s_assign_top("", 0);
        return 3;
    }
    bi_sleep_and_retry(RE_ENTRY);
    return 5;
}

// ---------------------------------------------------------------- variables by name and id

int bi_get_symbol(int argc)
{
    std::string name = argc >= 1 ? bi_text(1, 255, 1 | 2) : "";
    // The running object's named variables, then the process's shared ones.
    VmValueCell *cell = nullptr;
    // A variable of the running object hides a shared one of the same name, because the shared
    // table is searched only when this finds nothing.
    if (!name.empty() && _cpu.object && _cpu.object->symbol_hash)
        cell = static_cast<VmValueCell *>(hash_search(_cpu.object->symbol_hash, name.c_str()));
    if (!cell && !name.empty()) cell = get_symbol(name.c_str());
    // The id is made with kind 3, and bi_link_on_stack turns it back with the same kind, so the
    // two must be changed together. No variable gives 0.
    return bi_long_result(cell ? pointer_to_id(3, cell) : 0);
}

// The argument's stack entry designates `cell` from now on.
static int bi_designate(VmValueCell *cell, const char *failure)
{
    if (!cell) {
        // A missing cell is a fatal error for the 4GL program, but mul_vsh_error returns, so the
        // stack entry must be left as it is and 5 returned.
        mul_vsh_error("%s", failure);
        return 5;
    }
    if (_cpu.stack_top) _cpu.stack_top->cell = cell;
    return 1;
}

int bi_link_on_stack(int argc)
{
    const int32_t id = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    return bi_designate(static_cast<VmValueCell *>(id_to_pointer(3, id)),
                        "Link on stack failed zero pointer pushed");
}

// Looks only among the shared variables of the process, unlike bi_get_symbol, which tries the
// running object first.
int bi_push_by_name(int argc)
{
    std::string name = argc >= 1 ? bi_text(1, 255, 1 | 2) : "";
    return bi_designate(name.empty() ? nullptr : get_symbol(name.c_str()),
                        "push LONG on stack failed zero pointer pushed");
}

int bi_on_change_check(int argc)
{
    if (argc >= 1) on_change_check(vm_arg(1));
    return 5;
}

int bi_off_change_check(int argc)
{
    if (argc >= 1) off_change_check(vm_arg(1));
    return 5;
}

// Without an argument the result is -1.
int bi_changed(int argc) { return bi_long_result(argc >= 1 ? change_check(vm_arg(1)) : -1); }

int bi_not_curr(int argc)
{
    for (int k = 1; k <= argc; ++k) cc_not_curr(vm_arg(k));
    return 5;
}

// ---------------------------------------------------------------- the fatal error

// The 4GL function whose code starts at `entry` in `object`, or "unknown".
static const char *bi_function_name(const ObjectInProcess *object, const unsigned char *entry)
{
    // Only an exact match with the start of a function counts; an address inside its code, or a
    // function without a name, gives "unknown".
    if (object && object->functions && entry)
        for (int i = 0; i < object->function_count; ++i)
            if (object->functions[i].code == entry && object->functions[i].name)
                return object->functions[i].name;
    return "unknown";
}

void mul_vsh_error(const char *format, ...)
{
    static bool running = false;
    // Logging or ending the process below can itself raise a fatal error. Such a nested call
    // returns at once and its message is dropped, which prevents endless recursion.
    if (running) return;
    running = true;
    const int saved_tracelevel = tracelevel;

    char text[1024];
    va_list ap;
    va_start(ap, format);
    // The message is cut to 1023 characters, and this one copy serves all the outputs below.
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);

    ProcessHeader *p = proces_header;
    if (p) xlPutStrToLog(p, text);
    ds_send_message(p ? p->pid : 0, DS_MSG_FATAL, "%s", text);

    // Where: a library instance is named as such; a running function by name.
    const char *separator = "", *library = "";
    std::string where;
    if (p) {
        auto *list = static_cast<const OipList *>(_cpu.object_list);
        ObjectInProcess *main_instance = list && list->count > 0 ? list->items[0] : nullptr;
        // The first object in the list is taken as the main instance; an error in any other is
        // reported with the library's name.
        if (_cpu.object && _cpu.object != main_instance) {
            separator = " in DLL: ";
            library = _cpu.object->name ? _cpu.object->name : "";
        }
        // When the frame is the base frame no 4GL function is running, so there is no place to
        // report.
        if (_cpu.frame && _cpu.frame != _cpu.frame_base) {
            const char *function = bi_function_name(_cpu.frame->object, _cpu.frame->entry);
            // The built-in the error interrupted: the one running, else the
            // one the last slice ended in (whether a built-in's wait for a
            // reply ended a slice depends on how fast the reply came).
            const char *builtin = _cpu.builtin ? get_fun_name(_cpu.builtin)
                                               : (_cpu.interrupted ? get_fun_name(_cpu.interrupted) : "");
            char line[512];
            // For object "prog", library "lib" and function "calc" the line reads: Can not
            // continue in prog in DLL: lib (calc).
            std::snprintf(line, sizeof line, "Can not continue in %s%s%s (%s)", p->object_name, separator,
                          library, function);
            where = line;
            ds_send_message(p->pid, DS_MSG_FATAL, "%s[%s]", line, builtin ? builtin : "");
        }
    }

    // The VM goes on, but the run has failed: its exit status will say so.
    vsh_set_exit_status(VSH_EXIT_FATAL_4GL);
    // The trace level is raised for the state dump only and set back at the end, so an error does
    // not change the level for the rest of the run.
    tracelevel = 2;
    log_start_mesg(__FILE__, __LINE__, "Process state:", LOG_DEST_FILE);
    log_printf("FATAL ERROR: %s\n", text);
    if (!where.empty()) log_printf("%s\n", where.c_str());
    log_stop_mesg();
    vsh_mesg("FATAL ERROR: %s\n", text);
    // The process is logged before it may be terminated below, while its state can still be read.
    if (p) log_proces(p);

    // INIT_PROCES is never ended here. A process still in PROC_INIT is only marked, and one that
    // the debugger stops stays alive; otherwise it is terminated unless that has already happened.
    // This function returns in all these cases, so callers must be able to go on after it.
    if (p && p != INIT_PROCES) {
        if (p->state == PROC_INIT) {
            _cpu.status |= CPU_FATAL_NEW;
        } else if (p->debugger && dbg_fatal_stop(p)) {
            // Back at its last line, stopped in the debugger for inspection.
        } else if (p->state != PROC_TERM) {
            terminate_process(p);
        }
    }
    tracelevel = saved_tracelevel;
    // Must be reset on the way out, or every later fatal error would be ignored.
    running = false;
}
