// Damaged driver requests into the real test driver, run by hand over its
// named pipes as an operator starts it (DB_MANUAL): a session, the random
// oracle's tables made and filled, then one SQL request of the oracle's
// query families, damaged a byte or a few at a time by a fixed seed, and
// the end of the input. Whatever the damage, the driver answers, refuses or
// ends: it never dies of a signal, never hangs and never makes a sanitizer
// report.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "lib/qp/tests/qs_oracle.h"
#include "tests/fuzz/fuzz_run.h"
#include "tests/support/vse_root.h"

using namespace qs_oracle;

namespace {

// Cases whose damage makes the query server write past a row when a
// COUNT(*) output column declares size 0 (a fault of the query server being
// mended apart from this stage): left out until that mend is in.
const std::set<int> kCountStarSizeZero = {};

class FuzzDriver : public ::testing::Test {
protected:
    vse_test::VseRoot root;
    int32_t session = 0;
    std::string setup;   // everything before the damaged request

    struct Run {
        int status = -1;   // exit status, 128 + signal, -1 when it had to be killed
        std::string err;
    };

    // The driver on fresh pipes; `input` written while its answers are
    // read, then its input ends. With `replies`, what it answered.
    Run run(const std::string &input, std::string *replies = nullptr)
    {
        std::string down = root.path("tmp/dbs.to.client"), up = root.path("tmp/client.to.dbs");
        std::string err_path = root.path("tmp/driver.err");
        unlink(down.c_str());
        unlink(up.c_str());
        unlink(err_path.c_str());
        Run r;
        if (mkfifo(down.c_str(), 0600) != 0 || mkfifo(up.c_str(), 0600) != 0) return r;
        pid_t pid = fork();
        if (pid == 0) {
            setenv("VSE", root.root().c_str(), 1);
            setenv("DB_MANUAL", "1", 1);
            int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            dup2(err, 2);
            std::string driver = vse_test::bin_dir() + "/dbdrv_mem";
            execl(driver.c_str(), "dbdrv_mem", static_cast<char *>(nullptr));
            _exit(127);
        }
        int from = open(down.c_str(), O_RDONLY | O_CLOEXEC);
        int to = open(up.c_str(), O_WRONLY | O_CLOEXEC);
        fcntl(to, F_SETFL, fcntl(to, F_GETFL) | O_NONBLOCK);
        size_t sent = 0;
        auto start = std::chrono::steady_clock::now();
        bool ended = false;
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(60)) {
            if (sent == input.size() && to >= 0) {
                close(to);
                to = -1;
            }
            pollfd p[2] = {{from, POLLIN, 0}, {to, short(to >= 0 ? POLLOUT : 0), 0}};
            if (poll(p, to >= 0 ? 2 : 1, 200) < 0 && errno != EINTR) break;
            if (p[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char b[8192];
                ssize_t n = read(from, b, sizeof b);
                if (n <= 0) {
                    ended = true;
                    break;
                }
                if (replies) replies->append(b, size_t(n));
            }
            if (to >= 0 && (p[1].revents & POLLOUT)) {
                ssize_t n = write(to, input.data() + sent, input.size() - sent);
                if (n > 0) sent += size_t(n);
            }
            if (to >= 0 && (p[1].revents & (POLLERR | POLLHUP))) {
                close(to);   // the driver has gone: what is left cannot go
                to = -1;
            }
        }
        if (to >= 0) close(to);
        close(from);
        int status = 0;
        for (int i = 0; i < 300 && ended; ++i) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                break;
            }
            usleep(100000);
        }
        if (r.status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
        r.err = root.read("tmp/driver.err");
        return r;
    }

    void SetUp() override
    {
        // The session the driver gives its first logon, and the tables.
        std::string attach = Q().u8(0).be16(2).text("user").text("test-env").text("line").b +
                             Q().u8(13).text("test-env").be32(1).text("zz").be32(0).b + Q().u8(2).text("s1").b;
        std::string replies;
        Run first = run(attach, &replies);
        ASSERT_EQ(first.status, 0) << first.err;
        ASSERT_EQ(replies.size(), 17u + 4u + 8u);
        session = be32(replies, 21);
        ASSERT_GT(session, 0);
        setup = attach;
        Sqlite lite;
        int32_t sequence = 0;
        fill_tables(76, lite, [&](const DdPayload &p, const std::vector<std::string> &rows) {
            setup += p.request(session);
            setup += Q().u8(4).be32(session).text(p.table).be16(p.company).be32(4).be32(0).be32(0).b;
            std::string image;
            for (const std::string &row : rows) image += Q().be32(++sequence).be32(1).be32(0).b + row;
            std::string name = p.table;
            name.resize(8, '\0');
            setup += Q().u8(11).be32(session).be16(1).raw(name).be16(p.company).be32(int64_t(image.size()))
                         .be32(int64_t(rows.size())).raw(image).b;
        });
        setup += Q().u8(5).be32(session).be32(1).be32(0).be32(0).be32(0).b;
    }
};

TEST_F(FuzzDriver, DamagedRequestsAreAnsweredOrEndTheDriverInOrder)
{
    const Family families[] = {SINGLE, JOIN, GROUPING, SUBQUERY, GROUPED_EXISTS};
    // The undamaged requests are answered and the driver ends in order.
    Gen clean_gen(76);
    for (Family f : families) {
        OracleQuery q = random_query(f, clean_gen);
        Run r = run(setup + qs_test::request(0, session, q.q));
        EXPECT_EQ(r.status, 0) << q.sql << "\n" << r.err;
    }
    const int total = fuzz::cases(300);
    for (int i = 0; i < total; ++i) {
        if (kCountStarSizeZero.count(i)) continue;
        uint32_t seed = 7800 + uint32_t(i);
        Gen g(seed);
        OracleQuery q = random_query(families[size_t(i) % 5], g);
        std::string request = qs_test::request(0, session, q.q);
        std::string what;
        std::string damaged = fuzz::mutate(request, 1, request.size(), seed, &what);
        Run r = run(setup + damaged);
        std::string where = "case " + std::to_string(i) + " seed " + std::to_string(seed) + " (" + what + ") " + q.sql;
        EXPECT_NE(r.status, -1) << where << ": the driver did not end";
        EXPECT_LT(r.status, 128) << where << "\n" << r.err;
        EXPECT_FALSE(fuzz::sanitizer_report(r.err)) << where << "\n" << r.err;
        if (HasFailure()) break;
    }
}

}  // namespace
