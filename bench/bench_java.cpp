// Static Java calls from a 4GL program against the same requests over a TCP
// socket, in one run: a program makes 10^4 java.execute.static.method.sync
// calls of a static int method (VseJavaTest.add) in the VM's embedded Java
// VM; another sends 10^4 requests of 16 bytes to a Java echo server on
// 127.0.0.1 and reads each answer. Each program also runs with one request
// only, so that the start-up (the Java VM's start and its 2.5 s stop, the
// connection) is taken out: the ratio compares the cost of 10^4 requests.
// Goal: the embedded calls at least as fast as the socket.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build, g_work;
BenchRoot g_root;
std::map<std::string, double> g_best;
bool g_failed = false;
pid_t g_server = -1;
int g_port = 0;

std::string calls_4gl(int n)
{
    return "long k, r, total\nfunction main()\n{\n  for k = 1 to " + std::to_string(n) +
           "\n    r = java.execute.static.method.sync(\"VseJavaTest\", \"add\", k, 1)\n    total = total + r - k\n"
           "  endfor\n  vsh.mesg$(total)\n}\n";
}

std::string socket_4gl(int n)
{
    return "long c, k, r, total\nstring req(16), ans(16)\nfunction main()\n{\n"
           "  c = sock.connect(\"127.0.0.1\", getenv$(\"ECHO_PORT\"), 5)\n  for k = 1 to " +
           std::to_string(n) +
           "\n    req = sprintf$(\"add %12d\", k)\n    r = sock.send(c, req, 16)\n    r = sock.flush(c)\n    r = sock.recv(c, ans, 16)\n"
           "    if r = 16 then\n      total = total + 1\n    endif\n  endfor\n  sock.close(c)\n  vsh.mesg$(total)\n}\n";
}

bool compile(const std::string &name)
{
    return ok(run({g_build + "/bin/vic", "-o", name, name + ".4gl"}, g_work + "/src"));
}

bool start_echo_server(const std::string &java, const std::string &jar)
{
    int fds[2];
    if (pipe(fds) != 0) return false;
    g_server = fork();
    if (g_server == 0) {
        dup2(fds[1], 1);
        close(fds[0]);
        close(fds[1]);
        execl(java.c_str(), java.c_str(), "-cp", jar.c_str(), "VseEchoServer", "0", (char *)nullptr);
        _exit(127);
    }
    close(fds[1]);
    char buf[32] = {};
    ssize_t n = read(fds[0], buf, sizeof buf - 1);
    close(fds[0]);
    g_port = n > 0 ? atoi(buf) : 0;
    return g_port > 0;
}

void stop_echo_server()
{
    if (g_server > 0) {
        kill(g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
    }
    g_server = -1;
}

}  // namespace

int main(int argc, char **argv)
{
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) return 1;
    if (!bench_enter_namespaces(argc, argv)) return 1;
    g_build = self.parent_path().parent_path().string();
    const std::string test_jar = g_build + "/java_test/vjvmi_test.jar";
    if (!bench_have_programs(g_build, {"bin/vic", "bin/vshell", "shlib/libjvm2vvm.so", "java/vjvmi.jar",
                                       "java_test/vjvmi_test.jar"},
                             "vic vshell jvm2vvm vjvmi vjvmi_test"))
        return 1;
    std::string java = find_on_path("java");
    if (java.empty()) {
        fprintf(stderr, "java is needed\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    if (!bench_root_set_up(g_build, &g_root)) {
        bench_root_clean_up(&g_root);
        return 1;
    }
    g_work = g_root.work;
    const std::string src = g_work + "/src";
    fs::copy_file(test_jar, g_root.vse + "/java/vjvmi_test.jar", fs::copy_options::overwrite_existing, ec);
    bool ready = !ec && start_echo_server(java, test_jar);
    constexpr int kCalls = 10000;
    for (auto [name, text] : std::vector<std::pair<std::string, std::string>>{
             {"jcalls", calls_4gl(kCalls)}, {"jcall1", calls_4gl(1)},
             {"scalls", socket_4gl(kCalls)}, {"scall1", socket_4gl(1)}}) {
        write_file(src + "/" + name + ".4gl", text);
        ready = ready && compile(name);
    }
    const std::string env = find_on_path("env"), vshell = g_build + "/bin/vshell";
    const std::string port = "ECHO_PORT=" + std::to_string(g_port);
    auto argv_of = [&](const std::string &object, const std::string &log) {
        std::vector<std::string> a = {env, port, vshell, "-server", "-install"};
        if (!log.empty()) a.insert(a.end(), {"-keeplog", "-logfile", log});
        a.push_back(src + "/" + object);
        return a;
    };
    if (ready) {
        // Both programs must have done all their requests.
        const std::string log = g_work + "/check.log";
        ready = ok(run(argv_of("jcalls", log), src)) && logged_result(log) == std::to_string(kCalls) &&
                ok(run(argv_of("scalls", log), src)) && logged_result(log) == std::to_string(kCalls);
        if (!ready) fprintf(stderr, "a program did not answer all requests (last: %s)\n", logged_result(log).c_str());
    }
    if (!ready) {
        stop_echo_server();
        bench_root_clean_up(&g_root);
        return 1;
    }
    for (const char *name : {"jcalls", "jcall1", "scalls", "scall1"})
        bench_register_run(std::string("BM_") + name, argv_of(name, ""), src, &g_best, &g_failed);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stop_echo_server();
    bench_root_clean_up(&g_root);
    if (g_failed) return 1;
    double java_cost = g_best["BM_jcalls"] - g_best["BM_jcall1"];
    double socket_cost = g_best["BM_scalls"] - g_best["BM_scall1"];
    if (java_cost > 0 && socket_cost > 0)
        printf("10^4 java.execute.static.method.sync / 10^4 socket requests = %.2f (goal at most 1.0)\n",
               java_cost / socket_cost);
    return 0;
}
