// Result data sets against SQLite, in one run:
//  - two million five-column rows into a reduced set (which spills past
//    64 KiB into its overflow file) and read back, against the same rows
//    into a TEMP table kept in a file (temp_store = FILE) and selected back;
//  - GROUP BY of a million rows into 1000 groups (COUNT, SUM, MIN, MAX)
//    through a grouped set, against SQLite's GROUP BY on an in-memory table;
//  - a filled set's stream form written through a pipe, against one plain
//    write of the same bytes.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/qp/qp_rds.h"
#include "tests/support/vse_root.h"

namespace {

// Runs each workload through a result data set and through its peer, with rows computed from the
// row number alone, so both sides get equal input without sharing a buffer. The set benchmarks
// call bench_root before they open a set, since it points the library and SQLite's temporary files
// at one root. Integers enter and leave the set's rows through put32 and get32. The reading loops
// add values into a sum handed to DoNotOptimize, which keeps the compiler from dropping the reads.
// The stream benchmarks share through_pipe, which owns the pipe and the draining thread and takes
// the writing step as a parameter.
vse_test::VseRoot &bench_root()
{
    // Made on the first call and kept for the life of the process: the pointer is not deleted, so
    // the root outlasts every benchmark that uses it.
    static vse_test::VseRoot *root = [] {
        auto *r = new vse_test::VseRoot;
        set_vse(r->root().c_str());
        setenv("SQLITE_TMPDIR", r->path("tmp").c_str(), 1);
        return r;
    }();
    return *root;
}

// Stores the high byte first, whatever the host's order. Going through uint32_t gives negative
// values a defined bit pattern: -500 becomes FF FF FE 0C.
void put32(unsigned char *p, int32_t v)
{
    auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<unsigned char>(u >> 24);
    p[1] = static_cast<unsigned char>(u >> 16);
    p[2] = static_cast<unsigned char>(u >> 8);
    p[3] = static_cast<unsigned char>(u);
}
int32_t get32(const unsigned char *p)
{
    // Each byte is widened to unsigned before its shift; as a plain int, a first byte of 0x80 or
    // more would be shifted into the sign bit.
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                                static_cast<uint32_t>(p[2]) << 8 | p[3]);
}

// ---------------------------------------------------------------- spilling

constexpr int SPILL_ROWS = 2000000;
// A number, a customer of 1000, a 20-byte name per customer, an amount and
// a status of 4: the shape of a result of a table view.
const RdsColumn spill_columns[] = {
    {.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1},
    {.type = RDS_LONG, .size = 4, .offset = 4, .dept = 1},
    {.type = RDS_VSTRING, .size = 20, .offset = 8, .dept = 1},
    {.type = RDS_DOUBLE, .size = 8, .offset = 28, .dept = 1},
    {.type = RDS_SHORT, .size = 2, .offset = 36, .dept = 1},
};
// The sum of the column sizes, 4 + 4 + 20 + 8 + 2, with no padding between columns; it must change
// together with spill_columns.
constexpr int SPILL_ROW = 38;

// One row before it is laid out for either side. The name buffer exceeds the 20-byte column, but
// the longest name, "customer 999", has 12 characters.
struct SpillValues {
    int32_t number, customer;
    char name[24];
    double amount;
    int16_t status;
};
// Computes row i without any state. Row 4321 gets customer 4321 / 2000 = 2, amount (4321 % 97) *
// 1.25 = 53 * 1.25 = 66.25 and status 432 % 4 = 0. The divisor 2000 gives customers 0 to 999 over
// the two million rows.
SpillValues spill_values(int i)
{
    SpillValues v{};
    v.number = i;
    v.customer = i / 2000;   // rows come grouped by customer, as an ordered view gives them
    std::snprintf(v.name, sizeof v.name, "customer %d", v.customer);
    v.amount = (i % 97) * 1.25;
    v.status = static_cast<int16_t>((i / 10) % 4);
    return v;
}

