// Child processes with pipes: splitting a command into an argument vector,
// starting it with pipes to its standard input and from its standard
// output, and waiting for one child.
//
// Invariants: on every failure path of pipe_open each pipe end and stream
// made so far is closed exactly once and both stream results are none; the
// child inherits the caller's file-creation mask; wait4child collects only
// the child it was asked for.
#include "lib/al_1/proc.h"

#include "lib/al_1/path.h"
#include "lib/al_1/stream.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

// Splits command at spaces into vector (at most vector_size pointers, the
// null end included) and buffer (size bytes). -1 when it does not fit.
static int proc_split_spaces(char **vector, int vector_size, char *buffer, size_t size,
                             const char *command)
{
    int n = 1;   // vector[0] is the program path, a copy of argument 0
    size_t used = 0;
    vector[0] = nullptr;
    const char *p = command;
    while (*p != '\0') {
        while (*p == ' ')
            p++;
        if (*p == '\0')
            break;
        size_t len = std::strcspn(p, " ");
        if (used + len + 1 > size || n + 1 >= vector_size)
            return -1;
        char *word = buffer + used;
        std::memcpy(word, p, len);
        word[len] = '\0';
        used += len + 1;
        if (vector[0] == nullptr)
            vector[0] = word;
        vector[n++] = word;
        p += len;
    }
    vector[n] = nullptr;
    return 0;
}

static int proc_split_library(char **vector, int vector_size, char *buffer, size_t size,
                              const char *command, int flags)
{
    if (flags & PIPE_SHELL) {
        if (vector_size < 5)
            return -1;
        vector[0] = const_cast<char *>("/bin/sh");
        vector[1] = const_cast<char *>("sh");
        vector[2] = const_cast<char *>("-c");
        vector[3] = const_cast<char *>(command);
        vector[4] = nullptr;
        return 0;
    }
    return proc_split_spaces(vector, vector_size, buffer, size, command);
}

void argsplit(char **vector, char *buffer, const char *command, int flags)
{
    proc_split_library(vector, INT32_MAX, buffer, SIZE_MAX, command, flags);
}

int argsplit(char **vector, char *buffer, const char *program, const char *arguments)
{
    int n = 0;
    vector[n++] = const_cast<char *>(program);
    if (arguments == nullptr) {
        vector[n] = nullptr;
        return 0;
    }
    bool in_double = false, in_single = false;
    const char *p = arguments;
    char *out = buffer;
    for (;;) {
        while (*p == ' ')
            p++;
        if (*p == '\0')
            break;
        vector[n++] = out;
        for (; *p != '\0'; p++) {
            if (*p == '"' && !in_single) {
                in_double = !in_double;
            } else if (*p == '\'' && !in_double) {
                in_single = !in_single;
            } else if (*p == ' ' && !in_double && !in_single) {
                break;
            } else {
                *out++ = *p;
            }
        }
        *out++ = '\0';
    }
    vector[n] = nullptr;
    return in_double ? 1 : 0;
}

// Takes the given group and user in the child; supplementary groups follow
// the user so that the child keeps none of the caller's.
static bool proc_take_ids(uid_t uid, gid_t gid, const char *user_name)
{
    if (uid != geteuid()) {
        int rc = user_name != nullptr ? initgroups(user_name, gid) : setgroups(1, &gid);
        if (rc != 0)
            return false;
    }
    return setgid(gid) == 0 && setuid(uid) == 0;
}

struct ProcPipe {
    int fd[2] = {-1, -1};
    void close_both()
    {
        for (int &f : fd)
            if (f >= 0) {
                close(f);
                f = -1;
            }
    }
};

// In the child: end `which` of the pipe becomes descriptor target and both
// original ends are closed (unless one of them already is the target).
static void proc_move_fd(ProcPipe &p, int which, int target)
{
    if (p.fd[which] != target)
        dup2(p.fd[which], target);
    for (int f : p.fd)
        if (f != target)
            close(f);
}

