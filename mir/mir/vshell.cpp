// The virtual machine program: option table, start-up order, the endless
// interpreter loop, signal handlers, the orderly stop and the VM log.
//
// Start-up runs once, in the order the display, the user, shared memory, the
// database and the first 4GL process need; from then on the VM lives in the
// interpreter loop and leaves it only through `stop` (status 0), or through
// the runtime's emergency path (`exit_vshell`).
#include "mir/mir/vshell.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "lib/al_1/base.h"
#include "lib/al_1/debug.h"
#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/path.h"
#include "lib/al_1/rstream.h"
#include "lib/al_1/role.h"
#include "lib/al_1/timer.h"
#include "lib/al_1/user.h"
#include "lib/dbc/dbc_client.h"
#include "lib/dbc/dbc_session.h"
#include "lib/nw_1/ipc.h"
#include "lib/vlat/vlat.h"
#include "lib/ds_1/ds.h"
#include "lib/mb/zss_locale.h"
#include "mir/ds_link/ds_dispatch.h"
#include "mir/ds_link/ds_keymap.h"
#include "mir/ds_link/ds_link.h"
#include "mir/ds_link/ds_process.h"
#include "mir/ds_link/ds_server.h"
#include "mir/ds_link/ds_vm.h"
#include "mir/mir/bi_xml.h"
#include "mir/mir/builtin.h"
#include "mir/mir/interp.h"
#include "mir/mir/lib_call.h"
#include "mir/mir/loader.h"
#include "mir/mir/mir_roles.h"
#include "mir/mir/mir_txt.h"
#include "mir/mir/procdump.h"
#include "mir/mir/process.h"
#include "mir/mir/sched.h"
#include "mir/mir/shmcmd.h"
#include "mir/mir/symbol.h"
#include "mir/mir/value.h"
#include "mir/mir/vdb_fun.h"
#include "mir/mir/vdb_sql.h"
#include "mir/mir/vmres.h"
#include "mir/mir/vmservices.h"
#include "mir/mir/xml_listen.h"
#include "shm/shm.h"
#include "mir/mir/bi_pty.h"
#include "mir/mir/bi_runprog.h"
#include "mir/mir/bi_sio.h"
#include "mir/mir/dbg_interp.h"
#include "mir/mir/dbg_trace.h"
#include "mir/mir/java_integr.h"
#include "mir/mir/vms.h"
#include "mir/mir/xml_query.h"
#include "mir/mir/vm_debug.h"

VshState vsh_state;
int has_ui = 0;

// ------------------------------------------------------------------ message texts

static const char VSH_SHM_REFUSED[] = "Shared memory not loaded or not accesible";

// ------------------------------------------------------------------ option table

static void vsh_version(void) { print_version(1); }
static void vsh_resources(void) { dump_resources(); }
static void vsh_deftext(void) { dump_mir_text(); }
static void vsh_nounicode(void)
{
    ZSSdontreadunicode();
}

#define VSH_FLAG(n, word, bit) {.name = n, .kind = ARG_FLAG, .target = &(word), .value = (bit)}
#define VSH_CALL(n, fn, quit) {.name = n, .kind = ARG_FUNCTION, .target = (void *)(fn), .value = (quit)}
#define VSH_DEBUG(n, bit) VSH_FLAG(n, DEBUG_LEVEL, bit)

