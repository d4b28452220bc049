// The XMA bridge (see ds_xma.h).
#include "mir/ds_link/ds_xma.h"

#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_event.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_process.h"

// The registered copy, owned here and null while no component is registered. The DsXMA operations
// look at it on each call: a filled slot takes the request, otherwise the matching error sender
// replies.
static DsXMABridgeFunctionVector *ds_xma_vector = nullptr;

static const char DS_XMA_NOT_RUNNING[] = "DS Bridge is not running";

void SetDsXMABridgeFunctionVector(const DsXMABridgeFunctionVector *vector)
{
    // The old vector goes first, so a null argument or a failed allocation leaves none registered
    // rather than the previous one.
    ResetDsXMABridgeFunctionVector();
    if (!vector) return;
    auto *copy = static_cast<DsXMABridgeFunctionVector *>(
        mal_allocater(sizeof(DsXMABridgeFunctionVector), MAL_FLAG_OWN | MAL_FLAG_HEADER, 0));
    if (!copy) return;
    *copy = *vector;
    // Published only once it is filled, so the pointer never names an uninitialised copy.
    ds_xma_vector = copy;
}

void ResetDsXMABridgeFunctionVector(void)
{
    if (ds_xma_vector) mal_free(ds_xma_vector);
    // Cleared after the free, so a second reset frees nothing and later requests take the error
    // branch.
    ds_xma_vector = nullptr;
}

// ------------------------------------------------------------------ senders

void DsXMASendReply(int pid, int object, int context, int operation, int error, const char *text,
                    const void *data, int length)
{
    // The request is begun here, the attributes are added to it, and DsSendRequest comes last; an
    // attribute set after that call would miss this reply.
    DsSetRequest(DsMsgXmaReply, pid, object);
    // A context of 0 is left out, just as DsXMADispatchRequest reads a missing context as 0.
    if (context) DsSetAttribute(DsNcontext, context);
    // Mirrors the dispatcher, which takes a missing mode as 4. Operation 0 is therefore sent
    // explicitly, since leaving it out would read as an Invoke.
    if (operation != 4) DsSetAttribute(DsNmode, operation);
    // A reply without this attribute reports success; the Result senders all pass 0.
    if (error) DsSetAttribute(DsNerror, error);
    if (text) DsSetAttribute(DsNstring, text);
    // Both tests are needed: a non-null block with length 0 sends no data attribute at all.
    if (data && length > 0) DsSetAttribute(DsNdata, data, length);
    DsSendRequest();
}

// Object 0 is passed because a connection reply concerns no object; the close senders do the same.
void DsXMASendOpenConnectionResult(int pid, int context) { DsXMASendReply(pid, 0, context, 0, 0, nullptr, nullptr, 0); }
void DsXMASendCreateObjectResult(int pid, int object, int context)
{
    DsXMASendReply(pid, object, context, 1, 0, nullptr, nullptr, 0);
}
void DsXMASendGetObjectRefResult(int pid, int object, int context, const void *data, int length)
{
    DsXMASendReply(pid, object, context, 2, 0, nullptr, data, length);
}
void DsXMASendBindToObjectRefResult(int pid, int object, int context)
{
    DsXMASendReply(pid, object, context, 3, 0, nullptr, nullptr, 0);
}
// Operation 4 is the one for which DsXMASendReply writes no mode, so the receiver sees at most
// context and data.
void DsXMASendInvokeResult(int pid, int object, int context, const void *data, int length)
{
    DsXMASendReply(pid, object, context, 4, 0, nullptr, data, length);
}
void DsXMASendReleaseResult(int pid, int object, int context)
{
    DsXMASendReply(pid, object, context, 5, 0, nullptr, nullptr, 0);
}
void DsXMASendCloseConnectionResult(int pid, int context) { DsXMASendReply(pid, 0, context, 6, 0, nullptr, nullptr, 0); }
// Takes no pid, unlike the other error senders, and addresses the reply to pid 0, because
// DsXMAOpenConnection is given only the context.
void DsXMASendOpenConnectionError(int context, int error, const char *text)
{
    DsXMASendReply(0, 0, context, 0, error, text, nullptr, 0);
}
void DsXMASendCreateObjectError(int pid, int object, int context, int error, const char *text)
{
    DsXMASendReply(pid, object, context, 1, error, text, nullptr, 0);
}
void DsXMASendGetObjectRefError(int pid, int object, int context, int error, const char *text)
{
    DsXMASendReply(pid, object, context, 2, error, text, nullptr, 0);
}
void DsXMASendBindToObjectRefError(int pid, int object, int context, int error, const char *text)
{
    DsXMASendReply(pid, object, context, 3, error, text, nullptr, 0);
}
void DsXMASendInvokeError(int pid, int object, int context, int error, const char *text)
{
    DsXMASendReply(pid, object, context, 4, error, text, nullptr, 0);
}
void DsXMASendReleaseError(int pid, int object, int context, int error, const char *text)
{
    DsXMASendReply(pid, object, context, 5, error, text, nullptr, 0);
}
void DsXMASendCloseConnectionError(int pid, int context, int error, const char *text)
{
    DsXMASendReply(pid, 0, context, 6, error, text, nullptr, 0);
}

