// The administration tool as an administrator feeds it: 1000 users added
// to a group and dropped again as one batch file of 2000 lines (one run,
// one connection), beside the same 2000 operations as single runs of the
// tool. dbadm_ifx over the embedded database; both modes rewrite the users
// file through its locked copy for every operation. Counters: lines
// (operations) per second; the single runs also report the batch's speed-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "lib/security/scramble.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

// BENCH_DBADM_USERS=n runs the same with n users.
const int USERS = [] {
    const char *n = std::getenv("BENCH_DBADM_USERS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}();

double batch_seconds_per_line = 0;

std::string scrambled(const char *clear)
{
    char s[VORN_CRYPT_LENGTH + 1] = {};
    vorn_encrypt(clear, s);
    return s;
}

// A fresh installation with the group "bench" in the groups file and its
// database.
std::unique_ptr<vse_test::VseRoot> fresh_root(std::string *error)
{
    auto root = std::make_unique<vse_test::VseRoot>();
    const passwd *pw = getpwuid(getuid());
    std::string user = pw ? pw->pw_name : "root";
    for (const char *dir : {"lib/user/u", "lib/user"}) root->write(std::string(dir) + "/u" + user, "timezone: UTC\n");
    root->write("lib/informix/inf_users", "");
    root->write("lib/informix/inf_groups", "");
    vse_test::ProgramResult r = vse_test::run_program("dbadm_ifx", {"-A", "bench", "-P", "gpw"});
    if (r.status != 0) *error = "dbadm_ifx -A: " + r.out + r.err;
    return root;
}

std::string user(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "u%05d", i);
    return name;
}

void BM_DbadmIfxBatch(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        auto root = fresh_root(&error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::string gpw = scrambled("gpw"), upw = scrambled("upw"), text;
        for (int i = 0; i < USERS; i++)
            text += "-a " + user(i) + " -m d" + user(i) + " -p " + upw + " -G bench -P " + gpw + "\n";
        for (int i = 0; i < USERS; i++) text += "-d " + user(i) + " -G bench -P " + gpw + "\n";
        std::string batch = root->write("batch", text);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        vse_test::ProgramResult r = vse_test::run_program("dbadm_ifx", {"-b", batch, "-q", root->path("out")}, "", {}, 600);
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (r.status != 0) {
            state.SkipWithError(("batch failed: " + root->read("out").substr(0, 300)).c_str());
            return;
        }
        batch_seconds_per_line = seconds / (2 * USERS);
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(2.0 * USERS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
}

void BM_DbadmIfxSingleRuns(benchmark::State &state)
{
    double seconds = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        auto root = fresh_root(&error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < USERS; i++) {
            vse_test::ProgramResult r = vse_test::run_program(
                "dbadm_ifx", {"-a", user(i), "-m", "d" + user(i), "-p", "upw", "-G", "bench", "-P", "gpw"});
            if (r.status != 0) {
                state.SkipWithError(("add failed: " + r.out + r.err).c_str());
                return;
            }
        }
        for (int i = 0; i < USERS; i++) {
            vse_test::ProgramResult r = vse_test::run_program("dbadm_ifx", {"-d", user(i), "-G", "bench", "-P", "gpw"});
            if (r.status != 0) {
                state.SkipWithError(("drop failed: " + r.out + r.err).c_str());
                return;
            }
        }
        seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    state.counters["lines_per_s"] =
        benchmark::Counter(2.0 * USERS * static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
    if (batch_seconds_per_line > 0 && seconds > 0)
        state.counters["batch_speedup"] = seconds / (2 * USERS) / batch_seconds_per_line;
}

BENCHMARK(BM_DbadmIfxBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DbadmIfxSingleRuns)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
