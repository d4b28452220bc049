// 10^5 inserts through the client into dbdrv_mem and their commit, by a
// user whose one role has 200 lines (every insert is checked against it)
// against the super user, who is never checked. Each iteration is a fresh
// client process with a fresh driver; the logon (which loads the role),
// the driver's start and the table's creation happen before the clock.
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
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

namespace fs = std::filesystem;
constexpr int ROWS = 100000;

// Holds one installation and one shared-memory area for all iterations. The parent only prepares
// them; each call of inserts() forks a client that inherits this state and does the database work.
struct World {
    // Declared first so that the process leaves the common IPC namespace before anything else is
    // set up. If this is refused, ok stays false and no area is created.
    bool private_ipc = unshare(CLONE_NEWIPC) == 0;
    vse_test::VseRoot root;
    // Gives user_info.roles writable storage that outlives the client; the text names the role
    // file written below.
    std::string roles = "BENCH";
    bool ok = false;

    World()
    {
        const std::string r = root.root();
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        // Copies the library tree with its subdirectories. The files written afterwards are this
        // benchmark's own and must come later, so that a copied file of the same name cannot
        // replace them.
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        root.write("lib/fd6.2.std", "*:" + r + "/XQ7.2\n");
        root.write("XQ7.2/oxqiex/oiex1287", "object");
        root.write("XQ7.2/dtc.pd/dtc.pd", "D\n:NAME:tcnumb\n:TYPE:l\nD\n:NAME:tctext\n:TYPE:s\n:CLEN:20\n");
        root.write("XQ7.2/dtcbnc/dtcbnc000", "F\n:NAME:tcbnc000.numb\n:DOMA:tcnumb\nF\n:NAME:tcbnc000.text\n"
                                             ":DOMA:tctext\nI\n:IDNO:001\n:ACTI:1\n:KEYF:tcbnc000.numb    \n");
        // The name oracle only links this entry to the ipc_info line below, which starts dbdrv_mem
        // for it.
        root.write("lib/tabledef6.2", "*::oracle(x)\n");
        root.write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_mem\n");
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        // 200 lines: other tables by company, prefix and condition, and the
        // table's own right found on its fourth level.
        std::string role = "BENCH\n";
        // 120 lines here, 60 and 19 in the next loops and the final one make 200. The line with
        // the role's name is not counted.
        for (int k = 0; k < 120; ++k) {
            char line[64];
            std::snprintf(line, sizeof line, "tcx%05d:%03d:R\n", k, k % 1000);
            role += line;
        }
        for (int k = 0; k < 60; ++k) {
            char line[64];
            std::snprintf(line, sizeof line, "tcy%05d:*:D:numb > %d\n", k, k);
            role += line;
        }
        for (int k = 0; k < 19; ++k) {
            char line[64];
            std::snprintf(line, sizeof line, "tz%03d:*:M\n", k);
            role += line;
        }
        // The only line that names the benchmark's table, so the user's inserts depend on it.
        role += "tcbnc000:*:W\n";
        root.write("lib/roles/db/B/BENCH", role);
        set_vse(r.c_str());
        long size, step;
        int max;
        char *start;
        // The && order matters: without a private namespace neither the parameters are read nor a
        // segment allocated.
        ok = private_ipc && shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step) == 0 &&
             alloc_m_seg(size, max, start, step) == 1;
    }
    ~World()
    {
        if (shm_linked() > 0 || link_shm_nolog() == 0) clean_shm();
    }

    // Nanoseconds of the inserts and their commit; -1 on failure.
    double inserts(char user_type)
    {
        int fd[2];
        if (pipe(fd) != 0) return -1;
        // Output still buffered at the fork would exist in both processes and could appear twice.
        std::fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            close(fd[0]);
            std::strcpy(user_info.user_name, "u2");
            std::strcpy(user_info.pacc, "std");
            user_info.usertype = user_type;
            user_info.roles = roles.data();
            init_local_dd();
            // Each step that can fail has its own exit code, 1 to 6; the parent turns every one of
            // them into -1.
            if (vdb_logon("u2") != 0) _exit(1);
            int id = vdb_start_session("bench");
            DdTable *t = ddtable("tcbnc000");
            if (!t) _exit(2);
            // Blanks fill the text column once; the loop then changes only the four bytes of the
            // number.
            std::vector<unsigned char> record(t->int_len + 16u, ' ');
            DbCursor *c = nullptr;
            int arg = 0;
            char saved = user_info.usertype;
            user_info.usertype = 'S';   // the table is the administrator's
            // Creates the table and commits it, so that neither is part of the commit timed below.
            if (vdb_open_record(&c, "tcbnc000", 1, record.data(), id) != 0 || vdb_exec_table(c, 4, &arg, -1) != 0 ||
                vdb_exec_db(1, id) != 0)
                _exit(3);
            // Must be restored before the loop, or the 'U' run would insert as super user and
            // measure no role check.
            user_info.usertype = saved;
            auto t0 = std::chrono::steady_clock::now();
            for (int k = 1; k <= ROWS; ++k) {
                // The number goes in with its high byte first: 100000 is 0x000186A0 and becomes 00
                // 01 86 A0. Counting from 1 keeps the indexed values distinct.
                record[0] = uint8_t(k >> 24);
                record[1] = uint8_t(k >> 16);
                record[2] = uint8_t(k >> 8);
                record[3] = uint8_t(k);
                if (vdb_exec_row(c, 22, 0, -1) != 0) _exit(4);
            }
            if (vdb_exec_db(1, id) != 0) _exit(5);
            double ns = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - t0).count();
            // The time was taken before this, so closing and logging off are not included.
            if (write(fd[1], &ns, sizeof ns) != sizeof ns) _exit(6);
            vdb_close(c);
            vdb_logoff();
            // _exit skips static destructors; a normal exit would run ~World in the client and
            // remove the area the parent still needs.
            _exit(0);
        }
        // With the parent's write end open, the read below would never see end of file if the
        // client died before writing.
        close(fd[1]);
        double ns = -1;
        if (read(fd[0], &ns, sizeof ns) != sizeof ns) ns = -1;
        close(fd[0]);
        int status = 0;
        waitpid(pid, &status, 0);
        // A time counts only if the client also ended cleanly, so a crash after the write still
        // gives -1.
        return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? ns : -1;
    }
};

World &world()
{
    static World w;
    return w;
}

void run(benchmark::State &state, char user_type)
{
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no client world (private IPC namespace, dbdrv_mem)");
        return;
    }
    for (auto _ : state) {
        double ns = w.inserts(user_type);
        if (ns < 0) {
            state.SkipWithError("client failed");
            return;
        }
        // Manual time is in seconds. Only the client's own figure is reported, not the fork, logon
        // or driver start around it.
        state.SetIterationTime(ns / 1e9);
    }
    // Makes the items rate inserts per second.
    state.SetItemsProcessed(state.iterations() * ROWS);
}

void BM_InsertsUnderA200LineRole(benchmark::State &state) { run(state, 'U'); }
// 6 iterations in 3 repetitions mean 18 fresh clients; only the statistics over the repetitions
// are shown.
BENCHMARK(BM_InsertsUnderA200LineRole)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6)->Repetitions(3)->ReportAggregatesOnly(true);

void BM_InsertsOfTheSuperUser(benchmark::State &state) { run(state, 'S'); }
BENCHMARK(BM_InsertsOfTheSuperUser)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6)->Repetitions(3)->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