const ArgumentOption vsh_args[] = {
    VSH_CALL("v", vsh_version, 1),
    VSH_CALL("V", vsh_version, 1),
    VSH_CALL("r", vsh_resources, 1),
    VSH_CALL("deftext", vsh_deftext, 1),
    VSH_FLAG("va", vsh_state.flags, VSH_VA),
    VSH_FLAG("vx", vsh_state.flags, VSH_VX),
    VSH_FLAG("mdebug", vsh_state.flags, VSH_MDEBUG),
    VSH_FLAG("server", vsh_state.server, 0x1),
    {.name = "delay", .kind = ARG_INT, .target = &vsh_state.delay, .value = 0},
    VSH_DEBUG("dbgdata", VM_DBG_DATA),
    VSH_DEBUG("dbgobj", VM_DBG_OBJ),
    VSH_DEBUG("dbgref", VM_DBG_REF),
    VSH_DEBUG("dbgyy", VM_DBG_YY),
    VSH_DEBUG("dbgfun", VM_DBG_FUN),
    VSH_DEBUG("dbgsrv", VM_DBG_SRV),
    VSH_DEBUG("dbglck", VM_DBG_LCK),
    VSH_DEBUG("dbgmulact", VM_DBG_MULACT),
    VSH_DEBUG("dbgrefer", VM_DBG_REFER),
    VSH_DEBUG("dbgvdbact", VM_DBG_VDBACT),
    VSH_DEBUG("dbgfdev", VM_DBG_FDEV),
    VSH_DEBUG("dbgres", VM_DBG_RES),
    VSH_DEBUG("dbgenums", VM_DBG_ENUMS),
    VSH_DEBUG("dbginstr", VM_DBG_INSTR),
    VSH_DEBUG("dbgcpu", VM_DBG_CPU),
    VSH_DEBUG("dbgsrdduse", VM_DBG_SRDDUSE),
    VSH_DEBUG("dbggpvar", VM_DBG_GPVAR),
    VSH_DEBUG("dbgsched", VM_DBG_SCHED),
    VSH_DEBUG("dbgpty", VM_DBG_PTY),
    VSH_DEBUG("dbgfile", VM_DBG_FILE),
    VSH_DEBUG("dbgzss", VM_DBG_ZSS),
    VSH_DEBUG("dbgsym", VM_DBG_SYM),
    VSH_DEBUG("dbgstack", VM_DBG_STACK),
    VSH_DEBUG("dbgmesg", VM_DBG_MESG),
    VSH_DEBUG("dbgflow", VM_DBG_FLOW),
    VSH_DEBUG("dbgsock", VM_DBG_SOCK),
    VSH_DEBUG("dbgjvmi", VM_DBG_JVMI),
    VSH_DEBUG("dbgams", VM_DBG_AMS),
    VSH_FLAG("dbgxml", vsh_state.xml_debug, 0x1),
    {.name = "set", .kind = ARG_SETENV, .target = nullptr, .value = 0},
    VSH_FLAG("keeplog", vsh_state.flags, VSH_KEEPLOG),
    {.name = "logfile", .kind = ARG_STRING, .target = vsh_state.logfile, .value = VSH_LOGFILE_SIZE},
    VSH_FLAG("appendlog", vsh_state.flags, VSH_APPENDLOG),
    VSH_FLAG("nolog", vsh_state.flags, VSH_NOLOG),
    VSH_FLAG("norefs", vsh_state.ignore_refs, 0x1),
    VSH_FLAG("dbgmem", vsh_state.memory_stats, 0xf),
    VSH_FLAG("dbgmemtot", vsh_state.memory_stats, 0x1),
    VSH_FLAG("dbgmemblk", vsh_state.memory_stats, 0x8),
    VSH_FLAG("dbgmemfree", vsh_state.memory_stats, 0x2),
    VSH_FLAG("dbgmemused", vsh_state.memory_stats, 0x4),
    {.name = "logtag", .kind = ARG_STRING, .target = vsh_state.tagname, .value = VSH_TAG_SIZE},
    VSH_FLAG("dsunicode", vsh_state.display_prefs, VSH_DS_UNICODE),
    VSH_FLAG("windownames", vsh_state.display_prefs, VSH_DS_WINDOWNAMES),
    VSH_FLAG("logtime", vsh_state.flags, VSH_LOGTIME),
    VSH_FLAG("install", vsh_state.install, 0x1),
    VSH_FLAG("nodebug", vsh_state.disable_debugger, 0x1),
    VSH_CALL("nounicode", vsh_nounicode, 0),
    {.name = "tracelevel", .kind = ARG_INT, .target = &tracelevel, .value = 0},
    {.name = "vse", .kind = ARG_STRING, .target = vsh_state.vse, .value = VSH_VSE_SIZE},
    {.name = nullptr, .kind = 0, .target = nullptr, .value = 0},
};

const VshUsageLine vsh_usage_lines[] = {
    {"-vV", "show program version", {}},
    {"-r", "show resources", {}},
    {"-deftext", "show vshell texts", {}},
    {"-va", "connect with va display server", {}},
    {"-vx", "connect with vx display server", {}},
    {"-mdebug", "display vshell messages sent to display server", {}},
    {"-dbgams", "debug ams", {}},
    {"-dbgdata", "show datainput options (not for fields!)", {}},
    {"-dbgobj", "show object information", {}},
    {"-dbgref", "show reference paths", {}},
    {"-dbgfun", "debug functions", {}},
    {"-dbgflow", "debug 3gl, 4gl program flow", {}},
    {"-dbgsrv", "show vdb server type", {}},
    {"-dbglck", "show locking errors", {}},
    {"-dbgmulact", "show process actions (activate,sleep,kill etc.)", {}},
    {"-dbgrefer", "show references", {}},
    {"-dbgvdbact", "show vdb actions", {}},
    {"-dbgfdev", "debug file access", {}},
    {"-dbgfile", "show successfully opened sequential files", {}},
    {"-dbgjvmi", "show JavaVM integration actions", {}},
    {"-dbgres", "show loaded resources", {}},
    {"-dbgenums", "show loading of enums", {}},
    {"-dbginstr", "show vshell cpu instructions", {}},
    {"-dbgcpu", "use debug version of the cpu", {}},
    {"-dbgsrdduse", "show srdd usage", {}},
    {"-dbggpvar", "debug get & putvar", {}},
    {"-dbgsched", "debug scheduler", {}},
    {"-dbgpty", "debug pty's", {}},
    {"-dbgmem", "show all memory statistics (see below)", {}},
    {"-dbgmemtot", "show total memory usage", {}},
    {"-dbgmemblk", "show memory usage per block", {}},
    {"-dbgmemfree", "show free memory list", {}},
    {"-dbgmemused", "show used memory list", {}},
    {"-dbgxml", "assert correctness of strings written to xml tree", {}},
    {"-set var=val", "set environment variable 'var' to 'val'", {}},
    {"-logfile <file>", "log stdout/stderr output in <file>", {}},
    {"-keeplog", "don't remove the logfile after ending the vshell", {}},
    {"-appendlog", "append to logfile (only useful with -logfile option)", {}},
    {"-nolog", "stdout and stderr will go to the controlling terminal",
     {"(if possible - on remote connection no output will appear)"}},
    {"-delay <sec>", "delay for <sec> seconds before continuing",
     {"(useful for attaching with a debugger: set breakpoint", "at the function 'delay_ready')"}},
    {"-logtag <tag>", "used together with -logfile. The <tag> is used in the",
     {"logfile and is especially useful when logging from", "multiple vshells"}},
    {"-dsunicode", "communicate with the display driver using Unicode strings", {}},
    {"-windownames", "pass unique window names to user interface for testtools", {}},
    {"-dbgmesg", "stop in the debugger when a warning message is sent to the", {"user interface"}},
    {"-nodebug", "disable debugger.", {}},
    {"-nounicode", "don't read unicode files $VSE/lib/unicode/*.(N2U|U2N).", {}},
    {"-server", "run as a server without UI", {}},
    {nullptr, nullptr, {}},
};

