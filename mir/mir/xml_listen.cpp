// The XML log listeners and their built-ins.
//
// Messages are appended synchronously where the VM shows them. The
// listeners learn of a process's end through the object model's context
// deletion hook: the watched process's list is cleared before its nodes
// go, and the listeners an ending process installed are removed.
#include "mir/mir/xml_listen.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "lib/al_1/mal.h"
#include "lib/xml/xml_model.h"
#include "mir/ds_link/ds_link.h"
#include "mir/mir/builtin.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

// Linked both ways through next and previous. bx_install_log_listener refuses a second entry for a
// watched id that is already listed, so the first match in xl_find is the sole one.
XmlLogListener *pRegisterListeners = nullptr;

namespace {

// Applies to text that 4GL code passes to bx_put_string_to_log; xl_runtime_log_hook hands its text
// on uncut.
constexpr int XL_TEXT_MAX = 1022;

XmlLogListener *xl_find(int32_t watched)
{
    for (XmlLogListener *l = pRegisterListeners; l; l = l->next)
        if (l->watched == watched) return l;
    return nullptr;
}

XmlContext *xl_context_of(int32_t pid)
{
    ProcessHeader *p = get_process(pid);
    return p ? p->xml_context : nullptr;
}

// The collected list when it still lives in the watched process's context.
XmlNode *xl_list(const XmlLogListener *l)
{
    XmlNode *n = xml_node_of(l->list);
    XmlContext *ctx = xl_context_of(l->watched);
    return n && ctx && n->context == ctx ? n : nullptr;
}

// log_number and message_number stay as they are. With list at 0 the next message opens a new log:
// after mesg(1.3) and a cleanup comes mesg(2.1).
void xl_delete_list(XmlLogListener *l)
{
    if (XmlNode *n = xl_list(l)) xml_delete_nodes(n, nullptr);
    l->list = 0;
}

void xl_remove(XmlLogListener *l)
{
    if (l->previous) {
        l->previous->next = l->next;
    } else {
        pRegisterListeners = l->next;
    }
    if (l->next) l->next->previous = l->previous;
    xl_delete_list(l);
    mal_free(l);
}

void (*xl_previous_hook)(XmlContext *) = nullptr;

void xl_context_deleted(XmlContext *ctx)
{
    // next is read first because xl_remove frees l. The list is zeroed before the installer test:
    // when a process watches itself, xl_remove must not delete nodes of the context that is
    // already going. When just the installer ends, the list lives in the watched process's context
    // and xl_remove deletes it there.
    for (XmlLogListener *l = pRegisterListeners; l;) {
        XmlLogListener *next = l->next;
        if (XmlNode *n = xml_node_of(l->list); n && n->context == ctx) l->list = 0;
        if (xl_context_of(l->installer) == ctx) {
            l->list = xl_list(l) ? l->list : 0;
            xl_remove(l);
        }
        l = next;
    }
    if (xl_previous_hook) xl_previous_hook(ctx);
}

void xl_watch_contexts()
{
    // Without this test a second installation would save xl_context_deleted as its own
    // predecessor, and the hook would call itself without end.
    if (xml_host_hooks.context_deleting == xl_context_deleted) return;
    xl_previous_hook = xml_host_hooks.context_deleting;
    xml_host_hooks.context_deleting = xl_context_deleted;
}

int xl_long(int32_t v)
{
    vm_result_long(v);
    return BI_LONG;
}

}  // namespace

void xlPutStrToLog(ProcessHeader *process, const char *text)
{
    if (!process || !text) return;
    XmlLogListener *l = xl_find(process->pid);
    if (!l || !process->xml_context) return;
    // No live list means a new log: its number goes up and its messages count from 1. The listener
    // is allocated zeroed, so the first message is mesg(1.1). list keeps the handle of the first
    // element, and later ones are appended behind it.
    XmlNode *list = xl_list(l);
    if (!list) {
        l->list = 0;
        l->log_number++;
        l->message_number = 0;
    }
    l->message_number++;
    char name[48];
    std::snprintf(name, sizeof name, "mesg(%d.%d)", int(l->log_number), int(l->message_number));
    int32_t e = xmlNewDataElement(name, text, 0, process->xml_context);
    if (!e) return;
    if (!list) {
        l->list = e;
    } else {
        xmlMoveListAndAppend(e, e, l->list);
    }
}

void xlDeinstallLogListenersInstalledBy(int32_t pid)
{
    for (XmlLogListener *l = pRegisterListeners; l;) {
        XmlLogListener *next = l->next;
        if (l->installer == pid) xl_remove(l);
        l = next;
    }
}

void xml_cleanProc(ProcessHeader *) {}

void xl_runtime_log_hook(const char *text)
{
    // Showing the text may itself log; that report is not passed on again.
    static bool running = false;
    if (running || !text) return;
    running = true;
    xlPutStrToLog(proces_header, text);
    ds_send_message(proces_header ? proces_header->pid : 0, DS_MSG_ERROR, "%s", text);
    running = false;
}

int bx_install_log_listener(int argc)
{
    int32_t watched = argc >= 1 ? get_lval(vm_arg(1)) : 0;
    // An existing listener keeps its installer and its messages, and the caller still gets 0; -1
    // means there was no memory.
    if (xl_find(watched)) return xl_long(0);
    auto *l = static_cast<XmlLogListener *>(
        mal_allocater(sizeof(XmlLogListener), MAL_FLAG_OWN | MAL_FLAG_ZERO | MAL_FLAG_HEADER, 0));
    if (!l) return xl_long(-1);
    xl_watch_contexts();
    l->watched = watched;
    l->installer = proces_header ? proces_header->pid : 0;
    l->next = pRegisterListeners;
    if (pRegisterListeners) pRegisterListeners->previous = l;
    pRegisterListeners = l;
    return xl_long(0);
}

int bx_deinstall_log_listener(int argc)
{
    if (XmlLogListener *l = xl_find(argc >= 1 ? get_lval(vm_arg(1)) : 0)) xl_remove(l);
    return BI_NONE;
}

int bx_put_string_to_log(int argc)
{
    ProcessHeader *p = get_process(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    char *text = nullptr;
    int length = 0;
    if (!p || argc < 2 || get_sval(vm_arg(2), &text, &length, 1) < 0 || !text) return BI_NONE;
    // The text need not end in a NUL, so the scan stops at the length get_sval reported.
    size_t n = strnlen(text, size_t(length > 0 ? length : 0));
    std::string cut(text, n < size_t(XL_TEXT_MAX) ? n : size_t(XL_TEXT_MAX));
    xlPutStrToLog(p, cut.c_str());
    return BI_NONE;
}

int bx_get_log(int argc)
{
    XmlLogListener *l = xl_find(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    XmlNode *list = l ? xl_list(l) : nullptr;
    XmlContext *ctx = proces_header ? proces_header->xml_context : nullptr;
    if (!list || !ctx) return xl_long(0);
    // The caller gets a copy in its own context. The collected list stays until bx_cleanup_log or
    // the end of one of the two processes, so a second call returns the same messages again.
    return xl_long(xmlDupList(list->handle, 0, ctx));
}

int bx_cleanup_log(int argc)
{
    XmlLogListener *l = xl_find(argc >= 1 ? get_lval(vm_arg(1)) : 0);
    if (l && get_process(l->watched)) xl_delete_list(l);
    return BI_NONE;
}