void BM_RdsReducedSpill(benchmark::State &state)
{
    bench_root();
    unsigned char row[SPILL_ROW];
    for (auto _ : state) {
        // The first size comes to 15 + 4 + 38 + 2 = 59, the second is the 38-byte row that put and
        // get exchange with the caller.
        Rds *rds = rds_open(3 * 5 + 4 + SPILL_ROW + 2, SPILL_ROW, 5, spill_columns, 0, RDS_REDUCED);
        for (int i = 0; i < SPILL_ROWS; ++i) {
            SpillValues v = spill_values(i);
            // Blanks fill the name column behind the text, because the copy below takes neither
            // the terminating zero nor any padding.
            std::memset(row, ' ', sizeof row);
            put32(row, v.number);
            put32(row + 4, v.customer);
            std::memcpy(row + 8, v.name, std::strlen(v.name));
            // The amount goes in with the host's byte order, unlike the integers around it, which
            // are stored high byte first.
            std::memcpy(row + 28, &v.amount, 8);
            row[36] = static_cast<unsigned char>(v.status >> 8);
            row[37] = static_cast<unsigned char>(v.status);
            if (rds_put_seq(rds, row) != 0) {
                state.SkipWithError("put failed");
                // Ends only the filling loop; the set is still read back and closed below.
                break;
            }
        }
        rds_start_get_seq(rds);
        int64_t sum = 0;
        while (rds_get_seq(rds, row) == 0)
            sum += get32(row) + row[8];
        benchmark::DoNotOptimize(sum);
        // Has to be taken before rds_close, as it reads a field of the set.
        state.counters["stored_MiB"] = static_cast<double>(rds->used) / (1 << 20);
        rds_close(rds);
    }
    state.SetItemsProcessed(state.iterations() * SPILL_ROWS);
}
BENCHMARK(BM_RdsReducedSpill)->Unit(benchmark::kMillisecond);

void BM_SqliteTempTableFile(benchmark::State &state)
{
    bench_root();
    for (auto _ : state) {
        sqlite3 *db = nullptr;
        // An empty file name gives a private temporary database that SQLite deletes on close, so
        // each iteration starts with no table.
        sqlite3_open("", &db);
        // Must precede the CREATE: changing temp_store drops the temporary tables that already
        // exist.
        sqlite3_exec(db, "PRAGMA temp_store = FILE", nullptr, nullptr, nullptr);
        sqlite3_exec(db, "CREATE TEMP TABLE t (n INTEGER, c INTEGER, name TEXT, amount REAL, status INTEGER)", nullptr,
                     nullptr, nullptr);
        // One transaction around the inserts; otherwise each of the two million would be committed
        // on its own.
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *ins = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)", -1, &ins, nullptr);
        for (int i = 0; i < SPILL_ROWS; ++i) {
            SpillValues v = spill_values(i);
            sqlite3_bind_int(ins, 1, v.number);
            sqlite3_bind_int(ins, 2, v.customer);
            // SQLITE_STATIC makes SQLite use v.name without copying it. That holds because v lives
            // until after the step, and the next row binds a new pointer before it steps.
            sqlite3_bind_text(ins, 3, v.name, -1, SQLITE_STATIC);
            sqlite3_bind_double(ins, 4, v.amount);
            sqlite3_bind_int(ins, 5, v.status);
            if (sqlite3_step(ins) != SQLITE_DONE) {
                state.SkipWithError("insert failed");
                break;
            }
            // A finished statement must be reset before new values can be bound to it.
            sqlite3_reset(ins);
        }
        sqlite3_finalize(ins);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_stmt *sel = nullptr;
        sqlite3_prepare_v2(db, "SELECT n, c, name, amount, status FROM t", -1, &sel, nullptr);
        int64_t sum = 0;
        while (sqlite3_step(sel) == SQLITE_ROW)
            sum += sqlite3_column_int(sel, 0) + sqlite3_column_text(sel, 2)[0] + sqlite3_column_int(sel, 1) +
                   static_cast<int64_t>(sqlite3_column_double(sel, 3)) + sqlite3_column_int(sel, 4);
        benchmark::DoNotOptimize(sum);
        sqlite3_finalize(sel);
        sqlite3_close(db);
    }
    state.SetItemsProcessed(state.iterations() * SPILL_ROWS);
}
BENCHMARK(BM_SqliteTempTableFile)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- grouping

