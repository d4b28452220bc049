// The transports end to end: a client attaches the test server program
// (ipc_testserver) or the test in-process library (libipc_testdirect.so) by
// logical name over pipes, a local socket pair, loopback TCP through the
// stand-in remote-execution service, and in-process; requests and replies
// travel through the connection streams in both directions.
//
// Every scenario runs in a child process of its own: the server table is
// read once per process, the direct-library mark stays for the process, and
// a broken connection ends the process that holds it.
#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/nw_1/ipc.h"
#include "lib/nw_1/ipc_transport.h"
#include "lib/security/scramble.h"
#include "platform/rexec/rexec.h"
#include "tests/support/vse_root.h"

namespace {

// These overloads give CHILD_EQ one printable form for either operand. Text goes to the first two
// and numbers to the template, so an operand has to be a string or something std::to_string
// accepts.
inline std::string show(const std::string &s) { return s; }
inline std::string show(const char *s) { return s; }
template <class T> std::string show(T v) { return std::to_string(v); }

// Checks inside a child: report on standard output and end the body.
#define CHILD_CHECK(cond)                                                                   \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::printf("%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);            \
            return 1;                                                                       \
        }                                                                                   \
    } while (0)
// Both operands are evaluated once into copies, so a call such as ask() sends its request a single
// time although its value is compared and then printed. Text needs a std::string on at least one
// side, because two C strings would be compared by address. The do-while form makes the macro one
// statement, which lets it stand before an else.
#define CHILD_EQ(a, b)                                                                      \
    do {                                                                                    \
        auto va = (a);                                                                      \
        auto vb = (b);                                                                      \
        if (!(va == vb)) {                                                                  \
            std::printf("%s:%d: %s == %s failed: '%s' vs '%s'\n", __FILE__, __LINE__, #a,   \
                        #b, show(va).c_str(), show(vb).c_str());                  \
            return 1;                                                                       \
        }                                                                                   \
    } while (0)

// The flush matters because a child may end by abort or _exit, which leave stdio buffers
// unwritten; the parent searches the captured output for these lines.
void log_to_stdout(const char *text)
{
    std::printf("LOG: %s\n", text);
    std::fflush(stdout);
}

std::string server_path() { return vse_test::bin_dir() + "/ipc_testserver"; }
// The path keeps its "/../" as written, and the fallback test looks for this same text in the log,
// so both sides must build it here.
std::string library_path() { return vse_test::bin_dir() + "/../lib/libipc_testdirect.so"; }

// Gives a test its own root directory with a server table. The parent writes files below the root,
// and a child is pointed at them by enter_child, so a test can still replace the table before it
// starts a child.
class IpcTransport : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    void SetUp() override
    {
        // An entry holds a logical name, mode letters and a path. echo_s must reach the local
        // socket although x, y and z stand before its s, echo_b takes its path through a variable,
        // and echo_d has a second line that serves once the library can't be used again.
        root.write("lib/ipc_info",
                   "# test peers\n"
                   "echo_p p " + server_path() + "\n"
                   "echo_s x y z s " + server_path() + "\n"
                   "echo_b M ${VSE_BIN}/ipc_testserver\n"
                   "echo_d d " + library_path() + "\n"
                   "echo_d p " + server_path() + "\n"
                   "echo p " + server_path() + "\n");
    }
    // Start of every child body.
    void enter_child() const
    {
        set_vse(root.root().c_str());
        // The echo_b entry names its program through ${VSE_BIN}, so this has to be set before the
        // first attach.
        setenv("VSE_BIN", vse_test::bin_dir().c_str(), 1);
        unsetenv("LOGNAME");
        log_set_log_hook(log_to_stdout);
        // Descriptors the test harness left open are not the client's to hand on.
        for (int fd = 3; fd < 256; ++fd)
            if (int f = fcntl(fd, F_GETFD); f >= 0) fcntl(fd, F_SETFD, f | FD_CLOEXEC);
    }
};

