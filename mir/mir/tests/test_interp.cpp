// The interpreter on objects written by the test assembler and loaded by
// the object loader: loops, arithmetic on longs and doubles, branches,
// strings, calls with arguments and results, switch tables, concatenation
// lists, the slice hand-over, and run-time errors that end the failing
// process but not the VM, without allocating per instruction.
#include "mir/mir/interp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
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
#include "tests/objasm/samples.h"
#include "tests/support/vse_root.h"

namespace {

// What the test built-ins saw.
struct Seen {
    uint32_t kind;
    int32_t l;
    double d;
    std::string text;
    int size;
};
std::vector<Seen> seen;
std::vector<long> marks;
int wait_calls = 0;

int t_rec(int argc)
{
    for (int k = 1; k <= argc; ++k) {
        VmValueCell *c = vm_arg(k);
        Seen s{c->flags, 0, 0, "", c->size};
        if (c->flags & SYM_STRING) {
            s.text.assign(c->value.p.data, size_t(c->size));
        } else if (c->flags & SYM_LONG) {
            s.l = (c->flags & SYM_POINTER) ? *reinterpret_cast<int32_t *>(c->value.p.data)
                                           : c->value.l;
        } else {
            s.d = (c->flags & SYM_POINTER) ? *reinterpret_cast<double *>(c->value.p.data)
                                           : c->value.d;
        }
        seen.push_back(s);
    }
    return 5;
}
int t_mark(int)
{
    marks.push_back(malloc_totals(proces_header->memory_id));
    return 5;
}
// Waits once: asks to be called again with the same arguments.
int t_wait(int)
{
    if (wait_calls++ == 0) {
        _cpu.status |= CPU_ENTRY;
        interp_end_slice();
        return 5;
    }
    vm_result_long(get_lval(vm_arg(1)) * 2);
    return 1;
}
// Returns a text built in the scratch area.
int t_text(int)
{
    s_assign_top("xyz", 3);
    return 3;
}

// Counts its calls and the arguments that are not the long 2 pushed for
// each of them.
int args_calls = 0;
int args_wrong = 0;
int t_args(int argc)
{
    ++args_calls;
    for (int k = 1; k <= argc; ++k)
        if (!(vm_arg(k)->flags & SYM_LONG) || get_lval(vm_arg(k)) != 2) ++args_wrong;
    return 5;
}

int handovers = 0;
// Records the number of hand-overs so far.
int t_hand(int)
{
    seen.push_back(Seen{SYM_LONG, handovers, 0, "", 0});
    return 5;
}
// Ends the slice after this instruction.
int t_yield(int)
{
    interp_end_slice();
    return 5;
}
// Records the bytes of the scratch area in use.
int t_free(int)
{
    seen.push_back(Seen{SYM_LONG, int32_t(_cpu.scratch_free - _cpu.scratch_base), 0, "", 0});
    return 5;
}

// t.call(function number, args...): calls a 4GL function of the running
// object the way the library-object built-ins do, its result becoming the
// value of the call.
void t_call_return(AddressStackFrame *f, VmStackEntry *, VmStackEntry *value)
{
    VmStackEntry *result = f->stack_mark - (f->argc + f->drop - 1);
    if (!value) return;
    result->temp = *value->cell;
    result->temp.name = vm_empty_name;
    result->cell = &result->temp;
}
int t_call(int argc)
{
    DllFunctionEntry *e = &_cpu.functions[get_lval(vm_arg(1))];
    AddressStackFrame *f = _cpu.frame + 1;
    *f = AddressStackFrame{};
    f->entry = e->code;
    f->object = _cpu.object;
    f->argc = uint8_t(argc - 1);
    f->drop = 1;
    f->return_handler = t_call_return;
    f->string_mark = _cpu.scratch_free;
    _cpu.frame = f;
    _cpu.pc = e->code;
    vm_result_long(-1);
    _cpu.status |= CPU_CALL_STARTED;
    interp_end_slice();
    return 1;
}

}  // namespace

BuiltinFunction ext_fun_tbl[] = {
    {"t.call", t_call, nullptr, BI_LONG, "l*"},
    {"t.hand", t_hand, nullptr, BI_NONE, ""},
    {"t.yield", t_yield, nullptr, BI_NONE, ""},
    {"t.free", t_free, nullptr, BI_NONE, ""},
    {"t.rec", t_rec, nullptr, BI_NONE, "*"},
    {"t.args", t_args, nullptr, BI_NONE, "*"},
    {"t.mark", t_mark, nullptr, BI_NONE, ""},
    {"t.wait", t_wait, nullptr, BI_LONG, "l"},
    {"t.text", t_text, nullptr, BI_STRING, ""},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

// One process at a time: ends the run when it has ended, else a new slice.
int test_schedule(void)
{
    ++handovers;
    if ((_cpu.status & CPU_EXIT) || proces_header->state == PROC_TERM || handovers > 100000)
        return 1;
    _cpu.slice = proces_header->slice_length;
    return 0;
}

struct TestProcess {
    ProcessHeader header{};
    explicit TestProcess(int pid)
    {
        header.pid = pid;
        header.memory_id = mal_reserve_id(0, 0);
        header.slice_length = 1024;
        header.state = PROC_RUN;
    }
};

class Interp : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::vector<TestProcess *> procs;
    std::string err;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        init_dll__hash_tables();
        _cpu = CpuState{};
        seen.clear();
        marks.clear();
        wait_calls = 0;
        handovers = 0;
    }
    void TearDown() override
    {
        for (TestProcess *p : procs) {
            // A process that ended is queued for termination: it must not
            // stay there once its header is gone.
            for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
                if (q) _DsRemoveListElement(q, &p->header);
            proces_header = &p->header;
            update_oics(&p->header);
            mal_free_id(p->header.memory_id);
            delete p;
        }
        proces_header = nullptr;
        _cpu = CpuState{};
    }
    // Assembles, loads as a new process and makes it ready at its first
    // function. The test fails when that does not work.
    bool load(const std::string &text)
    {
        std::string name = "o" + std::to_string(procs.size());
        std::string path = root.path("obj/" + name);
        root.write("obj/" + name, "");
        std::string error;
        EXPECT_EQ(objasm_write_file(text, path, &error), 0) << error;
        auto *p = new TestProcess(100 + int(procs.size()));
        procs.push_back(p);
        proces_header = &p->header;
        _cpu = CpuState{};
        uint32_t flags = 0;
        if (make_process_new(path.c_str(), &flags) != 0) {
            ADD_FAILURE() << "object does not load";
            return false;
        }
        _cpu.frame = _cpu.frame_base;
        _cpu.pc = _cpu.object->code;
        _cpu.slice = p->header.slice_length;
        return true;
    }
    // Runs the current process to its end; the messages it showed in err.
    void run()
    {
        testing::internal::CaptureStderr();
        vorn_cpu_with(test_schedule);
        err = testing::internal::GetCapturedStderr();
    }
    // The same in the debugging interpreter.
    void run_debugging()
    {
        testing::internal::CaptureStderr();
        vorn_cpu_debug_with(test_schedule);
        err = testing::internal::GetCapturedStderr();
    }
    // Writes bytes over the first run of that many NOPs of the loaded
    // code: instructions the object checks refuse in a file (CAT_N,
    // opcodes above the set) still reach the interpreter from memory.
    void patch(std::vector<unsigned char> bytes)
    {
        unsigned char *code = _cpu.object->code;
        uint32_t size = _cpu.object->object->header->file.section[OBJ_SEC_CODE].size;
        uint32_t run = 0;
        for (uint32_t off = 0; off < size;) {
            int n = sizeof_instruction(code + off);
            if (n <= 0) break;
            run = code[off] == NOP ? run + 1 : 0;
            off += uint32_t(n);
            if (run == bytes.size()) {
                std::memcpy(code + off - run, bytes.data(), bytes.size());
                return;
            }
        }
        ADD_FAILURE() << "no room to patch";
    }
    bool ended() const { return (_cpu.status & CPU_EXIT) || proces_header->state == PROC_TERM; }
};

