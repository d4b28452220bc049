// Level-1 queries in process: query streams handed to the driver
// framework's request loop over the test driver's layer with its rows in
// memory, against SQLite over the same rows and indexes (in-memory
// database, prepared statements). Rows per second of equality and range key
// searches over 10^6 rows, a join by key of 10^5 x 10^6 rows and a full
// scan with a filter; the same again through the test driver program and
// its pipes (BM_Pipe*, wall-clock time, as the client waits for it).
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_session.h"
#include "lib/qp/qs.h"
#include "lib/qp/tests/qs_oracle.h"
#include "tests/support/vse_root.h"

using namespace qs_oracle;

namespace {

// BENCH_LEVEL1_ROWS=n makes the large table n rows and the small one n/10
// (a profile of a short run).
const int BIG = [] {
    // Text that is no number gives 0 and falls back to the default, as does a value below 10000:
    // "500" leaves 1000000 rows, "50000" gives 50000 and 5000. The lower limit also keeps BIG -
    // 1000, the modulus of the range benchmarks, well above zero.
    const char *n = std::getenv("BENCH_LEVEL1_ROWS");
    return n && std::atoi(n) >= 10000 ? std::atoi(n) : 1000000;
}();
const int SMALL = BIG / 10;

// Holds the in-process driver and the SQLite database side by side, loaded with identical rows.
// The in-process benchmarks share one instance, so a query left open by one of them would still be
// there for the next.
struct World {
    vse_test::VseRoot root;
    int32_t session = 0;
    sqlite3 *db = nullptr;
    bool ok = false;

