// Trace records and the trace file: every record kind through the file and
// back, the byte order on file, the size limit, the queue of early records,
// the file's mode and its refusal of symbolic links, truncated and damaged
// files, and the time and host functions.
//
// The facility keeps its state per process, so each writer and each reader
// runs in a child process of its own.
#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/vlat/vlat.h"
#include "tests/support/vse_root.h"

namespace {

using Bytes = std::vector<unsigned char>;

struct Rec {
    int kind;
    Bytes body;   // host order
};

// The first `fixed` bytes of a layout, then each string with its zero, then
// `tail` filler bytes.
template <class T>
Bytes body_of(const T &head, size_t fixed, std::initializer_list<std::string> strings = {},
              size_t tail = 0)
{
    // Takes the size of the fixed part as an argument because sizeof may include padding.
    // VlatTransCommit has 18 bytes on file; with "loc", its zero and two filler bytes the body is
    // 24 long.
    Bytes b(fixed);
    std::memcpy(b.data(), &head, fixed);
    for (const std::string &s : strings) {
        b.insert(b.end(), s.begin(), s.end());
        b.push_back(0);
    }
    b.insert(b.end(), tail, 0);
    return b;
}

// The nanoseconds are 0x075BCD15, four different bytes, so a wrong byte order or a shifted field
// cannot go unnoticed.
const VlatTime t0 = {1700000000u, 123456789u};
// inet_addr gives network order: the bytes in memory are 10, 1, 2, 3 on any machine. Host
// identifiers stay like that in records and are not converted.
const uint32_t other_host = inet_addr("10.1.2.3");

// The 16-byte layout shared by many subtypes: subtype, two bytes of padding, eight of time and an
// id.
VlatTimeId time_id(int subtype, int32_t id) { return {static_cast<int16_t>(subtype), 0, t0, id}; }

VlatSqlAggr aggr(int subtype)
{
    VlatSqlAggr a{};
    a.subtype = static_cast<int16_t>(subtype);
    a.qid = 41;
    // Fills the fourteen consecutive integers from `parse` to the end with distinct values, 1000,
    // 2001 and so on up to 14013, so that exchanged or skipped fields show. With the 8 bytes in
    // front the record has 64.
    int32_t *v = &a.parse;
    for (int i = 0; i < 14; ++i) v[i] = 1000 * (i + 1) + i;
    return a;
}

// One record of every kind and subtype of the format, a threshold-wrapped
// one, a subtype and a kind the format does not know.
std::vector<Rec> catalogue()
{
    std::vector<Rec> r;
    // The 5 is the length of "user" with its zero, the offset of the second string from the first.
    // Records with two strings need this number to match, because the layout check follows it.
    r.push_back({VLAT_KIND_PROC, body_of(VlatProcStart{0, 0, 5, 0, t0}, 16, {"user", "prog"})});
    r.push_back({VLAT_KIND_PROC, body_of(VlatProcExit{1, 0, t0}, 12)});
    r.push_back({VLAT_KIND_PROC, body_of(VlatProcPpid{2, 0, other_host, 4321}, 12)});
    r.push_back({VLAT_KIND_PROC, body_of(VlatProcState{3, 0}, 4, {" sql 011 th 0.5"})});
    r.push_back({VLAT_KIND_PROC, body_of(VlatProcText{4, 0, t0, 0}, 14, {"hello"}, 2)});
    for (int s : {0, 1})
        r.push_back({VLAT_KIND_SESS,
                     body_of(VlatSessStart{static_cast<int16_t>(s), 0, t0, 77, 0, 5}, 20,
                             {"sess", "main.4gl:12"})});
    r.push_back({VLAT_KIND_SESS, body_of(time_id(2, 77), 16)});
    for (int s : {3, 4})
        r.push_back({VLAT_KIND_SESS,
                     body_of(VlatVdb{static_cast<int16_t>(s), 0, t0, 77, other_host, 999, 5}, 28)});
    for (int s : {5, 6, 7}) r.push_back({VLAT_KIND_SESS, body_of(time_id(s, 5), 16)});
    r.push_back({VLAT_KIND_RETRY, body_of(VlatRetrySet{0, 0, t0, 555, 77, 0, 0, 3}, 28, {"loc"})});
    r.push_back({VLAT_KIND_RETRY, body_of(VlatRetryJump{1, 0, t0, 555, 0, 0, 3}, 24, {"loc"})});
    for (int s : {0, 1})
        r.push_back({VLAT_KIND_TRANS,
                     body_of(VlatTransCommit{static_cast<int16_t>(s), 0, t0, 77, 0}, 18, {"loc"}, 2)});
    r.push_back({VLAT_KIND_TRANS, body_of(VlatTransFailed{2, 0, 77}, 8)});
    for (int s : {3, 4})
        r.push_back({VLAT_KIND_TRANS,
                     body_of(VlatVdb{static_cast<int16_t>(s), 0, t0, 77, other_host, 999, 5}, 28)});
    for (int s : {5, 6}) r.push_back({VLAT_KIND_TRANS, body_of(time_id(s, 5), 16)});
    r.push_back({VLAT_KIND_SQL, body_of(VlatSqlInfo{0, 0, 11, 77, 0, 4}, 16, {"loc", "select 1"})});
    for (int s : {1, 2, 3, 4, 5, 9, 101, 102, 103, 104, 105})
        r.push_back({VLAT_KIND_SQL, body_of(time_id(s, 11), 16)});
    for (int s : {8, 108}) r.push_back({VLAT_KIND_SQL, body_of(aggr(s), 64)});
    r.push_back({VLAT_KIND_SQL, body_of(VlatSqlNetid{10, 0, 11, 12}, 12)});
    r.push_back({VLAT_KIND_SQL, body_of(VlatSqlDbsInfo{100, 0, 11, 12, 13, 0}, 18, {"select"}, 2)});
    r.push_back({VLAT_KIND_SQL, body_of(VlatSqlDbCalls{208, 0, 12, 6, 600, 50, 200}, 24)});
    // A fetch held back by its threshold: wrapper, then the inner record.
    Bytes wrapped = body_of(VlatWrapper{VLAT_THRESHOLD_SUBTYPE, 0, 1500000}, 8);
    // The wrapper's 8 bytes and the 16 of the inner record make 24. Conversion has to treat both
    // parts, the wrapper's duration as well as the fields of the record inside.
    Bytes inner = body_of(time_id(3, 11), 16);
    wrapped.insert(wrapped.end(), inner.begin(), inner.end());
    r.push_back({VLAT_KIND_SQL, wrapped});
    r.push_back({VLAT_KIND_SQL, Bytes{0, 77, 1, 2, 3, 4}});   // subtype 77 in host order below
    int16_t unknown_subtype = 77;
    // Replaces the first two bytes by 77 as this machine stores it. The bytes in the initializer
    // would give that number on one byte order only.
    std::memcpy(r.back().body.data(), &unknown_subtype, 2);
    r.push_back({9, Bytes{1, 2, 3, 4, 5}});   // a kind of another writer
    return r;
}

// Writes records in a child through vlat_write; 0 when every write gave
// header + body bytes.
int write_records(const std::string &file, const std::vector<Rec> &records)
{
    vlat_initiate();
    vlat_file_name(file.c_str());
    int bad = 0;
    // Works on a copy, so the caller's list stays as it was whatever vlat_write does to the bytes
    // it is given.
    for (Rec r : records) {
        int n = vlat_write(r.kind, r.body.data(), static_cast<int>(r.body.size()));
        // The result counts the 12-byte header too: a 16-byte body must return 28. The number of
        // mismatches becomes the child's exit status.
        if (n != VLAT_HEADER_SIZE + static_cast<int>(r.body.size())) ++bad;
    }
    return bad;
}

// `last` keeps the final result of vlat_read, 0 for a regular end or a negative error, so that a
// test can tell a short file from a damaged one.
struct ReadBack {
    std::vector<Rec> records;
    int last = 0;
};

// Reads a whole file (all kinds switched on) in the calling process.
ReadBack read_all(const std::string &file, int32_t all_state = 32767)
{
    vlat_initiate_readonly();
    vlat_file_name(file.c_str());
    for (int k = 0; k < VLAT_KINDS; ++k) vlat_set_state(k, all_state);
    ReadBack out;
    // The bound turns a reader that stops moving forward into a failure instead of a hang; `last`
    // then stays positive, which no caller accepts.
    for (int guard = 0; guard < 100000; ++guard) {
        uint32_t hid = 0;
        int32_t pid = 0;
        int kind = 0, length = 0;
        unsigned char *body = nullptr;
        int n = vlat_read(&hid, &pid, &kind, &body, &length);
        out.last = n;
        if (n <= 0) break;
        // Copied out at once, so the list does not depend on what the next vlat_read does with its
        // buffer.
        out.records.push_back({kind, Bytes(body, body + length)});
    }
    return out;
}

std::string slurp(const std::string &path)
{
    // A file that cannot be opened gives an empty string, the same as an empty file. Tests that
    // need the difference ask root.exists.
    std::string s;
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0) return s;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) s.append(buf, static_cast<size_t>(n));
    close(fd);
    return s;
}

