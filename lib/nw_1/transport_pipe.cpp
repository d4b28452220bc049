// The pipe transport: a program started on this host as a child, with one
// pipe in each direction.
//
// Invariants: every pipe end is close-on-exec from its creation, so no other
// child started meanwhile inherits it; the started program inherits exactly
// its own two ends; the client's two ends stay close-on-exec.
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipc_transport.h"

int p_attach(IpcServerInfo *info, Stream **streams, int mode, int count, char **args)
{
    ipc_ignore_sigpipe();
    int to_client[2] = {-1, -1};   // pipe A: server writes, client reads
    int to_server[2] = {-1, -1};   // pipe B: client writes, server reads
    if (pipe2(to_client, O_CLOEXEC) < 0 || pipe2(to_server, O_CLOEXEC) < 0) {
        int error = errno;
        for (int fd : {to_client[0], to_client[1], to_server[0], to_server[1]})
            if (fd >= 0)
                close(fd);
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Create pipe failed on %s : %d", info->path, error);
        return -1;
    }

    pid_t self = getpid();
    std::vector<std::string> texts = {info->name, ipc_decimal(self), ipc_decimal(info->flags),
                                      ipc_decimal(to_client[1]), ipc_decimal(to_server[0])};
    for (int i = 0; i < count; ++i)
        texts.emplace_back(args[i] ? args[i] : "");
    std::vector<char *> argv;
    for (std::string &t : texts)
        argv.push_back(t.data());
    argv.push_back(nullptr);
    std::string description = ipc_process_description(info->name, "PIPE", self);

    pid_t pid = fork();
    if (pid < 0) {
        int error = errno;
        for (int fd : {to_client[0], to_client[1], to_server[0], to_server[1]})
            close(fd);
        log_mesg(__FILE__, __LINE__, "ipc", 0, "Fork failed : %d", error);
        return -1;
    }
    if (pid == 0) {
        close(to_client[0]);
        close(to_server[1]);
        const int inherit[] = {to_client[1], to_server[0]};
        ipc_exec_server(info->path, argv.data(), description, inherit, 2, "Exec failed on %s : %d");
    }
    close(to_client[1]);
    close(to_server[0]);
    IpcConnection *c = creat_ipc_connect(info->flags, -1, ipc_fd_functions.read,
                                         ipc_fd_functions.write, ipc_fd_functions.close);
    c->input_fd = to_client[0];
    c->output_fd = to_server[1];
    c->peer_pid = pid;
    ipc_hand_out(c, streams);
    return 0;
}

int p_main(int argc, char **argv, int32_t *flags, Stream **streams)
{
    int out_fd = argc >= 5 ? ipc_argument_fd(argv[3]) : -1;
    int in_fd = argc >= 5 ? ipc_argument_fd(argv[4]) : -1;
    if (out_fd < 0 || in_fd < 0) {
        log_mesg(__FILE__, __LINE__, "ipc", 0, "%s: no connection descriptors in the arguments",
                 argv && argv[0] ? argv[0] : "p_main");
        return -1;
    }
    IpcConnection *c = creat_ipc_connect(*flags, -1, ipc_fd_functions.read, ipc_fd_functions.write,
                                         ipc_fd_functions.close);
    c->peer_pid = static_cast<pid_t>(std::strtol(argv[1], nullptr, 10));
    c->output_fd = out_fd;
    c->input_fd = in_fd;
    // The connection is this program's own: programs it starts do not get it.
    fcntl(out_fd, F_SETFD, FD_CLOEXEC);
    fcntl(in_fd, F_SETFD, FD_CLOEXEC);
    ipc_hand_out(c, streams);
    ipc_ignore_sigpipe();
    return 0;
}
