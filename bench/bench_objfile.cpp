// Object-file reader and writer against copying the same bytes with
// memcpy-based buffers: the price of decoding and encoding every field of a
// 1 MiB object over moving it as one block.
#include "headers/itab.h"
#include "headers/objfile.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

using Bytes = std::vector<unsigned char>;

// An object of about 1 MiB: half of it code (4000 functions), the rest symbols, functions,
// strings, constants and names, in the proportions of a large program.
static const ObjectFile &big_object()
{
    // Built on the first call and shared afterwards. Callers fetch it before their timed loop, so
    // building it is not measured.
    static ObjectFile o = [] {
        ObjectFile o;
        objfile_init_header(&o.header, false);
        o.header.flags = OBJ_DEBUG;
        o.header.startdate = 739000;
        o.header.obj_revision = 1;
        // 4000 functions of 132 bytes: SUB_TEXT, 38 pushes, RET, SUB_LINK.
        std::vector<uint32_t> starts;
        for (int f = 0; f < 4000; f++) {
            // Noted before the function's bytes are appended, so it is the function's offset in
            // the code: 132 * f.
            starts.push_back((uint32_t)o.code.size());
            // The function number is stored high byte first: f = 300 gives 1, 44. The 122 equals 7
            // head bytes + 38 * 3 push bytes + 1 for RET, which is the offset of SUB_LINK within
            // the function.
            const unsigned char head[] = {SUB_TEXT, 0, 0, 0, 122, (unsigned char)(f >> 8), (unsigned char)f};
            o.code.insert(o.code.end(), head, head + sizeof head);
            for (int k = 0; k < 38; k++) {
                // Wraps at 12000, the number of symbols added below, so each push names an
                // existing symbol: f = 315, k = 30 gives 12000, which becomes 0. Changing one
                // count means changing the other.
                unsigned sym = (unsigned)(f * 38 + k) % 12000;
                const unsigned char push[] = {PUSH, (unsigned char)(sym >> 8), (unsigned char)sym};
                o.code.insert(o.code.end(), push, push + 3);
            }
            const unsigned char tail[] = {RET, SUB_LINK, 0, 0, 0, 10, 0, 0, 0, 0, 0};
            o.code.insert(o.code.end(), tail, tail + sizeof tail);
        }
        const ObjectAttributeTable *t = obj_attr_compiler_table();
        const ObjectAttributeBits &b = obj_compiler_bits;
        // Symbols carry an index into the attribute table, not the bits themselves, and it is
        // narrowed to one byte.
        uint8_t longs = (uint8_t)obj_attr_index(t, b.LONG);
        uint8_t strings = (uint8_t)obj_attr_index(t, b.STRING | b.WIDTH16);
        uint8_t arrays = (uint8_t)obj_attr_index(t, b.LONG | b.ARRAY);
        for (int i = 0; i < 12000; i++) {
            std::string name = "module_variable_" + std::to_string(i);
            // The three kinds take turns, 4000 symbols of each. String sizes run from 256 to 1255,
            // more than one byte can hold, and the arrays have two dimensions, 10 by 20.
            switch (i % 3) {
            case 0: o.symbols.push_back({longs, {}, name}); break;
            case 1: o.symbols.push_back({strings, {(uint32_t)(256 + i % 1000)}, name}); break;
            default: o.symbols.push_back({arrays, {10, 20}, name}); break;
            }
        }
        uint8_t fn = (uint8_t)obj_attr_index(t, b.FUNCTION);
        // Must follow the code loop, which fills starts: function_2 gets offset 264.
        for (int i = 0; i < 4000; i++)
            o.functions.push_back({fn, {starts[i]}, "function_" + std::to_string(i)});
        for (int i = 0; i < 2000; i++) o.global_functions.push_back("builtin_" + std::to_string(i));
        for (int i = 0; i < 4000; i++)
            o.strings.push_back("message text number " + std::to_string(i) + " of the program");
        // The constants are held as text, from "0.25" to "999.25".
        for (int i = 0; i < 1000; i++) o.doubles.push_back(std::to_string(i) + ".25");
        o.idents.push_back("@(#)big.4gl, 26/12/21 [14:00], From bench");
        o.descriptions.present = true;
        return o;
    }();
    return o;
}

// The encoded form of big_object(), made once. It is the input of the read, checksum and copy
// benchmarks, and its size is the base of every rate. A failed write aborts, as there is no
// benchmark state here to report it to.
static const Bytes &big_bytes()
{
    static Bytes bytes = [] {
        ObjectFile o = big_object();
        Bytes b;
        ObjectFileError err;
        if (objfile_write(&o, &b, &err) != OBJ_OK) abort();
        return b;
    }();
    return bytes;
}

static void BM_ObjfileWrite(benchmark::State &state)
{
    // A copy of its own, because objfile_write takes a pointer to a non-const object and the
    // shared one must stay as built.
    ObjectFile o = big_object();
    Bytes out;
    ObjectFileError err;
    for (auto _ : state) {
        if (objfile_write(&o, &out, &err) != OBJ_OK) state.SkipWithError(err.text);
        benchmark::DoNotOptimize(out.data());
    }
    // Uses the encoded size, so the rate can be set beside those of reading and copying.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)big_bytes().size());
    state.counters["object_bytes"] = (double)big_bytes().size();
}

static void BM_ObjfileRead(benchmark::State &state)
{
    const Bytes &in = big_bytes();
    // Declared outside the loop: each pass decodes into the same object, so replacing the previous
    // contents is part of the measured time.
    ObjectFile o;
    ObjectFileError err;
    for (auto _ : state) {
        if (objfile_read(in, &o, &err) != OBJ_OK) state.SkipWithError(err.text);
        benchmark::DoNotOptimize(o.symbols.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

static void BM_ObjfileChecksum(benchmark::State &state)
{
    const Bytes &in = big_bytes();
    // DoNotOptimize keeps the compiler from dropping a call whose result is otherwise unused.
    for (auto _ : state) benchmark::DoNotOptimize(objfile_verify_checksum(in));
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

static void BM_ObjfileCheckCode(benchmark::State &state)
{
    const ObjectFile &o = big_object();
    ObjectFileError err;
    for (auto _ : state)
        if (objfile_check_code(&o, &err) != OBJ_OK) state.SkipWithError(err.text);
    // The rate is stated over the whole encoded file, not over the 528000 bytes of code alone.
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)big_bytes().size());
}

// The peer: the same bytes copied into a fresh buffer with memcpy.
static void BM_MemcpyCopy(benchmark::State &state)
{
    const Bytes &in = big_bytes();
    for (auto _ : state) {
        // Made anew in each pass, so the peer's time includes the allocation and the vector's zero
        // fill as well as the memcpy.
        Bytes out(in.size());
        memcpy(out.data(), in.data(), in.size());
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed((int64_t)state.iterations() * (int64_t)in.size());
}

BENCHMARK(BM_ObjfileWrite)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjfileRead)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjfileChecksum)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ObjfileCheckCode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MemcpyCopy)->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