constexpr int GROUP_ROWS = 1000000, GROUPS = 1000;
// Group key, COUNT, SUM, MIN, MAX.
const RdsColumn group_columns[] = {
    {.type = RDS_LONG, .size = 4, .offset = 0, .dept = 1},
    {.type = RDS_LONG, .size = 4, .offset = 4, .dept = 1},
    {.type = RDS_LONG, .size = 4, .offset = 8, .dept = 1},
    {.type = RDS_LONG, .size = 4, .offset = 12, .dept = 1},
    {.type = RDS_LONG, .size = 4, .offset = 16, .dept = 1},
};
// Pairs a column number with its function. Column 0 is the group key, so the functions take
// columns 1 to 4.
const RdsGroupEntry group_functions[] = {
    {1, RDS_FUNC_COUNT}, {2, RDS_FUNC_SUM_LONG}, {3, RDS_FUNC_MIN}, {4, RDS_FUNC_MAX}};

// Scatters neighbouring rows over the groups. The product wraps at 2^32, which is defined because
// it is unsigned: row 1 goes to group 761, and row 2, with 5308871522 - 4294967296 = 1013904226,
// to group 226.
int32_t group_of(int i) { return static_cast<int32_t>((static_cast<uint32_t>(i) * 2654435761u) % GROUPS); }
// Gives values from -500 to 500, so sums and minima meet negative numbers: row 0 gives -500, row
// 100 gives 700 - 500 = 200.
int32_t value_of(int i) { return (i * 7) % 1001 - 500; }

void BM_RdsGroupBy(benchmark::State &state)
{
    bench_root();
    // The rows are laid out before the loop, so the time covers opening, grouping and reading the
    // set but not computing the input.
    std::vector<unsigned char> rows(static_cast<size_t>(GROUP_ROWS) * 20);
    for (int i = 0; i < GROUP_ROWS; ++i) {
        unsigned char *r = &rows[static_cast<size_t>(i) * 20];
        put32(r, group_of(i));
        put32(r + 4, 0);
        // SUM, MIN and MAX each have a column of their own, so the same value is written three
        // times, at 8, 12 and 16.
        for (int k = 8; k < 20; k += 4) put32(r + k, value_of(i));
    }
    static const int16_t by_key[] = {1, 0};
    for (auto _ : state) {
        Rds *rds = rds_open(20, 20, 5, group_columns, 0, RDS_STATES | RDS_INDEXED | RDS_SEQUENTIAL);
        // Follows the open and precedes the first put; the 4 is the number of entries in
        // group_functions and must change with it.
        rds_set_group(rds, by_key, 4, group_functions);
        for (int i = 0; i < GROUP_ROWS; ++i)
            if (rds_put_group(rds, &rows[static_cast<size_t>(i) * 20]) != 0) {
                state.SkipWithError("put failed");
                break;
            }
        unsigned char row[20];
        int64_t sum = 0;
        rds_start_get_seq(rds);
        while (rds_get_seq(rds, row) == 0)
            sum += get32(row + 4) + get32(row + 8);
        benchmark::DoNotOptimize(sum);
        if (rds->tot_entry != GROUPS)
            state.SkipWithError("wrong number of groups");
        rds_close(rds);
    }
    state.SetItemsProcessed(state.iterations() * GROUP_ROWS);
}
BENCHMARK(BM_RdsGroupBy)->Unit(benchmark::kMillisecond);

