// Buffered child inserts with a parent check and counter each, in process
// through the driver's row actions over the test layer, against SQLite
// inserting the same rows under a foreign key (one transaction, a prepared
// statement, foreign_keys = ON). 10^5 children over 1000 parents.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/dbdrv_mem/bench/sqlite_child_inserts.h"
#include "tests/support/vse_root.h"

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

// Times the same child inserts through the driver's row actions and through SQLite. A static World
// prepares the driver once in process: session, both tables, committed parents and child rows
// packed in advance, with ok telling whether all of it worked. Each iteration then starts the
// child cursor, inserts the packed rows and aborts the transaction outside the timing, so that the
// same rows can go in again.
constexpr int CHILDREN = 100000, PARENTS = 1000;

std::string be(int32_t v) { return Wire().be32(v).b; }

// A step that fails returns from the constructor and leaves ok false, which the benchmark turns
// into a skip.
struct World {
    vse_test::VseRoot root;
    int32_t session = 0;
    DbsCursor *child = nullptr;
    std::vector<std::string> rows;
    bool ok = false;

    World()
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        static_server.functions = DriverFunctionTable{};
        static_server.properties = DbsDriverProperties{};
        // The tables are emptied above because the driver fills in only the slots and properties
        // it has and leaves the others as it finds them.
        db_initialize_driver(&static_server);
        static_server.client_float_format = 2;
        compnrSetList(nullptr);
        dbs_create_dd_hash_list();
        DbRequest r = {};
        std::strcpy(r.session_name, "bench");
        if (dbs_attach_session(&r) != 0) return;
        session = r.session_id;
        DdPayload parent;
        parent.table = "tcpar000";
        parent.col("numb", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
        parent.flags = 3;
        DdPayload c;
        c.table = "tcchi000";
        c.col("numb", 4, 3).col("pnum", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
        c.from_refs = {{"tcchi000.pnum", "tcpar000.numb", 0x24}};
        if (!define(parent) || !define(c)) return;
        int32_t pc = 0;
        if (dbs_attach_cursor(&pc, session, "tcpar000", 1, 1) != 0) return;
        for (int k = 1; k <= PARENTS; ++k) {
            std::string row = be(k) + be(0) + be(0);
            if (dbs_exec_row(pc, 22, reinterpret_cast<unsigned char *>(row.data()), int(row.size())) != 0) return;
        }
        dbs_detach_cursor(pc);
        DbsSession *s = dbs_find_session(session);
        // The parents have to be committed here: the abort after each iteration undoes whatever
        // came after the last commit, and would take them along.
        if (dbms_exec_session(s, DB_COMMIT_TRANS) < 0) return;
        child = attach_upd_cursor(s, "tcchi000", 1);
        if (!child) return;
        // One value per column in the order defined above. k % PARENTS runs from 0 to 999, so pnum
        // stays within 1 to 1000 and names an existing parent: child 999 gets parent 1000, child
        // 1000 gets parent 1.
        for (int k = 1; k <= CHILDREN; ++k) rows.push_back(be(k) + be(1 + k % PARENTS) + be(0) + be(0));
        // Ready only when the child's reference is tied to a column, since the inserts to be
        // measured are those that check a parent.
        ok = child->table->dictionary->from_refs[0].column != nullptr;
    }
    bool define(const DdPayload &p)
    {
        p.read_in_process(session);
        int32_t c = 0, arg = 0;
        if (dbs_attach_cursor(&c, session, p.table.c_str(), p.company, 1) != 0 || dbs_table_action(c, 4, &arg) != 0)
            return false;
        dbs_detach_cursor(c);
        return true;
    }
};

World &world()
{
    // Built at the first call and kept, so repeated runs of the benchmark share one session and
    // one set of parents.
    static World w;
    return w;
}

void BM_DriverChildInserts(benchmark::State &state)
{
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no driver world");
        return;
    }
    DbsSession *s = dbs_find_session(w.session);
    for (auto _ : state) {
        if (dbs_init_cursor1(w.session, s, w.child, 1) < 0) {
            state.SkipWithError("init");
            return;
        }
        for (const std::string &r : w.rows)
            if (do_act_insert(w.child, reinterpret_cast<const unsigned char *>(r.data()), 0x200000) < 0) {
                state.SkipWithError("insert");
                return;
            }
        // Undoing 100000 rows is not part of an insert's cost, yet it must happen: the next
        // iteration uses the same primary keys, which would be duplicates.
        state.PauseTiming();
        dbms_exec_session(s, DB_ABORT_TRANS);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CHILDREN);
}
BENCHMARK(BM_DriverChildInserts)->Unit(benchmark::kMillisecond);

void BM_SqliteChildInserts(benchmark::State &state) { sqlite_child_inserts(state, PARENTS, CHILDREN); }
BENCHMARK(BM_SqliteChildInserts)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
