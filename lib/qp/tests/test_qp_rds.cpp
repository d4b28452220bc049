// Result data sets: the three row forms through the stream form, spilling
// past 64 KiB into a private overflow file, the index with its searches and
// groups, states in sort order, reset and close.
#include <gtest/gtest.h>

#include <cstring>
#include <dirent.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/qp/qp_rds.h"
#ifndef QP_RDS_SERVER
#include "lib/qpd/qpd.h"
#endif
#include "lib/dbs/tests/dbs_test_rows.h"
#include "tests/support/vse_root.h"
#ifdef QP_RDS_SERVER
#include "lib/al_1/fltconv.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"

int db_initialize_driver(DbsServer *) { return 1; }
#endif

namespace {

// One installation root for the whole program: the temporary directory is
// looked up once per process.
vse_test::VseRoot *root;
class RootEnvironment : public ::testing::Environment {
public:
    void SetUp() override
    {
        // The root is made and handed to set_vse before the first test runs, since the overflow
        // files are later looked for in its tmp directory.
        root = new vse_test::VseRoot;
        set_vse(root->root().c_str());
    }
    void TearDown() override { delete root; }
};
// Registration happens during static initialisation, before the test run starts. Google Test takes
// ownership of the environment and deletes it, so nothing here frees the pointer.
const auto *env = ::testing::AddGlobalTestEnvironment(new RootEnvironment);

// Lists the names in the root's tmp directory that begin with "qp". Tests count them for the whole
// directory, so a set left open by an earlier test, or a stray file with that prefix, changes the
// result. A directory that can't be opened gives an empty list.
std::vector<std::string> overflow_files()
{
    std::vector<std::string> names;
    DIR *d = opendir(root->path("tmp").c_str());
    while (dirent *e = d ? readdir(d) : nullptr)
        if (std::strncmp(e->d_name, "qp", 2) == 0) names.push_back(e->d_name);
    if (d) closedir(d);
    return names;
}

// Rows of a long, a 12-byte text (reduced: stored without trailing blanks)
// and a short.
const RdsColumn row_columns[] = {
    {.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1},
    {.type = RDS_VSTRING, .size = 12, .offset = 4, .dept = 1},
    {.type = RDS_SHORT, .size = 2, .offset = 16, .dept = 1},
};
// The columns lie without gaps: 4 bytes for the long, 12 for the text and 2 for the short, so the
// last one ends at 16 + 2 = 18.
constexpr int ROW = 18;

// Builds a row as the set expects it: numbers high byte first, text padded by the blanks the
// string starts with. For n = 7 the first four bytes are 0, 0, 0, 7. The text may have at most 12
// bytes, as a longer one would run into the short at offset 16.
std::string make_row(int32_t n, const char *text, int16_t s)
{
    std::string r(ROW, ' ');
    for (int i = 0; i < 4; ++i) r[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(n) >> (24 - 8 * i)) & 0xff);
    std::memcpy(&r[4], text, std::strlen(text));
    r[16] = static_cast<char>(s >> 8);
    r[17] = static_cast<char>(s);
    return r;
}
const unsigned char *bytes(const std::string &s) { return reinterpret_cast<const unsigned char *>(s.data()); }

// Restarts the sequential read and collects rows until rds_get_seq returns something other than 0.
// The end of the set (1) and an error (-1) both stop the loop, so callers check the number of rows
// or compare the contents. The set's former read position is lost.
std::vector<std::string> read_all(Rds *rds)
{
    std::vector<std::string> rows;
    rds_start_get_seq(rds);
    std::string row(rds->row_size, '\0');
    while (rds_get_seq(rds, reinterpret_cast<unsigned char *>(row.data())) == 0) rows.push_back(row);
    return rows;
}

