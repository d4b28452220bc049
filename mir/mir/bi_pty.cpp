// The pseudo-terminal built-ins and their hooks in the IPC wait (see bi_pty.h).
#include "mir/mir/bi_pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/al_1/proc.h"
#include "lib/al_1/selset.h"
#include "lib/nw_1/ipcwait.h"
#include "mir/mir/interp.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/shmcmd.h"
#include "mir/mir/value.h"
#include "mir/mir/vmres.h"
#include "mir/mir/vshell.h"


// Runs commands on pseudo-terminals for 4GL processes, through a fixed table of slots whose index
// is the number the 4GL code holds. Opening forks a child on the slave side and keeps two
// descriptors of the master, one to read and one to write. A read that finds no input puts the
// owner to sleep, and the IPC wait, which watches the read descriptors through the hooks here,
// wakes it to run the call again. Every change of the used flags must be followed by
// mark_last_pty, which sets the end of the hook's scan and installs or removes the hooks.
PtySlot _pty[PTY_SLOTS];

// The `in` descriptors of the used slots: the set the IPC wait waits on.
static SelectSet pty_fds;
static bool pty_fds_ready;
// The owner sleeps in pty.read on this slot: only then does input wake it.
static bool pty_reader_waits[PTY_SLOTS];

// The trace switch of the VM option dbgpty.
constexpr int32_t PTY_DEBUG_BIT = 0x40000;
// The longest of the three waits of a close, in milliseconds.
constexpr int PTY_CLOSE_WAIT_MS = 1000;

static bool pty_tracing(void) { return (DEBUG_LEVEL & PTY_DEBUG_BIT) != 0; }

