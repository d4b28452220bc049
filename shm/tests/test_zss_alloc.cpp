// ZSS allocation and error reports: where memory comes from, how a report is
// built and delivered, the fatal exit, the abort countdown, silent stretches
// and the debug printer.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_locale.h"
#include "lib/al_1/env.h"
#include "shm/shm.h"
#include "tests/support/vse_root.h"

// Shared-memory objects made here live in a private IPC namespace where the
// machine allows it.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

namespace {

struct Report { int error_class; std::string text; };
// The handler is a plain function that gets a class and a text but no context pointer, so the
// reports it sees must be collected in a variable outside the fixture.
std::vector<Report> reports;
// The text is copied into a std::string, so a report can still be checked after the handler has
// returned.
void record(int error_class, const char *text) { reports.push_back({error_class, text}); }

// Handler, default locale name and the warnings switch belong to the library and outlive a test.
// They are therefore reset on both sides of each test, so that neither an earlier test nor a later
// one sees a leftover.
class ZssReports : public ::testing::Test {
protected:
    void SetUp() override {
        reports.clear();
        zss_set_error_handler(nullptr);
        zss_set_default_error_locale_name(nullptr);
        // In this style the child of a death test runs the test program anew up to the death
        // statement, instead of going on from a forked copy. State kept since the first report in
        // this process therefore does not reach the child.
        GTEST_FLAG_SET(death_test_style, "threadsafe");
    }
    void TearDown() override {
        zss_set_error_handler(nullptr);
        zss_set_default_error_locale_name(nullptr);
        ZSSenablewarnings(0);
    }
};

void *failing_alloc(size_t) { return nullptr; }

}  // namespace

// ------------------------------------------------------------------ messages

TEST_F(ZssReports, MessageTableByNumber) {
    struct Case { int number; const char *text; };
    const Case cases[] = {
        {0, "Error 0"},
        {21, "*** Error in %s:\n"},
        {35, "Seek error\n"},
        {39, "Partial multibyte character at end of string\n"},
        {40, "Incomplete multibyte character\n"},
        {41, "Target string (%d) not big enough (source %d)\n"},
        {53, "Database error %d while opening xqaad110 in company 000\n"},
        {54, "Unknown error code\n"},
        {-1, "Unknown error code\n"},
    };
    // Number 0 has a text without a newline, while 54 and -1 share one fallback text. The %s and
    // %d are still unfilled here, because the table returns the raw format.
    for (const Case &c : cases) EXPECT_STREQ(ZSSerrorstr(c.number), c.text) << c.number;
}

TEST_F(ZssReports, WithoutHandlerTheReportGoesToStandardError) {
    testing::internal::CaptureStderr();
    zss_error("f", ZSS_WARNING, 40);
    zss_error("", ZSS_WARNING, 30, 0x9b054142u);
    // A null name acts like the empty one: the "*** Error in" heading is left out and only the
    // message itself is printed.
    zss_error(nullptr, ZSS_WARNING, 35);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "*** Error in f:\nIncomplete multibyte character\n"
              "Can't convert ZSS character 0x9b054142\n"
              "Seek error\n");
    // The number of the latest report stays readable: after 40, 30 and 35 it is 35.
    EXPECT_EQ(zss_errno, 35);
}

TEST_F(ZssReports, FatalWithoutHandlerEndsTheProcessWithStatus1) {
    // The expected text is a regular expression, so the literal asterisks are escaped.
    EXPECT_EXIT(zss_error("f", ZSS_FATAL, 35), testing::ExitedWithCode(1),
                "\\*\\*\\* Error in f:\nSeek error\n");
}

