// ZSS strings and wide characters.
//
// Every scan goes through `zss_take`, which reads the three bytes after a
// 0x9B only while they lie inside the caller's count and before the string's
// terminator. A four-byte character that does not fit a count ends the scan
// as the operation states; one cut by the terminator is an incomplete
// character (-2 or the stated null/0, after a report). Outputs with a room
// are always terminated inside it, or the operation returns -1.
#include "lib/mb/zss.h"

#include <climits>
#include <cstring>

#include "lib/mb/iso8859.h"
#include "lib/mb/zss_alloc.h"
#include "lib/mb/zss_charset.h"
#include "lib/mb/zss_convert.h"
#include "lib/mb/zss_locale.h"

namespace {

// Every code that is not a character is zero or negative, so callers can treat any result above 0
// as the number of bytes to advance, and `r <= 0` as the end of the scan once TAKE_BROKEN has been
// reported.
enum : int {
    TAKE_END = 0,     // the terminator
    TAKE_CUT = -1,    // the character's bytes pass the count
    TAKE_BROKEN = -2, // the string ends inside the character
};

inline const unsigned char *ubytes(const char *s) { return reinterpret_cast<const unsigned char *>(s); }

// Takes the character at p with `avail` bytes allowed: its byte length (1 or
// 4) with its value, or one of the TAKE_ codes.
int zss_take(const unsigned char *p, long avail, ZssWideChar *value) {
    // Tested before p[0] is read, so p may point just behind the caller's area. On this and every
    // other non-positive result *value stays unset; callers that use the value without looking at
    // the code must preset it.
    if (avail <= 0) return TAKE_CUT;
    if (p[0] == 0) return TAKE_END;
    if (p[0] != ZSS_LEAD) {
        *value = p[0];
        return 1;
    }
    for (int i = 1; i < 4; i++) {
        // The count is tested before the byte is read. With 9B 81 41 and avail 3 the loop stops at
        // i = 3 with TAKE_CUT and never touches the fourth byte; had byte 2 been zero, the result
        // would be TAKE_BROKEN instead.
        if (i >= avail) return TAKE_CUT;
        if (p[i] == 0) return TAKE_BROKEN;
    }
    *value = (ZssWideChar(p[0]) << 24) | (ZssWideChar(p[1]) << 16) | (ZssWideChar(p[2]) << 8) | p[3];
    return 4;
}

// Large enough that subtracting a scan offset from it leaves a positive count, so zss_take ends
// such scans only by the terminator, never by TAKE_CUT.
constexpr long UNBOUNDED = LONG_MAX;

// The most significant byte goes first, which puts the lead byte in front and makes this the
// inverse of zss_take: 0x9B814142 is stored as 9B 81 41 42. Writes exactly four bytes and no
// terminator; the caller checks the room.
void put_wide(unsigned char *out, ZssWideChar c) {
    out[0] = static_cast<unsigned char>(c >> 24);
    out[1] = static_cast<unsigned char>(c >> 16);
    out[2] = static_cast<unsigned char>(c >> 8);
    out[3] = static_cast<unsigned char>(c);
}

inline int wide_bytes(ZssWideChar c) { return c < 256 ? 1 : 4; }

// Encodes at most n characters of w into at most room-1 bytes and
// terminates; a character that would pass the bytes is not written.
int zss_encode(char *buf, const ZssWideChar *w, long n, long room, const char *name) {
    // With no usable buffer nothing is written, not even a terminator. The report carries the room
    // offered and the bytes the text would need, without its terminator.
    if (!buf || room <= 0) {
        zss_error(name, ZSS_WARNING, 41, int(room), int(w ? ZSSwcs_bytes(w) : 0));
        return ZSS_ERR_ROOM;
    }
    unsigned char *out = reinterpret_cast<unsigned char *>(buf);
    long used = 0;
    for (long k = 0; w && k < n && w[k]; k++) {
        int len = wide_bytes(w[k]);
        // One byte of the room is held back for the terminator, and a character is written whole
        // or not at all. With room 6 and the text 'A' plus two four-byte characters, 1 + 4 = 5
        // bytes fit, the next character would make 9, and the result is 5 with the zero at buf[5].
        if (used + len > room - 1) break;
        if (len == 1)
            out[used] = static_cast<unsigned char>(w[k]);
        else
            put_wide(out + used, w[k]);
        used += len;
    }
    // `used` is at most room - 1 here, so the terminator fits. A null w or n of 0 gives an empty
    // string and the result 0.
    out[used] = 0;
    return int(used);
}

// The native one-byte form of a four-byte character, in a single-byte locale
// other than ISO-8859-1 only; -1 when there is none.
int zss_native_byte(ZssWideChar c) {
    if (is_iso88591 || !(locale.locale_flags & ZSS_LOCALE_SINGLE_BYTE)) return -1;
    uint32_t native = ZSSzsswc2extwc(c);
    // The result is passed to class tests and case maps that work on one byte, so 0 and anything
    // above 255 count as having no native form.
    if (native == 0 || native > 255) return -1;
    return int(native);
}

// Values below 256 are tested as they are; a four-byte character is tested through its native
// byte, and without one it belongs to no class.
int zss_class(ZssWideChar c, int (*test)(int)) {
    if (c < 256) return test(int(c));
    int native = zss_native_byte(c);
    return native < 0 ? 0 : test(native);
}

// A four-byte character takes the route ZSS to native byte, case map, and back to ZSS in the
// current locale's character set. Whenever a step has no answer the character comes back
// unchanged.
ZssWideChar zss_case(ZssWideChar c, int (*map)(int)) {
    if (c < 256) return ZssWideChar(map(int(c)));
    int native = zss_native_byte(c);
    if (native < 0) return c;
    int partner = map(native);
    if (partner == native) return c;
    ZssWideChar z = ZSSextwc2zsswc_id(uint32_t(partner), locale.charset_number);
    // A zero from the conversion back must not be returned, as it would act as a terminator in the
    // caller's text.
    return z ? z : c;
}

// Changes the case of at most n bytes in place; a partner that needs another
// byte length than the character leaves it unchanged.
char *zss_str_case(char *s, int n, int (*map)(int), const char *name) {
    if (!s) return s;
    unsigned char *u = reinterpret_cast<unsigned char *>(s);
    for (long off = 0; off < n;) {
        ZssWideChar c;
        int r = zss_take(u + off, n - off, &c);
        if (r == TAKE_BROKEN) {
            zss_error(name, ZSS_WARNING, 42);
            break;
        }
        // A character cut by the n bytes is left as it is, without a report; what was converted
        // before it stays converted.
        if (r <= 0) break;
        ZssWideChar partner = zss_case(c, map);
        // The change happens in place, so a partner of another length would overwrite the next
        // character or leave a gap. Equal lengths also keep `off += r` on a character boundary.
        if (wide_bytes(partner) == r) {
            if (r == 1)
                u[off] = static_cast<unsigned char>(partner);
            else
                put_wide(u + off, partner);
        }
        off += r;
    }
    return s;
}

}  // namespace

