// Display events and signals on the wire (see ds_event.h).
#include "lib/ds_1/ds_event.h"

#include <cstring>

#include "lib/al_1/stream.h"
#include "lib/ds_1/ds_tables.h"
#include "lib/ds_1/ds_text.h"
#include "lib/ds_1/ds_unicode.h"

namespace {

// Moves events and signals over the display link, driven by tables. A Layout lists which words of
// an event travel, in what order and width; DsSendEventFlush and DsReadEvent walk the same table,
// so a change there alters both directions at once. Type and process go ahead of the table fields.
// DsReadExtEvent instead reads an event sent as attributes, keeps them in a block for the lookup
// functions and copies the grid values into event words. Readers use the global input stream and
// break the link when they lose their place in it.
enum FieldKind : uint8_t {
    SIGNED,     // sign-extended into its word
    UNSIGNED,   // a short taken as 0..65535
    LOW16,      // a short stored into the low half of its word only
    HALF0,      // a short in the first two bytes of the word in memory
    HALF2,      // a short in the last two bytes of the word in memory
};

// `word` is an index into DsEvent::word. The kind matters for two-byte fields; a four-byte field
// is copied whole.
struct Field {
    uint8_t word;
    uint8_t width;   // 2 or 4 bytes on the wire
    FieldKind kind;
    const char *label;   // null: not traced
};

// Fields travel in array order, and the first `count` entries are valid. The grid event fills all
// 11, so a longer layout needs a larger array.
struct Layout {
    int count;
    Field field[11];
};

// Word 2 leads the layouts below; the DLL event uses the same word under the label sync.
constexpr Field OBJ = {2, 4, SIGNED, nullptr};

// These fields take 4 + 2 + 2 + 4 + 4 + 2 + 2 = 20 bytes on the wire, after the type and process.
const Layout ds_button_layout = {7, {OBJ, {3, 2, SIGNED, "x"}, {4, 2, SIGNED, "y"},
                                     {5, 4, SIGNED, "button"}, {6, 4, SIGNED, "state"},
                                     {7, 2, SIGNED, "root_x"}, {8, 2, SIGNED, "root_y"}}};
const Layout ds_motion_layout = {6, {OBJ, {3, 2, SIGNED, "x"}, {4, 2, SIGNED, "y"},
                                     {5, 4, SIGNED, "state"}, {6, 2, SIGNED, "root_x"},
                                     {7, 2, SIGNED, "root_y"}}};
// Words 4 and 5 do not travel, so the reader leaves them zero. The labels are null because
// DsPrintEvent prints key events itself.
const Layout ds_key_layout = {3, {OBJ, {3, 4, SIGNED, nullptr}, {6, 2, SIGNED, nullptr}}};
const Layout ds_move_layout = {5, {OBJ, {3, 2, SIGNED, "column"}, {4, 2, SIGNED, "row"},
                                   {5, 2, SIGNED, "x"}, {6, 2, SIGNED, "y"}}};
const Layout ds_resize_layout = {5, {OBJ, {3, 2, SIGNED, "columns"}, {4, 2, SIGNED, "rows"},
                                     {5, 2, SIGNED, "width"}, {6, 2, SIGNED, "height"}}};
const Layout ds_enter_layout = {5, {OBJ, {3, 2, SIGNED, "x"}, {4, 2, SIGNED, "y"},
                                    {5, 2, SIGNED, "root_x"}, {6, 2, SIGNED, "root_y"}}};
const Layout ds_menu_layout = {2, {OBJ, {3, 2, UNSIGNED, "button"}}};
// The old form carries two bytes more than the current one, so peers that disagree on the protocol
// would lose step after such an event.
const Layout ds_menu_old_layout = {3, {OBJ, {3, 2, UNSIGNED, "button"}, {4, 2, SIGNED, "state"}}};
const Layout ds_object_layout = {1, {OBJ}};
const Layout ds_dll_layout = {1, {{2, 4, SIGNED, "sync"}}};
const Layout ds_scroll_layout = {3, {OBJ, {3, 2, UNSIGNED, "action"}, {4, 4, SIGNED, "value"}}};
const Layout ds_select_layout = {4, {OBJ, {3, 2, UNSIGNED, "button"}, {4, 2, UNSIGNED, "state"},
                                     {5, 2, UNSIGNED, "control"}}};
// Here the old form is the shorter one: it lacks the control field.
const Layout ds_select_old_layout = {3, {OBJ, {3, 2, UNSIGNED, "button"},
                                         {4, 2, UNSIGNED, "state"}}};
const Layout ds_focus_layout = {2, {OBJ, {3, 4, SIGNED, nullptr}}};
const Layout ds_list_layout = {4, {OBJ, {3, 4, SIGNED, "item_id"}, {4, 4, SIGNED, "selCount"},
                                   {5, 2, LOW16, "reason"}}};
const Layout ds_ole_layout = {5, {OBJ, {3, 4, SIGNED, "event"}, {4, 4, SIGNED, "size"},
                                  {5, 4, SIGNED, "status"}, {6, 4, SIGNED, "subobj."}}};
const Layout ds_help_layout = {5, {OBJ, {3, 4, SIGNED, nullptr}, {4, 4, SIGNED, nullptr},
                                   {5, 4, SIGNED, nullptr}, {6, 4, SIGNED, nullptr}}};
const Layout ds_term_layout = {3, {OBJ, {3, 4, SIGNED, "reason"}, {4, 4, SIGNED, "exitcode"}}};
// Nine long fields and two short ones make 40 bytes. The last two entries share word 11, selMark
// in its first two bytes and reason in its last two.
const Layout ds_grid_layout = {11, {OBJ, {3, 4, SIGNED, "row"}, {4, 4, SIGNED, "column"},
                                    {5, 4, SIGNED, "width"}, {6, 4, SIGNED, "height"},
                                    {7, 4, SIGNED, "left"}, {8, 4, SIGNED, "top"},
                                    {9, 4, SIGNED, "right"}, {10, 4, SIGNED, "bottom"},
                                    {11, 2, HALF0, "selMark"}, {11, 2, HALF2, "reason"}}};

// Goes from false to true through DsSetOldEventProtocol and has no way back. It must be set before
// events flow, and both ends must agree on it.
bool ds_old_events = false;
DsEventAttrLookup ds_event_attr_lookup = nullptr;

// Gives null for an unlisted type. The old or current form is picked at each call, so the tables
// themselves stay constant.
const Layout *ds_layout(int type)
{
    switch (type) {
    case DsNbuttonPress:
    case DsNbuttonRelease:
    case DsNbuttonDPress: return &ds_button_layout;
    case DsNmotionNotify: return &ds_motion_layout;
    case DsNkeyPress: return &ds_key_layout;
    case DsNmoveWindow: return &ds_move_layout;
    case DsNresizeWindow: return &ds_resize_layout;
    case DsNenterNotify:
    case DsNleaveNotify: return &ds_enter_layout;
    case DsNmenuSelect:
    case DsNtabSelect: return ds_old_events ? &ds_menu_old_layout : &ds_menu_layout;
    case DsNfieldSelect:
    case DsNsetFocus:
    case DsNtimerEvent: return &ds_object_layout;
    case DsNDLLEvent: return &ds_dll_layout;
    case DsNscrollbarSelect:
    case DsNsliderSelect: return &ds_scroll_layout;
    case DsNbuttonSelect:
    case DsNarmButton:
    case DsNdisarmButton: return ds_old_events ? &ds_select_old_layout : &ds_select_layout;
    case DsNchangeFocus: return &ds_focus_layout;
    case DsNlistBoxSelect:
    case DsNtreeSelect: return &ds_list_layout;
    case DsNoleEvent: return &ds_ole_layout;
    case DsNhelpEvent: return &ds_help_layout;
    case DsNtermination: return &ds_term_layout;
    case DsNgridEvent: return &ds_grid_layout;
    default: return nullptr;
    }
}

// The offset counts bytes in memory, 0 or 2, not high and low halves of the value. memcpy reads
// the short without breaking the aliasing rules.
int16_t ds_half(const DsEvent *e, int word, int offset)
{
    int16_t v;
    std::memcpy(&v, reinterpret_cast<const char *>(&e->word[word]) + offset, 2);
    return v;
}

void ds_set_half(DsEvent *e, int word, int offset, int16_t v)
{
    std::memcpy(reinterpret_cast<char *>(&e->word[word]) + offset, &v, 2);
}

}  // namespace

