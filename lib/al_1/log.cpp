// Logging and error reports: the one function through which every program
// reports errors, warnings and information, and the texts of system and
// database error numbers.
//
// A message goes to the destinations of its flag word that are also in the
// default set. In the log file $VSE/log/log.<program> (and on the console)
// it is a framed block with a line header before every line; the log file is
// shared by all processes of the installation, so a block is written under an
// exclusive lock of the whole file, and the process that finds the file past
// half a megabyte renames it to olg.<program> and starts a fresh one.
// Invariants: `errno` is preserved across every call; `log_mesg` never runs
// inside itself (nested calls from hooks or signal handlers are dropped).
#include "lib/al_1/log.h"

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "lib/al_1/altext.h"
#include "lib/al_1/base.h"
#include "lib/al_1/date.h"
#include "lib/al_1/env.h"
#include "lib/al_1/mal.h"
#include "lib/al_1/stream.h"
#include "lib/al_1/strhelp.h"
#include "lib/al_1/user.h"
#include "lib/hal/hal.h"
#include "lib/tz/tz.h"

int no_log_mesg = 0;
char *log_errorhook = nullptr;
char *log_mailcmd = nullptr;
int vdb_errno = 0;

enum : int {
    LOG_NON_DEST = LOG_ADD_OSERROR | LOG_DEST_HOOK | LOG_KIND_WARNING | LOG_KIND_INFO,
    LOG_TEXT_SIZE = 16384,
    LOG_ROTATE_SIZE = 0x7ffff,   // a file larger than this is rotated
};

static char sProgname[32] = "UNKNOWN";
static char *log_path, *olg_path;
static Stream *log_file, *console;
static int sDefaultDest;
static int tdest;                 // destinations of the current block
static int sLogLevel;             // flag word of the current block
static bool sBlockWritable;       // the current block may go to file/console
static bool sFileLocked;
static int sIsBusy;
static LogLockFunction pSemLock, pSemUnlock;
static LogHookFunction log_hook;
static bool no_mail;
static bool sPendingHeader;       // a header is due before the next character
static bool sLogFileFailed;       // the file destination is off for good

static const char *errorstr_of(int number);

// --- destinations and kind --------------------------------------------------

static int log_destinations(int flags)
{
    int part = flags & ~LOG_NON_DEST;
    int dest = part ? (part & sDefaultDest) : sDefaultDest;
    return dest | (flags & LOG_NON_DEST);
}

static const char *log_kind_title(int flags)
{
    if (flags & LOG_KIND_INFO) return "Information";
    if (flags & LOG_KIND_WARNING) return "Warning";
    return "Error";
}

static char log_kind_letter(int flags)
{
    if (flags & LOG_KIND_WARNING) return 'W';
    if (flags & LOG_KIND_INFO) return 'I';
    return 'E';
}

// Neither destination that was asked for is missing.
static bool log_block_possible(int dest)
{
    if ((dest & LOG_DEST_FILE) && !log_file) return false;
    if ((dest & LOG_DEST_CONSOLE) && !console) return false;
    return true;
}

// --- the log file -------------------------------------------------------------

int log_open_append(const char *path, int flags, mode_t mode)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    int fd = open(path, flags | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, mode);
    if (fd < 0) return -1;
    struct stat st {};
    int refused = 0;
    if (fstat(fd, &st) != 0) refused = errno;
    else if (!S_ISREG(st.st_mode)) refused = EINVAL;
    else if (geteuid() == 0 && st.st_uid != 0) refused = EPERM;
    if (!refused) {
        int fl = fcntl(fd, F_GETFL);
        if (fl < 0 || fcntl(fd, F_SETFL, fl & ~O_NONBLOCK) != 0) refused = errno;
    }
    if (refused) {
        close(fd);
        errno = refused;
        return -1;
    }
    return fd;
}

// Opens the log file for appending. A new file gets mode 0640 whatever the
// umask; a symbolic link at the path is refused, so that nobody can point the
// log of another user's program at a file of their choice, and so is
// anything but a regular file (log_open_append).
static void open_log_file(void)
{
    if (!log_path || sLogFileFailed) return;
    mode_t old = umask(0);
    int fd = log_open_append(log_path, O_RDWR, 0640);
    umask(old);
    if (fd >= 0) {
        log_file = sdopen(fd, "at+");
        if (!log_file) close(fd);
    }
    if (!log_file) {
        sDefaultDest &= ~LOG_DEST_FILE;
        tdest &= ~LOG_DEST_FILE;
        sLogFileFailed = true;
    }
}

