// The Level-2 prepared-statement cache: 10^4 runs of one embedded select
// by key with a new key each time, each run a cursor of its own as the
// query server opens it (open, execute, fetch the row, close), with the
// cache on and with inf_use_prepare_cache 0 (a PREPARE every run).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <string>

#include <unistd.h>

#include "lib/al_1/mal.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/qdb/qdb_driver.h"
#include "lib/qdb/qdb_info.h"
#include "platform/esql/esql.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_cursor.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"

namespace {

// Measures the Informix driver's cursor functions directly, with no query server in between. The
// first benchmark call builds one World: the driver settings, a connection, and an indexed table
// of 1000 rows. Each timed iteration then makes 10000 selects by key, each going through open,
// execute, fetch and close on the shared session. The two benchmarks differ only in the global
// use_prepare_cache flag, set before the loop, and the session's statement pool is released after
// it.
constexpr int runs = 10000;
constexpr int rows = 1000;

// Checks set-up and measured calls alike and aborts on the first failure, so no time is reported
// for a run in which a step failed.
void need(bool ok, const char *what)
{
    if (!ok) {
        std::fprintf(stderr, "bench_stmt_cache: %s failed (sqlcode %d, error %d)\n", what, sqlca.sqlcode, dbs_errno);
        std::abort();
    }
}

// A driver text without its closing ";\n".
std::string statement(std::string s)
{
    // The size test keeps the subtraction from wrapping on very short texts. "create x;\n" becomes
    // "create x", and a text without that ending comes back unchanged.
    if (s.size() >= 2 && s.compare(s.size() - 2, 2, ";\n") == 0)
        s.resize(s.size() - 2);
    return s;
}

// The parts are linked by address: the session points to info, and the server properties point to
// state. A World must therefore stay where it was built.
struct World {
    InfServerState state{};
    InformixSessionInfo info{};
    DbsSession session{};
    inf_test::Table *table = nullptr;
    int mal_id = 0;
};

World &world()
{
    static World *w = nullptr;
    if (w)
        return *w;
    w = new World;
    char tmpl[] = "/tmp/vse-bench-stmt-cache-XXXXXX";
    need(mkdtemp(tmpl) != nullptr, "mkdtemp");
    setenv("VSE", tmpl, 1);
    // mkdtemp has filled in the real name by now. The copy is static because the exit handler runs
    // long after tmpl is gone.
    static std::string root = tmpl;
    std::atexit([] {
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    });
    dbs_server = &static_server;
    inf_init = INF_LEVEL2 | INF_KEY_POSITIONING | INF_LOCKSSFU | INF_RETAIN_UPDATE_LOCKS;
    inf_env.max_sql_buffer = 16000;
    inf_env.open_cursors = 30;
    inf_env.retained_cursors = 20;
    inf_env.max_array_fetch = 5;
    inf_env.max_array_insert = 5;
    inf_env.use_hints = 1;
    inf_env.prepare_cache_length = 70;
    inf_env.stmt_least_fit_policy = 1;
    FetArrSize = 1;
    static_server.properties.level_bits = 0x2C;
    static_server.properties.key_encoding = 1;
    initialize_driver_variable_properties(&static_server);
    // Has the same size as inf_env.max_sql_buffer above; change the two together.
    g_sql_cmd = static_cast<char *>(std::calloc(1, 16000));
    inf_set_sql_properties(&static_server);
    DriverFunctionTable &f = static_server.functions;
    f.open_sql_cursor = informix_open_cursor;
    f.close_sql_cursor = informix_close_cursor;
    f.exec_sql_cursor = informix_exec_cursor;
    f.fetch_sql_cursor = informix_fetch_cursor;
    f.break_sql_cursor = informix_break_cursor;
    f.align = inf_align;
    f.map_type_spec = inf_map_type_spec;
    qdb_set_info_files("informix", "inf", '"');
    static_server.properties.layer_data = &w->state;
    w->table = new inf_test::Table("prd", "abc001", 5, {{"cl", DBS_T_LONG, 4}, {"cstr", DBS_T_STRING, 8}}, false);
    need(w->table->complete() == 0, "table");
    // Error -330 is let through, so a database that is already there does not stop the set-up. The
    // connect that follows is still checked.
    need(esql_create_database("benchdb") == 0 || SQLCODE == -330, "create database");
    need(esql_connect("benchdb", "conn_2", "prd", nullptr) == 0, "connect");
    // The number matches the connection name conn_2 and the session number set next.
    w->state.current = 2;
    w->info.session_number = 2;
    w->session.dbms_private = &w->info;
    std::string create;
    inf_make_query(1, 0, InfTextTarget{&w->table->dd, nullptr, 0}, create);
    need(esql_execute_immediate(statement(create).c_str()) == 0, "create");
    std::string index;
    mk_add_index(InfTextTarget{&w->table->dd, nullptr, 0}, InfIndexRequest{0, "asc", 1}, index);
    need(esql_execute_immediate(statement(index).c_str()) == 0, "index");
    // One transaction covers all the inserts, which store the keys 0 to 999.
    esql_begin_work();
    for (int k = 0; k < rows; ++k) {
        std::string insert = "insert into " + std::string(w->table->dd.physical_name) + " values (" + std::to_string(k) +
                             ", 'row')";
        need(execute_immediate(insert.c_str()) == 0, "insert");
    }
    esql_commit_work();
    return *w;
}

// One run of the select by key: open, execute, fetch, close.
void one_run(World &w, int32_t key)
{
    // Each run has its own id, passed to the driver in the request and freed only after the cursor
    // is closed.
    int id = mal_reserve_id(0, 2048);
    DbsColumn *k = w.table->col("cl");
    QdbOutputColumn out[2] = {};
    out[0].column = k;
    out[0].kind = 0x08;
    out[1].column = w.table->col("cstr");
    out[1].kind = 0x08;
    QdbOutputList list{out, 2, 1, 0, nullptr};
    // The key goes in with its most significant byte first: 300 becomes 00 00 01 2C. The array
    // must outlive the execute below, as the cursor gets only its address.
    unsigned char value[4] = {uint8_t(key >> 24), uint8_t(key >> 16), uint8_t(key >> 8), uint8_t(key)};
    QdbBindDescriptor d{};
    d.flags = QDB_B_COLUMN;
    d.column = k;
    d.type = k->type;
    d.data = value;
    QdbBindList keys{&d, 1, 1, 0, nullptr};
    QdbSelectRequest r{};
    r.session = &w.session;
    r.table = &w.table->dd;
    r.output = &list;
    r.keys = &keys;
    r.mal_id = id;
    void *opened = nullptr;
    int kind = QDB_ACT_SELECT, mode = 0;
    int32_t processed = 0;
    need(informix_open_cursor(&kind, &r, &opened) == 0, "open");
    auto *c = static_cast<QdbCursor *>(opened);
    // Points the opened cursor's first input at this run's key, which has to happen before the
    // execute.
    c->input1.entries[0].data = value;
    need(informix_exec_cursor(c, &mode, &processed) == 0, "execute");
    // A single fetch is enough, and it must succeed, because the keys passed in all exist in the
    // table.
    need(informix_fetch_cursor(c, nullptr, nullptr) == 0, "fetch");
    informix_close_cursor(c, nullptr, nullptr);
    mal_free_id(id);
}

void run(benchmark::State &state, int cache)
{
    World &w = world();
    inf_env.use_prepare_cache = cache;
    // 7919 shares no factor with 1000, so the keys run 0, 919, 838, 757 and so on, meeting all
    // 1000 before one repeats. The largest product, 9999 * 7919, still fits in an int.
    for (auto _ : state)
        for (int i = 0; i < runs; ++i)
            one_run(w, (i * 7919) % rows);
    // Done outside the timed loop, so that statements kept by this call are not carried into the
    // next one.
    free_stmt_pool(&w.info);
    state.SetItemsProcessed(state.iterations() * runs);
}

void BM_SelectCacheOn(benchmark::State &state) { run(state, 1); }
void BM_SelectCacheOff(benchmark::State &state) { run(state, 0); }
// The time shown is for a batch of 10000 selects: 500 ms means 50 microseconds each.
BENCHMARK(BM_SelectCacheOn)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectCacheOff)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
