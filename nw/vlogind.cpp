// vlogind: the login daemon. Listens on the login service's TCP port and
// serves each connection in a child: the child reads the protocol tag and
// the login request block, checks the user's password against the
// operating system, and either answers whether the login is valid or takes
// the user's identity and replaces itself by the remote bootstrap, with the
// connection as its standard input, output and error.
//
// Invariants: the daemon only accepts and forks; children serving a request
// are bounded in number (a bootstrap they became no longer counts), a whole
// request must arrive within `recvtimeout`, and a connection refused for
// their number is answered before it is closed. A barred account costs the
// same as a wrong password, whatever password comes with it. Only a
// root-owned bootstrap named "<dir>/procboot<release>" is ever started, and
// it starts from an environment of its own, not the daemon's. Passwords are
// wiped after the check and appear in no log or trace.
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <paths.h>
#include <pwd.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/args.h"
#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/passwd.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipcwait.h"
#include "lib/nw_1/login.h"
#include "lib/nw_1/sock.h"

static int32_t vlogind_port;
static int32_t vlogind_debug_flag;
static int32_t vlogind_kill_flag;
static int32_t vlogind_version_flag;

static int32_t reusesocket = 1;
static int32_t recvtimeout = 30;     // seconds a child waits for the client's whole request
static int32_t maxchildren = 64;     // children serving connections at once
static int32_t allowroot = 0;        // 1: uid 0 may log in

static ResourceDescriptor vlogind_resources[] = {
    {.name = "reusesocket", .address = &reusesocket, .flags = RES_INT, .default_text = "1"},
    {.name = "recvtimeout", .address = &recvtimeout, .flags = RES_INT, .default_text = "30"},
    {.name = "maxchildren", .address = &maxchildren, .flags = RES_INT, .default_text = "64"},
    {.name = "allowroot", .address = &allowroot, .flags = RES_INT, .default_text = "0"},
    {},
};

static const ArgumentOption bld_args[] = {
    {.name = "v", .kind = ARG_FLAG, .target = &vlogind_version_flag, .value = 1},
    {.name = "V", .kind = ARG_FLAG, .target = &vlogind_version_flag, .value = 1},
    {.name = "p", .kind = ARG_INT, .target = &vlogind_port},
    {.name = "d", .kind = ARG_FLAG, .target = &vlogind_debug_flag, .value = 1},
    {.name = "k", .kind = ARG_FLAG, .target = &vlogind_kill_flag, .value = 1},
    {.name = "K", .kind = ARG_FLAG, .target = &vlogind_kill_flag, .value = 1},
    {},
};

// Children still serving a request: each holds the write end of a pipe
// whose read end the daemon waits on. The end closes when the child exits
// or becomes the bootstrap (close-on-exec), so a session started through
// the daemon no longer takes a place.
static int vlogind_children;
static std::vector<int> vlogind_child_pipes;

// Connections refused for the number of children: answered, their sending
// side shut down, and read to their end for a moment so that unread
// request bytes do not make the close reset the connection (and lose the
// answer). At most this many at once; the rest are closed at once.
struct VlogindRefused {
    int fd;
    int64_t until_ms;
};
static std::vector<VlogindRefused> vlogind_refused;
constexpr size_t VLOGIND_REFUSED_MAX = 32;
constexpr int64_t VLOGIND_REFUSED_LINGER_MS = 2000;

static void vlogind_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
static void vlogind_trace(const char *format, ...)
{
    if (!vlogind_debug_flag)
        return;
    char line[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    size_t n = std::strlen(line);
    if (n == 0 || line[n - 1] != '\n') {
        if (n + 1 < sizeof line) {
            line[n++] = '\n';
            line[n] = '\0';
        }
    }
    if (write(2, line, n) < 0) {
    }
}

static void vlogind_trace_callback(const char *format, ...)
{
    if (!vlogind_debug_flag)
        return;
    char line[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    vlogind_trace("%s", line);
}

// ------------------------------------------------------------------ pid file

static std::string vlogind_pid_path(void)
{
    al_disable_log_mesg();
    std::string tmp = get_vse_tmp() ? get_vse_tmp() : "/tmp";
    al_enable_log_mesg();
    if (tmp == "/usr/tmp")
        tmp = "/tmp";
    return tmp + "/.vlogind" + get_release() + ".pid";
}

// Written beside its final name and renamed over it, so that the file is
// never half-written and never followed through a link.
static void vlogind_write_pid(void)
{
    std::string path = vlogind_pid_path();
    std::string temp = path + "." + std::to_string(getpid());
    int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "Cannot open file to store pid");
        return;
    }
    std::string text = std::to_string(getpid()) + "\n";
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ok = close(fd) == 0 && ok;
    if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
        unlink(temp.c_str());
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "Cannot open file to store pid");
    }
}

