// The print interface script $VSE/bin/lp<release>: its check at start-up,
// one call with an argument vector (never a shell), the user it runs as,
// its answer (a result line and an error line) and the reaping of the
// daemon's other children while the daemon waits for it.
//
// Invariants: a script is run only while it is a root-owned executable
// that neither its group (unless root's) nor others may change; the child
// takes groups, group and user id before it runs the script and runs
// nothing when one of them fails; a call never takes longer than the
// resource lp_timeout (the script is killed, the call fails).
#include "spool/sp_spoold.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"

std::string lp_result, lp_error;
bool lp_no_answer = false;

// Why a script may not be run: null when it may.
static const char *sp_script_refusal(const struct stat &st)
{
    if (!S_ISREG(st.st_mode) || !(st.st_mode & S_IXUSR)) return "not executable";
    if (st.st_uid != 0) return "not executable";
    if ((st.st_mode & S_IWGRP) && st.st_gid != 0) return "not executable";
    if (st.st_mode & S_IWOTH) return "not executable";
    return nullptr;
}

void lp_check(void)
{
    struct stat st;
    const char *path = sp.script.c_str();
    if (stat(path, &st) != 0) return;
    bool breach = (st.st_uid != 0 && (st.st_mode & S_IWUSR)) || (st.st_gid != 0 && (st.st_mode & S_IWGRP)) ||
                  (st.st_mode & S_IWOTH);
    if (breach) {
        log_start_mesg(__FILE__, __LINE__, "spoold", 0);
        log_printf("Possible security breach in %s\n", path);
        log_printf("Script should be owner root, mode 0755\n");
        log_stop_mesg();
        // What anyone could have changed is not made runnable here: an
        // administrator looks at it first.
        return;
    }
    if (st.st_uid == 0 && (st.st_mode & 07777) != 0755) {
        log_mesg(__FILE__, __LINE__, "spoold", LOG_KIND_INFO, "Lpcmd %s changed to mode 0755\n", path);
        chmod(path, 0755);
    }
}

// Closes every descriptor above standard error in a child.
static void sp_close_others(void)
{
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3U, ~0U, 0U) == 0) return;
#endif
    long max = sysconf(_SC_OPEN_MAX);
    for (long fd = 3; fd < (max > 0 ? max : 1024); ++fd) close(int(fd));
}

// Takes a line of at most `max` characters out of the text read so far.
static std::string sp_line(const std::string &text, size_t *at, size_t max)
{
    size_t end = text.find('\n', *at);
    size_t stop = end == std::string::npos ? text.size() : end;
    std::string line = text.substr(*at, std::min(stop - *at, max));
    *at = end == std::string::npos ? text.size() : end + 1;
    return line;
}

int lp(int uid, int gid, const std::vector<std::string> &args)
{
    std::string user_name;
    if (uid >= 0)
        if (struct passwd *pw = getpwuid(uid_t(uid))) user_name = pw->pw_name;
    return sp_lp_as(uid, gid, user_name, args);
}

// The groups of the accounts the script ran as in this cycle: looking them
// up (the system's group databases) in each call's child cost every call
// what the daemon waits for. A change of an account's groups is seen from
// the next cycle on.
static std::map<std::pair<std::string, gid_t>, std::vector<gid_t>> sp_groups;

void sp_forget_groups(void) { sp_groups.clear(); }

// The supplementary groups of an account (its group included); false when
// they cannot be listed.
static bool sp_groups_of(const std::string &name, gid_t gid, std::vector<gid_t> *out)
{
    auto key = std::make_pair(name, gid);
    auto it = sp_groups.find(key);
    if (it != sp_groups.end()) {
        *out = it->second;
        return true;
    }
    std::vector<gid_t> groups(32);
    for (int tries = 0; tries < 4; ++tries) {
        int n = int(groups.size());
        if (getgrouplist(name.c_str(), gid, groups.data(), &n) >= 0) {
            groups.resize(size_t(n));
            sp_groups.emplace(key, groups);
            *out = std::move(groups);
            return true;
        }
        if (n <= int(groups.size())) return false;
        groups.resize(size_t(n));
    }
    return false;
}

// A descriptor that becomes readable when the child has ended, or -1 where
// the system has none.
static int sp_child_watch(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(syscall(SYS_pidfd_open, pid, 0));
#else
    (void)pid;
    return -1;
#endif
}

// Ends a script that did not answer, and what it started.
static void sp_end_script(pid_t pid)
{
    if (kill(-pid, SIGKILL) != 0) kill(pid, SIGKILL);
}