// Writes the set to a growing byte array and returns the bytes. The flush comes before the array
// is asked for its start and length, and the bytes are copied out before the stream is closed. A
// filled set gives a four-byte data length, a four-byte row count and then the stored rows.
std::string stream_form(Rds *rds)
{
    Stream *s = sopenVariableByteArray("w+", 0, 0);
    rds_write_to_sp(rds, s);
    sflush(s);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(s, &start, &length);
    std::string out(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(s);
    return out;
}

// The form is taken by value, so the stream reads from a private copy that lives until after
// sclose. The result of rds_read_from_sp is passed on, which lets tests expect a refusal.
int load(Rds *rds, std::string form)
{
    Stream *s = sopenFixedByteArray(form.data(), static_cast<int>(form.size()), "r");
    int rc = rds_read_from_sp(rds, s);
    sclose(s);
    return rc;
}

// Pairs the flags of a set with the put function that suits it: indexed sets are filled through
// rds_put_order, which finds the place by the key, the others by appending.
struct FormCase {
    const char *what;
    int flags;
    int (*put)(Rds *, const unsigned char *);
};
const FormCase forms[] = {
    {"reduced", RDS_REDUCED, rds_put_seq},
    {"sequential", RDS_SEQUENTIAL, rds_put_seq},
    {"indexed in order", RDS_INDEXED | RDS_SEQUENTIAL, rds_put_order},
    {"with states", RDS_STATES | RDS_INDEXED | RDS_SEQUENTIAL, rds_put_order},
};

TEST(Rds, EveryRowFormRoundTripsThroughTheStreamForm)
{
    // Key lists name columns counted from 1 and end with 0, so this one sorts by the first column.
    // RdsGroupEntry, used further down, counts its columns from 0.
    static const int16_t by_number[] = {1, 0};
    for (const FormCase &f : forms) {
        Rds *a = rds_open(ROW * 2, ROW, 3, row_columns, 0, f.flags);
        Rds *b = rds_open(ROW * 2, ROW, 3, row_columns, 0, f.flags);
        ASSERT_TRUE(a && b) << f.what;
        rds_set_order(a, by_number);
        std::vector<std::string> want;
        for (int i = 0; i < 50; ++i) {
            // Indexed sets get the numbers 49 down to 0, so a set that merely appended would
            // return 49 first and fail the check on the first row.
            int n = f.flags & RDS_INDEXED ? 49 - i : i;   // ordered sets sort them back
            // The text changes around each third row and the short after ten rows. That leaves
            // many neighbours with equal columns, which is what the reduced form leaves out and
            // has to restore when it is read.
            std::string row = make_row(n, i % 3 ? "same text" : "other", static_cast<int16_t>(i / 10));
            ASSERT_EQ(f.put(a, bytes(row)), 0) << f.what;
        }
        want = read_all(a);
        ASSERT_EQ(want.size(), 50u) << f.what;
        if (f.flags & RDS_INDEXED) {
            EXPECT_EQ(want[0].substr(0, 4), std::string("\0\0\0\0", 4)) << f.what;
        }
        // The second set is never given an order of its own, so equal rows in equal sequence show
        // that the stream carries the sorted order.
        ASSERT_EQ(load(b, stream_form(a)), 0) << f.what;
        EXPECT_EQ(read_all(b), want) << f.what;
        rds_close(a);
        rds_close(b);
    }
}

TEST(Rds, EqualRowsStoreTheFirstWholeThenSevenBytes)
{
    Rds *rds = rds_open(ROW * 2, ROW, 3, row_columns, 0, RDS_REDUCED);
    std::string row = make_row(7, "text", 3);
    ASSERT_EQ(rds_put_seq(rds, bytes(row)), 0);
    uint64_t first = rds->used;
    // A row number of 4 bytes comes first. Each column entry then has a 3-byte head, and a reduced
    // text adds a 2-byte length: 4 + 7 + 9 + 5 = 25 bytes.
    EXPECT_EQ(first, 4u + (3 + 4) + (3 + 2 + 4) + (3 + 2)) << "the text goes without its trailing blanks";
    for (int i = 0; i < 9; ++i) ASSERT_EQ(rds_put_seq(rds, bytes(row)), 0);
    // A repeated row costs its 4-byte number and one 3-byte entry, so nine of them add 63. With
    // the first row that makes 88, the 0x58 in the stream's length field below.
    EXPECT_EQ(rds->used, first + 9 * 7);
    // Row 1 whole (the last entry marked 0x10), then rows 2.. as column 1
    // with state 0x30 and no value; the stream form counts them all.
    std::string want("\0\0\0\x58\0\0\0\x0a"
                     "\0\0\0\1" "\0\1\1\0\0\0\7" "\0\2\1\0\4text" "\0\3\x11\0\3", 8 + first);
    // A row in which nothing changed still carries one entry, because the mark for the last entry
    // has to stand somewhere. Columns without an entry keep the value of the row before.
    for (int r = 2; r <= 10; ++r) want += std::string("\0\0\0", 3) + static_cast<char>(r) + std::string("\0\1\x30", 3);
    EXPECT_EQ(stream_form(rds), want);
    std::vector<std::string> rows = read_all(rds);
    ASSERT_EQ(rows.size(), 10u);
    for (const std::string &r : rows) EXPECT_EQ(r, row);
    rds_close(rds);
}

TEST(Rds, PastSixtyFourKibibytesASetSpillsToItsFile)
{
    // With rows of 256 bytes, 256 of them fill exactly 65536 bytes, so the next put is the first
    // that needs the file.
    const RdsColumn one[] = {{.type = RDS_STRING, .size = 256, .offset = 0, .dept = 1}};
    Rds *rds = rds_open(256, 256, 1, one, 0, RDS_SEQUENTIAL);
    std::string row(256, 'a');
    for (int i = 0; i < 256; ++i) {
        row[0] = static_cast<char>(i);
        ASSERT_EQ(rds_put_seq(rds, bytes(row)), 0);
    }
    EXPECT_EQ(rds->used, 65536u);
    EXPECT_EQ(rds->overflow_stream, nullptr) << "exactly 64 KiB stays in memory";
    // The 64 KiB are held in 16 pages, which makes 4096 bytes a page. The count takes no set as
    // argument and covers the process, so it is right here only if the earlier tests closed their
    // sets.
    EXPECT_EQ(rds_pages_in_use(), 16);
    for (int i = 256; i < 1000; ++i) {
        row[0] = static_cast<char>(i);
        row[1] = static_cast<char>(i >> 8);
        ASSERT_EQ(rds_put_seq(rds, bytes(row)), 0);
    }
    ASSERT_NE(rds->overflow_path, nullptr);
    struct stat st;
    ASSERT_EQ(stat(rds->overflow_path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::string(rds->overflow_path).find(root->path("tmp") + "/qp"), 0u);
    std::vector<std::string> rows = read_all(rds);
    ASSERT_EQ(rows.size(), 1000u);
    // Row 999 lies far beyond the 256 rows held in memory, so it comes from the file. Its number
    // is 0x3E7: 0xE7 was put in the first byte and 3 in the second.
    EXPECT_EQ(static_cast<unsigned char>(rows[999][0]), 999 & 0xff);
    EXPECT_EQ(static_cast<unsigned char>(rows[999][1]), 999 >> 8);

    // The stream form carries the spilled part too.
    Rds *copy = rds_open(256, 256, 1, one, 0, RDS_SEQUENTIAL);
    ASSERT_EQ(load(copy, stream_form(rds)), 0);
    EXPECT_EQ(read_all(copy), rows);
    // Both sets are spilled at this point and each has a file of its own.
    EXPECT_EQ(overflow_files().size(), 2u);

    // The reset has to remove the file of a set that stays open. That is why the count of zero is
    // checked after the copy is closed but before this set is.
    rds_reset(rds, 0);
    EXPECT_EQ(rds->tot_entry, 0);
    rds_close(copy);
    EXPECT_EQ(overflow_files().size(), 0u) << "reset and close remove the files";
    rds_close(rds);
    EXPECT_EQ(rds_pages_in_use(), 0);
}

// Rows built in their place in the set are the rows rds_put_seq stores: in
// one page, across page ends and past 64 KiB (where no place is handed out),
// and again after the set is refilled from its start.
TEST(Rds, RowsBuiltInTheirPlaceAreTheRowsPutSequentially)
{
    Rds *put = rds_open(ROW, ROW, 3, row_columns, 0, RDS_SEQUENTIAL);
    Rds *built = rds_open(ROW, ROW, 3, row_columns, 0, RDS_SEQUENTIAL);
    int in_place = 0;
    // Puts the same n rows into both sets, by copy into one and in place into the other, after
    // restarting both. ASSERT_EQ leaves just the lambda when it fails, and needs the lambda to
    // return void.
    auto fill = [&](int n, int first) {
        rds_start_put(put);
        rds_start_put(built);
        for (int i = 0; i < n; ++i) {
            std::string row = make_row(first + i, i % 3 ? "text" : "", static_cast<int16_t>(-i));
            ASSERT_EQ(rds_put_seq(put, bytes(row)), 0);
            if (unsigned char *room = rds_put_seq_room(built)) {
                // The place is handed out zeroed. This matters in the second fill, where the pages
                // still held rows of the first one and old bytes could otherwise show through.
                EXPECT_EQ(std::string(reinterpret_cast<char *>(room), ROW), std::string(ROW, '\0'));
                std::memcpy(room, row.data(), ROW);
                // The row is complete before it is handed over; room and done calls come in pairs,
                // with no other put between them.
                ASSERT_EQ(rds_put_seq_room_done(built), 0);
                ++in_place;
            } else {
                ASSERT_EQ(rds_put_seq(built, bytes(row)), 0);
            }
        }
    };
    fill(5000, 1);
    // At most 3640 whole rows of 18 bytes fit in 65536 bytes, and those that cross the end of a
    // 4096-byte page are copied too. The count therefore lies above 3000 and well below 5000.
    EXPECT_GT(in_place, 3000);
    EXPECT_LT(in_place, 5000) << "rows across a page end and past 64 KiB are put by copy";
    EXPECT_EQ(built->tot_entry, 5000);
    EXPECT_EQ(built->used, put->used);
    EXPECT_EQ(read_all(built), read_all(put));
    EXPECT_EQ(stream_form(built), stream_form(put));
    // Refilling with 10 rows after 5000 checks that a restart also leaves the spilled state, as
    // room must be handed out again from the first page.
    fill(10, 100);
    EXPECT_EQ(read_all(built), read_all(put));
    rds_close(put);
    rds_close(built);

    // Sets whose stored row is not the caller's row hand out no place.
    for (int flags : {int(RDS_REDUCED), RDS_INDEXED | RDS_SEQUENTIAL, RDS_STATES | RDS_SEQUENTIAL}) {
        Rds *rds = rds_open(ROW * 2, ROW, 3, row_columns, 0, flags);
        EXPECT_EQ(rds_put_seq_room(rds), nullptr) << flags;
        rds_close(rds);
    }
    EXPECT_EQ(rds_put_seq_room(nullptr), nullptr);
    EXPECT_EQ(rds_pages_in_use(), 0);
}

TEST(Rds, OneByteMoreThanSixtyFourKibibytesMakesTheFile)
{
    const RdsColumn one[] = {{.type = RDS_BYTE, .size = 1, .offset = 0, .dept = 1}};
    Rds *rds = rds_open(1, 1, 1, one, 0, RDS_SEQUENTIAL);
    unsigned char b = 0;
    // The byte value wraps after 255, and 65536 is 256 times 256, so b is 0 again when the loop
    // ends. The next put, the one that spills, therefore stores a 0.
    for (int i = 0; i < 65536; ++i, ++b) ASSERT_EQ(rds_put_seq(rds, &b), 0);
    EXPECT_EQ(rds->used, 65536u);
    EXPECT_EQ(rds->overflow_path, nullptr);
    EXPECT_EQ(rds_pages_in_use(), 16);
    ASSERT_EQ(rds_put_seq(rds, &b), 0);
    ASSERT_NE(rds->overflow_path, nullptr);
    struct stat st;
    ASSERT_EQ(stat(rds->overflow_path, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    char prefix[64];
    // The name holds the process number padded to six digits, so process 123 gives "/qp000123.",
    // followed by a counter.
    std::snprintf(prefix, sizeof prefix, "/qp%06d.", static_cast<int>(getpid()));
    EXPECT_NE(std::string(rds->overflow_path).find(prefix), std::string::npos) << rds->overflow_path;
    // The path is copied because it is still needed after rds_close, when the set can no longer be
    // asked for it.
    std::string path = rds->overflow_path;
    rds_start_get_seq(rds);
    // Starts as 1 so that a read that reports success without storing anything fails the
    // comparison with 0.
    unsigned char got = 1;
    ASSERT_EQ(rds_skip_seq(rds, 65536), 0);
    ASSERT_EQ(rds_get_seq(rds, &got), 0);
    EXPECT_EQ(got, 0) << "byte 65536 read back from the file";
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_size, 1) << "the file holds the one byte past the pages";
    rds_close(rds);
    EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(Rds, AnExistingFileMakesTheNextCounterBeUsed)
{
    const RdsColumn one[] = {{.type = RDS_STRING, .size = 4096, .offset = 0, .dept = 1}};
    std::string row(4096, 'z');
    // Sixteen rows of 4096 bytes fill the 64 KiB and the seventeenth goes to the file. An empty
    // result means no file was made.
    auto spill = [&](Rds *rds) {
        for (int i = 0; i < 17; ++i) rds_put_seq(rds, bytes(row));
        return std::string(rds->overflow_path ? rds->overflow_path : "");
    };
    Rds *a = rds_open(4096, 4096, 1, one, 0, RDS_SEQUENTIAL);
    std::string first = spill(a);
    ASSERT_FALSE(first.empty());
    // The part after the last dot is the counter in hexadecimal. If the first file ends in ".1a",
    // the test occupies ".1b" and the second set must take ".1c".
    unsigned counter = static_cast<unsigned>(std::stoul(first.substr(first.rfind('.') + 1), nullptr, 16));
    char next[600];
    std::snprintf(next, sizeof next, "%s%x", first.substr(0, first.rfind('.') + 1).c_str(), counter + 1);
    // The write takes a path relative to the root, so the root and the slash after it are cut off.
    root->write(std::string(next).substr(root->root().size() + 1), "somebody's");
    Rds *b = rds_open(4096, 4096, 1, one, 0, RDS_SEQUENTIAL);
    std::string second = spill(b);
    char want[600];
    std::snprintf(want, sizeof want, "%s%x", first.substr(0, first.rfind('.') + 1).c_str(), counter + 2);
    EXPECT_EQ(second, want);
    // The file in the way must keep its contents: a set may neither reuse nor truncate a name that
    // is already taken.
    EXPECT_EQ(root->read(std::string(next).substr(root->root().size() + 1)), "somebody's");
    rds_close(a);
    rds_close(b);
    // No set owns this file, so the test removes it itself. Left behind, its "qp" prefix would
    // spoil the counts in later tests.
    unlink(next);
}

TEST(Rds, GroupsWithoutGroupColumnsHoldOneRow)
{
    const RdsColumn cols[] = {{.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1},
                              {.type = RDS_LONG, .size = 4, .offset = 4, .dept = 1}};
    const RdsGroupEntry sum_count[] = {{0, RDS_FUNC_SUM_LONG}, {1, RDS_FUNC_COUNT}};
    Rds *rds = rds_open(8, 8, 2, cols, 0, RDS_INDEXED | RDS_SEQUENTIAL);
    // A null key list puts the rows into a single group. The first column adds up 5 four times to
    // 20, or 0x14, while the count goes up by one for each row whatever its own column holds, here
    // 0.
    rds_set_group(rds, nullptr, 2, sum_count);
    std::string row("\0\0\0\5\0\0\0\0", 8);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(rds_put_group(rds, bytes(row)), 0);
    std::vector<std::string> rows = read_all(rds);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0], std::string("\0\0\0\x14\0\0\0\4", 8)) << "sum 20, count 4";
    rds_close(rds);

    // A SUM of zeros alone leaves the stored row as it was.
    const RdsGroupEntry sum_only[] = {{0, RDS_FUNC_SUM_LONG}};
    rds = rds_open(8, 8, 2, cols, 0, RDS_INDEXED | RDS_SEQUENTIAL);
    rds_set_group(rds, nullptr, 1, sum_only);
    std::string zero(8, '\0');
    ASSERT_EQ(rds_put_group(rds, bytes(zero)), 0);
    uint64_t used = rds->used;
    ASSERT_EQ(rds_put_group(rds, bytes(zero)), 0);
    EXPECT_EQ(rds->used, used);
    EXPECT_EQ(read_all(rds), std::vector<std::string>{zero});
    rds_close(rds);
}

TEST(Rds, GroupColumnsSplitGroups)
{
    const RdsColumn cols[] = {{.type = RDS_SHORT, .size = 2, .offset = 0, .dept = 1},
                              {.type = RDS_LONG, .size = 4, .offset = 2, .dept = 1}};
    const int16_t by_first[] = {1, 0};
    const RdsGroupEntry max[] = {{1, RDS_FUNC_MAX}};
    Rds *rds = rds_open(6, 6, 2, cols, 0, RDS_INDEXED | RDS_SEQUENTIAL);
    rds_set_group(rds, by_first, 1, max);
    // Group 2 gets 7 and then 9 (written as octal 11), group 1 gets 3 and then 1, so a new maximum
    // once replaces the stored value and once does not. The groups come back in key order although
    // rds_set_order is not called.
    const char *puts[] = {"\0\2\0\0\0\7", "\0\1\0\0\0\3", "\0\2\0\0\0\11", "\0\1\0\0\0\1"};
    for (const char *p : puts) ASSERT_EQ(rds_put_group(rds, reinterpret_cast<const unsigned char *>(p)), 0);
    std::vector<std::string> want = {std::string("\0\1\0\0\0\3", 6), std::string("\0\2\0\0\0\11", 6)};
    EXPECT_EQ(read_all(rds), want);
    rds_close(rds);
}

TEST(Rds, StatesSortNullLastAndUnreferencedBeforeCleared)
{
    const RdsColumn cols[] = {{.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1}};
    const int16_t order[] = {1, 0};
    Rds *rds = rds_open(4, 4, 1, cols, 0, RDS_STATES | RDS_INDEXED | RDS_SEQUENTIAL);
    rds_set_order(rds, order);
    struct { const char *v; uint8_t state; } puts[] = {
        {"\0\0\0\2", RDSCOL_NULL}, {"\0\0\0\5", RDSCOL_VALUE}, {"\0\0\0\1", RDSCOL_CLEAR},
        {"\0\0\0\3", RDSCOL_UNREF}, {"\0\0\0\4", RDSCOL_NULL}, {"\0\0\0\1", RDSCOL_VALUE},
    };
    for (auto &p : puts) {
        // The state of a value travels in the set's column description and not in the row bytes,
        // so it has to be set before each put. Reading overwrites the same field with the state of
        // the row just read.
        rds->columns[0].state = p.state;
        ASSERT_EQ(rds_put_order(rds, reinterpret_cast<const unsigned char *>(p.v)), 0);
    }
    std::vector<uint8_t> states;
    rds_start_get_seq(rds);
    unsigned char row[4];
    while (rds_get_seq(rds, row) == 0) states.push_back(rds->columns[0].state);
    // The state is weighed before the value: the cleared 1 comes after the real 5.
    std::vector<uint8_t> want = {RDSCOL_VALUE, RDSCOL_VALUE, RDSCOL_UNREF, RDSCOL_CLEAR, RDSCOL_NULL, RDSCOL_NULL};
    EXPECT_EQ(states, want);

    // Two NULLs are equal: a unique put of a third one stores nothing.
    rds->columns[0].state = RDSCOL_NULL;
    // The value bytes 9 match no stored row, so the refusal shows that they don't count for a
    // NULL. A duplicate is no error: the call returns 0 and the number of rows stays.
    ASSERT_EQ(rds_put_unique(rds, reinterpret_cast<const unsigned char *>("\0\0\0\x9")), 0);
    EXPECT_EQ(rds->tot_entry, 6);
    rds_close(rds);
}

TEST(Rds, IndexedSetsInsertDeleteAndNeverReuseARowSlot)
{
    const RdsColumn cols[] = {{.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1}};
    Rds *rds = rds_open(4, 4, 1, cols, 0, RDS_INDEXED | RDS_SEQUENTIAL);
    // A put at position tot_entry appends. Positions beyond that are refused, as shown below with
    // 9 in a set of three rows.
    for (const char *v : {"\0\0\0\1", "\0\0\0\2", "\0\0\0\3"})
        ASSERT_EQ(rds_put_idx(rds, reinterpret_cast<const unsigned char *>(v), rds->tot_entry, 0), 0);
    ASSERT_EQ(rds_del_idx(rds, 0), 0);
    // The rows were written in the order 1, 2, 3, 4 but must be read as 4, 2, 3, so reading has to
    // follow the index and not the order of storage.
    ASSERT_EQ(rds_put_first(rds, reinterpret_cast<const unsigned char *>("\0\0\0\4")), 0);
    std::vector<std::string> want = {std::string("\0\0\0\4", 4), std::string("\0\0\0\2", 4), std::string("\0\0\0\3", 4)};
    EXPECT_EQ(read_all(rds), want);
    EXPECT_EQ(rds_put_idx(rds, reinterpret_cast<const unsigned char *>("\0\0\0\5"), 9, 0), -1) << "past the end";
    // The stream form lists the rows in their logical order.
    Rds *copy = rds_open(4, 4, 1, cols, 0, RDS_INDEXED | RDS_SEQUENTIAL);
    ASSERT_EQ(load(copy, stream_form(rds)), 0);
    EXPECT_EQ(read_all(copy), want);
    rds_close(copy);
    rds_close(rds);
}

TEST(Rds, LimitsAndEdges)
{
    const RdsColumn cols[] = {{.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1}};
    EXPECT_EQ(rds_open(30961, 4, 1, cols, 0, RDS_SEQUENTIAL), nullptr);

    Rds *rds = rds_open(4, 4, 1, cols, 0, RDS_SEQUENTIAL | RDS_CONST);
    // No row count follows the zero length, so a reader of the form must not expect one for an
    // empty set.
    EXPECT_EQ(stream_form(rds), std::string(4, '\0')) << "an empty set is four zero bytes";
    for (int i = 0; i < 4; ++i) rds_put_seq(rds, reinterpret_cast<const unsigned char *>("abcd"));
    EXPECT_EQ(rds_full(rds, 0), 0);
    rds_put_seq(rds, reinterpret_cast<const unsigned char *>("abcd"));
    EXPECT_EQ(rds_full(rds, 0), 1) << "five rows are a batch by default";

    rds_start_get_seq(rds);
    EXPECT_EQ(rds_skip_seq(rds, 3), 0);
    // After three of the five rows, another three would end at 6, which is past the end.
    EXPECT_EQ(rds_skip_seq(rds, 3), -1);
    EXPECT_EQ(rds->cur, 3) << "a refused skip does not move";
    EXPECT_EQ(rds_skip_seq(rds, -1), -1);

    // The second argument decides about constant sets: 0 respects RDS_CONST and 1 empties the set
    // all the same. rds_reset_all has no such argument and keeps the rows.
    rds_reset(rds, 0);
    EXPECT_EQ(rds->tot_entry, 5) << "a constant set keeps its rows";
    rds_reset_all(rds);
    EXPECT_EQ(rds->tot_entry, 5);
    rds_reset(rds, 1);
    EXPECT_EQ(rds->tot_entry, 0);

    // A stream block that is not whole rows is refused, and the set stays empty.
    std::string bad = std::string("\0\0\0\6\0\0\0\1", 8) + "abcdef";
    // The block claims 6 bytes for one row, but a row of this set has 4.
    EXPECT_EQ(load(rds, bad), -1);
    EXPECT_EQ(rds->tot_entry, 0);
    rds_close(rds);
}

TEST(Rds, ValueSetsAndTheMemoryBlockForm)
{
    Rds *set = rds_open_set(4, 34, 0);
    ASSERT_NE(set, nullptr);
    EXPECT_EQ(set->columns[0].type, RDS_LONG);
    // Value sets are constant and indexed from the start, so their rows outlive an unforced reset
    // and can be searched.
    EXPECT_EQ(set->flags & (RDS_SEQUENTIAL | RDS_CONST | RDS_INDEXED), RDS_SEQUENTIAL | RDS_CONST | RDS_INDEXED);
    for (const char *v : {"\0\0\0\3", "\0\0\0\1", "\0\0\0\3", "\0\0\0\2"})
        rds_put_unique(set, reinterpret_cast<const unsigned char *>(v));
    EXPECT_EQ(set->tot_entry, 3);
    int32_t pos = -1;
    // Of the values 3, 1, 3, 2 the second 3 is dropped and the rest are sorted to 1, 2, 3. The
    // search returns 1 for a hit and sets the position, counted from 0, so the value 2 is at 1.
    EXPECT_EQ(rds_srch(set, reinterpret_cast<const unsigned char *>("\0\0\0\2"), &pos, nullptr, nullptr), 1);
    EXPECT_EQ(pos, 1);
    EXPECT_EQ(rds_open_set(4, 40, 0), nullptr);
    // A read past the stored bytes is a storage error of the query.
    rds_errno = 0;
    unsigned char past[4];
    EXPECT_EQ(rds_get_idx(set, past, 7), -1);
    EXPECT_NE(rds_errno, 0);

    std::string form = stream_form(set);
    Stream *s = sopenFixedByteArray(form.data(), static_cast<int>(form.size()), "r");
    // The rows go from the stream into one memory block first and into a set later, so the stream
    // can be closed before the set exists.
    unsigned char *block = rds_read_from_sp_into_mem(s, 0, 0);
    sclose(s);
    ASSERT_NE(block, nullptr);
    Rds *copy = rds_open_set(4, 34, 2);
    ASSERT_EQ(rds_read_from_mem(copy, block), 0);
    EXPECT_EQ(read_all(copy), read_all(set));
    EXPECT_EQ(long_from_rds(copy, reinterpret_cast<const unsigned char *>("\xFF\xFF\xFF\xFE")), -2);
    rds_close(copy);
    rds_close(set);
}

TEST(Rds, ColumnValuesAndConversions)
{
    const RdsColumn shorts = {.type = RDS_SHORT, .size = 2, .offset = 0, .dept = 2};
    const RdsColumn longs = {.type = RDS_LONG, .size = 4, .offset = 0, .dept = 2};
    // Two shorts, 0xFFFE for -2 and 7, become two longs. The target needs 8 bytes because both
    // elements double in size.
    unsigned char src[4] = {0xFF, 0xFE, 0x00, 0x07}, dst[8] = {};
    ASSERT_EQ(rdscol_to_rdscol(src, &shorts, dst, &longs), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dst), 8), std::string("\xFF\xFF\xFF\xFE\0\0\0\7", 8))
        << "sign-extended element by element";
    const RdsColumn text = {.type = RDS_STRING, .size = 4, .offset = 0, .dept = 1};
    EXPECT_EQ(rdscol_to_rdscol(src, &text, dst, &longs), -1) << "no conversion from text";

    const RdsColumn one_long = {.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1};
    unsigned char v[4];
    ASSERT_EQ(double_to_rdscol(&one_long, v, -2.9), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(v), 4), std::string("\xFF\xFF\xFF\xFE", 4)) << "toward zero";
    // The largest value of a four-byte long is 2147483647, so this is refused and not cut to fit.
    EXPECT_EQ(double_to_rdscol(&one_long, v, 1e12), -1) << "out of range is refused";

    unsigned char filled[4] = {1, 2, 3, 4};
    rds_fill_unref(&text, filled, '*');
    EXPECT_EQ(std::string(reinterpret_cast<char *>(filled), 4), "****");

    struct { int in, want; } dbv[] = {{0, 0}, {3, 4}, {4, 6}, {7, 3}, {10, 10}, {11, 0}};
    for (auto &c : dbv) EXPECT_EQ(map_dbv_func_to_rds(c.in), c.want) << c.in;
    // The second argument picks the variant: function 192 is a sum of doubles for type 5 and of
    // longs for type 3. Numbers without a counterpart map to 0 in the neighbouring functions and
    // to a fixed text in rds_group_func, never to a null pointer.
    EXPECT_EQ(map_out_func_to_rds(192, 5), RDS_FUNC_SUM_DBL);
    EXPECT_EQ(map_out_func_to_rds(192, 3), RDS_FUNC_SUM_LONG);
    EXPECT_EQ(map_out_func_to_rds(320, 3), RDS_FUNC_COUNT);
    EXPECT_EQ(rdstype_to_qptype(RDS_VSTRING), 33);
    EXPECT_EQ(rdstype_to_qptype(9), 0);
    EXPECT_STREQ(rds_group_func(4), "SUM(long)");
    EXPECT_STREQ(rds_group_func(12), "Unknown RDS function");
}

