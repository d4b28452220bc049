// The FTP built-ins as a 4GL program uses them, run by the real vshell
// against vsftpd, which the test starts on 127.0.0.1 in private mount and
// network namespaces with a test user in an overlay on /etc: logins with a
// clear and a scrambled password, directories, transfers in ASCII and image
// type (byte-identical after the round trip), listings, renames, deletes,
// SITE and raw commands, the last reply, the per-process limit, and the
// refusals of bad connection numbers and empty local names.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "lib/security/scramble.h"
#include "mir/mir/tests/vm_run.h"

namespace {

// One constant feeds the server's configuration, the readiness probe and FTP_HOST, so the three
// cannot drift apart. The port lives in a private network namespace, where a listener on the host
// cannot clash with it.
constexpr int kFtpPort = 7222;
// Passed through printf inside single quotes in a shell command, so it must stay free of quotes,
// percent signs and backslashes. The log check at the end searches for this same text.
const char *const kPassword = "Ftp-pw1";

// True only for exit status 0: a failing command, a death by signal and a shell that could not be
// started all count as false. The text is parsed by the shell, so paths put into it must hold no
// blanks.
bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

// Replaces an existing file. Write errors are not reported; they show up later in whatever reads
// the file.
void spit(const std::string &path, const std::string &data)
{
    std::ofstream out(path, std::ios::binary);
    out << data;
}

// Each vsh.mesg$ yields one line of the expected text in the test, so the two change together.
// Several lines make two calls inside one sprintf$ and count on left-to-right evaluation: in the
// del line the first call removes the file and the second meets its absence. Transfer types are
// character codes, 65 for A (ASCII) and 73 for I (image). Connection c stays open throughout,
// since the cleanup at the end needs it, and so it counts towards the limit.
const char *const kProgram = R"4gl(long c, c2, r, i, n, conns(6)
string host(80), user(20), pw(40), spw(80), dir(200), text(512)

function main()
{
  host = getenv$("FTP_HOST")
  user = getenv$("FTP_USER")
  pw = getenv$("FTP_PASSWORD")
  spw = getenv$("FTP_SCRAMBLED")
  dir = getenv$("FTP_LOCAL")

  r = ftp.connect(host, c)
  vsh.mesg$(sprintf$("before init %d", r))
  vsh.mesg$(sprintf$("init %d %d", ftp.init(), ftp.init()))
  r = ftp.connect(host, c)
  vsh.mesg$(sprintf$("connect %d %d", r, c))
  r = ftp.last.response(c, text)
  vsh.mesg$(sprintf$("greeting %d %s", r, text(1; 3)))
  vsh.mesg$(sprintf$("wrong password %d", ftp.login(user, "wrong", c)))
  vsh.mesg$(sprintf$("login %d", ftp.login(user, pw, c)))

  vsh.mesg$(sprintf$("mkdir %d chdir %d", ftp.mkdir("work", c), ftp.chdir("work", c)))
  vsh.mesg$(sprintf$("put %d %d", ftp.put(dir & "/text.txt", "text.txt", 65, c), ftp.put(dir & "/bin.dat", "bin.dat", 73, c)))
  vsh.mesg$(sprintf$("get %d %d", ftp.get(dir & "/text.back", "text.txt", 65, c), ftp.get("${FTP_LOCAL}/bin.back", "bin.dat", 73, c)))
  vsh.mesg$(sprintf$("same %d %d", shell("cmp -s " & dir & "/text.txt " & dir & "/text.back", 0), shell("cmp -s " & dir & "/bin.dat " & dir & "/bin.back", 0)))
  vsh.mesg$(sprintf$("nlst %d %d", ftp.nlst(dir & "/names", ".", c), shell("grep -qx bin.dat " & dir & "/names", 0)))
  vsh.mesg$(sprintf$("dir %d %d", ftp.dir(dir & "/long", ".", c), shell("grep -q 'text.txt$' " & dir & "/long", 0)))
  vsh.mesg$(sprintf$("rename %d", ftp.rename("text.txt", "renamed.txt", c)))
  r = ftp.nlst(dir & "/names", ".", c)
  vsh.mesg$(sprintf$("renamed %d", shell("grep -qx renamed.txt " & dir & "/names", 0)))
  vsh.mesg$(sprintf$("del %d %d", ftp.del("renamed.txt", c), ftp.del("renamed.txt", c)))
  vsh.mesg$(sprintf$("site %d %d", ftp.site("CHMOD 600 bin.dat", c), ftp.site("NOSUCH", c)))
  vsh.mesg$(sprintf$("chmod %d", ftp.chmod(416, "bin.dat", c)))
  vsh.mesg$(sprintf$("command %d", ftp.command("NOOP", c)))
  r = ftp.last.response(c, text)
  vsh.mesg$(sprintf$("last %d %s", r, text(1; 3)))
  vsh.mesg$(sprintf$("refused %d %d", ftp.command("NOSUCH", c), ftp.get(dir & "/none", "none.dat", 73, c)))
  vsh.mesg$(sprintf$("close %d %d", ftp.close(c), ftp.command("NOOP", c)))

  vsh.mesg$(sprintf$("bad %d %d %d %d %d", ftp.get(dir & "/x", "bin.dat", 73, 7), ftp.mkdir("x", -1), ftp.quit(4), ftp.last.response(3, text), ftp.login(user, pw, 5)))
  vsh.mesg$(sprintf$("empty local %d %d %d", ftp.get("", "bin.dat", 73, c), ftp.put("", "bin.dat", 73, c), ftp.nlst("", ".", c)))
  vsh.mesg$(sprintf$("unknown name %d", ftp.get("${NO_SUCH_VARIABLE}/x", "bin.dat", 73, c)))

  r = ftp.connect(host, c2)
  vsh.mesg$(sprintf$("second %d %d", r, c2))
  vsh.mesg$(sprintf$("scrambled %d", ftp.login(user, spw, c2, 1)))
  vsh.mesg$(sprintf$("quit %d %d", ftp.quit(c2), ftp.quit(c2)))
  r = ftp.connect(host, c2)
  vsh.mesg$(sprintf$("again %d %d", r, c2))

  i = 1
  while i <= 3
    r = ftp.connect(host, n)
    conns(i) = n
    i = i + 1
  endwhile
  vsh.mesg$(sprintf$("fifth %d", n))
  vsh.mesg$(sprintf$("sixth %d", ftp.connect(host, n)))

  vsh.mesg$(sprintf$("cleanup %d %d %d", ftp.del("bin.dat", c), ftp.chdir("..", c), ftp.rmdir("work", c)))
  vsh.mesg$(sprintf$("quit %d", ftp.quit(c)))
}
)4gl";

