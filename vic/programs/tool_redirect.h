// -qo and -qe of the object tools: the file takes over standard output or
// standard error. A file that cannot be opened ends the tool with status 1.
#pragma once

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <unistd.h>

inline void vic_tool_redirect(char which, const char *file)
{
    int fd = open(file, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int target = which == 'o' ? 1 : 2;
    if (fd >= 0) {
        fflush(target == 1 ? stdout : stderr);
        if (dup2(fd, target) >= 0) {
            close(fd);
            return;
        }
        close(fd);
    }
    fprintf(stderr, "Cannot redirect output: %s open failed errno %d\n", file, errno);
    exit(1);
}
