// The peer of the child-insert benchmarks: SQLite inserting the children
// under a foreign key to their parents, in one transaction per iteration
// through one prepared statement, on an in-memory database.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>

// Sets up an in-memory database with numbered parents, then times one transaction of child inserts
// per iteration and empties the child table outside the timing. Callers pass the row counts, and
// parents must be above zero because it is used as a divisor. Child k refers to parent 1 + k %
// parents, the same spread as in the driver benchmarks.
inline void sqlite_child_inserts(benchmark::State &state, int parents, int children)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    // SQLite leaves foreign keys unchecked by default, and the setting has no effect inside a
    // transaction, so it comes before BEGIN.
    sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE parent (numb INTEGER PRIMARY KEY)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "CREATE TABLE child (numb INTEGER PRIMARY KEY, pnum INTEGER REFERENCES parent(numb))", nullptr,
                 nullptr, nullptr);
    sqlite3_exec(db, "CREATE INDEX child_pnum ON child (pnum)", nullptr, nullptr, nullptr);
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k = 1; k <= parents; ++k)
        sqlite3_exec(db, ("INSERT INTO parent VALUES (" + std::to_string(k) + ")").c_str(), nullptr, nullptr,
                     nullptr);
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO child VALUES (?, ?)", -1, &insert, nullptr);
    for (auto _ : state) {
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        for (int k = 1; k <= children; ++k) {
            sqlite3_bind_int(insert, 1, k);
            sqlite3_bind_int(insert, 2, 1 + k % parents);
            if (sqlite3_step(insert) != SQLITE_DONE) {
                state.SkipWithError("sqlite insert");
                break;
            }
            // A stepped statement must be reset before it can take new bindings.
            sqlite3_reset(insert);
        }
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
        state.PauseTiming();
        // Frees keys 1 to children for the next iteration.
        sqlite3_exec(db, "DELETE FROM child", nullptr, nullptr, nullptr);
        state.ResumeTiming();
    }
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * children);
}
