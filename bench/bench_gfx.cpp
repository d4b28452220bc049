// The graphical built-ins against the display protocol library they sit on,
// and the marshalling buffers against hand-written big-endian packing:
//   - create.object with a ten-attribute argument list and change.object
//     with ten attribute pairs, each against the same request encoded with
//     lib/ds_1 directly (target: within 2x);
//   - create.polygon of 512 points (target: at least 10^7 points a second
//     at the protocol's 8 bytes a point);
//   - mixed marshalling writes and reads against packing into a
//     std::vector (target: within 1.2x);
//   - an XMA request of ds_testserver answered with the error reply of a
//     client without a component, against the cursor-position round trip
//     get.cp makes (target: within 1.5x).
// The requests of the first three go to /dev/null through the display
// streams; the round trips run last, over the manual pipes.
#include <benchmark/benchmark.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/timer.h"
#include "lib/ds_1/ds.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_marshall.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"
#include "mir/ds_link/ds_xma.h"
#include "mir/mir/loader.h"
#include "mir/mir/sched.h"

namespace {

// A 4GL process with an evaluation stack whose built-ins write to a
// display stream that leads nowhere.
struct Vm {
    // Sized once and never resized: _cpu.stack_base and stack_top point into this storage and each
    // entry's cell points at its own temp, so growing or copying the vector would leave them
    // dangling.
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(64);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    std::unique_ptr<ProcessHeader> process = std::make_unique<ProcessHeader>();
    // Owns every argument cell handed out by lng and points. The cells are allocated one by one,
    // so the pointers stay valid while the vector itself grows.
    std::vector<std::unique_ptr<VmValueCell>> cells;
    // Element data of the arrays made by points. A cell holds only a raw pointer into it.
    std::vector<std::unique_ptr<char[]>> storage;
    VmValueCell sample{};

    Vm()
    {
        _cpu = {};
        // The library benchmarks pass the same 3 to DsSetRequest, so both sides of a comparison
        // encode requests of one process.
        process->pid = 3;
        process->memory_id = mal_reserve_id(0, 16384);
        // The global borrows the header, which this object goes on owning.
        proces_header = process.get();
        // Listed like any process, so that part ids come from its own counter.
        process_table[process->pid % PROCESS_TABLE_SIZE] = process.get();
        for (VmStackEntry &e : stack) {
            // An idle entry refers to its own temporary. call later points cell at the caller's
            // argument instead.
            e.cell = &e.temp;
            e.temp = {};
            e.temp.name = vm_empty_name;
        }
        S_STACK = int(stack.size());
        _cpu.stack_base = &stack[0];
        _cpu.stack_top = &stack[0];
        _cpu.scratch_base = scratch.data();
        _cpu.scratch_free = scratch.data();
        _cpu.slice = 40;
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 31, HASH_KEY_POINTER, nullptr);
        DsCheckTables();
        // Writes to /dev/null succeed and vanish, so the timings hold the encoding and the write
        // calls but no peer.
        DsSetStreams(sopen("/dev/null", "r"), sopen("/dev/null", "w"));
        // Set by hand, since nothing has connected at this point.
        ds_server_is_running = 1;
        ds_user_pref.server_type = 3;
        init_fhash();
    }
    // The cell lives as long as the Vm and is not reused, so the benchmarks build their arguments
    // before the timed loop. Calling this inside the loop would add an allocation and grow memory
    // with each iteration.
    VmValueCell *lng(int32_t v)
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->name = "v";
        c->flags = SYM_LONG;
        c->value.l = v;
        return c;
    }
    // Makes an n by 2 array of longs whose flat element i holds i * 7: for 512 points that is 1024
    // elements running from 0 to 7161.
    VmValueCell *points(int n)
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->name = "p";
        c->flags = SYM_LONG | SYM_ARRAY;
        c->dims = 2;
        int32_t counts[2] = {n, 2};
        // The extents go in before sym_size is asked for the byte count. The fill loop below
        // writes 8 * n bytes, 4096 for 512 points, so the allocation has to be at least that
        // large.
        pre_load_array(c, counts);
        int32_t bytes = sym_size(c);
        storage.push_back(std::make_unique<char[]>(size_t(bytes)));
        c->value.p.data = storage.back().get();
        c->data_end = c->value.p.data + bytes;
        for (int i = 0; i < 2 * n; i++) {
            int32_t v = i * 7;
            std::memcpy(c->value.p.data + 4 * i, &v, 4);
        }
        return c;
    }
    // Lays the arguments out from entry 1 upwards and then moves the top back to the first of
    // them: three arguments fill entries 1 to 3 and the top goes from 3 back to 1. There is no
    // bounds check, and the 64 entries leave room for 63 arguments. This copying is part of the
    // timed loops and so counts towards the built-in's time.
    void call(BuiltinFunctionPtr f, const std::vector<VmValueCell *> &args)
    {
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            // The entry gets a copy of the value, while its cell refers to the caller's own cell.
            // Both are written again on every call, so one argument list can serve all iterations.
            top->temp = *a;
            top->cell = a;
        }
        top -= args.size() - 1;
        _cpu.stack_top = top;
        // Each call starts with an empty scratch area. Otherwise whatever the built-ins take from
        // it would add up over 100000 iterations.
        _cpu.scratch_free = scratch.data();
        f(int(args.size()));
    }
};