    // The order matters: the server structure is set up first, then the dictionary list, then the
    // session, whose id the loading of the tables and each later request need.
    World()
    {
        set_vse(root.root().c_str());
        dbs_server = &static_server;
        // Cleared before db_initialize_driver runs; clearing afterwards would wipe whatever it had
        // entered here.
        static_server.functions = DriverFunctionTable{};
        static_server.properties = DbsDriverProperties{};
        db_initialize_driver(&static_server);
        static_server.client_float_format = 2;
        compnrSetList(nullptr);
        dbs_create_dd_hash_list();
        qp_define_oper();
        DbRequest r = {};
        std::strcpy(r.session_name, "bench");
        if (dbs_attach_session(&r) != 0)
            return;
        session = r.session_id;
        sqlite3_open(":memory:", &db);
        exec("CREATE TABLE lone (a INTEGER PRIMARY KEY, b INTEGER, s TEXT COLLATE RTRIM)");
        exec("CREATE INDEX lone_b ON lone (b)");
        exec("CREATE TABLE ltwo (k INTEGER PRIMARY KEY, a INTEGER, v TEXT COLLATE RTRIM)");
        exec("CREATE INDEX ltwo_a ON ltwo (a)");
        // The fixed seed and the order of the draws, first every b of lone and then every a of
        // ltwo, are repeated in Piped, so both drivers hold the same rows. Change one only
        // together with the other.
        std::mt19937 rng(42);
        std::vector<std::string> one, two;
        // One transaction around all inserts spares SQLite a commit per row.
        exec("BEGIN");
        sqlite3_stmt *i1 = nullptr, *i2 = nullptr;
        sqlite3_prepare_v2(db, "INSERT INTO lone VALUES (?, ?, ?)", -1, &i1, nullptr);
        sqlite3_prepare_v2(db, "INSERT INTO ltwo VALUES (?, ?, ?)", -1, &i2, nullptr);
        for (int a = 1; a <= BIG; ++a) {
            int b = static_cast<int>(rng() % 1000);
            one.push_back(t1_row(a, b, "p"));
            sqlite3_bind_int(i1, 1, a);
            sqlite3_bind_int(i1, 2, b);
            // SQLITE_STATIC lets SQLite use the literal without copying it, which holds because a
            // literal outlives the statement.
            sqlite3_bind_text(i1, 3, "p", -1, SQLITE_STATIC);
            sqlite3_step(i1);
            sqlite3_reset(i1);
        }
        for (int k = 1; k <= SMALL; ++k) {
            // Falls in 1..BIG, and lone has each of those keys once, so every row of ltwo finds
            // exactly one partner and a join returns SMALL rows.
            int a = 1 + static_cast<int>(rng() % BIG);
            two.push_back(t2_row(k, a, "q"));
            sqlite3_bind_int(i2, 1, k);
            sqlite3_bind_int(i2, 2, a);
            sqlite3_bind_text(i2, 3, "q", -1, SQLITE_STATIC);
            sqlite3_step(i2);
            sqlite3_reset(i2);
        }
        sqlite3_finalize(i1);
        sqlite3_finalize(i2);
        exec("COMMIT");
        ok = table(t1_dd(1), one) && table(t2_dd(1), two);
        // The layer sorts a table in an index's order at its first read
        // there: once, before anything is measured.
        for (int x = 1; x <= 2; ++x) {
            Q q = select_of(1, {"ltwo"}, {{0, 0, "k", 3, 4}});
            // Pass 1 searches the key columns k and a, pass 2 the other indexed columns, ltwo's a
            // and lone's b, so the four queries touch all four indexes. Their results are of no
            // interest.
            q.where().op(1).col(0, x == 1 ? "k" : "a").lng(1).end_expr().end_query().fetch().end_msg();
            query(q);
            Q p = select_of(1, {"lone"}, {{0, 0, "a", 3, 4}});
            p.where().op(1).col(0, x == 1 ? "a" : "b").lng(1).end_expr().end_query().fetch().end_msg();
            query(p);
        }
    }
    void exec(const char *sql) { sqlite3_exec(db, sql, nullptr, nullptr, nullptr); }
    // Reads the dictionary first, as the cursor is attached by table name, then creates the table
    // with action 4 and inserts the rows one by one with code 22. The rows are not const because
    // dbs_exec_row is handed a pointer to their own bytes.
    bool table(const DdPayload &p, std::vector<std::string> &rows)
    {
        p.read_in_process(session);
        int32_t c = 0, arg = 0;
        if (dbs_attach_cursor(&c, session, p.table.c_str(), p.company, 1) != 0 || dbs_table_action(c, 4, &arg) != 0)
            return false;
        for (std::string &row : rows)
            if (dbs_exec_row(c, 22, reinterpret_cast<unsigned char *>(row.data()), p.row_length()) != 0)
                return false;
        dbs_detach_cursor(c);
        // The inserts' undo goes with the commit.
        return dbms_exec_session(dbs_find_session(session), DB_COMMIT_TRANS) >= 0;
    }
    // The two streams of the request loop live as long as the driver, as
    // the driver program's pipe streams do: each request is handed over
    // through the input stream's device and its reply taken from the output
    // stream's device, without opening streams per request.
    struct Device {
        std::string bytes;
        // Read position of the input side; the output side only appends and leaves it at 0.
        size_t at = 0;
    };
    // Their addresses serve as the stream handles, so the World must stay where it is once serve
    // has run. The static in world() sees to that.
    Device request_bytes, reply_bytes;
    Stream *in = nullptr, *out = nullptr;
    // Gives out at most what is left: with 30 bytes, at on 20 and a count of 4096 it copies 10,
    // and the next call returns 0, the end of input.
    static int device_read(intptr_t handle, void *buffer, int count)
    {
        auto *d = reinterpret_cast<Device *>(handle);
        size_t n = std::min(static_cast<size_t>(count), d->bytes.size() - d->at);
        std::memcpy(buffer, d->bytes.data() + d->at, n);
        d->at += n;
        return static_cast<int>(n);
    }
    // Takes everything offered, so the stream never has to deal with a short write.
    static int device_write(intptr_t handle, const void *buffer, int count)
    {
        reinterpret_cast<Device *>(handle)->bytes.append(static_cast<const char *>(buffer), static_cast<size_t>(count));
        return count;
    }
    // Nothing to release, as the byte strings belong to the World.
    static int device_close(intptr_t) { return 0; }
    // Runs one request message through the driver's request loop and returns the whole reply. The
    // result is a copy, because the next call clears the reply buffer. An id of 0 goes with a new
    // query; otherwise it is the id the driver gave in an earlier reply.
    std::string serve(int32_t id, const Q &items)
    {
        if (!in) {
            in = screate_remote(reinterpret_cast<intptr_t>(&request_bytes), "r", 0, STREAM_BUFSIZE, device_read,
                                nullptr, nullptr, device_close, nullptr);
            out = screate_remote(reinterpret_cast<intptr_t>(&reply_bytes), "w", 0, STREAM_BUFSIZE, nullptr,
                                 device_write, nullptr, device_close, nullptr);
        }
        // The request's framing and items, written into the device's buffer.
        std::string &b = request_bytes.bytes;
        b.clear();
        // Request code, then query id and session as four bytes each, high byte first: id 258
        // becomes 0, 0, 1, 2. The items of the query follow from byte 9 on.
        b.push_back(10);
        for (int32_t v : {id, session})
            for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<char>(static_cast<uint32_t>(v) >> shift));
        b += items.b;
        // The new message has to be read from its start, not from where the last one ended.
        request_bytes.at = 0;
        reply_bytes.bytes.clear();
        // A read that found the last message used up can have left the end-of-file mark on the
        // stream; with it set, the new bytes would look like more of the same end.
        in->flags &= static_cast<uint16_t>(~STREAM_EOF);
        dbs_serve_request(in, out);
        // Pushes what is still in the stream's buffer through device_write; without it the reply
        // could be missing or cut short.
        sflush(out);
        return reply_bytes.bytes;
    }
    // Rows of one query through the query server; -1 on an error reply.
    long query(const Q &q)
    {
        // A reply begins with the query id in bytes 0 to 3 and a tag in byte 4: 221 when more can
        // be fetched, 222 when this is the last part. Bytes 5 to 8 give the size of the row data
        // and, if that is not zero, bytes 9 to 12 the number of rows. Any other tag counts as an
        // error.
        long rows = 0;
        std::string b = serve(0, q);
        int32_t id = b.size() >= 4 ? be32(b, 0) : 0;
        for (;;) {
            // The cast to char is needed on both sides of the tag test: where char is signed, the
            // stored byte reads as -35 and would never equal 221.
            if (b.size() < 5 || (b[4] != char(221) && b[4] != char(222))) {
                rows = -1;
                break;
            }
            // With no row data there is no row count to read, so an empty result adds nothing.
            if (be32(b, 5))
                rows += be32(b, 9);
            if (b[4] == char(222))
                break;
            b = serve(id, Q().fetch().end_msg());
        }
        // Reached from both ways out of the loop, so a query that failed is closed as well.
        serve(id, Q().close({id}).end_msg());
        return rows;
    }
    // A query defined once and run again with new host-variable values:
    // the first run sends the definition, every later one breaks the
    // query and fetches on its plan with the new values, as a client re-opens
    // its cursor. The query id stays between runs.
    int32_t prepared = 0;
    // Kept as a member so that the later runs can write into the same string instead of building a
    // new one each time.
    Q run;
    long rerun(const Q &definition, const Q &values)
    {
        long rows = 0;
        std::string b;
        if (prepared) {
            run.b.clear();
            b = serve(prepared, run.brk({prepared}).add(values).fetch().end_msg());
        } else {
            // Works on a copy, since add changes the object it is called on and the caller keeps
            // the definition unchanged.
            Q first = definition;
            b = serve(0, first.add(values).fetch().end_msg());
        }
        // The id is taken even from an error reply, so that close_prepared can still close the
        // query.
        if (b.size() >= 4)
            prepared = be32(b, 0);
        for (;;) {
            if (b.size() < 5 || (b[4] != char(221) && b[4] != char(222)))
                return -1;
            if (be32(b, 5))
                rows += be32(b, 9);
            if (b[4] == char(222))
                return rows;
            b = serve(prepared, Q().fetch().end_msg());
        }
    }
    // Must follow the last rerun of a benchmark. With prepared still set, the next benchmark's
    // first rerun would send only values, to the old query, and its own definition would never
    // reach the driver. Does nothing when no query is open.
    void close_prepared()
    {
        if (prepared)
            serve(prepared, Q().close({prepared}).end_msg());
        prepared = 0;
    }
    // Steps the statement to its end and counts the rows. One column is read per row and kept from
    // being optimized away, so that fetching a value is part of the time. The reset makes the
    // statement ready for new bindings, which SQLite refuses while it is still being stepped.
    long lite(sqlite3_stmt *st)
    {
        long rows = 0;
        while (sqlite3_step(st) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_int(st, 0));
            ++rows;
        }
        sqlite3_reset(st);
        return rows;
    }
};

