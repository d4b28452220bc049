// The first request (InitServer), the request handler with its budget and
// the dispatcher of request types.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/user.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_setup.h"
#include "va/va/va.h"

namespace {

// Budget of one VaRequestHandler call, counted down before each request, so 256 lets at most 255
// through.
int sMaxMess = 256;

// The value of item `name` of a tagged data string ("name,length,bytes"
// items one after the other), read within the attribute's `size` bytes
// only; a copy, or null when the item is missing or does not fit.
char *copy_item(const char *data, int size, const char *name)
{
    // Walking "term,5,vt100tty,4,tty1": the comma is at 4, the length is 5, the value starts at 7
    // and the next item at 12.
    int at = 0;
    while (at < size && data[at]) {
        int comma = at;
        while (comma < size && data[comma] != ',' && data[comma]) comma++;
        if (comma >= size || data[comma] != ',') return nullptr;
        long length = 0;
        // The digit loop also stops once length exceeds size, so a long run of digits cannot
        // overflow it; the tests below then refuse the item.
        int q = comma + 1;
        while (q < size && data[q] >= '0' && data[q] <= '9' && length <= size) length = length * 10 + (data[q++] - '0');
        if (q >= size || data[q] != ',' || q == comma + 1) return nullptr;
        int value = q + 1;
        if (length > size - value) return nullptr;   // an item never reaches past the attribute
        if (std::string(data + at, size_t(comma - at)) == name) {
            std::string v(data + value, size_t(length));
            // A length may count a closing NUL, which is dropped here. strdup allocates the
            // result, so the caller owns it and releases it with free.
            if (!v.empty() && v.back() == 0) v.pop_back();
            return strdup(v.c_str());
        }
        at = value + int(length);
    }
    return nullptr;
}

}  // namespace

intptr_t va_attr(int id, intptr_t fallback)
{
    intptr_t v = 0;
    return DsGetAttribute(id, &v) ? v : fallback;
}

void VaSetMaxMess(int n)
{
    // Zero or less keeps the current budget. 1 is raised to 2, because the handler decrements
    // before it works and would return without handling a request.
    if (n > 0) sMaxMess = n < 2 ? 2 : n;
}

// Takes over the settings found in DsNdata, starts the server parts and only then builds the
// reply, since the line count is read from va_intro after VaIntro has run.
void VaInitServer(int process)
{
    intptr_t data = 0;
    int size = DsGetAttributeSize(DsNdata);
    if (DsGetAttribute(DsNdata, &data) && data && size > 0) {
        const char *block = reinterpret_cast<const char *>(data);
        if (char *v = copy_item(block, size, "term")) {
            std::free(vaServerInfo.term);
            vaServerInfo.term = v;
        }
        if (char *v = copy_item(block, size, "tty")) {
            // An empty tty item keeps the current name and frees the copy, while an empty term or
            // vse item does replace the old value.
            if (*v) {
                std::free(vaServerInfo.tty);
                vaServerInfo.tty = v;
            } else {
                std::free(v);
            }
        }
        if (char *v = copy_item(block, size, "vshell")) {
            vaServerInfo.vshell = std::atoi(v);
            std::free(v);
        }
        if (char *v = copy_item(block, size, "vse")) {
            std::free(vaServerInfo.vse);
            vaServerInfo.vse = v;
        }
    }
    va_split_terminals();
    VaIntro();
    VaSetMaxMess(vaServerInfo.max_mess);
    VaSetLockTimeout(user_info.lockdelay);
    VaSetErrorHandler(VaErrorHandler);
    VaCreateProcessEntry(process, 0);

    // Without a terminal entry the reply reports 24 lines; colours is 8 when the second foreground
    // string is set and not empty, otherwise 2.
    int lines = va_intro && va_intro->tty ? va_intro->tty->lines : 24;
    int colours = cu_td.fg_color[1] && *cu_td.fg_color[1] ? 8 : 2;
    int16_t values[8] = {80, int16_t(lines), 80, int16_t(lines), int16_t(colours), 1, 1,
                         int16_t(field_input_on())};
    // The attributes belong to the reply begun here, so they are set before DsSendReply.
    DsSetReply(DsMsgInitServer, process, 0);
    DsSetAttribute(DsNshortArray, values, 8);
    DsSetAttribute(DsNserverType, 2);
    DsSetAttribute(DsNserverVersion, get_version(8));
    DsSetAttribute(DsNflags, 0);
    DsSendReply();
    DsFlush();
}

