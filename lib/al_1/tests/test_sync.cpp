// Synchronisation objects between threads: a mutex admits one holder at a
// time, a semaphore counts releases and never reports an acquire it did not
// make, and failed creations leave no object and say why. This program links
// the runtime library alone, so it also shows that semaphores work without
// the event loop and that registering one with a missing loop is refused.
#include "lib/al_1/sync.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/tests/fork_child.h"
#include "tests/support/vse_root.h"

#include <atomic>
#include <cerrno>
#include <gtest/gtest.h>
#include <string>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace {

// Checks the synchronisation calls and the event pipes by exact return codes, and by errno or the
// logged text where these matter. The fixture installs a log hook that gathers every message it is
// given in one string, emptied before each test, so a test can require either a certain text or
// silence. The two tests with a second thread set an atomic flag just before the release, and that
// thread reads it once its acquire returns, which exposes an acquire that came too soon. The test
// that uses up descriptors runs in a child process, whose output carries the results back.
std::string messages;
// Appends, so the messages of one test pile up; a test that must tell them apart clears the string
// itself.
void capture(const char *text) { messages += text; }

struct Sync : ::testing::Test {
    vse_test::VseRoot root;
    void SetUp() override
    {
        set_vse(root.root().c_str());
        messages.clear();
        log_set_log_hook(capture);
    }
    void TearDown() override { log_set_log_hook(nullptr); }
};

TEST_F(Sync, MutexAdmitsOneHolderAtATime)
{
    SyncObject *mutex = nullptr;
    ASSERT_EQ(al_so_create(&mutex, SO_MUTEX | SO_LOCKED, 0), 0);
    ASSERT_NE(mutex, nullptr);
    EXPECT_EQ(al_so_valid(mutex), SO_MUTEX);
    EXPECT_EQ(al_so_get(mutex), 0);   // a new mutex is free

    std::atomic<bool> released{false}, acquired{false}, early{false};
    std::thread other([&] {
        EXPECT_EQ(al_so_get(mutex), 0);
        // True only if the acquire returned before the main thread set released, that is, while
        // the mutex was still held.
        early = !released;
        acquired = true;
        EXPECT_EQ(al_so_release(mutex), 0);
    });
    usleep(150000);   // several of the waiter's 25 ms polls
    EXPECT_FALSE(acquired);
    // Must be set before the release. The other way round, the waiter could take the mutex and
    // still read false, and a correct mutex would fail the test.
    released = true;
    EXPECT_EQ(al_so_release(mutex), 0);
    other.join();
    EXPECT_TRUE(acquired);
    EXPECT_FALSE(early) << "the second thread got the mutex while it was held";

    EXPECT_EQ(al_so_get(mutex), 0);   // the token is back
    EXPECT_EQ(al_so_release(mutex), 0);
    EXPECT_EQ(al_so_destroy(mutex), 0);
    EXPECT_EQ(messages, "");
}

TEST_F(Sync, SemaphoreCountsReleasesAndRefusesAnEmptyAcquire)
{
    SyncObject *sem = nullptr;
    // An empty acquire on a semaphore created this way returns at once. The blocking test below
    // creates its own without SO_LOCKED and with 1 as last argument.
    ASSERT_EQ(al_so_create(&sem, SO_SEMAPHORE | SO_LOCKED, 0), 0);
    EXPECT_EQ(al_so_valid(sem), SO_SEMAPHORE);
    // Cleared so that EAGAIN below must come from this acquire and not from an earlier call.
    errno = 0;
    EXPECT_EQ(al_so_get(sem), -1);   // nothing released yet
    EXPECT_EQ(errno, EAGAIN);
    // Releases made with nobody waiting are kept: three of them allow exactly three acquires, and
    // the fourth fails.
    for (int i = 0; i < 3; i++) EXPECT_EQ(al_so_release(sem), 0);
    for (int i = 0; i < 3; i++) EXPECT_EQ(al_so_get(sem), 0) << i;
    EXPECT_EQ(al_so_get(sem), -1);
    EXPECT_EQ(errno, EAGAIN);
    EXPECT_EQ(al_so_destroy(sem), 0);
}

TEST_F(Sync, BlockingSemaphoreWaitsForARelease)
{
    SyncObject *sem = nullptr;
    ASSERT_EQ(al_so_create(&sem, SO_SEMAPHORE, 1), 0);
    std::atomic<bool> released{false};
    // Starts at a value the test does not expect, so the 0 checked below can only have come from
    // al_so_get.
    std::atomic<int> result{99};
    std::atomic<bool> early{false};
    std::thread waiter([&] {
        result = al_so_get(sem);
        early = !released;
    });
    usleep(100000);
    released = true;
    EXPECT_EQ(al_so_release(sem), 0);
    waiter.join();
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(early);
    // Destroyed only after the join, since the waiter uses the object until then.
    EXPECT_EQ(al_so_destroy(sem), 0);
}

TEST_F(Sync, NullObjectIsRefusedQuietly)
{
    // A null object gives -2, apart from the -1 of an acquire that finds nothing, and al_so_valid
    // answers 0, which is no kind.
    EXPECT_EQ(al_so_get(nullptr), -2);
    EXPECT_EQ(al_so_release(nullptr), -2);
    EXPECT_EQ(al_so_destroy(nullptr), -2);
    EXPECT_EQ(al_so_valid(nullptr), 0);
    EXPECT_EQ(messages, "");
}