// Client side of the request language of the test peers.
void put(Stream *out, const std::string &text)
{
    // The count includes the closing null byte, so "yes" goes out as four bytes. Nothing is
    // flushed here: the text may stay in the stream buffer until sflush or the close of the
    // stream.
    swrite_blok(text.c_str(), static_cast<int>(text.size() + 1), out);
}
void send_request(Stream **st, const std::string &request)
{
    // st[1] is the stream towards the server and st[0] the one back. The flush has to come before
    // the turn is handed over, or an in-process server would run without finding the request.
    put(st[1], request);
    sflush(st[1]);
    // An in-process server runs when its client hands it the turn.
    auto *c = reinterpret_cast<IpcConnection *>(st[1]->handle);
    // The pointer is set when the server lives in this process; for a server process it is null
    // and the flush alone is enough.
    if (c->driver_main_loop)
        c->driver_main_loop();
}
std::string get(Stream **st)
{
    // A reply is one null-terminated text and is expected to fit in 4096 bytes; longer data has
    // its own path in big_reply_intact.
    char text[4096];
    r_string_n(st[0], text, sizeof text);
    return text;
}
std::string ask(Stream **st, const std::string &request)
{
    send_request(st, request);
    return get(st);
}
std::vector<std::string> ask_argv(Stream **st)
{
    send_request(st, "argv");
    // The reply is a count as text followed by that many texts. Reading exactly n of them leaves
    // the stream at the start of the next reply; a count of 0 gives an empty vector.
    int n = std::atoi(get(st).c_str());
    std::vector<std::string> v;
    for (int i = 0; i < n; ++i) v.push_back(get(st));
    return v;
}
// Asks for a block of n bytes and checks its pattern.
bool big_reply_intact(Stream **st, int n)
{
    send_request(st, "big " + std::to_string(n));
    // The length comes ahead of the block as a long. When this returns false the rest of the reply
    // may still be unread, so the caller must not go on using the connection.
    if (r_long(st[0]) != n) return false;
    std::string data(static_cast<size_t>(n), '\0');
    if (sread_blok(data.data(), n, st[0]) != n) return false;
    // Byte i is (i * 7 + 3) mod 256: byte 0 is 3, byte 36 is 255 and byte 37 is 262 - 256 = 6. The
    // cast on the right matters because char may be signed.
    for (int i = 0; i < n; ++i)
        if (data[static_cast<size_t>(i)] != static_cast<char>((i * 7 + 3) & 0xff)) return false;
    return true;
}

// One row of the local test: the table entry to attach and what the server must report about
// itself. The flags are written in hex here but reach the server as decimal text, so 0x141 is
// compared as "321". A null tag selects the in-process checks.
struct KindCase {
    const char *name;
    const char *kind;
    int32_t flags;          // client flags the server receives
    const char *tag;        // of the process description, or null (in-process)
};
const KindCase kind_cases[] = {
    {"echo_p", "pipe", 0x141, "PIPE"},
    {"echo_b", "pipe", 0x141, "PIPE"},
    {"echo_s", "lsocket", 0x121, "LSOCKET"},
    {"echo_d", "direct", 0x1101, nullptr},
};

// For each kind a child opens a second connection first, holds the same conversation over the kind
// under test, then closes that one while the other stays in use. This order shows descriptors
// leaking into the new server as well as a detach that disturbs its neighbours.
TEST_F(IpcTransport, ClientAndServerTalkOverEveryLocalKind)
{
    for (const KindCase &k : kind_cases) {
        auto r = vse_test::in_child([&] {
            enter_child();
            umask(027);
            // A child of the client's own that the detach must leave alone.
            pid_t bystander = fork();
            // The child ends at once and keeps its status 7 until it is collected. A detach that
            // waited for just any child could take that status, and the waitpid near the end would
            // then fail.
            if (bystander == 0) _exit(7);
            // Another connection open while the one under test starts.
            Stream *other[2];
            // This has to come first: its descriptors must already exist in the client when the
            // next server starts, or the "fds" check below would prove nothing.
            CHILD_CHECK(attach_process("echo", other, 0, 0, nullptr) == 0);

            Stream *st[2];
            // The arrays are writable because attach_process takes char pointers. The list has no
            // closing null pointer; the count of 2 gives its length.
            char x[] = "-x", y[] = "y";
            char *extra[] = {x, y};
            CHILD_CHECK(attach_process(k.name, st, 0, 2, extra) == 0);
            CHILD_EQ(ask(st, "kind"), std::string(k.kind));
            CHILD_EQ(ask(st, "hello"), std::string("echo:hello"));
            CHILD_EQ(ask(st, "umask"), std::string("027"));   // kept from the client
            // 300000 bytes are more than a Linux pipe holds by default (65536), so over a pipe the
            // server can finish its write only while the client is reading.
            CHILD_CHECK(big_reply_intact(st, 300000));

            std::vector<std::string> v = ask_argv(st);
            auto *c = reinterpret_cast<IpcConnection *>(st[0]->handle);
            if (k.tag) {
                std::string pid = std::to_string(getpid());
                // Seven arguments: the process description, the client's process id, the flags,
                // the two descriptors, then "-x" and "y".
                CHILD_EQ(v.size(), 7u);
                // For process 1234 of user u1 the first argument reads "echo_p (u1:1234/PIPE)".
                CHILD_EQ(v[0], std::string(k.name) + " (" + ipc_local_user() + ":" + pid + "/" + k.tag + ")");
                CHILD_EQ(v[1], pid);
                CHILD_EQ(v[2], std::to_string(k.flags));
                CHILD_EQ(v[5], std::string("-x"));
                CHILD_EQ(v[6], std::string("y"));
                CHILD_EQ(ask(st, "env PROCESS_SET_INFO"), v[0]);
                // A socket carries both directions on one descriptor, so its number appears twice;
                // a pipe connection has two different ones.
                if (k.flags & IPC_SOCKET) CHILD_EQ(v[3], v[4]);
                else CHILD_CHECK(v[3] != v[4]);
                // The server holds its own connection and nothing of the other one.
                int a = std::stoi(v[3]), b = std::stoi(v[4]);
                // The pair is ordered as numbers, not as text: descriptors 10 and 9 must give "9
                // 10", whereas a text comparison would put "10" first.
                std::string own = a == b ? v[3] : std::to_string(std::min(a, b)) + " " + std::to_string(std::max(a, b));
                CHILD_EQ(ask(st, "fds"), own);
                // A request of the server inside a request of the client.
                send_request(st, "ask");
                CHILD_EQ(get(st), std::string("question?"));
                // The server is waiting for this answer before it finishes the first request.
                // Without the flush below, the text could stay in the buffer while both sides wait
                // for each other.
                put(st[1], "yes");
                sflush(st[1]);
                CHILD_EQ(get(st), std::string("got:yes"));
                // The close-on-exec mark keeps these descriptors out of programs the client starts
                // later.
                CHILD_CHECK(c->input_fd >= 0 && (fcntl(c->input_fd, F_GETFD) & FD_CLOEXEC));
                CHILD_CHECK(fcntl(c->output_fd, F_GETFD) & FD_CLOEXEC);
                CHILD_EQ(sfileno(st[0]), c->input_fd);
            } else {
                CHILD_EQ(v.size(), 0u);
                // An in-process connection has no descriptor behind its streams, which shows as
                // -1.
                CHILD_EQ(sfileno(st[0]), -1);
            }
            // Taken while both streams are open, because c was reached through a stream and is not
            // to be used after the closes.
            pid_t server = c->peer_pid;
            CHILD_EQ(ipc_client_pid(st[0]), server);
            sclose(st[1]);
            // The other connection is used between the two closes, so a half-closed neighbour must
            // not affect it.
            CHILD_EQ(ask(other, "still"), std::string("echo:still"));
            sclose(st[0]);
            // Signal 0 only tests whether the process exists. An ended child that nobody has
            // waited for still counts as existing, so ESRCH shows that the close also collected
            // its status.
            if (k.tag) CHILD_CHECK(kill(server, 0) == -1 && errno == ESRCH);   // reaped
            int status = 0;
            CHILD_CHECK(waitpid(bystander, &status, 0) == bystander);
            CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 7);
            sclose(other[0]);
            sclose(other[1]);
            return 0;
        });
        EXPECT_EQ(r.status, 0) << k.name << "\n" << r.out;
    }
}