int DsEventHasLayout(int type) { return ds_layout(type) ? 1 : 0; }
void DsSetOldEventProtocol(void) { ds_old_events = true; }

void DsPrintEvent(const DsEvent *e)
{
    int type = e->word[0];
    // The type is checked against the table size before it is used as an index, since a trace may
    // be asked for an unknown event.
    DsMessage(DS_SENDEVENT,
              type >= 0 && type < DsNumEventTypes ? ds_event_types[type].name : "unknown event type",
              e->word[1], e->word[2]);
    // These three types have names or number formats that a layout label cannot express, so they
    // return before the general loop.
    switch (type) {
    case DsNkeyPress:
        DsMessage("  key     : %lu (0x%x, 0%o)\n", static_cast<unsigned long>(uint32_t(e->word[3])),
                  unsigned(e->word[3]), unsigned(e->word[3]));
        DsMessage("  state   : %ld\n", long(e->word[6]));
        return;
    case DsNchangeFocus:
        DsMessage("  key     : %d\n", e->word[3]);
        return;
    case DsNhelpEvent:
        DsMessage("  returnVal : %d\n", e->word[3]);
        DsMessage("  row       : %d\n", e->word[4]);
        DsMessage("  column    : %d\n", e->word[5]);
        DsMessage("  reason    : %d\n", e->word[6]);
        return;
    default:
        break;
    }
    const Layout *layout = ds_layout(type);
    if (!layout) return;
    for (int i = 0; i < layout->count; i++) {
        const Field &f = layout->field[i];
        if (!f.label) continue;
        // Undoes the storage kind: the halves are picked out of their shared word, and LOW16 is
        // masked so that upper bits do not show in the trace.
        int value = f.kind == HALF0 ? ds_half(e, f.word, 0)
                    : f.kind == HALF2 ? ds_half(e, f.word, 2)
                    : f.kind == LOW16 ? int(uint16_t(e->word[f.word] & 0xFFFF))
                                      : e->word[f.word];
        DsMessage("  %-8s: %d\n", f.label, value);
    }
}

