// The dump file: timestamp and pre-header, sequence files at the size
// limit and the reader's stops, old dumps, binary dumps with validity
// bytes, and lines longer than the reader's buffer.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "vdb_tools/vdb_tools.h"

namespace {

namespace fs = std::filesystem;

// Writes and reads whole dumps through the dump calls and compares the bytes left on disk. The
// library keeps one open dump as shared state, so a dump has to be closed before the next open,
// and the fixture closes whatever a failed assertion left open. Tests work in a fresh temporary
// directory: write_rows fills a set of sequence files, read_rows counts the rows that come back,
// and read and write let a test inspect or damage a single file in between.
struct DumpDir : testing::Test {
    std::string dir;
    void SetUp() override
    {
        char t[] = "/tmp/vdbdumpXXXXXX";
        dir = mkdtemp(t);
    }
    void TearDown() override
    {
        close_dump();
        fs::remove_all(dir);
    }
    std::string path(const std::string &n) const { return dir + "/" + n; }
    std::string read(const std::string &n) const
    {
        std::ifstream in(path(n), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void write(const std::string &n, const std::string &text) const
    {
        std::ofstream(path(n), std::ios::binary) << text;
    }
};

// The number makes each row distinct, so a lost or misplaced row is noticed. The length is 4 +
// digits + 90 + 1: 96 bytes for row 7, 98 for row 700.
std::string line_of(int i) { return "row " + std::to_string(i) + std::string(90, 'x') + "\n"; }

// Returns 0, or a negative code for the step that failed: -1 the open, -2 a row, -3 finish_dump.
int write_rows(const std::string &base, int64_t limit, int rows)
{
    if (open_dump(base.c_str(), "w+", limit, 2) != 1) return -1;
    write_pre_header(3, 0, 0);
    for (int i = 0; i < rows; ++i) {
        std::string l = line_of(i);
        if (!write_to_dump(l.data(), int(l.size()))) return -2;
    }
    return finish_dump() ? 0 : -3;
}

int read_rows(const std::string &base, std::string *err = nullptr)
{
    if (open_dump(base.c_str(), "r", 0, 2) != 1) return -1;
    int v, s, f;
    if (!read_pre_header(&v, &s, &f) || v != 3) return -2;
    char buf[DUMP_LINE_BUFFER];
    int n = 0;
    // Capturing starts after the early returns, so none of them leaves it switched on.
    if (err) testing::internal::CaptureStderr();
    while (read_from_dump(buf, sizeof buf) == 1) {
        // The reader strips the newline, so it is put back here; the first row that is not the
        // expected one ends the count.
        if (line_of(n) != std::string(buf) + "\n") break;
        ++n;
    }
    if (err) *err = testing::internal::GetCapturedStderr();
    close_dump();
    return n;
}

TEST_F(DumpDir, SequenceFilesShareTheTimestampAndTheReaderStopsWhereTheyEnd)
{
    std::string base = path("dump");
    ASSERT_EQ(write_rows(base, 10 * 1024, 1000), 0);
    int files = 0;
    while (fs::exists(files == 0 ? base : base + "." + std::to_string(files))) ++files;
    // The 1000 rows take 97890 bytes, so files of at most 10240 bytes number ten or more, and the
    // files .2 and .3 changed below are sure to exist.
    ASSERT_GT(files, 5);
    std::string stamp = read("dump").substr(0, 24);
    EXPECT_EQ(stamp.size(), 24u);
    EXPECT_EQ(stamp[23], '\n');
    for (int i = 0; i < files; ++i) {
        std::string name = i == 0 ? "dump" : "dump." + std::to_string(i);
        std::string text = read(name);
        EXPECT_LE(text.size(), 10u * 1024) << name;
        EXPECT_EQ(text.substr(0, 24), stamp) << name;
        EXPECT_EQ(text.back(), '\n');
        struct stat st;
        ASSERT_EQ(stat(path(name).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(read("dump").substr(24, 22), "#$!pre-dump!$#000300v\n");
    EXPECT_EQ(read_rows(base), 1000);

    // another dump's timestamp on file 3: the end of the dump, with the message
    std::string third = read("dump.3");
    write("dump.3", "1999-01-01 00:00:00.000\n" + third.substr(24));
    std::string err;
    int upto = read_rows(base, &err);
    EXPECT_LT(upto, 1000);
    EXPECT_EQ(err, "Timestamp incorrect for '" + base + ".3' (end of dump assumed)\n");
    // file 2 missing: the dump ends after file 1
    fs::remove(base + ".2");
    int first_two = read_rows(base);
    // Now only the rows of the first two files count, while upto also had those of file 2.
    EXPECT_LT(first_two, upto);
    EXPECT_GT(first_two, 0);
    EXPECT_EQ(remove_dump(base.c_str()), 1);
    EXPECT_TRUE(fs::exists(base + ".3"));   // removal stops at the first gap
}

TEST_F(DumpDir, OpeningRefusesBadArgumentsSecondDumpsAndSymbolicLinks)
{
    std::string base = path("d");
    EXPECT_EQ(open_dump(base.c_str(), "w+", -1, 2), 0);
    EXPECT_EQ(open_dump(base.c_str(), "w+", 0, 6), 0);
    EXPECT_EQ(open_dump(std::string(1100, 'a').c_str(), "w+", 0, 2), 0);
    ASSERT_EQ(open_dump(base.c_str(), "w+", 0, 2), 1);
    EXPECT_EQ(open_dump(path("e").c_str(), "w+", 0, 2), 0);
    // Without this close the symbolic link would be refused merely as a second dump, and the check
    // would prove nothing.
    close_dump();
    write("target", "keep");
    ASSERT_EQ(symlink(path("target").c_str(), path("link").c_str()), 0);
    EXPECT_EQ(open_dump(path("link").c_str(), "w+", 0, 2), 0);
    EXPECT_EQ(read("target"), "keep");
}

TEST_F(DumpDir, ProgressOverTheSequenceFiles)
{
    std::string base = path("p");
    write("p", std::string(1000, 'a'));
    write("p.1", std::string(1000, 'b'));
    write("p.2", std::string(500, 'c'));
    ASSERT_EQ(open_dump(base.c_str(), "r", 0, 1), 1);
    ASSERT_EQ(init_dump_progress(), 1);
    // avg 1000, last 500: x = 250, the last file's share 0.2, a full file's 0.4
    EXPECT_DOUBLE_EQ(dump_progress(), 0.0);
    char rec[500];
    ASSERT_EQ(read_from_dump(rec, 500), 1);
    // The shares agree with plain byte counts over the 2500 bytes: 500 read gives 0.2, 2000 gives
    // 0.8, and 2250, halfway through the short last file, gives 0.9.
    EXPECT_DOUBLE_EQ(dump_progress(), 0.2);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(read_from_dump(rec, 500), 1);
    EXPECT_DOUBLE_EQ(dump_progress(), 0.8);
    ASSERT_EQ(read_from_dump(rec, 250), 1);
    EXPECT_DOUBLE_EQ(dump_progress(), 0.9);
}

TEST_F(DumpDir, SizeArgument)
{
    struct Case { const char *text; int32_t want; };
    // 3G is 3221225472, above the int32_t maximum, and is held to that maximum; zero, negative and
    // non-numeric texts end at the same value.
    for (const Case &c : {Case{"3G", 2147483647}, {"0", 2147483647}, {"10k", 10240}, {"10K", 10240}, {"2M", 2097152},
                          {"1G", 1073741824}, {"-5", 2147483647}, {"abc", 2147483647}, {"100", 100}})
        EXPECT_EQ(handle_seq_size_arg(c.text), c.want) << c.text;
}

TEST_F(DumpDir, OldDumpsHaveNoTimestampAndLongLinesAreOneCorruptRecord)
{
    std::string old = "xxxxx6.1 dump\n#$dtstab000\n" + std::string(40000, 'y') + "\n#$ttstab000000\n";
    write("old", old);
    ASSERT_EQ(open_dump(path("old").c_str(), "r", 0, 2), 2);
    EXPECT_TRUE(dump_is_old());
    char buf[DUMP_LINE_BUFFER];
    ASSERT_EQ(read_from_dump(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), "xxxxx6.1 dump");
    ASSERT_EQ(read_from_dump(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), "#$dtstab000");
    // An overlong line still returns 1, not an error, so a caller has to ask
    // dump_line_was_overlong to tell it from an empty line.
    ASSERT_EQ(read_from_dump(buf, sizeof buf), 1);
    EXPECT_TRUE(dump_line_was_overlong());
    EXPECT_EQ(buf[0], 0);
    // the tail of the long line is not read as a line of its own
    ASSERT_EQ(read_from_dump(buf, sizeof buf), 1);
    EXPECT_EQ(std::string(buf), "#$ttstab000000");
    EXPECT_EQ(read_from_dump(buf, sizeof buf), -1);
    close_dump();

    write("nodump", "just text\n");
    // A file without a timestamp opens as an old dump whatever it holds; only the failing
    // pre-header read follows.
    ASSERT_EQ(open_dump(path("nodump").c_str(), "r", 0, 2), 2);
    int v, s, f;
    EXPECT_EQ(read_pre_header(&v, &s, &f), 0);
}

TEST_F(DumpDir, BinaryDumpsCarryValidityBytes)
{
    std::string base = path("bin");
    // One validity byte and two records make 21 bytes and a third would make 31, over the limit of
    // 25, so the five records spread as two, two and one.
    ASSERT_EQ(open_dump(base.c_str(), "w+", 25, 5), 1);
    char rec[10];
    for (int i = 0; i < 5; ++i) {
        std::memset(rec, 'a' + i, sizeof rec);
        ASSERT_EQ(write_to_dump(rec, sizeof rec), 1);
    }
    ASSERT_EQ(mark_dump_oke(), 1);
    EXPECT_EQ(read("bin"), std::string(1, '\xff') + std::string(10, 'a') + std::string(10, 'b'));
    EXPECT_EQ(read("bin.2"), std::string(1, '\xff') + std::string(10, 'e'));
    // This open succeeds without a close_dump before it, so mark_dump_oke has already closed the
    // written dump.
    ASSERT_EQ(open_dump(base.c_str(), "r", 0, 5), 1);
    ASSERT_EQ(check_dump(), 1);
    int n = 0;
    while (read_from_dump(rec, sizeof rec) == 1) EXPECT_EQ(rec[0], 'a' + n++);
    EXPECT_EQ(n, 5);
    close_dump();
    // an unfinished file makes the whole dump invalid
    std::string mid = read("bin.1");
    mid[0] = 0;
    write("bin.1", mid);
    ASSERT_EQ(open_dump(base.c_str(), "r", 0, 5), 1);
    EXPECT_EQ(check_dump(), 0);
}

}  // namespace
