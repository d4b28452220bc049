// Trace record layouts: the byte-order conversion of every body, the check
// that a body read from a file holds what its subtype promises, the time
// field of a record, the host identifier and the time functions.
//
// One table describes every (kind, subtype): its fixed length, its 16- and
// 32-bit fields, its string offsets and its time field. Conversion, checking
// and the time lookup all walk that table, so a layout is stated once.
// Host identifiers inside bodies are never converted: they are IPv4 address
// bytes in network order in memory and on file alike.
#include <arpa/inet.h>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "lib/hal/hal.h"
#include "lib/tz/timefmt.h"
#include "lib/tz/tz.h"
#include "lib/vlat/vlat.h"
#include "lib/vlat/vlat_int.h"

// The layouts of the header file against the offsets of the file format.
static_assert(sizeof(VlatTime) == 8);
static_assert(sizeof(VlatWrapper) == 8);
static_assert(sizeof(VlatProcStart) == 16 && offsetof(VlatProcStart, time) == 8);
static_assert(sizeof(VlatProcExit) == 12 && sizeof(VlatProcPpid) == 12);
static_assert(sizeof(VlatProcState) == 4);
static_assert(offsetof(VlatProcText, text_offset) == 12);
static_assert(sizeof(VlatSessStart) == 20 && offsetof(VlatSessStart, loc_offset) == 18);
static_assert(sizeof(VlatTimeId) == 16 && offsetof(VlatTimeId, id) == 12);
static_assert(sizeof(VlatVdb) == 28 && offsetof(VlatVdb, hid) == 16);
static_assert(sizeof(VlatRetrySet) == 28 && offsetof(VlatRetrySet, loc_offset) == 20 &&
              offsetof(VlatRetrySet, point) == 24);
static_assert(sizeof(VlatRetryJump) == 24 && offsetof(VlatRetryJump, loc_offset) == 16 &&
              offsetof(VlatRetryJump, point) == 20);
static_assert(offsetof(VlatTransCommit, loc_offset) == 16);
static_assert(sizeof(VlatTransFailed) == 8);
static_assert(sizeof(VlatSqlInfo) == 16 && offsetof(VlatSqlInfo, text_offset) == 14);
static_assert(sizeof(VlatSqlAggr) == 64 && offsetof(VlatSqlAggr, close) == 60);
static_assert(sizeof(VlatSqlNetid) == 12);
static_assert(offsetof(VlatSqlDbsInfo, text_offset) == 16);
static_assert(sizeof(VlatSqlDbCalls) == 24);

// One body layout. The subtype at offset 0 is always a 16-bit field and is
// not listed; the lists end at the first 0.
struct VlatLayout {
    int kind;
    int subtype;
    int min_length;        // the fixed part
    int string_base;       // byte the string offsets count from
    int time_offset;       // 0: no time
    uint8_t f16[3];        // further 16-bit fields
    uint8_t f32[16];       // 32-bit fields
    uint8_t strings[3];    // 16-bit fields that hold string offsets
};

