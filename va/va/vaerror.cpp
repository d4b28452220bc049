// Reports, the two message displays, operating-system signals, the
// server-level requests and the way out.
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>

#include "lib/al_1/log.h"
#include "lib/mb/zss_convert.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_init.h"
#include "va/cu_4/cu_tty.h"
#include "va/va/va.h"

// Passes va's reports to the log and to a replaceable handler, shows message text on two displays
// of its own, and acts on signals and server-level VM requests. A signal is only noted when it
// arrives; the poll loop later runs the matching stop, kill or abort function in ordinary context.
// The stop functions end in VaCloseServer, which restores the terminals before exiting, while
// VaAbort restores them itself and leaves a core image. A fatal message marks its process, and the
// last process to end decides whether the session counts as fatal.
int logcount = 0;

namespace {

// Not left null by VaSetErrorHandler, which turns a null handler into StandardError.
VaErrorHandlerFn sHandler = StandardError;

// One message display: a scrolling text window, a fixed bottom line and the number of messages
// since it was opened. A null display means the slot is closed, and the next message opens it.
struct MessageDisplay {
    CuDisplay *display = nullptr;
    CuWindow *text = nullptr, *bottom = nullptr;
    int count = 0;
};
// Slot 0 takes va's own reports through VaErrorHandler, slot 1 the messages of VaVshellMessage.
MessageDisplay sMessages[2];
// Calls of VaStopVshell so far; it is not reset, so stop signals far apart still add up.
int sStopCount = 0;
// Processes that got a fatal error, and whether the last process to end
// (or, with none ended since, the last fatal message) was one of them.
std::set<int> sFatalProcesses;
bool sFatalEnd = false;
// Set on the first pass through VaCloseServer, so that a second call during the clean-up goes
// straight to exit.
bool sExiting = false;
// Indexed by signal number, 1 to 64. The signal handler sets an entry and the loop clears it,
// hence the type that is safe to write from a handler.
volatile sig_atomic_t sPending[65];

// The prefix is a format with one %s when a function name is given, and plain text when it is
// null. An error prefix takes 7 + 25 + 3 = 35 characters for names up to 25 long, which leaves 220
// bytes of the 256 for the body; the rest is cut.
void report(const char *tag, int kind, const char *prefix, const char *function, const char *format, va_list ap)
{
    char body[256], text[256];
    vsprintf_tssmbs(body, format, sizeof body, ap);
    if (function)
        std::snprintf(text, sizeof text, prefix, function);
    else
        std::snprintf(text, sizeof text, "%s", prefix);
    size_t used = std::strlen(text);
    // The body goes in as a value, so percent signs left in it are not read as a format again.
    std::snprintf(text + used, sizeof text - used, "%s", body);
    // Counts warnings, messages and notices as well as errors; VaLogInfo gives the total at exit.
    logcount++;
    log_mesg(__FILE__, __LINE__, tag, LOG_DEST_FILE | kind, "%s", text);
    if (sHandler) sHandler(text);
}

// The buffer is used only for signals without a name here, but the result may then point into it,
// so it must live as long as the result is used.
const char *signal_name(int signal, char *buffer, size_t size)
{
    switch (signal) {
    case SIGHUP: return "SIGHUP";
    case SIGINT: return "SIGINT";
    case SIGQUIT: return "SIGQUIT";
    case SIGUSR1: return "SIGUSR1";
    case SIGUSR2: return "SIGUSR2";
    case SIGPIPE: return "SIGPIPE";
    case SIGTERM: return "SIGTERM";
    default: std::snprintf(buffer, size, "Signal %d", signal); return buffer;
    }
}

// A stop handler called for a signal ignores further deliveries of it and
// reports it.
void got_signal(int signal)
{
    // Zero or below means the stop function was called directly and not for a signal: nothing is
    // reported or ignored.
    if (signal <= 0) return;
    std::signal(signal, SIG_IGN);
    char name[32];
    VaNotice(CU_GOTSIG, signal_name(signal, name, sizeof name));
}

// The real signal handler. The flag is set before the pipe is written, so the loop finds it set
// when the byte wakes it.
void note(int signal)
{
    if (signal > 0 && signal < 65) sPending[signal] = 1;
    va_note_signal(signal);
}

void install(int signal) { std::signal(signal, note); }

// These functions report, flush and free, which a real signal handler must not do; they run from
// va_run_pending_signals instead. A signal without an entry gives null and is dropped.
void (*handler_of(int signal))(int)
{
    switch (signal) {
    case SIGHUP: return VaStopVaAndVshell;
    case SIGTERM:
    case SIGINT:
    case SIGQUIT: return VaStopVshell;
    case SIGPIPE: return VaStopVa;
    case SIGUSR1: return VaKillCurrentProcess;
    case SIGUSR2: return VaAbort;
    default: return nullptr;
    }
}

void ErrorDisplayCallback(CuDisplay *d) { VaCloseMessageHandler(d); }

}  // namespace