static pid_t get_vlogind_pid(void)
{
    std::string path = vlogind_pid_path();
    int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        log_mesg(__FILE__, __LINE__, "get_vlogind_pid()", 0, "Cannot open file to read pid");
        return -1;
    }
    char text[32] = "";
    ssize_t n = read(fd, text, sizeof text - 1);
    close(fd);
    if (n <= 0)
        return -1;
    text[n] = '\0';
    long pid = std::strtol(text, nullptr, 10);
    return pid > 0 && pid < 0x7fffffff ? static_cast<pid_t>(pid) : -1;
}

// True when pid runs the program vlogind: a stale pid file must not make
// -k signal an unrelated process that got the same number.
static bool vlogind_is_daemon(pid_t pid)
{
    char link[64], target[4096];
    std::snprintf(link, sizeof link, "/proc/%d/exe", static_cast<int>(pid));
    ssize_t n = readlink(link, target, sizeof target - 1);
    if (n <= 0)
        return false;
    target[n] = '\0';
    std::string_view t(target);
    constexpr std::string_view deleted = " (deleted)";
    if (t.size() > deleted.size() && t.substr(t.size() - deleted.size()) == deleted)
        t.remove_suffix(deleted.size());
    size_t slash = t.rfind('/');
    return t.substr(slash == std::string_view::npos ? 0 : slash + 1) == "vlogind";
}

static void vlogind_stop(void)
{
    if (!HAL_is_administrator()) {
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "You must have root permission to stop the VornLogin daemon.");
        return;
    }
    pid_t pid = get_vlogind_pid();
    if (pid <= 0 || !vlogind_is_daemon(pid)) {
        log_mesg(__FILE__, __LINE__, "vlogind", 0,
                 "Cannot retrieve process_id of vlogind. Kill using ps and kill.");
        return;
    }
    if (kill(pid, SIGTERM) != 0) {
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "Cannot kill vlogind. Kill process %d manually.", pid);
        return;
    }
    unlink(vlogind_pid_path().c_str());
}

// --------------------------------------------------------------- children

// A bootstrap command the daemon may start: an absolute path without "."
// or ".." parts whose last part is "procboot", and a release of digits and
// dots.
static bool vlogind_bootstrap_name_ok(const char *command, const char *release)
{
    std::string_view c(command), r(release);
    if (c.empty() || c[0] != '/' || r.empty())
        return false;
    for (char ch : r)
        if (!(ch >= '0' && ch <= '9') && ch != '.')
            return false;
    size_t start = 1;
    std::string_view last;
    while (start <= c.size()) {
        size_t end = c.find('/', start);
        std::string_view part = c.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part == "." || part == "..")
            return false;
        last = part;
        if (end == std::string_view::npos)
            break;
        start = end + 1;
    }
    return last == "procboot";
}

// The file itself: regular, owned by root, writable by nobody else, and
// executable by the (already switched) user.
static bool vlogind_bootstrap_file_ok(const std::string &path)
{
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != 0 ||
        (st.st_mode & (S_IWGRP | S_IWOTH)))
        return false;
    return access(path.c_str(), X_OK) == 0;
}

// Accounts that may log in: a shell listed in /etc/shells, and not uid 0
// unless the resource allowroot says so.
static bool vlogind_account_allowed(const char *user)
{
    struct passwd *pw = getpwnam(user);
    if (!pw)
        return false;
    if (pw->pw_uid == 0 && !allowroot) {
        vlogind_trace(" Child: login of uid 0 refused.\n");
        return false;
    }
    const char *shell = pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
    bool listed = false;
    setusershell();
    for (char *s; (s = getusershell()) != nullptr;)
        if (std::strcmp(s, shell) == 0) {
            listed = true;
            break;
        }
    endusershell();
    if (!listed)
        vlogind_trace(" Child: shell %s of %s is not in /etc/shells.\n", shell, user);
    return listed;
}

// What the session's environment takes from the identity switch.
struct VlogindSession {
    std::string home, shell;
    uid_t uid = 0;
};

