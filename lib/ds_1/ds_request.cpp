// VM half of the display protocol: requests and replies (see ds_request.h).
#include "lib/ds_1/ds_request.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/stream.h"
#include "lib/ds_1/ds_event.h"
#include "lib/ds_1/ds_tables.h"
#include "lib/ds_1/ds_text.h"

// Builds requests in the shared ds_out message and sorts incoming messages into per-process reply
// records. A request is opened by DsSetRequest, filled by the DsSetAttribute overloads and written
// and closed by DsSendRequest; a type of -1 in ds_out means that nothing is open. In synchronized
// mode the send goes on into DsSendSync, which dispatches input until its own echo returns.
// Replies and DLL messages share ds_read_into_record, and DsGetAttribute later looks up values in
// the record it filled.
int ds_server_side = 0;

// While this is null DsGetReply finds no record, so every reply is read into the scratch record
// and dropped.
static DsReplyLookup ds_reply_lookup = nullptr;
static DsInputReader ds_input_reader = nullptr;
static DsProcessTerminatedHandler ds_terminated_handler = nullptr;
static DsReply ds_scratch_reply;

void DsSetReplyLookup(DsReplyLookup lookup) { ds_reply_lookup = lookup; }
DsReply *DsGetReply(int process) { return ds_reply_lookup ? ds_reply_lookup(process) : nullptr; }
void DsSetInputReader(DsInputReader reader) { ds_input_reader = reader; }
void DsSetProcessTerminatedHandler(DsProcessTerminatedHandler handler)
{
    ds_terminated_handler = handler;
}

// Opening discards whatever was collected for a message not yet sent, because the count returns to
// 0.
void DsSetRequest(int type, int process, int object)
{
    ds_out.cls = DsClassRequest;
    ds_out.type = type;
    ds_out.process = process;
    ds_out.object = object;
    ds_out.count = 0;
    DsMaskClear(ds_attr_write_mask);
    // The type is range-checked before it indexes ds_messages, so an unknown number is still
    // traced and sent.
    if (_ds_print_message)
        DsMessage("** Request %s send to process %d,object %d\n",
                  type >= 0 && type < DsNumMessageTypes ? ds_messages[type].name
                                                        : "unknown message type",
                  process, object);
}

static void ds_add_attribute(int id, intptr_t value, int length)
{
    if (ds_out.type == -1) {
        // Both halves of the protocol add attributes through here; ds_server_side chooses whether
        // the error speaks of a missing reply or a missing request.
        DsError("DsSetAttribute", ds_server_side ? DS_REPLYNOTSET : DS_REQNOTSET);
        return;
    }
    if (ds_out.count >= DS_MAX_ATTRIBUTES) {
        DsError("DsSetAttribute", DS_INTERR);
        return;
    }
    // The count grows only when the slot was accepted, so the next attribute reuses a rejected
    // slot. With 2 attributes held, slot 2 is filled and the count becomes 3.
    if (DsSetMessageAttribute(&ds_out.slots[ds_out.count], id, value, length)) ds_out.count++;
}

void DsSetAttribute(int id, int value) { ds_add_attribute(id, value, 0); }
void DsSetAttribute(int id, intptr_t value) { ds_add_attribute(id, value, 0); }
void DsSetAttribute(int id, const char *text)
{
    ds_add_attribute(id, reinterpret_cast<intptr_t>(text), 0);
}
void DsSetAttribute(int id, const void *address, int length)
{
    ds_add_attribute(id, reinterpret_cast<intptr_t>(address), length);
}