void spit(const std::string &path, const std::string &bytes)
{
    // Replaces the whole content, which lets one test reuse the same name for several damaged
    // versions. A failed assertion ends this helper, not the test that called it.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    close(fd);
}

// A child whose gtest expectations count: 0 when none failed.
// Failures recorded so far in the running test; a child compares against
// the count it inherited from its parent.
int failed_parts()
{
    const ::testing::TestResult *r = ::testing::UnitTest::GetInstance()->current_test_info()->result();
    int n = 0;
    for (int i = 0; i < r->total_part_count(); ++i) n += r->GetTestPartResult(i).failed();
    return n;
}

template <class Body>
void in_test_child(Body body)
{
    // The child's failures stay in its own copy of the test result, so the exit status reports
    // them and the parent turns it into a failure of the test.
    auto r = vse_test::in_child([&] {
        int before = failed_parts();
        body();
        return failed_parts() > before ? 1 : 0;
    });
    EXPECT_EQ(r.status, 0) << r.out << r.err;
}

// Sets no environment, unlike a traced program would find it: the tests name the file through
// vlat_file_name after set-up, in the child that writes or reads.
class VlatFile : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string file = root.path("tmp/trace");
};

TEST_F(VlatFile, EveryRecordKindRoundTripsBehindTheQueuedStartRecord)
{
    std::vector<Rec> records = catalogue();
    auto w = vse_test::in_child([&] { return write_records(file, records); });
    ASSERT_EQ(w.status, 0) << w.err;

    in_test_child([&] {
        ReadBack got = read_all(file);
        EXPECT_EQ(got.last, 0);
        // One more than was written, for the start record. The catalogue is therefore compared
        // with a shift of one.
        ASSERT_EQ(got.records.size(), records.size() + 1);
        // The process-start record was queued at set-up and reaches the file
        // just before the first record the process wrote.
        const Rec &start = got.records[0];
        EXPECT_EQ(start.kind, VLAT_KIND_PROC);
        int16_t subtype;
        std::memcpy(&subtype, start.body.data(), 2);
        EXPECT_EQ(subtype, 0);
        for (size_t i = 0; i < records.size(); ++i) {
            EXPECT_EQ(got.records[i + 1].kind, records[i].kind) << "record " << i;
            // Compares whole bodies in host order, so padding and filler bytes must survive the
            // way through the file as well as the fields.
            EXPECT_EQ(got.records[i + 1].body, records[i].body) << "record " << i;
        }
    });
}

