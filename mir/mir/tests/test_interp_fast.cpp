// The interpreter's fast paths and fused steps against one instruction at
// a time. A slice length of 2 lets exactly one instruction run per slice, so
// no step is fused there and the program counters at the hand-overs are the
// trace of every instruction executed. With longer slices (where steps are
// fused), with quickening off and on, the hand-overs must fall on the same
// trace at every (length - 1)th instruction, the results must be the same
// and the evaluation stack must end where it began. The programs cover the sequences that are fused and
// the cases the fast paths leave to the instruction table (mixed kinds,
// a long target of a double, views, strings, references, a division by
// zero). The objects are written by the test assembler program.
#include "mir/mir/interp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/ds_1/ds_list.h"
#include "headers/itab.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/builtin.h"
#include "mir/mir/dbg_debug.h"
#include "mir/mir/loader.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/vshell.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

std::vector<std::string> recorded;   // what t.rec saw, as text
std::vector<long> trace;             // code offsets at the hand-overs
int handovers = 0;

int t_rec(int argc)
{
    for (int k = 1; k <= argc; ++k) {
        char text[256];
        _get_sval(vm_arg(k), text, sizeof text, 3);
        recorded.push_back(text);
    }
    return 5;
}

// t.poke(s, position, c): byte c at the 1-based position of s's data,
// wherever its text ends.
int pokes = 0;
int t_poke(int argc)
{
    if (argc != 3) return 0;
    char *data;
    int32_t bytes;
    char text[8];
    if (get_adrs_and_size(vm_arg(1), &data, &bytes) != 0) return 0;
    int32_t at = get_lval(vm_arg(2));
    _get_sval(vm_arg(3), text, sizeof text, 2);
    if (at >= 1 && at <= bytes) {
        data[at - 1] = text[0];
        ++pokes;
    }
    return 0;
}

// t.bytes(s...): every byte of each string's data, a zero byte as '.'.
int t_bytes(int argc)
{
    for (int k = 1; k <= argc; ++k) {
        char *data;
        int32_t bytes;
        if (get_adrs_and_size(vm_arg(k), &data, &bytes) != 0) continue;
        std::string text(data, size_t(bytes));
        for (char &c : text)
            if (c == '\0') c = '.';
        recorded.push_back(text);
    }
    return 0;
}

// t.flip(x): x's cell changes kind, a long into a double or back, keeping
// its value, as under an instruction that was quickened for the old kind.
int t_flip(int argc)
{
    if (argc != 1) return 0;
    VmValueCell *c = vm_arg(1);
    if ((c->flags & (SYM_LONG | SYM_DOUBLE | SYM_POINTER)) == SYM_LONG) {
        double v = c->value.l;
        c->flags = (c->flags & ~SYM_LONG) | SYM_DOUBLE;
        c->value.d = v;
    } else if ((c->flags & (SYM_LONG | SYM_DOUBLE | SYM_POINTER)) == SYM_DOUBLE) {
        int32_t v = int32_t(c->value.d);
        c->flags = (c->flags & ~SYM_DOUBLE) | SYM_LONG;
        c->value.l = v;
    }
    return 0;
}

// t.lines(): the running instance's line counts, as "offset:count" for
// each line instruction met.
int t_lines(int)
{
    ObjectInProcess *o = _cpu.object;
    if (!o || !o->line_table || !o->object || !o->object->header) return 0;
    uint32_t size = o->object->header->file.section[OBJ_SEC_CODE].size;
    std::string text;
    for (uint32_t i = 0; i < size; ++i)
        if (o->line_table[i]) text += std::to_string(i) + ":" + std::to_string(o->line_table[i]) + " ";
    recorded.push_back(text);
    return 0;
}

// t.where(): where the process stands as a built-in sees it: the line of
// the CPU and of the process, the stack depth, and the quiet lines' resume
// point (line instruction, stack depth,
// frame depth) when one is kept. (_cpu.pc is left out: it is the
// statement's start or the last hand-over's pc, whichever came later.)
InterpLineResume where_resume;
int t_where(int)
{
    auto code = [](const unsigned char *p) { return p ? long(p - _cpu.object->code) : -1L; };
    std::string text = std::to_string(_cpu.line) + "/" + std::to_string(proces_header->cpu.line) + " depth " +
                       std::to_string(long(_cpu.stack_top - _cpu.stack_base));
    if (where_resume.pc)
        text += " resume " + std::to_string(code(where_resume.pc)) + " depth " +
                std::to_string(long(where_resume.top - _cpu.stack_base)) + " frame " +
                std::to_string(long(where_resume.frame - _cpu.frame_base));
    recorded.push_back(text);
    return 0;
}

// t.quiet(): the process's lines in the source of its first line
// instruction become quiet ones that note where they stand in
// where_resume, as the debugger makes them while the process runs on.
// t.stop(): a stop request (the Break button): the debugger is asked for
// at the next line.
int t_quiet(int)
{
    ObjectInProcess *o = _cpu.object;
    uint32_t size = o->object->header->file.section[OBJ_SEC_CODE].size;
    std::span<const unsigned char> code(o->code, size);
    for (uint32_t at = 0, n; at < size && (n = itab_instruction_length(code, at)) != 0; at += n)
        if (code[at] == LINE) {
            uint32_t name = (uint32_t(code[at + 3]) << 16) | (uint32_t(code[at + 4]) << 8) | code[at + 5];
            interp_quiet_lines = {proces_header, _cpu.strings_start + name + 2, &where_resume};
            break;
        }
    return 0;
}
// t.patch(old, new): the operand of the first PUSHBYTE old in the running
// instance's code becomes new, and the object is marked changed, as a patch
// of its bytes does.
int t_patch(int argc)
{
    if (argc != 2) return 0;
    int32_t from = get_lval(vm_arg(1)), to = get_lval(vm_arg(2));
    ObjectInProcess *o = _cpu.object;
    uint32_t size = o->object->header->file.section[OBJ_SEC_CODE].size;
    std::span<const unsigned char> code(o->code, size);
    for (uint32_t at = 0, n; at + 1 < size && (n = itab_instruction_length(code, at)) != 0; at += n)
        if (code[at] == PUSHBYTE && code[at + 1] == from) {
            o->code[at + 1] = static_cast<unsigned char>(to);
            object_code_changed(o->object);
            break;
        }
    return 0;
}
int t_stop(int)
{
    control_to_debugger(proces_header);
    return 0;
}

int fast_schedule(void)
{
    ++handovers;
    if (proces_header->state == PROC_TERM || (_cpu.status & CPU_EXIT) || handovers > 2000000)
        return 1;
    trace.push_back(long(_cpu.pc - _cpu.object->code));
    _cpu.slice = proces_header->slice_length;
    return 0;
}

}  // namespace

