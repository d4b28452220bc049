// Filling a 200-field classic form with input.field against
// ds_testserver -fieldedit -fieldreturn 0 -stats: the server edits each
// field and answers its FieldInput at once with the field's text, which the
// VM converts, stores and shows again. One iteration fills the form (200
// fields). The peers, in the same run and through the same link:
//  - BM_GetCpRoundTrips: 200 get.cp calls, the screen built-ins' round trip
//    of a process (the built-in called, its reply waited for and taken);
//    fill_ratio is the time per filled field over the time per get.cp.
//  - BM_FieldInputEncoded: the protocol's minimum for filling, encoded with
//    the display library alone: one FieldInput with the same attributes and
//    its reply per field. request_rate_ratio is its fields per second over
//    input.field's, bytes_ratio input.field's bytes per form over its.
// writes_per_field counts the write calls below the VM's stream (one per
// flush). At the end the server's own count of requests and bytes is
// printed.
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
#include "lib/ds_1/ds.h"
#include "lib/ds_1/ds_connect.h"
#include "lib/ds_1/ds_wire.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_cwindow.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/ds_form.h"
#include "mir/mir/form_read.h"
#include "mir/mir/frm_input.h"
#include "mir/mir/frm_out.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/symbol.h"
#include "mir/mir/tests/form_gen.h"
#include "mir/mir/value.h"

namespace {

constexpr int kFields = 200;

std::string root_dir;
pid_t server_pid = -1;

// What the VM writes to the display, counted below its stream.
long long written_bytes = 0;
long write_calls = 0;
StreamWriteFn device_write = nullptr;
int counting_write(intptr_t handle, const void *buffer, int count)
{
    int n = device_write(handle, buffer, count);
    if (n > 0) written_bytes += n;
    ++write_calls;
    return n;
}

std::vector<std::unique_ptr<VmValueCell>> cells;
std::vector<std::string> names;
int32_t event_record[12];
VmValueCell *record = nullptr, *column = nullptr, *row = nullptr;

VmValueCell *new_cell(uint32_t flags)
{
    cells.push_back(std::make_unique<VmValueCell>());
    VmValueCell *c = cells.back().get();
    *c = {};
    c->flags = flags;
    c->name = vm_empty_name;
    return c;
}

// Calls a built-in as the interpreter does, repeating the call while the
// process waits for its reply (the scheduler's part): the reply is read
// from the link in between. The wait polls without sleeping, as the
// scheduler does while another process is runnable (the screen built-ins'
// own get.cp bench runs so).
std::vector<VmStackEntry> stack(16);
int32_t call(BuiltinFunctionPtr f, std::initializer_list<VmValueCell *> args)
{
    for (;;) {
        VmStackEntry *top = &stack[1];
        size_t k = 0;
        for (VmValueCell *a : args) {
            stack[1 + k].temp = *a;
            stack[1 + k].cell = a;
            ++k;
        }
        _cpu.stack_base = &stack[0];
        _cpu.stack_top = top;
        _cpu.status &= ~CPU_REPEAT;
        int kind = f(int(args.size()));
        if (!(_cpu.status & CPU_REPEAT)) return kind == 1 ? get_lval(_cpu.stack_top->cell) : 0;
        while (!DsSomeThingPending(0)) {
        }
        DsReadInput();
    }
}

VmValueCell *number(int32_t v)
{
    VmValueCell *c = new_cell(SYM_LONG);
    c->value.l = v;
    return c;
}

bool start()
{
    static bool started = false, ok = false;
    if (started) return ok;
    started = true;
    char dir[] = "/tmp/vse-bench-XXXXXX";
    if (!mkdtemp(dir)) return false;
    root_dir = dir;
    for (const char *sub : {"/tmp", "/obj", "/log", "/lib/user"}) std::filesystem::create_directories(root_dir + sub);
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
        form.fields.push_back(form_gen::Field{.row = k / 10, .column = (k % 10) * 11, .name = name,
                                              .type_letter = 'l', .digv = 8, .echo = 1, .seqnr = k + 1});
    }
    std::string path = root_dir + "/" + form_gen::form_path("dd", "fbninput");
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << form.bytes(false);

    const char *build = std::getenv("VSE_BUILD_DIR");
    std::string server = std::string(build ? build : ".") + "/bin/ds_testserver";
    std::string stats = root_dir + "/server.stats";
    server_pid = fork();
    if (server_pid == 0) {
        if (!std::freopen(stats.c_str(), "w", stderr)) _exit(126);
        execl(server.c_str(), server.c_str(), "-manual", "-stats", "-fieldedit", "-fieldreturn", "0",
              static_cast<char *>(nullptr));
        _exit(127);
    }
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
        v->name = names[size_t(k)].c_str();
        hash_link(_cpu.symbol_hash, v);
    }
    // The predefined variables the form built-ins keep their state in.
    static std::vector<std::string> texts;
    texts.reserve(VM_QUICK_SLOTS);
    for (int n = 1; n < VM_QUICK_SLOTS; ++n) {
        const char *name = quick_access_name(n);
        if (!name || !name[0]) continue;
        VmValueCell *c = new_cell(SYM_LONG);
        if (name[std::strlen(name) - 1] == '$') {
            texts.emplace_back(41, '\0');
            c->flags = SYM_STRING;
            c->value.p.data = c->value.p.base = texts.back().data();
            c->size = 40;
            c->data_end = c->value.p.data + 40;
            c->dims = 1;
        }
        p->quick[n] = c;
    }
    qput_lval(8, 1);   // actual.occ
    record = new_cell(SYM_LONG | SYM_ARRAY);
    record->dims = 1;
    int32_t counts[1] = {12};
    pre_load_array(record, counts);
    record->value.p.data = reinterpret_cast<char *>(event_record);
    record->data_end = record->value.p.data + sizeof event_record;
    column = new_cell(SYM_LONG);
    row = new_cell(SYM_LONG);
    std::string forms = std::string("xxbninput") + std::string(7, ' ') + "00";
    if (frm_create_session_forms(p, forms.c_str(), 0) != 1) return false;
    call(builtin_by_name("read.form"), {});
    call(builtin_by_name("form.control"), {number(1)});
    call(builtin_by_name("print.form"), {});
    p->screen_window = static_cast<FormRecord *>(p->current_form)->window;
    ds_flush();
    device_write = ds_outstream->fn.write;
    ds_outstream->fn.write = counting_write;
    return ok = ds_server_is_running == 1 && p->current_form;
}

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

