// The profiler on assembled 4GL programs run by the interpreter: switching
// on by the object flag or profile_all, counts, arcs per call site, the
// descendant time of a caller, recursion-depth records, closing while calls
// are open, the level-4 trace lines; and the time arithmetic and display
// names on their own.
#include "mir/mir/profiler.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <stdlib.h>

#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/timer.h"
#include "lib/qp/qp.h"
#include "lib/mb/zss_locale.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/value.h"
#include "mir/mir/vmres.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

// Runs assembled programs under the interpreter, with and without profiling, and compares the
// profile with the calls the program text makes. The fixture assembles the text and starts it
// beside a looping sentinel process. The program calls t.check, which closes its profile and
// copies the figures into the global seen. Once that has happened, t.leave in the sentinel lets
// the run end and the test reads seen. The remaining tests call the profiler functions directly on
// hand-built records. The initializer here runs before main: the comma operator makes setenv take
// effect before unshare asks for a separate IPC namespace.
static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {

// What t.check saw in the closed context of the process that called it.
struct Seen {
    bool profiled = false;
    // -1 means that no record of that name was found, which keeps it apart from a recorded count
    // of 0.
    int f = -1, g = -1, h = -1, main = -1;
    int arcs_f_g = 0, arc_f_h_count = 0, arcs_f_h = 0;
    bool desc_matches = false;
    int r_max_depth = -1;
    bool depth1 = false, depth2 = false;
    std::string depth2_name;
} seen;
// Tells the sentinel's t.leave that t.check has run. It must be false before a run starts, or the
// sentinel may leave before the program was checked.
bool checked = false;

// Looks at the depth 0 record, so the deeper levels of a recursive function are not included.
int count_of(ProfContext *ctx, const char *name)
{
    ProfRecord *r = prof_find_record(ctx, name, 0);
    return r ? r->count : -1;
}

int t_check(int)
{
    // Set before the early return below, so a run without a profile also ends and its test can
    // tell that t.check was reached.
    checked = true;
    ProcessHeader *p = proces_header;
    seen.profiled = (_cpu.status & CPU_TIMING) && p->profiling;
    if (!p->profiling) return 5;
    // Fetched before prof_close because all the reading below goes through this pointer after the
    // close.
    auto *ctx = static_cast<ProfContext *>(p->profiling);
    // The close has to come first: main is still running here, and its open call is to be in the
    // counts that are read next.
    prof_close(p);
    seen.f = count_of(ctx, "f");
    seen.g = count_of(ctx, "g");
    seen.h = count_of(ctx, "h");
    seen.main = count_of(ctx, "main");
    ProfRecord *f = prof_find_record(ctx, "f", 0), *g = prof_find_record(ctx, "g", 0), *h = prof_find_record(ctx, "h", 0);
    // Arcs are numbered from 1 and prof_arc_free is itself a valid index, hence the inclusive
    // bound.
    for (int i = 1; i <= ctx->prof_arc_free; i++) {
        const ProfArc &a = ctx->arcs[i];
        // Asking for count 1 tells two call sites from one merged arc: a single arc with count 2
        // would leave arcs_f_g at 0.
        if (a.parent == f && a.self == g && a.count == 1) seen.arcs_f_g++;
        if (a.parent == f && a.self == h) {
            seen.arcs_f_h++;
            seen.arc_f_h_count = a.count;
        }
    }
    // f's descendant time must equal self plus descendant time of g and h together. This holds
    // because in kCalls nobody but f calls g or h. If a record is missing, desc_matches stays
    // false.
    if (f && g && h) {
        ProfTimes callees{};
        sum_prof_time(&callees, &g->tot_self, nullptr);
        sum_prof_time(&callees, &g->tot_desc, nullptr);
        sum_prof_time(&callees, &h->tot_self, nullptr);
        sum_prof_time(&callees, &h->tot_desc, nullptr);
        seen.desc_matches = callees.rtime.sec == f->tot_desc.rtime.sec && callees.rtime.nsec == f->tot_desc.rtime.nsec &&
                            callees.utime.nsec == f->tot_desc.utime.nsec;
    }
    if (ProfRecord *r = prof_find_record(ctx, "r", 0)) {
        seen.r_max_depth = r->max_depth;
        seen.depth1 = prof_find_record(ctx, "r", 1) != nullptr;
        ProfRecord *d2 = prof_find_record(ctx, "r", 2);
        seen.depth2 = d2 != nullptr;
        if (d2) seen.depth2_name = generate_fun_obj_name(d2, 1, 1);
    }
    return 5;
}

// t.deeper: 1 for the first two calls, then 0.
int depth_calls = 0;
int t_deeper(int)
{
    // Calls 1 and 2 give 1 and call 3 gives 0, so r calls itself twice and is open at depths 0, 1
    // and 2.
    vm_result_long(++depth_calls < 3 ? 1 : 0);
    return 1;
}

int t_leave(int)
{
    // Until t.check has run the flag is left alone, so the sentinel just ends its slice and comes
    // round again.
    if (checked) _cpu.status |= CPU_SWITCH;
    interp_end_slice();
    return 5;
}

}  // namespace

