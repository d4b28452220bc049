// Buffered streams: modes, open by name, buffered and unbuffered transfer,
// line reading, the big-endian primitives, seeking, buffer lending and
// memory-block streams.
#include "lib/al_1/stream.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/al_1/mal.h"
#include "lib/al_1/resource.h"
#include "tests/support/vse_root.h"

namespace {

// The file names are relative to a root object held by the fixture, and gtest builds a new fixture
// for each test. file() writes the file first and returns the name to open. path() just builds the
// name, so tests use it for files that must be missing or that the stream is to create.
class StreamTest : public ::testing::Test {
protected:
    vse_test::VseRoot root;

    std::string file(const std::string &name, const std::string &contents)
    {
        return root.write("tmp/" + name, contents);
    }
    std::string path(const std::string &name) { return root.path("tmp/" + name); }
    std::string contents(const std::string &name) { return root.read("tmp/" + name); }
};

// The same seed gives the same bytes on each run, so a failure can be repeated. Each byte is the
// low eight bits of a generator value, so zero bytes and bytes above 0x7F occur. Code that stops
// at a zero or mixes up signed and unsigned characters is therefore noticed.
std::string pattern(size_t n, unsigned seed = 1)
{
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (char &c : s)
        c = static_cast<char>(gen());
    return s;
}

// ------------------------------------------------------------------ modes

struct ModeCase {
    const char *mode;
    // When this is false the loop expects a null stream and goes to the next row, so the two
    // values after it are not looked at.
    bool known;
    // In the rows bit 0x001 goes with reading, 0x002 with writing and 0x100 with the letter 't',
    // so "wt+" gives 0x100 + 0x002 + 0x001 = 0x103.
    uint16_t flags;
    int open_flags;
};
const ModeCase mode_cases[] = {
    {"r", true, 0x001, O_RDONLY},
    {"rb", true, 0x001, O_RDONLY},
    {"rt", true, 0x101, O_RDONLY},
    {"w", true, 0x002, O_WRONLY | O_CREAT | O_TRUNC},
    {"x", true, 0x002, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
    {"a", true, 0x002, O_WRONLY | O_CREAT | O_APPEND},
    {"at", true, 0x102, O_WRONLY | O_CREAT | O_APPEND},
    {"r+", true, 0x003, O_RDWR},
    {"rb+", true, 0x003, O_RDWR},
    {"wt+", true, 0x103, O_RDWR | O_CREAT | O_TRUNC},
    {"xb+", true, 0x003, O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
    {"ab+", true, 0x003, O_RDWR | O_CREAT | O_APPEND},
    {"", true, 0x000, O_RDONLY},   // neither reads nor writes
    {"r+b", false, 0, 0},          // '+' before the letter is no mode
    {"w+t", false, 0, 0},
    {"R", false, 0, 0},
    {"rw", false, 0, 0},
};

TEST(StreamModes, TableGivesFlagsAndOpenFlags)
{
    for (const ModeCase &c : mode_cases) {
        // Starts at a value no row expects. O_RDONLY is 0 on Linux, so starting from 0 would hide
        // a call that never stored its result.
        int open_flags = -1;
        // The handle is -1, so the table is tested without opening a file; the flags meant for
        // open() come back through the last argument.
        Stream *s = screate_local(-1, c.mode, 0, -1, &open_flags);
        if (!c.known) {
            EXPECT_EQ(s, nullptr) << c.mode;
            continue;
        }
        ASSERT_NE(s, nullptr) << c.mode;
        EXPECT_EQ(s->flags, c.flags) << c.mode;
        EXPECT_EQ(open_flags, c.open_flags) << c.mode;
        EXPECT_EQ(s->bufsize, STREAM_BUFSIZE);
        EXPECT_EQ(s->base, nullptr);   // no buffer before the first transfer
        EXPECT_EQ(sclose(s), 0);
    }
    // Index STREAM_MODE_COUNT lies one behind the counted modes, so the table must have one entry
    // more than the count, with an empty text.
    EXPECT_EQ(o_types[STREAM_MODE_COUNT].text[0], '\0');
}

TEST(StreamModes, EmptyModeStreamNeitherReadsNorWrites)
{
    char mem[4] = {'a', 'b', 'c', 'd'};
    Stream *s = sopenFixedByteArray(mem, 4, "");
    ASSERT_NE(s, nullptr);
    // Cleared first, because a value left by an earlier call could satisfy the EBADF check below.
    errno = 0;
    EXPECT_EQ(sgetc(s), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sputc('x', s), -1);
    EXPECT_TRUE(s->flags & STREAM_ERROR);
    // An error flag on the stream does not make the close fail when no bytes are waiting to be
    // written.
    EXPECT_EQ(sclose(s), 0);
}

// ---------------------------------------------------------- open by name

TEST_F(StreamTest, WriteThenReadBack)
{
    std::string p = path("a.txt");
    Stream *w = sopen(p.c_str(), "w");
    ASSERT_NE(w, nullptr);
    EXPECT_STREQ(get_last_exploded_fname_ptr(), p.c_str());
    EXPECT_EQ(sputs("first line\n", w), 11);
    // The result is the number of characters written: "second" is 6, and the blank, the digit and
    // the newline make 9.
    EXPECT_EQ(stream_printf(w, "%s %d\n", "second", 2), 9);
    EXPECT_EQ(sclose(w), 0);
    // Read only after the close, since the bytes may stay in the stream's buffer until then.
    EXPECT_EQ(contents("a.txt"), "first line\nsecond 2\n");

    Stream *r = sopen(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    // The descriptor must carry the close-on-exec flag, so that a program started with exec does
    // not inherit the open file.
    EXPECT_TRUE(fcntl(sfileno(r), F_GETFD) & FD_CLOEXEC);
    char line[64];
    // Unlike fgets, the line comes back without its newline.
    ASSERT_NE(sgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "first line");
    ASSERT_NE(sgets(line, sizeof line, r), nullptr);
    EXPECT_STREQ(line, "second 2");
    // The second line ends exactly at the end of the file, so it takes one more call to get the
    // null result.
    EXPECT_EQ(sgets(line, sizeof line, r), nullptr);
    EXPECT_TRUE(r->flags & STREAM_EOF);
    EXPECT_EQ(sclose(r), 0);
}

TEST_F(StreamTest, ExclusiveAndAppendModes)
{
    std::string p = file("x.txt", "old");
    errno = 0;
    // "x" opens with O_CREAT | O_EXCL, so an existing file is refused. The append below also shows
    // that its contents stayed "old".
    EXPECT_EQ(sopen(p.c_str(), "x"), nullptr);
    EXPECT_EQ(errno, EEXIST);

    Stream *a = sopen(p.c_str(), "a");
    ASSERT_NE(a, nullptr);
    sputs("+new", a);
    EXPECT_EQ(sclose(a), 0);
    EXPECT_EQ(contents("x.txt"), "old+new");

    std::string fresh = path("fresh.txt");
    Stream *x = sopen(fresh.c_str(), "x");
    ASSERT_NE(x, nullptr);
    EXPECT_EQ(sclose(x), 0);
}

TEST_F(StreamTest, MissingFileKeepsErrnoAndName)
{
    std::string p = path("none.txt");
    errno = 0;
    EXPECT_EQ(sopen(p.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);
    // Eight bytes hold seven characters and the terminator, so the longer path must come back cut
    // to its first seven characters.
    char name[8];
    get_last_exploded_fname(name, sizeof name);
    EXPECT_EQ(std::string(name), p.substr(0, 7));
    EXPECT_EQ(sopen(path("a.txt").c_str(), "rw"), nullptr);   // unknown mode
}

TEST_F(StreamTest, BangInPathIsRemoteFile)
{
    // A local file of that name exists, but the name says "host!path".
    std::string p = file("host!file", "local");
    errno = 0;
    EXPECT_EQ(sopen(p.c_str(), "r"), nullptr);
    EXPECT_EQ(errno, ENOENT);   // no server reachable for that host
    EXPECT_EQ(sopen(":user:pw:vse-without-at!x", "r"), nullptr);
}

TEST_F(StreamTest, ReopenGivesTheStreamAnotherFile)
{
    std::string one = file("one", "1111");
    std::string two = file("two", "2222");
    Stream *s = sopen(one.c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sgetc(s), '1');
    // The same Stream pointer comes back with a new file behind it. The unread "111" of the first
    // file must be dropped, or the next sgetc would give '1' instead of '2'.
    ASSERT_EQ(sreopen(two.c_str(), "r", s), s);
    EXPECT_EQ(sgetc(s), '2');
    // After a failed reopen the stream has no file, shown by handle -1, but it still exists: the
    // caller must close it, and that close succeeds.
    EXPECT_EQ(sreopen(path("missing").c_str(), "r", s), nullptr);
    EXPECT_EQ(s->handle, -1);
    EXPECT_EQ(sclose(s), 0);

    char mem[4];
    Stream *m = sopenFixedByteArray(mem, 4, "r");
    EXPECT_EQ(sreopen(two.c_str(), "r", m), nullptr);   // memory streams refuse
    sclose(m);
}

TEST_F(StreamTest, CloseTwiceFailsTheSecondTime)
{
    Stream *s = sopen(file("c", "x").c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sclose(s), 0);
    // The pointer of a closed stream is passed again, so sclose has to recognise a closed stream
    // and answer -1.
    EXPECT_EQ(sclose(s), -1);
}

// ------------------------------------------------------ buffered transfer

// Mixed reads of every kind and size must give the file's bytes in order,
// across buffer ends and the direct whole-buffer path.
TEST_F(StreamTest, MixedReadsFollowTheFile)
{
    // The extra 123 bytes keep the length from being a multiple of the buffer size, so the last
    // fill is a short one.
    const std::string data = pattern(5 * STREAM_BUFSIZE + 123);
    std::string p = file("mixed", data);
    // -1 asks for the default size, 0 for an unbuffered stream, and 100 makes a buffer so small
    // that most block reads are larger than it.
    for (int bufsize : {-1, 0, 100}) {
        Stream *s = sopen_ex(p.c_str(), "r", bufsize);
        ASSERT_NE(s, nullptr);
        // Seeded anew for each buffer size, so a failing sequence of reads repeats exactly.
        std::mt19937 gen(7);
        size_t at = 0;
        std::vector<char> buf(3 * STREAM_BUFSIZE);
        while (at < data.size()) {
            switch (gen() % 4) {
            case 0: {
                int c = sgetc(s);
                ASSERT_EQ(c, static_cast<unsigned char>(data[at])) << at;
                at++;
                break;
            }
            case 1: {
                // With fewer than four bytes left r_long would run into the end. This break leaves
                // the switch, not the loop: nothing is read and the next round draws again until
                // single bytes or a block finish the file.
                if (at + 4 > data.size())
                    break;
                // Builds the expected number with the first byte highest: 01 02 03 04 becomes
                // 0x01020304.
                uint32_t want = 0;
                for (int i = 0; i < 4; i++)
                    want = (want << 8) | static_cast<unsigned char>(data[at + i]);
                ASSERT_EQ(static_cast<uint32_t>(r_long(s)), want) << at;
                at += 4;
                break;
            }
            // Draws 2 and 3 both land here, so about half of the reads are blocks.
            default: {
                // The size runs from 0 to three buffers less one byte. A block may therefore be
                // empty, fit in the buffer, or span several fills, and near the end it asks for
                // more than is left.
                int n = static_cast<int>(gen() % buf.size());
                int got = sread_blok(buf.data(), n, s);
                int want = static_cast<int>(std::min<size_t>(n, data.size() - at));
                ASSERT_EQ(got, want) << at << " bufsize " << bufsize;
                ASSERT_EQ(memcmp(buf.data(), data.data() + at, got), 0) << at;
                at += got;
                // The position counts bytes handed to the caller, so it must equal `at` however
                // far ahead the buffer has been filled.
                ASSERT_EQ(stream_stell(s, 0), static_cast<int64_t>(at));
            }
            }
        }
        EXPECT_EQ(sgetc(s), -1);
        EXPECT_TRUE(s->flags & STREAM_EOF);
        EXPECT_FALSE(s->flags & STREAM_ERROR);
        // At the end a block read gives 0, while -1 is kept for errors such as reading a write
        // stream.
        EXPECT_EQ(sread_blok(buf.data(), 10, s), 0);
        EXPECT_EQ(sclose(s), 0);
    }
}

TEST_F(StreamTest, MixedWritesGiveTheBytesInOrder)
{
    const std::string data = pattern(4 * STREAM_BUFSIZE + 77, 3);
    for (int bufsize : {-1, 0, 100}) {
        std::string p = path("out" + std::to_string(bufsize));
        Stream *s = sopen_ex(p.c_str(), "w", bufsize);
        ASSERT_NE(s, nullptr);
        std::mt19937 gen(11);
        size_t at = 0;
        while (at < data.size()) {
            if (gen() % 3 == 0) {
                // The result is the byte as an unsigned value, so 0xFF comes back as 255 and
                // cannot be taken for the -1 of a failure.
                ASSERT_EQ(sputc(data[at], s), static_cast<unsigned char>(data[at]));
                at++;
            } else {
                // Up to two buffers and nine bytes, cut to what is left, so blocks smaller and
                // larger than the buffer mix with the single bytes. Order is lost if a large block
                // goes out before the bytes already pending.
                int n = static_cast<int>(std::min<size_t>(gen() % (2 * STREAM_BUFSIZE + 10),
                                                           data.size() - at));
                ASSERT_EQ(swrite_blok(data.data() + at, n, s), n);
                at += n;
            }
        }
        EXPECT_EQ(sclose(s), 0);
        EXPECT_EQ(contents("out" + std::to_string(bufsize)), data) << bufsize;
    }
}

TEST_F(StreamTest, WriteAfterReadLandsAtTheReadPosition)
{
    std::string p = file("rw", "abcdefgh");
    Stream *s = sopen(p.c_str(), "r+");
    ASSERT_NE(s, nullptr);
    char buf[3];
    // The first fill takes in the whole eight-byte file, so the device stands at 8 while the
    // caller stands at 3. The write that follows must first take the device back to 3, or "XY"
    // would land behind 'h'.
    ASSERT_EQ(sread_blok(buf, 3, s), 3);
    EXPECT_EQ(swrite_blok("XY", 2, s), 2);
    EXPECT_EQ(stream_stell(s, 0), 5);
    EXPECT_EQ(sseek(s, 0, 0), 0);   // flushes
    char line[16];
    ASSERT_NE(sgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "abcXYfgh");
    EXPECT_EQ(sclose(s), 0);
    EXPECT_EQ(contents("rw"), "abcXYfgh");
}

TEST_F(StreamTest, WrongDirectionIsBadDescriptor)
{
    std::string p = file("ro", "data");
    Stream *r = sopen(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    errno = 0;
    EXPECT_EQ(swrite_blok("x", 1, r), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_TRUE(r->flags & STREAM_ERROR);
    errno = 0;
    // Flushing a stream that cannot write is an error too, not an empty success.
    EXPECT_EQ(sflush(r), -1);
    EXPECT_EQ(errno, EBADF);
    sclose(r);

    Stream *w = sopen(path("wo").c_str(), "w");
    ASSERT_NE(w, nullptr);
    char c;
    errno = 0;
    EXPECT_EQ(sread_blok(&c, 1, w), -1);
    EXPECT_EQ(errno, EBADF);
    // Skipping counts as reading, so a write-only stream refuses it.
    EXPECT_EQ(sskip(w, 1), -1);
    sclose(w);
}

TEST_F(StreamTest, FlushWriteErrorIsReported)
{
    // Linux lets /dev/full be opened but fails writes to it with "no space", which gives a write
    // error at a known moment.
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0)
        GTEST_SKIP() << "no /dev/full";
    Stream *s = sdopen(fd, "w");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sputs("lost", s), 4);   // buffered
    EXPECT_EQ(sflush(s), -1);
    EXPECT_TRUE(s->flags & STREAM_ERROR);
    EXPECT_EQ(stream_room(s), s->bufsize);   // the pending bytes were dropped
    EXPECT_EQ(sputs("again", s), 5);
    // The seek has to flush "again" first, and that write fails. It must return -1 although a good
    // seek would clear the error flag. The bytes are dropped once more, so the close below has
    // nothing to write and gives 0.
    EXPECT_EQ(sseek(s, 0, 0), -1);    // a seek does not hide the write error
    EXPECT_EQ(sclose(s), 0);
}

// ---------------------------------------------------------- line reading

struct LineCase {
    const char *bytes;
    size_t length;
    // With 1, a single carriage return directly before the newline is removed and others stay:
    // "a\r\r\n" gives "a\r". With 0 only the newline goes.
    int crlf;
    // Includes the terminator: size 4 takes three characters a call, so "abcdefg" comes as "abc",
    // "def" and "g".
    int size;
    std::vector<std::string> lines;
};
const LineCase line_cases[] = {
    {"a\rb\n", 4, 1, 64, {"a\rb"}},
    {"a\r\n", 3, 1, 64, {"a"}},
    {"a\r\n", 3, 0, 64, {"a\r"}},
    {"a\r\r\nb", 5, 1, 64, {"a\r", "b"}},
    {"\n\nx", 3, 1, 64, {"", "", "x"}},
    {"abcdefg\n", 8, 1, 4, {"abc", "def", "g"}},   // long lines continue
    {"ab\r", 3, 1, 64, {"ab\r"}},
    {"", 0, 1, 64, {}},
};

TEST_F(StreamTest, LineReadingTable)
{
    int n = 0;
    for (const LineCase &c : line_cases) {
        std::string name = "lines" + std::to_string(n++);
        std::string p = file(name, std::string(c.bytes, c.length));
        for (int bufsize : {-1, 0}) {
            Stream *s = sopen_ex(p.c_str(), "r", bufsize);
            ASSERT_NE(s, nullptr);
            char buf[64];
            std::vector<std::string> got;
            // A last line without a newline is still returned; the null result comes when there is
            // nothing at all to give.
            while (StreamSgets(buf, c.size, s, c.crlf))
                got.push_back(buf);
            EXPECT_EQ(got, c.lines) << name << " bufsize " << bufsize;
            sclose(s);
        }
    }
}

TEST_F(StreamTest, SeekBackAfterEndRereadsFirstLine)
{
    // The short text fits in one buffer fill. In the long one "first" has left the buffer by the
    // time the end is reached, so going back must read from the device again.
    for (size_t size : {size_t(20), size_t(3 * STREAM_BUFSIZE + 5)}) {
        std::string text = "first\n" + std::string(size, 'z') + "\n";
        std::string p = file("back", text);
        Stream *s = sopen(p.c_str(), "r");
        ASSERT_NE(s, nullptr);
        char buf[64];
        // The line of 'z' characters is longer than the area and arrives in pieces of 63, so the
        // loop runs until the end, not for a fixed two lines.
        while (sgets(buf, sizeof buf, s)) {
        }
        EXPECT_EQ(sgets(buf, sizeof buf, s), nullptr);   // refused while at end
        EXPECT_EQ(sseek(s, 0, 0), 0);
        ASSERT_NE(sgets(buf, sizeof buf, s), nullptr);
        EXPECT_STREQ(buf, "first");
        sclose(s);
    }
}

TEST_F(StreamTest, UngetAndSkip)
{
    std::string data = pattern(3 * STREAM_BUFSIZE, 5);
    std::string p = file("skip", data);
    Stream *s = sopen(p.c_str(), "r");
    ASSERT_NE(s, nullptr);
    // Nothing has been read yet, so there is no buffer position to step back over.
    EXPECT_EQ(sungetc('q', s), -1);   // not in read mode yet
    int c = sgetc(s);
    EXPECT_EQ(sungetc(-1, s), -1);
    // The pushed-back byte takes the place of the one just read, so after reading it again the
    // position is 1, and skipping 10 leads to data[11].
    EXPECT_EQ(sungetc('q', s), 'q');
    EXPECT_EQ(sgetc(s), 'q');
    (void)c;
    EXPECT_EQ(sskip(s, 10), 0);   // inside the buffer
    EXPECT_EQ(sgetc(s), static_cast<unsigned char>(data[11]));
    EXPECT_EQ(sskip(s, 2 * STREAM_BUFSIZE), 0);   // beyond it
    EXPECT_EQ(sgetc(s), static_cast<unsigned char>(data[12 + 2 * STREAM_BUFSIZE]));
    sclose(s);

    Stream *u = sopen_ex(p.c_str(), "r", 0);
    ASSERT_NE(u, nullptr);
    sgetc(u);
    EXPECT_EQ(sungetc('q', u), -1);   // unbuffered
    // One byte was read before, and the refused push-back moves nothing, so 1 + 99 leads to
    // data[100].
    EXPECT_EQ(sskip(u, 99), 0);
    EXPECT_EQ(sgetc(u), static_cast<unsigned char>(data[100]));
    sclose(u);
}

TEST(StreamPipe, ConnectionStreamSkipsByReading)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::string data = pattern(2 * STREAM_BUFSIZE + 50, 9);
    // Everything is written before anyone reads, so the data must fit in the pipe's own buffer;
    // with a larger amount this write would block for good.
    ASSERT_EQ(write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
    // The write end must be closed, or the reader would wait for more data instead of seeing the
    // end.
    close(fds[1]);
    Stream *s = screate_remote(fds[0], "r", STREAM_CONNECTION, -1, fileDescriptorRead,
                               fileDescriptorWrite, nullptr, fileDescriptorClose, nullptr);
    ASSERT_NE(s, nullptr);
    // Neither seeking nor telling works here, so sskip can move forward only by reading bytes and
    // dropping them.
    EXPECT_EQ(sseek(s, 0, 0), -1);
    EXPECT_EQ(stream_stell(s, 0), -1);
    EXPECT_EQ(sgetc(s), static_cast<unsigned char>(data[0]));
    EXPECT_EQ(sskip(s, 2 * STREAM_BUFSIZE), 0);
    EXPECT_EQ(sgetc(s), static_cast<unsigned char>(data[1 + 2 * STREAM_BUFSIZE]));
    EXPECT_EQ(sskip(s, 100), -1);   // only 48 bytes were left
    EXPECT_EQ(sclose(s), 0);
}

// ------------------------------------------------------------ primitives

TEST(StreamPrimitives, BigEndianOnTheWire)
{
    Stream *w = sopenVariableByteArray("w+", 0, 0);
    ASSERT_NE(w, nullptr);
    w_short(w, 0x1234);
    w_short(w, -2);   // low 16 bits
    w_long(w, 0x01020304);
    w_long(w, -5);
    swrite_blok("text", 5, w);   // with its zero byte
    swrite_blok("toolongtext", 12, w);
    unsigned char *start = nullptr;
    int length = 0;
    ASSERT_EQ(getByteArrayProperties(w, &start, &length), 0);
    const unsigned char want[] = {0x12, 0x34, 0xFF, 0xFE, 0x01, 0x02, 0x03, 0x04,
                                  0xFF, 0xFF, 0xFF, 0xFB, 't',  'e',  'x',  't', 0};
    // The fixed part is 17 bytes: two shorts, two longs and "text" with its zero. The 12 are
    // "toolongtext" with its own zero.
    ASSERT_EQ(length, static_cast<int>(sizeof want + 12));
    EXPECT_EQ(memcmp(start, want, sizeof want), 0);

    ASSERT_EQ(sseek(w, 0, 0), 0);
    EXPECT_EQ(r_short(w), 0x1234);
    // r_short gives an unsigned value, so the stored -2 returns as 0xFFFE, while r_long keeps the
    // sign.
    EXPECT_EQ(r_short(w), 0xFFFE);
    EXPECT_EQ(r_long(w), 0x01020304);
    EXPECT_EQ(r_long(w), -5);
    char text[8];
    EXPECT_EQ(r_string(w, text), 4);
    EXPECT_STREQ(text, "text");
    char small[5];
    // Stores four characters and a terminator but reads on to the zero byte in the stream. Without
    // that the next read would start at "ongtext".
    EXPECT_EQ(r_string_n(w, small, sizeof small), 4);   // cut, rest dropped
    EXPECT_STREQ(small, "tool");
    // The same value could be real data, as -1 is for r_long, so a caller can tell the end only by
    // the STREAM_EOF flag.
    EXPECT_EQ(r_short(w), 0xFFFF);   // end of data
    EXPECT_TRUE(w->flags & STREAM_EOF);
    EXPECT_EQ(r_long(w), -1);
    EXPECT_EQ(sclose(w), 0);
}

TEST_F(StreamTest, IntegersAcrossTheBufferEnd)
{
    std::string p = path("ints");
    Stream *w = sopen(p.c_str(), "w");
    ASSERT_NE(w, nullptr);
    // One byte less than a buffer: the first byte of the next long, 0x7A, still fits, and the
    // other three go into the buffer after the flush.
    std::string filler(STREAM_BUFSIZE - 1, 'f');
    swrite_blok(filler.data(), static_cast<int>(filler.size()), w);
    w_long(w, 0x7A3B2C1D);   // split over the flush
    w_short(w, 0xBEEF);
    EXPECT_EQ(sclose(w), 0);
    std::string got = contents("ints");
    ASSERT_EQ(got.size(), filler.size() + 6);
    EXPECT_EQ(got.substr(filler.size()), std::string("\x7A\x3B\x2C\x1D\xBE\xEF", 6));

    Stream *r = sopen(p.c_str(), "r");
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(sskip(r, static_cast<int64_t>(filler.size())), 0);
    EXPECT_EQ(r_long(r), 0x7A3B2C1D);
    EXPECT_EQ(r_short(r), 0xBEEF);
    sclose(r);
}

TEST(StreamPrimitives, PrintfIsCutAtItsArea)
{
    Stream *s = sopenVariableByteArray("w", 0, 0);
    std::string big(5000, 'p');
    // The result is the number of characters really written, not the 5000 that snprintf would
    // report as needed.
    EXPECT_EQ(stream_printf(s, "%s", big.c_str()), 4095);
    EXPECT_EQ(stream_printf(s, "%s", ""), 0);
    int length = 0;
    unsigned char *start;
    getByteArrayProperties(s, &start, &length);
    EXPECT_EQ(length, 4095);
    sclose(s);
}

// ------------------------------------------------------------ positioning

// Another writer may make the file longer: a seek to the end asks the file.
TEST_F(StreamTest, SeekToEndSeesDataAppendedByOthers)
{
    std::string p = file("grow", "0123456789");
    Stream *s = sopen(p.c_str(), "r");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(sgetc(s), '0');   // short fill: the whole file is in the buffer
    int fd = open(p.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, "abcdef", 6), 6);
    close(fd);
    // The buffer knows of 10 bytes, but the file now has 10 + 6. A seek to the end answered from
    // the buffer would give 10.
    EXPECT_EQ(sseek(s, 0, 2), 16);
    EXPECT_EQ(stream_avail(s), 0);
    // 16 - 3 = 13, and since "abcdef" begins at 10, position 13 holds 'd'. Reading it moves to 14,
    // so the relative seek by -2 gives 12, the 'c'.
    EXPECT_EQ(sseek(s, -3, 2), 13);
    EXPECT_EQ(sgetc(s), 'd');
    EXPECT_EQ(sseek(s, -2, 1), 12);
    EXPECT_EQ(sgetc(s), 'c');
    // 7 is no valid origin. The call marks the stream as failed, and the next good seek clears the
    // mark.
    EXPECT_EQ(sseek(s, 0, 7), -1);
    EXPECT_TRUE(s->flags & STREAM_ERROR);
    EXPECT_EQ(sseek(s, 2, 0), 2);
    EXPECT_FALSE(s->flags & STREAM_ERROR);
    EXPECT_EQ(sgetc(s), '2');
    sclose(s);
}

TEST_F(StreamTest, TellInEveryMode)
{
    std::string p = file("tell", pattern(10000));
    Stream *s = sopen(p.c_str(), "r+");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(stream_stell(s, 0), 0);
    char buf[10];
    sread_blok(buf, 10, s);
    // Ten bytes are handed out, but the fill took a whole buffer, hence 10 for the caller's
    // position and 4096 for the device's.
    EXPECT_EQ(stream_stell(s, 0), 10);
    EXPECT_EQ(stream_stell(s, 1), 4096);   // the device stands behind the buffer
    swrite_blok("abc", 3, s);
    EXPECT_EQ(stream_stell(s, 0), 13);
    sclose(s);

    int fd = open(p.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(lseek(fd, 100, SEEK_SET), 100);
    Stream *d = sdopen(fd, "r");
    EXPECT_EQ(stream_stell(d, 0), 100);   // a handed-over descriptor keeps its place
    sgetc(d);
    // The stream began at 100 and one byte was read, so 101 + 5 = 106.
    EXPECT_EQ(sseek(d, 5, 1), 106);
    sclose(d);
}

// ------------------------------------------------------------ buffers

TEST_F(StreamTest, IdleStreamsLendTheirBuffer)
{
    std::string pa = file("lend-a", "aaaa\n");
    std::string pb = file("lend-b", "bbbb\n");
    Stream *a = sopen(pa.c_str(), "r");
    Stream *b = sopen(pb.c_str(), "r");
    ASSERT_TRUE(a && b);
    char line[16];
    // Read to the end so that no unread bytes are left; this is what makes the stream idle and its
    // buffer free to lend.
    while (sgets(line, sizeof line, a)) {
    }
    unsigned char *buffer = a->base;
    ASSERT_NE(buffer, nullptr);
    ASSERT_NE(sgets(line, sizeof line, b), nullptr);
    EXPECT_STREQ(line, "bbbb");
    EXPECT_EQ(b->base, buffer);   // a was idle: its buffer went to b
    EXPECT_EQ(a->base, nullptr);
    EXPECT_EQ(sseek(a, 0, 0), 0);   // a seeks through the device now
    // The stream has no buffer at this point and must obtain one again before it can read.
    ASSERT_NE(sgets(line, sizeof line, a), nullptr);
    EXPECT_STREQ(line, "aaaa");

    // A stream with unread data keeps its buffer.
    Stream *c = sopen(pa.c_str(), "r");
    sgetc(c);
    Stream *d = sopen(pb.c_str(), "r");
    sgetc(d);
    // c still holds unread bytes of its file. Giving its buffer to d would lose them.
    EXPECT_NE(c->base, d->base);
    EXPECT_NE(c->base, nullptr);
    for (Stream *s : {a, b, c, d})
        EXPECT_EQ(sclose(s), 0);
}

// --------------------------------------------------------- memory blocks

TEST(StreamMemory, FixedBlockStopsAtItsEnd)
{
    char mem[8] = {};
    Stream *s = sopenFixedByteArray(mem, sizeof mem, "r+");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(isFixedByteArray(s), 1);
    // The call reports all ten bytes because they only reach the buffer; the size of the block is
    // checked when they are flushed.
    EXPECT_EQ(swrite_blok("0123456789", 10, s), 10);   // buffered
    EXPECT_EQ(sflush(s), -1);                           // only 8 fit
    EXPECT_EQ(memcmp(mem, "01234567", 8), 0);
    EXPECT_EQ(sseek(s, 9, 0), -1);
    EXPECT_EQ(sseek(s, 8, 0), 8);   // the end itself is a position
    EXPECT_EQ(sgetc(s), -1);
    EXPECT_EQ(sseek(s, 0, 2), 8);
    unsigned char *start;
    int length;
    ASSERT_EQ(getByteArrayProperties(s, &start, &length), 0);
    // The stream works directly on the caller's array, so the array must outlive the stream.
    EXPECT_EQ(start, reinterpret_cast<unsigned char *>(mem));
    EXPECT_EQ(length, 8);
    EXPECT_EQ(setVariableByteArrayProperties(s, 16), -1);
    EXPECT_EQ(sfileno(s), -1);
    EXPECT_EQ(sclose(s), 0);   // the caller's memory stays
    EXPECT_EQ(mem[0], '0');
}

// The end of a memory block is the end of the data, not an error.
TEST(StreamMemory, EndOfBlockIsEndOfData)
{
    char mem[5] = {'a', 'b', 'c', 'd', 'e'};
    Stream *s = sopenFixedByteArray(mem, sizeof mem, "r");
    std::string got;
    // An int, so that the end value -1 stays distinct from all byte values.
    int c;
    while ((c = sgetc(s)) >= 0)
        got += static_cast<char>(c);
    EXPECT_EQ(got, "abcde");
    EXPECT_TRUE(s->flags & STREAM_EOF);
    EXPECT_FALSE(s->flags & STREAM_ERROR);
    sclose(s);

    s = sopenFixedByteArray(mem, sizeof mem, "r");
    char buf[10];
    EXPECT_EQ(sread_blok(buf, 10, s), 5);
    EXPECT_TRUE(s->flags & STREAM_EOF);
    EXPECT_FALSE(s->flags & STREAM_ERROR);
    sclose(s);
}

TEST(StreamMemory, GrowableArrayGrowsAndOwnsItsMemory)
{
    Stream *s = sopenVariableByteArray("w+", 100, 0);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(isFixedByteArray(s), 0);
    unsigned char *start;
    int length;
    // Opening sets aside no memory, even with an initial size of 100; it comes with the first
    // bytes that reach the array.
    EXPECT_EQ(getByteArrayProperties(s, &start, &length), -1);   // no memory yet
    const std::string data = pattern(3 * STREAM_BUFSIZE + 10);
    for (size_t i = 0; i < data.size(); i += 1000)
        swrite_blok(data.data() + i, static_cast<int>(std::min<size_t>(1000, data.size() - i)), s);
    // start is good only until the array grows again, since growing may move the memory.
    ASSERT_EQ(getByteArrayProperties(s, &start, &length), 0);   // takes pending bytes too
    ASSERT_EQ(length, static_cast<int>(data.size()));
    EXPECT_EQ(memcmp(start, data.data(), length), 0);
    EXPECT_EQ(sseek(s, 0, 0), 0);
    std::vector<char> back(data.size());
    EXPECT_EQ(sread_blok(back.data(), static_cast<int>(back.size()), s),
              static_cast<int>(data.size()));
    EXPECT_EQ(memcmp(back.data(), data.data(), data.size()), 0);
    EXPECT_EQ(setVariableByteArrayProperties(s, 512), 0);
    EXPECT_EQ(sclose(s), 0);
}

TEST(StreamMemory, ExtendRounding)
{
    // All zero, so there is no memory yet. The function is called without a stream, to see the
    // sizes it chooses.
    ByteArrayStream a{};
    a.flags = BYTEARRAY_READ | BYTEARRAY_WRITE | BYTEARRAY_GROWABLE;
    a.initial_size = 100;
    ASSERT_EQ(extendVarByteArray(&a, 50), 0);
    EXPECT_EQ(a.end_of_memory - a.start, 100);
    ASSERT_EQ(extendVarByteArray(&a, 150), 0);   // doubles
    EXPECT_EQ(a.end_of_memory - a.start, 200);
    // Doubling 200 gives 400, which is too small for 1000, so the size is rounded up to 4096
    // instead.
    ASSERT_EQ(extendVarByteArray(&a, 1000), 0);   // more than double: next 4096 above
    EXPECT_EQ(a.end_of_memory - a.start, 4096);
    a.growth_step = 1000;
    a.current = a.start + 10;
    // A growth step replaces doubling: 5500 rounds up to the next multiple of 1000, not to 8192
    // and not to 4096 plus two steps, 6096.
    ASSERT_EQ(extendVarByteArray(&a, 5500), 0);
    EXPECT_EQ(a.end_of_memory - a.start, 6000);
    EXPECT_EQ(a.current - a.start, 10);   // pointers keep their offsets
    // No stream owns this array, so the test frees the memory itself.
    mal_free(a.start);
}

TEST(StreamMemory, SeekBeyondGrowsAWritableArray)
{
    Stream *s = sopenVariableByteArray("w+", 0, 0);
    EXPECT_EQ(sseek(s, 0, 0), 0);
    // A growable, writable array accepts a position beyond its data; the three bytes written there
    // make the length 5000 + 3.
    EXPECT_EQ(sseek(s, 5000, 0), 5000);
    swrite_blok("end", 3, s);
    unsigned char *start;
    int length;
    ASSERT_EQ(getByteArrayProperties(s, &start, &length), 0);
    EXPECT_EQ(length, 5003);
    EXPECT_EQ(memcmp(start + 5000, "end", 3), 0);
    sclose(s);

    Stream *r = sopenVariableByteArray("r", 0, 0);
    EXPECT_EQ(sseek(r, 10, 0), -1);   // not writable: cannot grow
    EXPECT_EQ(sgetc(r), -1);
    sclose(r);
}

}  // namespace

namespace {

TEST_F(StreamTest, AlternativesAreTriedInTurn)
{
    std::string second = file("second", "2nd\n");
    std::string name = path("first") + ";" + second;
    DEBUG_LEVEL = 0x400 | 0x80000;
    testing::internal::CaptureStderr();
    Stream *s = sopen(name.c_str(), "r");
    std::string trace = testing::internal::GetCapturedStderr();
    // DEBUG_LEVEL is global. It is reset before the first ASSERT that could leave the test, or
    // later tests would run with tracing on.
    DEBUG_LEVEL = 0;
    ASSERT_NE(s, nullptr);
    // The name kept is that of the alternative that opened, not the whole list.
    EXPECT_STREQ(get_last_exploded_fname_ptr(), second.c_str());
    EXPECT_NE(trace.find("open(" + path("first") + "), fd -1 errno 2\n"), std::string::npos)
        << trace;
    EXPECT_NE(trace.find("open   " + second + "\n"), std::string::npos) << trace;
    char line[8];
    ASSERT_NE(sgets(line, sizeof line, s), nullptr);
    EXPECT_STREQ(line, "2nd");
    sclose(s);
}

// A refused write ends the search at once; a refused read goes on.
TEST_F(StreamTest, AccessRefusedForWritingStopsTheSearch)
{
    // The checks need a user whom file permissions stop, and root is not stopped by them; only
    // root can switch to such a user.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to drop to nobody";
    struct passwd *nobody = getpwnam("nobody");
    if (!nobody)
        GTEST_SKIP() << "no user nobody";
    char open_dir[] = "/tmp/stream-open-XXXXXX";
    ASSERT_NE(mkdtemp(open_dir), nullptr);
    // mkdtemp creates the folder with mode 0700, so it must be opened up before nobody can create
    // a file in it.
    chmod(open_dir, 0777);
    std::string shared = std::string(open_dir) + "/f";
    std::string name = path("locked") + ";" + shared;   // root's 0700 folder first

    // Giving up root cannot be undone, so it happens in a child. The child uses _exit codes 10 to
    // 15 in place of test macros, and the code tells the parent which check failed.
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // The group goes first: once the user is no longer root, the process may not change its
        // group.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0)
            _exit(10);
        errno = 0;
        Stream *w = sopen(name.c_str(), "w");
        if (w || errno != EACCES)
            _exit(11);
        if (path("locked") != get_last_exploded_fname_ptr())
            _exit(12);
        // The search goes on to the shared file, which does not exist yet, so the result is null.
        // This must come before the "x+" open, which creates that file.
        Stream *a = sopen(name.c_str(), "r+");   // no 'w': the next alternative
        if (a)
            _exit(13);
        // "x+" goes past the refused folder as well and creates the shared file. Since it demands
        // a new file, its success also shows that the refused "w" left none behind.
        Stream *x = sopen(name.c_str(), "x+");
        if (!x)
            _exit(14);
        if (shared != get_last_exploded_fname_ptr())
            _exit(15);
        sclose(x);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    unlink(shared.c_str());
    // Works only on an empty folder, so the file is removed first.
    rmdir(open_dir);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace

namespace {

TEST_F(StreamTest, ReadAfterWriteKnowsItsPlace)
{
    std::string p = file("wr", "0123456789abcdef");
    Stream *s = sopen(p.c_str(), "r+");
    ASSERT_NE(s, nullptr);
    swrite_blok("XYZ", 3, s);
    EXPECT_EQ(sgetc(s), '3');   // the flush moved the device to 3
    EXPECT_EQ(stream_stell(s, 0), 4);
    // The seek counts from the caller's position 4, not from the device, which the fill has moved
    // on: 4 - 2 = 2, where the flushed 'Z' stands.
    EXPECT_EQ(sseek(s, -2, 1), 2);
    EXPECT_EQ(sgetc(s), 'Z');
    sclose(s);
}

}  // namespace
