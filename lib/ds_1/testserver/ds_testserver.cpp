// A display server for tests: the peer of the VM's display tests.
//
// It starts like the character display server (attach the VM named by DS_AS,
// or -manual for the named pipes), answers InitServer with the capabilities
// its options give, keeps a small model of windows, sizes, cursor, current
// window, main windows and their groups and answers every request that
// expects a reply from it; it serves ChangeProcess timers; a script makes it
// send keys, texts, events, signals, reply errors, fatal errors, pauses or a
// dropped link after the n-th request of a type, or at start.
//
//   ds_testserver [-manual] [-log FILE] [-lines N] [-colours] [-fieldedit]
//                 [-script FILE] [-- arguments for the VM]
//
// Script lines:  at start ACTION | after N TYPE ACTION
// Actions:  key PROCESS OBJECT CODE...   text PROCESS OBJECT "TEXT"
//           event TYPE PROCESS OBJECT WORD3...   signal SIGNAL PROCESS VALUE
//           replyerror   fatal PROCESS OBJECT   pause MS   drop
//           field "TEXT" (the text of the next FieldInput answer)
// A PROCESS or OBJECT of "-" is that of the request after which it runs.
// Exit status 0 after CloseServer, 1 otherwise.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/table.h"
#include "lib/ds_1/ds.h"
#include "lib/ds_1/testserver/ds_testwords.h"

using ds_testpeer::words;

namespace {

struct Options {
    bool manual = false;
    const char *log = nullptr;
    int lines = 24;
    bool colours = false;
    bool fieldedit = false;
    const char *script = nullptr;
    std::vector<char *> vm_args;
};

struct Window {
    int process = 0;
    int parent = 0;
    int rows = 0, columns = 0;
    int row = 0, column = 0;      // cursor
    bool main = false;
    int group = 0;
    int mode = 0, flags = 0;
};

struct Action {
    std::vector<std::string> w;
};

struct State {
    Options opt;
    FILE *log = nullptr;
    std::map<int, Window> windows;
    int current = 0;
    std::map<std::string, std::vector<std::pair<int, Action>>> after;   // type name -> (n, action)
    std::vector<Action> at_start;
    std::map<int, int> seen;   // requests read per type
    std::deque<std::string> field_texts;
};

State st;

void log_text(const char *text)
{
    if (st.log) {
        std::fputs(text, st.log);
        std::fflush(st.log);
    }
}

void log_error(int, const char *, const char *report)
{
    log_text(report);
    log_text("\n");
}

int parse_options(int argc, char **argv)
{
    st.opt.vm_args.push_back(argv[0]);
    st.opt.vm_args.push_back(const_cast<char *>("--"));
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        auto need = [&](void) -> char * { return i + 1 < argc ? argv[++i] : nullptr; };
        if (a == "-manual") st.opt.manual = true;
        else if (a == "-log") st.opt.log = need();
        else if (a == "-lines") { char *v = need(); st.opt.lines = v ? std::atoi(v) : 24; }
        else if (a == "-colours") st.opt.colours = true;
        else if (a == "-fieldedit") st.opt.fieldedit = true;
        else if (a == "-script") st.opt.script = need();
        else if (a == "--") {
            for (i++; i < argc; i++) st.opt.vm_args.push_back(argv[i]);
        } else {
            std::fprintf(stderr, "ds_testserver: unknown option %s\n", argv[i]);
            return -1;
        }
    }
    st.opt.vm_args.push_back(nullptr);
    return 0;
}

int read_script(const char *path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "ds_testserver: cannot open script %s\n", path);
        return -1;
    }
    std::string line;
    while (std::getline(in, line)) {
        auto w = words(line);
        if (w.size() >= 3 && w[0] == "at" && w[1] == "start") {
            st.at_start.push_back({std::vector<std::string>(w.begin() + 2, w.end())});
        } else if (w.size() >= 4 && w[0] == "after") {
            st.after[w[2]].push_back({std::atoi(w[1].c_str()), {std::vector<std::string>(w.begin() + 3, w.end())}});
        } else if (w.size() == 2 && w[0] == "field") {
            st.field_texts.push_back(w[1]);
        } else if (!w.empty()) {
            std::fprintf(stderr, "ds_testserver: bad script line: %s\n", line.c_str());
            return -1;
        }
    }
    return 0;
}

int number(const std::string &w, int dflt) { return w == "-" ? dflt : int(std::strtol(w.c_str(), nullptr, 0)); }

