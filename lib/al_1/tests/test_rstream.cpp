// The client half of the remote file protocol against canned server
// replies on a socket pair: the replies it refuses (longer than asked),
// replies it must read whole even on failure, the stat block, values that
// do not fit the wire, and the names shown in traces.
#include "lib/al_1/rstream.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Builds the 16-bit wire form, high byte first: 5 becomes the bytes 00 05.
std::string be16(int v) { return std::string{static_cast<char>(v >> 8), static_cast<char>(v & 0xFF)}; }
std::string be32(uint32_t v)
{
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8),
                       static_cast<char>(v)};
}

// A remote stream whose server connection is one end of a socket pair; the
// test plays the server on the other end.
class FakeServer : public ::testing::Test {
protected:
    // The stream code uses fd[0]; the test reads requests from and writes replies to fd[1].
    int fd[2] = {-1, -1};
    StreamServer server{};
    Stream stream{};
    void SetUp() override
    {
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fd), 0);
        server.input = sdopen(fd[0], "r");
        // Input and output get descriptors of their own, so TearDown can close both streams
        // without closing one descriptor twice.
        server.output = sdopen(dup(fd[0]), "w");
        ASSERT_TRUE(server.input && server.output);
        stream.server = &server;
        stream.flags = STREAM_REMOTE;
        // Comes back as be16(5), the second field of the requests checked below.
        stream.remote_handle = 5;
    }
    void TearDown() override
    {
        sclose(server.input);
        sclose(server.output);
        close(fd[1]);
    }
    // Replies are queued before the call under test. The call then finds its answer waiting in the
    // socket, so no second thread has to play the server.
    void reply(const std::string &bytes) { ASSERT_EQ(write(fd[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size())); }
    // Takes bytes in the order they were sent, so a test must first read past earlier requests to
    // compare a later one.
    std::string request(size_t n)
    {
        std::string r(n, '\0');
        EXPECT_EQ(read(fd[1], r.data(), n), static_cast<ssize_t>(n));
        return r;
    }
    intptr_t handle() { return reinterpret_cast<intptr_t>(&stream); }
};

