// The query server's evaluation: operands read from the rows of its tables
// (columns, array elements, substrings, binds, company numbers, input
// columns), constant sub-expressions computed once, company-number
// iteration and pruning, query columns, and the internal queries of the
// driver framework with their registry, binding and state errors.
#include <gtest/gtest.h>

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_later.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/qp_conv.h"
#include "lib/qp/qp_expr.h"
#include "lib/qp/qs.h"
#include "lib/qp/tests/qs_server_fixture.h"
#include "tests/support/vse_root.h"

// Builds expression trees by hand, without a query stream, and runs the query server's evaluation
// on them. The fixture attaches a session and loads dictionaries first, since tables, columns and
// queries all lean on these; its small builders then make operands, sub-expressions and
// conditions, which the tests pass to evaluate_expr or to the functions below it. Rows are plain
// byte buffers filled at the dictionary's column offsets. The last test leaves the trees aside and
// takes internal queries through build, reuse, bind, execute, fetch and close by id. The driver
// hook here just returns 1, so no database is set up.
int db_initialize_driver(DbsServer *) { return 1; }

using dbs_test::DdPayload;

namespace {

// Gives the four bytes of a long column as it lies in a row, most significant first: 4711 is
// 0x1267 and becomes 00 00 12 67. The cast to unsigned keeps the shift free of sign bits for
// negative values.
std::string be32(int32_t v)
{
    std::string s(4, 0);
    for (int i = 0; i < 4; ++i) s[static_cast<size_t>(i)] = static_cast<char>(static_cast<uint32_t>(v) >> (24 - 8 * i));
    return s;
}

// Holds a session, its dictionaries and the pools from which a test builds its trees. The tree's
// links are plain pointers into these pools, so a tree lives no longer than the test.
class QsExpr : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;
    // Stands for the table handle that internal queries are registered under; its address
    // identifies the owner and its session is filled in by SetUp.
    DbsAttachedTable owner{};
    // Deques, because push_back leaves the addresses of earlier elements valid. With vectors, a
    // growing pool would leave dangling pointers in operands and nodes already handed out.
    std::deque<QpOperand> ops;
    std::deque<QpsSubExpr> subs;
    std::deque<QpCondition> conds;
    std::deque<QpExprNode> nodes;

    // The session has to be attached before the dictionaries are sent, because each one is read in
    // under the session's id.
    void SetUp() override
    {
        set_vse(root.root().c_str());
        qs_test::reset_server();
        session = qs_test::attach_session("qe");
        ASSERT_GT(session, 0);
        // Each company gets its own dictionary of the table, so that company iteration has
        // something to switch to. The table "noidx" below gets no index, which the query builder
        // must refuse.
        for (int company : {1, 2}) {
            DdPayload auftrag;
            auftrag.table = "auftrag";
            auftrag.company = company;
            // The column sizes add up to 4 + 4 + 8 + 30 + 12 = 58 bytes. The 12 bytes of "nums"
            // are three longs of 4 bytes.
            auftrag.col("anr", 4, 3).col("knr", 4, 3).col("betrag", 8, 5).col("text", 30, 6).col("nums", 12, 3, 1, 3);
            auftrag.index(1, 0, {0, 1});
            send(auftrag);
        }
        DdPayload plain;
        plain.table = "noidx";
        plain.col("a", 4, 3);
        send(plain);
        owner.session = dbs_find_session(session);
        ASSERT_NE(owner.session, nullptr);
    }
    // Queries go first, then the session, then the dictionaries, so that nothing is released while
    // something that refers to it is still open. The lookup of the session allows for a SetUp that
    // failed before attaching it.
    void TearDown() override
    {
        close_query(&owner);
        // Closes the query a test left on top through new_query. The marker is checked before the
        // object id is used, and the pointer is cleared afterwards so that the next test does not
        // start with a closed query.
        if (Qps_top && Qps_top->marker == QPS_MARKER) qps_query_close(Qps_top, Qps_top->object_id);
        Qps_top = nullptr;
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        dbs_remove_dd_hash_list();
        dbs_exit_logging();
        QP_DBG = 0;
    }
    // A failed assertion leaves this function but not the caller: SetUp goes on with the next
    // dictionary, and the test is reported as failed.
    void send(const DdPayload &p)
    {
        p.read_in_process(session);
        ASSERT_EQ(dbs_errno, 0) << p.table;
    }

