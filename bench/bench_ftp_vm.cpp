// The FTP built-ins against curl, whole programs, in one run: a 4GL program
// puts a file of FTP_BENCH_MIB MiB (default 256) in image type to vsftpd on
// 127.0.0.1, another gets it back; curl puts and gets the same file from the
// same server. The server runs with a test user in private mount and
// network namespaces with an overlay on /etc, as the built-ins' tests do, so
// the benchmark needs root.
//
// Each run is timed by wall clock around fork/exec/waitpid (start-up, the
// connection and the login are part of it). Before timing, the file the 4GL
// program got back must equal the one it put.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Compares whole transfer programs run by the VM with curl doing the same transfers against one
// local FTP server. main sets up an installation root, starts the server in namespaces of its own,
// creates a file of random bytes and compiles two small 4GL programs. A checked round trip must
// succeed before anything is timed. The four runs are then registered, puts before gets, and their
// best times are gathered by name in g_best for the closing ratios. Both the server and the root
// are torn down on the way out.
std::string g_build, g_work, g_curl, g_world, g_home;
BenchRoot g_root;
std::map<std::string, double> g_best;
bool g_failed = false;
long g_mib = 256;
pid_t g_daemon = -1;
constexpr int kPort = 7223;
const char *const kPassword = "Ftp-bench1";

bool sh(const std::string &command) { return std::system(command.c_str()) == 0; }

// Wraps one transfer call in a complete program. The message is printed before ftp.quit assigns r
// again, so the log shows the result of the transfer itself; the results of the earlier steps are
// overwritten.
std::string transfer_4gl(const char *what)
{
    return std::string("long c, r\nfunction main()\n{\n  r = ftp.init()\n"
                       "  r = ftp.connect(\"127.0.0.1:") + std::to_string(kPort) +
           "\", c)\n  r = ftp.login(\"tbench\", getenv$(\"FTP_PASSWORD\"), c)\n  r = " + what +
           "\n  vsh.mesg$(r)\n  r = ftp.quit(c)\n}\n";
}

bool start_server()
{
    // Mounts are made private all the way down, so the overlay placed on /etc below does not
    // spread to the namespace this process came from.
    if (unshare(CLONE_NEWNS | CLONE_NEWNET) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        fprintf(stderr, "private namespaces refused: %s\n", strerror(errno));
        return false;
    }
    // The test user must reach its home: a directory of its own, not below
    // the root's private work folder.
    char name[] = "/tmp/vm-ftpbench-XXXXXX";
    if (!mkdtemp(name)) return false;
    g_world = name;
    // mkdtemp creates the folder for its owner alone; the test user needs to pass through it to
    // reach its home.
    chmod(g_world.c_str(), 0755);
    for (const char *d : {"/upper", "/work", "/home", "/empty"}) mkdir((g_world + d).c_str(), 0755);
    // With the overlay, the account files that useradd and chpasswd change are written to upper,
    // and the real /etc underneath stays as it was. Overlayfs wants the work folder on the same
    // file system as upper, hence both under g_world.
    std::string options = "lowerdir=/etc,upperdir=" + g_world + "/upper,workdir=" + g_world + "/work";
    if (mount("overlay", "/etc", "overlay", 0, options.c_str()) != 0 || !sh("ip link set lo up")) {
        fprintf(stderr, "overlay on /etc or loopback refused\n");
        return false;
    }
    g_home = g_world + "/home/tbench";
    if (!sh("useradd -m -d " + g_home + " -s /bin/bash tbench >/dev/null 2>&1") ||
        !sh(std::string("printf 'tbench:") + kPassword + "\\n' | chpasswd")) {
        fprintf(stderr, "cannot create the test user\n");
        return false;
    }
    std::string conf = g_world + "/vsftpd.conf";
    // background=NO keeps the server in the forked process, so g_daemon is the process stop_server
    // has to signal and wait for.
    write_file(conf, "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" + std::to_string(kPort) +
                         "\nbackground=NO\nanonymous_enable=NO\nlocal_enable=YES\nwrite_enable=YES\nlocal_umask=022\n"
                         "pasv_enable=YES\npasv_min_port=31000\npasv_max_port=31999\nseccomp_sandbox=NO\n"
                         "pam_service_name=vsftpd\nsecure_chroot_dir=" + g_world + "/empty\nxferlog_enable=NO\n"
                         "connect_from_port_20=NO\nuse_localtime=NO\n");
    g_daemon = fork();
    if (g_daemon == 0) {
        execl("/usr/sbin/vsftpd", "vsftpd", conf.c_str(), static_cast<char *>(nullptr));
        _exit(127);
    }
    // Tries to connect up to 100 times, 50 ms apart, so about 5 s in all. Each try takes a new
    // socket, because a socket whose connect failed cannot be relied on for another attempt.
    for (int i = 0; i < 100; ++i) {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
        close(s);
        if (up) return true;
        usleep(50000);
    }
    fprintf(stderr, "vsftpd did not start\n");
    return false;
}

void stop_server()
{
    if (g_daemon > 0) {
        kill(g_daemon, SIGTERM);
        waitpid(g_daemon, nullptr, 0);
    }
    // The overlay goes before its upper and work folders are deleted. MNT_DETACH takes it out of
    // the tree even while something still holds files open there.
    umount2("/etc", MNT_DETACH);
    if (!g_world.empty()) sh("rm -rf " + g_world);
}