// Lock or unlock the whole log file (type 1 lock, 2 unlock). A busy lock is
// tried five times a second apart, then the block is written without it.
static bool lock_handling(int type)
{
    int fd = sfileno(log_file);
    if (fd < 0) return false;
    struct flock fl = {};
    fl.l_type = type == 1 ? F_WRLCK : F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 0;
    for (int attempt = 1;; ++attempt) {
        if (fcntl(fd, F_SETLK, &fl) == 0) return true;
        if ((errno == EACCES || errno == EAGAIN) && type == 1) {
            if (attempt >= 5) return false;
            sleep(1);
            continue;
        }
        int err = errno;
        std::fprintf(stderr, "\a\rlock problem; lock type %d errno %d: ", type, err);
        std::fprintf(stderr, "lock_handling: %s\n", std::strerror(err));
        std::fprintf(stderr, "WARNING: log file may be in disarray\n");
        return false;
    }
}

static void log_unlock_file(void)
{
    if (sFileLocked && log_file) lock_handling(2);
    sFileLocked = false;
}

// --- the line writer ----------------------------------------------------------------

static void log_put(const char *data, size_t len)
{
    if (len == 0) return;
    if ((tdest & LOG_DEST_FILE) && log_file) swrite_blok(data, (int)len, log_file);
    if ((tdest & LOG_DEST_CONSOLE) && console) swrite_blok(data, (int)len, console);
}

static void log_header(void)
{
    struct tm *now = al_getdate();
    long west = vorn_timezone;
    char header[256];
    int n = std::snprintf(header, sizeof header, "%04d-%02d-%02d[%02d:%02d:%02d(UTC%+03d:%02d)]:%c:%s: ",
                          now->tm_year + 1900, now->tm_mon, now->tm_mday, now->tm_hour, now->tm_min,
                          now->tm_sec, (int)(west / 3600), (int)(labs(west % 3600) / 60),
                          log_kind_letter(sLogLevel), user_info.user_name);
    if (n > 0) log_put(header, std::min<size_t>(n, sizeof header - 1));
}

// Writes a text to the log file and console, a header before every line.
static void log_write(const char *text, size_t len)
{
    size_t start = 0;
    for (size_t i = 0; i < len; ++i) {
        if (sPendingHeader) {
            log_put(text + start, i - start);
            start = i;
            log_header();
            sPendingHeader = false;
        }
        if (text[i] == '\n') sPendingHeader = true;
    }
    log_put(text + start, len - start);
    if ((tdest & LOG_DEST_FILE) && log_file) sflush(log_file);
    if ((tdest & LOG_DEST_CONSOLE) && console) sflush(console);
}

static void log_write_text(const char *text) { log_write(text, std::strlen(text)); }

__attribute__((format(printf, 1, 2))) static void log_write_format(const char *format, ...)
{
    char buffer[LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) log_write(buffer, std::min<size_t>(n, sizeof buffer - 1));
}

// --- blocks ------------------------------------------------------------------------------

// Takes the lock and rotates the file when it grew too large. Returns false
// when lines 1 to 6 of the block must be left out (the file could not be
// compared with the one at the path).
static bool log_prepare_file(void)
{
    for (int round = 0; round < 5; ++round) {
        sFileLocked = lock_handling(1);
        int64_t size = sseek(log_file, 0, 2);
        if (size <= LOG_ROTATE_SIZE) return true;
        struct stat by_path, open_file;
        bool other;
        if (fstat(sfileno(log_file), &open_file) != 0) return false;
        if (stat(log_path, &by_path) != 0) {
            if (errno != ENOENT) return false;
            other = true;   // rotated away by another process
        } else {
            other = by_path.st_ino != open_file.st_ino || by_path.st_dev != open_file.st_dev;
        }
        if (!other && HAL_mv(log_path, olg_path) != 0) return true;   // keep writing the big file
        log_unlock_file();
        sclose(log_file);
        log_file = nullptr;
        open_log_file();
        if (!log_file) return true;
    }
    return true;
}

