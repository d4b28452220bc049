// The runtime's shared data store in a real shared-memory area, as the
// loader keeps its objects there: registration, lookup, change, pages, host
// prefixes, a reader in another process and a randomised run against a std::
// model.
//
// The test process moves into a private IPC namespace where the machine
// allows it; either way every test that makes an area removes it and checks
// that no System V object it made is left.
#include "lib/al_1/table.h"

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/tests/fork_child.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

// Exercises a store of entries keyed by host prefix, device and inode, both through its calls and
// by walking its nodes. The fixture resets the process-wide allocator and root around each test,
// and create() builds the area that has to exist before an add can succeed. Entries go in through
// sds_add and are read back with sds_search or sds_loop, while check_structure follows the linked
// devices and pages underneath. The namespace switch happens during static initialisation, before
// a fixture records the System V ids.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

namespace {

// ======================================================== shared data store


std::string shm_param_text(int kb, int maxmem)
{
    return vse_test::shm_param_text(vse_test::shm_area_body(kb, maxmem), true);
}

struct stat file_status(uint64_t device, uint64_t inode, time_t mtime)
{
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_dev = (dev_t)device;
    st.st_ino = (ino_t)inode;
    st.st_mtime = mtime;
    return st;
}

// Makes a pointer that is compared but not dereferenced. The offset keeps it non-null even for n =
// 0, so a stored value cannot look like a failed search.
void *value_of(int n) { return (void *)(uintptr_t)(0x1000 + n); }

class SdsStore : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // Taken while the fixture is constructed, before the test body, so TearDown can tell ids that
    // existed already from ids the test made.
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");

    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        set_vse(root.root().c_str());
        sds_set_alloc(nullptr);
        sds_set_base(nullptr);
    }
    void TearDown() override
    {
        // The store has to forget its root before the area goes, because the root points into
        // memory that clean_shm takes away.
        sds_set_alloc(nullptr);
        sds_set_base(nullptr);
        // Covers an area still attached as well as one that exists but was detached. A test that
        // made none fails to link and skips the removal, whose messages are kept out of the
        // output.
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    // Creates the area, as the administration program does, and makes the
    // store allocate in it, as the loader does.
    void create(int kb = 256, int maxmem = 8)
    {
        root.write("lib/shm_param", shm_param_text(kb, maxmem));
        long size = 0, step = 0;
        int max = 0;
        char *start = nullptr;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        // Returns the function now in force, not the nullptr that SetUp stored. With an allocator
        // set and the area attached, sds_load_possible turns from 0 to 1.
        EXPECT_EQ(sds_set_alloc(shm_brk), (SdsAllocFunction)shm_brk);
        EXPECT_EQ(sds_load_possible(), 1);
    }
};

struct Listed {
    std::string name;
    uint64_t device, inode;
    time_t mtime;
    void *value;
};
// Global because the callback has no context argument. It keeps growing across calls, so a test
// clears it before sds_loop.
std::vector<Listed> listed;
void collect(const char *name, const struct stat *st, void *value)
{
    listed.push_back({name, (uint64_t)st->st_dev, (uint64_t)st->st_ino, st->st_mtime, value});
}

