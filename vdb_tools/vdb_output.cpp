// The tools' output on standard error: the column-aligned report line, the
// in-place row counter, errors and warnings, and the one switch that
// suppresses them all. The report's current column is what lets several
// calls build one line whose columns scripts read.
#include "vdb_tools/vdb_tools.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "lib/al_1/log.h"

static int vdb_suppressed = 0;
static int vdb_column = 0;
static char vdb_name[64] = "vdbtool";
static const char vdb_blanks[] = "                                              ";   // 46

void vdb_set_progname(const char *argv0)
{
    const char *slash = argv0 ? std::strrchr(argv0, '/') : nullptr;
    // "/usr/bin/vdbpre" becomes "vdbpre"; a name without a slash is kept whole, and anything past
    // 63 characters is cut.
    std::snprintf(vdb_name, sizeof vdb_name, "%s", slash ? slash + 1 : argv0 ? argv0 : "vdbtool");
}

const char *vdb_progname(void) { return vdb_name; }
void vdb_mess_suppress(void) { vdb_suppressed = 1; }
int vdb_mess_suppressed(void) { return vdb_suppressed; }
int vdb_mess_column(void) { return vdb_column; }
// Also lifts the suppression, which no other function here does.
void vdb_mess_reset(void) { vdb_column = 0; vdb_suppressed = 0; }

// Pads with blanks up to column, then writes the text. With the line at column 12, a call for
// column 20 with "abc" writes 8 blanks and leaves vdb_column at 23. A line already past the column
// gets no padding: the text follows directly.
void vdb_mess(int column, int newline, const char *format, ...)
{
    if (vdb_suppressed) return;
    char text[1024];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    int position = column > vdb_column ? column : vdb_column;
    int pad = position - vdb_column;
    if (pad > 46) pad = 46;
    std::fwrite(vdb_blanks, 1, size_t(pad), stderr);
    std::fputs(text, stderr);
    if (newline) {
        std::fputc('\n', stderr);
        vdb_column = 0;
    } else {
        // The length is taken from the formatted buffer, so text cut at 1023 characters still
        // counts as what was printed.
        vdb_column = position + int(std::strlen(text));
    }
}

// Backs over eight characters and writes eight, so the caller must have put eight on the line
// before the first call. For numbers of up to eight characters the cursor ends where it was, and
// vdb_column needs no update.
void counter(int n)
{
    if (vdb_suppressed) return;
    std::fprintf(stderr, "\b\b\b\b\b\b\b\b%8d", n);
    std::fflush(stderr);
}

void std_err(const char *format, ...)
{
    if (vdb_suppressed) return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

static void DoError(int is_fatal, const char *format, va_list ap)
{
    char text[1024];
    std::vsnprintf(text, sizeof text, format, ap);
    std::fprintf(stderr, "%s: %s: '%s'\n", vdb_name, is_fatal ? "FATAL ERROR" : "WARNING", text);
    if (is_fatal) std::exit(1);
}

void fatal(const char *format, ...)
{
    // Suppression silences the message but not the exit: the caller relies on fatal not returning.
    if (vdb_suppressed) std::exit(1);
    va_list ap;
    va_start(ap, format);
    DoError(1, format, ap);
    va_end(ap);
    std::exit(1);
}

void warning(const char *format, ...)
{
    if (vdb_suppressed) return;
    va_list ap;
    va_start(ap, format);
    DoError(0, format, ap);
    va_end(ap);
}

void print_db(void)
{
    std_err(" -d : Database Driver type \n");
    std_err("      O(racle) I(nformix)\n");
    std_err("      S(ybase) D(B2) M(SQL-Server) N(onStop SQL)\n");
    std_err("      <host>  - remote system (name is <host>)\n");
    std_err("      <driver>[<options>]  - driver name [ driver options ]\n");
}

void ZSS_err_handler(int level, const char *text)
{
    // The text goes through "%s", so a percent sign in it is not taken as a format. The log entry
    // is written even when the tool's messages are suppressed.
    log_mesg(__FILE__, __LINE__, "ZSS", 0, "%s", text ? text : "");
    if (level == 1) std::exit(1);
}
