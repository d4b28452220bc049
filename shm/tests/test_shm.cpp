// Tests of the shared-memory area: parameter file, creation, attaching from a
// second process, allocation, catching up, listing, clearing, resetting,
// permissions, the lock and delegation.
//
// The test process moves into a private IPC namespace where the machine
// allows it; either way every test checks that the System V objects it made
// are gone afterwards.
#include "shm/shm.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sched.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

// Runs during static initialization, before a test can create an object or fork, so children share
// the same namespace. The call needs privileges; when it fails the tests go on in the machine's
// namespace.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

namespace {

constexpr uintptr_t kStart = SHM_DEFAULT_START;
constexpr long kStep = 0x1000000;   // 16 MB between segments


std::string param_text(const std::string &body, bool machine_section = true)
{
    return vse_test::shm_param_text(body, machine_section);
}

std::string area_body(int kb, int maxmem, uintptr_t start = kStart, long step = kStep)
{
    return vse_test::shm_area_body(kb, maxmem, start, step);
}

// Runs `body` in a child process; returns its exit status (or 128 + signal).
int in_child(const std::function<int()> &body)
{
    // Flushing first keeps buffered output from being written by both processes. _exit() skips
    // destructors, so the child does not remove the parent's installation, and googletest does not
    // report a second time. A failed EXPECT inside the body would be lost, so bodies report
    // through their return value.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    // A signal is kept apart from ordinary codes: a child ended by SIGALRM, number 14 on Linux,
    // gives 142.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A child inherits the parent's attachment; make it start unattached.
void detach_completely()
{
    while (shm_linked() > 0) unlink_shm();
}

// Filled by the log hook while a fixture test runs, and emptied in SetUp. A forked child appends
// to its own copy, so messages logged there are not seen by the parent.
std::vector<std::string> logged;
void log_capture(const char *text) { logged.emplace_back(text); }
bool logged_has(const std::string &part)
{
    for (const std::string &t : logged)
        if (t.find(part) != std::string::npos) return true;
    return false;
}

// Collects a listing in the std::string behind target. One call adds at most 511 characters,
// though the return value is the full length that vsnprintf() computed.
int string_print(void *target, const char *format, ...)
{
    char buf[512];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    *(std::string *)target += buf;
    return n;
}

class ShmArea : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // These initializers run when the fixture is constructed, before SetUp and the test body, so
    // they record the objects that existed beforehand. TearDown compares against them.
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");

    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        set_vse(root.root().c_str());   // the root is kept per process once computed
        logged.clear();
        log_set_log_hook(log_capture);
    }
    void TearDown() override
    {
        // The hook goes first, so the clean-up below adds nothing to the recorded messages.
        log_set_log_hook(nullptr);
        // A test may end detached while its area still exists, so a quiet attach is tried. If that
        // fails there is no area to remove and clean_shm() is not called.
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    void write_param(const std::string &body) { root.write("lib/shm_param", param_text(body)); }
    std::string param_path() { return root.path("lib/shm_param"); }
    // Creates the area from the parameter file, as the administration program does.
    void create(int kb, int maxmem)
    {
        // The file has to exist before the area is made, because the System V key is derived from
        // its path. A failed ASSERT leaves only this helper; the calling test goes on.
        write_param(area_body(kb, maxmem));
        long size = 0, step = 0;
        int max = 0;
        char *start = nullptr;
        ASSERT_EQ(shm_read_param(param_path().c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
    }
};

// --- parameter file ---------------------------------------------------------------

struct ParamCase {
    const char *what;
    std::string text;
    int rc;
    const char *stderr_part;   // expected in the standard error ("" none)
    long size;
    int max;
    uintptr_t start;
    long step;
};

TEST_F(ShmArea, ParameterFileSectionsValuesAndErrors)
{
    const std::string machine = std::string(get_version(3));
    std::string upper_machine = machine;
    // toupper() is undefined for negative values, hence the cast through unsigned char.
    for (char &c : upper_machine) c = (char)toupper((unsigned char)c);
    // SHM_BUFSIZE counts kilobytes, so 64 gives 65536 bytes. A step of 0xFF000000 is taken as a
    // signed 32-bit number: 0xFF000000 - 0x100000000 = -0x1000000. In the case of overriding
    // sections, the size 16 comes from the machine section, the maximum 3 from the system section,
    // and start and step from the default one.
    const ParamCase cases[] = {
        {"plain", param_text(area_body(64, 4)), 0, "", 65536, 4, kStart, kStep},
        {"negative 32-bit step grows downwards",
         param_text("SHM_BUFSIZE=8\nSHM_MAXMEM=2\nSHM_START=0x200000000000\nSHM_STEP=0xFF000000\n"), 0,
         "", 8192, 2, kStart, -0x1000000},
        {"later sections override",
         "default:;\n{\n" + area_body(8, 2) + "}\n" + machine + ":;\n{\nSHM_BUFSIZE=16\n}\n" +
             vse_test::shm_os_section() + ":;\n{\nSHM_MAXMEM=3\n}\n",
         0, "", 16384, 3, kStart, kStep},
        {"section names ignore case; '{' on the header line",
         "DEFAULT: {\n" + area_body(8, 1, kStart, 0) + "}\n" + machine + ":;\n{\n}\n" + vse_test::shm_os_section() +
             ":;\n{\n}\n",
         0, "", 8192, 1, kStart, 0},
        {"a step of 0 is allowed with one segment", param_text(area_body(8, 1, kStart, 0)), 0, "", 8192,
         1, kStart, 0},
        {"a step of 0 is refused with two", param_text(area_body(8, 2, kStart, 0)), -1,
         "ERROR: \"SHM_STEP=0x0\"", 0, 0, 0, 0},
        {"31 segments", param_text(area_body(8, 31)), -1, "size to big: may not exceed 30", 0, 0, 0, 0},
        {"zero size", param_text(area_body(0, 2)), -1, "ERROR: \"SHM_BUFSIZE=0\"", 0, 0, 0, 0},
        {"unknown key", param_text(area_body(8, 2) + "SHM_COLOUR=3\n"), -1,
         "ERROR \"SHM_COLOUR=3\" unknown", 0, 0, 0, 0},
        {"machine section missing", param_text(area_body(8, 2), false), -1, "", 0, 0, 0, 0},
        {"a value line holding '}' is ignored and ends the section",
         param_text(area_body(8, 2) + "SHM_BUFSIZE=0 }\n"), 0, "", 8192, 2, kStart, kStep},
        {"a line without '=' is reported and skipped", param_text(area_body(8, 2) + "junk\n"), 0,
         "error in (junk)", 8192, 2, kStart, kStep},
    };
    for (const ParamCase &c : cases) {
        root.write("lib/shm_param", c.text);
        long size = 0, step = 0;
        int max = 0;
        char *start = nullptr;
        testing::internal::CaptureStderr();
        int rc = shm_read_param(param_path().c_str(), &size, &max, &start, &step);
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(rc, c.rc) << c.what << "\n" << err;
        // An empty part is found at position 0 of any text, so cases with "" do not check that
        // standard error stayed empty.
        EXPECT_NE(err.find(c.stderr_part), std::string::npos) << c.what << ": " << err;
        if (rc == 0) {
            EXPECT_EQ(size, c.size) << c.what;
            EXPECT_EQ(max, c.max) << c.what;
            EXPECT_EQ((uintptr_t)start, c.start) << c.what;
            EXPECT_EQ(step, c.step) << c.what;
        } else {
            // Whatever the specific message, a failed read also names the section or entries it
            // was reading.
            EXPECT_NE(err.find("Error in reading '"), std::string::npos) << c.what << ": " << err;
        }
    }
    // The missing section is named upper-cased with its colon.
    root.write("lib/shm_param", param_text(area_body(8, 2), false));
    long size, step;
    int max;
    char *start;
    testing::internal::CaptureStderr();
    shm_read_param(param_path().c_str(), &size, &max, &start, &step);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("Error in reading '" + upper_machine +
                                                          ":' shm_param entries"),
              std::string::npos);
    // A missing file.
    testing::internal::CaptureStderr();
    EXPECT_EQ(shm_read_param(root.path("lib/nothing").c_str(), &size, &max, &start, &step), -1);
    // Error number 2 is ENOENT, no such file.
    EXPECT_NE(testing::internal::GetCapturedStderr().find("open " + root.path("lib/nothing") +
                                                          " error no = 2"),
              std::string::npos);
}

TEST(ShmPath, IsBelowTheInstallationRoot)
{
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    char buf[1024];
    std::string p = shm_path(buf);
    EXPECT_EQ(p, root.root() + "/lib/shm_param");
    EXPECT_EQ(get_shm_tiv(), 100);
}

// --- the main road: create, second process, allocate, catch up, list, clear ----------

TEST_F(ShmArea, SecondProcessAttachesAllocatesAndIsCaughtUp)
{
    create(64, 4);
    ShmSegmentTable *h = ShmGetNode();
    ASSERT_NE(h, nullptr);
    // The segment table sits at the very start of the first segment, at the configured address.
    // The bytes after SHM_HEADER_SPACE are what shm_brk() can hand out.
    EXPECT_EQ((uintptr_t)h, kStart);
    EXPECT_EQ(vshellptrs, h->slots);
    EXPECT_EQ(h->segsize, 65536);
    EXPECT_EQ(h->maxsegs, 4);
    EXPECT_EQ(h->step, kStep);
    EXPECT_EQ(h->start, (char *)h);
    EXPECT_EQ(h->seg[0].free, (char *)h + SHM_HEADER_SPACE);
    EXPECT_EQ(h->seg[0].free_bytes, 65536 - SHM_HEADER_SPACE);
    // The header is a multiple of 8, which keeps the first block behind it aligned.
    EXPECT_EQ(SHM_HEADER_SPACE % 8, 0u);
    EXPECT_EQ(shm_linked(), 1);

    // A request of 1 byte takes 8, zero-filled and aligned.
    char *a = (char *)shm_brk(1);
    char *b = (char *)shm_brk(1);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(b - a, 8);
    EXPECT_EQ((a - (char *)h) % 8, 0);
    EXPECT_EQ(a[0], 0);
    strcpy(a, "parent");
    // The slot stores a plain address. This works between processes because each attaches the
    // segments at the same addresses.
    shm_slot_set(SHM_SLOT_OPTIONS, a);

    // Each return code from 10 to 16 names the step that failed. The child first drops the
    // inherited attachment, so that link_shm() really has to find the area.
    int rc = in_child([&] {
        detach_completely();
        if (vshellptrs != nullptr || ShmGetNode() != nullptr) return 10;
        if (link_shm() != 0) return 11;
        if (strcmp((char *)shm_slot_get(SHM_SLOT_OPTIONS), "parent") != 0) return 12;
        // Fill the first segment exactly and force a second one.
        char *big = (char *)shm_brk(ShmGetNode()->seg[0].free_bytes);
        if (!big) return 13;
        char *c = shm_strsave("from the child");
        // Segment 0 has no byte left, so the string has to create segment 1, which must lie one
        // step above the start.
        if (!c || ShmGetNode()->seg[1].attach == nullptr) return 14;
        if ((uintptr_t)ShmGetNode()->seg[1].attach != kStart + kStep) return 15;
        shm_slot_set(SHM_SLOT_COMPNRS, c);
        return unlink_shm() == 0 ? 0 : 16;
    });
    ASSERT_EQ(rc, 0);

    // The parent has not attached the new segment yet; catching up does it.
    char *c = (char *)h->slots[SHM_SLOT_COMPNRS];
    // Only the value of the pointer is tested here. It points into segment 1, which this process
    // has not attached, so reading the text before update_shm_link() would fault.
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(update_shm_link(), 0);
    EXPECT_STREQ(c, "from the child");
    EXPECT_EQ(update_shm_link(), 0);   // nothing new

    std::string listing;
    EXPECT_EQ(print_m_seg(string_print, &listing), 0);
    EXPECT_NE(listing.find("SEMID " + std::to_string(h->semid) + "\n"), std::string::npos);
    EXPECT_NE(listing.find("Vshell common ptrs :\n"), std::string::npos);
    char want[128];
    snprintf(want, sizeof want, "Options\t\t0x%lx\n", (unsigned long)(uintptr_t)a);
    EXPECT_NE(listing.find(want), std::string::npos) << listing;
    EXPECT_NE(listing.find("Reserved\t\t0x0\n"), std::string::npos) << listing;
    // Guards against a doubled prefix, which appears when a format writes 0x in front of a value
    // that already carries one.
    EXPECT_EQ(listing.find("0x0x"), std::string::npos) << listing;
    EXPECT_NE(listing.find("      DESCRIPTION OF SEGMENT TABLE       \n"), std::string::npos);
    snprintf(want, sizeof want, "NODE 0x%lx SEG [1] ATCH_ADDR 0x%lx FREE_ADDR 0x%lx \n",
             (unsigned long)kStart, (unsigned long)(kStart + kStep),
             (unsigned long)(uintptr_t)h->seg[1].free);
    EXPECT_NE(listing.find(want), std::string::npos) << listing;
    // The child has detached and ended, so this process holds the only attachment to segment 1.
    snprintf(want, sizeof want, "SHMID %d NO ATTCH 1\n", h->seg[1].segid);
    EXPECT_NE(listing.find(want), std::string::npos) << listing;
    EXPECT_EQ(listing.find("SEG [2]"), std::string::npos);

    testing::internal::CaptureStderr();
    EXPECT_EQ(clean_shm(), 0);
    std::string err = testing::internal::GetCapturedStderr();
    // The count is taken without the caller's own attachment; with nobody else attached it is 0
    // and removal can go ahead.
    EXPECT_NE(err.find("# of attaches = 0\n"), std::string::npos) << err;
    EXPECT_EQ(shm_linked(), 0);
    EXPECT_EQ(vshellptrs, nullptr);
    EXPECT_EQ(link_shm(), 1);   // gone
}

TEST_F(ShmArea, CreatingTwiceNotesTheExistingArea)
{
    create(16, 2);
    int rc = in_child([&] {
        detach_completely();
        testing::internal::CaptureStderr();
        // Finding an existing area also returns 1, as creating one does, and leaves the caller
        // attached once. The note on standard error is what tells the two apart.
        int r = alloc_m_seg(16384, 2, (char *)kStart, kStep);
        std::string err = testing::internal::GetCapturedStderr();
        if (r != 1 || err.find("Note: Shared memory already created.\n") == std::string::npos) return 1;
        return shm_linked() == 1 && vshellptrs == ShmGetNode()->slots ? 0 : 2;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(ShmArea, LinkCountsAndDetaching)
{
    create(16, 2);
    // A second link in the same process raises the count to 2, so it takes two calls of
    // unlink_shm() to detach. The first returns 1 because a link remains, the second returns 0,
    // and a further call returns 1 and logs that nothing is attached.
    EXPECT_EQ(link_shm(), 0);
    EXPECT_EQ(shm_linked(), 2);
    EXPECT_EQ(unlink_shm(), 1);   // still attached
    EXPECT_NE(ShmGetNode(), nullptr);
    EXPECT_EQ(unlink_shm(), 0);
    EXPECT_EQ(ShmGetNode(), nullptr);
    EXPECT_EQ(vshellptrs, nullptr);
    EXPECT_EQ(unlink_shm(), 1);
    EXPECT_TRUE(logged_has("unlink_shm: Shared memory not attached"));
    EXPECT_EQ(update_shm_link(), 1);
    // The area outlives its creator's attachment.
    EXPECT_EQ(link_shm_nolog(), 0);
    EXPECT_EQ(shm_linked(), 1);
}

TEST_F(ShmArea, RequestsUpToTheSegmentSize)
{
    create(8, 3);
    ASSERT_NE(shm_brk(16), nullptr);
    // Exactly the segment size fits only a fresh segment.
    char *whole = (char *)shm_brk(8192 - 7);
    ASSERT_NE(whole, nullptr);
    // 8192 - 7 = 8185 is rounded up to 8192. The first segment has lost its header space, so the
    // block takes all of segment 1, which has no header and ends with 0 bytes free.
    EXPECT_EQ((uintptr_t)whole, kStart + kStep);
    EXPECT_EQ(ShmGetNode()->seg[1].free_bytes, 0u);
    errno = 0;
    // 8193 is rounded up to 8200, more than a segment can ever hold, so the request is refused at
    // once with EDOM. errno is cleared before the call so that an older value cannot satisfy the
    // check.
    EXPECT_EQ(shm_brk(8193), nullptr);
    EXPECT_EQ(errno, EDOM);
    EXPECT_TRUE(logged_has("Requested size > buffersize: 8200 > 8192"));
    // A small block still fits in the first segment (first fit).
    char *small = (char *)shm_brk(8);
    EXPECT_LT(small, (char *)kStart + 8192);
}

// A handler returning 1 makes shm_brk() give up and return null instead of ending the process.
static int refuse_more(void) { return 1; }

TEST_F(ShmArea, ExhaustionGoesToTheHandlerOrEndsTheProcess)
{
    create(8, 2);
    // The two requests leave 192 bytes in one segment and fewer than 1192 in the other. With both
    // permitted segments in use, 4000 bytes then fit nowhere.
    ASSERT_NE(shm_brk(8000), nullptr);   // second segment
    ASSERT_NE(shm_brk(7000), nullptr);   // the rest of the first
    SetShmBrkErrHandler(refuse_more);
    EXPECT_EQ(shm_brk(4000), nullptr);
    EXPECT_TRUE(logged_has("All memory blocks are used"));
    EXPECT_EQ(shm_errno, 1);
    SetShmBrkErrHandler(nullptr);
    // Without a handler the process exits with status 1, so this runs in a child to keep the test
    // program alive.
    int status = in_child([] {
        shm_brk(4000);
        return 0;   // not reached
    });
    EXPECT_EQ(status, 1);
}

TEST_F(ShmArea, ClearingIsRefusedWhileAnotherProcessIsAttached)
{
    create(8, 3);
    ASSERT_NE(shm_brk(8000), nullptr);
    ASSERT_NE(shm_brk(8000), nullptr);   // two segments
    // The pipes fix the order: the child reports on ready that it is attached, then stays attached
    // until a byte arrives on go.
    int go[2], ready[2];
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(ready), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        detach_completely();
        link_shm();
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(clean_shm(), -1);
    std::string err = testing::internal::GetCapturedStderr();
    // The one attachment counted is the child's; the caller's own is not included.
    EXPECT_NE(err.find("# of attaches = 1\n"), std::string::npos) << err;
    EXPECT_NE(err.find("Cannot remove ..# of attaches not eq 0\n"), std::string::npos) << err;
    // Nothing was removed: both segments and the semaphore are still usable.
    ShmSegmentTable *h = ShmGetNode();
    ASSERT_NE(h, nullptr);
    struct shmid_ds info;
    EXPECT_EQ(shmctl(h->seg[1].segid, IPC_STAT, &info), 0);
    EXPECT_EQ(lock_shm(), 1);
    EXPECT_EQ(unlock_shm(), 1);
    (void)!write(go[1], "g", 1);
    // Waiting here matters, because the child's attachment ends with its process. Clearing again
    // before that could still be refused.
    waitpid(pid, nullptr, 0);
    for (int fd : {go[0], go[1], ready[0], ready[1]}) close(fd);
    testing::internal::CaptureStderr();
    EXPECT_EQ(clean_shm(), 0);
    testing::internal::GetCapturedStderr();
}

TEST_F(ShmArea, ResetEmptiesTheFirstSegmentAndDropsTheOthers)
{
    create(8, 3);
    char *first = (char *)shm_brk(100);
    // Fills the block with something other than zero, so the check of first[0] after the reset
    // shows that the memory was wiped.
    memset(first, 'x', 100);
    ASSERT_NE(shm_brk(8000), nullptr);   // second segment
    // The id is saved now because reset_shm() detaches this process, and the table it stands in
    // can no longer be read afterwards.
    int second_id = ShmGetNode()->seg[1].segid;
    shm_slot_set(SHM_SLOT_OBJECTS, first);
    testing::internal::CaptureStderr();
    EXPECT_EQ(reset_shm(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shm_linked(), 0);   // reset detaches
    struct shmid_ds info;
    EXPECT_NE(shmctl(second_id, IPC_STAT, &info), 0);
    ASSERT_EQ(link_shm(), 0);
    ShmSegmentTable *h = ShmGetNode();
    EXPECT_EQ(h->seg[1].attach, nullptr);
    EXPECT_EQ(h->seg[0].free, (char *)h + SHM_HEADER_SPACE);
    EXPECT_EQ(h->seg[0].free_bytes, 8192 - SHM_HEADER_SPACE);
    for (void *slot : h->slots) EXPECT_EQ(slot, nullptr);
    EXPECT_EQ(first[0], 0);
    // Allocation starts over behind the header, so the first request gets the same address as
    // before the reset.
    EXPECT_EQ(shm_brk(8), first);
}

TEST_F(ShmArea, ClearingRemovesTheAuditSemaphoreAndIgnoresAClaimedSlot)
{
    // Made before the area's own set, so in a fresh namespace it gets id 0.
    int audit_sem = semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
    ASSERT_GE(audit_sem, 0);
    create(8, 2);
    int32_t *block = (int32_t *)shm_brk(16);
    // clean_shm() finds the audit semaphore through this slot: the fourth integer of the block
    // holds its id.
    block[3] = audit_sem;
    shm_slot_set(SHM_SLOT_AUDIT, block);
    // Read before the clean-up, since the table is no longer attached afterwards.
    int area_sem = ShmGetNode()->semid;
    testing::internal::CaptureStderr();
    EXPECT_EQ(clean_shm(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(semctl(audit_sem, 0, GETVAL), -1) << "audit semaphore left";
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(semctl(area_sem, 0, GETVAL), -1);

    // A slot being claimed reads as unset and is not followed.
    create(8, 2);
    shm_slot_set(SHM_SLOT_AUDIT, SHM_SLOT_CLAIMING);
    EXPECT_EQ(shm_slot_get(SHM_SLOT_AUDIT), nullptr);
    testing::internal::CaptureStderr();
    EXPECT_EQ(clean_shm(), 0);
    testing::internal::GetCapturedStderr();
}

TEST_F(ShmArea, ALockWhoseHolderDiedIsGivenBack)
{
    create(8, 2);
    int rc = in_child([] { return lock_shm() == 1 ? 0 : 1; });   // dies holding it
    ASSERT_EQ(rc, 0);
    int status = in_child([] {
        // If the lock were still held, lock_shm() would wait forever. The alarm ends the child by
        // signal instead, and the status is then not 0.
        alarm(5);
        return lock_shm() == 1 && unlock_shm() == 1 ? 0 : 1;
    });
    EXPECT_EQ(status, 0) << "lock still held by a dead process";
}

TEST_F(ShmArea, SegmentsAreNotOpenToOthers)
{
    create(8, 2);
    ShmSegmentTable *h = ShmGetNode();
    struct shmid_ds info;
    ASSERT_EQ(shmctl(h->seg[0].segid, IPC_STAT, &info), 0);
    // The mask leaves out the status bits that the system keeps in the same field.
    EXPECT_EQ(info.shm_perm.mode & 0777, 0660u);
    struct semid_ds sinfo;
    // Linux leaves the definition of this union to the caller of semctl().
    union semun { int val; struct semid_ds *buf; } arg{.buf = &sinfo};
    ASSERT_EQ(semctl(h->semid, 0, IPC_STAT, arg), 0);
    EXPECT_EQ(sinfo.sem_perm.mode & 0777, 0660u);

    // An unprivileged user (not in the group) cannot attach.
    struct passwd *nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // Opens the path to the parameter file for everyone, so that a refusal below comes from the
    // permissions of the segment and not from a file that cannot be reached.
    chmod(root.root().c_str(), 0755);
    chmod(root.path("lib").c_str(), 0755);
    chmod(param_path().c_str(), 0644);
    int rc = in_child([&] {
        detach_completely();
        // The group is changed first; once the user id has been given up, the process may no
        // longer change its group.
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 20;
        if (ftok(param_path().c_str(), 1) == -1) return 21;   // the key is there to find
        if (link_shm_nolog() != 1) return 1;
        return errno == EACCES ? 0 : 22;
    });
    EXPECT_EQ(rc, 0);
}

TEST_F(ShmArea, SettingChoosesTheModeButNeverOthersWrite)
{
    setenv("SHM_MODE", "0666", 1);
    create(8, 2);
    // Removed right after the creation, so later tests get the default mode again.
    unsetenv("SHM_MODE");
    struct shmid_ds info;
    ASSERT_EQ(shmctl(ShmGetNode()->seg[0].segid, IPC_STAT, &info), 0);
    // The write bit for others is taken out of the requested mode: 0666 without 0002 is 0664.
    EXPECT_EQ(info.shm_perm.mode & 0777, 0664u);
}

TEST_F(ShmArea, AStrangersSegmentUnderTheKeyIsNotTaken)
{
    write_param(area_body(8, 2));
    struct passwd *nobody = getpwnam("nobody");
    if (!nobody) GTEST_SKIP() << "no user nobody";
    // The same path and project number that the area itself uses, so the segment made below
    // occupies its key.
    key_t key = ftok(param_path().c_str(), 1);
    ASSERT_NE(key, -1);
    // Another user made a segment under the area's key first, open to all.
    int rc = in_child([&] {
        if (setgid(nobody->pw_gid) != 0 || setuid(nobody->pw_uid) != 0) return 20;
        return shmget(key, 8192, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 1;
    });
    ASSERT_EQ(rc, 0);
    // Size 0 and no flags look up the existing segment without creating one.
    int squat = shmget(key, 0, 0);
    ASSERT_GE(squat, 0);
    EXPECT_EQ(link_shm_nolog(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(alloc_m_seg(8192, 2, (char *)kStart, kStep), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shm_errno, 1);
    EXPECT_TRUE(logged_has("not used: owner"));
    EXPECT_EQ(shm_linked(), 0);
    // Removed by hand: the area code refuses to attach to this segment, so the clean-up in
    // TearDown would leave it behind.
    shmctl(squat, IPC_RMID, nullptr);
}

TEST_F(ShmArea, AnAreaOfAnotherLayoutIsRefused)
{
    write_param(area_body(8, 2));
    key_t key = ftok(param_path().c_str(), 1);
    // Made by the same user, so the ownership check passes and the layout check is what refuses
    // it.
    int id = shmget(key, 8192, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(id, 0);
    // The address does not matter here, as only the first eight bytes, which hold the layout mark,
    // are written.
    void *p = shmat(id, nullptr, 0);
    ((uint64_t *)p)[0] = SHM_LAYOUT ^ 0x10000;   // same idea, other version
    shmdt(p);
    EXPECT_EQ(link_shm(), 1);
    EXPECT_TRUE(logged_has("another layout"));
    EXPECT_TRUE(logged_has("link_shm: Cannot link to shared memory"));
    shmctl(id, IPC_RMID, nullptr);
}

TEST_F(ShmArea, AnAddressInUseIsReportedWithTheOneTheSystemWouldChoose)
{
    write_param(area_body(8, 2));
    // Occupies the start address, so attaching there must fail. MAP_FIXED_NOREPLACE fails if
    // something is already mapped there, where MAP_FIXED would silently replace it.
    void *m = mmap((void *)kStart, 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE,
                   -1, 0);
    ASSERT_EQ(m, (void *)kStart);
    EXPECT_EQ(alloc_m_seg(8192, 2, (char *)kStart, kStep), 0);
    // Later tests in this process need the address, so it is given back before the checks.
    munmap(m, 8192);
    char want[64];
    snprintf(want, sizeof want, "shmat: address 0x%lx is wrong", (unsigned long)kStart);
    EXPECT_TRUE(logged_has(want));
    EXPECT_TRUE(logged_has("Check or regenerate shm_param file"));
    EXPECT_FALSE(logged_has("0x0x"));
}

TEST_F(ShmArea, AProcessThatCannotAttachANewSegmentFailsToCatchUp)
{
    create(8, 3);
    // The child reports on ready, waits on go and sends its result on res. It has to attach while
    // segment 1 does not yet exist, and the parent may create it only after the child has blocked
    // the address.
    int ready[2], go[2], res[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(res), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        detach_completely();
        link_shm();
        // Something of this process occupies the address of segment 1.
        mmap((void *)(kStart + kStep), 8192, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        // The result travels as one character, so '1' means that catching up failed.
        c = (char)('0' + update_shm_link());
        (void)!write(res[1], &c, 1);
        unlink_shm();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    ASSERT_NE(shm_brk(8000), nullptr);
    ASSERT_NE(shm_brk(8000), nullptr);   // new segment 1
    (void)!write(go[1], "g", 1);
    ASSERT_EQ(read(res[0], &c, 1), 1);
    EXPECT_EQ(c, '1');
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], res[0], res[1]}) close(fd);
}

// --- delegation -----------------------------------------------------------------------

namespace host {
int calls_brk, calls_link, calls_lock;
ShmSegmentTable node;
void *brk(size_t n) { ++calls_brk; return n ? &node : &node; }
int alloc(long, int, char *, long) { return 1; }
int print(ShmPrintFunc, void *) { return 7; }
int clean(void) { return 5; }
int unlink(void) { return 0; }
int linked(void) { return 3; }
int link(void) { ++calls_link; return 0; }
int lock(void) { ++calls_lock; return 1; }
int unlock(void) { return 1; }
int reset(void) { return 6; }
void set_handler(ShmBrkErrHandler) {}
ShmSegmentTable *get_node(void) { return &node; }
}  // namespace host

TEST(ShmDelegation, EveryOperationGoesToTheHost)
{
    // AlSetCombo() redirects the operations for the whole process, so it is called in a child and
    // the other tests keep the real ones.
    int rc = in_child([] {
        ShmGetNodeFunc last = AlSetCombo(host::brk, host::alloc, host::print, host::clean, host::unlink,
                                         host::linked, host::link, host::lock, host::unlock,
                                         host::reset, host::set_handler, host::get_node);
        if (last != host::get_node) return 1;
        // Installing the host functions also points vshellptrs at the slots of the host's table.
        if (vshellptrs != host::node.slots) return 2;
        if (shm_linked() != 3 || link_shm() != 0 || host::calls_link != 1) return 3;
        if (shm_brk(24) != &host::node || host::calls_brk != 1) return 4;
        // The host supplies no function of its own for catching up; the request reaches it as a
        // second call of brk, which the counter shows.
        if (update_shm_link() != 0 || host::calls_brk != 2) return 5;
        if (lock_shm() != 1 || host::calls_lock != 1) return 6;
        if (print_m_seg(nullptr, nullptr) != 7 || clean_shm() != 5 || reset_shm() != 6) return 7;
        if (ShmGetNode() != &host::node) return 8;
        return 0;
    });
    EXPECT_EQ(rc, 0);
}

}  // namespace