// Walks the store's nodes and checks the orders it promises; returns the
// number of entries.
size_t check_structure()
{
    SdsDeviceNode *d = nullptr;
    sds_get_base(&d);
    size_t total = 0;
    // Devices ascend only within one host prefix, so the last number is remembered per prefix. The
    // list "" 3, hostb 3, hosta 2, hosta 3 passes, since only hosta's 2 and 3 are compared; a
    // device repeated under one prefix fails the strict test.
    std::map<std::string, uint64_t> last_device;
    for (; d; d = d->next) {
        auto it = last_device.find(d->host_prefix);
        if (it != last_device.end()) {
            EXPECT_LT(it->second, d->device) << d->host_prefix;
        }
        last_device[d->host_prefix] = d->device;
        SdsPage *prev = nullptr;
        // Kept across all pages of a device, so the first inode of a page is also compared with
        // the last one of the page before. The separate flag lets the very first entry have any
        // inode, even 0.
        uint64_t last_inode = 0;
        bool first = true;
        for (SdsPage *p = d->first_page; p; prev = p, p = p->next) {
            EXPECT_EQ(p->previous, prev);
            EXPECT_GE(p->count, 0);
            EXPECT_LE(p->count, SDS_PAGE_ENTRIES);
            for (int i = 0; i < p->count; ++i) {
                if (!first) {
                    EXPECT_LT(last_inode, p->entries[i].inode);
                }
                first = false;
                last_inode = p->entries[i].inode;
            }
            if (p->count > 0) {
                EXPECT_EQ(p->highest_inode, p->entries[p->count - 1].inode);
            }
            total += (size_t)p->count;
        }
    }
    return total;
}

}  // namespace

TEST_F(SdsStore, NothingWithoutAllocatorOrLink)
{
    struct stat st = file_status(5, 10, 100);
    EXPECT_EQ(sds_load_possible(), 0);
    EXPECT_EQ(sds_add("/a/file", &st, value_of(1)), 0);   // no allocation function
    // The answer is 0 because there is no store at all; once a store exists, an unknown file gives
    // -1.
    EXPECT_EQ(sds_change("/a/file", &st, value_of(1)), 0);
    sds_set_alloc(shm_brk);
    EXPECT_EQ(sds_add("/a/file", &st, value_of(1)), 0);   // not attached
    EXPECT_EQ(sds_search("/a/file", &st), nullptr);
    SdsDeviceNode *r = (SdsDeviceNode *)1;
    sds_get_base(&r);
    EXPECT_EQ(r, nullptr);
}

TEST_F(SdsStore, RegisterSearchAndChange)
{
    create();
    // The device needs more than 32 bits: cut to 32 it would be 2, and the check of r->device at
    // the end would fail.
    struct stat st = file_status(0x100000002ULL, 77, 1000);
    EXPECT_EQ(sds_add("/vse/lib/zss_c6.2", &st, value_of(1)), 1);
    EXPECT_EQ(sds_add("/vse/lib/zss_c6.2", &st, value_of(2)), -1);   // same file again
    EXPECT_EQ(sds_search("/vse/lib/zss_c6.2", &st), value_of(1));
    // Only the base name counts: another directory with the same file status.
    EXPECT_EQ(sds_search("/elsewhere/zss_c6.2", &st), value_of(1));

    struct stat changed = st;
    changed.st_mtime = 1001;
    EXPECT_EQ(sds_search("/vse/lib/zss_c6.2", &changed), nullptr);   // the file changed
    // Matches by prefix, device, inode and base name but not by time. The new time is stored
    // together with the new value, so from here 1001 matches and 1000 no longer does.
    EXPECT_EQ(sds_change("/vse/lib/zss_c6.2", &changed, value_of(3)), 0);
    EXPECT_EQ(sds_search("/vse/lib/zss_c6.2", &changed), value_of(3));
    EXPECT_EQ(sds_search("/vse/lib/zss_c6.2", &st), nullptr);

    // Another base name under the same inode is found by neither.
    EXPECT_EQ(sds_search("/vse/lib/other", &changed), nullptr);
    EXPECT_EQ(sds_change("/vse/lib/other", &changed, value_of(4)), -1);
    struct stat absent = file_status(0x100000002ULL, 78, 1000);
    EXPECT_EQ(sds_change("/vse/lib/zss_c6.2", &absent, value_of(4)), -1);
    struct stat other_device = file_status(9, 77, 1000);
    EXPECT_EQ(sds_search("/vse/lib/zss_c6.2", &other_device), nullptr);

    // A new file that got the inode of a vanished one takes its entry over.
    EXPECT_EQ(sds_add("/vse/lib/other", &changed, value_of(5)), 1);
    EXPECT_EQ(sds_search("/vse/lib/other", &changed), value_of(5));
    EXPECT_EQ(sds_search("/vse/lib/zss_c6.2", &changed), nullptr);
    // Still one entry, because the takeover rewrote the one for inode 77. A second entry with that
    // inode would break the strict order.
    EXPECT_EQ(check_structure(), 1u);

    // The nodes live in the area.
    SdsDeviceNode *r = nullptr;
    sds_get_base(&r);
    ASSERT_NE(r, nullptr);
    EXPECT_GE((uintptr_t)r, SHM_DEFAULT_START);
    EXPECT_EQ(r->device, 0x100000002ULL);
    EXPECT_STREQ(r->host_prefix, "");
}

