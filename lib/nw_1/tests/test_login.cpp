// The login protocol: block layouts byte for byte, the crypt methods,
// buffered receives across segments, version and size refusals, the port
// choice and the client against a small daemon on loopback.
#include "lib/nw_1/login.h"

#include "lib/al_1/env.h"
#include "lib/security/scramble.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

// The destructor closes both descriptors, so a VlConnection that is given one of them only borrows
// it. Closing it elsewhere as well would close the same number twice.
struct Pair {
    int fd[2];
    Pair() { EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0); }
    ~Pair()
    {
        close(fd[0]);
        close(fd[1]);
    }
    std::string drain()
    {
        // Ending the write side is what stops the loop below: without an end of file, read would
        // wait forever after the last byte. Nothing can be sent from fd[0] afterwards, so a test
        // calls this last on a pair.
        shutdown(fd[0], SHUT_WR);
        std::string out;
        char b[4096];
        ssize_t n;
        while ((n = read(fd[1], b, sizeof b)) > 0)
            out.append(b, static_cast<size_t>(n));
        return out;
    }
};

int be16(const std::string &s, size_t at)
{
    // The casts keep a byte of 0x80 or more from being sign-extended into the high bits. The bytes
    // 0x01 0x1A give 256 + 26 = 282. Both positions must lie inside the string.
    return (static_cast<unsigned char>(s[at]) << 8) | static_cast<unsigned char>(s[at + 1]);
}

// High byte first, the inverse of be16: 20 becomes 0x00 0x14. The string is built from a list of
// two characters, so a zero byte counts like any other.
std::string short_bytes(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }

TEST(LoginBlocks, RequestLayout)
{
    Pair p;
    VlConnection c{};
    c.socket = p.fd[0];
    const char *command = "/opt/x/procboot";   // 15 characters
    ASSERT_EQ(std::strlen(command), 15u);
    ASSERT_EQ(std::strlen(get_release()), 3u);
    ASSERT_EQ(SendVLRequestBlock(&c, "alice", "secret", 1, command), 0);
    std::string wire = p.drain();
    // The tag's zero byte is part of what is compared, so the size 10 is given explicitly; a
    // string made from the literal alone would end before it.
    ASSERT_EQ(wire.compare(0, 10, std::string("VorNLogin\0", 10)), 0);
    EXPECT_EQ(be16(wire, 10), 1);
    int length = be16(wire, 12);
    EXPECT_EQ(be16(wire, 14), 1);
    std::string user = wire.c_str() + 16;
    std::string password = wire.c_str() + 16 + user.size() + 1;
    // The length counts what follows its own field. The fixed 26 bytes are 2 for the method, 1 + 1
    // for the zero bytes of user and password, 2 for the action, 15 + 1 for the command and 3 + 1
    // for the release. Tag, version and length take the 14 bytes before that.
    EXPECT_EQ(length, static_cast<int>(user.size() + password.size()) + 26);
    EXPECT_EQ(wire.size(), 14 + static_cast<size_t>(length));
    // The password never travels in the clear.
    EXPECT_EQ(wire.find("secret"), std::string::npos);
    char clear[64];
    vorn_decrypt(password.c_str(), clear);
    EXPECT_STREQ(clear, "secret");
    // The offset is built from the sizes found on the wire, not from the clear texts, because
    // scrambling may change a text's length.
    size_t at = 16 + user.size() + 1 + password.size() + 1;
    EXPECT_EQ(be16(wire, at), 1);
    EXPECT_STREQ(wire.c_str() + at + 2, command);
    EXPECT_EQ(wire.back(), '\0');
}

TEST(LoginBlocks, ResponseLayoutAndRoundTrip)
{
    Pair p;
    VlConnection c{};
    c.socket = p.fd[0];
    ASSERT_EQ(SendVLResponseBlock(&c, 0, ""), 0);
    // Version 1, length 3, code 0 and the empty text's zero byte. The length is 2 bytes of code
    // plus that 1 byte.
    EXPECT_EQ(p.drain(), std::string("\0\1\0\3\0\0\0", 7));

    // A fresh pair is needed because drain has shut down the sending side of the first one.
    Pair q;
    VlConnection s{}, r{};
    s.socket = q.fd[0];
    r.socket = q.fd[1];
    ASSERT_EQ(SendVLResponseBlock(&s, 3, "Authorization failure"), 0);
    int code = -1;
    char text[64];
    ASSERT_EQ(RecvVLResponseBlock(&r, &code, text, sizeof text), 0);
    EXPECT_EQ(code, 3);
    EXPECT_STREQ(text, "Authorization failure");
}