// A broken connection on the client side: the callback, then the end with status 1.
TEST_F(IpcTransport, LostServerRunsTheCallbackAndEndsTheClient)
{
    struct Case { const char *name; bool by_write; };
    // Both transports are broken twice, once noticed by a read and once by a write, since the loss
    // shows differently: end of data on one side, a failing write on the other.
    for (Case k : {Case{"echo_p", false}, Case{"echo_s", false}, Case{"echo_p", true}, Case{"echo_s", true}}) {
        auto r = vse_test::in_child([&] {
            enter_child();
            // The output is compared as a whole below, so lines from the logging hook would make
            // the comparison fail.
            log_set_log_hook(nullptr);
            Stream *st[2];
            CHILD_CHECK(attach_process(k.name, st, 0, 0, nullptr) == 0);
            IpcSetOnTermination(st[0], [](Stream *in, void *arg) {
                std::printf("callback %s\n", static_cast<const char *>(arg));
            }, const_cast<char *>("arg"));
            pid_t server = reinterpret_cast<IpcConnection *>(st[0]->handle)->peer_pid;
            send_request(st, "quit");
            // Waiting here makes sure the server is gone before the client touches the connection
            // again, so the outcome doesn't depend on timing.
            waitpid(server, nullptr, 0);
            if (k.by_write) {
                // One MiB is more than a stream would normally keep back, and the flush pushes out
                // any rest, so a write really reaches the dead connection.
                std::string block(1 << 20, 'z');
                swrite_blok(block.data(), static_cast<int>(block.size()), st[1]);
                sflush(st[1]);
            } else {
                get(st);
            }
            // Reached only if the client outlives the loss; the status and the output then both
            // differ from what is expected.
            std::printf("not ended\n");
            return 0;
        });
        EXPECT_EQ(r.status, 1) << k.name << r.out;
        // A failed CHILD_CHECK also ends with status 1, so it is this exact text that tells the
        // expected end from a failed check.
        EXPECT_EQ(r.out, "callback arg\n") << k.name;
    }
}

