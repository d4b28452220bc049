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
//                 [-type N] [-classes FILE] [-progid TEXT] [-stats]
//                 [-fieldreturn N] [-script FILE] [-- arguments for the VM]
//
// -type N is the server type InitServer reports (default 2). -stats writes
// "requests N bytes N" to standard error at exit: the requests read and
// the bytes the VM sent. -fieldreturn N is the return value of every
// FieldInput answer (default 13, an input ended by a key; 0 ends it with
// the text, which the VM then converts and stores).
//
// -type 1 makes it a graphical peer, which InitServer reports as server
// type 3 (the graphical client the VM accepts): objects and sub-objects keep the
// attributes they are created and changed with, and Get answers the asked
// attributes from them (absent ones are left out); class information comes
// from the -classes file, whose lines are
//   class ID NAME RESOURCES ACCESS SUBCLASSES EVENTS   (lists: 1,2,3 or -)
//   subclass ID SUB NAME RESOURCES ACCESS
//   resource ID NAME TYPE
//   event ID NAME MASKNAME MASK
//
// Script lines:  at start ACTION | after N TYPE ACTION | after each TYPE ACTION
// Actions:  key PROCESS OBJECT CODE...   text PROCESS OBJECT "TEXT"
//           event TYPE PROCESS OBJECT WORD3...   signal SIGNAL PROCESS VALUE
//           replyerror   fatal PROCESS OBJECT   pause MS   drop
//           delay MS (waits before the answer of the request it follows)
//           field "TEXT" (the text of the next FieldInput answer)
//           xevent TYPE PROCESS OBJECT [ATTRIBUTE VALUE]... (an extended
//           event; VALUE a number, or a "text" for text and block attributes)
//           dll MODE "OBJECT" "CALL" (a library call for the VM's serving
//           process: DsNdllName, DsNfunctionCall and DsNmode)
// Each RecvDLL request (the outcome of a library call) is logged as
//   RecvDLL string "CALL TEXT" return "RETURN TEXT" mode STATUS
// A PROCESS or OBJECT of "-" is that of the request after which it runs.
// Exit status 0 after CloseServer, 1 otherwise.
#include <algorithm>
#include <cctype>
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
#include "lib/al_1/stream.h"
#include "lib/al_1/table.h"
#include "lib/ds_1/ds.h"
#include "lib/ds_1/ds_wire.h"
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
    int type = 2;
    const char *classes = nullptr;
    const char *progid = nullptr;
    bool stats = false;
    int field_return = 13;
    std::vector<char *> vm_args;
};

// One stored attribute of a graphical object.
struct Value {
    int type = 0;
    intptr_t number = 0;
    std::string bytes;   // text, block or array data (native element order)
    int length = 0;      // bytes of a block, elements of an array
};
typedef std::map<int, Value> Attributes;

struct ClassInfo {
    std::string name;
    std::vector<int32_t> resources, access, subclasses, events;
};
struct SubClassInfo {
    std::string name;
    std::vector<int32_t> resources, access;
};
struct ResourceInfo {
    std::string name;
    int type = 0;
};
struct EventInfo {
    std::string name, mask_name;
    int mask = 0;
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
    std::map<int, Attributes> objects;                     // by object id
    std::map<int, std::vector<int>> stacking;              // parts of a window, bottom first
    std::map<std::pair<int, int>, Attributes> sub_objects;  // by (parent, id)
    std::map<int, ClassInfo> classes;
    std::map<std::pair<int, int>, SubClassInfo> sub_classes;
    std::map<int, ResourceInfo> resources;
    std::map<int, EventInfo> events;
};

State st;

// What -stats reports: requests read and bytes received from the VM.
long stat_requests = 0;
long long stat_bytes = 0;
StreamReadFn stat_device_read = nullptr;

int stat_read(intptr_t handle, void *buffer, int count)
{
    int n = stat_device_read(handle, buffer, count);
    if (n > 0) stat_bytes += n;
    return n;
}

// Counts the bytes of the VM's stream from here on.
void stat_count_input()
{
    if (!st.opt.stats || !ds_instream || stat_device_read) return;
    stat_device_read = ds_instream->fn.read;
    ds_instream->fn.read = stat_read;
}

