// Response-time measurement as a 4GL program uses it, run by the real
// vshell against the tests' ARM library (every call and buffer logged) and
// against the VM's own stubs: the buffers byte by byte, the switches
// art_enable and art_trace, the argument errors and arm_end at exit.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "mir/mir/tests/vm_run.h"

namespace {

// A 4GL program makes one round of init, class, begin, update and end calls, then a series of
// refused ones, and prints each result as a message. The fixture compiles it before each test, and
// run() starts it with environment variables that choose the library, the tracing and the
// enabling. The tests compare the messages, the VM's log and the library's call log, which
// read_calls splits into calls whose buffers at32 and text_at decode. The order of calls in the
// program matters, because the expected messages follow it and the tests pick logged calls by
// position.
const char *const kProgram = R"4gl(long ok, cls, tr, r
function main()
{
  ok = art.init("shop", "a description of more than thirty-one characters", 3)
  vsh.mesg$(sprintf$("init %d", ok))
  cls = art.define.transaction.class("order", "order entry", 1, 1, "lines", 2, "queue", 3, "terminal", 4, "a metric name of more than forty-three characters")
  vsh.mesg$(sprintf$("class %d", cls))
  tr = art.begin.transaction(cls, 1, 11, 2, -2, 3, 33, 4, "abc")
  vsh.mesg$(sprintf$("begin %d", tr))
  r = art.update.transaction(tr, 0, 2, 44)
  vsh.mesg$(sprintf$("update %d", r))
  r = art.end.transaction(tr, 1, 4, "longer than eight")
  vsh.mesg$(sprintf$("end %d", r))

  vsh.mesg$(sprintf$("errors %d %d %d %d %d", art.define.transaction.class("x", "y", 1, 1, "a", 1, "b", 1, "c", 1, "d", 1, "e", 1, "f"), art.define.transaction.class("x", "y", 1, 5, "a"), art.define.transaction.class("x", "y", 1, 0, "a"), art.define.transaction.class("x", "y", 1, 1), art.define.transaction.class("x", "y", 4)))
  vsh.mesg$(sprintf$("errors %d %d %d %d", art.end.transaction(tr, 3), art.begin.transaction(cls, 9, 1), art.begin.transaction(cls, 1), art.update.transaction(tr, 1, 1, 1, 2, 1, 3, 1, 4, 1, 5, 1, 6)))
  vsh.mesg$(sprintf$("levels %d", art.init("shop", "d", 4)))
  ok = art.init("shop", "d", 1)
  vsh.mesg$(sprintf$("level 2 of 1 %d", art.define.transaction.class("x", "y", 2)))
  vsh.mesg$(sprintf$("level 0 %d", art.define.transaction.class("x", "y", 0)))
}
)4gl";

struct Call {
    std::string function, arguments;
    std::vector<unsigned char> data;
};

// Each line has the form "function arguments data=hex". For "arm_end appl=7 flags=0 size=0 data="
// the function is arm_end, the arguments are the middle part and the data is empty.
std::vector<Call> read_calls(const std::string &text)
{
    std::vector<Call> calls;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        Call c;
        size_t space = line.find(' ');
        // Searching from the right keeps argument texts with blanks, such as "detail=order entry",
        // in one piece.
        size_t data = line.rfind(" data=");
        if (space == std::string::npos || data == std::string::npos) continue;
        c.function = line.substr(0, space);
        c.arguments = line.substr(space + 1, data - space - 1);
        // The marker " data=" is 6 characters long. The bound i + 1 leaves a single digit at the
        // end of the line unread.
        for (size_t i = data + 6; i + 1 < line.size(); i += 2)
            c.data.push_back(static_cast<unsigned char>(std::stoi(line.substr(i, 2), nullptr, 16)));
        calls.push_back(c);
    }
    return calls;
}

// Reads a long with its least significant byte first: 65 00 00 00 gives 101. The bytes are widened
// to unsigned before the shift so that a top byte of 0x80 or more does not overflow an int. The
// caller makes sure that four bytes follow.
int32_t at32(const std::vector<unsigned char> &d, size_t at)
{
    return int32_t(uint32_t(d[at]) | uint32_t(d[at + 1]) << 8 | uint32_t(d[at + 2]) << 16 | uint32_t(d[at + 3]) << 24);
}
// Takes exactly n bytes, zero bytes included, so that padding and terminators can be compared too.
std::string text_at(const std::vector<unsigned char> &d, size_t at, size_t n)
{
    return std::string(d.begin() + long(at), d.begin() + long(at + n));
}