// Gives 1 when the event was written and 0 when its type is unknown or the message could not be
// started. With flush 0 the event waits in the buffer, so several can leave together.
int DsSendEventFlush(const DsEvent *event, int flush)
{
    // Looked up before the first write, so an unknown type puts no partial message on the link.
    const Layout *layout = ds_layout(event->word[0]);
    if (!layout) {
        DsError("DsSendEventFlush", DS_UNKNOWNEVENT, event->word[0]);
        return 0;
    }
    if (!DsWriteMessageNumber()) return 0;
    DsWriteMessageClass(DsClassEvent);
    // Type and process are written outside the loop, in the order in which DsReadEvent takes them.
    DsWriteShort(event->word[0]);
    DsWriteLong(event->word[1]);
    for (int i = 0; i < layout->count; i++) {
        const Field &f = layout->field[i];
        if (f.width == 4)
            DsWriteLong(event->word[f.word]);
        else if (f.kind == HALF0 || f.kind == HALF2)
            DsWriteShort(ds_half(event, f.word, f.kind == HALF0 ? 0 : 2));
        else
            DsWriteShort(event->word[f.word]);
    }
    if (_ds_print_event) DsPrintEvent(event);
    if (flush) {
        DsFlush();
        if (_ds_print_event) DsMessage("**FLUSH**\n");
    }
    return 1;
}

int DsSendEvent(const DsEvent *event) { return DsSendEventFlush(event, 1); }

// Converts the low 16 bits of a key through the text converter. Results other than one byte, or
// four bytes led by 0x9B, are reported and give 0.
int32_t DsConvertUnicodeKey(int32_t key)
{
    uint16_t unit = uint16_t(uint32_t(key) & 0xFFFF);
    // The converter takes little-endian input, so the low byte comes first whatever the machine:
    // 0x20AC becomes AC 20.
    char ucs2[2] = {char(unit & 0xFF), char(unit >> 8)};
    char zss[8];
    int n = ds_ucs2le_to_zss(zss, int(sizeof zss), ucs2, 2);
    if (n == 1) return static_cast<unsigned char>(zss[0]);
    if (n == 4 && static_cast<unsigned char>(zss[0]) == 0x9B) {
        // Packs the four bytes with the first one highest: 9B 41 42 43 gives 0x9B414243, which is
        // negative as an int32_t.
        uint32_t v = 0;
        for (int i = 0; i < 4; i++) v = (v << 8) | static_cast<unsigned char>(zss[i]);
        return int32_t(v);
    }
    DsError("DsConvertUnicodeKey", "ZSSunicode_n2zssmbs_n failed");
    return 0;
}