// A main function around code that leaves one value to record.
std::string expr_program(const std::string &vars, const std::string &locals,
                         const std::string &code)
{
    return "object debug\n" + vars + "\nfunction main" + (locals.empty() ? "" : " locals " + locals) +
           "\n" + code + "\n JSR_P t.rec 1\n JSR_0P exit\n RET\nend\n";
}

TEST_F(Interp, EveryOpcodeHasItsSemantics)
{
    for (int op = 0; op <= INTERP_LAST_OPCODE; ++op) EXPECT_NE(interp_ops[op], nullptr) << op;
}

TEST_F(Interp, LoopSumsOneToAThousand)
{
    ASSERT_TRUE(load(objasm_samples::sum_to_a_thousand("t.rec")));
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].kind & SYM_KIND, SYM_LONG);
    EXPECT_EQ(seen[0].l, 500500);
    EXPECT_TRUE(ended());
    EXPECT_GE(handovers, 4);   // about 5000 instructions in slices of 1024
    EXPECT_EQ(_cpu.stack_top, _cpu.stack_base);
}

TEST_F(Interp, MillionIterationsAllocateNothing)
{
    ASSERT_TRUE(load(R"(
        object
        var i long
        var s string 20
        function main locals i s
            PUSH i
            PUSHBYTE 0
            MOVE
            JSR_0P t.mark
        loop:
            PUSH s
            PUSHS "ab"
            PUSHS "cd"
            CAT
            MOVE
            X_INCR i
            PUSH i
            PUSHLONG 1000000
            CBLT loop
            JSR_0P t.mark
            PUSH i
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
    )"));
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].l, 1000000);
    ASSERT_EQ(marks.size(), 2u);
    EXPECT_EQ(marks[0], marks[1]);
    EXPECT_GT(handovers, 8000);
}

struct ArithCase {
    const char *vars, *locals, *code;
    uint32_t kind;
    double want;   // long results compare exactly
};
const ArithCase arith_cases[] = {
    {"", "", "PUSHLONG 2147483647\n PUSHBYTE 1\n ADD", SYM_LONG, double(INT32_MIN)},
    {"double 0.5", "", "PUSHBYTE 1\n PUSHFP 0.5\n ADD", SYM_DOUBLE, 1.5},
    {"", "", "PUSHNEGB 7\n PUSHBYTE 2\n DIV", SYM_LONG, -3},
    {"", "", "PUSHNEGB 7\n PUSHBYTE 2\n MOD", SYM_LONG, -1},
    {"double 7.5", "", "PUSHFP 7.5\n PUSHBYTE 2\n MOD", SYM_DOUBLE, 1.5},
    {"", "", "PUSHBYTE 6\n PUSHBYTE 7\n MUL\n PUSHBYTE 2\n SUB", SYM_LONG, 40},
    {"", "", "PUSHNEGI 65535", SYM_LONG, -65535},
    {"", "", "PUSHINT 65535", SYM_LONG, 65535},
    {"", "", "PUSHNEGL 2147483648", SYM_LONG, double(INT32_MIN)},
    {"double 3000000000", "", "PUSHFP 3000000000\n TO_LONG", SYM_LONG, double(INT32_MIN)},
    {"double 2.5", "", "PUSHFP 2.5\n NEG\n TO_LONG", SYM_LONG, -2},
    {"", "", "PUSHS \" -42x\"\n TO_LONG", SYM_LONG, -42},
    {"var x long\nvar y double\ndouble 2.0", "x y",
     "PUSH x\n PUSHBYTE 7\n MOVE\n PUSH y\n PUSHFP 2.0\n MOVE\n XXY_DIV x y\n PUSH x", SYM_LONG, 3},
    {"var x long\nvar y double\ndouble 2.9", "x y",
     "PUSH x\n PUSHBYTE 1\n MOVE\n PUSH y\n PUSHFP 2.9\n MOVE\n XXY_ADD x y\n PUSH x", SYM_LONG, 3},
    {"var x double", "x", "PUSH x\n PUSHBYTE 5\n MOVE\n TX_DECR x", SYM_DOUBLE, 4.0},
    {"var x long", "x", "PUSH x\n PUSHBYTE 5\n MOVE\n TXY_MUL x x\n TTX_SUB x", SYM_LONG, 20},
    {"var x long\ndouble 2.7", "x", "PUSH x\n PUSHFP 2.7\n NEG\n MOVE\n PUSH x", SYM_LONG, -2},
    {"var x long", "x", "PUSH x\n PUSHS \"12ab\"\n MOVE\n PUSH x", SYM_LONG, 12},
    {"", "", "PUSHLONG 2147483647\n INCR", SYM_LONG, double(INT32_MIN)},
};

