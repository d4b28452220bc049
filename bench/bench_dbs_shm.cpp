// A new driver's first request on 100 tables: with the dictionaries in the
// host's shared dictionary cache, against the driver asking the client for
// each (513, DD_INFO_TABLE, the request again) with use_shm_info 0. Each
// iteration is a fresh client process with a fresh dbdrv_mem; the client's
// own dictionaries are read and the driver started before the clock runs,
// so only the 100 requests are timed. For scale, the same requests of a
// driver that knows the tables already.
#include <benchmark/benchmark.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

namespace fs = std::filesystem;
constexpr int TABLES = 100;

std::string table_name(int k)
{
    char b[9];
    std::snprintf(b, sizeof b, "tcbch%03d", k);
    return b;
}

struct World {
    bool private_ipc = unshare(CLONE_NEWIPC) == 0;
    vse_test::VseRoot root;
    bool ok = false;

    World()
    {
        const std::string r = root.root();
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        root.write("lib/fd6.2.std", "*:" + r + "/XQ7.2\n");
        root.write("XQ7.2/oxqiex/oiex1287", "object");
        root.write("XQ7.2/dtc.pd/dtc.pd", "D\n:NAME:tcnumb\n:TYPE:l\nD\n:NAME:tctext\n:TYPE:s\n:CLEN:20\n");
        // Ten columns and two indexes a table, and one table to start the driver with.
        for (int k = 0; k <= TABLES; ++k) {
            std::string t = k < TABLES ? table_name(k) : "tcbcx000";
            std::string text;
            for (int c = 0; c < 8; ++c) text += "F\n:NAME:" + t + ".num" + std::to_string(c) + "\n:DOMA:tcnumb\n";
            text += "F\n:NAME:" + t + ".text\n:DOMA:tctext\nF\n:NAME:" + t + ".desc\n:DOMA:tctext\n";
            text += "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + t + ".num0    \n";
            text += "I\n:IDNO:002\n:ACTI:1\n:KEYF:" + t + ".text    \n";
            root.write("XQ7.2/d" + t.substr(0, 5) + "/d" + t, text);
        }
        root.write("lib/tabledef6.2", "*::oracle(x)\n");
        root.write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_mem\n");
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(4096, 8)));
        root.write("tmp/cache", "use_shm_info: 1\n");
        root.write("tmp/nocache", "use_shm_info: 0\n");
        set_vse(r.c_str());
        long size, step;
        int max;
        char *start;
        if (!private_ipc || shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step) != 0 ||
            alloc_m_seg(size, max, start, step) != 1)
            return;
        // A first client fills the cache.
        ok = first_requests("tmp/cache") >= 0;
    }
    ~World()
    {
        if (shm_linked() > 0 || link_shm_nolog() == 0) clean_shm();
    }

    static DbSession *session_for(const char *table, int id)
    {
        DbServerList list{};
        if (client_get_tabledef(table, 1, &list) != 0) return nullptr;
        return get_new_vdb_server_and_session(list.link[0], vdb_get_trans_by_id(id), 0);
    }
    static int nr_rows(DbSession *s, const char *table)
    {
        DdTable *t = ddtable(table);
        if (!t) return -1;
        DbDriverCursor c{s, t, 1, 0, nullptr, nullptr, nullptr};
        int arg = 0;
        return vdb_do_exec_table(&c, 8, &arg) == 0 || vdb_errno == 506 ? 0 : -1;
    }
    // Nanoseconds a fresh client's fresh driver takes for its first request
    // on each table, with the drivers' resources from `resources`; -1 on failure.
    double first_requests(const char *resources, bool again = false)
    {
        int fd[2];
        if (pipe(fd) != 0) return -1;
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(fd[0]);
            setenv("USR_DBS_RES", root.path(resources).c_str(), 1);
            std::strcpy(user_info.user_name, "u2");
            std::strcpy(user_info.pacc, "std");
            init_local_dd();
            if (vdb_logon("u2") != 0) _exit(1);
            int id = vdb_start_session("bench");
            DbSession *s = session_for("tcbcx000", id);
            if (!s || nr_rows(s, "tcbcx000") != 0) _exit(2);
            for (int k = 0; k < TABLES; ++k)
                if (!ddtable(table_name(k).c_str())) _exit(3);
            if (again)
                for (int k = 0; k < TABLES; ++k)
                    if (nr_rows(s, table_name(k).c_str()) != 0) _exit(4);
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 0; k < TABLES; ++k)
                if (nr_rows(s, table_name(k).c_str()) != 0) _exit(4);
            double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            if (write(fd[1], &ns, sizeof ns) != sizeof ns) _exit(5);
            vdb_logoff();
            _exit(0);
        }
        close(fd[1]);
        double ns = -1;
        if (read(fd[0], &ns, sizeof ns) != sizeof ns) ns = -1;
        close(fd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ns : -1;
    }
};

World &world()
{
    static World w;
    return w;
}

void run(benchmark::State &state, const char *resources, bool again = false)
{
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no client world (private IPC namespace, dbdrv_mem)");
        return;
    }
    for (auto _ : state) {
        double ns = w.first_requests(resources, again);
        if (ns < 0) {
            state.SkipWithError("client failed");
            return;
        }
        state.SetIterationTime(ns / 1e9);
    }
    state.SetItemsProcessed(state.iterations() * TABLES);
}

void BM_FirstRequestsFromTheCache(benchmark::State &state) { run(state, "tmp/cache"); }
BENCHMARK(BM_FirstRequestsFromTheCache)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

void BM_FirstRequestsThroughDdInfoTable(benchmark::State &state) { run(state, "tmp/nocache"); }
BENCHMARK(BM_FirstRequestsThroughDdInfoTable)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

// For scale: the same requests once the driver knows every table.
void BM_LaterRequests(benchmark::State &state) { run(state, "tmp/nocache", true); }
BENCHMARK(BM_LaterRequests)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
