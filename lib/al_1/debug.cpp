// Debug trace and checkpoint log: the trace word `DEBUG_LEVEL`, the trace
// file of `dbg` (switched on by DBG), the checkpoint log of timed, nested
// steps (switched on by CHKPNT) and the run timer `start_time`/`end_time`.
//
// The module owns the two file descriptors and their on/off state, decided
// on first use and kept for the process. A checkpoint line is formatted
// whole and written with one write call, so that processes sharing one
// checkpoint file append whole lines. A file named by DBGFILE or
// CHKPNT_FILE is created private (0600) and never opened through a symbolic
// link; in a set-user-id or set-group-id program those variables are
// ignored, so that the caller cannot make the program write where only the
// program may.
#include "lib/al_1/debug.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/times.h>
#include <unistd.h>

#include "lib/al_1/base.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "lib/hal/hal.h"
#include "lib/tz/tz.h"

int32_t DEBUG_LEVEL = 0;

static constexpr int DBG_LINE_SIZE = 512;
static constexpr int CHKPNT_LINE_SIZE = 2048;
static constexpr mode_t DBG_DEFAULT_MODE = 0666;   // before the umask
static constexpr mode_t DBG_PRIVATE_MODE = 0600;   // files named by the environment

// True when the program runs with ids other than its caller's.
static bool dbg_privileged(void)
{
    return getuid() != geteuid() || getgid() != getegid();
}

// The value of a variable that names a file, or null when it is unset,
// empty or not to be trusted in this process.
static const char *dbg_file_variable(const char *name)
{
    if (dbg_privileged()) return nullptr;
    const char *value = getvar(name);
    return value && *value ? value : nullptr;
}

// Opens a trace or checkpoint file; a symbolic link at the path is refused.
static int dbg_open(const std::string &path, int flags, mode_t mode)
{
    return open(path.c_str(), flags | O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, mode);
}

static std::string dbg_default_path(const char *format)
{
    char path[1100];
    std::snprintf(path, sizeof path, format, get_vse(), (int)getpid());
    return path;
}

static long dbg_ticks_per_second(void)
{
    static long ticks = 0;
    if (ticks == 0) {
        ticks = sysconf(_SC_CLK_TCK);
        if (ticks <= 0) ticks = 100;
    }
    return ticks;
}

// ---- debug trace -----------------------------------------------------------------------------

enum class DbgState { Unknown, Off, On };
static DbgState dbg_state = DbgState::Unknown;
static int dbg_fd = -1;

static const char *dbg_file_part(const char *file)
{
    if (!file) return "";
    const char *slash = std::strrchr(file, '/');
    return slash ? slash + 1 : file;
}

// Opens the trace file; false (and the trace off) when it cannot be opened.
static bool dbg_open_trace(void)
{
    const char *named = dbg_file_variable("DBGFILE");
    if (named && std::strcmp(named, "stderr") == 0) {
        dbg_fd = STDERR_FILENO;
        return true;
    }
    dbg_fd = named ? dbg_open(named, O_TRUNC, DBG_PRIVATE_MODE)
                   : dbg_open(dbg_default_path("%s/log/dbg.%d"), O_TRUNC, DBG_DEFAULT_MODE);
    if (dbg_fd < 0) {
        dbg_state = DbgState::Off;
        return false;
    }
    return true;
}

int dbg(const char *file, int line, const char *format, ...)
{
    if (dbg_state == DbgState::Unknown) {
        const char *on = getvar("DBG");
        dbg_state = on ? DbgState::On : DbgState::Off;
    }
    if (dbg_state == DbgState::Off) return 0;
    int saved = errno;
    if (dbg_fd < 0 && !dbg_open_trace()) {
        errno = saved;
        return -1;
    }

    char text[DBG_LINE_SIZE];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format ? format : "", args);
    va_end(args);
    char out[DBG_LINE_SIZE + 64];
    int n = std::snprintf(out, sizeof out, "%s %4d %s\n", dbg_file_part(file), line, text);
    if (n >= (int)sizeof out) {
        n = (int)sizeof out - 1;
        out[n - 1] = '\n';
    }
    int rc = write(dbg_fd, out, (size_t)n) == n ? 0 : -1;
    if (dbg_fd == STDERR_FILENO) {
        // The terminal may be in raw mode: bring the cursor back to the start.
        std::fflush(stdout);
        if (write(STDOUT_FILENO, "\r", 1) < 0) rc = -1;
    }
    errno = saved;
    return rc;
}

// ---- run timer -------------------------------------------------------------------------------

static struct tms dbg_start_tms;
static time_t dbg_start_clock;

void start_time(void)
{
    times(&dbg_start_tms);
    dbg_start_clock = time(nullptr);
}

