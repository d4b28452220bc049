// The services of higher libraries that the text system uses: the
// shared-memory area (tables loaded once for every process of the
// installation) and the expression language (conversions of allocation kind
// ZSS_CONV_EXPR). Each is a small table that its library installs; the text
// system keeps it by pointer and never calls up directly.
//
// Without an installed area the process is not in shared memory: every table
// is read into process memory and a shared load fails as it does while no
// area is attached. Without an installed expression language the texts of
// kind ZSS_CONV_EXPR stay uncompiled, and an uncompiled expression leaves a
// code as it is.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>

struct ZssShmHooks {
    // Above 0 while this process is attached to the area.
    int (*linked)(void);
    // Binds the process to the area's directory of loaded files; 0 when
    // bound, -1 when the area has no header to bind to.
    int (*bind)(void);
    // The table loaded into the area from the file `path` (relative to the
    // installation root; `status` that file's status, null when unknown), or
    // null when none is.
    void *(*find)(const char *path, const struct stat *status);
    // Registers a table that was built in the area from the file `path`.
    int (*add)(const char *path, const struct stat *status, void *table);
    // Zero-filled memory in the area, or null.
    void *(*allocate)(size_t size);
};
// Installs the area's services (kept by pointer; null restores the
// defaults); returns the previous ones.
const ZssShmHooks *zss_set_shm_hooks(const ZssShmHooks *hooks);
// The services in force: the installed ones or the defaults.
const ZssShmHooks *zss_shm(void);

struct ZssExpressionHooks {
    // Compiles an expression text with the allocator given; null when it
    // cannot be compiled.
    void *(*compile)(const char *text, void *(*allocate)(size_t size));
    // The value of a compiled expression for the code c ("$$").
    uint32_t (*evaluate)(const void *compiled, uint32_t c);
};
// Installs the expression language (kept by pointer; null restores the
// default); returns the previous one.
const ZssExpressionHooks *zss_set_expression_hooks(const ZssExpressionHooks *hooks);
// The expression language in force: the installed one or the default.
const ZssExpressionHooks *zss_expressions(void);
