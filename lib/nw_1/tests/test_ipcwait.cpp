// The event loop over real descriptors: socket pairs, pipes, loopback
// listening sockets, wake-up events and semaphores signalled from another
// thread, with process timers running beside them. Shows the dispatch order,
// the timer bound of every wait, that neither busy descriptors nor a stream
// that never drains its buffer starve the timers or the other registrations,
// and that refusals (full table, descriptors select cannot hold) are errors
// the caller sees, not an exit.
#include "lib/nw_1/ipcwait.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/sync.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/al_1/timer.h"
#include "lib/nw_1/ipc.h"
#include "tests/support/vse_root.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Log text gathered through the capture hook. SetUp empties it, so a test can compare it with ""
// to show that nothing was logged, or search it for one expected line.
std::string messages;
void capture(const char *text) { messages += text; }

// Uses the steady clock, so a change of the system time cannot disturb the bounds. The result is
// cut to whole milliseconds.
long elapsed_ms(Clock::time_point since)
{
    return static_cast<long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

// Owns both ends of a pipe. put() makes fd[0] readable and take() makes it quiet again, which is
// how the tests switch a registered descriptor between ready and not ready.
struct Pipe {
    int fd[2] = {-1, -1};
    Pipe() { EXPECT_EQ(pipe(fd), 0); }
    ~Pipe()
    {
        if (fd[0] >= 0) close(fd[0]);
        if (fd[1] >= 0) close(fd[1]);
    }
    void put(char c = 'x') const { EXPECT_EQ(write(fd[1], &c, 1), 1); }
    // The read blocks when the pipe is empty. A callback that takes its byte this way and is
    // wrongly run twice for one put() hangs instead of passing unnoticed.
    void take() const
    {
        char c;
        EXPECT_EQ(read(fd[0], &c, 1), 1);
    }
};

// One connection: a socket pair whose first end is read through a stream.
struct Connection {
    int peer = -1;
    Stream *stream = nullptr;
    Connection()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer = fds[1];
        stream = sdopen(fds[0], "r");
        EXPECT_NE(stream, nullptr);
    }
    ~Connection()
    {
        // Unregister before closing, so the loop's table does not keep a stream that is gone. This
        // also runs for streams that were never registered, where the call removes nothing.
        IpcDelInputStream(stream);
        sclose(stream);
        close(peer);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;
    void send(const std::string &bytes) const
    {
        EXPECT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

// A connection record of the IPC layer over a socket pair, as a socket
// transport hands it out; the test holds the other end.
struct IpcPeer {
    int peer = -1;
    IpcConnection *connection = nullptr;
    IpcPeer()
    {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        peer = fds[1];
        connection = creat_ipc_connect(IPC_CLIENT | IPC_SOCKET, -1, ipc_fd_functions.read,
                                       ipc_fd_functions.write, ipc_fd_functions.close);
        // A socket pair carries data both ways, so one descriptor serves as input and output. It
        // is filled in after creation, before anything uses the streams.
        connection->input_fd = connection->output_fd = fds[0];
    }
    ~IpcPeer()
    {
        // Only the input stream is ever registered. It has to leave the table first, because the
        // record it is reached through no longer exists after the two closes below.
        IpcDelInputStream(connection->input);
        sclose(connection->input);
        sclose(connection->output);   // the second close frees the record
        close(peer);
    }
    IpcPeer(const IpcPeer &) = delete;
    IpcPeer &operator=(const IpcPeer &) = delete;
    Stream *stream() const { return connection->input; }
    void send(const std::string &bytes) const
    {
        EXPECT_EQ(write(peer, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
};

// A listening socket on 127.0.0.1 with a port the system picks, in the
// record the loop's listening functions take (IpcSockClose frees it).
IpcListenSocket *loopback_listener(int *port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, which asks bind() for any free one, so tests do not
    // collide over a fixed number.
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    EXPECT_EQ(listen(s, 16), 0);
    socklen_t len = sizeof at;
    // Reads the address back, now with the port that was really assigned. Without this the caller
    // would be told port 0 and could not connect.
    getsockname(s, reinterpret_cast<sockaddr *>(&at), &len);
    *port = ntohs(at.sin_port);
    // The group must exist before a block is allocated under its id. More than one test comes
    // through here in the same process, so it is reserved only when absent.
    if (mal_get_group(50) == nullptr) mal_reserve_id(50, 0);
    auto *l = static_cast<IpcListenSocket *>(
        mal_allocater(sizeof(IpcListenSocket), MAL_FLAG_ID | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 50));
    l->socket = s;
    return l;
}

// The kernel completes the connection into the listen queue before anyone accepts it. A
// single-threaded test can therefore connect first and run the loop afterwards.
int loopback_connect(int port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at = {};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr *>(&at), sizeof at), 0);
    return s;
}

// What the callbacks saw, in the order they ran.
std::vector<std::string> calls;
int timer_fired;
void on_timer(Timer *) { timer_fired++; }

// The loop's table, the timers and the hooks outlive a single test, so the fixture resets them on
// both sides. The counts that IpcWait returns then concern only what the test itself registered.
struct EventLoop : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        set_vse(root.root().c_str());
        messages.clear();
        log_set_log_hook(capture);
        calls.clear();
        timer_fired = 0;
        IpcDelAllInput();
        ASSERT_NE(timers_create(), nullptr);
    }
    void TearDown() override
    {
        // The test body's pipes are already closed here, and many tests leave their descriptors
        // registered. Dropping the entries before the next wait avoids a failure on a closed
        // descriptor.
        IpcDelAllInput();
        timers_destroy();
        set_pty_info(nullptr);
        set_pty_check(nullptr);
        log_set_log_hook(nullptr);
    }
};

// ------------------------------------------------ many kinds in one loop

struct Server {
    std::vector<IpcPeer> *connections;
    bool echo = false;               // keep every connection readable
    std::vector<int> served;         // per connection
    std::vector<int> accepted;       // sockets taken from the listener
    int event_calls = 0;
};
// The callbacks reach the shared state through this pointer, since on_connection uses its argument
// for an index. It points at a local of the one test that sets it and is valid only while that
// test runs.
Server *server;

// Takes exactly one byte per call. With echo on it sends one byte back to itself through the peer
// end, so each connection again has one byte waiting at the next wait and never more.
void on_connection(Stream *stream, void *argument)
{
    // The index travels in the pointer value itself, so nothing has to be allocated per
    // connection. Index 0 is therefore a null argument.
    int index = static_cast<int>(reinterpret_cast<intptr_t>(argument));
    EXPECT_NE(sgetc(stream), -1);
    server->served[index]++;
    calls.push_back("c" + std::to_string(index));
    if (server->echo) (*server->connections)[index].send("y");
}

void on_event(int fd, void *)
{
    // The event stays signalled until it is cleared, so without this call the next wait would
    // report it again.
    EXPECT_EQ(IpcClearEvent(fd, 1), 1);
    server->event_calls++;
    calls.push_back("event");
}

void on_accepted(int fd, void *)
{
    char buf[16];
    ssize_t n = read(fd, buf, sizeof buf);
    // A failed read or an end of file gives n <= 0 and is recorded as "accepted:" with no text,
    // which does not match the expected string.
    calls.push_back("accepted:" + std::string(buf, n > 0 ? n : 0));
}

// Registers the new socket while the loop is still dispatching, so the table changes under a
// running pass. The new entry has no data yet and is served by a later wait.
void on_listen(IpcListenSocket *listen, void *argument)
{
    EXPECT_EQ(argument, server);
    int s = IpcSockAccept(listen, 0);
    EXPECT_GE(s, 0);
    server->accepted.push_back(s);
    calls.push_back("listen");
    EXPECT_NE(IpcAddInputFd(s, on_accepted, nullptr), IPC_ADD_FAILED);
}

TEST_F(EventLoop, OneLoopServesConnectionsListenersEventsAndTimers)
{
    constexpr int N = 200;
    // The elements are built in place, because IpcPeer cannot be copied. The vector keeps its
    // size, so the streams and indexes registered below stay valid.
    std::vector<IpcPeer> connections(N);
    Server srv;
    srv.connections = &connections;
    srv.served.assign(N, 0);
    server = &srv;
    // A successful registration returns the argument it was given. For i = 0 that is null, so
    // success must be told by comparing with the argument or with IPC_ADD_FAILED, not by testing
    // for null.
    for (int i = 0; i < N; i++)
        ASSERT_EQ(IpcAddInputStream(connections[i].stream(), on_connection,
                                    reinterpret_cast<void *>(static_cast<intptr_t>(i))),
                  reinterpret_cast<void *>(static_cast<intptr_t>(i)));
    IpcEvent *event = IpcCreateEvent(0);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(IpcAddEvent(event, on_event, nullptr), 0);
    int port = 0;
    IpcListenSocket *listener = loopback_listener(&port);
    ASSERT_EQ(IpcAddListenSocket(listener, on_listen, &srv), 0);

    // Everything becomes ready at once, in the reverse of the table order.
    int client = loopback_connect(port);
    IpcSignalEvent(event);
    for (int i = N - 1; i >= 0; i--) connections[i].send("x");
    // 200 connections, the event and the listener make 202. The order of the calls follows the
    // table, not the arrival of the data: c0 runs first although its byte was sent last.
    EXPECT_EQ(IpcWait(-1), N + 2);
    std::vector<std::string> want;
    for (int i = 0; i < N; i++) want.push_back("c" + std::to_string(i));
    want.push_back("event");
    want.push_back("listen");
    EXPECT_EQ(calls, want);

    // The accepted socket joined the loop from inside the listener's callback.
    calls.clear();
    ASSERT_EQ(write(client, "hello", 5), 5);
    // Only the accepted socket is ready now: each connection's byte was read, the event was
    // cleared and the listener's queue was emptied.
    EXPECT_EQ(IpcWait(-1), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"accepted:hello"});

    // Every connection busy all the time: each wait serves all of them
    // alike, and the 10 ms timer still fires after every wait that is due.
    srv.echo = true;
    srv.served.assign(N, 0);
    // One byte per connection starts the cycle, and on_connection replaces it from then on. Each
    // wait must therefore report all N, and each served count must equal the number of waits.
    for (int i = 0; i < N; i++) connections[i].send("x");
    timers_add_timer(1, 10, TIMER_REPEAT, on_timer);
    Clock::time_point start = Clock::now();
    int waits = 0;
    while (elapsed_ms(start) < 300) {
        ASSERT_EQ(IpcWait(-1), N);
        waits++;
    }
    long ms = elapsed_ms(start);
    for (int i = 0; i < N; i++) ASSERT_EQ(srv.served[i], waits) << i;
    // Half of the possible expiries is enough: in 300 ms a 10 ms timer is due 30 times and 15 must
    // be seen. The margin allows for passes over 200 connections that take longer than one period.
    EXPECT_GE(timer_fired, ms / 10 / 2) << "timer starved: " << timer_fired << " in " << ms << " ms";

    IpcDelInputFd(srv.accepted[0]);
    close(srv.accepted[0]);
    close(client);
    EXPECT_EQ(IpcSockClose(listener), 0);
    IpcRemoveEventFromList(event);
    EXPECT_EQ(IpcDeleteEvent(event), 1);
    EXPECT_EQ(messages, "");
}

TEST_F(EventLoop, ListeningSocketRecordCallsBackUntilUnregistered)
{
    int port = 0;
    IpcListenSocket *listener = loopback_listener(&port);
    // Static, because a lambda without captures can still reach it, and the tag has to arrive
    // through the argument pointer instead.
    static int accepted;
    accepted = -1;
    int tag = 7;
    ASSERT_EQ(IpcAddListenSocket(listener,
                                 [](IpcListenSocket *l, void *arg) {
                                     EXPECT_EQ(*static_cast<int *>(arg), 7);
                                     accepted = IpcSockAccept(l, 0);
                                 },
                                 &tag),
              0);
    int first = loopback_connect(port);
    EXPECT_EQ(IpcWait(-1), 1);
    EXPECT_GE(accepted, 0);
    close(accepted);

    // Ends the registration only. The socket goes on listening, so the second connect still
    // succeeds, but the poll below neither counts it nor calls back.
    IpcDelSocket(listener);
    int second = loopback_connect(port);   // queued, but no longer waited on
    accepted = -1;
    EXPECT_EQ(IpcWait(0), 0);
    EXPECT_EQ(accepted, -1);
    EXPECT_EQ(IpcSockClose(listener), 0);
    close(first);
    close(second);

    // No service of that name and no port: nothing to listen on.
    EXPECT_EQ(IpcSockTcpListen("evloop-no-such-service", 0, 0), nullptr);
}

// ------------------------------------------------ buffered input

Pipe *other_pipe;
// Leaves the rest of the input in the stream's buffer, which makes this the reader that keeps
// buffered input pending from one wait to the next.
void read_one_byte(Stream *stream, void *) { calls.push_back(std::string(1, sgetc(stream))); }
void on_other(int, void *)
{
    other_pipe->take();
    calls.push_back("other");
}

TEST_F(EventLoop, BufferedInputComesFirstButStarvesNobody)
{
    Connection c;
    Pipe other;
    other_pipe = &other;
    IpcAddInputStream(c.stream, read_one_byte, nullptr);
    IpcAddInputFd(other.fd[0], on_other, nullptr);
    c.send(std::string(3000, 'b'));
    EXPECT_EQ(IpcWait(-1), 1);   // the read fills the stream's buffer
    EXPECT_GT(stream_avail(c.stream), 0);

    // A due timer and a ready descriptor wait while the buffer is served ...
    other.put();
    // A time of 0 ms makes the timer due at once, so if it has not fired after the next wait, the
    // loop put it off.
    timers_add_timer(1, 0, TIMER_ALARM, on_timer);
    calls.clear();
    EXPECT_EQ(IpcWait(-1), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"b"});
    EXPECT_EQ(timer_fired, 0);

    // ... but only once: the next pass gives them their turn.
    calls.clear();
    // Two callbacks run but the result is 1, so when buffered input and a descriptor are served in
    // the same pass the result is not the number of callbacks.
    EXPECT_EQ(IpcWait(-1), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"b", "other"}));
    EXPECT_EQ(timer_fired, 1);
    // An alarm timer fires once and is gone, so none is left to bound later waits.
    EXPECT_EQ(timers_any_timer_set(), 0);
}

