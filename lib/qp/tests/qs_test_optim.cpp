// Level-1 planning over hand-built query models: the walker's costs and
// answers, the search operators built from a table's conditions (which
// bounds go into which key part, what stays a filter), and the optimiser's
// plans with their traces (table order, full scans, key searches, union
// parts, MIN/MAX and ORDER BY eliminations, the hidden COUNT of an AVG).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/role.h"
#include "lib/al_1/user.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_roles.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/qp_view.h"
#include "lib/qp/qs.h"
#include "lib/qp/tests/qs_server_fixture.h"
#include "lib/qp/qs_int.h"
#include "lib/qp/qs_optim.h"
#include "tests/support/vse_root.h"

// Defines the driver hook for this program: it ignores the server it is given and returns 1, so no
// database driver is started from here.
int db_initialize_driver(DbsServer *) { return 1; }

using dbs_test::DdPayload;

namespace {

// Fixture that builds query trees by hand instead of parsing them. SetUp sends three table
// descriptions to an attached session, the small builders below add operands, conditions, tables
// and parts, and a test then calls the walker, the search builder or the planner on the result.
// The builders hand out raw pointers into the containers, so those containers must outlive the
// planning calls; they are members and go after TearDown.
class QsOptim : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;
    std::string log;
    QpsQuery *q = nullptr;
    // Deques are used because appending to one leaves the addresses of its existing elements
    // unchanged. The nodes point at each other, so a plain vector would break earlier pointers as
    // soon as it grew.
    std::deque<QpOperand> ops;
    std::deque<QpsBind> binds;
    std::deque<QpsSubExpr> subs;
    std::deque<QpsCombined> combs;
    // Holds the operand arrays that the QpsCombined entries point into. The deque does not move a
    // stored vector, so the pointer taken from its data() stays valid as more lists are added.
    std::deque<std::vector<QpOperand *>> parts;
    std::deque<QpCondition> conds;
    std::deque<QpExprNode> nodes;
    std::deque<QpsTable> tables;
    std::deque<QpsColumn> columns;
    std::deque<QpsSelect> selects;
    std::deque<std::vector<QpsColumn *>> outs;
    std::deque<QpsCompnrOper> compnrs;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        qs_test::reset_server();
        log = root.path("dbs.log");
        // The server record keeps a pointer into the fixture's string, so log must not be changed
        // while logging is open; TearDown clears the pointer before the string is destroyed.
        static_server.dbslog_name = const_cast<char *>(log.c_str());
        ASSERT_EQ(dbs_open_log(), 0);
        // Set after the log has been opened, here and again in trace(), so that planner messages
        // reach the file.
        log_level = DBSLOG_QPS;
        session = qs_test::attach_session("qo");
        ASSERT_GT(session, 0);
        // t1: a unique index on (a, b), a duplicate index on (c), a unique
        // index on (a, b, d); t2: a unique index on (x); t3 none.
        DdPayload t1;
        t1.table = "t1";
        t1.col("a", 4, 3).col("b", 4, 3).col("c", 4, 3).col("d", 4, 3).col("s", 10, 6);
        // The arguments are the index number, the duplicates flag and zero-based column positions:
        // {0, 1, 3} means a, b, d. Indexes 1 and 3 share the prefix (a, b), so the tests can see
        // which of the two is chosen, while column s is in no index.
        t1.index(1, 0, {0, 1}).index(2, 1, {2}).index(3, 0, {0, 1, 3});
        send(t1);
        DdPayload t2;
        t2.table = "t2";
        t2.col("x", 4, 3).col("y", 4, 3);
        t2.index(1, 0, {0});
        send(t2);
        DdPayload t3;
        t3.table = "t3";
        t3.col("u", 4, 3);
        send(t3);
        int32_t id = 0;
        q = get_qps_top(&id, session);
        ASSERT_NE(q, nullptr);
        // The code under test reports through the current query, so it must be set before a test
        // builds or costs anything.
        qs_cur = q;
    }
    void TearDown() override
    {
        // Teardown runs in reverse dependency: the query is closed while its session still exists,
        // then the session goes, then the dictionary entries, and logging ends last. The marker is
        // compared first so that a top query without a valid marker is not closed.
        qs_cur = nullptr;
        if (Qps_top && Qps_top->marker == QPS_MARKER) qps_query_close(Qps_top, Qps_top->object_id);
        Qps_top = nullptr;
        // The session is looked up by its id rather than kept as a pointer, so nothing is detached
        // or closed when it is no longer there.
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        dbs_exit_logging();
        static_server.dbslog_name = nullptr;
        QP_DBG = 0;
    }
    // Feeds one table description to the session so that table() can find the dictionary by name
    // later. A failed assertion marks the test as failed but returns from this helper alone; SetUp
    // then goes on with its next statement.
    void send(const DdPayload &p)
    {
        p.read_in_process(session);
        ASSERT_EQ(dbs_errno, 0) << p.table;
    }
    // Returns what was logged since the previous call. Logging is ended before the file is read,
    // then the file is truncated and opened again, so a second call does not see the first call's
    // text. Callers that look for two messages must therefore keep the returned string.
    std::string trace()
    {
        dbs_exit_logging();
        std::ifstream f(log);
        std::stringstream text;
        text << f.rdbuf();
        std::ofstream(log, std::ios::trunc).close();
        EXPECT_EQ(dbs_open_log(), 0);
        // Opening the log again is followed by the same level setting as in SetUp; without it
        // later messages would depend on whatever level the reopening leaves.
        log_level = DBSLOG_QPS;
        return text.str();
    }

    // ------------------------------------------------------------ the model
    QpsSelect *part(int flags = 0)
    {
        selects.emplace_back();
        QpsSelect *p = &selects.back();
        p->query = q;
        p->flags = flags;
        // The first part built becomes the main one and stays so. Tests that build a new part in
        // each round of a loop leave main pointing at the part of round one and plan the new part
        // directly.
        if (!q->main) q->main = p;
        return p;
    }
    // Appends the table at the end of the part's list, so the order of the calls is the table
    // order the planner starts from. The name must be one of t1, t2 or t3, since SetUp describes
    // no others.
    QpsTable *table(QpsSelect *p, const char *name, int id)
    {
        tables.emplace_back();
        QpsTable *t = &tables.back();
        std::strcpy(t->name, name);
        // The letter comes from the number of tables in the whole fixture, not in the part: the
        // first table gets 'a' (size 1, minus 1), the second 'b', even when they belong to
        // different parts.
        t->alias[0] = static_cast<char>('a' + tables.size() - 1);
        t->select = p;
        t->table_id = static_cast<uint8_t>(id);
        t->logical_compnr = 1;
        t->dictionary = search_or_create_dd(name, 1);
        EXPECT_NE(t->dictionary, nullptr) << name;
        QpsTable **link = &p->tables;
        while (*link) link = &(*link)->next;
        *link = t;
        return t;
    }
    // Creates a new column object on each call, even for a name used before, so two conditions on
    // a hold two objects that share one dictionary column. The default flag is a plain output
    // column; the second argument of map_outcol_flag selects an aggregate, such as 1 for MIN and 2
    // for MAX.
    QpsColumn *column(QpsTable *t, const char *name, int flags = map_outcol_flag(1, 0))
    {
        columns.emplace_back();
        QpsColumn *c = &columns.back();
        c->table = t;
        c->column = search_column(t->dictionary, name);
        EXPECT_NE(c->column, nullptr) << name;
        c->name = const_cast<char *>(name);
        c->flags = flags;
        // New columns go to the front, so the table's list runs from the latest to the earliest
        // call.
        c->next = t->columns;
        t->columns = c;
        return c;
    }
    QpOperand *op(int kind, void *data = nullptr, int32_t lval = 0)
    {
        ops.push_back({kind, 4, data, lval});
        return &ops.back();
    }
    QpOperand *col(QpsTable *t, const char *name) { return op(QPS_COL, column(t, name)); }
    // Builds a constant as a bind variable whose value is a QP_LONG operand, two levels deep.
    // value_of() unwraps exactly this shape.
    QpOperand *L(int32_t v)
    {
        binds.emplace_back();
        binds.back().value = op(QP_LONG, nullptr, v);
        return op(QPS_BINDVAR, &binds.back());
    }
    // Makes a combined operand such as (a, b) or (1, 2). Columns that all belong to one table give
    // QPS_COMBCOL; values, or a mix like (d, 2), stay QPS_COMBINED.
    QpOperand *comb(std::vector<QpOperand *> list)
    {
        parts.push_back(std::move(list));
        // The list has to be in its final place before this line, since the entry stores a count
        // and a pointer to the list's buffer.
        combs.push_back({static_cast<int32_t>(parts.back().size()), parts.back().data()});
        QpOperand *o = op(QPS_COMBINED, &combs.back());
        bool one_table = true;
        for (QpOperand *p : parts.back())
            one_table &= p->kind == QPS_COL &&
                         static_cast<QpsColumn *>(p->data)->table == static_cast<QpsColumn *>(parts.back()[0]->data)->table;
        if (one_table) o->kind = QPS_COMBCOL;
        return o;
    }
    // Packs a low and a high operand, in that order, into one QP_RNG subexpression. It is the
    // right side of BETWEEN and INRANGE, whose conditions have room for just two operands.
    QpOperand *range(QpOperand *lo, QpOperand *hi)
    {
        subs.push_back({static_cast<uint8_t>(QP_RNG), {lo, hi, nullptr, nullptr}, nullptr});
        return op(QP_SUBEXPR, &subs.back());
    }
    // Wraps a comparison in a leaf node. The member argument tells how the node is joined to its
    // neighbours, and list() overwrites it later when the leaf becomes a member of an OR.
    QpExprNode *leaf(int oper, QpOperand *l, QpOperand *r, int member = QP_NODE_AND)
    {
        conds.push_back({l, r, oper});
        nodes.emplace_back();
        nodes.back().flags = static_cast<uint8_t>(QP_NODE_LEAF | member);
        nodes.back().child = &conds.back();
        return &nodes.back();
    }
    // Links the members and puts a node without the leaf flag above them. Two join kinds are
    // involved: member is how the members relate to each other, outer is how the whole list
    // relates to its own neighbours. The vector must not be empty, because its first entry becomes
    // the child.
    QpExprNode *list(int member, std::vector<QpExprNode *> members, int outer = QP_NODE_AND)
    {
        for (size_t i = 0; i < members.size(); ++i) {
            // Replaces just the join bits. The other bits, above all the leaf flag, have to
            // survive, or a comparison would be read as a nested list.
            members[i]->flags = static_cast<uint8_t>((members[i]->flags & ~QP_NODE_KIND) | member);
            members[i]->next = i + 1 < members.size() ? members[i + 1] : nullptr;
        }
        nodes.emplace_back();
        nodes.back().flags = static_cast<uint8_t>(outer);
        nodes.back().child = members[0];
        return &nodes.back();
    }
    // An AND list of top-level members (the WHERE of a part).
    QpExprNode *where(std::vector<QpExprNode *> members)
    {
        // Links the nodes without touching their join flags, so the members are ANDed because
        // leaf() makes them so by default. Any earlier next link is overwritten, also on the last
        // node, which ends the list.
        for (size_t i = 0; i < members.size(); ++i) members[i]->next = i + 1 < members.size() ? members[i + 1] : nullptr;
        return members[0];
    }
    // Keeps the column list in the fixture and gives the part a pointer to it. The position in
    // this list, counted from one, is what ORDER BY and GROUP BY entries refer to.
    void outcols(QpsSelect *p, std::vector<QpsColumn *> list)
    {
        outs.push_back(std::move(list));
        p->outcols = outs.back().data();
        p->nr_outcols = static_cast<uint16_t>(outs.back().size());
    }
};