// Returns 0 except in synchronized mode, where the result is that of DsSendSync: 1 once the echo
// came. The request is closed on every path, so a failed send has to be built again from
// DsSetRequest.
int DsSendRequest(void)
{
    if (ds_aborted) {
        ds_out.type = -1;
        return 0;
    }
    if (!DsWriteMessageNumber()) {
        DsError("DsSendMessage", DS_NOWRITEMESS);
        ds_out.type = -1;
        return 0;
    }
    DsWriteMessageClass(DsClassRequest);
    DsWriteMessageHeader(ds_out.type, ds_out.process, ds_out.object, ds_out.count);
    // The flag is saved and put back around the attribute loop, so hiding lasts for this request
    // only. All slots are examined before the first is written, which lets one hidden field affect
    // the trace of those ahead of it.
    int hidden = ds_trace_hidden;
    if (_ds_print_message && DsHiddenField(ds_out.slots, ds_out.count)) ds_trace_hidden = 1;
    for (int i = 0; i < ds_out.count; i++) DsWriteAttribute(&ds_out.slots[i], _ds_print_message);
    ds_trace_hidden = hidden;
    // Closed before DsSendSync starts to dispatch input, so the request no longer counts as open
    // while replies are handled.
    ds_out.type = -1;
    if (_ds_auto_flush || DsWriteHasFlushed()) DsFlush();
    if (_ds_synchronize) return DsSendSync(-1);
    return 0;
}

// Sends a sync message and handles input until the server echoes it; 1 when the echo came, 0 on
// timeout, broken link or failed write. Since the server answers messages in order, everything it
// sent before the echo has been dispatched by then.
int DsSendSync(int timeout)
{
    if (!DsWriteMessageNumber()) {
        DsError("DsSendMessage", DS_NOWRITEMESS);
        return 0;
    }
    DsWriteMessageClass(DsClassSync);
    DsFlush();
    int terminated = 0, echoed = 0;
    for (;;) {
        if (!DsSomeThingPending(timeout)) {
            // With -1 an empty wait is repeated until the link breaks; any other value gives up at
            // the first empty wait. The limit applies to each wait, so steady input can make the
            // whole call last longer.
            if (timeout != -1) break;
            if (DsLinkBroken()) break;
            continue;
        }
        // A registered reader must return DsClassSync when it meets the echo, or this loop goes on
        // waiting for it.
        int cls = ds_input_reader ? ds_input_reader() : DsReadPendingInput();
        if (cls == DsClassSync) {
            echoed = 1;
            break;
        }
        if (cls == DsClassFatalError) {
            terminated = 1;
            if (_ds_print_message) DsMessage(DS_REQERR);
        }
        if (cls <= 0 || DsLinkBroken()) break;
    }
    if (_ds_print_message) DsMessage("DsSendSync receives %d\n", terminated);
    return echoed;
}

// Reads a reply-like message (reply, DLL message) into the process's record
// or the scratch record; the record, or null when the input ended.
static DsReply *ds_read_into_record(const char *trace, int *process)
{
    int type, object, count;
    if (!DsReadMessageHeader(&type, process, &object, &count)) return nullptr;
    if (_ds_print_message)
        DsMessage(trace, type >= 0 && type < DsNumMessageTypes ? ds_messages[type].name
                                                              : "unknown message type",
                  long(object));
    DsReply *reply = DsGetReply(*process);
    DsReply *record = reply ? reply : &ds_scratch_reply;
    record->type = type;
    record->status = 1;
    // Stays 0 until all attributes have been read, so after a failure midway lookups in this
    // record find nothing.
    record->count = 0;
    record->object = object;
    record->inline_slots.used = 0;
    DsCleanMessage(record->slots);
    DsMaskClear(ds_attr_read_mask);
    if (!DsReadAttributes(record->slots, count, &record->inline_slots)) return nullptr;
    record->count = count;
    // Nobody looks into the scratch record, so its values are released at once; callers recognise
    // it by its address.
    if (!reply) DsCleanMessage(ds_scratch_reply.slots);
    return record;
}

// The process number, or 0 when reading failed or the process has no record.
int DsReadReply(void)
{
    int process = 0;
    DsReply *record = ds_read_into_record("** reply type %s, object %ld **\n", &process);
    return record && record != &ds_scratch_reply ? process : 0;
}

// Reads a header only, as reply errors carry no attributes. The slots of the previous reply stay
// in the record; unlike DsReadReply, the process is returned even when it has no record.
int DsReadReplyError(void)
{
    int type, process, object, count;
    if (!DsReadMessageHeader(&type, &process, &object, &count)) return 0;
    if (DsReply *reply = DsGetReply(process)) {
        reply->type = type;
        reply->status = -1;
    }
    return process;
}

