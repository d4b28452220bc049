// The graphical built-ins against the display protocol library they sit on,
// and the marshalling buffers against hand-written big-endian packing:
//   - create.object with a ten-attribute argument list and change.object
//     with ten attribute pairs, each against the same request encoded with
//     lib/ds_1 directly (target: within 2x);
//   - create.polygon of 512 points (target: at least 10^7 points a second
//     at the protocol's 8 bytes a point);
//   - mixed marshalling writes and reads against packing into a
//     std::vector (target: within 1.2x).
// The requests go to /dev/null through the display streams.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lib/al_1/hash.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/ds_1/ds.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_marshall.h"
#include "mir/ds_link/ds_server.h"
#include "mir/mir/builtin.h"
#include "mir/mir/process.h"
#include "mir/mir/value.h"

namespace {

// A 4GL process with an evaluation stack whose built-ins write to a
// display stream that leads nowhere.
struct Vm {
    std::vector<VmStackEntry> stack = std::vector<VmStackEntry>(64);
    std::vector<char> scratch = std::vector<char>(VM_SCRATCH_SIZE);
    std::unique_ptr<ProcessHeader> process = std::make_unique<ProcessHeader>();
    std::vector<std::unique_ptr<VmValueCell>> cells;
    std::vector<std::unique_ptr<char[]>> storage;
    VmValueCell sample{};

    Vm()
    {
        _cpu = {};
        process->pid = 3;
        process->memory_id = mal_reserve_id(0, 16384);
        proces_header = process.get();
        // Listed like any process, so that part ids come from its own counter.
        process_table[process->pid % PROCESS_TABLE_SIZE] = process.get();
        for (VmStackEntry &e : stack) {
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
        DsSetStreams(sopen("/dev/null", "r"), sopen("/dev/null", "w"));
        ds_server_is_running = 1;
        ds_user_pref.server_type = 3;
        init_fhash();
    }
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
    VmValueCell *points(int n)
    {
        cells.push_back(std::make_unique<VmValueCell>());
        VmValueCell *c = cells.back().get();
        *c = {};
        c->name = "p";
        c->flags = SYM_LONG | SYM_ARRAY;
        c->dims = 2;
        int32_t counts[2] = {n, 2};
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
    void call(BuiltinFunctionPtr f, const std::vector<VmValueCell *> &args)
    {
        VmStackEntry *top = &stack[0];
        for (VmValueCell *a : args) {
            ++top;
            top->temp = *a;
            top->cell = a;
        }
        top -= args.size() - 1;
        _cpu.stack_top = top;
        _cpu.scratch_free = scratch.data();
        f(int(args.size()));
    }
};

Vm &vm()
{
    static Vm one;
    return one;
}

const int kIds[10] = {DsNx, DsNy, DsNwidth, DsNheight, DsNmapped, DsNborderWidth, DsNrow, DsNcolumn, DsNrows,
                      DsNcolumns};

void BM_CreateObjectWithList(benchmark::State &state)
{
    Vm &v = vm();
    v.call(builtin_by_name("create.arglist"), {});
    VmValueCell *list = v.lng(get_lval(v.stack[1].cell));
    for (int i = 0; i < 10; i++) v.call(builtin_by_name("add.arg"), {list, v.lng(kIds[i]), v.lng(i * 3)});
    BuiltinFunctionPtr create = builtin_by_name("create.object");
    std::vector<VmValueCell *> args = {v.lng(32), v.lng(0), v.lng(DsNargList), list};
    for (auto _ : state) v.call(create, args);
    DsFlush();
}
BENCHMARK(BM_CreateObjectWithList)->Iterations(100000);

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
    std::vector<VmValueCell *> args = {v.lng(12), v.lng(13), v.lng(-1), v.lng(512), v.points(512)};
    for (auto _ : state) v.call(create, args);
    DsFlush();
    state.SetItemsProcessed(int64_t(state.iterations()) * 512);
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
            sum += DsUnmarshallReadShort(&u);
            sum += DsUnmarshallReadLong(&u);
            sum += DsUnmarshallReadFloat(&u);
            sum += DsUnmarshallReadDouble(&u);
        }
    }
    benchmark::DoNotOptimize(sum);
    DsMarshallFreeBuffer(&b);
    state.SetItemsProcessed(int64_t(state.iterations()) * 8000);
}
BENCHMARK(BM_Marshall)->Iterations(1250);

void put_be(std::vector<unsigned char> &v, uint64_t x, int n)
{
    for (int k = n - 1; k >= 0; k--) v.push_back(static_cast<unsigned char>(x >> (8 * k)));
}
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
        v.clear();
        for (int i = 0; i < 1000; i++) {
            put_be(v, uint16_t(i), 2);
            put_be(v, uint32_t(i * 1000), 4);
            float f = float(i) * 0.5f;
            uint32_t fb;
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

}  // namespace

BENCHMARK_MAIN();