TEST_F(Interp, ArithmeticOnLongsAndDoubles)
{
    for (const ArithCase &c : arith_cases) {
        std::string vars = c.vars;
        ASSERT_TRUE(load(expr_program(vars, c.locals, c.code))) << c.code;
        seen.clear();
        run();
        ASSERT_EQ(seen.size(), 1u) << c.code << err;
        EXPECT_EQ(seen[0].kind & SYM_KIND, c.kind) << c.code;
        if (c.kind == SYM_LONG) EXPECT_EQ(seen[0].l, int32_t(c.want)) << c.code;
        else EXPECT_DOUBLE_EQ(seen[0].d, c.want) << c.code;
    }
}

TEST_F(Interp, NegatingZeroGivesMinusZero)
{
    ASSERT_TRUE(load(expr_program("var x double\ndouble 0.0", "x",
                                  "PUSH x\n PUSHFP 0.0\n MOVE\n X_NEG x\n PUSH x")));
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_TRUE(std::signbit(seen[0].d));
}

// Each program records 1 when the branch was taken, 0 when not.
struct BranchCase {
    const char *code;
    int taken;
};
const BranchCase branch_cases[] = {
    {"PUSHS \"a\"\n PUSHS \"b\"\n CBLT yes", 1},
    {"PUSHS \"b\"\n PUSHS \"a\"\n CBLT yes", 0},
    {"PUSHS \"\"\n TBEQ yes", 1},
    {"PUSHS \"\"\n TBNE yes", 0},
    {"PUSHBYTE 3\n TBGT yes", 1},
    {"PUSHNEGB 3\n TBGT yes", 0},
    {"PUSHBYTE 0\n TBLE yes", 1},
    {"PUSHBYTE 3\n PUSHBYTE 3\n CBGE yes", 1},
    {"PUSHBYTE 3\n PUSHBYTE 4\n CBGT yes", 0},
    {"PUSHBYTE 3\n PUSHBYTE 4\n CBNE yes", 1},
    {"PUSHBYTE 3\n PUSHBYTE 3\n F_CBEQ yes", 1},
    {"PUSHBYTE 4\n PUSHBYTE 3\n F_CBLE yes", 0},
    {"PUSHBYTE 3\n F_TBNE yes", 1},
    {"PUSHBYTE 0\n F_TBEQ yes", 1},
    {"BRA yes", 1},
    {"F_BRA yes", 1},
};

TEST_F(Interp, BranchesBothWays)
{
    for (const BranchCase &c : branch_cases) {
        std::string code = std::string(c.code) +
                           "\n PUSHBYTE 0\n F_BRA done\n yes:\n PUSHBYTE 1\n done:";
        ASSERT_TRUE(load(expr_program("", "", code))) << c.code;
        seen.clear();
        run();
        ASSERT_EQ(seen.size(), 1u) << c.code << err;
        EXPECT_EQ(seen[0].l, c.taken) << c.code;
        EXPECT_EQ(_cpu.stack_top, _cpu.stack_base) << c.code;
    }
}

TEST_F(Interp, BackwardBranchesAndCaseTest)
{
    // EQ21 keeps the switched value for the next case; B_ forms go back.
    ASSERT_TRUE(load(expr_program("", "", R"(
        F_BRA start
    back:
        PUSHBYTE 3
        PUSHBYTE 4
        F_EQ21 wrong
        PUSHBYTE 3
        EQ21 right
    wrong:
        PUSHBYTE 99
        F_BRA done
    right:
        PUSHBYTE 3
        PUSHBYTE 4
        MUL
        F_BRA done
    start:
        PUSHBYTE 0
        B_TBEQ back
        PUSHBYTE 98
    done:
    )")));
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].l, 12);
    EXPECT_EQ(_cpu.stack_top, _cpu.stack_base);
}

TEST_F(Interp, ConcatenationAndSubstrings)
{
    ASSERT_TRUE(load(expr_program("var s string 10\nvar g string 6\nvar h string 2", "s g h", R"(
        PUSHS "ab"
        PUSHS "cd"
        CAT
        PUSHS "ef"
        CAT
        JSR_P t.rec 1
        PUSH s
        PUSHS "abcdefghij"
        MOVE
        PUSHBYTE 8
        PUSHBYTE 5
        POES s
        JSR_P t.rec 1
        PUSH g
        PUSHS "xy"
        MOVE
        PUSH h
        PUSHS "ab"
        MOVE
        XXY_CAT g h
        PUSH g
    )")));
    run();
    ASSERT_EQ(seen.size(), 3u) << err;
    EXPECT_EQ(seen[0].text, "abcdef");
    EXPECT_EQ(seen[1].text, "hij");   // position 8, length 5, 3 left
    EXPECT_EQ(seen[2].text, std::string("xyab\0\0", 6));
}

TEST_F(Interp, ArrayElementReference)
{
    ASSERT_TRUE(load(expr_program("var a long array 3 4", "a", R"(
        PUSHBYTE 2
        PUSHBYTE 3
        POFF a
        PUSHBYTE 77
        MOVE
        PUSHBYTE 2
        PUSHBYTE 3
        POFF a
    )")));
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].l, 77);
    EXPECT_EQ(seen[0].kind, SYM_LONG | SYM_POINTER);
    EXPECT_EQ(seen[0].size, 12 - 6);   // element (2-1)*4 + (3-1) = 6
}

// Run-time errors end the failing process with the system's message; the
// VM goes on and runs the next process.
struct ErrorCase {
    const char *vars, *locals, *code, *message;
};
const ErrorCase error_cases[] = {
    {"", "", "PUSHBYTE 1\n PUSHBYTE 0\n DIV", "float exception in '"},
    {"", "", "PUSHLONG 2147483648\n PUSHNEGB 1\n MOD", "float exception in '"},
    {"var a long array 3 4", "a", "PUSHBYTE 4\n PUSHBYTE 1\n POFF a", "a index 4 out of dims [1] 3"},
    {"var s string 10", "s", "PUSHBYTE 11\n POFF s", "s index 11 out of dims [0] 10"},
    {"var s string 10", "s", "PUSHBYTE 1\n PUSHNEGB 1\n POES s", "Array bound error size -1 not in s"},
    {"", "", "JSR_0 no.such.builtin", "(no.such.builtin) undefined function"},
    {"var x long", "x", "I_JSR_0 x", "corrupted object ("},   // x names no function
};

TEST_F(Interp, RunTimeErrorsEndOnlyTheProcess)
{
    for (const ErrorCase &c : error_cases) {
        ASSERT_TRUE(load(expr_program(c.vars, c.locals, c.code))) << c.code;
        seen.clear();
        run();
        EXPECT_TRUE(ended()) << c.code;
        EXPECT_TRUE(seen.empty()) << c.code;   // nothing after the error ran
        EXPECT_NE(err.find(c.message), std::string::npos) << c.code << ": " << err;
    }
    ASSERT_TRUE(load(expr_program("", "", "PUSHBYTE 5")));
    seen.clear();
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].l, 5);
}

