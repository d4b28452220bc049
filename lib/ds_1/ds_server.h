// The display-server half of the protocol: reading the VM's requests one at
// a time, templates of attribute defaults, and writing replies, DLL
// messages, extended events, reply errors and fatal errors for a process.
//
// Invariants: the received request owns what was read for it until the next
// DsNextRequest, except values a handler took with DsReleaseAttribute; a
// template owns copies of its values and never holds more than 32.
#pragma once

#include <cstdint>

#include "lib/ds_1/ds_request.h"
#include "lib/ds_1/ds_wire.h"

void DsInitRequest(void);
int DsNextRequest(int *type, int *process, int *object);
int DsGetAttribute(int id, intptr_t *value);
int DsReleaseAttribute(int id, intptr_t *value);
int DsGetAttributeSize(int id);
int DsGetAttributeNr(int id);
int DsIsAttributeSet(int id);
void DsSetReadMask(int id);
int DsGetNumMessageFields(void);
int DsGetMessageFieldType(int index);
int DsGetMessageFieldValue(int index, intptr_t *value);
DsTdata *DsGetAttributeData(int index);
void DsSetRequestErrorCode(int code);
void DsAttributeFlags(void);

// Templates: `*slots` is a runtime-allocator array owned by the caller.
int DsGetTemplate(DsTdata **slots, int *count);
// -1 when the request carries no DsNtemplate.
int DsSetTemplate(const DsTdata *slots, int count);
int DsChangeTemplate(DsTdata **slots, int *count);
void DsFreeTemplate(DsTdata *slots, int count);

void DsSetReply(int type, int process, int object);
void DsSetDLL(int type, int process, int object);
void DsSetExtEvent(int type, int process, int object);
void DsSetAttributeData(const DsTdata *slot);
int DsSendReply(void);
int DsSendExtEvent(int flush);
int DsSendReplyError(int type, int process, int object);
int DsSendMulFatalError(int type, int process, int object);