// The names are the ones the assembled programs call with JSR. The table ends at the null name,
// and it stands outside the unnamed namespaces so that it has external linkage.
BuiltinFunction ext_fun_tbl[] = {
    {"t.check", t_check, nullptr, BI_NONE, ""},
    {"t.leave", t_leave, nullptr, BI_NONE, ""},
    {"t.deeper", t_deeper, nullptr, BI_LONG, ""},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {

// main calls f, which calls g from two sites and h three times from one;
// then r recurses three levels deep; t.check looks at the result.
const char kCalls[] = R"(
    object debug
    var i long
    var n long
    function main
        F_JSR_0P f
        F_JSR_0P r
        JSR_0P t.check
        JSR_0P exit
        RET
    end
    function f locals i
        F_JSR_0P g
        F_JSR_0P g
        PUSH i
        PUSHBYTE 0
        MOVE
    loop:
        F_JSR_0P h
        X_INCR i
        PUSH i
        PUSHBYTE 2
        CBLE loop
        RET
    end
    function g
        RET
    end
    function h
        RET
    end
    function r
        JSR_0 t.deeper
        PUSHBYTE 0
        CBLE done
        B_JSR_0P r
    done:
        RET
    end
)";

// Three calls open when profiling closes.
const char kOpen[] = R"(
    object debug
    function main
        F_JSR_0P f
        JSR_0P exit
        RET
    end
    function f
        F_JSR_0P g
        RET
    end
    function g
        JSR_0P t.check
        RET
    end
)";

// Gives each test its own root directory, process table and scheduler state. Tests call object()
// to assemble a program and run() to execute it.
class Profiler : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    void SetUp() override
    {
        set_vse(root.root().c_str());
        init_object_flags();
        is_iso88591 = 1;
        locale.internal_factor = 1;
        init_dll__hash_tables();
        timers_create();
        init_process(1);
        init_schedule();
        seen = Seen{};
        checked = false;
        depth_calls = 0;
    }
    void TearDown() override
    {
        // The initial process is made current again before the table is cleaned, so neither
        // proces_header nor _cpu still belongs to a process of the test.
        proces_header = INIT_PROCES;
        _cpu = INIT_PROCES->cpu;
        clean_proces_tbl();
    }
    std::string object(const std::string &name, const std::string &text)
    {
        root.write("src/" + name, text);
        root.write("obj/" + name, "");
        auto r = vse_test::run_program("objasm", {root.path("src/" + name), root.path("obj/" + name)});
        // EXPECT and not ASSERT, since gtest's fatal checks need a function returning void. A
        // failed assembly is reported, but the path is returned all the same.
        EXPECT_EQ(r.status, 0) << r.err;
        return root.path("obj/" + name);
    }
    void run(const std::string &path)
    {
        // The sentinel never ends by itself. It outlives the tested program, which calls exit, and
        // is there to end the run through t.leave.
        std::string sentinel = object("osentinel", "object\nfunction main\n loop:\n JSR_0P t.leave\n B_BRA loop\n RET\nend\n");
        ASSERT_NE(exec_process(path.c_str(), 1), nullptr);
        ASSERT_NE(exec_process(sentinel.c_str(), 1), nullptr);
        _cpu.slice = 0;
        vorn_cpu();
    }
};

