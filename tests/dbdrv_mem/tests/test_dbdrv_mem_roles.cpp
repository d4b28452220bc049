// Database roles of a user who is not the super user, through the real
// client and dbdrv_mem: the client sends the roles of its role files with
// PERMISSION, the driver hides the rows a conditional role does not grant
// from reads by key (111), and the query server adds the same condition to
// every query, so that selects and reads in sequence show exactly the rows
// a read by key finds. A key change the driver cascades into a table the
// roles only let the user read fails with 208 and changes nothing.
//
// The driver learns the user type from the user file of the system user it
// runs as; the client child is told the type and the role list directly.
// Rows are written while the child's client takes the user for the super
// user (the client checks its own actions; the driver checks only what it
// does on its own, such as cascades).
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <random>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/user.h"
#include "lib/dbc/dbc.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_cursor.h"
#include "lib/dbc/dbc_session.h"
#include "lib/qp/qp.h"
#include "lib/yy_1/yy.h"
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

// The row number the expression language sees while a condition is tried.
int numb_value;
int numb_getid(YyValue *value, YyIdentifier *id)
{
    value->kind = YY_NONE;
    if (std::strcmp(id->name, "numb") == 0) {
        value->kind = YY_LONG;
        value->l = numb_value;
    }
    return 0;
}

std::string join(const std::vector<int> &v)
{
    std::string s;
    for (int x : v) s += (s.empty() ? "" : ",") + std::to_string(x);
    return s;
}

std::string dump(const std::string &t, const std::vector<std::string> &cols,
                 const std::vector<std::vector<std::string>> &refs,
                 const std::vector<std::pair<std::string, std::string>> &to)
{
    std::string d;
    for (const std::string &c : cols) {
        d += "F\n:NAME:" + t + "." + c + "\n:DOMA:tcnumb\n";
        for (const auto &r : refs)
            if (r[0] == c) d += ":REFE:" + r[1] + "\n:REFM:" + r[2] + "\n";
    }
    d += "I\n:IDNO:001\n:ACTI:1\n:KEYF:" + t + "." + cols[0] + std::string(17 - t.size() - 1 - cols[0].size(), ' ') + "\n";
    if (!to.empty()) {
        d += "R\n";
        for (const auto &r : to) d += ":REFT:" + r.first + std::string(17 - r.first.size(), ' ') + r.second + "\n";
    }
    return d;
}

struct MemRoles : Fixture {
    std::string role_list;

    void add_tables() override
    {
        auto put = [&](const std::string &t, const std::string &text) {
            root.write("XQ7.2/d" + t.substr(0, 5) + "/d" + t, text);
        };
        // A parent whose key changes cascade into its children, one driver.
        put("tcpar000", dump("tcpar000", {"numb"}, {}, {{"tcchi000.pnum", "1cc"}}));
        put("tcchi000", dump("tcchi000", {"numb", "pnum"}, {{"pnum", "tcpar000.numb", "1cc"}}, {}));
    }
    void SetUp() override
    {
        Fixture::SetUp();
        // The driver runs as this system user: a user of type "U".
        const passwd *pw = getpwuid(getuid());
        std::string os = pw ? pw->pw_name : "root";
        for (const char *dir : {"lib/user/u", "lib/user"})
            root.write(std::string(dir) + "/u" + os, "timezone: UTC\nusertype: U\n");
    }
    void role(const std::string &name, const std::string &lines)
    {
        root.write("lib/roles/db/" + name.substr(0, 1) + "/" + name, name + "\n" + lines);
    }
    // The body runs in a child whose client takes the user for one of type
    // "U" with these roles.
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
};

// A program's handle on a table in company 1.
struct Table {
    DbCursor *cursor = nullptr;
    DbCompanyCursor *company = nullptr;
    DdTable *dd = nullptr;
    bool open(const char *name, int id)
    {
        dd = ddtable(name);
        return dd && vdb_open(&cursor, name, 1, nullptr, 0, id) == 0 &&
               vdb_get_internal_cursor(&company, cursor, 1) == 0;
    }
    void set(int key, int second = 0)
    {
        std::memset(company->row, ' ', dd->real_len);
        for (int i = 0; i < 4; ++i) company->row[i] = static_cast<unsigned char>(uint32_t(key) >> (24 - 8 * i));
        if (dd->real_len >= 8 && dd->columns && std::strcmp(dd->name, "tccom000") != 0)
            for (int i = 0; i < 4; ++i) company->row[4 + i] = static_cast<unsigned char>(uint32_t(second) >> (24 - 8 * i));
    }
    int key() const { return be32(company->row); }
    int read(int key, int action = 13)
    {
        set(key);
        return vdb_exec_row(cursor, action, 0, -1);
    }
};

