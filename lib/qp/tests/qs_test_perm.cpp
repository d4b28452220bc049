// Query permissions from the roles the driver keeps: the conditions a
// table's entries give (allow, deny, plain, per company), the false leaf of a
// table without any entry, left-grouped arithmetic in the conditions, and
// whether an update or delete may go to the database as one statement.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/mal.h"
#include "lib/al_1/role.h"
#include "lib/al_1/user.h"
#include "lib/dbs/dbs_roles.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/tests/qs_server_fixture.h"

int db_initialize_driver(DbsServer *) { return 1; }

namespace {

using dbs_test::Wire;

std::string entry(const std::string &name, int level, const std::string &cond = "")
{
    Wire w;
    w.text(name).be16(level).be16(static_cast<int>(cond.size()));
    if (!cond.empty()) w.text(cond);
    return w.b;
}
// One role; each group is the entries sent under one key.
std::string role(const std::string &name, const std::vector<std::string> &groups)
{
    std::string b = Wire().be16(static_cast<int>(name.size()) + 1).text(name).b;
    for (const std::string &g : groups) b += g + std::string(1, '\0');
    return b + std::string(1, '\0');
}

int test_handle_ddinfo(void *, void *, void *) { return 0; }

class QsPerm : public ::testing::Test {
protected:
    int32_t session = 0;
    QpsQuery query{};
    QpsSelect select{};
    QpsTable table{};
    static int counter;

    void SetUp() override
    {
        qs_test::reset_server();
        static_server.functions.handle_ddinfo = test_handle_ddinfo;
        user_info.usertype = 'U';
        session = qs_test::attach_session("perm");
        dbs_test::DdPayload p;
        p.table = "tcord000";
        p.company = 1;
        p.col("numb", 4, 3).col("qty", 4, 3).index(1, 0, {0});
        DbRequest r = {};
        ASSERT_EQ(dbs_test::fed(server_get_commu_ddinfo, &r, p.request(session).substr(1)), "");
        table.dictionary = dbs_dd_lookup("tcord000", 1);
        ASSERT_NE(table.dictionary, nullptr);
        std::memcpy(table.name, "tcord000", 9);
        query.mal_id = 4711;
        ASSERT_GE(mal_reserve_id(query.mal_id, 4096), 0);
        select.query = &query;
        table.select = &select;
        select.tables = &table;
        query.main = query.parts = &select;
    }
    void TearDown() override
    {
        while (Role *r = rpl_get_role(ROLE_TABLE, 1)) dbs_destroy_role(r);
        mal_free_id(query.mal_id);
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        user_info.usertype = 0;
    }
    // The roles of one case, under names no earlier case used.
    void roles(const std::vector<std::vector<std::string>> &sets)
    {
        while (Role *r = rpl_get_role(ROLE_TABLE, 1)) dbs_destroy_role(r);
        std::string body;
        for (const auto &groups : sets) body += role("r" + std::to_string(++counter), groups);
        DbRequest r = {};
        dbs_errno = 0;
        ASSERT_EQ(dbs_test::fed(server_get_commu_permission, &r, body + Wire().be16(1).u8(0).b), "");
        ASSERT_EQ(dbs_errno, 0);
    }
};
int QsPerm::counter = 0;

const QpCondition *leaf_of(const QpExprNode *n)
{
    return n && (n->flags & QP_NODE_LEAF) && !n->next ? static_cast<const QpCondition *>(n->child) : nullptr;
}

const QpOperand *bound(const QpOperand *o)
{
    return o && o->kind == QPS_BINDVAR ? static_cast<QpsBind *>(o->data)->value : o;
}

TEST_F(QsPerm, TheEntriesOfATableGiveItsCondition)
{
    // A conditional allow for the user's company: exactly that condition.
    roles({{entry("tcord000:001c", 2, "qty > 0")}});
    QpExprNode *c = nullptr;
    EXPECT_EQ(get_perm_for_table(&table, 1, 1, &c), 2);
    const QpCondition *l = leaf_of(c);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->oper, QP_GT);
    ASSERT_EQ(l->left->kind, QPS_COL);
    EXPECT_STREQ(static_cast<QpsColumn *>(l->left->data)->column->name, "qty");
    ASSERT_EQ(bound(l->right)->kind, QP_LONG);
    EXPECT_EQ(bound(l->right)->lval, 0);
    free_expr_node(c);
    // In another company the entry does not hold: no permission.
    c = nullptr;
    EXPECT_EQ(get_perm_for_table(&table, 2, 2, &c), 1);
    EXPECT_EQ(c, nullptr);

    // A conditional and a plain role: the plain one wins, no condition.
    roles({{entry("tcord000:*c", 2, "qty > 0")}, {entry("tcord000:*", 2)}});
    c = nullptr;
    EXPECT_GE(get_perm_for_table(&table, 1, 1, &c), 2);
    EXPECT_EQ(c, nullptr);

