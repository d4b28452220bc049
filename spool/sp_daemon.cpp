// The daemon's life: its resources, the lock file "pd_lock" that makes it
// the one daemon of the installation, start-up (user, shell, script,
// logon, tables, cleanup), the cycle of the main loop, and the orderly
// stop that puts every held job back to waiting.
//
// Invariants: the lock file is created exclusively and without following
// a link, and is removed on every exit after it was created (never in stop
// mode, where it belongs to the running daemon); signals are only noted by
// their handler and acted on at the cycle's safe points.
#include "spool/sp_spoold.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/resource.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_client.h"
#include "lib/qpd/qpd.h"

// Runs the spooler as one polling process. init_daemon prepares the user, shell, script path,
// database session and tables, then spoold_loop repeats spoold_cycle, which follows printing jobs,
// takes new work, submits converted files and sleeps. Everything shares the global sp, whose
// lock_created flag decides whether an exit may delete the lock file, so create_lockfile has to
// come before init_daemon(true). A signal travels from catcher through sp_signal to
// sp_check_signal, which runs close_and_exit between two steps of a cycle.
SpState sp;
volatile sig_atomic_t sp_signal = 0;

static time_t sp_system_clock(void) { return time(nullptr); }
// Dates and the strict interval are read through this pointer, so replacing it shifts both;
// sp_sleep does not use it and really waits.
time_t (*sp_clock)(void) = sp_system_clock;

void pd_debug(int level, const char *format, ...)
{
    if (level > sp.debug) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

void sp_utc_now(long *day, long *hhmm)
{
    int64_t t = int64_t(sp_clock());
    // Rounds towards the earlier day, so that secs stays within 0..86399 before 1970 too: t = -1
    // gives days = -1 and secs = 86399, which is 2359 of the day before.
    int64_t days = t >= 0 ? t / 86400 : -((-t + 86399) / 86400);
    int64_t secs = t - days * 86400;
    *day = long(SP_EPOCH_DAY + days);
    *hhmm = long(secs / 3600 * 100 + secs % 3600 / 60);
}

// Converts to minutes, adds and converts back, because hhmm is a decimal clock reading and cannot
// be added to directly: day 10 at 2330 plus 2 hours is 15810 + 120 = 15930 minutes, which is day
// 11 at 130.
void sp_add_hours(long day, long hhmm, int64_t hours, long *out_day, long *out_hhmm)
{
    // The last minute of day 3652059; later results are held at that day, 2359.
    constexpr int64_t last = int64_t(3652059) * 1440 + 23 * 60 + 59;
    int64_t minutes = int64_t(day) * 1440 + hhmm / 100 * 60 + hhmm % 100;
    if (hours > last / 60) hours = last / 60;   // no overflow below
    minutes += hours * 60;
    if (minutes > last) minutes = last;
    if (minutes < 0) minutes = 0;
    *out_day = long(minutes / 1440);
    *out_hhmm = long(minutes % 1440 / 60 * 100 + minutes % 60);
}

// ---------------------------------------------------------------- resources

static ResourceDescriptor sp_resources[] = {
    {.name = "maxproc", .address = &sp.maxproc, .flags = RES_INT, .default_text = "20", .env_name = ""},
    {.name = "maxtries", .address = &sp.maxtries, .flags = RES_INT, .default_text = "30", .env_name = ""},
    {.name = "sleeptime", .address = &sp.sleeptime, .flags = RES_INT, .default_text = "10", .env_name = ""},
    {.name = "shell_cmd", .address = &sp.shell_cmd, .flags = RES_STRING, .env_name = ""},
    {.name = "strict", .address = &sp.strict, .flags = RES_INT, .default_text = "0", .env_name = ""},
    {.name = "purge_interval", .address = &sp.purge_interval, .flags = RES_INT, .default_text = "1", .env_name = ""},
    // Seconds a call of the print interface script may take before it is ended.
    {.name = "lp_timeout", .address = &sp.lp_timeout, .flags = RES_INT, .default_text = "60", .env_name = ""},
    {},
};

void sp_register_resources(void)
{
    // Registration happens once per process, so sp.progname, which names the defaults file, must
    // be set before the first call.
    static bool done = false;
    if (done) return;
    done = true;
    al_add_resources(sp_resources);
    std::string file = "lib/defaults/" + sp.progname;
    if (access((std::string(get_vse()) + "/" + file).c_str(), R_OK) == 0)
        al_load_specified_res(file.c_str(), sp_resources);
}

// ---------------------------------------------------------------- lock file

void remove_lockfile(void)
{
    // The path is still empty when this process has not tried to create the lock; building it here
    // lets such a caller remove a file left behind.
    if (sp.lockfile.empty()) sp.lockfile = std::string(get_vse_tmp()) + "/pd_lock";
    if (unlink(sp.lockfile.c_str()) != 0)
        log_mesg(__FILE__, __LINE__, "spoold", 0, "spoold could not remove lockfile: '%s'", sp.lockfile.c_str());
    // Cleared even when unlink failed, so a later sp_drop_lock cannot delete a lock that another
    // daemon has created since.
    sp.lock_created = false;
}

static void sp_drop_lock(void)
{
    if (sp.lock_created) remove_lockfile();
}

int create_lockfile(bool remove_first)
{
    sp.lockfile = std::string(get_vse_tmp()) + "/pd_lock";
    if (remove_first) remove_lockfile();
    // O_EXCL makes the test for an existing file and its creation one step, so of two daemons
    // starting together only one succeeds.
    int fd = open(sp.lockfile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        if (errno == EEXIST)
            log_mesg(__FILE__, __LINE__, "spoold", 0, "spoold: there is a spoold running or '%s' was not removed",
                     sp.lockfile.c_str());
        else
            log_mesg(__FILE__, __LINE__, "spoold", 0, "spoold could not create lockfile");
        return -1;
    }
    sp.lock_created = true;
    // The umask may have taken bits from the mode given to open; this sets 0644 regardless.
    fchmod(fd, 0644);
    std::string pid = std::to_string(getpid());
    bool ok = write(fd, pid.data(), pid.size()) == ssize_t(pid.size());
    // close comes first in the condition so that the descriptor is released even after a short
    // write. Either failure removes the file again.
    if (close(fd) != 0 || !ok) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "spoold could not create lockfile");
        remove_lockfile();
        return -1;
    }
    return 0;
}

