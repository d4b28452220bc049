// The character display server against ncurses: a 4GL program (compiled by
// vic, run by vshell) drawing 500 full-screen 80x24 frames through va on a
// pseudo-terminal that is drained all the time, against the same frames
// drawn by ncurses into a drained pseudo-terminal. Reported: frames per
// second (the start-up of va and vshell, timed with a program of no frames,
// is taken off) and bytes written per frame; and requests per second that
// va answers to the scripted VM peer.
//
// The root is laid out by the installation step and its area made by
// shmadmin, in private namespaces (bench_run.h); ncurses is loaded with
// dlopen, since both libraries use the classic curses names.
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <filesystem>
#include <string>

#include "bench/bench_run.h"

namespace fs = std::filesystem;

namespace {

std::string g_build;
BenchRoot g_root;
constexpr int kFrames = 500;

const char kLetters[] = "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijklmnopqr";

std::string frames_source(int frames)
{
    return "long w, f, r\nstring t(80)\nfunction main()\n{\n  w = new.window(24, 80, 1, 1)\n  for f = 1 to " +
           std::to_string(frames) + "\n    for r = 1 to 24\n      t = sprintf$(\"%05d:%02d %s\", f, r, \"" + kLetters +
           "\")\n      print cp$(1, r), t\n    endfor\n    w = refresh()\n  endfor\n}\n";
}

// Runs argv on a new pseudo-terminal (80x24) as its controlling terminal,
// draining the master until the child ends; the bytes written.
size_t run_on_pty(const std::vector<std::string> &argv, const std::vector<std::string> &env, double *seconds)
{
    int master = -1;
    winsize ws{24, 80, 0, 0};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return 0;
    if (pid == 0) {
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> a;
        for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    size_t total = 0;
    char buf[65536];
    for (;;) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 1000) < 0) break;
        ssize_t n = read(master, buf, sizeof buf);
        if (n <= 0) break;   // EIO once the child's side has closed
        total += size_t(n);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(master);
    return total;
}

// As run_on_pty, feeding `keys` into the terminal as the program reads
// them (the terminal's input queue is small).
size_t run_on_pty_typing(const std::vector<std::string> &argv, const std::vector<std::string> &env,
                         const std::string &keys, double *seconds)
{
    int master = -1;
    winsize ws{24, 80, 0, 0};
    auto t0 = std::chrono::steady_clock::now();
    pid_t pid = forkpty(&master, nullptr, nullptr, &ws);
    if (pid < 0) return 0;
    if (pid == 0) {
        for (const std::string &e : env) putenv(const_cast<char *>(e.c_str()));
        std::vector<char *> a;
        for (const std::string &s : argv) a.push_back(const_cast<char *>(s.c_str()));
        a.push_back(nullptr);
        execv(a[0], a.data());
        _exit(127);
    }
    fcntl(master, F_SETFL, O_NONBLOCK);
    size_t total = 0, sent = 0;
    char buf[65536];
    // Keys typed before the program's window shows would reach the
    // server's start-up display, which takes none: type once it is "ready".
    std::string seen;
    bool ready = false;
    for (;;) {
        if (std::chrono::steady_clock::now() - t0 > std::chrono::seconds(60)) {
            kill(pid, SIGKILL);   // a run that hangs is reported, not waited for
            break;
        }
        pollfd p{master, short(POLLIN | (ready && sent < keys.size() ? POLLOUT : 0)), 0};
        if (poll(&p, 1, 1000) < 0) break;
        if ((p.revents & POLLOUT) && sent < keys.size()) {
            ssize_t n = write(master, keys.data() + sent, std::min<size_t>(64, keys.size() - sent));
            if (n > 0) sent += size_t(n);
        }
        if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t n = read(master, buf, sizeof buf);
            if (n <= 0 && errno != EAGAIN) break;
            if (n > 0) {
                total += size_t(n);
                if (!ready) {
                    seen.append(buf, size_t(n));
                    ready = seen.find("ready") != std::string::npos;
                }
            }
        }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    close(master);
    return total;
}