    QpOperand *op(int kind, void *data = nullptr, int32_t lval = 0)
    {
        ops.push_back({kind, 4, data, lval});
        return &ops.back();
    }
    QpOperand *L(int32_t v) { return op(QP_LONG, nullptr, v); }
    QpOperand *S(const char *t) { return op(QP_STRING, const_cast<char *>(t)); }
    // The operand slots are positional. For QP_INDEX they are the column, the first index, the
    // second index and the length, so text(2;3) passes a null third operand. The cache starts
    // empty, which makes the first evaluation compute the value.
    QpOperand *Sub(int oper, QpOperand *a, QpOperand *b, QpOperand *c = nullptr, QpOperand *d = nullptr)
    {
        subs.push_back({static_cast<uint8_t>(oper), {a, b, c, d}, nullptr});
        return op(QP_SUBEXPR, &subs.back());
    }
    // Makes one condition under a leaf node. Tests that need a list of conditions link the nodes
    // through next themselves.
    QpExprNode *Leaf(int oper, QpOperand *l, QpOperand *r)
    {
        conds.push_back({l, r, oper});
        nodes.emplace_back();
        nodes.back().flags = QP_NODE_LEAF | QP_NODE_AND;
        nodes.back().child = &conds.back();
        return &nodes.back();
    }
    // A query of the session to hold what evaluation allocates.
    QpsQuery *new_query()
    {
        int32_t id = 0;
        QpsQuery *q = get_qps_top(&id, session);
        // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that
        // returns a value; a null query is passed on to the caller.
        EXPECT_NE(q, nullptr);
        return q;
    }
};

// A table of the query model over the dictionary of "auftrag" with a row.
struct RowTable {
    QpsTable t{};
    unsigned char row[64] = {};
    explicit RowTable(DbsTableDD *dd)
    {
        std::strcpy(t.name, "auftrag");
        std::strcpy(t.alias, "a");
        t.dictionary = dd;
        t.row = row;
        t.logical_compnr = 1;
    }
    // Copies as many bytes as it is given, with no check against the column's size. Callers pass
    // the full width, such as "hello" with 25 blanks for the 30 bytes of "text"; a shorter value
    // would leave old bytes behind.
    void put(const DbsColumn *c, const std::string &bytes) { std::memcpy(row + c->offset, bytes.data(), bytes.size()); }
};