TEST(LoginBlocks, RequestRoundTripAndRefusals)
{
    Pair p;
    VlConnection s{}, r{};
    s.socket = p.fd[0];
    r.socket = p.fd[1];
    ASSERT_EQ(SendVLRequestBlock(&s, "bob", "pw with blanks", 0, "/x/procboot"), 0);
    char tag[16], user[257], password[65], command[2048], release[8];
    int action = -1;
    // The tag has to be taken off the stream first: RecvVLRequestBlock starts at the version word.
    // That is also why the bodies in the cases below begin with the version.
    ASSERT_EQ(RecvRequestTag(&r, tag, sizeof tag), 0);
    EXPECT_STREQ(tag, "VorNLogin");
    ASSERT_EQ(RecvVLRequestBlock(&r, user, sizeof user, password, sizeof password, &action, command,
                                 sizeof command, release, sizeof release), 0);
    EXPECT_STREQ(user, "bob");
    EXPECT_STREQ(password, "pw with blanks");
    EXPECT_EQ(action, 0);
    EXPECT_STREQ(command, "/x/procboot");
    EXPECT_STREQ(release, get_release());

    struct Case {
        const char *what;
        std::string body;   // after the tag
    };
    // Method 2 moves each character up by one, so cpc stands for bob and qx for pw. The literal
    // with the release is split after its first zero byte because \06 would otherwise be read as
    // one octal escape.
    std::string m2 = short_bytes(1) + short_bytes(20) + short_bytes(2) + std::string("cpc\0qx\0", 7) +
                     short_bytes(0) + std::string("/p\0" "6.2\0", 7);
    // The refusals differ in where they stop: the version word, the method number 9, a release of
    // 9 characters plus zero byte for a buffer of 8, and a block that announces 20 bytes but ends
    // after 4. The last case is the one that must pass.
    const Case cases[] = {
        {"version 2", short_bytes(2) + short_bytes(4) + "abcd"},
        {"unknown method", short_bytes(1) + short_bytes(20) + short_bytes(9) + std::string("a\0b\0", 4) +
                               short_bytes(0) + std::string("/p\0" "6.2\0", 7)},
        {"over-long release", short_bytes(1) + short_bytes(20) + short_bytes(2) + std::string("b\0c\0", 4) +
                                  short_bytes(0) + std::string("/p\0" "6.2.1.1.1\0", 13)},
        {"truncated", short_bytes(1) + short_bytes(20) + short_bytes(2) + "bo"},
        {"method 2", m2},
    };
    for (const Case &c : cases) {
        Pair q;
        ASSERT_EQ(write(q.fd[0], c.body.data(), c.body.size()), static_cast<ssize_t>(c.body.size()));
        // The end of file lets the truncated case fail at once instead of waiting for bytes that
        // never come.
        shutdown(q.fd[0], SHUT_WR);
        VlConnection in{};
        in.socket = q.fd[1];
        // Overwriting the buffer makes sure that a password found afterwards was written by this
        // call and not left over from an earlier block.
        std::memset(password, 'X', sizeof password);
        int rc = RecvVLRequestBlock(&in, user, sizeof user, password, sizeof password, &action, command,
                                    sizeof command, release, sizeof release);
        if (std::string(c.what) == "method 2") {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(user, "bob");
            EXPECT_STREQ(password, "pw");
        } else {
            EXPECT_EQ(rc, -1) << c.what;
        }
    }
    // A version mismatch skips exactly the block's bytes.
    Pair q;
    std::string body = short_bytes(2) + short_bytes(4) + "abcd" + std::string("next\0", 5);
    ASSERT_EQ(write(q.fd[0], body.data(), body.size()), static_cast<ssize_t>(body.size()));
    VlConnection in{};
    in.socket = q.fd[1];
    EXPECT_EQ(RecvVLRequestBlock(&in, user, sizeof user, password, sizeof password, &action, command,
                                 sizeof command, release, sizeof release), -1);
    // The read goes through the same connection object, since receives are buffered and it may
    // already hold bytes beyond the refused block. The length word 4 covers abcd, so next is the
    // first string after it.
    ASSERT_EQ(RecvString(&in, tag, sizeof tag), 0);
    EXPECT_STREQ(tag, "next");
}

