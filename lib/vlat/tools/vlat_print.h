// What the trace lister and the trace report print alike: fields of a body
// in host order, host columns, and the summary table of a query.
#pragma once

#include <arpa/inet.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <span>
#include <string>

#include "lib/vlat/vlat.h"

// Fields of a body that vlat_read returned: the reader has checked that the
// fixed fields of the subtype and the strings lie inside the body.
struct VlatBody {
    const unsigned char *data;
    int length;
    int32_t i32(int at) const
    {
        int32_t v = 0;
        if (at >= 0 && at + 4 <= length)
            std::memcpy(&v, data + at, 4);
        return v;
    }
    uint32_t u32(int at) const { return static_cast<uint32_t>(i32(at)); }
    int16_t i16(int at) const
    {
        int16_t v = 0;
        if (at >= 0 && at + 2 <= length)
            std::memcpy(&v, data + at, 2);
        return v;
    }
    uint16_t u16(int at) const { return static_cast<uint16_t>(i16(at)); }
    // The string at `base` plus the offset stored at `offset_at`; "" when it
    // is not inside the body.
    std::string str(int base, int offset_at) const
    {
        int at = base + u16(offset_at);
        if (at < 0 || at >= length)
            return "";
        const void *end = std::memchr(data + at, 0, size_t(length - at));
        size_t n = end ? size_t(static_cast<const unsigned char *>(end) - (data + at)) : size_t(length - at);
        return std::string(reinterpret_cast<const char *>(data + at), n);
    }
    int subtype() const { return i16(0); }
};

// Takes a threshold wrapper off: the inner body, and the duration (-1 when
// the record is not wrapped).
inline VlatBody vlat_unwrap(VlatBody body, int32_t *duration)
{
    *duration = -1;
    if (body.length >= VLAT_WRAPPER_SIZE && body.subtype() == VLAT_THRESHOLD_SUBTYPE) {
        *duration = body.i32(4);
        return VlatBody{body.data + VLAT_WRAPPER_SIZE, body.length - VLAT_WRAPPER_SIZE};
    }
    return body;
}

// A host as dotted IPv4 address, or its name.
inline std::string vlat_host_text(uint32_t hid, bool name)
{
    char text[64];
    if (name) {
        vlat_hid_to_hostname(hid, text, sizeof text);
        return std::string(text).substr(0, 31);
    }
    in_addr a;
    std::memcpy(&a, &hid, 4);
    if (!inet_ntop(AF_INET, &a, text, sizeof text))
        return "unknown";
    return text;
}

// The summary of an aggr or dbs_aggr body (values from offset 4 on).
struct VlatSummary {
    int32_t parse, exec_count, exec_total, exec_first, exec_max;
    int32_t fetch_count, fetch_total, fetch_first, fetch_max;
    int32_t break_count, break_total, break_first, break_max, close;
};

inline VlatSummary vlat_summary_of(const VlatBody &b)
{
    VlatSummary s{};
    int32_t *v = &s.parse;
    for (int i = 0; i < 14; i++)
        v[i] = b.i32(8 + 4 * i);
    return s;
}

// The table's lines, each starting with `indent`; the close row has no
// newline of its own.
inline void vlat_print_summary(FILE *out, const VlatSummary &s, const std::string &indent)
{
    auto secs = [](int64_t micro) { return double(micro) / 1e6; };
    auto averages = [&](int32_t count, int32_t total, int32_t max) {
        int64_t avg = count ? int64_t(total) / count : 0;
        int64_t without = count > 1 ? (int64_t(total) - max) / (count - 1) : 0;
        fprintf(out, "  -> %9.4f %9.4f", secs(avg), secs(without));
    };
    fprintf(out, "%s %-6s %7s %9s %9s %9s     %9s %9s\n", indent.c_str(), "", "count", "total", "first", "max",
            "avg", "avg w/o max");
    fprintf(out, "%s %6s %7s %9s %9s %9s     %9s %11s\n", indent.c_str(), "------", "------", "------", "------",
            "------", "------", "-----------");
    fprintf(out, "%s %-6s %7s %9.4f\n", indent.c_str(), "parse", "", secs(s.parse));
    fprintf(out, "%s %-6s %7d %9.4f %9.4f %9.4f", indent.c_str(), "exec", s.exec_count, secs(s.exec_total),
            secs(s.exec_first), secs(s.exec_max));
    if (s.exec_count > 1)
        averages(s.exec_count, s.exec_total, s.exec_max);
    fprintf(out, "\n%s %-6s %7d %9.4f", indent.c_str(), "fetch", s.fetch_count, secs(s.fetch_total));
    if (s.fetch_count != 0)
        fprintf(out, " %9.4f %9.4f", secs(s.fetch_first), secs(s.fetch_max));
    if (s.fetch_count > 1)
        averages(s.fetch_count, s.fetch_total, s.fetch_max);
    fprintf(out, "\n%s %-6s %7d %9.4f %9.4f %9.4f", indent.c_str(), "break", s.break_count, secs(s.break_total),
            secs(s.break_first), secs(s.break_max));
    if (s.break_count > 1)
        averages(s.break_count, s.break_total, s.break_max);
    fprintf(out, "\n%s %-6s %7s %9.4f", indent.c_str(), "close", "", secs(s.close));
}

// One line of a tool's help: its names (unused slots null), the value it
// takes (" <n>", " <str>" or "") and what it does.
struct VlatOptionGroup {
    const char *names[5];
    const char *value;
    const char *help;
};

// "Usage:" with every group's names and values, a group per line.
inline void vlat_usage_line(std::span<const VlatOptionGroup> groups)
{
    fprintf(stderr, "Usage:");
    bool first = true;
    for (const VlatOptionGroup &g : groups) {
        if (!first)
            fprintf(stderr, "\n\t");
        first = false;
        for (const char *n : g.names)
            if (n)
                fprintf(stderr, " -%s%s", n, g.value);
    }
    fprintf(stderr, "\n");
}

// The usage line, then each group's names with its help text.
inline void vlat_option_help(std::span<const VlatOptionGroup> groups)
{
    vlat_usage_line(groups);
    for (const VlatOptionGroup &g : groups) {
        fprintf(stderr, "\t");
        for (const char *n : g.names)
            if (n)
                fprintf(stderr, " -%s", n);
        fprintf(stderr, "\t%s\n", g.help);
    }
}
