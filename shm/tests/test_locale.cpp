// Locales: the rules of the locale list, selection of a listed locale and of
// an unknown one (the built-in ISO-8859-1 locale), range bounds, the
// right-to-left flag, the set information, names that are no file names,
// and loading the list once into shared memory for every process.
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/tests/fork_child.h"
#include "lib/mb/iso8859.h"
#include "lib/mb/tests/locale_data.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "shm/shm.h"
#include "shm/shmdir.h"

using namespace locale_test;

// Shared-memory objects made here live in a private IPC namespace where the
// machine allows it.
static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

namespace {

// One installation for the whole program: the layer loads its data once per
// process, as every program does.
vse_test::VseRoot *sRoot = nullptr;

// Googletest calls SetUp before the first test and TearDown after the last one. A test program
// started again by execl runs this environment anew, so the fresh process gets its own
// installation. The root has to exist before set_vse() can name it, and the files are written into
// it last.
class LocaleEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        sRoot = new vse_test::VseRoot;
        set_vse(sRoot->root().c_str());
        make_installation(*sRoot);
    }
    void TearDown() override {
        delete sRoot;
        sRoot = nullptr;
    }
};
// The initializer runs before main(), which is early enough to register the environment.
// Googletest takes ownership of the object and deletes it, so nothing here may delete it through
// this pointer.
const auto *const sEnvironment = ::testing::AddGlobalTestEnvironment(new LocaleEnvironment);

class Locales : public ::testing::Test {
protected:
    // The reports are cleared first, so a failure message shows just what this initialization
    // said. ZSSinitialize() must also return 0 when an earlier test has already loaded the data. A
    // failed ASSERT here keeps the test body from running.
    void SetUp() override {
        reports().clear();
        ASSERT_EQ(ZSSinitialize(record), 0) << reports().all();
    }
};

// The layer loads its data once per process, so a test of what a program
// sees at start runs again in a fresh process of this test program.
vse_test::ChildResult rerun_in_fresh_process() {
    // The filter names just the running test, for example --gtest_filter=LocaleList.MissingFiles,
    // so the new process runs that test and no other.
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    return vse_test::in_child([&] {
        // execl() replaces the process image, which discards the data loaded so far, but it keeps
        // the environment. The variable therefore tells the new image to run the test body instead
        // of starting yet another process.
        setenv("ZSS_FRESH_PROCESS", "1", 1);
        execl("/proc/self/exe", "mb_test_locale", filter.c_str(), static_cast<char *>(nullptr));
        // Reached only when execl() fails. The non-zero status then fails the check in
        // IN_FRESH_PROCESS.
        return 127;
    });
}

// This has to be a macro because its return must leave the test body itself. In the first process
// it runs the test again, checks the exit status and returns; in the second the variable is set
// and control falls through to the body. A skipped test also exits with 0 and so counts as passed
// here.
#define IN_FRESH_PROCESS()                                              \
    do {                                                                \
        if (!getenv("ZSS_FRESH_PROCESS")) {                             \
            auto fresh = rerun_in_fresh_process();                      \
            EXPECT_EQ(fresh.status, 0) << fresh.out << fresh.err;       \
            return;                                                     \
        }                                                               \
    } while (0)

// The counter comes in through the argument pointer. The return value 1 lets the enumeration go
// on, as the expected count of nine shows.
int count_locale(ZssLocale *, void *arg) {
    ++*static_cast<int *>(arg);
    return 1;
}
// The callback of ZSSloop_locales() gets no argument of its own, so it counts in this variable,
// which the caller sets to 0 before the loop.
int sLooped = 0;
void loop_count(ZssLocale *) { sLooped++; }

}  // namespace

