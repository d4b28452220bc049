// run.prog with a program of the form "host!path": the VM attaches the
// shell-command server of that host through the login daemon on loopback,
// which starts it as the user the VM's remote-host file names, and the
// program runs there as that user.
//
// Runs as root in private mount and network namespaces, with its test user
// in an overlay on /etc; skipped where the machine refuses that.
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "lib/al_1/base.h"
#include "tests/programs/vic_fixture.h"
#include "tests/support/run_program.h"

namespace {

// Used both to start the daemon and in the remote-host entry, which must agree. In the private
// network namespace it cannot clash with a port in use on the machine.
constexpr int kPort = 7161;

// True only for exit status 0.
bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

class RemoteShell : public ::testing::Test {
protected:
    // Set once for the whole suite. A reason stored here makes SetUp skip every test; world stays
    // empty until the temporary folder exists.
    static inline std::string world;
    static inline std::string skip_reason;

    static void SetUpTestSuite()
    {
        vic_test::private_ipc();
        if (geteuid() != 0) {
            skip_reason = "needs root for private namespaces and a test user";
            return;
        }
        // A new mount namespace may inherit shared propagation. Making everything private first
        // keeps the overlay mounted below from reaching the machine's own /etc.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skip_reason = std::string("the machine refuses private namespaces: ") + std::strerror(errno);
            return;
        }
        char tmpl[] = "/tmp/vse-remote-XXXXXX";
        if (!mkdtemp(tmpl)) {
            skip_reason = "no temporary folder";
            return;
        }
        world = tmpl;
        // mkdtemp creates the folder with mode 0700, but the test user must be able to reach a
        // home below it.
        chmod(world.c_str(), 0755);
        for (const char *d : {"/upper", "/work", "/home"}) mkdir((world + d).c_str(), 0755);
        // What useradd and chpasswd write lands in upper, and the real /etc is only read.
        // overlayfs needs the work folder on the same file system as upper.
        std::string options = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
        if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0) {
            skip_reason = std::string("overlay on /etc refused: ") + std::strerror(errno);
            return;
        }
        if (!sh("ip link set lo up")) {
            skip_reason = "cannot bring up the loopback";
            return;
        }
        if (!sh("useradd -m -d " + world + "/home/tshell -s /bin/sh tshell >/dev/null 2>&1") ||
            !sh("printf 'tshell:Shell-pw1\\n' | chpasswd"))
            skip_reason = "cannot create the test user";
    }

    static void TearDownTestSuite()
    {
        if (world.empty()) return;
        // The overlay has its upper folder below world, so it is detached before that tree is
        // removed. MNT_DETACH works even while files in /etc are still open.
        umount2("/etc", MNT_DETACH);
        sh("rm -rf " + world);
        world.clear();
    }

    void SetUp() override
    {
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    }

    // vlogind with the installation of root; its exit status.
    static int vlogind(const std::string &vse, const std::vector<std::string> &args)
    {
        // VSE selects the installation for the daemon. exec leaves no shell in between, and the
        // output is appended to a file in the log folder, which the password search at the end
        // also covers.
        std::vector<std::string> a = {"-c", "VSE=\"$1\" && export VSE && shift && exec \"$@\" >>\"$VSE/log/vlogind.out\" 2>&1",
                                      "sh", vse, vse_test::bin_dir() + "/vlogind"};
        a.insert(a.end(), args.begin(), args.end());
        return vse_test::run_program("/bin/sh", a, "", {}, 30).status;
    }
};

