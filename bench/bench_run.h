// Helpers of the whole-program benchmarks: finding a peer on PATH, running a
// program as a child, writing fixture files and reading the result a 4GL
// program logged. Each benchmark is its own executable, so these are plain
// inline functions.
#pragma once

#include <fcntl.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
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
