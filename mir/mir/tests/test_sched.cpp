// The scheduler with real processes: objects written by the test assembler,
// created by the process module and run by the interpreter. Two CPU-bound
// processes interleave slice by slice and end in order; a process waiting
// for input is parked on the blocking queue and resumes when input comes;
// a child's end wakes its parent in "wait" with the child's exit value;
// ended processes give back all their memory in the destroy phases; the
// credit rule gives a low priority value more slices.
#include "mir/mir/sched.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>
#include <unistd.h>

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_list.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/value.h"
#include "mir/mir/vms.h"
#include "mir/mir/vmservices.h"
#include "tests/objasm/objasm.h"
#include "tests/support/vse_root.h"

// The loader finds no object directory in a private IPC namespace.
static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {

// (process id, value) of every t.rec call, in the order they ran.
std::vector<std::pair<int, int>> recs;
// What t.wait saw: the ended child and its exit value.
int waited_child = -1;
std::string waited_value;
bool input_arrived = false;
// The scheduler's debug lines.
std::string trace;
void keep_trace(const char *text) { (trace += text) += "\n"; }

void charge_and_end_slice()
{
    if (_cpu.slice > 0) proces_header->used_ticks -= _cpu.slice;
    _cpu.slice = 0;
    _cpu.interrupted = _cpu.builtin;
}

int t_rec(int argc)
{
    recs.emplace_back(proces_header->pid, argc >= 1 ? get_lval(vm_arg(1)) : 0);
    return 5;
}

// t.input: waits for display input the way the input built-ins do: asks to
// be called again and leaves the parking to the scheduler.
int t_input(int)
{
    if (input_arrived) {
        _cpu.status &= ~(DS_RETRY | RE_ENTRY);
        return 5;
    }
    _cpu.status |= CPU_ENTRY | RE_ENTRY | DS_RETRY;
    charge_and_end_slice();
    return 5;
}

// t.spawn(path$): starts a running child; its process id.
int t_spawn(int)
{
    char path[512];
    _get_sval(vm_arg(1), path, sizeof path, 2);
    ProcessHeader *child = exec_process(path, 1);
    vm_result_long(child ? child->pid : -1);
    return 1;
}

// t.wait: sleeps until a child has ended; the child's id.
int t_wait(int)
{
    ProcessHeader *p = proces_header;
    if (p->pending_signals & SIG_CHILD_END) {
        p->pending_signals &= ~SIG_CHILD_END;
        _cpu.status &= ~(CPU_WAIT_CHILD | RE_ENTRY);
        waited_child = p->exited_child;
        waited_value = p->exit_value ? p->exit_value : "";
        vm_result_long(p->exited_child);
        return 1;
    }
    _cpu.status |= CPU_ENTRY | RE_ENTRY | CPU_WAIT_CHILD;
    make_sleeping(p);
    charge_and_end_slice();
    vm_result_long(0);
    return 1;
}

}  // namespace

BuiltinFunction ext_fun_tbl[] = {
    {"t.rec", t_rec, nullptr, BI_NONE, "*"},
    {"t.input", t_input, nullptr, BI_NONE, ""},
    {"t.spawn", t_spawn, nullptr, BI_LONG, "s"},
    {"t.wait", t_wait, nullptr, BI_LONG, ""},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

// A CPU-bound process: records 0 .. rounds-1, spinning about 400
// instructions between two records.
std::string worker(int rounds)
{
    return R"(
        object
        global exit
        var i long
        var j long
        function main locals i j
            PUSH i
            PUSHBYTE 0
            MOVE
        loop:
            PUSH i
            JSR_P t.rec 1
            PUSH j
            PUSHBYTE 0
            MOVE
        spin:
            X_INCR j
            PUSH j
            PUSHINT 100
            CBLE spin
            X_INCR i
            PUSH i
            PUSHINT )" + std::to_string(rounds - 1) + R"(
            CBLE loop
            JSR_0P exit
            RET
        end
    )";
}