class ArmProgram : public ::testing::Test {
protected:
    void SetUp() override
    {
        const passwd *pw = getpwuid(getuid());
        // getpwuid gives null for a user id without an entry; the name root then stands in.
        std::string user = pw ? pw->pw_name : "root";
        // The company number 42 written here comes back as the text "042" in metric 6 of the begin
        // buffer.
        for (const char *dir : {"lib/user/u", "lib/user"})
            vm.v.root.write(std::string(dir) + "/u" + user, "timezone: UTC\npacc: b61\ncompnr: 42\n");
        std::string error;
        // A fatal failure in SetUp keeps the test body from running without a compiled program.
        ASSERT_TRUE(vm.compile("armuse", kProgram, &error)) << error;
        log = vm.v.root.path("tmp/arm.calls");
    }
    vm_run::Run run(const std::string &library, const std::string &trace, const std::string &enable = "1")
    {
        // VORN_ART_USER fixes the user name that arm_init logs, whoever runs the tests.
        return vm.run("armuse", {{"VORN_ARM_LIB", library}, {"VORN_ART_TRACE", trace}, {"VORN_ART_ENABLE", enable},
                                 {"VORN_ART_USER", "tester"}, {"ARMLOG_FILE", log}});
    }
    vm_run::Vm vm;
    std::string log;
};

TEST_F(ArmProgram, TheLibrarySeesEveryCallAndTheBuffersAsLaidOut)
{
    auto r = run(ARMLOG_LIB, "0");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    // In the first errors line six metrics give -1002, metric types 5 and 0 give -1001, a type
    // without a name gives -1003 and level 4 gives -1001. After the second art.init with level 1,
    // a class of level 2 is refused with -1000.
    EXPECT_EQ(r.messages, "init 1\nclass 100\nbegin 1000\nupdate 0\nend 0\n"
                          "errors -1002 -1001 -1001 -1003 -1001\nerrors -1001 -1001 -1003 -1002\n"
                          "levels -1001\nlevel 2 of 1 -1000\nlevel 0 -1000\n")
        << r.log;
    auto calls = read_calls(vm.v.root.read("tmp/arm.calls"));
    std::vector<std::string> names;
    for (const Call &c : calls) names.push_back(c.function);
    // Argument errors pass nothing to the library; the second art.init calls
    // arm_init again; arm_end comes with the VM's exit.
    EXPECT_EQ(names, (std::vector<std::string>{"arm_init", "arm_getid", "arm_start", "arm_update", "arm_stop",
                                               "arm_init", "arm_end"}));
    // The checks below index calls up to 6, so a wrong count has to stop the test here.
    ASSERT_EQ(calls.size(), 7u);
    EXPECT_EQ(calls[0].arguments, "app=shop user=tester flags=0 size=0");
    EXPECT_EQ(calls[1].arguments, "appl=7 name=order detail=order entry flags=0 size=344");
    EXPECT_EQ(calls[6].arguments, "appl=7 flags=0 size=0");

    const auto &meta = calls[1].data;
    // 344 bytes are 8 bytes of head and 7 metric slots of 48 bytes, each a 4-byte type and a
    // 44-byte name.
    ASSERT_EQ(meta.size(), 344u);
    EXPECT_EQ(at32(meta, 0), 101);
    EXPECT_EQ(meta[4], 0);
    // Metric 1 is the highest bit: 0x80 + 0x40 + 0x20 + 0x10 for 1 to 4, then 0x04 + 0x02 for 6
    // and 7.
    EXPECT_EQ(meta[5], 0xF6);   // metrics 1 to 4, 6 and 7
    // The program's types 1, 2, 3 and 4 become 1, 4, 7 and 9. Slot 5 is unused, and slots 6 and 7
    // are there without the program naming them.
    const int32_t types[7] = {1, 4, 7, 9, 0, 9, 10};
    for (int i = 0; i < 7; i++) EXPECT_EQ(at32(meta, 8 + 48 * size_t(i)), types[i]) << i;
    EXPECT_EQ(text_at(meta, 12, 6), std::string("lines\0", 6));
    // The name is cut to 43 characters so that the zero still fits into the 44 bytes.
    EXPECT_EQ(text_at(meta, 12 + 48 * 3, 44), std::string("a metric name of more than forty-three chara") .substr(0, 43) + std::string(1, '\0'));
    EXPECT_EQ(text_at(meta, 12 + 48 * 5, 15), std::string("Company number\0", 15));
    EXPECT_EQ(text_at(meta, 12 + 48 * 6, 16), std::string("VSE description\0", 16));

    const auto &begin = calls[2].data;
    // Metric n, from 1 to 6, has its 8-byte value at offset 8 * n; metric 7 takes 32 bytes at
    // offset 56, and the rest is zero.
    ASSERT_EQ(begin.size(), 256u);
    EXPECT_EQ(at32(begin, 0), 1);
    EXPECT_EQ(begin[5], 0xF6);   // metrics 1 to 4, 6 and 7
    EXPECT_EQ(at32(begin, 8), 11);
    EXPECT_EQ(at32(begin, 16), -2);
    // The upper half is zero even for -2, so the long is not sign-extended into its slot.
    EXPECT_EQ(at32(begin, 20), 0);   // the rest of the 8-byte slot
    EXPECT_EQ(at32(begin, 24), 33);
    EXPECT_EQ(text_at(begin, 32, 8), "abc     ");
    EXPECT_EQ(text_at(begin, 48, 8), "042     ");
    // The description from art.init is cut to 31 characters and a blank fills the last byte.
    EXPECT_EQ(text_at(begin, 56, 32), "a description of more than thir ");
    for (size_t i = 88; i < 256; i++) ASSERT_EQ(begin[i], 0) << i;
    EXPECT_EQ(calls[2].arguments, "class=100 flags=0 size=256");

    // A skip code leaves metric 1 out; the next pair is metric 2.
    const auto &update = calls[3].data;
    // 0x40 is metric 2, and 0x04 + 0x02 are metrics 6 and 7, which are present in an update as
    // well.
    EXPECT_EQ(update[5], 0x46);
    EXPECT_EQ(at32(update, 8), 0);
    EXPECT_EQ(at32(update, 16), 44);
    EXPECT_EQ(calls[3].arguments, "handle=1000 flags=0 size=256");

    EXPECT_EQ(calls[4].arguments, "handle=1000 status=1 flags=0 size=256");
    // The 4 in the program's call is the metric type, not its position: as the first pair, the
    // text lands in metric 1 at offset 8, cut to eight characters.
    EXPECT_EQ(text_at(calls[4].data, 8, 8), "longer t");
}