// Empties the buffer in one call, so the following wait finds no buffered input. The amount must
// fit buf; the test that uses it has two bytes pending.
void drain(Stream *stream, void *)
{
    char buf[4096];
    sread_blok(buf, stream_avail(stream), stream);
    calls.push_back("drained");
}

TEST_F(EventLoop, DueTimerRunsOnTheFirstCallWithoutBufferedInput)
{
    Connection c;
    c.send("abc");
    IpcAddInputStream(c.stream, read_one_byte, nullptr);
    EXPECT_EQ(IpcWait(-1), 1);   // "a", and "bc" stay buffered
    timers_add_timer(1, 0, TIMER_ALARM, on_timer);
    // Registering the same stream again replaces its callback, so the next wait drains "bc"
    // instead of reading one more byte.
    IpcAddInputStream(c.stream, drain, nullptr);
    EXPECT_EQ(IpcWait(-1), 1);
    EXPECT_EQ(timer_fired, 0);
    EXPECT_EQ(IpcWait(-1), 0);   // nothing buffered or ready; the timer was due
    EXPECT_EQ(timer_fired, 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "drained"}));
}

// ------------------------------------------------ time-outs

TEST_F(EventLoop, TimerBoundsTheWait)
{
    timers_add_timer(1, 250, TIMER_ALARM, on_timer);
    Clock::time_point start = Clock::now();
    // There is no time-out and no descriptor, so only the timer can end this wait. A wait ended by
    // a timer returns 0, like one that timed out.
    EXPECT_EQ(IpcWait(-1), 0);
    long ms = elapsed_ms(start);
    EXPECT_EQ(timer_fired, 1);
    // The lower bound is slightly under 250 ms to allow for rounding; the upper one is wide so
    // that a loaded machine does not fail the test.
    EXPECT_GE(ms, 240);
    EXPECT_LT(ms, 2000);

    // A shorter time-out than the timer's wins.
    timers_add_timer(1, 2000, TIMER_ALARM, on_timer);
    start = Clock::now();
    // The time-out is in microseconds: 100000 is 100 ms, well before the 2000 ms timer. The
    // counter therefore stays at 1 from the first half.
    EXPECT_EQ(IpcWait(100000), 0);
    ms = elapsed_ms(start);
    EXPECT_EQ(timer_fired, 1);   // not due yet
    EXPECT_GE(ms, 95);
    EXPECT_LT(ms, 1500);
}

