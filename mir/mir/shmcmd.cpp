// Commands from the shared-memory slot: execution of a VmControlCommand,
// the process list, and the pending work of the user signals.
//
// Invariants: the block's target is read with acquire (vshcmd writes it last
// with release) and cleared with release after the text and result, so the
// issuer that sees 0 sees the whole answer. The text is read as at most 255
// bytes whether or not the issuer terminated it.
#include "mir/mir/shmcmd.h"

#include <algorithm>
#include <climits>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "lib/al_1/debug.h"
#include "lib/al_1/mal.h"
#include "lib/dbc/dbc_client.h"
#include "mir/mir/bi_shell.h"
#include "mir/mir/loader.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/vmservices.h"
#include "mir/mir/vshell.h"

// Runs numbered commands held in a control block and writes the answer back into the same block. A
// block is either the shared-memory slot, taken up by the poll or the safe point when its target
// is this process, or a local one built for an internal command. Both kinds go through
// `do_shm_command`, which gets its output writer as a parameter, so one command can print to a
// stream or to the VM log. Signals only raise the two flags below; their work waits until
// `vsh_shm_safe_point` is called.
static volatile sig_atomic_t shm_cmd_wakeup_pending = 0;
// Volatile `sig_atomic_t` lets a handler store the flag while ordinary code reads it. A flag is no
// counter: several signals before one safe point lead to one run.
static volatile sig_atomic_t shm_cmd_list_pending = 0;

void fprintf_helper(void *stream, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vfprintf(stream ? static_cast<FILE *>(stream) : stderr, format, ap);
    va_end(ap);
}

int CheckUserPermission(const VmControlCommand *command)
{
    // An internal command passes here because its block starts zeroed, so `not_admin` is 0.
    // Otherwise the issuer is compared with the real user id, not the effective one.
    if (command->not_admin == 0) return 1;
    return command->issuer == (int32_t)getuid() ? 1 : 0;
}

// ------------------------------------------------------------------ process list

static char shm_cmd_state_letter(int state)
{
    static const char letters[] = "IRBST";
    // The state is the index into the letters: state 1 gives 'R', state 4 gives 'T'. The range
    // check keeps other values from reading outside the array.
    return state >= 0 && state <= 4 ? letters[state] : '?';
}

// Stays null until the forms module installs its walker; the list then leaves the forms out.
static ShmFormWalker s_form_walker = nullptr;

void vsh_set_form_walker(ShmFormWalker walker) { s_form_walker = walker; }

void vsh_process_list(ShmCommandOutput output, void *target)
{
    output(target, "   PID   PPID   PGRP SESSION            TICKS FLAGS    S CMP MEM\n");
    for (ProcessHeader *p = find_first_process(); p; p = find_next_process(p)) {
        // The current process has its registers in `_cpu`, so its status and object list come from
        // there; for other processes the copy in the header counts.
        uint32_t status = p == proces_header ? _cpu.status : p->cpu.status;
        // The name fields are copied at their full fixed width and terminated here, so printing
        // stops even when a name fills its field.
        char session[PROC_NAME_SIZE + 1];
        memcpy(session, p->session_code, PROC_NAME_SIZE);
        session[PROC_NAME_SIZE] = '\0';
        char object[PROC_NAME_SIZE + 1];
        memcpy(object, p->object_name, PROC_NAME_SIZE);
        object[PROC_NAME_SIZE] = '\0';
        // The tick count is compared in 64 bits and capped at INT32_MAX, so a long-running process
        // shows 2147483647 instead of a wrapped, negative number.
        output(target, "%6d %6d %6d %-15.15s %8d %08o %c %03d %8ld\n", p->pid, p->parent, p->pgrp, session,
               int(std::min<int64_t>(p->used_ticks, INT32_MAX)), status, shm_cmd_state_letter(p->state),
               (int)p->company,
               p->memory_id ? malloc_totals(p->memory_id) : 0L);
        output(target, "object: %s\n", object);
        const CpuState &cpu = p == proces_header ? _cpu : p->cpu;
        const auto *list = static_cast<const OipList *>(cpu.object_list);
        if (list && list->count > 0 && list->items) {
            output(target, "oic:\n");
            for (int i = 0; i < list->count; ++i)
                if (const ObjectInProcess *o = list->items[i]) output(target, "\t%s\n", o->name ? o->name : "");
        }
        if (p->forms_read && s_form_walker) {
            const char *name = nullptr;
            // The walker's null ends the loop. The heading is printed with the first form, so a
            // process without forms gets no empty section, and an asterisk marks the current form.
            for (int i = 0;; ++i) {
                const void *form = s_form_walker(p->forms_read, i, &name);
                if (!form) break;
                if (i == 0) output(target, "forms:\n");
                output(target, "\t%s%s\n", name ? name : "", form == p->current_form ? "*" : "");
            }
        }
    }
}

