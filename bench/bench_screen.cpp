// Screen built-in speed against ds_testserver in the real scheduler:
//  - get.cp round trips of a 4GL process (compare BM_RoundTripDirect of
//    the display-wait bench, the protocol's own round trip; goal within 2x).
//  - A burst of key presses read with next.event (goal >= 100,000 a second).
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
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/vmres.h"
#include "tests/objasm/objasm.h"

#include "bench/bench_vm_display.h"

static const bool private_ipc = (setenv("SHMTYPE", "static", 1), unshare(CLONE_NEWIPC) == 0);

namespace {


// Queues one key press for the calling process's group, as reading it
// from the display does.
int t_post(int)
{
    DsEvent e = {};
    e.word[0] = DsNkeyPress;
    e.word[1] = proces_header->pgrp;
    e.word[3] = 'a';
    ds_send_event(&e);
    return 5;
}


}  // namespace

BuiltinFunction ext_fun_tbl[] = {
    {"t.done", t_done, nullptr, BI_NONE, ""},
    {"t.post", t_post, nullptr, BI_NONE, ""},
    {"t.leave", t_leave, nullptr, BI_NONE, ""},
    {nullptr, nullptr, nullptr, BI_UNKNOWN, nullptr},
};

namespace {


constexpr int asks_per_run = 1000;

void BM_GetCpRoundTrips(benchmark::State &state)
{
    if (!start_vm()) {
        state.SkipWithError("no display server");
        return;
    }
    std::string asker = write_object("ogetcp", R"(
        object
        var i long
        var w long
        var c long
        var r long
        function main locals i w c r
            PUSH w
            PUSHBYTE 5
            PUSHBYTE 20
            PUSHBYTE 1
            PUSHBYTE 1
            JSR new.window 4
            MOVE
            PUSH i
            PUSHBYTE 0
            MOVE
        loop:
            PUSH c
            PUSH r
            JSR_P get.cp 2
            X_INCR i
            PUSH i
            PUSHINT 999
            CBLE loop
            JSR_0P t.done
            JSR_0P exit
            RET
        end
    )");
    for (auto _ : state) run_to_done(asker);
    state.SetItemsProcessed(state.iterations() * asks_per_run);
}
BENCHMARK(BM_GetCpRoundTrips)->Unit(benchmark::kMillisecond);

constexpr int burst = 100000;

// The burst is posted as the server's key events would be queued, then
// read back with next.event by one process.
void BM_NextEventKeyBurst(benchmark::State &state)
{
    if (!start_vm()) {
        state.SkipWithError("no display server");
        return;
    }
    std::string reader = write_object("oburst", R"(
        object
        var i long
        var n long
        var e long array 12
        function main locals i n e
            PUSH i
            PUSHBYTE 0
            MOVE
        post:
            JSR_0P t.post
            X_INCR i
            PUSH i
            PUSHLONG 99999
            CBLE post
            PUSH i
            PUSHBYTE 0
            MOVE
        loop:
            PUSH n
            PUSH e
            JSR next.event 1
            MOVE
            X_INCR i
            PUSH i
            PUSHLONG 99999
            CBLE loop
            JSR_0P t.done
            JSR_0P exit
            RET
        end
    )");
    for (auto _ : state) run_to_done(reader);
    state.SetItemsProcessed(state.iterations() * burst);
}
BENCHMARK(BM_NextEventKeyBurst)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_vm();
    return 0;
}
