// Servers, sessions, transactions, table cursors, table and row requests
// and buffered updates, served request by request through the loop in
// this process over a recording DBMS layer. The server attaches a real
// shared-memory area in a private IPC namespace.
#include <gtest/gtest.h>

#include <sched.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "shm/shm.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

static const bool private_ipc = unshare(CLONE_NEWIPC) == 0;

using dbs_test::DdPayload;
using dbs_test::Wire;

namespace {

std::vector<std::string> calls;
std::string log_lines;
void keep_log(const char *text) { log_lines += text; log_lines += "\n"; }

std::set<std::string> tables;   // physical tables that exist
int fail_row_action = 0;        // the row action to fail, with fail_errno
int32_t fail_errno = 0;

std::string key_of(DbsCursor *c)
{
    const DbsTableDD *dd = c->table->dictionary;
    const DbsIndex *x = search_index(dd, 1);
    uint32_t k = 0;
    if (x && x->part_count && x->parts[0]->size == 4) {
        const unsigned char *p = c->row + x->parts[0]->offset;
        k = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }
    return std::to_string(k);
}

int t_attach_server(DbsServer *) { calls.push_back("attach_server"); return 0; }
int t_detach_server(DbsServer *) { calls.push_back("detach_server"); return 0; }
int t_exec_server(DbsServer *s, int32_t code, unsigned char **block, uint16_t *length)
{
    return vdb_exec_server(s, code, block, length);
}
int t_attach_session(DbsSession *s) { calls.push_back("attach_session " + std::to_string(s->id)); return 0; }
int t_detach_session(DbsSession *s) { calls.push_back("detach_session " + std::to_string(s->id)); return 0; }
int t_open_session(DbsSession *s) { calls.push_back("open_session " + std::to_string(s->id)); return 0; }
int t_close_session(DbsSession *s) { calls.push_back("close_session " + std::to_string(s->id)); return 0; }
int t_exec_session(DbsSession *s, int32_t a)
{
    calls.push_back("exec_session " + std::to_string(s->id) + " " + std::to_string(a));
    return 0;
}
std::string t_name(DbsCursor *c)
{
    return std::string(c->table->dictionary->table) + std::to_string(c->table->dictionary->physical_company);
}
int t_open_cursor(DbsCursor *c)
{
    calls.push_back("open_cursor " + t_name(c));
    return tables.count(t_name(c)) ? 0 : (dbs_errno = 506, -1);
}
int t_exec_table(DbsCursor *c, int32_t a, int32_t *arg)
{
    calls.push_back("exec_table " + t_name(c) + " " + std::to_string(a));
    if ((a & 0xff) == 4) tables.insert(t_name(c));
    if ((a & 0xff) == 8 && arg) *arg = 42;
    return 0;
}
int32_t read_counter = 0;   // the "Refcntu" value a read of the test table gives
int t_exec_row(DbsCursor *c, int32_t a, int32_t arg)
{
    calls.push_back("exec_row " + t_name(c) + " " + std::to_string(a) + " " + std::to_string(arg) + " key " + key_of(c));
    if (a == fail_row_action) return dbs_errno = fail_errno, -1;
    if (a == 13 && read_counter)
        if (const DbsColumn *u = c->table->dictionary->refcntu) {
            unsigned char *p = c->row + u->offset;
            p[0] = 0, p[1] = 0, p[2] = 0, p[3] = static_cast<unsigned char>(read_counter);
        }
    return 0;
}

// Serves the requests in `bytes`; returns the reply bytes.
std::string serve(const std::string &bytes, int count = 1)
{
    std::string copy = bytes;
    Stream *in = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
    Stream *out = sopenVariableByteArray("w+", 0, 0);
    for (int i = 0; i < count; ++i) dbs_serve_request(in, out);
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(in);
    sclose(out);
    return reply;
}

int32_t be32(const std::string &s, size_t at)
{
    return int32_t(uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
                   uint32_t(uint8_t(s[at + 2])) << 8 | uint8_t(s[at + 3]));
}

std::string attach_server_request(const std::string &env = "test-env")
{
    return Wire().u8(0).be16(2).text("user").text(env).text("line").b;
}

// One buffered row: sequence, action, flags and the row image (key first).
dbs_test::UpdateRow dub_row(int seq, int action, int key, int row_length, int flags = 0)
{
    Wire w;
    w.be32(key);
    w.fill(static_cast<size_t>(row_length - 4), ' ');
    return {seq, action, flags, w.b};
}

class DbsSessions : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    std::set<long> shm_before = vse_test::sysv_ids("shm"), sem_before = vse_test::sysv_ids("sem");