int DsReadMulFatalError(void)
{
    // This message has no common header, just two longs in the order in which DsSendMulFatalError
    // writes them. The stream flags are tested after both reads, before either value is used.
    int32_t process = r_long(ds_instream);
    int32_t object = r_long(ds_instream);
    if (ds_instream->flags & (STREAM_EOF | STREAM_ERROR)) {
        DsBreakLink("end of input");
        return 0;
    }
    if (_ds_print_message)
        DsMessage("** DsReadMulFatalError received for process %ld, object %ld **\n", long(process),
                  long(object));
    if (ds_terminated_handler) ds_terminated_handler(process, DS_REQERRMESS);
    return process;
}

static const DsTdata *ds_reply_slot(const DsReply *reply, int id)
{
    for (int i = 0; i < reply->count; i++)
        if (reply->slots[i].id == id) return &reply->slots[i];
    return nullptr;
}

// A result of 0 can also be a genuine mode of 0. The text tells them apart: it is empty after a
// failure and holds at least the separating space after success.
int DsReadDLL(std::string *text)
{
    if (text) text->clear();
    int process = 0;
    DsReply *record = ds_read_into_record("** DLL type %s, object %ld **\n", &process);
    if (!record || record == &ds_scratch_reply) return 0;
    const DsTdata *dll = ds_reply_slot(record, DsNdllName);
    const DsTdata *call = ds_reply_slot(record, DsNfunctionCall);
    const DsTdata *mode = ds_reply_slot(record, DsNmode);
    if (!dll || !call || !mode) return 0;
    if (text) {
        const char *name = reinterpret_cast<const char *>(dll->value);
        const char *function = reinterpret_cast<const char *>(call->value);
        *text = name ? name : "";
        *text += ' ';
        *text += function ? function : "";
    }
    return int(mode->value);
}

int DsReadDLL(char *buffer, int size)
{
    std::string text;
    int mode = DsReadDLL(&text);
    // An unreadable message leaves the buffer as it was.
    if (buffer && size > 0 && !text.empty()) std::snprintf(buffer, size_t(size), "%s", text.c_str());
    return mode;
}

int DsGetAttribute(int process, int id, intptr_t *value)
{
    const DsReply *reply = DsGetReply(process);
    const DsTdata *slot = reply ? ds_reply_slot(reply, id) : nullptr;
    // A missing attribute gives 0 in `value` and as result. An address stored here still belongs
    // to the reply record, which the next reply for the process reuses.
    if (value) *value = slot ? slot->value : 0;
    return slot ? 1 : 0;
}

int DsGetAttributeSize(int process, int id)
{
    const DsReply *reply = DsGetReply(process);
    const DsTdata *slot = reply ? ds_reply_slot(reply, id) : nullptr;
    return slot ? slot->length : 0;
}

// Reads at least one message, then goes on while the stream buffer holds more.
int DsReadPendingInput(void)
{
    int last = 0;
    do {
        if (!DsReadMessageNumber()) return last;
        int cls = DsReadMessageClass();
        switch (cls) {
        case DsClassReply:
            DsReadReply();
            break;
        case DsClassReplyError:
            DsReadReplyError();
            break;
        case DsClassFatalError:
            DsReadMulFatalError();
            break;
        case DsClassDLL: {
            char call[512];
            DsReadDLL(call, int(sizeof call));
            break;
        }
        case DsClassEvent: {
            DsEvent event;
            DsReadEvent(&event);
            break;
        }
        case DsClassExtEvent: {
            static DsEventAttr block;
            DsEvent event;
            DsReadExtEvent(&event, &block);
            // The block is static, so without this the values of one extended event would be kept
            // until the next.
            DsCleanMessage(block.slots);
            break;
        }
        case DsClassSignal: {
            int signal, process, value;
            DsReadSignal(&signal, &process, &value);
            break;
        }
        case DsClassSync:
            return cls;   // the echo a sync waits for: what follows is the caller's
        default:
            DsError("DsReadPendingInput", DS_UNKNOWNMESSCLASS, cls);
            // The length of an unknown message cannot be told, so the start of the next one is
            // lost and the link is given up.
            DsBreakLink("message class");
            return 0;
        }
        if (DsLinkBroken()) return 0;
        last = cls;
    } while (DsSomeThingInStreamBuffer());
    return last;
}
