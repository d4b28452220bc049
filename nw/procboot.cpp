// procboot: the remote bootstrap. Started with the connection on its
// standard input and output (by the login daemon as the logged-in user, or
// by the remote-execution service), it reads the server's argument vector
// from the connection, sets up the installation's environment, optionally
// switches to the target user, looks the server up in this host's server
// table, confirms with "procboot oke" and replaces itself by the server.
//
// Invariants: the connection is read one byte at a time, so that nothing
// meant for the server is swallowed before the exec; at most 50 elements of
// at most 255 characters are accepted; every failure is told to the client.
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/passwd.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/nw_1/ipc.h"

static constexpr int PROCBOOT_MAX_ELEMENTS = 50;
static constexpr int PROCBOOT_MAX_ELEMENT = 255;

static int procboot_debug_fd = -1;
static bool procboot_debug_on;

// The debug file below the installation's log directory: created 0600, never
// through a link, and only used when it is a plain file of this user alone.
static void procboot_open_debug(void)
{
    const char *name = log_get_progname() && *log_get_progname() ? log_get_progname() : "procboot";
    std::string path = std::string(get_vse()) + "/log/" + name + ".log";
    // (Opened without blocking: a FIFO planted there must not hold the bootstrap.)
    int fd = log_open_append(path.c_str(), O_WRONLY, 0600);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != geteuid() ||
                    st.st_nlink != 1 || (st.st_mode & 077))) {
        close(fd);
        fd = -1;
    }
    procboot_debug_fd = fd;
    if (fd < 0)
        procboot_debug_on = false;
}