TEST_F(Locales, ListLinesAndTheirDefaults) {
    ZssLocale *de = ZSSfind_locale("de_DE");
    ASSERT_NE(de, nullptr);
    EXPECT_STREQ(de->charset_name, "ISO88591");   // the second de_DE line is ignored
    EXPECT_STREQ(de->nls_locale, "NULL");
    EXPECT_EQ(de->internal_factor, 1);
    EXPECT_EQ(de->database_factor, 1);
    // Minimum, maximum, forms minimum and forms maximum, in the order of the two arrays below. The
    // one-byte bounds repeat the same four, so k = 6 compares forms_min_1b and ext_forms_min_1b
    // with defaults[6 % 4] = 32.
    const ZssWideChar defaults[4] = {1, 247, 32, 122};
    const ZssWideChar got[8] = {de->db_min, de->db_max, de->forms_min, de->forms_max,
                                de->db_min_1b, de->db_max_1b, de->forms_min_1b, de->forms_max_1b};
    const uint32_t ext[8] = {de->ext_db_min, de->ext_db_max, de->ext_forms_min, de->ext_forms_max,
                             de->ext_db_min_1b, de->ext_db_max_1b, de->ext_forms_min_1b, de->ext_forms_max_1b};
    for (int k = 0; k < 8; k++) {
        EXPECT_EQ(got[k], defaults[k % 4]) << k;
        EXPECT_EQ(ext[k], defaults[k % 4]) << k;
    }

    // Names from rejected lines must not be found: x stands on a bad line, bad names a character
    // set that does not exist, and the third line has no colon to end a name.
    EXPECT_EQ(ZSSfind_locale("x"), nullptr);
    EXPECT_EQ(ZSSfind_locale("bad"), nullptr);
    EXPECT_EQ(ZSSfind_locale("no colon on this line"), nullptr);

    ZssLocale *twelve = ZSSfind_locale("twelve");
    ASSERT_NE(twelve, nullptr);
    EXPECT_EQ(twelve->internal_factor, 1);   // factors need all 13 fields
    EXPECT_EQ(twelve->database_factor, 1);

    ZssLocale *el = ZSSfind_locale("el_GR");
    ASSERT_NE(el, nullptr);
    EXPECT_EQ(el->internal_factor, 1);
    EXPECT_EQ(el->database_factor, 2);
    // The ext_ field keeps the native code, 193 = 0xC1, while forms_min holds the converted wide
    // character. Its low byte 0x41 is 0xC1 with the top bit cleared.
    EXPECT_EQ(el->ext_forms_min, 193u);
    EXPECT_EQ(el->forms_min, 0x9B070141u);   // native 0xC1, Greek capital alpha
    EXPECT_EQ(el->forms_max, 0x9B070179u);
    EXPECT_EQ(el->forms_min_1b, 65u);
    EXPECT_EQ(el->locale_flags & ZSS_LOCALE_RTL, 0);

    // A native bound without a ZSS form takes the default, silently.
    ZssLocale *ja = ZSSfind_locale("ja_JP");
    ASSERT_NE(ja, nullptr);
    EXPECT_EQ(ja->db_min, 0x9B0C2121u);
    EXPECT_EQ(ja->db_max, 247u);
    EXPECT_EQ(ja->ext_db_max, 247u);
    EXPECT_EQ(ja->forms_max, 0x9B0C2471u);
    EXPECT_EQ(ja->db_max_1b, 247u);
    EXPECT_FALSE(reports().has("0xfefe"));

    // The nine are de_DE, el_GR, ja_JP, he_IL, iso88591, twelve, ja_short, nolang and ../x. The
    // duplicate de_DE line and the rejected lines add nothing, and both ways of walking the list
    // must agree. A change to the test list changes this number.
    int n = 0;
    ZSSenumerate_locales(count_locale, &n);
    EXPECT_EQ(n, 9);
    sLooped = 0;
    ZSSloop_locales(loop_count);
    EXPECT_EQ(sLooped, 9);
}

