// 1,000 queued requests through the print daemon's cycle (sleeptime 1, the
// fake interface script answering "printed", the real filter with
// notrans) against a shell loop that runs filter and the script for each
// file: jobs per minute of each, measured in the same run. The daemon's
// cycle runs in process over the real client and dbdrv_mem, as in its
// tests. maxproc is a site setting and, as filters are reaped once a
// cycle, also the most requests a cycle takes: 100 needs ten cycles (ten
// sleeps) for the queue, 1000 (a site that sizes it to the requests that
// arrive together) takes the queue in one. Both are measured.
#include <benchmark/benchmark.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "spool/tests/spoold_fixture.h"
#include "tests/support/run_program.h"

namespace {

using namespace spool_test;
// BENCH_SPOOLD_JOBS changes the count for a short profile run.
const int JOBS = std::getenv("BENCH_SPOOLD_JOBS") ? std::atoi(std::getenv("BENCH_SPOOLD_JOBS")) : 1000;
constexpr long DAY = SP_EPOCH_DAY + 20000;

struct Root : Spoold {
    void TestBody() override {}
};

// The same print text for every job.
std::string job_text()
{
    std::string t;
    for (int i = 0; i < 60; ++i) t += "Invoice line " + std::to_string(i) + " ........ 12.50\n";
    return t;
}

void BM_SpooldCycle(benchmark::State &state)
{
    for (auto _ : state) {
        Root r;
        r.SetUp();
        r.root.write("lib/user/u/uroot", "timezone: UTC\nunixuser: root\npacc: std\n");
        std::filesystem::remove(r.root.path("bin/filter6.2"));
        std::filesystem::create_symlink(vse_test::bin_dir() + "/filter", r.root.path("bin/filter6.2"));
        // Queues are up; every job is printed at once.
        r.script("#!/bin/sh\ncase \"$2\" in -s) echo 1 ;; *) echo 0 ;; esac\n");
        for (int i = 1; i <= JOBS; ++i) r.root.write("tmp/in/job" + std::to_string(i), job_text());
        std::string times = r.root.path("tmp/seconds");
        int rc = r.in_daemon([&] {
            test_now = moment(DAY, 1200);
            sp.sleeptime = 1;
            sp.maxproc = int32_t(state.range(0));
            // BENCH_SPOOLD_DEBUG sets the debug level for a timeline of the cycles.
            if (const char *d = std::getenv("BENCH_SPOOLD_DEBUG")) sp.debug = std::atoi(d);
            if (add_printer("Q1") != 0) return 1;
            for (int i = 1; i <= JOBS; ++i) {
                Request q;
                q.seqn = i;
                q.sttm = 1;
                q.tmpf = std::string(get_vse()) + "/tmp/in/job" + std::to_string(i);
                if (add_request(q) != 0) return 2;
            }
            auto start = std::chrono::steady_clock::now();
            int c = 0, cycles = 0;
            for (;;) {
                long last = sp_get_num(request_row("u2", JOBS), rq.stat);
                if (last != SPOOL_WAITING && last != SPOOL_CONVERTING) {
                    if (last != SPOOL_PRINTED) return 4;
                    break;
                }
                spoold_cycle(&c);
                ++cycles;
                if (std::chrono::steady_clock::now() - start > std::chrono::minutes(10)) return 3;
            }
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            FILE *f = std::fopen(times.c_str(), "w");
            std::fprintf(f, "%.6f %d\n", s, cycles);
            std::fclose(f);
            return 0;
        });
        double seconds = 0;
        int cycles = 0;
        if (rc == 0) std::sscanf(r.root.read("tmp/seconds").c_str(), "%lf %d", &seconds, &cycles);
        r.TearDown();
        if (rc != 0) {
            state.SkipWithError(("daemon run failed: " + std::to_string(rc)).c_str());
            return;
        }
        state.SetIterationTime(seconds);
        state.counters["jobs_per_minute"] = JOBS / seconds * 60;
        // Each cycle ends in the daemon's sleep: the floor the rate has.
        state.counters["cycles"] = cycles;
    }
}
BENCHMARK(BM_SpooldCycle)->Arg(100)->Arg(1000)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

void BM_ShellLoop(benchmark::State &state)
{
    for (auto _ : state) {
        vse_test::VseRoot root;
        root.write("lib/user/u/uroot", "timezone: UTC\nunixuser: root\npacc: std\n");
        for (int i = 1; i <= JOBS; ++i) root.write("in/job" + std::to_string(i), job_text());
        std::string lp = root.write("bin/lp6.2", "#!/bin/sh\necho 0\n");
        chmod(lp.c_str(), 0755);
        std::string loop = "for f in " + root.path("in") + "/job*; do " + vse_test::bin_dir() +
                           "/filter -pnotrans -c0 -i\"$f\" -f0 -t0 -l0 -m0 -n0 -o" + root.path("out") +
                           " && " + lp + " x86_64 -p -d Q1 -n 2 -f " + root.path("out") +
                           " -u root >/dev/null; done";
        auto start = std::chrono::steady_clock::now();
        auto r = vse_test::run_program("/bin/sh", {"-c", loop}, "", {{"VSE", root.root()}}, 600);
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.status != 0) {
            state.SkipWithError(r.err.c_str());
            return;
        }
        state.SetIterationTime(s);
        state.counters["jobs_per_minute"] = JOBS / s * 60;
    }
}
BENCHMARK(BM_ShellLoop)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