// Bytes the VM read from and wrote to its display link, from a traced
// run's system calls (strace -y names each descriptor: the link is the one
// socket or pipe the VM has; files and the terminal are left out).
size_t link_bytes(const std::string &trace)
{
    std::ifstream in(trace);
    size_t total = 0;
    for (std::string line; std::getline(in, line);) {
        bool io = line.find("read(") != std::string::npos || line.find("write(") != std::string::npos ||
                  line.find("recv") != std::string::npos || line.find("send") != std::string::npos;
        bool link = io && (line.find("<socket:") != std::string::npos || line.find("<pipe:") != std::string::npos ||
                           line.find("<UNIX") != std::string::npos || line.find("<TCP") != std::string::npos);
        size_t eq = line.rfind("= ");
        if (link && eq != std::string::npos) {
            long n = std::atol(line.c_str() + eq + 2);
            if (n > 0) total += size_t(n);
        }
    }
    return total;
}

constexpr int kFields = 1000;
double g_fields[2] = {0, 0}, g_fields_empty[2] = {0, 0};
size_t g_field_bytes[2] = {0, 0}, g_field_empty_bytes[2] = {0, 0};

// One traced run: the bytes on the VM's link.
size_t traced_link_bytes(std::vector<std::string> argv, std::vector<std::string> env, const std::string &keys)
{
    env[1] = "DS_AS=traced";
    double s = 0;
    std::remove((g_root.work + "/link.trace").c_str());
    run_on_pty_typing(argv, env, keys, &s);
    return link_bytes(g_root.work + "/link.trace");
}

// A program reading 1,000 fields of 20 typed-ahead characters, edited by
// va or (nofields) by the VM over the link. The same program reading no
// field is run too and its time and bytes taken off: the start and the
// end of a VM session (its display's start-up and close pauses) are the
// same for both and no part of field input.
void BM_va_fields(benchmark::State &state, int nofields)
{
    std::string keys;
    for (int i = 0; i < kFields; i++) keys += "abcdefghijklmnopqrst\r";
    std::vector<std::string> env = {"VSE=" + g_root.vse, "DS_AS=vshell", "TERM=vt100"};
    std::vector<std::string> argv = {g_root.vse + "/bin/va"};
    if (nofields) argv.push_back("-nofields");
    for (const char *a : {"--", "-install", "ofields"}) argv.push_back(a);
    std::vector<std::string> empty = argv;
    empty.back() = "ofields0";
    for (auto _ : state) {
        double s = 0, e = 0;
        run_on_pty_typing(argv, env, keys, &s);
        run_on_pty_typing(empty, env, "", &e);
        state.SetIterationTime(s);
        if (!g_fields[nofields] || s < g_fields[nofields]) g_fields[nofields] = s;
        if (!g_fields_empty[nofields] || e < g_fields_empty[nofields]) g_fields_empty[nofields] = e;
    }
    g_field_bytes[nofields] = traced_link_bytes(argv, env, keys);
    g_field_empty_bytes[nofields] = traced_link_bytes(empty, env, "");
    state.counters["link_bytes"] = double(g_field_bytes[nofields]);
    state.counters["empty_link_bytes"] = double(g_field_empty_bytes[nofields]);
}

double g_va_frames = 0, g_va_empty = 0, g_nc = 0;
size_t g_va_bytes = 0, g_va_empty_bytes = 0, g_nc_bytes = 0;

void BM_va_frames(benchmark::State &state)
{
    std::vector<std::string> env = {"VSE=" + g_root.vse, "DS_AS=vshell", "TERM=vt100"};
    for (auto _ : state) {
        double full = 0, empty = 0;
        size_t b_full = run_on_pty({g_root.vse + "/bin/va", "--", "-install", "oframes"}, env, &full);
        size_t b_empty = run_on_pty({g_root.vse + "/bin/va", "--", "-install", "onone"}, env, &empty);
        state.SetIterationTime(full - empty > 0 ? full - empty : full);
        if (!g_va_frames || full - empty < g_va_frames - g_va_empty) {
            g_va_frames = full;
            g_va_empty = empty;
        }
        g_va_bytes = b_full;
        g_va_empty_bytes = b_empty;
    }
    state.counters["fps"] = double(kFrames) / (g_va_frames - g_va_empty);
    state.counters["bytes_per_frame"] = double(g_va_bytes - g_va_empty_bytes) / kFrames;
}

