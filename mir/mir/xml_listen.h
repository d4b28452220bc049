// XML log listeners: a 4GL process collects, as XML, the error messages
// that another 4GL process of the VM is shown.
//
// One listener per watched process id, in the VM-wide list
// `pRegisterListeners` (newest first). The collected messages are data
// elements "mesg(<log>.<message>)" of one detached chain in the watched
// process's XmlContext.
//
// Invariant: a listener's list is 0 or a live chain of the watched
// process's context. When that context is deleted the list is cleared
// first, and when an installer's context is deleted its listeners go, so
// no listener ever reaches nodes of an ended process.
#pragma once

#include <cstdint>

struct ProcessHeader;

struct XmlLogListener {
    int32_t watched;
    int32_t installer;
    int32_t log_number;
    int32_t message_number;
    int32_t list;
    XmlLogListener *next;
    XmlLogListener *previous;
};
extern XmlLogListener *pRegisterListeners;

void xlPutStrToLog(ProcessHeader *process, const char *text);
void xlDeinstallLogListenersInstalledBy(int32_t pid);
// The VM's runtime-log hook: a log report that asks for the hook goes to
// the current process's log listeners and is shown to it as an error.
void xl_runtime_log_hook(const char *text);
// The end of a 4GL process as the xml built-ins see it: nothing to do.
void xml_cleanProc(ProcessHeader *process);

int bx_install_log_listener(int argc);
int bx_deinstall_log_listener(int argc);
int bx_put_string_to_log(int argc);
int bx_get_log(int argc);
int bx_cleanup_log(int argc);