// The reports of the list are made once, when the process loads it.
TEST(LocaleList, BadLinesAreReportedAndSkipped) {
    // This test uses TEST and not the Locales fixture, because the fixture's SetUp would load the
    // list and use up the reports before they could be examined.
    IN_FRESH_PROCESS();
    auto r = vse_test::in_child([] {
        reports().clear();
        if (ZSSinitialize(record) != 0) return 1;
        std::printf("%s", reports().all().c_str());
        return 0;
    });
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string list = list_name();
    EXPECT_NE(r.out.find("*** Error in ZSSread_locales:\nBad line in " + list + " (x)\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Can't find ZSS characterset 'NOSUCHSET' for locale 'bad'\n"), std::string::npos) << r.out;
}

TEST_F(Locales, SelectsAListedLocale) {
    ASSERT_EQ(ZSSsetlocale("el_GR", record), 0) << reports().all();
    EXPECT_STREQ(locale.name, "el_GR");
    EXPECT_EQ(is_iso88591, 0);
    ASSERT_NE(curset, nullptr);
    EXPECT_STREQ(curset->name, "ISO88597");
    EXPECT_NE(zss, ZSSbuiltin_table());
    EXPECT_TRUE(locale.locale_flags & ZSS_LOCALE_SINGLE_BYTE);
    EXPECT_EQ(ZSSfmin(), 0x9B070141u);
    EXPECT_EQ(ZSS_1B_fmin(), 65u);
    ASSERT_EQ(locale.set_info_count, 2);
    ZssSetInfo *greek = ZSSsetinfo(2);
    ASSERT_NE(greek, nullptr);
    EXPECT_STREQ(greek->name, "iso8859-7");
    EXPECT_EQ(greek->width, 1);
    EXPECT_EQ(greek->bidi, -1);
    // Selecting a locale also changes LANG for the process. Here it becomes C, while de_DE, whose
    // nls_locale is the text NULL, leaves it empty.
    EXPECT_STREQ(getenv("LANG"), "C");

    reports().clear();
    // Set numbers start at 1 and end at set_info_count, which is 2 for el_GR, so both 3 and 0 give
    // null.
    EXPECT_EQ(ZSSsetinfo(3), nullptr);
    EXPECT_EQ(ZSSsetinfo(0), nullptr);
    EXPECT_TRUE(reports().has("Bad set number: 3\n"));

    ASSERT_EQ(ZSSsetlocale("ja_JP", record), 0) << reports().all();
    // Coming from el_GR, the single-byte flag must be gone. From here on the general bounds and
    // the one-byte bounds differ: ZSSmin() is 0x9B0C2121 while ZSS_1B_min() is 1.
    EXPECT_FALSE(locale.locale_flags & ZSS_LOCALE_SINGLE_BYTE);
    EXPECT_EQ(ZSSmin(), 0x9B0C2121u);
    EXPECT_EQ(ZSSmax(), 247u);
    EXPECT_EQ(ZSSfmax(), 0x9B0C2471u);
    EXPECT_EQ(ZSS_1B_min(), 1u);
    EXPECT_EQ(ZSS_1B_max(), 247u);
    EXPECT_EQ(ZSS_1B_fmax(), 122u);
    EXPECT_EQ(ZSSsetinfo(3)->width, 2);
}

TEST_F(Locales, RightToLeftFlag) {
    ASSERT_EQ(ZSSsetlocale("he_IL", record), 0) << reports().all();
    EXPECT_TRUE(locale.locale_flags & ZSS_LOCALE_RTL);
    EXPECT_TRUE(curset->set_flags & 1u);   // the set is used by a right-to-left locale
    EXPECT_EQ(ZSSsetinfo(2)->bidi, 1);      // an 8859-8 font
    EXPECT_EQ(ZSSsetinfo(1)->bidi, -1);
    // The flag has to follow the selection. After the change to de_DE neither the locale nor its
    // current set may still carry it.
    ASSERT_EQ(ZSSsetlocale("de_DE", record), 0);
    EXPECT_FALSE(locale.locale_flags & ZSS_LOCALE_RTL);
    EXPECT_FALSE(curset->set_flags & 1u);
}

