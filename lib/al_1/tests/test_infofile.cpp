// Capability description files: the entry forms, includes and their
// overrides, copies between capabilities, unknown entries, the read limit,
// include cycles and deep chains, and values longer than their areas.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/infofile.h"
#include "lib/al_1/log.h"
#include "tests/support/vse_root.h"

namespace {

// Exercises read_info_file_part on small capability files that each test writes into a VseRoot
// tree. One root serves the whole suite, while the fixture resets its values and empties the log
// before each test. A read stores its results through tables of name and address pairs, so the
// tests look at the fixture's own members afterwards and at the log text for what was reported.
// Results add up over several reads within one test.
vse_test::VseRoot *root;

// Holds the targets of a read and the four tables that point at them. The tables keep addresses of
// this object's members, so they are valid only while the fixture lives.
class InfoFile : public ::testing::Test {
protected:
    // The root has to exist before the first SetUp, which writes the log file through it.
    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        log_set_progname("infotest", LOG_DEST_FILE);
    }
    static void TearDownTestSuite()
    {
        delete root;
        root = nullptr;
    }
    void SetUp() override
    {
        // Starting values that a read would not leave by accident: -1 differs from both false and
        // an empty number, so an entry that was never touched can be told from one set to 0.
        am = xon = -1;
        cols = lines = -1;
        cup = smso = nullptr;
        keys[0].value = const_cast<char *>("none");
        keys[1].value = const_cast<char *>("none");
        root->write("log/log.infotest", "");
    }
    std::string dir() const { return root->path("lib/terminf"); }
    // Files sit in a subdirectory named by their first character: "vt100" is written to
    // lib/terminf/v/vt100.
    void description(const std::string &name, const std::string &text) const
    {
        root->write("lib/terminf/" + name.substr(0, 1) + "/" + name, text);
    }
    static std::string logged() { return root->read("log/log.infotest"); }
    static size_t count(const std::string &text, const std::string &what)
    {
        size_t n = 0;
        // Moves on by one character after a match, so overlapping matches count too.
        for (size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1))
            n++;
        return n;
    }
    int read(const char *name, int quiet = 0)
    {
        return read_info_file_part(dir().c_str(), name, booleans, numbers, strings, keys, quiet, 0);
    }

    int32_t am, xon;
    int16_t cols, lines;
    char *cup, *smso;
    // Booleans are stored as 32-bit and numbers as 16-bit integers, so a target of another width
    // must not be put into these tables. A null name ends each table.
    InfoFileEntry booleans[3] = {{"am", &am}, {"xon", &xon}, {nullptr, nullptr}};
    InfoFileEntry numbers[3] = {{"cols", &cols}, {"lines", &lines}, {nullptr, nullptr}};
    InfoFileEntry strings[3] = {{"cup", &cup}, {"smso", &smso}, {nullptr, nullptr}};
    // Unlike the other tables, a key entry holds the string pointer itself, not the address of a
    // variable.
    InfoFileEntry keys[3] = {{"kf1", nullptr}, {"kf2", nullptr}, {nullptr, nullptr}};
};

TEST_F(InfoFile, EntryForms)
{
    // Mixes newline, tab and CRLF between entries. kf2 comes before kf1@kf2 because the copy takes
    // the value that kf2 has at that point, giving both keys ESC O Q.
    description("vt100", "# a terminal\nam, cols=80,\n  !xon,\tcup=\\E[%i%d;%dH,\r\n"
                         "kf2=\\EOQ, kf1@kf2, lines=, smso=,\n");
    ASSERT_EQ(read("vt100"), 1);
    EXPECT_EQ(am, 1);
    EXPECT_EQ(xon, 0);
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(lines, 0);   // an empty number
    ASSERT_NE(cup, nullptr);
    EXPECT_STREQ(cup, "\x1b[%i%d;%dH");
    EXPECT_EQ(smso, nullptr);   // an empty string
    EXPECT_STREQ(static_cast<char *>(keys[1].value), "\x1bOQ");
    EXPECT_STREQ(static_cast<char *>(keys[0].value), "\x1bOQ");
}

TEST_F(InfoFile, IncludeAndOverride)
{
    description("vt100", "cols=80, lines=24, cup=base,\n");
    // The include takes effect where it stands: vt100 sets lines to 24, then the later lines=25
    // replaces it, while cols and cup stay as included.
    description("vt220", "am,\ninclude=vt100,\nlines=25, junk=1\n");   // no comma: ignored
    ASSERT_EQ(read("vt220"), 1);
    EXPECT_EQ(am, 1);
    EXPECT_EQ(cols, 80);
    EXPECT_EQ(lines, 25);
    EXPECT_STREQ(cup, "base");
    EXPECT_EQ(count(logged(), "Unknown entry"), 0u);
}

