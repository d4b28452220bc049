// Socket helpers: real TCP connections on loopback (connect by address,
// name and service, refused-connection retries, connect, send and receive
// time-outs, whole and partial receives, descriptors above FD_SETSIZE),
// listening (in a private network namespace where the machine allows it,
// since these calls bind all interfaces), options, peer names, the service
// cache and the network error texts.
#include "lib/nw_1/sock.h"

#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// --- environment ------------------------------------------------------------------------

// Listening calls bind every interface; the tests run them only inside a
// network namespace of their own, whose only interface is loopback.
bool private_net = false;

class PrivateNetwork : public ::testing::Environment {
public:
    void SetUp() override
    {
        // Needs privileges on most systems. When it fails, private_net stays false and the tests
        // that listen on every interface skip themselves. Threads started later by the tests
        // inherit the namespace of this one.
        if (unshare(CLONE_NEWNET) != 0) return;
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        struct ifreq ifr = {};
        std::strncpy(ifr.ifr_name, "lo", IFNAMSIZ - 1);
        // Loopback starts out down in a new namespace. The present flags are read first so that
        // only IFF_UP is added to them, and private_net becomes true only when the change was
        // accepted.
        if (s >= 0 && ioctl(s, SIOCGIFFLAGS, &ifr) == 0) {
            ifr.ifr_flags |= IFF_UP;
            private_net = ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
        }
        if (s >= 0) close(s);
    }
};
// The initialiser runs before main, so the environment is registered before any test starts.
// GoogleTest takes ownership of the object, so nothing here may delete it.
const auto *private_network_env = ::testing::AddGlobalTestEnvironment(new PrivateNetwork);

// A macro, not a function, because GTEST_SKIP returns from the function it stands in: inside a
// helper it would leave only the helper and the test would go on to listen.
#define NEED_PRIVATE_NET()                                                                       \
    do {                                                                                         \
        if (!private_net) GTEST_SKIP() << "no private network namespace: listen on all interfaces skipped"; \
    } while (0)

// Global because the log hook is a plain function that cannot carry a pointer to the fixture.
// SetUp empties it, and tests also clear it between two expected messages.
std::string messages;
void capture(const char *text)
{
    messages += text;
    messages += '\n';
}

class Sock : public ::testing::Test {
protected:
    void SetUp() override
    {
        messages.clear();
        log_set_log_hook(capture);
        // The network error code is global too, so a code left by one test would otherwise show up
        // in the next.
        nw_errno = 0;
    }
    void TearDown() override { log_set_log_hook(nullptr); }
    vse_test::VseRoot root;
};

using Clock = std::chrono::steady_clock;
double seconds_since(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A listener on 127.0.0.1 at a port the system picks (or the one given).
int loopback_listener(int *port, int backlog = 8)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    int on = 1;
    // Lets a fixed port be bound again while old connections on it are still in their closing
    // wait.
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    struct sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(*port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 || listen(s, backlog) != 0) {
        close(s);
        return -1;
    }
    // With port 0 the system chooses at bind time, so the number has to be read back from the
    // socket before the caller can connect to it.
    socklen_t len = sizeof at;
    getsockname(s, reinterpret_cast<sockaddr *>(&at), &len);
    *port = ntohs(at.sin_port);
    return s;
}

// A port of 127.0.0.1 on which nobody listens.
int free_port()
{
    // Binding once finds a port, and closing the listener makes connections to it be refused.
    // Nothing reserves the port afterwards, so callers use it right away.
    int port = 0;
    int s = loopback_listener(&port);
    close(s);
    return port;
}