TEST(Rds, ASetNeverPassesTheStreamFormsCount)
{
    // Stored bytes up to just below 2^32 are faked; the file part stays
    // sparse. The write that would pass the 32-bit count fails as a failed
    // write does (304) and the set keeps what it had.
    Rds *rds = rds_open(ROW * 2, ROW, 3, row_columns, 0, RDS_REDUCED);
    std::string row = make_row(1, "x", 1);
    ASSERT_EQ(rds_put_seq(rds, bytes(row)), 0);
    // Size and write position are moved together, since the next put continues from them. An equal
    // row takes 7 bytes, so two more bring 0xFFFFFFF0 to 0xFFFFFFFE, and a third would pass
    // 0xFFFFFFFF. The rows are not read back, as the bytes between were never written.
    rds->used = rds->byte_pos = 0xFFFFFFF0u;
    ASSERT_EQ(rds_put_seq(rds, bytes(row)), 0);
    ASSERT_EQ(rds_put_seq(rds, bytes(row)), 0);
    EXPECT_EQ(rds->used, 0xFFFFFFFEu);
    rds_errno = 0;
    EXPECT_EQ(rds_put_seq(rds, bytes(row)), -1);
    EXPECT_EQ(rds_errno, 304);
    EXPECT_EQ(rds->used, 0xFFFFFFFEu);
    // One real row and the two after the jump; the refused one must not be counted.
    EXPECT_EQ(rds->tot_entry, 3);
    rds_close(rds);
    EXPECT_EQ(overflow_files().size(), 0u);
}

