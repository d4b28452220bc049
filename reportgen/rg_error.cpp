// Error counting and the abort. The abort removes every file the run has
// written, so that a failed run leaves neither output nor temporary files.
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "reportgen/rg.h"
#include "shm/shm.h"

// Holds the report state and carries the generated text from format to file. rg_printf(), dgenv()
// and genv() format a text and pass it to rg_puts(), which looks for a quit request before it
// writes. A quit, a failed write or too many errors ends in rg_abort(), which does not return.
ReportGenerator rg;
volatile std::sig_atomic_t rg_quit_signal = 0;

ReportGenerator::~ReportGenerator()
{
    for (ReportInputField *f : owned) delete f;
}

static std::string vformat(const char *format, va_list ap)
{
    // Formatted once into a buffer that holds every usual line; only a
    // longer text is formatted again, at its size.
    char line[1024];
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(line, sizeof line, format, copy);
    va_end(copy);
    // A formatting error and an empty result both give an empty string.
    if (n <= 0) return std::string();
    if (size_t(n) < sizeof line) return std::string(line, size_t(n));
    std::string s(size_t(n), '\0');
    // ap is still unread, since the first pass used the copy. The extra byte is the string's own
    // terminator.
    std::vsnprintf(s.data(), s.size() + 1, format, ap);
    return s;
}

void rg_error(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    std::fprintf(stderr, "%s: %s\n", rg.report_code.c_str(), text.c_str());
    // The first 60 errors let the run go on; the 61st ends it.
    if (++rg.error_count > 60) {
        std::fprintf(stderr, "Too many errors ");
        rg_abort();
    }
}

void rg_warning(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    std::fprintf(stderr, "%s: Warning: %s\n", rg.report_code.c_str(), text.c_str());
}

static void close_and_remove(FILE *&f, const std::string &name, bool &made)
{
    if (f) std::fclose(f);
    f = nullptr;
    // A file without the made flag is closed but stays on disk.
    if (made && !name.empty()) ::unlink(name.c_str());
    made = false;
}

void rg_abort()
{
    close_and_remove(rg.code, rg.code_name, rg.made_code);
    close_and_remove(rg.output, rg.output_name, rg.made_output);
    close_and_remove(rg.aggr, rg.aggr_name, rg.made_aggr);
    rg_close_database();
    std::fprintf(stderr, "\nAbnormal end\n");
    std::fflush(stderr);
    if (rg.shm) unlink_shm();
    rg.shm = false;
    std::exit(1);
}

void rg_check_quit()
{
    if (rg_quit_signal) rg_abort();
}

static void write_failed(const char *what)
{
    // errno is read before the abort, whose calls may change it.
    std::fprintf(stderr, "%s: %s\n", what, std::strerror(errno));
    rg_abort();
}

void rg_puts(FILE *f, std::string_view text)
{
    rg_check_quit();
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), f) != text.size()) write_failed("sputs");
}

void rg_printf(FILE *f, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    rg_puts(f, text);
}

void dgenv(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    rg_puts(rg.output, "\t" + text + "\n");
}

void genv(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::string text = vformat(format, ap);
    va_end(ap);
    // The indent goes before the first line of the text; a negative depth counts as 0.
    rg_puts(rg.code, std::string(size_t(rg.indentation > 0 ? rg.indentation : 0), '\t') + text + "\n");
}
