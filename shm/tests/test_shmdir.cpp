// Tests of the object directory in the shared-memory area: registering by
// path and by package and name, the duplicate rules, character sets, the
// tools package, hiding, listing, and readers in another process.
#include "shm/shm.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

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

// Exercises the object directory kept in a shared-memory area, from sizing its hash tables to
// lookups racing with a writer in another process. The fixture builds a fresh area for each test
// and makes this process the loader; a test then sizes the tables, adds entries and looks them up
// by path or by package and name. Teardown removes the area and compares the system's segment and
// semaphore ids with those seen at the start. The IPC namespace is split off here, during static
// initialization, so that it is in place before any fixture takes its ids.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

namespace {


// Runs the body in a forked child and returns its exit status, or 128 plus the signal number if it
// was killed, so signal 9 gives 137. Output is flushed before the fork, or the child would inherit
// a copy of the buffered text. Leaving through _exit keeps the child from running the test
// program's exit handlers. Only the low eight bits of the body's result survive.
int in_child(const std::function<int()> &body)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Made-up addresses: the tests only compare these pointers and never follow them.
void *const kObj = (void *)0x1111, *const kObj2 = (void *)0x2222, *const kZss = (void *)0x3333;

// An area with an empty directory made by "the loader" (this process).
class ShmDirectory : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // Member initializers run before SetUp, so both sets are taken before the area exists and can
    // serve as the baseline in TearDown.
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");

    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        set_vse(root.root().c_str());
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        // Passing an allocator and a slot is what makes this process the loader; the reader test
        // below passes two nulls to give that role up.
        ASSERT_NE(shmInitGlobals(shm_brk, &vshellptrs[SHM_SLOT_OBJECTS]), nullptr);
    }
    void TearDown() override
    {
        shmClearShmContents(nullptr);
        // A test may end detached, so the area is attached again before it is cleaned. If
        // attaching fails there is nothing to clean, and the id checks below still run.
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    // Reads the slot afresh at each call rather than keeping a pointer, since a reset empties it.
    ShmObjectDirectory *dir() { return (ShmObjectDirectory *)vshellptrs[SHM_SLOT_OBJECTS]; }
};

TEST_F(ShmDirectory, TableSizesArePrimesFromTheListSize)
{
    EXPECT_EQ(dir()->size, 0u);
    EXPECT_EQ(shmGetObjectByFN("/x"), nullptr);   // empty: nothing touched
    // The return value is the multiplier, not the size. The expected numbers fit a third of the
    // list size, then half the bucket count: 30 gives 10 and so 11, and 11 gives 5 and so 7. In
    // the same way 30000 gives 10007 and 5009 in the hash test.
    EXPECT_EQ(shmdictLoadNodeArrays(30), 7);      // size: prime above 10 = 11; multiplier above 5
    EXPECT_EQ(dir()->size, 11u);
    EXPECT_EQ(dir()->multiplier, 7u);
    EXPECT_EQ(shmdictLoadNodeArrays(3000), 7);    // sized once
    EXPECT_EQ(dir()->size, 11u);
    // Clearing the directory drops the size to 0, which is what lets the next call size it again.
    shmSetToZero();
    EXPECT_EQ(dir()->size, 0u);
    EXPECT_EQ(shmdictLoadNodeArrays(0), 2);       // no list: 2 buckets, multiplier 2... prime above 1
    EXPECT_EQ(dir()->size, 2u);
}

