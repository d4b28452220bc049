// File and path helpers: path pieces, absolute paths, directory creation,
// temporary files, the link-based move, checksumming writers, readers, the
// growable buffer, reserve descriptors and Fletcher checksums.
#include "lib/al_1/path.h"

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/hal/hal.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// --- path pieces ---------------------------------------------------------------------

struct PieceCase {
    const char *path;
    const char *dir;
    const char *base;
};
// Each row holds a path, its expected directory part and its expected last part. A path without a
// separator has "." as its directory and is its own base, while a trailing slash leaves an empty
// base: "dir/" splits into "dir" and "".
static const PieceCase piece_cases[] = {
    {"/a", "/", "/a"},            // a leading slash is not a separator
    {"name", ".", "name"},
    {"a/b", "a", "b"},
    {"/x/y/z.c", "/x/y", "z.c"},
    {"host!/d1/d2", "host!/d1", "d2"},
    {"dir/", "dir", ""},
    {"", ".", ""},
};

TEST(PathPieces, DirnameAndBasename)
{
    for (const PieceCase &c : piece_cases) {
        char out[64];
        EXPECT_STREQ(al_dirname(c.path, out, sizeof out), c.dir) << c.path;
        EXPECT_STREQ(al_basename(c.path), c.base) << c.path;
    }
}

TEST(PathPieces, SlashesAndLimits)
{
    // The only slash is the leading one, which does not count as a separator, in keeping with the
    // "/a" row above.
    EXPECT_EQ(FindLastSlash("/name"), nullptr);
    // The slashes stand at offsets 1 and 3. The results are compared as pointers, so they must
    // point into the caller's string and not into a copy.
    const char *p = "a/b/c";
    EXPECT_EQ(FindLastSlash(p), p + 3);
    EXPECT_EQ(FindFirstSlash(p), p + 1);
    EXPECT_EQ(FindFirstSlash("abc"), nullptr);
    EXPECT_EQ(PathIsAbsolute("/x"), 1);
    EXPECT_EQ(PathIsAbsolute("x/"), 0);
    // The output is cut to size - 1 and always terminated.
    char small[4];
    EXPECT_STREQ(al_dirname("abcdef/g", small, sizeof small), "abc");
    // Cut in place when the output is the path itself; static buffer for null.
    char self[] = "/usr/lib/x";
    EXPECT_STREQ(al_dirname(self, self, sizeof self), "/usr/lib");
    EXPECT_STREQ(al_dirname("q/r", nullptr, 0), "q");
}

