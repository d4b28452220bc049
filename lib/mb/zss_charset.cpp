// Character-set table and the lookups over it.
//
// Owns the built-in one-set table, the pointers `zss` and `curset` (which
// name it until a compiled table is installed) and the one-set cache of
// `zss_find_zss`. Every lookup is a binary search over one of the three
// orders of a set (allocations by native code, `by_zss_code`, `by_font_code`);
// a set whose sorted arrays are absent (a table built by hand) is searched
// linearly. Lookups allocate nothing and report nothing.
#include "lib/mb/zss_charset.h"

#include <cstring>

#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_hooks.h"
#include "lib/mb/zss_locale.h"

// With store 0 and both conversions NONE, the calc_ functions return their argument unchanged for
// this allocation. Code 0 lies outside all three ranges, so looking up a terminator finds nothing
// here, and a font lookup matches only when it asks for setno 0.
static ZssAllocation zss_builtin_allocation = {
    .first = 1, .last = 255, .zss_first = 1, .zss_last = 255,
    .intrinsic_first = 1, .intrinsic_last = 255, .bytes = 1, .setno = 0,
    .store = 0, .in_kind = ZSS_CONV_NONE, .out_kind = ZSS_CONV_NONE,
    .in_operand = 0, .out_operand = 0, .in_text = nullptr, .out_text = nullptr,
    .in_compiled = nullptr, .out_compiled = nullptr,
};
// A single allocation is sorted under any key, so this one array serves as both the ZSS order and
// the font order.
static ZssAllocation *zss_builtin_order[1] = {&zss_builtin_allocation};
static char zss_builtin_name[] = "ISO88591";
static char zss_builtin_description[] = "default charset";
static ZssCharacterSet zss_builtin_set = {
    .number = 0, .name = zss_builtin_name, .description = zss_builtin_description,
    .allocations = &zss_builtin_allocation, .by_zss_code = zss_builtin_order,
    .by_font_code = zss_builtin_order, .allocation_count = 1, .max_bytes = 1, .set_flags = 0,
};
// Slots after the first are null through aggregate initialisation, which is why code that walks
// the slots must accept null.
static ZssSetTable zss_builtin = {.sets = {&zss_builtin_set}, .count = 1};

ZssSetTable *zss = &zss_builtin;
ZssCharacterSet *curset = &zss_builtin_set;

ZssSetTable *ZSSbuiltin_table(void) { return &zss_builtin; }

// ------------------------------------------------------ allocation arithmetic

static uint32_t zss_convert(uint8_t kind, uint32_t operand, const void *compiled, uint32_t c) {
    // The arithmetic is unsigned 32-bit and wraps, so a SUB operand larger than the code gives a
    // huge value rather than a negative one. A kind outside the enumeration leaves the code
    // unchanged, like NONE.
    switch (kind) {
    case ZSS_CONV_SUB: return c - operand;
    case ZSS_CONV_ADD: return c + operand;
    case ZSS_CONV_AND: return c & operand;
    case ZSS_CONV_OR: return c | operand;
    case ZSS_CONV_EXPR:
        // An expression that was never compiled leaves the code as it is.
        if (!compiled) return c;
        return zss_expressions()->evaluate(compiled, c);
    default: return c;
    }
}

uint32_t calc_ext_intrinsic(uint32_t c, const ZssAllocation *a) {
    return zss_convert(a->in_kind, a->in_operand, a->in_compiled, c);
}
// Two steps: the conversion gives the intrinsic code, then store moves it into the ZSS range. With
// kind SUB, operand 0x80 and store 0x9B018080, native 0xA1 becomes 0x21 and then 0x9B0180A1.
uint32_t calc_in(uint32_t c, const ZssAllocation *a) { return calc_ext_intrinsic(c, a) + a->store; }
uint32_t calc_zss_intrinsic(uint32_t z, const ZssAllocation *a) { return z - a->store; }
uint32_t calc_zss_from_intrinsic(uint32_t i, const ZssAllocation *a) { return i + a->store; }
// Runs calc_in backwards: store comes off first because the out conversion works on intrinsic
// codes. With kind ADD, operand 0x80 and store 0x9B018080, 0x9B0180A1 becomes 0x21 and then 0xA1.
// The round trip holds only if the out fields of the allocation undo its in fields.
uint32_t calc_out(uint32_t z, const ZssAllocation *a) {
    return zss_convert(a->out_kind, a->out_operand, a->out_compiled, z - a->store);
}

// ------------------------------------------------------------------ searches

static ZssCharacterSet *zss_set_of(int n) {
    // A number outside the table and an empty slot both give null, which the search functions
    // accept as a set without allocations, so callers can pass the result straight on.
    if (!zss || n < 0 || n >= zss->count || n >= ZSS_SET_SLOTS) return nullptr;
    return zss->sets[n];
}

