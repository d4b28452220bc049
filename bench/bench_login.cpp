// The login chain against the tools a user would otherwise use, in one run:
// 1 GiB written and read through rmf on loopback in 64 KiB blocks against
// `socat -u` moving the same file over a loopback TCP connection, and
// verify logins per second through vlogind (PAM included) against
// connections per second to `socat TCP-LISTEN:<port>,fork EXEC:/bin/true`.
//
// Needs root: it runs in private mount and network namespaces with a test
// user in an overlay on /etc, like the chain's tests.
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
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/user.h"
#include "lib/nw_1/login.h"
#include "lib/security/scramble.h"

namespace {

// Each listener has its own port, as the daemon keeps running while the socat benchmarks open
// theirs. The private network namespace keeps all three apart from ports in use on the host.
constexpr int kLoginPort = 7152, kSocatPort = 7153, kForkPort = 7154;
// 65536 * 16384 = 2^30 bytes. The type is long because three iterations make 3221225472 bytes,
// more than a 32-bit int holds.
constexpr long kBlock = 65536, kBlocks = 16384;   // 1 GiB

// Filled by set_up() and read by the benchmarks and tear_down(). An empty world means there is
// nothing to take down; failure keeps the reason for the benchmarks that are skipped later.
std::string world, vse, bin, failure;

bool sh(const std::string &c) { return std::system(c.c_str()) == 0; }

// The folder is found from the running binary, two levels up: /b/bench/bench_login gives /b/bin.
// If the link cannot be read, the relative "bin" is used.
std::string programs_dir()
{
    char self[4096];
    // readlink does not terminate its result, so one byte is kept free for the zero added below.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "bin";
    self[n] = '\0';
    return std::filesystem::path(self).parent_path().parent_path() / "bin";
}

// Namespaces, a user "tbench", an installation and a running daemon.
bool set_up()
{
    // Every benchmark calls set_up(), but the work is done once. done is set before the first
    // step, so a failed attempt is not repeated and later calls return false with the same failure
    // text.
    static bool done, ok;
    if (done)
        return ok;
    done = true;
    // The comma expression stores the reason and then returns false; the failure exits below work
    // the same way.
    if (geteuid() != 0)
        return failure = "needs root", false;
    // Making the whole mount tree private keeps the overlay on /etc from propagating back to the
    // host where / is a shared mount.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return failure = "private namespaces refused", false;
    char tmpl[] = "/tmp/vse-bench-XXXXXX";
    if (!mkdtemp(tmpl))
        return failure = "no temporary folder", false;
    world = tmpl;
    vse = world + "/vse";
    bin = programs_dir();
    std::string release = get_release();
    // Changes to /etc land in the upper folder, so useradd and chpasswd leave the host's real user
    // files alone. Overlayfs wants upper and work on one file system, which holds as both lie in
    // world.
    std::string o = "lowerdir=/etc,upperdir=" + world + "/upper,workdir=" + world + "/work";
    // The order matters: the folders must exist before the overlay is mounted, and the overlay
    // must be in place before the user is added. A new network namespace starts with its loopback
    // down, so it is brought up here.
    if (!sh("chmod 755 " + world + " && mkdir -p " + world + "/upper " + world + "/work " + world + "/home " + vse +
            "/bin " + vse + "/lib/user/r " + vse + "/lib/defaults && mkdir -m 1777 " + vse + "/log " + vse + "/tmp && chmod -R go+rX " + vse) ||
        mount("overlay", "/etc", "overlay", 0, o.c_str()) != 0 || !sh("ip link set lo up") ||
        !sh("useradd -m -d " + world + "/home/tbench -s /bin/bash tbench && echo tbench:Bench-pw1 | chpasswd"))
        return failure = "cannot set up the test world", false;
    for (const std::string &p : {"procboot" + release, std::string("rmf")})
        if (!sh("install -m 0755 -o root " + bin + "/" + p + " " + vse + "/bin/"))
            return failure = "programs missing in " + bin, false;
    FILE *f = std::fopen((vse + "/lib/ipc_info").c_str(), "w");
    std::fprintf(f, "rmf%s s %s/bin/rmf\n", release.c_str(), vse.c_str());
    std::fclose(f);
    setenv("VSE", vse.c_str(), 1);
    set_vse(vse.c_str());
    log_set_progname("bench_login", 1);
    char scrambled[40];
    vorn_encrypt("Bench-pw1", scrambled);
    for (const std::string &u : {std::string(user_info.user_name), std::string("root")}) {
        f = std::fopen((vse + "/lib/user/r/r" + u).c_str(), "w");
        std::fprintf(f, "127.0.0.1 VORN:%d!%s tbench %s yes yes\n", kLoginPort, vse.c_str(), scrambled);
        std::fclose(f);
    }
    if (!sh("env -u USER " + bin + "/vlogind -p " + std::to_string(kLoginPort) + " >/dev/null 2>&1"))
        return failure = "vlogind did not start", false;
    return ok = true;
}

// Also used after a set-up that stopped halfway, so the results of the commands are ignored. The
// daemon is stopped first, then the overlay is detached, and only then is world removed, because
// the overlay's upper folder lies in it.
void tear_down()
{
    if (world.empty())
        return;
    sh("env -u USER " + bin + "/vlogind -k >/dev/null 2>&1");
    umount2("/etc", MNT_DETACH);
    sh("rm -rf " + world);
}

// BM_RmfWrite1GiB creates this file and the read and socat copy benchmarks use it, so they depend
// on the write having run earlier in the same process.
std::string big_path() { return world + "/home/tbench/big"; }

void BM_RmfWrite1GiB(benchmark::State &state)
{
    if (!set_up())
        return state.SkipWithError(failure.c_str());
    std::vector<char> block(kBlock, 'w');
    std::string name = "127.0.0.1!" + big_path();
    for (auto _ : state) {
        // Opening and closing the stream are inside the timed loop, so each iteration is a whole
        // transfer, connection included.
        Stream *s = sopen(name.c_str(), "w");
        if (!s)
            return state.SkipWithError("remote open failed");
        for (long i = 0; i < kBlocks; ++i)
            swrite_blok(block.data(), kBlock, s);
        sclose(s);
    }
    state.SetBytesProcessed(state.iterations() * kBlock * kBlocks);
}
// Real time is used because part of the work is done in other processes, whose CPU time would not
// show up in this one's.
BENCHMARK(BM_RmfWrite1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_RmfRead1GiB(benchmark::State &state)
{
    if (!set_up())
        return state.SkipWithError(failure.c_str());
    std::vector<char> block(kBlock);
    std::string name = "127.0.0.1!" + big_path();
    for (auto _ : state) {
        Stream *s = sopen(name.c_str(), "r");
        if (!s)
            return state.SkipWithError("remote open failed");
        long total = 0;
        // A count of 0 or less ends the loop, which covers both end of file and an error.
        for (int n; (n = sread_blok(block.data(), kBlock, s)) > 0;)
            total += n;
        sclose(s);
        benchmark::DoNotOptimize(total);
    }
    state.SetBytesProcessed(state.iterations() * kBlock * kBlocks);
}
BENCHMARK(BM_RmfRead1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// The same file over one loopback TCP connection, one socat on each end.
void BM_SocatCopy1GiB(benchmark::State &state)
{
    if (!set_up())
        return state.SkipWithError(failure.c_str());
    std::string target = world + "/socat.out", port = std::to_string(kSocatPort);
    for (auto _ : state) {
        // A listener without the fork option serves one connection and ends, so each iteration
        // needs a new receiver.
        pid_t receiver = fork();
        if (receiver == 0) {
            execlp("socat", "socat", "-u", ("TCP-LISTEN:" + port + ",reuseaddr,bind=127.0.0.1").c_str(),
                   ("OPEN:" + target + ",creat,trunc").c_str(), static_cast<char *>(nullptr));
            // Reached only if exec fails; _exit keeps the child from running the parent's exit
            // handlers.
            _exit(127);
        }
        // Gives the receiver time to start listening; retry=20 lets the sender try again if it is
        // not ready yet.
        usleep(100000);
        if (!sh("socat -u OPEN:" + big_path() + " TCP:127.0.0.1:" + port + ",retry=20"))
            state.SkipWithError("socat failed");
        // Waiting for the receiver puts the end of its writing inside the measured time and frees
        // the port for the next iteration.
        waitpid(receiver, nullptr, 0);
    }
    state.SetBytesProcessed(state.iterations() * kBlock * kBlocks);
}
BENCHMARK(BM_SocatCopy1GiB)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_VerifyLogin(benchmark::State &state)
{
    if (!set_up())
        return state.SkipWithError(failure.c_str());
    // One iteration is one complete verify login, so the items processed give logins per second.
    for (auto _ : state) {
        int code = -1;
        char message[128];
        if (VornLogin("127.0.0.1", kLoginPort, "tbench", "Bench-pw1", 0, "/x/procboot", &code, message,
                      sizeof message) != 0)
            return state.SkipWithError("login refused");
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_VerifyLogin)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_SocatForkTrue(benchmark::State &state)
{
    if (!set_up())
        return state.SkipWithError(failure.c_str());
    // One server lasts for all iterations; its fork option starts a child for each connection. The
    // start-up pause below is outside the timed loop.
    pid_t server = fork();
    if (server == 0) {
        execlp("socat", "socat", ("TCP-LISTEN:" + std::to_string(kForkPort) + ",fork,reuseaddr,bind=127.0.0.1").c_str(),
               "EXEC:/bin/true", static_cast<char *>(nullptr));
        _exit(127);
    }
    usleep(200000);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(kForkPort);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (auto _ : state) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(s);
            state.SkipWithError("connect failed");
            // Leaves the loop instead of returning, so that the server is still killed and reaped
            // below.
            break;
        }
        char b[16];
        // Reads until the other side closes, so an iteration takes in the start and end of
        // /bin/true and not just the connect.
        while (read(s, b, sizeof b) > 0) {
        }
        close(s);
    }
    kill(server, SIGTERM);
    waitpid(server, nullptr, 0);
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SocatForkTrue)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

}  // namespace

int main(int argc, char **argv)
{
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs once after the last benchmark, as they all share one world. The namespaces vanish with
    // the process, but the folder in /tmp would stay.
    tear_down();
    return 0;
}
