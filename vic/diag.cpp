// Compiler diagnostics and the end of a compile. The counters live in the
// compiler state; the end sequence is the only way out of a compile once it
// has started (besides the driver's usage exits).
#include "vic/diag.h"
#include "vic/objwrite.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "lib/al_1/path.h"
#include "lib/al_1/stream.h"
#include "shm/shm.h"
#include "vic/state.h"

int (*vic_level_check)() = nullptr;

static void diag_vformat(char *out, size_t size, const char *format, va_list ap)
{
    int n = vsnprintf(out, size, format, ap);
    if (n < 0)
        out[0] = 0;
}

// Writes the message line for the current file and line.
static void diag_write(const char *text)
{
    char line[VIC_MESSAGE_SIZE + 600];
    size_t used = snprintf(line, sizeof line, "%s", text);
    if (vic.macro_name[0] && used < sizeof line)
        used += snprintf(line + used, sizeof line - used, " (While expanding macro '%s')",
                         vic.macro_name);
    if (vic.context && used < sizeof line)
        snprintf(line + used, sizeof line - used, " (context: %s)", vic.context);
    const char *file = vic.file_name[0] ? al_basename(vic.file_name) : "";
    if (vic.line)
        fprintf(stderr, "%s(%4d): %s\n", file, vic.line, line);
    else
        fprintf(stderr, "%s: %s\n", file, line);
    fflush(stderr);
}

void give_message(const char *format, ...)
{
    char text[VIC_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    diag_vformat(text, sizeof text, format, ap);
    va_end(ap);
    diag_write(text);
}

void warning(int level, const char *format, ...)
{
    if (vic.file_symbol && vic.file_symbol->dim[3])
        return;   // "nowarnings" in the current file: dropped, not counted
    if (level >= 1 && level <= 32 && (vic.warning_mask & (1u << (level - 1)))) {
        vic.suppressed_count++;
        return;
    }
    char text[VIC_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    diag_vformat(text, sizeof text, format, ap);
    va_end(ap);
    vic.warning_count++;
    give_message("Warning(%d): %s", level, text);
}

// Counts an error already written, switches warnings off when asked, and
// ends the compile at the limit.
static int diag_count_error()
{
    if (vic.warnings_off_after_error)
        vic.warning_mask = ~0u;
    vic.error_count++;
    if (vic.error_count >= VIC_ERROR_LIMIT || vic.lookahead == 328) {
        fputs("-------- Too many errors, good bye.\n", stderr);
        stop_compiler();
    }
    return vic.error_count;
}

int error(const char *format, ...)
{
    char text[VIC_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    diag_vformat(text, sizeof text, format, ap);
    va_end(ap);
    give_message("Error: %s", text);
    return diag_count_error();
}

void fatal_error(const char *format, ...)
{
    char text[VIC_MESSAGE_SIZE];
    va_list ap;
    va_start(ap, format);
    diag_vformat(text, sizeof text, format, ap);
    va_end(ap);
    give_message("Fatal Error: %s", text);
    vic.error_count++;
    stop_compiler();
}

void vic_sql_error(int line_offset, const char *text)
{
    uint32_t saved = vic.line;
    vic.line = vic.line + static_cast<uint32_t>(line_offset) - 1;
    give_message("Error SQL: %s", text);
    vic.line = saved;
    diag_count_error();
}

void yacc_error(const char *text)
{
    error("%s", text);
}

void vicyacc_error(const char *)
{
    CompilerSymbol *t = vic.current_token;
    if ((!t || t->token == 0) && vic_level_check && vic_level_check()) {
        error("END-OF-PROGRAM at illegal level.");
        return;
    }
    error("'%s' not expected.", t && t->name ? t->name : "END-OF-FILE");
    if (t && t->token == 125 && vic_level_check)
        vic_level_check();
}

void aborted(int)
{
    signal(SIGQUIT, SIG_IGN);
    error("Compilation interrupted by user.");
    stop_compiler();
}

void vicc::stop(int code)
{
    if (shm_linked())
        unlink_shm();
    exit(code);
}

void stop_compiler()
{
    signal(SIGQUIT, SIG_IGN);
    if (vic.object_stream) {
        sclose(vic.object_stream);
        vic.object_stream = nullptr;
        // The object was opened through its logical name: remove the file
        // that was actually being written, not a file named like the option.
        const char *path = vic_object_path();
        if (path && path[0])
            unlink(path);
        else if (vic.output_name[0])
            unlink(vic.output_name);
    }
    fputc('\n', stderr);
    if (vic.warning_count)
        fprintf(stderr, "%3d warning%-2s reported.\n", vic.warning_count,
                vic.warning_count == 1 ? "" : "s");
    if (vic.suppressed_count)
        fprintf(stderr, "%3d warning%-2s suppressed due to %s.\n", vic.suppressed_count,
                vic.suppressed_count == 1 ? "" : "s", vic.error_count ? "errors" : " -w option(s)");
    if (vic.error_count)
        fprintf(stderr, "%3d ERROR%-2s   REPORTED.\n\n", vic.error_count,
                vic.error_count == 1 ? "" : "S");
    fflush(stderr);
    stop(vic.error_count ? 1 : 0);
}
