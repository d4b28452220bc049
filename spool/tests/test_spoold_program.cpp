// spoold as it is run: its options and usage, the root check, the lock
// file that keeps a second daemon out, and a start whose tables cannot be
// opened (it gives up with maxtries 0, exit 1, the lock file removed).
#include "spool/tests/spoold_fixture.h"

#include <fcntl.h>

#include "tests/support/run_program.h"

namespace {

using namespace spool_test;
using vse_test::run_program;

struct Program : Spoold {
    void SetUp() override
    {
        Spoold::SetUp();
        root.write("lib/user/u/uroot", "timezone: UTC\nunixuser: root\npacc: std\n");
        root.write("lib/defaults/spoold", "maxtries: 0\n");
    }
    std::string log() const { return root.read("log/log.spoold"); }
};

TEST_F(Program, BadOptionsPrintTheUsageAndExitOne)
{
    const std::vector<std::vector<std::string>> bad = {{"-x"}, {"-d"}, {"extra"}, {"-f", "-q"}};
    for (const auto &args : bad) {
        auto r = run_program("spoold", args);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err.rfind("spoold\nUsage: spoold [-vVkrf][-d n]\n\n\t-vV : Version information.\n"
                              "\t-kK : Stop running spoold.\n",
                              0),
                  0u)
            << r.err;
    }
    auto v = run_program("spoold", {"-v"});
    EXPECT_EQ(v.status, 0);
    EXPECT_FALSE(v.err.empty());
}

TEST_F(Program, OnlyRootMayStartIt)
{
    std::string err = root.path("tmp/err");
    pid_t pid = fork();
    if (pid == 0) {
        int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
        dup2(fd, 2);
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(99);
        std::string prog = vse_test::bin_dir() + "/spoold";
        execl(prog.c_str(), prog.c_str(), "-f", (char *)nullptr);
        _exit(98);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(read_file(err).find("You must be root to start this program"), std::string::npos) << read_file(err);
    EXPECT_FALSE(root.exists("tmp/pd_lock"));
}

TEST_F(Program, LockFileKeepsASecondDaemonOut)
{
    root.write("tmp/pd_lock", "12345");
    auto r = run_program("spoold", {"-f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(log().find("spoold: there is a spoold running or '" + root.path("tmp/pd_lock") + "' was not removed"),
              std::string::npos)
        << log();
    EXPECT_EQ(root.read("tmp/pd_lock"), "12345");

    // A link in its place is not followed.
    root.write("tmp/victim", "keep");
    unlink(root.path("tmp/pd_lock").c_str());
    ASSERT_EQ(symlink(root.path("tmp/victim").c_str(), root.path("tmp/pd_lock").c_str()), 0);
    r = run_program("spoold", {"-f"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(root.read("tmp/victim"), "keep");
}

TEST_F(Program, UnreachableTablesEndTheStartWithTheLockRemoved)
{
    // -r removes a stale lock; the tables do not exist at the driver.
    root.write("tmp/pd_lock", "12345");
    auto r = run_program("spoold", {"-f", "-r", "-t"}, "", {}, 60);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(log().find("Printer daemon vdb_open failed xqaad301. vdb_errno: "), std::string::npos) << log();
    EXPECT_EQ(log().find("Retrying for"), std::string::npos) << log();
    EXPECT_FALSE(root.exists("tmp/pd_lock"));
    // In stop mode the lock file is the running daemon's: never touched.
    root.write("tmp/pd_lock", "12345");
    r = run_program("spoold", {"-k"}, "", {}, 60);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(root.read("tmp/pd_lock"), "12345");
}

}  // namespace
