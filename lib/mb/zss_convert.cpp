// Conversions between native text and ZSS.
//
// Owns the native-character recogniser and a small per-set index that makes
// long conversions cost one table step per character instead of a binary
// search. The index is a cache only: it is rebuilt whenever the set's
// allocations differ from the ones it was built from (a fingerprint of their
// ranges is compared once per long conversion), so a replaced or changed
// table can never be answered from stale data. Short strings never touch it.
//
// Invariants: no operation writes past its room or field; every failure is
// reported through zss_error before the negative result is returned.
#include "lib/mb/zss_convert.h"

#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <vector>

#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_locale.h"

static const char *const kFamilyToZss = "ZSSextmbs_n2zssmbs_n";
static const char *const kFamilyToNative = "ZSSzssmbs_n2extmbs_n";

// ------------------------------------------------------------- set helpers

static ZssCharacterSet *zss_conv_set(int n) {
    if (!zss || n < 0 || n >= zss->count || n >= ZSS_SET_SLOTS) return nullptr;
    return zss->sets[n];
}

// Longest native character the recogniser tries: the current locale's set
// decides, also for the conversions through another set.
static int zss_conv_max_bytes(void) {
    uint32_t m = curset ? curset->max_bytes : 0;
    return (m == 0 || m > 4) ? 4 : int(m);
}

static int zss_zss_bytes(ZssWideChar z) { return z < 256 ? 1 : 4; }

static void zss_put_zss(unsigned char *out, ZssWideChar z) {
    if (z < 256) {
        out[0] = (unsigned char)z;
        return;
    }
    out[0] = (unsigned char)(z >> 24);
    out[1] = (unsigned char)(z >> 16);
    out[2] = (unsigned char)(z >> 8);
    out[3] = (unsigned char)z;
}

// Writes `code` in `bytes` bytes, most significant first.
static void zss_put_native(unsigned char *out, uint32_t code, int bytes) {
    for (int k = bytes - 1; k >= 0; k--) {
        out[k] = (unsigned char)code;
        code >>= 8;
    }
}

// Length of the run of bytes at p, at most max, that `stop` passes over.
// Every stop test includes the zero byte. Where the caller knows that max
// bytes are there (`known`), they are tested in blocks of 64 (the loop
// vectorises), so long plain runs cost about as much as reading them.
// Terminated input (the count is only a ceiling, LONG_MAX or INT_MAX) may
// end at the last byte of a mapping, so no byte past the terminator may be
// read: the run is then measured in cache-sized pieces with strnlen first
// and only the bytes found there are tested.
// With `out`, the run is copied there as it is tested (out must have room
// for max bytes).
template <class Stop>
static long zss_plain_block(const unsigned char *p, long n, long end, Stop stop, unsigned char *out) {
    while (end - n >= 64) {
        unsigned hit = 0;
        for (int k = 0; k < 64; k++) hit |= unsigned(stop(p[n + k]));
        if (hit) break;
        if (out) std::memcpy(out + n, p + n, 64);
        n += 64;
    }
    while (n < end && !stop(p[n])) {
        if (out) out[n] = p[n];
        n++;
    }
    return n;
}

template <class Stop>
static long zss_plain_run(const unsigned char *p, long max, bool known, Stop stop,
                          unsigned char *out = nullptr) {
    if (known) return zss_plain_block(p, 0, max, stop, out);
    constexpr long kPiece = 16384;
    long n = 0;
    while (n < max) {
        long want = max - n < kPiece ? max - n : kPiece;
        long have = long(strnlen(reinterpret_cast<const char *>(p + n), size_t(want)));
        long end = n + have;
        n = zss_plain_block(p, n, end, stop, out);
        // A stop byte inside the piece, or the terminator right after it.
        if (n < end || have < want) return n;
    }
    return n;
}

static const unsigned char *zss_u(const char *s) { return reinterpret_cast<const unsigned char *>(s); }
static unsigned char *zss_u(char *s) { return reinterpret_cast<unsigned char *>(s); }

// ---------------------------------------------------------- the set index

