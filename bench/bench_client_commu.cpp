// EXE_SYSTEM code 3 round trips to dbdrv_mem: the client's exchange of its
// request block (client_commu on an attached DbServer) against the bare
// sender/receiver exchange of the protocol, on the same connection.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_commu.h"
#include "lib/nw_1/ipc.h"

namespace fs = std::filesystem;

namespace {

// The first call starts the driver and keeps its two streams; later calls return the same
// connection, so both benchmarks talk to one driver process. A null `server.in` means nothing has
// been started yet.
DbServer &bench_server()
{
    static DbServer server{};
    static std::string root;
    // Declared after `root`, so it is destroyed before it and can still read the path at exit.
    // `root` stays empty when no benchmark asked for the server, and nothing is removed then.
    static struct Cleanup {
        ~Cleanup()
        {
            if (!root.empty()) fs::remove_all(root);
        }
    } cleanup;
    if (!server.in) {
        char tmpl[] = "/tmp/bench-commu-XXXXXX";
        root = mkdtemp(tmpl);
        fs::create_directories(root + "/lib");
        char self[4096];
        ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
        // readlink does not terminate its result; the buffer keeps one byte free for this, and a
        // failed call gives an empty string.
        self[n > 0 ? n : 0] = 0;
        // Two steps up from the executable: x/bench/prog gives x, then x/bin/dbdrv_mem.
        std::string driver = (fs::path(self).parent_path().parent_path() / "bin" / "dbdrv_mem").string();
        // The temporary stream closes at the end of this statement, so the entry is on file before
        // attach_process is asked for mem_p.
        std::ofstream(root + "/lib/ipc_info") << "mem_p p " << driver << "\n";
        set_vse(root.c_str());
        Stream *st[2];
        if (attach_process("mem_p", st, 0, 0, nullptr) != 0) std::abort();
        server.in = st[0];
        server.out = st[1];
        vdb_init_commu();
    }
    return server;
}

void BM_Exchange(benchmark::State &state)
{
    DbServer &s = bench_server();
    std::vector<unsigned char> block(size_t(state.range(0)), 'e');
    for (auto _ : state) {
        DbRequest r = {};
        r.type = EXE_SYSTEM;
        r.code = 3;
        r.block = block.data();
        r.length = uint16_t(block.size());
        if (dbc_exchange(&r, s.in, s.out, nullptr) != 0) state.SkipWithError("bad reply");
    }
}
BENCHMARK(BM_Exchange)->Arg(64)->Arg(4096);

void BM_ClientCommu(benchmark::State &state)
{
    DbServer &s = bench_server();
    std::vector<unsigned char> block(size_t(state.range(0)), 'e');
    for (auto _ : state) {
        // `commu` is a global, so values from the previous round trip are cleared first. The
        // clearing is timed, as is the zeroed DbRequest in BM_Exchange.
        std::memset(&commu, 0, sizeof commu);
        commu.type = EXE_SYSTEM;
        commu.code = 3;
        commu.block = block.data();
        commu.length = uint16_t(block.size());
        if (client_commu(&s) != 0) state.SkipWithError("bad reply");
    }
}
BENCHMARK(BM_ClientCommu)->Arg(64)->Arg(4096);

}  // namespace

BENCHMARK_MAIN();
