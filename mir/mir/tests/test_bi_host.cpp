// Host built-ins that need a peer or a special file, called as the
// interpreter calls them: registration with a service manager on loopback,
// the application-lock count, the debug options, and file status fields too
// large for a long.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "lib/al_1/debug.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/nw_1/asm.h"
#include "lib/nw_1/login.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/mir/tests/bi_call.h"
#include "tests/support/vse_root.h"

namespace {

// The tests here call host built-ins by name through l, s and call, then check the value given
// back and, for failures, the code left in the error cell. ServiceManagerPeer gives the
// registration test a forked child to talk to: the port goes to the built-in, and what the child
// received comes back through a pipe. The debug level, the terminal text and the recorded
// directory outlive a single call, so the tests that change them save them first and put them back
// at the end.
struct HostBuiltins : bi_test::Call {};

// A service manager on 127.0.0.1: answers one request with status 0 and
// writes "<function>:<first text>" into the pipe.
struct ServiceManagerPeer {
    // Stays 0 when the socket could not be set up, which is what the test asserts on before it
    // uses the peer.
    int port = 0;
    pid_t pid = -1;
    int report = -1;
    ServiceManagerPeer()
    {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // sin_port is left 0, so the system picks a free port and getsockname reads it back.
        // Listening before the fork lets a client connect even if the child has not reached accept
        // yet.
        if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 1) != 0 ||
            getsockname(s, reinterpret_cast<sockaddr *>(&a), &n) != 0)
            return;
        port = ntohs(a.sin_port);
        int p[2];
        if (pipe(p) != 0) return;
        pid = fork();
        if (pid == 0) {
            close(p[0]);
            int fd = accept(s, nullptr, nullptr);
            VlConnection conn{};
            conn.socket = fd;
            conn.timeout = 10;
            AsmRequestBlock *request = nullptr;
            InitASMRequestBlock(&request, ASM_FN_UNKNOWN);
            char tag[32];
            // The tag comes ahead of the request block on the connection, so it has to be read
            // first.
            if (RecvRequestTag(&conn, tag, sizeof tag) == 0 && RecvASMRequestBlock(&conn, request) == 0) {
                std::string line = std::to_string(request->function) + ":" +
                                   (request->first ? request->first->text : "");
                if (write(p[1], line.data(), line.size()) < 0) _exit(2);
                AsmResponseBlock *answer = nullptr;
                InitASMResponseBlock(&answer);
                answer->function = 0;
                SendASMResponseBlock(&conn, answer);
            }
            // Leaves without running the exit handlers and destructors the child inherited from
            // the test program, and closes the child's end of the pipe.
            _exit(0);
        }
        close(s);
        // The parent must give up its copy of the write end, or received() would never see the end
        // of the pipe.
        close(p[1]);
        report = p[0];
    }
    ~ServiceManagerPeer()
    {
        // The pid is still -1 if the constructor returned early, and kill with -1 would signal
        // every process the user may signal. The kill also ends a child still waiting in accept,
        // so waitpid cannot hang.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        if (report >= 0) close(report);
    }
    // Reads until end of file, so it blocks until the child has exited; call it after the request
    // has been made.
    std::string received()
    {
        std::string out;
        char b[256];
        for (ssize_t n; (n = read(report, b, sizeof b)) > 0;) out.append(b, size_t(n));
        return out;
    }
};

TEST_F(HostBuiltins, InstanceIdGoesToTheServiceManager)
{
    vse_test::VseRoot root;
    ServiceManagerPeer manager;
    ASSERT_GT(manager.port, 0);
    EXPECT_EQ(l("asm.put.instance.id", {str("vm-4711"), lng(manager.port)}), 1);
    EXPECT_EQ(manager.received(), "8:vm-4711");
}

TEST_F(HostBuiltins, ApplicationLocksNeverGoBelowZero)
{
    // A change of 0 reads the count without altering it.
    int start = modify_active_applock(0);
    call("app.lock.count.incr", {});
    call("app.lock.count.incr", {});
    EXPECT_EQ(modify_active_applock(0), start + 2);
    // The count is start + 2 here, so this is one decrement too many: from a start of 0 it goes 2,
    // 1, 0 and must then stay at 0.
    for (int i = 0; i < start + 3; ++i) call("app.lock.count.decr", {});
    EXPECT_EQ(modify_active_applock(0), 0);
}

TEST_F(HostBuiltins, DebugOptionsKeepTheDebuggerBit)
{
    int32_t saved = DEBUG_LEVEL;
    struct Case { int32_t before, argument, after, previous; };
    // Only the bits in 0x0bbbbfff can be set or read; the others keep their old state. In the
    // second case -1 is cut to 0x0bbbbfff and the 0x4000 already there stays, giving 0x0bbbffff.
    // In the last, 0xf4444000 lies wholly outside the mask, so 0x10 is added to it and the
    // previous options read as 0.
    const Case cases[] = {
        {0, -1, 0x0bbbbfff, 0},
        {0x4000, -1, 0x0bbbffff, 0},
        {0x0bbbffff, 0, 0x4000, 0x0bbbbfff},
        {int32_t(0xf4444000u), 0x10, int32_t(0xf4444010u), 0},
    };
    for (const Case &c : cases) {
        DEBUG_LEVEL = c.before;
        EXPECT_EQ(l("set.debug.cpu.opts", {lng(c.argument)}), c.previous) << std::hex << c.before;
        EXPECT_EQ(DEBUG_LEVEL, c.after) << std::hex << c.before;
        EXPECT_EQ(l("get.debug.cpu.opts", {}), c.after & 0x0bbbbfff);
        EXPECT_EQ(l("cpu.is.debug", {}), (c.after & 0x4000) ? 1 : 0);
    }
    DEBUG_LEVEL = saved;
}