void usage(void)
{
    std::fprintf(stderr, "Usage: %s [options] [program...]\n", log_get_progname());
    std::fprintf(stderr, "options:\n\n");
    for (const VshUsageLine *u = vsh_usage_lines; u->option; ++u) {
        // The ": " starts in the fourth tab column whatever the option's length.
        size_t len = std::strlen(u->option);
        int tabs = len < 8 ? 3 : len < 16 ? 2 : 1;
        std::fprintf(stderr, "%s%.*s: %s\n", u->option, tabs, "\t\t\t", u->help);
        for (const char *more : u->more)
            if (more) std::fprintf(stderr, "\t\t  %s\n", more);
    }
}

// ------------------------------------------------------------------ the VM log

static int vsh_current_pid(const char *component)
{
    if (std::strcmp(component, "J") == 0 || !proces_header) return -1;
    return proces_header->pid;
}

static void vsh_time_stamp(char *out, size_t size)
{
    struct timeval tv;
    gettimeofday(&tv, nullptr);
    struct tm t;
    localtime_r(&tv.tv_sec, &t);
    std::snprintf(out, size, "%04d-%02d-%02d[%02d:%02d:%02d.%03d]:", t.tm_year + 1900, t.tm_mon + 1,
                  t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec, int(tv.tv_usec / 1000));
}