// A password that no account has: 64 random hexadecimal digits.
static void vlogind_wrong_password(char *out, size_t size)
{
    unsigned char random[32] = {};
    int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
    if (fd >= 0) {
        if (read(fd, random, sizeof random) < 0) {
        }
        close(fd);
    }
    // (Should the random source fail, the time and the pid still make it
    // one nobody chose.)
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    random[0] ^= static_cast<unsigned char>(t.tv_nsec);
    random[1] ^= static_cast<unsigned char>(t.tv_nsec >> 8);
    random[2] ^= static_cast<unsigned char>(getpid());
    static const char digits[] = "0123456789abcdef";
    size_t n = 0;
    for (size_t i = 0; i < sizeof random && n + 2 < size; ++i) {
        out[n++] = digits[random[i] >> 4];
        out[n++] = digits[random[i] & 15];
    }
    out[n] = '\0';
    vl_wipe(random, sizeof random);
}

static int ImpersonateUser(const char *user, VlogindSession *session)
{
    struct passwd *pw = getpwnam(user);
    if (!pw) {
        log_mesg(__FILE__, __LINE__, "ImpersonateUser()", 0, "Could not retrieve pwd-entry for user %s", user);
        return -1;
    }
    std::string shell = pw->pw_shell && *pw->pw_shell ? pw->pw_shell : "/bin/sh";
    std::string home = pw->pw_dir ? pw->pw_dir : "";
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    vlogind_trace("going to do setgid(%d)\n", static_cast<int>(gid));
    if (setgid(gid) != 0) {
        vlogind_trace("Could not set group id %d for user %s (errno=%d(%s))\n", static_cast<int>(gid), user,
                      errno, std::strerror(errno));
        return -1;
    }
    vlogind_trace("going to do initgroups(%s, %d)\n", user, static_cast<int>(gid));
    if (initgroups(user, gid) != 0) {
        vlogind_trace("Could not initgroups(%s, %d) for user %s (errno=%d(%s))\n", user, static_cast<int>(gid),
                      user, errno, std::strerror(errno));
        return -1;
    }
    vlogind_trace("going to do setuid(%d)\n", static_cast<int>(uid));
    if (setuid(uid) != 0) {
        vlogind_trace("Could not set user id %d for user %s (errno=%d(%s))\n", static_cast<int>(uid), user,
                      errno, std::strerror(errno));
        return -1;
    }
    std::string dir = home;
    if (dir.empty() || access(dir.c_str(), W_OK | X_OK) != 0)
        dir = std::string(get_vse()) + "/tmp";
    if (chdir(dir.c_str()) != 0) {
        log_mesg(__FILE__, __LINE__, "ImpersonateUser()", 0,
                 "Could not change to directory %s with identity of user %s", dir.c_str(), user);
        return -1;
    }
    session->home = dir.substr(0, 58);
    session->shell = shell.substr(0, 57);
    session->uid = uid;
    return 0;
}

// The bootstrap's environment: nothing of the daemon's own (which holds
// root's settings and whatever was set where it was started), only what a
// login gives the user and the installation root; the bootstrap adds what
// its servers need.
static std::vector<std::string> vlogind_session_environment(const char *user, const VlogindSession &session)
{
    const char *root = get_vse();
    return {
        "HOME=" + session.home,
        "SHELL=" + session.shell,
        std::string("USER=") + user,
        std::string("LOGNAME=") + user,
        std::string("PATH=") + (session.uid == 0 ? _PATH_STDPATH : _PATH_DEFPATH),
        std::string("VSE=") + (root ? root : ""),
    };
}

static void StartProcess(VlConnection *conn, const char *user, const char *command, const char *release)
{
    VlogindSession session;
    if (ImpersonateUser(user, &session) < 0) {
        SendVLResponseBlock(conn, VL_COMM_FAILURE, "Could not impersonate user");
        return;
    }
    std::string path = std::string(command) + release;
    std::string arg0 = std::string("procboot") + release;
    if (!vlogind_bootstrap_file_ok(path)) {
        log_mesg(__FILE__, __LINE__, "StartProcess()", 0, "bootstrap %s is not a root-owned executable",
                 path.c_str());
        SendVLResponseBlock(conn, VL_COMM_FAILURE, "Cannot start bootstrap");
        return;
    }
    vlogind_trace(" Child: starting %s.\n", path.c_str());
    if (SendVLResponseBlock(conn, VL_OK, "") < 0)
        return;
    close(0);
    close(1);
    close(2);
    if (dup(conn->socket) != 0 || dup(conn->socket) != 1 || dup(conn->socket) != 2)
        _exit(1);
    close(conn->socket);
    std::vector<std::string> environment = vlogind_session_environment(user, session);
    std::vector<char *> envp;
    for (std::string &e : environment)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    execle(path.c_str(), arg0.c_str(), static_cast<char *>(nullptr), envp.data());
    log_mesg(__FILE__, __LINE__, "StartProcess()", 0, "execl of procboot failed");
    _exit(1);
}

