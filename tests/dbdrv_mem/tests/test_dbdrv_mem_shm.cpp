// The shared dictionary cache with several real dbdrv_mem processes in the
// test's private IPC namespace: every client child starts drivers of its
// own, so a later child's driver finds what an earlier one stored. The
// drivers share one debug log, which shows each DD_INFO_TABLE build
// ("Handle DD of") and each cache lookup; the test reads and writes the
// cache header in the area to play a dead lock holder, a creator that died
// while creating, and a damaged header.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/dbs/dbs_shm.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;
namespace fs = std::filesystem;

struct ShmCache : Fixture {
    std::string dbslog = root.path("tmp/dbs.log");

    // A second table of tccom000's server.
    void add_tables() override
    {
        root.write("XQ7.2/dtcsec/dtcsec000", "F\n:NAME:tcsec000.numb\n:DOMA:tcnumb\n"
                                             "I\n:IDNO:001\n:ACTI:1\n:KEYF:tcsec000.numb    \n");
    }

    void SetUp() override
    {
        Fixture::SetUp();
        root.write("lib/defaults/db_resource", "dbslog: 1000\ndbslog_name: " + dbslog + "\n");
        ASSERT_TRUE(shm_linked() > 0 || link_shm_nolog() == 0);
    }
    // A client child that reads the tables' row counts (company 1), with
    // its drivers' extra resources and environment.
    int client(std::vector<std::string> tables, std::string resources = "",
               std::vector<std::pair<std::string, std::string>> env = {})
    {
        std::string res;
        if (!resources.empty()) {
            static int n = 0;
            res = root.write("tmp/res" + std::to_string(++n), resources);
        }
        return in_child([&] {
            if (!res.empty()) setenv("USR_DBS_RES", res.c_str(), 1);
            for (auto &[k, v] : env) setenv(k.c_str(), v.c_str(), 1);
            return read_tables(tables);
        });
    }
    static int read_tables(const std::vector<std::string> &tables, int action = 8)
    {
        int id = vdb_start_session("mem");
        for (const std::string &name : tables) {
            DbSession *s = session_for(name.c_str(), 1, id);
            DdTable *t = ddtable(name.c_str());
            if (!s || !t) return 1;
            DbDriverCursor c{s, t, 1, 0, nullptr, nullptr, nullptr};
            int arg = 0;
            if (vdb_do_exec_table(&c, action, &arg) != 0 && vdb_errno != 506) return 2;
        }
        return 0;
    }
    std::string log() const { return root.read("tmp/dbs.log"); }
    size_t in_log(const std::string &what) const
    {
        std::string l = log();
        size_t n = 0;
        for (size_t at = l.find(what); at != std::string::npos; at = l.find(what, at + 1)) ++n;
        return n;
    }
    // The drivers' process log (log_mesg).
    std::string process_log() const
    {
        std::string all;
        if (fs::exists(root.path("log")))
            for (const auto &e : fs::directory_iterator(root.path("log"))) all += root.read("log/" + e.path().filename().string());
        return all;
    }
    size_t builds(const char *table) const { return in_log(std::string("Handle DD of '") + table + "'"); }
    void **anchor() const { return &vshellptrs[SHM_SLOT_DB_DD]; }
    DbsShmDDCache *header() const
    {
        void *v = __atomic_load_n(anchor(), __ATOMIC_ACQUIRE);
        return v == DBS_SHM_CREATING || v == DBS_SHM_DISABLED ? nullptr : static_cast<DbsShmDDCache *>(v);
    }
};

TEST_F(ShmCache, ALaterDriverTakesTheStoredDictionaryInsteadOfTheClients)
{
    ASSERT_EQ(client({"tccom000"}), 0) << messages();
    EXPECT_EQ(builds("tccom000"), 1u);
    EXPECT_EQ(in_log("Store dbs_dd in shared memory, key = 'tccom000001'"), 1u) << log();
    ASSERT_EQ(client({"tccom000", "tcmir000"}), 0) << messages();
    EXPECT_EQ(builds("tccom000"), 1u) << log();
    EXPECT_EQ(builds("tcmir000"), 1u);
    EXPECT_NE(log().find("for 'tccom000001'  - Found "), std::string::npos) << log();
    DbsShmDDCache *h = header();
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->magic, DBS_SHM_MAGIC);
    EXPECT_EQ(h->n_dd, 2u);
    EXPECT_EQ(h->hits, 1u);
    EXPECT_GE(h->misses, 2u);
    // The copy serves the driver as its own build did: a third client reads both.
    ASSERT_EQ(client({"tcmir000", "tccom000"}), 0) << messages();
    EXPECT_EQ(h->hits, 3u);
}