TEST_F(SdsStore, HostPrefixesAreSeparateAndListed)
{
    create();
    struct stat st = file_status(3, 500, 42);
    EXPECT_EQ(sds_add("/vse/lib/locale", &st, value_of(1)), 1);
    EXPECT_EQ(sds_add("hostb!/vse/lib/locale", &st, value_of(2)), 1);
    EXPECT_EQ(sds_add("hosta!/vse/lib/locale", &st, value_of(3)), 1);
    struct stat st2 = file_status(2, 501, 43);
    EXPECT_EQ(sds_add("hosta!/x/y", &st2, value_of(4)), 1);
    EXPECT_EQ(sds_search("/vse/lib/locale", &st), value_of(1));
    EXPECT_EQ(sds_search("hostb!/vse/lib/locale", &st), value_of(2));
    EXPECT_EQ(sds_search("hosta!/vse/lib/locale", &st), value_of(3));
    EXPECT_EQ(sds_search("hostc!/vse/lib/locale", &st), nullptr);
    EXPECT_EQ(sds_search("hosta!/x/y", &st2), value_of(4));

    listed.clear();
    sds_loop(collect);
    ASSERT_EQ(listed.size(), 4u);
    // Devices in list order: the new device 2 of hosta went in front of its device 3.
    EXPECT_EQ(listed[0].name, "locale");
    // A listed name is the prefix, '!' and the base name, without the directory. Prefixes stay in
    // the order of their first registration, so hostb comes before hosta.
    EXPECT_EQ(listed[1].name, "hostb!locale");
    EXPECT_EQ(listed[2].name, "hosta!y");
    EXPECT_EQ(listed[2].device, 2u);
    EXPECT_EQ(listed[3].name, "hosta!locale");
    EXPECT_EQ(listed[3].inode, 500u);
    EXPECT_EQ(listed[3].mtime, 42);
    EXPECT_EQ(listed[3].value, value_of(3));
    check_structure();
}

TEST_F(SdsStore, NamesThatDoNotFitAreNotShared)
{
    create();
    struct stat st = file_status(1, 1, 1);
    std::string long_base = "/d/" + std::string(32, 'n');
    // The limit applies to the base name alone: 32 bytes are refused with 0, while the 31 below
    // are accepted although that whole path has 34 bytes.
    EXPECT_EQ(sds_add(long_base.c_str(), &st, value_of(1)), 0);
    EXPECT_EQ(sds_search(long_base.c_str(), &st), nullptr);
    std::string long_host = std::string(32, 'h') + "!/d/f";
    EXPECT_EQ(sds_add(long_host.c_str(), &st, value_of(1)), 0);
    // 31 bytes fit.
    std::string fits = "/d/" + std::string(31, 'n');
    EXPECT_EQ(sds_add(fits.c_str(), &st, value_of(2)), 1);
    EXPECT_EQ(sds_search(fits.c_str(), &st), value_of(2));
}

