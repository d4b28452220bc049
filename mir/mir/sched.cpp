// The scheduler of the 4GL processes (see sched.h): the four process
// queues, the state transitions, the credit rule that picks the next
// process, the adaptive display-input poll, the two destroy phases, the
// telling of parents, the CPU boost and the accounting line.
//
// The display link's input and events, the message system, the database
// and file built-ins, the profiler, the debugger and the VM's stop path are
// called directly. While the display link is not connected the idle
// scheduler waits for the sockets and the runtime's timers instead; when
// nothing at all can wake a waiting process the VM stops instead of
// hanging for ever.
#include "mir/mir/sched.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <vector>
#include <string>

#include "lib/al_1/base.h"
#include "lib/al_1/date.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/hash.h"
#include "lib/al_1/log.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_session.h"
#include "lib/nw_1/ipcwait.h"
#include "lib/ds_1/ds_list.h"
#include "lib/tz/tz.h"
#include "lib/ds_1/ds_request.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ui_status.h"
#include "mir/mir/bi_memory.h"
#include "mir/mir/interp.h"
#include "mir/mir/loader.h"
#include "mir/mir/shmcmd.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vmservices.h"
#include "lib/dbc/dbc_client.h"
#include "lib/ds_1/ds_text.h"
#include "lib/ds_1/ds_wire.h"
#include "lib/xml/xml_model.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/mir/bi_event.h"
#include "mir/mir/bi_ftp.h"
#include "mir/mir/bi_pty.h"
#include "mir/mir/bi_sio.h"
#include "mir/mir/dbg_debug.h"
#include "mir/mir/form_read.h"
#include "mir/mir/java_fun.h"
#include "mir/mir/process.h"
#include "mir/mir/profiler.h"
#include "mir/mir/prtable.h"
#include "mir/mir/rc_info.h"
#include "mir/mir/vdb_sql.h"
#include "mir/mir/vms.h"
#include "mir/mir/vshell.h"
#include "mir/mir/xml_listen.h"

// ---------------------------------------------------------------- globals

int _pid = 0;
time_t last_schedule = 0;
int NoRunnableProcess = 0;
int WaitForRunningExternalProcess = 0;

int bonus_enable = 0;
int bonus_time_slice = 1 << 30;
int session_timeout = 0;

DsLinkedList *running_queue = nullptr;
DsLinkedList *blocking_queue = nullptr;
DsLinkedList *sleeping_queue = nullptr;
DsLinkedList *terminating_queue = nullptr;

static int sched_poll_counter = 0;
static int sched_poll_interval = 0;

// The code a timed process is redirected to when it is killed: JSR_0P_B
// with global function 0 (the built-in "exit" in every object), then NOP.
static unsigned char sched_exit_code[3] = {0x74, 0x00, 0x00};

struct FormRecord;

// ---------------------------------------------------------------- reports

static bool sched_debug_on(void) { return (DEBUG_LEVEL & SCHED_DEBUG_BIT) != 0; }

#define SCHED_DEBUG(...)                                   \
    do {                                                   \
        if (sched_debug_on()) schedule_log(__func__, __VA_ARGS__); \
    } while (0)

void schedule_log(const char *function, const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    vsh_mesg("SCHEDULE DEBUG in %s(): %s", function, text);
}