// Loads the table once before the loop; an iteration prepares and runs only the query. The set's
// benchmark, by contrast, also feeds its million rows within each iteration.
void BM_SqliteGroupByInMemory(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    sqlite3_exec(db, "CREATE TABLE t (g INTEGER, v INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    sqlite3_stmt *ins = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?1, ?2)", -1, &ins, nullptr);
    for (int i = 0; i < GROUP_ROWS; ++i) {
        sqlite3_bind_int(ins, 1, group_of(i));
        sqlite3_bind_int(ins, 2, value_of(i));
        sqlite3_step(ins);
        sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    for (auto _ : state) {
        sqlite3_stmt *sel = nullptr;
        sqlite3_prepare_v2(db, "SELECT g, count(*), sum(v), min(v), max(v) FROM t GROUP BY g", -1, &sel, nullptr);
        int64_t sum = 0, groups = 0;
        while (sqlite3_step(sel) == SQLITE_ROW) {
            // Count and sum, the same two results that BM_RdsGroupBy reads at offsets 4 and 8.
            sum += sqlite3_column_int(sel, 1) + sqlite3_column_int(sel, 2);
            ++groups;
        }
        benchmark::DoNotOptimize(sum);
        sqlite3_finalize(sel);
        if (groups != GROUPS)
            state.SkipWithError("wrong number of groups");
    }
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * GROUP_ROWS);
}
BENCHMARK(BM_SqliteGroupByInMemory)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- stream form

// A set of 256 MiB, written whole through a pipe that a thread drains.
constexpr int STREAM_ROW = 1024, STREAM_ROWS = 256 * 1024;

// Fills the set on the first call and hands out the same one afterwards; it stays open until the
// process ends, so callers must not close it.
Rds *stream_set()
{
    static Rds *rds = [] {
        bench_root();
        static const RdsColumn one[] = {{.type = RDS_STRING, .size = STREAM_ROW, .offset = 0, .dept = 1}};
        Rds *r = rds_open(STREAM_ROW, STREAM_ROW, 1, one, 0, RDS_SEQUENTIAL | RDS_CONST);
        std::vector<unsigned char> row(STREAM_ROW, 'r');
        for (int i = 0; i < STREAM_ROWS; ++i) {
            // Numbers each row in its first four bytes, so that the rows differ.
            put32(row.data(), i);
            rds_put_seq(r, row.data());
        }
        return r;
    }();
    return rds;
}

// Calls write_all once per iteration with the pipe's writing end. The writer must send its whole
// data and leave that descriptor open, since the next iteration uses it again.
template <typename Writer> void through_pipe(benchmark::State &state, Writer write_all)
{
    int fds[2];
    if (pipe(fds) != 0) {
        state.SkipWithError("pipe");
        return;
    }
    std::thread drain([fd = fds[0]] {
        static char sink[1 << 16];
        while (read(fd, sink, sizeof sink) > 0) {
        }
    });
    for (auto _ : state)
        write_all(fds[1]);
    // Must come before the join: the thread's read returns 0 only when every copy of the writing
    // end is closed, so joining first would wait for ever.
    close(fds[1]);
    drain.join();
    close(fds[0]);
    // Counts the rows alone, 1024 * 262144 = 268435456 bytes per iteration, for both writers.
    state.SetBytesProcessed(state.iterations() * int64_t(STREAM_ROW) * STREAM_ROWS);
}

void BM_RdsStreamFormToPipe(benchmark::State &state)
{
    // Fetched ahead of through_pipe, so filling the set is not part of the timed loop.
    Rds *rds = stream_set();
    through_pipe(state, [&](int fd) {
        // The stream closes its own copy of the pipe's end.
        Stream *s = screate_local(dup(fd), "w", 0, 65536, nullptr);
        rds_write_to_sp(rds, s);
        sclose(s);
    });
}

void BM_PlainWriteToPipe(benchmark::State &state)
{
    // The same bytes, from memory, in one write loop.
    static std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> b(static_cast<size_t>(STREAM_ROW) * STREAM_ROWS + 8, 'r');
        return b;
    }();
    through_pipe(state, [&](int fd) {
        size_t at = 0;
        while (at < bytes.size()) {
            // A write to a pipe may take only part of the bytes, so the loop goes on from where
            // the last one stopped.
            ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += static_cast<size_t>(n);
        }
    });
}
BENCHMARK(BM_RdsStreamFormToPipe)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteToPipe)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
