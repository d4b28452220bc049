// Reading and dispatching display input, the reply statuses, object ids and
// the two watchdog timers (see ds_dispatch.h).
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_xma.h"

#include <poll.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>

#include "headers/ds_proto.h"
#include "lib/al_1/log.h"
#include "lib/al_1/timer.h"
#include "lib/ds_1/ds.h"
#include "lib/ds_1/ds_connect.h"
#include "mir/ds_link/ds_keymap.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_signal.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

static void ds_log_dll_text(const char *text, int mode)
{
    if (!text) text = "(unreadable)";
    log_mesg(__FILE__, __LINE__, "DsReadInput", LOG_DEST_FILE, "library call (mode %d): %s", mode, text);
}
void (*ds_post_dll_text)(const char *text, int mode) = ds_log_dll_text;
void (*ds_signal_handler)(int signal, int process, int value) = ds_signal_entry;

int ds_max_wait = 30;
int ds_timeout_detect = 30;

// ------------------------------------------------------------------ processes

// The process a request or reply names: 0 is the VM's first process.
static ProcessHeader *ds_process(int pid)
{
    if (ds_vm_initial() && (pid == 0 || pid == ds_vm_initial()->pid)) return ds_vm_initial();
    return ds_vm_get_process(pid);
}

static DsReply *ds_reply_lookup(int pid)
{
    ProcessHeader *p = ds_process(pid);
    return p ? static_cast<DsReply *>(p->reply_record) : nullptr;
}

static DsEventAttr *ds_event_attr_lookup(int pid)
{
    ProcessHeader *p = ds_process(pid);
    return p ? static_cast<DsEventAttr *>(p->event_attributes) : nullptr;
}

static void ds_process_terminated(int pid, const char *)
{
    ProcessHeader *p = ds_vm_get_process(pid);
    if (!p || p->state == PROC_TERM || DsIsServerSynchronized()) return;
    ds_vm_terminate_process(p);
    ds_send_message(pid, DS_MSG_FATAL, "process terminated by display server");
}

void ds_dispatch_register(void)
{
    DsSetReplyLookup(ds_reply_lookup);
    DsSetInputReader(DsReadInput);
    DsSetEventAttrLookup(ds_event_attr_lookup);
    DsSetProcessTerminatedHandler(ds_process_terminated);
}

// ------------------------------------------------------------------ reading input

static int64_t ds_timeout_seconds = 0, ds_session_seconds = 0;
static int64_t ds_last_contact = 0;
static int ds_sync_pending = 0;
static int ds_applocks = 0;

// Set by a wait that has just seen the link readable: the next look at it
// need not ask the descriptor again.
static bool ds_seen_readable = false;

static bool ds_input_ready(void)
{
    bool seen = ds_seen_readable;
    ds_seen_readable = false;
    if (DsLinkBroken() || ds_server_is_running < 0) return false;
    if (DsSomeThingInStreamBuffer()) return true;
    int fd = DsInputFileNo();
    if (fd < 0 || !ds_link_has_input()) return false;
    if (seen) return true;
    struct pollfd p = {fd, POLLIN, 0};
    return poll(&p, 1, 0) > 0;
}

// The display connection ended under us: the VM's fatal path ends it.
static void ds_link_lost(void)
{
    ds_fatal_error_handler_on_io();
    ds_report_link_lost("Detected Display Server Termination");
}

// Whether the last dispatched event was taken (group and process 0 are
// real receivers, so the id alone cannot tell).
static bool ds_dispatch_taken = false;

static void ds_wake(int taken, int type)
{
    if (!ds_dispatch_taken) return;
    if (ds_is_process_event(type)) ds_vm_activate_blocking_process(taken);
    else if (type != DsNDLLEvent) ds_vm_activate_blocking_list(taken);
}