// Reduced rows from a client: every entry is checked against the set
// before it is applied.
TEST(Rds, RowsThatDoNotFitTheSetAreRefusedWhileExpanding)
{
    struct Case { const char *what; std::string data; };
    // A complete row of 23 bytes: number 1, the long 7, the text "ab" with its length, and the
    // short 3 marked as the last entry. It stands in front of the case whose second row is cut
    // short.
    const std::string good = std::string("\0\0\0\1" "\0\1\1\0\0\0\7" "\0\2\1\0\2ab" "\0\3\x11\0\3", 23);
    const Case cases[] = {
        {"column 4 of 3", std::string("\0\0\0\1" "\0\4\x11\0\0\0\7", 10)},
        {"column 0", std::string("\0\0\0\1" "\0\0\x11\0\0\0\7", 10)},
        {"text of 13 in a column of 12", std::string("\0\0\0\1" "\0\2\x11\0\x0d", 9) + std::string(13, 'a')},
        {"text past the stored bytes", std::string("\0\0\0\1" "\0\2\x11\0\x0a", 9) + "abc"},
        {"value past the stored bytes", std::string("\0\0\0\1" "\0\1\x11\0\0", 9)},
        {"no last entry", std::string("\0\0\0\1" "\0\1\1\0\0\0\7", 11)},
        {"second row past the end", good + std::string("\0\0\0\2" "\0\3", 6) + std::string(2, '\0')},
    };
    for (const Case &c : cases) {
        Rds *rds = rds_open(ROW * 2, ROW, 3, row_columns, 0, RDS_REDUCED);
        // Two rows are announced when the data starts with the good row and goes on after it,
        // otherwise one.
        int rows = c.data.size() > good.size() && c.data.compare(0, good.size(), good) == 0 ? 2 : 1;
        std::string form(8, '\0');
        // One byte is enough for the length because the cases are all far shorter than 256 bytes.
        form[3] = static_cast<char>(c.data.size());
        form[7] = static_cast<char>(rows);
        // Loading succeeds even with bad entries: it does not expand the rows, so the refusal has
        // to come from reading them.
        ASSERT_EQ(load(rds, form + c.data), 0) << c.what;
        rds_start_get_seq(rds);
        unsigned char out[ROW];
        // The intact first row must still be delivered, which ties the refusal below to the second
        // one.
        if (rows == 2) ASSERT_EQ(rds_get_seq(rds, out), 0) << c.what;
        rds_errno = 0;
        EXPECT_EQ(rds_get_seq(rds, out), -1) << c.what;
        EXPECT_EQ(rds_errno, RDS_BAD_ROW) << c.what;
        rds_close(rds);
    }
}

