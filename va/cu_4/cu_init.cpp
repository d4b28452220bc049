// Library start-up, the standard display's calls and the trace log.
#include "va/cu_4/cu_init.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/altext.h"
#include "lib/al_1/env.h"
#include "lib/al_1/log.h"
#include "va/cu_4/cu_error.h"
#include "va/cu_4/cu_read.h"
#include "va/cu_4/cu_setup.h"

namespace {

// Starts the library, keeps the one standard display that the short calls work on, and writes the
// trace log. initscr loads the texts, runs init_curses and opens the display into cu_std; the
// wrappers then pass cu_std or its terminal to the underscore calls, and report an error when it
// is null. endwin clears cu_std but leaves cu_started set, so a later initscr opens a display
// without repeating the setup. The log has its own state and works without a display, writing to
// standard error until InitLog opens a file.
bool cu_started = false;
CuDisplay *cu_std = nullptr;

FILE *cu_log = nullptr;   // null: standard error
int cu_log_mask = 0;
long cu_log_line = 0;
long cu_log_stop = 0;
bool cu_log_tty = true;

FILE *cu_log_out() { return cu_log ? cu_log : stderr; }

}  // namespace

int init_curses(const char *type, const char *default_tty)
{
    if (cu_started)
        return 1;
    init_default_text();
    cu_setlocale();
    if (!cu_setup(type))
        return 0;
    // The branches differ in the output buffer: a size of 1 or less becomes 8092 with xhp and 2048
    // without. Only xhp terminals have hp_enhanced_off checked, and a bad value there fails the
    // start.
    if (cu_td.xhp) {
        cu_td.nclrwc = 0;
        if (cu_td.hp_enhanced_off < 0 || cu_td.hp_enhanced_off > 15) {
            CuError(CU_ILL_HP, int(cu_td.hp_enhanced_off));
            return 0;
        }
        if (cu_td.obufsize <= 1)
            cu_td.obufsize = 8092;
    } else if (cu_td.obufsize <= 1) {
        cu_td.obufsize = 2048;
    }
    // A bad timeout is reported but does not stop the start; 5 is used instead.
    if (cu_td.tmo <= 0) {
        CuError(CU_ILLTMO, int(cu_td.tmo));
        cu_td.tmo = 5;
    }
    init_nls();
    init_fpoint();
    set_default_tty(default_tty);
    // Set last, so that a failed attempt can be tried again.
    cu_started = true;
    return 1;
}

void cleanup_curses()
{
    close_all_ttys();
    cu_std = nullptr;
}

// The texts are loaded first so that errors from init_curses can already use them. Failure ends
// the process: status 1 when the library cannot start, 2 when the display cannot be opened.
static void cu_open_std(const char *tty_name, bool interrupts)
{
    init_al_messages(2);
    init_mess_text(2);
    if (!init_curses(std::getenv("TERM"), CU_STDTTY))
        std::exit(1);
    cu_std = open_display(tty_name, D_NOSTATUS);
    if (cu_std == nullptr)
        std::exit(2);
    put_display_on_foreground(cu_std);
    if (interrupts && !(get_curses_mode() & 1))
        os_set_int(cu_std->tty, 1);
}

void initscr() { cu_open_std(CU_STDTTY, true); }
void _initscr(const char *tty_name) { cu_open_std(tty_name, false); }

void endwin() { cleanup_curses(); }

int std_display_open()
{
    // The wrappers call this first and return -1 or null when it gives 0, so cu_std is not
    // dereferenced while null.
    if (cu_std)
        return 1;
    CuError("std_display not open");
    return 0;
}

CuDisplay *get_std_display() { return cu_std; }

CuWindow *newwin(int lines, int cols, int row, int col)
{
    return std_display_open() ? _newwin(cu_std, lines, cols, row, col) : nullptr;
}

int change_cols(int cols, int flags) { return std_display_open() ? _change_cols(cu_std, cols, flags) : -1; }
int getlines() { return std_display_open() ? cu_std->tty->lines : -1; }
int getcols() { return std_display_open() ? cu_std->tty->width : -1; }
int on_cursor() { return std_display_open() ? _on_cursor(cu_std) : -1; }
int off_cursor() { return std_display_open() ? _off_cursor(cu_std) : -1; }

int reset_tty(int cols, int clear)
{
    return std_display_open() ? __reset_tty(cu_std->tty->name.c_str(), cols, clear) : -1;
}

int set_tty(int wait)
{
    if (!std_display_open())
        return -1;
    int r = __set_tty(cu_std->tty->name.c_str(), wait);
    if (r == 0 && !(get_curses_mode() & 1))
        os_set_int(cu_std->tty, 1);
    return r;
}

int wrebuild(int clear) { return std_display_open() ? _wrebuild(cu_std, clear) : -1; }

// --- trace log -------------------------------------------------------------

int InitLog(const char *path)
{
    // A second call replaces the log: the old file is closed first, and if the new one cannot be
    // opened, output goes to standard error.
    if (cu_log) {
        std::fclose(cu_log);
        cu_log = nullptr;
    }
    if (const char *b = getvar("BREAK"))
        cu_log_stop = std::strtol(b, nullptr, 10);
    if (path && *path) {
        // The log is private to its user and never follows a link.
        int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
        FILE *f = fd >= 0 ? fdopen(fd, "w") : nullptr;
        if (f == nullptr) {
            // Saved at once, because close may change errno before it is printed.
            int err = errno;
            if (fd >= 0)
                close(fd);
            Log(0, "Failed to open logfile %s: error %d", path, err);
        } else {
            // The mode given to open applies only when the file is created; this also restricts a
            // file that existed before.
            fchmod(fd, 0600);
            cu_log = f;
        }
    }
    // Tested again for the new target. On a terminal in raw mode a newline alone does not return
    // to column 0, so Log adds "\r" there.
    cu_log_tty = isatty(fileno(cu_log_out())) != 0;
    if (cu_log)
        Log(0, "Logging to %s (mask 0%o)", path, unsigned(cu_log_mask));
    else
        Log(0, "Logging to stderr (mask 0%o)", unsigned(cu_log_mask));
    return 1;
}

void Log(int level, const char *format, ...)
{
    // Level 0 passes whatever the mask is; other levels need one bit in common with it. Filtered
    // calls do not use up a line number.
    if (level != 0 && !(level & cu_log_mask))
        return;
    char text[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    FILE *out = cu_log_out();
    long line = cu_log_line++;
    std::fprintf(out, "%06ld: %s%s\n", line, text, cu_log_tty ? "\r" : "");
    std::fflush(out);
    if (cu_log_stop > 0 && line >= cu_log_stop) {
        std::printf("Breakpoint hit: [#/ENTER] ");
        std::fflush(stdout);
        char answer[256];
        if (std::fgets(answer, sizeof answer, stdin)) {
            long n = std::strtol(answer, nullptr, 10);
            if (n > 0)
                cu_log_stop = n;
        } else {
            cu_log_stop = 0;   // no more input: no more stops
        }
    }
}

void SetLogMask(const char *text, int mask)
{
    // The text is read as octal, so "17" gives 15; a null or empty text uses mask.
    cu_log_mask = text && *text ? int(std::strtol(text, nullptr, 8)) : mask;
    Log(0, "LogMask changed to 0%o", unsigned(cu_log_mask));
}

// Needs every bit of level, unlike Log, which needs one: with mask 5, Log writes level 6 but this
// gives 0.
int LevelIsSet(int level) { return (level & cu_log_mask) == level; }