TEST_F(ShmDirectory, FoundByPathAndByPackageAndName)
{
    shmdictLoadNodeArrays(3000);
    EXPECT_EQ(shmAddObjectToShm("ab", "omenu", "/vse/obj/omenu", SHM_TYPE_OBJECT, kObj), 0);
    EXPECT_EQ(shmAddObjectToShm("ab", "dab.pd", "/vse/dd/dab.pd", SHM_TYPE_DOMAINS, kObj2), 0);
    EXPECT_EQ(shmGetObjectByFN("/vse/obj/omenu"), kObj);
    EXPECT_EQ(shmGetObjectByFN("/vse/dd/dab.pd"), kObj2);
    EXPECT_EQ(shmObjectIsLoaded("ab", "omenu"), kObj);
    EXPECT_EQ(shmObjectIsLoaded("cd", "omenu"), nullptr);
    EXPECT_EQ(shmObjectIsLoaded("ab", "oother"), nullptr);
    EXPECT_EQ(shmGetObjectByFN("/vse/obj/other"), nullptr);

    // Same path, same package: nothing added. Other package: a second pair.
    EXPECT_EQ(shmAddObjectToShm("ab", "omenu", "/vse/obj/omenu", SHM_TYPE_OBJECT, kObj2), 2);
    // The result tells what happened: 0 for a new path, 1 for a known path under a further
    // package, 2 when the pair was already there and its old pointer stays, and -1 for refused
    // arguments.
    EXPECT_EQ(shmAddObjectToShm("cd", "omenu", "/vse/obj/omenu", SHM_TYPE_OBJECT, kObj2), 1);
    EXPECT_EQ(shmObjectIsLoaded("ab", "omenu"), kObj);
    EXPECT_EQ(shmObjectIsLoaded("cd", "omenu"), kObj2);
    EXPECT_EQ(shmGetObjectByFN("/vse/obj/omenu"), kObj2);   // newest at the head

    // The loader's package combination is what shmGetObject looks under.
    char pac[9];
    EXPECT_EQ(shmNewPackage("package=cd", pac, sizeof pac), 3);
    EXPECT_STREQ(shmGetPacComb(), "cd");
    EXPECT_EQ(shmGetObject("omenu"), kObj2);
    EXPECT_EQ(shmNewPackage("package=abcdefghij", pac, sizeof pac), -1);  // too long: kept
    // The buffer of nine bytes holds eight characters and the terminator, so a name of nine
    // letters is already too long. A refused name leaves the earlier combination in force, as the
    // next check shows.
    EXPECT_EQ(shmNewPackage("package=abcdefghi", pac, sizeof pac), -1);   // as long as the buffer
    EXPECT_STREQ(shmGetPacComb(), "cd");
    EXPECT_EQ(shmNewPackage("package=ab", pac, sizeof pac), 3);
    EXPECT_EQ(shmGetObject("omenu"), kObj);
}

TEST_F(ShmDirectory, RefusedArguments)
{
    shmdictLoadNodeArrays(300);
    EXPECT_EQ(shmAddObjectToShm("ab", "o", "/p", -1, kObj), -1);
    // A null package is refused for this type, though the character-set test below registers
    // entries without one.
    EXPECT_EQ(shmAddObjectToShm(nullptr, "o", "/p", SHM_TYPE_OBJECT, kObj), -1);
    EXPECT_EQ(shmAddObjectToShm("ab", nullptr, "/p", SHM_TYPE_OBJECT, kObj), -1);
    EXPECT_EQ(shmAddObjectToShm("ab", "o", nullptr, SHM_TYPE_OBJECT, kObj), -1);
    EXPECT_EQ(shmGetObjectByFN(nullptr), nullptr);
}

TEST_F(ShmDirectory, CharacterSetsAreByPathOnly)
{
    shmdictLoadNodeArrays(300);
    // The entry is stored under the full path while the lookup gets only the part below the root,
    // so the lookup has to put the root set in SetUp in front of it.
    std::string path = root.root() + "/lib/zss_c6.2";
    EXPECT_EQ(shmAddObjectToShm(nullptr, "lib/zss_c6.2", path.c_str(), SHM_TYPE_ZSS, kZss), 0);
    EXPECT_EQ(shmAddObjectToShm(nullptr, "lib/zss_c6.2", path.c_str(), SHM_TYPE_ZSS, kObj), 2);
    EXPECT_EQ(shmGetZssObject("lib/zss_c6.2"), kZss);
    EXPECT_EQ(shmGetZssObject("lib/zss_c6.1"), nullptr);
    EXPECT_EQ(shmObjectIsLoaded("", "lib/zss_c6.2"), nullptr);
    ShmObjectDirectory *d = dir();
    // Every name bucket stays empty, so the hit above can only have come from the path table.
    for (uint32_t b = 0; b < d->size; ++b) EXPECT_EQ(d->name_table[b], nullptr);
}

// Both objects are registered under "ab" only, yet an unrelated and an empty package find them
// too. An ordinary name such as "omenu" above is found only under a package it was added for.
TEST_F(ShmDirectory, ToolsPackageNamesMatchUnderEveryPackage)
{
    shmdictLoadNodeArrays(300);
    ASSERT_EQ(shmAddObjectToShm("ab", "xqtool", "/vse/xq/xqtool", SHM_TYPE_OBJECT, kObj), 0);
    ASSERT_EQ(shmAddObjectToShm("ab", "oxqmenu", "/vse/xq/oxqmenu", SHM_TYPE_OBJECT, kObj2), 0);
    for (const char *pac : {"ab", "zz", ""}) {
        EXPECT_EQ(shmObjectIsLoaded(pac, "xqtool"), kObj) << pac;
        EXPECT_EQ(shmObjectIsLoaded(pac, "oxqmenu"), kObj2) << pac;
    }
}

