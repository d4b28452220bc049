// The shared dictionary cache inside one driver process, over a real area
// in the test's private IPC namespace: a dictionary with split strings,
// arrays, a hashed index, reference counters and references is stored and
// copied back so that its listing is the build's; companies mapped to one
// physical company share one stored dictionary; a client that ignores
// references gets no cache.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/dbs_shm.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

// Each test sends a dictionary through the server's request reader. To play a second driver, a
// test drops the process's own dictionaries and looks the table up again, so that only the shared
// area can supply it. Results are read in three places: the dictionary returned, the counters in
// the cache header and the driver log. The fixture allocates and links the area before it starts
// logging and attaches the session, and it removes the area last, when nothing uses it any more.
int db_initialize_driver(DbsServer *) { return 1; }

using dbs_test::DdPayload;

namespace {

// Runs while static objects are set up, before the tests start, so their segments already land in
// the new namespace. The kernel refuses the call without the needed privilege; the value is then
// false and SetUp only prints a note.
const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

int test_handle_ddinfo(void *, void *, void *) { return 0; }
// Query 0 gets the lowest bit of the options, so options 5 gives 1 and options 4 gives 0. Query 3
// gets 1 whatever the options are, and other queries get 0.
int test_idxopt(uint32_t options, int query)
{
    if (query == 0) return options & 1;
    if (query == 3) return 1;
    return 0;
}
// The word for index n is at place 1 + n, so index 2 is marked at place 3. This is what gives the
// second index of the first test its hash column.
int test_storage(void *, void *, void *storage)
{
    static_cast<DbsStorageInfo *>(storage)->words[1 + 2] = 1;   // index 2 hashed
    return 0;
}

// Compares addresses as numbers, since p may belong to no segment at all. The range excludes its
// end: a segment at 0x1000 of size 0x400 holds 0x13ff but not 0x1400. The walk stops at the first
// entry without an address, so attached segments have to stand at the front of the table.
bool in_area(const void *p)
{
    ShmSegmentTable *h = ShmGetNode();
    auto a = reinterpret_cast<uintptr_t>(p);
    for (int i = 0; h && i < SHM_TABLE_ENTRIES && h->seg[i].attach; ++i) {
        auto s = reinterpret_cast<uintptr_t>(h->seg[i].attach);
        if (a >= s && a < s + static_cast<uintptr_t>(h->segsize)) return true;
    }
    return false;
}

class DbsShm : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    // Taken when the fixture is constructed, before SetUp makes the area, so that TearDown can
    // tell this test's segments and semaphores from those that were there.
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");
    int32_t session = 0;
    // Has to be declared after root, because members are initialised in the order of declaration
    // and this one uses root.
    std::string logpath = root.path("dbs.log");
    // A member and not a local, because the server holds a pointer to it until TearDown sets
    // attach_line to null.
    char line[16] = "host env srv a";

