// The login chain as it runs between hosts: vlogind on loopback checks test
// users (yescrypt, DES, locked, empty, expired, nologin, root) and starts
// procboot as the user, which starts rmf or cmdserver; remote files are
// opened, read, written, listed, copied and moved through "host!path"
// names and a remote-host line with a login through the daemon.
//
// Runs as root in private mount and network namespaces with the users in an
// overlay on /etc; skipped where the machine refuses that.
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/login.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <crypt.h>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kPort = 7151;

bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

std::string slurp(const std::string &path)
{
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct TestUser {
    const char *name, *password;
};

class LoginChain : public ::testing::Test {
protected:
    static inline std::string world;   // temporary folder of the overlay and the homes
    static inline std::string skip_reason;
    static inline bool entered;

    vse_test::VseRoot root;
    pid_t daemon_pid = -1;

    static void SetUpTestSuite()
    {
        if (entered)
            return;
        entered = true;
        if (geteuid() != 0) {
            skip_reason = "needs root for private namespaces and test users";
            return;
        }
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
            skip_reason = std::string("the machine refuses private namespaces: ") + std::strerror(errno);
            return;
        }
        if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skip_reason = "cannot make mounts private";
            return;
        }
        char tmpl[] = "/tmp/vse-login-XXXXXX";
        if (!mkdtemp(tmpl)) {
            skip_reason = "no temporary folder";
            return;
        }
        world = tmpl;
        chmod(world.c_str(), 0755);
        mkdir((world + "/upper").c_str(), 0755);
        mkdir((world + "/work").c_str(), 0755);
        mkdir((world + "/home").c_str(), 0755);
        std::string options = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
        if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
            skip_reason = std::string("overlay on /etc refused: ") + std::strerror(errno);
            return;
        }
        if (!sh("ip link set lo up")) {
            skip_reason = "cannot bring up loopback";
            return;
        }
        std::string home = world + "/home/";
        auto add = [&](const char *name, const char *shell) {
            return sh(std::string("useradd -m -d ") + home + name + " -s " + shell + " " + name + " >/dev/null 2>&1");
        };
        struct crypt_data data {};
        std::string des = crypt_r("Des-pw1", "ab", &data);
        bool ok = add("tyes", "/bin/bash") && add("tdes", "/bin/bash") && add("tlock", "/bin/bash") &&
                  add("tempty", "/bin/bash") && add("texp", "/bin/bash") && add("tnolog", "/usr/sbin/nologin") &&
                  sh("printf 'tyes:Yes-pw1\\ntlock:Lock-pw1\\ntexp:Exp-pw1\\ntnolog:Nolog-pw1\\nroot:Root-pw1\\n' | chpasswd") &&
                  sh("usermod -p '" + des + "' tdes") && sh("usermod -L tlock") && sh("usermod -p '' tempty") &&
                  sh("chage -d 2020-01-01 -M 30 texp");
        if (!ok)
            skip_reason = "cannot create the test users";
    }

    static void TearDownTestSuite()
    {
        if (world.empty())
            return;
        umount2("/etc", MNT_DETACH);
        sh("rm -rf " + world);
        world.clear();
    }

    void SetUp() override
    {
        if (!skip_reason.empty())
            GTEST_SKIP() << skip_reason;
        // The installation: readable by the users, its programs root's own.
        for (const char *dir : {"", "/lib", "/lib/defaults", "/lib/user", "/bin"})
            chmod((root.root() + dir).c_str(), 0755);
        chmod(root.path("log").c_str(), 01777);
        chmod(root.path("tmp").c_str(), 01777);
        std::string release = get_release();
        for (const std::string &prog : {"procboot" + release, std::string("rmf"), std::string("cmdserver")})
            ASSERT_TRUE(sh("install -m 0755 -o root " + vse_test::bin_dir() + "/" + prog + " " + root.path("bin/")));
        root.write("lib/ipc_info", "rmf" + release + " s " + root.path("bin/rmf") + "\ncmdserver s " +
                                       root.path("bin/cmdserver") + "\n");
        root.write("lib/defaults/vlogind", "recvtimeout: 2\n");
        chmod(root.path("lib/ipc_info").c_str(), 0644);
        chmod(root.path("lib/defaults/vlogind").c_str(), 0644);
        set_vse(root.root().c_str());
        log_set_progname("test_login_chain", 1);
        start_daemon();
    }

    void TearDown() override
    {
        if (!skip_reason.empty())
            return;
        close_stream_servers();
        std::string out = run_vlogind({"-k"});
        for (int i = 0; i < 100 && daemon_pid > 0 && kill(daemon_pid, 0) == 0; ++i)
            usleep(50000);
        if (daemon_pid > 0 && kill(daemon_pid, 0) == 0) {
            ADD_FAILURE() << "vlogind -k did not stop the daemon";
            kill(daemon_pid, SIGKILL);
        }
        // Secrets never reach a log or trace of the installation.
        for (const char *pw : {"Yes-pw1", "Des-pw1", "Lock-pw1", "Exp-pw1", "Nolog-pw1", "Root-pw1"})
            EXPECT_FALSE(sh(std::string("grep -rqF -- '") + pw + "' " + root.path("log") + " " + root.path("tmp")))
                << pw << " appears below the installation";
    }

    std::string run_vlogind(const std::vector<std::string> &args, int *status = nullptr,
                            const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        std::string log = root.path("log/vlogind.out");
        pid_t pid = fork();
        if (pid == 0) {
            unsetenv("USER");
            setenv("VSE", root.root().c_str(), 1);
            for (const auto &[name, value] : env)
                setenv(name.c_str(), value.c_str(), 1);
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
            dup2(fd, 1);
            dup2(fd, 2);
            std::vector<char *> argv;
            std::string path = vse_test::bin_dir() + "/vlogind";
            argv.push_back(path.data());
            std::vector<std::string> copy = args;
            for (std::string &a : copy)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(path.c_str(), argv.data());
            _exit(127);
        }
        int st = 0;
        waitpid(pid, &st, 0);
        if (status)
            *status = WIFEXITED(st) ? WEXITSTATUS(st) : 128;
        return slurp(log);
    }

    void stop_daemon()
    {
        run_vlogind({"-k"});
        for (int i = 0; i < 100 && kill(daemon_pid, 0) == 0; ++i)
            usleep(50000);
    }

    void start_daemon(const std::vector<std::string> &more = {},
                      const std::vector<std::pair<std::string, std::string>> &env = {})
    {
        int status = -1;
        std::vector<std::string> args = {"-p", std::to_string(kPort)};
        args.insert(args.end(), more.begin(), more.end());
        run_vlogind(args, &status, env);
        ASSERT_EQ(status, 0);
        std::string pid_text = slurp(root.path("tmp/.vlogind" + std::string(get_release()) + ".pid"));
        daemon_pid = std::atoi(pid_text.c_str());
        ASSERT_GT(daemon_pid, 0);
    }

    int login(const char *user, const char *password, int action, const std::string &command,
              std::string *message = nullptr)
    {
        int code = -1;
        char text[256] = "";
        int fd = VornLogin("127.0.0.1", kPort, user, password, action, command.c_str(), &code, text, sizeof text);
        if (fd > 0)
            close(fd);
        if (message)
            *message = text;
        return code;
    }

    std::string home(const char *user) { return world + "/home/" + user; }

    void write_remote_host_file()
    {
        auto scrambled = vse_test::run_program("encrypt", {"Yes-pw1"});
        ASSERT_EQ(scrambled.status, 0);
        std::string s = scrambled.out;
        while (!s.empty() && (s.back() == '\n'))
            s.pop_back();
        s = s.substr(s.rfind('\n') + 1);
        ASSERT_EQ(s.size(), 32u);
        std::string lines;
        for (const char *host : {"127.0.0.1", "127.0.0.2"})
            lines += std::string(host) + " VORN:" + std::to_string(kPort) + "!" + root.root() + " tyes " + s +
                     " yes yes\n";
        root.write("lib/user/r/r" + std::string(user_info.user_name), lines);
        root.write("lib/user/r/rroot", lines);
    }
};