void send_key(int process, int object, int32_t key)
{
    DsEvent e = {};
    e.word[0] = DsNkeyPress;
    e.word[1] = process;
    e.word[2] = object;
    e.word[3] = key;
    DsSendEvent(&e);
}

void run_action(const Action &a, int process, int object)
{
    const auto &w = a.w;
    const std::string &what = w[0];
    auto arg = [&](size_t i, int dflt) { return i < w.size() ? number(w[i], dflt) : dflt; };
    if (what == "key") {
        for (size_t i = 3; i < w.size(); i++) send_key(arg(1, process), arg(2, object), number(w[i], 0));
    } else if (what == "text" && w.size() >= 4) {
        for (unsigned char c : w[3]) send_key(arg(1, process), arg(2, object), c);
    } else if (what == "event" && w.size() >= 4) {
        DsEvent e = {};
        e.word[0] = ds_testpeer::event_type(w[1]);
        e.word[1] = arg(2, process);
        e.word[2] = arg(3, object);
        for (size_t i = 4; i < w.size() && i - 1 < 12; i++) e.word[i - 1] = number(w[i], 0);
        DsSendEvent(&e);
    } else if (what == "signal" && w.size() >= 4) {
        DsSendSignal(ds_testpeer::signal_number(w[1]), arg(2, process), arg(3, 0));
    } else if (what == "replyerror") {
        // handled before the answer of the request it follows
    } else if (what == "fatal") {
        DsSendMulFatalError(0, arg(1, process), arg(2, object));
    } else if (what == "pause") {
        DsFlush();
        usleep(useconds_t(arg(1, 0)) * 1000);
    } else if (what == "drop") {
        DsFlush();
        log_text("link dropped\n");
        _exit(1);
    } else if (what == "field" && w.size() >= 2) {
        st.field_texts.push_back(w[1]);
    }
}

intptr_t attr(int id, intptr_t dflt = 0)
{
    intptr_t v = 0;
    return DsGetAttribute(id, &v) ? v : dflt;
}

Window *window(int object)
{
    auto it = st.windows.find(object);
    return it == st.windows.end() ? nullptr : &it->second;
}

// Logs the named items of the VM's server data that a display server reads.
void log_server_data(void)
{
    intptr_t data = 0;
    int size = DsGetAttributeSize(DsNdata);
    if (!DsGetAttribute(DsNdata, &data) || size <= 0) return;
    const char *block = reinterpret_cast<const char *>(data);
    for (const char *name : {"lang", "user", "locale"}) {
        int length = 0;
        const char *value = get_data(name, block, nullptr, &length);
        if (!value || value < block || value >= block + size) continue;
        int left = int(block + size - value);
        int n = int(strnlen(value, size_t(length < left ? length : left)));
        char line[160];
        std::snprintf(line, sizeof line, "InitServer data %s=%.*s\n", name, n, value);
        log_text(line);
    }
}

void answer_init_server(int process, int object)
{
    log_server_data();
    const int16_t caps[8] = {80, int16_t(st.opt.lines), 80, int16_t(st.opt.lines),
                             int16_t(st.opt.colours ? 8 : 2), 1, 1, int16_t(st.opt.fieldedit ? 1 : 0)};
    DsSetReply(DsMsgInitServer, process, object);
    DsSetAttribute(DsNshortArray, caps, 8);
    DsSetAttribute(DsNserverType, 2);
    DsSetAttribute(DsNserverVersion, "ds_testserver " VSE_RELEASE);
    DsSetAttribute(DsNflags, 0);
    DsSendReply();
}

// The 17 words of a window's attribute list.
void window_list(const Window &w, int32_t out[17])
{
    const int32_t words17[17] = {w.rows, w.columns, w.row, w.column, w.parent, w.group, w.mode, w.flags,
                                 w.main ? 1 : 0, w.process, 0, 0, 0, 0, 0, 0, 0};
    std::memcpy(out, words17, sizeof words17);
}

