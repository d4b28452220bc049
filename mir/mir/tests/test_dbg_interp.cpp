// The debugging interpreter and the fast loop on objects written by the test
// assembler: the twin runs the fast loop's quickened and fused paths, so
// what a built-in changes in the middle of a slice (trace switches, the
// slice's ticks) must still be looked at from the next instruction on, and
// neither loop may pass the evaluation stack's end when a built-in gave the
// slice more ticks than it had when it started.
#include "mir/mir/interp.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_list.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/builtin.h"
#include "mir/mir/dbg_interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/sched.h"
#include "mir/mir/vmservices.h"
#include "tests/objasm/objasm.h"
#include "tests/support/vse_root.h"

namespace {

std::vector<int32_t> seen;

// t.rec(x): records a long.
int t_rec(int)
{
    seen.push_back(get_lval(vm_arg(1)));
    return 5;
}
// t.boost: what the start of a CPU boost does to the running slice.
int t_boost(int)
{
    _cpu.slice = 4 * S_STACK;
    return 5;
}
// t.instr: switches the instruction trace on, as a debugger command does.
int t_instr(int)
{
    DEBUG_LEVEL |= 0x2000;
    return 5;
}

}  // namespace

BuiltinFunction ext_fun_tbl[] = {
    {"t.rec", t_rec, nullptr, BI_NONE, "l"},
    {"t.boost", t_boost, nullptr, BI_NONE, ""},
    {"t.instr", t_instr, nullptr, BI_NONE, ""},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

int test_schedule(void)
{
    if ((_cpu.status & CPU_EXIT) || proces_header->state == PROC_TERM) return 1;
    _cpu.slice = proces_header->slice_length;
    return 0;
}

class TwinInterp : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    ProcessHeader *process = nullptr;
    std::string err;
    int32_t saved_level = 0;
    int saved_quickening = 0;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        init_dll__hash_tables();
        _cpu = CpuState{};
        seen.clear();
        saved_level = DEBUG_LEVEL;
        saved_quickening = interp_quickening;
        interp_quickening = 1;
    }
    void TearDown() override
    {
        DEBUG_LEVEL = saved_level;
        interp_quickening = saved_quickening;
        drop();
    }
    void drop()
    {
        if (!process) return;
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q) _DsRemoveListElement(q, process);
        proces_header = process;
        update_oics(process);
        mal_free_id(process->memory_id);
        delete process;
        process = nullptr;
        proces_header = nullptr;
        _cpu = CpuState{};
    }
    bool load(const std::string &text)
    {
        drop();
        std::string path = root.path("obj/o");
        root.write("obj/o", "");
        std::string error;
        EXPECT_EQ(objasm_write_file(text, path, &error), 0) << error;
        process = new ProcessHeader{};
        process->pid = 7;
        process->memory_id = mal_reserve_id(0, 0);
        process->slice_length = 1024;
        process->state = PROC_RUN;
        proces_header = process;
        _cpu = CpuState{};
        uint32_t flags = 0;
        if (make_process_new(path.c_str(), &flags) != 0) {
            ADD_FAILURE() << "object does not load";
            return false;
        }
        _cpu.frame = _cpu.frame_base;
        _cpu.pc = _cpu.object->code;
        _cpu.slice = process->slice_length;
        return true;
    }
    void run(bool twin)
    {
        testing::internal::CaptureStderr();
        if (twin) vorn_cpu_debug_with(test_schedule);
        else vorn_cpu_with(test_schedule);
        err = testing::internal::GetCapturedStderr();
    }
    bool ended() const { return (_cpu.status & CPU_EXIT) || proces_header->state == PROC_TERM; }
};

// A built-in that raises the slice's ticks far beyond the room left on the
// evaluation stack, then pushes without end, by single pushes and by the
// steps the loops fuse or quicken: both stop the process before an
// instruction starts beyond the last entry, as without the boost.
TEST_F(TwinInterp, MoreTicksFromABuiltinDoNotLetAPushLoopPassTheStackEnd)
{
    static const char *const bodies[] = {
        " PUSHBYTE 1\n",
        " PUSH x\n PUSH x\n PUSHBYTE 0\n CBEQ b\nb:\n",
        " TXY_ADD x y\n X_INCR y\n",
    };
    const std::string want = "7: Symbol stack overflow " + std::to_string(S_STACK) + "\n";
    for (const char *body : bodies)
        for (bool twin : {false, true}) {
            std::string how = std::string(body) + (twin ? "debugging" : "fast");
            ASSERT_TRUE(load("object\nvar x long\nvar y long\nfunction main locals x y\n"
                             " JSR_0P t.boost\na:\n" +
                             std::string(body) + " BRA a\n JSR_0P exit\n RET\nend\n"));
            run(twin);
            EXPECT_TRUE(ended()) << how;
            EXPECT_NE(err.find(want), std::string::npos) << how << ": " << err.substr(0, 2000);
            EXPECT_EQ(_cpu.stack_top - _cpu.stack_base, S_STACK - 1) << how;
        }
}

// The instruction trace switched on by a built-in in the middle of a slice
// traces every instruction after the call, also those of a loop the twin
// had been running by its quickened forms; the loop's result is the same
// as the fast loop's.
TEST_F(TwinInterp, InstructionTraceSwitchedOnByABuiltinTracesFromTheNextInstruction)
{
    const char *program = R"(
        object
        var i long
        var s long
        function main locals i s
            PUSH i
            PUSHBYTE 0
            MOVE
            PUSH s
            PUSHBYTE 0
            MOVE
        loop:
            XXY_ADD s i
            X_INCR i
            PUSH_B i
            PUSHBYTE 50
            CBLT loop
            JSR_0P t.instr
            XXY_ADD s i
            PUSH_B s
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
    )";
    for (bool twin : {false, true}) {
        DEBUG_LEVEL = saved_level & ~0x2000;
        ASSERT_TRUE(load(program));
        run(twin);
        ASSERT_EQ(seen.size(), twin ? 2u : 1u) << err;
        EXPECT_EQ(seen.back(), 1225 + 50) << (twin ? "debugging" : "fast");
    }
    // Only the twin traces: from XXY_ADD after the call on, and nothing of
    // the loop before it.
    static const std::regex line(R"(7 line \d+ pc 0x[0-9a-f]+: *\d+\) instr +\d+:(\S+) *\))");
    std::vector<std::string> names;
    for (std::sregex_iterator it(err.begin(), err.end(), line), end; it != end; ++it)
        names.push_back((*it)[1].str());
    ASSERT_GE(names.size(), 3u) << err.substr(0, 2000);
    EXPECT_EQ(names[0], "XXY_ADD") << err.substr(0, 2000);
    EXPECT_EQ(names[1], "PUSH_B");
    EXPECT_EQ(names[2], "JSR_P");
    EXPECT_EQ(std::count(names.begin(), names.end(), "X_INCR"), 0);
}

}  // namespace