// ---------------------------------------------------------------- decoding

ZssWideChar ZSSmbs2wc(const char *s) {
    if (!s) return 0;
    ZssWideChar c = 0;
    int r = zss_take(ubytes(s), UNBOUNDED, &c);
    if (r == TAKE_BROKEN) {
        zss_error("ZSSmbs2wc", ZSS_WARNING, 40);
        return 0;
    }
    return r > 0 ? c : 0;
}

// On the last character the result points to the terminator; null comes only from the call made at
// the terminator, on a null s, or on an incomplete character.
const char *ZSSmbnext(const char *s) {
    if (!s) return nullptr;
    ZssWideChar c;
    int r = zss_take(ubytes(s), UNBOUNDED, &c);
    if (r == TAKE_BROKEN) {
        zss_error("ZSSmbs2wc", ZSS_WARNING, 40);
        return nullptr;
    }
    return r > 0 ? s + r : nullptr;
}

// The common decoder of the three wide-string conversions. It stops at max_chars characters, at
// nbytes bytes or at the terminator, whichever comes first, and then writes a terminating zero, so
// w must hold max_chars + 1 elements or the whole text and its zero.
static int zss_decode(ZssWideChar *w, const char *s, long nbytes, long max_chars, const char *name) {
    long off = 0, k = 0;
    int result = 0;
    const unsigned char *u = ubytes(s);
    while (k < max_chars) {
        ZssWideChar c;
        int r = zss_take(u + off, nbytes - off, &c);
        if (r == TAKE_BROKEN) {
            zss_error(name, ZSS_WARNING, 42);
            result = ZSS_ERR_INCOMPLETE;
            break;
        }
        if (r <= 0) break;
        w[k++] = c;
        off += r;
    }
    // Also reached after an incomplete character: the caller gets the error code, yet w holds the
    // characters decoded before it, properly terminated.
    w[k] = 0;
    return result < 0 ? result : int(k);
}