class Sched : public ::testing::Test {
protected:
    static vse_test::VseRoot *root;

    static void SetUpTestSuite()
    {
        root = new vse_test::VseRoot;
        set_vse(root->root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();
        timers_create();
        init_process(1);
        init_schedule();
    }
    static void TearDownTestSuite()
    {
        clean_proces_tbl();
        delete root;
        root = nullptr;
    }
    void SetUp() override
    {
        recs.clear();
        waited_child = -1;
        waited_value.clear();
        input_arrived = false;
    }
    void TearDown() override
    {
        EXPECT_EQ(proces_header, INIT_PROCES);
        clean_proces_tbl();
    }
    static std::string write(const std::string &name, const std::string &text)
    {
        std::string path = root->path("obj/" + name);
        root->write("obj/" + name, "");
        std::string error;
        EXPECT_EQ(objasm_write_file(text, path, &error), 0) << error;
        return path;
    }
    static ProcessHeader *start(const std::string &path, int slice = 100)
    {
        ProcessHeader *p = exec_process(path.c_str(), 1);
        if (p) p->slice_length = slice;
        return p;
    }
    // Runs the interpreter until no process is left.
    static void run()
    {
        ASSERT_EQ(proces_header, INIT_PROCES);
        _cpu.slice = 0;   // the initial process hands over at once
        vorn_cpu();
    }
    // Runs the interpreter from the current process until none is left.
    static void run_from_current() { vorn_cpu(); }
    static bool queues_empty()
    {
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q && q->first) return false;
        return true;
    }
};
vse_test::VseRoot *Sched::root = nullptr;