static bool zss_has_allocations(const ZssCharacterSet *set) {
    return set && set->allocations && set->allocation_count > 0;
}

// Binary search over n items whose range of the key is [lo(i), hi(i)].
template <typename Item, typename Lo, typename Hi>
static Item zss_bsearch(Item *items, int n, uint32_t key, Lo lo, Hi hi) {
    // The items must be in ascending order of a key range that does not overlap its neighbours;
    // otherwise a whole half holding the match may be discarded. A miss returns a
    // value-initialised Item, which is null for the pointers used here.
    int low = 0, high = n - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        if (key < lo(items[mid])) high = mid - 1;
        else if (key > hi(items[mid])) low = mid + 1;
        else return items[mid];
    }
    return Item{};
}

// Searches the allocation array itself and has no linear fallback, so even a table built by hand
// must keep its allocations ascending by first. For ranges 0x20..0x7E and 0xA1..0xFE, code 0x90
// moves low to 1, then high to 0, and the gap yields null.
static ZssAllocation *zss_search_native(ZssCharacterSet *set, uint32_t c) {
    if (!zss_has_allocations(set)) return nullptr;
    ZssAllocation *a = set->allocations;
    int n = set->allocation_count;
    int low = 0, high = n - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        if (c < a[mid].first) high = mid - 1;
        else if (c > a[mid].last) low = mid + 1;
        else return &a[mid];
    }
    return nullptr;
}

static ZssAllocation *zss_search_zss(ZssCharacterSet *set, uint32_t z) {
    if (!zss_has_allocations(set)) return nullptr;
    // Without the sorted array the allocations may be in any ZSS order, so each is tested in turn
    // and the first match wins.
    if (!set->by_zss_code) {
        for (int i = 0; i < set->allocation_count; i++) {
            ZssAllocation *a = &set->allocations[i];
            if (z >= a->zss_first && z <= a->zss_last) return a;
        }
        return nullptr;
    }
    return zss_bsearch(set->by_zss_code, set->allocation_count, z,
                       [](const ZssAllocation *a) { return a->zss_first; },
                       [](const ZssAllocation *a) { return a->zss_last; });
}

static ZssAllocation *zss_search_font(ZssCharacterSet *set, uint32_t i, int setno) {
    if (!zss_has_allocations(set)) return nullptr;
    // Narrowed to the width of the setno field, so that both sides of the comparisons below have
    // the same type.
    int16_t want = static_cast<int16_t>(setno);
    if (!set->by_font_code) {
        for (int k = 0; k < set->allocation_count; k++) {
            ZssAllocation *a = &set->allocations[k];
            if (a->setno == want && i >= a->intrinsic_first && i <= a->intrinsic_last) return a;
        }
        return nullptr;
    }
    ZssAllocation **v = set->by_font_code;
    int low = 0, high = set->allocation_count - 1;
    while (low <= high) {
        int mid = low + (high - low) / 2;
        const ZssAllocation *a = v[mid];
        // The key is the pair of setno and intrinsic code, with setno deciding first. The next
        // branch relies on this one having failed: want is then at least a->setno, so testing i
        // against intrinsic_last matters only when the two are equal. Looking for set 2, code 0x20
        // among (1, 0x20..0x7E) and (2, 0x21..0x7E) goes right, then left, and ends with null.
        if (want < a->setno || (want == a->setno && i < a->intrinsic_first)) high = mid - 1;
        else if (want > a->setno || i > a->intrinsic_last) low = mid + 1;
        else return v[mid];
    }
    return nullptr;
}

// ------------------------------------------------------------------ lookups

int zss_find_set(const char *name) {
    if (!zss || !name) return -1;
    // Walks all the slots rather than the first count of them and skips empty ones. The comparison
    // is case-sensitive, and the lowest slot wins if two sets share a name.
    for (int n = 0; n < ZSS_SET_SLOTS; n++) {
        const ZssCharacterSet *set = zss->sets[n];
        if (set && set->name && std::strcmp(set->name, name) == 0) return n;
    }
    return -1;
}

ZssAllocation *zss_find_in_range(uint32_t c) { return zss_search_native(curset, c); }
ZssAllocation *zss_find_in_range_id(int n, uint32_t c) { return zss_search_native(zss_set_of(n), c); }
ZssAllocation *zss_find_out_range(uint32_t z) { return zss_search_zss(curset, z); }
ZssAllocation *zss_find_out_range_id(int n, uint32_t z) { return zss_search_zss(zss_set_of(n), z); }
ZssAllocation *zss_find_i_range(uint32_t i, int setno) { return zss_search_font(curset, i, setno); }