// Finds the search operator a node was turned into. It goes down through first children until it
// meets a leaf, and returns null when that leaf is not a search, so callers assert on the result
// before using it.
QpsSrchOper *search_of(QpExprNode *n)
{
    while (n && !(n->flags & QP_NODE_LEAF)) n = static_cast<QpExprNode *>(n->child);
    if (!n) return nullptr;
    auto *c = static_cast<QpCondition *>(n->child);
    if (!c || c->oper != QPS_SEARCH || !c->left) return nullptr;
    return static_cast<QpsSrchOper *>(c->left->data);
}

// Reads the integer behind a constant. Anything else, such as a column used as a key value or a
// null operand, gives -999, which therefore must not be used as a real value in a test.
int32_t value_of(const QpOperand *o)
{
    if (o && o->kind == QPS_BINDVAR) o = static_cast<QpsBind *>(o->data)->value;
    return o && o->kind == QP_LONG ? o->lval : -999;
}

// "op value" of every element of a list, chained elements after "+".
std::string elements(const QpsSrchElt *e)
{
    // Two links are followed: next leads to an alternative for the same key part, catenated to the
    // following column of one combined bound. So two equalities give "= 1 | = 2", a bound on (1,
    // 2) gives ">= 1 + >= 2", and an empty list gives an empty string.
    std::string out;
    for (; e; e = e->next) {
        if (!out.empty()) out += " | ";
        for (const QpsSrchElt *c = e; c; c = c->catenated) {
            if (c != e) out += " + ";
            out += oper_name(c->oper);
            out += " " + std::to_string(value_of(c->value));
        }
    }
    return out;
}

// Counts the siblings behind the search node. These are the conditions the key did not absorb and
// which remain as filters, so 0 means that the search covers the whole condition. A null node also
// gives 0.
int residual_count(QpExprNode *search_node)
{
    int n = 0;
    for (QpExprNode *r = search_node ? search_node->next : nullptr; r; r = r->next) ++n;
    return n;
}

// ================================================================ walker

TEST_F(QsOptim, ConditionCostsForTheTablePlaced)
{
    QpsSelect *p = part();
    QpsTable *t1 = table(p, "t1", 1);
    QpsTable *t2 = table(p, "t2", 2);
    QpsTable *t3 = table(p, "t3", 3);
    struct Case { const char *what; QpsTable *table; QpExprNode *node; int want; };
    // A lower cost means a better way to read the table being placed. The scale seen here runs
    // from 0 for constants, over 3, 4 and 5 for index use, to 6 for a condition without a usable
    // index and 8 for one that has to wait for another table.
    const Case cases[] = {
        {"unique index fully given", t2, leaf(QP_EQ, col(t2, "x"), L(1)), 3},
        {"duplicate index fully given", t1, leaf(QP_EQ, col(t1, "c"), L(1)), 4},
        {"prefix of an index", t1, leaf(QP_EQ, col(t1, "a"), L(1)), 5},
        {"no index", t3, leaf(QP_EQ, col(t3, "u"), L(1)), 6},
        {"<> drives no search", t2, leaf(QP_NE, col(t2, "x"), L(1)), 6},
        {"LIKE drives no search", t2, leaf(QP_LIKE, col(t2, "x"), L(1)), 6},
        {"constants only", t1, leaf(QP_EQ, L(2), L(1)), 0},
        {"another table's column", t1, leaf(QP_EQ, col(t2, "y"), L(1)), 8},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(qps_expr_cost(c.node, c.table, p, 1), c.want) << c.what;
        // The cost is stored in the node as well as returned; sorting and the later filter checks
        // read the stored value.
        EXPECT_EQ(c.node->cost, c.want) << c.what;
    }
    // The column of a table not yet placed costs 8; once placed, 0.
    QpExprNode *join = leaf(QP_EQ, col(t2, "y"), col(t1, "s"));
    // The worse side decides. Placing t2 while t1 is open gives 8 because of t1.s. Once t1 is
    // fixed its side drops to 0 and what remains is t2.y, which has no index, so 6.
    EXPECT_EQ(qps_expr_cost(join, t2, p, 0), 8);
    t1->flags |= QPS_TBL_FIXED;
    EXPECT_EQ(qps_expr_cost(join, t2, p, 0), 6);
    // A column of a table being placed costs 3 on its side.
    QpExprNode *by_key = leaf(QP_EQ, col(t3, "u"), L(1));
    t3->flags |= QPS_TBL_PLACING;
    EXPECT_EQ(qps_expr_cost(by_key, t2, p, 0), 3);
}

