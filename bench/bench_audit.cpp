// The audit server's cost, as a user pays it and in process.
//
// Whole programs: a 4GL program inserts 10^5 rows in 1000 transactions
// with db.insert and commit.transaction through headless vshell ->
// dbdrv_ifx -> SQLite, once in a root without an audit server and once in
// a root that audits the table (dbdrv_aud beside dbdrv_ifx, the trail
// written at every commit, one xqaud110 row per commit). Counter: rows per
// second; the audited run should stay within 1.3x of the unaudited one. A
// third run has the audit server beside dbdrv_ifx for a table without
// audited columns: the rows travel to it, no trail is written. After the
// benchmarks the unaudited and the audited run alternate
// (BENCH_AUDIT_ROUNDS rounds, default 5), so that both see the same load of
// a shared machine, and the median of the audited time over the median of
// the unaudited one is printed.
//
// In process: the commit writing of 10^4 transactions of 10 insert records
// (the row buffer, the transaction and sequence headers, the info header,
// the fdatasync before the info header moves) against write(2) of the same
// bytes, once without and once with an fdatasync per transaction.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_run.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "servers/AUDIT/audit_server.h"
#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

// BENCH_AUDIT_ROWS=n runs the program benchmarks with n rows (100 per commit).
const int ROWS = [] {
    const char *n = std::getenv("BENCH_AUDIT_ROWS");
    return n && std::atoi(n) >= 100 ? std::atoi(n) : 100000;
}();
constexpr int ROWS_PER_COMMIT = 100;

const std::string insert_program = R"(
table ttsrow000
function main()
{
  long i, k, r
  for k = 0 to )" + std::to_string(ROWS / ROWS_PER_COMMIT - 1) + R"(
    for i = 1 to )" + std::to_string(ROWS_PER_COMMIT) + R"(
      tsrow000.numb = k * )" + std::to_string(ROWS_PER_COMMIT) + R"( + i
      tsrow000.qnty = i
      r = db.insert(ttsrow000)
    endfor
    r = commit.transaction()
    if r <> 0 then
      vsh.mesg$(sprintf$("commit %d", r))
      exit()
    endif
  endfor
  vsh.mesg$("done")
}
)";

enum Mode { UNAUDITED, SERVER_ONLY, AUDITED };

// A root with the rows table and the compiled program.
struct ProgramRoot {
    std::unique_ptr<vse_test::DbRoot> db;
    std::string error;
    bool ready = false;

    explicit ProgramRoot(Mode mode)
    {
        bool audited = mode == AUDITED;
        db = std::make_unique<vse_test::DbRoot>();
        if (!db->ok()) {
            error = db->setup_error();
            return;
        }
        std::string audit = audited ? "A\n:AUDI:" + dbapp::nm("tsrow000.numb") + dbapp::nm("tsrow000.qnty") + "\n" : "";
        db->domains("ts", "D\n:NAME:tsnumb\n:TYPE:l\n");
        db->table_dump("tsrow000", "F\n:NAME:tsrow000.numb\n:DOMA:tsnumb\nF\n:NAME:tsrow000.qnty\n:DOMA:tsnumb\n"
                                   "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:" + dbapp::nm("tsrow000.numb") + "\n" + audit);
        if (!db->create_table("tsrow000", 100, "t_numb integer, t_qnty integer", "t_numb", &error)) return;
        if (mode != UNAUDITED && !db->audit_setup(&error)) return;
        auto c = db->compile("audins", insert_program);
        if (c.status != 0) {
            error = "vic: " + c.out + c.err;
            return;
        }
        ready = true;
    }
    void reset()
    {
        db->sql("DELETE FROM ttsrow000100;");
        db->sql("DELETE FROM txqaud110000;");
        std::error_code ec;
        std::filesystem::remove_all(db->root().path("audit"), ec);
    }
    int count() { return std::atoi(db->sql("SELECT count(*) FROM ttsrow000100;").out.c_str()); }
    // One run of the program from an empty table: true when every row came.
    bool run(std::string *why = nullptr)
    {
        std::string messages, log;
        auto run = db->vshell("audins", &messages, &log, {}, 900);
        bool good = run.status == 0 && messages.find("done") != std::string::npos && count() == ROWS;
        if (!good && why) *why = "vshell: " + messages + run.err.substr(0, 300);
        return good;
    }
};