// ------------------------------------------------------------------ reports

void VaError(const char *function, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // A null name becomes the empty string, since report would otherwise print the prefix with its
    // %s unfilled.
    report("va error", 0, "Error [%-25s]: ", function ? function : "", format, ap);
    va_end(ap);
}

void VaWarning(const char *function, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    report("va warning", LOG_KIND_WARNING, "Warning [%-25s]: ", function ? function : "", format, ap);
    va_end(ap);
}

void VaMessage(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    report("va message", LOG_KIND_INFO, "", nullptr, format, ap);
    va_end(ap);
}

void VaNotice(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    report("va notice", LOG_KIND_INFO, "Notice: ", nullptr, format, ap);
    va_end(ap);
}

void VaSetErrorHandler(VaErrorHandlerFn handler) { sHandler = handler ? handler : StandardError; }
void VaResetErrorHandler(void) { sHandler = StandardError; }

void StandardError(const char *text)
{
    // A write may take only part of the text, so the loop goes on from where it stopped and gives
    // up on an error.
    size_t n = std::strlen(text);
    while (n > 0) {
        ssize_t w = write(2, text, n);
        if (w <= 0) break;
        text += w;
        n -= size_t(w);
    }
}

void VaErrorHandler(const char *text) { MessageHandler(0, text); }

// ------------------------------------------------------------------ message displays

void MessageHandler(int slot, const char *text)
{
    if (slot < 0 || slot > 1 || !text) return;
    MessageDisplay &m = sMessages[slot];
    if (!m.display) {
        // A local display: it belongs to no VM process.
        CuDisplay *d = open_display(nullptr, D_RAISE | D_PROGRAM);
        // The slot stays closed and this text is not shown; the next message tries to open the
        // display again.
        if (!d) return;
        set_display_callback(d, ErrorDisplayCallback);
        set_display_title(d, slot == 0 ? CU_VAMESS : CU_VSHELLMESS);
        int lines = d->tty ? d->tty->lines : 24, cols = d->tty ? d->tty->width : 80;
        // Row 0 stays free above the text. On 24 lines the text window has 22 lines, rows 1 to 22,
        // and the bottom line is row 23.
        m.text = __newwin(d, lines > 2 ? lines - 2 : 1, cols, 1, 0, 7, 0);
        m.bottom = __newwin(d, 1, cols, lines - 1, 0, 7, 0);
        if (m.text) scroll_oke(m.text, 1);
        if (m.bottom) {
            cf_on_from_to(m.bottom, 0, 0, cols - 1, 1024);
            wcenterstr(m.bottom, CU_REMOVE);
        }
        if (d->status) {
            set_status_field(d->status, 0, slot == 0 ? "va" : "vshell");
            set_status_field(d->status, 1, CU_MESSAGES);
        }
        set_status_bar(d, 1);
        m.display = d;
        m.count = 0;
    }
    if (m.text) {
        // Read as unsigned bytes, because 0x9B would compare as negative where char is signed.
        const unsigned char *s = reinterpret_cast<const unsigned char *>(text);
        while (*s) {
            if (*s == '\n') {
                waddch(m.text, '\n');
                waddch(m.text, '\r');
                s++;
            } else if (*s == 0x9B) {
                // A character led by 0x9B is four bytes, packed into one value with the first byte
                // on top: 9B 01 02 03 becomes 0x9B010203. One cut short by the end of the text
                // stops the output, so nothing past the terminator is read.
                if (!s[1] || !s[2] || !s[3]) break;
                waddch(m.text, (uint32_t(s[0]) << 24) | (uint32_t(s[1]) << 16) | (uint32_t(s[2]) << 8) | s[3]);
                s += 4;
            } else {
                waddch(m.text, *s++);
            }
        }
        int row, col;
        getlc(m.text, &row, &col);
        // Leaves the next message at the start of a line, without an empty line when the text
        // already ended in a newline.
        if (col != 0) waddstr(m.text, "\r\n");
    }
    m.count++;
    char count[16];
    std::snprintf(count, sizeof count, "%d", m.count);
    if (m.display->status) set_status_field(m.display->status, 2, count);
    put_display_on_foreground(m.display);
    if (m.text) wrefresh(m.text);
    if (m.bottom) wrefresh(m.bottom);
}

