// The shell-command client (see bi_runprog.h): the connection records of
// the servers, the request and reply exchange, the exit-status road back to
// a sleeping process or into a process event, the in-VM compressor and the
// end of every connection at VM exit.
//
// Requests are written field by field: texts with their zero byte, 32-bit
// integers most significant byte first. Log lines go to the runtime logger
// under the keywords "cmdserver", "sh_fun" and "HandleRunProg".
#include "mir/mir/bi_runprog.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/compress.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipc_transport.h"
#include "lib/nw_1/ipcwait.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/bi_event.h"
#include "mir/mir/bi_sio.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"

namespace {

constexpr int kLong = 1, kNone = 5;
constexpr int kProgramMax = 254;
constexpr int kArgumentsMax = 4094;
constexpr int kFileMax = 1023;   // the server's own limit for a file name
constexpr int kMessageMax = 256;
constexpr int kWordsMax = 63;
constexpr int kDsNprocessEvent = 19;
constexpr int kVornOption = 64;

// The code that starts every reply of a server (its fields follow it).
enum ShellServerReply : int32_t { SH_STARTED = 0, SH_ERROR = 1, SH_EXITSTATUS = 2 };

ShellServerConnection sLocalSsrv;
// Records of other hosts by host name; made on first use, kept to the end.
std::map<std::string, ShellServerConnection> *sSsrvHash = nullptr;

struct EventPid {
    int32_t pid;
    int32_t run_id;
};
EventPid sEventPids[SH_EVENT_PIDS];
int32_t sRunProgPid = 0;
// Exit statuses that reached a waiting process, by its id: a process woken
// for another reason (a child's end) goes back to sleep until its own comes.
std::map<int32_t, int32_t> sArrived;
// Exit statuses the servers still owe (waiting runs and event-mode runs).
int sPendingExits = 0;
// The runs each server owes an exit status, by their client ids (a process
// id for a waiting run, minus the pair index for an event run).
std::map<const ShellServerConnection *, std::vector<int32_t>> sOwed;

bool sNamesRead = false;
std::string sServerName;
bool sShDebug = false;

int result_long(int32_t value)
{
    vm_result_long(value);
    return kLong;
}

const char *host_of(const ShellServerConnection *r) { return r->host; }

// ------------------------------------------------------------ wire

void w_text(Stream *s, const char *text) { swrite_blok(text, int(std::strlen(text)) + 1, s); }

bool stream_dead(const Stream *s) { return !s || (s->flags & (STREAM_EOF | STREAM_ERROR)); }

void deliver_exit_status(ShellServerConnection *r, int32_t id, int32_t status);

void SsrvForget(ShellServerConnection *r)
{
    r->connected = 0;
    r->input = r->output = nullptr;
}

void forget_owed(const ShellServerConnection *r, int32_t id)
{
    auto owed = sOwed.find(r);
    if (owed == sOwed.end()) return;
    for (auto it = owed->second.begin(); it != owed->second.end(); ++it)
        if (*it == id) {
            owed->second.erase(it);
            return;
        }
}

void ProcessExitStatus(ShellServerConnection *r)
{
    const int32_t id = r_long(r->input);
    int32_t status = r_long(r->input);
    if (status == 255) status = -1;
    forget_owed(r, id);
    deliver_exit_status(r, id, status);
}

// Hands an exit status to the run of that client id: an event to an event
// run, the status to a waiting process.
void deliver_exit_status(ShellServerConnection *r, int32_t id, int32_t status)
{
    if (id < 0) {
        const int32_t index = -int64_t(id) < SH_EVENT_PIDS ? -id : 0;
        if (index <= 0 || sEventPids[index].pid == 0) {
            log_mesg(__FILE__, __LINE__, "cmdserver", LOG_DEST_FILE,
                     "Shell server on '%s': Protocol violation - exit status for unknown run (client id %d)\n",
                     host_of(r), id);
            return;
        }
        EventPid pair = sEventPids[index];
        sEventPids[index] = EventPid{0, 0};
        if (sPendingExits > 0) sPendingExits--;
        int32_t record[12] = {kDsNprocessEvent, 3, pair.run_id, status};
        int32_t event[12] = {};
        evt_put_event(record, event);
        event[1] = pair.pid;
        ds_send_event(event);
        return;
    }
    if (sPendingExits > 0) sPendingExits--;
    ProcessHeader *p = get_process(id);
    if (!p && id == 0) p = INIT_PROCES;
    const uint32_t st = p ? (p == proces_header ? _cpu.status : p->cpu.status) : 0;
    if (!p || !(st & CPU_WAIT_PROGRAM)) {
        log_mesg(__FILE__, __LINE__, "cmdserver", LOG_DEST_FILE,
                 "Shell server '%s': Can't find associated vshell process - pid = %d\n", host_of(r), id);
        return;
    }
    p->external_status = status;
    sArrived[id] = status;
    if (p->state == PROC_SLEEP) make_running(p);
}

// The connection to a server broke (the IPC layer calls this before its
// policy for a broken client connection, which would end the VM): the
// connection is made one whose reads and writes just fail, and the record
// is marked, to be dropped where the failure is seen.
void ssrv_broken(Stream *, void *argument)
{
    auto *r = static_cast<ShellServerConnection *>(argument);
    if (IpcConnection *c = r->input ? ipc_connection_of(r->input) : nullptr) c->flags &= ~IPC_CLIENT;
    r->broken = 1;
}

// Drops a broken server: what it owed ends with -1, its program is reaped,
// its streams closed; the next request attaches a new server.
void ssrv_drop(ShellServerConnection *r)
{
    if (!r->broken || !r->connected) return;
    log_mesg(__FILE__, __LINE__, "cmdserver", LOG_DEST_FILE, "Shell server on '%s': connection lost\n", host_of(r));
    IpcDelInputStream(r->input);
    const int peer = ipc_client_pid(r->input);
    Stream *in = r->input, *out = r->output;
    SsrvForget(r);
    r->broken = 0;
    sclose(out);
    sclose(in);
    if (peer > 0) waitpid(peer, nullptr, WNOHANG);
    std::vector<int32_t> owed;
    if (auto it = sOwed.find(r); it != sOwed.end()) {
        owed.swap(it->second);
        sOwed.erase(it);
    }
    for (int32_t id : owed) deliver_exit_status(r, id, -1);
}

void ShServerCallBack(Stream *stream, void *argument)
{
    auto *r = static_cast<ShellServerConnection *>(argument);
    const int32_t code = r_long(stream);
    if (stream_dead(stream)) {
        ssrv_drop(r);
        return;
    }
    if (code == SH_EXITSTATUS) {
        ProcessExitStatus(r);
        return;
    }
    log_mesg(__FILE__, __LINE__, "cmdserver", LOG_DEST_FILE,
             "Shell server on '%s': Protocol violation - SH_EXITSTATUS (%d) expected, %d received\n", host_of(r),
             int(SH_EXITSTATUS), code);
}


int SendShellCommand(ShellServerConnection *r, const char *command, const char *arguments, int blocking,
                     int client_id, const char *in, const char *out, const char *err)
{
    w_text(r->output, command);
    w_text(r->output, arguments);
    w_long(r->output, client_id);
    w_long(r->output, blocking);
    w_text(r->output, in);
    w_text(r->output, out);
    w_text(r->output, err);
    sflush(r->output);
    for (;;) {
        const int32_t code = r_long(r->input);
        if (stream_dead(r->input) || r->broken) {   // no server answers any more
            ssrv_drop(r);
            return -1;
        }
        if (code == SH_STARTED) return 0;
        if (code == SH_ERROR) {
            const int32_t error = r_long(r->input);
            char message[kMessageMax];
            r_string_n(r->input, message, sizeof message);
            log_mesg(__FILE__, __LINE__, "cmdserver", LOG_DEST_FILE, "Shell server on '%s': %s (error %d)\n",
                     host_of(r), message, error);
            return -1;
        }
        if (code == SH_EXITSTATUS) ProcessExitStatus(r);
    }
}

void SsrvReadNames()
{
    if (sNamesRead) return;
    sNamesRead = true;
    const char *name = getenv("CMDSERVER");
    sServerName = name && *name ? name : "cmdserver";
    sShDebug = getenv("SH_DEBUG") != nullptr;
}

// Reads the greeting: at most its 16 bytes, so that a wrong server can
// neither overrun the buffer nor hold the VM beyond them.
bool SsrvGreeted(Stream *in)
{
    static const char greeting[] = "cmdserver ready";   // 15 letters and the zero byte
    char got[sizeof greeting] = {};
    for (size_t i = 0; i < sizeof greeting; i++) {
        int c = sgetc(in);
        if (c < 0) return false;
        got[i] = char(c);
        if (c == 0) break;
    }
    return std::memcmp(got, greeting, sizeof greeting) == 0;
}

int SsrvConnect(ShellServerConnection *r)
{
    SsrvReadNames();
    std::vector<std::string> extra;
    if (sShDebug) extra.push_back("-debug");
    if (const char *group = getenv("VORN_SCM_GRP")) {
        extra.push_back("-set");
        extra.push_back(std::string("VORN_SCM_GRP=") + group);
    }
    std::vector<char *> args;
    for (std::string &a : extra) args.push_back(a.data());
    args.push_back(nullptr);
    char name[512];
    if (r->host[0]) std::snprintf(name, sizeof name, "%s%c%s", r->host, '!', sServerName.c_str());
    else std::snprintf(name, sizeof name, "%s", sServerName.c_str());
    Stream *streams[2] = {nullptr, nullptr};
    if (attach_process(name, streams, 2, int(extra.size()), args.data()) < 0 || !streams[0] || !streams[1]) {
        log_mesg(__FILE__, __LINE__, "cmdserver", LOG_DEST_FILE, "Failed to connect to '%s'\n", name);
        SsrvForget(r);
        return -1;
    }
    if (!SsrvGreeted(streams[0])) {
        sclose(streams[1]);
        sclose(streams[0]);
        SsrvForget(r);
        return -1;
    }
    r->input = streams[0];
    r->output = streams[1];
    r->broken = 0;
    IpcSetOnTermination(r->input, ssrv_broken, r);
    IpcAddInputStream(r->input, ShServerCallBack, r);
    r->connected = 1;
    return 0;
}

ShellServerConnection *SsrvLookup(const char *host)
{
    if (!sSsrvHash) sSsrvHash = new std::map<std::string, ShellServerConnection>;
    auto [it, fresh] = sSsrvHash->try_emplace(host);
    if (fresh) {
        it->second = ShellServerConnection{};
        std::snprintf(it->second.host, sizeof it->second.host, "%s", host);
    }
    return &it->second;
}

void SsrvDisconnect(ShellServerConnection *r)
{
    if (!r->connected) return;
    IpcDelInputStream(r->input);
    SendShellCommand(r, "QUIT", "", 0, 0, "", "", "");
    if (!r->connected) return;   // it broke on the way: dropped already
    sclose(r->output);
    sclose(r->input);
    SsrvForget(r);
}

// ------------------------------------------------------------ the compressor in the VM

int run_compress(const char *name, const char *arguments)
{
    std::string text = arguments;
    char *words[kWordsMax + 2] = {};
    int count = 0;
    if (string2argv(text.data(), kWordsMax, words + 1, &count) < 0) return -1;
    std::string program = name;
    words[0] = program.data();
    std::vector<char *> files(size_t(count) + 2, nullptr);
    uint32_t flags = 0, actions = 0;
    char message[kMessageMax] = "";
    if (parse_compress_arguments(count + 1, words, files.data(), &flags, &actions, message) != 0) return 1;
    if ((actions & (COMPRESS_ACTION_USAGE | COMPRESS_ACTION_VERSION)) || (flags & (COMPRESS_STDOUT | COMPRESS_DEBUG)))
        return 1;
    // Nobody can be asked inside the VM: an existing output is kept.
    return process_compress_filelist(files.data(), flags, actions,
                                     [](const char *output) { return access(output, F_OK) == 0 ? int('n') : int('y'); });
}

// Only this process sleeps; the exit status wakes it and the repeated call
// gives the status.
void sleep_for_exit_status()
{
    _cpu.status |= CPU_ENTRY | CPU_WAIT_PROGRAM;
    WaitForRunningExternalProcess = 1;
    if (proces_header) {
        proces_header->cpu.status = _cpu.status;
        make_sleeping(proces_header);
    }
    interp_end_slice();
}

// Reads text argument k whole into out; false when it is longer than max.
bool read_text(int k, char *out, int max) { return _get_sval(vm_arg(k), out, max + 1, 1 | 2) != 1; }

}  // namespace

