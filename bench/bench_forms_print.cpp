// print.form of a 200-field classic form against ds_testserver -stats, in
// forms per second with the requests per second and the bytes per form the
// VM wrote; the peer in the same run is the protocol's minimum for the same
// screen: one PrintString per field shown, sent through the same link. The
// counters bytes_ratio and request_ratio are print.form over the minimum.
// At the end the server's own count of requests and bytes is printed.
#include <benchmark/benchmark.h>

#include <signal.h>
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
#include "mir/mir/builtin.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/form_read.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/tests/form_gen.h"
#include "mir/mir/value.h"

namespace {

// Measures what drawing a form costs on the link to a display server, in time, bytes and write
// calls. start() builds a temporary installation with a generated form, forks the server, connects
// to it and reads the form; it does this once, and both benchmarks call it first. A counting
// function placed under the display stream feeds two running totals, and each benchmark takes the
// difference across its own loop. The benchmark with the bare requests runs first and leaves its
// bytes per form for the other's ratio. stop() closes the server, prints its statistics and
// removes the files.
constexpr int kFields = 200;

std::string root_dir;
pid_t server_pid = -1;

// What the VM writes to the display, counted below its stream.
long long written_bytes = 0;
long write_calls = 0;
StreamWriteFn device_write = nullptr;
// Stands in for the stream's write function and passes the result through unchanged. A failed
// write returns no positive count, so it adds no bytes but still counts as a call.
int counting_write(intptr_t handle, const void *buffer, int count)
{
    int n = device_write(handle, buffer, count);
    if (n > 0) written_bytes += n;
    ++write_calls;
    return n;
}

// The symbol hash holds plain pointers to these cells; owning each one through a unique_ptr keeps
// its address fixed while the vector grows.
std::vector<std::unique_ptr<VmValueCell>> cells;

VmValueCell *new_cell(uint32_t flags)
{
    cells.push_back(std::make_unique<VmValueCell>());
    VmValueCell *c = cells.back().get();
    *c = {};
    c->flags = flags;
    c->name = vm_empty_name;
    return c;
}

std::vector<std::string> names;

bool start()
{
    // The outcome is remembered: after a failed first attempt ok stays false, and later calls
    // return at once without forking a second server.
    static bool started = false, ok = false;
    if (started) return ok;
    started = true;
    char dir[] = "/tmp/vse-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    root_dir = dir;
    for (const char *sub : {"/tmp", "/obj", "/log", "/lib/user"}) std::filesystem::create_directories(root_dir + sub);
    // The environment variable is set before the fork so that the server inherits the same root;
    // set_vse gives it to this process.
    setenv("VSE", root_dir.c_str(), 1);
    set_vse(root_dir.c_str());
    std::strcpy(user_info.pacc, "std");
    user_info.language = '2';
    std::ofstream(root_dir + "/lib/fd6.2.std") << "*:" << root_dir << "/dd\n";
    form_gen::FormFile form;
    form.rows = 22;
    form.columns = 120;
    names.reserve(kFields);
    for (int k = 0; k < kFields; ++k) {
        char name[16];
        std::snprintf(name, sizeof name, "fld%03d", k);
        names.push_back(name);
        // Ten fields to a row, 11 columns apart: field 57 sits on row 5, column 77. The 200 fields
        // take 20 of the 22 rows and end within the 120 columns.
        form.fields.push_back(form_gen::Field{.row = k / 10, .column = (k % 10) * 11, .name = name,
                                              .type_letter = 'l', .digv = 8, .echo = 1, .seqnr = k + 1});
    }
    std::string path = root_dir + "/" + form_gen::form_path("dd", "fbnprint");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << form.bytes(false);

    const char *build = std::getenv("VSE_BUILD_DIR");
    std::string server = std::string(build ? build : ".") + "/bin/ds_testserver";
    std::string stats = root_dir + "/server.stats";
    server_pid = fork();
    if (server_pid == 0) {
        // The server's statistics are collected from its stderr, which stop() reads back from this
        // file. The child leaves with _exit so that it does not run the parent's exit handlers.
        if (!std::freopen(stats.c_str(), "w", stderr)) _exit(126);
        execl(server.c_str(), server.c_str(), "-manual", "-stats", static_cast<char *>(nullptr));
        _exit(127);
    }
    // Waits up to 500 * 10 ms = 5 s for the server's file to appear. Running out of time is not
    // reported here; the connect below then decides.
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
    ProcessHeader *p = proces_header;
    static VmValueCell sample;
    if (!_cpu.symbol_hash)
        _cpu.symbol_hash = creat_hash_tbl(&sample, &sample.hash_link, &sample.name, 251, HASH_KEY_POINTER, nullptr);
    for (int k = 0; k < kFields; ++k) {
        VmValueCell *v = new_cell(SYM_LONG);
        v->value.l = k * 7;
        // The cell borrows the text from names, which must not change from here on. The name is
        // set before linking because the table was created with that member as its key.
        v->name = names[size_t(k)].c_str();
        hash_link(_cpu.symbol_hash, v);
    }
    qput_lval(8, 1);   // actual.occ
    std::string forms = std::string("xxbnprint") + std::string(7, ' ') + "00";
    if (frm_create_session_forms(p, forms.c_str(), 0) != 1 || frm_read_forms(0) != 1) return false;
    // Both benchmarks take the form from current_form, the peer to get the window it prints into.
    p->current_form = p->forms_read;
    ds_flush();
    // The flush above keeps start-up traffic out of the totals. The real function must be saved
    // before it is replaced, since counting_write calls it through device_write.
    device_write = ds_outstream->fn.write;
    ds_outstream->fn.write = counting_write;
    return ok = ds_server_is_running == 1;
}

void stop()
{
    if (server_pid > 0) {
        ds_close_pause_short = ds_close_pause_long = 0;
        ds_close_server();
        // Waiting for the server to end makes sure its statistics are completely written before
        // they are read.
        waitpid(server_pid, nullptr, 0);
        std::ifstream in(root_dir + "/server.stats");
        std::string line;
        while (std::getline(in, line)) std::printf("ds_testserver: %s\n", line.c_str());
    }
    if (!root_dir.empty()) std::filesystem::remove_all(root_dir);
}

double minimum_bytes_per_form = 0;

// Takes differences over the whole loop, not running totals. The number of requests is the
// caller's figure and is not counted here: 1000 forms at 200 requests make 200000, which kIsRate
// divides by the elapsed time.
void report(benchmark::State &state, long long bytes, long writes, int requests_per_form)
{
    const double forms = double(state.iterations());
    const double per_form = double(bytes) / forms;
    state.counters["bytes_per_form"] = per_form;
    state.counters["writes_per_form"] = double(writes) / forms;
    state.counters["requests_per_s"] =
        benchmark::Counter(forms * requests_per_form, benchmark::Counter::kIsRate);
    // While the minimum is still zero, as when a filter leaves out the peer, no ratio is given.
    if (minimum_bytes_per_form > 0) state.counters["bytes_ratio"] = per_form / minimum_bytes_per_form;
}

// The protocol's minimum: one PrintString per field with its position and
// attribute.
void BM_OnePrintStringPerField(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("no display server");
        return;
    }
    ProcessHeader *p = proces_header;
    auto *form = static_cast<FormRecord *>(p->current_form);
    char text[16];
    long long bytes = written_bytes;
    long writes = write_calls;
    for (auto _ : state) {
        for (int k = 0; k < kFields; ++k) {
            // Repeats the positions and values start() gave the fields, padded to their 8 digits:
            // field 57 is sent as 399 and five spaces. A change to the layout there has to be made
            // here too.
            std::snprintf(text, sizeof text, "%-8d", k * 7);
            ds_print_string(p->pid, form->window, (k % 10) * 11, k / 10, text, 0);
        }
        ds_flush();
    }
    bytes = written_bytes - bytes;
    minimum_bytes_per_form = double(bytes) / double(state.iterations());
    report(state, bytes, write_calls - writes, kFields);
}
// Benchmarks run in the order they are registered, so this one stays ahead of BM_PrintForm, which
// needs its minimum.
BENCHMARK(BM_OnePrintStringPerField)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_PrintForm(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("no display server");
        return;
    }
    BuiltinFunctionPtr print_form = builtin_by_name("print.form");
    long long bytes = written_bytes;
    long writes = write_calls;
    for (auto _ : state) {
        print_form(0);
        ds_flush();
    }
    // Moving, attribute, colour and the text: four requests a field.
    report(state, written_bytes - bytes, write_calls - writes, 4 * kFields);
    // Follows from the request figures handed to report, 4 * 200 here against 200 in the peer, and
    // is not measured.
    state.counters["request_ratio"] = 4.0;
}
BENCHMARK(BM_PrintForm)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

// A main of its own lets stop() run after the last benchmark, when the server can be closed and
// its statistics printed.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop();
    return 0;
}
