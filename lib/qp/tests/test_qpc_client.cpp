// The client's table of services to the query compiler: what the compiler
// answers while no client is installed (a program that compiles queries
// without one), that an installed table is the one it reads through (a
// query's transaction timeout and name, the trace resource), and that
// putting the defaults back restores the first answers.
#include "lib/qp/tests/qc_fixture.h"

#include <cstring>
#include <string>

#include "lib/qp/qpc_client.h"

namespace {

using namespace qc_test;

::testing::Environment *const env = ::testing::AddGlobalTestEnvironment(new Installation);

class Client : public QueryTest {};

TEST(QpcClient, WithoutAClientNothingIsSent)
{
    const QpcClientHooks *c = qpc_client();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->trans_name(1), nullptr);
    EXPECT_EQ(c->xq_sql_trace(), 0);
    EXPECT_EQ(c->dbcinit(), 0);
    EXPECT_EQ(c->rds_full(), 0);
    EXPECT_EQ(c->references_disabled(), 0);
    int seconds = 77;
    vdb_errno = 0;
    EXPECT_EQ(c->get_default_query_timeout(1, &seconds), -1);
    EXPECT_EQ(vdb_errno, 518);
    EXPECT_EQ(seconds, 77);
    EXPECT_EQ(c->set_resource_mutfun("xq_sql_trace", nullptr), -1);
    // No session: the compiler names the missing driver itself.
    DbSession *s = reinterpret_cast<DbSession *>(&seconds);
    DbServer *srv = reinterpret_cast<DbServer *>(&seconds);
    vdb_errno = 0;
    EXPECT_EQ(c->sql_get_server(nullptr, 1, &s, &srv, 0), -1);
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(srv, nullptr);
    EXPECT_EQ(vdb_errno, 0);
    // The requests fail before anything is sent.
    struct Call { const char *name; int result; };
    int32_t id = 0;
    const Call calls[] = {
        {"exec_sql", c->exec_sql(nullptr, nullptr, nullptr, nullptr, &id, nullptr)},
        {"send_dd_to_server", c->send_dd_to_server(nullptr, 0, nullptr, -1)},
        {"flush_updates", c->flush_updates(nullptr)},
        {"send_fetch_ahead", c->send_fetch_ahead(nullptr, nullptr, nullptr, nullptr, &id)},
        {"take_in_fetch_ahead", c->take_in_fetch_ahead(nullptr)},
    };
    for (const Call &k : calls) EXPECT_EQ(k.result, -1) << k.name;
    EXPECT_EQ(vdb_errno, 508);
    EXPECT_EQ(c->session_id(nullptr), 0);
}

// A client of the test's own: transaction 7 named "orders" with a timeout
// of 42 seconds, and a trace resource.
int32_t test_trace;
int mutfun_calls;
const char *test_trans_name(int id) { return id == 7 ? "orders" : nullptr; }
int test_timeout(int id, int *seconds)
{
    if (id != 7) return -1;
    *seconds = 42;
    return 0;
}
int test_mutfun(const char *name, void (*function)(void))
{
    ++mutfun_calls;
    return std::strcmp(name, "xq_sql_trace") == 0 && function ? 0 : -1;
}
int32_t test_xq_sql_trace(void) { return test_trace; }

TEST_F(Client, AnInstalledClientIsReadThrough)
{
    QpcClientHooks mine = *qpc_client();
    mine.trans_name = test_trans_name;
    mine.get_default_query_timeout = test_timeout;
    mine.set_resource_mutfun = test_mutfun;
    mine.xq_sql_trace = test_xq_sql_trace;
    const QpcClientHooks *before = qpc_set_client_hooks(&mine);
    EXPECT_EQ(qpc_client(), &mine);

    SqlQuery *q = sql_parse("select nama from tccom000", 7, 0);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(q->timeout, 42);
    SqlQuery *r = sql_parse("select nama from tccom000", 0, 0);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->timeout, 0);   // no transaction, no timeout asked for

    // The trace start reads the client's resource and registers with it.
    test_trace = 0401;
    mutfun_calls = 0;
    init_qpc_debug();
    EXPECT_EQ(QP_DBG, 01);   // bit 0x100 is not a trace bit
    EXPECT_EQ(mutfun_calls, 1);
    QP_DBG = 0;

    EXPECT_EQ(qpc_set_client_hooks(before), &mine);
    EXPECT_NE(qpc_client(), &mine);
    EXPECT_EQ(qpc_client()->trans_name(7), nullptr);
}

}  // namespace