namespace {

// Direct tables for native codes below 65536 and for ZSS codes: one-byte
// codes by value, four-byte codes by their two middle bytes (the block of
// 256 codes), which names the first allocation in ZSS order that reaches
// into the block. Entries are positions + 1, 0 for none.
struct SetIndex {
    const ZssCharacterSet *set = nullptr;
    uint64_t print = 0;
    std::vector<uint16_t> native;   // 65536
    std::vector<uint16_t> zss4;     // 65536
    std::array<uint16_t, 256> zss1{};
    // Per allocation: the conversions that are a constant offset (kinds 0
    // to 2), as that offset, so a long text needs no call per character.
    std::vector<uint8_t> linear_in, linear_out;
    std::vector<uint32_t> in_delta, out_delta;
    // Native codes below 65536 of constant-offset allocations: their ZSS
    // code; 0 where the allocation index must answer.
    std::vector<uint32_t> zss_of;
};

constexpr int kIndexSlots = 4;
constexpr int kIndexAfter = 64;   // characters a conversion takes before it uses the index
std::array<std::unique_ptr<SetIndex>, kIndexSlots> sIndexes;
int sIndexNext = 0;

uint64_t zss_fingerprint(const ZssCharacterSet *set) {
    uint64_t h = 1469598103934665603ull;
    auto mix = [&h](uint64_t v) {
        h ^= v;
        h *= 1099511628211ull;
    };
    mix(uint64_t(set->allocation_count));
    for (int i = 0; i < set->allocation_count; i++) {
        const ZssAllocation &a = set->allocations[i];
        mix(a.first);
        mix(a.last);
        mix(a.zss_first);
        mix(a.zss_last);
        mix(uint64_t(set->by_zss_code[i] - set->allocations));
    }
    return h;
}

void zss_build_index(SetIndex &x, const ZssCharacterSet *set) {
    x.set = set;
    x.print = zss_fingerprint(set);
    x.native.assign(65536, 0);
    x.zss4.assign(65536, 0);
    x.zss1.fill(0);
    const size_t count = size_t(set->allocation_count);
    x.linear_in.assign(count, 0);
    x.linear_out.assign(count, 0);
    x.in_delta.assign(count, 0);
    x.out_delta.assign(count, 0);
    auto offset = [](uint8_t kind, uint32_t operand, uint32_t *delta) {
        switch (kind) {
        case ZSS_CONV_NONE: *delta = 0; return true;
        case ZSS_CONV_SUB: *delta = 0u - operand; return true;
        case ZSS_CONV_ADD: *delta = operand; return true;
        default: return false;
        }
    };
    for (size_t i = 0; i < count; i++) {
        const ZssAllocation &a = set->allocations[i];
        uint32_t d;
        if (offset(a.in_kind, a.in_operand, &d)) {
            x.linear_in[i] = 1;
            x.in_delta[i] = d + a.store;
        }
        if (offset(a.out_kind, a.out_operand, &d)) {
            x.linear_out[i] = 1;
            x.out_delta[i] = d - a.store;
        }
    }
    x.zss_of.assign(65536, 0);
    for (int i = 0; i < set->allocation_count; i++) {
        const ZssAllocation &a = set->allocations[i];
        if (a.first > a.last || a.first > 0xFFFF) continue;
        if (x.linear_in[size_t(i)]) {
            uint32_t hi = a.last > 0xFFFF ? 0xFFFF : a.last;
            for (uint32_t c = a.first; c <= hi; c++)
                if (!x.native[c]) x.zss_of[c] = c + x.in_delta[size_t(i)];
        }
        uint32_t hi = a.last > 0xFFFF ? 0xFFFF : a.last;
        for (uint32_t c = a.first; c <= hi; c++)
            if (!x.native[c]) x.native[c] = uint16_t(i + 1);
    }
    for (int pos = 0; pos < set->allocation_count; pos++) {
        const ZssAllocation &a = *set->by_zss_code[pos];
        if (a.zss_first > a.zss_last) continue;
        for (uint32_t z = a.zss_first; z <= a.zss_last && z < 256; z++)
            if (!x.zss1[z]) x.zss1[z] = uint16_t(pos + 1);
        uint32_t lo = a.zss_first < 0x9B000000u ? 0x9B000000u : a.zss_first;
        uint32_t hi = a.zss_last > 0x9BFFFFFFu ? 0x9BFFFFFFu : a.zss_last;
        if (lo > hi) continue;
        for (uint32_t b = (lo >> 8) & 0xFFFF; b <= ((hi >> 8) & 0xFFFF); b++)
            if (!x.zss4[b]) x.zss4[b] = uint16_t(pos + 1);
    }
}

// The index of a set, built or rebuilt as needed; null for sets it cannot
// describe (no sorted array, or more allocations than its entries name).
const SetIndex *zss_index_for(const ZssCharacterSet *set) {
    if (!set || !set->allocations || !set->by_zss_code || set->allocation_count <= 0 ||
        set->allocation_count >= 65535)
        return nullptr;
    uint64_t print = zss_fingerprint(set);
    for (auto &slot : sIndexes)
        if (slot && slot->set == set && slot->print == print) return slot.get();
    auto &slot = sIndexes[sIndexNext];
    sIndexNext = (sIndexNext + 1) % kIndexSlots;
    if (!slot) slot = std::make_unique<SetIndex>();
    zss_build_index(*slot, set);
    return slot.get();
}

// Results of the conversions that are no constant offset (expressions),
// kept for a long conversion in many pieces: a direct-mapped cache by code.
struct CalcMemo {
    static constexpr size_t kSlots = 1u << 14;
    struct Slot {
        uint32_t key;
        uint32_t value;
        const ZssAllocation *alloc;   // null: empty
    };
    std::vector<Slot> in = std::vector<Slot>(kSlots), out = std::vector<Slot>(kSlots);
    static size_t slot(uint32_t key) { return (key ^ (key >> 14) ^ (key >> 24)) & (kSlots - 1); }
    // What the recogniser finds for each native code below 65536, filled as
    // the codes come: the ZSS code, kNone when no allocation holds it.
    static constexpr uint32_t kUnknown = 0xFFFFFFFFu, kNone = 0xFFFFFFFEu;
    std::vector<uint32_t> steps = std::vector<uint32_t>(65536, kUnknown);
};

// Lookups of one conversion through one set: binary searches first, the
// index once the text proves long.
class SetLookup {
public:
    explicit SetLookup(int n) : n_(n), set_(zss_conv_set(n)) {}
    // For a conversion known to be long: the index from the first character
    // and the expression results kept.
    SetLookup(int n, CalcMemo *memo) : n_(n), set_(zss_conv_set(n)), memo_(memo) {
        idx_ = zss_index_for(set_);
        if (!idx_) memo_ = nullptr;
    }

    // The index's ZSS codes by native code below 65536 (0: ask the
    // allocation), null without the index.
    const uint32_t *direct_codes() const { return idx_ ? idx_->zss_of.data() : nullptr; }

    // For a native code below 65536 of a long conversion, what the
    // recogniser finds for it, kept: 1 and its ZSS code in *z when an
    // allocation holds it, 2 when none does; 0 when nothing is kept.
    [[gnu::always_inline]] int step(uint32_t c, ZssWideChar *z) {
        if (!memo_ || c > 0xFFFF) return 0;
        uint32_t v = memo_->steps[c];
        if (v == CalcMemo::kUnknown) {
            bool found = true;
            if (!direct(c, &v)) {
                if (const ZssAllocation *a = native(c)) v = to_zss(c, a);
                else found = false;
            }
            if (!found) {
                memo_->steps[c] = CalcMemo::kNone;
                return 2;
            }
            if (v < CalcMemo::kNone) memo_->steps[c] = v;
            *z = v;
            return 1;
        }
        if (v == CalcMemo::kNone) return 2;
        *z = v;
        return 1;
    }
    bool has_steps() const { return memo_ != nullptr; }
    // The kept findings by native code (CalcMemo::kUnknown where none yet).
    const uint32_t *steps() const { return memo_->steps.data(); }

    // The ZSS code of native c straight from the index, when it has one.
    [[gnu::always_inline]] bool direct(uint32_t c, ZssWideChar *z) const {
        if (!idx_ || c > 0xFFFF) return false;
        *z = idx_->zss_of[c];
        return *z != 0;
    }