TEST_F(EventLoop, TimeoutsAreSixtyFourBit)
{
    Pipe p;
    // A null callback is accepted: the descriptor is waited on and counted, but nothing is called
    // and its data stays unread.
    IpcAddInputFd(p.fd[0], nullptr, nullptr);
    std::thread writer([&] {
        usleep(50000);
        p.put();
    });
    // 2^32 microseconds: cut to 32 bits it would be a poll returning 0 at once.
    EXPECT_EQ(IpcWait(int64_t{1} << 32), 1);
    writer.join();
    errno = 0;
    // -1 means wait without limit, but -2 is not read the same way: it is refused with EINVAL.
    EXPECT_EQ(IpcWait(-2), -1);
    EXPECT_EQ(errno, EINVAL);
}

// Does nothing, but has to be installed: the default action of SIGUSR1 ends the process, while a
// handler lets the blocked wait return with EINTR.
void on_usr1(int) {}

TEST_F(EventLoop, FailedWaitIsLoggedButAnInterruptedOneIsNot)
{
    struct sigaction sa = {}, old;
    sa.sa_handler = on_usr1;   // no SA_RESTART
    sigaction(SIGUSR1, &sa, &old);
    // The signal is aimed at this thread. Sent to the whole process, it could be delivered to the
    // other thread and leave the wait blocked.
    pthread_t self = pthread_self();
    std::thread kicker([self] {
        usleep(50000);
        pthread_kill(self, SIGUSR1);
    });
    errno = 0;
    EXPECT_EQ(IpcWait(-1), -1);
    EXPECT_EQ(errno, EINTR);
    kicker.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(messages, "");

    // A descriptor closed behind the loop's back makes the wait fail.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    close(fds[1]);
    IpcAddInputFd(fds[0], nullptr, nullptr);
    close(fds[0]);
    errno = 0;
    EXPECT_EQ(IpcWait(0), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_NE(messages.find("al_select() failed: error 9"), std::string::npos) << messages;
    // The entry is removed by number, which works although the descriptor is closed. The
    // successful poll after it shows that one failed wait does no lasting harm.
    IpcDelInputFd(fds[0]);
    EXPECT_EQ(IpcWait(0), 0);
}

// ------------------------------------------------ the table

Pipe *pipes[3];
void first_cb(int, void *)
{
    pipes[0]->take();
    calls.push_back("first");
    // The second pipe was found ready by the same wait, but its entry comes later in the table.
    // Removing it here must keep its callback from running.
    IpcDelInputFd(pipes[1]->fd[0]);
    // Takes the freed entry; its descriptor was not part of this wait.
    IpcAddInputFd(pipes[2]->fd[0], [](int, void *) { calls.push_back("third"); }, nullptr);
}

TEST_F(EventLoop, CallbackThatUnregistersALaterEntryStopsIt)
{
    Pipe a, b, c;
    pipes[0] = &a;
    pipes[1] = &b;
    pipes[2] = &c;
    a.put();
    b.put();
    c.put();
    IpcAddInputFd(a.fd[0], first_cb, nullptr);
    IpcAddInputFd(b.fd[0], [](int, void *) { calls.push_back("second"); }, nullptr);
    // The result counts what was found ready, a and b, although only one callback ran. The third
    // pipe had its byte all along, but was registered too late for this pass.
    EXPECT_EQ(IpcWait(-1), 2);
    EXPECT_EQ(calls, std::vector<std::string>{"first"});
    calls.clear();
    EXPECT_EQ(IpcWait(-1), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"third"});
}