TEST_F(InfoFile, UnknownEntriesAndCopies)
{
    // cols@kf1 would copy a key string into a number, which is refused with a message; the read as
    // a whole still returns 1.
    description("xterm", "am,\nbogus,\nbogus=2,\ncols@kf1,\n");
    ASSERT_EQ(read("xterm"), 1);
    std::string log = logged();
    EXPECT_EQ(count(log, "Unknown entry at line 2 in file " + dir() + "/x/xterm (bogus)"), 1u) << log;
    EXPECT_EQ(count(log, "Unknown entry at line 3"), 1u) << log;
    EXPECT_EQ(count(log, "Can't perform assignment cols@kf1"), 1u) << log;
    // Emptied so that the count below covers only the quiet read.
    root->write("log/log.infotest", "");
    ASSERT_EQ(read("xterm", 1), 1);
    EXPECT_EQ(count(logged(), "Unknown entry"), 0u);
}

TEST_F(InfoFile, MissingFileAndBadNames)
{
    EXPECT_EQ(read("nosuch"), 0);
    EXPECT_EQ(am, -1);
    // Error 2 is ENOENT, no such file.
    EXPECT_NE(logged().find("Can't open " + dir() + "/n/nosuch: error 2"), std::string::npos);
    description("ok", "am,\n");
    EXPECT_EQ(read("../o/ok"), 0);
    EXPECT_EQ(read(".."), 0);
    EXPECT_EQ(read(""), 0);
    EXPECT_EQ(am, -1);
}

TEST_F(InfoFile, ReadsOnlyTheFirstBlock)
{
    // cols=80 ends within the first 8191 bytes, cols=99 after them.
    std::string text = "#" + std::string(8100, 'x') + "\ncols=80,";
    // The text is 8110 bytes long here (1 + 8100 + 9). The padding brings it to INFO_FILE_MAX - 4,
    // so the limit cuts through the second cols entry after its name and 99 is never stored.
    text += std::string(INFO_FILE_MAX - int(text.size()) - 4, ' ');
    text += "cols=99,\n";
    description("long", text);
    ASSERT_EQ(read("long"), 1);
    EXPECT_EQ(cols, 80);
}

TEST_F(InfoFile, IncludeCyclesAndDepthEndCleanly)
{
    // loopa includes loopb, which asks for loopa again. That inner include is reported and
    // skipped, then both files are read to their ends, so lines and cols are still set.
    description("loopa", "am, include=loopb, cols=1,\n");
    description("loopb", "include=loopa, lines=2,\n");
    ASSERT_EQ(read("loopa"), 1);
    EXPECT_EQ(am, 1);
    EXPECT_EQ(cols, 1);
    EXPECT_EQ(lines, 2);
    EXPECT_EQ(count(logged(), "Include cycle"), 1u) << logged();

    description("self", "include=self,\n");
    ASSERT_EQ(read("self"), 1);

    for (int i = 0; i < 40; i++)
        description("d" + std::to_string(i), "include=d" + std::to_string(i + 1) + ",\n");
    // d0 is 40 includes away from this file, well past the limit of 16. The cols value checked
    // below is the 1 left by loopa.
    description("d40", "cols=40,\n");
    ASSERT_EQ(read("d0"), 1);
    EXPECT_NE(logged().find("Includes nested deeper than 16 files"), std::string::npos);
    EXPECT_EQ(cols, 1);   // the end of the chain was never reached
}

TEST_F(InfoFile, ValuesLongerThanTheirAreasAreRefused)
{
    // Tests both sides of the limits: a key of 255 characters fits and one of 300 does not; a
    // string of 4095 fits and one of 4096 does not. Refused values leave their targets as they
    // were.
    std::string text = "kf1=" + std::string(300, 'k') + ",kf2=" + std::string(255, 'k') +
                       ",cup=" + std::string(4096, 'c') + ",\n";
    description("big", text);
    // A file of its own, since its 4102 bytes on top of the 4667 in big would pass the read limit.
    description("bigger", "smso=" + std::string(4095, 's') + ",\n");
    ASSERT_EQ(read("big"), 1);
    ASSERT_EQ(read("bigger"), 1);
    EXPECT_STREQ(static_cast<char *>(keys[0].value), "none");
    EXPECT_EQ(std::strlen(static_cast<char *>(keys[1].value)), 255u);
    EXPECT_EQ(cup, nullptr);
    ASSERT_NE(smso, nullptr);
    EXPECT_EQ(std::strlen(smso), 4095u);
    EXPECT_EQ(count(logged(), "is longer than"), 2u);
}

TEST_F(InfoFile, PrintsWhatWasRead)
{
    description("show", "am, !xon, cols=80, cup=\\E[H, kf1=\\EOP,\n");
    ASSERT_EQ(read("show"), 1);
    ::testing::internal::CaptureStderr();
    print_strings(strings);
    print_keys(keys);
    print_numbers(numbers);
    print_bools(booleans);
    std::string shown = ::testing::internal::GetCapturedStderr();
    // Names are padded to 16 columns and the escape byte is shown as \e, though the file spelled
    // it \E. kf2 and lines show their SetUp values because the file does not mention them.
    EXPECT_EQ(shown, "cup             \\e[H\n"
                     "kf1             \\eOP\n"
                     "kf2             none\n"
                     "cols            80\n"
                     "lines           -1\n"
                     "am              true\n"
                     "xon             false\n");
}

}  // namespace