int open_descriptors()
{
    // Counts the entries that do not start with a dot. Tests compare the count before and after a
    // failing call to see that it left no descriptor open.
    int n = 0;
    DIR *d = opendir("/proc/self/fd");
    while (struct dirent *e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n - 1;   // the directory's own descriptor
}

// A connected pair over loopback: client made by SockTcpConnect, server by SockAccept.
struct Pair {
    // The value -1 marks an end that is not open. A test that closes an end itself must set it
    // back to -1, or the destructor would close that number again, perhaps after it was given to
    // another file.
    int client = -1, server = -1;
    ~Pair()
    {
        if (client >= 0) close(client);
        if (server >= 0) close(server);
    }
};

// Returns nothing because the ASSERT macros need a void function. A failure ends only this helper,
// and the ends that were not made stay -1.
void connect_pair(Pair &p, int connect_flags = 0, int accept_flags = 0)
{
    int port = 0;
    int listener = loopback_listener(&port);
    ASSERT_GE(listener, 0);
    // The connect call takes the address of a host pointer that it may replace, so the text lives
    // in a writable array and a separate pointer is passed.
    char host_text[] = "127.0.0.1";
    char *host = host_text;
    p.client = SockTcpConnect(&host, nullptr, port, connect_flags, 5);
    ASSERT_GE(p.client, 0) << messages;
    EXPECT_EQ(host, host_text);   // an address is not replaced
    // One thread can do both sides: the kernel finishes the handshake into the listener's queue,
    // so the connect returns before anyone accepts.
    p.server = SockAccept(listener, accept_flags);
    ASSERT_GE(p.server, 0) << messages;
    close(listener);
}

// --- connect, send, receive -------------------------------------------------------------

TEST_F(Sock, ConnectSendAndReceiveOnLoopback)
{
    Pair p;
    connect_pair(p, SOCK_OPT_NODELAY, SOCK_OPT_NODELAY);
    // Starting at -1 shows that the call itself stored the 0 and did not just leave the variable
    // alone.
    int timed_out = -1;
    EXPECT_EQ(SockSend(p.client, "hello, server", 13, 5, &timed_out), 13);
    EXPECT_EQ(timed_out, 0);
    char buf[64] = {};
    EXPECT_EQ(SockRecv(p.server, buf, 13, 5, &timed_out, 1), 13);
    EXPECT_STREQ(buf, "hello, server");
    EXPECT_EQ(SockSend(p.server, "ok", 2, -1, &timed_out), 2);
    EXPECT_EQ(SockRecv(p.client, buf, 2, -1, &timed_out, 1), 2);
    EXPECT_EQ(std::string(buf, 2), "ok");
    // A count of zero succeeds with 0 on both sides, though a receive that meets the end of data
    // is a failure.
    EXPECT_EQ(SockSend(p.client, "x", 0, 5, &timed_out), 0);
    EXPECT_EQ(SockRecv(p.client, buf, 0, 5, &timed_out, 1), 0);
}

TEST_F(Sock, WholeReceiveWaitsForAllPartialReturnsEarly)
{
    Pair p;
    connect_pair(p);
    char buf[100];
    int timed_out = 0;
    ASSERT_EQ(SockSend(p.client, "0123456789", 10, 5, &timed_out), 10);
    // With the last argument 0 the call returns what is there: 10 bytes, although 100 were asked
    // for.
    EXPECT_EQ(SockRecv(p.server, buf, sizeof buf, 5, &timed_out, 0), 10);

    // The 7 bytes arrive as 3 and, 300 ms later, 4. The receive with the last argument 1 must
    // therefore keep the first part and wait for the second.
    std::thread late([&] {
        SockSend(p.client, "abc", 3, 5, nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        SockSend(p.client, "defg", 4, 5, nullptr);
    });
    EXPECT_EQ(SockRecv(p.server, buf, 7, 5, &timed_out, 1), 7);
    EXPECT_EQ(std::string(buf, 7), "abcdefg");
    late.join();
}

TEST_F(Sock, ReceiveTimesOutAndEndOfDataFails)
{
    Pair p;
    connect_pair(p);
    char buf[8];
    int timed_out = 0;
    Clock::time_point start = Clock::now();
    // The bounds leave room for timer rounding below the one second and for a slow machine above
    // it.
    EXPECT_EQ(SockRecv(p.server, buf, 8, 1, &timed_out, 1), -1);
    EXPECT_EQ(timed_out, 1);
    EXPECT_GE(seconds_since(start), 0.9);
    EXPECT_LT(seconds_since(start), 3.0);

    close(p.client);
    p.client = -1;
    // The peer's close also gives -1, so timed_out is what tells the two apart: 1 when the time
    // ran out, 0 when the data ended.
    timed_out = -1;
    EXPECT_EQ(SockRecv(p.server, buf, 8, 2, &timed_out, 1), -1);
    EXPECT_EQ(timed_out, 0);
}

TEST_F(Sock, SendToAVanishedPeerFailsWithoutKillingTheProcess)
{
    Pair p;
    connect_pair(p);
    close(p.server);
    p.server = -1;
    std::vector<char> block(1 << 16, 'x');
    int rc = 0;
    // The first send after the peer's close may still succeed, since the kernel only queues the
    // bytes and learns of the close from the reply. Hence up to 50 blocks of 64 KiB, stopping at
    // the first failure.
    for (int i = 0; i < 50 && rc >= 0; ++i) rc = SockSend(p.client, block.data(), static_cast<int>(block.size()), 2, nullptr);
    EXPECT_EQ(rc, -1);
}

TEST_F(Sock, LargeTransfersOverNonBlockingSocketsArriveWhole)
{
    Pair p;
    // The client is non-blocking: a full socket buffer must not end the send.
    connect_pair(p, SOCK_OPT_NONBLOCKING, 0);
    EXPECT_TRUE(fcntl(p.client, F_GETFL) & O_NONBLOCK);
    const int size = 4 << 20;
    std::vector<char> out(size);
    // The first term alone repeats every 256 bytes, so blocks swapped by that distance would go
    // unseen. The second changes every 251 bytes: byte 0 is 0 and byte 256 is 1792 + 1, stored as
    // 1.
    for (int i = 0; i < size; ++i) out[i] = static_cast<char>(i * 7 + i / 251);
    std::vector<char> in(size);
    std::thread reader([&] {
        int got = 0;
        while (got < size) {
            // The slow reader lets the sender's socket buffer fill up, which is the state in which
            // a non-blocking send would stop short.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            int n = SockRecv(p.server, in.data() + got, std::min(65536, size - got), 10, nullptr, 0);
            if (n <= 0) break;
            got += n;
        }
    });
    EXPECT_EQ(SockSend(p.client, out.data(), size, -1, nullptr), size);
    reader.join();
    EXPECT_TRUE(in == out);
}

TEST_F(Sock, DescriptorsAboveTheSelectLimitWork)
{
    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    // An fd_set has room for descriptors below FD_SETSIZE only, so waiting with select could not
    // handle this number.
    int high = FD_SETSIZE + 100;
    if (lim.rlim_cur <= static_cast<rlim_t>(high)) {
        lim.rlim_cur = std::min<rlim_t>(lim.rlim_max, high + 10);
        setrlimit(RLIMIT_NOFILE, &lim);
    }
    if (lim.rlim_cur <= static_cast<rlim_t>(high)) GTEST_SKIP() << "descriptor limit too low";
    Pair p;
    connect_pair(p);
    // Copies the server end to the high number. The low one is closed and the pair then owns the
    // copy, so the connection stays open through the high descriptor alone.
    ASSERT_EQ(dup2(p.server, high), high);
    close(p.server);
    p.server = high;
    int timed_out = 0;
    ASSERT_EQ(SockSend(p.client, "far", 3, 5, &timed_out), 3);
    char buf[3];
    EXPECT_EQ(SockRecv(high, buf, 3, 5, &timed_out, 1), 3);
    // Nothing is left to read, so this call exercises the waiting and the time-out on the high
    // descriptor as well, not only the transfer.
    EXPECT_EQ(SockRecv(high, buf, 3, 1, &timed_out, 1), -1);
    EXPECT_EQ(timed_out, 1);
    EXPECT_EQ(SockSend(high, "back", 4, 5, &timed_out), 4);
}

TEST_F(Sock, PortSelection)
{
    int port = 0;
    int listener = loopback_listener(&port);
    ASSERT_GE(listener, 0);
    char host_text[] = "127.0.0.1";
    char *host = host_text;
    // A negative port ignores the service (echo is 7/tcp).
    int s = SockTcpConnect(&host, "echo", -port, 0, 5);
    ASSERT_GE(s, 0) << messages;
    close(s);
    // An unknown service falls back to the port.
    s = SockTcpConnect(&host, "no-such-service-here", port, 0, 5);
    ASSERT_GE(s, 0) << messages;
    close(s);
    close(listener);

    // A known service wins over the port argument.
    int echo_port = 7;
    int echo = loopback_listener(&echo_port);
    if (echo < 0) GTEST_SKIP() << "port 7 of 127.0.0.1 is taken";
    // The listener is on port 7, so the success must come from the service entry and not from the
    // 7150 in the call.
    s = SockTcpConnect(&host, "echo", 7150, 0, 5);
    EXPECT_GE(s, 0) << messages;
    if (s >= 0) {
        int accepted = SockAccept(echo, 0);
        EXPECT_GE(accepted, 0);
        close(accepted);
        close(s);
    }
    close(echo);
}

TEST_F(Sock, UnknownServiceWithoutPortFails)
{
    // Taken before the failing calls and compared at the end: a call that gives up must not leave
    // its socket open.
    int before = open_descriptors();
    char host_text[] = "127.0.0.1";
    char *host = host_text;
    EXPECT_EQ(SockTcpConnect(&host, "no-such-service-here", 0, 0, 5), -1);
    EXPECT_NE(messages.find("Unknown service \"no-such-service-here\" and port not specified"), std::string::npos)
        << messages;
    messages.clear();
    EXPECT_EQ(SockTcpConnect(&host, nullptr, 0, 0, 5), -1);
    EXPECT_NE(messages.find("Unknown service \"<NULL>\" and port not specified"), std::string::npos) << messages;
    messages.clear();
    EXPECT_EQ(SockTcpListen("no-such-service-here", 0, 0), -1);
    EXPECT_NE(messages.find("Unknown service \"no-such-service-here\" and port not specified"), std::string::npos);
    EXPECT_EQ(open_descriptors(), before);
}

TEST_F(Sock, HostsByNameAndUnknownHosts)
{
    int port = 0;
    int listener = loopback_listener(&port);
    ASSERT_GE(listener, 0);
    char host_text[] = "localhost";
    char *host = host_text;
    // SOCK_OPT_HOSTNAME asks for the official name, so the host pointer changes. The new string
    // belongs to the caller, who releases it with mal_free; the array it pointed to before is not
    // freed.
    int s = SockTcpConnect(&host, nullptr, port, SOCK_OPT_HOSTNAME, 5);
    ASSERT_GE(s, 0) << messages;
    EXPECT_NE(host, host_text);   // replaced by an allocated copy of the official name
    EXPECT_STREQ(host, "localhost");
    mal_free(host);
    close(s);

    s = SockConnectUnique("localhost", port, 0, 5);
    EXPECT_GE(s, 0) << messages;
    close(s);
    close(listener);

    // The top-level name invalid is reserved and never resolves, so the lookup fails on any
    // correctly set up machine.
    char bad_text[] = "no-such-host.invalid";
    host = bad_text;
    EXPECT_EQ(SockTcpConnect(&host, nullptr, port, 0, 5), -1);
    EXPECT_NE(messages.find("gethostbyname( no-such-host.invalid ) failed"), std::string::npos) << messages;
    EXPECT_EQ(nw_errno, NW_EUNKHOST);
    EXPECT_EQ(SockConnectUnique("no-such-host.invalid", port, 0, 5), -1);
    EXPECT_NE(messages.find("gethostbyname for address 'no-such-host.invalid'"), std::string::npos) << messages;
}

TEST_F(Sock, RefusedConnectionsAreRetriedOnRequest)
{
    int port = free_port();
    char host_text[] = "127.0.0.1";
    char *host = host_text;
    Clock::time_point start = Clock::now();
    // Without SOCK_OPT_RETRY one refusal ends the call at once. The errno check has to follow
    // directly, before another call can change it.
    EXPECT_EQ(SockTcpConnect(&host, nullptr, port, 0, -1), -1);
    EXPECT_EQ(errno, ECONNREFUSED);
    EXPECT_LT(seconds_since(start), 1.0);

    // The server comes up after three refusals; the fourth attempt reaches it.
    int listener = -1;
    std::thread server([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        // A copy, because loopback_listener writes the port back through its pointer while the
        // main thread is reading the original.
        int p = port;
        listener = loopback_listener(&p);
    });
    start = Clock::now();
    int s = SockTcpConnect(&host, nullptr, port, SOCK_OPT_RETRY, -1);
    double took = seconds_since(start);
    // The listener variable is written by the thread, so it may be read only after this join.
    server.join();
    EXPECT_GE(s, 0);
    EXPECT_GE(took, 2.5);
    EXPECT_LT(took, 5.0);
    if (s >= 0) close(s);
    if (listener >= 0) close(listener);

    // Twelve refusals in a row: the connect gives up after the eleventh retry.
    port = free_port();
    start = Clock::now();
    // Twelve attempts have eleven pauses of about a second between them, roughly 11 s, which lies
    // within the bounds of 10.5 and 14.
    EXPECT_EQ(SockTcpConnect(&host, nullptr, port, SOCK_OPT_RETRY, 2), -1);
    took = seconds_since(start);
    EXPECT_GE(took, 10.5);
    EXPECT_LT(took, 14.0);
}

TEST_F(Sock, ConnectTimesOutOnAServerThatDoesNotAnswer)
{
    // A listener whose queue is full and never accepted drops further handshakes.
    int port = 0;
    int listener = loopback_listener(&port, 0);
    ASSERT_GE(listener, 0);
    std::vector<int> fillers;
    for (int i = 0; i < 4; ++i) {
        // Non-blocking, so that connect returns at once even when the queue is already full; a
        // blocking filler would hang the loop itself.
        int f = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        struct sockaddr_in to = {};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connect(f, reinterpret_cast<sockaddr *>(&to), sizeof to);
        fillers.push_back(f);
    }
    // Gives the fillers' handshakes time to settle, so the queue is full before the timed connect
    // starts.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));

    int s = socket(AF_INET, SOCK_STREAM, 0);
    struct sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int timed_out = -1;
    Clock::time_point start = Clock::now();
    int rc = SockDoConnect(s, reinterpret_cast<sockaddr *>(&to), sizeof to, 0, 2, &timed_out);
    double took = seconds_since(start);
    for (int f : fillers) close(f);
    close(listener);
    // Whether a full queue drops handshakes depends on the network stack. A connection that
    // succeeds says nothing about the time-out, so the test is skipped rather than failed.
    if (rc == 0) {
        close(s);
        GTEST_SKIP() << "this network stack accepts handshakes beyond the backlog";
    }
    EXPECT_EQ(timed_out, 1);
    EXPECT_GE(took, 1.9);
    EXPECT_LT(took, 4.0);
    // The socket is the caller's to close.
    EXPECT_EQ(fcntl(s, F_GETFD), 0);
    close(s);
}

// --- listen ------------------------------------------------------------------------------

TEST_F(Sock, ListenOnAPortAndAccept)
{
    NEED_PRIVATE_NET();
    int port = free_port();
    int listener = SockTcpListen("no-such-service-here", port, SOCK_OPT_REUSEADDR);
    ASSERT_GE(listener, 0) << messages;
    int reuse = 0;
    socklen_t len = sizeof reuse;
    getsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &reuse, &len);
    EXPECT_NE(reuse, 0);
    char host_text[] = "127.0.0.1";
    char *host = host_text;
    int c = SockTcpConnect(&host, nullptr, port, 0, 5);
    ASSERT_GE(c, 0);
    int a = SockAccept(listener, SOCK_OPT_LINGER);
    ASSERT_GE(a, 0);
    struct linger l = {};
    len = sizeof l;
    getsockopt(a, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 5);
    char peer[32];
    EXPECT_EQ(SockGetPeerName(a, peer, sizeof peer), 0);
    EXPECT_STREQ(peer, "127.0.0.1");

    // A second listener on the same port fails, logs and leaves nothing open.
    int before = open_descriptors();
    // The first listener still holds the port, so bind fails. The negative number is logged as the
    // positive port, and the count taken just before shows that the failed call closed its socket.
    EXPECT_EQ(SockTcpListen(nullptr, -port, 0), -1);
    EXPECT_NE(messages.find("TCP bind() to port " + std::to_string(port) + " failed"), std::string::npos) << messages;
    EXPECT_EQ(open_descriptors(), before);
    close(a);
    close(c);
    close(listener);
}

TEST_F(Sock, ListenOnAnyFreePort)
{
    NEED_PRIVATE_NET();
    char host_name[256];
    int port = 0;
    // Port 0 lets the system choose, and the number comes back through the last argument together
    // with the machine's name.
    int listener = SockListenUnique(0, host_name, sizeof host_name, &port);
    ASSERT_GE(listener, 0) << messages;
    EXPECT_GT(port, 0);
    char want[256];
    gethostname(want, sizeof want);
    EXPECT_STREQ(host_name, want);
    // Connects by address because the machine's own name need not resolve inside the private
    // namespace.
    int c = SockConnectUnique("127.0.0.1", port, 0, 5);
    ASSERT_GE(c, 0);
    int a = SockAccept(listener, 0);
    EXPECT_GE(a, 0);
    close(a);
    close(c);
    close(listener);
}

// --- options and small helpers ---------------------------------------------------------

TEST_F(Sock, OptionsByBitWord)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(SockSetopt(s, SOCK_OPT_NONBLOCKING | SOCK_OPT_BLOCKING), 0);   // 0x20 wins
    EXPECT_TRUE(fcntl(s, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(SockSetopt(s, SOCK_OPT_BLOCKING), 0);
    EXPECT_FALSE(fcntl(s, F_GETFL) & O_NONBLOCK);
    ASSERT_EQ(SockSetopt(s, SOCK_OPT_NODELAY | SOCK_OPT_LINGER), 0);
    int on = 0;
    socklen_t len = sizeof on;
    getsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, &len);
    EXPECT_NE(on, 0);
    struct linger l = {};
    len = sizeof l;
    getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 1);
    EXPECT_EQ(l.l_linger, 5);
    // A negative time switches lingering off again, after the option word had set it to 5 seconds.
    ASSERT_EQ(SockSetLinger(s, -1), 0);
    getsockopt(s, SOL_SOCKET, SO_LINGER, &l, &len);
    EXPECT_EQ(l.l_onoff, 0);
    ASSERT_EQ(SockSetReuse(s), 0);
    getsockopt(s, SOL_SOCKET, SO_REUSEADDR, &on, &len);
    EXPECT_NE(on, 0);

    // Not inheriting means setting close-on-exec, so a program started by exec does not receive
    // the descriptor; 1 clears the flag again.
    SockInherit(s, 0);
    EXPECT_TRUE(fcntl(s, F_GETFD) & FD_CLOEXEC);
    SockInherit(s, 1);
    EXPECT_FALSE(fcntl(s, F_GETFD) & FD_CLOEXEC);
    EXPECT_EQ(SockClose(s), 0);

    // An invalid descriptor makes the system call fail, and the logged text then names the step
    // that failed.
    EXPECT_EQ(SockSetopt(-1, SOCK_OPT_NONBLOCKING), -1);
    EXPECT_NE(messages.find("ioctlsocket: error"), std::string::npos);
    EXPECT_EQ(SockSetopt(-1, SOCK_OPT_NODELAY), -1);
    EXPECT_NE(messages.find("setsockopt TCP_NODELAY: error"), std::string::npos);
}

