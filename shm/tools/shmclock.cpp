// shmclock: the clock daemon of the shared-memory area. The daemon writes
// the current time into the clock block of slot 15 once a second, so that
// readers take the time from memory; the same program shows and stops it.
//
// Invariants: the daemon is the only writer of the block; it stops when its
// block names another pid or the area's segment is gone, so that it never
// outlives its area. A pid is signalled only while /proc shows it runs
// shmclock.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/shm.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "shm/shm.h"
#include "shm/tools/shm_proc.h"

static const char CLOCK_KEY[] = "shmclock";
static volatile sig_atomic_t clock_signal = 0;

#define CLOCK_LOG(flags, ...) log_mesg(__FILE__, __LINE__, CLOCK_KEY, (flags), __VA_ARGS__)

static uint32_t clock_read(const ShmClockRecord *c) { return __atomic_load_n(&c->time, __ATOMIC_RELAXED); }
static int32_t clock_pid(const ShmClockRecord *c) { return __atomic_load_n(&c->pid, __ATOMIC_ACQUIRE); }

// The clock block: made when `create`, else only found. Null after the
// message when the area or the block is missing.
static ShmClockRecord *clock_block(bool create)
{
    if (link_shm_nolog() != 0) {
        CLOCK_LOG(0, "link shared memory failed");
        return nullptr;
    }
    if (!create) {
        auto *c = static_cast<ShmClockRecord *>(shm_slot_get(SHM_SLOT_TIMER));
        if (!c) CLOCK_LOG(0, "No shared memory allocated for timer");
        return c;
    }
    auto *c = static_cast<ShmClockRecord *>(shm_slot_claim(SHM_SLOT_TIMER, sizeof(ShmClockRecord), nullptr));
    if (!c) CLOCK_LOG(LOG_ADD_OSERROR, "alloc %d bytes of shared memory failed", (int)sizeof(ShmClockRecord));
    return c;
}

// Whether the time field moves on within 4 seconds. It is looked at every
// 50 ms, so a daemon that writes once a second is seen at its next write
// instead of after the whole wait.
static bool clock_moves(const ShmClockRecord *c)
{
    uint32_t before = clock_read(c);
    for (int i = 0; i < 80; ++i) {
        usleep(50000);
        if (clock_read(c) != before) return true;
    }
    return false;
}

// True when the daemon `pid` exists, runs this program and moves the time on
// within 4 seconds.
static bool clock_running(const ShmClockRecord *c, int pid)
{
    if (!shm_pid_runs(pid, CLOCK_KEY)) {
        errno = ESRCH;
        CLOCK_LOG(LOG_ADD_OSERROR, "Cannot access shmclock (pid %d)", pid);
        return false;
    }
    if (clock_moves(c)) return true;
    CLOCK_LOG(LOG_ADD_OSERROR, "Cannot access shmclock (time not updated)");
    return false;
}

static void clock_info(const char *title, const ShmClockRecord *c)
{
    time_t t = (time_t)clock_read(c);
    char text[64] = "";
    struct tm tm;
    if (localtime_r(&t, &tm)) strftime(text, sizeof text, "%a %b %e %H:%M:%S %Y", &tm);
    printf("%s: pid = %d, time = %u (%s)\n", title, (int)clock_pid(c), (unsigned)clock_read(c), text);
    fflush(stdout);
}

static void clock_on_signal(int sig)
{
    signal(sig, SIG_IGN);
    clock_signal = sig;
}

// The area is gone (or about to go) when its first segment was removed.
static bool clock_area_gone(void)
{
    ShmSegmentTable *h = ShmGetNode();
    struct shmid_ds info;
    if (!h || shmctl(h->seg[0].segid, IPC_STAT, &info) != 0) return true;
    return (info.shm_perm.mode & SHM_DEST) != 0;
}

static void clock_reopen_std(void)
{
    int fd = open("/dev/null", O_RDWR);
    if (fd < 0) return;
    for (int i = 0; i < 3; ++i) dup2(fd, i);
    if (fd > 2) close(fd);
}

