// Audit debug log (see audit_log.h). The file is created 0600 and never
// through a symbolic link: it holds row images.
#include "servers/AUDIT/audit_log.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

#include "lib/al_1/log.h"

namespace {

// Keeps the debug file and its option bits together: audit_init_log sets both only after the open
// succeeded, and audit_exit_log clears both. The two writers test the file before they hand over
// to audit_vwrite, which relies on it being open.
int audit_options = 0;
FILE *audit_file = nullptr;

// AUDITLOG as an octal number; anything else (8, 9, letters) is no log.
int audit_parse_options(const char *text)
{
    if (!text || !*text) return 0;
    char *end = nullptr;
    errno = 0;
    long v = std::strtol(text, &end, 8);
    // Octal 013 gives 11, the bits for trace, rows and headers. In 18 the conversion stops at the
    // 8, so end is not at the terminator and the result is 0.
    if (errno || *end || v < 0 || v > 0x7fffffff) return 0;
    return static_cast<int>(v);
}

void audit_vwrite(const char *format, va_list ap)
{
    std::vfprintf(audit_file, format, ap);
    std::fflush(audit_file);
}

}  // namespace

void audit_init_log(int pid)
{
    // A second call closes the earlier file first, so no stream is left behind.
    audit_exit_log();
    int options = audit_parse_options(std::getenv("AUDITLOG"));
    if (!options) return;
    char name[64];
    std::snprintf(name, sizeof name, "audit.log.%d", pid);
    int fd = open(name, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE *f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
    if (!f) {
        // Saved first, because close may change errno.
        int error = errno;
        if (fd >= 0) close(fd);
        log_mesg(__FILE__, __LINE__, "audit_init_log", 0, "fopen failed for audit.log. Error %d\n", error);
        return;
    }
    setvbuf(f, nullptr, _IONBF, 0);
    audit_file = f;
    audit_options = options;
}

void audit_exit_log(void)
{
    audit_options = 0;
    if (audit_file) std::fclose(audit_file);
    audit_file = nullptr;
}

int audit_log_options(void) { return audit_file ? audit_options : 0; }

void audit_debug(const char *format, ...)
{
    if (!audit_file || !(audit_options & AUDITLOG_TRACE)) return;
    va_list ap;
    va_start(ap, format);
    audit_vwrite(format, ap);
    va_end(ap);
}

void audit_log_printf(const char *format, ...)
{
    if (!audit_file) return;
    va_list ap;
    va_start(ap, format);
    audit_vwrite(format, ap);
    va_end(ap);
}