TEST_F(VlatFile, FieldsAreStoredMostSignificantByteFirst)
{
    VlatSqlAggr a = aggr(8);
    VlatProcPpid p{2, 0, other_host, 0x01020304};
    auto w = vse_test::in_child([&] {
        vlat_initiate();
        vlat_file_name(file.c_str());
        vlat_write(VLAT_KIND_SQL, &a, sizeof a);
        vlat_write(VLAT_KIND_PROC, &p, sizeof p);
        return 0;
    });
    ASSERT_EQ(w.status, 0);
    std::string raw = slurp(file);
    // Skip the start record: its header says how long it is.
    ASSERT_GE(raw.size(), 12u);
    // The length field is at bytes 10 and 11 of the header, high byte first. The start record's
    // length is computed because it varies with its strings.
    size_t start_len = (static_cast<unsigned char>(raw[10]) << 8) | static_cast<unsigned char>(raw[11]);
    const unsigned char *h = reinterpret_cast<const unsigned char *>(raw.data()) + 12 + start_len;
    // Start record, then header and 64-byte summary, then header and 12-byte parent record. The
    // exact size also shows that nothing else was written.
    ASSERT_EQ(raw.size(), 12 + start_len + 12 + 64 + 12 + 12);
    uint32_t hid = vlat_get_hid();
    EXPECT_EQ(std::memcmp(h, &hid, 4), 0);                      // host: address bytes as they are
    EXPECT_EQ((h[8] << 8) | h[9], VLAT_KIND_SQL);
    EXPECT_EQ((h[10] << 8) | h[11], 64);
    const unsigned char *b = h + 12;
    EXPECT_EQ((b[0] << 8) | b[1], 8);                           // subtype
    EXPECT_EQ((b[4] << 24) | (b[5] << 16) | (b[6] << 8) | b[7], 41);   // query id
    // `close` is the last of the fourteen integers, at 8 + 13 * 4 = 60. Its value 14013 is 0x36BD,
    // so byte 60 must be 0 and byte 63 must be 0xBD.
    uint32_t close = static_cast<uint32_t>(a.close);
    EXPECT_EQ(b[60], close >> 24);
    EXPECT_EQ(b[63], close & 0xFF);
    // Behind the summary's 64 bytes and the next 12-byte header.
    const unsigned char *pb = b + 64 + 12;
    EXPECT_EQ(std::memcmp(pb + 4, &other_host, 4), 0);          // host id left alone
    // The process id was 0x01020304, so a file with the high byte first shows 1 at byte 8 and 4 at
    // byte 11.
    EXPECT_EQ(pb[8], 1);
    EXPECT_EQ(pb[11], 4);
}