TEST_F(ShmCache, NegativeUseShmInfoDisablesEveryDriverUntilAResetCreatesANewCache)
{
    ASSERT_EQ(client({"tccom000"}, "use_shm_info: -1\n"), 0) << messages();
    EXPECT_EQ(__atomic_load_n(anchor(), __ATOMIC_ACQUIRE), DBS_SHM_DISABLED);
    EXPECT_NE(log().find("Shared DBS_DD's: disable future use (all processes)"), std::string::npos) << log();
    ASSERT_EQ(client({"tccom000"}), 0);
    EXPECT_EQ(builds("tccom000"), 2u);
    EXPECT_NE(log().find("Shared memory can not be used : disabled for all processes"), std::string::npos) << log();
    ASSERT_EQ(client({"tccom000"}, "", {{"DBS_DD_RESET", "1"}}), 0);
    EXPECT_EQ(builds("tccom000"), 3u);
    ASSERT_NE(header(), nullptr);
    ASSERT_EQ(client({"tccom000"}), 0);
    EXPECT_EQ(builds("tccom000"), 3u) << log();
}

TEST_F(ShmCache, ResourceZeroKeepsTheDriverOutOfTheCache)
{
    ASSERT_EQ(client({"tccom000"}, "use_shm_info: 0\n"), 0);
    ASSERT_EQ(client({"tccom000"}, "use_shm_info: 0\n"), 0);
    EXPECT_EQ(builds("tccom000"), 2u);
    EXPECT_NE(log().find("Shared memory can not be used : resource disabled"), std::string::npos) << log();
}

TEST_F(ShmCache, AChangedTableIsNeverTakenFromTheCacheAgain)
{
    ASSERT_EQ(client({"tccom000"}), 0);
    // Creating the table invalidates it for every driver.
    ASSERT_EQ(in_child([] { return read_tables({"tccom000"}, 4); }), 0) << messages();
    EXPECT_NE(log().find("tname = 'tccom000' - invalidated"), std::string::npos) << log();
    ASSERT_EQ(client({"tccom000"}), 0);
    EXPECT_NE(log().find(" - Found but invalidated "), std::string::npos) << log();
    // Its new dictionary from the client is not stored either.
    ASSERT_EQ(client({"tccom000"}), 0);
    EXPECT_EQ(builds("tccom000"), 3u);
    ASSERT_NE(header(), nullptr);
    EXPECT_EQ(header()->n_inval, 1u);
    EXPECT_EQ(header()->invalid, 2u);
}

TEST_F(ShmCache, ACacheSizeLimitFillsTheCacheOnceWithOneReportPerDriver)
{
    ASSERT_EQ(client({"tccom000", "tcmir000"}, "shm_max_dd_cache_size: 1000\n"), 0);
    EXPECT_EQ(in_log("Cache size limit reached. (resource shm_max_dd_cache_size)"), 1u) << log();
    ASSERT_NE(header(), nullptr);
    EXPECT_NE(header()->full, 0);
    EXPECT_EQ(header()->n_dd, 0u);
    ASSERT_EQ(client({"tccom000"}), 0);
    EXPECT_EQ(builds("tccom000"), 2u);
}

TEST_F(ShmCache, TheLockOfADeadHolderIsTakenOver)
{
    ASSERT_EQ(client({"tcmir000"}), 0);
    DbsShmDDCache *h = header();
    ASSERT_NE(h, nullptr);
    pid_t dead = fork();
    if (dead == 0) _exit(0);
    waitpid(dead, nullptr, 0);
    __atomic_store_n(&h->owner, int32_t(dead), __ATOMIC_RELEASE);
    ASSERT_EQ(client({"tccom000"}), 0);
    EXPECT_NE(log().find("lock of dead process " + std::to_string(dead) + " taken over"), std::string::npos) << log();
    EXPECT_EQ(h->owner, 0);
    EXPECT_EQ(h->n_dd, 2u);
    ASSERT_EQ(client({"tccom000"}), 0);
    EXPECT_EQ(builds("tccom000"), 1u);
}