TEST_F(Interp, AddressStackOverflowEndsTheProcess)
{
    int saved = A_STACK;
    A_STACK = 100;
    ASSERT_TRUE(load(R"(
        object
        function main
            F_JSR_0P down
            JSR_0P exit
            RET
        end
        function down
            B_JSR_0P down
            RET
        end
    )"));
    run();
    A_STACK = saved;
    EXPECT_TRUE(ended());
    EXPECT_NE(err.find("adres_stack overflow entries > 100"), std::string::npos) << err;
    EXPECT_LE(_cpu.frame - _cpu.frame_base, 100);
}

TEST_F(Interp, EvaluationStackOverflowEndsTheProcess)
{
    int saved = A_STACK;
    A_STACK = 1000;
    std::string pushes;
    for (int i = 0; i < 10; ++i) pushes += " PUSHBYTE 1\n";
    ASSERT_TRUE(load("object\nfunction main\n F_JSR_0P down\n JSR_0P exit\n RET\nend\n"
                     "function down\n" + pushes + " B_JSR_P 10 down\n RET\nend\n"));
    run();
    A_STACK = saved;
    EXPECT_TRUE(ended());
    EXPECT_NE(err.find("Symbol stack overflow"), std::string::npos) << err;
    EXPECT_LT(_cpu.stack_top - _cpu.stack_base, S_STACK);
}

// Loops that push without popping, by single pushes and by steps the fast
// loop fuses: both loops stop the process before an instruction would
// start beyond the last entry, with the same report and the stack top left
// on the last entry, whatever the slice length; the next process runs.
TEST_F(Interp, PushesPastTheStackEndStopTheProcessAsTheDebuggingLoopDoes)
{
    static const char *const bodies[] = {
        " PUSHBYTE 1\n",
        " PUSH x\n PUSH x\n PUSHBYTE 0\n CBEQ b\nb:\n",   // + 1, fused with two more
        " TXY_ADD x y\n X_INCR y\n",
        " PUSH_B y\n PUSHS \"t\"\n POP\n",
    };
    const std::string want = ": Symbol stack overflow " + std::to_string(S_STACK) + "\n";
    for (const char *body : bodies)
        for (int slice : {2, 3, 7, 1024})
            for (bool debugging : {false, true}) {
                std::string how = std::string(body) + (debugging ? "debugging, " : "fast, ") +
                                  "slice " + std::to_string(slice);
                ASSERT_TRUE(load("object\nvar x long\nvar y long\nfunction main locals x y\na:\n" +
                                 std::string(body) + " BRA a\n JSR_0P exit\n RET\nend\n"));
                proces_header->slice_length = slice;
                _cpu.slice = slice;
                handovers = 0;
                if (debugging) run_debugging();
                else run();
                EXPECT_TRUE(ended()) << how;
                EXPECT_NE(err.find(std::to_string(proces_header->pid) + want), std::string::npos)
                    << how << ": " << err.substr(0, 2000);
                EXPECT_EQ(_cpu.stack_top - _cpu.stack_base, S_STACK - 1) << how;
            }
    ASSERT_TRUE(load(expr_program("", "", "PUSHBYTE 5")));
    seen.clear();
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].l, 5);
}

// The evaluation stack is made ready as it grows: a new process has only
// its first part ready and the rest untouched. Recursion that leaves its
// arguments on the stack, with a built-in call of 200 arguments at every
// depth, runs past that part to the overflow of calls; a loop that pushes
// one entry and calls the built-in each time runs to the stack's real end.
// Each ends as it does on a stack made ready to its end before the run:
// the same report at the same depth, the same stack top, the same calls,
// in both loops and with short and long slices.
TEST_F(Interp, StackReadiedAsItGrowsEndsAsAStackReadyToItsEnd)
{
    std::string many;
    for (int i = 0; i < 200; ++i) many += " PUSHBYTE 2\n";
    many += " JSR_P t.args 200\n";
    auto pushes = [](int n) {
        std::string text;
        for (int i = 0; i < n; ++i) text += " PUSHBYTE 1\n";
        return text;
    };
    auto recursion = [&](int n) {
        return "object\nfunction main\n F_JSR_0P down\n JSR_0P exit\n RET\nend\n"
               "function down\n" + pushes(n) + many + " B_JSR_P " + std::to_string(n) +
               " down\n RET\nend\n";
    };
    const std::string programs[] = {
        recursion(1),
        recursion(10),
        "object\nfunction main\na:\n PUSHBYTE 1\n" + many + " BRA a\n JSR_0P exit\n RET\nend\n",
    };
    const int saved = A_STACK;
    A_STACK = 5000;
    const long entries = long(S_STACK) + INTERP_STACK_GUARD;
    for (size_t n = 0; n < std::size(programs); ++n)
        for (int slice : {37, 1024})
            for (bool debugging : {false, true}) {
                const std::string how = "program " + std::to_string(n) + ", slice " +
                                        std::to_string(slice) + (debugging ? ", debugging" : ", fast");
                std::string report[2];
                long top[2] = {0, 0};
                int calls[2] = {0, 0};
                for (int lazy : {0, 1}) {
                    ASSERT_TRUE(load(programs[n])) << how;
                    proces_header->slice_length = slice;
                    _cpu.slice = slice;
                    VmStackEntry *base = _cpu.stack_base;
                    if (lazy) {
                        long ready = interp_stack_ready_entries(base);
                        EXPECT_GT(ready, INTERP_STACK_GUARD) << how;
                        EXPECT_LT(ready, entries / 8) << how;
                        for (long i = 0; i < entries; ++i) {
                            bool is_ready = base[i].cell == &base[i].temp && base[i].temp.name == vm_empty_name;
                            bool untouched = !base[i].cell && !base[i].temp.name;
                            ASSERT_TRUE(i < ready ? is_ready : untouched) << how << ", entry " << i;
                        }
                    } else {
                        interp_stack_reach(base, entries);
                        EXPECT_EQ(interp_stack_ready_entries(base), entries) << how;
                    }
                    args_calls = args_wrong = 0;
                    handovers = 0;
                    if (debugging) run_debugging();
                    else run();
                    EXPECT_TRUE(ended()) << how;
                    EXPECT_EQ(args_wrong, 0) << how;
                    // Nothing was written beyond the ready part, and the
                    // stack top never went past it.
                    const long ready = interp_stack_ready_entries(base);
                    static const VmStackEntry zero{};
                    for (long i = 0; i < entries; ++i) {
                        bool right = i < ready ? base[i].cell && base[i].temp.name
                                               : std::memcmp(&base[i], &zero, sizeof zero) == 0;
                        ASSERT_TRUE(right) << how << ", entry " << i << " of " << ready << " ready";
                    }
                    EXPECT_LT(_cpu.stack_top - base, ready) << how;
                    // The report with the process information after it
                    // (a line per frame), less what differs between two
                    // processes: log line numbers, pid and object name.
                    std::string text = std::regex_replace(err, std::regex(R"(V:\d+:::\(\d+\):)"), "");
                    text = std::regex_replace(text, std::regex("\\b" + std::to_string(proces_header->pid) + "\\b"), "PID");
                    report[lazy] = std::regex_replace(text, std::regex(R"(\bo\d+\b)"), "O");
                    top[lazy] = long(_cpu.stack_top - base);
                    calls[lazy] = args_calls;
                }
                EXPECT_EQ(report[1].rfind("PID: Symbol stack overflow ", 0), 0u) << how << ": " << report[1].substr(0, 500);
                EXPECT_TRUE(report[1] == report[0]) << how << ":\n" << report[1].substr(0, 1500) << "\n---\n"
                                                     << report[0].substr(0, 1500);
                EXPECT_EQ(top[1], top[0]) << how;
                EXPECT_EQ(calls[1], calls[0]) << how;
                EXPECT_GT(calls[1], 0) << how;
            }
    A_STACK = saved;
}