static void log_start_block(const char *file, int line, const char *keyword, int flags, int err)
{
    sLogLevel = flags;
    tdest = log_destinations(flags);
    sBlockWritable = log_block_possible(tdest) && (tdest & (LOG_DEST_FILE | LOG_DEST_CONSOLE));
    if (!sBlockWritable) return;
    bool lines = true;
    if (tdest & LOG_DEST_FILE) lines = log_prepare_file();
    if (!log_block_possible(tdest)) {
        // The file could not be reopened after a rotation.
        sBlockWritable = false;
        return;
    }
    if (!lines) return;
    log_write_format("\n******* S T A R T of %s message *******\n", log_kind_title(flags));
    log_write_format("Log message called from %s: #%d keyword: %s\n", file ? file : "", line,
                     keyword ? keyword : "");
    log_write_format("Pid %d Uid %d Euid %d Gid %d Egid %d Pset %s\n", (int)getpid(), (int)getuid(),
                     (int)geteuid(), (int)getgid(), (int)getegid(), BaseProcessSetGet());
    // A user record not yet filled has no type or language; a zero byte
    // would corrupt the text file.
    char type = user_info.usertype ? user_info.usertype : ' ';
    char language = user_info.language ? user_info.language : ' ';
    log_write_format("user_type %c language %c user_name %s tty %s locale %s/%s\n", type, language,
                     user_info.user_name, user_info.tty, "", "");
    const char *text = err ? errorstr_of(err) : "";
    const char *vdb = vdberrorstr(vdb_errno);
    log_write_format("Errno %d%s%s%s vdb_errno %d%s%s%s\n", err, err ? " (" : "", text, err ? ")" : "",
                     vdb_errno, *vdb ? " (" : "", vdb, *vdb ? ")" : "");
}

static void log_stop_block(void)
{
    if (sBlockWritable) {
        log_write_format("\n******* E N D of %s message *******\n", log_kind_title(sLogLevel));
        if ((tdest & LOG_DEST_FILE) && log_file) sflush(log_file);
        log_unlock_file();
    }
    sBlockWritable = false;
    tdest = sDefaultDest;
}

void log_start_mesg(const char *file, int line, const char *keyword, int flags)
{
    int saved = errno;
    if (no_log_mesg == 1) return;
    log_start_block(file, line, keyword, flags, saved);
    errno = saved;
}

void log_printf(const char *format, ...)
{
    int saved = errno;
    if (no_log_mesg == 1) return;
    char buffer[LOG_TEXT_SIZE];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    if (n > 0) {
        size_t len = std::min<size_t>(n, sizeof buffer - 1);
        if (tdest & LOG_DEST_STDERR) std::fwrite(buffer, 1, len, stderr);
        if (tdest & LOG_DEST_STDOUT) std::fwrite(buffer, 1, len, stdout);
        if (sBlockWritable) log_write(buffer, len);
    }
    errno = saved;
}

void log_stop_mesg(void)
{
    int saved = errno;
    if (no_log_mesg == 1) {
        // Logging was switched off inside the block: write nothing more, but
        // never keep the file locked against the other processes.
        log_unlock_file();
        sBlockWritable = false;
        tdest = sDefaultDest;
    } else {
        log_stop_block();
    }
    errno = saved;
}

// --- log_mesg ---------------------------------------------------------------------------------

// Runs the error-hook program with the message's facts as separate
// arguments; no shell sees them, so a message text cannot become a command.
static void log_run_errorhook(const char *file, int line, const char *keyword, int err, const char *text)
{
    std::string line_s = std::to_string(line), uid = std::to_string(getuid()),
                pid = std::to_string(getpid()), err_s = std::to_string(err),
                vdb_s = std::to_string(vdb_errno);
    const char *argv[] = {log_errorhook, sProgname, file ? file : "", line_s.c_str(), keyword ? keyword : "",
                          user_info.user_name, uid.c_str(), pid.c_str(), BaseProcessSetGet(), err_s.c_str(),
                          vdb_s.c_str(), text, nullptr};
    pid_t child = fork();
    if (child == 0) {
        if (std::strchr(log_errorhook, '/')) execv(log_errorhook, const_cast<char **>(argv));
        else execvp(log_errorhook, const_cast<char **>(argv));
        _exit(127);
    }
    if (child > 0) {
        int status;
        while (waitpid(child, &status, 0) < 0 && errno == EINTR) {}
    }
}

