// The "shell" built-in and session starts (see bi_shell.h).
#include "mir/mir/bi_shell.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_process.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/process.h"
#include "mir/mir/shmcmd.h"
#include "mir/mir/value.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_term.h"

// Longest text run_prg hands on (with its NUL: 16384 bytes).
constexpr int SHELL_TEXT_MAX = 16383;
constexpr int SHELL_CHARACTER_SERVER = 2;

static int shell_pid(void) { return proces_header ? proces_header->pid : 0; }

// In the child: a clean start for the command.
[[noreturn]] static void shell_exec_child(const char *command)
{
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    // Descriptors of the VM (the log lock, sockets, drivers' pipes) are not
    // the command's business.
    if (close_range(3, ~0U, 0) != 0) {
        struct rlimit limit{};
        long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? long(limit.rlim_cur) : 1024;
        if (last > 65536) last = 65536;
        for (int fd = 3; fd < last; ++fd) close(fd);
    }
    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "PS1=vshell%s > ", get_release());
    putenv(prompt);
    putenv(const_cast<char *>("VSHELL=1"));
    if (command && *command)
        execl("/bin/sh", "sh", "-c", command, static_cast<char *>(nullptr));
    else
        execl("/bin/sh", "sh", "-s", static_cast<char *>(nullptr));
    log_mesg(__FILE__, __LINE__, "shell", LOG_DEST_FILE, "execl() of /bin/sh failed.");
    _exit(1);
}

// Waits for one child; its exit status, 128 + signal, or 1 when waiting failed.
static int shell_wait(pid_t child)
{
    int status = 0;
    pid_t r;
    // The wait is a safe point: a user signal interrupts it, its work runs
    // here, and the wait goes on.
    while ((r = waitpid(child, &status, 0)) < 0 && errno == EINTR) vsh_shm_safe_point();
    if (r != child) return 1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}

// The environment of the command: the VM's, with the prompt and the marker.
static std::vector<std::string> shell_environment(void)
{
    std::vector<std::string> env;
    for (char **e = environ; e && *e; ++e)
        if (std::strncmp(*e, "PS1=", 4) != 0 && std::strncmp(*e, "VSHELL=", 7) != 0) env.emplace_back(*e);
    env.push_back(std::string("PS1=vshell") + get_release() + " > ");
    env.push_back("VSHELL=1");
    return env;
}