int DsReadInput(void)
{
    int last = 0;
    while (ds_input_ready()) {
        if ((ds_timeout_seconds > 0 || ds_session_seconds > 0) && !ds_sync_pending)
            ds_last_contact = ds_seconds_clock();
        if (!DsReadMessageNumber()) {
            if (DsLinkBroken()) ds_link_lost();
            return 0;
        }
        int cls = DsReadMessageClass();
        switch (cls) {
        case DsClassReply: {
            int pid = DsReadReply();
            if (pid) ds_vm_activate_blocking_process(pid);
            break;
        }
        case DsClassReplyError: {
            int pid = DsReadReplyError();
            if (pid) ds_vm_activate_blocking_process(pid);
            break;
        }
        case DsClassEvent: {
            DsEventElement *e = DsMallocEventElement(0);
            if (!DsReadEvent(&e->event)) {
                DsFreeEventElement(e);
                break;
            }
            int type = e->event.word[0];
            ds_wake(DsDispatchEvent(e), type);
            break;
        }
        case DsClassExtEvent: {
            DsEventElement *e = DsMallocEventElement(1);
            if (!DsReadExtEvent(&e->event, e->attributes)) {
                DsFreeEventElement(e);
                break;
            }
            int type = e->event.word[0];
            int taken = DsDispatchEvent(e);
            if (ds_dispatch_taken && ds_is_process_event(type)) ds_vm_activate_blocking_process(taken);
            else if (ds_dispatch_taken) ds_vm_activate_blocking_list(taken);
            break;
        }
        case DsClassSignal: {
            int signal = 0, process = 0, value = 0;
            if (DsReadSignal(&signal, &process, &value) && ds_signal_handler)
                ds_signal_handler(signal, process, value);
            break;
        }
        case DsClassSync:
            return cls;
        case DsClassFatalError:
            DsReadMulFatalError();
            break;
        case DsClassDLL: {
            // The call text goes on whole: only the receiving built-ins
            // bound what a 4GL program takes of it. An unreadable message
            // is handed on without a text, for the VM to decide.
            std::string text;
            int mode = DsReadDLL(&text);
            if (!ds_post_dll_text) break;
            if (mode == 1 || mode == 2) ds_post_dll_text(text.c_str(), mode);
            else if (mode == 3) ds_post_dll_text("vms.exit", mode);
            else if (text.empty()) ds_post_dll_text(nullptr, 0);   // a read message has its blank
            break;
        }
        default:
            DsError("DsReadInput", DS_UNKNOWNMESSCLASS, cls);
            break;
        }
        if (DsLinkBroken()) {
            ds_link_lost();
            return 0;
        }
        last = cls;
    }
    return last;
}

// Key presses received per group id, bindings and unknown groups included,
// so that the count stays equal to the display server's count of keys sent.
static std::unordered_map<int, uint32_t> ds_key_counts;

// The serial of the last key press per group that a binding took.
static std::unordered_map<int, uint32_t> ds_bound_keys;

bool ds_last_bound_key(int group, uint32_t *serial)
{
    auto it = ds_bound_keys.find(group);
    if (it == ds_bound_keys.end()) return false;
    *serial = it->second;
    return true;
}

uint32_t ds_keys_received(int group)
{
    auto it = ds_key_counts.find(group);
    return it == ds_key_counts.end() ? 0 : it->second;
}

int DsDispatchEvent(DsEventElement *e)
{
    const int type = e->event.word[0];
    const int id = e->event.word[1];
    ds_dispatch_taken = false;
    if (type == DsNkeyPress) e->key_serial = ++ds_key_counts[id];
    if (type == DsNkeyPress && ds_is_translation_on(id) && ds_action_table) {
        // A found binding is carried out instead of queued.
        // Multibyte characters (codes above 0x9AFFFFFF) are looked up as
        // they are; other keys with the state bit 0x800 of the event.
        uint32_t look = uint32_t(e->event.word[3]);
        if (look <= 0x9AFFFFFFu) look |= uint32_t(e->event.word[6]) & 0x800u;
        DsKeyAction *a =
            ds_perform_key_action ? static_cast<DsKeyAction *>(DsGetHashElement(ds_action_table, look)) : nullptr;
        if (a) {
            ds_bound_keys[id] = e->key_serial;
            ds_perform_key_action(a, &e->event);
            DsFreeEventElement(e);
            ds_dispatch_taken = true;
            return id;
        }
    }
    if (type == DsNxmaRequestEvent) {
        DsXMADispatchRequest(e);
        DsFlush();
        DsFreeEventElement(e);
        return 0;
    }
    if (type == DsNDLLEvent) {
        DsSetRequest(DsMsgSendDLL, 0, 0);
        DsSendRequest();
        DsFlush();
        DsFreeEventElement(e);
        return 0;
    }
    bool taken = false;
    int receiver = DsRouteEvent(e, &taken);
    if (!taken) DsFreeEventElement(e);
    ds_dispatch_taken = taken;
    return receiver;
}

