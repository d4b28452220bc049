// The filter's line reader. The input is read in large blocks and handed out
// a line at a time in pieces of at most 1023 bytes; a line feed that is the
// code byte of an escape or the first argument of a move does not end a
// line, so the reader keeps the two bytes before the next one across reads.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "lib/al_1/log.h"
#include "spool/filter/filter.h"

namespace {

constexpr unsigned char ESC = 0x1B, LF = 0x0A;

// Refills the reader's buffer; false at the end of the input.
bool fl_fill(LineReader &r)
{
    if (r.eof)
        return false;
    ssize_t n;
    do n = read(r.fd, r.buf, sizeof r.buf);
    while (n < 0 && errno == EINTR);
    if (n <= 0) {
        if (n < 0)
            log_mesg(__FILE__, __LINE__, "filter", 0x20, "read error on input\n");
        r.eof = true;
        return false;
    }
    r.have = size_t(n);
    r.pos = 0;
    return true;
}

}  // namespace

size_t sgetsnl(unsigned char *buffer, size_t size, LineReader &r)
{
    if (size == 0)
        return 0;
    size_t n = 0;
    r.ended_line = false;
    int p1 = r.prev1, p2 = r.prev2;
    while (n + 1 < size && !r.ended_line) {
        if (r.pos == r.have && !fl_fill(r))
            break;
        const unsigned char *src = r.buf + r.pos;
        size_t room = std::min(size - 1 - n, r.have - r.pos), k = 0;
        if (p1 != ESC && !(p2 == ESC && p1 == 0x14)) {
            // Most text holds no escape: take it up to its line feed at once.
            auto lf = static_cast<const unsigned char *>(std::memchr(src, LF, room));
            size_t limit = lf ? size_t(lf - src) + 1 : room;
            if (limit >= 2 && !std::memchr(src, ESC, limit)) {
                k = limit;
                p2 = src[k - 2];
                p1 = src[k - 1];
                r.ended_line = lf != nullptr;
            }
        }
        while (k < room && !r.ended_line) {
            unsigned char c = src[k++];
            bool argument = p1 == ESC || (p2 == ESC && p1 == 0x14);
            p2 = p1;
            // An escape byte that is itself an argument starts no command.
            p1 = c == ESC && argument ? 0x100 : c;
            if (c == LF && !argument) {
                r.ended_line = true;
                break;
            }
        }
        std::memcpy(buffer + n, src, k);
        n += k;
        r.pos += k;
    }
    r.prev1 = p1;
    r.prev2 = p2;
    buffer[n] = 0;
    return n;
}

bool fl_read_line(LineReader &r, std::string &line)
{
    line.clear();
    unsigned char block[FL_LINE_BLOCK];
    bool cut = false;
    for (;;) {
        size_t n = sgetsnl(block, sizeof block, r);
        if (n == 0)
            return !line.empty();
        size_t keep = std::min(n, FL_LINE_MAX - line.size());
        line.append(reinterpret_cast<const char *>(block), keep);
        if (keep < n && !cut) {
            // Memory and columns stay bounded; the line still ends where
            // its line feed is, so the pages keep their count.
            cut = true;
            log_mesg(__FILE__, __LINE__, "filter", 0, "line longer than %zu bytes cut\n", FL_LINE_MAX);
        }
        if (r.ended_line) {
            if (cut && line.back() != LF)
                line.push_back(char(LF));
            return true;
        }
    }
}