static void log_print_std(FILE *out, const char *text, int flags, int err)
{
    std::fprintf(out, "%s: %s", sProgname, text);
    if ((flags & LOG_ADD_OSERROR) && err) std::fprintf(out, " - error %d (%s)\n", err, errorstr_of(err));
    else std::fputc('\n', out);
    std::fflush(out);
}

void log_mesg(const char *file, int line, const char *keyword, int flags, const char *format, ...)
{
    if (sIsBusy || no_log_mesg == 1) return;
    if (pSemLock) pSemLock();
    ++sIsBusy;
    int saved = errno;

    int dest = log_destinations(flags);

    // Formatting must not depend on the program's character classes, and a
    // '%' byte inside a four-byte character of the format must not be taken
    // for a conversion: such bytes are hidden while the text is formatted.
    // The buffers are static; log_mesg never runs inside itself.
    static char text[LOG_TEXT_SIZE];
    static char fmt[LOG_TEXT_SIZE];
    {
        if (al_text_hooks()->prep_fmt(fmt, format ? format : "", sizeof fmt, 1) < 0) fmt[0] = '\0';
        const char *current = std::setlocale(LC_CTYPE, nullptr);
        std::string ctype = current ? current : "C";
        std::setlocale(LC_CTYPE, "C");
        va_list args;
        va_start(args, format);
        int n = std::vsnprintf(text, sizeof text, fmt, args);
        va_end(args);
        std::setlocale(LC_CTYPE, ctype.c_str());
        if (n < 0) text[0] = '\0';
        al_text_hooks()->prep_fmt(text, text, sizeof text, 0);
    }
    size_t len = std::strlen(text);
    if (len && text[len - 1] == '\n') text[--len] = '\0';

    if (log_errorhook && *log_errorhook) {
        // The hook is an outside program: it gets the text in the native encoding.
        static char native[AL_ZSS_CONVERT_ROOM];
        const char *hook_text = al_text_hooks()->to_native(native, text) >= 0 ? native : text;
        log_run_errorhook(file, line, keyword, saved, hook_text);
    }
    if ((dest & LOG_DEST_HOOK) && log_hook) log_hook(text);
    if (dest & LOG_DEST_STDERR) log_print_std(stderr, text, dest, saved);
    if (dest & LOG_DEST_STDOUT) log_print_std(stdout, text, dest, saved);

    if ((dest & (LOG_DEST_FILE | LOG_DEST_CONSOLE)) && log_block_possible(dest)) {
        log_start_block(file, line, keyword, flags, saved);
        if (sBlockWritable) {
            log_write_text("Log_mesg: ");
            log_write(text, len);
        }
        log_stop_block();
    }

    errno = saved;
    --sIsBusy;
    if (pSemUnlock) pSemUnlock();
}

// --- start-up ------------------------------------------------------------------------------------

int log_set_progname(const char *argv0, int destinations)
{
    sDefaultDest = destinations;
    tdest = destinations;
    BaseInit(argv0);
    if (*BasePrognameGet()) {
        std::strncpy(sProgname, BasePrognameGet(), sizeof sProgname - 1);
        sProgname[sizeof sProgname - 1] = '\0';
    }
    init_default_al_text();
    del_emergency(crash_notification);
    add_emergency(crash_notification, 0);
    if (!log_path) {
        const char *dir = getvar("VSE_LOG");
        std::string logdir = dir && *dir ? std::string(dir) : std::string(get_vse()) + "/log";
        log_path = mal_strsave((logdir + "/log." + sProgname).c_str(), MAL_FLAG_BASE, 0);
        olg_path = mal_strsave((logdir + "/olg." + sProgname).c_str(), MAL_FLAG_BASE, 0);
    }
    if ((destinations & LOG_DEST_FILE) && !log_file) open_log_file();
    if ((destinations & LOG_DEST_CONSOLE) && !console) {
        console = sopen("{nolog}/dev/console", "wt");
        if (!console) {
            std::fprintf(stderr, "Error %d while opening console.\n", errno);
            sDefaultDest &= ~LOG_DEST_CONSOLE;
            tdest &= ~LOG_DEST_CONSOLE;
        }
    }
    if (!initUsernames()) {
        log_mesg(__FILE__, __LINE__, "log_set_progname", 0, "Could not find Vorn user name; exiting.");
        exit(1);
    }
    return 1;
}

