// Helpers of the whole-program benchmarks: finding a peer on PATH, running a
// program as a child, writing fixture files and reading the result a 4GL
// program logged. Each benchmark is its own executable, so these are plain
// inline functions.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <map>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

// The first executable called `name` on PATH, or "" when there is none.
inline std::string find_on_path(const char *name)
{
    const char *path = getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string d; std::getline(dirs, d, ':');) {
        std::string p = (d.empty() ? "." : d) + "/" + name;
        if (access(p.c_str(), X_OK) == 0) return p;
    }
    return "";
}

// Runs argv[0] (a path) with argv in `cwd`; stdout goes to `out` (or
// /dev/null), stderr to /dev/null. Returns the wait status, -1 on failure.
inline int run(const std::vector<std::string> &argv, const std::string &cwd,
               std::string *out = nullptr)
{
    int fds[2] = {-1, -1};
    if (out && pipe(fds) != 0) return -1;
    pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(out ? fds[1] : null, 1);
        dup2(null, 2);
        if (out) { close(fds[0]); close(fds[1]); }
        if (chdir(cwd.c_str()) != 0) _exit(126);
        std::vector<char *> args;
        for (const auto &a : argv) args.push_back(const_cast<char *>(a.c_str()));
        args.push_back(nullptr);
        execv(args[0], args.data());
        _exit(127);
    }
    if (out) {
        close(fds[1]);
        char buf[4096];
        ssize_t n;
        while ((n = read(fds[0], buf, sizeof buf)) > 0) out->append(buf, n);
        close(fds[0]);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) return -1;
    return status;
}

inline bool ok(int status) { return status == 0; }

inline void write_file(const std::string &path, const std::string &text)
{
    std::ofstream(path, std::ios::binary) << text;
}

// The last message the program logged: "S:<n>:<who>(<pid>):<text>".
inline std::string logged_result(const std::string &log)
{
    std::ifstream in(log);
    static const std::regex line(R"(^S:[0-9]*:[^(]*\([0-9]*\):(.*)$)");
    std::string got;
    std::smatch m;
    for (std::string s; std::getline(in, s);)
        if (std::regex_match(s, m, line)) got = m[1];
    return got;
}

inline std::string chomp(std::string s)
{
    while (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
}

// Re-executes the running benchmark once inside private IPC, PID and mount
// namespaces, so that the shared-memory area, its clock daemon and every VM
// end with the benchmark whatever happens. Returns only inside them (true)
// or when that fails (false, with the reason printed).
inline bool bench_enter_namespaces(int argc, char **argv)
{
    if (getenv("VSE_BENCH_NS")) return true;
    std::string unshare = find_on_path("unshare");
    if (unshare.empty()) { fprintf(stderr, "no unshare on PATH\n"); return false; }
    setenv("VSE_BENCH_NS", "1", 1);
    std::vector<std::string> words{"unshare", "--ipc", "--pid", "--fork", "--mount-proc", "/proc/self/exe"};
    std::error_code ec;
    words.back() = std::filesystem::canonical("/proc/self/exe", ec).string();
    if (ec) { fprintf(stderr, "cannot resolve /proc/self/exe: %s\n", ec.message().c_str()); return false; }
    std::vector<char *> args;
    for (std::string &w : words) args.push_back(w.data());
    for (int i = 1; i < argc; i++) args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(unshare.c_str(), args.data());
    perror("unshare");
    return false;
}

// The installation root of a whole-program benchmark: <work>/vse laid out by
// the build's installation step, its shared-memory area made by the
// installed shmadmin; sources go below <work>/src. $VSE names the root.
struct BenchRoot {
    std::string work, vse;
    bool area = false;
};

inline bool bench_root_set_up(const std::string &build, BenchRoot *root)
{
    char tmpl[] = "/tmp/vse_bench.XXXXXX";
    if (!mkdtemp(tmpl)) return false;
    root->work = tmpl;
    root->vse = root->work + "/vse";
    setenv("VSE", root->vse.c_str(), 1);
    for (const char *v : {"VSE_TMP", "VSE_BIN", "VSE_LOG", "VSE_LIB_PATH", "VSE_SHLIB"}) unsetenv(v);
    std::error_code ec;
    std::filesystem::create_directories(root->work + "/src", ec);
    std::string cmake = find_on_path("cmake");
    if (cmake.empty()) { fprintf(stderr, "no cmake on PATH\n"); return false; }
    if (!ok(run({cmake, "--install", build, "--prefix", root->vse}, root->work))) {
        fprintf(stderr, "cmake --install %s failed\n", build.c_str());
        return false;
    }
    if (!ok(run({root->vse + "/bin/shmadmin", "-i"}, root->work))) {
        fprintf(stderr, "shmadmin -i failed\n");
        return false;
    }
    root->area = true;
    return true;
}

inline void bench_root_clean_up(BenchRoot *root)
{
    if (root->work.empty()) return;
    if (root->area) run({root->vse + "/bin/shmadmin", "-k"}, root->work);
    root->area = false;
    std::error_code ec;
    std::filesystem::remove_all(root->work, ec);
    root->work.clear();
}

// Registers `name`: argv run in `cwd`, timed around the whole run, once per
// iteration (manual time); the best time goes into *best for the ratios, a
// failing run stops the benchmark with its status and sets *failed.
inline void bench_register_run(const std::string &name, std::vector<std::string> argv, std::string cwd,
                               std::map<std::string, double> *best, bool *failed, int iterations = 3)
{
    benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State &state) {
        for (auto _ : state) {
            auto t0 = std::chrono::steady_clock::now();
            int st = run(argv, cwd);
            double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
            if (!ok(st)) {
                *failed = true;
                state.SkipWithError(("exit status " + std::to_string(st)).c_str());
                break;
            }
            state.SetIterationTime(s);
            auto it = best->find(name);
            if (it == best->end() || s < it->second) (*best)[name] = s;
        }
    })->UseManualTime()->Iterations(iterations)->Unit(benchmark::kMillisecond);
}

