// Java queues without a Java VM: buckets, limits, ids, listeners and the
// end of a process's queues, driven through the VM's operations and the
// bridge callbacks (from threads of the test, as Java threads call them);
// the start's options, class path and version checks, and a bridge of the
// wrong interface version.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "mir/mir/java_fun.h"
#include "mir/mir/java_integr.h"
#include "mir/mir/process.h"
#include "mir/mir/vmres.h"
#include "tests/support/vse_root.h"

namespace {

// Each test starts with the size setting at -1 and the list lock created. Tests leave their queues
// behind for TearDown, and the count of 5 in the process-end test holds only if no earlier queue
// survives.
class JavaQueues : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Saved because the tests change this global, and newJavaQueue writes to it too when the
        // value is too large.
        saved_size = java_queue_size;
        java_queue_size = -1;
        ASSERT_EQ(javaQueueListLockCreate(), 0);
    }
    void TearDown() override
    {
        // Null stands for no particular process. Tests join their threads before this point, so no
        // putter or reader is still inside a queue.
        destroyJavaStructsOfProces(nullptr);
        java_queue_size = saved_size;
    }
    int32_t saved_size = -1;
};

TEST_F(JavaQueues, PutGetAndLookupEdgeCases)
{
    JavaQueue *q = newJavaQueue(nullptr);
    ASSERT_NE(q, nullptr);
    // The known text shows that a failed lookup leaves the caller's header alone.
    char header[JAVA_HEADER_MAX] = "unchanged";
    EXPECT_EQ(lookupJavaQueue(q, header), -ENOENT);
    EXPECT_STREQ(header, "unchanged");

    struct Case {
        int length;
        const char *header;
        int want;
    };
    std::string long_header(1024, 'h'), max_header(1023, 'h');
    // The order matters: the two accepted cases stay queued and are read back below, first in,
    // first out. A header of 1023 characters is the longest accepted, and it needs 1024 bytes with
    // its terminating null.
    const Case cases[] = {
        {0, nullptr, -1},                   // empty and no header
        {5, long_header.c_str(), -ENOENT},  // a header of 1024 characters
        {0, "only", 0},                     // an empty body with a header is queued
        {5, max_header.c_str(), 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(putJavaQueueBucket(q, "abcde", c.length, c.header), c.want) << c.length;
    // A lookup gives the first bucket's length and header without removing it, so the next get
    // still returns the same bucket. 0 is a real length here; an empty queue gives -ENOENT.
    EXPECT_EQ(lookupJavaQueue(q, header), 0);
    EXPECT_STREQ(header, "only");
    char body[64];
    EXPECT_EQ(getJavaQueueBucket(q, body, sizeof body, header), 0);
    EXPECT_EQ(getJavaQueueBucket(q, body, sizeof body, header), 5);
    EXPECT_EQ(std::string(header), max_header);

    // A maximum of 10 on a 30-byte bucket: 10 copied, the rest is gone.
    ASSERT_EQ(putJavaQueueBucket(q, "0123456789abcdefghij0123456789", 30, nullptr), 0);
    ASSERT_EQ(putJavaQueueBucket(q, "next", 4, nullptr), 0);
    // The string compare below needs a null after the ten copied bytes, and clearing the buffer
    // provides it.
    std::memset(body, 0, sizeof body);
    EXPECT_EQ(getJavaQueueBucket(q, body, 10, nullptr), 10);
    EXPECT_STREQ(body, "0123456789");
    EXPECT_EQ(getJavaQueueBucket(q, body, sizeof body, header), 4);
    // The buffer still held the 1023-character header, so a bucket without a header must overwrite
    // it with an empty string.
    EXPECT_STREQ(header, "");
    EXPECT_EQ(getJavaQueueBucket(q, body, sizeof body, header), -ENOENT);
}

TEST_F(JavaQueues, BridgeCallbacksMapResultsAndTakeOnlyWholeBuckets)
{
    JavaQueue *q = newJavaQueue(nullptr);
    ASSERT_NE(q, nullptr);
    const int id = q->id;
    char body[8], header[JAVA_HEADER_MAX];
    // The callbacks have their own result codes: the -ENOENT of an empty queue becomes -4, as does
    // that of a header that is too long, and the -1 for a put with neither body nor header becomes
    // -3. An unknown id gives -1.
    EXPECT_EQ(jvmLookupQueue(id, header), -4);
    EXPECT_EQ(jvmGetBucketFromQueue(id, body, 8, header), -4);
    EXPECT_EQ(jvmPutBucketIntoQueue(id, "", 0, nullptr), -3);
    EXPECT_EQ(jvmPutBucketIntoQueue(id, "x", 1, std::string(1024, 'h').c_str()), -4);
    EXPECT_EQ(jvmPutBucketIntoQueue(id, "0123456789", 10, "h"), 0);
    EXPECT_EQ(jvmLookupQueue(id, header), 10);
    // Sized for a shorter bucket: nothing is taken.
    EXPECT_EQ(jvmGetBucketFromQueue(id, body, 8, header), -5);
    // Still 10, so the refused get took nothing; getJavaQueueBucket with a maximum of 8 would have
    // cut the bucket and dropped the rest. The header may be null when only the length is wanted.
    EXPECT_EQ(jvmLookupQueue(id, nullptr), 10);
    EXPECT_EQ(id + 1000 > 0, true);
    EXPECT_EQ(jvmLookupQueue(id + 1000, nullptr), -1);
    EXPECT_EQ(jvmGetBucketFromQueue(id + 1000, body, 8, nullptr), -1);
    EXPECT_EQ(jvmPutBucketIntoQueue(id + 1000, "x", 1, nullptr), -1);
    // An unknown id is -ENOENT here, not -1 as in the three bucket callbacks above.
    EXPECT_EQ(jvmInstallListener(id + 1000), -ENOENT);
    EXPECT_EQ(jvmInstallListener(id), 0);
    EXPECT_EQ(jvmInstallListener(id), 0);   // a Java listener again
    EXPECT_EQ(installVvmListenerOnJavaQueue(q, nullptr, 1, 1), -1);
    EXPECT_EQ(uninstallVvmListenerOnJavaQueue(q, nullptr), -1);
}

TEST_F(JavaQueues, LimitedQueueMakesJavaPuttersWaitAndNeverTheVmThread)
{
    java_queue_size = 500;
    JavaQueue *q = newJavaQueue(nullptr);
    ASSERT_NE(q, nullptr);
    // Creating the queue brought the setting of 500 down to the maximum in the global itself, not
    // just for this queue.
    EXPECT_EQ(java_queue_size, JAVA_QUEUE_SIZE_MAX);
    // Filled to exactly the limit, so that the next put finds no room. The last argument, false,
    // makes a put return instead of waiting.
    for (int i = 0; i < JAVA_QUEUE_SIZE_MAX; i++) ASSERT_EQ(putJavaQueueBucket(q, "b", 1, nullptr, false), 0) << i;
    // The VM thread is told to come back; a Java thread waits for room.
    EXPECT_EQ(putJavaQueueBucket(q, "b", 1, nullptr, false), -EAGAIN);
    // 1 marks a put that has not returned yet; the puts below end with 0 or -1.
    std::atomic<int> put_result{1};
    std::thread putter([&] { put_result = jvmPutBucketIntoQueue(q->id, "late", 4, nullptr); });
    char body[8];
    EXPECT_EQ(put_result.load(), 1);
    // Takes one "b", hence length 1, and frees one place. "late" then fills it, so the queue is
    // full again and the next putter has to wait as well.
    EXPECT_EQ(getJavaQueueBucket(q, body, sizeof body, nullptr), 1);
    putter.join();
    EXPECT_EQ(put_result.load(), 0);

    // A putter waiting on a queue that is destroyed gives -1; the queue's
    // memory stays until it has left.
    std::thread doomed([&] { put_result = jvmPutBucketIntoQueue(q->id, "gone", 4, nullptr); });
    while (q->users == 0) std::this_thread::yield();
    // Destroyed only once the putter counts as a user. Any earlier, the put could find its id
    // unknown, which also gives -1 and would prove nothing about waiting.
    EXPECT_EQ(destroyJavaQueue(q), 0);
    doomed.join();
    EXPECT_EQ(put_result.load(), -1);

    // 0 is no limit rather than a queue without room.
    java_queue_size = 0;
    JavaQueue *open = newJavaQueue(nullptr);
    ASSERT_NE(open, nullptr);
    // A null capacity marks a queue without a limit, so the 200 puts below never get -EAGAIN.
    EXPECT_EQ(open->capacity, nullptr);
    for (int i = 0; i < 200; i++) ASSERT_EQ(putJavaQueueBucket(open, "b", 1, nullptr, false), 0);

    // A Java listener removes a limit.
    java_queue_size = 2;
    JavaQueue *limited = newJavaQueue(nullptr);
    ASSERT_NE(limited->capacity, nullptr);
    EXPECT_EQ(installJvmListenerOnJavaQueue(limited), 0);
    EXPECT_EQ(limited->capacity, nullptr);
    for (int i = 0; i < 5; i++) EXPECT_EQ(putJavaQueueBucket(limited, "b", 1, nullptr, false), 0);
}

TEST_F(JavaQueues, TwoThreadsReadingOneQueueLoseNothing)
{
    // With the fixture's size of -1, all 4000 puts go through before any reader runs.
    JavaQueue *q = newJavaQueue(nullptr);
    const int id = q->id, count = 4000;
    for (int i = 0; i < count; i++) {
        // Lengths run from 1 to 13, so neighbouring buckets differ and a length looked up for one
        // seldom fits the next.
        std::string text(size_t(i % 13 + 1), 'x');
        ASSERT_EQ(putJavaQueueBucket(q, text.data(), int(text.size()), nullptr), 0);
    }
    std::atomic<int> taken{0};
    std::atomic<long> bytes{0};
    // Lookup and get are two separate calls, and the other reader may take the bucket in between.
    // If 3 was looked up and the next bucket holds 4 bytes, the get gives -5; if the queue is
    // empty by then, -4. Both mean starting over with a new lookup.
    auto reader = [&] {
        for (;;) {
            int length = jvmLookupQueue(id, nullptr);
            // An empty queue can end the reader because nothing is put once the readers have
            // started.
            if (length == -4) return;
            if (length < 0) continue;
            std::vector<char> buffer(size_t(length) + 1);
            char header[JAVA_HEADER_MAX];
            int n = jvmGetBucketFromQueue(id, buffer.data(), length, header);
            if (n == -5 || n == -4) continue;
            ASSERT_GE(n, 0);
            taken++;
            // Adds what the get returned, not the length looked up, since a shorter bucket may
            // have moved to the front.
            bytes += n;
        }
    };
    std::thread a(reader), b(reader);
    a.join();
    b.join();
    long want = 0;
    // 307 full rounds of 1 to 13 give 27937, and the last nine buckets add 1 to 9, or 45: 27982
    // bytes in all.
    for (int i = 0; i < count; i++) want += i % 13 + 1;
    EXPECT_EQ(taken.load(), count);
    EXPECT_EQ(bytes.load(), want);
}

TEST_F(JavaQueues, IdsSkipLiveQueuesAfterTheCounterWrapped)
{
    // The counter holds the last id given out, so the next queue gets 1.
    javaSetQueueIdCounter(0);
    JavaQueue *one = newJavaQueue(nullptr);
    JavaQueue *two = newJavaQueue(nullptr);
    ASSERT_EQ(one->id, 1);
    ASSERT_EQ(two->id, 2);
    javaSetQueueIdCounter(INT32_MAX - 1);
    EXPECT_EQ(newJavaQueue(nullptr)->id, INT32_MAX);
    EXPECT_EQ(newJavaQueue(nullptr)->id, 3);   // 1 and 2 are live
    // Frees id 1 while 2 and 3 stay live. After the next wrap the new queues therefore get 1 and
    // then 4.
    destroyJavaQueue(one);
    javaSetQueueIdCounter(INT32_MAX);
    EXPECT_EQ(newJavaQueue(nullptr)->id, 1);
    EXPECT_EQ(newJavaQueue(nullptr)->id, 4);
}

// Which queues end with a process: by creator and by listener.
TEST_F(JavaQueues, ProcessEndDestroysItsQueuesByTheOwnerRules)
{
    auto seven = std::make_unique<ProcessHeader>();
    auto eight = std::make_unique<ProcessHeader>();
    seven->pid = 7;
    eight->pid = 8;
    JavaQueue *mine = newJavaQueue(seven.get());                 // no listener, made by 7
    JavaQueue *others = newJavaQueue(eight.get());               // no listener, made by 8
    JavaQueue *heard_owner = newJavaQueue(eight.get());          // 7 listens, owner flag
    JavaQueue *heard_no_owner_mine = newJavaQueue(seven.get());  // 8 listens, no owner flag, made by 7
    JavaQueue *heard_no_owner = newJavaQueue(eight.get());       // 7 listens, no owner flag, made by 8
    // The first install also probes whether this program can wait for queue input; without that,
    // the rest of the test cannot run.
    if (installVvmListenerOnJavaQueue(heard_owner, seven.get(), 1, 1) != 0)
        GTEST_SKIP() << "no input wait in this program";
    ASSERT_EQ(installVvmListenerOnJavaQueue(heard_no_owner_mine, eight.get(), 0, 1), 0);
    ASSERT_EQ(installVvmListenerOnJavaQueue(heard_no_owner, seven.get(), 0, 1), 0);
    // A second VM listener of the same mode leaves the first in place.
    EXPECT_EQ(installVvmListenerOnJavaQueue(heard_no_owner, eight.get(), 1, 1), 0);
    // The 0 above does not mean that 8 is listening: 7 still is, and so 8 has nothing to uninstall
    // and gets -ESRCH.
    EXPECT_EQ(heard_no_owner->listening_pid, 7);
    EXPECT_EQ(uninstallVvmListenerOnJavaQueue(heard_no_owner, eight.get()), -ESRCH);
    EXPECT_EQ(jvmInstallListener(heard_no_owner->id), -ESRCH);

    // Ids are copied now because the pointers of destroyed queues must not be read after the
    // process end.
    const int32_t others_id = others->id, kept_id = heard_no_owner->id, owner_id = heard_owner->id;
    const int32_t mine_id = mine->id, nomine_id = heard_no_owner_mine->id;
    EXPECT_EQ(javaQueueCount(), 5);
    // A listener with the owner flag decides over the creator; otherwise the creator does. So 7
    // takes along the two queues it made, even the one 8 listens to, and the one it hears as
    // owner. Made by 8, the other two stay.
    destroyJavaStructsOfProces(seven.get());
    EXPECT_EQ(javaQueueByQueueId(mine_id), nullptr);
    EXPECT_EQ(javaQueueByQueueId(owner_id), nullptr);
    EXPECT_EQ(javaQueueByQueueId(nomine_id), nullptr);
    ASSERT_NE(javaQueueByQueueId(others_id), nullptr);
    JavaQueue *kept = javaQueueByQueueId(kept_id);
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->listener_kind, 0);   // it lost 7 as its listener
    // No VM listener is left: two went with their queues and the third was taken off the kept one.
    EXPECT_EQ(java_ipc_wait_needed(), 0);
}

// ------------------------------------------------------------------ start

class JavaStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        set_vse(root.root().c_str());
        saved_heap = java_max_heap_size;
        saved_jit = java_jit_compiler_on;
        // The option list and these variables belong to the whole test process, so leftovers from
        // another test or the calling shell would change the results.
        JVMOptListClear();
        unsetenv("JVM_OPTIONS_FILE");
        unsetenv("VSE_CLASSPATH");
        unsetenv("CLASSPATH");
    }
    void TearDown() override
    {
        JVMOptListClear();
        java_max_heap_size = saved_heap;
        java_jit_compiler_on = saved_jit;
    }
    std::vector<std::string> options()
    {
        // Static keeps the 64 KB off the stack. Old rows survive from call to call, but only the
        // first n are read.
        static char texts[16][4096];
        int n = javaBuildOptions(texts, 16);
        return std::vector<std::string>(texts, texts + n);
    }
    vse_test::VseRoot root;
    int32_t saved_heap = 0, saved_jit = 1;
};

