// Compiled character-set file: the exact byte layout the writer produces,
// what the reader rebuilds from it (slots, counts, sorted orders, compiled
// expressions), damaged files refused with the previous table left in force,
// and loading into the shared-memory area once for every process.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/mb/tests/charset_data.h"
#include "lib/yy_1/yy.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_cfile.h"
#include "lib/mb/zss_charset.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "tests/support/vse_root.h"

using namespace charset_test;

// Shared-memory objects made here live in a private IPC namespace where the
// machine allows it.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

namespace {

// Texts passed to the error handler since the last SetUp, in order of arrival. Tests check its
// size as well as its content, so a message reported twice would also fail them.
std::vector<std::string> reports;
void record(int, const char *text) { reports.push_back(text); }

// The description is derived from the number ("set 5" for 5), so the tests can work out its
// length: for a one-digit number it takes six bytes in the file, terminator included.
SetDesc one_set(int number, const std::string &name, std::vector<SetDesc::Alloc> allocs = {}) {
    SetDesc d;
    d.number = number;
    d.name = name;
    d.description = "set " + std::to_string(number);
    d.allocs = std::move(allocs);
    return d;
}

// A range without conversion texts. Its record in the file therefore has the minimum length of 46
// bytes, which the offset sums in the tests below rely on.
SetDesc::Alloc plain(uint32_t first, uint32_t last, int bytes = 1) {
    SetDesc::Alloc a{};
    a.first = first;
    a.last = last;
    a.bytes = bytes;
    a.setno = 1;
    return a;
}

// Points the vse directory at a scratch root, so that the relative compiled_name() given to the
// reader and the full path from file() name the same file. Errors go to `record` for the length of
// each test; TearDown removes the handler while the members still exist.
class CompiledFile : public ::testing::Test {
protected:
    void SetUp() override {
        set_vse(root.root().c_str());
        reports.clear();
        zss_set_error_handler(record);
    }
    void TearDown() override { zss_set_error_handler(nullptr); }
    std::string file() const { return root.path(compiled_name()); }
    // Writes the test data's three sets and returns the file's bytes.
    std::string write_test_data() {
        MemoryTable mem(read_descriptions());
        EXPECT_TRUE(write_table(mem.table(), file()));
        return file_bytes(file());
    }
    // Both flags zero: an ordinary load that does not ask for the shared area. The shared-memory
    // tests call the reader directly with the last flag set.
    int read() { return ZSSread_compiled_data(compiled_name().c_str(), 0, 0); }
    vse_test::VseRoot root;
    TableGuard guard;
};

// Builds the expected bytes by shifting, so the result does not depend on the byte order of the
// machine running the test: be16(0x0102) is 01 02 everywhere.
std::string be16(uint16_t v) { return {char(v >> 8), char(v)}; }
std::string be32(uint32_t v) { return be16(uint16_t(v >> 16)) + be16(uint16_t(v)); }
// The terminator is added as a counted string, because appending the literal "\0" would add
// nothing.
std::string text(const std::string &s) { return s + std::string(1, '\0'); }

}  // namespace