TEST_F(Sock, PeerNameMustFitWithItsZeroByte)
{
    Pair p;
    connect_pair(p);
    char buf[16];
    EXPECT_EQ(SockGetPeerName(p.server, buf, 9), -1);   // "127.0.0.1" is 9 characters
    EXPECT_EQ(SockGetPeerName(p.server, buf, 10), 0);
    EXPECT_STREQ(buf, "127.0.0.1");
    int unconnected = socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_EQ(SockGetPeerName(unconnected, buf, sizeof buf), -1);
    close(unconnected);
    EXPECT_EQ(SockCloseNoFlush(p.client), 0);
    p.client = -1;
}

TEST_F(Sock, ServiceCacheKeepsHitsAndMisses)
{
    // The record belongs to the cache, so callers neither free nor change it. Its port is in
    // network byte order and has to pass through ntohs before it is compared.
    struct servent *echo = cached_getservbyname("echo", "tcp");
    ASSERT_NE(echo, nullptr);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(echo->s_port)), 7);
    EXPECT_EQ(cached_getservbyname("echo", "tcp"), echo);   // the same cached record
    EXPECT_EQ(cached_getservbyname("no-such-service-here", "tcp"), nullptr);
    EXPECT_EQ(cached_getservbyname("no-such-service-here", "tcp"), nullptr);
    EXPECT_EQ(cached_getservbyname(nullptr, "tcp"), nullptr);
    // Beyond 64 entries the system is asked every time, and still answers.
    for (int i = 0; i < 80; ++i) cached_getservbyname(("missing-" + std::to_string(i)).c_str(), "tcp");
    struct servent *discard = cached_getservbyname("discard", "tcp");
    ASSERT_NE(discard, nullptr);
    EXPECT_EQ(ntohs(static_cast<uint16_t>(discard->s_port)), 9);
    // Still the same pointer after the cache has overflowed: an entry that is in stays where it
    // is, and later names do not push it out.
    EXPECT_EQ(cached_getservbyname("echo", "tcp"), echo);
}