void stat_report()
{
    if (st.opt.stats) std::fprintf(stderr, "requests %ld bytes %lld\n", stat_requests, stat_bytes);
}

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
        else if (a == "-type") { char *v = need(); st.opt.type = v ? std::atoi(v) : 2; }
        else if (a == "-classes") st.opt.classes = need();
        else if (a == "-progid") st.opt.progid = need();
        else if (a == "-stats") st.opt.stats = true;
        else if (a == "-fieldreturn") { char *v = need(); st.opt.field_return = v ? std::atoi(v) : 13; }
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
            // "after each TYPE" runs after every request of the type (count 0).
            int when = w[1] == "each" ? 0 : std::atoi(w[1].c_str());
            if (when < 0 || (when == 0 && w[1] != "each")) {
                std::fprintf(stderr, "ds_testserver: bad script line: %s\n", line.c_str());
                return -1;
            }
            st.after[w[2]].push_back({when, {std::vector<std::string>(w.begin() + 3, w.end())}});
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

// An attribute id by name ("DsNstring") or number; -1 when unknown.
int attribute_id(const std::string &w)
{
    if (!w.empty() && (std::isdigit(static_cast<unsigned char>(w[0])) || w[0] == '-'))
        return int(std::strtol(w.c_str(), nullptr, 0));
    for (int i = 0; i < DsNumAttributes; i++)
        if (ds_attribute_types[i].name && w == ds_attribute_types[i].name) return i;
    return -1;
}

std::vector<int32_t> number_list(const std::string &w)
{
    std::vector<int32_t> out;
    if (w == "-") return out;
    size_t i = 0;
    while (i < w.size()) {
        size_t end = w.find(',', i);
        if (end == std::string::npos) end = w.size();
        out.push_back(int32_t(std::strtol(w.substr(i, end - i).c_str(), nullptr, 0)));
        i = end + 1;
    }
    return out;
}

int read_classes(const char *path)
{
    std::ifstream in(path);
    if (!in) {
        std::fprintf(stderr, "ds_testserver: cannot open classes %s\n", path);
        return -1;
    }
    std::string line;
    while (std::getline(in, line)) {
        auto w = words(line);
        if (w.empty()) continue;
        if (w[0] == "class" && w.size() == 7) {
            st.classes[std::atoi(w[1].c_str())] = {w[2], number_list(w[3]), number_list(w[4]), number_list(w[5]),
                                                   number_list(w[6])};
        } else if (w[0] == "subclass" && w.size() == 6) {
            st.sub_classes[{std::atoi(w[1].c_str()), std::atoi(w[2].c_str())}] = {w[3], number_list(w[4]),
                                                                                  number_list(w[5])};
        } else if (w[0] == "resource" && w.size() == 4) {
            st.resources[std::atoi(w[1].c_str())] = {w[2], std::atoi(w[3].c_str())};
        } else if (w[0] == "event" && w.size() == 5) {
            st.events[std::atoi(w[1].c_str())] = {w[2], w[3], int(std::strtol(w[4].c_str(), nullptr, 0))};
        } else {
            std::fprintf(stderr, "ds_testserver: bad classes line: %s\n", line.c_str());
            return -1;
        }
    }
    return 0;
}

