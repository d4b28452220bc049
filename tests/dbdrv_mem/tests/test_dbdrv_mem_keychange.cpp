// A key change of a buffered update through the real client and dbdrv_mem:
// applied at commit, a move onto another row's key is a duplicate (520 with
// 100 and the table) and both rows stay; tolerated, it is skipped; onto a
// free key the row moves.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

struct KeyChange : Fixture {};

// A program's handle on tccom000 in company 1 with its row buffer.
struct Table {
    DbCursor *cursor = nullptr;
    DbCompanyCursor *company = nullptr;
    DdTable *dd = nullptr;
    bool open(int id)
    {
        dd = ddtable("tccom000");
        return dd && vdb_open(&cursor, "tccom000", 1, nullptr, 0, id) == 0 &&
               vdb_get_internal_cursor(&company, cursor, 1) == 0;
    }
    void set(int key, const char *text)
    {
        std::memset(company->row, ' ', dd->real_len);
        company->row[0] = char(key >> 24), company->row[1] = char(key >> 16);
        company->row[2] = char(key >> 8), company->row[3] = char(key);
        std::memcpy(company->row + 4, text, std::min<size_t>(std::strlen(text), dd->real_len - 4u));
    }
    std::string text() const
    {
        std::string s(reinterpret_cast<const char *>(company->row) + 4, dd->real_len - 4u);
        return s.substr(0, s.find_last_not_of(' ') + 1);
    }
    int read(int key, int action = 14)
    {
        set(key, "");
        return vdb_exec_row(cursor, action, 0, -1);
    }
    int rows()
    {
        int arg = -1;
        return vdb_exec_table(cursor, 8, &arg, -1) == 0 ? arg : -1;
    }
    // Reads `from` locked and buffers the update that gives it key `to`.
    int move(int from, int to, const char *text, int flags)
    {
        if (read(from) != 0) return -2;
        int32_t id = company->dlock_id;
        set(to, text);
        put_dlock_in_row(dd, company->row, id);
        return vdb_exec_row(cursor, 23, flags, -1);
    }
};

TEST_F(KeyChange, AMoveOntoAnExistingKeyFailsTheCommitWith100)
{
    int rc = in_child([] {
        int id = vdb_start_session("keys");
        Table a;
        CHILD_CHECK(1, a.open(id));
        int arg = 0;
        CHILD_CHECK(2, vdb_exec_table(a.cursor, 4, &arg, -1) == 0);
        a.set(3, "three");
        CHILD_CHECK(3, vdb_exec_row(a.cursor, 22, 0, -1) == 0);
        a.set(6, "six");
        CHILD_CHECK(4, vdb_exec_row(a.cursor, 22, 0, -1) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(5, a.move(6, 3, "moved", 0) == 0);
        CHILD_CHECK(6, vdb_exec_db(1, id) == -1 && vdb_errno == 520);
        char table[9] = "";
        int company = -2;
        CHILD_CHECK(7, vdb_get_detail_error(table, &company, nullptr, id) == 100);
        CHILD_CHECK(8, std::string(table) == "tccom000" && company == 1);
        // Nothing lost, nothing doubled.
        CHILD_CHECK(9, a.rows() == 2);
        CHILD_CHECK(10, a.read(3, 13) == 0 && a.text() == "three");
        CHILD_CHECK(11, a.read(6, 13) == 0 && a.text() == "six");
        // Tolerated, the move is skipped and the commit goes on.
        CHILD_CHECK(12, a.move(6, 3, "moved", 0x10) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(13, a.rows() == 2 && a.read(3, 13) == 0 && a.text() == "three");
        CHILD_CHECK(14, a.read(6, 13) == 0 && a.text() == "six");
        // Onto a free key the row moves.
        CHILD_CHECK(15, a.move(6, 7, "seven", 0) == 0 && vdb_exec_db(1, id) == 0);
        CHILD_CHECK(16, a.rows() == 2 && a.read(6, 13) == -1 && vdb_errno == 111);
        CHILD_CHECK(17, a.read(7, 13) == 0 && a.text() == "seven");
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages() << call_log();
    // The driver applied the key change as an update.
    EXPECT_NE(call_log().find("exec_row ttccom000001 action 23"), std::string::npos) << call_log();
}

}  // namespace