// A write lock on the whole of standard error while one line is written; a
// terminal or pipe refuses the lock, and the line is written all the same.
static bool vsh_lock_stderr(short type)
{
    struct flock fl = {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    return fcntl(2, type == F_UNLCK ? F_SETLK : F_SETLKW, &fl) == 0;
}

void vsh_mesg_to_stderr(const char *component, const char *tag, const char *text)
{
    int saved = errno;
    if (vsh_state.lock) vsh_state.lock();
    char stamp[64] = "";
    if (vsh_state.flags & VSH_LOGTIME) vsh_time_stamp(stamp, sizeof stamp);
    char ospid[16] = "";
    if (tag && *tag) std::snprintf(ospid, sizeof ospid, "%05d", int(getpid()));
    int pid = vsh_current_pid(component);
    bool locked = vsh_lock_stderr(F_WRLCK);
    std::fprintf(stderr, "%s:%07d:%s%s:%s:(%05d):%s", component, int(vsh_state.sequence), stamp,
                 tag ? tag : "", ospid, pid, text);
    std::fflush(stderr);
    if (locked) vsh_lock_stderr(F_UNLCK);
    vsh_state.sequence++;
    if (vsh_state.copy_to_display && std::strcmp(component, "J") != 0)
        ds_send_message(pid, DS_MSG_MESSAGE, "%s:%s%s:%s:(%05d):%s", component, stamp, tag ? tag : "",
                        ospid, pid, text);
    if (vsh_state.unlock) vsh_state.unlock();
    errno = saved;
}

static void vsh_vmesg(const char *component, const char *format, va_list ap)
{
    char text[4096];
    std::vsnprintf(text, sizeof text, format, ap);
    vsh_mesg_to_stderr(component, vsh_state.tagname, text);
}

// The VM's own component letter.
static const char VSH_COMPONENT[] = "V";

void vsh_mesg(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsh_vmesg(VSH_COMPONENT, format, ap);
    va_end(ap);
}

void vsh_mesg_helper(void *, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsh_vmesg(VSH_COMPONENT, format, ap);
    va_end(ap);
}

void vsh_mesg_ams(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsh_vmesg("A", format, ap);
    va_end(ap);
}

void vsh_mesg_xml(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    vsh_vmesg("X", format, ap);
    va_end(ap);
}

void vsh_m_help(const char *line) { vsh_mesg_to_stderr("M", vsh_state.tagname, line); }

void vsh_mesg_set_lock_unlock(LogLockFunction lock, LogLockFunction unlock)
{
    vsh_state.lock = lock;
    vsh_state.unlock = unlock;
}

void set_keeplog(void) { vsh_state.flags |= VSH_KEEPLOG; }
const char *get_logfile(void) { return vsh_state.logfile; }

const char *get_3GL_location(void)
{
    static char text[3 * 64 + 8];
    const char *session = proces_header ? proces_header->session_code : "";
    const char *object = proces_header ? proces_header->object_name : "";
    const char *builtin = _cpu.builtin ? get_fun_name(_cpu.builtin) : "";
    std::snprintf(text, sizeof text, "%s / %s / %s", session, object, builtin ? builtin : "");
    return text;
}

void vsh_error(const char *format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    const char *session = proces_header ? proces_header->session_code : "";
    int pid = proces_header ? proces_header->pid : -1;
    xlPutStrToLog(proces_header, text);
    if (_cpu.frame_base == nullptr) {
        log_mesg(session, 0, "vsh_error", LOG_DEST_FILE, "vsh_error %s pc %05d", text, int(_cpu.line));
        ds_send_message(pid, DS_MSG_ERROR, "%s pc %05d", text, int(_cpu.line));
    } else {
        log_mesg(session, 0, "vsh_error", LOG_DEST_FILE, "vsh_error %s", text);
        ds_send_message(pid, DS_MSG_ERROR, "%s", text);
    }
    log_all_processes();
    stop(-1);
}

// ------------------------------------------------------------------ references

int noref_mode_is_allowed(void)
{
    char path[2048];
    std::snprintf(path, sizeof path, "%s/lib/defaults/migrations", get_vse());
    int fd = open(path, O_RDONLY | O_NOFOLLOW);
    if (fd < 0) return 0;
    FILE *f = fdopen(fd, "r");
    if (!f) {
        close(fd);
        return 0;
    }
    char word[64] = "";
    int got = std::fscanf(f, "%63s", word);
    std::fclose(f);
    static const char key[] = "disable_refs_is_dangerous";
    if (got != 1 || std::strncmp(word, key, sizeof key - 1) != 0) return 0;
    return unlink(path) == 0 ? 1 : 0;
}

// ------------------------------------------------------------------ orderly stop

static void vsh_ignore_signals(void)
{
    for (int s : {SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGFPE, SIGUSR1, SIGUSR2}) std::signal(s, SIG_IGN);
}

static void vsh_remove_log(void)
{
    if (vsh_state.flags & (VSH_KEEPLOG | VSH_NOLOG)) return;
    if (vsh_state.logfile[0]) unlink(vsh_state.logfile);
}

// The exit status of an orderly stop: 0 unless a failure was recorded.
static int vsh_stop_status = VSH_EXIT_OK;

void vsh_set_exit_status(int status)
{
    if (vsh_stop_status == VSH_EXIT_OK) vsh_stop_status = status;
}

void stop(int signal)
{
    std::signal(SIGINT, SIG_IGN);
    std::signal(SIGTERM, SIG_IGN);
    std::signal(SIGHUP, SIG_IGN);
    if (signal == SIGINT) vsh_mesg("vshell received SIGINT ");
    else if (signal == SIGTERM) vsh_mesg("vshell received SIGTERM ");
    else if (signal != -1) vsh_mesg("vshell received (signal: %d)", signal);
    // The processes' pipes are closed below as at their end, but the stop
    // must not wait for a command that never ends.
    sio_stop_waiting_for_commands();
    close_all_ptys();
    deinit_slots();
    stop_vms();
    clean_proces_tbl();
    xmlSqlDestroyCache();
    javaStopVm();
    // What the processes left open is closed as at their end, so that
    // buffered output reaches its file; then the shell servers are told.
    close_sio_tbl(nullptr);
    close_shell_server();
    if (!vsh_state.db_connection_lost && vdb_info.logged_on) vdb_logoff();
    if (vsh_state.memory_stats) {
        m_help_hook(vsh_m_help);
        m_help(vsh_state.memory_stats);
    }
    close_stream_servers();
    if (!vsh_state.install) unlink_shm();
    if (!vsh_state.special_server && has_ui && !vsh_state.db_connection_lost) ds_close_server();
    vsh_ignore_signals();
    timers_destroy();
    vsh_remove_log();
    std::exit(vsh_stop_status);
}

// A driver process of the database client vanished: once, the user is
// told and given five seconds to read it; the database is not spoken to
// again (neither the processes' ends nor the logoff would reach the dead
// driver) and the VM stops.
static void vsh_server_death(Stream *, void *)
{
    static volatile sig_atomic_t seen = 0;
    if (seen) return;
    seen = 1;
    log_mesg(__FILE__, __LINE__, "server_death", LOG_DEST_FILE, "Detected database server termination");
    ds_send_message(proces_header ? proces_header->pid : -1, DS_MSG_FATAL, "%s",
                    "Detected database server termination");
    sleep(5);
    vsh_state.db_connection_lost = 1;
    vsh_set_exit_status(VSH_EXIT_DB_SERVER_DIED);
    stop(-1);
}

void stop_db_connection_lost(void)
{
    vsh_state.db_connection_lost = 1;
    vsh_set_exit_status(VSH_EXIT_DB_SERVER_DIED);
    stop(-1);
}

void exit_vshell(void)
{
    static int done = 0;
    if (done++) return;
    if (proces_header && proces_header != INIT_PROCES) {
        log_start_mesg(__FILE__, __LINE__, "exit_vshell", LOG_DEST_FILE);
        log_printf("4GL/3GL Process information:\n");
        log_printf("Active session: %s\n", proces_header->session_code);
        log_printf("Company number: %d\n", int(proces_header->company));
        if (_cpu.builtin) log_printf("Executing 3GL function: %s\n", get_fun_name(_cpu.builtin));
        log_printf("Stack information:\n");
        bool corrupt = false;
        if (_cpu.stack_top && _cpu.stack_base) {
            long depth = _cpu.stack_top - _cpu.stack_base;
            if (depth < 0 || depth > S_STACK - 1) {
                log_printf("Symbol stack underflow/overflow\n");
                corrupt = true;
            }
        }
        if (_cpu.frame && _cpu.frame_base) {
            long depth = _cpu.frame - _cpu.frame_base;
            if (depth < 0 || depth > A_STACK - 1) {
                log_printf("Address stack underflow/overflow\n");
                corrupt = true;
            }
        }
        if (_cpu.scratch_free && _cpu.scratch_base && _cpu.scratch_free - _cpu.scratch_base > 131071) {
            log_printf("String stack underflow/overflow\n");
            corrupt = true;
        }
        if (corrupt) {
            log_printf("Object Name: (unknown)\n");
            log_printf("4GL/3GL Stack Corrupt\n");
        } else if (proces_header->object_name[0]) {
            log_printf("Object Name: %s\n", proces_header->object_name);
            log_printf("4GL/3GL Stack Trace\n");
            stacktrace_log(-1, tracelevel);
        } else {
            log_printf("(No Object Name)\n");
            log_printf("(No 4GL/3GL Stack)\n");
        }
        log_stop_mesg();
        log_proces(proces_header);
    }
    // What a dying VM still holds outside itself is given back in the order
    // of the orderly stop: the pseudo-terminals' commands and the file
    // servers are ended, the database is left, the display closed and the
    // shell-command servers told to quit.
    xmlSqlDestroyCache();
    sio_stop_waiting_for_commands();
    close_all_ptys();
    close_stream_servers();
    if (!vsh_state.db_connection_lost && vdb_info.logged_on) vdb_logoff();
    if (has_ui) ds_close_server();
    close_shell_server();
    vsh_ignore_signals();
    timers_destroy();
    if (!vsh_state.install) unlink_shm();
    javaStopVm();
    vsh_remove_log();
}

static void vsh_emergency(int) { exit_vshell(); }

// ------------------------------------------------------------------ signals

static void vsh_sighup(int)
{
    std::signal(SIGHUP, vsh_sighup);
    vsh_mesg("vshell received SIGHUP (ignored)");
}

static void vsh_quit(int)
{
    std::signal(SIGQUIT, SIG_IGN);
    interp_line_sync();   // the dump shows the line the process is at
    log_mesg(proces_header ? proces_header->session_code : "", 2, "vshell", LOG_DEST_FILE, "SIGQUIT");
    log_all_processes();
    stop(-1);
}

static void vsh_flt_exception(int)
{
    std::signal(SIGFPE, SIG_IGN);
    interp_line_sync();   // the report names the line the process is at
    flt_clear_exception_flag();
    if (proces_header && proces_header != INIT_PROCES) {
        if (proces_header->debugger)
            vsh_mesg(MR_FLT_LINE, proces_header->object_name, int(_cpu.line));
        else
            vsh_mesg(MR_FLT_IN, proces_header->object_name);
        std::signal(SIGFPE, vsh_flt_exception);
        if (proces_header->debugger)
            interp_fatal(MR_FLT_LINE, proces_header->object_name, int(_cpu.line));
        else
            interp_fatal(MR_FLT_IN, proces_header->object_name);
        siglongjmp(vorn_env, 1);
    }
    ds_send_message(-1, DS_MSG_ERROR, "%s", MR_FLT_ECXP);
    log_all_processes();
    stop(-1);
}

void set_signalhandlers(void)
{
    static bool first = true;
    std::signal(SIGINT, stop);
    std::signal(SIGTERM, stop);
    std::signal(SIGQUIT, vsh_quit);
    std::signal(SIGHUP, vsh_sighup);
    std::signal(SIGFPE, vsh_flt_exception);
    if (first) vsh_shm_install_handlers();
    first = false;
}

void unset_signalhandlers(void) { vsh_ignore_signals(); }

// ------------------------------------------------------------------ standard streams

// The log file: created owner-only, never through a symbolic link.
static int vsh_open_log(void)
{
    int mode = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    mode |= (vsh_state.flags & VSH_APPENDLOG) ? O_APPEND : O_TRUNC;
    return open(vsh_state.logfile, mode, 0600);
}

void close_stdinouterr(char **argv)
{
    int in = 0, out = 1;
    if (has_ui && argv) {
        in = std::atoi(argv[3]);
        out = std::atoi(argv[4]);
    }
    int fd = -1;
    if (vsh_state.flags & VSH_NOLOG) {
        if (in >= 2 && out >= 2) return;
        fd = open("/dev/tty", O_RDWR | O_CLOEXEC);
    } else {
        fd = vsh_open_log();
        if (fd < 0) vsh_state.flags |= VSH_NOLOG;
    }
    if (fd < 0) fd = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    // The connection's descriptors must survive the redirection, but not go
    // to the commands the VM starts: a command that outlives the VM would
    // keep the connection open, and its peer would not see the VM end.
    for (int *c : {&in, &out}) {
        if (*c > 2 || (!has_ui && c == &out && out == in)) continue;
        int moved = fcntl(*c, F_DUPFD_CLOEXEC, 3);
        if (moved < 0) {
            if (isatty(2)) std::perror("dup");
            close(fd);
            return;
        }
        *c = moved;
    }
    for (int k = 0; k <= 2; ++k) {
        if (k != fd) dup2(fd, k);
    }
    if (has_ui && argv) {
        static char texts[2][16];
        std::snprintf(texts[0], sizeof texts[0], "%d", in);
        std::snprintf(texts[1], sizeof texts[1], "%d", out);
        argv[3] = texts[0];
        argv[4] = texts[1];
    }
    if (fd > 2) close(fd);
}

// ------------------------------------------------------------------ built-ins

int vsh_mesg_3gl(int argc)
{
    if (argc < 1) return BI_NONE;
    char text[4096];
    _get_sval(vm_arg(1), text, sizeof text, 3);
    if (const char *p = std::strstr(text, "tracelevel ")) tracelevel = std::atoi(p + 11);
    if (const char *p = std::strstr(text, "symdebug ")) {
        if (std::atoi(p + 9)) DEBUG_LEVEL |= 0x200000;
        else DEBUG_LEVEL &= ~0x200000;
    }
    int kill_signal = 0;
    if (const char *p = std::strstr(text, "kill ")) kill_signal = std::atoi(p + 5);
    char line[4100];
    std::snprintf(line, sizeof line, "%s\n", text);
    vsh_mesg_to_stderr("S", vsh_state.tagname, line);
    if (kill_signal) raise(kill_signal);
    return BI_NONE;
}

int toggle_cpu(int argc)
{
    if (argc < 1) return BI_NONE;
    int command = get_lval(vm_arg(1));
    int second = argc >= 2 ? get_lval(vm_arg(2)) : 0;
    int32_t before = DEBUG_LEVEL & VM_DBG_CPU;
    switch (command) {
    case 0: DEBUG_LEVEL &= ~0x4000; break;
    case 1: DEBUG_LEVEL |= 0x4000; break;
    case 6:
        if (second) set_keeplog();
        if (argc >= 3) put_sval(vm_arg(3), vsh_state.logfile, int(std::strlen(vsh_state.logfile)));
        break;
    case 7:
        if (second) vsh_state.flags |= VSH_LOGTIME;
        else vsh_state.flags &= ~VSH_LOGTIME;
        break;
    case 8:
        m_help_hook(vsh_m_help);
        m_help(second);
        break;
    case 9:
        log_set_dest(second ? 67 : 1);
        vsh_state.copy_to_display = second != 0;
        break;
    case 10: vsh_state.display_to_log = second != 0; break;
    case 2:
    case 3:
    case 4:
    case 5:
    case 11: {
        char name[VM_COMMAND_TEXT] = "", value[VM_COMMAND_TEXT] = "";
        if (argc >= 2) _get_sval(vm_arg(2), name, int(sizeof name), 3);
        if (argc >= 3) _get_sval(vm_arg(3), value, int(sizeof value), 3);
        vsh_toggle_command(command, name, value);
        break;
    }
    default: break;
    }
    if ((DEBUG_LEVEL & VM_DBG_CPU) != before) {
        _cpu.status |= CPU_SWITCH;
        interp_end_slice();
    }
    return BI_NONE;
}

// ------------------------------------------------------------------ start-up

// Step 1: -vse and -set USER=... act before anything reads the environment.
static int vsh_prescan(int argc, char **argv)
{
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "-vse") == 0) {
            if (setenv("VSE", argv[i + 1], 1) != 0) {
                std::fprintf(stderr, "Cannot set VSE. Exiting...\n");
                return VSH_EXIT_NO_VSE;
            }
        } else if (std::strcmp(argv[i], "-set") == 0 && std::strncmp(argv[i + 1], "USER=", 5) == 0) {
            putenv(argv[i + 1]);
        }
    }
    return 0;
}