// Built at the first call, which each benchmark makes ahead of its timed loop, so loading the rows
// is not measured. A run that selects only the pipe benchmarks never builds it.
World &world()
{
    static World w;
    return w;
}

// The second value is the position of the column's table in the list of the query's tables, 0
// where there is just one.
const std::vector<OutCol> a_b = {{0, 0, "a", 3, 4}, {0, 0, "b", 3, 4}};

// Returns an unfinished query: the caller still has to add the condition, end the query, ask for
// the fetch and end the message.
Q one_query(const std::vector<std::string> &tables, const std::vector<OutCol> &layout)
{
    Q q = select_of(1, tables, layout);
    q.rds_full(1000);
    return q;
}

// Takes the total over all iterations; kIsRate divides it by the measured time.
void finish(benchmark::State &state, long rows)
{
    state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsRate);
}

// Builds and sends the whole definition in each iteration, so its time includes what the prepared
// variant pays only in its first run.
void BM_QsEqualKey(benchmark::State &state)
{
    World &w = world();
    long rows = 0;
    int a = 1;
    for (auto _ : state) {
        Q q = one_query({"lone"}, a_b);
        q.where().op(1).col(0, "a").lng(a).end_expr().end_query().fetch().end_msg();
        long n = w.query(q);
        if (n < 0) {
            state.SkipWithError("query failed");
            break;
        }
        rows += n;
        // Runs through 7919..BIG + 7918 and so passes BIG now and then. With 1000000 rows, 997795
        // is followed by 1005714, which finds nothing, and then by 13633.
        a = a % BIG + 7919;
    }
    finish(state, rows);
}
BENCHMARK(BM_QsEqualKey);