// The environment is built once for the suite and kept in static members. A step that cannot be
// done leaves its reason in skip_reason, which SetUp turns into a skip, so a machine without root
// or vsftpd does not report a failure.
class FtpProgram : public ::testing::Test {
protected:
    // An empty skip_reason means the server is up. An empty world means that no directory was
    // made, and the teardown then unmounts and removes nothing.
    static inline std::string world, skip_reason, home;
    static inline bool entered;
    // Stays -1 until the fork. The teardown signals only a positive value, because kill with -1
    // would reach every process the test may signal.
    static inline pid_t daemon = -1;

    // The order matters: namespaces first, then the overlay on /etc, then the user, whose entries
    // must land in the overlay, and the server last, since it needs the user, the loopback and its
    // configuration file.
    static void SetUpTestSuite()
    {
        if (entered) return;
        // Set before the checks, so a setup that gives up early is not tried again.
        entered = true;
        if (access("/usr/sbin/vsftpd", X_OK) != 0) {
            skip_reason = "vsftpd is not installed";
            return;
        }
        if (geteuid() != 0) {
            skip_reason = "needs root for private namespaces and a test user";
            return;
        }
        // Marking the whole mount tree private keeps the later overlay from propagating back to
        // the host's /etc. Children inherit both namespaces, so the server and the vshell see the
        // same loopback and the same users.
        if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            skip_reason = std::string("the machine refuses private namespaces: ") + std::strerror(errno);
            return;
        }
        char name[] = "/tmp/vm-ftp-XXXXXX";
        world = mkdtemp(name) ? name : "";
        // mkdtemp makes the directory with mode 0700; without this the test user could not pass
        // through it to the home below.
        chmod(world.c_str(), 0755);
        // An overlay needs its upper and work directories on one file system, which a common
        // parent gives. The other two hold the user's home and vsftpd's empty chroot directory.
        for (const char *d : {"/upper", "/work", "/home", "/empty"}) mkdir((world + d).c_str(), 0755);
        std::string options = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
        if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0 || !sh("ip link set lo up")) {
            skip_reason = "overlay on /etc or loopback refused";
            return;
        }
        home = world + "/home/tftp";
        // The account must exist before chpasswd can set its password. Both change files in /etc,
        // which by now is the overlay.
        if (!sh("useradd -m -d " + home + " -s /bin/bash tftp >/dev/null 2>&1") ||
            !sh(std::string("printf 'tftp:") + kPassword + "\\n' | chpasswd")) {
            skip_reason = "cannot create the test user";
            return;
        }
        std::string conf = world + "/vsftpd.conf";
        // With background=NO the server stays the direct child, so the pid from fork is the one to
        // signal and reap. The limit of 20 connections per address lies above the five the program
        // holds open, so the refusal of the sixth comes from the built-ins and not from the
        // server.
        spit(conf, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(kFtpPort) +
                       "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                       "ascii_upload_enable=YES\nascii_download_enable=YES\npasv_enable=YES\n"
                       "pasv_min_port=30000\npasv_max_port=30999\nseccomp_sandbox=NO\nchmod_enable=YES\n"
                       "pam_service_name=vsftpd\nsecure_chroot_dir=" + world + "/empty\nxferlog_enable=NO\n"
                       "connect_from_port_20=NO\nuse_localtime=NO\nmax_per_ip=20\n");
        daemon = fork();
        if (daemon == 0) {
            execl("/usr/sbin/vsftpd", "vsftpd", conf.c_str(), static_cast<char *>(nullptr));
            // Reached only if execl fails. _exit keeps the child from running the test program's
            // exit handlers and flushing its copied output buffers.
            _exit(127);
        }
        // Tries up to 100 times, 50 ms apart, about five seconds in all. An accepted connection
        // proves that the server listens, and it is closed at once.
        for (int i = 0; i < 100; ++i) {
            int s = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(kFtpPort);
            a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
            close(s);
            if (up) return;
            usleep(50000);
        }
        skip_reason = "vsftpd did not start";
    }

    // The server is stopped and reaped before its files go. /etc is detached before the tree is
    // removed, because the overlay's upper layer lies inside it.
    static void TearDownTestSuite()
    {
        if (daemon > 0) {
            kill(daemon, SIGTERM);
            waitpid(daemon, nullptr, 0);
        }
        if (!world.empty()) {
            umount2("/etc", MNT_DETACH);
            sh("rm -rf " + world);
        }
    }

    void SetUp() override
    {
        // A skip raised in SetUp keeps the test body from running.
        if (!skip_reason.empty()) GTEST_SKIP() << skip_reason;
    }
};