TEST_F(QsExpr, ColumnsOfTheCurrentRow)
{
    QpsQuery *q = new_query();
    DbsTableDD *dd = search_or_create_dd("auftrag", 1);
    ASSERT_NE(dd, nullptr);
    RowTable rt(dd);
    QpsColumn *anr = qps_column(&rt.t, "anr", 0, nullptr);
    QpsColumn *betrag = qps_column(&rt.t, "betrag", 0, nullptr);
    QpsColumn *text = qps_column(&rt.t, "text", 0, nullptr);
    QpsColumn *nums = qps_column(&rt.t, "nums", 0, nullptr);
    ASSERT_TRUE(anr && betrag && text && nums);
    // The same name and kind is the same record; another kind a new one.
    EXPECT_EQ(qps_column(&rt.t, "anr", 0, nullptr), anr);
    EXPECT_NE(qps_column(&rt.t, "anr", 3, nullptr), anr);
    EXPECT_EQ(qps_column(&rt.t, "nosuch", 0, nullptr), nullptr);
    // The company number is no column of the dictionary, yet it resolves to a record. Its column
    // pointer is null, so its value has to come from the table's logical_compnr, here 1.
    QpsColumn *compnr = qps_column(&rt.t, "_compnr", 8, nullptr);
    ASSERT_NE(compnr, nullptr);
    EXPECT_EQ(compnr->column, nullptr);
    EXPECT_EQ(compnr->flags, 41);

    rt.put(anr->column, be32(77));
    double d = 2.5;
    rt.put(betrag->column, std::string(reinterpret_cast<char *>(&d), 8));
    rt.put(text->column, std::string("hello") + std::string(25, ' '));
    rt.put(nums->column, be32(10) + be32(20) + be32(30));

    QpsBind bind{};
    bind.value = L(77);
    QpsInputColumn incol{};
    incol.value = {QP_STRING, 4, const_cast<char *>("hello"), 0};
    // The wanted result is 0 when the comparison holds, 1 when it does not, also because of a
    // NULL, and -1 for an error. Indexes count from 1: with 10, 20, 30 in "nums", index 2 gives 20
    // and index 4 is an error. A substring that starts past the 30 bytes of "text" is an empty
    // text, not an error.
    struct Case {
        const char *what;
        QpExprNode *node;
        int want;
    } cases[] = {
        {"anr = 77", Leaf(QP_EQ, op(QPS_COL, anr), L(77)), 0},
        {"anr = bind 77", Leaf(QP_EQ, op(QPS_COL, anr), op(QPS_BINDVAR, &bind)), 0},
        {"betrag > 2", Leaf(QP_GT, op(QPS_COL, betrag), L(2)), 0},
        {"text = 'hello' padded", Leaf(QP_EQ, op(QPS_COL, text), S("hello")), 0},
        {"text = input column", Leaf(QP_EQ, op(QPS_COL, text), op(QP_INCOL, &incol)), 0},
        {"company number of the table", Leaf(QP_EQ, op(QPS_COMPNR_TBL, &rt.t), L(1)), 0},
        {"_compnr column", Leaf(QP_EQ, op(QPS_COL, compnr), L(1)), 0},
        {"nums[2] = 20", Leaf(QP_EQ, Sub(QP_INDEX, op(QPS_COL, nums), L(2)), L(20)), 0},
        {"text(2;3) = 'ell'", Leaf(QP_EQ, Sub(QP_INDEX, op(QPS_COL, text), L(2), nullptr, L(3)), S("ell")), 0},
        {"text(40;3) is empty", Leaf(QP_EQ, Sub(QP_INDEX, op(QPS_COL, text), L(40), nullptr, L(3)), S("")), 0},
        {"text(NULL) is NULL", Leaf(QP_EQ, Sub(QP_INDEX, op(QPS_COL, text), op(QP_NULLVALUE)), S("")), 1},
        {"array without index", Leaf(QP_EQ, op(QPS_COL, nums), L(1)), -1},
        {"index on a plain column", Leaf(QP_EQ, Sub(QP_INDEX, op(QPS_COL, anr), L(1)), L(1)), -1},
        {"index below 0", Leaf(QP_EQ, Sub(QP_INDEX, op(QPS_COL, nums), L(-1)), L(1)), -1},
        {"index past the array", Leaf(QP_EQ, Sub(QP_INDEX, op(QPS_COL, nums), L(4)), L(1)), -1},
        {"two indexes on a number", Leaf(QP_EQ, Sub(QP_INDEX, op(QPS_COL, nums), L(1), L(1)), L(1)), -1},
        {"unknown kind", Leaf(QP_EQ, op(200), L(1)), -1},
    };
    for (const Case &c : cases) EXPECT_EQ(evaluate_expr(c.node), c.want) << c.what;

    // A bind that stands for itself is an error, not an endless descent.
    QpsBind loop{};
    QpOperand *self = op(QPS_BINDVAR, &loop);
    loop.value = self;
    EXPECT_EQ(evaluate_expr(Leaf(QP_EQ, self, L(1))), -1);

    // Without a current row the column is NULL: no comparison holds.
    rt.t.row = nullptr;
    EXPECT_EQ(evaluate_expr(Leaf(QP_EQ, op(QPS_COL, anr), L(77))), 1);
    EXPECT_EQ(evaluate_expr(Leaf(QP_NE, op(QPS_COL, anr), L(77))), 1);
    (void)q;
}