    // The order matters: the parameter file is written before it is read, and its values are
    // needed to allocate the area, which has to be linked before a dictionary can be stored in it.
    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        set_vse(root.root().c_str());
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 4)));
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        ASSERT_TRUE(shm_linked() > 0 || link_shm_nolog() == 0);
        dbs_server = &static_server;
        dbs_test::driver_properties(static_server.properties, test_idxopt);
        static_server.functions.handle_ddinfo = test_handle_ddinfo;
        static_server.functions.get_dd_storage = test_storage;
        static_server.client_float_format = 2;
        static_server.use_shm_info = 1;
        // Has to be 0 for the cache to be used at all; one test sets it to 1 to see the cache
        // refused.
        static_server.references_off = 0;
        static_server.attach_line = line;
        static_server.dbslog = DBSLOG_DICT | DBSLOG_DEBUG;
        static_server.dbslog_name = const_cast<char *>(logpath.c_str());
        ASSERT_EQ(dbs_init_logging(), 0);
        // The tests run in one process, so what an earlier one left in these static variables is
        // cleared here.
        dbs_shm_reset_process();
        compnrSetList(nullptr);
        dbs_reset_mbstore();
        dbs_create_dd_hash_list();
        DbRequest r = {};
        std::strcpy(r.session_name, "shm");
        ASSERT_EQ(dbs_attach_session(&r), 0);
        session = r.session_id;
    }
    void TearDown() override
    {
        // Google Test runs TearDown even after a failed assertion in SetUp, in which case there
        // may be no session to close.
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        // Logging ends before the name is taken away, since dbslog_name points into the fixture's
        // logpath.
        dbs_exit_logging();
        log_level = 0;
        static_server.dbslog = 0;
        static_server.dbslog_name = nullptr;
        static_server.attach_line = nullptr;
        compnrSetList(nullptr);
        dbs_shm_reset_process();
        testing::internal::CaptureStderr();
        clean_shm();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }
    // Calls the request reader directly, without the loop, and so leaves out the first byte, the
    // request code. dbs_errno is cleared beforehand, so the value returned belongs to this
    // request.
    int send(const DdPayload &p)
    {
        dbs_errno = 0;
        std::string bytes = p.request(session).substr(1);
        DbRequest r = {};
        dbs_test::fed(server_get_commu_ddinfo, &r, bytes);
        return dbs_errno;
    }
    // What the driver log got since the last call.
    std::string take_log()
    {
        std::fflush(dbs_log_file());
        std::string all = root.read("dbs.log");
        std::string text = all.substr(std::min(seen, all.size()));
        seen = all.size();
        return text;
    }
    // The dictionary listing in a piece of the log.
    static std::string listing(const std::string &text)
    {
        size_t at = text.find("----- Dictionary for");
        if (at == std::string::npos) return "";
        const std::string mark = "\t--------------------------------\n";
        size_t end = text.find(mark, at);
        return end == std::string::npos ? text.substr(at) : text.substr(at, end + mark.size() - at);
    }
    // Forgets the process's dictionaries, as a new driver has none.
    void new_process_dictionaries()
    {
        dbs_remove_dd_hash_list();
        dbs_create_dd_hash_list();
    }
    DbsShmDDCache *header() { return shm_dbs_info; }
    size_t seen = 0;
};

TEST_F(DbsShm, AStoredDictionaryComesBackAsItWasBuilt)
{
    DdPayload p;
    p.table = "tshm0001";
    p.col("k", 4, 3).col("s", 15, 6).col("a", 6, 2, 0x01, 3).col("Refcntu", 4, 3).col("Refcntd", 4, 3);
    p.index(1, 0, {0}).index(2, 1, {1, 2});
    p.combined.push_back({"kands", {0, 1}});
    p.to_refs.push_back({"tchild01.par", 3});
    p.from_refs.push_back({"tshm0001.s", "tpar0001.key", 1});
    p.flags = 1;
    ASSERT_EQ(send(p), 0);
    std::string built = take_log();
    ASSERT_NE(built.find("Store dbs_dd in shared memory, key = 'tshm0001001' - hash created"), std::string::npos)
        << built;
    ASSERT_NE(header(), nullptr);
    EXPECT_EQ(header()->n_dd, 1u);
    // More than the bare structure is counted, since columns, indexes and strings have to be
    // stored along with it.
    EXPECT_GT(header()->dd_bytes, sizeof(DbsTableDD));
    std::string first = listing(built);
    ASSERT_FALSE(first.empty()) << built;

    new_process_dictionaries();
    DbsTableDD *d = search_or_create_dd("tshm0001", 1);
    ASSERT_NE(d, nullptr) << dbs_errno;
    std::string copied = take_log();
    EXPECT_NE(copied.find("for 'tshm0001001'  - Found "), std::string::npos) << copied;
    // The listing is compared as a whole, so a difference in anything it prints would fail here,
    // even where no check below looks at that detail.
    EXPECT_EQ(listing(copied), first);
    EXPECT_EQ(header()->hits, 1u);
    // The copy is the process's own: the layer and the reference
    // resolution write into it, never into what other drivers read.
    EXPECT_FALSE(in_area(d));
    EXPECT_FALSE(in_area(d->columns));
    EXPECT_FALSE(in_area(d->base_columns));
    EXPECT_FALSE(in_area(d->indexes[1].key_info));
    EXPECT_FALSE(in_area(d->to_refs));
    EXPECT_FALSE(in_area(d->to_refs[0].table));
    EXPECT_FALSE(in_area(d->from_refs));
    EXPECT_STREQ(d->to_refs[0].table, "tchild01.par");
    EXPECT_STREQ(d->from_refs[0].referenced, "tpar0001.key");
    // The pointers are compared, not the names. A pointer left aimed at another dictionary's
    // column would have the same text and pass a comparison of strings.
    EXPECT_EQ(d->from_refs[0].column, search_column(d, "s"));
    EXPECT_EQ(d->to_refs[0].key_column, search_index(d, 1)->parts[0]);
    EXPECT_EQ(d->refcntu, search_column(d, "Refcntu"));
    const DbsIndex *two = search_index(d, 2);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(two->key_info, nullptr);
    auto *hash = static_cast<const DbsHashInfo *>(two->key_info);
    // The hash column has the place right after the real ones, so columns holds at least one entry
    // more than real_count.
    EXPECT_EQ(hash->hash_column, &d->columns[d->real_count]);
    EXPECT_EQ(hash->primary_parts, search_index(d, 1)->parts);
    DbsCombinedColumn *kands = search_combined(d, "kands");
    ASSERT_NE(kands, nullptr);
    EXPECT_EQ(kands->parts[0], search_column(d, "k"));
    EXPECT_STREQ(d->key, "tshm0001001");
    // The copy is also entered in the process's own list, where a plain lookup finds it.
    EXPECT_EQ(dbs_dd_lookup("tshm0001", 1), d);
}