    void SetUp() override
    {
        if (!private_ipc) fprintf(stderr, "note: no private IPC namespace; using the machine's\n");
        // The character sets a driver's locale is made from.
        namespace fs = std::filesystem;
        fs::path data = fs::path(vse_test::bin_dir()).parent_path() / "share/zss/lib";
        for (const auto &e : fs::recursive_directory_iterator(data)) {
            if (!e.is_regular_file()) continue;
            std::ifstream in(e.path(), std::ios::binary);
            root.write("lib/" + fs::relative(e.path(), data).string(),
                       std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
        }
        set_vse(root.root().c_str());
        root.write("lib/shm_param", vse_test::shm_param_text(vse_test::shm_area_body(1024, 8)));
        long size, step;
        int max;
        char *start;
        ASSERT_EQ(shm_read_param(root.path("lib/shm_param").c_str(), &size, &max, &start, &step), 0);
        ASSERT_EQ(alloc_m_seg(size, max, start, step), 1);
        dbs_server = &static_server;
        DriverFunctionTable &f = static_server.functions;
        f = DriverFunctionTable{};
        f.attach_server = t_attach_server;
        f.detach_server = t_detach_server;
        f.exec_server = t_exec_server;
        f.attach_session = t_attach_session;
        f.detach_session = t_detach_session;
        f.open_session = t_open_session;
        f.close_session = t_close_session;
        f.exec_session = t_exec_session;
        f.open_cursor = t_open_cursor;
        f.exec_table = t_exec_table;
        f.exec_row = t_exec_row;
        static_server.properties.max_sessions = 64;
        static_server.max_sessions = 64;
        calls.clear();
        tables.clear();
        fail_row_action = 0;
        log_lines.clear();
        log_set_log_hook(keep_log);
    }
    void TearDown() override
    {
        serve(Wire().u8(1).b);   // DET_SERVER
        log_set_log_hook(nullptr);
        if (shm_linked() > 0 || link_shm_nolog() == 0) {
            testing::internal::CaptureStderr();
            clean_shm();
            testing::internal::GetCapturedStderr();
        }
        EXPECT_EQ(vse_test::sysv_ids("shm"), shm_before) << "shared-memory segments left behind";
        EXPECT_EQ(vse_test::sysv_ids("sem"), sem_before) << "semaphore sets left behind";
    }

    // ATT_SERVER, the company map, and one session: its id.
    int32_t start(const char *name = "s1")
    {
        std::string reply = serve(attach_server_request());
        EXPECT_EQ(be32(reply, 13), 519) << "no company map is known for the environment";
        // A map of one spec without pairs: installed, so sessions attach without 519.
        EXPECT_EQ(serve(Wire().u8(13).text("test-env").be32(1).text("zz").be32(0).b), Wire().be32(0).b);
        return attach_session(name);
    }
    int32_t attach_session(const char *name)
    {
        std::string reply = serve(Wire().u8(2).text(name).b);
        EXPECT_EQ(be32(reply, 4), 0);
        return be32(reply, 0);
    }
    int32_t db(int32_t session, int32_t action)
    {
        std::string reply = serve(Wire().u8(5).be32(session).be32(action).be32(0).be32(0).be32(0).b);
        return be32(reply, 0);
    }
    void send_dd(int32_t session, const DdPayload &p) { ASSERT_EQ(serve(p.request(session)), Wire().be32(0).b); }
    // EXE_TBL_CNTR: (return value, argument).
    std::pair<int32_t, int32_t> table(int32_t session, const char *name, int company, int action, int arg = 0,
                                      int seq = 0)
    {
        std::string reply = serve(Wire().u8(4).be32(session).text(name).be16(company).be32(action).be32(arg).be32(seq).b);
        return {be32(reply, 4), be32(reply, 0)};
    }
    static DdPayload simple(const char *name, int company = 1)
    {
        DdPayload p;
        p.table = name;
        p.company = company;
        p.col("k", 4, 3).col("v", 8, 6).index(1, 0, {0});
        return p;
    }
    std::vector<std::string> calls_matching(const std::string &prefix)
    {
        std::vector<std::string> v;
        for (const std::string &c : calls)
            if (c.compare(0, prefix.size(), prefix) == 0) v.push_back(c);
        return v;
    }
};

TEST_F(DbsSessions, AttachServerAnswers519WithValidValuesAndSessionsAreReused)
{
    std::string reply = serve(attach_server_request());
    ASSERT_EQ(reply.size(), 17u);
    EXPECT_EQ(be32(reply, 0), 64) << "maximum sessions";
    EXPECT_EQ(be32(reply, 4), static_cast<int32_t>(getpid()));
    EXPECT_EQ(be32(reply, 8), SERVER_LEVEL);
    EXPECT_EQ(reply[12], 3) << "the session schedule";
    EXPECT_EQ(be32(reply, 13), 519);
    // A session before the company map: attached, answered 519.
    std::string s = serve(Wire().u8(2).text("early").b);
    int32_t first = be32(s, 0);
    EXPECT_GT(first, 0);
    EXPECT_EQ(be32(s, 4), 519);
    // An empty map installs nothing: the next session is still answered 519.
    EXPECT_EQ(serve(Wire().u8(13).text("test-env").be32(0).b), Wire().be32(0).b);
    std::string s2 = serve(Wire().u8(2).text("second").b);
    EXPECT_EQ(be32(s2, 4), 519);
    EXPECT_EQ(serve(Wire().u8(3).be32(be32(s2, 0)).u8(2).b), Wire().be32(0).b);
    EXPECT_EQ(serve(Wire().u8(13).text("test-env").be32(1).text("zz").be32(0).b), Wire().be32(0).b);
    // Mode 1 keeps the DBMS session: the next attach gets the same id back.
    calls.clear();
    EXPECT_EQ(serve(Wire().u8(3).be32(first).u8(1).b), Wire().be32(0).b);
    int32_t again = attach_session("later");
    EXPECT_EQ(again, first);
    EXPECT_EQ(calls_matching("open_session").size(), 0u) << "no second DBMS logon";
    // Mode 2 closes it: the id is gone.
    EXPECT_EQ(serve(Wire().u8(3).be32(again).u8(2).b), Wire().be32(0).b);
    EXPECT_EQ(calls_matching("close_session").size(), 1u);
    EXPECT_EQ(serve(Wire().u8(3).be32(again).u8(2).b), Wire().be32(505).b);
    EXPECT_NE(log_lines.find("Invalid session id"), std::string::npos);
}

TEST_F(DbsSessions, ACompanyMapInSharedMemoryIsTakenAtAttachAndTheBusyMarkIsWaitedForABoundedTime)
{
    compnrSetUseShm(1);
    int error = 0;
    CompnrSpec *list = compnrClientRead("tmapd001:1:2\n", "test", &error);
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(compnrToShMemory("shm-env", list), 0);
    EXPECT_EQ(compnrToShMemory("shm-env", list), 0) << "a node of the same environment is used unchanged";
    std::string reply = serve(attach_server_request("shm-env"));
    EXPECT_EQ(be32(reply, 13), 0) << "the map of the environment was found";
    int32_t s = attach_session("mapped");
    DdPayload p = simple("tmapd001", 2);
    send_dd(s, p);
    const DbsTableDD *two = dbs_dd_lookup("tmapd001", 2), *one = dbs_dd_lookup("tmapd001", 1);
    ASSERT_NE(two, nullptr);
    ASSERT_NE(one, nullptr) << "the physical company's copy";
    EXPECT_EQ(two->physical_company, 1);
    // A holder that never clears the busy mark leaves the copy to this process.
    struct Head {
        uint16_t magic, busy;
    };
    auto *head = static_cast<Head *>(shm_slot_get(SHM_SLOT_COMPNRS));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->magic, 0xB501);
    head->busy = 1;
    EXPECT_EQ(compnrToShMemory("other-env", list), -1);
    EXPECT_NE(log_lines.find("Company mapping in shared memory stays busy"), std::string::npos) << log_lines;
    head->busy = 0;
    EXPECT_EQ(compnrToShMemory("other-env", list), 0);
    EXPECT_NE(compnrFindInfo("other-env"), nullptr);
    EXPECT_EQ(compnrFindInfo("unknown-env"), nullptr);
    compnrFreeList(list);
}