TEST(PathPieces, AbsolutePath)
{
    char out[AL_PATH_MAX];
    struct Case {
        const char *path;
        int want;
        const char *result;
    };
    // A ".." that would climb above the root is an error rather than being held at "/". The C
    // literal "/a/\\b" is the path /a/\b, whose backslash is dropped.
    static const Case cases[] = {
        {"/a/./b//c", 0, "/a/b/c"},
        {"/a/b/../c", 0, "/a/c"},
        {"/a/b/..", 0, "/a"},
        {"/../x", -1, ""},
        {"/a/\\b", 0, "/a/b"},
        {"/", 0, "/"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(make_absolute_path(c.path, out), c.want) << c.path;
        // The text is compared only for rows that succeed; what the buffer holds after a refusal
        // is left open here.
        if (c.want == 0) {
            EXPECT_STREQ(out, c.result) << c.path;
        }
    }
    char cwd[AL_PATH_MAX];
    ASSERT_NE(HAL_getcwd(cwd, sizeof cwd), nullptr);
    ASSERT_EQ(make_absolute_path("sub/./f", out), 0);
    // A current directory of "/" is replaced by an empty string, since joining it with "/sub/f"
    // would otherwise expect "//sub/f".
    EXPECT_EQ(std::string(out), std::string(cwd == std::string("/") ? "" : cwd) + "/sub/f");
}

// --- directories, temporary files, moves -------------------------------------------------

class PathFiles : public ::testing::Test {
protected:
    // The installation root is switched to this test's own tree, so ${VSE} and the default
    // directory for temporary files both lead into it. The root member is built with the fixture
    // object and so exists before this runs.
    void SetUp() override { set_vse(root.root().c_str()); }
    vse_test::VseRoot root;
};

TEST_F(PathFiles, MakeDirCreatesParents)
{
    std::string nested = root.path("tmp/a/b/c");
    // The result tells three cases apart: 1 when the directory was made, 0 when it was already
    // there, and -1 on failure.
    EXPECT_EQ(make_dir(nested.c_str()), 1);
    struct stat st;
    ASSERT_EQ(stat(nested.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(make_dir(nested.c_str()), 0);
    // Cleared first, so that the EINVAL checked below must come from the next call.
    errno = 0;
    EXPECT_EQ(make_dir(""), -1);
    EXPECT_EQ(errno, EINVAL);
    // A file of that name is not a directory that exists.
    std::string file = root.write("tmp/plain", "x");
    EXPECT_EQ(make_dir(file.c_str()), -1);
    EXPECT_EQ(make_dir((file + "/under").c_str()), -1);
}

TEST_F(PathFiles, TemporaryFilesAreUniqueAndEmpty)
{
    char first[AL_PATH_MAX], second[AL_PATH_MAX];
    std::string dir = root.path("tmp");
    // Only three characters of the prefix are used, so "abcdef" gives "abc", and a null prefix
    // gives "tmp". The comparisons below take dir.size() + 4 characters: the directory, its slash
    // and those three.
    ASSERT_EQ(creat_tmp_file(dir.c_str(), "abcdef", 7, first), 0);
    ASSERT_EQ(creat_tmp_file(dir.c_str(), nullptr, 7, second), 0);
    EXPECT_EQ(std::string(first).substr(0, dir.size() + 4), dir + "/abc");
    EXPECT_EQ(std::string(second).substr(0, dir.size() + 4), dir + "/tmp");
    // Skipping directory, slash and prefix leaves the number in the name. It has to grow from one
    // call to the next even though the prefixes differ.
    long a = std::atol(first + dir.size() + 4), b = std::atol(second + dir.size() + 4);
    EXPECT_GE(b - a, 1);
    struct stat st;
    ASSERT_EQ(stat(first, &st), 0);
    EXPECT_EQ(st.st_size, 0);
    // A name already taken is skipped, never reused.
    char third[AL_PATH_MAX];
    ASSERT_EQ(creat_tmp_file(dir.c_str(), "abc", 7, third), 0);
    EXPECT_STRNE(third, first);
    // The default directory is the installation's.
    ASSERT_EQ(creat_tmp_file(nullptr, "d", 1, third), 0);
    EXPECT_EQ(std::string(third).substr(0, dir.size() + 1), dir + "/");
    char bad[AL_PATH_MAX];
    EXPECT_NE(creat_tmp_file(root.path("missing").c_str(), "x", 1, bad), 0);
    // A failed call leaves an empty name, so the caller never sees a half-built path.
    EXPECT_STREQ(bad, "");
}

TEST_F(PathFiles, MoveByLinkNeverLosesTheFile)
{
    std::string src = root.write("tmp/src", "source");
    std::string dst = root.write("tmp/dst", "old");
    // The destination already exists with other contents and must be replaced by the source.
    ASSERT_EQ(mv(src.c_str(), dst.c_str()), 0);
    EXPECT_FALSE(root.exists("tmp/src"));
    EXPECT_EQ(root.read("tmp/dst"), "source");
    // Onto itself under another name: refused, the file stays.
    std::string other = root.path("tmp/../tmp/dst");
    EXPECT_EQ(mv(dst.c_str(), other.c_str()), -1);
    EXPECT_EQ(root.read("tmp/dst"), "source");
    // Names are expanded first.
    ASSERT_EQ(mv("${VSE}/tmp/dst", "${VSE}/tmp/moved"), 0);
    EXPECT_EQ(root.read("tmp/moved"), "source");
    errno = 0;
    // An unset variable makes the expansion fail, and the move is refused with EINVAL before a
    // file of a wrong name is touched.
    EXPECT_EQ(mv("${NOSUCHVAR}/a", dst.c_str()), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(mv(root.path("tmp/none").c_str(), dst.c_str()), -1);
}

// --- writers and readers -------------------------------------------------------------------

TEST(PathWriters, TotalsOfTheBytesWritten)
{
    unsigned char mem[64] = {};
    Stream *s = sopenFixedByteArray(mem, sizeof mem, "w");
    ASSERT_NE(s, nullptr);
    // The total adds the bytes as signed characters: 'a' is 97 and 0xE4 is 228 - 256 = -28, which
    // makes 69. write_blok below counts the same byte unsigned, as 228. Code that compares totals
    // must not mix the two.
    EXPECT_EQ(write_string(s, "a\xE4"), 97 - 28);
    EXPECT_EQ(write_blok(s, "\xE4", 1), 228);
    // The total is the sum of the single bytes, not the value: 18 + 52 = 70 here, and 1 + 2 + 3 +
    // 4 = 10 for the long.
    EXPECT_EQ(write_short(s, 0x1234), 0x12 + 0x34);
    EXPECT_EQ(write_long(s, 0x01020304), 10);
    sflush(s);
    sclose(s);
    // The first zero is the string's end byte, which write_string also writes. The short and the
    // long are stored with the high byte first, whatever the machine's own order.
    const unsigned char want[] = {'a', 0xE4, 0, 0xE4, 0x12, 0x34, 1, 2, 3, 4};
    EXPECT_EQ(std::memcmp(mem, want, sizeof want), 0);
}

TEST(PathReaders, ReadStrLines)
{
    FILE *f = tmpfile();
    ASSERT_NE(f, nullptr);
    // The byte 0xFF must come through as data and not be taken for EOF, which it would equal once
    // narrowed to a signed char. The last line has no newline on purpose.
    std::fputs("one\n\nlonger line\xff\nend", f);
    std::rewind(f);
    char buf[8];
    EXPECT_STREQ(read_str(buf, sizeof buf, f), "one");
    EXPECT_STREQ(read_str(buf, sizeof buf, f), "");
    // Eight bytes hold seven characters and the end byte, so the long line comes in two pieces and
    // the next call goes on where this one stopped.
    EXPECT_STREQ(read_str(buf, sizeof buf, f), "longer ");
    EXPECT_STREQ(read_str(buf, sizeof buf, f), "line\xff");
    EXPECT_STREQ(read_str(buf, sizeof buf, f), "end");
    EXPECT_EQ(read_str(buf, sizeof buf, f), nullptr);
    std::fclose(f);
}

TEST(PathReaders, ReadAllGathersPieces)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The child sends this in 40 writes of 1000 bytes. One read() on a pipe may return less than
    // was asked for, so read_all has to keep reading until the end.
    std::string big(40000, 'x');
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        for (size_t i = 0; i < big.size(); i += 1000)
            (void)!write(fds[1], big.data() + i, 1000);
        // _exit skips the exit handlers and stdio buffers the child has copied from the test
        // program.
        _exit(0);
    }
    // The request is for 50000 bytes but only 40000 come, so read_all depends on end of file. That
    // never arrives while this process still holds the write end.
    close(fds[1]);
    std::string buf(50000, '\0');
    EXPECT_EQ(read_all(fds[0], buf.data(), 50000), 40000);
    EXPECT_EQ(read_all(fds[0], buf.data(), 0), 0);
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    EXPECT_EQ(read_all(-1, buf.data(), 10), -1);
}

// --- growable buffer ---------------------------------------------------------------------

TEST(DynBuf, GrowsFastWhenSmall)
{
    EXPECT_EQ(dynbuf_create(0), nullptr);
    struct Case {
        int capacity, grown;
    };
    // Small buffers grow by a large factor, big ones by about a third: 1 becomes 14, but 1000
    // becomes 1334.
    for (Case c : {Case{1, 14}, Case{10, 48}, Case{100, 165}, Case{1000, 1334}}) {
        DynamicBuffer *b = dynbuf_create(c.capacity);
        ASSERT_NE(b, nullptr);
        // The loop stores one byte more than the starting capacity, so the last add forces the
        // growth. That byte is checked below at index capacity.
        for (int i = 0; i <= c.capacity; i++)
            ASSERT_EQ(dynbuf_add(b, 'a' + i % 26), 0);
        EXPECT_EQ(b->capacity, c.grown) << c.capacity;
        EXPECT_EQ(dynbuf_get_size(b), c.capacity + 1);
        EXPECT_EQ(dynbuf_get_buf(b)[c.capacity], 'a' + c.capacity % 26);
        dynbuf_reset(b);
        EXPECT_EQ(dynbuf_get_size(b), 0);
        dynbuf_destroy(b);
    }
}

TEST(DynBuf, SgetsReadsLinesOfAnyLength)
{
    vse_test::VseRoot root;
    std::string text = std::string(5000, 'L') + "\r\n" + "a\rb\r\r\n" + "\n" + "last";
    std::string file = root.write("tmp/lines", text);
    Stream *s = sopen(file.c_str(), "r");
    ASSERT_NE(s, nullptr);
    DynamicBuffer *b = dynbuf_create(4);
    // The size counts the end byte that dynbuf_sgets stores, which is why each expected line
    // carries an explicit '\0'. The "<-1>" text stands for end of input.
    auto line = [&] {
        dynbuf_reset(b);
        int rc = dynbuf_sgets(s, b);
        return rc == 0 ? std::string(dynbuf_get_buf(b), static_cast<size_t>(dynbuf_get_size(b))) : "<-1>";
    };
    EXPECT_EQ(line(), std::string(5000, 'L') + '\0');
    // Of the two CRs before this newline only the last belongs to the line end and is dropped; the
    // other one stays.
    EXPECT_EQ(line(), std::string("a\rb\r") + '\0');  // a lone CR is data
    EXPECT_EQ(line(), std::string(1, '\0'));
    EXPECT_EQ(line(), std::string("last") + '\0');
    EXPECT_EQ(line(), "<-1>");
    dynbuf_destroy(b);
    sclose(s);
}

// --- reserve descriptors ---------------------------------------------------------------------

TEST(Slots, ReserveHelpsWhenDescriptorsRunOut)
{
    // This runs in a child because it lowers the descriptor limit and uses up the whole table.
    // Each return value names the step that failed.
    vse_test::ChildResult r = vse_test::in_child([] {
        // The reserve has to be set aside while descriptors are still free, so this comes before
        // the table is filled.
        if (init_slots() != 2)
            return 1;
        struct rlimit lim;
        getrlimit(RLIMIT_NOFILE, &lim);
        // Only the soft limit is lowered, so that the loop below fills the table after a few dozen
        // opens.
        lim.rlim_cur = 64;
        setrlimit(RLIMIT_NOFILE, &lim);
        while (open("/dev/null", O_RDONLY) >= 0) {
        }
        if (errno != EMFILE)
            return 2;
        // A plain open has just failed with EMFILE, so this one can succeed only because a reserve
        // descriptor is given up for it.
        int fd = slot_open("/dev/null", O_RDONLY, 0);
        if (fd < 0)
            return 3;
        if (slot_close(fd) != 0)
            return 4;
        // Once get_all_slots has taken the reserve, a further get_slot finds nothing and returns
        // -1. After free_all_slots it succeeds again.
        if (get_all_slots() != 0 || get_slot() != -1)
            return 5;
        if (free_all_slots() != 0 || get_slot() != 0)
            return 6;
        deinit_slots();
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
}

// --- checksums ----------------------------------------------------------------------------------

TEST(Fletcher, Sums)
{
    // The low byte is the running sum modulo 255: 97, 195, 294 - 255 = 39 = 0x27. The high byte
    // sums those sums: 97, 292 - 255 = 37, 37 + 39 = 76 = 0x4C.
    EXPECT_EQ(fsum16("abc", 3), 0x4C27u);
    EXPECT_EQ(fsum16("", 0), 0u);
    std::string ff(1000, '\xff');
    EXPECT_EQ(fsum16(ff.data(), ff.size()), 0u);  // 255 is 0 modulo 255
    EXPECT_EQ(fname_sum("/x/y/name"), fsum16("name", 4));
    // Compiled-object layout: the directory component counts too.
    EXPECT_EQ(fname_sum("/obj/ordent2/oent2"), fsum16("ordent2/oent2", 13));
    EXPECT_EQ(fname_sum("/obj/ordent/oentry"), fsum16("ordent/oentry", 13));
    // The two names share the tail "def" as the pairs above share "ent", but the base does not
    // begin with 'o', and only the base is summed.
    EXPECT_EQ(fname_sum("/obj/abcdef/zdef"), fsum16("zdef", 4));
    EXPECT_EQ(fname_sum("plain"), fsum16("plain", 5));
}

}  // namespace
