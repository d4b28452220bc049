// A parent's delete that cascades to 10^4 children, in process through the
// driver's row actions over the test layer, against SQLite deleting the same
// parent under ON DELETE CASCADE (an index on the referencing column).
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
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "tests/support/vse_root.h"

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

// Two benchmarks time the removal of one parent together with its 10000 children, once through the
// driver's row actions and once in SQLite. Each round fills the tables with the timer paused, so
// only the delete is measured. The driver side shares one World for the whole process and returns
// to empty tables by aborting the transaction, while the SQLite side is emptied by the committed
// cascade itself.
constexpr int CHILDREN = 10000;

// Encodes one integer field; a row image is these strings joined in column order.
std::string be(int32_t v) { return Wire().be32(v).b; }

// Holds the session, the two cursors and the prepared child rows. ok stays false if the setup
// returns early, and the benchmark checks it before touching the cursors.
struct World {
    vse_test::VseRoot root;
    int32_t session = 0;
    DbsCursor *child = nullptr, *parent = nullptr;
    std::vector<std::string> rows;
    bool ok = false;

    World()
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        // Functions and properties are cleared before the driver initialises them, so nothing from
        // an earlier state remains.
        static_server.functions = DriverFunctionTable{};
        static_server.properties = DbsDriverProperties{};
        db_initialize_driver(&static_server);
        static_server.client_float_format = 2;
        compnrSetList(nullptr);
        dbs_create_dd_hash_list();
        qps_init();
        DbRequest r = {};
        std::strcpy(r.session_name, "bench");
        if (dbs_attach_session(&r) != 0) return;
        session = r.session_id;
        DdPayload pp;
        pp.table = "tcpar000";
        pp.col("numb", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
        pp.flags = 3;
        pp.to_refs = {{"tcchi000.pnum", 0x40}};
        DdPayload c;
        c.table = "tcchi000";
        c.col("numb", 4, 3).col("pnum", 4, 3).col("Refcntd", 4, 3).col("Refcntu", 4, 3).index(1, 0, {0});
        c.from_refs = {{"tcchi000.pnum", "tcpar000.numb", 0x40}};
        // The parent is defined first, because the child's reference names tcpar000.numb.
        if (!define(pp) || !define(c)) return;
        DbsSession *s = dbs_find_session(session);
        parent = attach_upd_cursor(s, "tcpar000", 1);
        child = attach_upd_cursor(s, "tcchi000", 1);
        if (!parent || !child) return;
        // Columns are numb, pnum and the two counters. Row 3, for example, is 3, 1, 0, 0, and
        // every child points to parent 1.
        for (int k = 1; k <= CHILDREN; ++k) rows.push_back(be(k) + be(1) + be(0) + be(0));
        // Demands that the child's reference was resolved to a column, so that an unlinked pair of
        // tables is not measured.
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
    // Built on first use and then kept, since the library may call a benchmark function several
    // times to settle the number of iterations.
    static World w;
    return w;
}

void BM_DriverCascadeDelete(benchmark::State &state)
{
    World &w = world();
    if (!w.ok) {
        state.SkipWithError("no driver world");
        return;
    }
    DbsSession *s = dbs_find_session(w.session);
    std::string parent = be(1) + be(0) + be(0);
    auto *p = reinterpret_cast<const unsigned char *>(parent.data());
    for (auto _ : state) {
        state.PauseTiming();
        // The parent goes in before its children, which refer to it.
        if (dbs_init_cursor1(w.session, s, w.child, 1) < 0 || dbs_init_cursor1(w.session, s, w.parent, 1) < 0 ||
            do_act_insert(w.parent, p, 0) < 0) {
            state.SkipWithError("init");
            return;
        }
        for (const std::string &r : w.rows)
            if (do_act_insert(w.child, reinterpret_cast<const unsigned char *>(r.data()), 0) < 0) {
                state.SkipWithError("insert");
                return;
            }
        state.ResumeTiming();
        if (do_act_complex_delete(w.parent, p, 0x40000, 0) < 0) {
            state.SkipWithError("cascade");
            return;
        }
        state.PauseTiming();
        // Undoes the inserts and the delete together, so the next round can insert the same keys
        // again.
        dbms_exec_session(s, DB_ABORT_TRANS);
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * CHILDREN);
}
BENCHMARK(BM_DriverCascadeDelete)->Unit(benchmark::kMillisecond);

void BM_SqliteCascadeDelete(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // SQLite leaves foreign keys off by default, and without this the delete would leave the
    // children behind. It has no effect inside a transaction, so it comes before the first BEGIN.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE parent (numb INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
    sqlite3_exec(db,
                 "CREATE TABLE child (numb INTEGER PRIMARY KEY, pnum INTEGER REFERENCES parent(numb) "
                 "ON DELETE CASCADE)",
                 nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE INDEX child_pnum ON child (pnum)", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO child VALUES (?, 1)", -1, &insert, nullptr);
    for (auto _ : state) {
        state.PauseTiming();
        // One transaction around the fill avoids a commit for each child.
        sqlite3_exec(db, "BEGIN; INSERT INTO parent VALUES (1)", nullptr, nullptr, nullptr);
        for (int k = 1; k <= CHILDREN; ++k) {
            sqlite3_bind_int(insert, 1, k);
            sqlite3_step(insert);
            // A stepped statement must be reset before a new value can be bound.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.ResumeTiming();
        // The timed part includes the commit, unlike the driver's side, where the transaction's
        // end is not timed.
        if (sqlite3_exec(db, "BEGIN; DELETE FROM parent WHERE numb = 1; COMMIT", nullptr, nullptr, nullptr) !=
            SQLITE_OK) {
            state.SkipWithError("sqlite delete");
            break;
        }
    }
    // The statement is finalised first, as sqlite3_close refuses a connection that still has one
    // open.
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * CHILDREN);
}
BENCHMARK(BM_SqliteCascadeDelete)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