TEST_F(QsExpr, ValuesOfColumnBytes)
{
    new_query();
    alignas(8) char room[64];
    QpWorkspace ws;
    qp_ws_init(&ws, room, sizeof room);
    QpOperand v{};
    // Both bytes are equal, so the value is -1 in either byte order, and the check shows that the
    // sign is kept when a short is widened to a long.
    const unsigned char shrt[] = {0xFF, 0xFF};
    ASSERT_EQ(qps_oper(&v, shrt, DBS_T_SHORT, 2, nullptr, &ws), 0);
    EXPECT_EQ(v.kind, QP_LONG);
    EXPECT_EQ(v.lval, -1);
    // The source has no terminator. The length passed decides where the text ends, so 3 gives
    // "abc" and the terminator is written to the copy in the workspace.
    const unsigned char text[] = {'a', 'b', 'c', 'd'};
    ASSERT_EQ(qps_oper(&v, text, DBS_T_ZSTRING, 3, nullptr, &ws), 0);
    EXPECT_STREQ(static_cast<char *>(v.data), "abc");
    EXPECT_EQ(qps_oper(&v, text, DBS_T_RAW, 4, nullptr, &ws), -1);
    // Texts never run past the workspace.
    char small[4];
    // Four characters and their terminator need five bytes, one more than this workspace has, so
    // the conversion fails instead of cutting the text.
    qp_ws_init(&ws, small, sizeof small);
    EXPECT_EQ(qps_oper(&v, text, DBS_T_STRING, 4, nullptr, &ws), -1);
    // The server's column conversion takes its type 9 as a text.
    QpOperand w{};
    char buf[8];
    ASSERT_EQ(dbscol_to_operand(text, DBS_T_ZSTRING, 2, buf, 0, &w), 0);
    EXPECT_EQ(w.kind, QP_STRING);
    EXPECT_STREQ(buf, "ab");
}

TEST_F(QsExpr, ConstantSubExpressionsAreComputedOnce)
{
    new_query();
    QpOperand *sum = Sub(QP_ADD, L(40), L(2));
    auto *sub = static_cast<QpsSubExpr *>(sum->data);
    QpOperand r{};
    ASSERT_EQ(eval_operand(&r, sum, nullptr), 0);
    EXPECT_EQ(r.lval, 42);
    ASSERT_NE(sub->cached, nullptr);
    // Computing again would now give 1 + 2 = 3, so the 42 below can come from nowhere but the
    // cache. This is also why operands of a constant sub-expression must not change after its
    // first evaluation.
    sub->op[0]->lval = 1;   // the cache answers from now on
    ASSERT_EQ(eval_operand(&r, sum, nullptr), 0);
    EXPECT_EQ(r.lval, 42);
    // A text result is copied into query memory with the cache.
    QpOperand *cat = Sub(QP_CAT, S("ab"), S("cd"));
    alignas(8) char room[16];
    QpWorkspace ws;
    qp_ws_init(&ws, room, sizeof room);
    ASSERT_EQ(eval_operand(&r, cat, &ws), 0);
    auto *cached = static_cast<QpsSubExpr *>(cat->data)->cached;
    ASSERT_NE(cached, nullptr);
    EXPECT_STREQ(static_cast<char *>(cached->data), "abcd");
    // The result lies in a workspace on the caller's stack, while the cache has to outlast it.
    // Sharing the pointer would leave the cache pointing at memory that is gone or overwritten.
    EXPECT_NE(cached->data, r.data);
}

