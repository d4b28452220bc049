// Display signals and key actions (see ds_signal.h).
#include "mir/ds_link/ds_signal.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/args.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_keymap.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_timer.h"
#include "mir/ds_link/ds_vm.h"

namespace {

// The second of the user's execution permission flags.
constexpr unsigned char kSessionPermission = 0x4;
// The status-bar flag of a process's display flags.
constexpr int32_t kStatusBarFlag = 0x2;

// The object name (the command's first word) and its arguments.
struct Command {
    std::string object;
    std::string rest;
};

// Cuts the command at its first run of blanks or tabs: "  prog  a b" gives object "prog" and rest
// "a b". Blanks inside or after the arguments stay in rest. A null or blank command gives two
// empty strings, which start_command takes as nothing to start.
Command split_command(const char *command)
{
    Command c;
    const char *p = command ? command : "";
    while (*p == ' ' || *p == '\t') p++;
    const char *end = p;
    while (*end && *end != ' ' && *end != '\t') end++;
    c.object.assign(p, size_t(end - p));
    while (*end == ' ' || *end == '\t') end++;
    c.rest = end;
    return c;
}

// Runs the object through the VM's exec call and then attaches the arguments to the new process.
// The result is null for an empty object or when the VM gives no process, so callers must test it
// before touching the child.
ProcessHeader *start_command(const Command &c)
{
    if (c.object.empty()) return nullptr;
    ProcessHeader *child = ds_vm_exec_process(c.object.c_str(), 1);
    if (child && !c.rest.empty()) {
        // The argument list exists only until destroy_arglist below, so it has to be handed over
        // while the child is already there to receive it.
        ArgList args = make_arglist(c.rest.c_str(), " ", " ", 1);
        if (args) ds_vm_gen_arg_tbl_ptr(child, args);
        destroy_arglist(args);
    }
    return child;
}

// The current process for the duration of a call.
struct CurrentProcess {
    ProcessHeader *saved;
    // The old process is read before the new one is set; the destructor puts it back on each way
    // out of the scope, early returns included. Copying is ruled out because a second destructor
    // would set the current process once more at the wrong time.
    explicit CurrentProcess(ProcessHeader *p) : saved(ds_vm_current()) { ds_vm_set_current(p); }
    ~CurrentProcess() { ds_vm_set_current(saved); }
    CurrentProcess(const CurrentProcess &) = delete;
    CurrentProcess &operator=(const CurrentProcess &) = delete;
};

// Value 0 brackets the m_help output with marker lines on stderr, and value 1 starts the
// configured debugger object as a session. Other values do nothing. An empty debug_object also
// starts nothing, since DsActivateProcess rejects empty commands.
void user_signal(int value)
{
    if (value == 0) {
        std::fputs("********** start m_help vshell ***********\n", stderr);
        m_help(15);
        std::fputs("************* end m_help *****************\n", stderr);
        std::fflush(stderr);
    } else if (value == 1) {
        DsActivateProcess(ds_user_pref.debug_object);
    }
}

// The key string of a binding, one key press per character in order, each
// with the other words of the key's own event.
void expand_macro(const char *text, const DsEvent *event)
{
    // Unsigned bytes are needed here: with a signed char the comparison with 0x9B would fail and
    // the shifts below would spread the sign into the key code.
    const auto *u = reinterpret_cast<const unsigned char *>(text ? text : "");
    while (*u) {
        uint32_t c = *u;
        int step = 1;
        // 0x9B opens a four-byte key whose bytes are joined high byte first: 9B 01 02 03 becomes
        // 0x9B010203 and counts as one key press. If the string ends inside such a group the
        // expansion stops there, which also keeps the read from passing the terminating zero.
        if (*u == 0x9B) {
            if (!u[1] || !u[2] || !u[3]) break;
            c = (uint32_t(u[0]) << 24) | (uint32_t(u[1]) << 16) | (uint32_t(u[2]) << 8) | u[3];
            step = 4;
        }
        DsEventElement *e = DsMallocEventElement(0);
        // All words of the original event are copied first and word 3, the key code, is replaced
        // afterwards; the other way round the copy would bring back the key that triggered the
        // macro.
        std::memcpy(e->event.word, event->word, sizeof e->event.word);
        e->event.word[3] = int32_t(c);
        bool taken = false;
        DsRouteEvent(e, &taken);
        // An element the router took belongs to it from then on; only one that was not taken is
        // freed here.
        if (!taken) DsFreeEventElement(e);
        u += step;
    }
}

}  // namespace

int ds_may_start_sessions(void) { return (user_info.exec_perms & kSessionPermission) != 0; }

