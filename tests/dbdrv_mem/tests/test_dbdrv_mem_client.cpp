// The real database client against dbdrv_mem, started through the server
// table in a private IPC namespace with its own shared-memory area and
// installation root: logon, the company map after 519, the first table
// request answered 513 and repeated after the dictionary, buffered rows,
// commit and abort with the driver's undo, row reads, copies per company
// and a mirrored table. The driver's call log shows what reached the layer.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "shm/shm.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"
#include "tests/support/shm_fixture.h"
#include "tests/support/vse_root.h"

namespace {

using namespace mem_client;

// Each test runs its client calls in a function passed to in_child, which ends with 0 when every
// check held, and only afterwards looks at the driver's call log. The CHILD_CHECK numbers are
// unique within one test, so a new check needs a number of its own there.
struct MemClient : Fixture {};

// Follows one table through create, buffered insert, abort, commit and keyed read. The row counts
// from action 8 show what the table holds at each step, while the log counted at the end also
// keeps the work that the abort undid.
TEST_F(MemClient, TablesRowsAndTransactionsReachTheDriver)
{
    int rc = in_child([] {
        int id = vdb_start_session("mem");
        DbSession *s = session_for("tccom000", 1, id);
        CHILD_CHECK(1, s);
        DdTable *t = ddtable("tccom000");
        CHILD_CHECK(2, t);
        // The cursor lives on the child's stack and ties a session and a table to company 1. The
        // null fifth member means there is no further driver cursor behind it, so each request
        // goes to one driver.
        DbDriverCursor c{s, t, 1, 0, nullptr, nullptr, nullptr};
        int arg = 0;
        // The driver has no dictionary yet: 513, the client sends it, the repeat creates.
        CHILD_CHECK(3, vdb_do_exec_table(&c, 4, &arg) == 0);
        // The last argument 0 leaves these three inserts buffered, so flush_updates has to come
        // before the count that expects 3.
        for (int k = 1; k <= 3; ++k) {
            std::string row = row_of(t, k, "row");
            CHILD_CHECK(4, vdb_do_exec_row(&c, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
        }
        CHILD_CHECK(5, flush_updates(s) == 0);
        arg = 0;
        CHILD_CHECK(6, vdb_do_exec_table(&c, 8, &arg) == 0 && arg == 3);
        // Abort puts the rows back as they were: none.
        CHILD_CHECK(7, vdb_do_exec_db(s, DB_ABORT_TRANS) == 0);
        // Starting from -1 proves that the driver wrote the 0. With the 3 of the earlier count, or
        // a 0, left in arg, a call that set nothing could be misread.
        arg = -1;
        CHILD_CHECK(8, vdb_do_exec_table(&c, 8, &arg) == 0 && arg == 0);
        std::string row = row_of(t, 7, "seven");
        CHILD_CHECK(9, vdb_do_exec_row(&c, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 1) == 0);
        CHILD_CHECK(10, vdb_do_exec_db(s, DB_COMMIT_TRANS) == 0);
        arg = -1;
        CHILD_CHECK(11, vdb_do_exec_table(&c, 8, &arg) == 0 && arg == 1);
        // A row read by its key.
        unsigned char key[4] = {0, 0, 0, 7};
        // The key is the number 7 as four bytes, highest byte first, matching the first column of
        // the row.
        CHILD_CHECK(12, vdb_do_exec_read_eq(&c, 0, key, 4, 1, 1) == 0);
        // The reply is the whole record, real_len bytes long. Its text starts at offset 4, behind
        // the four-byte number, so "seven" is compared there.
        CHILD_CHECK(13, commu.length == t->real_len && std::memcmp(commu.block + 4, "seven", 5) == 0);
        unsigned char missing_key[4] = {0, 0, 0, 8};
        // A key without a row is a failed call with error 111, not a success with an empty block.
        // Row 8 was never inserted.
        CHILD_CHECK(14, vdb_do_exec_read_eq(&c, 0, missing_key, 4, 1, 1) == -1 && vdb_errno == 111);
        // Company 2 of the same table: the driver copies the dictionary, no second 513.
        DbDriverCursor c2{s, t, 2, 0, nullptr, nullptr, nullptr};
        arg = 0;
        // The count comes before the create on purpose: the dictionary is known by then, so the
        // error is 506 for the absent table. The create that follows succeeds.
        CHILD_CHECK(15, vdb_do_exec_table(&c2, 8, &arg) == -1 && vdb_errno == 506);
        CHILD_CHECK(16, vdb_do_exec_table(&c2, 4, &arg) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    // Read after the child has finished, because the test makes no logoff call of its own and
    // detach_server is expected from the child's ending.
    std::string log = call_log();
    EXPECT_NE(log.find("attach_server\n"), std::string::npos) << log;
    EXPECT_EQ(count("handle_ddinfo tccom000 compnr 001 phys 001"), 1u) << log;
    EXPECT_EQ(count("handle_ddinfo tccom000 compnr 002 phys 002"), 1u) << "company 2 is copied once: " << log;
    // The create was sent twice, before and after the dictionary, yet is logged once: the attempt
    // answered 513 never reached the layer.
    EXPECT_EQ(count("exec_table ttccom000001 action 4 "), 1u) << log;
    EXPECT_EQ(count("exec_table ttccom000002 action 4 "), 1u) << log;
    // Three aborted inserts plus the committed row 7 make 4. The abort empties the table but takes
    // no lines out of the log.
    EXPECT_EQ(count("exec_row ttccom000001 action 22"), 4u) << log;
    EXPECT_NE(log.find("exec_session 1 action 3\n"), std::string::npos) << log;
    EXPECT_NE(log.find("exec_session 1 action 1\n"), std::string::npos) << log;
    EXPECT_NE(log.find("detach_server\n"), std::string::npos) << "logoff detaches: " << log;
}

// Builds the chain by hand from the two server links of the table, without vdb_open, to show that
// one request on the head reaches both drivers.
TEST_F(MemClient, AMirroredTableGetsAChainOfDriverCursors)
{
    int rc = in_child([] {
        int id = vdb_start_session("mirror");
        DbServerList list{};
        CHILD_CHECK(1, client_get_tabledef("tcmir000", 1, &list) == 0 && list.count == 2);
        DbTransaction *tr = vdb_get_trans_by_id(id);
        DbSession *main = get_new_vdb_server_and_session(list.link[0], tr, 0);
        DbSession *copy = get_new_vdb_server_and_session(list.link[1], tr, 0);
        DdTable *t = ddtable("tcmir000");
        CHILD_CHECK(2, main && copy && t && main->server != copy->server);
        // Declared before the head because the head stores its address. Both must stay alive for
        // as long as the chain is used.
        DbDriverCursor second{copy, t, 1, 0, nullptr, nullptr, nullptr};
        DbDriverCursor first{main, t, 1, 0, &second, nullptr, nullptr};
        int arg = 0;
        CHILD_CHECK(3, vdb_do_exec_table(&first, 4, &arg) == 0);
        arg = -1;
        CHILD_CHECK(4, vdb_do_exec_table(&first, 8, &arg) == 0 && arg == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_EQ(count("attach_server\n"), 2u) << call_log();
    EXPECT_EQ(count("exec_table ttcmir000001 action 4 "), 2u) << "each driver creates its copy: " << call_log();
}

// Two logical companies share one physical table here, so a row written through either is counted
// through the other. The test then covers closing with a row still buffered, and the errors of
// vdb_open.
TEST_F(MemClient, CompaniesMappedToOnePhysicalCompanyReachOneTable)
{
    // Must be written before the child starts its session, so that the mapping of company 2 to
    // company 1 is in place when the cursors are opened.
    root.write("lib/compnr6.2", "tccom000:1:2\n");
    int rc = in_child([] {
        int id = vdb_start_session("cursors");
        DbCursor *cur = nullptr;
        CHILD_CHECK(1, vdb_open(&cur, "tccom000", 1, nullptr, 0, id) == 0);
        DbCompanyCursor *one = nullptr, *two = nullptr;
        CHILD_CHECK(2, vdb_get_internal_cursor(&one, cur, 1) == 0 && vdb_get_internal_cursor(&two, cur, 2) == 0);
        // The logical companies keep separate cursor objects although both carry physical company
        // 1. Only the table behind them is shared.
        CHILD_CHECK(3, one != two && one->physical == 1 && two->physical == 1 && two->logical == 2);
        CHILD_CHECK(4, vdb_get_phys_compnr(cur, 2) == 1 && vdb_compnr_from_cursor(cur) == 1);
        int arg = 0;
        CHILD_CHECK(5, vdb_do_exec_table(one->chain, 4, &arg) == 0);
        DdTable *t = ddtable("tccom000");
        std::string row = row_of(t, 5, "five");
        // Inserted through company 2 and counted below through company 1: the result 1 shows that
        // both chains reach the same table.
        CHILD_CHECK(6, vdb_do_exec_row(two->chain, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 1) == 0);
        arg = -1;
        CHILD_CHECK(7, vdb_do_exec_table(one->chain, 8, &arg) == 0 && arg == 1);
        // Closing with a buffered row parks the company; opening again takes it back.
        row = row_of(t, 6, "six");
        CHILD_CHECK(8, vdb_do_exec_row(one->chain, DBC_UPD_INSERT, reinterpret_cast<const unsigned char *>(row.data()), 0, 0) == 0);
        DbDriverCursor *parked = one->chain;
        CHILD_CHECK(9, vdb_close(cur) == 0);
        CHILD_CHECK(10, vdb_open(&cur, "tccom000", 1, nullptr, 0, id) == 0);
        DbCompanyCursor *again = nullptr;
        // Both pointers must equal those from before the close. This also shows that parked is
        // still the live chain before its session is flushed on the next line.
        CHILD_CHECK(11, vdb_get_internal_cursor(&again, cur, 1) == 0 && again == one && again->chain == parked);
        CHILD_CHECK(12, flush_updates(parked->session) == 0);
        arg = -1;
        // Row five was there before the close and row six was still buffered, so 2 means that the
        // close lost nothing.
        CHILD_CHECK(13, vdb_do_exec_table(again->chain, 8, &arg) == 0 && arg == 2);
        CHILD_CHECK(14, vdb_close(cur) == 0);
        // Bad opens.
        CHILD_CHECK(15, vdb_open(&cur, "", 1, nullptr, 0, id) == -1 && vdb_errno == 215);
        CHILD_CHECK(16, vdb_open(&cur, "tcnone00", 1, nullptr, 0, id) == -1 && vdb_errno == 513);
        CHILD_CHECK(17, vdb_open(&cur, "tccom000", 1, nullptr, 0, 77) == -1 && vdb_errno == 518);
        int number = 0;
        // The column name is not in the table's dictionary, which gives 504. The next case names a
        // real column but binds a null address, which gives 503.
        DbBind bad[] = {{&number, 4, 1, "tccom000.nothere", 3}};
        CHILD_CHECK(18, vdb_open(&cur, "tccom000", 1, bad, 1, id) == -1 && vdb_errno == 504);
        DbBind unbound[] = {{nullptr, 4, 1, "tccom000.numb", 3}};
        CHILD_CHECK(19, vdb_open(&cur, "tccom000", 1, unbound, 1, id) == -1 && vdb_errno == 503);
        char text[21];
        DbBind good[] = {{&number, 4, 1, "tccom000.numb", 3}, {text, 30, 1, "tccom000.text", 6}};
        // The text is bound with length 30 but mapped with 20, the length of the column, and at
        // offset 4 behind the four-byte number.
        CHILD_CHECK(20, vdb_open(&cur, "tccom000", 1, good, 2, id) == 0 && cur->mapped[1].length == 20 &&
                            cur->mapped[1].offset == 4);
        CHILD_CHECK(21, vdb_set_default_compnr(cur, 1000) == -1 && vdb_set_default_compnr(cur, 3) == 0);
        CHILD_CHECK(22, vdb_close(cur) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    std::string log = call_log();
    EXPECT_EQ(count("exec_table ttccom000001 action 4 "), 1u) << log;
    EXPECT_EQ(count("ttccom000002"), 0u) << "company 2 has no table of its own: " << log;
    // Rows five and six, one written through each company's cursor, both logged under company 1's
    // table.
    EXPECT_EQ(count("exec_row ttccom000001 action 22"), 2u) << log;
}

// The same chain as in the handmade mirror test, but built by vdb_open and vdb_get_internal_cursor
// from the server table.
TEST_F(MemClient, AMirroredCursorChainsItsDrivers)
{
    int rc = in_child([] {
        int id = vdb_start_session("mirror");
        DbCursor *cur = nullptr;
        DbCompanyCursor *c = nullptr;
        CHILD_CHECK(1, vdb_open(&cur, "tcmir000", 1, nullptr, 0, id) == 0 && vdb_get_internal_cursor(&c, cur, 1) == 0);
        // Exactly two drivers: the head has a copy, and that copy has none.
        CHILD_CHECK(2, c->chain && c->chain->copy && !c->chain->copy->copy && !c->audit);
        // Reads use the head of the chain alone, while the create below goes to both drivers and
        // is logged twice.
        CHILD_CHECK(3, c->read_cursor == c->chain);
        CHILD_CHECK(4, c->chain->session->server != c->chain->copy->session->server);
        int arg = 0;
        CHILD_CHECK(5, vdb_do_exec_table(c->chain, 4, &arg) == 0);
        CHILD_CHECK(6, vdb_close(cur) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_EQ(count("exec_table ttcmir000001 action 4 "), 2u) << call_log();
}

// An audit driver hangs on its own member and not in the copy chain, so code that walks the chain
// does not meet it.
TEST_F(MemClient, AnAuditedTableKeepsItsAuditDriverApart)
{
    int rc = in_child([] {
        int id = vdb_start_session("audit");
        DbCursor *cur = nullptr;
        DbCompanyCursor *c = nullptr;
        CHILD_CHECK(1, vdb_open(&cur, "tcaud000", 1, nullptr, 0, id) == 0 && vdb_get_internal_cursor(&c, cur, 1) == 0);
        CHILD_CHECK(2, c->chain && !c->chain->copy && c->audit && !c->audit->copy);
        // The type field is masked before the comparison because it can hold other bits beside the
        // server type.
        CHILD_CHECK(3, (c->audit->session->server->type & SRV_TYPE_MASK) == SRV_AUDIT);
        CHILD_CHECK(4, c->read_cursor == c->chain);
        CHILD_CHECK(5, vdb_close(cur) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

}  // namespace