// Step 2: the program name, from PROCESS_SET_INFO when a parent set it.
static void vsh_name_program(char **argv)
{
    const char *name = argv[0];
    if (const char *set = getenv("PROCESS_SET_INFO")) {
        name = set;
    } else {
        static char text[2048 + 32];
        std::snprintf(text, sizeof text, "PROCESS_SET_INFO=%.2030s", argv[0]);
        putenv(text);
    }
    log_set_progname(name, LOG_DEST_FILE | LOG_DEST_STDERR);
    vsh_state.tagname[0] = 0;
    log_no_default_mail();
    init_mir_text();
    enable_FPE_traps();
}

// A number whose bits name an IPC connection kind.
static bool vsh_ipc_argument(const char *text)
{
    if (!text || !*text) return false;
    char *end = nullptr;
    long v = std::strtol(text, &end, 10);
    return *end == 0 && (v & (0x20 | 0x40)) != 0;
}

// Start-up refusal after the display connection: shown to the user (on a
// display the text stays visible for five seconds), then exit status 1.
static int vsh_refuse(const char *format, ...) __attribute__((format(printf, 1, 2)));
static int vsh_refuse(const char *format, ...)
{
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    vsh_mesg("%s\n", text);
    if (has_ui) {
        // The display server shows the refusal and answers it.
        ds_send_nack("%s", text);
        ds_rec_ack();
        sleep(5);
    }
    return VSH_EXIT_REFUSED;
}

