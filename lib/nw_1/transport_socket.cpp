// The socket transport: a local socket pair to a program started on this
// host, or a TCP connection to a server on another host, which the remote
// bootstrap of that host started after a login through its login daemon or
// its remote-execution service.
//
// Owns: the attach path of this process (the chain of remote starts that
// led to it, "host!server" entries separated by commas), the boot record of
// a remote start in progress, and the own-host-name setting at the first
// socket connection.
//
// Invariants: the client's socket end is close-on-exec; a started program
// inherits only its own end; a remote start whose "host!server" already
// stands as a whole entry in the attach path is refused (a loop).
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipc_transport.h"
#include "lib/nw_1/login.h"
#include "lib/nw_1/sock.h"
#include "platform/rexec/rexec.h"


// Null until ls_main receives a non-empty path from its client. ipc_in_attach_path searches it,
// and ipc_boot_handshake extends it by one entry for the next server.
static char *ipc_attach_path;

// What a remote start in progress is about, for the report when the
// connection breaks during the handshake.
struct IpcBootRecord {
    // Filled by ipc_remote_start once login and loop check have passed, so it is complete before
    // ipc_boot_failed can be installed. command holds the bootstrap path without the release text
    // that the rexec branch appends.
    std::string server, root, command, host, remote_user;
};
static IpcBootRecord ipc_boot;

// Termination callback for the time of the handshake. It ends the process, so a connection that
// breaks there does not return to ls_attach.
static void ipc_boot_failed(Stream *, void *)
{
    log_mesg(__FILE__, __LINE__, "ipc", 0,
             "boot failed of user '%s' remote user '%s' server '%s!%s' vse '%s' boot '%s'\n",
             ipc_local_user(), ipc_boot.remote_user.c_str(), ipc_boot.host.c_str(),
             ipc_boot.server.c_str(), ipc_boot.root.c_str(), ipc_boot.command.c_str());
    do_emergency();
    std::exit(1);
}

void ipc_set_own_hostname(Stream *stream)
{
    // Set after gethostname succeeds, so a failure there leaves the next connection to try again;
    // a failed address lookup is not retried.
    static bool done;
    if (done)
        return;
    char name[128];
    if (gethostname(name, sizeof name) != 0)
        return;
    done = true;
    // A name that fills the buffer may come back without its terminator.
    name[sizeof name - 1] = '\0';
    struct addrinfo hints = {};
    hints.ai_family = AF_INET;
    hints.ai_flags = AI_CANONNAME;
    struct addrinfo *found = nullptr;
    // The plain host name stands in when the lookup fails or gives no canonical name.
    std::string official = name;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
        if (found && found->ai_canonname)
            official = found->ai_canonname;
        freeaddrinfo(found);
    }
    ipc_control(stream, IPC_CTL_SET_HOSTNAME, const_cast<char *>(official.c_str()));
}

// Compares entry by entry, not by substring: with the path "h1!db10,h2!db" the entry "h1!db" is
// not found, while "h2!db" is.
static bool ipc_in_attach_path(const std::string &entry)
{
    if (!ipc_attach_path)
        return false;
    std::string_view path(ipc_attach_path);
    while (!path.empty()) {
        size_t comma = path.find(',');
        // For the last entry comma is npos, and substr then takes the whole rest.
        if (path.substr(0, comma) == entry)
            return true;
        if (comma == std::string_view::npos)
            break;
        path.remove_prefix(comma + 1);
    }
    return false;
}

