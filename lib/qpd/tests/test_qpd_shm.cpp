// The dictionary in shared memory: the real shmdict_load reads the listed
// dumps into the area, and a process that attaches the area takes the
// stored table and domain list instead of reading the dumps, as long as the
// dump on disk is the one that was loaded. The area lives in this test's
// private IPC namespace (the loader inherits it) and is removed at the end.
#include "lib/qpd/qpd.h"

#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/table.h"
#include "lib/al_1/user.h"
#include "mir/mir/loader.h"
#include "shm/shm.h"
#include "shm/shmdir.h"
#include "shm/tools/shmdict_load.h"
#include "tests/support/run_program.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <pwd.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

bool has(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

const char kDomains[] = "D\n:NAME:tcnumb\n:TYPE:l\n:DIGV:9\nD\n:NAME:tcnama\n:TYPE:s\n:CLEN:10\n";
const char kTable[] = "F\n:NAME:tccom000.numb\n:DOMA:tcnumb\n:DEFA:12\nF\n:NAME:tccom000.nama\n:DOMA:tcnama\n"
                      "I\n:IDNO:001\n:ACTI:1\n:DUPL:0\n:KEYF:tccom000.numb    \n";

struct SharedDictionary : ::testing::Test {
    vse_test::VseRoot root;
    bool area = false;
    void SetUp() override
    {
        static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;
        if (!private_ipc) GTEST_SKIP() << "no private IPC namespace on this machine";
        set_vse(root.root().c_str());
        const passwd *pw = getpwuid(getuid());
        std::string user = pw ? pw->pw_name : "root";
        for (const char *dir : {"lib/user/u", "lib/user"})
            root.write(std::string(dir) + "/u" + user, "timezone: UTC\npacc: Install\n");
        root.write("lib/fd" VSE_RELEASE ".Install", "*:" + root.path("dd") + "\n");
        root.write("dd/dtc.pd/dtc.pd", kDomains);
        root.write("dd/dtccom/dtccom000", kTable);
        root.write("lib/srdd_tab" VSE_RELEASE, "dtc.pd\ndtccom000\ndtccom000\ndzz.pd\ndtcnone00\nd../x.pd\n");
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(4096, 4)));
        long size = 0, step = 0;
        int max = 0;
        char *start = nullptr;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1) << "cannot create the shared-memory area";
        area = true;
        std::strcpy(user_info.pacc, "Install");
    }
    void TearDown() override
    {
        if (!area) return;
        testing::internal::CaptureStderr();
        clean_shm();
        while (shm_linked() > 0) unlink_shm();
        testing::internal::GetCapturedStderr();
    }
};

TEST_F(SharedDictionary, LoadedDumpsAreTakenFromTheAreaWhileTheFileIsUnchanged)
{
    auto r = vse_test::run_program("shmdict_load", {"-i", "-l", "-t"}, "", {{"VSE", root.root()}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "domain dump 'dtc.pd' is loaded\n")) << r.err;
    EXPECT_TRUE(has(r.err, "ddtable dump 'dtccom000' is loaded\n")) << r.err;
    EXPECT_TRUE(has(r.err, "ddtable dump 'dtccom000' was loaded\n")) << r.err;
    EXPECT_TRUE(has(r.err, "domain dump 'dzz.pd' not loaded")) << r.err;
    EXPECT_TRUE(has(r.err, "ddtable dump 'dtcnone00' not loaded")) << r.err;
    EXPECT_TRUE(has(r.err, "dump 'd../x.pd' not loaded")) << r.err;
    auto list = vse_test::run_program("shmdict_load", {"-p", "-t"}, "", {{"VSE", root.root()}});
    EXPECT_TRUE(has(list.err, "Domain dump 'dtc.pd'\n")) << list.err;
    EXPECT_TRUE(has(list.err, "Table dump 'dtccom000'\n")) << list.err;

    // This process: the stored copy, found by path and file state.
    int32_t debug = DEBUG_LEVEL;
    DEBUG_LEVEL |= 0x8000;
    init_local_dd();
    testing::internal::CaptureStderr();
    DdTable *t = ddtable("tccom000");
    std::string trace = testing::internal::GetCapturedStderr();
    ASSERT_NE(t, nullptr);
    EXPECT_TRUE(has(trace, "Domain dump tc load from srdd\n")) << trace;
    EXPECT_TRUE(has(trace, "Table dump tccom000 load from srdd\n")) << trace;
    struct stat st {};
    std::string path = root.path("dd/dtccom/dtccom000");
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    auto *node = static_cast<DdShmTableNode *>(sds_search(path.c_str(), &st));
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->table, t);
    // The stored model is whole: columns with their domains, the hidden
    // columns with their default, the key.
    DdColumn *numb = ddcolumn("tccom000.numb");
    ASSERT_NE(numb, nullptr);
    EXPECT_EQ(numb->type, DD_LONG);
    ASSERT_NE(numb->domain, nullptr);
    EXPECT_STREQ(numb->domain->name, "numb");
    DdColumn *compnr = ddcolumn("tccom000._compnr");
    ASSERT_NE(compnr, nullptr);
    ASSERT_NE(compnr->domain, nullptr);
    EXPECT_STREQ(compnr->domain->name, "compnr");
    EXPECT_EQ(t->default_row[compnr->offset], 0xFF);
    EXPECT_EQ(t->default_row[compnr->offset + 1], 0xFF);
    EXPECT_EQ(t->key_count, 1);

    // A dump changed on disk is read from there.
    auto stamp = std::filesystem::last_write_time(path);
    root.write("dd/dtccom/dtccom000", "F\n:NAME:tccom000.more\n:DOMA:tcnumb\n" + std::string(kTable));
    std::filesystem::last_write_time(path, stamp + std::chrono::seconds(10));
    init_local_dd();
    testing::internal::CaptureStderr();
    DdTable *fresh = ddtable("tccom000");
    trace = testing::internal::GetCapturedStderr();
    ASSERT_NE(fresh, nullptr);
    EXPECT_NE(fresh, t);
    EXPECT_TRUE(has(trace, "Table dump tccom000 load from disk\n")) << trace;
    EXPECT_NE(ddcolumn("tccom000.more"), nullptr);
    DEBUG_LEVEL = debug;
}