// The display library's error report of an impossible transition.
static void sched_error(const char *file, int line, const char *function, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
static void sched_error(const char *file, int line, const char *function, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    _DsError(file, line, function, text);
}
#define SCHED_ERROR(...) sched_error(__FILE__, __LINE__, __func__, __VA_ARGS__)

// A plain message of the scheduler to the VM log.
static void sched_mesg(const char *function, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
static void sched_mesg(const char *function, const char *format, ...)
{
    char text[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    log_mesg(__FILE__, __LINE__, function, LOG_DEST_FILE, "%s", text);
}

const char *sched_state_name(int state)
{
    static const char *const names[] = {"Init", "Run", "Block", "Sleep", "Term"};
    return state >= 0 && state <= 4 ? names[state] : "?";
}

// ---------------------------------------------------------------- queues

static DsLinkedList *sched_queue(DsLinkedList *&queue)
{
    if (!queue)
        queue = DsCreateLinkedList(int(offsetof(ProcessHeader, queue_next)),
                                   int(offsetof(ProcessHeader, queue_prev)), nullptr);
    return queue;
}

static bool sched_empty(const DsLinkedList *queue) { return !queue || !queue->first; }

// A process's state names the one queue that holds it, so the scheduler
// links and unlinks it itself through the header's queue links, without
// the list service's search for it: a wake-up or a wait costs the same
// however many processes the queue holds. The list's head, tail, count
// and last-inserted record stay as the list service keeps them.
static inline bool sched_queued(const DsLinkedList *q, const ProcessHeader *p)
{
    return p->queue_prev ? p->queue_prev->queue_next == p : q->first == p;
}

static inline void sched_unlink(DsLinkedList *q, ProcessHeader *p)
{
    if (!sched_queued(q, p)) return;
    ProcessHeader *next = p->queue_next, *prev = p->queue_prev;
    if (prev)
        prev->queue_next = next;
    else
        q->first = next;
    if (next)
        next->queue_prev = prev;
    else
        q->last = prev;
    p->queue_next = p->queue_prev = nullptr;
    if (q->current == p) q->current = nullptr;
    q->count--;
}

static inline void sched_append(DsLinkedList *q, ProcessHeader *p)
{
    auto *last = static_cast<ProcessHeader *>(q->last);
    p->queue_prev = last;
    p->queue_next = nullptr;
    if (last)
        last->queue_next = p;
    else
        q->first = p;
    q->last = p;
    q->count++;
    q->current = p;
}

static ProcessHeader *sched_first(const DsLinkedList *queue)
{
    return queue ? static_cast<ProcessHeader *>(queue->first) : nullptr;
}

// The live status word of a process: _cpu's for the current one.
static uint32_t sched_status(const ProcessHeader *p)
{
    return p == proces_header ? _cpu.status : p->cpu.status;
}

// The process group whose block list holds the process: the debugger
// state's group while the process is inside the debugger.
static int sched_group(const ProcessHeader *p)
{
    if ((sched_status(p) & CPU_IN_DEBUGGER) && p->debugger) {
        int g = dbg_process_group(p->debugger);
        if (g >= 0) return g;
    }
    return p->pgrp;
}

static bool sched_input_present(ProcessHeader *p)
{
    return ds_input_present(p) != 0;
}

static bool sched_waits_for_input(ProcessHeader *p)
{
    return (sched_status(p) & DS_RETRY) && !sched_input_present(p);
}

static void sched_leave_group(ProcessHeader *p)
{
    int g = sched_group(p);
    if (g == 0) return;
    if (DsLinkedList *b = ds_get_blocklist(g)) {
        if (_DsRemoveListElement(b, p) == 0) SCHED_DEBUG("process %d removed from pgrp %d\n", p->pid, g);
    }
}

static void sched_restore_status_bar(ProcessHeader *p)
{
    if ((p->status_bar_flags & 0x2) && (p->status_bar_flags & 0x4)) restore_status_fields(p);
}

// ---------------------------------------------------------------- transitions

void make_running(ProcessHeader *p)
{
    if (!p) return;
    if (p->state == PROC_RUN) {
        SCHED_DEBUG("process %d allready running\n", p->pid);
        return;
    }
    if (p == INIT_PROCES) {
        SCHED_DEBUG("init process is illegal here\n");
        return;
    }
    switch (p->state) {
    case PROC_BLOCK:
        sched_unlink(sched_queue(blocking_queue), p);
        sched_leave_group(p);
        break;
    case PROC_SLEEP:
        sched_unlink(sched_queue(sleeping_queue), p);
        break;
    case PROC_INIT:
        p->credit = int16_t(20 - p->priority);
        break;
    case PROC_TERM:
        SCHED_ERROR("cannot make terminating process %d running", p->pid);
        return;
    default:
        SCHED_ERROR("unknown state %d for process %d", int(p->state), p->pid);
        return;
    }
    p->state = PROC_RUN;
    sched_append(sched_queue(running_queue), p);
    sched_restore_status_bar(p);
    SCHED_DEBUG("process %d running\n", p->pid);
}

void make_blocking(ProcessHeader *p)
{
    if (!p) return;
    if (p == INIT_PROCES) {
        SCHED_DEBUG("init process is illegal here\n");
        return;
    }
    const uint8_t was = p->state;
    switch (was) {
    case PROC_BLOCK:
        SCHED_DEBUG("process %d allready blocking\n", p->pid);
        return;
    case PROC_RUN:
        sched_unlink(sched_queue(running_queue), p);
        break;
    case PROC_SLEEP:
        sched_unlink(sched_queue(sleeping_queue), p);
        break;
    case PROC_INIT:
        break;
    case PROC_TERM:
        SCHED_ERROR("cannot make terminating process %d blocking\n", p->pid);
        return;
    default:
        SCHED_ERROR("unknown state %d for process %d\n", int(was), p->pid);
        return;
    }
    int g = sched_group(p);
    if (g != 0)
        if (DsLinkedList *b = ds_get_blocklist(g)) {
            _DsAppendListElement(b, p);
            SCHED_DEBUG("process %d added to pgrp %d\n", p->pid, g);
        }
    if (was == PROC_SLEEP) sched_restore_status_bar(p);
    p->state = PROC_BLOCK;
    sched_append(sched_queue(blocking_queue), p);
    SCHED_DEBUG("process %d blocking\n", p->pid);
}

void make_sleeping(ProcessHeader *p)
{
    if (!p) return;
    if (p == INIT_PROCES) {
        SCHED_DEBUG("init process is illegal here\n");
        return;
    }
    switch (p->state) {
    case PROC_SLEEP:
        SCHED_DEBUG("process %d allready sleeping\n", p->pid);
        return;
    case PROC_RUN:
        sched_unlink(sched_queue(running_queue), p);
        break;
    case PROC_BLOCK:
        sched_unlink(sched_queue(blocking_queue), p);
        sched_leave_group(p);
        break;
    case PROC_INIT:
        break;
    case PROC_TERM:
        SCHED_ERROR("cannot make terminating process %d sleeping\n", p->pid);
        return;
    default:
        SCHED_ERROR("unknown state %d for process %d\n", int(p->state), p->pid);
        return;
    }
    p->state = PROC_SLEEP;
    sched_append(sched_queue(sleeping_queue), p);
    SCHED_DEBUG("process %d sleeping\n", p->pid);
}

void make_terminating(ProcessHeader *p)
{
    if (!p) return;
    if (p == INIT_PROCES) {
        SCHED_DEBUG("init process is illegal here\n");
        return;
    }
    switch (p->state) {
    case PROC_TERM:
        SCHED_DEBUG("process %d allready terminating\n", p->pid);
        return;
    case PROC_RUN:
        sched_unlink(sched_queue(running_queue), p);
        break;
    case PROC_BLOCK:
        sched_unlink(sched_queue(blocking_queue), p);
        sched_leave_group(p);
        break;
    case PROC_SLEEP:
        sched_unlink(sched_queue(sleeping_queue), p);
        break;
    default:
        break;
    }
    p->state = PROC_TERM;
    sched_append(sched_queue(terminating_queue), p);
    SCHED_DEBUG("process %d terminating\n", p->pid);
}

void activate_blocking_list(int group)
{
    DsLinkedList *b = ds_get_blocklist(group);
    if (!b) return;
    for (auto *p = static_cast<ProcessHeader *>(b->first); p;) {
        ProcessHeader *next = p->group_next;   // make_running unlinks p
        make_running(p);
        p = next;
    }
}

void activate_blocking_process(int pid)
{
    ProcessHeader *p = get_process(pid);
    if (p && p->state == PROC_BLOCK) make_running(p);
}

// ---------------------------------------------------------------- ending processes

void terminate_process(ProcessHeader *p)
{
    if (!p) return;
    if (p == INIT_PROCES) {
        SCHED_DEBUG("init process is illegal here\n");
        return;
    }
    vms_send_exit(p, 1);
    vms_send_exit(p, 0);
    ProcessHeader *parent = p->parent ? get_process(p->parent) : nullptr;
    if (parent && (parent->accepted_signals & SIG_CHILD_EVENTS)) {
        int32_t event[12] = {19, 2, p->pid};
        // The display form is addressed to the parent (its word 2), which
        // the link's routing needs to queue it there.
        DsEvent display_event{};
        evt_put_event(event, display_event.word);
        display_event.word[1] = parent->pid;
        ds_send_event(&display_event);
    }
    if (p == proces_header) {
        if (_cpu.slice > 0) p->used_ticks -= _cpu.slice;
        _cpu.slice = 0;
        _cpu.status |= CPU_EXIT;
        _cpu.interrupted = _cpu.builtin;
    }
    make_terminating(p);
    if (p->destroy_phase == PROC_ALIVE) process_destroy_fase_1(p);
    if (p->destroy_phase == PROC_RELEASED || p->destroy_phase == PROC_ZOMBIE)
        update_process_state(p);
}

void terminate_process_id(int pid)
{
    if (ProcessHeader *p = get_process(pid)) terminate_process(p);
}

void terminate_process_group_id(int group, int)
{
    for (DsLinkedList *q : {sleeping_queue, blocking_queue, running_queue}) {
        for (ProcessHeader *p = sched_first(q); p;) {
            ProcessHeader *next = p->queue_next;   // the end moves p to another queue
            bool member = p->pgrp == group;
            if (!member && p->debugger)
                member = dbg_process_group(p->debugger) == group;
            if (member) {
                if (sched_status(p) & CPU_TIMING)
                    terminate_thru_profiler(p);
                else
                    terminate_process(p);
            }
            p = next;
        }
    }
}

int terminate_thru_profiler(ProcessHeader *p)
{
    if (!p) return 1;
    p->cpu.status &= ~RE_ENTRY;
    p->cpu.pc = sched_exit_code;
    make_running(p);
    p->end_through_profiler = 1;
    return 1;
}

// Makes `p` current for a call made on its behalf; returns the previous one.
static ProcessHeader *sched_enter(ProcessHeader *p)
{
    ProcessHeader *was = proces_header;
    if (was == p) return was;
    if (was) was->cpu = _cpu;
    proces_header = p;
    _cpu = p->cpu;
    return was;
}

static void sched_leave(ProcessHeader *p, ProcessHeader *was)
{
    if (was == p) return;
    p->cpu = _cpu;
    proces_header = was;
    _cpu = was ? was->cpu : CpuState{};
}

void update_process_state(ProcessHeader *child)
{
    if (!child) return;
    if (child->parent == 0) {
        child->destroy_phase = PROC_TOLD;
        return;
    }
    ProcessHeader *parent = get_process(child->parent);
    if (!parent) {
        SCHED_DEBUG("parent process %d is probably killed\n", child->parent);
        child->destroy_phase = PROC_TOLD;
        child->parent = 0;
        return;
    }
    const uint32_t parent_status = sched_status(parent);
    bool tell = false;
    if (parent->accepted_signals & SIG_CHILD_END) {
        if (parent->pending_signals & SIG_CHILD_END) {
            if (child->destroy_phase != PROC_ZOMBIE)
                SCHED_DEBUG("process %d turned into a zombie\n", child->pid);
            child->destroy_phase = PROC_ZOMBIE;
            return;
        }
        tell = true;
    }
    if (parent_status & CPU_WAIT_CHILD) tell = true;
    if (parent->children) parent->children--;
    child->destroy_phase = PROC_TOLD;
    if (!tell) {
        tell = child->pgrp == parent->pgrp;
        if (!tell && parent->debugger)
            tell = child->pgrp == dbg_process_group(parent->debugger);
    }
    if (!tell) return;

    SCHED_DEBUG("process %d awakens parent %d\n", child->pid, parent->pid);
    parent->pending_signals |= SIG_CHILD_END;
    parent->exited_child = child->pid;
    free_exit_val(parent);
    parent->exit_value = child->exit_value;
    child->exit_value = nullptr;
    if (parent->state == PROC_SLEEP) {
        if (sched_waits_for_input(parent))
            make_blocking(parent);
        else
            make_running(parent);
    }
    if (parent->state != PROC_TERM && parent->current_form) {
        ProcessHeader *was = sched_enter(parent);
        form_win(static_cast<FormRecord *>(parent->current_form), 1);
        sched_leave(parent, was);
    }
}

void process_destroy_fase_1(ProcessHeader *p)
{
    if (!p) return;
    SCHED_DEBUG("process %d \n", p->pid);
    if (p == INIT_PROCES) {
        sched_mesg("process_destroy_fase_1", "cannot unlink initial process\n");
        return;
    }
    if (p->state != PROC_TERM) make_terminating(p);
    if (p->destroy_phase != PROC_ALIVE) {
        sched_mesg("process_destroy_fase_1", "process is allready in fase %d\n",
                   int(p->destroy_phase));
        return;
    }
    // Others' variables placed on this process's memory lose their data
    // before any of it goes.
    mem_process_ended(p);
    if (p->used_time) write_used_time(p);
    timers_kill_timers_process(p->pid);
    free_all_pr_tables(p);
    close_sql_list(p);
    // The shared no-transaction session (the one named "vshell(main)")
    // stays for the VM's life, an inherited one belongs to the parent.
    if (p->db_session != 0 && p->transaction_mode != 2 && p->db_session != session_id_notrans)
        vdb_stop_session(p->db_session);
    // The session record the dictionary-information built-ins read.
    rc_info_release(p);
    vdb_schedule();
    CpuState &cpu = p == proces_header ? _cpu : p->cpu;
    // The current process's saved state may name the same table: it is
    // freed once, and neither copy names it afterwards. (For any other
    // process `cpu` is its saved state itself: the table is taken before
    // either name is cleared.)
    if (HashTable *symbols = cpu.symbol_hash) {
        cpu.symbol_hash = nullptr;
        if (p->cpu.symbol_hash == symbols) p->cpu.symbol_hash = nullptr;
        clean_hash(symbols);
    }
    close_sio_tbl(p);
    close_ptys_of_this_process(p);
    if (p->xml_context) xmlDeleteContext(p->xml_context);
    p->xml_context = nullptr;
    destroyJavaStructsOfProces(p);
    vms_try_to_send_shutdown(p);
    ds_destroy_process(p->pid);
    p->destroy_phase = PROC_RELEASED;
    ds_destroy_event_queue(p->event_queue);
    p->event_queue = nullptr;
    std::snprintf(p->session_code, sizeof p->session_code, "%s", "<defunct>");
    if (p->reply_record) DsCleanMessage(static_cast<DsReply *>(p->reply_record)->slots);
    if (p->event_attributes) DsFreeEventAttr(p->event_attributes);
    p->event_attributes = nullptr;
}

void process_destroy_fase_2(ProcessHeader *p)
{
    if (!p) return;
    SCHED_DEBUG("process %d \n", p->pid);
    if (p == INIT_PROCES) {
        sched_mesg("process_destroy_fase_2", "cannot unlink initial process\n");
        return;
    }
    if (p == proces_header) {
        SCHED_DEBUG("should not unlink current process\n");
        p->cpu = _cpu;
        proces_header = INIT_PROCES;
        _cpu = INIT_PROCES ? INIT_PROCES->cpu : CpuState{};
    }
    if (p->state == PROC_TERM) {
        sched_unlink(sched_queue(terminating_queue), p);
    } else {
        sched_mesg("process_destroy_fase_2", "process %d has wrong state %d\n", p->pid,
                   int(p->state));
        // Its header is about to be freed: it must not stay in a queue.
        for (DsLinkedList *q : {running_queue, blocking_queue, sleeping_queue, terminating_queue})
            if (q) _DsRemoveListElement(q, p);
        if (p->state == PROC_BLOCK) sched_leave_group(p);
    }
    ftp_close_connections(&p->ftp);
    if (p->debugger) clear_debug(p);
    // The log listeners this process installed go with it.
    xlDeinstallLogListenersInstalledBy(p->pid);
    xml_cleanProc(p);
    update_oics(p);
    if (p->group_record) ds_unlink_process_group(p->pgrp);
    p->group_record = nullptr;
    remove_process_from_table(p);
    vms_drop_masks(p);
    vms_drop_post(p);
    free_exit_val(p);
    // The loader's hash tables come from the general heap, not the group.
    if (p->cpu.symbol_hash) clean_hash(p->cpu.symbol_hash);
    p->cpu.symbol_hash = nullptr;
    if (p->cpu.object_hash) clean_hash(static_cast<HashTable *>(p->cpu.object_hash));
    p->cpu.object_hash = nullptr;
    mem_process_ended(p);
    interp_stack_gone(p->cpu.stack_base);
    const int id = p->memory_id, id2 = p->memory_id2;
    if (id2) mal_free_id(id2);
    mal_free_id(id);   // the header goes with it
}

// One pass over the terminating queue; with `destroy` the processes whose
// parent has been told are freed.
static void sched_clean_terminating(bool destroy)
{
    for (ProcessHeader *p = sched_first(terminating_queue); p;) {
        ProcessHeader *next = p->queue_next;
        if (p->destroy_phase == PROC_ALIVE) process_destroy_fase_1(p);
        if (p->destroy_phase == PROC_RELEASED || p->destroy_phase == PROC_ZOMBIE)
            update_process_state(p);
        if (destroy && p->destroy_phase != PROC_ZOMBIE) process_destroy_fase_2(p);
        p = next;
    }
}

void clean_terminating_queue_fase_1(void) { sched_clean_terminating(false); }
void clean_terminating_queue_fase_2(void) { sched_clean_terminating(true); }

void clean_proces_tbl(void)
{
    for (ProcessHeader *p = find_first_process(); p;) {
        ProcessHeader *next = find_next_process(p);
        if (p != INIT_PROCES) {
            switch (p->destroy_phase) {
            case PROC_ALIVE:
                process_destroy_fase_1(p);
                process_destroy_fase_2(p);
                break;
            case PROC_RELEASED:
            case PROC_ZOMBIE:
            case PROC_TOLD:
                process_destroy_fase_2(p);
                break;
            default:
                sched_mesg("clean_proces_tbl", "destroy fase %d\n", int(p->destroy_phase));
                break;
            }
        }
        p = next;
    }
}

// ---------------------------------------------------------------- accounting

void write_used_time(ProcessHeader *p)
{
    if (!p || !p->used_time) return;
    const struct tm start = *p->used_time;
    const struct tm end = *al_getdate();
    char line[256];
    int n = std::snprintf(line, sizeof line,
                          "%03d|%-8.8s|%-13.13s|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d|%02d\n",
                          int(p->company), user_info.user_name, p->session_code, start.tm_mday,
                          start.tm_mon + 1, start.tm_year % 100, start.tm_hour, start.tm_min,
                          end.tm_mday, end.tm_mon + 1, end.tm_year % 100, end.tm_hour,
                          end.tm_min);
    if (n <= 0) return;
    std::string path = std::string(get_vse()) + "/lib/TIME.HIS";
    // Every user's VM appends to the one file, so it is made writable by all.
    mode_t old = umask(0);
    int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    umask(old);
    if (fd < 0) return;
    ssize_t ignored = write(fd, line, size_t(n) < sizeof line ? size_t(n) : sizeof line - 1);
    (void)ignored;
    close(fd);
}

// ---------------------------------------------------------------- CPU boost

void add_bonus_ticks(void)
{
    ProcessHeader *p = proces_header;
    if (!p || p->bonus_ticks <= 0 || (_cpu.status & CPU_BOOST)) return;
    if (_cpu.slice > 0) p->used_ticks -= _cpu.slice;
    _cpu.status |= CPU_BOOST;
    _cpu.interrupted = _cpu.builtin;
    _cpu.slice = p->bonus_ticks;
    p->used_ticks += p->bonus_ticks;
    if (DEBUG_LEVEL & SCHED_DBACT_BIT)
        log_mesg(__FILE__, __LINE__, "VSH", LOG_DEST_FILE | LOG_KIND_INFO, "Start of CPU Boost\n");
    if (sched_debug_on()) schedule_log("add_bonus_ticks", "Boosting current cpu\n");
}

void del_bonus_ticks(void)
{
    ProcessHeader *p = proces_header;
    if (!p || p->bonus_ticks <= 0) return;
    if (DEBUG_LEVEL & SCHED_DBACT_BIT)
        log_mesg(__FILE__, __LINE__, "VSH", LOG_DEST_FILE | LOG_KIND_INFO, "End of CPU Boost\n");
    if (_cpu.slice > 0) p->used_ticks -= _cpu.slice;
    _cpu.status &= ~CPU_BOOST;
    _cpu.slice = 0;
    _cpu.interrupted = _cpu.builtin;
    if (sched_debug_on()) schedule_log("del_bonus_ticks", "Loosing bonus ticks\n");
}

// ---------------------------------------------------------------- the scheduler

static int sched_env(const char *name, int fallback)
{
    const char *v = getvar(name);
    if (!v || !*v) return fallback;
    char *end = nullptr;
    long n = std::strtol(v, &end, 10);
    return end && *end == '\0' ? int(n) : fallback;
}

void init_schedule(void)
{
    sched_queue(running_queue);
    sched_queue(blocking_queue);
    sched_queue(sleeping_queue);
    sched_queue(terminating_queue);
    _pid = int(getpid());
    bonus_enable = sched_env("VSE_BONUS_ENABLE", bonus_enable);
    bonus_time_slice = sched_env("VSE_BONUS_TIME_SLICE", bonus_time_slice);
    session_timeout = sched_env("SESSION_TIMEOUT", session_timeout);
    vorn_timezone_set(user_info.timezone);
    if (sched_debug_on())
        log_mesg(__FILE__, __LINE__, "VSH", LOG_DEST_FILE | LOG_KIND_INFO,
                 "schedule debugging on\n");
}

static int sched_maxinterval(void) { return user_pref.maxinterval > 0 ? user_pref.maxinterval : 100; }

static bool sched_someone_waits(void)
{
    return !sched_empty(blocking_queue) || !sched_empty(sleeping_queue);
}

// Display input reaches the scheduler only while the link is connected; a
// session without display waits for its timers instead.
static bool sched_display_input(void) { return ds_link_has_input(); }

// Blocked processes whose reply or events arrived outside the dispatch (a
// reply read by another process's wait) run again.
static void sched_wake_present(void)
{
    if (!blocking_queue) return;
    // Asking may read input that moves processes between queues: ask by id.
    std::vector<int> waiting;
    for (ProcessHeader *p = sched_first(blocking_queue); p; p = p->queue_next)
        if (p->cpu.status & DS_RETRY) waiting.push_back(p->pid);
    for (int pid : waiting) {
        ProcessHeader *p = get_process(pid);
        if (p && p->state == PROC_BLOCK && sched_input_present(p)) make_running(p);
    }
}

// Adaptive poll of the display input (without the display link: the
// runtime's due timers).
static void sched_poll_input(void)
{
    const int maxinterval = sched_maxinterval();
    if (sched_poll_counter >= sched_poll_interval && sched_someone_waits()) {
        bool found = false;
        if (sched_display_input()) {
            if (DsSomeThingPending(0)) {
                DsReadInput();
                found = true;
            }
        } else if (sio_ipc_wait_needed() || java_ipc_wait_needed()) {
            // Sockets, shell servers and Java queues: their callbacks wake the sleepers.
            found = IpcWait(0) > 0;
        } else if (timers_any_timer_set() && timers_wait_time() == 0) {
            timers_handle_timers();
            found = true;
        }
        if (found)
            sched_poll_interval >>= 2;
        else if (sched_poll_interval < maxinterval)
            sched_poll_interval++;
        sched_poll_counter = 0;
        return;
    }
    sched_poll_counter++;
    if (sched_empty(blocking_queue) && sched_poll_interval < maxinterval)
        sched_poll_interval = maxinterval;
}

// Waits for something that can wake a process; false when nothing can.
static bool sched_idle_wait(void)
{
    if (!WaitForRunningExternalProcess) NoRunnableProcess = 1;
    bool waited = true;
    if (sched_display_input()) {
        // The display stream is in the IPC wait, which runs due timers too.
        if (DsSomeThingPending(-1)) DsReadInput();
        sched_wake_present();
    } else if (pty_idle_wait()) {
        // Open pseudo-terminals: the IPC wait with their hooks, and the timers.
    } else if (sio_ipc_wait_needed() || java_ipc_wait_needed()) {
        // A VM without display waits for its sockets, shell servers and Java queues in
        // the IPC wait too (it runs the due timers as well).
        if (IpcWait(-1) < 0 && errno == EINTR) vsh_shm_safe_point();
    } else if (timers_any_timer_set()) {
        int64_t ms = timers_wait_time();
        if (ms > 0) {
            struct timespec t = {time_t(ms / 1000), long(ms % 1000) * 1000000L};
            // A user signal ends the sleep early: its command runs here, so
            // an idle VM answers at once instead of at its next timer.
            while (nanosleep(&t, &t) != 0 && errno == EINTR) vsh_shm_safe_point();
        }
        timers_handle_timers();
    } else {
        waited = false;
    }
    NoRunnableProcess = 0;
    return waited;
}

// No process can run any more: the VM ends in its orderly way, with the
// initial process current.
static int sched_no_process_left(void)
{
    if (INIT_PROCES) {
        _cpu = INIT_PROCES->cpu;
        proces_header = INIT_PROCES;
    }
    stop(-1);
    if (!sched_empty(terminating_queue)) clean_terminating_queue_fase_2();
    return 1;
}

// The credit rule over the running queue (see the module header); null
// when every process was moved to the blocking queue.
static ProcessHeader *sched_choose(ProcessHeader *cur)
{
    ProcessHeader *cand = cur && cur->state == PROC_RUN ? cur : nullptr;
    for (ProcessHeader *p = sched_first(running_queue); p;) {
        ProcessHeader *next = p->queue_next;
        const uint32_t flags = p == cur ? _cpu.status : p->cpu.status;
        if ((flags & DS_RETRY) && !sched_input_present(p)) {
            SCHED_DEBUG("process %d has no input\n", p->pid);
            if (p == cur) cur->cpu = _cpu;
            make_blocking(p);
            if (cand == p) cand = nullptr;
            p = next;
            continue;
        }
        if (flags & CPU_EXIT) SCHED_DEBUG("process %d with CPU_EXIT flag\n", p->pid);
        p->credit = int16_t(p->credit + 20);
        if (!cand || cand->credit < p->credit) cand = p;
        p = next;
    }
    return cand;
}

int schedule(void)
{
    if (session_timeout > 0) last_schedule = time(nullptr);
    // The hand-over is the safe point of the user signals: their handlers
    // only marked the work. Then a command posted for this VM.
    vsh_shm_safe_point();
    vsh_shm_poll(_pid);
    ProcessHeader *cur = proces_header;
    if (cur)
        SCHED_DEBUG("start - proces_header = %d\n", cur->pid);
    else
        SCHED_DEBUG("start - proces_header == NULL\n");

    if (cur) {
        cur->credit = int16_t(20 - cur->priority);
        cur->cpu.status = _cpu.status;
    }
    if (!sched_empty(terminating_queue)) clean_terminating_queue_fase_1();
    sched_poll_input();

    if (cur && (_cpu.status & CPU_EXIT) && cur->state != PROC_TERM)
        SCHED_DEBUG("process %d has CPU_EXIT flag in wrong queue\n", cur->pid);
    if (cur && cur->state == PROC_RUN && (_cpu.status & DS_RETRY) && !sched_input_present(cur)) {
        cur->cpu = _cpu;
        make_blocking(cur);
        SCHED_DEBUG("current process %d to blocking queue, ip=%d\n", cur->pid,
                    cur->reply_record ? *static_cast<const int32_t *>(cur->reply_record) : 0);
    }

    int result = 0;
    ProcessHeader *next = nullptr;
    if (cur && cur->state == PROC_RUN && (_cpu.slice == -3 || _cpu.slice == -2)) {
        if (_cpu.slice == -3) result = 1;
        next = cur;
    } else {
        for (;;) {
            while (sched_empty(running_queue) && sched_someone_waits()) {
                SCHED_DEBUG("no running process - blocking\n");
                if (!sched_idle_wait()) {
                    // Nothing can wake them: waiting would hang the VM for ever.
                    sched_mesg("schedule", "no process can be woken, %d blocked, %d sleeping\n",
                               blocking_queue ? blocking_queue->count : 0,
                               sleeping_queue ? sleeping_queue->count : 0);
                    return sched_no_process_left();
                }
            }
            if (sched_empty(running_queue)) return sched_no_process_left();
            next = sched_choose(cur);
            if (next) break;
        }
    }

    // Switch.
    if (next != cur) {
        if (cur && cur->profiling) prof_schedule_switch_out();
        if (cur && cur != INIT_PROCES) cur->cpu = _cpu;
        _cpu = next->cpu;
        proces_header = next;
        // A process that never ran starts at the beginning of its main
        // object's code.
        if (!_cpu.pc && _cpu.object) {
            _cpu.pc = _cpu.object->code;
            if (!_cpu.frame) _cpu.frame = _cpu.frame_base;
        }
        if (next->profiling) prof_schedule_switch_in();
        vorn_timezone_set(next->timezone);
    }
    ProcessHeader *p = proces_header;

    // A killed timed process ends through its exit code.
    if ((p->cpu.status & CPU_TIMING) && p->end_through_profiler) {
        _cpu.status = p->cpu.status;
        _cpu.pc = p->cpu.pc;
    }

    // New slice.
    const int length = p->slice_length > 0 ? p->slice_length
                                           : (user_pref.timeslice > 0 ? user_pref.timeslice : 1024);
    if (p->bonus_ticks > 0 && (_cpu.status & CPU_BOOST)) {
        _cpu.slice = p->bonus_ticks;
        p->used_ticks += p->bonus_ticks;
    } else if (p->pending_ticks > 0) {
        _cpu.slice = p->pending_ticks;
        p->used_ticks += length;
        p->pending_ticks = 0;
    } else {
        _cpu.slice = length;
        p->used_ticks += length;
    }

    if (!sched_empty(terminating_queue)) clean_terminating_queue_fase_2();
    SCHED_DEBUG("end - proces_header = %d\n", proces_header ? proces_header->pid : -1);
    return result;
}