// Times one whole-program run per iteration; keeps the best for the ratios.
void register_run(const std::string &name, std::vector<std::string> argv)
{
    bench_register_run(name, std::move(argv), g_work + "/src", &g_best, &g_failed);
}

bool compile(const std::string &name)
{
    return ok(run({g_build + "/bin/vic", "-o", name, name + ".4gl"}, g_work + "/src"));
}

}  // namespace

int main(int argc, char **argv)
{
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) { fprintf(stderr, "cannot resolve /proc/self/exe: %s\n", ec.message().c_str()); return 1; }
    if (geteuid() != 0 || access("/usr/sbin/vsftpd", X_OK) != 0) {
        fprintf(stderr, "needs root and vsftpd\n");
        return 1;
    }
    // Comes before benchmark::Initialize, which removes the flags it recognises from argv, so the
    // arguments are passed here as they were given.
    if (!bench_enter_namespaces(argc, argv)) return 1;
    // The program is expected one folder below the build root: /b/bench/bench_ftp_vm gives /b, and
    // the compiler and the VM are then looked for in /b/bin.
    g_build = self.parent_path().parent_path().string();
    // An unset, zero, negative or non-numeric value leaves the default in place.
    if (const char *m = getenv("FTP_BENCH_MIB"); m && atol(m) > 0) g_mib = atol(m);
    g_curl = find_on_path("curl");
    if (g_curl.empty()) {
        fprintf(stderr, "curl is needed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (!bench_root_set_up(g_build, &g_root)) {
        fprintf(stderr, "cannot set up the installation root\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    g_work = g_root.work;
    const std::string src = g_work + "/src";
    bool ready = start_server();
    const std::string big = src + "/big.dat", back = src + "/back.dat", netrc = g_work + "/netrc";
    if (ready) {
        // The default of 256 MiB comes to 268435456 bytes. Random content makes lost or misplaced
        // blocks show up in the comparison later.
        std::string cmd = "head -c " + std::to_string(g_mib * 1024 * 1024) + " /dev/urandom > " + big;
        ready = sh(cmd);
        write_file(netrc, std::string("machine 127.0.0.1 login tbench password ") + kPassword + "\n");
        chmod(netrc.c_str(), 0600);
        write_file(src + "/ftpput.4gl", transfer_4gl(("ftp.put(\"" + big + "\", \"vm.dat\", 73, c)").c_str()));
        write_file(src + "/ftpget.4gl", transfer_4gl(("ftp.get(\"" + back + "\", \"vm.dat\", 73, c)").c_str()));
        ready = ready && compile("ftpput") && compile("ftpget");
    }
    const std::string env = find_on_path("env"), vshell = g_build + "/bin/vshell";
    // The password reaches the 4GL programs through the environment, where they read it with
    // getenv$, and curl through the netrc file.
    const std::string pw = std::string("FTP_PASSWORD=") + kPassword;
    const std::string url = "ftp://127.0.0.1:" + std::to_string(kPort);
    std::vector<std::string> put = {env, pw, vshell, "-server", "-install", src + "/ftpput"};
    std::vector<std::string> get = {env, pw, vshell, "-server", "-install", src + "/ftpget"};
    if (ready) {
        const std::string log = g_work + "/check.log";
        std::vector<std::string> put_logged = {env, pw, vshell, "-server", "-install", "-keeplog", "-logfile", log,
                                               src + "/ftpput"};
        std::vector<std::string> get_logged = put_logged;
        get_logged.back() = src + "/ftpget";
        // The steps run strictly in this order and stop at the first failure. A good exit status
        // is not enough: the logged result must also be 0, and the put's log is read before the
        // get writes to the same file.
        ready = ok(run(put_logged, src)) && logged_result(log) == "0" && ok(run(get_logged, src)) &&
                logged_result(log) == "0" && sh("cmp -s " + big + " " + back);
        if (!ready) {
            fprintf(stderr, "the 4GL transfer did not give the file back\n");
            std::string text;
            run({find_on_path("tail"), "-5", log}, src, &text);
            fprintf(stderr, "%s", text.c_str());
        }
    }
    if (!ready) {
        stop_server();
        bench_root_clean_up(&g_root);
        return 1;
    }
    register_run("BM_put/vshell", put);
    // The server copy curl.dat stored here is the one BM_get/curl fetches, so the puts must be
    // registered ahead of the gets. The VM's copy, vm.dat, already exists from the check.
    register_run("BM_put/curl", {g_curl, "-s", "--netrc-file", netrc, "-T", big, url + "/curl.dat"});
    register_run("BM_get/vshell", get);
    register_run("BM_get/curl", {g_curl, "-s", "--netrc-file", netrc, "-o", back, url + "/curl.dat"});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (const char *b : {"put", "get"}) {
        std::string ours = std::string("BM_") + b + "/vshell", peer = std::string("BM_") + b + "/curl";
        // Both names are looked up with count first, since indexing the map would insert a zero
        // for a run a filter left out. Best times of 1.5 s and 1.25 s would print 1.20; the goal
        // is only shown and does not affect the exit status.
        if (g_best.count(ours) && g_best.count(peer) && g_best[peer] > 0)
            printf("%-14s / %-12s = %6.2f (goal at most 1.2)\n", ours.c_str(), peer.c_str(), g_best[ours] / g_best[peer]);
    }
    stop_server();
    bench_root_clean_up(&g_root);
    return g_failed ? 1 : 0;
}
