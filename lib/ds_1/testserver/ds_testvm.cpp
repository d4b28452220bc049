// The VM side of the display protocol for tests: connects as the VM does
// (started through the IPC layer, or -manual over the named pipes, or kind
// 4 without display), then runs a command file and writes what it reads.
//
//   ds_testvm [-manual | -nodisplay] [-server TYPE] [-unicode] -run FILE -out FILE
//
// Commands:  ack | nack "TEXT" | request TYPE PROCESS OBJECT [NAME=VALUE...]
//            flush | wait PROCESS | read N | sync MS | pending MS | close
// Values: numbers for integers, texts as they are, arrays as 1,2,3.
// Output lines: reply, replyerror, fatal, dll, event, extevent, signal, sync.
// Exit status 0 when every command ran, 1 after a refusal, 2 without a
// connection, 3 when a wait timed out or the link ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lib/ds_1/ds.h"
#include "lib/ds_1/testserver/ds_testwords.h"

using namespace ds_testpeer;

namespace {

// Stays stdout unless main opens the -out file, which it does before connecting, so that even a
// failed connection is recorded there.
FILE *out = stdout;

// The reply records of the processes this peer speaks for, freed at exit.
struct Replies {
    std::map<int, std::unique_ptr<DsReply>> by_process;
    ~Replies()
    {
        // The slots are cleaned while their DsReply still exists; the map frees the records
        // themselves only after this body has run.
        for (auto &[process, reply] : by_process) DsCleanMessage(reply->slots);
    }
};
Replies replies;

// Returns the record of a process, made on first use, so the result is never null. The pointer
// stays valid while the map grows, since each record has its own heap block. main also registers
// this function as the library's reply lookup.
DsReply *reply_of(int process)
{
    auto &r = replies.by_process[process];
    if (!r) r = std::make_unique<DsReply>();
    return r.get();
}

void print_slots(const DsTdata *slots, int count)
{
    for (int i = 0; i < count; i++)
        std::fprintf(out, " %s=%s", ds_attribute_types[slots[i].id].name, value_text(slots[i]).c_str());
    std::fprintf(out, "\n");
}

// Reads one message and writes it; the class, or 0 at the end of the link.
int read_one(int *process_out)
{
    if (!DsReadMessageNumber()) return 0;
    int cls = DsReadMessageClass();
    int process = 0;
    switch (cls) {
    case DsClassReply: {
        process = DsReadReply();
        // The same lookup serves the library and this line, so this is the record for the process
        // just read. Its slots are not cleaned here; they stay with the record until exit.
        DsReply *r = reply_of(process);
        std::fprintf(out, "reply %s %d %d", DsMessageName(r->type), process, r->object);
        print_slots(r->slots, r->count);
        break;
    }
    case DsClassReplyError:
        process = DsReadReplyError();
        std::fprintf(out, "replyerror %s %d\n", DsMessageName(reply_of(process)->type), process);
        break;
    case DsClassFatalError:
        process = DsReadMulFatalError();
        std::fprintf(out, "fatal %d\n", process);
        break;
    case DsClassDLL: {
        char call[512] = "";
        int mode = DsReadDLL(call, int(sizeof call));
        std::fprintf(out, "dll mode %d \"%s\"\n", mode, call);
        break;
    }
    case DsClassEvent: {
        DsEvent e;
        if (!DsReadEvent(&e)) return 0;
        std::fprintf(out, "event %s", DsEventTypeName(e.word[0]));
        // word[0] is the type, printed by name above; the other eleven words follow as plain
        // numbers.
        for (int i = 1; i < 12; i++) std::fprintf(out, " %d", e.word[i]);
        std::fprintf(out, "\n");
        break;
    }
    case DsClassExtEvent: {
        static DsEventAttr block;
        DsEvent e = {};
        if (!DsReadExtEvent(&e, &block)) return 0;
        std::fprintf(out, "extevent %s %d %d", DsEventTypeName(e.word[0]), e.word[1], e.word[2]);
        print_slots(block.slots, block.count);
        // The block is static and outlives the call, so its slots are cleaned once they are
        // printed.
        DsCleanMessage(block.slots);
        break;
    }
    case DsClassSignal: {
        int s, p, v;
        if (!DsReadSignal(&s, &p, &v)) return 0;
        std::fprintf(out, "signal %s %d %d\n", DsSignalName(s), p, v);
        break;
    }
    case DsClassSync:
        std::fprintf(out, "sync\n");
        break;
    // The body of an unknown class is not read, so the position of the next message is unknown.
    // Returning 0 makes the callers stop as they do at the end of the link.
    default:
        std::fprintf(out, "class %d\n", cls);
        return 0;
    }
    std::fflush(out);
    // Classes that carry no process report 0 here, so a caller must look at the class before it
    // compares the process.
    if (process_out) *process_out = process;
    // A link that broke during the read yields 0 although the message has already been printed.
    return DsLinkBroken() ? 0 : cls;
}

// Prints every message that arrives until a reply or reply error for the process has been read.
// The timeout of 10000 ms starts afresh with each message, so steady traffic for other processes
// can make the whole wait longer.
bool wait_for(int process)
{
    for (;;) {
        if (!DsSomeThingPending(10000)) {
            std::fprintf(out, "timeout\n");
            return false;
        }
        int p = -1;
        int cls = read_one(&p);
        if (cls == 0) return false;
        // The class test matters for process 0: without it "wait 0" would end at the first event,
        // which also reports process 0.
        if ((cls == DsClassReply || cls == DsClassReplyError) && p == process) return true;
    }
}

// Values live until the request is written.
std::vector<std::string> texts;
std::vector<std::vector<int16_t>> shorts;
std::vector<std::vector<int32_t>> longs;

// Takes one NAME=VALUE word and sets it on the request begun by DsSetRequest. A word without an
// equals sign is ignored. The data type of the attribute, not the look of the value, decides how
// the text is converted.
void add_attribute(const std::string &word)
{
    size_t eq = word.find('=');
    if (eq == std::string::npos) return;
    int id = attribute_id(word.substr(0, eq));
    std::string value = word.substr(eq + 1);
    switch (DsDataTypeOfAttribute(id)) {
    case DsTypeInt:
    case DsTypeLong:
        // Base 0 accepts C notation: 0x10 gives 16 and 010 gives 8.
        DsSetAttribute(id, intptr_t(std::strtol(value.c_str(), nullptr, 0)));
        break;
    case DsTypeString:
        texts.push_back(value);
        DsSetAttribute(id, texts.back().c_str());
        break;
    case DsTypeBlock:
        texts.push_back(value);
        // A block is passed with its length, because it may hold zero bytes, which words() makes
        // from \0.
        DsSetAttribute(id, texts.back().data(), int(texts.back().size()));
        break;
    case DsTypeShortArray:
    case DsTypeLongArray:
    case DsTypePointArray: {
        std::vector<int32_t> v;
        // For "1,2,3" each round reads a number and steps over the comma, and the loop ends at the
        // terminating zero. Text that is no number adds a 0 and ends the list, so "1,x" gives 1,0.
        for (const char *p = value.c_str(); *p;) {
            char *end;
            v.push_back(int32_t(std::strtol(p, &end, 0)));
            p = *end == ',' ? end + 1 : end;
            if (end == p && *p) break;
        }
        if (DsDataTypeOfAttribute(id) == DsTypeShortArray) {
            shorts.emplace_back(v.begin(), v.end());
            DsSetAttribute(id, shorts.back().data(), int(shorts.back().size()));
        } else {
            longs.push_back(v);
            DsSetAttribute(id, longs.back().data(), int(longs.back().size()));
        }
        break;
    }
    default:
        break;
    }
}

// Runs one command. The caller passes at least one word. A result other than 0 ends the script and
// becomes the exit status of the program.
int run(const std::vector<std::string> &w)
{
    const std::string &c = w[0];
    if (c == "ack") {
        ds_send_ack();
        char text[DS_ACK_VM_SIZE];
        int rc = DsRecAckN(text, int(sizeof text));
        std::fprintf(out, "server ack %s %d\n", text, rc);
        return rc == 0 ? 0 : 3;
    }
    if (c == "nack") {
        int first = ds_send_nack("%s", w.size() > 1 ? w[1].c_str() : "");
        // The second call shows what the library answers to a repeated refusal; both results go
        // into the output line.
        int second = DsSendNAck("again");
        char text[DS_ACK_VM_SIZE];
        int rc = DsRecAckN(text, int(sizeof text));
        std::fprintf(out, "nack %d %d server ack %s %d\n", first, second, text, rc);
        return 1;
    }
    if (c == "request" && w.size() >= 4) {
        texts.clear();
        shorts.clear();
        longs.clear();
        // Each word adds at most one value, so this capacity is enough and the vectors never
        // reallocate. That matters for texts: a short string keeps its characters inside the
        // string object, and moving it would invalidate the pointer already given to
        // DsSetAttribute.
        texts.reserve(w.size());
        shorts.reserve(w.size());
        longs.reserve(w.size());
        DsSetRequest(message_type(w[1]), std::atoi(w[2].c_str()), std::atoi(w[3].c_str()));
        for (size_t i = 4; i < w.size(); i++) add_attribute(w[i]);
        DsSendRequest();
        return 0;
    }
    if (c == "flush") {
        DsFlush();
        return 0;
    }
    if (c == "wait" && w.size() >= 2) {
        // Requests still buffered must go out first, or the wait could be for a reply to something
        // the server has not received.
        DsFlush();
        return wait_for(std::atoi(w[1].c_str())) ? 0 : 3;
    }
    if (c == "read" && w.size() >= 2) {
        for (int n = std::atoi(w[1].c_str()); n > 0; n--) {
            if (!DsSomeThingPending(10000)) {
                std::fprintf(out, "timeout\n");
                return 3;
            }
            if (!read_one(nullptr)) return 3;
        }
        return 0;
    }
    if (c == "sync") {
        // The sync runs before this line is formatted, so messages read while it waits appear
        // above its result.
        std::fprintf(out, "sync result %d\n", DsSendSync(w.size() > 1 ? std::atoi(w[1].c_str()) : -1));
        return 0;
    }
    if (c == "pending") {
        std::fprintf(out, "pending %d\n", DsSomeThingPending(w.size() > 1 ? std::atoi(w[1].c_str()) : 0));
        return 0;
    }
    if (c == "close") {
        DsFlush();
        DsCloseUiConnections();
        return 0;
    }
    // Known commands with too few words also end here, such as "wait" without a process.
    std::fprintf(out, "unknown command %s\n", c.c_str());
    return 3;
}

}  // namespace