static constexpr VlatLayout vlat_layouts[] = {
    // process
    {VLAT_KIND_PROC, 0, 16, 16, 8, {2, 4}, {8, 12}, {2, 4}},
    {VLAT_KIND_PROC, 1, 12, 0, 4, {}, {4, 8}, {}},
    {VLAT_KIND_PROC, 2, 12, 0, 0, {}, {8}, {}},
    {VLAT_KIND_PROC, 3, 4, 4, 0, {2}, {}, {2}},
    {VLAT_KIND_PROC, 4, 14, 14, 4, {12}, {4, 8}, {12}},
    // session
    {VLAT_KIND_SESS, 0, 20, 20, 4, {16, 18}, {4, 8, 12}, {16, 18}},
    {VLAT_KIND_SESS, 1, 20, 20, 4, {16, 18}, {4, 8, 12}, {16, 18}},
    {VLAT_KIND_SESS, 2, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SESS, 3, 28, 0, 4, {}, {4, 8, 12, 20, 24}, {}},
    {VLAT_KIND_SESS, 4, 28, 0, 4, {}, {4, 8, 12, 20, 24}, {}},
    {VLAT_KIND_SESS, 5, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SESS, 6, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SESS, 7, 16, 0, 4, {}, {4, 8, 12}, {}},
    // retry point
    {VLAT_KIND_RETRY, 0, 28, 28, 4, {20}, {4, 8, 12, 16, 24}, {20}},
    {VLAT_KIND_RETRY, 1, 24, 24, 4, {16}, {4, 8, 12, 20}, {16}},
    // transaction
    {VLAT_KIND_TRANS, 0, 18, 18, 4, {16}, {4, 8, 12}, {16}},
    {VLAT_KIND_TRANS, 1, 18, 18, 4, {16}, {4, 8, 12}, {16}},
    {VLAT_KIND_TRANS, 2, 8, 0, 0, {}, {4}, {}},
    {VLAT_KIND_TRANS, 3, 28, 0, 4, {}, {4, 8, 12, 20, 24}, {}},
    {VLAT_KIND_TRANS, 4, 28, 0, 4, {}, {4, 8, 12, 20, 24}, {}},
    {VLAT_KIND_TRANS, 5, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_TRANS, 6, 16, 0, 4, {}, {4, 8, 12}, {}},
    // SQL
    {VLAT_KIND_SQL, 0, 16, 16, 0, {12, 14}, {4, 8}, {12, 14}},
    {VLAT_KIND_SQL, 1, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 2, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 3, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 4, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 5, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 9, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 8, 64, 0, 0, {},
     {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60}, {}},
    {VLAT_KIND_SQL, 10, 12, 0, 0, {}, {4, 8}, {}},
    {VLAT_KIND_SQL, 100, 18, 18, 0, {16}, {4, 8, 12}, {16}},
    {VLAT_KIND_SQL, 101, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 102, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 103, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 104, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 105, 16, 0, 4, {}, {4, 8, 12}, {}},
    {VLAT_KIND_SQL, 108, 64, 0, 0, {},
     {4, 8, 12, 16, 20, 24, 28, 32, 36, 40, 44, 48, 52, 56, 60}, {}},
    {VLAT_KIND_SQL, 208, 24, 0, 0, {}, {4, 8, 12, 16, 20}, {}},
};

// A subtype the table does not know: only its subtype is converted.
static constexpr VlatLayout vlat_unknown_layout = {0, 0, 2, 0, 0, {}, {}, {}};

static const VlatLayout *vlat_layout(int kind, int subtype)
{
    for (const VlatLayout &l : vlat_layouts)
        if (l.kind == kind && l.subtype == subtype)
            return &l;
    return &vlat_unknown_layout;
}

static bool vlat_known_kind(int kind)
{
    return kind >= 0 && kind < VLAT_KINDS;
}

// ------------------------------------------------------------- byte order

static uint16_t vlat_load16(const unsigned char *p, bool file_order)
{
    if (file_order)
        return static_cast<uint16_t>((p[0] << 8) | p[1]);
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
}

static void vlat_swap16(unsigned char *p, bool to_file)
{
    uint16_t v = vlat_load16(p, !to_file);
    if (to_file) {
        p[0] = static_cast<unsigned char>(v >> 8);
        p[1] = static_cast<unsigned char>(v);
    } else {
        std::memcpy(p, &v, 2);
    }
}

