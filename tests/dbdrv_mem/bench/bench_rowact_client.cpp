// 10^5 child rows with a parent check and counter each, buffered by the real
// client and applied at commit by the test driver program over its pipes,
// against SQLite inserting them under a foreign key (one transaction, a
// prepared statement, foreign_keys = ON). 10^5 children over 1000 parents.
// Each run inserts new children, so nothing is deleted between runs.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <sched.h>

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
#include "lib/qpd/qpd.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/dbdrv_mem/bench/sqlite_child_inserts.h"
#include "tests/support/vse_root.h"

namespace {

namespace fs = std::filesystem;

// Times child inserts sent by the client library to the driver program, with SQLite as the peer. A
// static World writes a complete environment below a temporary root, allocates shared memory, logs
// on, creates the two tables and commits the parents. Each iteration sets and inserts child rows
// through Table and then commits, which belongs to the timing because the buffered rows are
// applied there. The running count in World gives every iteration fresh keys.
constexpr int CHILDREN = 100000, PARENTS = 1000;

void put32(unsigned char *p, int v)
{
    // Most significant byte first: 258 is stored as 0, 0, 1, 2. The unsigned cast keeps the shifts
    // free of sign bits.
    p[0] = static_cast<unsigned char>(uint32_t(v) >> 24), p[1] = static_cast<unsigned char>(uint32_t(v) >> 16);
    p[2] = static_cast<unsigned char>(uint32_t(v) >> 8), p[3] = static_cast<unsigned char>(v);
}

// One table of the program: its cursor and the row it writes.
struct Table {
    DbCursor *cursor = nullptr;
    DbCompanyCursor *company = nullptr;
    DdTable *dd = nullptr;
    bool open(const char *name, int id)
    {
        dd = ddtable(name);
        // Each step needs the one before it: the company cursor is taken from the cursor just
        // opened, and set() relies on both it and dd.
        return dd && vdb_open(&cursor, name, 1, nullptr, 0, id) == 0 &&
               vdb_get_internal_cursor(&company, cursor, 1) == 0;
    }
    // Writes only into the company cursor's row buffer; nothing is inserted until insert(). The
    // column must be one the table's dictionary has, as the lookup's result is used directly.
    void set(const char *column, int v) { put32(company->row + ddcolumn_by_ddtable(dd, column)->offset, v); }
    int insert() { return vdb_exec_row(cursor, 22, 0, -1); }
};

struct World {
    // Members are initialized in this order, so the process has its own IPC namespace before any
    // shared memory is made. Linux refuses this without the needed privilege; the constructor then
    // stops before it allocates a segment.
    bool private_ipc = unshare(CLONE_NEWIPC) == 0;
    vse_test::VseRoot root;
    bool ok = false, shm = false;
    int id = 0;
    int children = 0;   // inserted so far, by every run
    Table parent, child;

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
        root.write("XQ7.2/dtc.pd/dtc.pd", "D\n:NAME:tcnumb\n:TYPE:l\n");
        // The child's pnum references the parent, counted on update and delete.
        auto col = [](const std::string &t, const std::string &c, const std::string &extra = "") {
            return "F\n:NAME:" + t + "." + c + "\n:DOMA:tcnumb\n" + extra;
        };
        auto key = [](const std::string &t) { return "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + t + ".numb    \n"; };
        root.write("XQ7.2/dtcpar/dtcpar000", col("tcpar000", "numb") + col("tcpar000", "Refcntd") +
                                                 col("tcpar000", "Refcntu") + key("tcpar000") +
                                                 "R\n:REFT:tcchi000.pnum    0rr1\n");
        root.write("XQ7.2/dtcchi/dtcchi000", col("tcchi000", "numb") +
                                                 col("tcchi000", "pnum", ":REFE:tcpar000.numb\n:REFM:0rr1\n") +
                                                 col("tcchi000", "Refcntd") + col("tcchi000", "Refcntu") +
                                                 key("tcchi000"));
        root.write("lib/tabledef6.2", "*::oracle(x)\n");
        // The table definition above gives every table to the name oracle, and this entry makes
        // dbdrv_mem the program behind that name.
        root.write("lib/ipc_info", "oracle p " + vse_test::bin_dir() + "/dbdrv_mem\n");
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        set_vse(r.c_str());
        long size, step;
        int max;
        char *start;
        if (!private_ipc || shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step) != 0 ||
            alloc_m_seg(size, max, start, step) != 1)
            return;
        // Set only once the segment exists, so that the destructor never cleans up memory this
        // world did not allocate.
        shm = true;
        std::strcpy(user_info.user_name, "u2");
        std::strcpy(user_info.pacc, "std");
        init_local_dd();
        if (vdb_logon("u2") != 0) return;
        id = vdb_start_session("bench");
        int arg = 0;
        if (!parent.open("tcpar000", id) || !child.open("tcchi000", id) ||
            vdb_exec_table(parent.cursor, 4, &arg, -1) != 0 || vdb_exec_table(child.cursor, 4, &arg, -1) != 0)
            return;
        for (int k = 1; k <= PARENTS; ++k) {
            parent.set("numb", k), parent.set("Refcntd", 0), parent.set("Refcntu", 0);
            if (parent.insert() != 0) return;
        }
        ok = vdb_exec_db(1, id) == 0;
    }
    ~World()
    {
        // Log off first, while the shared memory is still there; id is nonzero only after a
        // session was started.
        if (id) vdb_logoff();
        if (shm && (shm_linked() > 0 || link_shm_nolog() == 0)) clean_shm();
    }
};

World &world()
{
    static World w;
    return w;
}

void BM_ClientChildInserts(benchmark::State &state)
{
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no client world (private IPC namespace, dbdrv_mem)");
        return;
    }
    for (auto _ : state) {
        // With 100000 children already in, this run writes keys 100001 to 200000. The count moves
        // on only after a successful commit.
        int base = w.children;
        for (int k = 1; k <= CHILDREN; ++k) {
            w.child.set("numb", base + k), w.child.set("pnum", 1 + k % PARENTS);
            w.child.set("Refcntd", 0), w.child.set("Refcntu", 0);
            if (w.child.insert() != 0) {
                state.SkipWithError("insert");
                return;
            }
        }
        // Errors in applying the buffered rows show up here rather than at insert(), hence the
        // detail error with its table name.
        if (vdb_exec_db(1, w.id) != 0) {
            char table[9] = {};
            int company = 0;
            int detail = vdb_get_detail_error(table, &company, nullptr, w.id);
            state.SkipWithError(("commit " + std::to_string(vdb_errno) + " detail " + std::to_string(detail) + " " + table).c_str());
            return;
        }
        w.children += CHILDREN;
    }
    state.SetItemsProcessed(state.iterations() * CHILDREN);
}
// Wall-clock time, because the driver works in a process of its own whose CPU time the default
// measure would miss.
BENCHMARK(BM_ClientChildInserts)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_SqliteChildInserts(benchmark::State &state) { sqlite_child_inserts(state, PARENTS, CHILDREN); }
// Real time here as well, so that the two results compare.
BENCHMARK(BM_SqliteChildInserts)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