TEST(Rds, ChangedBytesOfAClientSetNeverReadOutsideTheSet)
{
    Rds *good = rds_open(ROW * 2, ROW, 3, row_columns, 0, RDS_REDUCED);
    for (int i = 0; i < 40; ++i) {
        std::string row = make_row(i / 3, i % 4 ? "text" : "longer text", static_cast<int16_t>(i % 5));
        ASSERT_EQ(rds_put_seq(good, bytes(row)), 0);
    }
    const std::string form = stream_form(good);
    rds_close(good);
    // A fixed seed makes each run change the same bytes, so a failing round number can be
    // reproduced.
    std::mt19937 rng(23);
    for (int round = 0; round < 3000; ++round) {
        std::string bad = form;
        // One to four bytes are changed, and just behind the 8-byte head. Length and row count
        // stay true, which is why loading must succeed and no more than 40 rows may come out.
        for (int k = 1 + static_cast<int>(rng() % 4); k > 0; --k)
            bad[8 + rng() % (bad.size() - 8)] = static_cast<char>(rng());
        Rds *rds = rds_open(ROW * 2, ROW, 3, row_columns, 0, RDS_REDUCED);
        ASSERT_EQ(load(rds, bad), 0);
        rds_start_get_seq(rds);
        rds_errno = 0;
        unsigned char out[ROW];
        int rc, rows = 0;
        while ((rc = rds_get_seq(rds, out)) == 0) ++rows;
        // A change may hit nothing but a value and leave a readable set, so the normal end (1) is
        // as good as a refused row. Any other result or error number fails.
        EXPECT_TRUE(rc == 1 || (rc == -1 && rds_errno == RDS_BAD_ROW)) << round;
        EXPECT_LE(rows, 40);
        rds_close(rds);
    }
}

