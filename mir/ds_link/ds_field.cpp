// Field input of 4GL processes (see ds_field.h).
#include "mir/ds_link/ds_field.h"

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <unistd.h>

#include "headers/ds_proto.h"
#include "lib/ds_1/ds_list.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/user.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_term.h"
#include "mir/ds_link/ds_vm.h"

int ds_server_edits_fields(void) { return ds_user_pref.server_type == DS_SERVER_CHARACTER && ds_user_pref.capability[8] != 0; }

namespace {

// Where each process's last field request stood in its group's keys.
struct KeysAtRequest {
    int group;
    uint32_t after;     // serial of the last key taken out of the queue before it
    uint32_t last;      // serial of the last key the request carried (`after` for none)
};
std::map<int, KeysAtRequest> &keys_at_request()
{
    static std::map<int, KeysAtRequest> counts;
    return counts;
}

// The last key serial each group's field requests carried: every key
// travels to the server once; it keeps the keys it sent and takes the
// ones carried before from there.
std::map<int, uint32_t> &carried_through()
{
    static std::map<int, uint32_t> serials;
    return serials;
}

void append_key(std::string *keys, int32_t c)
{
    auto code = uint32_t(c);
    for (int shift = 24; shift >= 0; shift -= 8) keys->push_back(char((code >> shift) & 0xFF));
}

// The typed-ahead keys for a field request, each as its code in four bytes,
// most significant first, with the count that tells the server where they
// stand among the keys of the group (DsNnumEvents): the server takes every
// key it sent after that count, those still on their way included, and its
// answer says how many the field used. The keys stay queued until then, so
// that the ones beyond the field's end need not travel back.
//
// Keys queued by the VM itself, and keys a binding took, are unknown to the
// server: with one of them among the keys waiting, the keys are taken out
// of the queue and carried as they are, and the server sends back those the
// field does not use.
std::string get_events(ProcessHeader *p)
{
    std::vector<int32_t> codes;
    int group = 0;
    uint32_t after = 0, last = 0;
    bool local = false;
    std::string keys;
    keys_at_request().erase(p->pid);
    uint32_t carried = 0;
    if (auto it = carried_through().find(p->pgrp); it != carried_through().end()) carried = it->second;
    if (ds_pgrp_peek_keys(p, DS_FIELD_MAX_KEYS, carried, &codes, &group, &after, &last, &local) < 0) return keys;
    // A key that a binding took after the last one the fields used is among
    // the keys the server sent since: counting from there it would give
    // the field that key itself instead of what its binding did.
    uint32_t bound = 0;
    if (!local && ds_last_bound_key(group, &bound) && int32_t(bound - after) > 0) local = true;
    if (local) {
        int32_t event[12];
        while (int(keys.size()) < 4 * DS_FIELD_MAX_KEYS && ds_peek_pgrp_event(p, event)) {
            ds_next_pgrp_event(p, event);
            if (event[0] == DsNkeyPress) append_key(&keys, event[3]);
        }
        return keys;
    }
    for (int32_t c : codes) append_key(&keys, c);
    if (int32_t(last - after) < 0) last = after;
    carried_through()[group] = last;
    keys_at_request()[p->pid] = {group, after, last};
    return keys;
}

void set_keys_received(ProcessHeader *p)
{
    auto it = keys_at_request().find(p->pid);
    if (it != keys_at_request().end()) DsSetAttribute(DsNnumEvents, int32_t(it->second.after));
}

// The keys the field used leave the queue. A server that does not count
// them took the keys as they were carried (it sends back the rest): they
// leave the queue too, and the next request carries from the start again.
void drop_keys_taken(ProcessHeader *p)
{
    auto it = keys_at_request().find(p->pid);
    if (it == keys_at_request().end()) return;
    KeysAtRequest at = it->second;
    keys_at_request().erase(it);
    intptr_t used = 0;
    if (!DsGetAttribute(p->pid, DsNnumEvents, &used)) {
        ds_drop_group_keys(at.group, at.after, at.last - at.after);
        carried_through().erase(at.group);
        return;
    }
    if (used > 0) ds_drop_group_keys(at.group, at.after, uint32_t(used));
}

}  // namespace

