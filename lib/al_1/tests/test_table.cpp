// Tests of the small stores that need no shared-memory area: the handle-id
// map and the tagged data strings (the shared data store in a real area is
// tested with the loader's libraries, in the VM's tests).
#include "lib/al_1/table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/tests/fork_child.h"

// ============================================================ handle ids

// The tree is process-wide: every case runs in a fresh child process.
TEST(HandleIdTree, FreshTreeHandsOutIdsInOrderAndReusesReleased)
{
    auto res = vse_test::in_child([] {
        int x = 0;
        uint32_t id = 99;
        void *a = nullptr;
        if (haIdToAdres(1, &a) != -1) return 1;   // empty tree
        for (uint32_t want = 1; want <= 3; ++want)
            if (haNewId(&x, 7, &id) != 0 || id != want) return 2;
        if (haIdToAdres(0, &a) != 0 || a != (void *)1) return 3;   // the reserved id 0
        if (haReleaseId(0) != -1) return 4;
        if (haIdToAdres(2, &a) != 0 || a != &x) return 5;
        if (haReleaseId(2) != 0) return 6;
        if (haReleaseId(2) != -1) return 7;   // no longer in use
        if (haIdToAdres(2, &a) != -1) return 8;
        if (haReleaseId(4) != -1) return 9;   // never handed out
        if (haReleaseId(0x01000000) != -1) return 10;   // beyond the tree
        if (haNewId(&a, 7, &id) != 0 || id != 2) return 11;
        if (haNewId(&a, 7, &id) != 0 || id != 4) return 12;
        return 0;
    });
    EXPECT_EQ(res.status, 0) << res.err;
}

TEST(HandleIdTree, GrowsPastLeavesAndLevelsAgainstModel)
{
    auto res = vse_test::in_child([] {
        std::mt19937 rng(31337);
        std::map<uint32_t, std::pair<uintptr_t, int>> model;
        uint32_t highest = 0;
        // Past 65536 ids the root becomes a level-2 node.
        for (int step = 0; step < 200000; ++step) {
            unsigned op = rng() % 10;
            if (op < 7 || model.empty()) {
                uintptr_t addr = 0x10000 + (uintptr_t)step * 8;
                int owner = 1 + (int)(rng() % 5);
                uint32_t id = 0;
                if (haNewId((void *)addr, owner, &id) != 0) return 1;
                if (id == 0 || model.count(id)) return 2;
                if (id > highest + 1) return 3;   // ids are dense: the lowest fresh one next
                if (id > highest) highest = id;
                model[id] = {addr, owner};
            } else if (op < 9) {
                auto it = model.lower_bound(1 + (uint32_t)(rng() % highest));
                if (it == model.end()) continue;
                uint32_t id = it->first;
                if (haReleaseId(id) != 0) return 4;
                model.erase(it);
                // Last released, first reused.
                uint32_t again = 0;
                if (haNewId((void *)(uintptr_t)0x42, 9, &again) != 0 || again != id) return 5;
                model[again] = {0x42, 9};
            } else if (step % 25000 == 0) {
                int owner = 1 + (int)(rng() % 5);
                haReleaseMid(owner);
                for (auto it = model.begin(); it != model.end();)
                    it = it->second.second == owner ? model.erase(it) : std::next(it);
            }
        }
        if (highest <= 65536) return 6;
        for (uint32_t id = 1; id <= highest + 300; ++id) {
            void *a = nullptr;
            auto it = model.find(id);
            int rc = haIdToAdres(id, &a);
            if (it == model.end() ? rc != -1 : (rc != 0 || (uintptr_t)a != it->second.first)) return 7;
        }
        haReleaseMid(0);   // owner 0: nothing, the reserved id stays
        void *a = nullptr;
        if (haIdToAdres(0, &a) != 0 || a != (void *)1) return 8;
        return 0;
    });
    EXPECT_EQ(res.status, 0) << res.err;
}

TEST(HandleIdTree, ReleaseByOwnerFreesOnlyThatOwner)
{
    auto res = vse_test::in_child([] {
        uint32_t id;
        int x;
        for (int i = 1; i <= 300; ++i)
            if (haNewId(&x, i % 2 ? 5 : 6, &id) != 0 || id != (uint32_t)i) return 1;
        haReleaseMid(5);
        void *a;
        for (uint32_t i = 1; i <= 300; ++i) {
            int rc = haIdToAdres(i, &a);
            if ((i % 2 ? -1 : 0) != rc) return 2;
        }
        // The freed ids come back, the lowest of the last leaf walked first.
        if (haNewId(&x, 7, &id) != 0 || id != 257) return 3;
        return 0;
    });
    EXPECT_EQ(res.status, 0) << res.err;
}