// Step 10: the user's checks.
static int vsh_init_user(void)
{
    int32_t debug = DEBUG_LEVEL;
    int rc = init_vshell_user();
    init_messages();
    DEBUG_LEVEL |= debug;
    switch (rc) {
    case USER_OK: return 0;
    case USER_ERROR: return vsh_refuse(MR_E_USER, user_info.user_name);
    case USER_BAD_TERMINAL: return vsh_refuse(MR_E_TERM);
    case USER_BAD_TIME: return vsh_refuse(MR_E_TIME);
    default: return vsh_refuse(MR_BAD_USER, user_info.user_name);
    }
}

// Step 14: the shared-memory area, or with -install an empty pointer table.
static int vsh_attach_shm(void)
{
    if (vsh_state.install) return 0;
    if (link_shm() != 0) return vsh_refuse("%s", VSH_SHM_REFUSED);
    return 0;
}

// Step 21: the start session of the display server type.
static const char *vsh_start_session(void)
{
    const char *session = nullptr;
    switch (vsh_state.display_server_type) {
    case 2: session = user_info.startprogram; break;
    case 3:
    case 5: session = user_info.startprogram_gui; break;
    case 4: session = user_info.startprogram_inet; break;
    default: break;
    }
    if (session && !*session) session = nullptr;
    init_dms_overrules_ams(session && (std::strcmp(session, "qzbrg4260m000") == 0 ||
                                       std::strcmp(session, "qzwmsclient") == 0));
    return session;
}

static bool vsh_is_server_object(const char *name)
{
    for (const char *s : {"stpoledaem", "voaserver", "voaasmserver", "stpcondaem", "midsleeping"})
        if (std::strstr(name, s)) return true;
    return false;
}