int ds_field_input(int window, int row, int column, std::string *text, const char *initial, int min_length,
                   int max_length, int max_bytes, const char *options, int *end_key)
{
    ProcessHeader *p = ds_vm_current();
    if (!p || ds_server_is_running != 1) return DS_FIELD_SERVER_DONE;
    // The request holds the keys by address until it is sent below.
    std::string keys;
    if (!(ds_vm_cpu_status() & CPU_FIELD_REPLY_WAIT)) {
        keys = get_events(p);
        DsSetRequest(DsMsgFieldInput, p->pid, window);
        DsSetAttribute(DsNrow, row);
        DsSetAttribute(DsNcolumn, column);
        DsSetAttribute(DsNdata, keys.data(), int(keys.size()));
        DsSetAttribute(DsNoinp, initial ? initial : "");
        DsSetAttribute(DsNminl, min_length);
        DsSetAttribute(DsNmaxl, max_length);
        DsSetAttribute(DsNmaxbytes, max_bytes);
        DsSetAttribute(DsNoptions, options ? options : "");
        set_keys_received(p);
    }
    int status = ds_request_reply(CPU_FIELD_REPLY_WAIT);
    if (status == 0) return DS_FIELD_WAITING;
    if (status == 1) {
        drop_keys_taken(p);
        intptr_t value = 0;
        if (DsGetAttribute(p->pid, DsNoinp, &value) && value) {
            const char *answer = reinterpret_cast<const char *>(value);
            int size = DsGetAttributeSize(p->pid, DsNoinp);
            size_t n = size > 0 ? strnlen(answer, size_t(size)) : std::strlen(answer);
            text->assign(answer, n);
        }
        intptr_t key = 0;
        DsGetAttribute(p->pid, DsNreturnValue, &key);
        if (end_key) *end_key = int(key);
    }
    return DS_FIELD_SERVER_DONE;
}

// ------------------------------------------------------------------ the VM's editor