TEST_F(VlatFile, FileOfAnotherByteOrderReadsTheSameValues)
{
    // A session vdb_start record as any writer stores it, byte by byte.
    const unsigned char raw[] = {
        10, 1, 2, 3,   0, 0, 0x30, 0x39,   0, 1,   0, 28,               // header, pid 12345
        0, 3, 0, 0,   0x65, 0x53, 0xF1, 0x00,   0x07, 0x5B, 0xCD, 0x15,  // subtype, time
        0, 0, 0, 77,   10, 1, 2, 3,   0, 0, 0x03, 0xE7,   0xFF, 0xFF, 0xFF, 0xFB,
    };
    spit(file, std::string(reinterpret_cast<const char *>(raw), sizeof raw));
    in_test_child([&] {
        vlat_initiate_readonly();
        vlat_file_name(file.c_str());
        vlat_set_state(VLAT_KIND_SESS, 1);
        uint32_t hid;
        int32_t pid;
        int kind, length;
        unsigned char *body;
        // vlat_read returns the length of the body without the header: 28 of the 40 bytes in the
        // file.
        ASSERT_EQ(vlat_read(&hid, &pid, &kind, &body, &length), 28);
        EXPECT_EQ(hid, other_host);
        EXPECT_EQ(pid, 12345);
        EXPECT_EQ(kind, VLAT_KIND_SESS);
        VlatVdb v;
        std::memcpy(&v, body, sizeof v);
        EXPECT_EQ(v.subtype, 3);
        EXPECT_EQ(v.time.sec, 0x6553F100u);
        EXPECT_EQ(v.time.nsec, 123456789u);
        EXPECT_EQ(v.sid, 77);
        EXPECT_EQ(v.hid, other_host);
        EXPECT_EQ(v.dbs_pid, 999);
        // Stored as FF FF FF FB, which checks that the sign survives the conversion.
        EXPECT_EQ(v.dbs_sid, -5);
        EXPECT_EQ(vlat_read(&hid, &pid, &kind, &body, &length), 0);
    });
}