    // A deny of every company beside a plain read: the negated condition.
    roles({{entry("tcord000:*c", 1, "numb = 2"), entry("tcord000:*", 2)}});
    c = nullptr;
    EXPECT_EQ(get_perm_for_table(&table, 1, 1, &c), 2);
    l = leaf_of(c);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->oper, QP_NE);
    free_expr_node(c);

    // Minus signs group to the left: (qty - 1) - 2 > 0.
    roles({{entry("tcord000:*c", 2, "qty - 1 - 2 > 0")}});
    c = nullptr;
    EXPECT_EQ(get_perm_for_table(&table, 1, 1, &c), 2);
    l = leaf_of(c);
    ASSERT_NE(l, nullptr);
    ASSERT_EQ(l->left->kind, QP_SUBEXPR);
    auto *outer = static_cast<QpsSubExpr *>(l->left->data);
    EXPECT_EQ(outer->oper, QP_SUB);
    ASSERT_EQ(outer->op[0]->kind, QP_SUBEXPR);
    EXPECT_EQ(bound(outer->op[1])->lval, 2);
    auto *inner = static_cast<QpsSubExpr *>(outer->op[0]->data);
    EXPECT_EQ(inner->op[0]->kind, QPS_COL);
    EXPECT_EQ(bound(inner->op[1])->lval, 1);
    free_expr_node(c);
}

TEST_F(QsPerm, ATableWithoutEntriesGetsTheFalseLeafInItsWhereClause)
{
    roles({{entry("tcmir000:*", 16)}});
    EXPECT_EQ(qps_compnr_permissions(&query), 0);
    EXPECT_TRUE(table.flags & QPS_TBL_NO_READ);
    const QpCondition *l = leaf_of(select.where);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->oper, QP_NE);
    EXPECT_EQ(l->left->data, l->right->data) << "the representative column against itself";
    EXPECT_TRUE(query.flags & QPS_PERM_IN_WHERE);
    EXPECT_EQ(qps_uncond_read_perm(&query), 0);
}

TEST_F(QsPerm, CompanyDependentEntriesStayOutOfTheWhereClause)
{
    roles({{entry("tcord000:001c", 2, "qty > 0")}});
    EXPECT_EQ(qps_compnr_permissions(&query), 0);
    EXPECT_TRUE(table.flags & QPS_TBL_COMPNR_PERMS);
    EXPECT_EQ(select.where, nullptr);
    EXPECT_FALSE(query.flags & QPS_PERM_IN_WHERE);
}

// No memory for a condition: the table is read as one without read
// permission and the query fails with 501; no part of the condition is
// dropped into the WHERE clause.
TEST_F(QsPerm, AConditionThatCannotBeBuiltFailsTheQueryWith501)
{
    roles({{entry("tcord000:*c", 2, "qty > 0")}});
    mal_free_id(query.mal_id);   // the query's memory group is gone
    Qps_top = &query;
    EXPECT_EQ(qps_compnr_permissions(&query), -1);
    Qps_top = nullptr;
    EXPECT_EQ(query.error_number, 501);
    EXPECT_TRUE(table.flags & QPS_TBL_NO_READ);
    EXPECT_EQ(select.where, nullptr);
    EXPECT_FALSE(query.flags & QPS_PERM_IN_WHERE);
    ASSERT_GE(mal_reserve_id(query.mal_id, 4096), 0);   // for TearDown
}

// Whether an update or delete may go to the database as one statement: 2
// only where the plain level reaches the need and no conditional allow
// falls below it, or the plain level is 1 and every conditional allow
// reaches it; 0 where no entry reaches it; else 1.
TEST_F(QsPerm, AnUpdateOrDeleteGoesToTheDatabaseOnlyWhereEveryRowItChangesIsGranted)
{
    struct Row {
        const char *what;
        std::vector<std::string> groups;   // one role
        int del, upd;
    } rows[] = {
        {"read only", {entry("tcord000:*", 2)}, 0, 0},
        {"plain D", {entry("tcord000:*", 16)}, 2, 2},
        {"plain M", {entry("tcord000:*", 4)}, 0, 2},
        {"plain D and a conditional M", {entry("tcord000:*c", 4, "qty > 0"), entry("tcord000:*", 16)}, 1, 2},
        {"a conditional M alone", {entry("tcord000:001c", 4, "qty > 0")}, 0, 2},
        {"no right beside a conditional D", {entry("tcord000:*c", 16, "qty > 0"), entry("tcord000:*", 1)}, 2, 2},
        {"read beside a conditional D", {entry("tcord000:*c", 16, "qty > 0"), entry("tcord000:*", 2)}, 1, 1},
        {"no entry for the table", {entry("tcmir000:*", 16)}, 0, 0},
        {"a module's D", {entry("tcord:*", 16)}, 2, 2},
    };
    for (const Row &r : rows) {
        roles({r.groups});
        select.flags = QPS_SEL_DELETE;
        EXPECT_EQ(qps_sql_action_allowed(&query), r.del) << r.what << " (delete)";
        select.flags = QPS_SEL_UPDATE;
        EXPECT_EQ(qps_sql_action_allowed(&query), r.upd) << r.what << " (update)";
    }
    // The largest answer over the roles.
    roles({{entry("tcord000:*", 2)}, {entry("*:*", 16)}});
    select.flags = QPS_SEL_DELETE;
    EXPECT_EQ(qps_sql_action_allowed(&query), 2);
    user_info.usertype = 'S';
    roles({{entry("tcord000:*", 2)}});
    EXPECT_EQ(qps_sql_action_allowed(&query), 2) << "a super user";
}

}  // namespace
