// Small process helpers of the area's programs: whether a pid runs a given
// program (as /proc shows it), so that a signal goes only to the daemon or
// VM meant, never to an unrelated process that reuses a stale pid.
#pragma once

#include <climits>
#include <cstring>
#include <string>

#include <unistd.h>

// True when process `pid` exists and the base name of its executable begins
// with `program` ("shmclock" also matches "shmclock6.2").
inline bool shm_pid_runs(int pid, const char *program)
{
    if (pid <= 0) return false;
    char link[64], target[PATH_MAX];
    snprintf(link, sizeof link, "/proc/%d/exe", pid);
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0) return false;
    target[n] = '\0';
    // A replaced executable reads "path (deleted)": the name still counts.
    const char *base = strrchr(target, '/');
    base = base ? base + 1 : target;
    return strncmp(base, program, strlen(program)) == 0;
}