TEST(VlatByteOrder, ConversionIsItsOwnInverseAndChecksLayouts)
{
    // Takes each record by value, since the conversion changes the body in place and the original
    // is needed for the comparison.
    for (Rec r : catalogue()) {
        Bytes original = r.body;
        ASSERT_EQ(vlat_hton(r.kind, r.body.data(), static_cast<int>(r.body.size())), 0);
        ASSERT_EQ(vlat_ntoh(r.kind, r.body.data(), static_cast<int>(r.body.size())), 0);
        EXPECT_EQ(r.body, original) << "kind " << r.kind;
    }
    // Shorter than the fixed part, or a string that runs off the end.
    Bytes aggr_body = body_of(aggr(8), 64);
    // The summary needs 64 bytes; a length one short must be refused although the buffer itself is
    // long enough.
    EXPECT_EQ(vlat_hton(VLAT_KIND_SQL, aggr_body.data(), 63), -1);
    // The body has 20 bytes and the second string is said to start at 16 + 40 = 56, outside it.
    Bytes info = body_of(VlatSqlInfo{0, 0, 1, 2, 0, 40}, 16, {"loc"});
    EXPECT_EQ(vlat_hton(VLAT_KIND_SQL, info.data(), static_cast<int>(info.size())), -1);
    Bytes unterminated = body_of(VlatProcState{3, 0}, 4, {"text"});
    // Removes the final zero, so a search for the end of the string would leave the body.
    unterminated.pop_back();
    EXPECT_EQ(vlat_hton(VLAT_KIND_PROC, unterminated.data(), static_cast<int>(unterminated.size())), -1);
}

TEST_F(VlatFile, LargestBodyIsWrittenAndOneMoreIsRefused)
{
    // With VLAT_MAX_BODY at 65533 the text has 65516 characters, and 14 + 65516 + 1 + 2 gives
    // exactly the limit.
    std::string text(VLAT_MAX_BODY - 17, 'x');   // 14 + text + zero + 2 = 65533
    Bytes largest = body_of(VlatProcText{4, 0, t0, 0}, 14, {text}, 2);
    ASSERT_EQ(largest.size(), 65533u);
    in_test_child([&] {
        vlat_initiate();
        vlat_file_name(file.c_str());
        Bytes copy = largest;
        EXPECT_EQ(vlat_write(VLAT_KIND_PROC, copy.data(), 65533), 12 + 65533);
        Bytes too_long(65534, 0);
        // Kind 9 has no layout to be checked against, so the refusal can come only from the size.
        EXPECT_EQ(vlat_write(9, too_long.data(), 65534), -1);
        // An empty body is neither an error nor a record: the call returns 0, and the reader below
        // finds just the start record and the text.
        EXPECT_EQ(vlat_write(VLAT_KIND_PROC, copy.data(), 0), 0);
    });
    in_test_child([&] {
        ReadBack got = read_all(file);
        ASSERT_EQ(got.records.size(), 2u);   // start record, the text
        EXPECT_EQ(got.records[1].body, largest);
    });
}

TEST_F(VlatFile, NewFileIsPrivateAndASymbolicLinkIsRefused)
{
    in_test_child([&] {
        vlat_initiate();
        vlat_file_name(file.c_str());
        VlatProcExit e{1, 0, t0};
        EXPECT_GT(vlat_write(VLAT_KIND_PROC, &e, sizeof e), 0);
    });
    struct stat st{};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // A link planted at the trace file's name is not followed: nothing is
    // created or appended at its target, and writing stays off.
    std::string target = root.path("tmp/victim");
    std::string link = root.path("tmp/link");
    spit(target, "precious");
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    std::string dangling = root.path("tmp/dangling");
    ASSERT_EQ(symlink(root.path("tmp/created").c_str(), dangling.c_str()), 0);
    // One link has a target and the other does not. The first could damage an existing file, the
    // second create a new one, so both are tried.
    for (const std::string &name : {link, dangling}) {
        in_test_child([&] {
            vlat_initiate();
            vlat_file_name(name.c_str());
            VlatProcExit e{1, 0, t0};
            EXPECT_EQ(vlat_write(VLAT_KIND_PROC, &e, sizeof e), -1);
            // Tried twice, as the first failure must not make a later write open the name in some
            // other way.
            EXPECT_EQ(vlat_write(VLAT_KIND_PROC, &e, sizeof e), -1);
        });
    }
    EXPECT_EQ(slurp(target), "precious");
    EXPECT_FALSE(root.exists("tmp/created"));
}