BuiltinFunction ext_fun_tbl[] = {
    {"t.rec", t_rec, nullptr, BI_NONE, "*"},
    {"t.poke", t_poke, nullptr, BI_NONE, "*"},
    {"t.bytes", t_bytes, nullptr, BI_NONE, "*"},
    {"t.flip", t_flip, nullptr, BI_NONE, "*"},
    {"t.lines", t_lines, nullptr, BI_NONE, "*"},
    {"t.where", t_where, nullptr, BI_NONE, "*"},
    {"t.quiet", t_quiet, nullptr, BI_NONE, "*"},
    {"t.stop", t_stop, nullptr, BI_NONE, "*"},
    {"t.patch", t_patch, nullptr, BI_NONE, "*"},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

struct Outcome {
    std::vector<std::string> recorded;
    std::vector<long> trace;
    bool stack_balanced;
};

class InterpFast : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::string object;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        init_dll__hash_tables();
        _cpu = CpuState{};
    }
    void TearDown() override { _cpu = CpuState{}; }

    void assemble(const std::string &text)
    {
        root.write("obj/p.d", text);
        object = root.path("obj/p.o");
        auto r = vse_test::run_program("objasm", {root.path("obj/p.d"), object});
        ASSERT_EQ(r.status, 0) << r.out << r.err;
    }

    // Loads the object as a new process and runs it with the slice length
    // (by `execute` in the hand-over loop, when given).
    Outcome run(int slice_length, void (*execute)(InterpRegisters *) = nullptr)
    {
        where_resume = {};
        interp_quiet_lines = {nullptr, nullptr, nullptr};
        recorded.clear();
        trace.clear();
        pokes = 0;
        handovers = 0;
        ProcessHeader header{};
        header.pid = 200 + slice_length;
        header.memory_id = mal_reserve_id(0, 0);
        header.slice_length = slice_length;
        header.state = PROC_RUN;
        proces_header = &header;
        _cpu = CpuState{};
        uint32_t flags = 0;
        Outcome out{};
        if (make_process_new(object.c_str(), &flags) != 0) {
            ADD_FAILURE() << "object does not load";
            return out;
        }
        _cpu.frame = _cpu.frame_base;
        _cpu.pc = _cpu.object->code;
        _cpu.slice = slice_length;
        VmStackEntry *base = _cpu.stack_top;
        testing::internal::CaptureStderr();
        if (execute) interp_run_loop(execute, fast_schedule);
        else vorn_cpu_with(fast_schedule);
        testing::internal::GetCapturedStderr();
        interp_quiet_lines = {nullptr, nullptr, nullptr};
        out.recorded = recorded;
        out.trace = trace;
        out.stack_balanced = _cpu.stack_top == base;
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q) _DsRemoveListElement(q, &header);   // the header is gone after the run
        update_oics(&header);
        mal_free_id(header.memory_id);
        proces_header = nullptr;
        _cpu = CpuState{};
        return out;
    }

    // The single-step run against runs with longer slices; the single-step
    // outcome.
    Outcome expect_same_as_single_steps(const std::string &text, bool balanced = true)
    {
        assemble(text);
        interp_quickening = 0;
        Outcome single = run(2);
        EXPECT_FALSE(single.recorded.empty());
        EXPECT_GT(single.trace.size(), 20u);
        if (balanced) {
            EXPECT_TRUE(single.stack_balanced);
        }
        for (int quick : {0, 1})
            for (int length : {2, 3, 4, 5, 7, 16, 1024}) {
                interp_quickening = quick;
                Outcome r = run(length);
                std::string how = "quickening " + std::to_string(quick) + ", slice length " +
                                  std::to_string(length);
                EXPECT_EQ(r.recorded, single.recorded) << how;
                EXPECT_EQ(r.stack_balanced, single.stack_balanced) << how;
                // Hand-over k comes after k * (length - 1) instructions.
                size_t step = size_t(length - 1), expected = 0;
                for (size_t k = 1; k * step <= single.trace.size(); ++k) ++expected;
                EXPECT_EQ(r.trace.size(), expected) << how;
                for (size_t k = 1; k <= r.trace.size() && k * step <= single.trace.size(); ++k)
                    if (r.trace[k - 1] != single.trace[k * step - 1]) {
                        ADD_FAILURE() << how << ", hand-over " << k;
                        break;
                    }
            }
        interp_quickening = 1;
        return single;
    }
};

// Loops of longs and doubles: the loop tests (count, push, push constant or
// variable, compare and branch in every encoding) and sums into variables.
TEST_F(InterpFast, LoopTestsAndSumsMatchSingleSteps)
{
    expect_same_as_single_steps(R"(
object
var i long
var j long
var n long
var s double
var d double
var q long
function main locals i j n s d q
    PUSH s
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 1
    MOVE
    PUSH n
    PUSHINT 300
    MOVE
    PUSH d
    PUSHFP 2.5
    MOVE
    PUSH q
    PUSHBYTE 1
    MOVE
a:
    XXY_ADD s i
    XXY_MUL q i
    XXY_SUB q j
    X_INCR i
    PUSH i
    PUSH n
    CBLE a
    PUSH j
    PUSHLONG 40
    MOVE
b:
    TXY_ADD i j
    POP
    X_DECR j
    PUSH j
    PUSHBYTE 3
    F_CBLT c
    BRA b
c:
    PUSH d
    PUSHBYTE 20
    CBGE e
    XXY_ADD d d
    BRA c
e:
    PUSH j
    PUSH_B i
    F_CBNE e2
    NOP
e2:
    PUSH i
    PUSHBYTE 0
    CBEQ e3
    X_DECR i
    BRA e2
e3:
    PUSH s
    PUSH d
    PUSH q
    PUSH j
    JSR_P t.rec 4
    JSR_0P exit
    RET
end
)");
}

// Assignments of sums (push, combined arithmetic, move) with every kind
// pair, a long target of a double, moves in runs and a division by zero,
// which ends the process through the instruction table.
TEST_F(InterpFast, AssignedSumsAndMovesMatchSingleSteps)
{
    expect_same_as_single_steps(R"(
object
var k long
var a double
var b double
var t double
var m long
var x long
function main locals k a b t m x
    PUSH a
    PUSHBYTE 0
    MOVE
    PUSH b
    PUSHBYTE 1
    MOVE
    PUSH k
    PUSHBYTE 1
    MOVE
    PUSH x
    PUSHBYTE 7
    MOVE
loop:
    PUSH t
    TXY_ADD a b
    MOVE
    XY_MOVE a b
    XY_MOVE b t
    PUSH m
    TXY_MUL t k
    MOVE
    PUSH x
    TXY_MOD x k
    MOVE
    PUSH x
    TXY_SUB m x
    MOVE
    X_INCR k
    PUSH k
    PUSHBYTE 60
    B_CBLT loop
    PUSH a
    PUSH m
    PUSH x
    JSR_P t.rec 3
    PUSH x
    TXY_DIV x a
    MOVE
    PUSH x
    JSR_P t.rec 1
    PUSH m
    TXY_DIV m x
    MOVE
    PUSH m
    JSR_P t.rec 1
    JSR_0P exit
    RET
end
)",
                                false);
}