// Built on first use and shared by the benchmarks that need it. The library benchmarks call it
// only for its side effects: the display streams and tables have to be set up before they encode
// anything.
Vm &vm()
{
    static Vm one;
    return one;
}

// Both halves of each comparison walk this table in the same order, so their requests carry the
// same ten attributes.
const int kIds[10] = {DsNx, DsNy, DsNwidth, DsNheight, DsNmapped, DsNborderWidth, DsNrow, DsNcolumn, DsNrows,
                      DsNcolumns};

void BM_CreateObjectWithList(benchmark::State &state)
{
    Vm &v = vm();
    v.call(builtin_by_name("create.arglist"), {});
    // The handle is read out of entry 1 at once and kept in a cell of its own, because the next
    // call overwrites that entry.
    VmValueCell *list = v.lng(get_lval(v.stack[1].cell));
    // The values 0, 3, ... 27 match those of BM_CreateObjectLibrary. The list is filled once,
    // outside the timing, so the loop measures its use and not its building.
    for (int i = 0; i < 10; i++) v.call(builtin_by_name("add.arg"), {list, v.lng(kIds[i]), v.lng(i * 3)});
    BuiltinFunctionPtr create = builtin_by_name("create.object");
    std::vector<VmValueCell *> args = {v.lng(32), v.lng(0), v.lng(DsNargList), list};
    for (auto _ : state) v.call(create, args);
    // Sends what is still buffered after the timed loop, so that the next benchmark does not start
    // with this one's leftovers.
    DsFlush();
}
// The count is fixed, and equal to that of the library version, so both do the same amount of
// work.
BENCHMARK(BM_CreateObjectWithList)->Iterations(100000);

// The baseline: object type 32, parent 0 and the ten attributes, as in the built-in's argument
// list, but encoded without any cells or stack. A new id is taken per iteration, since each
// request creates another object.
void BM_CreateObjectLibrary(benchmark::State &state)
{
    Vm &v = vm();
    (void)v;
    for (auto _ : state) {
        DsSetRequest(DsMsgCreateObject, 3, DsAllocID());
        DsSetAttribute(DsNobjectType, 32);
        DsSetAttribute(DsNparent, 0);
        for (int i = 0; i < 10; i++) DsSetAttribute(kIds[i], i * 3);
        DsSendRequest();
    }
    DsFlush();
}
BENCHMARK(BM_CreateObjectLibrary)->Iterations(100000);

void BM_ChangeObjectPairs(benchmark::State &state)
{
    Vm &v = vm();
    BuiltinFunctionPtr change = builtin_by_name("change.object");
    // Object 12 followed by ten id and value pairs, 21 arguments in all.
    std::vector<VmValueCell *> args = {v.lng(12)};
    for (int i = 0; i < 10; i++) {
        args.push_back(v.lng(kIds[i]));
        args.push_back(v.lng(i * 5));
    }
    for (auto _ : state) v.call(change, args);
    DsFlush();
}
BENCHMARK(BM_ChangeObjectPairs)->Iterations(100000);

void BM_ChangeObjectLibrary(benchmark::State &state)
{
    Vm &v = vm();
    (void)v;
    for (auto _ : state) {
        DsSetRequest(DsMsgChangeObject, 3, 12);
        for (int i = 0; i < 10; i++) DsSetAttribute(kIds[i], i * 5);
        DsSendRequest();
    }
    DsFlush();
}
BENCHMARK(BM_ChangeObjectLibrary)->Iterations(100000);

void BM_CreatePolygon512(benchmark::State &state)
{
    Vm &v = vm();
    BuiltinFunctionPtr create = builtin_by_name("create.polygon");
    // The count of 512 has to agree with the first extent of the array behind it.
    std::vector<VmValueCell *> args = {v.lng(12), v.lng(13), v.lng(-1), v.lng(512), v.points(512)};
    for (auto _ : state) v.call(create, args);
    DsFlush();
    state.SetItemsProcessed(int64_t(state.iterations()) * 512);
    // Counts the coordinates alone, 4096 bytes a polygon, and not the rest of the request. The
    // target of 10^7 points a second comes to about 19500 polygons a second.
    state.SetBytesProcessed(int64_t(state.iterations()) * 512 * 8);
}
BENCHMARK(BM_CreatePolygon512);