TEST_F(SdsStore, PagesSplitAndEveryFileIsFound)
{
    create();
    // 257 ascending inodes: the 257th makes a second page.
    for (int i = 1; i <= 257; ++i) {
        struct stat st = file_status(7, (uint64_t)i * 10, i);
        ASSERT_EQ(sds_add(("/f/" + std::to_string(i)).c_str(), &st, value_of(i)), 1) << i;
    }
    SdsDeviceNode *r = nullptr;
    sds_get_base(&r);
    ASSERT_NE(r->first_page, nullptr);
    ASSERT_NE(r->first_page->next, nullptr);
    EXPECT_EQ(r->first_page->count + r->first_page->next->count, 257);
    EXPECT_EQ(r->first_page->next->next, nullptr);
    for (int i = 1; i <= 257; ++i) {
        struct stat st = file_status(7, (uint64_t)i * 10, i);
        EXPECT_EQ(sds_search(("/f/" + std::to_string(i)).c_str(), &st), value_of(i)) << i;
    }
    // Descending and in-between inodes fill pages from both sides.
    for (int i = 1; i <= 600; ++i) {
        // Runs from 5995 down to 5. These inodes end in 5 and the first batch in 0, so none
        // collide and the total is 257 + 600 = 857. Up to i = 343 (2575) they lie above the first
        // batch's highest inode, 2570; from i = 344 (2565) they fall between or below its entries.
        struct stat st = file_status(7, (uint64_t)(6000 - i * 10 + 5), i);
        ASSERT_EQ(sds_add(("/g/" + std::to_string(i)).c_str(), &st, value_of(1000 + i)), 1) << i;
    }
    EXPECT_EQ(check_structure(), 857u);
    for (int i = 1; i <= 600; ++i) {
        struct stat st = file_status(7, (uint64_t)(6000 - i * 10 + 5), i);
        EXPECT_EQ(sds_search(("/g/" + std::to_string(i)).c_str(), &st), value_of(1000 + i)) << i;
    }
}

TEST_F(SdsStore, RandomisedAgainstModel)
{
    create(512, 16);
    std::mt19937 rng(777);
    using Key = std::tuple<std::string, uint64_t, uint64_t>;   // prefix, device, inode
    // The name is part of the entry and not of the key, because an inode of one device and prefix
    // holds a single entry whatever the file is called.
    struct Entry { std::string name; void *value; time_t mtime; };
    std::map<Key, Entry> model;
    const char *prefixes[] = {"", "hosta", "hostb"};
    const uint64_t devices[] = {5, 1, 0x900000001ULL, 3};
    auto path_of = [](const std::string &prefix, const std::string &name) {
        return prefix.empty() ? "/dir/" + name : prefix + "!/dir/" + name;
    };
    for (int step = 0; step < 12000; ++step) {
        std::string prefix = prefixes[rng() % 3];
        uint64_t device = devices[rng() % 4];
        uint64_t inode = 1 + rng() % 5000;
        // Adding 2^32 leaves the low 32 bits alone, so inode 12 and its partner 4294967308 would
        // be taken for one if the upper half were lost.
        if (rng() % 7 == 0) inode += 0x100000000ULL;   // inodes above 32 bits
        std::string name = "n" + std::to_string(rng() % 3);
        time_t mtime = (time_t)(rng() % 4);
        struct stat st = file_status(device, inode, mtime);
        std::string path = path_of(prefix, name);
        Key key{prefix, device, inode};
        auto it = model.find(key);
        switch (rng() % 3) {
        case 0: {
            void *v = value_of(step);
            // Only the same key with the same name is a duplicate, even when the time differs.
            // With another name the add succeeds and replaces the whole entry, so the model
            // overwrites its own too.
            int want = (it != model.end() && it->second.name == name) ? -1 : 1;
            ASSERT_EQ(sds_add(path.c_str(), &st, v), want) << path << " " << inode;
            if (want == 1) model[key] = {name, v, mtime};
            break;
        }
        case 1: {
            void *want = (it != model.end() && it->second.name == name && it->second.mtime == mtime)
                             ? it->second.value
                             : nullptr;
            ASSERT_EQ(sds_search(path.c_str(), &st), want) << path << " " << inode;
            break;
        }
        default: {
            void *v = value_of(100000 + step);
            bool there = it != model.end() && it->second.name == name;
            ASSERT_EQ(sds_change(path.c_str(), &st, v), there ? 0 : -1);
            if (there) it->second = {name, v, mtime};
        }
        }
    }
    EXPECT_EQ(check_structure(), model.size());
    for (auto &[key, e] : model) {
        auto &[prefix, device, inode] = key;
        struct stat st = file_status(device, inode, e.mtime);
        EXPECT_EQ(sds_search(path_of(prefix, e.name).c_str(), &st), e.value);
    }
    // The listing holds every entry once, with its name, status and value.
    listed.clear();
    sds_loop(collect);
    std::map<Key, Entry> seen;
    for (const Listed &l : listed) {
        size_t bang = l.name.find('!');
        std::string prefix = bang == std::string::npos ? "" : l.name.substr(0, bang);
        std::string name = bang == std::string::npos ? l.name : l.name.substr(bang + 1);
        EXPECT_TRUE(seen.emplace(Key{prefix, l.device, l.inode}, Entry{name, l.value, l.mtime}).second);
    }
    ASSERT_EQ(seen.size(), model.size());
    for (auto &[key, e] : model) {
        // With equal sizes, finding each model key proves that both maps hold the same keys. A key
        // absent from the listing would be created here with an empty name and fail the next line.
        const Entry &s = seen[key];
        EXPECT_EQ(s.name, e.name);
        EXPECT_EQ(s.value, e.value);
        EXPECT_EQ(s.mtime, e.mtime);
    }
}