// ---------------------------------------------------------------- start and stop

static bool sp_choose_shell(void)
{
    // A configured shell_cmd is taken without testing that it can be executed; only the built-in
    // candidates are tested.
    if (sp.shell_cmd && *sp.shell_cmd) {
        sp.shell = sp.shell_cmd;
        return true;
    }
    for (const char *s : {"/bin/sh", "/usr/bin/sh", "/bin/ksh", "/usr/bin/ksh"})
        if (access(s, X_OK) == 0) {
            sp.shell = s;
            return true;
        }
    return false;
}

// Returns only on success; each failure ends the process with status 1. With start false, neither
// the lock nor the queue is touched.
int init_daemon(bool start)
{
    const char *prog = sp.progname.c_str();
    sp_register_resources();
    int u = init_user();
    if (u != 0) {
        if (u == USER_NOT_ALLOWED || u == USER_ERROR)
            log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: Can't find user file '%s'", prog, user_info.user_name);
        else
            log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: You have no permission according to dd", prog);
        if (start) sp_drop_lock();
        exit(1);
    }
    if (!sp_choose_shell()) {
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: No shell defined\n", prog);
        if (start) sp_drop_lock();
        exit(1);
    }
    // Must be set before lp_check, which examines the file at sp.script.
    sp.script = std::string(get_vse()) + "/bin/lp" + VSE_RELEASE;
    lp_check();
    init_local_dd();
    // The session is requested only after a successful logon, and a session number of 0 counts as
    // failure.
    if (vdb_logon(prog) != 0 || (sp.session = vdb_start_session(prog)) == 0) {
        log_mesg(__FILE__, __LINE__, "vdb_logon", 0, "%s: database logon failed, vdb_errno %d", prog, vdb_errno);
        if (start) sp_drop_lock();
        exit(1);
    }
    if (open_tables() != 0) {
        if (start) sp_drop_lock();
        exit(1);
    }
    if (start) {
        clear_busy_fields();
        cleanup_queue();
    }
    return 0;
}

void stop_spoold(void)
{
    if (write_terminate_record() != 0)
        log_mesg(__FILE__, __LINE__, "spoold", 0, "%s: Could not insert terminate record", sp.progname.c_str());
    sp_commit();
    close_tables();
    vdb_logoff();
}