// A raw connection to the daemon: the tag and body as given.
std::string raw_exchange(const std::string &bytes, bool half_close)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return "<no connection>";
    }
    timeval tv{20, 0};
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (!bytes.empty() && write(s, bytes.data(), bytes.size()) != static_cast<ssize_t>(bytes.size())) {
        close(s);
        return "<write failed>";
    }
    if (half_close)
        shutdown(s, SHUT_WR);
    std::string out;
    char b[512];
    ssize_t n;
    while ((n = read(s, b, sizeof b)) > 0)
        out.append(b, static_cast<size_t>(n));
    if (n < 0)
        out = "<still open>";
    close(s);
    return out;
}

std::string be16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

// A request block with crypt method 2 (each character plus one).
std::string simple_block(const std::string &user, const std::string &password, int action, const std::string &command,
                         int version = 1)
{
    auto shift = [](std::string t) {
        for (char &c : t)
            c = static_cast<char>(c + 1);
        return t;
    };
    std::string release = get_release();
    std::string body = be16(2) + shift(user) + '\0' + shift(password) + '\0' + be16(action) + command + '\0' +
                       release + '\0';
    return std::string("VorNLogin\0", 10) + be16(version) + be16(static_cast<int>(body.size())) + body;
}

bool access_ok(const std::string &path) { return ::access(path.c_str(), F_OK) == 0; }

