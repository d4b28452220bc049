// Display events and signals on the wire: the compact event (class 4) whose
// fields depend on its type, the extended event (class 10) that carries
// attributes, the link's event record `DsEvent`, and signals (class 6).
//
// Invariant: `DsEvent` is 12 signed 32-bit words in memory on every
// platform; the wire layout of each compact type is one row of a constant
// table shared by the writer, the reader and the trace.
#pragma once

#include <cstdint>

#include "lib/ds_1/ds_wire.h"

// Word 0 event type, 1 process (or group), 2 object (timer id for timer
// events), 3..11 the fields of the type.
struct DsEvent {
    int32_t word[12];
};
static_assert(sizeof(DsEvent) == 48);

// The attributes of one extended event. 64-bit: follows sizeof (the slots
// hold addresses), not the 776 bytes of the 32-bit layout.
struct DsEventAttr {
    int32_t count;
    DsTdata slots[DS_MAX_ATTRIBUTES];
    DsInlineSlots inline_slots;
};

// A signal on the wire (class 6).
struct DsSignalMessage {
    uint16_t signal;   // ds_signal_types
    int32_t process;   // the receiving process
    int32_t value;
};

// --- server side ----------------------------------------------------------------
int DsSendEventFlush(const DsEvent *event, int flush);   // 0 when nothing could be written
int DsSendEvent(const DsEvent *event);
void DsSetOldEventProtocol(void);
int DsSendSignal(int signal, int process, int value);

// --- VM side ----------------------------------------------------------------------
// 1, or 0 when the body could not be read (the link is then broken).
int DsReadEvent(DsEvent *event);
int DsReadExtEvent(DsEvent *event, DsEventAttr *block);
int DsReadSignal(int *signal, int *process, int *value);
int DsGetAttrFromEventAttr(DsEventAttr *block, int id, intptr_t *value);
int DsGetAttrSizeFromEventAttr(const DsEventAttr *block, int id);
// The attribute block of the extended event a process is handling comes
// from the VM's display link, which registers the lookup.
typedef DsEventAttr *(*DsEventAttrLookup)(int process);
void DsSetEventAttrLookup(DsEventAttrLookup lookup);
int DsGetEventAttribute(int process, int id, intptr_t *value);
int DsGetEventAttributeSize(int process, int id);
// A Unicode-mode key: low 16 bits one UCS-2 character -> a ZSS key code.
int32_t DsConvertUnicodeKey(int32_t key);
void DsPrintEvent(const DsEvent *event);
// 1 when the type has a compact wire layout.
int DsEventHasLayout(int type);
