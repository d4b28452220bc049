// The installed services of the shared-memory area and the expression
// language, and their defaults: no area attached, no expressions compiled.
#include "lib/mb/zss_hooks.h"

// With these defaults linked() answers 0, so code that tests it for above 0 takes the
// process-memory path, and the other services report failure in their own way: -1 or null.
static int zss_no_link(void) { return 0; }
static int zss_no_bind(void) { return -1; }
static void *zss_no_find(const char *, const struct stat *) { return nullptr; }
static int zss_no_add(const char *, const struct stat *, void *) { return -1; }
static void *zss_no_memory(size_t) { return nullptr; }

static const ZssShmHooks zss_no_shm = {
    .linked = zss_no_link, .bind = zss_no_bind, .find = zss_no_find, .add = zss_no_add,
    .allocate = zss_no_memory,
};
static const ZssShmHooks *zss_shm_hooks = &zss_no_shm;

// When the defaults were in force the result is null, not the address of zss_no_shm. A caller can
// thus hand the result back later to undo its installation, since null restores the defaults. The
// table is not copied and has to outlive its use.
const ZssShmHooks *zss_set_shm_hooks(const ZssShmHooks *hooks) {
    const ZssShmHooks *previous = zss_shm_hooks;
    zss_shm_hooks = hooks ? hooks : &zss_no_shm;
    return previous == &zss_no_shm ? nullptr : previous;
}

const ZssShmHooks *zss_shm(void) { return zss_shm_hooks; }

static void *zss_no_compile(const char *, void *(*)(size_t)) { return nullptr; }
static uint32_t zss_same_code(const void *, uint32_t c) { return c; }

static const ZssExpressionHooks zss_no_expressions = {
    .compile = zss_no_compile, .evaluate = zss_same_code,
};
static const ZssExpressionHooks *zss_expression_hooks = &zss_no_expressions;

// Same save-and-restore protocol as zss_set_shm_hooks: null stands for the default in both
// directions.
const ZssExpressionHooks *zss_set_expression_hooks(const ZssExpressionHooks *hooks) {
    const ZssExpressionHooks *previous = zss_expression_hooks;
    zss_expression_hooks = hooks ? hooks : &zss_no_expressions;
    return previous == &zss_no_expressions ? nullptr : previous;
}

const ZssExpressionHooks *zss_expressions(void) { return zss_expression_hooks; }
