// Display-server half of the protocol (see ds_server.h).
#include "lib/ds_1/ds_server.h"

#include <cstring>

#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_tables.h"
#include "lib/ds_1/ds_text.h"

namespace {

// The one request being served. DsNextRequest refills it, the lookup functions read it, and
// DsSetTemplate adds defaults to it. `count` bounds the valid slots and is 0 when reading failed.
struct DsReceived {
    int type;
    int process;
    int object;
    int count;
    DsTdata slots[DS_MAX_ATTRIBUTES];
    DsInlineSlots inline_slots;
    int error_code;
};

DsReceived ds_request;
// Nonzero only while DsNextRequest reads the attributes of a request whose header has arrived;
// DsSetRequestErrorCode uses this to tell whether a process must be notified.
int ds_error_process = 0, ds_error_object = 0;

DsTdata *ds_find(int id)
{
    for (int i = 0; i < ds_request.count; i++)
        if (ds_request.slots[i].id == id) return &ds_request.slots[i];
    return nullptr;
}

const char *ds_message_name(int type)
{
    return type >= 0 && type < DsNumMessageTypes ? ds_messages[type].name : "unknown message type";
}

}  // namespace

// Empties the request before the first DsNextRequest, so lookups made earlier find no attributes.
void DsInitRequest(void)
{
    ds_server_side = 1;
    DsCleanMessage(ds_request.slots);
    ds_request.count = 0;
    ds_request.inline_slots.used = 0;
}

// Returns 1 with a request ready, otherwise 0. A sync answered here also gives 0, so that result
// alone does not mean that the link is broken.
int DsNextRequest(int *type, int *process, int *object)
{
    ds_server_side = 1;
    if (!DsReadMessageNumber()) return 0;
    int cls = DsReadMessageClass();
    if (cls == DsClassSync) {
        // The echo is flushed at once because the VM's DsSendSync is waiting for it.
        if (!DsWriteMessageNumber()) {
            DsError("DsSendMessage", DS_NOWRITEMESS);
        } else {
            DsWriteMessageClass(DsClassSync);
            DsFlush();
        }
        // A sync leaves error_code as it was, so it still tells of the request before; the code is
        // reset only when another class of message arrives.
        if (_ds_print_message && ds_request.error_code) DsMessage(DS_REQERR);
        return 0;
    }
    if (cls != DsClassRequest && cls != DsClassRequestNoAttr) {
        ds_request.error_code = 0;
        // A broken link is not reported a second time as an unknown class.
        if (!DsLinkBroken()) DsError("DsNextRequest", DS_UNKNOWNMESSCLASS, cls);
        return 0;
    }
    ds_request.error_code = 0;
    // Releases what the previous request still owns before its slots are filled again. Addresses a
    // handler obtained with DsGetAttribute end here; those taken with DsReleaseAttribute do not.
    DsCleanMessage(ds_request.slots);
    DsMaskClear(ds_attr_read_mask);
    ds_request.inline_slots.used = 0;
    ds_request.count = 0;
    int t, p, o, count;
    if (!DsReadMessageHeader(&t, &p, &o, &count)) return 0;
    ds_request.type = t;
    ds_request.process = p;
    ds_request.object = o;
    // Set before the attributes are read, so that an error raised during that reading can be sent
    // to the right process.
    ds_error_process = p;
    ds_error_object = o;
    // A request of class DsClassRequestNoAttr ends with its header; the count it carried is
    // ignored and the request has 0 attributes.
    if (cls == DsClassRequest) {
        if (!DsReadAttributes(ds_request.slots, count, &ds_request.inline_slots)) {
            ds_error_process = ds_error_object = 0;
            return 0;
        }
        // Set only after a complete read, so a request cut short exposes no slots.
        ds_request.count = count;
    }
    ds_error_process = ds_error_object = 0;
    if (type) *type = t;
    if (process) *process = p;
    if (object) *object = o;
    return 1;
}

int DsGetAttribute(int id, intptr_t *value)
{
    DsTdata *slot = ds_find(id);
    if (value) *value = slot ? slot->value : 0;
    return slot ? 1 : 0;
}

// Passes the value to the caller, who owns it from then on, where DsGetAttribute only lends it
// until the next request.
int DsReleaseAttribute(int id, intptr_t *value)
{
    DsTdata *slot = ds_find(id);
    if (!slot) {
        if (value) *value = 0;
        return 0;
    }
    return DsGetMessageAttribute(slot, value, 1);
}

int DsGetAttributeSize(int id)
{
    DsTdata *slot = ds_find(id);
    return slot ? slot->length : 0;
}

// Position in the request, or -1 when absent. DsSetTemplate may move a slot, so an index obtained
// before it can go stale.
int DsGetAttributeNr(int id)
{
    DsTdata *slot = ds_find(id);
    return slot ? int(slot - ds_request.slots) : -1;
}