// Calls with values, procedures, strings by reference and by value, a
// string result copied into the scratch area, and results assigned to
// targets of their own kind and of the other number kind; the table's
// instructions one at a time leave the same.
TEST_F(InterpFast, CallsMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var i long
var r long
var a long
var b long
var u double
var s string 20
var p string 20
var w string 20
var x double
var y double
var z double
var k long
var c long
var t long
var v long
function main locals i r u s w x k
    PUSH x
    PUSHBYTE 1
    MOVE
    PUSH r
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 0
    MOVE
    PUSH s
    PUSHS "ab"
    MOVE
loop:
    PUSH r
    PUSH r
    PUSHBYTE 3
    F_JSR 2 add
    MOVE
    PUSH r
    PUSH r
    PUSH i
    F_JSR 2 sum
    MOVE
    PUSH u
    PUSH i
    PUSH r
    F_JSR 2 add
    MOVE
    PUSH s
    F_JSR_P 1 grow
    PUSH w
    PUSH s
    F_JSR 1 same
    MOVE
    PUSH x
    PUSH x
    PUSH u
    F_JSR 2 addd
    MOVE
    PUSH k
    PUSH x
    PUSH u
    F_JSR 2 addd
    MOVE
    X_INCR i
    PUSH i
    PUSHBYTE 25
    CBLT loop
    PUSH r
    PUSH u
    PUSH s
    PUSH w
    PUSH x
    PUSH k
    JSR_P t.rec 6
    JSR_0P exit
    RET
end
function add args a b
    TXY_ADD a b
    RET
end
function sum args c t locals v
    PUSH v
    TXY_ADD c t
    MOVE
    PUSH v
    RET
end
function grow args &p
    PUSH p
    PUSH p
    PUSHS "c"
    CAT
    MOVE
    RET
end
function same args p
    PUSH p
    RET
end
function addd args y z
    TXY_ADD y z
    RET
end
)");
    Outcome table = run(1024, interp_execute_checked);
    EXPECT_EQ(single.recorded, table.recorded);

    // Calls of functions whose body returns one operation (called,
    // computed, returned and assigned in one step): each operation of
    // longs and of doubles, a product that wraps, a constant argument,
    // more arguments than parameters; and the ones left to the call's
    // other ways: a target pushed before the call's own pushes, a result
    // that is not assigned, and a target that becomes a double part way
    // (t.flip), which the long result is then converted to.
    single = expect_same_as_single_steps(R"(
object
var i long
var r long
var t long
var q long
var k long
var a long
var b long
var u double
var w double
var d double
var m double
var x double
var y double
var z double
function main locals i r t q k u w d m x
    PUSH x
    PUSHBYTE 1
    MOVE
    PUSH u
    PUSHBYTE 3
    MOVE
    PUSH w
    PUSHBYTE 5
    MOVE
    PUSH r
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 0
    MOVE
    PUSH t
    PUSHBYTE 0
    MOVE
    PUSH k
    PUSHBYTE 0
    MOVE
loop:
    PUSH i
    PUSHBYTE 10
    F_CBNE same
    PUSH t
    JSR_P t.flip 1
same:
    PUSH r
    PUSH r
    PUSHBYTE 3
    F_JSR 2 add
    MOVE
    PUSH t
    PUSH i
    PUSH r
    F_JSR 2 sub
    MOVE
    PUSH q
    PUSH r
    PUSHLONG 100003
    F_JSR 2 mul
    MOVE
    PUSH r
    PUSH i
    PUSH r
    PUSHBYTE 5
    F_JSR 3 add
    MOVE
    PUSH k
    PUSH k
    PUSH i
    PUSH q
    PUSHBYTE 1
    F_JSR 4 sub
    MOVE
    PUSH r
    PUSHBYTE 2
    F_JSR 2 mul
    JSR_P t.rec 1
    PUSH u
    PUSH u
    PUSH x
    F_JSR 2 addd
    MOVE
    PUSH d
    PUSH u
    PUSH w
    F_JSR 2 divd
    MOVE
    PUSH m
    PUSH u
    PUSH w
    F_JSR 2 modd
    MOVE
    PUSH x
    PUSH d
    PUSH m
    F_JSR 2 subd
    MOVE
    PUSH w
    PUSH w
    PUSH x
    F_JSR 2 muld
    MOVE
    X_INCR i
    PUSH i
    PUSHBYTE 25
    CBLT loop
    PUSH r
    PUSH t
    PUSH q
    PUSH k
    PUSH u
    PUSH w
    PUSH d
    PUSH m
    PUSH x
    JSR_P t.rec 9
    JSR_0P exit
    RET
end
function add args a b
    TXY_ADD a b
    RET
end
function sub args a b
    TXY_SUB a b
    RET
end
function mul args a b
    TXY_MUL a b
    RET
end
function addd args y z
    TXY_ADD y z
    RET
end
function subd args y z
    TXY_SUB y z
    RET
end
function muld args y z
    TXY_MUL y z
    RET
end
function divd args y z
    TXY_DIV y z
    RET
end
function modd args y z
    TXY_MOD y z
    RET
end
)");
    EXPECT_EQ(single.recorded.size(), 25u + 9u);
    table = run(1024, interp_execute_checked);
    EXPECT_EQ(single.recorded, table.recorded);
}

// Calls whose parameters are bound partly inline and partly out of line:
// more than two numbers, a string before numbers, references after the
// second parameter (handed back on return), a double where a long is
// passed (refused), and runs of the short moves.
TEST_F(InterpFast, ManyArgumentsAndShortMovesMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var i long
var r long
var u double
var v double
var s string 20
var w long
var a long
var b long
var c double
var d long
var p string 20
var e long
var f long
var g long
var h long
var t string 20
var m long
var z double
function main locals i r u v s w z
    PUSH r
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 0
    MOVE
    PUSH w
    PUSHBYTE 0
    MOVE
    PUSH u
    PUSHBYTE 1
    MOVE
    PUSH s
    PUSHS "ab"
    MOVE
loop:
    PUSH v
    PUSH r
    PUSH i
    PUSH u
    PUSH i
    F_JSR 4 four
    MOVE
    PUSH r
    PUSH s
    PUSH i
    F_JSR 2 text_first
    MOVE
    PUSH i
    PUSH r
    PUSH w
    PUSH s
    F_JSR_P 4 refs
    XY_MOV_B z v
    XY_MOV_B v z
    XY_MOV_B r r
    X_INCR i
    PUSH i
    PUSHBYTE 25
    CBLT loop
    PUSH r
    PUSH v
    PUSH s
    PUSH w
    JSR_P t.rec 4
    PUSH u
    F_JSR_P 1 wrong
    PUSH r
    JSR_P t.rec 1
    JSR_0P exit
    RET
end
function four args a b c d
    TXY_ADD a b
    TTX_ADD c
    TTX_ADD d
    RET
end
function text_first args p e
    PUSH e
    RET
end
function refs args f g &h &t
    XXY_ADD h f
    XXY_ADD h g
    PUSH t
    PUSH t
    PUSHS "c"
    CAT
    MOVE
    RET
end
function wrong args m
    PUSH m
    RET
end
)",
                                false);
    // What the instruction table's semantics give (single steps still take
    // the fast paths of entry and return): v = r + 2i + u with r = i - 1
    // from the call before, the references add 2i to w and append to the
    // fixed-size s; the refused call ends the process before the last
    // record.
    EXPECT_EQ(single.recorded,
              (std::vector<std::string>{"24", "72.000000", "abcccccccccccccccccc", "600"}));
}

