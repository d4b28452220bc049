// The query model built from query streams inside the driver process: a
// query over two tables with a subquery, host variables, an IN set,
// BETWEEN, hints, allowed companies and 30 tables; condition lists; the
// typing and merging of binds; the states and replies of the request
// cycle; the internal-query clauses; the stream trace; and bad input,
// which ends as the undefined item and never reads outside a record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/compnr/compnr.h"
#include "lib/dbs/dbs.h"
#include "lib/dbs/dbs_dict.h"
#include "lib/dbs/dbs_log.h"
#include "lib/dbs/dbs_session.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/qs.h"
#include "lib/qp/tests/qs_server_fixture.h"
#include "lib/qp/tests/qs_stream.h"
#include "tests/support/vse_root.h"

// Feeds query requests, built byte by byte with Q, to the driver's request reader inside the test
// process. It then inspects both the query model reachable through the global Qps_top and the
// bytes of the reply. Request id 0 creates a query; later requests of a test pass its object_id to
// reach the same one. The fixture attaches one session and loads the dictionaries of kunde and
// auftrag, which the column lookups of the tests rely on. Qps_top, dbs_errno, QP_DBG and
// static_server are shared by the whole process, so what a test changes there has to be put back
// by the test or by TearDown.
int db_initialize_driver(DbsServer *) { return 1; }

using dbs_test::DdPayload;
using qs_test::Q;

namespace {

class QsModel : public ::testing::Test {
protected:
    // Being a member, it lives until after TearDown, which ends the logging that a test may have
    // opened under this directory.
    vse_test::VseRoot root;
    int32_t session = 0;

