// Sequential files and sockets of the VM against their peers, whole
// programs, in one run.
//
// BM_write: a text file of SIO_BENCH_MIB MiB (default 1024) of 64-byte
// lines written with seq.puts, against Lua 5.4's io.write. BM_read: the
// same file read line by line with seq.gets, against io.lines. BM_socket:
// the same number of bytes from one 4GL process of a VM to another of the
// same VM through sock.send and sock.recv in 64 KiB blocks, against socat
// between two processes on loopback. Both processes share the VM's one
// thread and sock.send holds it while the kernel takes the bytes, so the
// sender waits for a one-byte answer after every block (a block fits the
// loopback buffers, so no send can block the receiver's turn).
//
// Programs are compiled by vic and run with "vshell -server -install"; each
// run is timed by wall clock around fork/exec/waitpid, so start-up is part
// of what is measured. Before timing, each program's logged result must
// equal what its peer gives. As the other whole-program benchmarks do, it
// runs in its own namespaces on a root laid out by the installation step.
#include <benchmark/benchmark.h>

#include "bench/bench_run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

std::string g_build, g_work, g_lua, g_socat;
BenchRoot g_root;
std::map<std::string, double> g_best;  // benchmark name -> best seconds
bool g_failed = false;
long g_mib = 1024;
constexpr int kPort = 17431;

long lines() { return g_mib * 1024 * 1024 / 64; }
long blocks() { return g_mib * 16; }

std::string write_4gl()
{
    return "function main()\n{\n  long h, i, n\n  string line(63)\n"
           "  line = string.set$(\"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_\", 1)\n"
           "  h = seq.open(\"big.txt\", \"w\")\n  n = " +
           std::to_string(lines()) +
           "\n  for i = 1 to n\n    seq.puts(line, h)\n  endfor\n  seq.close(h)\n  vsh.mesg$(n)\n}\n";
}

std::string write_lua()
{
    return "local line = \"0123456789abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ_\"\n"
           "local f = io.open(\"big_lua.txt\", \"w\")\nlocal n = " +
           std::to_string(lines()) + "\nfor i = 1, n do f:write(line, \"\\n\") end\nf:close()\nprint(n)\n";
}

const char *read_4gl = R"(function main()
{
  long h, n
  string line(100)
  h = seq.open("big.txt", "r")
  n = 0
  while seq.gets(line, 100, h) = 0
    n = n + 1
  endwhile
  seq.close(h)
  vsh.mesg$(n)
}
)";

const char *read_lua = R"(local n = 0
for l in io.lines("big.txt") do n = n + 1 end
print(n)
)";

std::string socket_4gl()
{
    return "long l, c, n, i, who, child, got, total\nstring block(65536), ack(1), role(10), text(10)\n"
           "function main()\n{\n  role = argv$(1)\n  n = " +
           std::to_string(blocks()) +
           "\n  if role = \"sender\" then\n"
           "    c = sock.connect(\"127.0.0.1\", \"" +
           std::to_string(kPort) +
           "\", 5)\n"
           "    for i = 1 to n\n      sock.send(c, block, 65536)\n      sock.flush(c)\n"
           "      sock.recv(c, ack, 1)\n    endfor\n    sock.close(c)\n    exit()\n  endif\n"
           "  l = sock.listen(\"-" +
           std::to_string(kPort) +
           "\")\n  child = activate(\"socket\", \"sender\")\n  c = sock.accept(l)\n  total = 0\n"
           "  for i = 1 to n\n    got = sock.recv(c, block, 65536)\n    total = total + got / 1024\n"
           "    sock.send(c, \"k\", 1)\n    sock.flush(c)\n  endfor\n  text = wait(who, 0)\n"
           "  sock.close(c)\n  sock.close(l)\n  vsh.mesg$(total)\n}\n";
}

std::string socket_sh()
{
    const std::string port = std::to_string(kPort + 1);
    char port_hex[8];
    std::snprintf(port_hex, sizeof port_hex, "%04X", kPort + 1);
    return "socat -u TCP-LISTEN:" + port + ",bind=127.0.0.1,reuseaddr - | wc -c > socat.count &\n"
           "while ! grep -q ':" + port_hex + " 00000000:0000 0A' /proc/net/tcp; do sleep 0.005; done\n"
           "head -c " + std::to_string(g_mib * 1024 * 1024) + " /dev/zero | socat -u - TCP:127.0.0.1:" + port +
           "\nwait\necho $(( $(cat socat.count) / 1024 ))\n";
}

