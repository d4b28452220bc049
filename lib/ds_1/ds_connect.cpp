// Display connection and acknowledgement handshake (see ds_connect.h).
#include "lib/ds_1/ds_connect.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/ds_1/ds_server.h"
#include "lib/ds_1/ds_tables.h"
#include "lib/ds_1/ds_text.h"
#include "lib/ds_1/ds_wire.h"

// Sets up the link between the VM and a display server and exchanges the acknowledgement texts
// over it. DsConnectDs gets a stream pair according to its kind and, except for the null device,
// passes it to ds_register, which installs the streams and handlers. DsConnectToVshellEx attaches
// a VM or opens the pipes, then waits for the VM's text before it prepares for requests. The
// acknowledgement functions work on the global ds_instream and ds_outstream, so they need a
// connect first.
static const char ds_ack_text[] = "O.K.";
// Set by the first refusal and not cleared again, so it holds for the life of the process.
static int ds_nack_sent = 0;
// Remembers the last DS_AS value, cut to 255 characters, for a later attach when the variable is
// unset.
static char ds_application_server[256] = "";

// Both buffers must hold `size` bytes; on false they are left untouched. With a temporary
// directory of /tmp, type 2 gives /tmp/va.to.vshell and /tmp/vshell.to.va.
bool DsManualPipeNames(int server_type, char *vm_to_server, char *server_to_vm, int size)
{
    const char *letters = server_type == 2 ? "va" : server_type == 1 ? "vx" : nullptr;
    if (!letters) return false;
    const char *tmp = get_vse_tmp();
    std::snprintf(vm_to_server, size_t(size), "%s/%s.to.vshell", tmp, letters);
    std::snprintf(server_to_vm, size_t(size), "%s/vshell.to.%s", tmp, letters);
    return true;
}

// Opens an existing named pipe of this user (no link, no plain file).
static int ds_open_pipe(const char *path, int mode)
{
    // Without O_NONBLOCK, opening a named pipe waits here until the other side opens it in the
    // opposite direction.
    int fd = open(path, mode | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return -1;
    struct stat st;
    // The check looks at the open descriptor and not at the path, so what was checked is what gets
    // used even if the name changes meanwhile.
    if (fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode) || st.st_uid != geteuid()) {
        close(fd);
        // Set after close, which may change errno itself.
        errno = EPERM;
        return -1;
    }
    return fd;
}

// Takes over the descriptor: it ends up in the stream or is closed. A negative one passes through
// as null, so callers can nest the open call and test once.
static Stream *ds_stream_of(int fd, const char *mode)
{
    if (fd < 0) return nullptr;
    Stream *s = sdopen(fd, mode);
    if (!s) close(fd);
    return s;
}

int DsRecAckN(char *buffer, int size)
{
    char own[DS_ACK_VM_SIZE];
    if (!buffer || size <= 0) {
        buffer = own;
        size = int(sizeof own);
    }
    // Emptied before anything can fail, so a caller that logs the text after a failure gets a
    // valid string.
    buffer[0] = 0;
    if (!ds_instream) return -1;
    r_string_n(ds_instream, buffer, size);
    // Four characters are compared, so a longer text that starts with them also counts as an
    // acknowledgement. A refusal stays in the buffer for the caller to show.
    return std::strncmp(buffer, ds_ack_text, 4) == 0 ? 0 : -1;
}

int DsRecAck(char *buffer)
{
    return buffer ? DsRecAckN(buffer, DS_ACK_SERVER_SIZE) : DsRecAckN(nullptr, 0);
}

int ds_rec_ack(void) { return DsRecAck(nullptr); }

// A text with its zero byte into the output stream, unflushed.
static int ds_put_text(const char *text)
{
    if (!ds_outstream) return -1;
    // The zero byte goes along because the reader takes the text as a string; "O.K." makes five
    // bytes.
    return swrite_blok(text, int(std::strlen(text)) + 1, ds_outstream) < 0 ? -1 : 0;
}

static int ds_write_text(const char *text)
{
    int rc = ds_put_text(text);
    // The flush is tried even after a failed write, and a failure of either gives -1.
    if (ds_outstream && sflush(ds_outstream) < 0) rc = -1;
    return rc;
}

int ds_send_ack(void) { return ds_write_text(ds_ack_text); }
int DsSendAck(void) { return ds_write_text(ds_ack_text); }
int DsPutAck(void) { return ds_put_text(ds_ack_text); }

int DsSendNAck(const char *text)
{
    if (ds_nack_sent) {
        log_mesg(__FILE__, __LINE__, "DsSendNAck", 0, "%s", "DsSendNAck called twice");
        return -1;
    }
    // Set before the write, so a write that fails still uses up the one refusal.
    ds_nack_sent = 1;
    if (!text || !*text) text = "ERROR (empty message)\n";
    log_mesg(__FILE__, __LINE__, "DsSendNAck", 0, "%s", text);
    ds_write_text(text);
    return 0;
}