// One two-byte range with a subtraction inwards and an expression outwards covers both conversion
// forms. The two undo each other, as 32896 is 0x8080.
TEST_F(CompiledFile, BytesAreWrittenFieldByFieldHighByteFirst) {
    SetDesc::Alloc a = plain(0xA1A1, 0xA1FE, 2);
    a.setno = 3;
    a.store = 0x9B0C0000;
    a.in_kind = ZSS_CONV_SUB;
    a.in_operand = 0x8080;
    a.out_kind = ZSS_CONV_EXPR;
    a.out_text = "$$+32896";
    MemoryTable mem({one_set(0, "EUCJP", {a})});
    ASSERT_TRUE(write_table(mem.table(), file()));

    // The header is 836 bytes: version 10, the set count and 832 zero bytes. The block of a set
    // starts with its number, its allocation count and its largest byte length, followed by name
    // and description.
    std::string want = be16(10) + be16(1) + std::string(832, '\0');
    want += be16(0) + be16(1) + be16(2) + text("EUCJP") + text("set 0");
    // Converted codes are stored beside the native ones: 0xA1A1 - 0x8080 = 0x2121, and with the
    // store base 0x9B0C0000 that gives 0x9B0C2121. The fixed part of a record is 44 bytes; the two
    // conversion texts follow it, each with its terminator even when empty.
    want += be32(0xA1A1) + be32(0xA1FE) + be32(0x9B0C2121) + be32(0x9B0C217E) + be32(0x2121) +
            be32(0x217E) + be16(2) + be16(3) + be32(0x9B0C0000) + be16(1) + be16(5) +
            be32(0x8080) + be32(0) + text("") + text("$$+32896");
    EXPECT_EQ(file_bytes(file()), want);
    EXPECT_EQ(want.size(), size_t(836 + 18 + 44 + 1 + 9));
}

TEST_F(CompiledFile, SparseSetsKeepTheirSlots) {
    MemoryTable mem({one_set(0, "A", {plain(1, 0x7F), plain(0xA0, 0xFF)}), one_set(1, "B", {plain(1, 0xFF)}),
                     one_set(5, "", {})});
    ASSERT_TRUE(write_table(mem.table(), file()));
    std::string bytes = file_bytes(file());
    EXPECT_EQ(bytes.substr(0, 4), be16(10) + be16(3));
    // Blocks follow in ascending set number: 0 (two records), 1 (one), 5 (none).
    size_t block0 = 836, block1 = block0 + 6 + 2 + 6 + 2 * 46, block5 = block1 + 6 + 2 + 6 + 46;
    EXPECT_EQ(bytes.substr(block0, 2), be16(0));
    EXPECT_EQ(bytes.substr(block1, 2), be16(1));
    EXPECT_EQ(bytes.substr(block5, 6), be16(5) + be16(0) + be16(0));
    EXPECT_EQ(bytes.substr(block5 + 6), text("") + text("set 5"));   // empty name: one zero byte

    ASSERT_EQ(read(), 0);
    EXPECT_EQ(zss->count, 3);
    // Sets are found by number, not by position in the file, so count is 3 although the highest
    // slot used is 5. Unused slots must be null, since callers test for that.
    for (int n = 0; n < ZSS_SET_SLOTS; n++)
        EXPECT_EQ(zss->sets[n] != nullptr, n == 0 || n == 1 || n == 5) << n;
    ZssCharacterSet *empty = zss->sets[5];
    EXPECT_EQ(empty->number, 5);
    EXPECT_STREQ(empty->name, "");
    // A set without allocations has null arrays, so code walking them must go by the count.
    EXPECT_EQ(empty->allocation_count, 0);
    EXPECT_EQ(empty->allocations, nullptr);
    EXPECT_EQ(empty->by_zss_code, nullptr);
    EXPECT_EQ(empty->by_font_code, nullptr);
    EXPECT_EQ(zss->sets[0]->max_bytes, 1u);
    EXPECT_EQ(zss->sets[0]->set_flags, 0u);
    EXPECT_TRUE(reports.empty());
}