// Rows 1..5 of tccom000, written while the client skips its own checks.
int fill(Table &t, int id)
{
    char type = user_info.usertype;
    user_info.usertype = 'S';
    int arg = 0, rc = vdb_exec_table(t.cursor, 4, &arg, -1);
    for (int k = 1; rc == 0 && k <= 5; ++k) {
        std::string row = row_of(t.dd, k, "row");
        std::memcpy(t.company->row, row.data(), row.size());
        rc = vdb_exec_row(t.cursor, 22, 0, -1);
    }
    if (rc == 0) rc = vdb_exec_db(1, id);
    user_info.usertype = type;
    return rc;
}

// The keys a select gives, in key order.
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

// One role set per case: what a read by key finds, what a select and a
// read in sequence show, all the same rows.
TEST_F(MemRoles, AConditionalRoleHidesTheSameRowsFromReadsByKeySelectsAndReadsInSequence)
{
    struct Case {
        const char *what;
        std::vector<std::pair<std::string, std::string>> roles;   // name, lines
        std::vector<int> visible;
    } cases[] = {
        {"a read condition", {{"cond", "tccom000:*:R:numb > 2\n"}}, {3, 4, 5}},
        {"minus signs group to the left", {{"minus", "tccom000:*:R:numb - 1 - 2 > 0\n"}}, {4, 5}},
        {"or, and, arithmetic", {{"mixed", "tccom000:*:R:numb * 2 - 3 >= 5 and numb <> 5 or numb = 1\n"}}, {1, 4}},
        {"a condition for the user's company only", {{"company", "tccom000:001:R:numb < 3\n"}}, {1, 2}},
        {"a denied row beside a plain read", {{"deny", "tccom000:*:-:numb = 2\ntccom000:*:R\n"}}, {1, 3, 4, 5}},
        {"no entry for the table", {{"other", "tcmir000:*:D\n"}}, {}},
        {"a conditional and a plain role: the plain one wins",
         {{"narrow", "tccom000:*:R:numb > 4\n"}, {"wide", "tccom000:*:R\n"}},
         {1, 2, 3, 4, 5}},
    };
    for (const Case &c : cases) {
        std::string list;
        for (const auto &r : c.roles) {
            role(r.first, r.second);
            list += (list.empty() ? "" : ":") + r.first;
        }
        int rc = as_user(list, [&] {
            sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
            int id = vdb_start_session("roles");
            Table t;
            CHILD_CHECK(1, id > 0 && t.open("tccom000", id));
            CHILD_CHECK(2, fill(t, id) == 0);
            std::vector<int> by_key;
            for (int k = 1; k <= 5; ++k) {
                int r = t.read(k);
                CHILD_CHECK(3, r == 0 || vdb_errno == 111);
                if (r == 0) by_key.push_back(k);
            }
            CHILD_CHECK(4, join(by_key) == join(c.visible));
            std::vector<int> keys;
            CHILD_CHECK(5, selected(id, "select numb:n from tccom000", keys) == 0);
            CHILD_CHECK(6, join(keys) == join(c.visible));
            CHILD_CHECK(7, selected(id, "select numb:n from tccom000 where numb >= 2", keys) == 0);
            std::vector<int> want;
            for (int k : c.visible)
                if (k >= 2) want.push_back(k);
            CHILD_CHECK(8, join(keys) == join(want));
            // A count takes no shortcut past the roles.
            CHILD_CHECK(11, selected(id, "select count(*):n from tccom000", keys) == 0);
            CHILD_CHECK(12, keys.size() == 1 && keys[0] == static_cast<int>(c.visible.size()));
            // First and next: the visible rows in key order, then the end.
            std::vector<int> seq;
            t.set(0);
            for (int r = vdb_exec_row(t.cursor, 1, 0, -1); r == 0 && seq.size() < 10; r = vdb_exec_row(t.cursor, 5, 0, -1))
                seq.push_back(t.key());
            CHILD_CHECK(9, vdb_errno == 110 || vdb_errno == 111);
            CHILD_CHECK(10, join(seq) == join(c.visible));
            return 0;
        });
        EXPECT_EQ(rc, 0) << c.what << "\n" << messages();
    }
}