TEST_F(Profiler, CountsArcsDescendantTimeAndRecursionWithProfileAll)
{
    profile_all = 1;
    tracelevel = 4;
    testing::internal::CaptureStderr();
    run(object("ocalls", kCalls));
    std::string trace = testing::internal::GetCapturedStderr();
    // Both globals are put back before the first ASSERT, which would otherwise return and leave
    // them set for the next test.
    tracelevel = 0;
    profile_all = 0;
    ASSERT_TRUE(checked);
    EXPECT_TRUE(seen.profiled);
    EXPECT_EQ(seen.f, 1);
    EXPECT_EQ(seen.g, 2);
    // i starts at 0 and is raised after each call; the loop repeats while i is at most 2, so h
    // runs for i = 0, 1 and 2.
    EXPECT_EQ(seen.h, 3);
    EXPECT_EQ(seen.main, 1);   // still open at the close: counted once
    EXPECT_EQ(seen.arcs_f_g, 2);   // two sites, two arcs
    EXPECT_EQ(seen.arcs_f_h, 1);   // one site in a loop, one arc
    EXPECT_EQ(seen.arc_f_h_count, 3);
    EXPECT_TRUE(seen.desc_matches);
    EXPECT_EQ(seen.r_max_depth, 2);
    EXPECT_TRUE(seen.depth1);
    EXPECT_TRUE(seen.depth2);
    // Depths count from 0 in the records but from 1 in names, so the record at depth 2 reads
    // "depth 3".
    EXPECT_NE(seen.depth2_name.find("r [depth 3]"), std::string::npos) << seen.depth2_name;
    for (const char *line : {"Add Arc for ", "Upd Arc for ", "Msr Arc for ", "sum_prof_parent: arc ",
                             "update parent ", "sum_prof_time rtime ", "3gl   function sum for ",
                             "vshell function sum for ", " count     3 utime + stime "})
        EXPECT_NE(trace.find(line), std::string::npos) << line;
}

TEST_F(Profiler, OnlyFlaggedObjectsWithoutProfileAll)
{
    run(object("ocalls", kCalls));
    ASSERT_TRUE(checked);
    EXPECT_FALSE(seen.profiled);
    // Both must be reset between the runs. depth_calls stands at 3 after the first, and r would
    // not recurse at all in the second.
    checked = false;
    depth_calls = 0;
    std::string flagged = kCalls;
    // 12 is the length of "object debug"; the flag is added to the object line and the rest of the
    // program stays the same.
    flagged.replace(flagged.find("object debug"), 12, "object debug profile");
    run(object("oflagged", flagged));
    ASSERT_TRUE(checked);
    EXPECT_TRUE(seen.profiled);
    EXPECT_EQ(seen.h, 3);
}

// g calls t.check while main and f wait for it, so none of the three has returned when the profile
// is closed.
TEST_F(Profiler, ClosingWithOpenCallsCountsEachOnce)
{
    profile_all = 1;
    run(object("oopen", kOpen));
    profile_all = 0;
    ASSERT_TRUE(checked);
    EXPECT_EQ(seen.main, 1);
    EXPECT_EQ(seen.f, 1);
    EXPECT_EQ(seen.g, 1);
}

struct TimeCase {
    // The interval from start to now is added to acc and must give want.
    ProfTime acc, now, start, want;
};