TEST_F(Interp, FunctionTableCall)
{
    ASSERT_TRUE(load(R"(
        object debug
        var a long
        var b long
        function main
            PUSHBYTE 40
            PUSHBYTE 2
            S_JSR 2 add
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
        function add args a b
            TXY_ADD a b
            RET
        end
    )"));
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].l, 42);
}

TEST_F(Interp, NullDataPointerIsReported)
{
    ASSERT_TRUE(load(expr_program("var b string based 10", "b", R"(
        PUSH b
        PUSHS "x"
        MOVE
        PUSHBYTE 1
    )")));
    run();
    EXPECT_TRUE(ended());
    EXPECT_TRUE(seen.empty());
    EXPECT_NE(err.find("Use of NULL pointer on ''"), std::string::npos) << err;
}

TEST_F(Interp, FunctionsCallAndReturn)
{
    ASSERT_TRUE(load(R"(
        object
        var r long
        var a long
        var b long
        var c long
        var t string 8
        var u string 8
        var g string 8
        function main locals r u
            PUSH r
            PUSHBYTE 2
            PUSHBYTE 3
            F_JSR 2 add
            MOVE
            PUSH r
            JSR_P t.rec 1
            PUSH r
            F_JSR_P 1 incr
            PUSH r
            JSR_P t.rec 1
            PUSH r
            F_JSR_P 1 byval
            PUSH r
            JSR_P t.rec 1
            PUSH u
            F_JSR_0 text
            MOVE
            F_JSR_0 text
            JSR_P t.rec 1
            PUSHBYTE 1
            PUSHBYTE 2
            F_JSR_P 2 add
            PUSH u
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
        function add args a b
            TXY_ADD a b
            RET
        end
        function incr args &c
            X_INCR c
            RET
        end
        function byval args c
            X_INCR c
            RET
        end
        function text locals t
            PUSH t
            PUSHS "hi"
            MOVE
            PUSH t
            RET
        end
    )"));
    run();
    ASSERT_EQ(seen.size(), 5u) << err;
    EXPECT_EQ(seen[0].l, 5);
    EXPECT_EQ(seen[1].l, 6);   // by reference: the caller's variable changed
    EXPECT_EQ(seen[2].l, 6);   // by value: kept
    EXPECT_EQ(seen[3].text, "hi");   // the copy in the scratch area
    EXPECT_EQ(seen[4].text.substr(0, 2), "hi");   // the procedure left the stack as it was
    EXPECT_EQ(_cpu.stack_top, _cpu.stack_base);
    EXPECT_EQ(_cpu.frame, _cpu.frame_base);
}

TEST_F(Interp, StringParametersAndResults)
{
    ASSERT_TRUE(load(R"(
        object debug
        var u string 6
        var p string 6
        var t string 6
        function main locals u
            PUSH u
            PUSHS "abc"
            MOVE
            PUSH u
            F_JSR_P 1 change
            PUSH u
            JSR_P t.rec 1
            F_JSR_0 give
            F_JSR_0P retell
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
        function change args &p
            PUSH p
            PUSHS "zz"
            MOVE
            RET
        end
        function give locals t
            PUSH t
            PUSHS "hi"
            MOVE
            PUSH t
            RET
        end
        function retell externs t
            PUSH t
            PUSHS "yo"
            MOVE
            RET
        end
    )"));
    run();
    ASSERT_EQ(seen.size(), 2u) << err;
    EXPECT_EQ(seen[0].text, std::string("zz\0\0\0\0", 6));   // shared storage
    EXPECT_EQ(seen[1].text, "hi");   // a copy, kept after the variable changed
}

TEST_F(Interp, CallStartedByABuiltin)
{
    ASSERT_TRUE(load(R"(
        object debug
        var a long
        function main
            PUSHBYTE 1
            PUSHBYTE 21
            JSR t.call 2
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
        function twice args a
            TXY_ADD a a
            RET
        end
    )"));
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].l, 42);
    EXPECT_EQ(_cpu.stack_top, _cpu.stack_base);
    EXPECT_EQ(_cpu.frame, _cpu.frame_base);
}

TEST_F(Interp, TooFewArgumentsAndRecursion)
{
    ASSERT_TRUE(load(R"(
        object debug
        var a long
        var b long
        function main
            PUSHBYTE 1
            F_JSR_P 1 add
            JSR_0P exit
            RET
        end
        function add args a b
            TXY_ADD a b
            RET
        end
    )"));
    run();
    EXPECT_NE(err.find("Illegal number of args (1) for function add expected 2."),
              std::string::npos)
        << err;

    ASSERT_TRUE(load(R"(
        object debug
        var n long
        function main
            F_JSR_0P self
            JSR_0P exit
            RET
        end
        function self locals n
            B_JSR_0P self
            RET
        end
    )"));
    run();
    EXPECT_NE(err.find("Function 'self'; Recursion not possible refcount=2."), std::string::npos)
        << err;
    EXPECT_TRUE(ended());
}

// Calls of a function whose body returns one operation on two numbers,
// which the fast loop enters, computes and returns in one step once their
// records are made: the end of the address stack met by such a call, too
// few arguments passed at a site among sites that pass enough, and the
// same calls with the flow trace on and in the debugging interpreter. What
// is recorded and reported is what the runs without quickening (every
// instruction by itself) record and report.
TEST_F(Interp, OneStepCallsReportWhatEveryCallReports)
{
    struct Case {
        const char *what, *code, *message;
        int32_t a_stack;
    } cases[] = {
        {"the address stack's end", R"(
        object debug
        var n long
        var a long
        var b long
        function main locals n
            PUSH n
            PUSHBYTE 0
            MOVE
            F_JSR_0P down
            JSR_0P exit
            RET
        end
        function down externs n
            PUSH n
            PUSH n
            PUSHBYTE 1
            F_JSR 2 add
            MOVE
            PUSH n
            JSR_P t.rec 1
            B_JSR_0P down
            RET
        end
        function add args a b
            TXY_ADD a b
            RET
        end
    )", "adres_stack overflow entries > 100", 100},
        {"too few arguments", R"(
        object debug
        var i long
        var r long
        var a long
        var b long
        function main locals i r
            PUSH r
            PUSHBYTE 0
            MOVE
            PUSH i
            PUSHBYTE 0
            MOVE
        loop:
            PUSH r
            PUSH r
            PUSH i
            F_JSR 2 sub
            MOVE
            PUSH r
            JSR_P t.rec 1
            X_INCR i
            PUSH i
            PUSHBYTE 40
            CBLT loop
            PUSH r
            PUSH r
            F_JSR 1 sub
            MOVE
            PUSH r
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
        function sub args a b
            TXY_SUB a b
            RET
        end
    )", "Illegal number of args (1) for function sub expected 2.", 0},
    };
    const int saved_stack = A_STACK, saved_quick = interp_quickening, saved_level = DEBUG_LEVEL;
    for (const Case &c : cases) {
        // How: 0 every instruction by itself, 1 the fast loop, 2 the fast
        // loop with the flow trace on, 3 the debugging interpreter.
        std::vector<std::vector<int32_t>> values(4);
        for (int how = 0; how < 4; ++how) {
            if (c.a_stack) A_STACK = c.a_stack;
            interp_quickening = how == 0 ? 0 : 1;
            if (how == 2) DEBUG_LEVEL |= 0x2000000;
            seen.clear();
            ASSERT_TRUE(load(c.code)) << c.what;
            if (how == 3) run_debugging();
            else run();
            DEBUG_LEVEL = saved_level;
            A_STACK = saved_stack;
            interp_quickening = saved_quick;
            EXPECT_TRUE(ended()) << c.what << ", how " << how;
            EXPECT_NE(err.find(c.message), std::string::npos) << c.what << ", how " << how << ": " << err;
            if (how == 2) {
                // Every call of the function traced, none of them fused.
                size_t calls = 0;
                for (size_t at = err.find("Flow: -->> "); at != std::string::npos;
                     at = err.find("Flow: -->> ", at + 1))
                    ++calls;
                EXPECT_GE(calls, seen.size()) << c.what << ": " << err.substr(0, 2000);
            }
            for (const Seen &s : seen) values[size_t(how)].push_back(s.l);
        }
        EXPECT_GT(values[0].size(), 30u) << c.what;
        for (int how = 1; how < 4; ++how) EXPECT_EQ(values[size_t(how)], values[0]) << c.what << ", how " << how;
    }
}

TEST_F(Interp, BuiltinThatWaitsIsCalledAgain)
{
    ASSERT_TRUE(load(expr_program("", "", "PUSHBYTE 21\n JSR t.wait 1\n JSR_0 t.text\n POP")));
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(wait_calls, 2);
    EXPECT_EQ(seen[0].l, 42);
}

TEST_F(Interp, SliceCounting)
{
    // A slice counter of 1 lets no instruction run before the hand-over; a
    // built-in that ends the slice hands over before the next instruction.
    ASSERT_TRUE(load(expr_program("", "", R"(
        JSR_0P t.hand
        JSR_0P t.yield
        JSR_0P t.hand
        JSR_0P t.hand
        PUSHBYTE 0
    )")));
    _cpu.slice = 1;
    run();
    ASSERT_EQ(seen.size(), 4u) << err;
    EXPECT_EQ(seen[0].l, 1);
    EXPECT_EQ(seen[1].l, 2);
    EXPECT_EQ(seen[2].l, 2);
}

TEST_F(Interp, ConcatenationExtendsTheLastScratchText)
{
    ASSERT_TRUE(load(expr_program("", "", R"(
        PUSHS "ab"
        PUSHS "cd"
        CAT
        JSR_0P t.free
        PUSHS "ef"
        CAT
        JSR_0P t.free
    )")));
    run();
    ASSERT_EQ(seen.size(), 3u) << err;
    EXPECT_EQ(seen[1].l - seen[0].l, 2);   // written over the zero byte, not copied again
    EXPECT_EQ(seen[2].text, "abcdef");
}

TEST_F(Interp, UnknownOpcodeHandsOverAndContinues)
{
    ASSERT_TRUE(load(expr_program("", "", "NOP\n NOP\n PUSHBYTE 9")));
    patch({0x7A, 0xFF});
    _cpu.slice = 1000;
    run();
    ASSERT_EQ(seen.size(), 1u) << err;
    EXPECT_EQ(seen[0].l, 9);
    EXPECT_GE(handovers, 3);   // two skipped bytes, then the end
}

// A direct switch table with L = 10, M = 5, N = 3: the case bodies stand
// before the table, so every target is a backward distance from the byte
// after the opcode. Each body is 9 bytes (PUSHBYTE, JSR_P t.rec 1, JSR_0P exit).
std::string switch_program(int value)
{
    return "object debug\nvar v long\nfunction main locals v\n"
           " PUSH v\n PUSHINT " + std::to_string(value) + "\n MOVE\n BRA start\n"
           " PUSHBYTE 100\n JSR_P t.rec 1\n JSR_0P exit\n"
           " PUSHBYTE 101\n JSR_P t.rec 1\n JSR_0P exit\n"
           " PUSHBYTE 102\n JSR_P t.rec 1\n JSR_0P exit\n"
           " PUSHBYTE 99\n JSR_P t.rec 1\n JSR_0P exit\n"
           "start:\n bytes 78 02 00 07 03 07 0A 07 0A 07 05 00 07 25 1C 13\n"
           " RET\nend\n";
}

TEST_F(Interp, SwitchTableDispatches)
{
    const struct {
        int value, want;
    } cases[] = {{10, 100}, {15, 101}, {20, 102}, {12, 99}, {25, 99}, {5, 99}};
    for (const auto &c : cases) {
        ASSERT_TRUE(load(switch_program(c.value)));
        seen.clear();
        run();
        ASSERT_EQ(seen.size(), 1u) << c.value << err;
        EXPECT_EQ(seen[0].l, c.want) << c.value;
    }
}

// The same frame of cases with a switch table patched in at "start:"
// (19 bytes of NOPs), for key kinds whose keys are found after loading.
std::string keyed_switch_program(const std::string &decls, const std::string &set_value)
{
    std::string nops;
    for (int i = 0; i < 19; ++i) nops += " NOP\n";
    return "object debug\n" + decls + "\nfunction main locals v\n" + set_value + "\n BRA start\n"
           " PUSHBYTE 100\n JSR_P t.rec 1\n JSR_0P exit\n"
           " PUSHBYTE 101\n JSR_P t.rec 1\n JSR_0P exit\n"
           " PUSHBYTE 102\n JSR_P t.rec 1\n JSR_0P exit\n"
           " PUSHBYTE 99\n JSR_P t.rec 1\n JSR_0P exit\n"
           "start:\n" + nops + " RET\nend\n";
}

// Offset of a string constant (its 16-bit length comes first).
unsigned char string_offset(const char *text)
{
    const char *start = _cpu.strings_start;
    size_t n = size_t(_cpu.strings_end - start);
    for (size_t i = 2; i + std::strlen(text) <= n; ++i)
        if (std::memcmp(start + i, text, std::strlen(text)) == 0 &&
            size_t((uint8_t(start[i - 2]) << 8) | uint8_t(start[i - 1])) == std::strlen(text))
            return static_cast<unsigned char>(i - 2);
    ADD_FAILURE() << "no constant " << text;
    return 0;
}

TEST_F(Interp, SwitchOnStringKeys)
{
    const struct {
        const char *value;
        int want;
    } cases[] = {{"abc", 100}, {"abd", 101}, {"b", 102}, {"ab", 99}, {"abcd", 99}, {"", 99}};
    for (const auto &c : cases) {
        std::string set = std::string(" PUSH v\n PUSHS \"") + c.value + "\"\n MOVE";
        ASSERT_TRUE(load(keyed_switch_program(
            "var v string 8\nstring \"abc\"\nstring \"abd\"\nstring \"b\"", set)));
        patch({0x78, 0x02, 0x00, 0x07, 0x03, 0x07, 0x0A, 0x07, 0x00, 0x07, 0x00, 0x04, 0x07,
               string_offset("abc"), 0x25, string_offset("abd"), 0x1C, string_offset("b"), 0x13});
        seen.clear();
        run();
        ASSERT_EQ(seen.size(), 1u) << c.value << err;
        EXPECT_EQ(seen[0].l, c.want) << c.value;
    }
}

TEST_F(Interp, SwitchOnDoubleKeysWithTolerance)
{
    const struct {
        const char *value;
        int want;
    } cases[] = {{"0.500000001", 100}, {"0.500001", 99}, {"1.5", 101}, {"2.5", 102}, {"3", 99}};
    for (const auto &c : cases) {
        std::string set = std::string(" PUSH v\n PUSHFP ") + c.value + "\n MOVE";
        ASSERT_TRUE(load(keyed_switch_program("var v double\ndouble 0.5\ndouble 1.5\ndouble 2.5", set)));
        ASSERT_EQ(_cpu.doubles[0], 0.5);
        patch({0x78, 0x02, 0x00, 0x07, 0x03, 0x07, 0x0A, 0x07, 0x00, 0x07, 0x00, 0x0B, 0x07,
               0x00, 0x25, 0x01, 0x1C, 0x02, 0x13});
        seen.clear();
        run();
        ASSERT_EQ(seen.size(), 1u) << c.value << err;
        EXPECT_EQ(seen[0].l, c.want) << c.value;
    }
}

TEST_F(Interp, AssignmentRule)
{
    ASSERT_TRUE(load(expr_program(
        "var s string 4\nvar a long array 3\nvar b long array 5\nvar i long", "s a b i", R"(
        PUSH s
        PUSHBYTE 7
        MOVE
        PUSH s
        JSR_P t.rec 1
        PUSHBYTE 4
        POFF b
        PUSHBYTE 9
        MOVE
        PUSHBYTE 3
        POFF b
        PUSHBYTE 9
        MOVE
        PUSHBYTE 3
        POFF a
        PUSHBYTE 4
        MOVE
        PUSH b
        PUSH a
        MOVE
        PUSHBYTE 3
        POFF b
        JSR_P t.rec 1
        PUSHBYTE 4
        POFF b
        JSR_P t.rec 1
        PUSH i
    )")));
    run();
    ASSERT_EQ(seen.size(), 4u) << err;
    EXPECT_EQ(seen[0].text, std::string("7\0\0\0", 4));
    EXPECT_EQ(seen[1].l, 4);   // the first three elements copied
    EXPECT_EQ(seen[2].l, 9);   // the rest kept

    ASSERT_TRUE(load(expr_program("var d double array 3", "d", "PUSH d\n PUSHBYTE 1\n MOVE\n PUSHBYTE 1")));
    run();
    EXPECT_TRUE(ended());
    EXPECT_NE(err.find("mv_symbols error : INCOMPATIBLE TYPES:\n(d |DOUBLE|ARRAY, [tempsym] |LONG)"),
              std::string::npos)
        << err;
}

TEST_F(Interp, ReturnFromTheOutermostFunctionEndsTheProcess)
{
    ASSERT_TRUE(load("object\nfunction main\n PUSHBYTE 1\n POP\n RET\nend\n"));
    run();
    EXPECT_TRUE(ended());
    EXPECT_EQ(_cpu.frame, _cpu.frame_base);
}

TEST_F(Interp, ConcatenationList)
{
    ASSERT_TRUE(load(expr_program("var f string fixed 10", "f", R"(
        PUSHS "abc"
        PUSHS "defg"
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        PUSH f
        JSR_P t.rec 1
        PUSHS "abc"
        PUSHS "defg"
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
        NOP
    )")));
    // The later list first: the walk stops at a patched CAT_N.
    patch({0x77, 0x02, 0x01, 0x0D, 0x0D, 0x00, 0x00, 0x00});
    patch({0x77, 0x02, 0x02, 0x00, 0x0D, 0x0D, 0x00});
    run();
    ASSERT_EQ(seen.size(), 2u) << err;
    EXPECT_EQ(seen[0].text, "abcdefg   ");
    EXPECT_EQ(seen[1].size, 8);
    EXPECT_EQ(seen[1].text, std::string("abcdefg\0", 8));
}

TEST(InterpStrings, BinStrcmp)
{
    EXPECT_EQ(bin_Strcmp("ab", "ab", 2, 2), 0);
    EXPECT_LT(bin_Strcmp("ab", "abc", 2, 3), 0);   // b extends a
    EXPECT_GT(bin_Strcmp("abc", "ab", 3, 2), 0);
    EXPECT_EQ(bin_Strcmp("ab", "ab\0x", 2, 4), 0);   // b's byte at 2 is zero
    EXPECT_GT(bin_Strcmp("\xff", "a", 1, 1), 0);      // unsigned bytes
}

// Two processes that hand the processor to each other switch stacks at
// every slice; the limit of each must stay its own as either stack grows,
// goes and is made again where it was. The limit is compared with what the
// stack's ready part gives (seeded walk, the seed in every message).
TEST(InterpStack, TheLimitStaysEachStacksOwnWhenTwoStacksAlternate)
{
    const int saved_size = S_STACK;
    if (S_STACK < 2560) S_STACK = 2560;
    const long entries = long(S_STACK) + INTERP_STACK_GUARD;
    std::vector<VmStackEntry> memory[2] = {std::vector<VmStackEntry>(size_t(entries)),
                                           std::vector<VmStackEntry>(size_t(entries))};
    VmStackEntry *bases[2] = {memory[0].data(), memory[1].data()};
    const CpuState saved = _cpu;
    auto expected = [&](VmStackEntry *base) {
        long ready = interp_stack_ready_entries(base);
        long last = long(S_STACK) - 1;
        if (ready < entries && ready - 1 - INTERP_STACK_GUARD < last) last = ready - 1 - INTERP_STACK_GUARD;
        return base + last;
    };
    for (unsigned seed : {1u, 2u, 3u}) {
        unsigned state = seed;
        auto next = [&state]() { return (state = state * 1103515245u + 12345u) >> 8; };
        for (VmStackEntry *b : bases) interp_stack_new(b, entries);
        for (int step = 0; step < 400; ++step) {
            int k = step % 2;
            VmStackEntry *base = bases[k];
            _cpu.stack_base = base;
            const std::string how = "seed " + std::to_string(seed) + ", step " + std::to_string(step);
            ASSERT_EQ(interp_stack_last(), expected(base)) << how;
            switch (next() % 8) {
            case 0: {   // the stack grows towards a random depth
                long at = long(next() % unsigned(S_STACK));
                interp_stack_reach(base + at, long(next() % 64));
                break;
            }
            case 1:     // the stack goes and another is made where it was
                interp_stack_gone(base);
                std::fill(memory[k].begin(), memory[k].end(), VmStackEntry{});
                interp_stack_new(base, entries);
                break;
            default:
                break;
            }
            ASSERT_EQ(interp_stack_last(), expected(base)) << how << ", after its change";
            _cpu.stack_base = bases[1 - k];
            ASSERT_EQ(interp_stack_last(), expected(bases[1 - k])) << how << ", the other stack";
        }
        for (VmStackEntry *b : bases) interp_stack_gone(b);
    }
    _cpu = saved;
    S_STACK = saved_size;
}

// The slice-start look at the stack takes either kept limit without its
// slow path; whatever is kept, its answer must be the plain one: a slice
// of n ticks is near the end exactly when it could start an instruction
// beyond the stack's last entry (S_STACK - 1). Two stacks alternate while
// they grow, go and are made again, and S_STACK changes (seeded walk, the
// seed in every message).
TEST(InterpStack, TheNearEndLookAgreesWithTheStacksEndWhenTwoStacksAlternate)
{
    const int saved_size = S_STACK;
    const int size = S_STACK < 2560 ? 2560 : S_STACK;
    const long entries = long(size) + INTERP_STACK_GUARD;
    std::vector<VmStackEntry> memory[2] = {std::vector<VmStackEntry>(size_t(entries)),
                                           std::vector<VmStackEntry>(size_t(entries))};
    VmStackEntry *bases[2] = {memory[0].data(), memory[1].data()};
    const CpuState saved = _cpu;
    InterpRegisters r{};
    for (unsigned seed : {7u, 8u, 9u}) {
        unsigned state = seed;
        auto next = [&state]() { return (state = state * 1103515245u + 12345u) >> 8; };
        S_STACK = size;
        for (VmStackEntry *b : bases) interp_stack_new(b, entries);
        for (int step = 0; step < 2000; ++step) {
            int k = step % 2;
            VmStackEntry *base = bases[k];
            _cpu.stack_base = base;
            switch (next() % 16) {
            case 0:   // the stack goes and another is made where it was
                interp_stack_gone(base);
                std::fill(memory[k].begin(), memory[k].end(), VmStackEntry{});
                interp_stack_new(base, entries);
                break;
            case 1:   // the size setting changes (never beyond the memory)
                S_STACK = size - int(next() % 512);
                break;
            default:
                break;
            }
            // Mostly far from the end, now and then near it or beyond.
            long depth = next() % 4 ? long(next() % 256) : long(S_STACK) - 64 + long(next() % 96);
            if (depth > long(S_STACK) - 1) depth = long(S_STACK) - 1;
            r.top = base + depth;
            _cpu.slice = int32_t(1 + next() % 80);
            const bool near = long(S_STACK) - 1 - depth < long(_cpu.slice);
            const std::string how = "seed " + std::to_string(seed) + ", step " + std::to_string(step) +
                                    ", depth " + std::to_string(depth) + ", slice " +
                                    std::to_string(_cpu.slice) + ", S_STACK " + std::to_string(S_STACK);
            ASSERT_EQ(interp_stack_near_end(&r), near) << how;
            ASSERT_EQ(interp_stack_near_end(&r), near) << how << ", again";
        }
        for (VmStackEntry *b : bases) interp_stack_gone(b);
    }
    _cpu = saved;
    S_STACK = saved_size;
}

}  // namespace