TEST_F(Locales, UnknownNameSelectsTheBuiltInLocale) {
    // Starting from a multi-byte locale makes leftovers visible: a bound, table or set that the
    // switch forgot to replace would still hold a ja_JP value.
    ASSERT_EQ(ZSSsetlocale("ja_JP", record), 0);
    reports().clear();
    // An unlisted name, both spellings of the built-in locale and null must all end in the same
    // state. ISO88591 is the name of a character set in the list, but not the name of a listed
    // locale.
    for (const char *name : {"xx_YY", "ISO-8859-1", "ISO88591", static_cast<const char *>(nullptr)}) {
        ASSERT_EQ(ZSSsetlocale(name, record), 0) << (name ? name : "null");
        EXPECT_STREQ(locale.name, "ISO-8859-1");
        EXPECT_STREQ(locale.charset_name, "ISO88591");
        EXPECT_EQ(is_iso88591, 1);
        EXPECT_EQ(zss, ZSSbuiltin_table());
        EXPECT_EQ(curset, ZSSbuiltin_table()->sets[0]);
        EXPECT_EQ(ZSSmin(), 1u);
        EXPECT_EQ(ZSSmax(), 0xF7u);
        EXPECT_EQ(ZSSfmin(), 0x20u);
        EXPECT_EQ(ZSSfmax(), 0x7Au);
        ASSERT_NE(ZSSsetinfo(1), nullptr);
        EXPECT_STREQ(ZSSsetinfo(1)->name, "iso8859-1");
    }
    EXPECT_TRUE(reports().texts.empty()) << reports().all();   // no set information read

    // A listed locale of that spelling is no ISO-8859-1 locale.
    ASSERT_EQ(ZSSsetlocale("iso88591", record), 0);
    EXPECT_EQ(is_iso88591, 0);
    EXPECT_NE(zss, ZSSbuiltin_table());
    EXPECT_STREQ(curset->name, "ISO88591");

    // Leaving and entering the built-in locale by hand.
    EXPECT_EQ(ZSSreset_default_locale(), -1);
    // The return value tells whether anything changed: 1 on entering the built-in locale and 0
    // when it is already active. ZSSreset_default_locale() gives -1 when there is nothing to leave
    // and 0 when it has left.
    EXPECT_EQ(ZSSset_default_locale(), 1);
    EXPECT_EQ(ZSSset_default_locale(), 0);
    EXPECT_EQ(ZSSreset_default_locale(), 0);
    EXPECT_NE(zss, ZSSbuiltin_table());
    // After leaving by hand a loaded table is in place but no set is current, so code that uses
    // curset must select a locale first.
    EXPECT_EQ(curset, nullptr);
    EXPECT_EQ(is_iso88591, 0);
}

TEST_F(Locales, NullNlsLocaleClearsLang) {
    setenv("LANG", "C.utf8", 1);
    ASSERT_EQ(ZSSsetlocale("de_DE", record), 0);
    // LANG has to remain set, with an empty value. The null check comes first because EXPECT_STREQ
    // alone would not tell a removed variable apart clearly.
    ASSERT_NE(getenv("LANG"), nullptr);
    EXPECT_STREQ(getenv("LANG"), "");
}

TEST_F(Locales, FailedSelections) {
    struct Case {
        const char *name, *report;
    };
    const Case cases[] = {
        {"ja_short", "Set number 3 referenced in EUCJP not available in ja_short\n"},
        {"nolang", "Can't set NLS locale 'no_such_LOCALE'\n"},
        // A listed name that is no single file name is a missing file, even
        // though lib/locale/../x exists.
        {"../x", "Can't open or read lib/locale/../x\n"},
    };
    for (const Case &c : cases) {
        reports().clear();
        EXPECT_EQ(ZSSsetlocale(c.name, record), -1) << c.name;
        EXPECT_TRUE(reports().has(c.report)) << c.name << ": " << reports().all();
        // Calling back() on an empty vector is undefined, so the test stops here if nothing was
        // reported. The last report must be the fatal one; with a handler given, the call comes
        // back with -1 instead of ending the program.
        ASSERT_FALSE(reports().classes.empty());
        EXPECT_EQ(reports().classes.back(), ZSS_FATAL);
    }
    EXPECT_EQ(ZSSsetlocale("el_GR", record), 0);   // the layer is usable afterwards
}