// The server side: its callback runs when the client goes away, and
// server_exit runs it on request; either way the server ends with status 0.
TEST_F(IpcTransport, ServerEndsAfterItsCallback)
{
    for (const char *how : {"client closes", "server_exit"}) {
        std::string marker = root.path("tmp/marker");
        // Both rounds use the same path; a file left by the first would let the second pass
        // without its callback having run.
        unlink(marker.c_str());
        auto r = vse_test::in_child([&] {
            enter_child();
            Stream *st[2];
            char m[] = "-m";
            char *extra[] = {m, const_cast<char *>(marker.c_str())};
            CHILD_CHECK(attach_process("echo_s", st, 0, 2, extra) == 0);
            pid_t server = reinterpret_cast<IpcConnection *>(st[0]->handle)->peer_pid;
            CHILD_EQ(ask(st, "ping"), std::string("echo:ping"));
            if (std::strcmp(how, "server_exit") == 0) {
                // In this round the server ends while the client still holds both streams, so the
                // test collects the status itself and returns without closing them.
                send_request(st, "close");
                int status = 0;
                CHILD_CHECK(waitpid(server, &status, 0) == server);
                CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
                return 0;
            }
            sclose(st[0]);
            sclose(st[1]);   // waits for the server
            return 0;
        });
        EXPECT_EQ(r.status, 0) << how << r.out;
        // rfind with position 0 matches at the start only, so this asks whether the file begins
        // with "ended ". By now the server has ended in both rounds, so the file is complete.
        EXPECT_EQ(root.read("tmp/marker").rfind("ended ", 0), 0u) << how;
    }
}

// ------------------------------------------------------------------ partial writes

volatile sig_atomic_t alarms;
// The count matters less than the delivery itself: a handled signal is what makes a blocking send
// return early, whereas an ignored one would not interrupt it.
void on_alarm(int) { alarms = alarms + 1; }

// fd_write hands over the whole count although the socket takes it in parts:
// a non-blocking socket with a small buffer, or a blocking one whose send is
// interrupted by a signal after part of the data went out.
TEST(IpcFdWrite, PartialTransfersAreContinued)
{
    for (bool interrupted : {false, true}) {
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
        // The tiny buffer against one MiB of data forces a long series of partial transfers.
        int small = 4096;
        setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
        if (!interrupted) fcntl(pair[0], F_SETFL, O_NONBLOCK);
        StreamReadFn rd;
        StreamWriteFn wr;
        StreamCloseFn cl;
        // The library's own descriptor functions are put on a connection built by hand, so the
        // write path is tested without starting a server.
        ipc_get_fd_functions(&rd, &wr, &cl);
        IpcConnection *c = creat_ipc_connect(IPC_SOCKET, -1, rd, wr, cl);
        c->input_fd = c->output_fd = pair[0];

        const int size = 1 << 20;
        std::string data(size, '\0');
        // Byte i is i * 13 mod 256, so byte 20 is 260 - 256 = 4. The pattern repeats after 256
        // bytes, and a lost or repeated run of another length shifts all that follows.
        for (int i = 0; i < size; ++i) data[static_cast<size_t>(i)] = static_cast<char>(i * 13);
        std::string got;
        // got belongs to this thread until the join. The loop ends by byte count, so it needs no
        // end of data from the writer.
        std::thread reader([&] {
            // The signals are meant for the writer's send.
            sigset_t block;
            sigemptyset(&block);
            sigaddset(&block, SIGALRM);
            // A timer signal is sent to the process and may go to any thread that doesn't block
            // it; with the mask set here it falls to the writer. One that arrives before the mask
            // is set is covered by the EINTR branch.
            pthread_sigmask(SIG_BLOCK, &block, nullptr);
            char buf[1500];
            while (got.size() < data.size()) {
                // Slow, small reads keep the socket buffer full, so the writer keeps running into
                // its limit.
                usleep(50);
                ssize_t n = read(pair[1], buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n <= 0) break;
                got.append(buf, static_cast<size_t>(n));
            }
        });
        struct sigaction sa = {}, old = {};
        alarms = 0;
        if (interrupted) {
            sa.sa_handler = on_alarm;   // no SA_RESTART: send returns early
            sigaction(SIGALRM, &sa, &old);
            // The first signal comes after 500 microseconds and then again at the same interval.
            struct itimerval t = {{0, 500}, {0, 500}};
            setitimer(ITIMER_REAL, &t, nullptr);
        }
        EXPECT_EQ(swrite_blok(data.data(), size, c->output), size);
        EXPECT_EQ(sflush(c->output), 0);
        if (interrupted) {
            struct itimerval off = {};
            // The timer stops before the old handler returns: a late SIGALRM under the default
            // action would end the whole test program.
            setitimer(ITIMER_REAL, &off, nullptr);
            sigaction(SIGALRM, &old, nullptr);
            // Without at least one signal this round would not have tested an interrupted send.
            EXPECT_GT(alarms, 0);
        }
        // After the join the main thread may read got without a race.
        reader.join();
        EXPECT_TRUE(got == data) << "interrupted " << interrupted << " got " << got.size();
        sclose(c->input);
        sclose(c->output);
        close(pair[1]);
    }
}