TEST_F(DbsSessions, TransactionRules)
{
    int32_t s = start();
    calls.clear();
    EXPECT_EQ(db(s, DB_COMMIT_TRANS), 0);
    EXPECT_TRUE(calls_matching("exec_session").empty()) << "a commit without a transaction reaches no DBMS";
    EXPECT_EQ(db(s, 0x8000 | DB_TRANS_NOT_ACTIVE), 0) << "no transaction";
    EXPECT_EQ(db(s, DB_START_TRANSACTION), 0);
    EXPECT_EQ(db(s, 0x8000 | DB_TRANS_NOT_ACTIVE), 213) << "a transaction that changed nothing";
    EXPECT_EQ(db(s, 0x8000 | DB_COMMIT_TRANS), 203) << "any other check inside a transaction";
    EXPECT_EQ(db(s, DB_SET_READONLY), 0);
    EXPECT_EQ(db(s, 0x8000 | DB_TRANS_NOT_ACTIVE), 203) << "set_readonly counts as changed";
    calls.clear();
    EXPECT_EQ(db(s, DB_ABORT_TRANS), 0);
    EXPECT_EQ(calls_matching("exec_session"), std::vector<std::string>{"exec_session " + std::to_string(s) + " 3"});
    EXPECT_EQ(db(s, 0x8000 | DB_TRANS_NOT_ACTIVE), 0);
    EXPECT_EQ(db(4711, DB_COMMIT_TRANS), 505);
}