struct Ncurses {
    void *lib = nullptr;
    void *(*newterm)(const char *, FILE *, FILE *);
    int (*endwin)();
    void (*delscreen)(void *);
    void *(*newwin)(int, int, int, int);
    int (*wmove)(void *, int, int);
    int (*waddnstr)(void *, const char *, int);
    int (*wrefresh)(void *);
    bool load()
    {
        lib = dlopen("libncursesw.so.6", RTLD_NOW | RTLD_LOCAL | RTLD_DEEPBIND);
        if (!lib) return false;
        auto get = [this](auto &fn, const char *name) {
            fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name));
            return fn != nullptr;
        };
        return get(newterm, "newterm") && get(endwin, "endwin") && get(delscreen, "delscreen") &&
               get(newwin, "newwin") && get(wmove, "wmove") && get(waddnstr, "waddnstr") && get(wrefresh, "wrefresh");
    }
};

void BM_ncurses_frames(benchmark::State &state)
{
    Ncurses nc;
    if (!nc.load()) {
        state.SkipWithError("libncursesw.so.6 not loadable");
        return;
    }
    for (auto _ : state) {
        int master = -1, slave = -1;
        winsize ws{24, 80, 0, 0};
        openpty(&master, &slave, nullptr, nullptr, &ws);
        fcntl(master, F_SETFL, O_NONBLOCK);
        FILE *out = fdopen(dup(slave), "w");
        FILE *in = fdopen(dup(slave), "r");
        setenv("LINES", "24", 1);
        setenv("COLUMNS", "80", 1);
        size_t bytes = 0;
        char buf[65536];
        auto drain = [&] {
            ssize_t n;
            while ((n = read(master, buf, sizeof buf)) > 0) bytes += size_t(n);
        };
        auto t0 = std::chrono::steady_clock::now();
        void *screen = nc.newterm("vt100", out, in);
        void *w = nc.newwin(24, 80, 0, 0);
        for (int f = 1; f <= kFrames; f++) {
            for (int r = 1; r <= 24; r++) {
                char line[96];
                std::snprintf(line, sizeof line, "%05d:%02d %s", f, r, kLetters);
                nc.wmove(w, r - 1, 0);
                nc.waddnstr(w, line, -1);
            }
            nc.wrefresh(w);
            drain();
        }
        nc.endwin();
        drain();
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        nc.delscreen(screen);
        std::fclose(out);
        std::fclose(in);
        close(slave);
        close(master);
        state.SetIterationTime(s);
        if (!g_nc || s < g_nc) g_nc = s;
        g_nc_bytes = bytes;
    }
    state.counters["fps"] = double(kFrames) / g_nc;
    state.counters["bytes_per_frame"] = double(g_nc_bytes) / kFrames;
}

// The scripted VM peer sends requests that each draw into a window; the
// last one waits for a reply, so every request has been served.
double g_peer = 0;
constexpr int kRequests = 20000;

void BM_va_peer_requests(benchmark::State &state)
{
    std::string run = g_root.work + "/peer.run";
    std::string script = "ack\nrequest InitServer 0 0\nwait 0\nrequest CreateProcess 1 0\n"
                         "request CreateMainWindow 1 11 DsNprocessGroup=1\n"
                         "request CreateCWindow 1 12 DsNparent=11 DsNrows=24 DsNcolumns=80 DsNtype=1\n";
    for (int i = 0; i < kRequests; i++)
        script += "request PrintString 1 12 DsNx=" + std::to_string(i % 70) + " DsNy=" + std::to_string(i % 24) +
                  " DsNstring=abcdefgh\n";
    script += "request GetCWindow 1 12 DsNtype=30\nwait 1\nrequest CloseServer 0 0\nflush\n";
    write_file(run, script);
    std::vector<std::string> env = {"VSE=" + g_root.vse, "DS_AS=peer", "TERM=vt100"};
    for (auto _ : state) {
        double s = 0;
        run_on_pty({g_root.vse + "/bin/va", "--", "-run", run, "-out", g_root.work + "/peer.out"}, env, &s);
        state.SetIterationTime(s);
        if (!g_peer || s < g_peer) g_peer = s;
    }
    state.counters["requests_per_second"] = double(kRequests) / g_peer;
}

}  // namespace

