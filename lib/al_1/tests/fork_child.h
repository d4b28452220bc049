// Runs a piece of a test in a child process, as a fresh program would: the
// start-up functions act only once per process, so every case that starts a
// "program" gets a process of its own. The child's standard output and error
// are captured; its exit status (or 128 + signal) is returned.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace vse_test {

struct ChildResult {
    int status = -1;
    std::string out, err;
};

inline std::string child_slurp(int fd)
{
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, n);
    close(fd);
    return text;
}

template <class Body>
ChildResult in_child(Body body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    char out_name[] = "/tmp/vse-child-out-XXXXXX";
    char err_name[] = "/tmp/vse-child-err-XXXXXX";
    int out_fd = mkstemp(out_name), err_fd = mkstemp(err_name);
    unlink(out_name);
    unlink(err_name);
    ChildResult result;
    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);   // crash tests must not leave core files
        dup2(out_fd, 1);
        dup2(err_fd, 2);
        int rc = body();
        std::fflush(stdout);
        std::fflush(stderr);
        _exit(rc);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = child_slurp(out_fd);
    result.err = child_slurp(err_fd);
    return result;
}

}  // namespace vse_test