    [[gnu::always_inline]] const ZssAllocation *native(uint32_t c) {
        if (idx_ && c <= 0xFFFF) {
            uint16_t k = idx_->native[c];
            return k ? &set_->allocations[k - 1] : nullptr;
        }
        count();
        return zss_find_in_range_id(n_, c);
    }

    const ZssAllocation *zss(ZssWideChar z) {
        if (idx_) {
            uint16_t k;
            if (z < 256) {
                k = idx_->zss1[z];
            } else if ((z >> 24) == 0x9B) {
                k = idx_->zss4[(z >> 8) & 0xFFFF];
            } else {
                return zss_find_out_range_id(n_, z);
            }
            for (int pos = k - 1; k && pos < set_->allocation_count; pos++) {
                const ZssAllocation *a = set_->by_zss_code[pos];
                if (a->zss_first > z) break;
                if (z <= a->zss_last) return a;
            }
            return nullptr;
        }
        count();
        return zss_find_out_range_id(n_, z);
    }

    // calc_in and calc_out, by offset where the index knows one.
    [[gnu::always_inline]] ZssWideChar to_zss(uint32_t c, const ZssAllocation *a) const {
        if (idx_) {
            size_t k = size_t(a - set_->allocations);
            if (idx_->linear_in[k]) return c + idx_->in_delta[k];
        }
        if (memo_) {
            CalcMemo::Slot &m = memo_->in[CalcMemo::slot(c)];
            if (m.alloc != a || m.key != c) m = {c, calc_in(c, a), a};
            return m.value;
        }
        return calc_in(c, a);
    }
    uint32_t to_native(ZssWideChar z, const ZssAllocation *a) const {
        if (idx_) {
            size_t k = size_t(a - set_->allocations);
            if (idx_->linear_out[k]) return z + idx_->out_delta[k];
        }
        if (memo_) {
            CalcMemo::Slot &m = memo_->out[CalcMemo::slot(z)];
            if (m.alloc != a || m.key != z) m = {z, calc_out(z, a), a};
            return m.value;
        }
        return calc_out(z, a);
    }

private:
    void count() {
        if (++seen_ == kIndexAfter) idx_ = zss_index_for(set_);
    }
    int n_;
    const ZssCharacterSet *set_;
    const SetIndex *idx_ = nullptr;
    int seen_ = 0;
    CalcMemo *memo_ = nullptr;
};

// One native character taken by the recogniser.
struct NativeChar {
    uint32_t code;               // the code of every byte tried
    int bytes;                   // bytes taken (tried)
    const ZssAllocation *alloc;  // its allocation, unless `direct`
    bool found;                  // false: not convertible
    bool direct;                 // `z` is its ZSS code already
    ZssWideChar z;
};

// Takes one native character from s (avail > 0 bytes may be read, s[0] is
// not zero): the shortest code an allocation holds, extending by the next
// byte while none does, the next byte is not zero, fewer than `max_bytes`
// were tried and the count allows.
[[gnu::always_inline]] inline NativeChar zss_take_native(SetLookup &look, const unsigned char *s, long avail, int max_bytes) {
    uint32_t code = s[0];
    int tried = 1;
    for (;;) {
        ZssWideChar z;
        int kept = look.step(code, &z);
        if (kept == 1) return {code, tried, nullptr, true, true, z};
        if (kept == 0) {
            if (look.direct(code, &z)) return {code, tried, nullptr, true, true, z};
            if (const ZssAllocation *a = look.native(code)) return {code, tried, a, true, false, 0};
        }
        if (tried >= max_bytes || tried >= avail || s[tried] == 0)
            return {code, tried, nullptr, false, false, 0};
        code = code * 256 + s[tried];
        tried++;
    }
}

}  // namespace

// The ZSS code of a native character taken by the recogniser; false when it
// has none. A code that would be the lone lead byte 0x9B is refused: written
// into a ZSS string it would swallow the next three bytes of the text.
[[gnu::always_inline]] static inline bool zss_code_of(const SetLookup &look, const NativeChar &ch, ZssWideChar *z) {
    if (!ch.found) return false;
    *z = ch.direct ? ch.z : look.to_zss(ch.code, ch.alloc);
    return *z != ZSS_LEAD;
}

// ------------------------------------------------------- single characters

ZssWideChar ZSSextwc2zsswc_id(uint32_t c, int n) {
    const ZssAllocation *a = zss_find_in_range_id(n, c);
    ZssWideChar z = a ? calc_in(c, a) : 0;
    if (!a || z == ZSS_LEAD) {
        zss_error("ZSSextwc2zsswc", ZSS_WARNING, 30, c);
        return 0;
    }
    return z;
}

ZssWideChar ZSSextwc2zsswc(uint32_t c) {
    if (is_iso88591) {
        if (c != ZSS_LEAD) return c;
        zss_error("ZSSextwc2zsswc", ZSS_WARNING, 30, c);
        return 0;
    }
    return ZSSextwc2zsswc_id(c, locale.charset_number);
}

uint32_t ZSSzsswc2extwc(ZssWideChar z) {
    if (is_iso88591) return ZSSis_placeholder(z) ? 0x20 : z;
    if (z >= ZSS_LINE_FIRST && z <= ZSS_FORMAT_LAST) return z;
    if (const ZssAllocation *a = zss_find_out_range(z)) return calc_out(z, a);
    if (ZSSis_placeholder(z)) return 0x20;
    zss_error("ZSSzsswc2extwc", ZSS_WARNING, 30, z);
    return 0;
}

// The native bytes of z through an allocation found by the caller.
static int zss_native_of(char *buf, ZssWideChar z, const ZssAllocation *a,
                         const SetLookup *look = nullptr) {
    if (z >= ZSS_LINE_FIRST && z <= ZSS_FORMAT_LAST) {
        buf[0] = char(z);
        return 1;
    }
    if (!a) {
        if (ZSSis_placeholder(z)) {
            buf[0] = ' ';
            return 1;
        }
        zss_error("ZSSzsswcs2extmbs", ZSS_WARNING, 30, z);
        return -1;
    }
    if (a->bytes < 1 || a->bytes > 4) {
        zss_error("ZSSzsswc2extmbs", ZSS_WARNING, 38, int(a->bytes));
        return 0;
    }
    zss_put_native(zss_u(buf), look ? look->to_native(z, a) : calc_out(z, a), a->bytes);
    return a->bytes;
}