// Random conditions of + - *, comparisons, and, or and parentheses over the
// row's number: the rows the driver lets a read by key find are exactly the
// rows the query server's condition selects.
TEST_F(MemRoles, RandomConditionsShowTheSameRowsToReadsByKeyAndToSelects)
{
    std::mt19937 rng(1234);
    auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
    std::function<std::string(int)> arith = [&](int depth) -> std::string {
        if (depth == 0 || pick(3) == 0) return pick(3) ? "numb" : std::to_string(pick(7));
        static const char *ops[] = {" + ", " - ", " * ", " - "};
        std::string e = arith(depth - 1) + ops[pick(4)] + arith(depth - 1);
        return pick(3) == 0 ? "(" + e + ")" : e;
    };
    std::function<std::string(int)> logic = [&](int depth) -> std::string {
        static const char *cmp[] = {" = ", " <> ", " < ", " > ", " <= ", " >= "};
        if (depth == 0 || pick(3) == 0) return arith(2) + cmp[pick(6)] + arith(1);
        std::string e = logic(depth - 1) + (pick(2) ? " and " : " or ") + logic(depth - 1);
        return pick(3) == 0 ? "(" + e + ")" : e;
    };
    // Only conditions that show some rows and hide others are kept: the
    // expression language says which (numb from 1 to 5).
    YySetidFunction set;
    YyGetidFunction get;
    yy_get_setid_getid(&set, &get);
    yy_set_setid_getid(nullptr, numb_getid, nullptr, nullptr);
    int kept = 0;
    for (int i = 0; kept < 30 && i < 2000; ++i) {
        std::string cond = logic(pick(2) + 1), name = "rand" + std::to_string(i);
        YyExpression e = yy_expr_compile(cond.c_str(), nullptr);
        std::vector<int> want;
        for (numb_value = 1; numb_value <= 5; ++numb_value)
            if (yy_b_express(e, 1, 0)) want.push_back(numb_value);
        yy_free_express(e);
        if (want.empty() || want.size() == 5) continue;
        ++kept;
        role(name, "tccom000:*:R:" + cond + "\n");
        int rc = as_user(name, [&] {
            sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
            int id = vdb_start_session("random");
            Table t;
            CHILD_CHECK(1, id > 0 && t.open("tccom000", id));
            CHILD_CHECK(2, fill(t, id) == 0);
            std::vector<int> by_key, keys;
            for (int k = 1; k <= 5; ++k) {
                int r = t.read(k);
                CHILD_CHECK(3, r == 0 || vdb_errno == 111);
                if (r == 0) by_key.push_back(k);
            }
            CHILD_CHECK(4, selected(id, "select numb:n from tccom000", keys) == 0);
            if (join(keys) != join(want) || join(by_key) != join(want)) {
                std::fprintf(stderr, "want [%s], by key [%s], selected [%s]\n", join(want).c_str(),
                             join(by_key).c_str(), join(keys).c_str());
                return 5;
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << cond << "\n" << messages();
    }
    yy_set_setid_getid(nullptr, get ? get : numb_getid, nullptr, nullptr);
    EXPECT_EQ(kept, 30);
}

// A parent the role hides, reached through an outer reference: the child
// stays with its parent's columns cleared or unreferenced; with "skip" the
// child goes too.
TEST_F(MemRoles, AHiddenParentOfAnOuterReferenceIsShownEmptyOrSkipsItsChild)
{
    struct Case {
        const char *mode;
        const char *parent_right;
        const char *want;   // child:parent, "-" for a parent shown empty
    } cases[] = {
        {"clear", "R:numb <> 2", "10:1,11:-,12:3"},
        {"setunref", "R:numb <> 2", "10:1,11:-,12:3"},
        {"skip", "R:numb <> 2", "10:1,12:3"},
        {"skip", "R", "10:1,11:2,12:3"},
    };
    int n = 0;
    for (const Case &k : cases) {
        std::string name = "outer" + std::to_string(++n);
        role(name, std::string("tcchi000:*:R\ntcpar000:*:") + k.parent_right + "\n");
        int rc = as_user(name, [&] {
            sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<SqlCallback>(put_value));
            int id = vdb_start_session("outer");
            Table p, c;
            CHILD_CHECK(1, id > 0 && p.open("tcpar000", id) && c.open("tcchi000", id));
            char type = user_info.usertype;
            user_info.usertype = 'S';
            int arg = 0;
            CHILD_CHECK(2, vdb_exec_table(p.cursor, 4, &arg, -1) == 0 && vdb_exec_table(c.cursor, 4, &arg, -1) == 0);
            for (int k = 1; k <= 3; ++k) {
                p.set(k);
                CHILD_CHECK(3, vdb_exec_row(p.cursor, 22, 0, -1) == 0);
                c.set(9 + k, k);
                CHILD_CHECK(4, vdb_exec_row(c.cursor, 22, 0, -1) == 0);
            }
            CHILD_CHECK(5, vdb_exec_db(1, id) == 0);
            user_info.usertype = type;
            std::string text = std::string("select tcchi000.numb:n, tcpar000.numb:p from tcchi000, tcpar000 where "
                                           "tcchi000.pnum refers to tcpar000 unref ") + k.mode;
            SqlQuery *q = sql_parse(text.c_str(), id, 0);
            CHILD_CHECK(6, q);
            std::string n, pv;
            sql_sel_bind(q, "n", &n);
            sql_sel_bind(q, "p", &pv);
            CHILD_CHECK(7, sql_exec(q, 1) == 0);
            std::string got;
            for (;;) {
                n.clear();
                pv.assign("?");
                if (sql_fetch(q) != 0) break;
                std::string parent = pv.size() == 4 ? std::to_string(be32(reinterpret_cast<const unsigned char *>(pv.data())))
                                                    : std::string("-");
                if (parent == "0") parent = "-";
                got += (got.empty() ? "" : ",") + std::to_string(be32(reinterpret_cast<const unsigned char *>(n.data()))) +
                       ":" + parent;
            }
            sql_close(q);
            if (got != k.want) {
                std::fprintf(stderr, "%s: got %s\n", k.mode, got.c_str());
                return 8;
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << k.mode << "\n" << messages();
    }
}

// A key change of the parent, cascaded by the driver into its child: with a
// role that only lets the user read the child it is refused with 208 and no
// row of either table moves; with one that lets the user modify it, the
// child follows the parent.
TEST_F(MemRoles, AKeyChangeCascadedIntoAReadOnlyTableIsRefused)
{
    struct Case {
        const char *child_right;
        bool refused;
    } cases[] = {{"R", true}, {"M", false}};
    for (const Case &k : cases) {
        std::string name = std::string("parent") + k.child_right;
        role(name, std::string("tcpar000:*:D\ntcchi000:*:") + k.child_right + "\n");
        int rc = as_user(name, [&] {
            int id = vdb_start_session("cascade");
            Table p, c;
            CHILD_CHECK(1, id > 0 && p.open("tcpar000", id) && c.open("tcchi000", id));
            char type = user_info.usertype;
            user_info.usertype = 'S';
            int arg = 0;
            CHILD_CHECK(2, vdb_exec_table(p.cursor, 4, &arg, -1) == 0 && vdb_exec_table(c.cursor, 4, &arg, -1) == 0);
            p.set(1);
            CHILD_CHECK(3, vdb_exec_row(p.cursor, 22, 0, -1) == 0);
            c.set(10, 1);
            CHILD_CHECK(4, vdb_exec_row(c.cursor, 22, 0, -1) == 0);
            CHILD_CHECK(5, vdb_exec_db(1, id) == 0);
            user_info.usertype = type;
            // The parent's key changes from 1 to 2; buffered, the change
            // reaches the driver at the commit.
            CHILD_CHECK(6, p.read(1, 14) == 0);
            int32_t lock = p.company->dlock_id;
            p.set(2);
            put_dlock_in_row(p.dd, p.company->row, lock);
            CHILD_CHECK(7, vdb_exec_row(p.cursor, 23, 0, -1) == 0);
            if (k.refused) {
                CHILD_CHECK(8, vdb_exec_db(1, id) == -1 && vdb_errno == 520);
                CHILD_CHECK(9, vdb_get_detail_error(nullptr, nullptr, nullptr, id) == 208);
                vdb_exec_db(3, id);
                CHILD_CHECK(10, p.read(1) == 0 && p.read(2) == -1);
                CHILD_CHECK(11, c.read(10) == 0 && be32(c.company->row + 4) == 1);
            } else {
                CHILD_CHECK(12, vdb_exec_db(1, id) == 0);
                CHILD_CHECK(13, p.read(2) == 0 && p.read(1) == -1);
                CHILD_CHECK(14, c.read(10) == 0 && be32(c.company->row + 4) == 2);
            }
            return 0;
        });
        EXPECT_EQ(rc, 0) << k.child_right << "\n" << messages() << call_log();
    }
}

}  // namespace