// Hashing folds case but comparing does not. The two spellings therefore count as different paths,
// each added with result 0, and share one bucket as a chain of two. The third spelling leads to
// that same bucket and matches neither node.
TEST_F(ShmDirectory, PathCaseChoosesTheBucketButNotTheMatch)
{
    shmdictLoadNodeArrays(3000);
    ASSERT_EQ(shmAddObjectToShm("ab", "oa", "/VSE/Obj/oa", SHM_TYPE_OBJECT, kObj), 0);
    ASSERT_EQ(shmAddObjectToShm("ab", "oa", "/vse/obj/oa", SHM_TYPE_OBJECT, kObj2), 0);
    EXPECT_EQ(shmGetObjectByFN("/VSE/Obj/oa"), kObj);
    EXPECT_EQ(shmGetObjectByFN("/vse/obj/oa"), kObj2);
    EXPECT_EQ(shmGetObjectByFN("/Vse/obj/oa"), nullptr);
    ShmObjectDirectory *d = dir();
    int buckets_used = 0;
    for (uint32_t b = 0; b < d->size; ++b) {
        int n = 0;
        for (ShmObjectNode *p = d->path_table[b]; p; p = p->next) ++n;
        if (n) {
            ++buckets_used;
            EXPECT_EQ(n, 2);
        }
    }
    EXPECT_EQ(buckets_used, 1);
}

TEST_F(ShmDirectory, HashMatchesTheDefinition)
{
    // h = (h + i * c * multiplier) mod size over the lower-cased path, i from 1.
    shmdictLoadNodeArrays(30000);   // size 10007, multiplier 5009
    ShmObjectDirectory *d = dir();
    ASSERT_EQ(d->size, 10007u);
    ASSERT_EQ(d->multiplier, 5009u);
    const char *path = "/Vse/OBJ/\xe9t\xe9";   // bytes above 127 count as negative
    uint32_t h = 0, i = 1;
    for (const char *s = path; *s; ++s, ++i) {
        int c = (signed char)tolower((unsigned char)*s);
        // Bytes from 0x80 up skip the result of tolower, so the locale cannot change them; 0xe9
        // counts as -23.
        if ((unsigned char)*s >= 0x80) c = (signed char)*s;
        // The arithmetic is unsigned 32-bit, and a negative character wraps before the remainder
        // is taken, so a wider type would choose other buckets. For '/' (47) the first step is 47
        // * 5009 = 235423, remainder 5262. Then 'v' (118) adds 2 * 118 * 5009, giving 1187386 and
        // remainder 6560.
        h = (h + i * (uint32_t)c * d->multiplier) % d->size;
    }
    ASSERT_EQ(shmAddObjectToShm("ab", "ot", path, SHM_TYPE_OBJECT, kObj), 0);
    EXPECT_NE(d->path_table[h], nullptr);
    EXPECT_STREQ(d->path_table[h]->path, path);
}

TEST_F(ShmDirectory, HiddenObjectsAreNotFound)
{
    shmdictLoadNodeArrays(300);
    ASSERT_EQ(shmAddObjectToShm("ab", "oa", "/vse/obj/oa", SHM_TYPE_OBJECT, kObj), 0);
    ASSERT_EQ(shmAddObjectToShm("ab", "ob", "/vse/obj/ob", SHM_TYPE_OBJECT, kObj2), 0);
    EXPECT_EQ(shmHideObjectInShm("ab", "oa", "/vse/obj/oa"), 0);
    EXPECT_EQ(shmGetObjectByFN("/vse/obj/oa"), nullptr);
    EXPECT_EQ(shmObjectIsLoaded("ab", "oa"), nullptr);
    EXPECT_EQ(shmObjectIsLoaded("ab", "ob"), kObj2);
    // Hiding looks for a visible entry, so a second attempt on the same one fails.
    EXPECT_EQ(shmHideObjectInShm("ab", "oa", "/vse/obj/oa"), -1);
}