TEST_F(QsExpr, CompanyNumberIteration)
{
    QpsQuery *q = new_query();
    RowTable rt(search_or_create_dd("auftrag", 1));
    QpsCompnrOper companies{};
    // Company numbers in a text are written with three digits each and separated by commas; the
    // repeated 001 is there to be dropped.
    companies.inner = S("001,002,001");
    QpExprNode *iter = Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &rt.t), op(QP_COMPNR_OPER, &companies));
    // Each evaluation moves the table to the next company; duplicates are
    // dropped; after the last one the next round starts again.
    std::vector<int> seen;
    for (int i = 0; i < 4; ++i) {
        int r = evaluate_expr(iter);
        ASSERT_GE(r, 0);
        // Records the company that was reached, or -1 when the round has ended. Four evaluations
        // give 1, 2, the end, and 1 again, so the end of a round also rewinds it.
        seen.push_back(r == 0 ? rt.t.logical_compnr : -r);
        // The dictionary must move along with the company number, or columns would be read with
        // another company's layout.
        if (r == 0) EXPECT_EQ(rt.t.dictionary, search_or_create_dd("auftrag", rt.t.logical_compnr));
    }
    EXPECT_EQ(seen, (std::vector<int>{1, 2, -1, 1}));
    // Companies the table does not allow are skipped.
    int16_t allowed[] = {2};
    RowTable other(search_or_create_dd("auftrag", 1));
    // With just company 2 allowed, the list 001,002 yields 2 at the first evaluation and ends at
    // the second, with no stop at the skipped company.
    other.t.allowed = allowed;
    other.t.allowed_count = 1;
    QpsCompnrOper spec2{};
    spec2.inner = S("001,002");
    QpExprNode *iter2 = Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &other.t), op(QP_COMPNR_OPER, &spec2));
    EXPECT_EQ(evaluate_expr(iter2), 0);
    EXPECT_EQ(other.t.logical_compnr, 2);
    EXPECT_EQ(evaluate_expr(iter2), 1);
    // Without a company list the table's allowed companies in their order.
    int16_t order[] = {2, 1};
    // Deliberately not ascending, so that following the allowed list can be told from sorting by
    // number.
    other.t.allowed = order;
    other.t.allowed_count = 2;
    QpsCompnrOper none{};
    QpExprNode *iter3 = Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &other.t), op(QP_COMPNR_OPER, &none));
    EXPECT_EQ(evaluate_expr(iter3), 0);
    EXPECT_EQ(other.t.logical_compnr, 2);
    EXPECT_EQ(evaluate_expr(iter3), 0);
    EXPECT_EQ(other.t.logical_compnr, 1);
    EXPECT_EQ(evaluate_expr(iter3), 1);
    // Puts back the list that holds just company 2, so the single long 1 below names a company the
    // table does not allow and the condition is false.
    other.t.allowed = allowed;
    other.t.allowed_count = 1;
    // A single long is decided at once.
    QpsCompnrOper one{};
    one.inner = L(1);
    EXPECT_EQ(evaluate_expr(Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &other.t), op(QP_COMPNR_OPER, &one))), 1);
    // A table without a dictionary for the company, and a bad text.
    RowTable unknown(nullptr);
    std::strcpy(unknown.t.name, "nosuch");
    QpsCompnrOper missing{};
    missing.inner = S("003");
    // Having no dictionary for a listed company is an error of the query, not a company to skip.
    // The message joins the table name and the three-digit number, hence nosuch003.
    EXPECT_EQ(evaluate_expr(Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &unknown.t), op(QP_COMPNR_OPER, &missing))), -1);
    EXPECT_NE(std::string(q->error_message ? q->error_message : "").find("No dd for 'nosuch003' found."),
              std::string::npos)
        << (q->error_message ? q->error_message : "");
    QpsCompnrOper bad{};
    bad.inner = S("01");
    EXPECT_EQ(evaluate_expr(Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &rt.t), op(QP_COMPNR_OPER, &bad))), -1);
    // The five sets went into the query's result sets and close with it.
    int sets = 0;
    // Repeated evaluations share one set per company operand: the first list was evaluated four
    // times and counts once. Six operands have been used so far, and the single long needs no set,
    // which leaves five.
    for (Rds *r = q->result_sets; r; r = r->next) ++sets;
    EXPECT_EQ(sets, 5);
    // Company checks against a text, a long and a set.
    EXPECT_EQ(evaluate_expr(Leaf(QP_COMPNR_CHK, L(2), op(QP_COMPNR_OPER, &companies))), 0);
    EXPECT_EQ(evaluate_expr(Leaf(QP_COMPNR_CHK, L(3), op(QP_COMPNR_OPER, &companies))), 1);
    // This set is opened by the test itself, which therefore also closes it at the end. It takes
    // the list 001,002,001 and ends up with two entries.
    Rds *all = rds_open_set(4, QP_LONG, 0);
    ASSERT_EQ(find_all_compnrs_for_table(all, &companies), 0);
    EXPECT_EQ(all->tot_entry, 2);
    QpsCompnrOper in_set{};
    in_set.inner = op(QP_SET, all);
    EXPECT_EQ(evaluate_expr(Leaf(QP_COMPNR_CHK, L(2), op(QP_COMPNR_OPER, &in_set))), 0);
    EXPECT_EQ(evaluate_expr(Leaf(QP_COMPNR_CHK, L(5), op(QP_COMPNR_OPER, &in_set))), 1);
    rds_close(all);
}