TEST_F(SdsStore, ReaderInAnotherProcessFindsTheFiles)
{
    create(64, 8);   // small segments: the store spreads over several
    // Ten devices: ten pages of the store, more than one segment holds.
    for (int i = 0; i < 40; ++i) {
        struct stat st = file_status(i % 10, (uint64_t)i * 1000 + 1, 9);
        ASSERT_EQ(sds_add(("/vse/lib/f" + std::to_string(i)).c_str(), &st, value_of(i)), 1);
    }
    SdsDeviceNode *r = nullptr;
    sds_get_base(&r);
    // Has to be set before the child looks for it. The slot holds a plain address, so the reader
    // relies on the area being attached at the same place in both processes.
    shm_slot_set(SHM_SLOT_OBJECTS, r);   // where the loader leaves the root
    ASSERT_NE(ShmGetNode()->seg[1].attach, nullptr);   // the store spans segments

    vse_test::ChildResult res = vse_test::in_child([] {
        while (shm_linked() > 0) unlink_shm();
        // The child starts with copies of the parent's attachments, root and allocator. Dropping
        // them makes it reach the entries only through link_shm and the slot, as an unrelated
        // process would.
        sds_set_base(nullptr);
        sds_set_alloc(nullptr);
        if (link_shm() != 0) return 10;
        sds_set_base((SdsDeviceNode *)shm_slot_get(SHM_SLOT_OBJECTS));
        for (int i = 0; i < 40; ++i) {
            struct stat st = file_status(i % 10, (uint64_t)i * 1000 + 1, 9);
            // The exit code names the file that was not found, for example 27 for f7, and stays
            // clear of 10 and 11.
            if (sds_search(("/vse/lib/f" + std::to_string(i)).c_str(), &st) != value_of(i)) return 20 + i;
        }
        // A reader has no allocation function: it cannot register.
        struct stat st = file_status(4, 5, 9);
        if (sds_add("/vse/lib/new", &st, value_of(1)) != 0) return 11;
        unlink_shm();
        return 0;
    });
    EXPECT_EQ(res.status, 0) << res.err;
}