TEST_F(JavaStart, OptionsFromResourcesAndTheOptionsFile)
{
    java_max_heap_size = 64000000;
    java_jit_compiler_on = 1;
    EXPECT_EQ(read_jvm_options(), 0);
    const std::string java = root.path("java");
    EXPECT_EQ(options(), (std::vector<std::string>{"-Djava.class.path=" + java, "-Xmx64000000"}));

    JVMOptListClear();
    // Switched off so that the 1 expected after reading the file shows a real change.
    java_jit_compiler_on = 0;
    root.write("java/jvm_options", "# a comment\n\n-Xmx32m\n-Djava.compiler=NONE\n-Dtwice=1\n-Dtwice=1\n"
                                   "-Djava.class.path=/first\n-Djava.class.path=/opt/extra\n");
    root.write("java/a.jar", "");
    root.write("java/b.zip", "");
    root.write("java/sub/c.jar", "");
    EXPECT_EQ(read_jvm_options(), 1);
    // Reading a file sets the heap size to 0 and the compiler to 1, so the list below has the
    // file's -Xmx32m and no -Xmx64000000 beside it.
    EXPECT_EQ(java_max_heap_size, 0);
    EXPECT_EQ(java_jit_compiler_on, 1);
    // The last class path in the file wins and comes first, then the jar directly in java, then
    // the directory itself. The zip and the jar in the subdirectory are not listed, and the
    // repeated option appears once.
    EXPECT_EQ(options(), (std::vector<std::string>{"-Djava.class.path=/opt/extra:" + java + "/a.jar:" + java,
                                                   "-Xmx32m", "-Djava.compiler=NONE", "-Dtwice=1"}));
}