TEST_F(RemoteShell, RunProgStartsTheProgramThroughAnotherHostsServer)
{
    vic_test::VicRoot v;
    ASSERT_TRUE(v.includes_ok);
    const std::string root = v.root.root(), release = get_release();
    // The server runs as the test user, who must be able to enter and read an installation made by
    // root.
    for (const char *dir : {"", "/lib", "/lib/defaults", "/lib/user", "/bin"}) chmod((root + dir).c_str(), 0755);
    // World-writable with the sticky bit: the test user may create files here but not remove those
    // of others.
    chmod(v.root.path("log").c_str(), 01777);
    chmod(v.root.path("tmp").c_str(), 01777);
    for (const std::string &prog : {"procboot" + release, std::string("cmdserver")})
        ASSERT_TRUE(sh("install -m 0755 -o root " + vse_test::bin_dir() + "/" + prog + " " + v.root.path("bin/")));
    v.root.write("lib/ipc_info", "cmdserver s " + v.root.path("bin/cmdserver") + "\n");
    v.root.write("lib/defaults/vlogind", "recvtimeout: 2\n");
    chmod(v.root.path("lib/ipc_info").c_str(), 0644);
    chmod(v.root.path("lib/defaults/vlogind").c_str(), 0644);
    auto scrambled = vse_test::run_program("encrypt", {"Shell-pw1"});
    ASSERT_EQ(scrambled.status, 0);
    std::string pw = scrambled.out;
    while (!pw.empty() && pw.back() == '\n') pw.pop_back();
    // Keeps the last line of the output. With a single line rfind gives npos, and npos + 1 is 0,
    // so the whole text is kept.
    pw = pw.substr(pw.rfind('\n') + 1);
    v.root.write("lib/user/r/rroot", "127.0.0.1 VORN:" + std::to_string(kPort) + "!" + root + " tshell " + pw +
                                         " yes yes\n");
    // Status 0 comes back while the daemon goes on in the background; it is stopped at the end
    // through its pid file.
    ASSERT_EQ(vlogind(root, {"-p", std::to_string(kPort)}), 0);

    v.source("remote.4gl", R"(
long r
string out(200)
function main()
{
  out = argv$(1)
  r = run.prog("127.0.0.1!/usr/bin/id", "-u", 1, "", out)
  vsh.mesg$(sprintf$("remote run %d", r))
}
)");
    auto c = v.vic({"-o", "remote", "remote.4gl"});
    ASSERT_EQ(c.status, 0) << c.err;
    // Placed in the test user's home, where a program running as that user can write.
    const std::string out = world + "/home/tshell/id.out";
    const std::string log = v.root.path("tmp/remote.log");
    auto r = vse_test::run_program("/bin/sh",
                                   {"-c", "cd \"$1\" && shift && exec \"$@\"", "sh", v.root.path("src"),
                                    vse_test::bin_dir() + "/vshell", "-server", "-install", "-logfile", log,
                                    "-keeplog", "remote", out},
                                   "", {}, 60);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(v.root.read("tmp/remote.log").find("remote run 0"), std::string::npos) << v.root.read("tmp/remote.log");
    const passwd *user = getpwnam("tshell");
    ASSERT_NE(user, nullptr);
    std::ifstream in(out);
    std::string uid;
    std::getline(in, uid);
    // The VM runs as root, whose uid is 0, so this match shows that the program ran as the other
    // user.
    EXPECT_EQ(uid, std::to_string(user->pw_uid));

    // Read before the daemon is told to stop. daemon stays 0 if there is no file, and the checks
    // for > 0 keep kill from addressing this process group.
    std::ifstream pid_file(v.root.path("tmp/.vlogind" + release + ".pid"));
    int daemon = 0;
    pid_file >> daemon;
    vlogind(root, {"-k"});
    // Signal 0 sends nothing and merely asks whether the process exists; 100 rounds of 50
    // milliseconds allow 5 seconds.
    for (int i = 0; i < 100 && daemon > 0 && kill(daemon, 0) == 0; i++) usleep(50000);
    if (daemon > 0 && kill(daemon, 0) == 0) {
        ADD_FAILURE() << "vlogind -k did not stop the daemon";
        kill(daemon, SIGKILL);
    }
    // Searched after the daemon has ended, so its last log lines are included. -F takes the
    // password as plain text, not as a pattern.
    EXPECT_FALSE(sh("grep -rqF -- 'Shell-pw1' " + v.root.path("log") + " " + v.root.path("tmp")))
        << "the password appears below the installation";
}

}  // namespace