// Expects the message number and class to have been read already, so that the event type is next
// on the stream. On 0 the link has been broken and the event must not be used.
int DsReadEvent(DsEvent *event)
{
    // Words outside the layout, such as 4 and 5 of a key event, are thereby zero and not left over
    // from an earlier event.
    std::memset(event, 0, sizeof *event);
    int type = r_short(ds_instream);
    event->word[0] = type;
    event->word[1] = r_long(ds_instream);
    const Layout *layout = ds_layout(type);
    if (!layout) {
        DsError("DsReadEvent", DS_UNKNOWNEVENT, type);
        // Without a layout the length of the event is unknown, so the start of the next message
        // cannot be found and the link has to go.
        DsBreakLink("event type");
        return 0;
    }
    for (int i = 0; i < layout->count; i++) {
        const Field &f = layout->field[i];
        if (f.width == 4) {
            event->word[f.word] = r_long(ds_instream);
            continue;
        }
        int v = r_short(ds_instream);
        switch (f.kind) {
        // The casts restore the sign: 40000 on the wire becomes 40000 - 65536 = -25536, while
        // UNSIGNED below stores what r_short returned.
        case SIGNED: event->word[f.word] = int16_t(uint16_t(v)); break;
        case UNSIGNED: event->word[f.word] = v; break;
        case LOW16: event->word[f.word] = int32_t((uint32_t(event->word[f.word]) & 0xFFFF0000u) | uint32_t(v)); break;
        // The two half kinds write their own two bytes, so the second field of word 11 does not
        // disturb the first.
        case HALF0: ds_set_half(event, f.word, 0, int16_t(uint16_t(v))); break;
        case HALF2: ds_set_half(event, f.word, 2, int16_t(uint16_t(v))); break;
        }
    }
    // One check after the loop covers the reads before it, because the stream flags keep an end or
    // error that any of them met.
    if (ds_instream->flags & (STREAM_EOF | STREAM_ERROR)) {
        DsBreakLink("end of input");
        return 0;
    }
    // Applies with ds_unicode set and at least one bit of the mask present in the key; 0x41 has
    // none of them and stays as it is.
    if (type == DsNkeyPress && ds_unicode && (uint32_t(event->word[3]) & 0x9A000000u))
        event->word[3] = DsConvertUnicodeKey(event->word[3]);
    if (_ds_print_event) DsPrintEvent(event);
    return 1;
}

static const DsTdata *ds_block_slot(const DsEventAttr *block, int id)
{
    if (!block) return nullptr;
    // The loop is bounded by the array size as well as by count. If an id occurs twice, the first
    // slot wins.
    for (int i = 0; i < block->count && i < DS_MAX_ATTRIBUTES; i++)
        if (block->slots[i].id == id) return &block->slots[i];
    return nullptr;
}