// ------------------------------------------------------------------ commands

static int shm_cmd_kill(const VmControlCommand *c, const char *text, ShmCommandOutput output, void *target)
{
    if (!CheckUserPermission(c)) {
        output(target, "No permission\n");
        return 0;
    }
    // Text that does not start with a number gives 0, which skips the lookup and is answered as
    // "0: No such process".
    int pid = atoi(text);
    ProcessHeader *p = pid > 0 ? get_process(pid) : nullptr;
    if (!p || p->state == 4) {
        output(target, "%d: No such process\n", pid);
        return 0;
    }
    // A process that is being timed has to run its exit, so it takes the profiler's way out;
    // others are ended directly.
    if (p->used_time) terminate_thru_profiler(p);
    else terminate_process(p);
    return 1;
}

static int shm_cmd_kill_all(const VmControlCommand *c, ShmCommandOutput output, void *target)
{
    if (!CheckUserPermission(c)) {
        output(target, "No permission\n");
        return 0;
    }
    // Collect first: ending a process changes the table being walked.
    for (ProcessHeader *p = find_first_process(); p;) {
        ProcessHeader *next = find_next_process(p);
        // Processes already in state 4 are ending and are passed over. The result is 1 even when
        // none was left to end.
        if (p->state != 4) terminate_process(p);
        p = next;
    }
    return 1;
}

static int shm_cmd_message(const VmControlCommand *c, const char *text)
{
    const char *login = "", *name = "";
    // An unknown user id gives a null entry, and both names then stay empty. The entry is the C
    // library's own storage, so it is used up before another lookup.
    struct passwd *pw = c->issuer != -1 ? getpwuid((uid_t)c->issuer) : nullptr;
    if (pw) {
        login = pw->pw_name ? pw->pw_name : "";
        name = pw->pw_gecos ? pw->pw_gecos : "";
    }
    const char *object = user_pref.message_prog[0] ? user_pref.message_prog : "oxqstpmess";
    run_prg(object, "Message from %s (%s): '%s'", login, name, text);
    return 1;
}

VmControlCommand *do_shm_command(VmControlCommand *c, ShmCommandOutput output, void *target)
{
    char text[VM_COMMAND_TEXT];
    // The commands work on this copy because `c->text` is overwritten with the log file's name at
    // the end.
    memcpy(text, c->text, sizeof text);
    text[sizeof text - 1] = '\0';
    if (c->issuer != -1) {
        struct passwd *pw = getpwuid((uid_t)c->issuer);
        output(target, "\nCommand %d (arg '%s') issued by user %s\n", c->command, text,
               pw && pw->pw_name ? pw->pw_name : "");
    } else {
        output(target, "\nCommand %d (arg '%s') issued internally\n", c->command, text);
    }
    int result = 1;
    // A block of another version runs nothing but is still answered, with result 0, so that its
    // issuer sees the target cleared.
    if (c->version != VM_COMMAND_VERSION) {
        output(target, "Incompatible command version: %d\n", c->version);
        result = 0;
    } else {
        switch (c->command) {
        case 1: vsh_process_list(output, target); break;
        case 2: m_help(15); break;
        // The level is read as octal: "1000" gives 512, which is SCHED_DBACT_BIT (0x200).
        case 3: DEBUG_LEVEL = (int32_t)strtol(text, nullptr, 8); break;
        case 4: result = shm_cmd_kill(c, text, output, target); break;
        case 5: result = shm_cmd_kill_all(c, output, target); break;
        case 6: result = shm_cmd_message(c, text); break;
        case 7:
            result = dbc_update_resources(text) < 0 ? 0 : 1;
            set_keeplog();
            break;
        default: break;
        }
    }
    const char *log = get_logfile();
    // Clearing the whole text first and copying one byte less than its size keeps the answer
    // terminated. Without a log file the text stays empty.
    memset(c->text, 0, sizeof c->text);
    if (log) strncpy(c->text, log, sizeof c->text - 1);
    c->result = result;
    __atomic_store_n(&c->target, 0, __ATOMIC_RELEASE);
    return c;
}