// Counted loops whose branch back reaches the loop test, which quickening
// does in one step with the count: tests by PUSH_B and PUSH, constants of
// one, two and four bytes, forward and backward distances, counts up and
// down. The kinds and sequences it leaves to the single instructions: a
// double count and a test of two variables.
TEST_F(InterpFast, LoopTestsAfterTheBranchBackMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var i long
var j long
var n long
var d double
var s double
function main locals i j n d s
    PUSH s
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 0
    MOVE
a:
    PUSH_B i
    PUSHBYTE 30
    F_CBGE a_end
    XXY_ADD s i
    X_INCR i
    B_BRA a
a_end:
    PUSH j
    PUSHLONG 40
    MOVE
b:
    PUSH j
    PUSHLONG 5
    F_CBLE b_end
    XXY_ADD s j
    X_DECR j
    B_BRA b
b_end:
    PUSH n
    PUSHBYTE 0
    MOVE
    F_BRA c_test
c:
    XXY_ADD s n
    X_INCR n
    F_BRA c_test
c_test:
    PUSH_B n
    PUSHBYTE 12
    B_CBLT c
    PUSH d
    PUSHBYTE 0
    MOVE
d:
    PUSH_B d
    PUSHBYTE 9
    F_CBGE d_end
    X_INCR d
    B_BRA d
d_end:
    PUSH i
    PUSHBYTE 0
    MOVE
e:
    PUSH_B i
    PUSHINT 300
    F_CBGE e_end
    X_INCR i
    B_BRA e
e_end:
    PUSH j
    PUSHBYTE 0
    MOVE
f:
    PUSH_B j
    PUSH_B n
    F_CBGE f_end
    X_INCR j
    B_BRA f
f_end:
    PUSH s
    PUSH i
    PUSH j
    PUSH d
    JSR_P t.rec 4
    JSR_0P exit
    RET
end
)");
    // s = 0+..+29 + 40+..+6 + 0+..+11.
    EXPECT_EQ(single.recorded, (std::vector<std::string>{"1306.000000", "300", "12", "9.000000"}));
}

// An object with line instructions (no display: their hook has nothing to
// do): runs of them as a function starts, one before each statement, one
// between a loop's count and its branch back (counting up and down), and
// one of another source that ends a run. The line counts must be the ones
// of one instruction at a time.
TEST_F(InterpFast, LineInstructionsAndCountsAcrossThemMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object debug
var i long
var j long
var s double
function main locals i j s
    LINE 1 "t.4gl"
    LINE 2 "t.4gl"
    LINE 3 "t.4gl"
    LINE 4 "other.4gl"
    LINE 5 "t.4gl"
    PUSH s
    PUSHBYTE 0
    MOVE
    LINE 6 "t.4gl"
    PUSH i
    PUSHBYTE 0
    MOVE
a:
    PUSH_B i
    PUSHBYTE 25
    F_CBGE a_end
    LINE 8 "t.4gl"
    XXY_ADD s i
    LINE 9 "t.4gl"
    X_INCR i
    LINE 10 "t.4gl"
    B_BRA a
a_end:
    LINE 11 "t.4gl"
    PUSH j
    PUSHBYTE 30
    MOVE
b:
    PUSH_B j
    PUSHBYTE 3
    F_CBLE b_end
    LINE 13 "t.4gl"
    LINE 14 "t.4gl"
    XXY_ADD s j
    X_DECR j
    LINE 15 "t.4gl"
    B_BRA b
b_end:
    LINE 16 "t.4gl"
    PUSH s
    PUSH i
    PUSH j
    JSR_P t.rec 3
    JSR_P t.lines 0
    JSR_0P exit
    RET
end
)");
    // s = 0+..+24 + 30+..+4 (300 + 459); each loop line met once per turn.
    ASSERT_EQ(single.recorded.size(), 4u);
    EXPECT_EQ(single.recorded[0], "759.000000");
    EXPECT_EQ(single.recorded[1], "25");
    EXPECT_EQ(single.recorded[2], "3");
    std::string counts = single.recorded[3];
    for (const char *n : {":25 ", ":27 "}) EXPECT_NE(counts.find(n), std::string::npos) << counts;
    EXPECT_EQ(std::count(counts.begin(), counts.end(), ':'), 14) << counts;
}

// A statement's line before a loop's count with its line, which passes in
// one step: counting down, and counting a double while the loop tests
// another variable. Line counts and results as one instruction at a time.
TEST_F(InterpFast, StatementLineBeforeACountWithItsLineMatchesSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object debug
var j long
var k long
var d double
var s double
function main locals j k d s
    LINE 1 "t.4gl"
    PUSH j
    PUSHBYTE 30
    MOVE
    PUSH k
    PUSHBYTE 2
    MOVE
b:
    PUSH_B j
    PUSHBYTE 3
    F_CBLE b_end
    LINE 3 "t.4gl"
    XXY_ADD s j
    LINE 4 "t.4gl"
    X_DECR j
    LINE 5 "t.4gl"
    B_BRA b
b_end:
    LINE 6 "t.4gl"
    PUSH d
    PUSHBYTE 0
    MOVE
c:
    PUSH_B j
    PUSHBYTE 40
    F_CBGE c_end
    LINE 8 "t.4gl"
    XXY_ADD j k
    LINE 9 "t.4gl"
    X_INCR d
    LINE 10 "t.4gl"
    B_BRA c
c_end:
    LINE 11 "t.4gl"
    PUSH s
    PUSH j
    PUSH d
    JSR_P t.rec 3
    JSR_P t.lines 0
    JSR_0P exit
    RET
end
)");
    // s = 30+..+4; then j = 3, 5, .. 39 in 19 turns.
    ASSERT_EQ(single.recorded.size(), 4u);
    EXPECT_EQ(single.recorded[0], "459.000000");
    EXPECT_EQ(single.recorded[1], "41");
    EXPECT_EQ(single.recorded[2], "19.000000");
    const std::string &counts = single.recorded[3];
    for (const char *n : {":27 ", ":19 "}) EXPECT_NE(counts.find(n), std::string::npos) << counts;
    EXPECT_EQ(std::count(counts.begin(), counts.end(), ':'), 9) << counts;
}

// The fast loop notes only where a line instruction stands and writes the
// line's bookkeeping when something may look: what a built-in sees (the
// lines of the CPU and of the process, the statement's start and stack
// depth) after plain lines, inside a loop of quickened statements, in a
// called function and after its return must be what the instruction table
// leaves, one instruction at a time.
const char kWhere[] = R"(
object debug
var i long
var s double
function main locals i s
    LINE 1 "t.4gl"
    JSR_P t.where 0
    LINE 2 "t.4gl"
    PUSH s
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 0
    MOVE
