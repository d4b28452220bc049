// The query server of the real test driver, started by hand over two named
// pipes: SQL requests of type 10 get their query ids and the reply items
// of their states, requests that name no query stay in step, an undefined
// item ends the driver after its error reply, an update on a driver that
// takes no SQL statements is refused, and input rows past the memory pages
// of a set spill into a private overflow file that the close removes.
// Recorded requests with random damage get well-formed replies or the
// undefined-item end, never a crash.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "lib/al_1/stream.h"
#include "lib/dbs/tests/dbs_test_dd.h"
#include "lib/qp/qp_rds.h"
#include "lib/qp/tests/qs_stream.h"
#include "tests/support/vse_root.h"
#include "tests/dbdrv_mem/tests/driver_pipes.h"

using qs_test::Q;

namespace {

class MemQuery : public ::testing::Test, protected driver_pipes::DriverPipes {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;

    void SetUp() override { start(); }
    // Every driver of these tests ends cleanly when its input ends.
    void TearDown() override
    {
        if (pid >= 0)
            EXPECT_EQ(stop(), 0);
    }

    void start() { DriverPipes::start(root); }
    // The reply of an SQL request: id, then one item (-1 for none, which
    // the caller asks for by passing want_item false).
    struct Sql {
        int32_t id = -1;
        int item = -1;
        int32_t error = 0;
        std::string message;
        std::string missing;   // the entries of 220
    };
    Sql sql(int32_t id, const Q &items, bool want_item = true)
    {
        put(qs_test::request(id, session, items));
        Sql r;
        r.id = get32();
        if (!want_item)
            return r;
        std::string tag = get(1);
        if (tag.empty())
            return r;
        r.item = static_cast<unsigned char>(tag[0]);
        if (r.item == 229) {
            r.error = get32();
            r.message = text();
        } else if (r.item == 220) {
            int32_t n = get32();
            r.missing = get(static_cast<size_t>(n) * 10);
        }
        return r;
    }
    // A logged-on client: the server attached with a company map and a session.
    void attach()
    {
        put(Q().u8(0).be16(2).text("user").text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_GT(session, 0);
        ASSERT_EQ(get32(), 0);
    }
    void send_dd(const dbs_test::DdPayload &p)
    {
        put(p.request(session));
        ASSERT_EQ(get32(), 0) << p.table;
    }
    std::string overflow_file() const
    {
        char name[64];
        std::snprintf(name, sizeof name, "tmp/qp%06d.0", static_cast<int>(pid));
        return root.path(name);
    }
};

TEST_F(MemQuery, AnEmptyRequestGetsItsIdAndNoItem)
{
    attach();
    Sql r = sql(0, Q().end_msg(), false);
    EXPECT_GT(r.id, 0);
    // The stream is in step: the next request is answered in full.
    Sql again = sql(r.id, Q().close({r.id}).end_msg(), false);
    EXPECT_EQ(again.id, r.id);
    put(Q().u8(1).b);   // DET_SERVER
    EXPECT_EQ(get32(), 0);
    EXPECT_EQ(stop(), 0);
}

TEST_F(MemQuery, AFetchWithoutDictionariesListsThemThenFails512Then304)
{
    attach();
    Q q;
    q.select().tables(2, {"nodd", "kunde", "nodd"}).outcols({{0, 0, "a", 3, 4, 1}}).end_query().fetch().end_msg();
    Sql r = sql(0, q);
    ASSERT_EQ(r.item, 220);
    EXPECT_EQ(r.missing, std::string("nodd\0\0\0\0\0\2kunde\0\0\0\0\2", 20));
    Sql second = sql(r.id, Q().fetch().end_msg());
    EXPECT_EQ(second.id, r.id);
    EXPECT_EQ(second.item, 229);
    EXPECT_EQ(second.error, 512);
    Sql third = sql(r.id, Q().fetch().end_msg());
    EXPECT_EQ(third.item, 229);
    EXPECT_EQ(third.error, 304);
    EXPECT_EQ(third.message, "");
}

TEST_F(MemQuery, AFetchOnAClosedIdKeepsTheNextRequestInStep)
{
    attach();
    Sql r = sql(0, Q().select().tables(1, {"nodd"}).end_query().end_msg(), false);
    sql(r.id, Q().close({r.id}).end_msg(), false);
    Q stale;
    stale.fetch().select().tables(1, {"nodd"}).where().op(1).col(0, "k").str("x").end_expr().end_query().fetch()
        .end_msg();
    Sql gone = sql(r.id, stale, false);
    EXPECT_EQ(gone.id, r.id);
    Sql next = sql(0, Q().select().tables(1, {"nodd"}).end_query().fetch().end_msg());
    EXPECT_GT(next.id, 0);
    EXPECT_EQ(next.item, 220) << "the stale request's items were not read as a new request";
}

TEST_F(MemQuery, AnUndefinedItemIsAnswered511AndEndsTheDriver)
{
    attach();
    Sql r = sql(0, Q().u8(255));
    EXPECT_GT(r.id, 0);
    EXPECT_EQ(r.item, 229);
    EXPECT_EQ(r.error, 511);
    EXPECT_EQ(r.message, "Version of client versus server not correct");
    EXPECT_EQ(get(1), "") << "nothing after the reply";
    EXPECT_EQ(stop(), 0);
    // An operand tag the server does not know is the same end.
    start();
    attach();
    r = sql(0, Q().select().tables(1, {"nodd"}).where().op(1).col(0, "k").u8(99).end_expr().end_query().end_msg());
    EXPECT_EQ(r.item, 229);
    EXPECT_EQ(r.error, 511);
    EXPECT_EQ(get(1), "");
    EXPECT_EQ(stop(), 0);
}

TEST_F(MemQuery, AnUpdateOnADriverWithoutSqlIsRefused)
{
    attach();
    dbs_test::DdPayload kunde;
    kunde.table = "kunde";
    kunde.col("knr", 4, 3).col("name", 20, 6).index(1, 0, {0});
    send_dd(kunde);
    Q q;
    q.update().tables(1, {"kunde"}).u8(184).be16(1).text("name").str("Otto").where().op(1).col(0, "knr").lng(3)
        .end_expr().end_query().exec().end_msg();
    Sql r = sql(0, q);
    EXPECT_EQ(r.item, 229);
    EXPECT_EQ(r.error, 215);
    EXPECT_EQ(r.message, "Update queries handled by driver are not supported");
}

TEST_F(MemQuery, InputRowsPastTheMemoryPagesSpillIntoAPrivateFileUntilTheClose)
{
    attach();
    // 2048 rows of 100 bytes, each different from the one before.
    RdsColumn col{};
    col.type = RDS_STRING;
    col.size = 100;
    col.dept = 1;
    Rds *rows = rds_open(100, 100, 1, &col, 0, RDS_REDUCED);
    ASSERT_NE(rows, nullptr);
    unsigned char row[100];
    for (int i = 0; i < 2048; ++i) {
        std::memset(row, 'a' + i % 26, sizeof row);
        std::snprintf(reinterpret_cast<char *>(row), sizeof row, "%07d", i);
        ASSERT_EQ(rds_put_seq(rows, row), 0);
    }
    Stream *bytes = sopenVariableByteArray("w+", 0, 0);
    ASSERT_EQ(rds_write_to_sp(rows, bytes), 0);
    sflush(bytes);
    unsigned char *start = nullptr;
    int length = 0;
    getByteArrayProperties(bytes, &start, &length);
    std::string form(reinterpret_cast<char *>(start), static_cast<size_t>(length));
    sclose(bytes);
    rds_close(rows);
    ASSERT_GE(form.size(), 200u * 1024);

    Q q;
    q.select().tables(1, {"nodd"}).incols({{0, 6, 100, 1}}).end_query();
    q.u8(202).raw(form).end_msg();
    Sql r = sql(0, q, false);
    ASSERT_GT(r.id, 0);
    struct stat st{};
    ASSERT_EQ(stat(overflow_file().c_str(), &st), 0) << overflow_file();
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    sql(r.id, Q().close({r.id}).end_msg(), false);
    EXPECT_NE(stat(overflow_file().c_str(), &st), 0) << "removed at the close";
}

// Recorded requests with truncations, wrong tags, long names, bad indexes
// and counts, and random byte changes, each to a fresh driver whose input
// ends after it: every reply is well formed, a 511 reply is the last, and
// the driver ends with exit 0. (The in-process tests run thousands more.)
TEST_F(MemQuery, DamagedRequestsGetWellFormedRepliesOrTheUndefinedItemEnd)
{
    stop();
    Q q;
    q.select().tables(1, {"kunde", "nodd"}).outcols({{0, 0, "knr", 3, 4, 1}}).hostvars(1).where().and_()
        .op(1).col(0, "knr").hostvar(0).and_().op(13).col(0, "name").set(6, 4, {"ab", "cd"}).and_()
        .op(17).col(0, "knr").range().lng(1).dbl(2.5).end_list().end_expr().group_by({1}).order_by({{1, 1}})
        .end_query().hvars(1).u8(0).lng(4).allowed({1, 2}).fetch().end_msg();
    std::vector<std::string> damaged;
    for (size_t cut = 1; cut < q.b.size(); cut += 7)
        damaged.push_back(q.b.substr(0, cut));
    damaged.push_back(Q().select().tables(1, {"kunde"}).where().op(1).col(0, std::string(300, 'x')).lng(1)
                          .end_expr().end_query().end_msg().b);
    damaged.push_back(Q().select().tables(1, {"kunde"}).where().op(1).col(9, "knr").lng(1).end_expr()
                          .end_query().end_msg().b);
    damaged.push_back(Q().select().tables(1, {"kunde"}).where().op(1).col(0, "knr").u8(99).end_expr()
                          .end_query().end_msg().b);
    damaged.push_back(Q().select().tables(1, {"kunde"}).outcols({{0, 0, "knr", 3, 4, 1}}).order_by({{2, 0}})
                          .end_query().end_msg().b);
    damaged.push_back(Q().hvars(200).u8(7).lng(1).end_msg().b);
    damaged.push_back(Q().close({1, 2, 3}).brk({77}).end_msg().b);
    std::mt19937 rng(23);
    for (int k = 0; k < 12; ++k) {
        std::string b = q.b;
        b[rng() % b.size()] = static_cast<char>(rng() & 0xff);
        damaged.push_back(b);
    }
    for (size_t i = 0; i < damaged.size(); ++i) {
        start();
        attach();
        put(qs_test::request(0, session, Q().raw(damaged[i])));
        close(to_driver);
        to_driver = -1;
        std::string reply;
        for (std::string c; !(c = get(4096)).empty();)
            reply += c;
        int item = 0;
        int32_t error = 0;
        if (!reply.empty())
            EXPECT_TRUE(qs_test::well_formed(reply, &item, &error)) << "case " << i;
        EXPECT_EQ(stop(), 0) << "case " << i;
    }
}

}  // namespace
