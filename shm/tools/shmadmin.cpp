// shmadmin: the administrator's command for the shared-memory area. Makes
// the area from $VSE/lib/shm_param and starts the clock daemon (or, with -N,
// the loader), shows, clears and resets the area, and offers the sizing
// tests. Exactly one option per call; reports go to standard error.
//
// The daemons are started by fork and exec of their installed paths, with no
// shell between. Clearing refuses before it stops the clock when a process
// other than the clock is attached, so that a refused clear changes nothing.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "shm/shm.h"
#include "shm/tools/shm_proc.h"

static const char ADMIN_KEY[] = "shmadmin";

// Installed path of a companion program: "$VSE/bin/<name><release>".
static std::string admin_program_path(const char *name)
{
    return std::string(get_vse()) + "/bin/" + name + get_release();
}

// Runs `path` with one argument and waits; the exit status, 128 + signal
// when a signal ended it, -1 when it could not be started (errno set).
static int admin_run(const std::string &path, const char *arg, int *signal_number = nullptr)
{
    fflush(nullptr);
    pid_t child = fork();
    if (child < 0) return -1;
    if (child == 0) {
        execl(path.c_str(), path.c_str(), arg, (char *)nullptr);
        _exit(127);
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0)
        if (errno != EINTR) return -1;
    if (WIFSIGNALED(status)) {
        if (signal_number) *signal_number = WTERMSIG(status);
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

// Pid of the running clock daemon named in the area's clock block, or 0.
static int admin_clock_pid(void)
{
    auto *c = static_cast<const ShmClockRecord *>(shm_slot_get(SHM_SLOT_TIMER));
    int pid = c ? __atomic_load_n(&c->pid, __ATOMIC_ACQUIRE) : 0;
    return shm_pid_runs(pid, "shmclock") ? pid : 0;
}

// Starts (start) or stops the clock daemon; 0 on success.
static int admin_clock(bool start)
{
    std::string path = admin_program_path("shmclock");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        fprintf(stderr, "  Cannot access shmclock%s", get_release());
        if (errno == ENOENT) fprintf(stderr, ": %s not present\n", path.c_str());
        else fprintf(stderr, "(stat() error %d)\n", errno);
        return 1;
    }
    int old_pid = start ? 0 : admin_clock_pid();
    fprintf(stderr, start ? "  Start %s:\n  " : "  Stop %s:\n  ", path.c_str());
    errno = 0;
    int rc = admin_run(path, start ? "-i" : "-k");
    const char *what = start ? "Starting" : "Stopping";
    if (rc != 0) {
        fprintf(stderr, "  %s failed (error %d ret %d)\n", what, errno, rc);
        return 1;
    }
    if (!start) {
        // The daemon detaches after clearing its block: wait until it is gone
        // (at most 10 seconds) instead of a fixed pause.
        fprintf(stderr, "  Sleeping 10 seconds to wait for shm_clock to finish ... ");
        for (int i = 0; i < 100 && old_pid && shm_pid_runs(old_pid, "shmclock"); ++i) usleep(100000);
        fprintf(stderr, "done\n");
    }
    fprintf(stderr, "  %s successful\n", what);
    return 0;
}

static void admin_start_loader(void)
{
    std::string path = admin_program_path("shmdict_load");
    struct stat st;
    if (stat(path.c_str(), &st) != 0) {
        log_mesg(__FILE__, __LINE__, ADMIN_KEY, LOG_ADD_OSERROR, "Cannot access %s", path.c_str());
        return;
    }
    int sig = 0;
    int rc = admin_run(path, "-i", &sig);
    if (sig)
        log_mesg(__FILE__, __LINE__, ADMIN_KEY, 0, "Starting %s failed due to signal %d", path.c_str(), sig);
    else if (rc != 0)
        log_mesg(__FILE__, __LINE__, ADMIN_KEY, 0, "Starting %s failed with exit code %d", path.c_str(), rc);
}

static int admin_read_param(long *size, int *max, char **start, long *step)
{
    char path[1024];
    if (shm_read_param(shm_path(path), size, max, start, step) != 0) {
        fprintf(stderr, "Can not read shm_param\n");
        return -1;
    }
    return 0;
}

static int admin_create(bool loader)
{
    long size = 0, step = 0;
    int max = 0;
    char *start = nullptr;
    if (admin_read_param(&size, &max, &start, &step) != 0) return 1;
    fprintf(stderr, "BUFSZ %ld, MAXATTCH %d, START 0x%lx, STEP %#lx\n", size, max,
            (unsigned long)(uintptr_t)start, (unsigned long)step);
    if (alloc_m_seg(size, max, start, step) != 1) {
        fprintf(stderr, "Can not allocate M_SEG\n");
        return 1;
    }
    // The programs started attach on their own; this process lets go first.
    unlink_shm();
    if (loader) admin_start_loader();
    else admin_clock(true);
    return 0;
}

static int admin_init(void) { return admin_create(false); }
static int admin_init_loader(void) { return admin_create(true); }

static int admin_clear(void)
{
    if (link_shm() != 0) return 1;
    // Every user attaches the first segment: beyond this process and the
    // clock, nobody may be attached.
    ShmSegmentTable *h = ShmGetNode();
    struct shmid_ds info;
    if (shmctl(h->seg[0].segid, IPC_STAT, &info) == 0) {
        int others = (int)info.shm_nattch - 1 - (admin_clock_pid() ? 1 : 0);
        if (others > 0) {
            fprintf(stderr, "# of attaches = %d\n", others);
            fprintf(stderr, "Cannot remove ..# of attaches not eq 0\n ");
            unlink_shm();
            return 1;
        }
    }
    admin_clock(false);
    return clean_shm() == 0 ? 0 : 1;
}

static int admin_show(void)
{
    int old = log_set_dest(LOG_DEST_STDERR);
    int rc = print_m_seg(nullptr, nullptr);
    log_set_dest(old);
    return rc == 0 ? 0 : 1;
}

static int admin_malloc_test(void)
{
    if (link_shm_nolog() != 0) return 0;
    for (int i = 0;; ++i) {
        if (!shm_brk(1024)) return 1;
        fprintf(stderr, "Kbytes %d\n", i);
    }
}

static long admin_ask(const char *question)
{
    fprintf(stderr, "%s", question);
    fflush(stderr);
    char line[64];
    if (!fgets(line, sizeof line, stdin)) return -1;
    return strtol(line, nullptr, 10);
}

// Creates the asked number of private segments wherever the system places
// them and prints where they landed, for filling in shm_param by hand.
static int admin_probe(void)
{
    long size = 0, step = 0;
    int max = 0;
    char *start = nullptr;
    if (admin_read_param(&size, &max, &start, &step) != 0) return -1;
    long count = admin_ask("No. of shm segments to be created: ");
    long kb = admin_ask("Size of shared memory segment in Kb: ");
    if (count > SHM_MAX_SEGMENTS) {
        log_mesg(__FILE__, __LINE__, ADMIN_KEY, 0, "More than %d not possible\n", SHM_MAX_SEGMENTS);
        return -1;
    }
    struct Probe {
        int id;
        char *address;
    };
    std::vector<Probe> made;
    for (long i = 0; i < count && kb > 0; ++i) {
        int id = shmget(IPC_PRIVATE, (size_t)kb * 1024, IPC_CREAT | 0600);
        if (id < 0) {
            fprintf(stderr, "shmget errno %d\n", errno);
            break;
        }
        void *p = shmat(id, nullptr, 0);
        if (p == (void *)-1) {
            if (shmctl(id, IPC_RMID, nullptr) != 0) fprintf(stderr, "shmctl errno %d\n", errno);
            break;
        }
        made.push_back({id, (char *)p});
    }
    for (size_t i = 0; i < made.size(); ++i) {
        shmdt(made[i].address);
        shmctl(made[i].id, IPC_RMID, nullptr);
        fprintf(stderr, "addr[%zu]: 0x%lx id[%zu]: %d\n", i, (unsigned long)(uintptr_t)made[i].address, i,
                made[i].id);
    }
    for (size_t i = 1; i < made.size(); ++i)
        fprintf(stderr, "step  %ld\n", (long)((intptr_t)made[i].address - (intptr_t)made[i - 1].address));
    return 0;
}

static int admin_test(void)
{
    fprintf(stderr, "ret %d\n", admin_probe());
    return 0;
}

static int admin_ask_malloc(void)
{
    long kb = admin_ask("No. of kbytes to be malloced: ");
    std::vector<void *> pieces;
    int rc = 0;
    for (long left = kb; left > 0;) {
        long piece = left > 2097151 ? 2097151 : left;
        void *p = malloc((size_t)piece * 1024);
        if (!p) {
            perror("malloc");
            rc = 1;
            break;
        }
        pieces.push_back(p);
        left -= piece;
    }
    if (rc == 0) fprintf(stderr, "ret %d\n", admin_probe());
    for (void *p : pieces) free(p);
    return rc;
}

static int admin_reset(void)
{
    admin_clock(false);
    if (reset_shm() != 0) return 1;
    admin_clock(true);
    return 0;
}

struct AdminOption {
    const char *name;
    int (*run)(void);
};
static const AdminOption admin_options[] = {
    {"-i", admin_init},  {"-N", admin_init_loader},  {"-k", admin_clear}, {"-s", admin_show},
    {"-m", admin_malloc_test}, {"-t", admin_test}, {"-a", admin_ask_malloc}, {"-r", admin_reset},
};

static int admin_usage(const char *argv0)
{
    fprintf(stderr, "usage: %s [-iksmtavr]\n", argv0);
    for (const char *line : {"\t-i:\tinit\n", "\t-k:\tclear\n", "\t-s:\tshow\n", "\t-m:\tmalloc\n", "\t-t:\ttest\n",
                             "\t-a:\task malloc\n", "\t-v:\tversion\n", "\t-r:\treset\n"})
        fputs(line, stderr);
    return 0;
}

int main(int argc, char **argv)
{
    if (argc != 2) return admin_usage(argv[0]);
    if (strncmp(argv[1], "-v", 2) == 0 || strncmp(argv[1], "-V", 2) == 0) {
        print_version(0);
        return 0;
    }
    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    for (const AdminOption &o : admin_options)
        if (strcmp(argv[1], o.name) == 0) return o.run();
    fprintf(stderr, "illegal option %s\n", argv[1]);
    return 0;
}
