// The VM's start-up pieces in-process: the option table, the usage table,
// the VM log line and the migrations check that permits -norefs.
#include "mir/mir/vshell.h"

#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "tests/support/vse_root.h"

namespace {

// Runs the real option table over a list of words and returns the index of the first operand, or
// -1 on an error. The three globals are reset first, so one call's options do not show up in the
// next.
int parse(std::vector<std::string> words)
{
    vsh_state = VshState{};
    DEBUG_LEVEL = 0;
    tracelevel = 0;
    // The program name takes index 0, as in a real argv, so the indexes the tests expect count
    // from it.
    words.insert(words.begin(), "vshell");
    // vsh_state keeps pointers into argv, as the real vshell may: a process's
    // argv lives as long as the process, so these words do too.
    static std::deque<std::string> kept;
    // A deque does not move its elements when it grows at the end. A vector would, and pointers
    // into short strings, which are stored inside the string object itself, would then dangle.
    static std::deque<std::vector<char *>> argvs;
    std::vector<char *> &argv = argvs.emplace_back();
    for (auto &w : words) argv.push_back(kept.emplace_back(w).data());
    // The closing null is part of argv but not of the count passed below.
    argv.push_back(nullptr);
    return parse_arguments(int(words.size()), argv.data(), vsh_args);
}

// Names the word that an option changes by address. This works across calls because parse assigns
// to the globals in place.
struct WordCase {
    const char *option;
    int32_t *word;
    int32_t want;
};

TEST(VshellOptions, EachFlagSetsItsBitInItsWord)
{
    const WordCase cases[] = {
        {"-va", &vsh_state.flags, VSH_VA},
        {"-vx", &vsh_state.flags, VSH_VX},
        {"-mdebug", &vsh_state.flags, VSH_MDEBUG},
        {"-keeplog", &vsh_state.flags, VSH_KEEPLOG},
        {"-appendlog", &vsh_state.flags, VSH_APPENDLOG},
        {"-nolog", &vsh_state.flags, VSH_NOLOG},
        {"-logtime", &vsh_state.flags, VSH_LOGTIME},
        {"-server", &vsh_state.server, 0x1},
        {"-install", &vsh_state.install, 0x1},
        {"-norefs", &vsh_state.ignore_refs, 0x1},
        {"-nodebug", &vsh_state.disable_debugger, 0x1},
        {"-dbgxml", &vsh_state.xml_debug, 0x1},
        {"-dbgmem", &vsh_state.memory_stats, 0xf},
        {"-dbgmemtot", &vsh_state.memory_stats, 0x1},
        {"-dbgmemfree", &vsh_state.memory_stats, 0x2},
        {"-dbgmemused", &vsh_state.memory_stats, 0x4},
        {"-dbgmemblk", &vsh_state.memory_stats, 0x8},
        {"-dsunicode", &vsh_state.display_prefs, VSH_DS_UNICODE},
        {"-windownames", &vsh_state.display_prefs, VSH_DS_WINDOWNAMES},
        {"-dbgdata", &DEBUG_LEVEL, 0x1},
        {"-dbgcpu", &DEBUG_LEVEL, 0x4000},
        {"-dbgstack", &DEBUG_LEVEL, 0x800000},
        {"-dbgjvmi", &DEBUG_LEVEL, 0x8000000},
        {"-dbgams", &DEBUG_LEVEL, 0x20000000},
    };
    for (const WordCase &c : cases) {
        // 2 is the index of "obj": the program name is 0 and the option 1. An option that wrongly
        // took a value would swallow the operand.
        EXPECT_EQ(parse({c.option, "obj"}), 2) << c.option;
        // The whole word is compared, not just the one bit, so a flag that also set a neighbouring
        // bit would fail. For -dbgmem the value 0xf is the sum of the four options after it, 1, 2,
        // 4 and 8.
        EXPECT_EQ(*c.word, c.want) << c.option;
    }
}

TEST(VshellOptions, DebugBitsAreDistinctAndAccumulate)
{
    int32_t seen = 0;
    for (const ArgumentOption *o = vsh_args; o->name; ++o) {
        // Options that write to other words may use the same bit values, so only those of
        // DEBUG_LEVEL are compared with each other.
        if (o->target != &DEBUG_LEVEL) continue;
        EXPECT_EQ(seen & o->value, 0) << o->name;
        seen |= int32_t(o->value);
    }
    // The union of the bits used by the table. Adding or removing a debug option changes it, so
    // this number has to be updated along with the table.
    EXPECT_EQ(seen, 0x2FBFFFFF);
    // Without an operand the result is the count of words, here 4 with the program name.
    ASSERT_EQ(parse({"-dbgobj", "-dbgsched", "-dbgflow"}), 4);
    EXPECT_EQ(DEBUG_LEVEL, 0x2 | 0x20000 | 0x2000000);
}

TEST(VshellOptions, ValuesAndOperands)
{
    // Five options with a value take the indexes 1 to 10, so "oobj" is at 11. Parsing stops there:
    // "-notanoption" after it belongs to the object and is not refused.
    ASSERT_EQ(parse({"-delay", "3", "-tracelevel", "2", "-logfile", "/x/log", "-logtag", "T9", "-vse", "/r",
                     "oobj", "a1", "-notanoption"}),
              11);
    EXPECT_EQ(vsh_state.delay, 3);
    EXPECT_EQ(tracelevel, 2);
    EXPECT_STREQ(vsh_state.logfile, "/x/log");
    EXPECT_STREQ(vsh_state.tagname, "T9");
    EXPECT_STREQ(vsh_state.vse, "/r");
    // -set changes the environment of the test program itself, so the variable stays set for the
    // tests that run later.
    EXPECT_EQ(parse({"-set", "VSH_TEST_VAR=on"}), 3);
    EXPECT_STREQ(getenv("VSH_TEST_VAR"), "on");
}

TEST(VshellOptions, ErrorsAreRefused)
{
    testing::internal::CaptureStderr();
    // In order: an option that is not in the table, a missing value, and a value that is not a
    // number.
    EXPECT_EQ(parse({"-nosuch"}), -1);
    EXPECT_EQ(parse({"-delay"}), -1);
    EXPECT_EQ(parse({"-delay", "soon"}), -1);
    // As many characters as the buffer has bytes leaves no room for the terminator, so this is the
    // shortest tag that has to be refused.
    std::string tag(VSH_TAG_SIZE, 't');
    EXPECT_EQ(parse({"-logtag", tag}), -1);   // longer than its buffer
    testing::internal::GetCapturedStderr();
}

TEST(VshellUsage, EveryListedOptionExistsInTheTable)
{
    int lines = 0;
    for (const VshUsageLine *u = vsh_usage_lines; u->option; ++u, ++lines) {
        std::string name = std::string(u->option).substr(1);
        name = name.substr(0, name.find(' '));
        // This usage line stands for two options, -v and -V, so there is no entry of that name.
        if (name == "vV") continue;
        bool found = false;
        for (const ArgumentOption *o = vsh_args; o->name; ++o) found |= name == o->name;
        EXPECT_TRUE(found) << u->option;
    }
    EXPECT_EQ(lines, 47);
}

class VshellLog : public ::testing::Test {
protected:
    // The line counter is part of vsh_state, so each test starts at 0000000 again. Without a
    // current process the number in brackets is -0001.
    void SetUp() override
    {
        vsh_state = VshState{};
        proces_header = nullptr;
    }
    std::string line(const char *component, const char *tag, const char *text)
    {
        testing::internal::CaptureStderr();
        vsh_mesg_to_stderr(component, tag, text);
        return testing::internal::GetCapturedStderr();
    }
};

TEST_F(VshellLog, LineFormatCountsLinesAndKeepsErrno)
{
    // A caller may log first and look at errno afterwards, so writing a line must leave it as it
    // was.
    errno = 42;
    // The empty fields are the time stamp and the tag. The counter rises with each line, whatever
    // the component.
    EXPECT_EQ(line("V", "", "one\n"), "V:0000000:::(-0001):one\n");
    EXPECT_EQ(errno, 42);
    EXPECT_EQ(line("S", "", "two\n"), "S:0000001:::(-0001):two\n");
    char pid[16];
    std::snprintf(pid, sizeof pid, "%05d", int(getpid()));
    // The process id of the VM appears only together with a tag.
    EXPECT_EQ(line("V", "tag", "three\n"), std::string("V:0000002:tag:") + pid + ":(-0001):three\n");

    ProcessHeader p{};
    p.pid = 7;
    proces_header = &p;
    EXPECT_EQ(line("A", "", "x"), "A:0000003:::(00007):x");
    EXPECT_EQ(line("J", "", "y"), "J:0000004:::(-0001):y");   // the Java bridge has no 4GL process
    // p ends with this test, so the global must not go on pointing to it.
    proces_header = nullptr;
}

// The hooks are plain functions without an argument, so their counts have to live outside the
// fixture.
int locks, unlocks;
void count_lock() { ++locks; }
void count_unlock() { ++unlocks; }

TEST_F(VshellLog, LockHooksSurroundEachLine)
{
    locks = unlocks = 0;
    vsh_mesg_set_lock_unlock(count_lock, count_unlock);
    line("V", "", "a");
    line("V", "", "b");
    // Takes the hooks out again, so that lines logged by later tests do not call them.
    vsh_mesg_set_lock_unlock(nullptr, nullptr);
    EXPECT_EQ(locks, 2);
    EXPECT_EQ(unlocks, 2);
}

// The arguments of a built-in call: argument 1 at the stack top.
class VshellBuiltin : public ::testing::Test {
protected:
    VmStackEntry stack[4]{};
    std::string text;
    void SetUp() override
    {
        vsh_state = VshState{};
        proces_header = nullptr;
        _cpu = CpuState{};
        // Argument k is read from stack[k - 1], which is where the two helpers below put it.
        _cpu.stack_top = stack;
        DEBUG_LEVEL = 0;
        tracelevel = 0;
    }
    // _cpu outlives the fixture, so its pointer into the stack array is cleared.
    void TearDown() override { _cpu = CpuState{}; }
    // Keeps the value in the stack entry's own cell and points the entry to it, so no other
    // storage has to stay alive.
    void arg_long(int k, int32_t v)
    {
        stack[k - 1].temp = VmValueCell{};
        stack[k - 1].temp.flags = SYM_LONG;
        stack[k - 1].temp.value.l = v;
        stack[k - 1].cell = &stack[k - 1].temp;
    }
    // The cell points into the member text and its size leaves out the terminator. There is one
    // such buffer, so a second text argument would overwrite the first.
    void arg_text(int k, const char *t)
    {
        text = t;
        stack[k - 1].temp = VmValueCell{};
        stack[k - 1].temp.flags = SYM_STRING;
        stack[k - 1].temp.value.p.data = text.data();
        stack[k - 1].temp.size = int32_t(text.size());
        stack[k - 1].cell = &stack[k - 1].temp;
    }
};

TEST_F(VshellBuiltin, MesgLogsTheTextAndActsOnItsSwitches)
{
    arg_text(1, "set tracelevel 3 and symdebug 1");
    testing::internal::CaptureStderr();
    vsh_mesg_3gl(1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "S:0000000:::(-0001):set tracelevel 3 and symdebug 1\n");
    EXPECT_EQ(tracelevel, 3);
    EXPECT_EQ(DEBUG_LEVEL & 0x200000, 0x200000);
    // The second message names only symdebug, so the trace level of 3 set by the first has to
    // survive it.
    arg_text(1, "symdebug 0");
    testing::internal::CaptureStderr();
    vsh_mesg_3gl(1);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(DEBUG_LEVEL & 0x200000, 0);
    EXPECT_EQ(tracelevel, 3);
}

TEST_F(VshellBuiltin, ToggleCpuSwitchesInterpreterAndLogSettings)
{
    // A time slice with something left, to show that the switch cuts it to 0.
    _cpu.slice = 50;
    arg_long(1, 1);
    toggle_cpu(1);
    EXPECT_EQ(DEBUG_LEVEL & 0x4000, 0x4000);
    EXPECT_TRUE(_cpu.status & CPU_SWITCH);   // the loop changes interpreter
    EXPECT_EQ(_cpu.slice, 0);
    // The flag is cleared by hand, so the next check can tell whether the second, unchanged call
    // sets it again.
    _cpu.status = 0;
    toggle_cpu(1);                            // no change: no switch
    EXPECT_FALSE(_cpu.status & CPU_SWITCH);
    arg_long(1, 0);
    toggle_cpu(1);
    EXPECT_EQ(DEBUG_LEVEL & 0x4000, 0);

    // With two arguments the first is the command and the second turns it on or off: 6 is the kept
    // log, 7 the time in each line.
    arg_long(1, 6);
    arg_long(2, 1);
    toggle_cpu(2);
    EXPECT_TRUE(vsh_state.flags & VSH_KEEPLOG);
    arg_long(1, 7);
    toggle_cpu(2);
    EXPECT_TRUE(vsh_state.flags & VSH_LOGTIME);
    arg_long(2, 0);
    toggle_cpu(2);
    EXPECT_FALSE(vsh_state.flags & VSH_LOGTIME);
    arg_long(1, 99);                          // unknown commands do nothing
    toggle_cpu(2);
    // Comparing the whole word shows that switching the time off and the unknown command both left
    // the kept log alone.
    EXPECT_EQ(vsh_state.flags, VSH_KEEPLOG);
}

TEST(VshellNorefs, MigrationsFilePermitsOnceAndIsConsumed)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    EXPECT_EQ(noref_mode_is_allowed(), 0);
    root.write("lib/defaults/migrations", "something_else\n");
    // A file without the expected word gives no permission and is left in place; only a match uses
    // it up.
    EXPECT_EQ(noref_mode_is_allowed(), 0);
    EXPECT_TRUE(root.exists("lib/defaults/migrations"));
    // Blanks before the word and more text directly after it do not prevent the match.
    root.write("lib/defaults/migrations", "  disable_refs_is_dangerous_yes\n");
    EXPECT_EQ(noref_mode_is_allowed(), 1);
    EXPECT_FALSE(root.exists("lib/defaults/migrations"));
    EXPECT_EQ(noref_mode_is_allowed(), 0);
}

}  // namespace
