// 10^6 rows of 100 bytes written into a result set (which spills past
// 64 KiB into its overflow file) and read back, against the same bytes
// through stdio to a temporary file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>

#include "lib/al_1/env.h"
#include "lib/qp/qp_rds.h"
#include "tests/support/vse_root.h"

namespace {

// Times a round trip of fixed-size rows through a result set and, as the baseline, through a stdio
// temporary file. Both benchmarks fill the same row pattern, write ROWS rows in sequence, go back
// to the start and sum the first byte of each row read, so that the reads have a result the
// optimizer must keep.
constexpr int ROWS = 1000000;
constexpr int SIZE = 100;

void BM_RdsSpill(benchmark::State &state)
{
    // Static, because the benchmark library may call this function several times while it settles
    // the iteration count.
    static vse_test::VseRoot root;
    set_vse(root.root().c_str());
    RdsColumn column;
    column.type = RDS_STRING;
    column.size = SIZE;
    unsigned char row[SIZE];
    std::memset(row, 'r', sizeof row);
    for (auto _ : state) {
        Rds *rds = rds_open(SIZE, SIZE, 1, &column, 0, RDS_SEQUENTIAL);
        for (int i = 0; i < ROWS; ++i) {
            // The row number goes over the first four bytes; the other 96 stay 'r'.
            std::memcpy(row, &i, sizeof i);
            if (rds_put_seq(rds, row) != 0) {
                state.SkipWithError("put failed");
                break;
            }
        }
        rds_start_get_seq(rds);
        long sum = 0;
        while (rds_get_seq(rds, row) == 0)
            sum += row[0];
        benchmark::DoNotOptimize(sum);
        rds_close(rds);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(ROWS) * SIZE);
}
BENCHMARK(BM_RdsSpill)->Unit(benchmark::kMillisecond);

void BM_StdioTempFile(benchmark::State &state)
{
    unsigned char row[SIZE];
    std::memset(row, 'r', sizeof row);
    for (auto _ : state) {
        FILE *f = std::tmpfile();
        for (int i = 0; i < ROWS; ++i) {
            std::memcpy(row, &i, sizeof i);
            std::fwrite(row, SIZE, 1, f);
        }
        // C requires a reposition between writing and reading one stream; this one also starts the
        // reads at row 0.
        std::rewind(f);
        long sum = 0;
        while (std::fread(row, SIZE, 1, f) == 1)
            sum += row[0];
        benchmark::DoNotOptimize(sum);
        std::fclose(f);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(ROWS) * SIZE);
}
BENCHMARK(BM_StdioTempFile)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