TEST(ProfilerTime, IntervalsBorrowAndCarry)
{
    // In the second case 100 - 200 nanoseconds is negative, so a second is borrowed: 5 - 3 - 1 = 1
    // and 1000000000 - 100 = 999999900.
    const TimeCase cases[] = {
        {{0, 600000000}, {1, 700000000}, {1, 0}, {1, 300000000}},   // 0.6 + 0.7
        {{0, 0}, {5, 100}, {3, 200}, {1, 999999900}},               // a borrowed second
        {{2, 999999999}, {0, 1}, {0, 0}, {3, 0}},                   // the carry
    };
    for (const TimeCase &c : cases) {
        ProfTime acc = c.acc;
        add_prof_time(&acc, &c.now, &c.start);
        EXPECT_EQ(acc.sec, c.want.sec);
        EXPECT_EQ(acc.nsec, c.want.nsec);
    }
}

TEST(ProfilerTime, TicksMarkedSnapshotsAndNames)
{
    kernel_hz = 100;
    ProfResource snap;
    prof_resource(&snap, 0);
    EXPECT_EQ(snap.error, 0);
    // A marked snapshot at either end charges nothing.
    ProfRecord r{};
    r.start = snap;
    ProfResource later = snap;
    later.rtime.sec += 5;
    later.ticks += 7;
    later.memory += 100;
    later.error = 1;
    add_resource(&r, &later);
    EXPECT_EQ(r.cur_self.rtime.sec, 0);
    EXPECT_EQ(r.ticks, 0);
    EXPECT_EQ(r.mem_alloc, 0);
    // With the mark gone the same call charges the whole difference of 5 seconds, 7 ticks and 100
    // bytes, which shows that the marked call did not move r.start.
    later.error = 0;
    add_resource(&r, &later);
    EXPECT_EQ(r.cur_self.rtime.sec, 5);
    EXPECT_EQ(r.ticks, 7);
    EXPECT_EQ(r.mem_alloc, 100);

    ProfRecord f{};
    f.name = "f";
    f.object_name = "o";
    f.depth_capacity = -1;
    f.depth = 1;
    EXPECT_STREQ(generate_fun_obj_name(&f, 1, 1), "f [depth 2]:o");
    ProfRecord special{};
    // With no name, a nonzero index is shown instead; the all-zero record below has neither.
    special.index = 3;
    EXPECT_STREQ(generate_fun_obj_name(&special, 0, 0), "special id 3");
    ProfRecord none{};
    EXPECT_STREQ(generate_fun_obj_name(&none, 0, 0), " no fun ");
}

}  // namespace

namespace {

// Query records as the query compiler keeps them, enough for its profile
// ids: valid, with a query, and numbered.
SqlQuery parsed_query(int number)
{
    // Static, so the address put into the record stays valid after the return; it serves as a
    // non-null query pointer.
    static int some_query;
    SqlQuery q{};
    q.valid = SQL_VALID_TAG;
    q.query = reinterpret_cast<decltype(q.query)>(&some_query);
    q.qid = number;
    return q;
}

}  // namespace

TEST_F(Profiler, QueriesOfOneSqlTextShareTheFirstQuerysId)
{
    // The process is created but not run; it is there to own the profile.
    ProcessHeader *p = exec_process(object("oq", kOpen).c_str(), 1);
    ASSERT_NE(p, nullptr);
    ProcessHeader *was = proces_header;
    // alloc_prof_new and prof_map_qid take no process argument, so the new process has to be the
    // current one.
    proces_header = p;
    ASSERT_NE(alloc_prof_new(), nullptr);
    SqlQuery a = parsed_query(7), b = parsed_query(9), c = parsed_query(11);
    EXPECT_EQ(prof_map_qid(&a, "select * from t"), 7);
    // The text is already known under 7, so b gets that id in place of its own 9 and keeps it in
    // prof_qid. That is why the later call without a text still answers 7.
    EXPECT_EQ(prof_map_qid(&b, "select * from t"), 7);
    EXPECT_EQ(b.prof_qid, 7);
    EXPECT_EQ(prof_map_qid(&c, "select 1"), 11);
    EXPECT_EQ(prof_map_qid(&b, nullptr), 7);
    EXPECT_EQ(prof_map_qid(nullptr, "never parsed"), 0);
    proces_header = was;
}