// ------------------------------------------------------------------ direct mode

TEST(IpcDirectQueue, ChunksFillAndTheQueueReturnsToItsStart)
{
    std::string in(4096, 'a'), out(4096, '\0');
    EXPECT_EQ(dir_fd_write(0, in.data(), 0), 0);
    EXPECT_EQ(dir_fd_write(0, in.data(), 4096), 4096);
    // The buffer has room for 4096 bytes, so asking for 5000 relies on the read being cut to what
    // is queued.
    EXPECT_EQ(dir_fd_read(0, out.data(), 5000), 4096);   // cut to the unread bytes
    EXPECT_EQ(out, in);
    EXPECT_EQ(dir_fd_read(0, out.data(), 10), 0);        // empty: the end of data

    // Across chunk borders, read in other pieces than written.
    std::string text;
    for (int i = 0; i < 10000; ++i) text += static_cast<char>('A' + i % 26);
    // Written as 3000 + 7000 and read as 4500 + 5500: the first read takes all of the first write
    // and 1500 bytes of the second. All 10000 bytes are taken out again, which leaves the queue of
    // this process empty.
    EXPECT_EQ(dir_fd_write(0, text.data(), 3000), 3000);
    EXPECT_EQ(dir_fd_write(0, text.data() + 3000, 7000), 7000);
    std::string back(10000, '\0');
    EXPECT_EQ(dir_fd_read(0, back.data(), 4500), 4500);
    EXPECT_EQ(dir_fd_read(0, back.data() + 4500, 5500), 5500);
    EXPECT_EQ(back, text);
}

TEST(IpcDirectQueue, OverflowStopsTheProcess)
{
    auto r = vse_test::in_child([] {
        log_set_log_hook(log_to_stdout);
        std::string chunk(IPC_DIRECT_CHUNK, 'q');
        // The loop fills the queue to exactly IPC_DIRECT_CHUNKS times IPC_DIRECT_CHUNK bytes,
        // which must still fit. A short write returns 2, to be told apart from the abort.
        for (int i = 0; i < IPC_DIRECT_CHUNKS; ++i)
            if (dir_fd_write(0, chunk.data(), IPC_DIRECT_CHUNK) != IPC_DIRECT_CHUNK) return 2;
        std::printf("full\n");
        // abort does not flush stdio, so the text has to be written out before the one byte too
        // many.
        std::fflush(stdout);
        dir_fd_write(0, "x", 1);
        return 0;
    });
    // Death by a signal is reported as 128 plus its number; SIGABRT is 6 on Linux, which gives
    // 134.
    EXPECT_EQ(r.status, 128 + SIGABRT);
    EXPECT_NE(r.out.find("full\n"), std::string::npos);
    EXPECT_NE(r.out.find("Buffer overflow in combined Vshell/driver."), std::string::npos) << r.out;
}

TEST_F(IpcTransport, DirectLibraryUnloadsAfterBothStreamsAndFallsBack)
{
    auto r = vse_test::in_child([&] {
        enter_child();
        Stream *st[2];
        CHILD_CHECK(attach_process("echo_d", st, 0, 0, nullptr) == 0);
        CHILD_EQ(ask(st, "kind"), std::string("direct"));
        // RTLD_NOLOAD yields a handle only if the library is already loaded, and it adds a
        // reference. Without the dlclose below, the library would stay loaded and the later check
        // for null would fail.
        void *probe = dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD);
        CHILD_CHECK(probe != nullptr);
        dlclose(probe);   // the probe's own reference
        // Unflushed data in the output stream goes into the library's queue
        // at its close, while the library is still loaded.
        put(st[1], "left over");
        sclose(st[0]);
        sclose(st[1]);
        CHILD_CHECK(dlopen(library_path().c_str(), RTLD_NOW | RTLD_NOLOAD) == nullptr);

        // One library per process: the same name now takes the program of its next line.
        Stream *again[2];
        // The first library is already unloaded, yet its line is refused, which puts the message
        // checked below in the log; the pipe line of the same name then serves.
        CHILD_CHECK(attach_process("echo_d", again, 0, 0, nullptr) == 0);
        CHILD_EQ(ask(again, "kind"), std::string("pipe"));
        sclose(again[0]);
        sclose(again[1]);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Attempt to start more than one shared library: " + library_path()),
              std::string::npos) << r.out;
}