TEST_F(QsOptim, ListCostsAndSwappedComparisons)
{
    QpsSelect *p = part();
    QpsTable *t1 = table(p, "t1", 1);
    // AND of 5 and 6 costs 5, OR of the same costs 6.
    QpExprNode *and_list = list(QP_NODE_AND, {leaf(QP_EQ, col(t1, "a"), L(1)), leaf(QP_NE, col(t1, "b"), L(2))});
    // One good member is enough to drive the search of an AND, while the rest can filter. An OR
    // has to read the rows of both branches, so its most expensive branch sets the cost.
    EXPECT_EQ(qps_expr_cost(and_list, t1, p, 1), 5);
    QpExprNode *or_list = list(QP_NODE_OR, {leaf(QP_EQ, col(t1, "a"), L(1)), leaf(QP_NE, col(t1, "b"), L(2))});
    EXPECT_EQ(qps_expr_cost(or_list, t1, p, 1), 6);
    // An AND of constants alone costs nothing.
    QpExprNode *consts = list(QP_NODE_AND, {leaf(QP_EQ, L(1), L(1)), leaf(QP_EQ, L(2), L(2))});
    EXPECT_EQ(qps_expr_cost(consts, t1, p, 1), 0);

    // constant > column becomes column < constant, with the column's cost.
    QpExprNode *n = leaf(QP_GT, L(5), col(t1, "c"));
    // The last argument 1 allows the sides to be swapped. The condition 5 > c is rewritten as c <
    // 5 in the node itself and costs 4, because c has the duplicate index. The cost walk also
    // changes the kind of the column operand, which is why the left side is no longer a QPS_COL.
    EXPECT_EQ(qps_expr_cost(n, t1, p, 1), 4);
    auto *c = static_cast<QpCondition *>(n->child);
    EXPECT_EQ(c->oper, QP_LT);
    EXPECT_EQ(c->left->kind, QPS_COMBINED_KEY);
    EXPECT_EQ(value_of(c->right), 5);
    // Without swapping the sides stay.
    QpExprNode *m = leaf(QP_GE, L(5), col(t1, "c"));
    EXPECT_EQ(qps_expr_cost(m, t1, p, 0), 4);
    EXPECT_EQ(static_cast<QpCondition *>(m->child)->oper, QP_GE);
    EXPECT_EQ(value_of(static_cast<QpCondition *>(m->child)->left), 5);

    struct Mirror { int from, to; };
    const Mirror mirrors[] = {{QP_GT, QP_LT}, {QP_GE, QP_LE}, {QP_LT, QP_GT}, {QP_LE, QP_GE}, {QP_CGT, QP_CLT},
                              {QP_CGE, QP_CLE}, {QP_EQ, QP_EQ}, {QP_NE, QP_NE}, {QP_REF_SKIP, QP_REF_SKIP}};
    // Swapping sides mirrors an operator and does not negate it: > turns into <, not into <=.
    // Equality, inequality and the reference operator read the same from both sides. Null operands
    // will do, as only the exchange itself is tested.
    for (const Mirror &x : mirrors) {
        QpCondition k{nullptr, nullptr, x.from};
        chng_operand_order(&k);
        EXPECT_EQ(k.oper, x.to) << x.from;
    }
}

TEST_F(QsOptim, TablesUsedColumnsAndCompanyConditions)
{
    QpsSelect *p = part();
    QpsTable *t1 = table(p, "t1", 1);
    QpsTable *t2 = table(p, "t2", 2);
    QpExprNode *w = where({leaf(QP_EQ, col(t1, "a"), col(t2, "x")), leaf(QP_GT, col(t1, "b"), L(3))});
    EXPECT_EQ(qps_table_used(w, t1), 1);
    EXPECT_EQ(qps_table_used(leaf(QP_GT, col(t1, "b"), L(3)), t2), 0);

    // The count is both input and output: the walk adds to the columns already in the array. That
    // is why the second call can be used to show that a and b are recognised and n stays 2.
    QpsColumn *out[8] = {};
    int32_t n = 0;
    EXPECT_EQ(qps_table_outcols(w, t1, out, &n), 0);
    ASSERT_EQ(n, 2);
    EXPECT_STREQ(out[0]->column->name, "a");
    EXPECT_STREQ(out[1]->column->name, "b");
    // The same column twice is listed once.
    EXPECT_EQ(qps_table_outcols(w, t1, out, &n), 0);
    EXPECT_EQ(n, 2);

    p->where = w;
    // A part is fixed when its conditions need nothing from outside. The main part joins just its
    // own tables and gives 1; the subquery gives 0 while it reads t1.a of the outer part and 1
    // once it compares with a constant.
    EXPECT_EQ(qps_is_fixed_query(p), 1);
    QpsSelect *sub = part(QPS_SEL_SUBQUERY);
    QpsTable *t3 = table(sub, "t3", 3);
    sub->where = leaf(QP_EQ, col(t3, "u"), col(t1, "a"));
    EXPECT_EQ(qps_is_fixed_query(sub), 0);
    sub->where = leaf(QP_EQ, col(t3, "u"), L(1));
    EXPECT_EQ(qps_is_fixed_query(sub), 1);

    // Columns of placed tables become bind variables.
    t2->flags |= QPS_TBL_FIXED;
    QpExprNode *j = leaf(QP_EQ, col(t1, "a"), col(t2, "x"));
    // t1 is still open, so the condition cannot be evaluated yet. The conversion afterwards works
    // operand by operand: x of the fixed table t2 becomes a bind variable, a of the open table t1
    // stays a column.
    EXPECT_EQ(qps_all_tables_done(j), 0);
    EXPECT_EQ(qpscol_to_qpsbind(j), 0);
    EXPECT_EQ(static_cast<QpCondition *>(j->child)->left->kind, QPS_COL);
    EXPECT_EQ(static_cast<QpCondition *>(j->child)->right->kind, QPS_BINDVAR);

    // Company numbers: one condition is found; two in an AND are an error.
    compnrs.emplace_back();
    compnrs.back().inner = L(1);
    QpOperand *one = op(QP_COMPNR_OPER, &compnrs.back());
    QpExprNode *c1 = leaf(QP_COMPNR, op(QPS_COMPNR_TBL, t1), one);
    EXPECT_EQ(compnr_oper_in_expression(c1, t1), 1);
    EXPECT_EQ(compnr_oper_in_expression(c1, t2), 0);
    QpExprNode *c2 = leaf(QP_COMPNR, op(QPS_COMPNR_TBL, t1), one);
    // Clears earlier errors so that the message checked below can come from the next call alone.
    // That call returns 0, the same as for "no company condition found", and the message is what
    // tells the two apart.
    qps_reset_err();
    EXPECT_EQ(compnr_oper_in_expression(where({c1, c2}), t1), 0);
    ASSERT_NE(q->error_message, nullptr);
    EXPECT_NE(std::string(q->error_message).find("Multiple AND's for t1._compnr not allowed"), std::string::npos);
    // A company condition whose company depends on the table itself.
    QpExprNode *bad = leaf(QP_COMPNR, op(QPS_COMPNR_TBL, t1), op(QP_COMPNR_OPER, &compnrs.back()));
    // The node already points at this entry, so changing the inner operand afterwards still
    // reaches it. The company would have to be read from the very table it selects, and the cost
    // walk answers -1 instead of a cost.
    compnrs.back().inner = col(t1, "a");
    EXPECT_EQ(qps_expr_cost(bad, t1, p, 1), -1);
}

// ================================================================ search operators

