// Pseudo-terminals and terminal modes: both sides of a pseudo-terminal, its
// window size, the raw, default and saved modes of a terminal in the
// System V layout, and the argument vector of a shell started on one.
//
// Invariants: the saved modes are those read by the last tty_raw; the
// user's shell is checked once per process, before its first use.
#include "lib/al_1/proc.h"

#include "lib/al_1/mal.h"
#include "lib/al_1/path.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/user.h"
#include "lib/al_1/shell.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termio.h>
#include <unistd.h>

static constexpr int32_t PTY_TRACE = DBG_PTY;
static constexpr char pty_master_device[] = "/dev/ptmx";

static struct termio pty_saved_modes;
static bool pty_shell_unchecked = true;

int pty_master(char *name)
{
    if (name != nullptr)
        std::snprintf(name, PTY_NAME_SIZE, "%s", pty_master_device);
    int fd = open(pty_master_device, O_RDWR | O_NOCTTY);
    if (fd >= 0 && (DEBUG_LEVEL & PTY_TRACE))
        std::fprintf(stderr, "pty: opened master %s fd %d\n", pty_master_device, fd);
    return fd;
}

int pty_slave(int master, char *name, int open_flags)
{
    char slave_name[PTY_NAME_SIZE];
    int fd = -1;
    if (grantpt(master) == 0 && unlockpt(master) == 0 &&
        ptsname_r(master, slave_name, sizeof slave_name) == 0)
        fd = open(slave_name, O_RDWR | open_flags);
    // Linux terminals are no STREAMS devices: there are no modules to push.
    if (fd < 0) {
        if (DEBUG_LEVEL & PTY_TRACE)
            std::fprintf(stderr, "pty: error (pty_slave SYSV_PT)\n");
        return -1;
    }
    if (name != nullptr)
        std::snprintf(name, PTY_NAME_SIZE, "%s", slave_name);
    if (DEBUG_LEVEL & PTY_TRACE)
        std::fprintf(stderr, "pty: opened slave %s fd %d\n", slave_name, fd);
    return fd;
}

void pty_set_signals(void)
{
}

int pty_set_winsize(int fd, int rows, int columns)
{
    struct winsize size = {};
    size.ws_row = static_cast<unsigned short>(rows);
    size.ws_col = static_cast<unsigned short>(columns);
    return ioctl(fd, TIOCSWINSZ, &size);
}

int pty_set_winsize_possible(void)
{
    return 1;
}

int tty_raw(int fd)
{
    if (ioctl(fd, TCGETA, &pty_saved_modes) != 0)
        return -1;
    struct termio raw = pty_saved_modes;
    raw.c_iflag = 0;
    raw.c_oflag &= ~OPOST;
    raw.c_cflag = static_cast<unsigned short>((raw.c_cflag & ~(PARENB | CSIZE)) | CS8);
    raw.c_lflag &= ~(ISIG | ICANON | XCASE | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 1;
    return ioctl(fd, TCSETAW, &raw);
}

int tty_set_default(int fd)
{
    struct termio modes;
    if (ioctl(fd, TCGETA, &modes) != 0)
        return -1;
    modes.c_iflag = ICRNL | IXON | IXANY;
    modes.c_oflag = OPOST | ONLCR;
    modes.c_cflag = B9600 | CS8 | CREAD | HUPCL | CLOCAL;
    modes.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK;
    static constexpr unsigned char control[6] = {3, 0x1C, 8, 0, 4, 0};
    std::memcpy(modes.c_cc, control, sizeof control);
    return ioctl(fd, TCSETAW, &modes);
}

int tty_reset(int fd)
{
    return ioctl(fd, TCSETAW, &pty_saved_modes);
}

// The user's shell, checked on first use; one that cannot be run is
// replaced for the rest of the process by the first standard shell.
static const char *pty_user_shell(void)
{
    if (pty_shell_unchecked) {
        pty_shell_unchecked = false;
        if (check_shell(user_info.system_shell) != 0)
            user_info.system_shell = mal_strsave(get_shell(), MAL_FLAG_BASE, 0);
    }
    return user_info.system_shell != nullptr ? user_info.system_shell : "";
}

namespace tty {

void argsplit(char **vector, char *buffer, const char *command, int flags)
{
    if (flags == 0) {
        ::argsplit(vector, buffer, command, 0);
        return;
    }
    const char *shell = pty_user_shell();
    std::strcpy(buffer, shell);
    int n = 0;
    vector[n++] = buffer;
    vector[n++] = const_cast<char *>(al_basename(static_cast<const char *>(buffer)));
    if (command != nullptr && *command != '\0') {
        vector[n++] = const_cast<char *>("-c");
        vector[n++] = const_cast<char *>(command);
    }
    vector[n] = nullptr;
}

}  // namespace tty
