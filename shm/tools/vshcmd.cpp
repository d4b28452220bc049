// vshcmd: posts a command to a running virtual machine through the VM
// command block of the shared-memory area, waits for its answer and shows
// the VM's log file that holds the output.
//
// The block is claimed under the area's lock; the target pid is written last
// (release), so a VM that reads its pid (acquire) sees a complete command.
// The area's mode is the trust boundary: whoever may write the area may post
// commands; the VM itself checks who may end processes. A pid is signalled
// only while /proc shows it runs vshell, and -s prints only a regular file
// owned by the VM's user, never through a symbolic link.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/log.h"
#include "lib/al_1/passwd.h"
#include "lib/al_1/user.h"
#include "shm/shm.h"
#include "shm/tools/shm_proc.h"

static volatile sig_atomic_t cmd_signal = 0;
static const char *cmd_name = "vshcmd";

static void cmd_on_signal(int sig) { cmd_signal = sig; }

[[noreturn]] static void cmd_interrupted(void)
{
    fprintf(stderr, "Signal %d\n", (int)cmd_signal);
    if (shm_linked() > 0) unlink_shm();
    exit(2);
}

static int cmd_usage(void)
{
    const char *n = cmd_name;
    fprintf(stderr, "Usage: %s [options] <vshell_pid>\n\n", n);
    static const char *const lines[] = {
        "-v \t\t: Print version", "-p\t\t: Show process list", "-m\t\t: Show memory usage",
        "-d <dbglvl>\t: Set DEBUG_LEVEL to (octal) <dbglvl>", "-k <pid>\t: Kill vshell process id <pid>",
        "-e\t\t: Kill all vshell processes", "-M \"message\"\t: Send \"message\" to vshell", "",
        "-W <sec>\t: Wait until the previous issued command is executed",
        "\t\t  After this the previous command will be overwritten",
        "-w <sec>\t: Wait <sec> seconds for vshell to execute command",
        "-u <sec>\t: Send SIGUSR1 to vshell (wakeup). Only to be used in",
        "\t\t  combination with -w option. Waits <sec> seconds to", "\t\t  see if the command is executed.",
        "-s\t\t: Show entire contents of logfile (if accessable)",
        "-l\t\t: Print logfile name of vshell (for later examination)",
        "-T \"cmdstr\"\t: Modify VDB_DEBUG or XQ_SQL_TRACE (vshell) and DBSLOG,",
        "\t\t  XQ_SQL_TRACE, {DBMS}PROF or {DBMS}STAT (drivers) tracing", "\t\t  variables.",
        "\t\t  \"cmdstr\" may contain multiple commands of the form:",
        "\t\t\t<trace variable>=<value>: set variable to value",
        "\t\t\t<trace variable>+<value>: add bits to variable",
        "\t\t\t<trace variable>-<value>: remove bits from variable", "", "Examples:", "",
    };
    for (const char *l : lines) fprintf(stderr, "%s\n", l);
    fprintf(stderr, "Show the process list (wait 10 seconds for response):\n%s -p -s -w 10 <vshell_pid>\n\n", n);
    fprintf(stderr, "Print memory usage to file and show file being used:\n%s -m -l <vshell_pid>\n\n", n);
    fprintf(stderr, "Set DEBUG_LEVEL to 02000:\n%s -d 02000 <vshell_pid>\n\n", n);
    fprintf(stderr, "Kill a vshell process with pid <pid>:\n%s -k <pid> <vshell_pid>\n\n", n);
    fprintf(stderr, "Set XQ_SQL_TRACE to log interface calls:\n%s -T \"XQ_SQL_TRACE+02000\" <vshell_pid>\n\n", n);
    fprintf(stderr, "- Only one command can be active (new commands will overwrite previous ones)\n");
    fprintf(stderr, "- Check the return value to see if a command has been processed (use\n");
    fprintf(stderr, "  the -w option)\n");
    return 1;
}

static int32_t cmd_target(const VmControlCommand *c) { return __atomic_load_n(&c->target, __ATOMIC_ACQUIRE); }

// Waits up to `seconds` while the block's target is not 0; true when done.
static bool cmd_wait(const VmControlCommand *c, long seconds)
{
    for (long i = 0; i < seconds && cmd_target(c) != 0; ++i) {
        sleep(1);
        if (cmd_signal) cmd_interrupted();
    }
    return cmd_target(c) == 0;
}