// Sets a reply or event attribute from script words.
void set_scripted_attribute(int id, const std::string &value, std::vector<std::string> &keep)
{
    int type = DsDataTypeOfAttribute(id);
    if (type == DsTypeString) {
        keep.push_back(value);
        DsSetAttribute(id, keep.back().c_str());
    } else if (type == DsTypeBlock) {
        keep.push_back(value);
        DsSetAttribute(id, keep.back().data(), int(keep.back().size()));
    } else {
        DsSetAttribute(id, int(std::strtol(value.c_str(), nullptr, 0)));
    }
}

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
    } else if (what == "xevent" && w.size() >= 4) {
        std::vector<std::string> keep;
        keep.reserve(w.size());
        DsSetExtEvent(ds_testpeer::event_type(w[1]), arg(2, process), arg(3, object));
        for (size_t i = 4; i + 1 < w.size(); i += 2) {
            int id = attribute_id(w[i]);
            if (id > 0) set_scripted_attribute(id, w[i + 1], keep);
        }
        DsSendExtEvent(1);
    } else if (what == "dll" && w.size() >= 4) {
        DsSetDLL(0, 0, 0);
        DsSetAttribute(DsNdllName, w[2].c_str());
        DsSetAttribute(DsNfunctionCall, w[3].c_str());
        DsSetAttribute(DsNmode, number(w[1], 1));
        DsSendReply();
        DsFlush();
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
    DsSetAttribute(DsNserverType, st.opt.type == 1 ? 3 : st.opt.type);
    DsSetAttribute(DsNserverVersion, "ds_testserver " VSE_RELEASE);
    DsSetAttribute(DsNflags, 0);
    if (st.opt.progid) DsSetAttribute(DsNprogId, st.opt.progid);
    DsSendReply();
}

// ------------------------------------------------------------------ the graphical peer

// Every attribute of the request into `into` (the object's store).
void store_attributes(Attributes &into)
{
    for (int i = 0; i < DsGetNumMessageFields(); i++) {
        const DsTdata *slot = DsGetAttributeData(i);
        if (!slot || slot->id <= 0) continue;
        Value v;
        v.type = DsDataTypeOfAttribute(slot->id);
        v.length = slot->length;
        const char *data = reinterpret_cast<const char *>(slot->value);
        switch (v.type) {
        case DsTypeString: v.bytes = data ? data : ""; break;
        case DsTypeBlock: if (data && slot->length > 0) v.bytes.assign(data, size_t(slot->length)); break;
        case DsTypeShortArray:
            if (data && slot->length > 0) v.bytes.assign(data, size_t(slot->length) * 2);
            break;
        case DsTypeLongArray:
        case DsTypePointArray:
            if (data && slot->length > 0) v.bytes.assign(data, size_t(slot->length) * 4);
            break;
        default: v.number = slot->value; break;
        }
        into[slot->id] = v;
    }
}

void reply_value(int id, const Value &v)
{
    switch (v.type) {
    case DsTypeString: DsSetAttribute(id, v.bytes.c_str()); break;
    case DsTypeBlock:
    case DsTypeShortArray:
    case DsTypeLongArray:
    case DsTypePointArray: DsSetAttribute(id, v.bytes.data(), v.length); break;
    default: DsSetAttribute(id, v.number); break;
    }
}

// A Get: the asked attributes the object has, the others left out.
void answer_get(int type, int process, int object, const Attributes *store)
{
    if (!store) {
        DsSendReplyError(type, process, object);
        return;
    }
    DsSetReply(type, process, object);
    for (int i = 0; i < DsGetNumMessageFields(); i++) {
        const DsTdata *slot = DsGetAttributeData(i);
        if (!slot || slot->id <= 0 || slot->id == DsNparent) continue;
        auto it = store->find(slot->id);
        if (it != store->end()) reply_value(slot->id, it->second);
    }
    DsSendReply();
}