static void vlat_swap32(unsigned char *p, bool to_file)
{
    uint32_t v;
    if (to_file) {
        std::memcpy(&v, p, 4);
        p[0] = static_cast<unsigned char>(v >> 24);
        p[1] = static_cast<unsigned char>(v >> 16);
        p[2] = static_cast<unsigned char>(v >> 8);
        p[3] = static_cast<unsigned char>(v);
    } else {
        v = (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
            (static_cast<uint32_t>(p[2]) << 8) | p[3];
        std::memcpy(p, &v, 4);
    }
}

// Checks one (unwrapped) body in the given order: the fixed part is there
// and every string starts inside the body and ends in a zero inside it.
static bool vlat_body_fits(const VlatLayout &l, const unsigned char *b, int length, bool file_order)
{
    if (length < l.min_length)
        return false;
    for (uint8_t field : l.strings) {
        if (field == 0)
            break;
        long start = l.string_base + vlat_load16(b + field, file_order);
        if (start >= length)
            return false;
        if (std::memchr(b + start, 0, static_cast<size_t>(length - start)) == nullptr)
            return false;
    }
    return true;
}

// Walks the wrappers of a body: the inner body and its length. False when a
// wrapper is cut short.
static bool vlat_unwrap(unsigned char *&b, int &length, bool file_order, bool convert, bool to_file)
{
    for (;;) {
        if (length < 2)
            return false;
        if (vlat_load16(b, file_order) != VLAT_THRESHOLD_SUBTYPE)
            return true;
        if (length < VLAT_WRAPPER_SIZE + 2)
            return false;
        if (convert) {
            vlat_swap16(b, to_file);
            vlat_swap32(b + 4, to_file);
        }
        b += VLAT_WRAPPER_SIZE;
        length -= VLAT_WRAPPER_SIZE;
    }
}

int vlat_check_body(int kind, const void *body, int length, bool file_order)
{
    if (!vlat_known_kind(kind))
        return 0;
    if (body == nullptr)
        return -1;
    unsigned char *b = static_cast<unsigned char *>(const_cast<void *>(body));
    if (!vlat_unwrap(b, length, file_order, false, false))
        return -1;
    const VlatLayout &l = *vlat_layout(kind, vlat_load16(b, file_order));
    return vlat_body_fits(l, b, length, file_order) ? 0 : -1;
}

static int vlat_convert(int kind, void *body, int length, bool to_file)
{
    if (!vlat_known_kind(kind))
        return 0;
    bool file_order = !to_file;
    if (vlat_check_body(kind, body, length, file_order) < 0)
        return -1;
    unsigned char *b = static_cast<unsigned char *>(body);
    vlat_unwrap(b, length, file_order, true, to_file);
    const VlatLayout &l = *vlat_layout(kind, vlat_load16(b, file_order));
    vlat_swap16(b, to_file);
    for (uint8_t off : l.f16) {
        if (off == 0)
            break;
        vlat_swap16(b + off, to_file);
    }
    for (uint8_t off : l.f32) {
        if (off == 0)
            break;
        vlat_swap32(b + off, to_file);
    }
    return 0;
}

int vlat_hton(int kind, void *body, int length)
{
    return vlat_convert(kind, body, length, true);
}

int vlat_ntoh(int kind, void *body, int length)
{
    return vlat_convert(kind, body, length, false);
}

VlatTime *vlat_get_timestamp_from_buf(int kind, void *body)
{
    if (!vlat_known_kind(kind) || body == nullptr)
        return nullptr;
    unsigned char *b = static_cast<unsigned char *>(body);
    while (vlat_load16(b, false) == VLAT_THRESHOLD_SUBTYPE)
        b += VLAT_WRAPPER_SIZE;
    const VlatLayout &l = *vlat_layout(kind, vlat_load16(b, false));
    if (l.time_offset == 0)
        return nullptr;
    return reinterpret_cast<VlatTime *>(b + l.time_offset);
}

// --------------------------------------------------------- host identifier

// The first IPv4 address of a host name, or 0 when it has none.
static uint32_t vlat_lookup_ipv4(const char *name)
{
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo *list = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &list) != 0 || list == nullptr)
        return 0;
    uint32_t hid = 0;
    for (addrinfo *a = list; a; a = a->ai_next) {
        if (a->ai_family == AF_INET && a->ai_addr) {
            hid = reinterpret_cast<sockaddr_in *>(a->ai_addr)->sin_addr.s_addr;
            break;
        }
    }
    freeaddrinfo(list);
    return hid;
}

uint32_t vlat_get_hid(void)
{
    static bool known = false;
    static uint32_t hid = 0;
    if (known)
        return hid;
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) == 0 && name[0])
        hid = vlat_lookup_ipv4(name);
    if (hid == 0)
        hid = htonl(INADDR_LOOPBACK);
    known = true;
    return hid;
}

uint32_t vlat_get_hid_host(const char *host)
{
    if (host == nullptr || *host == 0)
        return vlat_get_hid();
    return vlat_lookup_ipv4(host);
}