TEST(LoginPrimitives, SplitValuesAndLongStrings)
{
    Pair p;
    VlConnection r{};
    r.socket = p.fd[1];
    std::thread writer([&] {
        ASSERT_EQ(write(p.fd[0], "\x12", 1), 1);
        // The pause splits the 16-bit value over two receives, so RecvShort has to keep the 0x12
        // and wait for the 0x34 to make 0x1234.
        usleep(50000);
        ASSERT_EQ(write(p.fd[0], "\x34", 1), 1);
        // The 13 bytes are 4 for the integer, 8 letters and the literal's own zero byte. The
        // literal is split because a hex escape would take the letters a to f as further digits.
        ASSERT_EQ(write(p.fd[0], "\x01\x02\x03\x04" "abcdefgh", 13), 13);
    });
    int16_t v = 0;
    int32_t w = 0;
    ASSERT_EQ(RecvShort(&r, &v), 0);
    EXPECT_EQ(v, 0x1234);
    ASSERT_EQ(RecvInt(&r, &w), 0);
    EXPECT_EQ(w, 0x01020304);
    writer.join();
    // The filling shows that the zero byte checked in the last place was put there by RecvString,
    // even though it refused the text.
    char small[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(RecvString(&r, small, sizeof small), -1);   // longer than the buffer: refused
    EXPECT_EQ(small[3], '\0');
}

// A deadline bounds the whole request, not each receive: a peer that sends
// a byte a little more often than the time-out still fails the read once
// the deadline has passed, while the same bytes sent at once are read.
TEST(LoginPrimitives, DeadlineBoundsAWholeTrickle)
{
    std::string request = short_bytes(1) + short_bytes(20) + short_bytes(2) + std::string("cpc\0qx\0", 7) +
                          short_bytes(0) + std::string("/p\0" "6.2\0", 7);
    char user[257], password[65], command[2048], release[8];
    int action = -1;
    for (bool trickle : {false, true}) {
        Pair p;
        VlConnection in{};
        in.socket = p.fd[1];
        in.timeout = 2;
        // The deadline is an absolute time on the vl_now_ms clock, in milliseconds. With one
        // second and 0.4 s between bytes, only about three bytes are sent before it passes.
        in.deadline_ms = vl_now_ms() + (trickle ? 1000 : 20000);
        std::thread writer([&] {
            for (char ch : request) {
                // MSG_NOSIGNAL turns a send to the closed side into an error return; without it
                // SIGPIPE would end the test process.
                if (send(p.fd[0], &ch, 1, MSG_NOSIGNAL) != 1)
                    return;
                if (trickle)
                    usleep(400000);   // 21 bytes: about 8 s in all, 0.4 s apart
            }
        });
        int rc = RecvVLRequestBlock(&in, user, sizeof user, password, sizeof password, &action, command,
                                    sizeof command, release, sizeof release);
        // Measured before the shutdown and the join, so the time these take cannot make an early
        // return look like a late one.
        int64_t left = in.deadline_ms - vl_now_ms();
        // This makes the writer's next send fail, so the join does not have to wait until the
        // whole trickle is through.
        shutdown(p.fd[1], SHUT_RDWR);
        writer.join();
        if (trickle) {
            EXPECT_EQ(rc, -1);
            EXPECT_LE(left, 0);   // it ended when the deadline had passed, not before
        } else {
            EXPECT_EQ(rc, 0);
            EXPECT_STREQ(user, "bob");
        }
    }
}

TEST(LoginCrypt, Methods)
{
    char out[16];
    // The crypt calls return 1 for success and 0 for refusal, unlike the send and receive calls,
    // where 0 is success.
    EXPECT_EQ(VLSimpleEncrypt("abc", out, sizeof out), 1);
    EXPECT_STREQ(out, "bcd");
    EXPECT_EQ(VLSimpleDecrypt("bcd", out, sizeof out), 1);
    EXPECT_STREQ(out, "abc");
    // Three characters need four bytes with the zero byte: a size of 3 is refused and 4 is just
    // enough.
    EXPECT_EQ(VLSimpleEncrypt("abc", out, 3), 0);
    EXPECT_EQ(VLSimpleEncrypt("abc", out, 4), 1);
    EXPECT_EQ(GetCryptMethod(4), nullptr);
    EXPECT_EQ(VLDecrypt("x", out, sizeof out, 4), 0);
    ASSERT_NE(GetCryptMethod(1), nullptr);
    // A scrambled text longer than the scrambler's is refused, not overrun.
    std::string long_text(100, 'A');
    EXPECT_EQ(VLVornDecrypt(long_text.c_str(), out, sizeof out), 0);
    char scrambled[40];
    ASSERT_EQ(vorn_encrypt("0123456789abcdefghij", scrambled), 0);
    EXPECT_EQ(VLVornDecrypt(scrambled, out, sizeof out), 0);   // 20 characters do not fit 16
}

TEST(LoginCrypt, CipherMethodNeedsTheInstallationKey)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    // No key set: method 3 is refused both ways. (The key is read once per
    // process, so this test owns the first call.)
    char out[128];
    EXPECT_EQ(VLCipherEncrypt("pw", out, sizeof out), 0);
    EXPECT_EQ(VLCipherDecrypt("00000000000000000000000000000000", out, sizeof out), 0);
    EXPECT_STREQ(GetBlockCipherSecretKey(), "");
}