TEST_F(QsExpr, PruningTakesBoundCompanyConditions)
{
    QpsQuery *q = new_query();
    RowTable a(search_or_create_dd("auftrag", 1)), b(search_or_create_dd("auftrag", 1));
    QpsBind bind{};
    bind.value = L(2);
    QpsCompnrOper bound{}, text{};
    bound.inner = op(QPS_BINDVAR, &bind);
    text.inner = S("001,002");
    QpExprNode *keep = Leaf(QP_EQ, L(1), L(1));
    QpExprNode *pruned = Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &a.t), op(QP_COMPNR_OPER, &bound));
    // The condition to prune is last in the list, so taking it out must reset the link of the node
    // before it.
    keep->next = pruned;
    q->main->where = keep;
    // The list that receives the pruned conditions must exist before pruning, and it is created in
    // the query's own memory.
    ASSERT_EQ(createList(&q->pruned, q->mal_id), 0);
    // The result is the number of conditions that remain: one of two here, and two of two in the
    // later calls, where nothing is taken out.
    EXPECT_EQ(prune_compnr_expressions_from_query(q), 1);
    EXPECT_EQ(keep->next, nullptr);
    auto *e = static_cast<QpsCompnrOper *>(firstList(q->pruned));
    ASSERT_NE(e, nullptr);
    // The entry carries all that is needed to apply the condition without its node: the table from
    // the left operand and, instead of the bind, the long 2 it stood for.
    EXPECT_EQ(e->table, &a.t);
    ASSERT_NE(e->inner, nullptr);
    EXPECT_EQ(e->inner->kind, QP_LONG);
    EXPECT_EQ(e->inner->lval, 2);
    // A company-list text stays: iteration remains.
    keep->next = Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &b.t), op(QP_COMPNR_OPER, &text));
    EXPECT_EQ(prune_compnr_expressions_from_query(q), 2);
    EXPECT_NE(keep->next, nullptr);
    // A table with more than one company condition is not pruned.
    b.t.flags |= QPS_TBL_MULTI_COMPNR;
    keep->next = Leaf(QP_COMPNR, op(QPS_COMPNR_TBL, &b.t), op(QP_COMPNR_OPER, &bound));
    EXPECT_EQ(prune_compnr_expressions_from_query(q), 2);
    // The nodes belong to the fixture's pools and not to the query, so they are unhooked before
    // TearDown closes it.
    q->main->where = nullptr;
}

