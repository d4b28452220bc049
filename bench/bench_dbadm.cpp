// The administration tool as an administrator feeds it: 1000 users added
// to a group and dropped again as one batch file of 2000 lines (one run,
// one connection), beside the same 2000 operations as single runs of the
// tool. dbadm_ifx over the embedded database; both modes rewrite the users
// file through its locked copy for every operation. Counters: lines
// (operations) per second; the single runs also report the batch's speed-up.
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>

#include "bench/bench_dbadm.h"

namespace {

using bench_dbadm::scrambled;
using bench_dbadm::user;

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

// BENCH_DBADM_USERS=n runs the same with n users.
bench_dbadm::Tool tool{
    "dbadm_ifx", bench_dbadm::users_from("BENCH_DBADM_USERS"), fresh_root,
    [](int i, bool add) {
        static const std::string gpw = scrambled("gpw"), upw = scrambled("upw");
        return add ? "-a " + user(i) + " -m d" + user(i) + " -p " + upw + " -G bench -P " + gpw
                   : "-d " + user(i) + " -G bench -P " + gpw;
    },
    [](int i, bool add) {
        return add ? std::vector<std::string>{"-a", user(i), "-m", "d" + user(i), "-p", "upw", "-G", "bench", "-P", "gpw"}
                   : std::vector<std::string>{"-d", user(i), "-G", "bench", "-P", "gpw"};
    }};

void BM_DbadmIfxBatch(benchmark::State &state) { bench_dbadm::run_batch(state, tool); }
void BM_DbadmIfxSingleRuns(benchmark::State &state) { bench_dbadm::run_singles(state, tool); }

BENCHMARK(BM_DbadmIfxBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DbadmIfxSingleRuns)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
