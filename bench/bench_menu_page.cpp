// menu.control against ds_testserver -stats:
//  - moves down a 40-item page (four columns of ten, wrapping), one flush
//    a move as a user's next key would cause, in moves per second with the
//    bytes and writes per move the VM wrote; the peer in the same run is the
//    protocol's minimum for the same change: two attribute switches (the
//    old and the new label) through the same link. bytes_ratio is
//    menu.control over that minimum.
//  - MNU_LOAD + MNU_END of a nine-page chain sharing one window, in chains
//    per second.
// At the end the server's own count of requests and bytes is printed.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/ds_1/ds_connect.h"
#include "lib/ds_1/ds_wire.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/loader.h"
#include "mir/mir/mnu_page.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/tests/menu_gen.h"
#include "mir/mir/value.h"

namespace {

// Four columns of ten. It is also the modulus for the wrap in BM_TwoAttributeSwitches, so it has
// to equal the number of items on the page loaded there.
constexpr int kItems = 40;

// Empty until start() has made the directory; stop() removes the tree only when this is set.
std::string root_dir;
// Stays at or below zero when no server was forked, which makes stop() skip the shutdown.
pid_t server_pid = -1;

// Running totals that are never reset: a benchmark notes them before its loop and reports the
// difference.
long long written_bytes = 0;
long write_calls = 0;
StreamWriteFn device_write = nullptr;
// Takes the place of the stream's own write function and passes each call on to it. A failed write
// adds no bytes but still counts as a call, and the result goes back unchanged so the stream can
// react to a short or failed write.
int counting_write(intptr_t handle, const void *buffer, int count)
{
    int n = device_write(handle, buffer, count);
    if (n > 0) written_bytes += n;
    ++write_calls;
    return n;
}

// menu.control called as the interpreter calls it.
std::vector<VmStackEntry> stack(16);
std::vector<char> scratch(VM_SCRATCH_SIZE);
VmValueCell command_cell, name_cell;
char name_text[32];

// Builds the call by hand: the command goes in stack[1], the optional name in stack[2], and argc
// tells how many are there. The result is the long read through whatever cell stack_top points to
// after the call.
int32_t mc(int command, const char *name = nullptr)
{
    command_cell.flags = SYM_LONG;
    command_cell.value.l = command;
    stack[1].cell = &command_cell;
    stack[1].temp = command_cell;
    int argc = 1;
    if (name) {
        // The text is cut at 31 characters. For "mbnmove1" the size becomes 8 and data_end points
        // at the terminating null.
        std::snprintf(name_text, sizeof name_text, "%s", name);
        name_cell = {};
        name_cell.flags = SYM_STRING;
        name_cell.name = vm_empty_name;
        name_cell.value.p.data = name_cell.value.p.base = name_text;
        name_cell.size = int32_t(std::strlen(name_text));
        name_cell.data_end = name_text + name_cell.size;
        name_cell.dims = 1;
        stack[2].cell = &name_cell;
        stack[2].temp = name_cell;
        argc = 2;
    }
    // Set again for every call, because the previous call's result was read through stack_top and
    // it need not still point at the first argument.
    _cpu.stack_top = &stack[1];
    mnu_control(argc);
    return get_lval(_cpu.stack_top->cell);
}

// Puts the page below dd in the root directory, the place that the fd6.2.std entry written by
// start() names.
void write_page(const std::string &name, int number, const menu_gen::PageFile &f)
{
    std::string path = root_dir + "/" + menu_gen::page_path("dd", name, number);
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << f.bytes();
}

// Four columns of ten items, as a menu generator lays out a full page.
menu_gen::PageFile page_of(int items)
{
    menu_gen::PageFile f;
    f.rows = 14;
    f.columns = 80;
    f.form.box[0] = 1;
    f.form.box[1] = 1;
    f.lines = {{2, 0, 2, "Main menu"}, {60, 12, 0, "->"}};
    // Items fill a column downwards before the next one starts: k = 0 lands on row 1, column 2, k
    // = 11 on row 2, column 21, and k = 39 on row 10, column 59.
    for (int k = 0; k < items; ++k)
        f.items.push_back(menu_gen::Item{.row = 1 + k % 10, .column = 2 + (k / 10) * 19,
                                         .number = std::to_string(k + 1), .label = "Choice " + std::to_string(k + 1),
                                         .code = "otpprog", .attribute = 0, .colour = 2});
    return f;
}

// Does its work once per process. Later calls return the first outcome, so after a failure every
// benchmark is skipped instead of trying again.
bool start()
{
    static bool started = false, ok = false;
    if (started) return ok;
    started = true;
    char dir[] = "/tmp/vse-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    root_dir = dir;
    for (const char *sub : {"/tmp", "/obj", "/log", "/lib/user"}) std::filesystem::create_directories(root_dir + sub);
    // Done before the fork, so the server inherits the same root through its environment.
    setenv("VSE", root_dir.c_str(), 1);
    set_vse(root_dir.c_str());
    std::strcpy(user_info.pacc, "std");
    user_info.language = '2';
    // The file name's ending agrees with the language '2' and the "std" set just above.
    std::ofstream(root_dir + "/lib/fd6.2.std") << "*:" << root_dir << "/dd\n";
    write_page("mbnmove", 1, page_of(kItems));
    for (int n = 1; n <= 9; ++n) write_page("mbnnine", n, page_of(12));

    const char *build = std::getenv("VSE_BUILD_DIR");
    std::string server = std::string(build ? build : ".") + "/bin/ds_testserver";
    std::string stats = root_dir + "/server.stats";
    server_pid = fork();
    if (server_pid == 0) {
        // The server's stderr goes to a file that stop() prints. The child leaves through _exit so
        // that it does not flush stdio buffers or run exit handlers copied from the parent.
        if (!std::freopen(stats.c_str(), "w", stderr)) _exit(126);
        execl(server.c_str(), server.c_str(), "-manual", "-stats", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Waits at most 500 times 10 ms, about 5 seconds, for the server's file to appear. A timeout
    // is not an error here; the connect below decides.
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
    // Each entry starts out pointing at its own empty temp cell; mc() redirects entries 1 and 2 to
    // its argument cells.
    for (VmStackEntry &e : stack) {
        e.cell = &e.temp;
        e.temp = {};
        e.temp.name = vm_empty_name;
    }
    _cpu.stack_base = &stack[0];
    _cpu.scratch_base = scratch.data();
    _cpu.scratch_free = scratch.data();
    mnu_set_bidi(0);
    // Sends the start-up traffic through the original function, so it stays out of the counts. The
    // pointer must be saved before it is replaced, or counting_write would call itself.
    ds_flush();
    device_write = ds_outstream->fn.write;
    ds_outstream->fn.write = counting_write;
    return ok = ds_server_is_running == 1;
}

// The order matters: close the connection, wait for the server to end so its statistics are
// complete, print them, and only then delete the directory that holds them.
void stop()
{
    if (server_pid > 0) {
        ds_close_pause_short = ds_close_pause_long = 0;
        ds_close_server();
        waitpid(server_pid, nullptr, 0);
        std::ifstream in(root_dir + "/server.stats");
        std::string line;
        while (std::getline(in, line)) std::printf("ds_testserver: %s\n", line.c_str());
    }
    if (!root_dir.empty()) std::filesystem::remove_all(root_dir);
}

// Filled in by BM_TwoAttributeSwitches, which is registered first and so runs first. If a filter
// leaves it out, this stays 0 and report() omits bytes_ratio.
double minimum_bytes_per_move = 0;

// Takes differences, not totals: 8000000 bytes over 200000 moves would give 40 bytes per move. The
// rate counter is divided by wall-clock time because the benchmarks use UseRealTime.
void report(benchmark::State &state, long long bytes, long writes)
{
    const double moves = double(state.iterations());
    const double per_move = double(bytes) / moves;
    state.counters["moves_per_s"] = benchmark::Counter(moves, benchmark::Counter::kIsRate);
    state.counters["bytes_per_move"] = per_move;
    state.counters["writes_per_move"] = double(writes) / moves;
    if (minimum_bytes_per_move > 0) state.counters["bytes_ratio"] = per_move / minimum_bytes_per_move;
}

// The protocol's minimum of a move: the old label switched back, the new
// one switched to the highlight.
void BM_TwoAttributeSwitches(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("no display server");
        return;
    }
    if (mc(MNU_LOAD, "mbnmove1") != 1) {
        state.SkipWithError("the page does not load");
        return;
    }
    // Read after the load, since the rows, columns and widths switched below come from the loaded
    // page.
    MenuPage *page = mnu_current_page(proces_header);
    const int pid = proces_header->pid, window = page->form.window;
    long long bytes = written_bytes;
    long writes = write_calls;
    int k = 0;
    for (auto _ : state) {
        // After the last item the highlight wraps: with k = 39, the target is item 40 % 40 = 0.
        const MenuItem &from = page->items[k], &to = page->items[(k + 1) % kItems];
        ds_switch_attribute(pid, window, from.row, from.text_column, from.text_width, 0x2000);
        ds_switch_attribute(pid, window, to.row, to.text_column, to.text_width, 0x2400);
        ds_flush();
        k = (k + 1) % kItems;
    }
    bytes = written_bytes - bytes;
    // Stored before report() runs, so this benchmark's own bytes_ratio comes out as 1.
    minimum_bytes_per_move = double(bytes) / double(state.iterations());
    report(state, bytes, write_calls - writes);
    mc(MNU_END);
}
// A fixed count means one run without calibration. 200000 moves go round the 40 items 5000 times,
// and BM_MenuControlMove uses the same count to stay comparable.
BENCHMARK(BM_TwoAttributeSwitches)->Iterations(200000)->UseRealTime();

void BM_MenuControlMove(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("no display server");
        return;
    }
    if (mc(MNU_LOAD, "mbnmove1") != 1) {
        state.SkipWithError("the page does not load");
        return;
    }
    long long bytes = written_bytes;
    long writes = write_calls;
    for (auto _ : state) {
        mc(MNU_DOWN);
        // One flush per move, as in the peer, so that both send the same number of batches.
        ds_flush();
    }
    report(state, written_bytes - bytes, write_calls - writes);
    mc(MNU_END);
}
BENCHMARK(BM_MenuControlMove)->Iterations(200000)->UseRealTime();

void BM_NinePageChainLoadAndEnd(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("no display server");
        return;
    }
    for (auto _ : state) {
        // Only the first page is named; the load brings in the rest of the chain.
        if (mc(MNU_LOAD, "mbnnine1") != 1) {
            state.SkipWithError("the chain does not load");
            return;
        }
        mc(MNU_END);
        ds_flush();
    }
    state.counters["chains_per_s"] = benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_NinePageChainLoadAndEnd)->Iterations(5000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// Written out instead of BENCHMARK_MAIN because stop() has to run after the last benchmark. It
// does nothing if no benchmark called start().
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop();
    return 0;
}
