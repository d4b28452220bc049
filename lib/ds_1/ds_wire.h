// Display protocol wire format: framing, attribute encodings in normal and
// Unicode mode, in-memory attribute slots, inline text slots, presence masks
// and the two display streams.
//
// Every message is the magic bytes 0x9A 0xEA, a 16-bit class and a body by
// class; integers are big-endian, nothing is padded. Attributes travel as a
// 16-bit id and a value whose encoding the id's data type fixes.
//
// Invariants:
//  - a slot that owns data (owns != 0) holds a runtime-allocator block that
//    only DsCleanMessage/DsCleanDsTdata free; inline slots are never freed;
//  - a reader never keeps more than it was sent nor allocates ahead of the
//    bytes that arrived: a lying length ends at end of input;
//  - when a reader meets what it cannot parse (an unknown attribute id, an
//    attribute count above 32, an event type without layout) it reports it
//    and marks the link broken: no further message is read from it, because
//    the stream can no longer be parsed.
#pragma once

#include <cstdint>

#include "headers/ds_proto.h"

struct Stream;

// A display object as the protocol names it (0: none).
typedef int32_t DsObjectId;

// The 14 bytes after the class of a request, reply, reply error, DLL
// message or extended event (whose type field holds the event type).
struct DsMessageHeader {
    uint16_t type;
    int32_t process;
    DsObjectId object;
    int32_t count;   // attributes that follow, at most 32
};

// One attribute of a message. 64-bit: the value holds an address in memory;
// on the wire it is 32 bits (integers) or the encoded data.
struct DsTdata {
    int32_t id;       // 0: empty slot; negated temporarily by the template code
    int32_t owns;     // 1: `value` is a library allocation freed with the slot
    int32_t length;   // text/block bytes, array elements, 4 for integers
    intptr_t value;   // the integer, or the address of the data
};

constexpr int DS_INLINE_SIZE = 128;
// Two short texts or blocks per incoming message without allocation.
struct DsInlineSlots {
    int used;
    char slot[2][DS_INLINE_SIZE];
};

// The message being built for writing (a VM request, a server reply, DLL
// message or extended event): one per process.
struct DsOutMessage {
    int cls;       // DsMessageClass
    int type;      // -1 while none is open
    int process;
    int object;
    int count;
    DsTdata slots[DS_MAX_ATTRIBUTES];
};
extern DsOutMessage ds_out;
// The slots of the reply (or request) being built.
extern DsTdata *const ds_reply;

extern Stream *ds_instream;
extern Stream *ds_outstream;
extern int ds_unicode;

// --- writing ----------------------------------------------------------------
int DsWriteMessageNumber(void);
int DsWriteMessageClass(int cls);
int DsWriteMessageHeader(int type, int process, int object, int count);
int DsWriteAttribute(const DsTdata *slot, int trace);
int DsWriteShort(int value);
int DsWriteLong(int32_t value);
int DsWriteBlock(const void *bytes, int n);
int DsWriteHasFlushed(void);
int DsFlush(void);
int DsWriteMessageErrorStatus(int status);
// Fills an outgoing slot: for data types 1-3 `value` is the integer or the
// text's address (length ignored), for 4, 5, 6, 8 the address and `length`
// the bytes or elements. Sets the id's bit in the write mask (reporting a
// duplicate). 1, or 0 when the id cannot travel (unknown id, data type 9).
int DsSetMessageAttribute(DsTdata *slot, int id, intptr_t value, int length);
// The type of the open outgoing message, -1 when none is open.
int DsGetRequestType(void);
// Set by the server half: errors then speak of replies, not requests.
extern int ds_server_side;

// --- reading ----------------------------------------------------------------
int DsReadMessageNumber(void);
int DsReadMessageClass(void);
// 1, or 0 when the input ended inside the header.
int DsReadMessageHeader(int *type, int *process, int *object, int *count);
int DsReadHeaderRecord(DsMessageHeader *header);
// 1, or 0 when the attribute could not be read (the link is then broken).
int DsReadAttribute(DsTdata *slot, DsInlineSlots *inline_slots);
// Reads `count` attributes into `slots` (the message's read mask and inline
// counter are reset by the caller); refuses a count above 32. 1 or 0.
int DsReadAttributes(DsTdata *slots, int count, DsInlineSlots *inline_slots);
// The next free inline slot of `length` + 1 bytes, or null.
char *DsStringMalloc(DsInlineSlots *inline_slots, int length);
int DsGetMessageAttribute(DsTdata *slot, intptr_t *out, int release);
void DsCleanDsTdata(DsTdata *slot);
void DsCleanMessage(DsTdata *slots);
int DsCopyDsTdata(DsTdata *destination, const DsTdata *source);
int DsOffsetInMessage(const DsTdata *slots, int id, int n);

// The link: broken after an unparsable message or end of input.
int DsLinkBroken(void);
void DsBreakLink(const char *why);

// --- the streams --------------------------------------------------------------
// Takes `in` and `out` as the display streams, registers the input stream
// with the IPC wait and clears the broken mark (the connect operations and
// the tests use it).
void DsSetStreams(Stream *in, Stream *out);
int DsSomeThingPending(int timeout);
void DsNoInputStreamCheck(void);
int DsInputFileNo(void);
int DsOutputFileNo(void);
int DsSomeThingInStreamBuffer(void);
void DsCloseUiConnections(void);

// --- traces -------------------------------------------------------------------
// While on, the trace shows the texts of an input field (DsNoinp, DsNstring)
// as asterisks: the caller's message belongs to a hidden field.
void DsTraceHidden(int on);
extern int ds_trace_hidden;
// 1 when the attributes name field options with P (a hidden field).
int DsHiddenField(const DsTdata *slots, int count);
void DsPrintSelectorArgument(const DsTdata *slot);
void DsPrintMenuData(const unsigned char *data, int length);
void DsPrintTooSmall(void);