TEST_F(ZssReports, HandlerGetsClassAndTheWholeText) {
    zss_set_error_handler(record);
    zss_error("f", ZSS_FATAL, 35);   // the process goes on
    zss_error("", ZSS_WARNING, 23, "/x/y");
    // The prefix in parentheses is chosen per report: the name of the current locale if it has
    // one, else the default name, else "Unknown locale". The calls below go through the last two
    // steps in reverse, first "de_DE" and then "fr_FR" over it.
    zss_set_default_error_locale_name("de_DE");
    zss_error("g", ZSS_WARNING, 15, 300, 256);
    ZssLocale saved = locale;
    char name[] = "fr_FR";
    locale.name = name;
    zss_error("h", 6, 40);
    // locale.name points into the local array, so the saved locale must be back before this
    // function returns.
    locale = saved;
    ASSERT_EQ(reports.size(), 4u);
    EXPECT_EQ(reports[0].error_class, 1);
    EXPECT_EQ(reports[0].text, "(Unknown locale) *** Error in f:\nSeek error\n");
    EXPECT_EQ(reports[1].text, "(Unknown locale) Can't open /x/y\n");
    EXPECT_EQ(reports[2].text, "(de_DE) *** Error in g:\n300 : bad set number; must be between 0 and 256\n");
    EXPECT_EQ(reports[3].error_class, 6);
    EXPECT_EQ(reports[3].text, "(fr_FR) *** Error in h:\nIncomplete multibyte character\n");
}

TEST_F(ZssReports, NamesAndArgumentsAreDataNotFormats) {
    zss_set_error_handler(record);
    // If the name or the argument were used as a format, %s and %x would read arguments that were
    // never passed and %n would write through one. The expected texts show them copied character
    // by character.
    zss_error("%s%n%x", ZSS_WARNING, 24, "%n%s");
    zss_set_default_error_locale_name("%n");
    zss_error("g", ZSS_WARNING, 0);
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[0].text, "(Unknown locale) *** Error in %s%n%x:\nCan't open or read %n%s\n");
    EXPECT_EQ(reports[1].text, "(%n) *** Error in g:\nError 0");
}

TEST_F(ZssReports, LongReportIsCutToItsArea) {
    zss_set_error_handler(record);
    std::string path(2000, 'p');
    // The 2000 characters go in twice, as name and as argument, so the text overflows its area.
    // What arrives is the beginning, cut to ZSS_REPORT_SIZE - 1 characters, which leaves one byte
    // for the terminator.
    zss_error(path.c_str(), ZSS_WARNING, 24, path.c_str());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].text.size(), size_t(ZSS_REPORT_SIZE - 1));
    EXPECT_EQ(reports[0].text.rfind("(Unknown locale) *** Error in ppp", 0), 0u);
}

// ------------------------------------------------------------ abort countdown

TEST_F(ZssReports, AbortCountdownFromZSSABORT) {
    // Each case runs in a fresh process: the setting is read at the first report.
    setenv("ZSSABORT", "2", 1);
    // With 2 the first report returns and the second one aborts, after its own text has been
    // printed. The line between the two calls proves that the first came back.
    EXPECT_DEATH(
        {
            zss_error("f", ZSS_WARNING, 40);
            fprintf(stderr, "first returned\n");
            zss_error("f", ZSS_WARNING, 39);
        },
        "first returned\n\\*\\*\\* Error in f:\nPartial multibyte character at end of string\n"
        ".*: zss_error: aborting process...");
    setenv("ZSSABORT", "1", 1);
    EXPECT_DEATH(zss_error("", ZSS_WARNING, 35), "Seek error\n.*aborting process");
    // These values leave the countdown off: five reports in a row return and the child reaches its
    // own exit(0).
    for (const char *off : {"0", "", "-3", "256"}) {   // 256: low byte 0
        setenv("ZSSABORT", off, 1);
        EXPECT_EXIT(
            {
                for (int i = 0; i < 5; i++) zss_error("", ZSS_WARNING, 35);
                exit(0);
            },
            testing::ExitedWithCode(0), "")
            << "ZSSABORT=" << off;
    }
    unsetenv("ZSSABORT");
}

// ------------------------------------------------------------ silent stretches