class QsSearch : public QsOptim {
protected:
    QpsSelect *p = nullptr;
    QpsTable *t1 = nullptr, *t2 = nullptr;
    void SetUp() override
    {
        // The base part has to run first: the tables built below need the dictionaries and the
        // query it prepares.
        QsOptim::SetUp();
        p = part();
        t1 = table(p, "t1", 1);
        t2 = table(p, "t2", 2);
    }
    // Costs the list for t1, fills the next_eval links and makes the search
    // from its first node; the node then is the search node.
    QpsSrchOper *search(QpExprNode *first)
    {
        // Marks t1 as the table being placed, so that its columns count as key candidates. The
        // flag is not cleared here, and a second search in the same test starts with it set.
        t1->flags |= QPS_TBL_PLACING;
        // Sorting may give the list a new head, so the steps below use the returned node and not
        // the argument. The cheapest condition comes first and is the one the index is chosen for.
        QpExprNode *sorted = qps_re_order_expr(first, t1, p, 1);
        complete_tree(sorted, nullptr);
        // Kept for the tests, which inspect the filters behind this node. The condition is turned
        // into the search in place, so the same node is looked at before and after.
        chosen = sorted;
        if (make_srch_expr(p, sorted) < 0) return nullptr;
        return search_of(sorted);
    }
    QpExprNode *chosen = nullptr;
};

TEST_F(QsSearch, SingleColumnBoundsGoToTheirLists)
{
    // The two bound flags tell which ends of the key part are limited. An equality sets both of
    // them although its value sits in the equal list and the lower and upper lists stay empty.
    struct Case { const char *what; int oper; QpOperand *value; const char *eq, *lo, *hi; uint8_t bounds; };
    const Case cases[] = {
        {"a > 5 is a lower bound", QP_GT, L(5), "", "> 5", "", QPS_PART_HAS_LOWER},
        {"a >= 5", QP_GE, L(5), "", ">= 5", "", QPS_PART_HAS_LOWER},
        {"a < 5 is an upper bound", QP_LT, L(5), "", "", "< 5", QPS_PART_HAS_UPPER},
        {"a <= 5", QP_LE, L(5), "", "", "<= 5", QPS_PART_HAS_UPPER},
        {"a = 5", QP_EQ, L(5), "= 5", "", "", QPS_PART_HAS_LOWER | QPS_PART_HAS_UPPER},
        {"a BETWEEN 2 AND 7", QP_BETWEEN, range(L(2), L(7)), "", ">= 2", "<= 7",
         QPS_PART_HAS_LOWER | QPS_PART_HAS_UPPER},
        {"a INRANGE 2 AND 7", QP_INRANGE, range(L(2), L(7)), "", "#>= 2", "#<= 7",
         QPS_PART_HAS_LOWER | QPS_PART_HAS_UPPER},
    };
    for (const Case &c : cases) {
        // Undoes the flag the previous round's search() has set, so that each case is costed from
        // the same starting state.
        for (QpsTable *t : {t1, t2}) t->flags &= ~(QPS_TBL_PLACING | QPS_TBL_FIXED);
        QpsSrchOper *s = search(leaf(c.oper, col(t1, "a"), c.value));
        ASSERT_NE(s, nullptr) << c.what;
        EXPECT_EQ(s->mode, QPS_SRCH_KEY) << c.what;
        EXPECT_EQ(s->state, 2) << c.what;
        EXPECT_EQ(s->table, t1) << c.what;
        // Indexes 1 and 3 both begin with a. Two parts show that (a, b) was taken and not (a, b,
        // d).
        ASSERT_EQ(s->part_count, 2) << c.what;      // the index (a, b)
        EXPECT_STREQ(s->parts[0].column->name, "a");
        EXPECT_STREQ(s->parts[1].column->name, "b");
        EXPECT_EQ(elements(s->parts[0].equal), c.eq) << c.what;
        EXPECT_EQ(elements(s->parts[0].lower), c.lo) << c.what;
        EXPECT_EQ(elements(s->parts[0].upper), c.hi) << c.what;
        EXPECT_EQ(s->parts[0].bounds, c.bounds) << c.what;
        EXPECT_EQ(s->parts[1].bounds, 0) << c.what;
        EXPECT_EQ(residual_count(chosen), 0) << c.what;    // used completely
    }
}