TEST_F(EventLoop, WaitInsideACallbackDoesNotServeAnEntryTwice)
{
    Pipe a, b;
    pipes[0] = &a;
    pipes[1] = &b;
    a.put();
    b.put();
    IpcAddInputFd(a.fd[0], [](int, void *) {
        // The byte is taken before the nested wait; otherwise this pipe would still be readable
        // and would be found ready again inside its own callback.
        pipes[0]->take();
        calls.push_back("a");
        // The inner wait serves b. When the outer pass goes on, its own result still dates from
        // before that, and b must not be called from it again.
        EXPECT_EQ(IpcWait(0), 1);   // a reply arrives on the other entry
    }, nullptr);
    IpcAddInputFd(b.fd[0], [](int, void *) {
        pipes[1]->take();   // a second call would block here
        calls.push_back("b");
    }, nullptr);
    EXPECT_EQ(IpcWait(-1), 2);
    EXPECT_EQ(calls, (std::vector<std::string>{"a", "b"}));
}

TEST_F(EventLoop, RegisteringTwiceKeepsOneEntryWithTheNewerCallback)
{
    Connection c;
    int one = 1, two = 2;
    EXPECT_EQ(IpcAddInputStream(c.stream, [](Stream *, void *) { calls.push_back("old"); }, &one),
              &one);
    EXPECT_EQ(IpcAddInputStream(c.stream,
                                [](Stream *s, void *arg) {
                                    sgetc(s);
                                    calls.push_back("new " + std::to_string(*static_cast<int *>(arg)));
                                },
                                &two),
              &two);
    c.send("x");
    EXPECT_EQ(IpcWait(-1), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"new 2"});
    EXPECT_EQ(IpcDelInputStream(c.stream), 0);
    // Removing a registered stream returns 0, anything else returns the used count. That count is
    // still at least 1 after this test's only entry was removed, so it does not drop with a
    // removal.
    int used = IpcDelInputStream(c.stream);   // not registered any more: the used count
    EXPECT_GE(used, 1);
    Connection never;
    EXPECT_EQ(IpcDelInputStream(never.stream), used);
}