// ------------------------------------------------------------------ replies

int ds_input_present(ProcessHeader *p)
{
    if (!p) return 0;
    uint32_t status = ds_vm_status_of(p);
    if (status & CPU_EVENT_WAIT) return (status & CPU_DEBUG_GROUP) ? ds_pending_pgrp_events(p) : ds_pending_events(p);
    auto *reply = static_cast<DsReply *>(p->reply_record);
    if (!reply) return 0;
    if (reply->status == 0) DsReadInput();
    return reply->status;
}

int DsNextReply(int pid)
{
    ProcessHeader *p = ds_process(pid);
    auto *reply = p ? static_cast<DsReply *>(p->reply_record) : nullptr;
    if (!reply) {
        DsError("DsNextReply", DS_NOPROC, pid);
        return -1;
    }
    if (reply->status == 0) DsReadInput();
    int status = reply->status;
    reply->status = 0;
    ds_vm_status_of(p) &= ~CPU_EVENT_WAIT;
    return status;
}

void DsSetReplyError(int pid)
{
    ProcessHeader *p = ds_process(pid);
    auto *reply = p ? static_cast<DsReply *>(p->reply_record) : nullptr;
    if (!reply) {
        DsError("DsSetReplyError", DS_NOPROC, pid);
        return;
    }
    reply->status = -1;
}

int32_t *DsGetCurrentEvent(int pid)
{
    ProcessHeader *p = ds_process(pid);
    return p ? static_cast<int32_t *>(p->input_record) : nullptr;
}

DsEventAttr *DsGetProcEventAttributes(int pid)
{
    ProcessHeader *p = ds_process(pid);
    if (!p) {
        DsError("DsGetProcEventAttributes", DS_NOPROC, pid);
        return nullptr;
    }
    return static_cast<DsEventAttr *>(p->event_attributes);
}

static int ds_next_id = 11;
int DsAllocID(void) { return ds_next_id++; }

int DsAllocPID(int pid)
{
    ProcessHeader *p = ds_process(pid);
    if (!p) {
        DsError("DsAllocPID", DS_NOPROC, pid);
        return DsAllocID();
    }
    if (p->display_objects < 1) p->display_objects = 1;
    return p->display_objects++;
}

// How long a process waiting for a round trip's answer watches the link
// awake before it gives way (ds_poll_awake).
static constexpr int64_t kReplySpinMicros = 200;

// Waits awake for input on the link; true when some came in the time.
static bool ds_spin_for_input(int64_t micros)
{
    int fd = DsInputFileNo();
    if (fd < 0 || DsLinkBroken() || !ds_link_has_input()) return false;
    struct pollfd p = {fd, POLLIN, 0};
    if (ds_poll_awake(&p, 1, micros) == 0) return false;
    ds_seen_readable = (p.revents & POLLIN) != 0;
    return true;
}

int ds_reply_wait(uint32_t marker)
{
    ProcessHeader *p = ds_vm_current();
    int status = DsNextReply(p ? p->pid : 0);
    if (status == 0 && p && ds_spin_for_input(kReplySpinMicros)) {
        status = DsNextReply(p->pid);
        ds_seen_readable = false;   // only the read just after the wait may trust it
    }
    if (status == 0) {
        ds_vm_cpu_status() |= marker | CPU_INPUT_WAIT;
        ds_vm_end_slice();
        return 0;
    }
    ds_vm_cpu_status() &= ~(marker | CPU_INPUT_WAIT);
    return status;
}