// ------------------------------------------------------------------ operations

void DsXMAOpenConnection(int context)
{
    // Vector and slot are tested separately, so a component may register a vector with null slots;
    // a request for such a slot gets the same error reply as with no vector.
    if (ds_xma_vector && ds_xma_vector->OpenConnection) ds_xma_vector->OpenConnection(context);
    else DsXMASendOpenConnectionError(context, 1, DS_XMA_NOT_RUNNING);
}
void DsXMACreateObject(int pid, int object, int context, const char *class_name)
{
    if (ds_xma_vector && ds_xma_vector->CreateObject) ds_xma_vector->CreateObject(pid, object, context, class_name);
    else DsXMASendCreateObjectError(pid, object, context, 1, DS_XMA_NOT_RUNNING);
}
void DsXMAGetObjectRef(int pid, int object, int context)
{
    if (ds_xma_vector && ds_xma_vector->GetObjectRef) ds_xma_vector->GetObjectRef(pid, object, context);
    else DsXMASendGetObjectRefError(pid, object, context, 1, DS_XMA_NOT_RUNNING);
}
void DsXMABindToObjectRef(int pid, int object, int context, const void *data, int length)
{
    // The error number differs by operation: open, create and get reference answer 1, bind and
    // invoke 2, release and close 3.
    if (ds_xma_vector && ds_xma_vector->BindToObjectRef)
        ds_xma_vector->BindToObjectRef(pid, object, context, data, length);
    else DsXMASendBindToObjectRefError(pid, object, context, 2, DS_XMA_NOT_RUNNING);
}
void DsXMAInvoke(int pid, int object, int context, const char *method, const void *data, int length)
{
    if (ds_xma_vector && ds_xma_vector->Invoke) ds_xma_vector->Invoke(pid, object, context, method, data, length);
    else DsXMASendInvokeError(pid, object, context, 2, DS_XMA_NOT_RUNNING);
}
void DsXMARelease(int pid, int object, int context)
{
    if (ds_xma_vector && ds_xma_vector->Release) ds_xma_vector->Release(pid, object, context);
    else DsXMASendReleaseError(pid, object, context, 3, DS_XMA_NOT_RUNNING);
}
void DsXMACloseConnection(int pid, int context)
{
    if (ds_xma_vector && ds_xma_vector->CloseConnection) ds_xma_vector->CloseConnection(pid, context);
    else DsXMASendCloseConnectionError(pid, context, 3, DS_XMA_NOT_RUNNING);
}

void DsXMADispatchRequest(DsEventElement *element)
{
    if (!element) return;
    // May be null for an event without attributes; the defaults below then make it an Invoke with
    // context 0, an empty method name and no data.
    DsEventAttr *block = element->attributes;
    const int pid = element->event.word[1];
    const int object = element->event.word[2];
    // Shared by the lookups below and read only after one succeeds, so a value left from an
    // earlier attribute is not mistaken for the next.
    intptr_t value = 0;
    int mode = block && DsGetAttrFromEventAttr(block, DsNmode, &value) ? int(value) : 4;
    // Only the seven operations exist; anything else, negative too, is dropped.
    if (mode < 0 || mode > 6) return;
    int context = block && DsGetAttrFromEventAttr(block, DsNcontext, &value) ? int(value) : 0;
    // Stays an empty string when the attribute is absent or null, so the create and invoke slots
    // get a non-null name from here.
    const char *text = "";
    if ((mode == 1 || mode == 4) && block && DsGetAttrFromEventAttr(block, DsNstring, &value) && value)
        text = reinterpret_cast<const char *>(value);
    const void *data = nullptr;
    int length = 0;
    // Only bind and invoke take data; a data attribute on another operation is ignored.
    if ((mode == 3 || mode == 4) && block && DsGetAttrFromEventAttr(block, DsNdata, &value) && value) {
        data = reinterpret_cast<const void *>(value);
        length = DsGetAttrSizeFromEventAttr(block, DsNdata);
        // A negative size becomes 0, so a slot may see a non-null data pointer with length 0.
        if (length < 0) length = 0;
    }
    // No default is needed, as the range check above has already dropped other values. Open passes
    // on neither pid nor object, and close passes no object.
    switch (mode) {
    case 0: DsXMAOpenConnection(context); break;
    case 1: DsXMACreateObject(pid, object, context, text); break;
    case 2: DsXMAGetObjectRef(pid, object, context); break;
    case 3: DsXMABindToObjectRef(pid, object, context, data, length); break;
    case 4: DsXMAInvoke(pid, object, context, text, data, length); break;
    case 5: DsXMARelease(pid, object, context); break;
    case 6: DsXMACloseConnection(pid, context); break;
    }
}
