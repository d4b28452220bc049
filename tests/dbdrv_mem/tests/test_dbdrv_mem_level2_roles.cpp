// Database roles of a user who is not the super user, through the real
// client and the test driver taking whole statements (DBDRV_MEM_SQL): the
// role's condition joins the query's WHERE clause, so the statement the
// driver is handed carries it as a condition of its own with its constants
// bound, and under the first dialect the select shows only the rows the
// role grants.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qp/qp.h"
#include "tests/dbdrv_mem/tests/mem_client_fixture.h"

namespace {

using namespace mem_client;

void put_value(void *handle, const void *data, int, int length, const int *)
{
    static_cast<std::string *>(handle)->assign(static_cast<const char *>(data), static_cast<size_t>(length));
}

int32_t be32(const unsigned char *p)
{
    return static_cast<int32_t>(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]);
}

std::string join(const std::vector<int> &v)
{
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

struct MemLevel2Roles : Fixture {
    std::string role_list;

    void SetUp() override
    {
        Fixture::SetUp();
        // The driver runs as this system user: a user of type "U".
        const passwd *pw = getpwuid(getuid());
        std::string os = pw ? pw->pw_name : "root";
        for (const char *dir : {"lib/user/u", "lib/user"})
            root.write(std::string(dir) + "/u" + os, "timezone: UTC\nusertype: U\n");
    }
    void TearDown() override
    {
        unsetenv("DBDRV_MEM_SQL");
        Fixture::TearDown();
    }
    void role(const std::string &name, const std::string &lines)
    {
        root.write("lib/roles/db/" + name.substr(0, 1) + "/" + name, name + "\n" + lines);
    }
    int as_user(const std::string &roles, const std::function<int()> &body)
    {
        role_list = roles;
        char saved_type = user_info.usertype;
        char *saved_roles = user_info.roles;
        user_info.usertype = 'U';
        user_info.roles = role_list.data();
        int rc = in_child(body);
        user_info.usertype = saved_type;
        user_info.roles = saved_roles;
        return rc;
    }
    // The statement texts of the call log, in order.
    std::vector<std::string> texts() const
    {
        std::istringstream in(call_log());
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            if (line.compare(0, 9, "sql_open ") == 0)
                out.push_back(line.substr(9));
        return out;
    }
};

// Rows 1..5 of tccom000 by row actions (the client skips its own checks),
// then the commit from which the driver takes whole statements.
int fill(int id)
{
    DbCursor *cursor = nullptr;
    DbCompanyCursor *company = nullptr;
    DdTable *dd = ddtable("tccom000");
    if (!dd || vdb_open(&cursor, "tccom000", 1, nullptr, 0, id) != 0 ||
        vdb_get_internal_cursor(&company, cursor, 1) != 0)
        return -1;
    char type = user_info.usertype;
    user_info.usertype = 'S';
    int arg = 0, rc = vdb_exec_table(cursor, 4, &arg, -1);
    for (int k = 1; rc == 0 && k <= 5; ++k) {
        std::string row = row_of(dd, k, "row");
        std::memcpy(company->row, row.data(), row.size());
        rc = vdb_exec_row(cursor, 22, 0, -1);
    }
    if (rc == 0) rc = vdb_exec_db(1, id);
    user_info.usertype = type;
    return rc;
}

int selected(int id, const char *text, std::vector<int> &keys)
{
    keys.clear();
    std::string value;
    SqlQuery *q = sql_parse(text, id, 0);
    if (!q) return -2;
    sql_sel_bind(q, "n", &value);
    if (sql_exec(q, 1) != 0) {
        sql_close(q);
        return -1;
    }
    while (sql_fetch(q) == 0)
        if (value.size() == 4) keys.push_back(be32(reinterpret_cast<const unsigned char *>(value.data())));
    int e = vdb_errno;
    sql_close(q);
    std::sort(keys.begin(), keys.end());
    return e == 110 || e == 111 ? 0 : -1;
}

TEST_F(MemLevel2Roles, ARoleConditionStandsInTheStatementsWhereClause)
{
    struct Case {
        const char *dialect;
        const char *query;
        std::vector<int> visible;   // under the first dialect
        const char *text;
    } cases[] = {
        {"1", "select numb:n from tccom000", {3, 4, 5}, "SELECT a.numb FROM tccom000 a  WHERE (a.numb > ?)"},
        {"1", "select numb:n from tccom000 where numb <> 4", {3, 5},
         "SELECT a.numb FROM tccom000 a  WHERE a.numb <> ? AND (a.numb > ?)"},
        {"2", "select numb:n from tccom000", {}, "SELECT a.numb FROM tccom000 a WHERE (a.numb > :1)"},
        {"2", "select numb:n from tccom000 where numb <> 4", {},
         "SELECT a.numb FROM tccom000 a WHERE a.numb <> :1 AND (a.numb > :2)"},
    };
    role("cond", "tccom000:*:R:numb > 2\n");
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string("DBDRV_MEM_SQL=") + c.dialect + ": " + c.query);
        setenv("DBDRV_MEM_SQL", c.dialect, 1);
        size_t before = texts().size();
        int rc = as_user("cond", [&] {
            sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
            int id = vdb_start_session("roles");
            CHILD_CHECK(1, id > 0);
            CHILD_CHECK(2, fill(id) == 0);
            std::vector<int> keys;
            CHILD_CHECK(3, selected(id, c.query, keys) == 0);
            CHILD_CHECK(4, join(keys) == join(c.visible));
            return 0;
        });
        EXPECT_EQ(rc, 0) << messages();
        std::vector<std::string> sent = texts();
        ASSERT_GT(sent.size(), before) << call_log();
        EXPECT_EQ(sent[before], c.text);
    }
}

}  // namespace