TEST(LocaleNames, OnlySingleComponents) {
    // Dots are refused only when they make up the whole name, so a..b passes while . and .. do
    // not.
    for (const char *ok : {"de_DE", "ja_JP.eucJP", "sr_RS@latin", "ISO-8859-1", "a..b"}) EXPECT_TRUE(ZSSis_safe_name(ok)) << ok;
    for (const char *bad : {"", ".", "..", "../x", "a/b", "/etc", "a b", "x;y", "a\\b"}) EXPECT_FALSE(ZSSis_safe_name(bad)) << bad;
    EXPECT_FALSE(ZSSis_safe_name(nullptr));
    EXPECT_FALSE(ZSSis_safe_name(std::string(300, 'a').c_str()));
}

TEST_F(Locales, SortWeightsGiveTheDatabaseBounds) {
    int w20 = iso_weight(0x20), wf7 = iso_weight(0xF7), wff = iso_weight(0xFF);
    // With these weights 0x20 sorts first and 0xFF last, so the bounds of de_DE become 0x20 and
    // 0xFF instead of 1 and 247. 0xF7 gets 200, below the 255 of 0xFF, so it cannot remain the
    // maximum.
    set_iso_weight(0x20, 0);
    set_iso_weight(0xF7, 200);
    set_iso_weight(0xFF, 255);
    ASSERT_EQ(ZSSsetlocale("de_DE", record), 0);
    EXPECT_EQ(ZSSmin(), 0x20u);
    EXPECT_EQ(ZSSmax(), 0xFFu);
    EXPECT_EQ(ZSS_1B_min(), 0x20u);
    EXPECT_EQ(ZSS_1B_max(), 0xFFu);
    EXPECT_EQ(locale.ext_db_max, 0xFFu);
    EXPECT_EQ(ZSSfmin(), 32u);   // forms bounds stay
    // The weights belong to the process and outlive this test. Without putting them back, later
    // tests that expect the bounds 1 and 247 would depend on the order in which they run.
    set_iso_weight(0x20, w20);
    set_iso_weight(0xF7, wf7);
    set_iso_weight(0xFF, wff);
}

TEST_F(Locales, FileNames) {
    char buf[64];
    std::string o = std::string("lib/zss_c") + get_release(), l = std::string("lib/zss_locale") + get_release();
    EXPECT_EQ(GetZssOFilename(buf), int(o.size()));
    EXPECT_EQ(buf, o);
    EXPECT_EQ(GetZssLocFilename(buf), int(l.size()));
    EXPECT_EQ(buf, l);
    EXPECT_EQ(ZSSdontreadunicode(), 1);
    EXPECT_EQ(ZSSsetlocale("nowhere", record), 0);   // still the built-in locale, no set information
    EXPECT_STREQ(locale.name, "ISO-8859-1");
}

// Without a handler a fatal report ends the program, as the first report
// of a missing set information shows.
TEST(LocaleFatal, WithoutHandlerTheProgramEnds) {
    IN_FRESH_PROCESS();
    auto r = vse_test::in_child([] {
        ZSSsetlocale("ja_short", nullptr);
        return 0;
    });
    // The child would return 0 if ZSSsetlocale() came back, so status 1 shows that the call ended
    // the process.
    EXPECT_EQ(r.status, 1);
    const std::string last = "*** Error in ZSSsetlocale:\nSet number 3 referenced in EUCJP not available in ja_short\n";
    // The sizes are unsigned, so a shorter output would make the subtraction below wrap around.
    // Only the tail is compared, since reports about bad list lines may be printed before the
    // fatal one.
    ASSERT_GE(r.err.size(), last.size()) << r.err;
    EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last);
}

