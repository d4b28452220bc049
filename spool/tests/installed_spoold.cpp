// The print daemon on a root made by the installation step, with a private
// CUPS scheduler: a 4GL program makes the queue tables over the installed
// dbdrv_ifx with a printer whose row says down while its CUPS queue is up,
// and a request; the installed spoold converts the file with the installed
// filter and hands it to the installed interface script bin/lp<release>.
// The status check before the job goes out finds the queue up in the same
// cycle: the job is printed once, followed to its end (request 10, printer
// free again), and the daemon stops on SIGTERM.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include "spool/tests/lp_cups_fixture.h"
#include "tests/support/installed_root.h"
#include "tests/support/sanitizer.h"

namespace {

using vse_test::InstalledRoot;

const char *const setup_program = R"(
table txqaad300
table txqaad301
table txqaad320
long r
function main()
{
  r = db.create.table(txqaad301)
  r = r + db.create.table(txqaad300)
  r = r + db.create.table(txqaad320)
  vsh.mesg$(sprintf$("create %d", r))
  xqaad300.devc = "Q1"
  xqaad300.devd = "notrans"
  xqaad300.devt = xqdevt.printer
  xqaad300.pcom = "Q1"
  xqaad300.stat = xqprst.down
  xqaad300.tpap = "A4"
  r = db.insert(txqaad300)
  xqaad320.user = "root"
  xqaad320.uusr = "root"
  xqaad320.seqn = 1
  xqaad320.cdev = "Q1"
  xqaad320.tmpf = getenv$("PRINT_FILE")
  xqaad320.ncop = 1
  xqaad320.stat = xqspst.waiting
  xqaad320.date = date.to.num(2020, 1, 1)
  xqaad320.time = 0
  xqaad320.tpap = "A4"
  r = r + db.insert(txqaad320)
  vsh.mesg$(sprintf$("rows %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit %d", r))
  exit()
}
)";

bool wait_for(const std::function<bool()> &pred, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return pred();
}

TEST(InstalledSpoold, AJobHandedToAQueueThatCameUpIsPrintedOnceAndFollowedToItsEnd)
{
    VSE_SKIP_UNDER_SANITIZER("a real daemon with its 30-second start-up sleep");
    if (std::string why = lp_cups_test::cups_missing(); !why.empty()) GTEST_SKIP() << why;
    lp_cups_test::CupsScheduler cups;
    ASSERT_EQ(cups.start(), "");
    std::string out = cups.add_queue("Q1");

    InstalledRoot root;
    ASSERT_TRUE(root.ok()) << root.error();
    root.informix_site("stock");
    root.write("lib/user/u/u" + root.user(), root.read("lib/user/u/u" + root.user()) + "compnr: 100\n");
    root.write("lib/defaults/spoold", "sleeptime: 1\nmaxtries: 0\n");
    const std::string text = "printed once\n";
    std::string file = root.write("tmp/job.txt", text);
    root.write("src/spsetup.4gl", setup_program);
    auto c = root.run("vic", {"-o", "spsetup", "spsetup.4gl"}, "", {}, 120, "src");
    ASSERT_EQ(c.status, 0) << c.out << c.err;
    auto s = root.run("vshell", {"-server", "-install", "-logfile", root.path("tmp/setup.log"), "-keeplog", "spsetup"},
                      "", {{"PRINT_FILE", file}}, 60, "src");
    ASSERT_EQ(s.status, 0) << s.err << root.read("tmp/setup.log");
    ASSERT_NE(root.read("tmp/setup.log").find("commit 0"), std::string::npos) << root.read("tmp/setup.log");

    std::string err = root.path("tmp/spoold.err");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!std::freopen(err.c_str(), "w", stderr)) _exit(126);
        setenv("VSE", root.root().c_str(), 1);
        setenv("CUPS_SERVER", cups.socket_path.c_str(), 1);
        std::string prog = root.path("bin/spoold");
        execl(prog.c_str(), prog.c_str(), "-f", "-d", "2", (char *)nullptr);
        _exit(127);
    }
    auto sql = [&](const std::string &q) { return root.sql("db/informix/stock.db", q).out; };
    auto request = [&] { return sql("select t_stat from txqaad320100 where t_seqn = 1;"); };
    bool done = wait_for([&] { return request() == "10\n"; }, 120);
    EXPECT_TRUE(done) << request() << sql("select t_stat, t_lpid from txqaad300100;") << lp_cups_test::read_file(err)
                      << root.read("log/log.spoold");
    EXPECT_TRUE(wait_for([&] { return sql("select t_stat from txqaad300100;") == "1\n"; }, 30))
        << sql("select t_stat, t_lpid from txqaad300100;");
    // filter's print stream of the file (its lines end in carriage return
    // and line feed), once.
    const std::string printed = "printed once\r\n";
    EXPECT_EQ(lp_cups_test::CupsScheduler::wait_for_file(out, printed.size()), printed);
    // A few more cycles: nothing is handed over again.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    EXPECT_EQ(lp_cups_test::read_file(out), printed);
    std::string log = lp_cups_test::read_file(err);
    size_t first = log.find("Print job root[root]:1 on Q1");
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find("Print job root[root]:1 on Q1", first + 1), std::string::npos) << log;

    kill(pid, SIGTERM);
    int status = -1;
    bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30);
    if (!ended) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
    }
    EXPECT_TRUE(ended);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(root.exists("tmp/pd_lock"));
}

}  // namespace
