// The query compiler's front end against the peer a user would otherwise
// use to turn SQL into a plan, measured in one run:
//
// BM_sql_parse: sql_parse of a three-table join with AND/OR, an IN list,
// ORDER BY and a hint, through planning (join order and the database views
// per driver: sql_exec builds them and stops before sending), then close.
// BM_sqlite3_prepare: sqlite3_prepare_v2 and finalize of the equivalent SQL
// on the same schema in an in-memory database.
// Goal: sql_parse within 2 times sqlite3_prepare_v2.
//
// The dictionary dumps and table definitions live in a throw-away
// installation root below /tmp, removed at the end.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/user.h"
#include "lib/qp/qp.h"
#include "lib/qpd/qpd.h"

namespace fs = std::filesystem;

namespace {

// Times the front end on a schema that main has set_up write first: set_up makes the root, points
// the library at it, writes the dictionary files and loads the dictionary. g_root ties the steps
// together: put writes below it and main removes it after the runs. Each benchmark then does its
// one-time preparation outside its loop, so an iteration covers only compiling one query and
// releasing it. The two schemas and query texts mirror each other, down to the forced index on the
// order table.
std::string g_root;

// Needs g_root set. Missing directories are made and an existing file is replaced; the temporary
// stream closes at the end of the statement, so the text is on disk when put returns.
void put(const std::string &rel, const std::string &text)
{
    fs::path p = fs::path(g_root) / rel;
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
}

// Pads a name with blanks to 17 characters: "tccus000.cuno" has 13 and gets 4. The subtraction is
// unsigned, so a name may have at most 17 characters; a longer one would ask for a huge string and
// throw.
std::string nm(const std::string &n) { return n + std::string(17 - n.size(), ' '); }
std::string col(const std::string &t, const std::string &c, const std::string &d)
{
    return "F\n:NAME:" + t + "." + c + "\n:DOMA:" + d + "\n";
}
// Writes an index of a single key part. The number takes three digits, 1 becoming "001", and dup
// gives 1 where several rows may share a key.
std::string key(int n, bool dup, const std::string &part)
{
    char head[64];
    std::snprintf(head, sizeof head, "I\n:IDNO:%03d\n:ACTI:1\n:DUPL:%d\n:KEYF:", n, dup ? 1 : 0);
    return head + nm(part) + "\n";
}

bool set_up()
{
    // mkdtemp replaces the X's in place, so this must be a writable array and not a pointer to a
    // literal.
    char tmpl[] = "/tmp/vse_bench_qp.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    g_root = tmpl;
    set_vse(g_root.c_str());
    std::strcpy(user_info.pacc, "std");
    put("lib/fd" VSE_RELEASE ".std", "*:" + g_root + "/dd\n");
    put("dd/dtc.pd/dtc.pd", "D\n:NAME:tcnama\n:TYPE:s\n:CLEN:10\nD\n:NAME:tcnumb\n:TYPE:l\n"
                            "D\n:NAME:tcamnt\n:TYPE:d\n");
    put("dd/dtccus/dtccus000", col("tccus000", "cuno", "tcnumb") + col("tccus000", "name", "tcnama") +
                                   col("tccus000", "city", "tcnama") + key(1, false, "tccus000.cuno") +
                                   key(2, true, "tccus000.city"));
    // Index 2, on cuno, is the one the hint in kQuery names; tcord_cuno is its counterpart in the
    // SQLite schema.
    put("dd/dtcord/dtcord000", col("tcord000", "orno", "tcnumb") + col("tcord000", "cuno", "tcnumb") +
                                   col("tcord000", "amnt", "tcamnt") + key(1, false, "tcord000.orno") +
                                   key(2, true, "tcord000.cuno"));
    put("dd/dtcitm/dtcitm000", col("tcitm000", "orno", "tcnumb") + col("tcitm000", "item", "tcnama") +
                                   col("tcitm000", "qnty", "tcnumb") + key(1, true, "tcitm000.orno"));
    put("lib/tabledef" VSE_RELEASE, "tccus000::oracle(a)\ntcord000::oracle(a)\ntcitm000::oracle(a)\n");
    // Comes last, when the root, the package code and the dictionary files are in place.
    init_local_dd();
    return true;
}

const char *kQuery =
    "select tccus000.name, tcord000.orno, tcitm000.item from tccus000, tcord000, tcitm000 "
    "where tcord000.cuno = tccus000.cuno and tcitm000.orno = tcord000.orno "
    "and (tccus000.city = 'Paris' or tccus000.city = 'Rome') and tcitm000.qnty in (1, 2, 3, 5, 8) "
    "order by tccus000.name hint use index 2 on tcord000";
// "indexed by tcord_cuno" stands in for the hint, so both planners are bound to the same index on
// the order table.
const char *kSqlite =
    "select tccus.name, tcord.orno, tcitm.item from tccus, tcord indexed by tcord_cuno, tcitm "
    "where tcord.cuno = tccus.cuno and tcitm.orno = tcord.orno "
    "and (tccus.city = 'Paris' or tccus.city = 'Rome') and tcitm.qnty in (1, 2, 3, 5, 8) "
    "order by tccus.name";

int dummy;
void *create_var(const char *, int, void **, int *, int) { return &dummy; }
void quiet(int, const char *) {}

void BM_sql_parse(benchmark::State &state)
{
    sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<SqlCallback>(quiet));
    sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<SqlCallback>(create_var));
    for (auto _ : state) {
        SqlQuery *q = sql_parse(kQuery, 0, 0);
        if (!q) {
            state.SkipWithError("sql_parse failed");
            return;
        }
        sql_exec(q, 0);
        // The result of sql_exec is not looked at; the views it leaves in the query show that
        // planning was reached.
        if (!q->db_views) {
            state.SkipWithError("no database views");
            return;
        }
        sql_close(q);
    }
}

void BM_sqlite3_prepare(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open(":memory:", &db);
    const char *schema =
        "create table tccus (cuno integer primary key, name text, city text);"
        "create index tccus_city on tccus (city);"
        "create table tcord (orno integer primary key, cuno integer, amnt real);"
        "create index tcord_cuno on tcord (cuno);"
        "create table tcitm (orno integer, item text, qnty integer);"
        "create index tcitm_orno on tcitm (orno);";
    if (sqlite3_exec(db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) {
        state.SkipWithError("schema");
        sqlite3_close(db);
        return;
    }
    for (auto _ : state) {
        sqlite3_stmt *st = nullptr;
        if (sqlite3_prepare_v2(db, kSqlite, -1, &st, nullptr) != SQLITE_OK) {
            state.SkipWithError(sqlite3_errmsg(db));
            // Leaves the loop instead of returning, so that the database is still closed below.
            break;
        }
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
}

BENCHMARK(BM_sql_parse)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_sqlite3_prepare)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char **argv)
{
    if (!set_up()) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // With an error code remove_all does not throw, so a failed clean-up leaves the exit status at
    // 0.
    std::error_code ec;
    fs::remove_all(g_root, ec);
    return 0;
}