TEST_F(FakeServer, ReadRefusesMoreThanAsked)
{
    char buffer[10];
    // Status 0, then a count of 100 for a buffer of 10: the count has to be checked before data is
    // copied.
    reply(be16(0) + be32(100) + std::string(100, 'x'));
    errno = 0;
    EXPECT_EQ(r_read(handle(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EPROTO);
    EXPECT_EQ(request(8), be16(RF_READ) + be16(5) + be32(10));
}

TEST_F(FakeServer, StatusesBecomeErrno)
{
    char buffer[10];
    // A failed read is answered by the status alone, with no count after it. If the client waited
    // for one, it would take the next reply's bytes for it.
    reply(be16(EACCES));
    EXPECT_EQ(r_read(handle(), buffer, sizeof buffer), -1);
    EXPECT_EQ(errno, EACCES);
    reply(be16(0) + be32(3) + "abc");
    EXPECT_EQ(r_read(handle(), buffer, sizeof buffer), 3);
    EXPECT_EQ(std::string(buffer, 3), "abc");
    reply(be16(0) + be32(4));
    EXPECT_EQ(r_write(handle(), "data", 4), 4);
    reply(be16(0) + be32(77));
    EXPECT_EQ(r_lseek(handle(), -3, SEEK_END), 77);
    // Skips two reads of 8 bytes (operation, handle, length) and one write of 12, the same 8 plus
    // the 4 bytes of "data".
    request(8 + 8 + 12);
    // The offset -3 travels as its 32-bit two's complement, 0xFFFFFFFD.
    EXPECT_EQ(request(10), be16(RF_LSEEK) + be16(5) + be32(0xFFFFFFFD) + be16(SEEK_END));
}

TEST_F(FakeServer, IsLockedReadsBothValuesOnFailure)
{
    // Unlike a failed read, this failure still carries its second value. Left unread, that 1 would
    // be taken as the status of the next reply.
    reply(be16(EAGAIN) + be16(1));
    errno = 0;
    EXPECT_EQ(stream_islocked(&stream, 1, 0, 10), -1);
    EXPECT_EQ(errno, EAGAIN);
    reply(be16(0) + be16(1));   // read in place: the first reply was consumed whole
    EXPECT_EQ(stream_islocked(&stream, 1, 0, 10), 1);
    // 2 + 2 + 2 + 4 + 4 bytes make the 14 of the first request; the second is not compared.
    EXPECT_EQ(request(14), be16(RF_ISLOCKED) + be16(5) + be16(1) + be32(0) + be32(10));
}

TEST_F(FakeServer, StatBlockAndDirectoryEnd)
{
    // The fields are packed without padding, so their order and widths here must match what the
    // client reads. The 99 after the device has no check below.
    reply(be16(0) + be16(0100644) + be32(1234) + be32(0x00AB0003) + be32(99) + be16(2) + be32(1000) +
          be32(100) + be32(4096) + be32(11) + be32(22) + be32(33));
    struct stat st {};
    stream.flags = STREAM_REMOTE;
    ASSERT_EQ(stream_fstat(&stream, &st), 0);
    EXPECT_EQ(st.st_mode, 0100644u);
    EXPECT_EQ(st.st_ino, 1234u);
    EXPECT_EQ(st.st_dev, 3u);   // upper word dropped
    EXPECT_EQ(st.st_nlink, 2u);
    EXPECT_EQ(st.st_uid, 1000u);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_size, 4096);
    EXPECT_EQ(st.st_atime, 11);
    EXPECT_EQ(st.st_mtime, 22);
    EXPECT_EQ(st.st_ctime, 33);

    StreamDir dir{};
    dir.server = &server;
    dir.handle = 3;
    // An entry is a name ended by a zero byte, then 16, 32 and 32 bits; an empty name ends the
    // directory. The explicit lengths 6 and 1 keep the zero bytes in the strings.
    reply(std::string("a.txt\0", 6) + be16(4) + be32(3) + be32(42) + std::string("\0", 1));
    int type = 0, access = 0;
    long size = 0;
    EXPECT_STREQ(stream_readdir(&dir, 0, &type, &access, &size), "a.txt");
    EXPECT_EQ(type, 4);
    EXPECT_EQ(size, 42);
    EXPECT_EQ(stream_readdir(&dir, 0, &type, &access, &size), nullptr);
    // Skips the fstat request, an operation and a handle of 2 bytes each.
    request(4);
    EXPECT_EQ(request(6), be16(RF_READDIR) + be16(3) + be16(5));
}

TEST_F(FakeServer, ValuesThatDoNotFitAreRefusedUnsent)
{
    errno = 0;
    // 2147483648 is one more than a signed 32-bit offset can hold.
    EXPECT_EQ(r_lseek(handle(), int64_t(1) << 31, SEEK_SET), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    EXPECT_EQ(stream_lock(&stream, 1, long(1) << 33, 1), -1);
    EXPECT_EQ(errno, EOVERFLOW);
    stream.server = nullptr;
    EXPECT_EQ(r_read(handle(), nullptr, 1), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(r_close(handle()), -1);
    EXPECT_EQ(errno, EBADF);
    char probe;
    // MSG_DONTWAIT makes an empty socket return -1 at once, where a plain read would block.
    EXPECT_EQ(recv(fd[1], &probe, 1, MSG_DONTWAIT), -1);   // nothing was sent
}

TEST(RemoteNames, PasswordsAreShownAsStars)
{
    char out[256];
    std::string pw(32, 'Q');
    std::string name = ":alice:" + pw + ":/opt/vse@host!/etc/motd";
    // The password is replaced by as many stars as it has characters, and the user, path and host
    // stay readable.
    std::string shown = stream_shown_name(name.c_str(), out, sizeof out);
    EXPECT_EQ(shown, ":alice:" + std::string(32, '*') + ":/opt/vse@host!/etc/motd");
    EXPECT_STREQ(stream_shown_name("host!/a", out, sizeof out), "host!/a");
    // Without a closing colon the rest of the name counts as password, here 5 characters.
    EXPECT_STREQ(stream_shown_name(":bob:short", out, sizeof out), ":bob:*****");
}

}  // namespace