void VaCloseMessageHandler(CuDisplay *d)
{
    // A null display closes both slots, any other only the slot that shows it. Resetting the slot
    // also drops its window pointers and its count.
    for (MessageDisplay &m : sMessages) {
        if (!m.display || (d && m.display != d)) continue;
        close_display(m.display, 0);
        m = MessageDisplay{};
    }
    check_rebuild();
}

int VaIsAMessageDisplay(CuDisplay *d)
{
    // Without the test for null, a null display would match a closed slot.
    return d && (sMessages[0].display == d || sMessages[1].display == d) ? 1 : 0;
}

// Bypasses report: the text is logged and shown in slot 1, but it does not raise logcount or reach
// the installed handler.
void VaVshellMessage(const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    vsprintf_tssmbs(text, format, sizeof text, ap);
    va_end(ap);
    log_mesg(__FILE__, __LINE__, "vshell message", LOG_DEST_FILE | LOG_KIND_INFO, "%s", text);
    MessageHandler(1, text);
}

void VaLogInfo(void)
{
    if (logcount <= 0) return;
    char text[256];
    std::snprintf(text, sizeof text, CU_LOGINFO, va_progname, logcount);
    std::fprintf(stderr, "\n%s\n\n", text);
}

// ------------------------------------------------------------------ signals

void VaSetSignals(void)
{
    // Called before any handler is installed, because the handlers write to this pipe.
    va_signal_fd();
    const char *mode = std::getenv("VAMODE");
    // Any non-zero number in VAMODE makes va ignore hangup and terminate. Unset, "0" or text that
    // is no number keeps the normal handling; the signals installed below are caught either way.
    bool quiet = mode && std::atoi(mode) != 0;
    if (quiet) {
        std::signal(SIGHUP, SIG_IGN);
        std::signal(SIGTERM, SIG_IGN);
    } else {
        install(SIGHUP);
        install(SIGTERM);
    }
    for (int s : {SIGINT, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2}) install(s);
}

// The loop's half of the signal handlers: what the self-pipe announced.
void va_handle_signals(void)
{
    int fd = va_signal_fd();
    if (fd >= 0) {
        unsigned char buffer[64];
        // The pipe is emptied before the flags are looked at. In the other order, a signal
        // arriving in between would lose its wake-up byte and wait unnoticed until the next one.
        // The descriptor must be non-blocking for this loop to end.
        while (read(fd, buffer, sizeof buffer) > 0) {
        }
    }
    va_run_pending_signals();
}

void va_run_pending_signals(void)
{
    for (int s = 1; s < 65; s++) {
        if (!sPending[s]) continue;
        // Cleared before the handler runs, so a signal noted meanwhile is kept. Several deliveries
        // before this point count as one.
        sPending[s] = 0;
        if (void (*h)(int) = handler_of(s)) h(s);
    }
}

void VaStopVshell(int signal)
{
    got_signal(signal);
    // The first stop only asks the VM to end and lets va go on; the second, from whichever signal,
    // tears everything down. SIGINT followed by SIGTERM is therefore enough.
    if (++sStopCount >= 2) {
        VaDestroyAllProcessEntries();
        VaExit(1);
    }
    DsSendSignal(DsNabort, 0, 1);
    DsFlush();
    VaNotice(CU_WAITING);
    // got_signal left the signal ignored; without this a second one would never arrive to force
    // the exit.
    if (signal > 0) install(signal);
}

void VaStopVaAndVshell(int signal)
{
    got_signal(signal);
    DsSendSignal(DsNabort, 0, 0);
    // Flushed before the tables go and the program exits, as va does not wait for the VM here.
    DsFlush();
    VaDestroyAllProcessEntries();
    VaCloseServer(1);
}

void VaStopVa(int signal)
{
    // Sends the VM nothing, unlike the other stops: SIGPIPE means that a reader has already gone.
    got_signal(signal);
    VaDestroyAllProcessEntries();
    VaExit(1);
}