namespace {

// The editor's window operations: requests for the field's process and
// window.
void vm_move(DsFieldInput *f, int row, int column) { ds_wmove(f->pid, f->window, row, column); }
void vm_print(DsFieldInput *f, const char *bytes, int length) { ds_print_primitive(f->pid, f->window, bytes, length); }
void vm_pad(DsFieldInput *f, int character, int count) { ds_wnaddch(f->pid, f->window, character, count); }
void vm_attribute(DsFieldInput *f, int attribute, int on)
{
    if (on) ds_wattron(f->pid, f->window, attribute);
    else ds_wattroff(f->pid, f->window, attribute);
}
void vm_cursor(DsFieldInput *f, int on)
{
    if (on) ds_on_cursor(f->pid, f->window);
    else ds_off_cursor(f->pid, f->window);
}
void vm_cursor_shape(DsFieldInput *f, int shape) { ds_cursor_shape(f->pid, f->window, shape); }
void vm_refresh(DsFieldInput *f) { ds_wrefresh(f->pid, f->window, 1); }
void vm_beep(DsFieldInput *f) { ds_beep(f->pid, f->window); }

// The fields the VM edits, by process: the keys of a group go to the field
// of its process in front, as the character display server gives them to
// the field of the process whose window is on top. A later window lies
// above an earlier one (window ids grow), and of two fields in one window
// the later one is in front; a process that waits for keys behind another
// takes none until the field in front ends.
struct EditingField {
    int group;
    int window;
    uint64_t started;
};
std::map<int, EditingField> &editing_fields()
{
    static std::map<int, EditingField> fields;
    return fields;
}

void editing_begin(ProcessHeader *p, const DsFieldInput *f)
{
    static uint64_t starts = 0;
    editing_fields()[p->pid] = {p->pgrp, f->window, ++starts};
}

// The field left: the other processes of its group look at the queue again.
void editing_end(int pid)
{
    auto it = editing_fields().find(pid);
    if (it == editing_fields().end()) return;
    int group = it->second.group;
    editing_fields().erase(it);
    ds_vm_activate_blocking_list(group);
}

bool editing_in_front(int pid)
{
    auto self = editing_fields().find(pid);
    if (self == editing_fields().end()) return true;
    for (const auto &[other, e] : editing_fields()) {
        if (other == pid || e.group != self->second.group) continue;
        ProcessHeader *q = ds_vm_get_process(other);
        if (!q || q->state == PROC_TERM) continue;
        if (e.window > self->second.window ||
            (e.window == self->second.window && e.started > self->second.started))
            return false;
    }
    return true;
}

// The process's next event (of its debugger's group under the debugger),
// kept as its current event so that the event that ends a field is the
// current one afterwards.
int vm_next_event(DsFieldInput *f, int32_t *event)
{
    ProcessHeader *p = ds_vm_current() && ds_vm_current()->pid == f->pid ? ds_vm_current() : ds_vm_get_process(f->pid);
    if (!p) return 0;
    bool group_only = ds_vm_status_of(p) & CPU_DEBUG_GROUP;
    // Events of the process's own come to it; those of its group only while
    // its field is in front.
    if (!group_only && (!p->event_queue || !p->event_queue->first) && !editing_in_front(p->pid)) {
        ds_vm_status_of(p) |= CPU_EVENT_WAIT;
        return 0;
    }
    int got = group_only ? ds_next_pgrp_event(p, event) : ds_next_event(p, event);
    if (got && p->input_record) std::memcpy(p->input_record, event, sizeof(int32_t) * 12);
    return got;
}

// Shown by the message object; the process sleeps until it ends.
void vm_message(DsFieldInput *, const char *text) { ds_message("%s", text); }
void vm_warning(DsFieldInput *f, const char *text) { ds_send_message(f->pid, DS_MSG_WARNING, "%s", text); }
void vm_trace(DsFieldInput *, const char *text)
{
    if (DEBUG_LEVEL & DS_DEBUG_DATA) ds_vm_log_message(text);
}

const char *vm_text(DsFieldInput *, DsFieldText which)
{
    switch (which) {
    case FT_NOT_ALLOWED: return ds_vm_text(DS_VM_TEXT_NOT_ALLOWED);
    case FT_EMPTY: return ds_vm_text(DS_VM_TEXT_EMPTY);
    case FT_YES_NO: return ds_vm_text(DS_VM_TEXT_YES_NO);
    case FT_YES_NO_KEYS: return ds_vm_text(DS_VM_TEXT_YES_NO_KEYS);
    case FT_INTEGER: return ds_vm_text(DS_VM_TEXT_INTEGER);
    case FT_DIGIT: return ds_vm_text(DS_VM_TEXT_DIGIT);
    case FT_TOO_SHORT: return ds_vm_text(DS_VM_TEXT_TOO_SHORT);
    }
    return nullptr;
}

void vm_keyboard_language(DsFieldInput *f, int bit) { ds_change_kb_lang(f->pid, f->main_window, bit); }

// A display that shows input fields (bit 0x10 of the server flags) gets the
// field as an object of its own while it is edited.
void vm_field_object(DsFieldInput *f, int create)
{
    if (!(ds_user_pref.server_flags & 0x10)) return;
    if (create) ds_create_cfield(f->pid, f->window, f->row, f->column, 1, f->size);
    else ds_destroy_cfield(f->pid, f->window, f->row, f->column, 1, f->size);
}

const DsFieldFunctions vm_field_functions = {
    .move = vm_move,
    .print = vm_print,
    .pad = vm_pad,
    .attribute = vm_attribute,
    .cursor = vm_cursor,
    .cursor_shape = vm_cursor_shape,
    .refresh = vm_refresh,
    .beep = vm_beep,
    .next_event = vm_next_event,
    .message = vm_message,
    .warning = vm_warning,
    .trace = vm_trace,
    .text = vm_text,
    .keyboard_language = vm_keyboard_language,
    .field_object = vm_field_object,
};

std::map<int, std::unique_ptr<DsFieldInput>> &field_records()
{
    static std::map<int, std::unique_ptr<DsFieldInput>> records;
    return records;
}

DsFieldInput *field_record(int pid)
{
    auto &slot = field_records()[pid];
    if (!slot) {
        slot = std::make_unique<DsFieldInput>();
        slot->functions = &vm_field_functions;
    }
    return slot.get();
}

void start_field(ProcessHeader *p, DsFieldInput *f, int window, int row, int column, const char *initial,
                 int min_length, int max_length, int max_bytes, const char *options)
{
    bool debug = ds_vm_status_of(p) & CPU_DEBUG_GROUP;
    f->under_debugger = debug;
    DsFieldStart s;
    s.row = row;
    s.column = column;
    s.initial = initial ? initial : "";
    s.min_length = min_length;
    s.max_length = max_length;
    s.max_bytes = max_bytes;
    s.options = options ? options : "";
    s.user_fill = static_cast<unsigned char>(user_info.input_ch);
    s.ghost_start = static_cast<unsigned char>(user_info.ghoststart);
    s.ghost_end = static_cast<unsigned char>(user_info.ghostend);
    s.insert_mode = ds_vm_insert_mode();
    s.append_mode = ds_vm_append_mode();
    s.right_to_left = user_info.bidi;
    s.pid = p->pid;
    s.group = debug && ds_debugger_group ? ds_debugger_group(p) : p->pgrp;
    s.window = window;
    s.main_window = p->main_window;
    ds_winput_start(f, s);
}

// One key, and at once the end of a full auto-ending field.
int one_key(DsFieldInput *f)
{
    int r = key_in(f);
    if (r == DS_FIELD_KEY_HANDLED && ds_field_auto_end(f)) r = key_in(f);
    return r;
}

}  // namespace