TEST_F(ZssReports, SilentDropsWarningsAndRestoresExactlyTheHandlerBefore) {
    // Without a handler: afterwards still none (reports reach stderr).
    EXPECT_EQ(ZSSsilent(1), 1);
    testing::internal::CaptureStderr();
    zss_error("f", ZSS_WARNING, 40);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ZSSsilent(0), 0);
    testing::internal::CaptureStderr();
    zss_error("", ZSS_WARNING, 35);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Seek error\n");

    // With a handler.
    zss_set_error_handler(record);
    ZSSsilent(1);
    zss_error("f", ZSS_WARNING, 40);
    ZSSsilent(0);
    zss_error("f", ZSS_WARNING, 40);
    // Two warnings were sent, but the first fell into the silent stretch, so only the second was
    // recorded.
    EXPECT_EQ(reports.size(), 1u);

    // Warnings kept visible: neither call changes anything.
    ZSSenablewarnings(1);
    ZSSsilent(1);
    zss_error("f", ZSS_WARNING, 40);
    EXPECT_EQ(reports.size(), 2u);
    // The matching end of a stretch that never took effect must not touch the handler either.
    ZSSsilent(0);
    EXPECT_EQ(reports.size(), 2u);
}

TEST_F(ZssReports, SilentStillEndsTheProcessOnAFatalReport) {
    // Silence applies to warnings only: a fatal report is still printed and still ends the process
    // with status 1.
    EXPECT_EXIT(
        {
            ZSSsilent(1);
            zss_error("f", ZSS_FATAL, 35);
        },
        testing::ExitedWithCode(1), "Seek error");
}

TEST_F(ZssReports, SaveAndRestoreHandler) {
    zss_set_error_handler(record);
    zss_save_error_handler();
    zss_set_error_handler(nullptr);
    // There is room for one saved handler. Were this second call to overwrite it, the null handler
    // would be restored below and the report would miss the recorder.
    zss_save_error_handler();   // one is saved already: kept
    zss_restore_error_handler();
    zss_error("", ZSS_WARNING, 35);
    EXPECT_EQ(reports.size(), 1u);
    zss_set_error_handler(nullptr);
    zss_restore_error_handler();   // nothing saved: no change
    testing::internal::CaptureStderr();
    zss_error("", ZSS_WARNING, 35);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Seek error\n");
}

// ------------------------------------------------------------------ debug

TEST_F(ZssReports, DebugPrinterFiltersByLevel) {
    int saved = zss_debug_level;
    zss_debug_level = 0;
    testing::internal::CaptureStderr();
    // Level 0 is printed even with the mask at 0, and the result is the number of characters
    // written: "a1" and the newline make 3.
    EXPECT_EQ(zss_debug(0, "a%d\n", 1), 3);
    EXPECT_EQ(zss_debug(4, "b\n"), 0);
    // The level is a set of bits, not a threshold: 4 | 1 is 5, so level 4 passes (4 & 5 is 4)
    // while the lower level 2 does not (2 & 5 is 0).
    zss_debug_level = 4 | 1;
    EXPECT_EQ(zss_debug(4, "c\n"), 2);
    EXPECT_EQ(zss_debug(2, "d\n"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "a1\nc\n");
    zss_debug_level = saved;
}

// ---------------------------------------------------------------- allocation

TEST(ZssAlloc, PermanentZeroFilledMemoryAndCopies) {
    auto *p = static_cast<unsigned char *>(zss_malloc(100));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 100; i++) ASSERT_EQ(p[i], 0);
    // The last two bytes are the letters A and B, but written as letters they would be read as
    // further digits of the \x05 escape.
    char *s = ZSSstrsave("ab\x9B\x05\x41\x42");
    EXPECT_STREQ(s, "ab\x9B\x05\x41\x42");
    EXPECT_STREQ(zss_strsave("xyz"), "xyz");
    EXPECT_EQ(ZSSstrsave(nullptr), nullptr);
}