TEST_F(CompiledFile, ReaderRebuildsOrdersAndExpressions) {
    write_test_data();
    ASSERT_EQ(read(), 0);
    ASSERT_EQ(zss->count, 3);
    std::vector<SetDesc> descs = read_descriptions();
    for (const SetDesc &d : descs) {
        ZssCharacterSet *s = zss->sets[d.number];
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->name, d.name);
        EXPECT_EQ(s->description, d.description);
        ASSERT_EQ(s->allocation_count, int(d.allocs.size()));
        EXPECT_EQ(s->max_bytes, d.number == 2 ? 2u : 1u);
        // Comparing the end of one range with the start of the next proves two things at once:
        // ascending order and no overlap. The font order sorts by setno first, and by the
        // intrinsic code only within the same setno.
        for (int i = 1; i < s->allocation_count; i++) {
            const ZssAllocation *p = s->by_zss_code[i - 1], *q = s->by_zss_code[i];
            EXPECT_LT(p->zss_last, q->zss_first);
            const ZssAllocation *f = s->by_font_code[i - 1], *g = s->by_font_code[i];
            EXPECT_TRUE(f->setno < g->setno ||
                        (f->setno == g->setno && f->intrinsic_first < g->intrinsic_first));
        }
        // The allocations array itself keeps the order of the descriptions; only the two pointer
        // arrays are sorted.
        for (int i = 0; i < s->allocation_count; i++) {
            const ZssAllocation &a = s->allocations[i];
            EXPECT_EQ(a.first, d.allocs[i].first);
            EXPECT_EQ(a.last, d.allocs[i].last);
            // A range whose inward conversion is not an expression carries the marker
            // YY_EXPR_FALSE, not a null pointer.
            if (a.in_kind != ZSS_CONV_EXPR) EXPECT_EQ(a.in_compiled, (void *)YY_EXPR_FALSE);
            else EXPECT_TRUE(yy_is_token_buffer(static_cast<YyExpression>(a.in_compiled)));
        }
    }
    // The Greek set's native order and ZSS order differ: Latin-1 codes first.
    ZssCharacterSet *greek = zss->sets[1];
    EXPECT_EQ(greek->by_zss_code[0]->first, 0x00u);
    EXPECT_EQ(greek->by_zss_code[1]->first, 0xA3u);
    EXPECT_EQ(greek->by_font_code[greek->allocation_count - 1]->first, 0xD3u);
}

TEST_F(CompiledFile, WrongVersionIsABadHeader) {
    std::string bytes = write_test_data();
    // Byte 1 is the low half of the big-endian version, so this turns 10 into 9 and leaves the
    // rest of the file sound.
    bytes[1] = 9;
    put_bytes(file(), bytes);
    ZssSetTable *before = zss;
    EXPECT_EQ(read(), -1);
    EXPECT_EQ(zss, before);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("Bad header\n"), std::string::npos) << reports[0];
    EXPECT_NE(reports[0].find("ZSSread_compiled_data"), std::string::npos) << reports[0];
}

TEST_F(CompiledFile, MissingFileAndWriteErrors) {
    ZssSetTable *before = zss;
    EXPECT_EQ(read(), -1);
    EXPECT_EQ(zss, before);
    EXPECT_EQ(ZSSwrite_compiled_data(root.path("no/such/dir/zss").c_str()), -1);
    // A string the reader could not take back is never written.
    SetDesc d = one_set(0, std::string(ZSS_CFILE_STRING_MAX + 1, 'x'));
    MemoryTable mem({d});
    EXPECT_FALSE(write_table(mem.table(), file()));
    // The longest name allowed passes through writer and reader, while one character more was
    // refused above: this fixes the limit from both sides.
    MemoryTable fits({one_set(0, std::string(ZSS_CFILE_STRING_MAX, 'x'))});
    ASSERT_TRUE(write_table(fits.table(), file()));
    ASSERT_EQ(read(), 0);
    EXPECT_EQ(std::string(zss->sets[0]->name).size(), size_t(ZSS_CFILE_STRING_MAX));
}

// Every cut of a sound file is refused and leaves the previous table.
TEST_F(CompiledFile, TruncatedFilesAreRefused) {
    std::string bytes = write_test_data();
    // Taken once for the whole loop, because no cut may succeed and so the table must never
    // change.
    ZssSetTable *before = zss;
    for (size_t len = 0; len < bytes.size(); len++) {
        put_bytes(file(), bytes.substr(0, len));
        ASSERT_EQ(read(), -1) << "cut at " << len;
        ASSERT_EQ(zss, before) << "cut at " << len;
    }
    put_bytes(file(), bytes);
    EXPECT_EQ(read(), 0);
}