int ZSSmbs2wcs(ZssWideChar *w, const char *s) {
    if (!s) {
        w[0] = 0;
        return 0;
    }
    return zss_decode(w, s, UNBOUNDED, UNBOUNDED, "ZSSmbs2wcs");
}

// n counts characters, not bytes, and leaves out the terminator: w needs up to n + 1 elements. A
// negative n acts as 0 and gives an empty string.
int ZSSmbs2wcs_n(ZssWideChar *w, const char *s, int n) {
    if (!s) {
        w[0] = 0;
        return 0;
    }
    return zss_decode(w, s, UNBOUNDED, n < 0 ? 0 : n, "ZSSmbs2wcs_n");
}

int ZSSmbs_n2wcs_n(ZssWideChar *w, const char *s, int nbytes, int room) {
    if (!s) return 0;
    if (!w || room <= 0) {
        zss_error("ZSSmbs_n2wcs_n", ZSS_WARNING, 41, room, nbytes);
        return ZSS_ERR_ROOM;
    }
    // Here room includes the terminator, hence room - 1 characters. A character cut by nbytes ends
    // the text silently: 'A' followed by 9B 81 41 42 with nbytes 3 gives one character and the
    // result 1.
    return zss_decode(w, s, nbytes, room - 1, "ZSSmbs_n2wcs_n");
}

// ---------------------------------------------------------------- encoding

int ZSSwc2mbs(char *buf, ZssWideChar c) {
    // No terminator is added, so calls can be chained by the returned length; buf needs up to 4
    // bytes.
    unsigned char *out = reinterpret_cast<unsigned char *>(buf);
    if (c < 256) {
        out[0] = static_cast<unsigned char>(c);
        return 1;
    }
    put_wide(out, c);
    return 4;
}

// There is no bound: buf must hold ZSSwcs_bytes(w) + 1 bytes. A null w gives an empty string.
int ZSSwcs2mbs(char *buf, const ZssWideChar *w) {
    unsigned char *out = reinterpret_cast<unsigned char *>(buf);
    long used = 0;
    for (; w && *w; w++) used += ZSSwc2mbs(reinterpret_cast<char *>(out + used), *w);
    out[used] = 0;
    return int(used);
}

// The 32767-byte bound includes the terminator, so a 32767-byte area holds
// every result.
int ZSSwcs_n2mbs(char *buf, const ZssWideChar *w, int n) {
    return zss_encode(buf, w, n, ZSS_MAX_BYTES, "ZSSwcs_n2mbs");
}

int ZSSwcs2mbs_n(char *buf, const ZssWideChar *w, int room) {
    return zss_encode(buf, w, ZSS_MAX_BYTES, room, "ZSSwcs2mbs_n");
}

int ZSSwcs_n2mbs_n(char *buf, const ZssWideChar *w, int n, int room) {
    return zss_encode(buf, w, n, room, "ZSSwcs_n2mbs_n");
}

// ------------------------------------------------------------------ lengths

