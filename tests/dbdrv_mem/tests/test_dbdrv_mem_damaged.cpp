// Damaged query requests on the drivers' manual pipes, each on a fresh
// driver (dbdrv_mem, and dbdrv_ifx on a root with the embedded database):
// output, input and set columns whose sizes and counts no row can hold, or
// that cannot hold their value (a COUNT in fewer than four bytes), end the
// driver after the error reply of an undefined item; a row wider than the
// result sets take gets the error reply of its query and the driver goes on
// serving. No request makes the driver read or write outside its rows (the
// sanitizer build runs the same table).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/dbdrv_mem/tests/oracle_pipes.h"
#include "tests/support/db_root.h"
#include "tests/support/vse_root.h"

using namespace qs_oracle;

namespace {

struct Damaged {
    const char *what;
    std::function<Q()> query;   // the items of the request, up to its fetch
    bool ends;                  // an undefined item: 511, then the driver ends
};

const std::vector<Damaged> &damaged()
{
    static const std::vector<Damaged> cases = {
        {"COUNT(*) into a long of 0 bytes",
         [] { return Q().select().tables(1, {"lone"}).outcols({{7, 0, "", 3, 0, 1}}); }, true},
        {"COUNT(*) into a text of 1 byte",
         [] { return Q().select().tables(1, {"lone"}).outcols({{7, 0, "", 6, 1, 1}}); }, true},
        {"COUNT(*) with a condition into a long of 0 bytes",
         [] {
             Q q;
             q.select().tables(1, {"lone"}).outcols({{7, 0, "", 3, 0, 1}}).where().op(3).col(0, "a").lng(0).end_expr();
             return q;
         },
         true},
        {"a column of 65535 elements of 65535 bytes",
         [] { return Q().select().tables(1, {"lone"}).outcols({{0, 0, "s", 6, 65535, 65535}}); }, true},
        {"a long column of 2 bytes",
         [] { return Q().select().tables(1, {"lone"}).outcols({{0, 0, "a", 3, 2, 1}}); }, true},
        {"a long column of 6 bytes",
         [] { return Q().select().tables(1, {"lone"}).outcols({{0, 0, "a", 3, 6, 1}}); }, true},
        {"a column of an unknown type", [] { return Q().select().tables(1, {"lone"}).outcols({{0, 0, "a", 9, 4, 1}}); },
         true},
        {"a SUM into a text",
         [] { return Q().select().tables(1, {"lone"}).outcols({{3, 0, "a", 6, 4, 1}}); }, true},
        {"an input long of 0 bytes",
         [] {
             Q q;
             q.select().tables(1, {"lone"}).outcols({{0, 0, "a", 3, 4, 1}}).incols({{0, 3, 0, 1}});
             q.where().op(1).col(0, "a").incol(0).end_expr();
             return q;
         },
         true},
        {"a set of longs of 1 byte",
         [] {
             Q q;
             q.select().tables(1, {"lone"}).outcols({{0, 0, "a", 3, 4, 1}});
             q.where().op(13).col(0, "a").set(3, 1, {"\x01", "\x02"}).end_expr();
             return q;
         },
         true},
        {"a row of 40000 bytes",
         [] {
             return Q().select().tables(1, {"lone"}).outcols({{0, 0, "s", 6, 20000, 1}, {0, 0, "s", 6, 20000, 1}});
         },
         false},
    };
    return cases;
}

// One damaged request on a driver that holds the table: its reply, then,
// when the driver goes on, a good query of the same table, then the end of
// the driver's input; its exit status is 0 either way.
void check(driver_pipes::DriverPipes &d, int32_t session, const Damaged &c)
{
    d.put(qs_test::request(0, session, c.query().end_query().fetch().end_msg()));
    std::string id = d.get(4);
    ASSERT_EQ(id.size(), 4u) << c.what << ": no reply";
    std::string tag = d.get(1);
    ASSERT_EQ(tag.size(), 1u) << c.what << ": no item";
    if (static_cast<unsigned char>(tag[0]) != 229) {
        ADD_FAILURE() << c.what << ": item " << static_cast<int>(static_cast<unsigned char>(tag[0]))
                      << " where the error reply belongs";
        d.stop();
        return;
    }
    int32_t error = d.get32();
    std::string message = d.text();
    if (c.ends) {
        EXPECT_EQ(error, 511) << c.what << ": " << message;
        EXPECT_EQ(message, "Version of client versus server not correct") << c.what;
        if (error == 511)
            EXPECT_EQ(d.get(1), "") << c.what << ": the driver ends after the reply";
    } else {
        EXPECT_EQ(error, 304) << c.what << ": " << message;
        EXPECT_EQ(message, "Rds size (40010,40000) exceeds internal limit (30960)") << c.what;
        const std::vector<OutCol> a = {{0, 0, "a", 3, 4}};
        Reply r = oracle_pipes::fetch_all(d, session, Q().select().tables(1, {"lone"}).outcols({{0, 0, "a", 3, 4, 1}})
                                                          .end_query().fetch().end_msg(),
                                          a);
        EXPECT_EQ(r.item, 222) << c.what << ": the driver goes on serving";
    }
    EXPECT_EQ(d.stop(), 0) << c.what;
}

// dbdrv_mem with the table lone of company 1, made empty.
class MemDamaged : public ::testing::Test, protected driver_pipes::DriverPipes {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;
    void start_driver()
    {
        start(root, "dbdrv_mem");
        put(Q().u8(0).be16(2).text("user").text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_EQ(get32(), 0);
        put(t1_dd(1).request(session));
        ASSERT_EQ(get32(), 0);
        put(Q().u8(4).be32(session).text("lone").be16(1).be32(4).be32(0).be32(0).b);
        get32();
        ASSERT_EQ(get32(), 0);
    }
    void TearDown() override { stop(); }
};

TEST_F(MemDamaged, SizesNoRowCanHoldAreRefusedWithTheErrorReply)
{
    for (const Damaged &c : damaged()) {
        start_driver();
        check(*this, session, c);
    }
}

TEST(IfxDamaged, SizesNoRowCanHoldAreRefusedWithTheErrorReply)
{
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    std::string error;
    ASSERT_TRUE(db.create_table("lone", 1, "t_a integer, t_b integer, t_s char(6)", "t_a", &error)) << error;
    for (const Damaged &c : damaged()) {
        oracle_pipes::IfxPipes d;
        d.open(db, "1");
        ASSERT_TRUE(d.up);
        d.dictionary(t1_dd(1));
        check(d, d.session, c);
    }
}

}  // namespace