// --- error texts --------------------------------------------------------------------------

TEST_F(Sock, ErrorTexts)
{
    struct Case {
        int nw, sys;
        const char *want;
    };
    // A non-zero network code wins over errno, as 1009 with EPIPE shows; only with 0 does the
    // system's own text appear. The codes 1000 to 1010 are the 11 texts counted by nw_nerr, and
    // 1011 is the first one past them.
    static const Case cases[] = {
        {1000, 0, "No error"},           {1001, 0, "Unknown host"},
        {1009, EPIPE, "Connection broken"}, {1010, 0, "No process waiting at that port"},
        {1011, 0, "Error 1011"},         {0, ECONNREFUSED, "Connection refused"},
        {0, 0, "Success"},
    };
    EXPECT_EQ(nw_nerr, 11);
    for (const Case &c : cases) {
        nw_errno = c.nw;
        errno = c.sys;
        EXPECT_STREQ(nw_errstr(), c.want) << c.nw;
        // Fetching the text must leave errno as it was, so a caller can still test it after
        // printing.
        EXPECT_EQ(errno, c.sys);
    }
    nw_errno = 0;
}

// Runs `body` with descriptor 2 going to a file; returns what was written.
template <class Body>
std::string stderr_of(Body body)
{
    char name[] = "/tmp/vse-sock-err-XXXXXX";
    int fd = mkstemp(name);
    // The file has no name from here on and disappears when its descriptor is closed, so nothing
    // needs to be cleaned up even if a test stops early.
    unlink(name);
    // Keeps the real error output so that it can be put back. The body has to return normally,
    // because an exception would skip the lines that restore it.
    int saved = dup(2);
    dup2(fd, 2);
    body();
    dup2(saved, 2);
    close(saved);
    std::string text;
    // Descriptor 2 was a duplicate of fd and shared its file position, which now stands after the
    // written text. Without the seek the loop would read nothing.
    lseek(fd, 0, SEEK_SET);
    char buf[1024];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
    close(fd);
    return text;
}