void VaAbort(int signal)
{
    got_signal(signal);
    // The terminal comes back before the core image is made.
    cleanup_curses();
    // With the default action back, abort ends the process with a core image. VaCloseServer is not
    // used, so no report count is printed.
    std::signal(SIGABRT, SIG_DFL);
    std::abort();
}

void VaIgnore(int signal)
{
    std::signal(signal, SIG_IGN);
    char name[32];
    VaNotice(CU_GOTSIG, signal_name(signal, name, sizeof name));
}

void VaKillCurrentProcess(int signal)
{
    got_signal(signal);
    // Asks for the end of the process whose display is current on each terminal; terminals without
    // one are passed over.
    for (CuTty *t = tty_hash_start(); t; t = tty_hash_next())
        if (CuDisplay *d = t->current_display) DsSendSignal(DsNkillProcess, d->process, 0);
    DsFlush();
    // Caught again, so the user can kill one process after another.
    if (signal > 0) install(signal);
}

void VaCloseServer(int status)
{
    if (!sExiting) {
        sExiting = true;
        // The order matters: message displays close while the terminals are still in use, the
        // handler goes back to standard error so that a late report opens no new display, and the
        // count is printed only on a restored terminal.
        VaCloseMessageHandler(nullptr);
        VaResetErrorHandler();
        cleanup_curses();
        VaLogInfo();
    }
    std::exit(status);
}

void VaExit(int status) { VaCloseServer(status); }

// ------------------------------------------------------------------ server requests

// The VM sends a message with every "%" doubled (outside four-byte
// characters), ready to be used as a format; va shows it as a value, so
// each pair becomes the one sign the user's text had.
static std::string undouble_percent(const char *text)
{
    // For example "100%% of %%d" becomes "100% of %d", and "%%%%" becomes "%%".
    std::string out;
    for (const char *p = text; *p; p++) {
        if (static_cast<unsigned char>(*p) == 0x9B) {
            // A four-byte character is copied whole.
            int n = 0;
            while (n < 4 && p[n]) out += p[n++];
            // One less than was copied, as the loop's own step adds the last. A character cut
            // short by the end of the text thus leaves p on the terminator.
            p += n - 1;
            continue;
        }
        out += *p;
        if (*p == '%' && p[1] == '%') p++;
    }
    return out;
}

void va_fatal_message(int process)
{
    sFatalProcesses.insert(process);
    sFatalEnd = true;
}

// Each end overwrites the last verdict. If process 5 had a fatal error and ends, the flag is set;
// if its parent 3 then ends normally, it is cleared and the session ends with status 0.
void va_process_ended(int process) { sFatalEnd = sFatalProcesses.erase(process) > 0; }

int va_session_end(void)
{
    if (!sFatalEnd) return 0;
    // The VM ended on a fatal error: its message stays in front until the
    // user has seen it.
    if (MessageDisplay &m = sMessages[1]; m.display && m.display->tty) {
        // Waiting needs the vshell message display still open on a terminal; without it the status
        // is 1 all the same, at once.
        put_display_on_foreground(m.display);
        if (m.text) wrefresh(m.text);
        if (m.bottom) wrefresh(m.bottom);
        va_wait_for_key(m.display->tty);
    }
    return 1;
}

void VaErrorMessage(void)
{
    int code = int(va_attr(DsNtype));
    intptr_t text = va_attr(DsNstring);
    std::string shown = undouble_percent(text ? reinterpret_cast<const char *>(text) : "");
    // Points into shown, which must stay alive until the message has been formatted.
    const char *s = shown.c_str();
    switch (code) {
    case 1: VaVshellMessage(CU_STR, s); break;
    case 2: VaVshellMessage(CU_ERRWARN, s); break;
    case 3: VaVshellMessage(CU_ERRERR, s); break;
    case 4: VaVshellMessage(CU_ERRFATAL, s); break;
    default: VaError("VaErrorMessage", CU_UNKSW, code);
    }
}