// ====================================================== tagged data strings

TEST(TaggedDataString, WrittenFormat)
{
    char buf[256];
    char *p = add_string("term", "vt100", buf);
    p = add_data("bin", "a\0b", p, 3);
    p = add_string("none", nullptr, p);
    p = add_data("empty", "", p, 0);
    p = add_string(nullptr, "ignored", p);
    EXPECT_EQ(std::string(buf, (size_t)(p - buf)),
              std::string("term,6,vt100\0bin,3,a\0bnone,1,\0empty,0,<END>,", 44));
    char *q = add_data(nullptr, nullptr, buf, 0);
    EXPECT_EQ(std::string(buf, (size_t)(q - buf)), "<END>,");
}

TEST(TaggedDataString, LookupByName)
{
    char buf[256];
    char *p = add_string("term", "vt100", buf);
    p = add_data("bin", "a\0b", p, 3);
    p = add_data("empty", "", p, 0);
    p = add_string("tty", "", p);
    add_string(nullptr, nullptr, p);

    char value[64];
    int length = -1;
    char *v = get_data("bin", buf, value, &length);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(length, 3);
    EXPECT_EQ(std::string(value, 3), std::string("a\0b", 3));
    EXPECT_EQ(v, buf + strlen("term,6,vt100") + 1 + strlen("bin,3,"));   // inside the data
    EXPECT_STREQ(get_data("term", buf, nullptr, nullptr), "vt100");
    EXPECT_STREQ(get_data("tty", buf, nullptr, &length), "");
    EXPECT_EQ(length, 1);

    for (const char *name : {"empty", "nothing", "ter", "terms", "<END>"}) {
        length = -1;
        EXPECT_EQ(get_data(name, buf, value, &length), nullptr) << name;
        EXPECT_EQ(length, 0) << name;
    }
    // A value may hold the bytes of an item: it is skipped by its length.
    char tricky[128];
    char *t = add_data("a", "x,1,y", tricky, 5);
    t = add_string("x", "found", t);
    add_string(nullptr, nullptr, t);
    EXPECT_STREQ(get_data("x", tricky, nullptr, nullptr), "found");
}

TEST(TaggedDataString, SequentialReading)
{
    char buf[256];
    char *p = add_string("one", "1", buf);
    p = add_data("two", "22", p, 2);
    add_string(nullptr, nullptr, p);

    char name[256], value[64];
    int length = 0;
    EXPECT_EQ(set_data_buf(buf), buf);
    char *v = get_next(name, buf, value, &length);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(name, "one");
    EXPECT_EQ(length, 2);
    EXPECT_STREQ(value, "1");
    v = get_next(name, nullptr, nullptr, &length);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(name, "two");
    EXPECT_EQ(length, 2);
    EXPECT_EQ(std::string(v, 2), "22");
    EXPECT_EQ(get_next(name, nullptr, value, &length), nullptr);   // the end mark
    EXPECT_EQ(get_next(name, nullptr, value, &length), nullptr);   // and again

    // A null name buffer only sets the position.
    EXPECT_EQ(get_next(nullptr, buf, nullptr, nullptr), buf);
    EXPECT_NE(get_next(name, nullptr, nullptr, nullptr), nullptr);
    EXPECT_STREQ(name, "one");
    EXPECT_EQ(get_string(), nullptr);
    EXPECT_EQ(get_next(name, nullptr, nullptr, nullptr), nullptr);   // position cleared
}

TEST(TaggedDataString, MalformedDataEndsTheReading)
{
    const char *cases[] = {
        "",                 // no end mark
        "name",             // no comma
        "name,",            // no length
        "name,x,",          // length not a number
        "name,12",          // no comma after the length
        "name,1234567890123456,x",   // 16 digits
    };
    char name[256];
    for (const char *c : cases) {
        EXPECT_EQ(get_data("name", c, nullptr, nullptr), nullptr) << c;
        set_data_buf(c);
        EXPECT_EQ(get_next(name, nullptr, nullptr, nullptr), nullptr) << c;
    }
    std::string long_name = std::string(256, 'n') + ",1,x<END>,";
    EXPECT_EQ(get_data(std::string(256, 'n').c_str(), long_name.c_str(), nullptr, nullptr), nullptr);
    std::string fits = std::string(255, 'n') + ",2,x" + std::string(1, '\0') + "<END>,";
    set_data_buf(fits.c_str());
    EXPECT_NE(get_next(name, nullptr, nullptr, nullptr), nullptr);
    EXPECT_EQ(strlen(name), 255u);
}