int log_set_dest(int destinations)
{
    int old = sDefaultDest;
    sDefaultDest = destinations;
    if (!sBlockWritable) tdest = destinations;
    return old;
}

void log_set_log_hook(LogHookFunction function)
{
    log_hook = function;
    if (function) sDefaultDest |= LOG_DEST_HOOK;
    else sDefaultDest &= ~LOG_DEST_HOOK;
}

void log_set_hook(LogHookFunction function) { log_hook = function; }

void log_mesg_set_lock_unlock(LogLockFunction lock, LogLockFunction unlock)
{
    pSemLock = lock;
    pSemUnlock = unlock;
}

void al_disable_log_mesg(void)
{
    if (no_log_mesg != -1) no_log_mesg = 1;
}

void al_enable_log_mesg(void)
{
    if (no_log_mesg != -1) no_log_mesg = 0;
}

// --- crash mail -------------------------------------------------------------------------------------

void log_no_default_mail(void) { no_mail = true; }

int log_send_mail(const char *text)
{
    if (!log_mailcmd || !*log_mailcmd) return -1;
    // A mail command that exits early must not kill us with SIGPIPE.
    struct sigaction ignore = {}, old;
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &old);
    FILE *pipe = popen(log_mailcmd, "w");
    if (!pipe) {
        sigaction(SIGPIPE, &old, nullptr);
        return -1;
    }
    char cwd[257] = "";
    if (!HAL_getcwd(cwd, sizeof cwd)) cwd[0] = '\0';
    std::fprintf(pipe, "Subject: %s crashed.\n", sProgname);
    std::fprintf(pipe, "Current directory is %s\n\n", cwd);
    if (text && *text) std::fprintf(pipe, "%s\n", text);
    int status = pclose(pipe);
    sigaction(SIGPIPE, &old, nullptr);
    if (status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 127) return -1;
    return 0;
}

void crash_notification(int argument)
{
    if (!no_mail) log_send_mail("(default mail message)");
}

// --- standard error and output ------------------------------------------------------------------------

static int log_saved_stderr = -1;

// Sends standard error to a trace file. A null path ends the redirection and
// gives standard error its former file back, so that descriptor 2 never
// dangles (a later open would otherwise receive it and get every error line).
int redirect_stderr_for_trace(const char *path, const char *mode)
{
    if (!path) {
        std::fflush(stderr);
        if (log_saved_stderr >= 0) {
            dup2(log_saved_stderr, 2);
            close(log_saved_stderr);
            log_saved_stderr = -1;
            clearerr(stderr);
        }
        return 0;
    }
    std::fflush(stderr);
    if (log_saved_stderr < 0) log_saved_stderr = fcntl(2, F_DUPFD_CLOEXEC, 3);
    if (!std::freopen(path, mode && *mode ? mode : "w", stderr)) {
        int err = errno;
        if (log_saved_stderr >= 0) {
            dup2(log_saved_stderr, 2);
            close(log_saved_stderr);
            log_saved_stderr = -1;
            clearerr(stderr);
        }
        return err ? err : EINVAL;
    }
    setvbuf(stderr, nullptr, _IONBF, 0);
    return 0;
}

static int log_vprint(FILE *out, const char *format, va_list args)
{
    char buffer[LOG_TEXT_SIZE];
    int n = std::vsnprintf(buffer, sizeof buffer, format, args);
    if (n < 0) return n;
    size_t len = std::min<size_t>(n, sizeof buffer - 1);
    std::fwrite(buffer, 1, len, out);
    return (int)len;
}

int al_printerr(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = log_vprint(stderr, format, args);
    va_end(args);
    return n;
}

int al_print(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    int n = log_vprint(stdout, format, args);
    va_end(args);
    return n;
}

const char *log_get_progname(void) { return BasePrognameGet(); }
const char *log_get_process_set(void) { return BaseProcessSetGet(); }

void DbgMsg(const char *format, ...) {}
int log_stack_trace(void) { return 0; }
FILE *create_stack_trace(void) { return nullptr; }

// --- error texts ---------------------------------------------------------------------------------------

static const char *errorstr_of(int number)
{
    static char buffer[32];
    const char *text = strerrordesc_np(number);
    if (text) return text;
    std::snprintf(buffer, sizeof buffer, "Error %d", number);
    return buffer;
}