static void procboot_debug(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void procboot_debug(const char *format, ...)
{
    if (!procboot_debug_on)
        return;
    if (procboot_debug_fd < 0) {
        procboot_open_debug();
        if (procboot_debug_fd < 0)
            return;
    }
    char line[256];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    if (write(procboot_debug_fd, line, std::strlen(line)) < 0) {
    }
}

static void procboot_send(const char *text)
{
    size_t n = std::strlen(text) + 1;
    const char *p = text;
    while (n > 0) {
        ssize_t w = write(1, p, n);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return;
        p += w;
        n -= static_cast<size_t>(w);
    }
}

[[noreturn]] static void procboot_fail(int status, const char *format, ...) __attribute__((format(printf, 2, 3)));
[[noreturn]] static void procboot_fail(int status, const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    procboot_debug("%s", text);
    log_mesg(__FILE__, __LINE__, "user", 0, "%s", text);
    procboot_send(text);
    std::exit(status);
}

// One zero-ended string from the connection; false at the end of data or
// for a string longer than max.
static bool procboot_read_string(std::string &out, size_t max)
{
    out.clear();
    for (;;) {
        char c;
        ssize_t n = read(0, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\0')
            return true;
        if (out.size() >= max)
            return false;
        out += c;
    }
}

static const char *procboot_env(const char *name)
{
    const char *v = getenv(name);
    return v ? v : "<not set>";
}

int main(int argc, char **argv)
{
    if (argc == 2 && (std::strcmp(argv[1], "-v") == 0 || std::strcmp(argv[1], "-V") == 0)) {
        print_version(0);
        return 0;
    }
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
        dup2(null, 2);
        if (null != 2)
            close(null);
    }

    std::string text;
    if (!procboot_read_string(text, PROCBOOT_MAX_ELEMENT))
        return 1;
    if (text == "debug") {
        procboot_debug_on = true;
        if (!procboot_read_string(text, PROCBOOT_MAX_ELEMENT))
            return 1;
    }
    char *end = nullptr;
    long n = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end || n < 8 || n > PROCBOOT_MAX_ELEMENTS) {
        procboot_send("procboot: bad element count (at most 50 elements)");
        return 1;
    }
    std::vector<std::string> element(static_cast<size_t>(n));
    for (long i = n - 1; i >= 0; --i) {
        if (!procboot_read_string(element[static_cast<size_t>(i)], PROCBOOT_MAX_ELEMENT)) {
            procboot_send("procboot: element missing or longer than 255 characters");
            return 1;
        }
    }

    set_vse(element[3].c_str());
    setenv("VSE", element[3].c_str(), 1);
    procboot_debug("arguments: %ld\n", n);
    for (long i = n - 1; i >= 0; --i)
        procboot_debug("_argv[%ld]: '%s'\n", i, element[static_cast<size_t>(i)].c_str());
    const char *current = HAL_CurUserName(nullptr, 0);
    procboot_debug("\nCurrent OS user  : %s\n", current ? current : "<not set>");
    procboot_debug("USER env.var.    : %s\n", procboot_env("USER"));
    procboot_debug("VSE_USER env.var.: %s\n", procboot_env("VSE_USER"));
    procboot_debug("\n");

    log_set_progname(argv[0], 1);
    setenv("T", "remote", 1);
    const char *inherited = getenv("PATH");
    std::string path = element[3] + "/bin:" + (inherited ? inherited : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);

    const std::string &target = element[7][0] == '1' ? element[5] : element[4];
    if (element[6][0] == '1') {
        struct passwd *pw = getpwnam(target.c_str());
        if (!pw)
            procboot_fail(1, "getpwnam(%s) error", target.c_str());
        if (pw->pw_gid != getgid() &&
            (initgroups(target.c_str(), pw->pw_gid) != 0 || setgid(pw->pw_gid) != 0 || setegid(pw->pw_gid) != 0))
            procboot_fail(1, "setgid(%d) or setegid(%d) by getgid() '%d' error", static_cast<int>(pw->pw_gid),
                          static_cast<int>(pw->pw_gid), static_cast<int>(getgid()));
        if (pw->pw_uid != getuid()) {
            if (pw->pw_gid == getgid() && initgroups(target.c_str(), pw->pw_gid) != 0)
                procboot_fail(1, "setgid(%d) or setegid(%d) by getgid() '%d' error", static_cast<int>(pw->pw_gid),
                              static_cast<int>(pw->pw_gid), static_cast<int>(getgid()));
            if (setuid(pw->pw_uid) != 0 || seteuid(pw->pw_uid) != 0)
                procboot_fail(1, "setuid(%d) or seteuid(%d) by getuid() '%d' error", static_cast<int>(pw->pw_uid),
                              static_cast<int>(pw->pw_uid), static_cast<int>(getuid()));
        }
        if (chdir(pw->pw_dir) != 0)
            procboot_fail(1, "chdir(%s) failed", pw->pw_dir);
        HAL_putcwd(pw->pw_dir);
    }

    std::string shlib = element[3] + "/shlib";
    setSystemVars(shlib.c_str());
    setenv("PROCBOOT_USER", target.c_str(), 1);
    std::snprintf(user_info.user_name, sizeof user_info.user_name, "%.8s", target.c_str());

    IpcServerInfo info{};
    if (get_server_info(element[0].c_str(), &info, 0) < 0)
        procboot_fail(1, "Can't get server info for %s\n", element[0].c_str());
    if (access(info.path, X_OK) != 0)
        procboot_fail(1, "remote %s path '%s' not executable", element[0].c_str(), info.path);

    procboot_send("procboot oke");

    bool described = n > 8 && element[8].find('@') != std::string::npos;
    std::vector<std::string> args;
    args.push_back(described ? element[0] + " (" + element[8] + ")" : element[0]);
    args.push_back("-1");
    args.push_back(std::to_string(std::strtol(element[2].c_str(), nullptr, 10)));
    args.push_back("0");
    args.push_back("1");
    for (long i = described ? 9 : 8; i < n; ++i)
        args.push_back(element[static_cast<size_t>(i)]);
    std::vector<char *> vector;
    procboot_debug("About to run %s", info.path);
    for (std::string &a : args) {
        procboot_debug(" %s", a.c_str());
        vector.push_back(a.data());
    }
    procboot_debug("\n");
    vector.push_back(nullptr);
    setenv("PROCESS_SET_INFO", args[0].c_str(), 1);
    if (procboot_debug_fd >= 0)
        close(procboot_debug_fd);
    execv(info.path, vector.data());
    procboot_fail(0, "Can't execv %s (errno = %d)\n", info.path, errno);
}
