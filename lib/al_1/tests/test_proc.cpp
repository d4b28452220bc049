// Child processes, pipes, pseudo-terminals and message slots, exercised with
// real children: their output is read back, their exit statuses checked and
// every child collected; every message queue a test makes is removed.
#include "lib/al_1/proc.h"

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/path.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/al_1/tests/fork_child.h"
#include "mir/mir/shell.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <set>
#include <sstream>
#include <string>
#include <sys/ioctl.h>
#include <sys/ipc.h>
#include <sys/msg.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termio.h>
#include <unistd.h>
#include <vector>

namespace {

// Copies the words up to the null pointer, so the splitter must have ended the vector. The copies
// can be compared by value and do not depend on the split buffer.
std::vector<std::string> words(char **vector)
{
    std::vector<std::string> out;
    for (char **p = vector; *p != nullptr; p++) out.emplace_back(*p);
    return out;
}

// Reads until sread_blok returns zero or less, so an error ends the text just as end of file does.
// On a pipe this blocks until every copy of the write end is closed.
std::string slurp(Stream *stream)
{
    std::string text;
    char buf[512];
    int n;
    while ((n = sread_blok(buf, sizeof buf, stream)) > 0) text.append(buf, n);
    return text;
}

// No child of this process is left, neither running nor a zombie.
void expect_no_children()
{
    // With WNOHANG a running child would give 0 and a finished one its process id. Only -1
    // together with ECHILD means that none is left.
    errno = 0;
    EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
}

// ---------------------------------------------------------------- argsplit

TEST(ArgsplitLibrary, SplitsAtSpacesOnly)
{
    struct Case { const char *command; std::vector<std::string> want; };
    // The first word comes twice: vector[0] is the program to run, and vector + 1 is its argument
    // vector, which starts with the program's name. The execv call in the terminal test below uses
    // it that way.
    const Case cases[] = {
        {"  /bin/ls  -l   /tmp  ", {"/bin/ls", "/bin/ls", "-l", "/tmp"}},
        {"a\tb 'c d'", {"a\tb", "a\tb", "'c", "d'"}},   // no quoting, tabs are word bytes
        {"one", {"one", "one"}},
    };
    for (const Case &c : cases) {
        char *vector[16];
        char buffer[256];
        argsplit(vector, buffer, c.command, 0);
        EXPECT_EQ(words(vector), c.want) << c.command;
    }
    for (const char *empty : {"", "    "}) {
        char marker[] = "x";
        // Both slots start out filled, so the nulls checked below must have been written by
        // argsplit. An empty command has neither a program nor arguments.
        char *vector[4] = {marker, marker, nullptr, nullptr};
        char buffer[16];
        argsplit(vector, buffer, empty, 0);
        EXPECT_EQ(vector[0], nullptr) << '"' << empty << '"';
        EXPECT_EQ(vector[1], nullptr);
    }
}

TEST(ArgsplitLibrary, ShellFlagHandsTheCommandWhole)
{
    const char *command = "echo 'a  b' \"$HOME\"";
    char *vector[8];
    // The buffer is far smaller than the command. That is enough only because the shell form
    // passes the command's own pointer on, so the command must outlive the vector.
    char buffer[8];
    argsplit(vector, buffer, command, PIPE_SHELL | PIPE_READ);
    EXPECT_EQ(words(vector), (std::vector<std::string>{"/bin/sh", "sh", "-c", command}));
    EXPECT_EQ(vector[3], command);   // not copied
}

TEST(ArgsplitCommandServer, QuotesJoinAndAreDropped)
{
    struct Case { const char *args; std::vector<std::string> want; int open; };
    // In this form the program name comes once and the words follow. Quotes may open inside a
    // word: a" "b is the single word "a b". Each kind of quote protects the other, and an empty
    // pair still makes an empty word.
    const Case cases[] = {
        {"a\" \"b c", {"prog", "a b", "c"}, 0},
        {"'say \"hi\"' \"it's\"", {"prog", "say \"hi\"", "it's"}, 0},
        {"x \"\" ''", {"prog", "x", "", ""}, 0},
        {"  one   two  ", {"prog", "one", "two"}, 0},
        {"a \"b c  d", {"prog", "a", "b c  d"}, 1},   // open double quote takes the rest
        {"a 'b c", {"prog", "a", "b c"}, 0},          // an open single quote is not reported
        {"", {"prog"}, 0},
    };
    for (const Case &c : cases) {
        char *vector[16];
        char buffer[256];
        EXPECT_EQ(argsplit(vector, buffer, "prog", c.args), c.open) << c.args;
        EXPECT_EQ(words(vector), c.want) << c.args;
    }
    char *vector[4];
    // Four bytes cannot hold "prog" with its end byte, so the test relies on the program name
    // being passed on and not copied here.
    char buffer[4];
    EXPECT_EQ(argsplit(vector, buffer, "prog", static_cast<const char *>(nullptr)), 0);
    EXPECT_EQ(words(vector), (std::vector<std::string>{"prog"}));
}

TEST(ArgsplitTerminal, UserShellIsCheckedOnceAndReplaced)
{
    // The shell setting and PATH belong to the whole process, so they are changed in a child only.
    // The codes 10 to 13 tell which step failed.
    auto r = vse_test::in_child([] {
        setenv("PATH", "/usr/bin:/bin", 1);
        // A shell that does not exist forces the replacement by get_shell().
        user_info.system_shell = const_cast<char *>("/nonexistent/shell");
        char *vector[8];
        char buffer[128];
        tty::argsplit(vector, buffer, "", 1);
        // An empty command means a shell without "-c": its full path to run, then its base name as
        // argv[0]. The next case adds only "-c" and the command.
        std::vector<std::string> want = {get_shell(), al_basename(get_shell())};
        if (words(vector) != want) return 10;
        tty::argsplit(vector, buffer, "echo hi", 1);
        want.insert(want.end(), {"-c", "echo hi"});
        if (words(vector) != want) return 11;
        // The replacement stays for the rest of the process.
        if (std::string(user_info.system_shell) != get_shell()) return 12;
        // Flags 0: the plain space split.
        tty::argsplit(vector, buffer, "/bin/echo  x", 0);
        if (words(vector) != std::vector<std::string>{"/bin/echo", "/bin/echo", "x"}) return 13;
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// --------------------------------------------------------------- pipe_open

TEST(PipeOpen, ReadsTheChildsOutputUntilItEnds)
{
    // The value 1 is neither null nor a real stream, so it shows whether pipe_open wrote to the
    // pointer. It must never be used as a stream.
    Stream *in = reinterpret_cast<Stream *>(1), *out = reinterpret_cast<Stream *>(1);
    int pid = 0;
    ASSERT_EQ(pipe_open("/bin/echo hello   world", &in, &out, PIPE_READ, &pid, 0, 0), 0);
    ASSERT_NE(in, nullptr);
    EXPECT_EQ(out, reinterpret_cast<Stream *>(1));   // flag 2 not asked: left alone
    ASSERT_GT(pid, 0);
    // Programs run later must not inherit the caller's end.
    EXPECT_TRUE(fcntl(sfileno(in), F_GETFD) & FD_CLOEXEC);
    // The command was split at its spaces and echo joins its arguments with one, so the three
    // blanks come back as one.
    EXPECT_EQ(slurp(in), "hello world\n");
    EXPECT_EQ(sclose(in), 0);
    // This is the raw status of waitpid, so it has to be tested with WIFEXITED before the exit
    // code is taken from it.
    int status = wait4child(pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    expect_no_children();
}

TEST(PipeOpen, WritesAndReadsThroughBothPipes)
{
    Stream *in = nullptr, *out = nullptr;
    int pid = 0;
    ASSERT_EQ(pipe_open("/bin/cat", &in, &out, PIPE_READ | PIPE_WRITE, &pid, 0, 0), 0);
    // If another program inherited this end, cat would not see the end of its input when the
    // caller closes it.
    EXPECT_TRUE(fcntl(sfileno(out), F_GETFD) & FD_CLOEXEC);
    sputs("line one\nline two\n", out);
    // cat ends only when its input does, so closing here must come before slurp, which would
    // otherwise wait forever. Writing everything first works because the text is short enough to
    // fit in the pipes.
    sclose(out);
    EXPECT_EQ(slurp(in), "line one\nline two\n");
    sclose(in);
    EXPECT_EQ(WEXITSTATUS(wait4child(pid)), 0);
    expect_no_children();
}

TEST(PipeOpen, ShellCommandsAndExitStatuses)
{
    struct Case { const char *command; int flags; const char *out; int exit_status; };
    // A command that cannot be run is no error of pipe_open itself: the call still returns 0 and
    // gives a process id. Only the empty output and exit status 1 tell the caller.
    const Case cases[] = {
        {"echo $((2+3)); exit 7", PIPE_SHELL, "5\n", 7},
        {"", 0, "", 1},                             // no words: the child ends at once
        {"     ", 0, "", 1},
        {"/nonexistent/program arg", 0, "", 1},     // cannot be run
        {"echo", 0, "", 1},                         // no PATH search
    };
    for (const Case &c : cases) {
        Stream *in = nullptr;
        int pid = 0;
        ASSERT_EQ(pipe_open(c.command, &in, nullptr, c.flags | PIPE_READ, &pid, 0, 0), 0) << c.command;
        EXPECT_EQ(slurp(in), c.out) << c.command;
        sclose(in);
        int status = wait4child(pid);
        ASSERT_TRUE(WIFEXITED(status)) << c.command;
        EXPECT_EQ(WEXITSTATUS(status), c.exit_status) << c.command;
    }
    expect_no_children();
}

TEST(PipeOpen, ChildKeepsTheCallersFileCreationMask)
{
    // umask sets the new mask and returns the old one. The last line of the test uses the same
    // call both to restore the old mask and to check that 027 was still in force.
    mode_t old = umask(027);
    Stream *in = nullptr;
    int pid = 0;
    ASSERT_EQ(pipe_open("umask", &in, nullptr, PIPE_SHELL | PIPE_READ, &pid, 0, 0), 0);
    EXPECT_EQ(slurp(in), "0027\n");
    sclose(in);
    wait4child(pid);
    EXPECT_EQ(umask(old), 027);   // and the caller's mask is unchanged
}

TEST(PipeOpen, CommandTooLongForTheBufferIsRefused)
{
    std::string command = "/bin/echo";
    while (command.size() < PIPE_ARGBUF_SIZE + 10) command += " ab";
    Stream *in = reinterpret_cast<Stream *>(1);
    int pid = 0;
    // The error is the return value itself and not -1 with errno. The refusal replaces the marker
    // in the stream pointer by null and sets the process id to -1, and no child is left to wait
    // for.
    EXPECT_EQ(pipe_open(command.c_str(), &in, nullptr, PIPE_READ, &pid, 0, 0), E2BIG);
    EXPECT_EQ(in, nullptr);
    EXPECT_EQ(pid, -1);
    expect_no_children();
}

TEST(PipeOpen, SwitchedUserGetsThatUsersGroupsOnly)
{
    if (geteuid() != 0) GTEST_SKIP() << "needs root to switch users";
    struct passwd *pw = getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    // Give this process a supplementary group that nobody must not keep.
    gid_t extra = 0;
    // setgroups changes the whole process, so the extra group is given to a child. Its group 0 is
    // what the switched command must have lost.
    auto r = vse_test::in_child([&] {
        if (setgroups(1, &extra) != 0) return 20;
        Stream *in = nullptr;
        int pid = 0;
        // The three commands print one line each: user id, group id and the list of all groups.
        // They are read back in that order below.
        if (pipe_open("id -u; id -g; id -G", &in, nullptr, PIPE_SHELL | PIPE_READ | PIPE_SETID, &pid,
                      static_cast<int>(pw->pw_uid), static_cast<int>(pw->pw_gid)) != 0)
            return 21;
        std::string text = slurp(in);
        sclose(in);
        int status = wait4child(pid);
        // The child's standard output comes back to the test as r.out.
        std::printf("%s", text.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : 22;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::istringstream lines(r.out);
    std::string uid, gid, groups;
    std::getline(lines, uid);
    std::getline(lines, gid);
    std::getline(lines, groups);
    EXPECT_EQ(uid, std::to_string(pw->pw_uid));
    EXPECT_EQ(gid, std::to_string(pw->pw_gid));
    std::istringstream each(groups);
    // The list is separated by blanks, so it is read word by word. A "0" in it would mean that the
    // caller's supplementary group had survived the switch.
    for (std::string g; each >> g;) EXPECT_NE(g, "0") << "kept the caller's group: " << groups;
}

TEST(PipeOpen, FailedSwitchOfUserEndsTheChildWithStatusOne)
{
    struct passwd *pw = getpwnam("nobody");
    if (pw == nullptr) GTEST_SKIP() << "no user nobody";
    uid_t uid = pw->pw_uid;
    gid_t gid = pw->pw_gid;
    // When started as root, the child first gives up its rights. Groups go before the user id,
    // because after setuid the process may no longer change its groups.
    auto r = vse_test::in_child([&] {
        // An unprivileged caller cannot become root.
        if (geteuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(gid) != 0 || setuid(uid) != 0))
            return 20;
        Stream *in = nullptr;
        int pid = 0;
        // The two zeros ask for user and group 0. pipe_open still returns 0, since the switch
        // fails only later, in the new child.
        if (pipe_open("/bin/echo ran", &in, nullptr, PIPE_READ | PIPE_SETID, &pid, 0, 0) != 0) return 21;
        std::string text = slurp(in);
        sclose(in);
        int status = wait4child(pid);
        // No output means that echo never ran: a child that cannot switch must end rather than run
        // the command as the wrong user.
        if (!text.empty()) return 22;
        return WIFEXITED(status) && WEXITSTATUS(status) == 1 ? 0 : 23;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// -------------------------------------------------------------- wait4child

TEST(Wait4child, KeepsTheStatusOfOtherChildren)
{
    // The exit codes 3 and 4 differ, so statuses mixed up between the children would show.
    int first = fork();
    if (first == 0) _exit(3);
    int second = fork();
    if (second == 0) {
        usleep(100 * 1000);   // ends after the first one
        _exit(4);
    }
    EXPECT_EQ(WEXITSTATUS(wait4child(second)), 4);
    // The first child ended while we waited for the second: its status is
    // still there for its own wait.
    EXPECT_EQ(WEXITSTATUS(wait4child(first)), 3);
    expect_no_children();
}

TEST(Wait4child, NothingToWaitFor)
{
    // To waitpid, -1 means any child and 0 any child of the caller's process group. Here all three
    // ids must simply give -1.
    EXPECT_EQ(wait4child(-1), -1);
    EXPECT_EQ(wait4child(0), -1);
    EXPECT_EQ(wait4child(1), -1);   // not our child
    expect_no_children();
}

// --------------------------------------------------------- pseudo-terminals

struct Pty {
    // Holds both sides of a terminal for one test and closes them at its end. A value of -1 means
    // not open; the constructor reports nothing, so each test has to check the descriptors it
    // needs.
    int master = -1, slave = -1;
    char master_name[PTY_NAME_SIZE] = "", slave_name[PTY_NAME_SIZE] = "";
    Pty()
    {
        master = pty_master(master_name);
        // O_NOCTTY keeps the slave from becoming the controlling terminal of the test process. The
        // slave is opened only if there is a master to open it from.
        if (master >= 0) slave = pty_slave(master, slave_name, O_NOCTTY);
    }
    ~Pty()
    {
        // A test that closes a side itself must set it to -1, or the number would be closed twice
        // and might by then belong to another file.
        if (slave >= 0) close(slave);
        if (master >= 0) close(master);
    }
};

TEST(PseudoTerminal, OpensBothSides)
{
    Pty pty;
    ASSERT_GE(pty.master, 0);
    ASSERT_GE(pty.slave, 0);
    EXPECT_STREQ(pty.master_name, "/dev/ptmx");
    // rfind with position 0 looks only at the start, so the result is 0 exactly when the name
    // begins with "/dev/pts/".
    EXPECT_EQ(std::string(pty.slave_name).rfind("/dev/pts/", 0), 0u) << pty.slave_name;
    EXPECT_TRUE(isatty(pty.slave));
    EXPECT_EQ(pty_slave(-1, nullptr, 0), -1);
    pty_set_signals();
}

TEST(PseudoTerminal, WindowSize)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    EXPECT_EQ(pty_set_winsize_possible(), 1);
    // The size is set on the master and read on the slave, because both sides share one window
    // size. A program on the slave would see 33 rows and 101 columns.
    ASSERT_EQ(pty_set_winsize(pty.master, 33, 101), 0);
    struct winsize size = {};
    ASSERT_EQ(ioctl(pty.slave, TIOCGWINSZ, &size), 0);
    EXPECT_EQ(size.ws_row, 33);
    EXPECT_EQ(size.ws_col, 101);
    EXPECT_EQ(size.ws_xpixel, 0);
    EXPECT_EQ(pty_set_winsize(-1, 1, 1), -1);
}

TEST(PseudoTerminal, RawDefaultAndReset)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    struct termio before, now;
    // Kept for the comparison after tty_reset, which has to bring back the modes found before
    // tty_raw.
    ASSERT_EQ(ioctl(pty.slave, TCGETA, &before), 0);

    ASSERT_EQ(tty_raw(pty.slave), 0);
    ASSERT_EQ(ioctl(pty.slave, TCGETA, &now), 0);
    EXPECT_EQ(now.c_iflag, 0);
    // Without OPOST a newline goes out as it is and not as CR LF.
    EXPECT_FALSE(now.c_oflag & OPOST);
    // PARENB is part of the mask, so equality with CS8 proves both eight data bits and no parity.
    EXPECT_EQ(now.c_cflag & (CSIZE | PARENB), static_cast<unsigned>(CS8));
    // With these off, an interrupt character is plain data, input is not held back until a line is
    // complete, and nothing is echoed.
    EXPECT_FALSE(now.c_lflag & (ISIG | ICANON | ECHO));
    // A read waits until at least one byte is there.
    EXPECT_EQ(now.c_cc[VMIN], 1);
    EXPECT_EQ(now.c_cc[VTIME], 1);

    ASSERT_EQ(tty_reset(pty.slave), 0);
    ASSERT_EQ(ioctl(pty.slave, TCGETA, &now), 0);
    EXPECT_EQ(now.c_lflag, before.c_lflag);
    EXPECT_EQ(now.c_iflag, before.c_iflag);

    // Mark the slots the default modes must keep.
    now.c_cc[6] = 9;
    now.c_cc[7] = 17;
    // TCSETAW applies the change after pending output has been written.
    ASSERT_EQ(ioctl(pty.slave, TCSETAW, &now), 0);
    ASSERT_EQ(tty_set_default(pty.slave), 0);
    struct termio def;
    ASSERT_EQ(ioctl(pty.slave, TCGETA, &def), 0);
    EXPECT_EQ(def.c_iflag, ICRNL | IXON | IXANY);
    EXPECT_EQ(def.c_oflag, OPOST | ONLCR);
    EXPECT_EQ(def.c_lflag, ISIG | ICANON | ECHO | ECHOE | ECHOK);
    // Only the bits in the mask are compared; others, such as the line speed, are left out.
    EXPECT_EQ(def.c_cflag & (CSIZE | CREAD | HUPCL | CLOCAL), CS8 | CREAD | HUPCL | CLOCAL);
    // The first six slots get fixed values. The last two must still hold the 9 and 17 stored
    // above, so tty_set_default has to start from the current modes and not from an empty
    // structure.
    const unsigned char want[8] = {3, 0x1C, 8, 0, 4, 0, 9, 17};
    for (int i = 0; i < 8; i++) EXPECT_EQ(def.c_cc[i], want[i]) << "slot " << i;
    EXPECT_EQ(def.c_line, now.c_line);

    EXPECT_EQ(tty_raw(-1), -1);
    EXPECT_EQ(tty_set_default(-1), -1);
}

TEST(PseudoTerminal, ShellChildWritesToTheTerminal)
{
    Pty pty;
    ASSERT_GE(pty.slave, 0);
    user_info.system_shell = const_cast<char *>("/bin/sh");
    char *vector[8];
    char buffer[128];
    // The words are split before the fork, and the vector may point into buffer, so both must stay
    // as they are until execv.
    tty::argsplit(vector, buffer, "echo on-pty; tty; exit 5", 1);
    int pid = fork();
    if (pid == 0) {
        // TIOCSCTTY works only for a session leader without a controlling terminal, and setsid
        // makes the child one. The order of these two calls therefore matters.
        setsid();
        ioctl(pty.slave, TIOCSCTTY, 0);
        dup2(pty.slave, 0);
        dup2(pty.slave, 1);
        dup2(pty.slave, 2);
        close(pty.master);
        // vector[0] is the path to run and the arguments start at vector + 1. The 127 below is
        // reached only if execv fails, and it cannot be confused with the expected 5.
        execv(vector[0], vector + 1);
        _exit(127);
    }
    // While the parent keeps the slave open, the master never sees a hang-up and the read loop
    // below would not end.
    close(pty.slave);
    // Keeps the destructor from closing the same number again.
    pty.slave = -1;
    std::string text;
    char buf[256];
    ssize_t n;
    while ((n = read(pty.master, buf, sizeof buf)) > 0) text.append(buf, n);   // EIO at hang-up
    int status = wait4child(pid);
    EXPECT_EQ(WEXITSTATUS(status), 5);
    // The command writes a plain newline; the terminal's output processing turns it into CR LF.
    EXPECT_NE(text.find("on-pty\r\n"), std::string::npos) << text;
    EXPECT_NE(text.find("/dev/pts/"), std::string::npos) << text;
    expect_no_children();
}

TEST(PseudoTerminal, DebugTraces)
{
    auto r = vse_test::in_child([] {
        // This bit turns on the terminal traces; the OR leaves other bits alone. It is set in a
        // child, whose error output is then searched as r.err.
        DEBUG_LEVEL |= 0x40000;
        Pty pty;
        // A call with a bad descriptor, made only to get the error trace checked last.
        pty_slave(-1, nullptr, 0);
        return pty.slave >= 0 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("pty: opened master /dev/ptmx fd "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pty: opened slave /dev/pts/"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("pty: error (pty_slave SYSV_PT)\n"), std::string::npos) << r.err;
}

// ------------------------------------------------------------ message slots

std::set<int> queue_ids()
{
    std::set<int> ids;
    std::ifstream in("/proc/sysvipc/msg");
    std::string line;
    // The lines after the header start with the key and the queue id; the other columns are not
    // needed. If the file cannot be read the set stays empty.
    std::getline(in, line);   // header
    while (std::getline(in, line)) {
        std::istringstream f(line);
        long key;
        int id;
        if (f >> key >> id) ids.insert(id);
    }
    return ids;
}

// Each test gets a file of its own for its keys; every queue made under
// them is removed afterwards, and nothing of ours is left in the system.
struct MessageSlot : ::testing::Test {
    // The result of unshare is not checked: without the right to do it, the tests run among the
    // system's own queues. That is why the queues are compared before and after each test.
    static void SetUpTestSuite()
    {
        // A private IPC namespace where the machine allows one.
        unshare(CLONE_NEWIPC);
    }
    // mkstemp replaces the X's in place. The file must stay in existence as long as keys are
    // needed, because ftok builds them from the file and the id.
    char path[64] = "/tmp/vse-mslot-XXXXXX";
    std::set<int> before;
    void SetUp() override
    {
        int fd = mkstemp(path);
        ASSERT_GE(fd, 0);
        close(fd);
        chmod(path, 0644);
        before = queue_ids();
    }
    void TearDown() override
    {
        // These are the ids the tests use; a test with a new id has to add it here. The lookup
        // creates nothing, and it must come before unlink, since ftok needs the file.
        for (int id : {1, 2, 3, 7})
            if (int q = msgget(ftok(path, id), 0); q >= 0) msgctl(q, IPC_RMID, nullptr);
        unlink(path);
        std::set<int> after = queue_ids();
        // Queues that were already there before the test may stay; only new ones count as left
        // behind.
        for (int id : after) EXPECT_TRUE(before.count(id)) << "queue " << id << " left behind";
        expect_no_children();
    }
    int key(int id) { return static_cast<int>(ftok(path, id)); }
};

TEST_F(MessageSlot, OpenGivesKeyOrQueueIdAndCreatesForTheOwnerOnlyWithoutAnInstallationGroup)
{
    std::string old_root = get_vse();
    // A root that does not exist gives no group to share with, so the queue below must come out as
    // 0600.
    set_vse("/nonexistent/vse-root");
    errno = 0;
    EXPECT_EQ(MSltOpen(1, path, 0, 0), -1);   // no queue yet
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(MSltOpen(1, "/nonexistent/file", 1, 0), -1);
    // The third argument asks for a new queue. The last one chooses what is returned: 0 gives the
    // key and 1 the queue id. The send, receive and close calls take the same choice as their last
    // argument.
    EXPECT_EQ(MSltOpen(1, path, 1, 0), key(1));
    int qid = MSltOpen(1, path, 0, 1);
    ASSERT_GE(qid, 0);
    struct msqid_ds info;
    ASSERT_EQ(msgctl(qid, IPC_STAT, &info), 0);
    EXPECT_EQ(info.msg_perm.mode & 0777, 0600u);
    // Recreate replaces the queue.
    int again = MSltOpen(1, path, 1, 1);
    ASSERT_GE(again, 0);
    // A different id shows that the old queue was removed and not just opened again.
    EXPECT_NE(again, qid);
    EXPECT_EQ(MSltClose(again, 1), 0);
    EXPECT_EQ(MSltClose(again, 1), -1);
    errno = 0;
    EXPECT_EQ(MSltClose(-1, 1), -1);
    EXPECT_EQ(errno, EINVAL);
    set_vse(old_root.c_str());
}

TEST_F(MessageSlot, SendAndReceiveBetweenTwoProcesses)
{
    // The slot is named by its key here, so every later call on it passes 0 as its last argument.
    int slot = MSltOpen(2, path, 1, 0);
    ASSERT_NE(slot, -1);
    int child = fork();
    if (child == 0) {
        // The child answers every message with its text behind "pong:".
        char text[MSLOT_TEXT_MAX + 1];
        int length = 0;
        // The child may get here before the message is sent, so it waits with -1. Type 5 goes to
        // the child and type 6 comes back, so neither side takes its own message.
        int type = MSltRecv(slot, 5, -1, text, &length, 0);
        if (type != 5 || std::strcmp(text, "ping") != 0) _exit(10);
        std::string reply = std::string("pong:") + text;
        _exit(MSltSend(slot, 6, reply.c_str(), static_cast<int>(reply.size()) + 1, 0) == 1 ? 0 : 11);
    }
    EXPECT_EQ(MSltSend(slot, 5, "ping", 5, 0), 1);
    char text[MSLOT_TEXT_MAX + 1];
    int length = 0;
    // The five-second limit keeps the test from hanging if the child fails. The length of 10 is
    // the nine characters of "pong:ping" and the end byte.
    EXPECT_EQ(MSltRecv(slot, 6, 5000, text, &length, 0), 6);
    EXPECT_STREQ(text, "pong:ping");
    EXPECT_EQ(length, 10);
    int status = wait4child(child);
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(MSltClose(slot, 0), 0);
}

TEST_F(MessageSlot, TextLengthTypesAndOrder)
{
    int q = MSltOpen(3, path, 1, 1);
    ASSERT_GE(q, 0);
    char text[MSLOT_TEXT_MAX + 1];
    int length = 0;

    EXPECT_EQ(MSltSend(q, 0, "abc", 10, 1), 1);      // type 0 goes as 1; zero-filled to 10
    EXPECT_EQ(MSltRecv(q, 0, 0, text, &length, 1), 1);
    EXPECT_EQ(length, 10);
    EXPECT_STREQ(text, "abc");

    EXPECT_EQ(MSltSend(q, 2, "abcdef", 3, 1), 1);    // cut at length, no end byte sent
    // Only three bytes travel, so the receiver has to add the end byte itself. This is why text
    // has one byte more than MSLOT_TEXT_MAX.
    EXPECT_EQ(MSltRecv(q, 2, 0, text, &length, 1), 2);
    EXPECT_EQ(length, 3);
    EXPECT_STREQ(text, "abc");

    // Sent as 3, 1, 2. A receive for -2 takes 1, then 2, and then finds nothing although 3 is
    // still queued; type 0 takes whatever is first.
    for (int type : {3, 1, 2}) ASSERT_EQ(MSltSend(q, type, "x", 2, 1), 1);
    EXPECT_EQ(MSltRecv(q, -2, 0, text, &length, 1), 1);   // lowest type not above 2
    EXPECT_EQ(MSltRecv(q, -2, 0, text, &length, 1), 2);
    EXPECT_EQ(MSltRecv(q, -2, 0, text, &length, 1), -1);
    EXPECT_EQ(MSltRecv(q, 0, 0, text, &length, 1), 3);

    // A longer message than the receiver's room is not taken, and stays.
    std::string big(MSLOT_TEXT_MAX + 100, 'b');
    // The message is built by hand and sent with msgsnd, because MSltSend refuses a text above
    // MSLOT_TEXT_MAX.
    struct { long type; char text[MSLOT_TEXT_MAX + 100]; } raw;
    raw.type = 9;
    std::memcpy(raw.text, big.data(), big.size());
    ASSERT_EQ(msgsnd(q, &raw, big.size(), IPC_NOWAIT), 0);
    errno = 0;
    EXPECT_EQ(MSltRecv(q, 9, 0, text, &length, 1), -1);
    EXPECT_EQ(errno, E2BIG);
    struct msqid_ds info;
    ASSERT_EQ(msgctl(q, IPC_STAT, &info), 0);
    EXPECT_EQ(info.msg_qnum, 1u);
    // Takes the long message out again, or the later receive of type 0 would meet it first.
    ASSERT_EQ(msgrcv(q, &raw, sizeof raw.text, 9, IPC_NOWAIT), static_cast<ssize_t>(big.size()));

    errno = 0;
    EXPECT_EQ(MSltSend(q, 1, "x", MSLOT_TEXT_MAX + 1, 1), 0);
    EXPECT_EQ(errno, E2BIG);
    // The limit itself is still allowed. The one-character text is filled with zeros up to the
    // length and not read past its end.
    EXPECT_EQ(MSltSend(q, 1, "x", MSLOT_TEXT_MAX, 1), 1);
    EXPECT_EQ(MSltRecv(q, 0, 0, text, &length, 1), 1);
    EXPECT_EQ(length, MSLOT_TEXT_MAX);
    EXPECT_EQ(MSltClose(q, 1), 0);
}

TEST_F(MessageSlot, ReceiveTimeoutPolls)
{
    int q = MSltOpen(1, path, 1, 1);
    ASSERT_GE(q, 0);
    char text[MSLOT_TEXT_MAX + 1];
    for (int timeout : {0, 10, 25}) {
        // Starts at 5 so that the -1 checked below must have been written by the call.
        int length = 5;
        errno = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(MSltRecv(q, 0, timeout, text, &length, 1), -1);
        auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(errno, ENOMSG);
        EXPECT_EQ(length, -1);
        // timeout/10 pauses of 10 ms, counted upwards.
        int pauses = (timeout + 9) / 10;
        // The pauses are rounded up: 25 gives (25 + 9) / 10 = 3, so at least 30 ms, while 0 gives
        // none. There is no upper bound, because a sleep may last longer than asked.
        EXPECT_GE(waited, std::chrono::milliseconds(10 * pauses)) << timeout;
    }
    // A message that comes during the wait is taken.
    int child = fork();
    if (child == 0) {
        // The delay lets the parent begin its wait on an empty queue.
        usleep(30 * 1000);
        _exit(MSltSend(q, 4, "late", 5, 1) == 1 ? 0 : 1);
    }
    int length = 0;
    EXPECT_EQ(MSltRecv(q, 0, 5000, text, &length, 1), 4);
    EXPECT_STREQ(text, "late");
    EXPECT_EQ(WEXITSTATUS(wait4child(child)), 0);
    EXPECT_EQ(MSltClose(q, 1), 0);
}

// Runs body as user nobody in a child; its exit status.
template <class Body>
int as_nobody(Body body)
{
    // Callers check beforehand that the user exists, since the result is used here without a test.
    struct passwd *pw = getpwnam("nobody");
    int child = fork();
    if (child == 0) {
        // Groups are dropped first, while the process still has the right to do so. Status 99
        // means that the switch failed, so a body should return other codes.
        if (setgroups(0, nullptr) != 0 || setgid(pw->pw_gid) != 0 || setuid(pw->pw_uid) != 0) _exit(99);
        // The body works on the child's copy of the variables it captured, so nothing but this
        // status gets back to the caller.
        _exit(body());
    }
    return WEXITSTATUS(wait4child(child));
}

// Runs body in a child as user nobody with the given group and no others.
template <class Body>
int as_nobody_in(gid_t group, Body body)
{
    struct passwd *pw = getpwnam("nobody");
    int child = fork();
    if (child == 0) {
        // The group can be one that nobody does not belong to, because setgid runs while the child
        // is still root.
        if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(pw->pw_uid) != 0) _exit(99);
        _exit(body());
    }
    return WEXITSTATUS(wait4child(child));
}

// The installation's group is the boundary: a slot is made 0660 with the
// group of the installation root, so a user of that group (here nobody)
// sends into it and takes from it, a user outside it cannot, and a queue
// a member made under the key is taken while one open to all is refused.
TEST_F(MessageSlot, ASlotIsSharedWithTheInstallationsGroupAndNobodyElse)
{
    struct passwd *pw = getpwnam("nobody");
    if (geteuid() != 0 || !pw) GTEST_SKIP() << "needs root and user nobody";
    // The outside group only has to differ from the installation's: it is 1, or 2 if nobody's own
    // group is 1.
    const gid_t group = pw->pw_gid, outside = group == 1 ? 2 : 1;
    char dir[] = "/tmp/vse-mslot-root-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    // The group of this directory is what MSltOpen gives to the queue.
    ASSERT_EQ(chown(dir, 0, group), 0);
    std::string old_root = get_vse();
    set_vse(dir);
    int q = MSltOpen(7, path, 1, 1);
    ASSERT_GE(q, 0);
    struct msqid_ds info;
    ASSERT_EQ(msgctl(q, IPC_STAT, &info), 0);
    EXPECT_EQ(info.msg_perm.mode & 0777, 0660u);
    EXPECT_EQ(info.msg_perm.gid, group);
    EXPECT_EQ(as_nobody_in(group, [&] {
        char text[MSLOT_TEXT_MAX + 1];
        int length = 0;
        if (MSltSend(q, 3, "member", 7, 1) != 1) return 1;
        return MSltRecv(q, 3, 0, text, &length, 1) == 3 && std::strcmp(text, "member") == 0 ? 0 : 2;
    }), 0);
    EXPECT_EQ(as_nobody_in(outside, [&] {
        errno = 0;
        // A failed send returns 0 and not -1, so errno is needed to show that permission was the
        // reason.
        return MSltSend(q, 1, "outsider", 9, 1) == 0 && errno == EACCES ? 0 : 1;
    }), 0);
    EXPECT_EQ(MSltClose(q, 1), 0);

    key_t k = ftok(path, 7);
    // The queue is made under the slot's key by a member, without MSltOpen. Mode 0660 gives other
    // users no access, so it is accepted below.
    EXPECT_EQ(as_nobody_in(group, [&] { return msgget(k, IPC_CREAT | 0660) >= 0 ? 0 : 1; }), 0);
    int members = msgget(k, 0);
    ASSERT_GE(members, 0);
    EXPECT_EQ(MSltOpen(7, path, 0, 1), members) << "a member's queue of the installation's group is taken";
    // The first queue has to go before the next is made: msgget on a key in use returns the
    // existing queue and leaves its mode unchanged.
    msgctl(members, IPC_RMID, nullptr);
    EXPECT_EQ(as_nobody_in(group, [&] { return msgget(k, IPC_CREAT | 0666) >= 0 ? 0 : 1; }), 0);
    int open_to_all = msgget(k, 0);
    errno = 0;
    EXPECT_EQ(MSltOpen(7, path, 0, 1), -1) << "a queue open to all is refused";
    EXPECT_EQ(errno, EACCES);
    msgctl(open_to_all, IPC_RMID, nullptr);
    // The old root is restored before the directory it replaced is removed.
    set_vse(old_root.c_str());
    rmdir(dir);
}

TEST_F(MessageSlot, OtherUsersCannotUseOrPlantASlot)
{
    if (geteuid() != 0 || getpwnam("nobody") == nullptr) GTEST_SKIP() << "needs root and user nobody";
    int q = MSltOpen(7, path, 1, 1);
    ASSERT_GE(q, 0);
    // Another user can neither send into our slot nor take from it.
    EXPECT_EQ(as_nobody([&] {
        errno = 0;
        if (MSltSend(q, 1, "intruder", 9, 1) != 0 || errno != EACCES) return 1;
        // The same send without the library, to show that the queue's own permissions refuse it.
        // The literal is a message laid out by hand: eight bytes for the type 1, low byte first,
        // and then one byte of text.
        if (msgsnd(q, "\1\0\0\0\0\0\0\0x", 1, IPC_NOWAIT) == 0 || errno != EACCES) return 2;
        char text[MSLOT_TEXT_MAX + 1];
        int length;
        if (MSltRecv(q, 0, 0, text, &length, 1) != -1) return 3;
        return 0;
    }), 0);
    EXPECT_EQ(MSltClose(q, 1), 0);

    // A queue that another user made first under our key, open to all, is
    // refused rather than used...
    key_t k = ftok(path, 7);
    EXPECT_EQ(as_nobody([&] { return msgget(k, IPC_CREAT | 0666) >= 0 ? 0 : 1; }), 0);
    int planted = msgget(k, 0);
    ASSERT_GE(planted, 0);
    errno = 0;
    EXPECT_EQ(MSltOpen(7, path, 0, 1), -1);
    EXPECT_EQ(errno, EACCES);
    // Sending by key must check the queue too, not only opening it. The count of 0 below proves
    // that the text never reached the other user's queue.
    EXPECT_EQ(MSltSend(static_cast<int>(k), 1, "secret", 7, 0), 0);
    struct msqid_ds info;
    ASSERT_EQ(msgctl(planted, IPC_STAT, &info), 0);
    EXPECT_EQ(info.msg_qnum, 0u);
    // ...and recreating replaces it with a queue of our own.
    int ours = MSltOpen(7, path, 1, 1);
    ASSERT_GE(ours, 0);
    // A new id shows that the other user's queue was removed and not taken over.
    EXPECT_NE(ours, planted);
    EXPECT_EQ(MSltClose(ours, 1), 0);
}

}  // namespace