a:
    PUSH_B i
    PUSHBYTE 12
    F_CBGE a_end
    LINE 4 "t.4gl"
    XXY_ADD s i
    LINE 5 "t.4gl"
    X_INCR i
    LINE 6 "t.4gl"
    B_BRA a
a_end:
    LINE 7 "t.4gl"
    JSR_P t.where 0
    PUSHBYTE 9
    LINE 8 "t.4gl"
    F_JSR_0P part
    JSR_P t.where 0
    POP
    LINE 9 "t.4gl"
    PUSH s
    JSR_P t.rec 1
    JSR_P t.where 0
    JSR_0P exit
    RET
end
function part externs s i
    LINE 20 "t.4gl"
    JSR_P t.where 0
    LINE 21 "t.4gl"
    XXY_ADD s i
    LINE 22 "t.4gl"
    RET
end
)";

TEST_F(InterpFast, LineBookkeepingSeenByBuiltinsMatchesTheTable)
{
    Outcome single = expect_same_as_single_steps(kWhere);
    Outcome table = run(1024, interp_execute_checked);
    EXPECT_EQ(single.recorded, table.recorded);
    ASSERT_EQ(single.recorded.size(), 6u);
    // A built-in sees the line of the statement it is called in; after a
    // return, the callee's last line, until the caller's next one.
    EXPECT_EQ(single.recorded[0].rfind("1/1 depth ", 0), 0u) << single.recorded[0];
    EXPECT_EQ(single.recorded[1].rfind("7/7 depth ", 0), 0u) << single.recorded[1];
    EXPECT_EQ(single.recorded[2].rfind("20/20 depth ", 0), 0u) << single.recorded[2];
    EXPECT_EQ(single.recorded[3].rfind("22/22 depth ", 0), 0u) << single.recorded[3];
    EXPECT_EQ(single.recorded[4], "78.000000");
    EXPECT_EQ(single.recorded[5].rfind("9/9 depth ", 0), 0u) << single.recorded[5];
}

// The same while the debugger keeps the process's lines quiet: each line
// notes its place, stack top, frame and instance as the resume point the
// debugger puts a failing process back at, and a built-in, a call or a
// return sees the last one noted. A stop request from a built-in in the
// middle of a slice (the Break button) ends the quiet lines at once: the
// next line goes to the line hook and the resume point stays where the
// last quiet line left it.
TEST_F(InterpFast, QuietLinesResumePointAndAStopRequestMidSlice)
{
    setenv("DISABLE_DEBUGGER", "1", 1);   // the hook itself returns at once
    int was = has_ui;
    has_ui = 1;
    std::string text = kWhere;
    text.replace(text.find("    LINE 2 \"t.4gl\""), 0, "    JSR_P t.quiet 0\n");
    text.replace(text.find("    LINE 9 \"t.4gl\""), 0, "    JSR_P t.stop 0\n");
    Outcome single = expect_same_as_single_steps(text);
    has_ui = was;
    ASSERT_EQ(single.recorded.size(), 6u);
    EXPECT_EQ(single.recorded[0].find("resume"), std::string::npos) << single.recorded[0];
    std::vector<std::string> resume;
    for (const std::string &r : single.recorded)
        resume.push_back(r.find(" resume ") == std::string::npos ? "" : r.substr(r.find(" resume ")));
    // Line 7 in main (its frame the base one), line 20 in part (one frame
    // up), after the return part's line 22 with part's frame and stack top;
    // after the stop, still line 22.
    EXPECT_NE(resume[1], "");
    EXPECT_NE(resume[1], resume[2]);
    EXPECT_NE(resume[2], resume[3]);
    EXPECT_EQ(resume[3], resume[5]);
    EXPECT_NE(resume[1].find(" depth 0 frame 0"), std::string::npos) << resume[1];
    EXPECT_NE(resume[2].find(" depth 1 frame 1"), std::string::npos) << resume[2];
    EXPECT_NE(resume[3].find(" depth 1 frame 1"), std::string::npos) << resume[3];
    EXPECT_EQ(single.recorded[5].rfind("9/9 depth ", 0), 0u) << single.recorded[5];
}

// A call or return keeps the quiet line noted before it with the frame of
// the moment, for a reader that comes before the next line: a built-in in a
// function without lines, or before its first line, sees the caller's line
// with the caller's frame; after a return, the callee's last line with the
// callee's frame, until the caller's next line.
TEST_F(InterpFast, QuietLineKeptAcrossCallsAndReturnsForTheNextReader)
{
    setenv("DISABLE_DEBUGGER", "1", 1);   // the hook itself returns at once
    int was = has_ui;
    has_ui = 1;
    Outcome single = expect_same_as_single_steps(R"(
object debug
var i long
var s double
function main locals i s
    LINE 1 "t.4gl"
    JSR_P t.quiet 0
    LINE 2 "t.4gl"
    F_JSR_0P bare
    JSR_P t.where 0
    LINE 3 "t.4gl"
    F_JSR_0P part
    JSR_P t.where 0
    LINE 4 "t.4gl"
    PUSH s
    PUSHBYTE 1
    MOVE
    JSR_0P exit
    RET
end
function bare externs i
    PUSH i
    PUSHBYTE 2
    MOVE
    JSR_P t.where 0
    RET
end
function part externs s i
    JSR_P t.where 0
    LINE 20 "t.4gl"
    JSR_P t.where 0
    LINE 21 "t.4gl"
    XXY_ADD s i
    RET
end
)");
    has_ui = was;
    ASSERT_EQ(single.recorded.size(), 5u);
    const char *lines[] = {"2/2 ", "2/2 ", "3/3 ", "20/20 ", "21/21 "};
    const char *frames[] = {" frame 0", " frame 0", " frame 0", " frame 1", " frame 1"};
    for (size_t k = 0; k < 5; ++k) {
        const std::string &r = single.recorded[k];
        EXPECT_EQ(r.rfind(lines[k], 0), 0u) << k << ": " << r;
        EXPECT_EQ(r.size() - r.rfind(frames[k]), std::string(frames[k]).size()) << k << ": " << r;
    }
}

