// Servers, sessions, transactions, table cursors, table and row requests,
// served request by request through the loop in this process over a
// recording DBMS layer. The server attaches a real shared-memory area in a
// private IPC namespace. (The buffered updates, which the query server runs,
// are tested with it, in its tests.)

#include "lib/dbs/tests/dbs_test_session.h"

namespace {

// Requests are built byte by byte with Wire, passed to serve(), and the reply is compared with
// bytes built the same way or read at fixed offsets with be32(). What the request caused behind
// the reply is then checked in calls, the record of the DBMS layer, and in log_lines. A session id
// from start() or attach_session() goes into the later requests, and send_dd() comes before a
// table is used, because without its dictionary the answer is 513. The record of calls keeps
// growing, so tests clear it just before a step whose calls they compare as a whole.
TEST_F(DbsSessions, AttachServerAnswers519WithValidValuesAndSessionsAreReused)
{
    std::string reply = serve(attach_server_request());
    // Three four-byte numbers, one schedule byte and a four-byte error make 4+4+4+1+4 = 17, which
    // puts the error at offset 13.
    ASSERT_EQ(reply.size(), 17u);
    EXPECT_EQ(be32(reply, 0), 64) << "maximum sessions";
    EXPECT_EQ(be32(reply, 4), static_cast<int32_t>(getpid()));
    EXPECT_EQ(be32(reply, 8), SERVER_LEVEL);
    EXPECT_EQ(reply[12], 3) << "the session schedule";
    EXPECT_EQ(be32(reply, 13), 519);
    // A session before the company map: attached, answered 519.
    std::string s = serve(Wire().u8(2).text("early").b);
    // The reply to an attach starts with the session id and has the error at offset 4. With 519
    // the id is still a usable one, and it is detached by that id further down.
    int32_t first = be32(s, 0);
    EXPECT_GT(first, 0);
    EXPECT_EQ(be32(s, 4), 519);
    // An empty map installs nothing: the next session is still answered 519.
    EXPECT_EQ(serve(Wire().u8(13).text("test-env").be32(0).b), Wire().be32(0).b);
    std::string s2 = serve(Wire().u8(2).text("second").b);
    EXPECT_EQ(be32(s2, 4), 519);
    // Closing the second session leaves the first as the only one that can be handed out again
    // below.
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
    // The same request as two lines above: the first closes the session and answers 0, the second
    // no longer finds the id and answers 505.
    EXPECT_EQ(serve(Wire().u8(3).be32(again).u8(2).b), Wire().be32(505).b);
    EXPECT_NE(log_lines.find("Invalid session id"), std::string::npos);
}

// The map is put into the area before the server attaches, so the attach reply carries 0 where a
// server without a map answers 519. The second half plays a process that holds the node's busy
// mark.
TEST_F(DbsSessions, ACompanyMapInSharedMemoryIsTakenAtAttachAndTheBusyMarkIsWaitedForABoundedTime)
{
    compnrSetUseShm(1);
    int error = 0;
    // The line maps company 2 of tmapd001 to physical company 1. A dictionary sent for company 2
    // therefore has to be found under company 2 and under company 1 as well.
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
    // The environment has to differ from the stored one: for the same environment the node is used
    // unchanged and the call answers 0, as shown above.
    EXPECT_EQ(compnrToShMemory("other-env", list), -1);
    EXPECT_NE(log_lines.find("Company mapping in shared memory stays busy"), std::string::npos) << log_lines;
    // With the mark cleared the identical call succeeds, so the mark alone was the reason for the
    // -1.
    head->busy = 0;
    EXPECT_EQ(compnrToShMemory("other-env", list), 0);
    EXPECT_NE(compnrFindInfo("other-env"), nullptr);
    EXPECT_EQ(compnrFindInfo("unknown-env"), nullptr);
    // The test owns the list, which is handed to compnrToShMemory four times, and so frees it only
    // after the last of them.
    compnrFreeList(list);
}

// Bit 0x8000 turns a transaction code into a question about the state. DB_TRANS_NOT_ACTIVE then
// gets 0 without a transaction, 213 while nothing has changed and 203 after a change. Asking does
// not carry out the action: after the check with DB_COMMIT_TRANS the transaction is still open, as
// the next check shows.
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
    // The last number is the action given to the layer, 3 for an abort. The next test shows 1 for
    // a commit.
    EXPECT_EQ(calls_matching("exec_session"), std::vector<std::string>{"exec_session " + std::to_string(s) + " 3"});
    EXPECT_EQ(db(s, 0x8000 | DB_TRANS_NOT_ACTIVE), 0);
    EXPECT_EQ(db(4711, DB_COMMIT_TRANS), 505);
}