int ZSSzsswc2extmbs_id(char *buf, ZssWideChar z, int n) {
    const ZssAllocation *a =
        (z >= ZSS_LINE_FIRST && z <= ZSS_FORMAT_LAST) ? nullptr : zss_find_out_range_id(n, z);
    return zss_native_of(buf, z, a);
}

int ZSSzsswc2extmbs(char *buf, ZssWideChar z) {
    if (is_iso88591) {
        buf[0] = ZSSis_placeholder(z) ? ' ' : char(z & 0xFF);
        buf[1] = '\0';
        return 1;
    }
    return ZSSzsswc2extmbs_id(buf, z, locale.charset_number);
}

int ZSSextwc2extmbs(char *buf, uint32_t c) {
    if (is_iso88591) {
        buf[0] = char(c & 0xFF);
        buf[1] = '\0';
        return 1;
    }
    const ZssAllocation *a = zss_find_in_range(c);
    if (!a) {
        zss_error("ZSSextwcs2extmbs_n", ZSS_WARNING, 29, c);
        return -1;
    }
    if (a->bytes < 1 || a->bytes > 4) {
        zss_error("ZSSextwc2extmbs", ZSS_WARNING, 38, int(a->bytes));
        return 0;
    }
    zss_put_native(zss_u(buf), c, a->bytes);
    return a->bytes;
}

int ZSSis_extmbs_leadbyte(int b) {
    b &= 0xFF;
    return !is_iso88591 && b >= 0x80 && !zss_find_in_range(uint32_t(b));
}

// ------------------------------------------------------ native to ZSS strings

// The walk shared by the terminated native-to-ZSS forms: up to len bytes of
// src (stopping at a zero byte) through set n into at most room-1 bytes and
// a terminator. `cont` drops what cannot be converted; `max_size` keeps only
// characters of at most that many ZSS bytes (writing stops at the first
// other); `chars` bounds the source characters taken.
struct ToZss {
    const char *name;   // reports of errors 29 and 41
    int cont;
    int max_size = 4;
    long chars = LONG_MAX;
};

static int zss_to_zss(char *dst, const char *src, long len, int room, SetLookup &look, const ToZss &how) {
    if (room <= 0) {
        zss_error(how.name, ZSS_WARNING, 41, room - 1, int(len > INT_MAX ? INT_MAX : len));
        return ZSS_ERR_ROOM;
    }
    unsigned char *out = zss_u(dst);
    const unsigned char *s = zss_u(src ? src : "");
    const long limit = room - 1;
    long used = 0, i = 0, taken = 0;
    const int max_bytes = zss_conv_max_bytes();
    while (i < len && s[i] && taken < how.chars) {
        if (look.has_steps() && how.max_size >= 1) {
            // With the recogniser's findings kept, one- and two-byte
            // characters are taken straight from them: a first byte no
            // allocation holds, with a second that is not zero, makes the
            // two-byte code. Anything else is left to the walk below.
            const uint32_t *steps = look.steps();
            const bool two = max_bytes >= 2;
            while (i < len && taken < how.chars && s[i]) {
                const unsigned char b = s[i];
                uint32_t v = steps[b];
                int took = 1;
                if (v == CalcMemo::kUnknown) {
                    ZssWideChar z;
                    look.step(b, &z);
                    v = steps[b];
                    if (v == CalcMemo::kUnknown) break;   // a code that is not kept
                }
                if (v == CalcMemo::kNone) {
                    if (!two || len - i < 2 || !s[i + 1]) break;
                    const uint32_t c2 = uint32_t(b) << 8 | s[i + 1];
                    v = steps[c2];
                    if (v == CalcMemo::kUnknown) {
                        ZssWideChar z;
                        look.step(c2, &z);
                        v = steps[c2];
                    }
                    if (v >= CalcMemo::kNone) break;
                    took = 2;
                }
                if (v == ZSS_LEAD) break;
                int nb = zss_zss_bytes(v);
                if (nb > how.max_size || used + nb > limit) break;
                if (nb == 4) {
                    zss_put_zss(out + used, v);
                    used += 4;
                    i += took;
                    taken++;
                    continue;
                }
                out[used++] = (unsigned char)v;
                i++;
                taken++;
                // A run of one-byte characters behind it, in a tight copy as
                // far as the count, the text and the room allow.
                long stop = len;
                if (how.chars - taken < stop - i) stop = i + (how.chars - taken);
                if (limit - used < stop - i) stop = i + (limit - used);
                const long from = i;
                while (i < stop) {
                    const uint32_t w = steps[s[i]];
                    if ((s[i] == 0) | (w >= 256) | (w == ZSS_LEAD)) break;
                    out[used + (i - from)] = (unsigned char)w;
                    i++;
                }
                used += i - from;
                taken += i - from;
            }
            if (!(i < len && s[i] && taken < how.chars)) break;
        } else if (const uint32_t *codes = look.direct_codes(); codes && how.max_size >= 1) {
            // A run of one-byte characters whose one-byte ZSS codes the index
            // holds goes over without the recogniser; the first other byte (or
            // a full output) is left to the walk below.
            while (i < len && taken < how.chars && used < limit) {
                uint32_t z = codes[s[i]];
                if (s[i] == 0 || z == 0 || z >= 256 || z == ZSS_LEAD) break;
                out[used++] = (unsigned char)z;
                i++;
                taken++;
            }
            if (!(i < len && s[i] && taken < how.chars)) break;
        }
        NativeChar ch = zss_take_native(look, s + i, len - i, max_bytes);
        taken++;
        ZssWideChar z;
        if (!zss_code_of(look, ch, &z)) {
            zss_error(how.name, ZSS_WARNING, 29, ch.code);
            if (!how.cont) {
                out[used] = 0;
                return ZSS_ERR_NO_COUNTERPART;
            }
            i += ch.bytes;
            continue;
        }
        int nb = zss_zss_bytes(z);
        if (nb > how.max_size) break;
        if (used + nb > limit) {
            out[used] = 0;
            zss_error(how.name, ZSS_WARNING, 41, room - 1, int(len > INT_MAX ? INT_MAX : len));
            return ZSS_ERR_ROOM;
        }
        zss_put_zss(out + used, z);
        used += nb;
        i += ch.bytes;
    }
    out[used] = 0;
    return int(used);
}