// Starts a session on behalf of the initial process. That process is made current and lent the new
// window as its main window; a started child gets its own process group and then the window.
// Nothing happens without the permission, an initial process or a command.
void DsActivateProcess(const char *command)
{
    if (!ds_may_start_sessions() || !ds_vm_initial() || !command || !*command) return;
    CurrentProcess current(ds_vm_initial());
    ProcessHeader *first = ds_vm_initial();
    // Kept because the start overwrites main_window. It is put back at the end whether or not a
    // child was started, so no return may be added in between.
    const int remembered = first->main_window;
    std::string text = command;
    // On servers other than the character one, a command beginning with "m" is run through the
    // user's standard program, of which only the first word is used. With std_program "vsh -x",
    // the command "menu 7" becomes "vsh -mmenu 7", which splits into object "vsh" and rest "-mmenu
    // 7".
    if (text[0] == 'm' && ds_user_pref.server_type != DS_SERVER_CHARACTER) {
        std::string start = user_info.std_program;
        size_t blank = start.find(' ');
        if (blank != std::string::npos) start.resize(blank);
        text = start + " -m" + text;
    }
    Command c = split_command(text.c_str());
    int window = ds_vm_create_session_mwindow(c.object.c_str(), nullptr);
    first->main_window = window;
    if (ProcessHeader *child = start_command(c)) {
        // The child's own pid serves as its group number, told to the link and stored in the
        // process itself.
        ds_link_process_group(child->pid, child->pid);
        child->pgrp = child->pid;
        ds_grab_mwindow(first->pid, window, child->pid);
    }
    // Runs after the grab, so the child has been given the window before the first process lets go
    // of it. When no child was started, this is what disposes of the unused window.
    ds_destroy_window(first->pid, window);
    first->main_window = remembered;
}

// Makes the given process current while the command starts, then restores the old one. Unlike
// DsActivateProcess it creates no window and assigns no process group, and it clears the child's
// status-bar flag.
ProcessHeader *DsActivateSubProcess(const char *command, ProcessHeader *process)
{
    if (!ds_may_start_sessions() || !process) return nullptr;
    CurrentProcess current(process);
    ProcessHeader *child = start_command(split_command(command));
    if (child) child->status_bar_flags &= ~kStatusBarFlag;
    return child;
}

// Dispatches on the signal number. Both kill signals ignore receiver 0, and the debug signal
// returns the receiver even when no such process exists.
int ds_process_signal(int signal, int receiver, int value)
{
    log_mesg(__FILE__, __LINE__, "ds_process_signal", LOG_DEST_FILE, "display signal %d for process %d value %d",
             signal, receiver, value);
    switch (signal) {
    case DsNmess:
        DsMessagePrintSwitch();
        return 0;
    case DsNkillProcess:
        if (receiver) ds_vm_terminate_process_id(receiver);
        return receiver;
    case DsNkillProcessGroup:
        if (receiver) ds_vm_terminate_process_group_id(receiver, 0);
        return 0;
    case DsNdebugProcess: {
        ProcessHeader *p = ds_vm_get_process(receiver);
        // The debugger entry is tested before use because it may be unset. The event queue is
        // cleared only if the process has a debugger after the call, and it is looked up by group,
        // not by pid.
        if (p && ds_control_to_debugger) {
            ds_control_to_debugger(p);
            if (p->debugger) DsClearProcessEventQueue(p->pgrp);
        }
        return receiver;
    }
    case DsNsync:
        _ds_auto_flush = !_ds_auto_flush;
        _ds_synchronize = value;
        return 0;
    case DsNabort:
        if (value == 1) {
            ds_vm_stop(-1);
        } else if (value == 0 && receiver == 0) {
            // With the link state at 0 before the stop, the requests in ds_term.cpp that test for
            // state 1 send nothing more while the VM ends.
            ds_server_is_running = 0;
            ds_vm_stop(-1);
        } else {
            DsError("ds_process_signal", DS_INTERR);
        }
        return 0;
    case DsNshell:
        DsActivateProcess(ds_user_pref.shell_object);
        return 0;
    case DsNrestart:
        ds_read_keymap(nullptr);
        return 0;
    case DsNtimerSignal:
        ds_handle_signal_timer(receiver);
        return 0;
    case DsNuserSignal:
        user_signal(value);
        return 0;
    default:
        DsError("ds_process_signal", DS_UNKNOWNSIG, signal);
        return 0;
    }
}

// Word 1 of the event is the process group the key was meant for, and the action's data is either
// a string pointer or a number, depending on the kind. Reading it as a string for DS_KEY_ACTION
// would treat a small number as an address.
void DsTranslateEvent(DsKeyAction *action, DsEvent *event)
{
    const int group = event->word[1];
    switch (action->kind) {
    case DS_KEY_MACRO:
        expand_macro(reinterpret_cast<const char *>(action->data), event);
        break;
    case DS_KEY_PROCESS:
        DsActivateProcess(reinterpret_cast<const char *>(action->data));
        break;
    case DS_KEY_SUBPROCESS:
        DsActivateSubProcess(reinterpret_cast<const char *>(action->data), ds_vm_find_active_process_by_group(group, 1));
        break;
    case DS_KEY_ACTION:
        switch (int(action->data)) {
        case 1:
            if (ProcessHeader *p = ds_vm_find_active_process_by_group(group, 0)) ds_process_signal(DsNkillProcess, p->pid, 0);
            break;
        // Value 0 with receiver 0 selects the branch of ds_process_signal that clears the link
        // state before stopping the VM.
        case 2: ds_process_signal(DsNabort, 0, 0); break;
        case 3:
            if (ProcessHeader *p = ds_vm_find_active_process_by_group(group, 0)) ds_process_signal(DsNdebugProcess, p->pid, 0);
            break;
        case 4: ds_process_signal(DsNrestart, 0, 0); break;
        default: break;
        }
        break;
    case DS_KEY_KEYMAP:
        ds_read_keymap(reinterpret_cast<const char *>(action->data));
        break;
    default:
        break;
    }
}

void ds_signal_entry(int signal, int receiver, int value) { ds_process_signal(signal, receiver, value); }
