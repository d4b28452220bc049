// Audit transaction ids drawn from a real shared-memory area, in a private
// IPC namespace where the machine allows one.
#include "servers/AUDIT/audit_seqnr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sched.h>
#include <set>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/path.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

// Runs during static initialisation, before main and before any segment exists, so everything made
// later lands in the new namespace. A refusal is tolerated: the tests then use the machine's
// namespace, where the id comparisons in TearDown also see what other processes make or remove.
const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

// Tests set this directly, and SetUp does not reset it, so a value carries over into the next
// test.
uint32_t fixed_now = 1000000;
uint32_t test_clock() { return fixed_now; }

// One installation root for the program (the log stays where it was opened).
vse_test::VseRoot *suite_root;

// Each test gets a fresh shared area built from a generated parameter file, starts with the
// sequence block unlinked and the clock replaced, and must leave no System V ids behind.
class AuditSeqnr : public ::testing::Test {
protected:
    vse_test::VseRoot &root = *suite_root;
    // Taken when the fixture object is constructed, which is before SetUp allocates anything, so
    // TearDown can compare against the state before the test.
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");
    size_t log_start = 0;

    static void SetUpTestSuite()
    {
        // The root has to exist before the first fixture object, because its root member binds to
        // *suite_root on construction.
        suite_root = new vse_test::VseRoot();
        set_vse(suite_root->root().c_str());
        log_set_progname("audseq", LOG_DEST_FILE);
    }
    static void TearDownTestSuite()
    {
        delete suite_root;
        suite_root = nullptr;
    }
    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        // All tests append to one log file. Remembering its length here lets log() return just the
        // current test's part.
        log_start = root.read("log/log.audseq").size();
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(256, 2)));
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        // The success values differ: shm_read_param gives 0, alloc_m_seg gives 1.
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        ASSERT_TRUE(shm_linked() > 0 || link_shm_nolog() == 0);
        audit_unlink_seqnr_shm();
        audit_set_seqnr_clock(test_clock);
    }
    void TearDown() override
    {
        // The semaphore id is stored in the shared block, so the set is removed while the block is
        // still reachable, before the unlink and clean_shm. A semaphore set outlives its process
        // unless removed explicitly.
        if (AuditSeqnrBlock *b = audit_seqnr_block())
            if (b->semaphore >= 0) semctl(b->semaphore, 0, IPC_RMID);
        audit_unlink_seqnr_shm();
        audit_set_seqnr_clock(nullptr);
        testing::internal::CaptureStderr();
        clean_shm();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    // What this test logged.
    std::string log() { return root.read("log/log.audseq").substr(log_start); }
};

TEST_F(AuditSeqnr, IdsRiseWithinASecondAcrossItAndWhenTheClockGoesBack)
{
    ASSERT_EQ(audit_link_seqnr_shm(), 1);
    AuditSeqnrBlock *b = audit_seqnr_block();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->version, 602u);
    EXPECT_EQ(shm_slot_get(SHM_SLOT_AUDIT), static_cast<void *>(b));
    char host[257] = {};
    gethostname(host, 256);
    // The low 16 bits of the second id word identify host and installation: both 16-bit sums
    // added, modulo 65536. The counter sits above them, so the third id of a second is 2 * 65536 +
    // c.
    uint32_t c = (fsum16(host, strlen(host)) + fsum16(get_vse(), strlen(get_vse()))) % 65536u;
    EXPECT_EQ(b->checksum % 65536u, c);

    uint32_t id[2];
    fixed_now = 5000;
    for (uint32_t n = 0; n < 3; ++n) {
        ASSERT_EQ(audit_get_transaction_id(id), 1);
        EXPECT_EQ(id[0], 5000u);
        EXPECT_EQ(id[1], n * 65536u + c);
    }
    // The clock set back: the stamp stays, the counter rises.
    fixed_now = 4000;
    ASSERT_EQ(audit_get_transaction_id(id), 1);
    EXPECT_EQ(id[0], 5000u);
    EXPECT_EQ(id[1], 3u * 65536u + c);
    // The 65536th id of a second moves on to the next one.
    b->counter = 65535;
    // With the counter at 65535 the next draw carries into the stamp: 5000 becomes 5001 and the
    // counter part 0, although the clock still reads 4000. The draw after that gives counter 1.
    ASSERT_EQ(audit_get_transaction_id(id), 1);
    EXPECT_EQ(id[0], 5001u);
    EXPECT_EQ(id[1], c);
    ASSERT_EQ(audit_get_transaction_id(id), 1);
    EXPECT_EQ(id[0], 5001u);
    EXPECT_EQ(id[1], 65536u + c);
    // Stamps past 2038 stay unsigned.
    fixed_now = 0x90000000u;
    ASSERT_EQ(audit_get_transaction_id(id), 1);
    EXPECT_EQ(id[0], 0x90000000u);

    EXPECT_EQ(audit_link_seqnr_shm(), 0);
    EXPECT_NE(log().find("Audit sequence number shm already initialized"), std::string::npos);
}

