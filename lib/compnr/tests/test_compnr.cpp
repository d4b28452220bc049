// Company-number mapping: the file's consistency rules, inheritance from
// packages to modules to tables, the lookups, the environment string and
// the SEND_COMPNR body read back as a driver reads it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "tests/support/vse_root.h"

namespace {


// One expected answer: looked up for this table, the logical number must give this physical
// number. Where no pair applies, the two are equal.
struct Lookup {
    const char *table;
    int logical, physical;
};

// One mapping file with the outcome expected from reading it. A null text stands for the overlong
// line, which the test builds itself, and a null reason goes with a file that is accepted.
struct FileCase {
    const char *what;
    const char *text;
    int error;                      // 0, or 401 for an ignored file
    const char *reason;             // in the report
    std::vector<Lookup> lookups;    // with the file's mapping (or none)
};

// In the first case pqrst010 takes 201 -> 200 from the spec pqrst and 101 -> 100 from pq, while
// pqxyz010 matches pq alone and so keeps 201. Lookups of a refused file run without a mapping, so
// they give back the number asked for.
const FileCase file_cases[] = {
    {"a module inherits its package, a table its module",
     "pq:100:101,102\npqrst:200:201\n", 0, nullptr,
     {{"pqrst010", 201, 200}, {"pqrst010", 101, 100}, {"pqrst010", 102, 100}, {"pqxyz010", 101, 100},
      {"pqxyz010", 201, 201}, {"abcde010", 101, 101}}},
    {"a table's own pairs win over inherited ones",
     "pq:100:101\npqrst010:300:101\n", 0, nullptr, {{"pqrst010", 101, 300}, {"pqrst020", 101, 100}}},
    {"comments, empty lines and an exact repeat",
     "# mapping\n\npqrst010:1:2\npqrst010:1:2\n", 0, nullptr, {{"pqrst010", 2, 1}}},
    {"a logical number mapped to itself stays",
     "pqrst010:5:5,6\n", 0, nullptr, {{"pqrst010", 5, 5}, {"pqrst010", 6, 5}}},
    {"a logical number mapped twice",
     "pqrst010:100:101\npqrst010:200:101\n", 401, "logical company number already mapped to another physical company",
     {{"pqrst010", 101, 101}}},
    {"a physical number used as logical",
     "pqrst010:100:200\npqrst010:200:300\n", 401, "physical company number already used as a logical company",
     {{"pqrst010", 200, 200}, {"pqrst010", 300, 300}}},
    {"a logical number used as physical",
     "pqrst010:100:200\npqrst010:300:100\n", 401, "logical company number already used as a physical company", {}},
    {"a company number over 999", "pqrst010:1000:1\n", 401, "line is not spec:physical:logical,...", {}},
    {"a logical number over 999", "pqrst010:1:1000\n", 401, "company number outside 0..999", {}},
    {"a line over 255 characters", nullptr, 401, "line longer than 255 characters", {}},
    {"no logical numbers", "pqrst010:1\n", 401, "line is not spec:physical:logical,...", {}},
};

// Each case is read, checked for its error and report, installed, queried and removed again, so
// that no case sees the mapping of the one before.
TEST(Compnr, FileConsistencyAndInheritance)
{
    vse_test::VseRoot root;
    // The report is read back from log/ under this root, so the root and the program name are set
    // before the first file is read.
    set_vse(root.root().c_str());
    log_set_progname("compnr_test", LOG_DEST_FILE);
    for (const FileCase &c : file_cases) {
        // The built line has 11 characters before the digits and 300 digits, 311 in all, which is
        // over the limit of 255.
        std::string text = c.text ? c.text : "pqrst010:1:" + std::string(300, '2') + "\n";
        // Starting from -1 proves that the reader stores 0 itself when a file is accepted.
        int error = -1;
        CompnrSpec *list = compnrClientRead(text.c_str(), "$VSE/lib/compnr", &error);
        std::string log_lines = root.read("log/log.compnr_test");
        EXPECT_EQ(error, c.error) << c.what;
        EXPECT_EQ(list == nullptr, c.error != 0) << c.what;
        if (c.reason) {
            EXPECT_NE(log_lines.find(c.reason), std::string::npos) << c.what << "\n" << log_lines;
            EXPECT_NE(log_lines.find("Company mapping $VSE/lib/compnr will be ignored."), std::string::npos) << c.what;
        }
        // A refused file gives a null list here, which means that no mapping is in force.
        compnrSetList(list);
        for (const Lookup &l : c.lookups)
            EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData(l.table), l.logical), l.physical)
                << c.what << ": " << l.table << " " << l.logical;
        compnrSetList(nullptr);
    }
}