bool answer_class(int type, int process, int object)
{
    static std::vector<int32_t> list;
    static std::string name;
    switch (type) {
    case DsMsgGetObjectClassList: {
        list.clear();
        for (const auto &[id, info] : st.classes) list.push_back(id);
        DsSetReply(type, process, object);
        DsSetAttribute(DsNnumObjectClasses, int(list.size()));
        DsSetAttribute(DsNobjectClassList, list.data(), int(list.size()));
        DsSendReply();
        return true;
    }
    case DsMsgGetObjectClass: {
        auto it = st.classes.find(object);
        if (it == st.classes.end()) return DsSendReplyError(type, process, object), true;
        const ClassInfo &c = it->second;
        DsSetReply(type, process, object);
        DsSetAttribute(DsNobjectClassName, c.name.c_str());
        DsSetAttribute(DsNnumResources, int(c.resources.size()));
        DsSetAttribute(DsNresourceList, c.resources.data(), int(c.resources.size()));
        DsSetAttribute(DsNresourceAccessList, c.access.data(), int(c.access.size()));
        DsSetAttribute(DsNnumSubObjectClasses, int(c.subclasses.size()));
        DsSetAttribute(DsNsubObjectClassList, c.subclasses.data(), int(c.subclasses.size()));
        DsSetAttribute(DsNnumEvents, int(c.events.size()));
        DsSetAttribute(DsNeventList, c.events.data(), int(c.events.size()));
        DsSendReply();
        return true;
    }
    case DsMsgGetSubObjectClass: {
        auto it = st.sub_classes.find({object, int(attr(DsNsubObjectClass))});
        if (it == st.sub_classes.end()) return DsSendReplyError(type, process, object), true;
        const SubClassInfo &c = it->second;
        DsSetReply(type, process, object);
        DsSetAttribute(DsNsubObjectClassName, c.name.c_str());
        DsSetAttribute(DsNnumResources, int(c.resources.size()));
        DsSetAttribute(DsNresourceList, c.resources.data(), int(c.resources.size()));
        DsSetAttribute(DsNresourceAccessList, c.access.data(), int(c.access.size()));
        DsSendReply();
        return true;
    }
    case DsMsgGetResource: {
        auto it = st.resources.find(object);
        if (it == st.resources.end()) return DsSendReplyError(type, process, object), true;
        DsSetReply(type, process, object);
        DsSetAttribute(DsNresourceName, it->second.name.c_str());
        DsSetAttribute(DsNresourceType, it->second.type);
        DsSendReply();
        return true;
    }
    case DsMsgGetEventClass: {
        auto it = st.events.find(object);
        if (it == st.events.end()) return DsSendReplyError(type, process, object), true;
        DsSetReply(type, process, object);
        DsSetAttribute(DsNeventName, it->second.name.c_str());
        DsSetAttribute(DsNeventMaskName, it->second.mask_name.c_str());
        DsSetAttribute(DsNeventMask, it->second.mask);
        DsSendReply();
        return true;
    }
    default:
        return false;
    }
}

// A part's bounding box from its geometry (texts 8 x 16 per character).
struct Box {
    int x0 = 0, y0 = 0, x1 = -1, y1 = -1;
};
Box part_box(const Attributes &a)
{
    auto num = [&](int id) {
        auto it = a.find(id);
        return it == a.end() ? 0 : int(it->second.number);
    };
    Box b;
    auto points = a.find(DsNpointArray);
    if (points != a.end() && points->second.length >= 2) {
        const auto *v = reinterpret_cast<const int32_t *>(points->second.bytes.data());
        b.x0 = b.x1 = v[0];
        b.y0 = b.y1 = v[1];
        for (int i = 0; i + 1 < points->second.length; i += 2) {
            b.x0 = std::min(b.x0, int(v[i]));
            b.x1 = std::max(b.x1, int(v[i]));
            b.y0 = std::min(b.y0, int(v[i + 1]));
            b.y1 = std::max(b.y1, int(v[i + 1]));
        }
    } else if (a.count(DsNxo)) {
        b.x0 = std::min(num(DsNxo), num(DsNxn));
        b.x1 = std::max(num(DsNxo), num(DsNxn));
        b.y0 = std::min(num(DsNyo), num(DsNyn));
        b.y1 = std::max(num(DsNyo), num(DsNyn));
    } else {
        b.x0 = num(DsNx);
        b.y0 = num(DsNy);
        b.x1 = b.x0 + num(DsNwidth) - 1;
        b.y1 = b.y0 + num(DsNheight) - 1;
    }
    return b;
}

// Places a new or shifted part in its window's order.
void place_part(int window, int part, int how, int reference)
{
    auto &order = st.stacking[window];
    order.erase(std::remove(order.begin(), order.end(), part), order.end());
    if (how == 0) {
        order.insert(order.begin(), part);
    } else if (how == 2) {
        auto it = std::find(order.begin(), order.end(), reference);
        order.insert(it == order.end() ? order.end() : it + 1, part);
    } else {
        order.push_back(part);
    }
}