TEST_F(DbsShm, CompaniesOfOnePhysicalCompanyShareOneStoredDictionary)
{
    int error = 0;
    // Companies 100 and 200 both map to physical company 0. The dictionary sent for 100 is
    // therefore stored under tshm0002000.
    compnrSetList(compnrClientRead("tshm0002:0:100,200\n", "test", &error));
    ASSERT_EQ(error, 0);
    DdPayload p;
    p.table = "tshm0002";
    p.company = 100;
    p.col("k", 4, 3).index(1, 0, {0});
    ASSERT_EQ(send(p), 0);
    EXPECT_NE(take_log().find("key = 'tshm0002000'"), std::string::npos);
    // Dropping the list in each round forces both lookups into the area, which gives two hits on
    // one stored dictionary. Company 200 comes first, for which no dictionary was ever sent.
    for (int company : {200, 100}) {
        new_process_dictionaries();
        DbsTableDD *d = search_or_create_dd("tshm0002", company);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->logical_company, company);
        EXPECT_EQ(d->physical_company, 0);
        // The copy's key carries the logical company, for example tshm0002200, although it came
        // from the entry ending in 000.
        EXPECT_EQ(d->key, "tshm0002" + std::to_string(company));
    }
    EXPECT_EQ(header()->n_dd, 1u);
    EXPECT_EQ(header()->hits, 2u);
}

TEST_F(DbsShm, AClientIgnoringAllReferencesGetsNoCache)
{
    static_server.references_off = 1;
    DdPayload p;
    p.table = "tshm0003";
    p.col("k", 4, 3).index(1, 0, {0});
    // The request still succeeds without the cache: the dictionary is built for this process and
    // just not stored.
    ASSERT_EQ(send(p), 0);
    std::string text = take_log();
    EXPECT_NE(text.find("Shared memory can not be used : client ignores all references"), std::string::npos) << text;
    EXPECT_EQ(text.find("Store dbs_dd"), std::string::npos);
    EXPECT_EQ(dbsShmNotOn(), 1);
}

TEST_F(DbsShm, AnUpperCaseNameInvalidatesTheTableForEveryDriver)
{
    DdPayload p;
    p.table = "tshm0004";
    p.col("k", 4, 3).index(1, 0, {0});
    ASSERT_EQ(send(p), 0);
    p.table = "Tshm0004";
    ASSERT_EQ(send(p), 0);
    EXPECT_NE(take_log().find("tname = 'tshm0004' - invalidated"), std::string::npos);
    new_process_dictionaries();
    // The entry is still in the area, as the log line below shows, but an invalidated one is not
    // copied, so the lookup gives null.
    EXPECT_EQ(search_or_create_dd("tshm0004", 1), nullptr);
    EXPECT_NE(take_log().find(" - Found but invalidated "), std::string::npos);
    EXPECT_EQ(header()->n_inval, 1u);
    // The invalidation stands for later builds too.
    p.table = "tshm0004";
    ASSERT_EQ(send(p), 0);
    EXPECT_EQ(take_log().find("Store dbs_dd"), std::string::npos);
}

}  // namespace