TEST_F(DbsSessions, DetachingASessionAbortsItsTransactionAndAuditActionsMapToCommitAndAbort)
{
    int32_t s = start();
    EXPECT_EQ(db(s, DB_START_TRANSACTION), 0);
    calls.clear();
    EXPECT_EQ(serve(Wire().u8(3).be32(s).u8(1).b), Wire().be32(0).b);
    std::vector<std::string> want = {"exec_session " + std::to_string(s) + " 3", "detach_session " + std::to_string(s)};
    EXPECT_EQ(calls, want) << "the running transaction is aborted first";
    int32_t again = attach_session("again");
    ASSERT_EQ(again, s);
    EXPECT_EQ(db(again, 0x8000 | DB_TRANS_NOT_ACTIVE), 0);
    EXPECT_EQ(db(again, DB_START_TRANSACTION), 0);
    calls.clear();
    EXPECT_EQ(db(again, DB_AUDIT_COMMIT_TABLE_ACTION), 0);
    EXPECT_EQ(db(again, DB_AUDIT_ABORT_TABLE_ACTION), 0);
    want = {"exec_session " + std::to_string(s) + " 1", "exec_session " + std::to_string(s) + " 3"};
    EXPECT_EQ(calls_matching("exec_session"), want);
}

TEST_F(DbsSessions, AlterTableNamesBothMissingLayouts)
{
    int32_t s = start();
    auto alter = [&](const char *table) {
        return serve(Wire().u8(14).text(table).be32(1).be32(0).be32(s).be32(0).b);
    };
    EXPECT_EQ(alter("talter01"),
              Wire().be32(513).be32(2).missing("talter01", 1).missing("Talter01", 1).be32(0).b);
    send_dd(s, simple("talter01"));
    EXPECT_EQ(alter("talter01"), Wire().be32(513).be32(1).missing("Talter01", 1).missing("", 0).be32(0).b);
    DdPayload next = simple("Talter01");
    next.col("more", 4, 3);
    send_dd(s, next);
    EXPECT_EQ(alter("talter01"), Wire().be32(0).be32(0).missing("", 0).missing("", 0).be32(3).b)
        << "both layouts present: not altered in place";
}