// Overwrites the characters before clearing, because clear() by itself just resets the length and
// leaves the old text in the buffer.
static void ipc_wipe(std::string &secret)
{
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

// Logs in on the remote host and starts the bootstrap there; appends
// elements 3 to 8 of the vector. The connected socket, or -1.
static int ipc_remote_start(IpcServerInfo *info, std::vector<std::string> &texts)
{
    std::string root, remote_user, password, port_text;
    int kind = IPC_LOGIN_NONE, switch_user = 0, use_remote_user = 0;
    // A user or root in the server's own entry takes precedence over the per-host record. The
    // login kind then stays IPC_LOGIN_NONE, which leads to the rexec branch below, and both switch
    // flags stay 0.
    if (info->user[0] || info->root[0]) {
        root = info->root;
        remote_user = info->user;
        password = info->password;
    } else {
        IpcRemoteInfo remote;
        if (ipc_remote_info(&remote, info->host) < 0) {
            log_mesg(__FILE__, __LINE__, "ipc", 0, "remote info user '%s' unknown\n", ipc_local_user());
            return -1;
        }
        root = remote.root;
        remote_user = remote.domain_user[0] ? remote.domain_user : remote.user;
        password = remote.password;
        port_text = remote.port;
        kind = remote.login_kind;
        switch_user = remote.switch_user;
        use_remote_user = remote.use_remote_user;
        // The local string now holds the password, so the record's copy is cleared here; the
        // string itself is wiped right after the login attempt, whatever its result.
        std::memset(remote.password, 0, sizeof remote.password);
    }
    // PROCBOOT replaces the file name but not the directory: root "/opt/v" gives
    // "/opt/v/bin/procboot" when the variable is unset or empty.
    const char *procboot = getvar("PROCBOOT");
    std::string boot = root + "/bin/" + (procboot && *procboot ? procboot : "procboot");

    int fd;
    if (kind == IPC_LOGIN_VORN) {
        char message[256] = "";
        int code = 7;
        fd = VornLogin(info->host, std::atoi(port_text.c_str()), remote_user.c_str(),
                       password.c_str(), 1, boot.c_str(), &code, message, sizeof message);
        ipc_wipe(password);
        if (fd < 0) {
            log_mesg(__FILE__, __LINE__, "ipc", 0,
                     "Error %d (%s): vornlogin failed on host '%s' username '%s'. Failure executing procboot binary in '%s'.\n",
                     code, message, info->host, remote_user.c_str(), root.c_str());
            return -1;
        }
    } else {
        // The dedicated service name is tried first, then the standard "exec". s_port is in
        // network byte order; it goes to vse_rexec unchanged and is converted for the log message
        // alone.
        struct servent *service = cached_getservbyname("VornRexec", "tcp");
        if (!service)
            service = cached_getservbyname("exec", "tcp");
        if (!service) {
            ipc_wipe(password);
            log_mesg(__FILE__, __LINE__, "ipc", 0, "Unknown service \"exec\".");
            nw_seterror(1);
            return -1;
        }
        std::string command = boot + get_release();
        // Passed by address, so vse_rexec can put another host name in its place. That name is
        // then copied into info->host, and the loop check, the boot record and peer_host all use
        // it.
        char *host = info->host;
        fd = vse_rexec(&host, service->s_port, remote_user.c_str(), password.c_str(),
                       command.c_str(), nullptr);
        ipc_wipe(password);
        if (host != info->host)
            std::snprintf(info->host, sizeof info->host, "%s", host);
        if (fd < 0) {
            log_mesg(__FILE__, __LINE__, "ipc", 0,
                     "rexec failed on host '%s' port %d, username '%s'. Failure executing procboot binary in '%s'\n",
                     info->host, ntohs(static_cast<uint16_t>(service->s_port)), remote_user.c_str(),
                     root.c_str());
            return -1;
        }
    }

    // Checked after the login because the login may have changed info->host. The remote side is
    // already connected by now, so a refusal has to close the socket.
    std::string entry = std::string(info->host) + "!" + info->name;
    if (ipc_in_attach_path(entry)) {
        close(fd);
        log_mesg(__FILE__, __LINE__, "ipc", 0, "\nLoop detected at path '%s' server '%s'\n",
                 ipc_attach_path, entry.c_str());
        nw_seterror(1);
        return -1;
    }

    const char *local = ipc_local_user();
    char this_host[128] = "";
    if (gethostname(this_host, sizeof this_host) != 0)
        this_host[0] = '\0';
    this_host[sizeof this_host - 1] = '\0';
    // The remote user appears in brackets when it differs from the local one: local "u1", remote
    // "u2", host "h1" and pid 42 give "u1[u2]@h1:42/SOCKET" plus the process set suffix.
    std::string shown_user = remote_user != local ? "[" + remote_user + "]" : "";
    // The order of these six pushes is part of the protocol: the texts are sent without labels, so
    // the receiver can tell them apart only by position.
    texts.push_back(root);
    texts.push_back(local);
    texts.push_back(remote_user);
    texts.push_back(ipc_decimal(switch_user));
    texts.push_back(ipc_decimal(use_remote_user));
    texts.push_back(std::string(local) + shown_user + "@" + this_host + ":" + ipc_decimal(getpid()) +
                    "/SOCKET" + ipc_process_set_suffix());
    SockSetopt(fd, SOCK_OPT_NODELAY);
    ipc_boot = {info->name, root, boot, info->host, remote_user};
    return fd;
}

// The size includes the terminating zero, since the peer reads zero-terminated texts. Returns 0
// when all bytes were taken, otherwise -1.
static int ipc_send_text(Stream *stream, const std::string &text)
{
    return swrite_blok(text.c_str(), static_cast<int>(text.size() + 1), stream) ==
                   static_cast<int>(text.size() + 1)
               ? 0
               : -1;
}

static void ipc_close_connection(IpcConnection *c)
{
    // Both pointers are fetched first so that the record is not read again once closing has begun.
    Stream *in = c->input, *out = c->output;
    sclose(in);
    sclose(out);
}

// The client half of the boot handshake (the remote bootstrap answers).
static int ipc_boot_handshake(IpcConnection *c, const std::vector<std::string> &texts)
{
    // Every return below removes this callback again; left in place, a later loss of the
    // connection would be reported as a failed boot and end the process.
    IpcSetOnTermination(c->input, ipc_boot_failed, nullptr);
    if (getvar("PROCBOOT_DEBUG"))
        ipc_send_text(c->output, "debug");
    // The count goes first, then the texts from last to first. Without extra arguments there are
    // 9: "9", then texts[8] down to texts[0], the server name.
    ipc_send_text(c->output, ipc_decimal(static_cast<long>(texts.size())));
    for (size_t i = texts.size(); i-- > 0;)
        ipc_send_text(c->output, texts[i]);
    // Without the flush the request could stay in the buffer while this side waits for an answer
    // to it.
    sflush(c->output);

    char answer[1024];
    r_string_n(c->input, answer, sizeof answer);
    if (std::strcmp(answer, "procboot oke") != 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "received from procboot: '%s'\n", answer);
        nw_seterror(4);
        IpcSetOnTermination(c->input, nullptr, nullptr);
        ipc_close_connection(c);
        return -1;
    }
    // The second answer comes from the started server itself: ls_main sends it once its connection
    // is set up.
    r_string_n(c->input, answer, sizeof answer);
    if (std::strcmp(answer, "server oke") != 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "received from server: '%s'\n", answer);
        nw_seterror(4);
        IpcSetOnTermination(c->input, nullptr, nullptr);
        ipc_close_connection(c);
        return -1;
    }
    // The new server's path is this process's path plus the server's own entry: "h1!a" becomes
    // "h1!a,h2!b", and an unset path gives just "h2!b". It is sent after "server oke" because
    // ls_main reads it at that point.
    std::string path = ipc_attach_path ? std::string(ipc_attach_path) + "," : std::string();
    path += std::string(c->peer_host) + "!" + ipc_boot.server;
    ipc_send_text(c->output, path);
    sflush(c->output);
    IpcSetOnTermination(c->input, nullptr, nullptr);
    return 0;
}