// Unlike DsReadEvent it does not clear the event: words 0 to 2 are set, and the others keep the
// caller's values unless a grid attribute replaces them.
int DsReadExtEvent(DsEvent *event, DsEventAttr *block)
{
    int type, process, object, count;
    if (!DsReadMessageHeader(&type, &process, &object, &count)) return 0;
    event->word[0] = type;
    event->word[1] = process;
    event->word[2] = object;
    // Zero until the attributes have all arrived, so after a failure lookups find an empty block
    // rather than half a message.
    block->count = 0;
    DsMaskClear(ds_attr_read_mask);
    // The unsigned comparison also catches a negative count: -1 turns into 4294967295.
    if (uint32_t(count) > uint32_t(DS_MAX_ATTRIBUTES)) {
        _DsErrorMsg(__FILE__, __LINE__, "DsReadExtEvent", 4, nullptr, "Too many attributes received ");
        DsBreakLink("attribute count");
        return 0;
    }
    block->inline_slots.used = 0;
    // The previous event's slots are cleaned before the block is filled again, so the block must
    // be in a valid state before its first use.
    DsCleanMessage(block->slots);
    if (!DsReadAttributes(block->slots, count, &block->inline_slots)) return 0;
    block->count = count;
    if (type == DsNgridEvent) {
        if (const DsTdata *s = ds_block_slot(block, DsNrow)) event->word[3] = int32_t(s->value);
        if (const DsTdata *s = ds_block_slot(block, DsNcolumn)) event->word[4] = int32_t(s->value);
        // The slot's value is a pointer to an array here, and its first element is taken; the
        // length test keeps an empty array from being read.
        if (const DsTdata *s = ds_block_slot(block, DsNcolWidth); s && s->length > 0)
            event->word[5] = reinterpret_cast<const int32_t *>(s->value)[0];
        if (const DsTdata *s = ds_block_slot(block, DsNrowHeight); s && s->length > 0)
            event->word[6] = reinterpret_cast<const int32_t *>(s->value)[0];
        // By the labels of ds_grid_layout the range arrives as top, left, bottom, right. {2, 1, 5,
        // 4} sets top (word 8) to 2, left (7) to 1, bottom (10) to 5 and right (9) to 4.
        if (const DsTdata *s = ds_block_slot(block, DsNrange); s && s->length >= 4) {
            const auto *r = reinterpret_cast<const int32_t *>(s->value);
            event->word[8] = r[0];
            event->word[7] = r[1];
            event->word[10] = r[2];
            event->word[9] = r[3];
        }
        if (const DsTdata *s = ds_block_slot(block, DsNselected))
            ds_set_half(event, 11, 0, int16_t(s->value));
        if (const DsTdata *s = ds_block_slot(block, DsNreason))
            ds_set_half(event, 11, 2, int16_t(s->value));
    }
    return 1;
}

// Reads into a local message first, so the caller's variables stay unchanged when input ends
// early. Null may be passed for a value that is not wanted.
int DsReadSignal(int *signal, int *process, int *value)
{
    DsSignalMessage m;
    // The cast keeps the signal number within 0..65535, never negative.
    m.signal = uint16_t(r_short(ds_instream));
    m.process = r_long(ds_instream);
    m.value = r_long(ds_instream);
    if (ds_instream->flags & (STREAM_EOF | STREAM_ERROR)) {
        DsBreakLink("end of input");
        return 0;
    }
    if (signal) *signal = m.signal;
    if (process) *process = m.process;
    if (value) *value = m.value;
    return 1;
}

// Writes the fields in the order DsReadSignal takes them: a short, then two longs. A signal is
// flushed at once, with no choice left to the caller as there is for events.
int DsSendSignal(int signal, int process, int value)
{
    if (!DsWriteMessageNumber()) return 0;
    DsWriteMessageClass(DsClassSignal);
    DsWriteShort(signal);
    DsWriteLong(process);
    DsWriteLong(value);
    if (_ds_print_event) {
        DsMessage(DS_SENDSIGNAL, DsSignalName(signal));
        DsMessage(DS_RECEIVER, process);
        DsMessage(DS_VALUE, value);
    }
    DsFlush();
    return 1;
}

// Stores 0 for a missing attribute, so the return value is what tells a missing one from a real
// zero. The value may be a pointer, as for DsNrange, and the slots are cleaned when DsReadExtEvent
// refills the block.
int DsGetAttrFromEventAttr(DsEventAttr *block, int id, intptr_t *value)
{
    const DsTdata *slot = ds_block_slot(block, id);
    if (value) *value = slot ? slot->value : 0;
    return slot ? 1 : 0;
}

// A result of 0 means a missing attribute or one of length 0.
int DsGetAttrSizeFromEventAttr(const DsEventAttr *block, int id)
{
    const DsTdata *slot = ds_block_slot(block, id);
    return slot ? slot->length : 0;
}

void DsSetEventAttrLookup(DsEventAttrLookup lookup) { ds_event_attr_lookup = lookup; }

// Finds the block by process and then the attribute in it. With no lookup installed, or none found
// for the process, a null block passes down and the attribute counts as missing.
int DsGetEventAttribute(int process, int id, intptr_t *value)
{
    return DsGetAttrFromEventAttr(ds_event_attr_lookup ? ds_event_attr_lookup(process) : nullptr, id,
                                  value);
}

int DsGetEventAttributeSize(int process, int id)
{
    return DsGetAttrSizeFromEventAttr(ds_event_attr_lookup ? ds_event_attr_lookup(process) : nullptr,
                                      id);
}