// One overwrite of a sound file: `bytes` replaces the same number of bytes at `offset`, so the
// file keeps its length and later offsets stay valid.
struct Damage {
    const char *what;
    size_t offset;
    std::string bytes;
};

TEST_F(CompiledFile, StructuralDamageIsRefused) {
    MemoryTable mem({one_set(0, "A", {plain(1, 0x7F), plain(0xA0, 0xFF)}), one_set(1, "B", {plain(1, 0xFF)})});
    ASSERT_TRUE(write_table(mem.table(), file()));
    const std::string good = file_bytes(file());
    const size_t set0 = 836, alloc0 = set0 + 6 + 2 + 6, alloc1 = alloc0 + 46, set1 = alloc1 + 46;
    // In the last case "A" and its terminator become "Ax", so the name runs on through "set 0".
    // The description is then taken from the first zero byte of the allocation, and every later
    // field is read from the wrong place.
    const Damage cases[] = {
        {"more sets than slots", 2, be16(257)},
        {"more sets than blocks", 2, be16(3)},
        {"set number above 255", set0, be16(256)},
        {"set number repeated", set1, be16(0)},
        {"allocation count beyond the file", set0 + 2, be16(0xFFFF)},
        {"native ranges out of order", alloc1, be32(0x10)},
        {"range ends before it starts", alloc0 + 4, be32(0)},
        {"ZSS ranges overlap", alloc1 + 8, be32(0x70)},
        {"name not terminated", set0 + 6, std::string(1, 'A') + std::string(1, 'x')},
    };
    for (const Damage &d : cases) {
        std::string bad = good;
        bad.replace(d.offset, d.bytes.size(), d.bytes);
        put_bytes(file(), bad);
        ZssSetTable *before = zss;
        EXPECT_EQ(read(), -1) << d.what;
        EXPECT_EQ(zss, before) << d.what;
    }
    // A string of 1036 bytes where the writer never puts one.
    std::string overlong = good.substr(0, set0 + 6) + std::string(ZSS_CFILE_STRING_MAX + 1, 'n') +
                           good.substr(set0 + 6 + 1);
    // The original terminator of "A" still follows the long name, so its length is the only thing
    // wrong.
    put_bytes(file(), overlong);
    EXPECT_EQ(read(), -1);
    put_bytes(file(), good);
    EXPECT_EQ(read(), 0);
}

// A flipped byte anywhere either makes the file refused, with the table in
// use unchanged, or gives a table whose every lookup still works.
TEST_F(CompiledFile, FlippedBytesNeverCrash) {
    std::string good = write_test_data();
    size_t refused = 0;
    for (size_t i = 0; i < good.size(); i++) {
        if (i >= 4 && i < 836) continue;   // the reserved bytes are not read
        std::string bad = good;
        bad[i] = char(bad[i] ^ 0xFF);
        put_bytes(file(), bad);
        ZssSetTable *before = zss;
        if (read() != 0) {
            ASSERT_EQ(zss, before) << i;
            refused++;
            continue;
        }
        for (int n = 0; n < ZSS_SET_SLOTS; n++) {
            ZssCharacterSet *s = zss->sets[n];
            if (!s) continue;
            for (int k = 0; k < s->allocation_count; k++) {
                const ZssAllocation &a = s->allocations[k];
                // Looking up the start of each accepted range makes the search walk the orders
                // rebuilt from the damaged values; the results themselves are not checked.
                zss_find_in_range_id(n, a.first);
                zss_find_out_range_id(n, a.zss_first);
            }
        }
        // An accepted file has replaced the table, so the earlier one is put back before the next
        // flip.
        zss = before;
    }
    EXPECT_GT(refused, 0u);
}