int ZSSmblen_n(const char *s, int n) {
    if (!s) return 0;
    const unsigned char *u = ubytes(s);
    long off = 0;
    int count = 0;
    while (off < n) {
        ZssWideChar c;
        int r = zss_take(u + off, n - off, &c);
        if (r == TAKE_END) break;
        // A character that crosses n is not counted, but the count so far is still returned after
        // the warning; only a terminator inside a character turns the result into an error.
        if (r == TAKE_CUT) {
            zss_error("ZSSmblen_n", ZSS_WARNING, 39);
            break;
        }
        if (r == TAKE_BROKEN) {
            zss_error("ZSSmblen_n", ZSS_WARNING, 39);
            return ZSS_ERR_INCOMPLETE;
        }
        count++;
        off += r;
    }
    return count;
}

int ZSSmblen(const char *s) { return ZSSmblen_n(s, ZSS_MAX_BYTES); }

int ZSSwclen(const ZssWideChar *w) {
    int n = 0;
    while (w && w[n]) n++;
    return n;
}

int ZSSwcs_bytes(const ZssWideChar *w) {
    int bytes = 0;
    for (; w && *w; w++) bytes += wide_bytes(*w);
    return bytes;
}

// Stops at n bytes or the terminator; null and empty input count as ASCII.
int ZSSisASCII(const char *s, int n) {
    const unsigned char *u = ubytes(s);
    for (int i = 0; u && i < n && u[i]; i++)
        if (u[i] >= 0x80) return 0;
    return 1;
}

// ------------------------------------------------- equality, search, copies

static int zss_equal(const char *s1, const char *s2, long n, const char *name) {
    const unsigned char *a = ubytes(s1), *b = ubytes(s2);
    // Both strings advance one character at a time, and reaching n without a difference means
    // equal, so n of 0 or less is always equal.
    for (long k = 0; k < n; k++) {
        ZssWideChar ca = 0, cb = 0;
        int ra = zss_take(a, UNBOUNDED, &ca);
        int rb = zss_take(b, UNBOUNDED, &cb);
        if (ra == TAKE_BROKEN || rb == TAKE_BROKEN) {
            zss_error(name, ZSS_WARNING, 40);
            return 0;
        }
        // Equal only if both end at the same character: "ab" and "abc" differ at the third step,
        // where one gives TAKE_END and the other 1.
        if (ra == TAKE_END || rb == TAKE_END) return ra == rb;
        if (ca != cb) return 0;
        a += ra;
        b += rb;
    }
    return 1;
}

int ZSSmbseq(const char *s1, const char *s2) {
    if (!s1 || !s2) return s1 == s2;
    return zss_equal(s1, s2, UNBOUNDED, "ZSSmbseq");
}

int ZSSmbseq_n(const char *s1, const char *s2, int n) {
    if (!s1 || !s2) return s1 == s2;
    return zss_equal(s1, s2, n, "ZSSmbseq_n");
}

int ZSSwcseq(const ZssWideChar *w1, const ZssWideChar *w2) {
    if (!w1 || !w2) return w1 == w2;
    for (; *w1 == *w2; w1++, w2++)
        if (!*w1) return 1;
    return 0;
}

const ZssWideChar *ZSSstrchr_wc(const ZssWideChar *w, ZssWideChar c) {
    if (!w || c == 0) return nullptr;
    for (; *w; w++)
        if (*w == c) return w;
    return nullptr;
}

// Stepping by whole characters keeps a search from matching inside one: looking for 0x41 in 9B 81
// 41 42 41 finds offset 4, not 2. A c of 0 never finds the terminator.
static const char *zss_find(const char *s, ZssWideChar c, const char *name) {
    if (!s || c == 0) return nullptr;
    const unsigned char *u = ubytes(s);
    for (;;) {
        ZssWideChar v;
        int r = zss_take(u, UNBOUNDED, &v);
        if (r == TAKE_BROKEN) {
            zss_error(name, ZSS_WARNING, 40);
            return nullptr;
        }
        if (r <= 0) return nullptr;
        if (v == c) return reinterpret_cast<const char *>(u);
        u += r;
    }
}

// Only the first character of m is searched for; the rest of m is ignored, and an empty m finds
// nothing.
const char *ZSSstrchr_mb(const char *s, const char *m) {
    if (!m) return nullptr;
    ZssWideChar c = 0;
    int r = zss_take(ubytes(m), UNBOUNDED, &c);
    if (r == TAKE_BROKEN) {
        zss_error("ZSSstrchr_mb", ZSS_WARNING, 40);
        return nullptr;
    }
    if (r <= 0) return nullptr;
    return zss_find(s, c, "ZSSstrchr_mb");
}

