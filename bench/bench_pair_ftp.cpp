// The throughput pair and the FTP client against the tools a user would
// otherwise use, in one run:
//  - client/server moving 256 MiB in 8 KiB blocks over pipes and over a
//    loopback socket (with and without echo) against two socat processes
//    copying the same bytes through a pipe and through a loopback TCP
//    connection;
//  - a 1 GiB image get and put with FtpGet/FtpPut against lftp, both
//    against vsftpd on 127.0.0.1.
//
// The FTP half needs root: it runs in private mount and network namespaces
// with a test user in an overlay on /etc, like the client's tests.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/nw_1/ftp.h"

namespace {

// Times transfers between local processes, and reports every result as bytes moved so that rates
// can be compared. The pair benchmarks share pair_root, which pair_set_up lays out on first use
// and then adapts to each transport. The FTP benchmarks share world, home, ftp_daemon and failure,
// filled by a single run of ftp_set_up before any timed loop. That set-up moves this whole process
// into new namespaces, so whatever runs after it sees a private /etc and network. The clean_up
// object undoes both halves at process exit.
constexpr long kBlock = 8192, kPairBlocks = 32768;        // 256 MiB
constexpr long kFtpBytes = 1L << 30;                       // 1 GiB
constexpr int kFtpPort = 7231, kSocatPort = 7232;

// True only if the shell ran and reported status 0. For a pipeline that is the status of its last
// command.
bool sh(const std::string &c) { return std::system(c.c_str()) == 0; }

std::string programs_dir()
{
    // readlink does not terminate the string, so one byte is kept free for the terminator written
    // below.
    char self[4096];
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "bin";
    self[n] = '\0';
    // Strips the file name and then its directory: /x/bench/prog gives /x/bin.
    return std::filesystem::path(self).parent_path().parent_path() / "bin";
}

// --------------------------------------------------------------- the pair

std::string pair_root;

// A non-empty pair_root marks the tree as laid out, so the directories and programs are made once,
// while lib/ipc_info is rewritten on every call because the transport changes between benchmarks.
bool pair_set_up(const char *kind)
{
    if (pair_root.empty()) {
        char tmpl[] = "/tmp/vse-bench-pair-XXXXXX";
        if (!mkdtemp(tmpl))
            return false;
        pair_root = tmpl;
        // Parents come before children, since mkdir creates one level only.
        for (const char *d : {"/lib", "/lib/defaults", "/lib/user", "/bin", "/log", "/tmp"})
            mkdir((pair_root + d).c_str(), 0755);
        if (!sh("cp " + programs_dir() + "/pair/client " + programs_dir() + "/pair/server " + pair_root + "/bin/"))
            return false;
    }
    FILE *f = std::fopen((pair_root + "/lib/ipc_info").c_str(), "w");
    if (!f)
        return false;
    std::fprintf(f, "server%s %s %s/bin/server\n", VSE_RELEASE, kind, pair_root.c_str());
    std::fclose(f);
    return true;
}

void BM_Pair(benchmark::State &state, const char *kind, bool echo)
{
    if (!pair_set_up(kind))
        return state.SkipWithError("cannot lay out the installation");
    // VSE points the client at the private tree. The -n option is passed exactly when the
    // benchmark is to run without echo.
    std::string cmd = "VSE=" + pair_root + " " + pair_root + "/bin/client " + (echo ? "" : "-n ") + "-i 0 -b " +
                      std::to_string(kPairBlocks) + " -s " + std::to_string(kBlock) + " >/dev/null 2>&1";
    for (auto _ : state)
        if (!sh(cmd))
            return state.SkipWithError("client failed");
    // With echo the data crosses twice: 8192 * 32768 * 2 = 536870912 bytes per iteration, against
    // 268435456 without.
    state.SetBytesProcessed(state.iterations() * kBlock * kPairBlocks * (echo ? 2 : 1));
}
// The work happens in child processes, so wall time is used; this process's own CPU time would
// miss it.
BENCHMARK_CAPTURE(BM_Pair, pipe_no_echo, "p", false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Pair, socket_no_echo, "s", false)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Pair, pipe_echo, "p", true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_CAPTURE(BM_Pair, socket_echo, "s", true)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// The same bytes between two socat processes, 8 KiB at a time.
void BM_SocatPipe(benchmark::State &state)
{
    // /dev/zero never ends, so readbytes is what stops the first socat; the second then sees end
    // of file and exits too.
    std::string cmd = "socat -u -b" + std::to_string(kBlock) + " OPEN:/dev/zero,readbytes=" +
                      std::to_string(kBlock * kPairBlocks) + " STDOUT | socat -u -b" + std::to_string(kBlock) +
                      " STDIN OPEN:/dev/null";
    for (auto _ : state)
        if (!sh(cmd))
            return state.SkipWithError("socat failed");
    state.SetBytesProcessed(state.iterations() * kBlock * kPairBlocks);
}
BENCHMARK(BM_SocatPipe)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

void BM_SocatTcp(benchmark::State &state)
{
    std::string port = std::to_string(kSocatPort), b = std::to_string(kBlock);
    for (auto _ : state) {
        // A new listener is forked for each iteration, because socat without its fork option
        // serves one connection and then exits.
        pid_t pid = fork();
        if (pid == 0) {
            execlp("socat", "socat", "-u", ("-b" + b).c_str(),
                   ("TCP-LISTEN:" + port + ",reuseaddr,bind=127.0.0.1").c_str(), "OPEN:/dev/null", nullptr);
            // _exit skips static destructors. A plain exit in the child would run clean_up and
            // delete the directories the parent still uses.
            _exit(127);
        }
        // The sender may start before the listener has bound its port; retry=20 lets it try again
        // instead of failing.
        if (!sh("socat -u -b" + b + " OPEN:/dev/zero,readbytes=" + std::to_string(kBlock * kPairBlocks) +
                " TCP:127.0.0.1:" + port + ",retry=20"))
            state.SkipWithError("socat failed");
        // Waiting for the listener includes the draining of the last bytes in the time and leaves
        // no old listener on the port for the next iteration.
        waitpid(pid, nullptr, 0);
    }
    state.SetBytesProcessed(state.iterations() * kBlock * kPairBlocks);
}
BENCHMARK(BM_SocatTcp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

// ------------------------------------------------------------------- FTP

std::string world, home, failure;
// Stays -1 until the daemon is forked. CleanUp signals positive values only, as kill with -1 would
// address every process it may signal.
pid_t ftp_daemon = -1;

// Runs its steps once and remembers the outcome. Before a step that can fail, failure is set to
// the text the callers will report, so after an early return later calls give the same reason.
bool ftp_set_up()
{
    static bool done, ok;
    if (done)
        return ok;
    done = true;
    failure = "needs root and vsftpd";
    if (geteuid() != 0 || access("/usr/sbin/vsftpd", X_OK) != 0)
        return false;
    failure = "private namespaces refused";
    // The private, recursive remount must precede the overlay mount below; otherwise that mount
    // could propagate to the host's /etc.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return false;
    char tmpl[] = "/var/tmp/vse-bench-ftp-XXXXXX";
    if (!mkdtemp(tmpl))
        return false;
    world = tmpl;
    // mkdtemp creates the directory with mode 0700; the test user must be able to pass through it
    // to reach its home.
    chmod(world.c_str(), 0755);
    for (const char *d : {"/upper", "/work", "/home", "/empty", "/local"})
        mkdir((world + d).c_str(), 0755);
    // Changes to /etc, such as the new user's entries, land in upper and leave the real files
    // alone. Overlayfs needs upper and work on the same filesystem.
    std::string options = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
    failure = "overlay or loopback refused";
    // A new network namespace starts with its loopback interface down, and all FTP traffic here
    // goes over it.
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0 || !sh("ip link set lo up"))
        return false;
    home = world + "/home/tbftp";
    failure = "cannot create the test user";
    if (!sh("useradd -m -d " + home + " -s /bin/bash tbftp >/dev/null 2>&1") ||
        !sh("printf 'tbftp:Ftp-pw1\\n' | chpasswd"))
        return false;
    std::string conf = world + "/vsftpd.conf";
    FILE *f = std::fopen(conf.c_str(), "w");
    // background=NO keeps vsftpd in the foreground, so the pid from fork stays the one CleanUp has
    // to stop.
    std::fprintf(f,
                 "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=%d\nbackground=NO\n"
                 "anonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\npasv_enable=YES\n"
                 "pasv_min_port=31000\npasv_max_port=31999\nseccomp_sandbox=NO\npam_service_name=vsftpd\n"
                 "secure_chroot_dir=%s/empty\nxferlog_enable=NO\nconnect_from_port_20=NO\n",
                 kFtpPort, world.c_str());
    std::fclose(f);
    ftp_daemon = fork();
    if (ftp_daemon == 0) {
        execl("/usr/sbin/vsftpd", "vsftpd", conf.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Gives the daemon 300 ms to start listening before any client connects.
    usleep(300000);
    failure = "cannot make the 1 GiB file";
    if (!sh("head -c " + std::to_string(kFtpBytes) + " /dev/urandom > " + home + "/big && chown tbftp " + home + "/big"))
        return false;
    FtpInit();
    ok = true;
    return true;
}

// Each transfer starts with no dirty pages of an earlier one still being
// written back, so that no side pays for the other's disk work.
bool ftp_ready()
{
    if (!ftp_set_up())
        return false;
    sync();
    return true;
}

// Holds one control connection for the length of a scope. Login is tried only after a successful
// connect, and the destructor quits whenever c is set, even if the login failed.
struct Session {
    FtpConnection *c = nullptr;
    bool open()
    {
        return FtpConnect(("127.0.0.1:" + std::to_string(kFtpPort)).c_str(), &c) &&
               FtpLogin("tbftp", "Ftp-pw1", c);
    }
    ~Session()
    {
        if (c)
            FtpQuit(c);
    }
};

void BM_FtpGet1GiB(benchmark::State &state)
{
    if (!ftp_ready())
        return state.SkipWithError(failure.c_str());
    for (auto _ : state) {
        // The session lives inside the loop, so connect, login and quit are timed, just as each
        // lftp run includes them.
        Session s;
        if (!s.open() || !FtpGet((world + "/local/got").c_str(), "big", 'I', s.c))
            return state.SkipWithError("get failed");
    }
    state.SetBytesProcessed(state.iterations() * kFtpBytes);
}
BENCHMARK(BM_FtpGet1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_FtpPut1GiB(benchmark::State &state)
{
    if (!ftp_ready())
        return state.SkipWithError(failure.c_str());
    for (auto _ : state) {
        Session s;
        // The local source is the same file that the get benchmarks download, and each iteration
        // stores to the same remote name.
        if (!s.open() || !FtpPut((home + "/big").c_str(), "put.bin", 'I', s.c))
            return state.SkipWithError("put failed");
    }
    state.SetBytesProcessed(state.iterations() * kFtpBytes);
}
BENCHMARK(BM_FtpPut1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LftpGet1GiB(benchmark::State &state)
{
    if (!ftp_ready())
        return state.SkipWithError(failure.c_str());
    // The single quotes keep the lftp script one shell argument. Clobber must be on because later
    // iterations write over the same local file.
    std::string cmd = "lftp -u tbftp,Ftp-pw1 -p " + std::to_string(kFtpPort) +
                      " -e 'set ftp:passive-mode on; set xfer:clobber on; get big -o " + world +
                      "/local/lftp.got; bye' 127.0.0.1 >/dev/null 2>&1";
    for (auto _ : state)
        if (!sh(cmd))
            return state.SkipWithError("lftp failed");
    state.SetBytesProcessed(state.iterations() * kFtpBytes);
}
BENCHMARK(BM_LftpGet1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_LftpPut1GiB(benchmark::State &state)
{
    if (!ftp_ready())
        return state.SkipWithError(failure.c_str());
    std::string cmd = "lftp -u tbftp,Ftp-pw1 -p " + std::to_string(kFtpPort) + " -e 'set ftp:passive-mode on; put " +
                      home + "/big -o lftp.put; bye' 127.0.0.1 >/dev/null 2>&1";
    for (auto _ : state)
        if (!sh(cmd))
            return state.SkipWithError("lftp failed");
    state.SetBytesProcessed(state.iterations() * kFtpBytes);
}
BENCHMARK(BM_LftpPut1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// Defined after the strings it reads, so it is destroyed before them and they are still valid in
// its destructor.
struct CleanUp {
    ~CleanUp()
    {
        if (ftp_daemon > 0) {
            kill(ftp_daemon, SIGTERM);
            waitpid(ftp_daemon, nullptr, 0);
        }
        if (!world.empty()) {
            // The overlay is detached before the removal, since its upper and work directories lie
            // inside world.
            umount2("/etc", MNT_DETACH);
            sh("rm -rf " + world);
        }
        if (!pair_root.empty())
            sh("rm -rf " + pair_root);
    }
} clean_up;

}  // namespace

BENCHMARK_MAIN();