// Two drivers that both built a table wait for a living holder of the lock
// (this test process); once it lets go, one links its copy and the other
// reports that it was done already.
TEST_F(ShmCache, ALivingHolderIsWaitedForAndTwoSaversLinkOneEntry)
{
    // The server's directory exists: the drivers below need the lock only to link.
    ASSERT_EQ(client({"tcsec000"}), 0);
    DbsShmDDCache *h = header();
    ASSERT_NE(h, nullptr);
    __atomic_store_n(&h->owner, int32_t(getpid()), __ATOMIC_RELEASE);
    std::vector<pid_t> kids;
    for (int k = 0; k < 2; ++k) {
        std::fflush(nullptr);
        pid_t p = fork();
        if (p == 0) {
            std::strcpy(user_info.user_name, "u2");
            std::strcpy(user_info.pacc, "std");
            init_local_dd();
            if (vdb_logon("u2") != 0) _exit(90);
            int rc = read_tables({"tccom000"});
            vdb_logoff();
            _exit(rc);
        }
        kids.push_back(p);
    }
    // Both have built the table and wait for the lock to link it.
    for (int i = 0; i < 1000 && in_log("key = 'tccom000001'") < 2; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    size_t waiting = in_log("key = 'tccom000001'");
    // Longer than the ten polls after which a holder's life is tested.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    int32_t owner = h->owner;
    uint32_t stored = h->n_dd;
    __atomic_store_n(&h->owner, 0, __ATOMIC_RELEASE);
    EXPECT_EQ(waiting, 2u) << log();
    EXPECT_EQ(owner, int32_t(getpid()));
    EXPECT_EQ(stored, 1u);
    for (pid_t p : kids) {
        int status = 0;
        waitpid(p, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    EXPECT_EQ(h->n_dd, 2u);
    EXPECT_EQ(in_log(" - not saved (already done)"), 1u) << log();
    EXPECT_EQ(log().find("taken over"), std::string::npos);
}

TEST_F(ShmCache, ACreatorKilledWhileCreatingCostsABoundedWaitNotAStall)
{
    // What a creator leaves when it dies between its two stores.
    __atomic_store_n(anchor(), DBS_SHM_CREATING, __ATOMIC_RELEASE);
    ASSERT_EQ(client({"tccom000"}), 0) << messages();
    EXPECT_EQ(builds("tccom000"), 1u);
    EXPECT_NE(process_log().find("is still being created"), std::string::npos) << process_log();
    EXPECT_EQ(__atomic_load_n(anchor(), __ATOMIC_ACQUIRE), DBS_SHM_CREATING);
    __atomic_store_n(anchor(), static_cast<void *>(nullptr), __ATOMIC_RELEASE);
}

TEST_F(ShmCache, AHeaderOfWrongMagicIsReportedAndLeftAlone)
{
    auto *bad = static_cast<uint32_t *>(shm_brk(sizeof(DbsShmDDCache)));
    ASSERT_NE(bad, nullptr);
    bad[0] = 0x12345678;
    __atomic_store_n(anchor(), static_cast<void *>(bad), __ATOMIC_RELEASE);
    ASSERT_EQ(client({"tccom000"}), 0) << messages();
    ASSERT_EQ(client({"tccom000"}), 0) << messages();
    EXPECT_EQ(builds("tccom000"), 2u);
    EXPECT_NE(process_log().find("has a wrong magic number; cache not used"), std::string::npos) << process_log();
    EXPECT_EQ(bad[0], 0x12345678u);
    // An anchor outside the area is not followed either.
    static uint32_t outside[16] = {DBS_SHM_MAGIC};
    __atomic_store_n(anchor(), static_cast<void *>(outside), __ATOMIC_RELEASE);
    ASSERT_EQ(client({"tccom000"}), 0) << messages();
    EXPECT_EQ(builds("tccom000"), 3u);
}

}  // namespace
