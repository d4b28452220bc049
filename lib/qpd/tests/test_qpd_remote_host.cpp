// Table definitions kept on another host that can be reached: the local
// file sends a table to a host, the client reads that host's definition
// file through the login daemon and its remote file server on loopback, and
// the definition found there serves the table.
//
// Runs as root in private mount and network namespaces with its test user
// in an overlay on /etc; skipped where the machine refuses that.
#include "lib/qpd/qpd.h"

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/user.h"
#include "lib/al_1/rstream.h"
#include "tests/support/run_program.h"
#include "tests/support/vse_root.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sched.h>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kPort = 7171;

bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

std::string slurp(const std::string &path)
{
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::string logged;
void capture(const char *text) { logged += std::string(text) + "\n"; }

class RemoteHostTabledef : public ::testing::Test {
protected:
    static inline std::string world;
    static inline std::string skip_reason;

    static void SetUpTestSuite()
    {
        if (geteuid() != 0) {
            skip_reason = "needs root for private namespaces and a test user";
            return;
        }
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skip_reason = std::string("the machine refuses private namespaces: ") + std::strerror(errno);
            return;
        }
        char tmpl[] = "/tmp/vse-tabledef-XXXXXX";
        if (!mkdtemp(tmpl)) {
            skip_reason = "no temporary folder";
            return;
        }
        world = tmpl;
        chmod(world.c_str(), 0755);
        for (const char *d : {"/upper", "/work", "/home"}) mkdir((world + d).c_str(), 0755);
        std::string options = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
        if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
            skip_reason = std::string("overlay on /etc refused: ") + std::strerror(errno);
            return;
        }
        if (!sh("ip link set lo up")) {
            skip_reason = "cannot bring up the loopback";
            return;
        }
        if (!sh("useradd -m -d " + world + "/home/tdef -s /bin/sh tdef >/dev/null 2>&1") ||
            !sh("printf 'tdef:Def-pw1\\n' | chpasswd"))
            skip_reason = "cannot create the test user";
    }

    static void TearDownTestSuite()
    {
        if (world.empty()) return;
        umount2("/etc", MNT_DETACH);
        sh("rm -rf " + world);
        world.clear();
    }

    vse_test::VseRoot remote;   // the serving host's installation
    bool started = false;

    void SetUp() override
    {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    }

    // Stops the daemon also when an assertion ended the test early.
    void TearDown() override { stop_daemon(); }

    void stop_daemon()
    {
        if (!started) return;
        started = false;
        log_set_log_hook(nullptr);
        close_stream_servers();
        int daemon = std::atoi(slurp(remote.path("tmp/.vlogind" + std::string(get_release()) + ".pid")).c_str());
        vlogind(remote.root(), {"-k"});
        for (int i = 0; i < 100 && daemon > 0 && kill(daemon, 0) == 0; i++) usleep(50000);
        if (daemon > 0 && kill(daemon, 0) == 0) {
            ADD_FAILURE() << "vlogind -k did not stop the daemon";
            kill(daemon, SIGKILL);
        }
    }

    // vlogind of the serving installation; its exit status.
    static int vlogind(const std::string &vse, const std::vector<std::string> &args)
    {
        std::vector<std::string> a = {"-c", "VSE=\"$1\" && export VSE && shift && exec \"$@\" >>\"$VSE/log/vlogind.out\" 2>&1",
                                      "sh", vse, vse_test::bin_dir() + "/vlogind"};
        a.insert(a.end(), args.begin(), args.end());
        return vse_test::run_program("/bin/sh", a, "", {}, 30).status;
    }
};

TEST_F(RemoteHostTabledef, TheOtherHostsDefinitionServesTheTable)
{
    // The serving host's installation: its programs, its servers and its
    // own definition file.
    const std::string release = get_release();
    for (const char *dir : {"", "/lib", "/lib/defaults", "/lib/user", "/bin"})
        chmod((remote.root() + dir).c_str(), 0755);
    chmod(remote.path("log").c_str(), 01777);
    chmod(remote.path("tmp").c_str(), 01777);
    for (const std::string &prog : {"procboot" + release, std::string("rmf")})
        ASSERT_TRUE(sh("install -m 0755 -o root " + vse_test::bin_dir() + "/" + prog + " " + remote.path("bin/")));
    remote.write("lib/ipc_info", "rmf" + release + " s " + remote.path("bin/rmf") + "\n");
    remote.write("lib/defaults/vlogind", "recvtimeout: 2\n");
    remote.write("lib/tabledef" + release, "tdrem000::oracle(there)\ntdrem001::informix(other)\n");
    for (const char *f : {"lib/ipc_info", "lib/defaults/vlogind"}) chmod(remote.path(f).c_str(), 0644);
    chmod(remote.path("lib/tabledef" + release).c_str(), 0644);
    ASSERT_EQ(vlogind(remote.root(), {"-p", std::to_string(kPort)}), 0) << slurp(remote.path("log/vlogind.out"));
    started = true;

    // This host: its tables lead to 127.0.0.2, which the remote-host file
    // reaches through the daemon as the test user.
    vse_test::VseRoot local;
    set_vse(local.root().c_str());
    std::strcpy(user_info.pacc, "std");
    std::strcpy(user_info.user_name, "root");
    log_set_progname("test_qpd_remote_host", 1);
    local.write("lib/tabledef" + release, "tdrem000::127.0.0.2|mysql(here)\ntdrem001::127.0.0.2\n");
    auto scrambled = vse_test::run_program("encrypt", {"Def-pw1"});
    ASSERT_EQ(scrambled.status, 0);
    std::string pw = scrambled.out;
    while (!pw.empty() && pw.back() == '\n') pw.pop_back();
    pw = pw.substr(pw.rfind('\n') + 1);
    local.write("lib/user/r/rroot", "127.0.0.2 VORN:" + std::to_string(kPort) + "!" + remote.root() + " tdef " + pw +
                                        " yes yes\n");

    log_set_log_hook(capture);
    DbServerList l{};
    ASSERT_EQ(client_get_tabledef("tdrem000", 1, &l), 0)
        << vdb_errno << "\n" << logged << slurp(remote.path("log/vlogind.out"));
    ASSERT_EQ(l.count, 1);
    ASSERT_NE(l.link[0], nullptr);
    EXPECT_STREQ(l.link[0]->spec->driver, "127.0.0.2!oracle");
    EXPECT_STREQ(l.link[0]->spec->specs, "there");
    // A table whose only server is that host is served by it as well.
    DbServerList only{};
    ASSERT_EQ(client_get_tabledef("tdrem001", 1, &only), 0);
    ASSERT_EQ(only.count, 1);
    EXPECT_STREQ(only.link[0]->spec->driver, "127.0.0.2!informix");
    EXPECT_STREQ(only.link[0]->spec->specs, "other");

    stop_daemon();
    EXPECT_FALSE(sh("grep -rqF -- 'Def-pw1' " + remote.path("log") + " " + remote.path("tmp") + " " +
                    local.path("log") + " " + local.path("tmp")))
        << "the password appears below an installation";
}

}  // namespace