TEST_F(QsExpr, InternalQueryRegistryBindingAndStates)
{
    DbsTableDD *dd = search_or_create_dd("auftrag", 1);
    ASSERT_NE(dd, nullptr);
    DbsColumn *where[] = {search_column(dd, "anr"), search_column(dd, "text"), search_column(dd, "betrag"), nullptr};
    ASSERT_TRUE(where[0] && where[1] && where[2]);
    // Both keys hold 0, and still a lookup with one does not find the query of the other: it is
    // the address that counts, not the value.
    int key = 0, other_key = 0;
    unsigned char *extra = nullptr;
    EXPECT_EQ(get_query_id(&owner, &key, &extra), 0);

    int32_t id = 0;
    ASSERT_EQ(build_query(&id, &key, dd, where, 3, &owner, 1, &extra, 0), 0);
    ASSERT_GT(id, 0);
    ASSERT_NE(extra, nullptr);
    EXPECT_EQ(qps_registry_count(&owner), 1);
    auto *q = static_cast<QpsQuery *>(vdb_id_to_ptr(id));
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->compnr, 1);
    EXPECT_TRUE(q->flags & 0x2000);
    EXPECT_EQ(q->state, QPS_STATUS_PARSED);

    // In use from the build until it is marked for reuse.
    EXPECT_EQ(get_query_id(&owner, &key, nullptr), 0);
    EXPECT_EQ(mark_query_id_for_reuse(&owner, id), 0);
    EXPECT_EQ(mark_query_id_for_reuse(&owner, id + 1000), -1);
    DbsAttachedTable stranger{};
    // Neither another owner nor another key finds the query, although it is free by now. These
    // misses leave it free, so the matching lookup below still gets it.
    EXPECT_EQ(get_query_id(&stranger, &key, nullptr), 0);
    EXPECT_EQ(get_query_id(&owner, &other_key, nullptr), 0);
    unsigned char *again = nullptr;
    // A hit gives back the id along with the value buffer from the build, and takes the query into
    // use again, so the lookup after it finds nothing.
    EXPECT_EQ(get_query_id(&owner, &key, &again), id);
    EXPECT_EQ(again, extra);
    EXPECT_EQ(get_query_id(&owner, &key, nullptr), 0);

    // Binding: the values follow each other at their base sizes.
    double betrag = 12.75;
    // The values are packed without gaps: the long at 0, the text at 4 and the double at 34, 42
    // bytes in all. The long is most significant byte first, the double in this host's order.
    std::string values = be32(4711) + std::string("hello") + std::string(25, ' ') +
                         std::string(reinterpret_cast<char *>(&betrag), 8);
    const auto *bytes = reinterpret_cast<const unsigned char *>(values.data());
    ASSERT_EQ(bind_query(id, where, bytes, 3, extra), 0);
    ASSERT_EQ(q->nr_hostvars, 3);
    auto value = [&](int i) { return static_cast<QpsBind *>(q->hostvars[i]->data)->value; };
    EXPECT_EQ(value(0)->kind, QP_LONG);
    EXPECT_EQ(value(0)->lval, 4711);
    ASSERT_EQ(value(1)->kind, QP_STRING);
    EXPECT_EQ(std::string(static_cast<char *>(value(1)->data)), std::string("hello") + std::string(25, ' '));
    ASSERT_EQ(value(2)->kind, QP_DOUBLE);
    auto *holder = static_cast<QpDoubleValue *>(value(2)->data);
    EXPECT_DOUBLE_EQ(holder->value, 12.75);
    // In the packed input the double starts at offset 34, which is not a multiple of 8, so it has
    // to be copied to an aligned holder before it can be read as a double.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(holder) % 8, 0u);
    // Texts and holders lie in the query's value buffer.
    EXPECT_GE(reinterpret_cast<unsigned char *>(holder), extra);
    // The bound allows 31 bytes for the text with its terminator, up to 8 for alignment and 16 for
    // the holder, 55 in all.
    EXPECT_LE(reinterpret_cast<unsigned char *>(holder + 1), extra + 31 + 8 + 16);
    // The query has three host variables, so a count of four is refused, as is an id that names no
    // query.
    EXPECT_EQ(bind_query(id, where, bytes, 4, extra), -1);
    EXPECT_EQ(bind_query(id + 1000, where, bytes, 3, extra), -1);

    // States: nothing to fetch before an execution; an execution plans the
    // query and leaves it ready for its rows.
    dbs_errno = 0;
    unsigned char row[64];
    EXPECT_EQ(fetch_query(id, row), -1);
    EXPECT_EQ(dbs_errno, 110);
    EXPECT_EQ(exec_query(id + 1000, 1), -1);
    EXPECT_EQ(exec_query(id, 1), 0);
    EXPECT_EQ(q->state, QPS_STATUS_EVAL);
    EXPECT_EQ(fetch_query(id + 1000, row), -1);
    EXPECT_EQ(break_query(id + 1000), -1);
    EXPECT_EQ(break_query(id), 0);

    // Close: the id names no query any more and the entry is gone.
    EXPECT_EQ(close_query(id), 0);
    EXPECT_EQ(qps_registry_count(&owner), 0);
    EXPECT_EQ(close_query(id), -1);
    EXPECT_EQ(bind_query(id, where, bytes, 3, extra), -1);

    // A table without index 1 gets no query and no entry.
    int32_t none = 5;
    DbsTableDD *plain = search_or_create_dd("noidx", 1);
    ASSERT_NE(plain, nullptr);
    DbsColumn *pw[] = {search_column(plain, "a"), nullptr};
    EXPECT_EQ(build_query(&none, &key, plain, pw, 1, &owner, 1, &extra, 0), -1);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(qps_registry_count(&owner), 0);

    // The owner's close takes all its queries.
    int32_t a = 0, b = 0, all = 0;
    ASSERT_EQ(build_query(&a, &key, dd, where, 1, &owner, 1, &extra, 0), 0);
    ASSERT_EQ(build_query(&b, &other_key, dd, where, 2, &owner, 1, &extra, 1), 0);
    // Without a WHERE condition and without an entry.
    ASSERT_EQ(build_query_select_all(&all, dd, &owner, 1, 1), 0);
    auto *qa = static_cast<QpsQuery *>(vdb_id_to_ptr(all));
    ASSERT_NE(qa, nullptr);
    EXPECT_EQ(qa->main->where, nullptr);
    EXPECT_EQ(qa->main->nr_outcols, 1);
    // Without a registry entry this query is closed by its id, and the owner's count stays at two.
    EXPECT_EQ(close_query(all), 0);
    EXPECT_EQ(qps_registry_count(&owner), 2);
    EXPECT_EQ(close_query(&owner), 0);
    EXPECT_EQ(qps_registry_count(&owner), 0);
    EXPECT_EQ(vdb_id_to_ptr(a), nullptr);
}

}  // namespace