int ls_attach(IpcServerInfo *info, Stream **streams, int mode, int count, char **args)
{
    ipc_ignore_sigpipe();
    pid_t self = getpid();
    bool remote = (info->flags & IPC_REMOTE) != 0;
    std::vector<std::string> texts = {info->name, ipc_decimal(self), ipc_decimal(info->flags)};
    int fd = -1, child_end = -1;
    if (!remote) {
        int pair[2];
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) < 0) {
            nw_seterror(1);
            log_mesg(__FILE__, __LINE__, "ipc", 0, "Local sock on ls_attach to %s: error %d",
                     info->path, errno);
            return -1;
        }
        fd = pair[0];
        child_end = pair[1];
        // One socket serves both directions, so the same number fills the input and output places
        // that ls_main reads as argv[3] and argv[4].
        texts.push_back(ipc_decimal(child_end));
        texts.push_back(ipc_decimal(child_end));
    } else {
        fd = ipc_remote_start(info, texts);
        if (fd < 0)
            return -1;
    }
    SockInherit(fd, 0);
    // A null argument becomes an empty text, which keeps the later ones in position.
    for (int i = 0; i < count; ++i)
        texts.emplace_back(args[i] ? args[i] : "");

    // Stays -1 for a remote server, which is not a child of this process.
    pid_t pid = -1;
    if (!remote) {
        // The vector points into the strings of texts, so texts must not change from here until
        // the exec. It is built before the fork, leaving the child little to do.
        std::vector<char *> argv;
        for (std::string &t : texts)
            argv.push_back(t.data());
        argv.push_back(nullptr);
        std::string description = ipc_process_description(info->name, "LSOCKET", self);
        pid = fork();
        if (pid < 0) {
            int error = errno;
            close(fd);
            close(child_end);
            log_mesg(__FILE__, __LINE__, "ipc", 0, "\nFork failed : %d", error);
            return -1;
        }
        if (pid == 0) {
            close(fd);
            ipc_exec_server(info->path, argv.data(), description, &child_end, 1,
                            "\nExec failed on %s : %d");
        }
        // While the parent held this end open, reads on fd would not see the end of data after the
        // server is gone.
        close(child_end);
    }

    IpcConnection *c = creat_ipc_connect(info->flags, -1, ipc_fd_functions.read,
                                         ipc_fd_functions.write, ipc_fd_functions.close);
    // fd_clean compares the two numbers and closes a shared descriptor once.
    c->input_fd = c->output_fd = fd;
    c->peer_pid = pid;
    if (remote)
        c->peer_host = mal_strsave(info->host, MAL_FLAG_ID | MAL_FLAG_HEADER, IPC_ALLOC_ID);
    ipc_set_own_hostname(c->input);
    // The handshake has already closed the connection when it fails, so there is nothing to
    // release here, and streams is left unset.
    if (remote && ipc_boot_handshake(c, texts) < 0)
        return -1;
    ipc_hand_out(c, streams);
    return 0;
}

