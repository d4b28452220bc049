// Record cursors of the real client over the test driver: a cursor closed
// while its table still holds a buffered insert parks its company, and the
// next cursor opened on the same table, company and transaction takes the
// company back. The reopened cursor reads and writes its own record buffer
// and the rows buffered before the close still reach the driver.
#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/dbc/dbc.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

struct RecordCursor : mem_client::Fixture {};

// A record buffer of the table from the heap, so that freeing it is seen.
unsigned char *new_record(const DdTable *t, int key, const char *text)
{
    auto *r = static_cast<unsigned char *>(std::calloc(t->int_len + 1u, 1));
    std::string row = mem_client::row_of(t, key, text);
    std::memcpy(r, row.data(), row.size());
    return r;
}

TEST_F(RecordCursor, AReopenedCursorUsesItsOwnRecordAndKeepsTheBufferedRows)
{
    int rc = in_child([] {
        int id = vdb_start_session("records");
        DdTable *t = ddtable("tccom000");
        CHILD_CHECK(1, t);
        unsigned char *first = new_record(t, 1, "first");
        DbCursor *c = nullptr;
        CHILD_CHECK(2, vdb_open_record(&c, "tccom000", 1, first, id) == 0);
        int arg = 0;
        CHILD_CHECK(3, vdb_exec_table(c, 4, &arg, -1) == 0);
        CHILD_CHECK(4, vdb_exec_row(c, 22, 0, -1) == 0);
        // Closed before the commit: the insert is still buffered.
        CHILD_CHECK(5, vdb_close(c) == 0);
        std::free(first);

        unsigned char *second = new_record(t, 2, "second");
        CHILD_CHECK(6, vdb_open_record(&c, "tccom000", 1, second, id) == 0);
        CHILD_CHECK(7, vdb_exec_row(c, 22, 0, -1) == 0);
        CHILD_CHECK(8, vdb_exec_db(1, id) == 0);
        arg = -1;
        CHILD_CHECK(9, vdb_exec_table(c, 8, &arg, -1) == 0 && arg == 2);
        // Both rows are there, each with its own text, read into the new record.
        for (int key : {1, 2}) {
            std::string want = mem_client::row_of(t, key, key == 1 ? "first" : "second");
            std::memset(second, 0, t->int_len);
            std::memcpy(second, want.data(), 4);
            CHILD_CHECK(10, vdb_exec_row(c, 13, 0, -1) == 0);
            CHILD_CHECK(11, std::memcmp(second, want.data(), t->real_len) == 0);
        }
        CHILD_CHECK(12, vdb_close(c) == 0);
        std::free(second);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_EQ(count("exec_row ttccom000001 action 22"), 2u) << call_log();
}

TEST_F(RecordCursor, TheSchedulerKeepsASessionWhoseCursorsHoldBufferedRows)
{
    int rc = in_child([] {
        int id = vdb_start_session("records");
        DdTable *t = ddtable("tccom000");
        CHILD_CHECK(1, t);
        unsigned char *record = new_record(t, 1, "first");
        DbCursor *c = nullptr;
        CHILD_CHECK(2, vdb_open_record(&c, "tccom000", 1, record, id) == 0);
        int arg = 0;
        CHILD_CHECK(3, vdb_exec_table(c, 4, &arg, -1) == 0);
        CHILD_CHECK(4, vdb_exec_row(c, 22, 0, -1) == 0);
        // Idle passes leave the session of an open cursor, and of the
        // company parked with its buffered row after the close.
        for (int i = 0; i < 20; ++i) CHILD_CHECK(5, vdb_schedule() == 0);
        CHILD_CHECK(6, vdb_info.transactions && vdb_info.transactions->sessions);
        CHILD_CHECK(7, vdb_close(c) == 0);
        for (int i = 0; i < 20; ++i) CHILD_CHECK(8, vdb_schedule() == 0);
        CHILD_CHECK(9, vdb_info.transactions && vdb_info.transactions->sessions);
        std::string row = mem_client::row_of(t, 2, "second");
        std::memcpy(record, row.data(), row.size());
        CHILD_CHECK(10, vdb_open_record(&c, "tccom000", 1, record, id) == 0);
        CHILD_CHECK(11, vdb_exec_row(c, 22, 0, -1) == 0);
        CHILD_CHECK(12, vdb_exec_db(1, id) == 0);
        arg = -1;
        CHILD_CHECK(13, vdb_exec_table(c, 8, &arg, -1) == 0 && arg == 2);
        CHILD_CHECK(14, vdb_close(c) == 0);
        // Without cursors or buffered rows the session is idle again.
        for (int i = 0; i < 300 && vdb_info.transactions->sessions; ++i) CHILD_CHECK(15, vdb_schedule() == 0);
        CHILD_CHECK(16, !vdb_info.transactions->sessions);
        std::free(record);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
}

}  // namespace