TEST(Rds, OverflowFilesGoWhenTheProcessEnds)
{
    const RdsColumn one[] = {{.type = RDS_STRING, .size = 4096, .offset = 0, .dept = 1}};
    std::string row(4096, 'e');
    auto spill = [&]() {
        Rds *rds = rds_open(4096, 4096, 1, one, 0, RDS_SEQUENTIAL);
        for (int i = 0; i < 17; ++i) rds_put_seq(rds, bytes(row));
        return rds;
    };
    // The parent spills before the fork, so the child inherits this open set too. Its clean-up at
    // exit must remove its own file and leave this one.
    Rds *mine = spill();
    ASSERT_NE(mine->overflow_path, nullptr);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // The child has its own memory, so the name of its file goes back through the pipe.
        Rds *theirs = spill();
        std::string path = theirs->overflow_path ? theirs->overflow_path : "";
        (void)!write(fds[1], path.data(), path.size());
        // std::exit runs the exit handlers, which _exit would skip.
        std::exit(0);   // the set is still open
    }
    // The parent closes its writing end before it reads. Otherwise a child that ended without
    // writing would leave the read waiting for ever instead of giving it the end of file.
    close(fds[1]);
    // Zeroed and read with one byte to spare, so the path is terminated, and it stays empty if
    // nothing arrives.
    char path[600] = {};
    (void)!read(fds[0], path, sizeof path - 1);
    close(fds[0]);
    int status = 0;
    // The file is looked for only after the child has ended, as it may exist until then.
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_NE(path[0], '\0');
    EXPECT_NE(access(path, F_OK), 0) << "the child's file is gone";
    EXPECT_EQ(access(mine->overflow_path, F_OK), 0) << "the parent's file stays";
    rds_close(mine);
}

TEST(Rds, DumpingAReducedSetKeepsItsReadPosition)
{
    Rds *rds = rds_open(ROW * 2, ROW, 3, row_columns, 0, RDS_REDUCED);
    std::vector<std::string> want;
    for (int i = 0; i < 6; ++i) {
        want.push_back(make_row(i / 2, i % 3 ? "same" : "other", 1));
        ASSERT_EQ(rds_put_seq(rds, bytes(want.back())), 0);
    }
    rds_start_get_seq(rds);
    std::string row(ROW, '\0');
    // Points into the row string, so each read can be compared as a string. The string must keep
    // its size, or the pointer would go stale.
    auto *out = reinterpret_cast<unsigned char *>(row.data());
    ASSERT_EQ(rds_get_seq(rds, out), 0);
    ASSERT_EQ(rds_get_seq(rds, out), 0);
    testing::internal::CaptureStderr();
    // A reduced row is expanded on top of the one before it, and the dump itself runs through the
    // whole set. It must restore both the position and the current row values for the reads below.
    dump_rds_info(rds);
    std::string dump = testing::internal::GetCapturedStderr();
#ifndef QP_RDS_SERVER
    // The client's query trace is its standard error; the driver's goes to
    // the driver log.
    EXPECT_NE(dump.find("[ 1] type   7 dept   1 size  12 offset   4\n"), std::string::npos) << dump;
    // The expanded rows are numbered from 0 and the reduced ones from 1, so row 4 here is row 5
    // below. In the reduced form "1:2" gives a column and its value, a text also has its length,
    // and "1:-" is a row equal to the one before.
    EXPECT_NE(dump.find("   4: 2 'same        ' 1 \n"), std::string::npos) << "the expanded form: " << dump;
    EXPECT_NE(dump.find("[4] 2:5:other\n[5] 1:2 2:4:same\n[6] 1:-\n"), std::string::npos) << "the reduced form: " << dump;
    EXPECT_NE(dump.find("End of RDS\n"), std::string::npos);
#endif
    for (size_t i = 2; i < want.size(); ++i) {
        ASSERT_EQ(rds_get_seq(rds, out), 0);
        EXPECT_EQ(row, want[i]) << i;
    }
    EXPECT_EQ(rds_get_seq(rds, out), 1);
    rds_close(rds);
}

TEST(Rds, TextsCompareWithoutTheirTrailingBlanks)
{
    const RdsColumn cols[] = {{.type = RDS_STRING, .size = 5, .offset = 0, .dept = 1}};
    Rds *rds = rds_open(5, 5, 1, cols, 0, RDS_SEQUENTIAL);
    // Zero bytes at the end count as blanks, but blanks before another character count: "AB  a" is
    // greater than "AB". A shorter text compares as if padded, so "A" comes before "AB".
    struct { const char *a, *b; int want; } cases[] = {
        {"AB   ", "AB   ", 0}, {"AB\0\0\0", "AB   ", 0}, {"AB  a", "AB   ", 1}, {"A    ", "AB   ", -1},
    };
    for (auto &c : cases) {
        EXPECT_EQ(rds_compare(rds, reinterpret_cast<const unsigned char *>(c.a), reinterpret_cast<const unsigned char *>(c.b),
                              nullptr, nullptr, nullptr), c.want) << c.a << " vs " << c.b;
    }
    rds_close(rds);
}

#ifdef QP_RDS_SERVER
TEST(RdsServer, FloatsAreKeptInTheClientsFormat)
{
    DbsServer server{};
    server.client_float_format = 3;
    // The float format is taken through the global server pointer. The old one is restored at the
    // end, because this server is a local variable.
    DbsServer *saved = dbs_server;
    dbs_server = &server;
    const RdsColumn cols[] = {{.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1},
                              {.type = RDS_DOUBLE, .size = 8, .offset = 4, .dept = 1}};
    Rds *rds = rds_open(40, 12, 2, cols, 0, RDS_SEQUENTIAL);
    // Called before the first put. It lists the columns that need conversion, counted from 0 and
    // ended by -1; the long is not among them.
    ASSERT_EQ(rds_check_convert_flt(rds), 0);
    ASSERT_NE(rds->float_cols, nullptr);
    EXPECT_EQ(rds->float_cols[0], 1);
    EXPECT_EQ(rds->float_cols[1], -1);
    unsigned char row[12] = {0, 0, 0, 9};
    double v = 1.5;
    std::memcpy(row + 4, &v, 8);
    unsigned char given[12];
    std::memcpy(given, row, 12);
    ASSERT_EQ(rds_put_seq(rds, row), 0);
    EXPECT_EQ(std::memcmp(row, given, 12), 0) << "the caller's row is left alone";
    // Skips the stream's length and row count, 4 bytes each. The comparison then also skips the
    // long, which leaves the 8 bytes of the double as stored.
    std::string stored = stream_form(rds).substr(8);
    unsigned char want[8];
    std::memcpy(want, &v, 8);
    // The expected bytes are converted from format 2, the driver's own, to format 3, the one set
    // for the client.
    al_convert_double(want, 2, 3);
    EXPECT_EQ(stored.substr(4), std::string(reinterpret_cast<char *>(want), 8));
    unsigned char back[12] = {};
    rds_start_get_seq(rds);
    ASSERT_EQ(rds_get_seq(rds, back), 0);
    EXPECT_EQ(std::memcmp(back, given, 12), 0) << "read back in the driver's format";
    rds_close(rds);
    dbs_server = saved;
}