int ls_main(int argc, char **argv, int32_t *flags, Stream **streams)
{
    // Input comes before output here, the reverse of p_main, where argv[3] is the output. Five
    // elements are the minimum: name, client pid, flags and the two descriptors.
    int in_fd = argc >= 5 ? ipc_argument_fd(argv[3]) : -1;
    int out_fd = argc >= 5 ? ipc_argument_fd(argv[4]) : -1;
    if (in_fd < 0 || out_fd < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "%s: no connection descriptors in the arguments",
                 argv && argv[0] ? argv[0] : "ls_main");
        return -1;
    }
    IpcConnection *c = creat_ipc_connect(*flags, -1, ipc_fd_functions.read, ipc_fd_functions.write,
                                         ipc_fd_functions.close);
    c->peer_pid = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    c->input_fd = in_fd;
    c->output_fd = out_fd;
    if (*flags & IPC_REMOTE)
        SockSetopt(in_fd, SOCK_OPT_NODELAY);
    // The connection is this program's own: programs it starts do not get it.
    SockInherit(in_fd, 0);
    SockInherit(out_fd, 0);
    ipc_set_own_hostname(c->input);
    ipc_ignore_sigpipe();
    ipc_hand_out(c, streams);
    // Server half of the end of ipc_boot_handshake: announce, flush, then wait for the path. The
    // client sends nothing more until it has this text, so the order must match on both sides.
    if (*flags & IPC_REMOTE) {
        ipc_send_text(c->output, "server oke");
        sflush(c->output);
        char path[1024];
        r_string_n(c->input, path, sizeof path);
        if (path[0])
            ipc_attach_path = mal_strsave(path, MAL_FLAG_BASE, 0);
    }
    return 0;
}