TEST_F(DbsSessions, SystemMessagesAndRenames)
{
    int32_t s = start();
    struct Case {
        const char *what;
        std::string request, reply;
    };
    std::string info = Wire().u8(3).raw("abc").raw("DBS_T_ONE=1").u8(1).raw("DBS_T_TWO=two").b;
    const Case cases[] = {
        {"code 5 accepts 0x20C", Wire().u8(7).be32(5).be16(4).be32(0x20C).b, Wire().be16(4).be32(0x20C).be32(0).b},
        {"code 5 refuses 0x2AD", Wire().u8(7).be32(5).be16(4).be32(0x2AD).b, Wire().be16(4).be32(0x2AD).be32(511).b},
        {"code 6 puts the assignments into the environment", Wire().u8(7).be32(6).be16(static_cast<int>(info.size())).raw(info).b,
         Wire().be16(0).be32(0).b},
        {"code 6 whose information passes the block", Wire().u8(7).be32(6).be16(2).u8(9).u8(1).b,
         Wire().be16(2).u8(9).u8(1).be32(102).b},
        {"code 8 with a table name", Wire().u8(7).be32(8).be16(8).raw("tabcd001").b, Wire().be16(0).be32(0).b},
        {"code 8 too short", Wire().u8(7).be32(8).be16(4).raw("tabc").b, Wire().be16(4).raw("tabc").be32(102).b},
        {"an unknown code", Wire().u8(7).be32(99).be16(0).b, Wire().be16(0).be32(215).b},
        {"a rename keeps 15 characters",
         Wire().u8(6).be32(s).be32(2).be16(20).raw("abcdefghijklmnopqrst").b,
         Wire().be16(15).raw("abcdefghijklmno").be32(0).b},
        {"any other session code", Wire().u8(6).be32(s).be32(3).be16(0).b, Wire().be16(0).be32(215).b},
    };
    for (const Case &c : cases) EXPECT_EQ(serve(c.request), c.reply) << c.what;
    EXPECT_STREQ(getenv("DBS_T_ONE"), "1");
    EXPECT_STREQ(getenv("DBS_T_TWO"), "two");
    EXPECT_STREQ(dbs_find_session(s)->name, "abcdefghijklmno");
    unsetenv("DBS_T_ONE");
    unsetenv("DBS_T_TWO");
}