const char *ZSSstrchr_ch(const char *s, ZssWideChar c) { return zss_find(s, c, "ZSSstrchr_ch"); }

// Returns the position of the copied terminator, not the start of d, so further text can be
// appended there.
ZssWideChar *ZSSwcscpy(ZssWideChar *d, const ZssWideChar *w) {
    while ((*d = *w) != 0) {
        d++;
        w++;
    }
    return d;
}

// Without a terminator among the n elements the result is the position
// behind the last one copied.
ZssWideChar *ZSSwcscpy_n(ZssWideChar *d, const ZssWideChar *w, int n) {
    // If w has no zero among its first n elements, none is added to d; the caller must terminate
    // it.
    for (int k = 0; k < n; k++) {
        d[k] = w[k];
        if (!w[k]) return d + k;
    }
    return d + (n > 0 ? n : 0);
}

ZssWideChar *ZSSwcsset(ZssWideChar *w, ZssWideChar c, int n) {
    for (int k = 0; k < n; k++) w[k] = c;
    return w;
}

ZssWideChar *ZSSwcsstrip(ZssWideChar *w) {
    if (!w) return w;
    int end = 0;
    // `end` follows the last character that is not a space, so only trailing spaces go; a text of
    // nothing but spaces becomes empty.
    for (int k = 0; w[k]; k++)
        if (!ZSSwc_isspace(w[k])) end = k + 1;
    w[end] = 0;
    return w;
}

// Fills exactly len bytes and writes no terminator.
int ZSSmbs_replicate(char *buf, ZssWideChar c, int len) {
    if (!buf || len <= 0) return 0;
    unsigned char *out = reinterpret_cast<unsigned char *>(buf);
    if (c < 256) {
        memset(out, int(c), size_t(len));
        return len;
    }
    int off = 0;
    // Only whole four-byte characters are written and the remainder becomes spaces: len 10 gives
    // characters at 0 and 4 and spaces at 8 and 9.
    for (; off + 4 <= len; off += 4) put_wide(out + off, c);
    for (; off < len; off++) out[off] = ' ';
    return len;
}

// -------------------------------------------------------- indexing by char

int ZSSmbs_index_off(const char *s, int len, int n) {
    if (!s || n < 0) return -1;
    const unsigned char *u = ubytes(s);
    long off = 0;
    for (int k = 0; k < n; k++) {
        if (off >= len) return -1;
        ZssWideChar c;
        int r = zss_take(u + off, len - off, &c);
        if (r == TAKE_END) {
            // Past the text every position is one filler byte.
            long positions = n - k;
            // For "ab" in a field of 10 bytes and n = 5, the terminator is met at k = 2 and off =
            // 2; three filler positions remain and the result is 5. In a field of 4 bytes only 2
            // are left for those 3 positions, so the result is -1.
            return len - off < positions ? -1 : int(off + positions);
        }
        if (r == TAKE_CUT) return -1;
        if (r == TAKE_BROKEN) {
            zss_error("ZSSmbs_index_off", ZSS_WARNING, 42);
            return ZSS_ERR_INCOMPLETE;
        }
        off += r;
    }
    // Character n itself must lie wholly inside the field.
    if (off < len) {
        ZssWideChar c;
        int r = zss_take(u + off, len - off, &c);
        if (r == TAKE_CUT) return -1;
        if (r == TAKE_BROKEN) {
            zss_error("ZSSmbs_index_off", ZSS_WARNING, 42);
            return ZSS_ERR_INCOMPLETE;
        }
    }
    // The result may equal len, the position just behind a full field: "ab" with len 2 and n 2
    // gives 2.
    return int(off);
}