TEST(ZssAlloc, SettableAllocationFunction) {
    // This initialization compiles only while shm_brk has the signature that ZSSset_alloc takes.
    ZssAllocFunction to_shared_memory = shm_brk;   // the loader's switch
    EXPECT_NE(to_shared_memory, nullptr);
    ZSSset_alloc(failing_alloc);
    EXPECT_EQ(sMallocFun, failing_alloc);
    EXPECT_EQ(ZSSmalloc(8), nullptr);
    // The copy also goes through the settable function, and a failed allocation comes back as
    // null.
    EXPECT_EQ(ZSSstrsave("abc"), nullptr);
    // The setting holds for the whole process, so the normal function must be put back or later
    // allocations would fail too.
    ZSSset_alloc(zss_malloc);
    EXPECT_NE(ZSSmalloc(8), nullptr);
}

TEST(ZssAlloc, PoolIsReleasedAsAWholeAndReservedAnew) {
    EXPECT_EQ(zss_free_pool(), 0);   // nothing reserved: nothing done
    auto *p = static_cast<unsigned char *>(zss_pool_alloc(40));
    ASSERT_NE(p, nullptr);
    for (int i = 0; i < 40; i++) ASSERT_EQ(p[i], 0);
    long size = 0;
    int first_id = 0;
    ASSERT_EQ(mal_mem_info(p, &size, &first_id), 1);   // individually freeable
    EXPECT_GT(first_id, 0);
    // The block may move as it grows from 40 to 400 bytes, so only the returned pointer counts
    // from here on.
    p = static_cast<unsigned char *>(zss_pool_realloc(p, 400));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(zss_free_pool(), 0);
    // Releasing the pool removes its whole memory group, so the old id finds nothing and p must no
    // longer be used.
    EXPECT_EQ(mal_get_group(first_id), nullptr);
    void *q = zss_pool_alloc(16);
    int second_id = 0;
    ASSERT_EQ(mal_mem_info(q, &size, &second_id), 1);
    // The next allocation reserved a new group rather than reviving the released one.
    EXPECT_NE(second_id, first_id);
    EXPECT_EQ(zss_free_pool(), 0);
}

// Lines of a /proc/sysvipc table (System V objects that exist now).
static std::string sysv_table(const char *table) {
    std::ifstream in(std::string("/proc/sysvipc/") + table);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

TEST(ZssAlloc, LoaderAllocatesInsideTheSharedMemoryArea) {
    // Elsewhere, objects of unrelated processes could come and go between the two snapshots of the
    // tables and spoil the comparison.
    if (!private_ipc) GTEST_SKIP() << "no private IPC namespace";
    std::string shm_before = sysv_table("shm"), sem_before = sysv_table("sem");
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    root.write("lib/shm_param", "# names the area\n");   // the area's key is made from it
    const long segsize = 65536;
    testing::internal::CaptureStderr();
    // Size, segment limit, start address and step are passed directly, so the file written above
    // needs no values. The step of 0x1000000 is far larger than the 65536 bytes of a segment,
    // which keeps neighbouring segments apart.
    ASSERT_EQ(alloc_m_seg(segsize, 2, reinterpret_cast<char *>(SHM_DEFAULT_START), 0x1000000), 1);
    ZSSset_alloc(shm_brk);
    char *copy = ZSSstrsave("de_DE");
    auto *table = static_cast<unsigned char *>(ZSSmalloc(104));
    ZSSset_alloc(zss_malloc);
    // Covers the first segment only, as a half-open range: the start address belongs to it, start
    // plus 65536 does not.
    auto inside = [&](const void *p) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= SHM_DEFAULT_START && a < SHM_DEFAULT_START + uintptr_t(segsize);
    };
    ASSERT_NE(copy, nullptr);
    EXPECT_STREQ(copy, "de_DE");
    EXPECT_TRUE(inside(copy));
    ASSERT_NE(table, nullptr);
    EXPECT_TRUE(inside(table));
    for (int i = 0; i < 104; i++) EXPECT_EQ(table[i], 0);
    EXPECT_FALSE(inside(ZSSmalloc(16)));   // back in process memory
    // Removes the area, so copy and table must not be read after this. The tables of shared memory
    // and semaphores must then match the snapshots taken before the area was made.
    clean_shm();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sysv_table("shm"), shm_before);
    EXPECT_EQ(sysv_table("sem"), sem_before);
}