int ds_request_reply(uint32_t marker)
{
    if (!(ds_vm_cpu_status() & marker)) {
        DsSendRequest();
        DsFlush();
    }
    return ds_reply_wait(marker);
}

// ------------------------------------------------------------------ timers

static DsTimeoutCallback ds_timeout_callback = nullptr, ds_session_callback = nullptr;

int ds_probe_wait(int timeout)
{
    if (ds_max_wait <= 0 || ds_max_wait > 3000 || ds_max_wait >= timeout) return 30;
    return ds_max_wait;
}

// Moves the next expiry of a repeating timer so that it falls `left`
// seconds from now (the timer list adds the interval after the callback).
static void ds_fire_in(Timer *t, int64_t left)
{
    t->expiry = timers_current_time() + left * 1000 - t->interval;
}

void ds_set_ds_timeout_timer(int seconds, DsTimeoutCallback callback)
{
    if (seconds <= 0) return;
    ds_timeout_seconds = seconds;
    ds_timeout_callback = callback;
    ds_last_contact = ds_seconds_clock();
    timers_add_timer(0, seconds * 1000, TIMER_REPEAT, CallbackDsTimeoutEvent);
}

void CallbackDsTimeoutEvent(Timer *t)
{
    int64_t now = ds_seconds_clock();
    int wait = ds_probe_wait(int(ds_timeout_seconds));
    ds_max_wait = wait;
    int64_t passed = now - ds_last_contact;
    if (passed <= ds_timeout_seconds) {
        if (t) ds_fire_in(t, ds_timeout_seconds - passed);
        return;
    }
    ds_sync_pending = 1;
    bool answered = false;
    // The probe's own duration runs on the monotonic clock.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
    do {
        // Milliseconds: the probe waits ds_max_wait seconds, not microseconds.
        if (DsSendSync(wait * 1000)) {
            answered = true;
            break;
        }
    } while (!DsLinkBroken() && std::chrono::steady_clock::now() < until);
    ds_sync_pending = 0;
    if (answered) {
        ds_last_contact = ds_seconds_clock();
        return;
    }
    DsCloseUiConnections();
    ds_fatal_error_handler_on_io();
    if (ds_timeout_callback) ds_timeout_callback();
}

void ds_set_session_timeout_timer(int seconds, DsTimeoutCallback callback)
{
    if (seconds <= 0) return;
    ds_session_seconds = seconds;
    ds_session_callback = callback;
    ds_last_contact = ds_seconds_clock();
    ds_vm_set_last_schedule(time_t(ds_seconds_clock()));
    timers_add_timer(0, seconds * 1000, TIMER_REPEAT, CallbackSessionTimeoutEvent);
}

void CallbackSessionTimeoutEvent(Timer *t)
{
    if (ds_applocks > 0) return;
    int64_t now = ds_seconds_clock();
    int64_t latest = ds_last_contact > int64_t(ds_vm_last_schedule()) ? ds_last_contact : int64_t(ds_vm_last_schedule());
    int64_t passed = now - latest;
    if (passed <= ds_session_seconds) {
        if (t) ds_fire_in(t, ds_session_seconds - passed);
        return;
    }
    if (!ds_vm_no_runnable_process()) return;
    int minutes = int(ds_session_seconds / 60);
    ds_send_message(0, DS_MSG_WARNING, "Vshell stopped by Session Timeout Timer (after %d minutes)", minutes);
    timers_add_timer(0, 5000, TIMER_ALARM, CallbackTerminateVshell);
}

void CallbackTerminateVshell(Timer *)
{
    DsCloseUiConnections();
    ds_fatal_error_handler_on_io();
    if (ds_session_callback) ds_session_callback();
}

int modify_active_applock(int how)
{
    if (how == 1) return ++ds_applocks;
    if (how == 2 && ds_applocks > 0) --ds_applocks;
    return ds_applocks;
}