static void pty_trace(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Text beyond 2299 bytes is cut. The arguments are evaluated even when tracing is off, so they
// must be valid and free of side effects.
static void pty_trace(const char *format, ...)
{
    if (!pty_tracing()) return;
    char text[2300];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    vsh_mesg("PTY: %s", text);
}

static void pty_dump_slot(int slot)
{
    const PtySlot &s = _pty[slot];
    pty_trace("slot %d: in %d out %d mfd %d pfd %d spid %d flags %u owner %d\n", slot, s.in, s.out, s.mfd,
              s.pfd, s.spid, s.flags, s.owner ? s.owner->pid : 0);
}

static void pty_set_error(int value) { qput_lval(0, value); }

static int pty_result(int value)
{
    vm_result_long(value);
    return 1;
}

static const char *pty_process_name(void) { return proces_header ? proces_header->object_name : ""; }

static bool pty_slot_used(int slot) { return slot >= 0 && slot < PTY_SLOTS && (_pty[slot].flags & PTY_USED); }

// The text of argument k without trailing blanks, at most max bytes.
static std::string pty_text(int k, int max)
{
    std::string buffer(size_t(max) + 1, '\0');
    _get_sval(vm_arg(k), buffer.data(), max + 1, 1 | 2);
    buffer.resize(std::strlen(buffer.c_str()));
    return buffer;
}

// The hook and the opening and closing code reach the set through here, so it is cleared once
// before its first use and never again while slots are in it.
static SelectSet *pty_select_set(void)
{
    if (!pty_fds_ready) {
        clear_select_fds(&pty_fds);
        pty_fds_ready = true;
    }
    return &pty_fds;
}

// ---------------------------------------------------------------- the hooks

void mark_last_pty(void)
{
    // With slots 0 and 3 used, slot 3 gets the mark and a scan covers slots 0 to 3, the free ones
    // between included.
    int last = -1;
    for (int i = 0; i < PTY_SLOTS; i++) {
        _pty[i].flags &= ~PTY_LAST;
        if (_pty[i].flags & PTY_USED) last = i;
    }
    // With no slot used the mark goes to slot 0, so a scan still ends after one step.
    _pty[last < 0 ? 0 : last].flags |= PTY_LAST;
    if (last >= 0) {
        set_pty_check(check_ptys_for_input);
        set_pty_info(get_pty_fds);
    } else {
        set_pty_check(nullptr);
        set_pty_info(nullptr);
    }
}

SelectSet *get_pty_fds(void) { return pty_select_set(); }

// Input for a slot whose owner is not waiting only sets PTY_INPUT; the data stays in the terminal
// until a read takes it.
void check_ptys_for_input(SelectSet *set)
{
    for (int i = 0; i < PTY_SLOTS; i++) {
        PtySlot &s = _pty[i];
        if ((s.flags & PTY_USED) && rfd_isset(s.in, set)) {
            s.flags |= PTY_INPUT;
            // The wait mark is taken back before the wake, so one sleep gives one wake. The state
            // is checked as well because something else may already have woken the owner.
            if (pty_reader_waits[i] && s.owner && s.owner->state == PROC_SLEEP) {
                pty_reader_waits[i] = false;
                make_running(s.owner);
            }
        }
        if (s.flags & PTY_LAST) break;
    }
}

// Gives 0 at once when no slot is used, so the caller has not waited at all; otherwise 1 after a
// single wait, whatever ended it.
int pty_idle_wait(void)
{
    bool any = false;
    for (const PtySlot &s : _pty) any = any || (s.flags & PTY_USED);
    if (!any) return 0;
    if (IpcWait(-1) < 0 && errno == EINTR) vsh_shm_safe_point();
    return 1;
}

// ---------------------------------------------------------------- opening

// The argument vector as one comma-separated list of quoted words.
static std::string pty_args_text(char *const *argv)
{
    std::string text;
    for (int i = 0; argv[i]; i++) {
        if (i) text += ',';
        text += '"';
        text += argv[i];
        text += '"';
    }
    return text;
}

// Runs only in the forked child and never returns to the interpreter: it ends in the new program
// or in _exit, which skips the exit handlers and stdio buffers inherited from the VM.
[[noreturn]] static void pty_child(int slot, int master, const std::string &command, int shell_mode)
{
    // Only a session leader without a terminal can take one with TIOCSCTTY, so this comes first.
    // It also makes the child leader of a process group numbered like its pid, which the group
    // signals in _pty_close rely on.
    if (setsid() < 0) log_mesg(__FILE__, __LINE__, "pty", 0, "Setsid failed (in child)");
    int slave = pty_slave(master, nullptr, 0);
    if (slave < 0) {
        log_mesg(__FILE__, __LINE__, "pty", 0, "open slave side for master(%d) failed", master);
        _exit(1);
    }
    if (ioctl(slave, TIOCSCTTY, 0) != 0) pty_trace("ioctl TIOCSCTTY error\n");
    // The window size was given to the master before the fork: setting it
    // here again could undo a pty.winsize that the VM ran meanwhile.
    tty_set_default(slave);
    // The slave may itself have got a number from 0 to 2 if the VM ran with one of them closed; it
    // is then already in place and must not be closed afterwards.
    for (int fd = 0; fd < 3; fd++) {
        if (slave == fd) continue;
        if (dup2(slave, fd) != fd) {
            log_mesg(__FILE__, __LINE__, "pty", 0, "dup(%d)->%d error", slave, fd);
            _exit(1);
        }
    }
    if (slave > 2) close(slave);
    // Whatever else the VM has open must not leak into the command, above all the master: a child
    // holding it would keep its own terminal from hanging up. Where close_range fails, the
    // descriptors are closed one by one, up to 65535 at most.
    if (close_range(3, ~0U, 0) != 0) {
        struct rlimit limit{};
        long last = getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY
                        ? long(limit.rlim_cur) : 1024;
        for (long fd = 3; fd < std::min(last, 65536L); ++fd) close(int(fd));
    }
    // Ignored signals and the blocked mask survive an exec, so without this reset the command
    // could be deaf to the SIGHUP and SIGTERM that end it.
    for (int s = 1; s < NSIG; ++s)
        if (s != SIGKILL && s != SIGSTOP) signal(s, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    char prompt[64];
    std::snprintf(prompt, sizeof prompt, "vshell%s> ", get_release());
    char number[16];
    std::snprintf(number, sizeof number, "%d", slot);
    // An empty TERM or PS1 setting falls back to the default like a null one, while LANG and
    // LC_ALL are then set to the empty string.
    vorn_setenv("TERM", pty_term && *pty_term ? pty_term : "vt100", 1);
    vorn_setenv("PS1", pty_ps1 && *pty_ps1 ? pty_ps1 : prompt, 1);
    vorn_setenv("LANG", pty_lang ? pty_lang : "", 1);
    vorn_setenv("LC_ALL", pty_lc_all ? pty_lc_all : "", 1);
    vorn_setenv("VSHELL_PORT_SET", get_version(8), 1);
    vorn_setenv("VSHELL_MACHINE_ID", get_version(3), 1);
    vorn_setenv("VSHELL_OS_RELEASE", get_version(4), 1);
    vorn_setenv("VSHELL_PTY_SLOT", number, 1);

    // Words of a command of at most PTY_COMMAND_MAX bytes: at most half of
    // them, plus the program path, the shell's "-c" and the end mark.
    std::vector<char *> vector(PTY_COMMAND_MAX / 2 + 8, nullptr);
    std::vector<char> buffer(2 * PTY_COMMAND_MAX + 64, '\0');
    tty::argsplit(vector.data(), buffer.data(), command.c_str(), shell_mode);
    if (shell_mode)
        pty_trace("C: command '%s -c %s'\n", vector[0] ? vector[0] : "", command.c_str());
    else
        pty_trace("C: command '%s'\n", command.c_str());
    // The first entry is the program to run and the argument vector proper starts at the second.
    // execvp returns only on failure.
    if (vector[0] && *vector[0]) execvp(vector[0], vector.data() + 1);
    log_mesg(__FILE__, __LINE__, "pty", 0, "execvp error: args = '%s', shellmode = %d",
             pty_args_text(vector.data() + 1).c_str(), shell_mode);
    sleep(5);
    _exit(1);
}

int pty_open(int argc)
{
    if (argc < 3) return pty_result(-1);
    // If SIGCHLD were ignored, the kernel would discard the exit status of ended children and
    // pty_reap could not collect it.
    signal(SIGCHLD, SIG_DFL);
    int slot = 0;
    while (slot < PTY_SLOTS && (_pty[slot].flags & PTY_USED)) slot++;
    if (slot == PTY_SLOTS) {
        log_mesg(__FILE__, __LINE__, "pty", 0, "maxpty reached (%d)", PTY_SLOTS);
        pty_set_error(EAGAIN);
        return pty_result(-1);
    }
    std::string command = pty_text(1, PTY_COMMAND_MAX);
    int rows = get_lval(vm_arg(2)), columns = get_lval(vm_arg(3));
    int shell_mode = argc >= 4 ? get_lval(vm_arg(4)) : 0;

    int master = pty_master(nullptr);
    if (master < 0) {
        int error = errno;
        log_mesg(__FILE__, __LINE__, "pty", 0, "Failed to open pty pair");
        pty_set_error(error);
        return pty_result(-2);
    }
    pty_set_winsize(master, rows, columns);
    // Reading and writing get a descriptor each for the same master, so the terminal hangs up only
    // when both are closed.
    int duplicate = dup(master);
    pid_t child = duplicate < 0 ? -1 : fork();
    if (child < 0) {
        // Saved at once, since the closes and the log call may change errno.
        int error = errno;
        close(master);
        if (duplicate >= 0) close(duplicate);
        log_mesg(__FILE__, __LINE__, "pty", 0, "failed to fork child process");
        pty_set_error(error);
        return pty_result(-4);
    }
    if (child == 0) pty_child(slot, master, command, shell_mode);

    // Other children of the VM (shell commands, drivers) must not hold the
    // terminal open.
    fcntl(master, F_SETFD, FD_CLOEXEC);
    fcntl(duplicate, F_SETFD, FD_CLOEXEC);
    PtySlot &s = _pty[slot];
    // Filled by the parent alone, after the fork has succeeded, so a failed open leaves the slot
    // free. Assigning a fresh PtySlot drops what an earlier user left.
    s = PtySlot{};
    s.spid = child;
    s.flags = PTY_USED;
    s.owner = proces_header;
    s.mfd = s.out = master;
    s.pfd = s.in = duplicate;
    pty_reader_waits[slot] = false;
    mark_last_pty();
    add_select_rfd(s.in, pty_select_set());
    pty_trace("P: pty opened\n");
    pty_dump_slot(slot);
    pty_set_error(0);
    return pty_result(slot);
}

// ---------------------------------------------------------------- closing

static int pty_status_of(int status)
{
    // An exit with 3 gives 3 and a death by SIGKILL, signal 9, gives -9, so the sign tells the two
    // apart.
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return 0;
}

// Reaps the slot's own child within ms milliseconds; true when it was reaped.
static bool pty_reap(PtySlot &s, int ms, int *status)
{
    // Looks before it sleeps, so a child that has already ended costs no delay. With ms = 100 it
    // looks 11 times, with 10 sleeps of 10 ms between. When time runs out the status is left
    // untouched.
    for (int waited = 0;; waited += 10) {
        int raw = 0;
        pid_t r = waitpid(s.spid, &raw, WNOHANG);
        if (r == s.spid) {
            *status = pty_status_of(raw);
            return true;
        }
        if (r < 0 && errno != EINTR) {
            *status = -1;   // not our child any more: nothing to wait for
            return true;
        }
        if (waited >= ms) return false;
        usleep(10000);
    }
}

// Steps from patience to force, and each step is skipped once the child is reaped. A child that
// ignores everything takes about 1000 + 100 + 1000 + 1000 ms to reach SIGKILL, and 2000 ms more
// with signal_first. An unused slot gives -1 and leaves the status unset.
static int _pty_close(int slot, int *status, bool signal_first)
{
    if (!pty_slot_used(slot)) return -1;
    PtySlot &s = _pty[slot];
    int result = 0;
    bool reaped = (s.flags & PTY_DEAD) != 0;
    // A child marked dead has its status in the slot already. Its pid may belong to another
    // process by now, so it must be neither signalled nor waited for.
    if (reaped) {
        result = s.exit_status;
        pty_trace("wait: pid %d death was already trapped\n", s.spid);
    }
    // The negative pid signals the whole group the child leads, so helpers it started in that
    // group get the signal too.
    if (signal_first && !reaped) {
        kill(-s.spid, SIGHUP);
        reaped = pty_reap(s, PTY_CLOSE_WAIT_MS, &result);
        if (!reaped) {
            kill(-s.spid, SIGTERM);
            reaped = pty_reap(s, PTY_CLOSE_WAIT_MS, &result);
        }
    }
    // A child that is ending on its own (a shell just told to exit) gets the
    // moment to do so before the terminal hangs up on it.
    if (!reaped) reaped = pty_reap(s, PTY_CLOSE_WAIT_MS, &result);
    // Must come before the close: a closed descriptor left in the set would make the IPC wait
    // fail, or watch an unrelated file that got the same number.
    remove_select_rfd(s.in, pty_select_set());
    close(s.in);
    close(s.out);
    // Closing the master hangs the terminal up, which ends most children.
    if (!reaped) reaped = pty_reap(s, 100, &result);
    if (!reaped) {
        pty_trace("P: wait for pid %d\n", s.spid);
        kill(s.spid, SIGHUP);
        reaped = pty_reap(s, PTY_CLOSE_WAIT_MS, &result);
        if (!reaped) {
            kill(s.spid, SIGTERM);
            reaped = pty_reap(s, PTY_CLOSE_WAIT_MS, &result);
        }
        // SIGKILL cannot be caught or ignored, so this wait may block without a time limit.
        if (!reaped) {
            kill(s.spid, SIGKILL);
            int raw = 0;
            while (waitpid(s.spid, &raw, 0) < 0 && errno == EINTR) {}
            result = pty_status_of(raw);
        }
    }
    // Kept for the trace, as the next line wipes the slot. The wipe also clears PTY_USED, so
    // mark_last_pty has to run after it.
    const int closed_fd = s.in;
    s = PtySlot{};
    pty_reader_waits[slot] = false;
    mark_last_pty();
    pty_trace("P: closed fd %d - exitstatus = %d\n", closed_fd, result);
    *status = result;
    return 0;
}

int pty_close(int argc)
{
    int slot = argc >= 1 ? get_lval(vm_arg(1)) : -1;
    int status = 0;
    if (_pty_close(slot, &status, false) != 0) {
        pty_trace("failed to close pty\n");
        pty_set_error(EINVAL);
        return pty_result(-255);
    }
    // The result is the child's status, from 0 to 255 or a small negative signal number, so -255
    // for a bad slot cannot be mistaken for one.
    pty_trace("pty closed\n");
    return pty_result(status);
}

void close_ptys_of_this_process(ProcessHeader *process)
{
    if (!process) return;
    for (int i = 0; i < PTY_SLOTS; i++) {
        if (!(_pty[i].flags & PTY_USED)) continue;
        // The owner matches by address or by pid; a slot without an owner is passed over.
        if (_pty[i].owner != process && !(_pty[i].owner && _pty[i].owner->pid == process->pid)) continue;
        int status;
        _pty_close(i, &status, false);
    }
}

void close_all_ptys(void)
{
    for (int i = 0; i < PTY_SLOTS; i++) {
        if (!(_pty[i].flags & PTY_USED)) continue;
        int status;
        // Signals first, unlike the closes above, so children are told to end at once instead of
        // first being given time to finish by themselves.
        _pty_close(i, &status, true);
    }
}

// ---------------------------------------------------------------- reading and writing

// The slot of argument k when it is used; else e = 22, a trace and -1.
static int pty_checked_slot(int k, int argc)
{
    int slot = argc >= k ? get_lval(vm_arg(k)) : -1;
    if (pty_slot_used(slot)) return slot;
    pty_set_error(EINVAL);
    pty_trace("illegal fd %d in process %s\n", slot, pty_process_name());
    return -1;
}

// 1 input is waiting (or the terminal hung up), 0 none, -1 the poll failed.
static int pty_poll(int fd)
{
    // The zero timeout makes this a pure look that never blocks. A hang-up counts as ready, so the
    // read that follows meets the end or the error instead of sleeping for good.
    struct pollfd p = {fd, POLLIN, 0};
    int n;
    while ((n = poll(&p, 1, 0)) < 0 && errno == EINTR) {}
    if (n < 0) return -1;
    return n > 0 ? 1 : 0;
}

int pty_read(int argc)
{
    const int slot = pty_checked_slot(3, argc);
    if (slot < 0) return pty_result(-1);
    PtySlot &s = _pty[slot];
    if (s.flags & PTY_DEAD) {
        pty_trace("pty_read: child died\n");
        pty_set_error(0);
        return pty_result(-5);
    }
    // A first call and a resumed one start alike from here: old marks are dropped and the poll
    // alone decides.
    s.flags &= ~PTY_INPUT;
    _cpu.status &= ~RE_ENTRY;
    pty_reader_waits[slot] = false;
    // A woken process looks again too: something else may have woken it.
    int ready = pty_poll(s.in);
    if (ready < 0) {
        pty_trace("select error in process %s\n", pty_process_name());
        mul_vsh_error("select error");
        return pty_result(-1);
    }
    if (ready == 0) {
        // Only the owner may sleep here, because check_ptys_for_input wakes nobody else. Another
        // process gets EINVAL when there is no input, though it can read what is waiting.
        if (s.owner != proces_header || !proces_header) {
            pty_set_error(EINVAL);
            return pty_result(-1);
        }
        pty_reader_waits[slot] = true;
        // The status is also stored in the process header, so the request to run the call again is
        // there when the process resumes.
        _cpu.status |= CPU_ENTRY | RE_ENTRY;
        proces_header->cpu.status = _cpu.status;
        make_sleeping(proces_header);
        interp_end_slice();
        pty_trace("no input for process %s\n", pty_process_name());
        // The call runs again: its arguments must stay on the stack.
        return 5;
    }

    VmValueCell *buffer = vm_arg(1);
    char *data = nullptr;
    int32_t size = 0;
    // A target that is not a string counts as size 0: the call then gives 0 and the input stays in
    // the terminal. Asking for 100 bytes with an 80-byte buffer reads 80.
    if (get_adrs_and_size(buffer, &data, &size) < 0 || !(buffer->flags & SYM_STRING)) size = 0;
    int count = std::min(get_lval(vm_arg(2)), size);
    if (count <= 0) return pty_result(0);
    std::vector<char> bytes(static_cast<size_t>(count));
    ssize_t got;
    while ((got = read(s.in, bytes.data(), size_t(count))) < 0 && errno == EINTR) {}
    if (got < 0) {
        pty_set_error(errno);
        if (data && size > 0) data[0] = '\0';
        return pty_result(-1);
    }
    // A terminal hands out its output a line buffer at a time: what is
    // already waiting is taken as well, so that a large buffer is filled
    // (and padded) once, not once per few kilobytes.
    while (got > 0 && got < count && pty_poll(s.in) > 0) {
        ssize_t more = read(s.in, bytes.data() + got, size_t(count - got));
        if (more < 0 && errno == EINTR) continue;
        // An error or end after the first bytes is not reported here: what has been read is still
        // delivered.
        if (more <= 0) break;
        got += more;
    }
    _Unicpy(buffer, bytes.data(), int(got));
    pty_trace("read %d bytes %s pid %d fd %d\n", int(got), pty_process_name(), s.spid, s.in);
    return pty_result(int(got));
}

int pty_write(int argc)
{
    const int slot = pty_checked_slot(3, argc);
    if (slot < 0) return pty_result(-1);
    PtySlot &s = _pty[slot];
    char *text = nullptr;
    int length = 0;
    if (get_sval(vm_arg(1), &text, &length, 0) < 0) length = 0;
    // The count is held between 0 and the text length: 10 asked for with a 4-byte text writes 4,
    // and a negative count writes nothing and gives 0.
    int count = std::max(0, std::min(get_lval(vm_arg(2)), length));
    ssize_t put = 0;
    // A terminal may take only part of the text per write, so the rest is offered again until it
    // is through or a write fails.
    while (put < count) {
        ssize_t n = write(s.out, text + put, size_t(count - put));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        put += n;
    }
    // A failure part way gives -1 too, although the first bytes have already reached the child. A
    // write that took nothing may leave errno at 0, hence EIO.
    if (put < count) {
        pty_trace("write error fd %d\n", s.out);
        pty_set_error(errno ? errno : EIO);
        return pty_result(-1);
    }
    pty_trace("wrote %d bytes to fd %d\n", count, s.out);
    return pty_result(count);
}

int pty_winsize(int argc)
{
    const int slot = pty_checked_slot(1, argc);
    if (slot < 0) return pty_result(-1);
    // The 4GL call names columns before rows, the reverse of pty.open and of pty_set_winsize; a
    // missing value counts as 0.
    int columns = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    int rows = argc >= 3 ? get_lval(vm_arg(3)) : 0;
    if (pty_set_winsize(_pty[slot].out, rows, columns) != 0) {
        int error = errno;
        pty_trace("failed to set winsize (%d,%d)\n", columns, rows);
        pty_dump_slot(slot);
        pty_set_error(error);
        return pty_result(-1);
    }
    pty_trace("winsize of fd %d set to %d,%d\n", _pty[slot].out, columns, rows);
    return pty_result(0);
}

int pty_winsize_ok(int) { return pty_result(pty_set_winsize_possible()); }

int pty_ok(int) { return pty_result(1); }