// Runs `peer` and `ours` (argv, in `cwd`) one after the other `rounds`
// times, so that both see the same load of a shared machine, and returns the
// median of the peer's times over the median of ours (above 1: ours faster);
// 0 when a run fails.
inline double bench_alternating_ratio(const std::vector<std::string> &peer, const std::vector<std::string> &ours,
                                      const std::string &cwd, int rounds)
{
    std::vector<double> t[2];
    for (int k = 0; k < rounds; k++)
        for (int w = 0; w < 2; w++) {
            auto t0 = std::chrono::steady_clock::now();
            if (!ok(run(w ? ours : peer, cwd))) return 0;
            t[w].push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        }
    for (auto &v : t) std::sort(v.begin(), v.end());
    return t[1][size_t(rounds / 2)] > 0 ? t[0][size_t(rounds / 2)] / t[1][size_t(rounds / 2)] : 0;
}

// True when the build folder holds every one of `paths`; else says which
// targets to build.
inline bool bench_have_programs(const std::string &build, std::initializer_list<const char *> paths,
                                const char *targets)
{
    for (const char *p : paths)
        if (access((build + "/" + p).c_str(), F_OK) != 0) {
            fprintf(stderr, "no %s/%s: build the targets %s\n", build.c_str(), p, targets);
            return false;
        }
    return true;
}

// Compiles src/<name>.4gl with the build's vic, runs it with vshell and,
// when `lua` is given, compares what it logged with what <work>/<name>.lua
// prints; false after saying what went wrong.
inline bool bench_program_matches_lua(const std::string &build, const std::string &work, const std::string &name,
                                      const std::string &lua)
{
    std::string src = work + "/src", log = work + "/" + name + ".log";
    if (!ok(run({build + "/bin/vic", "-o", name, name + ".4gl"}, src))) {
        fprintf(stderr, "%s: vic failed\n", name.c_str());
        return false;
    }
    int st = run({build + "/bin/vshell", "-server", "-install", "-keeplog", "-logfile", log, src + "/" + name}, src);
    if (!ok(st)) {
        fprintf(stderr, "%s: vshell exited with status %d\n", name.c_str(), st);
        return false;
    }
    if (lua.empty()) return true;
    std::string want, got = logged_result(log);
    if (!ok(run({lua, work + "/" + name + ".lua"}, src, &want))) {
        fprintf(stderr, "%s: lua5.4 failed\n", name.c_str());
        return false;
    }
    if (got != chomp(want)) {
        fprintf(stderr, "%s: vshell logged '%s', lua printed '%s'\n", name.c_str(), got.c_str(), chomp(want).c_str());
        return false;
    }
    return true;
}