static void VornLoginProtocol(VlConnection *conn)
{
    char command[2048] = "", release[8] = "";
    int action = -1;
    vlogind_trace(" Child: handle VornLogin request.\n");
    int received = RecvVLRequestBlock(conn, conn->user, sizeof conn->user, conn->password, sizeof conn->password,
                                      &action, command, sizeof command, release, sizeof release);
    conn->deadline_ms = 0;   // the request is in: the answer is not bound by it
    if (received < 0) {
        vl_wipe(conn->password, sizeof conn->password);
        log_mesg(__FILE__, __LINE__, "VornLoginProtocol", 0, "error receiving request block");
        SendVLResponseBlock(conn, VL_COMM_FAILURE, "Communication failure");
        return;
    }
    vlogind_trace(" Child: received:  user %s, action %d\n", conn->user, action);
    vlogind_trace("                  IBCmd %s, vseVersion %s\n", command, release);
    user_pwd_set_debug_callback(vlogind_trace_callback);
    // The bar is looked at first: a barred account's password is never
    // checked, and what it is refused after costs what a wrong password
    // costs (the system's delay after a failed check), so neither the
    // answer nor its time tells whether the password was right.
    bool ok;
    if (vlogind_account_allowed(conn->user)) {
        ok = authenticate_user(conn->user, conn->password) == 0;
    } else {
        char wrong[65];
        vlogind_wrong_password(wrong, sizeof wrong);
        authenticate_user(conn->user, wrong);
        vl_wipe(wrong, sizeof wrong);
        ok = false;
    }
    vl_wipe(conn->password, sizeof conn->password);
    vlogind_trace(ok ? " Child: logon for %s OK.\n" : " Child: logon for %s failed.\n", conn->user);
    if (action == VL_ACTION_VERIFY) {
        SendVLResponseBlock(conn, ok ? VL_OK : VL_AUTH_FAILURE, ok ? "" : "Authorization failure");
        return;
    }
    if (action != VL_ACTION_START) {
        log_mesg(__FILE__, __LINE__, "VornLoginProtocol", 0, "Illegal action code (%d)", action);
        SendVLResponseBlock(conn, VL_ILLEGAL, "Illegal action code");
        return;
    }
    if (!ok) {
        SendVLResponseBlock(conn, VL_AUTH_FAILURE, "Authorization failure");
        return;
    }
    int status = 0;
    long seconds = 0;
    char message[PWD_MESSAGE_SIZE] = "";
    check_password(conn->user, &status, message, &seconds);
    vlogind_trace(" Child: pwd status = %d, message = %s\n", status, message);
    switch (status) {
    case 4: case 5: case 7: case 8: case 10: case -6: case -13: case -18:
        SendVLResponseBlock(conn, VL_PASSWORD_STATE, message);
        return;
    default:
        break;
    }
    if (!vlogind_bootstrap_name_ok(command, release)) {
        SendVLResponseBlock(conn, VL_ILLEGAL, "Cannot start illegal command");
        return;
    }
    StartProcess(conn, conn->user, command, release);
}

struct ProtocolEntry {
    const char *tag;
    int number;
    void (*handler)(VlConnection *conn);
    bool enabled;
};
static const ProtocolEntry ProtocolTable[] = {
    {.tag = "VorNLogin", .number = 2, .handler = VornLoginProtocol, .enabled = true},
    {.tag = nullptr, .number = 0, .handler = nullptr, .enabled = false},
};