// The same search as a query defined once with a host variable for the key
// and run again with a new value each time, as SQLite's prepared statement.
void BM_QsEqualKeyPrepared(benchmark::State &state)
{
    World &w = world();
    Q definition = select_of(1, {"lone"}, a_b);
    // Ends with end_query and not end_msg, because rerun appends the values and the fetch to the
    // same message.
    definition.hostvars(1).rds_full(1000).where().op(1).col(0, "a").hostvar(0).end_expr().end_query();
    long rows = 0;
    int a = 1;
    for (auto _ : state) {
        long n = w.rerun(definition, Q().hvars(1).u8(0).lng(a));
        // Keys above BIG have no row, so 0 is the right answer there and 1 everywhere else.
        if (n != (a <= BIG ? 1 : 0)) {
            state.SkipWithError("query failed");
            break;
        }
        rows += n;
        a = a % BIG + 7919;
    }
    // Also reached after a failed run, so the next prepared benchmark starts with its own
    // definition.
    w.close_prepared();
    finish(state, rows);
}
BENCHMARK(BM_QsEqualKeyPrepared);

// Steps through the same keys as the driver's equality benchmarks, misses included, so the rates
// compare like with like. The statement is prepared once, outside the loop.
void BM_SqliteEqualKey(benchmark::State &state)
{
    World &w = world();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(w.db, "SELECT a, b FROM lone WHERE a = ?", -1, &st, nullptr);
    long rows = 0;
    int a = 1;
    for (auto _ : state) {
        sqlite3_bind_int(st, 1, a);
        rows += w.lite(st);
        a = a % BIG + 7919;
    }
    sqlite3_finalize(st);
    finish(state, rows);
}
BENCHMARK(BM_SqliteEqualKey);

void BM_QsRangeKey(benchmark::State &state)
{
    World &w = world();
    long rows = 0;
    int a = 1;
    for (auto _ : state) {
        Q q = one_query({"lone"}, a_b);
        // Both bounds belong to the range, which makes a to a + 999 a span of 1000 keys.
        q.where().op(17).col(0, "a").range().lng(a).lng(a + 999).end_expr().end_query().fetch().end_msg();
        long n = w.query(q);
        if (n < 0) {
            state.SkipWithError("query failed");
            break;
        }
        rows += n;
        // The largest a is BIG - 1001, so the upper bound a + 999 never goes past the last row.
        a = (a + 7919) % (BIG - 1000);
    }
    finish(state, rows);
}
BENCHMARK(BM_QsRangeKey);

void BM_QsRangeKeyPrepared(benchmark::State &state)
{
    World &w = world();
    Q definition = select_of(1, {"lone"}, a_b);
    // Host variables 0 and 1 are the two bounds. The values sent with each run name them by these
    // numbers, each number standing in front of its value.
    definition.hostvars(2).rds_full(1000).where().op(17).col(0, "a").range().hostvar(0).hostvar(1).end_expr().end_query();
    long rows = 0;
    int a = 1;
    for (auto _ : state) {
        long n = w.rerun(definition, Q().hvars(2).u8(0).lng(a).u8(1).lng(a + 999));
        if (n != 1000) {
            state.SkipWithError("query failed");
            break;
        }
        rows += n;
        a = (a + 7919) % (BIG - 1000);
    }
    w.close_prepared();
    finish(state, rows);
}
BENCHMARK(BM_QsRangeKeyPrepared);