int connect_daemon()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// The response block the daemon sent on s within `seconds`: its code and
// text; -1 when none came whole.
int read_answer(int s, int seconds, std::string *text)
{
    std::string got;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{s, POLLIN, 0};
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count());
        if (poll(&p, 1, left > 0 ? left : 0) <= 0)
            break;
        char b[512];
        ssize_t n = read(s, b, sizeof b);
        if (n <= 0)
            break;
        got.append(b, static_cast<size_t>(n));
        if (got.size() >= 7 && got.back() == '\0')
            break;
    }
    if (got.size() < 7 || got.back() != '\0')
        return -1;
    if (text)
        *text = got.substr(6, got.size() - 7);
    return (static_cast<unsigned char>(got[4]) << 8) | static_cast<unsigned char>(got[5]);
}

// Sends the first `at_once` bytes, then the rest one at a time,
// `interval_ms` apart, and stops as soon as an answer or the end of the
// connection is there: the answer (code, text; -1 for none), and in *sent
// how many bytes went out before it.
int trickle_exchange(const std::string &bytes, size_t at_once, int interval_ms, size_t *sent, std::string *text)
{
    int s = connect_daemon();
    if (s < 0)
        return -2;
    *sent = 0;
    if (at_once > 0) {
        if (send(s, bytes.data(), at_once, MSG_NOSIGNAL) != static_cast<ssize_t>(at_once)) {
            close(s);
            return -2;
        }
        *sent = at_once;
    }
    for (char ch : bytes.substr(at_once)) {
        pollfd p{s, POLLIN, 0};
        if (poll(&p, 1, interval_ms) > 0)
            break;
        if (send(s, &ch, 1, MSG_NOSIGNAL) != 1)
            break;
        ++*sent;
    }
    int code = read_answer(s, 20, text);
    close(s);
    return code;
}

int response_code(const std::string &reply) { return reply.size() >= 6 ? (static_cast<unsigned char>(reply[4]) << 8) | static_cast<unsigned char>(reply[5]) : -1; }

TEST_F(LoginChain, DaemonAnswersAndRefuses)
{
    struct Case {
        const char *user, *password;
        int action;
        int want;
    };
    const Case verify[] = {
        {"tyes", "Yes-pw1", 0, 0},   {"tyes", "wrong", 0, 3},      {"tdes", "Des-pw1", 0, 0},
        {"tdes", "Des-pw2", 0, 3},   {"tlock", "Lock-pw1", 0, 3},  {"tempty", "", 0, 3},
        {"tempty", "x", 0, 3},       {"tnolog", "Nolog-pw1", 0, 3}, {"root", "Root-pw1", 0, 3},
        {"nosuchuser", "x", 0, 3},   {"texp", "Exp-pw1", 0, 0},
    };
    for (const Case &c : verify)
        EXPECT_EQ(login(c.user, c.password, c.action, "/x/procboot"), c.want) << c.user << " " << c.password;

    std::string boot = root.path("bin/procboot"), message;
    EXPECT_EQ(login("texp", "Exp-pw1", 1, boot, &message), 4);
    EXPECT_EQ(message, "4: Your password has expired.");
    EXPECT_EQ(login("tyes", "Yes-pw1", 1, "/usr/vse/bin/rmf", &message), 6);
    EXPECT_EQ(message, "Cannot start illegal command");
    EXPECT_EQ(login("tyes", "Yes-pw1", 1, root.path("bin/../bin/procboot")), 6);
    EXPECT_EQ(login("tyes", "Yes-pw1", 1, "procboot"), 6);
    EXPECT_EQ(login("tyes", "wrong", 1, boot), 3);
    // A bootstrap the user could have planted is not started.
    std::string planted = home("tyes") + "/procboot";
    ASSERT_TRUE(sh("cp " + root.path("bin/procboot") + get_release() + " " + planted + get_release() +
                   " && chown tyes " + planted + get_release()));
    EXPECT_EQ(login("tyes", "Yes-pw1", 1, planted), 7);
    EXPECT_EQ(login("tyes", "Yes-pw1", 1, home("tyes") + "/nothing/procboot"), 7);

    // Bad input ends only the child serving it.
    EXPECT_EQ(response_code(raw_exchange(simple_block("tyes", "Yes-pw1", 2, boot), false)), 6);
    EXPECT_EQ(response_code(raw_exchange(simple_block("tyes", "Yes-pw1", 0, boot), false)), 0);
    EXPECT_EQ(response_code(raw_exchange(simple_block("tyes", "Yes-pw1", 0, boot, 2), false)), 7);
    EXPECT_EQ(response_code(raw_exchange(simple_block(std::string(3000, 'u'), "x", 0, boot), false)), 7);
    EXPECT_EQ(response_code(raw_exchange(simple_block("tyes", "Yes-pw1", 0, boot).substr(0, 20), true)), 7);
    EXPECT_EQ(raw_exchange(std::string("1021\0", 5), false), "");        // digits only: dropped
    EXPECT_EQ(raw_exchange(std::string("Other\0", 6), false), "");       // unknown protocol
    EXPECT_EQ(raw_exchange("", false), "");                              // silent: dropped at the time-out
    EXPECT_EQ(login("tyes", "Yes-pw1", 0, boot), 0);                     // the daemon lives on
    EXPECT_EQ(kill(daemon_pid, 0), 0);

    // A second daemon on the same port reports the failure.
    int status = -1;
    run_vlogind({"-p", std::to_string(kPort)}, &status);
    EXPECT_EQ(status, 2);
}