TEST_F(HostBuiltins, StatusFieldsTooLargeForALong)
{
    vse_test::VseRoot root;
    std::string big = root.path("tmp/sparse");
    int fd = open(big.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0);
    // 3 << 30 is 3221225472, above the 2147483647 a 32-bit long can hold; extending the file this
    // way writes no data.
    ASSERT_EQ(ftruncate(fd, int64_t(3) << 30), 0);
    close(fd);
    // The -1 values show whether a cell was written: when the size does not fit, the mode must
    // stay untouched as well, although it would fit.
    VmValueCell *size = lng(-1), *mode = lng(-1);
    EXPECT_EQ(l("stat.info", {str(big), size, mode}), EOVERFLOW);
    EXPECT_EQ(size->value.l, -1);
    EXPECT_EQ(mode->value.l, -1);
    // A double holds this size exactly, so the same call now succeeds and fills both cells.
    VmValueCell *exact = dbl(0);
    EXPECT_EQ(l("stat.info", {str(big), exact, mode}), 0);
    EXPECT_EQ(exact->value.d, 3221225472.0);
    EXPECT_EQ(mode->value.l & 0777, 0600);
    EXPECT_EQ(l("file.stat", {str(big), size}), EOVERFLOW);
    EXPECT_EQ(error.value.l, EOVERFLOW);
    EXPECT_EQ(l("file.stat", {str(std::string(257, 'p')), size}), ENAMETOOLONG);
    EXPECT_EQ(error.value.l, ENAMETOOLONG);
}

TEST_F(HostBuiltins, TooLongTextsAreRefusedNeverCut)
{
    vse_test::VseRoot root;
    // Texts one byte longer than the built-in's buffer: refused before the
    // operating system sees them, whatever their first bytes name.
    std::string dir = root.path("tmp");
    // Pads with k up to 1023 bytes in total: a directory of 20 bytes plus the slash leaves 1002.
    // The cases append one x to go over.
    std::string path = dir + "/" + std::string(1023 - dir.size() - 1, 'k');
    ASSERT_EQ(path.size(), 1023u);
    struct Case { const char *name; std::vector<VmValueCell *> args; int32_t want; };
    // Most of these give -1 and leave the reason in the error cell; stat.info and pathname give
    // the error code as their result too.
    const Case cases[] = {
        {"file.rm", {str(path + "x")}, -1},
        {"rmdir", {str(path + "x")}, -1},
        {"mkdir", {str(std::string(256, 'm'))}, -1},
        {"file.chmod", {str(path + "x"), lng(0)}, -1},
        {"file.cp", {str(path + "x"), str("/dev/null")}, -1},
        {"symlink", {str("target"), str(path + "x")}, -1},
        {"stat.info", {str(std::string(257, 's')), lng(0)}, ENAMETOOLONG},
        {"pathname", {str(std::string(33, 'n')), str("S"), str("", 40)}, ENAMETOOLONG},
    };
    for (const Case &c : cases) {
        // Cleared for each case, so a code left by the one before cannot satisfy the check.
        error.value.l = 0;
        EXPECT_EQ(l(c.name, c.args), c.want) << c.name;
        EXPECT_EQ(error.value.l, ENAMETOOLONG) << c.name;
    }
    // A current directory longer than the 1023 bytes of the built-in: empty, ERANGE.
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    HAL_putcwd(("/" + std::string(1100, 'd')).c_str());
    error.value.l = 0;
    EXPECT_EQ(s("getcwd", {}), "");
    EXPECT_EQ(error.value.l, ERANGE);
    HAL_putcwd(here);
    EXPECT_EQ(s("getcwd", {}), here);
}

TEST_F(HostBuiltins, CopyOntoItselfSucceedsWithEperm)
{
    vse_test::VseRoot root;
    std::string f = root.write("tmp/self", "data\n");
    error.value.l = 0;
    // Success is reported even though EPERM is set, so the result alone does not tell that nothing
    // was copied. The text must survive, which it would not if the target were truncated first.
    EXPECT_EQ(l("file.cp", {str(f), str(f)}), 1);
    EXPECT_EQ(error.value.l, EPERM);
    EXPECT_EQ(root.read("tmp/self"), "data\n");
    std::string g = root.path("tmp/copy");
    // Starts from a nonzero code to show that a real copy resets it to 0.
    error.value.l = 9;
    EXPECT_EQ(l("file.cp", {str(f), str(g)}), 1);
    EXPECT_EQ(error.value.l, 0);
}

TEST_F(HostBuiltins, TerminalNumberIsTheDecimalTerminalText)
{
    char saved[sizeof user_info.tty];
    std::memcpy(saved, user_info.tty, sizeof saved);
    struct Case { const char *tty; int32_t want; };
    // Leading zeros do not mean octal: 0042 gives 42, not 34. One character that is not a digit,
    // before or after the number, makes the whole result 0, as does an empty text.
    const Case cases[] = {{"17", 17}, {"0042", 42}, {"tty1", 0}, {"1a", 0}, {"", 0}};
    for (const Case &c : cases) {
        std::snprintf(user_info.tty, sizeof user_info.tty, "%s", c.tty);
        EXPECT_EQ(l("ttyname", {}), c.want) << c.tty;
    }
    std::memcpy(user_info.tty, saved, sizeof saved);
}

}  // namespace
