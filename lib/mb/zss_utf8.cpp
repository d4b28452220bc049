// Conversions between ZSS text, native text, UCS-2 and UTF-8.
//
// ZSS text reaches Unicode through its native form and the current locale's
// mapping tables (zss_unimap.cpp); the line-drawing codes, the euro sign and
// the two stand-ins U+007F and U+FFFD are mapped directly. UTF-8 is decoded
// strictly (see zss_unicode.h); every walk is bounded by its input count and
// its output room and never reads a byte the count does not grant.
#include <bit>
#include <cstring>
#include <memory>

#include "lib/al_1/mal.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"
#include "lib/mb/zss_unicode.h"

namespace {

// Box-drawing characters of the line-drawing codes 0x80-0x8A.
constexpr uint16_t kLineDrawing[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                       0x251C, 0x2534, 0x2500, 0x2502, 0x253C};
constexpr uint16_t kEuro = 0x20AC;
constexpr unsigned char kEuroZss = 0xA4;

int uni_host_order(void) {
    if (zss_host_order) return zss_host_order;
    return std::endian::native == std::endian::big ? ZSS_ORDER_MSB_FIRST : ZSS_ORDER_LSB_FIRST;
}

bool uni_swaps(int order) { return order != 0 && order != uni_host_order(); }

uint16_t uni_swap(uint16_t u) { return uint16_t((u >> 8) | (u << 8)); }

// The line-drawing code of a box-drawing character, or 0.
int uni_line_code(uint16_t u) {
    for (int i = 0; i < 11; i++)
        if (kLineDrawing[i] == u) return ZSS_LINE_FIRST + i;
    return 0;
}

uint16_t uni_read_unit(const unsigned char *p, int order) {
    uint16_t u;
    std::memcpy(&u, p, 2);
    return uni_swaps(order) ? uni_swap(u) : u;
}

void uni_write_unit(unsigned char *p, uint16_t u, int order) {
    if (uni_swaps(order)) u = uni_swap(u);
    std::memcpy(p, &u, 2);
}

bool uni_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Host-order UTF-8 encoding of one unit into out; the bytes written.
int uni_encode(uint16_t u, unsigned char *out, bool zero_as_two) {
    if (u < 0x80) {
        if (u == 0 && zero_as_two) {
            out[0] = 0xC0;
            out[1] = 0x80;
            return 2;
        }
        out[0] = static_cast<unsigned char>(u);
        return 1;
    }
    if (u < 0x800) {
        out[0] = static_cast<unsigned char>(0xC0 + (u >> 6));
        out[1] = static_cast<unsigned char>(0x80 + (u & 0x3F));
        return 2;
    }
    out[0] = static_cast<unsigned char>(0xE0 + (u >> 12));
    out[1] = static_cast<unsigned char>(0x80 + ((u >> 6) & 0x3F));
    out[2] = static_cast<unsigned char>(0x80 + (u & 0x3F));
    return 3;
}

// Host-order decoding of one sequence of at most `left` bytes (RFC 3629 and
// C0 80): the bytes taken, -1 invalid, -3 a valid four-byte sequence.
int uni_decode(const unsigned char *p, int left, uint16_t *unit) {
    if (left < 1) return -1;
    unsigned char b0 = p[0];
    if (b0 < 0x80) {
        *unit = b0;
        return 1;
    }
    if (b0 < 0xC0 || b0 > 0xF4) return -1;
    if (b0 < 0xE0) {
        if (left < 2 || !uni_continuation(p[1])) return -1;
        if (b0 < 0xC2 && !(b0 == 0xC0 && p[1] == 0x80)) return -1;   // overlong
        *unit = uint16_t(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
        return 2;
    }
    // The second byte's range rules out overlong forms and surrogates.
    unsigned char lo = 0x80, hi = 0xBF;
    if (b0 == 0xE0) lo = 0xA0;
    else if (b0 == 0xED) hi = 0x9F;
    else if (b0 == 0xF0) lo = 0x90;
    else if (b0 == 0xF4) hi = 0x8F;
    if (left < 2 || p[1] < lo || p[1] > hi) return -1;
    if (left < 3 || !uni_continuation(p[2])) return -1;
    if (b0 < 0xF0) {
        *unit = uint16_t(((b0 & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        return 3;
    }
    if (left < 4 || !uni_continuation(p[3])) return -1;
    return -3;
}

// A work area of `size` bytes: on the stack up to ZSS_UTF8_STACK_AREA,
// otherwise a freeable zero-filled block of the runtime allocator.
class WorkArea {
public:
    explicit WorkArea(long size) {
        if (size <= ZSS_UTF8_STACK_AREA) {
            data_ = stack_;
            std::memset(stack_, 0, sizeof stack_);
        } else {
            heap_ = static_cast<char *>(mal_allocater(size, MAL_FLAG_OWN | MAL_FLAG_HEADER | MAL_FLAG_ZERO, 0));
            data_ = heap_;
        }
    }
    ~WorkArea() {
        if (heap_) mal_free(heap_);
    }
    WorkArea(const WorkArea &) = delete;
    WorkArea &operator=(const WorkArea &) = delete;
    char *data() { return data_; }

private:
    char stack_[ZSS_UTF8_STACK_AREA];
    char *heap_ = nullptr;
    char *data_ = nullptr;
};

// The native code of a ZSS character as ZSSzsswc2extwc gives it, with the
// allocation of each 256-code block of ZSS codes kept after its first use,
// so that text mostly skips the search over the set's allocations. The kept
// allocations belong to one table and set; another one clears them.
uint32_t zss_native_of(ZssWideChar c) {
    if (c >= ZSS_LINE_FIRST && c <= ZSS_FORMAT_LAST) return c;
    static const void *cached_table = nullptr, *cached_set = nullptr;
    static uint32_t keys[256];
    static const ZssAllocation *allocs[256];
    if (cached_table != zss || cached_set != curset) {
        std::memset(allocs, 0, sizeof allocs);
        cached_table = zss;
        cached_set = curset;
    }
    const unsigned slot = (c >> 8) & 0xFF;
    const ZssAllocation *a = allocs[slot];
    if (!a || keys[slot] != (c >> 8) || c < a->zss_first || c > a->zss_last) {
        a = zss_find_out_range(c);
        if (!a) return ZSSzsswc2extwc(c);   // placeholders, and the report of a failure
        allocs[slot] = a;
        keys[slot] = c >> 8;
    }
    // The arithmetic kinds inline; an expression goes through calc_out.
    const uint32_t i = c - a->store;
    switch (a->out_kind) {
    case ZSS_CONV_NONE: return i;
    case ZSS_CONV_SUB: return i - a->out_operand;
    case ZSS_CONV_ADD: return i + a->out_operand;
    case ZSS_CONV_AND: return i & a->out_operand;
    case ZSS_CONV_OR: return i | a->out_operand;
    default: return calc_out(c, a);
    }
}

// Writes a ZSS character (one byte below 256, else four); false without room.
bool zss_put(unsigned char *out, int &pos, int room, ZssWideChar c) {
    if (c < 256) {
        if (pos >= room) return false;
        out[pos++] = static_cast<unsigned char>(c);
        return true;
    }
    if (pos + 4 > room) return false;
    out[pos++] = static_cast<unsigned char>(c >> 24);
    out[pos++] = static_cast<unsigned char>(c >> 16);
    out[pos++] = static_cast<unsigned char>(c >> 8);
    out[pos++] = static_cast<unsigned char>(c);
    return true;
}

// The ZSS character of one decoded unit, or a negative result.
long zss_of_unit(uint16_t u) {
    if (u == 0x7F) return long(locale.db_max_1b);
    if (u == 0xFFFD) return long(locale.db_max);
    if (u >= 0x80)
        if (int line = uni_line_code(u)) return line;
    if (is_iso88591) {
        if (u == kEuro) return kEuroZss;
        // 0x9B alone would open a four-byte character: it has no ZSS form.
        if (u == ZSS_LEAD) return ZSS_ERR_NO_COUNTERPART;
        if (u < 0x100) return u;
        return ZSS_ERR_ROOM;
    }
    if (u < 0x80) return u;
    uint16_t native = pUni2Nat[u];
    if (native == 0) return ZSS_ERR_NO_COUNTERPART;
    ZssWideChar z = ZSSextwc2zsswc_id(native, locale.charset_number);
    if (z == 0) return ZSS_ERR_ROOM;
    return long(z);
}

}  // namespace

// ------------------------------------------------------------------ one unit

int _unicode2utf8(uint16_t unit, char *out, int zero_as_two, int order) {
    if (uni_swaps(order)) unit = uni_swap(unit);
    return uni_encode(unit, reinterpret_cast<unsigned char *>(out), zero_as_two != 0);
}

int _utf82unicode(const char *p, int left, uint16_t *unit, int order) {
    uint16_t u = 0;
    int taken = uni_decode(reinterpret_cast<const unsigned char *>(p), left, &u);
    if (taken > 0) *unit = uni_swaps(order) ? uni_swap(u) : u;
    return taken;
}

// ---------------------------------------------------------- ZSS and UTF-8

int ZSSzssmbs_n2utf8_n(char *out_, const char *s_, int room, int n, int zero_as_two) {
    auto *out = reinterpret_cast<unsigned char *>(out_);
    auto *s = reinterpret_cast<const unsigned char *>(s_);
    if (!is_iso88591 && !pNat2Uni) {
        if (room > 0) out[0] = 0;
        return ZSS_ERR_ROOM;
    }
    int pos = 0, i = 0, result = 0;
    while (i < n && pos + 3 <= room && s[i]) {
        unsigned char b = s[i];
        if (b >= ZSS_LINE_FIRST && b <= ZSS_LINE_LAST) {
            pos += uni_encode(kLineDrawing[b - ZSS_LINE_FIRST], out + pos, false);
            i++;
            continue;
        }
        if (b == kEuroZss) {
            pos += uni_encode(kEuro, out + pos, false);
            i++;
            continue;
        }
        if (is_iso88591) {
            if (b == ZSS_LEAD) {
                if (n - i < 4 || s[i + 1] != 0x9C || s[i + 2] != 0x9D || s[i + 3] == 0) {
                    result = ZSS_ERR_ROOM;
                    break;
                }
                out[pos++] = ' ';
                i += 4;
                continue;
            }
            pos += uni_encode(b, out + pos, zero_as_two != 0);
            i++;
            continue;
        }
        ZssWideChar c = b;
        int len = 1;
        if (b == ZSS_LEAD) {
            if (n - i < 4 || !s[i + 1] || !s[i + 2] || !s[i + 3]) {
                result = ZSS_ERR_INCOMPLETE;
                break;
            }
            c = (ZssWideChar(b) << 24) | (ZssWideChar(s[i + 1]) << 16) | (ZssWideChar(s[i + 2]) << 8) | s[i + 3];
            len = 4;
        }
        uint32_t native = zss_native_of(c);
        if (native == 0) {
            result = ZSS_ERR_ROOM;
            break;
        }
        // Native codes beyond 16 bits have no entry: no mapping.
        uint16_t u = native < UNI_TABLE_MEMORY_ENTRIES ? pNat2Uni[native] : 0;
        if (u == UNI_LEAD_MARK) u = 0;
        pos += uni_encode(u, out + pos, zero_as_two != 0);
        i += len;
    }
    if (pos < room) out[pos] = 0;
    return result < 0 ? result : pos;
}

int ZSSutf8_n2zssmbs_n(char *out_, const char *u_, int room, int n) {
    auto *out = reinterpret_cast<unsigned char *>(out_);
    auto *u = reinterpret_cast<const unsigned char *>(u_);
    int pos = 0, i = 0, result = 0;
    if (!is_iso88591 && !pUni2Nat) {
        result = ZSS_ERR_ROOM;
        n = 0;
    }
    while (i < n && u[i] && pos < room) {
        uint16_t unit = 0;
        int taken = uni_decode(u + i, n - i, &unit);
        if (taken < 0) {
            result = taken;
            break;
        }
        long c = zss_of_unit(unit);
        if (c < 0) {
            result = int(c);
            break;
        }
        if (!zss_put(out, pos, room, ZssWideChar(c))) {
            result = ZSS_ERR_ROOM;
            break;
        }
        i += taken;
    }
    if (pos < room) out[pos] = 0;
    return result < 0 ? result : pos;
}

int ZSSutf82zssmbs_n(char *out, const char *u, int room) { return ZSSutf8_n2zssmbs_n(out, u, room, ZSS_MAX_BYTES); }
int ZSSutf8_n2zssmbs(char *out, const char *u, int n) { return ZSSutf8_n2zssmbs_n(out, u, ZSS_MAX_BYTES, n); }
int ZSSutf82zssmbs(char *out, const char *u) { return ZSSutf8_n2zssmbs_n(out, u, ZSS_MAX_BYTES, ZSS_MAX_BYTES); }

// ------------------------------------------------------- UCS-2 and UTF-8

int ZSSunicode_n2utf8_n(char *out_, const void *w_, int room, int n, int zero_as_two, int order) {
    auto *out = reinterpret_cast<unsigned char *>(out_);
    auto *w = static_cast<const unsigned char *>(w_);
    int pos = 0;
    for (int i = 0; i + 2 <= n && pos + 3 <= room; i += 2) {
        uint16_t unit = uni_read_unit(w + i, order);
        if (unit == 0) break;
        pos += uni_encode(unit, out + pos, zero_as_two != 0);
    }
    if (pos < room) out[pos] = 0;
    return pos;
}

int ZSSunicode_n2utf8(char *out, const void *w, int n, int zero_as_two, int order) {
    return ZSSunicode_n2utf8_n(out, w, ZSS_MAX_BYTES, n, zero_as_two, order);
}
int ZSSunicode2utf8_n(char *out, const void *w, int room, int zero_as_two, int order) {
    return ZSSunicode_n2utf8_n(out, w, room, ZSS_MAX_BYTES, zero_as_two, order);
}
int ZSSunicode2utf8(char *out, const void *w, int zero_as_two, int order) {
    return ZSSunicode_n2utf8_n(out, w, ZSS_MAX_BYTES, ZSS_MAX_BYTES, zero_as_two, order);
}

int ZSSutf8_n2unicode_n_utf8count(void *w_, const char *u_, int room, int n, int ignored,
                                  int order, int *used) {
    auto *w = static_cast<unsigned char *>(w_);
    auto *u = reinterpret_cast<const unsigned char *>(u_);
    int pos = 0, i = 0, result = 0;
    while (i < n && u[i] && pos + 2 <= room) {
        uint16_t unit = 0;
        int taken = uni_decode(u + i, n - i, &unit);
        if (taken < 0) {
            result = ZSS_ERR_ROOM;
            break;
        }
        uni_write_unit(w + pos, unit, order);
        pos += 2;
        i += taken;
    }
    if (pos + 2 <= room) uni_write_unit(w + pos, 0, 0);
    if (used) *used = i;
    return result < 0 ? result : pos;
}

int ZSSutf8_n2unicode_n(void *w, const char *u, int room, int n, int ignored, int order) {
    return ZSSutf8_n2unicode_n_utf8count(w, u, room, n, ignored, order, nullptr);
}
int ZSSutf82unicode_n(void *w, const char *u, int room, int ignored, int order) {
    return ZSSutf8_n2unicode_n(w, u, room, ZSS_MAX_BYTES, ignored, order);
}
int ZSSutf8_n2unicode(void *w, const char *u, int n, int ignored, int order) {
    return ZSSutf8_n2unicode_n(w, u, ZSS_MAX_BYTES, n, ignored, order);
}
int ZSSutf82unicode(void *w, const char *u, int ignored, int order) {
    return ZSSutf8_n2unicode_n(w, u, ZSS_MAX_BYTES, ZSS_MAX_BYTES, ignored, order);
}

// ------------------------------------------------------- ZSS and UCS-2

int ZSSzssmbs_n2unicode_n(void *w, const char *s, int room, int n, int order) {
    if (room < 0) room = 0;
    // Every UCS-2 unit (2 bytes of room) needs at most 3 UTF-8 bytes; the
    // walk also wants 3 bytes of room for its last character.
    long size = long(room) / 2 * 3 + 4;
    WorkArea area(size);
    int len = ZSSzssmbs_n2utf8_n(area.data(), s, int(size), n, 0);
    if (len < 0) return len;
    return ZSSutf8_n2unicode_n(w, area.data(), room, len, 0, order);
}

int ZSSunicode_n2zssmbs_n(char *out, const void *w, int room, int n, int order) {
    if (n < 0) n = 0;
    // Sized by the input: 3 UTF-8 bytes per unit, so text at U+0800 and up
    // is never cut off.
    long size = long(n) / 2 * 3 + 4;
    WorkArea area(size);
    int len = ZSSunicode_n2utf8_n(area.data(), w, int(size), n, 0, order);
    int r = ZSSutf8_n2zssmbs_n(out, area.data(), room, len);
    if (r < 0 && room > 0 && out) out[0] = 0;
    return r;
}

// ------------------------------------------------------ native and UCS-2

int ZSSextmbs_n2unicode_n(void *w_, const char *t_, int room, int n, int order) {
    if (room <= 0 || n <= 0) return 0;
    if (!pNat2Uni) return ZSS_ERR_ROOM;
    auto *w = static_cast<unsigned char *>(w_);
    auto *t = reinterpret_cast<const unsigned char *>(t_);
    int pos = 0;
    for (int i = 0; i < n && pos + 2 <= room;) {
        uint16_t unit = pNat2Uni[t[i]];
        if (unit == UNI_LEAD_MARK) {
            // A lead byte at the end of the input has no second byte to read.
            if (i + 1 >= n) break;
            unit = pNat2Uni[(t[i] << 8) | t[i + 1]];
            i += 2;
        } else {
            i++;
        }
        uni_write_unit(w + pos, unit, order);
        pos += 2;
    }
    return pos;
}

int ZSSunicode_n2extmbs_n(char *out_, const void *w_, int room, int n, int order) {
    if (room <= 0 || n <= 0) return 0;
    if (!pUni2Nat) return ZSS_ERR_ROOM;
    auto *out = reinterpret_cast<unsigned char *>(out_);
    auto *w = static_cast<const unsigned char *>(w_);
    int pos = 0;
    for (int i = 0; i + 2 <= n && pos < room; i += 2) {
        uint16_t unit = uni_read_unit(w + i, order);
        uint16_t code;
        if (unit == 0x7F) code = uint16_t(locale.ext_db_max_1b);
        else if (unit == 0xFFFD) code = uint16_t(locale.ext_db_max);
        else code = pUni2Nat[unit];
        if (code >= 256) {
            if (pos + 2 > room) break;
            out[pos++] = static_cast<unsigned char>(code >> 8);
            out[pos++] = static_cast<unsigned char>(code);
        } else {
            out[pos++] = static_cast<unsigned char>(code);
        }
    }
    return pos;
}