TEST_F(VlatFile, DefaultFileIsNamedAfterTheProcessInTheTemporaryDirectory)
{
    auto r = vse_test::in_child([&] {
        vlat_initiate();
        // getpid runs in the child, whose number differs from that of the test program and is the
        // one in the name.
        return std::string(vlat_get_file_name()) ==
                       root.path("tmp") + "/vlat." + std::to_string(getpid())
                   ? 0
                   : 1;
    });
    EXPECT_EQ(r.status, 0);

    // Without any set-up a record still goes there, never to standard output.
    auto early = vse_test::in_child([&] {
        VlatProcExit e{1, 0, t0};
        // 24 bytes are the 12-byte header and the 12-byte exit body. The exit codes tell a failed
        // write, 1, from a record that went elsewhere, 2.
        if (vlat_write(VLAT_KIND_PROC, &e, sizeof e) != 24) return 1;
        return root.exists("tmp/vlat." + std::to_string(getpid())) ? 0 : 2;
    });
    EXPECT_EQ(early.status, 0);
    EXPECT_EQ(early.out, "");
}

TEST_F(VlatFile, ReaderSkipsKindsSwitchedOff)
{
    std::vector<Rec> records = catalogue();
    auto w = vse_test::in_child([&] { return write_records(file, records); });
    ASSERT_EQ(w.status, 0);
    in_test_child([&] {
        vlat_initiate_readonly();
        vlat_file_name(file.c_str());
        vlat_set_state(VLAT_KIND_SESS, 1);
        uint32_t hid;
        int32_t pid;
        int kind, length, n, count = 0;
        unsigned char *body;
        while ((n = vlat_read(&hid, &pid, &kind, &body, &length)) > 0) {
            // Only the session records and the kind no switch covers.
            EXPECT_TRUE(kind == VLAT_KIND_SESS || kind == 9) << kind;
            ++count;
        }
        EXPECT_EQ(n, 0);
        // Eight session records: two for subtypes 0 and 1, one stop, two for 3 and 4, and three
        // from the driver. The ninth is of kind 9, which lies beyond the switches.
        EXPECT_EQ(count, 8 + 1);
    });
}

// Damage done to a good file, and what the reader must say about it after
// the records that are still whole.
struct Damage {
    const char *what;
    // `last_record` is the offset of the last record's header: its length field is at +10, and its
    // body starts at +12.
    void (*apply)(std::string &raw, size_t last_record);
    int whole_records;   // read before the error
    int result;
};

// The last record is an info record with a 29-byte body. A length of 0xFFFF exceeds the limit of
// 65533; 0x7F in the high byte of the text offset makes it 32516; and subtype 8 turns the record
// into a summary, which needs 64 bytes. The two records in front are intact and must still be
// delivered.
const Damage damages[] = {
    {"cut inside a header", [](std::string &r, size_t last) { r.resize(last + 5); }, 2,
     VLAT_ERR_TRUNCATED},
    {"cut inside a body", [](std::string &r, size_t last) { r.resize(last + 12 + 3); }, 2,
     VLAT_ERR_TRUNCATED},
    {"length beyond the largest body",
     [](std::string &r, size_t last) { r[last + 10] = '\xff', r[last + 11] = '\xff'; }, 2,
     VLAT_ERR_DAMAGED},
    {"empty body", [](std::string &r, size_t last) { r[last + 10] = 0, r[last + 11] = 0; }, 2,
     VLAT_ERR_DAMAGED},
    {"string offset outside the body",
     [](std::string &r, size_t last) { r[last + 12 + 14] = '\x7f'; }, 2, VLAT_ERR_DAMAGED},
    {"body shorter than its subtype",
     [](std::string &r, size_t last) { r[last + 12 + 1] = 8; }, 2, VLAT_ERR_DAMAGED},
};