TEST(RdsServer, DriverColumnsMapToSetColumns)
{
    struct Case { uint8_t type; uint16_t size, flags; int forced; int want_type, want_size, rc; };
    // A single text of 9 bytes becomes RDS_VSTRING while one of 8 stays RDS_STRING, and so do
    // arrays and raw columns of any length shown. A forced type replaces the column's own: 5 makes
    // a double out of a short, 4 is refused. Columns without DBS_C_BASE are refused as well.
    const Case cases[] = {
        {DBS_T_BYTE, 1, DBS_C_BASE, 0, RDS_BYTE, 1, 0},      {DBS_T_SEQ, 1, DBS_C_BASE, 0, RDS_BYTE, 1, 0},
        {DBS_T_SHORT, 2, DBS_C_BASE, 0, RDS_SHORT, 2, 0},    {DBS_T_DATE, 4, DBS_C_BASE, 0, RDS_LONG, 4, 0},
        {DBS_T_FLOAT, 4, DBS_C_BASE, 0, RDS_FLOAT, 4, 0},    {DBS_T_DOUBLE, 8, DBS_C_BASE, 0, RDS_DOUBLE, 8, 0},
        {DBS_T_STRING, 9, DBS_C_BASE, 0, RDS_VSTRING, 9, 0}, {DBS_T_STRING, 8, DBS_C_BASE, 0, RDS_STRING, 8, 0},
        {DBS_T_ZSTRING, 20, DBS_C_BASE | DBS_C_ARRAY, 0, RDS_STRING, 20, 0},
        {DBS_T_RAW, 30, DBS_C_BASE, 0, RDS_STRING, 30, 0},   {DBS_T_SHORT, 2, DBS_C_BASE, 5, RDS_DOUBLE, 8, 0},
        {DBS_T_ROWID, 8, DBS_C_BASE, 0, 0, 0, -1},           {DBS_T_LONG, 4, 0, 0, 0, 0, -1},
        {DBS_T_LONG, 4, DBS_C_BASE, 4, 0, 0, -1},
    };
    for (const Case &c : cases) {
        DbsColumn column{};
        std::strcpy(column.name, "col");
        column.type = c.type;
        column.size = c.size;
        column.flags = c.flags;
        RdsColumn out;
        // Cleared in each round, so that a 215 from an earlier case can't pass for this one.
        dbs_errno = 0;
        EXPECT_EQ(make_rds_from_dbs(&out, &column, c.forced), c.rc) << int(c.type) << " " << c.forced;
        if (c.rc == 0) {
            EXPECT_EQ(out.type, c.want_type) << int(c.type);
            EXPECT_EQ(out.size, c.want_size) << int(c.type);
            EXPECT_EQ(out.dept, 1);
        } else {
            EXPECT_EQ(dbs_errno, 215) << int(c.type);
        }
    }
    dbs_errno = 0;
    EXPECT_EQ(rds_open_set(4, 40, 0), nullptr);
    EXPECT_EQ(dbs_errno, 215) << "a value set of no operand type is an internal exception";
}
TEST(RdsServer, UpdateBuffersByColumnHoldTheBaseColumns)
{
    DbsColumn cols[3]{};
    std::strcpy(cols[0].name, "nr");
    cols[0].type = DBS_T_LONG, cols[0].size = 4, cols[0].flags = DBS_C_BASE;
    std::strcpy(cols[1].name, "split");
    cols[1].type = DBS_T_STRING, cols[1].size = 4, cols[1].flags = DBS_C_SPLIT;
    std::strcpy(cols[2].name, "name");
    cols[2].type = DBS_T_STRING, cols[2].size = 20, cols[2].flags = DBS_C_BASE;
    DbsTableDD table{};
    table.columns = cols;
    table.column_count = 3;
    DbsColumn *key[] = {&cols[2], &cols[0]};
    // The key parts follow a leading short in the order of the key, not of the table: the name
    // takes bytes 2 to 21 and the number starts at 22, which makes rows of 26 bytes.
    Rds *dups = rds_for_dups(key, 2, 1, 0);
    ASSERT_NE(dups, nullptr);
    ASSERT_EQ(dups->nr_cols, 3);
    EXPECT_EQ(dups->columns[0].type, RDS_SHORT);
    EXPECT_EQ(dups->columns[2].offset, 22);
    unsigned char k[26] = {0, 1};
    EXPECT_EQ(rds_put_unique(dups, k), 0);
    EXPECT_EQ(rds_put_unique(dups, k), 0);
    EXPECT_EQ(dups->tot_entry, 1) << "a key delivered twice is kept once";
    rds_close(dups);

    // Three four-byte columns come first, then the base columns: the number at 12 and the name at
    // 16, so a row has 16 + 20 = 36 bytes. The split column gets no place.
    Rds *rds = rds_open_dbs_update(&table, 0);
    ASSERT_NE(rds, nullptr);
    ASSERT_EQ(rds->nr_cols, 5);
    EXPECT_TRUE(rds->flags & RDS_REDUCED);
    const int offsets[] = {0, 4, 8, 12, 16};
    for (int i = 0; i < 5; ++i) EXPECT_EQ(rds->columns[i].offset, offsets[i]) << i;
    EXPECT_EQ(rds->columns[4].type, RDS_VSTRING);
    EXPECT_EQ(rds->row_size, 36);
    rds_close(rds);
}
#else
// Starts from a zeroed column, so fields not named here are 0. The name is cut to fit if it is too
// long and is always terminated.
DdColumn dd_column(const char *name, uint8_t type, uint16_t length, uint8_t elements, uint16_t offset, uint8_t flags = 0)
{
    DdColumn c{};
    std::snprintf(c.name, sizeof c.name, "%s", name);
    c.type = type;
    c.length = length;
    c.elements = elements;
    c.offset = offset;
    c.flags = flags;
    return c;
}

TEST(RdsClient, DictionaryColumnsMapToSetColumns)
{
    struct Case { uint8_t type; uint16_t length; uint8_t elements; int forced, want_type, want_size, want_dept, rc; };
    // The dictionary length covers the whole array and the set's size a single element: 30 bytes
    // in 3 elements give size 10 and depth 3. Such an array stays RDS_STRING even though one
    // element is longer than 8 bytes.
    const Case cases[] = {
        {DD_BYTE, 1, 1, 0, RDS_BYTE, 1, 1, 0},       {DD_ENUM, 1, 1, 0, RDS_BYTE, 1, 1, 0},
        {DD_INT, 2, 1, 0, RDS_SHORT, 2, 1, 0},       {DD_TIME, 4, 1, 0, RDS_LONG, 4, 1, 0},
        {DD_SET, 4, 1, 0, RDS_LONG, 4, 1, 0},        {DD_DOUBLE, 8, 1, 0, RDS_DOUBLE, 8, 1, 0},
        {DD_STRING, 9, 1, 0, RDS_VSTRING, 9, 1, 0},  {DD_MBSTRING, 8, 1, 0, RDS_STRING, 8, 1, 0},
        {DD_STRING, 30, 3, 0, RDS_STRING, 10, 3, 0}, {DD_LONG, 12, 3, 0, RDS_LONG, 4, 3, 0},
        {DD_INT, 2, 1, 3, RDS_LONG, 4, 1, 0},        {DD_COMBINED, 6, 1, 0, 0, 0, 0, -1},
        {DD_LONG, 4, 1, 7, 0, 0, 0, -1},
    };
    for (const Case &c : cases) {
        DdColumn column = dd_column("t.col", c.type, c.length, c.elements, 0);
        RdsColumn out;
        EXPECT_EQ(make_rds_from_dd(&out, &column, c.forced), c.rc) << int(c.type) << " " << c.forced;
        if (c.rc == 0) {
            EXPECT_EQ(out.type, c.want_type) << int(c.type);
            EXPECT_EQ(out.size, c.want_size) << int(c.type);
            EXPECT_EQ(out.dept, c.want_dept) << int(c.type);
        }
    }
}