// Mode 1 keeps the DBMS session for the next attach, so a transaction left open would pass to
// whoever gets the session next.
TEST_F(DbsSessions, DetachingASessionAbortsItsTransactionAndAuditActionsMapToCommitAndAbort)
{
    int32_t s = start();
    EXPECT_EQ(db(s, DB_START_TRANSACTION), 0);
    calls.clear();
    EXPECT_EQ(serve(Wire().u8(3).be32(s).u8(1).b), Wire().be32(0).b);
    std::vector<std::string> want = {"exec_session " + std::to_string(s) + " 3", "detach_session " + std::to_string(s)};
    // The whole record is compared and not only a filtered part, which fixes the order of abort
    // and detach and rules out further calls.
    EXPECT_EQ(calls, want) << "the running transaction is aborted first";
    int32_t again = attach_session("again");
    ASSERT_EQ(again, s);
    // The reused session has the same id but starts without a transaction.
    EXPECT_EQ(db(again, 0x8000 | DB_TRANS_NOT_ACTIVE), 0);
    EXPECT_EQ(db(again, DB_START_TRANSACTION), 0);
    calls.clear();
    EXPECT_EQ(db(again, DB_AUDIT_COMMIT_TABLE_ACTION), 0);
    // No second DB_START_TRANSACTION precedes this abort, yet it reaches the layer, unlike a plain
    // commit outside a transaction.
    EXPECT_EQ(db(again, DB_AUDIT_ABORT_TABLE_ACTION), 0);
    want = {"exec_session " + std::to_string(s) + " 1", "exec_session " + std::to_string(s) + " 3"};
    EXPECT_EQ(calls_matching("exec_session"), want);
}

// The new layout of a table goes by the same name with a capital first letter. The reply has a
// fixed shape: error, number of missing layouts, two name slots and a closing number. An unused
// slot is filled with an empty name and company 0, so the count tells how many slots to read.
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
    // One extra column makes the new layout differ from the old one.
    next.col("more", 4, 3);
    send_dd(s, next);
    EXPECT_EQ(alter("talter01"), Wire().be32(0).be32(0).missing("", 0).missing("", 0).be32(3).b)
        << "both layouts present: not altered in place";
}

TEST_F(DbsSessions, SystemMessagesAndRenames)
{
    int32_t s = start();
    // In each reply the block's length comes first and the error last. Where the block is refused
    // it comes back as it was sent.
    struct Case {
        const char *what;
        std::string request, reply;
    };
    // One length byte, 3, covers "abc"; after that come the assignments, separated by a byte 1.
    // The block is 1+3+11+1+13 = 29 bytes long. In the failing case below, the length byte says 9
    // while only one byte follows it, which gives 102.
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
    // The session itself holds the cut name, so the reply and the stored name agree on the 15
    // characters.
    EXPECT_STREQ(dbs_find_session(s)->name, "abcdefghijklmno");
    // Code 6 changes the environment of this very process, and the variables would otherwise still
    // be set for later tests.
    unsetenv("DBS_T_ONE");
    unsetenv("DBS_T_TWO");
}