TEST_F(VlatFile, TruncatedOrDamagedFileGivesAClearError)
{
    // Start record, a session record, then an SQL info record to damage.
    std::vector<Rec> records = {
        {VLAT_KIND_SESS, body_of(time_id(2, 77), 16)},
        {VLAT_KIND_SQL, body_of(VlatSqlInfo{0, 0, 11, 77, 0, 4}, 16, {"loc", "select 1"})},
    };
    auto w = vse_test::in_child([&] { return write_records(file, records); });
    ASSERT_EQ(w.status, 0);
    std::string good = slurp(file);
    // Counts back from the end, so the varying length of the start record does not matter.
    size_t last = good.size() - 12 - records[1].body.size();
    for (const Damage &d : damages) {
        std::string raw = good;
        d.apply(raw, last);
        spit(file, raw);
        auto r = vse_test::in_child([&] {
            log_set_dest(LOG_DEST_STDERR);
            ReadBack got = read_all(file);
            // Status 10 means a wrong number of records before the damage, 11 a wrong error code.
            if (static_cast<int>(got.records.size()) != d.whole_records) return 10;
            return got.last == d.result ? 0 : 11;
        });
        EXPECT_EQ(r.status, 0) << d.what << "\n" << r.err;
        // Looks for "race" so that a message starting with "Trace" or containing "trace" both
        // match.
        EXPECT_NE(r.err.find("race"), std::string::npos) << d.what << ": no message\n" << r.err;
    }
}

TEST_F(VlatFile, RandomBytesNeverCrashTheReader)
{
    // A fixed seed gives the same bytes in every run, so the round number in a failure is enough
    // to repeat it.
    std::mt19937 gen(7);
    for (int round = 0; round < 40; ++round) {
        std::string raw(static_cast<size_t>(gen() % 400), '\0');
        for (char &c : raw) c = static_cast<char>(gen());
        // Plausible headers now and then, so that bodies get checked too.
        for (size_t at = 0; at + 12 < raw.size(); at += 30) {
            // Kinds 0 to 5 and lengths 0 to 39, every 30 bytes. Purely random headers would mostly
            // be refused for their length, before any body is looked at.
            raw[at + 8] = 0, raw[at + 9] = static_cast<char>(gen() % 6);
            raw[at + 10] = 0, raw[at + 11] = static_cast<char>(gen() % 40);
        }
        spit(file, raw);
        auto r = vse_test::in_child([&] {
            ReadBack got = read_all(file);
            // Both a regular end and an error are fine. A positive result means the reader was
            // still going when the limit in read_all ran out.
            return got.last <= 0 ? 0 : 1;
        });
        EXPECT_EQ(r.status, 0) << "round " << round;
    }
}

TEST_F(VlatFile, MissingFileIsAReadError)
{
    in_test_child([&] {
        ReadBack got = read_all(root.path("tmp/none"));
        EXPECT_EQ(got.last, VLAT_ERR_IO);
        EXPECT_TRUE(got.records.empty());
    });
    // Opening for reading must not create the file.
    EXPECT_FALSE(root.exists("tmp/none"));
}

TEST_F(VlatFile, EmptyNameWritesToStandardOutput)
{
    auto r = vse_test::in_child([&] {
        vlat_initiate();
        vlat_file_name("");
        VlatProcExit e{1, 0, t0};
        return vlat_write(VLAT_KIND_PROC, &e, sizeof e) > 0 ? 0 : 1;
    });
    EXPECT_EQ(r.status, 0);
    // The queued start record, then the exit record of 12 + 12 bytes.
    ASSERT_GE(r.out.size(), 24u);
    // The record's last 16 bytes begin at its kind field: kind 0, length 12, then subtype 1, each
    // with the high byte first. The explicit length 6 is needed because the expected string
    // contains zeros.
    EXPECT_EQ(r.out.substr(r.out.size() - 16, 6), std::string("\0\0\0\x0c\0\x01", 6));
}