TEST_F(Sock, ErrorLines)
{
    nw_errno = 1007;
    // With a network code set, a colon and its text follow the formatted message. With both codes
    // at 0 the message stands alone, as the next check shows.
    EXPECT_EQ(stderr_of([] { nw_perror("attach %s", "db"); }), "attach db: No connection\n");
    nw_errno = 0;
    errno = 0;
    EXPECT_EQ(stderr_of([] { nw_perror("plain"); }), "plain\n");
    std::string long_text(1000, 'm');
    std::string line = stderr_of([&] { nw_perror("%s", long_text.c_str()); });
    // A formatted message is cut to 255 characters, and the newline is still added after them.
    EXPECT_EQ(line, std::string(255, 'm') + "\n");

    std::string path = root.path("tmp/net.log");
    nw_errno = 1009;
    EXPECT_EQ(nw_log_error(path.c_str(), "lost %d", 3), 0);
    nw_errno = 0;
    errno = 0;
    // The second call appends to the file, since the first line is still expected at its start.
    // With both error codes at 0 no error text follows the message.
    EXPECT_EQ(nw_log_error(path.c_str(), "second"), 0);
    std::string text = root.read("tmp/net.log");
    size_t first_end = text.find('\n');
    ASSERT_NE(first_end, std::string::npos);
    std::string first = text.substr(0, first_end);
    EXPECT_NE(first.find(": lost 3: Connection broken"), std::string::npos) << text;
    // What is left after taking off the message must be the time stamp: ctime gives 24 characters
    // and a newline, and the newline has to be removed to keep the entry on one line.
    EXPECT_EQ(first.size() - std::strlen(": lost 3: Connection broken"), 24u) << first;   // ctime without newline
    EXPECT_NE(text.find(": second\n"), std::string::npos) << text;
    // A log file that cannot be opened is reported as -1; missing directories are not created.
    EXPECT_EQ(nw_log_error(root.path("no/such/dir/file").c_str(), "x"), -1);
}

}  // namespace