// Prints the VM's log file when it is a regular file of the VM's user.
static bool cmd_show_log(const char *path, uid_t vm_uid)
{
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != vm_uid) {
        close(fd);
        return false;
    }
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return false;
    }
    char line[1024];
    while (fgets(line, sizeof line, f)) fputs(line, stdout);
    fclose(f);
    return true;
}

int main(int argc, char **argv)
{
    cmd_name = argv[0];
    int command = 0;
    std::string text;
    long wait_before = -1, wait_after = -1, wakeup = -1;
    bool show = false, show_name = false;
    int c;
    while ((c = getopt(argc, argv, "vVpmd:k:eM:T:W:w:u:sl")) != -1) {
        switch (c) {
        case 'v':
        case 'V': print_version(0); return 0;
        case 'p': command = 1, text.clear(); break;
        case 'm': command = 2, text.clear(); break;
        case 'd': command = 3, text = optarg; break;
        case 'k': command = 4, text = optarg; break;
        case 'e': command = 5, text.clear(); break;
        case 'M': command = 6, text = optarg; break;
        case 'T': command = 7, text = optarg; break;
        case 'W': wait_before = strtol(optarg, nullptr, 10); break;
        case 'w': wait_after = strtol(optarg, nullptr, 10); break;
        case 'u': wakeup = strtol(optarg, nullptr, 10); break;
        case 's': show = true; break;
        case 'l': show_name = true; break;
        default: return cmd_usage();
        }
    }
    if (command == 0 || optind != argc - 1) return cmd_usage();
    char *end = nullptr;
    long target = strtol(argv[optind], &end, 10);
    if (!end || *end || target <= 0 || target > INT32_MAX) return cmd_usage();

    log_set_progname(argv[0], LOG_DEST_FILE | LOG_DEST_STDERR);
    if (init_user() != 0) {
        fprintf(stderr, "Error in init_user\n");
        return 1;
    }
    for (int sig : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
        struct sigaction sa {};
        sa.sa_handler = cmd_on_signal;
        sigaction(sig, &sa, nullptr);
    }
    if (link_shm_nolog() != 0) {
        fprintf(stderr, "Shared Memory error errno %d shm_errno %d", errno, shm_errno);
        return 1;
    }
    bool made = false;
    auto *block = static_cast<VmControlCommand *>(shm_slot_claim(SHM_SLOT_VSHELL_CMD, sizeof(VmControlCommand), &made));
    if (!block) {
        fprintf(stderr, "Cannot allocate the command block in shared memory\n");
        unlink_shm();
        return 1;
    }
    if (!made && wait_before > 0) cmd_wait(block, wait_before);

    // The VM's user, for the log file check of -s (the VM may end meanwhile).
    struct stat vm_stat;
    char proc[32];
    snprintf(proc, sizeof proc, "/proc/%ld", target);
    bool vm_known = stat(proc, &vm_stat) == 0;

    block->version = VM_COMMAND_VERSION;
    block->issuer = (int32_t)getuid();
    block->not_admin = HAL_is_administrator() ? 0 : 1;
    block->command = command;
    memset(block->text, 0, sizeof block->text);
    memcpy(block->text, text.data(), text.size() < VM_COMMAND_TEXT - 1 ? text.size() : VM_COMMAND_TEXT - 1);
    block->result = 0;
    __atomic_store_n(&block->target, (int32_t)target, __ATOMIC_RELEASE);

    int rc = 0;
    bool done = cmd_target(block) == 0;
    if (wait_after >= 0) {
        done = cmd_wait(block, wait_after);
        if (!done && wakeup >= 0 && shm_pid_runs((int)target, "vshell")) {
            kill((pid_t)target, SIGUSR1);
            done = cmd_wait(block, wakeup);
        }
    }
    // The answer's text, read whole and terminated whatever the VM left.
    char answer[VM_COMMAND_TEXT];
    memcpy(answer, block->text, sizeof answer);
    answer[sizeof answer - 1] = '\0';
    if (show_name && done && answer[0]) printf("%s\n", answer);
    if (show) {
        if (!done || !answer[0] || !vm_known || !cmd_show_log(answer, vm_stat.st_uid)) rc = 1;
    } else if (wait_after >= 0 && !done) {
        rc = 1;
    }
    unlink_shm();
    return rc;
}