// The cache names a set by number, with the table and record it was taken
// from, so that a table swapped in later never answers from a stale record.
static int zss_cache_number = -1;
static ZssCharacterSet *zss_cache_set = nullptr;
static ZssSetTable *zss_cache_table = nullptr;

// Common exit for every hit of zss_find_zss: it refreshes the cache before storing the results.
// Either output pointer may be null, as ZSSget_charinfo relies on.
static int zss_found(int n, ZssCharacterSet *s, ZssAllocation *a, ZssCharacterSet **set,
                     ZssAllocation **alloc) {
    zss_cache_number = n;
    zss_cache_set = s;
    zss_cache_table = zss;
    if (set) *set = s;
    if (alloc) *alloc = a;
    return n;
}

int zss_find_zss(uint32_t z, ZssCharacterSet **set, ZssAllocation **alloc) {
    // Only pointers are compared, so a record that may be gone is never read. A hit in a current
    // set that its numbered slot does not hold fails this test on the next call, and that set is
    // then searched afresh.
    if (zss_cache_number >= 0 &&
        (zss_cache_table != zss || zss_set_of(zss_cache_number) != zss_cache_set))
        zss_cache_number = -1;
    if (zss_cache_number >= 0) {
        // A miss keeps zss_cache_number as it is, so that the steps below can skip the set just
        // searched.
        if (ZssAllocation *a = zss_search_zss(zss_cache_set, z))
            return zss_found(zss_cache_number, zss_cache_set, a, set, alloc);
    }
    int own = locale.charset_number;
    // The order is cached set, current set, then the others. It matters when ranges of several
    // sets hold the same z, because the first set to match supplies the number, record and
    // allocation returned.
    if (zss_cache_number != own) {
        ZssCharacterSet *s = zss_set_of(own);
        if (s && s == curset) {
            if (ZssAllocation *a = zss_search_zss(s, z)) return zss_found(own, s, a, set, alloc);
        } else if (curset) {
            // A current set outside the table (a hand-made table): search it by itself.
            if (ZssAllocation *a = zss_search_zss(curset, z))
                return zss_found(curset->number, curset, a, set, alloc);
        }
    }
    // The remaining sets are tried in ascending slot order, so the lowest one wins. Empty slots
    // need no test here, since zss_search_zss answers null for a null set.
    int count = zss ? zss->count : 0;
    for (int n = 0; n < count && n < ZSS_SET_SLOTS; n++) {
        if (n == own || n == zss_cache_number) continue;
        ZssCharacterSet *s = zss->sets[n];
        if (ZssAllocation *a = zss_search_zss(s, z)) return zss_found(n, s, a, set, alloc);
    }
    // A complete miss empties the cache, so the next call starts with the current set.
    zss_cache_number = -1;
    zss_cache_set = nullptr;
    if (set) *set = nullptr;
    if (alloc) *alloc = nullptr;
    return -1;
}

// -------------------------------------------------------------- set queries

int ZSSget_nsets(void) { return zss ? zss->count : 0; }

ZssCharacterSet *ZSSget_setinfo(int n) { return zss_set_of(n); }

// Returns the number of the set holding z, or -1, and moves the cache of zss_find_zss as a side
// effect.
int ZSSget_charinfo(ZssWideChar z) { return zss_find_zss(z, nullptr, nullptr); }

// Ranges are passed in the order of the allocation array. The ZSS ends are computed from the
// native ends with calc_in, not read from zss_first and zss_last.
static void zss_enum(const ZssCharacterSet *set, ZssEnumFunction fn) {
    if (!fn || !zss_has_allocations(set)) return;
    for (int i = 0; i < set->allocation_count; i++) {
        const ZssAllocation *a = &set->allocations[i];
        if (fn(a->first, a->last, calc_in(a->first, a), calc_in(a->last, a)) == 0) return;
    }
}

void ZSSenum_charset(ZssEnumFunction fn) { zss_enum(curset, fn); }
void ZSSenum_charset_n(int n, ZssEnumFunction fn) { zss_enum(zss_set_of(n), fn); }

// ---------------------------------------------------- character information

static void zss_info_set(ZssCharInfo *info, int setno, uint32_t intrinsic, uint32_t native) {
    info->setno = static_cast<int16_t>(setno);
    info->intrinsic_bytes = intrinsic < 256 ? 1 : 2;
    info->intrinsic = intrinsic;
    info->native = native;
}

