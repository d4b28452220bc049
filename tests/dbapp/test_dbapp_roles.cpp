// Database roles of a user who is not the super user, through the real
// client and the test driver: a read-only role lets the rows be read and
// refuses every change with 208 before anything reaches the driver (its
// call log shows no request for it); the client's permission answers on a
// cursor follow the role's lines and conditions.
//
// The rows a case works on are written while the child runs as the super
// user (user type "S", who is never checked); the case then goes on as a
// user of type "U" whose roles were loaded at logon.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_roles.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

struct ClientRoles : mem_client::Fixture {
    std::string roles;
    void role(const std::string &name, const std::string &text)
    {
        root.write("lib/roles/db/" + name.substr(0, 1) + "/" + name, text);
    }
    // Runs the body as a user of type "U" with the roles given; the child
    // inherits the settings.
    int as_user(const std::string &list, const std::function<int()> &body)
    {
        roles = list;
        char saved_type = user_info.usertype;
        char *saved_roles = user_info.roles;
        user_info.usertype = 'U';
        user_info.roles = roles.data();
        int rc = in_child(body);
        user_info.usertype = saved_type;
        user_info.roles = saved_roles;
        return rc;
    }
};

// Writes rows 1..n of tccom000 in company 1 as the super user; the cursor
// is left open on them.
int make_rows(DbCursor **c, unsigned char *record, int n, int id)
{
    char type = user_info.usertype;
    user_info.usertype = 'S';
    DdTable *t = ddtable("tccom000");
    int rc = vdb_open_record(c, "tccom000", 1, record, id);
    int arg = 0;
    if (rc == 0) rc = vdb_exec_table(*c, 4, &arg, -1);
    for (int key = 1; rc == 0 && key <= n; ++key) {
        std::string row = mem_client::row_of(t, key * 100, "row");
        std::memcpy(record, row.data(), row.size());
        rc = vdb_exec_row(*c, 22, 0, -1);
    }
    if (rc == 0) rc = vdb_exec_db(1, id);
    user_info.usertype = type;
    return rc;
}

TEST_F(ClientRoles, AReadOnlyRoleReadsAndIsRefusedEveryChangeBeforeItIsSent)
{
    role("READER", "READER\ntccom000:*:R\n");
    int rc = as_user("READER", [] {
        int id = vdb_start_session("roles");
        DdTable *t = ddtable("tccom000");
        CHILD_CHECK(1, t);
        std::string record(t->int_len + 16u, '\0');
        auto *rec = reinterpret_cast<unsigned char *>(record.data());
        DbCursor *c = nullptr;
        CHILD_CHECK(2, make_rows(&c, rec, 2, id) == 0);
        mem_client::capture("---- as the reader");
        // Reading is allowed: the locked read by key gets the row.
        std::string key = mem_client::row_of(t, 100, "");
        std::memcpy(rec, key.data(), 4);
        CHILD_CHECK(3, vdb_exec_row(c, 14, 0, -1) == 0);
        CHILD_CHECK(4, std::memcmp(rec + 4, "row", 3) == 0);
        std::memcpy(rec + 4, "new", 3);
        CHILD_CHECK(5, vdb_exec_row(c, 23, 0x40f001, -1) == -1 && vdb_errno == 208);
        CHILD_CHECK(6, vdb_exec_row(c, 21, 0x40f001, -1) == -1 && vdb_errno == 208);
        std::string other = mem_client::row_of(t, 300, "ins");
        std::memcpy(rec, other.data(), other.size());
        CHILD_CHECK(7, vdb_exec_row(c, 22, 0x40f001, -1) == -1 && vdb_errno == 208);
        int arg = 0;
        for (int action : {4, 5, 6, 7}) CHILD_CHECK(8, vdb_exec_table(c, action, &arg, -1) == -1 && vdb_errno == 208);
        CHILD_CHECK(9, vdb_exec_db(1, id) == 0);
        CHILD_CHECK(10, vdb_permission(c, -1, nullptr, nullptr) == 2);
        CHILD_CHECK(11, vdb_close(c) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    // The read went to the driver; no change did.
    std::string log = call_log();
    EXPECT_EQ(count("exec_row ttccom000001 action 22"), 2u) << log;   // the super user's rows
    EXPECT_EQ(count("action 23"), 0u) << log;
    EXPECT_EQ(count("action 21"), 0u) << log;
    EXPECT_EQ(count("exec_table ttccom000001 action 4"), 1u) << log;
    for (const char *action : {"table ttccom000001 action 5", "table ttccom000001 action 6", "table ttccom000001 action 7"})
        EXPECT_EQ(count(action), 0u) << log;
    EXPECT_NE(messages().find("Unallowed operation (clear_table) on 'tccom000'"), std::string::npos) << messages();
}

TEST_F(ClientRoles, ACursorsPermissionFollowsTheRowsCondition)
{
    role("ORDERS", "ORDERS\ntccom000:*:D:numb > 100\n");
    role("MODIFY", "MODIFY\ntccom000:001:M\n");
    int rc = as_user("ORDERS:MODIFY", [] {
        int id = vdb_start_session("roles");
        DdTable *t = ddtable("tccom000");
        CHILD_CHECK(1, t);
        std::string record(t->int_len + 16u, '\0');
        auto *rec = reinterpret_cast<unsigned char *>(record.data());
        DbCursor *c = nullptr;
        CHILD_CHECK(2, make_rows(&c, rec, 2, id) == 0);
        // Without a row the answer depends on it; the second role does not
        // lower it.
        CHILD_CHECK(3, vdb_permission(c, -1, nullptr, nullptr) == 32);
        std::string high = mem_client::row_of(t, 200, "row"), low = mem_client::row_of(t, 100, "row");
        CHILD_CHECK(4, vdb_permission(c, -1, nullptr, reinterpret_cast<const unsigned char *>(high.data())) == 16);
        CHILD_CHECK(5, vdb_permission(c, -1, nullptr, reinterpret_cast<const unsigned char *>(low.data())) == 4);
        // Row 100 may be changed (M), not deleted; row 200 may be deleted.
        std::memcpy(rec, low.data(), 4);
        CHILD_CHECK(6, vdb_exec_row(c, 14, 0, -1) == 0);
        CHILD_CHECK(7, vdb_exec_row(c, 21, 0x40f001, -1) == -1 && vdb_errno == 208);
        std::memcpy(rec + 4, "chg", 3);
        CHILD_CHECK(8, vdb_exec_row(c, 23, 0x40f001, -1) == 0);
        std::memcpy(rec, high.data(), 4);
        CHILD_CHECK(9, vdb_exec_row(c, 14, 0, -1) == 0);
        CHILD_CHECK(10, vdb_exec_row(c, 21, 0x40f001, -1) == 0);
        CHILD_CHECK(11, vdb_exec_db(1, id) == 0);
        // The update moves row 100 beyond the condition: both rows are checked.
        CHILD_CHECK(12, vdb_close(c) == 0);
        return 0;
    });
    EXPECT_EQ(rc, 0) << messages();
    EXPECT_EQ(count("action 21"), 1u) << call_log();
}

}  // namespace