// Children serving connections are bounded: with one allowed, a second
// connection is closed unanswered while the first is being served.
TEST_F(LoginChain, ChildrenAreBounded)
{
    run_vlogind({"-k"});
    for (int i = 0; i < 100 && kill(daemon_pid, 0) == 0; ++i)
        usleep(50000);
    root.write("lib/defaults/vlogind", "recvtimeout: 20\nmaxchildren: 1\n");
    start_daemon();
    int silent = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(connect(silent, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    // The first connection holds the only child once the daemon has taken it.
    int code = 0;
    for (int i = 0; i < 50 && (code = login("tyes", "Yes-pw1", 0, "/x/procboot")) == 0; ++i)
        usleep(100000);
    EXPECT_EQ(code, 7);
    // The refused connection is answered, with the network layer's text.
    std::string message;
    EXPECT_EQ(login("tyes", "Yes-pw1", 0, "/x/procboot", &message), 7);
    EXPECT_EQ(message, "Too many connections");
    int s = connect_daemon();
    ASSERT_GE(s, 0);
    std::string text;
    EXPECT_EQ(read_answer(s, 20, &text), 7);   // answered before the client has sent a byte
    EXPECT_EQ(text, "Too many connections");
    close(s);
    close(silent);
    for (int i = 0; i < 50 && (code = login("tyes", "Yes-pw1", 0, "/x/procboot")) != 0; ++i)
        usleep(100000);
    EXPECT_EQ(code, 0);
}

// A started session is the user's server, no longer a child serving a
// request: with one child allowed, a login is served while a session runs.
TEST_F(LoginChain, StartedSessionsDoNotTakeAPlace)
{
    stop_daemon();
    root.write("lib/defaults/vlogind", "recvtimeout: 20\nmaxchildren: 1\n");
    start_daemon();
    write_remote_host_file();
    Stream *st[2] = {};
    ASSERT_EQ(attach_process("127.0.0.1!cmdserver", st, 0, 0, nullptr), 0);
    char ready[32];
    r_string_n(st[0], ready, sizeof ready);
    ASSERT_STREQ(ready, "cmdserver ready");
    std::string message;
    int code = -1;
    // (The child that became cmdserver closes its place as it execs: give
    // the daemon the moment to see it.)
    for (int i = 0; i < 50 && (code = login("tyes", "Yes-pw1", 0, "/x/procboot", &message)) != 0; ++i)
        usleep(100000);
    EXPECT_EQ(code, 0) << message;
    sclose(st[0]);
    sclose(st[1]);
}

// The time-out bounds the whole request: a client that sends a byte more
// often than the time-out but never finishes is cut off once the time has
// run out (recvtimeout 2 here; the whole request would take some 30 s at
// this pace): answered when its tag had come, closed when not.
TEST_F(LoginChain, TrickledRequestIsCutOff)
{
    std::string request = simple_block("tyes", "Yes-pw1", 0, "/x/procboot");
    size_t sent = 0;
    std::string text;
    EXPECT_EQ(trickle_exchange(request, 10, 600, &sent, &text), 7);   // "VorNLogin" and its zero at once
    EXPECT_EQ(text, "Communication failure");
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(trickle_exchange(request, 0, 600, &sent, &text), -1);
    EXPECT_LT(sent, request.size());
    EXPECT_EQ(login("tyes", "Yes-pw1", 0, "/x/procboot"), 0);   // the daemon lives on
}

// Root (allowroot 0) and an account whose shell is not a login shell are
// refused whatever the password, and the password is never checked: the
// refusal costs what a wrong password costs.
TEST_F(LoginChain, BarredAccountsAreRefusedAlike)
{
    stop_daemon();
    unlink(root.path("log/vlogind.out").c_str());
    start_daemon({"-d"});
    struct Case {
        const char *user, *password;
    };
    const Case barred[] = {{"root", "Root-pw1"}, {"root", "wrong"}, {"tnolog", "Nolog-pw1"}, {"tnolog", "wrong"}};
    double right_time = 1e9, wrong_time = 1e9;
    for (const Case &c : barred) {
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(login(c.user, c.password, 0, "/x/procboot"), 3) << c.user << " " << c.password;
        double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double &slot = std::string(c.password) == "wrong" ? wrong_time : right_time;
        slot = std::min(slot, took);
    }
    std::string trace = root.read("log/vlogind.out");
    // The right passwords of barred accounts were never found right.
    EXPECT_EQ(trace.find("Authentication via PAM succeeded"), std::string::npos) << trace;
    EXPECT_EQ(trace.find("HAL_cmp_password OK"), std::string::npos) << trace;
    EXPECT_NE(trace.find("login of uid 0 refused"), std::string::npos) << trace;
    // Where the system slows a failed check down, a barred account with its
    // right password is slowed down alike (a lower bound: load only adds).
    if (wrong_time >= 1.0)
        EXPECT_GE(right_time, 0.5) << "wrong password " << wrong_time << " s";
    // An ordinary right password is still found right.
    EXPECT_EQ(login("tyes", "Yes-pw1", 0, "/x/procboot"), 0);
}

// The user's session starts from an environment of its own: nothing the
// daemon was started with reaches the user's commands.
TEST_F(LoginChain, SessionStartsFromACleanEnvironment)
{
    stop_daemon();
    std::string path = std::string("/root/only:") + (getenv("PATH") ? getenv("PATH") : "/usr/bin:/bin");
    start_daemon({}, {{"VLOGIND_PROBE", "leaked"}, {"PATH", path}, {"LD_PRELOAD", ""}});
    write_remote_host_file();
    Stream *st[2] = {};
    ASSERT_EQ(attach_process("127.0.0.1!cmdserver", st, 0, 0, nullptr), 0);
    char ready[32];
    r_string_n(st[0], ready, sizeof ready);
    ASSERT_STREQ(ready, "cmdserver ready");
    std::string out = home("tyes") + "/env.out";
    auto text = [&](const std::string &t) { swrite_blok(t.c_str(), static_cast<int>(t.size() + 1), st[1]); };
    text("/usr/bin/env");
    text("");
    w_long(st[1], 5);
    w_long(st[1], 1);
    text("");
    text(out);
    text("");
    sflush(st[1]);
    EXPECT_EQ(r_long(st[0]), 0);
    r_long(st[0]);
    r_long(st[0]);
    r_long(st[0]);
    sclose(st[0]);
    sclose(st[1]);
    std::string env = "\n" + slurp(out);
    EXPECT_EQ(env.find("VLOGIND_PROBE"), std::string::npos) << env;
    EXPECT_EQ(env.find("/root/only"), std::string::npos) << env;
    EXPECT_EQ(env.find("\nLD_PRELOAD="), std::string::npos) << env;
    for (const std::string &want : std::vector<std::string>{"\nUSER=tyes\n", "\nLOGNAME=tyes\n", "\nHOME=" + home("tyes") + "\n",
                                    "\nSHELL=/bin/bash\n", "\nVSE=" + root.root() + "\n",
                                    "\nPATH=" + root.path("bin") + ":/usr/bin:/bin\n", "\nT=remote\n",
                                    "\nPROCBOOT_USER=tyes\n"})
        EXPECT_NE(env.find(want), std::string::npos) << want << " in" << env;
}

// A FIFO planted as the daemon's log in the world-writable log folder is
// not written: the daemon neither blocks on it nor feeds it.
TEST_F(LoginChain, PlantedFifoIsNotTheLog)
{
    stop_daemon();
    std::string log = root.path("log/log.vlogind");
    unlink(log.c_str());
    ASSERT_EQ(mkfifo(log.c_str(), 0666), 0);
    int reader = open(log.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    start_daemon();
    EXPECT_EQ(login("tyes", "wrong", 0, "/x/procboot"), 3);   // logged as a failed login
    EXPECT_EQ(login("tyes", "Yes-pw1", 0, "/x/procboot"), 0);
    char got[64];
    EXPECT_LE(read(reader, got, sizeof got), 0) << "the log went into the FIFO";
    close(reader);
    unlink(log.c_str());
}

// Under 64 clients that trickle requests they never finish and 200 logins
// at once, every login is answered within its time-out (at once with
// "Too many connections" while all places are taken), every refused login
// (or one whose connection the kernel's full listen queue lost) gets
// through once it tries again, and every trickling client is cut off.
TEST_F(LoginChain, ManyLoginsBesideSlowClients)
{
    stop_daemon();
    root.write("lib/defaults/vlogind", "recvtimeout: 3\nmaxchildren: 64\n");
    start_daemon();
    const std::string request = simple_block("tyes", "Yes-pw1", 0, "/x/procboot");
    std::vector<std::thread> threads;
    std::vector<int> slow_codes(64, -3);
    std::vector<size_t> slow_sent(64, 0);
    for (int i = 0; i < 64; ++i)
        threads.emplace_back([&, i] {
            std::string text;
            slow_codes[static_cast<size_t>(i)] =
                trickle_exchange(request, 10, 1000, &slow_sent[static_cast<size_t>(i)], &text);
        });
    usleep(500000);   // the slow clients hold the places first
    std::vector<int> done(200, -1), unanswered(200, 0), refused(200, 0), lost(200, 0);
    for (int i = 0; i < 200; ++i)
        threads.emplace_back([&, i] {
            auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
            while (std::chrono::steady_clock::now() < give_up) {
                int s = connect_daemon();
                if (s < 0) {
                    ++unanswered[static_cast<size_t>(i)];
                    usleep(100000);
                    continue;
                }
                std::string text;
                bool sent = write(s, request.data(), request.size()) == static_cast<ssize_t>(request.size());
                int code = read_answer(s, 30, &text);
                close(s);
                if (code == 0) {
                    done[static_cast<size_t>(i)] = 0;
                    return;
                }
                if (code == 7 && text == "Too many connections") {
                    ++refused[static_cast<size_t>(i)];
                    usleep(200000);
                    continue;
                }
                if (!sent || code < 0) {
                    // With 260 clients at once the listen queue of 10 can
                    // overflow and the kernel drop a connection it had
                    // taken; a daemon that stalls still leaves the login
                    // undone at the end.
                    ++lost[static_cast<size_t>(i)];
                    usleep(200000);
                    continue;
                }
                done[static_cast<size_t>(i)] = code;
                return;
            }
        });
    for (std::thread &t : threads)
        t.join();
    int refusals = 0, losses = 0;
    for (int i = 0; i < 200; ++i) {
        EXPECT_EQ(done[static_cast<size_t>(i)], 0) << "login " << i;
        refusals += refused[static_cast<size_t>(i)];
        losses += lost[static_cast<size_t>(i)] + unanswered[static_cast<size_t>(i)];
    }
    std::printf("%d logins refused for want of a place, and answered so; %d connections lost and tried again\n",
                refusals, losses);
    for (int i = 0; i < 64; ++i) {
        EXPECT_EQ(slow_codes[static_cast<size_t>(i)], 7) << "slow client " << i;
        EXPECT_LT(slow_sent[static_cast<size_t>(i)], request.size()) << "slow client " << i;
    }
}

TEST_F(LoginChain, RemoteFilesThroughTheDaemon)
{
    write_remote_host_file();
    struct passwd *pw = getpwnam("tyes");
    ASSERT_NE(pw, nullptr);
    std::string h = home("tyes"), r = "127.0.0.1!" + h;

    // Write, read back, seek; the new file is the user's.
    Stream *s = sopen((r + "/f.txt").c_str(), "w");
    ASSERT_NE(s, nullptr) << errno;
    const char text[] = "hello remote file\n";
    EXPECT_EQ(swrite_blok(text, sizeof text - 1, s), static_cast<int>(sizeof text - 1));
    EXPECT_EQ(sclose(s), 0);
    struct stat st {};
    ASSERT_EQ(stat((h + "/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    ASSERT_EQ(stream_stat((r + "/f.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(sizeof text - 1));
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    s = sopen((r + "/f.txt").c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sseek(s, 6, SEEK_SET), 6);
    char buf[64] = {};
    EXPECT_EQ(sread_blok(buf, 6, s), 6);
    EXPECT_STREQ(buf, "remote");
    struct stat fst {};
    EXPECT_EQ(stream_fstat(s, &fst), 0);
    EXPECT_EQ(fst.st_ino, st.st_ino);
    EXPECT_EQ(stream_isBinModeCompatible(s), 1);
    // Handles the server did not open are refused.
    uint16_t own = s->remote_handle;
    s->remote_handle = 0;
    errno = 0;
    EXPECT_EQ(r_read(reinterpret_cast<intptr_t>(s), buf, 4), -1);
    EXPECT_EQ(errno, EBADF);
    s->remote_handle = own;
    EXPECT_EQ(sclose(s), 0);

    // The user's private file is readable; root's is not (rmf runs as the user).
    std::string secret = h + "/secret";
    ASSERT_TRUE(sh("echo private > " + secret + " && chown tyes " + secret + " && chmod 600 " + secret));
    s = sopen((r + "/secret").c_str(), "r");
    ASSERT_NE(s, nullptr);
    std::memset(buf, 0, sizeof buf);
    EXPECT_EQ(sread_blok(buf, 8, s), 8);
    EXPECT_STREQ(buf, "private\n");
    sclose(s);
    std::string rootfile = world + "/rootfile";
    ASSERT_TRUE(sh("echo x > " + rootfile + " && chmod 600 " + rootfile));
    errno = 0;
    EXPECT_EQ(sopen(("127.0.0.1!" + rootfile).c_str(), "r"), nullptr);
    EXPECT_EQ(errno, EACCES);

    // Directories, rename, copy, remove on one server.
    EXPECT_EQ(stream_mkdir((r + "/d1/d2").c_str()), 1);
    ASSERT_EQ(stat((h + "/d1/d2").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, pw->pw_uid);
    EXPECT_EQ(stream_mv((r + "/f.txt").c_str(), (r + "/g.txt").c_str()), 0);
    EXPECT_EQ(stream_cp((r + "/g.txt").c_str(), (r + "/d1/h.txt").c_str()), 0);
    EXPECT_EQ(slurp(h + "/d1/h.txt"), "hello remote file\n");
    StreamDir *d = stream_opendir((r + "/d1").c_str());
    ASSERT_NE(d, nullptr);
    std::set<std::string> names;
    int type = 0, access = 0;
    long size = 0;
    while (const char *name = stream_readdir(d, 0, &type, &access, &size)) {
        names.insert(name);
        if (std::string(name) == "h.txt") {
            EXPECT_EQ(type, 4);
            EXPECT_EQ(size, 18);
        }
    }
    EXPECT_TRUE(names.count("h.txt") && names.count("d2"));
    EXPECT_EQ(stream_rewinddir(d), 0);
    EXPECT_NE(stream_readdir(d, 0, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(stream_closedir(d), 0);
    EXPECT_EQ(stream_access((r + "/g.txt").c_str(), 4), 0);
    EXPECT_EQ(stream_chmod((r + "/g.txt").c_str(), 0640), 0);
    ASSERT_EQ(stat((h + "/g.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    EXPECT_EQ(stream_unlink((r + "/g.txt").c_str()), 0);
    EXPECT_NE(access_ok(h + "/g.txt"), true);
    EXPECT_EQ(stream_rmdir((r + "/d1/d2").c_str()), 1);
    errno = 0;
    EXPECT_EQ(stream_stat((r + "/" + std::string(600, 'n')).c_str(), &st), -1);
    EXPECT_EQ(errno, ENAMETOOLONG);

    // Locks: a range and the whole file.
    s = sopen((r + "/d1/h.txt").c_str(), "r+");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_lock(s, 2, 0, 0), 0);   // to the end of the file
    EXPECT_EQ(stream_islocked(s, 1, 0, 1), 0);   // our own lock does not conflict
    EXPECT_EQ(stream_unlock(s, 2, 0, 0), 0);
    errno = 0;
    EXPECT_EQ(stream_lock(s, 9, 0, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    sclose(s);

    // A move to another connection copies through this process.
    EXPECT_EQ(stream_mv((r + "/d1/h.txt").c_str(), ("127.0.0.2!" + h + "/i.txt").c_str()), 0);
    EXPECT_FALSE(access_ok(h + "/d1/h.txt"));
    EXPECT_EQ(slurp(h + "/i.txt"), "hello remote file\n");
}

TEST_F(LoginChain, LargeFileAndServerRefusals)
{
    write_remote_host_file();
    std::string h = home("tyes"), r = "127.0.0.1!" + h;
    constexpr int block = 65536, blocks = 1600;   // 100 MiB
    std::vector<unsigned char> data(block);
    Stream *s = sopen((r + "/big").c_str(), "w");
    ASSERT_NE(s, nullptr);
    for (int b = 0; b < blocks; ++b) {
        for (int i = 0; i < block; ++i)
            data[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + b * 13) ^ (i >> 8));
        ASSERT_EQ(swrite_blok(data.data(), block, s), block);
    }
    ASSERT_EQ(sclose(s), 0);
    s = sopen((r + "/big").c_str(), "r");
    ASSERT_NE(s, nullptr);
    std::vector<unsigned char> back(block);
    for (int b = 0; b < blocks; ++b) {
        ASSERT_EQ(sread_blok(back.data(), block, s), block) << b;
        for (int i = 0; i < block; ++i)
            data[static_cast<size_t>(i)] = static_cast<unsigned char>((i * 7 + b * 13) ^ (i >> 8));
        ASSERT_EQ(back, data) << "block " << b;
    }
    EXPECT_EQ(sread_blok(back.data(), 1, s), 0);
    // A large count is served in pieces of the server's area.
    sseek(s, 0, SEEK_SET);
    std::vector<char> huge(1 << 20);
    EXPECT_EQ(r_read(reinterpret_cast<intptr_t>(s), huge.data(), 1 << 20), 65536);
    sclose(s);
    struct stat st {};
    ASSERT_EQ(stat((h + "/big").c_str(), &st), 0);
    EXPECT_EQ(st.st_size, static_cast<off_t>(block) * blocks);

    // Over-long texts and an unknown code, raw on a connection of a child.
    pid_t pid = fork();
    if (pid == 0) {
        StreamServer *server = host_node((r + "/x").c_str());
        if (!server)
            _exit(10);
        w_short(server->output, RF_STAT);
        std::string long_path(700, 'p');
        swrite_blok(long_path.c_str(), static_cast<int>(long_path.size() + 1), server->output);
        sflush(server->output);
        if (r_short(server->input) != ENAMETOOLONG)
            _exit(11);
        w_short(server->output, 999);
        sflush(server->output);
        if (r_short(server->input) != EINVAL)
            _exit(12);
        _exit(0);
    }
    int status = -1;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(login("tyes", "Yes-pw1", 0, "/x/procboot"), 0);   // the daemon lives on
}

TEST_F(LoginChain, ShellCommandsThroughTheDaemon)
{
    write_remote_host_file();
    Stream *st[2] = {};
    ASSERT_EQ(attach_process("127.0.0.1!cmdserver", st, 0, 0, nullptr), 0);
    char ready[32];
    r_string_n(st[0], ready, sizeof ready);
    ASSERT_STREQ(ready, "cmdserver ready");
    std::string out = home("tyes") + "/id.out";
    auto text = [&](const std::string &t) { swrite_blok(t.c_str(), static_cast<int>(t.size() + 1), st[1]); };
    text("/usr/bin/id");
    text("-u");
    w_long(st[1], 5);
    w_long(st[1], 1);
    text("");
    text(out);
    text("");
    sflush(st[1]);
    EXPECT_EQ(r_long(st[0]), 0);
    EXPECT_EQ(r_long(st[0]), 2);
    EXPECT_EQ(r_long(st[0]), 5);
    EXPECT_EQ(r_long(st[0]), 0);
    struct passwd *pw = getpwnam("tyes");
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(slurp(out), std::to_string(pw->pw_uid) + "\n");
    text("QUIT");
    text("");
    w_long(st[1], 6);
    w_long(st[1], 0);
    text("");
    text("");
    text("");
    sflush(st[1]);
    EXPECT_EQ(r_long(st[0]), 0);
    sclose(st[0]);
    sclose(st[1]);
}

// The throughput pair across the login chain: client starts server on
// "another host" through the daemon and the bootstrap, and every echoed
// block comes back whole.
TEST_F(LoginChain, ThroughputPairThroughTheDaemon)
{
    write_remote_host_file();
    std::string release = get_release();
    ASSERT_TRUE(sh("install -m 0755 -o root " + vse_test::bin_dir() + "/pair/server " + root.path("bin/server")));
    ASSERT_TRUE(sh("install -m 0755 -o root " + vse_test::bin_dir() + "/pair/client " + root.path("bin/client")));
    root.write("lib/ipc_info", root.read("lib/ipc_info") + "server" + release + " s " + root.path("bin/server") + "\n");
    auto r = vse_test::run_program(root.path("bin/client"), {"-h", "127.0.0.1", "-b", "40", "-s", "8192", "-i", "10"},
                                   "", {{"VSE", root.root()}}, 60);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("Connecting with 127.0.0.1!server" + release + "...\nOK.\r"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("      40    8192          "), std::string::npos);
    EXPECT_NE(r.out.find("      40 w\br\bR\bC\b \b"), std::string::npos);
    EXPECT_NE(r.out.find("Bytes transferred          : 327680\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Optimal block size         : 8192\n"), std::string::npos);
}

}  // namespace