TEST_F(ArmProgram, SwitchedOffEverythingGivesMinus1000AndNothingIsLoaded)
{
    auto r = run(ARMLOG_LIB, "0", "0");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    // The text is compared up to the first errors line; what the refused calls return here is left
    // open.
    EXPECT_EQ(r.messages.substr(0, r.messages.find("errors")), "init 0\nclass -1000\nbegin -1000\nupdate -1000\nend -1000\n");
    EXPECT_EQ(vm.v.root.read("tmp/arm.calls"), "");
}

// art_trace 4: the stubs, without tracing, give no ids; 5 traces every call
// with the stubs' version text and plausible ids.
TEST_F(ArmProgram, StubsWithAndWithoutTracing)
{
    // The library is named here as well, yet its call log stays empty: art_trace 4 chooses the
    // stubs over it.
    auto quiet = run(ARMLOG_LIB, "4");
    ASSERT_EQ(quiet.result.status, 0) << quiet.result.err << quiet.log;
    EXPECT_EQ(quiet.messages.substr(0, quiet.messages.find("errors")), "init 0\nclass -1\nbegin -1\nupdate -1\nend -1\n");
    EXPECT_EQ(vm.v.root.read("tmp/arm.calls"), "");

    auto traced = run(ARMLOG_LIB, "5");
    ASSERT_EQ(traced.result.status, 0) << traced.result.err;
    EXPECT_EQ(traced.messages.substr(0, 7), "init 1\n") << traced.messages;
    // The first class of the first application: 1 << 16 | 1 << 28.
    EXPECT_NE(traced.messages.find("class 268500992\n"), std::string::npos) << traced.messages;
    // The texts are matched as the VM writes them, spelling included.
    EXPECT_NE(traced.log.find("arm loaded: Vorn internal ARM tracing stubs binded"), std::string::npos) << traced.log;
    EXPECT_NE(traced.log.find("arm_getid called (time stamp"), std::string::npos);
    EXPECT_NE(traced.log.find("ART Error: art_define_transaction_class() maximumof 5 metrics exceeded"), std::string::npos);
    // Without a library there is nothing to end at exit.
    EXPECT_EQ(traced.log.find("arm_end called"), std::string::npos) << traced.log;
    EXPECT_EQ(vm.v.root.read("tmp/arm.calls"), "");
}

// A library without arm_end is not used: the stubs stand in.
TEST_F(ArmProgram, ALibraryWithoutArmEndFallsBackToTheStubs)
{
    auto r = run(ARMNOEND_LIB, "0");
    ASSERT_EQ(r.result.status, 0) << r.result.err << r.log;
    // Init gives 0, as it does for the stubs without tracing in the test above.
    EXPECT_EQ(r.messages.substr(0, 7), "init 0\n");
    EXPECT_EQ(vm.v.root.read("tmp/arm.calls"), "");
}

// Bit 2 dumps the buffers in hexadecimal.
TEST_F(ArmProgram, TraceBit2DumpsTheBuffers)
{
    // With 2 alone the stubs are not chosen, so the dumped buffers are those handed to the test
    // library.
    auto r = run(ARMLOG_LIB, "2");
    ASSERT_EQ(r.result.status, 0) << r.result.err;
    EXPECT_NE(r.log.find("arm loaded: armlog test library 2.0"), std::string::npos) << r.log;
    // The first row of the class buffer: 65 is 101, F6 the metric bits, 01 the type of metric 1,
    // and then its name begins.
    EXPECT_NE(r.log.find("\t0000 65 00 00 00 00 F6 00 00 01 00 00 00 6C 69 6E 65 e...........line"), std::string::npos)
        << r.log;
    // Offset 0150 is 336, so the last row holds the remaining 8 of 344 bytes, and blanks keep the
    // text column in line.
    EXPECT_NE(r.log.find("\t0150 00 00 00 00 00 00 00 00                         ........"), std::string::npos);
}

}  // namespace