TEST(RdsClient, UpdateActionsTakeTheTableColumnsByOffset)
{
    DdColumn columns[] = {
        dd_column("t.name", DD_STRING, 20, 1, 4), dd_column("t.nr", DD_LONG, 4, 1, 0),
        dd_column("t.key", DD_COMBINED, 24, 1, 0), dd_column("t.hid", DD_INT, 2, 1, 24, DD_F_HIDDEN),
        dd_column("t.qty", DD_INT, 2, 1, 26),
    };
    DdTable table{};
    table.columns = columns;
    table.column_count = 5;
    RdsColumnPair *map = nullptr;
    int n = -1;
    // Three longs lead, then the table's columns sorted by their offset in the record, without the
    // combined and the hidden one. The set closes the gap these leave: the quantity sits at 26 in
    // the record but at 16 + 20 = 36 here, right behind the name.
    Rds *rds = rds_open_update_actions(&table, &map, &n);
    ASSERT_NE(rds, nullptr);
    EXPECT_TRUE(rds->flags & RDS_REDUCED);
    EXPECT_TRUE(rds->flags & RDS_OWN_ID);
    ASSERT_EQ(n, 3);
    ASSERT_EQ(rds->nr_cols, 6);
    const char *names[] = {"t.nr", "t.name", "t.qty"};
    const int offsets[] = {12, 16, 36};
    for (int i = 0; i < 3; ++i) {
        EXPECT_STREQ(map[i].column->name, names[i]);
        EXPECT_EQ(map[i].rds_column, 3 + i);
        EXPECT_EQ(rds->columns[3 + i].offset, offsets[i]) << names[i];
    }
    EXPECT_EQ(rds->columns[4].type, RDS_VSTRING);
    EXPECT_EQ(rds->row_size, 38);
    // Two records that differ in their sequence and quantity go out as
    // reduced rows: the name without its trailing blanks in the first, only
    // what changed in the second.
    auto record = [](int seq, int qty) {
        // Four longs, a text of 2 + 18 = 20 bytes and a short make up the 38 bytes of a row.
        std::string r = dbs_test::Wire().be32(seq).be32(1).be32(0).be32(7).b + std::string("ab") + std::string(18, ' ');
        return r + dbs_test::Wire().be16(qty).b;
    };
    for (int i = 1; i <= 2; ++i)
        ASSERT_EQ(rds_put_seq(rds, reinterpret_cast<const unsigned char *>(record(i, 40 + i).data())), 0);
    const std::vector<dbs_test::RdsCol> cols = {{RDS_LONG, 4}, {RDS_LONG, 4}, {RDS_LONG, 4},
                                                 {RDS_LONG, 4}, {RDS_VSTRING, 20}, {RDS_SHORT, 2}};
    auto split = [&](const std::string &r) {
        std::vector<std::string> v;
        for (size_t at = 0, i = 0; i < cols.size(); at += static_cast<size_t>(cols[i].size), ++i)
            v.push_back(r.substr(at, static_cast<size_t>(cols[i].size)));
        return v;
    };
    // The expected bytes are built by the test helpers from the separate column values, so the
    // comparison does not rest on the code that wrote the set.
    std::string want = dbs_test::rds_stream(dbs_test::reduced_rows(cols, {split(record(1, 41)), split(record(2, 42))}), 2);
    EXPECT_EQ(stream_form(rds), want);
    rds_close(rds);
}

TEST(RdsClient, RefcountActionsGroupByTheKey)
{
    DdColumn a = dd_column("t.a", DD_LONG, 4, 1, 0), b = dd_column("t.b", DD_STRING, 3, 1, 4);
    DdColumn *parts[] = {&a, &b, nullptr};
    DdKey key{};
    key.parts = parts;
    Rds *rds = rds_open_refcount_actions(&key);
    ASSERT_NE(rds, nullptr);
    ASSERT_EQ(rds->nr_cols, 4);
    EXPECT_EQ(func_in_rds(rds, 2), RDS_FUNC_REFCNTD);
    EXPECT_EQ(func_in_rds(rds, 3), RDS_FUNC_REFCNTU);
    unsigned char row[15] = {0, 0, 0, 1, 'a', 'b', 'c', 0, 0, 0, 1, 0, 0, 0, 1};
    // The third argument packs one action for each counter: the low three bits for REFCNTD and the
    // next three for REFCNTU. Here both are 1; the next put has 1 and 2.
    ASSERT_EQ(rds_put_group(rds, row, 1 | 1 << 3), 0);
    ASSERT_EQ(rds_put_group(rds, row, 1 | 2 << 3), 0);
    // Changing the key starts a second group. With action 0 its counters become 0 although the row
    // brings a 1 in each, and key 0 sorts before key 1.
    row[3] = 0;
    ASSERT_EQ(rds_put_group(rds, row, 0), 0);
    std::vector<std::string> rows = read_all(rds);
    ASSERT_EQ(rows.size(), 2u) << "one group per key";
    // Skips the key of 4 + 3 bytes, which leaves the two counters.
    EXPECT_EQ(rows[1].substr(7), std::string("\0\0\0\4\0\0\0\0", 8)) << "2, +2; 2, -2";
    EXPECT_EQ(rows[0].substr(7), std::string(8, '\0')) << "no action";
    rds_close(rds);
}

TEST(RdsClient, ReferenceCountersFollowTheAction)
{
    // Key column, REFCNTD, REFCNTU; grouped by the key.
    const RdsColumn cols[] = {{.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1},
                              {.type = RDS_LONG, .size = 4, .offset = 4, .dept = 1},
                              {.type = RDS_LONG, .size = 4, .offset = 8, .dept = 1}};
    const int16_t key[] = {1, 0};
    const RdsGroupEntry counters[] = {{1, RDS_FUNC_REFCNTD}, {2, RDS_FUNC_REFCNTU}};
    Rds *rds = rds_open(12, 12, 3, cols, 0, RDS_INDEXED | RDS_SEQUENTIAL);
    rds_set_order(rds, key);
    rds_set_group(rds, key, 2, counters);
    auto row = [](int k, int d, int u) {
        std::string r(12, '\0');
        r[3] = static_cast<char>(k);
        r[7] = static_cast<char>(d);
        r[11] = static_cast<char>(u);
        return r;
    };
    // New group: REFCNTD action 1 doubles the value, REFCNTU action 3 makes 2v+1.
    ASSERT_EQ(rds_put_group(rds, bytes(row(1, 3, 4)), 1 | 3 << 3), 0);
    // Existing group: REFCNTD action 2 subtracts 2, REFCNTU action 1 adds 2.
    ASSERT_EQ(rds_put_group(rds, bytes(row(1, 0, 0)), 2 | 1 << 3), 0);
    // A new group with action 2 negates twice the value.
    ASSERT_EQ(rds_put_group(rds, bytes(row(2, 5, 5)), 2), 0);
    std::vector<std::string> rows = read_all(rds);
    ASSERT_EQ(rows.size(), 2u);
    // REFCNTD goes from 2 * 3 = 6 down by 2 to 4, and REFCNTU from 2 * 4 + 1 = 9 up by 2 to 11.
    EXPECT_EQ(rows[0], row(1, 4, 11));
    // Twice 5 negated is -10, or 0xFFFFFFF6. REFCNTU had no action, so its 5 is not taken over and
    // 0 is stored.
    EXPECT_EQ(rows[1], std::string("\0\0\0\2\xff\xff\xff\xf6\0\0\0\0", 12));
    rds_close(rds);
}
#endif

}  // namespace