// Sequence queries and hit tests on a window's parts; false when the
// query is none of them.
bool answer_parts(int type, int process, int object)
{
    auto &order = st.stacking[object];
    auto at = [&](int part) { return std::find(order.begin(), order.end(), part); };
    const int sequence_ids[] = {DsNfirstSubObject, DsNlastSubObject, DsNnextSubObject, DsNprevSubObject};
    for (int id : sequence_ids) {
        if (!DsIsAttributeSet(id)) continue;
        int answer = 0;
        if (id == DsNfirstSubObject && !order.empty()) answer = order.front();
        if (id == DsNlastSubObject && !order.empty()) answer = order.back();
        if (id == DsNnextSubObject || id == DsNprevSubObject) {
            auto it = at(int(attr(DsNrefSubObject)));
            if (it != order.end()) {
                if (id == DsNnextSubObject && it + 1 != order.end()) answer = *(it + 1);
                if (id == DsNprevSubObject && it != order.begin()) answer = *(it - 1);
            }
        }
        DsSetReply(type, process, object);
        DsSetAttribute(id, answer);
        DsSendReply();
        return true;
    }
    auto hits = [&](int x0, int y0, int x1, int y1) {
        std::vector<int> out;
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            Box b = part_box(st.sub_objects[{object, *it}]);
            if (b.x0 <= x1 && x0 <= b.x1 && b.y0 <= y1 && y0 <= b.y1) out.push_back(*it);
        }
        return out;
    };
    if (DsIsAttributeSet(DsNsubObjectArray) && DsIsAttributeSet(DsNsize)) {
        static std::vector<int32_t> parts, states;
        int x = int(attr(DsNx)), y = int(attr(DsNy));
        std::vector<int> h = hits(x, y, x + int(attr(DsNwidth)) - 1, y + int(attr(DsNheight)) - 1);
        int maximum = int(attr(DsNsize));
        if (int(h.size()) > maximum) h.resize(size_t(maximum > 0 ? maximum : 0));
        parts.assign(h.begin(), h.end());
        states.assign(h.size(), 1);
        DsSetReply(type, process, object);
        DsSetAttribute(DsNsize, int(parts.size()));
        DsSetAttribute(DsNsubObjectArray, parts.data(), int(parts.size()));
        DsSetAttribute(DsNstatusArray, states.data(), int(states.size()));
        DsSendReply();
        return true;
    }
    if (DsIsAttributeSet(DsNsubObject) && DsIsAttributeSet(DsNx)) {
        int x = int(attr(DsNx)), y = int(attr(DsNy));
        std::vector<int> h = hits(x, y, x, y);
        DsSetReply(type, process, object);
        DsSetAttribute(DsNsubObject, h.empty() ? 0 : h.front());
        DsSendReply();
        return true;
    }
    return false;
}

// The graphical peer's answers; false when the type is not one of them.
bool answer_graphical(int type, int process, int object)
{
    switch (type) {
    case DsMsgGetObject:
    case DsMsgQueryObject: {
        if (type == DsMsgQueryObject && answer_parts(type, process, object)) return true;
        auto it = st.objects.find(object);
        if (type == DsMsgQueryObject && DsIsAttributeSet(DsNstring) && it != st.objects.end()) {
            // Text extents: 8 x 16 per character.
            DsSetReply(type, process, object);
            DsSetAttribute(DsNwidth, 8 * DsGetAttributeSize(DsNstring));
            DsSetAttribute(DsNheight, 16);
            DsSendReply();
            return true;
        }
        answer_get(type, process, object, it == st.objects.end() ? nullptr : &it->second);
        return true;
    }
    case DsMsgGetSubObject:
    case DsMsgQuerySubObject: {
        auto it = st.sub_objects.find({int(attr(DsNparent)), object});
        answer_get(type, process, object, it == st.sub_objects.end() ? nullptr : &it->second);
        return true;
    }
    default:
        return answer_class(type, process, object);
    }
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
    if (st.opt.type == 1 && answer_graphical(type, process, object)) return true;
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
        DsSetAttribute(DsNreturnValue, st.opt.field_return);
        DsSendReply();
        return true;
    }
    default:
        return false;
    }
}

