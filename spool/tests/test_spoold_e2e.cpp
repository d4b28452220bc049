// The print daemon end to end as a site runs it, as root in the test's
// private IPC namespace: a 4GL program creates the queue tables through
// dbdrv_ifx and writes a printer and a request; spoold converts the file
// with filter, hands it to the fake print interface script, follows the
// job until the spooler is done, and stops on `spoold -k`.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/dbapp/dbapp_fixture.h"
#include "tests/support/db_root.h"
#include "tests/support/run_program.h"
#include "tests/support/sanitizer.h"

namespace {

namespace fs = std::filesystem;

std::string slurp(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The queue tables' dictionary as the installation step puts it below obj.
void install_dictionary(vse_test::DbRoot &db)
{
    const std::string dict = SPOOL_SOURCE_DIR "/dict/";
    db.domains("xq", slurp(dict + "dxq.pd"));
    for (const char *t : {"xqaad300", "xqaad301", "xqaad320"}) db.table_dump(t, slurp(dict + "d" + t));
}

const char *setup_program = R"(
table txqaad300
table txqaad301
table txqaad320
long r
function main()
{
  r = db.create.table(txqaad301)
  vsh.mesg$(sprintf$("create 301 %d", r))
  r = db.create.table(txqaad300)
  vsh.mesg$(sprintf$("create 300 %d", r))
  r = db.create.table(txqaad320)
  vsh.mesg$(sprintf$("create 320 %d", r))
  xqaad300.devc = "Q1"
  xqaad300.devd = "notrans"
  xqaad300.devt = xqdevt.printer
  xqaad300.pcom = "Q1"
  xqaad300.stat = xqprst.free
  xqaad300.tpap = "A4"
  r = db.insert(txqaad300)
  vsh.mesg$(sprintf$("printer %d", r))
  xqaad320.user = "root"
  xqaad320.uusr = "root"
  xqaad320.seqn = 1
  xqaad320.cdev = "Q1"
  xqaad320.tmpf = getenv$("PRINT_FILE")
  xqaad320.ncop = 2
  xqaad320.stat = xqspst.waiting
  xqaad320.date = date.to.num(2020, 1, 1)
  xqaad320.time = 0
  xqaad320.tpap = "A4"
  r = db.insert(txqaad320)
  vsh.mesg$(sprintf$("request %d", r))
  r = commit.transaction()
  vsh.mesg$(sprintf$("commit %d", r))
  exit()
}
)";

// Polls until pred holds or the seconds are over.
bool wait_for(const std::function<bool()> &pred, int seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        if (pred()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return pred();
}

TEST(SpooldEndToEnd, RequestOfA4glProgramIsPrintedFollowedAndTheDaemonStops)
{
    VSE_SKIP_UNDER_SANITIZER("a real daemon with its 30-second start-up sleep and a 4GL program");
    vse_test::DbRoot db;
    ASSERT_TRUE(db.ok()) << db.setup_error();
    vse_test::VseRoot &root = db.root();
    install_dictionary(db);
    root.write("lib/defaults/spoold", "sleeptime: 1\nmaxtries: 0\n");
    std::string lp = root.write("bin/lp" VSE_RELEASE, slurp(SPOOL_SOURCE_DIR "/tests/fake_lp.sh"));
    chmod(lp.c_str(), 0755);
    fs::create_symlink(vse_test::bin_dir() + "/filter", root.path("bin/filter" VSE_RELEASE));
    root.write("tmp/lp_scenario", "-p 4711\n-s 1\n-q 2\n");
    std::string file = root.write("tmp/job.txt", "hello\nworld\n");

    ASSERT_TRUE(dbapp::compiled(db, "spsetup", setup_program));
    auto r = dbapp::run(db, "spsetup", {{"PRINT_FILE", file}});
    ASSERT_EQ(r.messages, "create 301 0\ncreate 300 0\ncreate 320 0\nprinter 0\nrequest 0\ncommit 0\n")
        << r.log << db.driver_log();

    std::string err = root.path("tmp/spoold.err");
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(fd, 2);
        std::string prog = vse_test::bin_dir() + "/spoold";
        execl(prog.c_str(), prog.c_str(), "-f", "-d", "2", (char *)nullptr);
        _exit(127);
    }
    auto row = [&] { return db.sql("select t_stat, t_lpid from txqaad320100 where t_seqn = 1;").out; };
    bool queued = wait_for([&] { return row().rfind("2|4711", 0) == 0; }, 90);
    std::string calls = root.read("tmp/lp_calls");
    EXPECT_TRUE(queued) << row() << slurp(err) << root.read("log/log.spoold");
    EXPECT_NE(calls.find(" [x86_64] [-p] [-d] [Q1] [-n] [2] [-f] [" + root.path("tmp/prtmp")), std::string::npos)
        << calls;
    EXPECT_NE(calls.find("] [-u] [root]\n"), std::string::npos) << calls;
    EXPECT_NE(db.sql("select t_stat, t_lpid from txqaad300100;").out.find("2|4711"), std::string::npos);
    EXPECT_NE(slurp(err).find("Print job root[root]:1 on Q1, locale '' [QUEUED]"), std::string::npos) << slurp(err);

    // The spooler is done: no storage time, so the file goes.
    root.write("tmp/lp_scenario", "-s 1\n-q 1\n");
    EXPECT_TRUE(wait_for([&] { return row().rfind("10|", 0) == 0; }, 30)) << row();
    EXPECT_FALSE(root.exists("tmp/job.txt"));

    // A stop with -k leaves its terminate request in the queue (once).
    for (int i = 0; i < 2; ++i) {
        auto k = vse_test::run_program("spoold", {"-k"}, "", {}, 60);
        EXPECT_EQ(k.status, 0) << k.err;
    }
    EXPECT_EQ(db.sql("select t_user, t_stat, t_time, trim(t_tmpf) from txqaad320100 where t_seqn = 0;").out,
              "root        |1|1|TERMINATE\n");
    // The daemon, which has read and committed the queue before, sees the
    // request committed after and stops by itself.
    int status = -1;
    bool ended = wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 60);
    if (!ended) {
        kill(pid, SIGTERM);
        if (!wait_for([&] { return waitpid(pid, &status, WNOHANG) == pid; }, 30)) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
        }
    }
    EXPECT_TRUE(ended) << "spoold -k did not stop the daemon: " << slurp(err) << root.read("log/log.spoold");
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_FALSE(root.exists("tmp/pd_lock"));
}

}  // namespace