// Answers a request that expects a reply; false when the type expects none.
bool answer(int type, int process, int object)
{
    static int32_t list[17];
    static std::string dump;
    switch (type) {
    case DsMsgInitServer:
        answer_init_server(process, object);
        return true;
    case DsMsgGetServer: {
        static const int16_t caps[2] = {80, 24};
        DsSetReply(type, process, object);
        DsSetAttribute(DsNserverType, 2);
        DsSetAttribute(DsNserverVersion, "ds_testserver " VSE_RELEASE);
        DsSetAttribute(DsNshortArray, caps, 2);
        DsSendReply();
        return true;
    }
    case DsMsgGetMainWindow:
    case DsMsgGetCWindow:
    case DsMsgGetWindow: {
        int sub = int(attr(DsNtype));
        int target = int(attr(DsNobject, object));
        Window *w = window(target ? target : object);
        if (type == DsMsgGetMainWindow && sub == 21) {
            DsSetReply(type, process, object);
            DsSetAttribute(DsNobject, intptr_t(st.current));
            DsSendReply();
            return true;
        }
        if (!w) {
            DsSendReplyError(type, process, object);
            return true;
        }
        DsSetReply(type, process, object);
        if (sub == 11) {
            DsSetAttribute(DsNrow, w->row);
            DsSetAttribute(DsNcolumn, w->column);
        } else if (sub == 30 && type == DsMsgGetCWindow) {
            DsSetAttribute(DsNrows, w->rows);
            DsSetAttribute(DsNcolumns, w->columns);
        } else if (sub == 30) {
            DsSetAttribute(DsNwidth, w->columns);
            DsSetAttribute(DsNheight, w->rows);
            DsSetAttribute(DsNflags, intptr_t(attr(DsNflags)));
        } else if (sub == 39) {
            DsSetAttribute(DsNmode, w->mode);
            DsSetAttribute(DsNflags, w->flags);
        } else if (sub == 46) {
            window_list(*w, list);
            DsSetAttribute(DsNlongArray, list, 17);
        } else if (sub == 23) {
            dump.assign(size_t(w->rows) * size_t(w->columns), ' ');
            DsSetAttribute(DsNdata, dump.data(), int(dump.size()));
            DsSetAttribute(DsNrows, w->rows);
            DsSetAttribute(DsNcolumns, w->columns);
        } else {
            DsSetAttribute(DsNobject, intptr_t(target ? target : object));
        }
        DsSendReply();
        return true;
    }
    case DsMsgChangeServer: {
        // Terminal modes, a further terminal and the links of its screen
        // and keyboard are answered; the other sub-operations are not.
        static int next_terminal = 100;
        int sub = int(attr(DsNtype));
        if (sub != 1 && sub != 2 && sub != 5 && sub != 7 && sub != 8 && sub != 9) return false;
        DsSetReply(type, process, object);
        if (sub == 5) DsSetAttribute(DsNdisplay, next_terminal++);
        DsSendReply();
        return true;
    }
    case DsMsgFieldInput: {
        static std::string text;
        intptr_t initial = attr(DsNoinp);
        if (!st.field_texts.empty()) {
            text = st.field_texts.front();
            st.field_texts.pop_front();
        } else {
            text = initial ? reinterpret_cast<const char *>(initial) : "";
        }
        DsSetReply(type, process, object);
        DsSetAttribute(DsNoinp, text.c_str());
        DsSetAttribute(DsNreturnValue, 13);
        DsSendReply();
        return true;
    }
    default:
        return false;
    }
}

// Keeps the model and the timers up to date with a request.
void update_model(int type, int process, int object)
{
    switch (type) {
    case DsMsgCreateMainWindow:
    case DsMsgCreateCWindow: {
        Window w;
        w.process = process;
        w.parent = int(attr(DsNparent));
        w.rows = int(attr(DsNrows, type == DsMsgCreateMainWindow ? st.opt.lines : 0));
        w.columns = int(attr(DsNcolumns, type == DsMsgCreateMainWindow ? 80 : 0));
        w.main = type == DsMsgCreateMainWindow;
        w.group = int(attr(DsNprocessGroup));
        st.windows[object] = w;
        st.current = object;
        break;
    }
    case DsMsgChangeMainWindow:
    case DsMsgChangeWindow:
    case DsMsgChangeCWindow:
        if (Window *w = window(object)) {
            if (DsGetAttributeSize(DsNrow)) w->row = int(attr(DsNrow));
            if (DsGetAttributeSize(DsNcolumn)) w->column = int(attr(DsNcolumn));
            if (DsGetAttributeSize(DsNrows)) w->rows = int(attr(DsNrows));
            if (DsGetAttributeSize(DsNcolumns)) w->columns = int(attr(DsNcolumns));
            if (DsGetAttributeSize(DsNprocessGroup)) w->group = int(attr(DsNprocessGroup));
            if (DsGetAttributeSize(DsNmode)) w->mode = int(attr(DsNmode));
            st.current = object;
        }
        break;
    case DsMsgPrintString:
        if (Window *w = window(object)) w->column += DsGetAttributeSize(DsNstring);
        break;
    case DsMsgPrintPrimitive:
        // Printed text leaves the cursor behind it.
        if (Window *w = window(object)) w->column += DsGetAttributeSize(DsNdata);
        break;
    case DsMsgDestroyWindow:
        st.windows.erase(object);
        if (st.current == object) st.current = 0;
        break;
    case DsMsgChangeProcess: {
        // Timers: DsNtype 1 sets DsNtimerId with DsNinterval and kind DsNmode,
        // DsNtype 2 kills DsNtimerId (0: the signal timer).
        int sub = int(attr(DsNtype));
        if (sub == 1)
            DsSetTimer(process, int(attr(DsNtimerId)), int(attr(DsNinterval)), int(attr(DsNmode, 1)));
        else if (sub == 2)
            DsKillTimer(process, int(attr(DsNtimerId)));
        break;
    }
    case DsMsgDestroyProcess:
        DsDestroyProcessTimers(process);
        break;
    default:
        break;
    }
}