int sp_lp_as(int uid, int gid, const std::string &user_name, const std::vector<std::string> &args)
{
    pd_debug(1, "lp()\n");
    lp_result.clear();
    lp_error.clear();
    lp_no_answer = false;
    std::vector<std::string> argv{sp.script, get_version(3) ? get_version(3) : "LINUX"};
    for (const std::string &a : args) argv.push_back(sp_cut(a));
    std::string text;
    for (size_t i = 0; i < argv.size(); ++i) text += (i ? " " : "") + argv[i];

    struct stat st;
    if (stat(sp.script.c_str(), &st) != 0) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s not found\n", sp.script.c_str());
        lp_no_answer = true;
        return -1;
    }
    if (sp_script_refusal(st)) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s not executable\n", sp.script.c_str());
        lp_no_answer = true;
        return -1;
    }
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: can't open pipe '%s'\n", sp.progname.c_str(), text.c_str());
        lp_error = "Can't open pipe";
        return -1;
    }
    std::vector<char *> cargv;
    for (std::string &a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    std::vector<gid_t> groups;
    bool listed = uid >= 0 && !user_name.empty() && sp_groups_of(user_name, gid_t(gid), &groups);
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: can't open pipe '%s'\n", sp.progname.c_str(), text.c_str());
        lp_error = "Can't open pipe";
        return -1;
    }
    if (pid == 0) {
        signal(SIGPIPE, SIG_DFL);
        // A group of its own, so that a script ended after the time-out
        // takes the commands it started with it.
        setpgid(0, 0);
        int null = open("/dev/null", O_RDONLY);
        if (null >= 0) dup2(null, 0);
        dup2(fds[1], 1);
        sp_close_others();
        if (uid >= 0) {
            bool ok = user_name.empty() ? setgroups(0, nullptr) == 0
                      : listed          ? setgroups(groups.size(), groups.data()) == 0
                                        : initgroups(user_name.c_str(), gid_t(gid)) == 0;
            if (!ok || setgid(gid_t(gid)) != 0 || setuid(uid_t(uid)) != 0) _exit(127);
        }
        execv(cargv[0], cargv.data());
        _exit(127);
    }
    setpgid(pid, pid);
    close(fds[1]);
    int watch = sp_child_watch(pid);
    pd_debug(2, "lp(cmd = '%s'), pid = %d\n", text.c_str(), int(pid));

    using clock = std::chrono::steady_clock;
    auto deadline = clock::now() + std::chrono::seconds(sp.lp_timeout > 0 ? sp.lp_timeout : 60);
    bool timed_out = false;
    std::string out;
    char buf[512];
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) { timed_out = true; break; }
        struct pollfd p = {fds[0], POLLIN, 0};
        int n = poll(&p, 1, int(std::min<long long>(left, 1000)));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) continue;
        ssize_t got = read(fds[0], buf, sizeof buf);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        // Only the first two lines count; the rest is read and dropped.
        if (out.size() < 4096) out.append(buf, size_t(got));
    }
    close(fds[0]);
    if (timed_out) sp_end_script(pid);
    for (;;) {
        int status = 0;
        pid_t r = waitpid(-1, &status, timed_out ? 0 : WNOHANG);
        if (r == pid) break;
        if (r > 0) { mark_job_is_ready(int(r), status); continue; }
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (left <= 0) {
            timed_out = true;
            sp_end_script(pid);
            continue;
        }
        // The answer is read: wait for the script's end itself rather than
        // looking again after a pause, which each call would pay for.
        if (watch >= 0) {
            struct pollfd p = {watch, POLLIN, 0};
            if (poll(&p, 1, int(std::min<long long>(left, 1000))) < 0 && errno != EINTR) {
                close(watch);
                watch = -1;
            }
            continue;
        }
        usleep(2000);
    }
    if (watch >= 0) close(watch);
    if (timed_out) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: '%s' did not answer within %d seconds and was ended\n",
                 sp.progname.c_str(), text.c_str(), int(sp.lp_timeout));
        lp_no_answer = true;
        lp_error = "Print interface script did not answer within " + std::to_string(sp.lp_timeout) + " seconds";
        return -1;
    }
    size_t at = 0;
    lp_result = sp_line(out, &at, 80);
    lp_error = sp_line(out, &at, 79);
    if (!lp_result.empty() && lp_result.back() == '\r') lp_result.pop_back();
    if (!lp_error.empty() && lp_error.back() == '\r') lp_error.pop_back();
    pd_debug(2, "lp() result = '%s'\n", lp_result.c_str());
    if (!lp_error.empty()) pd_debug(2, "lp() error  = '%s'\n", lp_error.c_str());
    if (lp_result.empty()) {
        lp_no_answer = true;
        return 1;
    }
    if (std::isdigit((unsigned char)lp_result[0]) || lp_result[0] == '-')
        return int(std::strtol(lp_result.c_str(), nullptr, 10));
    return 1;
}

int job_status(PrintJob &job) { return lp(-1, -1, {"-q", sp_get_str(job.request, rq.lpid)}); }