TEST_F(IpcTransport, DirectLibraryMustExportEveryEntryPoint)
{
    // The table is replaced before the child exists, because a process reads it once. Nothing
    // creates lib/none.so, so linking it fails, the attach returns -1 and the log names the path.
    root.write("lib/ipc_info", "nolib d " + root.path("lib/none.so") + "\n"
                               "plain d " + server_path() + "\n");
    auto r = vse_test::in_child([&] {
        enter_child();
        Stream *st[2];
        CHILD_CHECK(attach_process("nolib", st, 0, 0, nullptr) == -1);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("cannot link library '" + root.path("lib/none.so") + "'"), std::string::npos) << r.out;
}

// ------------------------------------------------------------------ remote hosts

// How the stand-in service and bootstrap on the "other host" behave.
enum class Peer { Start, RefuseLogin, WrongAnswer, HangUp };

// Reads one byte at a time so that nothing behind the null byte is consumed: the same descriptor
// later goes to the server, which must find its first request there. End of data or an error
// before the null byte gives false.
bool read_text(int fd, std::string &out)
{
    out.clear();
    char c;
    for (;;) {
        ssize_t n = read(fd, &c, 1);
        if (n != 1) return false;
        if (c == '\0') return true;
        out += c;
    }
}

// One connection of the remote-execution service, then the bootstrap's half
// of the boot handshake, then the server itself with the connection on
// descriptors 0 and 1. Reports what it received on standard output.
[[noreturn]] void remote_peer(int listener, Peer behaviour)
{
    // Serves a single connection. The exit codes show how far it got: 3 for the request, 4 for the
    // handshake, 127 for the start of the server.
    int s = accept(listener, nullptr, nullptr);
    close(listener);
    char user[64], password[64], command[512];
    if (s < 0 || vse_rexec_read_request(s, user, sizeof user, password, sizeof password, command,
                                        sizeof command) < 0)
        _exit(3);
    std::printf("peer: user=%s password=%s command=%s\n", user, password, command);
    std::fflush(stdout);
    if (behaviour == Peer::RefuseLogin) {
        vse_rexec_answer(s, "Login incorrect.");
        _exit(0);
    }
    vse_rexec_answer(s, nullptr);
    std::string text;
    if (!read_text(s, text)) _exit(4);
    // An optional "debug" comes before the count, so the count is then the next text.
    if (text == "debug") {
        std::printf("peer: debug\n");
        if (!read_text(s, text)) _exit(4);
    }
    int n = std::atoi(text.c_str());
    std::vector<std::string> element(static_cast<size_t>(n));
    // The elements arrive last to first: with n = 3 they fill the indexes 2, 1 and 0.
    for (int i = n - 1; i >= 0; --i)
        if (!read_text(s, element[static_cast<size_t>(i)])) _exit(4);
    std::printf("peer: elements=%d", n);
    for (const std::string &e : element) std::printf(" [%s]", e.c_str());
    std::printf("\n");
    std::fflush(stdout);
    if (behaviour == Peer::HangUp) _exit(0);
    // Both answers are sent with their null byte: 14 characters make 15 bytes here, and the 12 of
    // the good answer make 13.
    if (behaviour == Peer::WrongAnswer) {
        (void)!write(s, "no such server", 15);
        _exit(0);
    }
    (void)!write(s, "procboot oke", 13);
    // Builds the server's command line from the vector, which must hold at least three elements:
    // name, -1 in place of a process id, the client's flags, then the descriptors 0 and 1. Element
    // 8 supplies the process description, and elements from 9 on are the caller's own arguments.
    std::vector<std::string> args = {element[0], "-1", element[2], "0", "1"};
    if (n > 8 && element[8].find('@') != std::string::npos)
        args[0] = element[0] + " (" + element[8] + ")";
    for (int i = 9; i < n; ++i) args.push_back(element[static_cast<size_t>(i)]);
    std::vector<char *> argv;
    // The pointers lead into the strings of args, so args must not change from here to execv.
    for (std::string &a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    // From here on standard output is the connection, so the reports above had to be flushed
    // first. Closing s afterwards leaves the server with the connection on 0 and 1 alone.
    dup2(s, 0);
    dup2(s, 1);
    close(s);
    std::string path = server_path();
    execv(path.c_str(), argv.data());
    _exit(127);
}

// A private network of the child's own, where the service port of the
// remote-execution service is free on 127.0.0.1.
bool private_loopback()
{
    // Creating a network namespace needs a privilege the machine may not grant; false then leads
    // to a skipped test rather than a failed one.
    if (unshare(CLONE_NEWNET) != 0) return false;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    struct ifreq ifr = {};
    std::strcpy(ifr.ifr_name, "lo");
    // The loopback interface of a new namespace starts down. Its flags are read first so that
    // IFF_UP is added to them and the others stay as they are.
    bool up = ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
    ifr.ifr_flags |= IFF_UP;
    up = up && ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
    close(s);
    return up;
}

int listen_loopback(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // On failure the descriptor is closed and -1 returned, so the caller has nothing to release.
    if (bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(fd, 4) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Differs from the 0 and 1 of passed and failed checks, so the parent can recognise it and skip
// the test; a skip declared in the child would not reach the parent.
constexpr int kSkip = 77;

TEST_F(IpcTransport, RemoteServerOverLoopbackTcp)
{
    char scrambled[VORN_CRYPT_LENGTH + 1];
    vorn_encrypt("pw-2", scrambled);
    // The attach name carries its own login: user, scrambled password and root directory stand
    // before the "@", host and entry after it. The service must then receive user=anna, the plain
    // pw-2 and a command below /other/vse.
    const std::string explicit_login = std::string(":anna:") + scrambled + ":/other/vse@127.0.0.1!echo";
    struct Case {
        Peer peer;
        std::string name;
        bool debug;             // PROCBOOT_DEBUG set: "debug" goes first
        int want_status;
        const char *want_log;
        std::string want_request;
    };
    const std::string release = get_release();
    // Holds no user, because the name varies with whoever runs the test; it is searched for as
    // part of the request line.
    const std::string from_file = "password=pw-1 command=/remote/vse/bin/procboot" + release + "\n";
    const Case cases[] = {
        {Peer::Start, "127.0.0.1!echo", false, 0, nullptr, from_file},
        {Peer::Start, "127.0.0.1!echo", true, 0, nullptr, from_file},
        {Peer::Start, explicit_login, false, 0, nullptr,
         "user=anna password=pw-2 command=/other/vse/bin/procboot" + release + "\n"},
        {Peer::RefuseLogin, "127.0.0.1!echo", false, 0, "rexec failed on host '127.0.0.1' port 512, username '", from_file},
        {Peer::WrongAnswer, "127.0.0.1!echo", false, 0, "received from procboot: 'no such server'", from_file},
        {Peer::HangUp, "127.0.0.1!echo", false, 1, "boot failed of user '", from_file},
    };
    for (const Case &k : cases) {
        auto r = vse_test::in_child([&] {
            enter_child();
            if (!private_loopback()) return kSkip;
            if (k.debug) setenv("PROCBOOT_DEBUG", "1", 1);
            std::string user = ipc_local_user();
            char scrambled[VORN_CRYPT_LENGTH + 1];
            vorn_encrypt("pw-1", scrambled);
            // The file name is "r" plus the user, so u1 has lib/user/r/ru1. Its line gives the
            // host, the root directory there and the scrambled password, used when the attach name
            // has no login.
            root.write("lib/user/r/r" + user, "127.0.0.1 /remote/vse " + std::string(scrambled) + "\n");
            // Listening starts before the fork, so a connection that comes before the peer reaches
            // accept waits in the backlog instead of being refused.
            int listener = listen_loopback(512);
            CHILD_CHECK(listener >= 0);
            // Text still buffered at the fork would be printed by both processes.
            std::fflush(stdout);
            pid_t peer = fork();
            if (peer == 0) remote_peer(listener, k.peer);
            close(listener);

            Stream *st[2];
            char x[] = "-x";
            char *extra[] = {x};
            int rc = attach_process(k.name.c_str(), st, 0, 1, extra);
            // A refused login and a wrong answer come back as -1. HangUp expects status 1 instead:
            // the connection breaks inside the handshake, and that ends the client.
            if (k.peer != Peer::Start) {
                CHILD_EQ(rc, -1);
                if (k.peer == Peer::WrongAnswer) CHILD_EQ(nw_geterror(), 4);
                waitpid(peer, nullptr, 0);
                return 0;
            }
            CHILD_EQ(rc, 0);
            CHILD_EQ(ask(st, "kind"), std::string("remote"));
            CHILD_EQ(ask(st, "hello"), std::string("echo:hello"));
            CHILD_CHECK(big_reply_intact(st, 200000));
            send_request(st, "ask");
            CHILD_EQ(get(st), std::string("question?"));
            put(st[1], "over tcp");
            sflush(st[1]);
            CHILD_EQ(get(st), std::string("got:over tcp"));

            char this_host[128] = "";
            gethostname(this_host, sizeof this_host);
            std::vector<std::string> v = ask_argv(st);
            CHILD_EQ(v.size(), 6u);
            // With a login in the attach name, the description shows the local user followed by
            // the remote one, as in "u1[anna]".
            std::string shown = k.name == explicit_login ? user + "[anna]" : user;
            CHILD_EQ(v[0], "echo (" + shown + "@" + this_host + ":" + std::to_string(getpid()) + "/SOCKET)");
            CHILD_EQ(v[1], std::string("-1"));
            // This value comes from the client through the vector, 0x221 as the text "545"; the
            // -1, 0 and 1 around it are filled in by remote_peer.
            CHILD_EQ(v[2], std::to_string(0x221));
            CHILD_EQ(v[3], std::string("0"));
            CHILD_EQ(v[4], std::string("1"));
            CHILD_EQ(v[5], std::string("-x"));
            // Only the server's own connection reaches it.
            CHILD_EQ(ask(st, "fds"), std::string(""));
            char peer_host[128];
            CHILD_EQ(ipc_control(st[0], IPC_CTL_PEER_HOST, peer_host), 0);
            CHILD_EQ(std::string(peer_host), std::string("127.0.0.1"));
            std::string own = this_host;
            // get_hostname gives the first label only: "node.example" becomes "node", and a name
            // without a dot stays whole.
            CHILD_EQ(std::string(get_hostname()), own.substr(0, own.find('.')));
            sclose(st[0]);
            sclose(st[1]);
            int status = -1;
            CHILD_CHECK(waitpid(peer, &status, 0) == peer);   // the server ends at the end of data
            CHILD_CHECK(WIFEXITED(status) && WEXITSTATUS(status) == 0);
            return 0;
        });
        if (r.status == kSkip) GTEST_SKIP() << "no private network namespace on this machine";
        EXPECT_EQ(r.status, k.want_status) << r.out << r.err;
        EXPECT_NE(r.out.find(k.want_request), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("peer: debug") != std::string::npos, k.debug) << r.out;
        if (k.want_log) {
            EXPECT_NE(r.out.find(k.want_log), std::string::npos) << r.out;
        }
        // After a refused login no vector is received, so there is nothing to compare. Ten
        // elements are nine fixed ones plus the "-x" of the caller.
        if (k.peer == Peer::Start || k.peer == Peer::HangUp) {
            // Count first, then the elements last to first, arrive as the vector.
            EXPECT_NE(r.out.find("peer: elements=10 [echo] ["), std::string::npos) << r.out;
            EXPECT_NE(r.out.find(k.name == explicit_login ? "[/other/vse] [" : "[/remote/vse] ["),
                      std::string::npos) << r.out;
            EXPECT_NE(r.out.find("/SOCKET] [-x]\n"), std::string::npos) << r.out;
        }
    }
}

}  // namespace

namespace {

// A process that was itself started remotely knows its attach path; a
// further remote start of an entry that stands whole in that path is a loop.
TEST_F(IpcTransport, RemoteStartAlreadyInTheAttachPathIsALoop)
{
    struct Case { const char *attach_path; int want_rc; };
    const Case cases[] = {
        {"127.0.0.1!echo", -1},
        {"hostA!rmf,127.0.0.1!echo", -1},
        {"x127.0.0.1!echo,127.0.0.1!echox", 0},
    };
    for (const Case &k : cases) {
        auto r = vse_test::in_child([&] {
            enter_child();
            if (!private_loopback()) return kSkip;
            // Become a remote server: the client side of the socket pair has
            // already sent its attach path behind the handshake.
            int pair[2];
            CHILD_CHECK(socketpair(AF_UNIX, SOCK_STREAM, 0, pair) == 0);
            std::string path = k.attach_path;
            // Written before ls_main so that its read finds the path waiting; this process holds
            // both ends, and nobody else could send it later. The null byte is part of the count.
            CHILD_CHECK(write(pair[1], path.c_str(), path.size() + 1) == (ssize_t)path.size() + 1);
            std::string fd = std::to_string(pair[0]);
            // The argument layout of a started server: name, -1 for the process id, the flags as
            // decimal text (0x222 gives "546"), and the one socket for both directions.
            std::vector<std::string> texts = {"srv", "-1", std::to_string(0x222), fd, fd};
            std::vector<char *> argv;
            for (std::string &t : texts) argv.push_back(t.data());
            argv.push_back(nullptr);
            int32_t flags = 0x222;
            Stream *own[2];
            CHILD_CHECK(ls_main(5, argv.data(), &flags, own) == 0);

            std::string user = ipc_local_user();
            char scrambled[VORN_CRYPT_LENGTH + 1];
            vorn_encrypt("pw-1", scrambled);
            root.write("lib/user/r/r" + user, "127.0.0.1 /remote/vse " + std::string(scrambled) + "\n");
            int listener = listen_loopback(512);
            CHILD_CHECK(listener >= 0);
            std::fflush(stdout);
            pid_t peer = fork();
            if (peer == 0) remote_peer(listener, Peer::Start);
            close(listener);

            Stream *st[2];
            int rc = attach_process("127.0.0.1!echo", st, 0, 0, nullptr);
            CHILD_EQ(rc, k.want_rc);
            if (rc == 0) {
                CHILD_EQ(ask(st, "kind"), std::string("remote"));
                sclose(st[0]);
                sclose(st[1]);
            } else {
                // A loop is reported as error 1, apart from the 4 that a wrong answer of the
                // bootstrap gives.
                CHILD_EQ(nw_geterror(), 1);
            }
            waitpid(peer, nullptr, 0);
            return 0;
        });
        if (r.status == kSkip) GTEST_SKIP() << "no private network namespace on this machine";
        EXPECT_EQ(r.status, 0) << k.attach_path << "\n" << r.out;
        // The message must appear in the two loop cases and must be absent in the third, so the
        // result is compared with the expected return code.
        bool loop = r.out.find("Loop detected at path '" + std::string(k.attach_path) +
                               "' server '127.0.0.1!echo'") != std::string::npos;
        EXPECT_EQ(loop, k.want_rc == -1) << r.out;
    }
}

}  // namespace