// Consults the read mask rather than the slots, so defaults added by DsSetTemplate count as set
// because it marks them too.
int DsIsAttributeSet(int id) { return DsMaskTest(ds_attr_read_mask, id); }
void DsSetReadMask(int id) { DsMaskTestAndSet(ds_attr_read_mask, id); }
int DsGetNumMessageFields(void) { return ds_request.count; }

int DsGetMessageFieldType(int index)
{
    return index >= 0 && index < ds_request.count ? ds_request.slots[index].id : 0;
}

int DsGetMessageFieldValue(int index, intptr_t *value)
{
    if (index < 0 || index >= ds_request.count) return 0;
    return DsGetMessageAttribute(&ds_request.slots[index], value, 0);
}

DsTdata *DsGetAttributeData(int index)
{
    return index >= 0 && index < ds_request.count ? &ds_request.slots[index] : nullptr;
}

// Outside the reading of attributes this only records the code; during it, the process named in
// the header is also sent a fatal error.
void DsSetRequestErrorCode(int code)
{
    ds_request.error_code = code;
    if (code && ds_error_process) DsSendMulFatalError(0, ds_error_process, 0);
}

void DsAttributeFlags(void) {}

// --------------------------------------------------------------- templates

static DsTdata *ds_template_alloc(int count)
{
    // Room for at least one slot, so an empty template is still a real block that DsFreeTemplate
    // can release.
    return static_cast<DsTdata *>(mal_allocater(long(sizeof(DsTdata)) * (count > 0 ? count : 1),
                                                MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
}

// Values go first, since the array that holds their addresses is freed last.
void DsFreeTemplate(DsTdata *slots, int count)
{
    if (!slots) return;
    for (int i = 0; i < count; i++) DsCleanDsTdata(&slots[i]);
    mal_free(slots);
}

// Copies the request's attributes into a new array. The array is sized for all of them, so it may
// be longer than `count` after the object type and parent are skipped.
int DsGetTemplate(DsTdata **slots, int *count)
{
    DsTdata *t = ds_template_alloc(ds_request.count);
    int n = 0;
    for (int i = 0; i < ds_request.count; i++) {
        int id = ds_request.slots[i].id;
        if (id == DsNobjectType || id == DsNparent) continue;
        DsCopyDsTdata(&t[n++], &ds_request.slots[i]);
    }
    *slots = t;
    *count = n;
    return n;
}

// Replaces the DsNtemplate marker by the template's defaults; attributes given in the request win
// over defaults with the same id. If the slots run out it returns -1, and the defaults added so
// far remain.
int DsSetTemplate(const DsTdata *slots, int count)
{
    DsTdata *marker = ds_find(DsNtemplate);
    if (!marker) return -1;
    int at = int(marker - ds_request.slots);
    DsCleanDsTdata(marker);
    // The last slot fills the gap and is then blanked, so its value has a single owner. With 5
    // slots and the marker at 1, slot 4 moves to 1 and the count becomes 4.
    ds_request.slots[at] = ds_request.slots[ds_request.count - 1];
    ds_request.slots[ds_request.count - 1] = DsTdata{};
    ds_request.count--;
    for (int i = 0; i < count; i++) {
        if (ds_find(slots[i].id)) continue;
        if (ds_request.count >= DS_MAX_ATTRIBUTES) {
            DsError("DsSetTemplate", DS_INTERR);
            return -1;
        }
        DsCopyDsTdata(&ds_request.slots[ds_request.count++], &slots[i]);
        DsSetReadMask(slots[i].id);
    }
    return 0;
}

// Overwrites matching template entries with the request's values and appends the others. The
// caller must go on with the array and count written back, as the old array may have been freed.
int DsChangeTemplate(DsTdata **slots, int *count)
{
    int n = *count;
    DsTdata *t = *slots;
    int extra = 0;
    for (int i = 0; i < ds_request.count; i++) {
        bool found = false;
        for (int j = 0; j < n; j++) {
            if (t[j].id != ds_request.slots[i].id) continue;
            // The template owns its values, so the old one is released before the copy replaces
            // it.
            DsCleanDsTdata(&t[j]);
            DsCopyDsTdata(&t[j], &ds_request.slots[i]);
            found = true;
        }
        if (!found) extra++;
    }
    if (extra == 0) return n;
    // An upper bound: an id that occurs twice in the request is counted twice but appended once.
    // With 3 entries and 2 new ones there is room for 5.
    int total = n + extra > DS_MAX_ATTRIBUTES ? DS_MAX_ATTRIBUTES : n + extra;
    DsTdata *grown = ds_template_alloc(total);
    // Moves the entries byte for byte, and ownership of their values with them. That is why the
    // old array is later freed alone, without cleaning its slots.
    std::memcpy(grown, t, sizeof(DsTdata) * size_t(n));
    for (int i = 0; i < ds_request.count; i++) {
        bool found = false;
        // `n` grows as entries are appended, so this search also sees those added in this loop.
        for (int j = 0; j < n; j++)
            if (grown[j].id == ds_request.slots[i].id) found = true;
        if (found) continue;
        if (n >= DS_MAX_ATTRIBUTES) {
            DsError("DsChangeTemplate", DS_INTERR);
            break;
        }
        DsCopyDsTdata(&grown[n++], &ds_request.slots[i]);
    }
    if (t) mal_free(t);
    *slots = grown;
    *count = n;
    return n;
}

// ------------------------------------------------------------------ answers

static void ds_open(int cls, int type, int process, int object)
{
    // All answers share ds_out with requests; opening one drops whatever was collected there and
    // unsent.
    ds_server_side = 1;
    ds_out.cls = cls;
    ds_out.type = type;
    ds_out.process = process;
    ds_out.object = object;
    ds_out.count = 0;
    DsMaskClear(ds_attr_write_mask);
}

void DsSetReply(int type, int process, int object)
{
    ds_open(DsClassReply, type, process, object);
    if (_ds_print_message)
        DsMessage("** Reply %s send for process %d, object %d\n", ds_message_name(type), process,
                  object);
}

void DsSetDLL(int type, int process, int object)
{
    ds_open(DsClassDLL, type, process, object);
    if (_ds_print_message)
        DsMessage("** DLL %s send for process %d, object %d\n", ds_message_name(type), process,
                  object);
}

void DsSetExtEvent(int type, int process, int object)
{
    ds_open(DsClassExtEvent, type, process, object);
    if (_ds_print_event)
        DsMessage(DS_SENDEXTEVENT,
                  type >= 0 && type < DsNumEventTypes ? ds_event_types[type].name
                                                      : "unknown event type",
                  process, object);
}

void DsSetAttributeData(const DsTdata *slot)
{
    if (ds_out.type == -1) {
        DsError("DsSetAttributeData", DS_REPLYNOTSET);
        return;
    }
    if (ds_out.count >= DS_MAX_ATTRIBUTES) {
        DsError("DsSetAttributeData", DS_INTERR);
        return;
    }
    // Copies the slot but not the data it points to, so the source must stay valid until the
    // message is sent.
    ds_out.slots[ds_out.count++] = *slot;
}

// Writes the open message and closes it, also on failure; 1 tells the caller that there is
// something to flush.
static int ds_write_open(const char *function, int trace)
{
    if (!DsWriteMessageNumber()) {
        DsError(function, DS_NOWRITEMESS);
        ds_out.type = -1;
        return 0;
    }
    DsWriteMessageClass(ds_out.cls);
    DsWriteMessageHeader(ds_out.type, ds_out.process, ds_out.object, ds_out.count);
    for (int i = 0; i < ds_out.count; i++) DsWriteAttribute(&ds_out.slots[i], trace);
    ds_out.type = -1;
    return 1;
}

// Without automatic flushing the reply stays in the output buffer; the result is 0 either way.
int DsSendReply(void)
{
    if (ds_write_open("DsSendReply", _ds_print_message) && _ds_auto_flush) DsFlush();
    return 0;
}

int DsSendExtEvent(int flush)
{
    if (ds_write_open("DsSendExtEvent", _ds_print_event) && flush) {
        DsFlush();
        if (_ds_print_event) DsMessage("**FLUSH**\n");
    }
    return 0;
}

// Opens, writes and closes in one call with an attribute count of 0. It flushes regardless of
// _ds_auto_flush, so the error does not wait in the buffer.
int DsSendReplyError(int type, int process, int object)
{
    ds_open(DsClassReplyError, type, process, object);
    if (!DsWriteMessageNumber()) {
        DsError("DsSendReplyError", DS_NOWRITEMESS);
        ds_out.type = -1;
        return 0;
    }
    if (_ds_print_message)
        DsMessage("** DsSendReplyError %s send for process %d, object %d\n", ds_message_name(type),
                  process, object);
    DsWriteMessageClass(DsClassReplyError);
    DsWriteMessageHeader(type, process, object, 0);
    ds_out.type = -1;
    DsFlush();
    return 0;
}

int DsSendMulFatalError(int type, int process, int object)
{
    ds_open(DsClassFatalError, type, process, object);
    if (!DsWriteMessageNumber()) {
        DsError("DsSendReplyError", DS_NOWRITEMESS);
        ds_out.type = -1;
        return 0;
    }
    if (_ds_print_message)
        DsMessage("** DsSendMulFatalError %s send for process %d, object %d\n",
                  ds_message_name(type), process, object);
    DsWriteMessageClass(DsClassFatalError);
    // Process and object follow the class directly, with no type or count, which is the layout
    // DsReadMulFatalError expects.
    DsWriteLong(process);
    DsWriteLong(object);
    ds_out.type = -1;
    DsFlush();
    return 0;
}
