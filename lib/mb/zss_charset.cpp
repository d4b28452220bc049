// Character-set table and the lookups over it.
//
// Owns the built-in one-set table and the pointers `zss` and `curset`, which
// name it until a compiled table is installed. Ranges of one set never
// overlap, so the first allocation whose range holds a code is the only one.
#include "lib/mb/zss_charset.h"

static ZssAllocation zss_builtin_allocation = {
    .first = 1, .last = 255, .zss_first = 1, .zss_last = 255,
    .intrinsic_first = 1, .intrinsic_last = 255, .bytes = 1, .setno = 0,
    .store = 0, .in_kind = ZSS_CONV_NONE, .out_kind = ZSS_CONV_NONE,
    .in_operand = 0, .out_operand = 0, .in_text = nullptr, .out_text = nullptr,
    .in_compiled = nullptr, .out_compiled = nullptr,
};
static ZssAllocation *zss_builtin_order[1] = {&zss_builtin_allocation};
static char zss_builtin_name[] = "ISO88591";
static char zss_builtin_description[] = "default charset";
static ZssCharacterSet zss_builtin_set = {
    .number = 0, .name = zss_builtin_name, .description = zss_builtin_description,
    .allocations = &zss_builtin_allocation, .by_zss_code = zss_builtin_order,
    .by_font_code = zss_builtin_order, .allocation_count = 1, .max_bytes = 1, .set_flags = 0,
};
static ZssSetTable zss_builtin = {.sets = {&zss_builtin_set}, .count = 1};

ZssSetTable *zss = &zss_builtin;
ZssCharacterSet *curset = &zss_builtin_set;

// Kind 5 (expressions) needs the expression language; until it is linked in
// such a conversion leaves the code unchanged.
static uint32_t zss_convert(uint8_t kind, uint32_t operand, uint32_t c) {
    switch (kind) {
    case ZSS_CONV_SUB: return c - operand;
    case ZSS_CONV_ADD: return c + operand;
    case ZSS_CONV_AND: return c & operand;
    case ZSS_CONV_OR: return c | operand;
    default: return c;
    }
}

uint32_t calc_ext_intrinsic(uint32_t c, const ZssAllocation *a) {
    return zss_convert(a->in_kind, a->in_operand, c);
}
uint32_t calc_in(uint32_t c, const ZssAllocation *a) { return calc_ext_intrinsic(c, a) + a->store; }
uint32_t calc_out(uint32_t z, const ZssAllocation *a) {
    return zss_convert(a->out_kind, a->out_operand, z - a->store);
}

static ZssCharacterSet *zss_set_of(int n) {
    if (!zss || n < 0 || n >= zss->count || n >= ZSS_SET_SLOTS) return nullptr;
    return zss->sets[n];
}

static ZssAllocation *zss_search_native(ZssCharacterSet *set, uint32_t c) {
    if (!set || !set->allocations) return nullptr;
    for (int i = 0; i < set->allocation_count; i++) {
        ZssAllocation *a = &set->allocations[i];
        if (c >= a->first && c <= a->last) return a;
    }
    return nullptr;
}

static ZssAllocation *zss_search_zss(ZssCharacterSet *set, uint32_t z) {
    if (!set || !set->allocations) return nullptr;
    for (int i = 0; i < set->allocation_count; i++) {
        ZssAllocation *a = &set->allocations[i];
        if (z >= a->zss_first && z <= a->zss_last) return a;
    }
    return nullptr;
}

ZssAllocation *zss_find_in_range_id(int n, uint32_t c) { return zss_search_native(zss_set_of(n), c); }
ZssAllocation *zss_find_out_range(uint32_t z) { return zss_search_zss(curset, z); }