static int zss_to_zss(char *dst, const char *src, long len, int room, int n, const ToZss &how) {
    SetLookup look(n);
    return zss_to_zss(dst, src, len, room, look, how);
}

// The one-byte copy of the ISO-8859-1 locale: up to len bytes (stopping at
// a zero byte) into at most room-1 bytes and a terminator. The byte 0x9B
// has no one-byte ZSS form: -3, or dropped with `cont`.
static int zss_copy_terminated(char *dst, const char *src, long len, int room, int cont,
                               const char *name) {
    if (room <= 0) {
        zss_error(name, ZSS_WARNING, 41, room - 1, int(len > INT_MAX ? INT_MAX : len));
        return ZSS_ERR_ROOM;
    }
    const char *s = src ? src : "";
    long used = 0, i = 0;
    const long limit = room - 1;
    for (;;) {
        // The run up to the next zero byte, 0x9B or the end of the count.
        const char *run = s + i;
        // Copied as far as the room allows; a longer run is measured on.
        long room_left = limit - used;
        long fit = zss_plain_run(reinterpret_cast<const unsigned char *>(run),
                                 len - i < room_left ? len - i : room_left, len < INT_MAX,
                                 [](unsigned char b) { return b == 0 || b == ZSS_LEAD; },
                                 reinterpret_cast<unsigned char *>(dst + used));
        long want = fit;
        if (fit == room_left && i + fit < len && run[fit] && (unsigned char)run[fit] != ZSS_LEAD) want = fit + 1;
        used += fit;
        i += fit;
        if (fit < want) {
            dst[used] = '\0';
            zss_error(name, ZSS_WARNING, 41, room - 1, int(len > INT_MAX ? INT_MAX : len));
            return ZSS_ERR_ROOM;
        }
        if (i >= len || !s[i]) break;
        zss_error(name, ZSS_WARNING, 29, uint32_t(ZSS_LEAD));
        if (!cont) {
            dst[used] = '\0';
            return ZSS_ERR_NO_COUNTERPART;
        }
        i++;
    }
    dst[used] = '\0';
    return int(used);
}

int ZSSextmbs_n2zssmbs_n_id(char *dst, const char *src, int len, int room, int cont, int n) {
    return zss_to_zss(dst, src, len, room, n, ToZss{.name = kFamilyToZss, .cont = cont});
}

int ZSSextmbs_n2zssmbs_n(char *dst, const char *src, int len, int room, int cont) {
    if (is_iso88591) return zss_copy_terminated(dst, src, len, room, cont, kFamilyToZss);
    return ZSSextmbs_n2zssmbs_n_id(dst, src, len, room, cont, locale.charset_number);
}

int ZSSextmbs_n2zssmbs(char *dst, const char *src, int len) {
    return ZSSextmbs_n2zssmbs_n(dst, src, len, ZSS_CONVERT_ROOM, 0);
}

int ZSSextmbs_n2zssmbs_n_nonull(char *dst, const char *src, int len, int width, int cont) {
    static const char *const name = "ZSSextmbs_n2zssmbs_n_nonull";
    unsigned char *out = zss_u(dst);
    const unsigned char *s = zss_u(src ? src : "");
    if (width < 0) width = 0;
    if (is_iso88591) {
        // The byte 0x9B has no one-byte ZSS form: it ends the copy with -3,
        // or is dropped with `cont`.
        int k = len < width ? len : width, used = 0;
        for (int i = 0; i < k; i++) {
            if (s[i] == ZSS_LEAD) {
                zss_error(name, ZSS_WARNING, 29, uint32_t(ZSS_LEAD));
                if (!cont) return ZSS_ERR_NO_COUNTERPART;
                continue;
            }
            out[used] = s[i];
            if (!s[i]) return used;
            used++;
        }
        return used;
    }
    int result = width, used = 0;
    const int max_bytes = zss_conv_max_bytes();
    SetLookup look(locale.charset_number);
    long i = 0;
    while (i < len) {
        if (!s[i]) {
            zss_error(name, ZSS_WARNING, 47);
            if (cont) {
                i++;
                continue;
            }
            result = ZSS_ERR_NO_COUNTERPART;
            break;
        }
        NativeChar ch = zss_take_native(look, s + i, len - i, max_bytes);
        ZssWideChar z;
        if (!zss_code_of(look, ch, &z)) {
            zss_error(name, ZSS_WARNING, 29, ch.code);
            if (cont) {
                i += ch.bytes;
                continue;
            }
            result = ZSS_ERR_NO_COUNTERPART;
            break;
        }
        int nb = zss_zss_bytes(z);
        if (used + nb > width) {
            // A field may cut trailing blanks.
            bool blanks = z == ' ';
            for (long j = i + ch.bytes; blanks && j < len && s[j]; j++) blanks = s[j] == ' ';
            if (blanks) return width;
            zss_error(kFamilyToZss, ZSS_WARNING, 41, width, len);
            return ZSS_ERR_ROOM;
        }
        zss_put_zss(out + used, z);
        used += nb;
        i += ch.bytes;
    }
    if (used < width) std::memset(out + used, ' ', size_t(width - used));
    return result;
}