const char *errorstr(void)
{
    int saved = errno;
    const char *text = errorstr_of(saved);
    errno = saved;
    return text;
}

struct VdbErrorText {
    int code;
    const char *text;
};

static const VdbErrorText vdb_error_texts[] = {
    {100, "Duplicate value"},
    {101, "Table is not open"},
    {102, "Illegal argument"},
    {103, "Illegal key description"},
    {106, "Table is not exclusively locked"},
    {107, "Record is locked"},
    {108, "Key already exists"},
    {110, "End of file reached"},
    {111, "No record found"},
    {112, "No current record"},
    {113, "Table is locked"},
    {201, "Record changed after delayed lock"},
    {202, "Database is locked"},
    {203, "Action not allowed within transaction"},
    {204, "Transaction is read only"},
    {205, "Out of range"},
    {206, "Record is not locked"},
    {207, "Error of audit trailer"},
    {208, "Permission denied"},
    {209, "Error on mirroring databases"},
    {210, "Record is locked in mirrored database"},
    {213, "Transaction is started but not updated"},
    {214, "Unallowed operation for mapping company numbers"},
    {215, "Illegal state"},
    {251, "The audit server setup is not correct"},
    {252, "An audit file is corrupt"},
    {253, "Audit file is locked by another user"},
    {254, "Commit transaction has failed in the audit server"},
    {301, "Query not correct"},
    {302, "SQL syntax not correct"},
    {303, "Reference in query not found"},
    {304, "General SQL error"},
    {305, "Wrong row returned"},
    {306, "SQL: Division by zero"},
    {307, "SQL: String truncation"},
    {308, "SQL: Index outside dimensions of array"},
    {309, "SQL: Substring error"},
    {317, "SQL: Trim error"},
    {310, "SQL: Cardinality violation"},
    {311, "SQL: File IO error"},
    {312, "SQL: Invalid parameter type"},
    {313, "Query time out error"},
    {315, "String data, length mismatch"},
    {316, "Bound RAW value of zero length"},
    {319, "SQL: Invalid escape character"},
    {325, "SQL: Invalid escape sequence"},
    {401, "A configuration file is corrupt"},
    {402, "Configuration error detected"},
    {501, "Memory error"},
    {502, "Already logged on"},
    {503, "Illegal address"},
    {504, "Undefined column"},
    {505, "No server specified in tabledef or server cannot be started"},
    {506, "Table does not exist"},
    {507, "Table already exists"},
    {508, "Not logged on to a database"},
    {509, "Bad memory cursor; bad table pointer specified"},
    {510, "Database not on"},
    {511, "Version of client versus server not correct"},
    {512, "Corrupted data dictionary"},
    {217, "Role file corrupt"},
    {513, "Data dictionary not found"},
    {514, "Security error; probably no permission"},
    {525, "No resource available"},
    {516, "Error during making/filling rollback segments; probably disk full"},
    {517, "General error for delayed locking"},
    {518, "Invalid session code specified"},
    {519, "No company number specified or illegal company number"},
    {520, "Error during buffered updates"},
    {521, "Shared memory not loaded"},
    {522, "Database driver lost connection to the database"},
    {523, "Database full, please contact your system administrator"},
    {540, "Database logon denied, please contact your system administrator"},
    {600, "E_VDB_REFERENCE_START"},
    {600, "General reference error"},
    {601, "Reference table is locked"},
    {602, "Reference is not defined"},
    {604, "Cannot update reference"},
    {605, "Cannot delete record, because reference exists"},
    {606, "Reference does not exist"},
    {607, "Reference table not found"},
    {608, "No reference counter present"},
    {609, "Error when updating reference counter"},
    {649, "E_VDB_REFERENCE_END"},
    {700, "Error when setting locale"},
    {850, "E_VDB_FATAL_START"},
    {850, "Current transaction is aborted"},
    {899, "E_VDB_FATAL_END"},
};

const char *vdberrorstr(int number)
{
    static char buffer[48];
    if (number == 0) return "";
    if (number > 1000) {
        std::snprintf(buffer, sizeof buffer, "database error %d", number - 1000);
        return buffer;
    }
    for (const VdbErrorText &entry : vdb_error_texts)
        if (entry.code == number) return entry.text;
    std::snprintf(buffer, sizeof buffer, "vdb_errno %d", number);
    return buffer;
}