// ------------------------------------------------------------ interface

int HandleShellCommand(const char *command, const char *arguments, int blocking, int client_id,
                       const char *stdin_file, const char *stdout_file, const char *stderr_file)
{
    ShellServerConnection *r = &sLocalSsrv;
    std::string sent = command;
    if (const char *bang = std::strchr(command, '!')) {
        const bool installed = command[0] == ':';
        std::string host(command + (installed ? 1 : 0), bang);
        r = SsrvLookup(host.c_str());
        sent = std::string(installed ? ":" : "") + (bang + 1);
    }
    if (!r->connected && SsrvConnect(r) < 0) return -1;
    int rc = SendShellCommand(r, sent.c_str(), arguments, blocking, client_id, stdin_file, stdout_file, stderr_file);
    // A started run in modes 1 and 2 is owed its exit status by this server.
    if (rc == 0 && blocking != 0 && r->connected) sOwed[r].push_back(client_id);
    return rc;
}

int HandleRunProg(int flag, int argc)
{
    const int32_t self = proces_header ? proces_header->pid : 0;
    if (_cpu.status & CPU_WAIT_PROGRAM) {
        auto arrived = sArrived.find(self);
        if (arrived == sArrived.end()) {
            sleep_for_exit_status();
            return kNone;
        }
        const int32_t status = arrived->second;
        sArrived.erase(arrived);
        _cpu.status &= ~CPU_WAIT_PROGRAM;
        WaitForRunningExternalProcess = 0;
        return result_long(status);
    }
    char name[kProgramMax + 2] = ":";
    static char arguments[kArgumentsMax + 1];
    if (argc < 3) return result_long(-1);
    if (!read_text(1, name + 1, kProgramMax) || !read_text(2, arguments, kArgumentsMax)) {
        sio_set_e(ENAMETOOLONG);
        return result_long(-1);
    }
    int mode = get_lval(vm_arg(3));
    std::string command = name;
    if (flag == 1) {
        if (command == ":ntvshell") command = ":vshell";
        else if (command == ":vic_explode") command = ":explode";
        if (command == ":vshell") {
            const char *as = getenv("DS_AS");
            std::string server = as && *as ? as : "";
            if (server.empty() && (mode & kVornOption)) server = BasePrognameGet() ? BasePrognameGet() : "";
            IpcServerInfo info{};
            if (!server.empty() && get_server_info(server.c_str(), &info, 0) == 0 && info.path[0])
                command = info.path;
        }
    }
    mode &= ~kVornOption;
    char files[3][kFileMax + 1] = {"", "", ""};
    for (int k = 4; k <= 6 && k <= argc; k++) {
        if (!read_text(k, files[k - 4], kFileMax)) {
            sio_set_e(ENAMETOOLONG);
            return result_long(-1);
        }
    }
    int client_id = self;

    if (mode == 4) {
        if (std::strcmp(name, ":compress") == 0) return result_long(run_compress("compress", arguments));
        log_mesg(__FILE__, __LINE__, "HandleRunProg", LOG_DEST_FILE, "Could not handle command \"%s\" in-process.\n",
                 name);
        return result_long(-1);
    }
    int pair = 0;
    if (mode == 2) {
        for (int i = 1; i < SH_EVENT_PIDS && !pair; i++)
            if (sEventPids[i].pid == 0) pair = i;
        if (!pair) {
            log_mesg(__FILE__, __LINE__, "sh_fun", LOG_DEST_FILE, "Event-pid table overflow (%d).\n", SH_EVENT_PIDS);
            return result_long(-1);
        }
        sEventPids[pair] = EventPid{client_id, ++sRunProgPid};
        client_id = -pair;
    }
    if (flag == 0 && command[0] == ':') command.erase(0, 1);
    if (HandleShellCommand(command.c_str(), arguments, mode, client_id, files[0], files[1], files[2]) < 0) {
        if (pair) sEventPids[pair] = EventPid{0, 0};
        return result_long(-1);
    }
    if (mode == 0) return result_long(0);
    sPendingExits++;
    if (mode == 2) return result_long(sEventPids[pair].run_id);
    sArrived.erase(self);
    sleep_for_exit_status();
    return kNone;
}

int run_prog(int argc) { return HandleRunProg(0, argc); }
int run_vorn_prog(int argc) { return HandleRunProg(1, argc); }

void close_shell_server(void)
{
    SsrvDisconnect(&sLocalSsrv);
    if (sSsrvHash) {
        for (auto &[host, record] : *sSsrvHash) SsrvDisconnect(&record);
        delete sSsrvHash;
        sSsrvHash = nullptr;
    }
}

int run_prog_waits_for_server(void) { return sPendingExits > 0 && (sLocalSsrv.connected || sSsrvHash) ? 1 : 0; }