static void HandleRequest(VlConnection *conn)
{
    char tag[2048];
    if (RecvRequestTag(conn, tag, sizeof tag) < 0) {
        log_mesg(__FILE__, __LINE__, "HandleRequest()", 0, "recv error");
        return;
    }
    // A classic remote-execution client sends its error port first.
    if (tag[0] && std::strspn(tag, "0123456789") == std::strlen(tag))
        tag[0] = '\0';
    for (const ProtocolEntry *p = ProtocolTable; p->tag; ++p) {
        if (std::strcmp(p->tag, tag) != 0)
            continue;
        if (!p->enabled) {
            log_mesg(__FILE__, __LINE__, "HandleRequest()", 0,
                     "Client tried to connect with protocol '%s', which is not enabled", tag[0] ? tag : "Rexec");
            return;
        }
        conn->protocol = p->number;
        p->handler(conn);
        return;
    }
    log_mesg(__FILE__, __LINE__, "HandleRequest()", 0, "Unknown protocol %s", tag);
}

// ------------------------------------------------------------------ daemon

static void vlogind_term(int) { _exit(1); }

// The pipe of a child closed: it ended or became the bootstrap.
static void vlogind_child_gone(int fd, void *)
{
    char b[16];
    ssize_t n = read(fd, b, sizeof b);
    if (n < 0 && (errno == EINTR || errno == EAGAIN))
        return;
    IpcDelInputFd(fd);
    close(fd);
    for (size_t i = 0; i < vlogind_child_pipes.size(); ++i)
        if (vlogind_child_pipes[i] == fd) {
            vlogind_child_pipes.erase(vlogind_child_pipes.begin() + static_cast<long>(i));
            break;
        }
    if (vlogind_children > 0)
        --vlogind_children;
}

static void vlogind_refused_close(size_t i)
{
    IpcDelInputFd(vlogind_refused[i].fd);
    close(vlogind_refused[i].fd);
    vlogind_refused.erase(vlogind_refused.begin() + static_cast<long>(i));
}

// Drops refused connections whose moment has passed.
static void vlogind_refused_expire(void)
{
    int64_t now = vl_now_ms();
    for (size_t i = vlogind_refused.size(); i-- > 0;)
        if (vlogind_refused[i].until_ms <= now)
            vlogind_refused_close(i);
}