char *vlat_hid_to_hostname(uint32_t hid, char *buffer, int size)
{
    static bool cached = false;
    static uint32_t last_hid = 0;
    static char last_name[NI_MAXHOST];
    if (buffer == nullptr || size <= 0)
        return buffer;
    if (!cached || last_hid != hid) {
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = hid;
        if (hid == 0 || getnameinfo(reinterpret_cast<sockaddr *>(&sa), sizeof sa, last_name,
                                    sizeof last_name, nullptr, 0, NI_NAMEREQD) != 0)
            std::snprintf(last_name, sizeof last_name, "%s", "unknown");
        last_hid = hid;
        cached = true;
    }
    std::snprintf(buffer, static_cast<size_t>(size), "%s", last_name);
    return buffer;
}

// ------------------------------------------------------------------- time

int vlat_get_time(VlatTime *time)
{
    HalTime now{};
    int rc = HAL_getclock(&now);
    if (time == nullptr)
        return rc;
    if (rc < 0) {
        time->sec = 0;
        time->nsec = 0;
        return -1;
    }
    time->sec = static_cast<uint32_t>(now.sec);
    time->nsec = static_cast<uint32_t>(now.nsec);
    return 0;
}

int32_t vlat_time_diff(const VlatTime *earlier, const VlatTime *later)
{
    if (earlier == nullptr || later == nullptr)
        return 0;
    int64_t sec = static_cast<int64_t>(later->sec) - static_cast<int64_t>(earlier->sec);
    int64_t nsec = static_cast<int64_t>(later->nsec) - static_cast<int64_t>(earlier->nsec);
    int64_t us = sec * 1000000 + nsec / 1000;
    // A duration past the 32-bit range (about 35 minutes) is held at its end.
    if (us > INT32_MAX)
        return INT32_MAX;
    if (us < INT32_MIN)
        return INT32_MIN;
    return static_cast<int32_t>(us);
}

double vlat_time_to_secs(int32_t duration)
{
    return static_cast<double>(duration) / 1000000.0;
}

int32_t vlat_secs_to_time(double seconds)
{
    if (!(seconds >= 0))
        return -1;
    double us = seconds * 1000000.0;
    if (us >= static_cast<double>(INT32_MAX))
        return INT32_MAX;
    return static_cast<int32_t>(us);
}

// Appends the strftime output of `segment` to `out`.
static void vlat_time_segment(char *out, size_t size, const char *segment, const struct tm *tm)
{
    size_t used = std::strlen(out);
    if (*segment == 0 || used + 1 >= size)
        return;
    size_t n = vorn_strftime(out + used, size - used, segment, tm);
    out[used + n] = 0;   // a cut-off piece leaves nothing behind
}

char *vlat_time_str(const VlatTime *time, const char *format)
{
    static char text[32];
    VlatTime now{};
    if (time == nullptr) {
        vlat_get_time(&now);
        time = &now;
    }
    if (format == nullptr)
        format = "%Y/%m/%d %T.%s";
    time_t seconds = static_cast<time_t>(time->sec);
    struct tm broken{};
    if (struct tm *local = vorn_localtime(&seconds))
        broken = *local;

    text[0] = 0;
    char segment[128];
    size_t seg = 0;
    for (const char *p = format; *p; ++p) {
        if (*p != '%') {
            if (seg + 1 < sizeof segment)
                segment[seg++] = *p;
            continue;
        }
        const char *q = p + 1;
        int width = 0;
        bool has_width = false;
        while (*q >= '0' && *q <= '9') {
            width = width * 10 + (*q - '0');
            has_width = true;
            ++q;
        }
        if (*q != 's') {
            // Not the fraction: passed through to the date formatting as written.
            for (const char *c = p; c <= q && *c; ++c)
                if (seg + 1 < sizeof segment)
                    segment[seg++] = *c;
            p = *q ? q : q - 1;
            continue;
        }
        segment[seg] = 0;
        vlat_time_segment(text, sizeof text, segment, &broken);
        seg = 0;
        char fraction[16];
        std::snprintf(fraction, sizeof fraction, "%06u", (time->nsec / 1000) % 1000000);
        if (!has_width)
            width = 3;
        if (width < 6)
            fraction[width] = 0;
        size_t used = std::strlen(text);
        std::snprintf(text + used, sizeof text - used, "%s", fraction);
        p = q;
    }
    segment[seg] = 0;
    vlat_time_segment(text, sizeof text, segment, &broken);
    return text;
}