TEST_F(AuditSeqnr, ARemovedSemaphoreIsMadeAgainAndLockMisuseIsRefused)
{
    ASSERT_EQ(audit_link_seqnr_shm(), 1);
    AuditSeqnrBlock *b = audit_seqnr_block();
    struct semid_ds ds {};
    ASSERT_EQ(semctl(b->semaphore, 0, IPC_STAT, &ds), 0);
    EXPECT_EQ(ds.sem_perm.mode & 0777, 0660u);
    int old = b->semaphore;
    ASSERT_EQ(semctl(old, 0, IPC_RMID), 0);
    uint32_t id[2];
    ASSERT_EQ(audit_get_transaction_id(id), 1);
    // b points into shared memory, so the replacement id is stored where other linked processes
    // find it too.
    EXPECT_NE(b->semaphore, old);
    EXPECT_NE(log().find("Semaphore not found but created a new one"), std::string::npos);

    // The draw above released its own lock, so nothing is held here and the unlock returns 0.
    EXPECT_EQ(unlock_seqnr_shm(), 0);
    EXPECT_NE(log().find("unlock_seqnr_shm already called"), std::string::npos);
    ASSERT_EQ(lock_seqnr_shm(), 1);
    // A second lock by the holder returns 0 at once instead of waiting for itself. The unlock that
    // follows still succeeds, so the refusal left the first hold in place.
    EXPECT_EQ(lock_seqnr_shm(), 0);
    EXPECT_NE(log().find("lock_seqnr_shm already called"), std::string::npos);
    EXPECT_EQ(unlock_seqnr_shm(), 1);
}

TEST_F(AuditSeqnr, ABlockOfAnotherVersionOrWithoutSemaphoreIsRefused)
{
    // Starts at 1 so that the zero checked below proves a failed draw clears the stamp.
    uint32_t id[2] = {1, 1};
    EXPECT_EQ(audit_get_transaction_id(id), 0);
    EXPECT_EQ(id[0], 0u);
    EXPECT_NE(log().find("Audit sequence number shm not initialized"), std::string::npos);

    ASSERT_EQ(audit_link_seqnr_shm(), 1);
    AuditSeqnrBlock *b = audit_seqnr_block();
    // Linking again is only possible after an unlink. The area stays attached, and the test goes
    // on editing the block through b.
    audit_unlink_seqnr_shm();
    b->version = 601;
    EXPECT_EQ(audit_link_seqnr_shm(), 0);
    EXPECT_NE(log().find("Audit server version mismatch"), std::string::npos);
    EXPECT_NE(log().find("Could not initialize shared memory"), std::string::npos);
    b->version = 602;
    int sem = b->semaphore;
    b->semaphore = -1;
    EXPECT_EQ(audit_link_seqnr_shm(), 0);
    EXPECT_NE(log().find("No Semaphore available for audit sequencing"), std::string::npos);
    // Puts the real id back, so that the last link succeeds and TearDown can find and remove the
    // set.
    b->semaphore = sem;
    ASSERT_EQ(audit_link_seqnr_shm(), 1);
}

TEST_F(AuditSeqnr, ProcessesDrawingAtOnceNeverGetTheSameId)
{
    // Linked before the forks, so the children inherit the attached block and compete for the same
    // counter.
    ASSERT_EQ(audit_link_seqnr_shm(), 1);
    audit_set_seqnr_clock(nullptr);
    constexpr int kProcesses = 4, kIds = 2000;
    int pipes[kProcesses][2];
    std::vector<pid_t> pids;
    for (int p = 0; p < kProcesses; ++p) {
        ASSERT_EQ(pipe(pipes[p]), 0);
        pid_t pid = fork();
        if (pid == 0) {
            close(pipes[p][0]);
            for (int i = 0; i < kIds; ++i) {
                uint32_t id[2];
                // _exit keeps a child from running the parent's test teardown and exit handlers;
                // the codes 2 and 3 tell a failed draw from a failed write.
                if (audit_get_transaction_id(id) != 1) _exit(2);
                if (write(pipes[p][1], id, sizeof id) != static_cast<ssize_t>(sizeof id)) _exit(3);
            }
            _exit(0);
        }
        // The parent's copy of the write end must be closed, or the read loop below would never
        // see end of file.
        close(pipes[p][1]);
        pids.push_back(pid);
    }
    std::set<std::pair<uint32_t, uint32_t>> all;
    for (int p = 0; p < kProcesses; ++p) {
        std::pair<uint32_t, uint32_t> last{0, 0};
        uint32_t id[2];
        int got = 0;
        while (read(pipes[p][0], id, sizeof id) == static_cast<ssize_t>(sizeof id)) {
            std::pair<uint32_t, uint32_t> now{id[0], id[1]};
            // Pairs compare by stamp first and then by the counter word, the order in which ids
            // must rise.
            EXPECT_LT(last, now) << "ids of one process rise";
            last = now;
            all.insert(now);
            ++got;
        }
        close(pipes[p][0]);
        EXPECT_EQ(got, kIds);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The set drops duplicates, so 4 * 2000 draws give 8000 entries only if no two ids are equal.
    EXPECT_EQ(all.size(), static_cast<size_t>(kProcesses * kIds));
}

}  // namespace