TEST(LocaleList, InvalidFactorEndsTheList) {
    IN_FRESH_PROCESS();
    struct Case {
        const char *line, *report;
    };
    // Both lines have all 13 fields, so their last two are read as factors. The second case gets
    // past its internal factor 4 and fails on the external factor 0.
    const Case cases[] = {
        {"f: ISO88591, NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 5, 1\n", "Invalid internal factor: 5\n"},
        {"f: ISO88591, NULL, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0\n", "Invalid external factor: 0\n"},
    };
    for (const Case &c : cases) {
        auto r = vse_test::in_child([&] {
            vse_test::VseRoot root;
            set_vse(root.root().c_str());
            std::string list = std::string("a: ISO88591, NULL\n") + c.line + "b: ISO88591, NULL\n";
            make_installation(root, list.c_str());
            int rc = ZSSinitialize(record);
            std::printf("%d %d %d\n%s", rc, ZSSfind_locale("a") != nullptr, ZSSfind_locale("b") != nullptr,
                        reports().all().c_str());
            return 0;
        });
        // The three numbers say that initialization failed, that a was found and that b was not:
        // entries before the invalid line stay, and nothing after it is read.
        EXPECT_EQ(r.out.substr(0, 7), "-1 1 0\n") << r.out << r.err;
        EXPECT_NE(r.out.find(c.report), std::string::npos) << r.out;
    }
}

TEST(LocaleList, MissingFiles) {
    IN_FRESH_PROCESS();
    auto r = vse_test::in_child([] {
        vse_test::VseRoot root;
        set_vse(root.root().c_str());
        int rc = ZSSsetlocale("de_DE", record);
        std::printf("%d\n%s", rc, reports().all().c_str());
        return 0;
    });
    std::string file = std::string("lib/zss_c") + get_release();
    // The character set file is reported and the locale list is not, so the sets are read first
    // and their absence ends the loading. No locale has been selected yet, hence the prefix.
    EXPECT_EQ(r.out, "-1\n(Unknown locale) *** Error in ZSSsetlocale:\nCan't open or read " + file + "\n") << r.err;
}

