// The stand-in remote-execution call against its own service half, over a
// listener on loopback that the test starts and stops.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "platform/rexec/rexec.h"

namespace {

// A listener on 127.0.0.1 at a port the system chooses.
struct Listener {
    int fd = -1;
    int port = 0;   // network byte order
    Listener()
    {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // The port in the address is still 0, which asks the system for a free one; getsockname
        // below reads back which it was.
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        // From here on a connection is queued even if accept has not been called yet, so the
        // client need not wait for the service thread.
        listen(fd, 1);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len);
        port = a.sin_port;
    }
    ~Listener() { close(fd); }
};

struct Case {
    const char *refusal;   // null: the service accepts
};

// Runs the exchange once accepted and once refused; the request must arrive whole in both cases.
TEST(Rexec, RequestReachesServiceAndAnswerDecides)
{
    for (const Case c : {Case{nullptr}, Case{"Login incorrect."}}) {
        Listener listener;
        std::string user, password, command;
        // The service needs its own thread, since vse_rexec doesn't return before it has an
        // answer.
        std::thread service([&] {
            int s = accept(listener.fd, nullptr, nullptr);
            char u[64], p[64], cmd[256];
            if (vse_rexec_read_request(s, u, sizeof u, p, sizeof p, cmd, sizeof cmd) == 0) {
                user = u, password = p, command = cmd;
                vse_rexec_answer(s, c.refusal);
                // Sent right behind the answer byte, so both may arrive together; the client must
                // leave these five bytes for the caller's read.
                if (!c.refusal)
                    (void)!write(s, "hello", 5);
            }
            close(s);
        });
        char host_text[] = "127.0.0.1";
        char *host = host_text;
        // Starts at a value the call never sets, so the -1 checked below must come from it.
        int errfd = 99;
        int fd = vse_rexec(&host, listener.port, "anna", "secret", "/opt/vse/bin/procboot6.2", &errfd);
        EXPECT_EQ(errfd, -1);
        if (c.refusal) {
            EXPECT_EQ(fd, -1);
        } else {
            ASSERT_GE(fd, 0);
            char buf[8] = {};
            EXPECT_EQ(read(fd, buf, 5), 5);
            EXPECT_STREQ(buf, "hello");
            close(fd);
        }
        // The thread fills the three strings, so they may be read only after the join.
        service.join();
        EXPECT_EQ(user, "anna");
        EXPECT_EQ(password, "secret");
        EXPECT_EQ(command, "/opt/vse/bin/procboot6.2");
        EXPECT_STREQ(host, "127.0.0.1");
    }
}

TEST(Rexec, NoServiceListeningFails)
{
    int port;
    {
        // Its destructor closes the socket at the end of the block, while the port number is kept
        // for a connection that must fail.
        Listener gone;   // a port that was free a moment ago and is closed now
        port = gone.port;
    }
    char host_text[] = "127.0.0.1";
    char *host = host_text;
    // Also passes null for errfd, which the call allows.
    EXPECT_EQ(vse_rexec(&host, port, "anna", "secret", "cmd", nullptr), -1);
}

TEST(Rexec, OverlongRequestTextIsRefused)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    // The length 1 is needed for the empty first text, as a string made from "\0" alone would hold
    // nothing. The user then has 100 characters, where the 16-byte buffer takes 15.
    std::string request = std::string("\0", 1) + std::string(100, 'u') + '\0' + "p" + '\0' + "c" + '\0';
    // Written before anything reads, which works in one thread because the short request fits the
    // socket's buffer.
    ASSERT_EQ(write(pair[0], request.data(), request.size()), (ssize_t)request.size());
    char u[16], p[16], cmd[16];
    EXPECT_EQ(vse_rexec_read_request(pair[1], u, sizeof u, p, sizeof p, cmd, sizeof cmd), -1);
    close(pair[0]);
    close(pair[1]);
}

}  // namespace