    void SetUp() override
    {
        set_vse(root.root().c_str());
        qs_test::reset_server();
        session = qs_test::attach_session("qs");
        ASSERT_GT(session, 0);
        DdPayload kunde;
        kunde.table = "kunde";
        // col() takes the size before the type, while Q's outcols() and incols() take the type
        // before the size: knr is 4, 3 here and 3, 4 there. Type 3 is a long, 5 a double and 6 a
        // string.
        kunde.col("knr", 4, 3).col("name", 20, 6).col("ort", 10, 6).index(1, 0, {0});
        send(kunde);
        DdPayload auftrag;
        auftrag.table = "auftrag";
        // The index lists column positions, so {0, 1} makes anr and knr the key. The
        // internal-query test counts on these two key columns.
        auftrag.col("anr", 4, 3).col("knr", 4, 3).col("betrag", 8, 5).col("text", 30, 6).index(1, 0, {0, 1});
        send(auftrag);
    }
    void TearDown() override
    {
        // Tests normally leave their last query open, and it is closed here while its session
        // still exists. The marker is checked first, so that only a structure marked as a query is
        // closed. A test that creates a second query has to close the first one itself.
        if (Qps_top && Qps_top->marker == QPS_MARKER)
            qps_query_close(Qps_top, Qps_top->object_id);
        // A pointer left here would be taken by the next test for its own current query.
        Qps_top = nullptr;
        if (DbsSession *s = dbs_find_session(session)) {
            detach_session(s);
            close_session(s);
        }
        // Dictionaries are found by table name and company, so those of one test must not remain
        // for the next.
        dbs_remove_dd_hash_list();
        dbs_exit_logging();
        // The trace tests set this word, and a value left over would switch tracing on for later
        // tests.
        QP_DBG = 0;
    }
    void send(const DdPayload &p)
    {
        // A failed ASSERT leaves only this helper, so SetUp goes on to the next table; googletest
        // then skips the test body because SetUp had a fatal failure.
        p.read_in_process(session);
        ASSERT_EQ(dbs_errno, 0) << p.table;
    }
    // Serves one request of type 10; returns the reply after the type byte.
    std::string serve(int32_t id, const Q &items)
    {
        // The id and the session go in front of the items. The string stays in scope until the
        // stream over its bytes is closed.
        std::string bytes = qs_test::request(id, session, items);
        Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
        Stream *out = sopenVariableByteArray("w+", 0, 0);
        dbs_serve_request(in, out);
        // The flush has to come before the buffer is asked for, or output still held by the stream
        // would be lacking from the reply.
        sflush(out);
        unsigned char *start = nullptr;
        int length = 0;
        getByteArrayProperties(out, &start, &length);
        // Copied while the output stream is still open, because the buffer belongs to the stream
        // and is not to be used after sclose.
        std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
        // Bytes of the request that the reader left over; 0 means that it stopped exactly at the
        // end of the message.
        unread = stream_avail(in);
        sclose(in);
        sclose(out);
        return reply;
    }
    // Set by serve() alone; tests that call dbs_serve_request themselves query their stream
    // directly.
    int unread = 0;
};

// A node's child is a condition only if the leaf flag is set; without it the child is the first
// member of a nested list. A null node fails the expectation and gives null.
QpCondition *leaf(QpExprNode *n)
{
    EXPECT_TRUE(n && (n->flags & QP_NODE_LEAF));
    return n ? static_cast<QpCondition *>(n->child) : nullptr;
}
// Follows the next links only, so a nested list counts as one member, and a null list counts 0.
int count(QpExprNode *n)
{
    int k = 0;
    for (; n; n = n->next) ++k;
    return k;
}
// The data of an operand has a type that depends on its kind, so the kind is checked before the
// cast. Null gives a failed expectation and a null result.
QpsBind *bind_of(QpOperand *op)
{
    EXPECT_TRUE(op && op->kind == QPS_BINDVAR);
    return op ? static_cast<QpsBind *>(op->data) : nullptr;
}
QpsColumn *column_of(QpOperand *op)
{
    EXPECT_TRUE(op && op->kind == QPS_COL);
    return op ? static_cast<QpsColumn *>(op->data) : nullptr;
}

// The query of the model case: two tables in use, the third claimed by a
// subquery, 27 more to reach the aliases past z.
Q model_query()
{
    // Tables 0 and 1 serve the main part and table 2, auftrag again, the subquery. Filling up to
    // 30 uses the 26 letters a to z and then a0 to a3.
    std::vector<std::string> names = {"kunde", "auftrag", "auftrag"};
    while (names.size() < 30) names.push_back("kunde");
    Q q;
    // Company 1, three output columns, two host-variable slots and the client's query number 77.
    // Only slot 0 gets a value further down, so the slot count and the number of values differ.
    q.select().tables(1, names).outcols({{0, 0, "name", 6, 20, 1}, {0, 1, "betrag", 5, 8, 1}, {8, 0, "_compnr", 2, 2, 1}})
        .hostvars(2).qid(77).where().and_();
    // Conditions are in prefix order: the operator code, then the left and the right operand. Code
    // 1 is equality, 13 is IN and 17 is BETWEEN.
    q.op(1).col(0, "knr").col(1, "knr");
    q.and_().op(13).col(0, "ort").set(6, 10, {"Bonn", "Koeln"});
    q.and_().op(17).col(1, "betrag").range().dbl(1.5).dbl(99.5);
    q.and_().op(1).col(0, "name").hostvar(0);
    // query_tbl({2}) takes table 2 out of the main part. The subquery needs its own end_expr and
    // end_query before the outer list can go on.
    q.and_().op(13).col(0, "knr").subquery(0, 2, "knr").query_tbl({2}).where().op(3).col(2, "anr").lng(5).end_expr()
        .end_query();
    // This condition and the next three feed the merge test: 5 against anr repeats the constant
    // inside the subquery, and "Bonn" is compared twice with ort (10 bytes) and once with name (20
    // bytes).
    q.and_().op(3).col(1, "anr").lng(5);
    q.and_().op(1).col(0, "ort").str("Bonn");
    q.and_().op(2).col(0, "ort").str("Bonn");
    q.and_().op(2).col(0, "name").str("Bonn");
    q.end_list().end_expr();
    // Hints: an index hint on table 1, a result-set limit, a text.
    q.u8(186).u8(3).u8(0).u8(1).u8(0).u8(1).u8(1).u8(0).u8(1).be32(50).u8(5).text("FIRST");
    q.end_query();
    // One value, for slot 0, sent after the condition that refers to the slot.
    q.hvars(1).u8(0).str("Meier");
    q.allowed({1, 5});
    return q;
}

TEST_F(QsModel, TheModelQueryParsesIntoTablesPartsConditionsAndBinds)
{
    // Id 0 creates the query, which stays current in Qps_top after the request and can be
    // inspected there.
    std::string reply = serve(0, model_query().end_msg());
    EXPECT_EQ(unread, 0) << "every item was read";
    QpsQuery *q = Qps_top;
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(reply, Q().be32(q->object_id).b) << "a parsed query has no reply item";
    EXPECT_EQ(q->state, QPS_STATUS_PARSED);
    EXPECT_EQ(q->marker, QPS_MARKER);
    EXPECT_EQ(q->client_qid, 77);
    EXPECT_EQ(q->compnr, 1);
    EXPECT_EQ(q->flags & QPS_DD_MISSING, 0);
    EXPECT_EQ(q->flags & QPS_OUTCOLS_RECEIVED, QPS_OUTCOLS_RECEIVED);

    // Tables: aliases a..z, then a0, and the subquery's table apart.
    ASSERT_EQ(q->nr_tables, 30);
    EXPECT_STREQ(q->tables[0].alias, "a");
    EXPECT_STREQ(q->tables[25].alias, "z");
    EXPECT_STREQ(q->tables[26].alias, "a0");
    EXPECT_STREQ(q->tables[29].alias, "a3");
    EXPECT_EQ(q->tables[29].order, 30);
    QpsSelect *main = q->main;
    EXPECT_EQ(main->flags & QPS_SEL_SELECT, QPS_SEL_SELECT);
    int in_main = 0;
    // A table claimed by a subquery leaves the chain of the main part: 30 tables less table 2
    // gives 29, and those that remain point back to the main part.
    for (QpsTable *t = main->tables; t; t = t->next) {
        EXPECT_NE(t, &q->tables[2]);
        EXPECT_EQ(t->select, main);
        ++in_main;
    }
    EXPECT_EQ(in_main, 29);
    EXPECT_EQ(q->tables[2].flags & QPS_TBL_CLAIMED, QPS_TBL_CLAIMED);
    // Set because _compnr of table 0 is among the output columns.
    EXPECT_EQ(q->tables[0].flags & QPS_TBL_COMPNR_SELECTED, QPS_TBL_COMPNR_SELECTED);

    // Output columns and their layout.
    ASSERT_EQ(main->nr_outcols, 3);
    EXPECT_EQ(main->outcols[0]->flags, 9);
    EXPECT_NE(main->outcols[0]->column, nullptr);
    EXPECT_EQ(main->outcols[2]->flags, 40) << "the company-number column is unnamed";
    EXPECT_EQ(q->outcols[1].type, RDS_DOUBLE);
    EXPECT_EQ(q->outcols[1].size, 8);

    // WHERE: the allowed companies' condition leads, then the nine members.
    QpExprNode *w = main->where;
    ASSERT_EQ(count(w), 10);
    QpCondition *c = leaf(w);
    EXPECT_EQ(c->oper, QP_COMPNR);
    EXPECT_EQ(c->left->kind, QPS_COMPNR_TBL);
    EXPECT_EQ(c->left->data, &q->tables[0]);
    ASSERT_EQ(c->right->kind, QP_COMPNR_OPER);
    // The allowed list is a set inside a company-number operand, so two levels have to be
    // unwrapped to reach its two entries, 1 and 5.
    QpOperand *inner = static_cast<QpsCompnrOper *>(c->right->data)->inner;
    ASSERT_EQ(inner->kind, QP_SET);
    EXPECT_EQ(static_cast<Rds *>(inner->data)->tot_entry, 2);
    EXPECT_EQ(q->tables[0].flags & QPS_TBL_COMPNR_COND, QPS_TBL_COMPNR_COND);
    // The leading company condition carries the same flags as the members sent by the client, so
    // the whole list is one flat AND list.
    for (QpExprNode *n = w; n; n = n->next) EXPECT_EQ(n->flags, QP_NODE_LEAF | QP_NODE_AND);

    // The IN set.
    c = leaf(w->next->next);
    EXPECT_EQ(c->oper, QP_IN);
    ASSERT_EQ(c->right->kind, QP_SET);
    EXPECT_EQ(static_cast<Rds *>(c->right->data)->tot_entry, 2);
    // BETWEEN: both bounds are binds of the floating column.
    c = leaf(w->next->next->next);
    EXPECT_EQ(c->oper, QP_BETWEEN);
    ASSERT_EQ(c->right->kind, QP_SUBEXPR);
    // The right side of BETWEEN is one operand, a range expression whose first operand is the
    // lower bound.
    auto *range = static_cast<QpsSubExpr *>(c->right->data);
    EXPECT_EQ(range->oper, QP_RNG);
    QpsBind *low = bind_of(range->op[0]);
    EXPECT_EQ(low->flags, QPS_BIND_COLUMN | QPS_BIND_DOUBLE);
    EXPECT_EQ(low->column, column_of(c->left));
    EXPECT_DOUBLE_EQ(static_cast<QpDoubleValue *>(low->value->data)->value, 1.5);
    EXPECT_EQ(static_cast<QpDoubleValue *>(low->value->data)->digits, 2);
    // The host variable: a bind over slot 0, which holds the value sent.
    c = leaf(w->next->next->next->next);
    QpsBind *hv = bind_of(c->right);
    // The bind points at the slot's own operand, which is how the value that arrived after the
    // condition is seen by it.
    EXPECT_EQ(hv->value, q->hostvars[0]);
    EXPECT_EQ(hv->flags & QPS_BIND_COLUMN, QPS_BIND_COLUMN);
    ASSERT_EQ(q->hostvars[0]->kind, QP_STRING);
    EXPECT_STREQ(static_cast<char *>(q->hostvars[0]->data), "Meier");
    EXPECT_EQ(q->nr_hostvars, 2);
    // The subquery: its own part, used with IN, owned by the main part.
    c = leaf(w->next->next->next->next->next);
    ASSERT_EQ(c->right->kind, QPS_SUBQUERY);
    auto *sub = static_cast<QpsSelect *>(c->right->data);
    EXPECT_EQ(sub->flags, QPS_SEL_SUBQUERY | QPS_SEL_IN);
    EXPECT_EQ(sub->owner, main);
    EXPECT_EQ(sub->tables, &q->tables[2]);
    EXPECT_EQ(sub->tables->next, nullptr);
    ASSERT_EQ(sub->nr_outcols, 1);
    EXPECT_EQ(sub->outcols[0]->table, &q->tables[2]);
    // The main part and the subquery.
    EXPECT_EQ(q->select_count, 2);

    // Hints.
    ASSERT_NE(main->hints, nullptr);
    EXPECT_EQ(main->hints->buffer_rows, 50);
    EXPECT_STREQ(main->hints->string_hint, "FIRST");
    auto *ih = static_cast<QpsIndexHint *>(firstList(main->hints->index_hints));
    ASSERT_NE(ih, nullptr);
    EXPECT_EQ(ih->table, &q->tables[0]);
    EXPECT_EQ(ih->count, 1);
    EXPECT_EQ(ih->index[0], 1);
}

TEST_F(QsModel, TheFirstFetchMergesEqualConstants)
{
    int32_t id = 0;
    serve(0, model_query().end_msg());
    ASSERT_NE(Qps_top, nullptr);
    id = Qps_top->object_id;
    QpExprNode *w = Qps_top->main->where;
    // Walks k links from the head: 0 is the allowed companies' condition, so member k of the
    // client's list, counted from 1, is found at k.
    auto nth = [&](int k) { QpExprNode *n = w; while (k-- > 0) n = n->next; return leaf(n); };
    // The plan reorders the condition lists: the conditions are taken now.
    QpCondition *sub_cond = leaf(static_cast<QpsSelect *>(nth(5)->right->data)->where);
    // In order: anr with 5, ort with "Bonn" twice under different operators, and name with "Bonn".
    QpCondition *c6 = nth(6), *c7 = nth(7), *c8 = nth(8), *c9 = nth(9);
    EXPECT_NE(bind_of(sub_cond->right), bind_of(c6->right)) << "not merged before the first run";

    // The fetch is the first run and does the merging. The conditions taken above are then looked
    // at again for the binds they now hold.
    std::string reply = serve(id, Q().fetch().end_msg());
    QpsQuery *q = Qps_top;
    ASSERT_NE(q, nullptr);
    // Two long constants 5, both bound to a long column of 4 bytes: one bind.
    EXPECT_EQ(bind_of(sub_cond->right), bind_of(c6->right));
    // "Bonn" against ort twice: one bind; against name (another size): its own.
    EXPECT_EQ(bind_of(c7->right), bind_of(c8->right));
    // Equal text is not enough to share a bind: ort has 10 bytes and name 20, so the two constants
    // are prepared for different sizes.
    EXPECT_NE(bind_of(c7->right), bind_of(c9->right));
    EXPECT_EQ(q->rds_full, 50) << "the hint's limit";
    qs_test::Reply r{reply};
    EXPECT_EQ(r.be32(), id);
}

TEST_F(QsModel, ConditionListsNestAndCompanyConditionsFold)
{
    Q q;
    q.select().tables(1, {"kunde", "auftrag"}).where().and_();
    q.and_().op(1).col(0, "knr").lng(1);
    // and_() followed by or_() opens an OR list that is itself one member of the AND list;
    // end_list() returns to the outer one.
    q.and_().or_();
    q.op(5).col(1, "anr").lng(3);
    q.or_().op(4).col(1, "anr").lng(9);
    q.end_list();
    // The length 4 is given because the value contains zero bytes; built from the literal alone,
    // the string would end after its first byte.
    q.and_().op(28).col(1, "knr").compnr_oper().set(3, 4, {std::string("\1\0\0\0", 4)});
    q.and_().op(28).compnr_tbl(0).compnr_oper().lng(7);
    q.end_list().end_expr().end_query();
    serve(0, q.end_msg());
    ASSERT_NE(Qps_top, nullptr);
    QpsQuery *m = Qps_top;
    QpExprNode *w = m->main->where;
    // No allowed list has been sent yet, so there is no leading company condition and the four
    // members stand alone.
    ASSERT_EQ(count(w), 4);
    EXPECT_EQ(w->flags, QP_NODE_LEAF | QP_NODE_AND);
    QpExprNode *nested = w->next;
    EXPECT_EQ(nested->flags, QP_NODE_AND) << "a nested list is a member, not a leaf";
    auto *members = static_cast<QpExprNode *>(nested->child);
    ASSERT_EQ(count(members), 2);
    EXPECT_EQ(members->flags, QP_NODE_LEAF | QP_NODE_OR);
    EXPECT_EQ(members->next->flags, QP_NODE_LEAF | QP_NODE_OR);
    // "Compnr" over an ordinary column and a wrapped set becomes IN.
    QpCondition *c = leaf(w->next->next);
    EXPECT_EQ(c->oper, QP_IN);
    EXPECT_EQ(c->right->kind, QP_SET);
    // On a table's company number it stays, chained into the table.
    c = leaf(w->next->next->next);
    EXPECT_EQ(c->oper, QP_COMPNR);
    QpsTable &t = m->tables[0];
    ASSERT_NE(t.compnr_conds, nullptr);
    // The table links to the very condition in the WHERE list, not to another one of the same
    // content.
    EXPECT_EQ(t.compnr_conds->condition, c);
    EXPECT_EQ(t.flags & (QPS_TBL_COMPNR_USED | QPS_TBL_COMPNR_COND), QPS_TBL_COMPNR_USED | QPS_TBL_COMPNR_COND);
    EXPECT_EQ(t.flags & QPS_TBL_COMPNR_NONBIND, 0) << "its value is a bind";
    // A table whose company number is used takes the allowed list itself.
    serve(m->object_id, Q().allowed({3, 4}).end_msg());
    // The list went into the table instead of becoming a fifth condition at the head of WHERE.
    EXPECT_EQ(count(m->main->where), 4);
    ASSERT_EQ(t.allowed_count, 2);
    EXPECT_EQ(t.allowed[1], 4);
    EXPECT_EQ(compnr_allowed_for_table(&t, 4), 1);
    EXPECT_EQ(compnr_allowed_for_table(&t, 5), 0);
}

TEST_F(QsModel, AMissingDictionaryIsListedOncePerNameThenTheLinkFails)
{
    Q q;
    // The fetch in this same message gets no answer of its own: the reply ends with the list of
    // missing tables. kunde is found for company 3 and is not listed.
    q.select().tables(3, {"nodd", "kunde", "nodd", "other"}).outcols({{0, 0, "a", 3, 4, 1}}).end_query().fetch();
    std::string reply = serve(0, q.end_msg());
    ASSERT_NE(Qps_top, nullptr);
    int32_t id = Qps_top->object_id;
    EXPECT_EQ(Qps_top->flags & QPS_DD_MISSING, QPS_DD_MISSING);
    // Item 220 has a count and then ten bytes per table: the name filled with zeros to 8 bytes and
    // the company in two. "nodd" takes four zeros, "other" three, and both end in 0, 3. nodd was
    // named twice but the count is 2.
    EXPECT_EQ(reply, Q().be32(id).u8(220).be32(2).raw(std::string("nodd\0\0\0\0\0\3", 10))
                         .raw(std::string("other\0\0\0\0\3", 10)).b);
    // The tables are still missing, so this fetch fails with 512. The one after it meets an
    // already failed query and gets 304 instead.
    reply = serve(id, Q().fetch().end_msg());
    EXPECT_EQ(reply, Q().be32(id).u8(229).be32(512).text("").b);
    reply = serve(id, Q().fetch().end_msg());
    EXPECT_EQ(reply, Q().be32(id).u8(229).be32(304).text("").b);
}

TEST_F(QsModel, BreakAndCloseFollowTheStates)
{
    serve(0, Q().select().tables(1, {"kunde"}).outcols({{0, 0, "knr", 3, 4, 1}}).end_query().end_msg());
    QpsQuery *q = Qps_top;
    ASSERT_NE(q, nullptr);
    int32_t id = q->object_id;
    // Nothing to break before a run.
    EXPECT_EQ(serve(id, Q().brk({id}).end_msg()), Q().be32(id).b);
    EXPECT_EQ(q->state, QPS_STATUS_PARSED);
    // A finished select breaks to 7 and answers nothing; a fetch after it
    // starts on the plan again (whose rows come later: a failed run).
    q->state = QPS_STATUS_READY;
    // The state was set by hand just above, so the break meets a finished select without any rows
    // having been read.
    EXPECT_EQ(serve(id, Q().brk({id}).end_msg()), Q().be32(id).b);
    EXPECT_EQ(q->state, QPS_STATUS_BROKEN);
    std::string reply = serve(id, Q().fetch().end_msg());
    EXPECT_EQ(q->state, QPS_STATUS_FAILED);
    // Only the four id bytes and the error item's type are compared; the number and the text
    // behind them are left open.
    EXPECT_EQ(reply.substr(0, 5), Q().be32(id).u8(229).b);
    EXPECT_EQ(serve(id, Q().close({id}).end_msg()), Q().be32(id).b);
    EXPECT_EQ(Qps_top, nullptr);
}

TEST_F(QsModel, ATransactionThatCannotStartIsAnsweredWithTheDriverError)
{
    Q q;
    q.del().tables(1, {"kunde"}).where().op(1).col(0, "knr").lng(3).end_expr().end_query().exec().end_msg();
    // Session 999 was not attached by SetUp, which is what keeps the transaction from starting.
    // serve() would send the fixture's own session, so its steps are repeated here.
    std::string bytes = qs_test::request(0, 999, q);
    Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
    Stream *out = sopenVariableByteArray("w+", 0, 0);
    dbs_serve_request(in, out);
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(in);
    sclose(out);
    ASSERT_NE(Qps_top, nullptr);
    EXPECT_EQ(reply, Q().be32(Qps_top->object_id).u8(229).be32(505).text("").b);
    EXPECT_EQ(Qps_top->state, QPS_STATUS_LINKED) << "the next exec tries again";
}

TEST_F(QsModel, AColumnTheDictionaryLacksFailsTheQueryWith512)
{
    Q q;
    // "nosuch" has 6 characters and passes the name limit of 8, so reading succeeds; that the
    // dictionary lacks it is reported in answer to the fetch.
    q.select().tables(1, {"kunde"}).outcols({{0, 0, "nosuch", 3, 4, 1}}).where().op(1).col(0, "knr").lng(1)
        .end_expr().end_query().fetch().end_msg();
    std::string reply = serve(0, q);
    EXPECT_EQ(unread, 0) << "the parse went on to the end";
    ASSERT_NE(Qps_top, nullptr);
    EXPECT_EQ(reply, Q().be32(Qps_top->object_id).u8(229).be32(512).text("").b);
}

// Numbers that index something are checked against what they index.
TEST_F(QsModel, IndexesSlotsAndNumbersPastTheirCountsAreTheUndefinedItem)
{
    // A new request each time, with two tables, so that 2 is the first table index out of range.
    auto base = [] { Q q; q.select().tables(1, {"kunde", "auftrag"}); return q; };
    struct Case { const char *what; Q items; };
    // Most cases use a number just outside its range: slot 1 of one host variable, or ORDER BY 2
    // with one output column. Output columns are numbered from 1 in ORDER BY and GROUP BY, so 0 is
    // out of range as well.
    const Case cases[] = {
        {"a table index past the tables", base().where().op(1).col(2, "knr").lng(1).end_expr().end_query()},
        {"a host-variable slot past the slots", base().hostvars(1).where().op(1).col(0, "knr").hostvar(1).end_expr()
                                                    .end_query()},
        {"a subquery slot without slots", base().where().op(1).col(0, "knr").u8(52).u8(0).end_expr().end_query()},
        {"an input column past the input columns", base().incols({{0, 3, 4, 1}}).where().op(1).col(0, "knr")
                                                       .incol(1).end_expr().end_query()},
        {"an input-column number past the count", base().incols({{3, 3, 4, 1}}).end_query()},
        {"an ORDER BY number past the output columns", base().outcols({{0, 0, "knr", 3, 4, 1}}).order_by({{2, 0}})
                                                           .end_query()},
        {"a GROUP BY number 0", base().outcols({{0, 0, "knr", 3, 4, 1}}).group_by({0}).end_query()},
        {"a table claimed twice", base().query_tbl({1, 1}).end_query()},
        {"a column name over 8 characters", base().where().op(1).col(0, "ninechars").lng(1).end_expr().end_query()},
        {"an unknown operand tag", base().where().op(1).col(0, "knr").u8(99).end_expr().end_query()},
        {"a value of an unknown kind", base().hostvars(1).end_query().hvars(1).u8(0).u8(40)},
        {"a value set of no set type", base().where().op(13).col(0, "knr").set(9, 4, {"a"}).end_expr().end_query()},
        {"a second definition", base().end_query().select().tables(1, {"kunde"}).end_query()},
        {"the stream ends inside a request", base().where()},
        {"operands nested past the bound", [&] {
             // Each 150 takes two operands, so 80 of them need 81 values. The expression is
             // complete, which leaves the depth as the only reason to refuse it.
             Q q = base();
             q.where().op(1).col(0, "knr");
             for (int i = 0; i < 80; ++i) q.u8(150);
             for (int i = 0; i < 81; ++i) q.lng(1);
             return q.end_expr().end_query();
         }()},
        {"subqueries nested past the bound", [&] {
             // Each turn opens a subquery inside the WHERE of the one before, 40 levels deep.
             Q q = base();
             q.where();
             for (int i = 0; i < 40; ++i) q.op(15).u8(163).subquery(10).where();
             return q;
         }()},
    };
    for (const Case &c : cases) {
        // 0xce is 206, the end-of-message item. The case whose text contains "ends inside" goes
        // without it, since the sudden end is what it tests.
        std::string bytes = c.items.b + (std::string(c.what).find("ends inside") == std::string::npos ? "\xce" : "");
        Stream *in = sopenFixedByteArray(bytes.data(), static_cast<int>(bytes.size()), "r");
        int32_t id = 0;
        // The reader is called directly, without the reply step, so that state and error can be
        // seen as reading left them. It stores the new query's id in id, which the close below
        // needs.
        qps_from_client(in, &id, session);
        sclose(in);
        ASSERT_NE(Qps_top, nullptr) << c.what;
        EXPECT_EQ(Qps_top->state, QPS_STATUS_UNDEFINED) << c.what;
        EXPECT_EQ(Qps_top->error_number, 511) << c.what;
        EXPECT_STREQ(Qps_top->error_message, "Version of client versus server not correct") << c.what;
        qps_query_close(Qps_top, id);
    }
}

TEST_F(QsModel, ErrorsKeepTheFirstNumberAndTheLatestMessageCutAtItsBuffer)
{
    // A message without items still creates a query, and qps_error needs a current one to write
    // to.
    serve(0, Q().end_msg());
    QpsQuery *q = Qps_top;
    ASSERT_NE(q, nullptr);
    dbs_errno = 111;
    // The number comes from dbs_errno. The second call replaces the text but leaves 111 in place.
    qps_error("first %d", 1);
    dbs_errno = 0;
    qps_error("second");
    EXPECT_EQ(q->error_number, 111);
    EXPECT_STREQ(q->error_message, "second");
    qps_errmsg("%s", std::string(5000, 'm').c_str());
    // 5000 characters are cut to 3071, which with the terminating zero makes 3072 bytes.
    EXPECT_EQ(std::strlen(q->error_message), 3071u);
    qps_reset_err();
    EXPECT_EQ(q->error_number, 0);
    EXPECT_STREQ(q->error_message, "");
}

TEST_F(QsModel, ACompanyChangeMovesTheTablesToTheirDictionariesOfTheNewCompany)
{
    serve(0, Q().select().tables(1, {"kunde", "nodd"}).end_query().end_msg());
    QpsQuery *q = Qps_top;
    ASSERT_NE(q, nullptr);
    int32_t id = q->object_id;
    DbsTableDD *one = q->tables[0].dictionary;
    EXPECT_EQ(serve(id, Q().compnr(2).end_msg()), Q().be32(id).b);
    EXPECT_EQ(q->compnr, 2);
    ASSERT_NE(q->tables[0].dictionary, one);
    EXPECT_EQ(q->tables[0].dictionary->logical_company, 2);
    // The flag tells of the latest company change only: moving from 1 to 2 sets it, and sending 2
    // again clears it.
    EXPECT_EQ(q->tables[0].flags & QPS_TBL_PHYS_DIFFERS, QPS_TBL_PHYS_DIFFERS);
    DbsTableDD *two = q->tables[0].dictionary;
    serve(id, Q().compnr(2).end_msg());
    EXPECT_EQ(q->tables[0].dictionary, two) << "the same company keeps the dictionaries";
    EXPECT_EQ(q->tables[0].flags & QPS_TBL_PHYS_DIFFERS, 0);
    // There is no dictionary for company 1000, so the change is refused: the query fails but keeps
    // company 2.
    std::string reply = serve(id, Q().compnr(1000).end_msg());
    EXPECT_EQ(q->compnr, 2);
    EXPECT_EQ(q->state, QPS_STATUS_FAILED);
    qs_test::Reply r{reply};
    // The reply can only be read in sequence: the id, the item type, the error number and then the
    // text, which joins the table name and the company.
    r.be32();
    EXPECT_EQ(r.u8(), 229);
    r.be32();
    EXPECT_EQ(r.text(), "No DD for 'kunde1000' found.");
}

TEST_F(QsModel, ARowKeyIsDeliveredOncePerCompany)
{
    serve(0, Q().select().tables(1, {"kunde"}).end_query().end_msg());
    QpsQuery *q = Qps_top;
    ASSERT_NE(q, nullptr);
    QpsTable &t = q->tables[0];
    ASSERT_NE(t.dictionary, nullptr);
    // The row is made by hand, with no fetch involved. The table points into this vector, so it
    // must not be resized while in use.
    std::vector<unsigned char> row(t.dictionary->row_length, 0);
    DbsColumn *knr = search_column(t.dictionary, "knr");
    ASSERT_NE(knr, nullptr);
    // Writes the key where the dictionary places knr; memcpy is used because the offset need not
    // be aligned for an int32_t.
    auto key = [&](int32_t v) { std::memcpy(row.data() + knr->offset, &v, 4); };
    t.row = row.data();
    EXPECT_EQ(chk_key_already_used(&t), 0) << "no check without the flag";
    t.flags |= QPS_TBL_CHECK_DUPS;
    key(7);
    EXPECT_EQ(chk_key_already_used(&t), 0);
    // This call records the key; from then on the check answers 1 for 7 and still 0 for 8.
    EXPECT_EQ(set_key_already_used(&t), 0);
    EXPECT_EQ(chk_key_already_used(&t), 1);
    key(8);
    EXPECT_EQ(chk_key_already_used(&t), 0);
    // With several company-number conditions the key counts per company.
    serve(0, Q().select().tables(1, {"kunde"}).end_query().end_msg());
    // Id 0 made a second query, now current, while the first remains open. That is why q is closed
    // by hand at the end and TearDown closes this one.
    QpsTable &m = Qps_top->tables[0];
    m.row = row.data();
    m.flags |= QPS_TBL_CHECK_DUPS | QPS_TBL_MULTI_COMPNR;
    key(7);
    m.logical_compnr = 1;
    EXPECT_EQ(chk_key_already_used(&m), 0);
    EXPECT_EQ(set_key_already_used(&m), 0);
    EXPECT_EQ(chk_key_already_used(&m), 1);
    m.logical_compnr = 2;
    EXPECT_EQ(chk_key_already_used(&m), 0) << "the same key in another company";
    EXPECT_EQ(set_key_already_used(&m), 0);
    EXPECT_EQ(chk_key_already_used(&m), 1);
    qps_query_close(q, q->object_id);
}

// The layer cannot take LIKE: every table either side refers to is marked.
int no_like(void *op, void *, void *) { return reinterpret_cast<intptr_t>(op) == QP_LIKE ? 1 : 0; }

TEST_F(QsModel, TablesOfAConditionTheDatabaseCannotTakeAreMarkedAndOrderedHintsSetTheOrder)
{
    // Has to be set before the request is served, because the tables are marked while it is read.
    static_server.functions.supports_expression = no_like;
    Q q;
    q.select().tables(1, {"kunde", "auftrag", "kunde"}).where().and_();
    // 155 joins the two operands after it, so the right side of LIKE is text followed by "%".
    // Table 1 is therefore reached only one level down.
    q.op(11).col(0, "name").u8(155).col(1, "text").str("%");
    q.and_().op(1).col(2, "knr").lng(1).end_list().end_expr();
    // One hint of kind 6, with a position for each table: 3, 1 and 2 for tables 0, 1 and 2.
    q.u8(186).u8(1).u8(6).u8(3).u8(1).u8(2).end_query();
    serve(0, q.end_msg());
    // Reset before the first ASSERT, which could otherwise leave the test with the hook still
    // installed in the shared server structure.
    static_server.functions.supports_expression = nullptr;
    ASSERT_NE(Qps_top, nullptr);
    QpsTable *t = Qps_top->tables;
    EXPECT_EQ(t[0].flags & QPS_TBL_UNMAPPABLE, QPS_TBL_UNMAPPABLE);
    EXPECT_EQ(t[1].flags & QPS_TBL_UNMAPPABLE, QPS_TBL_UNMAPPABLE) << "through the concatenation";
    EXPECT_EQ(t[2].flags & QPS_TBL_UNMAPPABLE, 0);
    EXPECT_EQ(Qps_top->main->hints->ordered, 1);
    EXPECT_EQ(t[0].order, 3);
    EXPECT_EQ(t[2].order, 2);
}

TEST_F(QsModel, TheTraceWordFollowsTheResourceNegativeValuesOnlyWhenChanged)
{
    static_server.xq_sql_trace = 040;
    qps_init();
    EXPECT_EQ(QP_DBG, 040);
    // qps_init takes a positive value as it is but turns a negative one into 0; only
    // qps_change_xq_sql_trace lets -3 through.
    static_server.xq_sql_trace = -3;
    qps_init();
    EXPECT_EQ(QP_DBG, 0);
    EXPECT_EQ(qps_change_xq_sql_trace(), 0);
    EXPECT_EQ(QP_DBG, -3);
    static_server.xq_sql_trace = 0;
    qps_change_xq_sql_trace();
    EXPECT_STREQ(oper_name(DBV_SEND_END_MSG), "DBV_SEND_END_MSG") << "the codes are registered";
}

TEST_F(QsModel, AnIdThatNamesNoQueryHasItsItemsReadAndOnlyTheIdAnswered)
{
    Q items;
    items.select().tables(1, {"kunde"}).outcols({{0, 0, "knr", 3, 4, 1}}).end_query().fetch().end_msg();
    // Two requests back to back in one stream. If items of the first were left unread, the second
    // would begin in the middle of them.
    std::string two = qs_test::request(4711, session, items) + qs_test::request(0, session, Q().end_msg());
    Stream *in = sopenFixedByteArray(two.data(), static_cast<int>(two.size()), "r");
    Stream *out = sopenVariableByteArray("w+", 0, 0);
    dbs_serve_request(in, out);
    dbs_serve_request(in, out);
    sflush(out);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(out, &start, &length);
    std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    EXPECT_EQ(stream_avail(in), 0);
    sclose(in);
    sclose(out);
    ASSERT_NE(Qps_top, nullptr);
    EXPECT_EQ(reply, Q().be32(4711).be32(Qps_top->object_id).b) << "the next request was read in step";
}

TEST_F(QsModel, ClosingTheCurrentQueryLeavesNoReplyAndTheIdFree)
{
    serve(0, Q().select().tables(1, {"kunde"}).end_query().end_msg());
    ASSERT_NE(Qps_top, nullptr);
    int32_t id = Qps_top->object_id;
    // The close takes effect at once, so the fetch behind it in the same message finds no query
    // and adds nothing to the reply.
    std::string reply = serve(id, Q().close({id}).fetch().end_msg());
    EXPECT_EQ(reply, Q().be32(id).b);
    EXPECT_EQ(Qps_top, nullptr);
    EXPECT_EQ(vdb_id_to_ptr(id), nullptr);
    // A break or close of ids that name nothing is skipped.
    reply = serve(id, Q().brk({id, 999}).close({999}).end_msg());
    EXPECT_EQ(reply, Q().be32(id).b);
}

TEST_F(QsModel, InputColumnsPrepareTheirOperandsAndTheirSet)
{
    Q q;
    // The first figure is the column's place in the row data, not in the array. The string is sent
    // first and becomes incols[0] with place 1; the long becomes incols[1] with place 0. incol(1)
    // goes by the array and so means the long.
    q.select().tables(1, {"kunde"}).incols({{1, 6, 10, 1}, {0, 3, 4, 1}}).where().op(1).col(0, "knr").incol(1)
        .end_expr().end_query();
    // A row is 14 bytes: the long 7 in four bytes, high byte first, and then ort filled with
    // blanks to 10. The length 4 keeps the zero bytes in the string.
    std::string row = std::string("\0\0\0\7", 4) + "Bonn      ";
    q.incol_rows(row + row, 2);
    serve(0, q.end_msg());
    QpsQuery *m = Qps_top;
    ASSERT_NE(m, nullptr);
    ASSERT_EQ(m->nr_incols, 2);
    EXPECT_EQ(m->incols[0].value.kind, QP_STRING);
    EXPECT_EQ(m->incols[1].value.kind, QP_LONG);
    ASSERT_NE(m->in_rds, nullptr);
    EXPECT_EQ(m->in_rds->nr_cols, 2);
    EXPECT_EQ(m->in_rds->tot_entry, 2);
    QpsBind *b = bind_of(leaf(m->main->where)->right);
    // The bind refers to the input column's own operand, just as a host variable's bind refers to
    // its slot.
    EXPECT_EQ(b->value, &m->incols[1].value);
}

TEST_F(QsModel, InternalQueryClausesSelectTheKeyAndBindItsColumns)
{
    // An empty message yields a query without tables or conditions, to which the clause builders
    // can add theirs.
    serve(0, Q().end_msg());
    QpsQuery *q = Qps_top;
    ASSERT_NE(q, nullptr);
    DbsTableDD *dd = search_or_create_dd("auftrag", 1);
    ASSERT_NE(dd, nullptr);
    ASSERT_EQ(build_select_clause(q, dd, 0), 0);
    ASSERT_EQ(q->main->nr_outcols, 2) << "both key columns of index 1";
    EXPECT_EQ(q->outcols[0].type, RDS_LONG);
    EXPECT_EQ(q->outcols[0].size, 4);
    EXPECT_STREQ(q->tables[0].alias, "a");
    // The column list ends with a null pointer.
    DbsColumn *cols[] = {search_column(dd, "text"), search_column(dd, "betrag"), nullptr};
    unsigned char *buffer = nullptr;
    ASSERT_EQ(build_where_clause(q, cols, 2, &buffer), 0);
    EXPECT_NE(buffer, nullptr);
    QpCondition *c = leaf(q->main->where);
    // Both columns go into one condition, with the combined columns on the left and their combined
    // values on the right, while each value has its own host-variable slot.
    EXPECT_EQ(c->left->kind, QPS_COMBCOL);
    EXPECT_EQ(c->right->kind, QPS_COMBINED);
    ASSERT_EQ(q->nr_hostvars, 2);
    EXPECT_EQ(bind_of(q->hostvars[1])->flags, QPS_BIND_COLUMN);

    // A second query structure on the stack, zeroed except for the memory id and main part
    // borrowed from q. It is not registered and not closed on its own.
    QpsQuery fresh{};
    fresh.mal_id = q->mal_id;
    fresh.main = q->main;
    DbsTableDD *kunde = search_or_create_dd("kunde", 1);
    ASSERT_EQ(build_select_clause(&fresh, kunde, 1), 0);
    // The key of kunde has one column; the two selected from auftrag before are not counted in.
    EXPECT_EQ(fresh.main->nr_outcols, 1);
}

// The stream trace of a small request and its reply.
TEST_F(QsModel, TheStreamTraceShowsEveryItemReadAndWritten)
{
    std::string log = root.path("dbs.log");
    // The server structure keeps only the pointer, so the string must live as long as the name is
    // set; the end of the test clears it.
    static_server.dbslog_name = const_cast<char *>(log.c_str());
    ASSERT_EQ(dbs_open_log(), 0);
    // Set after the log is opened, and set again after the second opening below.
    log_level = DBSLOG_QPS;
    QP_DBG = 0x4000;
    Q q;
    q.select().tables(1, {"nodd"}).where().op(1).col(0, "k").str("x").end_expr().end_query().fetch().end_msg();
    serve(0, q);
    std::ifstream f(log);
    std::stringstream text;
    text << f.rdbuf();
    // Capital letters mark what was read and small ones what was written; the figure with T is the
    // item type, and with the others the width in bytes. So (bu4)1 is the count of missing tables
    // written in four bytes, and (m10) the ten-byte entry for nodd.
    const std::string golden = "\n(T200)DBV_SEND_SEL_STATEMENT \n(T170)DBV_TABLES (Bu2)1 (Bu1)1 (M8)nodd (Bu1)1 "
                               "\n(T173)DBV_WHERE \n(T1)= \n(T40)QpcCol (Bu1)0 (S)k \n(T33)QpString (S)x "
                               "\n(T164)EndExpr \n(T178)DBV_END_QUERY \n(T203)DBV_SEND_FETCH "
                               "\n(T206)DBV_SEND_END_MSG "
                               "\n(t220)DBV_RCV_DD_MISSING (bu4)1 (m10)nodd ";
    EXPECT_EQ(text.str(), golden);

    // The model query's trace, against its recorded form.
    std::ofstream(log, std::ios::trunc).close();
    // The file has just been emptied and is opened anew, so that the second trace is compared
    // without the first in front of it.
    dbs_exit_logging();
    ASSERT_EQ(dbs_open_log(), 0);
    log_level = DBSLOG_QPS;
    serve(0, model_query().fetch().end_msg());
    std::ifstream g(log);
    std::stringstream model;
    model << g.rdbuf();
    std::ifstream want_file(std::string(QS_TEST_DIR) + "/qs_model_trace.txt");
    std::stringstream want;
    want << want_file.rdbuf();
    // With this variable set, the recorded file is rewritten from the present trace. The expected
    // text was read before that, so the comparison in the same run is still with the former
    // content.
    if (std::getenv("QS_WRITE_GOLDEN"))
        std::ofstream(std::string(QS_TEST_DIR) + "/qs_model_trace.txt") << model.str();
    EXPECT_EQ(model.str(), want.str());
    static_server.dbslog_name = nullptr;
}

// Thousands of recorded requests with random byte changes, cuts, long
// names and bad indexes: each either gets a well-formed reply or ends as
// the undefined item (511, state 23), and every query closes cleanly.
TEST_F(QsModel, DamagedRequestsGiveWellFormedRepliesOrTheUndefinedItem)
{
    std::vector<std::string> recorded = {model_query().fetch().end_msg().b};
    {
        Q q;
        // Covers items that the model query does not use, such as input columns, a subquery slot,
        // a row limit and a timeout. 76 - 24 is 52, the tag that the bad-index cases also use for
        // a subquery slot.
        q.select().tables(1, {"kunde", "nodd"}).incols({{0, 3, 4, 1}}).hostvars(1).subq_vars(1).where().and_()
            .op(1).col(0, "knr").incol(0).and_().op(5).col(0, "knr").u8(152).hostvar(0).u8(76 - 24).u8(0)
            .and_().op(28).compnr_tbl(0).compnr_oper().lng(1).end_list().end_expr().group_by({})
            .order_by({}).end_query().incol_rows(std::string("\0\0\0\1\0\0\0\2", 8), 1).compnr(2).nr_rows(5)
            .timeout(3).prepared().brk({1}).fetch().end_msg();
        recorded.push_back(q.b);
    }
    // The fixed seed gives the same damage in each run, so a failure can be repeated.
    std::mt19937 rng(2026);
    int undefined = 0, replied = 0;
    auto run = [&](const std::string &body) {
        std::string copy = body;
        Stream *in = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
        int32_t id = 0;
        // Cleared so that a query found afterwards can only come from this request. It stays null
        // if none was created or if the request closed its own.
        Qps_top = nullptr;
        qps_from_client(in, &id, session);
        sclose(in);
        QpsQuery *q = Qps_top;
        if (!q)
            return;
        if (q->state == QPS_STATUS_UNDEFINED) {
            ++undefined;
            EXPECT_EQ(q->error_number, 511);
        } else {
            ++replied;
            Stream *out = sopenVariableByteArray("w+", 0, 0);
            // dbs_serve_request is not used here, so the id that leads a reply is written by hand
            // before the items.
            w_long(out, id);
            qps_to_client(out);
            sflush(out);
            unsigned char *start = nullptr;
            int length = 0;
            getByteArrayProperties(out, &start, &length);
            std::string reply(reinterpret_cast<char *>(start), static_cast<size_t>(length));
            sclose(out);
            EXPECT_TRUE(qs_test::well_formed(reply));
        }
        // A registered query is closed by its id. One without an id cannot be, so its result sets
        // are closed first and then the memory held under its mal_id is released.
        if (q->marker == QPS_MARKER && q->object_id)
            qps_query_close(q, q->object_id);
        else if (q->marker == QPS_MARKER) {
            rds_close_all(q->result_sets);   // a scratch query
            mal_free_id(q->mal_id);
        }
        Qps_top = nullptr;
    };
    for (const std::string &b : recorded) {
        // Each length from 0 to one byte short of the whole request, so the stream ends once at
        // every possible place.
        for (size_t cut = 0; cut < b.size(); ++cut)
            run(b.substr(0, cut));
        // 1500 damaged copies of each request, with 1 to 4 bytes overwritten at random places; the
        // length stays the same.
        for (int k = 0; k < 1500; ++k) {
            std::string d = b;
            for (int c = 1 + static_cast<int>(rng() % 4); c > 0; --c)
                d[rng() % d.size()] = static_cast<char>(rng() & 0xff);
            run(d);
        }
    }
    // Three requests with one exact error each, which random changes would seldom produce: a
    // column name of 9 characters, table 0 claimed twice, and table index 3 with a single table.
    run(Q().select().tables(1, {"kunde"}).where().op(1).col(0, std::string(9, 'n')).lng(1).end_expr().end_query()
            .end_msg().b);
    run(Q().select().tables(1, {"kunde"}).query_tbl({0, 0}).end_query().end_msg().b);
    run(Q().select().tables(1, {"kunde"}).outcols({{0, 3, "knr", 3, 4, 1}}).end_query().end_msg().b);
    // Makes sure that both outcomes really occurred; with only one of them, the checks in the
    // other branch would have tested nothing.
    EXPECT_GT(undefined, 100);
    EXPECT_GT(replied, 10);
}

}  // namespace
