// The test driver as it is run, by hand over two named pipes: its tables
// are made and filled through the driver protocol (table action, buffered
// inserts, commit), and random queries of every family sent as SQL requests
// give the rows SQLite gives over the same rows.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/support/vse_root.h"

using namespace qs_oracle;

namespace {

class MemLevel1 : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    pid_t pid = -1;
    int to_driver = -1, from_driver = -1;
    int32_t session = 0, sequence = 0;
    Sqlite lite;
    uint32_t seed = 0;

    void SetUp() override
    {
        ASSERT_EQ(mkfifo(root.path("tmp/dbs.to.client").c_str(), 0600), 0);
        ASSERT_EQ(mkfifo(root.path("tmp/client.to.dbs").c_str(), 0600), 0);
        pid = fork();
        if (pid == 0) {
            setenv("VSE", root.root().c_str(), 1);
            setenv("DB_MANUAL", "1", 1);
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 2);
            std::string driver = vse_test::bin_dir() + "/dbdrv_mem";
            execl(driver.c_str(), "dbdrv_mem", static_cast<char *>(nullptr));
            _exit(127);
        }
        from_driver = open(root.path("tmp/dbs.to.client").c_str(), O_RDONLY | O_CLOEXEC);
        to_driver = open(root.path("tmp/client.to.dbs").c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(from_driver, 0);
        ASSERT_GE(to_driver, 0);
        put(Q().u8(0).be16(2).text("user").text("test-env").text("line").b);
        ASSERT_EQ(get(17).size(), 17u);
        put(Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b);
        ASSERT_EQ(get32(), 0);
        put(Q().u8(2).text("s1").b);
        session = get32();
        ASSERT_GT(session, 0);
        ASSERT_EQ(get32(), 0);
        seed = oracle_seed();
        fill_tables(seed, lite, [this](const DdPayload &p, const std::vector<std::string> &rows) { table(p, rows); });
        // Commit: the return value and the transaction id a driver that is
        // no audit server answers -1.
        put(Q().u8(5).be32(session).be32(1).be32(0).be32(0).be32(0).b);
        ASSERT_EQ(get32(), 0);
        get32();
    }
    void TearDown() override
    {
        close(to_driver);
        close(from_driver);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the driver ends cleanly at the end of input";
    }
    void put(const std::string &bytes)
    {
        for (size_t at = 0; at < bytes.size();) {
            ssize_t n = write(to_driver, bytes.data() + at, bytes.size() - at);
            ASSERT_GT(n, 0);
            at += static_cast<size_t>(n);
        }
    }
    std::string get(size_t n)
    {
        std::string b(n, '\0');
        size_t at = 0;
        while (at < n) {
            ssize_t k = read(from_driver, b.data() + at, n - at);
            if (k <= 0)
                break;
            at += static_cast<size_t>(k);
        }
        b.resize(at);
        return b;
    }
    int32_t get32()
    {
        std::string b = get(4);
        return b.size() == 4 ? be32(b, 0) : -1;
    }
    std::string text()
    {
        std::string t;
        for (std::string c; !(c = get(1)).empty() && c[0];) t += c;
        return t;
    }
    // The dictionary, the table and its rows as buffered inserts.
    void table(const DdPayload &p, const std::vector<std::string> &rows)
    {
        put(p.request(session));
        ASSERT_EQ(get32(), 0) << p.table;
        put(Q().u8(4).be32(session).text(p.table).be16(p.company).be32(4).be32(0).be32(0).b);
        get32();
        ASSERT_EQ(get32(), 0) << "create " << p.table;
        std::string image;
        for (const std::string &r : rows) image += Q().be32(++sequence).be32(1).be32(0).b + r;
        std::string name = p.table;
        name.resize(8, '\0');
        put(Q().u8(11).be32(session).be16(1).raw(name).be16(p.company).be32(static_cast<int64_t>(image.size()))
                .be32(static_cast<int64_t>(rows.size())).raw(image).b);
        ASSERT_EQ(get32(), 0) << "insert into " << p.table;
    }
    // Every row of a query, fetched until its end.
    Reply run(const Q &query, const std::vector<OutCol> &layout)
    {
        Reply r;
        Q next = query;
        for (int round = 0; round < 10000; ++round) {
            put(qs_test::request(r.id < 0 ? 0 : r.id, session, next));
            r.id = get32();
            std::string tag = get(1);
            if (tag.empty())
                return r;
            r.item = static_cast<unsigned char>(tag[0]);
            if (r.item == 229) {
                r.error = get32();
                r.message = text();
                break;
            }
            if (r.item != 221 && r.item != 222)
                break;
            std::string used = get(4);
            std::string block = used;
            if (be32(used, 0)) {
                block += get(4);
                block += get(static_cast<size_t>(be32(used, 0)));
            }
            read_rows(block, 0, layout, r.rows);
            if (r.item == 222)
                break;
            next = Q().fetch().end_msg();
        }
        put(qs_test::request(r.id, session, Q().close({r.id}).end_msg()));
        get32();
        return r;
    }
};

TEST_F(MemLevel1, RandomQueriesOverThePipesGiveTheRowsSqliteGives)
{
    Gen g(seed + 7);
    int failures = 0;
    const Family families[] = {SINGLE, JOIN, GROUPING, SUBQUERY};
    for (int n = 0; n < 400 && failures < 5; ++n) {
        OracleQuery q = random_query(families[n % 4], g);
        Reply r = run(q.q, q.layout);
        if (r.item != 222) {
            ADD_FAILURE() << "seed " << seed << " query " << n << ": " << q.sql << ": reply " << r.item << " error "
                          << r.error << " " << r.message;
            ++failures;
            continue;
        }
        int before = ::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
        expect_same(r.rows, lite.rows(q.sql), q.sql, seed, n, q.ordered);
        if (::testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count() != before)
            ++failures;
    }
}

}  // namespace
