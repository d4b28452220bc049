// A test component of the XMA bridge, built as a loadable library: started,
// it registers its vector of seven operations; each call is recorded as one
// line and answered at once through the matching sender, the way a real
// component answers later. The host program supplies the bridge (it is
// linked with its symbols exported).
#include <cstdio>
#include <string>

#include "mir/ds_link/ds_xma.h"

namespace {

std::string recorded;

void note(const char *operation, int pid, int object, int context, const char *text, const void *data, int length)
{
    char head[96];
    std::snprintf(head, sizeof head, "%s %d %d %d", operation, pid, object, context);
    recorded += head;
    if (text) recorded += std::string(" text=") + text;
    if (data && length > 0) recorded += " data=" + std::string(static_cast<const char *>(data), size_t(length));
    recorded += "\n";
}

const DsXMABridgeFunctionVector component = {
    .OpenConnection = [](int context) {
        note("OpenConnection", 0, 0, context, nullptr, nullptr, 0);
        DsXMASendOpenConnectionResult(0, context);
    },
    .CreateObject = [](int pid, int object, int context, const char *class_name) {
        note("CreateObject", pid, object, context, class_name, nullptr, 0);
        DsXMASendCreateObjectResult(pid, object, context);
    },
    .GetObjectRef = [](int pid, int object, int context) {
        note("GetObjectRef", pid, object, context, nullptr, nullptr, 0);
        DsXMASendGetObjectRefResult(pid, object, context, "ref-1", 5);
    },
    .BindToObjectRef = [](int pid, int object, int context, const void *data, int length) {
        note("BindToObjectRef", pid, object, context, nullptr, data, length);
        DsXMASendBindToObjectRefResult(pid, object, context);
    },
    .Invoke = [](int pid, int object, int context, const char *method, const void *data, int length) {
        note("Invoke", pid, object, context, method, data, length);
        // The data block lives only during this call: the answer copies it.
        DsXMASendInvokeResult(pid, object, context, data, length);
    },
    .Release = [](int pid, int object, int context) {
        note("Release", pid, object, context, nullptr, nullptr, 0);
        DsXMASendReleaseResult(pid, object, context);
    },
    .CloseConnection = [](int pid, int context) {
        note("CloseConnection", pid, 0, context, nullptr, nullptr, 0);
        DsXMASendCloseConnectionResult(pid, context);
    },
};

}  // namespace

extern "C" {

__attribute__((visibility("default"))) void xma_component_start(void)
{
    recorded.clear();
    SetDsXMABridgeFunctionVector(&component);
}

__attribute__((visibility("default"))) const char *xma_component_calls(void) { return recorded.c_str(); }
}