// One round: a short, a long, a float and a double written, then read back.
void BM_Marshall(benchmark::State &state)
{
    DsMarshallBuffer b;
    DsMarshallInitBuffer(&b, 1 << 20);
    double sum = 0;
    for (auto _ : state) {
        // Cursor and free space are reset together, so each round reuses the same block instead of
        // appending to the last one.
        b.cursor = 0;
        b.free_bytes = b.capacity;
        for (int i = 0; i < 1000; i++) {
            DsMarshallWriteShort(&b, i);
            DsMarshallWriteLong(&b, i * 1000);
            DsMarshallWriteFloat(&b, float(i) * 0.5f);
            DsMarshallWriteDouble(&b, i * 0.25);
        }
        unsigned char *block = nullptr;
        size_t n = DsMarshallGetBufferContents(&b, &block);
        DsUnmarshallBuffer u;
        DsUnmarshallInitBuffer(&u, block, n);
        for (int i = 0; i < 1000; i++) {
            // The reads follow the order of the writes exactly. Adding the results to sum gives
            // them a use, so the compiler cannot drop the decoding.
            sum += DsUnmarshallReadShort(&u);
            sum += DsUnmarshallReadLong(&u);
            sum += DsUnmarshallReadFloat(&u);
            sum += DsUnmarshallReadDouble(&u);
        }
    }
    benchmark::DoNotOptimize(sum);
    DsMarshallFreeBuffer(&b);
    // 1000 steps of four writes and four reads make 8000 items a round.
    state.SetItemsProcessed(int64_t(state.iterations()) * 8000);
}
BENCHMARK(BM_Marshall)->Iterations(1250);

// Appends the low n bytes of x, highest first: 0x0102 with n = 2 gives 01, then 02.
void put_be(std::vector<unsigned char> &v, uint64_t x, int n)
{
    for (int k = n - 1; k >= 0; k--) v.push_back(static_cast<unsigned char>(x >> (8 * k)));
}
// Reads n bytes and moves p past them. It does not check for the end, and the result is
// zero-extended, so callers cast to a signed type to get the sign back.
uint64_t get_be(const unsigned char *&p, int n)
{
    uint64_t x = 0;
    for (int k = 0; k < n; k++) x = x << 8 | *p++;
    return x;
}

void BM_HandPacking(benchmark::State &state)
{
    std::vector<unsigned char> v;
    v.reserve(1 << 20);
    double sum = 0;
    for (auto _ : state) {
        // Keeps the capacity reserved above, so no round pays for an allocation.
        v.clear();
        for (int i = 0; i < 1000; i++) {
            put_be(v, uint16_t(i), 2);
            put_be(v, uint32_t(i * 1000), 4);
            float f = float(i) * 0.5f;
            uint32_t fb;
            // Packs the bit pattern and not the numeric value: for i = 1, 0.5f is 0x3F000000 and
            // goes out as 3F 00 00 00.
            std::memcpy(&fb, &f, 4);
            put_be(v, fb, 4);
            double d = i * 0.25;
            uint64_t db;
            std::memcpy(&db, &d, 8);
            put_be(v, db, 8);
        }
        const unsigned char *p = v.data();
        for (int i = 0; i < 1000; i++) {
            sum += int16_t(get_be(p, 2));
            sum += int32_t(get_be(p, 4));
            uint32_t fb = uint32_t(get_be(p, 4));
            float f;
            std::memcpy(&f, &fb, 4);
            sum += f;
            uint64_t db = get_be(p, 8);
            double d;
            std::memcpy(&d, &db, 8);
            sum += d;
        }
    }
    benchmark::DoNotOptimize(sum);
    state.SetItemsProcessed(int64_t(state.iterations()) * 8000);
}
BENCHMARK(BM_HandPacking)->Iterations(1250);

// One iteration covers this many trips. The item count multiplies it back in, so the reported rate
// is for single trips.
constexpr int trips_per_run = 1000;

std::string root_dir;
// Stays at -1 until the fork, which tells stop_peer that there is no process to end.
pid_t server_pid = -1;

// Closes the display and stops the test server; removes the root.
void stop_peer()
{
    if (server_pid > 0) {
        ds_close_pause_short = ds_close_pause_long = 0;
        ds_close_server();
        kill(server_pid, SIGTERM);
        // Reaps the server before its directory is removed, so it cannot still be using the files
        // there.
        waitpid(server_pid, nullptr, 0);
    }
    // Tested apart from the pid, because start_xma_peer can fail after making the directory and
    // before forking.
    if (!root_dir.empty()) std::filesystem::remove_all(root_dir);
}