// print_m_seg's writer into the VM log.
static int shm_cmd_log_print(void *, const char *format, ...)
{
    char line[1024];
    va_list ap;
    va_start(ap, format);
    int n = vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // The finished line goes through "%s", so percent signs in it are not formatted again. A line
    // is cut at 1023 characters, while the returned count is the untruncated length.
    vsh_mesg("%s", line);
    return n;
}

int vsh_internal_command(int number, const char *text)
{
    // The zeroed block gives the text its terminator and passes the permission check. It lives on
    // the stack, so a command waiting in the shared slot is left alone.
    VmControlCommand c{};
    c.version = VM_COMMAND_VERSION;
    c.target = (int32_t)getpid();
    c.issuer = -1;
    c.command = number;
    if (text) strncpy(c.text, text, sizeof c.text - 1);
    do_shm_command(&c, vsh_mesg_helper, nullptr);
    return c.result;
}

int vsh_toggle_command(int number, const char *name, const char *value)
{
    static const char ops[] = {'=', '+', '-'};
    switch (number) {
    case 2:
    case 3:
    case 4: {
        char text[VM_COMMAND_TEXT];
        // The number picks the operator: 3 with name "X" and value "8" builds "X+8". Null names
        // and values count as empty.
        snprintf(text, sizeof text, "%s%c%s", name ? name : "", ops[number - 2], value ? value : "");
        vsh_internal_command(7, text);
        return 1;
    }
    case 5: vsh_internal_command(1, ""); return 1;
    case 11: print_m_seg(shm_cmd_log_print, nullptr); return 1;
    default: return 0;
    }
}

// The posted command when it is addressed to `pid`, else null.
static VmControlCommand *shm_cmd_for(int pid)
{
    auto *c = static_cast<VmControlCommand *>(shm_slot_get(SHM_SLOT_VSHELL_CMD));
    // A target of 0 marks an answered block, so a process id of 0 or less must not match.
    if (!c || pid <= 0 || __atomic_load_n(&c->target, __ATOMIC_ACQUIRE) != pid) return nullptr;
    return c;
}

int vsh_shm_poll(int vm_pid)
{
    VmControlCommand *c = shm_cmd_for(vm_pid);
    if (!c) return 0;
    do_shm_command(c, fprintf_helper, stderr);
    return 1;
}

// ------------------------------------------------------------------ user signals

void wakeup(int)
{
    shm_cmd_wakeup_pending = 1;
}

void sigusr2(int)
{
    shm_cmd_list_pending = 1;
}

void vsh_shm_install_handlers(void)
{
    // Installed once with sigaction: they stay installed and interrupt a
    // blocking wait (no SA_RESTART), so that the waiting code reaches its
    // safe point.
    struct sigaction sa {};
    sa.sa_handler = wakeup;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGUSR1, &sa, nullptr);
    sa.sa_handler = sigusr2;
    sigaction(SIGUSR2, &sa, nullptr);
}

int vsh_shm_pending(void) { return shm_cmd_wakeup_pending || shm_cmd_list_pending; }

int vsh_shm_safe_point(void)
{
    int ran = 0;
    if (shm_cmd_list_pending) {
        // The flag is cleared before the work, so a signal that arrives meanwhile raises it again
        // and is served at the next safe point.
        shm_cmd_list_pending = 0;
        vsh_mesg("Received user signal\n");
        vsh_internal_command(1, "");
        ran = 1;
    }
    if (shm_cmd_wakeup_pending) {
        shm_cmd_wakeup_pending = 0;
        vsh_mesg("Received wakeup call\n");
        // A wakeup without a command for this process leaves just its log line and does not count
        // as work done.
        if (VmControlCommand *c = shm_cmd_for((int)getpid())) {
            do_shm_command(c, vsh_mesg_helper, nullptr);
            ran = 1;
        }
    }
    return ran;
}