TEST(LoginPort, Choice)
{
    struct Case {
        int kind, port, want;
    };
    // A positive port is used as given, so kind 4 with 12 yields 12. Zero or a negative port
    // selects the default of the kind, so kind 4 with -1 yields 7250.
    const Case cases[] = {{2, 0, 7150}, {3, 0, 7150}, {4, -1, 7250}, {1, 0, 512}, {2, 9000, 9000}, {4, 12, 12}};
    for (const Case &c : cases)
        EXPECT_EQ(DetermineDaemonPort(c.kind, c.port), c.want) << c.kind << " " << c.port;
    EXPECT_STREQ(GetServiceName(4), "VornASM");
    EXPECT_STREQ(GetServiceName(2), "VornLogin");
}

// A one-shot daemon on loopback answering with the given code and text.
struct FakeDaemon {
    int listener = -1, port = 0;
    std::thread thread;
    // Written by the daemon's thread without a lock, so a test may read them only after joining
    // that thread.
    std::string user, password;
    FakeDaemon(int code, std::string text)
    {
        listener = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
        socklen_t len = sizeof a;
        getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len);
        port = ntohs(a.sin_port);
        listen(listener, 1);
        // Started after listen, so a client can connect as soon as the constructor returns, even
        // before accept runs. The text is captured by value because the parameter is gone by the
        // time the thread answers.
        thread = std::thread([this, code, text] {
            int s = accept(listener, nullptr, nullptr);
            VlConnection c{};
            c.socket = s;
            char tag[16], u[257], pw[65], cmd[2048], rel[8];
            int action;
            if (RecvRequestTag(&c, tag, sizeof tag) == 0 &&
                RecvVLRequestBlock(&c, u, sizeof u, pw, sizeof pw, &action, cmd, sizeof cmd, rel, sizeof rel) == 0) {
                user = u;
                password = pw;
            }
            SendVLResponseBlock(&c, code, text.c_str());
            close(s);
        });
    }
    ~FakeDaemon()
    {
        // The thread ends only after it has accepted a connection, so a test that creates a daemon
        // must also connect to it or this join never returns.
        thread.join();
        close(listener);
    }
};

TEST(LoginClient, AnswersAndMessages)
{
    char message[10];
    int code = -1;
    // Action 2 is refused with its own message, and the 10-byte buffer receives 9 characters and
    // the zero byte.
    EXPECT_EQ(VornLogin("127.0.0.1", 1, "u", "p", 2, "/x", &code, message, sizeof message), -1);
    EXPECT_STREQ(message, "Illegal a");   // "Illegal action code", cut to the size
    {
        FakeDaemon d(0, "");
        char m[64];
        EXPECT_EQ(VornLogin("127.0.0.1", d.port, "carol", "s3cret", 0, "/x/procboot", &code, m, sizeof m), 0);
        EXPECT_EQ(code, 0);
        d.thread.join();
        // The destructor joins again, and joining a thread that is already joined throws. An empty
        // thread in its place keeps that second join valid.
        d.thread = std::thread([] {});
        EXPECT_EQ(d.user, "carol");
        EXPECT_EQ(d.password, "s3cret");
    }
    {
        FakeDaemon d(3, "Authorization failure");
        // A refusal by the daemon returns -1 like a local error, but the code then carries the
        // daemon's own 3 and the message its text.
        EXPECT_EQ(VornLogin("127.0.0.1", d.port, "carol", "bad", 0, "/x", &code, message, sizeof message), -1);
        EXPECT_EQ(code, 3);
        EXPECT_STREQ(message, "Authoriza");
    }
}

}  // namespace