// Starts the command without copying the VM's address space (a command the
// VM waits for); -1 with errno when it cannot be started.
static pid_t shell_spawn(const char *command)
{
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    if (posix_spawnattr_init(&attr) != 0) return -1;
    if (posix_spawn_file_actions_init(&actions) != 0) {
        posix_spawnattr_destroy(&attr);
        return -1;
    }
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    std::vector<std::string> env = shell_environment();
    std::vector<char *> envp;
    for (std::string &e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char sh[] = "sh", dash_c[] = "-c", dash_s[] = "-s";
    std::string text = command ? command : "";
    char *argv_c[] = {sh, dash_c, text.data(), nullptr};
    char *argv_s[] = {sh, dash_s, nullptr};
    pid_t child = -1;
    int rc = posix_spawn(&child, "/bin/sh", &actions, &attr, text.empty() ? argv_s : argv_c, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        errno = rc;
        return -1;
    }
    return child;
}

int mul_blocking_shell(const char *command, int mode)
{
    std::fflush(stderr);
    const bool hand_over = ds_get_server_type() == SHELL_CHARACTER_SERVER &&
                           (mode & (SHELL_TTY_RESET_FLAG | SHELL_TTY_HAND_OVER | SHELL_TTY_WIDE)) != 0;
    int saved_stderr = -1;
    if (hand_over) {
        ds_reset_tty(shell_pid(), (mode & SHELL_TTY_WIDE) ? 132 : 80, (mode & SHELL_TTY_RESET_FLAG) ? 1 : 0);
        saved_stderr = dup(2);
        dup2(1, 2);
    }
    errno = 0;
    struct sigaction ignore{}, old_int{}, old_quit{};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGINT, &ignore, &old_int);
    sigaction(SIGQUIT, &ignore, &old_quit);

    int result = 0;
    pid_t child;
    if (mode & SHELL_NO_WAIT) {
        child = fork();
        if (child == 0) {
            // Detached: the intermediate child ends at once, so the command
            // is re-parented and never becomes a zombie of the VM.
            pid_t grandchild = fork();
            if (grandchild != 0) _exit(grandchild < 0 ? 1 : 0);
            shell_exec_child(command);
        }
    } else {
        child = shell_spawn(command);
        if (child < 0) log_mesg(__FILE__, __LINE__, "shell", LOG_DEST_FILE, "execl() of /bin/sh failed.");
    }
    int fork_errno = errno;
    if (child < 0) {
        result = 1;
    } else if (mode & SHELL_NO_WAIT) {
        // The intermediate child ends at once; 1 when it could not start the command.
        result = shell_wait(child) == 0 ? 0 : 1;
    } else {
        ds_flush();
        result = shell_wait(child);
    }

    sigaction(SIGINT, &old_int, nullptr);
    sigaction(SIGQUIT, &old_quit, nullptr);
    if (hand_over) {
        ds_set_tty(shell_pid(), (mode & SHELL_TTY_SET_FLAG) ? 1 : 0);
        if (saved_stderr >= 0) {
            dup2(saved_stderr, 2);
            close(saved_stderr);
        }
    }
    if (child < 0) ds_send_message(shell_pid(), DS_MSG_ERROR, MR_E_SYSTEM, fork_errno);
    return result;
}

int bi_shell(int argc)
{
    char *text = nullptr;
    int length = 0;
    std::string command;
    if (argc >= 1 && get_sval(vm_arg(1), &text, &length, 2) == 0 && text)
        command.assign(text, size_t(length > 0 ? length : 0));
    // A text handed out in place may carry trailing blanks of a fixed string.
    while (!command.empty() && command.back() == ' ') command.pop_back();
    const int mode = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    vm_result_long(mul_blocking_shell(command.c_str(), mode));
    return 1;
}

static int run_prg_text(const char *object_name, const std::string &text)
{
    ProcessHeader *was = proces_header;
    const CpuState saved = _cpu;
    if (!INIT_PROCES || !object_name) return -1;
    if (was && was != INIT_PROCES) was->cpu = _cpu;
    proces_header = INIT_PROCES;
    _cpu = INIT_PROCES->cpu;
    const int window = INIT_PROCES->main_window;
    INIT_PROCES->main_window = create_session_mwindow(object_name, "");
    ProcessHeader *child = exec_process(object_name, 1);
    if (child) {
        char *entry_text = const_cast<char *>(text.c_str());
        char *argv[2] = {entry_text, nullptr};
        gen_arg_tbl_ptr(child, argv);
        if (child->group_record) ds_unlink_process_group(child->pgrp);
        child->group_record = ds_link_process_group(child->pid, child->pid);
        child->pgrp = child->pid;
        ds_grab_mwindow(child->pid, INIT_PROCES->main_window, child->pid);
    }
    if (INIT_PROCES->main_window) ds_destroy_window(INIT_PROCES->pid, INIT_PROCES->main_window);
    INIT_PROCES->main_window = window;
    INIT_PROCES->cpu = _cpu;
    proces_header = was;
    _cpu = saved;
    return child ? 0 : -1;
}

static std::string shell_format(const char *format, va_list ap)
{
    char text[SHELL_TEXT_MAX + 1];
    std::vsnprintf(text, sizeof text, format ? format : "", ap);
    return text;
}

int run_prg(const char *object_name, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = shell_format(format, ap);
    va_end(ap);
    return run_prg_text(object_name, text);
}

int do_shell(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = shell_format(format, ap);
    va_end(ap);
    return run_prg_text("oxqstpvtemul", text);
}
