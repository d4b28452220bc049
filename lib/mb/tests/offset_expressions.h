// A stand-in for the expression language in the text system's own tests:
// the conversions of the test sets are all of the form "$$", "$$+N" or
// "$$-N", so a table that adds a constant to the code keeps their results
// exact without the expression compiler above the text system. Any other
// text stays uncompiled, as it does while no language is installed.
#pragma once

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/mb/zss_hooks.h"

namespace charset_test {

inline void *offset_compile(const char *text, void *(*allocate)(size_t size)) {
    if (!text || std::strncmp(text, "$$", 2) != 0) return nullptr;
    const char *p = text + 2;
    int64_t offset = 0;
    if (*p == '+' || *p == '-') {
        bool minus = *p++ == '-';
        if (!std::isdigit(static_cast<unsigned char>(*p))) return nullptr;
        char *end = nullptr;
        offset = std::strtoll(p, &end, 10);
        if (*end) return nullptr;
        if (minus) offset = -offset;
    } else if (*p) {
        return nullptr;
    }
    auto *compiled = static_cast<int64_t *>(allocate(sizeof(int64_t)));
    if (compiled) *compiled = offset;
    return compiled;
}

inline uint32_t offset_evaluate(const void *compiled, uint32_t c) {
    return static_cast<uint32_t>(static_cast<int64_t>(c) + *static_cast<const int64_t *>(compiled));
}

inline const ZssExpressionHooks kOffsetExpressions = {offset_compile, offset_evaluate};

// Installs the stand-in when the test program starts, before any table of
// the test sets is built or read.
struct OffsetExpressionsInstalled {
    OffsetExpressionsInstalled() { zss_set_expression_hooks(&kOffsetExpressions); }
};
inline const OffsetExpressionsInstalled kOffsetExpressionsInstalled;

}  // namespace charset_test