// The line records pass at once only while their lines have nothing for
// the line hook; the debugger switches that at a hand-over (here built-ins
// that make the lines quiet and ask for a stop, in every turn of a loop
// whose statements are quickened with their lines). From the next line on
// the records look again: the resume point stays where the last quiet line
// left it, the line counts and what a built-in sees are those of one
// instruction at a time, also once the instance has switched so often that
// its records always look.
TEST_F(InterpFast, LineRecordsFollowTheQuietLinesSwitchedInEveryTurn)
{
    setenv("DISABLE_DEBUGGER", "1", 1);   // the hook itself returns at once
    int was = has_ui;
    has_ui = 1;
    Outcome single = expect_same_as_single_steps(R"(
object debug
var i long
var s double
function main locals i s
    LINE 1 "t.4gl"
    PUSH s
    PUSHBYTE 0
    MOVE
    PUSH i
    PUSHBYTE 0
    MOVE
a:
    PUSH_B i
    PUSHBYTE 80
    F_CBGE a_end
    LINE 3 "t.4gl"
    JSR_P t.quiet 0
    LINE 4 "t.4gl"
    XXY_ADD s i
    LINE 5 "t.4gl"
    JSR_P t.where 0
    JSR_P t.stop 0
    LINE 6 "t.4gl"
    JSR_P t.where 0
    LINE 7 "t.4gl"
    X_INCR i
    LINE 8 "t.4gl"
    B_BRA a
a_end:
    LINE 9 "t.4gl"
    PUSH s
    JSR_P t.rec 1
    JSR_P t.lines 0
    JSR_0P exit
    RET
end
)");
    has_ui = was;
    ASSERT_EQ(single.recorded.size(), 162u);
    for (size_t turn = 0; turn < 80; ++turn) {
        const std::string &quiet = single.recorded[2 * turn], &stopped = single.recorded[2 * turn + 1];
        EXPECT_EQ(quiet.rfind("5/5 depth ", 0), 0u) << turn << ": " << quiet;
        EXPECT_EQ(stopped.rfind("6/6 depth ", 0), 0u) << turn << ": " << stopped;
        ASSERT_NE(quiet.find(" resume "), std::string::npos) << turn << ": " << quiet;
        EXPECT_EQ(quiet.substr(quiet.find(" resume ")), stopped.substr(stopped.find(" resume "))) << turn;
    }
    EXPECT_EQ(single.recorded[160], "3160.000000");
    // Lines 3 to 8 met 80 times, 1 and 9 once.
    const std::string &counts = single.recorded[161];
    size_t turns = 0;
    for (size_t at = counts.find(":80 "); at != std::string::npos; at = counts.find(":80 ", at + 1)) ++turns;
    EXPECT_EQ(turns, 6u) << counts;
    EXPECT_EQ(std::count(counts.begin(), counts.end(), ':'), 8) << counts;
}

// Calls of the built-ins that the fast loop calls itself (string and
// print built-ins) in every form of the call instruction: with a count and
// without (the argument-less call's long 0), with the result kept and
// dropped, by an 8-bit and a 16-bit number, between calls that go by the
// table (t.rec). Results, ticks and the stack must be what single steps
// and the table leave; the texts of sprintf$ are compared with C's printf.
TEST_F(InterpFast, PlainBuiltinCallsMatchSingleStepsAndTheTable)
{
    const char *program = R"(
object
var s string 40
var t string 40
var n long
var m long
var k long
var u string 4
var v string 4
function main locals s t n m k u v
    PUSH k
    PUSHBYTE 0
    MOVE
loop:
    PUSH s
    PUSHS "%4d|%-3s|%.2s"
    PUSH k
    PUSHS "ab"
    PUSHS "xyz"
    JSR_B sprintf$ 4
    MOVE
    PUSH t
    PUSH s
    PUSHS "  "
    CAT
    JSR strip$ 1
    MOVE
    PUSH n
    PUSH t
    PUSHS "|"
    JSR_B rpos 2
    MOVE
    PUSH t
    JSR_P_B strip$ 1
    PUSH s
    JSR_P len 1
    PUSH u
    PUSHS "q"
    MOVE
    PUSH u
    JSR_0_B chr$
    MOVE
    JSR_0P_B chr$
    PUSH v
    JSR_0 chr$
    MOVE
    JSR_0P chr$
    PUSH m
    PUSH u
    PUSH v
    CAT
    PUSHS "z"
    CAT
    JSR len 1
    MOVE
    PUSH s
    PUSH t
    PUSH n
    PUSH m
    JSR_P t.rec 4
    X_INCR k
    PUSH k
    PUSHBYTE 12
    CBLT loop
    JSR_0P exit
    RET
end
)";
    Outcome single = expect_same_as_single_steps(program);
    Outcome table = run(1024, interp_execute_checked);
    EXPECT_EQ(table.recorded, single.recorded);
    EXPECT_TRUE(table.stack_balanced);
    ASSERT_EQ(single.recorded.size(), 4u * 12);
    for (int k = 0; k < 12; ++k) {
        char want[64];
        std::snprintf(want, sizeof want, "%4d|%-3s|%.2s", k, "ab", "xyz");
        EXPECT_EQ(single.recorded[size_t(4 * k)], want) << k;
        EXPECT_EQ(single.recorded[size_t(4 * k + 1)], want) << k;
        EXPECT_EQ(single.recorded[size_t(4 * k + 2)], "9") << k;   // the last '|'
        // chr$ of the argument-less call's long 0: one zero byte, which ends
        // the text of u and v
        EXPECT_EQ(single.recorded[size_t(4 * k + 3)], "1") << k;
    }
}

// Chains of concatenations of string variables and constants assigned to
// a variable, at random (seeded), against a model of plain strings: each
// variable's text is its bytes up to the first zero, a concatenation joins
// the texts and the assignment cuts the result to the target's size. The
// chains start with the target itself now and then, as "s = s & t & u"
// does, and run single-stepped, by the fast loop and by the table.
TEST_F(InterpFast, ConcatenationChainsMatchAStringModelAtRandom)
{
    const unsigned seed = 20261229;
    std::mt19937 gen(seed);
    auto below = [&](int n) { return int(gen() % unsigned(n)); };
    const char *names[] = {"a", "b", "c"};
    const size_t sizes[] = {40, 40, 9};
    std::string model[3];
    std::vector<std::string> expected;
    std::string code = "object\nvar a string 40\nvar b string 40\nvar c string 9\nvar k long\n"
                       "function main locals a b c k\n";
    for (int statement = 0; statement < 60; ++statement) {
        int target = below(3);
        int operands = 2 + below(3);
        code += std::string("    PUSH ") + names[target] + "\n";
        std::string joined;
        for (int k = 0; k < operands; ++k) {
            if (k == 0 && below(3) == 0) {
                code += std::string("    PUSH ") + names[target] + "\n";
                joined += model[target];
            } else if (below(2)) {
                int v = below(3);
                code += std::string("    PUSH ") + names[v] + "\n";
                joined += model[v];
            } else {
                std::string text;
                for (int n = below(7); n > 0; --n) text += char('d' + below(20));
                code += "    PUSHS \"" + text + "\"\n";
                joined += text;
            }
            if (k > 0) code += "    CAT\n";
        }
        code += "    MOVE\n";
        model[target] = joined.substr(0, sizes[target]);
        if (statement % 5 == 4) {
            code += "    PUSH a\n    PUSH b\n    PUSH c\n    JSR_P t.rec 3\n";
            for (const std::string &m : model) expected.push_back(m);
        }
    }
    code += "    JSR_0P exit\n    RET\nend\n";
    Outcome single = expect_same_as_single_steps(code);
    Outcome table = run(1024, interp_execute_checked);
    EXPECT_EQ(table.recorded, single.recorded);
    EXPECT_EQ(single.recorded, expected) << "seed " << seed << "\n" << code;
}