TEST_F(ShmDirectory, LoopVisitsEveryPathNode)
{
    shmdictLoadNodeArrays(300);
    shmAddObjectToShm("ab", "oa", "/vse/obj/oa", SHM_TYPE_OBJECT, kObj);
    shmAddObjectToShm("ab", "dabcd", "/vse/dd/dabcd", SHM_TYPE_TABLE, kObj2);
    shmAddObjectToShm(nullptr, "lib/zss", "/vse/lib/zss", SHM_TYPE_ZSS, kZss);
    // A set makes the comparison independent of the order in which the buckets are walked.
    std::set<std::string> seen;
    // The lambda captures nothing, so it can be passed as a plain function pointer; the set
    // travels through the user argument instead.
    auto visit = [](void *user, const char *path, const char *name, const char *pac, void *, int type) {
        ((std::set<std::string> *)user)->insert(std::string(path) + "|" + name + "|" + pac + "|" +
                                                std::to_string(type));
    };
    EXPECT_EQ(SshmLoop(visit, &seen), dir());
    // The entry added with a null package reaches the visitor as an empty string, hence the two
    // bars in a row.
    EXPECT_EQ(seen, (std::set<std::string>{"/vse/obj/oa|oa|ab|4", "/vse/dd/dabcd|dabcd|ab|3",
                                           "/vse/lib/zss|lib/zss||6"}));
}

TEST(ShmObjectType, FromTheListLine)
{
    struct Case { const char *line; int type; };
    // A name starting with d is type 2 only if ".pd" ends it, with a trailing newline allowed;
    // "dab.pdx" falls back to 3. The fragment "pac" is too short to count as a package line.
    const Case cases[] = {
        {nullptr, -1},       {"package=ab", 1}, {"dab.pd", 2},  {"dab.pd\n", 2},
        {"dab.pdx", 3},      {"dabcdefg", 3},   {"omenu", 4},   {"rreport", 5},
        {"xyz", 0},          {"", 0},           {"pac", 0},
    };
    for (const Case &c : cases) EXPECT_EQ(shmDetermineObjectType(c.line), c.type) << (c.line ? c.line : "null");
}

TEST(ShmDirectoryKind, StaticOnlyWhenSaidExactly)
{
    // Computed once per process: each value in a process of its own.
    struct Case { const char *value; int kind; };
    for (const Case &c : {Case{"static", 2}, Case{"Static", 1}, Case{"", 1}, Case{nullptr, 1}}) {
        // Setting the variable inside the child also leaves this process's environment alone. The
        // second call checks that the remembered answer is the same.
        int rc = in_child([&] {
            if (c.value) setenv("SHMTYPE", c.value, 1);
            else unsetenv("SHMTYPE");
            return shmGetShmType() == c.kind && shmGetShmType() == c.kind ? 0 : 1;
        });
        EXPECT_EQ(rc, 0) << (c.value ? c.value : "unset");
    }
}

TEST_F(ShmDirectory, AReaderInAnotherProcessFindsWhatTheLoaderAdds)
{
    shmdictLoadNodeArrays(3000);
    ASSERT_EQ(shmAddObjectToShm("ab", "oa", "/vse/obj/oa", SHM_TYPE_OBJECT, kObj), 0);
    // Three pipes fix the order: the reader reports its first checks done on ready, waits on go
    // while the loader adds an entry, and sends its verdict on res.
    int ready[2], go[2], res[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(go), 0);
    ASSERT_EQ(pipe(res), 0);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        while (shm_linked() > 0) unlink_shm();
        // The fork copies the loader's attachments and its role, so both are dropped before the
        // child attaches like an unrelated process.
        shmInitGlobals(nullptr, nullptr);   // a reader, not the loader it was forked from
        char r = 0;
        if (link_shm() != 0) r = 1;
        else if (!shmSetShmContents(&vshellptrs[SHM_SLOT_OBJECTS])) r = 2;
        else if (shmIamShmdictLoad()) r = 3;
        else if (shmGetObjectByFN("/vse/obj/oa") != kObj || shmObjectIsLoaded("ab", "oa") != kObj) r = 4;
        // The verdict is the number of the first failed step, and later checks are skipped once it
        // is set. The byte is sent even after a failure, so the parent is not left waiting.
        char c = 'r';
        (void)!write(ready[1], &c, 1);
        (void)!read(go[0], &c, 1);
        // The new nodes lie in a segment this process has not attached yet.
        if (!r && shmGetObjectByFN("/vse/obj/late") != kObj2) r = 5;
        if (!r && shmObjectIsLoaded("ab", "olate") != kObj2) r = 6;
        if (!r && ShmGetNode()->seg[1].attach == nullptr) r = 7;
        (void)!write(res[1], &r, 1);
        unlink_shm();
        _exit(0);
    }
    char c;
    ASSERT_EQ(read(ready[0], &c, 1), 1);
    // Taking all the free bytes of segment 0 forces the next entry into segment 1, which the
    // reader did not see when it attached.
    ASSERT_NE(shm_brk(ShmGetNode()->seg[0].free_bytes), nullptr);   // first segment full
    ASSERT_EQ(shmAddObjectToShm("ab", "olate", "/vse/obj/late", SHM_TYPE_OBJECT, kObj2), 0);
    ASSERT_NE(ShmGetNode()->seg[1].attach, nullptr);
    (void)!write(go[1], "g", 1);
    // Blocks until the reader has finished. The child exits with 0 in any case, so the verdict is
    // this byte and not the exit status.
    ASSERT_EQ(read(res[0], &c, 1), 1);
    EXPECT_EQ(c, 0) << "reader step " << int(c);
    waitpid(pid, nullptr, 0);
    for (int fd : {ready[0], ready[1], go[0], go[1], res[0], res[1]}) close(fd);
}