int ZSSextmbs2zsswcs_n(ZssWideChar *w, const char *src, int n) {
    const unsigned char *s = zss_u(src ? src : "");
    int k = 0;
    if (is_iso88591) {
        for (int i = 0; i < n && s[i]; i++) {
            if (s[i] == ZSS_LEAD) {
                zss_error("ZSSextmbs2zsswcs_n", ZSS_WARNING, 29, uint32_t(ZSS_LEAD));
                continue;
            }
            w[k++] = s[i];
        }
        w[k] = 0;
        return k;
    }
    const int max_bytes = zss_conv_max_bytes();
    SetLookup look(locale.charset_number);
    long i = 0;
    for (int taken = 0; taken < n && s[i]; taken++) {
        NativeChar ch = zss_take_native(look, s + i, LONG_MAX - i, max_bytes);
        i += ch.bytes;
        ZssWideChar z;
        if (!zss_code_of(look, ch, &z)) {
            zss_error("ZSSextmbs2zsswcs_n", ZSS_WARNING, 29, ch.code);
            continue;
        }
        w[k++] = z;
    }
    w[k] = 0;
    return k;
}

int ZSSextmbs2zsswcs(ZssWideChar *w, const char *src) {
    return ZSSextmbs2zsswcs_n(w, src, ZSS_CONVERT_ROOM - 1);
}

int ZSSextmbs2zssmbs(char *dst, const char *src) {
    static const char *const name = "ZSSextmbs2zssmbs";
    if (is_iso88591) return zss_copy_terminated(dst, src, LONG_MAX, ZSS_CONVERT_ROOM, 1, name);
    return zss_to_zss(dst, src, LONG_MAX, ZSS_CONVERT_ROOM, locale.charset_number,
                      ToZss{.name = name, .cont = 1});
}

int ZSSextmbs2zssmbs_n(char *dst, const char *src, int kind, int n) {
    static const char *const name = "ZSSextmbs2zssmbs_n";
    int max_size = kind >= 4 ? 4 : (kind >= 1 ? 1 : 0);
    if (max_size == 0) return 0;   // nothing is allowed, and nothing is terminated
    if (is_iso88591) {
        const unsigned char *s = zss_u(src ? src : "");
        int k = 0, i = 0;
        for (; i < n && s[i] && k < ZSS_CONVERT_ROOM - 1; i++) {
            if (s[i] == ZSS_LEAD) {
                zss_error(name, ZSS_WARNING, 29, uint32_t(ZSS_LEAD));
                continue;
            }
            dst[k++] = char(s[i]);
        }
        dst[k] = '\0';
        if (i < n && s[i]) {
            zss_error(name, ZSS_WARNING, 41, ZSS_CONVERT_ROOM - 1, n);
            return ZSS_ERR_ROOM;
        }
        return k;
    }
    return zss_to_zss(dst, src, LONG_MAX, ZSS_CONVERT_ROOM, locale.charset_number,
                      ToZss{.name = name, .cont = 1, .max_size = max_size, .chars = n < 0 ? 0 : n});
}

int ZSSextmbs2extwcs_n(uint32_t *w, const char *src, int n) {
    const unsigned char *s = zss_u(src ? src : "");
    int k = 0;
    if (is_iso88591) {
        while (k < n && s[k]) {
            w[k] = s[k];
            k++;
        }
    } else {
        const int max_bytes = zss_conv_max_bytes();
        SetLookup look(locale.charset_number);
        long i = 0;
        for (int taken = 0; taken < n && s[i]; taken++) {
            NativeChar ch = zss_take_native(look, s + i, LONG_MAX - i, max_bytes);
            i += ch.bytes;
            if (!ch.found) {
                zss_error("ZSSextmbs2extwcs_n", ZSS_WARNING, 29, ch.code);
                continue;
            }
            w[k++] = ch.code;
        }
    }
    if (k < n) w[k] = 0;
    return k;
}

int ZSSextmbs2extwcs(uint32_t *w, const char *src) {
    int k = ZSSextmbs2extwcs_n(w, src, ZSS_CONVERT_ROOM - 1);
    w[k] = 0;
    return k;
}

int ZSSextwcs2extmbs_n(char *dst, const uint32_t *w, int room) {
    int used = 0;
    for (; *w; w++) {
        char buf[8];
        int k = ZSSextwc2extmbs(buf, *w);
        if (k <= 0) continue;   // reported; the code is dropped
        if (used + k > room) {
            if (used < room) dst[used] = '\0';
            zss_error("ZSSextwcs2extmbs_n", ZSS_WARNING, 41, room, ZSSwclen(w));
            return ZSS_ERR_ROOM;
        }
        std::memcpy(dst + used, buf, size_t(k));
        used += k;
    }
    if (used < room) dst[used] = '\0';
    return used;
}

int ZSSextwcs2extmbs(char *dst, const uint32_t *w) {
    // The unsized form always terminates: its room keeps a byte for it.
    int k = ZSSextwcs2extmbs_n(dst, w, ZSS_CONVERT_ROOM - 1);
    if (k >= 0) dst[k] = '\0';
    return k;
}

// ------------------------------------------------------ ZSS to native strings

// One ZSS character at s[i] of an n-byte text: its value and byte count, or
// 0 bytes when the text ends inside a four-byte character (by n or by a
// zero byte).
static int zss_take_zss(const unsigned char *s, long i, long n, ZssWideChar *z) {
    if (s[i] != ZSS_LEAD) {
        *z = s[i];
        return 1;
    }
    if (n - i < 4 || !s[i + 1] || !s[i + 2] || !s[i + 3]) return 0;
    *z = (ZssWideChar(s[i]) << 24) | (ZssWideChar(s[i + 1]) << 16) | (ZssWideChar(s[i + 2]) << 8) |
         s[i + 3];
    return 4;
}

static bool zss_is_format(ZssWideChar z) { return z >= ZSS_FORMAT_FIRST && z <= ZSS_FORMAT_LAST; }

