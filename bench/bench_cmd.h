// Helpers of the benchmarks that time a shell command against a peer on one
// generated input file: a throw-away folder with a minimal installation root
// for the user, the folder of the benchmark's own executable, and the timed
// loop reporting the input's bytes per second.
#pragma once

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

// Makes /tmp/<prefix>_XXXXXX with root/lib/user/u, root/log and the extra
// folders (a space-separated list of relative names), and writes the
// current user's settings file with `user_settings`.
inline std::string bench_make_root(const char *prefix, const std::string &user_settings,
                                   const std::string &extra_dirs = "")
{
    std::string tmpl = std::string("/tmp/") + prefix + "_XXXXXX";
    std::string d = mkdtemp(tmpl.data());
    std::string mk = "mkdir -p " + d + "/root/lib/user/u " + d + "/root/log";
    for (size_t p = 0; p < extra_dirs.size();) {
        size_t e = extra_dirs.find(' ', p);
        if (e == std::string::npos) e = extra_dirs.size();
        if (e > p) mk += " " + d + "/" + extra_dirs.substr(p, e - p);
        p = e + 1;
    }
    std::system(mk.c_str());
    FILE *p = popen("id -un", "r");
    char user[256] = "root";
    if (p && fgets(user, sizeof user, p)) user[strcspn(user, "\n")] = 0;
    if (p) pclose(p);
    std::ofstream(d + "/root/lib/user/u/u" + user) << user_settings;
    return d;
}

// The folder of the running benchmark executable.
inline std::string bench_self_dir()
{
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    buf[n > 0 ? n : 0] = 0;
    std::string s = buf;
    return s.substr(0, s.rfind('/'));
}

// Runs `cmd` once per iteration; the bytes processed are the size of `input`.
inline void bench_run_command(benchmark::State &state, const std::string &cmd, const std::string &input)
{
    for (auto _ : state)
        if (std::system(cmd.c_str()) != 0) state.SkipWithError(cmd.c_str());
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(std::ifstream(input, std::ios::ate).tellg()));
}