// The test server answers every XmaReply with the next xmaRequestEvent
// (GetObjectRef of object 8 of process 1), so one request is in flight at a
// time; each wait reads and answers one.
bool start_xma_peer()
{
    // The set-up is tried once. ok becomes true only on the last line, so after a failed attempt
    // the second benchmark is skipped at once instead of waiting again.
    static bool tried = false, ok = false;
    if (tried) return ok;
    tried = true;
    char dir[] = "/tmp/vse-bench-XXXXXX";
    // mkdtemp writes the final name into dir, so dir must be a writable array and is copied to
    // root_dir only afterwards.
    if (!mkdtemp(dir)) return false;
    root_dir = dir;
    for (const char *sub : {"/tmp", "/obj", "/log", "/lib/user"}) std::filesystem::create_directories(root_dir + sub);
    std::string script = root_dir + "/xma.script";
    if (FILE *f = std::fopen(script.c_str(), "w")) {
        // Numbers rather than names: the server looks names up on each use.
        std::fprintf(f, "after each XmaReply xevent %d 1 8 %d 2 %d 5\n", int(DsNxmaRequestEvent), int(DsNmode),
                     int(DsNcontext));
        // Closed before the fork, so the script is complete when the server opens it and the child
        // inherits no unflushed text.
        std::fclose(f);
    } else {
        return false;
    }
    // Has to precede the fork, as the server gets the root through its inherited environment.
    setenv("VSE", root_dir.c_str(), 1);
    set_vse(root_dir.c_str());
    const char *build = std::getenv("VSE_BUILD_DIR");
    std::string server = std::string(build ? build : ".") + "/bin/ds_testserver";
    server_pid = fork();
    if (server_pid == 0) {
        execl(server.c_str(), server.c_str(), "-manual", "-script", script.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl fails. _exit leaves without running the parent's exit handlers
        // or flushing its copied stdio buffers.
        _exit(127);
    }
    // Waits at most 500 times 10 ms, five seconds, for the server's pipe to appear. A timeout is
    // not an error here: the connection attempt below decides.
    for (int i = 0; i < 500 && !std::filesystem::exists(root_dir + "/tmp/vshell.to.va"); i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    init_object_flags();
    is_iso88591 = 1;
    locale.internal_factor = 1;
    init_dll__hash_tables();
    timers_create();
    if (ds_connect_server(0, nullptr, nullptr, 2, 0, nullptr) != 1) return false;
    ds_send_ack();
    init_process(1);
    init_schedule();
    return ok = ds_server_is_running == 1;
}

void BM_GetCpRoundTripDirect(benchmark::State &state)
{
    if (!start_xma_peer()) {
        state.SkipWithError("no display server");
        return;
    }
    // Window 77 is created once, outside the timing, and each trip then queries it.
    DsSetRequest(DsMsgCreateCWindow, 0, 77);
    DsSetAttribute(DsNrows, 5);
    DsSetAttribute(DsNcolumns, 20);
    DsSendRequest();
    for (auto _ : state) {
        for (int i = 0; i < trips_per_run; i++) {
            DsSetRequest(DsMsgGetCWindow, 0, 77);
            DsSetAttribute(DsNtype, 11);
            DsSendRequest();
            // The request must leave the buffer before the wait, or the loop below would wait for
            // an answer to something never sent.
            DsFlush();
            while (DsNextReply(0) == 0) DsSomeThingPending(-1);
        }
    }
    state.SetItemsProcessed(state.iterations() * trips_per_run);
}
BENCHMARK(BM_GetCpRoundTripDirect)->Unit(benchmark::kMillisecond);

void BM_XmaRequestErrorReply(benchmark::State &state)
{
    if (!start_xma_peer()) {
        state.SkipWithError("no display server");
        return;
    }
    ResetDsXMABridgeFunctionVector();
    // A reply of our own starts the chain; it runs on between runs.
    DsXMASendGetObjectRefError(1, 8, 5, 1, "start");
    // Pushes the first reply out. The server speaks only after receiving one, so without it the
    // first wait would have nothing to wake it.
    DsFlush();
    for (auto _ : state) {
        for (int i = 0; i < trips_per_run; i++) {
            // Waits for the server's next event. Reading it below also answers it, and that answer
            // brings on the following event.
            DsSomeThingPending(-1);
            DsReadInput();
        }
    }
    state.SetItemsProcessed(state.iterations() * trips_per_run);
}
BENCHMARK(BM_XmaRequestErrorReply)->Unit(benchmark::kMillisecond);

}  // namespace

// Spelled out instead of using BENCHMARK_MAIN, so that stop_peer runs once the last benchmark has
// finished with the server.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_peer();
    return 0;
}