int ds_send_nack(const char *format, ...)
{
    char text[DS_NACK_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    size_t n = std::strlen(text);
    // Ends the text with a newline. An empty text is passed on as it is and DsSendNAck puts its
    // own message in its place.
    if (n > 0 && text[n - 1] != '\n') {
        // A text that fills the buffer loses its last character to the newline: with 548 bytes n
        // is 547, becomes 546, and the newline and zero byte land at 546 and 547.
        if (n >= sizeof text - 1) n = sizeof text - 2;
        text[n] = '\n';
        text[n + 1] = 0;
    }
    return DsSendNAck(text);
}

// ------------------------------------------------------------------ VM side

static int ds_register(Stream *in, Stream *out, DsFatalHandler fatal_handler, int unicode,
                       IpcTerminationFn death_handler)
{
    // With half a pair, the stream that did open is closed here, so a result of 0 leaves neither
    // open.
    if (!in || !out) {
        if (in) sclose(in);
        if (out) sclose(out);
        return 0;
    }
    DsSetStreams(in, out);
    if (death_handler) {
        ipc_control(in, IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(death_handler));
        ipc_control(out, IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(death_handler));
    }
    DsSetFatalErrorHandler(fatal_handler);
    ds_unicode = unicode ? 1 : 0;
    return 1;
}

// Gives 1 once the streams are installed and 0 on failure. No acknowledgement is exchanged here;
// the caller sends it or a refusal afterwards.
int DsConnectDs(int argc, char **argv, char **envp, int server_type, int kind,
                DsFatalHandler fatal_handler, int unicode, IpcTerminationFn death_handler)
{
    if (!DsCheckTables()) return 0;
    Stream *in = nullptr, *out = nullptr;
    switch (kind) {
    case 2: {
        Stream *streams[2] = {nullptr, nullptr};
        if (init_server(argc, argv, nullptr, streams) < 0) return 0;
        in = streams[0];
        out = streams[1];
        break;
    }
    case 0: {
        // DS_SERVER overrides the server type by its first two letters; other values leave the
        // argument as it came.
        const char *chosen = std::getenv("DS_SERVER");
        if (chosen && std::strncmp(chosen, "va", 2) == 0) server_type = 2;
        if (chosen && std::strncmp(chosen, "vx", 2) == 0) server_type = 1;
        char to_server[512], to_vm[512];
        if (!DsManualPipeNames(server_type, to_server, to_vm, int(sizeof to_server))) return 0;
        // The order must match ds_open_manual, which opens this same pipe first for reading. If
        // one side began with the other pipe, both opens would wait for each other for good.
        out = ds_stream_of(ds_open_pipe(to_server, O_WRONLY), "w");
        if (!out) return 0;
        in = ds_stream_of(ds_open_pipe(to_vm, O_RDONLY), "r");
        if (!in) {
            sclose(out);
            return 0;
        }
        DsMessage("manually connected\n");
        break;
    }
    case 4: {
        if (server_type != 5) return 0;
        out = ds_stream_of(open("/dev/null", O_WRONLY | O_CLOEXEC), "w");
        in = ds_stream_of(open("/dev/null", O_RDONLY | O_CLOEXEC), "r");
        if (!in || !out) {
            if (in) sclose(in);
            if (out) sclose(out);
            return 0;
        }
        // The null device bypasses ds_register, so the fatal and termination handlers and
        // ds_unicode keep their earlier values.
        ds_instream = in;
        ds_outstream = out;
        DsNoInputStreamCheck();
        return 1;
    }
    default:
        return 0;
    }
    return ds_register(in, out, fatal_handler, unicode, death_handler);
}

// -------------------------------------------------------------- server side

int DsServerArguments(int argc, char **argv, char ***out)
{
    // Arguments after the first one that starts with "--" go to the VM; without one, a single
    // leading option is skipped. So {ds, -m, --, a, b} gives a and b, and {ds, -m, a} gives a. The
    // result points into argv and is not a copy.
    int first = 1;
    for (int i = 1; i < argc; i++)
        if (std::strncmp(argv[i], "--", 2) == 0) {
            *out = argv + i + 1;
            return argc - i - 1;
        }
    if (argc > 1 && argv[1][0] == '-') first = 2;
    // Keeps the count from going negative: with argc 0, first drops from 1 to 0.
    if (first > argc) first = argc;
    *out = argv + first;
    return argc - first;
}

// Makes a named pipe of this user, or accepts one that is already there.
static bool ds_make_pipe(const char *path)
{
    if (mkfifo(path, 0600) == 0) return true;
    struct stat st;
    // errno is tested before lstat can overwrite it, and lstat does not follow a link, so a link
    // under this name is refused.
    if (errno == EEXIST && lstat(path, &st) == 0 && S_ISFIFO(st.st_mode) && st.st_uid == geteuid()) {
        // An existing pipe may have been made with wider permissions.
        chmod(path, 0600);
        return true;
    }
    DsError("DsConnectToVshellEx", DS_NOCREATEFILE, path);
    return false;
}

static const char *ds_program_name(char **argv)
{
    if (!argv || !argv[0]) return "ds";
    const char *slash = std::strrchr(argv[0], '/');
    return slash ? slash + 1 : argv[0];
}

static bool ds_attach_vm(int argc, char **argv, Stream **in, Stream **out)
{
    const char *target = std::getenv("DS_AS");
    if (target && *target)
        std::snprintf(ds_application_server, sizeof ds_application_server, "%s", target);
    else
        target = ds_application_server[0] ? ds_application_server : nullptr;
    if (!target) {
        DsError("DsConnectToVshellEx", "No application server defined\n");
        nw_seterror(1);
        return false;
    }
    char **args = nullptr;
    int count = DsServerArguments(argc, argv, &args);
    DsMessage("Connecting with %s...\n", target);
    Stream *streams[2] = {nullptr, nullptr};
    if (attach_process(target, streams, 0, count, args) < 0) {
        DsError("DsConnectToVshellEx", DS_CONNECTFAILED, ds_program_name(argv), target);
        DsMessage("Connection failed.\n");
        return false;
    }
    *in = streams[0];
    *out = streams[1];
    DsMessage("Connection established.\n");
    return true;
}

static bool ds_open_manual(int server_type, Stream **in, Stream **out)
{
    char to_server[512], to_vm[512];
    if (!DsManualPipeNames(server_type, to_server, to_vm, int(sizeof to_server))) {
        DsError("DsConnectToVshellEx", DS_UNKNOWNSERVER);
        return false;
    }
    // Both pipes must exist before the message asks for the manual connection, since the VM opens
    // them without creating them.
    if (!ds_make_pipe(to_server) || !ds_make_pipe(to_vm)) return false;
    char vshell[64];
    std::snprintf(vshell, sizeof vshell, "vshell%s", get_release());
    DsMessage(DS_CONNECTMANUAL, vshell);
    *in = ds_stream_of(ds_open_pipe(to_server, O_RDONLY), "r");
    if (!*in) {
        DsError("DsConnectToVshellEx", DS_OPENFAILED, to_server);
        unlink(to_server);
        unlink(to_vm);
        return false;
    }
    *out = ds_stream_of(ds_open_pipe(to_vm, O_WRONLY), "w");
    // Once both opens have returned, the names are no longer needed: open pipes work on without
    // them, and a later run starts afresh.
    unlink(to_server);
    unlink(to_vm);
    if (!*out) {
        DsError("DsConnectToVshellEx", DS_OPENFAILED, to_vm);
        sclose(*in);
        *in = nullptr;
        return false;
    }
    return true;
}

int DsConnectToVshellEx(int argc, char **argv, char **envp, int server_type, int kind)
{
    nw_seterror(0);
    if (!DsCheckTables()) return 0;
    ds_server_side = 1;
    Stream *in = nullptr, *out = nullptr;
    switch (kind) {
    case 2:
        if (!ds_attach_vm(argc, argv, &in, &out)) return 0;
        break;
    case 0:
        if (!ds_open_manual(server_type, &in, &out)) return 0;
        break;
    case 3:
        DsError("DsConnectToVshellEx", "unsupported connection type\n");
        return 0;
    default:
        DsError("DsConnectToVshellEx", DS_UNKNOWNSERVER);
        return 0;
    }
    // DsRecAck reads from the global stream, so the globals are set before the handshake;
    // DsSetStreams follows once the VM has accepted.
    ds_instream = in;
    ds_outstream = out;
    char ack[DS_ACK_SERVER_SIZE];
    if (DsRecAck(ack) != 0) {
        log_mesg(__FILE__, __LINE__, "DsConnectToVshellEx", 0, "%s", ack);
        DsSendAck();
        nw_seterror(4);
        return 0;
    }
    DsInitRequest();
    DsSetStreams(in, out);
    return 1;
}

int DsConnectToVshell(int argc, char **argv, char **envp, int server_type, int kind)
{
    return DsConnectToVshellEx(argc, argv, envp, server_type, kind);
}

// Reaches the streams that are set at the time of the call, so it belongs after a successful
// connect.
void DsSetCommErrorHandler(IpcTerminationFn handler)
{
    if (ds_instream) ipc_control(ds_instream, IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(handler));
    if (ds_outstream) ipc_control(ds_outstream, IPC_CTL_ON_TERMINATION, reinterpret_cast<void *>(handler));
}

namespace {

// The monotonic clock keeps a change of the system time from stretching or cutting the wait.
int64_t monotonic_us()
{
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return int64_t(t.tv_sec) * 1000000 + t.tv_nsec / 1000;
}

}  // namespace

int ds_poll_awake(pollfd *set, nfds_t count, int64_t micros)
{
    static const bool several_cpus = sysconf(_SC_NPROCESSORS_ONLN) > 1;
    if (!several_cpus || micros <= 0) return 0;
    int64_t until = monotonic_us() + micros;
    // Polls at least once, and hands back an error from poll as promptly as a ready descriptor.
    do {
        int r = poll(set, count, 0);
        if (r != 0) return r;
    } while (monotonic_us() < until);
    return 0;
}
