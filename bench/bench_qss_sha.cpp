// Record sort and SHA-1 against the peers a user would otherwise use:
// qss.sort of 10^6 records of two longs by two keys against Lua 5.4's
// table.sort with a comparison function on the same data (both timed around
// the sort alone: Lua reports its own os.clock), and sha.add.data over
// 256 MiB in 64 KiB pieces against sha1sum of the same bytes in a file (the
// file is read once before, so both read from memory).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "lib/security/sha1.h"
#include "mir/mir/bi_sort.h"

namespace {

constexpr int kRecords = 1000000;
constexpr size_t kShaBytes = size_t(256) << 20;
constexpr size_t kPiece = 64 << 10;

// The same pseudo-random pairs in C++ and in Lua: x = (x * 69069 + 1) mod 2^32,
// keys in 0..999 and 0..999999 so that the first key has many ties.
std::vector<int32_t> make_pairs()
{
    std::vector<int32_t> v(2 * size_t(kRecords));
    uint32_t x = 12345;
    for (int i = 0; i < kRecords; ++i) {
        x = x * 69069u + 1u;
        v[2 * size_t(i)] = int32_t(x % 1000);
        x = x * 69069u + 1u;
        v[2 * size_t(i) + 1] = int32_t(x % 1000000);
    }
    return v;
}

const char kLuaSort[] = R"(
local n = 1000000
local t = {}
local x = 12345
for i = 1, n do
  x = (x * 69069 + 1) % 4294967296
  local a = x % 1000
  x = (x * 69069 + 1) % 4294967296
  t[i] = {a, x % 1000000}
end
local start = os.clock()
table.sort(t, function(p, q)
  if p[1] ~= q[1] then return p[1] < q[1] end
  return p[2] < q[2]
end)
io.write(string.format("%.6f\n", os.clock() - start))
)";

void BM_sort_qss(benchmark::State &state)
{
    const std::vector<int32_t> input = make_pairs();
    std::vector<int32_t> work;
    const QssField keys[] = {{0, 0, QSS_NATIVE_LONG, 4}, {4, 0, QSS_NATIVE_LONG, 4}, {-1, 0, 0, 0}};
    for (auto _ : state) {
        work = input;
        auto t0 = std::chrono::steady_clock::now();
        qss_qsort(reinterpret_cast<char *>(work.data()), kRecords, 8, keys);
        auto t1 = std::chrono::steady_clock::now();
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
    for (int i = 1; i < kRecords; ++i)
        if (work[2 * size_t(i - 1)] > work[2 * size_t(i)]) state.SkipWithError("not sorted");
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_sort_qss)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_sort_lua(benchmark::State &state)
{
    std::string lua = find_on_path("lua5.4");
    if (lua.empty()) {
        state.SkipWithError("lua5.4 not found");
        return;
    }
    std::string script = "/tmp/bench_qss_sort.lua";
    write_file(script, kLuaSort);
    for (auto _ : state) {
        std::string out;
        if (!ok(run({lua, script}, "/tmp", &out))) {
            state.SkipWithError("lua5.4 failed");
            break;
        }
        state.SetIterationTime(std::atof(out.c_str()));
    }
    state.SetItemsProcessed(int64_t(state.iterations()) * kRecords);
}
BENCHMARK(BM_sort_lua)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

const std::vector<unsigned char> &sha_data()
{
    static const std::vector<unsigned char> data = [] {
        std::vector<unsigned char> d(kShaBytes);
        uint32_t x = 1;
        for (auto &b : d) {
            x = x * 1103515245u + 12345u;
            b = static_cast<unsigned char>(x >> 24);
        }
        return d;
    }();
    return data;
}

void BM_sha1_add_data(benchmark::State &state)
{
    const auto &data = sha_data();
    std::string digest;
    for (auto _ : state) {
        SecureHash h;
        SecureHash_Initialize(&h);
        for (size_t at = 0; at < data.size(); at += kPiece) SecureHash_AddData(&h, data.data() + at, kPiece);
        benchmark::DoNotOptimize(SecureHash_ComputeOutput(&h));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kShaBytes));
}
BENCHMARK(BM_sha1_add_data)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_sha1_sha1sum(benchmark::State &state)
{
    std::string tool = find_on_path("sha1sum");
    if (tool.empty()) {
        state.SkipWithError("sha1sum not found");
        return;
    }
    const auto &data = sha_data();
    std::string file = "/tmp/bench_qss_sha.data";
    write_file(file, std::string(reinterpret_cast<const char *>(data.data()), data.size()));
    std::string warm;
    run({tool, file}, "/tmp", &warm);
    for (auto _ : state)
        if (!ok(run({tool, file}, "/tmp"))) state.SkipWithError("sha1sum failed");
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kShaBytes));
    std::remove(file.c_str());
}
BENCHMARK(BM_sha1_sha1sum)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
