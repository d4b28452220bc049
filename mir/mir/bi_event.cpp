// The event built-ins over the display link's event queues.
#include "mir/mir/bi_event.h"

#include <cstring>

#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "lib/ds_1/ds_tables.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_timer.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/mir/vm_debug.h"

namespace {

// Moves events between the display link and the 4GL. A display event and a 4GL record are both 12
// longs but order their fields differently, so a table of layouts, chosen by event type, drives
// the copying in both directions. Reading goes from the process's queue through take_event and
// evt_get_event into the caller's array; sending runs the same tables backwards through
// evt_put_event. A built-in with a result pushes it with vm_result_long and returns kLong, one
// without returns kNone.
constexpr int kLong = 1, kNone = 5;
constexpr int kRecord = 12;

// One record element taken from one event word.
struct Place {
    int8_t element, word;
};

// A 16-bit field of the event at a byte offset.
struct Short {
    int8_t element, offset;
};

// The layout of one event kind.
struct Layout {
    Place places[10];
    int places_count;
    Short shorts[2];
    int shorts_count;
};

// Entries are {record element, event word}. They start at element 2 because elements 0 and 1 are
// filled for every type. The order is not a plain shift: element 4 takes word 6 and element 5
// takes word 5.
constexpr Layout kButton = {{{2, 3}, {3, 4}, {4, 6}, {5, 5}, {6, 7}, {7, 8}}, 6, {}, 0};
constexpr Layout kMotion = {{{2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}}, 5, {}, 0};
constexpr Layout kKey = {{{2, 3}, {3, 4}, {4, 5}, {5, 7}, {6, 8}, {7, 6}}, 6, {}, 0};
constexpr Layout kFour = {{{2, 3}, {3, 4}, {4, 5}, {5, 6}}, 4, {}, 0};
constexpr Layout kOne = {{{2, 3}}, 1, {}, 0};
constexpr Layout kTwo = {{{2, 3}, {3, 4}}, 2, {}, 0};
constexpr Layout kThree = {{{2, 3}, {3, 4}, {4, 5}}, 3, {}, 0};
constexpr Layout kNothing = {{}, 0, {}, 0};
// Byte offset 20 is the first half of word 5 (20 / 4), so element 4 gets 16 bits, not the whole
// word.
constexpr Layout kList = {{{2, 3}, {3, 4}}, 2, {{4, 20}}, 1};
// Offsets 44 and 46 are the two halves of word 11, the last word of an event.
constexpr Layout kGrid = {{{2, 3}, {3, 4}, {4, 5}, {5, 6}, {6, 7}, {7, 8}, {8, 9}, {9, 10}}, 8, {{10, 44}, {11, 46}}, 2};

// By event type; null: the type has no layout.
constexpr const Layout *kLayouts[38] = {
    nullptr,   // 0 noEvent
    &kButton,  // 1 buttonPress
    &kButton,  // 2 buttonRelease
    &kMotion,  // 3 motionNotify
    &kKey,     // 4 keyPress
    &kFour,    // 5 moveWindow
    &kFour,    // 6 resizeWindow
    &kOne,     // 7 menuSelect
    &kNothing, // 8 fieldSelect
    &kTwo,     // 9 scrollbarSelect
    &kFour,    // 10 enterNotify
    &kFour,    // 11 leaveNotify
    &kNothing, // 12 setFocus
    nullptr,   // 13 optionSelect
    &kButton,  // 14 buttonDPress
    &kTwo,     // 15 clientMessage
    &kNothing, // 16 timerEvent
    &kThree,   // 17 buttonSelect
    &kTwo,     // 18 bucketMessage
    &kTwo,     // 19 process
    &kOne,     // 20 changeFocus
    &kTwo,     // 21 sliderSelect
    nullptr,   // 22 checkBoxSelect
    &kList,    // 23 listBoxSelect
    nullptr,   // 24 radioBoxSelect
    &kThree,   // 25 armButton
    &kThree,   // 26 disarmButton
    &kFour,    // 27 oleEvent
    &kTwo,     // 28 termination
    &kGrid,    // 29 gridEvent
    nullptr,   // 30 DLLEvent
    &kOne,     // 31 tabSelect
    &kFour,    // 32 helpEvent
    &kList,    // 33 treeSelect
    &kOne,     // 34 ioEvent
    &kNothing, // 35 navigatorEvent
    nullptr,   // 36 xmaRequestEvent
    &kThree,   // 37 channelEvent
};

const Layout *layout_of(int type)
{
    // The type can come from a 4GL record, so it may be any number and must be checked before it
    // indexes the table.
    return type >= 0 && type < 38 ? kLayouts[type] : nullptr;
}

int16_t short_at(const int32_t *event, int offset)
{
    int16_t v;
    // memcpy reads the field without alignment or aliasing trouble. The int16_t is sign-extended
    // on assignment to a record element, so 0xFFFF arrives as -1.
    std::memcpy(&v, reinterpret_cast<const char *>(event) + offset, sizeof v);
    return v;
}

void set_short(int32_t *event, int offset, int32_t value)
{
    // Only the low 16 bits survive: 70000 is stored as 4464.
    int16_t v = int16_t(uint16_t(uint32_t(value) & 0xFFFF));
    std::memcpy(reinterpret_cast<char *>(event) + offset, &v, sizeof v);
}

int pid() { return proces_header ? proces_header->pid : 0; }

// The caller's long array argument: its data and element count, or null
// (a fatal error of the value interface has been raised).
int32_t *record_array(int k, int32_t *count)
{
    char *data = nullptr;
    int32_t counts[1] = {0};
    if (get_aval(vm_arg(k), &data, SYM_LONG, 1, counts) < 0 || !data) return nullptr;
    *count = counts[0];
    return reinterpret_cast<int32_t *>(data);
}

// Common body of next and peek. The result is the event type; a usable array argument also
// receives the converted record.
int take_event(int argc, bool take)
{
    ProcessHeader *p = proces_header;
    int32_t event[kRecord] = {};
    int32_t *array = nullptr, count = 0;
    // The argument is checked before an event is taken, so that a wrong
    // one loses nothing.
    if (argc >= 1 && !(array = record_array(1, &count))) {
        interp_error_ends_process();
        return kNone;
    }
    // Without a running process this counts as no event and takes the waiting path below.
    int got = p ? (take ? ds_next_event(p, event) : ds_peek_event(p, event)) : 0;
    if (!got) {
        // Peek waits here just like next: the flags are set, the slice ends and no result is
        // pushed.
        _cpu.status |= CPU_INPUT_WAIT | CPU_REPEAT;
        interp_end_slice();
        return kNone;
    }
    _cpu.status &= ~CPU_INPUT_WAIT;
    if (array) {
        // Starts at zero so that elements the type's layout does not name reach the caller as 0,
        // not as leftovers.
        int32_t record[kRecord] = {};
        evt_get_event(event, record);
        // The array may have any length: with 5 elements only 20 bytes are copied, and elements
        // beyond the twelfth stay untouched.
        std::memcpy(array, record, sizeof(int32_t) * size_t(count < kRecord ? count : kRecord));
    }
    if (take && (DEBUG_LEVEL & VM_DBG_MULACT)) {
        int type = event[0];
        const char *name = type >= 0 && type < DsNumEventTypes ? ds_event_types[type].name : "?";
        log_mesg(__FILE__, __LINE__, "next.event", LOG_DEST_FILE | LOG_KIND_INFO, "next.event() %d received event %s\n",
                 pid(), name);
    }
    vm_result_long(event[0]);
    return kLong;
}

}  // namespace