TEST_F(CompiledFile, SharedLoadNeedsTheArea) {
    write_test_data();
    ASSERT_EQ(shm_linked(), 0);
    ZssSetTable *before = zss;
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZSSread_compiled_data(compiled_name().c_str(), 1, 1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZSS: no shared memory available\n");
    EXPECT_EQ(zss, before);
}

// Lines of a /proc/sysvipc table (System V objects that exist now).
static std::string sysv_table(const char *table) {
    std::ifstream in(std::string("/proc/sysvipc/") + table);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST_F(CompiledFile, LoadedOnceIntoSharedMemory) {
    if (!private_ipc) GTEST_SKIP() << "no private IPC namespace";
    std::string shm_before = sysv_table("shm"), sem_before = sysv_table("sem");
    // Must come before the first shmGetShmType call, which caches its answer for the life of the
    // process.
    setenv("SHMTYPE", "static", 1);   // the object directory keeps the table by path
    ASSERT_EQ(shmGetShmType(), 2);
    root.write("lib/shm_param", "# names the area\n");
    const long segsize = 1 << 20;
    ASSERT_EQ(alloc_m_seg(segsize, 2, reinterpret_cast<char *>(SHM_DEFAULT_START), 0x1000000), 1);
    // Passing an allocator makes this process the loader: the empty slot is claimed and given a
    // directory allocated in the area.
    ASSERT_NE(shmInitGlobals(shm_brk, &vshellptrs[SHM_SLOT_OBJECTS]), nullptr);
    // A list size of 10 gives 5 buckets (the first prime above 10 / 3 = 3) and the multiplier 3
    // (the first prime above 5 / 2 = 2).
    shmdictLoadNodeArrays(10);
    auto inside = [&](const void *p) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= SHM_DEFAULT_START && a < SHM_DEFAULT_START + uintptr_t(2 * segsize);
    };

    write_test_data();
    testing::internal::CaptureStderr();
    ASSERT_EQ(ZSSread_compiled_data(compiled_name().c_str(), 1, 1), 0);
    ZSSset_alloc(nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("ZSS: loading charactersets...\n"), std::string::npos) << err;
    ZssSetTable *loaded = zss;
    EXPECT_TRUE(inside(loaded));
    EXPECT_TRUE(inside(loaded->sets[2]->allocations));
    EXPECT_TRUE(inside(loaded->sets[2]->name));
    // The lookup builds the key from get_vse() and the relative name, exactly as the add hook did,
    // so the vse directory must not change in between.
    EXPECT_EQ(shmGetZssObject(compiled_name().c_str()), loaded);

    // Another reader finds it there and does not read the file again.
    put_bytes(file(), "garbage");
    // Moves zss off the loaded table, so that finding it there again proves the reader set it.
    zss = ZSSbuiltin_table();
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZSSread_compiled_data(compiled_name().c_str(), 0, 1), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZSS: characterset already loaded\n");
    EXPECT_EQ(zss, loaded);
    curset = zss->sets[2];
    ZssAllocation *a = zss_find_in_range(0xA4A2);
    ASSERT_NE(a, nullptr);
    // 0xA4A2 - 0x8080 = 0x2422, placed under the base 0x9B0C0000.
    EXPECT_EQ(calc_in(0xA4A2, a), 0x9B0C2422u);
    // Both globals still point into the area, so they are moved away before clean_shm removes it.
    zss = ZSSbuiltin_table();
    curset = zss->sets[0];

    // With a null slot only the cached root is dropped; the slot in the area is left as it is.
    shmClearShmContents(nullptr);
    testing::internal::CaptureStderr();
    clean_shm();
    testing::internal::GetCapturedStderr();
    unsetenv("SHMTYPE");
    // The full listings must match those taken at the start, so a segment or semaphore left behind
    // shows up as a difference.
    EXPECT_EQ(sysv_table("shm"), shm_before);
    EXPECT_EQ(sysv_table("sem"), sem_before);
}