TEST_F(EventLoop, QueriesSeeTheLastWait)
{
    Pipe p, quiet;
    Connection c;
    IpcAddInputFd(p.fd[0], nullptr, nullptr);
    IpcAddInputFd(quiet.fd[0], nullptr, nullptr);
    IpcAddInputStream(c.stream, nullptr, nullptr);
    p.put();
    c.send("x");
    EXPECT_EQ(IpcWait(-1), 2);
    EXPECT_EQ(IpcInputFdIsset(p.fd[0]), 1);
    EXPECT_EQ(IpcInputFdIsset(quiet.fd[0]), 0);
    EXPECT_EQ(IpcInputStreamIsset(c.stream), 1);
    // The byte is still unread, yet the answer is now 0: the query for a stream takes the result
    // of the last wait and does not look at the socket again.
    EXPECT_EQ(IpcInputStreamIsset(c.stream), 0);   // the result bit was taken
    IpcDelInputFd(p.fd[0]);
    EXPECT_EQ(IpcInputFdIsset(p.fd[0]), 0);
    // Buffered input counts without a wait.
    ASSERT_EQ(sgetc(c.stream), 'x');
    c.send("yz");
    // This read brings "yz" into the buffer and hands out 'y'. The 'z' left behind is what the
    // next query reports.
    ASSERT_EQ(sgetc(c.stream), 'y');
    EXPECT_EQ(IpcInputStreamIsset(c.stream), 1);
}