void close_and_exit(void)
{
    // Needs the tables still open, and its changes are covered by the commit that follows.
    cleanup_printer_list();
    sp_commit();
    close_tables();
    signal(SIGCHLD, SIG_DFL);
    // Under test this function returns instead of exiting, so callers must stop their own work
    // afterwards; sp.stopped tells them.
    if (sp.in_tests) {
        sp.stopped = true;
        sp_drop_lock();
        return;
    }
    if (vdb_logoff() < 0)
        log_mesg(__FILE__, __LINE__, "spoold", LOG_DEST_FILE, "%s: vdb_logoff failed", sp.progname.c_str());
    // Dropped last, so that no new daemon can start while this one is still using the database.
    sp_drop_lock();
    exit(0);
}

// Ignoring the signal from now on keeps a repeat of it from disturbing the stop already under way.
static void catcher(int signal_number)
{
    // Only noted here: the loop stops at its next safe point.
    signal(signal_number, SIG_IGN);
    sp_signal = signal_number;
}

void set_signals(void)
{
    for (int s : {SIGTTOU, SIGTTIN, SIGTSTP}) signal(s, SIG_IGN);
    // With no SA_RESTART flag, a signal cuts usleep short and sp_sleep notices it at once.
    struct sigaction sa = {};
    sa.sa_handler = catcher;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGHUP, SIGINT, SIGQUIT, SIGTERM}) sigaction(s, &sa, nullptr);
    // An inherited SIG_IGN would let the kernel discard ended children, and waitpid could no
    // longer report the filters' exit status.
    signal(SIGCHLD, SIG_DFL);
    signal(SIGPIPE, SIG_IGN);
    setsid();
}

bool sp_check_signal(void)
{
    if (sp.stopped) return true;
    if (!sp_signal) return false;
    int s = sp_signal;
    sp_signal = 0;
    log_mesg(__FILE__, __LINE__, "stop", 0, "%s stopped on signal %d\n", sp.progname.c_str(), s);
    close_and_exit();
    return true;
}

void sp_sleep(int seconds)
{
    // Sleeps in tenths of a second, 100 naps for 10 seconds, so a signal arriving between the test
    // and the nap delays the stop by only about 0.1 seconds.
    for (long left = long(seconds) * 10; left > 0 && !sp_signal && !sp.stopped; --left) usleep(100000);
}

// ---------------------------------------------------------------- the cycle

void spoold_cycle(int *purge_counter)
{
    static time_t last_strict = 0;
    static bool first = true;
    if (first) {
        first = false;
        if (sp.strict < 0) {
            log_mesg(__FILE__, __LINE__, "spoold", 0, "negative strict value: %d", int(sp.strict));
            sp.strict = 0;
        }
        // Dated back by one interval so that the first cycle already makes the strict check: at
        // clock 1000 with strict 300 it becomes 700, and 1000 - 700 reaches 300.
        last_strict = sp_clock() - sp.strict;
        *purge_counter = sp.purge_interval;
    }
    read_printer_list(true);
    sp_forget_groups();
    clear_printer_flags(PRT_EXAMINED);
    if (sp.strict > 0 && sp_clock() - last_strict >= sp.strict) {
        read_printer_list(false);
        check_printer_status(true);
        last_strict = sp_clock();
    }
    if (sp_check_signal()) return;
    // Runs before handle_queue so that printers whose jobs have ended are already marked free when
    // new requests are looked at.
    check_all_jobs();
    if (sp_check_signal()) return;
    handle_queue();
    if (sp_check_signal()) return;
    check_printer_list();
    // Reaps without waiting, and before submit_rdy_jobs, so filters that have finished are handed
    // to the script in this same cycle.
    if (sp.running > 0) chk_rdy_jobs();
    submit_rdy_jobs();
    if (sp_check_signal()) return;
    check_printer_list();
    pd_debug(1, "spoold() : ********** sleep(%d) **********\n", int(sp.sleeptime));
    sp_sleep(sp.sleeptime);
    if (sp_check_signal()) return;
    // With purge_interval 3 the counter goes 3, 2, 1 and the third cycle purges; an interval of 1
    // or less purges in every completed cycle.
    if (*purge_counter > 1) {
        --*purge_counter;
    } else {
        purge_jobs();
        *purge_counter = sp.purge_interval;
    }
}

void spoold_loop(void)
{
    int purge_counter = 0;
    // The loop has no exit of its own; the process ends through exit in close_and_exit.
    for (;;) spoold_cycle(&purge_counter);
}