TEST_F(Sched, TwoProcessesInterleaveBySlicesAndEndInOrder)
{
    const std::string path = write("owork", worker(6));
    // A first run warms the loader's and the display link's own tables.
    ASSERT_NE(start(path), nullptr);
    run();
    recs.clear();
    const long heap = malloc_totals(0);

    ProcessHeader *a = start(path), *b = start(path);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    const int pa = a->pid, pb = b->pid, ida = a->memory_id, idb = b->memory_id;
    run();

    // Each ran all its rounds in order.
    std::vector<int> va, vb;
    int switches = 0;
    for (size_t k = 0; k < recs.size(); ++k) {
        (recs[k].first == pa ? va : vb).push_back(recs[k].second);
        if (k && recs[k].first != recs[k - 1].first) ++switches;
    }
    EXPECT_EQ(va, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(vb, (std::vector<int>{0, 1, 2, 3, 4, 5}));
    // Slices of 100 ticks against 400 instructions per round: the two
    // take turns all the way, and the first started ends first.
    EXPECT_GE(switches, 10);
    ASSERT_FALSE(recs.empty());
    EXPECT_EQ(recs.back().first, pb);

    // Both are gone with all their memory.
    EXPECT_EQ(get_process(pa), nullptr);
    EXPECT_EQ(get_process(pb), nullptr);
    EXPECT_EQ(malloc_totals(ida), -1);
    EXPECT_EQ(malloc_totals(idb), -1);
    EXPECT_LE(malloc_totals(0), heap);   // nothing left behind in the general heap
    EXPECT_TRUE(queues_empty());
}

// The display link's part when input arrives: the reply is there, the
// process's group is woken.
void input_comes(Timer *timer)
{
    input_arrived = true;
    if (ProcessHeader *p = get_process(timer->owner)) {
        p->cpu.status &= ~DS_RETRY;
        activate_blocking_process(p->pid);
    }
}

TEST_F(Sched, AProcessWaitingForInputIsParkedUntilInputComes)
{
    const std::string reader = write("oreader", R"(
        object
        function main
            PUSHBYTE 0
            JSR_P t.rec 1
            JSR_0P t.input
            PUSHBYTE 1
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
    )");
    const std::string busy = write("obusy", worker(40));
    ProcessHeader *r = start(reader);
    ProcessHeader *w = start(busy);
    ASSERT_NE(r, nullptr);
    ASSERT_NE(w, nullptr);
    const int pr = r->pid, pw = w->pid;
    const auto t0 = std::chrono::steady_clock::now();
    ASSERT_GT(timers_add_timer(pr, 30, TIMER_ALARM, input_comes), 0);
    run();
    const auto waited = std::chrono::steady_clock::now() - t0;

    // The reader recorded 0, then waited without holding the CPU while the
    // worker ran; it resumed after the input and ended.
    std::vector<int> reader_values;
    size_t first = recs.size(), second = recs.size();
    for (size_t k = 0; k < recs.size(); ++k)
        if (recs[k].first == pr) {
            reader_values.push_back(recs[k].second);
            (reader_values.size() == 1 ? first : second) = k;
        }
    ASSERT_EQ(reader_values, (std::vector<int>{0, 1}));
    EXPECT_GT(second - first, 1u);   // the worker ran in between
    int worker_records = 0;
    for (auto &rec : recs) worker_records += rec.first == pw;
    EXPECT_EQ(worker_records, 40);
    EXPECT_TRUE(input_arrived);
    EXPECT_GE(waited, std::chrono::milliseconds(25));   // the timer clock counts whole ms
    EXPECT_TRUE(queues_empty());
}

TEST_F(Sched, AnEndingChildWakesItsParentWithItsExitValue)
{
    const std::string child = write("ochild", R"(
        object
        function main
            PUSHBYTE 7
            JSR_P t.rec 1
            PUSHS "done 42"
            JSR_P exit 1
            RET
        end
    )");
    const std::string parent = write("oparent", R"(
        object
        var c long
        function main locals c
            PUSH c
            PUSHS ")" + child + R"("
            JSR t.spawn 1
            MOVE
            PUSH c
            JSR_P t.rec 1
            JSR t.wait 0
            JSR_P t.rec 1
            JSR_0P exit
            RET
        end
    )");
    ProcessHeader *p = start(parent);
    ASSERT_NE(p, nullptr);
    const int pp = p->pid;
    // With scheduler debugging on, the same run is traced to the log.
    const int32_t saved_debug = DEBUG_LEVEL;
    DEBUG_LEVEL |= SCHED_DEBUG_BIT;
    trace.clear();
    log_set_log_hook(keep_trace);
    run();
    log_set_log_hook(nullptr);
    DEBUG_LEVEL = saved_debug;

    // parent: the child's id; child: 7; parent after wait: the child's id.
    ASSERT_EQ(recs.size(), 3u);
    const int cid = recs[0].second;
    EXPECT_EQ(recs[0].first, pp);
    EXPECT_GT(cid, pp);
    EXPECT_EQ(recs[1], std::make_pair(cid, 7));
    EXPECT_EQ(recs[2], std::make_pair(pp, cid));
    EXPECT_EQ(waited_child, cid);
    EXPECT_EQ(waited_value, "done 42");
    for (const std::string &want :
         {std::string("SCHEDULE DEBUG in schedule(): start - proces_header = 0\n"),
          "SCHEDULE DEBUG in make_running(): process " + std::to_string(cid) + " running\n",
          "SCHEDULE DEBUG in make_sleeping(): process " + std::to_string(pp) + " sleeping\n",
          "SCHEDULE DEBUG in make_terminating(): process " + std::to_string(cid) + " terminating\n",
          "SCHEDULE DEBUG in update_process_state(): process " + std::to_string(cid) +
              " awakens parent " + std::to_string(pp) + "\n"})
        EXPECT_NE(trace.find(want), std::string::npos) << want;
    EXPECT_EQ(get_process(pp), nullptr);
    EXPECT_EQ(get_process(cid), nullptr);
    EXPECT_TRUE(queues_empty());
}

// The credit rule without running code: every schedule() is one slice.
TEST_F(Sched, CreditsGiveTheLowerPriorityMoreSlices)
{
    const std::string path = write("oidle", worker(1));
    struct Case {
        int16_t first, second;   // priorities, in queue order
        int want_first, want_second;   // slices out of 40
    };
    const Case cases[] = {
        {0, 0, 20, 20},
        {-20, 20, 30, 10},   // ahead of the other: three slices to one
        {20, -20, 13, 27},   // behind it: two to one
    };
    for (const Case &c : cases) {
        ProcessHeader *a = start(path), *b = start(path);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        a->priority = c.first;
        a->credit = int16_t(20 - c.first);
        b->priority = c.second;
        b->credit = int16_t(20 - c.second);
        int na = 0, nb = 0;
        for (int k = 0; k < 40; ++k) {
            ASSERT_EQ(schedule(), 0);
            na += proces_header == a;
            nb += proces_header == b;
            EXPECT_EQ(_cpu.slice, 100);
        }
        EXPECT_NEAR(na, c.want_first, 1) << c.first << " " << c.second;
        EXPECT_NEAR(nb, c.want_second, 1) << c.first << " " << c.second;
        // Back to the initial process; both end at the next clean-up.
        proces_header->cpu = _cpu;
        proces_header = INIT_PROCES;
        _cpu = INIT_PROCES->cpu;
        const int pa = a->pid, pb = b->pid;
        terminate_process(a);
        terminate_process(b);
        clean_terminating_queue_fase_2();
        EXPECT_EQ(get_process(pa), nullptr);
        EXPECT_EQ(get_process(pb), nullptr);
        EXPECT_TRUE(queues_empty());
    }
}

TEST_F(Sched, ImpossibleTransitionsLeaveTheProcessAlone)
{
    const std::string path = write("oidle2", worker(1));
    ProcessHeader *p = start(path);
    ASSERT_NE(p, nullptr);
    make_blocking(p);
    EXPECT_EQ(p->state, PROC_BLOCK);
    EXPECT_EQ(blocking_queue->first, p);
    make_sleeping(p);
    EXPECT_EQ(p->state, PROC_SLEEP);
    EXPECT_EQ(blocking_queue->first, nullptr);
    make_terminating(p);
    make_running(p);   // refused: reported, unchanged
    make_sleeping(p);
    EXPECT_EQ(p->state, PROC_TERM);
    EXPECT_EQ(terminating_queue->first, p);
    EXPECT_EQ(terminating_queue->count, 1);
    make_running(INIT_PROCES);
    EXPECT_EQ(INIT_PROCES->state, PROC_INIT);
    process_destroy_fase_2(INIT_PROCES);   // refused
    EXPECT_NE(INIT_PROCES->session_code[0], '\0');
    process_destroy_fase_1(p);
    EXPECT_EQ(p->destroy_phase, PROC_RELEASED);
    EXPECT_STREQ(p->session_code, "<defunct>");
    const int id = p->memory_id;
    process_destroy_fase_2(p);
    EXPECT_EQ(malloc_totals(id), -1);
    EXPECT_TRUE(queues_empty());
}


// The transitions move a process between the queues from any place in
// them: each queue, walked forward and back, holds what a plain list of
// the same moves holds, in the same order, with its count, and its last
// inserted record is the one appended last. Random moves, fixed seed.
TEST_F(Sched, TheQueuesKeepTheirOrderWhateverPlaceAProcessLeavesFrom)
{
    const std::string path = write("oqueue", worker(1));
    std::vector<ProcessHeader *> procs;
    for (int k = 0; k < 7; ++k) {
        ProcessHeader *p = start(path);
        ASSERT_NE(p, nullptr);
        procs.push_back(p);
    }
    // The reference: the queue of each state as a list, moves at the tail.
    std::vector<ProcessHeader *> model[4];
    for (ProcessHeader *p : procs) model[PROC_RUN].push_back(p);
    DsLinkedList *queues[4] = {nullptr, running_queue, blocking_queue, sleeping_queue};
    const unsigned seed = 20261229;
    std::mt19937 rng(seed);
    for (int step = 0; step < 400; ++step) {
        ProcessHeader *p = procs[rng() % procs.size()];
        const int to = 1 + int(rng() % 3);
        auto &from = model[p->state];
        const bool moves = p->state != to;
        if (moves) {
            from.erase(std::find(from.begin(), from.end(), p));
            model[to].push_back(p);
        }
        if (to == PROC_RUN) make_running(p);
        if (to == PROC_BLOCK) make_blocking(p);
        if (to == PROC_SLEEP) make_sleeping(p);
        for (int q = 1; q <= 3; ++q) {
            std::vector<ProcessHeader *> forward, back;
            for (auto *e = static_cast<ProcessHeader *>(queues[q]->first); e; e = e->queue_next) forward.push_back(e);
            for (auto *e = static_cast<ProcessHeader *>(queues[q]->last); e; e = e->queue_prev) back.insert(back.begin(), e);
            ASSERT_EQ(forward, model[q]) << "seed " << seed << " step " << step << " queue " << q;
            ASSERT_EQ(back, model[q]) << "seed " << seed << " step " << step << " queue " << q;
            ASSERT_EQ(queues[q]->count, int(model[q].size())) << "seed " << seed << " step " << step;
            for (ProcessHeader *e : model[q]) ASSERT_EQ(int(e->state), q);
        }
        if (!moves) continue;
        EXPECT_EQ(queues[to]->last, p);
        EXPECT_EQ(queues[to]->current, p);
    }
    // The list service finds each where the scheduler put it.
    for (ProcessHeader *p : procs) {
        EXPECT_EQ(_DsRemoveListElement(queues[p->state], p), 0);
        _DsAppendListElement(queues[p->state], p);
    }
    for (ProcessHeader *p : procs) terminate_process(p);
    clean_terminating_queue_fase_2();
    EXPECT_TRUE(queues_empty());
}

// Makes p current as the scheduler would; returns the one before.
ProcessHeader *enter(ProcessHeader *p)
{
    ProcessHeader *was = proces_header;
    proces_header->cpu = _cpu;
    proces_header = p;
    _cpu = p->cpu;
    return was;
}

TEST_F(Sched, AChildEndStaysAZombieUntilTheParentCollectedTheEarlierOne)
{
    const std::string path = write("ofamily", worker(1));
    ProcessHeader *parent = start(path);
    ASSERT_NE(parent, nullptr);
    ProcessHeader *was = enter(parent);
    ProcessHeader *c1 = start(path), *c2 = start(path);
    enter(was);
    ASSERT_NE(c1, nullptr);
    ASSERT_NE(c2, nullptr);
    const int id1 = c1->pid, id2 = c2->pid;
    EXPECT_EQ(parent->children, 2);
    parent->accepted_signals |= SIG_CHILD_END;   // it catches child ends
    make_sleeping(parent);

    terminate_process(c1);
    EXPECT_EQ(c1->destroy_phase, PROC_TOLD);
    EXPECT_EQ(parent->exited_child, id1);
    EXPECT_TRUE(parent->pending_signals & SIG_CHILD_END);
    EXPECT_EQ(parent->state, PROC_RUN);   // woken
    EXPECT_EQ(parent->children, 1);

    terminate_process(c2);
    EXPECT_EQ(c2->destroy_phase, PROC_ZOMBIE);
    clean_terminating_queue_fase_2();
    EXPECT_EQ(get_process(id1), nullptr);
    ASSERT_EQ(get_process(id2), c2);   // kept until the parent collected
    EXPECT_EQ(parent->exited_child, id1);

    parent->pending_signals &= ~SIG_CHILD_END;   // "wait" took the first end
    clean_terminating_queue_fase_2();
    EXPECT_EQ(get_process(id2), nullptr);
    EXPECT_EQ(parent->exited_child, id2);
    EXPECT_EQ(parent->children, 0);
}

TEST_F(Sched, AKilledTimedProcessEndsThroughItsExitCode)
{
    const std::string path = write("otimed", worker(1));
    ProcessHeader *p = start(path);
    ASSERT_NE(p, nullptr);
    make_sleeping(p);
    p->cpu.status |= CPU_TIMING | RE_ENTRY;
    terminate_process_group_id(p->pgrp, 0);
    // Not ended at once: running again, redirected to the exit sequence.
    EXPECT_EQ(p->state, PROC_RUN);
    EXPECT_EQ(p->end_through_profiler, 1);
    EXPECT_FALSE(p->cpu.status & RE_ENTRY);
    ASSERT_NE(p->cpu.pc, nullptr);
    EXPECT_EQ(p->cpu.pc[0], 0x74);   // JSR_0P_B global 0: "exit"
    EXPECT_EQ(p->cpu.pc[1], 0x00);
    EXPECT_EQ(p->cpu.pc[2], 0x00);
    ASSERT_EQ(schedule(), 0);
    EXPECT_EQ(proces_header, p);
    EXPECT_EQ(_cpu.pc, p->cpu.pc);
    // Running that code ends it for good.
    p->cpu.status &= ~CPU_TIMING;
    _cpu.status &= ~CPU_TIMING;
    p->end_through_profiler = 0;
    const int pid = p->pid;
    run_from_current();
    EXPECT_TRUE(recs.empty());   // it ran no other code
    EXPECT_EQ(get_process(pid), nullptr);
    EXPECT_TRUE(queues_empty());
}

TEST_F(Sched, BonusTicksBoostOnlyWhenEnabled)
{
    const std::string path = write("oboost", worker(1));
    ProcessHeader *p = start(path);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->bonus_ticks, 0);   // bonus_enable is 0
    ASSERT_EQ(schedule(), 0);
    ASSERT_EQ(proces_header, p);
    add_bonus_ticks();
    EXPECT_FALSE(_cpu.status & CPU_BOOST);
    EXPECT_EQ(_cpu.slice, 100);

    p->bonus_ticks = 5000;
    const int used = p->used_ticks;
    _cpu.slice = 40;   // 60 of 100 ticks used
    add_bonus_ticks();
    EXPECT_TRUE(_cpu.status & CPU_BOOST);
    EXPECT_EQ(_cpu.slice, 5000);
    EXPECT_EQ(p->used_ticks, used - 40 + 5000);
    _cpu.slice = 0;
    ASSERT_EQ(schedule(), 0);   // every slice of a boosted process is a bonus slice
    EXPECT_EQ(_cpu.slice, 5000);
    del_bonus_ticks();
    EXPECT_FALSE(_cpu.status & CPU_BOOST);
    EXPECT_EQ(_cpu.slice, 0);
    ASSERT_EQ(schedule(), 0);
    EXPECT_EQ(_cpu.slice, 100);
    enter(INIT_PROCES);
}

