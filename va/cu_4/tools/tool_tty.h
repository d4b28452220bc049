// The shell tools draw on the user's terminal even when a script catches
// their standard output (x=$(popup menu)) or feeds their standard input:
// for the run of the terminal library, standard input and output that are
// no terminal are replaced by the controlling terminal, and put back before
// the result is printed.
#pragma once

#include <fcntl.h>
#include <unistd.h>

namespace tool_tty {

struct Stdio {
    int saved_in = -1, saved_out = -1;

    // 0, or -1 when a replacement was needed and there is no terminal.
    int attach()
    {
        bool in_tty = isatty(STDIN_FILENO), out_tty = isatty(STDOUT_FILENO);
        if (in_tty && out_tty)
            return 0;
        int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        if (!in_tty) {
            saved_in = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3);
            dup2(fd, STDIN_FILENO);
        }
        if (!out_tty) {
            saved_out = fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
            dup2(fd, STDOUT_FILENO);
        }
        close(fd);
        return 0;
    }

    void detach()
    {
        if (saved_in >= 0) {
            dup2(saved_in, STDIN_FILENO);
            close(saved_in);
            saved_in = -1;
        }
        if (saved_out >= 0) {
            dup2(saved_out, STDOUT_FILENO);
            close(saved_out);
            saved_out = -1;
        }
    }
};

}  // namespace tool_tty
