// Building the driver dictionary of a 200-column table with 5 indexes from
// its DD_INFO_TABLE request (reading the payload included), against SQLite
// compiling and running the equivalent CREATE TABLE and CREATE INDEX
// statements in an in-memory database.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/al_1/stream.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"

// Measures how fast one wide table definition is taken in by two engines. wide_table describes the
// table and its request method turns that into bytes; the driver benchmark reads those bytes
// through a memory stream into the dictionary, looks the table up, then drops the entry with the
// clock stopped. The SQLite benchmark composes the same columns as SQL from sql_type and drops the
// table in the same untimed way. The session must be attached before the bytes are made, because
// they carry its id.
int db_initialize_driver(DbsServer *) { return 1; }

namespace {

// 200 columns of mixed kinds; index 1 on the first two, four more.
dbs_test::DdPayload wide_table()
{
    dbs_test::DdPayload p;
    p.table = "tbench02";
    for (int i = 0; i < 200; ++i) {
        std::string name = "c" + std::to_string(i);
        switch (i % 4) {
        case 0: p.col(name, 4, 3); break;
        case 1: p.col(name, 20, 6); break;
        case 2: p.col(name, 8, 5); break;
        default: p.col(name, 2, 2); break;
        }
    }
    // Second argument 0 marks a unique index: indexes 1 and 4 have it, and the SQL side gives them
    // PRIMARY KEY and UNIQUE.
    p.index(1, 0, {0, 1}).index(2, 1, {4}).index(3, 1, {5, 6}).index(4, 0, {8, 9, 10}).index(5, 1, {12});
    return p;
}

// Must follow the same i % 4 cases as wide_table: column 5 gives 1, a CHAR(20) here and length 20
// there.
const char *sql_type(int i)
{
    switch (i % 4) {
    case 0: return "INTEGER";
    case 1: return "CHAR(20)";
    case 2: return "DOUBLE";
    default: return "SMALLINT";
    }
}

void BM_DriverDictionary(benchmark::State &state)
{
    dbs_server = &static_server;
    static_server.properties.max_string_length = 255;
    static_server.properties.max_raw_length = 255;
    static_server.properties.max_columns = 1000;
    static_server.properties.array_mode = 2;
    static_server.client_float_format = 2;
    DbRequest s = {};
    std::strcpy(s.session_name, "bench");
    dbs_attach_session(&s);
    // The leading request code is cut off, as server_get_commu_ddinfo is called directly and
    // starts at what follows it.
    std::string bytes = wide_table().request(s.session_id).substr(1);
    for (auto _ : state) {
        Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
        DbRequest r = {};
        dbs_errno = 0;
        server_get_commu_ddinfo(&r, in);
        sclose(in);
        if (dbs_errno || !dbs_dd_lookup("tbench02", 1))
            state.SkipWithError("no dictionary");
        state.PauseTiming();
        // Each pass has to start without the entry, or the lookup could succeed on the one built
        // before.
        dbs_remove_dd_hash_list();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_DriverDictionary);

void BM_SqliteCreateTable(benchmark::State &state)
{
    std::string create = "CREATE TABLE tbench02 (";
    for (int i = 0; i < 200; ++i)
        create += std::string(i ? ", " : "") + "c" + std::to_string(i) + " " + sql_type(i);
    // The primary key stands for index 1, which is why only four CREATE INDEX statements follow.
    create += ", PRIMARY KEY (c0, c1))";
    const char *indexes[] = {"CREATE INDEX i2 ON tbench02 (c4)", "CREATE INDEX i3 ON tbench02 (c5, c6)",
                             "CREATE UNIQUE INDEX i4 ON tbench02 (c8, c9, c10)", "CREATE INDEX i5 ON tbench02 (c12)"};
    sqlite3 *db = nullptr;
    if (sqlite3_open(":memory:", &db) != SQLITE_OK)
        std::abort();
    auto run = [&](const std::string &sql) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_DONE)
            state.SkipWithError(sqlite3_errmsg(db));
        sqlite3_finalize(st);
    };
    for (auto _ : state) {
        run(create);
        for (const char *x : indexes)
            run(x);
        state.PauseTiming();
        run("DROP TABLE tbench02");
        state.ResumeTiming();
    }
    sqlite3_close(db);
}
BENCHMARK(BM_SqliteCreateTable);

}  // namespace

BENCHMARK_MAIN();