void VaChangeServer(int process, int object)
{
    int code = int(va_attr(DsNtype));
    // The reply carries object 0, and a result in DsNdisplay only for requests that have one.
    // Types 6 and 11 and unknown types send no reply.
    auto reply = [&](bool with_display, int value) {
        DsSetReply(DsMsgChangeServer, process, 0);
        if (with_display) DsSetAttribute(DsNdisplay, value);
        DsSendReply();
        DsFlush();
    };
    switch (code) {
    case 1:
        // A failure is only reported; the poll set is rebuilt and the reply still goes out.
        if (__reset_tty(VaGetInitialTty(), int(va_attr(DsNcolumns)), int(va_attr(DsNmode))) < 0)
            VaError("VaChangeServer", CU_ERRNO, errno);
        VaCreatePollSet();
        reply(false, 0);
        break;
    case 2:
        if (__set_tty(VaGetInitialTty(), int(va_attr(DsNmode))) < 0) VaError("VaChangeServer", CU_ERRNO, errno);
        VaCreatePollSet();
        last_tty_io = int64_t(DsCurrentTime());
        reply(false, 0);
        break;
    case 5: {
        intptr_t n = va_attr(DsNname);
        std::string name = n ? reinterpret_cast<const char *>(n) : "";
        std::string desc;
        // Split at the first colon only: "tty5:a:b" opens "tty5" with the description "a:b".
        if (size_t colon = name.find(':'); colon != std::string::npos) {
            desc = name.substr(colon + 1);
            name.erase(colon);
        }
        CuTty *t = name.empty() ? nullptr : open_tty(name.c_str());
        // A terminal entry that exists but could not be opened is closed again, and the VM gets 0
        // in place of an id.
        if (t && !t->opened) {
            close_tty(t);
            t = nullptr;
        }
        if (t && !desc.empty()) set_tty_desc(t, desc.c_str());
        if (t) VaCreatePollSet();
        reply(true, t ? t->id : 0);
        break;
    }
    case 6:
        if (CuTty *t = get_tty_on_id(object)) {
            close_tty(t);
            // Rebuilt at once, so that the loop does not go on polling the closed terminal.
            VaCreatePollSet();
        }
        break;
    case 7:
    case 8:
    case 9: {
        CuTty *first = get_tty_on_id(object);
        CuTty *second = get_tty_on_id(int(va_attr(DsNdisplay)));
        int failed = 0;
        // Results below 0 from the library become 1 in the reply. Type 9 needs only the first
        // terminal.
        if (code == 7 && first && second) failed = add_shadow(first, second) < 0;
        if (code == 8 && first && second) failed = link_keyboard(first, second) < 0;
        if (code == 9 && first) failed = unlink_keyboard(first) < 0;
        reply(true, failed);
        break;
    }
    case 11: {
        // The display comes from the attribute here, not from the request's object.
        CuDisplay *d = VaGetMainWindow(process, int(va_attr(DsNdisplay)), "VaChangeServer");
        if (d) set_kb_lang(d, int(va_attr(DsNkeyboardLang)));
        break;
    }
    default: VaError("VaChangeServer", CU_UNKSW, code);
    }
}

void VaGetServer(int process, int object)
{
    int code = int(va_attr(DsNtype));
    if (code == 10) {
        DsSetReply(DsMsgGetServer, process, object);
        DsSendReply();
    } else {
        // An unknown type is reported and also answered with an error reply, so the VM hears back
        // in both branches.
        VaError("VaGetServer", CU_UNKSW, code);
        DsSendReplyError(DsMsgGetServer, process, object);
    }
    DsFlush();
}

void VaPrintAux(int process, int object)
{
    CuDisplay *d = VaGetMainWindow(process, object, "VaPrintAux");
    if (!d) return;
    switch (int(va_attr(DsNtype))) {
    case 1: {
        // Only opening is answered, with the result of open_aux; failed writes and closes end as
        // warnings in va's log.
        int r = open_aux(d, process);
        DsSetReply(DsMsgPrintAux, process, object);
        DsSetAttribute(DsNtype, r);
        DsSendReply();
        DsFlush();
        break;
    }
    case 2: {
        intptr_t text = va_attr(DsNstring);
        int size = int(va_attr(DsNsize));
        int available = DsGetAttributeSize(DsNstring);
        // The size asked for is held between 0 and what the attribute carries: -5 becomes 0, and
        // 100 with 40 bytes present becomes 40.
        if (size < 0) size = 0;
        if (size > available) size = available;   // never past the text
        if (print_aux(d, process, text ? reinterpret_cast<const char *>(text) : "", size, int(va_attr(DsNmode))) < 0)
            VaWarning("VaPrintAux", "error writing aux port (pid=%ld)", long(process));
        break;
    }
    case 3:
        if (close_aux(d, process) < 0) VaWarning("VaPrintAux", "error closing aux port (pid=%ld)", long(process));
        break;
    default: break;
    }
}