// The checks come in an order: the dictionary first, answered 513, then the table in the DBMS,
// answered 506. Only after the create does the same nr_rows request succeed.
TEST_F(DbsSessions, TableActionsReuseOneCursorAndAnswer506And513)
{
    int32_t s = start();
    // No dictionary yet: 513 with the table as the one missing entry.
    std::string reply = serve(Wire().u8(4).be32(s).text("tcount01").be16(1).be32(8).be32(0).be32(0).b);
    EXPECT_EQ(reply, Wire().be32(0).be32(513).be32(1).missing("tcount01", 1).b);
    send_dd(s, simple("tcount01"));
    EXPECT_EQ(table(s, "tcount01", 1, 8).first, 506) << "the table does not exist";
    EXPECT_EQ(table(s, "tcount01", 1, DBS_T_CREATE_TABLE).first, 0) << "create accepts a missing table";
    // If a request opened a cursor of its own, a thousand rounds would leave about a thousand
    // cursors for the walk below to find.
    for (int i = 0; i < 1000; ++i) {
        auto r = table(s, "tcount01", 1, 8);
        ASSERT_EQ(r.first, 0);
        ASSERT_EQ(r.second, 42);
    }
    // One ordinary cursor served every nr_rows (plus the update cursor of create).
    DbsSession *session = dbs_find_session(s);
    int cursors = 0;
    // Cursors hang on two lists with separate links, those of the table through next and the free
    // ones through next_free. Both are walked, so that a cursor piling up on either is counted.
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
    // The DBMS name is the table name followed by the company number, here trow0001 and 1.
    tables.insert("trow00011");
    // The key's length is sent in front of its bytes, so the lambda can send keys of a wrong
    // length that still form a well-built request.
    auto read = [&](const std::string &key, int mode) {
        return serve(Wire().u8(12).be32(s).text("trow0001").be16(1).be32(mode).be16(static_cast<int>(key.size())).raw(key).b);
    };
    std::string ok = read(Wire().be32(7).b, 0);
    // Two bytes of length, a row of 12 bytes and four bytes of error: the row starts at offset 2
    // and the error at 2+12 = 14.
    ASSERT_EQ(ok.size(), 2u + 12u + 4u);
    EXPECT_EQ(be32(ok, 14), 0);
    EXPECT_EQ(be32(ok, 2), 7) << "the key came back in the row";
    // The primary key here is one four-byte number. Five bytes and two bytes are both refused with
    // 102 and an empty row; a short key is not padded.
    EXPECT_EQ(read(Wire().be32(7).u8(0).b, 0), Wire().be16(0).be32(102).b) << "a key longer than index 1's";
    EXPECT_EQ(read(Wire().be16(7).b, 0), Wire().be16(0).be32(102).b) << "a shorter key";
    EXPECT_NE(calls_matching("exec_row trow00011 13").size(), 0u);
    EXPECT_EQ(read(Wire().be32(7).b, 1).substr(14), Wire().be32(0).b);
    EXPECT_NE(calls_matching("exec_row trow00011 14").size(), 0u) << "mode 1 reads locked";
}

// The value the server finds in the counter follows read_counter: 3 refuses the update with 605
// and is named in the log, 0 lets it through.
TEST_F(DbsSessions, AReferenceCounterRestrictsUpdatesOfTheRow)
{
    int32_t s = start();
    DdPayload p = simple("tcount02");
    // The two counters lengthen the row from 12 to 20 bytes and lie at its end, which is where the
    // cleared bytes are looked for below.
    p.col("Refcntu", 4, 3).col("Refcntd", 4, 3);
    p.flags = 1;   // some reference restricts updates through the counter
    send_dd(s, p);
    tables.insert("tcount021");
    // static_server is shared by the tests of this process, so the switch is put back at the end.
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
    // The commit needs a changed table on this list, or there would be nothing to refresh in
    // session b.
    ASSERT_NE(sa->changed_tables, nullptr);
    std::string path = root.path("dbs.log");
    // Logging runs only around the commit, so dbs.log holds lines of that step alone. The server
    // keeps a bare pointer into path, which is taken back before path goes out of scope.
    static_server.dbslog = 0x200;
    static_server.dbslog_name = const_cast<char *>(path.c_str());
    dbs_init_logging();
    EXPECT_EQ(db(a, DB_COMMIT_TRANS), 0);
    dbs_exit_logging();
    static_server.dbslog = 0;
    static_server.dbslog_name = nullptr;
    std::string text = root.read("dbs.log");
    char want[64];
    // The space after the number belongs to the search: without it, session 1 would also match a
    // line about session 12.
    std::snprintf(want, sizeof want, "(tshare01), s_id %d ", b);
    EXPECT_NE(text.find(want), std::string::npos) << text;
    std::snprintf(want, sizeof want, "(tshare01), s_id %d ", a);
    EXPECT_EQ(text.find(want), std::string::npos) << "the committing session's own cursors stay";
    EXPECT_EQ(sa->parked, nullptr);
    EXPECT_FALSE(sa->state & DBS_S_TRANS);
}

}  // namespace

// Stands outside the unnamed namespace, where it would have internal linkage and could not be
// linked to from other source files.
int db_initialize_driver(DbsServer *) { return 1; }