// Offset of character n when it lies wholly inside len bytes, else -1.
static long zss_index(const char *s, int len, int n, ZssWideChar *value, const char *name) {
    if (!s || n < 0) return -1;
    const unsigned char *u = ubytes(s);
    long off = 0;
    // The loop needs no bound of its own: once off reaches len, zss_take gets no bytes and answers
    // TAKE_CUT. Unlike ZSSmbs_index_off, positions behind the terminator do not exist here and
    // give -1.
    for (int k = 0;; k++) {
        ZssWideChar c = 0;
        int r = zss_take(u + off, len - off, &c);
        if (r == TAKE_BROKEN) zss_error(name, ZSS_WARNING, 40);
        if (r <= 0) return -1;
        if (k == n) {
            *value = c;
            return off;
        }
        off += r;
    }
}

// The result 0 is unambiguous, since the terminator is never delivered as a character.
ZssWideChar ZSSmbs_index_wc(const char *s, int len, int n) {
    ZssWideChar c = 0;
    return zss_index(s, len, n, &c, "ZSSmbs_index_wc") < 0 ? 0 : c;
}

const char *ZSSmbs_index_mb(const char *s, int len, int n) {
    ZssWideChar c = 0;
    long off = zss_index(s, len, n, &c, "ZSSmbs_index_mb");
    return off < 0 ? nullptr : s + off;
}

// ------------------------------------------------------- classes and case

int ZSSwc_isspace(ZssWideChar c) { return zss_class(c, iso_isspace); }
int ZSSwc_isdigit(ZssWideChar c) { return zss_class(c, iso_isdigit); }
int ZSSwc_isupper(ZssWideChar c) { return zss_class(c, iso_isupper); }
int ZSSwc_islower(ZssWideChar c) { return zss_class(c, iso_islower); }
ZssWideChar ZSSwc_tolower(ZssWideChar c) { return zss_case(c, iso_tolower); }
ZssWideChar ZSSwc_toupper(ZssWideChar c) { return zss_case(c, iso_toupper); }
char *ZSSstr_tolower(char *s, int n) { return zss_str_case(s, n, iso_tolower, "ZSSstr_tolower"); }
char *ZSSstr_toupper(char *s, int n) { return zss_str_case(s, n, iso_toupper, "ZSSstr_toupper"); }

int ZSSisvalidwc(ZssWideChar c) {
    if (c >= ZSS_LINE_FIRST && c <= ZSS_FORMAT_LAST) return 1;
    if (ZSSis_placeholder(c)) return 1;
    return zss_find_out_range(c) != nullptr;
}

// ------------------------------------------------------------ printf formats

int ZSSprep_fmt(char *dst, const char *src, int n, int hide) {
    if (!dst || n <= 0) return ZSS_ERR_ROOM;
    const unsigned char *u = ubytes(src);
    unsigned char *out = reinterpret_cast<unsigned char *>(dst);
    // 0x25 is '%'. Hiding swaps it for 0x01 inside four-byte characters so that printf does not
    // take a trailing byte for a directive; hide = 0 swaps in the other direction.
    const unsigned char from = hide ? 0x25 : 0x01, to = hide ? 0x01 : 0x25;
    long off = 0;
    int changed = 0, result = 0;
    while (u && off < n - 1) {
        ZssWideChar c;
        // One byte of n is kept for the terminator, so the copy never holds more than n - 1 bytes
        // of text.
        int r = zss_take(u + off, n - 1 - off, &c);
        if (r == TAKE_BROKEN) {
            zss_error("ZSSprep_fmt", ZSS_WARNING, 42);
            result = ZSS_ERR_INCOMPLETE;
            break;
        }
        if (r <= 0) break;   // the end, or a character that would not fit whole
        // The first byte is copied untouched, so a real one-byte '%' remains a directive. With
        // hide set, 9B 25 41 42 becomes 9B 01 41 42 and counts as one change; the length stays the
        // same.
        out[off] = u[off];
        for (int i = 1; i < r; i++) {
            unsigned char b = u[off + i];
            if (b == from) {
                b = to;
                changed++;
            }
            out[off + i] = b;
        }
        off += r;
    }
    // Runs after an incomplete character too, so dst is a terminated string even when the error
    // code is returned. A null src gives an empty string and 0 changes.
    out[off] = 0;
    return result < 0 ? result : changed;
}