bool check_one(const std::string &name, const std::vector<std::string> &peer, const std::string &want_text = "")
{
    std::string src = g_work + "/src", log = g_work + "/" + name + ".log";
    if (!ok(run({g_build + "/bin/vic", "-o", name, name + ".4gl"}, src))) {
        fprintf(stderr, "%s: vic failed\n", name.c_str());
        return false;
    }
    int st = run({g_build + "/bin/vshell", "-server", "-install", "-keeplog", "-logfile", log, src + "/" + name}, src);
    if (!ok(st)) {
        fprintf(stderr, "%s: vshell exited with status %d\n", name.c_str(), st);
        return false;
    }
    std::string got = logged_result(log), want = want_text;
    if (!peer.empty()) {
        if (!ok(run(peer, src, &want))) {
            fprintf(stderr, "%s: the peer failed\n", name.c_str());
            return false;
        }
        want = chomp(want);
    }
    if (got != want) {
        fprintf(stderr, "%s: vshell logged '%s', the peer gave '%s'\n", name.c_str(), got.c_str(), want.c_str());
        std::string text;
        run({find_on_path("tail"), "-5", log}, src, &text);
        fprintf(stderr, "%s", text.c_str());
        return false;
    }
    return true;
}

// Times one whole-program run per iteration; keeps the best for the ratios.
void register_run(const std::string &name, std::vector<std::string> argv)
{
    bench_register_run(name, std::move(argv), g_work + "/src", &g_best, &g_failed, 2);
}

}  // namespace

int main(int argc, char **argv)
{
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) { fprintf(stderr, "cannot resolve /proc/self/exe: %s\n", ec.message().c_str()); return 1; }
    if (!bench_enter_namespaces(argc, argv)) return 1;
    g_build = self.parent_path().parent_path().string();
    if (!bench_have_programs(g_build, {"bin/vic", "bin/vshell", "include6.2/vic_vshell"}, "vic vshell vic_includes"))
        return 1;
    if (const char *m = getenv("SIO_BENCH_MIB"); m && atol(m) > 0) g_mib = atol(m);
    g_lua = find_on_path("lua5.4");
    g_socat = find_on_path("socat");
    if (g_lua.empty() || g_socat.empty()) {
        fprintf(stderr, "lua5.4 and socat are both needed\n");
        return 1;
    }

    benchmark::Initialize(&argc, argv);
    if (!bench_root_set_up(g_build, &g_root)) {
        fprintf(stderr, "cannot set up the installation root\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    g_work = g_root.work;
    std::string src = g_work + "/src";
    write_file(src + "/write.4gl", write_4gl());
    write_file(g_work + "/write.lua", write_lua());
    write_file(src + "/lines.4gl", read_4gl);
    write_file(g_work + "/read.lua", read_lua);
    write_file(src + "/socket.4gl", socket_4gl());
    write_file(g_work + "/socket.sh", socket_sh());
    const std::string sh = find_on_path("sh");
    bool checked = check_one("write", {g_lua, g_work + "/write.lua"}) &&
                   fs::file_size(src + "/big.txt", ec) == fs::file_size(src + "/big_lua.txt", ec) &&
                   check_one("lines", {g_lua, g_work + "/read.lua"}) &&
                   check_one("socket", {sh, g_work + "/socket.sh"});
    fs::remove(src + "/big_lua.txt", ec);
    if (!checked) {
        bench_root_clean_up(&g_root);
        return 1;
    }

    register_run("BM_write/vshell", {g_build + "/bin/vshell", "-server", "-install", src + "/write"});
    register_run("BM_write/lua", {g_lua, g_work + "/write.lua"});
    register_run("BM_read/vshell", {g_build + "/bin/vshell", "-server", "-install", src + "/lines"});
    register_run("BM_read/lua", {g_lua, g_work + "/read.lua"});
    register_run("BM_socket/vshell", {g_build + "/bin/vshell", "-server", "-install", src + "/socket"});
    register_run("BM_socket/socat", {sh, g_work + "/socket.sh"});
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();

    // Ratio of the best wall times, ours / peer: below 1 means ours is faster.
    for (const char *b : {"write", "read"}) {
        std::string ours = std::string("BM_") + b + "/vshell", peer = std::string("BM_") + b + "/lua";
        if (g_best.count(ours) && g_best.count(peer) && g_best[peer] > 0)
            printf("%-16s / %-12s = %6.2f (goal at most 1.2)\n", ours.c_str(), peer.c_str(), g_best[ours] / g_best[peer]);
    }
    if (g_best.count("BM_socket/vshell") && g_best.count("BM_socket/socat") && g_best["BM_socket/vshell"] > 0)
        printf("%-16s / %-12s = %6.2f of socat's throughput (goal at least 0.5)\n", "BM_socket/vshell",
               "BM_socket/socat", g_best["BM_socket/socat"] / g_best["BM_socket/vshell"]);
    bench_root_clean_up(&g_root);
    return g_failed ? 1 : 0;
}