void ds_field_forget(int pid)
{
    field_records().erase(pid);
    keys_at_request().erase(pid);
    editing_end(pid);
}

void ds_create_cfield(int pid, int window, int row, int column, int rows, int size)
{
    if (ds_server_is_running != 1) return;
    DsSetRequest(DsMsgChangeObject, pid, window);
    DsSetAttribute(DsNsetState, 6);
    DsSendRequest();
    DsSetRequest(DsMsgCreateSubObject, pid, 0);
    DsSetAttribute(DsNparent, window);
    DsSetAttribute(DsNrow, row);
    DsSetAttribute(DsNcolumn, column);
    DsSetAttribute(DsNrows, rows);
    DsSetAttribute(DsNcolumns, size);
    DsSendRequest();
}

void ds_destroy_cfield(int pid, int window, int, int, int, int)
{
    if (ds_server_is_running != 1) return;
    DsSetRequest(DsMsgDestroySubObject, pid, 0);
    DsSetAttribute(DsNparent, window);
    DsSendRequest();
    DsSetRequest(DsMsgChangeObject, pid, window);
    DsSetAttribute(DsNsetState, 7);
    DsSendRequest();
}

int ds_rwinput(int window, int row, int column, std::string *text, const char *initial, int min_length,
               int max_length, int max_bytes, const char *options, int *end_key)
{
    if (ds_server_edits_fields())
        return ds_field_input(window, row, column, text, initial, min_length, max_length, max_bytes, options,
                              end_key);
    ProcessHeader *p = ds_vm_current();
    // Without a display nothing can be typed: the field keeps its value.
    if (!p || ds_server_is_running != 1) {
        *text = initial ? initial : "";
        if (end_key) *end_key = 0;
        return DS_FIELD_ENDED;
    }
    DsFieldInput *f = field_record(p->pid);
    int r = DS_FIELD_ENDED;
    if (!(ds_vm_cpu_status() & CPU_INPUT_WAIT)) {
        start_field(p, f, window, row, column, initial, min_length, max_length, max_bytes, options);
        if (f->flags & FI_DISPLAY_ONLY) {
            r = ds_winput_end(f, text, DS_FIELD_ENDED);
            if (end_key) *end_key = f->end_key;
            return r;
        }
        editing_begin(p, f);
    }
    r = one_key(f);
    if (r == DS_FIELD_KEY_HANDLED || r == DS_FIELD_WAITING || r == DS_FIELD_POINTER) {
        ds_vm_cpu_status() |= CPU_INPUT_WAIT | CPU_EVENT_WAIT;
        if (r == DS_FIELD_WAITING) {
            ds_vm_end_slice();
            return DS_FIELD_WAITING;
        }
        // The process waits for events while its field is open, so that a
        // process put to sleep by a message runs again for keys already
        // queued.
        if (r == DS_FIELD_POINTER) {
            update_viewport(f);
            reprint(f, 0);
        }
        return DS_FIELD_KEY_HANDLED;
    }
    ds_vm_cpu_status() &= ~(CPU_INPUT_WAIT | CPU_EVENT_WAIT);
    editing_end(p->pid);
    r = ds_winput_end(f, text, r);
    if (end_key) *end_key = f->end_key;
    if (r == DS_FIELD_DEBUGGER && ds_control_to_debugger) ds_control_to_debugger(p);
    return r;
}