// Concatenations assigned to their left operand ("s = s & t"), which
// quickening appends in place: a growing text, a number operand, the
// variable itself on the right (up to and past its size), another
// variable pushed or named by the instruction, a fixed string that is
// already full, and a short one that fills up. Bytes planted past
// the text (in the first and in a later block of the rest) must be gone
// after each assignment, as the assignment rule fills the whole rest.
TEST_F(InterpFast, ConcatenationsIntoTheLeftOperandMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var s string 5000
var f string 12 fixed
var q string 3
var k long
function main locals s f q k
    PUSH s
    PUSHS "ab"
    MOVE
    PUSH f
    PUSHS "ab"
    MOVE
    PUSH k
    PUSHBYTE 0
    MOVE
loop:
    PUSH s
    PUSHINT 300
    PUSHS "Q"
    JSR_P t.poke 3
    PUSH s
    PUSHINT 4500
    PUSHS "R"
    JSR_P t.poke 3
    PUSH s
    PUSH s
    PUSHS "x"
    CAT
    MOVE
    PUSH s
    PUSH s
    PUSH k
    CAT
    MOVE
    PUSH f
    PUSH f
    PUSHS "y"
    CAT
    MOVE
    PUSH q
    PUSH q
    PUSHS "z"
    CAT
    MOVE
    PUSH s
    TXY_CAT s q
    MOVE
    X_INCR k
    PUSH k
    PUSHBYTE 40
    CBLT loop
    PUSH s
    JSR_P t.bytes 1
    PUSH k
    PUSHBYTE 0
    MOVE
double:
    PUSH s
    PUSH s
    TTX_CAT s
    MOVE
    X_INCR k
    PUSH k
    PUSHBYTE 6
    CBLT double
    PUSH s
    PUSH f
    PUSH q
    JSR_P t.bytes 3
    JSR_0P exit
    RET
end
)");
    std::string text = "ab";
    for (int k = 0; k < 40; ++k) text += "x" + std::to_string(k) + std::string("zzz", k < 3 ? k + 1 : 3);
    std::string grown = text;
    for (int k = 0; k < 6; ++k) grown += grown;
    ASSERT_EQ(single.recorded.size(), 4u);
    EXPECT_EQ(pokes, 80);
    EXPECT_EQ(single.recorded[0], text + std::string(5000 - text.size(), '.'));
    EXPECT_EQ(single.recorded[1], grown.substr(0, 5000));
    EXPECT_EQ(single.recorded[2], "ab          ");
    EXPECT_EQ(single.recorded[3], "zzz");
}

// Strings assigned to string variables, which the fast loop copies itself:
// into a plain string (the rest zeroed after a longer text), a fixed one
// (blanks), a shorter one (cut), the variable onto itself, a string
// returned by a function and a constant; and the cases left to the table:
// a number into a string, a string into a number. The bytes must be what
// the table's instructions, one at a time, leave.
TEST_F(InterpFast, StringAssignmentsMatchTheTable)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var s string 20
var f string 8 fixed
var q string 3
var t string 20
var k long
var m long
var p string 20
function main locals s f q t k m
    PUSH s
    PUSHS "a longer text here"
    MOVE
    PUSH k
    PUSHBYTE 0
    MOVE
loop:
    PUSH s
    PUSHS "ab"
    MOVE
    PUSH f
    PUSH s
    MOVE
    PUSH q
    PUSHS "abcdef"
    MOVE
    PUSH t
    PUSH s
    F_JSR 1 same
    MOVE
    PUSH s
    PUSH s
    MOVE
    PUSH t
    PUSH k
    MOVE
    PUSH m
    PUSHS "7"
    MOVE
    PUSH s
    PUSH f
    PUSH q
    PUSH t
    JSR_P t.bytes 4
    X_INCR k
    PUSH k
    PUSHBYTE 12
    CBLT loop
    JSR_0P exit
    RET
end
function same args p
    PUSH p
    RET
end
)");
    Outcome table = run(1024, interp_execute_checked);
    EXPECT_EQ(single.recorded, table.recorded);
    ASSERT_EQ(single.recorded.size(), 48u);
    EXPECT_EQ(single.recorded[0], std::string("ab") + std::string(18, '.'));
    EXPECT_EQ(single.recorded[1], "ab      ");
    EXPECT_EQ(single.recorded[2], "abc");
    EXPECT_EQ(single.recorded[3], std::string("0") + std::string(19, '.'));
    EXPECT_EQ(single.recorded[47], std::string("11") + std::string(18, '.'));
}

}  // namespace

// The sequences an instance quickens on their first run (short pushes of a
// sum's target, a count with its branch back and loop test, pairs of short
// moves, the pushes of a call's arguments, function entry, a result pushed
// and returned), of doubles, longs and both, with cells whose kind changes
// after they were quickened (the loop's count becomes a double, an operand
// a long), mixed kinds that the quickened forms leave to the instructions,
// and a division by zero at the end.
TEST_F(InterpFast, QuickenedSequencesAndKindChangesMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var i long
var t double
var a double
var b long
var c long
var q long
var d double
var e double
var r long
var m long
var z long
var o long
var x long
var y long
var w long
var g double
var h double
function main locals i t a b c q d e r m z o
    PUSH_B a
    PUSHFP 1.5
    MOVE
    PUSH_B b
    PUSHBYTE 3
    MOVE
    PUSH_B i
    PUSHBYTE 0
    MOVE
    PUSH_B d
    PUSHBYTE 0
    MOVE
    PUSH_B q
    PUSHBYTE 7
    MOVE
    PUSH_B o
    PUSHBYTE 0
    MOVE
test1:
    PUSH_B i
    PUSHBYTE 40
    F_CBGE out1
    PUSH_B t
    TXY_ADD a b
    MOVE
    PUSH_B c
    TXY_MUL b i
    MOVE
    PUSH_B c
    TXY_SUB c a
    MOVE
    PUSH c
    TXY_MOD c q
    MOVE
    PUSH_B r
    TXY_DIV c q
    MOVE
    PUSH_B d
    TXY_MUL e a
    MOVE
    PUSH_B e
    PUSH_B d
    PUSH_B t
    F_JSR 2 dd
    MOVE
    XY_MOV_B d t
    XY_MOV_B e a
    XY_MOV_B m c
    XY_MOV_B b t
    PUSH_B r
    PUSH_B c
    PUSH_B b
    PUSHBYTE 9
    F_JSR 3 add3
    MOVE
    PUSH_B i
    PUSHBYTE 10
    F_CBNE nf1
    PUSH_B a
    JSR_P t.flip 1
nf1:
    PUSH_B i
    PUSHBYTE 20
    F_CBNE nf2
    PUSH_B i
    JSR_P t.flip 1
nf2:
    X_INCR i
    B_BRA test1
out1:
    PUSH_B z
    PUSHINT 300
    MOVE
loop2:
    XXY_ADD d e
    X_DECR z
    F_BRA t2
    NOP
t2:
    PUSH z
    PUSHINT 250
    B_CBGT loop2
    PUSH_B z
    PUSHBYTE 0
    MOVE
t3:
    PUSH_B z
    PUSHLONG 70000
    F_CBGE out3
    XXY_ADD z b
    X_INCR z
    B_BRA t3
out3:
    PUSH i
    PUSH t
    PUSH a
    PUSH b
    PUSH c
    PUSH d
    PUSH e
    PUSH r
    PUSH m
    PUSH z
    JSR_P t.rec 10
    PUSH_B r
    TXY_DIV b o
    MOVE
    JSR_0P exit
    RET
end
function add3 args x y w
    TXY_ADD x y
    TTX_ADD w
    RET
end
function dd args g h
    TXY_DIV g h
    RET
end
)", false);
    EXPECT_EQ(single.recorded.size(), 10u);
}