int pipe_open(const char *command, Stream **read_stream, Stream **write_stream, int flags,
              int *pid, int uid, int gid)
{
    // Each word takes at least two bytes of the buffer, so this many
    // pointers always suffice for it.
    constexpr int vector_size = PIPE_ARGBUF_SIZE / 2 + 2;
    char buffer[PIPE_ARGBUF_SIZE];
    char *vector[vector_size];
    ProcPipe out_pipe, in_pipe;   // child's standard output / standard input
    int result = 0;

    *pid = -1;
    if (flags & PIPE_READ)
        *read_stream = nullptr;
    if (flags & PIPE_WRITE)
        *write_stream = nullptr;
    if (command == nullptr ||
        proc_split_library(vector, vector_size, buffer, sizeof buffer, command, flags) != 0)
        return E2BIG;

    // The user's name is looked up before the fork: the child only switches.
    char user_name[256] = "";
    bool have_name = false;
    if (flags & PIPE_SETID) {
        struct passwd pw, *found = nullptr;
        char pwbuf[4096];
        if (getpwuid_r(static_cast<uid_t>(uid), &pw, pwbuf, sizeof pwbuf, &found) == 0 &&
            found != nullptr && std::strlen(found->pw_name) < sizeof user_name) {
            std::strcpy(user_name, found->pw_name);
            have_name = true;
        }
    }

    errno = 0;
    if (flags & PIPE_READ) {
        get_slot();
        get_slot();
        if (pipe(out_pipe.fd) != 0)
            result = errno;
    }
    if (result == 0 && (flags & PIPE_WRITE)) {
        get_slot();
        get_slot();
        if (pipe(in_pipe.fd) != 0)
            result = errno;
    }
    if (result != 0) {
        out_pipe.close_both();
        in_pipe.close_both();
        free_all_slots();
        return result;
    }

    pid_t child = fork();
    if (child == 0) {
        get_all_slots();
        if (flags & PIPE_READ)
            proc_move_fd(out_pipe, 1, 1);
        if (flags & PIPE_WRITE)
            proc_move_fd(in_pipe, 0, 0);
        if ((flags & PIPE_SETID) &&
            !proc_take_ids(static_cast<uid_t>(uid), static_cast<gid_t>(gid),
                           have_name ? user_name : nullptr))
            _exit(1);
        if (vector[0] != nullptr)
            execv(vector[0], vector + 1);
        _exit(1);
    }
    *pid = child;
    if (child < 0) {
        out_pipe.close_both();
        in_pipe.close_both();
        free_all_slots();
        return 2;
    }

    Stream *in = nullptr, *out = nullptr;
    if (flags & PIPE_READ) {
        close(out_pipe.fd[1]);
        out_pipe.fd[1] = -1;
        set_close_on_exec(out_pipe.fd[0]);
        in = sdopen(out_pipe.fd[0], "r");
        if (in == nullptr)
            result = errno != 0 ? errno : EMFILE;
        else
            out_pipe.fd[0] = -1;   // the stream owns it now
    }
    if (flags & PIPE_WRITE) {
        close(in_pipe.fd[0]);
        in_pipe.fd[0] = -1;
        set_close_on_exec(in_pipe.fd[1]);
        if (result == 0) {
            out = sdopen(in_pipe.fd[1], "w");
            if (out == nullptr)
                result = errno != 0 ? errno : EMFILE;
            else
                in_pipe.fd[1] = -1;
        }
    }
    if (result != 0) {
        // The child's output and input end with our ends; it is still
        // collected by the caller through *pid.
        if (in != nullptr)
            sclose(in);
        if (out != nullptr)
            sclose(out);
        out_pipe.close_both();
        in_pipe.close_both();
    } else {
        if (flags & PIPE_READ)
            *read_stream = in;
        if (flags & PIPE_WRITE)
            *write_stream = out;
    }
    free_all_slots();
    return result;
}

int wait4child(int pid)
{
    if (pid <= 0) {
        // -1, 0 and process-group ids name no single child; waiting for
        // "any" child here would take another child's status.
        errno = pid == -1 ? errno : EINVAL;
        return -1;
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid)
        return -1;
    return status;
}
