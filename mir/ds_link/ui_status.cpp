// The status bar (see ui_status.h).
#include "mir/ds_link/ui_status.h"

#include <cstring>

#include "lib/al_1/user.h"
#include "lib/mb/zss_display.h"
#include "mir/ds_link/ds_mwindow.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

namespace {

// Keeps up to five short status texts for each process and passes them to the display. The
// built-ins switch sending on or off through a flag bit, or hand a text or number to
// process_status, which picks the text, fits it into the process's slot and sends that slot.
// restore_status_fields sends the stored slots again, so a slot must hold the fitted text even
// while the process has no main window. The flags and slots in the process record are the shared
// state.
constexpr int kShown = 0x1, kSends = 0x2, kRedraw = 0x4, kSet = 0x8;
constexpr int kSlotText = PROC_STATUS_FIELD_SIZE - 1;   // 60 bytes
constexpr int kSlotColumns = 15;
// Display servers of this type have no status line.
constexpr int kNoStatusServer = 4;

// Every process of the VM, the initial one first.
template <typename F>
void for_each_process(F f)
{
    // The initial process is visited here and skipped in the loop, so f does not run twice for it.
    if (ds_vm_initial()) f(ds_vm_initial());
    for (ProcessHeader *p = ds_vm_find_first_process(); p; p = ds_vm_find_next_process(p))
        if (p != ds_vm_initial()) f(p);
}

// Fields count from 1, slots and the sent index from 0: field 1 goes out as index 0. The caller
// flushes, so several fields can share one flush.
void send_field(ProcessHeader *p, int field)
{
    ds_status_field(p->pid, p->main_window, field - 1, p->status_fields[field - 1]);
}

}  // namespace

void set_status_bar(void)
{
    ProcessHeader *p = ds_vm_current();
    if (!p || !p->main_window) return;
    ds_set_status_bar(p->pid, p->main_window, (p->status_bar_flags & kShown) ? 1 : 0);
}

void process_status(ProcessHeader *p, int field, const char *text, int number)
{
    if (!p || !(p->status_bar_flags & kSends) || field < 1 || field > PROC_STATUS_FIELDS) return;
    // Set before the comparison below, so an unchanged text also marks the process.
    p->status_bar_flags |= kSet;
    if (field == 1)
        text = p->session_code[0] == 'm' ? p->session_code : p->object_name;
    else if (!text)
        text = number >= 1 && number <= 50 ? ds_vm_status_text(number) : "";
    // Covers a null from whichever source was chosen; strncmp and strlen below need a string.
    if (!text) text = "";
    char *slot = p->status_fields[field - 1];
    if (std::strncmp(slot, text, kSlotText) == 0) return;
    char fitted[PROC_STATUS_FIELD_SIZE] = "";
    char *end = fitted;
    ZSSdisplay(fitted, text, int(std::strlen(text)), kSlotText, kSlotColumns, &end,
               static_cast<unsigned char>(user_info.overflow_ch), 0);
    long n = end - fitted;
    // The length is clamped to 0..60 so that the terminator stays inside the 61 bytes: 15 ends the
    // text at index 15, 70 would end it at 60.
    fitted[n < 0 ? 0 : n > kSlotText ? kSlotText : n] = 0;
    std::memcpy(slot, fitted, sizeof fitted);
    // The slot is already filled here, so a later restore can send it once there is a window.
    if (!p->main_window) return;
    send_field(p, field);
    ds_flush();
}

void restore_status_fields(ProcessHeader *p)
{
    if (!p) return;
    int from = 1;
    if (p->status_fields[0][0] == 0) {
        process_status(p, 1, nullptr, 0);
        // process_status sends field 1 itself when it fills the slot, so the loop starts at 2.
        from = 2;
    }
    if (p->main_window) {
        for (int field = from; field <= PROC_STATUS_FIELDS; ++field) send_field(p, field);
        ds_flush();
    }
    for_each_process([&](ProcessHeader *other) {
        if (other != p && other->main_window == p->main_window) other->status_bar_flags |= kRedraw;
    });
    p->status_bar_flags &= ~kRedraw;
}

// ------------------------------------------------------------------ built-ins

namespace {

void switch_sending(int argc, bool on)
{
    ProcessHeader *self = ds_vm_current();
    if (!self) return;
    auto apply = [on](ProcessHeader *p) {
        if (on) p->status_bar_flags |= kSends;
        else p->status_bar_flags &= ~kSends;
    };
    // A nonzero first argument limits the switch to the current process; none or 0 applies it to
    // the processes sharing its main window.
    if (argc >= 1 && ds_vm_arg_number(1) != 0) {
        apply(self);
        return;
    }
    const int window = self->main_window;
    for_each_process([&](ProcessHeader *p) {
        if (p->main_window == window) apply(p);
    });
}

// A text argument, or null when the argument is a number.
const char *text_or_number(int k, int *number, char *buffer, int size)
{
    const char *text = ds_vm_arg_text(k, buffer, size);
    *number = text ? 0 : ds_vm_arg_number(k);
    return text;
}

}  // namespace

int frm_on_status_bar(int argc)
{
    if (ds_get_server_type() != kNoStatusServer) switch_sending(argc, true);
    return 5;
}

int frm_off_status_bar(int argc)
{
    switch_sending(argc, false);
    return 5;
}

int frm_status_mess(int argc)
{
    if (argc < 1) return 5;
    // The buffer belongs to the caller because the text may lie in it until process_status has
    // copied it.
    char buffer[8193];
    int number;
    const char *text = text_or_number(1, &number, buffer, int(sizeof buffer));
    process_status(ds_vm_current(), 2, text, number);
    return 5;
}

int frm_status_field(int argc)
{
    if (argc < 2) return 5;
    char buffer[8193];
    int number;
    const char *text = text_or_number(2, &number, buffer, int(sizeof buffer));
    // The field number is not checked here: process_status ignores 0 or 6.
    process_status(ds_vm_current(), ds_vm_arg_number(1), text, number);
    return 5;
}