int main(int argc, char **argv)
{
    std::error_code ec;
    fs::path self = fs::canonical("/proc/self/exe", ec);
    if (ec) return 1;
    if (!bench_enter_namespaces(argc, argv)) return 1;
    g_build = self.parent_path().parent_path().string();
    benchmark::Initialize(&argc, argv);
    if (!bench_root_set_up(g_build, &g_root)) {
        fprintf(stderr, "cannot set up the installation root\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    // "traced" runs the VM under strace for the bytes on its link.
    std::string strace = find_on_path("strace");
    write_file(g_root.work + "/traced.sh", "#!/bin/sh\nexec " + strace + " -o " + g_root.work +
                                               "/link.trace -y -e trace=read,write,readv,writev,recvfrom,sendto,recvmsg,sendmsg " + g_root.vse + "/bin/vshell \"$@\"\n");
    chmod((g_root.work + "/traced.sh").c_str(), 0755);
    write_file(g_root.vse + "/lib/ipc_info", "vshell p " + g_root.vse + "/bin/vshell\npeer p " + g_build +
                                                 "/bin/ds_testvm\ntraced p " + g_root.work + "/traced.sh\n");
    std::string src = g_root.work + "/src";
    write_file(src + "/frames.4gl", frames_source(kFrames));
    write_file(src + "/none.4gl", frames_source(0));
    for (int n : {kFields, 0})
        write_file(src + (n ? "/fields.4gl" : "/fields0.4gl"),
                   "long w, i\nstring d(20)\nfunction main()\n{\n  w = new.window(5, 40, 1, 1)\n  print \"ready\"\n"
                   "  w = refresh()\n"
                   "  for i = 1 to " + std::to_string(n) + "\n    data.input(\"1 1 0 20\", d, \"\")\n"
                   "  endfor\n  vsh.mesg$(d)\n}\n");
    if (!ok(run({g_root.vse + "/bin/vic", "-o", "oframes", "frames.4gl"}, src)) ||
        !ok(run({g_root.vse + "/bin/vic", "-o", "onone", "none.4gl"}, src)) ||
        !ok(run({g_root.vse + "/bin/vic", "-o", "ofields", "fields.4gl"}, src)) ||
        !ok(run({g_root.vse + "/bin/vic", "-o", "ofields0", "fields0.4gl"}, src))) {
        fprintf(stderr, "vic failed\n");
        bench_root_clean_up(&g_root);
        return 1;
    }
    benchmark::RegisterBenchmark("BM_va_frames", BM_va_frames)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_ncurses_frames", BM_ncurses_frames)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_va_peer_requests", BM_va_peer_requests)
        ->UseManualTime()
        ->Iterations(3)
        ->Unit(benchmark::kMillisecond);
    for (int nofields : {0, 1})
        benchmark::RegisterBenchmark(nofields ? "BM_va_fields/vm_edits" : "BM_va_fields/va_edits",
                                     [nofields](benchmark::State &st) { BM_va_fields(st, nofields); })
            ->UseManualTime()
            ->Iterations(3)
            ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (g_va_frames > g_va_empty && g_nc > 0) {
        double va_fps = kFrames / (g_va_frames - g_va_empty), nc_fps = kFrames / g_nc;
        printf("frames per second: va %.0f, ncurses %.0f; ncurses/va time %.2f (goal at most 1.5)\n", va_fps, nc_fps,
               nc_fps / va_fps);
        printf("bytes per frame: va %.0f, ncurses %.0f (goal: no more)\n",
               double(g_va_bytes - g_va_empty_bytes) / kFrames, double(g_nc_bytes) / kFrames);
    }
    if (g_peer > 0) printf("scripted peer: %.0f requests per second\n", kRequests / g_peer);
    if (g_fields[0] > 0 && g_fields[1] > 0) {
        double va = g_fields[0] - g_fields_empty[0], vm = g_fields[1] - g_fields_empty[1];
        size_t va_bytes = g_field_bytes[0] - std::min(g_field_bytes[0], g_field_empty_bytes[0]);
        size_t vm_bytes = g_field_bytes[1] - std::min(g_field_bytes[1], g_field_empty_bytes[1]);
        printf("1000 typed fields (a session without fields taken off): va edits %.0f ms, the VM edits %.0f ms "
               "(%.2fx, goal >= 2); link bytes %zu vs %zu (%.1fx fewer, goal >= 5)\n",
               va * 1000, vm * 1000, va > 0 ? vm / va : 0.0, va_bytes, vm_bytes,
               va_bytes ? double(vm_bytes) / double(va_bytes) : 0.0);
    }
    bench_root_clean_up(&g_root);
    return 0;
}