TEST_F(JavaStart, ClassPathTakesTheSettingsAround)
{
    setenv("VSE_CLASSPATH", "/vse/cp", 1);
    setenv("CLASSPATH", "/user/cp", 1);
    mkdir(root.path("java").c_str(), 0755);
    char buffer[4096];
    PrependJavaFilesToClassPath(buffer, sizeof buffer);
    EXPECT_EQ(std::string(buffer), "/vse/cp:" + root.path("java") + ":/user/cp");
    // A part that would not fit is left out.
    setenv("CLASSPATH", std::string(5000, 'c').c_str(), 1);
    PrependJavaFilesToClassPath(buffer, sizeof buffer);
    // 5000 characters exceed the 4096-byte buffer, so the part is dropped whole, together with its
    // colon, rather than cut.
    EXPECT_EQ(std::string(buffer), "/vse/cp:" + root.path("java"));
    unsetenv("VSE_CLASSPATH");
    unsetenv("CLASSPATH");
}

TEST_F(JavaStart, OptionsFileComesFromTheSettingOrTheRootNeverTheCurrentDirectory)
{
    setenv("JVM_OPTIONS_FILE", root.path("missing").c_str(), 1);
    // A file named by the setting must exist. Without the setting, a missing file is no error and
    // gives 0.
    EXPECT_EQ(read_jvm_options(), -7);
    unsetenv("JVM_OPTIONS_FILE");
    JVMOptListClear();
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    root.write("tmp/jvm_options", "-Dfrom.cwd=1\n");
    ASSERT_EQ(chdir(root.path("tmp").c_str()), 0);
    // 0 rather than 1 shows that the file in the current directory was not read. EXPECT lets a
    // failing test go on to the chdir that restores the directory for the whole process.
    EXPECT_EQ(read_jvm_options(), 0);
    ASSERT_EQ(chdir(cwd), 0);
}

