// The Informix driver's statement wrappers over the embedded-SQL library
// on SQLite, against the same work done with sqlite3_bind/step directly
// on a database file with the same settings (write-ahead log,
// synchronous=FULL): 10^5 EXECUTEs of a prepared INSERT in one
// transaction, then 10^5 FETCHes, and the FETCHes once more with a
// deadline (an alarm armed and cancelled around every FETCH). And the
// driver's Level-1 row actions: buffered inserts and next-reads.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "lib/dbs/dbs.h"
#include "platform/esql/esql.h"
#include "servers/INFORMIX_1/inf.h"
#include "servers/INFORMIX_1/inf_later.h"
#include "servers/INFORMIX_1/inf_map.h"
#include "servers/INFORMIX_1/tests/inf_table_fixture.h"

namespace {

// Runs equal insert and read loads through several layers: the inf_ wrappers, the esql_ calls,
// informix_exec_row, plain sqlite3 and Python. Setup is lazy: root() makes the temporary directory
// and the conn_1 database, and Level1 adds a second database on conn_3. Insert benchmarks empty
// their table and fill it with this many rows, and the read benchmarks expect to find exactly
// those rows, so inserts must run first on each table. Unexpected failures abort in the C++ paths,
// since timings of partial work would mean nothing.
constexpr int rows = 100000;

// Empty until root() has run; main also reads it to decide whether there is a directory to remove.
std::string bench_root;

// The first call does the whole setup and later calls return the path. Everything that touches a
// database goes through here first, directly or by way of Level1.
const std::string &root()
{
    if (bench_root.empty()) {
        // mkdtemp writes the unique suffix into this array, so it cannot be a pointer to a
        // literal.
        char tmpl[] = "/tmp/vse-bench-esql-XXXXXX";
        if (!mkdtemp(tmpl)) std::abort();
        bench_root = tmpl;
        // Set before the first database call, so that the library sees the temporary directory
        // from the start.
        setenv("VSE", tmpl, 1);
        dbs_server = &static_server;
        inf_init = INF_LEVEL2;
        FetArrSize = 1;
        // SQLCODE -330 is let through and the connect that follows decides; any other failure ends
        // the program.
        if (esql_create_database("benchdb") != 0 && SQLCODE != -330) std::abort();
        if (esql_connect("benchdb", "conn_1", "bench", nullptr) != 0) std::abort();
        if (execute_immediate("create table t (a integer, b char(16))") != 0) std::abort();
    }
    return bench_root;
}

// Both sides start from the same state: the log written back into the
// database and emptied, so that neither reads through a long log the other
// does not have.
void settle_library()
{
    // Must run outside a transaction, as SQLite refuses a checkpoint on a connection that has one
    // open. The callers therefore settle before they begin work.
    if (esql_execute_immediate("pragma wal_checkpoint(truncate)") != 0) std::abort();
}

void settle_direct(sqlite3 *db)
{
    if (sqlite3_exec(db, "pragma wal_checkpoint(truncate)", nullptr, nullptr, nullptr) != SQLITE_OK) std::abort();
}

// One row of table t with the descriptor that points at it. The descriptor holds addresses of this
// object's own members, so a copied Row would still read and write the original; keep it in one
// place. The same object serves as input for inserts and as target for fetches.
struct Row {
    int32_t a = 0;
    char b[16];
    // Zero indicators mark both values as present, not null.
    int16_t ind[2] = {0, 0};
    sqlvar_struct vars[2] = {};
    sqlda da = {};
    Row()
    {
        // The text is fixed width with no terminator: "row value" fills 9 of the 16 bytes and
        // blanks fill the other 7.
        memset(b, ' ', sizeof b);
        vars[0].sqltype = ESQL_LONG;
        vars[0].sqllen = 4;
        vars[0].sqldata = reinterpret_cast<char *>(&a);
        vars[0].sqlind = &ind[0];
        vars[1].sqltype = ESQL_FIXCHAR;
        vars[1].sqllen = sizeof b;
        vars[1].sqldata = b;
        vars[1].sqlind = &ind[1];
        // Must equal the number of entries set up in vars.
        da.sqld = 2;
        da.sqlvar = vars;
    }
};

// Times begin, prepare, the executes, commit and free as one unit. The single transaction spreads
// the cost of the synchronous commit over all rows instead of paying it for each.
void wrappers_insert(benchmark::State &state)
{
    root();
    Row row;
    memcpy(row.b, "row value", 9);
    for (auto _ : state) {
        state.PauseTiming();   // emptying the table is not what is measured
        if (execute_immediate("delete from t") != 0) std::abort();
        settle_library();
        state.ResumeTiming();
        if (db_static_trans("begin work", 9) != 0 || inf_prepare(1, "insert into t values (?, ?)", 0) != 0)
            std::abort();
        for (int i = 0; i < rows; i++) {
            // The descriptor points at row.a, so storing the number is enough to change the next
            // row; nothing is bound again.
            row.a = i;
            if (inf_execute(1, &row.da, 8, 0) != 0) std::abort();
        }
        // Freeing statement 1 is part of the cycle, as the next iteration prepares under the same
        // number.
        if (db_static_trans("commit work", 7) != 0 || inf_free(1, 0, 16) != 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// Reads the table left by the last insert benchmark on t. A timeout of 0 is the run without a
// deadline and 60 the one with it; all else is equal, so the difference is the cost of the
// deadline.
void wrappers_fetch(benchmark::State &state, int timeout)
{
    root();
    settle_library();
    Row row;
    for (auto _ : state) {
        // Each step needs the one before: the cursor is declared on statement 2, then opened.
        if (inf_prepare(2, "select a, b from t", 0) != 0 || inf_declare(2, 2, 0) != 0 || inf_open(2, nullptr, 0) != 0)
            std::abort();
        int n = 0;
        while (inf_fetch(2, &row.da, timeout) == 0) n++;
        // The fetch loop stops on any nonzero result, end of data and error alike; the count tells
        // them apart, since an early error leaves n below 100000. Close and free let the next
        // iteration reuse number 2.
        if (n != rows || inf_close(2) != 0 || inf_free(2, 2, 32) != 0) std::abort();
        benchmark::DoNotOptimize(row.a);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// The same through the library's calls alone, to tell its share from the
// wrappers'.
void library_insert(benchmark::State &state)
{
    root();
    Row row;
    memcpy(row.b, "row value", 9);
    for (auto _ : state) {
        state.PauseTiming();
        if (esql_execute_immediate("delete from t") != 0) std::abort();
        settle_library();
        state.ResumeTiming();
        // The same sequence as in wrappers_insert, with statement names in place of numbers, so
        // that the two timings can be subtracted.
        if (esql_begin_work() != 0 ||
            esql_prepare("s1", "insert into t values (?, ?)") != 0)
            std::abort();
        for (int i = 0; i < rows; i++) {
            row.a = i;
            if (esql_execute("s1", &row.da, nullptr) != 0) std::abort();
        }
        if (esql_commit_work() != 0 || esql_free("s1") != 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void library_fetch(benchmark::State &state)
{
    root();
    settle_library();
    Row row;
    for (auto _ : state) {
        // Cursor c2 is declared on statement s2, which is why both names are freed at the end of
        // the iteration.
        if (esql_prepare("s2", "select a, b from t") != 0 || esql_declare("c2", "s2", 0) != 0 ||
            esql_open("c2", nullptr) != 0)
            std::abort();
        int n = 0;
        while (esql_fetch("c2", &row.da) == 0) n++;
        if (n != rows || esql_close("c2") != 0 || esql_free("c2") != 0 || esql_free("s2") != 0) std::abort();
        benchmark::DoNotOptimize(row.a);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// The peer: the same statements on SQLite itself.
sqlite3 *direct_db()
{
    // One handle for the whole run; the insert and fetch benchmarks share it and its table.
    static sqlite3 *db = nullptr;
    if (!db) {
        std::string path = root() + "/direct.db";
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        // The synchronous setting belongs to the connection, so it must be given on this handle.
        // The result is not looked at here; a missing table makes the first prepare fail, which
        // aborts.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; create table t (a integer, b char(16))",
                     nullptr, nullptr, nullptr);
    }
    return db;
}

// The direct counterpart of wrappers_insert, with the same text, row count and single transaction.
void direct_insert(benchmark::State &state)
{
    sqlite3 *db = direct_db();
    char b[16];
    memset(b, ' ', sizeof b);
    memcpy(b, "row value", 9);
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "delete from t", nullptr, nullptr, nullptr);
        settle_direct(db);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "insert into t values (?, ?)", -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        for (int i = 0; i < rows; i++) {
            sqlite3_bind_int(stmt, 1, i);
            // Trailing blanks are cut for every row, 16 bytes down to 9 for "row value", so that
            // this per-row work is counted here as well.
            size_t n = sizeof b;
            while (n > 0 && b[n - 1] == ' ') n--;
            // SQLITE_TRANSIENT makes SQLite take its own copy of the text, so b need not stay
            // unchanged until the step.
            sqlite3_bind_text(stmt, 2, b, int(n), SQLITE_TRANSIENT);
            if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
            // A stepped statement must be reset before its parameters can be bound again.
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// Counterpart of the fetch benchmarks: it delivers each row in the same form, an int32_t and a
// blank-filled 16-byte field.
void direct_fetch(benchmark::State &state)
{
    sqlite3 *db = direct_db();
    settle_direct(db);
    int32_t a = 0;
    char b[16];
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "select a, b from t", -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        int n = 0;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            a = sqlite3_column_int(stmt, 0);
            // The text is asked for before its length, so that the length is that of the converted
            // text. The pointer lasts until the next step, hence the copy.
            const unsigned char *t = sqlite3_column_text(stmt, 1);
            size_t len = size_t(sqlite3_column_bytes(stmt, 1));
            // Longer text is cut to the field and shorter text padded: 9 bytes of "row value" get
            // 7 blanks.
            if (len > sizeof b) len = sizeof b;
            memcpy(b, t, len);
            memset(b + len, ' ', sizeof b - len);
            n++;
        }
        sqlite3_finalize(stmt);
        if (n != rows) std::abort();
        benchmark::DoNotOptimize(a);
        benchmark::DoNotOptimize(b);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// ---------------------------------------------------------------- Level-1 row actions
// 10^5 buffered inserts in one transaction and 10^5 next-reads through
// informix_exec_row, against the same rows with prepared sqlite3 calls and
// with Python's sqlite3 (executemany, fetchall).

struct Level1 {
    InfServerState server_state{};
    InformixSessionInfo info{};
    DbsSession session{};
    DbsAttachedTable attached{};
    DbsCursor cursor{};
    inf_test::Table *table = nullptr;
    // The record buffer the cursor works on: set() fills it for inserts. The cursor keeps its raw
    // address, so it must not be resized once the cursor is set up.
    std::vector<unsigned char> row;
    Level1()
    {
        root();
        // Read after root(), which sets INF_LEVEL2; the other order would save the value from
        // before the setup and restore that.
        int32_t saved = inf_init;
        inf_init = INF_LEVEL1 | INF_LOCKSSFU;
        // The global server keeps this address, so server_state has to live as long as the server
        // is used.
        static_server.properties.layer_data = &server_state;
        table = new inf_test::Table("prd", "bench1", 0, {{"cl", DBS_T_LONG, 4}, {"cstr", DBS_T_STRING, 16}, {"cd", DBS_T_DOUBLE, 8}},
                                    false);
        table->set_parts(1, {"cl"}, false);
        if (esql_create_database("benchl1") != 0 && SQLCODE != -330) std::abort();
        if (table->complete() < 0 || esql_connect("benchl1", "conn_3", "bench", nullptr) != 0) std::abort();
        // Number 3 appears here, in the session and in the connection name conn_3; the three must
        // agree.
        server_state.current = 3;
        info.session_number = 3;
        info.flush_rows = 100;
        session.dbms_private = &info;
        // With buffered inserts a row may still be waiting after informix_exec_row returns, which
        // is why level1_insert closes the insert cursors before it commits.
        session.state = INF_SESSION_BUFFERED_INSERTS;
        std::string s;
        inf_make_query(1, 0, InfTextTarget{&table->dd, nullptr, 0}, s);
        // The last two characters of the generated text are dropped before it runs. The text must
        // have at least two, or the unsigned subtraction would wrap and resize would throw.
        s.resize(s.size() - 2);
        if (esql_execute_immediate(s.c_str()) != 0) std::abort();
        s.clear();
        mk_add_index(InfTextTarget{&table->dd, nullptr, 0}, InfIndexRequest{0, "asc", 1}, s);
        if (esql_execute_immediate(s.c_str()) != 0) std::abort();
        attached.dictionary = &table->dd;
        // The length comes from the dictionary, and set() relies on it holding at least 28 bytes.
        row.assign(table->dd.row_length, ' ');
        cursor.session = &session;
        cursor.table = &attached;
        cursor.row = row.data();
        cursor.index = table->index(1);
        if (informix_open_cursor_1(&cursor) != 0) std::abort();
        // The Level-2 benchmarks need their own option word back; InLevel1 switches it again for
        // each Level-1 run.
        inf_init = saved;
    }
    // Writes one record in the table's layout: cl in bytes 0 to 3, high byte first, cstr in 4 to
    // 19 and cd in 20 to 27 in the machine's own order. For v = 1000 the first four bytes are 00
    // 00 03 E8 and cd is 500.0.
    void set(int32_t v)
    {
        unsigned char *p = row.data();
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
        std::memcpy(p + 4, "row value       ", 16);
        double d = v * 0.5;
        std::memcpy(p + 20, &d, 8);
    }
};

// Built on first use, so a run without Level-1 benchmarks creates neither the second database nor
// its connection.
Level1 &level1()
{
    static Level1 l;
    return l;
}

// Runs with the Level-1 option word and connection, and gives conn_1 back.
struct InLevel1 {
    // Initialised before the constructor body changes inf_init, so it holds the caller's value for
    // the destructor to put back.
    int32_t saved = inf_init;
    // The destructor changes the connection without touching server_state.current, so the number
    // is cleared here rather than left over from an earlier run.
    InLevel1() { inf_init = INF_LEVEL1 | INF_LOCKSSFU; level1().server_state.current = 0; }
    ~InLevel1()
    {
        inf_init = saved;
        esql_set_connection("conn_1");
    }
};

// Times the driver's buffered insert path. The option word and connection are switched once for
// all iterations and given back when in goes out of scope.
void level1_insert(benchmark::State &state)
{
    Level1 &l = level1();
    InLevel1 in;
    for (auto _ : state) {
        state.PauseTiming();
        // Selects the Level-1 session first, because the plain esql statements below run on the
        // current connection, and tbench1000 is in the second database.
        inf_set_session(2, &l.session);
        if (esql_execute_immediate("delete from tbench1000") != 0) std::abort();
        if (esql_execute_immediate("pragma wal_checkpoint(truncate)") != 0) std::abort();
        state.ResumeTiming();
        if (esql_begin_work() != 0) std::abort();
        for (int i = 0; i < rows; i++) {
            l.set(i);
            if (informix_exec_row(&l.cursor, 22, 0) != 0) std::abort();
        }
        // The insert cursors are closed before the commit, so that rows still in the buffer go
        // into this transaction and into the measured time.
        if (close_insert_cursors(&l.info) != 0 || esql_commit_work() != 0) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// Reads the whole table in key order, one call per row, and expects the rows level1_insert left.
void level1_next(benchmark::State &state)
{
    Level1 &l = level1();
    InLevel1 in;
    for (auto _ : state) {
        int n = 0;
        if (informix_exec_row(&l.cursor, 1, 0) != 0) std::abort();
        // The read before the loop delivered row one, so n starts at 1 and counts 99999 more. The
        // call after the last row fails, and dbs_errno 110 shows that it was the end of the rows
        // and not another error.
        for (n = 1; informix_exec_row(&l.cursor, 5, 0) == 0; n++) {}
        if (n != rows || dbs_errno != 110) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

sqlite3 *direct_l1_db()
{
    static sqlite3 *db = nullptr;
    if (!db) {
        std::string path = root() + "/direct_l1.db";
        if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
        // Same columns, constraints and unique index as the Level-1 load needs, so each insert
        // also pays for keeping an index. The rtrim collation ignores trailing blanks in
        // comparisons.
        sqlite3_exec(db,
                     "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; create table t1 (cl integer not null, cstr "
                     "char(16) collate rtrim not null, cd float not null); create unique index i1 on t1 (cl)",
                     nullptr, nullptr, nullptr);
    }
    return db;
}

void direct_l1_insert(benchmark::State &state)
{
    sqlite3 *db = direct_l1_db();
    for (auto _ : state) {
        state.PauseTiming();
        sqlite3_exec(db, "delete from t1", nullptr, nullptr, nullptr);
        settle_direct(db);
        state.ResumeTiming();
        sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
        sqlite3_stmt *stmt = nullptr;
        if (sqlite3_prepare_v2(db, "insert into t1 values (?, ?, ?)", -1, &stmt, nullptr) != SQLITE_OK) std::abort();
        for (int i = 0; i < rows; i++) {
            sqlite3_bind_int(stmt, 1, i);
            // SQLITE_STATIC spares a copy and is allowed because a literal outlives the statement.
            // All 16 bytes are stored, blanks included, unlike in direct_insert.
            sqlite3_bind_text(stmt, 2, "row value       ", 16, SQLITE_STATIC);
            sqlite3_bind_double(stmt, 3, i * 0.5);
            if (sqlite3_step(stmt) != SQLITE_DONE) std::abort();
            sqlite3_reset(stmt);
        }
        sqlite3_finalize(stmt);
        sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void direct_l1_next(benchmark::State &state)
{
    sqlite3 *db = direct_l1_db();
    for (auto _ : state) {
        sqlite3_stmt *stmt = nullptr;
        // The unique index on cl can serve both the condition and the order, so rows can come out
        // one by one without a sort.
        if (sqlite3_prepare_v2(db, "select cl, cstr, cd, rowid from t1 where cl >= ? order by cl", -1, &stmt, nullptr) !=
            SQLITE_OK)
            std::abort();
        // The bound is -2147483647, the same value the Python script uses; it lies below all keys
        // stored, 0 to 99999, so the whole table is read.
        sqlite3_bind_int(stmt, 1, INT32_MIN + 1);
        int n = 0;
        char text[17];
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            int32_t a = sqlite3_column_int(stmt, 0);
            const unsigned char *t = sqlite3_column_text(stmt, 1);
            // Limits the copy to the field's 16 bytes, which also keeps it within text.
            size_t len = std::min<size_t>(16, size_t(sqlite3_column_bytes(stmt, 1)));
            std::memcpy(text, t, len);
            double d = sqlite3_column_double(stmt, 2);
            benchmark::DoNotOptimize(a);
            benchmark::DoNotOptimize(d);
            n++;
        }
        sqlite3_finalize(stmt);
        if (n != rows) std::abort();
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

// Python's sqlite3 on a file of the same settings: its own timer, in seconds.
double python_seconds(const char *what)
{
    // The script empties and refills its table on every call, inserts and fetches both, and prints
    // the one time that what asks for: "insert" gives the insert time, anything else the fetch
    // time. Interpreter start and row building lie outside its timers.
    std::string path = root() + "/python_l1.db";
    std::string script =
        "import sqlite3,time,sys\n"
        "c=sqlite3.connect(sys.argv[1]); c.execute('PRAGMA journal_mode=WAL'); c.execute('PRAGMA synchronous=FULL')\n"
        "c.execute('create table if not exists t1 (cl integer not null, cstr char(16) collate rtrim not null, cd float "
        "not null)')\n"
        "c.execute('create unique index if not exists i1 on t1 (cl)')\n"
        "c.execute('delete from t1'); c.commit()\n"
        "rows=[(i,'row value       ',i*0.5) for i in range(100000)]\n"
        "t=time.perf_counter(); c.executemany('insert into t1 values (?,?,?)', rows); c.commit(); i=time.perf_counter()-t\n"
        "t=time.perf_counter(); r=c.execute('select cl,cstr,cd,rowid from t1 where cl >= ? order by cl',"
        "(-2147483647,)).fetchall(); f=time.perf_counter()-t\n"
        "assert len(r)==100000\n"
        "print(i if sys.argv[2]=='insert' else f)\n";
    std::string file = root() + "/bench_l1.py";
    FILE *out = std::fopen(file.c_str(), "w");
    if (!out) return -1;
    std::fputs(script.c_str(), out);
    std::fclose(out);
    std::string cmd = "python3 '" + file + "' '" + path + "' " + what;
    FILE *p = popen(cmd.c_str(), "r");
    if (!p) return -1;
    double seconds = -1;
    // A missing interpreter or a failed assertion prints no number on standard output, so the scan
    // fails and the caller gets -1, the same answer as for a file or pipe that could not be
    // opened.
    if (std::fscanf(p, "%lf", &seconds) != 1) seconds = -1;
    pclose(p);
    return seconds;
}

// Reports the seconds the script measured instead of the time around the call, so its benchmarks
// must be registered with UseManualTime. A negative time skips the benchmark instead of aborting,
// since Python is optional.
void python_l1(benchmark::State &state, const char *what)
{
    for (auto _ : state) {
        double s = python_seconds(what);
        if (s < 0) {
            state.SkipWithError("python3 with sqlite3 is not available");
            break;
        }
        state.SetIterationTime(s);
    }
    state.SetItemsProcessed(state.iterations() * rows);
}

void BM_Level1_Insert(benchmark::State &state) { level1_insert(state); }
void BM_Level1_Insert_Sqlite(benchmark::State &state) { direct_l1_insert(state); }
void BM_Level1_Insert_Python(benchmark::State &state) { python_l1(state, "insert"); }
void BM_Level1_Next(benchmark::State &state) { level1_next(state); }
void BM_Level1_Next_Sqlite(benchmark::State &state) { direct_l1_next(state); }
void BM_Level1_Next_Python(benchmark::State &state) { python_l1(state, "fetch"); }

void BM_Insert_Wrappers(benchmark::State &state) { wrappers_insert(state); }
void BM_Insert_Sqlite(benchmark::State &state) { direct_insert(state); }
void BM_Insert_Library(benchmark::State &state) { library_insert(state); }
void BM_Fetch_Library(benchmark::State &state) { library_fetch(state); }
void BM_Fetch_Wrappers(benchmark::State &state) { wrappers_fetch(state, 0); }
// Same work as BM_Fetch_Wrappers, with 60 passed as the timeout of every fetch.
void BM_Fetch_Wrappers_Deadline(benchmark::State &state) { wrappers_fetch(state, 60); }
void BM_Fetch_Sqlite(benchmark::State &state) { direct_fetch(state); }

}  // namespace

// Benchmarks run in the order registered, so the inserts stand before the fetches of the same
// table. Filtering for a fetch alone leaves its table empty, and the row count check then aborts.
BENCHMARK(BM_Insert_Wrappers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Insert_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Wrappers)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Wrappers_Deadline)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Library)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Fetch_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level1_Insert)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level1_Insert_Sqlite)->Unit(benchmark::kMillisecond);
// Every iteration starts a Python process that does the full load, so the count is fixed at three
// rather than left to the library to choose.
BENCHMARK(BM_Level1_Insert_Python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);
BENCHMARK(BM_Level1_Next)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level1_Next_Sqlite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Level1_Next_Python)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

// Written out instead of BENCHMARK_MAIN because there is cleanup to do after the last benchmark.
int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Both connections are closed before their files are deleted. The results are ignored, as a
    // filtered run may never have opened one or the other.
    esql_disconnect("conn_3");
    esql_disconnect("conn_1");
    std::error_code ec;
    // An empty name means root() never ran and there is nothing to delete. The error code form
    // keeps a failed removal from throwing at exit.
    if (!bench_root.empty()) std::filesystem::remove_all(bench_root, ec);
    return 0;
}