void end_time(const char *label)
{
    struct tms now;
    times(&now);
    int elapsed = (int)(time(nullptr) - dbg_start_clock);
    double ticks = (double)dbg_ticks_per_second();
    std::fprintf(stderr, "%-.15s: %3d rt %6.2f u %6.2f s %6.2f cu %6.2f cs\n", label ? label : "",
                 elapsed, (double)(now.tms_utime - dbg_start_tms.tms_utime) / ticks,
                 (double)(now.tms_stime - dbg_start_tms.tms_stime) / ticks,
                 (double)(now.tms_cutime - dbg_start_tms.tms_cutime) / ticks,
                 (double)(now.tms_cstime - dbg_start_tms.tms_cstime) / ticks);
}

// ---- checkpoint log --------------------------------------------------------------------------

enum class ChkpntState { Unknown, Off, On };
static ChkpntState chkpnt_state = ChkpntState::Unknown;
static int chkpnt_fd = -1;
static int32_t chkpnt_level = 0;

static const char chkpnt_header[] =
    "DATE  :TIME .msec:LVL:deltaTim:deltaUsr:deltaSys:totalUsr:totalSys:tag                 :message\n";

static void chkpnt_now(CheckpointMark *mark)
{
    HalTime clock = {0, 0};
    HAL_getclock(&clock);
    struct tms cpu;
    times(&cpu);
    mark->sec = (int32_t)clock.sec;
    mark->nsec = (int32_t)clock.nsec;
    mark->utime = (int32_t)cpu.tms_utime;
    mark->stime = (int32_t)cpu.tms_stime;
}

static void chkpnt_write_line(const CheckpointMark *mark, const char *tag, const char *format,
                              va_list args)
{
    CheckpointMark now;
    chkpnt_now(&now);
    time_t seconds = now.sec;
    struct tm local = *vorn_localtime(&seconds);
    double ticks = (double)dbg_ticks_per_second();
    double elapsed = (double)(now.sec - mark->sec) + (double)(now.nsec - mark->nsec) / 1e9;

    char line[CHKPNT_LINE_SIZE];
    int n = std::snprintf(
        line, sizeof line, "%02d%02d%02d:%02d%02d%02d.%03d:%03d:%08.3f:%08.3f:%08.3f:%08.3f:%08.3f:%-20s:",
        local.tm_year % 100, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
        local.tm_sec, (int)(now.nsec / 1000000), mark->level + 1, elapsed,
        (double)(now.utime - mark->utime) / ticks, (double)(now.stime - mark->stime) / ticks,
        (double)now.utime / ticks, (double)now.stime / ticks, tag ? tag : "");
    if (n < 0) return;
    if (n > (int)sizeof line - 2) n = (int)sizeof line - 2;
    if (format) {
        // Room for the message and its terminator, one byte kept for the newline.
        int space = (int)sizeof line - 1 - n;
        int m = std::vsnprintf(line + n, (size_t)space, format, args);
        if (m > 0) n += m < space ? m : space - 1;
    }
    while (n > 0 && line[n - 1] == '\n') --n;
    line[n++] = '\n';
    if (write(chkpnt_fd, line, (size_t)n) < 0) {
        // Nothing to be done: the checkpoint log is a diagnostic aid only.
    }
}

static int chkpnt_stop(CheckpointMark *mark, const char *tag, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    chkpnt_write_line(mark, tag, format, args);
    va_end(args);
    chkpnt_level = mark->level;
    return mark->level;
}

int ChkpntInit(void)
{
    if (chkpnt_state != ChkpntState::Unknown) return chkpnt_state == ChkpntState::On;
    chkpnt_state = ChkpntState::Off;
    const char *on = getvar("CHKPNT");
    if (!on || on[0] != '1') return 0;

    int saved = errno;
    const char *named = dbg_file_variable("CHKPNT_FILE");
    std::string path = named ? named : dbg_default_path("%s/log/chkpnt%d.log");
    chkpnt_fd = dbg_open(path, O_APPEND, named ? DBG_PRIVATE_MODE : DBG_DEFAULT_MODE);
    if (chkpnt_fd < 0) {
        log_mesg(__FILE__, __LINE__, "Chkpnt", LOG_KIND_WARNING, "Failed to open file '%s'", path.c_str());
        errno = saved;
        return 0;
    }
    chkpnt_state = ChkpntState::On;
    if (write(chkpnt_fd, chkpnt_header, sizeof chkpnt_header - 1) < 0) {
        // A full disk shows in the lines that follow as well.
    }
    CheckpointMark first;
    ChkpntStart(&first);
    chkpnt_stop(&first, "Start", "progname=%s, pid=%d", BasePrognameGet(), (int)getpid());
    errno = saved;
    return 1;
}

int ChkpntStart(CheckpointMark *mark)
{
    if (!ChkpntInit() || !mark) return 0;
    chkpnt_now(mark);
    mark->level = chkpnt_level;
    return ++chkpnt_level;
}

int ChkpntStop(CheckpointMark *mark, const char *tag, const char *format, ...)
{
    if (!ChkpntInit() || !mark) return 0;
    int saved = errno;
    va_list args;
    va_start(args, format);
    chkpnt_write_line(mark, tag, format, args);
    va_end(args);
    chkpnt_level = mark->level;
    errno = saved;
    return mark->level;
}