// The walk of the terminated ZSS-to-native forms through set m. With
// `consumed` a character cut off at the end is no error: the walk stops
// before it and stores the bytes taken there. With `cont` a character
// without native form is dropped instead of ending the walk with -3.
static int zss_to_native(char *dst, const char *src, long n, int room, SetLookup &look, const char *name,
                         int *consumed, int cont, bool drop_format = true) {
    if (room <= 0) {
        zss_error(name, ZSS_WARNING, 41, room, int(n > INT_MAX ? INT_MAX : n));
        return ZSS_ERR_ROOM;
    }
    unsigned char *out = zss_u(dst);
    const unsigned char *s = zss_u(src ? src : "");
    const long limit = room - 1;
    long used = 0, i = 0;
    while (i < n && s[i]) {
        ZssWideChar z;
        int nb = zss_take_zss(s, i, n, &z);
        if (!nb) {
            out[used] = 0;
            if (consumed) {
                *consumed = int(i);
                return int(used);
            }
            zss_error(name, ZSS_WARNING, 42);
            return ZSS_ERR_INCOMPLETE;
        }
        i += nb;
        if (drop_format && zss_is_format(z)) continue;
        char buf[4];
        const ZssAllocation *a = (z >= ZSS_LINE_FIRST && z <= ZSS_FORMAT_LAST) ? nullptr : look.zss(z);
        int k = zss_native_of(buf, z, a, &look);
        if (k < 0) {
            if (cont) continue;
            out[used] = 0;
            return ZSS_ERR_NO_COUNTERPART;
        }
        if (used + k > limit) {
            out[used] = 0;
            zss_error(name, ZSS_WARNING, 41, room, int(n > INT_MAX ? INT_MAX : n));
            return ZSS_ERR_ROOM;
        }
        std::memcpy(out + used, buf, size_t(k));
        used += k;
    }
    out[used] = 0;
    return int(used);
}

static int zss_to_native(char *dst, const char *src, long n, int room, int m, const char *name,
                         int *consumed, int cont, bool drop_format = true) {
    SetLookup look(m);
    return zss_to_native(dst, src, n, room, look, name, consumed, cont, drop_format);
}

// The copy of the ISO-8859-1 locale: placeholders become spaces, format
// codes are dropped, every other byte is kept; at most room-1 bytes and a
// terminator. A four-byte character cut off at the end stops the copy
// (stored through `consumed` when given, else -2).
static int zss_copy_native(char *dst, const char *src, long n, int room, const char *name,
                           int *consumed) {
    if (room <= 0) {
        zss_error(name, ZSS_WARNING, 41, room, int(n > INT_MAX ? INT_MAX : n));
        return ZSS_ERR_ROOM;
    }
    unsigned char *out = zss_u(dst);
    const unsigned char *s = zss_u(src ? src : "");
    const long limit = room - 1;
    long used = 0, i = 0;
    while (i < n && s[i]) {
        const unsigned char *run = s + i;
        // Plain bytes go over in one piece.
        long room_left = limit - used;
        long fit = zss_plain_run(run, n - i < room_left ? n - i : room_left, n < INT_MAX, [](unsigned char b) {
            return b == 0 || (b >= ZSS_FORMAT_FIRST && b <= ZSS_LEAD);
        }, out + used);
        long plain = fit;
        if (fit == room_left && i + fit < n && run[fit] && !(run[fit] >= ZSS_FORMAT_FIRST && run[fit] <= ZSS_LEAD))
            plain = fit + 1;
        if (plain) {
            used += fit;
            i += fit;
            if (fit < plain) {
                out[used] = 0;
                zss_error(name, ZSS_WARNING, 41, room, int(n > INT_MAX ? INT_MAX : n));
                return ZSS_ERR_ROOM;
            }
            continue;
        }
        ZssWideChar z;
        int nb = zss_take_zss(s, i, n, &z);
        if (!nb) {
            out[used] = 0;
            if (consumed) {
                *consumed = int(i);
                return int(used);
            }
            zss_error(name, ZSS_WARNING, 42);
            return ZSS_ERR_INCOMPLETE;
        }
        if (zss_is_format(z)) {
            i += nb;
            continue;
        }
        int k = ZSSis_placeholder(z) ? 1 : nb;
        if (used + k > limit) {
            out[used] = 0;
            zss_error(name, ZSS_WARNING, 41, room, int(n > INT_MAX ? INT_MAX : n));
            return ZSS_ERR_ROOM;
        }
        if (ZSSis_placeholder(z)) out[used] = ' ';
        else std::memcpy(out + used, s + i, size_t(nb));
        used += k;
        i += nb;
    }
    out[used] = 0;
    return int(used);
}

int ZSSzssmbs_n2extmbs_n_id(char *dst, const char *src, int n, int room, int m) {
    return zss_to_native(dst, src, n, room, m, kFamilyToNative, nullptr, 0);
}

int ZSSzssmbs_n2extmbs_n(char *dst, const char *src, int n, int room) {
    if (is_iso88591) return zss_copy_native(dst, src, n, room, kFamilyToNative, nullptr);
    return ZSSzssmbs_n2extmbs_n_id(dst, src, n, room, locale.charset_number);
}

int ZSSzssmbs2extmbs_n(char *dst, const char *src, int room) {
    return ZSSzssmbs_n2extmbs_n(dst, src, INT_MAX, room);
}

int ZSSzssmbs2extmbs(char *dst, const char *src) {
    static const char *const name = "ZSSzssmbs2extmbs";
    if (is_iso88591) {
        // One byte per character: placeholders become spaces, other
        // four-byte characters their low byte, as the wide form does.
        unsigned char *out = zss_u(dst);
        const unsigned char *s = zss_u(src ? src : "");
        long used = 0, i = 0;
        while (s[i]) {
            ZssWideChar z;
            int nb = zss_take_zss(s, i, LONG_MAX, &z);
            if (!nb) {
                out[used] = 0;
                zss_error(name, ZSS_WARNING, 42);
                return ZSS_ERR_INCOMPLETE;
            }
            if (used >= ZSS_CONVERT_ROOM - 1) {
                out[used] = 0;
                zss_error(name, ZSS_WARNING, 41, ZSS_CONVERT_ROOM, int(std::strlen(src)));
                return ZSS_ERR_ROOM;
            }
            out[used++] = ZSSis_placeholder(z) ? ' ' : (unsigned char)(z & 0xFF);
            i += nb;
        }
        out[used] = 0;
        return int(used);
    }
    return zss_to_native(dst, src, LONG_MAX, ZSS_CONVERT_ROOM, locale.charset_number, name, nullptr, 1,
                         false);
}

