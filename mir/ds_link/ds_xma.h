// The XMA bridge: requests of a display client for an object model outside
// the 4GL (open a connection, create objects, get and bind object
// references, invoke methods, release objects, close) arrive as extended
// events of type 36 and are handed to the component that has registered a
// vector of seven operations; it answers later with XmaReply requests
// through the senders below. Without a registered vector every request is
// answered at once with an error reply.
//
// Invariants: at most one vector is registered (a copy of its own); the
// data block handed to a slot lives only during the slot's call; an
// operation number outside 0..6 is dropped without a reply.
#pragma once

#include <cstdint>

struct DsEventElement;

struct DsXMABridgeFunctionVector {
    void (*OpenConnection)(int context);
    void (*CreateObject)(int pid, int object, int context, const char *class_name);
    void (*GetObjectRef)(int pid, int object, int context);
    void (*BindToObjectRef)(int pid, int object, int context, const void *data, int length);
    void (*Invoke)(int pid, int object, int context, const char *method, const void *data, int length);
    void (*Release)(int pid, int object, int context);
    void (*CloseConnection)(int pid, int context);
};

void SetDsXMABridgeFunctionVector(const DsXMABridgeFunctionVector *vector);
void ResetDsXMABridgeFunctionVector(void);
// Reads operation and arguments of an xmaRequestEvent and calls the slot or
// answers the error reply; the caller frees the element afterwards.
void DsXMADispatchRequest(DsEventElement *element);

void DsXMAOpenConnection(int context);
void DsXMACreateObject(int pid, int object, int context, const char *class_name);
void DsXMAGetObjectRef(int pid, int object, int context);
void DsXMABindToObjectRef(int pid, int object, int context, const void *data, int length);
void DsXMAInvoke(int pid, int object, int context, const char *method, const void *data, int length);
void DsXMARelease(int pid, int object, int context);
void DsXMACloseConnection(int pid, int context);

// One XmaReply: context, error, text and data only when nonzero; DsNmode
// unless the operation is Invoke (4). The senders do not flush.
void DsXMASendReply(int pid, int object, int context, int operation, int error, const char *text,
                    const void *data, int length);
void DsXMASendOpenConnectionResult(int pid, int context);
void DsXMASendCreateObjectResult(int pid, int object, int context);
void DsXMASendGetObjectRefResult(int pid, int object, int context, const void *data, int length);
void DsXMASendBindToObjectRefResult(int pid, int object, int context);
void DsXMASendInvokeResult(int pid, int object, int context, const void *data, int length);
void DsXMASendReleaseResult(int pid, int object, int context);
void DsXMASendCloseConnectionResult(int pid, int context);
void DsXMASendOpenConnectionError(int context, int error, const char *text);
void DsXMASendCreateObjectError(int pid, int object, int context, int error, const char *text);
void DsXMASendGetObjectRefError(int pid, int object, int context, int error, const char *text);
void DsXMASendBindToObjectRefError(int pid, int object, int context, int error, const char *text);
void DsXMASendInvokeError(int pid, int object, int context, int error, const char *text);
void DsXMASendReleaseError(int pid, int object, int context, int error, const char *text);
void DsXMASendCloseConnectionError(int pid, int context, int error, const char *text);
