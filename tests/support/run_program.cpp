// Child-process runner of the tests: fork, exec, feed standard input, collect
// both outputs without deadlock (poll), and kill the child at its time limit.
#include "tests/support/run_program.h"

#include "tests/support/vse_root.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vse_test {

// Connects a forked child to the parent through three pipes, then serves them all from one poll
// loop, so that neither side can block for good on a full pipe. The loop ends when both outputs
// reach end of file or the time limit passes; waitpid then supplies the status. A status of -1
// means that a pipe or the fork failed, and a failed exec shows as 127 with an "exec" line in err.
ProgramResult run_program(const std::string &program, const std::vector<std::string> &args,
                          const std::string &input, const std::map<std::string, std::string> &env,
                          int timeout_seconds) {
    ProgramResult r;
    std::string path = program.find('/') == std::string::npos ? bin_dir() + "/" + program : program;
    int in[2], out[2], err[2];
    if (pipe(in) || pipe(out) || pipe(err)) return r;
    pid_t pid = fork();
    if (pid < 0) return r;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
        // Without this the child would hold the write end of its own standard input and never see
        // end of file there.
        for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
        for (auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
        std::vector<char *> argv;
        argv.push_back(const_cast<char *>(path.c_str()));
        for (auto &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        dprintf(2, "exec %s: %s\n", path.c_str(), strerror(errno));
        _exit(127);
    }
    // The child's ends must go, or the reads below would never report end of file.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    // A child that exits before reading its input then makes write fail instead of killing the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    if (input.empty()) { close(in[1]); in[1] = -1; }
    else fcntl(in[1], F_SETFL, O_NONBLOCK);
    time_t deadline = time(nullptr) + timeout_seconds;
    bool out_open = true, err_open = true;
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open) fds[n++] = {out[0], POLLIN, 0};
        if (err_open) fds[n++] = {err[0], POLLIN, 0};
        if (in[1] >= 0) fds[n++] = {in[1], POLLOUT, 0};
        int left = static_cast<int>(deadline - time(nullptr));
        // A negative timeout would make poll wait forever, so a passed deadline is caught first.
        if (left <= 0 || poll(fds, n, left * 1000) == 0) {
            kill(pid, SIGKILL);
            break;
        }
        for (int i = 0; i < n; i++) {
            // A hang-up also sets revents; the read then returns 0 and closes that stream's turn.
            if (!fds[i].revents) continue;
            if (fds[i].fd == in[1]) {
                ssize_t w = write(in[1], input.data() + written, input.size() - written);
                if (w > 0) written += static_cast<size_t>(w);
                if (w < 0 || written == input.size()) { close(in[1]); in[1] = -1; }
                continue;
            }
            char buf[8192];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == out[0];
            if (got <= 0) {
                (is_out ? out_open : err_open) = false;
            } else {
                (is_out ? r.out : r.err).append(buf, static_cast<size_t>(got));
            }
        }
    }
    if (in[1] >= 0) close(in[1]);
    close(out[0]);
    close(err[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    // A child killed at the limit by SIGKILL (9) reports 137.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return r;
}

}  // namespace vse_test