// More of a refused connection arrived, or its end.
static void vlogind_refused_input(int fd, void *)
{
    char drain[4096];
    ssize_t n = recv(fd, drain, sizeof drain, MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    for (size_t i = 0; i < vlogind_refused.size(); ++i)
        if (vlogind_refused[i].fd == fd) {
            if (n <= 0 || vlogind_refused[i].until_ms <= vl_now_ms())
                vlogind_refused_close(i);
            return;
        }
}

// Answers a connection refused for the number of children with the
// response block of code 7 and the network layer's text for it, without
// waiting on the client.
static void vlogind_refuse(int s)
{
    const char *text = nw_errlist[NW_ETOOMANY - NW_ENOERR];
    size_t length = std::strlen(text) + 3;
    std::string block = {0, static_cast<char>(VL_PROTOCOL_VERSION), static_cast<char>(length >> 8),
                         static_cast<char>(length & 0xFF), 0, static_cast<char>(VL_COMM_FAILURE)};
    block.append(text, std::strlen(text) + 1);
    if (send(s, block.data(), block.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0) {
    }
    shutdown(s, SHUT_WR);
    vlogind_refused_expire();
    if (vlogind_refused.size() < VLOGIND_REFUSED_MAX &&
        IpcAddInputFd(s, vlogind_refused_input, nullptr) != IPC_ADD_FAILED) {
        vlogind_refused.push_back({s, vl_now_ms() + VLOGIND_REFUSED_LINGER_MS});
        return;
    }
    close(s);
}

// Unread request bytes would make the close reset the connection and lose
// the answer: the child stops sending, then reads the rest for a moment.
static void vlogind_linger_close(int s)
{
    shutdown(s, SHUT_WR);
    struct timeval tv = {1, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    char drain[4096];
    for (int total = 0; total < 65536;) {
        ssize_t n = recv(s, drain, sizeof drain, 0);
        if (n <= 0)
            break;
        total += static_cast<int>(n);
    }
    close(s);
}

static void vlogind_accept(IpcListenSocket *listen, void *)
{
    vlogind_trace("\nDaemon: Incoming connection, spawn child.\n");
    int s = IpcSockAccept(listen, 0);
    if (s < 0) {
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "SockAccept() failed, sleeping 5 seconds");
        sleep(5);
        return;
    }
    fcntl(s, F_SETFD, FD_CLOEXEC);
    int place[2] = {-1, -1};
    if (vlogind_children >= maxchildren || pipe2(place, O_CLOEXEC) != 0 ||
        IpcAddInputFd(place[0], vlogind_child_gone, nullptr) == IPC_ADD_FAILED) {
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "Too many connections (%d), connection refused", vlogind_children);
        if (place[0] >= 0) {
            close(place[0]);
            close(place[1]);
        }
        vlogind_refuse(s);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(listen->socket);
        close(place[0]);
        for (int fd : vlogind_child_pipes)
            close(fd);
        for (const VlogindRefused &r : vlogind_refused)
            close(r.fd);
        signal(SIGCHLD, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        VlConnection conn{};
        conn.socket = s;
        conn.timeout = recvtimeout;
        if (recvtimeout > 0)
            conn.deadline_ms = vl_now_ms() + int64_t(recvtimeout) * 1000;
        HandleRequest(&conn);
        vl_wipe(conn.password, sizeof conn.password);
        vlogind_linger_close(s);
        _exit(1);
    }
    close(place[1]);
    if (pid < 0) {
        log_mesg(__FILE__, __LINE__, "VornLoginDaemon", 0, "Fork failed; error %d", errno);
        IpcDelInputFd(place[0]);
        close(place[0]);
    } else {
        vlogind_child_pipes.push_back(place[0]);
        ++vlogind_children;
    }
    close(s);
    vlogind_trace("Daemon: revert to listen-mode.\n");
}

static void vlogind_usage(const char *name)
{
    std::fprintf(stderr, "Usage: %s [-vV] [-d] [-p Portnumber] [-kK]\n", name);
    std::fprintf(stderr, "       -d : debug %s\n", name);
}

int main(int argc, char **argv)
{
    initialize_pwdaging();
    log_set_progname(argv[0], 3);
    if (parse_arguments(argc, argv, bld_args) < 0) {
        vlogind_usage(argv[0]);
        return 1;
    }
    if (vlogind_version_flag) {
        print_version(0);
        return 0;
    }
    if (vlogind_kill_flag) {
        vlogind_stop();
        return 0;
    }
    if (!HAL_is_administrator()) {
        std::fprintf(stderr, "You must have root permission to start the VornLogin daemon.\n");
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "You must have root permission to start the VornLogin daemon.");
        return 13;
    }
    if (const char *u = getenv("USER"); u && *u) {
        std::fprintf(stderr, "Failed to start, because 'USER' environment variable has been set.\n");
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "Failed to start, because 'USER' environment variable has been set.");
        return 13;
    }

    // The parent stays until the child listens, so that its exit status
    // tells whether the daemon runs.
    int ready[2];
    if (pipe(ready) < 0)
        return 2;
    pid_t pid = fork();
    if (pid < 0)
        return 2;
    if (pid > 0) {
        close(ready[1]);
        char result = 2;
        ssize_t n;
        while ((n = read(ready[0], &result, 1)) < 0 && errno == EINTR) {
        }
        return n == 1 ? result : 2;
    }
    close(ready[0]);
    fcntl(ready[1], F_SETFD, FD_CLOEXEC);
    setsid();
    if (chdir("/") != 0) {
    }
    umask(022);

    al_add_resources(vlogind_resources);
    al_load_default_res();

    // Finished children leave no zombies; their places are counted by
    // their pipes.
    signal(SIGCHLD, SIG_IGN);

    int port = DetermineDaemonPort(2, vlogind_port);
    IpcListenSocket *listen = IpcSockTcpListen(nullptr, -port, reusesocket ? SOCK_OPT_REUSEADDR : 0);
    if (!listen) {
        log_mesg(__FILE__, __LINE__, "main()", 0, "Could not create listen socket for VornLogin");
        char result = 2;
        if (write(ready[1], &result, 1) < 0) {
        }
        return 2;
    }
    fcntl(listen->socket, F_SETFD, FD_CLOEXEC);
    vlogind_write_pid();
    IpcAddListenSocket(listen, vlogind_accept, nullptr);
    signal(SIGTERM, vlogind_term);
    char result = 0;
    if (write(ready[1], &result, 1) < 0) {
    }
    close(ready[1]);

    vlogind_trace("Daemon: listen for first connection.\n");
    for (;;) {
        int rc = IpcWait(-1);
        if (rc > 0 || (rc < 0 && errno == EINTR) || rc == 0)
            continue;
        vlogind_trace("No more data available (errno %d)\n", errno);
        log_mesg(__FILE__, __LINE__, "vlogind", 0, "No more data available (errno %d)", errno);
        break;
    }
    IpcSockClose(listen);
    return 0;
}
