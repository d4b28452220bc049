// Display link and profiler speed.
//  - Request/reply round trips of a 4GL process through the resumable wait
//    and the real scheduler against ds_testserver, next to the same request
//    sent and awaited directly on the link (the protocol's own round trip).
//  - 10^6 calls of a two-argument 4GL function, profiled and unprofiled.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "lib/al_1/env.h"
#include "lib/al_1/timer.h"
#include "lib/ds_1/ds.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/vmres.h"
#include "tests/objasm/objasm.h"

#include "bench/bench_vm_display.h"

// Times the same display-server request through two paths, and a million 4GL calls with and
// without the profiler. A benchmark calls start_vm, writes object text to disk and runs it with
// run_to_done; the 4GL code gets back into C++ through ext_fun_tbl, where t_ask counts its replies
// in asked for the benchmark to check. The direct variant skips the interpreter and scheduler and
// talks to the link itself. SHMTYPE and the private IPC namespace are set during static
// initialisation, so both are in place before main runs; private_ipc is false if unshare is
// refused.
static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {

int asked = 0;

// Runs at least once per request and again for as long as the reply is missing. CPU_REPLY_WAIT in
// the status tells the two cases apart: clear means a new request must be built, set means one is
// already out and must not be built again.
int t_ask(int)
{
    const int pid = proces_header->pid;
    if (!(_cpu.status & CPU_REPLY_WAIT)) {
        DsSetRequest(DsMsgGetMainWindow, pid, 0);
        DsSetAttribute(DsNtype, 21);
    }
    // Zero means no reply yet: CPU_REPEAT has the same call made again later instead of blocking
    // here, so asked grows once per answered request and not once per attempt.
    if (ds_request_reply(CPU_REPLY_WAIT) == 0) {
        _cpu.status |= CPU_REPEAT;
        return 5;
    }
    asked++;
    return 5;
}


}  // namespace

// Names here must match the JSR_0P operands in the object texts. The entry with a null name ends
// the table.
BuiltinFunction ext_fun_tbl[] = {
    {"t.ask", t_ask, nullptr, BI_NONE, ""},
    {"t.done", t_done, nullptr, BI_NONE, ""},
    {"t.leave", t_leave, nullptr, BI_NONE, ""},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {


// Tied to the 999 in the asker's loop: i is raised after each ask and compared with <=, so asks
// happen for i = 0 to 999, which makes 1000.
constexpr int asks_per_run = 1000;

void BM_RoundTripResumableWait(benchmark::State &state)
{
    if (!start_vm()) {
        state.SkipWithError("no display server");
        return;
    }
    std::string asker = write_object("oasker", R"(
        object
        var i long
        function main locals i
            PUSH i
            PUSHBYTE 0
            MOVE
        loop:
            JSR_0P t.ask
            X_INCR i
            PUSH i
            PUSHINT 999
            CBLE loop
            JSR_0P t.done
            JSR_0P exit
            RET
        end
    )");
    for (auto _ : state) {
        // Cleared per run, since the check below wants exactly one run's count.
        asked = 0;
        run_to_done(asker);
        if (asked != asks_per_run) {
            state.SkipWithError("replies missing");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * asks_per_run);
}
BENCHMARK(BM_RoundTripResumableWait)->Unit(benchmark::kMillisecond);

void BM_RoundTripDirect(benchmark::State &state)
{
    if (!start_vm()) {
        state.SkipWithError("no display server");
        return;
    }
    for (auto _ : state) {
        for (int i = 0; i < asks_per_run; i++) {
            DsSetRequest(DsMsgGetMainWindow, 0, 0);
            DsSetAttribute(DsNtype, 21);
            DsSendRequest();
            // The request must leave the output buffer before the wait, or the loop below would
            // wait for an answer to something never sent.
            DsFlush();
            while (DsNextReply(0) == 0) DsSomeThingPending(-1);
        }
    }
    state.SetItemsProcessed(state.iterations() * asks_per_run);
}
BENCHMARK(BM_RoundTripDirect)->Unit(benchmark::kMillisecond);

// 1000 x 1000 calls of g(a, b).
const char kCalls[] = R"(
    object
    var i long
    var j long
    var a long
    var b long
    function main locals i j
        PUSH i
        PUSHBYTE 0
        MOVE
    outer:
        PUSH j
        PUSHBYTE 0
        MOVE
    inner:
        PUSH i
        PUSH j
        F_JSR_P 2 g
        X_INCR j
        PUSH j
        PUSHINT 999
        CBLE inner
        X_INCR i
        PUSH i
        PUSHINT 999
        CBLE outer
        JSR_0P t.done
        JSR_0P exit
        RET
    end
    function g args a b
        RET
    end
)";

// Shared body of both call benchmarks. The two nested loops each run 0 to 999, so one run makes
// 1000 x 1000 calls, the 1000000 used for the item count.
void calls(benchmark::State &state, int profiled)
{
    if (!start_vm()) {
        state.SkipWithError("no VM");
        return;
    }
    std::string path = write_object("ocalls", kCalls);
    for (auto _ : state) {
        // Set around the run alone and cleared after it, so that a profiled benchmark does not
        // leave profiling on for whatever runs next.
        profile_all = profiled;
        run_to_done(path);
        profile_all = 0;
    }
    state.SetItemsProcessed(state.iterations() * 1000000);
}
void BM_CallsUnprofiled(benchmark::State &state) { calls(state, 0); }
void BM_CallsProfiled(benchmark::State &state) { calls(state, 1); }
BENCHMARK(BM_CallsUnprofiled)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_CallsProfiled)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_vm();
    return 0;
}