TEST_F(QsSearch, EqualitiesOfAUniqueKeyAndConflictingOnes)
{
    // a = 1 AND b = 2: the unique key (a, b) fully given, read once.
    QpsSrchOper *s = search(where({leaf(QP_EQ, col(t1, "a"), L(1)), leaf(QP_EQ, col(t1, "b"), L(2))}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index->number, 1);
    EXPECT_EQ(elements(s->parts[0].equal), "= 1");
    EXPECT_EQ(elements(s->parts[1].equal), "= 2");
    EXPECT_EQ(residual_count(chosen), 0);

    // x = 1 AND x = 2 on a unique key: two alternatives of one part, the
    // search finds that they conflict.
    t2->flags |= QPS_TBL_PLACING;
    QpExprNode *w = qps_re_order_expr(where({leaf(QP_EQ, col(t2, "x"), L(1)), leaf(QP_EQ, col(t2, "x"), L(2))}),
                                      t2, p, 1);
    complete_tree(w, nullptr);
    ASSERT_EQ(make_srch_expr(p, w), 0);
    QpsSrchOper *c = search_of(w);
    ASSERT_NE(c, nullptr);
    ASSERT_EQ(c->part_count, 1);
    // Both values hang on the one key part as alternatives, linked by next. Neither is dropped
    // during building, and no filter is needed to detect that x cannot be 1 and 2 at once.
    EXPECT_EQ(elements(c->parts[0].equal), "= 1 | = 2");
}

TEST_F(QsSearch, CatenatedBoundsOverSeveralColumns)
{
    // (a, b) BETWEEN (1, 2) AND (8, 9) on (a, b): chained bounds, complete.
    QpsSrchOper *s = search(leaf(QP_BETWEEN, comb({col(t1, "a"), col(t1, "b")}),
                                 range(comb({L(1), L(2)}), comb({L(8), L(9)}))));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(elements(s->parts[0].lower), ">= 1 + >= 2");
    EXPECT_EQ(elements(s->parts[0].upper), "<= 8 + <= 9");
    EXPECT_EQ(residual_count(chosen), 0);

    // (a, b) > (1, 2): complete lexicographic lower bound, strict.
    s = search(leaf(QP_GT, comb({col(t1, "a"), col(t1, "b")}), comb({L(1), L(2)})));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(elements(s->parts[0].lower), "> 1 + > 2");
    EXPECT_EQ(residual_count(chosen), 0);

    // (a, b, c) > (1, 2, 3) on an index whose third part is d: the chain
    // stops after b, is relaxed to >=, and the condition stays a filter.
    s = search(leaf(QP_GT, comb({col(t1, "a"), col(t1, "b"), col(t1, "c")}), comb({L(1), L(2), L(3)})));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(elements(s->parts[0].lower), ">= 1 + >= 2");
    EXPECT_EQ(residual_count(chosen), 1);

    // (a, c) = (1, 2): c is no part of the chosen index (a, b); a is used,
    // the condition stays a filter.
    s = search(leaf(QP_EQ, comb({col(t1, "a"), col(t1, "c")}), comb({L(1), L(2)})));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(elements(s->parts[0].equal), "= 1");
    EXPECT_EQ(residual_count(chosen), 1);
}

TEST_F(QsSearch, ValuesThatCannotBoundTheKeyStayFilters)
{
    // a > b of the same table: not a key value.
    QpsSrchOper *s = search(where({leaf(QP_EQ, col(t1, "a"), L(1)), leaf(QP_GT, col(t1, "b"), col(t1, "c"))}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(elements(s->parts[0].equal), "= 1");
    EXPECT_EQ(elements(s->parts[1].lower), "");
    EXPECT_EQ(residual_count(chosen), 1);

    // A catenated bound whose first value needs the searched table is not
    // built at all, not even on an element already in the part's list.
    s = search(where({leaf(QP_GE, col(t1, "a"), L(4)),
                      leaf(QP_GT, comb({col(t1, "a"), col(t1, "b")}), comb({col(t1, "d"), L(2)}))}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(elements(s->parts[0].lower), ">= 4");
    EXPECT_EQ(s->parts[0].lower->catenated, nullptr);
    EXPECT_EQ(residual_count(chosen), 1);

    // Conditions the key does not take follow the search node in the order
    // they were offered in, cheapest first.
    s = search(where({leaf(QP_NE, col(t1, "d"), L(3)), leaf(QP_EQ, col(t1, "c"), L(2)),
                      leaf(QP_EQ, col(t1, "a"), L(1))}));
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->index->number, 2);
    ASSERT_EQ(residual_count(chosen), 2);
    auto *first = static_cast<QpCondition *>(chosen->next->child);
    auto *second = static_cast<QpCondition *>(chosen->next->next->child);
    EXPECT_EQ(first->oper, QP_EQ);
    EXPECT_EQ(chosen->next->cost, 5);
    EXPECT_EQ(second->oper, QP_NE);
    EXPECT_EQ(chosen->next->next->cost, 6);
    // The filters must be chained by continuation too, since that link tells which node is
    // evaluated next.
    EXPECT_EQ(chosen->next->continuation, chosen->next->next);
}

TEST_F(QsSearch, ReferenceOperatorsAndModes)
{
    struct Case { int oper, mode; };
    const Case cases[] = {{QP_REF_SKIP, 3}, {QP_REF_CLEAR, 6}, {QP_REF_SETUNREF, 4}, {QP_REF_CLRUNREF, 5}, {QP_EQ, 0}};
    // An ordinary operator such as QP_EQ maps to 0, which serves as the answer for "no reference
    // mode".
    for (const Case &c : cases) EXPECT_EQ(map_ref_oper_to_ref_mode(c.oper), c.mode) << c.oper;
    // A reference condition on the unique key (x) of t2.
    t2->flags |= QPS_TBL_PLACING;
    QpExprNode *w = qps_re_order_expr(leaf(QP_REF_SETUNREF, col(t2, "x"), L(7)), t2, p, 1);
    // A reference condition on the full unique key costs less than the 3 of a plain equality on
    // the same index, so it comes first when both are present.
    EXPECT_EQ(w->cost, 2);
    complete_tree(w, nullptr);
    ASSERT_EQ(make_srch_expr(p, w), 0);
    QpsSrchOper *s = search_of(w);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, QPS_SRCH_REF_SETUNREF);
    EXPECT_TRUE(s->flags & QPS_SO_REF);
    EXPECT_FALSE(s->flags & QPS_SO_REF_PARTIAL);
    EXPECT_FALSE(s->flags & QPS_SO_REF_KEYED);
    EXPECT_EQ(elements(s->parts[0].equal), "REF (setunref) 7");
}

TEST_F(QsSearch, ALeftOperandThatIsNoColumnMakesNoSearch)
{
    // Both sides are constants, so there is no column from which a table or an index could be
    // found. The operator builder answers null, and the expression builder passes that on as -1.
    QpExprNode *n = leaf(QP_EQ, L(1), L(2));
    complete_tree(n, nullptr);
    EXPECT_EQ(make_srch_oper(p, n), nullptr);
    EXPECT_EQ(make_srch_expr(p, n), -1);
}

// ================================================================ plans

// The nodes of a view's condition chain: "DBView t1", "Search", "EndQ", ...
std::vector<std::string> chain(const QpExprNode *list)
{
    // Walks the siblings alone: a nested list shows up as "(list)" and its members are not listed.
    // A view adds its table name, so the strings give the order in which the tables are read.
    std::vector<std::string> out;
    for (const QpExprNode *n = list; n; n = n->next) {
        if (!(n->flags & QP_NODE_LEAF)) {
            out.push_back("(list)");
            continue;
        }
        auto *c = static_cast<const QpCondition *>(n->child);
        std::string text = oper_name(c->oper);
        if (c->oper == QP_DBVIEW) text += std::string(" ") + static_cast<QpView *>(c->left->data)->table->name;
        out.push_back(text);
    }
    return out;
}

// Returns the view a chain node stands for, or null when the leaf has another operator, such as
// the end node or a constant condition. The node must be a leaf, as its child is read as a
// condition.
QpView *view_of(const QpExprNode *n)
{
    auto *c = static_cast<const QpCondition *>(n->child);
    return c && c->oper == QP_DBVIEW ? static_cast<QpView *>(c->left->data) : nullptr;
}

TEST_F(QsOptim, WithoutConditionsEveryTableIsScanned)
{
    QpsSelect *p = part();
    table(p, "t1", 1);
    table(p, "t2", 2);
    // The planner builds the top view and its chain itself; the part needs no more than its
    // tables.
    ASSERT_EQ(complete_srch_oper_tree(p), 0);
    QpView *top = p->top_view;
    ASSERT_NE(top, nullptr);
    const std::vector<std::string> want = {"DBView t1", "DBView t2", oper_name(QP_ENDQ)};
    EXPECT_EQ(chain(top->conditions), want);
    // The loop stops before the last node, since the end node carries no view.
    for (QpExprNode *n = top->conditions; n && n->next; n = n->next) {
        QpView *v = view_of(n);
        ASSERT_NE(v, nullptr);
        EXPECT_TRUE(v->flags & QPV_FTS);
        // A table that has been planned is fixed and no longer being placed. If the placing flag
        // stayed on, its columns would still be costed as part of an open table.
        EXPECT_TRUE(v->table->flags & QPS_TBL_FIXED);
        EXPECT_FALSE(v->table->flags & QPS_TBL_PLACING);
        QpsSrchOper *s = search_of(v->conditions);
        ASSERT_NE(s, nullptr);
        EXPECT_EQ(s->mode, QPS_SRCH_FTS);
    }
    // Every node continues with the next one, the end node with nothing.
    EXPECT_EQ(top->conditions->continuation, top->conditions->next);
}

TEST_F(QsOptim, ATableWaitsForTheTableItsConditionNeeds)
{
    // Same table id: the second table is tried first and placed before.
    QP_DBG = QPS_DBG_PLAN;
    QpsSelect *p = part();
    QpsTable *a = table(p, "t1", 5);
    QpsTable *b = table(p, "t2", 5);
    // t1.a has an index but its value comes from t2.y, which has none. Reading t2 first costs one
    // scan and then gives an index search on t1 with each value.
    p->where = leaf(QP_EQ, col(a, "a"), col(b, "y"));
    ASSERT_EQ(complete_srch_oper_tree(p), 0);
    EXPECT_NE(trace().find("Try table t2 before t1"), std::string::npos);
    // The swap is made in the part's own table list, not just in the chain of views, so code that
    // walks p->tables afterwards sees the new order as well.
    EXPECT_EQ(p->tables, b);
    EXPECT_EQ(b->next, a);
    const std::vector<std::string> want = {"DBView t2", "DBView t1", oper_name(QP_ENDQ)};
    ASSERT_EQ(chain(p->top_view->conditions), want);
    EXPECT_TRUE(b->flags & QPS_TBL_FTS);
    EXPECT_FALSE(a->flags & QPS_TBL_FTS);
    QpsSrchOper *s = search_of(view_of(p->top_view->conditions->next)->conditions);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->mode, QPS_SRCH_KEY);
    EXPECT_EQ(s->table, a);
    ASSERT_EQ(s->index->number, 1);
    ASSERT_NE(s->parts[0].equal, nullptr);
    // The key value is t2's column, a plain column again after planning.
    EXPECT_EQ(s->parts[0].equal->value->kind, QPS_COL);
    EXPECT_EQ(static_cast<QpsColumn *>(s->parts[0].equal->value->data)->table, b);

    // Another table id: no swap; the first is scanned and the condition
    // drives the search of the second.
    QpsSelect *p2 = part();
    QpsTable *c = table(p2, "t1", 1);
    QpsTable *d = table(p2, "t2", 2);
    p2->where = leaf(QP_EQ, col(c, "s"), col(d, "x"));
    ASSERT_EQ(complete_srch_oper_tree(p2), 0);
    // The earlier trace() call emptied the log, so the text checked here comes from the second
    // plan alone.
    EXPECT_EQ(trace().find("Try table"), std::string::npos);
    EXPECT_EQ(p2->tables, c);
    EXPECT_TRUE(c->flags & QPS_TBL_FTS);
    QpsSrchOper *k = search_of(view_of(p2->top_view->conditions->next)->conditions);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->table, d);
    // The key value is a column of t1, which elements() prints as -999. The comparison is
    // therefore limited to the operator.
    EXPECT_EQ(elements(k->parts[0].equal).substr(0, 2), "= ");
}

TEST_F(QsOptim, ConstantConditionsComeFirstAndLeftoversLast)
{
    QpsSelect *p = part();
    QpsTable *t1 = table(p, "t1", 1);
    // The constant condition is written second but depends on no table, so it comes ahead of the
    // view in the chain. The condition on a moves inside the view of t1 as its key search.
    p->where = where({leaf(QP_EQ, col(t1, "a"), L(3)), leaf(QP_EQ, L(1), L(1))});
    ASSERT_EQ(complete_srch_oper_tree(p), 0);
    const std::vector<std::string> want = {oper_name(QP_EQ), "DBView t1", oper_name(QP_ENDQ)};
    EXPECT_EQ(chain(p->top_view->conditions), want);
    QpsSrchOper *s = search_of(view_of(p->top_view->conditions->next)->conditions);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(elements(s->parts[0].equal), "= 3");
}

TEST_F(QsOptim, MinAndMaxReadOneRowInIndexOrder)
{
    QP_DBG = QPS_DBG_MINMAX;
    struct Case {
        const char *what;
        int kind;           // 1 MIN, 2 MAX of the column
        const char *column;
        bool with_where;    // a = 1
        int outcols;
        const char *trace;
        int32_t view_order;
    };
    // MIN or MAX can be read from one end of an index when the rows come in the order of that
    // column. For a = 1 the index (a, b) delivers b in order, so MIN(b) works, but c is not in it.
    // Without a condition index 2 on c will do, and s has no index at all.
    const Case cases[] = {
        {"MIN over a full scan", 1, "c", false, 1, "optim min/max for fts: index 2 chosen.", QPV_ASCENDING},
        {"MAX over a full scan", 2, "c", false, 1, "optim min/max for fts: index 2 chosen.", QPV_DESCENDING},
        {"MIN after the equal parts", 1, "b", true, 1, "optim min/max; scan index 1 in ascending order", QPV_ASCENDING},
        {"MAX after the equal parts", 2, "b", true, 1, "optim min/max; scan index 1 in descending order",
         QPV_DESCENDING},
        {"MIN of a column outside the key", 1, "c", true, 1, "optim min/max not possible!", 0},
        {"MIN without an index", 1, "s", false, 1, "optim min/max not possible; no index available.", 0},
        {"two output columns", 1, "c", false, 2, "no min/max optimisation: more than 1 column in select", 0},
    };
    for (const Case &c : cases) {
        QpsSelect *p = part();
        QpsTable *t1 = table(p, "t1", 1);
        std::vector<QpsColumn *> out = {column(t1, c.column, map_outcol_flag(1, c.kind))};
        // The extra column has no aggregate. Reading one row at the end of the index cannot be
        // used here, as the planner refuses more than one output column.
        if (c.outcols == 2) out.push_back(column(t1, "d"));
        outcols(p, out);
        if (c.with_where) p->where = leaf(QP_EQ, col(t1, "a"), L(1));
        ASSERT_EQ(complete_srch_oper_tree(p), 0) << c.what;
        EXPECT_NE(trace().find(c.trace), std::string::npos) << c.what;
        QpView *v = view_of(p->top_view->conditions);
        ASSERT_NE(v, nullptr) << c.what;
        // The scan direction is set on the table's view when the optimisation applies; 0 means
        // that neither direction flag may be there. The candidate flag of the part has to agree
        // with it.
        EXPECT_EQ(v->flags & (QPV_ASCENDING | QPV_DESCENDING), c.view_order) << c.what;
        EXPECT_EQ((p->flags & QPS_SEL_MINMAX_CAND) != 0, c.view_order != 0) << c.what;
    }
}

TEST_F(QsOptim, OrderByThroughTheIndex)
{
    QP_DBG = QPS_DBG_ORDERBY | QPS_DBG_KEYS;
    struct Case {
        const char *what;
        std::vector<const char *> order;
        std::vector<int> descending;
        bool with_where;
        const char *trace;
        bool eliminated;
    };
    // An index can replace the sort when its columns match the requested order, in one direction
    // throughout. Mixed ASC and DESC fail, c fails because the search for a = 1 already uses index
    // (a, b), and s fails because no index has it.
    const std::vector<Case> cases = {
        {"key search on a prefix", {"a", "b"}, {0, 0}, true, "Order by defined for table t1\nCols: a b", true},
        {"descending key search", {"a"}, {1}, true, "Order by defined for table t1", true},
        {"full scan by index 2", {"c"}, {0}, false, " Key 2 is used for FTS on t1 for OrderBy (mode 2)", true},
        {"mixed directions", {"a", "b"}, {0, 1}, true, " Fails: mixed ASC and DESC parts", false},
        {"not the search index", {"c"}, {0}, true, " Fails: No key available for RAN on t1", false},
        {"no index for the scan", {"s"}, {0}, false, " Fails: No key available for FTS on t1", false},
    };
    for (const Case &c : cases) {
        QpsSelect *p = part(QPS_SEL_ORDERED);
        QpsTable *t1 = table(p, "t1", 1);
        std::vector<QpsColumn *> out;
        for (const char *name : c.order) out.push_back(column(t1, name, map_outcol_flag(1, 0)));
        outcols(p, out);
        // An entry holds a position in the output list, counted from one, and a descending flag.
        // The output columns are added in ORDER BY order, so entry i refers to position i + 1.
        auto *order = new QpsOrderEntry[c.order.size()];
        for (size_t i = 0; i < c.order.size(); ++i)
            order[i] = {static_cast<uint16_t>(i + 1), static_cast<uint8_t>(c.descending[i])};
        p->order = order;
        p->nr_order = static_cast<uint16_t>(c.order.size());
        if (c.with_where) p->where = leaf(QP_EQ, col(t1, "a"), L(1));
        // The top view exists before the plan only through it.
        ASSERT_EQ(complete_srch_oper_tree(p), 0) << c.what;
        std::string text = trace();
        // The message is matched with the spelling the planner writes, so correcting the word here
        // alone would make the check fail.
        EXPECT_NE(text.find("Try to eliminatie order by(1):"), std::string::npos) << c.what;
        EXPECT_NE(text.find(c.trace), std::string::npos) << c.what << "\n" << text;
        QpView *v = view_of(p->top_view->conditions);
        ASSERT_NE(v, nullptr);
        // The order flag ends up in one of two places: on the table's view when the index delivers
        // the order, or on the top view when the rows still have to be sorted.
        EXPECT_EQ((v->flags & QPV_ORDERBY) != 0, c.eliminated) << c.what;
        EXPECT_EQ((p->top_view->flags & QPV_ORDERBY) != 0, !c.eliminated) << c.what;
        delete[] order;
    }
}

TEST_F(QsOptim, AnAverageGetsAHiddenCount)
{
    QP_DBG = QPS_DBG_VIEWS;
    QpsSelect *p = part(QPS_SEL_AGGREGATED);
    QpsTable *t1 = table(p, "t1", 1);
    // The output is a plain column and AVG(c), grouped by output position 1, which is a. The
    // aggregate argument 5 asks for the average.
    outcols(p, {column(t1, "a", map_outcol_flag(1, 0)), column(t1, "c", map_outcol_flag(1, 5))});
    uint16_t group[] = {1};
    p->group = group;
    p->nr_group = 1;
    ASSERT_EQ(complete_srch_oper_tree(p), 0);
    // The top is made from the finished plan, so planning has to come first. The group array is a
    // local that the part points to and has to live through both calls.
    ASSERT_EQ(qps_make_top(p), 0);
    EXPECT_NE(trace().find("Hidden COUNT for AVG in t1"), std::string::npos);
    QpView *top = p->top_view;
    EXPECT_TRUE(top->flags & QPV_GROUPBY);
    EXPECT_TRUE(top->flags & QPV_TOP);
    EXPECT_EQ(top->flags & QPV_KIND, QPV_KEPT);
    ASSERT_NE(p->grouped, nullptr);
    // The stored aggregate code is not the argument of map_outcol_flag: COUNT sits in these bits
    // as 0x140, while a test asks for it with 7.
    EXPECT_EQ(p->grouped->column->flags & 0x1C0, 0x140);    // COUNT
    ASSERT_EQ(top->top_bind_count, 3);
    // The hidden count goes behind the two columns of the query, at index 2, so the positions of
    // the visible columns do not shift.
    EXPECT_EQ(top->top_binds[2].aggregate, RDS_FUNC_COUNT);
    EXPECT_EQ(top->top_binds[1].aggregate, RDS_FUNC_AVG_LONG);
    ASSERT_NE(top->result, nullptr);
    EXPECT_EQ(top->result->nr_cols, 3);
    // The values are packed without a gap: the second begins where the first one ends.
    EXPECT_EQ(top->top_binds[1].position - top->top_binds[0].position, top->top_binds[0].size);
    // With a COUNT of its own there is no hidden one.
    QpsSelect *p2 = part(QPS_SEL_AGGREGATED);
    QpsTable *t = table(p2, "t2", 1);
    // Here the query asks for AVG(x) and COUNT(y). The existing count serves the average, so there
    // are two binds and not three.
    outcols(p2, {column(t, "x", map_outcol_flag(1, 5)), column(t, "y", map_outcol_flag(1, 7))});
    ASSERT_EQ(complete_srch_oper_tree(p2), 0);
    ASSERT_EQ(qps_make_top(p2), 0);
    EXPECT_EQ(p2->grouped, nullptr);
    EXPECT_EQ(p2->top_view->top_bind_count, 2);
}

TEST_F(QsOptim, SubqueriesGetTheirResultOperand)
{
    struct Case { int flags; int kind; int operand; };
    // The use of a subquery decides how its result is kept: IN needs the whole set of values, a
    // comparison a single value in a bind variable, and EXISTS just a number.
    const Case cases[] = {
        {QPS_SEL_SUBQUERY | QPS_SEL_IN, QPV_SET, QP_SET},
        {QPS_SEL_SUBQUERY | QPS_SEL_COMPARE, QPV_SINGLE, QPS_BINDVAR},
        {QPS_SEL_SUBQUERY | QPS_SEL_EXISTS, QPV_EXISTS, QP_LONG},
    };
    for (const Case &c : cases) {
        QpsSelect *p = part(c.flags);
        QpsTable *t = table(p, "t2", 1);
        outcols(p, {column(t, "x", map_outcol_flag(1, 0))});
        ASSERT_EQ(complete_srch_oper_tree(p), 0);
        // Planning also settles whether the subquery depends on an outer table. The first flag
        // tells that this was decided, the second that the answer is yes, it is fixed; here
        // nothing refers to another part.
        EXPECT_TRUE(p->flags & QPS_SEL_FIXED_DONE);
        EXPECT_TRUE(p->flags & QPS_SEL_FIXED);
        ASSERT_EQ(qps_make_top(p), 0);
        EXPECT_EQ(p->top_view->flags & QPV_KIND, c.kind) << c.flags;
        ASSERT_NE(p->top_view->result_operand, nullptr);
        EXPECT_EQ(p->top_view->result_operand->kind, c.operand) << c.flags;
        EXPECT_EQ(p->top_view->row_limit, 0);
    }
}

TEST_F(QsOptim, SortingByCostAndHelpers)
{
    QpsSelect *p = part();
    QpsTable *t1 = table(p, "t1", 1);
    QpsTable *t2 = table(p, "t2", 2);
    t1->flags |= QPS_TBL_PLACING;
    // In the order written the costs are 6, 8, 4, 0 and 5. The join costs 8 because t2 is not
    // placed, and the OR costs 5 because both its branches use a prefix of an index.
    QpExprNode *w = where({leaf(QP_NE, col(t1, "d"), L(1)), leaf(QP_EQ, col(t2, "x"), col(t1, "s")),
                           leaf(QP_EQ, col(t1, "c"), L(2)), leaf(QP_EQ, L(1), L(1)),
                           list(QP_NODE_OR, {leaf(QP_EQ, col(t1, "a"), L(1)), leaf(QP_EQ, col(t1, "a"), L(2))})});
    QpExprNode *sorted = qps_re_order_expr(w, t1, p, 1);
    std::vector<int> costs;
    for (QpExprNode *n = sorted; n; n = n->next) costs.push_back(n->cost);
    const std::vector<int> want = {0, 4, 5, 6, 8};
    EXPECT_EQ(costs, want);
    // The two helpers differ in reach: the first looks through the whole list and finds the OR,
    // the second looks at the given node, which after sorting is the constant comparison.
    EXPECT_EQ(expr_node_list_contains_or(sorted), 1);
    EXPECT_EQ(this_expr_node_contains_or(sorted), 0);

    // Tables of a subquery sorted by id.
    QpsSelect *s = part(QPS_SEL_SUBQUERY);
    table(s, "t3", 7);
    table(s, "t2", 3);
    table(s, "t1", 5);
    sort_tables_by_id(s);
    std::vector<int> ids;
    for (QpsTable *t = s->tables; t; t = t->next) ids.push_back(t->table_id);
    const std::vector<int> sorted_ids = {3, 5, 7};
    EXPECT_EQ(ids, sorted_ids);

    // Company conditions over one bound integer are a single company.
    compnrs.emplace_back();
    compnrs.back().inner = L(3);
    QpExprNode *one = leaf(QP_COMPNR, op(QPS_COMPNR_TBL, t1), op(QP_COMPNR_OPER, &compnrs.back()));
    EXPECT_EQ(multiple_compnr_expression(one), 0);
    compnrs.emplace_back();
    // A company taken from a column can change from row to row, so this counts as several
    // companies. The condition is found although it is the second member of the list.
    compnrs.back().inner = col(t2, "x");
    QpExprNode *many = leaf(QP_COMPNR, op(QPS_COMPNR_TBL, t1), op(QP_COMPNR_OPER, &compnrs.back()));
    EXPECT_EQ(multiple_compnr_expression(where({leaf(QP_EQ, L(1), L(1)), many})), 1);
}

TEST_F(QsOptim, CompanyBranchesBecomeUnionPartsOfAScan)
{
    QP_DBG = QPS_DBG_COMPNR | QPS_DBG_DUPS;
    QpsSelect *p = part();
    QpsTable *t1 = table(p, "t1", 1);
    t1->flags |= QPS_TBL_COMPNR_COND;
    // Builds a company condition for t1 and enters it in the table's own list as well. The
    // operator and its condition point at each other's side of the tree, which the planner needs
    // to change the condition later.
    auto compnr = [&](int company) {
        compnrs.emplace_back();
        QpsCompnrOper *co = &compnrs.back();
        co->inner = L(company);
        co->table = t1;
        QpExprNode *n = leaf(QP_COMPNR, op(QPS_COMPNR_TBL, t1), op(QP_COMPNR_OPER, co));
        co->condition = static_cast<QpCondition *>(n->child);
        co->next = t1->compnr_conds;
        t1->compnr_conds = co;
        return n;
    };
    QpExprNode *first = list(QP_NODE_AND, {compnr(1), leaf(QP_NE, col(t1, "s"), L(1))}, QP_NODE_OR);
    QpExprNode *second = list(QP_NODE_AND, {compnr(2), leaf(QP_NE, col(t1, "d"), L(3))}, QP_NODE_OR);
    // The two branches are linked by hand since both already carry the OR flag as their outer
    // kind. The WHERE is thus (company 1 and s <> 1) or (company 2 and d <> 3), without a wrapper
    // node above it.
    first->next = second;
    p->where = first;
    ASSERT_EQ(complete_srch_oper_tree(p), 0);
    // Neither <> can use an index, so each branch ends in a scan of its own. Two scans of one
    // table could deliver the same row twice, which is why the duplicate check is switched on.
    EXPECT_EQ(t1->full_scans, 2);
    EXPECT_TRUE(t1->flags & QPS_TBL_CHECK_DUPS);
    EXPECT_TRUE(t1->flags & QPS_TBL_FTS);
    EXPECT_NE(trace().find("Check fts dups for t1 (2)"), std::string::npos);
    QpView *v = view_of(p->top_view->conditions);
    ASSERT_NE(v, nullptr);
    // Each union part: its company condition, then a full scan.
    int scans = 0;
    for (QpExprNode *n = v->conditions; n; n = n->next) {
        if (n->flags & QP_NODE_LEAF) continue;
        for (QpExprNode *m = static_cast<QpExprNode *>(n->child); m; m = m->next) {
            ASSERT_TRUE(m->flags & QPS_NODE_UNION);
            // The company condition must stand before the search within a union part, so that the
            // company is selected before the scan starts.
            QpExprNode *inner = static_cast<QpExprNode *>(m->child);
            ASSERT_NE(inner, nullptr);
            EXPECT_EQ(static_cast<QpCondition *>(inner->child)->oper, QP_COMPNR);
            QpsSrchOper *s = search_of(inner->next);
            ASSERT_NE(s, nullptr);
            EXPECT_EQ(s->mode, QPS_SRCH_FTS);
            ++scans;
        }
    }
    // Guards against a loop that found nothing: without the count the checks inside it would pass
    // on an empty chain.
    EXPECT_EQ(scans, 2);
}

TEST_F(QsOptim, ATableViewGetsItsCompanyCondition)
{
    QpsSelect *p = part();
    QpsTable *t1 = table(p, "t1", 1);
    t1->flags |= QPS_TBL_COMPNR_COND;
    QpView view{};
    view.table = t1;
    // No company condition in the chain and none known: refused.
    EXPECT_EQ(add_compnr_expr(t1, &view), -1);
    // One condition on the table's company: it becomes a check, and the
    // view selects the company itself.
    compnrs.emplace_back();
    QpsCompnrOper *co = &compnrs.back();
    co->inner = L(4);
    co->table = t1;
    QpExprNode *n = leaf(QP_COMPNR, op(QPS_COMPNR_TBL, t1), op(QP_COMPNR_OPER, co));
    co->condition = static_cast<QpCondition *>(n->child);
    t1->compnr_conds = co;
    ASSERT_EQ(add_compnr_expr(t1, &view), 0);
    ASSERT_NE(view.conditions, nullptr);
    auto *c = static_cast<QpCondition *>(view.conditions->child);
    EXPECT_EQ(c->oper, QP_COMPNR);
    EXPECT_EQ(view.conditions->cost, 1);
    // The view gets a condition of its own for selecting the company, and the query's original one
    // is changed to the check operator. The cost of 1 places the new one ahead of the key
    // searches, which cost 2 or more here.
    EXPECT_EQ(co->condition->oper, QP_COMPNR_CHK);
    // Asked again, the chain already holds one.
    ASSERT_EQ(add_compnr_expr(t1, &view), 0);
    EXPECT_EQ(view.conditions->next, nullptr);
}

TEST_F(QsOptim, AnOrListOnAKeyGivesUnionPartsThatSuppressRepeatedKeys)
{
    QP_DBG = QPS_DBG_DUPS | QPS_DBG_MINMAX;
    QpsSelect *p = part();
    QpsTable *t2 = table(p, "t2", 1);
    outcols(p, {column(t2, "y", map_outcol_flag(1, 1))});    // MIN(y): cancelled by the union
    p->where = list(QP_NODE_OR, {leaf(QP_EQ, col(t2, "x"), L(1)), leaf(QP_EQ, col(t2, "x"), L(2))});
    // Drops the wrapper node: the members keep their OR flags, so the WHERE itself becomes an OR
    // list at the top level.
    p->where = static_cast<QpExprNode *>(p->where->child);
    ASSERT_EQ(complete_srch_oper_tree(p), 0);
    std::string text = trace();
    EXPECT_NE(text.find("Check dups for t2 (2)"), std::string::npos) << text;
    EXPECT_NE(text.find("Multiple srch opers; min/max optimisation cancelled"), std::string::npos) << text;
    // The counter is 2 although both parts are key searches on x and the scan flag is off, so it
    // must not be read as a number of real table scans.
    EXPECT_EQ(t2->full_scans, 2);
    EXPECT_TRUE(t2->flags & QPS_TBL_CHECK_DUPS);
    EXPECT_FALSE(t2->flags & QPS_TBL_FTS);
    // Reading a single row at the end of an index would give the minimum of one union part and not
    // of both, so the part loses its candidate mark.
    EXPECT_FALSE(p->flags & QPS_SEL_MINMAX_CAND);
}

// A table whose role conditions depend on the company keeps them in its
// view's permission step, checked row by row: the columns they read are
// delivered by the view among its internal columns, though the query names
// none of them.
TEST_F(QsOptim, ATableViewDeliversTheColumnsOfItsRowByRowRoleConditions)
{
    QP_DBG = QPS_DBG_TREE;
    user_info.usertype = 'U';
    dbs_test::Wire w;
    // The 14 before the condition is the length of its text, "c > 0 or d < 5", and has to be
    // changed together with it.
    w.be16(3).text("r1").text("t1:001c").be16(2).be16(14).text("c > 0 or d < 5").u8(0).u8(0).be16(1).u8(0);
    DbRequest r = {};
    dbs_errno = 0;
    ASSERT_EQ(dbs_test::fed(server_get_commu_permission, &r, w.b), "");
    ASSERT_EQ(dbs_errno, 0);
    QpsSelect *p = part();
    QpsTable *t1 = table(p, "t1", 1);
    outcols(p, {column(t1, "a")});
    // part() sets the main part but not this list. It is filled in here before the permission
    // step, which is handed the query and not the part.
    q->parts = p;
    // Permissions have to be set up before planning, because the planner takes the columns the
    // role conditions read from what this step attaches to the table.
    qps_init_permissions(q);
    EXPECT_TRUE(t1->flags & QPS_TBL_COMPNR_PERMS);
    ASSERT_EQ(complete_srch_oper_tree(p), 0);
    QpView *v = view_of(p->top_view->conditions);
    ASSERT_NE(v, nullptr);
    std::vector<std::string> internal;
    // The bind list may be absent when a view has no internal columns; the result is then empty
    // and the comparison below fails cleanly instead of reading a null pointer.
    for (int i = 0; v->internal_binds && i < v->internal_binds->count; ++i)
        if (const DbsColumn *c = v->internal_binds->entries[i].column)
            internal.push_back(c->name);
    // Sorted so that the check does not depend on the order in which the view collects its
    // internal columns; the trace check further down does expect c before d.
    std::sort(internal.begin(), internal.end());
    EXPECT_EQ(internal, (std::vector<std::string>{"c", "d"}));
    std::string text = trace();
    EXPECT_NE(text.find("Int Outcols for t1\n  c\n  d\n"), std::string::npos) << text;
    // Roles and the user type are global and outlast the fixture, so both are put back here;
    // otherwise later tests in the same process would plan with these permissions.
    while (Role *x = rpl_get_role(ROLE_TABLE, 1))
        dbs_destroy_role(x);
    user_info.usertype = 0;
}

}  // namespace
