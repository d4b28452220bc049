// The virtual machine's side of the display link (see ds_link.h).
#include "mir/ds_link/ds_link.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "lib/al_1/log.h"

int ds_send_message(int pid, int kind, const char *format, ...)
{
    char text[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(text, sizeof text, format ? format : "", ap);
    va_end(ap);
    size_t n = std::strlen(text);
    while (n && text[n - 1] == '\n') text[--n] = '\0';
    std::fprintf(stderr, "%s\n", text);
    std::fflush(stderr);
    int flags = LOG_DEST_FILE;
    if (kind == DS_MSG_MESSAGE) flags |= LOG_KIND_INFO;
    if (kind == DS_MSG_WARNING) flags |= LOG_KIND_WARNING;
    log_mesg(__FILE__, __LINE__, "ds_send_message", flags, "process %d: %s", pid, text);
    return 0;
}