TEST_F(FtpProgram, SessionOfEveryBuiltin)
{
    vm_run::Vm vm;
    std::string error;
    ASSERT_TRUE(vm.compile("ftpuse", kProgram, &error)) << error;
    std::string local = vm.v.root.path("tmp/ftplocal");
    mkdir(local.c_str(), 0700);
    // Line ends are what an ASCII transfer converts, so the file has several of them and an empty
    // line; cmp then shows any that did not come back.
    spit(local + "/text.txt", "first line\nsecond line\n\nlast line\n");
    std::string bin;
    // A fixed pattern, so each run sends the same bytes: i = 1 gives 7919 >> 3 = 989, whose low
    // byte is 221. As 7919 is odd, 2048 steps produce each byte value eight times, NUL, CR and LF
    // included, which a transfer wrongly made as text would damage.
    for (unsigned i = 0; i < 200000; ++i) bin += static_cast<char>((i * 7919u) >> 3);
    spit(local + "/bin.dat", bin);
    char scrambled[VORN_CRYPT_LENGTH + 1];
    ASSERT_EQ(vorn_encrypt(kPassword, scrambled), 0);

    auto r = vm.run("ftpuse", {{"FTP_HOST", "127.0.0.1:" + std::to_string(kFtpPort)},
                               {"FTP_USER", "tftp"},
                               {"FTP_PASSWORD", kPassword},
                               {"FTP_SCRAMBLED", scrambled},
                               {"FTP_LOCAL", local}});
    EXPECT_EQ(r.result.status, 0) << r.result.err << r.log;
    // Numbers are handed out from 0 and reused: c is 0, c2 is 1, and after its quit the next
    // connect gets 1 again. The loop takes 2, 3 and 4, so the next connect is refused with 3, the
    // code that also answers a connect before init. After ftp.close the number still works, as the
    // NOOP on the same line shows.
    EXPECT_EQ(r.messages, "before init 3\n"
                          "init 0 0\n"
                          "connect 0 0\n"
                          "greeting 0 220\n"
                          "wrong password 2\n"
                          "login 0\n"
                          "mkdir 0 chdir 0\n"
                          "put 0 0\n"
                          "get 0 0\n"
                          "same 0 0\n"
                          "nlst 0 0\n"
                          "dir 0 0\n"
                          "rename 0\n"
                          "renamed 0\n"
                          "del 0 14\n"
                          "site 0 5\n"
                          "chmod 0\n"
                          "command 0\n"
                          "last 0 200\n"
                          "refused 4 12\n"
                          "close 0 0\n"
                          "bad -1 -1 -1 -1 -1\n"
                          "empty local -3 -3 -3\n"
                          "unknown name -3\n"
                          "second 0 1\n"
                          "scrambled 0\n"
                          "quit 0 -1\n"
                          "again 0 1\n"
                          "fifth 4\n"
                          "sixth 3\n"
                          "cleanup 0 0 0\n"
                          "quit 0\n")
        << r.log;
    EXPECT_NE(r.log.find("Maximum number (5) of ftp connections per process"), std::string::npos) << r.log;
    // Neither form of the password reaches the log.
    EXPECT_EQ(r.log.find(kPassword), std::string::npos);
    EXPECT_EQ(r.log.find(scrambled), std::string::npos);
    // The rmdir succeeds only on an empty directory, so the program deletes bin.dat and changes to
    // the parent first. This looks at the server's side directly and does not rely on the returned
    // 0.
    struct stat st;
    EXPECT_EQ(stat((home + "/work").c_str(), &st), -1) << "the remote directory was removed";
}

}  // namespace