TEST_F(DbsSessions, TableActionsReuseOneCursorAndAnswer506And513)
{
    int32_t s = start();
    // No dictionary yet: 513 with the table as the one missing entry.
    std::string reply = serve(Wire().u8(4).be32(s).text("tcount01").be16(1).be32(8).be32(0).be32(0).b);
    EXPECT_EQ(reply, Wire().be32(0).be32(513).be32(1).missing("tcount01", 1).b);
    send_dd(s, simple("tcount01"));
    EXPECT_EQ(table(s, "tcount01", 1, 8).first, 506) << "the table does not exist";
    EXPECT_EQ(table(s, "tcount01", 1, DBS_T_CREATE_TABLE).first, 0) << "create accepts a missing table";
    for (int i = 0; i < 1000; ++i) {
        auto r = table(s, "tcount01", 1, 8);
        ASSERT_EQ(r.first, 0);
        ASSERT_EQ(r.second, 42);
    }
    // One ordinary cursor served every nr_rows (plus the update cursor of create).
    DbsSession *session = dbs_find_session(s);
    int cursors = 0;
    for (DbsAttachedTable *t = session->tables; t; t = t->next) {
        for (DbsCursor *c = t->cursors; c; c = c->next) ++cursors;
        for (DbsCursor *c = t->free_cursors; c; c = c->next_free) ++cursors;
    }
    EXPECT_LE(cursors, 2);
    EXPECT_EQ(db(s, DB_COMMIT_TRANS), 0);
}

TEST_F(DbsSessions, ARowReadWantsExactlyThePrimaryKey)
{
    int32_t s = start();
    send_dd(s, simple("trow0001"));
    tables.insert("trow00011");
    auto read = [&](const std::string &key, int mode) {
        return serve(Wire().u8(12).be32(s).text("trow0001").be16(1).be32(mode).be16(static_cast<int>(key.size())).raw(key).b);
    };
    std::string ok = read(Wire().be32(7).b, 0);
    ASSERT_EQ(ok.size(), 2u + 12u + 4u);
    EXPECT_EQ(be32(ok, 14), 0);
    EXPECT_EQ(be32(ok, 2), 7) << "the key came back in the row";
    EXPECT_EQ(read(Wire().be32(7).u8(0).b, 0), Wire().be16(0).be32(102).b) << "a key longer than index 1's";
    EXPECT_EQ(read(Wire().be16(7).b, 0), Wire().be16(0).be32(102).b) << "a shorter key";
    EXPECT_NE(calls_matching("exec_row trow00011 13").size(), 0u);
    EXPECT_EQ(read(Wire().be32(7).b, 1).substr(14), Wire().be32(0).b);
    EXPECT_NE(calls_matching("exec_row trow00011 14").size(), 0u) << "mode 1 reads locked";
}

TEST_F(DbsSessions, AReferenceCounterRestrictsUpdatesOfTheRow)
{
    int32_t s = start();
    DdPayload p = simple("tcount02");
    p.col("Refcntu", 4, 3).col("Refcntd", 4, 3);
    p.flags = 1;   // some reference restricts updates through the counter
    send_dd(s, p);
    tables.insert("tcount021");
    static_server.enable_refmsg = 1;
    read_counter = 3;
    auto check = [&](int mode) {
        return serve(Wire().u8(12).be32(s).text("tcount02").be16(1).be32(mode).be16(4).be32(9).b);
    };
    EXPECT_EQ(check(6), Wire().be16(0).be32(605).b) << "update kind with Refcntu 3";
    EXPECT_NE(log_lines.find("Refcntu = 3 for tcount02001 ( key `9` ) => can't update"), std::string::npos) << log_lines;
    EXPECT_NE(log_lines.find("=> can't update"), std::string::npos);
    EXPECT_EQ(check(5), Wire().be16(0).be32(0).b) << "delete kinds look at Refcntd (reference flag bit 1 unset)";
    read_counter = 0;
    EXPECT_EQ(check(6), Wire().be16(0).be32(0).b);
    // A row read answers the row with both counters cleared.
    read_counter = 3;
    std::string row = check(0);
    ASSERT_EQ(row.size(), 2u + 20u + 4u);
    EXPECT_EQ(row.substr(2 + 12, 8), std::string(8, '\0'));
    read_counter = 0;
    static_server.enable_refmsg = 0;
}