// The static object directory (SHMTYPE=static) holds the dumps by path.
TEST_F(SharedDictionary, StaticDirectoryHoldsTheDumpsByPath)
{
    setenv("SHMTYPE", "static", 1);
    // The directory type is read once per process; a process that chose the
    // shared data store already cannot show this (ctest runs each test alone).
    if (shmGetShmType() != 2) {
        unsetenv("SHMTYPE");
        GTEST_SKIP() << "the directory type was chosen before this test";
    }
    auto r = vse_test::run_program("shmdict_load", {"-i", "-l", "-t"}, "", {{"VSE", root.root()}, {"SHMTYPE", "static"}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "domain dump 'dtc.pd' is loaded\n")) << r.err;
    EXPECT_TRUE(has(r.err, "ddtable dump 'dtccom000' is loaded\n")) << r.err;
    EXPECT_TRUE(has(r.err, "ddtable dump 'dtccom000' was loaded\n")) << r.err;
    ASSERT_NE(shmSetShmContents(&vshellptrs[SHM_SLOT_OBJECTS]), nullptr);
    std::string path = root.path("dd/dtccom/dtccom000");
    auto *node = static_cast<DdShmTableNode *>(shmGetObjectByFN(path.c_str()));
    ASSERT_NE(node, nullptr);
    init_local_dd();
    DdTable *t = ddtable("tccom000");
    EXPECT_EQ(t, node->table);
    DdColumn *nama = ddcolumn("tccom000.nama");
    ASSERT_NE(nama, nullptr);
    EXPECT_EQ(nama->length, 10);
    unsetenv("SHMTYPE");
}

// A loaded object carries, in the area, the packages whose domains it uses,
// each once and with the address of that package's stored domain list; an
// object using a domain no loaded list knows stays out of the area.
TEST_F(SharedDictionary, LoadedObjectListsThePackagesOfItsDomains)
{
    root.write("dd/dab.pd/dab.pd", "D\n:NAME:abtext\n:TYPE:s\n:CLEN:20\n");
    const std::string code = "function main\n RET\nend\n";
    root.write("tmp/osum.d", "object\nvar a string 10 domain tcnama\nvar b string 10 domain abtext\n"
                             "var c string 10 domain tcnama\n" + code);
    root.write("tmp/obad.d", "object\nvar a string 10 domain tcnama\nvar z string 10 domain zzname\n" + code);
    root.write("tmp/onil.d", "object\n" + code);
    for (const char *o : {"osum/om", "obad/od", "onil/ol"}) {
        std::string name(o);
        std::filesystem::create_directories(root.path("dd/" + name.substr(0, name.find('/'))));
        auto a = vse_test::run_program("objasm", {root.path("tmp/" + name.substr(0, name.find('/')) + ".d"),
                                                  root.path("dd/" + name)});
        ASSERT_EQ(a.status, 0) << a.out << a.err;
    }
    root.write("lib/srdd_tab" VSE_RELEASE, "dtc.pd\ndab.pd\nosum\nobad\nonil\n");
    auto r = vse_test::run_program("shmdict_load", {"-i", "-l", "-t"}, "", {{"VSE", root.root()}});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(has(r.err, "load object (osum) path")) << r.err;
    EXPECT_TRUE(has(r.err, "load object (onil) path")) << r.err;
    EXPECT_FALSE(has(r.err, "load object (obad) path")) << r.err;

    auto stored = [&](const std::string &rel) -> void * {
        struct stat st {};
        std::string path = root.path(rel);
        if (stat(path.c_str(), &st) != 0) return nullptr;
        return sds_search(path.c_str(), &st);
    };
    sds_set_base(static_cast<SdsDeviceNode *>(shm_slot_get(SHM_SLOT_OBJECTS)));
    auto *tc = static_cast<DdDomainList *>(stored("dd/dtc.pd/dtc.pd"));
    auto *ab = static_cast<DdDomainList *>(stored("dd/dab.pd/dab.pd"));
    ASSERT_NE(tc, nullptr);
    ASSERT_NE(ab, nullptr);
    EXPECT_EQ(stored("dd/obad/od"), nullptr);

    auto *sum = static_cast<ObjectHeaderRecord *>(stored("dd/osum/om"));
    ASSERT_NE(sum, nullptr);
    ASSERT_NE(sum->object, nullptr);
    auto *packages = reinterpret_cast<const ShmObjectPackageList *>(sum->object->word);
    ASSERT_NE(packages, nullptr);
    ASSERT_EQ(packages->count, 2);
    EXPECT_STREQ(packages->packages[0].package, "tc");
    EXPECT_EQ(packages->packages[0].domain_list, tc);
    EXPECT_STREQ(packages->packages[1].package, "ab");
    EXPECT_EQ(packages->packages[1].domain_list, ab);

    // An object without domains has an empty list.
    auto *plain = static_cast<ObjectHeaderRecord *>(stored("dd/onil/ol"));
    ASSERT_NE(plain, nullptr);
    auto *none = reinterpret_cast<const ShmObjectPackageList *>(plain->object->word);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);
}

}  // namespace