void BM_SqliteRangeKey(benchmark::State &state)
{
    World &w = world();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(w.db, "SELECT a, b FROM lone WHERE a BETWEEN ? AND ?", -1, &st, nullptr);
    long rows = 0;
    int a = 1;
    for (auto _ : state) {
        sqlite3_bind_int(st, 1, a);
        // BETWEEN includes both ends, so the bound is a + 999 and not a + 1000.
        sqlite3_bind_int(st, 2, a + 999);
        rows += w.lite(st);
        a = (a + 7919) % (BIG - 1000);
    }
    sqlite3_finalize(st);
    finish(state, rows);
}
BENCHMARK(BM_SqliteRangeKey);

// The tables are read in the order they are named: the 10^5 rows of ltwo,
// each finding its row of lone by lone's key.
void BM_QsJoinByKey(benchmark::State &state)
{
    World &w = world();
    // Table 1 is lone and table 0 is ltwo here, following the order of the names in the query
    // below. Swapping the names means swapping these numbers and those in the condition.
    const std::vector<OutCol> layout = {{0, 1, "a", 3, 4}, {0, 0, "k", 3, 4}};
    long rows = 0;
    for (auto _ : state) {
        Q q = one_query({"ltwo", "lone"}, layout);
        q.where().op(1).col(0, "a").col(1, "a").end_expr().end_query().fetch().end_msg();
        long n = w.query(q);
        if (n < 0) {
            state.SkipWithError("query failed");
            break;
        }
        rows += n;
    }
    finish(state, rows);
}
BENCHMARK(BM_QsJoinByKey)->Unit(benchmark::kMillisecond);

// The large table named first: every one of its 10^6 rows searches ltwo's
// index on a.
void BM_QsJoinLargeFirst(benchmark::State &state)
{
    World &w = world();
    const std::vector<OutCol> layout = {{0, 0, "a", 3, 4}, {0, 1, "k", 3, 4}};
    long rows = 0;
    for (auto _ : state) {
        Q q = one_query({"lone", "ltwo"}, layout);
        // Returns the same SMALL rows as BM_QsJoinByKey but makes ten times as many searches for
        // them, so its rows per second are not a measure of the searches.
        q.where().op(1).col(1, "a").col(0, "a").end_expr().end_query().fetch().end_msg();
        long n = w.query(q);
        if (n < 0) {
            state.SkipWithError("query failed");
            break;
        }
        rows += n;
    }
    finish(state, rows);
}
BENCHMARK(BM_QsJoinLargeFirst)->Unit(benchmark::kMillisecond);

void BM_SqliteJoinByKey(benchmark::State &state)
{
    World &w = world();
    sqlite3_stmt *st = nullptr;
    // SQLite picks the order of the two tables itself, whichever is named first, so this one
    // benchmark is the counterpart of both driver joins.
    sqlite3_prepare_v2(w.db, "SELECT x.a, y.k FROM lone x, ltwo y WHERE y.a = x.a", -1, &st, nullptr);
    long rows = 0;
    for (auto _ : state)
        rows += w.lite(st);
    sqlite3_finalize(st);
    finish(state, rows);
}
BENCHMARK(BM_SqliteJoinByKey)->Unit(benchmark::kMillisecond);

// Column s holds "p" in every row and no index covers it, so the condition s > "p" reads the whole
// table and lets nothing through. What is timed is the reading and comparing, not the return of
// rows.
void BM_QsScanWithFilter(benchmark::State &state)
{
    World &w = world();
    long rows = 0;
    for (auto _ : state) {
        Q q = one_query({"lone"}, a_b);
        q.where().op(3).col(0, "s").str("p").end_expr().end_query().fetch().end_msg();
        long n = w.query(q);
        if (n < 0) {
            state.SkipWithError("query failed");
            break;
        }
        // Counts the rows examined; n is 0 for a scan that worked.
        rows += BIG;
    }
    finish(state, rows);
}
BENCHMARK(BM_QsScanWithFilter)->Unit(benchmark::kMillisecond);