// Step 22: the first 4GL process, always running.
static ProcessHeader *vsh_first_process(int nargs, char **args, const char *session)
{
    ProcessHeader *p = nullptr;
    if (nargs == 0) {
        vms_init();
        const char *object = "oxqmidsleeping";
        if (has_ui) object = session ? session : (user_info.startmenu[0] ? user_info.startmenu : "mmen00000000");
        char *name = mal_strsave(object, 0, 0);
        ArgList words = make_arglist(name, " \t", " \t", 1);
        p = exec_process(words ? words[0] : name, 1);
        if (p && words && words[1]) gen_arg_tbl_ptr(p, words + 1);
        if (!p) {
            vsh_mesg("Cannot execute process %s\n", object);
            vsh_set_exit_status(VSH_EXIT_NO_START_OBJECT);
            stop(-1);
        }
        destroy_arglist(words);
        return p;
    }
    // Only the two client sessions take an object named on the command line
    // as their argument; server objects always start themselves.
    bool client_session = session && (std::strcmp(session, "qzbrg4260m000") == 0 ||
                                      std::strcmp(session, "qzwmsclient") == 0);
    if (client_session && !vsh_is_server_object(args[0])) {
        p = exec_process(session, 1);
        if (p) gen_arg_tbl_ptr(p, args);
    } else {
        p = exec_process(args[0], 1);
        if (p) gen_arg_tbl_ptr(p, args + 1);
    }
    if (!p) {
        vsh_mesg("Cannot execute process %s\n", session ? session : args[0]);
        vsh_set_exit_status(VSH_EXIT_NO_START_OBJECT);
        stop(-1);
    }
    return p;
}

// The display server's fatal error, or the end of its connection.
static void vsh_ds_fatal_error_handler(const char *text)
{
    vsh_mesg("%s", text ? text : "");
    stop(-1);
}

// The multibyte layer's reports: class 1 ends the VM, class 2 is an error
// the user is shown; both are logged.
static void vsh_locale_error_handler(int error_class, const char *text)
{
    if (error_class != 1 && error_class != 2) return;
    vsh_mesg("%s\n", text ? text : "");
    ds_send_message(proces_header ? proces_header->pid : -1, error_class == 1 ? DS_MSG_FATAL : DS_MSG_ERROR, "%s",
                    text ? text : "");
    if (error_class == 2) return;
    if (has_ui) sleep(5);
    vsh_set_exit_status(VSH_EXIT_REFUSED);
    stop(-1);
}

static void vsh_ds_timeout_detected(void)
{
    vsh_mesg("Connection to Display Server timed out after %d minutes", ds_timeout_detect);
    stop(-1);
}

static void vsh_session_timeout_detected(void)
{
    vsh_mesg("Vshell stopped by Session Timeout Timer (after %d minutes of complete inactivity).",
             session_timeout);
    stop(-1);
}

// Step 12: the keymap of the user when the resources name none.
static void vsh_display_names(void)
{
    if (!ds_user_pref.keymap[0])
        std::snprintf(ds_user_pref.keymap, sizeof ds_user_pref.keymap, "k%s", user_info.user_name);
}

// Steps 18 and 19: a display-less server reached through the IPC layer reads
// nothing from its connection; the display and session watchdogs.
static void vsh_display_after_init(void)
{
    if (ds_get_server_type() == 5 && ds_get_server_protocol() == 2) ds_link_to_null();
    if (ds_timeout_detect > 0 && ds_get_server_type() != 5)
        ds_set_ds_timeout_timer(ds_timeout_detect * 60, vsh_ds_timeout_detected);
    if (session_timeout > 0) ds_set_session_timeout_timer(session_timeout * 60, vsh_session_timeout_detected);
}

static bool vsh_valid_server_type(int type) { return type >= 2 && type <= 5; }

// Step 24: the first process names the session's window, leaves the initial
// process's group for one of its own and takes the window.
static void vsh_first_process_takes_window(ProcessHeader *p)
{
    if (has_ui) ds_change_mwindow_title(p->pid, p->main_window, p->session_code);
    if (INIT_PROCES && INIT_PROCES->main_window) {
        ds_destroy_window(INIT_PROCES->pid, INIT_PROCES->main_window);
        INIT_PROCES->main_window = 0;
    }
    _mul_set_pgrp(p->pid, p->pid);
    if (has_ui) ds_grab_mwindow(p->pid, p->main_window, p->pid);
}

// Step 26: the interpreter for ever; the scheduler stops the VM when no
// process is left.
[[noreturn]] static void vsh_main_loop(void)
{
    for (;;) {
        if (DEBUG_LEVEL & VM_DBG_CPU) vorn_cpu_debug();
        else vorn_cpu();
    }
}