// Only process and object are passed on; a handler fetches further request attributes itself, as
// the DsMsgSendMessage case does with va_attr.
void vaswitch(int type, int process, int object)
{
    switch (type) {
    case DsMsgInitServer: VaInitServer(process); break;
    case DsMsgCreateProcess: VaCreateProcess(process); break;
    case DsMsgCreateCWindow: VaCreateCWindow(process, object); break;
    case DsMsgChangeProcess: VaChangeProcess(process); break;
    case DsMsgChangeWindow: VaChangeWindow(process, object); break;
    case DsMsgDestroyWindow: VaDestroyWindow(process, object); break;
    case DsMsgCreateMainWindow: VaCreateMainWindow(process, object); break;
    case DsMsgDrawCPrim: VaDrawCPrim(process, object); break;
    case DsMsgDestroyProcess: VaDestroyProcess(process); break;
    case DsMsgLinkObject: VaReuseWindow(process, object); break;
    case DsMsgCloseServer: VaCloseServer(va_session_end());
    case DsMsgSetStatusField: VaSetStatusField(process, object); break;
    case DsMsgGetServer: VaGetServer(process, object); break;
    case DsMsgPrintString: VaPrintString(process, object); break;
    case DsMsgChangeCWindow: VaChangeCWindow(process, object); break;
    case DsMsgPrintPrimitive: VaPrintPrimitive(process, object); break;
    case DsMsgChangeMainWindow: VaChangeMainWindow(process, object); break;
    case DsMsgGetMainWindow: VaGetMainWindowData(process, object); break;
    case DsMsgGetCWindow: VaGetCWindowData(process, object); break;
    case DsMsgChangeServer: VaChangeServer(process, object); break;
    case DsMsgSendMessage:
        if (va_attr(DsNtype) == 4) va_fatal_message(process);
        VaErrorMessage();
        break;
    case DsMsgGetWindow: VaGetWindow(process, object); break;
    case DsMsgPrintAux: VaPrintAux(process, object); break;
    case DsMsgFieldInput: VaFieldInput(process, object); break;
    // A character server has none of the objects these ask about, but the
    // VM waits for every answer it asks for: an error reply, which the
    // asking built-in takes as "none".
    case DsMsgGetObject:
    case DsMsgQueryObject:
    case DsMsgGetSubObject:
    case DsMsgQuerySubObject:
    case DsMsgGetObjectClassList:
    case DsMsgGetObjectClass:
    case DsMsgGetSubObjectClass:
    case DsMsgGetResource:
    case DsMsgGetEventClass:
        DsSendReplyError(type, process, object);
        DsFlush();
        break;
    default: break;   // other graphical and object requests: no reply
    }
}

int VaRequestHandler(bool readable)
{
    // Returns 0 when the budget is used up, the budget left when no request is waiting and -2 when
    // none could be read. With 256 and three buffered requests the fourth pass returns 252.
    int budget = sMaxMess;
    for (bool first = true;; first = false) {
        if (--budget <= 0) return 0;
        // With readable set, an empty buffer on the first pass is no reason to stop, because
        // DsNextRequest still has to read the bytes. On later passes it means the batch is done,
        // and the replies gathered so far are flushed.
        if (readable && !DsSomeThingInStreamBuffer()) {
            if (!first) {
                DsFlush();
                return budget;
            }
        } else if (!DsSomeThingPending(0)) {
            return budget;
        }
        int type = 0, process = 0, object = 0;
        // A broken link goes to broken_connection; -2 is returned when that call comes back or
        // when the read failed with the link intact.
        if (!DsNextRequest(&type, &process, &object)) {
            if (DsLinkBroken()) broken_connection(nullptr, nullptr);
            return -2;
        }
        if (VaShowMessages) Log(0, "%-20s %4ld %4ld", DsMessageName(type), long(process), long(object));
        if (Delay > 0) sleep(unsigned(Delay));
        vaswitch(type, process, object);
    }
}