// Seconds per round trip and per field, fields per second and bytes per
// form of the peers, for the ratios of the later benchmarks.
double get_cp_seconds = 0, encoded_fields_per_second = 0, encoded_bytes_per_form = 0;

double elapsed_seconds(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

void BM_GetCpRoundTrips(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("no display server");
        return;
    }
    BuiltinFunctionPtr get_cp = builtin_by_name("get.cp");
    auto since = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (int k = 0; k < kFields; ++k) call(get_cp, {column, row});
    get_cp_seconds = elapsed_seconds(since) / (double(state.iterations()) * kFields);
    state.counters["round_trips_per_s"] =
        benchmark::Counter(double(state.iterations()) * kFields, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_GetCpRoundTrips)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

// The same FieldInput requests input.field sends (position, no keys, the
// field's text, lengths and its options string), each with its reply.
void BM_FieldInputEncoded(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("no display server");
        return;
    }
    ProcessHeader *p = proces_header;
    auto *form = static_cast<FormRecord *>(p->current_form);
    struct Request {
        int row, column, max;
        std::string initial, options;
    };
    std::vector<Request> requests;
    for (FieldRecord *f = form->first_field; f; f = f->next) {
        Request r{};
        frm_field_pos(form, f, &r.row, &r.column);
        r.max = f->display_width;
        r.initial = std::to_string(f->variable ? get_lval(f->variable) : 0);
        r.options = frm_input_options(form, f, 0, false, false);
        requests.push_back(r);
    }
    long long bytes = written_bytes;
    long writes = write_calls;
    auto since = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (const Request &r : requests) {
            DsSetRequest(DsMsgFieldInput, p->pid, form->window);
            DsSetAttribute(DsNrow, r.row);
            DsSetAttribute(DsNcolumn, r.column);
            DsSetAttribute(DsNdata, "", 0);
            DsSetAttribute(DsNoinp, r.initial.c_str());
            DsSetAttribute(DsNminl, 0);
            DsSetAttribute(DsNmaxl, r.max);
            DsSetAttribute(DsNmaxbytes, r.max);
            DsSetAttribute(DsNoptions, r.options.c_str());
            DsSendRequest();
            DsFlush();
            while (DsNextReply(p->pid) == 0) DsSomeThingPending(0);
        }
    const double fields = double(state.iterations()) * double(requests.size());
    encoded_fields_per_second = fields / elapsed_seconds(since);
    encoded_bytes_per_form = double(written_bytes - bytes) / double(state.iterations());
    state.counters["fields_per_s"] = benchmark::Counter(fields, benchmark::Counter::kIsRate);
    state.counters["bytes_per_form"] = encoded_bytes_per_form;
    state.counters["writes_per_field"] = double(write_calls - writes) / fields;
}
BENCHMARK(BM_FieldInputEncoded)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_InputFieldFill(benchmark::State &state)
{
    if (!start()) {
        state.SkipWithError("no display server");
        return;
    }
    BuiltinFunctionPtr form_control = builtin_by_name("form.control");
    BuiltinFunctionPtr input_field = builtin_by_name("input.field");
    VmValueCell *select = number(10);
    std::vector<VmValueCell *> sequence;
    for (int k = 1; k <= kFields; ++k) sequence.push_back(number(k));
    long long bytes = written_bytes;
    long writes = write_calls;
    long failed = 0;
    auto since = std::chrono::steady_clock::now();
    for (auto _ : state)
        for (VmValueCell *seq : sequence) {
            call(form_control, {select, seq});
            if (call(input_field, {record}) != 0) ++failed;
        }
    const double seconds = elapsed_seconds(since);
    const double fields = double(state.iterations()) * kFields;
    const double per_form = double(written_bytes - bytes) / double(state.iterations());
    if (failed) state.SkipWithError("input.field failed");
    state.counters["fields_per_s"] = benchmark::Counter(fields, benchmark::Counter::kIsRate);
    state.counters["bytes_per_form"] = per_form;
    state.counters["writes_per_field"] = double(write_calls - writes) / fields;
    if (get_cp_seconds > 0) state.counters["fill_ratio"] = seconds / fields / get_cp_seconds;
    if (encoded_fields_per_second > 0)
        state.counters["request_rate_ratio"] = encoded_fields_per_second / (fields / seconds);
    if (encoded_bytes_per_form > 0) state.counters["bytes_ratio"] = per_form / encoded_bytes_per_form;
}
BENCHMARK(BM_InputFieldFill)->Iterations(1000)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop();
    return 0;
}