TEST(VlatTimestamp, TimeFieldOfEachLayout)
{
    for (Rec r : catalogue()) {
        // A kind beyond the known ones has no layout in which to look for a time.
        if (r.kind >= VLAT_KINDS) continue;
        int16_t subtype;
        std::memcpy(&subtype, r.body.data(), 2);
        VlatTime *t = vlat_get_timestamp_from_buf(r.kind, r.body.data());
        // Holds for the session and retry kinds, whose subtypes here all carry a time. The other
        // kinds narrow it down: among SQL records, info, summary, network id, row calls and the
        // unknown 77 have none.
        bool timed = true;
        if (r.kind == VLAT_KIND_PROC) timed = subtype == 0 || subtype == 1 || subtype == 4;
        if (r.kind == VLAT_KIND_TRANS) timed = subtype != 2;
        if (r.kind == VLAT_KIND_SQL)
            timed = subtype == VLAT_THRESHOLD_SUBTYPE || (subtype >= 1 && subtype <= 5) ||
                    subtype == 9 || (subtype >= 101 && subtype <= 105);
        if (!timed) {
            EXPECT_EQ(t, nullptr) << r.kind << "/" << subtype;
            continue;
        }
        ASSERT_NE(t, nullptr) << r.kind << "/" << subtype;
        EXPECT_EQ(t->sec, t0.sec);
        EXPECT_EQ(t->nsec, t0.nsec);
        size_t at = reinterpret_cast<unsigned char *>(t) - r.body.data();
        // The time follows the subtype and its padding at 4, except in two cases: in a wrapper it
        // is the inner record's, at 8 + 4 = 12, and in the process start it is at 8, behind the
        // string offset.
        size_t want = subtype == VLAT_THRESHOLD_SUBTYPE ? 12 : (r.kind == 0 && subtype == 0 ? 8 : 4);
        EXPECT_EQ(at, want) << r.kind << "/" << subtype;
    }
}

TEST(VlatTime, FractionDirectiveAndDurations)
{
    // Fixes the time zone so that the formatted text does not depend on the machine running the
    // test.
    setenv("TZ", "UTC", 1);
    VlatTime t{1700000000u, 123456789u};   // 2023-11-14 22:13:20 UTC
    std::string text = vlat_time_str(&t, nullptr);
    EXPECT_EQ(text.size(), 23u);
    EXPECT_EQ(text.substr(text.size() - 4), ".123");
    // The number before "s" is the count of digits of the fraction, three when it is absent.
    // Digits are cut off, not rounded: .123456789 gives 123456.
    EXPECT_STREQ(vlat_time_str(&t, "%6s"), "123456");
    EXPECT_STREQ(vlat_time_str(&t, "%s"), "123");
    EXPECT_STREQ(vlat_time_str(&t, "%1s|%%"), "1|%");

    VlatTime later{1700000001u, 23456789u};
    // Second time minus first, in microseconds: one second less the 0.1 by which the nanoseconds
    // fall back is 900000. Exchanged arguments change the sign.
    EXPECT_EQ(vlat_time_diff(&t, &later), 900000);
    EXPECT_EQ(vlat_time_diff(&later, &t), -900000);
    EXPECT_DOUBLE_EQ(vlat_time_to_secs(1500000), 1.5);
    EXPECT_EQ(vlat_secs_to_time(0.25), 250000);
    // A negative number of seconds is no duration, and the result is -1 whatever its size.
    EXPECT_EQ(vlat_secs_to_time(-0.5), -1);
}

TEST(VlatHost, IdentifiersAndNames)
{
    EXPECT_NE(vlat_get_hid(), 0u);
    // Null and the empty string both stand for the local host and give the same identifier as the
    // call without a name.
    EXPECT_EQ(vlat_get_hid_host(nullptr), vlat_get_hid());
    EXPECT_EQ(vlat_get_hid_host(""), vlat_get_hid());
    EXPECT_EQ(vlat_get_hid_host("127.0.0.1"), htonl(INADDR_LOOPBACK));
    char name[64];
    EXPECT_STREQ(vlat_hid_to_hostname(0, name, sizeof name), "unknown");
    char tiny[4];
    // Four bytes hold three letters and the zero, so the name is cut and still terminated.
    EXPECT_STREQ(vlat_hid_to_hostname(0, tiny, sizeof tiny), "unk");
}

}  // namespace