// The shared-memory loader puts the sets and the list into the area once;
// a later program finds both there and reads neither file.
TEST(LocaleShared, LoadedOnceForEveryProcess) {
    IN_FRESH_PROCESS();
    if (!private_ipc) GTEST_SKIP() << "no private IPC namespace";
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    make_installation(root);
    root.write("lib/shm_param", "# names the area\n");
    setenv("SHMTYPE", "static", 1);
    const long segsize = 1 << 22;
    auto inside = [segsize](const void *p) {
        uintptr_t a = reinterpret_cast<uintptr_t>(p);
        return a >= SHM_DEFAULT_START && a < SHM_DEFAULT_START + uintptr_t(2 * segsize);
    };

    // Each exit status from 2 to 6 names the step that failed. The order matters: the area must
    // exist before the object directory can be set up in it, and the directory before the data is
    // loaded.
    auto loader = vse_test::in_child([&] {
        if (alloc_m_seg(segsize, 2, reinterpret_cast<char *>(SHM_DEFAULT_START), 0x1000000) != 1) return 2;
        if (!shmInitGlobals(shm_brk, &vshellptrs[SHM_SLOT_OBJECTS])) return 3;
        shmdictLoadNodeArrays(10);
        if (ZSSload_in_shared_memory(1) != 0) return 4;
        if (!inside(zss) || !inside(ZSSfind_locale("ja_JP"))) return 5;
        char list[64];
        GetZssLocFilename(list);
        // The list is registered in the area under its file name, which is how a later program can
        // look it up.
        void *in_area = shmGetZssObject(list);
        if (!inside(in_area)) {
            std::fprintf(stderr, "%p %p %s\n", in_area, static_cast<void *>(zss), list);
            return 6;
        }
        return 0;
    });
    ASSERT_EQ(loader.status, 0) << loader.err;
    EXPECT_NE(loader.err.find("ZSS: loading locales...\n"), std::string::npos) << loader.err;

    // Files that could no longer be read: only the area can answer.
    root.write(charset_test::compiled_name(), "garbage");
    // This line differs from the shared data on purpose. If the file were read after all, ja_JP
    // would select ISO88591 and not the EUCJP expected below.
    root.write(list_name(), "ja_JP: ISO88591, NULL\n");
    auto user = vse_test::in_child([&] {
        if (link_shm() != 0) return 2;
        if (ZSSinitialize(record) != 0) return 3;
        std::printf("%d\n", ZSSis_shared());
        if (ZSSsetlocale("ja_JP", record) != 0) return 4;
        std::printf("%s %d %d\n", curset->name, inside(zss), inside(curset->allocations));
        char out[16];
        std::printf("%d\n", ZSSextmbs_n2zssmbs_n(out, "\xA4\xA2", 2, sizeof out, 0));
        return 0;
    });
    EXPECT_EQ(user.status, 0) << user.err << user.out;
    // After the sharing state come the current set, two ones showing that the table and the set's
    // allocations lie in the area, and the length 4 to which the two EUC bytes were converted.
    EXPECT_EQ(user.out, "3\nEUCJP 1 1\n4\n") << user.err;

    testing::internal::CaptureStderr();
    // System V segments outlive the processes that made them, so a last child attaches, clears the
    // contents and removes the area.
    auto cleanup = vse_test::in_child([] {
        if (link_shm() != 0) return 2;
        shmClearShmContents(nullptr);
        clean_shm();
        return 0;
    });
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cleanup.status, 0);
    unsetenv("SHMTYPE");
}

// What every program gets from its start-up, before any file is read: the
// built-in ISO-8859-1 locale, whose conversions copy bytes.
TEST(LocaleStart, DefaultLocaleNeedsNoFiles) {
    IN_FRESH_PROCESS();
    vse_test::VseRoot root;   // an empty installation
    set_vse(root.root().c_str());
    EXPECT_EQ(ZSSset_default_locale(), 1);
    EXPECT_EQ(ZSSset_default_locale(), 0);
    EXPECT_EQ(is_iso88591, 1);
    EXPECT_STREQ(locale.name, "ISO-8859-1");
    EXPECT_EQ(curset, ZSSbuiltin_table()->sets[0]);
    char out[8];
    EXPECT_EQ(ZSSextmbs2zssmbs(out, "\xE9t\xE9"), 3);
    EXPECT_STREQ(out, "\xE9t\xE9");
    // This direction is no plain copy: the four bytes 9B 9C 9D 01 come out as a single space, so
    // six bytes become the three of "a z".
    EXPECT_EQ(ZSSzssmbs2extmbs(out, "a\x9B\x9C\x9D\x01z"), 3);
    EXPECT_STREQ(out, "a z");
}

// Loading into shared memory needs the area.
TEST(LocaleShared, LoaderNeedsTheArea) {
    IN_FRESH_PROCESS();
    vse_test::VseRoot root;
    set_vse(root.root().c_str());
    make_installation(root);
    reports().clear();
    // The loader takes no handler argument, so the handler is installed beforehand. That also
    // keeps the report about the file out of the captured standard error, which must hold exactly
    // one line.
    zss_set_error_handler(record);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ZSSload_in_shared_memory(1), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ZSS: no shared memory available\n");
    std::string file = charset_test::compiled_name();
    EXPECT_TRUE(reports().has("*** Error in ZSSload_in_shared_memory:\nCan't open or read " + file + "\n"))
        << reports().all();
}
