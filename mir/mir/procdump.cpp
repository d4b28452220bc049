// The process and screen dump to the VM log (see procdump.h).
#include "mir/mir/procdump.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/ds_1/ds_list.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_mwindow.h"
#include "mir/mir/dbg_trace.h"
#include "mir/mir/dbg_value.h"
#include "mir/mir/prtable.h"
#include "mir/mir/vshell.h"

// One piece of the dump to the VM log.
static void dump_line(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void dump_line(const char *format, ...)
{
    // A piece longer than 4095 bytes is cut at that length, and its closing newline goes with the
    // rest.
    char text[4096];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // The finished text is passed through "%s", so a percent sign in a name or in screen data is
    // not read as a format a second time.
    vsh_mesg("%s", text);
}

// Longest report description the list can carry (two decimal digits).
constexpr int DUMP_REPORT_MAX = 99;
// Bytes of a report item before its description: lead, two characters,
// the 12-character code and the two-digit length.
constexpr size_t DUMP_REPORT_HEAD = 1 + 2 + 12 + 2;

// Walks the items by their own lengths: 17 bytes of head, then the description. With the digits
// "05" the next item starts 17 + 5 = 22 bytes further on. A zero byte or a '+' in the lead
// position ends the list; a malformed or cut-off item ends it too, and the lines built so far are
// kept.
std::string log_reports_text(const char *reports, size_t size)
{
    std::string out;
    size_t at = 0;
    while (reports && at < size && reports[at] != '\0' && reports[at] != '+') {
        if (size - at < DUMP_REPORT_HEAD) break;
        const char *item = reports + at;
        const char *code = item + 3;
        const char *digits = item + 15;
        if (digits[0] < '0' || digits[0] > '9' || digits[1] < '0' || digits[1] > '9') break;
        int n = (digits[0] - '0') * 10 + (digits[1] - '0');
        // The head is known to fit from the test above, so the unsigned subtraction cannot wrap.
        if (n > DUMP_REPORT_MAX || size - at - DUMP_REPORT_HEAD < size_t(n)) break;
        // The longest line takes 14 + 12 + 4 + 99 + 1 = 130 characters, so 160 leaves room for the
        // terminator.
        char line[160];
        std::snprintf(line, sizeof line, "report name 'r%12.12s' : %*.*s\n", code, n, n,
                      item + DUMP_REPORT_HEAD);
        out += line;
        at += DUMP_REPORT_HEAD + size_t(n);
    }
    return out;
}

// Bytes that no branch takes, such as 0, 13 and 155 to 159, leave nothing in the text.
std::string log_screen_text(const unsigned char *bytes, size_t size)
{
    static const char line_drawing[] = "++++....-|+";
    std::string out;
    int attribute = 0;
    for (size_t i = 0; i < size; ++i) {
        unsigned char c = bytes[i];
        if (c >= 139 && c <= 154) {
            // Only zero or non-zero matters below: 139 gives 0 and ends the highlight, 140 to 154
            // give 256 to 3840 and start it.
            attribute = (c - 139) * 256;
        } else if (c == 27) {
            // Together with the loop's own step this passes two bytes; a 27 in last place simply
            // ends the loop.
            ++i;
        } else if (c == 10) {
            // Only the last newline of a run is written: 10 10 10 65 gives one line break and then
            // "A".
            if (i + 1 >= size || (bytes[i + 1] != 10 && bytes[i + 1] != 13)) out += '\n';
        } else if (c >= 128 && c <= 138) {
            out += line_drawing[c - 128];
        } else if (c == 32 && attribute) {
            out += '#';
        } else if ((c >= 32 && c <= 127) || c >= 160) {
            out += char(c);
        }
    }
    return out;
}

// Runs `body` with `process` as the current process.
template <typename Body>
static void dump_as(ProcessHeader *process, Body body)
{
    ProcessHeader *was = proces_header;
    if (process == was || !process) {
        body();
        return;
    }
    CpuState saved = _cpu;
    // The current process's live state is in `_cpu`, so its record is brought up to date before
    // another process takes the globals.
    if (was) was->cpu = _cpu;
    proces_header = process;
    _cpu = process->cpu;
    body();
    // State that `body` changed goes back to the process it belongs to, before `_cpu` is given
    // back to the former one.
    process->cpu = _cpu;
    proces_header = was;
    _cpu = saved;
}

void log_sessie_items(ProcessHeader *p)
{
    if (!p) p = proces_header;
    if (!p) return;
    dump_line("session code : '%s' pid %d parent %d\n", p->session_code, p->pid, p->parent);
    if (p->object_name[0]) dump_line("object : '%s'\n", p->object_name);
    if (p->main_table[0]) dump_line("main table : '%.8s'\n", p->main_table);
    if (p->zoom_field[0]) dump_line("zoomed field : '%.17s'\n", p->zoom_field);
    if (p->return_zoom_field[0]) dump_line("ret zoomed field : '%.17s'\n", p->return_zoom_field);
    if (p->default_printer[0]) dump_line("default printer : '%.32s'\n", p->default_printer);
    // The record's copy of the CPU state is stale for the process that is current, so that one is
    // read from `_cpu`.
    const CpuState &cpu = p == proces_header ? _cpu : p->cpu;
    auto *list = static_cast<const OipList *>(cpu.object_list);
    if (list && list->count > 0) {
        dump_line("Objects in process:\n");
        for (int i = 0; i < list->count; ++i)
            if (list->items[i]) dump_line("\t%s\n", list->items[i]->name ? list->items[i]->name : "");
    }
    if (p->session_reports && p->session_reports[0]) {
        dump_line("reports:\n");
        // The list is a text; it is read only up to its terminator.
        std::string text = log_reports_text(p->session_reports, std::strlen(p->session_reports));
        for (size_t at = 0; at < text.size();) {
            size_t end = text.find('\n', at);
            // Every line from log_reports_text ends in a newline, so `end` is always found; each
            // line becomes its own log message.
            dump_line("%s\n", text.substr(at, end - at).c_str());
            at = end + 1;
        }
    }
}

void log_proces(ProcessHeader *p)
{
    if (!p) return;
    const uint32_t status = p == proces_header ? _cpu.status : p->cpu.status;
    const int32_t line = p == proces_header ? _cpu.line : p->cpu.line;
    dump_line("**** S T A R T  Proces Information: ****\n");
    const char *state = p->state <= PROC_TERM ? sched_state_name(p->state) : "Unknown";
    dump_line("Pid %d Parent %d Pstate %s cpu.flags %o name '%s' line %d\n", p->pid, p->parent, state,
             unsigned(status), p->session_code, int(line));
    log_sessie_items(p);
    dump_line("Tables:\n");
    char buffer[1024];
    // file_access_debug hands back the index to go on from; an index that does not advance ends
    // the loop, after its text has been logged.
    for (int index = 0;;) {
        buffer[0] = '\0';
        int next = file_access_debug(p, index, buffer);
        if (buffer[0]) dump_line("%s\n", buffer);
        if (next <= index) break;
        index = next;
    }
    dump_line("variables:\n");
    // used_vars and stacktrace_dump take no process argument, so `p` is made current around each
    // call.
    dump_as(p, [] { used_vars(3, 1); });
    dump_line("stack trace:\n");
    dump_as(p, [] { stacktrace_dump(-1, tracelevel); });
    dump_line("**** E N D  Proces Information ****\n");
}

void log_screen(void)
{
    ProcessHeader *p = proces_header;
    if (!p || !p->main_window || !p->reply_record) return;
    int rows = 0, columns = 0, flags = 0;
    if (ds_get_wait_mwindow_size(p->pid, p->main_window, &flags, &columns, &rows) != 0) return;
    // The bounds keep the buffer at no more than 1000 * 1000 bytes, which also fits the int passed
    // on below.
    if (rows <= 0 || columns <= 0 || rows > 1000 || columns > 1000) return;
    std::string data(size_t(rows) * size_t(columns), '\0');
    auto *bytes = reinterpret_cast<unsigned char *>(data.data());
    if (!ds_dump_window(p->pid, p->main_window, 0, bytes, int(data.size()), rows, columns)) return;
    std::string text = log_screen_text(bytes, data.size());
    if (!text.empty()) dump_line("%s", text.c_str());
}

static void dump_one(ProcessHeader *p, void *) { log_proces(p); }

void log_all_processes(void)
{
    dump_line("**** S T A R T  Proces list: ****\n");
    loop_proc_list(dump_one, nullptr);
    dump_line("**** E N D  Proces list ****\n");
    dump_line("**** S T A R T  Screen dump: ****\n");
    log_screen();
    dump_line("**** E N D  Screen dump ****\n");
}