void run_after(int type, int process, int object)
{
    int n = ++st.seen[type];
    auto it = st.after.find(ds_messages[type].name);
    if (it == st.after.end()) return;
    for (const auto &[when, action] : it->second)
        if (when == n) run_action(action, process, object);
}

void link_broken(Stream *, void *)
{
    log_text("link broken\n");
    _exit(1);
}

}  // namespace

int main(int argc, char **argv)
{
    log_set_progname(argv[0], LOG_DEST_FILE);
    if (parse_options(argc, argv) < 0) return 1;
    if (st.opt.script && read_script(st.opt.script) < 0) return 1;
    if (st.opt.log) {
        st.log = std::fopen(st.opt.log, "w");
        if (!st.log) {
            std::fprintf(stderr, "ds_testserver: cannot open log %s\n", st.opt.log);
            return 1;
        }
        DsSetMessageHandler(log_text);
        DsSetErrorHandler(log_error);
        DsMessagePrint(1);
        DsEventPrint(1);
    }
    DsInitDefaultText();
    DsInitTimers();
    int kind = st.opt.manual ? 0 : 2;
    if (!DsConnectToVshell(int(st.opt.vm_args.size()) - 1, st.opt.vm_args.data(), nullptr, 2, kind)) {
        std::fprintf(stderr, "ds_testserver: cannot connect to the application server (error %d)\n",
                     nw_geterror());
        return 1;
    }
    if (!st.opt.manual) DsSetCommErrorHandler(link_broken);
    DsSendAck();
    for (const Action &a : st.at_start) run_action(a, 0, 0);
    DsFlush();
    for (;;) {
        DsTime alarm = DsAlarmTime();
        int timeout = -1;
        if (alarm != DS_NO_ALARM) {
            DsTime now = DsCurrentTime();
            timeout = alarm > now ? int(alarm - now) : 0;
        }
        if (DsSomeThingPending(timeout)) {
            do {
                int type, process, object;
                if (!DsNextRequest(&type, &process, &object)) {
                    if (DsLinkBroken()) {
                        log_text("link ended\n");
                        return 1;
                    }
                    continue;
                }
                if (type < 0 || type >= DsNumMessageTypes) continue;
                update_model(type, process, object);
                bool replied = false;
                // A scripted reply error replaces the answer of this request.
                int n = st.seen[type] + 1;
                auto it = st.after.find(ds_messages[type].name);
                bool error_instead = false;
                if (it != st.after.end())
                    for (const auto &[when, action] : it->second)
                        if (when == n && action.w[0] == "replyerror") error_instead = true;
                if (error_instead)
                    replied = (DsSendReplyError(type, process, object), true);
                else
                    replied = answer(type, process, object);
                if (replied) DsFlush();
                run_after(type, process, object);
                DsFlush();
                if (type == DsMsgCloseServer) {
                    log_text("CloseServer\n");
                    return 0;
                }
            } while (DsSomeThingInStreamBuffer());
        }
        if (DsAnyTimerSet() && DsAlarmTime() <= DsCurrentTime()) {
            DsProcessTimers(DsCurrentTime());
            DsFlush();
        }
    }
}
