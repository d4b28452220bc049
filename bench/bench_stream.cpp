// Reading a 64 MiB file through a buffered stream against stdio, in the same
// run: byte by byte (sgetc vs getc), by 32-bit big-endian integers (r_long vs
// four getc / fread of four bytes) and by blocks (sread_blok vs fread).
#include <arpa/inet.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/al_1/stream.h"

namespace {

// Compares the Stream reader with stdio on one shared temporary file, which the first call of
// bench_file() creates. Each iteration opens the file, reads it to the end and closes it, so
// opening and closing are part of the time and reading restarts at offset 0. The byte and integer
// loops add up what they read and hand the sum to DoNotOptimize, which keeps the compiler from
// dropping the work. All of them report throughput through set_bytes().
constexpr size_t FILE_SIZE = 64u << 20;

// The test file, written once and removed at exit. The name lives in plain
// storage so that it is still there when the exit handler runs.
char bench_path[64];

void bench_remove_file()
{
    unlink(bench_path);
}

const char *bench_file()
{
    // An empty name means that the file has not been made yet; later calls just return the name.
    if (!bench_path[0]) {
        snprintf(bench_path, sizeof bench_path, "/tmp/bench-stream-XXXXXX");
        // mkstemp replaces the X characters in place, so bench_path then holds the real name for
        // the readers and the exit handler.
        int fd = mkstemp(bench_path);
        if (fd < 0)
            std::abort();
        std::atexit(bench_remove_file);
        std::vector<char> block(1 << 20);
        // The fixed seed gives the same bytes in every run, so results stay comparable.
        std::mt19937 gen(1);
        for (char &c : block)
            c = static_cast<char>(gen());
        // Writes the same 1 MiB block 64 times. The block size must divide FILE_SIZE, or the file
        // would come out longer than the readers and set_bytes() assume.
        for (size_t done = 0; done < FILE_SIZE; done += block.size())
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size()))
                std::abort();
        close(fd);
    }
    return bench_path;
}

void set_bytes(benchmark::State &state)
{
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * FILE_SIZE);
}

// ------------------------------------------------------------------ bytes

void BM_StreamSgetc(benchmark::State &state)
{
    for (auto _ : state) {
        Stream *s = sopen(bench_file(), "r");
        unsigned sum = 0;
        int c;
        while ((c = sgetc(s)) >= 0)
            sum += c;
        benchmark::DoNotOptimize(sum);
        sclose(s);
    }
    set_bytes(state);
}

void BM_StdioGetc(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = fopen(bench_file(), "r");
        unsigned sum = 0;
        int c;
        // c has to be an int: a data byte 0xFF comes back as 255 and stays distinct from the
        // negative EOF.
        while ((c = getc(f)) != EOF)
            sum += c;
        benchmark::DoNotOptimize(sum);
        fclose(f);
    }
    set_bytes(state);
}

void BM_StdioGetcUnlocked(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = fopen(bench_file(), "r");
        unsigned sum = 0;
        int c;
        // Skips the per-call locking of getc, which is possible because this thread alone uses f.
        while ((c = getc_unlocked(f)) != EOF)
            sum += c;
        benchmark::DoNotOptimize(sum);
        fclose(f);
    }
    set_bytes(state);
}

// -------------------------------------------------------- 32-bit integers

void BM_StreamRLong(benchmark::State &state)
{
    for (auto _ : state) {
        Stream *s = sopen(bench_file(), "r");
        uint32_t sum = 0;
        // The count alone ends the loop: 67108864 / 4 = 16777216 reads use up the file exactly.
        // The unsigned sum may wrap without harm.
        for (size_t i = 0; i < FILE_SIZE / 4; i++)
            sum += static_cast<uint32_t>(r_long(s));
        benchmark::DoNotOptimize(sum);
        sclose(s);
    }
    set_bytes(state);
}

void BM_StdioGetcLong(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = fopen(bench_file(), "r");
        uint32_t sum = 0;
        for (size_t i = 0; i < FILE_SIZE / 4; i++) {
            // Separate statements fix the order of the reads; within one expression the order of
            // the getc calls would be unspecified. Bytes 00 00 01 2C give 300. The cast comes
            // before the shift so that a high first byte does not overflow a signed int.
            uint32_t v = static_cast<uint32_t>(getc(f)) << 24;
            v |= static_cast<uint32_t>(getc(f)) << 16;
            v |= static_cast<uint32_t>(getc(f)) << 8;
            v |= static_cast<uint32_t>(getc(f));
            sum += v;
        }
        benchmark::DoNotOptimize(sum);
        fclose(f);
    }
    set_bytes(state);
}

void BM_StdioFreadLong(benchmark::State &state)
{
    for (auto _ : state) {
        FILE *f = fopen(bench_file(), "r");
        uint32_t sum = 0;
        for (size_t i = 0; i < FILE_SIZE / 4; i++) {
            uint32_t v;
            if (fread(&v, 4, 1, f) != 1)
                break;
            // fread leaves the bytes in file order, so ntohl is needed to get the same value as
            // the getc version on a little-endian host.
            sum += ntohl(v);
        }
        benchmark::DoNotOptimize(sum);
        fclose(f);
    }
    set_bytes(state);
}

// ------------------------------------------------------------------ blocks

void BM_StreamSreadBlok(benchmark::State &state)
{
    // The block size comes from Arg(), and the buffer is allocated once, outside the timed loop.
    std::vector<char> buf(state.range(0));
    for (auto _ : state) {
        Stream *s = sopen(bench_file(), "r");
        while (sread_blok(buf.data(), static_cast<int>(buf.size()), s) > 0)
            benchmark::DoNotOptimize(buf.data());
        sclose(s);
    }
    set_bytes(state);
}

void BM_StdioFread(benchmark::State &state)
{
    std::vector<char> buf(state.range(0));
    for (auto _ : state) {
        FILE *f = fopen(bench_file(), "r");
        // With an item size of 1 the result is a byte count, so a short last block still counts.
        // At 100 bytes the file ends with a block of 64, and the next call returns 0.
        while (fread(buf.data(), 1, buf.size(), f) > 0)
            benchmark::DoNotOptimize(buf.data());
        fclose(f);
    }
    set_bytes(state);
}

}  // namespace

BENCHMARK(BM_StreamSgetc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioGetc)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioGetcUnlocked)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StreamRLong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioGetcLong)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioFreadLong)->Unit(benchmark::kMillisecond);
// Both block benchmarks need the same sizes, so that each result has its counterpart.
BENCHMARK(BM_StreamSreadBlok)->Arg(100)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StdioFread)->Arg(100)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