void ds_field_last_event(int pid, int32_t event[12])
{
    std::memcpy(event, field_record(pid)->last_event, 12 * sizeof(int32_t));
}

int ds_datainput(std::string *text, const char *initial, int min_length, int max_length, int max_bytes,
                 const char *options, int window)
{
    ProcessHeader *p = ds_vm_current();
    *text = initial ? initial : "";
    if (!p || ds_server_is_running != 1) return 0;
    int row = 0, column = 0;
    ds_get_row_column(p->pid, window, &row, &column);
    // A block of its own: the field of a repeated built-in may be open.
    DsFieldInput f;
    f.functions = &vm_field_functions;
    start_field(p, &f, window, row, column, initial, min_length, max_length, max_bytes, options);
    uint32_t saved = ds_vm_cpu_status() & (CPU_INPUT_WAIT | CPU_EVENT_WAIT);
    int r = DS_FIELD_ENDED;
    while (!(f.flags & FI_DISPLAY_ONLY)) {
        if (ds_server_is_running != 1) break;
        r = one_key(&f);
        if (r == DS_FIELD_ENDED) break;
        if (r == DS_FIELD_POINTER) {
            update_viewport(&f);
            reprint(&f, 0);
        } else if (r == DS_FIELD_WAITING) {
            ds_flush();
            usleep(500);
        } else if (f.under_debugger && r == DS_FIELD_WINDOW_EVENT) {
            f.end_key = 65433;
            break;
        } else if (f.under_debugger && r == DS_FIELD_SELECTION) {
            if (f.last_event[3] == 15) f.end_key = 65434;
            else if (f.last_event[3] == 16) f.end_key = 65435;
            break;
        }
    }
    ds_vm_cpu_status() = (ds_vm_cpu_status() & ~(CPU_INPUT_WAIT | CPU_EVENT_WAIT)) | saved;
    ds_winput_end(&f, text, DS_FIELD_ENDED);
    return f.end_key;
}

void ds_winput_restart(void)
{
    ProcessHeader *p = ds_vm_current();
    if (!p || ds_server_is_running != 1) return;
    if (ds_server_edits_fields()) {
        std::string keys = get_events(p);
        DsSetRequest(DsMsgFieldInput, p->pid, p->screen_window);
        DsSetAttribute(DsNrow, 255);
        DsSetAttribute(DsNcolumn, 255);
        DsSetAttribute(DsNdata, keys.data(), int(keys.size()));
        DsSetAttribute(DsNoinp, "");
        DsSetAttribute(DsNminl, 0);
        DsSetAttribute(DsNmaxl, 0);
        DsSetAttribute(DsNmaxbytes, 0);
        DsSetAttribute(DsNoptions, "");
        set_keys_received(p);
        DsSendRequest();
        ds_flush();
        ds_vm_cpu_status() |= CPU_FIELD_REPLY_WAIT | CPU_INPUT_WAIT;
        return;
    }
    auto &records = field_records();
    auto it = records.find(p->pid);
    if (it == records.end()) return;
    DsFieldInput *f = it->second.get();
    f->flags |= FI_EDITED;
    update_viewport(f);
    reprint(f, 0);
    set_cursor_position(f);
    ds_on_cursor(f->pid, f->window);
    f->flags |= FI_CURSOR_SHOWN;
    ds_wrefresh(f->pid, f->window, 1);
    ds_cursor_shape(f->pid, f->window, 2);
    ds_vm_cpu_status() |= CPU_INPUT_WAIT;
}
