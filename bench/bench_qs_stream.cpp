// The query server's reply rows: a result set in its stream form (byte
// count, row count, the stored bytes) written through a buffered stream
// into a pipe, against one plain write(2) of the same bytes into the same
// kind of pipe, in one run. A thread on the other end drains the pipe.
// Goal: the stream form within 1.2 times the plain write.
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "lib/al_1/stream.h"
#include "lib/dbs/dbs.h"
#include "lib/qp/qs.h"

// The framework asks its layer for the driver level; none is used here.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

constexpr int ROW_SIZE = 100;
constexpr int ROWS = 600;   // 60000 bytes: within the memory pages of a set

struct Pipe {
    int fd[2] = {-1, -1};
    pthread_t reader{};
    Pipe()
    {
        if (pipe(fd) < 0)
            std::abort();
        fcntl(fd[1], F_SETPIPE_SZ, 1 << 20);
        pthread_create(&reader, nullptr, drain, this);
    }
    // The writing end is closed by its owner (the stream, or this record).
    bool owns_writer = true;
    ~Pipe()
    {
        if (owns_writer)
            close(fd[1]);
        pthread_join(reader, nullptr);
        close(fd[0]);
    }
    static void *drain(void *arg)
    {
        auto *p = static_cast<Pipe *>(arg);
        std::vector<char> buf(1 << 16);
        while (read(p->fd[0], buf.data(), buf.size()) > 0) {
        }
        return nullptr;
    }
};

Rds *bench_rows()
{
    RdsColumn col{};
    col.type = RDS_STRING;
    col.size = ROW_SIZE;
    col.dept = 1;
    Rds *rds = rds_open(ROW_SIZE, ROW_SIZE, 1, &col, 0, RDS_SEQUENTIAL);
    if (!rds)
        std::abort();
    unsigned char row[ROW_SIZE];
    for (int i = 0; i < ROWS; ++i) {
        std::memset(row, 'a' + i % 26, sizeof row);
        if (rds_put_seq(rds, row) < 0)
            std::abort();
    }
    return rds;
}

void BM_RdsStreamFormThroughPipe(benchmark::State &state)
{
    Rds *rds = bench_rows();
    Pipe p;
    Stream *out = sdopen(p.fd[1], "w");
    p.owns_writer = false;
    for (auto _ : state) {
        if (rds_write_to_sp(rds, out) < 0)
            std::abort();
        sflush(out);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (ROWS * ROW_SIZE + 8));
    sclose(out);
    rds_close(rds);
}
BENCHMARK(BM_RdsStreamFormThroughPipe);

void BM_PlainWriteThroughPipe(benchmark::State &state)
{
    std::string bytes(ROWS * ROW_SIZE + 8, 'x');
    Pipe p;
    for (auto _ : state) {
        size_t at = 0;
        while (at < bytes.size()) {
            ssize_t n = write(p.fd[1], bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                std::abort();
            at += static_cast<size_t>(n);
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_PlainWriteThroughPipe);

}  // namespace

BENCHMARK_MAIN();
