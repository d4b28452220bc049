// Collation weights, string comparisons and sort keys of ZSS text.
//
// The comparisons decode on the fly and allocate nothing. One-byte locales
// other than ISO-8859-1 compare by the weights of the native bytes, character
// by character, which gives the order of the ISO 8859 comparison of the
// native text for strings of any length.
#include "lib/mb/zss_collate.h"

#include <cstdio>

#include "lib/al_1/debug.h"
#include "lib/mb/iso8859.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"

namespace {

enum class CollationKind { Iso88591, SingleByte, Multibyte };

// Before any selection the built-in ISO-8859-1 locale is in force.
CollationKind zss_collation_kind(void) {
    // Worked out anew on each call, so a change of locale takes effect at once. The ISO test comes
    // first and therefore wins over the single-byte flag.
    if (is_iso88591 || !locale.name) return CollationKind::Iso88591;
    if (locale.locale_flags & ZSS_LOCALE_SINGLE_BYTE) return CollationKind::SingleByte;
    return CollationKind::Multibyte;
}

// Bytes of the shortest form of v (1 to 4).
int zss_weight_bytes(uint32_t v) {
    if (v < 0x100) return 1;
    if (v < 0x10000) return 2;
    if (v < 0x1000000) return 3;
    return 4;
}

// The native code of c in a one-byte or multibyte locale, or 0 when it has
// none (error 30 reported by the conversion).
uint32_t zss_native(ZssWideChar c) { return ZSSzsswc2extwc(c); }

// One character of s: its value in *c and its bytes; 0 at the end of the
// bytes left, -1 for a four-byte character that does not fit or holds a
// terminator.
int zss_next(const unsigned char *s, int left, ZssWideChar *c) {
    // A terminator is not an end here: it comes back as value 0 with length 1, and each caller
    // decides what it means.
    if (left <= 0) return 0;
    if (s[0] != ZSS_LEAD) {
        *c = s[0];
        return 1;
    }
    // The length is tested before the bytes, so nothing beyond the budget is read. On this path
    // and at the end of the bytes *c is not written, which is why callers preset it.
    if (left < 4 || !s[1] || !s[2] || !s[3]) return -1;
    *c = (ZssWideChar(s[0]) << 24) | (ZssWideChar(s[1]) << 16) | (ZssWideChar(s[2]) << 8) | s[3];
    return 4;
}

uint32_t zss_weight_or_zero(ZssWideChar c) { return c ? ZSSwc_weight(c) : 0; }

// Compares instead of subtracting, because the difference of two 32-bit unsigned weights may not
// fit an int.
int zss_sign(uint32_t a, uint32_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// The byte weight string of c into out (4 bytes); the bytes, 0 for none.
int zss_byte_weight(ZssWideChar c, unsigned char *out) {
    uint32_t v;
    switch (zss_collation_kind()) {
    case CollationKind::Iso88591:
    case CollationKind::SingleByte:
        v = ZSSwc_weight(c);
        break;
    case CollationKind::Multibyte:
    default:
        if (c >= ZSS_LINE_FIRST && c <= ZSS_FORMAT_LAST) return 0;
        // The plain native code is used rather than ZSSwc_weight, whose shift to the top of 32
        // bits would make every key four bytes long. Native 0xB0A1 gives the two bytes B0 A1.
        v = zss_native(c);
        if (v == 0) v = c;
        break;
    }
    int n = zss_weight_bytes(v);
    // High byte first, so that comparing keys byte by byte follows the numeric order of weights of
    // equal length.
    for (int i = 0; i < n; i++) out[i] = static_cast<unsigned char>(v >> (8 * (n - 1 - i)));
    return n;
}

// Weight-by-weight comparison with a budget of n bytes per string.
int zss_weights_ncmp(const unsigned char *s1, const unsigned char *s2, int n) {
    int left1 = n, left2 = n;
    for (;;) {
        // Running out of budget on either side after equal weights counts as equal, so n of 0 or
        // less always gives 0.
        if (left1 <= 0 || left2 <= 0) return 0;
        ZssWideChar c1 = 0, c2 = 0;
        int l1 = zss_next(s1, left1, &c1);
        // A broken character is reported and then acts as a terminator. Its weight of 0 ends the
        // loop below, so the length of -1 is never added to the pointer.
        if (l1 < 0) {
            zss_error("ZSSmbsncmp", ZSS_WARNING, 40);
            c1 = 0;
        }
        int l2 = zss_next(s2, left2, &c2);
        if (l2 < 0) {
            zss_error("ZSSmbsncmp", ZSS_WARNING, 40);
            c2 = 0;
        }
        uint32_t w1 = zss_weight_or_zero(c1), w2 = zss_weight_or_zero(c2);
        if (w1 != w2) return w1 > w2 ? 1 : -1;
        if (w1 == 0) return 0;
        s1 += l1;
        s2 += l2;
        left1 -= l1;
        left2 -= l2;
    }
}

int zss_weights_Strcmp(const unsigned char *s1, const unsigned char *s2, int len1, int len2) {
    for (;;) {
        ZssWideChar c1 = 0, c2 = 0;
        int l1 = zss_next(s1, len1, &c1);
        int l2 = zss_next(s2, len2, &c2);
        bool end1 = l1 <= 0, end2 = l2 <= 0;
        uint32_t w1 = end1 ? 0 : zss_weight_or_zero(c1);
        uint32_t w2 = end2 ? 0 : zss_weight_or_zero(c2);
        // The end of the bytes, a cut character and a terminator all end a string here, without a
        // report. The shorter string sorts first, and two strings ending together are equal.
        if (end1 || w1 == 0) return end2 || w2 == 0 ? 0 : -1;
        if (end2) return 1;
        if (w1 != w2) return w1 > w2 ? 1 : -1;
        s1 += l1;
        s2 += l2;
        len1 -= l1;
        len2 -= l2;
    }
}

int zss_weights_cmp_len(const unsigned char *s1, const unsigned char *s2, int len1, int len2) {
    for (;;) {
        ZssWideChar c1 = 0, c2 = 0;
        int l1 = zss_next(s1, len1, &c1);
        int l2 = zss_next(s2, len2, &c2);
        // Only the byte counts end a string here. A terminator is compared as weight 0, so "a" of
        // length 1 sorts before "a" plus a terminator of length 2, which zss_weights_Strcmp finds
        // equal.
        if (l1 <= 0) return l2 <= 0 ? 0 : -1;
        if (l2 <= 0) return 1;
        uint32_t w1 = zss_weight_or_zero(c1), w2 = zss_weight_or_zero(c2);
        if (w1 != w2) return w1 > w2 ? 1 : -1;
        s1 += l1;
        s2 += l2;
        len1 -= l1;
        len2 -= l2;
    }
}

const unsigned char *zss_bytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

}  // namespace

// ------------------------------------------------------------- one character

uint32_t ZSSwc_weight(ZssWideChar c) {
    switch (zss_collation_kind()) {
    case CollationKind::Iso88591:
        // The placeholder collates as a space. Any other code above 0xFF has no entry among the
        // byte weights and weighs its own value.
        if (ZSSis_placeholder(c)) return uint32_t(iso_weight(0x20));
        return c <= 0xFF ? uint32_t(iso_weight(int(c))) : c;
    case CollationKind::SingleByte: {
        if (c <= 0xFF) return uint32_t(iso_weight(int(c)));
        uint32_t e = zss_native(c);
        return e ? uint32_t(iso_weight(int(e & 0xFF))) : c;
    }
    case CollationKind::Multibyte:
    default: {
        uint32_t e = zss_native(c);
        if (e == 0) return c;
        // Shifting the first native byte to the top makes it decide the order, not the length of
        // the code. 0xB0A1 becomes 0xB0A10000 and sorts after 0x8FA2AF, which becomes 0x8FA2AF00;
        // unshifted, the order would be reversed.
        if (e < 0x100) return e << 24;
        if (e < 0x10000) return e << 16;
        if (e < 0x1000000) return e << 8;
        return e;
    }
    }
}

int ZSSwc_charcmp(ZssWideChar c1, ZssWideChar c2) {
    uint32_t w1 = ZSSwc_weight(c1), w2 = ZSSwc_weight(c2);
    int r = zss_sign(w1, w2);
    if (DEBUG_LEVEL & DBG_MULTIBYTE)
        std::fprintf(stderr, "ZSSwc_charcmp(%08X, %08X) weigths compare: %08X %c %08X\n", c1, c2, w1,
                     r < 0 ? '<' : (r > 0 ? '>' : '='), w2);
    return r;
}

// ------------------------------------------------------------------ strings

int ZSSmbs_strcmp(const char *s1, const char *s2) {
    if (zss_collation_kind() == CollationKind::Iso88591) return iso_strcmp(s1, s2);
    // ZSS_MAX_BYTES is the budget for each string, so both are expected to end with a terminator.
    return zss_weights_ncmp(zss_bytes(s1), zss_bytes(s2), ZSS_MAX_BYTES);
}

int ZSSmbs_strncmp(const char *s1, const char *s2, int n) {
    if (zss_collation_kind() == CollationKind::Iso88591) return iso_strncmp(s1, s2, n);
    return zss_weights_ncmp(zss_bytes(s1), zss_bytes(s2), n);
}

int ZSSmbs_Strcmp(const char *s1, const char *s2, int len1, int len2) {
    if (zss_collation_kind() == CollationKind::Iso88591) return iso_Strcmp(s1, s2, len1, len2);
    return zss_weights_Strcmp(zss_bytes(s1), zss_bytes(s2), len1, len2);
}

int ZSSmbs_strcmp_len(const char *s1, const char *s2, int len1, int len2) {
    if (zss_collation_kind() == CollationKind::Iso88591) return iso_strcmp_len(s1, s2, len1, len2);
    return zss_weights_cmp_len(zss_bytes(s1), zss_bytes(s2), len1, len2);
}

int ZSSmbs_strcmp_with_padding(const char *s1_, int len1, const char *s2_, int len2) {
    const unsigned char *s1 = zss_bytes(s1_), *s2 = zss_bytes(s2_);
    bool end1 = false, end2 = false;
    for (;;) {
        ZssWideChar c1 = 0x20, c2 = 0x20;
        int l1 = end1 ? 0 : zss_next(s1, len1, &c1);
        int l2 = end2 ? 0 : zss_next(s2, len2, &c2);
        // Once ended, a string is not read again and supplies spaces from then on. "ab" therefore
        // equals "ab" followed by blanks, while against "ab!" the weight of a space meets that of
        // "!".
        if (l1 <= 0 || c1 == 0) {
            end1 = true;
            c1 = 0x20;
        }
        if (l2 <= 0 || c2 == 0) {
            end2 = true;
            c2 = 0x20;
        }
        if (end1 && end2) return 0;
        // Identical codes skip the weight lookup; different codes of equal weight do not end the
        // comparison.
        if (c1 != c2) {
            int r = zss_sign(ZSSwc_weight(c1), ZSSwc_weight(c2));
            if (r) return r;
        }
        // A string that has ended must stay put, since its length may be -1 at this point.
        if (!end1) {
            s1 += l1;
            len1 -= l1;
        }
        if (!end2) {
            s2 += l2;
            len2 -= l2;
        }
    }
}

// Returns 1 for equal, the reverse of the comparisons above. It compares bytes rather than
// weights, so different characters of equal weight are unequal and a terminator is an ordinary
// byte. "ab" and "ab " are equal.
int ZSSmbs_strequal_with_padding(const char *s1, int len1, const char *s2, int len2) {
    int common = len1 < len2 ? len1 : len2;
    for (int i = 0; i < common; i++)
        if (s1[i] != s2[i]) return 0;
    const char *rest = len1 > len2 ? s1 : s2;
    int longer = len1 > len2 ? len1 : len2;
    for (int i = common; i < longer; i++)
        if (rest[i] != ' ') return 0;
    return 1;
}

// ---------------------------------------------------------------- sort keys

int ZSSzss_xfrm(const char *s_, int n, uint32_t *keys, int room) {
    const unsigned char *s = zss_bytes(s_);
    int count = 0;
    while (count < room) {
        ZssWideChar c = 0;
        int l = zss_next(s, n, &c);
        // A cut character ends the key silently, just as a terminator or the end of the bytes
        // does.
        if (l <= 0 || c == 0) break;
        keys[count++] = ZSSwc_weight(c);
        s += l;
        n -= l;
    }
    // Written even when room is 0 or all of it was used, hence the extra element the caller must
    // provide.
    keys[count] = 0;
    return count;
}

int ZSSmbs_n2weights_n_nonull(const char *s_, char *key_, int len, int room) {
    const unsigned char *s = zss_bytes(s_);
    auto *key = reinterpret_cast<unsigned char *>(key_);
    const int full_room = room, full_len = len;
    int pos = 0;
    while (pos < room) {
        ZssWideChar c = 0;
        int l = zss_next(s, len, &c);
        if (l < 0) {
            zss_error("ZSSmbs_n2weights_n_nonull", ZSS_WARNING, 42);
            return ZSS_ERR_INCOMPLETE;
        }
        if (l == 0 || c == 0) break;
        unsigned char w[4];
        int wn = zss_byte_weight(c, w);
        // Checked before any byte is stored, so a weight is never split and the key never grows
        // past room. After an error the key holds the characters handled so far, without padding.
        if (pos + wn > room) {
            zss_error("ZSSmbs_n2weights_n_nonull", ZSS_WARNING, 41, full_room, full_len);
            return ZSS_ERR_ROOM;
        }
        for (int i = 0; i < wn; i++) key[pos++] = w[i];
        s += l;
        len -= l;
        if (pos == room) return 0;
    }
    // The pad byte follows the current locale: the first byte of the space's key.
    unsigned char space[4];
    // Padding with the space makes a short text yield the same key as that text filled with
    // blanks: if a space weighs one byte, "ab" and "ab  " agree in a key of four bytes.
    int sn = zss_byte_weight(0x20, space);
    unsigned char pad = sn > 0 ? space[0] : 0x20;
    while (pos < room) key[pos++] = pad;
    return 0;
}