// A patch of the code while it runs (the loop test's constant 40 becomes
// 20 after ten rounds): the quickened forms decoded from the old bytes are
// not used again, so the loop ends at 20 as one instruction at a time.
TEST_F(InterpFast, PatchedCodeIsQuickenedAnew)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var i long
var n long
function main locals i n
    PUSH_B i
    PUSHBYTE 0
    MOVE
    PUSH_B n
    PUSHBYTE 0
    MOVE
test:
    PUSH_B i
    PUSHBYTE 40
    F_CBGE out
    XXY_ADD n i
    PUSH_B i
    PUSHBYTE 10
    F_CBNE skip
    PUSHBYTE 40
    PUSHBYTE 20
    JSR_P t.patch 2
skip:
    X_INCR i
    B_BRA test
out:
    PUSH i
    PUSH n
    JSR_P t.rec 2
    JSR_0P exit
    RET
end
)");
    EXPECT_EQ(single.recorded, (std::vector<std::string>{"20", "190"}));
}

// Pairs of short moves between longs (a swap through a third variable) and
// a loop whose test reads its own count, with the count and one of the
// moved cells changing kind part way (t.flip): the quickened forms made for
// longs fall back, as one instruction at a time.
TEST_F(InterpFast, LongMovePairsAndSelfTestedCountsMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var i long
var a long
var b long
var t long
function main locals i a b t
    PUSH_B a
    PUSHBYTE 1
    MOVE
    PUSH_B b
    PUSHBYTE 2
    MOVE
    PUSH_B i
    PUSHBYTE 30
    MOVE
test:
    PUSH_B i
    PUSHBYTE 0
    F_CBLE out
    XY_MOV_B t a
    XY_MOV_B a b
    XY_MOV_B b t
    XXY_ADD b i
    PUSH_B i
    PUSHBYTE 11
    F_CBNE nf1
    PUSH_B a
    JSR_P t.flip 1
nf1:
    PUSH_B i
    PUSHBYTE 5
    F_CBNE nf2
    PUSH_B i
    JSR_P t.flip 1
nf2:
    X_DECR i
    B_BRA test
out:
    PUSH i
    PUSH a
    PUSH b
    PUSH t
    JSR_P t.rec 4
    JSR_0P exit
    RET
end
)");
    EXPECT_EQ(single.recorded.size(), 4u);
}

// Calls whose pushes, call and entry run as one step: a procedure call
// that drops its result, a parameter that changes kind part way (the next
// binding goes the general way, which refuses the long for the double: a
// fatal error), and a function with a parameter that calls itself (refused
// as recursion).
TEST_F(InterpFast, CallsWithTheirEntryInOneStepMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var i long
var r long
var q long
var a long
var b long
var c long
var d long
function main locals i r q
    PUSH_B r
    PUSHBYTE 0
    MOVE
    PUSH_B i
    PUSHBYTE 0
    MOVE
loop:
    PUSH_B i
    PUSHBYTE 20
    F_CBGE out
    PUSH_B r
    PUSH_B r
    PUSHBYTE 1
    F_JSR 2 add
    MOVE
    PUSH_B i
    PUSH_B r
    F_JSR_P 2 note
    PUSH_B q
    JSR_P t.rec 1
    X_INCR i
    B_BRA loop
out:
    JSR_0P exit
    RET
end
function add args a b
    PUSH_B a
    PUSHBYTE 7
    F_CBNE same
    PUSH_B a
    JSR_P t.flip 1
same:
    TXY_ADD a b
    RET
end
function note args c d externs q
    XXY_ADD q c
    XXY_ADD q d
    RET
end
)", false);
    EXPECT_EQ(single.recorded.size(), 8u);

    single = expect_same_as_single_steps(R"(
object
var i long
var n long
function main locals i
    PUSH_B i
    PUSHBYTE 0
    MOVE
loop:
    PUSH_B i
    PUSHBYTE 30
    F_CBGE out
    PUSH_B i
    JSR_P t.rec 1
    X_INCR i
    B_BRA loop
out:
    PUSHBYTE 3
    F_JSR_P 1 deep
    JSR_0P exit
    RET
end
function deep args n
    PUSH_B n
    PUSHBYTE 1
    F_CBLE last
    PUSH_B n
    B_JSR_P 1 deep
last:
    RET
end
)", false);
    EXPECT_EQ(single.recorded.size(), 30u);
}

// A recurrence's step (t = a op b, a = b, b = t) of doubles and of longs,
// quickened with its two moves, one whose moves reach a fourth variable
// (not joined), and the step's cells changing kind part way (t.flip).
TEST_F(InterpFast, RecurrenceStepsWithTheirMovesMatchSingleSteps)
{
    Outcome single = expect_same_as_single_steps(R"(
object
var k long
var a double
var b double
var t double
var p long
var q long
var u long
var w long
function main locals k a b t p q u w
    PUSH_B a
    PUSHBYTE 0
    MOVE
    PUSH_B b
    PUSHBYTE 1
    MOVE
    PUSH_B p
    PUSHBYTE 3
    MOVE
    PUSH_B q
    PUSHBYTE 2
    MOVE
    PUSH_B k
    PUSHBYTE 0
    MOVE
loop:
    PUSH_B k
    PUSHBYTE 40
    F_CBGE out
    PUSH_B t
    TXY_ADD a b
    MOVE
    XY_MOV_B a b
    XY_MOV_B b t
    PUSH_B u
    TXY_SUB p q
    MOVE
    XY_MOV_B p q
    XY_MOV_B q u
    PUSH_B u
    TXY_MUL q q
    MOVE
    XY_MOV_B w u
    XY_MOV_B u p
    PUSH_B t
    TXY_DIV b a
    MOVE
    XY_MOV_B t a
    XY_MOV_B a t
    PUSH_B k
    PUSHBYTE 25
    F_CBNE nf
    PUSH_B t
    JSR_P t.flip 1
    PUSH_B p
    JSR_P t.flip 1
nf:
    X_INCR k
    B_BRA loop
out:
    PUSH a
    PUSH b
    PUSH t
    PUSH p
    PUSH q
    PUSH u
    PUSH w
    JSR_P t.rec 7
    JSR_0P exit
    RET
end
)");
    EXPECT_EQ(single.recorded.size(), 7u);
}
