// A library the audit tests preload into the programs they start: in the
// audit server only (or the program AUDIT_KILL_PROGRAM names), it ends the
// process with SIGKILL right before the n-th write or data sync of an
// audit-trail file (or of a file whose path holds AUDIT_KILL_PATH), so that
// a test can stop a commit at any step of its writes, as a crash would.
//
// AUDIT_KILL_AT="<kind>:<n>": kind "write" counts write and pwrite, "sync"
// fdatasync and fsync, "any" both; only calls on files whose path holds
// "/audit/" count. Unset or malformed: nothing happens.
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

namespace {

enum Kind { KIND_WRITE = 1, KIND_SYNC = 2 };

int wanted_kinds = -1;   // -1: not read yet, 0: off
long kill_at = 0;
long calls = 0;
char kill_path[256] = "/audit/";

void read_setting()
{
    wanted_kinds = 0;
    const char *name = program_invocation_short_name;
    const char *program = getenv("AUDIT_KILL_PROGRAM");
    if (!name || strcmp(name, program && *program ? program : "dbdrv_aud") != 0) return;
    const char *path = getenv("AUDIT_KILL_PATH");
    if (path && *path) snprintf(kill_path, sizeof kill_path, "%s", path);
    const char *v = getenv("AUDIT_KILL_AT");
    if (!v) return;
    const char *colon = strchr(v, ':');
    if (!colon) return;
    long n = strtol(colon + 1, nullptr, 10);
    if (n < 1) return;
    if (strncmp(v, "write:", 6) == 0) wanted_kinds = KIND_WRITE;
    else if (strncmp(v, "sync:", 5) == 0) wanted_kinds = KIND_SYNC;
    else if (strncmp(v, "any:", 4) == 0) wanted_kinds = KIND_WRITE | KIND_SYNC;
    kill_at = n;
}

bool trail_file(int fd)
{
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n <= 0) return false;
    path[n] = 0;
    return strstr(path, kill_path) != nullptr;
}

void count(int kind, int fd)
{
    int saved = errno;
    if (wanted_kinds < 0) read_setting();
    if ((wanted_kinds & kind) && trail_file(fd) && ++calls == kill_at) raise(SIGKILL);
    errno = saved;
}

template <typename F>
F next(const char *name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void *buf, size_t n)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t)>("write");
    count(KIND_WRITE, fd);
    return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void *buf, size_t n, off_t at)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite");
    count(KIND_WRITE, fd);
    return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void *buf, size_t n, off_t at)
{
    static auto real = next<ssize_t (*)(int, const void *, size_t, off_t)>("pwrite64");
    count(KIND_WRITE, fd);
    return real(fd, buf, n, at);
}

int fdatasync(int fd)
{
    static auto real = next<int (*)(int)>("fdatasync");
    count(KIND_SYNC, fd);
    return real(fd);
}

int fsync(int fd)
{
    static auto real = next<int (*)(int)>("fsync");
    count(KIND_SYNC, fd);
    return real(fd);
}

}
