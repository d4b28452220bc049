// EXE_SYSTEM code 3 round trips between a client and dbdrv_mem started from
// a pipe line of the server table, against a child that echoes the same
// bytes over a pipe pair; and EXE_TBL_CNTR nr_rows round trips on a table of
// the driver, against the echo.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/dbc/dbc_commu.h"
#include "lib/nw_1/ipc.h"
#include "tests/support/vse_root.h"

namespace {

vse_test::VseRoot &bench_root()
{
    static vse_test::VseRoot root;
    return root;
}

Stream **driver_streams()
{
    static Stream *st[2];
    if (!st[0]) {
        vse_test::VseRoot &root = bench_root();
        root.write("lib/ipc_info", std::string("mem_p p ") + DBDRV_MEM_PATH + "\n");
        set_vse(root.root().c_str());
        if (attach_process("mem_p", st, 0, 0, nullptr) != 0)
            std::abort();
    }
    return st;
}

void BM_DriverEcho(benchmark::State &state)
{
    Stream **st = driver_streams();
    std::vector<unsigned char> block(static_cast<size_t>(state.range(0)), 'e');
    for (auto _ : state) {
        DbRequest r = {};
        r.type = EXE_SYSTEM;
        r.code = 3;
        r.block = block.data();
        r.length = static_cast<uint16_t>(block.size());
        if (dbc_exchange(&r, st[0], st[1], nullptr) != 0 || r.length != block.size())
            state.SkipWithError("bad reply");
    }
}
BENCHMARK(BM_DriverEcho)->Arg(64)->Arg(4096);

// Big-endian helpers for the requests written by hand below.
void put16(std::string &b, int v) { b.push_back(char(v >> 8)); b.push_back(char(v)); }
void put32(std::string &b, int32_t v) { put16(b, v >> 16); put16(b, v); }

// EXE_TBL_CNTR nr_rows on one table of a session: after the first request
// the cursor comes from the table's free list and no DBMS open is made.
void BM_DriverNrRows(benchmark::State &state)
{
    Stream **st = driver_streams();
    static int32_t session = 0;
    if (!session) {
        DbRequest s = {};
        s.type = ATT_SESSION;
        std::strcpy(s.session_name, "bench");
        dbc_exchange(&s, st[0], st[1], nullptr);
        session = s.session_id;
        // The dictionary of a table of one long key column, then the table.
        std::string dd(1, char(DD_INFO_TABLE));
        put32(dd, session);
        dd.append("tbench01", 8);
        dd.push_back('\0');
        for (int v : {1, 0, 1, 0, 1, 0, 0, 0}) put16(dd, v);
        dd.append("k", 2);
        put16(dd, 4);
        put16(dd, 0);
        dd.append("\3\0\0\0\0", 5);
        dd.append("\1\0\1", 3);
        put16(dd, 1);
        put16(dd, 0);
        swrite_blok(dd.data(), static_cast<int>(dd.size()), st[1]);
        sflush(st[1]);
        if (r_long(st[0]) != 0)
            std::abort();
        DbRequest c = {};
        c.type = EXE_TBL_CNTR;
        c.session_id = session;
        std::strcpy(c.table, "tbench01");
        c.company = 1;
        c.action = 4;
        dbc_exchange(&c, st[0], st[1], nullptr);
    }
    for (auto _ : state) {
        DbRequest r = {};
        r.type = EXE_TBL_CNTR;
        r.session_id = session;
        std::strcpy(r.table, "tbench01");
        r.company = 1;
        r.action = 8;
        if (dbc_exchange(&r, st[0], st[1], nullptr) != 0)
            state.SkipWithError("nr_rows failed");
    }
}
BENCHMARK(BM_DriverNrRows);

bool full_io(int fd, void *buf, size_t n, bool write_side)
{
    auto *p = static_cast<unsigned char *>(buf);
    while (n > 0) {
        ssize_t k = write_side ? write(fd, p, n) : read(fd, p, n);
        if (k <= 0)
            return false;
        p += k;
        n -= static_cast<size_t>(k);
    }
    return true;
}

// The same bytes: a request of 7 + n bytes, a reply of n + 6 bytes.
void BM_PipeEchoChild(benchmark::State &state)
{
    size_t n = static_cast<size_t>(state.range(0));
    int to_child[2], from_child[2];
    if (pipe(to_child) || pipe(from_child))
        std::abort();
    pid_t pid = fork();
    if (pid == 0) {
        close(to_child[1]);
        close(from_child[0]);
        std::vector<unsigned char> in(7 + n), out(n + 6);
        while (full_io(to_child[0], in.data(), in.size(), false)) {
            std::memcpy(out.data() + 2, in.data() + 7, n);
            if (!full_io(from_child[1], out.data(), out.size(), true))
                break;
        }
        _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    std::vector<unsigned char> req(7 + n, 'e'), rep(n + 6);
    for (auto _ : state) {
        if (!full_io(to_child[1], req.data(), req.size(), true) ||
            !full_io(from_child[0], rep.data(), rep.size(), false))
            state.SkipWithError("echo failed");
    }
    close(to_child[1]);
    close(from_child[0]);
    waitpid(pid, nullptr, 0);
}
BENCHMARK(BM_PipeEchoChild)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