// Keeps the model and the timers up to date with a request.
// The outcome of a library call that the VM's serving process reports.
void log_recv_dll(void)
{
    intptr_t call = 0, result = 0, mode = 0;
    DsGetAttribute(DsNstring, &call);
    DsGetAttribute(DsNreturnString, &result);
    DsGetAttribute(DsNmode, &mode);
    std::string line = std::string("RecvDLL string \"") + (call ? reinterpret_cast<const char *>(call) : "") +
                       "\" return \"" + (result ? reinterpret_cast<const char *>(result) : "") +
                       "\" mode " + std::to_string(long(int32_t(mode))) + "\n";
    log_text(line.c_str());
}

void update_model(int type, int process, int object)
{
    if (type == DsMsgRecvDLL) log_recv_dll();
    if (st.opt.type == 1) {
        switch (type) {
        case DsMsgCreateObject: st.objects[object].clear(); store_attributes(st.objects[object]); break;
        case DsMsgChangeObject:
            // Shifts of a window's parts.
            if (DsIsAttributeSet(DsNlastSubObject)) place_part(object, int(attr(DsNlastSubObject)), 1, 0);
            else if (DsIsAttributeSet(DsNfirstSubObject)) place_part(object, int(attr(DsNfirstSubObject)), 0, 0);
            else if (DsIsAttributeSet(DsNnextSubObject))
                place_part(object, int(attr(DsNnextSubObject)), 2, int(attr(DsNrefSubObject)));
            else store_attributes(st.objects[object]);
            break;
        case DsMsgDestroyObject: st.objects.erase(object); break;
        case DsMsgCreateSubObject: {
            int window = int(attr(DsNparent));
            auto &a = st.sub_objects[{window, object}];
            a.clear();
            store_attributes(a);
            if (DsIsAttributeSet(DsNsequence)) {
                place_part(window, object, int(attr(DsNsequence)), int(attr(DsNrefSubObject)));
                if (DsIsAttributeSet(DsNstring) && !DsIsAttributeSet(DsNwidth)) {
                    // A text part measures 8 x 16 per character.
                    a[DsNwidth].type = DsTypeInt;
                    a[DsNwidth].number = 8 * DsGetAttributeSize(DsNstring);
                    a[DsNheight].type = DsTypeInt;
                    a[DsNheight].number = 16;
                }
            }
            break;
        }
        case DsMsgChangeSubObject: store_attributes(st.sub_objects[{int(attr(DsNparent)), object}]); break;
        case DsMsgDestroySubObject: {
            int window = int(attr(DsNparent));
            st.sub_objects.erase({window, object});
            auto &order = st.stacking[window];
            order.erase(std::remove(order.begin(), order.end(), object), order.end());
            break;
        }
        default: break;
        }
    }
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
        if (when == n || when == 0) run_action(action, process, object);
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
    if (st.opt.classes && read_classes(st.opt.classes) < 0) return 1;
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
    stat_count_input();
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
                        stat_report();
                        return 1;
                    }
                    continue;
                }
                if (type < 0 || type >= DsNumMessageTypes) continue;
                ++stat_requests;
                update_model(type, process, object);
                bool replied = false;
                // A scripted reply error replaces the answer of this request.
                int n = st.seen[type] + 1;
                auto it = st.after.find(ds_messages[type].name);
                bool error_instead = false;
                if (it != st.after.end())
                    for (const auto &[when, action] : it->second) {
                        if (when == n && action.w[0] == "replyerror") error_instead = true;
                        // A delay holds the answer of this request back.
                        if (when == n && action.w[0] == "delay" && action.w.size() >= 2)
                            usleep(useconds_t(std::atoi(action.w[1].c_str())) * 1000);
                    }
                if (error_instead)
                    replied = (DsSendReplyError(type, process, object), true);
                else
                    replied = answer(type, process, object);
                if (replied) DsFlush();
                run_after(type, process, object);
                DsFlush();
                if (type == DsMsgCloseServer) {
                    log_text("CloseServer\n");
                    stat_report();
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