void BM_SqliteScanWithFilter(benchmark::State &state)
{
    World &w = world();
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(w.db, "SELECT a, b FROM lone WHERE s > 'p'", -1, &st, nullptr);
    long rows = 0;
    for (auto _ : state) {
        w.lite(st);
        // Rows examined again, as in the driver's scan, since the count from lite is 0.
        rows += BIG;
    }
    sqlite3_finalize(st);
    finish(state, rows);
}
BENCHMARK(BM_SqliteScanWithFilter)->Unit(benchmark::kMillisecond);

// The same rows and queries through the test driver program over its two
// named pipes, as a client speaks to it.
struct Piped {
    vse_test::VseRoot root;
    pid_t pid = -1;
    int to_driver = -1, from_driver = -1;
    // The session id comes from the driver; sequence numbers the inserted rows across both tables.
    int32_t session = 0, sequence = 0;
    bool ok = false;

    // Each early return leaves ok false, which the pipe benchmarks check before they send
    // anything. The steps form a fixed conversation: every reply is read in full before the next
    // request, or later reads would take old bytes for new answers.
    Piped()
    {
        // Both pipes must exist before the fork, as parent and child each open them by name.
        if (mkfifo(root.path("tmp/dbs.to.client").c_str(), 0600) != 0 ||
            mkfifo(root.path("tmp/client.to.dbs").c_str(), 0600) != 0)
            return;
        pid = fork();
        if (pid == 0) {
            setenv("VSE", root.root().c_str(), 1);
            setenv("DB_MANUAL", "1", 1);
            // Keeps the driver's error output from mixing with the benchmark's report.
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string driver = vse_test::bin_dir() + "/dbdrv_mem";
            execl(driver.c_str(), "dbdrv_mem", static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit leaves without running the parent's exit handlers
            // and static destructors in the child.
            _exit(127);
        }
        // Opening a named pipe waits until the other end is opened too, so this order has to agree
        // with the driver's. If each side began with a different pipe, both would wait for ever.
        from_driver = open(root.path("tmp/dbs.to.client").c_str(), O_RDONLY | O_CLOEXEC);
        to_driver = open(root.path("tmp/client.to.dbs").c_str(), O_WRONLY | O_CLOEXEC);
        if (from_driver < 0 || to_driver < 0)
            return;
        put(Q().u8(0).be16(2).text("user").text("bench").text("line").b);
        // A shorter answer means that the driver closed its end or the read failed.
        if (get(17).size() != 17)
            return;
        put(Q().u8(13).text("bench").be32(1).text("zz").be32(0).b);
        // The answer is not used but has to be taken out of the pipe, or the next get32 would
        // return it as the session id.
        get32();
        put(Q().u8(2).text("s1").b);
        // The session id comes first and goes into all later requests; the second number is read
        // only to keep in step.
        session = get32();
        get32();
        std::mt19937 rng(42);
        std::vector<std::string> one, two;
        // Same draws in the same order as in World. The two loops must stay separate, since
        // drawing b and a in turns would give other rows.
        for (int a = 1; a <= BIG; ++a) one.push_back(t1_row(a, static_cast<int>(rng() % 1000), "p"));
        for (int k = 1; k <= SMALL; ++k) two.push_back(t2_row(k, 1 + static_cast<int>(rng() % BIG), "q"));
        if (!table(t1_dd(1), one) || !table(t2_dd(1), two))
            return;
        put(Q().u8(5).be32(session).be32(1).be32(0).be32(0).be32(0).b);
        ok = get32() == 0;
        get32();
    }
    ~Piped()
    {
        // The pipes are closed before the wait: a driver reading its next request then meets the
        // end of input, whereas with the pipe still open it and waitpid would wait for each other.
        if (to_driver >= 0)
            close(to_driver);
        if (from_driver >= 0)
            close(from_driver);
        if (pid > 0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
    }
    void put(const std::string &bytes)
    {
        // A write to a pipe may take only part of the bytes, and a batch of inserts is far larger
        // than a pipe holds, so it goes on from where the last write stopped. A failed write is
        // not reported here; the caller notices it by the missing reply.
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(to_driver, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                return;
            at += static_cast<size_t>(n);
        }
    }
    // Collects exactly n bytes over as many reads as it takes. At end of input or on an error the
    // result is shorter, and its size is the only sign of that.
    std::string get(size_t n)
    {
        std::string b(n, '\0');
        size_t at = 0;
        while (at < n) {
            ssize_t k = read(from_driver, b.data() + at, n - at);
            if (k <= 0)
                break;
            at += static_cast<size_t>(k);
        }
        b.resize(at);
        return b;
    }
    // A short read gives -1, which the tests for a reply of 0 treat as a refusal.
    int32_t get32()
    {
        std::string b = get(4);
        return b.size() == 4 ? be32(b, 0) : -1;
    }
    // The dictionary, the table and its rows as buffered inserts.
    bool table(const DdPayload &p, const std::vector<std::string> &rows)
    {
        put(p.request(session));
        if (get32() != 0)
            return false;
        // Action 4 creates the table, as in World::table. Two numbers come back, and the second
        // one decides.
        put(Q().u8(4).be32(session).text(p.table).be16(p.company).be32(4).be32(0).be32(0).b);
        get32();
        if (get32() != 0)
            return false;
        std::string name = p.table;
        // The insert request takes the name as a field of eight bytes without a length, so "lone"
        // is followed by four zero bytes.
        name.resize(8, '\0');
        // One request and one reply per 10000 rows: 100 rounds for a table of 1000000. The last
        // batch takes what remains.
        for (size_t from = 0; from < rows.size(); from += 10000) {
            size_t to = std::min(rows.size(), from + 10000);
            std::vector<dbs_test::UpdateRow> inserts;
            // The number rises before use and is not reset between calls: with the default sizes
            // lone gets 1 to 1000000 and ltwo goes on from 1000001.
            for (size_t i = from; i < to; ++i) inserts.push_back({++sequence, 1, 0, rows[i]});
            put(Q().u8(11).be32(session).be16(1).raw(name).be16(p.company).raw(p.update_rows(inserts)).b);
            if (get32() != 0)
                return false;
        }
        return true;
    }
    // Rows of one query; -1 on an error reply.
    long query(const Q &q)
    {
        long rows = 0;
        int32_t id = 0;
        // Holds the message to send next: the full query at first, then a bare fetch for each
        // further part.
        Q next = q;
        for (;;) {
            put(qs_test::request(id, session, next));
            id = get32();
            std::string tag = get(1);
            if (tag.empty() || (tag[0] != char(221) && tag[0] != char(222))) {
                rows = -1;
                break;
            }
            // Size of the row data. If it is not zero, the row count and then that many bytes
            // follow; the bytes are read and dropped so that the pipe stands at the start of the
            // next reply.
            std::string used = get(4);
            if (be32(used, 0)) {
                rows += get32();
                get(static_cast<size_t>(be32(used, 0)));
            }
            if (tag[0] == char(222))
                break;
            next = Q().fetch().end_msg();
        }
        put(qs_test::request(id, session, Q().close({id}).end_msg()));
        get32();
        return rows;
    }
};

// A query defined once and run again with new host-variable values, as in
// World::rerun: one round trip a run.
struct PipedPrepared {
    // 0 until the first run has brought back an id. Each benchmark call has its own object, so
    // unlike World's prepared it cannot carry over into another benchmark.
    int32_t id = 0;
    long run(Piped &p, const Q &definition, const Q &values)
    {
        long rows = 0;
        Q next;
        if (id) {
            next.brk({id}).add(values).fetch().end_msg();
        } else {
            // Copied because the values and the fetch are appended to it, while the caller's
            // definition is const.
            next = definition;
            next.add(values).fetch().end_msg();
        }
        for (;;) {
            p.put(qs_test::request(id, p.session, next));
            id = p.get32();
            std::string tag = p.get(1);
            if (tag.empty() || (tag[0] != char(221) && tag[0] != char(222)))
                return -1;
            std::string used = p.get(4);
            if (be32(used, 0)) {
                rows += p.get32();
                p.get(static_cast<size_t>(be32(used, 0)));
            }
            if (tag[0] == char(222))
                return rows;
            next = Q().fetch().end_msg();
        }
    }
    // Reads the reply as well, so that the next user of the shared pipes starts clean. A second
    // call finds id 0 and sends nothing.
    void close(Piped &p)
    {
        if (!id)
            return;
        p.put(qs_test::request(id, p.session, Q().close({id}).end_msg()));
        p.get32();
        id = 0;
    }
};

// Starts the driver program and loads its tables at the first call, outside any timed loop. The
// destructor ends the program when the benchmark process exits.
Piped &piped()
{
    static Piped p;
    return p;
}

// Runs the query that make builds for each key; make must return a complete message, fetch
// included. A per_query other than 0 is counted in place of the rows returned, for queries whose
// work is not seen in their result.
template <typename Make>
void run_piped(benchmark::State &state, Make make, long per_query = 0)
{
    Piped &p = piped();
    if (!p.ok) {
        state.SkipWithError("the driver program did not start or take its rows");
        return;
    }
    long rows = 0;
    int a = 1;
    for (auto _ : state) {
        long n = p.query(make(a));
        if (n < 0) {
            state.SkipWithError("query failed");
            break;
        }
        rows += per_query ? per_query : n;
        a = (a + 7919) % (BIG - 1000);
    }
    finish(state, rows);
}

void BM_PipeEqualKey(benchmark::State &state)
{
    run_piped(state, [](int a) {
        Q q = one_query({"lone"}, a_b);
        q.where().op(1).col(0, "a").lng(a).end_expr().end_query().fetch().end_msg();
        return q;
    });
}
// Real time is needed because the driver works in another process: the CPU time of this one would
// leave that work out.
BENCHMARK(BM_PipeEqualKey)->UseRealTime();

void BM_PipeRangeKey(benchmark::State &state)
{
    run_piped(state, [](int a) {
        Q q = one_query({"lone"}, a_b);
        q.where().op(17).col(0, "a").range().lng(a).lng(a + 999).end_expr().end_query().fetch().end_msg();
        return q;
    });
}
BENCHMARK(BM_PipeRangeKey)->UseRealTime();

// Every run has to return exactly the expected number of rows, a stricter test than that of
// run_piped, which rejects only errors. The query is closed after a failure too, since the pipes
// stay in use.
template <typename Values>
void run_piped_prepared(benchmark::State &state, const Q &definition, Values values, long expected)
{
    Piped &p = piped();
    if (!p.ok) {
        state.SkipWithError("the driver program did not start or take its rows");
        return;
    }
    PipedPrepared prepared;
    long rows = 0;
    int a = 1;
    for (auto _ : state) {
        long n = prepared.run(p, definition, values(a));
        if (n != expected) {
            state.SkipWithError("query failed");
            break;
        }
        rows += n;
        // The + 1 keeps a in 1..BIG - 1000, because there is no row 0 and each key or range must
        // be complete. With 1000000 rows, 1 is followed by 7921, and the largest a, 999000, gives
        // a range up to 999999.
        a = (a + 7919) % (BIG - 1000) + 1;
    }
    prepared.close(p);
    finish(state, rows);
}

void BM_PipeEqualKeyPrepared(benchmark::State &state)
{
    Q definition = select_of(1, {"lone"}, a_b);
    definition.hostvars(1).rds_full(1000).where().op(1).col(0, "a").hostvar(0).end_expr().end_query();
    run_piped_prepared(state, definition, [](int a) { return Q().hvars(1).u8(0).lng(a); }, 1);
}
BENCHMARK(BM_PipeEqualKeyPrepared)->UseRealTime();

void BM_PipeRangeKeyPrepared(benchmark::State &state)
{
    Q definition = select_of(1, {"lone"}, a_b);
    definition.hostvars(2).rds_full(1000).where().op(17).col(0, "a").range().hostvar(0).hostvar(1).end_expr().end_query();
    run_piped_prepared(state, definition, [](int a) { return Q().hvars(2).u8(0).lng(a).u8(1).lng(a + 999); }, 1000);
}
BENCHMARK(BM_PipeRangeKeyPrepared)->UseRealTime();

void BM_PipeJoinByKey(benchmark::State &state)
{
    // The key is ignored: every iteration sends the same join.
    run_piped(state, [](int) {
        Q q = one_query({"ltwo", "lone"}, {{0, 1, "a", 3, 4}, {0, 0, "k", 3, 4}});
        q.where().op(1).col(0, "a").col(1, "a").end_expr().end_query().fetch().end_msg();
        return q;
    });
}
BENCHMARK(BM_PipeJoinByKey)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_PipeScanWithFilter(benchmark::State &state)
{
    // No row passes the filter, so BIG is handed over as per_query and the rate counts rows
    // examined, as in the other scan benchmarks.
    run_piped(
        state,
        [](int) {
            Q q = one_query({"lone"}, a_b);
            q.where().op(3).col(0, "s").str("p").end_expr().end_query().fetch().end_msg();
            return q;
        },
        BIG);
}
BENCHMARK(BM_PipeScanWithFilter)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