TEST(JavaVersions, SplitAndCompare)
{
    struct Case {
        const char *text;
        int major, minor, micro;
    };
    // Text after the third number is ignored, missing numbers count as 0, and a major of 2017
    // becomes 17.
    const Case cases[] = {
        {"1.3.1", 1, 3, 1}, {"1.4.2_05", 1, 4, 2}, {"17.0.15", 17, 0, 15}, {"1.6.0-beta", 1, 6, 0},
        {"2017.1.2", 17, 1, 2}, {"9", 9, 0, 0}, {"", 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Left unset, so the function has to fill in all three, even for an empty text.
        int a, b, m;
        getJVMBuildVersions(c.text, &a, &b, &m);
        EXPECT_EQ(a, c.major) << c.text;
        EXPECT_EQ(b, c.minor) << c.text;
        EXPECT_EQ(m, c.micro) << c.text;
    }
    // The first version is the minimum: -1 means the second is older, 0 that it is equal or newer.
    // For 17.0.1 the major decides, although its minor 0 is below 3.
    EXPECT_EQ(compJVMVersions("1.3.1", "1.3.0"), -1);
    EXPECT_EQ(compJVMVersions("1.3.1", "1.2.9"), -1);
    EXPECT_EQ(compJVMVersions("1.3.1", "1.3.1"), 0);
    EXPECT_EQ(compJVMVersions("1.3.1", "17.0.1"), 0);
}

// A bridge answering version 2 fails the start with -2, once.
TEST_F(JavaStart, BridgeOfAnotherVersionFailsTheStart)
{
    std::string built = vse_test::bin_dir() + "/../shlib_test/libjvm2vvm_v2.so";
    std::ifstream in(built, std::ios::binary);
    ASSERT_TRUE(in) << built;
    mkdir(root.path("shlib").c_str(), 0755);
    std::string target = root.path("shlib/libjvm2vvm_v2.so");
    {
        std::ofstream out(target, std::ios::binary);
        out << in.rdbuf();
    }
    chmod(target.c_str(), 0755);
    // The name goes without the "lib" and ".so" of the file copied above.
    javaSetBridgeName("jvm2vvm_v2");
    // Forgets any earlier start, since the result of a start is kept. The reset at the end does
    // the same for the failure made here.
    javaResetForTests();
    const int32_t saved_debug = DEBUG_LEVEL;
    DEBUG_LEVEL |= JAVA_DEBUG_FLAG;
    testing::internal::CaptureStderr();
    EXPECT_EQ(checkForJvmIsRunning(), -2);
    EXPECT_EQ(checkForJvmIsRunning(), -2);
    std::string err = testing::internal::GetCapturedStderr();
    DEBUG_LEVEL = saved_debug;
    // The start was tried once.
    EXPECT_EQ(err.find("Trying to start JavaVM"), err.rfind("Trying to start JavaVM")) << err;
    EXPECT_NE(err.find("Expected 3 got 2"), std::string::npos) << err;
    EXPECT_EQ(javaStopVm(), 0);
    javaSetBridgeName(nullptr);
    javaResetForTests();
}

}  // namespace
