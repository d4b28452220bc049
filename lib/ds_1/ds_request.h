// The VM half of the display protocol: building and sending requests,
// synchronized mode, and reading the server's replies, reply errors, fatal
// errors for a process and DLL messages into the reply record of the 4GL
// process they name.
//
// The reply records belong to the VM's display link; it registers the
// function that finds a process's record (DsSetReplyLookup), so this library
// does not depend on the VM. A reply for a process without record is read
// into a scratch record, which keeps the stream in step.
//
// Invariant: one request is open at a time (type != -1 from DsSetRequest to
// DsSendRequest); its slots only refer to the caller's data.
#pragma once

#include <cstdint>
#include <string>

#include "lib/ds_1/ds_wire.h"

// Reply record of a 4GL process. 64-bit: the slots hold addresses, so the
// record follows sizeof rather than the 32-bit layout.
struct DsReply {
    int type;     // message type of the last reply
    int status;   // 0 nothing yet, 1 reply arrived, -1 error reply
    int count;
    int object;
    DsTdata slots[DS_MAX_ATTRIBUTES];
    DsInlineSlots inline_slots;
};

typedef DsReply *(*DsReplyLookup)(int process);
// Reads and dispatches everything pending; returns the class of the last
// message read (0 when none could be read).
typedef int (*DsInputReader)(void);
typedef void (*DsProcessTerminatedHandler)(int process, const char *text);

void DsSetReplyLookup(DsReplyLookup lookup);
DsReply *DsGetReply(int process);
void DsSetInputReader(DsInputReader reader);
void DsSetProcessTerminatedHandler(DsProcessTerminatedHandler handler);

void DsSetRequest(int type, int process, int object);
// Data types 1 to 3: an integer or a zero-terminated text.
void DsSetAttribute(int id, int value);
void DsSetAttribute(int id, intptr_t value);
void DsSetAttribute(int id, const char *text);
// Data types 4, 5, 6 and 8: the address and the bytes or element count.
void DsSetAttribute(int id, const void *address, int length);
int DsSendRequest(void);
int DsSendSync(int timeout);

int DsReadReply(void);
int DsReadReplyError(void);
int DsReadMulFatalError(void);
// Composes "%s %s" of DsNdllName and DsNfunctionCall into `buffer` of `size`
// bytes, or whole into `text`; returns DsNmode, or 0 when the message could
// not be read (the buffer then untouched, the text empty).
int DsReadDLL(char *buffer, int size);
int DsReadDLL(std::string *text);
int DsGetAttribute(int process, int id, intptr_t *value);
int DsGetAttributeSize(int process, int id);

// The reader used when the VM has registered none: replies, errors and DLL
// messages go to their records, events and signals are read and dropped.
int DsReadPendingInput(void);