// A type without a layout sets only elements 0 and 1; the caller's other elements keep their
// values, so callers clear the record first.
void evt_get_event(const int32_t *event, int32_t *record)
{
    record[0] = event[0];
    record[1] = event[2];
    const Layout *l = layout_of(event[0]);
    if (!l) return;
    for (int i = 0; i < l->places_count; i++) record[l->places[i].element] = event[l->places[i].word];
    for (int i = 0; i < l->shorts_count; i++) record[l->shorts[i].element] = short_at(event, l->shorts[i].offset);
}

void evt_put_event(const int32_t *record, int32_t *event)
{
    event[0] = record[0];
    event[2] = record[1];
    const Layout *l = layout_of(record[0]);
    if (!l) return;
    for (int i = 0; i < l->places_count; i++) event[l->places[i].word] = record[l->places[i].element];
    // Only two bytes are written, so for kList the other half of word 5 keeps what the caller had
    // there.
    for (int i = 0; i < l->shorts_count; i++) set_short(event, l->shorts[i].offset, record[l->shorts[i].element]);
}

int evt_next_event(int argc) { return take_event(argc, true); }
int evt_peek_event(int argc) { return take_event(argc, false); }

// Gives the id from ds_send_event, or 0 when nothing was sent: an argument count other than 2, or
// a receiver below 1.
int evt_send_event(int argc)
{
    int id = 0;
    if (argc == 2) {
        int32_t receiver = get_lval(vm_arg(1));
        int32_t count = 0;
        const int32_t *array = record_array(2, &count);
        if (!array) {
            interp_error_ends_process();
            return kNone;
        }
        // A short array is padded with zeros, so the conversion can read all 12 elements.
        int32_t record[kRecord] = {};
        std::memcpy(record, array, sizeof(int32_t) * size_t(count < kRecord ? count : kRecord));
        int32_t event[kRecord] = {};
        evt_put_event(record, event);
        if (receiver >= 1) {
            // Set after the conversion, which leaves word 1 alone; the receiver is not part of the
            // record.
            event[1] = receiver;
            id = ds_send_event(event);
        }
    }
    vm_result_long(id);
    return kLong;
}

int evt_pending_events(int)
{
    vm_result_long(proces_header ? ds_pending_events(proces_header) : 0);
    return kLong;
}

int bi_set_timer(int argc)
{
    // A missing argument is passed on as 0.
    vm_result_long(ds_set_event_timer(pid(), argc >= 1 ? get_lval(vm_arg(1)) : 0));
    return kLong;
}

int bi_set_alarm(int argc)
{
    vm_result_long(ds_set_event_alarm(pid(), argc >= 1 ? get_lval(vm_arg(1)) : 0));
    return kLong;
}

int bi_kill_timer(int argc)
{
    if (argc >= 1) ds_kill_event_timer(pid(), get_lval(vm_arg(1)));
    return kNone;
}

int evt_select_event_input(int argc)
{
    int32_t window = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    int32_t mask = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    if (window) {
        ds_set_wevent_mask(pid(), window, mask);
    } else if (proces_header) {
        int32_t &flags = proces_header->accepted_signals;
        // For window 0 just two mask bits count, and each call sets or clears both flags. A mask
        // of 0x10000 sets 0x400 and clears 0x800; a mask of 0 clears both.
        flags = (mask & 0x10000) ? (flags | 0x400) : (flags & ~0x400);
        flags = (mask & 0x20000) ? (flags | 0x800) : (flags & ~0x800);
    }
    return kNone;
}

int evt_send_signal(int argc)
{
    // Missing arguments count as 0, and the handler is still called.
    int32_t signal = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    int32_t value1 = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    int32_t value2 = argc >= 3 ? get_lval(vm_arg(3)) : 0;
    // Handled here as if the display had sent it; nothing goes to the display.
    if (ds_signal_handler) ds_signal_handler(signal, value1, value2);
    return kNone;
}