TEST_F(DbsSessions, BufferedUpdatesRunInSequenceOrderAcrossTables)
{
    int32_t s = start();
    send_dd(s, simple("tupda001"));
    send_dd(s, simple("tupdb001"));
    tables.insert("tupda0011");
    tables.insert("tupdb0011");
    // The rows of a table of the simple layout, as the client sends them.
    auto rows = [](std::vector<dbs_test::UpdateRow> list) { return simple("any").update_rows(list); };
    std::string body = Wire().u8(11).be32(s).be16(2).raw("tupda001").be16(1).b +
                       rows({dub_row(1, 1, 11, 12), dub_row(3, 1, 13, 12)}) + Wire().raw("tupdb001").be16(1).b +
                       rows({dub_row(2, 1, 22, 12), dub_row(4, 2, 24, 12), dub_row(5, 1, 25, 12)});
    calls.clear();
    EXPECT_EQ(serve(body), Wire().be32(0).b);
    std::vector<std::string> want = {
        "exec_row tupda0011 22 0 key 11", "exec_row tupdb0011 22 0 key 22", "exec_row tupda0011 22 0 key 13",
        "exec_row tupdb0011 14 0 key 24", "exec_row tupdb0011 21 0 key 24", "exec_row tupdb0011 22 0 key 25",
    };
    EXPECT_EQ(calls_matching("exec_row"), want);
    EXPECT_EQ(db(s, 0x8000 | DB_TRANS_NOT_ACTIVE), 203) << "the updates changed data";

    // A row whose sequence is below 1 fails the request instead of vanishing.
    calls.clear();
    EXPECT_EQ(be32(serve(Wire().u8(11).be32(s).be16(1).raw("tupda001").be16(1).b + rows({dub_row(0, 1, 5, 12)})), 0),
              215);
    EXPECT_TRUE(calls_matching("exec_row").empty());
    // A row block that is not whole rows of the table is refused.
    EXPECT_EQ(be32(serve(Wire().u8(11).be32(s).be16(1).raw("tupda001").be16(1).be32(10).be32(1).fill(10, 'x').b), 0),
              102);
    // A failing row: 520 with its sequence, table and company.
    fail_row_action = 21;
    fail_errno = 111;
    std::string reply = serve(Wire().u8(11).be32(s).be16(1).raw("tupda001").be16(1).b +
                              rows({dub_row(7, 1, 70, 12), dub_row(8, 2, 80, 12)}));
    EXPECT_EQ(reply, Wire().be32(520).be32(111).raw("tupda001").be16(1).be32(0).b);
    // With the flags of an immediate action the row's own error is the answer.
    reply = serve(Wire().u8(11).be32(s).be16(1).raw("tupda001").be16(1).b + rows({dub_row(9, 2, 90, 12, 0x1000)}));
    EXPECT_EQ(reply, Wire().be32(111).b);
}

TEST_F(DbsSessions, AnUpdateWhoseTableLacksADictionaryWaitsForIt)
{
    int32_t s = start();
    send_dd(s, simple("tfirst01"));
    send_dd(s, simple("tthird01"));
    tables = {"tfirst011", "tsecnd011", "tthird011"};
    auto rows = [](dbs_test::UpdateRow r) { return simple("any").update_rows({r}); };
    std::string body = Wire().u8(11).be32(s).be16(3).b + Wire().raw("tfirst01").be16(1).b + rows(dub_row(1, 1, 1, 12)) +
                       Wire().raw("tsecnd01").be16(1).b + rows(dub_row(2, 1, 2, 12)) + Wire().raw("tthird01").be16(1).b +
                       rows(dub_row(3, 1, 3, 12)) + "\x07";
    calls.clear();
    std::string copy = body;
    Stream *in = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
    Stream *out = sopenVariableByteArray("w+", 0, 0);
    dbs_serve_request(in, out);
    EXPECT_EQ(sgetc(in), 7) << "the whole payload was read";
    sclose(in);
    sflush(out);
    unsigned char *start_p = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start_p, &length);
    std::string reply(reinterpret_cast<char *>(start_p), static_cast<size_t>(length));
    sclose(out);
    EXPECT_EQ(reply, Wire().be32(513).be32(1).missing("tsecnd01", 1).b);
    EXPECT_TRUE(calls_matching("exec_row").empty());
    // The client sends the dictionary and repeats with no tables: all three run in order.
    send_dd(s, simple("tsecnd01"));
    EXPECT_EQ(serve(Wire().u8(11).be32(s).be16(0).b), Wire().be32(0).b);
    std::vector<std::string> want = {"exec_row tfirst011 22 0 key 1", "exec_row tsecnd011 22 0 key 2",
                                     "exec_row tthird011 22 0 key 3"};
    EXPECT_EQ(calls_matching("exec_row"), want);
}

