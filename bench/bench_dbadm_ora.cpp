// dbadm_ora as an administrator feeds it: 1000 users added to a group and
// dropped again as one batch file of 2000 lines (one run, one administrator
// session), beside the same 2000 operations as single runs of the tool,
// each logging on anew. Over the call-interface stand-in's library and a
// database made by ocidb; both modes rewrite the users file through its
// locked copy for every operation. Counters: lines (operations) per second;
// the single runs also report the batch's speed-up.
#include <filesystem>
#include <memory>
#include <pwd.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench/bench_dbadm.h"

namespace {

using bench_dbadm::scrambled;
using bench_dbadm::user;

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

// BENCH_DBADM_ORA_USERS=n runs the same with n users.
bench_dbadm::Tool tool{
    "dbadm_ora", bench_dbadm::users_from("BENCH_DBADM_ORA_USERS"), fresh_root,
    [](int i, bool add) {
        static const std::string admin = " -F -c system -i " + scrambled("manager"), upw = scrambled("upw");
        return add ? "-a " + user(i) + " -m d" + user(i) + " -p " + upw + " -G bench" + admin
                   : "-d " + user(i) + " -G bench" + admin;
    },
    [](int i, bool add) {
        return with_admin(add ? std::vector<std::string>{"-a", user(i), "-m", "d" + user(i), "-p", "upw", "-G", "bench"}
                              : std::vector<std::string>{"-d", user(i), "-G", "bench"});
    }};

void BM_DbadmOraBatch(benchmark::State &state) { bench_dbadm::run_batch(state, tool); }
void BM_DbadmOraSingleRuns(benchmark::State &state) { bench_dbadm::run_singles(state, tool); }

BENCHMARK(BM_DbadmOraBatch)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_DbadmOraSingleRuns)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
