// The filter's output: every byte goes through one buffer of 2048 bytes that
// is written to the output when it is full and at the end. A failed write is
// logged once and noted; the conversion goes on without output so that the
// job still ends with its exit status.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "spool/filter/filter.h"

namespace {

struct SpoolBuffer {
    int fd = 1;
    size_t used = 0;
    bool failed = false;
    unsigned char bytes[FL_OUT_SIZE];
};

SpoolBuffer out;

}  // namespace

void spool_buffer_init(int fd)
{
    out.fd = fd;
    out.used = 0;
    out.failed = false;
}

bool spool_buffer_failed() { return out.failed; }

void spool_buffer_flush()
{
    size_t done = 0;
    while (done < out.used && !out.failed) {
        ssize_t n = write(out.fd, out.bytes + done, out.used - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            out.failed = true;
            log_mesg(__FILE__, __LINE__, "filter", 0x20, "write error on output\n");
            break;
        }
        done += size_t(n);
    }
    out.used = 0;
}

void spool_nputchar(unsigned char c)
{
    if (out.used == FL_OUT_SIZE)
        spool_buffer_flush();
    out.bytes[out.used++] = c;
}

void spool_nputs(const char *bytes, size_t n)
{
    while (n > 0) {
        if (out.used == FL_OUT_SIZE)
            spool_buffer_flush();
        size_t part = std::min(n, FL_OUT_SIZE - out.used);
        std::memcpy(out.bytes + out.used, bytes, part);
        out.used += part;
        bytes += part;
        n -= part;
    }
}

void spool_nputs(std::string_view s) { spool_nputs(s.data(), s.size()); }

void spool_puts(const char *code)
{
    if (code)
        spool_nputs(pr_code_bytes(code));
}