TEST_F(DbsSessions, MissingReferencedDictionariesAreAskedInRoundsOf256)
{
    int32_t s = start();
    DdPayload p = simple("trefs001");
    p.col("Refcntu", 4, 3).col("Refcntd", 4, 3);
    for (int i = 0; i < 300; ++i) {
        char name[9];
        std::snprintf(name, sizeof name, "r%07d", i);
        p.from_refs.push_back({"trefs001.k", std::string(name) + ".k", 8});
    }
    send_dd(s, p);
    tables.insert("trefs0011");
    std::string update = Wire().u8(11).be32(s).be16(1).raw("trefs001").be16(1).b + p.update_rows({dub_row(1, 1, 1, 20)});
    std::string reply = serve(update);
    ASSERT_GE(reply.size(), 8u);
    EXPECT_EQ(be32(reply, 0), 513);
    EXPECT_EQ(be32(reply, 4), 256) << "the first round is full";
    for (int i = 0; i < 256; ++i) {
        char name[9];
        std::snprintf(name, sizeof name, "r%07d", i);
        send_dd(s, simple(name));
    }
    reply = serve(Wire().u8(11).be32(s).be16(0).b);
    EXPECT_EQ(be32(reply, 0), 513);
    EXPECT_EQ(be32(reply, 4), 44) << "the rest in the second round";
    EXPECT_EQ(reply.substr(8, 8), "r0000256");
}

TEST_F(DbsSessions, CommitDetachesParkedCursorsAndRefreshesOnlyOtherSessions)
{
    int32_t a = start("a");
    int32_t b = attach_session("b");
    send_dd(a, simple("tshare01"));
    tables.insert("tshare011");
    // Session a changes the table, b only reads it.
    EXPECT_EQ(table(a, "tshare01", 1, DBS_T_CLEAR_TABLE | 0x2000).first, 0);
    EXPECT_EQ(table(b, "tshare01", 1, 8).first, 0);
    DbsSession *sa = dbs_find_session(a);
    ASSERT_NE(sa->changed_tables, nullptr);
    std::string path = root.path("dbs.log");
    static_server.dbslog = 0x200;
    static_server.dbslog_name = const_cast<char *>(path.c_str());
    dbs_init_logging();
    EXPECT_EQ(db(a, DB_COMMIT_TRANS), 0);
    dbs_exit_logging();
    static_server.dbslog = 0;
    static_server.dbslog_name = nullptr;
    std::string text = root.read("dbs.log");
    char want[64];
    std::snprintf(want, sizeof want, "(tshare01), s_id %d ", b);
    EXPECT_NE(text.find(want), std::string::npos) << text;
    std::snprintf(want, sizeof want, "(tshare01), s_id %d ", a);
    EXPECT_EQ(text.find(want), std::string::npos) << "the committing session's own cursors stay";
    EXPECT_EQ(sa->parked, nullptr);
    EXPECT_FALSE(sa->state & DBS_S_TRANS);
}

}  // namespace

int db_initialize_driver(DbsServer *) { return 1; }