int ZSSzsswc_charinfo(ZssCharInfo *info, ZssWideChar z) {
    // Codes up to and including ZSS_LEAD bypass the table, so they are described as set 1 with
    // equal intrinsic and native codes in every locale.
    if (z <= ZSS_LEAD) {
        zss_info_set(info, 1, z, z);
        return 0;
    }
    if (ZssAllocation *a = zss_find_out_range(z)) {
        zss_info_set(info, a->setno, calc_zss_intrinsic(z, a), calc_out(z, a));
        return 0;
    }
    // Tested after the table, so an allocation that covers the placeholder takes precedence;
    // otherwise it is described as a space.
    if (ZSSis_placeholder(z)) {
        zss_info_set(info, 1, 0x20, 0x20);
        return 0;
    }
    // On this path info is left as the caller passed it, unlike in the two functions for native
    // text, which fill in a space.
    zss_error("ZSSzsswc_charinfo", ZSS_WARNING, 30, z);
    return -1;
}

int ZSSzssmb_charinfo(ZssCharInfo *info, const char *p) {
    if (!p) return -1;
    const unsigned char *u = reinterpret_cast<const unsigned char *>(p);
    ZssWideChar z = u[0];
    // The tests below stop at the first zero byte, so nothing past a terminator is read.
    if (z == ZSS_LEAD) {
        // A four-byte character cut short has no value to describe.
        if (!u[1] || !u[2] || !u[3]) {
            zss_error("ZSSzssmb_charinfo", ZSS_WARNING, 30, z);
            return -1;
        }
        z = ZSSmbs2wc(p);
    }
    return ZSSzsswc_charinfo(info, z);
}

int ZSSextwc_charinfo(ZssCharInfo *info, uint32_t c) {
    if (is_iso88591) {
        zss_info_set(info, 1, c, c);
        return 0;
    }
    if (ZssAllocation *a = zss_find_in_range(c)) {
        zss_info_set(info, a->setno, calc_ext_intrinsic(c, a), c);
        return 0;
    }
    zss_error("ZSSextwc_charinfo", ZSS_WARNING, 30, c);
    // The call fails, yet info is usable: the character is described as a space of set 1 that
    // keeps its own native code.
    zss_info_set(info, 1, 0x20, c);
    return -1;
}

int ZSSextmb_charinfo(ZssCharInfo *info, const char *p) {
    if (!p) return -1;
    if (is_iso88591) {
        uint32_t c = static_cast<unsigned char>(*p);
        zss_info_set(info, 1, c, c);
        return 0;
    }
    uint32_t w[2] = {0, 0};
    int got = ZSSextmbs2extwcs_n(w, p, 1);
    // A failed conversion, an empty result and a character without an allocation all fall through
    // to the same report, which names the first byte of p and describes a space.
    if (got > 0) {
        if (ZssAllocation *a = zss_find_in_range(w[0])) {
            zss_info_set(info, a->setno, calc_ext_intrinsic(w[0], a), w[0]);
            return 0;
        }
    }
    uint32_t c = static_cast<unsigned char>(*p);
    zss_error("ZSSextmb_charinfo", ZSS_WARNING, 30, c);
    zss_info_set(info, 1, 0x20, 0x20);
    return -1;
}

// ------------------------------------------------- intrinsic codes to ZSS

ZssWideChar ZSSchval2zsswc(uint32_t i, int setno) {
    // Line-drawing and format codes are the same in every set, so they pass through whatever setno
    // says. Under ISO-8859-1 setno is also ignored below 256, while larger codes still need an
    // allocation.
    if ((is_iso88591 && i < 256) || (i >= ZSS_LINE_FIRST && i <= ZSS_FORMAT_LAST)) return i;
    if (ZssAllocation *a = zss_find_i_range(i, setno)) return calc_zss_from_intrinsic(i, a);
    zss_error("ZSSchval2zsswc", ZSS_WARNING, 31, i, setno);
    return static_cast<ZssWideChar>(-1);
}

int ZSSchval2zssmb(uint32_t i, int setno, char *out) {
    ZssWideChar z;
    if ((is_iso88591 && i < 256) || (i >= ZSS_LINE_FIRST && i <= ZSS_FORMAT_LAST)) {
        z = i;
    } else if (ZssAllocation *a = zss_find_i_range(i, setno)) {
        z = calc_zss_from_intrinsic(i, a);
    } else {
        zss_error("ZSSchval2zssmb", ZSS_WARNING, 31, i, setno);
        return -1;
    }
    // Codes below 256 take one byte; others are stored high byte first, so 0x9B0180A1 becomes 9B
    // 01 80 A1. The buffer needs room for four bytes, gets no terminator, and is untouched on
    // failure.
    if (z < 256) {
        out[0] = static_cast<char>(z);
        return 1;
    }
    out[0] = static_cast<char>(z >> 24);
    out[1] = static_cast<char>(z >> 16);
    out[2] = static_cast<char>(z >> 8);
    out[3] = static_cast<char>(z);
    return 4;
}