TEST_F(Sched, AnEndedProcessWithTimeAccountingWritesItsLine)
{
    const std::string path = write("oacct", worker(1));
    ProcessHeader *p = start(path);
    ASSERT_NE(p, nullptr);
    static struct tm start_time = {};
    start_time.tm_mday = 3;
    start_time.tm_mon = 1;     // February
    start_time.tm_year = 126;  // 2026
    start_time.tm_hour = 9;
    start_time.tm_min = 5;
    p->used_time = &start_time;
    p->company = 7;
    std::snprintf(p->session_code, sizeof p->session_code, "%s", "tdsls4101m000");
    terminate_process(p);
    p->used_time = nullptr;
    clean_terminating_queue_fase_2();
    const std::string line = root->read("lib/TIME.HIS");
    char user[16];
    std::snprintf(user, sizeof user, "%-8.8s", user_info.user_name);
    const std::string head = std::string("007|") + user + "|tdsls4101m000|03|02|26|09|05|";
    EXPECT_EQ(line.substr(0, head.size()), head) << line;
    EXPECT_EQ(line.size(), head.size() + 15) << line;   // the end: 5 fields of 2 and '|'s, '\n'
    struct stat st;
    ASSERT_EQ(stat(root->path("lib/TIME.HIS").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0666u);
}
// send.bucket from the current process, as the interpreter calls it: the
// receiver's id, or -1 when there is none.
int send_text(int pid, const char *text)
{
    VmStackEntry args[2] = {};
    VmValueCell to{}, str{};
    to.flags = SYM_LONG;
    to.value.l = pid;
    std::string data = text;
    str.flags = SYM_STRING;
    str.value.p.data = str.value.p.base = data.data();
    str.size = int32_t(data.size());
    args[0].cell = &to;
    args[1].cell = &str;
    VmStackEntry *was = _cpu.stack_top;
    _cpu.stack_top = args;
    send_bucket(2);
    int result = get_lval(args[0].cell);
    _cpu.stack_top = was;
    return result;
}

// A text wakes only a receiver that sleeps for a bucket, appended at the
// running queue's tail: one blocked for display input stays blocked, one
// asleep for another reason sleeps on, a running one runs on where it
// stands; each of them finds the text queued. An ended process gets none.
TEST_F(Sched, ATextWakesOnlyAReceiverThatSleepsForIt)
{
    const std::string path = write("opost", worker(1));
    ProcessHeader *sender = start(path), *blocked = start(path), *waiting = start(path),
                  *asleep = start(path), *running = start(path), *ended = start(path);
    for (ProcessHeader *p : {sender, blocked, waiting, asleep, running, ended}) ASSERT_NE(p, nullptr);
    blocked->cpu.status |= DS_RETRY;
    make_blocking(blocked);
    waiting->cpu.status |= CPU_WAIT_BUCKET | CPU_ENTRY;
    make_sleeping(waiting);
    asleep->cpu.status |= CPU_WAIT_CHILD;
    make_sleeping(asleep);
    const int gone = ended->pid;
    terminate_process(ended);
    clean_terminating_queue_fase_2();
    ASSERT_EQ(get_process(gone), nullptr);

    ProcessHeader *was = enter(sender);
    EXPECT_EQ(send_text(blocked->pid, "b"), blocked->pid);
    EXPECT_EQ(send_text(asleep->pid, "s"), asleep->pid);
    EXPECT_EQ(send_text(running->pid, "r"), running->pid);
    EXPECT_EQ(send_text(waiting->pid, "w"), waiting->pid);
    EXPECT_EQ(send_text(gone, "x"), -1);
    EXPECT_EQ(send_text(4711, "x"), -1);
    sender->cpu = _cpu;
    proces_header = was;
    _cpu = was->cpu;

    EXPECT_EQ(blocked->state, PROC_BLOCK);
    EXPECT_EQ(asleep->state, PROC_SLEEP);
    EXPECT_EQ(running->state, PROC_RUN);
    EXPECT_EQ(waiting->state, PROC_RUN);
    EXPECT_EQ(running_queue->last, waiting);
    std::vector<ProcessHeader *> order;
    for (auto *e = static_cast<ProcessHeader *>(running_queue->first); e; e = e->queue_next) order.push_back(e);
    EXPECT_EQ(order, (std::vector<ProcessHeader *>{sender, running, waiting}));
    for (auto [p, text] : {std::pair{blocked, "b"}, {asleep, "s"}, {running, "r"}, {waiting, "w"}}) {
        ASSERT_NE(p->bucket_first, nullptr);
        EXPECT_EQ(std::string(p->bucket_first->data, size_t(p->bucket_first->length)), text);
        EXPECT_EQ(p->bucket_first->type, sender->pid);
        EXPECT_EQ(p->bucket_first, p->bucket_last);
    }
    for (ProcessHeader *p : {sender, blocked, waiting, asleep, running}) terminate_process(p);
    clean_terminating_queue_fase_2();
    EXPECT_TRUE(queues_empty());
}
}  // namespace