TEST_F(EventLoop, FullTableIsAnErrorForTheCaller)
{
    // Runs in a child, so an exit on overflow would show as a wrong status instead of ending the
    // test program. The child prints its findings, and the parent checks them.
    vse_test::ChildResult r = vse_test::in_child([] {
        // Both ends of each pipe are registered, so half as many pipes as table entries fill the
        // table.
        std::vector<Pipe> many(IPC_INPUT_TABLE_SIZE / 2);
        for (Pipe &p : many)
            for (int fd : p.fd)
                if (IpcAddInputFd(fd, nullptr, nullptr) == IPC_ADD_FAILED) return 2;
        Pipe extra;
        errno = 0;
        void *a = IpcAddInputFd(extra.fd[0], nullptr, nullptr);
        // Saved at once, because the calls that follow may overwrite errno.
        int a_errno = errno;
        Connection c;
        // Streams and plain descriptors share one table, so a stream is refused as well once
        // descriptors have filled it.
        void *b = IpcAddInputStream(c.stream, nullptr, nullptr);
        // Freeing any one entry is enough for the next registration to succeed, and it returns its
        // argument, &many.
        IpcDelInputFd(many[7].fd[1]);
        void *d = IpcAddInputFd(extra.fd[0], nullptr, &many);
        std::printf("%d %d %d %d\n%s", a == IPC_ADD_FAILED, a_errno == EMFILE,
                    b == IPC_ADD_FAILED, d == &many, messages.c_str());
        return 0;
    });
    EXPECT_EQ(r.status, 0);   // the process goes on
    // rfind with position 0 matches only at the start of the text, so this is a test for the
    // prefix; the log messages follow it.
    EXPECT_EQ(r.out.rfind("1 1 1 1\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("IpcAddInputFd() - IO table overflow"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("IpcAddInputStream() - IO table overflow"), std::string::npos) << r.out;
}

TEST_F(EventLoop, DescriptorsSelectCannotHoldAreRefused)
{
    vse_test::ChildResult r = vse_test::in_child([] {
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        // The soft limit can be raised only up to the hard one. Where that is too low the child
        // returns 77, which the parent turns into a skipped test.
        if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < FD_SETSIZE + 10) return 77;
        lim.rlim_cur = FD_SETSIZE + 10;
        if (setrlimit(RLIMIT_NOFILE, &lim) < 0) return 77;
        Pipe p;
        // dup2 puts the descriptor at a chosen number without opening a thousand others. With
        // FD_SETSIZE at 1024 it is 1029, the number expected in the message.
        int high = dup2(p.fd[0], FD_SETSIZE + 5);
        if (high < 0) return 77;
        errno = 0;
        void *a = IpcAddInputFd(high, nullptr, nullptr);
        int a_errno = errno;
        void *b = IpcAddInputFd(-1, nullptr, nullptr);
        std::printf("%d %d %d\n%s", a == IPC_ADD_FAILED, a_errno == EBADF, b == IPC_ADD_FAILED,
                    messages.c_str());
        return 0;
    });
    if (r.status == 77) GTEST_SKIP() << "cannot open a descriptor above " << FD_SETSIZE;
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("1 1 1\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("IpcAddInputFd() - descriptor 1029 cannot be waited on"), std::string::npos)
        << r.out;
}

// ------------------------------------------------ events and semaphores

TEST_F(EventLoop, SignalledEventCallsItsCallback)
{
    IpcEvent *event = IpcCreateEvent(0);
    ASSERT_NE(event, nullptr);
    IpcAddEvent(event, [](int fd, void *) {
        EXPECT_EQ(IpcClearEvent(fd, 1), 1);
        calls.push_back("event");
    }, nullptr);
    EXPECT_EQ(IpcSignalEvent(event), 1);
    EXPECT_EQ(IpcWait(-1), 1);
    EXPECT_EQ(calls, std::vector<std::string>{"event"});
    EXPECT_EQ(IpcWait(0), 0);   // cleared
    // The event is signalled before it is removed, so the 0 from the next poll comes from the
    // missing registration and not from a quiet event.
    IpcSignalEvent(event);
    IpcRemoveEventFromList(event);
    EXPECT_EQ(IpcWait(0), 0);   // no longer waited on
    EXPECT_EQ(IpcDeleteEvent(event), 1);
}

std::atomic<int> taken;
// Takes one release per call and counts only gets that succeed. Releases left over keep the
// semaphore ready for the next wait.
void take_one(int, void *argument)
{
    if (al_so_get(static_cast<SyncObject *>(argument)) == 0) taken++;
}

TEST_F(EventLoop, SemaphoreCallbackRunsWhileReleasesArePending)
{
    SyncObject *sem = nullptr;
    ASSERT_EQ(al_so_create(&sem, SO_SEMAPHORE | SO_LOCKED, 0), 0);
    ASSERT_EQ(al_so_add_to_ipcwait(sem, take_one, sem), 0);
    taken = 0;
    for (int i = 0; i < 3; i++) al_so_release(sem);
    // Time-out 0, so the wait cannot block: three releases give three waits that return 1, and the
    // fourth must return 0.
    for (int i = 0; i < 3; i++) EXPECT_EQ(IpcWait(0), 1) << i;
    EXPECT_EQ(taken, 3);
    EXPECT_EQ(IpcWait(0), 0);
    EXPECT_EQ(al_so_remove_from_ipcwait(sem), 0);
    EXPECT_EQ(al_so_destroy(sem), 0);
}

TEST_F(EventLoop, SynchronisationObjectsFromAnotherThreadWakeTheLoop)
{
    SyncObject *sem = nullptr, *mutex = nullptr;
    ASSERT_EQ(al_so_create(&sem, SO_SEMAPHORE | SO_LOCKED, 0), 0);
    ASSERT_EQ(al_so_create(&mutex, SO_MUTEX | SO_LOCKED, 0), 0);
    ASSERT_EQ(al_so_add_to_ipcwait(sem, take_one, sem), 0);
    taken = 0;
    int shared_queue = 0;   // guarded by the mutex
    std::thread producer([&] {
        for (int i = 0; i < 5; i++) {
            usleep(20000);
            al_so_get(mutex);
            shared_queue++;
            // The queue is changed and the mutex released before the semaphore is, so the loop is
            // woken only after the item it stands for is in place.
            al_so_release(mutex);
            al_so_release(sem);
        }
    });
    int waits = 0;
    while (taken < 5 && waits < 50) {
        // Five seconds, in microseconds. A lost wake-up then returns 0 and fails the assertion
        // instead of hanging the test.
        int n = IpcWait(5000000);
        ASSERT_GT(n, 0) << "the loop was not woken";
        waits++;
    }
    // The producer uses both objects up to its last release, so it must have ended before they are
    // destroyed.
    producer.join();
    EXPECT_EQ(taken, 5);
    al_so_get(mutex);
    EXPECT_EQ(shared_queue, 5);
    al_so_release(mutex);
    al_so_remove_from_ipcwait(sem);
    al_so_destroy(sem);
    al_so_destroy(mutex);
}

// ------------------------------------------------ pseudo-terminal hooks

SelectSet pty_set;
int pty_fd;
int pty_seen;
// Hands out the address of the set itself, so what the loop adds for its wait goes into pty_set
// and has to be taken out again afterwards.
SelectSet *pty_info_hook() { return &pty_set; }
void pty_check_hook(SelectSet *set) { pty_seen = rfd_isset(pty_fd, set); }

TEST_F(EventLoop, PseudoTerminalSetIsSharedAndGivenBack)
{
    Pipe pty, ours;
    clear_select_fds(&pty_set);
    add_select_rfd(pty.fd[0], &pty_set);
    pty_fd = pty.fd[0];
    // -1 tells a check hook that never ran from one that ran and found the descriptor not ready,
    // which would store 0.
    pty_seen = -1;
    set_pty_info(pty_info_hook);
    set_pty_check(pty_check_hook);
    IpcAddInputFd(ours.fd[0], [](int, void *) { calls.push_back("ours"); }, nullptr);
    pty.put();
    ours.put();
    // The pseudo-terminal's descriptor is counted too, although it has no entry in the loop's
    // table and is reported through the check hook only.
    EXPECT_EQ(IpcWait(-1), 2);
    EXPECT_EQ(pty_seen, 1);
    EXPECT_EQ(calls, std::vector<std::string>{"ours"});
    EXPECT_EQ(IpcInputFdIsset(ours.fd[0]), 1);
    // The set is the pseudo-terminal layer's again: its descriptor only.
    EXPECT_TRUE(FD_ISSET(pty.fd[0], &pty_set.read_wait));
    EXPECT_FALSE(FD_ISSET(ours.fd[0], &pty_set.read_wait));
    // The limit is one above the highest descriptor in the set, as select() expects, so it must be
    // restored together with the bits.
    EXPECT_EQ(pty_set.read_limit, pty.fd[0] + 1);
    EXPECT_EQ(IsSelectEnabled(), 1);
}

}  // namespace