TEST_F(ShmDirectory, ReadersNeverSeeHalfANode)
{
    constexpr int kCount = 3000;
    // Twelve times the count gives list size 36000, a third of which is 12000, so there are far
    // more buckets than the 3000 entries.
    shmdictLoadNodeArrays(kCount * 12);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        // The loader: each entry is a block holding its own number.
        for (int i = 0; i < kCount; ++i) {
            char path[64], name[32];
            snprintf(name, sizeof name, "o%05d", i);
            snprintf(path, sizeof path, "/vse/obj/%s", name);
            int *block = (int *)shm_brk(64);
            // The number must be in the block before the entry is added, because the parent may
            // find and read it at once.
            block[0] = i;
            if (shmAddObjectToShm("ab", name, path, SHM_TYPE_OBJECT, block) != 0) _exit(1);
        }
        _exit(0);
    }
    int torn = 0, status = 0;
    // A result of 0 means the loader is still running. The call that ends the loop also reaps the
    // child and fills in the status checked below.
    for (int round = 0; waitpid(pid, &status, WNOHANG) == 0; ++round) {
        int i = (round * 7919) % kCount;
        char path[64], name[32];
        snprintf(name, sizeof name, "o%05d", i);
        snprintf(path, sizeof path, "/vse/obj/%s", name);
        if (const int *p = (const int *)shmGetObjectByFN(path)) {
            if (*p != i) ++torn;
            const int *q = (const int *)shmObjectIsLoaded("ab", name);
            // A null from the name lookup is no error, since the path may become visible first.
            // When both are found they must give the same block.
            if (q && q != p) ++torn;
        }
    }
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(torn, 0);
    // With the loader finished, a missing entry is no longer excused: each number must be found
    // and must lead to its own block.
    for (int i = 0; i < kCount; ++i) {
        char path[64];
        snprintf(path, sizeof path, "/vse/obj/o%05d", i);
        const int *p = (const int *)shmGetObjectByFN(path);
        ASSERT_NE(p, nullptr) << path;
        EXPECT_EQ(*p, i);
    }
}

TEST_F(ShmDirectory, AResetAreaHasNoDirectory)
{
    shmdictLoadNodeArrays(300);
    ASSERT_EQ(shmAddObjectToShm("ab", "oa", "/vse/obj/oa", SHM_TYPE_OBJECT, kObj), 0);
    testing::internal::CaptureStderr();
    // Resetting also detaches this process, so the lookup is tried three ways: detached, attached
    // again with an empty slot, and after the directory has been set up anew.
    ASSERT_EQ(reset_shm(), 0);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(shmGetObjectByFN("/vse/obj/oa"), nullptr);   // not attached
    ASSERT_EQ(link_shm(), 0);
    EXPECT_EQ(shmGetObjectByFN("/vse/obj/oa"), nullptr);   // slot 4 cleared
    EXPECT_EQ(shmSetShmContents(&vshellptrs[SHM_SLOT_OBJECTS]) != nullptr, true);   // the loader re-creates
}

TEST_F(ShmDirectory, LookupByLogicalNameUsesTheResolvedPath)
{
    shmdictLoadNodeArrays(300);
    // The file is really written and registered under the path that write returns, so the lookup
    // and the entry name the same file. The missing one has neither a file nor an entry.
    std::string file = root.write("obj/omenu", "object");
    ASSERT_EQ(shmAddObjectToShm("ab", "omenu", file.c_str(), SHM_TYPE_OBJECT, kObj), 0);
    EXPECT_EQ(shmGetObjectByDesc(file.c_str()), kObj);
    EXPECT_EQ(shmGetObjectByDesc(root.path("obj/missing").c_str()), nullptr);
}

}  // namespace
