// The view stream in process: the bytes a view's requests carry (its
// definition with output columns, input groups, host variables and hints,
// then company, values, time-out, company lists and fetch orders), the
// queued close orders sent at once by the 128th, every reply item, and the
// refusals of replies and lists that do not fit.
#include <gtest/gtest.h>

#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "headers/dbs_commu.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/dbc/dbc_client.h"
#include "lib/qp/qc_int.h"
#include "lib/qp/qp_rds.h"
#include "lib/qp/tests/qc_fixture.h"
#include "lib/qp/tests/qs_stream.h"

namespace {

using qc_test::QueryTest;
using qs_test::Q;

::testing::Environment *const installation = ::testing::AddGlobalTestEnvironment(new qc_test::Installation);

// What a writer puts into a byte array.
template <typename F> std::string written(F write)
{
    // The array grows as the writer needs, so no size has to be guessed. The writer must report 0,
    // otherwise the test fails here even if the bytes happen to match.
    Stream *s = sopenVariableByteArray("w+", 0, 0);
    EXPECT_EQ(write(s), 0);
    // Flushed first, so that the start and length cover bytes still held in the stream's buffer.
    sflush(s);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(s, &start, &length);
    // Copied by length, because requests contain zero bytes, and before the stream is closed.
    std::string out(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(s);
    return out;
}

std::string hex(const std::string &b)
{
    std::string h;
    char x[4];
    // Taken as unsigned char, since a negative char would print as more than two digits. Two
    // digits, a blank and the closing zero fill x exactly.
    for (unsigned char c : b) {
        std::snprintf(x, sizeof x, "%02x ", c);
        h += x;
    }
    return h;
}

std::string name8(const char *n)
{
    // Table names travel as eight bytes without a length: a shorter one is filled with zeros, a
    // longer one would be cut.
    std::string s = n;
    s.resize(8, '\0');
    return s;
}

// A column description of the output list: function, table, name, index,
// type, size, count.
Q &outcol(Q &q, int fn, int table, const std::string &name, int index, int type, int size)
{
    return q.u8(fn).u8(table).text(name).be16(index).u8(type).be16(size).be16(1);
}

// Plans a query and looks at what its views send and accept. The views of a plan share the one
// driver session ds, so closes and breaks queued by one view show in its counters and may go out
// with the request of another.
class ViewStream : public QueryTest {
protected:
    QpcDriverSession ds{};
    // Parsed and planned as sql_exec plans, without a database session.
    SqlQuery *plan(const std::string &text)
    {
        SqlQuery *q = parse(text);
        // A fatal assertion cannot be used in a function that returns a value, so a failed parse
        // gives null and the callers assert on it.
        EXPECT_NE(q, nullptr) << text << qc_test::all_errors();
        if (!q) return nullptr;
        Qpc_top = q;
        q->compnr = 0;
        EXPECT_EQ(reorder_tables(q, q->matrix), 0);
        EXPECT_EQ(build_db_views(q), 0) << qc_test::all_errors();
        // No driver is opened here, so the session is put in by hand. Calls that get only the
        // view, such as fill_in_view and qpc_break_db_view, queue their breaks through it.
        for (DatabaseView *v = q->db_views; v; v = v->next) v->session = &ds;
        return q;
    }
    // Sending changes the view's send_state, so two calls in a row can give different bytes.
    std::string request(DatabaseView *v) { return written([&](Stream *s) { return qpc_to_server(v, &ds, s); }); }
};

TEST_F(ViewStream, AViewSendsItsDefinitionCompanyValuesAndFetchThenOnlyTheFetch)
{
    SqlQuery *q = plan("select nama, numb from tccom000 where numb = :h and nama = :t");
    ASSERT_NE(q, nullptr);
    int32_t h = 7;
    const char *t = "abc";
    ASSERT_EQ(sql_bind_input(q, "h", 3, 4, &h), 0);
    ASSERT_EQ(sql_bind_input(q, "t", 6, 3, &t), 0);
    DatabaseView *v = q->db_views;
    ASSERT_NE(v, nullptr);
    // Makes the first request carry both values, although no value has been marked as changed.
    v->flags |= VIEW_ALL_HVARS;
    Q want;
    want.select().u8(170).be16(0).u8(1).raw(name8("tccom000")).u8(1);
    want.u8(171).be16(2);
    outcol(want, 0, 0, "nama", 0, RDS_STRING, 10);
    outcol(want, 0, 0, "numb", 1, RDS_LONG, 4);
    want.hostvars(2).qid(q->qid);
    // The conditions refer to host variables by number, 0 for h and 1 for t. The values follow
    // after the definition under the same numbers.
    want.where().and_().op(1).col(0, "numb").hostvar(0).op(1).col(0, "nama").hostvar(1).end_list().end_expr();
    want.end_query().compnr(0).hvars(2).u8(0).lng(7).u8(1).str("abc").fetch().end_msg();
    std::string got = request(v);
    EXPECT_EQ(hex(got), hex(want.b));
    EXPECT_EQ(v->send_state, 4);
    // Executed again: only the fetch order.
    EXPECT_EQ(hex(request(v)), hex(Q().fetch().end_msg().b));
    // A new execution sends rows per fetch when changed and only the changed value.
    v->send_state = 2;
    v->rows_per_fetch = 3;
    v->flags |= VIEW_SEND_ROWS;
    // One mark for each host variable, by number. Only t is marked, so the request holds a single
    // value, number 1, and h is left out; this relies on the block being zero where it is not set.
    v->hvar_changed = static_cast<uint8_t *>(qpc_exec_alloc(2));
    v->hvar_changed[1] = 1;
    EXPECT_EQ(hex(request(v)), hex(Q().nr_rows(3).hvars(1).u8(1).str("abc").fetch().end_msg().b));
}

TEST_F(ViewStream, AViewFedByAnotherSendsItsInputGroupsAndRows)
{
    SqlQuery *q = plan("select tccom000.nama, code from tccom000, tcoth000 where tcoth000.numb = tccom000.numb");
    ASSERT_NE(q, nullptr);
    DatabaseView *first = q->db_views;
    ASSERT_NE(first, nullptr);
    // The join gives two views, and the second one takes its input from the rows of the first.
    DatabaseView *second = first->next;
    ASSERT_NE(second, nullptr);
    ASSERT_NE(second->input_groups, nullptr);
    ViewInputGroup *g = second->input_groups;
    ASSERT_EQ(g->count, 1);
    std::string req = request(second);
    // The input columns, then each group's row-number column and the output
    // column that returns it (function RowNr).
    Q in;
    // Two input columns, each given as number, type, size and count: column 0 is the joined numb,
    // column 1 the row number, both longs of 4 bytes.
    in.u8(172).be16(2).be16(0).u8(RDS_LONG).be16(4).be16(1).be16(1).u8(RDS_LONG).be16(4).be16(1);
    in.u8(181).be16(1).be16(g->rownr_column).be16(g->rownr_out);
    EXPECT_NE(req.find(in.b), std::string::npos) << hex(req);
    Q rownr;
    outcol(rownr, 9, 0, "", g->rownr_out, RDS_LONG, 4);
    EXPECT_NE(req.find(rownr.b), std::string::npos) << hex(req);
    // The condition names the other view's column by its input number.
    Q cond;
    // The server of the second view does not know tccom000, so the other side of the join becomes
    // input column 0.
    cond.where().op(1).col(0, "numb").incol(0).end_expr();
    EXPECT_NE(req.find(cond.b), std::string::npos) << hex(req);
    // The input row goes along as a rows block.
    EXPECT_NE(req.find(Q().u8(202).b), std::string::npos);
    // A new input row of an executed view: a break of its server query
    // first, then the row again.
    second->server_qid = 41;
    first->row[0] = 'x';
    std::memcpy(first->outcols[0].value, "\0\0\0\x05", 4);
    // Because the view has a server query, filling in a new row also queues a break for it. State
    // 3 then makes the next request repeat the row but not the definition.
    ASSERT_EQ(fill_in_view(second), 0);
    EXPECT_EQ(second->send_state, 3);
    EXPECT_EQ(ds.nr_break, 1);
    std::string again = request(second);
    // The break for one query takes 9 bytes, so the rows block must begin at byte 9. The fetch
    // order and the end of the message are one byte each, hence the last two.
    EXPECT_EQ(again.substr(0, 9), Q().brk({41}).b);
    EXPECT_EQ(again.substr(9, 1), Q().u8(202).b);
    EXPECT_EQ(again.substr(again.size() - 2), Q().fetch().end_msg().b);
    EXPECT_EQ(ds.nr_break, 0);
}

TEST_F(ViewStream, HintsOnAnotherViewsTableAreNotCounted)
{
    SqlQuery *q = plan("select tccom000.nama, code from tccom000, tcoth000 where tcoth000.numb = tccom000.numb "
                       "hint use index 1 on tcoth000 and ordered and array size 5");
    ASSERT_NE(q, nullptr);
    DatabaseView *com = nullptr, *oth = nullptr;
    // The views are found by table name, so the test does not depend on the order the planner
    // chose.
    for (DatabaseView *v = q->db_views; v; v = v->next)
        (std::string(v->tables[0]->dd->name) == "tccom000" ? com : oth) = v;
    ASSERT_TRUE(com && oth);
    std::string a = written([&](Stream *s) { return put_query_hints(com, q->query->hints, s); });
    // The query has three hints, but the count says 2 here: the index hint concerns tcoth000, and
    // a count of 3 would make the reader expect an item that never comes.
    EXPECT_EQ(hex(a), hex(Q().u8(186).u8(2).u8(3).be32(5).u8(6).u8(com->tables[0]->from_pos).b));
    std::string b = written([&](Stream *s) { return put_query_hints(oth, q->query->hints, s); });
    Q want;
    // For the view on tcoth000 the index hint is written as well, so the count is 3.
    want.u8(186).u8(3).u8(0).u8(1).u8(0).u8(1).u8(1).u8(0).u8(3).be32(5).u8(6).u8(oth->tables[0]->from_pos);
    EXPECT_EQ(hex(b), hex(want.b));
    EXPECT_EQ(hints_has_exec_plan_hints(q->query->hints), 1);
    EXPECT_EQ(hints_is_added(q->query->hints, 3), 1);
    EXPECT_EQ(hints_is_added(q->query->hints, 5), 0);
}

TEST_F(ViewStream, CompanyListsTimeOutsAndDoubles)
{
    SqlQuery *q = plan("select nama from tccom000");
    ASSERT_NE(q, nullptr);
    DatabaseView *v = q->db_views;
    v->send_state = 3;
    // A deadline already passed: a negative remaining time.
    q->deadline = static_cast<int32_t>(std::time(nullptr)) - 5;
    int16_t companies[2] = {100, 200};
    v->flags |= VIEW_COMPNR_SET;
    v->compnr_list = companies;
    v->nr_compnrs = 2;
    std::string got = request(v);
    // 5 bytes for the remaining time, 7 for the company list (tag, count and two numbers of 2
    // bytes) and 2 for fetch and end make 14. No definition is sent in state 3.
    ASSERT_EQ(got.size(), 14u) << hex(got);
    EXPECT_EQ(static_cast<unsigned char>(got[0]), 215);
    // Put together from unsigned bytes, so that a high byte of 0xFF is not sign-extended into the
    // others before the cast makes the result negative.
    int32_t left = static_cast<int32_t>((uint32_t(static_cast<unsigned char>(got[1])) << 24) |
                                        (uint32_t(static_cast<unsigned char>(got[2])) << 16) |
                                        (uint32_t(static_cast<unsigned char>(got[3])) << 8) |
                                        static_cast<unsigned char>(got[4]));
    // The clock may pass to the next second between setting the deadline and writing the request,
    // which turns -5 into -6.
    EXPECT_TRUE(left == -5 || left == -6) << left;
    EXPECT_EQ(hex(got.substr(5)), hex(Q().u8(211).be16(2).be16(100).be16(200).fetch().end_msg().b));
    // The list is a local array of this test, so the view must not keep pointing to it.
    v->compnr_list = nullptr;
    // A double: tag, the value in host order, digits and rounding.
    QpDoubleValue d{2, 1, 1.5};
    std::string dbl = written([&](Stream *s) { return dbv_put_double(&d, s); });
    double back;
    // One byte for the tag, 8 for the value and one each for digits and rounding. The value starts
    // at the odd position 1, so it is copied out instead of read through a pointer.
    ASSERT_EQ(dbl.size(), 11u);
    std::memcpy(&back, dbl.data() + 1, 8);
    EXPECT_EQ(back, 1.5);
    EXPECT_EQ(hex(dbl.substr(9)), "02 01 ");
}

TEST_F(ViewStream, APreparedSetIsMarkedAndABrokenViewSendsOnlyTheQueue)
{
    SqlQuery *q = plan("select nama from tccom000 as prepared set");
    ASSERT_NE(q, nullptr);
    DatabaseView *v = q->db_views;
    std::string req = request(v);
    Q tail;
    // Only the end is compared, as the mark belongs between the definition and the company. The
    // length is checked first, because the subtraction below would wrap around for a shorter
    // request.
    tail.end_query().prepared().compnr(0).fetch().end_msg();
    ASSERT_GE(req.size(), tail.b.size());
    EXPECT_EQ(hex(req.substr(req.size() - tail.b.size())), hex(tail.b));
    // A break queued for the view: the request carries the queue alone.
    v->server_qid = 12;
    // The break itself writes nothing. It leaves the view in state 5, in which a request holds
    // neither definition nor fetch order.
    ASSERT_EQ(qpc_break_db_view(v, 0), 0);
    EXPECT_EQ(v->send_state, 5);
    ds.close_queue[0] = 99;
    ds.nr_close = 1;
    EXPECT_EQ(hex(request(v)), hex(Q().brk({12}).end_msg().b));
    EXPECT_EQ(ds.nr_close, 1) << "the close waits for the next request";
    ds.nr_close = 0;
}

TEST_F(ViewStream, ListsLongerThanTheStreamTakesAreAQueryError)
{
    SqlQuery *q = plan("select nama from tccom000 where numb = :h");
    ASSERT_NE(q, nullptr);
    DatabaseView *v = q->db_views;
    // The last entry becomes the null that ends the list, so QPC_MAX_LIST + 1 host variables
    // remain, one more than allowed. All point to the same variable, since only their number
    // matters.
    std::vector<QpcHostvar *> many(QPC_MAX_LIST + 2, v->hostvars[0]);
    many.back() = nullptr;
    v->hostvars = many.data();
    Stream *s = sopenVariableByteArray("w+", 0, 0);
    // Called directly, because the helper for requests expects the writer to succeed.
    EXPECT_EQ(qpc_to_server(v, &ds, s), -1);
    sclose(s);
    EXPECT_TRUE(qc_test::reported("Query too complex: more than 1024 host variables for one database view"))
        << qc_test::all_errors();
    EXPECT_EQ(v->send_state, 1) << "the unfinished state is repeated by the next request";
}

// A driver session whose server writes into a byte array and answers the
// SQL request with its view id.
struct FakeServer {
    DbServer server{};
    DbSession session{};
    // The input stream is opened on the bytes of this string, so it must live as long as the
    // stream. The session also points to the server beside it, so the object must not be copied.
    std::string reply = Q().be32(0).b;
    FakeServer()
    {
        vdb_init_commu();
        server.out = sopenVariableByteArray("w+", 0, 0);
        server.in = sopenFixedByteArray(reply.data(), static_cast<int>(reply.size()), "r");
        session.server = &server;
        session.session_id = 7;
    }
    ~FakeServer()
    {
        // The streams are closed here, before the members are destroyed and the reply string goes
        // away.
        sclose(server.out);
        sclose(server.in);
    }
    std::string sent()
    {
        // Gives everything written since the start, not just the last message; the stream is
        // neither emptied nor rewound.
        sflush(server.out);
        unsigned char *start = nullptr;
        int length = 0;
        getByteArrayProperties(server.out, &start, &length);
        return std::string(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    }
};

TEST_F(ViewStream, The128thQueuedCloseIsSentAtOnce)
{
    SqlQuery *q = plan("select nama from tccom000");
    ASSERT_NE(q, nullptr);
    FakeServer fake;
    ds.server = &fake.server;
    ds.db_session = &fake.session;
    // Copies of one planned view, each with its own server query and state. The pointers inside
    // are shared with the original, which is enough as closing is all that happens to them.
    std::vector<DatabaseView> views(128, *q->db_views);
    std::vector<int32_t> ids;
    for (int i = 0; i < 127; ++i) {
        views[static_cast<size_t>(i)].server_qid = 1000 + i;
        ids.push_back(1000 + i);
        // The first 127 closes only enter the queue, yet each view is in state 6 at once and
        // counts as closed.
        ASSERT_EQ(qpc_close_db_view(&views[static_cast<size_t>(i)], &ds, 0), 0);
        EXPECT_EQ(views[static_cast<size_t>(i)].send_state, 6);
    }
    EXPECT_EQ(fake.sent(), "") << "queued, not sent";
    EXPECT_EQ(ds.nr_close, 127);
    views[127].server_qid = 1127;
    ids.push_back(1127);
    ASSERT_EQ(qpc_close_db_view(&views[127], &ds, 0), 0);
    EXPECT_EQ(ds.nr_close, 0);
    // One message closes all 128 queries, 1000 to 1127, in the order they were queued. The 7 in
    // its head is the session id of the fake server.
    EXPECT_EQ(hex(fake.sent()), hex(Q().u8(10).be32(1000).be32(7).close(ids).end_msg().b));
}

TEST_F(ViewStream, EveryReplyItemAndTheRefusals)
{
    SqlQuery *q = plan("select nama, numb from tccom000");
    ASSERT_NE(q, nullptr);
    DatabaseView *v = q->db_views;
    // Feeds one reply to the view and gives the reader's result. The bytes are copied because the
    // stream needs writable memory, and the copy lives until the stream is closed. The buffer dd
    // matters only for the reply about missing dictionaries.
    auto reply = [&](const std::string &bytes, void *dd = nullptr) {
        std::string copy = bytes;
        Stream *s = sopenFixedByteArray(copy.data(), static_cast<int>(copy.size()), "r");
        int r = qpc_from_server(v, dd, s);
        sclose(s);
        return r;
    };
    // Missing dictionaries into the caller's buffer.
    std::vector<unsigned char> dd(4 + QPC_DD_MISSING_MAX * MISSING_ENTRY_SIZE, 0xEE);
    // Each entry is an eight-byte name and a two-byte number, so two entries and the count of 4
    // bytes fill 24 bytes. The explicit length keeps the zero byte in front of each number.
    std::string entries = name8("tccom000") + std::string("\0\1", 2) + name8("tcoth000") + std::string("\0\2", 2);
    EXPECT_EQ(reply(Q().u8(220).be32(2).raw(entries).b, dd.data()), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(dd.data()), 24), Q().be32(2).raw(entries).b);
    EXPECT_EQ(dd[24], 0xEE) << "nothing past the entries";
    // A count beyond the buffer: a protocol error, nothing written.
    std::fill(dd.begin(), dd.end(), 0xEE);
    EXPECT_EQ(reply(Q().u8(220).be32(QPC_DD_MISSING_MAX + 1).raw(entries).b, dd.data()), -1);
    // The count is checked before anything is stored, so even the first byte keeps its filler.
    EXPECT_EQ(dd[0], 0xEE);
    EXPECT_EQ(q->error_number, 215);
    // Cleared after each refusal, so that the next check sees only its own error.
    qpc_reset_err();
    // Rows: more to come, the last ones, reduced as the driver writes them.
    const std::vector<qs_test::RdsCol> cols = {{v->out_rds->columns[0].type, 10}, {RDS_LONG, 4}};
    std::vector<std::string> row = {"abc", std::string("\0\0\0\x09", 4)};
    EXPECT_EQ(reply(Q().u8(221).raw(qs_test::rds_stream(qs_test::reduced_rows(cols, {row}), 1)).b), 0);
    EXPECT_EQ(v->fetch_state, 3);
    EXPECT_EQ(v->out_rds->tot_entry, 1);
    // A new block replaces the rows of the one before: after 1 row and then 2, the total is 2 and
    // not 3.
    EXPECT_EQ(reply(Q().u8(222).raw(qs_test::rds_stream(qs_test::reduced_rows(cols, {row, row}), 2)).b), 0);
    EXPECT_EQ(v->fetch_state, 7);
    EXPECT_EQ(v->out_rds->tot_entry, 2);
    std::vector<unsigned char> got(static_cast<size_t>(v->out_rds->row_size));
    ASSERT_EQ(rds_start_get_seq(v->out_rds), 0);
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(rds_get_seq(v->out_rds, got.data()), 0);
        // The string was sent as abc alone and comes back filled with blanks to its 10 bytes,
        // followed by the long 9: a row of 14 bytes.
        EXPECT_EQ(std::string(reinterpret_cast<char *>(got.data()), got.size()),
                  std::string("abc       ") + std::string("\0\0\0\x09", 4));
    }
    rds_start_get_seq(v->out_rds);
    // A block shorter than its rows can be: refused.
    EXPECT_EQ(reply(Q().u8(222).be32(6).be32(1).raw("xxxxxx").b), -1);
    EXPECT_EQ(q->error_number, 215);
    // The refused block also leaves none of the two rows read before.
    EXPECT_EQ(v->out_rds->tot_entry, 0);
    qpc_reset_err();
    EXPECT_EQ(reply(Q().u8(223).b), 0);
    EXPECT_EQ(v->fetch_state, 4);
    // An error sent by the server is still a well-formed reply, so the result is 0. The failure
    // shows in state 8 and in the query's number and text.
    EXPECT_EQ(reply(Q().u8(229).be32(506).text("no table").b), 0);
    EXPECT_EQ(v->fetch_state, 8);
    EXPECT_EQ(q->error_number, 506);
    EXPECT_STREQ(q->error_text, "no table");
    qpc_reset_err();
    // An unknown tag is passed over; a view with a queued close reads nothing.
    v->fetch_state = 2;
    EXPECT_EQ(reply(Q().u8(99).b), 0);
    EXPECT_EQ(v->fetch_state, 2);
    v->send_state = 6;
    // In state 6 the error item is left unread, so the query keeps error number 0.
    EXPECT_EQ(reply(Q().u8(229).be32(1).text("x").b), 0);
    EXPECT_EQ(q->error_number, 0);
}

TEST_F(ViewStream, ASubqueryOnTheViewsDriverTravelsWithTheDefinition)
{
    SqlQuery *q = plan("select nama from tccom000 where exists (select item from tcitm000 where tcitm000.comp = "
                       "tccom000.numb)");
    ASSERT_NE(q, nullptr);
    DatabaseView *v = q->db_views;
    // The subquery gets no view of its own, since both tables belong to the same driver.
    ASSERT_EQ(v->next, nullptr);
    std::string req = request(v);
    Q sub;
    // Inside the subquery, table 1 is tcitm000 and table 0 still means tccom000 of the outer
    // query, which is how the condition ties the two together.
    sub.where().op(QP_EXISTS).u8(QP_NOP).u8(QPC_SUBQUERY).u8(10).query_tbl({1}).where().op(1).col(1, "comp").col(0, "numb")
        .end_expr().end_query();
    EXPECT_NE(req.find(sub.b), std::string::npos) << hex(req);
}

}  // namespace
