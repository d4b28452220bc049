// dbadm_ora as an administrator feeds it: 1000 users added to a group and
// dropped again as one batch file of 2000 lines (one run, one administrator
// session), beside the same 2000 operations as single runs of the tool,
// each logging on anew. Over the call-interface stand-in's library and a
// database made by ocidb; both modes rewrite the users file through its
// locked copy for every operation. Counters: lines (operations) per second;
// the single runs also report the batch's speed-up.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "lib/security/scramble.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

namespace {

// BENCH_DBADM_ORA_USERS=n runs the same with n users.
const int USERS = [] {
    const char *n = std::getenv("BENCH_DBADM_ORA_USERS");
    return n && std::atoi(n) > 0 ? std::atoi(n) : 1000;
}();

double batch_seconds_per_line = 0;

std::string scrambled(const char *clear)
{
    char s[VORN_CRYPT_LENGTH + 1] = {};
    vorn_encrypt(clear, s);
    return s;
}

// The administrator's options of every operation.
std::vector<std::string> with_admin(std::vector<std::string> args)
{
    for (const char *a : {"-F", "-c", "system", "-i", "manager"}) args.push_back(a);
    return args;
}

// A fresh installation with an Oracle home holding the stand-in and its
// database, and the group "bench" in the groups file and the database.
std::unique_ptr<vse_test::VseRoot> fresh_root(std::string *error)
{
    auto root = std::make_unique<vse_test::VseRoot>();
    const passwd *pw = getpwuid(getuid());
    std::string user = pw ? pw->pw_name : "root";
    for (const char *dir : {"lib/user/u", "lib/user"}) root->write(std::string(dir) + "/u" + user, "timezone: UTC\n");
    root->write("lib/ora/ora_users", "");
    root->write("lib/ora/ora_groups", "");
    std::string home = root->path("orahome");
    std::error_code ec;
    std::filesystem::create_directories(home + "/lib", ec);
    std::filesystem::create_directories(home + "/dbs", ec);
    std::filesystem::copy_file(ORA_STANDIN_LIBRARY, home + "/lib/libclntsh.so", ec);
    if (ec) {
        *error = "copy of the library: " + ec.message();
        return root;
    }
    vse_test::ProgramResult c = vse_test::run_program(ORA_OCIDB, {"create", home, "ORCL"}, "manager\n");
    if (c.status != 0) {
        *error = "ocidb create: " + c.err;
        return root;
    }
    root->write("lib/defaults/db_resource", "oracle_home: " + home + "\noracle_service_name: ORCL\n");
    vse_test::ProgramResult r = vse_test::run_program("dbadm_ora", with_admin({"-A", "bench", "-P", "gpw"}));
    if (r.status != 0) *error = "dbadm_ora -A: " + r.out + r.err;
    return root;
}

std::string user(int i)
{
    char name[16];
    std::snprintf(name, sizeof name, "u%05d", i);
    return name;
}

void BM_DbadmOraBatch(benchmark::State &state)
{
    for (auto _ : state) {
        state.PauseTiming();
        std::string error;
        auto root = fresh_root(&error);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            return;
        }
        std::string admin = " -F -c system -i " + scrambled("manager"), upw = scrambled("upw"), text;
        for (int i = 0; i < USERS; i++)
            text += "-a " + user(i) + " -m d" + user(i) + " -p " + upw + " -G bench" + admin + "\n";
        for (int i = 0; i < USERS; i++) text += "-d " + user(i) + " -G bench" + admin + "\n";
        std::string batch = root->write("batch", text);
        state.ResumeTiming();
        auto start = std::chrono::steady_clock::now();
        vse_test::ProgramResult r = vse_test::run_program("dbadm_ora", {"-b", batch, "-q", root->path("out")}, "", {}, 600);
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

void BM_DbadmOraSingleRuns(benchmark::State &state)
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
                "dbadm_ora", with_admin({"-a", user(i), "-m", "d" + user(i), "-p", "upw", "-G", "bench"}));
            if (r.status != 0) {
                state.SkipWithError(("add failed: " + r.out).c_str());
                return;
            }
        }
        for (int i = 0; i < USERS; i++) {
            vse_test::ProgramResult r =
                vse_test::run_program("dbadm_ora", with_admin({"-d", user(i), "-G", "bench"}));
            if (r.status != 0) {
                state.SkipWithError(("drop failed: " + r.out).c_str());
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

BENCHMARK(BM_DbadmOraBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DbadmOraSingleRuns)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