int main(int argc, char **argv)
{
    int kind = 2, server_type = 2, unicode = 0;
    const char *script = nullptr, *out_path = nullptr;
    int own_argc = argc, skipped = 0;
    char **own = argv;
    bool manual = false, nodisplay = false;
    // The kind must be known before the other options are parsed, because it decides whether the
    // argument list is stripped first. With both options given, -nodisplay wins.
    for (int i = 1; i < argc; i++) {
        if (!std::strcmp(argv[i], "-manual")) manual = true;
        if (!std::strcmp(argv[i], "-nodisplay")) nodisplay = true;
    }
    if (manual) kind = 0;
    if (nodisplay) {
        kind = 4;
        server_type = 5;
    }
    if (kind == 2) own = strip_ipc_digits(argc, argv, &own_argc, &skipped);
    // Parses the stripped list, while DsConnectDs below still gets the full one. A -server option
    // overrides the type 5 set by -nodisplay.
    for (int i = 1; i < own_argc; i++) {
        std::string a = own[i];
        if (a == "-server" && i + 1 < own_argc) server_type = std::atoi(own[++i]);
        else if (a == "-unicode") unicode = 1;
        else if (a == "-run" && i + 1 < own_argc) script = own[++i];
        else if (a == "-out" && i + 1 < own_argc) out_path = own[++i];
    }
    if (out_path && !(out = std::fopen(out_path, "w"))) return 2;
    // Both callbacks are installed before connecting, so they are in place for whatever is read
    // first.
    DsSetReplyLookup(reply_of);
    // A sync's wait prints what it reads like every other read.
    DsSetInputReader([] { return read_one(nullptr); });
    if (!DsConnectDs(argc, argv, nullptr, server_type, kind, nullptr, unicode, nullptr)) {
        std::fprintf(out, "no connection\n");
        return 2;
    }
    std::fprintf(out, "connected\n");
    std::fflush(out);
    if (!script) return 0;
    std::ifstream in(script);
    std::string line;
    while (std::getline(in, line)) {
        auto w = words(line);
        if (w.empty()) continue;
        int rc = run(w);
        std::fflush(out);
        if (rc) return rc;
    }
    return 0;
}