TEST_F(Sync, CreationWordChoosesTheKind)
{
    struct Case {
        int word;
        int rc;
        const char *message;   // null: no message
    };
    // 513 is 0x200 + 1 and 514 is 0x200 + 2: the flag may accompany either kind. 0 and 3 name no
    // single kind and are refused, and the flag then shows as "locked? 1". The texts stop before
    // the error number, which is left open.
    static const Case cases[] = {
        {2, 0, nullptr},
        {513, 0, nullptr},
        {514, 0, nullptr},
        {3, -1, "Error in al_so_create(Wrong type) locked? 0 error"},
        {0, -1, "Error in al_so_create(Wrong type) locked? 0 error"},
        {0x200 | 3, -1, "Error in al_so_create(Wrong type) locked? 1 error"},
    };
    for (const Case &c : cases) {
        messages.clear();
        // A non-null start value shows that a failed creation itself sets the pointer to null.
        SyncObject *object = reinterpret_cast<SyncObject *>(1);
        EXPECT_EQ(al_so_create(&object, c.word, 0), c.rc) << c.word;
        if (c.rc == 0) {
            EXPECT_EQ(al_so_valid(object), c.word & SO_KIND_MASK) << c.word;
            EXPECT_EQ(al_so_destroy(object), 0);
            EXPECT_EQ(messages, "") << c.word;
        } else {
            EXPECT_EQ(object, nullptr) << c.word;
            EXPECT_NE(messages.find(c.message), std::string::npos) << c.word << ": " << messages;
        }
    }
}

TEST_F(Sync, CreationWithoutDescriptorsFailsCleanly)
{
    // With no descriptor left, neither kind can make its pipe.
    vse_test::ChildResult r = vse_test::in_child([] {
        // Descriptor numbers must stay below the limit, so with 0, 1 and 2 in use a new pipe fails
        // with EMFILE, 24 on Linux. The hard limit drops too and an unprivileged process cannot
        // raise it again, hence the child.
        struct rlimit few = {3, 3};
        setrlimit(RLIMIT_NOFILE, &few);
        SyncObject *mutex = reinterpret_cast<SyncObject *>(1), *sem = mutex;
        int a = al_so_create(&mutex, SO_MUTEX, 0);
        int b = al_so_create(&sem, SO_SEMAPHORE | SO_LOCKED, 0);
        // The child's copy of messages is lost when it ends, so the codes and the text go to
        // standard output for the parent to check.
        std::printf("%d %d %d %d\n%s", a, b, mutex == nullptr, sem == nullptr, messages.c_str());
        return 0;
    });
    EXPECT_EQ(r.status, 0);
    // rfind with position 0 matches only at the start, so this tests the first line of the output.
    EXPECT_EQ(r.out.rfind("-1 -1 1 1\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("Error in al_so_create(Mutex) locked? 0 error 24"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Error in al_so_create(Semaphore) locked? 1 error 24"), std::string::npos)
        << r.out;
}

TEST_F(Sync, EventLoopRegistrationNeedsASemaphoreAndALoop)
{
    SyncObject *mutex = nullptr, *sem = nullptr;
    ASSERT_EQ(al_so_create(&mutex, SO_MUTEX, 0), 0);
    ASSERT_EQ(al_so_create(&sem, SO_SEMAPHORE, 0), 0);
    EXPECT_EQ(al_so_add_to_ipcwait(mutex, nullptr, nullptr), -1);
    EXPECT_EQ(al_so_remove_from_ipcwait(mutex), -1);
    // This program has no event loop linked in.
    EXPECT_EQ(al_so_add_to_ipcwait(sem, nullptr, nullptr), -1);
    EXPECT_NE(messages.find("no event loop"), std::string::npos) << messages;
    // Removal succeeds for a semaphore even though adding it was refused just above; for a mutex
    // it fails.
    EXPECT_EQ(al_so_remove_from_ipcwait(sem), 0);
    al_so_destroy(mutex);
    al_so_destroy(sem);
}

TEST_F(Sync, EventPipeCountsSignals)
{
    IpcEvent *event = IpcCreateEvent(0);
    ASSERT_NE(event, nullptr);
    for (int i = 0; i < 5; i++) EXPECT_EQ(IpcSignalEvent(event), 1);
    // Each signal puts one byte in the pipe, and a clear returns how many it took: 2 of the 5
    // here, which leaves 3 for the next call.
    EXPECT_EQ(IpcClearEvent(event->read_fd, 2), 2);
    EXPECT_EQ(IpcClearAllEvents(event->read_fd), 3);
    EXPECT_EQ(IpcClearAllEvents(event->read_fd), -1);   // empty, non-blocking
    EXPECT_EQ(errno, EAGAIN);
    // A clear never reads more than 2000 bytes at once.
    for (int i = 0; i < 2100; i++) ASSERT_EQ(IpcSignalEvent(event), 1);
    EXPECT_EQ(IpcClearEvent(event->read_fd, 5000), 2000);
    // The remainder: 2100 signals less the 2000 taken by the capped clear.
    EXPECT_EQ(IpcClearAllEvents(event->read_fd), 100);
    EXPECT_EQ(IpcDeleteEvent(event), 1);
}

}  // namespace