// The logical number 1 is listed under physical 1 itself, so the reverse list must leave it out
// and return 2 and 3 in file order.
TEST(Compnr, ReverseListsAndPhysicalNumbers)
{
    int error = 0;
    compnrSetList(compnrClientRead("pqrst010:1:2,3,1\n", "x", &error));
    CompnrMapping *m = compnrGetCompnrData("pqrst010");
    int16_t out[8];
    ASSERT_EQ(compnrGetLogicCompnrs(m, 1, out, 8), 2);
    EXPECT_EQ(out[0], 2);
    EXPECT_EQ(out[1], 3);
    EXPECT_EQ(compnrGetLogicCompnrs(m, 7, out, 8), 0);
    // 1 is the target of pairs and counts as physical. 2 is only a logical number of 1, so it does
    // not. 9 occurs in no pair and stands for itself.
    EXPECT_EQ(compnrIsPhysic(m, 1), 1);
    EXPECT_EQ(compnrIsPhysic(m, 2), 0);
    EXPECT_EQ(compnrIsPhysic(m, 9), 1);
    // A table without any spec keeps its numbers.
    EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("zzzzz010"), 100), 100);
    compnrSetList(nullptr);
}

// Takes a mapping from file to client, to byte stream, to server side, and checks that the lookups
// still give the same answers.
TEST(Compnr, TheBodyReadsBackAsTheDriverReadsIt)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    // The release text follows the file name directly, with no separator.
    root.write(std::string("lib/compnr") + get_release(), "pq:100:101,102\nab123010:1:2,1\n");
    compnrReset();
    ASSERT_EQ(compnrClientInit(), 0);
    std::string env = compnrGetEnv();
    EXPECT_EQ(env.find(root.root() + "@"), 0u) << env;
    EXPECT_EQ(env.find("no-time"), std::string::npos);

    Stream *out = sopenVariableByteArray("w+", 0, 0);
    ASSERT_EQ(dbc_send_compnrs(out), 0);
    // Flushing comes before the array is asked for, so that buffered bytes are counted in its
    // length.
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    // The explicit length keeps the zero bytes. The 19 bytes searched for below are the name with
    // its terminator (9), a four-byte pair count of 1, then the two-byte values physical 1, one
    // logical number, and 2.
    std::string bytes(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(out);
    // Physical 1 is sent with its one other logical number; the identity pair 1 -> 1 is not.
    EXPECT_NE(bytes.find(std::string("ab123010\0\0\0\0\1\0\1\0\1\0\2", 19)), std::string::npos);

    // A marker byte after the body: if the reader stops early or runs on, the next byte fetched is
    // not 7.
    bytes += "\x07";
    Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
    char text[COMPNR_ENV_MAX + 1];
    // The environment string leads the body and must be taken off the stream before
    // compnrServerRead gets the rest.
    r_string_n(in, text, sizeof text);
    EXPECT_EQ(env, text);
    int error = -1;
    CompnrSpec *list = compnrServerRead(in, &error);
    EXPECT_EQ(sgetc(in), 7) << "the body was read exactly";
    sclose(in);
    ASSERT_EQ(error, 0);
    ASSERT_NE(list, nullptr);
    // The client's state is dropped before the received list goes in, so the lookups below can
    // only be answered from that list.
    compnrReset();
    compnrSetList(list);
    EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("ab123010"), 2), 1);
    EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("pqzzz010"), 102), 100);
    compnrReset();
}

// A refused body must still be consumed to its end, or the next item on the same stream would be
// read from the wrong place.
TEST(Compnr, DamagedBodiesInstallNothingAndStayInStep)
{
    struct Case {
        const char *what;
        std::string body;
    };
    // High byte first: be16(1000) gives the bytes 3 and 232.
    auto be16 = [](int v) { return std::string{char(v >> 8), char(v)}; };
    auto be32 = [&](int v) { return be16(v >> 16) + be16(v); };
    // A body is the spec count, then for each spec its name with a terminator, its pair count, and
    // per pair the physical number, the count of logical numbers and those numbers. The second
    // case maps 5 to both 1 and 2.
    const Case cases[] = {
        {"a physical number over 999", be32(1) + std::string("pq\0", 3) + be32(1) + be16(1000) + be16(1) + be16(5)},
        {"a logical number mapped twice",
         be32(1) + std::string("pq\0", 3) + be32(2) + be16(1) + be16(1) + be16(5) + be16(2) + be16(1) + be16(5)},
        {"a spec name over 8 characters", be32(1) + std::string("pqrstuvwxyz\0", 12) + be32(0)},
    };
    for (const Case &c : cases) {
        std::string bytes = c.body + "\x07";
        Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
        int error = 0;
        EXPECT_EQ(compnrServerRead(in, &error), nullptr) << c.what;
        EXPECT_EQ(error, 401) << c.what;
        EXPECT_EQ(sgetc(in), 7) << c.what;
        sclose(in);
    }
}

// A missing mapping file is no error: initialisation returns 0, the environment string carries
// no-time and numbers pass through unchanged.
TEST(Compnr, NoFileMeansNoTimeAndNoMapping)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    compnrReset();
    EXPECT_EQ(compnrClientInit(), 0);
    std::string env = compnrGetEnv();
    EXPECT_NE(env.find(" no-time"), std::string::npos) << env;
    EXPECT_EQ(compnrGetList(), nullptr);
    EXPECT_EQ(compnrLogicToPhysic(compnrGetCompnrData("pqrst010"), 7), 7);
    compnrReset();
}

}  // namespace
