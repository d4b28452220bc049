// The virtual machine's side of the display link (see ds_link.h).
#include "mir/ds_link/ds_link.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "headers/ds_proto.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/log.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"

// Formats messages from the virtual machine and passes them to the user, through the display or as
// text on stderr. ds_send_message delivers the text itself, while ds_message runs a message object
// and puts the calling process to sleep until that object's process ends. Both fall back to stderr
// when the display cannot be used, and ds_send_message then writes to the log as well.
int dump_ds_message_to_stderr = 0;


namespace {

constexpr int kTextSize = 4096;

// The location appended to warnings and errors.
std::string location()
{
    // The location supplied by the VM is preferred, then the name of the running object; with
    // neither the result is empty.
    char buffer[512] = "";
    if (ds_vm_location(buffer, int(sizeof buffer))) return buffer;
    if (ds_vm_current()) std::snprintf(buffer, sizeof buffer, " (in object %s)", ds_vm_current()->object_name);
    return buffer;
}

// The text for the display: every "%" doubled, except inside four-byte
// multibyte characters (lead byte 0x9B), which are copied whole.
std::string display_text(const char *text, int kind)
{
    std::string out;
    size_t n = std::strlen(text);
    out.reserve(2 * n + 16);
    for (size_t i = 0; i < n; i++) {
        auto c = static_cast<unsigned char>(text[i]);
        // A byte inside such a character may equal "%", and doubling it would split the character.
        // With fewer than four bytes left the lead byte is copied alone, so the append stays
        // inside the text.
        if (c == 0x9B && i + 3 < n) {
            out.append(text + i, 4);
            i += 3;
            continue;
        }
        out.push_back(char(c));
        if (c == '%') out.push_back('%');
    }
    if (kind == DS_MSG_WARNING || kind == DS_MSG_ERROR) out += location();
    return out;
}

bool display_reachable()
{
    return ds_server_is_running == 1 && ds_vm_has_ui() && ds_user_pref.server_type != DS_SERVER_NONE;
}

}  // namespace

int ds_send_message(int pid, int kind, const char *format, ...)
{
    char text[kTextSize];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    if (dump_ds_message_to_stderr) {
        static const char *const heads[] = {"DS MESSAGE:     %s\n", "DS WARNING:     %s\n", "DS ERROR:       %s\n",
                                            "DS FATAL ERROR: %s\n"};
        const char *head = heads[kind >= 1 && kind <= 4 ? kind - 1 : 0];
        log_mesg(__FILE__, __LINE__, "ds_send_message", LOG_DEST_FILE | LOG_KIND_INFO, head, text);
    }
    if (display_reachable()) {
        std::string shown = display_text(text, kind);
        DsSetRequest(DsMsgSendMessage, pid, 0);
        DsSetAttribute(DsNtype, kind);
        DsSetAttribute(DsNstring, shown.c_str());
        DsSendRequest();
        ds_flush();
        // The debugger gets control just for messages of the process now running, after the text
        // has been flushed to the display.
        if ((DEBUG_LEVEL & DS_DEBUG_MESSAGES) && ds_control_to_debugger && ds_vm_current() && ds_vm_current()->pid == pid)
            ds_control_to_debugger(ds_vm_current());
        return 0;
    }
    // The output below adds its own line end, so newlines at the end of the text go first.
    size_t n = std::strlen(text);
    while (n && text[n - 1] == '\n') text[--n] = '\0';
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    int flags = LOG_DEST_FILE;
    if (kind == DS_MSG_MESSAGE) flags |= LOG_KIND_INFO;
    if (kind == DS_MSG_WARNING) flags |= LOG_KIND_WARNING;
    log_mesg(__FILE__, __LINE__, "ds_send_message", flags, "process %d: %s", pid, text);
    return 0;
}

int ds_message(const char *format, ...)
{
    char text[kTextSize];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    ProcessHeader *caller = ds_vm_current();
    const char *object = ds_vm_message_program()[0] ? ds_vm_message_program() : "oxqstpmess";
    ProcessHeader *shown = nullptr;
    if (caller && caller != ds_vm_initial() && ds_server_is_running == 1) {
        // The status bar is not shown over the message.
        const int32_t flags = caller->status_bar_flags;
        caller->status_bar_flags &= ~0x2;
        shown = ds_vm_exec_process(object, 1);
        // Put back at once, so the bit is clear just while the message process is being created.
        caller->status_bar_flags = flags;
    }
    // Reached without a display, for the initial process and when the message object did not
    // start. Past this block caller is not null, since shown is set only in the branch that tested
    // it.
    if (!shown) {
        std::fprintf(stderr, "%s%s\n", text, ds_vm_text(DS_VM_TEXT_PRESS_RETURN));
        std::fflush(stderr);
        return 0;
    }
    char *args[] = {text, const_cast<char *>(ds_vm_text(DS_VM_TEXT_PRESS_RETURN)), nullptr};
    ds_vm_gen_arg_tbl_ptr(shown, args);
    // The caller sleeps until the message process ends (its parent is told).
    caller->cpu.status = ds_vm_cpu_status();
    ds_vm_make_sleeping(caller);
    ds_vm_end_slice();
    return 1;
}