// The roots live until exit, when they go with their areas and clock
// daemons.
ProgramRoot &program_root(Mode mode)
{
    static std::unique_ptr<ProgramRoot> roots[3];
    if (!roots[mode]) roots[mode] = std::make_unique<ProgramRoot>(mode);
    // each root's programs find it by $VSE
    setenv("VSE", roots[mode]->db->root().root().c_str(), 1);
    return *roots[mode];
}

void program_inserts(benchmark::State &state, Mode mode)
{
    ProgramRoot &r = program_root(mode);
    if (!r.ready) {
        state.SkipWithError(r.error.c_str());
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        r.reset();
        state.ResumeTiming();
        std::string why;
        if (!r.run(&why)) {
            state.SkipWithError(why.c_str());
            return;
        }
    }
    state.counters["rows/s"] =
        benchmark::Counter(double(ROWS) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["us/row"] = benchmark::Counter(double(ROWS) * double(state.iterations()),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_Program_Unaudited(benchmark::State &state) { program_inserts(state, UNAUDITED); }
void BM_Program_AuditServerNoAuditedColumns(benchmark::State &state) { program_inserts(state, SERVER_ONLY); }
void BM_Program_Audited(benchmark::State &state) { program_inserts(state, AUDITED); }

// ---------------------------------------------------------------- in process

constexpr int TRANSACTIONS = 10000;
constexpr int RECORDS = 10;
constexpr int COLUMNS = 2;
constexpr int RECORD_SIZE = 11 + 4 * COLUMNS;

struct InProcess {
    vse_test::VseRoot root;
    InProcess()
    {
        set_vse(root.root().c_str());
        log_set_progname("bench_audit", LOG_DEST_FILE);
        root.write("lib/auditdef6.2", "*:*:" + root.root() + "/audit/#\n");
        root.write("lib/audit_spec", "");
    }
};

InProcess &in_process()
{
    static InProcess p;
    return p;
}

void record(uint8_t *r, uint32_t snat, uint32_t value)
{
    AuditRowRecord head{static_cast<uint16_t>(RECORD_SIZE - 2), snat, 0, 'I'};
    put_row_head(r, &head);
    for (int c = 0; c < COLUMNS; ++c)
        for (int b = 0; b < 4; ++b) r[11 + 4 * c + b] = static_cast<uint8_t>(value >> (24 - 8 * b));
}

void BM_CommitWriting_AuditLayer(benchmark::State &state)
{
    InProcess &p = in_process();
    for (auto _ : state) {
        state.PauseTiming();
        std::error_code ec;
        std::filesystem::remove_all(p.root.path("audit"), ec);
        AuditSessionState s;
        std::snprintf(s.name, sizeof s.name, "bench");
        auto *t = new AuditTableInfo();
        std::snprintf(t->table, sizeof t->table, "tsrow000");
        t->compnr = 100;
        for (int c = 0; c < COLUMNS; ++c) {
            AuditColumn col{};
            std::snprintf(col.desc.name, sizeof col.desc.name, "col%d", c);
            col.desc.type = 3;
            col.desc.depth = 1;
            col.desc.size = 4;
            col.offset = static_cast<uint16_t>(4 * c);
            t->column_list.push_back(col);
        }
        t->columns = COLUMNS;
        t->primary_columns = 1;
        t->audit_row_length = 4 * COLUMNS;
        auto *st = new AuditSessionTable();
        st->table = t;
        st->session = &s;
        s.tables = st;
        if (check_audit_setup(t) != 0) {
            state.SkipWithError("check_audit_setup failed");
            return;
        }
        state.ResumeTiming();
        uint8_t r[RECORD_SIZE];
        for (int n = 0; n < TRANSACTIONS; ++n) {
            for (int k = 0; k < RECORDS; ++k) {
                record(r, static_cast<uint32_t>(k + 1), static_cast<uint32_t>(n * RECORDS + k));
                st->tran.rows++;
                st->tran.bytes += RECORD_SIZE;
                flush_to_buffer(RECORD_SIZE, r, st);
            }
            s.transaction_id[0] = 1800000000u;
            s.transaction_id[1] = static_cast<uint32_t>(n + 1);
            s.commit_time = 1800000000u;
            int rc = flush_tables(&s);
            release_session_locks(&s);
            clean_up(&s);
            if (rc != 0) {
                state.SkipWithError("flush_tables failed");
                return;
            }
        }
        state.PauseTiming();
        clean_up(&s);
        free_table_pools(&s);
        delete st->buffer;
        delete st;
        audit_release_handler(t);
        delete t;
        state.ResumeTiming();
    }
    state.counters["tran/s"] =
        benchmark::Counter(double(TRANSACTIONS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void write_peer(benchmark::State &state, bool sync)
{
    InProcess &p = in_process();
    std::string path = p.root.path("tmp/peer.trail");
    std::vector<uint8_t> block(AUDIT_TRAN_HDR_SIZE + RECORDS * RECORD_SIZE, 0);
    for (auto _ : state) {
        state.PauseTiming();
        std::filesystem::create_directories(p.root.path("tmp"));
        int fd = open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0600);
        state.ResumeTiming();
        for (int n = 0; n < TRANSACTIONS; ++n) {
            for (int k = 0; k < RECORDS; ++k)
                record(block.data() + AUDIT_TRAN_HDR_SIZE + k * RECORD_SIZE, static_cast<uint32_t>(k + 1),
                       static_cast<uint32_t>(n * RECORDS + k));
            if (write(fd, block.data(), block.size()) != static_cast<ssize_t>(block.size())) {
                state.SkipWithError("write failed");
                return;
            }
            if (sync) fdatasync(fd);
        }
        state.PauseTiming();
        close(fd);
        state.ResumeTiming();
    }
    state.counters["tran/s"] =
        benchmark::Counter(double(TRANSACTIONS) * double(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_CommitWriting_Write(benchmark::State &state) { write_peer(state, false); }
void BM_CommitWriting_WriteFdatasync(benchmark::State &state) { write_peer(state, true); }

BENCHMARK(BM_Program_Unaudited)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Program_AuditServerNoAuditedColumns)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_Program_Audited)->Unit(benchmark::kMillisecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CommitWriting_AuditLayer)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CommitWriting_Write)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_CommitWriting_WriteFdatasync)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// The audited run's median time over the unaudited run's, from rounds of
// one run each, the unaudited first; 0 when a run fails.
double audited_ratio(int rounds)
{
    std::vector<double> t[2];
    for (int k = 0; k < rounds; ++k)
        for (Mode mode : {UNAUDITED, AUDITED}) {
            ProgramRoot &r = program_root(mode);
            if (!r.ready) {
                std::fprintf(stderr, "no ratio: %s\n", r.error.c_str());
                return 0;
            }
            r.reset();
            auto t0 = std::chrono::steady_clock::now();
            std::string why;
            if (!r.run(&why)) {
                std::fprintf(stderr, "no ratio: %s\n", why.c_str());
                return 0;
            }
            t[mode == AUDITED].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    for (auto &v : t) std::sort(v.begin(), v.end());
    double commits = double(ROWS / ROWS_PER_COMMIT);
    std::printf("medians per commit: unaudited %.1f us, audited %.1f us, the audit's share %.1f us\n",
                1e6 * t[0][size_t(rounds / 2)] / commits, 1e6 * t[1][size_t(rounds / 2)] / commits,
                1e6 * (t[1][size_t(rounds / 2)] - t[0][size_t(rounds / 2)]) / commits);
    return t[0][size_t(rounds / 2)] > 0 ? t[1][size_t(rounds / 2)] / t[0][size_t(rounds / 2)] : 0;
}

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    const char *n = std::getenv("BENCH_AUDIT_ROUNDS");
    int rounds = n && std::atoi(n) > 0 ? std::atoi(n) : 5;
    double r = audited_ratio(rounds);
    std::printf("medians of %d alternated rounds, %d rows in %d commits: audited / unaudited time  %6.2f  (goal: at most 1.3)\n",
                rounds, ROWS, ROWS / ROWS_PER_COMMIT, r);
    benchmark::Shutdown();
    return r > 0 ? 0 : 1;
}