int vsh_main(int argc, char **argv, char **envp)
{
    // The display link reaches the VM through its table from the first
    // connection on; init_process installs it again for embedders.
    vm_install_display_hooks();
    if (int rc = vsh_prescan(argc, argv)) return rc;
    vsh_name_program(argv);

    // Step 3: the IPC layer's arguments, then the options.
    char **orig_argv = argv;
    const int orig_argc = argc;
    vsh_state.ipc_started = argc > 2 && vsh_ipc_argument(argv[2]);
    if (vsh_state.ipc_started) {
        int skipped = 0;
        argv = strip_ipc_digits(argc, argv, &argc, &skipped);
    }
    vsh_state.logfile[0] = 0;
    int first = parse_arguments(argc, argv, vsh_args);
    if (first < 0) {
        usage();
        return VSH_EXIT_REFUSED;
    }

    // Step 4.
    if (DEBUG_LEVEL & VM_DBG_JVMI) vsh_state.flags |= VSH_LOGTIME;
    static char no_preload[] = "LD_PRELOAD=";
    putenv(no_preload);
    set_resources();
    if (A_STACK < 100) A_STACK = 100;
    if (S_STACK < 2560) S_STACK = 2560;
    if (vsh_state.disable_debugger) setenv("DISABLE_DEBUGGER", "1", 1);

    // Step 5.
    if (!vsh_state.logfile[0])
        std::snprintf(vsh_state.logfile, sizeof vsh_state.logfile, "%s/vshell.%d", get_vse_tmp(),
                      int(getpid()));

    // Step 6.
    if (vsh_state.delay > 0) {
        std::fprintf(stderr, "Vshell pid %d Delaying for %d sec.\n", int(getpid()), int(vsh_state.delay));
        sleep(unsigned(vsh_state.delay));
        std::fprintf(stderr, "delay ready\n");
    }

    // Step 7.
    timers_create();
    mir_roles_print_function(vsh_mesg_ams);

    // Step 8: display mode.
    int ds_kind = 0, ds_mode = 0;
    if (vsh_state.flags & (VSH_VA | VSH_VX)) {
        has_ui = 1;
        ds_kind = (vsh_state.flags & VSH_VA) ? 2 : 1;
        ZSSsetlocale(user_info.locale[0] ? user_info.locale : nullptr, vsh_locale_error_handler);
    } else if (vsh_state.server && !vsh_state.ipc_started) {
        has_ui = 0;
        ds_kind = 5;
        ds_mode = 4;
        vsh_state.display_server_type = 5;
        static char special[] = "SPECIAL_SERVER=UIINDEPENDANT";
        if (putenv(special) != 0) {
            vsh_mesg("Cannot set environment variable SPECIAL_SERVER, unable to continue.\n");
            return VSH_EXIT_REFUSED;
        }
        close_stdinouterr(orig_argv);
    } else if (vsh_state.server) {
        has_ui = 1;
        close_stdinouterr(orig_argv);
    } else if (!vsh_state.ipc_started) {
        vsh_mesg("%s", MR_START_UI);
        return VSH_EXIT_REFUSED;
    } else {
        has_ui = 1;
        close_stdinouterr(orig_argv);
    }

    // Step 9: the display connection (the null device without a display).
    if (!ds_connect_server(orig_argc, orig_argv, envp, ds_kind, ds_mode, vsh_ds_fatal_error_handler)) {
        vsh_mesg("Cannot connect to the display server\n");
        return VSH_EXIT_NO_DISPLAY;
    }

    // Step 10.
    if (int rc = vsh_init_user()) return rc;
    DsInitText(user_info.language);

    // Step 12.
    vsh_display_names();

    // Step 11.
    vlat_initiate();
    vlat_set_loc_callback(get_3GL_location);
    if (tracelevel && (vsh_state.xml_debug & 0x1)) vsh_state.xml_debug |= 0x2;
    bx_install_tracer_if_asked();

    // Step 13: without its session roles the user's VM does not start.
    if (!mir_load_roles()) return vsh_refuse("%s", "An error occurred while reading the Session-Roles");
    if (DEBUG_LEVEL & VM_DBG_AMS) rpl_print_roles(ROLE_SESSION);

    // Step 14.
    if (int rc = vsh_attach_shm()) return rc;
    init_local_dd();
    init_dd_mode(4);

    // Step 15.
    set_signalhandlers();
    if (getenv("CORE")) vsh_mesg("CORE is set; not setting emergency handler exit_vshell");
    else if (add_emergency(vsh_emergency, 0) != 0)
        vsh_mesg("Unable to add function exit_vshell() to signal handling facility");

    // Step 16.
    vsh_state.special_server = getenv("SPECIAL_SERVER") != nullptr;
    dll_init_info(vsh_state.special_server);

    // Step 17.
    init_slots();
    init_object_flags();
    init_dll__hash_tables();
    init_db_funcs();
    init_schedule();
    if (has_ui) ds_send_ack();
    log_set_hook(xl_runtime_log_hook);
    init_process(vsh_state.install ? 1 : 0);
    vmres_fix_stack_sizes();

    // Steps 18 and 19: the SQL built-ins, and the VM's own handler for a
    // driver that vanishes.
    init_sql_funcs();
    vdb_set_server_death_handler(vsh_server_death);
    vsh_display_after_init();

    // Step 20: the database logon, then -norefs switches reference checks
    // off. A VM that cannot log on is of no use to its user: the text stays
    // on the display for five seconds and the VM stops with status 1.
    if (vdb_logon(user_info.user_name) != 0) {
        ds_send_message(-1, DS_MSG_ERROR, "%s",
                        vdb_errno == 217 ? "There is a corrupt role." : "Could not log you on to the database");
        if (has_ui) sleep(5);
        vsh_set_exit_status(VSH_EXIT_REFUSED);
        stop(-1);
    }
    if (vsh_state.ignore_refs) {
        if (!noref_mode_is_allowed()) {
            ds_send_message(-1, DS_MSG_ERROR, "norefs mode is not allowed");
            stop(-1);
        }
        vdb_disable_references();
        ds_send_message(-1, DS_MSG_WARNING, "You are running without reference checks\n");
    }

    // Steps 21 to 25.
    vsh_state.display_server_type = ds_get_server_type();
    if (has_ui && !vsh_valid_server_type(vsh_state.display_server_type)) {
        vsh_mesg("Invalid server type.\n");
        return VSH_EXIT_REFUSED;
    }
    const char *session = vsh_start_session();
    ProcessHeader *p = vsh_first_process(argc - first, argv + first, session);
    if (has_ui && !(vsh_state.display_server_type == 3 && ds_user_pref.capability[7] == 5))
        ds_execute_session_file();
    // Without a user interface: no display at all, or a display link over
    // which the server reported none (type 5, as every special server's
    // link does). Over such a link library calls arrive for this process.
    if (vsh_state.special_server && (!has_ui || vsh_state.display_server_type == 5)) {
        vsh_state.shell_pid = p->pid;
        dll_set_serving_process(p->pid);
    } else {
        vsh_first_process_takes_window(p);
    }
    if (vsh_state.flags & VSH_MDEBUG) DsMessagePrintSwitch();

    vsh_main_loop();
}