static int clock_daemon(ShmClockRecord *c)
{
    int me = (int)getpid();
    __atomic_store_n(&c->time, (uint32_t)time(nullptr), __ATOMIC_RELAXED);
    __atomic_store_n(&c->pid, me, __ATOMIC_RELEASE);
    clock_info("Shmclock started", c);
    fflush(stderr);
    clock_reopen_std();
    setsid();
    // Messages from here on go to the log file only: the terminal is gone.
    log_set_dest(LOG_DEST_FILE);
    bool own = true;
    while (!clock_signal) {
        if (clock_pid(c) != me || clock_area_gone()) {
            own = false;
            break;
        }
        __atomic_store_n(&c->time, (uint32_t)time(nullptr), __ATOMIC_RELAXED);
        sleep(1);
    }
    if (own) {
        __atomic_store_n(&c->pid, 0, __ATOMIC_RELEASE);
        __atomic_store_n(&c->time, 0u, __ATOMIC_RELAXED);
    }
    unlink_shm();
    int sig = clock_signal;
    if (sig == SIGUSR1) {
        log_mesg(__FILE__, __LINE__, "signal", LOG_DEST_FILE | LOG_KIND_INFO, "Timer stopped normally");
        return 0;
    }
    if (!sig) {
        log_mesg(__FILE__, __LINE__, "signal", LOG_DEST_FILE | LOG_KIND_INFO,
                 "Timer stopped: its area or block was taken over");
        return 0;
    }
    log_mesg(__FILE__, __LINE__, "signal", LOG_DEST_FILE, "Signal %d received", sig);
    return 1;
}

static int clock_start(void)
{
    ShmClockRecord *c = clock_block(true);
    if (!c) return 1;
    int pid = clock_pid(c);
    if (pid != 0 && clock_running(c, pid)) {
        CLOCK_LOG(0, "Timer already running (pid %d)", pid);
        return 2;
    }
    signal(SIGHUP, SIG_IGN);
    signal(SIGINT, SIG_IGN);
    signal(SIGQUIT, SIG_IGN);
    for (int sig : {SIGBUS, SIGSEGV, SIGTERM, SIGPWR, SIGUSR1}) signal(sig, clock_on_signal);
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) {
        CLOCK_LOG(LOG_ADD_OSERROR, "Forking shmclock failed");
        return 1;
    }
    if (child > 0) _exit(0);
    return clock_daemon(c);
}

static int clock_show(void)
{
    ShmClockRecord *c = clock_block(false);
    if (!c) return 1;
    int pid = clock_pid(c);
    if (pid == 0) {
        CLOCK_LOG(LOG_KIND_INFO, "No shmclock running (shm resource allocated).");
        return 0;
    }
    clock_info("Shmclock info", c);
    if (!shm_pid_runs(pid, CLOCK_KEY)) {
        CLOCK_LOG(LOG_KIND_WARNING, "WARNING: no shmclock (pid %d) running", pid);
        return 0;
    }
    if (!clock_moves(c)) CLOCK_LOG(LOG_KIND_WARNING, "WARNING: shmclock not updating time");
    return 0;
}

static int clock_stop(void)
{
    ShmClockRecord *c = clock_block(false);
    if (!c) return 1;
    int pid = clock_pid(c);
    if (pid == 0) {
        CLOCK_LOG(LOG_KIND_INFO, "No shmclock running");
        return 0;
    }
    if (!clock_running(c, pid)) {
        CLOCK_LOG(LOG_ADD_OSERROR, "Cannot stop shmclock");
        return 1;
    }
    if (kill(pid, SIGUSR1) != 0) {
        CLOCK_LOG(LOG_ADD_OSERROR, "Stopping shmclock (pid %d) failed", pid);
        return 1;
    }
    // The daemon clears its field as it stops: looked at every 50 ms for at
    // most 10 seconds.
    for (int i = 0; i < 200; ++i) {
        usleep(50000);
        if (clock_pid(c) == 0) {
            CLOCK_LOG(LOG_KIND_INFO, "Shmclock (pid %d) stopped.", pid);
            return 0;
        }
    }
    CLOCK_LOG(0, "Shmclock (pid %d) not yet stopped after %d seconds", pid, 10);
    return 1;
}

static int clock_usage(const char *argv0)
{
    const char *base = strrchr(argv0, '/');
    printf("Usage: %s [-iksvu]\n", base ? base + 1 : argv0);
    for (const char *line : {"\t-i\t: start timer", "\t-k\t: stop timer", "\t-s\t: show timer status",
                             "\t-v\t: show version", "\t-u\t: show this text"})
        printf("%s\n", line);
    return 0;
}

struct ClockOption {
    const char *name;
    int (*run)(void);
};
static const ClockOption clock_options[] = {
    {"-i", clock_start}, {"-k", clock_stop}, {"-s", clock_show},
};

int main(int argc, char **argv)
{
    if (argc == 2 && (strcmp(argv[1], "-v") == 0 || strcmp(argv[1], "-V") == 0)) {
        print_version(0);
        return 0;
    }
    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    if (argc == 2)
        for (const ClockOption &o : clock_options)
            if (strcmp(argv[1], o.name) == 0) return o.run();
    return clock_usage(argv[0]);
}