int ZSSzsswcs2extmbs_n(char *dst, const ZssWideChar *w, int n) {
    static const char *const name = "ZSSzsswcs2extmbs";
    long used = 0;
    for (int k = 0; k < n && w[k]; k++) {
        char buf[8];
        int b = ZSSzsswc2extmbs(buf, w[k]);
        if (b <= 0) continue;   // reported and dropped
        if (used + b > ZSS_CONVERT_ROOM - 1) {
            dst[used] = '\0';
            zss_error(name, ZSS_WARNING, 41, ZSS_CONVERT_ROOM, n);
            return ZSS_ERR_ROOM;
        }
        std::memcpy(dst + used, buf, size_t(b));
        used += b;
    }
    dst[used] = '\0';
    return int(used);
}

int ZSSzsswcs2extmbs(char *dst, const ZssWideChar *w) { return ZSSzsswcs2extmbs_n(dst, w, INT_MAX); }

int ZSSzsswcs2extwcs_n(uint32_t *out, const ZssWideChar *w, int n) {
    int k = 0;
    for (int i = 0; i < n && w[i]; i++) {
        uint32_t c = ZSSzsswc2extwc(w[i]);
        if (c) out[k++] = c;
    }
    out[k] = 0;
    return k;
}

int ZSSzsswcs2extwcs(uint32_t *out, const ZssWideChar *w) {
    int len = ZSSwclen(w);
    if (len > ZSS_CONVERT_ROOM - 1) {
        int k = ZSSzsswcs2extwcs_n(out, w, ZSS_CONVERT_ROOM - 1);
        (void)k;
        zss_error("ZSSzsswcs2extwcs", ZSS_WARNING, 41, ZSS_CONVERT_ROOM, len);
        return ZSS_ERR_ROOM;
    }
    return ZSSzsswcs2extwcs_n(out, w, len);
}

int ZSSzssmbs_n2extmbs_n_nonull(char *dst, const char *src, int n, int width, int cont) {
    static const char *const name = "ZSSzssmbs_n2extmbs_n_nonull";
    unsigned char *out = zss_u(dst);
    const unsigned char *s = zss_u(src ? src : "");
    if (width < 0) width = 0;
    int used = 0, result = width;
    long i = 0;
    while (i < n && s[i]) {
        ZssWideChar z;
        int nb = zss_take_zss(s, i, n, &z);
        if (!nb) {
            zss_error(kFamilyToNative, ZSS_WARNING, 42);
            return ZSS_ERR_INCOMPLETE;
        }
        i += nb;
        char buf[8];
        int k;
        if (is_iso88591) {
            if (zss_is_format(z)) continue;
            if (ZSSis_placeholder(z)) {
                buf[0] = ' ';
                k = 1;
            } else {
                std::memcpy(buf, s + i - nb, size_t(nb));
                k = nb;
            }
        } else {
            if (z >= ZSS_LINE_FIRST && z <= ZSS_FORMAT_LAST) {
                zss_error(name, ZSS_WARNING, 30, z);
                continue;
            }
            k = ZSSzsswc2extmbs(buf, z);
            if (k < 0) {
                if (cont) continue;
                result = ZSS_ERR_NO_COUNTERPART;
                break;
            }
        }
        if (used + k > width) {
            zss_error(kFamilyToNative, ZSS_WARNING, 41, width, n);
            return ZSS_ERR_ROOM;
        }
        std::memcpy(out + used, buf, size_t(k));
        used += k;
    }
    if (used < width) std::memset(out + used, ' ', size_t(width - used));
    return result;
}

int ZSSzssmbs_nb2extmbs_nb_id(char *dst, const char *src, int *n, int room, int m) {
    int consumed = *n;
    int r = zss_to_native(dst, src, *n, room, m, kFamilyToNative, &consumed, 0);
    if (r >= 0) *n = consumed;
    return r;
}

int ZSSzssmbs_nb2extmbs_nb(char *dst, const char *src, int *n, int room) {
    if (!is_iso88591) return ZSSzssmbs_nb2extmbs_nb_id(dst, src, n, room, locale.charset_number);
    int consumed = *n;
    int r = zss_copy_native(dst, src, *n, room, kFamilyToNative, &consumed);
    if (r >= 0) *n = consumed;
    return r;
}

// ------------------------------------------------------------------ cleaning

int ZSSextmbs_clean(char *s, int len) {
    unsigned char *u = zss_u(s);
    int first = 0;
    for (long i = 0; i < len && u[i];) {
        uint32_t code = 0;
        int match = 0;
        for (int k = 1; k <= 4 && i + k <= len && u[i + k - 1]; k++) {
            code = code * 256 + u[i + k - 1];
            if (zss_find_in_range(code)) {
                match = k;
                break;
            }
        }
        if (match) {
            i += match;
            continue;
        }
        u[i] = ' ';
        if (!first) first = int(i + 1);
        i++;
    }
    return first;
}

int ZSSzssmbs_clean(char *s, int n) {
    unsigned char *u = zss_u(s);
    int first = 0;
    for (long i = 0; i < n && u[i];) {
        ZssWideChar z;
        int nb = zss_take_zss(u, i, n, &z);
        if (!nb) {
            // A character cut off takes the rest of the text with it.
            if (!first) first = int(i + 1);
            for (; i < n && u[i]; i++) u[i] = ' ';
            break;
        }
        if (!zss_find_out_range(z) && !ZSSis_placeholder(z)) {
            if (!first) first = int(i + 1);
            std::memset(u + i, ' ', size_t(nb));
        }
        i += nb;
    }
    return first;
}

// ------------------------------------------------- long conversions in pieces

struct ZssConversion {
    int set;
    CalcMemo memo;
    SetLookup look;
    explicit ZssConversion(int n) : set(n), look(n, &memo) {}
};

ZssConversion *ZSSconversion_open(int n) { return new ZssConversion(n); }

void ZSSconversion_close(ZssConversion *c) { delete c; }

int ZSSconv_extmbs_n2zssmbs_n(ZssConversion *c, char *dst, const char *src, int len, int room, int cont) {
    return zss_to_zss(dst, src, len, room, c->look, ToZss{.name = kFamilyToZss, .cont = cont});
}

int ZSSconv_zssmbs_n2extmbs_n(ZssConversion *c, char *dst, const char *src, int n, int room) {
    return zss_to_native(dst, src, n, room, c->look, kFamilyToNative, nullptr, 0);
}
